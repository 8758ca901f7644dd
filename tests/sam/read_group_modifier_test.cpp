/*
 * Checks the replace_rg option from its text to its effect on header lines and records. The parse
 * tests pin how an option such as g=ID:h splits into an old ID and a tag map, and which exception
 * text a refused option gives. The modify test passes the tags of header lines through a modifier,
 * and the transform test passes raw records through a cloned ReadGroupReadTransform.
 */
#include "sam/read_group_modifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/record_builder.h"

namespace {

using Tags = std::map<std::string, std::string>;

struct ParseCase {
  const char* name;
  const char* option;
  std::string oldId, newId;
  Tags tags;
  bool idChanged;
};

class ReplaceRgParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ReplaceRgParse, SplitsOldIdAndTags) {
  const ParseCase& c = GetParam();
  ReadGroupModifier m(c.option, 3);
  EXPECT_EQ(m.input(), 3);
  EXPECT_EQ(m.oldId(), c.oldId);
  EXPECT_EQ(m.newId(), c.newId);
  EXPECT_EQ(m.tags(), c.tags);
  EXPECT_EQ(m.idChanged(), c.idChanged);
  // The caller owns the returned transform. Null is expected when old and new ID are equal, as for
  // g=ID:g, where the records already carry the right group.
  std::unique_ptr<RawReadFilter> transform(m.makeTransform());
  EXPECT_EQ(transform != nullptr, c.idChanged);
}

// In these literals \\t reaches the parser as a backslash and a t, while the \t of RealTabs is one
// tab character; both must separate tags. KS in OtherEscapes has no colon and gets an empty value.
const ParseCase kParse[] = {
    {"EscapedTabs", "grp1=ID:grp1b\\tSM:sampleA\\tLB:lib1", "grp1", "grp1b",
     {{"ID", "grp1b"}, {"SM", "sampleA"}, {"LB", "lib1"}}, true},
    {"RealTabs", "g=ID:g\tSM:s", "g", "g", {{"ID", "g"}, {"SM", "s"}}, false},
    {"OtherEscapes", "g=ID:h\\tDS:a\\\\b\\nc\\tKS", "g", "h", {{"ID", "h"}, {"DS", "a\\b\nc"}, {"KS", ""}}, true},
    {"LaterTagWins", "g=ID:a\\tID:b", "g", "b", {{"ID", "b"}}, true},
    {"EmptyOldId", "=ID:x", "", "x", {{"ID", "x"}}, true},
    {"ValueKeepsItsColons", "g=ID:g\\tDS:a:b", "g", "g", {{"ID", "g"}, {"DS", "a:b"}}, false},
};

