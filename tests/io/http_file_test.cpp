// Remote file handles over plain HTTP, against an object server on the
// loopback interface that serves HEAD and ranged GET from bytes in memory
// and misbehaves on request.
#include "io/http_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/http/http_test_env.h"
#include "io/iohandle_open.h"
#include "support/http_object_server.h"

namespace {

// The seed is fixed, so a size gives the same bytes on every run, and a shorter result is a prefix
// of a longer one. A range served from the wrong offset therefore shows up as a mismatch.
std::string pseudo_random_bytes(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The caller owns the handle. A failed open gives null, so each test asserts on it before going
// on.
std::unique_ptr<IOHandle> open_remote(const std::string& url) {
  return std::unique_ptr<IOHandle>(open_iohandle(url.c_str(), "r"));
}

// Reads to the end of the object from wherever the handle stands. A failing read is recorded as a
// test failure and ends the loop too, so the caller gets the bytes that came before it.
std::string read_all(IOHandle& h, size_t chunk) {
  std::string out, piece(chunk, '\0');
  for (;;) {
    ssize_t n = h.read(piece.data(), chunk);
    if (n <= 0) {
      EXPECT_EQ(n, 0);
      return out;
    }
    out.append(piece.data(), static_cast<size_t>(n));
  }
}

TEST(HttpFile, SequentialReadGivesTheObjectInMebibyteRangesOverOneConnection) {
  std::string data = pseudo_random_bytes(2500000);
  ObjectServer server(data);
  auto h = open_remote(server.url());
  ASSERT_NE(h, nullptr) << strerror(errno);
  EXPECT_EQ(h->size(), 2500000);
  EXPECT_EQ(h->mtime(), 784111777);
  // A piece of 65539 bytes does not divide 1048576, so the sixteenth piece starts at 983085 and
  // reaches over the end of the first range.
  EXPECT_EQ(read_all(*h, 65536 + 3), data);
  char c;
  EXPECT_EQ(h->read(&c, 1), 0);
  // Range ends are inclusive and the last one is clipped to the size: 2500000 - 2097152 leaves
  // 402848 bytes, ending at 2499999. The read at the end of the object adds no request.
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"HEAD", "GET bytes=0-1048575", "GET bytes=1048576-2097151",
                                                      "GET bytes=2097152-2499999"}));
  EXPECT_EQ(server.server().connections(), 1);
  EXPECT_EQ(h->close(), 0);
}

TEST(HttpFile, DuplicatesSendNoHeadAndReadOnTheirOwn) {
  std::string data = pseudo_random_bytes(3000);
  ObjectServer server(data);
  auto h = open_remote(server.url());
  ASSERT_NE(h, nullptr);
  // Moves the original to byte 1 and fills its buffer before the duplicate is made. The duplicate
  // must still start at byte 0.
  char c;
  ASSERT_EQ(h->read(&c, 1), 1);
  std::unique_ptr<IOHandle> d(h->dup());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isShared());
  EXPECT_EQ(d->size(), 3000);
  EXPECT_EQ(d->mtime(), h->mtime());
  EXPECT_EQ(read_all(*d, 1000), data);
  // One HEAD serves both handles, since the duplicate takes size and mtime over. The second GET
  // for the same range shows that the buffer is not shared.
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"HEAD", "GET bytes=0-2999", "GET bytes=0-2999"}));
}

