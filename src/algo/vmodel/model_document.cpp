#include "algo/vmodel/model_document.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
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

// The classifier texts of a model document are megabytes of JSON string
// each, which the JSON library builds a character at a time and then copies
// into the document. Such a string value of the top-level object is decoded
// here in one pass instead, and the rest of the document, with the value
// left as "", goes through the library. Whatever this road is not sure of
// (a byte outside printable ASCII, an escape beyond ASCII, a top-level key
// that is escaped or seen twice, a rest that does not parse) sends the
// whole payload through the library, so that what is accepted, what is
// read and every message stay the library's.
constexpr size_t kLongValue = 1 << 16;  // shorter values stay with the library

size_t skipBlanks(const std::string& s, size_t at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  return at;
}

// The closing quote of the string whose content begins at `at`, or npos.
size_t closingQuote(const std::string& s, size_t at) {
  while (at < s.size()) {
    const char c = s[at];
    if (c == '"') return at;
    at += c == '\\' ? 2 : 1;
  }
  return std::string::npos;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a JSON string's content of printable ASCII and escapes of
// ASCII characters; false for anything else.
bool decodeAscii(std::string_view raw, std::string& out) {
  out.resize(raw.size());
  char* o = out.data();
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c != '\\') {
      if (c < 0x20 || c >= 0x7F) return false;
      *o++ = static_cast<char>(c);
      continue;
    }
    if (++i >= raw.size()) return false;
    switch (raw[i]) {
      case '"': *o++ = '"'; break;
      case '\\': *o++ = '\\'; break;
      case '/': *o++ = '/'; break;
      case 'b': *o++ = '\b'; break;
      case 'f': *o++ = '\f'; break;
      case 'n': *o++ = '\n'; break;
      case 'r': *o++ = '\r'; break;
      case 't': *o++ = '\t'; break;
      case 'u': {
        if (i + 4 >= raw.size()) return false;
        int v = 0;
        for (size_t k = 1; k <= 4; ++k) {
          const int d = hexDigit(raw[i + k]);
          if (d < 0) return false;
          v = v * 16 + d;
        }
        if (v >= 0x80) return false;
        *o++ = static_cast<char>(v);
        i += 4;
        break;
      }
      default: return false;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}

struct LongValue {
  std::string_view key;
  size_t begin, end;  // the content, quotes excluded
  std::string text;
};

// The long string values of the top-level object's keys; false when the
// document is not one this road reads.
bool findLongValues(const std::string& s, std::vector<LongValue>& found) {
  size_t i = skipBlanks(s, 0);
  if (i >= s.size() || s[i] != '{') return false;
  std::vector<std::string_view> keys;
  int depth = 0;
  bool keyNext = false;  // at depth 1, after '{' or ','
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      const size_t close = closingQuote(s, i + 1);
      if (close == std::string::npos) return false;
      if (depth != 1 || !keyNext) {
        i = close;
        continue;
      }
      const std::string_view key(s.data() + i + 1, close - i - 1);
      if (key.find('\\') != std::string_view::npos) return false;
      for (std::string_view k : keys)
        if (k == key) return false;
      keys.push_back(key);
      keyNext = false;
      size_t j = skipBlanks(s, close + 1);
      if (j >= s.size() || s[j] != ':') return false;
      j = skipBlanks(s, j + 1);
      if (j < s.size() && s[j] == '"') {
        const size_t end = closingQuote(s, j + 1);
        if (end == std::string::npos) return false;
        if (end - (j + 1) >= kLongValue) found.push_back({key, j + 1, end, {}});
        i = end;
      } else {
        i = j - 1;
      }
      continue;
    }
    if (c == '{' || c == '[') {
      keyNext = depth == 0;
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      keyNext = true;
    }
  }
  for (LongValue& v : found) {
    if (!decodeAscii(std::string_view(s).substr(v.begin, v.end - v.begin), v.text)) return false;
  }
  return true;
}

nlohmann::json parseDocument(const std::string& payload) {
  std::vector<LongValue> found;
  if (findLongValues(payload, found) && !found.empty()) {
    std::string rest;
    size_t from = 0;
    for (const LongValue& v : found) {
      rest.append(payload, from, v.begin - from);
      from = v.end;
    }
    rest.append(payload, from, std::string::npos);
    nlohmann::json doc = nlohmann::json::parse(rest, nullptr, false);
    bool taken = doc.is_object();
    for (const LongValue& v : found) {
      if (!taken) break;
      const auto at = doc.find(v.key);
      taken = at != doc.end() && at->is_string() && at->get_ref<const std::string&>().empty();
    }
    if (taken) {
      for (LongValue& v : found) doc[std::string(v.key)] = std::move(v.text);
      return doc;
    }
  }
  return nlohmann::json::parse(payload);
}

}  // namespace

nlohmann::json readModelDocument(const std::string& name, const std::string& path, ModelReader reader,
                                 const std::vector<const char*>& required) {
  std::string header, payload;
  if (!read_model_file(path.c_str(), header, payload))
    throw RuntimeError(ERRFMT("%s: Failed to load model file %s", name.c_str(), path.c_str()));
  nlohmann::json doc;
  try {
    doc = parseDocument(payload);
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
