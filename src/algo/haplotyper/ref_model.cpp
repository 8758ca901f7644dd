// The gVCF reference model of the Haplotyper's engines: per position, the
// genotype likelihood sums of the reads' bases (agreeing or not with the
// reference) and the number of reads that could have shown a small indel
// there; the less confident of the two becomes the reference confidence of
// the position, which the calling core turns into reference blocks.
#include "algo/haplotyper/ref_model.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "algo/haplotyper/active_region.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/haplotyper/ref_model_avx2.h"
#include "base/timer.h"
#include "genome/base_case.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kIndelTypes = Read::INS | Read::DEL;
// Reads of fewer bases than this tell nothing about the reference.
constexpr int kMinClipBases = 10;
// Indel-informative reads counted per position at most.
constexpr int kMaxIndelReads = 40;
// An inactive stretch tests indels of 1 to this many bases.
constexpr int kMaxIndelShift = 10;

using base_case::kUpper;
using base_case::same;

std::atomic<bool> avx2_allowed{true};

[[maybe_unused]] bool avx2_marks() {
#if defined(__x86_64__) || defined(__i386__)
  // Asked on first use, after the CPU's features are known.
  static const bool have = __builtin_cpu_supports("avx2");
  return have && avx2_allowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// Zero bytes past the copies the shifted sums load from: their loads run up
// to sixteen bytes past a position.
constexpr size_t kShiftPad = 16;

#if defined(__SSE2__)
// Sixteen bytes upper-cased as kUpper does.
inline __m128i fold16(__m128i c) {
  // Bytes from 128 up compare as negative: never lower case.
  const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('z' + 1)));
  return _mm_sub_epi8(c, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
}
#endif

// Upper-cases n bytes as kUpper does, sixteen at a time where it can.
void fold_bases(const char* from, uint8_t* to, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     fold16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i))));
  if (i < n && n >= 16) {
    // The last sixteen, some of them again: folding is idempotent and each
    // byte is folded from its own source.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                     fold16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16))));
    return;
  }
#endif
  for (; i < n; ++i) to[i] = kUpper.v[static_cast<unsigned char>(from[i])];
}

// n bytes, bases folded or copied as they are, then kShiftPad zeros.
void pad_copy(const char* from, uint8_t* to, size_t n, bool bases) {
  if (bases)
    fold_bases(from, to, n);
  else
    std::memcpy(to, from, n);
  std::memset(to + n, 0, kShiftPad);
}

#if defined(__SSE2__)
// The diploid base sums of positions [j, plain) sixteen at a time, the
// last few as the tail of the sixteen ending at plain; returns where it
// stopped, before plain only when plain is under sixteen. Per position the
// read adds its one row as the loop of one base does, so the sums come out
// the same: the agreement, the quality floor and the depths are worked out
// for sixteen bases at once, and only the row additions go base by base.
// rows: per quality the row of another base, then that of an agreeing one,
// four apart; fr: the reference folded, at the bases' positions.
int addBlocks(int j, int plain, const char* b, const uint8_t* q, const uint8_t* fr, int floorQual, const double* rows,
              double* S, uint32_t* counted) {
  const __m128i zero = _mm_setzero_si128();
  // q > floorQual: q less the floor, saturated, is not 0.
  const __m128i floorV = _mm_set1_epi8(static_cast<char>(std::clamp(floorQual, 0, 255)));
  const bool keepAll = floorQual < 0;
  const __m128i agreeing = _mm_set1_epi16(4);
  // Where the CPU has them, the rows of sixteen kept bases are added two
  // positions to a pair of registers.
  const bool wide = avx2_marks();
  alignas(16) uint16_t off[16];
  // Sixteen positions from j, those of the lanes off in lanes left alone.
  // Inlined, its pointers stay in registers rather than being reloaded
  // through the closure after every store.
  auto block = [=, &off](int j, __m128i lanes) __attribute__((always_inline)) {
    const __m128i qv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + j));
    const __m128i bv = fold16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j)));
    const __m128i agree = _mm_cmpeq_epi8(bv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(fr + j)));
    const __m128i keep =
        keepAll ? lanes : _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(qv, floorV), zero), lanes);
    // The offset of each base's row: quality x 8, 4 more if it agrees.
    const __m128i lo = _mm_or_si128(_mm_slli_epi16(_mm_unpacklo_epi8(qv, zero), 3),
                                    _mm_and_si128(_mm_unpacklo_epi8(agree, agree), agreeing));
    const __m128i hi = _mm_or_si128(_mm_slli_epi16(_mm_unpackhi_epi8(qv, zero), 3),
                                    _mm_and_si128(_mm_unpackhi_epi8(agree, agree), agreeing));
    _mm_store_si128(reinterpret_cast<__m128i*>(off), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(off + 8), hi);
    // Each kept base counts once: its lane of keep is -1.
    const __m128i k16[2] = {_mm_unpacklo_epi8(keep, keep), _mm_unpackhi_epi8(keep, keep)};
