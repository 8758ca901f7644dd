/*
 * Supplies connections for HTTP exchanges, directly or by way of a proxy named in the environment,
 * and keeps finished ones for reuse. setupOpener picks the opener kind; the opener's constructor
 * prepares one TLS context for its connections, connect takes a kept connection or dials a new
 * one, and release puts it back after a complete answer. The pool is shared state guarded by
 * pool_mutex_, which is held for map operations but not while a taken connection is tested. The
 * no_proxy list and the verification switch are read once per process, whereas the proxy variables
 * are read on each setupOpener call.
 */
#include "base/http/http_opener.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/http/http_redact.h"
#include "base/http/http_text.h"
#include "base/http/proxy_opener.h"
#include "base/logger.h"

namespace {

const Logger logger("HTTP");

// Strips spaces and tabs at both ends; text of nothing else becomes empty, which parse_no_proxy
// uses to drop blank entries.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Once per process, before the first connection: writes to a socket the
// peer closed must fail, not end the process.
void init_process_once() {
  // The language runs a local static's initialiser once even when several threads arrive together.
  // The calls whose results are discarded fill the cached settings now, so later changes to the
  // environment have no effect on them.
  static const bool done = [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Applies to the whole process and replaces any SIGPIPE handler installed earlier.
    std::signal(SIGPIPE, SIG_IGN);
    (void)no_proxy_list();
    (void)http_timeouts();
    (void)tls_verify_disabled();
    return true;
  }();
  (void)done;
}

// Turns an OpenSSL free function into a unique_ptr deleter, so the early returns in setupTLS
// release what was parsed. OpenSSL takes its own reference when a certificate or key is added to
// the context.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;

// d2i_X509 moves the pointer it is given, hence the local p. Input that does not parse gives a
// null pointer, which callers must test.
X509Ptr parse_der_cert(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

}  // namespace

// Takes values with or without a scheme; a bare "gate:3128" counts as http. With
// "user:pw@gate:1080/x" after a socks5 scheme, the path is cut first, then the credentials are
// split off, leaving host gate and port 1080.
ProxySetting parse_proxy_setting(const std::string& value) {
  ProxySetting s;
  std::string scheme = "http", rest = value;
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  }
  size_t slash = rest.find('/');
  if (slash != std::string::npos) rest.resize(slash);
  size_t at = rest.find('@');
  if (at != std::string::npos) {
    std::string userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = userinfo.find(':');
    s.user = userinfo.substr(0, colon);
    if (colon != std::string::npos) s.password = userinfo.substr(colon + 1);
  }
  size_t colon = rest.find(':');
  s.host = rest.substr(0, colon);
  // Without a port the scheme's own name is used as the service name, so "gate" gets port "http".
  s.port = colon == std::string::npos ? scheme : rest.substr(colon + 1);
  // An unknown scheme discards everything parsed so far and yields the same default setting that
  // setupOpener uses when no proxy variable is set.
  if (scheme == "http")
    s.kind = ProxySetting::kHTTP;
  else if (scheme == "socks" || scheme == "socks5")
    s.kind = ProxySetting::kSOCKS5;
  else
    s = ProxySetting();
  return s;
}

// Splits at commas and lower-cases each entry, as bypass_proxy expects: " A.example, ,b" gives
// "a.example" and "b".
std::vector<std::string> parse_no_proxy(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    std::string entry = trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!entry.empty()) out.push_back(to_lower(entry));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

const std::vector<std::string>& no_proxy_list() {
  static const std::vector<std::string> list = [] {
    // The lower-case name wins whenever it is set, even to an empty value, which gives an empty
    // list.
    const char* v = std::getenv("no_proxy");
    if (!v) v = std::getenv("NO_PROXY");
    return v ? parse_no_proxy(v) : std::vector<std::string>();
  }();
  return list;
}

