#include "base/http/proxy_opener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http/http_test_env.h"
#include "support/http_test_servers.h"

namespace {

using Params = std::map<std::string, std::string>;

TEST(AuthChallenges, ParserTable) {
  struct Want {
    std::string scheme;
    Params params;
  };
  struct Case {
    const char* value;
    bool ok;
    std::vector<Want> challenges;
  };
  const Case cases[] = {
      {"Basic realm=\"proxy\"", true, {{"basic", {{"realm", "proxy"}}}}},
      {"BASIC Realm=x", true, {{"basic", {{"realm", "x"}}}}},
      {"Negotiate", true, {{"negotiate", {}}}},
      {"Negotiate, NTLM", true, {{"negotiate", {}}, {"ntlm", {}}}},
      {"Negotiate,Basic realm=\"a b\"", true, {{"negotiate", {}}, {"basic", {{"realm", "a b"}}}}},
      {"Digest realm=\"r\", nonce=\"n\", Basic realm=\"r2\"",
       true,
       {{"digest", {{"realm", "r"}, {"nonce", "n"}}}, {"basic", {{"realm", "r2"}}}}},
      {"Basic realm=\"r\", NTLM", true, {{"basic", {{"realm", "r"}}}, {"ntlm", {}}}},
      {"Basic realm=\"q\\\"uote\"", true, {{"basic", {{"realm", "q\"uote"}}}}},
      {"Basic realm=first, realm=second", true, {{"basic", {{"realm", "first"}}}}},
      {"  Basic   realm = x  ", true, {{"basic", {{"realm", "x"}}}}},
      {"Newauth token68abc==", false, {}},
      {"Basic realm=\"r\",", true, {{"basic", {{"realm", "r"}}}}},
      {"", false, {}},
      {"   ", false, {}},
      {"Basic realm=\"unterminated", false, {}},
      {"Basic realm=", false, {}},
      {"Basic realm", false, {}},
      {"Basic;realm=x", false, {}},
      {"Basic realm=x;", false, {}},
      {"=x", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<AuthChallenge> got;
    ASSERT_EQ(parse_auth_challenges(c.value, got), c.ok);
    if (!c.ok) continue;
    ASSERT_EQ(got.size(), c.challenges.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].scheme, c.challenges[i].scheme);
      EXPECT_EQ(got[i].params, c.challenges[i].params);
    }
  }
  std::vector<AuthChallenge> got;
  EXPECT_FALSE(parse_auth_challenges("Basic realm=\"" + std::string(1024, 'r') + "\"", got));
  EXPECT_FALSE(parse_auth_challenges(std::string(1024, 'b'), got));
}

class ProxyTest : public testing::Test {
 protected:
  // A client whose opener comes from http_proxy = value.
  void useProxy(const std::string& value) {
    ScopedEnv proxy("http_proxy", value.c_str());
    client_.setupOpener();
  }
  // A client for a SOCKS5 proxy on the local port, with a login when user is set.
  void useSocks(int port, const std::string& user, const std::string& password) {
    client_.opener.reset();
    std::string login = user.empty() ? "" : user + ":" + password + "@";
    useProxy("socks5://" + login + "127.0.0.1:" + std::to_string(port));
  }
  bool get(const std::string& url, HTTPResponse& response, bool close = false, bool direct = false) {
    HTTPRequest request;
    request.setURL(url);
    request.close = close;
    request.direct = direct;
    HTTPAuth auth;
    return client_.send(request, response, auth);
  }
  std::string local(const ScriptedServer& s, const std::string& host = "127.0.0.1") {
    return "http://" + host + ":" + s.portText() + "/obj";
  }
  HTTPClient client_;
};

