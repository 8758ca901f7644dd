#pragma once
// Openers that reach the target through a proxy: an HTTP proxy's CONNECT
// tunnel (with Basic authentication when the proxy asks for it) or a SOCKS5
// proxy (with user name and password when one is configured). TLS for
// "https" runs end to end through the tunnel, verified against the target.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/http/http_opener.h"

struct AuthChallenge {
  std::string scheme;                         // lower-cased
  std::map<std::string, std::string> params;  // lower-cased names; first value kept
};
// The challenges of a "proxy-authenticate" value; false when it does not
// parse or holds none.
bool parse_auth_challenges(const std::string& value, std::vector<AuthChallenge>& out);

class ProxyOpenerBase : public HTTPOpener {
 public:
  ProxyOpenerBase(const HTTPClient& client, const ProxySetting& proxy);
  std::string proxyFor(const std::string& url) const override;

 protected:
  // The direct path for bypassed hosts, the unknown-port check and the
  // pool; `done` tells whether the result is final.
  std::unique_ptr<Connection> commonSteps(HTTPRequest& request, HTTPResponse& response, int& port, bool& done);
  virtual const char* schemeText() const = 0;

  std::string proxy_host_, proxy_port_, proxy_user_, proxy_password_;
};

class HTTPProxyOpener : public ProxyOpenerBase {
 public:
  HTTPProxyOpener(const HTTPClient& client, const ProxySetting& proxy);
  ~HTTPProxyOpener() override;
  std::unique_ptr<Connection> connect(HTTPRequest& request, HTTPResponse& response) override;

 private:
  const char* schemeText() const override { return "http://"; }
  // One CONNECT exchange on a new connection to the proxy; null on failure.
  std::unique_ptr<Connection> tunnel(HTTPRequest& connect_request, HTTPResponse& response);

  // Installed once, after the first 407 with a Basic challenge; the first
  // one installed stays, so no thread frees one another may be using.
  std::atomic<HTTPAuth*> auth_{nullptr};
};

class SOCKS5Opener : public ProxyOpenerBase {
 public:
  using ProxyOpenerBase::ProxyOpenerBase;
  std::unique_ptr<Connection> connect(HTTPRequest& request, HTTPResponse& response) override;

 private:
  const char* schemeText() const override { return "socks5://"; }
  // The greeting, login and CONNECT request on an open connection.
  [[nodiscard]] bool handshake(Connection& conn, const std::string& host, int port, HTTPResponse& response);
};

// Text of a SOCKS5 reply code 1-8, else null.
const char* socks5_reply_text(int code);
