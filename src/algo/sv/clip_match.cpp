/*
 * Joins two breakends by laying the second's packed sequence, without gaps, over the reverse
 * complement of the first. revCompOf makes that target; its k-mers serve either as the seen set
 * that tryClipPair checks or as the position index that seedExtend searches. Nothing is kept
 * between calls, so the caller must build target and k-mers from the same breakend with the same
 * k. checkPartialMatch2, seedExtend and hasSharedSeed return true to reject, while matchClipPair
 * and matchClipPairShifted return true on success.
 */
#include "algo/sv/clip_match.h"

#include <algorithm>
#include <cstdlib>

#include "algo/sv/packed_seq.h"

RevCompSequence revCompOf(const PointMtStruct& b) {
  RevCompSequence out;
  out.len = static_cast<int>(b.totalLength());
  const uint32_t words = packedWords(b.totalLength());
  out.words.assign(words, 0);
  reverseComplementPacked(b.seq, words, out.words.data());
  // Unused slots end up in front after the reversal: 40 bases in two words give pad 24, which
  // target reads must add.
  out.pad = static_cast<int>(32 * words) - out.len;
  return out;
}

RevCompKmerIndex buildRevCompKmerIndex(const RevCompSequence& s, int k) {
  RevCompKmerIndex index;
  // seedExtend takes the first position that fits, so this downward order decides which repeat
  // wins. A sequence shorter than k yields an empty index.
  for (int p = s.len - k; p >= 0; --p) index[packedKmer(s.words.data(), s.pad + p, k)].push_back(p);
  return index;
}

void addSeenKmers(SeenKmerSet& seen, const RevCompSequence& s, int k) {
  for (int p = 0; p + k <= s.len; ++p) seen.insert(packedKmer(s.words.data(), s.pad + p, k));
}

bool checkPartialMatch2(const BASE_BIN_TYPE* bin1, int len1, int off1, const BASE_BIN_TYPE* bin2, int len2,
                        int shift, int minOverlap, int junction1, int junction2, int minFlank, PartialMatch& pm) {
  pm.start1 = std::max(shift, 0);
  pm.start2 = shift < 0 ? -shift : 0;
  pm.overlap = std::min(len2 - pm.start2, len1 - pm.start1);
  if (pm.overlap < minOverlap || pm.start1 >= len1 || pm.start2 >= len2) return true;
  pm.rightMatch = pm.leftMatch = 0;

  // Forward from bin2's junction (or from the overlap's start when the
  // junction lies before bin1).
  int m = shift + junction2, j2, n;
  // m is the bin1 slot under junction2. With shift -40 and junction2 30 it is -10, so comparing
  // starts at bin1 slot 0 against bin2 slot 40.
  if (m < 1) {
    m = 0;
    j2 = -shift;
    n = std::min(len1, len2 + shift);
  } else {
    j2 = junction2;
    n = std::min(len1 - m, len2 - junction2);
  }
  const int r = countForwardMatches(bin1, off1, m, bin2, j2, n);
  pm.rightMatch = r;
  if (n > 0 && r < n &&
      (r < minFlank || junction2 < minFlank + pm.start2 || pm.start2 + pm.overlap < junction2 + minFlank))
    return true;

  // If junction2 lies past bin1's end, the backward count starts at bin1's last slot and bin2
  // steps back equally: len1 80 and m 83 read bin2 from j2 - 4.
  const int u = m - 1 < len1
                    ? countBackwardMatches(bin1, off1, m - 1, bin2, j2 - 1, junction2 - pm.start2)
                    : countBackwardMatches(bin1, off1, len1 - 1, bin2, j2 + len1 - m - 1, len1 + j2 - pm.start2 - m);
  pm.leftMatch = u + 1;
  // The whole overlap is equal, so the extents are taken again from junction1 instead of
  // junction2. With start1 5, overlap 60 and junction1 50, right is 65 - 50 = 15 and left is 45;
  // neither can go negative.
  if (u + r == pm.overlap) {
    pm.rightMatch = std::max(pm.overlap + pm.start1, junction1) - junction1;
    pm.leftMatch = junction1 >= pm.start1 ? junction1 - pm.start1 : 0;
    return false;
  }
  if (junction2 < minFlank + pm.start2) return true;
  return u + 1 <= minFlank || pm.overlap + pm.start2 < junction2 + minFlank || r < minFlank ||
         u + r + 1 < minOverlap;
}

