// `driver --read_filter PhasedReadFilter,... --algo ReadWriter` on reads over
// a small phased VCF indexed with bgzip and tabix: the tags written, the
// reads selected, the option errors and their exit status, and the same
// records for one thread and for eight.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/phased_vcf.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// chr1: 'A' everywhere but the REF bases of the sites (0-based keys).
const std::map<int, char> kRefSites = {{50, 'C'}, {60, 'T'}, {210, 'C'}, {220, 'A'}};

using phased::bases;

// The run's reads carry the read group the driver needs.
std::string row(const std::string& name, int start0, const std::string& seq, char qual) {
  return phased::row(name, start0, seq, qual, "", "\tRG:Z:g");
}

class PhasedReadRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", bases(0, 400, kRefSites)}}));
    ASSERT_TRUE(samrun::write_bam(
        dir->file("in.bam"),
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:400\n@RG\tID:g\tSM:S1\n" +
            row("h1", 40, bases(40, 80, kRefSites), '?') +                     // REF at both sites
            row("h2", 45, bases(45, 56, {{50, 'G'}}), 'I') +                   // one high-quality ALT
            row("none", 100, bases(100, 150, {}), '?') +                       // no phased site
            row("dot_ps", 205, bases(205, 215, {{210, 'T'}}), '?') +           // PS "." is no phase set
            row("dot_allele", 215, bases(215, 230, {{220, 'G'}}), 'I')));     // a "." allele is unusable
    ASSERT_TRUE(phased::write_indexed(dir->file("phased.vcf"), phased::kVcf));
    std::string other = phased::kVcf;
    other.replace(other.find("length=400"), 10, "length=999");
    ASSERT_TRUE(phased::write_indexed(dir->file("other.vcf"), other));
    // The same sites without FORMAT and sample columns, as known-site files
    // (dbSNP) come.
    std::string sites;
    for (size_t b = 0, e; (e = std::string_view(phased::kVcf).find('\n', b)) != std::string::npos; b = e + 1) {
      std::string line(phased::kVcf + b, e - b);
      if (line.compare(0, 8, "##FORMAT") == 0) continue;
      if (line[0] != '#' || line.compare(0, 6, "#CHROM") == 0) {
        size_t tab = 0;
        for (int k = 0; k < 8 && tab != std::string::npos; ++k) tab = line.find('\t', tab + 1);
        line = line.substr(0, tab);
      }
      sites += line + "\n";
    }
    ASSERT_TRUE(phased::write_indexed(dir->file("sites.vcf"), sites));
  }
  static void TearDownTestSuite() { delete dir; }

  static std::string vcf_spec(const std::string& options = "") {
    return "PhasedReadFilter,phased_vcf=" + dir->file("phased.vcf.gz") + options;
  }
  ProcessResult run(int threads, const std::string& spec, const std::string& bam) {
    return samrun::read_writer(threads, dir->file("ref.fa"), dir->file("in.bam"), {"--read_filter", spec}, bam);
  }

  static TempDir* dir;
  TempDir out;
};
TempDir* PhasedReadRun::dir = nullptr;

// In tag mode every read is written; assigned reads carry the phase set and
// haplotype after their own tags, the others are byte for byte the input's.
TEST_F(PhasedReadRun, TagModeWritesPhaseSetAndHaplotype) {
  struct Case {
    const char* options;
    std::string tags;  // tags of h1, h2 and the three unassigned reads, one line each
  } cases[] = {
      {"", "RG:Z:g\tPS:i:51\tHP:i:1\nRG:Z:g\tPS:i:51\tHP:i:2\nRG:Z:g\nRG:Z:g\nRG:Z:g\n"},
      {",phase_select=tag", "RG:Z:g\tPS:i:51\tHP:i:1\nRG:Z:g\tPS:i:51\tHP:i:2\nRG:Z:g\nRG:Z:g\nRG:Z:g\n"},
      {",phase_select=tag:XP", "RG:Z:g\tPS:i:51\tXP:i:1\nRG:Z:g\tPS:i:51\tXP:i:2\nRG:Z:g\nRG:Z:g\nRG:Z:g\n"},
  };
  const std::string input = samrun::records(dir->file("in.bam"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string bam = out.file("tag.bam");
    ProcessResult r = run(4, vcf_spec(c.options), bam);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samrun::column(bam, "-f1"), "h1 h2 none dot_ps dot_allele");
    EXPECT_EQ(run_shell("samtools view " + q(bam) + " | cut -f12-").out, c.tags);
    EXPECT_EQ(run_shell("samtools view " + q(bam) + " | cut -f1-11").out,
              run_shell("samtools view " + q(dir->file("in.bam")) + " | cut -f1-11").out);
  }
}

