#include "base/http/http_redact.h"

#include <cstring>
#include <vector>

#include "base/http/http_text.h"

const char* const kRedacted = "<redacted>";

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Query parameters of the object stores' signed URLs that grant access.
bool is_secret_param(const std::string& name) {
  std::string n = to_lower(name);
  return n.find("signature") != std::string::npos || n.find("token") != std::string::npos ||
         n.find("credential") != std::string::npos || n.find("accesskeyid") != std::string::npos ||
         n == "x-amz-security-token" || n == "password";
}

}  // namespace

bool is_secret_header(const std::string& name) {
  std::string n = to_lower(name);
  return n == "authorization" || n == "proxy-authorization" || ends_with(n, "-security-token");
}

std::string redact_header_value(const std::string& name, const std::string& value) {
  return is_secret_header(name) ? kRedacted : value;
}

std::string redact_query(const std::string& query) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = item.find('=');
    if (eq != std::string::npos && is_secret_param(item.substr(0, eq))) item = item.substr(0, eq + 1) + kRedacted;
    out += item;
    if (amp == std::string::npos) return out;
    out += '&';
    start = amp + 1;
  }
}

std::string redact_url(const std::string& url) {
  std::string out = url;
  size_t q = out.find('?');
  if (q != std::string::npos) out = out.substr(0, q + 1) + redact_query(out.substr(q + 1));
  // user:password@ before the first "/" of the part after "://".
  size_t sep = out.find("://");
  size_t start = sep == std::string::npos ? 0 : sep + 3;
  size_t end = out.find_first_of("/?", start);
  if (end == std::string::npos) end = out.size();
  size_t at = out.rfind('@', end);
  if (at != std::string::npos && at >= start) {
    size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < at) out = out.substr(0, colon + 1) + kRedacted + out.substr(at);
  }
  return out;
}

std::string redact_echoes(const std::string& text, const std::map<std::string, std::string>& request_headers) {
  std::vector<std::string> secrets;
  for (const auto& [name, value] : request_headers) {
    if (!is_secret_header(name)) continue;
    secrets.push_back(value);
    // "AWS4-HMAC-SHA256 ..., Signature=HEX" and "OSS id:SIGNATURE".
    size_t sig = value.rfind("Signature=");
    if (sig != std::string::npos) secrets.push_back(value.substr(sig + 10));
    size_t colon = value.rfind(':');
    if (colon != std::string::npos) secrets.push_back(value.substr(colon + 1));
  }
  std::string out = text;
  for (const std::string& secret : secrets) {
    if (secret.size() < 8) continue;  // too short to be a key, and would match ordinary text
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + std::strlen(kRedacted)))
      out.replace(at, secret.size(), kRedacted);
  }
  return out;
}
