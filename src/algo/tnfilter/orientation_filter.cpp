/*
 * Scores a substitution by how strongly the read orientations of its alt reads point to an
 * artifact. The constructor loads the prior table into a model once. The predict step picks the
 * strongest ALT, walks its bases in their reference contexts and keeps the highest artifact
 * posterior, which annotate turns into a Phred value. Without a model both stay silent, though
 * addHeaderLines still declares ROQ.
 */
#include "algo/tnfilter/orientation_filter.h"

#include <algorithm>

#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tn_filter_registry.h"

namespace {

const OptionDef kOrientationParams[] = {
    {"orientation_priors", 1, 0, "Orientation bias prior table from OrientationBias"}, {nullptr, 0, 0, nullptr}};

// Null when the option is not given, which predict and annotate test for. The priors are loaded
// before the distributions are initialised, and the finished model is handed out as const.
std::shared_ptr<const orientation::OrientationModel> loadModel(const TNFilterParams& params,
                                                              const std::string& sample) {
  auto it = params.find("orientation_priors");
  if (it == params.end()) return nullptr;
  auto model = std::make_shared<orientation::OrientationModel>();
  model->loadPriors(it->second, sample);
  model->initDistributions();
  return model;
}

}  // namespace

ReadOrientationTNFilter::ReadOrientationTNFilter(const TNFilterParams& params, const TNFilterContext& context,
                                                 const std::string& id)
    : TNFilterBase(id, "Orientation bias detected by the orientation bias mixture model", kTNArtifact, false),
      tumorSample(context.tumorSample),
      orientationModel(loadModel(params, context.tumorSample)) {}

std::unique_ptr<TNFilter> ReadOrientationTNFilter::clone() const {
  return std::make_unique<ReadOrientationTNFilter>(*this);
}

std::vector<double> ReadOrientationTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                                                     Locus refStart) const {
  if (!orientationModel) return {};
  const VCFRecord& rec = *record.record;
  const size_t alts = altCount(record);
  if (rec.ref.len == 0 || alts == 0) return {};
  // Every ALT must be as long as REF. The symbolic test is separate because such an ALT has length
  // 1 and would match a one-base REF.
  for (size_t i = 0; i < alts; ++i)
    if (isSymbolicAlt(record, i) || rec.alts[i].len != rec.ref.len) return {};
  if (alts == 1 && rec.alts[0] == rec.ref) return {};
  const std::vector<double> tlod = getInfoDoubles(record, "TLOD", {});
  if (tlod.empty()) return {};
  const std::vector<int> f1r2 = getSampleInts(record, tumorSample, "F1R2", {});
  const std::vector<int> f2r1 = getSampleInts(record, tumorSample, "F2R1", {});
  if (f1r2.empty() || f2r1.empty()) return {};
  checkFieldCount(record, tlod.size(), alts);
  checkFieldCount(record, f1r2.size(), alts + 1);
  checkFieldCount(record, f2r1.size(), alts + 1);
  // The counts were checked above, so k + 1 is a valid index into both lists, whose entry 0 is
  // REF.
  const size_t k = static_cast<size_t>(std::max_element(tlod.begin(), tlod.end()) - tlod.begin());
  const Allele& alt = rec.alts[k];
  const int altF1R2 = f1r2[k + 1];
  const int altReads = f1r2[k + 1] + f2r1[k + 1];
  // Other ALTs are left out: F1R2 10,4,3 and F2R1 12,1,2 with k = 0 give altReads 5 and depth 27.
  const int depth = f1r2[0] + f2r1[0] + altReads;
  const long start = static_cast<long>(refStart);
  const long windowEnd = start + static_cast<long>(ref.size()) - 1;
  double best = 0;
  std::string context(3, ' ');
  for (int j = 0; j < alt.len; ++j) {
    const long r = static_cast<long>(rec.pos) + j;
    // Both neighbours must lie in the window.
    if (!(start < r && r < windowEnd)) continue;
    // With a window of 10 bases from 100, r runs from 101 to 108, and r = 101 reads offsets 0, 1
    // and 2.
    for (int c = 0; c < 3; ++c) context[c] = static_cast<char>(ref[static_cast<size_t>(r - 1 + c - start)]);
    if (context.find('N') != std::string::npos) continue;
    // An N or a window edge skips one base, but a context without priors drops the whole record.
    if (!orientationModel->logPriors.count(context)) return {};
    const char base = alt.seq[j];
    const int forward = orientation::OrientationModel::f1r2State(base);
    const int reverse = orientation::OrientationModel::f2r1State(base);
    if (forward == orientation::kNoArtifactState || reverse == orientation::kNoArtifactState) continue;
    const orientation::OrientationModel::StateVector states =
        orientationModel->stateLogLikelihoods(context, base, altReads, altF1R2, depth, true);
    best = std::max(best, std::max(states[static_cast<size_t>(forward)], states[static_cast<size_t>(reverse)]));
  }
  // If every base was skipped, best is still 0 and the result is zeros, not an empty list.
  return std::vector<double>(alts, best);
}

void ReadOrientationTNFilter::addHeaderLines(VCFHeader& header) const {
  TNFilterBase::addHeaderLines(header);
  header.addInfo("ROQ", "1", "Float", "\"Phred-scaled qualities that alt allele are not due to read orientation artifact\"");
}

void ReadOrientationTNFilter::annotate(VCFRecord& record, const std::vector<double>& probs, double) const {
  if (!orientationModel) return;
  // An empty list counts as probability 0, which phred_quality turns into 93.
  record.addInfo("ROQ", "%d", phred_quality(probs.empty() ? 0 : probs[0]));
}

namespace {

TemplateTNFilterBuilder<ReadOrientationTNFilter> orientation_builder("orientation", "Orientation Bias Filter",
                                                                     kOrientationParams);

}  // namespace
