/*
 * Chooses assembly settings from a region's depth, turns the reads into candidate haplotypes and
 * passes the best of them on for alignment to the reference. The settings come first: setParam
 * stores the thresholds and the depth, then buildReadSequenceList gathers the reads, then
 * runLocalAssembly does the work. That last step may raise minKmerSize and pruneFactor before it
 * builds the graph. If the graph shows variation, findHaplotypes collects the candidates, thins
 * them through selectHaplotypes and hands the rest to one of two cigar routines.
 */
#include "assembly/local/multi_kmer_assembler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assembly/local/haplotype_alignment.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/logger.h"
#include "base/math/log_math.h"
#include "base/timer.h"
#include "reads/read_clip.h"

namespace {

// log10 of P(Binomial(n, p) < count), p given as log10.
double log10_binomial_below(int n, int count, double log10p) {
  // The sum starts at log10 of zero, so a count of zero returns minus infinity. The loop also ends
  // at n, since more than n successes cannot happen.
  double sum = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < count && i <= n; i++) sum = log10_sum_log10(sum, log10_binomial_prob(n, i, log10p));
  return sum;
}

// Most candidates times sequences the selection compares.
constexpr double kMaxSelectionWork = 99999999.0;

}  // namespace

// Both searches keep the first step that meets the bound, so minDepth is 10 plus a multiple of 5
// and zThreshold is 3.0 plus steps of 0.2. The checks run before param is written, so a throw
// leaves it unchanged.
void MultiKmerAssembler::Param::calibrate(int minKmerSize, int count, Param& param, double af, double missProb,
                                          double readLength) {
  // Both searches below stop only when a probability can get small enough:
  // refuse what would leave them running for ever.
  if (!(missProb > 0) || !(1.0 - missProb < 1.0))
    throw InvalidArgument(ERRFMT("Invalid k-mer miss probability %g: it must lie above 1e-16 and below 1", missProb));
  // The negated comparisons here and around also reject NaN, which would pass a plain "af <= 0".
  if (!(af > 0) || af > 1) throw InvalidArgument(ERRFMT("Invalid allele fraction %g: it must lie in (0, 1]", af));
  if (!(minKmerSize < readLength))
    throw InvalidArgument(
        ERRFMT("Invalid smallest k-mer size %d: it must be below the read length %g", minKmerSize, readLength));
  param.af = af;
  param.missProb = missProb;
  param.log10MissProb = std::log10(missProb);
  // Chance that one read at a position both carries the allele and covers the k-mer. With af 0.2,
  // k 10 and reads of 100 bases it is 0.2 * 90 / 100 = 0.18.
  double lp = std::log10(af * (readLength - minKmerSize) / readLength);
  for (int d = 10;; d += 5) {
    param.minDepth = d;
    if (log10_binomial_below(d, count, lp) < param.log10MissProb) break;
  }
  for (double z = 3.0;; z += 0.2) {
    param.zThreshold = z;
    // The erfc expression is the normal distribution function at z. For a missProb of 1e-9 the
    // step at 5.8 is still too small and the search ends near 6.0.
    if (std::erfc(-z / std::sqrt(2.0)) / 2 > 1 - missProb) break;
  }
}

void MultiKmerAssembler::setParam(const Param& p, int minDepthOfRegion) {
  param = p;
  minDp = minDepthOfRegion;
}

// Raises the k-mer size in steps of 5 while the depth still supports it, up to about 0.6 of the
// read length. The prune factor is touched only when that limit is reached; both early returns in
// the loop leave it as it was.
void MultiKmerAssembler::estimateParameter(int avgReadLen) {
  const double L = avgReadLen;
  if (L <= 0) return;
  while (0.6 * L > minKmerSize) {
    int k2 = minKmerSize + 5;
    double p = param.af * (L - k2) / L;
    // No room for a k-mer of the larger size: nothing to gain from it.
    if (!(p > 0)) return;
    // With the larger size, an allele at fraction af would fall below pruneFactor k-mers too
    // often, so the present size stays.
    if (log10_binomial_below(minDp, pruneFactor, std::log10(p)) > param.log10MissProb) return;
    minKmerSize = k2;
  }
  double p = param.af * (L - minKmerSize) / L;
  double m = p > 0 ? minDp * p : 0.0;
  long g = 0;
  // Finds the smallest g whose Poisson probability of at most g, with mean m, reaches missProb.
  // Both sides are multiplied by e^m, which leaves a plain sum of m^i / i!. For m = 25 and
  // missProb 1e-9 the target is about 72; the sums run 1, 26, 338.5, so g is 2.
  if (m < 100) {
    double target = param.missProb * std::exp(m);
    double term = 1.0, sum = 1.0;
    while (sum < target) {
      g++;
      term *= m / static_cast<double>(g);
      sum += term;
    }
  } else {
    // For larger means, g is the binomial mean less zThreshold standard deviations. With m = 200,
    // p = 0.08 and a threshold of 3 that is 200 - 40.7, cut to 159.
    g = static_cast<long>(m - param.zThreshold * std::sqrt((1 - p) * m));
  }
  // The factor can rise as far as maxPruneFactor but is never lowered.
  pruneFactor = static_cast<int>(std::max<long>(pruneFactor, std::min<long>(g, maxPruneFactor)));
}

