#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace SMITHWATERMAN {

// Exact k-mer hits between the two sequences, counted by diagonal. An
// alignment that scores close to the most its length allows is mostly runs
// of exact matches with few gap bases, so it leaves many hits on the few
// diagonals it crosses; diagonals whose neighbourhood holds fewer hits than
// that carry no such alignment. Only for sequences of A, C, G and T (the
// alternate may be lower case, which the profile codes as upper case).
class KmerDiagonals {
 public:
  static constexpr int kK = 8;

  // False when a byte is not a base or repeats make too many hits to count.
  bool count(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m) {
    n_ = n;
    m_ = m;
    if (n < kK || m < kK) return false;
    if (head_.empty()) head_.assign(size_t(1) << (2 * kK), -1);
    codes_.resize(size_t(n - kK + 1));
    next_.resize(codes_.size());
    if (!words(ref, n, false, codes_.data())) return false;
    for (int32_t i = 0; i < int32_t(codes_.size()); ++i) {
      next_[size_t(i)] = head_[codes_[size_t(i)]];
      head_[codes_[size_t(i)]] = i;
    }
    prefix_.assign(size_t(n) + size_t(m) + 2, 0);
    alt_codes_.resize(size_t(m - kK + 1));
    bool ok = words(alt, m, true, alt_codes_.data());
    const int64_t budget = 16 * (int64_t(n) + m) + 4096;
    int64_t total = 0;
    for (int32_t j = 0; ok && j < int32_t(alt_codes_.size()); ++j)
      for (int32_t i = head_[alt_codes_[size_t(j)]]; i >= 0; i = next_[size_t(i)]) {
        ++prefix_[size_t(j - i + n) + 1];
        if (++total > budget) {
          ok = false;
          break;
        }
      }
    for (uint32_t code : codes_) head_[code] = -1;
    if (!ok) return false;
    for (size_t d = 1; d < prefix_.size(); ++d) prefix_[d] += prefix_[d - 1];
    return true;
  }

  // Hits on the diagonals from lo to hi.
  int64_t hits(int64_t lo, int64_t hi) const {
    lo = std::max<int64_t>(lo, -n_);
    hi = std::min<int64_t>(hi, m_);
    return lo > hi ? 0 : prefix_[size_t(hi + n_) + 1] - prefix_[size_t(lo + n_)];
  }

  // The diagonal whose neighbourhood of `half` diagonals each side holds the
  // most hits (the lowest such).
  int32_t densest(int32_t half) const {
    int32_t best = 0;
    int64_t most = -1;
    for (int32_t d = -n_; d <= m_; ++d) {
      const int64_t h = hits(int64_t(d) - half, int64_t(d) + half);
      if (h > most) {
        most = h;
        best = d;
      }
    }
    return best;
  }

  // The most hits any `width` neighbouring diagonals hold together.
  int64_t densestWindow(int32_t width) const {
    int64_t most = 0;
    for (int64_t lo = -n_; lo <= std::max<int64_t>(-n_, int64_t(m_) - width + 1); ++lo)
      most = std::max(most, hits(lo, lo + width - 1));
    return most;
  }

 private:
  // The codes of the kK-base words of `s`; false on a byte that is no base.
  static bool words(const uint8_t* s, int32_t len, bool anyCase, uint32_t* out) {
    uint32_t code = 0;
    for (int32_t p = 0; p < len; ++p) {
      uint32_t b;
      switch (anyCase ? (s[p] & 0xdf) : s[p]) {
        case 'A': b = 0; break;
        case 'C': b = 1; break;
        case 'G': b = 2; break;
        case 'T': b = 3; break;
        default: return false;
      }
      code = (code << 2 | b) & ((1u << (2 * kK)) - 1);
      if (p >= kK - 1) out[p - (kK - 1)] = code;
    }
    return true;
  }

  int32_t n_ = 0, m_ = 0;
  std::vector<int32_t> head_, next_;
  std::vector<uint32_t> codes_, alt_codes_;
  std::vector<int64_t> prefix_;  // prefix_[d + n + 1]: hits on diagonals up to d
};

}  // namespace SMITHWATERMAN
