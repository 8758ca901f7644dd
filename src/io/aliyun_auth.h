#pragma once
// The signer of OSS requests: brings the shared Aliyun credentials up to
// date and signs with the OSS header signature.
#include <string>

#include "base/http/http_client.h"

class AliyunCredentials;

class AliyunAuth : public HTTPAuth {
 public:
  AliyunAuth(AliyunCredentials* credentials, std::string service)
      : credentials_(credentials), service_(std::move(service)) {}
  void sign(HTTPRequest& request) override;

 private:
  AliyunCredentials* credentials_;  // process-wide, not owned
  std::string service_;
};
