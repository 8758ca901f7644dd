/*
 * Scores reads against haplotypes and writes one likelihood per pair into a matrix with a row per
 * read. The constructors choose the model that prepares each read and finishes its row, while the
 * engines borrowed for the thread do the computation. For each read, computeLikelihoods calls
 * setRead, runs the primary engine over the sorted haplotypes, repeats underflowed pairs on the
 * fallback engine if there is one, and then calls finishRead. Two process-wide counters add up the
 * work of all calls.
 */
#include "align/pairhmm/pairhmm.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "align/pairhmm/pairhmm_engine.h"
#include "align/pairhmm/pairhmm_model.h"
#include "align/pairhmm/pairhmm_registry.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

// A float result below this has lost its precision to underflow.
constexpr double kFloatUnderflow = -64.12;
// Indexed by PCR level. attach_level returns for kPcrNone before the lookup; any other level needs
// a rate above 0, because init divides by it.
constexpr double kPcrErrorRates[] = {0.0, 1.0, 2.0, 3.0};
constexpr unsigned kFlushToZero = 0x8000;

// Runs before the level is used as an index into kPcrErrorRates, and returns it so that the check
// fits inside an initializer list.
int checked_pcr_level(int level) {
  if (level < kPcrNone || level > kPcrConservative) {
    throw InvalidArgument(ERRFMT("Invalid PCR indel model level %d\n", level));
  }
  return level;
}

void attach_level(HaploModel& m, int level) {
  if (level == kPcrNone) return;
  auto q = std::make_unique<OriginalIndelQualModel>();
  q->init(kPcrErrorRates[level]);
  m.setIndelQualModel(std::move(q));
}

std::unique_ptr<HaploModel> haplo_model(int level) {
  auto m = std::make_unique<HaploModel>();
  attach_level(*m, level);
  return m;
}

// Only the normal side is given this cap; the tumor side keeps its own setting.
void cap_normal_mapq(TumorNormalModel& m) { m.normal().setParams({{"mapQualCap", 60.0}}); }

// Vector engines compute with flush-to-zero; the caller's MXCSR comes back on
// return, so arithmetic elsewhere on this thread never depends on whether a
// likelihood job happened to run on it first.
class FlushToZeroScope {
 public:
  explicit FlushToZeroScope(bool on) : on_(on) {
    if (!on_) return;
    saved_ = _mm_getcsr();
    // OR-ing in the single bit leaves the caller's rounding mode and exception masks as they were.
    _mm_setcsr(saved_ | kFlushToZero);
  }
  ~FlushToZeroScope() {
    // With on_ false, saved_ is still 0, and writing that to MXCSR would unmask the floating-point
    // exceptions.
    if (on_) _mm_setcsr(saved_);
  }
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

 private:
  bool on_;
  unsigned saved_ = 0;
};

// Haplotypes sorted by their bases so that neighbours share long prefixes.
bool haplotype_less(const Allele& a, const Allele& b) {
  const int n = std::min(a.len, b.len);
  // A negative length is taken as 0, since the cast to size_t would turn it into a huge count.
  int c = memcmp(a.seq, b.seq, static_cast<size_t>(std::max(n, 0)));
  if (c != 0) return c < 0;
  // When one sequence is a prefix of the other, the shorter comes first: "AC" sorts before "ACG".
  return a.len < b.len;
}

}  // namespace

PairHMM::PairHMM(IndelPenalties penalties)
    : model_(std::make_unique<IndelModel>(penalties.gop, penalties.gcp)) {
  check_pairhmm_engine_setting();
}

PairHMM::PairHMM(int pcrIndelModel) : model_(haplo_model(checked_pcr_level(pcrIndelModel))) {
  check_pairhmm_engine_setting();
}

PairHMM::PairHMM(const char* pcrIndelModelFile) {
  check_pairhmm_engine_setting();
  auto m = std::make_unique<HaploModel>();
  m->setIndelQualModel(std::make_unique<IndelQualCalTable>(pcrIndelModelFile));
  model_ = std::move(m);
}

PairHMM::PairHMM(const char* pcrIndelModelFile, int normalSample) {
  check_pairhmm_engine_setting();
  auto m = std::make_unique<TumorNormalModel>(normalSample);
  // Each side owns its own model, so the file is read once for the tumor and once for the normal
  // sample.
  m->tumor().setIndelQualModel(std::make_unique<IndelQualCalTable>(pcrIndelModelFile));
  m->normal().setIndelQualModel(std::make_unique<IndelQualCalTable>(pcrIndelModelFile));
  cap_normal_mapq(*m);
  model_ = std::move(m);
}

PairHMM::PairHMM(int pcrIndelModel, int normalSample) {
  const int level = checked_pcr_level(pcrIndelModel);
  check_pairhmm_engine_setting();
  auto m = std::make_unique<TumorNormalModel>(normalSample);
  attach_level(m->tumor(), level);
  attach_level(m->normal(), level);
  cap_normal_mapq(*m);
  model_ = std::move(m);
}

PairHMM::~PairHMM() = default;

bool PairHMM::setParams(const std::map<std::string, double>& params) {
  // The model receives the whole map before any name is checked, so an unknown name turns the
  // result false without holding back the other settings.
  bool ok = model_->setParams(params);
  // A mistyped name must not pass for a setting that took effect.
  for (const auto& entry : params) {
    if (model_->knowsParam(entry.first)) continue;
    fprintf(stderr, QM_FMT("PairHMM param %s is unknown\n"), entry.first.c_str());
    ok = false;
  }
  return ok;
}

