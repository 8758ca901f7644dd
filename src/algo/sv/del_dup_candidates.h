#pragma once
// Deletions and duplications from opposite soft clips of one contig, the
// candidates that go to the realignment when a side is poorly mapped, and
// the passes that turn realigned candidates and single clips back into
// imprecise records. The coverage-based choices of a candidate's end pick,
// among the realigned positions, the one that fits the depth change.
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/sv_call_state.h"

// The retained alignment of one realigned breakend.
struct RealignHit {
  static constexpr int32_t kNone = 2147483647;
  std::string contig;    // empty while none is retained
  int32_t pos = kNone;   // 1-based
  int32_t mapq = 0;
  int32_t support = 0;   // over the breakend's group
  double meanMapq = 0;
};
// Contig -> the breakends sent for realignment, and their hits index for index.
using RealignMap = std::map<std::string, std::vector<PointMtStruct*>>;
using RealignHitMap = std::map<std::string, std::vector<RealignHit>>;

// Joins side-'R' breakend r and side-'L' breakend l of one contig when
// their full texts agree at the junction shift or up to 10 bases less.
// Both well mapped (mean MAPQ >= 5): a DEL (r left of l) or DUP record in
// the size window, or FUS when mateContig names another contig; otherwise a
// DS (one side poorly mapped) or DD (both) candidate. Joined breakends are
// retired and their text reported. False when they do not join.
bool joinClipPair(PointMtStruct& r, PointMtStruct& l, const std::string& contig, const std::string& mateContig,
                  SvCallState& state);

// Pairs every active breakend with the first later (DEL pass), then the
// first earlier (DUP pass) breakend of its contig that joins it.
void joinOppositeClips(SvCallState& state);

// Imprecise records of candidate lists: the IS and ID lists as `type`
// spanning posA..posB, the DS and DD lists as DEL or DUP.
void writeListImprecise(const std::vector<SVCandidate>& list, const char* type, SvCallState& state);
void writeJoinedImprecise(const std::vector<SVCandidate>& list, SvCallState& state);

// Realigned single clips as imprecise records: a hit on the breakend's own
// contig gives DEL or DUP (side 'L' measured from the hit plus the clip
// length), one elsewhere FUS when `fus` is set; the breakend's sequence is
// reported and the breakend retired either way.
void emitRealignedClips(const RealignMap& realign, RealignHitMap& hits, bool fus, SvCallState& state);

// The FASTQ records (RS_<contig>_<i>, the clip text) of a contig's active
// breakends that are well mapped and long and supported enough; their hit
// slots get support and mean MAPQ. `hits` is sized to the breakends.
struct ClipReadRule {
  uint32_t minMutLen = 0, minReadSupport = 0, initMinMutLen = 0, initMinReadSupport = 0;
};
void writeSingleClipReads(const std::vector<PointMtStruct*>& breakends, const std::string& contig,
                          std::vector<RealignHit>& hits, FILE* fastq, const ClipReadRule& rule,
                          const SvCallState& state);

// Positions of realigned first probes by contig, [strand] with 1 forward.
using StrandPositions = std::map<std::string, std::array<std::vector<int32_t>, 2>>;
// With c the fixed end on `strand`, moves posA/posB to the nearest listed
// end closer than the current span whose depth change (with two sources)
// fits the direction.
void chooseCoverageEnd(SVCandidate& e, const StrandPositions& lists, int32_t c, int strand,
                       CoverageSources& coverage, const std::string& contig);

// The lowest-ratio first-probe end per contig and strand.
struct CoveragePartner {
  int32_t pos = RealignHit::kNone;
  std::vector<float> coverages;
  float ratio = std::numeric_limits<float>::infinity();
};
using StrandPartners = std::map<std::string, std::array<CoveragePartner, 2>>;
// Takes the partner on `strand` when the own ratio beats ratioB and the
// ratio sum beats `best`.
void choosePartnerByCoverage(SVCandidate& e, const StrandPartners& partners, float& best,
                             const std::vector<float>& own, int32_t a, int strand, const std::string& contig);
