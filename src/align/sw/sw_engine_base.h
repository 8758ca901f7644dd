#pragma once
// The reference-row (RA) and alternate-row (AR) engines: one step byte per
// cell and a few score rows in one reused buffer, filled by a scalar or a
// SIMD row kernel. All give the alignments of the reference engine.
#include <cstddef>
#include <memory>
#include <vector>

#include "align/sw/sw_engine.h"
#include "align/sw/sw_kernel.h"

namespace SMITHWATERMAN {

// A growable byte buffer; never shrinks. Arrays carved from it are 64-byte
// aligned and stay valid until the next reserve. Every alignment writes the
// arrays it reads, so a larger buffer starts out uninitialised instead of
// zero-filled, and the old bytes are not copied over.
class WorkBuffer {
 public:
  uint8_t* reserve(size_t bytes);

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// Carves consecutive aligned arrays out of a base pointer (or, with a null
// base, only measures them).
class BufferCarver {
 public:
  explicit BufferCarver(uint8_t* base) : base_(base) {}
  template <class T>
  T* take(size_t count) {
    used_ = (used_ + 63) & ~size_t(63);
    T* p = base_ ? reinterpret_cast<T*>(base_ + used_) : nullptr;
    used_ += count * sizeof(T);
    return p;
  }
  size_t used() const { return used_ + 64; }

 private:
  uint8_t* base_;
  size_t used_ = 0;
};

// A matrix whose step bytes would take more than this is filled in blocks
// of rows. Only one block's steps are held; the score rows entering each
// block are kept, and the traceback fills again the block it enters, which
// gives the same bytes. Long pairs then hold a few megabytes per thread
// instead of one byte per cell.
constexpr size_t kWholeStepBytes = size_t(16) << 20;

// Rows of the blocks of a matrix of `rows` rows of `row_bytes` step bytes:
// all rows when the steps fit kWholeStepBytes (or `forced` when positive),
// else about sqrt(8 rows), which balances the steps of a block against the
// score rows kept at every block's start.
int32_t stepBlockRows(int32_t rows, size_t row_bytes, int32_t forced);

class SWEngineBase : public SWEngine {
 public:
  // Tests: blocks of `rows` rows whatever the matrix's size (0: by size).
  void setStepBlockRows(int32_t rows) { step_block_rows_ = rows; }
  // The blocks the last pairwise matrix was filled in (diagnostics and tests).
  int32_t stepBlockCount() const { return step_blocks_; }

 protected:
  // The matrix of one pair in a kernel's terms plus where its arrays live.
  struct Layout {
    bool ar;           // rows follow the alternate
    int32_t n, m;      // reference and alternate lengths
    int32_t rows, cols, cols_pad;
    size_t prof_stride, h_stride;
    int32_t codes;     // profile rows
  };
  static Layout makeLayout(bool ar, int32_t n, int32_t m, const Parameters& p);
  // How a matrix is filled: `rows` rows at a time in `count` blocks; with
  // more than one, the scores entering block b at saved + b * state_words.
  struct StepBlocks {
    int32_t rows = 0, count = 1;
    size_t state_words = 0;
    int32_t* saved = nullptr;
  };
  // Carves profile, rows, steps, last column and row codes for `layout`
  // (all rows kept when keep_rows; the steps of blocks->rows rows and the
  // kept scores of its blocks when blocks is given) and fills the kernel's
  // pointers.
  static size_t carve(const Layout& layout, bool keep_rows, uint8_t* base, RowKernelArgs& k,
                      uint8_t** row_codes, StepBlocks* blocks = nullptr);
  static void buildProfile(const Layout& layout, const uint8_t* col_seq, const Parameters& p,
                           int32_t* profile, int16_t* profile16);
  static RowKernelArgs::Lanes lanesFor(const Parameters& p, int32_t n, int32_t m);
  static void codeRows(const uint8_t* row_seq, int32_t rows, const Parameters& p, uint8_t* codes);
  static void prepareKernel(const Layout& layout, const Parameters& p,
                            OVERHANG_STRATEGY strategy, RowKernelArgs& k);
  // Row 0 of the scores and the vertical gaps entering row 1.
  static void initFirstRow(const Layout& layout, RowKernelArgs& k);
  // Everything `kernel` needs but the row codes: the arrays carved from
  // `buffer`, the kernel settings, the profile of `col_seq` and row 0.
  static void prepareMatrix(const Layout& layout, bool keep_rows, WorkBuffer& buffer,
                            const uint8_t* col_seq, const Parameters& p,
                            OVERHANG_STRATEGY strategy, RowKernelFn kernel, RowKernelArgs& k,
                            uint8_t** row_codes, StepBlocks* blocks = nullptr);
  // Fills the rows of block b in columns 1 to `cols`, first keeping the
  // scores entering it (keep_state) or restoring them.
  static void fillBlock(RowKernelFn kernel, RowKernelArgs& k, const Layout& layout, const StepBlocks& blocks,
                        int32_t b, int32_t cols, bool keep_state);
  // End cell choice and traceback once every row is computed. With blocks,
  // the steps of the last block are held and `kernel` fills again each
  // block the traceback enters.
  static void finish(const Layout& layout, RowKernelArgs& k, OVERHANG_STRATEGY strategy,
                     SWPairwiseAlignmentResult& result, const StepBlocks* blocks = nullptr,
                     RowKernelFn kernel = nullptr);

