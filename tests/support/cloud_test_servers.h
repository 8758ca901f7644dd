#pragma once
// The cloud as the object-store tests see it, all on 127.0.0.1: an
// instance-metadata service with fixed answers, and gates for the object
// server that check every S3 (Signature Version 4) or OSS signature with
// the test keys as the providers do, answer 403 to a wrong one and 301
// with the bucket's region to a request sent to another region.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_object_server.h"

class MetadataServer {
 public:
  MetadataServer();
  std::string address() const { return "127.0.0.1:" + server_.portText(); }
  // Answers path with 200 and body; other paths get 404.
  void set(const std::string& path, const std::string& body);
  // The paths asked, in order.
  std::vector<std::string> paths();

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  ScriptedServer server_;
};

struct CloudKeys {
  std::string id, secret, token;  // token empty: the request must carry none
};

// Objects are named "/" + bucket + key. bucket_regions: the buckets and
// where they live.
ObjectGate s3_gate(CloudKeys keys, std::map<std::string, std::string> bucket_regions);
// region: the label of the endpoint every request must use
// ("cn-hangzhou", "cn-hangzhou-internal").
ObjectGate oss_gate(CloudKeys keys, std::string region);

// "%XX" back to its byte.
std::string percent_decode(const std::string& text);
