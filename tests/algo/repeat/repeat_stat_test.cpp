// RepeatStat's collection pieces on hand-made references and rows: where
// repeats are found, which sites count, how shard tables add up, and the
// detail file's layout and reading.
#include "algo/repeat/repeat_stat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/printed_test_util.h"

namespace {

using Site = RepeatStat::RepeatSite;

// Sites of the step [a, b) of ref (taken from 0), as "pos:unit:count".
std::vector<std::string> sites_of(const std::string& ref, Locus a, Locus b, const RepeatStat::Param& p) {
  // One slot for each position of the step; a slot whose unitLength is still 0 after the search
  // holds no site.
  std::vector<Site> sites(b - a);
  // The search is also given the bases just before the step, one largest unit's worth, so it can
  // tell a repeat that starts at a from the tail of an earlier one. Near the start of the
  // reference it is clamped to 0, as there is nothing further left.
  const Locus s = a > p.max_repeat_unit_size ? a - p.max_repeat_unit_size : 0;
  // The pointer is moved by s to match the start that is passed along. The end is that of the
  // whole reference and not b, since a repeat may run on past the step.
  find_repeat_sites(ref.data() + s, s, Locus(ref.size()), a, b, p, sites.data());
  std::vector<std::string> out;
  for (Locus i = 0; i < b - a; ++i)
    if (sites[i].unitLength)
      out.push_back(std::to_string(a + i) + ":" + ref.substr(a + i, sites[i].unitLength) + ":" +
                    std::to_string(sites[i].count));
  return out;
}

// Filler without repeats of 1 to 3 bases.
const std::string kFill = "ACGTTGCAAGCTCAGTGATC";

TEST(RepeatSites, FindsRepeatsWhereTheyStart) {
  RepeatStat::Param def;
  RepeatStat::Param min1 = def, min2 = def, unit0 = def;
  // Even a minimum of 1 does not turn a lone copy into a repeat, as the ACGT case shows.
  min1.min_repeat_count = 1;
  min2.min_repeat_count = 2;
  unit0.max_repeat_unit_size = 0;
  struct Case {
    const char* name;
    std::string ref;
    RepeatStat::Param param;
    Locus a, b;
    std::vector<std::string> expect;
  };
  // Ten A at 100-109 between bases that do not extend them.
  std::string polyA = std::string(99, 'C');
  // Bases 0 to 99 cycle through C, G and T, which is itself a repeat that starts at 0. The steps
  // below start at 90 or later, so they must pass over its tail and report only the A run.
  for (size_t i = 0; i < polyA.size(); ++i) polyA[i] = "CGT"[i % 3];
  polyA += "C" + std::string(10, 'A') + "G" + kFill;
  const Case cases[] = {
      {"ten A give one site", polyA, def, 90, 120, {"100:A:10"}},
      {"a step inside the run finds nothing", polyA, def, 103, 120, {}},
      {"a step from the run's second base passes its tail", polyA, def, 101, 120, {}},
      {"ACACAC is AC three times", "GT" + std::string("ACACAC") + "GT", def, 0, 10, {"2:AC:3"}},
      {"ACAC is no repeat by default", "GT" + std::string("ACAC") + "GT", def, 0, 8, {}},
      {"ACAC with min_repeat_count 2", "GT" + std::string("ACAC") + "GT", min2, 0, 8, {"2:AC:2"}},
      {"ACAC with min_repeat_count 1", "GT" + std::string("ACAC") + "GT", min1, 0, 8, {"2:AC:2"}},
      {"a single copy is never a repeat", "ACGT", min1, 0, 4, {}},
      {"N starts nothing", "GT" + std::string("NNNNN") + "GT", def, 0, 9, {}},
      {"AAG three times", "C" + std::string("AAGAAGAAG") + "C", def, 0, 11, {"1:AAG:3"}},
      {"units longer than the largest are not searched", "C" + std::string("AAGTAAGTAAGT") + "C", def, 0, 14, {}},
      {"no unit size finds nothing", "GAAAAAG", unit0, 0, 7, {}},
      {"a repeat is followed past the step's end", "G" + std::string(20, 'T') + "C", def, 0, 5, {"1:T:20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sites_of(c.ref, c.a, c.b, c.param), c.expect);
  }
}

TEST(RepeatSites, EverySiteIsFoundOnceHoweverTheStepsFall) {
  std::string ref;
  // Each round adds 3 to 9 filler bases, a run of 3 to 11 equal bases and three copies of CAG or
  // TG, so repeats of several lengths fall at shifting distances from the step borders.
  for (int i = 0; i < 40; ++i) ref += kFill.substr(0, size_t(3 + i % 7)) + std::string(size_t(3 + i % 9), "ACGT"[i % 4]) +
                                      (i % 3 ? "CAG" : "TG") + (i % 3 ? "CAG" : "TG") + (i % 3 ? "CAG" : "TG");
  RepeatStat::Param p;
  const std::vector<std::string> whole = sites_of(ref, 0, Locus(ref.size()), p);
  // Makes sure there are enough sites for the comparison to mean something.
  ASSERT_GT(whole.size(), 40u);
  // Steps of 1 to 3 bases cut through the repeats at each of their positions; 333 leaves most of
  // them whole.
  for (Locus step : {1u, 2u, 3u, 7u, 50u, 333u}) {
    SCOPED_TRACE(step);
    std::vector<std::string> joined;
    for (Locus a = 0; a < ref.size(); a += step) {
      std::vector<std::string> part = sites_of(ref, a, std::min<Locus>(a + step, Locus(ref.size())), p);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    // The joined steps must equal the single pass in order and number, so a site lost at a border
    // and one reported by two steps both show up.
    EXPECT_EQ(joined, whole);
  }
}

TEST(RepeatSites, AcceptsSitesBelowTheAlleleFraction) {
  struct Case {
    uint64_t ref, ins, del;
    uint32_t minDepth;
    bool counts;
  };
  // All reads together must stay below 1.1 times those at the reference length: with 10 of them
  // the limit is 11, with 20 it is 22. The minimum depth is inclusive, so 5 reads pass a minimum
  // of 5 and fail one of 6.
  const Case cases[] = {
      {10, 1, 1, 1, false},  // T = 12 is not below 11
      {20, 1, 0, 1, true},   // 21 < 22
      {0, 0, 0, 0, false},   // nothing at the reference length never counts
      {0, 1, 0, 1, false},
      {5, 0, 0, 5, true},
      {5, 0, 0, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ref) + "/" + std::to_string(c.ins) + "/" + std::to_string(c.del));
    RepeatStat::Param p;
    p.min_depth = c.minDepth;
    RepeatStat::Counts row;
    // Slot 1 counts reads at the reference length, slot 2 those with one unit more and slot 9
    // those with one unit fewer.
    row.c[1] = c.ref;
    row.c[2] = c.ins;
    row.c[9] = c.del;
    EXPECT_EQ(accept_repeat_site(row, p), c.counts);
  }
}

// Builds a row from slot and value pairs; slots that are not named stay 0.
RepeatStat::Counts counts(std::initializer_list<std::pair<int, uint64_t>> values) {
  RepeatStat::Counts row;
  for (auto [i, v] : values) row.c[i] = v;
  return row;
}

TEST(RepeatStatTable, ShardTablesAddUpUnitByUnit) {
  RepeatStat::StatMap total, a, b;
  a["A"] = std::vector<RepeatStat::Counts>(3);
  a["A"][2] = counts({{1, 5}, {2, 1}, {0, 1}});
  b["A"] = std::vector<RepeatStat::Counts>(3);
  // Slot 0 holds a signed sum in an unsigned field. Adding 1 and -2 wraps around, and read back as
  // int64_t the result is -1, as expected below.
  b["A"][2] = counts({{1, 7}, {9, 2}, {0, uint64_t(-2)}});
  // Only the second shard has this unit, so the merge has to create the entry as well as add to
  // existing ones.
  b["AC"] = std::vector<RepeatStat::Counts>(3);
  b["AC"][0] = counts({{1, 4}});
  merge_stat_maps(total, std::move(a));
  merge_stat_maps(total, std::move(b));
  ASSERT_EQ(total.size(), 2u);
  EXPECT_EQ(total["A"][2].c[1], 12u);
  EXPECT_EQ(total["A"][2].c[2], 1u);
  EXPECT_EQ(total["A"][2].c[9], 2u);
  EXPECT_EQ(int64_t(total["A"][2].c[0]), -1);
  EXPECT_EQ(total["AC"][0].c[1], 4u);
}

std::string write_text(const RepeatStat::StatMap& stats) {
  return printed([&](FILE* f) { write_repeat_detail(f, stats); });
}

RepeatStat::StatMap read_text(const std::string& text, uint32_t maxCount) {
  // The stream is opened for reading only, so dropping const does not let anything write into
  // text.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  RepeatStat::StatMap stats;
  read_repeat_detail(f, maxCount, stats);
  std::fclose(f);
  return stats;
}

TEST(RepeatDetailFile, WritesTheLineLayout) {
  RepeatStat::StatMap stats;
  stats["A"] = std::vector<RepeatStat::Counts>(100);
  // A x12: 3 reads delete one unit, 850 show the reference, 7 insert one.
  stats["A"][11] = counts({{0, 4}, {9, 3}, {1, 850}, {2, 7}});
  stats["A"][4] = counts({{2, 9}});  // no reference-length reads: not written
  stats["AC"] = std::vector<RepeatStat::Counts>(100);
  // Distinct values reveal the column order: slot 0 first and signed, then the deletions from slot
  // 15 down to 9, the reference length in slot 1, and the insertions from slot 2 up to 8.
  stats["AC"][2] = counts({{0, uint64_t(-8)}, {15, 1}, {14, 2}, {13, 3}, {12, 4}, {11, 5}, {10, 6}, {1, 7},
                           {3, 8}, {4, 9}, {5, 10}, {6, 11}, {7, 12}, {8, 13}});
  EXPECT_EQ(write_text(stats),
            "A\t12\t4\t0\t0\t0\t0\t0\t0\t3\t850\t7\t0\t0\t0\t0\t0\t0\n"
            "AC\t3\t-8\t1\t2\t3\t4\t5\t6\t0\t7\t0\t8\t9\t10\t11\t12\t13\n");
  // Read back, every written row comes back as it was.
  RepeatStat::StatMap back = read_text(write_text(stats), 100);
  // This row was left out of the file, so it comes back as zeros; clearing it here lets the loop
  // compare all rows alike.
  stats["A"][4] = RepeatStat::Counts();
  ASSERT_EQ(back.size(), 2u);
  for (const auto& [unit, rows] : stats) {
    // The table is sized by the maximum count given to the reader and not by the lines found: AC
    // has one line but still gets 100 rows.
    ASSERT_EQ(back[unit].size(), 100u);
    for (size_t r = 0; r < rows.size(); ++r)
      for (int i = 0; i < 16; ++i) EXPECT_EQ(back[unit][r].c[i], rows[r].c[i]) << unit << " " << r << " " << i;
  }
}

TEST(RepeatDetailFile, SkipsWhatIsNoRowOfTheTable) {
  // The 16 numbers that follow unit and count: a net change of -1, one read with a unit deleted
  // and 20 at the reference length. Each case puts its own unit and count in front.
  const std::string good = "\t-1\t0\t0\t0\t0\t0\t0\t1\t20\t0\t0\t0\t0\t0\t0\t0\n";
  struct Case {
    const char* name;
    std::string text;
    uint32_t maxCount;
    std::vector<std::string> rows;  // "unit/count/reference reads"
  };
  // A line that does not fit is skipped without an error and leaves no row. A repeated unit and
  // count replaces the earlier row, so the result is 30 reference reads and not 20 + 30 = 50.
  const Case cases[] = {
      {"a good line", "A\t5" + good, 100, {"A/5/20"}},
      {"too few fields", "A\t5\t0\t1\t2\n", 100, {}},
      {"a word for a number", "A\tfive" + good, 100, {}},
      {"count 0", "A\t0" + good, 100, {}},
      {"count above max_repeat_count", "A\t11" + good, 10, {}},
      {"count at max_repeat_count", "A\t10" + good, 10, {"A/10/20"}},
      {"the last line of a unit and count wins",
       "A\t5" + good + "A\t5\t0\t0\t0\t0\t0\t0\t0\t0\t30\t0\t0\t0\t0\t0\t0\t0\n", 100, {"A/5/30"}},
      {"empty lines and comments", "\n# comment\n", 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatStat::StatMap stats = read_text(c.text, c.maxCount);
    std::vector<std::string> rows;
    for (const auto& [unit, table] : stats) {
      // Holds for each unit that was read, even if only one of its rows is filled.
      EXPECT_EQ(table.size(), c.maxCount);
      // Row r holds the copy count r + 1, so the line for count 5 is found at index 4. Rows
      // without observations are passed over.
      for (size_t r = 0; r < table.size(); ++r)
        if (table[r].total())
          rows.push_back(unit + "/" + std::to_string(r + 1) + "/" + std::to_string(table[r].c[1]));
    }
    EXPECT_EQ(rows, c.rows);
  }
}

}  // namespace
