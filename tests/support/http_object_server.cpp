#include "support/http_object_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

ObjectServerOptions dated(std::string head_extra) {
  ObjectServerOptions options;
  options.head_extra = std::move(head_extra);
  return options;
}

}  // namespace

ObjectServer::ObjectServer(std::string data, std::string head_extra)
    : ObjectServer(std::map<std::string, std::string>{{"/x.bam", std::move(data)}}, std::move(head_extra)) {}

ObjectServer::ObjectServer(std::map<std::string, std::string> objects, std::string head_extra)
    : ObjectServer(std::move(objects), dated(std::move(head_extra))) {}

ObjectServer::ObjectServer(std::map<std::string, std::string> objects, ObjectServerOptions options)
    : objects_(std::move(objects)), options_(std::move(options)), server_(options_.cert, options_.key) {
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

bool ObjectServer::object(const std::string& path, size_t& size, size_t first, size_t n, std::string* bytes) {
  auto found = objects_.find(path);
  if (found == objects_.end()) return false;
  if (!options_.files) {
    size = found->second.size();
    if (bytes) *bytes = first < size ? found->second.substr(first, n) : std::string();
    return true;
  }
  int fd = ::open(found->second.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  size = static_cast<size_t>(st.st_size);
  if (bytes) {
    size_t take = first < size ? std::min(n, size - first) : 0;
    bytes->resize(take);
    ssize_t got = take ? pread(fd, bytes->data(), take, static_cast<off_t>(first)) : 0;
    bytes->resize(got < 0 ? 0 : static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

ScriptedAnswer ObjectServer::answer(const RecordedRequest& r) {
  std::string path = r.target;
  if (options_.gate) {
    ScriptedAnswer refused = options_.gate(r, path);
    if (!refused.raw.empty() || refused.close_now || refused.silent) return refused;
  }
  size_t size = 0;
  if (!object(path, size, 0, 0, nullptr)) return ScriptedAnswer{"HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"};
  if (r.method == "HEAD") {
    if (head_status != 200)
      return ScriptedAnswer{"HTTP/1.1 " + std::to_string(head_status) + " No\r\nContent-Length: 0\r\n\r\n"};
    return ScriptedAnswer{"HTTP/1.1 200 OK\r\n" + options_.head_extra + "Content-Length: " + std::to_string(size) +
                          "\r\n\r\n"};
  }
  long long first = 0, last = 0;
  auto asked = r.headers.find("range");
  if (asked == r.headers.end() || sscanf(asked->second.c_str(), "bytes=%lld-%lld", &first, &last) != 2 ||
      first < 0 || last < first || static_cast<size_t>(first) >= size)
    return ScriptedAnswer{http_answer(416, "")};
  std::string body;
  (void)object(path, size, static_cast<size_t>(first), static_cast<size_t>(last - first + 1), &body);
  last = first + static_cast<long long>(body.size()) - 1;
  std::string range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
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
    case Fault::kIgnoreRange: {
      std::string whole;
      (void)object(path, size, 0, size, &whole);
      return ScriptedAnswer{http_answer(200, whole)};
    }
    case Fault::kWrongRange:
      range = "bytes " + std::to_string(first + 1) + "-" + std::to_string(last + 1) + "/*";
      break;
    case Fault::kOversized:
      body += "!";
      range = "bytes " + std::to_string(first) + "-" + std::to_string(last + 1) + "/*";
      break;
    case Fault::kStalled:
    case Fault::kTrickle: {
      std::string whole = http_answer(206, body, "Content-Range: " + range + "\r\n");
      size_t head = whole.size() - body.size();
      // At most 200 bytes (ten seconds) of it, then the end: a client
      // without a bound on the whole exchange still finishes.
      if (f == Fault::kTrickle) return ScriptedAnswer{whole.substr(0, head + 200), true, false, false, 50, head};
      return ScriptedAnswer{whole.substr(0, head + body.size() / 2), false, true};
    }
    case Fault::kTruncated:
      return ScriptedAnswer{"HTTP/1.1 206 Partial\r\nContent-Range: " + range + "\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2),
                            true};
  }
  return ScriptedAnswer{http_answer(206, body, "Content-Range: " + range + "\r\n")};
}
