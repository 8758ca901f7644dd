// The consensus rebuilt by column vote of the aligned clips.
#include "algo/sv/longread/consensus_update.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "assembly/cigar_utils.h"
#include "base/timer.h"
#include "support/sam_reads.h"

namespace {

// One clip per (bases, CIGAR, anchorStart); its read holds exactly the bases.
struct Voters {
  // Owns the reads that the clips point to through raw pointers, so it has to live as long as the
  // clips are used.
  std::unique_ptr<samtext::SamReads> sam;
  std::vector<AlignedClip> clips;
  struct Spec {
    std::string bases, cigar;
    int anchor;
  };
  explicit Voters(const std::vector<Spec>& specs) {
    std::string text = "@SQ\tSN:chr7\tLN:100000\n";
    // The record gets a plain full-length match whatever the spec's CIGAR says; that CIGAR goes
    // only onto the clip below. "AAAA" with "2M1D2M" is thus a 4M record.
    for (size_t i = 0; i < specs.size(); ++i)
      text += "v" + std::to_string(i) + "\t0\tchr7\t101\t60\t" + std::to_string(specs[i].bases.size()) +
              "M\t*\t0\t0\t" + specs[i].bases + "\t*\n";
    sam = std::make_unique<samtext::SamReads>(text);
    for (size_t i = 0; i < specs.size(); ++i) {
      AlignedClip c;
      c.rc.read = sam->reads[i].get();
      c.rc.endOffset = int32_t(specs[i].bases.size());
      // Together with the contig name chr7 this shows up in the trace test as "chr7:4321".
      c.rc.leftPos = 4321;
      c.cigar = CigarUtils::fromString(specs[i].cigar);
      c.anchorStart = specs[i].anchor;
      clips.push_back(std::move(c));
    }
  }
};

struct VoteCase {
  const char* name;
  std::string consensus;
  std::vector<Voters::Spec> clips;
  std::string expected;
  bool changed;
};

// Ties do not depend on the order of the clips: with two votes each for G and C at column 2, C
// wins although a G clip comes first. The empty allele comes before T in the same way, so that
// column vanishes and five bases become four.
const VoteCase kCases[] = {
    // The insertion joins the eighth base at the sixth column.
    {"insertion_joins_the_next_base", "ACGTACGTAC", {{"ACGTAGGCGTAC", "5M2I5M", 0}}, "ACGTAGGCGTAC", true},
    // The inserted base at the fourth column, nothing at the fifth.
    {"insertion_then_deletion", "ACGGGCGT", {{"ACGTCGT", "3M1I2D3M", 0}}, "ACGTCGT", true},
    {"tie_goes_to_the_first_allele",
     "AAAAA",
     {{"AAGAA", "5M", 0}, {"AACAA", "5M", 0}, {"AAGAA", "5M", 0}, {"AACAA", "5M", 0}},
     "AACAA",
     true},
    {"tie_with_the_empty_allele_removes_the_column",
     "AAAAA",
     {{"AATAA", "5M", 0}, {"AAAA", "2M1D2M", 0}, {"AATAA", "5M", 0}, {"AAAA", "2M1D2M", 0}},
     "AAAA",
     true},
    {"majority_wins", "AAAAA", {{"AAGAA", "5M", 0}, {"AACAA", "5M", 0}, {"AAGAA", "5M", 0}}, "AAGAA", true},
    // Soft-clipped bases vote nothing; an insertion left at the end is dropped.
    {"clips_and_trailing_insertion", "CCCC", {{"TTCGCCGG", "2S4M2I", 0}}, "CGCC", true},
    {"uncovered_columns_keep_their_bases", "ACGTACGTAC", {{"GTA", "3M", 2}}, "ACGTACGTAC", false},
    {"no_clips", "ACGT", {}, "ACGT", false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VoteCase; without it a failing case is printed as raw bytes.
void PrintTo(const VoteCase& c, std::ostream* os) { *os << c.name; }

class ConsensusVote : public ::testing::TestWithParam<VoteCase> {};

TEST_P(ConsensusVote, RebuildsTheConsensus) {
  const VoteCase& c = GetParam();
  Voters voters(c.clips);
  // A copy, because the vote edits the string in place and the parameter is const.
  std::string consensus = c.consensus;
  EXPECT_EQ(updateConsensus(consensus, voters.clips, false), c.changed);
  EXPECT_EQ(consensus, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsensusVote, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VoteCase>& info) { return info.param.name; });

TEST(ConsensusVoteResult, AnUnchangedConsensusIsLeftUntouched) {
  Voters voters({{"ACGTACGTAC", "10M", 0}});
  std::string consensus = "ACGTACGTAC";
  // Forces a heap buffer: ten bases would fit the string's inline storage, whose address stays the
  // same even when the contents are replaced.
  consensus.reserve(64);
  const char* data = consensus.data();
  const size_t capacity = consensus.capacity();
  EXPECT_FALSE(updateConsensus(consensus, voters.clips, false));
  EXPECT_EQ(consensus.data(), data);
  EXPECT_EQ(consensus.capacity(), capacity);
}

TEST(ConsensusVoteResult, TraceShowsVotesChangesAndUncoveredColumns) {
  // All three clips cover columns 0 to 2 only. Column 1 goes to G by two votes to one, while
  // column 3 has no votes, is reported and keeps its T.
  Voters voters({{"AGA", "3M", 0}, {"AGA", "3M", 0}, {"ACA", "3M", 0}});
  std::string consensus = "ACAT";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(updateConsensus(consensus, voters.clips, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "1/C(1)/G(2)* Err : allele empty around chr7:4321\n"
            "\nChanged:1:C->G \nnewConsensus len=4 : AGAT update\n");
  EXPECT_EQ(consensus, "AGAT");
}

TEST(ConsensusVoteResult, TimedAsUpdateConsensus) {
  TimerStat* timer = get_timer("updateConsensus");
  // The timer is shared by name across the process, so only the difference counts. A call without
  // clips still adds one.
  const uint32_t before = timer->timed_calls.load();
  std::string consensus = "ACGT";
  EXPECT_FALSE(updateConsensus(consensus, {}, false));
  EXPECT_EQ(timer->timed_calls.load(), before + 1);
}

}  // namespace
