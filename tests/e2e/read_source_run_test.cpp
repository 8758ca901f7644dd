// What `driver --algo ReadWriter` makes of its read input: damaged copies of
// a small BAM and its index end the run with their status and a message
// naming the file and the read or the index, and the odd but valid ones are
// copied exactly as samtools reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bam_damage.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every case with and without a reference: without one the contigs and their
// lengths come from the BAM header alone.
TEST(ReadSourceRun, DamagedCopiesEndTheRunWithTheirStatusAndMessage) {
  if (!have_tool("samtools")) GTEST_SKIP();
  TempDir dir;
  const std::string ref = dir.file("ref.fa");
  ASSERT_TRUE(samrun::write_reference(
      ref, {{"c1", samrun::bases(2000, 1)}, {"c2", samrun::bases(3000, 2)}, {"c3", samrun::bases(1600, 3)}}));
  const std::vector<bamdamage::Case> cases = bamdamage::cases();
  for (size_t k = 0; k < cases.size(); ++k) {
    const bamdamage::Case& c = cases[k];
    const std::string bam = bamdamage::make(dir, "in" + std::to_string(k), c);
    for (const std::string& reference : {std::string(), ref}) {
      SCOPED_TRACE(std::string(c.label) + (reference.empty() ? "" : ", with the reference"));
      const std::string out = dir.file("out" + std::to_string(k) + ".bam");
      ProcessResult r = samrun::read_writer(c.threads, reference, bam, {}, out);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (c.status != 0) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(bam), std::string::npos) << r.err;
        if (c.namesIndex) {
          EXPECT_NE(r.err.find(bam + ".bai"), std::string::npos) << r.err;
        }
        continue;
      }
      EXPECT_EQ(samrun::records(out), samrun::records(bam));
      EXPECT_NE(r.err.find("\nreads: 1200\n"), std::string::npos) << r.err;
      if (!c.message.empty()) {
        EXPECT_EQ(occurrences(r.err, bam + " " + c.message), 1u) << r.err;
      }
    }
  }
}

}  // namespace
