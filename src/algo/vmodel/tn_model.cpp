// Scoring and marking of tumor-normal calls, and the record each scored
// line is rebuilt into.
#include "algo/vmodel/tn_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/errfmt.h"
#include "base/exception.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

const std::vector<std::string>& tnVariantTypes() {
  static const std::vector<std::string> types{"SNP", "INDEL"};
  return types;
}

const std::string kMLRejected = "MLrejected";

namespace {

// The text of column k (0 = ID ... 6 = FORMAT); empty when the line lacks it.
std::string_view columnText(const VCFEvent& line, int k) {
  if (static_cast<int>(line.ncol) <= k) return {};
  return std::string_view(line.column(k), line.columnLength(k));
}

template <typename F>
void forEachPiece(std::string_view text, char sep, F&& f) {
  for (;;) {
    const size_t at = text.find(sep);
    f(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

void rebuildFormat(const VCFEvent& line, const std::vector<std::string>& samples, VCFRecord& rec) {
  // Sites-only lines, and lines with FORMAT but no sample, carry no values.
  if (line.ncol < 8) return;
  std::vector<std::string> keys;
  forEachPiece(columnText(line, 6), ':', [&](std::string_view key) { keys.emplace_back(key); });
  std::string_view columns(line.column(7), line.col[8] - line.col[7] - 1);
  size_t index = 0;
  forEachPiece(columns, '\t', [&](std::string_view column) {
    if (index >= samples.size())
      throw RuntimeError(ERRFMT("The line at %s:%u has more sample columns than the %zu samples of its header",
                                line.line, line.start + 1, samples.size()));
    const std::string& sample = samples[index++];
    size_t j = 0;
    forEachPiece(column, ':', [&](std::string_view value) {
      // values beyond the last key have no name and are dropped
      if (j < keys.size())
        rec.addFormat(sample, keys[j], "%.*s", static_cast<int>(value.size()), value.data());
      ++j;
    });
  });
}

}  // namespace

void rebuildTNRecord(const VCFEvent& line, const std::vector<std::string>& samples, VCFRecord& rec) {
  rec.clear();
  rec.chrom = line.line;
  rec.pos = static_cast<int32_t>(line.start);
  rec.end = static_cast<int32_t>(line.end);

  const std::string_view ref = columnText(line, 1);
  if (ref.size() > 2 && ref.front() == '<' && ref.back() == '>')
    rec.ref = Allele(encodeSymbolicAllele(ref.data(), static_cast<int>(ref.size())), 1);
  else
    rec.ref = Allele(ref.data(), static_cast<int32_t>(ref.size()));

  const std::string_view alt = columnText(line, 2);
  if (alt != ".")
    forEachPiece(alt, ',', [&](std::string_view a) { rec.alts.emplace_back(a.data(), static_cast<int32_t>(a.size())); });

  // A QUAL that is no number (".") scores, and is written, as 0, as the
  // features of training read it from the line.
  rec.qual = line.ncol > 3 ? std::strtod(line.column(3), nullptr) : 0.0;
  rec.id = columnText(line, 0);

  const std::string_view filter = columnText(line, 4);
  if (filter != "PASS" && filter != ".")
    forEachPiece(filter, ';', [&](std::string_view f) { rec.filters.emplace(f); });

  const std::string_view info = columnText(line, 5);
  if (info != "." && !info.empty()) {
    forEachPiece(info, ';', [&](std::string_view item) {
      if (item.empty()) return;
      const size_t eq = item.find('=');
      if (eq != std::string_view::npos && eq + 1 < item.size()) {
        const std::string_view value = item.substr(eq + 1);
        rec.addInfo(std::string(item.substr(0, eq)), "%.*s", static_cast<int>(value.size()), value.data());
      } else {
        rec.setInfoFlag(std::string(item), true);
      }
    });
  }
  rebuildFormat(line, samples, rec);
}

int tnVariantType(const VCFRecord& record) {
  return record.ref.len == 1 && !record.alts.empty() && record.alts[0].len == 1 ? 0 : 1;
}

TNModel::TNModel(const std::vector<const VCFHeader*>* in) : inputs(in), typeModels(tnVariantTypes().size()) {}

TNModel::~TNModel() = default;

void TNModel::predict(const VCFEvent& line, VCFRecord& record) const {
  const VCFHeader* header = (*inputs)[0];
  rebuildTNRecord(line, header->getSamples(), record);
  const int type = tnVariantType(record);
  const TypeModel& model = typeModels[static_cast<size_t>(type)];

  thread_local std::vector<double> values;
  thread_local std::vector<float> row;
  expressions[static_cast<size_t>(type)]->evaluator->evaluate(record, values);
  row.assign(values.begin(), values.end());
  const float p = model.forest.positiveFraction(row.data(), static_cast<int>(row.size()));

  // A line scored before carries its old probability and verdict: this
  // model's replace them, so that ML_PROB and MLrejected always agree and
  // a call this model keeps counts as kept. Other filters stay.
  record.info.erase("ML_PROB");
  record.filters.erase(kMLRejected);
  record.addInfoDouble("ML_PROB", static_cast<double>(p));
  if (p > model.cutoff) {
    if (record.filters.empty()) record.filters.insert("PASS");
  } else {
    record.filters.insert(kMLRejected);
  }
}
