// Palindrome clipping against a small reference: clipped reads, reads left
// alone, and the option and init failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "reads/filters/filter_registry.h"
#include "reads/filters/palindrome_clip.h"
#include "support/process.h"
#include "support/record_builder.h"

// Tests a transform that hard-clips a soft-clipped read end when the end is the reverse complement
// of reference near the other end of the fragment. The fixture writes a generated contig, indexes
// it with samtools and opens it, so each test read can be cut from known sequence. One helper
// builds a read that gets clipped, and the negative cases alter one property of it at a time. A
// clipped read comes back as a new object, while a read left alone comes back as the same pointer.
FAHandle* open_test_reference(const char* path);
void close_test_reference(FAHandle* reference);

namespace {

std::string revcomp(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  // Handles upper-case A, C, G and T only; whatever is not A, C or G becomes A.
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return out;
}

class PalindromeClip : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed gives the same contig on each run. Bits 16 and 17 of the state pick the base,
    // since the lowest bits of such a generator repeat after a few steps.
    uint32_t x = 12345;
    for (int i = 0; i < 1000; i++) {
      x = x * 1103515245u + 12345u;
      contig += "ACGT"[(x >> 16) & 3];
    }
    std::string fa = ">chr1\n";
    // faidx needs lines of equal length within a sequence except for the last: 1000 bases make 16
    // lines of 60 and one of 40.
    for (size_t i = 0; i < contig.size(); i += 60) fa += contig.substr(i, 60) + "\n";
    write_file(dir.file("ref.fa"), fa);
    ASSERT_EQ(run_shell("samtools faidx " + dir.file("ref.fa")).status, 0);
    reference = open_test_reference(dir.file("ref.fa").c_str());
    header.contigs.push_back({"chr1", 0, 1000});
    // The group points at the fixture's own header, and read() passes the group on by address, so
    // reads must not outlive the fixture.
    group.header = &header;
  }
  void TearDown() override { close_test_reference(reference); }

  std::unique_ptr<ReadFilter> transform(const char* options = nullptr) {
    auto* builder = find_read_filter_builder("ClipPalindromeReadTransform");
    std::unique_ptr<ReadFilter> proto(builder->create("ClipPalindromeReadTransform", options));
    // init() comes before clone(), since the reference is checked there and clones are made from
    // an initialised prototype.
    EXPECT_TRUE(proto->init(&header, reference, nullptr));
    return std::unique_ptr<ReadFilter>(proto->clone(reference));
  }

  std::unique_ptr<BAMRead> read(const testrec::Spec& spec) {
    testrec::RecordPtr rec = testrec::make(spec);
    return std::make_unique<BAMRead>(rec.get(), &group, 0);
  }

  // A forward read at 100 with a leading 10-base soft clip whose first 15
  // bases complement, read backwards, the reference before 100 + isize.
  testrec::Spec forward(int isize, int mismatches) {
    testrec::Spec s;
    s.name = "fwd";
    s.flag = 0x1 | 0x2 | 0x20 | 0x40;
    s.pos = 100;
    s.cigar = "10S40M";
    s.mtid = 0;
    s.mpos = 200;
    s.isize = isize;
    // The end of the fragment. With isize 150 this is 250, and the first 15 bases are the reverse
    // complement of contig bases 235 to 249. Where the region would leave the contig, as with
    // isize 950 (1050), filler is used, because substr would throw.
    int b = 100 + isize;
    std::string head = b - 15 >= 0 && b <= 1000 ? revcomp(contig.substr(b - 15, 15)) : std::string(15, 'A');
    // Changes bases 3, 7 and so on, to A or, where there is an A already, to C, so each change is
    // a real mismatch.
    for (int i = 0; i < mismatches; i++) head[3 + 4 * i] = head[3 + 4 * i] == 'A' ? 'C' : 'A';
    // The 15 bases of head cover the 10 clipped ones and the first 5 aligned ones. Alignment
    // starts at 100, so the plain reference continues at 105, and 15 + 35 fills the 50 bases of
    // 10S40M.
    s.seq = head + contig.substr(105, 35);
    // Each quality equals its index, so the first quality left after clipping tells how many bases
    // were cut.
    for (int i = 0; i < 50; i++) s.qual.push_back(static_cast<uint8_t>(i));
    // BI has one character per base, with 'a' over the clip and 'b' over the rest, which makes a
    // wrong cut visible; XA is not per base and must stay whole.
    s.aux = testrec::cat({testrec::aux_z("BI", std::string(10, 'a') + std::string(40, 'b')),
                          testrec::aux_z("XA", "keep")});
    return s;
  }

  TempDir dir;
  std::string contig;
  FAHandle* reference = nullptr;
  ReadHeader header;
  ReadGroupInfo group;
};

