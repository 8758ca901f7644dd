// `driver --algo Haplotyper --emit_mode gvcf` end to end: the gVCF header,
// every base accounted for once whatever the threads or shards, outputs
// that do not depend on threads and that bcftools, tabix and the GVCFtyper
// accept, the <NON_REF> column, phased calls, haploid runs, stretches
// without usable reads, and merges of runs cut inside a deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/gvcf_coverage.h"
#include "support/haplotyper_run_fixture.h"
#include "support/misplaced_lines.h"
#include "support/piece_sets.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_text_util.h"

namespace {

using haprun::shell_out;
using samrun::q;

// driver --algo ALGO --merge OUT INPUTS..., OUT removed first.
ProcessResult merge_files(const std::string& algo, const std::string& out, const std::vector<std::string>& inputs) {
  std::filesystem::remove(out);
  std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", algo, "--merge", out};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  return run_process(argv);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep)) out.push_back(item);
  return out;
}

// The data lines of a decompressed VCF, as columns.
std::vector<std::vector<std::string>> data_lines(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : split(text, '\n'))
    if (!line.empty() && line[0] != '#') out.push_back(split(line, '\t'));
  return out;
}

// A FORMAT value of the first sample; empty when the key is absent.
std::string format_value(const std::vector<std::string>& cols, const std::string& key) {
  const std::vector<std::string> keys = split(cols[8], ':'), values = split(cols[9], ':');
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
    if (keys[i] == key) return values[i];
  return "";
}

