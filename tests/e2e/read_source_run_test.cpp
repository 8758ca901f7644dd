// What `driver --algo ReadWriter` makes of its read input: damaged copies of
// a small BAM and its index end the run with their status and a message
// naming the file and the read or the index, the odd but valid ones are
// copied exactly as samtools reads them, and the run's "reads" figure counts
// every record read once, however the shards cut the contigs.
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

// Reads reach across shard borders and are loaded by both walkers; each
// still counts once, whether the filter drops it or the algo writes it. In
// interval runs a read reaching into an interval counts with it, as
// ReadWriter writes it; records without coordinates count when they are read.
TEST(ReadSourceRun, ReadsFigureIsRecordsWrittenPlusRecordsFiltered) {
  if (!have_tool("samtools")) GTEST_SKIP();
  TempDir dir;
  const std::string bam = dir.file("in.bam");
  ASSERT_TRUE(bamdamage::StoredBam::write(bam, bamdamage::sam_text()));
  auto count = [&](const std::string& options, const std::string& path, const std::string& regions = "") {
    return std::stoul(run_shell("samtools view -c " + options + " " + samrun::q(path) + " " + regions).out);
  };
  struct Run {
    const char* label;
    std::vector<std::string> words;
    int inputs;
    std::string regions;  // what samtools selects: the records read
  };
  const std::string intervals = "c1:301-700,c1:900-1000,c2:1001-1300,c3:1-200";
  const Run runs[] = {
      {"whole contigs", {}, 1, ""},
      {"200-base shards on 4 threads", {"--traverse_param", "200/50"}, 1, ""},
      {"one-base steps", {"--traverse_param", "700/1"}, 1, ""},
      {"two inputs", {"--traverse_param", "300/100", "-i", bam}, 2, ""},
      {"without the records without coordinates", {"--skip_no_coor", "--traverse_param", "250/50"}, 1, "c1 c2 c3"},
      {"intervals",
       {"--interval", intervals, "--traverse_param", "150/50"},
       1,
       "c1:301-700 c1:900-1000 c2:1001-1300 c3:1-200"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.label);
    const std::string out = dir.file("out.bam");
    std::vector<std::string> words = run.words;
    words.insert(words.end(), {"--read_filter", "MapQualFilter,min_map_qual=30"});
    ProcessResult r = samrun::read_writer(4, "", bam, words, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t written = count("", out);
    const std::string merge = run.regions.empty() ? "" : "-M";
    const size_t dropped = count(merge + " -e 'mapq < 30'", bam, run.regions) * size_t(run.inputs);
    ASSERT_GT(dropped, 10u);
    EXPECT_EQ(written, count(merge + " -e 'mapq >= 30'", bam, run.regions) * size_t(run.inputs));
    EXPECT_NE(r.err.find("\nreads: " + std::to_string(written + dropped) + "\n"), std::string::npos) << r.err;
  }
}

}  // namespace
