/*
 * Tests reading and writing CRAM files at the level of containers, blocks and slices, for versions
 * 1.x to 3.0. Reading tests mostly go through walk, which opens bytes in memory, decompresses
 * block after block and reports how the file ended or what failed. Writing tests produce files
 * with write_empty or rewrite and compare them with samtools, which also supplies the data files;
 * tests that need it are skipped when it is missing. Damage is made by cutting files, flipping
 * bits or building containers by hand. A handle given to a successful open belongs to the
 * descriptor and goes with cram_close; after a failed open the caller still has to delete it.
 */
#include "sam/cram/cram_io.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "io/memory_handle.h"
#include "io/stdio_wrappers.h"
#include "base/codec/crc32.h"
#include "sam/cram/cram_int.h"
#include "support/cram_fixture.h"
#include "support/process.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// What walking a file block by block found.
struct Walk {
  bool ok = false;
  std::string failure;
  // Counts what cram_container_read returns after the open, so the closing end-of-file container
  // is included and the header container is not.
  int containers = 0;
  std::set<int> methods;  // as stored: 1 gzip, 2 bzip2, 3 lzma, 4 rANS
  // Taken from the first byte of the compressed data of rANS blocks.
  std::set<int> rans_orders;
  // Decompressed external blocks by content id, over the data containers.
  std::map<int, std::vector<uint8_t>> external;
  // 1 when the file ended as its version demands, 2 when the data ran out without the end-of-file
  // container.
  int32_t eof_state = 0;
  std::string header_text;
};

// Failures end up in the result instead of in test assertions, so that tests can expect a walk to
// fail. ok is set on the last lines only; a walk that could not open keeps it false.
Walk walk(const std::vector<uint8_t>& file, bool ignore_crc32 = false) {
  Walk w;
  MemoryIOHandle* io = new MemoryIOHandle(file.data(), (int64_t)file.size());
  int32_t bits = 0;
  cram_descriptor* fd = cram_open_handle(io, "walk.cram", "r", &bits);
  if (!fd) {
    // The failed open did not take the handle over, so it is deleted here. After a successful open
    // cram_close disposes of it.
    delete io;
    w.failure = "open failed, bits " + std::to_string(bits);
    return w;
  }
  // The open has read the header container by now, so this setting only affects the containers
  // that follow.
  fd->ignore_crc32 = ignore_crc32;
  w.header_text = cram_sam_header_text(fd->header);
  while (cram_container_ptr c = cram_container_read(fd)) {
    ++w.containers;
    // Bytes of the container's body not yet walked. It is passed to cram_block_read as the most a
    // block may take, then lowered by the block's stored size.
    int64_t left = c->length;
    while (left > 0) {
      cram_block_ptr b = cram_block_read(fd, left);
      if (!b) {
        w.failure = "block read failed in container " + std::to_string(w.containers);
        break;
      }
      left -= cram_block_size_written(*b, fd->version);
      // Method, stored size and the rANS order byte are noted before decompression, because
      // cram_uncompress_block replaces the compressed data. The failure text below therefore uses
      // orig_method.
      w.methods.insert(b->method);
      if (b->method == RANS && !b->data.empty()) w.rans_orders.insert(b->data[0]);
      // Data may come out longer than stated, but not shorter; only the stated number of bytes is
      // kept further down.
      int32_t stated = b->uncomp_size;
      if (cram_uncompress_block(b.get()) < 0 || (int64_t)b->data.size() < stated) {
        w.failure = "block of method " + std::to_string(b->orig_method) + " did not decompress";
        break;
      }
      if (b->content_type == EXTERNAL) {
        // Blocks with the same content id are joined across slices and containers in file order,
        // which gives one continuous stream per data series.
        auto& ext = w.external[b->content_id];
        ext.insert(ext.end(), b->data.begin(), b->data.begin() + stated);
      }
    }
    // The breaks above leave only the block loop; this one ends the walk.
    if (!w.failure.empty()) break;
  }
  w.eof_state = fd->eof;
  // cram_container_read returns null both at a regular end and on damage. The error bits tell the
  // two apart, and they have to be read before cram_close.
  if (w.failure.empty() && fd->err_bits) w.failure = "error bits " + std::to_string(fd->err_bits);
  w.ok = w.failure.empty();
  (void)cram_close(fd);
  return w;
}

struct SamtoolsCase {
  std::string name;
  std::string options;
  // An empty set demands nothing of that row: the options permit a method, but samtools decides
  // block by block whether to use it.
  std::set<int> methods_expected;  // a subset of what must be met
};