long binomial(long n, long k) {
  long r = 1;
  for (long i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

class HaplotyperGvcf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // Two SNPs on one haplotype, two on complementary ones, a deletion and a
    // homozygous SNP in a 6 kb window at 30x.
    ProcessResult made = haprun::make_window(*dir,
                                             "--seed 5 --length 6000 --depth 30 --var 1:1001:snp --var 1:1006:snp"
                                             " --var 1:3001:snp --var 2:3006:snp --var 2:4000:del:3"
                                             " --var 12:5000:snp");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() { delete dir; }

  static std::string ref() { return dir->file("ref.fa"); }
  static std::string bam() { return dir->file("reads.bam"); }
  // A reference of chr1 and a copy of its first 1000 bases as chr2.
  static std::string twoContigs() {
    const std::string fa = dir->file("twocontigs.fa");
    if (!std::filesystem::exists(fa + ".fai"))
      shell_out("(cat " + q(ref()) + "; echo '>chr2'; samtools faidx " + q(ref()) + " chr1:1-1000 | tail -n +2) > " +
                q(fa) + " && samtools faidx " + q(fa));
    return fa;
  }
  static const std::map<std::string, int64_t>& lengths() {
    static const std::map<std::string, int64_t> l{{"chr1", 6000}};
    return l;
  }

  static ProcessResult run(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                           const std::string& input = "", const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> driver = driverWords, algo{"--emit_mode", "gvcf"};
    if (!input.empty()) driver.insert(driver.end(), {"-i", input});
    algo.insert(algo.end(), algoWords.begin(), algoWords.end());
    return haprun::run_haplotyper(*dir, driver, algo, true, input.empty(), env);
  }
  // Runs and returns the decompressed output.
  static std::string gvcf(const std::string& name, const std::vector<std::string>& driverWords,
                          const std::vector<std::string>& algoWords = {}, const std::string& input = "") {
    const std::string out = dir->file(name);
    std::vector<std::string> words = algoWords;
    words.push_back(out);
    ProcessResult r = run(driverWords, words, input);
    EXPECT_EQ(r.status, 0) << r.err;
    return shell_out("bgzip -dc " + q(out));
  }

  static TempDir* dir;
};
TempDir* HaplotyperGvcf::dir = nullptr;

TEST_F(HaplotyperGvcf, HeaderCarriesTheGvcfLinesAndDropsPopulationAnnotations) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool phased;
  };
  const Case cases[] = {
      {"gvcf in capitals, confidences and AC/QD asked for",
       {"--emit_mode", "GVCF", "--call_conf", "50", "--emit_conf", "10", "--annotation", "AC,AF,AN,QD"},
       true},
      {"phasing off", {"--phasing", "0"}, false},
      {"haploid", {"--ploidy", "1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = gvcf("hdr.g.vcf.gz", {}, c.words);
    const std::string header = text.substr(0, text.find("\n#CHROM") + 1);
    for (const char* line : {"##ALT=<ID=NON_REF,", "##INFO=<ID=END,", "##FORMAT=<ID=MIN_DP,", "##FORMAT=<ID=SB,",
                             "##INFO=<ID=RAW_MQ,", "##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)\n",
                             "##GVCFBlock99-2147483647=minGQ=99(inclusive),maxGQ=2147483647(exclusive)\n"})
      EXPECT_NE(header.find(line), std::string::npos) << line;
    size_t blocks = 0;
    for (size_t at = header.find("##GVCFBlock"); at != std::string::npos; at = header.find("##GVCFBlock", at + 1))
      ++blocks;
    EXPECT_EQ(blocks, 65u);
    for (const char* id : {"AC", "AF", "AN", "QD"})
      EXPECT_EQ(header.find(std::string("##INFO=<ID=") + id + ","), std::string::npos) << id;
    // Call and emit confidence are 0: nothing is filtered as LowQual.
    EXPECT_EQ(header.find("##FILTER=<ID=LowQual"), std::string::npos);
    for (const char* id : {"PID", "PGT"})
      EXPECT_EQ(header.find(std::string("##FORMAT=<ID=") + id + ",") != std::string::npos, c.phased) << id;
    if (!c.phased) {
      EXPECT_EQ(text.find(":PID"), std::string::npos);
    }
  }
  // The allele-specific raw annotations go in on request.
  const std::string as = gvcf("as.g.vcf.gz", {}, {"--annotation", "AS_MQ,AS_SB_TABLE"});
  for (const char* id : {"AS_RAW_MQ", "AS_SB_TABLE"})
    EXPECT_NE(as.find(std::string("##INFO=<ID=") + id + ","), std::string::npos) << id;
}

TEST_F(HaplotyperGvcf, EveryBaseIsWrittenOnceAlikeWhateverTheThreads) {
  std::string reference;
  for (const char* threads : {"1", "2", "8"}) {
    SCOPED_TRACE(threads);
    const std::string name = std::string("t") + threads + ".g.vcf.gz";
    const std::string text = gvcf(name, {"-t", threads});
    EXPECT_EQ(gvcf_chain_error(text, lengths()), "");
    const std::string stripped = without_command_line(text);
    if (reference.empty()) reference = stripped;
    EXPECT_EQ(stripped, reference);
  }
  // Reads padded by nothing, or narrowed: the stretches keep their bases.
  for (const char* extension : {"0", "-50"}) {
    SCOPED_TRACE(extension);
    const std::string out = dir->file(std::string("ext") + extension + ".g.vcf.gz");
    ASSERT_EQ(run({"-t", "2"}, {"--region_extension", extension, out}).status, 0);
    EXPECT_EQ(gvcf_chain_error(shell_out("bgzip -dc " + q(out)), lengths()), "");
    ProcessResult norm = run_shell("bcftools norm -c e -f " + q(ref()) + " " + q(out) + " > /dev/null");
    EXPECT_EQ(norm.status, 0) << norm.err;
  }
  // Small shards put seams next to, on and across the planted variants.
  for (const char* size : {"700", "999", "1000", "1001", "1003", "1500", "3003"}) {
    SCOPED_TRACE(size);
    const std::string text = gvcf(std::string("shards") + size + ".g.vcf.gz", {"-t", "4", "--traverse_param", size});
    EXPECT_EQ(gvcf_chain_error(text, lengths()), "");
  }
}

TEST_F(HaplotyperGvcf, BlocksAreAlikeWhateverTheStepAndShardSizes) {
  // The gaps between active regions are cut where the activity profile had
  // settled when a step ended, and shards cut them again: no cut may move a
  // block's edge or change a base's confidence. In this stretch of the
  // bundled example, reads reach past such cuts next to active regions, and
  // the shards of 5000 and 2500 bases have a seam at 39000 inside an active
  // region, in a block that runs on past the seam to a call.
  const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
  const std::string out = dir->file("steps.g.vcf.gz");
  auto blocks = [&](const char* param) {
    ProcessResult r = run_process({QM_DRIVER_PATH, "-t", "2", "-r", src + "ref.fa", "-i", src + "reads.bam",
                                   "--interval", "chr1:29001-40000", "--traverse_param", param, "--algo",
                                   "Haplotyper", "--emit_mode", "gvcf", out});
    EXPECT_EQ(r.status, 0) << r.err;
    return without_command_line(shell_out("bgzip -dc " + q(out)));
  };
  // The first line where two outputs part, with its counterpart.
  auto firstDifference = [](const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string l, m;
    for (;;) {
      const bool more = static_cast<bool>(std::getline(x, l)), moreToo = static_cast<bool>(std::getline(y, m));
      if (!more && !moreToo) return std::string();
      if (more != moreToo || l != m) return l + "\n" + m;
    }
  };
  const std::string reference = blocks("1000000/1000");
  EXPECT_NE(reference.find("<NON_REF>\t.\t.\tEND="), std::string::npos);
  for (const char* param : {"1000000/100", "1000000/237", "2500/1000", "3500/300", "1700/500", "5000/1000"}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(firstDifference(blocks(param), reference), "");
  }
}

TEST_F(HaplotyperGvcf, VariantRecordsEndWithNonRefAndCarryEveryGenotype) {
  struct Case {
    const char* ploidy;
    long p;
    int calls;  // at least
  };
  // Haploid, the heterozygous sites have no call of their own.
  for (const Case c : {Case{"2", 2, 6}, Case{"1", 1, 1}}) {
    SCOPED_TRACE(c.ploidy);
    const std::string text = gvcf("pl.g.vcf.gz", {"-t", "2"}, {"--ploidy", c.ploidy});
    EXPECT_EQ(gvcf_chain_error(text, lengths()), "");
    int variants = 0;
    for (const auto& cols : data_lines(text)) {
      const std::vector<std::string> alts = split(cols[4], ',');
      ASSERT_FALSE(alts.empty());
      EXPECT_EQ(alts.back(), "<NON_REF>") << cols[1];
      if (alts.size() < 2) continue;
      ++variants;
      const long a = static_cast<long>(alts.size());
      EXPECT_EQ(static_cast<long>(split(format_value(cols, "PL"), ',').size()), binomial(c.p + a, a)) << cols[1];
    }
    EXPECT_GE(variants, c.calls);
  }
}

TEST_F(HaplotyperGvcf, PeersAndTheGvcftyperReadTheOutput) {
  const std::string out = dir->file("peer.g.vcf.gz");
  ASSERT_EQ(run({"-t", "4"}, {out}).status, 0);
  shell_out("bcftools view " + q(out) + " > /dev/null");
  // REF of every record, held blocks among phased calls too, is the
  // reference's base.
  ProcessResult norm = run_shell("bcftools norm -c e -f " + q(ref()) + " " + q(out) + " > /dev/null");
  EXPECT_EQ(norm.status, 0) << norm.err;
  const std::string copy = dir->file("peer_copy.g.vcf.gz");
  shell_out("cp " + q(out) + " " + q(copy) + " && tabix -f -p vcf " + q(copy));
  for (const char* region : {"chr1:1-1500", "chr1:995-1010", "chr1:3990-4010", "chr1:4500-6000"})
    EXPECT_EQ(shell_out("tabix " + q(out) + " " + region), shell_out("tabix " + q(copy) + " " + region)) << region;
  // Joint genotyping of the one sample gives back the planted calls.
  const std::string joint = dir->file("joint.vcf.gz");
  ProcessResult typed = run_process({QM_DRIVER_PATH, "-r", ref(), "--algo", "GVCFtyper", "-v", out, joint});
  ASSERT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(joint)),
            "1001 A T 0/1\n1006 T C 0/1\n3001 C T 0/1\n3006 T C 0/1\n4000 TTAC T 0/1\n5000 T G 1/1\n");
}

