// The TN model file: a model-file container whose payload is one compact
// JSON document {"Models":{"INDEL":{...},"SNP":{...}}}, each type holding its
// "Features" (joined with ','), "ModelType" ("RF"), the forest's text under
// the model-kind name, and "cutoff".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/calling/model_file.h"
#include "algo/vmodel/tn_model.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "vcf/vcf_header.h"

namespace {

using nlohmann::json;

std::string joinFeatures(const std::vector<std::string>& features) {
  std::string out;
  for (size_t i = 0; i < features.size(); ++i) {
    if (i) out += ',';
    out += features[i];
  }
  return out;
}

// A cutoff must be a JSON number; the library would also turn a boolean into
// one, so that case gets the library's own type error.
float cutoffOf(const json& type) {
  const json& cutoff = type.at("cutoff");
  if (cutoff.is_boolean()) throw json::type_error::create(302, "type must be number, but is boolean", &cutoff);
  return cutoff.get<float>();
}

// Refuses, before it is used, a forest that cannot score this type's
// feature rows with the probability of class 1.
void checkForest(const std::string& prefix, const std::string& type, const TNModel::TypeModel& m) {
  const std::string forest = prefix + "The " + type + " forest ";
  if (m.forest.empty()) throw RuntimeError(forest + "has no trees");
  const std::vector<int> labels = m.forest.classLabels();
  if (labels != std::vector<int>{0, 1})
    throw RuntimeError(forest + "is not a classifier of the two classes 0 and 1");
  if (m.forest.variableCount() != static_cast<int>(m.features.size()))
    throw RuntimeError(forest + "has " + std::to_string(m.forest.variableCount()) + " variables for " +
                       std::to_string(m.features.size()) + " features");
}

// A cutoff as the model files have always printed it: 15 significant
// digits (0.46 in single precision is 0.46000000834465), and an integral
// value without a fraction (0, not 0.0).
json cutoffValue(float cutoff) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", static_cast<double>(cutoff));
  const double v = std::strtod(text, nullptr);
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return json(static_cast<int64_t>(v));
  return json(v);
}

}  // namespace

std::vector<std::string> splitCommaList(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    const size_t comma = text.find(',', from);
    if (comma == std::string::npos) {
      out.push_back(text.substr(from));
      break;
    }
    out.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  return out;
}

bool TNModel::load(const std::string& path) {
  std::string header, payload;
  if (!read_model_file(path.c_str(), header, payload)) throw RuntimeError(ERRTXT("Failed to load the model file."));
  // Every fault of the document names the file and the field: a model of
  // another kind would otherwise end the run in the JSON library's words.
  const std::string prefix = std::string(ERRTXT("Failed to load the model file.")) + " " + path + ": ";
  std::string field = "the document";
  try {
    const json root = json::parse(payload);
    if (!root.is_object()) (void)root.at("Models");  // the library's type error
    if (!root.contains("Models")) throw RuntimeError(prefix + "it is no TN model file, it has no Models");
    static const json kEmpty = json::object();
    const json& models = root["Models"];
    const std::vector<std::string>& types = tnVariantTypes();
    for (size_t t = 0; t < types.size(); ++t) {
      TypeModel& m = typeModels[t];
      const std::string at = "Models." + types[t] + ".";
      field = "Models." + types[t];
      const json& type = models.is_object() && models.contains(types[t]) ? models[types[t]] : kEmpty;
      field = at + "cutoff";
      m.cutoff = cutoffOf(type);
      field = at + "ModelType";
      m.modelType = type.contains("ModelType") ? type["ModelType"].get<std::string>() : "RF";
      field = type.contains("Features") ? at + "Features" : "Features";
      m.features = splitCommaList(type.contains("Features") ? type["Features"].get<std::string>()
                                                           : root.at("Features").get<std::string>());
      field = at + m.modelType;
      try {
        m.forest.readText(type.at(m.modelType).get<std::string>());
      } catch (const RuntimeError& e) {
        throw RuntimeError(prefix + "The " + types[t] + " forest cannot be read: " + e.what());
      }
      checkForest(prefix, types[t], m);
    }
  } catch (const json::exception& e) {
    throw RuntimeError(prefix + "field " + field + ": " + e.what());
  }
  expressions.clear();
  for (const VCFHeader* input : *inputs) {
    for (const TypeModel& m : typeModels) {
      try {
        expressions.push_back(std::make_unique<VariantExpression>(*input, m.features));
      } catch (const RuntimeError& e) {
        throw RuntimeError(std::string(e.what()) + ". Please use Quillmar Kelsomir tumor/normal vcf as input.");
      }
    }
  }
  return true;
}

std::string tnModelFileHeader(const std::tm& date) {
  char line[96];
  std::snprintf(line, sizeof line, "##Created on %d-%d-%d by Quillmar Inc \n", date.tm_year + 1900, date.tm_mon + 1,
                date.tm_mday);
  return line;
}

void writeTNModelFile(const std::string& path, const std::vector<TNModel::TypeModel>& models) {
  const std::vector<std::string>& types = tnVariantTypes();
  // JSON has no value for a non-finite number: the library would write
  // null, and no reader could load the file.
  for (size_t t = 0; t < types.size(); ++t)
    if (!std::isfinite(models[t].cutoff))
      throw RuntimeError(ERRFMT("Cannot write the model file %s: the %s cutoff is not a finite number", path.c_str(),
                                types[t].c_str()));
  json root = json::object();
  for (size_t t = 0; t < types.size(); ++t) {
    const TNModel::TypeModel& m = models[t];
    json& type = root["Models"][types[t]];
    type["cutoff"] = cutoffValue(m.cutoff);
    type["ModelType"] = m.modelType;
    type[m.modelType] = m.forest.writeText();
    type["Features"] = joinFeatures(m.features);
  }
  const std::time_t now = std::time(nullptr);
  std::tm date{};
  localtime_r(&now, &date);
  if (!write_model_file(path.c_str(), tnModelFileHeader(date), root.dump()))
    throw RuntimeError(ERRTXT("Failed to open the model file to write."));
}
