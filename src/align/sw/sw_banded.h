#pragma once
// Banded pairwise alignment with the results of the full engines. Only the
// diagonals of a band are filled; afterwards a bound on what any alignment
// through a diagonal outside the band can score proves that every alignment
// scoring as well as the one found lies inside the band, and with it every
// cell the end choice and the traceback compare. Then the band's end cell,
// path and tie choices are the full matrix's. When the proof fails the band
// widens once, to where the bound lets the score found so far through, and a
// band that would cover most of the matrix leaves the pair to the thread's
// full engine.
//
// The band suits pairs that align end to end or nearly so, with few gaps
// (a read's piece against a consensus of the same stretch); two sequences
// that do not align fill about as much as the full engine.
#include <cstdint>
#include <memory>
#include <vector>

#include "align/sw/sw_band_kernel.h"
#include "align/sw/sw_engine.h"
#include "align/sw/sw_engine_base.h"

namespace SMITHWATERMAN {

struct MatrixEnd;
class KmerDiagonals;

// The band kernels of an engine: 32-bit rows, and 16-bit rows (or none)
// for pairs whose scores all fit them.
struct BandKernels {
  BandKernelFn wide;
  BandKernelFn narrow;
};

class SWBandedEngine : public SWEngineBase {
 public:
  // The widest kernels this processor runs.
  SWBandedEngine();
  explicit SWBandedEngine(BandKernels kernels);
  ~SWBandedEngine() override;

  std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWBandedEngine>(kernels_); }
  // The alignment of every engine for the clip and gap strategies without a
  // substitution matrix (positive match, gap_open <= gap_extend <= 0); any
  // other pair goes to the thread's full engine.
  void alignPair(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
                 int32_t alt_len, const Parameters& param, OVERHANG_STRATEGY strategy) override;
  // alignPair's bands alone: false, with nothing added to the result, when
  // they prove nothing and alignPair would fill the whole matrix (which
  // alignWhole then does, for the same alignment).
  bool alignInBands(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
                    int32_t alt_len, const Parameters& param, OVERHANG_STRATEGY strategy);
  void alignWhole(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
                  int32_t alt_len, const Parameters& param, OVERHANG_STRATEGY strategy);
  // The best alignment whose cells all lie on the diagonals dlo to dhi (alternate
  // index minus reference index), with no proof that it is the whole
  // matrix's; false, with nothing added, when the band holds none or the
  // pair is not bandable. Each cell of the band scores at most what the
  // whole matrix gives it, and the end choice and the traceback follow the
  // same tie rules: whenever alignPair's alignment lies inside the band,
  // this is that alignment.
  bool alignWithin(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
                   int32_t alt_len, const Parameters& param, OVERHANG_STRATEGY strategy, int32_t dlo, int32_t dhi);
  // Stored-reference alignment is the thread's full engine's.
  void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_alt_len, const Parameters& param,
                    OVERHANG_STRATEGY strategy) override;
  void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result, int32_t split_hint) override;

  // The calling thread's banded engine, created on its first call.
  static SWBandedEngine* forThread();

  // What the last alignPair did (diagnostics and tests): the bands filled
  // (0 when the whole matrix was filled) and the cells filled in all.
  int bandsFilled() const { return bands_; }
  int64_t cellsFilled() const { return cells_; }
  // Whether the last alignment came from 16-bit rows.
  bool lastFillNarrow() const { return narrow_; }
  // The first band's half-width beyond the diagonals both ends need, as a
  // share of the shorter sequence (tests narrow it to make the proof fail).
  void setFirstBandShare(double share) { first_share_ = share; }

 protected:
  // The whole matrix, when it is filled, by the widest row kernel.
  RowKernelFn kernel() const override;

 private:
  // Fills the band [dlo, dhi] and chooses the end cell: in 16-bit rows
  // when the scores fit them or may fit them (then narrow_unsure_ is set and
  // the end score must vouch for them), else, or when `wide`, in 32-bit rows.
  MatrixEnd fill(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m, const Parameters& param,
                 OVERHANG_STRATEGY strategy, int32_t dlo, int32_t dhi, bool wide = false);
  // fill, then the same band in 32-bit rows when its 16-bit scores need a
  // check the end score fails: the band's exact end either way.
  MatrixEnd fillExact(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m, const Parameters& param,
                      OVERHANG_STRATEGY strategy, int32_t dlo, int32_t dhi);
  // Fills the rows of block b of the band in columns 1 to `cols`, first
  // keeping the scores entering it (keep_state) or restoring them.
  void fillBlock(int32_t b, int32_t cols, bool keep_state);
  void trace(const MatrixEnd& end, int32_t m, OVERHANG_STRATEGY strategy,
             SWPairwiseAlignmentResult& result, bool& outside);
  // Narrows [lo, hi] to the diagonals whose hits an alignment scoring
  // `score` could have; false when none could.
  bool hitDiagonals(const Parameters& param, int32_t n, int32_t m, int64_t score, int32_t& lo, int32_t& hi) const;
  void alignFull(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
                 int32_t alt_len, const Parameters& param, OVERHANG_STRATEGY strategy);

  BandKernels kernels_;
  std::unique_ptr<KmerDiagonals> kmers_;
  BandKernelArgs args_{};
  // The blocks of the last band filled: its kernel, score row length,
  // rows and lane width.
  StepBlocks blocks_;
  BandKernelFn band_kernel_ = nullptr;
  size_t row_len_ = 0;
  int32_t band_rows_ = 0;
  bool narrow_ = false;
  bool narrow_unsure_ = false;  // the last fill's 16-bit rows need the end score's check
  std::vector<int32_t> rows_;  // row_lo, row_hi, last_col and final_row
  int bands_ = 0;
  int64_t cells_ = 0;
  double first_share_ = 1.0 / 200;
};

// Front object: the thread's banded engine with one strategy.
class SWBandedAlignment {
 public:
  explicit SWBandedAlignment(OVERHANG_STRATEGY s) : strategy(s), engine(SWBandedEngine::forThread()) {}
  void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
             int32_t alt_len, const Parameters& param) {
    engine->alignPair(result, ref, ref_len, alt, alt_len, param, strategy);
  }

  OVERHANG_STRATEGY strategy;
  SWBandedEngine* engine;  // the thread's, not owned
};

}  // namespace SMITHWATERMAN