  // alignPair with a row kernel.
  void alignWith(RowKernelFn kernel, bool ar, SWPairwiseAlignmentResult& result,
                 const uint8_t* ref, int32_t ref_len, const uint8_t* alt, int32_t alt_len,
                 const Parameters& param, OVERHANG_STRATEGY strategy);
  // The kernel this class runs; SIMD kernels need gap_open <= gap_extend.
  // Every kernel keeps its rows in its own format, so one stored reference
  // must stay with one kernel.
  RowKernelFn kernelFor(const Parameters& p) const { return unlessOpenDearer(p, kernel()); }
  virtual RowKernelFn kernel() const { return rowsScalar; }
  // The kernel of the stored-reference rows, which carry most of the work of
  // a haplotype set; by default the class's kernel.
  RowKernelFn storedKernelFor(const Parameters& p) const {
    return unlessOpenDearer(p, storedKernel());
  }
  virtual RowKernelFn storedKernel() const { return kernel(); }
  static RowKernelFn unlessOpenDearer(const Parameters& p, RowKernelFn simd) {
    return p.gap_open <= p.gap_extend ? simd : rowsScalar;
  }

  WorkBuffer buffer_;
  int32_t step_block_rows_ = 0;
  int32_t step_blocks_ = 0;
};

class SWEngineRA : public SWEngineBase {
 public:
  std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineRA>(); }
  void alignPair(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                 const uint8_t* alt, int32_t alt_len, const Parameters& param,
                 OVERHANG_STRATEGY strategy) override {
    alignWith(kernelFor(param), false, result, ref, ref_len, alt, alt_len, param, strategy);
  }
  void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_alt_len,
                    const Parameters& param, OVERHANG_STRATEGY strategy) override;
  void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
             int32_t split_hint) override;

 private:
  const uint8_t* ref_ = nullptr;
  int32_t ref_len_ = 0;
  const Parameters* param_ = nullptr;
  OVERHANG_STRATEGY strategy_ = OVERHANG_CLIP;
};

// The AR classes share the stored-reference alignment (sw_stitch.cpp): the
// rows of an alternate's prefix shared with the previous alternate are kept.
class SWEngineAR : public SWEngineBase {
 public:
  std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineAR>(); }
  void alignPair(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                 const uint8_t* alt, int32_t alt_len, const Parameters& param,
                 OVERHANG_STRATEGY strategy) override {
    alignWith(kernelFor(param), true, result, ref, ref_len, alt, alt_len, param, strategy);
  }
  void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_alt_len,
                    const Parameters& param, OVERHANG_STRATEGY strategy) override;
  void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
             int32_t split_hint) override;

  // Rows the last align call computed (diagnostics and tests).
  int32_t rowsComputed() const { return rows_computed_; }

 private:
  const uint8_t* ref_ = nullptr;
  int32_t ref_len_ = 0;
  int32_t max_len_ = 0;
  const Parameters* param_ = nullptr;
  OVERHANG_STRATEGY strategy_ = OVERHANG_CLIP;
  // Reuse state: the alternate whose rows the buffer holds (0 = none).
  std::vector<uint8_t> prev_alt_;
  int32_t prev_len_ = 0;
  int32_t rows_computed_ = 0;
  bool stitched_ = false;
  Layout layout_{};
  RowKernelArgs kernel_args_{};
  uint8_t* row_codes_ = nullptr;
  // Separate from alignPair's buffer, so pairwise alignments in between
  // leave the kept rows alone.
  WorkBuffer stitch_buffer_;
};

class SWEngineRASSE2 : public SWEngineRA {
 public:
  std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineRASSE2>(); }

 protected:
  RowKernelFn kernel() const override { return rowsSse2; }
};

class SWEngineRASSE4 : public SWEngineRA {
 public:
  std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineRASSE4>(); }

 protected:
  RowKernelFn kernel() const override { return rowsSse41; }
};

class SWEngineARSSE2 : public SWEngineAR {
 public:
  std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineARSSE2>(); }

 protected:
  RowKernelFn kernel() const override { return rowsSse2; }
};

class SWEngineARSSE4 : public SWEngineAR {
 public:
  std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineARSSE4>(); }

 protected:
  RowKernelFn kernel() const override { return rowsSse41; }
  // Wider blocks where the processor has them; the same rows and steps.
  RowKernelFn storedKernel() const override { return haveAvx2() ? rowsAvx2 : rowsSse41; }
};

}  // namespace SMITHWATERMAN
