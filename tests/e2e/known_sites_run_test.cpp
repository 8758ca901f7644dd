// The algos that only look sites up in a known-sites file (QualCal's and
// Realigner's known sites, FerrovanHP's, the metrics' dbSNP) read its
// positions and alleles alone: a file whose sample columns other tools
// write in ways the format frowns on (GT 0|1 on ALT '.', as the VCF
// conformance files do, or an empty sample column) lends its sites as its
// sites-only copy does, while a fault of the line's layout still ends the
// run naming the file and the line. A file without contig lines lends the
// same sites. A header the format forbids ends every such run, as it ends
// every reader's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/test_paths.h"
#include "support/vcf_faults.h"

namespace {

using samrun::q;

// The text of an output without the lines that record the run's command.
std::string without_run_lines(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (text.substr(at, end - at).find("QuillmarCommandLine") == std::string::npos) out.append(text, at, end - at);
    at = end;
  }
  return out;
}

const std::string kExampleDir = std::string(QM_SOURCE_DIR) + "/examples/";

// An algo that looks sites up in a known-sites file, and how it is given one.
struct Reader {
  const char* algo;
  bool calls;  // takes calls to measure (-v) before the known sites
  const char* option;
  bool reads;
  const char* output;  // its output file, after the output name
  bool bam;
};

// The readers whose sample columns are counted but not read.
const Reader kSitesOnly[] = {
    {"QualCal", false, "-k", true, "", false},
    {"Realigner", false, "-k", true, "", true},
    {"FerrovanHP", false, "-k", true, "", false},
    {"SequenceArtifactMetricsAlgo", false, "--dbsnp", true, ".pre_adapter_detail_metrics", false},
    {"CollectVCMetrics", true, "-d", false, ".variant_calling_detail_metrics", false},
};

// The reader's run over the example with `known` as its known sites (and
// `calls` to measure, when it takes them).
ProcessResult run_reader(const Reader& c, const std::string& calls, const std::string& known, const std::string& out) {
  std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", kExampleDir + "ref.fa"};
  if (c.reads) argv.insert(argv.end(), {"-i", kExampleDir + "reads.bam"});
  argv.insert(argv.end(), {"--algo", c.algo});
  if (c.calls) argv.insert(argv.end(), {"-v", calls});
  argv.insert(argv.end(), {c.option, known, out});
  return run_process(argv);
}

TEST(KnownSitesRun, SampleColumnsOfAKnownSitesFileAreNotRead) {
  TempDir dir;
  const std::string ref = kExampleDir + "ref.fa", reads = kExampleDir + "reads.bam";
  const std::string calls = dir.file("calls.vcf.gz");
  ASSERT_EQ(run_process({QM_DRIVER_PATH, "-t", "2", "-r", ref, "-i", reads, "--algo", "Haplotyper", calls}).status, 0);
  // The calls as known sites: with a genotype per record, the fifth with
  // ALT '.' and GT 0|1, the ninth with an empty sample column; sites-only;
  // and with the twentieth record's sample columns cut off.
  const std::string shaped = dir.file("shaped.vcf"), sites = dir.file("sites.vcf"), broken = dir.file("broken.vcf");
  const std::string keep = "grep -v '^##INFO\\|^##FORMAT=<ID=[^G]\\|^##QuillmarCommandLine'";
  ASSERT_EQ(run_shell("bgzip -dc " + q(calls) + " | " + keep +
                      " | awk -F'\\t' 'BEGIN {OFS = \"\\t\"} /^#/ {print; next}"
                      " {n++; $8 = \".\"; $9 = \"GT\"; $10 = \"0/1\"; if (n == 5) {$5 = \".\"; $10 = \"0|1\"}"
                      " if (n == 9) $10 = \"\"; print}' > " + q(shaped) + " && cut -f1-8 " + q(shaped) + " > " +
                      q(sites) + " && awk -F'\\t' 'BEGIN {OFS = \"\\t\"} !/^#/ && ++n == 20 {NF = 8} {print}' " + q(shaped) + " > " +
                      q(broken) + " && for f in " + q(shaped) + " " + q(sites) + " " + q(broken) +
                      "; do bgzip -f \"$f\" && tabix -f -p vcf \"$f.gz\" || exit 1; done")
                .status,
            0);
  const std::string brokenLine =
      std::to_string(std::stoi(run_shell("bgzip -dc " + q(broken + ".gz") + " | grep -c '^#'").out) + 20);
  // A VCF need not list its contigs: the sites without chr2's contig line,
  // and without any, lend the same sites.
  const std::vector<std::string> unlisted = contigorder::write_unlisted(sites + ".gz", "chr2");
  ASSERT_EQ(unlisted.size(), 2u);
  for (const Reader& c : kSitesOnly) {
    SCOPED_TRACE(c.algo);
    auto run = [&](const std::string& known, const std::string& out) { return run_reader(c, calls, known, out); };
    const std::string base = dir.file(std::string(c.algo) + (c.bam ? ".bam" : ".out"));
    auto text = [&](const std::string& out) {
      const std::string file = out + c.output;
      return without_run_lines(c.bam ? run_shell("samtools view " + q(file)).out
                                     : run_shell("(bgzip -dc " + q(file) + " 2>/dev/null || cat " + q(file) + ")").out);
    };
    ProcessResult r = run(shaped + ".gz", base);
    ProcessResult s = run(sites + ".gz", base + ".sites");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.status, 0) << s.err;
    if (r.status != 0 || s.status != 0) continue;
    EXPECT_EQ(text(base), text(base + ".sites"));
    EXPECT_NE(text(base), "");
    for (const std::string& path : unlisted) {
      SCOPED_TRACE(path);
      ProcessResult u = run(path, base + ".unlisted");
      EXPECT_EQ(u.status, 0) << u.err;
      EXPECT_EQ(text(base + ".unlisted"), text(base + ".sites"));
    }
    r = run(broken + ".gz", base + ".broken");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Corrupted vcf file " + broken + ".gz, line " + brokenLine + ": "), std::string::npos) << r.err;
  }
}

// Each header fault of the VCF table in the known sites ends the run with
// the message every reader gives, and leaves no output.
TEST(KnownSitesRun, EveryHeaderFaultOfTheVcfTableEndsTheRun) {
  TempDir dir;
  const std::string valid =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"
      "chr1\t5000\t.\tA\tC\t.\t.\t.\tGT\t0/1\nchr1\t7000\t.\tG\tGA\t.\t.\t.\tGT\t1/1\n";
  const std::string calls = dir.file("calls.vcf.gz"), known = dir.file("known.vcf.gz");
  ASSERT_TRUE(vcfrun::write_vcf(calls, valid));
  for (const Reader& c : kSitesOnly) {
    SCOPED_TRACE(c.algo);
    const std::string out = dir.file(std::string(c.algo) + (c.bam ? ".bam" : ".out"));
    const ProcessResult sound = run_reader(c, calls, calls, out);
    ASSERT_EQ(sound.status, 0) << sound.err;
    vcffaults::expectEveryHeaderFaultRefused(
        valid, known, [&](const std::string& text) { ASSERT_TRUE(vcfrun::write_vcf(known, text)); },
        [&] {
          std::filesystem::remove(out + c.output);
          ProcessResult r = run_reader(c, calls, known, out);
          EXPECT_FALSE(std::filesystem::exists(out + c.output));
          return r;
        });
  }
}

}  // namespace
