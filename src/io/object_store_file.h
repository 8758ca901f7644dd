#pragma once
// Remote file handles over the object stores: "s3://bucket/key" (Amazon S3)
// and "oss://bucket/key" (Alibaba Cloud OSS), read like any HTTP object
// with every request signed by the handle's own signer over the
// process-wide credentials.
#include "io/aliyun_auth.h"
#include "io/aws_auth.h"
#include "io/http_file.h"

class S3File : public HTTPFile {
 public:
  // Loads the AWS credentials first (their failures are thrown), then
  // opens as HTTPFile does.
  S3File(const char* url, const char* mode);
  [[nodiscard]] IOHandle* dup() override;

 private:
  explicit S3File(const AWSAuth& signer) : signer_(signer) { auth_ = &signer_; }
  AWSAuth signer_;
};

class OSSFile : public HTTPFile {
 public:
  // Loads the Aliyun credentials first (their failures are thrown), then
  // opens as HTTPFile does.
  OSSFile(const char* url, const char* mode);
  [[nodiscard]] IOHandle* dup() override;

 private:
  explicit OSSFile(const AliyunAuth& signer) : signer_(signer) { auth_ = &signer_; }
  AliyunAuth signer_;
};
