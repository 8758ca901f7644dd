#include "genome/interval.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct ParseCase {
  const char* text;
  bool ok;
  const char* contig;
  Locus start;
  Locus end;
  const char* why = "";  // what a refusal says is wrong
};

// Parses c.text, against names when given, as c says: the interval, its
// name cut in place where the text's first non-blank is; or the refusal and
// why, the text unchanged.
void expect_parse(const ParseCase& c, const ContigNames& names = {}) {
  SCOPED_TRACE(c.text);
  std::string text = c.text;
  Interval iv;
  std::string why;
  ASSERT_EQ(parse_interval(iv, text.data(), &why, names), c.ok);
  EXPECT_EQ(why, c.why);
  if (!c.ok) {
    EXPECT_EQ(text, c.text) << "a failed parse must leave the text unchanged";
    return;
  }
  EXPECT_STREQ(iv.contig, c.contig);
  EXPECT_EQ(iv.contig, text.data() + std::strspn(c.text, " \t"));
  EXPECT_EQ(iv.start, c.start);
  EXPECT_EQ(iv.end, c.end);
}

TEST(ParseInterval, GrammarTable) {
  const ParseCase cases[] = {
      {"chr1", true, "chr1", 0, kLocusMax},
      {"chr1:", true, "chr1", 0, kLocusMax},
      {"chr1: ", true, "chr1", 0, kLocusMax},
      {"chr1:100", true, "chr1", 99, 100},
      {"chr1:100-200", true, "chr1", 99, 200},
      {"chr1:100+50", true, "chr1", 99, 149},
      {"chr1:100-", true, "chr1", 99, kLocusMax},
      {"chr1:100+", true, "chr1", 99, kLocusMax},
      {"chr1: 100- 200 ", true, "chr1", 99, 200},
      {"chr1:1-4294967295", true, "chr1", 0, kLocusMax},
      {"NO_COOR:5-10", true, "NO_COOR", 0, kLocusMax},
      {"NO_COOR_X:5-10", true, "NO_COOR_X", 4, 10},
      {"HLA-A*01:01:1-100", true, "HLA-A*01:01", 0, 100},
      {"HLA-A*01:01", true, "HLA-A*01", 0, 1},
      {"chr1:0-100", false, nullptr, 0, 0, "positions are 1-based, start 0 is invalid"},
      {"chr1:200-100", false, nullptr, 0, 0, "start 200 is past end 100"},
      {"chr1:100+0", false, nullptr, 0, 0, "length 0 names no base"},
      {"chr1:abc", false, nullptr, 0, 0, "start \"abc\" is not a whole number"},
      {"chr1:1,000-2,000", false, nullptr, 0, 0, "start \"1,000\" is not a whole number"},
      {"chr1:100 200", false, nullptr, 0, 0, "start \"100 200\" is not a whole number"},
      {"chr1:100:", true, "chr1:100", 0, kLocusMax},
      // values that do not fit 32 bits are refused, never wrapped
      {"chr1:4294967297-4294967298", false, nullptr, 0, 0, "start 4294967297 is past the largest position 4294967295"},
      {"chr1:4294967295+10", false, nullptr, 0, 0, "end 4294967304 is past the largest position 4294967295"},
      {"chr1:-5", false, nullptr, 0, 0, "no start position (the forms are CONTIG, CONTIG:START, CONTIG:START-END and CONTIG:START+LENGTH)"},
      {"chr1:100-x", false, nullptr, 0, 0, "end \"x\" is not a whole number"},
      // only whole numbers: text after one is no part of an interval
      {"chr1:100-200junk", false, nullptr, 0, 0, "end \"200junk\" is not a whole number"},
      {"chr1:100junk", false, nullptr, 0, 0, "start \"100junk\" is not a whole number"},
      {"chr1:1e3-2e3", false, nullptr, 0, 0, "start \"1e3\" is not a whole number"},
      {"chr1:100-200-300", false, nullptr, 0, 0, "end \"200-300\" is not a whole number"},
      {"chr1:100+-5", false, nullptr, 0, 0, "length \"-5\" is not a whole number"},
      {"chr1:100.5-200", false, nullptr, 0, 0, "start \"100.5\" is not a whole number"},
  };
  for (const ParseCase& c : cases) expect_parse(c);
}

