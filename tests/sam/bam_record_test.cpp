/*
 * Builds BAM records and headers in memory, encodes them, decodes them again and compares the
 * result with exact bytes, error codes or text. Most tests describe a record in a Spec, turn it
 * into a record with testrec::make, and some of them then damage the encoded bytes before
 * decoding. The round trip test takes its bytes from samtools and bgzip instead and is skipped
 * where either is missing. Offsets into encoded bytes count from the 4-byte block size, so the
 * fixed part ends and the name starts at 36.
 */
#include "sam/bam_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/exception.h"
#include "reads/read.h"
#include "support/process.h"
#include "support/record_builder.h"

using testrec::RecordPtr;
using testrec::Spec;

namespace {

// bam_record_encode appends to its vector, so starting from an empty one gives the bytes of this
// record alone, block size included.
std::vector<uint8_t> encode(const bam1_t* b) {
  std::vector<uint8_t> out;
  bam_record_encode(b, out);
  return out;
}

// An exact-size heap copy, so that AddressSanitizer sees any read past it.
std::unique_ptr<uint8_t[]> exact_copy(const std::vector<uint8_t>& v) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[v.size()]);
  std::memcpy(exact.get(), v.data(), v.size());
  return exact;
}

// ---------------------------------------------------------------- round trip

// Every CIGAR operation, every aux type and subtype, reads without CIGAR or
// sequence, secondary and supplementary reads, unmapped reads placed and not.
const char* kRoundTripSam =
    "@HD\tVN:1.6\tSO:unsorted\n"
    "@SQ\tSN:chr1\tLN:2000\n"
    "@SQ\tSN:chr2\tLN:1000\n"
    "@RG\tID:rg1\tSM:s1\n"
    "@PG\tID:aligner\tPN:aligner\n"
    "m1\t99\tchr1\t100\t60\t5S10M2I3M1D4M2S\t=\t300\t230\tACGTACGTACGTACGTACGTACGTAC\t"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ\tRG:Z:rg1\tPG:Z:aligner\tAM:A:x\tXC:i:-5\tXU:i:200\tXS:i:-300\t"
    "XT:i:40000\tXI:i:-70000\tXJ:i:3000000000\tXF:f:3.5\tXZ:Z:hello world\tXH:H:1AE301\n"
    "m2\t163\tchr1\t150\t30\t10M100N10M\t=\t100\t-60\tACGTACGTACGTACGTACGT\t*\t"
    "BC:B:c,-1,2,3\tBU:B:C,1,255\tBS:B:s,-300,5\tBT:B:S,40000\tZI:B:i,-70000,1\t"
    "ZJ:B:I,3000000000\tZF:B:f,1.5,-2.25\tPG:Z:aligner\tXZ:Z:after pg\n"
    "m3\t0\tchr1\t200\t60\t3H5=2X3=1P2=4H\t*\t0\t0\tACGTACGTACGT\tIIIIIIIIIIII\n"
    "m4\t0\tchr1\t250\t60\t10M2B5M\t*\t0\t0\tACGTACGTACGTACG\tIIIIIIIIIIIIIII\tPG:Z:aligner\n"
    "sec\t256\tchr1\t300\t0\t10M\t*\t0\t0\t*\t*\n"
    "sup\t2048\tchr1\t310\t10\t5M5S\t*\t0\t0\tACGTNACGTN\t*\tSA:Z:chr2,10,+,5S5M,10,0;\n"
    "nocig\t0\tchr1\t400\t0\t*\t*\t0\t0\tACGT\tIIII\n"
    "u1\t73\tchr1\t500\t60\t10M\t=\t500\t0\tACGTACGTAC\t##########\n"
    "u1\t133\tchr1\t500\t0\t*\t=\t500\t0\tACGTACGTAC\t##########\n"
    "c2\t16\tchr2\t50\t60\t8M2D8M\t*\t0\t0\tACGTACGTACGTACGT\tIIIIIIIIIIIIIIII\n"
    "un\t4\t*\t0\t0\t*\t*\t0\t0\tACGTRYKMNSWBDHV\t*\tRG:Z:rg1\n"
    "un2\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n";

// The pattern takes in the tab before the tag, so "\tPG:Z:aligner\tAM:A:x" becomes "\tAM:A:x" with
// no empty column left. Header lines that begin with @PG have no such tab and type and stay.
std::string drop_pg_fields(const std::string& sam) {
  return std::regex_replace(sam, std::regex("\tPG:Z:[^\t\n]*"), "");
}

// Each record is checked twice on its way: decoded and encoded it must give the same bytes, and
// passed through BAMRead it must give the same bytes less its PG field. The rewritten stream is
// then compressed and read by samtools, so that an outside reader confirms it as well.
TEST(BamRecordRoundTrip, DecodeToReadAndBackMatchesSamtools) {
  if (!have_tool("samtools") || !have_tool("bgzip")) GTEST_SKIP() << "samtools/bgzip missing";
  TempDir dir;
  write_file(dir.file("in.sam"), kRoundTripSam);
  ProcessResult made = run_shell("samtools view -b -o " + dir.file("in.bam") + " " + dir.file("in.sam"));
  ASSERT_EQ(made.status, 0) << made.err;
  ProcessResult raw_run = run_shell("bgzip -dc " + dir.file("in.bam") + " > " + dir.file("in.raw"));
  ASSERT_EQ(raw_run.status, 0) << raw_run.err;
  std::string raw = read_file(dir.file("in.raw"));
  const uint8_t* buf = reinterpret_cast<const uint8_t*>(raw.data());

  bam_header* h = nullptr;
  size_t off = 0;
  // off comes back as the length of the header, which is where the first record starts.
  ASSERT_EQ(bam_header_decode(buf, raw.size(), &h, &off), 0);
  ASSERT_EQ(h->n_targets, 2);
  EXPECT_STREQ(h->target_name[1], "chr2");
  EXPECT_EQ(h->target_len[0], 2000u);

  // The contigs repeat the @SQ lines of the SAM text in the same order, since records name them by
  // index. rg only points at header, so header has to live as long as rg is used.
  ReadHeader header;
  header.contigs = {{"chr1", 0, 2000}, {"chr2", 0, 1000}};
  ReadGroupInfo rg;
  rg.header = &header;

  // Collects the re-encoded header and then every rewritten record, in order, to form a whole BAM
  // stream for samtools.
  std::vector<uint8_t> rewritten;
  bam_header_encode(h, rewritten);
  EXPECT_EQ(0, std::memcmp(rewritten.data(), buf, off)) << "header re-encodes to its bytes";

  // Both records are reused for all input, long and short in turn, so anything left over from an
  // earlier record would show up as a byte difference.
  RecordPtr rec(bam_record_new()), out(bam_record_new());
  int records = 0, with_pg = 0;
  while (off < raw.size()) {
    SCOPED_TRACE("record " + std::to_string(records));
    size_t used = 0;
    // The decoder is given all the bytes that remain and reports in used how many belong to this
    // record. ASSERT ends the test on a failure, so the loop can't go round again without moving
    // off forward.
    ASSERT_EQ(bam_record_decode(rec.get(), buf + off, raw.size() - off, h->n_targets, &used), 0);
    std::vector<uint8_t> again = encode(rec.get());
    ASSERT_EQ(again.size(), used);
    EXPECT_EQ(0, std::memcmp(again.data(), buf + off, used)) << "decode then encode keeps every byte";
    off += used;
    ++records;

    BAMRead read(rec.get(), &rg, 16);
    read.toBam(out.get());
    // The way through BAMRead drops PG, so the expected record is a copy with PG stripped. rec
    // itself stays as decoded.
    RecordPtr expected(bam_record_dup(rec.get()));
    if (bam_aux_find(expected.get(), "PG")) ++with_pg;
    bam_record_strip_pg(expected.get());
    EXPECT_EQ(encode(out.get()), encode(expected.get()));
    // The cached end is not among the encoded bytes, so comparing those can't show a difference in
    // it.
    EXPECT_EQ(out->cached_end, rec->cached_end);
    EXPECT_EQ(bam_aux_find(out.get(), "PG"), nullptr);
    std::vector<uint8_t> bytes = encode(out.get());
    rewritten.insert(rewritten.end(), bytes.begin(), bytes.end());
  }
  // The counts show that the loop saw the whole input: twelve alignment lines in kRoundTripSam, of
  // which m1, m2 and m4 carry a PG field.
  EXPECT_EQ(records, 12);
  EXPECT_EQ(with_pg, 3);
  bam_header_destroy(h);

  write_file(dir.file("out.raw"), std::string(rewritten.begin(), rewritten.end()));
  ASSERT_EQ(run_shell("bgzip -c " + dir.file("out.raw") + " > " + dir.file("out.bam")).status, 0);
  // Without --no-PG, samtools would add a @PG header line holding its own command line, and the
  // two outputs would differ by their file names.
  ProcessResult a = run_shell("samtools view --no-PG -h " + dir.file("in.bam"));
  ProcessResult b = run_shell("samtools view --no-PG -h " + dir.file("out.bam"));
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, drop_pg_fields(a.out));
  EXPECT_NE(a.out, b.out) << "the input carried PG fields to drop";
}

