/*
 * Turns the read-by-haplotype likelihoods of one region into genotyped records. callRegion walks
 * the variant map in position order and hands each position to callSite, which builds the alleles,
 * scores the reads against them, limits the alleles, computes sample likelihoods and emits through
 * the engine. The site state must stay aligned: ALT j of siteAlleles_ is column j + 1 of
 * readAlleles_ and list j + 1 of haplotypeLists_, with REF at 0 and no list for <NON_REF>. In GVCF
 * mode lastEnd_ marks how far the output reaches, and reference blocks fill the stretches between
 * records. setReference has to come first.
 */
#include "algo/haplotyper/site_genotyper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "assembly/cigar_utils.h"
#include "base/invariant.h"
#include "base/math/log_math.h"
#include "base/timer.h"
#include "algo/haplotyper_support/phaser.h"
#include "sam/read_group.h"

namespace {

constexpr double kLog10Two = 0.3010299956639812;

bool is_non_ref(const Allele& a) { return a.len == 1 && a.seq[0] == Allele::nonRef.seq[0]; }

// The reference span of the read behind a clip, clamped at the contig start.
std::pair<Locus, Locus> read_span(const ReadClip& c) {
  const int64_t start = static_cast<int64_t>(c.sloc) - c.soff;
  return {static_cast<Locus>(std::max<int64_t>(start, 0)), clip_read_end(c)};
}

}  // namespace

// Both marks are quiet NaNs that differ in the sign bit alone. std::isnan catches either one,
// while == matches neither, so telling them apart takes a look at the bits.
double excluded_read_mark() { return std::bit_cast<double>(uint64_t{0xFFF8000000000000ull}); }
double rejected_read_mark() { return std::bit_cast<double>(uint64_t{0x7FF8000000000000ull}); }

// Returns the 1-based numbers of the ALTs to keep, in ascending order; scores[0] is REF's slot and
// is never returned. A limit of 0 or less keeps them all.
std::vector<int> surviving_alleles(const std::vector<double>& scores, int limit) {
  const int alts = static_cast<int>(scores.size()) - 1;
  std::vector<int> out;
  if (limit <= 0 || alts <= limit) {
    for (int k = 1; k <= alts; ++k) out.push_back(k);
    return out;
  }
  // A NaN score never survives; it takes no part in the threshold either.
  std::vector<double> sorted(scores);
  for (double& v : sorted)
    if (std::isnan(v)) v = -INFINITY;
  // NaN would break the ordering nth_element relies on. REF's slot is sorted too and, with its
  // score of 0, normally comes out on top, so t is the limit-th best ALT: scores {0, -5, -9, -2}
  // and limit 2 give t = -5, and ALTs 1 and 3 are kept.
  std::nth_element(sorted.begin(), sorted.begin() + (alts - limit), sorted.end());
  const double t = sorted[alts - limit];
  std::vector<bool> keep(scores.size(), false);
  int kept = 0;
  for (int k = 1; k <= alts; ++k)
    if (scores[k] > t) {
      keep[k] = true;
      ++kept;
    }
  for (int k = 1; k <= alts && kept < limit; ++k)
    if (scores[k] == t) {
      keep[k] = true;
      ++kept;
    }
  for (int k = 1; k <= alts; ++k)
    if (keep[k]) out.push_back(k);
  return out;
}

// Lists the allele counts of each genotype in VCF order; two ALTs at ploidy 2 give 0/0, 0/1, 1/1,
// 0/2, 1/2, 2/2, the order the diploid loops below produce directly. Ploidy must be at least 1, as
// the carry step looks for a non-zero count.
std::vector<std::vector<int>> genotype_counts(int alleles, int ploidy) {
  std::vector<std::vector<int>> out;
  std::vector<int> c(alleles + 1, 0);
  c[0] = ploidy;
  while (true) {
    out.push_back(c);
    if (alleles == 0) break;
    if (c[0] > 0) {
      --c[0];
      ++c[1];
      continue;
    }
    int j = 1;
    while (c[j] == 0) ++j;
    if (j == alleles) break;
    // Carry: one copy of the lowest ALT present moves up to the next allele and its other copies
    // return to REF, so {0,2,0} becomes {1,0,1}.
    c[0] = c[j] - 1;
    c[j] = 0;
    ++c[j + 1];
  }
  return out;
}