// Against a reference's contigs a string that is a contig's name whole is
// that contig, ':' and all (GRCh38's HLA contigs); one whose text before its
// last ':' names a contig too could mean either and is refused, as samtools
// refuses it; anything else reads as without the contigs. Blanks around the
// string are no part of the name.
TEST(ParseInterval, ContigNamesHoldingColons) {
  const ContigNames names = contig_names_of({"chr1", "chr1:100", "HLA-A*01:01:01:01", "chrUn:abc"});
  const std::string ambiguous =
      "ambiguous, the whole contig chr1:100 or a range of contig chr1; write chr1:100: for the whole contig, or the "
      "range in another form (START-END, START+LENGTH)";
  const ParseCase cases[] = {
      {"HLA-A*01:01:01:01", true, "HLA-A*01:01:01:01", 0, kLocusMax},
      {" HLA-A*01:01:01:01 ", true, "HLA-A*01:01:01:01", 0, kLocusMax},
      {"HLA-A*01:01:01:01:", true, "HLA-A*01:01:01:01", 0, kLocusMax},
      {"HLA-A*01:01:01:01:101-200", true, "HLA-A*01:01:01:01", 100, 200},
      {"HLA-A*01:01:01:01:5+10", true, "HLA-A*01:01:01:01", 4, 14},
      {"chrUn:abc", true, "chrUn:abc", 0, kLocusMax},
      {"chr1:100:", true, "chr1:100", 0, kLocusMax},
      {"chr1:100:1-50", true, "chr1:100", 0, 50},
      {"chr1:100-100", true, "chr1", 99, 100},
      {"chr1:150", true, "chr1", 149, 150},
      {"chr1", true, "chr1", 0, kLocusMax},
      {"chr1:100", false, nullptr, 0, 0, ambiguous.c_str()},
      {" chr1:100", false, nullptr, 0, 0, ambiguous.c_str()},
      {"chrUn:abd", false, nullptr, 0, 0, "start \"abd\" is not a whole number"},
      {"HLA-A*01:01:01:01:0-5", false, nullptr, 0, 0, "positions are 1-based, start 0 is invalid"},
  };
  for (const ParseCase& c : cases) expect_parse(c, names);
  // Lists read each item against the contigs, blanks after the commas left
  // out; an ambiguous item is refused naming it.
  std::string list = "HLA-A*01:01:01:01, chrUn:abc ,chr1:100:1-5";
  IntervalMap m;
  ASSERT_TRUE(parse_interval_map(list.data(), m, names));
  std::vector<std::string> keys;
  for (const auto& [name, v] : m) keys.push_back(name + " " + std::to_string(v.size()));
  EXPECT_EQ(keys, (std::vector<std::string>{"HLA-A*01:01:01:01 1", "chr1:100 1", "chrUn:abc 1"}));
  std::string bad = "chr1:1-5, chr1:100";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parse_interval_map(bad.data(), m, names));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Failed to parse interval string chr1:100: " + ambiguous + "\n");
}

TEST(IntervalToString, OneBasedInclusiveText) {
  EXPECT_EQ(interval_to_string({"chr1", 99, 200}), "chr1:100-200");
  EXPECT_EQ(interval_to_string({"chr1", 0, kLocusMax}), "chr1:1-4294967295");
  EXPECT_EQ(interval_to_string({"NO_COOR", 0, kLocusMax}), "NO_COOR");
  // round trip
  std::string text = interval_to_string({"chrUn:x", 4, 9});
  Interval iv;
  ASSERT_TRUE(parse_interval(iv, text.data()));
  EXPECT_STREQ(iv.contig, "chrUn:x");
  EXPECT_EQ(iv.start, 4u);
  EXPECT_EQ(iv.end, 9u);
}

TEST(ParseIntervalMap, SkipsEmptyPiecesAndPointsAtKeys) {
  std::string text = "chr1:1-10,,chr2,chr1:50";
  IntervalMap m;
  ASSERT_TRUE(parse_interval_map(text.data(), m));
  ASSERT_EQ(m.size(), 2u);
  ASSERT_EQ(m["chr1"].size(), 2u);
  EXPECT_EQ(m["chr1"][0].start, 0u);
  EXPECT_EQ(m["chr1"][1].start, 49u);
  for (auto& [name, v] : m)
    for (const Interval& iv : v) EXPECT_EQ(iv.contig, name.c_str());
}

