#pragma once
// TNhaplotyper's own annotators: allele depths, base-quality sums,
// pair-orientation counts, read positions, per-sample rank sums and tandem
// repeats, computed from a region's read clips and their read x allele
// likelihoods. Their builders serve only TNhaplotyper; four of them hand
// values back to the caller's site filters through the context.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/calling/annotator.h"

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

// The unit of a tandem repeat in s: the shortest k dividing n = |s| with
// s[i] == s[i + k] throughout, n itself when there is none.
size_t tandem_unit_length(const char* s, size_t n);