// ------------------------------------------------------------ damaged records

size_t aux_offset(const std::vector<uint8_t>& rec) {
  // Reads the three lengths out of the encoded record: the name length with its NUL is one byte at
  // 12, the CIGAR count two bytes at 16 and the base count four bytes at 20.
  int l_qname = rec[12];
  uint16_t n_cigar;
  std::memcpy(&n_cigar, &rec[16], 2);
  int32_t l_seq;
  std::memcpy(&l_seq, &rec[20], 4);
  // Bases are packed two to a byte, rounded up, and qualities take one byte each. For the name r1,
  // three operations and 10 bases this is 36 + 3 + 12 + 5 + 10 = 66.
  return 36 + l_qname + 4 * n_cigar + (l_seq + 1) / 2 + l_seq;
}

// Both helpers copy in host byte order, which matches BAM's little-endian fields on a
// little-endian machine. memcpy allows any alignment, but nothing checks that the value fits in v
// at that place.
void put_i32(std::vector<uint8_t>& v, size_t at, int32_t x) { std::memcpy(&v[at], &x, 4); }
void put_u16(std::vector<uint8_t>& v, size_t at, uint16_t x) { std::memcpy(&v[at], &x, 2); }

// One way to spoil encoded bytes, and what decoding must then return. apply changes the vector in
// place and may resize it; code is 0 where the change has to be accepted. The record and header
// tests both use it.
struct Damage {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> apply;
  int code;
};