TEST(CramIo, WalksSamtoolsFilesBlockByBlock) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir);
  const SamtoolsCase cases[] = {
      {"3.0 default", "version=3.0", {GZIP, RANS}},
      {"3.0 no rans", "version=3.0,use_rans=0", {GZIP}},
      {"3.0 bzip2 lzma", "version=3.0,use_bzip2=1,use_lzma=1", {}},
      {"3.0 level 0", "version=3.0,level=0", {RAW}},
      {"3.0 level 9", "version=3.0,level=9", {}},
      {"2.1 default", "version=2.1", {GZIP}},
      {"2.1 bzip2 lzma", "version=2.1,use_bzip2=1,use_lzma=1", {}},
      {"2.1 level 0", "version=2.1,level=0", {RAW}},
      {"2.1 level 9", "version=2.1,level=9", {}},
  };
  std::set<int> all_methods, all_orders;
  for (const SamtoolsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The name joins the version with the row's index, so that rows do not overwrite one another:
    // the third row gives "3.02.cram".
    std::string path = cramfix::make_cram(dir, ds, c.name.substr(0, 3) + std::to_string(&c - cases) + ".cram",
                                          c.options);
    ASSERT_FALSE(path.empty());
    Walk w = walk(bytes_of(read_file(path)));
    ASSERT_TRUE(w.ok) << w.failure;
    EXPECT_EQ(w.eof_state, 1);
    // At least one data container and the end-of-file container.
    EXPECT_GE(w.containers, 2);
    EXPECT_NE(w.header_text.find("@SQ\tSN:chr1\tLN:20000"), std::string::npos);
    for (int m : c.methods_expected) EXPECT_TRUE(w.methods.count(m)) << "method " << m;
    all_methods.insert(w.methods.begin(), w.methods.end());
    all_orders.insert(w.rans_orders.begin(), w.rans_orders.end());

    // The quality series (content id 12) holds every record's qualities in
    // order, as samtools' own decoding of the file gives them.
    std::string quals;
    // The block stores plain quality values, SAM text adds 33 to them: 'I' (73) is stored as 40.
    for (const auto& r : ds.records)
      for (char q : r.qual) quals += (char)(q - 33);
    // Asserted first, because indexing the map with a missing id would quietly insert an empty
    // stream.
    ASSERT_TRUE(w.external.count(12));
    EXPECT_EQ(std::string(w.external[12].begin(), w.external[12].end()), quals);
  }
  // Over all rows together each of the four compression methods must have turned up, and both rANS
  // orders; otherwise the walk would have left a decoder untried.
  for (int m : {GZIP, BZIP2, LZMA, RANS}) EXPECT_TRUE(all_methods.count(m)) << "method " << m;
  EXPECT_TRUE(all_orders.count(0));
  EXPECT_TRUE(all_orders.count(1));
}


// ---- writing ----

std::string write_empty(const TempDir& dir, const std::string& name, const char* version, const char* mode,
                        const std::string& text) {
  // Writes a file with a header and no reads. Checks are EXPECTs because ASSERT cannot be used in
  // a function that returns a value, hence the explicit return on a failed open.
  std::string path = dir.file(name);
  cram_descriptor* fd = cram_open_path(path.c_str(), mode);
  EXPECT_NE(fd, nullptr);
  if (!fd) return path;
  // The version has to be set before the header is written, since the layout of the header
  // container depends on it.
  EXPECT_EQ(cram_set_version(fd, version), 0);
  // The parsed header is handed over to the descriptor; nothing here releases it.
  EXPECT_EQ(cram_sam_header_write(fd, cram_sam_header_parse(text.data(), text.size())), 0);
  // Closing also appends the end-of-file container, whose bytes the tests below compare with
  // samtools' own.
  EXPECT_EQ(cram_close(fd), 0);
  return path;
}

TEST(CramIo, EmptyFilesPassSamtoolsAndEndAsItsOwn) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  const std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:a\tSM:b\n";
  write_file(dir.file("ref.fa"), ">chr1\n" + std::string(1000, 'A') + "\n");
  write_file(dir.file("empty.sam"), text);
  struct Case {
    const char* version;
    // Size of the end-of-file container in this version, measured from the end of the file.
    size_t eof_len;
  };
  for (const Case& c : {Case{"3.0", 38}, Case{"2.1", 30}}) {
    SCOPED_TRACE(c.version);
    std::string ours = write_empty(dir, std::string("ours") + c.version + ".cram", c.version, "wb", text);
    EXPECT_EQ(run_shell("samtools quickcheck " + ours).status, 0);
    ProcessResult header = run_shell("samtools view --no-PG -H " + ours);
    ASSERT_EQ(header.status, 0) << header.err;
    EXPECT_EQ(header.out, text);
    ProcessResult records = run_shell("samtools view -c " + ours);
    EXPECT_EQ(records.out, "0\n");

    std::string theirs = dir.file(std::string("theirs") + c.version + ".cram");
    ASSERT_EQ(run_shell("samtools view -C --no-PG -T " + dir.file("ref.fa") + " --output-fmt-option version=" +
                        c.version + " -o " + theirs + " " + dir.file("empty.sam"))
                  .status,
              0);
    std::string a = read_file(ours), b = read_file(theirs);
    // With fewer bytes than eof_len the subtraction below would wrap around and substr would
    // throw.
    ASSERT_GE(a.size(), c.eof_len);
    ASSERT_GE(b.size(), c.eof_len);
    EXPECT_EQ(a.substr(a.size() - c.eof_len), b.substr(b.size() - c.eof_len));

    // And we read our own file back.
    Walk w = walk(bytes_of(a));
    ASSERT_TRUE(w.ok) << w.failure;
    EXPECT_EQ(w.header_text, text);
    EXPECT_EQ(w.eof_state, 1);
  }
}

