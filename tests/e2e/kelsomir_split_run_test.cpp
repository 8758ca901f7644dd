// `driver --algo Kelsomir` in its run modes: the refusals of set-ups that
// mix modes or lack inputs, the plain run's SV stage and what it keeps with
// --keep_tmp_output, and the split workflow (sharded runs with evidence
// files, the three merge runs, the solver run) over a small pair whose
// tumour shows soft-clipped reads and abnormal pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/piece_sets.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/sv_harness.h"
#include "support/vcf_text_util.h"

namespace {

using samrun::q;

constexpr int kLength = 6000;

// One SAM line over chr1; pos and mpos 0-based.
std::string sam_rec(const std::string& name, int flag, int pos, const std::string& cigar, const std::string& seq,
                    const std::string& rg, int mpos = -1, int tlen = 0) {
  return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t60\t" + cigar + "\t" +
         (mpos < 0 ? "*" : "=") + "\t" + std::to_string(mpos + 1) + "\t" + std::to_string(tlen) + "\t" + seq + "\t" +
         std::string(seq.size(), 'I') + "\tRG:Z:" + rg + "\n";
}

// Both samples cover the contig; the tumour (s0) also has reads whose last
// 20 bases come from 2000 bases further on (a deletion's junction at 1500
// and at 3500) and pairs 3000 bases apart.
std::string pair_sam(const std::string& ref) {
  struct Line {
    int pos;
    std::string text;
  };
  std::vector<Line> lines;
  int n = 0;
  for (const char* rg : {"rg0", "rg1"})
    for (int pos = 0; pos + 60 <= kLength; pos += 20)
      lines.push_back({pos, sam_rec("c" + std::to_string(n++), 0, pos, "60M", ref.substr(pos, 60), rg)});
  for (int junction : {1500, 3500})
    for (int i = 0; i < 5; ++i) {
      const int start = junction - 40 + i;
      const std::string seq = ref.substr(start, 40 - i) + ref.substr(junction + 2000 - 0, 20 + i);
      lines.push_back({start, sam_rec("j" + std::to_string(n++), 0, start,
                                      std::to_string(40 - i) + "M" + std::to_string(20 + i) + "S", seq, "rg0")});
    }
  for (int i = 0; i < 6; ++i) {
    const int a = 800 + 15 * i, b = a + 3000;
    const std::string name = "p" + std::to_string(i);
    lines.push_back({a, sam_rec(name, 97, a, "60M", ref.substr(a, 60), "rg0", b, 3060)});
    lines.push_back({b, sam_rec(name, 145, b, "60M", ref.substr(b, 60), "rg0", a, -3060)});
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Line& x, const Line& y) { return x.pos < y.pos; });
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(kLength) +
                    "\n@RG\tID:rg0\tSM:s0\n@RG\tID:rg1\tSM:s1\n";
  for (const Line& l : lines) sam += l.text;
  return sam;
}

// pair_sam's pair on each of `contigs`, every one a copy of its contig:
// its reads, named apart, on each.
std::string pair_sam_on(const std::string& ref, const std::vector<std::string>& contigs) {
  std::istringstream lines(pair_sam(ref));
  std::string header, records;
  std::vector<std::string> reads;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("@SQ", 0) == 0) {
      for (const std::string& contig : contigs) header += "@SQ\tSN:" + contig + "\tLN:" + std::to_string(kLength) + "\n";
    } else if (line.rfind("@", 0) == 0) {
      header += line + "\n";
    } else {
      reads.push_back(line);
    }
  }
  for (const std::string& contig : contigs)
    for (const std::string& read : reads) {
      const size_t name = read.find('\t'), chrom = read.find('\t', name + 1), pos = read.find('\t', chrom + 1);
      records += contig + "_" + read.substr(0, chrom + 1) + contig + read.substr(pos) + "\n";
    }
  return header + records;
}

// Data lines of a VCF (any compression bcftools reads), in file order.
std::string records(const std::string& vcf) {
  ProcessResult r = run_shell("bcftools view -H " + q(vcf));
  EXPECT_EQ(r.status, 0) << vcf << ": " << r.err;
  return r.out;
}

// Every file under a folder, recursively.
std::vector<std::string> files_under(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory()) out.push_back(entry.path().filename().string());
  return out;
}

bool any_ends_with(const std::vector<std::string>& names, const std::string& suffix, const std::string& prefix) {
  for (const std::string& n : names)
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        n.rfind(prefix, 0) == 0)
      return true;
  return false;
}

// Without masking, the merged output holds the passing SV calls and the
// small-variant calls, sorted by position with an SV call first at a shared
// position (contig names sort in genome order in these fixtures), indexed.
void expect_joined(const std::string& out, const std::string& pre, const std::string& sv) {
  const ProcessResult want = run_shell("{ bcftools view -H -i 'FILTER=\"PASS\" || FILTER=\".\"' " + q(sv) +
                                       "; bcftools view -H " + q(pre) + "; } | cut -f1-8 | sort -s -k1,1 -k2,2n");
  ASSERT_EQ(want.status, 0) << want.err;
  EXPECT_EQ(run_shell("bcftools view -H " + q(out) + " | cut -f1-8").out, want.out);
  EXPECT_EQ(run_shell("tabix -l " + q(out)).status, 0);
}