GRAPH::ReadSequenceList* MultiKmerAssembler::buildReadSequenceList(std::vector<ReadClip>& clips,
                                                                   const Haplotype& refHaplotype,
                                                                   const std::vector<Haplotype*>& givenAlleles,
                                                                   FILE* debugFile, int minLength,
                                                                   const std::vector<double>& values) {
  TimerScope t(QM_ASSEMBLY_TIMER("assemble_addRead"));
  // The values are borrowed for this call alone: readListDebugHeader and maskClipQualities read
  // them through this member, as their signatures have no room for them. Outside the call the
  // pointer is null, which turns masking off.
  maskValues_ = &values;
  GRAPH::ReadSequenceList* list = fillReadSequenceList(clips, refHaplotype, givenAlleles, debugFile, minLength);
  maskValues_ = nullptr;
  return list;
}

void MultiKmerAssembler::readListDebugHeader(FILE* out, const Haplotype& refHaplotype) const {
  fputs("active locus in active region:\n", out);
  // Prints positions whose value lies below maskThreshold, the ones maskClipQualities leaves
  // alone. With a start of 1000, index 3 is printed as position 1003.
  if (maskValues_)
    for (size_t i = 0; i < maskValues_->size(); i++)
      if ((*maskValues_)[i] < maskThreshold)
        fprintf(out, "%lu:%f ", static_cast<unsigned long>(refHaplotype.genomeLoc.start) + i, (*maskValues_)[i]);
  fputc('\n', out);
}

// Returns false, with quals untouched, when masking is off. Otherwise quals gets one entry per
// clip base, with zero for mismatches at masked positions; an empty clip gives an empty vector and
// true.
bool MultiKmerAssembler::maskClipQualities(const ReadClip& clip, const Haplotype& ref, std::vector<char>& quals) const {
  if (!maskMismatches || !maskValues_) return false;
  const Read& read = *clip.read;
  int n = clip.eoff - clip.soff;
  quals.resize(static_cast<size_t>(n > 0 ? n : 0));
  if (n <= 0) return true;
  const uint8_t* q = clip.mate ? clip.getQuals(reinterpret_cast<uint8_t*>(quals.data()))
                               : const_cast<Read&>(read).getQuals() + clip.soff;
  // With a mate, getQuals is given the buffer to fill and may return that same pointer, so the
  // copy is made only when the qualities lie elsewhere.
  if (q != reinterpret_cast<const uint8_t*>(quals.data())) memcpy(quals.data(), q, static_cast<size_t>(n));
  const uint8_t* bases = const_cast<Read&>(read).getBases();
  Read::BlockIter it;
  read.initBlockIter(it, clip.sloc, clip.eloc, Read::SNP);
  while (read.nextBlock(it)) {
    for (uint32_t r = it.start; r < it.end; r++) {
      // Query offsets count from the start of the read, while quals starts at clip.soff. With
      // qstart 10, block start 1000 and soff 5, reference position 1003 is read base 13 and quals
      // entry 8.
      long qpos = static_cast<long>(it.qstart) + (r - it.start);
      long refIndex = static_cast<long>(r) - ref.genomeLoc.start;
      if (qpos < clip.soff || qpos >= clip.eoff || refIndex < 0 || refIndex >= static_cast<long>(ref.len)) continue;
      if (static_cast<size_t>(refIndex) >= maskValues_->size()) continue;
      if ((*maskValues_)[static_cast<size_t>(refIndex)] >= maskThreshold && bases[qpos] != ref.bases[refIndex])
        quals[static_cast<size_t>(qpos - clip.soff)] = 0;
    }
  }
  return true;
}