// Each row holds a read's log10 likelihoods by allele. A genotype's value is the sum over reads of
// the log10 mean over its allele copies; without rows all genotypes come out as 0.
void sample_genotype_likelihoods(const std::vector<const double*>& rows, int alleles, int ploidy,
                                 std::vector<double>& out) {
  out.clear();
  if (ploidy == 2) {
    for (int j = 0; j <= alleles; ++j)
      for (int i = 0; i <= j; ++i) {
        double sum = 0;
        for (const double* t : rows) sum += log10_sum_log10(t[j], t[i]) - kLog10Two;
        out.push_back(sum);
      }
  } else {
    const double lp = log10_int(ploidy);
    for (const std::vector<int>& c : genotype_counts(alleles, ploidy)) {
      double sum = 0;
      for (const double* t : rows) {
        double x = -INFINITY;
        for (int a = 0; a <= alleles; ++a)
          if (c[a] > 0) x = log10_sum_log10(x, log10_int(c[a]) + t[a]);
        sum += x - lp;
      }
      out.push_back(sum);
    }
  }
  double best = -INFINITY;
  for (double v : out) best = std::max(best, v);
  // Shifts the best genotype to 0 and rounds to tenths, which are whole Phred units: a difference
  // of -3.14 becomes -3.1, that is 31.
  for (double& v : out) v = std::round((v - best) * -10.0) * -0.1;
}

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

// Adds up the bytes buildAlleles may write, using the same tests. ALT T with a one-base REF at a
// site whose longest REF has 3 bases needs 1 + 3 - 1 = 3. With given alleles buildAlleles may use
// a smaller m, so the total is an upper bound.
void SiteGenotyper::sizeAlleleBuffer(const Interval& trimmed, const qm::VarMap& vars) {
  size_t total = 0;
  for (auto it = vars.lower_bound(trimmed.start); it != vars.end() && it->first < trimmed.end; ++it) {
    int m = 0;
    for (const qm::VarRecord& r : it->second) m = std::max(m, r.ref.len);
    for (const qm::VarRecord& r : it->second)
      if (r.alt.len != 0 && r.breakend != 0)
        total += static_cast<size_t>(r.alt.len + 1);
      else if (r.alt.len != 0 && (r.ref.len < m || r.alt.flags != 0))
        total += static_cast<size_t>(r.alt.len + m - r.ref.len);
  }
  // The alleles point into the buffer: it is sized once and never grows
  // while the region's sites are built.
  alleleBuffer_.resize(total);
  alleleBufferUsed_ = 0;
}

