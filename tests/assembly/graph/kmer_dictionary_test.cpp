// Cutting reads into usable stretches and giving k-mers dense ids.
#include "assembly/graph/kmer_dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using GRAPH::KMerFactory;
using GRAPH::ReadSequence;
using GRAPH::ReadSequenceList;
using GRAPH::ReadSequenceWithKmerCache;

TEST(ReadSequenceList, UsableStretches) {
  struct Case {
    const char* name;
    std::string bases;
    std::string quals;  // one character per base; "" = all high
    int minLength;
    char minQual;
    std::vector<std::pair<int, int>> stretches;
  } cases[] = {
      {"all usable", "ACGTACGT", "", 4, 10, {{0, 8}}},
      {"N splits", "ACGTNACGTACGT", "", 4, 10, {{0, 4}, {5, 13}}},
      {"short runs dropped", "ACGNACGTA", "", 4, 10, {{4, 9}}},
      {"lower-case n is a base", "ACGTnACGT", "", 4, 10, {{0, 9}}},
      {"quality at the bound is usable", "ACGTACGT", "55555555", 4, '5', {{0, 8}}},
      {"quality below the bound splits", "ACGTACGTAC", "5555455555", 4, '5', {{0, 4}, {5, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadSequenceList list;
    list.minLength = c.minLength;
    list.minBaseQuality = c.minQual;
    std::string quals = c.quals.empty() ? std::string(c.bases.size(), 'z') : c.quals;
    list.addBases("r1", "S", c.bases.c_str(), quals.c_str(), int(c.bases.size()));
    ASSERT_EQ(list.sequences.size(), c.stretches.size());
    long total = 0;
    int longest = 0;
    for (size_t i = 0; i < c.stretches.size(); i++) {
      const ReadSequence& s = list.sequences[i];
      EXPECT_EQ(s.start, c.stretches[i].first);
      EXPECT_EQ(s.stop, c.stretches[i].second);
      EXPECT_EQ(s.bases, c.bases.c_str());
      EXPECT_FALSE(s.isRef);
      EXPECT_EQ(s.count, 1);
      total += s.stop - s.start;
      longest = std::max(longest, s.stop - s.start);
    }
    EXPECT_EQ(list.count, int(c.stretches.size()));
    EXPECT_EQ(list.totalLength, total);
    EXPECT_EQ(list.maxLength, longest);
  }
}

TEST(ReadSequenceList, PushLeavesTheCountersAlone) {
  ReadSequenceList list;
  list.push("ref", "S", "ACGT", 0, 4, 1, true);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.totalLength, 0);
  ASSERT_EQ(list.sequences.size(), 1u);
  EXPECT_TRUE(list.sequences[0].isRef);
}

TEST(KMerFactory, EqualBasesShareOneId) {
  KMerFactory f;
  std::string a = "ACGTACGT", b = "TTACGTAA";
  int ia = f.intern(a.c_str(), 4, KMerFactory::hashOf(a.c_str(), 4));
  int ib = f.intern(b.c_str() + 2, 4, KMerFactory::hashOf(b.c_str() + 2, 4));
  EXPECT_EQ(ia, ib);
  EXPECT_EQ(f.size(), 1);
  int ic = f.intern(b.c_str(), 4, KMerFactory::hashOf(b.c_str(), 4));
  EXPECT_EQ(ic, 1);
  EXPECT_EQ(f.kmer(ia)->bases, a.c_str());  // the first sighting's bases, not a copy
  EXPECT_EQ(f.kmer(ic)->length, 4);
}

// The index keys on the hash it is given: k-mers that share a hash must
// still get ids of their own, before and after the index grows, and find
// them again; a shorter k-mer with the same hash and leading bases is
// another k-mer.
TEST(KMerFactory, SharedHashesKeepDistinctIds) {
  struct Case {
    const char* name;
    long hash;  // -1: each k-mer's own
  } cases[] = {{"one hash for all", 42}, {"own hashes", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(5);
    std::vector<std::string> texts;
    std::map<std::string, int> want;
    while (texts.size() < 3000) {
      std::string t;
      for (int i = 0; i < 10; i++) t += "ACGT"[rng() % 4];
      if (want.emplace(t, int(texts.size())).second) texts.push_back(t);
    }
    KMerFactory f;
    auto hashOf = [&](const std::string& t, long n) { return c.hash >= 0 ? c.hash : KMerFactory::hashOf(t.c_str(), n); };
    for (const std::string& t : texts) ASSERT_EQ(f.intern(t.c_str(), 10, hashOf(t, 10)), want[t]) << t;
    ASSERT_EQ(f.size(), int(texts.size()));
    // Again, from other copies of the bases, in another order.
    for (size_t i = texts.size(); i-- > 0;) {
      std::string copy = texts[i];
      ASSERT_EQ(f.intern(copy.c_str(), 10, hashOf(copy, 10)), int(i)) << copy;
    }
    const std::string& t = texts[7];
    EXPECT_EQ(f.intern(t.c_str(), 9, c.hash >= 0 ? c.hash : f.kmer(7)->hash), int(texts.size()));
    EXPECT_EQ(f.kmer(int(texts.size()))->length, 9);
    EXPECT_EQ(f.size(), int(texts.size()) + 1);
  }
}

TEST(KMerFactory, CacheCoversPositionsBeforeStart) {
  KMerFactory f;
  ReadSequence s{"S", "r", "NACGTACG", 1, 8, 1, false};
  ReadSequenceWithKmerCache cache(s, 3, f);
  ASSERT_EQ(cache.kmerIds.size(), 6u);
  EXPECT_EQ(std::string(f.kmer(int(cache.kmerIds[0]))->bases, 3), "NAC");
  EXPECT_EQ(cache.kmerIds[1], cache.kmerIds[5]);  // ACG twice
}

// Ids through the successor table must be the ids that hashing every
// position gives, whatever the bytes: lower case and IUPAC letters share
// base codes with other bytes, and must not share ids.
TEST(KMerFactory, SuccessorTableAgreesWithHashingEveryPosition) {
  const std::string alphabet = "ACGTACGTACGTNRYacgtn";
  std::mt19937 rng(7);
  for (int round = 0; round < 30; round++) {
    SCOPED_TRACE(round);
    const int k = 2 + int(rng() % 6);
    // A few base sequences, each then copied with random substitutions, so
    // that successors are shared and diverge.
    std::vector<std::string> texts;
    for (int t = 0; t < 40; t++) {
      std::string s;
      if (t % 4 == 0 || texts.empty()) {
        for (int i = 0; i < 60; i++) s += alphabet[rng() % 12];
      } else {
        s = texts[rng() % texts.size()];
        for (int m = 0; m < 3; m++) s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
      }
      texts.push_back(s);
    }
    KMerFactory f;
    std::vector<ReadSequence> seqs;
    seqs.reserve(texts.size());
    for (size_t t = 0; t < texts.size(); t++)
      seqs.push_back({"S", "r", texts[t].c_str(), 0, int(texts[t].size()), 1, t == 0});
    std::map<std::string, long> idOf;
    for (const ReadSequence& s : seqs) {
      ReadSequenceWithKmerCache cache(s, k, f);
      for (int i = 0; i + k <= s.stop; i++) {
        std::string kmer(s.bases + i, size_t(k));
        long id = cache.kmerIds[size_t(i)];
        ASSERT_EQ(std::string(f.kmer(int(id))->bases, size_t(k)), kmer) << "position " << i;
        auto [it, added] = idOf.emplace(kmer, id);
        ASSERT_EQ(it->second, id) << kmer;
        ASSERT_EQ(f.kmer(int(id))->hash, KMerFactory::hashOf(kmer.c_str(), k));
      }
    }
    EXPECT_EQ(f.size(), int(idOf.size()));
  }
}

TEST(KMerFactory, IdsStayValidAcrossBlocks) {
  // 1000 distinct 6-mers span four blocks of 256 objects.
  std::string text;
  std::mt19937 rng(3);
  for (int i = 0; i < 1200; i++) text += "ACGT"[rng() % 4];
  KMerFactory f;
  ReadSequence s{"S", "r", text.c_str(), 0, int(text.size()), 1, false};
  ReadSequenceWithKmerCache cache(s, 12, f);
  ASSERT_GT(f.size(), 1000);
  for (size_t i = 0; i < cache.kmerIds.size(); i++)
    ASSERT_EQ(std::string(f.kmer(int(cache.kmerIds[i]))->bases, 12), text.substr(i, 12)) << i;
}

}  // namespace
