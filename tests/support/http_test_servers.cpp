#include "support/http_test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "base/codec/base64.h"

namespace {

int listen_local(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int connect_local(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits for data in slices, so that a stopping server ends its threads.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    if (r > 0) return true;
    if (r < 0) return false;
  }
  return false;
}

void wait_for_stop(const std::atomic<bool>& stop) {
  while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// One accepted connection, plain or TLS.
struct Peer {
  int fd;
  SSL* ssl = nullptr;
  const std::atomic<bool>& stop;
  std::string buf;

  Peer(int f, const std::atomic<bool>& s) : fd(f), stop(s) {}
  ~Peer() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close(fd);
  }
  // Appends what arrives next; false at the end or on stop.
  bool more() {
    if (!(ssl && SSL_pending(ssl) > 0) && !wait_readable(fd, stop)) return false;
    char piece[4096];
    int n = ssl ? SSL_read(ssl, piece, sizeof piece) : static_cast<int>(recv(fd, piece, sizeof piece, 0));
    if (n <= 0) return false;
    buf.append(piece, static_cast<size_t>(n));
    return true;
  }
  bool take(std::string& out, size_t n) {
    while (buf.size() < n)
      if (!more()) return false;
    out = buf.substr(0, n);
    buf.erase(0, n);
    return true;
  }
  bool send(const std::string& data) {
    if (data.empty()) return true;
    if (ssl) return SSL_write(ssl, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // One request head and its counted body.
  bool readRequest(RecordedRequest& r) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return false;
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    size_t a = line.find(' '), b = line.rfind(' ');
    r.method = line.substr(0, a);
    r.target = line.substr(a + 1, b - a - 1);
    r.version = line.substr(b + 1);
    while (eol != std::string::npos) {
      size_t start = eol + 2;
      eol = head.find("\r\n", start);
      std::string field = head.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
      size_t colon = field.find(':');
      if (colon == std::string::npos) continue;
      std::string name = field.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = field.substr(field.find_first_not_of(' ', colon + 1));
    }
    auto len = r.headers.find("content-length");
    return len == r.headers.end() || take(r.body, std::strtoul(len->second.c_str(), nullptr, 10));
  }
};

// Sends data a byte at a time, ms apart; false once the client is gone or
// the server stops.
bool trickle(Peer& peer, const std::string& data, int ms, const std::atomic<bool>& stop) {
  for (char c : data) {
    if (stop.load() || !peer.send(std::string(1, c))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  return true;
}

// Copies bytes both ways until one side ends.
void relay(Peer& client, int target, const std::atomic<bool>& stop) {
  if (!client.buf.empty()) ::send(target, client.buf.data(), client.buf.size(), MSG_NOSIGNAL);
  char piece[4096];
  while (!stop.load()) {
    pollfd p[2] = {{client.fd, POLLIN, 0}, {target, POLLIN, 0}};
    int r = poll(p, 2, 50);
    if (r < 0) break;
    if (r == 0) continue;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int from = i == 0 ? client.fd : target, to = i == 0 ? target : client.fd;
      ssize_t n = recv(from, piece, sizeof piece, 0);
      done = n <= 0 || ::send(to, piece, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
    }
    if (done) break;
  }
  close(target);
}

void stop_threads(std::atomic<bool>& stop, int& listen_fd, std::thread& acceptor, std::vector<std::thread>& threads,
                  std::mutex& mutex) {
  stop.store(true);
  if (acceptor.joinable()) acceptor.join();
  if (listen_fd >= 0) close(listen_fd);
  listen_fd = -1;
  std::vector<std::thread> all;
  {
    std::lock_guard<std::mutex> lock(mutex);
    all.swap(threads);
  }
  for (std::thread& t : all) t.join();
}

template <typename Serve>
void accept_loop(int listen_fd, const std::atomic<bool>& stop, std::mutex& mutex, std::vector<std::thread>& threads,
                 Serve serve) {
  while (wait_readable(listen_fd, stop)) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex);
    threads.emplace_back([fd, serve] { serve(fd); });
  }
}

std::string basic_of(const std::string& user, const std::string& password) {
  std::string pair = user + ":" + password;
  return "Basic " + base64_encode(pair.data(), static_cast<unsigned>(pair.size()), true);
}

}  // namespace

const TestPki* TestPki::get() {
  static TestPki* pki = []() -> TestPki* {
    if (!have_tool("openssl")) return nullptr;
    auto* p = new TestPki;
    const std::string d = p->dir_.path();
    write_file(d + "/good.ext",
               "subjectAltName=DNS:localhost,DNS:target.test,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    write_file(d + "/wrong.ext", "subjectAltName=DNS:wrong.example\nextendedKeyUsage=serverAuth\n");
    std::string cloud = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    for (const char* region : {"us-east-1", "eu-west-1"})
      cloud += std::string(",DNS:*.s3.") + region + ".amazonaws.com,DNS:s3." + region + ".amazonaws.com";
    for (const char* region : {"cn-hangzhou", "cn-beijing"})
      cloud += std::string(",DNS:*.oss-") + region + ".aliyuncs.com,DNS:*.oss-" + region + "-internal.aliyuncs.com";
    write_file(d + "/cloud.ext", cloud + "\nextendedKeyUsage=serverAuth\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "set -e; cd " + d + ";" +
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=QuillmarTestCA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign;" +
        "for n in good wrong cloud; do openssl req" + ec + " -keyout $n.key -out $n.csr -subj /CN=$n;"
        " openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
        " -extfile $n.ext -out $n.pem; done;" +
        "openssl req -x509" + ec + " -keyout self.key -out self.pem -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1";
    ProcessResult r = run_shell("(" + script + ") 2>&1");
    if (r.status != 0) {
      delete p;
      return nullptr;
    }
    p->ca_pem = d + "/ca.pem";
    p->good_cert = d + "/good.pem";
    p->good_key = d + "/good.key";
    p->cloud_cert = d + "/cloud.pem";
    p->cloud_key = d + "/cloud.key";
    p->wrong_name_cert = d + "/wrong.pem";
    p->wrong_name_key = d + "/wrong.key";
    p->unknown_ca_cert = d + "/self.pem";
    p->unknown_ca_key = d + "/self.key";
    return p;
  }();
  return pki;
}

std::string http_answer(int status, const std::string& body, const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

ScriptedServer::ScriptedServer(const std::string& cert, const std::string& key) {
  if (!cert.empty()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
      std::abort();
  }
  listen_fd_ = listen_local(port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  stop_threads(stop_, listen_fd_, acceptor_, threads_, mutex_);
  SSL_CTX_free(ctx_);
}

void ScriptedServer::acceptLoop() {
  accept_loop(listen_fd_, stop_, mutex_, threads_, [this](int fd) { serve(fd, ++connections_); });
}

void ScriptedServer::push(ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(std::move(answer));
}

void ScriptedServer::setHandler(std::function<ScriptedAnswer(const RecordedRequest&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedServer::sniNames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sni_;
}

ScriptedAnswer ScriptedServer::next(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
  if (handler_) return handler_(request);
  if (answers_.empty()) return ScriptedAnswer{http_answer(404, "")};
  const ScriptedAnswer& a = answers_[std::min(next_answer_, answers_.size() - 1)];
  ++next_answer_;
  return a;
}

void ScriptedServer::serve(int fd, int number) {
  Peer peer(fd, stop_);
  timeval tv{2, 0};  // a client stuck in the handshake cannot hold the server
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (ctx_) {
    peer.ssl = SSL_new(ctx_);
    SSL_set_fd(peer.ssl, fd);
    if (!wait_readable(fd, stop_) || SSL_accept(peer.ssl) != 1) {
      ERR_clear_error();
      return;
    }
    const char* name = SSL_get_servername(peer.ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard<std::mutex> lock(mutex_);
    sni_.push_back(name ? name : "");
  }
  for (;;) {
    RecordedRequest request;
    request.connection = number;
    if (!peer.readRequest(request)) return;
    ScriptedAnswer answer = next(request);
    if (answer.close_now) return;
    if (answer.silent) {
      (void)peer.send(answer.raw);
      wait_for_stop(stop_);
      return;
    }
    if (answer.trickle_ms > 0) {
      size_t burst = std::min(answer.trickle_after, answer.raw.size());
      if (!peer.send(answer.raw.substr(0, burst)) || !trickle(peer, answer.raw.substr(burst), answer.trickle_ms, stop_))
        return;
    } else if (!peer.send(answer.raw)) {
      return;
    }
    if (answer.close) return;
  }
}

ConnectProxy::ConnectProxy(const std::string& user, const std::string& password, const std::string& challenge)
    : user_(user), password_(password), challenge_(challenge) {
  listen_fd_ = listen_local(port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() { stop_threads(stop_, listen_fd_, acceptor_, threads_, mutex_); }

void ConnectProxy::acceptLoop() {
  accept_loop(listen_fd_, stop_, mutex_, threads_, [this](int fd) {
    ++connections_;
    serve(fd);
  });
}

std::vector<RecordedRequest> ConnectProxy::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ConnectProxy::serve(int fd) {
  Peer peer(fd, stop_);
  if (silent) return wait_for_stop(stop_);
  RecordedRequest request;
  if (!peer.readRequest(request)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  if (!user_.empty()) {
    auto auth = request.headers.find("proxy-authorization");
    if (auth == request.headers.end() || auth->second != basic_of(user_, password_)) {
      (void)peer.send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge_ +
                      "\r\nContent-Length: 6\r\n\r\ndenied");
      return;
    }
  }
  size_t colon = request.target.rfind(':');
  int target = connect_local(forward_port ? forward_port : std::atoi(request.target.c_str() + colon + 1));
  if (target < 0) {
    (void)peer.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  if (!peer.send("HTTP/1.1 200 Connection established\r\n\r\n")) {
    close(target);
    return;
  }
  relay(peer, target, stop_);
}

Socks5Proxy::Socks5Proxy(const std::string& user, const std::string& password) : user_(user), password_(password) {
  listen_fd_ = listen_local(port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Socks5Proxy::~Socks5Proxy() { stop_threads(stop_, listen_fd_, acceptor_, threads_, mutex_); }

void Socks5Proxy::acceptLoop() {
  accept_loop(listen_fd_, stop_, mutex_, threads_, [this](int fd) {
    ++connections_;
    serve(fd);
  });
}

std::vector<Socks5Proxy::Seen> Socks5Proxy::seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

void Socks5Proxy::serve(int fd) {
  Peer peer(fd, stop_);
  Seen s;
  auto record = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(s);
  };
  std::string b;
  if (!peer.take(b, 2) || !peer.take(s.greeting, static_cast<unsigned char>(b[1]))) return record();
  int chosen = method >= 0 ? method : (user_.empty() ? 0 : 2);
  if (!peer.send(std::string{static_cast<char>(version), static_cast<char>(chosen)}) || (chosen != 0 && chosen != 2))
    return record();
  if (chosen == 2) {
    std::string n;
    if (!peer.take(b, 2) || !peer.take(s.user, static_cast<unsigned char>(b[1])) || !peer.take(n, 1) ||
        !peer.take(s.password, static_cast<unsigned char>(n[0])))
      return record();
    bool ok = s.user == user_ && s.password == password_;
    if (!peer.send(std::string{static_cast<char>(auth_version), static_cast<char>(ok ? 0 : 1)}) || !ok)
      return record();
  }
  if (!peer.take(b, 4)) return record();
  s.atyp = b[3];
  std::string len;
  if (s.atyp == 1) {
    if (!peer.take(s.address, 4)) return record();
  } else if (s.atyp == 4) {
    if (!peer.take(s.address, 16)) return record();
  } else if (!peer.take(len, 1) || !peer.take(s.address, static_cast<unsigned char>(len[0]))) {
    return record();
  }
  std::string p;
  if (!peer.take(p, 2)) return record();
  s.port = static_cast<unsigned char>(p[0]) * 256 + static_cast<unsigned char>(p[1]);
  record();
  std::string reply{static_cast<char>(version), static_cast<char>(reply_code), static_cast<char>(reserved), 1};
  reply += std::string("\x7f\x00\x00\x01", 4) + p;
  if (!peer.send(reply) || reply_code != 0 || reserved != 0) return;
  int target = connect_local(forward_port ? forward_port : s.port);
  if (target >= 0) relay(peer, target, stop_);
}
