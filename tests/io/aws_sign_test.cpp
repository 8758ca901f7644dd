// Signature Version 4 against the published AWS examples.
#include "io/aws_sign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kExampleId[] = "AKIAIOSFODNN7EXAMPLE";
const char kExampleSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const time_t kExampleTime = 1369353600;  // 20130524T000000Z

TEST(AwsSign, SigningKeyDerivationMatchesThePublishedExample) {
  EXPECT_EQ(hex_lower(aws_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(AwsSign, ListObjectsRequestMatchesThePublishedSignature) {
  HTTPRequest request;
  request.method = "get";
  request.host = "examplebucket.s3.amazonaws.com";
  request.path = "/";
  request.query = "max-keys=2&prefix=J";
  request.headers["Range"] = "bytes=0-9";  // never signed
  sign_aws_request(request, "s3", "us-east-1", {kExampleId, kExampleSecret, ""}, "amazonaws.com", kExampleTime);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.host, "examplebucket.s3.amazonaws.com");
  EXPECT_EQ(request.headers["X-Amz-Content-SHA256"],
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(request.headers["Authorization"],
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(AwsSign, BareBucketsAreCompletedOnceAndTokensAreSigned) {
  HTTPRequest request;
  request.method = "HEAD";
  request.host = "bkt";
  request.path = "/x.bam";
  request.headers["X-Amz-Meta-Note"] = "  a b \t";
  AWSKeys keys{kExampleId, kExampleSecret, "TOKEN"};
  sign_aws_request(request, "s3", "eu-west-1", keys, "amazonaws.com", kExampleTime);
  sign_aws_request(request, "s3", "eu-west-1", keys, "amazonaws.com", kExampleTime);
  EXPECT_EQ(request.host, "bkt.s3.eu-west-1.amazonaws.com");
  EXPECT_EQ(request.headers["X-Amz-Security-Token"], "TOKEN");
  const std::string& auth = request.headers["Authorization"];
  EXPECT_NE(auth.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-meta-note;x-amz-security-token,"),
            std::string::npos)
      << auth;
  EXPECT_EQ(auth.find(kExampleSecret), std::string::npos);
}

}  // namespace

namespace {

// The published GET Object example signs its Range header, which requests
// of ours never carry signed: its canonical request goes through the
// remaining steps alone.
TEST(AwsSign, GetObjectCanonicalRequestGivesThePublishedSignature) {
  const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::vector<std::string> canonical = {"GET",
                                              "/test.txt",
                                              "",
                                              "host:examplebucket.s3.amazonaws.com",
                                              "range:bytes=0-9",
                                              "x-amz-content-sha256:" + empty_hash,
                                              "x-amz-date:20130524T000000Z",
                                              "",
                                              "host;range;x-amz-content-sha256;x-amz-date",
                                              empty_hash};
  EXPECT_EQ(hex_lower(sha256_lines(canonical)), "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(aws_signature(canonical, "20130524T000000Z", "us-east-1", "s3", kExampleSecret),
            "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(AwsSign, DottedBucketsGoPathStyleAndEncodedKeysAreSignedAsSent) {
  struct Case {
    const char* name;
    const char* host;
    const char* path;
    const char* signed_host;
    const char* signed_path;
  };
  const Case cases[] = {
      {"a plain bucket", "bkt", "/x.bam", "bkt.s3.eu-west-1.amazonaws.com", "/x.bam"},
      {"a dotted bucket", "my.bkt", "/x.bam", "s3.eu-west-1.amazonaws.com", "/my.bkt/x.bam"},
      {"a dotted bucket named virtual-hosted", "my.bkt.s3.eu-west-1.amazonaws.com", "/x.bam",
       "s3.eu-west-1.amazonaws.com", "/my.bkt/x.bam"},
      {"an encoded key", "bkt", "/d/a%20b%2B%C3%A9.bam", "bkt.s3.eu-west-1.amazonaws.com", "/d/a%20b%2B%C3%A9.bam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest request;
    request.method = "GET";
    request.host = c.host;
    request.path = c.path;
    AWSKeys keys{kExampleId, kExampleSecret, ""};
    sign_aws_request(request, "s3", "eu-west-1", keys, "amazonaws.com", kExampleTime);
    sign_aws_request(request, "s3", "eu-west-1", keys, "amazonaws.com", kExampleTime);
    EXPECT_EQ(request.host, c.signed_host);
    EXPECT_EQ(request.headers["Host"], c.signed_host);
    EXPECT_EQ(request.path, c.signed_path);
    const std::string payload = request.headers["X-Amz-Content-SHA256"];
    const std::vector<std::string> canonical = {"GET",
                                                c.signed_path,
                                                "",
                                                std::string("host:") + c.signed_host,
                                                "x-amz-content-sha256:" + payload,
                                                "x-amz-date:20130524T000000Z",
                                                "",
                                                "host;x-amz-content-sha256;x-amz-date",
                                                payload};
    EXPECT_NE(request.headers["Authorization"].find(
                  "Signature=" + aws_signature(canonical, "20130524T000000Z", "eu-west-1", "s3", kExampleSecret)),
              std::string::npos);
  }
}

}  // namespace