class KelsomirModes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    const std::string ref = samrun::bases(kLength, 91);
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", ref}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), pair_sam(ref)));
  }
  static void TearDownTestSuite() {
    delete pieces;
    pieces = nullptr;
    delete dir;
  }

  struct Run {
    ProcessResult result;
    std::vector<std::string> left;  // files left in the run's temporary folder
  };
  // A driver run with its own temporary folder; reads and reference unless
  // bare, then the driver words, then Kelsomir's words (samples first
  // unless bare).
  static Run run(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                 bool withReads = true, bool withRef = true) {
    const std::string tmp = dir->file("tmp" + std::to_string(runs++));
    std::filesystem::create_directory(tmp);
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "--temp_dir", tmp};
    if (withRef) argv.insert(argv.end(), {"-r", dir->file("ref.fa")});
    if (withReads) argv.insert(argv.end(), {"-i", dir->file("pair.bam")});
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", "Kelsomir"});
    if (withReads) argv.insert(argv.end(), {"--tumor_sample", "s0", "--normal_sample", "s1"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    Run r{run_process(argv), files_under(tmp)};
    return r;
  }
  // The evidence merge `option` (--merge_sv_data or --merge_sv_mate) of
  // inputs into out.
  static ProcessResult merge_evidence(const std::string& option, const std::string& out,
                                      const std::vector<std::string>& inputs) {
    std::vector<std::string> words{option, out};
    words.insert(words.end(), inputs.begin(), inputs.end());
    return run({}, words, false, false).result;
  }
  // A bgzipped, indexed VCF over chr1 and chr2 with the given data lines
  // (no contig lines when bare) and `extra` header lines.
  static std::string vcf(const std::string& name, const std::string& body, bool withContigs = true,
                         const std::string& extra = "") {
    std::string text = "##fileformat=VCFv4.2\n";
    if (withContigs) text += "##contig=<ID=chr1,length=6000>\n##contig=<ID=chr2,length=6000>\n";
    text += extra + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + body;
    write_file(dir->file(name), text);
    EXPECT_EQ(run_shell("bgzip -f " + q(dir->file(name)) + " && tabix -f -p vcf " + q(dir->file(name) + ".gz")).status,
              0);
    return dir->file(name + ".gz");
  }

  // The partial files of three sharded runs over the thirds of chr1 (the
  // shards as the merges name them), made once for the tests that merge
  // them.
  struct Pieces {
    std::vector<std::string> shards, calls, data, mates;
  };
  static const Pieces& thirds() {
    if (pieces) return *pieces;
    pieces = new Pieces{{"chr1:1-2000", "chr1:2001-4000", "chr1:4001-6000"}, {}, {}, {}};
    for (const std::string& shard : pieces->shards) {
      SCOPED_TRACE(shard);
      const std::string part = dir->file("part" + std::to_string(pieces->calls.size()));
      pieces->calls.push_back(part + ".vcf.gz");
      pieces->data.push_back(part + ".data.vcf.gz");
      pieces->mates.push_back(part + ".mate.vcf.gz");
      const Run r = run({"--shard", shard}, {"--sv_data_tmp_output", pieces->data.back(), "--sv_mate_tmp_output",
                                             pieces->mates.back(), pieces->calls.back()});
      EXPECT_EQ(r.result.status, 0) << r.result.err;
      EXPECT_TRUE(r.left.empty()) << r.left.front();
    }
    return *pieces;
  }

  static TempDir* dir;
  static int runs;
  static Pieces* pieces;
};
TempDir* KelsomirModes::dir = nullptr;
int KelsomirModes::runs = 0;
KelsomirModes::Pieces* KelsomirModes::pieces = nullptr;

TEST_F(KelsomirModes, RunModeMixesAndMissingInputsAreRefusedWithTheirStatus) {
  const std::string out = dir->file("refused.vcf.gz");
  const std::string a = vcf("a.vcf", "chr1\t100\t.\tA\tC\t.\t.\t.\nchr2\t50\t.\tA\tC\t.\t.\t.\n");
  const std::string b = vcf("b.vcf", "chr1\t200\t.\tA\tC\t.\t.\t.\n");
  const std::string c = vcf("c.vcf", "chr2\t10\t.\tA\tC\t.\t.\t.\n");
  const std::string d = vcf("d.vcf", "chr1\t150\t.\tA\tC\t.\t.\t.\n");
  const std::string bare = vcf("bare.vcf", "chr1\t100\t.\tA\tC\t.\t.\t.\n", false);
  const std::string onChr9 = vcf("chr9.vcf", "chr2\t400\t.\tA\tC\t.\t.\t.\nchr9\t10\t.\tA\tC\t.\t.\t.\n", true,
                                 "##contig=<ID=chr9,length=600>\n");
  const std::string unindexed = vcf("unindexed.vcf", "chr2\t100\t.\tA\tC\t.\t.\t.\n");
  std::filesystem::remove(unindexed + ".tbi");
  const std::vector<std::string> solverFiles = {"--pre_output", a, "--sv_data_tmp_output", b,
                                                "--sv_mate_tmp_output", c};
  auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Case {
    const char* name;
    std::vector<std::string> driverWords;
    std::vector<std::string> algoWords;
    bool reads, ref;
    std::string message;
    // Set-up errors end with 1; a merge that refuses its files ends with
    // 255, as every caller's merge does.
    int status = 1;
  };
  const Case cases[] = {
      {"no output", {}, {}, true, true, "Kelsomir: missing output file"},
      {"two outputs", {}, {out, out + "2"}, true, true, "Kelsomir: extra argument after output"},
      {"merge with reads", {}, {"--merge", out, a}, true, true,
       "Kelsomir: --merge must not have input reference or bam files"},
      {"merge with a reference only", {}, {"--merge_sv_data", out, a}, false, true,
       "Kelsomir: --merge must not have input reference or bam files"},
      {"merge without partials", {}, {"--merge", out}, false, false, "Kelsomir: no partial files for merge"},
      {"solver sharded", {"--shard", "chr1:1-3000"}, with({"--sv_solver"}, with(solverFiles, {out})), true, true,
       "Kelsomir: --sv_solver and sharded mode are exclusive"},
      {"solver without the mate file", {}, {"--sv_solver", "--pre_output", a, "--sv_data_tmp_output", b, out}, true,
       true, "Kelsomir: --sv_solver requires options --pre_output -data_tmp_output --mate_tmp_output"},
      {"solver without reads", {}, with({"--sv_solver", "--tumor_sample", "s0"}, with(solverFiles, {out})), false,
       true, "Kelsomir: Missing bam input"},
      {"solver without a reference", {}, with({"--sv_solver"}, with(solverFiles, {out})), true, false,
       "Kelsomir: Missing reference"},
      {"solver without either", {}, with({"--sv_solver", "--tumor_sample", "s0"}, with(solverFiles, {out})), false,
       false, "Kelsomir: Missing reference and bam input"},
      {"sharded with pre_output", {"--shard", "chr1:1-3000"}, {"--pre_output", a, out}, true, true,
       "Kelsomir: sharded mode doesn't need --pre_output"},
      {"sharded without evidence files", {"--shard", "chr1:1-3000"}, {"--sv_data_tmp_output", b, out}, true, true,
       "Kelsomir: sharded mode requires options --data_tmp_output --mate_tmp_output"},
      {"merge of a missing partial", {}, {"--merge", out, dir->file("none.vcf.gz")}, false, false,
       "Failed to open file " + dir->file("none.vcf.gz") + ": No such file or directory", 255},
      {"evidence merge without contig lines", {}, {"--merge_sv_mate", out, bare, b}, false, false,
       "Error: Kelsomir: Cannot merge SV evidence file " + bare + ": its header has no ##contig line", 255},
      {"evidence on a contig the first file's header lacks", {}, {"--merge_sv_mate", out, b, onChr9}, false, false,
       "Error: Kelsomir: 1 records of the files merged into " + out + " lie on contigs that the first file's header "
       "does not list, by which the merge orders them: merged, they would be lost\n", 255},
      {"partials across contigs out of order", {}, {"--merge", out, c, b}, false, false,
       "Error: Kelsomir: Input file " + b + " out of order: chr1:200 after chr2:10 of " + c + "\n", 255},
      // The first partial is written before the second fails: the output goes.
      {"a partial without its index", {}, {"--merge", out, b, unindexed}, false, false,
       "Kelsomir: Failed to load index for file " + unindexed, 255},
      {"partials that go on past the contig the next starts on", {}, {"--merge", out, a, b}, false, false,
       "Error: Kelsomir: Input file " + b + " out of order: chr1:200 after chr2:50 of " + a + "\n", 255},
      {"partials within a contig out of order", {}, {"--merge", out, b, d}, false, false,
       "Error: Kelsomir: Input file " + d + " out of order: chr1:150 after chr1:200 of " + b + "\n", 255},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Run r = run(k.driverWords, k.algoWords, k.reads, k.ref);
    EXPECT_EQ(r.result.status, k.status) << r.result.err;
    EXPECT_NE(r.result.err.find(k.message), std::string::npos) << r.result.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".tbi"));
  }
  // A sharded run without the SV detector needs no evidence file.
  const Run r = run({"--shard", "chr1:1-3000"}, {"--disable_detector", "sv", dir->file("snv_only.vcf.gz")});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_TRUE(std::filesystem::exists(dir->file("snv_only.vcf.gz")));
}