TEST(CramIo, RebuiltHeaderOrderIsReadBySamtools) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  // Rebuilt text puts @PG between @HD and @SQ; samtools must take it as is.
  const std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:50\n"
                           "@RG\tID:a\tSM:b\n@PG\tID:p1\tPN:prog\n@PG\tID:p2\tPN:prog\tPP:p1\n";
  // The header lines as they are stored: both @PG lines move up behind @HD, and the rest keep
  // their order. The empty-file test has no @PG line, so there the text comes back unchanged.
  const std::string rebuilt = "@HD\tVN:1.6\tSO:coordinate\n@PG\tID:p1\tPN:prog\n@PG\tID:p2\tPN:prog\tPP:p1\n"
                              "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:50\n@RG\tID:a\tSM:b\n";
  for (const char* version : {"3.0", "2.1"}) {
    SCOPED_TRACE(version);
    std::string ours = write_empty(dir, std::string("order") + version + ".cram", version, "wb", text);
    ProcessResult header = run_shell("samtools view --no-PG -H " + ours);
    ASSERT_EQ(header.status, 0) << header.err;
    EXPECT_EQ(header.out, rebuilt);
    EXPECT_EQ(run_shell("samtools quickcheck " + ours).status, 0);
  }
}

// A descriptor reading bytes from their first container on (the file
// definition read and checked).
struct RawReader {
  // Must stay declared before io: members are initialized in order of declaration, and io is built
  // on the pointer into bytes.
  std::vector<uint8_t> bytes;
  MemoryIOHandle io;
  cram_descriptor fd;
  cram_file_definition def;
  RawReader(const std::string& file, int version) : bytes(bytes_of(file)), io(bytes.data(), (int64_t)bytes.size()) {
    fd.io = &io;
    fd.version = version;
    EXPECT_EQ(cram_file_definition_read(&fd, &def), 0);
    // Version numbers carry the major part in the high byte: 2.1 is 2 * 256 + 1 = 0x201.
    EXPECT_EQ(def.major * 256 + def.minor, version);
  }
  // io is a member and not owned by the descriptor, so it is detached before fd is destroyed.
  ~RawReader() { fd.io = nullptr; }
};

TEST(CramIo, HeaderContainerLayout) {
  TempDir dir;
  // Version 3 at level 0, empty text: a 13-byte header block and a 15-byte
  // padding block of 6 zero bytes; length 28, landmarks 0 and 13.
  RawReader v3(read_file(write_empty(dir, "v3.cram", "3.0", "wb0", "")), 0x300);
  cram_container_ptr c = cram_container_read(&v3.fd);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->length, 28);
  EXPECT_EQ(c->landmark, (std::vector<int32_t>{0, 13}));
  cram_block_ptr head = cram_block_read(&v3.fd, c->length);
  ASSERT_TRUE(head);
  // Five header bytes, the 4-byte text length (0, with no text behind it) and a 4-byte CRC. The
  // padding block adds up likewise: 5 + 6 + 4 = 15.
  EXPECT_EQ(cram_block_size_written(*head, 0x300), 13);
  cram_block_ptr pad = cram_block_read(&v3.fd, c->length - 13);
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->uncomp_size, 6);
  EXPECT_EQ(cram_block_size_written(*pad, 0x300), 15);

  // Version 2.1: 10000 zero bytes of room; the length is that one block.
  RawReader v2(read_file(write_empty(dir, "v2.cram", "2.1", "wb", "@SQ\tSN:c\tLN:9\n")), 0x201);
  cram_container_ptr c2 = cram_container_read(&v2.fd);
  ASSERT_TRUE(c2);
  cram_block_ptr only = cram_block_read(&v2.fd, c2->length);
  ASSERT_TRUE(only);
  // The 4-byte text length, the 14 bytes of text and the zero bytes. Compression may shrink what
  // is stored, so the container length is compared with the stored size instead.
  EXPECT_EQ(only->uncomp_size, 4 + 14 + 10000);
  EXPECT_EQ(c2->length, cram_block_size_written(*only, 0x201));
  EXPECT_EQ(c2->landmark, std::vector<int32_t>{0});
}

