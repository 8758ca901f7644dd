// Insertion candidates from a piece cluster aligned away from the site and
// the two link clusters that join its ends to the flanks.
#include "algo/sv/longread/insertion_candidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The site's contig is named per case (the name is borrowed); the piece
// lies on "chr2".
std::vector<Contig> contigs_with_site(const std::string& site) {
  return {{site.c_str(), 0, 1000000}, {"chr2", 0, 1000000}};
}

SVCandidateWithReads cand(int32_t tid0, uint32_t pos0, bool fwd0, int32_t tid1, uint32_t pos1, bool fwd1,
                          int32_t span, bool link, std::set<std::string> names, int32_t slack = 0) {
  SVCandidateWithReads c;
  c.bnds[0] = {tid0, pos0, fwd0};
  c.bnds[1] = {tid1, pos1, fwd1};
  c.readSpan = span;
  c.isLink = link;
  c.pos1Min = int32_t(pos0) - slack;
  c.pos1Max = int32_t(pos0) + slack;
  c.pos2Min = int32_t(pos1) - slack;
  c.pos2Max = int32_t(pos1) + slack;
  c.readNames = std::move(names);
  c.support = int32_t(c.readNames.size());
  return c;
}

const std::set<std::string> kReads = {"a", "b", "c"};

// A piece of `span` read bases aligned to chr2:[50000, 51000), linked at its
// start to the left flank ending at site:10000 and at its end to the right
// flank starting there.
struct Dispersed {
  SVCandidateWithReads piece = cand(1, 50000, false, 1, 51000, true, 1000, false, kReads);
  SVCandidateWithReads left = cand(0, 10000, true, 1, 50000, false, 0, true, kReads, 20);
  SVCandidateWithReads right = cand(0, 10000, false, 1, 51000, true, 0, true, kReads, 20);
  std::deque<SVCandidateWithReads> list() const { return {piece, left, right}; }
};

struct Generated {
  std::deque<SVCandidateWithReads> cands;
  std::string err;
};

Generated run(std::deque<SVCandidateWithReads> cands, const std::string& site = "chr1", int debug = 2) {
  const std::vector<Contig> contigs = contigs_with_site(site);
  const LongReadSvParam param;
  const SvCluster cl(contigs, param, nullptr, debug);
  testing::internal::CaptureStderr();
  generate_sv(cl, cands);
  return {cands, testing::internal::GetCapturedStderr()};
}

std::string line(const SVCandidateWithReads& c, const std::string& site = "chr1") {
  return candidate_line(c, contigs_with_site(site));
}

const char kInsertion[] = "\t10000\t+\t%s\t10000\t-\t1000\tS\t3\t9980\t10020\t9980\t10020\ta,b,c\n";

std::string insertion_at(const std::string& site) {
  return site + std::string(kInsertion).replace(std::string(kInsertion).find("%s"), 2, site);
}