// Fills siteAlleles_ with the distinct ALTs at pos and haplotypeLists_ with the haplotypes
// carrying each, and returns the site's REF length. Record ALTs are rewritten in place to span
// that length, so that ALTs of records with different REF lengths can be compared.
int SiteGenotyper::buildAlleles(Locus pos, std::vector<qm::VarRecord>& records, size_t nHaps, bool& isSnp) {
  const bool given = setup_.givenAlleles;
  int m = 0;
  for (const qm::VarRecord& r : records)
    if (!given || r.haplotype == -1) m = std::max(m, r.ref.len);
  QM_REQUIRE(pos >= refStart_ && pos + static_cast<Locus>(m) <= refEnd_);
  const char* refAtPos = refBases_ + (pos - refStart_);
  siteAlleles_.clear();
  haplotypeLists_.assign(1, {});
  marks_.assign(nHaps, false);
  isSnp = true;
  for (qm::VarRecord& r : records) {
    if (r.alt.len == 0) continue;
    const bool fromHaplotype = r.haplotype >= 0;
    if (!fromHaplotype) {
      // The padding below reads reference bases past the record's own REF, so seq has to point
      // into the window and not at a given record's text.
      r.ref.seq = refAtPos;
    } else {
      // Marked even if the record is then skipped, so a haplotype carrying such a variant is not
      // counted as REF.
      marks_[r.haplotype] = true;
      if (given && r.ref.len > m) continue;
    }
    const bool oneBase = r.alt.len == 1 && r.ref.len == 1 && r.breakend == 0;
    if (r.breakend != 0) {
      // The clip's bases with "." on the side of the unknown joining
      // sequence and the anchor base on the reference side.
      const size_t need = static_cast<size_t>(r.alt.len + 1);
      QM_REQUIRE(alleleBufferUsed_ + need <= alleleBuffer_.size());
      char* out = alleleBuffer_.data() + alleleBufferUsed_;
      // ALT GATC in front of an anchor C becomes .GATC, and ALT CGAT behind it becomes CGAT with a
      // dot added at the end. The ALT's own anchor base is replaced by the reference's.
      if (r.breakend == qm::kBreakendBefore) {
        out[0] = '.';
        std::memcpy(out + 1, r.alt.seq, static_cast<size_t>(r.alt.len - 1));
        out[r.alt.len] = r.ref.seq[0];
      } else {
        out[0] = r.ref.seq[0];
        std::memcpy(out + 1, r.alt.seq + 1, static_cast<size_t>(r.alt.len - 1));
        out[r.alt.len] = '.';
      }
      alleleBufferUsed_ += need;
      r.alt = Allele(out, r.alt.len + 1, 0);
    } else if (r.ref.len < m || r.alt.flags != 0) {
      // Padded to the site's reference length with the reference bases
      // after the record's own.
      const int tail = m - r.ref.len;
      const size_t need = static_cast<size_t>(r.alt.len + tail);
      QM_REQUIRE(alleleBufferUsed_ + need <= alleleBuffer_.size());
      char* out = alleleBuffer_.data() + alleleBufferUsed_;
      out[0] = r.alt.flags != 0 ? r.ref.seq[0] : r.alt.seq[0];
      if (r.alt.len > 1) std::memcpy(out + 1, r.alt.seq + 1, static_cast<size_t>(r.alt.len - 1));
      if (tail > 0) std::memcpy(out + r.alt.len, r.ref.seq + r.ref.len, static_cast<size_t>(tail));
      alleleBufferUsed_ += need;
      // At a site with REF CAG, a C to T record becomes TAG with a tail of 2. The tail goes into
      // flags, where callSite finds how much it may cut off again.
      r.alt = Allele(out, r.alt.len + tail, static_cast<uint32_t>(tail));
    }
    auto found = std::find(siteAlleles_.begin(), siteAlleles_.end(), r.alt);
    if (found != siteAlleles_.end()) {
      if (fromHaplotype) haplotypeLists_[found - siteAlleles_.begin() + 1].push_back(r.haplotype);
    } else {
      // Haplotypes may support given alleles but add none, so the given records have to come
      // before the haplotype records of the position.
      if (given && fromHaplotype) continue;
      siteAlleles_.push_back(r.alt);
      haplotypeLists_.emplace_back();
      if (fromHaplotype) haplotypeLists_.back().push_back(r.haplotype);
    }
    if (!oneBase) isSnp = false;
  }
  // Haplotypes without a variant here carry REF.
  for (size_t h = 0; h < nHaps; ++h)
    if (!marks_[h]) haplotypeLists_[0].push_back(static_cast<int>(h));
  if (engine_.emitMode == kEmitGvcf) siteAlleles_.push_back(Allele::nonRef);
  return m;
}

