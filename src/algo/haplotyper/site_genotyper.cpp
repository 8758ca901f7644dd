#include "algo/haplotyper/site_genotyper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/math/log_math.h"

double excluded_read_mark() { return std::bit_cast<double>(uint64_t{0xFFF8000000000000ull}); }
double rejected_read_mark() { return std::bit_cast<double>(uint64_t{0x7FF8000000000000ull}); }

SiteGenotyper::SiteGenotyper(VariantCallAlgo::Engine& engine, SiteGenotyperSetup setup)
    : engine_(engine), setup_(std::move(setup)) {
  sampleLikelihoods_.resize(setup_.samples.size());
  alleleBuffer_.reserve(1024);
}

void SiteGenotyper::setReference(const char* bases, Locus windowStart, Locus windowEnd) {
  refBases_ = bases;
  refStart_ = windowStart;
  refEnd_ = windowEnd;
}

void SiteGenotyper::callRegion(const Interval&, const Interval&, qm::VarMap&, size_t, const std::vector<double>&,
                               const std::vector<ReadClip>&) {}