#pragma GCC unroll 4
    for (int h = 0; h < 4; ++h) {
      const __m128i k32 =
          h & 1 ? _mm_unpackhi_epi16(k16[h >> 1], k16[h >> 1]) : _mm_unpacklo_epi16(k16[h >> 1], k16[h >> 1]);
      __m128i* c = reinterpret_cast<__m128i*>(counted + j + 4 * h);
      _mm_storeu_si128(c, _mm_sub_epi32(_mm_loadu_si128(c), k32));
    }
    double* const to = S + size_t(j) * 3;
    auto addAt = [&](int k) {
      const double* w = rows + off[k];
      double* t = to + k * 3;
      _mm_storeu_pd(t, _mm_add_pd(_mm_loadu_pd(t), _mm_load_pd(w)));
      t[2] += w[2];
    };
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(keep));
    if (bits == 0xFFFF && wide) {
      add_rows16_avx2(off, rows, to);
    } else if (bits == 0xFFFF) {
#pragma GCC unroll 16
      for (int k = 0; k < 16; ++k) addAt(k);
    } else {
      for (unsigned m = bits; m; m &= m - 1) addAt(__builtin_ctz(m));
    }
  };
  for (; j + 16 <= plain; j += 16) block(j, _mm_set1_epi8(-1));
  if (j < plain && plain >= 16) {
    // The last few as the tail of sixteen ending at plain.
    static constexpr struct Tail {
      alignas(16) uint8_t v[32];
      constexpr Tail() : v() {
        for (int k = 16; k < 32; ++k) v[k] = 0xFF;
      }
    } kTail;
    const int from = plain - 16;
    block(from, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail.v + 16 - (j - from))));
    j = plain;
  }
  return j;
}
#endif

}  // namespace

void sumMismatchQuals(const char* bases, const uint8_t* quals, int readOff, int readEnd, const char* ref,
                      int refOff, int refEnd, int n, int* out) {
  const int m = std::max(0, std::min(readEnd - readOff, refEnd - refOff));
  const char* b = bases + readOff;
  const char* r = ref + refOff;
  const uint8_t* q = quals + readOff;
  // Shifted alignments mismatch at random: the sums take no branch per base.
  auto mismatchQual = [&](int j) { return static_cast<int>(q[j]) & -static_cast<int>(!same(b[j], r[j])); };
  int sum = 0;
  if (m < n) {
    std::fill(out + m, out + n, 0);
    n = m;
  } else {
    for (int j = n; j < m; ++j) sum += mismatchQual(j);
  }
  for (int j = n - 1; j >= 0; --j) {
    sum += mismatchQual(j);
    out[j] = sum;
  }
}

bool allow_avx2_marks(bool on) { return avx2_allowed.exchange(on); }

