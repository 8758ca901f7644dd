#include "io/cloud_metadata.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/http/http_client.h"

std::string metadata_address(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

bool metadata_get(const std::string& address, const std::string& path, std::string& body) {
  HTTPClient client;
  client.timeout_ms = kMetadataTimeoutMs;
  client.setupOpener();
  HTTPRequest request;
  request.method = "GET";
  request.scheme = "http";
  size_t colon = address.rfind(':');
  request.host = address.substr(0, colon);
  if (colon != std::string::npos) request.port = address.substr(colon + 1);
  request.path = path;
  request.direct = 1;
  request.close = 1;
  HTTPResponse response;
  HTTPAuth plain;
  if (!client.send(request, response, plain) || response.status != 200) return false;
  body = response.content;
  return true;
}

int64_t parse_utc_stamp(const std::string& text) {
  for (const char* format : {"%Y%m%dT%H%M%SZ", "%Y-%m-%dT%H:%M:%SZ"}) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    const char* end = strptime(text.c_str(), format, &tm);
    if (end && *end == '\0') return static_cast<int64_t>(timegm(&tm));
  }
  return -1;
}

std::string map_value(const std::map<std::string, std::string>& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

std::string user_home(bool from_environment) {
  if (const char* home = from_environment ? std::getenv("HOME") : nullptr) return home;
  struct passwd entry, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &entry, buf, sizeof buf, &found) != 0 || !found || !found->pw_dir) return "";
  return found->pw_dir;
}

int file_changed_since(const std::string& path, time_t* stamp) {
  if (!stamp) return 0;
  if (*stamp + kRecheckSeconds >= time(nullptr)) return 1;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  if (st.st_mtime <= *stamp) return 1;
  *stamp = st.st_mtime;
  return 0;
}
