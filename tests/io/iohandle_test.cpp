// Buffered, file and memory handles, opening by name and the stdio-style
// wrappers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/exception.h"
#include "base/http/http_test_env.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/file_handle.h"
#include "io/iohandle_open.h"
#include "io/memory_handle.h"
#include "io/stdio_wrappers.h"
#include "support/process.h"

namespace {

// A reader over a string that hands out `chunk` bytes per fill and fails
// with EIO once `fail_after` bytes have been served.
class ScriptedReader : public BufferIOHandle {
 public:
  ScriptedReader(std::string data, size_t capacity, size_t chunk, size_t fail_after = SIZE_MAX)
      : BufferIOHandle(false, capacity), data_(std::move(data)), chunk_(chunk), fail_after_(fail_after) {}
  IOHandle* dup() override { return nullptr; }
  IOHandle* open(const char*, const char*) override { return nullptr; }
  int close() override { return 0; }
  // Accepts SEEK_SET from 0 up to and including the data's size, and SEEK_CUR with offset 0 as a
  // way to ask the position. Everything else, SEEK_END included, sets EINVAL and returns -1.
  int64_t seek(int64_t offset, int whence) override {
    if (offset == 0 && whence == SEEK_CUR) return tell();
    if (whence != SEEK_SET || offset < 0 || offset > static_cast<int64_t>(data_.size())) {
      error_ = EINVAL;
      return -1;
    }
    (void)seekBuffered(offset);  // fill reads at file_offset_: nothing to reposition
    return offset;
  }
  int flush() override { return 0; }
  // Replaces the buffer's contents with the next bytes. Success leaves cursor_ at the start of the
  // buffer, count_ at the bytes available and file_offset_ just past them; a count_ of 0 is how
  // the end of data shows. A failure sets error_ and leaves those three as they were.
  int fill() override {
    fills++;
    size_t pos = static_cast<size_t>(file_offset_);
    // The limit is tested at the start of a fill, so a chunk that begins below it is served whole:
    // with chunks of 16 and a limit of 32, the fills at 0 and 16 succeed and the one at 32 fails.
    if (pos >= fail_after_) {
      error_ = EIO;
      return -1;
    }
    // The inner min keeps the unsigned subtraction from wrapping should pos lie past the end; at
    // the end n is 0.
    size_t n = std::min({chunk_, capacity_, data_.size() - std::min(pos, data_.size())});
    memcpy(buffer_.get(), data_.data() + pos, n);
    cursor_ = buffer_.get();
    count_ = n;
    file_offset_ += static_cast<int64_t>(n);
    return 0;
  }
  int fills = 0;

 private:
  std::string data_;
  size_t chunk_, fail_after_;
};

// Reads to the end from wherever the handle stands. The loop also stops on -1, so the check after
// it is what tells an error from a normal end.
std::string read_all(IOHandle* h) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = h->read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(n, 0) << h->errorString();
  return out;
}

// Lower-case letters only, so the text holds no newline or NUL that would end a line or a C string
// early. The i / 13 term stretches the repeat to 169 bytes, which is no multiple of a buffer size,
// so long texts shifted by one buffer differ.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

}  // namespace

TEST(BufferIOHandle, ReadUntilFindsDelimiterAcrossRefillsAndSplitsLongLines) {
  // Capacity 8: the '\n' of the first line is the last byte of the first refill.
  ScriptedReader r("abcdefg\nhijklmnopqrst\n", 8, 8);
  char buf[64];
  EXPECT_EQ(r.read_until(buf, 0, '\n'), 0);
  EXPECT_EQ(r.fills, 0);
  ASSERT_EQ(r.read_until(buf, sizeof buf, '\n'), 8);
  EXPECT_EQ(std::string(buf, 8), "abcdefg\n");
  EXPECT_EQ(r.fills, 1);
  ASSERT_EQ(r.read_until(buf, 5, '\n'), 5);  // shorter than the line: no delimiter
  EXPECT_EQ(std::string(buf, 5), "hijkl");
  // The second line has 14 bytes. Five are gone, and the other nine cross a refill: mno from the
  // second fill, then pqrst and the newline from the third.
  ASSERT_EQ(r.read_until(buf, sizeof buf, '\n'), 9);
  EXPECT_EQ(std::string(buf, 9), "mnopqrst\n");
  EXPECT_EQ(r.read_until(buf, sizeof buf, '\n'), 0);
}

