#include "base/http/http_opener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/http/http_test_env.h"
#include "base/http/proxy_opener.h"
#include "support/http_test_servers.h"

namespace {

using Strings = std::vector<std::string>;

TEST(ProxySetting, ProxyVariableTable) {
  struct Case {
    const char* value;
    ProxySetting::Kind kind;
    const char* host;
    const char* port;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"proxy.example:3128", ProxySetting::kHTTP, "proxy.example", "3128", "", ""},
      {"http://proxy.example", ProxySetting::kHTTP, "proxy.example", "http", "", ""},
      {"http://u:p@proxy:8080/ignored/path", ProxySetting::kHTTP, "proxy", "8080", "u", "p"},
      {"socks5://alice:se:cret@gate", ProxySetting::kSOCKS5, "gate", "socks5", "alice", "se:cret"},
      {"socks://gate:1080", ProxySetting::kSOCKS5, "gate", "1080", "", ""},
      {"http://onlyuser@h:1", ProxySetting::kHTTP, "h", "1", "onlyuser", ""},
      {"https://secure-proxy:443", ProxySetting::kDirect, "", "", "", ""},
      {"ftp://x:21", ProxySetting::kDirect, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ProxySetting s = parse_proxy_setting(c.value);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.user, c.user);
    EXPECT_EQ(s.password, c.password);
  }
}

