/*
 * Pairs HTTPFile with a signer held in the same object; auth_ must be set before openObject so
 * that opening can use it.
 */
#include "io/object_store_file.h"

#include "io/aliyun_credentials.h"
#include "io/aws_credentials.h"

S3File::S3File(const char* url, const char* mode) : signer_(AWSCredentials::instance(), "s3") {
  auth_ = &signer_;
  openObject(url, mode, "s3");
}

IOHandle* S3File::dup() {
  auto* copy = new S3File(signer_);
  copy->copyFrom(*this);
  // Set after copyFrom, so the copy signs with its own signer, which lives as long as it does.
  copy->auth_ = &copy->signer_;
  return copy;
}

OSSFile::OSSFile(const char* url, const char* mode) : signer_(AliyunCredentials::instance(), "oss") {
  auth_ = &signer_;
  openObject(url, mode, "oss");
}

IOHandle* OSSFile::dup() {
  auto* copy = new OSSFile(signer_);
  copy->copyFrom(*this);
  copy->auth_ = &copy->signer_;
  return copy;
}
