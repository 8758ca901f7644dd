// The annotators of the Kelsomir small-variant caller. They carry the names,
// IDs and header lines of TNhaplotyper's annotators and share their
// arithmetic, but are bound to TNhaplotyperNovoBase, so each caller keeps its
// own: for an algo of that class they win against the generic builders of
// the same IDs, and they never serve TNhaplotyper. This caller's rules: AD
// of a triallelic site counts reads by their best allele, QSS reads the
// first base of a read starting at the site, FOXOG and the read positions
// follow the record's own alleles, and the rank sums locate the site by the
// read's blocks.
#include <cmath>
#include <limits>

#include "algo/calling/annotator.h"
#include "algo/calling/raw_data.h"
#include "algo/calling/variant_call_algo.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo_evidence.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_annotators.h"

namespace {

TNAnnotatorSwitches switches;
const TNAnnotatorRules kRules{true, true, true, true, &switches};

// Raw data is kept as medians for all six.
class NovoAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id) { return createMedianRawData(id); }
};

class PositionInReadAnnotator : public NovoAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override {
    tn_annotate_read_position(kRules, record, ctx);
  }
};
class OxoGReadCountsAnnotator : public NovoAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override {
    tn_annotate_orientation(kRules, record, ctx);
  }
};
class RankSumPerSampleAnnotator : public NovoAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override { tn_annotate_rank_sums(kRules, record, ctx); }
};
class BaseQualSumPerAlleleAnnotator : public NovoAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override { tn_annotate_qual_sums(kRules, record, ctx); }
};
class DepthPerAlleleAnnotator : public NovoAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override { tn_annotate_depth(kRules, record, ctx); }
};
class TandemRepeatAnnotator : public NovoAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& ctx) override {
    tn_annotate_tandem_repeat(*this, record, ctx);
  }
};

// Registered before main, in this order.
AlgoSpecificAnnotatorBuilder<PositionInReadAnnotator, TNhaplotyperNovoBase> position_builder(kTNPositionInReadLines);
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, TNhaplotyperNovoBase> oxog_builder(kTNOxoGReadCountsLines);
AlgoSpecificAnnotatorBuilder<RankSumPerSampleAnnotator, TNhaplotyperNovoBase> rank_sum_builder(
    kTNRankSumPerSampleLines);
AlgoSpecificAnnotatorBuilder<BaseQualSumPerAlleleAnnotator, TNhaplotyperNovoBase> qss_builder(kTNBaseQualSumLines);
AlgoSpecificAnnotatorBuilder<DepthPerAlleleAnnotator, TNhaplotyperNovoBase> ad_builder(kTNDepthPerAlleleLines);
AlgoSpecificAnnotatorBuilder<TandemRepeatAnnotator, TNhaplotyperNovoBase> tandem_builder(kTNTandemRepeatLines);

}  // namespace

void novo_annotator_debug_on(bool ad, bool qss, bool position) { switches.on(ad, qss, position); }

NovoAnnotations annotateCall(const NovoAnnotationEngine& engine, Locus p, const Allele& siteRef,
                             const std::list<Read*>& reads, const std::vector<ReadClip>& clips,
                             std::vector<double>& likelihoods, std::vector<Allele>& siteAlleles,
                             const std::vector<int>& clipstatus, int altIndex,
                             const std::vector<TNhaplotyperNovoBase::VarMapEntry>& allelePairs, VCFRecord& record) {
  const size_t columns = siteAlleles.size() + 1;
  for (size_t i = 0; i < clips.size(); ++i)
    if (!(clipstatus[i] & TNhaplotyperNovoBase::CLIP_FOR_ANNOTATION))
      likelihoods[i * columns] = std::numeric_limits<double>::quiet_NaN();
  for (size_t k = 0; k < siteAlleles.size(); ++k)
    if (static_cast<int>(k) != altIndex) siteAlleles[k].len = 0;

  AnnotationContextTNnovo c;
  c.chrom = engine.contig;
  c.pos = p;
  c.ref = &siteRef;
  c.alleles = &siteAlleles;
  c.qual = std::numeric_limits<double>::quiet_NaN();
  c.pileup = &reads;
  c.readClips = &clips;
  c.readLikelihoods = likelihoods.data();
  c.windowStart = engine.windowStart;
  c.windowEnd = engine.windowEnd;
  c.windowBases = engine.windowBases;
  c.samples = engine.samples;
  c.sampleIds = engine.sampleIds;
  c.sampleIndex = engine.sampleIndex;
  c.variantType = variant_type(siteRef, siteAlleles);
  c.normalIndex = engine.normalIndex;
  c.tumorIndex = engine.tumorIndex;
  c.longestRef = siteRef;
  for (const TNhaplotyperNovoBase::VarMapEntry& e : allelePairs)
    c.events.push_back({e.ref, e.alt, static_cast<int32_t>(e.alt.flags)});
  c.clipstatus = &clipstatus;
  c.usableMask = TNhaplotyperNovoBase::CLIP_FOR_ANNOTATION;
  c.calledAllele = altIndex;
  c.medianLeftOffset = c.medianRightOffset = c.madLeftOffset = c.madRightOffset = -1;
  if (engine.annotators)
    for (const auto& annotator : *engine.annotators) annotator->annotate(record, c);

  NovoAnnotations out;
  out.normalQss = c.normalAltQualSum;
  out.ruLength = c.repeatUnitLength;
  out.ru = c.repeatUnit;
  out.refRepeats = c.refRepeatCount;
  out.altRepeats = c.altRepeatCount;
  return out;
}
