// The BAM reader and writer: damaged files fail with the message of the
// layer that finds the damage (never a crash, never a record read as good),
// and the edge cases of reading and writing records and headers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "reads/alignment_open.h"
#include "support/bam_test_util.h"
#include "support/bgzf_test_util.h"
#include "support/record_builder.h"

namespace {

// A small BAM as raw (uncompressed) bytes: two contigs and three records,
// with the offsets of the fields the damage cases rewrite.
struct RawBam {
  std::vector<uint8_t> bytes;
  size_t rec0 = 0;  // first record's block_size
  size_t rec1 = 0;  // second record's block_size

  RawBam() {
    bytes = testrec::OwnedHeader("@HD\tVN:1.6\n", {{"c1", 1000}, {"c2", 2000}}).bytes();
    rec0 = bytes.size();
    testrec::Spec s;
    s.aux = testrec::aux_z("RG", "g1");
    bam_record_encode(testrec::make(s).get(), bytes);
    rec1 = bytes.size();
    s.name = "r2";
    s.pos = 200;
    bam_record_encode(testrec::make(s).get(), bytes);
    s.name = "r3";
    s.tid = 1;
    bam_record_encode(testrec::make(s).get(), bytes);
  }
  void put32(size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); }
};

void write_bgzf(const std::string& path, const std::vector<uint8_t>& raw) { bgzf_test::write_bytes(path, raw); }

// Reads the header and every record; "ok N" or the error text of the
// first failure.
std::string read_everything(const std::string& path) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path.c_str(), nullptr, false));
  if (!h->header()) return h->errorString();
  bam1_t* b = nullptr;
  int n = 0, r;
  while ((r = h->bam_read1(b)) > 0) ++n;
  bam_record_free(b);
  if (r < 0) return h->errorString();
  return "ok " + std::to_string(n);
}

TEST(BamFileDamage, EveryDamageEndsWithItsLayersMessage) {
  TempDir dir;
  const RawBam good;
  const size_t name_len_at = 4 + 4 + 11 + 4;  // magic, l_text, text, n_ref
  struct Case {
    const char* what;
    std::function<void(RawBam&)> damage;
    std::string expect;
  };
  std::vector<Case> cases = {
      {"intact", [](RawBam&) {}, "ok 3"},
      {"wrong magic", [](RawBam& r) { r.bytes[3] = 2; }, "Invalid BAM header"},
      {"negative l_text", [](RawBam& r) { r.put32(4, -1); }, "Invalid BAM header"},
      {"l_text beyond the file", [](RawBam& r) { r.put32(4, 0x7fffffff); }, "Invalid BAM header"},
      {"negative n_ref", [](RawBam& r) { r.put32(19, -5); }, "Invalid BAM header"},
      {"n_ref beyond the file", [](RawBam& r) { r.put32(19, 0x7fffffff); }, "Invalid BAM header"},
      {"empty contig name", [&](RawBam& r) { r.put32(name_len_at, 0); }, "Invalid BAM header"},
      {"contig name beyond the file", [&](RawBam& r) { r.put32(name_len_at, 0x7ffffff0); }, "Invalid BAM header"},
      {"contig name without NUL", [&](RawBam& r) { r.bytes[name_len_at + 4 + 2] = 'x'; }, "Invalid BAM header"},
      {"cut inside the header", [](RawBam& r) { r.bytes.resize(30); }, "Invalid BAM header"},
      {"block_size too small", [](RawBam& r) { r.put32(r.rec0, 20); }, "corrupted or truncated"},
      {"block_size past the data", [](RawBam& r) { r.put32(r.rec1, 5000); }, "corrupted or truncated"},
      {"block_size of 2 GB", [](RawBam& r) { r.put32(r.rec1, 0x7fffffff); }, "corrupted or truncated"},
      {"block_size runs into the next record",
       [](RawBam& r) { r.put32(r.rec0, int32_t(r.rec1 - r.rec0) + 8); }, "corrupted or truncated"},
      {"empty read name", [](RawBam& r) { r.bytes[r.rec0 + 12] = 1; }, "empty query name"},
      {"read name past the block", [](RawBam& r) { r.bytes[r.rec0 + 12] = 250; }, "corrupted or truncated"},
      {"CIGAR count past the block", [](RawBam& r) { r.bytes[r.rec0 + 16] = 200; }, "corrupted or truncated"},
      {"negative l_seq", [](RawBam& r) { r.put32(r.rec0 + 20, -3); }, "corrupted or truncated"},
      {"l_seq past the block", [](RawBam& r) { r.put32(r.rec0 + 20, 1000); }, "corrupted or truncated"},
      {"tid below -1", [](RawBam& r) { r.put32(r.rec0 + 4, -2); }, "corrupted or truncated"},
      {"tid equal to the contig count", [](RawBam& r) { r.put32(r.rec1 + 4, 2); }, "out of bound tid"},
      {"unknown aux type", [](RawBam& r) { r.bytes[r.rec1 - 4] = 'Q'; }, "corrupted or truncated"},
      {"string aux without NUL", [](RawBam& r) { r.bytes[r.rec1 - 1] = 'x'; }, "corrupted or truncated"},
      {"cut inside a record", [](RawBam& r) { r.bytes.resize(r.rec1 + 20); }, "corrupted or truncated"},
      // Records whose CIGAR (10M) and bases disagree are refused by name;
      // a mate on no contig may carry any position.
      {"CIGAR shorter than the bases", [](RawBam& r) { r.put32(r.rec1 + 36 + 3, 9 << 4 | BAM_CMATCH); },
       "corrupted record r2: CIGAR and query sequence lengths differ"},
      {"CIGAR of an unknown operation", [](RawBam& r) { r.put32(r.rec1 + 36 + 3, 10 << 4 | 15); },
       "corrupted record r2: CIGAR and query sequence lengths differ"},
      {"mate on * far out of range", [](RawBam& r) { r.put32(r.rec1 + 28, -155264056); }, "ok 3"},
      {"cut inside a block_size", [](RawBam& r) { r.bytes.resize(r.rec1 + 2); }, "corrupted or truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawBam raw = good;
    c.damage(raw);
    std::string path = dir.file("d.bam");
    write_bgzf(path, raw.bytes);
    testing::internal::CaptureStderr();
    std::string got = read_everything(path);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.expect);
    if (c.expect == "out of bound tid") {
      EXPECT_EQ(err, "Corrupt bam: read r2 has out of bound tid 2 in bam file " + path + "\n");
    }
  }
}

