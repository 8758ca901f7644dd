/*
 * Builds the signature header for an object store request and fills in the headers it depends on.
 * sign_oss_request works in a fixed order: date, body digest and token headers first, then host
 * and bucket, then the resource, and last the text to sign, which is put together from those
 * results. The request is changed in place, and headers left from an earlier signing are replaced
 * or erased, so the same request can be signed again.
 */
#include "io/oss_sign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "base/codec/base64.h"
#include "base/http/http_text.h"
#include "base/http/http_url.h"
#include "io/aws_sign.h"

namespace {

std::string base64_of(const unsigned char* bytes, unsigned n) { return base64_encode(bytes, n, true); }

// "a=1&b" as a map ordered by key; the first value of a repeated key wins.
std::map<std::string, std::string> query_pairs(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = item.find('=');
    // Splits at the first '=', so "a=b=c" maps "a" to "b=c"; a bare "b" maps to an empty value,
    // and the empty item in "a=1&&b" is skipped.
    if (!item.empty()) out.emplace(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace

std::string md5_base64(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
  return base64_of(out, n);
}

std::string hmac_sha1_base64(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return base64_of(out, n);
}

std::string oss_canonical_headers(const std::map<std::string, std::string>& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    std::string lower = to_lower(name);
    if (lower.compare(0, 6, "x-oss-") == 0) out += lower + ":" + value + "\n";
  }
  return out;
}

const std::string& oss_domain() {
  static const std::string domain = [] {
    const char* value = std::getenv("QUILLMAR_OSS_DOMAIN");
    // A variable that is set but empty counts as unset.
    return std::string(value && *value ? value : "aliyuncs.com");
  }();
  return domain;
}

void sign_oss_request(HTTPRequest& request, const std::string& service, const std::string& region,
                      const AliyunAccessKeys& keys, const std::string& domain, time_t now) {
  struct tm tm;
  // The date is labelled GMT, so the time must be broken down in UTC rather than local time.
  gmtime_r(&now, &tm);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Written out rather than through strftime, whose names follow the locale.
  char date[64];
  snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
           kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  request.headers["Date"] = date;
  std::string digest, type;
  if (!request.body.empty()) {
    digest = md5_base64(request.body);
    request.headers["Content-MD5"] = digest;
    // Indexing adds an empty Content-Type when the caller set none, so the header and the signed
    // value agree.
    type = request.headers["Content-Type"];
  } else {
    // Without a body both values are signed as empty, so headers left by an earlier body must not
    // be sent.
    request.headers.erase("Content-MD5");
    request.headers.erase("Content-Type");
  }
  if (!keys.token.empty())
    request.headers["X-OSS-Security-Token"] = keys.token;
  else
    request.headers.erase("X-OSS-Security-Token");
  request.method = to_upper(request.method);

  const std::string suffix = "." + domain;
  std::string bucket;
  // A completed host takes this branch when the request is signed again, so it is not extended
  // twice. With service "oss", region "r1" and the default domain, "data" becomes
  // "data.oss-r1.aliyuncs.com", from which the bucket is again "data".
  if (ends_with(request.host, suffix)) {
    bucket = request.host.substr(0, request.host.find('.'));
  } else {
    bucket = request.host;
    request.host = bucket + "." + service + "-" + region + suffix;
  }
  if (request.path.empty()) request.path = "/";
  request.headers["Host"] = request.host;

  std::string resource = "/" + bucket + url_decode(request.path);
  if (!request.query.empty()) {
    char sep = '?';
    // The map puts parameters in key order whatever their order in the URL: "b=2&a=1" is signed as
    // "?a=1&b=2".
    for (const auto& [key, value] : query_pairs(request.query)) {
      resource += sep + key + "=" + value;
      sep = '&';
    }
  }
  // An empty digest or type still keeps its line. The token header has to be in place by now,
  // since it is among the headers signed here.
  const std::string to_sign = request.method + "\n" + digest + "\n" + type + "\n" + date + "\n" +
                              oss_canonical_headers(request.headers) + resource;
  request.headers["Authorization"] = "OSS " + keys.id + ":" + hmac_sha1_base64(keys.secret, to_sign);
}
