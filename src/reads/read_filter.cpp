/*
 * Defaults for filters that need no options, no setup and no extra record bytes.
 */
#include "reads/read_filter.h"

bool ReadFilter::parseOptions(const char*) { return true; }
bool ReadFilter::init(const ReadHeader*, FAHandle*, thread_coop*) { return true; }
int ReadFilter::extraSize(const ReadGroupInfo*, const bam1_t*) { return 0; }
