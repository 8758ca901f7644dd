/*
 * Checks a per-site measure of how evenly reads spread over the haplotypes they were realigned to.
 * Each case builds source reads, wraps those with a haplotype of -1 or more in realigned reads,
 * and passes the clips and a two-column likelihood array to the annotator. The expected values
 * agree with log10(n! / product of group sizes!) / n.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annotator_test_util.h"
#include "reads/read.h"
#include "reads/read_clip.h"
#include "reads/realigned_read.h"

namespace {

// The ordinary first column of -1 is negative too, so the sign acts as a mark only on a NaN.
const double kScreened = -std::numeric_limits<double>::quiet_NaN();  // sign set: left out
const double kPoor = std::numeric_limits<double>::quiet_NaN();       // sign clear: still counts

struct EntropyClip {
  int haplotype;  // -2: a read that was never realigned
  double first = -1;  // column 0 of the likelihood row
  Locus start = 90;
};

}  // namespace

TEST(EntropyAnnotator, SpreadOfReadsOverHaplotypes) {
  struct Case {
    const char* name;
    std::vector<EntropyClip> clips;
    bool pileup;
    // Groups of 2 and 2 give log10(24 / 4) / 4 = 0.19. A read without a haplotype forms a group of
    // its own, so 2, 1 and 1 give log10(24 / 2) / 4 = 0.27. Groups of 2 and 3 give log10(10) / 5 =
    // 0.20.
    std::string expected;
  } cases[] = {
      {"two haplotypes, two reads each", {{0}, {0}, {1}, {1}}, false, "Entropy=0.19"},
      {"one read not realigned", {{0}, {0}, {1}, {-2}}, false, "Entropy=0.27"},
      {"realigned to no haplotype", {{0}, {0}, {1}, {-1}}, false, "Entropy=0.27"},
      {"a screened read is left out", {{0}, {0}, {1}, {1}, {1, kScreened}}, false, "Entropy=0.19"},
      {"a poorly modelled read counts", {{0}, {0}, {1}, {1}, {1, kPoor}}, false, "Entropy=0.20"},
      {"a read away from the site is left out", {{0}, {0}, {1}, {1}, {1, -1, 100}}, false, "Entropy=0.19"},
      {"pileup callers get none", {{0}, {0}, {1}, {1}}, true, ""},
      {"no read at the site", {{0, kScreened}, {1, -1, 100}}, false, ""},
  };
  auto a = annotator_for("Entropy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Read>> sources, realigned;
    std::vector<ReadClip> clips;
    std::vector<double> lk;
    for (const EntropyClip& e : c.clips) {
      sources.push_back(std::make_unique<Read>());
      Read& src = *sources.back();
      src.pos = e.start;
      src.end = e.start + 10;
      src.len = 10;
      ReadClip clip;
      clip.read = &src;
      clip.eoff = 10;
      clip.sloc = src.pos;
      clip.eloc = src.end;
      if (e.haplotype >= -1) {
        // The realigned read is built while the clip still points at the source read; the clip is
        // redirected afterwards. The CIGAR word keeps the length above the low four bits, where
        // operation 0 is M, so this is 10M.
        realigned.push_back(std::make_unique<RealignedRead>(clip, e.start, Cigar{10u << 4}, e.haplotype, false));
        clip.read = realigned.back().get();
      }
      clips.push_back(clip);
      lk.insert(lk.end(), {e.first, -2});
    }
    AnnotSite site("A", {"G"});
    site.ctx.readClips = &clips;
    site.ctx.readLikelihoods = lk.data();
    std::list<Read*> pileup;
    // The list stays empty: a non-null pileup pointer is enough to suppress the value, although
    // clips are present as well.
    if (c.pileup) site.ctx.pileup = &pileup;
    EXPECT_EQ(annotated_info(*a, site.ctx), c.expected);
  }
}