TEST(CramIo, OldVersionsAndModes) {
  // A 1.x file: an int32 header length and the text, then containers whose
  // length is ITF8; flags translate through the 1.x table.
  std::string text = "@SQ\tSN:c\tLN:9\n";
  std::vector<uint8_t> v1 = {'C', 'R', 'A', 'M', 1, 0};
  // Magic and version take 6 bytes; the zeros fill up the file id to the full 26 bytes of a
  // definition.
  v1.resize(26, 0);
  uint8_t len[4];
  int32_store(len, (uint32_t)text.size());
  v1.insert(v1.end(), len, len + 4);
  v1.insert(v1.end(), text.begin(), text.end());
  cram_container_rec c;  // an empty container: no blocks, no landmarks
  c.ref_seq_id = -1;
  std::vector<uint8_t> head = cram_container_header_bytes(c, 0x100);
  v1.insert(v1.end(), head.begin(), head.end());
  auto* io = new MemoryIOHandle(v1.data(), (int64_t)v1.size());
  cram_descriptor* fd = cram_open_handle(io, "dir/old.cram", "r");
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(fd->version, 0x100);
  EXPECT_EQ(fd->prefix, "old.cram");
  // 26 bytes of definition, 4 of text length and 14 of text put the first container at 44.
  EXPECT_EQ(fd->first_container, 26 + 4 + (int64_t)text.size());
  EXPECT_EQ(std::string(cram_sam_header_text(fd->header)), text);
  // The tables are indexed by a whole flag word: 0x120 holds two bits and comes out as 0x11. Bits
  // without a counterpart, such as 512 here, come out as 0.
  EXPECT_EQ(fd->cram_flag_swap[0x100 | 0x20], 0x1 | 0x10);
  EXPECT_EQ(fd->cram_flag_swap[512], 0);
  EXPECT_EQ(fd->bam_flag_swap[0x400 | 0x4], 0x1 | 0x40);
  EXPECT_EQ(fd->bam_flag_swap[0x800 | 0x20 | 0x8], 0);
  cram_container_ptr got = cram_container_read(fd);
  ASSERT_TRUE(got);
  // offset is the size of the container's own header, that is, the distance from its start to its
  // first block.
  EXPECT_EQ(got->offset, (int32_t)head.size());
  EXPECT_FALSE(cram_container_read(fd));
  EXPECT_EQ(fd->eof, 2);
  EXPECT_EQ(cram_close(fd), 0);

  // 2.0 has no end-of-file container: running out is a clean end.
  TempDir dir;
  std::string v2 = read_file(write_empty(dir, "v2.cram", "2.1", "wb", text));
  // Takes off the 30 bytes of the 2.1 end-of-file container.
  v2 = v2.substr(0, v2.size() - 30);
  Walk w21 = walk(bytes_of(v2));
  EXPECT_EQ(w21.eof_state, 2);
  // Byte 5 is the minor version, so the same bytes now claim to be 2.0 and the missing container
  // is no longer remarkable.
  v2[5] = 0;
  Walk w20 = walk(bytes_of(v2));
  EXPECT_TRUE(w20.ok) << w20.failure;
  EXPECT_EQ(w20.eof_state, 1);

  // The level is the mode's first digit; 'c' and 'b' ask for a binary stream.
  cram_descriptor* w9 = cram_open_path(dir.file("w9.cram").c_str(), "w9");
  ASSERT_NE(w9, nullptr);
  EXPECT_EQ(w9->level, 9);
  // The file id keeps the first 20 bytes of the path, so the path has to be at least that long for
  // this comparison.
  EXPECT_EQ(std::string(w9->file_def.file_id, 20), dir.file("w9.cram").substr(0, 20));
  EXPECT_EQ(cram_close(w9), 0);
  cram_descriptor* wc = cram_open_path(dir.file("wc.cram").c_str(), "wc");
  ASSERT_NE(wc, nullptr);
  // Level 5 applies when the mode holds no digit.
  EXPECT_EQ(wc->level, 5);
  EXPECT_EQ(cram_set_version(wc, "3.1"), -1);
  EXPECT_EQ(wc->err_bits, CRAM_ERR_USAGE);
  EXPECT_EQ(cram_close(wc), 0);
}

// ---- damage ----

std::string captured_walk(const std::vector<uint8_t>& file, bool ignore, Walk* w) {
  // Covers the open as well as the walk, so messages from either are returned.
  testing::internal::CaptureStderr();
  *w = walk(file, ignore);
  return testing::internal::GetCapturedStderr();
}

TEST(CramIo, CrcFailuresAndIgnoringThem) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 50);
  // Level 0 stores blocks uncompressed. A flipped data byte then breaks only the CRC, and the walk
  // that ignores CRCs can still succeed; in compressed data the decoder could fail as well.
  std::string path = cramfix::make_cram(dir, ds, "raw.cram", "version=3.0,level=0");
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> good = bytes_of(read_file(path));

  // Find the first data container after the header container.
  MemoryIOHandle* io = new MemoryIOHandle(good.data(), (int64_t)good.size());
  cram_descriptor* fd = cram_open_handle(io, "x", "r");
  ASSERT_NE(fd, nullptr);
  // Seeking by 0 from the current position only reports it. After the open that is the start of
  // the first data container.
  int64_t data_pos = io->seek(0, SEEK_CUR);
  cram_container_ptr c = cram_container_read(fd);
  ASSERT_TRUE(c);
  // offset skips the container's header, so this is where its blocks begin.
  int64_t blocks_pos = data_pos + c->offset;
  (void)cram_close(fd);

  struct Case {
    const char* name;
    int64_t at;
    std::string message;
  };
  const Case cases[] = {
      {"a byte of a block's data", blocks_pos + c->length / 2, "Block CRC32 failure\n"},
      {"the container's reference start", data_pos + 5, "Container header CRC32 failure\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> bad = good;
    // Flipping the lowest bit leaves the high bits of an ITF8 byte alone, so the number keeps its
    // length and the fields after it are still found. Only the value and the CRC are wrong.
    bad[(size_t)k.at] ^= 0x01;
    Walk w;
    std::string err = captured_walk(bad, false, &w);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(err, k.message);
    err = captured_walk(bad, true, &w);
    EXPECT_TRUE(w.ok) << w.failure;
    EXPECT_EQ(err, "");
  }
}