TEST(GenerateSv, InsertionAtTheSiteOnPrimaryContigs) {
  for (const char* site : {"chr1", "1", "chrX"}) {
    SCOPED_TRACE(site);
    const Generated r = run(Dispersed().list(), site);
    ASSERT_EQ(r.cands.size(), 4u) << r.err;
    EXPECT_EQ(line(r.cands[3], site), insertion_at(site));
    EXPECT_NE(r.err.find("Recovered sv : 1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" failed, insert\n"), std::string::npos) << r.err;
  }
  // Far ends on a decoy are no site.
  const Generated decoy = run(Dispersed().list(), "chrUn_decoy_sequence_1");
  EXPECT_EQ(decoy.cands.size(), 3u);
  EXPECT_NE(decoy.err.find("Skip due to left/right bnd chrome check\n"), std::string::npos) << decoy.err;
  EXPECT_NE(decoy.err.find("Recovered sv : 0\n"), std::string::npos) << decoy.err;
}

TEST(GenerateSv, RecoveredCountAtEveryDebugLevel) {
  for (int debug : {0, 1}) {
    SCOPED_TRACE(debug);
    const Generated r = run(Dispersed().list(), "chr1", debug);
    EXPECT_EQ(r.err, "Recovered sv : 1\n");
    EXPECT_EQ(r.cands.size(), 4u);
  }
}

TEST(GenerateSv, EdgeCasesCreateNothing) {
  struct Case {
    const char* name;
    std::deque<SVCandidateWithReads> cands;
    const char* message;  // the skip line, or null
  };
  Dispersed weak;
  weak.piece.readNames = {"a", "b"};
  weak.piece.support = 2;
  Dispersed oneEnd;
  Dispersed sameOrientation;
  sameOrientation.right.bnds[0].forward = true;
  Dispersed atMin, atMax;
  atMin.piece.readSpan = 25;
  atMax.piece.readSpan = 20000;
  const Case cases[] = {
      {"piece_below_min_sv_cluster", weak.list(), nullptr},
      {"links_at_one_end_only", {oneEnd.piece, oneEnd.left}, "Skip due to bnd sizes\n"},
      {"far_ends_same_orientation", sameOrientation.list(), "Skip due to left/right bnd orientaiton check\n"},
      {"size_exactly_min_sv_size", atMin.list(), nullptr},
      {"size_exactly_max_sv_size", atMax.list(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Generated r = run(c.cands);
    EXPECT_EQ(r.cands.size(), c.cands.size());
    EXPECT_NE(r.err.find("Recovered sv : 0\n"), std::string::npos) << r.err;
    if (c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
  // One base inside the range is enough.
  Dispersed justAbove;
  justAbove.piece.readSpan = 26;
  EXPECT_EQ(run(justAbove.list()).cands.size(), 4u);
}

TEST(GenerateSv, NewInsertionFoldsIntoACloseInsertionCandidate) {
  // An insertion of 1,000 seen directly by two reads (fewer than the new
  // candidate's three: its head gives way) or by four (its head stays).
  for (int reads : {2, 4}) {
    SCOPED_TRACE(reads);
    std::set<std::string> names;
    for (int i = 0; i < reads; ++i) names.insert("d" + std::to_string(i));
    const SVCandidateWithReads direct = cand(0, 9990, true, 0, 10010, false, 1020, true, names);
    std::deque<SVCandidateWithReads> list = Dispersed().list();
    list.push_back(direct);
    const Generated r = run(list);
    ASSERT_EQ(r.cands.size(), 4u) << r.err;
    const SVCandidateWithReads& e = r.cands[3];
    EXPECT_EQ(e.support, reads + 3);
    EXPECT_EQ(e.readNames.size(), size_t(reads + 3));
    EXPECT_EQ(e.bnds[0].pos, reads == 2 ? 10000u : 9990u);
    EXPECT_EQ(e.readSpan, reads == 2 ? 1000 : 1020);
    EXPECT_EQ(e.pos1Min, 9980);
    EXPECT_EQ(e.pos1Max, 10020);
    EXPECT_EQ(e.pos2Min, 9980);
    EXPECT_EQ(e.pos2Max, 10020);
    EXPECT_NE(r.err.find(" to : "), std::string::npos) << r.err;
  }
}

TEST(GenerateSv, TwoNewCandidatesAtOneSiteBecomeOne) {
  // A second copy elsewhere on chr2, read by other reads, inserted at the
  // same site: the first new candidate goes in, the second merges into it.
  Dispersed first, second;
  const std::set<std::string> others = {"x", "y", "z"};
  second.piece = cand(1, 70000, false, 1, 71000, true, 1000, false, others);
  second.left = cand(0, 10000, true, 1, 70000, false, 0, true, others, 20);
  second.right = cand(0, 10000, false, 1, 71000, true, 0, true, others, 20);
  std::deque<SVCandidateWithReads> list = {first.piece, first.left, first.right, second.piece, second.left,
                                           second.right};
  const Generated r = run(list);
  ASSERT_EQ(r.cands.size(), 7u) << r.err;
  EXPECT_NE(r.err.find("Recovered sv : 2\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.cands[6].support, 6);
  EXPECT_EQ(r.cands[6].readNames, (std::set<std::string>{"a", "b", "c", "x", "y", "z"}));
  const size_t inserted = r.err.find(" failed, insert\n");
  EXPECT_NE(inserted, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" to : ", inserted), std::string::npos) << r.err;
}

}  // namespace
