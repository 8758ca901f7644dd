#include "io/http_file.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "base/errfmt.h"
#include "base/http/http_redact.h"
#include "base/http/http_text.h"
#include "base/http/http_url.h"
#include "io/iohandle_open.h"

namespace {

constexpr int kAttempts = 3;

HTTPAuth& default_http_auth() {
  static HTTPAuth auth;
  return auth;
}

// "bytes first-last/total" (total may be "*"); false when malformed.
bool parse_content_range(const std::string& text, int64_t& first, int64_t& last) {
  if (text.compare(0, 6, "bytes ") != 0) return false;
  const char* p = text.c_str() + 6;
  char* end;
  errno = 0;
  long long a = strtoll(p, &end, 10);
  if (end == p || *end != '-' || errno) return false;
  p = end + 1;
  long long b = strtoll(p, &end, 10);
  if (end == p || *end != '/' || errno || b < a) return false;
  first = a;
  last = b;
  return true;
}

}  // namespace

HTTPClient& remote_http_client() {
  static HTTPClient* client = [] {
    auto* c = new HTTPClient;
    c->setupOpener();
    return c;
  }();
  return *client;
}

int64_t parse_http_date(const std::string& text) {
  static const char* const kFormats[] = {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%Y %H:%M:%S %Z",
                                         "%a %b %e %H:%M:%S %Y"};
  for (const char* format : kFormats) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    const char* end = strptime(text.c_str(), format, &tm);
    if (!end || *end != '\0') continue;
    // The RFC 850 form carries a two-digit year, which %Y reads as the
    // first century.
    int year = tm.tm_year + 1900;
    if (year >= 0 && year < 100) tm.tm_year = year < 70 ? year + 100 : year;
    return static_cast<int64_t>(timegm(&tm));
  }
  return -1;
}

HTTPFile::HTTPFile() : BufferIOHandle(false, kMinBuffer), client_(&remote_http_client()), auth_(&default_http_auth()) {}

HTTPFile::HTTPFile(const char* url, const char* mode) : HTTPFile() {
  name_ = redact_url(url);
  if (!checkMode(mode)) return;
  request_.setURL(url);
  stat();
}

bool HTTPFile::checkMode(const char* mode) {
  if (mode && mode[0] == 'w') {
    error_ = errno = EROFS;
    return false;
  }
  return true;
}

void HTTPFile::openObject(const char* url, const char* mode, const char* scheme) {
  name_ = redact_url(url);
  if (!checkMode(mode)) return;
  std::string got_scheme, host, port, user, password, path, query;
  (void)split_url(url, got_scheme, host, port, user, password, path, query);
  if (got_scheme != scheme || host.empty() || !port.empty() || !user.empty() || !password.empty() || path.empty() ||
      !query.empty()) {
    error_ = errno = ENOENT;
    return;
  }
  request_.method = "GET";
  request_.scheme = "https";
  request_.host = host;
  // A space, "+" or a UTF-8 byte is not allowed in a request line as it
  // stands; the object stores decode the path back to the key.
  request_.path = url_encode_path(path);
  stat();
}

void HTTPFile::copyFrom(const HTTPFile& source) {
  mode_ |= kShared;
  client_ = source.client_;
  auth_ = source.auth_;
  request_ = source.request_;
  name_ = source.name_;
  size_ = source.size_;
  mtime_ = source.mtime_;
}

void HTTPFile::stat() {
  std::string method = "HEAD";
  request_.method.swap(method);
  HTTPResponse response;
  bool ok = false;
  // A time-out is not tried again: the user's bound on waiting would
  // otherwise stretch to a multiple of itself.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    response = HTTPResponse();
    ok = client_->send(request_, response, *auth_) && response.status == 200;
    if (ok || response.timed_out) break;
  }
  request_.method.swap(method);
  if (!ok) {
    fail(failureReason(response), response.status == 404 ? ENOENT : response.status == 403 ? EACCES : EIO);
    return;
  }
  auto length = response.headers.find("content-length");
  size_ = length == response.headers.end() ? 0 : strtol(length->second.c_str(), nullptr, 10);
  auto modified = response.headers.find("last-modified");
  mtime_ = modified == response.headers.end() ? -1 : parse_http_date(modified->second);
}