TEST(BufferIOHandle, PeekShowsBufferedBytesInPlaceAndConsumesNothing) {
  std::string data = pattern(40);
  ScriptedReader r(data, 16, 16);
  char buf[64];
  const char* p = r.peek(4);  // empty buffer: filled first
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 4), data.substr(0, 4));
  EXPECT_EQ(r.peek(16), p) << "the whole buffer, same place";
  EXPECT_EQ(r.fills, 1);
  r.consume(4);
  ASSERT_EQ(r.read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), data.substr(4, 4));
  // Null here means too few bytes in the buffer, not the end: 32 bytes of the data are still to
  // come, and the reads below get them.
  EXPECT_EQ(r.peek(9), nullptr) << "8 bytes held: no refill while some remain";
  EXPECT_EQ(r.fills, 1);
  ASSERT_EQ(r.read(buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), data.substr(8, 8));
  EXPECT_EQ(r.peek(17), nullptr) << "more than the buffer holds";
  ASSERT_EQ(r.read(buf, 24), 24);
  EXPECT_EQ(std::string(buf, 24), data.substr(16, 24));
  EXPECT_EQ(r.peek(1), nullptr) << "end of data";
  EXPECT_EQ(r.read(buf, 1), 0);

  // A limit of 0 makes the very first fill fail. peek returns nullptr for this as it does at the
  // end of data, so a caller has to read to learn which it was.
  ScriptedReader failing(data, 16, 16, 0);
  EXPECT_EQ(failing.peek(1), nullptr);
  EXPECT_EQ(failing.read(buf, 1), -1) << "the error is the next read's";
  EXPECT_EQ(failing.error(), EIO);
}

TEST(BufferIOHandle, ReadErrorIsNotEndOfData) {
  ScriptedReader r(pattern(100), 16, 16, 32);
  char buf[100];
  // Two fills deliver 32 bytes before the third fails. The result must be -1 and not a short count
  // of 32, which a caller could take for the end of the data.
  EXPECT_EQ(r.read(buf, sizeof buf), -1);
  EXPECT_EQ(r.error(), EIO);
}

TEST(IOHandleGetline, LongLinesGrowTheBufferAndEndOfDataGivesZero) {
  std::string longline = pattern(10000) + "\n";
  ScriptedReader r("short\n" + longline + "last", 1024, 1000);
  char* line = nullptr;
  // A null line with a capacity of 0 leaves the allocation to getline. Later calls reuse or grow
  // the buffer, and the caller frees it.
  size_t cap = 0;
  ASSERT_EQ(r.getline(&line, &cap), 6);
  EXPECT_STREQ(line, "short\n");
  EXPECT_EQ(cap, 4096u);
  ASSERT_EQ(r.getline(&line, &cap), static_cast<int>(longline.size()));
  EXPECT_EQ(std::string(line), longline);
  // 10001 bytes and a NUL do not fit in 4096 or 8192; the next power of two is 16384.
  EXPECT_GE(cap, 16384u);
  ASSERT_EQ(r.getline(&line, &cap), 4);
  EXPECT_STREQ(line, "last");
  // The line is emptied at the end of data, so a caller that misses the 0 does not see the last
  // line a second time.
  EXPECT_EQ(r.getline(&line, &cap), 0);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(r.getline(nullptr, &cap), -1);
  free(line);
}

