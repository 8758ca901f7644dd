// `driver --algo Kelsomir --sv_map_cmd CMD` end to end: the tumour's
// one-sided deletion junction, which no pair of clips explains, reaches the
// mapping command (bwa, through a wrapper that keeps its arguments) and
// comes back as an imprecise deletion in the output; the command gets its
// words as written, never read by a shell; a command that cannot start or
// fails ends the run with its error, a non-zero status, no output and no
// temporary file left.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/folder_snapshot.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

constexpr int kLength = 8000;
// The tumour's deletion [kDelStart, kDelEnd), seen only from its left end.
constexpr int kDelStart = 3000, kDelEnd = 4000;
constexpr int kReadLength = 100;

std::string sam_line(const std::string& name, const std::string& rg, int pos, const std::string& cigar,
                     const std::string& seq) {
  return name + "\t0\tchr1\t" + std::to_string(pos + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t" +
         std::string(seq.size(), 'I') + "\tRG:Z:" + rg + "\n";
}

// Both samples tiled by whole reads; the tumour also has ten reads clipped
// at the deletion's left end (enough support, and anchors long enough, for
// the junction to go to the mapping command), their clips 40 to 49 bases
// from its right end.
std::string pair_sam(const std::string& ref) {
  std::vector<std::pair<int, std::string>> lines;
  for (const char* rg : {"t", "n"})
    for (int pos = 0; pos + kReadLength <= kLength; pos += 25)
      lines.push_back({pos, sam_line(std::string(rg) + std::to_string(pos), rg, pos,
                                     std::to_string(kReadLength) + "M", ref.substr(pos, kReadLength))});
  for (int k = 0; k < 10; ++k) {
    const int pos = kDelStart - 60 + k, matched = kDelStart - pos, clipped = kReadLength - matched;
    lines.push_back({pos, sam_line("split" + std::to_string(k), "t", pos,
                                   std::to_string(matched) + "M" + std::to_string(clipped) + "S",
                                   ref.substr(pos, matched) + ref.substr(kDelEnd, clipped))});
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(kLength) +
                    "\n@RG\tID:t\tSM:tumor\n@RG\tID:n\tSM:normal\n";
  for (const auto& [pos, line] : lines) sam += line;
  return sam;
}

class KelsomirMapCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    const std::string ref = samrun::clean_bases(kLength, 71);
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", ref}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), pair_sam(ref)));
    // Keeps its arguments, one a line, then maps with the harness's bwa
    // wrapper on the reference (its last argument).
    const std::string wrapper = dir->file("map.sh");
    write_file(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + q(dir->file("args")) +
                            "\nfor ref; do :; done\nexec bash " +
                            q(std::string(QM_SOURCE_DIR) + "/scripts/truth/sv_bwa_map.sh") + " 1 \"$ref\"\n");
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    // Exits 0 with SAM that no mapper writes: the kind is its first word.
    write_file(dir->file("bad_sam.sh"),
               "cat > /dev/null\ncase \"$1\" in\n"
               "garbage) printf 'this is no SAM\\n' ;;\n"
               "headerless) printf 'RS_chr1_0\\t4\\t*\\t0\\t0\\t*\\t*\\t0\\t0\\tACGT\\tIIII\\n' ;;\n"
               "cut) printf '@HD\\tVN:1.6\\n@SQ\\tSN:chr1\\tLN:8000\\nRS_chr1_0\\t4\\t*\\t0\\t0\\t*\\t*\\t0\\t0\\tAC' ;;\n"
               "esac\n");
  }
  static void TearDownTestSuite() { delete dir; }

  // A run with its own temporary folder (or none, `tempDir` false), which
  // the run must leave empty however it ends.
  static ProcessResult run(const std::vector<std::string>& algoWords, bool tempDir = true) {
    const std::string tmp = dir->file("tmp" + std::to_string(runs++));
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", dir->file("ref.fa"), "-i", dir->file("pair.bam"),
                                  "--algo", "Kelsomir", "--tumor_sample", "tumor", "--normal_sample", "normal"};
    if (tempDir) {
      std::filesystem::create_directory(tmp);
      argv.insert(argv.begin() + 1, {"--temp_dir", tmp});
    }
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    ProcessResult r = run_process(argv);
    if (!tempDir) return r;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp))
      if (!entry.is_directory()) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
    return r;
  }

  // The SV records of a VCF: CHROM, POS, ALT, END, SVLEN and IMPRECISE.
  static std::string sv_records(const std::string& vcf) {
    return run_shell("bcftools query -i 'INFO/SVTYPE!=\"\"' -f "
                     "'%CHROM\\t%POS\\t%ALT\\t%INFO/END\\t%INFO/SVLEN\\t%INFO/IMPRECISE\\n' " +
                     q(vcf))
        .out;
  }

  static TempDir* dir;
  static int runs;
};
TempDir* KelsomirMapCommand::dir = nullptr;
int KelsomirMapCommand::runs = 0;

