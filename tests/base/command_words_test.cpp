// The words of a command line as output headers record them, and read back.
#include "base/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

// A word, as a line shows it; the line reads back to the word.
struct Written {
  const char* name;
  std::string word;
  std::string shown;
};

const std::vector<Written>& written() {
  // Words are shown in three forms: bare, in single quotes when empty or holding blanks, and as
  // $'...' when they also hold a quote, hold control characters or start like a quoted word. A
  // quote further inside stays bare, since only one at the start opens quoting here. The "b" is
  // appended separately because "\x7fb" would be read as one hex escape.
  static const std::vector<Written> cases = {
      {"a plain path", "/data/reads.bam", "/data/reads.bam"},
      {"quotes, a backslash and a comma inside", "in\"put\\,ID=x/r.bam", "in\"put\\,ID=x/r.bam"},
      {"a quote inside", "it's/r.bam", "it's/r.bam"},
      {"an option joined to its value", "--shard=chr1:1-100", "--shard=chr1:1-100"},
      {"blanks", "sl --shard chr1:50001-100000 x/reads.bam", "'sl --shard chr1:50001-100000 x/reads.bam'"},
      {"empty", "", "''"},
      {"a blank and a quote", "it's here", "$'it\\'s here'"},
      {"a tab", "x\ty/r.bam", "$'x\\ty/r.bam'"},
      {"a newline and a carriage return", "n\nl\r/p.vcf.gz", "$'n\\nl\\r/p.vcf.gz'"},
      {"other control characters", std::string("a\x01\x1f\x7f", 4) + "b", "$'a\\x01\\x1f\\x7fb'"},
      {"a control character and a backslash", "a\\\tb", "$'a\\\\\\tb'"},
      {"starting with a quote", "'x", "$'\\'x'"},
      {"starting like an escaped word", "$'x", "$'$\\'x'"},
      {"a dollar not before a quote", "$HOME/x", "$HOME/x"},
  };
  return cases;
}

TEST(CommandWords, WritesEachWordSoThatItReadsBack) {
  for (const Written& c : written()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_word(c.word), c.shown);
    std::vector<std::string> words;
    // The neighbours on both sides show that the word neither swallows what follows nor splits in
    // two.
    ASSERT_TRUE(split_command_words("driver " + c.shown + " --algo", words));
    EXPECT_EQ(words, (std::vector<std::string>{"driver", c.word, "--algo"}));
  }
  // All of them on one line, which no raw tab or newline breaks.
  std::vector<const char*> argv;
  std::vector<std::string> want;
  for (const Written& c : written()) {
    // The pointers stay valid because the table is static and is taken by reference. No word holds
    // a NUL, so each passes whole as a C string.
    argv.push_back(c.word.c_str());
    want.push_back(c.word);
  }
  const std::string line = command_words(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.find_first_of("\t\n\r"), std::string::npos) << line;
  std::vector<std::string> words;
  ASSERT_TRUE(split_command_words(line, words));
  EXPECT_EQ(words, want);
  // A quoted word reads in bash as the same word.
  for (const Written& c : written()) {
    // Bare words are skipped because bash would treat the inner quote of it's/r.bam as an opening
    // one.
    if (c.shown == c.word) continue;
    SCOPED_TRACE(c.name);
    // The NUL marks the end of the word, so an empty word still gives output and a trailing
    // newline would show.
    const ProcessResult shell = run_process({"bash", "-c", "printf '%s\\0' " + c.shown});
    ASSERT_EQ(shell.status, 0) << shell.err;
    EXPECT_EQ(shell.out, c.word + '\0');
  }
}

TEST(CommandWords, AnAlgoLineAddsItsWordsAfterTheDriversOwn) {
  const char* algo[] = {"Haplotyper", "--emit_mode", "gvcf", "o ut.vcf.gz"};
  // The driver's line is already written out and goes in unchanged, blanks and all; only the
  // algo's words are quoted.
  EXPECT_EQ(algo_command_line("driver -t 2", 4, algo), "driver -t 2 --algo Haplotyper --emit_mode gvcf 'o ut.vcf.gz'");
}

TEST(CommandWords, ReadsLinesOfEarlierVersionsAndRefusesBrokenQuotes) {
  struct Case {
    const char* name;
    std::string line;
    bool read;
    std::vector<std::string> words;
  };
  // A refused line yields no words, not even those before the broken one. \x takes one or two hex
  // digits, so \x9z is a tab followed by z.
  const Case cases[] = {
      {"repeated blanks, as an empty word left them", "driver  -t 2 ", true, {"driver", "-t", "2"}},
      {"an empty line", "", true, {}},
      {"a quote left open", "driver -i 'a b", false, {}},
      {"an escaped word left open", "driver -i $'a\\'", false, {}},
      {"text after a closing quote", "driver -i 'a'b", false, {}},
      {"an escape no line holds", "driver -i $'a\\qb'", false, {}},
      {"a \\x without digits", "driver -i $'a\\xzz'", false, {}},
      {"a \\x with one digit", "driver -i $'a\\x9z'", true, {"driver", "-i", "a\tz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The leftover word shows that the result is cleared first, whether the line is read or
    // refused.
    std::vector<std::string> words{"left"};
    EXPECT_EQ(split_command_words(c.line, words), c.read);
    EXPECT_EQ(words, c.words);
  }
}

}  // namespace