TEST(ProxySetting, ClientChoosesItsOpenerFromTheEnvironment) {
  struct Case {
    const char* lower;
    const char* upper;
    const char* want;  // proxyFor
  };
  const Case cases[] = {
      {nullptr, nullptr, "DIRECT"},
      {"proxy:3128", nullptr, "http://proxy:3128"},
      {nullptr, "upper:1", "http://upper:1"},
      {"lower:2", "upper:1", "http://lower:2"},
      {"socks5://alice:PROXYPW@gate", nullptr, "socks5://alice:<redacted>@gate:socks5"},
      {"http://bob:PROXYPW@p:8", nullptr, "http://bob:<redacted>@p:8"},
      {"https://p:443", nullptr, "DIRECT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ScopedEnv lower("http_proxy", c.lower), upper("HTTP_PROXY", c.upper);
    HTTPClient client;
    client.setupOpener();
    ASSERT_TRUE(client.opener);
    EXPECT_EQ(client.opener->proxyFor("http://any/"), c.want);
  }
}

TEST(NoProxy, ListAndMatchingTable) {
  struct Case {
    const char* list;
    Strings entries;
    Strings direct;
    Strings proxied;
  };
  const Case cases[] = {
      {"*", {"*"}, {"a.com", "127.0.0.1"}, {}},
      {"example.com", {"example.com"}, {"example.com", "www.example.com", "A.EXAMPLE.COM"}, {"badexample.com", "example.org"}},
      {".example.com", {".example.com"}, {"www.example.com", "example.com"}, {"notexample.com"}},
      {"a.com,,b.com,", {"a.com", "b.com"}, {"a.com", "x.b.com"}, {"c.com"}},
      {" a.com , B.com\t", {"a.com", "b.com"}, {"a.com", "b.com"}, {"c.com"}},
      {"", {}, {}, {"a.com"}},
      {",", {}, {}, {"a.com"}},
      {"localhost,127.0.0.1", {"localhost", "127.0.0.1"}, {"localhost", "127.0.0.1"}, {"10.127.0.0.1x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Strings entries = parse_no_proxy(c.list);
    EXPECT_EQ(entries, c.entries);
    for (const std::string& h : c.direct) EXPECT_TRUE(bypass_proxy(h, entries)) << h;
    for (const std::string& h : c.proxied) EXPECT_FALSE(bypass_proxy(h, entries)) << h;
  }
}

// TLS: certificates made by the test; the server records the SNI it saw.
class HttpTlsTest : public testing::Test {
 protected:
  void SetUp() override {
    pki_ = TestPki::get();
    if (!pki_) GTEST_SKIP() << "the openssl tool is missing";
  }
  const TestPki* pki_ = nullptr;
};

TEST_F(HttpTlsTest, CertificatesAndNamesAreVerified) {
  struct Case {
    const char* name;
    int cert;  // 0 good, 1 wrong name, 2 unknown CA
    bool trust_test_ca;
    const char* host;
    bool ok;
    const char* sni;
  };
  const Case cases[] = {
      {"test CA through SSL_CERT_FILE", 0, true, "localhost", true, "localhost"},
      {"address literal in the certificate", 0, true, "127.0.0.1", true, ""},
      {"test CA unknown to the system store", 0, false, "localhost", false, nullptr},
      {"certificate for another name", 1, true, "localhost", false, nullptr},
      {"self-signed certificate", 2, true, "localhost", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string certs[] = {pki_->good_cert, pki_->wrong_name_cert, pki_->unknown_ca_cert};
    const std::string keys[] = {pki_->good_key, pki_->wrong_name_key, pki_->unknown_ca_key};
    ScriptedServer server(certs[c.cert], keys[c.cert]);
    server.push(http_answer(200, "secure"));
    ScopedEnv trust("SSL_CERT_FILE", c.trust_test_ca ? pki_->ca_pem.c_str() : nullptr);
    HTTPClient client;
    client.setupOpener();
    HTTPResponse response;
    EXPECT_EQ(http_fetch(client, "https://" + std::string(c.host) + ":" + server.portText() + "/", response), c.ok)
        << response.content;
    if (c.ok) {
      EXPECT_EQ(response.content, "secure");
      EXPECT_EQ(server.sniNames(), Strings{c.sni});
    } else {
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.message, "Failed to open connection");
      EXPECT_NE(response.content.find("certificate verify failed"), std::string::npos) << response.content;
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST_F(HttpTlsTest, ClientSettingsAddTrustedCertificates) {
  TempDir dir;
  ASSERT_EQ(run_shell("openssl x509 -in " + pki_->ca_pem + " -outform DER -out " + dir.file("ca.der")).status, 0);
  const std::string der = read_file(dir.file("ca.der"));
  const std::vector<std::string> roots = {"not a certificate", der};
  const std::vector<std::string> junk = {"not a certificate"};
  struct Case {
    const char* name;
    std::string ca;
    const std::vector<std::string>* roots;
    bool ok;
  };
  const Case cases[] = {
      {"CA certificate", der, nullptr, true},
      {"trusted roots, unparsable ones skipped", "", &roots, true},
      {"unparsable CA certificate trusts nothing more", "garbage", nullptr, false},
      {"only unparsable roots", "", &junk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(pki_->good_cert, pki_->good_key);
    server.push(http_answer(200, "trusted"));
    HTTPClient client;
    client.ca = c.ca;
    client.roots = c.roots;
    client.setupOpener();
    HTTPResponse response;
    EXPECT_EQ(http_fetch(client, "https://localhost:" + server.portText() + "/", response), c.ok) << response.content;
  }
}

TEST_F(HttpTlsTest, KeptTlsConnectionIsReused) {
  ScriptedServer server(pki_->good_cert, pki_->good_key);
  server.push(http_answer(200, "one"));
  server.push(http_answer(200, "two"));
  ScopedEnv trust("SSL_CERT_FILE", pki_->ca_pem.c_str());
  HTTPClient client;
  client.setupOpener();
  HTTPResponse response;
  ASSERT_TRUE(http_fetch(client, "https://localhost:" + server.portText() + "/", response));
  ASSERT_TRUE(http_fetch(client, "https://localhost:" + server.portText() + "/", response));
  EXPECT_EQ(response.content, "two");
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpTlsTest, RedirectFromHttpsToHttpIsRefused) {
  ScriptedServer plain;
  plain.push(http_answer(200, "leaked"));
  ScriptedServer server(pki_->good_cert, pki_->good_key);
  server.push(http_answer(302, "", "Location: http://127.0.0.1:" + plain.portText() + "/\r\n"));
  ScopedEnv trust("SSL_CERT_FILE", pki_->ca_pem.c_str());
  HTTPClient client;
  client.setupOpener();
  HTTPRequest request;
  request.setURL("https://localhost:" + server.portText() + "/signed");
  request.headers["Authorization"] = "secret";
  HTTPResponse response;
  HTTPAuth auth;
  EXPECT_FALSE(client.send(request, response, auth));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.content, "Refused redirect from https to a plain connection\n");
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpTlsTest, SilentTlsServerFailsWithinTheTimeout) {
  ConnectProxy silent;  // accepts and never says a word
  silent.silent = true;
  HTTPClient client;
  client.setupOpener();
  HTTPResponse response;
  EXPECT_FALSE(http_fetch(client, "https://127.0.0.1:" + std::to_string(silent.port()) + "/", response));
  EXPECT_EQ(response.message, "Failed to open connection");
}

// Over TLS too the time-out bounds the whole exchange, not each record.
TEST_F(HttpTlsTest, TricklingTlsServerFailsWithinTheTimeout) {
  ScriptedServer server(pki_->good_cert, pki_->good_key);
  const std::string whole = http_answer(200, std::string(400, 'x'));
  server.push(ScriptedAnswer{whole, false, false, false, 50, whole.size() - 400});
  ScopedEnv trust("SSL_CERT_FILE", pki_->ca_pem.c_str());
  HTTPClient client;
  client.timeout_ms = 2000;
  client.setupOpener();
  HTTPResponse response;
  EXPECT_FALSE(http_fetch(client, "https://localhost:" + server.portText() + "/", response));
  EXPECT_TRUE(response.timed_out);
  EXPECT_EQ(response.failure, "timed out after 2 s while reading the body");
}

// The switch is read once per process, so it is judged in a fresh one.
TEST_F(HttpTlsTest, NoVerifySwitchAcceptsAnyCertificateWithOneWarning) {
  if (std::getenv("QM_HTTP_NO_VERIFY_CHILD")) {
    ScriptedServer server(pki_->wrong_name_cert, pki_->wrong_name_key);
    server.push(http_answer(200, "unverified"));
    for (int i = 0; i < 2; ++i) {
      HTTPClient client;
      client.setupOpener();
      HTTPResponse response;
      ASSERT_TRUE(http_fetch(client, "https://localhost:" + server.portText() + "/", response)) << response.content;
      EXPECT_EQ(response.content, "unverified");
    }
    return;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  ProcessResult r = run_process({self, "--gtest_filter=HttpTlsTest.NoVerifySwitchAcceptsAnyCertificateWithOneWarning"},
                                {{"QM_HTTP_NO_VERIFY_CHILD", "1"}, {"QUILLMAR_TLS_NO_VERIFY", "1"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  const std::string warning = "QUILLMAR_TLS_NO_VERIFY=1: TLS certificates and host names are not verified";
  size_t first = r.err.find(warning);
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
}

}  // namespace