TEST(HttpFile, SeeksMoveWithinTheObjectAndRefuseOutsideIt) {
  std::string data = pseudo_random_bytes(3000000);
  struct Case {
    const char* name;
    int64_t offset;
    int whence;
    int64_t result;  // -1: refused with EINVAL, position unchanged
  };
  // Every case starts at byte 10, so 2000000 from the current position gives 2000010, and -7 from
  // the end gives 3000000 - 7 = 2999993. The end itself is a legal position; one byte past it is
  // not.
  const Case cases[] = {
      {"set inside the first buffer", 100, SEEK_SET, 100},
      {"set into the second buffer", 1048576 + 5, SEEK_SET, 1048581},
      {"forward from the current position", 2000000, SEEK_CUR, 2000010},
      {"backward from the end", -7, SEEK_END, 2999993},
      {"the end itself", 0, SEEK_END, 3000000},
      {"past the end", 1, SEEK_END, -1},
      {"before the start", -1, SEEK_SET, -1},
      {"current position", 0, SEEK_CUR, 10},
  };
  ObjectServer server(data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = open_remote(server.url());
    ASSERT_NE(h, nullptr);
    char head[10];
    ASSERT_EQ(h->read(head, 10), 10);
    EXPECT_EQ(h->seek(c.offset, c.whence), c.result);
    // A refused seek must leave the handle at byte 10, where the ten bytes read above put it.
    int64_t at = c.result < 0 ? 10 : c.result;
    if (c.result < 0) {
      EXPECT_EQ(h->errorCode(), EINVAL);
    }
    EXPECT_EQ(h->seek(0, SEEK_CUR), at);
    std::string got(64, '\0');
    ssize_t n = h->read(got.data(), got.size());
    got.resize(n < 0 ? 0 : static_cast<size_t>(n));
    // substr clips at the end of the data just as the read must: from 2999993 both give 7 bytes,
    // from 3000000 none. A failed read was turned into an empty string, so it fails the comparison
    // wherever data is left.
    EXPECT_EQ(got, data.substr(static_cast<size_t>(at), 64));
  }
}

TEST(HttpFile, BufferSizesBelowOneMebibyteAreRaisedToIt) {
  std::string data = pseudo_random_bytes(2200000);
  struct Case {
    size_t requested;
    const char* first_get;
  };
  // A range end is one less than the buffer size, so 1048577 is kept and ends at 1048576, while
  // the smaller sizes, zero among them, end at 1048575.
  const Case cases[] = {{4096, "GET bytes=0-1048575"}, {1, "GET bytes=0-1048575"}, {1048577, "GET bytes=0-1048576"},
                        {0, "GET bytes=0-1048575"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    ObjectServer server(data);
    auto h = open_remote(server.url());
    ASSERT_NE(h, nullptr);
    // Has to come before the first read, because the size is judged by the first GET.
    ASSERT_EQ(h->setBufferSize(c.requested), 0);
    EXPECT_EQ(read_all(*h, 100000), data);
    // Entry 0 is the HEAD of the open, so entry 1 is the first GET.
    EXPECT_EQ(server.lines().at(1), c.first_get);
  }
}

TEST(HttpFile, HttpDatesInAllThreeFormsGiveTheSameInstant) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  // Two-digit years fall in different centuries: 94 is 1994, but 32 is 2032. The epoch itself is a
  // valid date with value 0, which is why text that is no date gives -1.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thursday, 01-Jan-32 00:00:00 GMT", 1956528000},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"yesterday", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date(c.text), c.expected);
  }
  ObjectServer undated("abc", "");
  // A missing date does not fail the open; only mtime tells of it.
  auto h = open_remote(undated.url());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->mtime(), -1);
}

