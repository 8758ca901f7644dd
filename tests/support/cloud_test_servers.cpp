/*
 * Serves canned metadata answers and builds gates that recompute the signature of an incoming S3
 * or OSS request and compare it with the one sent. Each gate derives bucket, region and key from
 * the host and target, rebuilds the string to sign from the request as received, and signs it with
 * the test keys. A refusal returns before the object name is touched; the name is set once every
 * check has passed. The string helpers at the top supply both gates, so a change to their output
 * changes which signatures match.
 */
#include "support/cloud_test_servers.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdlib>

#include "base/codec/base64.h"

namespace {

// The code goes into the body unescaped; the signature refusals rely on this to close the Code
// element early and add sibling elements after it.
ScriptedAnswer refuse(int status, const std::string& code) {
  return ScriptedAnswer{http_answer(status, "<Error><Code>" + code + "</Code></Error>")};
}

// Returns the raw digest, which may hold zero bytes, hence the explicit length. S3 key derivation
// feeds it back in as the next key, so it must not be hex here.
std::string hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The unsigned loop variable keeps both digit indexes within 0 to 15: byte 0xAF gives "af".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

std::string sha256_hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  return hex(std::string(reinterpret_cast<char*>(out), n));
}

// S3's canonical URI: every byte but the unreserved ones and "/" as %XX.
std::string s3_uri_encode(const std::string& path) {
  // Upper-case digits, unlike hex(): the canonical request is hashed, so the case of an escape
  // changes the signature.
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/')
      out += static_cast<char>(c);
    else
      out += {'%', digits[c >> 4], digits[c & 15]};
  }
  return out;
}