#if defined(__SSE2__)
namespace {

// The marks of calcIndelInformative with every shift in one pass from the
// end of the shorter of read and reference: sixteen lanes of running sums
// for the read shifted by 0..15 bases and sixteen for the reference
// shifted by 0..15, each position compared once per lane instead of once
// per shift and again for the test. L: that shorter length; n <= L -
// maxIndel; maxIndel <= 15. Bases are compared case-blind through copies
// folded beforehand; the copies are padded so that every load stays inside
// them, the read's with quality 0, which adds nothing past its end, and the
// reference lanes past its end are masked off.
// kLeading + 16 - c: c leading lanes on, the rest off.
alignas(16) constexpr uint8_t kLeading[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The sum of the two 64-bit lanes of sums of bytes, which fits in an int.
inline int lanes_total(__m128i sads) {
  return _mm_cvtsi128_si32(sads) + _mm_cvtsi128_si32(_mm_srli_si128(sads, 8));
}

class ShiftSums {
 public:
  void marks(const char* bases, const uint8_t* quals, int readLen, const char* ref, int refLen, int maxIndel, int n,
             int* out) {
    const int L = std::min(readLen, refLen);
    const size_t rl = static_cast<size_t>(readLen), fl = static_cast<size_t>(std::min(refLen, L + 16));
    buf_.resize(2 * (rl + kShiftPad) + static_cast<size_t>(L) + kShiftPad);
    uint8_t* B = buf_.data();
    uint8_t* Q = B + rl + kShiftPad;
    uint8_t* R = Q + rl + kShiftPad;
    pad_copy(bases, B, rl, true);
    pad_copy(reinterpret_cast<const char*>(quals), Q, rl, false);
    fold_bases(ref, R, fl);
    std::memset(R + fl, 0, static_cast<size_t>(L) + kShiftPad - fl);
    padded(B, Q, readLen, R, refLen, maxIndel, n, out);
  }

  // The same over copies made ready: B and Q hold readLen bases (folded)
  // and qualities and then kShiftPad zeros, R the reference folded, readable
  // up to kShiftPad bytes past the shorter of readLen and refLen.
  void padded(const uint8_t* B, const uint8_t* Q, int readLen, const uint8_t* R, int refLen, int maxIndel, int n,
              int* out) {
    const int L = std::min(readLen, refLen);
    const size_t rl = static_cast<size_t>(readLen);
    x_.resize(static_cast<size_t>(L) + kShiftPad);
    uint8_t* X = x_.data();
    // The padding's zeros add nothing: whole blocks to the end. The block
    // sums gather in a register, with no chain through a scalar per block.
    __m128i sads = _mm_setzero_si128();
    for (size_t i = 0; i < rl; i += 16)
      sads = _mm_add_epi64(sads, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Q + i)), _mm_setzero_si128()));
    const int total = lanes_total(sads);
    const int whole = unshiftedSum(B, Q, R, L, X);
    // No lane sums more than the read's qualities: when they fit in 16
    // bits, eight lanes go in a register instead of four.
    if (total <= 32767 && avx2_marks()) {
      int sum = 0;
      const int t = shift_marks16_avx2(B, Q, R, L, refLen, maxIndel, n, whole, out, &sum);
      if (t >= 0) settle(X, t, n, sum, out);
    } else if (total <= 32767)
      run<Lanes16>(B, Q, R, X, L, refLen, maxIndel, n, whole, out);
    else
      run<Lanes32>(B, Q, R, X, L, refLen, maxIndel, n, whole, out);
  }

 private:
  // The summed quality of the mismatches of the unshifted alignment over
  // the first L positions, the largest sum its lane reaches; X gets the
  // quality of each position's mismatch (0 where the bases agree).
  // The copies are readable sixteen bytes past L, and X holds L + kShiftPad
  // bytes: the last few positions are a block whose lanes past L are off.
  static int unshiftedSum(const uint8_t* B, const uint8_t* Q, const uint8_t* R, int L, uint8_t* X) {
    __m128i sads = _mm_setzero_si128();
    for (int i = 0; i < L; i += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + i));
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R + i));
      __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q + i));
      if (L - i < 16) q = _mm_and_si128(q, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeading + 16 - (L - i))));
      const __m128i x = _mm_andnot_si128(_mm_cmpeq_epi8(b, r), q);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(X + i), x);
      sads = _mm_add_epi64(sads, _mm_sad_epu8(x, _mm_setzero_si128()));
    }
    return lanes_total(sads);
  }

  // Sixteen running sums of 16 or 32 bits; above(floor): a bit per lane
  // whose sum exceeds floor.
  struct Lanes16 {
    __m128i sum[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    void add(__m128i bytes) {
      const __m128i zero = _mm_setzero_si128();
      sum[0] = _mm_add_epi16(sum[0], _mm_unpacklo_epi8(bytes, zero));
      sum[1] = _mm_add_epi16(sum[1], _mm_unpackhi_epi8(bytes, zero));
    }
    int first() const { return _mm_extract_epi16(sum[0], 0); }
    // Eight copies of the first lane.
    __m128i firsts() const { return _mm_shuffle_epi32(_mm_shufflelo_epi16(sum[0], 0), 0); }
    // The least of the lanes of a and b that off leaves 0, in eight lanes;
    // off holds 0x7FFF in the lanes to skip (no sum is above it). One test
    // of the lesser of each pair instead of one per set of lanes, and one
    // least for both tests of a position.
    static __m128i least(const Lanes16& a, const Lanes16& b, const __m128i off[2]) {
      const __m128i lo = _mm_or_si128(_mm_min_epi16(a.sum[0], b.sum[0]), off[0]);
      const __m128i hi = _mm_or_si128(_mm_min_epi16(a.sum[1], b.sum[1]), off[1]);
      return _mm_min_epi16(lo, hi);
    }
    // Whether every lane of least exceeds floor's.
    static bool allAbove(__m128i least, __m128i floor) {
      return _mm_movemask_epi8(_mm_cmpgt_epi16(least, floor)) == 0xFFFF;
    }
    unsigned above(int floor) const {
      const __m128i f = _mm_set1_epi16(static_cast<int16_t>(floor));
      // The all-ones and all-zero lanes of the comparisons pack into bytes.
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(sum[0], f), _mm_cmpgt_epi16(sum[1], f))));
    }
  };
  struct Lanes32 {
    __m128i sum[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    void add(__m128i bytes) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
      sum[0] = _mm_add_epi32(sum[0], _mm_unpacklo_epi16(lo, zero));
      sum[1] = _mm_add_epi32(sum[1], _mm_unpackhi_epi16(lo, zero));
      sum[2] = _mm_add_epi32(sum[2], _mm_unpacklo_epi16(hi, zero));
      sum[3] = _mm_add_epi32(sum[3], _mm_unpackhi_epi16(hi, zero));
    }
    int first() const { return _mm_cvtsi128_si32(sum[0]); }
    unsigned above(int floor) const {
      const __m128i f = _mm_set1_epi32(floor);
      unsigned bits = 0;
      for (int v = 0; v < 4; ++v)
        bits |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(sum[v], f)))) << (4 * v);
      return bits;
    }
  };

  // Sixteen copies of each byte value: a load instead of the several
  // shuffles of a byte broadcast without SSSE3, three per position.
  struct Broadcasts {
    alignas(16) uint8_t v[256][16];
    constexpr Broadcasts() : v() {
      for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 16; ++k) v[c][k] = static_cast<uint8_t>(c);
    }
  };
  static __m128i splat(uint8_t c) {
    static constexpr Broadcasts kSplat;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kSplat.v[c]));
  }

  // whole: the unshifted alignment's sum from position 0. Sums only grow
  // towards the read's start, so once every shifted lane exceeds whole at
  // some position, every shifted lane exceeds the unshifted sum at every
  // position before it too: those positions are all told, and only the
  // unshifted sum is left to add up, base by base.
  template <class Sums>
  static void run(const uint8_t* B, const uint8_t* Q, const uint8_t* R, const uint8_t* X, int L, int refLen,
                  int maxIndel, int n, int whole, int* out) {
    Sums readSums, refSums;
    // Lanes 1..maxIndel of both: the shifted alignments.
    const unsigned need = (1u << (maxIndel + 1)) - 2u;
    // Per maxIndel the lanes to skip, built once rather than per call.
    struct Skips {
      alignas(16) int16_t v[16][16];
      constexpr Skips() : v() {
        for (int m = 0; m < 16; ++m)
          for (int k = 0; k < 16; ++k) v[m][k] = k >= 1 && k <= m ? 0 : 0x7FFF;
      }
    };
    static constexpr Skips kSkips;
    const int16_t* skip = kSkips.v[maxIndel];
    const __m128i off[2] = {_mm_load_si128(reinterpret_cast<const __m128i*>(skip)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(skip + 8))};
    const __m128i floor16 = _mm_set1_epi16(static_cast<int16_t>(std::min(whole, 32767)));
    for (int t = L - 1; t >= 0; --t) {
      // Read lane k: read base t + k against reference base t, at the read
      // base's quality.
      const __m128i readBases = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + t));
      const __m128i readQuals = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q + t));
      readSums.add(_mm_andnot_si128(_mm_cmpeq_epi8(readBases, splat(R[t])), readQuals));
      // Reference lane k: read base t against reference base t + k, while
      // the reference lasts.
      const __m128i refBases = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R + t));
      __m128i refMiss = _mm_andnot_si128(_mm_cmpeq_epi8(refBases, splat(B[t])), splat(Q[t]));
      if (refLen - t < 16)
        refMiss = _mm_and_si128(refMiss, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeading + 16 - (refLen - t))));
      refSums.add(refMiss);
      bool settled;
      [[maybe_unused]] __m128i least;
      if constexpr (std::is_same_v<Sums, Lanes16>) {
        least = Lanes16::least(readSums, refSums, off);
        settled = Lanes16::allAbove(least, floor16);
      } else {
        settled = (readSums.above(whole) & need) == need && (refSums.above(whole) & need) == need;
      }
      if (settled) {
        settle(X, t, n, readSums.first(), out);
        return;
      }
      if (t >= n) continue;
      const int unshifted = readSums.first();
      bool told;
      if constexpr (std::is_same_v<Sums, Lanes16>) {
        // With no shifted lane the test holds whatever the sums are.
        told = need == 0 || Lanes16::allAbove(least, readSums.firsts());
      } else {
        told = (readSums.above(unshifted) & need) == need && (refSums.above(unshifted) & need) == need;
      }
      out[t] = told ? unshifted : -1;
    }
  }

  // The marks of the positions from t down, once every shifted lane exceeds
  // the unshifted one's sum from position 0 at t: the unshifted sums, sum at
  // t.
  static void settle(const uint8_t* X, int t, int n, int sum, int* out) {
    if (t < n) out[t] = sum;
    int j = t - 1;
    for (; j >= n; --j) sum += X[j];
    // Eight positions at a time: each lane adds the lanes above it, in
    // 16 bits (eight qualities fit), then widened onto the running sum. The
    // running sum stays in a register: through a scalar it would make a
    // chain of moves between the two kinds of register per eight positions.
    __m128i base = _mm_set1_epi32(sum);
    for (const __m128i zero = _mm_setzero_si128(); j >= 7; j -= 8) {
      __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(X + j - 7)), zero);
      x = _mm_add_epi16(x, _mm_srli_si128(x, 2));
      x = _mm_add_epi16(x, _mm_srli_si128(x, 4));
      x = _mm_add_epi16(x, _mm_srli_si128(x, 8));
      const __m128i lo = _mm_add_epi32(_mm_unpacklo_epi16(x, zero), base);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j - 7), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j - 3), _mm_add_epi32(_mm_unpackhi_epi16(x, zero), base));
      base = _mm_shuffle_epi32(lo, 0);
    }
    sum = _mm_cvtsi128_si32(base);
    for (; j >= 0; --j) {
      sum += X[j];
      out[j] = sum;
    }
  }

  std::vector<uint8_t> buf_, x_;
};