TEST_F(PhasedReadRun, PhaseSelectChoosesReadsByHaplotype) {
  struct Case {
    const char* select;
    const char* kept;
  } cases[] = {
      {"1", "h1"}, {"2", "h2"}, {"1+2", "h1 h2"}, {"0x2", "h2"}, {"0", "none dot_ps dot_allele"},
      {"0+1+2", "h1 h2 none dot_ps dot_allele"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    const std::string bam = out.file("sel.bam");
    ProcessResult r = run(4, vcf_spec(std::string(",phase_select=") + c.select), bam);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samrun::column(bam, "-f1"), c.kept);
  }
}

TEST_F(PhasedReadRun, BadOptionsStopTheRun) {
  struct Case {
    std::string spec;
    int status;
    std::string tail;  // the end of standard error
  } cases[] = {
      {"PhasedReadFilter,phase_select=1", 1,
       "PhasedReadFilter: missing option phased_vcf\n"
       "Error: Invalid read filter string \"PhasedReadFilter,phase_select=1\"\n"},
      {vcf_spec(",phase_select=tag:X"), 1,
       "PhasedReadFilter: wrong format for phase_select=tag:TAG (default : HP)\n"
       "Error: Invalid read filter string \"" + vcf_spec(",phase_select=tag:X") + "\"\n"},
      {vcf_spec(",phase_select=1+"), 1,
       "PhasedReadFilter: Invalid phase_select 1+\n"
       "Error: Invalid read filter string \"" + vcf_spec(",phase_select=1+") + "\"\n"},
      {vcf_spec(",phase_select=32"), 1,
       "PhasedReadFilter: Invalid phase 32\n"
       "Error: Invalid read filter string \"" + vcf_spec(",phase_select=32") + "\"\n"},
      {vcf_spec(",colour=red"), 1,
       "PhasedReadFilter: Unknown option colour\n"
       "Error: Invalid read filter string \"" + vcf_spec(",colour=red") + "\"\n"},
      {"PhasedReadFilter", 1, "PhasedReadFilter: missing option phased_vcf\nFailed to initialize some read filters\n"},
      {"PhasedReadFilter,phased_vcf=" + dir->file("other.vcf.gz"), 1,
       "PhasedReadFilter: contigs in phased vcf are not compatible with the bam/cram input\n"
       "Failed to initialize some read filters\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    ProcessResult r = run(2, c.spec, out.file("bad.bam"));
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_GE(r.err.size(), c.tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.tail.size()), c.tail) << r.err;
  }
  // A phased VCF that cannot be opened fails while the options are parsed.
  ProcessResult r = run(2, "PhasedReadFilter,phased_vcf=" + out.file("missing.vcf.gz"), out.file("bad.bam"));
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find(out.file("missing.vcf.gz")), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cmdline:"), std::string::npos) << r.err;
}

// A sites-only VCF is read like any other: it has no genotypes, so no read
// is assigned a haplotype, and every read is written as it came in tag mode.
TEST_F(PhasedReadRun, SitesOnlyVcfIsReadAndAssignsNoRead) {
  ASSERT_EQ(run_shell("zcat " + q(dir->file("sites.vcf.gz")) + " | grep '^#CHROM'").out,
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  struct Case {
    const char* options;
    const char* kept;
  } cases[] = {
      {"", "h1 h2 none dot_ps dot_allele"},
      {",phase_select=0", "h1 h2 none dot_ps dot_allele"},
      {",phase_select=1+2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string bam = out.file("sites.bam");
    ProcessResult r = run(4, "PhasedReadFilter,phased_vcf=" + dir->file("sites.vcf.gz") + c.options, bam);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samrun::column(bam, "-f1"), c.kept);
    if (*c.options == '\0') {
      EXPECT_EQ(samrun::records(bam), samrun::records(dir->file("in.bam")));
    }
  }
}

TEST_F(PhasedReadRun, SameRecordsForOneThreadAndEight) {
  for (const char* options : {"", ",phase_select=2+0"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(run(1, vcf_spec(options), out.file("t1.bam")).status, 0);
    ASSERT_EQ(run(8, vcf_spec(options), out.file("t8.bam")).status, 0);
    EXPECT_NE(samrun::records(out.file("t1.bam")), "");
    EXPECT_EQ(samrun::records(out.file("t8.bam")), samrun::records(out.file("t1.bam")));
  }
}

}  // namespace