// The record has an integer, an array and a text field in this order, so that the cases can reach
// each kind at a known offset. The text field comes last, which puts its NUL at the very end of
// the bytes.
TEST(BamRecordDecode, DamagedRecordsFailWithTheirCode) {
  Spec s;
  s.cigar = "5M1I4M";
  s.aux = testrec::cat({testrec::aux_num("XI", 'i', 7),
                        {'X', 'B', 'B', 'c', 3, 0, 0, 0, 1, 2, 3},
                        testrec::aux_z("XZ", "abc")});
  RecordPtr good = testrec::make(s);
  const std::vector<uint8_t> base = encode(good.get());
  const size_t aux = aux_offset(base);
  // The integer field takes 7 bytes (tag 2, type 1, value 4) and the array field 11 (tag 2, type
  // 1, subtype 1, count 4, elements 3). With aux at 66 the array field starts at 73 and the text
  // field at 84. From b_field, the subtype is at +3 and the count at +4.
  const size_t b_field = aux + 7, z_field = aux + 7 + 11;
  // The first operation, 5M, is the 32-bit word here, holding length << 4 | operation. Replacing
  // it by 4M leaves 4 + 1 + 4 = 9 bases for the read's 10, and 6M makes 11.
  const size_t cigar_at = 36 + base[12];  // after the fixed part and the name
  // Bytes added at the end belong to the record only if its block size covers them. Without this
  // step the added field would lie behind the record and not be parsed with it.
  auto grow = [](std::vector<uint8_t>& v, int by) {
    int32_t bs;
    std::memcpy(&bs, &v[0], 4);
    put_i32(v, 0, bs + by);
  };
  // Decoding is told of 2 contigs, so 1 is the highest tid that passes. The block size does not
  // count its own four bytes, so 32 covers the fixed part and leaves no room for a name. In the
  // last case the CIGAR covers 9 reference bases, and a start of 2^31 - 9 gives an end of 2^31,
  // one past what 32 signed bits hold.
  const Damage cases[] = {
      {"truncated fixed part", [](auto& v) { v.resize(20); }, BAM_ERR_CORRUPT},
      {"truncated data", [](auto& v) { v.pop_back(); }, BAM_ERR_CORRUPT},
      {"block size without a name", [](auto& v) { put_i32(v, 0, 32); }, BAM_ERR_CORRUPT},
      {"negative block size", [](auto& v) { put_i32(v, 0, -8); }, BAM_ERR_CORRUPT},
      {"huge block size", [](auto& v) { put_i32(v, 0, INT32_MAX); }, BAM_ERR_CORRUPT},
      {"name length 0", [](auto& v) { v[12] = 0; }, BAM_ERR_CORRUPT},
      {"empty name", [](auto& v) { v[12] = 1; }, BAM_ERR_EMPTY_NAME},
      {"name without its NUL", [](auto& v) { v[36 + 2] = 'x'; }, BAM_ERR_CORRUPT},
      {"NUL inside the name", [](auto& v) { v[36] = 0; }, BAM_ERR_CORRUPT},
      {"name longer than the block", [](auto& v) { v[12] = 255; }, BAM_ERR_CORRUPT},
      {"CIGAR count past the block", [](auto& v) { put_u16(v, 16, 60000); }, BAM_ERR_CORRUPT},
      {"negative sequence length", [](auto& v) { put_i32(v, 20, -1); }, BAM_ERR_CORRUPT},
      {"sequence past the block", [](auto& v) { put_i32(v, 20, 1000); }, BAM_ERR_CORRUPT},
      {"sequence length near 2^31", [](auto& v) { put_i32(v, 20, INT32_MAX); }, BAM_ERR_CORRUPT},
      {"text aux without NUL", [](auto& v) { v.back() = 'x'; }, BAM_ERR_CORRUPT},
      {"array count past the block", [&](auto& v) { put_i32(v, b_field + 4, 0x7FFFFFFF); }, BAM_ERR_CORRUPT},
      {"array count overflowing 32 bits",
       [&](auto& v) {
         // Elements of type i take 4 bytes, and a count of -1 read as unsigned is 4294967295.
         // Their product wraps to -4 in 32 bits, so a size computed that narrowly would seem to
         // fit.
         v[b_field + 3] = 'i';
         put_i32(v, b_field + 4, -1);
       },
       BAM_ERR_CORRUPT},
      {"array of unknown subtype", [&](auto& v) { v[b_field + 3] = 'q'; }, BAM_ERR_CORRUPT},
      {"unknown aux type", [&](auto& v) { v[z_field + 2] = 'Q'; }, BAM_ERR_CORRUPT},
      {"aux field cut after its tag",
       [&](auto& v) {
         // The two bytes are a complete tag with no type byte after it, and the block size is
         // raised to cover them.
         v.push_back('Y');
         v.push_back('Y');
         grow(v, 2);
       },
       BAM_ERR_CORRUPT},
      {"integer aux cut short",
       [&](auto& v) {
         // Type i promises four value bytes and the record ends after one.
         v.insert(v.end(), {'Y', 'Y', 'i', 1});
         grow(v, 4);
       },
       BAM_ERR_CORRUPT},
      {"tid equal to the contig count", [](auto& v) { put_i32(v, 4, 2); }, BAM_ERR_TID},
      {"tid below -1", [](auto& v) { put_i32(v, 4, -2); }, BAM_ERR_CORRUPT},
      {"mate tid equal to the contig count", [](auto& v) { put_i32(v, 24, 2); }, BAM_ERR_TID},
      {"mate tid below -1", [](auto& v) { put_i32(v, 24, -7); }, BAM_ERR_CORRUPT},
      {"position below -1", [](auto& v) { put_i32(v, 8, -2); }, BAM_ERR_CORRUPT},
      {"position 2^31 - 1", [](auto& v) { put_i32(v, 8, INT32_MAX); }, BAM_ERR_CORRUPT},
      {"mate position 2^31 - 1 on a contig",
       [](auto& v) {
         // The mate is put on contig 0 first, because its position is only checked when it has a
         // contig; the cases with a mate on * show the other side.
         put_i32(v, 24, 0);
         put_i32(v, 28, INT32_MAX);
       },
       BAM_ERR_CORRUPT},
      {"mate position below -1 on a contig",
       [](auto& v) {
         put_i32(v, 24, 1);
         put_i32(v, 28, -5);
       },
       BAM_ERR_CORRUPT},
      // A mate on no contig has no position; real files carry any number there.
      {"mate on * far below 0", [](auto& v) { put_i32(v, 28, -129696966); }, 0},
      {"mate on * at 2^31 - 1", [](auto& v) { put_i32(v, 28, INT32_MAX); }, 0},
      // The CIGAR (5M1I4M) must consume exactly the 10 bases.
      {"CIGAR one base short", [&](auto& v) { put_i32(v, cigar_at, 4 << 4 | BAM_CMATCH); }, BAM_ERR_CIGAR_SEQ},
      {"CIGAR one base long", [&](auto& v) { put_i32(v, cigar_at, 6 << 4 | BAM_CMATCH); }, BAM_ERR_CIGAR_SEQ},
      {"CIGAR of hard clips", [&](auto& v) { put_i32(v, cigar_at, 5 << 4 | BAM_CHARD_CLIP); }, BAM_ERR_CIGAR_SEQ},
      {"CIGAR operation 9", [&](auto& v) { put_i32(v, cigar_at, 5 << 4 | 9); }, BAM_ERR_CIGAR_SEQ},
      {"CIGAR operation 15", [&](auto& v) { put_i32(v, cigar_at, 5 << 4 | 15); }, BAM_ERR_CIGAR_SEQ},
      {"CIGAR count 2 over three operations", [](auto& v) { put_u16(v, 16, 2); }, BAM_ERR_CIGAR_SEQ},
      {"alignment end past 2^31 - 1", [](auto& v) { put_i32(v, 8, INT32_MAX - 8); }, BAM_ERR_CORRUPT},
  };
  RecordPtr rec(bam_record_new());
  size_t used = 0;
  // The undamaged bytes have to pass first. Otherwise a fault in the base record could produce the
  // expected failures by itself.
  ASSERT_EQ(bam_record_decode(rec.get(), base.data(), base.size(), 2, &used), 0);
  ASSERT_EQ(used, base.size());
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    // Every case starts from a fresh copy, so damages never add up.
    std::vector<uint8_t> v = base;
    d.apply(v);
    // The temporary copy lives until the end of this full expression, long enough for the call.
    // rec is the same object throughout, so a failed decode has to leave it fit for the next one.
    EXPECT_EQ(bam_record_decode(rec.get(), exact_copy(v).get(), v.size(), 2, &used), d.code);
    if (d.code == 0) {
      EXPECT_EQ(encode(rec.get()), v) << "an accepted record is written back as it was";
    }
  }
  EXPECT_STREQ(bam_error_text(BAM_ERR_CORRUPT), "corrupted or truncated");
  EXPECT_STREQ(bam_error_text(BAM_ERR_CIGAR_SEQ), "CIGAR and query sequence lengths differ");
}

// A record without bases ("*") may carry any CIGAR, and one without a CIGAR
// any bases.
TEST(BamRecordDecode, RecordsWithoutBasesOrCigarPass) {
  // 150M would need 150 bases and the read has none, yet it passes: the length comparison applies
  // only when both a CIGAR and bases are present. The third case is the reverse, 10 bases and no
  // operations.
  for (auto [cigar, bases] : {std::pair<const char*, int>{"150M", 0}, {"5M1I4M", 0}, {"", 10}}) {
    SCOPED_TRACE(std::string(cigar) + " over " + std::to_string(bases) + " bases");
    Spec s;
    s.cigar = cigar;
    s.l_qseq = bases;
    RecordPtr good = testrec::make(s);
    const std::vector<uint8_t> v = encode(good.get());
    RecordPtr rec(bam_record_new());
    size_t used = 0;
    EXPECT_EQ(bam_record_decode(rec.get(), exact_copy(v).get(), v.size(), 2, &used), 0);
  }
}

