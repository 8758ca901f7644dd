// Placement of dangling and complete candidates on the reference, batch and
// one at a time.
#include "assembly/local/haplotype_alignment.h"

#include <gtest/gtest.h>

#include <random>

#include "assembly/hap_test_util.h"

namespace {

// A 100-base random reference at 1000 and helpers to edit it.
struct Window {
  std::string R;
  std::unique_ptr<Haplotype> ref;
  // The seed is fixed and mt19937 yields the same sequence everywhere, so each test sees the same
  // bases.
  Window() {
    std::mt19937 rng(11);
    for (int i = 0; i < 100; i++) R += "ACGT"[rng() % 4];
    ref = make_reference(R, 1000);
  }
  std::string snp(std::string s, size_t at) const {
    // A becomes C and anything else becomes A, so the base is sure to change; s is a copy, which
    // leaves the caller's string as it was.
    s[at] = s[at] == 'A' ? 'C' : 'A';
    return s;
  }
  // n bases that differ from R[from + i] and from each other's neighbours.
  std::string junk(size_t from, size_t n) const {
    std::string j;
    for (size_t i = 0; i < n; i++) {
      char b = from + i < R.size() ? R[from + i] : 'A';
      j += b == 'T' ? 'G' : 'T';
    }
    return j;
  }
};

struct Placed {
  std::string bases, cigar;
  int start, stop;
};

std::vector<Placed> placed(const AssemblyResultSet& set) {
  std::vector<Placed> out;
  // Index 0 is the reference, which each test adds before placing anything.
  for (size_t i = 1; i < set.haplotypes.size(); i++) {
    const Haplotype* h = set.haplotypes[i];
    out.push_back({std::string(h->bases, h->len), CigarUtils::toString(h->cigar), h->genomeLoc.start, h->genomeLoc.stop});
  }
  return out;
}

TEST(ComputeCigar, DanglingCandidatesAreCompletedOrClipped) {
  Window w;
  const std::string withSnp = w.snp(w.R, 50);
  struct Case {
    const char* name;
    HaplotypeInfo candidate;
    bool realign;
    std::vector<Placed> expected;
  };
  // The first case has 6 bases ahead of the window and 60 inside it: the 6 are cut and the last 40
  // come from the reference. The next two place 40 bases at 30, followed by 8 that mismatch. With
  // realign the clip is kept, giving 30 reference bases plus 40 as 70M, then 8S, and a stop of
  // 1070; without it the clip is cut and the reference fills in from 70.
  const std::vector<Case> cases = {
      {"starts before the window: completed from the reference",
       {0, w.junk(0, 6) + withSnp.substr(0, 60), false, false, true},
       false,
       {{withSnp, "100M", 1000, 1100}}},
      {"clip inside the window, realigned: soft clip and narrowed location",
       {0, withSnp.substr(30, 40) + w.junk(70, 8), false, true, false},
       true,
       {{withSnp.substr(0, 70) + w.junk(70, 8), "70M8S", 1000, 1070}}},
      {"clip inside the window, not realigned: clip cut and completed",
       {0, withSnp.substr(30, 40) + w.junk(70, 8), false, true, false},
       false,
       {{withSnp, "100M", 1000, 1100}}},
      {"complete candidate aligned as it is",
       {0, withSnp, false, true, true},
       false,
       {{withSnp, "100M", 1000, 1100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssemblyResultSet set;
    set.add(w.ref.get());
    std::vector<HaplotypeInfo> candidates = {c.candidate};
    computeCigar(candidates, set, *w.ref, 0, c.realign, 10);
    std::vector<Placed> got = placed(set);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].bases, c.expected[i].bases);
      EXPECT_EQ(got[i].cigar, c.expected[i].cigar);
      EXPECT_EQ(got[i].start, c.expected[i].start);
      EXPECT_EQ(got[i].stop, c.expected[i].stop);
    }
  }
}

// Candidate order differs from placing order: the complete a goes first, then the 90-base
// candidate, then the 50-base one.
TEST(ComputeCigarIterative, CompleteFirstThenDanglingByScore) {
  Window w;
  const std::string a = w.snp(w.R, 40);
  const std::string b = w.snp(a, 70);  // a with one more SNP: aligned through a
  std::vector<HaplotypeInfo> candidates = {
      {0, w.snp(w.R, 20).substr(10, 50), false, false, false},  // dangling, 50 bases
      {0, b.substr(0, 90), false, true, false},                 // dangling, 90 bases
      {0, a, false, true, true},                                // complete
      {0, w.R, true, true, true},                               // the reference: never placed
  };
  AssemblyResultSet set;
  set.add(w.ref.get());
  computeCigarIterative(candidates, set, *w.ref, 0);
  std::vector<Placed> got = placed(set);
  // Four candidates give three placements, as the one flagged as reference is skipped.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bases, a);
  EXPECT_EQ(got[0].cigar, "100M");
  EXPECT_EQ(got[1].bases, b);
  EXPECT_EQ(got[1].cigar, "100M");
  // The candidate covers 10 to 60 only. The result has the reference base at 70, not the SNP of b,
  // so the missing ends come from the reference and not from the haplotype placed before.
  EXPECT_EQ(got[2].bases, w.snp(w.R, 20));
  EXPECT_EQ(got[2].start, 1000);
  EXPECT_EQ(got[2].stop, 1100);
}

// The third candidate covers 20 to 90 and so carries both SNPs itself; outside that range a equals
// the reference, so either would complete it with the same bases.
TEST(ComputeCigarIterative, DuplicateIsDroppedButStillTheNextTarget) {
  Window w;
  const std::string a = w.snp(w.R, 40);
  std::vector<HaplotypeInfo> candidates = {
      {0, a, false, true, true},
      {0, a, false, true, true},
      {0, w.snp(a, 60).substr(20, 70), false, false, false},
  };
  AssemblyResultSet set;
  set.add(w.ref.get());
  computeCigarIterative(candidates, set, *w.ref, 0);
  std::vector<Placed> got = placed(set);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bases, a);
  EXPECT_EQ(got[1].bases, w.snp(a, 60));
  EXPECT_EQ(got[1].cigar, "100M");
}

