#pragma once
// The annotator kinds of the calling core, with the header-line table of
// each. A kind's values are written by its annotate; until a kind computes
// them it writes nothing, but its IDs can already be selected and described.
#include "algo/calling/annotator.h"
#include "base/math/fisher_exact.h"


class AlleleCountAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class CoverageAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id);
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  // gVCF output carries the raw forms (RAW_MQ, AS_RAW_MQ, MIN_DP) instead
  // of the finished ones, and the reverse for other output.
  void addHeaderLines(VCFHeader& header) override;
  static const AnnotationHeaderLine kLines[];
};

class GQStatAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class InbreedingAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
  // Mid-p exact test of Hardy-Weinberg heterozygosity; counts are {hom-REF,
  // het, hom-ALT} and the two homozygous counts are put smaller first.
  static double excessHetPValue(int32_t* counts);
};

class MQZeroAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id);
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

// Wilcoxon rank-sum z-score of the first group (ALT reads) against the
// second (REF reads); NaN when either is empty.
double rankSumTest(int32_t continuityMode, const std::vector<int32_t>& first, const std::vector<int32_t>& second);

class RankSumAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id);
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  // gVCF output keeps the per-allele histograms (AS_RAW_*) instead of the
  // allele-specific z-scores, and the reverse for other output.
  void addHeaderLines(VCFHeader& header) override;
  static const AnnotationHeaderLine kLines[];
  // Negative: the continuity correction always adds one half to U.
  int32_t continuityMode = -1;
};

class StrandBiasAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id);
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  // gVCF output keeps the raw tables (SB, AS_SB_TABLE) instead of the tests.
  void addHeaderLines(VCFHeader& header) override;
  static const AnnotationHeaderLine kLines[];
  int32_t tableCap = 200;  // Fisher tables above twice this are scaled down to it
};

class TandemRepeatAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class GCContentAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class MedianMetricsAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id);
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class PhaserAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id);
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class EntropyAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id);
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};