TEST_F(ProxyTest, ConnectTunnelCarriesTheRequest) {
  ScriptedServer target;
  target.push(http_answer(200, "through"));
  ConnectProxy proxy;
  useProxy("127.0.0.1:" + std::to_string(proxy.port()));
  HTTPResponse response;
  ASSERT_TRUE(get(local(target, "target.test"), response)) << response.content;
  EXPECT_EQ(response.content, "through");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "target.test:" + target.portText());
  EXPECT_EQ(seen[0].headers.at("host"), "target.test");
  EXPECT_FALSE(seen[0].headers.count("proxy-authorization"));
  EXPECT_EQ(target.requests().at(0).target, "/obj");
  // The tunnel is kept for the same target.
  ASSERT_TRUE(get(local(target, "target.test"), response));
  EXPECT_EQ(proxy.connections(), 1);
  // The bypass flag goes straight to the server.
  ASSERT_TRUE(get(local(target), response, false, true));
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_EQ(target.connections(), 2);
}

TEST_F(ProxyTest, BasicChallengeIsAnsweredAndKeptForLaterTunnels) {
  struct Case {
    const char* challenge;
  };
  const Case cases[] = {{"Basic realm=\"test\""}, {"Negotiate, basic realm=x"}, {"NTLM,BASIC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    ScriptedServer target;
    target.push(http_answer(200, "ok"));
    ConnectProxy proxy("alice", "s3cret", c.challenge);
    client_.opener.reset();
    useProxy("http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
    HTTPResponse response;
    ASSERT_TRUE(get(local(target), response, true)) << response.content;
    ASSERT_TRUE(get(local(target), response, true)) << response.content;
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].headers.count("proxy-authorization"));
    EXPECT_EQ(seen[1].headers.at("proxy-authorization"), "Basic YWxpY2U6czNjcmV0");
    EXPECT_EQ(seen[2].headers.at("proxy-authorization"), "Basic YWxpY2U6czNjcmV0");
  }
}

