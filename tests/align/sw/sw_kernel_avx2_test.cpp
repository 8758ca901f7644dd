// The sixteen-lane kernel against the eight-lane SSE4.1 kernel and the
// scalar kernel on random matrices: every step byte, the last column, the
// last row and the local end cell, for whole matrices and for rows
// recomputed after a changed tail (the stored-reference reuse).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "align/sw/sw_engine_base.h"
#include "align/sw/sw_kernel.h"

using namespace SMITHWATERMAN;

namespace {

struct Filled {
  std::vector<uint8_t> steps;  // rows x cols, row-major
  std::vector<int32_t> last_col, final_row;
  int32_t best_score, best_i, best_j;
  bool operator==(const Filled&) const = default;
};

// Fills matrices through the engines' own preparation, keeping every row so
// that a later call can continue from any of them.
class KernelRun : public SWEngineBase {
 public:
  KernelRun(RowKernelFn fn, bool ar, const std::string& ref, const std::string& alt,
            const Parameters& p, OVERHANG_STRATEGY s, bool based)
      : fn_(fn), ar_(ar), p_(p), ref_(ref) {
    layout_ = makeLayout(ar, (int32_t)ref.size(), (int32_t)alt.size(), p);
    prepareMatrix(layout_, true, buffer_, bytes(ar ? ref : alt), p, s, fn, k_, &codes_);
    if (based) k_.lanes = RowKernelArgs::LANES_16_BASED;
    compute(alt, 1);
  }
  // The row sequence replaced from row `from` on (same length or shorter
  // in the stored-reference layout); rows before `from` are kept.
  void compute(const std::string& alt, int32_t from) {
    const std::string& rows = ar_ ? alt : ref_;
    k_.rows = (int32_t)rows.size();
    k_.row_from = from;
    codeRows(bytes(rows) + from - 1, k_.rows - from + 1, p_, codes_ + from - 1);
    fn_(k_);
  }
  Filled result() const {
    Filled f;
    for (int32_t r = 1; r <= k_.rows; ++r)
      f.steps.insert(f.steps.end(), k_.stepRow(r), k_.stepRow(r) + k_.cols);
    f.last_col.assign(k_.last_col + 1, k_.last_col + k_.rows + 1);
    f.final_row.assign(k_.final_row, k_.final_row + k_.cols + 1);
    f.best_score = k_.best_score;
    f.best_i = k_.best_i;
    f.best_j = k_.best_j;
    return f;
  }

  // Never used as an engine.
  std::unique_ptr<SWEngine> clone() const override { return nullptr; }
  void alignPair(SWPairwiseAlignmentResult&, const uint8_t*, int32_t, const uint8_t*, int32_t,
                 const Parameters&, OVERHANG_STRATEGY) override {}
  void setReference(const uint8_t*, int32_t, int32_t, const Parameters&,
                    OVERHANG_STRATEGY) override {}
  void align(const uint8_t*, int32_t, SWPairwiseAlignmentResult&, int32_t) override {}

 private:
  static const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
  }
  RowKernelFn fn_;
  bool ar_;
  const Parameters& p_;
  const std::string& ref_;
  Layout layout_{};
  RowKernelArgs k_{};
  uint8_t* codes_ = nullptr;
};

std::string randomBases(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGTACGTACGTACGTACGTN"[rng() % 21];
  return s;
}

// A copy with a few substitutions and short indels, the way haplotypes
// differ from their window.
std::string mutate(std::mt19937& rng, std::string s) {
  for (int e = 0, edits = 1 + int(rng() % 4); e < edits && s.size() > 8; ++e) {
    const size_t at = rng() % s.size();
    switch (rng() % 3) {
      case 0: s[at] = "ACGT"[rng() % 4]; break;
      case 1: s.insert(at, randomBases(rng, 1 + int(rng() % 6))); break;
      default: s.erase(at, std::min<size_t>(1 + rng() % 6, s.size() - at - 1)); break;
    }
  }
  return s;
}

TEST(SWKernelAvx2, EveryCellMatchesTheNarrowerKernels) {
  if (!haveAvx2() || !__builtin_cpu_supports("sse4.1") || !__builtin_cpu_supports("ssse3"))
    GTEST_SKIP() << "no AVX2 on this processor";
  // Weights within the 16-bit lanes, opening never cheaper than extending:
  // the haplotype weights, small ones, and the largest the lanes take.
  const int32_t weights[][4] = {{200, -150, -260, -11}, {1, -4, -6, -1},     {10, -15, -30, -5},
                                {2, -1, -1, -1},        {500, -500, -500, -1}, {500, -1, -500, -500}};
  // Column counts around the block widths, then random ones up to 600.
  const int edge_lengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65};
  std::mt19937 rng(9127);
  int failures = 0;
  for (int pair = 0; pair < 300 && failures < 5; ++pair) {
    const int len = pair < 60 ? edge_lengths[pair % 15] : 1 + int(rng() % 600);
    const std::string ref = randomBases(rng, len);
    std::string alt = pair % 5 == 0 ? randomBases(rng, 1 + int(rng() % 600)) : mutate(rng, ref);
    const int32_t* w = weights[pair % 6];
    Parameters p(w[0], w[1], w[2], w[3]);
    const auto s = (OVERHANG_STRATEGY)((pair / 6) % 5);
    const bool ar = pair % 7 != 3;
    SCOPED_TRACE("pair " + std::to_string(pair) + " strategy " + std::to_string(s) +
                 (ar ? " ar" : " ra") + "\nref " + ref + "\nalt " + alt);

    KernelRun wide(rowsAvx2, ar, ref, alt, p, s, true);
    KernelRun narrow(rowsSse41, ar, ref, alt, p, s, true);
    KernelRun scalar(rowsScalar, ar, ref, alt, p, s, false);
    Filled got = wide.result();
    bool same = got == narrow.result();
    EXPECT_TRUE(same) << "whole matrix against SSE4.1";
    // Local step bytes of the scalar kernel differ in bits no traceback
    // reads; its scores and end cell do not.
    Filled plain = scalar.result();
    if (s == OVERHANG_LOCAL) plain.steps = got.steps;
    EXPECT_EQ(got, plain) << "whole matrix against the scalar kernel";
    same = same && got == plain;

    // The next alternate of a stored reference: the rows of the common
    // prefix kept, the others computed again.
    if (ar && s != OVERHANG_LOCAL && alt.size() > 2) {
      const int32_t keep = 1 + int32_t(rng() % (alt.size() - 1));
      std::string next = alt.substr(0, size_t(keep)) + mutate(rng, alt.substr(size_t(keep)));
      next.resize(std::min(next.size(), alt.size()));
      if (next.size() <= size_t(keep)) next = alt;
      for (KernelRun* run : {&wide, &narrow}) run->compute(next, keep + 1);
      KernelRun fresh(rowsSse41, ar, ref, next, p, s, true);
      EXPECT_EQ(wide.result(), narrow.result()) << "rows from " << keep + 1 << " of\n" << next;
      EXPECT_EQ(wide.result(), fresh.result()) << "rows from " << keep + 1 << " of\n" << next;
      same = same && wide.result() == fresh.result();
    }
    failures += same ? 0 : 1;
  }
}

}  // namespace