// An absent header and an empty one both give "", which lets the gates compare an empty test token
// directly with a request that carries none.
std::string header(const RecordedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Without start the result is empty; without end it runs to the end of s. The latter serves the
// last field of an Authorization header, which has no comma after it, and a query with no "#".
std::string between(const std::string& s, const std::string& start, const std::string& end) {
  size_t a = s.find(start);
  if (a == std::string::npos) return "";
  a += start.size();
  size_t b = s.find(end, a);
  return s.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// A request line allows no blank and no byte outside ASCII in its target.
bool bad_target(const std::string& target) {
  for (unsigned char c : target)
    if (c <= ' ' || c >= 0x7f) return true;
  return false;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// A malformed or cut-off escape such as "%4" or "%zz" is kept as it is. Decoding is a single pass,
// so "%2541" becomes "%41", and "+" stays "+".
std::string percent_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

MetadataServer::MetadataServer() {
  server_.setHandler([this](const RecordedRequest& r) {
    // set() may change the answers while the server is running, so both sides take the lock. The
    // lookup uses the whole target, query included.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = answers_.find(r.target);
    return ScriptedAnswer{it == answers_.end() ? http_answer(404, "") : http_answer(200, it->second)};
  });
}

void MetadataServer::set(const std::string& path, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[path] = body;
}

std::vector<std::string> MetadataServer::paths() {
  std::vector<std::string> out;
  for (const RecordedRequest& r : server_.requests()) out.push_back(r.target);
  return out;
}

ObjectGate s3_gate(CloudKeys keys, std::map<std::string, std::string> bucket_regions) {
  return [keys, bucket_regions](const RecordedRequest& r, std::string& object) -> ScriptedAnswer {
    if (bad_target(r.target)) return refuse(400, "InvalidURI");
    const std::string host = header(r, "host"), domain = ".amazonaws.com";
    if (!ends_with(host, domain)) return refuse(400, "InvalidHost");
    std::string raw_path = r.target.substr(0, r.target.find('?'));
    std::string decoded = percent_decode(raw_path), bucket, key, region;
    // Path style: for "s3.us-east-1.amazonaws.com" and "/b/k/x" the region is "us-east-1", the
    // bucket "b" and the key "/k/x". The key keeps its leading slash, and is "/" when the path
    // names only a bucket.
    if (host.compare(0, 3, "s3.") == 0) {
      region = host.substr(3, host.size() - 3 - domain.size());
      size_t slash = decoded.find('/', 1);
      bucket = decoded.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      key = slash == std::string::npos ? "/" : decoded.substr(slash);
    } else {
      // Virtual-host style: searching from the right lets the bucket name itself contain dots,
      // even ".s3.".
      size_t label = host.rfind(".s3.");
      if (label == std::string::npos) return refuse(400, "InvalidHost");
      bucket = host.substr(0, label);
      region = host.substr(label + 4, host.size() - label - 4 - domain.size());
      key = decoded;
    }
    auto home = bucket_regions.find(bucket);
    if (home == bucket_regions.end()) return refuse(404, "NoSuchBucket");
    // Comes before the signature checks because the region is part of the credential scope: a
    // request signed for the wrong region should learn the right one, not get a 403.
    if (home->second != region)
      return ScriptedAnswer{http_answer(301, "", "x-amz-bucket-region: " + home->second + "\r\n")};

    const std::string auth = header(r, "authorization");
    const std::string credential = between(auth, "Credential=", ","), names = between(auth, "SignedHeaders=", ",");
    const std::string signature = between(auth, "Signature=", ",");
    const std::string date = header(r, "x-amz-date");
    const std::string scope = date.substr(0, 8) + "/" + region + "/s3/aws4_request";
    if (auth.compare(0, 17, "AWS4-HMAC-SHA256 ") != 0 || credential != keys.id + "/" + scope)
      return refuse(403, "InvalidAccessKeyId");
    if (header(r, "x-amz-security-token") != keys.token) return refuse(403, "InvalidToken");
    // The signature covers this header rather than the body, so the header must first be shown to
    // match the body.
    if (header(r, "x-amz-content-sha256") != sha256_hex(r.body)) return refuse(400, "BadDigest");
    // Encoding the decoded path again makes the result independent of which characters the client
    // chose to escape. The query is taken exactly as sent, so the client must have signed it in
    // that same form.
    std::string canonical = r.method + "\n" + s3_uri_encode(decoded) + "\n" + between(r.target, "?", "#") + "\n";
    // The added ";" ends the last name, so "host;x-amz-date" yields both names. An empty list
    // yields one empty name, which is refused unless such a header exists.
    std::string rest = names + ";";
    for (size_t at = 0, semi; (semi = rest.find(';', at)) != std::string::npos; at = semi + 1) {
      std::string name = rest.substr(at, semi - at);
      if (!r.headers.count(name)) return refuse(403, "SignatureDoesNotMatch");
      canonical += name + ":" + trim(header(r, name)) + "\n";
    }
    // A token that is sent must also be signed. The semicolons around the list and the name make
    // this a match on a whole name, not part of a longer one.
    if (!keys.token.empty() && (";" + names + ";").find(";x-amz-security-token;") == std::string::npos)
      return refuse(403, "InvalidToken");
    // Each header line already ends in a newline, so this leading one makes the blank line that
    // closes the header block.
    canonical += "\n" + names + "\n" + header(r, "x-amz-content-sha256");
    // Each HMAC result becomes the key for the next part, so the order date, region, service,
    // terminator is fixed.
    std::string k = "AWS4" + keys.secret;
    for (const std::string& part : {date.substr(0, 8), region, std::string("s3"), std::string("aws4_request")})
      k = hmac(EVP_sha256(), k, part);
    const std::string to_sign = "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + sha256_hex(canonical);
    // S3 reports what it signed, token included, as the providers do.
    if (hex(hmac(EVP_sha256(), k, to_sign)) != signature)
      return refuse(403, "SignatureDoesNotMatch</Code><CanonicalRequest>" + canonical +
                             "</CanonicalRequest><SignatureProvided>" + signature + "</SignatureProvided><Code>");
    object = "/" + bucket + key;
    return ScriptedAnswer{};
  };
}

ObjectGate oss_gate(CloudKeys keys, std::string region) {
  return [keys, region](const RecordedRequest& r, std::string& object) -> ScriptedAnswer {
    if (bad_target(r.target)) return refuse(400, "InvalidURI");
    const std::string host = header(r, "host"), endpoint = ".oss-" + region + ".aliyuncs.com";
    // The region is part of the required host suffix, so another region is refused here rather
    // than redirected. The size test rejects a host with no bucket label.
    if (!ends_with(host, endpoint) || host.size() == endpoint.size()) return refuse(400, "InvalidHost");
    const std::string bucket = host.substr(0, host.size() - endpoint.size());
    const std::string key = percent_decode(r.target.substr(0, r.target.find('?')));
    if (header(r, "x-oss-security-token") != keys.token) return refuse(403, "InvalidSecurityToken");
    // The map puts the names in sorted order, which the string to sign needs. The security token
    // header has the prefix too, so it is signed when present.
    std::map<std::string, std::string> oss_headers;
    for (const auto& [name, value] : r.headers)
      if (name.compare(0, 6, "x-oss-") == 0) oss_headers[name] = value;
    std::string to_sign = r.method + "\n" + header(r, "content-md5") + "\n" + header(r, "content-type") + "\n" +
                          header(r, "date") + "\n";
    for (const auto& [name, value] : oss_headers) to_sign += name + ":" + value + "\n";
    // The resource is the decoded key without the query, so query parameters do not affect the
    // signature.
    to_sign += "/" + bucket + key;
    const std::string mac = hmac(EVP_sha1(), keys.secret, to_sign);
    const std::string expected = "OSS " + keys.id + ":" + base64_encode(mac.data(), static_cast<unsigned>(mac.size()), true);
    if (header(r, "authorization") != expected)
      return refuse(403, "SignatureDoesNotMatch</Code><StringToSign>" + to_sign + "</StringToSign><Code>");
    object = "/" + bucket + key;
    return ScriptedAnswer{};
  };
}
