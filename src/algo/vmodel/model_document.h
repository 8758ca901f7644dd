#pragma once
// The genotype model document: one JSON object sealed in a model file, holding
// the two classifiers' texts, their feature lists, the feature model's
// parameters, a version stamp and the keys that tie it to a caller. Written
// compactly with its keys in byte order; read by the predictor and by the
// trainer's stencil loader, which share the rules below but word a corrupted
// payload differently.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vmodel {

// The version every writer produces, and the newest any reader accepts.
inline constexpr uint64_t kModelVersion = 20220301;

enum class ModelReader { kPredictor, kStencil };

// Reads, unseals and parses the model file at `path` and checks that the
// keys `required` are present (in that order). Throws RuntimeError with
// `name` and the path when the file cannot be read, is not JSON or misses a
// key; JSON type errors pass through unchanged.
nlohmann::json readModelDocument(const std::string& name, const std::string& path, ModelReader reader,
                                 const std::vector<const char*>& required);

// `model_version` of a document (an integer, or a number truncated), 0
// when absent; any other kind fails with the JSON library's type error.
uint64_t modelVersion(const nlohmann::json& doc);
// Refuses a version newer than kModelVersion.
void checkModelVersion(const std::string& name, const std::string& path, uint64_t version);
// The entries of `model_params` (absent or null: none); values must be strings.
std::map<std::string, std::string> modelParams(const nlohmann::json& doc);
// The feature list under `key`, or `fallback` when absent.
std::vector<std::string> featureList(const nlohmann::json& doc, const char* key,
                                     const std::vector<std::string>& fallback);

// The header line of a model file written now.
std::string modelFileHeader();

// Packing: builds a model document from the parameter document `params`
// (read from `paramPath`), whose `SNP_model` and `INDEL_model` name files of
// classifier texts, and writes it with `write_model_file` to `outputPath`.
// Messages begin with `name`.
void packModel(const std::string& name, const nlohmann::json& params, const std::string& paramPath,
               const std::string& outputPath);

}  // namespace vmodel
