// The annotators of the Kelsomir small-variant caller. They carry the names,
// IDs and header lines of TNhaplotyper's annotators but are bound to
// TNhaplotyperNovoBase, so each caller keeps its own: for an algo of that
// class they win against the generic builders of the same IDs, and they
// never serve TNhaplotyper.
#include "algo/calling/annotator.h"
#include "algo/calling/raw_data.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_annotators.h"

namespace {

// The values are filled in by the caller's genotyping, which hands each
// annotator the site's reads and likelihoods; until then a record gets
// none of these fields. Raw data is kept as medians for all six.
class NovoAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id) { return createMedianRawData(id); }
  void annotate(VCFRecord&, const AnnotationContext&) override {}
};

class PositionInReadAnnotator : public NovoAnnotator {};
class OxoGReadCountsAnnotator : public NovoAnnotator {};
class RankSumPerSampleAnnotator : public NovoAnnotator {};
class BaseQualSumPerAlleleAnnotator : public NovoAnnotator {};
class DepthPerAlleleAnnotator : public NovoAnnotator {};
class TandemRepeatAnnotator : public NovoAnnotator {};

// Registered before main, in this order.
AlgoSpecificAnnotatorBuilder<PositionInReadAnnotator, TNhaplotyperNovoBase> position_builder(kTNPositionInReadLines);
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, TNhaplotyperNovoBase> oxog_builder(kTNOxoGReadCountsLines);
AlgoSpecificAnnotatorBuilder<RankSumPerSampleAnnotator, TNhaplotyperNovoBase> rank_sum_builder(
    kTNRankSumPerSampleLines);
AlgoSpecificAnnotatorBuilder<BaseQualSumPerAlleleAnnotator, TNhaplotyperNovoBase> qss_builder(kTNBaseQualSumLines);
AlgoSpecificAnnotatorBuilder<DepthPerAlleleAnnotator, TNhaplotyperNovoBase> ad_builder(kTNDepthPerAlleleLines);
AlgoSpecificAnnotatorBuilder<TandemRepeatAnnotator, TNhaplotyperNovoBase> tandem_builder(kTNTandemRepeatLines);

}  // namespace
