#pragma once
// The tumor-normal variant model: one random forest per variant type (SNP,
// INDEL) over that type's feature expressions. A call is scored by the
// forest of its type; it gets the INFO value ML_PROB (the share of trees
// voting for a true call) and, against the type's cutoff, FILTER "PASS" (or
// its own filters) or the label "MLrejected" beside them. An ML_PROB or
// MLrejected from an earlier scoring is replaced by this model's.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/random_forest.h"
#include "algo/vmodel/variant_expression.h"
#include "vcf/vcf_event.h"

class VCFHeader;
class VCFRecord;

// "SNP", then "INDEL": the order of every per-type list of the model.
const std::vector<std::string>& tnVariantTypes();
// The FILTER label of a rejected call.
extern const std::string kMLRejected;

class TNModel {
 public:
  struct TypeModel {
    RandomForest forest;
    std::vector<std::string> features;  // the forest's variables, in order
    float cutoff = 0;
    std::string modelType;  // the model kind, and the file key of its forest
  };

  // The headers of the inputs the model scores; the first names the sample
  // columns of scored lines. Not owned; must outlive the model.
  explicit TNModel(const std::vector<const VCFHeader*>* inputs);
  virtual ~TNModel();

  // Reads a TN model file and compiles each type's features against every
  // input header. Throws on every failure; true otherwise.
  bool load(const std::string& path);

  // Rebuilds `record` from the line, scores it and marks it. Safe to call
  // from many threads at once on one loaded model.
  void predict(const VCFEvent& line, VCFRecord& record) const;

  const std::vector<const VCFHeader*>* inputs;
  // Per input header, one compiled feature set per variant type.
  std::vector<std::unique_ptr<VariantExpression>> expressions;
  std::vector<TypeModel> typeModels;  // one per entry of tnVariantTypes()
};

// The record of a data line: alleles point into the line (valid while it
// is), values are kept verbatim, QUAL "." reads as 0, FILTER "PASS" and "."
// give no filter, an INFO item without a value (or with an empty one) is a
// flag named by the whole item. Sample columns are named by `samples`; a
// line without FORMAT gives no FORMAT values. Throws RuntimeError for a line
// with more sample columns than names.
void rebuildTNRecord(const VCFEvent& line, const std::vector<std::string>& samples, VCFRecord& record);

// 0 (SNP) when REF and the first ALT are one character each, else 1 (INDEL).
int tnVariantType(const VCFRecord& record);

// A comma-separated list as the model's files write it: "a,,b," gives a, an
// empty element and b (a trailing comma adds none); "" gives none; blanks
// stay part of the elements.
std::vector<std::string> splitCommaList(const std::string& text);

// The header line of a TN model file written on `date` (local time).
std::string tnModelFileHeader(const std::tm& date);

// Writes a TN model file of the type models (one per entry of
// tnVariantTypes()) dated today. Throws RuntimeError, writing nothing, when
// a cutoff is not finite, and when the file cannot be written.
void writeTNModelFile(const std::string& path, const std::vector<TNModel::TypeModel>& models);
