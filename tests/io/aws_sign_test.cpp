// Signature Version 4 against the published AWS examples.
#include "io/aws_sign.h"

#include <gtest/gtest.h>

#include <string>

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