void MultiKmerAssembler::runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHaplotype,
                                          AssemblyResultSet& resultSet) {
  // The upper k-mer size follows the longest sequence but cannot pass the reference length: a
  // setting of 10, a longest sequence of 150 and a reference of 300 give 150.
  maxKmerSize = std::min(static_cast<int>(std::min<size_t>(refHaplotype.len, INT32_MAX)),
                         std::max(maxKmerSize, list.maxLength));
  int avgReadLen = list.count > 0 ? static_cast<int>(list.totalLength / list.count) : 0;
  {
    TimerScope t(QM_ASSEMBLY_TIMER("estimateParameter"));
    // Below minDepth the configured k-mer size and prune factor stand. Changes made here stay in
    // the members, so a later call on the same object starts from them.
    if (minDp >= param.minDepth) estimateParameter(avgReadLen);
  }
  if (debugFlags & 4)
    fprintf(stderr,
            "MultiKmerAssembler::runLocalAssembly_ minDp=%d af=%f avgReadLen=%d minKmerSize=%d maxKmerSize=%d "
            "pruneFactor=%d\n",
            minDp, param.af, avgReadLen, minKmerSize, maxKmerSize, pruneFactor);
  // Added before assembly, so the result set receives the reference even when no variation is
  // found.
  resultSet.add(&refHaplotype);
  std::unique_ptr<AssemblyResult> result;
  {
    TimerScope t(QM_ASSEMBLY_TIMER("assemble"));
    result = assembleKmerPathGraph(list, refHaplotype);
  }
  if (result->status == AssemblyResult::HAS_VARIATION) {
    TimerScope t(QM_ASSEMBLY_TIMER("findHaplotype"));
    findHaplotypes(*result, refHaplotype, resultSet, list);
  }
}

void MultiKmerAssembler::selectHaplotypes(std::vector<HaplotypeInfo>& candidates, const Haplotype& refHaplotype,
                                          const GRAPH::ReadSequenceList& list) const {
  size_t c = candidates.size();
  if (c <= static_cast<size_t>(std::max(maxHaplotypes, 0))) return;
  size_t r = list.sequences.size();
  // The product is formed in double so that it cannot wrap. For example, 20000 candidates against
  // 5000 sequences make 100000000, just over the limit, and all candidates are kept.
  if (static_cast<double>(c) * static_cast<double>(r) > kMaxSelectionWork) {
    assembler_logger().logf(Logger::WARN, QM_FMT("skip selectHaplotype %s due to big read number %lu and big hap number %lu\n"),
                            refHaplotype.genomeLoc.toString().c_str(), static_cast<unsigned long>(r),
                            static_cast<unsigned long>(c));
    return;
  }
  TimerScope t(QM_ASSEMBLY_TIMER("selectHaplotype"));
  std::vector<const char*> bases;
  bases.reserve(c);
  // These pointers look into the candidates' own strings, so evaluateHaps has to finish before the
  // candidates are moved below.
  for (const HaplotypeInfo& h : candidates) bases.push_back(h.bases.c_str());
  std::vector<HapCoverInfo> order;
  evaluateHaps(list, bases, order);
  std::vector<HaplotypeInfo> kept;
  kept.reserve(static_cast<size_t>(maxHaplotypes));
  // Relies on evaluateHaps giving at least maxHaplotypes entries with distinct indices, as a
  // candidate can be moved out only once.
  for (size_t i = 0; i < static_cast<size_t>(maxHaplotypes); i++)
    kept.push_back(std::move(candidates[static_cast<size_t>(order[i].hapIndex)]));
  candidates.swap(kept);
}

void MultiKmerAssembler::findHaplotypes(AssemblyResult& result, const Haplotype& refHaplotype,
                                        AssemblyResultSet& resultSet, const GRAPH::ReadSequenceList& list) {
  if (refHaplotype.len == 0) {
    assembler_logger().warn(QM_FMT("Warning in Smith-Waterman: zero ref length"));
    return;
  }
  std::vector<HaplotypeInfo> candidates;
  if (result.pathGraph) result.pathGraph->enumerateHaplotypes(candidates, debugFlags & 4);
  // Fragments join the graph's own chains before the selection, so both compete for the same
  // maxHaplotypes places.
  if (result.fragments) candidates.insert(candidates.end(), result.fragments->begin(), result.fragments->end());
  selectHaplotypes(candidates, refHaplotype, list);
  TimerScope t(QM_ASSEMBLY_TIMER("assemble_computecigar"));
  if (iterativeCigar)
    computeCigarIterative(candidates, resultSet, refHaplotype, debugFlags);
  else
    computeCigar(candidates, resultSet, refHaplotype, debugFlags, realignDanglingEnds, minKmerSize);
}
