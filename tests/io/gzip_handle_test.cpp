// Plain gzip streams, judged against gzip.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "io/gzip_handle.h"
#include "io/memory_handle.h"
#include "io/stdio_wrappers.h"
#include "support/bgzf_test_util.h"
#include "support/process.h"

using namespace bgzf_test;

namespace {

std::string gzip_bytes(const std::string& data, int level = -1) {
  auto* sink = new MallocIOHandle;
  GzipHandle w(sink, level);
  EXPECT_EQ(w.write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(w.flush(), 0);
  // Finishing the member is close's job; read the bytes through a duplicate after it.
  EXPECT_EQ(w.close(), 0);
  return std::string(sink->data(), static_cast<size_t>(sink->length()));
}

// Reads everything; the error text is appended when a read fails.
std::string gunzip(const std::string& bytes, GzipHandle::Input input = GzipHandle::Input::kGzip) {
  GzipHandle r(new MemoryIOHandle(bytes.data(), static_cast<int64_t>(bytes.size())), -1, input);
  std::string out;
  char buf[5000];
  ssize_t n;
  while ((n = r.read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  if (n < 0) out += std::string("<") + r.errorString() + ">";
  return out;
}

}  // namespace

TEST(GzipHandle, WrittenStreamsAreValidGzip) {
  if (!have_tool("gzip")) GTEST_SKIP() << "gzip not installed";
  TempDir dir;
  struct Case {
    size_t size;
    int level;
  } cases[] = {{10, -1}, {0, 6}, {500000, 1}, {500000, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data = payload(c.size);
    write_file(dir.file("x.gz"), gzip_bytes(data, c.level));
    ProcessResult out = run_process({"gzip", "-dc", dir.file("x.gz")});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(out.out == data);
  }
}

// Gzip data only, or (kGzipOrPlain) whatever form the first bytes tell,
// with zero padding after the last member as the end of the data.
TEST(GzipHandle, ConcatenatedMembersTruncationAndPlainInput) {
  using Input = GzipHandle::Input;
  std::string a = payload(100000, 1), b = payload(70000, 2);
  std::string two = gzip_bytes(a) + gzip_bytes(b);
  const std::string zeros(70000, '\0');
  struct Case {
    const char* what;
    Input input;
    std::string bytes;
    std::string expect;
  } cases[] = {
      {"two members", Input::kGzip, two, a + b},
      {"empty input", Input::kGzip, "", ""},
      {"cut inside the second member", Input::kGzip, two.substr(0, two.size() - 10), "<truncated file>"},
      {"cut inside the header", Input::kGzip, two.substr(0, 5), "<truncated file>"},
      {"plain text", Input::kGzip, "just some text\n", "<Input/output error>"},
      {"zero padded, gzip only", Input::kGzip, two + zeros, "<Input/output error>"},
      {"two members, either form", Input::kGzipOrPlain, two, a + b},
      {"zero padded", Input::kGzipOrPlain, two + zeros, a + b},
      {"a member after the padding", Input::kGzipOrPlain, two + zeros + gzip_bytes(b),
       "<data after the zero padding that ends the gzip data>"},
      {"cut inside the second member, either form", Input::kGzipOrPlain, two.substr(0, two.size() - 10),
       "<truncated file>"},
      {"plain text, either form", Input::kGzipOrPlain, "just some text\n", "just some text\n"},
      {"plain data of a chunk and more", Input::kGzipOrPlain, a + zeros, a + zeros},
      {"one byte of the magic", Input::kGzipOrPlain, "\x1f", "\x1f"},
      {"empty input, either form", Input::kGzipOrPlain, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got = gunzip(c.bytes, c.input);
    if (c.expect.size() > 100 || c.expect.empty()) {
      EXPECT_TRUE(got == c.expect) << got.size();
    } else {
      // The damage is reported after the data that could be recovered.
      ASSERT_GE(got.size(), c.expect.size());
      EXPECT_EQ(got.substr(got.size() - c.expect.size()), c.expect);
    }
  }
}

TEST(GzipHandle, ReadsGzipOutputThroughTheStdioWrappers) {
  if (!have_tool("gzip")) GTEST_SKIP() << "gzip not installed";
  TempDir dir;
  write_file(dir.file("t.txt"), "first line\nsecond line\n");
  ASSERT_EQ(run_shell("gzip -c " + dir.file("t.txt") + " > " + dir.file("t.gz")).status, 0);
  IOHandle* h = io_gzopen(dir.file("t.gz").c_str(), "r");
  ASSERT_TRUE(h);
  char buf[64];
  ASSERT_EQ(io_gets(buf, sizeof buf, h), buf);
  EXPECT_STREQ(buf, "first line\n");
  EXPECT_EQ(io_tell(h), -1);  // no positions in a plain gzip stream
  EXPECT_EQ(h->error(), EINVAL);
  EXPECT_EQ(h->dup(), nullptr);
  ASSERT_EQ(io_gets(buf, sizeof buf, h), buf);
  EXPECT_STREQ(buf, "second line\n");
  EXPECT_EQ(io_gets(buf, sizeof buf, h), nullptr);
  (void)io_close(h);  // a reader; the refused seek's EINVAL is still on it
}