// Names are searched for a stray NUL eight bytes at a time: one at every
// place of a long name, and none among bytes with the high bit set.
TEST(BamRecordDecode, NulAnywhereInALongNameIsDamage) {
  // The name has 39 bytes and its NUL makes 40, five full groups of eight. The bytes with the high
  // bit end after 20, inside the third group, so one group holds both kinds.
  Spec s;
  s.name = std::string(20, '\xff') + std::string(19, 'q');
  RecordPtr good = testrec::make(s);
  const std::vector<uint8_t> base = encode(good.get());
  RecordPtr rec(bam_record_new());
  size_t used = 0;
  ASSERT_EQ(bam_record_decode(rec.get(), exact_copy(base).get(), base.size(), 2, &used), 0);
  EXPECT_EQ(std::string(bam_get_qname(rec.get())), s.name);
  for (size_t at = 0; at < s.name.size(); ++at) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> v = base;
    // The name starts at 36, and at stops before the closing NUL, so each round adds exactly one
    // stray NUL.
    v[36 + at] = 0;
    EXPECT_EQ(bam_record_decode(rec.get(), exact_copy(v).get(), v.size(), 2, &used), BAM_ERR_CORRUPT);
  }
}

TEST(BamRecordDecode, EveryTruncationFails) {
  Spec s;
  s.aux = testrec::cat({testrec::aux_z("XZ", "abc"), testrec::aux_num("XF", 'f', 1.5f)});
  RecordPtr good = testrec::make(s);
  std::vector<uint8_t> base = encode(good.get());
  RecordPtr rec(bam_record_new());
  for (size_t n = 0; n < base.size(); ++n) {
    // The extra byte keeps the buffer from being empty at n = 0. The decoder is still told n, and
    // must go by that and not by the block size, which keeps promising the full record.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n + 1]);
    std::memcpy(exact.get(), base.data(), n);
    size_t used = 0;
    // Which check trips depends on where the cut falls, so any code other than 0 will do.
    EXPECT_NE(bam_record_decode(rec.get(), exact.get(), n, -1, &used), 0) << n << " bytes";
  }
}

// A contig count of -1 turns off the upper bound on both tids. The end that decoding caches is the
// start 100 plus the 10 bases of 10M.
TEST(BamRecordDecode, WithoutContigCountAnyTidAtLeastMinusOnePasses) {
  Spec s;
  s.tid = 40;
  s.mtid = 41;
  RecordPtr good = testrec::make(s);
  std::vector<uint8_t> v = encode(good.get());
  RecordPtr rec(bam_record_new());
  size_t used = 0;
  EXPECT_EQ(bam_record_decode(rec.get(), v.data(), v.size(), -1, &used), 0);
  EXPECT_EQ(rec->cached_end, 110);
}

// Checking a record also yields its end and its RG field, found on the same
// walks: they must be what the separate lookups give.
TEST(BamRecordValidate, EndAndReadGroupAgreeWithTheirLookups) {
  // The third and fourth cases carry the letters RG inside a text and an array but have no RG
  // field, so a search that doesn't step from field to field would be misled. For 10M4B6M at 200
  // the end is 200 + 10 - 4 + 6 = 212.
  struct Case {
    const char* cigar;
    int pos;
    std::vector<uint8_t> aux;
  } cases[] = {
      {"10M", 100, testrec::cat({testrec::aux_num("NM", 'C', uint8_t(1)), testrec::aux_z("RG", "g1")})},
      {"5S10M2D3M4H", 0, testrec::cat({testrec::aux_z("RG", "first"), testrec::aux_z("RG", "second")})},
      {"", 50, testrec::cat({testrec::aux_z("XR", "RGZx"), testrec::aux_num("XI", 'i', 7)})},
      {"10M4B6M", 200, {'X', 'B', 'B', 'c', 2, 0, 0, 0, 'R', 'G'}},
      {"3M2N3M1B2M", 7, testrec::cat({testrec::aux_z("ZZ", std::string(40, 'q')), testrec::aux_z("RG", "late")})},
      {"0M", 30, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    Spec s = {};
    s.cigar = c.cigar;
    s.pos = c.pos;
    s.aux = c.aux;
    if (!*c.cigar) s.l_qseq = 4;
    RecordPtr good = testrec::make(s);
    std::vector<uint8_t> v = encode(good.get());
    RecordPtr rec(bam_record_new());
    size_t used = 0;
    ASSERT_EQ(bam_record_decode(rec.get(), v.data(), v.size(), -1, &used), 0);
    // The two differ without a CIGAR: bam_record_end_pos returns the start itself, while decoding
    // caches start + 1, so 50 gives 51. That case is therefore worked out by hand.
    uint32_t want_end = rec->core.n_cigar ? bam_record_end_pos(rec.get(), bam_get_cigar(rec.get()))
                                          : static_cast<uint32_t>(c.pos + 1);
    EXPECT_EQ(static_cast<uint32_t>(rec->cached_end), want_end);
    // Starts as an address that no lookup returns, so the comparison also shows that validation
    // sets it to null when there is no RG field.
    const uint8_t* rg = reinterpret_cast<const uint8_t*>(1);
    ASSERT_EQ(bam_record_validate(rec.get(), -1, &rg), 0);
    EXPECT_EQ(rg, bam_aux_find(rec.get(), "RG"));
  }
}

TEST(BamHeaderDecode, DamagedHeadersAreInvalid) {
  const char* text = "@HD\tVN:1.6\n";
  const testrec::OwnedHeader owned(text, {{"chr1", 1000}, {"chrM", 16569}});
  const bam_header& h = owned.header;
  const std::vector<uint8_t> base = owned.bytes();
  // The header is laid out as magic (4 bytes), text length (4), text, contig count (4), and then
  // for each contig its name length, name and sequence length. Hence the count sits at 8 plus the
  // text length and the first name length right after it.
  const size_t n_ref_at = 8 + h.l_text, l_name_at = n_ref_at + 4;
  // Byte 3 is the last of the magic, which is BAM followed by 1. The first name is chr1, so its
  // NUL comes 4 bytes for the length and 4 letters after l_name_at. The stream ends with the
  // length of chrM, which the last case cuts short.
  const Damage cases[] = {
      {"bad magic", [](auto& v) { v[3] = 2; }, BAM_ERR_HEADER},
      {"short magic", [](auto& v) { v.resize(3); }, BAM_ERR_HEADER},
      {"negative text length", [](auto& v) { put_i32(v, 4, -1); }, BAM_ERR_HEADER},
      {"text past the data", [](auto& v) { put_i32(v, 4, 1 << 30); }, BAM_ERR_HEADER},
      {"negative contig count", [&](auto& v) { put_i32(v, n_ref_at, -3); }, BAM_ERR_HEADER},
      {"contig count past the data", [&](auto& v) { put_i32(v, n_ref_at, 1 << 28); }, BAM_ERR_HEADER},
      {"name length 0", [&](auto& v) { put_i32(v, l_name_at, 0); }, BAM_ERR_HEADER},
      {"name length past the data", [&](auto& v) { put_i32(v, l_name_at, 1 << 20); }, BAM_ERR_HEADER},
      {"name without its NUL", [&](auto& v) { v[l_name_at + 4 + 4] = 'x'; }, BAM_ERR_HEADER},
      {"cut in the last length", [](auto& v) { v.pop_back(); }, BAM_ERR_HEADER},
  };
  bam_header* out = nullptr;
  size_t used = 0;
  ASSERT_EQ(bam_header_decode(base.data(), base.size(), &out, &used), 0);
  EXPECT_EQ(used, base.size());
  EXPECT_EQ(bam_header_compare(out, &h), 0);
  EXPECT_STREQ(out->text, text);
  bam_header* copy = bam_header_dup(out);
  EXPECT_EQ(bam_header_compare(copy, out), 0);
  // Changes the copy only. If the two shared their length array they would still compare equal; as
  // it is, 16569 against 5 makes out the greater.
  copy->target_len[1] = 5;
  EXPECT_GT(bam_header_compare(out, copy), 0);
  bam_header_destroy(copy);
  bam_header_destroy(out);
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> v = base;
    d.apply(v);
    // Set to null in each round so that the check below shows whether a failed decode handed out a
    // header. Before the first round it still points at the one just destroyed.
    out = nullptr;
    EXPECT_EQ(bam_header_decode(exact_copy(v).get(), v.size(), &out, &used), d.code);
    EXPECT_EQ(out, nullptr);
  }
}