// Scores each read against each allele as the best likelihood among the haplotypes carrying it; an
// allele without haplotypes gets -INFINITY.
void SiteGenotyper::fillReadAlleleTable(Locus pos, int m, size_t nHaps, const std::vector<double>& matrix,
                                        const std::vector<ReadClip>& realigned) {
  const size_t a = siteAlleles_.size(), width = a + 1;
  const bool gvcf = engine_.emitMode == kEmitGvcf;
  readAlleles_.resize(realigned.size() * width);
  scores_.assign(width, 0.0);
  for (size_t r = 0; r < realigned.size(); ++r) {
    const auto [start, end] = read_span(realigned[r]);
    const double* row = matrix.data() + r * nHaps;
    double* cells = readAlleles_.data() + r * width;
    // With pos 100 and m 1, a read is near if it starts at 102 or before and its end is 99 or
    // more. callSite later narrows this to real overlap for the annotators.
    const bool near = !(start >= pos + static_cast<Locus>(m) + 2 || end + 2 <= pos);
    for (size_t k = 0; k < width; ++k) {
      if (!near) {
        cells[k] = rejected_read_mark();
      } else if (std::isnan(row[0])) {
        cells[k] = row[0];
      } else if (gvcf && k == a) {
        // <NON_REF>: as far below the best allele as the second best is.
        double best = -INFINITY, second = -INFINITY;
        for (size_t j = 0; j < a; ++j) {
          if (cells[j] > best) {
            second = best;
            best = cells[j];
          } else if (cells[j] > second) {
            second = cells[j];
          }
        }
        cells[k] = second == -INFINITY ? -INFINITY : best - (best - second);
      } else {
        double v = -INFINITY;
        for (int h : haplotypeLists_[k]) v = std::max(v, row[h]);
        cells[k] = v;
        // REF and <NON_REF> keep a score of 0, so the latter normally outlives the limit and takes
        // one of its places.
        if (k > 0) scores_[k] += v;
      }
    }
  }
}

void SiteGenotyper::limitAlleles() {
  const int limit = setup_.maxAltAlleles;
  const size_t a = siteAlleles_.size();
  if (limit == 0 || a <= static_cast<size_t>(limit)) return;
  const std::vector<int> keep = surviving_alleles(scores_, limit);
  const size_t oldWidth = a + 1, width = keep.size() + 1;
  // keep ascends, so keep[j] - 1 is never below j and the copy does not overwrite an allele still
  // to be read.
  for (size_t j = 0; j < keep.size(); ++j) siteAlleles_[j] = siteAlleles_[keep[j] - 1];
  siteAlleles_.resize(keep.size());
  // The haplotype lists (REF first; <NON_REF> has none) follow their
  // alleles, or the phaser would pair an allele with another's haplotypes.
  size_t lists = 1;
  for (int k : keep) {
    const size_t from = static_cast<size_t>(k);
    if (from >= haplotypeLists_.size()) continue;
    if (from != lists) haplotypeLists_[lists] = std::move(haplotypeLists_[from]);
    ++lists;
  }
  haplotypeLists_.resize(lists);
  // Rows shrink in place: every cell moves to a lower index than any cell
  // still to be read.
  const size_t rows = readAlleles_.size() / oldWidth;
  for (size_t r = 0; r < rows; ++r) {
    const double* from = readAlleles_.data() + r * oldWidth;
    double* to = readAlleles_.data() + r * width;
    to[0] = from[0];
    for (size_t j = 0; j < keep.size(); ++j) to[j + 1] = from[keep[j]];
  }
  readAlleles_.resize(rows * width);
}

// Has to follow limitAlleles, whose narrower rows it reads, and come before callSite marks the
// non-overlapping reads, which still count here. Reads without a read group belong to no sample
// and are left out.
void SiteGenotyper::fillSampleLikelihoods(const std::vector<ReadClip>& realigned) {
  const int a = static_cast<int>(siteAlleles_.size());
  const size_t width = static_cast<size_t>(a) + 1;
  for (size_t s = 0; s < setup_.samples.size(); ++s) {
    sampleRows_.clear();
    for (size_t r = 0; r < realigned.size(); ++r) {
      const Read* read = realigned[r].read;
      const double* cells = readAlleles_.data() + r * width;
      if (read->rg && read->rg->sampleIndex == setup_.samples[s].id && !std::isnan(cells[0]))
        sampleRows_.push_back(cells);
    }
    GenotypeLikelihoods& g = sampleLikelihoods_[s];
    sample_genotype_likelihoods(sampleRows_, a, setup_.ploidy, g.likelihoods);
    g.ploidy = setup_.ploidy;
  }
}

