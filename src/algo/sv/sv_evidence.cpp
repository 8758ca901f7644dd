#include "algo/sv/sv_evidence.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/coop/run_chunked.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "sam/bam_record.h"

namespace {

constexpr uint16_t kPaired = 0x1, kUnmap = 0x4, kMateUnmap = 0x8, kReverse = 0x10, kMateReverse = 0x20;
// Read comparison moves to the pool only past this many junctions in a step.
constexpr size_t kPoolThreshold = 100;
// Without the strict mode, anchors of a junction's reads agree on this many bases next to it.
constexpr uint32_t kAnchorCompareCap = 25;

enum Side : uint32_t { kLeft = 0, kRight = 1 };
enum Status : uint32_t { kFree = 0, kTaken = 1, kExcluded = 2 };

// One clip of one read, later a junction's consensus. The texts point into
// the reads' decoded bases, which live as long as the step's read list, or,
// for a consensus, into `ownBases`, shared so that copies stay valid.
struct ClipRecord {
  uint32_t pos = 0;
  const uint8_t* clipSeq = nullptr;
  uint32_t clipLen = 0;
  const uint8_t* anchorSeq = nullptr;
  uint32_t anchorLen = 0;
  uint32_t side = kLeft;
  uint32_t count = 0;
  uint32_t mapqSum = 0;
  uint32_t intrusion = 0;
  uint32_t confirmedClipLen = 0;
  std::map<uint32_t, uint32_t> intrusionHist;  // matched length -> reads
  uint32_t status = kFree;
  std::shared_ptr<const std::string> ownBases;  // clip then anchor of a voted consensus
};

using ClusterSides = std::array<std::vector<ClipRecord>, 2>;
// Per cluster key: the lowest start of side L and R, then the highest end of side L and R.
using Span = std::array<uint32_t, 4>;

struct MatchBlock {
  Locus refStart, refEnd;
  uint32_t queryStart;
};

bool is_tumor(const Read& r, int32_t tumorIndex) { return r.rg && r.rg->sampleIndex == tumorIndex; }

// The reference range whose operations count: the alignment, cut to the
// fragment for a facing pair, so that adapter read-through is not met.
void insert_range(const Read& r, Locus& from, Locus& to) {
  from = r.pos;
  to = r.end;
  if (!(r.flag & kPaired) || (r.flag & (kUnmap | kMateUnmap)) || r.isize == 0) return;
  const bool reverse = r.flag & kReverse;
  if (reverse == bool(r.flag & kMateReverse)) return;
  const int64_t isize = r.isize;
  if (!reverse) {
    if (int64_t(r.pos) <= int64_t(r.mpos) + isize) to = r.pos + static_cast<Locus>(isize < 0 ? -isize : isize);
  } else if (int64_t(r.end) > int64_t(r.mpos) + 1) {
    from = static_cast<Locus>(std::max<int32_t>(r.mpos, 0));
  }
}

void match_blocks(const Read& r, std::vector<MatchBlock>& out) {
  out.clear();
  Locus from, to;
  insert_range(r, from, to);
  Locus rp = r.pos;
  uint32_t qp = 0;
  for (int k = 0; k < r.n_cigar; ++k) {
    const uint32_t op = bam_cigar_op(r.cigar[k]), l = bam_cigar_oplen(r.cigar[k]);
    switch (op) {
      case BAM_CMATCH:
      case BAM_CEQUAL:
      case BAM_CDIFF: {
        Locus bs = rp, be = rp + l;
        uint32_t qs = qp;
        rp += l;
        qp += l;
        if (be <= from || bs >= to) break;
        if (bs < from) {
          qs += from - bs;
          bs = from;
        }
        be = std::min(be, to);
        out.push_back({bs, be, qs});
        break;
      }
      case BAM_CINS:
      case BAM_CSOFT_CLIP:
        qp += l;
        break;
      case BAM_CDEL:
      case BAM_CREF_SKIP:
        rp += l;
        break;
      default:
        break;
    }
  }
}

// The clip records of one read at the step's junctions; `rejected` says a
// clipped end gave none.
void extract_clips(Read& r, const SvStep& step, bool syn, std::vector<ClipRecord>& out, bool& rejected) {
  out.clear();
  rejected = false;
  Locus from, to;
  insert_range(r, from, to);
  Read::BlockIter it;
  r.initBlockIter(it, from, to, Read::INS | Read::CLIP);
  const uint8_t* bases = r.getBases();
  const uint32_t len = static_cast<uint32_t>(r.len);
  int clippedEnds = 0;
  auto opAt = [&](int k) { return bam_cigar_op(r.cigar[k]); };
  auto lenAt = [&](int k) { return bam_cigar_oplen(r.cigar[k]); };
  auto add = [&](uint32_t pos, uint32_t side, uint32_t clipStart, uint32_t clipLen, uint32_t anchorStart,
                 uint32_t anchorLen) {
    if (clipLen == 0 || anchorLen == 0 || !(float(clipLen) < 1.5f * float(anchorLen))) {
      rejected = true;
      return;
    }
    ClipRecord c;
    c.pos = pos;
    c.side = side;
    c.clipSeq = bases + clipStart;
    c.clipLen = clipLen;
    c.anchorSeq = bases + anchorStart;
    c.anchorLen = anchorLen;
    c.count = 1;
    c.mapqSum = r.mapq;
    out.push_back(c);
  };
  while (r.nextBlock(it)) {
    const int k = static_cast<int>(it.index) - 1;
    bool first = true;
    for (int j = 0; j < k && first; ++j) first = opAt(j) == BAM_CHARD_CLIP;
    const bool last = k == r.n_cigar - 1;
    if (!first && !last) {
      if (opAt(k) == BAM_CSOFT_CLIP) std::fprintf(stderr, "Read %s has soft clips in the middle!", r.name);
      continue;
    }
    ++clippedEnds;
    if (first) {
      if (r.pos < step.coreStart || r.pos >= step.coreEnd) continue;
      uint32_t L = lenAt(k) + (k + 1 < r.n_cigar && opAt(k + 1) == BAM_CINS ? lenAt(k + 1) : 0);
      L = std::min(L, len);
      uint32_t clipStart = 0;
      for (uint32_t i = 0; i < L; ++i)
        if (bases[i] == 'N') clipStart = i + 1;
      uint32_t anchorEnd = L;
      while (anchorEnd < len && bases[anchorEnd] != 'N') ++anchorEnd;
      add(r.pos, kLeft, clipStart, L - clipStart, L, anchorEnd - L);
    } else {
      // A junction at the step's end belongs to the next step, except at the contig's end.
      const bool inCore = r.end >= step.coreStart &&
                          (r.end < step.coreEnd || (r.end == step.coreEnd && step.coreEnd == step.contigEnd));
      if (!inCore) continue;
      uint32_t L = lenAt(k) + (k > 0 && opAt(k - 1) == BAM_CINS ? lenAt(k - 1) : 0);
      L = std::min(L, len);
      const uint32_t clipStart = len - L;
      uint32_t clipEnd = clipStart;
      while (clipEnd < len && bases[clipEnd] != 'N') ++clipEnd;
      uint32_t anchorStart = clipStart;
      while (anchorStart > 0 && bases[anchorStart - 1] != 'N') --anchorStart;
      add(r.end, kRight, clipStart, clipEnd - clipStart, anchorStart, clipStart - anchorStart);
    }
  }
  if (syn && clippedEnds >= 2) out.clear();
  if (!syn && clippedEnds >= 1 && out.empty()) rejected = true;
}

// Sets the junction of a side's records to their common position, moving
// the bases between into the clips; the span of the side goes to `span`.
void recut_side(std::vector<ClipRecord>& recs, uint32_t side, Span& span) {
  uint32_t lo = UINT32_MAX, hi = 0, j = side == kLeft ? 0 : UINT32_MAX;
  for (const ClipRecord& c : recs) {
    if (side == kLeft) {
      lo = std::min(lo, c.pos - std::min(c.pos, c.clipLen));
      hi = std::max(hi, c.pos + c.anchorLen);
      j = std::max(j, c.pos);
    } else {
      lo = std::min(lo, c.pos - std::min(c.pos, c.anchorLen));
      hi = std::max(hi, c.pos + c.clipLen);
      j = std::min(j, c.pos);
    }
  }
  span[side] = lo;
  span[side + 2] = hi;
  for (ClipRecord& c : recs) {
    const uint32_t delta = side == kLeft ? j - c.pos : c.pos - j;
    if (c.anchorLen < delta) {
      c.status = kExcluded;
    } else {
      c.status = kFree;
      c.clipLen += delta;
      c.anchorLen -= delta;
      if (side == kLeft) c.anchorSeq += delta;
      else c.clipSeq -= delta;
    }
    c.pos = j;
  }
}

// Two texts of n bases agree when they differ in at most one base per
// kErrorSpan compared: a sequencing error in a clip must not split the reads
// of one junction, or a junction whose every read carries one is never
// reported, however many reads show it.
constexpr uint32_t kErrorSpan = 20;

bool agree(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t allowed = n / kErrorSpan;
  for (uint32_t k = 0; k < n; ++k)
    if (a[k] != b[k] && allowed-- == 0) return false;
  return true;
}

bool supports(const ClipRecord& i, const ClipRecord& j, bool syn) {
  if (j.clipLen > i.clipLen) return false;
  const uint8_t* ic = i.side == kLeft ? i.clipSeq + (i.clipLen - j.clipLen) : i.clipSeq;
  if (!agree(ic, j.clipSeq, j.clipLen)) return false;
  uint32_t n = std::min(i.anchorLen, j.anchorLen);
  if (!syn) n = std::min(n, kAnchorCompareCap);
  if (i.side == kLeft) return agree(i.anchorSeq, j.anchorSeq, n);
  return agree(i.anchorSeq + (i.anchorLen - n), j.anchorSeq + (j.anchorLen - n), n);
}

// The base that most of `members` carry at distance k from the junction
// (k = 0 touches it) in their clip (`inClip`) or anchor; `own` keeps its
// base on a tie. A tolerant match lets a supporter differ from the read the
// consensus is cut from, so that read's own sequencing errors must not
// become the junction's text: the later stages match junction texts base
// by base.
uint8_t voted_base(const std::vector<const ClipRecord*>& members, const ClipRecord& own, uint32_t k, bool inClip) {
  auto baseAt = [&](const ClipRecord& c, uint8_t& b) {
    const bool left = c.side == kLeft;
    const uint32_t len = inClip ? c.clipLen : c.anchorLen;
    if (k >= len) return false;
    const uint8_t* seq = inClip ? c.clipSeq : c.anchorSeq;
    b = left == inClip ? seq[len - 1 - k] : seq[k];
    return true;
  };
  std::array<uint32_t, 256> votes{};
  uint8_t best = 0;
  baseAt(own, best);
  for (const ClipRecord* m : members) {
    uint8_t b;
    if (baseAt(*m, b)) ++votes[b];
  }
  for (unsigned b = 0; b < votes.size(); ++b)
    if (votes[b] > votes[best]) best = static_cast<uint8_t>(b);
  return best;
}

// Rewrites the consensus texts of `cand` as the per-base majority of its
// members, keeping their lengths.
void vote_consensus(ClipRecord& cand, const ClipRecord& anchorOwner, const std::vector<const ClipRecord*>& members) {
  const ClipRecord& clipOwner = *members.front();
  auto text = std::make_shared<std::string>(cand.clipLen + cand.anchorLen, '\0');
  const bool left = cand.side == kLeft;
  char* clip = text->data();
  char* anchor = clip + cand.clipLen;
  for (uint32_t k = 0; k < cand.clipLen; ++k)
    clip[left ? cand.clipLen - 1 - k : k] = static_cast<char>(voted_base(members, clipOwner, k, true));
  for (uint32_t k = 0; k < cand.anchorLen; ++k)
    anchor[left ? k : cand.anchorLen - 1 - k] = static_cast<char>(voted_base(members, anchorOwner, k, false));
  cand.clipSeq = reinterpret_cast<const uint8_t*>(clip);
  cand.anchorSeq = reinterpret_cast<const uint8_t*>(anchor);
  cand.ownBases = std::move(text);
}

// The best-supported consensus of one side's records, if it has enough support.
bool consensus_of_side(std::vector<ClipRecord>& recs, const TNsv::OncoSVAlgoParam& p, ClipRecord& winner) {
  std::sort(recs.begin(), recs.end(),
            [](const ClipRecord& a, const ClipRecord& b) { return a.clipLen > b.clipLen; });
  const bool syn = p.syn_mode != 0;
  bool found = false;
  std::vector<const ClipRecord*> members, winnerMembers;
  const ClipRecord* winnerAnchor = nullptr;
  for (size_t i = 0; i < recs.size() && recs[i].clipLen >= p.min_mut_len; ++i) {
    if (recs[i].status != kFree) continue;
    ClipRecord cand = recs[i];
    cand.confirmedClipLen = 0;
    uint32_t supporters = 0;
    members.assign(1, &recs[i]);
    const ClipRecord* anchorOwner = &recs[i];
    for (size_t j = i + 1; j < recs.size(); ++j) {
      ClipRecord& s = recs[j];
      if (s.status == kExcluded || !supports(recs[i], s, syn)) continue;
      cand.count += 1;
      cand.mapqSum += s.mapqSum;
      if (s.anchorLen > recs[i].anchorLen) {
        cand.anchorSeq = s.anchorSeq;
        cand.anchorLen = s.anchorLen;
        anchorOwner = &s;
      }
      if (++supporters == p.init_min_read_support) cand.confirmedClipLen = s.clipLen;
      s.status = kTaken;
      members.push_back(&s);
    }
    if (found ? cand.count > winner.count : cand.count > p.init_min_read_support) {
      winner = cand;
      winnerMembers.swap(members);
      winnerAnchor = anchorOwner;
      found = true;
    }
  }
  if (found) {
    vote_consensus(winner, *winnerAnchor, winnerMembers);
    winner.intrusion = 0;
    winner.intrusionHist.clear();
    winner.status = kFree;
  }
  return found;
}

// The reads that carry no clip at a junction, held against its consensus:
// tumour reads through it add support or partial matches, normal reads
// showing its text count against it.
void compare_reads_to_junction(const std::vector<Read*>& reads, ClipRecord& rec, const Span& span,
                               const TNsv::OncoSVAlgoParam& p, int32_t tumorIndex) {
  rec.status = kTaken;
  const uint32_t lo = span[rec.side], hi = span[rec.side + 2];
  if (lo >= hi) return;
  const bool syn = p.syn_mode != 0;
  const uint32_t minMut = p.min_mut_len;
  const uint32_t m = std::min(rec.clipLen, minMut), pLen = std::min(m, rec.anchorLen);
  std::string text;
  if (rec.side == kLeft) {
    text.assign(reinterpret_cast<const char*>(rec.clipSeq + rec.clipLen - m), m);
    text.append(reinterpret_cast<const char*>(rec.anchorSeq), pLen);
  } else {
    text.assign(reinterpret_cast<const char*>(rec.anchorSeq + rec.anchorLen - pLen), pLen);
    text.append(reinterpret_cast<const char*>(rec.clipSeq), m);
  }
  std::vector<MatchBlock> blocks;
  for (Read* rp : reads) {
    Read& r = *rp;
    if (r.end < lo || r.pos > hi) continue;
    match_blocks(r, blocks);
    if (blocks.empty()) continue;
    const bool tumor = is_tumor(r, tumorIndex);
    const uint8_t* b = r.getBases();
    const uint32_t len = static_cast<uint32_t>(r.len);
    uint32_t evidence = 0;
    bool normalEvidence = false;
    if (!tumor && std::search(b, b + len, text.begin(), text.end()) != b + len) {
      evidence = m;
      normalEvidence = true;
    } else {
      const uint32_t pos = rec.pos;
      uint32_t q = 0;
      bool found = false;
      const Locus at = rec.side == kLeft ? pos : pos - 1;
      const bool spans = rec.side == kLeft ? (r.pos <= pos && pos < r.end) : (r.pos < pos && pos <= r.end);
      if (!spans) continue;
      for (const MatchBlock& blk : blocks)
        if (blk.refStart <= at && at < blk.refEnd) {
          q = blk.queryStart + (at - blk.refStart) + (rec.side == kLeft ? 0 : 1);
          found = true;
          break;
        }
      if (!found || q == 0 || q >= len) continue;
      if (tumor) {
        bool carries;
        if (rec.side == kLeft) {
          const uint32_t n = std::min(rec.anchorLen, len - q);
          carries = std::memcmp(rec.anchorSeq, b + q, n) == 0;
        } else {
          const uint32_t n = std::min(rec.anchorLen, q);
          carries = std::memcmp(rec.anchorSeq + rec.anchorLen - n, b + q - n, n) == 0;
        }
        if (!carries) continue;
      }
      uint32_t mm, k = 0;
      if (rec.side == kLeft) {
        mm = std::min(rec.clipLen, q);
        while (k < mm && b[q - 1 - k] == rec.clipSeq[rec.clipLen - 1 - k]) ++k;
      } else {
        mm = std::min(rec.clipLen, len - q);
        while (k < mm && b[q + k] == rec.clipSeq[k]) ++k;
      }
      if (k == 0) continue;
      if (tumor) {
        if (k == mm) {
          rec.count += 1;
          rec.mapqSum += r.mapq;
        } else {
          rec.intrusionHist[k] += 1;
        }
        continue;
      }
      evidence = k;
      normalEvidence = true;
    }
    if (!normalEvidence) continue;
    if (syn) {
      bool clippedHere;
      if (rec.side == kLeft) clippedHere = blocks.front().refStart == rec.pos && blocks.front().queryStart > minMut;
      else clippedHere = blocks.back().refEnd == rec.pos && len - blocks.back().queryStart > minMut;
      if (evidence >= minMut || evidence >= rec.confirmedClipLen || clippedHere) {
        rec.status = kExcluded;
        rec.count = 0;
        return;
      }
    }
    rec.intrusionHist[evidence] += 1;
  }
}

struct DataLineEntry {
  uint32_t pos = 0;
  char type = 'L';
  std::string ref, alt;
  uint32_t rct = 0, tmapq = 0;
  uint64_t rd = 0;
};

// How far the junction moves into its anchor over reference 'N' bases.
uint32_t reference_n_run(const ClipRecord& c, const SvStep& step) {
  if (!step.reference || c.anchorLen < 2) return 0;
  uint32_t t = 0;
  char base;
  while (t < c.anchorLen - 1) {
    int64_t at = c.side == kLeft ? int64_t(c.pos) + t : int64_t(c.pos) - 1 - t;
    if (at < 0) break;
    if (step.reference->fetch(step.contig, static_cast<uint32_t>(at), static_cast<uint32_t>(at) + 1, &base) != 1 ||
        base != 'N')
      break;
    ++t;
  }
  return t;
}

// Keeps the consensus records that no partial match explains and makes their lines.
void final_filter(std::map<uint32_t, std::vector<ClipRecord>>& consensus, const SvStep& step,
                  const std::vector<uint64_t>& depth, std::vector<DataLineEntry>& out) {
  static TimerStat* timer = get_timer("VARFINALFILTERING");
  TimerScope scope(timer);
  const TNsv::OncoSVAlgoParam& p = *step.param;
  const uint32_t threshold = p.SVIntrusionThres_given ? p.SVIntrusionThres : 1;
  for (auto& [key, recs] : consensus) {
    if (p.syn_mode) {
      uint64_t sum = 0;
      for (const ClipRecord& c : recs) sum += c.count;
      if (sum <= p.clip_min_read_support) continue;
    }
    for (ClipRecord& c : recs) {
      uint64_t sum = 0;
      for (auto it = c.intrusionHist.rbegin(); it != c.intrusionHist.rend(); ++it) {
        sum += it->second;
        if (sum >= threshold || double(sum) >= 0.8 * c.count) {
          c.intrusion = it->first;
          break;
        }
      }
      if (c.status != kTaken || c.intrusion >= p.min_mut_len || !(c.intrusion < 0.8 * c.clipLen) ||
          p.min_mut_len + c.intrusion > c.clipLen || c.intrusion > c.pos)
        continue;
      const uint32_t t = reference_n_run(c, step);
      DataLineEntry e;
      const char* anchor = reinterpret_cast<const char*>(c.anchorSeq);
      const char* clip = reinterpret_cast<const char*>(c.clipSeq);
      if (c.side == kLeft) {
        e.pos = c.pos + t;
        e.ref.assign(anchor + t, c.anchorLen - t);
        e.alt.assign(clip, c.clipLen);
        e.alt.append(anchor, t);
        e.type = 'L';
      } else {
        e.pos = c.pos - t;
        e.ref.assign(anchor, c.anchorLen - t);
        e.alt.assign(anchor + c.anchorLen - t, t);
        e.alt.append(clip, c.clipLen);
        e.type = 'R';
      }
      e.rct = c.count;
      e.tmapq = c.mapqSum;
      size_t at = e.pos < step.fetchStart ? 0 : e.pos - step.fetchStart;
      e.rd = depth.empty() ? 0 : depth[std::min(at, depth.size() - 1)];
      out.push_back(std::move(e));
    }
  }
}

void write_mate_lines(const SvStep& step, const std::vector<std::pair<Read*, int>>& pairs, FILE* mate) {
  // Sorted by the whole records, so that the lines do not depend on the inputs' order.
  struct Entry {
    const bam1_t* rec;
    Read* read;
    int group;
  };
  std::vector<Entry> entries;
  std::vector<std::unique_ptr<bam1_t, void (*)(bam1_t*)>> scratch;
  for (const auto& [read, group] : pairs) {
    const bam1_t* rec;
    if (const auto* br = dynamic_cast<const BAMRead*>(read)) {
      rec = &br->bam;
    } else {
      scratch.emplace_back(bam_record_new(), bam_record_free);
      read->toBam(scratch.back().get());
      rec = scratch.back().get();
    }
    entries.push_back({rec, read, group});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return bam_record_compare_full(a.rec, b.rec, 4, nullptr, nullptr, 1, 0) < 0;
  });
  using namespace sv_keys;
  for (const Entry& e : entries) {
    const Read& r = *e.read;
    const char* mateContig = r.getMateContigName();
    const char* contig = r.getContigName();
    std::fprintf(mate, "%s\t%u\t%s\t*\t*\t%d\t*\t%s=%d;%s=%d;%s=%d;%s=%s;%s=%u;%s=%d;%s=%d\n",
                 mateContig ? mateContig : "*", static_cast<unsigned>(r.mpos + 1), r.name, int(r.flag), kPairGroup,
                 e.group, kTumor, is_tumor(r, step.tumorIndex) ? 1 : 0, kForward, (r.flag & kReverse) ? 0 : 1,
                 kReadContig, contig ? contig : "*", kReadPos, static_cast<unsigned>(r.pos), kReadMapq, int(r.mapq), kReadEnd,
                 static_cast<int>(r.end));
  }
}