// Matches a host itself or its subdomains at a label boundary. Entry "corp" covers "db.corp",
// where the character before the suffix is a dot, but not "mycorp", where it is "y". Only the host
// is lower-cased here, so entries must already be.
bool bypass_proxy(const std::string& host, const std::vector<std::string>& entries) {
  const std::string h = to_lower(host);
  for (const std::string& raw : entries) {
    if (raw == "*") return true;
    std::string entry = raw[0] == '.' ? raw.substr(1) : raw;
    // A lone "." leaves an empty entry, which would otherwise match any host written with a
    // trailing dot.
    if (entry.empty()) continue;
    if (h == entry) return true;
    if (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
        h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

bool bypass_proxy(const std::string& host) { return bypass_proxy(host, no_proxy_list()); }

// Exactly "1" turns verification off; "true" or "yes" leave it on. The cached result also limits
// the warning to one per process.
bool tls_verify_disabled() {
  static const bool off = [] {
    const char* v = std::getenv("QUILLMAR_TLS_NO_VERIFY");
    bool set = v && std::strcmp(v, "1") == 0;
    if (set) logger.warn(QM_FMT("QUILLMAR_TLS_NO_VERIFY=1: TLS certificates and host names are not verified"));
    return set;
  }();
  return off;
}

HTTPOpener::HTTPOpener(const HTTPClient& client) {
  init_process_once();
  // One client value bounds both phases: 2000 gives 2000 ms for connecting and 2000 ms for input
  // and output.
  if (client.timeout_ms > 0) {
    bounded_ = true;
    bound_ = HTTPTimeouts{client.timeout_ms, client.timeout_ms};
  }
  (void)setupTLS(client.ca, client.cert, client.key, client.roots);
}

HTTPOpener::~HTTPOpener() {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.clear();
  }
  // SSL_CTX_free accepts null, so a context that could not be created needs no test.
  SSL_CTX_free(ctx_);
}

bool HTTPOpener::setupTLS(const std::string& ca, const std::string& cert, const std::string& key,
                          const std::vector<std::string>* roots) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) return false;
  // Lets a read that meets only a handshake record, such as a TLS 1.3 session ticket, go on to
  // application data instead of asking for a retry.
  SSL_CTX_set_mode(ctx_, SSL_MODE_AUTO_RETRY);
  // A peer that closes without close_notify ends the stream; the body's
  // own length or last chunk tells whether it was complete.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (!tls_verify_disabled()) {
    // The system trust store (SSL_CERT_FILE and SSL_CERT_DIR apply) and
    // the name check made per connection.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx_);
  }
  // The store belongs to the context and must not be freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx_);
  if (!ca.empty()) {
    X509Ptr c = parse_der_cert(ca);
    if (!c) return false;
    X509_STORE_add_cert(store, c.get());
    SSL_CTX_add_client_CA(ctx_, c.get());
  }
  if (!cert.empty()) {
    X509Ptr c = parse_der_cert(cert);
    if (!c || SSL_CTX_use_certificate(ctx_, c.get()) != 1) return false;
  }
  // Loaded after the certificate, so that OpenSSL can compare the two and reject a key that does
  // not belong to it.
  if (!key.empty()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(key.data());
    KeyPtr k(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size())));
    if (!k || SSL_CTX_use_PrivateKey(ctx_, k.get()) != 1) return false;
  }
  if (roots) {
    // A root that does not parse is skipped, whereas a bad ca, cert or key ends the setup.
    for (const std::string& der : *roots) {
      X509Ptr c = parse_der_cert(der);
      if (c) X509_STORE_add_cert(store, c.get());
    }
  }
  // Skipped roots leave entries in the error queue that would otherwise show up in the report of a
  // later failure.
  ERR_clear_error();
  return true;
}

bool HTTPOpener::upgradeTLS(Connection& conn, const std::string& host) { return conn.startTLS(ctx_, host); }

std::unique_ptr<Connection> HTTPOpener::connect(HTTPRequest& request, HTTPResponse& response) {
  // A kept connection has already been through its TLS upgrade, so it is returned before that
  // step.
  std::unique_ptr<Connection> conn = take(poolKey(request));
  if (conn) return conn;
  int fd = tcp_connect(request.host, service(request), response, timeouts());
  if (fd < 0) return nullptr;
  conn = std::make_unique<Connection>(fd);
  // A failed upgrade leaves the response status at 0, and perform then fills in 400 with the TLS
  // error text; a failed tcp_connect has filled the response itself.
  if (request.scheme == "https" && !upgradeTLS(*conn, request.host)) return nullptr;
  return conn;
}

std::string HTTPOpener::proxyFor(const std::string&) const { return "DIRECT"; }

std::unique_ptr<Connection> HTTPOpener::take(const std::string& key) {
  for (;;) {
    std::unique_ptr<Connection> conn;
    {
      std::lock_guard<std::mutex> lock(pool_mutex_);
      auto it = pool_.find(key);
      if (it == pool_.end()) return nullptr;
      // Moved out of the pool before it is tested, so no other thread can be given the same
      // connection.
      conn = std::move(it->second);
      pool_.erase(it);
    }
    if (!conn->readable()) return conn;
    // closed by the server or out of step: dropped outside the lock
  }
}

// Returning early destroys the connection, since this function owns it. Version 10 and below,
// including the unset 0, are not kept.
void HTTPOpener::release(std::unique_ptr<Connection> conn, const HTTPRequest& request, const HTTPResponse& response) {
  if (request.close || response.version <= 10) return;
  auto it = response.headers.find("connection");
  if (it != response.headers.end() && it->second == "close") return;
  // After a complete answer nothing should be pending; leftover bytes would be taken for the start
  // of the next answer.
  if (conn->readable()) return;
  std::lock_guard<std::mutex> lock(pool_mutex_);
  pool_.emplace(poolKey(request), std::move(conn));
}

size_t HTTPOpener::keptConnections() {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  return pool_.size();
}

void HTTPClient::setupOpener() {
  // Drops the old opener, and with it the connections in its pool, before a new one is built.
  opener.reset();
  const char* value = std::getenv("http_proxy");
  if (!value) value = std::getenv("HTTP_PROXY");
  ProxySetting proxy = value ? parse_proxy_setting(value) : ProxySetting();
  switch (proxy.kind) {
    case ProxySetting::kHTTP:
      opener = std::make_unique<HTTPProxyOpener>(*this, proxy);
      break;
    case ProxySetting::kSOCKS5:
      opener = std::make_unique<SOCKS5Opener>(*this, proxy);
      break;
    case ProxySetting::kDirect:
      opener = std::make_unique<HTTPOpener>(*this);
      break;
  }
}