void SiteGenotyper::callSite(Locus pos, std::vector<qm::VarRecord>& records, size_t nHaps,
                             const std::vector<double>& matrix, const std::vector<ReadClip>& realigned) {
  bool isSnp = true;
  const int m = buildAlleles(pos, records, nHaps, isSnp);
  Allele ref(refBases_ + (pos - refStart_), m, 0);
  fillReadAlleleTable(pos, m, nHaps, matrix, realigned);
  limitAlleles();
  fillSampleLikelihoods(realigned);
  if (siteAlleles_.empty()) {
    if (engine_.emitMode == kEmitAll) {
      engine_.emitVariant(static_cast<int>(pos), Allele(ref.seq, 1, 0), siteAlleles_, sampleLikelihoods_, nullptr,
                          std::numeric_limits<double>::quiet_NaN(), &realigned, readAlleles_.data());
      lastEnd_ = pos + 1;
    }
    return;
  }
  double qual = std::numeric_limits<double>::quiet_NaN();
  const int count = engine_.calcQual(ref, siteAlleles_, sampleLikelihoods_, &qual, engine_.emitMode,
                                     engine_.callConf, engine_.emitConf, engine_.genotypeModel, isSnp);
  // lastEnd_ stays put, so in GVCF mode the position falls into the next reference block.
  if (count == 0 && !setup_.givenAlleles) return;
  if (engine_.emitMode == kEmitGvcf) refConfidenceBefore(pos);

  // Reads that only come near the site keep their scores above but are no
  // evidence for the annotators.
  const size_t width = siteAlleles_.size() + 1;
  for (size_t r = 0; r < realigned.size(); ++r) {
    const auto [start, end] = read_span(realigned[r]);
    if (start >= pos + static_cast<Locus>(m) || end <= pos) readAlleles_[r * width] = rejected_read_mark();
  }

  // A reference tail that every allele shares is cut off again.
  int p = m - 1;
  for (const Allele& a : siteAlleles_)
    if (!is_non_ref(a) && (a.len != 0 || count <= 0)) p = std::min(p, static_cast<int>(a.flags));
  p = std::max(p, 0);
  ref.len = m - p;
  for (Allele& a : siteAlleles_)
    if (a.len != 0 && !is_non_ref(a)) {
      a.len -= p;
      a.flags = 0;
    }
  addBreakendHaplotypes(nHaps, matrix);
  engine_.emitVariant(static_cast<int>(pos), ref, siteAlleles_, sampleLikelihoods_, nullptr, qual, &realigned,
                      readAlleles_.data());
  lastEnd_ = pos + static_cast<Locus>(ref.len);
  if (phaser_) phaser_->add(siteAlleles_, haplotypeLists_);
}

// allele is a column of readAlleles, so ALT j is passed as j + 1. Returns the haplotype with the
// highest likelihood sum over the favouring reads, the first one on a tie or when no read favours
// the allele, and -1 for an empty list.
int pick_breakend_haplotype(size_t allele, size_t width, size_t clips, size_t nHaps,
                            const std::vector<int>& haplotypes, const double* haplotypeLikelihoods,
                            const double* readAlleles) {
  std::vector<double> sums(haplotypes.size(), 0.0);
  for (size_t r = 0; r < clips; ++r) {
    const double* cells = readAlleles + r * width;
    if (std::isnan(cells[0])) continue;
    // Only reads that favour the breakend allele, by 0.2 or more over
    // every other allele, tell which of its haplotypes it is.
    bool favoured = true;
    for (size_t k = 0; k < width && favoured; ++k)
      if (k != allele && cells[k] > cells[allele] - 0.2) favoured = false;
    if (!favoured) continue;
    for (size_t i = 0; i < haplotypes.size(); ++i)
      sums[i] += haplotypeLikelihoods[r * nHaps + static_cast<size_t>(haplotypes[i])];
  }
  size_t best = 0;
  for (size_t i = 1; i < sums.size(); ++i)
    if (sums[i] > sums[best]) best = i;
  return haplotypes.empty() ? -1 : haplotypes[best];
}