TEST(IOHandleGetline, ReadErrorIsReportedNotTakenAsEnd) {
  ScriptedReader r("line one\n" + pattern(5000), 64, 64, 128);
  char* line = nullptr;
  size_t cap = 0;
  ASSERT_EQ(r.getline(&line, &cap), 9);
  // This line has gathered 119 bytes, from offset 9 to 128, when the next fill fails. They must
  // not come back as a last line without a newline.
  EXPECT_EQ(r.getline(&line, &cap), -1);
  EXPECT_EQ(r.error(), EIO);
  free(line);
}

TEST(IOHandleCopy, CopiesRangeStopsAtSourceEndAndReportsFailedSeek) {
  std::string data = pattern(5000);
  MemoryIOHandle src(data.data(), static_cast<int64_t>(data.size()));
  MallocIOHandle dst;
  // The end offset is exclusive, so 100 to 3100 is 3000 bytes, and the next copy appends to them.
  ASSERT_EQ(dst.copy(&src, 100, 3100, nullptr), 0);
  ASSERT_EQ(dst.copy(&src, 4000, 9000, nullptr), 0);  // past the end: copies what exists
  EXPECT_EQ(std::string(dst.data(), static_cast<size_t>(dst.length())), data.substr(100, 3000) + data.substr(4000));
  // A seek the source refuses must not copy from wherever it happens to be.
  ScriptedReader bad(data, 64, 64);
  // 6000 is past the source's 5000 bytes, so ScriptedReader::seek refuses it. The results differ
  // by cause: -2 for a failed seek in the source, -3 below for a destination that cannot be
  // written.
  EXPECT_EQ(dst.copy(&bad, 6000, 7000, nullptr), -2);
  MemoryIOHandle reader(data.data(), 10);
  EXPECT_EQ(reader.copy(&src, 0, 10, nullptr), -3);
}

TEST(IOHandlePrintf, StackAndHeapPathsWriteExactlyTheText) {
  // 1023 and 1024 lie on either side of a 1024-byte buffer: with the NUL, the first needs exactly
  // 1024 bytes and the second one more.
  for (size_t len : {0u, 1u, 1023u, 1024u, 5000u}) {
    SCOPED_TRACE(len);
    std::string text = pattern(len);
    MallocIOHandle out;
    EXPECT_EQ(out.printf("%s", text.c_str()), static_cast<int>(len));
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(out.length())), text);
  }
}

TEST(POSIXIOHandle, WriteReadSeekAndDuplicates) {
  TempDir dir;
  std::string path = dir.file("a.bin");
  std::string data = pattern(100000);
  {
    POSIXIOHandle w(path.c_str(), "w");
    ASSERT_EQ(w.error(), 0);
    EXPECT_EQ(w.write(data.data(), 50000), 50000);  // larger than the buffer
    EXPECT_EQ(w.seek(0, SEEK_CUR), 50000);
    EXPECT_EQ(w.seek(10, SEEK_SET), -1);  // writers are append-only
    EXPECT_EQ(w.error(), EBADF);
    char c;
    EXPECT_EQ(w.read(&c, 1), -1);
    // The refused seek and read leave the handle usable, and this write lands directly after the
    // first 50000 bytes.
    EXPECT_EQ(w.write(data.data() + 50000, 50000), 50000);
    // Close reports any error recorded on the handle, here the refused calls.
    EXPECT_EQ(w.close(), -1);
    EXPECT_EQ(w.close(), -1);
  }
  // The file is complete in spite of the -1 from close, because the recorded error came from
  // refused calls and not from a lost write.
  ASSERT_EQ(read_file(path), data);

  std::unique_ptr<IOHandle> r(open_iohandle(path.c_str(), "r"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 100000);
  EXPECT_GT(r->mtime(), 0);
  char buf[100];
  ASSERT_EQ(r->read(buf, 100), 100);
  EXPECT_EQ(r->seek(50, SEEK_SET), 50);  // inside the buffer
  ASSERT_EQ(r->read(buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(50, 10));
  EXPECT_EQ(r->seek(-10, SEEK_END), 99990);
  ASSERT_EQ(r->read(buf, 100), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(99990));
  // The size itself is a valid position, where a read gives 0; one byte further is refused.
  EXPECT_EQ(r->seek(100000, SEEK_SET), 100000);
  EXPECT_EQ(r->read(buf, 1), 0);
  EXPECT_EQ(r->seek(100001, SEEK_SET), -1);
  EXPECT_EQ(r->error(), EINVAL);
  EXPECT_EQ(r->seek(-1, SEEK_SET), -1);
  EXPECT_EQ(r->error(), EINVAL);

  // A duplicate reads from 0 whatever the source's position, and does not move it.
  EXPECT_EQ(r->seek(70000, SEEK_SET), 70000);
  std::unique_ptr<IOHandle> d(r->dup());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->isShared());
  EXPECT_EQ(read_all(d.get()), data);
  // The two handles are now read in turns at distant offsets. If they shared one position, the
  // read on r would go on from near 12345 and not from 70000.
  EXPECT_EQ(d->seek(12345, SEEK_SET), 12345);
  ASSERT_EQ(d->read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), data.substr(12345, 5));
  ASSERT_EQ(r->read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), data.substr(70000, 5));
  d.reset();
  EXPECT_EQ(r->close(), -1);  // the refused seeks above
  EXPECT_EQ(r->read(buf, 1), -1);
  EXPECT_EQ(r->error(), EBADF);
}

