// Pair-end record indexes: where each record is filed from either end, which
// records of the wrong shape are reported or removed, the mates' values
// that filtering copies, and when the progress lines appear.
#include "algo/sv/pairend_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One end as the tests write it. matePos has to equal the other end's pos for filtering to keep a
// pair, and info is the value filtering copies to the mate.
struct EndSpec {
  uint16_t contig;
  uint32_t pos;
  int32_t info;
  uint32_t matePos;
};

// Nothing is validated here, so tests can build records with a wrong number of ends or an unknown
// mode. The ends are held by unique_ptr, so moving the record into a map leaves their addresses
// unchanged.
PairEndRecord record(unsigned mode, int sample, int slot, const std::vector<EndSpec>& ends) {
  PairEndRecord r;
  r.mode = mode;
  r.sample = sample;
  r.slot = slot;
  for (const EndSpec& s : ends) {
    auto e = std::make_unique<PairEnd>();
    e->contig = s.contig;
    e->pos = s.pos;
    e->info = s.info;
    e->matePos = s.matePos;
    r.ends.push_back(std::move(e));
  }
  return r;
}

// The end lists filed under (c0, p0, c1, p1) of one map, or none.
std::vector<const PairEndRecord::Ends*> at(const PairEndMap& m, uint16_t c0, uint32_t p0, uint16_t c1, uint32_t p1) {
  // Uses find at each level because operator[] would add empty levels and cannot be called on a
  // const map.
  auto a = m.find(c0);
  if (a == m.end()) return {};
  auto b = a->second.find(p0);
  if (b == a->second.end()) return {};
  auto c = b->second.find(c1);
  if (c == b->second.end()) return {};
  auto d = c->second.find(p1);
  return d == c->second.end() ? std::vector<const PairEndRecord::Ends*>{} : d->second;
}

// Counts list entries over the whole index, so an entry filed in an unexpected place shows up even
// when the lookups by key succeed.
size_t filed(const PairEndIndex& index) {
  size_t n = 0;
  for (const auto& modes : index)
    for (const auto& slots : modes)
      for (const auto& m : slots)
        for (const auto& [c0, byPos] : m)
          for (const auto& [p0, byC1] : byPos)
            for (const auto& [c1, byP1] : byC1)
              for (const auto& [p1, v] : byP1) n += v.size();
  return n;
}

// The first three records are well formed and give 2 + 2 + 1 = 5 entries. The fourth has three
// ends where its mode takes two, and the last has a proper pair of ends, so only its mode is at
// fault. The name prefixes fix the order in which messages appear.
PairEndRecords mixed() {
  PairEndRecords rs;
  rs.emplace("a_ai", record(kPairAI, 1, 0, {{2, 100, 7, 900}, {3, 900, 8, 100}}));
  rs.emplace("b_ao", record(kPairAO, 0, 1, {{1, 50, 0, 70}, {1, 70, 0, 50}}));
  rs.emplace("c_h", record(kPairH, 1, 1, {{4, 5, 0, 0}}));
  rs.emplace("d_ai3", record(kPairAI, 0, 0, {{1, 1, 0, 2}, {1, 2, 0, 1}, {1, 3, 0, 1}}));
  rs.emplace("e_mode5", record(5, 0, 0, {{1, 1, 0, 2}, {1, 2, 0, 1}}));
  return rs;
}