// The ALT already spells its clip bases, so they are left out of the haplotype: the ALT's length
// less 2, for the dot and the anchor. A 52-character ALT on a 300-base haplotype leaves 250 bases,
// from offset 50 if the dot is in front, else from 0. The CIGAR after the bar is that of the whole
// haplotype.
std::string breakend_haplotype_text(const Allele& alt, const Haplotype& haplotype) {
  const bool before = alt.seq[0] == '.';
  const size_t len = haplotype.len + 2 - static_cast<size_t>(alt.len);
  const size_t from = before ? static_cast<size_t>(alt.len) - 2 : 0;
  return std::string(haplotype.bases + from, len) + "|" + CigarUtils::toString(haplotype.cigar);
}

void SiteGenotyper::addBreakendHaplotypes(size_t nHaps, const std::vector<double>& matrix) {
  auto breakend = [](const Allele& a) { return a.len > 1 && (a.seq[0] == '.' || a.seq[a.len - 1] == '.'); };
  if (std::none_of(siteAlleles_.begin(), siteAlleles_.end(), breakend)) return;
  QM_REQUIRE(reads_ != nullptr && reads_->haplotypes != nullptr);
  const size_t width = siteAlleles_.size() + 1;
  const size_t clips = nHaps == 0 ? 0 : matrix.size() / nHaps;
  for (size_t j = 0; j < siteAlleles_.size(); ++j) {
    const Allele& a = siteAlleles_[j];
    if (a.len == 0) continue;
    // Once the site has a breakend, each remaining ALT gets a value, empty for ordinary ones, so
    // the values stay in step with the alleles.
    std::string text;
    if (breakend(a) && !is_non_ref(a)) {
      const int h = pick_breakend_haplotype(j + 1, width, clips, nHaps, haplotypeLists_[j + 1], matrix.data(),
                                            readAlleles_.data());
      if (h >= 0) text = breakend_haplotype_text(a, *(*reads_->haplotypes)[static_cast<size_t>(h)]);
    }
    engine_.record.addInfo("BNDHAP", "%s", text.c_str());
  }
}

// Clamped at 0 and at the contig's end: start 40 with an extension of 100 gives 0.
std::pair<Locus, Locus> SiteGenotyper::padded(Locus start, Locus end, Locus contigLength) const {
  const int x = setup_.regionExtension;
  if (x <= 0) return {start, end};
  const Locus e = static_cast<Locus>(x);
  return {start < e ? 0 : start - e, std::min<Locus>(contigLength, end + e)};
}

void SiteGenotyper::reclipTask(Locus start, Locus end) {
  make_read_clips(start, end, static_cast<uint8_t>(setup_.minBaseQual), *reads_->taskReads, *reads_->taskClips,
                  setup_.clipFlags);
  pair_clip_mates(*reads_->taskClips, 20, 0, 255);
}

// Models the region in three stretches: left flank, trimmed part and right flank. All three write
// into one set of buffers indexed from region_.start, hence one reset for the whole region.
void SiteGenotyper::computeRegionModel() {
  static TimerStat* timer = get_timer("calc_inactive");
  TimerScope scope(timer, kStepTimerPeriod);
  GvcfSupport& g = *setup_.gvcf;
  const Locus len = region_.end > region_.start ? region_.end - region_.start : 0;
  g.resetActivityBuffers(len);
  // Beside the trimmed region the task's reads are clipped afresh; inside
  // it the region clips serve.
  auto [s, t] = padded(region_.start, trimmed_.start, reads_->contigLength);
  // Overwrites the task's clips, so the left flank has to be modelled before the right one is
  // clipped.
  reclipTask(s, t);
  g.calcRefModel(region_.start, trimmed_.start, region_.start, t, *reads_->taskClips, 6, 10);
  g.calcRefModel(trimmed_.start, trimmed_.end, region_.start, reads_->trimmedExtended.end, *reads_->regionClips, 6,
                 10);
  std::tie(s, t) = padded(trimmed_.end, region_.end, reads_->contigLength);
  reclipTask(s, t);
  g.calcRefModel(trimmed_.end, region_.end, region_.start, t, *reads_->taskClips, 6, 10);
}