TEST(POSIXIOHandle, PipesHaveNoSizeAndCannotSeek) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Five bytes fit in the pipe, so the write does not wait for a reader. Closing the write end
  // next is what lets read_all see an end; otherwise its last read would block.
  ASSERT_EQ(::write(fds[1], "hello", 5), 5);
  ::close(fds[1]);
  POSIXIOHandle p(fds[0], false);
  EXPECT_EQ(p.size(), -1);
  EXPECT_EQ(p.seek(0, SEEK_SET), -1);
  EXPECT_EQ(p.error(), EBADF);
  EXPECT_EQ(read_all(&p), "hello");
  // The position comes from counting the bytes read, so it can be asked for even where seeking is
  // impossible.
  EXPECT_EQ(p.seek(0, SEEK_CUR), 5);
}

TEST(POSIXIOHandle, FailedWriteIsReportedByClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  POSIXIOHandle w("/dev/full", "w");
  ASSERT_EQ(w.error(), 0);
  std::string data = pattern(100);
  // The device's refusal comes up only when close flushes the buffer, so a caller that ignores the
  // result of close would not learn that the data was lost.
  EXPECT_EQ(w.write(data.data(), data.size()), 100);  // buffered
  EXPECT_EQ(w.close(), -1);
  EXPECT_EQ(w.error(), ENOSPC);
}

TEST(MemoryIOHandle, ReadSeekDupAndGrowth) {
  const char text[] = "one\ntwo\n";
  MemoryIOHandle m(text, 8);
  char buf[16];
  ASSERT_EQ(m.read_until(buf, sizeof buf, '\n'), 4);
  EXPECT_EQ(m.seek(0, SEEK_CUR), 4);
  EXPECT_EQ(m.write("x", 1), -1);
  EXPECT_EQ(m.error(), EBADF);
  EXPECT_EQ(m.seek(9, SEEK_SET), -1);  // cannot grow
  EXPECT_EQ(m.seek(8, SEEK_SET), 8);
  EXPECT_EQ(m.read(buf, 4), 0);
  std::unique_ptr<IOHandle> d(m.dup());
  EXPECT_EQ(read_all(d.get()), "one\ntwo\n");
  EXPECT_EQ(d->write("x", 1), -1);

  MallocIOHandle w;
  // A growing handle accepts a seek past its end. The one-byte write then sets the length to 101,
  // and the gap before it holds zeros.
  EXPECT_EQ(w.seek(100, SEEK_SET), 100);
  EXPECT_EQ(w.write("z", 1), 1);
  ASSERT_EQ(w.length(), 101);
  EXPECT_EQ(std::string(w.data(), 100), std::string(100, '\0'));
  EXPECT_EQ(w.data()[100], 'z');
  EXPECT_EQ(w.seek(-1, SEEK_SET), -1);
  EXPECT_EQ(w.read(buf, 1), -1);
  std::unique_ptr<IOHandle> back(w.dup());
  EXPECT_EQ(back->size(), 101);
}