// Damage to the compressed stream surfaces as the BGZF layer's text.
TEST(BamFileDamage, CompressedDamageReportsTheStreamError) {
  TempDir dir;
  RawBam raw;
  std::string path = dir.file("c.bam");
  write_bgzf(path, raw.bytes);
  std::string bytes = read_file(path);
  write_file(path, bytes.substr(0, bytes.size() - 28 - 10));  // cut inside the data block
  EXPECT_EQ(read_everything(path), "truncated file");
  std::string flipped = bytes;
  flipped[30] ^= 0x55;  // inside the deflate data
  write_file(path, flipped);
  std::string got = read_everything(path);
  EXPECT_TRUE(got == "zlib error" || got == "CRC32 mismatch" || got == "Invalid BAM header") << got;
}

TEST(BamFileOpen, MissingFileAndCramInput) {
  TempDir dir;
  std::string missing = dir.file("none.bam");
  try {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(missing.c_str(), nullptr, false));
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to open " + missing + ": No such file or directory\n");
  }
  std::string cram = dir.file("in.cram");
  write_file(cram, std::string("CRAM\3\0", 6) + std::string(40, '\0'));
  EXPECT_TRUE(is_cram_file(cram.c_str()));
  try {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(cram.c_str(), nullptr, true));
    ADD_FAILURE();
  } catch (const InvalidArgument& e) {
    // A CRAM read by region needs the reference its bases are stored against.
    EXPECT_EQ(std::string(e.what()), "Error: cram input needs reference");
  }
  release_cram_ref(nullptr);
}

