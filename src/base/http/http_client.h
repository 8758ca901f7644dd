#pragma once
// A small synchronous HTTP/1.1 client: request and response records, the
// request authoriser interface through which signers take part, and the
// client that signs, sends, follows redirects and waits out 429 answers.
// It throws nothing: every call returns bool and leaves the reason in the
// response (status 400 and "Failed to open connection" for failures on our
// side, with the detail in the content; `failure` names any exchange that
// ended without a complete answer).
#include <map>
#include <memory>
#include <string>
#include <vector>

class HTTPResponse;

class HTTPRequest {
 public:
  std::string method;
  std::string scheme;  // "http" or "https"; anything else is refused
  std::string host;
  std::string port;  // decimal or a service name; empty: the scheme's service
  std::string user;
  std::string password;
  std::string path;   // with its leading "/", written unchanged
  std::string query;  // without the "?"
  int version = 11;
  int direct = 0;  // non-zero: never through a proxy
  int close = 0;   // non-zero: "Connection: close", never pooled
  std::map<std::string, std::string> headers;  // case-sensitive names
  std::string body;

  // Splits url into the URL fields and sets the method to "GET".
  bool setURL(const std::string& url);
  // The URL text of the request, password included: for building requests,
  // never for printing (redact_url first).
  std::string url() const;
  // Writes the request and the response to standard error, with every
  // secret (authorization fields, security tokens, signed query values,
  // passwords) shown as "<redacted>".
  void dump(const HTTPResponse& response) const;
  // The text dump() writes.
  std::string dumpText(const HTTPResponse& response) const;
};

class HTTPResponse {
 public:
  int version = 0;  // 11, 10 or 9
  int status = 0;   // 0 while nothing was read
  std::string message;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string content;
  // Set when no complete answer was read: one line saying why, for
  // messages (the status and content hold what was read before).
  std::string failure;
  bool timed_out = false;  // a connect or exchange time-out ran out
};

// The request authoriser. The base signs nothing and follows Location.
class HTTPAuth {
 public:
  virtual ~HTTPAuth() = default;
  virtual void sign(HTTPRequest& request);
  virtual void onRedirect(HTTPRequest& request, HTTPResponse& response);
};

class HTTPOpener;

class HTTPClient {
 public:
  std::string ca;    // DER of one CA certificate the server must chain to
  std::string cert;  // DER client certificate
  std::string key;   // DER private key of the client certificate
  const std::vector<std::string>* roots = nullptr;  // DER roots, not owned
  // Non-zero: bounds connecting and every read and write of this client's
  // connections instead of the process-wide time-outs (a service that must
  // answer fast or not at all, such as an instance-metadata address).
  int timeout_ms = 0;
  std::unique_ptr<HTTPOpener> opener;

  HTTPClient();
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Chooses the opener from the proxy environment (http_proxy, HTTP_PROXY).
  void setupOpener();

  // Up to five passes of sign, exchange and redirect or 429 handling. True
  // when the last pass read a complete answer, whatever its status.
  bool send(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth);
  // One exchange, no signing, no redirects.
  bool perform(HTTPRequest& request, HTTPResponse& response);
};

// The pause between answers with status 429: (pid % 100) * 10 ms, the same
// for every pass of the process, so that many processes spread out.
int http_retry_pause_ms();