TEST_F(HaplotyperGvcf, CallsOfOneRegionArePhasedByTheirHaplotypes) {
  struct Site {
    const char* pos;
    const char* pgt;
    const char* pid;
  };
  const std::string text = gvcf("phase.g.vcf.gz", {"-t", "2"});
  std::map<std::string, std::vector<std::string>> byPos;
  for (const auto& cols : data_lines(text)) byPos[cols[1]] = cols;
  // The same haplotype: in phase; complementary haplotypes: opposite.
  const Site sites[] = {{"1001", "0|1", "1001_A_T"}, {"1006", "0|1", "1001_A_T"},
                        {"3001", "0|1", "3001_C_T"}, {"3006", "1|0", "3001_C_T"}};
  for (const Site& s : sites) {
    SCOPED_TRACE(s.pos);
    ASSERT_TRUE(byPos.count(s.pos));
    EXPECT_EQ(format_value(byPos[s.pos], "PGT"), s.pgt);
    EXPECT_EQ(format_value(byPos[s.pos], "PID"), s.pid);
  }
  // The blocks between phased calls were held with them and come out in
  // order, each with the reference base at its position as its REF.
  const std::string ref = shell_out("samtools faidx " + q(dir->file("ref.fa")) + " chr1:1002-1005 | tail -n +2");
  ASSERT_GE(ref.size(), 4u);
  int held = 0;
  for (const auto& [pos, cols] : byPos) {
    const int p = std::stoi(pos);
    if (p <= 1001 || p >= 1006) continue;
    ++held;
    EXPECT_EQ(cols[4], "<NON_REF>") << p;
    EXPECT_EQ(cols[3], std::string(1, ref[static_cast<size_t>(p - 1002)])) << p;
  }
  EXPECT_GE(held, 1);
  const std::string unphased = gvcf("nophase.g.vcf.gz", {"-t", "2"}, {"--phasing", "0"});
  EXPECT_EQ(unphased.find("PID"), std::string::npos);
  EXPECT_EQ(unphased.find("PGT"), std::string::npos);
  EXPECT_EQ(gvcf_chain_error(unphased, lengths()), "");
  // Held or not, a block comes out as the same line.
  auto blocks = [](const std::string& vcf) {
    std::vector<std::vector<std::string>> out;
    for (auto& cols : data_lines(vcf))
      if (cols[4] == "<NON_REF>") out.push_back(std::move(cols));
    return out;
  };
  EXPECT_EQ(blocks(text), blocks(unphased));
}

TEST_F(HaplotyperGvcf, StretchesWithoutUsableReadsAreGQZeroBlocks) {
  // The reads of [2000, 2600) lose their mapping quality: nothing there can
  // be used, and those bases still get blocks, all of GQ 0.
  const std::string low = dir->file("lowmq.bam");
  shell_out("samtools view -h " + q(bam()) +
            " | awk 'BEGIN{OFS=\"\\t\"} /^@/ {print; next} $4 >= 1900 && $4 < 2600 {$5 = 0} {print}'"
            " | samtools view -b -o " + q(low) + " - && samtools index " + q(low));
  const std::string text = gvcf("lowmq.g.vcf.gz", {"-t", "2"}, {}, low);
  EXPECT_EQ(gvcf_chain_error(text, lengths()), "");
  int covering = 0;
  for (const auto& cols : data_lines(text)) {
    const int pos = std::stoi(cols[1]);
    const size_t end = cols[7].find("END=");
    const int last = end == std::string::npos ? pos : std::stoi(cols[7].substr(end + 4));
    if (last < 2150 || pos > 2450) continue;
    ++covering;
    EXPECT_EQ(cols[4], "<NON_REF>") << pos;
    EXPECT_EQ(format_value(cols, "GQ"), "0") << pos;
    EXPECT_EQ(format_value(cols, "DP"), "0") << pos;
  }
  EXPECT_GE(covering, 1);
}

TEST_F(HaplotyperGvcf, RegionsWhoseReadsAreAllExcludedStillGetBlocks) {
  // The reads starting in [2700, 3100) get their mates on a second contig:
  // they make the phased SNPs at 3001 and 3006 active and assembled, but
  // none of them may be genotyped or counted for reference confidence.
  // The second contig has no reads at all.
  const std::string fa = twoContigs(), out = dir->file("badmate.bam");
  shell_out("samtools view -h " + q(bam()) +
            " | awk 'BEGIN{OFS=\"\\t\"} /^@SQ/ {print; print \"@SQ\\tSN:chr2\\tLN:1000\"; next} /^@/ {print; next}"
            " $4 >= 2700 && $4 < 3100 && $7 == \"=\" {$7 = \"chr2\"; $8 = 100} {print}'"
            " | samtools view -b -o " + q(out) + " - && samtools index " + q(out));
  const std::string g = dir->file("badmate.g.vcf.gz");
  ProcessResult r =
      haprun::run_haplotyper(*dir, {"-t", "2", "-r", fa, "-i", out}, {"--emit_mode", "gvcf", g}, false, false);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = shell_out("bgzip -dc " + q(g));
  EXPECT_EQ(gvcf_chain_error(text, {{"chr1", 6000}, {"chr2", 1000}}), "");
  int covering = 0;
  for (const auto& cols : data_lines(text)) {
    const int pos = std::stoi(cols[1]);
    const size_t end = cols[7].find("END=");
    const int last = end == std::string::npos ? pos : std::stoi(cols[7].substr(end + 4));
    if (cols[0] == "chr2") {
      EXPECT_EQ(pos, 1);
      EXPECT_EQ(last, 1000);
      EXPECT_EQ(format_value(cols, "GQ"), "0");
      continue;
    }
    if (last < 2900 || pos > 3050) continue;
    ++covering;
    EXPECT_EQ(cols[4], "<NON_REF>") << pos;
    EXPECT_EQ(format_value(cols, "GQ"), "0") << pos;
  }
  EXPECT_GE(covering, 1);
}

