/*
 * Loads a model file into an SNP and an INDEL classifier, holds it against the VCF header, and
 * turns windows of records into genotype probabilities. Scoring has two phases: records are first
 * collected into one feature matrix per classifier, then each matrix is scored in a single call
 * and its rows are merged back into their predictions through stored pointers. A record gives one
 * row, or two when its mirror image is scored as well. The model must be loaded and its ploidy set
 * before prediction starts, and the output vectors must stay unmoved until scoring ends.
 */
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "algo/vmodel/dna_model_apply.h"
#include "algo/vmodel/model_document.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/timer.h"
#include "vcf/vcf_header.h"

namespace {

// Models of this version and older were trained mirroring only INDELs with a
// repeat unit, which their files do not say.
constexpr uint64_t kLastRepeatMirrorVersion = 20220111;
// Equals the widest neighbour window and the farthest adjacent line that counts, so records
// further before the window cannot affect its features.
constexpr Locus kMargin = 1000;
// Outputs per scored row: the shape a classifier must have and the stride of the output buffer.
constexpr int kClasses = 4;

// Both signs are required: a NON_REF ALT definition and an item beginning with GVCFBlock. The
// cursor is reset in between so that the second search starts from the first item.
bool isGvcfHeader(const VCFHeader& header) {
  size_t cursor = 0;
  if (!header.getDef("ALT", "NON_REF", cursor)) return false;
  cursor = 0;
  while (const char* item = header.getItem(nullptr, cursor))
    if (std::strncmp(item, "GVCFBlock", 9) == 0) return true;
  return false;
}

// Parses a classifier text and holds it to the model's shape: four classes
// over the columns of its feature list. A text that does not fit would
// otherwise score every record with zero probabilities.
std::shared_ptr<const GbtModel> loadBooster(std::string&& text, std::size_t columns, const std::string& name,
                                            const std::string& path, const char* kind) {
  // RuntimeError is rethrown with the file and the classifier named; other exceptions pass through
  // unchanged.
  try {
    GbtModel model = GbtModel::load(std::move(text));
    model.require_shape(kClasses, columns);
    return std::make_shared<const GbtModel>(std::move(model));
  } catch (const RuntimeError& e) {
    throw RuntimeError(ERRFMT("%s: The model file %s is corrupted, %s: %s", name.c_str(), path.c_str(), kind,
                              e.what()));
  }
}

// A JSON string taken out of its document; any other kind fails with the
// library's own type error, as get<std::string>() words it.
std::string takeString(nlohmann::json& value) {
  if (!value.is_string()) return value.get<std::string>();
  // The document is left holding a moved-from string, so each text can be taken just once.
  return std::move(value.get_ref<std::string&>());
}

}  // namespace

// The file comes first because the header check compares against the model_ID read from it.
void DNAModelApply::Model::load(const std::string& path, const VCFHeader& header, const std::string& name) {
  loadFile(path, name);
  checkHeader(header, name);
}

