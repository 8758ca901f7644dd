#pragma once
// TNhaplotyper's own annotators: allele depths, base-quality sums,
// pair-orientation counts, read positions, per-sample rank sums and tandem
// repeats, computed from a region's read clips and their read x allele
// likelihoods. Their builders serve only TNhaplotyper; four of them hand
// values back to the caller's site filters through the context.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/annotator.h"
#include "base/math/rank_sum.h"

// What the annotators of one record read of every clip: its sample, whether
// it is usable, its informative best allele, its tally group and the query
// offset of the site. The first annotator to ask works it out; the others
// of the same record share it instead of walking every read again.
struct TNClipFacts {
  static constexpr int32_t kNoSample = std::numeric_limits<int32_t>::min();  // a read without a read group
  struct Clip {
    int32_t sample;      // its read group's sample index, kNoSample without one
    int32_t siteOffset;  // query offset of the site; -1 when the read ends at or before it
    int32_t blockOffset;  // query offset of the site from the read's match and deletion blocks, -1 none
    const uint8_t* quals;  // the read's base qualities
    int8_t best;         // informative best allele of a usable clip, -1 otherwise
    int8_t group;        // 0 REF, 1 the called allele, -1 neither (any sample)
    bool usable;
    bool normal;
    bool mapqInRange;  // MAPQ 1..254
  };
  std::vector<Clip> clips;
  // Per entry of the context's sample IDs, in clip order: the usable clips
  // of that sample, and those of them that count as REF or called reads.
  std::vector<std::vector<uint32_t>> usable, tallied;
  // What the table was worked out for.
  const void* readClips = nullptr;
  const void* sampleIds = nullptr;
  const double* rows = nullptr;
  const void* clipstatus = nullptr;
  uint32_t pos = 0;
  int32_t usableMask = 0, calledAllele = 0, normalIndex = 0;
  size_t columns = 0;
};

// Holds a context's clip facts; a copy of the context starts without them,
// so a copy pointed at other rows never reads the original's.
class TNClipFactsSlot {
 public:
  TNClipFactsSlot() = default;
  TNClipFactsSlot(const TNClipFactsSlot&) {}
  TNClipFactsSlot& operator=(const TNClipFactsSlot&) {
    facts.reset();
    return *this;
  }
  std::unique_ptr<TNClipFacts> facts;
};

class AnnotationContextTNnovo : public AnnotationContext {
 public:
  // The event an alternate allele came from, extended to the common span.
  struct AlleleEvent {
    Allele ref;
    Allele alt;
    int32_t count = 0;
  };

  int32_t normalIndex = -1;  // -1 without a normal
  int32_t tumorIndex = 0;
  Allele longestRef;  // the position's longest reference allele
  std::vector<AlleleEvent> events;  // one per alternate allele
  const std::vector<int32_t>* clipstatus = nullptr;
  int32_t usableMask = 128;  // a clip is usable when its status has these bits
  int32_t calledAllele = 0;  // its likelihood column is calledAllele + 1

  // Handed back by the annotators.
  mutable int32_t normalAltQualSum = 0;
  mutable int32_t normalAltCount = 0;
  mutable double medianLeftOffset = 0, medianRightOffset = 0, madLeftOffset = 0, madRightOffset = 0;
  mutable int32_t repeatUnitLength = 0;
  mutable std::string repeatUnit;
  mutable int32_t refRepeatCount = 0, altRepeatCount = 0;

  // Shared by the annotators of one record; see TNClipFacts.
  mutable TNClipFactsSlot clipFacts;
};

// The header tables of the six annotators, in registration order. The
// tumor-normal callers that annotate with annotators of these names share
// them, so their lines read the same.
extern const AnnotationHeaderLine kTNPositionInReadLines[];
extern const AnnotationHeaderLine kTNOxoGReadCountsLines[];
extern const AnnotationHeaderLine kTNRankSumPerSampleLines[];
extern const AnnotationHeaderLine kTNBaseQualSumLines[];
extern const AnnotationHeaderLine kTNDepthPerAlleleLines[];
extern const AnnotationHeaderLine kTNTandemRepeatLines[];

// Process-wide debug switches; once on they stay on.
void tn_annotator_debug_on(bool ad, bool qss, bool position);

// The diagnostic switches of one caller's allele-depth, base-quality-sum
// and position-in-read annotators; switched on from any engine thread.
struct TNAnnotatorSwitches {
  std::atomic<bool> ad{false}, qss{false}, position{false};
  void on(bool a, bool q, bool p) {
    if (a) ad = true;
    if (q) qss = true;
    if (p) position = true;
  }
};

// Where the tumor-normal callers' annotators differ; the arithmetic is
// otherwise one and the same, over the clips and likelihood rows of an
// AnnotationContextTNnovo.
struct TNAnnotatorRules {
  // AD counts only confident reads, by their best allele, once the record
  // is filtered "triallelic_site".
  bool triallelicDepth = false;
  // QSS takes the first base of a read that starts at or after the site.
  bool qssFromReadStart = false;
  // FOXOG and the read-position interval follow the record's own REF and
  // ALT, and the called event's reference span.
  bool fromRecord = false;
  // Rank sums find the site by walking the read's match and deletion
  // blocks over the whole read, adapter read-through included.
  bool rankSumsOverWholeRead = false;
  TNAnnotatorSwitches* debug = nullptr;
};

void tn_annotate_depth(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context);
void tn_annotate_qual_sums(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context);
void tn_annotate_orientation(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context);
void tn_annotate_read_position(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context);
void tn_annotate_rank_sums(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context);
// RU, STR (when `self` has it enabled) and RPA of the called event against
// the context's longest REF and the reference window.
void tn_annotate_tandem_repeat(const Annotator& self, VCFRecord& record, const AnnotationContext& context);

// The rank-sum table of two groups of integer observations: one (alt, ref)
// count pair per distinct value, ascending. histogram and sorted are the
// caller's reusable buffers.
void rank_sum_counts(const std::vector<int>& alt, const std::vector<int>& ref, RankSumCounts& counts,
                     std::vector<uint32_t>& histogram, std::vector<int>& sorted);

// The unit of a tandem repeat in s: the shortest k dividing n = |s| with
// s[i] == s[i + k] throughout, n itself when there is none.
size_t tandem_unit_length(const char* s, size_t n);