// Blanks around the items of a list are no part of a name: "1:100-200,
// 17:1-100" names contigs 1 and 17, never " 17".
TEST(ParseIntervalMap, BlanksAroundItemsAreNoPartOfTheirNames) {
  struct Case {
    const char* text;
    std::vector<std::string> intervals;  // contig:start-end, 0-based, in map order
  } cases[] = {
      {"1:100-200, 17:1-100", {"1:99-200", "17:0-100"}},
      {" chr1 ,\tchr2:5 , ", {"chr1:0-4294967295", "chr2:4-5"}},
      {"chr1:1-500, 100", {"100:0-4294967295", "chr1:0-500"}},
      {"1:1-10 ,2:1-10", {"1:0-10", "2:0-10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    IntervalMap m;
    ASSERT_TRUE(parse_interval_map(text.data(), m));
    std::vector<std::string> got;
    for (const auto& [name, v] : m)
      for (const Interval& iv : v) got.push_back(name + ":" + std::to_string(iv.start) + "-" + std::to_string(iv.end));
    EXPECT_EQ(got, c.intervals);
  }
}

TEST(ParseIntervalMap, BadPieceReportedEarlierPiecesKept) {
  std::string text = "chr1:1-10,chr1:x,chr2";
  IntervalMap m;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parse_interval_map(text.data(), m));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Failed to parse interval string chr1:x: start \"x\" is not a whole number\n");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["chr1"][0].end, 10u);
}

// A comma separates intervals: one between a position and three digits
// cuts a number written with thousands separators, which no list means, and
// is refused naming the number as written; lists whose pieces only look
// alike (a contig of digits, a group of other length, a piece after a
// contig without a position) are read as lists.
TEST(ParseIntervalMap, ThousandsSeparatorsAreRefusedListsAreNot) {
  struct Case {
    const char* text;
    const char* named;  // the interval string the refusal names; null: a list
    size_t intervals = 0;  // of a list
  } cases[] = {
      {"17:1,000-2,000", "17:1,000-2,000"},
      {"chr2,17:1,000-2,000,chr3", "17:1,000-2,000"},
      {"chr1:1,000,000-1,500,000", "chr1:1,000,000-1,500,000"},
      {"chr1:100-1,500", "chr1:100-1,500"},
      {"chr1:1,000+500", "chr1:1,000+500"},
      {"chr1:5-10,chr1:2,000-", "chr1:2,000-"},
      // Contig 100 or the end 500100: the refusal says how to write either.
      {"1:1-500,100", "1:1-500,100"},
      {"chr1:1-100,chr2", nullptr, 2},
      {"1:1-100,2", nullptr, 2},
      {"1:100,22", nullptr, 2},
      {"1:1-100,1000", nullptr, 2},
      {"chr1,100", nullptr, 2},
      {"1:1-100,100:", nullptr, 2},
      {"1:1-100,200:5-10", nullptr, 2},
      {"1:1-100,100x", nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string copy = c.text;
    IntervalMap m;
    testing::internal::CaptureStderr();
    const bool ok = parse_interval_map(copy.data(), m);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.named) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(err, "");
      size_t n = 0;
      for (const auto& [name, v] : m) n += v.size();
      EXPECT_EQ(n, c.intervals);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, std::string("Error: Failed to parse interval string ") + c.named +
                       ": ',' separates intervals; write positions without thousands separators, and a contig "
                       "named by digits with a ':' after it, as in 100:\n");
  }
}

// A list of nothing but commas names no region: refused, not taken
// as an empty selection.
TEST(ParseIntervalMap, TextWithoutAnyIntervalIsRefused) {
  for (const char* text : {"", ",", ",,,", " , ", "\t"}) {
    SCOPED_TRACE(text);
    std::string copy = text;
    IntervalMap m;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_interval_map(copy.data(), m));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Error: Interval string \"") + text + "\" names no interval\n");
    EXPECT_TRUE(m.empty());
  }
}

TEST(MergeIntervalMap, SortsJoinsTouchingDropsEmpty) {
  IntervalMap m;
  m["chr1"] = {{"chr1", 50, 60}, {"chr1", 0, 10}, {"chr1", 10, 20}, {"chr1", 5, 8}, {"chr1", 30, 30}};
  m["chr2"] = {};
  m["chr3"] = {{"chr3", 5, kLocusMax}, {"chr3", 0, 6}};
  EXPECT_EQ(merge_interval_map(m), 3u);
  EXPECT_EQ(m.count("chr2"), 0u);
  ASSERT_EQ(m["chr1"].size(), 2u);
  EXPECT_EQ(m["chr1"][0].start, 0u);
  EXPECT_EQ(m["chr1"][0].end, 20u);
  EXPECT_EQ(m["chr1"][1].start, 50u);
  EXPECT_EQ(m["chr1"][1].end, 60u);
  ASSERT_EQ(m["chr3"].size(), 1u);
  EXPECT_EQ(m["chr3"][0].end, kLocusMax);
}

}  // namespace