ShiftSums& shift_sums() {
  thread_local ShiftSums sums;
  return sums;
}

}  // namespace
#endif

void calcIndelInformative(const char* bases, const uint8_t* quals, int readOff, int readEnd, const char* ref,
                          int refOff, int refEnd, int maxIndel, int n, std::vector<int>& out) {
  out.assign(2 * static_cast<size_t>(std::max(n, 0)), -1);
  const int f = std::min(readEnd - readOff, refEnd - refOff) - maxIndel;
  if (f <= 0 || n <= 0) return;
  // Near the end of the read or the reference a shift cannot be told apart.
  if (f < n) n = f;
  int* marks = out.data();
#if defined(__SSE2__)
  if (maxIndel >= 0 && maxIndel <= 15) {
    shift_sums().marks(bases + readOff, quals + readOff, readEnd - readOff, ref + refOff, refEnd - refOff, maxIndel, n,
                       marks);
    return;
  }
#endif
  int* shifted = marks + out.size() / 2;
  sumMismatchQuals(bases, quals, readOff, readEnd, ref, refOff, refEnd, n, marks);
  for (int i = 1; i <= maxIndel; ++i) {
    sumMismatchQuals(bases, quals, readOff + i, readEnd, ref, refOff, refEnd, n, shifted);
    for (int j = 0; j < n; ++j)
      if (shifted[j] <= marks[j]) marks[j] = -1;
    sumMismatchQuals(bases, quals, readOff, readEnd, ref, refOff + i, refEnd, n, shifted);
    for (int j = 0; j < n; ++j)
      if (shifted[j] <= marks[j]) marks[j] = -1;
  }
}

size_t IndelMarkCache::slotOf(const Key& key) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = homeOf(key, mask);; i = (i + 1) & mask) {
    const uint32_t s = slots_[i];
    if (s == 0 || entries_[s - 1].key == key) return i;
  }
}

void IndelMarkCache::grow() {
  // At most half full: the probes stay short.
  slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0u);
  for (size_t k = 0; k < entries_.size(); ++k)
    if (ends_[k] != kUnused) slots_[slotOf(entries_[k].key)] = static_cast<uint32_t>(k + 1);
}

void IndelMarkCache::erase(size_t i) {
  // Backward shift: every entry after the freed slot up to the next empty
  // one moves back into it unless its home lies between the two, so that a
  // probe never stops short of an entry.
  const size_t mask = slots_.size() - 1;
  for (size_t j = i;;) {
    j = (j + 1) & mask;
    const uint32_t s = slots_[j];
    if (s == 0) break;
    if (((j - homeOf(entries_[s - 1].key, mask)) & mask) >= ((j - i) & mask)) {
      slots_[i] = s;
      i = j;
    }
  }
  slots_[i] = 0;
}