TEST(OpenIOHandle, NamesChooseTheHandle) {
  TempDir dir;
  std::string path = dir.file("data.txt");
  write_file(path, "mapped bytes\n");
  write_file(dir.file("empty"), "");

  std::unique_ptr<IOHandle> m(open_iohandle(("mmap://" + path).c_str(), "r"));
  ASSERT_TRUE(m);
  EXPECT_NE(dynamic_cast<MemmapIOHandle*>(m.get()), nullptr);
  EXPECT_EQ(read_all(m.get()), "mapped bytes\n");
  EXPECT_EQ(m->close(), 0);

  errno = 0;
  // mmap rejects a length of 0, so an empty file cannot be opened this way.
  EXPECT_EQ(open_iohandle(("mmap://" + dir.file("empty")).c_str(), "r"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(open_iohandle(("mmap://" + dir.file("new")).c_str(), "w"), nullptr);
  EXPECT_EQ(open_iohandle(dir.file("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);

  // Object-store names load their credentials first: with none anywhere
  // (an empty HOME, no metadata service) the open throws; with keys, a
  // name of the wrong form or a writing mode fails before any request.
  ScopedEnv home("HOME", dir.path().c_str()), aws_metadata("QUILLMAR_AWS_METADATA_ADDR", "127.0.0.1:1"),
      aliyun_metadata("QUILLMAR_ALIYUN_METADATA_ADDR", "127.0.0.1:1"), region("AWS_DEFAULT_REGION", "us-east-1"),
      profile("ALI_PROFILE", nullptr);
  {
    ScopedEnv id("AWS_ACCESS_KEY_ID", nullptr), secret("AWS_SECRET_ACCESS_KEY", nullptr);
    struct Refused {
      const char* name;
      const char* message;
    };
    for (const Refused& r : {Refused{"s3://bucket/key", "No aws credential configured"},
                             Refused{"oss://b/k", "No aliyun credential configured"}}) {
      SCOPED_TRACE(r.name);
      try {
        delete open_iohandle(r.name, "r");
        ADD_FAILURE() << "opened without credentials";
      } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), r.message);
      }
    }
  }
  ScopedEnv id("AWS_ACCESS_KEY_ID", "ID"), secret("AWS_SECRET_ACCESS_KEY", "SECRET");
  struct Malformed {
    const char* name;
    const char* mode;
    int expected_errno;
  };
  // Each read row breaks the name in one way: no key, a query, a port, a user, an empty bucket.
  // The last name is well formed and fails on its mode alone, hence the different error.
  const Malformed malformed[] = {
      {"s3://bucket", "r", ENOENT},          {"s3://bucket/key?versionId=1", "r", ENOENT},
      {"s3://bucket:443/key", "r", ENOENT},  {"s3://user@bucket/key", "r", ENOENT},
      {"s3:///key", "r", ENOENT},            {"s3://bucket/key", "w", EROFS},
  };
  for (const Malformed& m : malformed) {
    SCOPED_TRACE(m.name);
    // Cleared so that a value left by the previous row cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(open_iohandle(m.name, m.mode), nullptr);
    EXPECT_EQ(errno, m.expected_errno);
  }
  // Prefixes are case-sensitive: this is a local path (which does not exist).
  errno = 0;
  EXPECT_EQ(open_iohandle("S3://bucket/key", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(OpenIOHandle, GzipLayerOnlyForDotGzNames) {
  TempDir dir;
  // A directory with .gz in its name shows that the end of the whole path decides, not a .gz
  // somewhere within it.
  ASSERT_EQ(mkdir(dir.file("dir.gz").c_str(), 0777), 0);
  struct Case {
    const char* name;
    bool bgzf;
  } cases[] = {{"a.vcf.gz", true}, {"a.vcf.GZ", false}, {"a.gz.txt", false}, {"dir.gz/a", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IOHandle> h(open_iohandle_gz(dir.file(c.name).c_str(), "w"));
    ASSERT_TRUE(h);
    EXPECT_EQ(dynamic_cast<BGZFHandle*>(h.get()) != nullptr, c.bgzf);
  }
}

TEST(OpenIOHandle, FileSize) {
  TempDir dir;
  write_file(dir.file("f"), "12345");
  EXPECT_EQ(iohandle_file_size(dir.file("f").c_str()), 5);
  EXPECT_EQ(iohandle_file_size(dir.file("missing").c_str()), -1);
  // Opening a FIFO for reading normally waits for a writer. None comes here, so a blocking open
  // would hang the test.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(iohandle_file_size(dir.file("fifo").c_str()), -1);  // opens without blocking
}

TEST(StdioWrappers, ByteCountsLinesAndSeek) {
  TempDir dir;
  std::string path = dir.file("s.txt");
  IOHandle* w = io_open(path.c_str(), "w");
  ASSERT_TRUE(w);
  EXPECT_EQ(io_putc('A', w), 'A');
  EXPECT_EQ(io_write("bcdefghij\nline two\n", 1, 19, w), 19);
  EXPECT_EQ(io_tell(w), 20);
  EXPECT_EQ(io_close(w), 0);

  IOHandle* r = io_open(path.c_str(), "r");
  ASSERT_TRUE(r);
  char buf[32];
  EXPECT_EQ(io_gets(buf, 1, r), nullptr);  // room for the NUL only
  ASSERT_EQ(io_gets(buf, 5, r), buf);
  EXPECT_STREQ(buf, "Abcd");
  ASSERT_EQ(io_gets(buf, sizeof buf, r), buf);
  EXPECT_STREQ(buf, "efghij\n");
  // Unlike the handle's own seek, the wrapper returns 0 on success and not the new offset.
  EXPECT_EQ(io_seek(r, 10, SEEK_SET), 0);
  // 12 bytes are asked for and 10 are left. fread would return 2 here, the number of whole 4-byte
  // items.
  EXPECT_EQ(io_read(buf, 4, 3, r), 10);  // bytes, not items
  EXPECT_EQ(io_getc(r), -1);
  EXPECT_EQ(io_close(r), 0);
}

TEST(POSIXIOHandle, AdoptedDescriptorContinuesWhereItStands) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "earlier output\n", 15), 15);
  {
    POSIXIOHandle w(fd, true);
    // The handle takes its position from the descriptor, so the 15 bytes already written are
    // counted and kept.
    EXPECT_EQ(w.seek(0, SEEK_CUR), 15);
    EXPECT_EQ(w.write("more\n", 5), 5);
    EXPECT_EQ(w.close(), 0);
  }
  EXPECT_EQ(read_file(path), "earlier output\nmore\n");
  fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(lseek(fd, 8, SEEK_SET), 8);
  POSIXIOHandle r(fd, false);
  EXPECT_EQ(r.size(), 20);
  char buf[32];
  ASSERT_EQ(r.read(buf, sizeof buf), 12);
  EXPECT_EQ(std::string(buf, 12), "output\nmore\n");
  // Offsets count from the start of the file, not from offset 8 where the descriptor was adopted.
  EXPECT_EQ(r.seek(0, SEEK_SET), 0);
  ASSERT_EQ(r.read(buf, 7), 7);
  EXPECT_EQ(std::string(buf, 7), "earlier");
}
