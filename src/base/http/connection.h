#pragma once
// One connection: a socket, an optional TLS layer and a read buffer. Every
// wait is bounded: connecting by the connect time-out, every read and write
// by the I/O time-out (both from the environment, see http_timeouts), and a
// whole exchange by the deadline its client sets, so that neither a silent
// peer nor one that trickles a byte now and then can hang a worker.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class HTTPResponse;

struct HTTPTimeouts {
  int connect_ms;  // QUILLMAR_HTTP_CONNECT_TIMEOUT seconds, default 10
  int io_ms;       // QUILLMAR_HTTP_TIMEOUT seconds, default 60: bounds each whole exchange
};

// Read once from the environment on first use, for the whole process.
const HTTPTimeouts& http_timeouts();
// Seconds from an environment value: a positive decimal number (fractions
// allowed), else the default.
int parse_timeout_ms(const char* value, int default_seconds);

class Connection {
 public:
  explicit Connection(int fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Puts TLS in client mode over the socket: sends host as SNI and, when
  // the context verifies, checks the certificate against host. Bytes
  // already buffered from the plain stream make the upgrade fail.
  [[nodiscard]] bool startTLS(SSL_CTX* ctx, const std::string& host);
  bool tls() const { return ssl_ != nullptr; }

  // Buffered writes; flush sends them. False on any short write.
  [[nodiscard]] bool write(const void* data, size_t n);
  [[nodiscard]] bool flush();

  enum LineStatus { kLine, kEnd, kError, kTooLong };
  // One line without its trailing CR and LF characters; kEnd when the
  // stream ends before any byte of the line; a line over kMaxLine bytes
  // is kTooLong. A line cut by the end of the stream is returned as is.
  [[nodiscard]] LineStatus readLine(std::string& line);
  static constexpr size_t kMaxLine = 64 * 1024;
  // Appends exactly n bytes to out; false when the stream ends or fails first.
  [[nodiscard]] bool readExact(std::string& out, size_t n);
  // Appends whatever arrives next (at most n bytes); 0 at the end, -1 on error.
  [[nodiscard]] ssize_t readSome(std::string& out, size_t n);

  // True when data or the end of the stream is pending, tested without
  // waiting: a kept connection in that state is dead or out of step.
  bool readable();

  // Every read and write from now on must finish within ms milliseconds
  // of this call; 0 lifts the bound (each wait is then bounded alone).
  void setDeadline(int ms);
  // True when a read or write failed because a time-out ran out.
  bool timedOut() const { return timed_out_; }
  // True once the peer ended the stream.
  bool ended() const { return eof_; }

  int fd() const { return fd_; }

 private:
  [[nodiscard]] bool fill();
  [[nodiscard]] bool fillTLS(char* piece, size_t size);
  [[nodiscard]] bool sendRaw(const char* data, size_t n);
  // Waits until the socket is ready for events or the deadline passes
  // (then false, with timedOut set). Without a deadline: true at once.
  [[nodiscard]] bool waitFor(short events);

  int fd_;
  SSL* ssl_ = nullptr;
  std::string rbuf_;
  size_t rpos_ = 0;
  bool eof_ = false;
  bool timed_out_ = false;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::string wbuf_;
};

// Resolves host and service and connects the first address that answers
// within the connect time-out, with TCP keep-alive on and the I/O time-out
// set. On failure fills the response (400, "Failed to open connection",
// the detail in the content) and returns -1. Null timeouts: the process's.
int tcp_connect(const std::string& host, const std::string& service, HTTPResponse& response,
                const HTTPTimeouts* timeouts = nullptr);

// The port of a decimal text or a service name; -1 when neither.
int resolve_port(const std::string& text);
