#include "sam/cram/cram_sam_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct HeaderPtr {
  cram_sam_header* h;
  explicit HeaderPtr(cram_sam_header* p) : h(p) {}
  ~HeaderPtr() { cram_sam_header_release(h); }
  cram_sam_header* operator->() const { return h; }
};

cram_sam_header* parse(const std::string& text) { return cram_sam_header_parse(text.data(), text.size()); }

TEST(CramSamHeader, ParseErrorsNameTheMessageAndTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // empty: parses
  };
  const Case cases[] = {
      {"no @", "@HD\tVN:1.6\nSQ\tSN:c\tLN:1\n", "Header line does not start with '@' at line 2: \"SQ\tSN:c\tLN:1\"\n"},
      {"digit in the type", "@S1\tSN:c\n", "Header line does not have a two character key at line 1: \"@S1\tSN:c\"\n"},
      {"underscore passes", "@S_\tXX:1\n", ""},
      {"blank instead of tab", "@SQ SN:c\tLN:1\n", "Missing tab at line 1: \"@SQ SN:c\tLN:1\"\n"},
      {"key without colon", "@SQ\tSN\n", "Malformed key:value pair at line 1: \"@SQ\tSN\"\n"},
      {"error on the third line", "@HD\tVN:1.6\n@SQ\tSN:a\tLN:5\n@SQ\tLN5\n",
       "Malformed key:value pair at line 3: \"@SQ\tLN5\"\n"},
      {"empty line", "@HD\tVN:1.6\n\n", "Header line does not start with '@' at line 2: \"\"\n"},
      {"no final newline", "@HD\tVN:1.6\n@CO\tfree text: here", ""},
      {"type alone on a line is skipped", "@HD\tVN:1.6\n@XY\n@SQ\tSN:a\tLN:1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    cram_sam_header* h = parse(c.text);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.message.empty()) {
      EXPECT_NE(h, nullptr);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(err, c.message);
    }
    cram_sam_header_release(h);
  }
}

TEST(CramSamHeader, ReferenceLinesAndRebuild) {
  HeaderPtr h(parse("@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n"));
  ASSERT_NE(h.h, nullptr);
  ASSERT_EQ(h->sq.size(), 1u);
  EXPECT_EQ(h->sq[0].name, "chr1");
  EXPECT_EQ(h->sq[0].length, 1000);
  ASSERT_EQ(cram_sam_header_rebuild(h.h), 0);
  EXPECT_EQ(h->text, "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n");

  // A duplicate name keeps both entries; the name finds the second.
  HeaderPtr d(parse("@SQ\tSN:c\tLN:1\n@SQ\tSN:c\tLN:2\n"));
  ASSERT_EQ(d->sq.size(), 2u);
  EXPECT_EQ(cram_sam_header_ref_index(d.h, "c"), 1);
  EXPECT_EQ(cram_sam_header_ref_index(d.h, "absent"), -1);
}

TEST(CramSamHeader, RebuildOrdersTypesBySlotWithHdFirst) {
  // Type codes in a hash keyed by the code itself. Added CO, RG, PG: four
  // slots, CO in 3, RG probes to 0, PG to 2. SQ makes the table grow to
  // eight: RG moves to 7, PG probes to 0, CO to 2; then SQ lands in 1 and HD
  // in 4.
  HeaderPtr h(parse("@CO\tnote\n@RG\tID:r\tSM:s\n@PG\tID:p\tPN:p\n@SQ\tSN:c\tLN:5\n@HD\tVN:1.6\n"));
  ASSERT_EQ(cram_sam_header_rebuild(h.h), 0);
  EXPECT_EQ(h->text, "@HD\tVN:1.6\n@PG\tID:p\tPN:p\n@SQ\tSN:c\tLN:5\n@CO\tnote\n@RG\tID:r\tSM:s\n");
  // HD, SQ, RG in 0, 1, 3; PG makes it grow: HD 4, SQ 1, RG 7, PG probes to 0.
  HeaderPtr u(parse("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:a\tLN:1\n@RG\tID:x\tSM:y\n@PG\tID:b\tPN:b\n"));
  ASSERT_EQ(cram_sam_header_rebuild(u.h), 0);
  EXPECT_EQ(u->text, "@HD\tVN:1.6\tSO:coordinate\n@PG\tID:b\tPN:b\n@SQ\tSN:a\tLN:1\n@RG\tID:x\tSM:y\n");
}

