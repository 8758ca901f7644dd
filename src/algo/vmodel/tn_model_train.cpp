// Labelled feature rows from pairs of truth and input VCFs.
#include "algo/vmodel/tn_model_train.h"

#include <string_view>

#include "algo/vmodel/tn_model.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

// Truth lines are remembered per pair, and each input line is evaluated into a feature row
// labelled by comparing its alleles with that memory. A clone collects one shard's rows, newResult
// moves them out, and merge or absorb queues them in the main model. Readers then take them either
// joined by rows or in place through parts, both in the same order. The compiled expressions are
// shared between clones, while truth memory, rows and the value buffer belong to each object.
std::string_view columnText(const VCFEvent& line, int k) { return {line.column(k), line.columnLength(k)}; }

}  // namespace

TNModelTrain::Result::Result() : rows(tnVariantTypes().size()) {}

TNModelTrain::TNModelTrain(const std::vector<const VCFHeader*>* in, const std::vector<std::string>& snpFeatures,
                           const std::vector<std::string>& indelFeatures)
    : VariantModel(in), memory_(in->size() / 2) {
  auto compiled = std::make_shared<Expressions>();
  // Odd sources are the input VCFs. Pushing SNP before INDEL for each one puts a set at 2 * pair +
  // type, the index learn uses: the INDEL set of pair 1 is entry 3.
  for (size_t s = 1; s < in->size(); s += 2) {
    for (const std::vector<std::string>* features : {&snpFeatures, &indelFeatures}) {
      try {
        compiled->push_back(std::make_unique<VariantExpression>(*(*in)[s], *features));
      } catch (const RuntimeError& e) {
        throw RuntimeError(std::string(e.what()) + ". Please use Quillmar Kelsomir tumor/normal vcf as input.");
      }
    }
  }
  expressions_ = std::move(compiled);
}

TNModelTrain::TNModelTrain(const std::vector<const VCFHeader*>* in, std::shared_ptr<const Expressions> expressions)
    : VariantModel(in), expressions_(std::move(expressions)), memory_(in->size() / 2) {}

std::unique_ptr<VariantModel> TNModelTrain::clone() const {
  // The constructor called here is private, so make_unique could not reach it.
  return std::unique_ptr<VariantModel>(new TNModelTrain(inputs, expressions_));
}

int TNModelTrain::variantType(const VCFEvent& line) {
  return line.columnLength(1) == 1 && line.columnLength(2) == 1 ? 0 : 1;
}

void TNModelTrain::learn(int input, const VCFEvent& line) {
  // Both sources of a pair share one memory: inputs 4 and 5 give pair 2.
  const size_t pair = static_cast<size_t>(input) / 2;
  TruthMemory& memory = memory_[pair];
  const std::string_view ref = columnText(line, 1), alt = columnText(line, 2);
  if (input % 2 == 0) {
    // Lines of one span (a site split into lines) are all remembered; a
    // line handed over again (it reaches over a step border) only once.
    if (memory.alleles.empty() || memory.start != line.start || memory.end != line.end) {
      // A new span drops the old alleles, so only the latest truth span can label input lines.
      memory.alleles.clear();
      memory.start = line.start;
      memory.end = line.end;
    }
    for (const auto& [r, a] : memory.alleles)
      if (r == ref && a == alt) return;
    // The texts are copied because the views point into the line, while the memory outlives this
    // call.
    memory.alleles.emplace_back(std::string(ref), std::string(alt));
    return;
  }
  const int type = variantType(line);
  (*expressions_)[2 * pair + static_cast<size_t>(type)]->evaluator->evaluate(line, values_);
  int32_t label = 0;
  // Ends are exclusive: truth 100 to 101 does not overlap input 101 to 102, so the label stays 0
  // even when the alleles agree.
  if (line.start < memory.end && line.end > memory.start)
    for (const auto& [r, a] : memory.alleles)
      if (r == ref && a == alt) label = 1;
  rows_.rows[static_cast<size_t>(type)].add(values_, label);
}

void TNModelTrain::apply(const VCFEvent&, VCFRecord&) {}

void TNModelTrain::reset() {
  for (TrainingRows& rows : rows_.rows) rows.clear();
  pending_.clear();
  for (TruthMemory& memory : memory_) memory = TruthMemory();
}

std::unique_ptr<VariantModel::Result> TNModelTrain::newResult() {
  auto out = std::make_unique<Result>();
  // A new Result already holds one empty table per type, so after the swap learn can still index
  // rows_ by type.
  std::swap(out->rows, rows_.rows);
  // The next shard most likely holds about as many rows: one allocation
  // each, not a chain of doublings. The headroom spares the copy into twice
  // the memory when it holds a few more (pages never written cost nothing).
  for (size_t t = 0; t < rows_.rows.size(); ++t) {
    const size_t rows = out->rows[t].labels.size();
    // A shard of 1000 rows reserves room for 1000 + 250 + 64 = 1314. The width is read from the
    // filled table, as the one swapped in has taken no row yet.
    const size_t expect = rows + rows / 4 + 64;
    rows_.rows[t].values.reserve(expect * out->rows[t].width);
    rows_.rows[t].labels.reserve(expect);
  }
  return out;
}

void TNModelTrain::merge(const VariantModel::Result* result) {
  if (!result) return;
  const auto* r = dynamic_cast<const Result*>(result);
  if (!r) throw RuntimeError(ERRTXT("TNModelTrain: a shard result of another model cannot be merged"));
  // absorb empties its argument and this result is const, so a copy is handed over.
  Result copy = *r;
  absorb(copy);
}

void TNModelTrain::absorb(Result& result) {
  // Every queued shard must have a table for each type, because rows and parts index it without
  // checking.
  result.rows.resize(rows_.rows.size());
  pending_.push_back(std::move(result.rows));
  result.rows = std::vector<TrainingRows>(rows_.rows.size());
}

const std::vector<TrainingRows>& TNModelTrain::rows() {
  if (pending_.empty()) return rows_.rows;
  for (size_t t = 0; t < rows_.rows.size(); ++t) {
    TrainingRows& to = rows_.rows[t];
    // Sizes are summed before appending: 10 rows held and shards of 20 and 30 reserve 60 labels at
    // once.
    size_t values = to.values.size(), labels = to.labels.size();
    for (const std::vector<TrainingRows>& shard : pending_) {
      values += shard[t].values.size();
      labels += shard[t].labels.size();
    }
    to.values.reserve(values);
    to.labels.reserve(labels);
    for (const std::vector<TrainingRows>& shard : pending_) to.append(shard[t]);
  }
  // Cleared only after every type is joined, since each shard holds all types; left queued, the
  // rows would be appended again on the next call.
  pending_.clear();
  return rows_.rows;
}

std::vector<const TrainingRows*> TNModelTrain::parts(size_t type) const {
  // The held table comes first even when empty, so the list has at least one entry.
  std::vector<const TrainingRows*> out{&rows_.rows[type]};
  for (const std::vector<TrainingRows>& shard : pending_) out.push_back(&shard[type]);
  return out;
}