TEST_F(ProxyTest, RefusedOrUnsupportedProxyAuthentication) {
  struct Case {
    const char* name;
    const char* challenge;
    const char* password;  // the one configured; the proxy wants "right"
    const char* first_content;
    const char* second_content;
  };
  const Case cases[] = {
      {"wrong password", "Basic realm=x", "wrong", "denied", "Proxy authentiation failed\n"},
      {"only other schemes", "Negotiate, NTLM", "right", "Unsupported authentication scheme: negotiate"
                                                          "Unsupported authentication scheme: ntlm",
       "Unsupported authentication scheme: negotiateUnsupported authentication scheme: ntlm"},
      {"unparsable challenge", "Basic realm=\"open", "right",
       "Failed to parse authentiation challenge: Basic realm=\"open\n",
       "Failed to parse authentiation challenge: Basic realm=\"open\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer target;
    ConnectProxy proxy("bob", "right", c.challenge);
    client_.opener.reset();
    useProxy(std::string("http://bob:") + c.password + "@127.0.0.1:" + std::to_string(proxy.port()));
    HTTPResponse response;
    EXPECT_FALSE(get(local(target), response));
    EXPECT_EQ(response.status, 407);
    EXPECT_EQ(response.content, c.first_content);
    EXPECT_FALSE(get(local(target), response));
    EXPECT_EQ(response.status, 407);
    EXPECT_EQ(response.content, c.second_content);
    EXPECT_TRUE(target.requests().empty());
  }
}

TEST_F(ProxyTest, HttpsThroughEitherProxyVerifiesTheTarget) {
  const TestPki* pki = TestPki::get();
  if (!pki) GTEST_SKIP() << "the openssl tool is missing";
  ScopedEnv trust("SSL_CERT_FILE", pki->ca_pem.c_str());
  for (bool socks : {false, true}) {
    SCOPED_TRACE(socks ? "SOCKS5" : "CONNECT");
    ScriptedServer good(pki->good_cert, pki->good_key);
    good.push(http_answer(200, "tunnelled"));
    ScriptedServer wrong(pki->wrong_name_cert, pki->wrong_name_key);
    ConnectProxy http_proxy;
    Socks5Proxy socks_proxy;
    client_.opener.reset();
    useProxy(socks ? "socks5://127.0.0.1:" + std::to_string(socks_proxy.port())
                   : "127.0.0.1:" + std::to_string(http_proxy.port()));
    HTTPResponse response;
    ASSERT_TRUE(get("https://target.test:" + good.portText() + "/", response)) << response.content;
    EXPECT_EQ(response.content, "tunnelled");
    EXPECT_EQ(good.sniNames(), std::vector<std::string>{"target.test"});
    EXPECT_FALSE(get("https://target.test:" + wrong.portText() + "/", response));
    EXPECT_NE(response.content.find("certificate verify failed"), std::string::npos) << response.content;
    EXPECT_EQ(socks ? socks_proxy.connections() : http_proxy.connections(), 2);
  }
}

TEST_F(ProxyTest, SilentProxiesFailWithinTheTimeout) {
  for (const char* scheme : {"http://", "socks5://"}) {
    SCOPED_TRACE(scheme);
    ConnectProxy silent;
    silent.silent = true;
    client_.opener.reset();
    useProxy(scheme + std::string("127.0.0.1:") + std::to_string(silent.port()));
    HTTPResponse response;
    EXPECT_FALSE(get("http://target.test:80/", response));
    EXPECT_EQ(response.status, 400);
  }
}

TEST_F(ProxyTest, Socks5TargetsAndLogin) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    const char* host;
    std::string greeting;
    int atyp;
    std::string address;
  };
  const Case cases[] = {
      {"no login, IPv4", "", "", "127.0.0.1", std::string("\x00", 1), 1, std::string("\x7f\x00\x00\x01", 4)},
      {"login, name", "carol", "pw", "target.test", std::string("\x00\x02", 2), 3, "target.test"},
      {"IPv6 literal", "", "", "::1", std::string("\x00", 1), 4, std::string(15, '\0') + "\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer target;
    target.push(http_answer(200, "socksed"));
    Socks5Proxy proxy(c.user, c.password);
    useSocks(proxy.port(), c.user, c.password);
    HTTPResponse response;
    HTTPRequest request;
    request.method = "GET";
    request.scheme = "http";
    request.host = c.host;
    request.port = target.portText();
    request.path = "/s";
    HTTPAuth auth;
    ASSERT_TRUE(client_.send(request, response, auth)) << response.content;
    EXPECT_EQ(response.content, "socksed");
    auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].greeting, c.greeting);
    EXPECT_EQ(seen[0].user, c.user);
    EXPECT_EQ(seen[0].password, c.password);
    EXPECT_EQ(seen[0].atyp, c.atyp);
    EXPECT_EQ(seen[0].address, c.address);
    EXPECT_EQ(seen[0].port, target.port());
  }
}

TEST_F(ProxyTest, Socks5FailuresTable) {
  struct Case {
    const char* name;
    int method, reply_code, version, reserved, auth_version;
    const char* user;
    const char* password;
    const char* content;
  };
  std::vector<Case> cases = {
      {"version 4", -1, 0, 4, 0, 1, "", "", "Unknown SOCKS version 4\n"},
      {"version 0x85", -1, 0, 0x85, 0, 1, "", "", "Unknown SOCKS version -123\n"},
      {"no acceptable method", 255, 0, 5, 0, 1, "", "", "Auth methods not supported\n"},
      {"method 1", 1, 0, 5, 0, 1, "", "", "Auth methods not supported\n"},
      {"login answer version", -1, 0, 5, 0, 2, "u", "p", "Unknown basic auth version 2\n"},
      {"login refused", -1, 0, 5, 0, 1, "u", "wrong", "Basic auth failed\n"},
      {"reply code 9", -1, 9, 5, 0, 1, "", "", "SOCKS protocol error\n"},
      {"reserved byte", -1, 0, 5, 1, 1, "", "", "SOCKS protocol error\n"},
  };
  const char* texts[] = {"General SOCKS server failure", "Connection not allowed by ruleset", "Network unreachable",
                         "Host unreachable", "Connection refused", "TTL expired", "Command not supported",
                         "Address type not supported"};
  std::vector<std::string> keep;
  for (int code = 1; code <= 8; ++code) {
    keep.push_back(std::string(texts[code - 1]) + "\n");
    cases.push_back({texts[code - 1], -1, code, 5, 0, 1, "", "", nullptr});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Socks5Proxy proxy(*c.user ? "u" : "", "p");
    proxy.method = c.method;
    proxy.reply_code = c.reply_code;
    proxy.version = c.version;
    proxy.reserved = c.reserved;
    proxy.auth_version = c.auth_version;
    useSocks(proxy.port(), c.user, c.password);
    HTTPResponse response;
    EXPECT_FALSE(get("http://target.test:81/", response));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.message, "Failed to open connection");
    EXPECT_EQ(response.content, c.content ? std::string(c.content) : keep[c.reply_code - 1]);
  }
}

