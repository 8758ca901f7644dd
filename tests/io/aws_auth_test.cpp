// The S3 signer's use of S3's redirects: a region header moves the next
// pass to that region's host and scope, an <Endpoint> names the host.
#include "io/aws_auth.h"

#include <gtest/gtest.h>

#include <string>

#include "base/http/http_test_env.h"
#include "io/aws_credentials.h"

namespace {

TEST(AwsAuth, RedirectsMoveTheNextPassToTheBucketsRegionOrEndpoint) {
  struct Case {
    const char* name;
    const char* bucket;
    const char* region_header;  // x-amz-bucket-region, or null
    const char* content;
    const char* host;  // after the next signature
    const char* path;
    const char* scope_region;
  };
  const Case cases[] = {
      {"a region header", "bkt", "eu-west-1", "", "bkt.s3.eu-west-1.amazonaws.com", "/k/x.bam", "eu-west-1"},
      {"a region header for a dotted bucket", "my.bkt", "eu-west-1", "", "s3.eu-west-1.amazonaws.com",
       "/my.bkt/k/x.bam", "eu-west-1"},
      {"an endpoint", "bkt", nullptr, "<Error><Endpoint>bkt.s3.eu-west-1.amazonaws.com</Endpoint></Error>",
       "bkt.s3.eu-west-1.amazonaws.com", "/k/x.bam", "us-east-1"},
      {"an endpoint with the region", "bkt", "eu-west-1",
       "<Error><Endpoint>bkt.s3.eu-west-1.amazonaws.com</Endpoint></Error>", "bkt.s3.eu-west-1.amazonaws.com",
       "/k/x.bam", "eu-west-1"},
      {"an endpoint for a dotted bucket", "my.bkt", "eu-west-1",
       "<Error><Endpoint>my.bkt.s3.eu-west-1.amazonaws.com</Endpoint></Error>", "s3.eu-west-1.amazonaws.com",
       "/my.bkt/k/x.bam", "eu-west-1"},
      {"neither", "bkt", nullptr, "<Error/>", "bkt.s3.us-east-1.amazonaws.com", "/k/x.bam", "us-east-1"},
  };
  ScopedEnv id("AWS_ACCESS_KEY_ID", "ID"), secret("AWS_SECRET_ACCESS_KEY", "SECRET"),
      token("AWS_SESSION_TOKEN", nullptr), region("AWS_DEFAULT_REGION", "us-east-1");
  AWSCredentials credentials(AWSCredentials::kEnvironment, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AWSAuth auth(&credentials, "s3");
    HTTPRequest request;
    request.method = "HEAD";
    request.scheme = "https";
    request.host = c.bucket;
    request.path = "/k/x.bam";
    auth.sign(request);
    HTTPResponse response;
    response.status = 301;
    if (c.region_header) response.headers["x-amz-bucket-region"] = c.region_header;
    response.content = c.content;
    auth.onRedirect(request, response);
    auth.sign(request);
    EXPECT_EQ(request.host, c.host);
    EXPECT_EQ(request.path, c.path);
    EXPECT_NE(request.headers["Authorization"].find(std::string("/") + c.scope_region + "/s3/aws4_request"),
              std::string::npos);
    // A duplicate's signer carries the region on.
    AWSAuth copy = auth;
    EXPECT_EQ(copy.region(), c.region_header ? c.region_header : "");
  }
}

}  // namespace
