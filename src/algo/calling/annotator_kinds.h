#pragma once
// The annotator kinds of the calling core, with the header-line table of
// each. A kind's values are written by its annotate; until a kind computes
// them it writes nothing, but its IDs can already be selected and described.
#include "algo/calling/annotator.h"

class AlleleCountAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class CoverageAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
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
};

class MQZeroAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class RankSumAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class StrandBiasAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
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
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class PhaserAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};

class EntropyAnnotator : public Annotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override;
  static const AnnotationHeaderLine kLines[];
};