TEST(BamFileRecords, ReaderAndWriterEdgeCases) {
  TempDir dir;
  RawBam raw;
  // Header only: the first read is the end of the file.
  std::string empty = dir.file("empty.bam");
  write_bgzf(empty, std::vector<uint8_t>(raw.bytes.begin(), raw.bytes.begin() + long(raw.rec0)));
  EXPECT_EQ(read_everything(empty), "ok 0");

  // Writing: an empty text writes l_text 0; an empty name is refused.
  std::string path = dir.file("w.bam");
  {
    BAMImpl w(path.c_str());
    ASSERT_EQ(w.openFile("w"), 0);
    std::unique_ptr<BAMHandle> src(BAMHandle::open(empty.c_str(), nullptr, false));
    bam_header* h = bam_header_dup(src->header());
    h->l_text = 0;
    h->text[0] = 0;
    w.setHeader(h);
    ASSERT_EQ(w.writeHeader(), 0);
    testrec::Spec s;
    s.name = "x";
    ASSERT_GT(w.writeRecord(testrec::make(s).get()), 0);
    testrec::RecordPtr bad = testrec::make(s);
    bad->core.l_qname = 1;
    EXPECT_EQ(w.writeRecord(bad.get()), -1);
    EXPECT_EQ(w.error(), 256);
    EXPECT_STREQ(w.errorString(), "output empty query name");
    ASSERT_EQ(w.close(), 0);
    bam_header_destroy(h);
  }
  std::string raw_out;
  {
    std::unique_ptr<BGZFHandle> in = bgzf_test::open_bgzf(path, "r");
    raw_out = bgzf_test::read_all(in.get());
  }
  int32_t l_text;
  std::memcpy(&l_text, raw_out.data() + 4, 4);
  EXPECT_EQ(l_text, 0);
  EXPECT_EQ(raw_out.substr(8, 4), std::string("\2\0\0\0", 4));  // n_ref follows at once
  EXPECT_EQ(read_everything(path), "ok 1");
  if (have_tool("samtools")) {
    EXPECT_EQ(run_process({"samtools", "quickcheck", "-v", path}).status, 0);
  }

  // A duplicate has no header and so takes a tid beyond the contigs.
  RawBam far;
  far.put32(far.rec1 + 4, 2);
  std::string farpath = dir.file("far.bam");
  write_bgzf(farpath, far.bytes);
  std::unique_ptr<BAMHandle> h(BAMHandle::open(farpath.c_str(), nullptr, false));
  ASSERT_NE(h->header(), nullptr);
  std::unique_ptr<BAMHandle> d(h->dup());
  ASSERT_EQ(d->skipHeader(), 0);
  bam1_t* b = nullptr;
  EXPECT_GT(d->bam_read1(b), 0);
  EXPECT_GT(d->bam_read1(b), 0);
  EXPECT_EQ(b->core.tid, 2);
  bam_record_free(b);
}

TEST(BamFileRecords, SeekUnmappedWithoutPlacedRecords) {
  if (!have_tool("samtools")) GTEST_SKIP();
  TempDir dir;
  std::string bam = dir.file("u.bam");
  ASSERT_TRUE(bamtest::sam_to_bam(
      "@SQ\tSN:c1\tLN:100\nu1\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\nu2\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\n", bam, true));
  std::unique_ptr<BAMHandle> h(BAMHandle::open(bam.c_str(), nullptr, true));
  EXPECT_EQ(h->indexedReadCount(), 2);
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  fs->fetch(-1, 0, 0, 0);
  std::string names;
  for (; fs->cur; fs->next()) names += bam_get_qname(fs->cur);
  EXPECT_EQ(names, "u1u2");
  // The contig has no chunks: its region is empty.
  fs->fetch(0, 0, 100, -1);
  EXPECT_EQ(fs->cur, nullptr);
}

}  // namespace

namespace {

// A damaged record met inside a region ends the fetch with the file named.
TEST(BamFileRecords, FetchThrowsOnADamagedRecord) {
  TempDir dir;
  RawBam raw;
  std::string path = dir.file("f.bam");
  write_bgzf(path, raw.bytes);
  BamIndex built(path, 2);
  ASSERT_EQ(built.load(path.c_str()), 0);  // writes f.bam.bai
  raw.put32(raw.rec1 + 20, -3);
  // The data sit in one block, so the index still addresses every record.
  write_bgzf(path, raw.bytes);
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path.c_str(), nullptr, true));
  ASSERT_NE(h->header(), nullptr);
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  fs->fetch(0, 0, 1000, -1);
  ASSERT_NE(fs->cur, nullptr);
  EXPECT_STREQ(bam_get_qname(fs->cur), "r1");
  try {
    fs->next();
    ADD_FAILURE() << "damaged record read";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to read " + path + ": corrupted or truncated\n");
  }
}

}  // namespace