// ------------------------------------------------------------- CIGAR and checks

uint32_t end_of(const std::string& cigar, int pos = 100) {
  Spec s;
  s.cigar = cigar;
  s.pos = pos;
  RecordPtr r = testrec::make(s);
  return bam_record_end_pos(r.get(), bam_get_cigar(r.get()));
}

// B steps back over read bases, not reference bases. 10M2B5M goes 100, 110, 108, 113. In
// 5S10M2D3I4B6M the walk reaches 112; the four bases back are the three inserted ones and one of
// 10M, and the deletion between them is crossed whole, so 112 falls to 109 and 6M ends at 115.
TEST(BamCigar, EndPositionWithBackSteps) {
  EXPECT_EQ(end_of("10M2B5M"), 113u);
  EXPECT_EQ(end_of("10M2B"), 110u) << "a back step at the end is ignored";
  EXPECT_EQ(end_of("2M5B10M"), 110u) << "a walk back past the first operation resets to pos";
  EXPECT_EQ(end_of("5S10M2D3I4B6M"), 115u) << "I bases are walked back over without reference";
  EXPECT_EQ(end_of("3M2N4D5M"), 114u);
  Spec s;
  s.cigar = "";
  RecordPtr r = testrec::make(s);
  EXPECT_EQ(bam_record_end_pos(r.get(), bam_get_cigar(r.get())), 100u);
  // Clears the cached end, so the value returned next has to be worked out from the record.
  r->cached_end = 0;
  EXPECT_EQ(bam_record_end(r.get()), 101u) << "consumers use pos + 1 without a CIGAR";
}