TEST_F(KelsomirModes, PlainRunKeepsItsStageFilesOnlyWhenAsked) {
  const std::string out = dir->file("plain_keep.vcf.gz");
  const Run kept = run({}, {"--keep_tmp_output", out});
  ASSERT_EQ(kept.result.status, 0) << kept.result.err;
  EXPECT_TRUE(any_ends_with(kept.left, ".vcf.gz", "plain_keep.vcf.gz_pre_")) << kept.result.err;
  EXPECT_TRUE(any_ends_with(kept.left, ".vcf.gz", "plain_keep.vcf.gz_sv_"));
  EXPECT_TRUE(any_ends_with(kept.left, ".vcf.gz", "plain_keep.vcf.gz_sv.data.data_"));
  EXPECT_TRUE(any_ends_with(kept.left, ".vcf.gz", "plain_keep.vcf.gz_sv.data.mat_"));
  for (const std::string& name : kept.left) EXPECT_EQ(name.find("_map_tmp"), std::string::npos) << name;

  const Run clean = run({}, {dir->file("plain.vcf.gz")});
  ASSERT_EQ(clean.result.status, 0) << clean.result.err;
  EXPECT_TRUE(clean.left.empty()) << clean.left.front();
}

TEST_F(KelsomirModes, SplitWorkflowMergesThePartialsOfShardedRuns) {
  const std::vector<std::string>& calls = thirds().calls;
  const std::vector<std::string>& data = thirds().data;
  const std::vector<std::string>& mates = thirds().mates;
  ASSERT_FALSE(HasFailure());
  auto join = [](const std::vector<std::string>& paths) {
    std::string s;
    for (const std::string& p : paths) s += " " + q(p);
    return s;
  };
  ASSERT_FALSE(records(data[0]).empty() && records(data[1]).empty());
  ASSERT_FALSE(records(mates[0]).empty() && records(mates[2]).empty());

  const std::string merged = dir->file("merged.vcf.gz");
  std::vector<std::string> words{"--merge", merged};
  words.insert(words.end(), calls.begin(), calls.end());
  Run r = run({}, words, false, false);
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(records(merged), run_shell("bcftools concat" + join(calls) + " | bcftools view -H").out);
  EXPECT_EQ(run_shell("tabix -l " + q(merged)).status, 0);

  struct Evidence {
    const char* option;
    std::vector<std::string> parts;
    std::string out;
  };
  const Evidence evidence[] = {{"--merge_sv_data", data, dir->file("data.vcf.gz")},
                               {"--merge_sv_mate", mates, dir->file("mate.vcf.gz")}};
  for (const Evidence& e : evidence) {
    SCOPED_TRACE(e.option);
    words = {e.option, e.out};
    words.insert(words.end(), e.parts.begin(), e.parts.end());
    r = run({}, words, false, false);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    // A merge that succeeds has nothing to say of its own: every line is
    // the driver's report of the machine or of the run (its timers too).
    const std::regex reportLine("(cmdline|sw version|os version|cpu vendor| signature|  features|  extended|  amd bits|"
                                "     brand|threads|algo|output file size|overall): .*|[A-Za-z0-9_ .-]+: [0-9]+ calls .*");
    std::istringstream errLines(r.result.err);
    for (std::string line; std::getline(errLines, line);) EXPECT_TRUE(std::regex_match(line, reportLine)) << line;
    // bcftools sort cannot parse evidence lines (REF "*"): a stable text
    // sort by position does the same on one contig.
    const ProcessResult sorted =
        run_shell("for f in" + join(e.parts) + "; do bcftools view -H \"$f\"; done | sort -s -t \"$(printf '\\t')\" -k2,2n");
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    EXPECT_EQ(records(e.out), sorted.out);
    EXPECT_EQ(run_shell("tabix -l " + q(e.out)).status, 0);
  }

  // The solver run turns the joined evidence into SV calls; the files the
  // user named stay.
  const std::string final = dir->file("solved.vcf.gz");
  r = run({}, {"--sv_solver", "--keep_tmp_output", "--pre_output", merged, "--sv_data_tmp_output",
               dir->file("data.vcf.gz"), "--sv_mate_tmp_output", dir->file("mate.vcf.gz"), final});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_TRUE(any_ends_with(r.left, ".vcf.gz", "solved.vcf.gz_sv_")) << r.result.err;
  for (const std::string& kept : {merged, dir->file("data.vcf.gz"), dir->file("mate.vcf.gz")})
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;

  // A solver run whose stage refuses its evidence (a record cut short)
  // fails and leaves nothing of its own, in the temporary folder or beside
  // its output.
  const std::string cut = dir->file("cut.vcf");
  ASSERT_EQ(run_shell("bgzip -dc " + q(dir->file("data.vcf.gz")) + " > " + q(cut) + " && printf 'chr1\\t5000\\n' >> " +
                      q(cut) + " && bgzip -f " + q(cut) + " && tabix -f -p vcf " + q(cut + ".gz"))
                .status,
            0);
  const std::string refusedDir = dir->file("refused_solver");
  std::filesystem::create_directory(refusedDir);
  r = run({}, {"--sv_solver", "--pre_output", merged, "--sv_data_tmp_output", cut + ".gz", "--sv_mate_tmp_output",
               dir->file("mate.vcf.gz"), refusedDir + "/solved.vcf.gz"});
  EXPECT_NE(r.result.status, 0);
  EXPECT_EQ(r.left, std::vector<std::string>{}) << r.result.err;
  EXPECT_EQ(files_under(refusedDir), std::vector<std::string>{}) << r.result.err;
  for (const std::string& kept : {merged, cut + ".gz", dir->file("mate.vcf.gz")})
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

// A whole run's calls carry the header lines of its SV stage (the first of
// them right after the format line), which the sharded runs' calls lack: a
// merge of the whole run beside the pieces after it is refused naming that
// line and the file without it, and leaves no output. Pieces whose headers
// lack their contig lines, or the lengths, are refused naming the contig.
TEST_F(KelsomirModes, CallMergeNamesWhatAHeaderLacks) {
  const Pieces& p = thirds();
  ASSERT_FALSE(HasFailure());
  const std::string whole = dir->file("first_third.vcf.gz");
  const Run made = run({"--interval", "chr1:1-2000"}, {whole});
  ASSERT_EQ(made.result.status, 0) << made.result.err;
  const std::string out = dir->file("whole_then_pieces.vcf.gz");
  const Run r = run({}, {"--merge", out, whole, p.calls[1], p.calls[2]}, false, false);
  EXPECT_EQ(r.result.status, 255);
  EXPECT_NE(r.result.err.find("Error: Kelsomir: Inconsistent header in file " + p.calls[1] + ": line 2 of file " +
                              whole + ", ##ALT=<ID=BND,Description=\"Breakend\">, is missing from it\n"),
            std::string::npos)
      << r.result.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(out + ".tbi"));
  piecesets::expect_refused(piecesets::without_contig_lengths("Kelsomir", p.calls, p.shards), 255, out,
                            [&](const std::string& to, const std::vector<std::string>& inputs) {
                              std::vector<std::string> words{"--merge", to};
                              words.insert(words.end(), inputs.begin(), inputs.end());
                              return run({}, words, false, false).result;
                            });
}

