// Candidate haplotypes of an active region, and the reads realigned to the
// haplotype that explains each best.
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"

void TNhaplotyperNovoBase::Engine::assembleActiveRegion(const Interval&, const Haplotype&,
                                                        const std::vector<ReadClip>&, AssemblyResultSet&, int,
                                                        const VarMap&) {}

void TNhaplotyperNovoBase::Engine::realign(const Haplotype&, const std::vector<const Haplotype*>&,
                                           const std::vector<Allele>&, const std::vector<double>&, int,
                                           std::vector<const Haplotype*>&, std::vector<ReadClip>&) {}