int IndelMarkCache::find(const void* read, const char* bases, const uint8_t* quals, int o, int readEnd,
                         const char* ref, Locus refStart, Locus refEnd, Locus u, int maxIndel, const int** marks,
                         bool refFolded) {
  const int len = readEnd - o;
  // Reference bases past maxIndel beyond the read's end take no part.
  const Locus limit = static_cast<Locus>(
      std::max<int64_t>(u, std::min<int64_t>(refEnd, int64_t(u) + len + std::max(maxIndel, 0))));
  const size_t refLen = limit - u;
  const char* r = ref + (u - refStart);
  const Key key{read, int64_t(o) - int64_t(u)};
  if ((live_ + 1) * 2 > slots_.size()) grow();
  const size_t slot = slotOf(key);
  uint32_t index;
  if (slots_[slot] != 0) {
    index = slots_[slot] - 1;
    const Entry& e = entries_[index];
    if (e.readEnd == readEnd && e.maxIndel == maxIndel && e.limit == limit && e.first <= u &&
        u - e.first <= static_cast<Locus>(e.count)) {
      const size_t at = u - e.first;
      const uint8_t* c = e.copies.data();
      // The copies are folded: a read or reference in lower case is
      // computed anew, with the same marks.
      if (std::memcmp(c + at, bases + o, static_cast<size_t>(len)) == 0 &&
          std::memcmp(c + static_cast<size_t>(e.count) + kShiftPad + at, quals + o, static_cast<size_t>(len)) == 0 &&
          std::memcmp(c + e.refAt + at, r, refLen) == 0) {
        *marks = e.marks.data() + at;
        return e.count - static_cast<int>(at);
      }
    }
  } else {
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = static_cast<uint32_t>(entries_.size());
      entries_.emplace_back();
      ends_.push_back(kUnused);
    }
    slots_[slot] = index + 1;
    ++live_;
    entries_[index].key = key;
  }
  Entry& e = entries_[index];
  e.readEnd = readEnd;
  e.maxIndel = maxIndel;
  e.first = u;
  e.limit = limit;
  e.count = len;
  ends_[index] = u + static_cast<Locus>(len);
  // The copies kept to tell a piece that matches are the ones the marks are
  // computed from: folded and padded as the shifted sums load them.
  const size_t n = static_cast<size_t>(len);
  e.refAt = 2 * (n + kShiftPad);
  if (e.copies.size() < e.refAt + refLen + kShiftPad) e.copies.resize(e.refAt + refLen + kShiftPad);
  uint8_t* const B = e.copies.data();
  uint8_t* const Q = B + n + kShiftPad;
  uint8_t* const F = B + e.refAt;
  pad_copy(bases + o, B, n, true);
  pad_copy(reinterpret_cast<const char*>(quals + o), Q, n, false);
  pad_copy(r, F, refLen, !refFolded);
#if defined(__SSE2__)
  if (maxIndel >= 0 && maxIndel <= 15) {
    // Within limit - u the reference holds every base the marks depend on:
    // the shifts of up to maxIndel past the read's end.
    const int refPart = static_cast<int>(refLen);
    const int told = std::min(len, std::min(len, refPart) - maxIndel);
    if (e.marks.size() < n) e.marks.resize(n);
    if (told > 0) shift_sums().padded(B, Q, len, F, refPart, maxIndel, told, e.marks.data());
    std::fill(e.marks.begin() + std::max(told, 0), e.marks.begin() + static_cast<ptrdiff_t>(n), -1);
    *marks = e.marks.data();
    return len;
  }
#endif
  calcIndelInformative(bases, quals, o, readEnd, ref, static_cast<int>(u - refStart), static_cast<int>(refEnd - refStart),
                       maxIndel, len, e.marks);
  *marks = e.marks.data();
  return len;
}

void IndelMarkCache::forgetBefore(Locus pos) {
  if (live_ == 0) return;
  for (size_t k = 0; k < ends_.size(); ++k) {
    if (ends_[k] > pos || ends_[k] == kUnused) continue;
    erase(slotOf(entries_[k].key));
    ends_[k] = kUnused;
    free_.push_back(static_cast<uint32_t>(k));
    --live_;
  }
}

Locus reads_reach(const std::list<Read*>& reads, Locus end, int shift) {
  Locus reach = 0;
  for (const Read* r : reads) {
    // The unclipped start is never after the aligned one: the CIGAR is
    // walked only for a read aligned from end on.
    if (r->pos >= end && r->getUnclippedStart() >= end) continue;
    // A segment's bases are compared with the reference laid straight on
    // from its start, so an insertion's bases reach past the alignment.
    Locus inserted = 0;
    for (int k = 0; k < r->n_cigar; ++k)
      if (bam_cigar_op(r->cigar[k]) == BAM_CINS) inserted += bam_cigar_oplen(r->cigar[k]);
    reach = std::max(reach, std::max(r->end, r->getUnclippedEnd()) + inserted + static_cast<Locus>(shift));
  }
  return reach;
}

std::pair<Locus, Locus> pad_stretch(Locus start, Locus end, int x, Locus contigLength) {
  if (x > 0) {
    const Locus e = static_cast<Locus>(x);
    return {start < e ? 0 : start - e, static_cast<Locus>(std::min<uint64_t>(contigLength, uint64_t(end) + e))};
  }
  if (x < 0) {
    const Locus e = static_cast<Locus>(-static_cast<int64_t>(x));
    return {static_cast<Locus>(std::min<uint64_t>(contigLength, uint64_t(start) + e)), end < e ? 0 : end - e};
  }
  return {std::min(contigLength, start), std::min(contigLength, end)};
}

// What site genotyping needs of the engine in gVCF mode.
struct Haplotyper::Engine::GvcfHooks : GvcfSupport {
  explicit GvcfHooks(Engine& e) : engine(e) {}
  void resetActivityBuffers(Locus positions) override {
    engine.resetActivityBuffers(static_cast<int>(positions));
  }
  void calcRefModel(Locus start, Locus end, Locus refStart, Locus refEnd, std::vector<ReadClip>& clips, int minQual,
                    int maxIndel) override {
    engine.calcRefModel(start, end, refStart, refEnd, clips, minQual, maxIndel);
  }
  const int* refDepths() const override { return reinterpret_cast<const int*>(engine.depth_.data()); }
  const double* refLikelihoods() const override { return engine.sampleSums(0); }
  void setHolding(bool on) override { engine.holding_ = on; }
  std::vector<VCFRecord>& heldRecords() override { return engine.held_; }
  void releaseHeld(VariantCallAlgo::Engine&) override { engine.releaseHeld(); }
  void clipBlocks(Locus& from, Locus& to) override { engine.clipBlocks(from, to); }