// A server that ignores Range answers 200 with the whole object, and a
// broken one may label other bytes or send too many: taking such a body as
// the range's bytes would hand the reader wrong data without any error.
std::string HTTPFile::rangeFault(const HTTPResponse& response, int64_t start, size_t want) const {
  size_t got = response.content.size();
  if (response.status == 200) {
    if (start != 0) return QM_FMT("server ignored the byte range (status 200 instead of 206)");
    size_t needed = size_ < static_cast<int64_t>(want) ? static_cast<size_t>(size_) : want;
    if (got < needed) return http_text(QM_FMT("response body cut short: got %zu of %zu bytes"), got, needed);
    return "";
  }
  auto range = response.headers.find("content-range");
  int64_t first, last;
  if (range == response.headers.end() || !parse_content_range(range->second, first, last))
    return QM_FMT("server answered a byte range without a valid Content-Range");
  if (first != start)
    return http_text(QM_FMT("server answered another byte range (Content-Range: %s)"), range->second.c_str());
  if (static_cast<size_t>(last - first + 1) != got || got == 0)
    return http_text(QM_FMT("response body does not match its Content-Range: got %zu bytes for %s"), got,
                     range->second.c_str());
  if (got > want) return http_text(QM_FMT("server sent more than the byte range: got %zu of %zu bytes"), got, want);
  return "";
}

std::string HTTPFile::failureReason(const HTTPResponse& response) {
  if (!response.failure.empty()) return response.failure;
  if (response.status == 0) return response.message.empty() ? std::string(QM_FMT("no answer")) : response.message;
  std::string reason = http_text(QM_FMT("HTTP status %d"), response.status);
  // The reason phrase is the server's text: only printable characters go on.
  std::string phrase;
  for (char c : response.message) phrase += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  if (!phrase.empty()) reason += " " + phrase;
  return reason;
}

void HTTPFile::fail(const std::string& reason, int code) {
  failure_ = reason;
  error_ = errno = code;
  // Duplicates of a handle, and the layers above that try again, meet the
  // same failure: the line says it once.
  static std::mutex mutex;
  static std::string last;
  std::string line = ERRFMT("Failed to read %s: %s\n", name_.c_str(), reason.c_str());
  std::lock_guard<std::mutex> lock(mutex);
  if (line == last) return;
  last = line;
  std::fputs(line.c_str(), stderr);
}

const char* HTTPFile::errorString() const { return failure_.empty() ? BufferIOHandle::errorString() : failure_.c_str(); }

int HTTPFile::fill() {
  int64_t start = file_offset_;
  int64_t end = start + static_cast<int64_t>(capacity_);
  if (end > size_) end = size_;
  if (start >= end) return 0;
  size_t want = static_cast<size_t>(end - start);
  char range[64];
  snprintf(range, sizeof range, "bytes=%" PRId64 "-%" PRId64, start, end - 1);
  request_.headers["Range"] = range;
  HTTPResponse response;
  std::string reason;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    response = HTTPResponse();
    bool answered = client_->send(request_, response, *auth_) && response.failure.empty();
    reason = answered && (response.status == 200 || response.status == 206) ? rangeFault(response, start, want)
                                                                           : failureReason(response);
    if (reason.empty() || response.timed_out) break;
  }
  if (!reason.empty()) {
    fail(reason, EIO);
    return -1;
  }
  size_t got = response.content.size() < want ? response.content.size() : want;
  memcpy(buffer_.get(), response.content.data(), got);
  cursor_ = buffer_.get();
  count_ = got;
  file_offset_ += static_cast<int64_t>(got);
  return 0;
}

IOHandle* HTTPFile::dup() {
  auto* copy = new HTTPFile();
  copy->copyFrom(*this);
  return copy;
}

IOHandle* HTTPFile::open(const char* path, const char* mode) { return open_iohandle(path, mode); }

int HTTPFile::close() { return error_ == 0 ? 0 : -1; }

int HTTPFile::setBufferSize(size_t n) {
  if (n > 0 && n < kMinBuffer) n = kMinBuffer;
  return BufferIOHandle::setBufferSize(n);
}

int64_t HTTPFile::seek(int64_t offset, int whence) {
  if (offset == 0 && whence == SEEK_CUR) return tell();
  int64_t target = whence == SEEK_CUR ? offset + tell() : whence == SEEK_END ? offset + size_ : offset;
  if (target < 0 || target > size_) {
    error_ = EINVAL;
    return -1;
  }
  (void)seekBuffered(target);  // the next fill asks for the bytes at the new offset
  return target;
}

int HTTPFile::flush() {
  error_ = EBADF;
  return -1;
}