TEST_F(HaplotyperGvcf, PartialRunsMergeIntoTheWholeOutput) {
  const std::string whole = without_command_line(gvcf("whole.g.vcf.gz", {"-t", "2"}));
  // The seams cut the phased pair at 3001/3006 and lie next to the deletion.
  std::vector<std::string> merge{QM_DRIVER_PATH, "--algo", "Haplotyper", "--merge", dir->file("merged.g.vcf.gz")};
  for (const char* shard : {"chr1:1-3003", "chr1:3004-3999", "chr1:4000-6000"}) {
    SCOPED_TRACE(shard);
    const std::string part = "part" + std::to_string(merge.size()) + ".g.vcf.gz";
    gvcf(part, {"-t", "2", "--shard", shard});
    merge.push_back(dir->file(part));
  }
  ProcessResult merged = run_process(merge);
  ASSERT_EQ(merged.status, 0) << merged.err;
  const std::string text = without_command_line(shell_out("bgzip -dc " + q(dir->file("merged.g.vcf.gz"))));
  EXPECT_EQ(gvcf_chain_error(text, lengths()), "");
  EXPECT_EQ(data_lines(text), data_lines(whole));
}

// The pieces of a scattered run over three contigs whose reads leave long
// stretches bare: chrA has reads only after 3000, chrB only before 2450,
// chrM (1000 bases) throughout. One piece has no record at all, one starts
// without reads and ends on the next contig, one holds nothing but a block
// in the middle of chrB, and the last covers the rest of chrB with one
// block and then starts chrM. Merged in order they give the one-process
// output, the block over chrB's bare end joined across three pieces.
TEST_F(HaplotyperGvcf, PiecesOfBareStretchesAndContigSeamsMergeIntoTheWholeOutput) {
  const std::string fa = dir->file("three.fa"), reads = dir->file("three.bam");
  const std::string seq = "samtools faidx " + q(ref()) + " chr1";
  shell_out("(echo '>chrA'; " + seq + " | tail -n +2; echo '>chrB'; " + seq + " | tail -n +2; echo '>chrM'; " + seq +
            ":1-1000 | tail -n +2) > " + q(fa) + " && samtools faidx " + q(fa));
  const std::string sam = "samtools view " + q(bam()) + " | awk -v OFS='\\t' ";
  shell_out("(printf '@HD\\tVN:1.6\\tSO:coordinate\\n@SQ\\tSN:chrA\\tLN:6000\\n@SQ\\tSN:chrB\\tLN:6000\\n"
            "@SQ\\tSN:chrM\\tLN:1000\\n'; samtools view -H " + q(bam()) + " | grep '^@RG'; " +
            sam + "'$4 > 3000 {$3 = \"chrA\"; print}'; " + sam + "'$4 <= 2300 {$3 = \"chrB\"; print}'; " + sam +
            "'$4 <= 800 {$3 = \"chrM\"; print}') | samtools view -b -o " + q(reads) + " - && samtools index " +
            q(reads));
  const std::map<std::string, int64_t> three{{"chrA", 6000}, {"chrB", 6000}, {"chrM", 1000}};
  const auto call = [&](const std::string& out, const std::vector<std::string>& shard) {
    std::vector<std::string> words{"-t", "2", "-r", fa, "-i", reads};
    words.insert(words.end(), shard.begin(), shard.end());
    ProcessResult r = haprun::run_haplotyper(*dir, words, {"--emit_mode", "gvcf", out}, false, false);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  const auto merge = [&](const std::string& out, const std::vector<std::string>& inputs) {
    return merge_files("Haplotyper", out, inputs);
  };
  const std::string whole = dir->file("three.g.vcf.gz");
  call(whole, {});
  std::vector<std::string> parts;
  for (const char* shard : {"chrA:1-2500", "chrA:2501-6000,chrB:1-100", "chrB:101-3500", "chrB:3501-4500",
                            "chrB:4501-6000,chrM:1-1000,NO_COOR"}) {
    parts.push_back(dir->file("bare" + std::to_string(parts.size()) + ".g.vcf.gz"));
    call(parts.back(), {"--shard", shard});
  }
  const std::string merged = dir->file("bare.g.vcf.gz");
  ProcessResult r = merge(merged, parts);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = shell_out("bgzip -dc " + q(merged));
  EXPECT_EQ(gvcf_chain_error(text, three), "");
  EXPECT_EQ(data_lines(text), data_lines(shell_out("bgzip -dc " + q(whole))));
  // One block from chrB's last read to its end, over three pieces.
  int bareEnd = 0;
  for (const auto& cols : data_lines(text))
    if (cols[0] == "chrB" && cols[7] == "END=6000" && std::stoi(cols[1]) <= 3500) ++bareEnd;
  EXPECT_EQ(bareEnd, 1);

  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::string message;  // empty: merged
  };
  const Case cases[] = {
      {"the first piece, which holds no record, missing", {parts[1], parts[2], parts[3], parts[4]},
       "the first partial file " + parts[1] + " (shard chrA:2501-6000,chrB:1-100) starts inside contig chrA, "
       "leaving chrA:1-2500 uncovered"},
      {"the piece with nothing but a block missing", {parts[0], parts[1], parts[2], parts[4]},
       "partial file " + parts[4] + " (shard chrB:4501-6000,chrM:1-1000) does not start where " + parts[2]},
      {"two pieces swapped", {parts[0], parts[1], parts[3], parts[2], parts[4]},
       "partial file " + parts[3] + " (shard chrB:3501-4500) does not start where " + parts[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r = merge(merged, c.inputs);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 255) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(merged));
    }
  }
  // A gVCF merged from the pieces up to chrB's end, then one of chrM alone:
  // the second holds nothing of the contigs the output has moved past.
  const std::string head = dir->file("head.g.vcf.gz"), mt = dir->file("mt.g.vcf.gz"),
                    bEnd = dir->file("b_end.part.g.vcf.gz"), mtPart = dir->file("mt.part.g.vcf.gz");
  call(bEnd, {"--shard", "chrB:4501-6000"});
  call(mtPart, {"--shard", "chrM:1-1000"});
  ASSERT_EQ(merge(head, {parts[0], parts[1], parts[2], parts[3], bEnd}).status, 0);
  ASSERT_EQ(merge(mt, {mtPart}).status, 0);
  r = merge(merged, {head, mt});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(shell_out("bgzip -dc " + q(merged)).find("\nchrM\t"), std::string::npos);
  // Merged files alone that leave a contig out between them: merged, the
  // contig named, and the output records only the runs it covers, so that
  // a later merge takes it for no more than it holds.
  const std::string aEnd = dir->file("a_end.part.g.vcf.gz"), aOnly = dir->file("a_only.g.vcf.gz"),
                    withoutB = dir->file("without_b.g.vcf.gz");
  call(aEnd, {"--shard", "chrA:2501-6000"});
  ASSERT_EQ(merge(aOnly, {parts[0], aEnd}).status, 0);
  r = merge(withoutB, {aOnly, mt});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\nWarning: Haplotyper: the files cover no part of contig chrB\n"), std::string::npos)
      << r.err;
  const std::string leftOut = shell_out("bgzip -dc " + q(withoutB));
  EXPECT_NE(leftOut.find(",First=\"chrA:1,chrM:1\",Last=\"chrA:6000,chrM:1000\">\n"), std::string::npos);
  const std::string bPart = dir->file("b.part.g.vcf.gz");
  call(bPart, {"--shard", "chrB"});
  piecesets::expect_refused(
      {{"a piece of the contig it left out given after it", {withoutB, bPart},
        "Error: Haplotyper: whole file " + withoutB + " (covering contig chrA, contig chrM) goes on past contig chrB, "
        "where partial file " + bPart + " (shard chrB:1-6000) starts: merging them in this order would write records "
        "out of order\n"}},
      255, dir->file("refused_without_b.g.vcf.gz"), merge);
}