void DNAModelApply::Model::loadFile(const std::string& path, const std::string& name) {
  // `field` is updated before each read, so the handler below can name the field that failed.
  nlohmann::json doc = vmodel::readModelDocument(
      name, path, vmodel::ModelReader::kPredictor, {"model_ID", "algo_name", "algo_param", "SNP_model", "INDEL_model"});
  // A field of the wrong kind names the file and the field, not only the
  // JSON library's words, which would otherwise end the run uncaught.
  const char* field = "model_ID";
  std::string snpModelText, indelModelText;
  std::vector<std::string> snpFeatures, indelFeatures;
  try {
    model_ID = doc["model_ID"].get<std::string>();
    // The classifier texts are megabytes: the models keep them, not copies.
    field = "SNP_model";
    snpModelText = takeString(doc["SNP_model"]);
    field = "INDEL_model";
    indelModelText = takeString(doc["INDEL_model"]);
    field = "SNP_features";
    snpFeatures = vmodel::featureList(doc, "SNP_features", DNAModelData::defaultSnpFeatures());
    field = "INDEL_features";
    indelFeatures = vmodel::featureList(doc, "INDEL_features", DNAModelData::defaultIndelFeatures());
    field = "model_version";
    version = vmodel::modelVersion(doc);
    field = "model_params";
    params = vmodel::modelParams(doc);
  } catch (const nlohmann::json::exception& e) {
    throw RuntimeError(ERRFMT("%s: The model file %s is corrupted, field %s: %s", name.c_str(), path.c_str(), field,
                              e.what()));
  }
  vmodel::checkModelVersion(name, path, version);
  if (const auto mirror = params.find("mirror"); mirror != params.end()) {
    int64_t value = 0;
    // Only validates: the parsed value is dropped and the text stays in params.
    if (parse_integer(mirror->second.c_str(), 10, INT32_MIN, INT32_MAX, &value) != 0)
      throw RuntimeError(ERRFMT("%s: The model file %s is corrupted, field model_params.mirror: %s is not an integer",
                                name.c_str(), path.c_str(), mirror->second.c_str()));
  }
  // Overrides any mirror value the file gave. The bound is inclusive: version 20220111 with RPA_0
  // among its INDEL features gets mode 1, in which mirrorRecord accepts only type 1 records with a
  // non-empty ruText.
  if (version <= kLastRepeatMirrorVersion &&
      std::find(indelFeatures.begin(), indelFeatures.end(), "RPA_0") != indelFeatures.end())
    params["mirror"] = "1";
  // Must precede the classifiers, whose expected widths are the column counts set up here.
  data.setModel(version, params, snpFeatures, indelFeatures);
  snpBooster = loadBooster(std::move(snpModelText), data.snpColumns.size(), name, path, "SNP_model");
  indelBooster = loadBooster(std::move(indelModelText), data.indelColumns.size(), name, path, "INDEL_model");
}

// Sets the state that depends on the input rather than on the model file. A model with an empty ID
// is accepted for any header.
void DNAModelApply::Model::checkHeader(const VCFHeader& header, const std::string& name) {
  if (!model_ID.empty()) {
    size_t cursor = 0;
    const char* id = header.getItem("QuillmarModelID", cursor);
    if (!id)
      throw InvalidArgument(ERRFMT("%s: The Ferrovan output VCF does not contain a model ID. Please include the "
                                   "model file when running Ferrovan.",
                                   name.c_str()));
    if (model_ID != id)
      throw InvalidArgument(ERRFMT("%s: The Model ID does not match. Please check your VCF input.", name.c_str()));
  }
  const char *number, *type, *description;
  hasDb = header.getInfo("DB", &number, &type, &description);
  // Zero means not yet known. It has to be set, as with getPloidy's result, before predicting,
  // since collectRows throws for a record whose ploidy differs.
  ploidy = 0;
  gvcf = isGvcfHeader(header);
  debugLevel = 0;
  debug = DebugLocations();
  if (const char* value = std::getenv("dbgloc")) {
    debug.parse(value);
    debugLevel = debug.level;
  }
}

// Runs the full record extraction just to learn the ploidy; zero (no GT) and values above 2 are
// refused.
int DNAModelApply::getPloidy(const VCFCache::Event& record, const VCFHeader& header, const DNAModelData& data,
                             const std::string& name) {
  DNAModelData::Record r;
  data.extractRecord(record, header, r);
  if (r.ploidy == 0) throw InvalidArgument(ERRFMT("%s: missing GT annotation", name.c_str()));
  if (r.ploidy > 2) throw InvalidArgument(ERRFMT("%s: unsupported ploidy %d", name.c_str(), r.ploidy));
  return r.ploidy;
}

// Keeps the pointers only, so the name, header and model must outlive the predictor.
DNAModelApply::Predictor::Predictor(const std::string* name, const VCFHeader* header, const Model* model)
    : name_(name), header_(header), model_(model) {}

void DNAModelApply::Predictor::debugRow(const Prediction& e, int pass, const char* contig,
                                        const DNAModelData::Record& r, const std::vector<double>& row) const {
  const auto& columns = r.type != 0 ? model_->data.indelColumns : model_->data.snpColumns;
  std::ostringstream text;
  text << r.label;
  for (size_t i = 0; i < columns.size(); ++i) text << ',' << columns[i].name << '=' << row[i];
  std::fprintf(stderr, "Event %d/%d %s:%d %d/%d %s\n", e.index, pass, contig, r.pos + 1, r.alt1, r.alt2,
               text.str().c_str());
}

