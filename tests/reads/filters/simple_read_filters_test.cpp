// Edge cases of the simple filters and of the read-name filter that the
// fixture of whole reads does not reach.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "reads/filters/filter_registry.h"
#include "support/record_builder.h"

namespace {

// Returns a clone whose prototype is destroyed on return, so the clone has to work without it. An
// unknown spec is recorded as a test failure and gives null, since a fatal assertion cannot be
// used in a function that returns a value.
std::unique_ptr<ReadFilter> make_filter(const char* spec) {
  std::unique_ptr<ReadFilter> proto(create_read_filter(spec));
  EXPECT_TRUE(proto) << spec;
  return std::unique_ptr<ReadFilter>(proto ? proto->clone(nullptr) : nullptr);
}

// True only if the filter hands back the very same read; a replacement read would count as not
// passing. The record is declared before the read built on it and so outlives it.
bool passes(const char* spec, const testrec::Spec& s) {
  testrec::RecordPtr rec = testrec::make(s);
  BAMRead r(rec.get(), nullptr, 0);
  return make_filter(spec)->apply(&r) == &r;
}

// 80S20M is clipped at one end only, so it fails just when count_both_ends is false. With both
// ends clipped the 20 aligned bases decide: a minimum of 20 passes and 21 fails. A hard clip
// outside the soft clip changes nothing, and an unclipped read passes however short it is.
TEST(OverclippingFilter, OneClippedEndIsEnoughOnlyWithoutCountBothEnds) {
  struct Row {
    const char* spec;
    const char* cigar;
    bool passes;
  } rows[] = {
      {"OverclippingFilter", "80S20M", true},
      {"OverclippingFilter,count_both_ends=false", "80S20M", false},
      {"OverclippingFilter", "20M", true},
      {"OverclippingFilter,count_both_ends=false", "20M", true},
      {"OverclippingFilter", "40S20M40S", false},
      {"OverclippingFilter", "5H40S20M40S", false},
      {"OverclippingFilter,min_align_len=20", "40S20M40S", true},
      {"OverclippingFilter,min_align_len=21", "40S20M40S", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.spec) + " " + row.cigar);
    testrec::Spec s;
    s.cigar = row.cigar;
    EXPECT_EQ(passes(row.spec, s), row.passes);
  }
}

// The tag is compared as text, in the form name, type, value. Every integer width is written as
// type i, so 'C', 's' and 'c' can all match NM:i, while 10 does not match 0 by its ending. An
// array has the value "-" whatever it contains. A leading minus in the spec reverses the result,
// so a read without the tag passes.
TEST(ReadTagFilter, RenderedTypeAndValueMustMatchWhole) {
  using testrec::aux_num;
  using testrec::aux_z;
  struct Row {
    const char* spec;
    std::vector<uint8_t> aux;
    bool passes;
  } rows[] = {
      {"ReadTagFilter,NM:i:0", aux_num("NM", 'C', uint8_t(0)), true},
      {"ReadTagFilter,NM:i:0", aux_num("NM", 's', int16_t(0)), true},
      {"ReadTagFilter,NM:i:0", aux_num("NM", 'I', uint32_t(10)), false},
      {"ReadTagFilter,NM:i:-3", aux_num("NM", 'c', int8_t(-3)), true},
      {"ReadTagFilter,XF:f:1.500000", aux_num("XF", 'f', 1.5f), true},
      {"ReadTagFilter,XF:f:1.100000", aux_num("XF", 'f', 1.1f), true},  // a float's precision
      {"ReadTagFilter,XF:f:1.500000", aux_num("XF", 'f', 1.25f), false},
      {"ReadTagFilter,XH:H:1AE3", aux_z("XH", "1AE3"), false},  // the type letter counts
      {"ReadTagFilter,XB:B:-", {'X', 'B', 'B', 'c', 1, 0, 0, 0, 7}, true},
      {"ReadTagFilter,XA:A:q", {'X', 'A', 'A', 'q'}, true},
      {"ReadTagFilter,RG:Z:grp1", aux_z("RG", "grp10"), false},
      {"ReadTagFilter,RG:Z:grp10", aux_z("RG", "grp1"), false},
      {"ReadTagFilter,-RG:Z:grp1", aux_z("RG", "grp10"), true},
      {"ReadTagFilter,-RG:Z:grp1", {}, true},
      {"ReadTagFilter,RG:Z:", aux_z("RG", ""), true},
      {"ReadTagFilter,RG:i:", aux_z("RG", "x"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.spec);
    testrec::Spec s;
    s.aux = row.aux;
    EXPECT_EQ(passes(row.spec, s), row.passes);
  }
  // A read not backed by a record never matches.
  Read plain;
  EXPECT_EQ(make_filter("ReadTagFilter,RG:Z:")->apply(&plain), nullptr);
  // The reversed form passes exactly what does not match, so the same read is kept here.
  EXPECT_EQ(make_filter("ReadTagFilter,-RG:Z:")->apply(&plain), &plain);
}

// Both bounds are 16, one written in hexadecimal (0x10) and one in octal (020), so only the middle
// length passes.
TEST(ReadLengthFilter, BoundsAreInclusive) {
  for (int len : {15, 16, 17}) {
    testrec::Spec s;
    s.cigar = std::to_string(len) + "M";
    EXPECT_EQ(passes("ReadLengthFilter,min_read_len=0x10,max_read_len=020", s), len == 16) << len;
  }
}

// A marked read that is not backed by a record comes back as a new record
// read with the duplicate bit; the original is left for the caller.
TEST(ReadNameFilter, MarksReadsOfAnyKind) {
  testrec::Spec s;
  s.name = "dup1";
  s.flag = 0x40;
  testrec::RecordPtr rec = testrec::make(s);
  BAMRead source(rec.get(), nullptr, 0);
  Read plain;
  // The plain read borrows the name, CIGAR, qualities and bases of the source, which must
  // therefore outlive it.
  plain.name = source.name;
  plain.flag = source.flag;
  plain.len = source.len;
  plain.cigar = source.cigar;
  plain.n_cigar = source.n_cigar;
  plain.pos = source.pos;
  plain.end = source.end;
  plain.quals = source.quals;
  plain.bases = source.getBases();
  // With mark_dup=1 a read whose name matches is kept and marked instead of being dropped.
  auto f = make_filter("ReadNameFilter,read_name=dup1,exclude=true,mark_dup=1");
  // The new read belongs to the caller, so it is held for deletion.
  std::unique_ptr<Read> marked(f->apply(&plain));
  ASSERT_TRUE(marked);
  ASSERT_NE(marked.get(), &plain);
  // 0x40 from the source plus the duplicate bit 0x400.
  EXPECT_EQ(marked->flag, 0x440);
  EXPECT_EQ(plain.flag, 0x40);
  EXPECT_STREQ(marked->name, "dup1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(marked->getBases()), 10), "AAAAAAAAAA");
  // The record read is marked in place.
  EXPECT_EQ(f->apply(&source), &source);
  // The flag exists twice, in the read and in its record, and marking must change both or they
  // would disagree.
  EXPECT_EQ(source.flag, 0x440);
  EXPECT_EQ(source.bam.core.flag, 0x440);
}

}  // namespace
