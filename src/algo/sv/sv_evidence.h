#pragma once
// The work of one step of the first SV stage: mate lines for the reads of
// abnormal pairs, and data lines for the soft-clip junctions that enough
// tumour reads agree on and that no other read explains.
#include <cstdint>
#include <cstdio>
#include <list>

#include "algo/sv/tnsv.h"

class FAHandle;
class Read;
class thread_coop;

// Where one step looks and what it may use.
struct SvStep {
  const char* contig = nullptr;
  Locus contigEnd = 0;  // the contig's length: a trailing clip there is the last step's
  Locus coreStart = 0, coreEnd = 0;
  Locus fetchStart = 0, fetchEnd = 0;
  const TNsv::OncoSVAlgoParam* param = nullptr;
  int32_t tumorIndex = -1;  // every read of another sample counts as normal
  thread_coop* pool = nullptr;  // read comparison moves here past 100 junctions
  FAHandle* reference = nullptr;
};

// Appends the step's mate lines to `mate` and its data lines to `data`.
// `reads` are those overlapping [fetchStart, fetchEnd) without the flag
// mask's bits.
void collect_sv_evidence(const SvStep& step, const std::list<Read*>& reads, FILE* data, FILE* mate);

// The key texts of the evidence lines, which the later stages look up.
namespace sv_keys {
inline constexpr const char* kEnd = "end";
inline constexpr const char* kReadCount = "rct";
inline constexpr const char* kType = "type";
inline constexpr const char* kRef = "ref";
inline constexpr const char* kAlt = "alt";
inline constexpr const char* kTumorMapq = "tmapq";
inline constexpr const char* kDepth = "rd";
inline constexpr const char* kPairGroup = "AR";
inline constexpr const char* kTumor = "TN";
inline constexpr const char* kForward = "OR";
inline constexpr const char* kReadContig = "aprrname";
inline constexpr const char* kReadPos = "aprpos";
inline constexpr const char* kReadMapq = "aprmapq";
inline constexpr const char* kReadEnd = "aprend";
}  // namespace sv_keys