  Engine& engine;
};

std::unique_ptr<GvcfSupport> Haplotyper::Engine::makeGvcfSupport() { return std::make_unique<GvcfHooks>(*this); }

void Haplotyper::Engine::clipBlocks(Locus& from, Locus& to) {
  // Each shard writes the blocks of its own positions: a region across a
  // seam is genotyped by the shards on both sides.
  from = std::max(from, ctx->shard.start);
  to = std::min(to, ctx->shard.end);
}

void Haplotyper::Engine::addRefBlocks(Locus from, Locus to, Locus bufferStart) {
  clipBlocks(from, to);
  if (from >= to) return;
  const size_t at = from - bufferStart;
  const int g = param_.ploidy + 1;
  addRefConfidence(from, to, windowBases.data() + (from - windowStart),
                   reinterpret_cast<const int*>(depth_.data()) + at, sampleSums(0) + at * g, param_.ploidy);
}

void RefModel::compute(Locus start, Locus end, const char* R, Locus refStart, Locus refEnd,
                       std::vector<ReadClip>& clips, int minQual, int maxIndel, const RefModelBuffers& out) {
  if (end <= start || refEnd <= refStart || start < refStart) return;
  // Diploid samples are nearly all of them: their three sums per base are
  // added without a loop.
  if (setup_.ploidy == 2 && !setup_.anyPloidyCode)
    computeFor<3>(start, end, R, refStart, refEnd, clips, minQual, maxIndel, out);
  else
    computeFor<0>(start, end, R, refStart, refEnd, clips, minQual, maxIndel, out);
}

template <int G>
void RefModel::computeFor(Locus start, Locus end, const char* R, Locus refStart, Locus refEnd,
                          std::vector<ReadClip>& clips, int minQual, int maxIndel, const RefModelBuffers& out) {
  const int P = G ? G - 1 : setup_.ploidy, g = G ? G : P + 1;
  const QualLikelihoodTable& table = *setup_.table;
  // Pieces behind this stretch are not asked for again.
  marks_.forgetBefore(start);
  // The indel marks compare case-blind: the stretch's reference is folded
  // once here rather than once per read, and a piece found again compares
  // equal to the folded copy it was computed from.
  refFolded_.resize(refEnd - refStart);
  fold_bases(R, refFolded_.data(), refFolded_.size());
  const char* folded = reinterpret_cast<const char*>(refFolded_.data());
  auto addRow = [&](double* sums, int q, bool agrees) {
    const double* row = table.row(q);
    if constexpr (G == 3) {
      // Unrolled: a loop of three is not.
      const double r0 = row[0], r1 = row[1], r2 = row[2];
      sums[0] += agrees ? r0 : r2;
      sums[1] += r1;
      sums[2] += agrees ? r2 : r0;
      return;
    }
    if (agrees) {
      for (int k = 0; k < g; ++k) sums[k] += row[k];
    } else {
      for (int k = 0; k < g; ++k) sums[k] += row[P - k];
    }
  };
  if constexpr (G == 3) {
    // Per quality the row of an agreeing base and the reversed row of any
    // other, as addRow adds them.
    if (diploidRows_.empty()) {
      diploidRows_.resize(size_t(QualLikelihoodTable::kQualities) * 2 * 4, 0.0);
      for (int q = 0; q < QualLikelihoodTable::kQualities; ++q) {
        const double* row = table.row(q);
        double* other = &diploidRows_[size_t(q) * 8];
        double* agreeing = other + 4;
        for (int k = 0; k < 3; ++k) {
          agreeing[k] = row[k];
          other[k] = row[2 - k];
        }
      }
    }
  }
  // The sums of each output column, asked for once per stretch.
  columnSums_.clear();
  auto sumsOf = [&](int col) {
    if (static_cast<size_t>(col) >= columnSums_.size()) columnSums_.resize(static_cast<size_t>(col) + 1, nullptr);
    double*& at = columnSums_[static_cast<size_t>(col)];
    if (!at) at = out.sums(col);
    return at;
  };
  uint32_t* const depth = out.depth;
  int* const indelReads = out.indelReads;

  for (ReadClip& clip : clips) {
    Read* read = clip.read;
    if (clip.eoff - clip.soff < kMinClipBases || read->mapq < setup_.minMapQual ||
        (read->flagWord() & setup_.excludeFlags) != 0 || clip.eloc <= start || clip.sloc >= end)
      continue;
    const int col = setup_.column(read);
    if (col < 0) continue;
    const char* bases = reinterpret_cast<const char*>(read->getBases());
    const uint8_t* quals = read->getQuals();
    if (clip.mate) {
      // Two mates over the same bases count once: their capped qualities.
      // Only the clip's own offsets are ever read, so they are written in
      // place and nothing else is filled.
      if (quals_.size() < static_cast<size_t>(read->len)) quals_.resize(static_cast<size_t>(read->len));
      quals = clip.getQuals(quals_.data() + clip.soff) - clip.soff;
    }
    double* sums = sumsOf(col);
    const Locus s = std::max(start, clip.sloc), t = std::min(end, clip.eloc);

    // One stretch [u, v) read from offset o; prevIndel / nextIndel: an indel
    // borders it, so its first / last base is no evidence of the reference.
    // Without gaps (bases of a soft clip laid on the reference) every base
    // is compared as it stands.
    auto addSegment = [&](Locus u, Locus v, int o, bool prevIndel, bool nextIndel, bool gapless) {
      // The segment never reads past the clip's bases.
      if (o < clip.soff || o >= clip.eoff || u < refStart) return;
      v = std::min<Locus>(v, u + static_cast<Locus>(clip.eoff - o));
      if (v <= u) return;
      const int* marks = nullptr;
      const int known = marks_.find(read, bases, quals, o, clip.eoff, folded, refStart, refEnd, u, maxIndel, &marks,
                                     true);
      if (u >= refEnd) return;
      const int n = static_cast<int>(std::min(v, refEnd) - u);
      const size_t at = u - refStart;
      const char* b = bases + o;
      const uint8_t* q = quals + o;
      const char* r = R + at;
      // The segment's last base next to an indel is neither informative nor
      // agreeing.
      const int plain = !gapless && nextIndel ? std::min(n, static_cast<int>(v - u) - 1) : n;
      const int informative = std::min(plain, known);
      // Local pointers: through the captures the compiler reloads them after
      // every store.
      int* const reads = indelReads + at;
      int j0 = 0;
#if defined(__SSE2__)
      // Four at a time: a mark of -1 adds nothing, any other adds one.
      for (const __m128i none = _mm_set1_epi32(-1); j0 + 4 <= informative; j0 += 4) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + j0));
        __m128i* to = reinterpret_cast<__m128i*>(reads + j0);
        _mm_storeu_si128(to, _mm_sub_epi32(_mm_loadu_si128(to), _mm_cmpgt_epi32(m, none)));
      }
