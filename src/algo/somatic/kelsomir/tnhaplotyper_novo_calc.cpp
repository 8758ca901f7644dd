// The calculation of one trimmed region: candidate alleles, clips,
// likelihoods, realignment, area information and haplotype-BAM records.
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"

void TNhaplotyperNovoBase::Engine::calcRegion(const Interval&, const Interval&, const Interval&, const Haplotype&,
                                              const std::vector<const Haplotype*>&, const std::list<Read*>&,
                                              VarMap&) {}

void TNhaplotyperNovoBase::Engine::selectReads(const std::vector<Allele>&, const std::vector<ReadClip>&,
                                               std::vector<int>&, std::vector<double>&) {}

void TNhaplotyperNovo::Engine::callVariants(const Interval&, const Haplotype&, const std::list<Read*>&,
                                            std::vector<ReadClip>&, const std::vector<Allele>&, const AreaInfo&,
                                            const AreaInfo&, int, std::vector<int>&, std::vector<double>&,
                                            VarMap&, std::vector<int>&, int32_t&) {}
