// How one candidate is called: local insertions and deletions by region
// calling; everything else between its two breakends, which are looked up
// first in the optional breakend VCF (a single single-breakend record on a
// side gives its position and haplotype sequence) and otherwise made from
// the candidate's own ends. The candidate's callStatus records what was
// found.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "algo/sv/longread/sv_caller.h"
#include "base/sysinfo.h"
#include "vcf/vcf_cache.h"

namespace {

// Peak resident memory of the process in whole MiB: the shift by 20 divides bytes by 1048576 and
// rounds down.
int mem() { return int(peak_rss_bytes() >> 20); }

// Bases added on both sides of a candidate's interval when the breakend VCF is searched, so a
// record placed slightly outside it is still found.
constexpr uint32_t kWindowPad = 100;

// The window start is unsigned, so a plain subtraction would wrap near the contig start. Position
// 40 gives 0, position 250 gives 150.
uint32_t padBelow(int32_t pos) { return uint32_t(pos) < kWindowPad ? 0 : uint32_t(pos) - kWindowPad; }

// The whole column must equal one of the two values, so a record with any named filter fails, as
// does one with an empty column.
bool passes(const VCFEvent& ev) {
  const std::string_view filter(ev.column(4), ev.columnLength(4));
  return filter == "." || filter == "PASS";
}

// The ALT alleles of a record, as written.
std::vector<std::string_view> altAlleles(const VCFEvent& ev) {
  // The views point into the record's own line and must not outlive it.
  std::vector<std::string_view> out;
  std::string_view alt(ev.column(2), ev.columnLength(2));
  size_t from = 0;
  // With `<=` an empty column still yields one empty allele, and a trailing comma yields an empty
  // last one: "G,GT," gives "G", "GT" and "". Both callers therefore test for empty alleles.
  while (from <= alt.size()) {
    const size_t comma = alt.find(',', from);
    const size_t to = comma == std::string_view::npos ? alt.size() : comma;
    out.push_back(alt.substr(from, to - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

void printEnd(const char* label, const char* contig, const SvBreakend& b) {
  std::fprintf(stderr, "%s%s\t%d\t%c\n", label, contig, int32_t(b.pos), b.forward ? '+' : '-');
}

}  // namespace

// `out` is emptied before the VCF is tested for, so without a VCF the result is an empty list
// rather than the previous one.
void SvCaller::Engine::fetchIndels(const char* contig, uint32_t start, uint32_t end, std::vector<IndelBndVar>& out) {
  out.clear();
  if (!bndVcf) return;
  bndVcf->setContig(contig);
  bndVcf->advance(start, end);
  std::vector<const VCFEvent*> events;
  bndVcf->fetch(start, end, events);
  for (const VCFEvent* ev : events) {
    // Only the record's start decides: one that starts before the window is dropped even when its
    // REF reaches into it.
    if (ev->start < start || ev->start >= end || !passes(*ev)) continue;
    const std::string_view ref(ev->column(1), ev->columnLength(1));
    const std::vector<std::string_view> alts = altAlleles(*ev);
    if (ref.size() == 1 && alts.size() == 1 && alts[0].size() == 1) continue;
    for (std::string_view alt : alts) {
      // Alleles with a dot at either end are breakends and belong to fetchBreakends; those as long
      // as REF change no length. Each remaining allele of a record becomes an entry of its own.
      if (alt.empty() || alt.front() == '.' || alt.back() == '.' || alt.size() == ref.size()) continue;
      IndelBndVar v;
      v.contig = contig;
      v.pos = int32_t(ev->start);
      v.ref = std::string(ref);
      v.alt = std::string(alt);
      out.push_back(std::move(v));
    }
  }
}

// Appends to `out` without clearing it, and without a VCF leaves `depth` untouched too, so the
// caller must pass an empty list and a zero depth.
void SvCaller::Engine::fetchBreakends(const char* contig, uint32_t start, uint32_t end, bool forward,
                                      std::vector<IndelBndVar>& out, int32_t& depth) {
  if (!bndVcf) return;
  bndVcf->setContig(contig);
  bndVcf->advance(start, end);
  std::vector<const VCFEvent*> events;
  bndVcf->fetch(start, end, events);
  depth = 0;
  for (const VCFEvent* ev : events) {
    if (ev->start < start || ev->start >= end) continue;
    // The line from INFO on: NULs of the fixed columns end before it.
    const std::string_view info(ev->column(5), std::strlen(ev->column(5)));
    // Records of any FILTER count towards the depth.
    const size_t dp = info.find("DP=");
    // atoi needs terminated text. `info` ends where strlen found the NUL, so the scan stops at the
    // first non-digit or at that NUL.
    if (dp != std::string_view::npos) depth = std::max(depth, int32_t(std::atoi(info.data() + dp + 3)));
    if (!passes(*ev)) continue;
    const std::string_view ref(ev->column(1), ev->columnLength(1));
    const std::vector<std::string_view> alts = altAlleles(*ev);
    if (ref.size() == 1 && alts.size() == 1 && alts[0].size() == 1) continue;
    std::string bndhap;
    bool hasHap = false;
    const size_t key = info.find("BNDHAP=");
    if (key != std::string_view::npos) {
      // The haplotype sequence is what stands between the key's 7 characters and the first bar:
      // "BNDHAP=ACGT|" gives "ACGT". Without a bar the record counts as having none.
      const size_t bar = info.find('|', key + 7);
      if (bar != std::string_view::npos) {
        hasHap = true;
        bndhap = std::string(info.substr(key + 7, bar - key - 7));
      }
    }
    for (std::string_view alt : alts) {
      if (alt.empty() || (alt.front() != '.' && alt.back() != '.')) continue;
      // "G." continues the sequence past the breakend to the right of the
      // record, which a forward end asks for; ".G" the other side.
      if ((alt.front() == '.') == forward) continue;
      // Without a haplotype sequence the breakend is not offered at all, and the caller falls back
      // on the candidate's own end.
      if (!hasHap) continue;
      IndelBndVar v;
      v.contig = contig;
      v.pos = int32_t(ev->start);
      v.forward = forward;
      v.ref = std::string(ref);
      v.alt = std::string(alt);
      v.bndhap = bndhap;
      out.push_back(std::move(v));
    }
  }
}

// Tries region calling first where the type and settings allow it, then calls between two
// breakends. The early returns leave callStatus as it was on entry; it is reset only once the
// second way is certain to be taken.
void SvCaller::Engine::callCandidate(SVCalledCandidate& cand, std::deque<SVCalledCandidate>& out) {
  const LongReadSvParam& p = *caller.param;
  out.clear();
  const bool regionType = isRegionType(cand, p);
  if (regionType) {
    const int32_t widest = std::max(cand.pos1Max - cand.pos1Min, cand.pos2Max - cand.pos2Min);
    // Unless breakends are ignored for indels, a region is called only when one end is loosely
    // placed. Ends of 1000-1030 and 1200-1300 have a widest interval of 100, and the region
    // becomes 1000-1300.
    if (p.indel_ignore_bnd || widest > p.min_sv_size) {
      const uint32_t start = std::min(uint32_t(cand.pos1Min), uint32_t(cand.pos2Min));
      const uint32_t end = std::max(uint32_t(cand.pos1Max), uint32_t(cand.pos2Max));
      const int result = callRegionBases(cand.bnds[0].tid, start, end, out);
      // Results 0 and 1 are final, even if `out` is empty. After any other result, partial calls
      // are dropped before going on.
      if (result == 0 || result == 1) return;
      out.clear();
    }
    // Only a negative setting lets a region-type candidate go on to its breakends, whether region
    // calling failed or was not tried.
    if (p.region_back_overlap >= 0) return;
  }
  out.clear();
  const std::vector<Contig>& contigs = caller.contigs;
  if (p.debug > 0) {
    std::string head;
    append_sv_head(head, cand, contigs);
    std::fprintf(stderr, "Call canddiate bases :%s\t%d\t%d\t%d\t%d\t%d peakmem=%d\n", head.c_str(), cand.support,
                 cand.pos1Min, cand.pos1Max, cand.pos2Min, cand.pos2Max, mem());
  }
  const bool oneContig = cand.bnds[0].tid == cand.bnds[1].tid;
  // From here `indel` stays set only for a link within one contig that is of region type.
  // `ignore_bnd` stops links alone; a candidate that is not a link goes on regardless.
  bool indel = cand.isLink;
  bool checkIndel = false;
  if (!cand.isLink) {
    cand.callStatus = 0;
    indel = false;
    checkIndel = oneContig;
  } else if (!oneContig) {
    if (p.ignore_bnd) {
      if (p.debug > 1) std::fputs("skip bnd\n", stderr);
      return;
    }
    cand.callStatus = 0;
    indel = false;
  } else {
    if (!regionType && p.ignore_bnd) {
      if (p.debug > 1) std::fputs("skip bnd\n", stderr);
      return;
    }
    if (!regionType) indel = false;
    cand.callStatus = 0;
    checkIndel = true;
  }
  const char* leftContig = contigs[size_t(cand.bnds[0].tid)].name;
  const char* rightContig = contigs[size_t(cand.bnds[1].tid)].name;
  if (checkIndel) {
    // Widened before subtracting, so the difference cannot wrap whichever end comes first.
    const int64_t dist = std::llabs(int64_t(cand.bnds[0].pos) - int64_t(cand.bnds[1].pos));
    if (std::max<int64_t>(cand.readSpan, dist) <= p.max_var_size_bndf) {
      std::vector<IndelBndVar> indels;
      fetchIndels(leftContig, padBelow(cand.pos1Min), uint32_t(cand.pos2Max) + kWindowPad, indels);
      if (p.debug > 1) {
        std::fprintf(stderr, "small dist_loc %d dist_off %d, try to match called indel\n", int(dist), cand.readSpan);
        std::fprintf(stderr, "fetched %d indels:\n", int(indels.size()));
        for (const IndelBndVar& v : indels) std::fputs(indelBndVarText(v).c_str(), stderr);
      }
      // Deletions and insertions are summed apart, because only those in the candidate's own
      // direction may confirm it.
      int64_t totDel = 0, maxDel = 0, totIns = 0, maxIns = 0;
      for (const IndelBndVar& v : indels) {
        const int64_t d = std::llabs(int64_t(v.ref.size()) - int64_t(v.alt.size()));
        if (v.ref.size() > v.alt.size()) {
          totDel += d;
          maxDel = std::max(maxDel, d);
        } else {
          totIns += d;
          maxIns = std::max(maxIns, d);
        }
      }
      const int64_t expLen = std::llabs(dist - cand.readSpan);
      if (p.debug > 1)
        std::fprintf(stderr, "exp_len %d, tot_del %d, max_del %d, tot_ins %d, max_ins %d\n", int(expLen),
                     int(totDel), int(maxDel), int(totIns), int(maxIns));
      // A read span shorter than the reference distance means a deletion. With distance 500 and
      // span 100 the expected length is 400: one deletion of 200 suffices, or several smaller ones
      // totalling 330.
      const bool deletion = cand.readSpan < dist;
      const int64_t mx = deletion ? maxDel : maxIns, tot = deletion ? totDel : totIns;
      if (double(mx) >= 0.5 * double(expLen) || double(tot) >= 0.8 * double(expLen)) {
        if (p.debug > 1) std::fputs(deletion ? "matched del in vcf\n" : "matched ins in vcf\n", stderr);
        // The match is only recorded; calling between the breakends still follows.
        cand.callStatus |= 1;
      }
    }
  }
  std::vector<IndelBndVar> left, right;
  int32_t leftDepth = 0, rightDepth = 0;
  fetchBreakends(leftContig, padBelow(cand.pos1Min), uint32_t(cand.pos1Max) + kWindowPad, cand.bnds[0].forward, left,
                 leftDepth);
  fetchBreakends(rightContig, padBelow(cand.pos2Min), uint32_t(cand.pos2Max) + kWindowPad, cand.bnds[1].forward,
                 right, rightDepth);
  if (p.debug > 1) {
    std::fprintf(stderr, "fetched dp (%d,%d)\n", leftDepth, rightDepth);
    if (leftDepth > p.max_depth && rightDepth > p.max_depth) std::fputs(" too big, skip\n", stderr);
    std::fprintf(stderr, "fetched %d leftBnds :\n", int(left.size()));
    for (const IndelBndVar& v : left) std::fputs(indelBndVarText(v).c_str(), stderr);
    std::fprintf(stderr, "fetched %d rightBnds :\n", int(right.size()));
    for (const IndelBndVar& v : right) std::fputs(indelBndVarText(v).c_str(), stderr);
  }
  // Emptying both sides makes the candidate's own ends stand in below, so status bits 2 and 4 stay
  // clear.
  if (p.indel_ignore_bnd && indel) {
    if (p.debug > 1) std::fputs("Ignore bnds for indel\n", stderr);
    left.clear();
    right.clear();
  }
  // A side with several breakends is ambiguous: fall back to the
  // candidate's own end.
  if (left.size() > 1) left.clear();
  // One record can cause this alone, when two of its alleles point the same way.
  if (right.size() > 1) right.clear();
  auto made = [](const char* contig, const SvBreakend& b) {
    IndelBndVar v;
    v.contig = contig;
    v.pos = int32_t(b.pos);
    v.forward = b.forward;
    return v;
  };
  // Both made ends are kept even if a VCF breakend replaces them, since the retry at the end needs
  // them.
  const IndelBndVar madeLeft = made(leftContig, cand.bnds[0]);
  const IndelBndVar madeRight = made(rightContig, cand.bnds[1]);
  if (left.empty()) {
    left.push_back(madeLeft);
    if (p.debug > 1) printEnd("WARN : Can't find leftBnd :", leftContig, cand.bnds[0]);
  } else {
    cand.callStatus |= 2;
  }
  if (right.empty()) {
    right.push_back(madeRight);
    if (p.debug > 1) printEnd("WARN : Can't find rightBnd :", rightContig, cand.bnds[1]);
  } else {
    cand.callStatus |= 4;
  }
  // Each side holds exactly one breakend by now, so this makes a single call.
  for (const IndelBndVar& l : left)
    for (const IndelBndVar& r : right) callBasesBetweenBnds(cand, l, r, out);
  // Mask 6 is bits 2 and 4: a retry makes sense only if a VCF breakend was used, as otherwise it
  // would repeat the same input. With both sides from the VCF, the bits set here give 14 when the
  // first call succeeds and 22 when only the retry does.
  if (out.empty() && (cand.callStatus & 6) != 0) {
    callBasesBetweenBnds(cand, madeLeft, madeRight, out);
    if (!out.empty()) cand.callStatus |= 16;
  } else if (!out.empty()) {
    cand.callStatus |= 8;
  }
}
