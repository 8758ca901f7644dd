// The algos that only look sites up in a known-sites file (QualCal's and
// Realigner's known sites, FerrovanHP's, the metrics' dbSNP) read its
// positions and alleles alone: a file whose sample columns other tools
// write in ways the format frowns on (GT 0|1 on ALT '.', as the VCF
// conformance files do, or an empty sample column) lends its sites as its
// sites-only copy does, while a fault of the line's layout still ends the
// run naming the file and the line. A file without contig lines lends the
// same sites.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/test_paths.h"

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

TEST(KnownSitesRun, SampleColumnsOfAKnownSitesFileAreNotRead) {
  TempDir dir;
  const std::string ex = std::string(QM_SOURCE_DIR) + "/examples/", ref = ex + "ref.fa", reads = ex + "reads.bam";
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
  struct Case {
    const char* algo;
    std::vector<std::string> words;  // before the known-sites option
    const char* option;
    std::vector<std::string> after;  // after the file, before the output
    bool reads;
    const char* output;  // the file compared, after the output name
    bool bam;
  };
  const Case cases[] = {
      {"QualCal", {}, "-k", {}, true, "", false},
      {"Realigner", {}, "-k", {}, true, "", true},
      {"FerrovanHP", {}, "-k", {}, true, "", false},
      {"SequenceArtifactMetricsAlgo", {}, "--dbsnp", {}, true, ".pre_adapter_detail_metrics", false},
      {"CollectVCMetrics", {"-v", calls}, "-d", {}, false, ".variant_calling_detail_metrics", false},
  };
  // A VCF need not list its contigs: the sites without chr2's contig line,
  // and without any, lend the same sites.
  const std::vector<std::string> unlisted = contigorder::write_unlisted(sites + ".gz", "chr2");
  ASSERT_EQ(unlisted.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    auto run = [&](const std::string& known, const std::string& out) {
      std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", ref};
      if (c.reads) argv.insert(argv.end(), {"-i", reads});
      argv.insert(argv.end(), {"--algo", c.algo});
      argv.insert(argv.end(), c.words.begin(), c.words.end());
      argv.insert(argv.end(), {c.option, known});
      argv.insert(argv.end(), c.after.begin(), c.after.end());
      argv.push_back(out);
      return run_process(argv);
    };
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

}  // namespace