// The evidence merges check the whole set of pieces as the call merge does,
// by the shards the pieces' headers record: the whole set gives the
// one-process run's evidence, header and all but the line the merge records
// itself in, and a set with a piece left out, out of order or given twice is
// refused before anything is written.
// The merged file records no shard, so that merging it again is not taken
// for a merge of its first piece alone.
TEST_F(KelsomirModes, EvidenceMergesRefuseASetWithAPieceMissing) {
  const Pieces& p = thirds();
  ASSERT_FALSE(HasFailure());
  const std::string wholeData = dir->file("one.data.vcf.gz"), wholeMate = dir->file("one.mate.vcf.gz");
  const Run whole =
      run({}, {"--sv_data_tmp_output", wholeData, "--sv_mate_tmp_output", wholeMate, dir->file("one.vcf.gz")});
  ASSERT_EQ(whole.result.status, 0) << whole.result.err;
  struct Kind {
    const char* option;
    std::vector<std::string> parts;
    std::string whole;
  };
  const Kind kinds[] = {{"--merge_sv_data", p.data, wholeData}, {"--merge_sv_mate", p.mates, wholeMate}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.option);
    ASSERT_NE(records(k.whole), "");
    auto merge = [&](const std::string& out, const std::vector<std::string>& inputs) {
      std::vector<std::string> words{k.option, out};
      words.insert(words.end(), inputs.begin(), inputs.end());
      return run({}, words, false, false).result;
    };
    const std::string merged = dir->file(std::string(k.option + 2) + ".all.vcf.gz");
    ProcessResult r = merge(merged, k.parts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_command_line(run_shell("bgzip -dc " + q(merged)).out),
              without_command_line(run_shell("bgzip -dc " + q(k.whole)).out));
    r = merge(dir->file(std::string(k.option + 2) + ".again.vcf.gz"), {merged});
    EXPECT_EQ(r.status, 0) << r.err;
    piecesets::expect_refused(piecesets::refused("Kelsomir", k.parts, p.shards, "chr1:1-2000", "chr1:4001-6000", merged),
                              255, dir->file(std::string(k.option + 2) + ".refused.vcf.gz"), merge);
  }
}