bool seedExtend(const RevCompSequence& target, const SeedQuery& query, const RevCompKmerIndex& index, int k,
                int minOverlap, int targetLenAfter, int minExt, char targetSide, SeedExtension& ext,
                int64_t& position) {
  if (query.len < minOverlap) return true;
  const auto hit = index.find(query.key);
  if (hit == index.end()) return true;
  const BASE_BIN_TYPE* t = target.words.data();
  const int h = k / 2;
  for (const uint32_t pu : hit->second) {
    const int p = static_cast<int>(pu);
    // The seed's middle is measured against the target's junction. With k 16 and targetLenAfter
    // 50, a hit at 45 gives 8 + 45 - 50 = 3 inserted bases, and one at 40 gives -2, two shared
    // bases.
    ext.offset = h + p - targetLenAfter;
    const int last = std::min(target.len, p + query.len - query.seedOffset);
    const int rightRun = last - (p + k);
    const int c = countForwardMatches(t, target.pad, p + k, query.seq, query.seedOffset + k, rightRun);
    // Both extents count from the seed's middle. With k 16, 20 matches after the seed and 10
    // before it, right is 28, left is 18 and the overlap 46.
    const int right = (rightRun <= 0 || c == rightRun) ? last - h - p : p + k + c - h - p;
    ext.rightExt = right;
    if (right < minExt) continue;
    const int g = std::min(query.seedOffset, p);
    const int a = countBackwardMatches(t, target.pad, p - 1, query.seq, query.seedOffset - 1, g);
    ext.leftExt = h + a;
    if (ext.leftExt < minExt) continue;
    ext.overlap = ext.leftExt + right;
    if (ext.overlap < minOverlap) continue;
    ext.targetStart = p - a;
    ext.queryStart = query.seedOffset - a;
    if (ext.offset >= 0) return false;
    // The junctions share bases: the pair's position moves by them.
    if (targetSide != 'R') {
      position -= ext.offset;
      return false;
    }
    // Positions are 1-based, so the move down must stay above 0. Otherwise the junction slides
    // right until minExt bases remain there: position 2, offset -3, rightExt 22 and minExt 20 give
    // offset -1 and position 1. If that still fails, the next seed position starts from the
    // unchanged position.
    if (ext.offset + position <= 0) {
      const int oldRight = ext.rightExt;
      ext.offset += ext.rightExt - minExt;
      if (ext.offset < 0 && ext.offset + position <= 0) continue;
      ext.rightExt = minExt;
      ext.leftExt += oldRight - minExt;
    }
    position += ext.offset;
    return false;
  }
  return true;
}

void extractInsertedSequence(int offset, const BASE_BIN_TYPE* target, int targetStart, int targetLenAfter,
                             int overlap, bool revFor1, bool revFor2, std::string& insSeq1, std::string& insSeq2,
                             int pad) {
  insSeq1.clear();
  insSeq2.clear();
  // e counts the overlapped bases past the target's junction and caps the text: offset 5 with e 3
  // yields three bases.
  const int e = overlap + targetStart - targetLenAfter;
  if (offset <= 0 || e <= 0) return;
  const std::string text = decodePacked(target, int64_t(pad) + targetLenAfter, std::min(offset, e));
  insSeq1 = revFor1 ? reverseComplement(text) : text;
  insSeq2 = revFor2 ? reverseComplement(text) : text;
}

bool hasSharedSeed(const SeenKmerSet& seen, int d, const PointMtStruct& b1, const PointMtStruct& b2, int k,
                   int len2, uint64_t mask) {
  if (seen.count(b2.junctionKmer) || seen.count(b2.tailKmer) || seen.count(b2.headKmer)) return false;
  // A negative d puts b2's slot -d on the target's first slot. The length test keeps the read
  // inside b2: d -5 with k 16 needs 21 bases.
  if (d < 0 && len2 >= k - d && seen.count(packedKmer(b2.seq, -d, k) & mask)) return false;
  const int a = int(b1.lenAfter) + int(b1.lenBefore) - d + 1;
  if (a >= len2 || a < k) return true;
  return seen.count(packedKmer(b2.seq, a - k, k) & mask) == 0;
}

namespace {

uint32_t junctionPosition(const PointMtStruct& b) { return b.side == 'R' ? b.pos - 1 : b.pos; }

std::unique_ptr<BNDIndex> newPair(PointMtStruct& b1, PointMtStruct& b2, uint32_t contig1, uint32_t contig2,
                                  int64_t pos1, int offset, int rightMatch, int leftMatch) {
  auto pair = std::make_unique<BNDIndex>();
  pair->bnd1 = &b1;
  pair->bnd2 = &b2;
  pair->contig1 = contig1;
  pair->contig2 = contig2;
  pair->pos1 = static_cast<uint32_t>(pos1);
  pair->pos2 = static_cast<int32_t>(junctionPosition(b2));
  pair->offset = offset;
  // The sides cross over because the target is reversed: what lies right of its junction lies left
  // of it in b1's stored sequence.
  pair->leftExt = static_cast<uint32_t>(rightMatch);
  pair->rightExt = leftMatch;
  return pair;
}

}  // namespace

