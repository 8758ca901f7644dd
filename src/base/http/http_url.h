#pragma once
// URL helpers and HTTP Basic authentication.
#include <string>

#include "base/http/http_client.h"

// scheme://user:password@host:port/path?query, every part optional and
// taken as written (no decoding, no bracketed IPv6, no fragment). Clears
// the outputs first; always true.
bool split_url(const std::string& url, std::string& scheme, std::string& host, std::string& port, std::string& user,
               std::string& password, std::string& path, std::string& query);

// Letters, digits and "-._~" unchanged, every other byte "%XX" (upper case).
std::string url_encode(const std::string& bytes);
// url_encode with "/" kept: the path of an object key in a request line.
std::string url_encode_path(const std::string& bytes);
// "%" and two hex digits (either case) become their byte; a "%" without
// two hex digits after it is copied unchanged.
std::string url_decode(const std::string& text);

// Signs with the request's own user and password: "Basic " + base64 of
// "user:password" into Authorization, or Proxy-Authorization in proxy
// mode; a field already there is left as it is.
class BasicAuth : public HTTPAuth {
 public:
  explicit BasicAuth(bool proxy) : proxy_(proxy) {}
  void sign(HTTPRequest& request) override;

 private:
  bool proxy_;
};
