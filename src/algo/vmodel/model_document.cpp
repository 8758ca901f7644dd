#include "algo/vmodel/model_document.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "algo/calling/model_file.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace vmodel {

namespace {

// The whole content of a file, byte for byte; false with errno set when it
// cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

nlohmann::json readModelDocument(const std::string& name, const std::string& path, ModelReader reader,
                                 const std::vector<const char*>& required) {
  std::string header, payload;
  if (!read_model_file(path.c_str(), header, payload))
    throw RuntimeError(ERRFMT("%s: Failed to load model file %s", name.c_str(), path.c_str()));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(payload);
  } catch (const nlohmann::json::exception& e) {
    if (reader == ModelReader::kPredictor)
      throw RuntimeError(ERRFMT("%s: The model file %s is corrupted, %s", name.c_str(), path.c_str(), e.what()));
    throw RuntimeError(ERRFMT("%s: The model file %s is corrupted: %s", name.c_str(), path.c_str(), e.what()));
  }
  for (const char* key : required) {
    if (!doc.is_object() || !doc.contains(key))
      throw RuntimeError(ERRFMT("%s: The model file %s is invalid, some required parameters are missing",
                                name.c_str(), path.c_str()));
  }
  return doc;
}

uint64_t modelVersion(const nlohmann::json& doc) {
  if (!doc.is_object() || !doc.contains("model_version")) return 0;
  return doc["model_version"].get<uint64_t>();
}

void checkModelVersion(const std::string& name, const std::string& path, uint64_t version) {
  if (version > kModelVersion)
    throw RuntimeError(ERRFMT("%s: The model file %s version %lu is not supported", name.c_str(), path.c_str(),
                              static_cast<unsigned long>(version)));
}

std::map<std::string, std::string> modelParams(const nlohmann::json& doc) {
  if (!doc.contains("model_params") || doc["model_params"].is_null()) return {};
  return doc["model_params"].get<std::map<std::string, std::string>>();
}

std::vector<std::string> featureList(const nlohmann::json& doc, const char* key,
                                     const std::vector<std::string>& fallback) {
  if (!doc.contains(key)) return fallback;
  return doc[key].get<std::vector<std::string>>();
}

std::string modelFileHeader() {
  char line[256];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(line, sizeof line, "##Created on %F by Quillmar Inc\n", &tm);
  return line;
}

void packModel(const std::string& name, const nlohmann::json& params, const std::string& paramPath,
               const std::string& outputPath) {
  const std::string header = modelFileHeader();
  nlohmann::json doc = nlohmann::json::object();
  // Without these keys every reader refuses the file later, far from the
  // parameter file that lacked them. A document that is no object fails in
  // the JSON library's own words when it is indexed.
  for (const char* key : {"model_ID", "algo_name", "algo_param"}) {
    if (params.is_object() && !params.contains(key))
      throw RuntimeError(ERRFMT("%s: The parameter file %s is invalid, some required parameters are missing",
                                name.c_str(), paramPath.c_str()));
    doc[key] = params[key];
  }
  if (params.contains("model_params")) doc["model_params"] = params["model_params"];
  if (!params.contains("model_version")) {
    doc["model_version"] = kModelVersion;
  } else if (params["model_version"].is_number_integer()) {
    doc["model_version"] = params["model_version"];
  } else {
    doc["model_version"] = params["model_version"].get<uint64_t>();
  }
  for (const char* key : {"SNP_features", "INDEL_features"}) {
    if (params.contains(key)) doc[key] = params[key];
  }
  if (params.contains("SNP_model") && params.contains("INDEL_model")) {
    for (const char* key : {"SNP_model", "INDEL_model"}) {
      const std::string textPath = params[key].get<std::string>();
      std::string text;
      // An unreadable file would otherwise pack as an empty model, which
      // fails only when the model is applied.
      if (!readWholeFile(textPath, text))
        throw RuntimeError(ERRFMT("%s: Failed to read model text file %s: %s", name.c_str(), textPath.c_str(),
                                  std::strerror(errno)));
      doc[key] = std::move(text);
    }
  }
  if (!write_model_file(outputPath.c_str(), header, doc.dump()))
    throw RuntimeError(ERRFMT("%s: Failed to save the model to file.", name.c_str()));
}

}  // namespace vmodel
