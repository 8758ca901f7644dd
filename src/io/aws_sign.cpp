/*
 * Signs an HTTP request in place with OpenSSL's SHA-256 and HMAC. sign_aws_request first settles
 * the date, payload hash, token, method, host and path, then collects the headers to sign into
 * canonical lines. aws_signature hashes those lines and authenticates the result, together with
 * the time and scope, under a key derived from the secret. The order matters: a signed field
 * changed after the lines are collected no longer matches the signature.
 */
#include "io/aws_sign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <map>

#include "base/http/http_text.h"

namespace {

// Separators go only between elements, so an empty element still yields a line: {"a", "", "b"}
// gives "a\n\nb".
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string hmac_sha256(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  // The digest is raw bytes and may contain zeros, so the length n, not a terminator, bounds the
  // string.
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string hmac_sha256_lines(const std::string& key, const std::vector<std::string>& lines) {
  return hmac_sha256(key, join_lines(lines));
}

std::string sha256(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string sha256_lines(const std::vector<std::string>& lines) { return sha256(join_lines(lines)); }

std::string hex_lower(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taking each byte as unsigned keeps both indexes within 0 to 15; 0xAF gives "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string to_upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool ends_with(const std::string& s, const std::string& suffix) {
  // The size test must come first, or the subtraction would wrap for a suffix longer than s.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string aws_signing_key(const std::string& secret, const std::string& date, const std::string& region,
                            const std::string& service) {
  std::string k = "AWS4" + secret;
  // Each raw digest becomes the key of the next round, so the order of the parts is fixed.
  for (const std::string* part : {&date, &region, &service}) k = hmac_sha256(k, *part);
  return hmac_sha256(k, "aws4_request");
}

std::string aws_signature(const std::vector<std::string>& canonical, const std::string& time_text,
                          const std::string& region, const std::string& service, const std::string& secret) {
  const std::string date = time_text.substr(0, 8);
  const std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  return hex_lower(hmac_sha256_lines(aws_signing_key(secret, date, region, service),
                                     {"AWS4-HMAC-SHA256", time_text, scope, hex_lower(sha256_lines(canonical))}));
}

void sign_aws_request(HTTPRequest& request, const std::string& service, const std::string& region,
                      const AWSKeys& keys, const std::string& domain, time_t now) {
  struct tm tm;
  // UTC, as the literal Z in the stamp states.
  gmtime_r(&now, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string time_text = stamp, date = time_text.substr(0, 8);
  const std::string payload = hex_lower(sha256(request.body));
  request.headers["X-Amz-Date"] = time_text;
  request.headers["X-Amz-Content-SHA256"] = payload;
  if (!keys.token.empty()) request.headers["X-Amz-Security-Token"] = keys.token;
  request.method = to_upper(request.method);
  const std::string suffix = "." + domain;
  if (!ends_with(request.host, suffix)) request.host += "." + service + "." + region + suffix;
  // No certificate matches a dotted bucket's virtual host (a wildcard
  // covers one label), so such buckets go path-style: the bucket moves from
  // the host to the front of the path.
  size_t label = request.host.rfind("." + service + ".");
  // For "a.b.s3.R.D", label is 3 and the first dot is at 1, so path "/k" becomes "/a.b/k" and the
  // host "s3.R.D". With "ab.s3.R.D" both positions are 2 and nothing moves.
  if (label != std::string::npos && request.host.find('.') < label) {
    request.path = "/" + request.host.substr(0, label) + request.path;
    request.host.erase(0, label + 1);
  }
  // Set only now, since the steps above may have rewritten the host, and this value gets signed.
  request.headers["Host"] = request.host;

  // The map sorts by lower-case name, which the canonical form requires, and gives names the same
  // order.
  std::map<std::string, std::string> signed_headers;
  for (const auto& [name, value] : request.headers) {
    std::string lower = to_lower(name);
    if (lower == "host" || lower == "content-type" || lower.compare(0, 6, "x-amz-") == 0)
      signed_headers[lower] = trim(value);
  }
  std::vector<std::string> canonical = {request.method, request.path, request.query};
  std::string names;
  for (const auto& [name, value] : signed_headers) {
    canonical.push_back(name + ":" + value);
    names += (names.empty() ? "" : ";") + name;
  }
  // The empty element makes the blank line that ends the header block.
  canonical.insert(canonical.end(), {"", names, payload});

  const std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  const std::string signature = aws_signature(canonical, time_text, region, service, keys.secret);
  request.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + keys.id + "/" + scope +
                                     ", SignedHeaders=" + names + ", Signature=" + signature;
}
