// Every merge of partial VCFs reads each file's cover from the command line
// of the run that wrote it, and refuses, before it writes anything, a set
// that another algo wrote or that several algos wrote, naming the writers
// and the merge of each; a GVCFtyper piece, whose header keeps the line of
// the caller that wrote its input, is read by its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/piece_sets.h"
#include "support/process.h"
#include "support/vcf_text_util.h"

namespace {

// The shards of each family's pieces; the second ends inside a contig.
const std::vector<std::string> kShards{"chr1:1-50000", "chr1:50001-100000,chr2:1-30000",
                                       "chr2:30001-60000,chr3,chrM,NO_COOR"};

// A merge family: the algo and the words its runs take before the output.
struct Family {
  std::string algo;
  std::vector<std::string> words;
};

const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"Haplotyper", {}},
      {"Ferrovan", {}},
      {"Genotyper", {}},
      {"GVCFtyper", {}},
      {"TNhaplotyper", {"--tumor_sample", "sample1"}},
      {"TNhaplotyper2", {"--tumor_sample", "sample1"}},
      {"Kelsomir", {"--tumor_sample", "sample1"}},
  };
  return all;
}

class MergeWriters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    gvcf = dir->file("sample.g.vcf.gz");
    const ProcessResult r = run_process({QM_DRIVER_PATH, "-t", "2", "-r", ref(), "-i", reads(), "--algo",
                                         "Haplotyper", "--emit_mode", "gvcf", gvcf});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string ref() { return std::string(QM_SOURCE_DIR) + "/examples/ref.fa"; }
  static std::string reads() { return std::string(QM_SOURCE_DIR) + "/examples/reads.bam"; }

  // The output of one run of `family` over the shard (none: the whole
  // genome) into `out`; GVCFtyper's over the gVCF `input`.
  static void call(const Family& family, const std::string& shard, const std::string& out,
                   const std::string& input = gvcf) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", ref()};
    if (family.algo != "GVCFtyper") argv.insert(argv.end(), {"-i", reads()});
    if (!shard.empty()) argv.insert(argv.end(), {"--shard", shard});
    argv.insert(argv.end(), {"--algo", family.algo});
    argv.insert(argv.end(), family.words.begin(), family.words.end());
    if (family.algo == "Kelsomir")
      argv.insert(argv.end(), {"--sv_data_tmp_output", out + ".data.vcf.gz", "--sv_mate_tmp_output",
                               out + ".mate.vcf.gz"});
    argv.push_back(out);
    if (family.algo == "GVCFtyper") argv.push_back(input);
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // The pieces of a family, made once.
  static const std::vector<std::string>& pieces(const Family& family) {
    std::vector<std::string>& parts = made[family.algo];
    if (!parts.empty()) return parts;
    for (size_t k = 0; k < kShards.size(); ++k) {
      parts.push_back(dir->file(family.algo + std::to_string(k) + ".vcf.gz"));
      call(family, kShards[k], parts.back());
    }
    return parts;
  }

  static piecesets::MergeRun merge(const std::string& algo, const std::string& option = "--merge") {
    return [algo, option](const std::string& out, const std::vector<std::string>& inputs) {
      std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", algo, option, out};
      argv.insert(argv.end(), inputs.begin(), inputs.end());
      return run_process(argv);
    };
  }

  static TempDir* dir;
  static std::string gvcf;
  static std::map<std::string, std::vector<std::string>> made;
};
TempDir* MergeWriters::dir = nullptr;
std::string MergeWriters::gvcf;
std::map<std::string, std::vector<std::string>> MergeWriters::made;

// How a refusal names the merge of `writer`'s files.
std::string merge_of(const std::string& writer) {
  return writer + "'s files with --algo " + writer + " --merge" +
         (writer == "Kelsomir" ? " (its SV evidence with --merge_sv_data or --merge_sv_mate)" : "");
}

// The sets of `writer`'s files `parts` (at least three) that a merge by
// `algo` refuses: the whole set and the set less its middle file, each
// named by its first file.
std::vector<piecesets::Case> foreign(const std::string& algo, const std::string& writer,
                                     const std::vector<std::string>& parts) {
  std::vector<std::string> less = parts;
  less.erase(less.begin() + 1);
  const std::string message = "Error: " + algo + ": " + parts[0] + " was written by " + writer + ", not by " + algo +
                              ": a " + algo + " merge joins only files that " + algo + " wrote; merge " +
                              merge_of(writer) + "\n";
  return {{writer + "'s whole set", parts, message}, {writer + "'s set less a piece", less, message}};
}

// Each family's pieces given to the merge of the next family (the last
// to the first's), and a GVCFtyper set, whose pieces keep the Haplotyper
// line of their input, to Haplotyper's: refused naming the writer.
TEST_F(MergeWriters, AMergeRefusesAnotherAlgosFilesNamingItsMerge) {
  const std::vector<Family>& all = families();
  for (size_t k = 0; k < all.size(); ++k) {
    const std::string& writer = all[k].algo;
    const std::string& algo = all[(k + 1) % all.size()].algo;
    SCOPED_TRACE(writer + " by " + algo);
    piecesets::expect_refused(foreign(algo, writer, pieces(all[k])), 255, dir->file("refused.vcf.gz"), merge(algo));
  }
  SCOPED_TRACE("GVCFtyper by Haplotyper");
  piecesets::expect_refused(foreign("Haplotyper", "GVCFtyper", pieces(all[3])), 255, dir->file("refused.vcf.gz"),
                            merge("Haplotyper"));
}