// The bundled example scattered by contig, each piece indexed again by
// tabix as a user's pipeline may do, merges to the one-process run's
// records and none of the pieces' raw block lines.
TEST_F(HaplotyperGvcf, ExamplePiecesIndexedByTabixMergeToTheOneProcessRecords) {
  const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
  const auto call = [&](const std::string& out, const std::vector<std::string>& words) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", src + "ref.fa", "-i", src + "reads.bam"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.insert(argv.end(), {"--algo", "Haplotyper", out});
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  const auto merge = [&](const std::string& out, const std::vector<std::string>& inputs) {
    return merge_files("Haplotyper", out, inputs);
  };
  const std::string whole = dir->file("example.vcf.gz"), merged = dir->file("example_merged.vcf.gz");
  call(whole, {});
  std::vector<std::string> pieces, reindexed;
  for (const char* shard : {"chr1:1-100000", "chr2:1-60000", "chr3:1-40000", "chrM:1-16569,NO_COOR"}) {
    pieces.push_back(dir->file("example" + std::to_string(pieces.size()) + ".vcf.gz"));
    call(pieces.back(), {"--shard", shard});
    reindexed.push_back(piecesets::reindexed_copy(pieces.back(), piecesets::Reindex::Tabix));
  }
  ProcessResult r = merge(merged, reindexed);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = shell_out("bgzip -dc " + q(merged));
  EXPECT_EQ(text.find("\n#FGQB"), std::string::npos);
  EXPECT_EQ(data_lines(text), data_lines(shell_out("bgzip -dc " + q(whole))));
}

// Every kind of file the Haplotyper and Ferrovan write of the bundled
// example, as VCF and as gVCF, pieces, whole runs and merged files of either
// form (piecesets::valid_sets): each valid set of them merges to the
// one-process run, and every merge's output merged again alone gives itself.
TEST_F(HaplotyperGvcf, ValidSetsOfEveryKindOfFileMergeToTheOneProcessRun) {
  for (const std::string algo : {"Haplotyper", "Ferrovan"})
    for (const std::string ext : {".vcf.gz", ".g.vcf.gz"}) {
      SCOPED_TRACE(algo + ext);
      const std::vector<std::string> mode = ext == ".g.vcf.gz" ? std::vector<std::string>{"--emit_mode", "gvcf"}
                                                               : std::vector<std::string>{};
      piecesets::expect_valid_sets_merge(dir->file(algo + "_valid_"), ext,
                                         piecesets::fai_contigs(piecesets::example_file("ref.fa.fai")),
                                         piecesets::example_call(algo, mode), piecesets::driver_merge(algo));
    }
}

