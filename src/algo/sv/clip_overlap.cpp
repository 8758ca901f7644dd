/*
 * Lays sequence texts over each other to decide whether breakends tell the same junction, and
 * builds the merged or joined texts. A shift u puts letter 0 of the second text under letter u of
 * the first, so a negative u means that the second text starts further left. The junction search
 * picks the shift, alignAtJunctions cuts the merged text with it, and mergeDuplicateClips tries
 * this on both strands before it touches a group or re-packs a breakend. The inversion join works
 * apart from that, on overlaps with reverse complements.
 */
#include "algo/sv/clip_overlap.h"

#include <algorithm>

namespace {

// s[from, to) cut to the text.
std::string cut(std::string_view s, int from, int to = 1 << 30) {
  // Both ends are clamped, so an offset past the text gives an empty string where substr would
  // throw.
  const int n = static_cast<int>(s.size());
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  return std::string(s.substr(from, to - from));
}

bool fitsAt(std::string_view s1, std::string_view s2, int u) {
  const int L1 = static_cast<int>(s1.size()), L2 = static_cast<int>(s2.size());
  if (u >= 0) {
    const int n = std::min(L2, L1 - u);
    return s1.substr(u, n) == s2.substr(0, n);
  }
  const int n = std::min(L2 + u, L1);
  return s1.substr(0, n) == s2.substr(-u, n);
}

// The first fitting shift of the junction search, or false.
bool searchJunctionShift(std::string_view s1, int j1, std::string_view s2, int j2, int& fit) {
  const int L1 = static_cast<int>(s1.size()), L2 = static_cast<int>(s2.size());
  // For u >= 0, g makes s2 start before s1's junction and puts s2's junction inside s1; h does the
  // same with the roles swapped. L1 = 100, j1 = 50, L2 = 90, j2 = 40 give g = 50 and h = -39.
  const int g = std::min(j1, L1 - j2 - 1);
  const int h = -std::min(j2, L2 - j1 - 1);
  auto allowed = [&](int u) { return (u >= 0 && u < g) || (u < 0 && u > h); };
  const int limit = std::max(std::min(j2, L1 - j1 - 1), std::min(L2 - j2 - 1, j1));
  for (int i = 0; i < limit; ++i) {
    for (int u : {j1 - j2 + i, j1 - j2 - i}) {
      if (allowed(u) && fitsAt(s1, s2, u)) {
        fit = u;
        return true;
      }
      // At distance 0 both list entries are the same shift, so it is tested once.
      if (i == 0) break;
    }
  }
  return false;
}

}  // namespace

bool compareAtShift(std::string_view s1, std::string_view s2, int shift, int& start1, int& start2, int& overlap,
                    int minOverlap) {
  // All three outputs are set before the first return, so they hold on a mismatch too.
  start1 = std::max(shift, 0);
  start2 = std::max(-shift, 0);
  overlap = std::min(static_cast<int>(s2.size()) - start2, static_cast<int>(s1.size()) - start1);
  if (overlap < minOverlap) return true;
  for (int k = 0; k < overlap; ++k)
    if (s1[start1 + k] != s2[start2 + k]) return true;
  return false;
}

bool nearlyAgreesAtShift(std::string_view s1, std::string_view s2, int shift, int perMismatch) {
  const int start1 = std::max(shift, 0), start2 = std::max(-shift, 0);
  const int overlap = std::min(static_cast<int>(s2.size()) - start2, static_cast<int>(s1.size()) - start1);
  // Whole-number division: an overlap of 40 at 16 per mismatch allows 2, and the third mismatch
  // fails. Overlaps shorter than perMismatch must agree exactly; an empty one agrees.
  int budget = overlap > 0 ? overlap / perMismatch : 0;
  for (int k = 0; k < overlap; ++k)
    if (s1[start1 + k] != s2[start2 + k] && --budget < 0) return false;
  return true;
}

int findSuffixOverlap(std::string_view s, std::string_view t, int n) {
  const int ls = static_cast<int>(s.size()), lt = static_cast<int>(t.size());
  if (lt <= 0) return -1;
  // The longest length is tried first, from lt - 1 down to 1. With n = 10 and lt = 4, i takes 7,
  // 8, 9 and gives 3, 2, 1.
  for (int i = n - lt + 1; i <= n - 1; ++i) {
    bool match = true;
    for (int k = std::max(-i, 0); k < lt && i + k < ls; ++k) {
      if (s[i + k] != t[k]) {
        match = false;
        break;
      }
    }
    if (match) return n - i;
  }
  return -1;
}

bool alignAtJunctions(std::string_view s1, std::string_view s2, int j1, int j2, std::string& a1, std::string& b1,
                      std::string& a2, std::string& b2) {
  int u = 0;
  if (!searchJunctionShift(s1, j1, s2, j2, u)) return true;
  const int L1 = static_cast<int>(s1.size()), L2 = static_cast<int>(s2.size());
  // Left parts come from the text that starts further left, right parts from the one that ends
  // further right, so a1 + b1 and a2 + b2 spell the same text.
  a1 = u < 0 ? cut(s2, 0, j1 - u) : cut(s1, 0, j1);
  a2 = u < 0 ? cut(s2, 0, j2) : cut(s1, 0, u + j2);
  if (L1 - u < L2) {
    b1 = cut(s2, j1 - u);
    b2 = cut(s2, j2);
  } else {
    b1 = cut(s1, j1);
    b2 = cut(s1, u + j2);
  }
  return false;
}