TEST(PairEndIndexes, SortFilesEveryRecordFromEitherEnd) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    const PairEndRecords rs = mixed();
    PairEndIndex index;
    // A stale entry goes when the index is rebuilt.
    index[0][0][0][9][9][9][9].push_back(nullptr);
    testing::internal::CaptureStderr();
    SortPairEnds(rs, index, verbose);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto* ai = &rs.at("a_ai").ends;
    const auto* ao = &rs.at("b_ao").ends;
    const auto* h = &rs.at("c_h").ends;
    // The indexes are sample, mode and slot. For an AI record the slot is the number of the end
    // looked up from, 0 then 1, while AO and H records use their own slot field, so both AO
    // lookups below read slot 1.
    EXPECT_EQ(at(index[1][0][0], 2, 100, 3, 900), std::vector<const PairEndRecord::Ends*>{ai});
    EXPECT_EQ(at(index[1][0][1], 3, 900, 2, 100), std::vector<const PairEndRecord::Ends*>{ai});
    EXPECT_EQ(at(index[0][1][1], 1, 50, 1, 70), std::vector<const PairEndRecord::Ends*>{ao});
    EXPECT_EQ(at(index[0][1][1], 1, 70, 1, 50), std::vector<const PairEndRecord::Ends*>{ao});
    // A single-ended record has no partner, so it is filed under contig 65535 and position 0 in
    // the partner's place.
    EXPECT_EQ(at(index[1][2][1], 4, 5, 65535, 0), std::vector<const PairEndRecord::Ends*>{h});
    EXPECT_EQ(filed(index), 5u);
    // An unknown mode is reported even when quiet, a wrong end count only when verbose. The 5 in
    // the last message is the number of records, including the two not filed, and only happens to
    // equal the number of entries.
    EXPECT_EQ(err, verbose ? "Wrong AI PE sizes (2) 3\nUnrecognized pair mode: 5\n\rAfter sorting, there are 5 pair ends\n"
                           : "Unrecognized pair mode: 5\n");
  }
}

TEST(PairEndIndexes, ProgressCountsEveryRecordWhenSorting) {
  PairEndRecords rs;
  char name[16];
  for (int i = 1; i <= 20001; ++i) {
    // Zero padding makes name order equal number order, so the misshapen record really is the
    // 10,000th one visited.
    std::snprintf(name, sizeof name, "r%06d", i);
    // The 10,000th record has the wrong shape: it still counts.
    rs.emplace(name, i == 10000 ? record(kPairH, 0, 0, {}) : record(kPairH, 0, 0, {{1, uint32_t(i), 0, 0}}));
  }
  PairEndIndex index;
  testing::internal::CaptureStderr();
  SortPairEnds(rs, index, true);
  // The complaint about the 10,000th record comes before its progress text, and the total of 20001
  // includes that record although it is not filed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Wrong H PE sizes (1) 0\n\rProcessed 10000\rProcessed 20000\rAfter sorting, there are 20001 pair ends\n");
  EXPECT_EQ(filed(index), 20000u);
}

TEST(PairEndIndexes, FilterRemovesNamedUnmatchedAndMisshapenRecords) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    PairEndRecords rs = mixed();
    // One wrong direction is enough to drop a pair: the second end points correctly to 10, but the
    // first expects its mate at 30 and the second end is at 20.
    rs.emplace("f_unmatched", record(kPairAO, 0, 0, {{1, 10, 0, 30}, {1, 20, 0, 10}}));
    PairEndRecord missing = record(kPairAI, 0, 0, {{1, 10, 0, 20}});
    // The list has the right length but a null second end, so a check of the size alone would not
    // catch it.
    missing.ends.push_back(nullptr);
    rs.emplace("g_missing", std::move(missing));
    rs.emplace("h_named", record(kPairH, 0, 0, {{1, 1, 0, 0}}));
    // The first name belongs to a well-formed record that would otherwise stay; the second matches
    // nothing and is still announced as removed when verbose.
    std::vector<std::string> remove{"h_named", "absent"};
    PairEndIndex index;
    testing::internal::CaptureStderr();
    FilterPairEnds(rs, remove, index, verbose);
    const std::string err = testing::internal::GetCapturedStderr();
    // Filtering empties the caller's list, so the names cannot be reused afterwards.
    EXPECT_TRUE(remove.empty());
    std::vector<std::string> kept;
    for (const auto& [n, r] : rs) kept.push_back(n);
    EXPECT_EQ(kept, (std::vector<std::string>{"a_ai", "b_ao", "c_h"}));
    // Each end now carries its mate's value.
    EXPECT_EQ(rs.at("a_ai").ends[0]->mateInfo, 8);
    EXPECT_EQ(rs.at("a_ai").ends[1]->mateInfo, 7);
    // The index is filled by the same call, from the three surviving records only. Its entries
    // point into rs, so erasing a record later would leave them dangling.
    EXPECT_EQ(filed(index), 5u);
    EXPECT_EQ(at(index[1][0][1], 3, 900, 2, 100), std::vector<const PairEndRecord::Ends*>{&rs.at("a_ai").ends});
    // The counts go from 8 records to 7 once h_named is gone, then to 3. The three-ended record
    // and the one with the null end are dropped without a message.
    EXPECT_EQ(err, verbose ? "ring step 1, there are 8 pair ends\nRemoving h_named\nRemoving absent\n"
                             "Before filtering, there are 7 pair ends\nUnrecognized pair mode: 5\n"
                             "Unmatched read pos f_unmatched\n\rAfter filtering, there are 3 pair ends\n"
                           : "Unrecognized pair mode: 5\n");
  }
}