// Pieces made from one reference named by other paths (relative to the
// folder the run starts in, through "..", a copy in another folder) merge
// to the one-process run's records: where a file was made from is no part
// of what its records mean. A piece made against a reference that holds
// another contig is still refused by its contig lines.
TEST_F(HaplotyperGvcf, PiecesMadeFromTheReferenceUnderOtherPathsMerge) {
  const std::filesystem::path at(dir->path());
  const std::string copy = dir->file("reference_copy"), dotted = (at / ".." / at.filename() / "ref.fa").string();
  std::filesystem::create_directories(copy);
  shell_out("cp " + q(ref()) + " " + q(ref() + ".fai") + " " + q(copy));
  const auto merge = [&](const std::string& out, const std::vector<std::string>& inputs) {
    return merge_files("Haplotyper", out, inputs);
  };
  for (const std::string ext : {".vcf.gz", ".g.vcf.gz"}) {
    SCOPED_TRACE(ext);
    const auto call = [&](const std::string& name, const std::string& reference, const std::string& shard) {
      const std::string out = dir->file(name + ext);
      ProcessResult r = run_shell("cd " + q(dir->path()) + " && " + q(QM_DRIVER_PATH) + " -t 2 -r " + q(reference) +
                                  " -i reads.bam" + (shard.empty() ? "" : " --shard " + shard) + " --algo Haplotyper" +
                                  (ext == ".g.vcf.gz" ? " --emit_mode gvcf " : " ") + q(out));
      EXPECT_EQ(r.status, 0) << r.err;
      return out;
    };
    const std::string whole = call("paths_whole", ref(), "");
    const std::vector<std::string> parts{call("paths_relative", "ref.fa", "chr1:1-2000"),
                                         call("paths_dotted", dotted, "chr1:2001-4000"),
                                         call("paths_copy", copy + "/ref.fa", "chr1:4001-6000")};
    std::set<std::string> named;
    for (const std::string& part : parts)
      for (const std::string& line : split(shell_out("bgzip -dc " + q(part)), '\n'))
        if (line.rfind("##reference=", 0) == 0) named.insert(line);
    EXPECT_EQ(named.size(), 3u);
    const std::string merged = dir->file("paths_merged" + ext);
    ProcessResult r = merge(merged, parts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(data_lines(shell_out("bgzip -dc " + q(merged))), data_lines(shell_out("bgzip -dc " + q(whole))));
    const std::string other = call("paths_other_contigs", twoContigs(), "chr1:4001-6000");
    piecesets::expect_refused(
        {{"a piece made against a reference with another contig", {parts[0], parts[1], other},
          "Error: Haplotyper: Inconsistent header in file " + other + ": its line 25, "
          "##contig=<ID=chr2,length=1000,assembly=unknown>, is not in file " + parts[0] + "\n"}},
        255, dir->file("paths_refused" + ext), merge);
  }
}

// A merge of partial gVCFs or VCFs, the Haplotyper's and Ferrovan's, refuses
// a set of pieces with one missing (the first, the last or one between
// two), out of order or given twice, or whose headers lack the contig lines
// or their lengths, and leaves no output; the whole set
// gives the one-process output. A set that covers its contigs whole merges
// with a warning naming the contigs it leaves out, and a VCF merged from
// pieces is no piece of its own and may be merged on with the pieces after
// it.
TEST_F(HaplotyperGvcf, PartialFilesWithAPieceMissingAreRefused) {
  // The reads of chr1's first 1000 bases also on chr2.
  const std::string fa = twoContigs(), reads = dir->file("two.bam");
  shell_out("(samtools view -H " + q(bam()) + " | awk '{print} /^@SQ/ {print \"@SQ\\tSN:chr2\\tLN:1000\"}'; samtools view " +
            q(bam()) + "; samtools view " + q(bam()) +
            " | awk -v OFS='\\t' '$4 + 150 <= 1000 && $8 + 150 <= 1000 {$3 = \"chr2\"; print}')"
            " | samtools sort -o " + q(reads) + " - && samtools index " + q(reads));
  const std::vector<std::string> shards{"chr1:1-2000", "chr1:2001-4000", "chr1:4001-6000", "chr2:1-500",
                                        "chr2:501-1000"};
  for (const std::string algo : {"Haplotyper", "Ferrovan"})
    for (const std::string ext : {".g.vcf.gz", ".vcf.gz"}) {
      SCOPED_TRACE(algo + ext);
      const std::vector<std::string> mode = ext == ".g.vcf.gz" ? std::vector<std::string>{"--emit_mode", "gvcf"}
                                                               : std::vector<std::string>{};
      const auto call = [&](const std::string& out, const std::vector<std::string>& shard) {
        std::vector<std::string> words{"-t", "2", "-r", fa, "-i", reads}, algoWords = mode;
        words.insert(words.end(), shard.begin(), shard.end());
        algoWords.push_back(out);
        ProcessResult made = haprun::run_haplotyper(*dir, words, algoWords, false, false, {}, algo);
        EXPECT_EQ(made.status, 0) << made.err;
      };
      const auto merge = [&](const std::string& out, const std::vector<std::string>& inputs) {
        std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", algo, "--merge", out};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        return run_process(argv);
      };
      const auto records = [&](const std::string& vcf) {
        return data_lines(without_command_line(shell_out("bgzip -dc " + q(vcf))));
      };
      const std::string whole = dir->file(algo + "_whole" + ext);
      call(whole, {});
      std::vector<std::string> parts;
      for (const std::string& shard : shards) {
        parts.push_back(dir->file(algo + "_gap" + std::to_string(parts.size()) + ext));
        call(parts.back(), {"--shard", shard == shards.back() ? shard + ",NO_COOR" : shard});
      }
      const std::string all = dir->file(algo + "_all" + ext);
      ProcessResult r = merge(all, parts);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
      EXPECT_EQ(records(all), records(whole));

      piecesets::expect_refused(piecesets::refused(algo, parts, shards, "chr1:1-2000", "chr2:501-1000", all), 255,
                                dir->file(algo + "_refused" + ext), merge);
      piecesets::expect_refused(piecesets::without_contig_lengths(algo, parts, shards), 255,
                                dir->file(algo + "_refused" + ext), merge);

      // Each contig scattered on its own: merged, with a word on the other.
      const std::string firstThree = dir->file(algo + "_first_three" + ext),
                        lastTwo = dir->file(algo + "_last_two" + ext);
      r = merge(firstThree, {parts[0], parts[1], parts[2]});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("\nWarning: " + algo + ": the files cover no part of contig chr2\n"),
                std::string::npos)
          << r.err;
      r = merge(lastTwo, {parts[3], parts[4]});
      ASSERT_EQ(r.status, 0) << r.err;
      // chr2 holds no variant: a merged VCF of it holds no record.
      if (ext == ".vcf.gz") {
        EXPECT_TRUE(records(lastTwo).empty());
      }
      // The merged files beside the pieces of the other contig, and beside
      // each other, give the whole set's output without a word; a piece
      // missing next to a merged file, merged files out of order or one
      // given twice are refused.
      const piecesets::TwoStep steps = piecesets::two_step(algo, parts, shards, 3, firstThree, lastTwo);
      for (size_t k = 0; k < steps.valid.size(); ++k) {
        SCOPED_TRACE("two steps " + std::to_string(k));
        const std::string inTwoSteps = dir->file(algo + "_two_steps" + std::to_string(k) + ext);
        r = merge(inTwoSteps, steps.valid[k]);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        // The merged files meet at a contig's edge, where no block crosses:
        // VCF and gVCF alike merge on from them to the whole set's records,
        // and a gVCF covers every base once.
        EXPECT_EQ(records(inTwoSteps), records(all));
        if (ext != ".vcf.gz") {
          EXPECT_EQ(gvcf_chain_error(shell_out("bgzip -dc " + q(inTwoSteps)), {{"chr1", 6000}, {"chr2", 1000}}), "");
        }
      }
      piecesets::expect_refused(steps.refused, 255, dir->file(algo + "_refused_two_steps" + ext), merge);
      // Pieces indexed again by other programs, the pieces written plain and
      // sets of both forms merge as the driver's own pieces do, into either
      // form; a piece without an index the merge reads, or with a comment
      // line after its last record of a contig, is refused.
      piecesets::expect_merged_alike(piecesets::reindexed(parts, steps.valid[0]), dir->file(algo + "_alike" + ext),
                                     merge);
      const std::string plainExt = ext.substr(0, ext.size() - 3);
      std::vector<std::string> plainParts;
      for (const std::string& shard : shards) {
        plainParts.push_back(dir->file(algo + "_plain" + std::to_string(plainParts.size()) + plainExt));
        call(plainParts.back(), {"--shard", shard == shards.back() ? shard + ",NO_COOR" : shard});
      }
      const piecesets::FormSets forms = piecesets::mixed_forms(parts, plainParts);
      piecesets::expect_merged_alike(forms.intoBgzip, dir->file(algo + "_forms" + ext), merge);
      piecesets::expect_merged_alike(forms.intoPlain, dir->file(algo + "_forms" + plainExt), merge);
      std::vector<piecesets::Case> unreadable = piecesets::without_merge_index(algo, parts, 1);
      unreadable.push_back(piecesets::comment_after_records(algo, parts, 2, "chr1"));
      unreadable.push_back(piecesets::comment_after_records(algo, parts, 0, "chr1", true));
      piecesets::expect_refused(unreadable, 255, dir->file(algo + "_refused_unreadable" + ext), merge);
      // A whole run over an interval covers that interval: the pieces after
      // it must start where it ends.
      const std::string over = dir->file(algo + "_over" + ext);
      call(over, {"--interval", "chr1:1-2000"});
      // Whole runs over some pieces' shards, meeting the pieces or each other
      // inside a contig, lose no record: a gVCF's blocks may only be cut
      // where such a run ends. Its seams lie away from the calls, which a
      // run over an interval makes from that interval's reads alone; the
      // piece after them goes on past chr1's end.
      const std::vector<std::string> runShards{"chr1:1-2500", "chr1:2501-4500", "chr1:4501-6000,chr2:1-500",
                                               "chr2:501-1000"};
      std::vector<std::string> runParts;
      for (const std::string& shard : runShards) {
        runParts.push_back(dir->file(algo + "_run_piece" + std::to_string(runParts.size()) + ext));
        call(runParts.back(), {"--shard", shard == runShards.back() ? shard + ",NO_COOR" : shard});
      }
      const auto run_over = [&](size_t k) {
        const std::string out = dir->file(algo + "_over" + std::to_string(k) + ext);
        if (!std::filesystem::exists(out)) call(out, {"--interval", runShards[k]});
        return out;
      };
      for (const piecesets::WholeRunSet& set : piecesets::whole_run_sets()) {
        SCOPED_TRACE(set.name);
        const std::string out = dir->file(algo + "_runs" + ext);
        r = merge(out, piecesets::with_whole_runs(runParts, set, run_over));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        if (ext == ".vcf.gz") {
          EXPECT_EQ(records(out), records(whole));
        } else {
          const std::string text = shell_out("bgzip -dc " + q(out));
          EXPECT_EQ(gvcf_content(text), gvcf_content(shell_out("bgzip -dc " + q(whole))));
          EXPECT_EQ(gvcf_chain_error(text, {{"chr1", 6000}, {"chr2", 1000}}), "");
        }
      }
      // Files whose covers overlap are refused whatever their records; a
      // set that leaves a stretch out at either end merges with a word.
      const std::string overlap = dir->file(algo + "_overlap" + ext);
      call(overlap, {"--interval", "chr1:2001-4500"});
      piecesets::expect_refused(
          piecesets::overlapping(algo, {run_over(0), "chr1:1-2500", overlap, "chr1:2001-4500", "chr1:2001-2500"}, merge),
          255, dir->file(algo + "_refused_overlap" + ext), merge);
      piecesets::expect_warned(piecesets::ends_left_out(algo, runParts, run_over, "chr1:1-2500", "chr2:501-1000"),
                               dir->file(algo + "_ends" + ext), merge);
      piecesets::expect_refused(
          {{"a whole run over an interval, then a piece after a stretch nothing covers",
            {over, parts[2], parts[3], parts[4]},
            "Error: " + algo + ": partial file " + parts[2] + " (shard chr1:4001-6000) does not start where whole file " +
                over + " (covering chr1:1-2000) ends, leaving chr1:2001-4000 uncovered: a piece between them is "
                "missing, or the files are out of order\n"}},
          255, dir->file(algo + "_refused_over" + ext), merge);
      // A line among a contig's records that is none of them ends the
      // merge, in either output form, however the records are copied: a
      // comment or a blank line in the one-process run (a set of one) or in
      // a piece, a raw block line moved among a piece's records, two whole
      // runs joined by cat.
      const bool blocks = ext == ".g.vcf.gz";
      std::vector<piecesets::Case> misplacedLines =
          misplaced::line_cases(algo, blocks ? parts : std::vector<std::string>{whole}, 0, "chr1");
      if (blocks) misplacedLines.push_back(misplaced::moved_raw_case(algo, runParts, 2, "chr2"));
      misplacedLines.push_back(
          misplaced::joined_case(algo, {run_over(0), run_over(1), run_over(2), run_over(3)}, 0, "chr1"));
      misplaced::expect_refused_in_both_forms(misplacedLines, dir->file(algo + "_refused_misplaced" + ext), merge);
    }
}

