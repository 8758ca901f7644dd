#include "support/http_object_server.h"

#include <cstdio>

ObjectServer::ObjectServer(std::string data, std::string head_extra)
    : ObjectServer(std::map<std::string, std::string>{{"/x.bam", std::move(data)}}, std::move(head_extra)) {}

ObjectServer::ObjectServer(std::map<std::string, std::string> objects, std::string head_extra)
    : objects_(std::move(objects)), head_extra_(std::move(head_extra)) {
  server_.setHandler([this](const RecordedRequest& r) { return answer(r); });
}

std::vector<std::string> ObjectServer::lines() {
  std::vector<std::string> out;
  for (const auto& r : server_.requests()) {
    auto range = r.headers.find("range");
    out.push_back(r.method + (range == r.headers.end() ? "" : " " + range->second));
  }
  return out;
}

std::vector<std::string> ObjectServer::targets(const std::string& method) {
  std::vector<std::string> out;
  for (const auto& r : server_.requests())
    if (r.method == method) out.push_back(r.target);
  return out;
}

ScriptedAnswer ObjectServer::answer(const RecordedRequest& r) {
  auto object = objects_.find(r.target);
  if (object == objects_.end()) return ScriptedAnswer{"HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"};
  const std::string& data = object->second;
  if (r.method == "HEAD") {
    if (head_status != 200)
      return ScriptedAnswer{"HTTP/1.1 " + std::to_string(head_status) + " No\r\nContent-Length: 0\r\n\r\n"};
    return ScriptedAnswer{"HTTP/1.1 200 OK\r\n" + head_extra_ + "Content-Length: " + std::to_string(data.size()) +
                          "\r\n\r\n"};
  }
  long long first = 0, last = 0;
  auto asked = r.headers.find("range");
  if (asked == r.headers.end() || sscanf(asked->second.c_str(), "bytes=%lld-%lld", &first, &last) != 2 ||
      first < 0 || last < first || static_cast<size_t>(first) >= data.size())
    return ScriptedAnswer{http_answer(416, "")};
  std::string body = data.substr(first, last - first + 1);
  last = first + static_cast<long long>(body.size()) - 1;
  std::string range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(data.size());
  Fault f = Fault::kNone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_count > 0) --fault_count, f = fault;
  }
  switch (f) {
    case Fault::kNone: break;
    case Fault::kStatus500: return ScriptedAnswer{http_answer(500, "busy")};
    case Fault::kDrop: return ScriptedAnswer{"", false, false, true};
    case Fault::kSilent: return ScriptedAnswer{"", false, true};
    case Fault::kIgnoreRange: return ScriptedAnswer{http_answer(200, data)};
    case Fault::kWrongRange:
      range = "bytes " + std::to_string(first + 1) + "-" + std::to_string(last + 1) + "/*";
      break;
    case Fault::kOversized:
      body += "!";
      range = "bytes " + std::to_string(first) + "-" + std::to_string(last + 1) + "/*";
      break;
    case Fault::kTruncated:
      return ScriptedAnswer{"HTTP/1.1 206 Partial\r\nContent-Range: " + range + "\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2),
                            true};
  }
  return ScriptedAnswer{http_answer(206, body, "Content-Range: " + range + "\r\n")};
}