bool matchClipPair(PointMtStruct& b1, PointMtStruct& b2, const RevCompSequence& target, uint32_t contig1,
                   uint32_t contig2, const ClipPairParams& p, std::unique_ptr<BNDIndex>& hit) {
  if (p.maxShift < 0) return false;
  const BASE_BIN_TYPE* bin = target.words.data();
  const int binLen = target.len, binBase = target.pad;
  const int A = b1.lenAfter, C2 = b2.lenBefore, L2 = static_cast<int>(b2.totalLength());
  const int minLen = std::max({C2, p.minOverlap, int(b1.lenBefore)});
  // The first fit returns, so shift 0 is preferred, then shared bases from fewest to most, and
  // inserted bases are tried last.
  for (int i = 0; i >= -p.maxShift; --i) {  // -i bases shared by the junctions
    // t is where b2's slot 0 falls on the target. With A 50, C2 30 and i -2 it is 18, which puts
    // b2's junction at target slot 48, two before the target's own.
    const int t = i + A - C2;
    const int u = t < 0 ? -t : 0;
    const int start = std::max(t, 0);
    const int len = std::min(L2 - u, binLen - start);
    if (len < minLen || start >= binLen || u >= L2) continue;
    int D = i + A, E, F;
    if (D <= 0) {
      E = C2 - A - i;
      D = 0;
      F = std::min(binLen, L2 - E);
    } else {
      E = C2;
      F = std::min(L2 - E, binLen - D);
    }
    const int H = countForwardMatches(bin, binBase, D, b2.seq, E, F);
    if (!(F <= 0 || H >= F || (H >= p.minFlank && C2 >= p.minFlank + u && u + len >= p.minFlank + C2))) continue;
    const int Q = D - 1 < binLen
                      ? countBackwardMatches(bin, binBase, D - 1, b2.seq, E - 1, C2 - u)
                      : countBackwardMatches(bin, binBase, binLen - 1, b2.seq, E - 1 + (binLen - D),
                                             E - 1 + (binLen - D) - u + 1);
    int rightMatch, leftMatch;
    if (len == Q + H) {
      rightMatch = std::max(start + len, A) - A;
      leftMatch = std::max(A, start) - start;
    } else {
      if (C2 < p.minFlank + u || u + len < p.minFlank + C2 || H < p.minFlank || Q + 1 <= p.minFlank ||
          H + Q + 1 < minLen)
        continue;
      rightMatch = H;
      leftMatch = Q + 1;
    }
    int64_t pos = junctionPosition(b1);
    if (i < 0) {
      if (b1.side != 'R') {
        pos -= i;
      } else {
        pos += i;
        // Larger shared shifts would lower pos further, so after this only the inserted shifts can
        // still pair.
        if (pos <= 0) continue;
      }
    }
    hit = newPair(b1, b2, contig1, contig2, pos, i, rightMatch, leftMatch);
    return true;
  }
  for (int j = 1; j <= p.maxShift; ++j)
    if (matchClipPairShifted(b1, b2, target, contig1, contig2, p, j, hit)) return true;
  return false;
}

bool matchClipPairShifted(PointMtStruct& b1, PointMtStruct& b2, const RevCompSequence& target, uint32_t contig1,
                          uint32_t contig2, const ClipPairParams& p, int j, std::unique_ptr<BNDIndex>& hit) {
  const int A = b1.lenAfter, C2 = b2.lenBefore, L2 = static_cast<int>(b2.totalLength());
  const int minLen = std::max({p.minOverlap, C2, int(b1.lenBefore)});
  PartialMatch pm;
  if (checkPartialMatch2(target.words.data(), target.len, target.pad, b2.seq, L2, A - C2 + j, minLen, A, C2,
                         p.minFlank, pm))
    return false;
  // Inserted bases leave pos1 at b1's own junction, unlike shared ones, which move it.
  hit = newPair(b1, b2, contig1, contig2, junctionPosition(b1), j, pm.rightMatch, pm.leftMatch);
  extractInsertedSequence(j, target.words.data(), pm.start1, A, pm.overlap, b1.side == 'L', b2.side == 'R',
                          hit->insSeq1, hit->insSeq2, target.pad);
  return true;
}

void tryClipPair(PointMtStruct& b1, PointMtStruct& b2, const SeenKmerSet& seen, const RevCompSequence& target,
                 uint32_t contig1, uint32_t contig2, const GroupTable& groups, uint32_t minDist, uint32_t maxDist,
                 const ClipPairParams& p, int k, uint64_t kmerMask, std::unique_ptr<BNDIndex>& hit) {
  // Cleared before the gates, so an earlier call's pair cannot pass for this one's result.
  hit.reset();
  if (!breakend_active(b1, groups) || !breakend_active(b2, groups)) return;
  if (contig1 == contig2) {
    // Widened to signed 64 bits because the unsigned difference would wrap when b2 lies further
    // along. The lower bound is exclusive and the upper inclusive: with limits 100 and 1000,
    // distance 100 is refused and 1000 kept.
    const int64_t dist = std::llabs(int64_t(b1.pos) - int64_t(b2.pos));
    if (dist <= minDist || dist > maxDist) return;
  }
  const int len2 = static_cast<int>(b2.totalLength());
  if (len2 < p.minOverlap) return;
  if (hasSharedSeed(seen, int(b1.lenAfter) - int(b2.lenBefore), b1, b2, k, len2, kmerMask)) return;
  matchClipPair(b1, b2, target, contig1, contig2, p, hit);
}