// In these cases 0x1 means that the CIGAR's read length differs from the base count, 0x4 that it
// has an N, and 0x8 that it covers no reference. 0x2 marks a bad arrangement: an operation of
// length 0, a clip inside the read, a deletion at an edge or beside an insertion or clip, or
// padding at the end or beside a clip. Several bits can be set at once, as for 0M over 3 bases.
TEST(BamCigar, CheckBits) {
  struct Case {
    const char* cigar;
    int l_qseq;
    int bits;
  } cases[] = {
      {"5H10S20M10S5H", 40, 0},
      {"10M5H10M", 20, 0x2},
      {"10M0I10M", 20, 0x2},
      {"5M2N5M", 10, 0x4},
      {"10S", 10, 0x2 | 0x8},
      {"10M", 12, 0x1},
      {"", 5, 0x8 | 0x2 | 0x1},
      {"", 0, 0x8 | 0x2},
      {"2D10M", 10, 0x2},
      {"10M2D", 10, 0x2},
      {"5S2D10M", 15, 0x2},
      {"5M2I2D5M", 12, 0x2},
      {"5M2D2I5M", 12, 0x2},
      {"5M1P5M", 10, 0},
      {"5M1P", 5, 0x2},
      {"5M5S5M", 15, 0x2},
      {"5M2P5S", 10, 0x2},
      // One aligning operation: whole-read alignments take a short cut.
      {"150M", 150, 0},
      {"150=", 150, 0},
      {"150X", 149, 0x1},
      {"0M", 0, 0x2 | 0x8},
      {"0M", 3, 0x2 | 0x8 | 0x1},
      {"10I", 10, 0x8},
      {"10D", 0, 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    Spec s;
    s.cigar = c.cigar;
    s.l_qseq = c.l_qseq;
    RecordPtr r = testrec::make(s);
    EXPECT_EQ(bam_cigar_check(r.get(), bam_get_cigar(r.get())), c.bits);
  }
}

TEST(BamCigar, InvalidOperationCodeIsMalformed) {
  Spec s;
  RecordPtr r = testrec::make(s);
  // Overwrites the operation in place and keeps its length of 10; code 12 is not a CIGAR
  // operation. Only bit 0x1 is looked at, so other bits may be set too.
  bam_get_cigar(r.get())[0] = 10u << 4 | 12;
  EXPECT_EQ(bam_cigar_check(r.get(), bam_get_cigar(r.get())) & 0x1, 0x1);
}

// These bits are numbered apart from those of bam_cigar_check: 0x1 stands for a mate on another
// contig here and for a wrong read length there.
TEST(BamRecordCheck, DefectBits) {
  struct Case {
    const char* what;
    Spec spec;
    int bits;
  };
  Spec mapq0_noseq;
  mapq0_noseq.mapq = 0;
  mapq0_noseq.l_qseq = 0;
  // An unmapped read is faulted for its mapping quality but not for its missing CIGAR, unlike the
  // mapped read in nocigar.
  Spec unmapped;
  unmapped.flag = 0x4;
  unmapped.mapq = 255;
  unmapped.cigar = "";
  unmapped.l_qseq = 10;
  Spec badmate;
  badmate.flag = 0x1;
  badmate.mtid = 1;
  // Copied from badmate once that is complete, so the mate-unmapped flag 0x8 is the only
  // difference, and it alone makes the other contig acceptable.
  Spec mate_unmapped = badmate;
  mate_unmapped.flag = 0x1 | 0x8;
  Spec nocigar;
  nocigar.cigar = "";
  nocigar.l_qseq = 4;
  Spec negative_pos;
  negative_pos.pos = -1;
  const Case cases[] = {
      {"mapq 0 without sequence", mapq0_noseq, 0x2 | 0x8},
      {"unmapped with mapq 255", unmapped, 0x4},
      {"mate on another contig", badmate, 0x1},
      {"mate unmapped", mate_unmapped, 0},
      {"mapped without CIGAR", nocigar, 0x10 | 0x40},
      {"mapped before position 0", negative_pos, 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordPtr r = testrec::make(c.spec);
    EXPECT_EQ(bam_record_check(r.get()), c.bits);
  }
}

TEST(BamFlags, LettersAndMateSync) {
  // The letters run from the highest bit on the left to the lowest on the right. Flags within the
  // low 12 bits give 12 characters; any higher bit widens the text to 23, which with the NUL fills
  // buf exactly. 0x63 has bits 0, 1, 5 and 6 set, giving p, P, R and 1 counted from the right.
  char buf[24];
  format_flag_letters(0x63, buf);
  EXPECT_STREQ(buf, "-----1R---Pp");
  format_flag_letters(0x10063, buf);
  EXPECT_STREQ(buf, "------b---------1R---Pp");
  format_flag_letters(0x7F0FFF, buf);
  EXPECT_STREQ(buf, "zNC0nMb----Sdqs21RrUuPp");

  testing::internal::CaptureStderr();
  bam_flag_legend(0);
  std::string legend = testing::internal::GetCapturedStderr();
  EXPECT_EQ(legend.substr(0, 48), "-------------------------\nabbr\tflag\tdescr\np\t0x1\t");
  EXPECT_NE(legend.find("S\t0x800\tSupplementary\n"), std::string::npos);
  EXPECT_EQ(legend.find("badmate"), std::string::npos);
  testing::internal::CaptureStderr();
  bam_flag_legend(1);
  legend = testing::internal::GetCapturedStderr();
  EXPECT_NE(legend.find("z\t0x400000\tzeroreflen\n"), std::string::npos);
  // Two heading lines, then one line for each of the 12 standard flags and the 7 extra ones in
  // bits 16 to 22.
  EXPECT_EQ(std::count(legend.begin(), legend.end(), '\n'), 2 + 19);

  uint32_t a = 0x4 | 0x10, b = 0x8 | 0x20;
  bam_flags_sync_mates(&a, &b);
  EXPECT_EQ(b, 0x8u | 0x20u) << "b already agrees with a";
  EXPECT_EQ(a, 0x4u | 0x10u);
  // Each read's own unmapped (0x4) and reverse (0x10) bits decide the other's mate bits 0x8 and
  // 0x20. Here b is unmapped, so a gains 0x8; a is reverse and mapped, so b gains 0x20 and loses
  // its 0x8.
  a = 0x1 | 0x10;
  b = 0x1 | 0x4 | 0x8;
  bam_flags_sync_mates(&a, &b);
  EXPECT_EQ(a, 0x1u | 0x10u | 0x8u);
  EXPECT_EQ(b, 0x1u | 0x4u | 0x20u);
}

// ------------------------------------------------------------------------ aux

TEST(BamAux, FindAppendUpdateRemove) {
  Spec s;
  s.aux = testrec::cat({testrec::aux_z("XA", "short"), testrec::aux_num("NM", 'C', uint8_t(3)),
                        testrec::aux_z("PG", "bwa"), testrec::aux_num("AS", 's', int16_t(-300))});
  RecordPtr r = testrec::make(s);
  const int base_len = r->data_len;
  EXPECT_EQ(bam_aux_value_int(bam_aux_find(r.get(), "NM")), 3);
  EXPECT_EQ(bam_aux_value_int(bam_aux_find(r.get(), "AS")), -300);
  EXPECT_EQ(bam_aux_find(r.get(), "nm"), nullptr) << "tags are case-sensitive";

  const char longer[] = "a much longer text";
  // The size counts the closing NUL. Growing a field shifts those behind it, so pointers from
  // earlier lookups no longer hold and every check below looks its tag up again.
  bam_aux_update(r.get(), "XA", 'Z', sizeof longer, longer);
  EXPECT_STREQ(bam_aux_value_string(bam_aux_find(r.get(), "XA")), longer);
  EXPECT_EQ(bam_aux_value_int(bam_aux_find(r.get(), "NM")), 3) << "fields behind moved intact";
  EXPECT_EQ(bam_aux_value_int(bam_aux_find(r.get(), "AS")), -300);
  // The old text took 6 bytes with its NUL and the new one takes 19, so the record grows by 13.
  // The tag and type bytes stay.
  EXPECT_EQ(r->data_len, base_len + int(sizeof longer) - 6);

  int32_t v = 123456;
  bam_aux_update(r.get(), "XN", 'i', 4, &v);
  EXPECT_EQ(bam_aux_value_int(bam_aux_find(r.get(), "XN")), 123456) << "a missing tag is appended";

  bam_record_strip_pg(r.get());
  EXPECT_EQ(bam_aux_find(r.get(), "PG"), nullptr);
  bam_aux_remove(r.get(), bam_aux_find(r.get(), "NM"));
  EXPECT_EQ(bam_aux_find(r.get(), "NM"), nullptr);
  // The listed pointers are at the tag itself, whereas bam_aux_find points two bytes further, at
  // the type. Fields keep their order through updates and removals, and an appended one comes
  // last.
  std::vector<uint8_t*> fields;
  bam_aux_list(r.get(), fields);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fields[0]), 2), "XA");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fields[1]), 2), "AS");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fields[2]), 2), "XN");
  // l_aux is stored on its own, so each change to the fields has to keep it in step with data_len.
  EXPECT_EQ(r->l_aux, r->data_len - (bam_get_aux(r.get()) - r->data));
  size_t used;
  std::vector<uint8_t> bytes = encode(r.get());
  RecordPtr back(bam_record_new());
  EXPECT_EQ(bam_record_decode(back.get(), bytes.data(), bytes.size(), -1, &used), 0) << "still well formed";
}