TEST(HaplotypeAlignmentTrace, DebugFlagFourTellsEachStep) {
  Window w;
  const std::string withSnp = w.snp(w.R, 50);
  const std::string dangling = withSnp.substr(30, 40) + w.junk(70, 8);
  {
    AssemblyResultSet set;
    set.add(w.ref.get());
    std::vector<HaplotypeInfo> candidates = {{0, dangling, false, true, false}};
    testing::internal::CaptureStderr();
    // The fourth argument holds the debug flags, 0 in the other tests; 4 turns these messages on.
    computeCigar(candidates, set, *w.ref, 4, true, 10);
    std::string err = testing::internal::GetCapturedStderr();
    // The first message is matched only up to its score, which stays open. The realigned range 30
    // to 70 covers just the 40 aligned bases, without the 8 clipped ones.
    for (std::string line : {"DanglingHap " + dangling + " align to ref at 30, cigar 40M8S, matching score (",
                             "DanglingHap " + dangling + " realign to ref at range (30, 70) and got 40M\n"})
      EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  {
    AssemblyResultSet set;
    set.add(w.ref.get());
    std::vector<HaplotypeInfo> candidates = {{0, w.R, true, true, true}, {0, withSnp, false, true, true}};
    testing::internal::CaptureStderr();
    computeCigarIterative(candidates, set, *w.ref, 4);
    std::string err = testing::internal::GetCapturedStderr();
    // A range-for over a braced list needs one element type, so the plain literals are wrapped to
    // match the concatenated string.
    for (std::string line : {std::string("Align to hap :"), "Hap 1 " + withSnp + " align at 0, cigar 100M, matching score (19650)",
                             std::string("Add haplotype 1 : ")})
      EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
}

}  // namespace
