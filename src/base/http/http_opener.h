#pragma once
// The connection opener: direct TCP (with TLS for "https", certificates and
// host names always verified) and a pool of kept-alive connections. The
// proxy openers derive from it and reuse its TLS context, pool and direct
// path.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/connection.h"
#include "base/http/http_client.h"

// The proxy named by http_proxy / HTTP_PROXY: scheme://user:password@host:port.
struct ProxySetting {
  enum Kind { kDirect, kHTTP, kSOCKS5 };
  Kind kind = kDirect;
  std::string host;
  std::string port;  // the scheme text when the value names no port
  std::string user;
  std::string password;
};
ProxySetting parse_proxy_setting(const std::string& value);

// The no_proxy list (no_proxy, else NO_PROXY), read once for the process.
const std::vector<std::string>& no_proxy_list();
// Entries split at ",", blanks trimmed, empty entries dropped.
std::vector<std::string> parse_no_proxy(const std::string& value);
// True when an entry is "*", equals the host, or the host ends in "." and
// the entry (a leading "." of the entry is allowed); no case.
bool bypass_proxy(const std::string& host, const std::vector<std::string>& entries);
bool bypass_proxy(const std::string& host);

// True when QUILLMAR_TLS_NO_VERIFY=1 turned certificate checks off for
// the process (a warning is printed once).
bool tls_verify_disabled();

class HTTPOpener {
 public:
  explicit HTTPOpener(const HTTPClient& client);
  virtual ~HTTPOpener();
  HTTPOpener(const HTTPOpener&) = delete;
  HTTPOpener& operator=(const HTTPOpener&) = delete;

  // A kept or new connection ready for the request, or null with the
  // reason in the response when it is ours to give.
  virtual std::unique_ptr<Connection> connect(HTTPRequest& request, HTTPResponse& response);
  // "DIRECT", or the proxy with its password redacted.
  virtual std::string proxyFor(const std::string& url) const;

  // A kept connection for the key that is still idle, or null.
  std::unique_ptr<Connection> take(const std::string& key);
  // Keeps the connection for the next request to the same host and port
  // unless the exchange or the server closes it.
  void release(std::unique_ptr<Connection> conn, const HTTPRequest& request, const HTTPResponse& response);
  size_t keptConnections();

  bool setupTLS(const std::string& ca, const std::string& cert, const std::string& key,
                const std::vector<std::string>* roots);

  static std::string service(const HTTPRequest& request) { return request.port.empty() ? request.scheme : request.port; }
  static std::string poolKey(const HTTPRequest& request) { return request.host + ":" + service(request); }

 protected:
  // The client's own bound, or null for the process-wide time-outs.
  const HTTPTimeouts* timeouts() const { return bounded_ ? &bound_ : nullptr; }

  // TLS to host over an open connection; false closes nothing.
  [[nodiscard]] bool upgradeTLS(Connection& conn, const std::string& host);

 private:
  SSL_CTX* ctx_ = nullptr;
  bool bounded_ = false;
  HTTPTimeouts bound_{0, 0};
  std::mutex pool_mutex_;
  std::multimap<std::string, std::unique_ptr<Connection>> pool_;
};