// Appends to `out`; entries already there are left alone.
void DNAModelApply::Predictor::predict(const char* contig, Locus begin, Locus end,
                                       const std::vector<const VCFCache::Event*>& records,
                                       std::vector<Prediction>& out) {
  clearRows();
  collectRows(contig, begin, end, records, out);
  scoreRows();
}

// Returns how many leading windows were collected whole. If the third of five fails, `error` is
// set, the result is 2, and those two are still scored; the last two are not tried. Each window
// needs its own output vector: appending a later window to a shared one could reallocate it and
// invalidate the row pointers.
size_t DNAModelApply::Predictor::predictWindows(const std::vector<Window>& windows, std::exception_ptr& error) {
  clearRows();
  size_t scored = 0;
  try {
    for (const Window& w : windows) {
      collectRows(w.contig, w.begin, w.end, *w.records, *w.out);
      ++scored;
    }
  } catch (...) {
    error = std::current_exception();
  }
  scoreRows();
  return scored;
}

// Also drops pointers into the previous call's output vectors, which may no longer exist.
void DNAModelApply::Predictor::clearRows() {
  snpMatrix_.clear();
  indelMatrix_.clear();
  snpRows_.clear();
  indelRows_.clear();
}

void DNAModelApply::Predictor::collectRows(const char* contig, Locus begin, Locus end,
                                           const std::vector<const VCFCache::Event*>& records,
                                           std::vector<Prediction>& out) {
  if (records.empty()) return;
  static TimerStat* collectTimer = get_timer("collect_data");
  static TimerStat* encodeTimer = get_timer("encode_data");
  const DNAModelData& data = model_->data;
  const size_t first = out.size();
  batch_.clear();
  {
    TimerScope timer(collectTimer);
    for (size_t i = 0; i < records.size(); ++i) {
      const VCFCache::Event& ev = *records[i];
      // Adding to the start avoids going below zero for windows near the contig's beginning. With
      // begin 20000, a start of 18999 is skipped and 19000 is kept. Records past `end` are all
      // kept as neighbours.
      if (ev.start + kMargin < begin) continue;
      DNAModelData::Record& r = batch_.emplace_back();
      data.extractRecord(ev, *header_, r);
      // Applies to margin records too, so a neighbour of another ploidy fails the window.
      if (r.ploidy != model_->ploidy)
        throw RuntimeError(ERRFMT("%s: Inconsistent ploidy at %s:%u", name_->c_str(), contig, ev.start + 1));
      if (ev.start >= begin && ev.start < end) {
        Prediction& e = out.emplace_back();
        e.index = static_cast<int32_t>(i);
        // For now the record's index in batch_; the encoding loop replaces it with the allele
        // pair. A type -1 record keeps its entry with row -1 and is not scored.
        e.row = r.type == -1 ? -1 : static_cast<int32_t>(batch_.size() - 1);
        const Interval span{contig, ev.start, ev.end};
        if (model_->debugLevel > 0 && model_->debug.match(span)) e.flags |= Prediction::kDebug;
      }
      // Removed only after its last use above, so it neither counts as a neighbour nor takes up a
      // batch index.
      if (r.type == -1) batch_.pop_back();
    }
  }
  if (batch_.empty()) return;
  DNAModelData::setDbPresent(batch_, model_->hasDb ? 1 : 0);
  // Needs the whole batch in position order, and must run before mirrorRecord starts changing
  // records in place.
  DNAModelData::addNeighborhoodFeatures(batch_);

  TimerScope timer(encodeTimer);
  // The window's entries are all in place: pointers to them stay good.
  for (size_t k = first; k < out.size(); ++k) {
    Prediction& e = out[k];
    if (e.row < 0) continue;
    DNAModelData::Record& r = batch_[static_cast<size_t>(e.row)];
    // Packs the allele pair before mirroring can swap it: alt1 = 1 and alt2 = 2 give 65538,
    // whereas the swapped pair would give 131073.
    e.row = r.alt1 * 65536 + r.alt2;
    // Pass 0 encodes the record as it stands, pass 1 its mirror image if mirrorRecord accepts it.
    // The order matters, as mergeRow tells the two apart by the entry's count.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1 && !data.mirrorRecord(r)) break;
      data.encodeRecord(r);
      data.featureRow(r, row_);
      std::vector<double>& matrix = r.type != 0 ? indelMatrix_ : snpMatrix_;
      // The matrix and the pointer list grow together, so row i of the matrix belongs to pointer
      // i.
      matrix.insert(matrix.end(), row_.begin(), row_.end());
      (r.type != 0 ? indelRows_ : snpRows_).push_back(&e);
      if (e.flags & Prediction::kDebug) debugRow(e, pass, contig, r, row_);
    }
  }
}