TEST(CramIo, TruncatedAndLyingFilesFailCleanly) {
  TempDir dir;
  std::vector<uint8_t> good = bytes_of(read_file(write_empty(dir, "e.cram", "3.0", "wb", "@SQ\tSN:c\tLN:9\n")));
  // Cut anywhere: never a crash; inside the header the open fails; where
  // not even the next container's length is left, the walk ends without the
  // end-of-file container (state 2); any other cut is damage.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> part(good.begin(), good.begin() + cut);
    Walk w = walk(part);
    // The end-of-file container has 38 bytes and starts with a 4-byte length. These cuts leave 0
    // to 3 bytes of it, too few for the length; from 4 bytes on a container has begun and its loss
    // is an error.
    if (cut >= good.size() - 38 && cut < good.size() - 34) {
      EXPECT_TRUE(w.ok) << cut;
      EXPECT_EQ(w.eof_state, 2);
    } else {
      EXPECT_FALSE(w.ok) << cut;
    }
  }
}

// A hand-built version-3 container of one block, with fields to break.
std::vector<uint8_t> container_bytes(int32_t length, int32_t num_blocks, std::vector<int32_t> landmarks,
                                     int32_t block_size, int32_t block_stated) {
  // The arguments go into the headers unchecked, while the bytes written are those of one real
  // block. With 10 data bytes the block takes 5 + 10 + 4 = 19 bytes, the length used by the sound
  // row.
  cram_block_rec b;
  b.content_type = EXTERNAL;
  b.content_id = 1;
  std::vector<uint8_t> data((size_t)block_size, 'x');
  EXPECT_EQ(cram_block_append(&b, data.data(), block_size), 0);
  cram_block_seal(&b);
  cram_container_rec c;
  c.length = length;
  c.num_blocks = num_blocks;
  c.landmark = landmarks;
  c.num_records = 1;
  std::vector<uint8_t> out = cram_container_header_bytes(c, 0x300);
  // The block as stored, but stating block_stated bytes.
  b.comp_size = b.uncomp_size = block_stated;
  // Room for the longest block header: two single bytes and three ITF8 numbers of up to 5 bytes.
  uint8_t head[17];
  int n = cram_block_header_encode(b, head);
  out.insert(out.end(), head, head + n);
  out.insert(out.end(), data.begin(), data.end());
  uint8_t c4[4];
  // The CRC is computed over the altered header and the data, so a false size has to be caught by
  // the bounds and not by the checksum.
  int32_store(c4, crc32_compute(crc32_compute(0, head, n), data.data(), data.size()));
  out.insert(out.end(), c4, c4 + 4);
  return out;
}

TEST(CramIo, CountsAndSizesAreBoundedByTheContainer) {
  struct Case {
    const char* name;
    int32_t length, num_blocks;
    std::vector<int32_t> landmarks;
    int32_t block_size, block_stated;
    // What must succeed: reading the container header, then its block. A bad count, length or
    // landmark already stops the first; a false block size passes it and stops the second.
    bool header_ok, block_ok;
  };
  const Case cases[] = {
      {"sound", 19, 1, {0}, 10, 10, true, true},
      {"negative length", -5, 1, {0}, 10, 10, false, false},
      {"negative block count", 19, -1, {0}, 10, 10, false, false},
      {"more blocks than bytes", 19, 1000000, {0}, 10, 10, false, false},
      {"more landmarks than blocks", 19, 1, {0, 1, 2}, 10, 10, false, false},
      {"landmark past the end", 19, 1, {19}, 10, 10, false, false},
      {"negative landmark", 19, 1, {-1}, 10, 10, false, false},
      {"block larger than the container", 19, 1, {0}, 10, 1000000, true, false},
      {"block larger than the file", 2000000, 1, {0}, 10, 1000000, true, false},
  };
  // A landmark must lie below the length, so 19 in a body of 19 bytes is out. In the last row the
  // container has room for the stated million bytes, so only the end of the file can expose it.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> bytes = container_bytes(k.length, k.num_blocks, k.landmarks, k.block_size, k.block_stated);
    MemoryIOHandle io(bytes.data(), (int64_t)bytes.size());
    cram_descriptor fd;
    fd.io = &io;
    fd.version = 0x300;
    cram_container_ptr c = cram_container_read(&fd);
    EXPECT_EQ((bool)c, k.header_ok);
    if (!c) {
      // Masked, because other bits may be set beside this one.
      EXPECT_EQ(fd.err_bits & CRAM_ERR_IO, CRAM_ERR_IO);
      // io lives on the stack, so the descriptor must let go of it on this path as well as at the
      // end of the loop.
      fd.io = nullptr;
      continue;
    }
    cram_block_ptr b = cram_block_read(&fd, c->length);
    EXPECT_EQ((bool)b, k.block_ok);
    if (!b) {
      EXPECT_EQ(fd.err_bits & CRAM_ERR_IO, CRAM_ERR_IO);
    }
    fd.io = nullptr;
  }
}

