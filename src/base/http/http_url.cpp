#include "base/http/http_url.h"

#include <cctype>

#include "base/codec/base64.h"

bool split_url(const std::string& url, std::string& scheme, std::string& host, std::string& port, std::string& user,
               std::string& password, std::string& path, std::string& query) {
  scheme.clear();
  host.clear();
  port.clear();
  user.clear();
  password.clear();
  path.clear();
  query.clear();
  std::string rest = url;
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  }
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    path = rest.substr(slash);
    rest.resize(slash);
  }
  size_t at = rest.find('@');
  if (at != std::string::npos) {
    std::string userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = userinfo.find(':');
    if (colon != std::string::npos) {
      user = userinfo.substr(0, colon);
      password = userinfo.substr(colon + 1);
    } else {
      user = userinfo;
    }
  }
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  } else {
    host = rest;
  }
  size_t q = path.find('?');
  if (q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  return true;
}

bool HTTPRequest::setURL(const std::string& text) {
  split_url(text, scheme, host, port, user, password, path, query);
  method = "GET";
  return true;
}

std::string HTTPRequest::url() const {
  std::string out = scheme + "://";
  if (!user.empty()) {
    out += user;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (!port.empty()) out += ":" + port;
  out += path;
  if (!query.empty()) out += "?" + query;
  return out;
}

std::string url_encode_path(const std::string& bytes) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t slash = bytes.find('/', start);
    out += url_encode(bytes.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

std::string url_encode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

int hex_value(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string url_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void BasicAuth::sign(HTTPRequest& request) {
  const char* name = proxy_ ? "Proxy-Authorization" : "Authorization";
  if (request.headers.count(name)) return;
  std::string pair = request.user + ":" + request.password;
  request.headers[name] = "Basic " + base64_encode(pair.data(), static_cast<unsigned>(pair.size()), true);
}