TEST_F(PalindromeClip, ForwardSoftClipBecomesHardClip) {
  for (int mismatches : {0, 1}) {
    SCOPED_TRACE(mismatches);
    auto t = transform();
    auto r = read(forward(150, mismatches));
    std::unique_ptr<Read> out(t->apply(r.get()));
    ASSERT_NE(out.get(), r.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(read_cigar_string(*out), "10H40M");
    EXPECT_EQ(out->len, 40);
    const std::string original(reinterpret_cast<const char*>(r->getBases()), 50);
    // The 10 soft-clipped bases go and the 5 aligned ones that also belong to the palindrome stay.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->getBases()), 40), original.substr(10));
    EXPECT_EQ(out->quals[0], 10);
    EXPECT_EQ(out->pos, 100u);
    // Hard clipping leaves the alignment alone: 40 matched bases from 100 end at 140, one past the
    // last base.
    EXPECT_EQ(out->end, 140u);
    EXPECT_EQ(out->isize, 150);
    EXPECT_EQ(out->flag, r->flag);
    auto* bam = &static_cast<BAMRead*>(out.get())->bam;
    EXPECT_STREQ(bam_aux_value_string(bam_aux_find(bam, "BI")), std::string(40, 'b').c_str());
    EXPECT_STREQ(bam_aux_value_string(bam_aux_find(bam, "XA")), "keep");
  }
}

TEST_F(PalindromeClip, ReverseTrailingClipAndMatchFraction) {
  testrec::Spec s;
  s.name = "rev";
  s.flag = 0x1 | 0x2 | 0x10 | 0x80;
  s.pos = 300;
  s.cigar = "40M10S";
  s.mtid = 0;
  s.mpos = 310;
  s.isize = -40;
  // The mirrored case: the last 15 bases are the reverse complement of the 15 contig bases that
  // start at the mate's position, 310. Ten of them are the trailing clip, five are aligned.
  s.seq = contig.substr(300, 35) + revcomp(contig.substr(310, 15));
  auto t = transform();
  auto r = read(s);
  std::unique_ptr<Read> out(t->apply(r.get()));
  ASSERT_TRUE(out && out.get() != r.get());
  EXPECT_EQ(read_cigar_string(*out), "40M10H");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->getBases()), 40), contig.substr(300, 35) + revcomp(contig.substr(310, 15)).substr(0, 5));
  // A stricter fraction leaves a read with one mismatch alone; two
  // mismatches fall below the default.
  auto strict = transform("min_match_fraction=1");
  auto one = read(forward(150, 1));
  EXPECT_EQ(strict->apply(one.get()), one.get());
  auto two = read(forward(150, 2));
  EXPECT_EQ(t->apply(two.get()), two.get());
}

TEST_F(PalindromeClip, ReadsThatCannotCarryAPalindromeStayUnchanged) {
  struct Row {
    const char* what;
    // Flag bits to add and to remove, and the insert size, applied to a read that would otherwise
    // be clipped, so that each row breaks one condition.
    int flagSet, flagClear, isize;
    // Null keeps the helper's 10S40M.
    const char* cigar;
  } rows[] = {
      {"not properly paired", 0, 0x2, 150, nullptr},
      {"mate unmapped", 0x8, 0, 150, nullptr},
      {"mate on the same strand", 0x10, 0, 150, nullptr},
      {"no clip at the start", 0, 0, 150, "40M10S"},
      {"region before the read", 0, 0, 10, nullptr},
      {"region past the contig end", 0, 0, 950, nullptr},
      {"insert size 0", 0, 0, 0, nullptr},
  };
  auto t = transform();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // For isize 10 the region ends at 110 and starts at 95, before the read's own position 100;
    // for 950 it would end at 1050, past the 1000 bases of the contig.
    testrec::Spec s = forward(row.isize, 0);
    s.flag = (s.flag | row.flagSet) & ~row.flagClear;
    if (row.cigar) s.cigar = row.cigar;
    auto r = read(s);
    // Pointer equality is the signal for "unchanged", since a clipped read would be a new object.
    EXPECT_EQ(t->apply(r.get()), r.get());
    EXPECT_EQ(read_cigar_string(*r), row.cigar ? row.cigar : "10S40M");
  }
  // A null read, as left by an earlier filter that dropped it, is passed on as null.
  EXPECT_EQ(t->apply(nullptr), nullptr);
}

TEST_F(PalindromeClip, InitNeedsAReference) {
  // Creating the filter succeeds without a reference, because only the options are checked at that
  // point; the lack of one shows up in init(), which prints the message and returns false.
  std::unique_ptr<ReadFilter> f(create_read_filter("ClipPalindromeReadTransform,min_palindrome_size=5"));
  ASSERT_TRUE(f);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(f->init(&header, nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ClipPalindromeReadTransform: requires reference\n");
}

}  // namespace
