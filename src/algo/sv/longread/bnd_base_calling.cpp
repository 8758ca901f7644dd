// Between-breakend base calling: the reads crossing both breakends give
// their pieces between the two crossings; those agreeing with the
// breakends' sequences and the expected length make the consensus, and
// the reads reaching one breakend only are tested against the best read's
// sequences there.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <unordered_map>

#include "algo/sv/longread/clip_alignment.h"
#include "algo/sv/longread/consensus_update.h"
#include "algo/sv/longread/read_bnd_combine.h"
#include "algo/sv/longread/sv_caller.h"
#include "base/errfmt.h"
#include "base/sysinfo.h"
#include "reads/read.h"

namespace {

constexpr uint32_t kRefWindow = 200;

int mem() { return int(peak_rss_bytes() >> 20); }

char tf(bool b) { return b ? 't' : 'f'; }

// One CIGAR block near the position, with whether operations lie before
// and after it (hard clips do not count).
struct Block {
  uint32_t op;
  int64_t rs, re, qs, qe;
  bool before, after;
};

constexpr uint32_t kAligned = Read::SNP | Read::INS | Read::DEL | Read::CLIP;

void blocksNear(const Read& read, uint32_t refPos, std::vector<Block>& out) {
  Read::BlockIter it;
  const uint32_t start = refPos < kRefWindow ? 0 : refPos - kRefWindow;
  read.initBlockIter(it, start, refPos + kRefWindow, int(kAligned));
  while (read.nextBlock(it))
    out.push_back({it.type == Read::SNP ? uint32_t('M') : it.op, it.start, it.end, it.qstart, it.qend,
                   (it.prev_type & kAligned) != 0, (it.next_type & kAligned) != 0});
}

// Where the block meets pos, scanning from the left: the query offset
// (hard clips not counted), or nothing.
std::optional<int64_t> offsetFromLeft(const Block& b, int64_t pos) {
  const int64_t end = b.op == 'M' || b.op == 'D' ? b.re : b.rs + (b.qe - b.qs);
  if (b.rs <= pos && pos < end) return b.qs + (pos - b.rs);
  return std::nullopt;
}

// The same scanning from the right: a deletion counts back from its end,
// an insertion or clip from the aligned base after it.
std::optional<int64_t> offsetFromRight(const Block& b, int64_t pos) {
  if (b.op == 'M') return b.rs <= pos && pos < b.re ? std::optional<int64_t>(b.qs + (pos - b.rs)) : std::nullopt;
  const bool inside = b.op == 'D' ? b.rs <= pos && pos < b.re : b.re - (b.qe - b.qs) < pos && pos < b.re;
  if (inside) return b.qe + (pos - b.re);
  return std::nullopt;
}

// The side of one read at one breakend, or an absent side.
ReadBnd sideAt(Read* read, uint32_t pos, bool forward) {
  ReadBnd side;
  int32_t offset = 0;
  if (!readOffsetAt(*read, pos, forward, offset)) return side;
  side.read = read;
  side.pos = int32_t(pos);
  side.offset = offset;
  return side;
}

std::string piece(const char* bases, int64_t begin, int64_t count) {
  if (count <= 0) return std::string();
  return std::string(bases + begin, size_t(count));
}

// The best read's sequences at one breakend: its own side (haplotype, `own`
// bases) and the far side (up to `far` bases), cut at `offset`.
void bestSequences(const char* bases, int64_t len, int64_t offset, bool forward, int64_t own, int64_t far,
                   std::string& hap, std::string& alt) {
  own = std::max<int64_t>(own, 0);
  if (forward) {
    hap = piece(bases, offset - own, own);
    alt = piece(bases, offset, std::min(far, len - offset));
  } else {
    hap = piece(bases, offset, own);
    const int64_t n = std::min(far, offset);
    alt = piece(bases, offset - n, n);
  }
}

void printNames(const char* label, const std::set<std::string>& names) {
  std::fprintf(stderr, QM_FMT("%s %d :"), label, int(names.size()));
  for (const std::string& n : names) std::fprintf(stderr, " %s", n.c_str());
  std::fputc('\n', stderr);
}

struct NameSets {
  std::set<std::string> matched, unmatched;
  void add(const std::string& name, bool ok) { (ok ? matched : unmatched).insert(name); }
};

// The reads reaching only one end (`side` 0 left, 1 right) against the
// best read's sequences there: `own` bases on the breakend's own side and
// up to `far` bases on the far side, cut at the best read's offset.
void testOneSidedReads(const CombinedReadBnds& combined, int side, const AlignedClip& best, const IndelBndVar& bnd,
                       int64_t own, int64_t far, bool trace, NameSets& sets) {
  if (far > 0) {
    const int64_t offset = side ? best.rc.endOffset : best.rc.startOffset;
    std::string hap, alt;
    bestSequences(readBases(*best.rc.read), best.rc.read->len, offset, bnd.forward, own, far, hap, alt);
    if (trace)
      std::fprintf(stderr,
                   side ? QM_FMT("From best_c r_bndalt_len=%d BNDHAP=%s BNDALT=%s\n")
                        : QM_FMT("From best_c l_bndalt_len=%d BNDHAP=%s BNDALT=%s\n"),
                   int(alt.size()), hap.c_str(), alt.c_str());
    for (const auto& [name, pair] : combined.pairs) {
      const ReadBnd& b = pair.bnds[side];
      if (!b.read || pair.bnds[1 - side].read) continue;
      const bool ok = clipMatchesBreakend(*b.read, b.offset, hap, alt, bnd.forward);
      sets.add(name, ok);
      if (trace)
        std::fprintf(stderr,
                     side ? QM_FMT("Test right-only clips %s bndhap %s bndalt %s match %c\n")
                          : QM_FMT("Test left-only clips %s BNDHAP=%s BNDALT=%s match %c\n"),
                     readBndPairText(pair).c_str(), hap.c_str(), alt.c_str(), tf(ok));
    }
  }
  if (trace) {
    printNames(side ? "matched_reads_r" : "matched_reads_l", sets.matched);
    printNames(side ? "unmatched_reads_r" : "unmatched_reads_l", sets.unmatched);
  }
}

// Every distinct record gets an index, left list first; the sides found at
// the two breakends are filed in the pair of that index, then combined per
// read name.
CombinedReadBnds fileSides(const std::vector<Read*>* lists[2], const uint32_t positions[2],
                           const SVCalledCandidate& call, const std::vector<Contig>& contigs, bool trace) {
  std::vector<Read*> reads;
  std::vector<ReadBndPair> pairs;
  std::unordered_map<const Read*, size_t> index;
  for (int which = 0; which < 2; ++which) {
    for (Read* r : *lists[which]) {
      const ReadBnd side = sideAt(r, positions[which], call.bnds[which].forward);
      if (trace && side.read)
        std::fprintf(stderr, QM_FMT("Clip %s bnd %s:%d(%d/%d) %s\n"), which ? "right" : "left",
                     contigs[size_t(call.bnds[which].tid)].name, int(positions[which]), r->len, unclippedLength(*r),
                     readBndText(side).c_str());
      auto [it, isNew] = index.emplace(r, reads.size());
      if (isNew) {
        reads.push_back(r);
        pairs.emplace_back();
      }
      if (side.read) pairs[it->second].bnds[which] = side;
    }
  }
  if (trace) {
    std::fprintf(stderr, QM_FMT("org read clips : mem=%d \n"), mem());
    for (size_t i = 0; i < pairs.size(); ++i)
      std::fprintf(stderr, QM_FMT("R%d %s\n"), int(i), readBndPairText(pairs[i]).c_str());
  }
  return combineReadBnds(reads, std::move(pairs), trace);
}

// The clips of the two-sided pairs whose piece between the crossings agrees
// with both breakends and has the expected length, with their distances.
struct MatchedClips {
  std::vector<AlignedClip> clips;
  std::vector<int32_t> dists;
  NameSets names;
};

MatchedClips matchPairs(const CombinedReadBnds& combined, const IndelBndVar& l_bnd, const IndelBndVar& r_bnd,
                        int64_t exp, bool trace) {
  MatchedClips out;
  int withoutBases = 0;
  const double tolerance = 0.1 * double(std::max<int64_t>(exp, 200));
  for (const auto& [name, pair] : combined.pairs) {
    const ReadBnd& l = pair.bnds[0];
    const ReadBnd& r = pair.bnds[1];
    if (!twoSidedRead(pair, withoutBases)) continue;
    AlignedClip c;
    c.rc = {l.read, l.offset, r.offset, l.pos, r.pos};
    c.reversed = l.reversed;
    c.rightReversed = r.reversed;
    const int32_t dist = c.reversed ? c.rc.startOffset - c.rc.endOffset : c.rc.endOffset - c.rc.startOffset;
    if (trace)
      std::fprintf(stderr, QM_FMT("Read %s%c %s%s %d-%d , dist=%d"), name.c_str(), (l.read->flag & 0x10) ? '-' : '+',
                   l.reversed ? "L*" : "L", r.reversed ? "R*" : "R", c.rc.startOffset, c.rc.endOffset, dist);
    const bool leftOk = l_bnd.bndhap.empty() || clipPairMatchesBreakend(*l.read, c.rc.startOffset, l.reversed,
                                                                        l_bnd.bndhap, l_bnd.alt, l_bnd.forward);
    const bool rightOk = r_bnd.bndhap.empty() || clipPairMatchesBreakend(*r.read, c.rc.endOffset, r.reversed,
                                                                         r_bnd.bndhap, r_bnd.alt, r_bnd.forward);
    const bool ok = leftOk && rightOk && std::fabs(double(dist - exp)) < tolerance;
    out.names.add(name, ok);
    if (ok) {
      if (trace) std::fputs(" pass the distance filter\n", stderr);
      out.clips.push_back(std::move(c));
      out.dists.push_back(dist);
    } else if (trace) {
      if (!leftOk) std::fputs(" match left bnd failed\n", stderr);
      if (!rightOk) std::fputs(" match right bnd failed\n", stderr);
      std::fputs(" failed the distance filter\n", stderr);
    }
  }
  if (trace && (combined.skipped || withoutBases))
    std::fprintf(stderr, QM_FMT("Left out %d records with hard clips and %d reads without bases\n"), combined.skipped,
                 withoutBases);
  if (trace && !out.clips.empty()) {
    std::fprintf(stderr, QM_FMT("Read clips matched SV : mem=%d\n"), mem());
    for (const AlignedClip& c : out.clips)
      std::fprintf(stderr, QM_FMT("%s len=%d Off:%d-%d\n"), c.rc.read->name, c.rc.read->len, c.rc.startOffset,
                   c.rc.endOffset);
  }
  return out;
}

// The upper median of the distances; when it is positive, the consensus is
// seeded from the first clip (the first read by name), then aligned and
// voted at most five times.
std::string buildConsensus(MatchedClips& m, bool trace, int32_t& median, thread_coop* pool) {
  std::vector<int32_t> sorted = m.dists;
  std::sort(sorted.begin(), sorted.end());
  median = sorted[sorted.size() / 2];
  std::string consensus;
  if (median > 0) clipBases(m.clips[0], consensus);
  for (int i = 0; i < 5 && !consensus.empty(); ++i) {
    if (trace) std::fprintf(stderr, QM_FMT("align/update consensus iter %d mem=%d\n"), i, mem());
    alignAllToConsensus(consensus, m.clips, trace, false, pool);
    if (!updateConsensus(consensus, m.clips, trace)) break;
  }
  return consensus;
}

// The reads reaching one end only, tested against the best read's
// sequences at either end.
void testOneSidedSides(const CombinedReadBnds& combined, const AlignedClip& best, const IndelBndVar& l_bnd,
                       const IndelBndVar& r_bnd, int32_t readSpan, bool trace, NameSets& left, NameSets& right) {
  const int64_t soff = best.rc.startOffset, eoff = best.rc.endOffset, len = best.rc.read->len;
  int64_t lh = std::max<int64_t>(int64_t(l_bnd.bndhap.size()), 50);
  lh = l_bnd.forward ? std::min(lh, soff) : std::min(lh, len - soff);
  int64_t rh = std::max<int64_t>(int64_t(r_bnd.bndhap.size()), 50);
  rh = r_bnd.forward ? std::min(rh, eoff) : std::min(rh, len - eoff);
  if (trace)
    std::fprintf(stderr,
                 QM_FMT("best_c_read %s soff %d eoff %d hc_head %d hc_tail %d len %d l_bndhap_len %d r_bnd_len %d "
                        "distance %d\n"),
                 best.rc.read->name, int(soff), int(eoff), 0, 0, int(len), int(lh), int(rh), readSpan);
  testOneSidedReads(combined, 0, best, l_bnd, lh, (eoff - soff) + rh, trace, left);
  testOneSidedReads(combined, 1, best, r_bnd, rh, (eoff - soff) + lh, trace, right);
}

// {not matched, matched} of each kind; the allele depths from the side
// with fewer reads, the left one on a tie.
void setCounts(SVCalledCandidate& rec, NameSets& pairs, NameSets& left, NameSets& right) {
  const int32_t u = int32_t(pairs.unmatched.size()), m = int32_t(pairs.matched.size());
  const int32_t ul = int32_t(left.unmatched.size()), ml = int32_t(left.matched.size());
  const int32_t ur = int32_t(right.unmatched.size()), mr = int32_t(right.matched.size());
  if (u + ul + m + ml <= u + ur + m + mr)
    rec.alleleDepths = {u + ul, m + ml};
  else
    rec.alleleDepths = {u + ur, m + mr};
  rec.pairCounts = {u, m};
  rec.leftOnlyCounts = {ul, ml};
  rec.rightOnlyCounts = {ur, mr};
  rec.pairReadNames.push_back(std::move(pairs.matched));
  rec.leftOnlyReadNames.push_back(std::move(left.matched));
  rec.rightOnlyReadNames.push_back(std::move(right.matched));
}

}  // namespace