// The evidence merges read their pieces record by record, through no
// index: the thirds indexed again by other programs, written plain, of both
// forms, with a .csi index only or none, or with a comment line after their
// last record, merge as the driver's own pieces do into either form.
TEST_F(KelsomirModes, EvidenceMergesReadPiecesOfEitherFormWhateverIndexedThem) {
  const Pieces& p = thirds();
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> plainData, plainMates;
  for (const std::string& shard : p.shards) {
    SCOPED_TRACE(shard);
    const std::string part = dir->file("plain_part" + std::to_string(plainData.size()));
    plainData.push_back(part + ".data.vcf");
    plainMates.push_back(part + ".mate.vcf");
    const Run r = run({"--shard", shard}, {"--sv_data_tmp_output", plainData.back(), "--sv_mate_tmp_output",
                                           plainMates.back(), part + ".vcf"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
  }
  for (const auto& [option, pieces, plain] :
       {std::tuple{"--merge_sv_data", p.data, plainData}, std::tuple{"--merge_sv_mate", p.mates, plainMates}}) {
    SCOPED_TRACE(option);
    const auto merge = [option = std::string(option)](const std::string& out, const std::vector<std::string>& inputs) {
      return merge_evidence(option, out, inputs);
    };
    const std::string kind = option + 8;
    std::vector<piecesets::AlikeSet> sets = piecesets::reindexed(pieces);
    size_t withRecords = 0;
    while (withRecords + 1 < pieces.size() && records(pieces[withRecords]).empty()) ++withRecords;
    std::vector<piecesets::Case> unindexed = piecesets::without_merge_index("Kelsomir", pieces, 1);
    unindexed.push_back(piecesets::comment_after_records("Kelsomir", pieces, withRecords, "chr1"));
    for (const piecesets::Case& c : unindexed) sets.push_back({c.name, c.inputs, pieces});
    piecesets::expect_merged_alike(sets, dir->file(kind + ".alike.vcf.gz"), merge);
    const piecesets::FormSets forms = piecesets::mixed_forms(pieces, plain);
    piecesets::expect_merged_alike(forms.intoBgzip, dir->file(kind + ".forms.vcf.gz"), merge);
    piecesets::expect_merged_alike(forms.intoPlain, dir->file(kind + ".forms.vcf"), merge);
  }
}

// Evidence pieces of a run over chr1 and chr2 cut at chr1's end, merged into
// a file of each contig: those beside the other contig's pieces, or beside
// each other, give the whole set's evidence without a word; a piece missing
// next to a merged file, the merged files out of order or one given twice
// (the mate merge copied every record twice) are refused.
TEST_F(KelsomirModes, EvidenceMergesJoinMergedFilesAtContigEdgesOnly) {
  const std::vector<std::string> shards{"chr1:1-3000", "chr1:3001-6000", "chr2:1-3000", "chr2:3001-6000"};
  for (const char* option : {"--merge_sv_data", "--merge_sv_mate"}) {
    SCOPED_TRACE(option);
    const std::string kind = option + 8;
    std::vector<std::string> parts;
    for (const std::string& shard : shards) {
      const std::string contig = shard.substr(0, 4);
      const int from = std::stoi(shard.substr(5));
      const std::string body = contig + "\t" + std::to_string(from + 10) + "\t.\tA\tC\t.\t.\t.\n" + contig + "\t" +
                               std::to_string(from + 900) + "\t.\tG\tT\t.\t.\t.\n";
      parts.push_back(vcf(kind + std::to_string(parts.size()) + ".vcf", body, true,
                          "##QuillmarCommandLine.Kelsomir=<ID=Kelsomir,CommandLine=\"driver -t 2 --shard " + shard +
                              " --algo Kelsomir o.vcf.gz\">\n"));
    }
    auto merge = [&](const std::string& out, const std::vector<std::string>& inputs) {
      std::vector<std::string> words{option, out};
      words.insert(words.end(), inputs.begin(), inputs.end());
      return run({}, words, false, false).result;
    };
    const std::string all = dir->file(kind + ".all.vcf.gz"), head = dir->file(kind + ".chr1.vcf.gz"),
                      tail = dir->file(kind + ".chr2.vcf.gz");
    ASSERT_EQ(merge(all, parts).status, 0);
    ASSERT_EQ(merge(head, {parts[0], parts[1]}).status, 0);
    ASSERT_EQ(merge(tail, {parts[2], parts[3]}).status, 0);
    const piecesets::TwoStep steps = piecesets::two_step("Kelsomir", parts, shards, 2, head, tail);
    for (size_t k = 0; k < steps.valid.size(); ++k) {
      SCOPED_TRACE("two steps " + std::to_string(k));
      const std::string out = dir->file(kind + ".two_steps" + std::to_string(k) + ".vcf.gz");
      ProcessResult r = merge(out, steps.valid[k]);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
      EXPECT_EQ(without_command_line(run_shell("bgzip -dc " + q(out)).out),
                without_command_line(run_shell("bgzip -dc " + q(all)).out));
    }
    piecesets::expect_refused(steps.refused, 255, dir->file(kind + ".refused.vcf.gz"), merge);
    piecesets::expect_refused({{"the whole set's merged file given twice", {all, all},
                                "Error: Kelsomir: file " + all + " is given twice: its records would be written twice\n"}},
                              255, dir->file(kind + ".refused.vcf.gz"), merge);
    // Pieces indexed again by other programs, and a merged file beside
    // pieces all indexed by tabix, merge as the driver's own files do.
    piecesets::expect_merged_alike(piecesets::reindexed(parts, steps.valid[0]), dir->file(kind + ".alike.vcf.gz"),
                                   merge);
  }
}

// A whole run's evidence files record what the run covers, as its calls do:
// whole runs over some thirds' shards stand for those pieces in the
// evidence merges, which give the pieces' records, and a stretch that
// neither a whole run nor a piece covers is refused with no output.
TEST_F(KelsomirModes, EvidenceOfWholeRunsIsPlacedByWhatTheRunsCover) {
  const Pieces& p = thirds();
  std::vector<std::string> wholeData, wholeMates;
  for (const std::string& shard : p.shards) {
    SCOPED_TRACE(shard);
    const std::string part = dir->file("over" + std::to_string(wholeData.size()));
    wholeData.push_back(part + ".data.vcf.gz");
    wholeMates.push_back(part + ".mate.vcf.gz");
    const Run r = run({"--interval", shard}, {"--sv_data_tmp_output", wholeData.back(), "--sv_mate_tmp_output",
                                              wholeMates.back(), part + ".vcf.gz"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
  }
  // A run over a stretch that overlaps the first one's.
  const std::string overlap = dir->file("overlap");
  const Run made = run({"--interval", "chr1:1001-3000"}, {"--sv_data_tmp_output", overlap + ".data.vcf.gz",
                                                          "--sv_mate_tmp_output", overlap + ".mate.vcf.gz",
                                                          overlap + ".vcf.gz"});
  ASSERT_EQ(made.result.status, 0) << made.result.err;
  for (const auto& [option, pieces, whole] :
       {std::tuple{"--merge_sv_data", p.data, wholeData}, std::tuple{"--merge_sv_mate", p.mates, wholeMates}}) {
    SCOPED_TRACE(option);
    auto merge = [&, option = option](const std::string& out, const std::vector<std::string>& inputs) {
      std::vector<std::string> words{option, out};
      words.insert(words.end(), inputs.begin(), inputs.end());
      return run({}, words, false, false).result;
    };
    const std::string kind = std::string(option).substr(8);
    const std::string all = dir->file(kind + ".thirds.vcf.gz");
    ASSERT_EQ(merge(all, pieces).status, 0);
    ASSERT_NE(records(all), "");
    for (const piecesets::WholeRunSet& set : piecesets::whole_run_sets()) {
      SCOPED_TRACE(set.name);
      const std::string out = dir->file(kind + ".runs.vcf.gz");
      const ProcessResult r =
          merge(out, piecesets::with_whole_runs(pieces, set, [&, &whole = whole](size_t k) { return whole[k]; }));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
      EXPECT_EQ(records(out), records(all));
    }
    const std::string between = " uncovered: a piece between them is missing, or the files are out of order\n";
    piecesets::expect_refused(
        {{"a whole run, then a piece after a stretch nothing covers", {whole[0], pieces[2]},
          "Error: Kelsomir: partial file " + pieces[2] + " (shard chr1:4001-6000) does not start where whole file " +
              whole[0] + " (covering chr1:1-2000) ends, leaving chr1:2001-4000" + between},
         {"a piece, then a whole run after a stretch nothing covers", {pieces[0], whole[2]},
          "Error: Kelsomir: whole file " + whole[2] + " (covering chr1:4001-6000) does not start where partial file " +
              pieces[0] + " (shard chr1:1-2000) ends, leaving chr1:2001-4000" + between}},
        255, dir->file(kind + ".refused_runs.vcf.gz"), merge);
    // Evidence of runs whose covers overlap would be written twice.
    piecesets::expect_refused(piecesets::overlapping("Kelsomir",
                                                     {whole[0], "chr1:1-2000", overlap + "." + kind.substr(3) + ".vcf.gz",
                                                      "chr1:1001-3000", "chr1:1001-2000"},
                                                     merge),
                              255, dir->file(kind + ".refused_overlap.vcf.gz"), merge);
    const auto run_over = [&, &whole = whole](size_t k) { return whole[k]; };
    piecesets::expect_warned(piecesets::ends_left_out("Kelsomir", pieces, run_over, "chr1:1-2000", "chr1:4001-6000"),
                             dir->file(kind + ".ends.vcf.gz"), merge);
  }
}

// Every kind of SV evidence file of the pair copied to four contigs, the
// data and the mate files alike, pieces, whole runs and merged files of
// either form (piecesets::valid_sets): each valid set of them merges to the
// one-process run's evidence, and every merge's output merged again alone
// gives itself. (The bundled example holds no evidence.)
TEST(KelsomirEvidenceSets, ValidSetsOfEveryKindOfFileMergeToTheOneProcessRun) {
  TempDir d;
  const std::string ref = samrun::bases(kLength, 91);
  const std::vector<std::string> names{"chr1", "chr2", "chr3", "chr4"};
  std::vector<std::pair<std::string, std::string>> contigs;
  for (const std::string& name : names) contigs.push_back({name, ref});
  ASSERT_TRUE(samrun::write_reference(d.file("four.fa"), contigs));
  ASSERT_TRUE(samrun::write_bam(d.file("four.bam"), pair_sam_on(ref, names)));
  // One run writes both evidence files of a name, data_NAME and mate_NAME:
  // the kind asked for second finds its files made.
  const auto call = [&](const std::string& out, const std::vector<std::string>& driverWords) {
    if (std::filesystem::exists(out)) return ProcessResult{0, 0, "", ""};
    const std::string name = std::filesystem::path(out).filename().string(), stem = name.substr(name.find('_') + 1);
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", d.file("four.fa"), "-i", d.file("four.bam")};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", "Kelsomir", "--tumor_sample", "s0", "--normal_sample", "s1",
                             "--sv_data_tmp_output", d.file("data_" + stem), "--sv_mate_tmp_output",
                             d.file("mate_" + stem), d.file("calls_" + stem)});
    return run_process(argv);
  };
  for (const std::string kind : {"data", "mate"}) {
    SCOPED_TRACE(kind);
    piecesets::expect_valid_sets_merge(d.file(kind + "_"), ".vcf.gz", piecesets::fai_contigs(d.file("four.fa.fai")),
                                       call, piecesets::driver_merge("Kelsomir", "--merge_sv_" + kind));
    // Evidence on every contig, which each set moves across the seams.
    const std::string evidence = records(d.file(kind + "_one.vcf.gz"));
    for (const std::string& name : names) EXPECT_NE(evidence.find(name + "\t"), std::string::npos) << name;
  }
}

// With --sv_mask_ext 0 nothing is masked: the output holds the small-variant
// calls and the passing SV calls, in position order, an SV call first at
// a shared position.
TEST_F(KelsomirModes, PlainRunOutputJoinsTheCallsAndPassingSvCalls) {
  const std::string out = dir->file("joined.vcf.gz");
  const Run r = run({}, {"--keep_tmp_output", "--sv_mask_ext", "0", out});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_TRUE(std::filesystem::exists(out)) << r.result.err;
  std::string pre, sv;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir->file("tmp" + std::to_string(runs - 1)))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("joined.vcf.gz_pre_", 0) == 0 && name.find(".tbi") == std::string::npos) pre = entry.path();
    if (name.rfind("joined.vcf.gz_sv_", 0) == 0 && name.find(".tbi") == std::string::npos) sv = entry.path();
  }
  ASSERT_FALSE(pre.empty());
  ASSERT_FALSE(sv.empty());
  expect_joined(out, pre, sv);
}

