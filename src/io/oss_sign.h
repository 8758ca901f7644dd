#pragma once
// The OSS header signature: HMAC-SHA1 under the access key secret over the
// verb, content digest and type, date, the x-oss-* headers and the
// resource, sent base64-encoded as "OSS id:signature".
#include <ctime>
#include <map>
#include <string>

#include "base/http/http_client.h"

// The keys one signature is made with (the token may be empty).
struct AliyunAccessKeys {
  std::string id, secret, token;
};

std::string md5_base64(const std::string& data);
std::string hmac_sha1_base64(const std::string& key, const std::string& data);

// "name:value\n" for every header whose lower-cased name begins "x-oss-",
// the name lower-cased, the value as stored, in the map's order.
std::string oss_canonical_headers(const std::map<std::string, std::string>& headers);

// The domain OSS endpoints live under: QUILLMAR_OSS_DOMAIN, default
// "aliyuncs.com"; read once.
const std::string& oss_domain();

// Signs request in place at time now: Date, Content-MD5 and Content-Type
// for a body, X-OSS-Security-Token when there is a token, Host (a bare
// bucket completed as bucket.SERVICE-REGION.DOMAIN) and Authorization. The
// resource is signed with the key as written: the percent-encoding of the
// path is undone for it.
void sign_oss_request(HTTPRequest& request, const std::string& service, const std::string& region,
                      const AliyunAccessKeys& keys, const std::string& domain, time_t now);