bool readOffsetAt(const Read& read, uint32_t refPos, bool forward, int32_t& offset) {
  std::vector<Block> blocks;
  blocksNear(read, refPos, blocks);
  // A read that starts (or, from the right, ends) with a clip here is no
  // evidence of where the breakend lies on it.
  if (blocks.empty() || (forward ? blocks.front() : blocks.back()).op == 'S') return false;
  const int64_t pos = refPos;
  std::optional<int64_t> found;
  if (forward) {
    for (auto it = blocks.begin(); it != blocks.end() && !found; ++it) {
      if (it->op == 'S' && !it->before) return false;
      found = offsetFromLeft(*it, pos);
    }
  } else {
    for (auto it = blocks.rbegin(); it != blocks.rend() && !found; ++it) {
      if (it->op == 'S' && !it->after) return false;
      found = offsetFromRight(*it, pos);
    }
  }
  if (!found) return false;
  int lead = 0, trail = 0;
  read.getHardClips(lead, trail);
  offset = int32_t(lead + *found);
  return 0 < offset && offset < lead + trail + read.len;
}

void SvCaller::Engine::callBasesBetweenBnds(SVCalledCandidate& call, const IndelBndVar& l_bnd, const IndelBndVar& r_bnd,
                                            std::deque<SVCalledCandidate>& out) {
  const LongReadSvParam& p = *caller.param;
  const bool trace = p.debug > 1;
  const int64_t lp = l_bnd.pos, rp = r_bnd.pos;
  const uint32_t lpos = l_bnd.ref.empty() ? call.bnds[0].pos : uint32_t(l_bnd.pos);
  const uint32_t rpos = r_bnd.ref.empty() ? call.bnds[1].pos : uint32_t(r_bnd.pos);
  // The candidate's read span, shifted by how far the breakends moved.
  const int64_t exp = (rp - lp) + int64_t(call.bnds[0].pos) + call.readSpan - int64_t(call.bnds[1].pos);
  if (trace) std::fprintf(stderr, QM_FMT("Adjusted exp dist=%d\n"), int(exp));
  if (call.readSpan >= 0 && exp < 0) {
    if (trace) std::fputs("Skip due to bad matched bnd\n", stderr);
    return;
  }

  std::vector<Read*> left, right;
  if (trace) std::fprintf(stderr, QM_FMT("Clip left bnd : mem=%d \n"), mem());
  fetchReads(*leftWindow, call.bnds[0].tid, lpos, left);
  if (trace) std::fprintf(stderr, QM_FMT("Clip right bnd : mem=%d \n"), mem());
  fetchReads(*rightWindow, call.bnds[1].tid, rpos, right);
  // One side within the limit is enough to call from.
  if (p.max_depth < 0) return;
  if (int64_t(left.size()) > p.max_depth && int64_t(right.size()) > p.max_depth) return;

  const std::vector<Read*>* lists[2] = {&left, &right};
  const uint32_t positions[2] = {lpos, rpos};
  const CombinedReadBnds combined = fileSides(lists, positions, call, caller.contigs, trace);
  if (trace) {
    std::fprintf(stderr, QM_FMT("combined read clips : mem=%d \n"), mem());
    for (const auto& [name, pair] : combined.pairs)
      std::fprintf(stderr, QM_FMT("%s l_bnd.forward %c r_bnd.forward %c l_ori_on_read %c r_ori_on_read %c\n"),
                   readBndPairText(pair).c_str(), tf(l_bnd.forward), tf(r_bnd.forward),
                   tf(l_bnd.forward != pair.bnds[0].reversed), tf(r_bnd.forward != pair.bnds[1].reversed));
  }

  MatchedClips matched = matchPairs(combined, l_bnd, r_bnd, exp, trace);
  if (matched.clips.empty()) return;
  int32_t median = 0;
  std::string consensus = buildConsensus(matched, trace, median, caller.pool);

  SVCalledCandidate rec = call;
  rec.bnds[0].pos = uint32_t(lp);
  rec.bnds[1].pos = uint32_t(rp);
  rec.readSpan = median >= 0 ? int32_t(consensus.size()) : median;
  if (call.bnds[0].tid == call.bnds[1].tid && (lp == rp || consensus.empty())) anchor(rec, consensus);

  NameSets leftOnly, rightOnly;
  testOneSidedSides(combined, matched.clips[0], l_bnd, r_bnd, rec.readSpan, trace, leftOnly, rightOnly);
  setCounts(rec, matched.names, leftOnly, rightOnly);
  rec.consensuses.push_back(consensus);
  if (trace)
    std::fprintf(stderr, QM_FMT("ad %d/%d dist=%d consensus %s mem=%d\n"), rec.alleleDepths[0], rec.alleleDepths[1],
                 rec.readSpan, rec.consensuses.back().c_str(), mem());
  out.push_back(std::move(rec));
}

void SvCaller::Engine::anchor(SVCalledCandidate& rec, std::string& consensus) {
  // VCF anchors an event on the base before it; at a contig's first base
  // there is none, and the base after the event anchors it instead.
  if (rec.bnds[0].pos > 0) {
    rec.bnds[0].pos -= 1;
    consensus.insert(consensus.begin(), referenceBase(rec.bnds[0].tid, rec.bnds[0].pos));
  } else {
    consensus.push_back(referenceBase(rec.bnds[1].tid, rec.bnds[1].pos));
    rec.bnds[1].pos += 1;
  }
}