// The split workflow ends with the records of one plain run. Its gathered
// calls are the plain run's small-variant calls (--pre_output), header
// too but for the lines that record the runs; the plain run's output adds
// the lines that define the SV stage's calls.
TEST_F(KelsomirModes, SplitWorkflowEndsWithThePlainRunsRecords) {
  const std::string plain = dir->file("whole.vcf.gz"), small = dir->file("whole.small.vcf.gz");
  Run r = run({}, {"--pre_output", small, plain});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_TRUE(std::filesystem::exists(plain)) << r.result.err;
  const char* ranges[] = {"chr1:1-2500", "chr1:2501-6000"};
  std::vector<std::string> calls, data, mates;
  for (int i = 0; i < 2; ++i) {
    const std::string part = dir->file("half" + std::to_string(i));
    calls.push_back(part + ".vcf.gz");
    data.push_back(part + ".data.vcf.gz");
    mates.push_back(part + ".mate.vcf.gz");
    r = run({"--shard", ranges[i]},
            {"--sv_data_tmp_output", data.back(), "--sv_mate_tmp_output", mates.back(), calls.back()});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
  }
  struct Merge {
    const char* option;
    std::vector<std::string> parts;
    std::string out;
  };
  const Merge merges[] = {{"--merge", calls, dir->file("halves.vcf.gz")},
                          {"--merge_sv_data", data, dir->file("halves.data.vcf.gz")},
                          {"--merge_sv_mate", mates, dir->file("halves.mate.vcf.gz")}};
  for (const Merge& m : merges) {
    std::vector<std::string> words{m.option, m.out};
    words.insert(words.end(), m.parts.begin(), m.parts.end());
    r = run({}, words, false, false);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
  }
  const std::string solved = dir->file("halves_solved.vcf.gz");
  r = run({}, {"--sv_solver", "--pre_output", merges[0].out, "--sv_data_tmp_output", merges[1].out,
               "--sv_mate_tmp_output", merges[2].out, solved});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(records(solved), records(plain));
  const auto header = [](const std::string& vcf) {
    return without_command_line(run_shell("bgzip -dc " + q(vcf) + " | grep '^#'").out);
  };
  const std::string smallHeader = header(small);
  EXPECT_EQ(header(solved), header(plain));
  EXPECT_EQ(header(merges[0].out), smallHeader);
  EXPECT_EQ(records(merges[0].out), records(small));
  std::istringstream lines(header(plain));
  std::string added;
  for (std::string line; std::getline(lines, line);)
    if (smallHeader.find(line + "\n") == std::string::npos) added += line.substr(2, line.find(',') - 2) + " ";
  EXPECT_EQ(added, "ALT=<ID=BND ALT=<ID=INS INFO=<ID=CIEND INFO=<ID=CIPOS INFO=<ID=DPR INFO=<ID=END "
                   "INFO=<ID=IMPRECISE INFO=<ID=MATEID INFO=<ID=SOMATIC INFO=<ID=SVLEN INFO=<ID=SVTYPE INFO=<ID=VAF ");
}

