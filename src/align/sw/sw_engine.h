#pragma once
// Pairwise Smith-Waterman alignment: shared types, the engine interface, the
// front objects callers align through and the per-thread engine choice.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SMITHWATERMAN {

// CIGAR words: length << 4 | operation, operations in the order "MIDNSHP=XB".
using Cigar = std::vector<uint32_t>;

enum CigarOp : uint32_t { CIGAR_M = 0, CIGAR_I = 1, CIGAR_D = 2, CIGAR_S = 4 };

inline uint32_t cigarOp(uint32_t word) { return word & 0xf; }
inline uint32_t cigarLen(uint32_t word) { return word >> 4; }
inline uint32_t cigarWord(uint32_t len, uint32_t op) { return (len << 4) | op; }

// Scoring weights; plain data, passed by reference and never copied by the
// engines. The alphabet map is owned; everything else is borrowed.
struct Parameters {
  int32_t match = 0;
  int32_t mismatch = 0;
  int32_t gap_open = 0;
  int32_t gap_extend = 0;
  const int32_t* w_matrix = nullptr;
  const char* alphabet = nullptr;
  uint8_t* alphabet_map = nullptr;
  int32_t alphabet_size = 0;

  Parameters() = default;
  Parameters(int32_t m, int32_t mm, int32_t go, int32_t ge)
      : match(m), mismatch(mm), gap_open(go), gap_extend(ge) {}
  Parameters(const Parameters&) = delete;
  Parameters& operator=(const Parameters&) = delete;
  ~Parameters() { delete[] alphabet_map; }

  // Sets (or with null clears) the alphabet of a substitution matrix: every
  // letter, in upper and lower case, maps to its index, any other byte to
  // the number of letters.
  void setAlphabet(const char* letters);

  // Substitution score of reference base r against alternate base a.
  int32_t score(uint8_t r, uint8_t a) const {
    if (w_matrix && alphabet_map)
      return w_matrix[alphabet_map[r] * alphabet_size + alphabet_map[a]];
    return r == a ? match : mismatch;
  }
};

enum OVERHANG_STRATEGY : int32_t {
  OVERHANG_CLIP = 0,
  OVERHANG_GAP = 1,
  OVERHANG_LEADING_GAP = 2,
  OVERHANG_MATCH = 3,
  OVERHANG_LOCAL = 4,
};

struct SWPairwiseAlignmentResult {
  Cigar* cigar = nullptr;  // caller's, must be empty on entry
  int32_t score = 0;
  int32_t offset = -1;
  int32_t ref_end = -1;
  int32_t alt_end = -1;
  uint8_t tie_flag = 0;
  uint8_t long_code_flag = 0;
  uint8_t alter_path_flag = 0;
  uint8_t anchor_flag = 0;

  explicit SWPairwiseAlignmentResult(Cigar* c = nullptr) : cigar(c) {}
  // Back to the state every alignment expects on entry (the CIGAR emptied).
  void reset();
};

// One engine per thread; see SWEngine::create.
class SWEngine {
 public:
  virtual ~SWEngine() = default;
  // A new, empty engine of the same class.
  virtual std::unique_ptr<SWEngine> clone() const = 0;
  virtual void alignPair(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                         const uint8_t* alt, int32_t alt_len, const Parameters& param,
                         OVERHANG_STRATEGY strategy) = 0;
  // Stores the reference (borrowed) and its parameters for later align calls.
  virtual void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_alt_len,
                            const Parameters& param, OVERHANG_STRATEGY strategy) = 0;
  virtual void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
                     int32_t split_hint) = 0;

  // The calling thread's engine, created on its first call. Throws
  // InvalidArgument when "swimpl" names no engine this processor can run.
  static SWEngine* create();
  // Checks the "swimpl" setting without creating an engine, so that a run
  // can refuse a bad value before any alignment.
  static void checkImplementation();
  // A new engine of the class a "swimpl" value selects (null = by processor),
  // or null when the value is unknown or not supported here.
  static std::unique_ptr<SWEngine> createByName(const char* name);
};

// Trace level of the alternate-row tracebacks ("swdbg").
int swDebugLevel();
// Row reuse of the stored-reference alignment ("stitch"; default 1).
int swStitchMode();

class SWPairwiseAlignment {
 public:
  explicit SWPairwiseAlignment(OVERHANG_STRATEGY s) : strategy(s), engine(SWEngine::create()) {}
  virtual ~SWPairwiseAlignment() = default;
  void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
             const uint8_t* alt, int32_t alt_len, const Parameters& param) {
    engine->alignPair(result, ref, ref_len, alt, alt_len, param, strategy);
  }

  OVERHANG_STRATEGY strategy;
  SWEngine* engine;  // the thread's, not owned
};

class SWMultipleAlignment {
 public:
  explicit SWMultipleAlignment(OVERHANG_STRATEGY s) : strategy(s), engine(SWEngine::create()) {}
  virtual ~SWMultipleAlignment() = default;
  // The reference and the weights must outlive the align calls that follow.
  void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_alt_len,
                    const Parameters& param) {
    engine->setReference(ref, ref_len, max_alt_len, param, strategy);
  }
  void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
             int32_t split_hint = -1) {
    engine->align(alt, alt_len, result, split_hint);
  }

  OVERHANG_STRATEGY strategy;
  SWEngine* engine;  // the thread's, not owned
};

// Text of a CIGAR ("13M1I15M").
std::string cigarString(const Cigar& cigar);

}  // namespace SMITHWATERMAN