void SiteGenotyper::addBlocks(Locus from, Locus to) {
  GvcfSupport& g = *setup_.gvcf;
  g.clipBlocks(from, to);
  if (from >= to) return;
  // The buffers start at region_.start and hold ploidy + 1 likelihoods per position: position 1010
  // in a region from 1000 at ploidy 2 reads depth 10 and the likelihoods from 30.
  const size_t at = from - region_.start;
  engine_.addRefConfidence(from, to, refBases_ + (from - refStart_), g.refDepths() + at,
                           g.refLikelihoods() + at * static_cast<size_t>(setup_.ploidy + 1), setup_.ploidy);
}

void SiteGenotyper::refConfidenceBefore(Locus pos) {
  // lastEnd_ still at the region's start means no record has gone out, so the model is computed
  // once, before the first one.
  if (lastEnd_ == region_.start) computeRegionModel();
  addBlocks(lastEnd_, pos);
}

void SiteGenotyper::refConfidenceOnly(const Interval& region, std::vector<ReadClip>& taskClips,
                                      Locus contigLength) {
  static TimerStat* timer = get_timer("calc_inactive");
  QM_REQUIRE(setup_.gvcf != nullptr);
  // addBlocks takes its buffer offsets from region_, so it has to be set here too.
  region_ = region;
  {
    TimerScope scope(timer, kStepTimerPeriod);
    const Locus len = region.end > region.start ? region.end - region.start : 0;
    setup_.gvcf->resetActivityBuffers(len);
    const Locus t = padded(region.start, region.end, contigLength).second;
    setup_.gvcf->calcRefModel(region.start, region.end, region.start, t, taskClips, 6, 10);
  }
  addBlocks(region.start, region.end);
}

void SiteGenotyper::callRegion(const Interval& region, const Interval& trimmed, qm::VarMap& vars, size_t nHaps,
                               const std::vector<double>& matrix, const std::vector<ReadClip>& realigned,
                               const RegionReads* reads) {
  const bool gvcf = engine_.emitMode == kEmitGvcf;
  QM_REQUIRE(!gvcf || (setup_.gvcf != nullptr && reads != nullptr));
  region_ = region;
  trimmed_ = trimmed;
  reads_ = reads;
  lastEnd_ = region.start;
  sizeAlleleBuffer(trimmed, vars);
  // Phasing works on finished records, so they are held back until the region's last site is done.
  // Without reads or a GVCF helper there is no phasing.
  GvcfSupport* holder = setup_.phasing != 0 && reads ? setup_.gvcf : nullptr;
  if (holder) {
    holder->setHolding(true);
    phaser_ = std::make_unique<BuggyPhaser>(static_cast<int>(nHaps), reads->refHaplotype, &holder->heldRecords(), 2);
  }
  for (auto it = vars.lower_bound(trimmed.start); it != vars.end() && it->first < trimmed.end; ++it)
    callSite(it->first, it->second, nHaps, matrix, realigned);
  if (phaser_) {
    phaser_->phase(setup_.samples.empty() ? "" : setup_.samples[0].name.c_str());
    phaser_.reset();
  }
  if (holder) {
    // The region's records, phased now, are written in the order they came.
    holder->setHolding(false);
    holder->releaseHeld(engine_);
  }
  if (gvcf) {
    // No record went out, so the model is still missing. The task clips have not been cut afresh
    // either, as computeRegionModel did not run, and can serve the whole region.
    if (lastEnd_ == region.start) {
      static TimerStat* timer = get_timer("calc_inactive");
      TimerScope scope(timer, kStepTimerPeriod);
      setup_.gvcf->resetActivityBuffers(region.end > region.start ? region.end - region.start : 0);
      const Locus t = padded(region.start, region.end, reads->contigLength).second;
      setup_.gvcf->calcRefModel(region.start, region.end, region.start, t, *reads->taskClips, 6, 10);
    }
    addBlocks(lastEnd_, region.end);
  }
  reads_ = nullptr;
}
