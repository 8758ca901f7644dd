// The tumour/normal callers' pieces of a scattered run, cut inside a run of
// activity: twenty-one SNPs 45 bases apart in the tumour, alternating
// between its haplotypes, make one stretch that the pass over the whole
// contig cuts into regions of at most 300 bases; the normal is clean. A
// piece that starts inside the stretch must cut it, and read its regions, as
// that pass does, or its calls there change (Kelsomir also lost the calls a
// short piece before it left to it). The last piece crosses into a second
// contig (a copy of the stretch) and takes the reads without coordinates.
// Merged by each caller's --merge, the pieces give the one-process output;
// a set of them with one missing, out of order or given twice is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/haplotyper_run_fixture.h"
#include "support/piece_sets.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_text_util.h"

namespace {

using haprun::shell_out;
using samrun::q;

struct Caller {
  const char* algo;
  std::vector<std::string> words;  // after the sample names, before the output
};

const char* const kShards[] = {"chr1:1-1800", "chr1:1801-2000", "chr1:2001-4000,chrM:1-1200,NO_COOR"};

void PrintTo(const Caller& c, std::ostream* os) { *os << c.algo; }

class TumorNormalPieces : public ::testing::TestWithParam<Caller> {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    TempDir normal;
    std::string args = "--seed 7 --length 4000 --depth 30";
    for (int pos = 1500, k = 0; pos <= 2400; pos += 45, ++k)
      args += " --var " + std::to_string(k % 2 + 1) + ":" + std::to_string(pos) + ":snp";
    ProcessResult made = haprun::make_window(*dir, args);
    ASSERT_EQ(made.status, 0) << made.out;
    // The same window (the seed picks it), other reads and no variants.
    made = haprun::make_window(normal, "--seed 7 --length 4000 --depth 24");
    ASSERT_EQ(made.status, 0) << made.out;
    shell_out("(cat " + q(dir->file("ref.fa")) + "; echo '>chrM'; samtools faidx " + q(dir->file("ref.fa")) +
              " chr1:1401-2600 | tail -n +2) > " + q(dir->file("two.fa")) + " && samtools faidx " +
              q(dir->file("two.fa")));
    // Each sample's reads under its own name and read group; chrM holds the
    // stretch's reads moved by 1400 bases, and one read in fifty is also
    // written again without coordinates.
    for (const auto& [sample, from] : {std::pair<std::string, std::string>{"tumor", dir->file("reads.bam")},
                                       {"normal", normal.file("reads.bam")}}) {
      const std::string reads = q(from), bam = q(dir->file(sample + ".bam"));
      shell_out("(samtools view -H " + reads + " | awk -v s=" + sample +
                " '/^@SQ/ {print; print \"@SQ\\tSN:chrM\\tLN:1200\"; next}"
                " /^@RG/ {print \"@RG\\tID:\" s \"\\tSM:\" s; next} {print}'; samtools view " + reads +
                "; samtools view " + reads +
                " | awk -v OFS='\\t' '$4 > 1400 && $4 <= 2450 && $8 > 1400 && $8 <= 2450"
                " {$3 = \"chrM\"; $4 -= 1400; $8 -= 1400; print}'; samtools view " + reads +
                " | awk -v OFS='\\t' 'NR % 50 == 0 {$1 = $1 \"_u\"; $2 = 4; $3 = \"*\"; $4 = 0; $5 = 0; $6 = \"*\";"
                " $7 = \"*\"; $8 = 0; $9 = 0; print}')"
                " | awk -v OFS='\\t' -v s=" + sample +
                " '/^@/ {print; next} {$1 = s \"_\" $1; sub(/RG:Z:rg1/, \"RG:Z:\" s); print}'"
                " | samtools sort -o " + bam + " - && samtools index " + bam);
    }
  }
  static void TearDownTestSuite() {
    runs.clear();
    delete dir;
    dir = nullptr;
  }