// Without a command the lone junction gives no record; with bwa behind the
// wrapper its clip maps to the deletion's right end, and the output holds
// the imprecise deletion between the two. The wrapper got the words as
// written (quotes, a variable, a pipe and a semicolon untouched), then the
// reference.
TEST_F(KelsomirMapCommand, RealignedJunctionReachesTheOutput) {
  const std::string plain = dir->file("plain.vcf.gz");
  ProcessResult r = run({"--disable_detector", "snv_indel", plain});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sv_records(plain), "");

  const std::string mapped = dir->file("mapped.vcf.gz");
  r = run({"--disable_detector", "snv_indel", "--sv_map_cmd",
           "sh " + dir->file("map.sh") + " 'quoted' $HOME a|b;c", mapped});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir->file("args")), "'quoted'\n$HOME\na|b;c\n" + dir->file("ref.fa") + "\n");
  EXPECT_EQ(sv_records(mapped), "chr1\t" + std::to_string(kDelStart + 1) + "\t<DEL>\t" + std::to_string(kDelEnd + 1) +
                                    "\t" + std::to_string(kDelEnd - kDelStart) + "\t1\n");
  EXPECT_EQ(run_shell("bcftools view " + q(mapped) + " > /dev/null").status, 0);
}

// A command that cannot start, exits with a non-zero status or writes bad
// SAM (and exits 0) ends the run with its one-line error and a non-zero
// status; the output and its index are not written, and nothing the run
// made is left: neither beside the output (no temporary folder) nor in the
// temporary folder.
TEST_F(KelsomirMapCommand, AFailingCommandEndsTheRun) {
  struct Case {
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"false", "Realigning failed: false: exit status 1\n"},
      {"/no/such/mapper -t 2", "Realigning failed: /no/such/mapper: cannot start: No such file or directory\n"},
      {"sh " + dir->file("bad_sam.sh") + " garbage", "Realigning failed: sh wrote bad SAM: no header before line 1\n"},
      {"sh " + dir->file("bad_sam.sh") + " headerless",
       "Realigning failed: sh wrote bad SAM: no header before line 1\n"},
      {"sh " + dir->file("bad_sam.sh") + " cut",
       "Realigning failed: sh wrote bad SAM: line 3 is cut short (no line end)\n"},
  };
  for (const Case& c : cases)
    for (const bool tempDir : {true, false}) {
      SCOPED_TRACE(c.command + (tempDir ? " (temporary folder)" : " (beside the output)"));
      const std::string outDir = dir->file("failed" + std::to_string(runs++));
      std::filesystem::create_directory(outDir);
      write_file(outDir + "/kept.txt", "was there before\n");
      const std::string out = outDir + "/failed.vcf.gz";
      const std::vector<std::string> words{"--sv_map_cmd", c.command, out};
      const ProcessResult r = tempDir ? run(words) : run(words, false);
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      std::vector<std::string> names;
      for (const auto& [name, bytes] : folder_snapshot(outDir)) names.push_back(name);
      EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
      EXPECT_EQ(read_file(outDir + "/kept.txt"), "was there before\n");
    }
}

}  // namespace
