/*
 * Checks text helpers: a tokenizer that keeps its place in a caller's state, a splitter that cuts
 * words in place, substring search, formatted appending and argument joining. Tokenizing leaves
 * the text alone, while splitting writes into its buffer and so works on a copy. Search results
 * are held against std::string::find.
 */
#include "sam/cram/cram_string.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> tokens(const char* s, const char* delims) {
  std::vector<std::string> out;
  cram_token_state st;
  // Only the first call passes the string and delimiters; the nulls after it make the state carry
  // both on. Tokens are not zero-terminated, so each one's end has to come from st.end.
  for (const char* t = cram_tokenize(s, delims, &st); t; t = cram_tokenize(nullptr, nullptr, &st))
    out.emplace_back(t, st.end);
  return out;
}

TEST(CramString, TokenizeLeavesTheStringAlone) {
  struct Case {
    const char* name;
    const char* text;
    const char* delims;
    std::vector<std::string> expected;
  };
  // The high-byte literal is written in pieces because b and c are hex digits and would otherwise
  // be read as part of the escapes before them.
  const Case cases[] = {
      {"one delimiter", "a,b,,c", ",", {"a", "b", "", "c"}},
      {"several delimiters", "a,b;c d", ",; ", {"a", "b", "c", "d"}},
      {"trailing delimiter ends with an empty token", "a,", ",", {"a", ""}},
      {"no delimiter in the text", "abc", ",", {"abc"}},
      {"empty text", "", ",", {""}},
      {"high bytes as delimiters", "a\xf0" "b\x80" "c", "\xf0\x80", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copy = c.text;
    EXPECT_EQ(tokens(copy.c_str(), c.delims), c.expected);
    EXPECT_EQ(copy, c.text);
  }
  // Done stays done until a new string is given.
  cram_token_state st;
  ASSERT_NE(cram_tokenize("x", ",", &st), nullptr);
  EXPECT_EQ(cram_tokenize(nullptr, nullptr, &st), nullptr);
  EXPECT_EQ(cram_tokenize(nullptr, ",", &st), nullptr);
  EXPECT_STREQ(cram_tokenize("y", nullptr, &st), "y");
}

TEST(CramString, SplitWordsInPlace) {
  struct Case {
    const char* name;
    std::string text;
    int sep;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"white space runs", "  ab \t c\n d  ", 0, {"ab", "c", "d"}},
      {"only white space", " \t ", 0, {}},
      {"separator keeps empty words", "a::b:", ':', {"a", "", "b", ""}},
      {"many words grow the offsets", "1 2 3 4 5 6 7 8 9", 0, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buf = c.text;
    std::vector<int32_t> offsets;
    int n = cram_split_words(buf.data(), c.sep, &offsets);
    ASSERT_EQ(n, (int)c.expected.size());
    // Building a string from an offset stops at the first zero byte, so this also shows that each
    // word was terminated inside the buffer.
    for (int i = 0; i < n; ++i) EXPECT_EQ(std::string(buf.c_str() + offsets[i]), c.expected[i]);
  }
}

TEST(CramString, FindSubstringAgreesWithPlainSearch) {
  struct Case {
    std::string hay, needle;
  };
  const Case cases[] = {
      {"hello world", "world"}, {"aaaaab", "aab"},     {"abcabcabd", "abcabd"}, {"abc", "abcd"},
      {"abc", ""},              {"", "a"},             {"xyz", "q"},            {"ANPANMAN", "PANMAN"},
      {"abababab", "abab"},     {"\x01\xff\x80z", "\xff\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hay + " / " + c.needle);
    size_t want = c.hay.find(c.needle);
    const char* got = cram_find_substring(c.hay.data(), c.hay.size(), c.needle.data(), c.needle.size());
    EXPECT_EQ(got ? (size_t)(got - c.hay.data()) : std::string::npos, want);
  }
  // Small alphabets exercise every shift rule; one kept table serves a
  // needle over many texts.
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::string needle, hay;
    // A text of 0 to 59 letters can be empty or shorter than its needle of 1 to 6, and its letter
    // c occurs in no needle.
    int m = 1 + (int)(rng() % 6), n = (int)(rng() % 60);
    for (int i = 0; i < m; ++i) needle += "ab"[rng() % 2];
    // The table belongs to one needle, so each round starts a new one.
    cram_search_table kept;
    for (int k = 0; k < 3; ++k) {
      hay.clear();
      for (int i = 0; i < n; ++i) hay += "abc"[rng() % 3];
      const char* got = cram_find_substring(hay.data(), hay.size(), needle.data(), needle.size(), &kept);
      ASSERT_EQ(got ? (size_t)(got - hay.data()) : std::string::npos, hay.find(needle)) << hay << " " << needle;
    }
  }
  EXPECT_STREQ(cram_find_cstring("one two", "two"), "two");
  // The zero byte must not end the search: the match lies behind it, and the array has no
  // terminator, so the size sets the limit.
  const char buf[] = {'a', 0, 'b', 'c'};
  EXPECT_EQ(cram_find_in_buffer(buf, sizeof(buf), "bc"), buf + 2);
}

TEST(CramString, AppendfGrowsToAPowerOfTwo) {
  std::string text = "ab";
  EXPECT_EQ(cram_text_appendf(&text, "%d-%s", 12, "x"), 4);
  EXPECT_EQ(text, "ab12-x");
  std::string big(100, 'y');
  EXPECT_EQ(cram_text_appendf(&text, "%s", big.c_str()), 100);
  EXPECT_EQ(text, "ab12-x" + big);
  // 6 + 100 characters make 106, and the next power of two is 128.
  EXPECT_GE(text.capacity(), 128u);
}

TEST(CramString, JoinArgs) {
  const char* argv[] = {"prog", "a\tb", "", "c"};
  // A space follows every argument, the last one too, and a tab inside an argument becomes a
  // space. The empty argument adds only its own space, hence the two before c.
  EXPECT_EQ(cram_join_args(4, argv), "prog a b  c ");
  EXPECT_EQ(cram_join_args(1, argv), "prog ");
  EXPECT_EQ(cram_join_args(0, argv), "");
  EXPECT_EQ(cram_join_args(-1, argv), "");
}

}  // namespace