// Kelsomir's SV evidence merges take its evidence files alone; its
// evidence given to a caller's merge is refused as Kelsomir's.
TEST_F(MergeWriters, KelsomirsEvidenceMergesRefuseAnotherAlgosFiles) {
  const std::vector<std::string>& kelsomir = pieces(families()[6]);
  std::vector<std::string> evidence;
  for (const std::string& part : kelsomir) evidence.push_back(part + ".data.vcf.gz");
  piecesets::expect_refused(foreign("Kelsomir", "Haplotyper", pieces(families()[0])), 255,
                            dir->file("refused.vcf.gz"), merge("Kelsomir", "--merge_sv_data"));
  piecesets::expect_refused(foreign("Haplotyper", "Kelsomir", evidence), 255, dir->file("refused.vcf.gz"),
                            merge("Haplotyper"));
  // Its own pieces' evidence merges.
  const ProcessResult r = merge("Kelsomir", "--merge_sv_data")(dir->file("evidence.vcf.gz"), evidence);
  EXPECT_EQ(r.status, 0) << r.err;
}

// A set mixing two callers' pieces is refused by every merge naming both,
// with the merge of each but the one refusing.
TEST_F(MergeWriters, ASetMixingTwoCallersIsRefusedNamingBoth) {
  const std::vector<std::string>& hc = pieces(families()[0]);
  const std::vector<std::string>& fv = pieces(families()[1]);
  const std::string both = ": the files were written by different algos, " + hc[0] + " by Haplotyper and " +
                           fv[1] + " by Ferrovan: a ";
  piecesets::expect_refused({{"by a third caller's merge", {hc[0], fv[1], fv[2]},
                              "Error: GVCFtyper" + both + "GVCFtyper merge joins only files that GVCFtyper wrote; "
                              "merge " + merge_of("Haplotyper") + ", " + merge_of("Ferrovan") + "\n"}},
                            255, dir->file("refused.vcf.gz"), merge("GVCFtyper"));
  piecesets::expect_refused({{"by one of the two callers' merge", {hc[0], fv[1], hc[2]},
                              "Error: Haplotyper" + both + "Haplotyper merge joins only files that Haplotyper "
                              "wrote; merge " + merge_of("Ferrovan") + "\n"}},
                            255, dir->file("refused.vcf.gz"), merge("Haplotyper"));
}

// GVCFtyper's pieces, made from a Haplotyper gVCF or from one merged from
// Haplotyper's pieces (whose merge line it keeps too), merge by their own
// line to the one-process output; one left out is refused by their shards.
TEST_F(MergeWriters, GvcftyperPiecesMergeByTheirOwnLine) {
  const Family& gvcftyper = families()[3];
  const std::string one = dir->file("gvcftyper_one.vcf.gz");
  call(gvcftyper, "", one);
  // A gVCF merged from pieces.
  std::vector<std::string> gvcfParts;
  for (size_t k = 0; k < kShards.size(); ++k) {
    gvcfParts.push_back(dir->file("part" + std::to_string(k) + ".g.vcf.gz"));
    const ProcessResult r = run_process({QM_DRIVER_PATH, "-t", "2", "-r", ref(), "-i", reads(), "--shard", kShards[k],
                                         "--algo", "Haplotyper", "--emit_mode", "gvcf", gvcfParts.back()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string mergedGvcf = dir->file("merged.g.vcf.gz");
  ProcessResult r = merge("Haplotyper")(mergedGvcf, gvcfParts);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& input : {gvcf, mergedGvcf}) {
    SCOPED_TRACE(input);
    std::vector<std::string> parts;
    for (size_t k = 0; k < kShards.size(); ++k) {
      parts.push_back(dir->file("gt" + std::to_string(k) + "_" + std::filesystem::path(input).filename().string()));
      call(gvcftyper, kShards[k], parts.back(), input);
    }
    const std::string merged = dir->file("gvcftyper_merged.vcf.gz");
    std::filesystem::remove(merged);
    r = merge("GVCFtyper")(merged, parts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_EQ(without_command_line(piecesets::vcf_text(merged)), without_command_line(piecesets::vcf_text(one)));
    piecesets::expect_refused({{"a piece left out", {parts[0], parts[2]},
                                "Error: GVCFtyper: partial file " + parts[2] + " (shard " +
                                    "chr2:30001-60000,chr3:1-40000,chrM:1-16569) does not start where " + parts[0] +
                                    " (shard chr1:1-50000) ends"}},
                              255, dir->file("refused.vcf.gz"), merge("GVCFtyper"));
  }
}

}  // namespace
