#include "base/http/proxy_opener.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

#include "base/errfmt.h"
#include "base/http/http_redact.h"
#include "base/http/http_text.h"
#include "base/http/http_url.h"
#include "base/http/http_wire.h"

namespace {

constexpr size_t kMaxToken = 1023;

bool is_separator(char c) { return std::strchr("\"(),/:;<=>?@[\\]{} \t", c) != nullptr && c != '\0'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

class ChallengeParser {
 public:
  explicit ChallengeParser(const std::string& s) : s_(s) {}

  bool parse(std::vector<AuthChallenge>& out) {
    for (;;) {
      skipBlanks();
      if (end()) return !out.empty();
      AuthChallenge ch;
      if (!token(ch.scheme)) return false;
      for (;;) {
        bool blanks = skipBlanks();
        if (end()) {
          out.push_back(std::move(ch));
          return true;
        }
        if (!blanks) {
          if (s_[pos_] != ',') return false;
          ++pos_;
          out.push_back(std::move(ch));
          break;  // next challenge
        }
        std::string next_scheme;
        int r = params(ch, next_scheme);
        if (r < 0) return false;
        out.push_back(std::move(ch));
        if (r == 0) return true;
        ch = AuthChallenge();
        ch.scheme = next_scheme;  // a name not followed by "=" starts the next challenge
      }
    }
  }

 private:
  bool end() const { return pos_ >= s_.size(); }
  bool skipBlanks() {
    size_t start = pos_;
    while (!end() && is_blank(s_[pos_])) ++pos_;
    return pos_ > start;
  }
  bool token(std::string& out) {
    size_t start = pos_;
    while (!end() && !is_separator(s_[pos_])) ++pos_;
    size_t n = pos_ - start;
    if (n == 0 || n > kMaxToken) return false;
    out = to_lower(s_.substr(start, n));
    return true;
  }
  bool quoted(std::string& out) {
    ++pos_;  // the opening quote
    while (!end() && s_[pos_] != '"') {
      if (s_[pos_] == '\\') ++pos_;
      if (end()) return false;
      out += s_[pos_++];
      if (out.size() > kMaxToken) return false;
    }
    if (end()) return false;
    ++pos_;
    return true;
  }
  // Parameters of the current challenge: 0 at the end of the value, 1 when
  // a new challenge's scheme was read into next, -1 on failure.
  int params(AuthChallenge& ch, std::string& next) {
    bool after_comma = false;
    for (;;) {
      if (end()) return 0;
      std::string name;
      if (!token(name)) return -1;
      size_t after_name = pos_;
      skipBlanks();
      if (end() && !after_comma) return -1;
      if (end() || s_[pos_] != '=') {
        pos_ = after_name;  // the blanks belong to the next challenge
        // A name without "=" is the next challenge's scheme; after a ","
        // it may also end the value, as a challenge without parameters.
        next = name;
        return 1;
      }
      ++pos_;
      skipBlanks();
      std::string value;
      if (!end() && s_[pos_] == '"') {
        if (!quoted(value)) return -1;
      } else {
        size_t start = pos_;
        while (!end() && !is_separator(s_[pos_])) ++pos_;
        if (pos_ == start) return -1;
        value = s_.substr(start, pos_ - start);
      }
      ch.params.emplace(name, value);
      skipBlanks();
      if (end()) return 0;
      if (s_[pos_] != ',') return -1;
      ++pos_;
      skipBlanks();
      after_comma = true;
    }
  }

  const std::string& s_;
  size_t pos_ = 0;
};

bool is_ipv4(const std::string& host, unsigned char out[4]) { return inet_pton(AF_INET, host.c_str(), out) == 1; }
bool is_ipv6(const std::string& host, unsigned char out[16]) { return inet_pton(AF_INET6, host.c_str(), out) == 1; }

}  // namespace

bool parse_auth_challenges(const std::string& value, std::vector<AuthChallenge>& out) {
  out.clear();
  return ChallengeParser(value).parse(out);
}

const char* socks5_reply_text(int code) {
  static const char* const kTexts[] = {
      "General SOCKS server failure", "Connection not allowed by ruleset", "Network unreachable",
      "Host unreachable",              "Connection refused",                "TTL expired",
      "Command not supported",         "Address type not supported"};
  return code >= 1 && code <= 8 ? kTexts[code - 1] : nullptr;
}

ProxyOpenerBase::ProxyOpenerBase(const HTTPClient& client, const ProxySetting& proxy)
    : HTTPOpener(client),
      proxy_host_(proxy.host),
      proxy_port_(proxy.port),
      proxy_user_(proxy.user),
      proxy_password_(proxy.password) {}

std::string ProxyOpenerBase::proxyFor(const std::string&) const {
  std::string out = schemeText();
  if (!proxy_user_.empty() || !proxy_password_.empty()) {
    out += proxy_user_;
    if (!proxy_password_.empty()) out += std::string(":") + kRedacted;
    out += "@";
  }
  out += proxy_host_;
  if (!proxy_port_.empty()) out += ":" + proxy_port_;
  return out;
}

std::unique_ptr<Connection> ProxyOpenerBase::commonSteps(HTTPRequest& request, HTTPResponse& response, int& port,
                                                         bool& done) {
  done = true;
  if (request.direct || bypass_proxy(request.host)) return HTTPOpener::connect(request, response);
  const std::string port_text = service(request);
  port = resolve_port(port_text);
  if (port < 0) {
    http_fail(response, http_text(QM_FMT("Unknown port %s\n"), port_text.c_str()));
    return nullptr;
  }
  std::unique_ptr<Connection> kept = take(poolKey(request));
  done = kept != nullptr;
  return kept;
}

HTTPProxyOpener::HTTPProxyOpener(const HTTPClient& client, const ProxySetting& proxy)
    : ProxyOpenerBase(client, proxy) {}

HTTPProxyOpener::~HTTPProxyOpener() { delete auth_.load(); }

std::unique_ptr<Connection> HTTPProxyOpener::tunnel(HTTPRequest& connect_request, HTTPResponse& response) {
  int fd = tcp_connect(proxy_host_, proxy_port_, response, timeouts());
  if (fd < 0) return nullptr;
  auto conn = std::make_unique<Connection>(fd);
  if (HTTPAuth* auth = auth_.load()) auth->sign(connect_request);
  if (!write_request(*conn, connect_request) || !read_status_line(*conn, response) ||
      !read_headers(*conn, response.headers) || !read_body(*conn, response))
    return nullptr;
  return conn;
}

std::unique_ptr<Connection> HTTPProxyOpener::connect(HTTPRequest& request, HTTPResponse& response) {
  int port = 0;
  bool done = false;
  std::unique_ptr<Connection> conn = commonSteps(request, response, port, done);
  if (done) return conn;

  HTTPRequest creq;
  creq.method = "CONNECT";
  creq.scheme = "http";
  creq.host = proxy_host_;
  creq.port = proxy_port_;
  creq.user = proxy_user_;
  creq.password = proxy_password_;
  creq.path = request.host + ":" + std::to_string(port);
  creq.headers["Host"] = request.host;

  conn = tunnel(creq, response);
  if (!conn) return nullptr;
  if (response.status == 407) {
    conn.reset();
    auto field = response.headers.find("proxy-authenticate");
    if (field == response.headers.end()) return nullptr;
    std::vector<AuthChallenge> challenges;
    if (!parse_auth_challenges(field->second, challenges)) {
      response.content = http_text(QM_FMT("Failed to parse authentiation challenge: %s\n"), field->second.c_str());
      return nullptr;
    }
    if (auth_.load()) {
      response.content = QM_FMT("Proxy authentiation failed\n");
      return nullptr;
    }
    response.content.clear();
    bool basic = false;
    for (const AuthChallenge& ch : challenges) {
      if (ch.scheme == "basic") {
        basic = true;
        break;
      }
      response.content += std::string(QM_FMT("Unsupported authentication scheme: ")) + ch.scheme;
    }
    if (!basic) return nullptr;
    HTTPAuth* expected = nullptr;
    auto fresh = std::make_unique<BasicAuth>(true);
    if (auth_.compare_exchange_strong(expected, fresh.get())) (void)fresh.release();
    response.headers.clear();
    response.content.clear();
    conn = tunnel(creq, response);
    if (!conn) return nullptr;
  }
  if (response.status != 200) return nullptr;
  // The proxy's answer is not the target's: a failure from here on is
  // reported as our own.
  response.status = 0;
  response.version = 0;
  response.message.clear();
  response.headers.clear();
  response.content.clear();
  if (request.scheme == "https" && !upgradeTLS(*conn, request.host)) return nullptr;
  return conn;
}

bool SOCKS5Opener::handshake(Connection& conn, const std::string& host, int port, HTTPResponse& response) {
  auto send = [&](const std::string& bytes) { return conn.write(bytes.data(), bytes.size()) && conn.flush(); };
  auto recv = [&](std::string& out, size_t n) {
    out.clear();
    return conn.readExact(out, n);
  };
  auto version_error = [&](const std::string& reply, const char* format) {
    http_fail(response, http_text(format, static_cast<int>(static_cast<signed char>(reply[0]))));
    return false;
  };
  auto io_failed = [&]() {
    http_fail(response, QM_FMT("SOCKS proxy connection failed\n"));
    return false;
  };
  std::string reply;
  const bool login = !proxy_user_.empty();
  if (!send(login ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3)) || !recv(reply, 2))
    return io_failed();
  if (reply[0] != 5) return version_error(reply, QM_FMT("Unknown SOCKS version %d\n"));
  if (reply[1] == 2) {
    std::string msg(1, '\x01');
    msg += static_cast<char>(proxy_user_.size());
    msg += proxy_user_;
    msg += static_cast<char>(proxy_password_.size());
    msg += proxy_password_;
    if (!send(msg) || !recv(reply, 2)) return io_failed();
    if (reply[0] != 1) return version_error(reply, QM_FMT("Unknown basic auth version %d\n"));
    if (reply[1] != 0) {
      http_fail(response, QM_FMT("Basic auth failed\n"));
      return false;
    }
  } else if (reply[1] != 0) {
    http_fail(response, QM_FMT("Auth methods not supported\n"));
    return false;
  }
  std::string req("\x05\x01\x00", 3);
  unsigned char addr[16];
  if (is_ipv4(host, addr)) {
    req += '\x01';
    req.append(reinterpret_cast<char*>(addr), 4);
  } else if (is_ipv6(host, addr)) {
    req += '\x04';
    req.append(reinterpret_cast<char*>(addr), 16);
  } else {
    req += '\x03';
    req += static_cast<char>(host.size());
    req += host;
  }
  req += static_cast<char>((port >> 8) & 0xff);
  req += static_cast<char>(port & 0xff);
  if (!send(req) || !recv(reply, 4)) return io_failed();
  if (reply[0] != 5) return version_error(reply, QM_FMT("Unknown SOCKS version %d\n"));
  int code = static_cast<unsigned char>(reply[1]);
  if (const char* text = socks5_reply_text(code)) {
    http_fail(response, std::string(text) + "\n");
    return false;
  }
  if (code != 0 || reply[2] != 0) {
    http_fail(response, QM_FMT("SOCKS protocol error\n"));
    return false;
  }
  size_t rest = 0;
  switch (reply[3]) {
    case 1:
      rest = 6;
      break;
    case 4:
      rest = 18;
      break;
    case 3:
      if (!recv(reply, 1)) return io_failed();
      rest = static_cast<unsigned char>(reply[0]) + 2u;
      break;
    default:
      break;
  }
  if (rest && !recv(reply, rest)) return io_failed();
  return true;
}

std::unique_ptr<Connection> SOCKS5Opener::connect(HTTPRequest& request, HTTPResponse& response) {
  int port = 0;
  bool done = false;
  std::unique_ptr<Connection> conn = commonSteps(request, response, port, done);
  if (done) return conn;
  // One length byte each: longer values cannot be sent, and are refused
  // before anything goes out.
  if (proxy_user_.size() > 255 || proxy_password_.size() > 255) {
    http_fail(response, QM_FMT("SOCKS5 user name or password longer than 255 bytes\n"));
    return nullptr;
  }
  if (request.host.size() > 255) {
    http_fail(response, QM_FMT("SOCKS5 target host name longer than 255 bytes\n"));
    return nullptr;
  }
  int fd = tcp_connect(proxy_host_, proxy_port_, response, timeouts());
  if (fd < 0) return nullptr;
  conn = std::make_unique<Connection>(fd);
  if (!handshake(*conn, request.host, port, response)) return nullptr;
  if (request.scheme == "https" && !upgradeTLS(*conn, request.host)) return nullptr;
  return conn;
}