#endif
      for (int j = j0; j < informative; ++j) reads[j] += marks[j] >= 0;
      uint32_t* const counted = depth + at;
      double* const S = sums + at * g;
      const int floorQual = minQual;
      // Equal bytes need no folding of case.
      auto agreesAt = [&](int j) { return b[j] == r[j] || same(b[j], r[j]); };
      int j = 0;
      if (prevIndel && n > 0) {
        // The base next to the indel is no evidence of the reference.
        if (q[0] > floorQual) {
          addRow(S, q[0], false);
          ++counted[0];
        }
        j = 1;
      }
      if constexpr (G == 3) {
        // The row to add picked by quality and agreement, no choice per sum.
        const double* const rows = diploidRows_.data();
        auto add = [&](int j, bool agrees) {
          const double* w = rows + static_cast<size_t>(q[j]) * 8 + (agrees ? 4 : 0);
          double* to = S + j * 3;
#if defined(__SSE2__)
          _mm_storeu_pd(to, _mm_add_pd(_mm_loadu_pd(to), _mm_load_pd(w)));
#else
          to[0] += w[0];
          to[1] += w[1];
#endif
          to[2] += w[2];
          ++counted[j];
        };
#if defined(__SSE2__)
        j = addBlocks(j, plain, b, q, refFolded_.data() + at, floorQual, rows, S, counted);
#endif
        for (; j < plain; ++j)
          if (q[j] > floorQual) add(j, agreesAt(j));
        for (; j < n; ++j)
          if (q[j] > floorQual) add(j, false);
      } else {
        for (; j < n; ++j) {
          const int qj = q[j];
          if (qj <= floorQual) continue;
          addRow(S + j * g, qj, j < plain && agreesAt(j));
          ++counted[j];
        }
      }
    };

    if (t <= read->pos) {
      addSegment(s, t, clip.soff + static_cast<int>(s - clip.sloc), false, false, true);
      continue;
    }
    if (s >= read->end) {
      addSegment(s, t, clip.eoff - static_cast<int>(clip.eloc - s), false, false, true);
      continue;
    }
    Read::BlockIter it;
    read->initBlockIter(it, s, t, Read::SNP | Read::DEL | Read::CLIP);
    while (read->nextBlock(it)) {
      const bool prevIndel = (it.prev_type & kIndelTypes) != 0, nextIndel = (it.next_type & kIndelTypes) != 0;
      if (it.type == Read::DEL) {
        if (minQual >= 30) continue;
        for (Locus p = it.start; p < it.end; ++p) {
          addRow(sums + size_t(p - refStart) * g, 30, false);
          ++depth[p - refStart];
        }
      } else if (it.type == Read::SNP) {
        const bool prev = prevIndel && (it.start != clip.sloc || static_cast<int>(it.qstart) != clip.soff);
        const bool next = nextIndel && (it.end != clip.eloc || static_cast<int>(it.qend) != clip.eoff);
        addSegment(it.start, it.end, static_cast<int>(it.qstart), prev, next, false);
      } else if (it.type == Read::CLIP) {
        if (it.rstart == it.start && s < it.start) {
          addSegment(s, it.start, clip.soff + static_cast<int>(s - clip.sloc), prevIndel, nextIndel, false);
        } else if (it.rend == it.start && t > it.end) {
          addSegment(it.end, t, clip.eoff - static_cast<int>(clip.eloc) + static_cast<int>(it.end), prevIndel,
                     nextIndel, false);
        }
      }
    }
  }

  // The less confident of the two models wins: bases that agree with the
  // reference say nothing of an indel that no read could have shown.
  const double* indel = table.row(QualLikelihoodTable::kIndelRow);
  double* first = sumsOf(0);
  for (Locus p = start; p < end; ++p) {
    double* S = first + size_t(p - refStart) * g;
    if (S[0] == 0) continue;
    double gap = DBL_MAX;
    for (int k = 1; k <= P; ++k) {
      S[k] = std::min(S[k], S[0]);
      gap = std::min(gap, S[0] - S[k]);
    }
    const int n = std::min(indelReads[p - refStart], kMaxIndelReads);
    if ((indel[0] - indel[1]) * n < gap)
      for (int k = 0; k <= P; ++k) S[k] = indel[k] * n;
  }
}