// A plain run (-t 2, its temporary files kept) on the harness pair with
// planted SVs, made once for the tests below by the harness's Kelsomir
// script: the run's output is WORK/kelsomir.vcf.gz, its kept files under
// WORK/kelsomir_tmp, and `scores` what the script printed (the SV scores
// beside delly's, taken from the harness's own delly run).
struct PlainSvRun {
  TempDir work;
  ProcessResult scores;
};

const PlainSvRun& plain_sv_run(const std::string& base) {
  // Removed, with its folder, when the program ends.
  static const std::unique_ptr<PlainSvRun> run = [&] {
    auto made = std::make_unique<PlainSvRun>();
    std::filesystem::create_directory_symlink(base + "/data", made->work.file("data"));
    if (std::filesystem::exists(base + "/sv_scores.tsv"))
      std::filesystem::copy_file(base + "/sv_scores.tsv", made->work.file("sv_scores.tsv"));
    made->scores = run_process({"bash", std::string(QM_SOURCE_DIR) + "/scripts/truth/kelsomir_sv_truth.sh",
                                made->work.path(), QM_DRIVER_PATH, "2"});
    return made;
  }();
  return *run;
}

// The SV stage of a plain run on the harness pair with planted SVs (made
// in the build folder by the SV harness test): its calls are those of the
// detection stages run alone on the evidence files the run kept, and their
// scores by the harness's SV comparator are printed beside delly's, the
// deletions and inversions found as delly finds them.
TEST(KelsomirSvHarness, SvStageCallsOnThePlantedSvs) {
  const std::string base = svharness::folder();
  QM_REQUIRE_SV_HARNESS(base, "data/sv_truth.vcf.gz", "sv_scores.tsv");
  const PlainSvRun& plainRun = plain_sv_run(base);
  const TempDir& work = plainRun.work;
  const ProcessResult& r = plainRun.scores;
  ASSERT_EQ(r.status, 0) << r.err;
  std::cout << r.out;

  std::string sv, data, mate, pre;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work.file("kelsomir_tmp"))) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 7 || name.compare(name.size() - 7, 7, ".vcf.gz") != 0) continue;
    if (name.rfind("kelsomir.vcf.gz_pre_", 0) == 0) pre = entry.path();
    if (name.rfind("kelsomir.vcf.gz_sv_", 0) == 0) sv = entry.path();
    if (name.rfind("kelsomir.vcf.gz_sv.data.data_", 0) == 0) data = entry.path();
    if (name.rfind("kelsomir.vcf.gz_sv.data.mat_", 0) == 0) mate = entry.path();
  }
  ASSERT_FALSE(sv.empty() || data.empty() || mate.empty() || pre.empty());
  // The script's run masks nothing, so the output joins both files whole.
  expect_joined(work.file("kelsomir.vcf.gz"), pre, sv);
  const ProcessResult alone =
      run_process({QM_SV_DETECT, "-r", base + "/data/ref.fa", "-i", base + "/data/tumor.bam", "-i",
                   base + "/data/normal.bam", "--tumor_sample", "tumor", "--normal_sample", "normal", "--data", data,
                   "--mate", mate, "-t", "2", work.file("alone.vcf.gz")});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(records(sv), records(work.file("alone.vcf.gz")));

  auto f1 = [&](const std::string& caller, const std::string& type) {
    const size_t at = r.out.find(caller + "\t" + type + "\t");
    EXPECT_NE(at, std::string::npos) << caller << " has no " << type << " row";
    if (at == std::string::npos) return -1.0;
    std::istringstream row(r.out.substr(at));
    std::string name, kind;
    int tp = 0, fp = 0, fn = 0;
    double recall = 0, precision = 0, f = 0;
    row >> name >> kind >> tp >> fp >> fn >> recall >> precision >> f;
    return f;
  };
  // Measured: every planted DEL, DUP, INV and BND without a false call, as
  // delly. A junction text that kept one read's sequencing errors cost a
  // DEL, three DUPs, an INV and three BNDs here.
  EXPECT_GE(f1("kelsomir_sv", "DEL"), 0.9);
  EXPECT_GE(f1("kelsomir_sv", "DUP"), 0.9);
  EXPECT_GE(f1("kelsomir_sv", "INV"), 0.9);
  EXPECT_GE(f1("kelsomir_sv", "BND"), 0.9);
  EXPECT_GE(f1("kelsomir_sv", "all"), 0.95);
}