// The framework accepts only letters, digits and underscores in these names, and each must be
// unique within the table.
INSTANTIATE_TEST_SUITE_P(Table, ReplaceRgParse, testing::ValuesIn(kParse),
                         [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// The suite name does not clash with the fixture, because the parameterized tests are registered
// as Table/ReplaceRgParse.
TEST(ReplaceRgParse, RefusesBadValuesWithTheOptionAsGiven) {
  const struct {
    const char* option;
    std::string message;
  } cases[] = {
      {nullptr, "Error: replace_rg: Empty option\n"},
      {"ID:x", "Error: replace_rg: Invalid option \"ID:x\"\n"},
      {"g=SM:s", "Error: replace_rg: Invalid option \"g=SM:s\", no ID for readgroup g\n"},
      // An unknown escape would otherwise cut the value short.
      {"g=ID:h\\xSM:s", "Error: replace_rg: Invalid option \"g=ID:h\\xSM:s\"\n"},
      {"g\\q=ID:h", "Error: replace_rg: Invalid option \"g\\q=ID:h\"\n"},
      {"g=ID:h\\", "Error: replace_rg: Invalid option \"g=ID:h\\\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "(null)");
    try {
      ReadGroupModifier m(c.option, 0);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ReplaceRgModify, RewritesOnlyItsReadGroupOfItsInput) {
  ReadGroupModifier m("g=ID:h\\tSM:s2", 1);
  const Tags line = {{"ID", "g"}, {"SM", "s1"}, {"LB", "l"}};
  // The option's tags replace the old line as a whole, so LB:l must be gone afterwards and not
  // merged in.
  const Tags replaced = {{"ID", "h"}, {"SM", "s2"}};
  const struct {
    const char* name;
    const char* type;
    Tags tags;
    int input;
    bool changed;
    Tags after;
  } cases[] = {
      {"Replaced", "RG", line, 1, true, replaced},
      {"OtherInput", "RG", line, 0, false, line},
      {"OtherType", "SQ", line, 1, false, line},
      {"OtherId", "RG", {{"ID", "x"}, {"SM", "s1"}}, 1, false, {{"ID", "x"}, {"SM", "s1"}}},
      {"NoId", "RG", {{"SM", "s1"}}, 1, false, {{"SM", "s1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tags t = c.tags;
    EXPECT_EQ(m.modify(c.type, &t, c.input), c.changed);
    EXPECT_EQ(t, c.after);
  }
  // A line that already carries the replacement is unchanged.
  ReadGroupModifier same("g=ID:g\\tSM:s", 0);
  Tags already = {{"ID", "g"}, {"SM", "s"}};
  EXPECT_FALSE(same.modify("RG", &already, 0));
  // The probe line of an input without read groups is taken by an empty old ID.
  ReadGroupModifier add("=ID:x\\tSM:u", 0);
  Tags probe = {{"ID", ""}};
  EXPECT_TRUE(add.modify("RG", &probe, 0));
  EXPECT_EQ(probe, (Tags{{"ID", "x"}, {"SM", "u"}}));
}

std::vector<uint8_t> record_bytes(const bam1_t* b) { return std::vector<uint8_t>(b->data, b->data + b->data_len); }

TEST(ReplaceRgTransform, GivesTheNewIdToTheOldGroupsRecords) {
  using testrec::aux_z;
  using testrec::cat;
  // The field after is read only for rows with rewritten set, so the others leave it empty. The gg
  // row catches a comparison that stops at the length of the old ID.
  const struct {
    const char* name;
    std::string oldId;
    int input;
    std::vector<uint8_t> aux;
    bool rewritten;
    std::vector<uint8_t> after;
  } cases[] = {
      {"OldIdMovesToTheEnd", "g", 0, cat({aux_z("RG", "g"), aux_z("XA", "t")}), true,
       cat({aux_z("XA", "t"), aux_z("RG", "h")})},
      {"OtherIdUntouched", "g", 0, cat({aux_z("RG", "gg"), aux_z("XA", "t")}), false, {}},
      {"OtherInputUntouched", "g", 1, aux_z("RG", "g"), false, {}},
      {"NoReadGroupUntouched", "g", 0, aux_z("XA", "t"), false, {}},
      {"EmptyOldIdFillsMissing", "", 0, aux_z("XA", "t"), true, cat({aux_z("XA", "t"), aux_z("RG", "h")})},
      {"EmptyOldIdFillsEmpty", "", 0, aux_z("RG", ""), true, aux_z("RG", "h")},
      {"EmptyOldIdKeepsNamed", "", 0, aux_z("RG", "g"), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadGroupReadTransform t(c.oldId, "h", 0);
    // The clone is what runs, so a copy that lost an ID or the input number would fail the rows.
    std::unique_ptr<RawReadFilter> copy(t.clone());
    EXPECT_EQ(copy->name, "ReadGroupReadTransform");
    testrec::Spec s;
    s.aux = c.aux;
    testrec::RecordPtr rec = testrec::make(s);
    // Taken before apply, which edits the record in place and returns the same pointer.
    std::vector<uint8_t> before = record_bytes(rec.get());
    EXPECT_EQ(copy->apply(rec.get(), c.input), rec.get());
    if (!c.rewritten) {
      EXPECT_EQ(record_bytes(rec.get()), before);
      continue;
    }
    std::vector<uint8_t> aux(bam_get_aux(rec.get()), rec->data + rec->data_len);
    EXPECT_EQ(aux, c.after);
    // The record stores l_aux apart from data_len, so the right bytes alone do not prove that it
    // was updated.
    EXPECT_EQ(rec->l_aux, static_cast<int32_t>(c.after.size()));
  }
}

}  // namespace
