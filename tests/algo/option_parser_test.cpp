/*
 * Checks how a table of option rows becomes usage text, how words are parsed against it, and how
 * values become numbers and paths. Parsing goes through getopt_long, whose position, argument and
 * error switch (optind, optarg, opterr) are globals shared by the tests. The parser tests
 * therefore also check that a new or changed parser starts over at the first word.
 */
#include "algo/option_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/printed_test_util.h"

namespace {

// The null-name row that ends a table is added here, so the cases leave it out. The heading goes
// through a %s format, so percent signs in it would print as they are.
std::string usage_of(const std::vector<OptionDef>& rows, const char* heading) {
  OptionParser p;
  std::vector<OptionDef> table = rows;
  table.push_back({nullptr, 0, 0, nullptr});
  p.addOptions(table.data());
  return printed([&](FILE* f) { p.printUsage(f, heading ? "%s" : nullptr, heading); });
}

struct UsageCase {
  const char* label;
  std::vector<OptionDef> rows;
  const char* heading;
  std::string expected;
};

// The name part is six characters for the letter or blanks, two dashes and the name. With 15
// letters that is 6 + 2 + 15 = 23, and one space brings the help to column 24; with 16 letters
// there is no room for the space, so the help wraps.
TEST(OptionUsage, HelpStartsInColumn24) {
  const std::string pad24(24, ' ');
  const std::vector<UsageCase> cases = {
      {"long-only name", {{"temp_dir", 1, 0, "Directory for temporary files"}}, nullptr,
       "      --temp_dir        Directory for temporary files\n"},
      {"short letter", {{"thread_count", 1, 't', "Number of threads"}}, nullptr,
       "  -t, --thread_count    Number of threads\n"},
      {"name part of 23 characters stays on the line", {{"abcdefghijklmno", 0, 0, "h"}}, nullptr,
       "      --abcdefghijklmno h\n"},
      {"name part of 24 characters wraps", {{"abcdefghijklmnop", 0, 0, "h"}}, nullptr,
       "      --abcdefghijklmnop\n" + pad24 + "h\n"},
      {"second help line indented", {{"mode", 1, 'm', "first\nsecond"}}, nullptr,
       "  -m, --mode            first\n" + pad24 + "second\n"},
      {"trailing newline gives a blank-only line", {{"x", 0, 0, "text\n"}}, nullptr,
       "      --x               text\n" + pad24 + "\n"},
      {"hidden rows are not shown", {{"hidden", 1, 0, nullptr}, {"shown", 0, 's', "S"}}, "\nOptions:\n",
       "\nOptions:\n  -s, --shown           S\n"},
      {"no rows: no heading either", {}, "\nOptions:\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(usage_of(c.rows, c.heading), c.expected);
  }
}

// Owns mutable copies of the words, as getopt_long permutes them.
struct Words {
  // The strings are moved in before their addresses are taken, and text must not change
  // afterwards. A copied Words would still point into the original's strings.
  explicit Words(std::vector<std::string> w) : text(std::move(w)) {
    for (auto& s : text) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
  char** argv() { return ptrs.data(); }
  std::vector<std::string> text;
  std::vector<char*> ptrs;
};

// The second field is 0 for no argument, 1 for a required and 2 for an optional one. A row without
// help, such as size, is hidden but still parsed.
const OptionDef kTable[] = {
    {"output", 1, 'o', "Output"},
    {"level", 2, 'l', "Level"},
    {"flag", 0, 0, "Flag"},
    {"size", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Each option seen as "<letter or long name>=<argument or ->".
std::vector<std::string> parse_all(OptionParser& p, Words& w, std::vector<std::string>* rest = nullptr) {
  std::vector<std::string> seen;
  int c, idx = -1;
  opterr = 0;
  while ((c = p.getopt(w.argc(), w.argv(), &idx)) != -1) {
    // 0 means a long option without a letter, and just then is idx needed to find its name; the
    // others return their letter, or ? for an error.
    std::string key = c == 0 ? p.options[idx].name : std::string(1, static_cast<char>(c));
    seen.push_back(key + "=" + (optarg ? optarg : "-"));
  }
  opterr = 1;
  // getopt_long has moved the positional words behind the options by now, so they run from optind
  // to the end.
  if (rest)
    for (int i = optind; i < w.argc(); ++i) rest->push_back(w.argv()[i]);
  return seen;
}

// An optional argument must be attached: -l3 gives 3, but the word after --level stays positional,
// so x.txt ends up in rest.
TEST(OptionParser, ShortAndLongFormsAndPositionals) {
  OptionParser p;
  p.addOptions(kTable);
  Words w({"algo", "in.bam", "-o", "a.vcf", "--flag", "--size", "7", "-l3", "--level", "x.txt", "--output=b"});
  std::vector<std::string> rest;
  EXPECT_EQ(parse_all(p, w, &rest),
            (std::vector<std::string>{"o=a.vcf", "flag=-", "size=7", "l=3", "l=-", "o=b"}));
  EXPECT_EQ(rest, (std::vector<std::string>{"in.bam", "x.txt"}));
  EXPECT_EQ(p.shortopts, "o:l::");
}

TEST(OptionParser, UnknownOptionAndMissingArgumentGiveQuestionMark) {
  for (const char* bad : {"--nope", "-z", "--output"}) {
    SCOPED_TRACE(bad);
    OptionParser p;
    p.addOptions(kTable);
    Words w({"algo", bad});
    EXPECT_EQ(parse_all(p, w), (std::vector<std::string>{"?=-"}));
  }
}

TEST(OptionParser, EveryParserStartsAtTheFirstWord) {
  // A parser left in the middle of a short-option cluster must not leak its
  // position into the next one.
  OptionParser first;
  first.addOptions(kTable);
  Words w1({"a", "-zo", "x"});
  int idx;
  opterr = 0;
  // z is not in the table, so this call returns with the o of the same word still unread.
  ASSERT_EQ(first.getopt(w1.argc(), w1.argv(), &idx), '?');
  opterr = 1;
  OptionParser second;
  second.addOptions(kTable);
  Words w2({"b", "--flag", "y"});
  std::vector<std::string> rest;
  EXPECT_EQ(parse_all(second, w2, &rest), (std::vector<std::string>{"flag=-"}));
  EXPECT_EQ(rest, (std::vector<std::string>{"y"}));
}

// The -o already returned is seen again, as parsing goes back to the first word. addOption empties
// the short option string, and the next getopt builds it anew with e: at its end.
TEST(OptionParser, AddingARowRestartsParsing) {
  OptionParser p;
  p.addOptions(kTable);
  Words w({"algo", "-o", "a", "--extra", "5"});
  int idx;
  ASSERT_EQ(p.getopt(w.argc(), w.argv(), &idx), 'o');
  p.addOption({"extra", 1, 'e', "Extra"});
  EXPECT_EQ(p.shortopts, "");
  EXPECT_EQ(parse_all(p, w), (std::vector<std::string>{"o=a", "e=5"}));
  EXPECT_EQ(p.shortopts, "o:l::e:");
}

// The message of a refused value, or "" when it was taken.
template <typename F>
std::string refusal(F parse) {
  try {
    parse();
  } catch (const InvalidArgument& e) {
    return e.what();
  }
  return "";
}

// Both bounds belong to the range, as INT32_MAX with itself as upper bound shows. The leading
// blank in " 1" is refused although strtoll would skip it.
TEST(OptionValues, WholeNumbersWithinTheirBoundsOnly) {
  struct Case {
    const char* value;
    int64_t min, max;
    int64_t taken;          // when message is empty
    const char* message;    // the refusal, after "Error: "
  } cases[] = {
      {"42", 0, 100, 42, ""},
      {"-7", -10, 10, -7, ""},
      {"2147483647", INT32_MIN, INT32_MAX, INT32_MAX, ""},
      {"abc", 0, 100, 0, "A: invalid opt abc\nA: opt takes an integer from 0 to 100"},
      {"", 0, 100, 0, "A: invalid opt ''\nA: opt takes an integer from 0 to 100"},
      {"1x", 0, 100, 0, "A: invalid opt 1x\nA: opt takes an integer from 0 to 100"},
      {" 1", 0, 100, 0, "A: invalid opt  1\nA: opt takes an integer from 0 to 100"},
      {",,,", 0, 100, 0, "A: invalid opt ,,,\nA: opt takes an integer from 0 to 100"},
      {"0x10", 0, 100, 0, "A: invalid opt 0x10\nA: opt takes an integer from 0 to 100"},
      {"101", 0, 100, 0, "A: invalid opt 101\nA: opt takes an integer from 0 to 100"},
      {"-5", 0, 100, 0, "A: invalid opt -5\nA: opt takes an integer from 0 to 100"},
      {"99999999999999999999", 0, 100, 0, "A: invalid opt 99999999999999999999\nA: opt takes an integer from 0 to 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int64_t got = -1;
    const std::string message = refusal([&] { got = option_integer("A", "opt", c.value, c.min, c.max); });
    if (!*c.message) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(got, c.taken);
    } else {
      EXPECT_EQ(message, std::string("Error: ") + c.message);
    }
  }
}

// 1e999 is beyond the range of a double and is refused like inf, while 1.5 and -0.5 are proper
// numbers outside 0 to 1.
TEST(OptionValues, FiniteRealsWithinTheirBoundsOnly) {
  EXPECT_DOUBLE_EQ(option_real("A", "r", "0.25", 0, 1), 0.25);
  EXPECT_DOUBLE_EQ(option_real("A", "r", "1e3"), 1000.0);
  for (const char* bad : {"abc", "", "1x", "nan", "inf", "1e999", "1.5", "-0.5"}) {
    SCOPED_TRACE(bad);
    const std::string message = refusal([&] { option_real("A", "r", bad, 0, 1); });
    EXPECT_NE(message.find("A: invalid r "), std::string::npos) << message;
    EXPECT_NE(message.find("\nA: r takes a number from 0 to 1"), std::string::npos) << message;
  }
  EXPECT_EQ(refusal([] { option_real("A", "r", "inf"); }), "Error: A: invalid r inf\nA: r takes a finite number");
}

TEST(OptionValues, EmptyFileNamesAreRefused) {
  EXPECT_STREQ(option_path("A", "metrics", "m.txt"), "m.txt");
  EXPECT_EQ(refusal([] { option_path("A", "metrics", ""); }), "Error: A: empty metrics file name");
}

}  // namespace