TEST_F(HaplotyperGvcf, IntervalsAreCoveredExactly) {
  const std::string bed = dir->file("iv.bed");
  write_file(bed, "chr1\t500\t1200\nchr1\t2950\t3100\nchr1\t4990\t5500\n");
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    const std::string text = gvcf("iv.g.vcf.gz", {"-t", threads, "--interval", bed});
    // The runs of consecutive bases the records cover, 1-based.
    std::string runs;
    long runStart = -1, last = -1;
    for (const auto& cols : data_lines(text)) {
      const long pos = std::stol(cols[1]);
      const size_t end = cols[7].find("END=");
      const long stop = end == std::string::npos ? pos + static_cast<long>(cols[3].size()) - 1
                                                 : std::stol(cols[7].substr(end + 4));
      if (pos != last + 1) {
        if (runStart > 0) runs += std::to_string(runStart) + "-" + std::to_string(last) + " ";
        runStart = pos;
      }
      last = stop;
    }
    runs += std::to_string(runStart) + "-" + std::to_string(last);
    EXPECT_EQ(runs, "501-1200 2951-3100 4991-5500");
  }
}

TEST_F(HaplotyperGvcf, InactiveStretchesAreTimedAndShownAtDebugLocations) {
  const std::string out = dir->file("dbg.g.vcf.gz");
  ProcessResult r = run({"-t", "2"}, {out}, "", {{"dbgloc", "chr1:100-300#3"}});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first stretch of the contig, padded by 100 bases (none before it)
  // and on to the end of its last read, and its read clips.
  const std::string head = "\n@chr1:1-300 chr1:1-";
  const size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos) << r.err;
  const size_t newline = r.err.find('\n', at + head.size());
  ASSERT_NE(newline, std::string::npos);
  EXPECT_GE(std::stol(r.err.substr(at + head.size(), newline - at - head.size())), 400);
  EXPECT_EQ(r.err.compare(newline, 4, "\nR0\t"), 0) << r.err;
  EXPECT_EQ(r.err.find("@chr1:4501-"), std::string::npos);
  // The stretches' reference fetches are sampled under a name of their own,
  // apart from the fully timed fetches of the steps.
  for (const char* timer : {"\ncalc_inactive: ", "\nclip_region: ", "\nfetch_region_ref: ", "\nfetch_ref: "})
    EXPECT_NE(r.err.find(timer), std::string::npos) << timer;
}

