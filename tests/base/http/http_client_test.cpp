/*
 * Runs HTTPClient against scripted servers on the loopback address and compares what both sides
 * saw. A test queues raw answers or sets a handler, sends a request through http_fetch or send,
 * then checks the parsed response and, where it matters, the requests and connections the server
 * recorded. The table tests that use the network give each row a new server, so recorded counts
 * start afresh. A true result means a whole answer arrived, whatever its status, which is why
 * status and failure text are checked separately. Redirect target parsing is tested on HTTPAuth
 * directly, with no server.
 */
#include "base/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/http/http_opener.h"
#include "base/http/http_test_env.h"
#include "support/http_test_servers.h"

namespace {

// googletest builds a new fixture for each test, so kept connections and a changed time-out do not
// leak from one test to the next. Within a test, client_ is shared by the rows of a table.
class HttpClientTest : public testing::Test {
 protected:
  void SetUp() override { client_.setupOpener(); }
  std::string url(const ScriptedServer& s, const std::string& path = "/") {
    return "http://127.0.0.1:" + s.portText() + path;
  }
  HTTPClient client_;
};

// Feeds one raw answer per row through the parser and checks how much of the response is filled
// in, also when the exchange fails. A row that fails after the status line still expects its
// status, version and message.
TEST_F(HttpClientTest, ExchangesTable) {
  struct Case {
    const char* name;
    std::string answer;
    // The server closes the connection after the answer. Rows with a cut body need this, since
    // otherwise the client would wait for the rest until its time-out.
    bool close;
    const char* method;
    bool ok;
    int status;
    int version;
    const char* message;
    std::map<std::string, std::string> headers;  // expected subset
    std::string content;
  };
  const std::string long_value(10000, 'v');
  // 71680 bytes, above the 65536 that a field line may have, while long_value with 10000 stays
  // well below.
  const std::string huge_value(70 * 1024, 'v');
  // Field names are stored in lower case, leading blanks of a value go and trailing ones stay, and
  // repeats are joined with a comma: "Set: 1" and "SET:  2 " give "1,2 ". A folded line keeps its
  // tab, so "a" and "\tb" give "a\tb". When a length and chunked coding come together, the counted
  // bytes are read first and the chunks after them: "abc", then the chunk "de", make "abcde". The
  // coding name is matched by case, so "Chunked" is read as an answer without a body.
  const Case cases[] = {
      {"1.1 with length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "GET", true, 200, 11, "OK", {}, "hello"},
      {"1.0", "HTTP/1.0 201 Made It\r\nContent-Length: 2\r\n\r\nhi", false, "GET", true, 201, 10, "Made It", {}, "hi"},
      {"0.9", "HTTP/0.9 204 None\r\n\r\n", false, "GET", true, 204, 9, "None", {}, ""},
      {"empty message", "HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n", false, "GET", true, 200, 11, "", {}, ""},
      {"code without blank", "HTTP/1.1 200\r\n\r\n", false, "GET", false, 0, 11, "", {}, ""},
      {"version 2", "HTTP/2 200 OK\r\n\r\n", false, "GET", false, 0, 0, "", {}, ""},
      {"version 1.2", "HTTP/1.2 200 OK\r\n\r\n", false, "GET", false, 0, 0, "", {}, ""},
      {"not HTTP", "ICY 200 OK\r\n\r\n", false, "GET", false, 0, 0, "", {}, ""},
      {"folded field", "HTTP/1.1 200 OK\r\nX-Long: a\r\n\tb\r\nContent-Length: 0\r\n\r\n", false, "GET", true, 200, 11,
       "OK", {{"x-long", "a\tb"}}, ""},
      {"repeated field", "HTTP/1.1 200 OK\r\nSet: 1\r\nSET:  2 \r\nContent-Length: 0\r\n\r\n", false, "GET", true, 200,
       11, "OK", {{"set", "1,2 "}}, ""},
      {"continuation first", "HTTP/1.1 200 OK\r\n folded\r\n\r\n", false, "GET", false, 200, 11, "OK", {}, ""},
      {"field without colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, "GET", false, 200, 11, "OK", {}, ""},
      {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, "GET", true, 200, 11, "OK", {}, ""},
      {"length with trailing blank", "HTTP/1.1 200 OK\r\nContent-Length: 2 \r\n\r\nab", false, "GET", true, 200, 11,
       "OK", {}, "ab"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, "GET", false, 200, 11, "OK", {}, ""},
      {"unparsable length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", false, "GET", false, 200, 11, "OK", {}, ""},
      {"chunked with extensions",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=val\r\nhello\r\n6 ; x\r\n world\r\n0\r\n\r\n",
       false, "GET", true, 200, 11, "OK", {}, "hello world"},
      {"chunked with trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n", false, "GET", true,
       200, 11, "OK", {}, "abc"},
      {"Chunked in capitals is not decoded", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n", false, "GET",
       true, 200, 11, "OK", {}, ""},
      {"length and chunked together",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc2\r\nde\r\n0\r\n\r\n", false,
       "GET", true, 200, 11, "OK", {}, "abcde"},
      {"negative chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", false,
       "GET", false, 200, 11, "OK", {}, ""},
      {"unparsable chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, "GET", false,
       200, 11, "OK", {}, ""},
      {"oversized chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffff\r\n", false, "GET",
       false, 200, 11, "OK", {}, ""},
      {"HEAD with a length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, "HEAD", true, 200, 11, "OK",
       {{"content-length", "100"}}, ""},
      {"long field line", "HTTP/1.1 200 OK\r\nX-Long: " + long_value + "\r\nContent-Length: 0\r\n\r\n", false, "GET",
       true, 200, 11, "OK", {{"x-long", long_value}}, ""},
      {"field line over 64 KiB", "HTTP/1.1 200 OK\r\nX-Long: " + huge_value + "\r\nContent-Length: 0\r\n\r\n", false,
       "GET", false, 200, 11, "OK", {}, ""},
      {"counted body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, "GET", false, 200, 11,
       "OK", {}, "abc"},
      {"chunked body cut before the last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true, "GET", false, 200, 11, "OK", {},
       "hello"},
      {"chunked body cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhel", true,
       "GET", false, 200, 11, "OK", {}, ""},
      {"closed before the status line", "", true, "GET", false, 0, 0, "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.push(ScriptedAnswer{c.answer, c.close});
    HTTPResponse response;
    EXPECT_EQ(http_fetch(client_, url(server, "/x"), response, c.method), c.ok);
    EXPECT_EQ(response.status, c.status);
    // Status 0 marks rows where no status line was accepted, so version and message are compared
    // only for the others.
    if (c.status) {
      EXPECT_EQ(response.version, c.version);
      EXPECT_EQ(response.message, c.message);
    }
    for (const auto& [name, value] : c.headers) {
      ASSERT_TRUE(response.headers.count(name)) << name;
      EXPECT_EQ(response.headers.at(name), value);
    }
    // A failed row is checked for content only if it names some: the part of the body that came
    // before the cut must still be handed over, as with "abc" out of 10 bytes.
    if (c.ok || !c.content.empty()) {
      EXPECT_EQ(response.content.substr(0, c.content.size()), c.content);
    }
  }
}

// The client writes Host and Connection itself, so values the caller put in the header map must
// not reach the server, while other fields pass through unchanged.
TEST_F(HttpClientTest, RequestCarriesOwnHostAndConnectionFields) {
  ScriptedServer server;
  server.push(http_answer(200, "ok"));
  HTTPRequest request;
  request.setURL(url(server, "/p") + "?a=b");
  request.headers["Host"] = "spoofed";
  request.headers["Connection"] = "upgrade";
  request.headers["X-Custom"] = "1";
  HTTPResponse response;
  HTTPAuth auth;
  ASSERT_TRUE(client_.send(request, response, auth));
  ASSERT_EQ(server.requests().size(), 1u);
  const RecordedRequest& seen = server.requests()[0];
  EXPECT_EQ(seen.target, "/p?a=b");
  EXPECT_EQ(seen.version, "HTTP/1.1");
  // The host goes out without the port, although the URL names one.
  EXPECT_EQ(seen.headers.at("host"), "127.0.0.1");
  EXPECT_EQ(seen.headers.at("connection"), "keep-alive");
  EXPECT_EQ(seen.headers.at("x-custom"), "1");
}

// No server answers here, so status 400 and the messages are made by the client itself. The same
// response object serves all three fetches, so each failure has to overwrite what the previous one
// left in content.
TEST_F(HttpClientTest, UnknownSchemeAndUnreachableHostFail) {
  HTTPResponse response;
  EXPECT_FALSE(http_fetch(client_, "ftp://127.0.0.1/x", response));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.message, "Unknown scheme ftp");

  int closed_port;
  {
    // The server picks a port, and leaving the block destroys it, so the connection attempt that
    // follows is refused instead of reaching some other listener.
    ScriptedServer gone;  // a port nobody listens on any more
    closed_port = gone.port();
  }
  EXPECT_FALSE(http_fetch(client_, "http://127.0.0.1:" + std::to_string(closed_port) + "/", response));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.message, "Failed to open connection");
  EXPECT_EQ(response.content.rfind("Failed to connect: ", 0), 0u) << response.content;

  // The .invalid top-level domain is reserved and never resolves. Only the start of the content is
  // compared, because the text after it depends on the system.
  EXPECT_FALSE(http_fetch(client_, "http://no-such-host.invalid/", response));
  EXPECT_EQ(response.message, "Failed to open connection");
  EXPECT_EQ(response.content.rfind("Failed to resolve hostname no-such-host.invalid: ", 0), 0u) << response.content;
}

// Redirects: each status to a relative and an absolute location arrives.
TEST_F(HttpClientTest, RedirectsFollowedWithinFivePasses) {
  struct Case {
    int status;
    bool absolute;
    const char* method;
    const char* want_method;
  };
  const Case cases[] = {
      {301, false, "GET", "GET"}, {301, true, "GET", "GET"},   {302, false, "GET", "GET"},
      {302, true, "GET", "GET"},  {303, false, "POST", "GET"}, {303, true, "HEAD", "HEAD"},
      {307, false, "POST", "POST"}, {307, true, "PUT", "PUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.absolute ? " absolute " : " relative ") + c.method);
    ScriptedServer server;
    const std::string location = c.absolute ? url(server, "/moved") : "/moved";
    // Any target other than /start gets a 200, so a wrongly built location still arrives and is
    // caught by the target check below.
    server.setHandler([&](const RecordedRequest& r) {
      if (r.target == "/start") return ScriptedAnswer{http_answer(c.status, "", "Location: " + location + "\r\n")};
      return ScriptedAnswer{http_answer(200, "arrived")};
    });
    HTTPRequest request;
    request.setURL(url(server, "/start"));
    request.method = c.method;
    // The caller supplies Content-Length along with the body; GET and HEAD rows send neither.
    if (std::string(c.method) != "GET" && std::string(c.method) != "HEAD") {
      request.body = "data";
      request.headers["Content-Length"] = "4";
    }
    HTTPResponse response;
    HTTPAuth auth;
    ASSERT_TRUE(client_.send(request, response, auth));
    EXPECT_EQ(response.status, 200);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/moved");
    EXPECT_EQ(seen[1].method, c.want_method);
    // The body travels on only if the method is kept: 307 repeats POST with "data", while 303
    // turns POST into GET and must drop it. In the GET and HEAD rows both sides are empty.
    EXPECT_EQ(seen[1].body, std::string(c.want_method) == c.method ? seen[0].body : "");
  }
}

// One send makes at most five requests, counting the first. Running out of passes still returns
// true with the last answer in the response, and a status that is not followed, such as 308, ends
// after one request.
TEST_F(HttpClientTest, RedirectLimitsAndUnfollowedAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    int want_status;
    size_t want_requests;
  };
  const Case cases[] = {
      {"endless 302", http_answer(302, "", "Location: /again\r\n"), 302, 5},
      {"308 is not followed", http_answer(308, "", "Location: /other\r\n"), 308, 1},
      {"redirect without location repeats", http_answer(301, ""), 301, 5},
      {"429 five times", http_answer(429, "slow down"), 429, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // A single queued answer serves all the passes, as the server goes on repeating the last one
    // it was given.
    server.push(c.answer);
    HTTPResponse response;
    EXPECT_TRUE(http_fetch(client_, url(server, "/start"), response));
    EXPECT_EQ(response.status, c.want_status);
    EXPECT_EQ(server.requests().size(), c.want_requests);
  }
  // Two refusals and then a success: the 429 answers are retried within the same send, and the
  // caller sees only the third answer.
  ScriptedServer server;
  server.push(http_answer(429, ""));
  server.push(http_answer(429, ""));
  server.push(http_answer(200, "done"));
  HTTPResponse response;
  EXPECT_TRUE(http_fetch(client_, url(server), response));
  EXPECT_EQ(response.content, "done");
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_GE(http_retry_pause_ms(), 0);
  EXPECT_LE(http_retry_pause_ms(), 990);
  // The pause stays the same from call to call within the process, so it is not drawn anew for
  // each retry.
  EXPECT_EQ(http_retry_pause_ms(), http_retry_pause_ms());
}

// Both names lead to this machine but differ as text, so the recorded host field shows whether it
// was rewritten for the second server.
TEST_F(HttpClientTest, HostFollowsARedirectToAnotherHost) {
  ScriptedServer other;
  other.push(http_answer(200, "there"));
  ScriptedServer first;
  first.push(http_answer(302, "", "Location: http://localhost:" + other.portText() + "/there\r\n"));
  HTTPResponse response;
  ASSERT_TRUE(http_fetch(client_, url(first, "/here"), response));
  EXPECT_EQ(response.content, "there");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].headers.at("host"), "localhost");
  EXPECT_EQ(first.requests()[0].headers.at("host"), "127.0.0.1");
}

// A relative location keeps scheme, host and port; an absolute one replaces all three, so a
// missing port becomes empty and the old 8443 does not survive. A missing path becomes "/". In
// "/p:1" the colon comes after the first slash and is therefore part of the path, not the start of
// a port.
TEST(HttpRedirectTarget, LocationSetsTheRequestFields) {
  struct Case {
    const char* location;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
  };
  const Case cases[] = {
      {"/new?x=1", "https", "h", "8443", "/new?x=1"},
      {"http://other:81/a/b", "http", "other", "81", "/a/b"},
      {"https://other/a", "https", "other", "", "/a"},
      {"https://other:9000", "https", "other", "9000", "/"},
      {"http://other", "http", "other", "", "/"},
      {"http://other/p:1", "http", "other", "", "/p:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    HTTPRequest r;
    r.setURL("https://h:8443/old?q=1");
    HTTPResponse response;
    response.headers["location"] = c.location;
    HTTPAuth().onRedirect(r, response);
    EXPECT_EQ(r.scheme, c.scheme);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.path, c.path);
    // The query field keeps its old value in every row; a query in the location stays inside path,
    // as "/new?x=1" shows.
    EXPECT_EQ(r.query, "q=1");
  }
  // Without a location the request stays as it was, which is why a 301 lacking one is simply sent
  // again in the limits test above.
  HTTPRequest r;
  r.setURL("http://h/p");
  HTTPResponse none;
  HTTPAuth().onRedirect(r, none);
  EXPECT_EQ(r.url(), "http://h/p");
}

// Keep-alive: the server counts the connections it accepted.
TEST_F(HttpClientTest, KeptConnectionsAreReusedUntilSomethingClosesThem) {
  struct Case {
    const char* name;
    std::string first_answer;
    bool first_close;  // the server closes after the first answer
    bool close_flag;   // the requests carry the close flag
    int want_connections;
  };
  // An HTTP/1.0 answer ends the connection even though its length is known. The word "close" is
  // matched by case, so "Close" has no effect. The trailer row proves that the trailer is read to
  // its end: a leftover "X-T: 1" would be taken for the next status line.
  const Case cases[] = {
      {"kept alive", http_answer(200, "one"), false, false, 1},
      {"server closed in between", http_answer(200, "one"), true, false, 2},
      {"close flag", http_answer(200, "one"), false, true, 2},
      {"HTTP/1.0 answer", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none", false, false, 2},
      {"connection: close", http_answer(200, "one", "Connection: close\r\n"), false, false, 2},
      {"Connection: Close keeps it", http_answer(200, "one", "Connection: Close\r\n"), false, false, 1},
      {"chunked with trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n0\r\nX-T: 1\r\n\r\n",
       false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A client of its own for each row, so that no connection kept by an earlier row can take
    // part.
    HTTPClient client;
    client.setupOpener();
    ScriptedServer server;
    server.push(ScriptedAnswer{c.first_answer, c.first_close});
    server.push(http_answer(200, "two"));
    for (const char* want : {"one", "two"}) {
      HTTPRequest request;
      request.setURL(url(server, "/"));
      request.close = c.close_flag;
      HTTPResponse response;
      HTTPAuth auth;
      ASSERT_TRUE(client.send(request, response, auth)) << response.content;
      EXPECT_EQ(response.content, want);
      // Gives the server's close time to arrive, so the second send meets a dead kept connection
      // and has to open a new one without reporting a failure.
      if (c.first_close) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(server.connections(), c.want_connections);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headers.at("connection"), c.close_flag ? "close" : "keep-alive");
  }
}

// The length in a HEAD answer announces 7 bytes that never come. A client that tried to read them
// would stall or swallow the start of the next answer, so the second fetch over the same
// connection has to deliver "payload" whole.
TEST_F(HttpClientTest, HeadAnswerLeavesTheConnectionUsable) {
  ScriptedServer server;
  server.push("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n");
  server.push(http_answer(200, "payload"));
  HTTPResponse response;
  ASSERT_TRUE(http_fetch(client_, url(server), response, "HEAD"));
  EXPECT_EQ(response.headers.at("content-length"), "7");
  ASSERT_TRUE(http_fetch(client_, url(server), response));
  EXPECT_EQ(response.content, "payload");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(client_.opener->keptConnections(), 1u);
}

// The time-out bounds the whole exchange: a server that sends 20 bytes a
// second never lets a per-read wait run out, and must still be cut off.
TEST_F(HttpClientTest, SilentOrTricklingServerFailsWithinTheTimeout) {
  client_.timeout_ms = 2000;
  // SetUp has already run this with the default time-out, so it runs again after the change.
  client_.setupOpener();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n";
  const std::string whole = head + "\r\n" + std::string(400, 'x');
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* failure;
  };
  // The slow rows send one byte every 50 ms, so 400 bytes would take 20 s against a limit of 2 s.
  // The last number is how many bytes go out at once before that: 17 for the status line, so the
  // time-out falls in the header, or 38 + 2 = 40 for the whole header, so it falls in the body.
  const Case cases[] = {
      {"no answer", ScriptedAnswer{"", false, true}, "timed out after 2 s while reading the status line"},
      {"answer stalls in the body", ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"},
       "timed out after 2 s while reading the body"},
      {"header at 20 bytes a second", ScriptedAnswer{head + "X-Pad: " + std::string(400, 'p') + "\r\n\r\n", false,
                                                    false, false, 50, std::string("HTTP/1.1 200 OK\r\n").size()},
       "timed out after 2 s while reading the header"},
      {"body at 20 bytes a second", ScriptedAnswer{whole, false, false, false, 50, head.size() + 2},
       "timed out after 2 s while reading the body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.push(c.answer);
    HTTPResponse response;
    EXPECT_FALSE(http_fetch(client_, url(server), response));
    EXPECT_TRUE(response.timed_out);
    EXPECT_EQ(response.failure, c.failure);
  }
}

// A connection that ends early is told apart from a time-out, and a cut
// body says how much of it came.
TEST_F(HttpClientTest, BrokenAnswersSayWhatWasWrong) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool ok;
    const char* failure;
  };
  // The failure text is independent of the return value: the endless redirect returns true yet
  // explains why it stopped, and a complete 404 leaves the text empty. A counted body can say how
  // much is missing, 4 of 100 bytes, while a chunked one has no known total and only reports the
  // closed connection.
  const Case cases[] = {
      {"closed at once", ScriptedAnswer{"", false, false, true}, false,
       "connection closed by the server while reading the status line"},
      {"counted body cut short", ScriptedAnswer{"HTTP/1.1 206 Partial\r\nContent-Length: 100\r\n\r\npart", true},
       false, "response body cut short: got 4 of 100 bytes"},
      {"chunked body cut short", ScriptedAnswer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true},
       false, "connection closed by the server while reading the body"},
      {"endless redirect", ScriptedAnswer{http_answer(302, "", "Location: /again\r\n")}, true,
       "too many redirects (stopped after 5)"},
      {"complete answer", ScriptedAnswer{http_answer(404, "gone")}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.push(c.answer);
    HTTPResponse response;
    EXPECT_EQ(http_fetch(client_, url(server), response), c.ok);
    EXPECT_FALSE(response.timed_out);
    EXPECT_EQ(response.failure, c.failure);
  }
}

// Plants a different marker in each place a credential can appear: request fields, path, response
// fields and body. The dump must drop the values but keep the field names and surrounding text, so
// that it stays useful for finding errors.
TEST_F(HttpClientTest, DumpShowsNoSecret) {
  ScriptedServer server;
  // The body echoes secrets as S3 does in a refused signature's report.
  server.push(http_answer(403,
                          "<CanonicalRequest>x-amz-security-token:SESSIONTOKEN\nx-oss-security-token:OSSTOKEN"
                          "</CanonicalRequest><SignatureProvided>HEADERSIGNATURE</SignatureProvided>denied",
                          "Location: https://b.example/k?X-Amz-Signature=LOCATIONSIG&x=1\r\n"
                          "X-Amz-Security-Token: ECHOEDTOKEN\r\n"));
  HTTPRequest request;
  request.setURL(url(server, "/key?X-Amz-Signature=QUERYSIG"));
  request.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=AKIASECRET/s3, Signature=HEADERSIGNATURE";
  request.headers["X-Amz-Security-Token"] = "SESSIONTOKEN";
  request.headers["x-oss-security-token"] = "OSSTOKEN";
  request.path += "?Signature=PATHSIG";  // a relative redirect may leave a query in the path
  HTTPResponse response;
  HTTPAuth auth;
  ASSERT_TRUE(client_.send(request, response, auth));
  EXPECT_EQ(response.status, 403);
  // Capturing starts after the exchange, so the text holds only what dump writes, which must equal
  // dumpText exactly.
  testing::internal::CaptureStderr();
  request.dump(response);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, request.dumpText(response));
  for (const char* secret : {"AKIASECRET", "HEADERSIGNATURE", "SESSIONTOKEN", "OSSTOKEN", "PATHSIG", "LOCATIONSIG",
                             "ECHOEDTOKEN"})
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret << " in\n" << printed;
  // The PATH line ends right after the redacted value, so the request's separate query field is
  // not printed on it.
  EXPECT_NE(printed.find("Request GET\nHOST: 127.0.0.1\nPATH: /key?Signature=<redacted>\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Authorization: <redacted>\n"), std::string::npos);
  EXPECT_NE(printed.find("Response 403 Scripted\n"), std::string::npos);
  // In the body a token value ends at a line break or at the next "<", so the second field, the
  // closing tags and the word "denied" are all still there.
  EXPECT_NE(printed.find("\n<CanonicalRequest>x-amz-security-token:<redacted>\nx-oss-security-token:<redacted>"
                         "</CanonicalRequest><SignatureProvided><redacted></SignatureProvided>denied"),
            std::string::npos)
      << printed;
}

}  // namespace
