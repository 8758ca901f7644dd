#pragma once
// AWS Signature Version 4 in its Authorization-header form, for S3
// requests, and the digest and text helpers it is made of.
#include <ctime>
#include <string>
#include <vector>

#include "base/http/http_client.h"

std::string hmac_sha256(const std::string& key, const std::string& data);
// Of the strings joined by "\n" (none after the last).
std::string hmac_sha256_lines(const std::string& key, const std::vector<std::string>& lines);
std::string sha256(const std::string& data);
std::string sha256_lines(const std::vector<std::string>& lines);
std::string hex_lower(const std::string& bytes);
// The upper-case partner of to_lower (base/http/http_text.h).
std::string to_upper(std::string s);
// Without leading and trailing blanks and tabs.
std::string trim(const std::string& s);
bool ends_with(const std::string& s, const std::string& suffix);

// One consistent copy of the keys a request is signed with.
struct AWSKeys {
  std::string id, secret, token;
};

// "AWS4" + secret through the scope date, region, service and "aws4_request".
std::string aws_signing_key(const std::string& secret, const std::string& date, const std::string& region,
                            const std::string& service);

// The hexadecimal signature of a canonical request (its lines) made at
// time_text ("20130524T000000Z").
std::string aws_signature(const std::vector<std::string>& canonical, const std::string& time_text,
                          const std::string& region, const std::string& service, const std::string& secret);

// Signs request in place at time now: X-Amz-Date, X-Amz-Content-SHA256, the
// token when there is one, Host (a bare bucket completed as
// bucket.SERVICE.REGION.DOMAIN, or SERVICE.REGION.DOMAIN with the bucket
// leading the path when its name holds a ".") and Authorization over host,
// content-type and x-amz-* headers. The path is signed as held: the
// caller percent-encodes keys.
void sign_aws_request(HTTPRequest& request, const std::string& service, const std::string& region,
                      const AWSKeys& keys, const std::string& domain, time_t now);
