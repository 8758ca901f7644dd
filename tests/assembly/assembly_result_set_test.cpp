// The distinct haplotypes of a region, as owned copies.
#include "assembly/assembly_result_set.h"

#include <gtest/gtest.h>

#include <string>

#include "assembly/hap_test_util.h"

namespace {

// Equality is decided by bases alone. An equal later haplotype is dropped whole, while a shorter
// prefix such as ACGTACGTA counts as a different one.
TEST(AssemblyResultSet, KeepsTheFirstOfEqualBasesInInsertionOrder) {
  auto ref = make_reference("ACGTACGTAC", 100);
  auto same = make_haplotype("ACGTACGTAC", 100, "4M1I5M");
  auto prefix = make_haplotype("ACGTACGTA", 100, "9M");
  auto alt = make_haplotype("ACGTTCGTAC", 100, "10M");
  auto secondRef = make_haplotype("TTGTACGTAC", 100, "10M", true);
  // The start and CIGAR of this copy differ from the reference's, yet its bases are equal, so add
  // must still refuse it.
  same->genomeLoc.start = 90;
  AssemblyResultSet set;
  EXPECT_TRUE(set.add(alt.get()));
  EXPECT_TRUE(set.add(ref.get()));
  EXPECT_FALSE(set.add(ref.get()));
  EXPECT_FALSE(set.add(same.get()));
  EXPECT_TRUE(set.add(prefix.get()));
  EXPECT_TRUE(set.add(secondRef.get()));
  ASSERT_EQ(set.haplotypes.size(), 4u);
  const char* order[] = {"ACGTTCGTAC", "ACGTACGTAC", "ACGTACGTA", "TTGTACGTAC"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(hap_bases(*set.haplotypes[i]), order[i]);
  // Two reference haplotypes go in, and the first one stays the set's reference. The pointer is to
  // the set's own copy, at index 1, because alt was added before it.
  EXPECT_EQ(set.refHaplotype, set.haplotypes[1]);
  // A refused duplicate must not overwrite the stored entry: the CIGAR stays 10M, not 4M1I5M.
  EXPECT_EQ(CigarUtils::toString(set.haplotypes[1]->cigar), "10M");
}

// holds answers for bases alone, as add refuses them.
TEST(AssemblyResultSet, HoldsTellsWhatAddWouldRefuse) {
  auto alt = make_haplotype("ACGTTCGTAC", 100, "10M");
  AssemblyResultSet set;
  EXPECT_FALSE(set.holds("ACGTTCGTAC", 10));
  ASSERT_TRUE(set.add(alt.get()));
  // The cases use distinct bases, so adding one can't change the answer for a later one.
  const struct {
    std::string bases;
    bool held;
  } cases[] = {{"ACGTTCGTAC", true}, {"ACGTTCGTA", false}, {"ACGTTCGTACG", false}, {"ACGTACGTAC", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bases);
    EXPECT_EQ(set.holds(c.bases.data(), c.bases.size()), c.held);
    auto h = make_haplotype(c.bases, 100, std::to_string(c.bases.size()) + "M");
    EXPECT_EQ(set.add(h.get()), !c.held);
  }
}

TEST(AssemblyResultSet, OwnsCopiesOfBorrowedBases) {
  std::string bases = "ACGTACGTAC";
  Haplotype h;
  h.bases = bases.data();
  h.len = bases.size();
  h.genomeLoc = {5, 15, kTestContig};
  h.score = 2.5;
  h.cigar = CigarUtils::fromString("10M");
  AssemblyResultSet set;
  ASSERT_TRUE(set.add(&h));
  // Overwriting the source buffer shows whether the set kept the text or only a pointer to it.
  bases.assign(10, 'T');
  const Haplotype& copy = *set.haplotypes[0];
  EXPECT_NE(copy.bases, h.bases);
  EXPECT_TRUE(copy.ownsBases);
  // The string comparison also needs a terminating NUL after the copied bases.
  EXPECT_STREQ(copy.bases, "ACGTACGTAC");
  EXPECT_EQ(copy.genomeLoc.contigName, kTestContig);
  EXPECT_EQ(copy.genomeLoc.start, 5);
  EXPECT_EQ(copy.score, 2.5);
  EXPECT_EQ(set.refHaplotype, nullptr);
}

}  // namespace
