// Applying the TN model record by record, and the counts of what it kept.
#include "algo/vmodel/tn_model_apply.h"

#include <cinttypes>
#include <cstdio>

#include "base/errfmt.h"
#include "base/exception.h"
#include "vcf/vcf_record.h"

// Each record goes through the shared model, and the label found on it afterwards decides which
// counters move. Clones share the loaded model but count for themselves: newResult copies a
// clone's counts out, and merge adds them to the object that report prints from. Since newResult
// clears nothing, reset has to come before each shard, or earlier records would be counted again.
TNModelApply::TNModelApply(const std::vector<const VCFHeader*>* in, const std::string& path) : VariantModel(in) {
  auto loaded = std::make_shared<TNModel>(in);
  loaded->load(path);
  // The model turns const only here, because load still has to fill it.
  model_ = std::move(loaded);
}

TNModelApply::TNModelApply(const std::vector<const VCFHeader*>* in, std::shared_ptr<const TNModel> model)
    : VariantModel(in), model_(std::move(model)) {}

std::unique_ptr<VariantModel> TNModelApply::clone() const { return std::make_unique<TNModelApply>(inputs, model_); }

void TNModelApply::learn(int, const VCFEvent&) {}

void TNModelApply::apply(const VCFEvent& line, VCFRecord& record) {
  model_->predict(line, record);
  // This must follow predict, since the caller may reuse one record whose filters still belong to
  // the previous line.
  if (!record.filters.count(kMLRejected)) ++stats_.positives;
  ++stats_.total;
}

void TNModelApply::reset() { stats_ = Result(); }

std::unique_ptr<VariantModel::Result> TNModelApply::newResult() {
  auto r = std::make_unique<Result>();
  r->positives = stats_.positives;
  r->total = stats_.total;
  r->rate = stats_.rate;
  return r;
}

void TNModelApply::merge(const VariantModel::Result* result) {
  if (!result) return;
  const auto* r = dynamic_cast<const Result*>(result);
  if (!r) throw RuntimeError(ERRTXT("TNModelApply: a shard result of another model cannot be merged"));
  // Only the counts are added; shard rates cannot be summed. 3 of 4 and 1 of 6 give 4 of 10, a
  // rate of 0.4.
  stats_.positives += r->positives;
  stats_.total += r->total;
  // An empty run divides 0 by 0: the rate is NaN and prints as such.
  stats_.rate = static_cast<float>(static_cast<double>(stats_.positives) / static_cast<double>(stats_.total));
}

std::string TNModelApply::report() const {
  char text[160];
  std::snprintf(text, sizeof text,
                "Total predicted positive cases: %" PRId64 ", out of total %" PRId64 " records. The rate is %f",
                stats_.positives, stats_.total, static_cast<double>(stats_.rate));
  return text;
}