TEST(CramIo, FileDefinitionsAreCheckedAtOpenAndSayWhatIsWrong) {
  auto definition = [](std::string magic, uint8_t major, uint8_t minor) {
    std::vector<uint8_t> bytes(magic.begin(), magic.end());
    bytes.push_back(major);
    bytes.push_back(minor);
    // 100 zero bytes follow the definition, so that a refusal comes from the definition itself and
    // not from a file that ends too soon.
    bytes.resize(26 + 100, 0);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string why;
  };
  const Case cases[] = {
      {"4.0", definition("CRAM", 4, 0), "unsupported CRAM version 4.0, versions 1.x, 2.x and 3.0 are read"},
      {"3.1", definition("CRAM", 3, 1), "unsupported CRAM version 3.1, versions 1.x, 2.x and 3.0 are read"},
      {"0.9", definition("CRAM", 0, 9), "unsupported CRAM version 0.9, versions 1.x, 2.x and 3.0 are read"},
      {"bad magic", definition("CRAX", 3, 0), "not a CRAM file, it does not start with \"CRAM\""},
      {"empty", {}, "the file is empty, not a CRAM file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryIOHandle* io = new MemoryIOHandle(c.bytes.data(), (int64_t)c.bytes.size());
    int32_t bits = 0;
    std::string why;
    // The reason travels in the error alone; nothing is printed beside it.
    testing::internal::CaptureStderr();
    cram_descriptor* fd = cram_open_handle(io, "x", "r", &bits, &why);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fd, nullptr);
    EXPECT_EQ(bits, CRAM_ERR_DEFINITION);
    EXPECT_EQ(why, c.why);
    // The open failed, so the handle is still the test's to delete.
    delete io;
  }
  // Cut inside the definition: damage without more to say.
  std::vector<uint8_t> cut = definition("CRAM", 3, 0);
  cut.resize(10);
  MemoryIOHandle* io = new MemoryIOHandle(cut.data(), (int64_t)cut.size());
  int32_t bits = 0;
  // A non-empty start value shows that the open clears the reason when it has none to give.
  std::string why = "unset";
  EXPECT_EQ(cram_open_handle(io, "x", "r", &bits, &why), nullptr);
  EXPECT_EQ(bits, CRAM_ERR_IO);
  EXPECT_EQ(why, "");
  delete io;
}

TEST(CramIo, TheEndOfFileContainerIsLookedForAtTheEnd) {
  TempDir dir;
  const std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:100\n";
  for (const char* version : {"3.0", "2.1"}) {
    SCOPED_TRACE(version);
    const std::vector<uint8_t> whole = bytes_of(read_file(write_empty(dir, "e.cram", version, "wb", text)));
    const size_t marker = std::string(version) == "3.0" ? 38 : 30;
    struct Case {
      const char* name;
      size_t cut;  // bytes taken off the end
      int want;
    } cases[] = {{"whole", 0, 1}, {"without its last byte", 1, 0}, {"without the container", marker, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Losing a single byte must count as much as losing the whole container: only its complete
      // bytes at the end give 1.
      std::vector<uint8_t> bytes(whole.begin(), whole.end() - (std::ptrdiff_t)c.cut);
      MemoryIOHandle* io = new MemoryIOHandle(bytes.data(), (int64_t)bytes.size());
      cram_descriptor* fd = cram_open_handle(io, "x", "r");
      ASSERT_NE(fd, nullptr);
      const int64_t before = io->seek(0, SEEK_CUR);
      EXPECT_EQ(cram_check_eof(fd), c.want);
      EXPECT_EQ(io->seek(0, SEEK_CUR), before);  // left where it was
      EXPECT_EQ(cram_close(fd), 0);
    }
  }
}

}  // namespace