  // The caller over both samples into out, with these driver words.
  static void call(const std::string& out, const std::vector<std::string>& driverWords) {
    const Caller& c = GetParam();
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", dir->file("two.fa"), "-i", dir->file("tumor.bam"),
                                  "-i", dir->file("normal.bam")};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", c.algo, "--tumor_sample", "tumor", "--normal_sample", "normal"});
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    argv.push_back(out);
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 3000);
  }

  // The caller's one-process output and the pieces of its scattered run,
  // made once.
  struct Scattered {
    std::string whole;
    std::vector<std::string> pieces;
  };
  static const Scattered& scattered() {
    const std::string algo = GetParam().algo;
    auto it = runs.find(algo);
    if (it != runs.end()) return it->second;
    Scattered& s = runs[algo];
    s.whole = dir->file(algo + "_whole.vcf.gz");
    call(s.whole, {});
    for (const char* shard : kShards) {
      SCOPED_TRACE(shard);
      s.pieces.push_back(dir->file(algo + "_piece" + std::to_string(s.pieces.size()) + ".vcf.gz"));
      call(s.pieces.back(), {"--shard", shard});
    }
    return s;
  }
  static ProcessResult merge(const std::string& out, const std::vector<std::string>& inputs) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", GetParam().algo, "--merge", out};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return run_process(argv);
  }

  static TempDir* dir;
  static std::map<std::string, Scattered> runs;
};
TempDir* TumorNormalPieces::dir = nullptr;
std::map<std::string, TumorNormalPieces::Scattered> TumorNormalPieces::runs;

TEST_P(TumorNormalPieces, PiecesStartingInsideARunOfActivityGiveTheWholeRunsCalls) {
  const std::string algo = GetParam().algo;
  const std::string& whole = scattered().whole;
  ProcessResult merged = merge(dir->file(algo + "_merged.vcf.gz"), scattered().pieces);
  ASSERT_EQ(merged.status, 0) << merged.err;
  const std::string want = without_command_line(shell_out("bgzip -dc " + q(whole)));
  EXPECT_EQ(without_command_line(shell_out("bgzip -dc " + q(dir->file(algo + "_merged.vcf.gz")))), want);
  // Calls on both sides of the piece starts and in the second contig.
  for (const char* site : {"\nchr1\t1770\t", "\nchr1\t1860\t", "\nchr1\t2220\t", "\nchrM\t505\t"})
    EXPECT_NE(want.find(site), std::string::npos) << site;
}

TEST_P(TumorNormalPieces, SetsOfPiecesWithOneMissingAreRefused) {
  const std::string algo = GetParam().algo;
  const std::string all = dir->file(algo + "_all.vcf.gz");
  ProcessResult made = merge(all, scattered().pieces);
  ASSERT_EQ(made.status, 0) << made.err;
  piecesets::expect_refused(piecesets::refused(algo, scattered().pieces,
                                               {"chr1:1-1800", "chr1:1801-2000", "chr1:2001-4000,chrM:1-1200"},
                                               "chr1:1-1800", "chr1:2001-4000", all, "chr1:2001 to chrM"),
                            255, dir->file(algo + "_refused.vcf.gz"), merge);
  // A piece without an index the merge reads, or with a comment line after
  // its last record, is refused.
  std::vector<piecesets::Case> unreadable = piecesets::without_merge_index(algo, scattered().pieces, 1);
  unreadable.push_back(piecesets::comment_after_records(algo, scattered().pieces, 2, "chrM"));
  unreadable.push_back(piecesets::comment_after_records(algo, scattered().pieces, 2, "chrM", true));
  piecesets::expect_refused(unreadable, 255, dir->file(algo + "_refused_unreadable.vcf.gz"), merge);
}

