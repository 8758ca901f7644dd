// Flag lists, the flag-word presets and the read_flag_mask option.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/exception.h"
#include "reads/filters/filter_registry.h"
#include "reads/filters/read_flag_filter.h"

namespace {

// Numbers follow the C prefixes and mix with names in either case: 0x10+040+1 is 16 + 32 + 1 =
// 0x31. One trailing plus is accepted, but an empty item between two pluses fails, as does a
// number as large as 0x80000000.
TEST(ParseFlagList, NumbersNamesAndFailures) {
  struct Row {
    const char* text;
    int rc;
    uint32_t value;
  } rows[] = {
      {"", 0, 0},          {"UNMAP+munmap", 0, 12},  {"0x10+040+1", 0, 0x31}, {"supplementary", 0, 0x800},
      {"0x220000", 0, 0x220000}, {"DUP+", 0, 0x400}, {"DUP++UNMAP", -1, 0},   {"NOTAFLAG", -1, 0},
      {"0x80000000", -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Starting from 99 shows that the parser writes the result: from 0, the empty list would match
    // even if v were left alone.
    uint32_t v = 99;
    EXPECT_EQ(parse_flag_list(row.text, &v), row.rc);
    if (row.rc == 0) {
      EXPECT_EQ(v, row.value);
    }
  }
}

// pass clears bits and drop sets them: 0x704 without DUP (0x400) is 0x304. drop=all starts over
// from the twelve flag bits, so 0xFFF without READ1 (0x40) gives 0xFBF. Bits in fixed stay set
// even under pass=all.
TEST(ApplyReadFlagMask, StepsFromTheAlgoDefault) {
  struct Row {
    int mask;
    const char* value;
    int fixed;
    int result;
  } rows[] = {
      {0x704, "pass=DUP", 0, 0x304},
      {0x704, "drop=all,pass=READ1", 0, 0xFBF},
      {0x704, "drop=all,pass=READ1", 0x400, 0xFBF},
      {0x40304, "pass=all", 0x40000, 0x40000},
      {0x40304, "drop=QCFAIL", 0, 0x40304},  // defect bits survive drop mode
      {0x40304, "drop=all,pass=READ1", 0, 0xFBF},
      {0x704, "", 0, 0x704},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(apply_read_flag_mask(row.mask, row.value, row.fixed), row.result);
  }
}

// Standard error names the unknown option, while the exception quotes the whole value.
TEST(ApplyReadFlagMask, BadValueThrowsAfterItsOwnMessage) {
  testing::internal::CaptureStderr();
  try {
    apply_read_flag_mask(0x704, "keep=DUP", 0);
    ADD_FAILURE() << "no exception";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Error: read_flag_mask: Invalid value \"keep=DUP\"\n");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "read_flag_mask: Unknown option keep\n");
}

TEST(ApplyReadFlagMask, PrintsTheMaskAsLettersWhenAsked) {
  setenv("PRINT_READ_FLAG_MASK", "", 1);
  testing::internal::CaptureStderr();
  apply_read_flag_mask(0x704, "pass=DUP", 0);
  std::string err = testing::internal::GetCapturedStderr();
  // Cleared before the check so that later tests in this process do not print the mask.
  unsetenv("PRINT_READ_FLAG_MASK");
  // One character per flag bit, bit 11 first, taken from the mask after the change: 0x304 has bits
  // 9, 8 and 2, shown as q, s and u.
  EXPECT_EQ(err, "read_flag_mask: --qs-----u--\n");
}

// Flag-word filters judged on reads whose flag and defect bits are set
// directly.
TEST(ReadFlagFilters, PresetsAndMasksOnTheFlagWord) {
  // The defect bits are matched as bits 16 and up of the mask: defects 0x8 counts as 0x80000, so
  // 0x80004:0 refuses it.
  struct Row {
    const char* spec;
    uint16_t flag;
    uint8_t defects;
    bool passes;
  } rows[] = {
      {"MalformedReadFilter", 0, 0x2, true},        {"MalformedReadFilter", 0, 0x20, true},
      {"MalformedReadFilter", 0, 0x22, true},       {"MalformedReadFilter", 0, 0x10, false},
      {"WellformedReadFilter", 0x400, 0x1d, true},  {"WellformedReadFilter", 0, 0x20, false},
      {"BadCigarReadFilter", 0, 0x10, true},        {"BadCigarReadFilter", 0, 0, false},
      {"GoodCigarReadFilter", 0, 0x10, false},      {"GoodCigarReadFilter", 0, 0x2, true},
      {"GoodCigarReadFilter,0x100004:0", 0x4, 0, false},
      // The preset's values stay: 0 (good CIGAR, mapped) and 4 (unmapped).
      {"GoodCigarReadFilter,0x100004:4", 0x4, 0, true},
      {"ReadFlagFilter,0x80004:0", 0, 0x8, false},  {"ReadFlagFilter,0x80004:0", 0x10, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.spec);
    std::unique_ptr<ReadFilter> proto(create_read_filter(row.spec));
    ASSERT_TRUE(proto);
    std::unique_ptr<ReadFilter> f(proto->clone(nullptr));
    Read r;
    r.flag = row.flag;
    r.defects = row.defects;
    // A read that passes comes back as the same pointer.
    EXPECT_EQ(f->apply(&r) == &r, row.passes);
  }
}

}  // namespace
