// The OSS header signature against the provider's published example and
// on the requests the OSS handle sends.
#include "io/oss_sign.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

const char kSecret[] = "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV";

// The published example is a PUT whose Content-MD5 is given rather than
// computed from a body: its headers and resource go through our
// canonicalisation and digest.
TEST(OssSign, PublishedExampleIsReproduced) {
  std::map<std::string, std::string> headers = {{"X-OSS-Magic", "abracadabra"},
                                                {"X-OSS-Meta-Author", "foo@bar.com"},
                                                {"Content-Type", "text/html"},
                                                {"Date", "Thu, 17 Nov 2005 18:49:58 GMT"}};
  // Only the x-oss- names go into the canonical text, lower-cased and one per line. Content-Type
  // and Date are left out because they have lines of their own in the signed text.
  const std::string canonical = oss_canonical_headers(headers);
  EXPECT_EQ(canonical, "x-oss-magic:abracadabra\nx-oss-meta-author:foo@bar.com\n");
  EXPECT_EQ(hmac_sha1_base64(kSecret, "PUT\nODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM=\ntext/html\n"
                                      "Thu, 17 Nov 2005 18:49:58 GMT\n" +
                                          canonical + "/oss-example/nelson"),
            "26NBxoKdsyly4EDv6inkoDft/yA=");
  EXPECT_EQ(md5_base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(OssSign, RequestsAreCompletedAndSignedOverTheirResource) {
  struct Case {
    const char* name;
    const char* host;
    const char* path;
    const char* query;
    const char* body;
    const char* token;
    const char* signed_host;
    const char* resource;
    // What stands between the method and the date line. Without a body the digest and the type are
    // both empty, which leaves two newlines; a body puts its digest on the first of these lines.
    const char* digest_and_type;
  };
  // The resource has the key percent-decoded, so %2B becomes a plus sign. A query key without a
  // value gains an equals sign, which turns uploads&acl=1 into acl=1&uploads= once sorted. An
  // empty path stands for the bucket itself, /bkt/.
  const Case cases[] = {
      {"a GET of an object", "bkt", "/x.bam", "", "", "", "bkt.oss-cn-beijing.aliyuncs.com", "/bkt/x.bam", "\n\n"},
      {"an encoded key is signed as written", "bkt", "/d/a%20b%2B%C3%A9.bam", "", "", "",
       "bkt.oss-cn-beijing.aliyuncs.com", "/bkt/d/a b+\xc3\xa9.bam", "\n\n"},
      {"a host already completed", "bkt.oss-cn-beijing.aliyuncs.com", "", "", "", "",
       "bkt.oss-cn-beijing.aliyuncs.com", "/bkt/", "\n\n"},
      {"a query in key order", "bkt", "/x", "uploads&acl=1", "", "", "bkt.oss-cn-beijing.aliyuncs.com",
       "/bkt/x?acl=1&uploads=", "\n\n"},
      {"a token", "bkt", "/x", "", "", "TOKEN", "bkt.oss-cn-beijing.aliyuncs.com", "/bkt/x", "\n\n"},
      {"a body", "bkt", "/x", "", "abc", "", "bkt.oss-cn-beijing.aliyuncs.com", "/bkt/x",
       "\nkAFQmDzST7DWlj99KOF/cg==\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest request;
    request.method = "get";
    request.host = c.host;
    request.path = c.path;
    request.query = c.query;
    request.body = c.body;
    request.headers["Content-Type"] = "";
    // Range is sent with the request but has no place in the expected signed text.
    request.headers["Range"] = "bytes=0-9";
    AliyunAccessKeys keys{"ID", kSecret, c.token};
    sign_oss_request(request, "oss", "cn-beijing", keys, "aliyuncs.com", 1132253398);
    // Signing a second time must change nothing: the host must not be completed twice, and headers
    // added by the first call must not alter the signature.
    sign_oss_request(request, "oss", "cn-beijing", keys, "aliyuncs.com", 1132253398);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.host, c.signed_host);
    EXPECT_EQ(request.headers["Host"], c.signed_host);
    EXPECT_EQ(request.headers["Date"], "Thu, 17 Nov 2005 18:49:58 GMT");
    EXPECT_EQ(request.headers.count("Content-MD5"), *c.body ? 1u : 0u);
    EXPECT_EQ(request.headers.count("X-OSS-Security-Token"), *c.token ? 1u : 0u);
    std::string token_line = *c.token ? std::string("x-oss-security-token:") + c.token + "\n" : "";
    // Built by hand, apart from the signing code, in the order method, digest, type, date, token
    // line, resource. A different order or a missing newline gives another signature.
    std::string to_sign =
        std::string("GET") + c.digest_and_type + "\nThu, 17 Nov 2005 18:49:58 GMT\n" + token_line + c.resource;
    EXPECT_EQ(request.headers["Authorization"], "OSS ID:" + hmac_sha1_base64(kSecret, to_sign));
  }
}

}  // namespace