namespace {

// Reads a container's body as it stands: the compression-header block and
// every slice at its landmark.
bool read_body(cram_descriptor* fd, cram_container_rec* c) {
  // Expects the handle right behind the container's header, where cram_container_read leaves it.
  // Landmarks count from this position.
  int64_t body = fd->io->seek(0, SEEK_CUR);
  c->comp_hdr_block = cram_block_read(fd, c->length);
  if (!c->comp_hdr_block) return false;
  for (int32_t mark : c->landmark) {
    if (fd->io->seek(body + mark, SEEK_SET) < 0) return false;
    // The limit runs to the end of the container, not to the next landmark.
    cram_slice_ptr s = cram_slice_read(fd, c->length - mark);
    if (!s) return false;
    c->slices.push_back(std::move(s));
  }
  // Moves to the end of the body wherever the last slice stopped, so that the next
  // cram_container_read starts at a container.
  return fd->io->seek(body + c->length, SEEK_SET) >= 0;
}

// Copies every data container of `from` into a new file, directly or
// through a staging file, and returns its path.
std::string rewrite(const TempDir& dir, const std::string& from, const std::string& name, bool staged) {
  cram_descriptor* in = cram_open_path(from.c_str(), "rb");
  EXPECT_NE(in, nullptr);
  if (!in) return "";
  std::string to = dir.file(name);
  cram_descriptor* out = cram_open_path(to.c_str(), "wb");
  // Follows the input's version: 0x300 becomes 3.0 and anything else 2.1, so callers must pass
  // files of one of these two.
  EXPECT_EQ(cram_set_version(out, in->version == 0x300 ? "3.0" : "2.1"), 0);
  // Both descriptors hold the same header and each gives up a reference at close; without the
  // extra one the second close would use a freed header.
  cram_sam_header_retain(in->header);
  EXPECT_EQ(cram_sam_header_write(out, in->header), 0);
  std::string stage_path = dir.file(name + ".stage");
  cram_descriptor* stage = staged ? cram_open_path(stage_path.c_str(), "wb") : nullptr;
  // The staging file gets no header of its own. It only needs the output's version, because that
  // decides how blocks are stored.
  if (stage) stage->version = out->version;
  std::vector<cram_container_ptr> kept;
  while (cram_container_ptr c = cram_container_read(in)) {
    // The input's end-of-file container is not copied; closing the output writes one, and a second
    // would be surplus.
    if (in->last_container_was_eof) break;
    EXPECT_TRUE(read_body(in, c.get()));
    if (!staged) {
      EXPECT_EQ(cram_container_write(out, c.get()), 0);
    } else {
      EXPECT_EQ(cram_container_stage(stage, c.get()), 0);
      // Staging releases the blocks from memory. The container kept in the list still describes
      // them, and cram_container_write_staged later fetches their bytes from src.
      EXPECT_FALSE(c->comp_hdr_block);
      kept.push_back(std::move(c));
    }
  }
  if (stage) {
    stage->mode = 'r';  // no end-of-file container in a staging file
    EXPECT_EQ(cram_close(stage), 0);
    IOHandle* src = io_open(stage_path.c_str(), "rb");
    EXPECT_NE(src, nullptr);
    for (auto& c : kept) EXPECT_EQ(cram_container_write_staged(out, c.get(), nullptr, src), 0);
    EXPECT_EQ(src->close(), 0);
    delete src;
  }
  EXPECT_EQ(cram_close(in), 0);
  EXPECT_EQ(cram_close(out), 0);
  return to;
}

// The file's bytes from its first data container on.
std::string after_header(const std::string& path) {
  cram_descriptor* fd = cram_open_path(path.c_str(), "rb");
  if (!fd) return "";
  // After the open the handle stands at the first data container, so this is the length of what
  // precedes it.
  int64_t at = fd->io->seek(0, SEEK_CUR);
  EXPECT_EQ(cram_close(fd), 0);
  return read_file(path).substr((size_t)at);
}

}  // namespace

TEST(CramIo, WholeContainersAreWrittenDirectlyAndThroughStaging) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 700);
  for (const char* opt : {"version=3.0,seqs_per_slice=100,slices_per_container=3", "version=2.1,seqs_per_slice=300"}) {
    SCOPED_TRACE(opt);
    // "version=" has 8 characters, so opt[8] is the major version digit and the file is t3.cram or
    // t2.cram.
    std::string theirs = cramfix::make_cram(dir, ds, std::string("t") + opt[8] + ".cram", opt);
    ASSERT_FALSE(theirs.empty());
    std::string view = "samtools view --no-PG -T " + ds.ref_path + " ";
    ProcessResult want = run_shell(view + theirs);
    ASSERT_EQ(want.status, 0) << want.err;
    for (bool staged : {false, true}) {
      SCOPED_TRACE(staged ? "staged" : "direct");
      std::string ours = rewrite(dir, theirs, std::string("o") + opt[8] + (staged ? "s" : "d") + ".cram", staged);
      EXPECT_EQ(run_shell("samtools quickcheck " + ours).status, 0);
      ProcessResult got = run_shell(view + ours);
      ASSERT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.out, want.out);
      // The same bytes after the header containers.
      EXPECT_EQ(after_header(theirs), after_header(ours));
    }
  }
}

TEST(CramIo, FlushWritesTheCurrentContainerAndKeepsIt) {
  TempDir dir;
  EXPECT_EQ(cram_flush(nullptr), -1);
  std::string path = dir.file("f.cram");
  cram_descriptor* fd = cram_open_path(path.c_str(), "wb0");
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(cram_flush(fd), 0);  // nothing current
  ASSERT_EQ(cram_sam_header_write(fd, cram_sam_header_parse("@SQ\tSN:c\tLN:9\n", 14)), 0);
  int64_t before = fd->io->seek(0, SEEK_CUR);

  // A container that has not been encoded cannot be written.
  fd->ctr = std::make_unique<cram_container_rec>();
  EXPECT_EQ(cram_flush(fd), -1);
  EXPECT_EQ(fd->err_bits & CRAM_ERR_USAGE, CRAM_ERR_USAGE);
  // The error bits stay set until they are cleared, and this error was intended.
  fd->err_bits = 0;

  auto& c = *fd->ctr;
  c.ref_seq_id = -1;
  c.comp_hdr_block = cram_block_new(COMPRESSION_HEADER, 0);
  ASSERT_EQ(cram_block_append(c.comp_hdr_block.get(), "\x01\x00\x01\x00\x01\x00", 6), 0);
  // Sealing comes before the checksum, since the CRC also covers the block header with its sizes.
  cram_block_seal(c.comp_hdr_block.get());
  cram_block_update_crc(c.comp_hdr_block.get());
  // No encoder fills in these fields here. The length must equal the stored size of the one block,
  // or a reader would look for the next container in the wrong place.
  c.num_blocks = 1;
  c.length = (int32_t)cram_block_size_written(*c.comp_hdr_block, fd->version);
  ASSERT_EQ(cram_flush(fd), 0);
  EXPECT_TRUE(fd->ctr);
  int64_t after = fd->io->seek(0, SEEK_CUR);
  // The file grew by the container's header (offset) and its body (length).
  EXPECT_EQ(after - before, c.offset + c.length);
  const int32_t length = c.length;  // c goes with the container
  // Drops the container already written, so that cram_close finds no current one.
  fd->ctr.reset();
  ASSERT_EQ(cram_close(fd), 0);

  // Read back: the container, then the end-of-file container.
  cram_descriptor* rd = cram_open_path(path.c_str(), "rb");
  ASSERT_NE(rd, nullptr);
  cram_container_ptr got = cram_container_read(rd);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ref_seq_id, -1);
  EXPECT_EQ(got->length, length);
  cram_block_ptr b = cram_block_read(rd, got->length);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->content_type, COMPRESSION_HEADER);
  ASSERT_TRUE(cram_container_read(rd));
  EXPECT_TRUE(rd->last_container_was_eof);
  EXPECT_EQ(cram_close(rd), 0);
}