TEST_F(ProxyTest, Socks5LoginAskedWithoutAUserSendsEmptyFields) {
  ScriptedServer target;
  target.push(http_answer(200, "in"));
  Socks5Proxy proxy;  // wants an empty user and password
  proxy.method = 2;
  useProxy("socks5://127.0.0.1:" + std::to_string(proxy.port()));
  HTTPResponse response;
  ASSERT_TRUE(get(local(target), response)) << response.content;
  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].greeting, std::string("\x00", 1));
  EXPECT_EQ(seen[0].user, "");
  EXPECT_EQ(seen[0].password, "");
}

TEST_F(ProxyTest, Socks5RefusesWhatItCannotSendBeforeConnecting) {
  struct Case {
    const char* name;
    std::string user, password, host, port;
    const char* content;
  };
  const Case cases[] = {
      {"long user", std::string(256, 'u'), "p", "target.test", "80",
       "SOCKS5 user name or password longer than 255 bytes\n"},
      {"long password", "u", std::string(300, 'p'), "target.test", "80",
       "SOCKS5 user name or password longer than 255 bytes\n"},
      {"long host name", "", "", std::string(256, 'h'), "80", "SOCKS5 target host name longer than 255 bytes\n"},
      {"unknown port", "", "", "target.test", "no-such-service", "Unknown port no-such-service\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socks5Proxy proxy;
    useSocks(proxy.port(), c.user, c.password);
    HTTPRequest request;
    request.method = "GET";
    request.scheme = "http";
    request.host = c.host;
    request.port = c.port;
    request.path = "/";
    HTTPResponse response;
    HTTPAuth auth;
    EXPECT_FALSE(client_.send(request, response, auth));
    EXPECT_EQ(response.content, c.content);
    EXPECT_EQ(proxy.connections(), 0);
  }
}

TEST_F(ProxyTest, FailingExchangeThroughAProxyPrintsNoSecret) {
  ScriptedServer target;
  target.push(http_answer(500, "oops", "X-Amz-Security-Token: ECHOED\r\n"));
  ConnectProxy proxy("dave", "PROXYPASSWORD");
  useProxy("http://dave:PROXYPASSWORD@127.0.0.1:" + std::to_string(proxy.port()));
  HTTPRequest request;
  request.setURL(local(target));
  request.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=AKIAKEY/x, Signature=SIGNATURE";
  request.headers["X-Amz-Security-Token"] = "SESSIONTOKEN";
  HTTPResponse response;
  HTTPAuth auth;
  ASSERT_TRUE(client_.send(request, response, auth));
  EXPECT_EQ(response.status, 500);
  testing::internal::CaptureStderr();
  request.dump(response);
  std::string printed = testing::internal::GetCapturedStderr();
  printed += client_.opener->proxyFor(request.url());
  for (const char* secret : {"PROXYPASSWORD", "AKIAKEY", "SIGNATURE", "SESSIONTOKEN", "ECHOED",
                             "ZGF2ZTpQUk9YWVBBU1NXT1JE"})
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret << " in\n" << printed;
}

}  // namespace
