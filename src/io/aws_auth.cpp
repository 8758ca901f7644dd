#include "io/aws_auth.h"

#include <cstdlib>
#include <ctime>

#include "io/aws_credentials.h"
#include "io/aws_sign.h"

const std::string& s3_domain() {
  static const std::string domain = [] {
    const char* value = std::getenv("QUILLMAR_S3_DOMAIN");
    return std::string(value && *value ? value : "amazonaws.com");
  }();
  return domain;
}

void AWSAuth::sign(HTTPRequest& request) {
  (void)credentials_->refresh();
  const std::string& region = region_.empty() ? credentials_->region() : region_;
  sign_aws_request(request, service_, region, credentials_->keys(), s3_domain(), time(nullptr));
}

void AWSAuth::onRedirect(HTTPRequest& request, HTTPResponse& response) {
  auto region = response.headers.find("x-amz-bucket-region");
  if (region != response.headers.end()) {
    const std::string regional = service_ + ".";
    if (request.host.compare(0, regional.size(), regional) == 0) {
      // Path-style: the bucket leads the path; put it back as the host so
      // that signing builds the new region's name from it.
      size_t slash = request.path.find('/', 1);
      request.host = request.path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      request.path = slash == std::string::npos ? std::string("/") : request.path.substr(slash);
    } else {
      size_t cut = request.host.find("." + service_ + ".");
      if (cut != std::string::npos) request.host.resize(cut);
    }
    region_ = region->second;
  }
  const std::string& body = response.content;
  size_t open = body.find("<Endpoint>"), close = body.find("</Endpoint>");
  if (open != std::string::npos && close != std::string::npos && close > open) {
    std::string endpoint = body.substr(open + 10, close - open - 10);
    // An endpoint that names a path-style bucket virtual-hosted takes the
    // bucket out of the path; signing moves it back where it must be.
    if (request.host.compare(0, service_.size() + 1, service_ + ".") == 0) {
      size_t slash = request.path.find('/', 1);
      std::string bucket = request.path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      if (endpoint.compare(0, bucket.size() + 1, bucket + ".") == 0)
        request.path = slash == std::string::npos ? std::string("/") : request.path.substr(slash);
    }
    request.host = endpoint;
  }
  HTTPAuth::onRedirect(request, response);
}