TEST(CramIo, SlicesAreReadOnlyFromSliceBlocks) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 50);
  std::string path = cramfix::make_cram(dir, ds, "s.cram", "version=3.0");
  ASSERT_FALSE(path.empty());
  cram_descriptor* fd = cram_open_path(path.c_str(), "rb");
  ASSERT_NE(fd, nullptr);
  cram_container_ptr c = cram_container_read(fd);
  ASSERT_TRUE(c);
  int64_t body = fd->io->seek(0, SEEK_CUR);
  // At the compression header instead of a slice.
  testing::internal::CaptureStderr();
  // The handle stands at the start of the body, where the compression header lies and not a slice.
  EXPECT_FALSE(cram_slice_read(fd, c->length));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unexpected block of type COMPRESSION_HEADER\n");
  EXPECT_EQ(fd->err_bits & CRAM_ERR_IO, CRAM_ERR_IO);
  // A slice cut short by its container's end.
  ASSERT_GE(fd->io->seek(body + c->landmark[0], SEEK_SET), 0);
  EXPECT_FALSE(cram_slice_read(fd, c->length - c->landmark[0] - 10));
  // Scanning keeps the sizes reading found.
  ASSERT_GE(fd->io->seek(body + c->landmark[0], SEEK_SET), 0);
  cram_slice_ptr read = cram_slice_read(fd, c->length - c->landmark[0]);
  // Back to the same slice before scanning, as reading it has moved the handle on.
  ASSERT_GE(fd->io->seek(body + c->landmark[0], SEEK_SET), 0);
  cram_slice_ptr scanned = cram_slice_scan(fd, c->length - c->landmark[0]);
  ASSERT_TRUE(read && scanned);
  // The container holds a single slice, so its header block and data reach from the landmark to
  // the container's end.
  EXPECT_EQ(scanned->hdr_block_size + scanned->data_size, c->length - c->landmark[0]);
  EXPECT_EQ(read->data_size, scanned->data_size);
  // Scanning measures the blocks without keeping them.
  EXPECT_TRUE(scanned->blocks.empty());
  EXPECT_EQ(read->last_apos, read->hdr.ref_seq_start);
  EXPECT_EQ(cram_close(fd), 0);
}

TEST(CramIo, ReadStatisticsAtClose) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 50);
  std::string path = cramfix::make_cram(dir, ds, "s.cram", "version=3.0");
  ASSERT_FALSE(path.empty());
  // Skips the bodies, so only containers are counted by reading. The reads and rewinds in the
  // expected line are added by hand below.
  auto read_all = [&](cram_descriptor* fd) {
    while (cram_container_ptr c = cram_container_read(fd)) ASSERT_EQ(cram_skip_bytes(fd, c->length), 0);
  };
  struct Case {
    const char* name;
    const char* env;  // null: unset
    bool parent;
    std::string line;
  };
  // Header container, one data container, the end-of-file container.
  const std::string line = "cram stat: total 3/0/2 containers/slices/rewind_slices 5/0/0 reads/skipped/dropped " + path + "\n";
  const Case cases[] = {
      {"unset", nullptr, false, ""},
      {"zero", "0", false, ""},
      {"set", "1", false, line},
      {"duplicate adds to its parent instead", "1", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env)
      setenv("cram_dumpstat", c.env, 1);
    else
      unsetenv("cram_dumpstat");
    cram_descriptor* fd = cram_open_path(path.c_str(), "rb");
    ASSERT_NE(fd, nullptr);
    read_all(fd);
    cram_stat_add(fd, CRAM_STAT_READS, 5);
    cram_stat_add(fd, CRAM_STAT_REWINDS, 2);
    // Starts at ones instead of zeros, to show that close adds to the parent: 1 + 3 containers, 1
    // + 5 reads and 1 + 2 rewinds. The array has to outlive cram_close, which writes to it.
    int64_t parent[6] = {1, 1, 1, 1, 1, 1};
    if (c.parent) fd->parent_stats = parent;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cram_close(fd), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    if (c.parent) {
      EXPECT_EQ(parent[CRAM_STAT_CONTAINERS], 4);
      EXPECT_EQ(parent[CRAM_STAT_READS], 6);
      EXPECT_EQ(parent[CRAM_STAT_REWINDS], 3);
    }
  }
  // The environment belongs to the whole process, so later tests would otherwise print statistics
  // too.
  unsetenv("cram_dumpstat");
}
