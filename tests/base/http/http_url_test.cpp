#include "base/http/http_url.h"

#include <gtest/gtest.h>

#include <string>

#include "base/http/connection.h"
#include "base/http/http_redact.h"

namespace {

TEST(SplitUrl, PartsTakenAsWritten) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* user;
    const char* password;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"https://example.org", "https", "example.org", "", "", "", "", ""},
      {"http://h:8080/a/b?x=1", "http", "h", "8080", "", "", "/a/b", "x=1"},
      {"http://h:http/p", "http", "h", "http", "", "", "/p", ""},
      {"example.org/dir/file", "", "example.org", "", "", "", "/dir/file", ""},
      {"s3://u:p:w@bucket/key", "s3", "bucket", "", "u", "p:w", "/key", ""},
      {"http://user@h/p", "http", "h", "", "user", "", "/p", ""},
      {"http://h/p?a=1?b=2", "http", "h", "", "", "", "/p", "a=1?b=2"},
      {"http://h?q/p", "http", "h?q", "", "", "", "/p", ""},
      {"http://h/p@x:1", "http", "h", "", "", "", "/p@x:1", ""},
      {"", "", "", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme = "x", host = "x", port = "x", user = "x", password = "x", path = "x", query = "x";
    EXPECT_TRUE(split_url(c.url, scheme, host, port, user, password, path, query));
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(query, c.query);
  }
}

TEST(RequestUrl, SetUrlMakesAGetAndUrlGivesTheTextBack) {
  const char* urls[] = {"https://u:pw@h:81/a?b=c", "http://h/p", "http://u@h/", "https://h:443/x/y?z"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    HTTPRequest r;
    r.method = "HEAD";
    r.headers["Keep"] = "1";
    EXPECT_TRUE(r.setURL(url));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.at("Keep"), "1");
    EXPECT_EQ(r.url(), url);
  }
}

TEST(UrlEncoding, EncodeAndDecodeTables) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c", "a%20b%2Fc"},
      {std::string("\xff\x00", 2), "%FF%00"},
      {"?&=+%", "%3F%26%3D%2B%25"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(url_encode(c.plain), c.encoded);
    EXPECT_EQ(url_decode(c.encoded), c.plain);
  }
  struct Decode {
    const char* text;
    std::string bytes;
  };
  const Decode decodes[] = {
      {"%2f%2F", "//"},  {"%", "%"},       {"%4", "%4"},   {"a%zz", "a%zz"},
      {"%%41", "%A"},    {"100%", "100%"}, {"+", "+"},     {"%4g1", "%4g1"},
  };
  for (const Decode& d : decodes) {
    SCOPED_TRACE(d.text);
    EXPECT_EQ(url_decode(d.text), d.bytes);
  }
  // Object keys keep their "/" separators, empty segments included.
  const Case paths[] = {
      {"/dir/a b+\xc3\xa9.bam", "/dir/a%20b%2B%C3%A9.bam"},
      {"/", "/"},
      {"//x//", "//x//"},
      {"/q?x=1#f", "/q%3Fx%3D1%23f"},
      {"/100%", "/100%25"},
  };
  for (const Case& c : paths) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(url_encode_path(c.plain), c.encoded);
    EXPECT_EQ(url_decode(c.encoded), c.plain);
  }
}

TEST(BasicAuthSign, EncodesUserColonPasswordOnceIntoTheRightField) {
  struct Case {
    bool proxy;
    const char* user;
    const char* password;
    const char* field;
    const char* value;
  };
  const Case cases[] = {
      {false, "alice", "s3cret", "Authorization", "Basic YWxpY2U6czNjcmV0"},
      {true, "alice", "s3cret", "Proxy-Authorization", "Basic YWxpY2U6czNjcmV0"},
      {true, "", "", "Proxy-Authorization", "Basic Og=="},
      {false, "a", "b:c", "Authorization", "Basic YTpiOmM="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    HTTPRequest r;
    r.user = c.user;
    r.password = c.password;
    BasicAuth auth(c.proxy);
    auth.sign(r);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers.at(c.field), c.value);
    r.password = "other";
    auth.sign(r);  // a field already there stays
    EXPECT_EQ(r.headers.at(c.field), c.value);
  }
}

TEST(Redaction, SecretsBecomeRedacted) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case urls[] = {
      {"http://user:pw@proxy:3128", "http://user:<redacted>@proxy:3128"},
      {"socks5://u:p@h", "socks5://u:<redacted>@h"},
      {"http://user@h/p", "http://user@h/p"},
      {"https://b.s3/k?X-Amz-Signature=abc&x=1", "https://b.s3/k?X-Amz-Signature=<redacted>&x=1"},
      {"/k?X-Amz-Security-Token=t&X-Amz-Credential=AKIA/x", "/k?X-Amz-Security-Token=<redacted>&X-Amz-Credential=<redacted>"},
      {"/k?OSSAccessKeyId=id&Signature=s&Expires=1", "/k?OSSAccessKeyId=<redacted>&Signature=<redacted>&Expires=1"},
      {"/plain/path@with:colon", "/plain/path@with:colon"},
  };
  for (const Case& c : urls) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_url(c.text), c.shown);
  }
  const char* secret_fields[] = {"Authorization", "proxy-authorization", "X-Amz-Security-Token", "x-oss-security-token"};
  for (const char* f : secret_fields) EXPECT_EQ(redact_header_value(f, "v"), "<redacted>") << f;
  EXPECT_EQ(redact_header_value("Host", "h"), "h");
  EXPECT_EQ(redact_header_value("X-Amz-Date", "d"), "d");
}

TEST(HttpTimeouts, SecondsFromTheEnvironmentOrTheDefault) {
  struct Case {
    const char* value;
    int want_ms;
  };
  const Case cases[] = {{nullptr, 10000}, {"", 10000}, {"1", 1000}, {"2.5", 2500}, {"0", 10000},
                        {"-3", 10000},    {"x", 10000}, {"5s", 10000}, {"0.0001", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(parse_timeout_ms(c.value, 10), c.want_ms);
  }
}

}  // namespace