namespace {

// Relaxed order is enough for these totals, as no other data is published through them.
std::atomic<uint64_t> g_cells_scored{0};
std::atomic<uint64_t> g_cells_computed{0};

}  // namespace

uint64_t pairhmm_cells_scored() { return g_cells_scored.load(std::memory_order_relaxed); }
uint64_t pairhmm_cells_computed() { return g_cells_computed.load(std::memory_order_relaxed); }

// Rows of out are indexed by the absolute read number, not from begin, so calls on disjoint ranges
// write disjoint rows of one shared matrix. Each row must be initialized beforehand, because its
// first value is read as a skip mark.
void PairHMM::computeLikelihoods(const std::vector<ReadClip>& reads, const std::vector<Allele>& haplotypes,
                                 double* out, unsigned begin, unsigned end, int debug) const {
  const int H = static_cast<int>(haplotypes.size());
  std::vector<int> order(static_cast<size_t>(H));
  std::iota(order.begin(), order.end(), 0);
  int maxReadLen = 0, maxHapLen = 0, refIndex = -1;
  for (unsigned r = begin; r < end; ++r) maxReadLen = std::max(maxReadLen, reads[r].eoff - reads[r].soff);
  std::vector<double> log10HapLengths(static_cast<size_t>(H));
  for (int h = 0; h < H; ++h) {
    maxHapLen = std::max(maxHapLen, haplotypes[h].len);
    // With several flagged haplotypes the last one wins; with none, refIndex stays -1.
    if (haplotypes[h].flags) refIndex = h;
    // A length below 1 counts as 1, which gives 0 instead of the minus infinity of log10(0).
    log10HapLengths[static_cast<size_t>(h)] = std::log10(static_cast<double>(std::max(haplotypes[h].len, 1)));
  }
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return haplotype_less(haplotypes[a], haplotypes[b]); });

  PairHMMThreadEngines engines = pairhmm_thread_engines();
  // Stays in force until the function returns, the early return included, so it covers the
  // fallback engine's work too.
  FlushToZeroScope ftz(engines.primary->vectorized());
  const int scratch = model_->rowsPerRead(maxReadLen);
  engines.primary->initialize(maxReadLen, maxHapLen, scratch);
  bool fallbackSized = false;
  // Leaves before the loop below, which reads row[0] and divides by H.
  if (H == 0) return;

  uint64_t hapBases = 0;
  for (int h = 0; h < H; ++h) hapBases += static_cast<uint64_t>(std::max(haplotypes[h].len, 0));
  uint64_t cells = 0, computed = 0;
  for (unsigned r = begin; r < end; ++r) {
    double* row = out + static_cast<size_t>(r) * H;
    // NaN in the first column marks a read to leave out; its row stays as it is and it adds
    // nothing to the counters.
    if (std::isnan(row[0])) continue;
    // A negative debug traces everything, and a positive one names a single matrix cell counted
    // from 1. With H = 4, debug 10 is cell 9: read 9 / 4 = 2 and haplotype 1.
    const bool debugRead = debug < 0 || (debug > 0 && static_cast<unsigned>((debug - 1) / H) == r);
    const ReadClip& clip = reads[r];
    model_->setRead(clip, engines.primary, debugRead);
    const char* readBases = reinterpret_cast<const char*>(clip.read->getBases()) + clip.soff;
    const int readLen = clip.eoff - clip.soff;
    uint64_t computedCols = 0;
    for (int k = 0; k < H; ++k) {
      // Haplotypes are visited in sorted order, but h is the caller's index, so the result lands
      // in the caller's column.
      const int h = order[k];
      const Allele& hap = haplotypes[h];
      if (debug < 0 || (debug > 0 && static_cast<long>(debug) - 1 == static_cast<long>(r) * H + h)) {
        fprintf(stderr, "%s\t%.*s\n", hap.flags ? "REF" : "HAP", hap.len, hap.seq);
      }
      double v = engines.primary->computeReadLikelihood(readLen, readBases, hap.len, hap.seq, debugRead);
      uint64_t cols = static_cast<uint64_t>(engines.primary->computedCols());
      if (v < kFloatUnderflow && engines.fallback) {
        // The fallback engine is sized at the first underflow of the call, so a call without one
        // never pays for it.
        if (!fallbackSized) {
          engines.fallback->initialize(maxReadLen, maxHapLen, scratch);
          fallbackSized = true;
        }
        // The earlier setRead prepared only the primary engine; without this call the fallback
        // would not have the current read.
        model_->setRead(clip, engines.fallback, debugRead);
        v = engines.fallback->computeReadLikelihood(readLen, readBases, hap.len, hap.seq, debugRead);
        cols += static_cast<uint64_t>(engines.fallback->computedCols());
      }
      row[h] = v;
      computedCols += cols;
    }
    // Needs the complete row, with fallback results in place, so it runs after the last haplotype.
    model_->finishRead(clip, row, H, refIndex, log10HapLengths.data());
    cells += static_cast<uint64_t>(readLen) * hapBases;
    // Counts the columns really run, fallback passes included, whereas cells counts the full
    // matrix: a read of 100 bases against haplotypes of 300 and 320 adds 62000 to cells.
    computed += static_cast<uint64_t>(readLen) * computedCols;
  }
  // The totals are gathered in locals and added once per call, so threads seldom contend for the
  // shared counters.
  g_cells_scored.fetch_add(cells, std::memory_order_relaxed);
  g_cells_computed.fetch_add(computed, std::memory_order_relaxed);
}