TEST(PairEndIndexes, FilterProgressOnlyWhenAKeptRecordLandsOnTheCount) {
  for (bool removeTenThousandth : {false, true}) {
    SCOPED_TRACE(removeTenThousandth ? "removed" : "kept");
    PairEndRecords rs;
    char name[16];
    for (int i = 1; i <= 10001; ++i) {
      std::snprintf(name, sizeof name, "r%06d", i);
      // A mate position of 99 does not match the second end at 2, so this record is removed just
      // as the count reaches 10,000.
      const uint32_t mate = removeTenThousandth && i == 10000 ? 99 : 2;
      rs.emplace(name, record(kPairAI, 0, 0, {{1, 1, 0, mate}, {1, 2, 0, 1}}));
    }
    std::vector<std::string> none;
    PairEndIndex index;
    testing::internal::CaptureStderr();
    FilterPairEnds(rs, none, index, true);
    const std::string err = testing::internal::GetCapturedStderr();
    // With that record removed, exactly 10,000 are kept and still no progress appears: the count
    // runs over visited records, and the text is printed only if the record at the multiple is
    // kept.
    EXPECT_EQ(err.find("\rProcessed 10000") != std::string::npos, !removeTenThousandth) << err;
    EXPECT_EQ(rs.size(), removeTenThousandth ? 10000u : 10001u);
  }
}

TEST(PairEndIndexes, PositionIndexTakesEachEndAndLeavesOutMisfits) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    PairEndRecords rs = mixed();
    // The ends match each other properly, so the skip flag alone keeps this record out of the
    // index.
    PairEndRecord skipped = record(kPairAI, 0, 0, {{6, 6, 0, 7}, {6, 7, 0, 6}});
    skipped.skip = true;
    rs.emplace("f_skipped", std::move(skipped));
    PairEndPosIndex index;
    testing::internal::CaptureStderr();
    IndexPairEndsByPos(rs, index, verbose);
    const std::string err = testing::internal::GetCapturedStderr();
    // Looks up one end by contig and position, with no partner in the key. The lists hold pointers
    // to whole records, not to their end lists.
    auto recs = [&](int sample, int mode, int slot, uint16_t c, uint32_t p) {
      const auto& m = index[sample][mode][slot];
      auto a = m.find(c);
      if (a == m.end()) return std::vector<const PairEndRecord*>{};
      auto b = a->second.find(p);
      return b == a->second.end() ? std::vector<const PairEndRecord*>{} : b->second;
    };
    const PairEndRecord* ai = &rs.at("a_ai");
    const PairEndRecord* ao = &rs.at("b_ao");
    EXPECT_EQ(recs(1, 0, 0, 2, 100), std::vector<const PairEndRecord*>{ai});
    EXPECT_EQ(recs(1, 0, 1, 3, 900), std::vector<const PairEndRecord*>{ai});
    EXPECT_EQ(recs(0, 1, 1, 1, 50), std::vector<const PairEndRecord*>{ao});
    EXPECT_EQ(recs(0, 1, 1, 1, 70), std::vector<const PairEndRecord*>{ao});
    EXPECT_EQ(recs(1, 2, 1, 4, 5), std::vector<const PairEndRecord*>{&rs.at("c_h")});
    EXPECT_TRUE(recs(0, 0, 0, 6, 6).empty());
    // The three-ended record is nowhere, not in a slot beyond the two.
    EXPECT_TRUE(recs(0, 0, 0, 1, 1).empty());
    EXPECT_TRUE(recs(0, 0, 1, 1, 2).empty());
    EXPECT_EQ(err, verbose ? "Wrong AI PE sizes (2) 3\nUnrecognized pair mode: 5\n" : "Unrecognized pair mode: 5\n");
  }
}

}  // namespace