// The split workflow on the harness pair: three sharded runs over contig
// ranges that cover the genome, the three merge runs, then the solver run,
// whose SV stage calls exactly what a plain run's does, and whose output
// holds the plain run's records.
TEST(KelsomirSvHarness, SplitWorkflowCallsThePlainRunsSvs) {
  const std::string base = svharness::folder();
  QM_REQUIRE_SV_HARNESS(base, "data/sv_truth.vcf.gz");
  TempDir work;
  int runs = 0;
  // A run with its own temporary folder, kept; returns the SV stage's file
  // found there ("" when none).
  auto run = [&](const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                 bool withInputs) {
    const std::string tmp = work.file("tmp" + std::to_string(runs++));
    std::filesystem::create_directory(tmp);
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "--temp_dir", tmp};
    if (withInputs)
      argv.insert(argv.end(), {"-r", base + "/data/ref.fa", "-i", base + "/data/tumor.bam", "-i",
                               base + "/data/normal.bam"});
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", "Kelsomir"});
    if (withInputs) argv.insert(argv.end(), {"--tumor_sample", "tumor", "--normal_sample", "normal"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string sv;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".vcf.gz_sv_") != std::string::npos && name.compare(name.size() - 7, 7, ".vcf.gz") == 0)
        sv = entry.path();
    }
    return sv;
  };
  // The plain run is the one the test above scores.
  const PlainSvRun& plainRun = plain_sv_run(base);
  ASSERT_EQ(plainRun.scores.status, 0) << plainRun.scores.err;
  const std::string plain = plainRun.work.file("kelsomir.vcf.gz");
  std::string plainSv;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(plainRun.work.file("kelsomir_tmp"))) {
    const std::string name = entry.path().filename().string();
    if (name.find(".vcf.gz_sv_") != std::string::npos && name.compare(name.size() - 7, 7, ".vcf.gz") == 0)
      plainSv = entry.path();
  }
  ASSERT_FALSE(plainSv.empty());

  const char* ranges[] = {"c1:1-150000", "c1:150001-300000", "c2"};
  std::vector<std::string> calls, data, mates;
  for (int i = 0; i < 3; ++i) {
    const std::string part = work.file("part" + std::to_string(i));
    calls.push_back(part + ".vcf.gz");
    data.push_back(part + ".data.vcf.gz");
    mates.push_back(part + ".mate.vcf.gz");
    run({"--shard", ranges[i]}, {"--sv_data_tmp_output", data.back(), "--sv_mate_tmp_output", mates.back(),
                                 calls.back()},
        true);
  }
  const std::pair<const char*, std::vector<std::string>> merges[] = {
      {"--merge", calls}, {"--merge_sv_data", data}, {"--merge_sv_mate", mates}};
  std::vector<std::string> joined;
  for (const auto& [option, parts] : merges) {
    joined.push_back(work.file(std::string(option + 2) + ".vcf.gz"));
    std::vector<std::string> words{option, joined.back()};
    words.insert(words.end(), parts.begin(), parts.end());
    run({}, words, false);
  }
  const std::string solved = work.file("solved.vcf.gz");
  const std::string solvedSv = run({}, {"--sv_solver", "--keep_tmp_output", "--pre_output", joined[0],
                                        "--sv_data_tmp_output", joined[1], "--sv_mate_tmp_output", joined[2], solved},
                                   true);
  ASSERT_FALSE(solvedSv.empty());
  const std::string svRecords = records(plainSv);
  EXPECT_NE(svRecords.find("SVTYPE="), std::string::npos);
  EXPECT_EQ(records(solvedSv), svRecords);
  EXPECT_EQ(records(solved), records(plain));
}

}  // namespace
