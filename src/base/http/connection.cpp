/*
 * Opens TCP connections and carries buffered reads and writes over them, in plain text or, after
 * startTLS(), through OpenSSL. tcp_connect() yields a descriptor, which a Connection then owns and
 * closes. Writes gather in wbuf_ until flush(), while the read methods take bytes from rbuf_ at
 * rpos_ and call fill() when they need more. The socket is kept blocking between calls. An
 * optional deadline is shared by the waits in waitFor(), and eof_ and timed_out_ tell an orderly
 * end and a time-out from other failures.
 */
#include "base/http/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/errfmt.h"
#include "base/http/http_client.h"
#include "base/http/http_text.h"

namespace {

constexpr size_t kReadPiece = 16 * 1024;

void set_io_timeout(int fd, int ms) {
  // 1500 ms becomes 1 s and 500000 us. When the time is up, a plain send or recv fails with
  // EAGAIN, which the callers record as a time-out.
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Connects fd to the address within the connect time-out; errno tells why not.
bool connect_within(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  // Non-blocking only for the connect, so that poll can bound the wait. On failure the mode is not
  // restored; the caller closes the descriptor.
  if (!set_blocking(fd, false)) return false;
  if (::connect(fd, addr, len) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (r < 0) return false;
    // poll also reports the socket ready when the connect has failed, so the outcome has to be
    // read from SO_ERROR.
    int err = 0;
    socklen_t elen = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) return false;
    if (err != 0) {
      errno = err;
      return false;
    }
  }
  return set_blocking(fd, true);
}

bool is_ip_literal(const std::string& host) {
  // Scratch space large enough for either family; only the success of the parse counts. An IPv6
  // address in brackets does not parse and would be treated as a name.
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

int parse_timeout_ms(const char* value, int default_seconds) {
  if (value && *value) {
    char* end = nullptr;
    double s = std::strtod(value, &end);
    // Empty text, trailing characters, zero, negative and huge values all fall back to the
    // default. The upper bound keeps the milliseconds within an int.
    if (end && *end == '\0' && s > 0 && s < 1e6) {
      int ms = static_cast<int>(s * 1000 + 0.5);
      // "2.5" gives 2500, while "0.0001" rounds to 0 and is raised to 1, since a socket time-out
      // of 0 would mean no limit.
      return ms > 0 ? ms : 1;
    }
  }
  return default_seconds * 1000;
}

const HTTPTimeouts& http_timeouts() {
  // The environment is read once, at the first call; later changes to it have no effect.
  static const HTTPTimeouts timeouts{parse_timeout_ms(std::getenv("QUILLMAR_HTTP_CONNECT_TIMEOUT"), 10),
                                     parse_timeout_ms(std::getenv("QUILLMAR_HTTP_TIMEOUT"), 60)};
  return timeouts;
}

Connection::Connection(int fd) : fd_(fd) {}

Connection::~Connection() {
  // SSL_set_fd leaves the descriptor to its owner, so freeing the TLS state does not close it.
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::startTLS(SSL_CTX* ctx, const std::string& host) {
  // Refuses a second start, and also unread plain bytes: they would later be handed out as if they
  // had come through TLS.
  if (!ctx || ssl_ || rpos_ < rbuf_.size()) return false;
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return false;
  // A name goes out as SNI and must be in the certificate; an address
  // literal cannot be sent as SNI and is checked against the IP entries.
  bool named = !is_ip_literal(host);
  bool ok = SSL_set_fd(ssl, fd_) == 1;
  if (ok && named) ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  // The expected name or address is set before the handshake, so a certificate that does not match
  // makes SSL_connect fail. With verification off in the context, neither is checked.
  if (ok && SSL_CTX_get_verify_mode(ctx) != SSL_VERIFY_NONE) {
    if (named)
      ok = SSL_set1_host(ssl, host.c_str()) == 1;
    else
      ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  }
  if (ok) ok = SSL_connect(ssl) == 1;
  if (!ok) {
    SSL_free(ssl);
    return false;
  }
  // Stored only after a complete handshake, so ssl_ being set means that data can flow through it.
  ssl_ = ssl;
  return true;
}

bool Connection::sendRaw(const char* data, size_t n) {
  while (n > 0) {
    if (ssl_) {
      size_t written = 0;
      if (SSL_write_ex(ssl_, data, n, &written) != 1) return false;
      data += written;
      n -= written;
    } else {
      if (!waitFor(POLLOUT)) return false;
      // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE that
      // could end the process.
      ssize_t r = ::send(fd_, data, n, MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out_ = true;
      if (r <= 0) return false;
      data += r;
      n -= static_cast<size_t>(r);
    }
  }
  return true;
}

bool Connection::write(const void* data, size_t n) {
  wbuf_.append(static_cast<const char*>(data), n);
  // True may mean only that the bytes are buffered: anything under 16 KiB stays here until
  // flush(), so call that before waiting for an answer.
  if (wbuf_.size() < kReadPiece) return true;
  return flush();
}

bool Connection::flush() {
  bool ok = sendRaw(wbuf_.data(), wbuf_.size());
  // Cleared on failure too, as part of the data may already be sent and a retry would send it
  // twice.
  wbuf_.clear();
  return ok;
}

bool Connection::fill() {
  if (eof_) return false;
  // Consumed bytes are dropped when nothing is left unread or at least 16 KiB has been consumed,
  // which avoids moving the rest on every call. This changes rpos_, so offsets held across fill()
  // must be adjusted.
  if (rpos_ == rbuf_.size()) {
    rbuf_.clear();
    rpos_ = 0;
  } else if (rpos_ >= kReadPiece) {
    rbuf_.erase(0, rpos_);
    rpos_ = 0;
  }
  char piece[kReadPiece];
  if (ssl_) return fillTLS(piece, sizeof piece);
  for (;;) {
    if (!waitFor(POLLIN)) return false;
    ssize_t r = ::recv(fd_, piece, sizeof piece, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out_ = true;
    if (r == 0) eof_ = true;
    if (r <= 0) return false;
    rbuf_.append(piece, static_cast<size_t>(r));
    return true;
  }
}

// Under a deadline the socket does not block while TLS reads: a blocking
// read would wait inside the library for the rest of a record that a
// trickling peer sends a byte at a time.
bool Connection::fillTLS(char* piece, size_t size) {
  if (has_deadline_ && !set_blocking(fd_, false)) return false;
  bool ok = false;
  for (;;) {
    size_t got = 0;
    int r = SSL_read_ex(ssl_, piece, size, &got);
    if (r == 1) {
      rbuf_.append(piece, got);
      ok = true;
      break;
    }
    int e = SSL_get_error(ssl_, r);
    // Only the peer's TLS closing notice counts as the end; a stream cut off without it stays an
    // error.
    if (e == SSL_ERROR_ZERO_RETURN) eof_ = true;
    if (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out_ = true;
    bool again = has_deadline_ && (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE);
    if (!again || !waitFor(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN)) break;
  }
  // sendRaw() treats a TLS write that would have to wait as a failure, so the socket must block
  // again before returning.
  if (has_deadline_ && !set_blocking(fd_, true)) ok = false;
  return ok;
}

void Connection::setDeadline(int ms) {
  has_deadline_ = ms > 0;
  timed_out_ = false;
  // A fixed point in time, not a span for each wait: with 1000 ms set, a first wait of 400 ms
  // leaves about 600 for the rest.
  if (has_deadline_) deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool Connection::waitFor(short events) {
  if (!has_deadline_) return true;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // Past the deadline poll still runs once with 0 ms, so a socket that is ready by then is still
    // served.
    int ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    pollfd p{fd_, events, 0};
    int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      timed_out_ = true;
      errno = ETIMEDOUT;
    }
    return false;
  }
}

Connection::LineStatus Connection::readLine(std::string& line) {
  line.clear();
  size_t scanned = rpos_;
  for (;;) {
    size_t nl = rbuf_.find('\n', scanned);
    if (nl != std::string::npos) {
      // The limit includes the newline. A line that is too long is left unconsumed in the buffer.
      if (nl - rpos_ + 1 > kMaxLine) return kTooLong;
      line.assign(rbuf_, rpos_, nl - rpos_);
      rpos_ = nl + 1;
      break;
    }
    if (rbuf_.size() - rpos_ > kMaxLine) return kTooLong;
    scanned = rbuf_.size();
    size_t before = rpos_;
    if (!fill()) {
      // Input that ends without a newline still yields its last line; kEnd comes only when nothing
      // is left.
      if (!eof_) return kError;
      if (rpos_ == rbuf_.size()) return kEnd;
      line.assign(rbuf_, rpos_, std::string::npos);
      rpos_ = rbuf_.size();
      break;
    }
    // With rpos_ at 20000 and 20010 bytes buffered, fill() drops 20000, so scanned goes from 20010
    // to 10, the first new byte.
    scanned -= before - rpos_;  // fill may have dropped consumed bytes
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return kLine;
}

bool Connection::readExact(std::string& out, size_t n) {
  while (n > 0) {
    // On failure the bytes that did arrive stay appended to out.
    if (rpos_ == rbuf_.size() && !fill()) return false;
    size_t take = std::min(n, rbuf_.size() - rpos_);
    out.append(rbuf_, rpos_, take);
    rpos_ += take;
    n -= take;
  }
  return true;
}

ssize_t Connection::readSome(std::string& out, size_t n) {
  // Reads from the socket only when the buffer is empty, and then once, so fewer than n bytes is
  // normal. Ask for at least one: n of 0 also returns 0, which otherwise means the end.
  if (rpos_ == rbuf_.size() && !fill()) return eof_ ? 0 : -1;
  size_t take = std::min(n, rbuf_.size() - rpos_);
  out.append(rbuf_, rpos_, take);
  rpos_ += take;
  return static_cast<ssize_t>(take);
}

bool Connection::readable() {
  if (rpos_ < rbuf_.size() || eof_) return true;
  if (ssl_ && SSL_pending(ssl_) > 0) return true;
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, 0);
  if (r == 0) return false;
  // Errors count as readable, here and below: the next read will not wait but report them.
  if (r < 0 || !ssl_) return true;
  // TLS records that carry no data (session tickets) may be pending: only
  // application data or the end of the stream count.
  if (!set_blocking(fd_, false)) return true;
  char byte;
  size_t got = 0;
  int ok = SSL_peek_ex(ssl_, &byte, 1, &got);
  bool pending = ok == 1 || SSL_get_error(ssl_, ok) != SSL_ERROR_WANT_READ;
  // The peek may leave an entry in the thread's OpenSSL error queue, which would mislead
  // SSL_get_error after a later call.
  ERR_clear_error();
  if (!set_blocking(fd_, true)) return true;
  return pending;
}

int resolve_port(const std::string& text) {
  if (text.empty()) return -1;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    // Checked before atoi so that the number cannot overflow; "00080" is accepted as 80, "000080"
    // is not.
    if (text.size() > 5) return -1;
    int port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535 ? port : -1;
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(text.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 || !found) return -1;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

int tcp_connect(const std::string& host, const std::string& service, HTTPResponse& response,
                const HTTPTimeouts* bound) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    http_fail(response, http_text(QM_FMT("Failed to resolve hostname %s: %s\n"), host.c_str(), gai_strerror(rc)));
    return -1;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(list, freeaddrinfo);
  // step and err describe the latest failed address, so when all fail the message and timed_out
  // speak of the last one tried.
  const char* step = "create socket";
  int err = 0;
  const HTTPTimeouts& timeouts = bound ? *bound : http_timeouts();
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      step = "create socket";
      err = errno;
      continue;
    }
    if (!connect_within(fd, a->ai_addr, a->ai_addrlen, timeouts.connect_ms)) {
      step = "connect";
      // Saved before close, which may overwrite errno.
      err = errno;
      ::close(fd);
      continue;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
      step = "turn on keepalive";
      err = errno;
      ::close(fd);
      continue;
    }
    // An idle connection is probed after 600 s, then every 75 s; 8 unanswered probes end it, about
    // 1200 s after the last traffic.
    int idle = 600, interval = 75, count = 8;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    set_io_timeout(fd, timeouts.io_ms);
    return fd;
  }
  http_fail(response, http_text(QM_FMT("Failed to %s: %s\n"), step, std::strerror(err)));
  response.timed_out = err == ETIMEDOUT;
  return -1;
}
