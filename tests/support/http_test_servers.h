#pragma once
// Small servers on 127.0.0.1, run in threads of the test itself, for the
// HTTP client's tests: a scripted HTTP or HTTPS server that records every
// request, an HTTP CONNECT proxy and a SOCKS5 proxy. Nothing beyond the
// loopback interface is contacted.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

typedef struct ssl_ctx_st SSL_CTX;

// Certificates made with the openssl tool: a test CA, a server certificate
// it signed for "localhost", "target.test" and 127.0.0.1, one it signed
// for "wrong.example" only, one it signed for the object stores' hosts
// (S3 and OSS endpoints of the regions the tests use), and a self-signed
// one for "localhost".
struct TestPki {
  std::string ca_pem;
  std::string good_cert, good_key;
  std::string cloud_cert, cloud_key;
  std::string wrong_name_cert, wrong_name_key;
  std::string unknown_ca_cert, unknown_ca_key;
  // Made once per process; null when the openssl tool is missing.
  static const TestPki* get();

 private:
  TempDir dir_;
};

struct RecordedRequest {
  std::string method, target, version;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  int connection = 0;  // 1-based number of the connection it came on
};

// What the server does with one request.
struct ScriptedAnswer {
  std::string raw;           // bytes written back as they are
  bool close = false;        // close the connection after writing them
  bool silent = false;       // write raw (mostly nothing), then keep the connection open and quiet
  bool close_now = false;    // close without writing anything
  // > 0: raw goes out a byte at a time, this many milliseconds apart, after
  // its first trickle_after bytes at once, until it is all sent, the client
  // goes away or the server stops.
  int trickle_ms = 0;
  size_t trickle_after = 0;
};

// Accepts, reads requests and answers each with the next queued answer
// (the last one repeats when the queue runs dry; 404 when none was queued).
class ScriptedServer {
 public:
  // With cert and key files the server speaks TLS and records SNI names.
  explicit ScriptedServer(const std::string& cert = "", const std::string& key = "");
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  void push(ScriptedAnswer answer);
  void push(const std::string& raw) { push(ScriptedAnswer{raw}); }
  void setHandler(std::function<ScriptedAnswer(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> requests();
  int connections() const { return connections_.load(); }
  std::vector<std::string> sniNames();

 private:
  void acceptLoop();
  void serve(int fd, int number);
  ScriptedAnswer next(const RecordedRequest& request);

  int listen_fd_ = -1;
  int port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<ScriptedAnswer> answers_;
  size_t next_answer_ = 0;
  std::function<ScriptedAnswer(const RecordedRequest&)> handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> sni_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// An HTTP proxy that opens CONNECT tunnels to 127.0.0.1 at the requested
// port (or forward_port), whatever host was named. With a user it answers 407 with the
// challenge until "Proxy-Authorization" carries Basic user:password.
class ConnectProxy {
 public:
  // Non-zero: every tunnel goes to this port, whatever was asked.
  int forward_port = 0;
  ConnectProxy(const std::string& user = "", const std::string& password = "",
               const std::string& challenge = "Basic realm=\"test\"");
  ~ConnectProxy();
  int port() const { return port_; }
  std::vector<RecordedRequest> requests();
  int connections() const { return connections_.load(); }
  bool silent = false;  // accept and never answer

 private:
  void acceptLoop();
  void serve(int fd);

  std::string user_, password_, challenge_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A SOCKS5 proxy that connects every request to 127.0.0.1 at the requested
// port and records what was asked. The fields script its misbehaviour.
class Socks5Proxy {
 public:
  Socks5Proxy(const std::string& user = "", const std::string& password = "");
  ~Socks5Proxy();
  int port() const { return port_; }

  int method = -1;         // method byte to choose; -1: by the login setting
  int reply_code = 0;      // code of the CONNECT reply
  int version = 5;         // version byte of the answers
  int reserved = 0;        // reserved byte of the CONNECT reply
  int auth_version = 1;    // version byte of the login answer
  int forward_port = 0;    // non-zero: every connection goes to this port

  struct Seen {
    std::string greeting;  // methods offered
    std::string user, password;
    int atyp = 0;
    std::string address;   // 4 or 16 raw bytes, or the name
    int port = 0;
  };
  std::vector<Seen> seen();
  int connections() const { return connections_.load(); }

 private:
  void acceptLoop();
  void serve(int fd);

  std::string user_, password_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A raw HTTP response: status line, the fields, and the body with a
// matching content-length.
std::string http_answer(int status, const std::string& body, const std::string& extra_headers = "");