bool overlapsAtJunctions(std::string_view s1, int j1, std::string_view s2, int j2) {
  int u = 0;
  return searchJunctionShift(s1, j1, s2, j2, u);
}

void probeTexts(const PointMtStruct& b, JunctionText& forward, JunctionText& reverse) {
  forward = fullSequence(b);
  reverse.text = reverseComplement(forward.text);
  // The boundary is mirrored: junction 12 of 30 letters becomes 18.
  reverse.junction = static_cast<int>(forward.text.size()) - forward.junction;
}

namespace {

void repack(PointMtStruct& b, const std::string& before, const std::string& after, WordPool& pool) {
  if (b.side == 'L')
    packRecordSequence(b, before, after, pool);
  else
    packRecordSequence(b, after, before, pool);
}

}  // namespace

bool mergeDuplicateClips(PointMtStruct& b1, PointMtStruct& b2, GroupTable& groups, const BreakendRef& ref1,
                         const BreakendRef& ref2, WordPool& pool) {
  if (b1.group >= 0 && b2.group >= 0) return false;
  const JunctionText t1 = fullSequence(b1);
  const JunctionText t2 = fullSequence(b2);
  std::string a1, c1, a2, c2;
  if (alignAtJunctions(t1.text, t2.text, t1.junction, t2.junction, a1, c1, a2, c2)) {
    const std::string rc2 = reverseComplement(t2.text);
    if (alignAtJunctions(t1.text, rc2, t1.junction, static_cast<int>(rc2.size()) - t2.junction, a1, c1, a2, c2))
      return false;
    // Back into b2's own orientation.
    std::string before = reverseComplement(c2);
    // Turning the strand back also swaps the two parts; the new a2 waits in `before` because c2
    // still needs the old one.
    c2 = reverseComplement(a2);
    a2 = std::move(before);
  }
  int16_t index;
  if (b1.group >= 0) {
    index = b1.group;
  } else if (b2.group >= 0) {
    index = b2.group;
  } else {
    // Reached only after the texts fit, so a failed attempt leaves no empty group.
    groups.emplace_back();
    index = static_cast<int16_t>(groups.size() - 1);
  }
  repack(b1, a1, c1, pool);
  if (b1.group != index) {
    groups[index].members.push_back(ref1);
    b1.group = index;
  }
  repack(b2, a2, c2, pool);
  if (b2.group != index) {
    groups[index].members.push_back(ref2);
    b2.group = index;
  }
  return true;
}

bool joinInvertedClips(std::string_view s1, std::string_view s2, std::string_view t1, std::string_view t2, int c1,
                       int c2, int d1, int d2, std::string& out1, std::string& out2, int& pos1, int& pos2, int flag,
                       const std::string* rc1, const std::string* rc2) {
  const bool plain = flag == 0;
  const int ls1 = static_cast<int>(s1.size()), ls2 = static_cast<int>(s2.size());
  const int lt1 = static_cast<int>(t1.size()), lt2 = static_cast<int>(t2.size());
  // k1 is where the junction falls in t1, found by sliding t1 under the reverse complement of s1,
  // whose own junction lies at ls1 - c1. With an empty s1, c1 has to be 0, or k1 is negative and
  // ends the join.
  int k1 = ls1 - c1;
  if (!s1.empty() && !t1.empty()) k1 = findSuffixOverlap(rc1 ? *rc1 : reverseComplement(s1), t1, ls1 - c1);
  if (k1 < 0) return false;
  int k2 = ls2 - c2;
  if (!s2.empty() && !t2.empty()) k2 = findSuffixOverlap(rc2 ? *rc2 : reverseComplement(s2), t2, ls2 - c2);
  if (k2 < 0) return false;

  // Outputs are written only once both pairs hold. Each non-plain text is the reverse complement
  // of the plain one, with its offset mirrored.
  if (s1.empty()) {
    out1 = plain ? std::string(t1) : reverseComplement(t1);
    pos1 = plain ? d1 : lt1 - d1;
  } else if (!t1.empty()) {
    out1 = plain ? cut(t1, 0, k1) + reverseComplement(cut(s1, 0, c1)) : cut(s1, 0, c1) + reverseComplement(cut(t1, 0, k1));
    pos1 = plain ? k1 : c1;
  } else {
    out1 = plain ? reverseComplement(s1) : std::string(s1);
    pos1 = plain ? ls1 - c1 : c1;
  }

  if (s2.empty()) {
    out2 = plain ? reverseComplement(t2) : std::string(t2);
    pos2 = plain ? lt2 - d2 : d2;
  } else if (!t2.empty()) {
    out2 = plain ? reverseComplement(cut(t2, k2)) + cut(s2, c2) : reverseComplement(cut(s2, c2)) + cut(t2, k2);
    pos2 = plain ? lt2 - k2 : ls2 - c2;
  } else {
    out2 = plain ? std::string(s2) : reverseComplement(s2);
    pos2 = plain ? c2 : ls2 - c2;
  }
  return true;
}
