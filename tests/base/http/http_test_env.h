#pragma once
// The environment every HTTP client test runs in: time-outs of a few seconds,
// so a silent peer fails soon while a loaded machine still hears an answer,
// and no proxy from the machine's settings.
#include <cstdlib>
#include <string>

#include "base/http/http_client.h"

inline const bool kHttpTestEnvironment = [] {
  setenv("QUILLMAR_HTTP_TIMEOUT", "3", 1);
  setenv("QUILLMAR_HTTP_CONNECT_TIMEOUT", "3", 1);
  const char* proxy_vars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                              "SSL_CERT_FILE", "SSL_CERT_DIR"};
  for (const char* v : proxy_vars) unsetenv(v);
  // Only the child process that judges the switch runs with it.
  if (!std::getenv("QM_HTTP_NO_VERIFY_CHILD")) unsetenv("QUILLMAR_TLS_NO_VERIFY");
  return true;
}();

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// One request through a client built as the system builds them.
inline bool http_fetch(HTTPClient& client, const std::string& url, HTTPResponse& response,
                       const std::string& method = "GET") {
  HTTPRequest request;
  request.setURL(url);
  request.method = method;
  HTTPAuth auth;
  return client.send(request, response, auth);
}