TEST(HttpFile, FailedOpensReportTheReasonInErrno) {
  struct Case {
    const char* name;
    int head_status;
    const char* mode;
    int expected_errno;
    size_t heads;
  };
  // A bad status is tried three times before the open gives up. Opening for writing is refused
  // before anything is sent, hence no HEAD at all.
  const Case cases[] = {
      {"missing object", 404, "r", ENOENT, 3},
      {"forbidden", 403, "r", EACCES, 3},
      {"server error", 500, "r", EIO, 3},
      {"writing", 200, "w", EROFS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectServer server("abc");
    server.head_status = c.head_status;
    // Cleared so that a value left by an earlier case cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(open_iohandle(server.url().c_str(), c.mode), nullptr);
    EXPECT_EQ(errno, c.expected_errno);
    EXPECT_EQ(server.lines().size(), c.heads);
  }
  errno = 0;
  EXPECT_EQ(open_iohandle("http://127.0.0.1:1/closed", "r"), nullptr);
  EXPECT_EQ(errno, EIO);
}

TEST(HttpFile, AnObjectWithoutLengthIsEmpty) {
  ScriptedServer server;
  server.push("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nConnection: close\r\n\r\n");
  auto h = open_remote("http://127.0.0.1:" + server.portText() + "/x");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->size(), 0);
  char c;
  EXPECT_EQ(h->read(&c, 1), 0);
  EXPECT_EQ(h->seek(1, SEEK_SET), -1);
  // With a size of 0 the read and the seek are settled locally, so the HEAD stays the only
  // request.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Time-outs of the client every remote handle sends through, for the cases
// that wait them out. They are seconds long so that a server that does
// answer is heard even on a loaded machine; the scripted stalls and trickles
// are slow enough that the time-out still fires where a case expects it.
class ScopedRemoteTimeout {
 public:
  explicit ScopedRemoteTimeout(int ms) { set(ms); }
  // Sets 0 rather than the value found on entry, so these scopes must not be nested: the end of an
  // inner one would also end the outer one's time-out.
  ~ScopedRemoteTimeout() { set(0); }

 private:
  // Changes the one client that all remote handles share, so the setting reaches handles opened
  // before it as well.
  static void set(int ms) {
    remote_http_client().timeout_ms = ms;
    remote_http_client().setupOpener();
  }
};

// Every refill must either give exactly the asked bytes or fail with one
// line naming the object and what was wrong: a short or mislabelled body
// taken as the range would corrupt the reader's data, and the body itself
// is no message. A time-out is not tried again.
TEST(HttpFile, RefillsRetryFailuresAndRefuseWrongBodies) {
  std::string data = pseudo_random_bytes(1500000);
  ScopedRemoteTimeout timeout(2000);
  struct Case {
    const char* name;
    Fault fault;
    int count;
    bool reads;
    size_t gets;         // GETs of the refill
    const char* reason;  // of the failure
  };
  // Three tries are made, so two faults still end in success and three do not. The refill asks for
  // 1500000 - 1048586 = 451414 bytes, the number in the messages. The trickling body sends a byte
  // about every 50 ms and still times out, so the limit covers the whole body, not the gap between
  // bytes.
  const Case cases[] = {
      {"two server errors then success", Fault::kStatus500, 2, true, 3, ""},
      {"three server errors", Fault::kStatus500, 3, false, 3, "HTTP status 500 Scripted"},
      {"a dropped connection", Fault::kDrop, 1, true, 2, ""},
      {"a silent server", Fault::kSilent, 1, false, 1, "timed out after 2 s while reading the status line"},
      {"a stalled body", Fault::kStalled, 1, false, 1, "timed out after 2 s while reading the body"},
      {"a body at 20 bytes a second", Fault::kTrickle, 1, false, 1, "timed out after 2 s while reading the body"},
      {"a truncated body then success", Fault::kTruncated, 1, true, 2, ""},
      {"truncated bodies only", Fault::kTruncated, 3, false, 3, "response body cut short: got 225707 of 451414 bytes"},
      {"an ignored range", Fault::kIgnoreRange, 3, false, 3, "server ignored the byte range (status 200 instead of 206)"},
      {"a content range at another offset", Fault::kWrongRange, 3, false, 3,
       "server answered another byte range (Content-Range: bytes 1048587-1500000/*)"},
      {"a body longer than asked", Fault::kOversized, 3, false, 3,
       "server sent more than the byte range: got 451415 of 451414 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectServer server(data);
    auto h = open_remote(server.url());
    ASSERT_NE(h, nullptr);
    // Puts the refill at an offset other than 0, where a whole-object answer cannot stand in for
    // the range. The seek sends no GET itself, so the GETs counted below all belong to the read.
    ASSERT_EQ(h->seek(1048576 + 10, SEEK_SET), 1048586);
    // Set only after the open, so the HEAD is answered properly and the fault hits the refill.
    server.fault = c.fault;
    server.fault_count = c.count;
    std::string got(1000, '\0');
    testing::internal::CaptureStderr();
    ssize_t n = h->read(got.data(), got.size());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.targets("GET").size(), c.gets);
    if (c.reads) {
      ASSERT_EQ(n, 1000);
      EXPECT_EQ(got, data.substr(1048586, 1000));
      EXPECT_EQ(h->close(), 0);
      // Failed tries that a later one makes good must leave no trace on stderr.
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(h->errorCode(), EIO);
      EXPECT_STREQ(h->errorString(), c.reason);
      EXPECT_EQ(err, "Error: Failed to read " + server.url() + ": " + c.reason + "\n");
      // The failed read stays on the handle, and close reports it again.
      EXPECT_EQ(h->close(), -1);
    }
  }
}

// An open that gets no object names the status (or what else went wrong)
// and the URL with its secrets redacted, and sets errno for the caller.
TEST(HttpFile, FailedOpensNameTheStatusAndTheUrl) {
  ScopedRemoteTimeout timeout(2000);
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    int expected_errno;
    size_t requests;  // three tries, five passes each for redirects, one for a time-out
    const char* reason;
  };
  // Three tries of five passes make the 15 requests of the redirect loop. At 250 ms a byte only
  // about 8 bytes of the status line arrive in 2 s, so that case times out though the server never
  // falls silent. An escape byte in the reason phrase is printed as a question mark.
  const Case cases[] = {
      {"missing", ScriptedAnswer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, ENOENT, 3,
       "HTTP status 404 Not Found"},
      {"forbidden", ScriptedAnswer{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, EACCES, 3,
       "HTTP status 403 Forbidden"},
      {"server error", ScriptedAnswer{http_answer(500, "\x01\x02 binary \xff")}, EIO, 3, "HTTP status 500 Scripted"},
      {"unavailable with a reason of control bytes", ScriptedAnswer{"HTTP/1.1 503 Slow\x1b[2J\r\nContent-Length: 0\r\n\r\n"},
       EIO, 3, "HTTP status 503 Slow?[2J"},
      {"redirect loop", ScriptedAnswer{http_answer(302, "", "Location: /x.bam?again=1\r\n")}, EIO, 15,
       "too many redirects (stopped after 5)"},
      {"silent", ScriptedAnswer{"", false, true}, EIO, 1, "timed out after 2 s while reading the status line"},
      {"status line at 4 bytes a second", ScriptedAnswer{http_answer(200, ""), false, false, false, 250}, EIO, 1,
       "timed out after 2 s while reading the status line"},
      {"closed", ScriptedAnswer{"", false, false, true}, EIO, 3,
       "connection closed by the server while reading the status line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // Pushed once, yet it answers every try of the case.
    server.push(c.answer);
    const std::string where = "127.0.0.1:" + server.portText() + "/x.bam";
    // Carries a password and a signature to be redacted, next to a user name and a plain parameter
    // that must stay readable in the message.
    const std::string url = "http://reader:pa55word@" + where + "?X-Amz-Signature=5ec7e7&part=1";
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(open_iohandle(url.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, c.expected_errno);
    EXPECT_EQ(server.requests().size(), c.requests);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error: Failed to read http://reader:<redacted>@" + where +
                       "?X-Amz-Signature=<redacted>&part=1: " + c.reason + "\n");
  }
}

// A server that ignores the range sends the whole object, whose first bytes are the right ones
// when the range starts at 0. The object is 500 bytes longer than one range, so a second refill
// must follow, and with the single fault used up it gets a proper answer.
TEST(HttpFile, AnIgnoredRangeAtTheStartServesTheFirstBytes) {
  std::string data = pseudo_random_bytes(1048576 + 500);
  ObjectServer server(data);
  auto h = open_remote(server.url());
  ASSERT_NE(h, nullptr);
  server.fault = Fault::kIgnoreRange;
  server.fault_count = 1;
  EXPECT_EQ(read_all(*h, 4096), data);
}

}  // namespace