TEST(CramSamHeader, ProgramChainsAndUniqueIds) {
  // PP naming a later @PG is linked only by the whole-text pass.
  HeaderPtr h(parse("@PG\tID:b\tPN:b\tPP:a\n@PG\tID:a\tPN:a\n@PG\tID:c\tPN:c\tPP:b\n"));
  ASSERT_EQ(h->pg.size(), 3u);
  EXPECT_EQ(h->pg[0].prev, 1);
  EXPECT_EQ(h->pg[2].prev, 0);
  EXPECT_EQ(h->pg_ends, std::vector<int32_t>{2});

  HeaderPtr orphan(parse("@PG\tID:x\tPN:x\tPP:nobody\n"));
  EXPECT_EQ(cram_sam_header_link_pg(orphan.h), -1);

  EXPECT_STREQ(cram_sam_header_unique_pg_id(h.h, "new"), "new");
  EXPECT_STREQ(cram_sam_header_unique_pg_id(h.h, "a"), "a.1");
  EXPECT_STREQ(cram_sam_header_unique_pg_id(h.h, "b"), "b.2");

  // A new program follows every chain end.
  ASSERT_EQ(cram_sam_header_add_pg(h.h, "c", {{"VN", "1"}}), 0);
  ASSERT_EQ(h->pg.size(), 4u);
  EXPECT_EQ(h->pg[3].name, "c.3");
  EXPECT_EQ(h->pg[3].prev, 2);
  EXPECT_EQ(h->pg_ends, std::vector<int32_t>{3});
  EXPECT_EQ(cram_sam_header_line_text(h.h, "PG", "ID", "c.3"), "@PG\tID:c.3\tPN:c\tVN:1\tPP:c");
}

TEST(CramSamHeader, TagsAndLines) {
  HeaderPtr h(parse("@SQ\tSN:c\tLN:5\n@RG\tID:r\tSM:s\tLB:l\n"));
  cram_sam_line* sq = cram_sam_header_find_line(h.h, "SQ", "SN", "c");
  ASSERT_NE(sq, nullptr);
  ASSERT_EQ(cram_sam_header_set_tags(h.h, sq, {{"M5", "abc"}, {"LN", "6"}}), 0);
  ASSERT_EQ(cram_sam_header_rebuild(h.h), 0);
  EXPECT_EQ(h->text, "@SQ\tSN:c\tLN:6\tM5:abc\n@RG\tID:r\tSM:s\tLB:l\n");
  EXPECT_EQ(cram_sam_header_find_line(h.h, "RG", "LB", "l"), h->rg[0].line);
  EXPECT_EQ(cram_sam_header_find_line(h.h, "RG", "LB", "x"), nullptr);
  EXPECT_NE(cram_sam_header_find_rg(h.h, "r"), nullptr);
  EXPECT_EQ(cram_sam_header_add_line(h.h, "RG", {{"ID", "UNKNOWN"}, {"SM", "UNKNOWN"}}), 1);
  EXPECT_NE(cram_sam_header_find_rg(h.h, "UNKNOWN"), nullptr);
}

TEST(CramSamHeader, DumpShowsTypesLinesAndChains) {
  HeaderPtr h(parse("@HD\tVN:1.6\n@SQ\tSN:a\tLN:5\n@SQ\tSN:b\tLN:6\n@CO\tfree text\n"
                    "@PG\tID:x\tPN:x\n@PG\tID:y\tPN:y\tPP:x\n@PG\tID:z\tPN:z\n"));
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  cram_sam_header_dump(h.h, out);
  fclose(out);
  std::string dump(buf, len);
  free(buf);
  // Slot order of HD, SQ, CO, PG: four slots take HD in 0, SQ in 1, CO in 3;
  // PG makes it grow to eight: CO 7, SQ 1, HD 4, PG probes from 7 to 0.
  EXPECT_EQ(dump,
            "===DUMP===\n"
            "Type PG, count 3\n"
            ">>>0 \"ID\":\"x\"\t\"PN\":\"x\"\t\n"
            ">>>1 \"ID\":\"y\"\t\"PN\":\"y\"\t\"PP\":\"x\"\t\n"
            ">>>2 \"ID\":\"z\"\t\"PN\":\"z\"\t\n"
            "Type SQ, count 2\n"
            ">>>0 \"SN\":\"a\"\t\"LN\":\"5\"\t\n"
            ">>>1 \"SN\":\"b\"\t\"LN\":\"6\"\t\n"
            "Type HD, count 1\n"
            ">>>0 \"VN\":\"1.6\"\t\n"
            "Type CO, count 1\n"
            ">>>0 \"CO\":\"free text\"\t\n"
            "\n@PG chains:\n"
            "  0: 1(y)->0(x)\n"
            "  1: 2(z)\n"
            "===END DUMP===\n");
}

}  // namespace
