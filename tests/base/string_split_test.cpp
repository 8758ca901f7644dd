/*
 * Pins down how a family of splitting helpers and one joining helper treat empty pieces, repeated
 * keys and repeated separators. The helpers differ on purpose-relevant edges: some drop a trailing
 * empty piece and others keep it, and for a repeated key one map filler keeps the last value,
 * another the first. Outputs are often filled beforehand, to show whether a call appends,
 * overwrites or clears.
 */
#include "base/string_split.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

TEST(SplitPair, FirstOccurrenceOnly) {
  std::string a = "x", b = "y";
  split_pair("key=val=more", "=", a, b);
  EXPECT_EQ(a, "key");
  EXPECT_EQ(b, "val=more");
  // The second output still holds "val=more" from the call above, so the empty result proves that
  // it is reset when no separator is found.
  split_pair("noseparator", "::", a, b);
  EXPECT_EQ(a, "noseparator");
  EXPECT_EQ(b, "");
  split_pair("a::b", "::", a, b);
  EXPECT_EQ(b, "b");
}

TEST(SplitList, MiddleEmptyPiecesKeptTrailingOneDropped) {
  struct Case {
    const char* text;
    const char* sep;
    Strings want;
  };
  const Case cases[] = {
      {"a,,b,", ",", {"a", "", "b"}}, {"", ",", {}},          {",", ",", {""}},
      {"abc", ",", {"abc"}},           {"a--b--c", "--", {"a", "b", "c"}}, {"a", "", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Strings copied = {"kept"};  // appended, not cleared
    split_string_list(c.text, c.sep, copied);
    Strings want = {"kept"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(copied, want);

    // The in-place variant takes a writable buffer, so the literal is copied first, with the + 1
    // bringing its terminator along.
    std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
    std::vector<char*> pieces;
    split_in_place(buf.data(), c.sep, pieces);
    // The pieces are raw pointers, so they are turned into strings while `buf` is still alive.
    Strings in_place(pieces.begin(), pieces.end());
    EXPECT_EQ(in_place, c.want);
  }
}

TEST(SplitKeyValues, MapReplacesListKeepsOrder) {
  // The old "z" entry survives, so the map is added to and not cleared; only a repeated key is
  // overwritten.
  Map map = {{"z", "old"}};
  split_key_value_map("a=1,b,a=3", ",", "=", map);
  EXPECT_EQ(map, (Map{{"a", "3"}, {"b", ""}, {"z", "old"}}));

  std::vector<std::pair<std::string, std::string>> list;
  // The doubled separator yields a pair of empty strings, but the final one adds nothing.
  split_key_value_list("x:1;;y:2:3;", ";", ":", list);
  std::vector<std::pair<std::string, std::string>> want = {{"x", "1"}, {"", ""}, {"y", "2:3"}};
  EXPECT_EQ(list, want);
}

TEST(TokenizeKeyValues, FirstOccurrenceWins) {
  Map out;
  tokenize_key_values("a=1,b,a=3", out, ',', '=');
  EXPECT_EQ(out, (Map{{"a", "1"}, {"b", ""}}));
  out.clear();
  tokenize_key_values("k=v=w,,m=,", out, ',', '=');
  EXPECT_EQ(out, (Map{{"", ""}, {"k", "v=w"}, {"m", ""}}));
  out.clear();
  tokenize_key_values("", out, ',', '=');
  EXPECT_TRUE(out.empty());
}

TEST(SplitByChar, EveryFieldKept) {
  struct Case {
    std::string text;
    Strings want;
  };
  // An empty text gives one empty field and "a," gives two fields, where split_string_list gives
  // none and one.
  const Case cases[] = {{",x", {"", "x"}}, {"", {""}}, {"a,", {"a", ""}}, {"a,b,,c", {"a", "b", "", "c"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_by_char(c.text, ','), c.want);
  }
}

TEST(JoinStrings, SeparatorOnlyAfterSomething) {
  // A separator is written once the result has text: leading empty items vanish, while one in the
  // middle leaves "a::b".
  EXPECT_EQ(join_strings({"a", "b", "c"}, ':'), "a:b:c");
  EXPECT_EQ(join_strings({"", "", "a", "b"}, ':'), "a:b");
  EXPECT_EQ(join_strings({"a", "", "b"}, ':'), "a::b");
  EXPECT_EQ(join_strings({}, ':'), "");
}

}  // namespace