// The pieces of a run cut at chr1's end, two on either side, merged into a
// file of each contig: the merged files beside the other contig's pieces,
// or beside each other, give the whole set's records without a word; a piece
// missing next to a merged file, the merged files out of order or one given
// twice are refused.
TEST_P(TumorNormalPieces, TwoStepMergesJoinAtContigEdgesOnly) {
  const std::string algo = GetParam().algo;
  const std::vector<std::string> shards{"chr1:1-1800", "chr1:1801-2000", "chr1:2001-4000", "chrM:1-600",
                                        "chrM:601-1200"};
  std::vector<std::string> parts{scattered().pieces[0], scattered().pieces[1]};
  for (size_t k = 2; k < shards.size(); ++k) {
    parts.push_back(dir->file(algo + "_cut" + std::to_string(k) + ".vcf.gz"));
    call(parts.back(), {"--shard", k + 1 == shards.size() ? shards[k] + ",NO_COOR" : shards[k]});
  }
  const std::string head = dir->file(algo + "_chr1.vcf.gz"), tail = dir->file(algo + "_chrM.vcf.gz");
  ASSERT_EQ(merge(head, {parts[0], parts[1], parts[2]}).status, 0);
  ASSERT_EQ(merge(tail, {parts[3], parts[4]}).status, 0);
  const std::string whole = without_command_line(shell_out("bgzip -dc " + q(scattered().whole)));
  const piecesets::TwoStep steps = piecesets::two_step(algo, parts, shards, 3, head, tail);
  for (size_t k = 0; k < steps.valid.size(); ++k) {
    SCOPED_TRACE("two steps " + std::to_string(k));
    const std::string out = dir->file(algo + "_two_steps" + std::to_string(k) + ".vcf.gz");
    ProcessResult r = merge(out, steps.valid[k]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_EQ(without_command_line(shell_out("bgzip -dc " + q(out))), whole);
  }
  piecesets::expect_refused(steps.refused, 255, dir->file(algo + "_refused_two_steps.vcf.gz"), merge);
  // Pieces indexed again by other programs, and a merged file beside
  // pieces all indexed by tabix, merge as the driver's own pieces do.
  piecesets::expect_merged_alike(piecesets::reindexed(parts, steps.valid[0]), dir->file(algo + "_alike.vcf.gz"), merge);
}

// Whole runs over some pieces' shards stand for those pieces, meeting them
// or each other inside chr1, away from the stretch of calls (a run over an
// interval calls from that interval's reads alone): the set merges to the
// one-process output without a word.
TEST_P(TumorNormalPieces, WholeRunsMeetPiecesInsideAContig) {
  const std::string algo = GetParam().algo;
  const std::vector<std::string> shards{"chr1:1-1000", "chr1:1001-4000", "chrM:1-1200"};
  std::vector<std::string> parts;
  for (size_t k = 0; k < shards.size(); ++k) {
    parts.push_back(dir->file(algo + "_run_piece" + std::to_string(k) + ".vcf.gz"));
    call(parts.back(), {"--shard", k + 1 == shards.size() ? shards[k] + ",NO_COOR" : shards[k]});
  }
  const auto runOver = [&](size_t k) {
    const std::string out = dir->file(algo + "_over" + std::to_string(k) + ".vcf.gz");
    if (!std::filesystem::exists(out)) call(out, {"--interval", shards[k]});
    return out;
  };
  const std::string whole = without_command_line(shell_out("bgzip -dc " + q(scattered().whole)));
  for (const piecesets::WholeRunSet& set : piecesets::whole_run_sets()) {
    SCOPED_TRACE(set.name);
    const std::string out = dir->file(algo + "_runs.vcf.gz");
    ProcessResult r = merge(out, piecesets::with_whole_runs(parts, set, runOver));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_EQ(without_command_line(shell_out("bgzip -dc " + q(out))), whole);
  }
  // Runs whose covers overlap are refused; a set that leaves a stretch out
  // at either end merges with a word.
  const std::string overlap = dir->file(algo + "_overlap.vcf.gz");
  if (!std::filesystem::exists(overlap)) call(overlap, {"--interval", "chr1:501-2000"});
  piecesets::expect_refused(
      piecesets::overlapping(algo, {runOver(0), "chr1:1-1000", overlap, "chr1:501-2000", "chr1:501-1000"}, merge), 255,
      dir->file(algo + "_refused_overlap.vcf.gz"), merge);
  piecesets::expect_warned(piecesets::ends_left_out(algo, parts, runOver, "chr1:1-1000", "contig chrM"),
                           dir->file(algo + "_ends.vcf.gz"), merge);
}

// Every kind of file each caller writes of the bundled example, its reads
// as the tumour alone, pieces, whole runs and merged files of either form
// (piecesets::valid_sets): each valid set of them merges to the one-process
// run, and every merge's output merged again alone gives itself.
TEST_P(TumorNormalPieces, ValidSetsOfEveryKindOfFileMergeToTheOneProcessRun) {
  const Caller& c = GetParam();
  std::vector<std::string> words{"--tumor_sample", "sample1"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  piecesets::expect_valid_sets_merge(dir->file(std::string(c.algo) + "_valid_"), ".vcf.gz",
                                     piecesets::fai_contigs(piecesets::example_file("ref.fa.fai")),
                                     piecesets::example_call(c.algo, words), piecesets::driver_merge(c.algo));
}

const Caller kCallers[] = {
    {"TNhaplotyper", {}},
    {"TNhaplotyper2", {}},
    {"Kelsomir", {"--disable_detector", "sv"}},
};

std::string caller_name(const ::testing::TestParamInfo<Caller>& info) { return info.param.algo; }

INSTANTIATE_TEST_SUITE_P(Callers, TumorNormalPieces, ::testing::ValuesIn(kCallers), caller_name);

}  // namespace