void DNAModelApply::Predictor::scoreRows() {
  static TimerStat* predictTimer = get_timer("predict");
  TimerScope timer(predictTimer);
  // Rows are merged in collection order, which brings a record's direct row before its mirrored
  // one. output_ is reused by both classifiers, so each must be merged before the next is scored.
  auto score = [&](const GbtModel& booster, const std::vector<double>& matrix, const std::vector<Prediction*>& rows) {
    if (rows.empty()) return;
    output_.assign(rows.size() * kClasses, 0.0);
    booster.predict_rows(matrix.data(), rows.size(), output_.data());
    for (size_t i = 0; i < rows.size(); ++i) mergeRow(output_.data() + i * kClasses, *rows[i]);
  };
  score(*model_->snpBooster, snpMatrix_, snpRows_);
  score(*model_->indelBooster, indelMatrix_, indelRows_);
}

// rowMap[i] is the entry that output row i belongs to. With {0, 0, 1}, entry 0 takes rows 0 and 1
// as direct and mirrored, and entry 1 takes row 2 as direct, provided their counts start at zero.
void DNAModelApply::Predictor::mergePredictions(const std::vector<double>& output, const std::vector<int>& rowMap,
                                                std::vector<Prediction>& entries) const {
  for (size_t i = 0; i < rowMap.size(); ++i)
    mergeRow(output.data() + i * kClasses, entries[static_cast<size_t>(rowMap[i])]);
}

// Folds one row of four class scores into the entry's six slots. The first row is stored as it is;
// a second one either confirms the reference, replaces the first or is ignored.
void DNAModelApply::Predictor::mergeRow(const double* p, Prediction& e) const {
  if (e.flags & Prediction::kDebug)
    std::fprintf(stderr, "Pred %d/%d %f,%f,%f,%f\n", e.index, e.count, p[0], p[1], p[2], p[3]);
  // The mirrored row scores the candidates swapped: its first-candidate
  // classes land on the second candidate's slots.
  const double direct[6] = {p[0], p[1], p[2], 0, p[3], 0};
  // For p = {0.1, 0.2, 0.6, 0.1} the best slot is 5 here but 2 in the direct layout. Slot 4 takes
  // p[3] in both, since it involves both candidates.
  const double mirrored[6] = {p[0], 0, 0, p[1], p[3], p[2]};
  const double* g = e.count == 0 ? direct : mirrored;
  // On a tie the lowest slot wins, so the reference is preferred.
  const int best = static_cast<int>(std::max_element(g, g + 6) - g);
  if (e.count == 0) {
    std::copy(g, g + 6, e.prob);
    e.cls = static_cast<int16_t>(best);
  } else if (best == 0) {
    // Both orders call the reference: certain of it.
    if (e.cls == 0) {
      std::fill(e.prob, e.prob + 6, 0.0);
      e.prob[0] = 1;
    }
  } else if (e.cls == 0 || e.prob[0] > p[0]) {
    // The mirrored row calls a variant and wins if the first called the reference or gave it a
    // higher probability: 0.3 against 0.1 replaces, equal values keep the first. A mirrored
    // reference call never displaces a variant call.
    std::copy(g, g + 6, e.prob);
    e.cls = static_cast<int16_t>(best);
  }
  // Raised last, so the debug line above prints the same pass number as debugRow.
  ++e.count;
}
