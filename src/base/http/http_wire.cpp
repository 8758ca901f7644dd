#include "base/http/http_wire.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "base/http/http_text.h"

namespace {

bool write_text(Connection& conn, const std::string& text) { return conn.write(text.data(), text.size()); }

constexpr size_t kBodyPiece = 1024;
constexpr size_t kReserveLimit = 16u << 20;

}  // namespace

bool write_request(Connection& conn, const HTTPRequest& request) {
  std::string head = request.method + " " + request.path;
  if (!request.query.empty()) head += "?" + request.query;
  head += " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return write_text(conn, head) && write_text(conn, request.body) && conn.flush();
}

bool read_status_line(Connection& conn, HTTPResponse& response) {
  std::string line;
  if (conn.readLine(line) != Connection::kLine) return false;
  if (line.compare(0, 5, "HTTP/") != 0) return false;
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return false;
  std::string version = line.substr(5, blank - 5);
  if (version == "1.1")
    response.version = 11;
  else if (version == "1.0")
    response.version = 10;
  else if (version == "0.9")
    response.version = 9;
  else
    return false;
  size_t pos = blank + 1;
  int status = 0;
  size_t digits = 0;
  while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])) && digits < 9) {
    status = status * 10 + (line[pos] - '0');
    ++pos;
    ++digits;
  }
  if (pos >= line.size() || line[pos] != ' ') return false;
  response.status = status;
  response.message = line.substr(pos + 1);
  return true;
}

bool read_headers(Connection& conn, std::map<std::string, std::string>& headers) {
  std::string line;
  std::string last;
  for (;;) {
    Connection::LineStatus st = conn.readLine(line);
    if (st == Connection::kEnd) return true;
    if (st != Connection::kLine) return false;
    if (line.empty()) return true;
    if (line[0] == ' ' || line[0] == '\t') {
      if (last.empty()) return false;
      headers[last] += line;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = to_lower(line.substr(0, colon));
    size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? std::string() : line.substr(start);
    auto [it, inserted] = headers.emplace(name, value);
    if (!inserted) it->second += "," + value;
    last = name;
  }
}

long parse_content_length(const std::string& value) {
  // Field values keep their trailing blanks.
  const std::string text = value.substr(0, value.find_last_not_of(" \t") + 1);
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  long n = std::stol(text);
  return n <= INT_MAX ? n : -1;
}

long parse_chunk_size(const std::string& line) {
  long n = 0;
  size_t i = 0;
  for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
    if (i >= 8) return -1;
    n = n * 16 + (std::isdigit(static_cast<unsigned char>(line[i])) ? line[i] - '0'
                                                                      : std::tolower(static_cast<unsigned char>(line[i])) - 'a' + 10);
  }
  if (i == 0 || n > INT_MAX) return -1;
  if (i < line.size() && line[i] != ';' && line[i] != ' ' && line[i] != '\t') return -1;
  return n;
}

bool read_content(Connection& conn, std::string& content, long count) {
  if (count < 0) return false;
  size_t left = static_cast<size_t>(count);
  // One allocation for the usual body (a 1 MiB range) instead of a copy at
  // every doubling; a length the server merely claims reserves no more
  // than this, the rest grows as bytes arrive.
  content.reserve(content.size() + std::min(left, kReserveLimit));
  while (left > 0) {
    size_t piece = left < kBodyPiece ? left : kBodyPiece;
    if (!conn.readExact(content, piece)) return false;
    left -= piece;
  }
  return true;
}

bool read_chunked(Connection& conn, std::string& content) {
  std::string line;
  for (;;) {
    if (conn.readLine(line) != Connection::kLine) return false;
    long size = parse_chunk_size(line);
    if (size < 0) return false;
    if (size == 0) break;
    if (!read_content(conn, content, size)) return false;
    if (conn.readLine(line) != Connection::kLine || !line.empty()) return false;
  }
  // Trailer fields up to the empty line are read and dropped, so that a
  // kept connection starts the next exchange in step.
  for (;;) {
    if (conn.readLine(line) != Connection::kLine) return false;
    if (line.empty()) return true;
  }
}

bool read_body(Connection& conn, HTTPResponse& response) {
  auto length = response.headers.find("content-length");
  if (length != response.headers.end()) {
    long count = parse_content_length(length->second);
    if (count < 0 || !read_content(conn, response.content, count)) return false;
  }
  auto coding = response.headers.find("transfer-encoding");
  if (coding != response.headers.end() && coding->second == "chunked") return read_chunked(conn, response.content);
  return true;
}