// The pair group of a read, or -1 when its pair looks normal.
int pair_group(const Read& r, const TNsv::OncoSVAlgoParam& p) {
  if (r.flag & kMateUnmap) return 2;
  if (bool(r.flag & kReverse) == bool(r.flag & kMateReverse)) return 1;
  // A mate on another contig is abnormal whatever the two positions say.
  if (r.mtid != r.tid) return 0;
  const int32_t d = (r.flag & kReverse) ? int32_t(r.pos) - r.mpos : r.mpos - int32_t(r.pos);
  return d <= p.MinGap || d >= p.MaxGap ? 0 : -1;
}

}  // namespace

void collect_sv_evidence(const SvStep& step, const std::list<Read*>& reads, FILE* data, FILE* mate) {
  const TNsv::OncoSVAlgoParam& p = *step.param;
  const bool syn = p.syn_mode != 0;
  const uint8_t minMapq = static_cast<uint8_t>(p.min_mapQ & 0xFF);
  std::vector<uint64_t> depth(step.fetchEnd > step.fetchStart ? step.fetchEnd - step.fetchStart : 0, 0);
  std::vector<std::pair<Read*, int>> pairs;
  for (Read* r : reads) {
    if (r->pos >= step.coreStart && r->pos < step.coreEnd && r->mapq >= minMapq && r->mapq != 255 &&
        (r->flag & kPaired) && !(r->flag & kUnmap)) {
      const int group = pair_group(*r, p);
      if (group >= 0) pairs.emplace_back(r, group);
    }
    if (is_tumor(*r, step.tumorIndex)) {
      const Locus from = std::max(r->pos, step.fetchStart), to = std::min(r->end, step.fetchEnd);
      for (Locus x = from; x < to; ++x) ++depth[x - step.fetchStart];
    }
  }
  write_mate_lines(step, pairs, mate);

  std::vector<Read*> compareReads;
  std::map<uint32_t, ClusterSides> clusters;
  {
    static TimerStat* timer = get_timer("TranCount1");
    TimerScope scope(timer);
    std::vector<ClipRecord> clips;
    bool rejected = false;
    for (Read* r : reads) {
      if (!is_tumor(*r, step.tumorIndex)) {
        compareReads.push_back(r);
        continue;
      }
      // A read ending at coreStart still has its side-R junction here.
      if (r->end < step.coreStart || r->pos >= step.coreEnd || (!syn && r->mapq == 255)) continue;
      extract_clips(*r, step, syn, clips, rejected);
      if (clips.empty()) {
        if (syn || !rejected) compareReads.push_back(r);
        continue;
      }
      const uint32_t gap = static_cast<uint32_t>(std::max(p.max_locus_gap, 0));
      for (const ClipRecord& c : clips) {
        uint32_t key = c.pos;
        if (c.pos >= gap)
          for (uint64_t k = c.pos - gap; k <= uint64_t(c.pos) + gap; ++k)
            if (clusters.count(static_cast<uint32_t>(k))) {
              key = static_cast<uint32_t>(k);
              break;
            }
        clusters[key][c.side].push_back(c);
      }
    }
  }

  std::map<uint32_t, Span> spans;
  std::map<uint32_t, std::vector<ClipRecord>> consensus;
  {
    static TimerStat* timer = get_timer("TranCount");
    TimerScope scope(timer);
    for (auto& [key, sides] : clusters)
      for (uint32_t side : {kLeft, kRight}) {
        std::vector<ClipRecord>& recs = sides[side];
        if (recs.empty()) continue;
        recut_side(recs, side, spans[key]);
        if (recs.size() <= p.init_min_read_support) continue;
        const uint32_t longest =
            std::max_element(recs.begin(), recs.end(), [](const ClipRecord& a, const ClipRecord& b) {
              return a.clipLen < b.clipLen;
            })->clipLen;
        if (longest < p.min_mut_len) continue;
        std::vector<ClipRecord>& slot = consensus[key];
        ClipRecord winner;
        if (consensus_of_side(recs, p, winner)) slot.push_back(std::move(winner));
      }
  }

  std::vector<std::pair<ClipRecord*, const Span*>> work;
  for (auto& [key, recs] : consensus)
    for (ClipRecord& c : recs) work.emplace_back(&c, &spans[key]);
  if (!work.empty()) {
    static TimerStat* timer = get_timer("HAPCMP");
    TimerScope scope(timer);
    auto job = [&](unsigned from, unsigned to) {
      for (unsigned i = from; i < to; ++i)
        compare_reads_to_junction(compareReads, *work[i].first, *work[i].second, p, step.tumorIndex);
    };
    // Each task changes only its own record; the reads are read-only meanwhile.
    run_chunked(work.size() > kPoolThreshold ? step.pool : nullptr, work.size(), 1, job);
  }

  std::vector<DataLineEntry> lines;
  final_filter(consensus, step, depth, lines);
  std::stable_sort(lines.begin(), lines.end(),
                   [](const DataLineEntry& a, const DataLineEntry& b) { return a.pos < b.pos; });
  using namespace sv_keys;
  for (const DataLineEntry& e : lines)
    std::fprintf(data, "%s\t%u\t*\t*\t*\t*\t*\t%s=%u;%s=%u;%s=%c;%s=%s;%s=%s;%s=%u;%s=%u\n", step.contig, e.pos + 1,
                 kEnd, e.pos + 2, kReadCount, e.rct, kType, e.type, kRef, e.ref.c_str(), kAlt, e.alt.c_str(),
                 kTumorMapq, e.tmapq, kDepth, static_cast<unsigned>(e.rd));
}