TEST(BamAux, ValuesAndText) {
  Spec s;
  s.aux = testrec::cat({testrec::aux_num("XA", 'A', 'q'), testrec::aux_num("XF", 'f', 2.5f),
                        testrec::aux_num("XD", 'd', 0.25), testrec::aux_num("XI", 'I', 4000000000u),
                        testrec::aux_z("XH", "BEEF", 'H'), {'X', 'B', 'B', 'S', 1, 0, 0, 0, 7, 0}});
  RecordPtr r = testrec::make(s);
  char buf[64];
  // An unsigned value above 2^31 - 1 is printed as signed: 4000000000 - 2^32 = -294967296. Arrays
  // are not written out and show as a dash.
  struct Case {
    const char* tag;
    const char* text;
  } cases[] = {{"XA", "XA:A:q"}, {"XF", "XF:f:2.500000"}, {"XD", "XD:d:0.250000"},
               {"XI", "XI:i:-294967296"}, {"XH", "XH:H:BEEF"}, {"XB", "XB:B:-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const uint8_t* v = bam_aux_find(r.get(), c.tag);
    ASSERT_NE(v, nullptr);
    // bam_aux_find returns the address of the type byte, while the formatter wants the start of
    // the field, two bytes earlier.
    EXPECT_EQ(bam_aux_format(buf, sizeof buf, v - 2), int(std::strlen(c.text)));
    EXPECT_STREQ(buf, c.text);
  }
  // A size of 4 leaves room for three characters and the NUL. The return value is what was
  // written, not the full length of 9 as snprintf would give.
  EXPECT_EQ(bam_aux_format(buf, 4, bam_aux_find(r.get(), "XH") - 2), 3) << "bounded by size";
  EXPECT_STREQ(buf, "XH:");
  EXPECT_EQ(bam_aux_value_char(bam_aux_find(r.get(), "XA")), 'q');
  EXPECT_EQ(bam_aux_value_float(bam_aux_find(r.get(), "XF")), 2.5f);
  EXPECT_EQ(bam_aux_value_double(bam_aux_find(r.get(), "XD")), 0.25);
  // The float accessor does not convert a field of type d; it gives 0, as does the integer
  // accessor for a missing field.
  EXPECT_EQ(bam_aux_value_float(bam_aux_find(r.get(), "XD")), 0.0f);
  EXPECT_EQ(bam_aux_value_int(nullptr), 0);
}

TEST(BamAux, ValueOrder) {
  // These values begin at the type byte, with no tag, as bam_aux_find would return them. Integers
  // of different widths compare by value, the texts of Z and H by their content, and an absent
  // value comes before a present one.
  auto v = [](std::vector<uint8_t> f) { return f; };
  std::vector<uint8_t> f1 = v({'f', 0, 0, 0x80, 0x3f}), f2 = v({'f', 0, 0, 0, 0x40});
  std::vector<uint8_t> i5 = v({'i', 5, 0, 0, 0}), c9 = v({'c', 9}), s_neg = v({'s', 0xFF, 0xFF});
  std::vector<uint8_t> za = v({'Z', 'a', 0}), hb = v({'H', 'b', 0});
  EXPECT_EQ(bam_aux_value_cmp(f1.data(), f2.data()), 0) << "floats compare equal";
  EXPECT_LT(bam_aux_value_cmp(i5.data(), f1.data()), 0);
  EXPECT_LT(bam_aux_value_cmp(i5.data(), c9.data()), 0);
  EXPECT_LT(bam_aux_value_cmp(s_neg.data(), i5.data()), 0);
  EXPECT_LT(bam_aux_value_cmp(za.data(), hb.data()), 0);
  EXPECT_LT(bam_aux_value_cmp(nullptr, i5.data()), 0);
  EXPECT_EQ(bam_aux_value_cmp(nullptr, nullptr), 0);

  Spec s;
  // Made before s gets its aux field, so the two records differ in XQ alone.
  RecordPtr without = testrec::make(s);
  s.aux = testrec::aux_num("XQ", 'C', uint8_t(1));
  RecordPtr with = testrec::make(s);
  std::vector<const char*> tags{"XQ"};
  EXPECT_GT(bam_record_compare_full(with.get(), without.get(), 2, &tags, nullptr, 0, 0), 0);
}

TEST(BamAux, StripGapQualityTexts) {
  std::vector<uint8_t> plain = testrec::aux_z("XZ", "abc");
  int n = -1;
  // With no BI or BD field to cut, the input pointer itself comes back and n is left untouched. A
  // caller must compare the pointers before using n or freeing the result.
  EXPECT_EQ(bam_aux_strip_bi_bd(plain.data(), int(plain.size()), &n, 1, 1), plain.data());
  EXPECT_EQ(n, -1);
  std::vector<uint8_t> block = testrec::cat(
      {testrec::aux_z("XZ", "abc"), testrec::aux_z("BI", "0123456789"), testrec::aux_z("BD", "ab")});
  // Three characters go from each end: 0123456789 becomes 3456. The text ab is shorter than the
  // six to remove and becomes empty, but its field stays.
  const uint8_t* out = bam_aux_strip_bi_bd(block.data(), int(block.size()), &n, 3, 3);
  std::vector<uint8_t> expected =
      testrec::cat({testrec::aux_z("XZ", "abc"), testrec::aux_z("BI", "3456"), testrec::aux_z("BD", "")});
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), expected);
  // Cutting something gives a new block that belongs to the caller and is released with free.
  std::free(const_cast<uint8_t*>(out));
}

// ------------------------------------------------------------ bases and copies

TEST(BamSeq, CodecBothStrands) {
  // The first 16 letters are the BAM base codes in order, 0 to 15. The rest show that lower case
  // is accepted and that a letter outside the code, x, is stored as N.
  const char letters[] = "=ACMGRSVTWYHKDBNacgtx";
  const int n = sizeof letters - 1;
  uint8_t packed[16];
  char out[32];
  bam_seq_encode(n, packed, letters, 0);
  bam_seq_decode(n, packed, out, 0);
  EXPECT_EQ(std::string(out, n), "=ACMGRSVTWYHKDBNACGTN");
  // The last argument reverses and complements: the tail ACGTN comes out first as NACGT.
  bam_seq_decode(n, packed, out, 1);
  EXPECT_EQ(std::string(out, n), "NACGTNVHMDRSABWYCKGT=");
  // Odd lengths end in the middle of a packed byte, and length 0 must write nothing that counts.
  for (int len : {0, 1, 2, 7}) {
    bam_seq_decode(len, packed, out, 0);
    EXPECT_EQ(std::string(out, len), std::string("=ACMGRSVTWYHKDBNACGTN").substr(0, len));
  }
  bam_seq_encode(4, packed, "ACGN", 1);
  bam_seq_decode(4, packed, out, 0);
  EXPECT_EQ(std::string(out, 4), "NCGT");
}

TEST(BamRecord, SetDupCopy) {
  RecordPtr r(bam_record_new());
  // The name takes 8 + 1 bytes, the bases 2 and the qualities 3, so 14 bytes of data are rounded
  // up to a buffer of 16. Null qualities are stored as 0xFF, and a read without a position gets
  // bin 4680.
  ASSERT_EQ(bam_record_set(r.get(), "unplaced", 8, 4, -1, -1, 0, 0, 0, nullptr, -1, -1, 0, 3, "ACG", nullptr,
                           0, nullptr),
            0);
  EXPECT_EQ(r->core.bin, 4680);
  EXPECT_EQ(r->m_data, 16);
  EXPECT_EQ(bam_get_qual(r.get())[2], 0xFF);
  // A marker that tells the two ways of copying apart: bam_record_dup resets the cached end to 0
  // and allocates just the bytes in use, while bam_record_copy carries it over.
  r->cached_end = 7;
  RecordPtr d(bam_record_dup(r.get()));
  EXPECT_EQ(d->m_data, d->data_len);
  EXPECT_EQ(d->cached_end, 0);
  EXPECT_EQ(encode(d.get()), encode(r.get()));
  RecordPtr c(bam_record_new());
  // Four bytes are too few for the 14 to be copied, so the copy has to enlarge a buffer that
  // already exists.
  c->data = static_cast<uint8_t*>(std::malloc(4));
  c->m_data = 4;
  bam_record_copy(c.get(), r.get());
  EXPECT_EQ(c->m_data, 16);
  EXPECT_EQ(c->cached_end, 7);
  EXPECT_EQ(encode(c.get()), encode(r.get()));
  RecordPtr grow(bam_record_new());
  grow->m_data = 64;
  grow->data = static_cast<uint8_t*>(std::malloc(64));
  EXPECT_EQ(bam_record_reserve(grow.get(), 65), 0);
  // One byte over 64 takes the buffer to the next power of two, not to 65.
  EXPECT_EQ(grow->m_data, 128);
}

