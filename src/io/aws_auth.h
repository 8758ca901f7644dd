#pragma once
// The signer of S3 requests: brings the shared credentials up to date,
// signs with Signature Version 4 and learns a bucket's region or endpoint
// from S3's redirects.
#include <string>

#include "base/http/http_client.h"

class AWSCredentials;

// The domain S3 endpoints live under: QUILLMAR_S3_DOMAIN, default
// "amazonaws.com"; read once.
const std::string& s3_domain();

class AWSAuth : public HTTPAuth {
 public:
  AWSAuth(AWSCredentials* credentials, std::string service, std::string region = "")
      : credentials_(credentials), service_(std::move(service)), region_(std::move(region)) {}

  void sign(HTTPRequest& request) override;
  // A region header sends the next pass to the bucket's host in that
  // region (and scope); an <Endpoint> in the body names the host to use.
  void onRedirect(HTTPRequest& request, HTTPResponse& response) override;

  // The region learned from a redirect; empty while none was.
  const std::string& region() const { return region_; }

 private:
  AWSCredentials* credentials_;  // process-wide, not owned
  std::string service_;
  std::string region_;
};