// A heterozygous deletion at chr1:1500 (CGAAG, to 1504) and a homozygous
// SNP at 2500 in reads without sequencing errors: with no error sites next
// to the deletion, a run over an interval that starts under it calls what
// the one-process run calls, so a merge of runs cut inside the deletion
// must give the one-process run's records.
class HaplotyperGvcfDeletionSeam : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ProcessResult made = haprun::make_window(
        *dir, "--seed 11 --length 3000 --depth 30 --no-errors --var 1:1500:del:4 --var 12:2500:snp");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() { delete dir; }

  static TempDir* dir;
};
TempDir* HaplotyperGvcfDeletionSeam::dir = nullptr;

// A piece whose shard ends inside the deletion carries the reference base
// at 1505, where the deletion ends, in its last raw block: a whole run over
// an interval from the next base, whose first block starts under the
// deletion, merges after it with every REF the reference's and the
// one-process run's calls and block bases. Two whole runs meeting there
// carry no such base, and their merge is refused.
TEST_F(HaplotyperGvcfDeletionSeam, WholeRunAfterAPieceEndingInsideTheDeletion) {
  for (const std::string algo : {"Haplotyper", "Ferrovan"}) {
    SCOPED_TRACE(algo);
    const auto call = [&](const std::string& name, const std::vector<std::string>& words) {
      const std::string out = dir->file(algo + "_" + name + ".g.vcf.gz");
      std::vector<std::string> driver{"-t", "2"};
      driver.insert(driver.end(), words.begin(), words.end());
      ProcessResult made = haprun::run_haplotyper(*dir, driver, {"--emit_mode", "gvcf", out}, true, true, {}, algo);
      EXPECT_EQ(made.status, 0) << made.err;
      return out;
    };
    const auto merge = [&](const std::string& out, const std::vector<std::string>& inputs) {
      return merge_files(algo, out, inputs);
    };
    const std::string whole = shell_out("bgzip -dc " + q(call("one_process", {})));
    ASSERT_NE(whole.find("\nchr1\t1500\t.\tCGAAG\tC,<NON_REF>\t"), std::string::npos);
    const std::string merged = dir->file(algo + "_merged.g.vcf.gz");
    // Seams after the deletion's first base and after its last but one.
    for (const int last : {1500, 1503}) {
      SCOPED_TRACE(last);
      const std::string piece = call("to" + std::to_string(last), {"--shard", "chr1:1-" + std::to_string(last)});
      EXPECT_NE(shell_out("bgzip -dc " + q(piece)).find("\n#FGQB\t0\t-1\t-1\tchr1\t1505\t\t\t\t\tT\n"),
                std::string::npos);
      const std::string rest = call("from" + std::to_string(last + 1),
                                    {"--interval", "chr1:" + std::to_string(last + 1) + "-3000"});
      ProcessResult r = merge(merged, {piece, rest});
      ASSERT_EQ(r.status, 0) << r.err;
      ProcessResult norm = run_shell("bcftools norm --check-ref e -f " + q(dir->file("ref.fa")) + " -o /dev/null " +
                                     q(merged));
      EXPECT_EQ(norm.status, 0) << norm.err;
      const std::string text = shell_out("bgzip -dc " + q(merged));
      EXPECT_EQ(gvcf_content(text), gvcf_content(whole));
      EXPECT_EQ(gvcf_chain_error(text, {{"chr1", 3000}}), "");
    }
    const std::string before = call("over1-1503", {"--interval", "chr1:1-1503"}),
                      after = dir->file(algo + "_from1504.g.vcf.gz");
    piecesets::expect_refused(
        {{"two whole runs meeting inside the deletion", {before, after},
          "Error: " + algo + ": cannot merge " + after + " after " + before + ": the variant at chr1:1500 of " +
              before + " reaches past where " + after + " starts, and neither file gives the reference base at "
              "chr1:1505 that the reference block after it starts with; merge pieces made with --shard there by "
              "this driver\n"}},
        255, merged, merge);
  }
}

}  // namespace