// --------------------------------------------------------------- pairs and order

TEST(BamPairs, TemplateLength) {
  // The length runs between the 5' ends: the start of a forward read and the end of a reverse one,
  // so 300 - 100 = 200, negative when seen from the other read. Two forward reads give 100 - 100 =
  // 0. Different contigs or an unmapped read give 0 as well.
  EXPECT_EQ(calc_template_length(0, 0, 100, 150, 0, 0x10, 250, 300), 200);
  EXPECT_EQ(calc_template_length(0, 0x10, 250, 300, 0, 0, 100, 150), -200);
  EXPECT_EQ(calc_template_length(0, 0, 100, 150, 0, 0, 100, 140), 0);
  EXPECT_EQ(calc_template_length(0, 0, 100, 150, 1, 0x10, 250, 300), 0);
  EXPECT_EQ(calc_template_length(0, 0x4, 100, 150, 0, 0x10, 250, 300), 0);
  Spec a;
  a.pos = 100;
  a.cigar = "50M";
  Spec b;
  b.pos = 250;
  b.cigar = "30M20S";
  b.flag = 0x10;
  RecordPtr ra = testrec::make(a), rb = testrec::make(b);
  // The soft clip covers no reference, so the reverse read ends at 250 + 30 = 280, and 280 - 100 =
  // 180.
  EXPECT_EQ(bam_record_template_length(ra.get(), rb.get()), 180);
}

TEST(BamOrder, CompareRecords) {
  Spec a;
  Spec unmapped;
  unmapped.tid = -1;
  unmapped.pos = -1;
  unmapped.flag = 4;
  unmapped.cigar = "";
  RecordPtr placed = testrec::make(a), un = testrec::make(unmapped);
  // A tid of -1 is the smallest as a number, so the order needs a special case to put such reads
  // behind all contigs.
  EXPECT_LT(bam_record_compare(placed.get(), un.get(), 0, 0), 0) << "unplaced sorts last";
  Spec rev = a;
  rev.flag = 0x10;
  RecordPtr r = testrec::make(rev);
  EXPECT_LT(bam_record_compare(placed.get(), r.get(), 0, 0), 0);
  // Strand is part of the sort order itself, so passing 0x10 as a flag bit to ignore does not make
  // the two equal.
  EXPECT_EQ(bam_record_compare(r.get(), placed.get(), 0, 0x10), 1) << "strand is not a flag difference";
  Spec dup = a;
  dup.flag = 0x400;
  RecordPtr d = testrec::make(dup);
  EXPECT_EQ(bam_record_compare(d.get(), placed.get(), 0, 0x400), 0) << "ignored flag bits";
  Spec is = a;
  is.isize = 77;
  RecordPtr i = testrec::make(is);
  EXPECT_GT(bam_record_compare(i.get(), placed.get(), 0, 0), 0);
  EXPECT_EQ(bam_record_compare(i.get(), placed.get(), 0, BAM_CMP_SKIP_ISIZE), 0);

  Spec eq = a;
  // 4 + 1 + 5 covers the same 10 bases as 10M. The records differ as long as the operations are
  // taken as they stand, and are equal once =, X and M count as one.
  eq.cigar = "4=1X5=";
  RecordPtr e = testrec::make(eq);
  EXPECT_NE(bam_record_compare_full(e.get(), placed.get(), 1, nullptr, nullptr, 0, 0), 0);
  // Starts at a value other than the expected 0, so the check below shows that the call wrote it.
  int core = 9;
  EXPECT_EQ(bam_record_compare_full(e.get(), placed.get(), 1, nullptr, &core, 0, BAM_CMP_MERGE_MATCHES), 0);
  EXPECT_EQ(core, 0);
}

TEST(BamOrder, CorruptGapQualityThrows) {
  // Two characters of BI for a read of 10 bases. Both records hold the same field, so the error
  // comes from the content and not from a difference between them.
  Spec s;
  s.aux = testrec::aux_z("BI", "AB");
  RecordPtr a = testrec::make(s), b = testrec::make(s);
  std::vector<const char*> tags{"BI"};
  try {
    bam_record_compare_full(a.get(), b.get(), 2, &tags, nullptr, 0, 0);
    // Reached only when nothing was thrown; without it the test would pass in that case.
    FAIL() << "expected RuntimeError";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Corrupted aux data for tag BI in the first bam file, read name r1\n");
  }
}

TEST(BamText, FormatSam) {
  Spec s;
  s.name = "q1";
  s.flag = 0x63;
  s.cigar = "2S3M";
  s.seq = "ACGTN";
  s.qual = {0, 1, 2, 3, 40};
  s.mtid = 0;
  s.mpos = 200;
  s.isize = 105;
  s.aux = testrec::cat({testrec::aux_num("NM", 'C', uint8_t(1)), testrec::aux_z("XZ", "t")});
  RecordPtr r = testrec::make(s);
  char chr1[] = "chr1";
  char* names[] = {chr1};
  char buf[256];
  // Positions are printed from 1, so 100 becomes 101. The clip covers no reference: 3M ends at
  // 103, and that too is printed one higher, as 104.
  bam_record_format_sam(r.get(), buf, sizeof buf, 0, names, 1);
  EXPECT_STREQ(buf, "chr1 101 104 99 q1 60 chr1 201 105");
  bam_record_format_sam(r.get(), buf, sizeof buf, 2, names, 1);
  // Qualities are printed with 33 added, so 0 becomes ! and 40 becomes I. The mate's contig is
  // shown as = because it equals the read's own.
  EXPECT_STREQ(buf, "q1\t99\tchr1\t101\t60\t2S3M\t=\t201\t105\tACGTN\t!\"#$I\tNM:i:1\tXZ:Z:t");
  // With one name given, tid 3 has none to print. It now differs from the mate's tid 0 as well, so
  // chr1 is spelled out in place of =. The stored bin no longer fits the position, which adds the
  // bin column at the end.
  r->core.tid = 3;
  r->core.bin = 1;
  bam_record_format_sam(r.get(), buf, sizeof buf, 2, names, 1);
  EXPECT_STREQ(buf,
               "q1\t99\tINVALID_TID\t101\t60\t2S3M\tchr1\t201\t105\tACGTN\t!\"#$I\tNM:i:1\tXZ:Z:t\tbin=1(!)");
  // Output is cut to 7 characters and a NUL for a size of 8, and the count returned is that of the
  // cut text.
  int n = bam_record_format_sam(r.get(), buf, 8, 1, names, 1);
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(buf, "q1\t99\tI");
  bam_record_format_header(buf, 0);
  EXPECT_STREQ(buf, "#tid pos end flag qname qual mtid mpos isize");
}

}  // namespace