void Haplotyper::Engine::calcRefModel(Locus start, Locus end, Locus refStart, Locus refEnd,
                                      std::vector<ReadClip>& clips, int minQual, int maxIndel) {
  // The reference from refStart as far as the window holds it.
  if (end <= start || refStart < windowStart) return;
  refEnd = std::min<Locus>(refEnd, windowStart + static_cast<Locus>(windowBases.size()));
  // The buffers hold capacity_ positions from refStart.
  end = std::min<Locus>(end, refStart + static_cast<Locus>(capacity_));
  if (refEnd <= refStart) return;
  if (!refModel_) {
    RefModelSetup setup;
    setup.table = table_;
    setup.ploidy = param_.ploidy;
    setup.minMapQual = param_.min_map_qual;
    setup.excludeFlags = static_cast<uint32_t>(param_.region_read_exclude_flags);
    setup.column = [this](const Read* r) { return columnOf(r); };
    refModel_ = std::make_unique<RefModel>(std::move(setup));
  }
  RefModelBuffers out;
  out.sums = [this](int column) { return sampleSums(column); };
  out.depth = depth_.data();
  out.indelReads = clipCount_.data();
  refModel_->compute(start, end, windowBases.data() + (refStart - windowStart), refStart, refEnd, clips, minQual,
                     maxIndel, out);
}

void Haplotyper::Engine::calcInactive(Locus a, Locus b) {
  static TimerStat* clipTimer = get_timer("clip_region");
  static TimerStat* inactiveTimer = get_timer("calc_inactive");
  if (b <= a) return;
  const Locus contigLength = ctx->contig ? ctx->contig->end : b;
  auto [s, t] = pad_stretch(a, b, param_.region_extension, contigLength);
  // A negative extension narrows the reads to [s, t); the blocks still need
  // the reference of the whole stretch.
  const Locus from = std::min(s, a);
  Locus to = std::max(t, b);
  auto fetch = [&] {
    spareReads_.splice(spareReads_.end(), inactiveReads_);
    windowBases.clear();
    windowStart = windowEnd = from;
    fetchRegion(Interval{ctx->shard.contig, from, to}, inactiveReads_);
  };
  fetch();
  if (param_.region_extension >= 0) {
    // The indel evidence of a base sums its read's mismatches from there to
    // the read's end. Cut at the window's edge, the reads near the end of a
    // stretch would give its bases other confidences than in a longer
    // stretch, and where the step or the shard happened to cut the gap
    // between active regions would show in the blocks. The window reaches
    // as far as the test compares any read over the stretch, and so holds
    // their mates too.
    const Locus reach = std::min(reads_reach(inactiveReads_, b, kMaxIndelShift), contigLength);
    if (reach > to) {
      // Fetched in full, the window only grows; else it is fetched anew.
      const bool whole = windowStart == from && windowEnd == to;
      t = to = reach;
      if (!whole || !extendWindow(ctx->shard.contig, to, inactiveReads_)) fetch();
    }
  }
  // A failed fetch leaves the window's end where it was set here.
  if (windowStart != from || windowEnd < b || windowBases.size() < b - from) {
    // No reference here: no reads either, and the blocks say so.
    spareReads_.splice(spareReads_.end(), inactiveReads_);
    windowBases.assign(b - from, 'N');
    windowStart = from;
    windowEnd = b;
  }
  {
    // Sampled: the stretches come by the thousand and a timed scope costs two
    // system calls.
    TimerScope scope(clipTimer, kStepTimerPeriod);
    make_read_clips(s, t, static_cast<uint8_t>(param_.min_base_qual), inactiveReads_, inactiveClips_,
                    static_cast<unsigned>(param_.clip_flags));
    pair_clip_mates(inactiveClips_, 20, 0, 255);
  }
  std::unique_lock<std::mutex> debugLock;
  const DebugLocations& dbg = haplotyper_debug();
  if (dbg.level >= 1 && dbg.match(Interval{ctx->shard.contig, s, t})) {
    debugLock = std::unique_lock<std::mutex>(haplotyper_debug_mutex());
    std::fprintf(stderr, "@%s:%u-%u ", ctx->shard.contig, a + 1, b);
    std::fprintf(stderr, "%s:%u-%u\n", ctx->shard.contig, s + 1, t);
    if (dbg.level & 2) dumpReadClips(stderr, inactiveClips_);
  }
  TimerScope scope(inactiveTimer, kStepTimerPeriod);
  resetActivityBuffers(static_cast<int>(b - a));
  calcRefModel(a, b, a, t, inactiveClips_, 6, kMaxIndelShift);
  addRefBlocks(a, b, a);
}

void Haplotyper::Engine::holdOrEmit(VCFRecord& record) {
  const bool refBlock = !record.alts.empty() && record.alts[0] == Allele::nonRef;
  if (!holding_ || (refBlock && held_.empty())) {
    VariantCallAlgo::Engine::emit(record);
    return;
  }
  if (refBlock) {
    // The block's own base list is reused once it is written; the window
    // holds the region's reference until the held records go out.
    const Locus pos = static_cast<Locus>(record.pos);
    record.ref = pos >= windowStart && pos - windowStart < windowBases.size()
                     ? Allele(windowBases.data() + (pos - windowStart), 1)
                     : Allele("N", 1);
  }
  hold(record);
}

void Haplotyper::Engine::hold(const VCFRecord& record) {
  blocksBefore_.push_back(heldBlockCount_);
  held_.push_back(record);
}

void Haplotyper::Engine::releaseHeld() {
  size_t b = 0;
  for (size_t i = 0; i < held_.size(); ++i) {
    for (; b < blocksBefore_[i]; ++b) writeGQBlockLine(heldBlocks_[b]);
    emit(held_[i]);
  }
  for (; b < heldBlockCount_; ++b) writeGQBlockLine(heldBlocks_[b]);
  held_.clear();
  blocksBefore_.clear();
  heldBlockCount_ = 0;
}
