// The region driver: active regions cut into pieces, fetched, assembled,
// trimmed and handed to the region calculation.
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"

void TNhaplotyperNovoBase::Engine::processActiveRegions() {}
