// CoverageMetrics through whole driver runs: per-locus depth on hand-made
// reads (mates, deletions, adapters, filters, N bases) and against samtools
// depth and mosdepth on simulated pairs; the summary files of a hand-made
// run against goldens; partitions, bins and switches; identical files for
// any threads and shards; and the refusals.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// c1 has N at 501-510 (1-based).
std::string c1_bases() {
  // The loop counts from 0, so indexes 500 to 509 are the 1-based positions 501 to 510. Tests that
  // count loci leave these ten out, unless a run asks for them.
  std::string s = samrun::bases(1000, 7);
  for (int i = 500; i < 510; ++i) s[size_t(i)] = 'N';
  return s;
}
const std::string kC1 = c1_bases();
const std::string kC2 = samrun::bases(400, 8);

// The bases of a record on c1 at `pos`: the reference's under M (the
// 1-based positions in `edits` changed to another base), T under S and I.
std::string cigar_bases(int pos, const std::string& cigar, const std::vector<int>& edits) {
  // Walks the CIGAR one operation at a time, with `r` as the 0-based reference index of the next
  // base. At pos 95, "5S10M" gives five T, then kC1[94] to kC1[103]. H adds no bases and does not
  // move `r`, so "4H30M" starts with the base at `pos`.
  std::string seq;
  int r = pos - 1;
  for (size_t i = 0; i < cigar.size();) {
    // `j` runs over the digits and stops on the operation letter, so cigar[j] is the operation for
    // the rest of the pass. A CIGAR must therefore give a length before each letter.
    size_t j = i;
    while (std::isdigit(static_cast<unsigned char>(cigar[j]))) ++j;
    const int n = std::stoi(cigar.substr(i, j - i));
    for (int k = 0; k < n; ++k) {
      if (cigar[j] == 'M') {
        // Reads under M have to end inside c1, because nothing here checks the index. The closest
        // case in the tests is "21M" at 980: `r` is 979 and the last index is 979 + 20 = 999, the
        // final base of the contig.
        char b = kC1[size_t(r + k)];
        // `r + k` is 0-based and `edits` is 1-based, hence the + 1. A becomes C and everything
        // else becomes A, so an edited base differs from the reference, and two mates edited at
        // the same position still agree with each other.
        if (std::count(edits.begin(), edits.end(), r + k + 1)) b = b == 'A' ? 'C' : 'A';
        seq += b;
      } else if (cigar[j] == 'S' || cigar[j] == 'I') {
        seq += 'T';
      }
    }
    if (cigar[j] == 'M' || cigar[j] == 'D' || cigar[j] == 'N') r += n;
    i = j + 1;
  }
  return seq;
}

// Builds one SAM line on c1. An `mpos` of 0 means no mate, and the mate contig then becomes "*"
// instead of "=". The read group must be one that the header given to writeBam declares, or the
// read belongs to no sample.
std::string sam_line(const std::string& name, int flag, int pos, int mapq, const std::string& cigar, int mpos,
                     int tlen, const std::string& seq, const std::string& quals, const std::string& rg) {
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t" + std::to_string(mapq) + "\t" +
         cigar + "\t" + (mpos ? "=" : "*") + "\t" + std::to_string(mpos) + "\t" + std::to_string(tlen) + "\t" + seq +
         "\t" + quals + "\tRG:Z:" + rg + "\n";
}

// One record on c1 with the reference's bases (`edit` changes one
// 1-based position to a different base), every quality `qual`.
std::string rec(const std::string& name, int flag, int pos, const std::string& cigar, int len, int mpos, int tlen,
                char qual = 'I', int mapq = 60, int edit = 0, const std::string& rg = "g1") {
  // 0 can stand for "no edit" because positions are 1-based.
  const std::string seq = cigar_bases(pos, cigar, edit ? std::vector<int>{edit} : std::vector<int>{});
  // `len` is the number of read bases, not the reference span: "10M3D40M" needs 50, not 53. SAM
  // wants as many qualities as bases, except for the single "*" that marks them as missing while
  // the bases stay.
  const std::string quals = qual == '*' ? "*" : std::string(size_t(len), qual);
  return sam_line(name, flag, pos, mapq, cigar, mpos, tlen, seq, quals, rg);
}

// The LN values repeat the lengths of kC1 and kC2 and must change with them. The header also
// claims coordinate order, so the tests hand over their records sorted by position.
const char* kContigs = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:400\n";
const char* kOneGroup = "@RG\tID:g1\tSM:s1\n";
// Two samples; s1 has one read group with a library and one without.
const char* kThreeGroups =
    "@RG\tID:g1\tSM:s1\tLB:libA\tPL:ILLUMINA\n@RG\tID:g2\tSM:s1\n@RG\tID:g3\tSM:s2\tLB:libA\tCN:ctr\n";

// The per-locus line of a locus ("" when there is none).
std::string line_at(const std::string& text, const std::string& locus) {
  // The newline before and the tab after pin the whole locus, so looking for c1:10 cannot hit
  // c1:100. The very first line cannot be found this way, which suits a file that starts with its
  // header.
  const size_t at = text.find("\n" + locus + "\t");
  if (at == std::string::npos) return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// Gives the names as an ordered set, so that two folders can be compared directly. Names that
// start with a dot are skipped, which drops "." and ".."; a folder that cannot be opened gives an
// empty set.
std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Each test gets a fresh fixture and so its own temporary folder, holding ref.fa and an empty out
// folder. There is no in.bam yet: a test calls writeBam before driver.
class CoverageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", kC1}, {"c2", kC2}}));
    run_shell("mkdir -p " + q(dir.file("out")));
  }
  // Replaces in.bam, so a test can call it once per case. The ASSERT leaves only this helper, not
  // the test that called it; a failed write is recorded and the test goes on.
  void writeBam(const std::string& records, const char* groups = kOneGroup) {
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"), std::string(kContigs) + groups + records));
  }
  // `words` go before --algo and are read as driver options, while `algo` goes after it and
  // belongs to CoverageMetrics. The text reaches a shell as it is, which lets a caller end it with
  // a pipe. Paths in it are relative to the temporary folder.
  ProcessResult driver(const std::string& algo, int threads = 2, const std::string& words = "") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam " + words + " --algo CoverageMetrics " + algo);
  }
  TempDir dir;
};

// Each case writes its reads to in.bam, runs the driver once and compares whole lines at chosen
// loci. Neighbouring cases often share their reads and differ in the options alone, so a changed
// number points at the option.
TEST_F(CoverageRun, CountsEachLocusAsItsOptionsSay) {
  // The first mate covers 101-200 and the second 151-250, so they overlap on 151-200. Loci 120,
  // 160 and 250 then stand for first mate only, both mates, and second mate only.
  const std::string pair = rec("p", 99, 101, "100M", 100, 151, 150) + rec("p", 147, 151, "100M", 100, 101, -150);
  // The same pair with the second mate's base changed at 170, inside the overlap. Under
  // --count_type 2 locus 160 counts once, while 170, where the mates differ, counts 0.
  const std::string mismatched =
      rec("p", 99, 101, "100M", 100, 151, 150) + rec("p", 147, 151, "100M", 100, 101, -150, 'I', 60, 170);
  // Both mates cover 101-150 and differ at 110. Unlike the pair above, a disagreement here is
  // expected to leave depth 1, because mates with the same start go by the first one.
  const std::string sameStart =
      rec("p", 99, 101, "50M", 50, 101, 150) + rec("p", 147, 101, "50M", 50, 101, -150, 'I', 60, 110);
  // An 80-base fragment read from both ends by 100-base reads.
  const std::string adapter = rec("a", 147, 81, "100M", 100, 101, -80) + rec("a", 99, 101, "100M", 100, 81, 80);
  // The first 10M covers 101-110, the deletion 111-113 and the 40M 114-153. Locus 112, which the
  // cases look at, is the middle of the deletion.
  const std::string deletion = rec("d", 0, 101, "10M3D40M", 50, 0, 0);
  // Depth 9999 on c1:101-102, 10001 on c1:103-105, 2 on c1:106-110.
  std::string deep;
  // Each read has a name of its own, so no two of them can be taken for mates of one pair and
  // counted once.
  for (int i = 0; i < 9999; ++i) deep += rec("r" + std::to_string(i), 0, 101, "5M", 5, 0, 0);
  deep += rec("s", 0, 103, "8M", 8, 0, 0) + rec("t", 0, 103, "8M", 8, 0, 0);
  // The base counts of c1:103, whose reads all carry the reference base.
  std::string deepCounts = "\t";
  // kC1[102] is the 1-based position 103. The expected text is built from the reference, so it
  // stays right if the bases of c1 change.
  for (const char b : {'A', 'C', 'G', 'T', 'N'})
    deepCounts += std::string(b == 'A' ? "" : " ") + b + ":" + (kC1[102] == b ? "10001" : "0");
  // The space at the end belongs to the line: without --include_del the counts stop after "N:0 ",
  // and with it "D:" and a number follow. The case table keeps a pointer into this string, so it
  // must outlive `cases` and stay unchanged.
  const std::string deepLine = "c1:103\t10001\t10001.00\t10001" + deepCounts + " ";
  struct Case {
    const char* name;
    std::string records;
    const char* options;
    // An empty text means that the locus has no line at all, which is different from a line with
    // depth 0: c1:505 is left out, whereas c1:112 is printed with 0.
    std::vector<std::pair<const char*, const char*>> lines;  // locus, whole line ("" absent)
  };
  // In the adapter case the fragment is 101-180, but the mates reach from 81 to 200. Loci 90 and
  // 181 lie outside it and count 0, while 101 and 180, its two ends, count 2. In the quality cases
  // '+' is Phred 10 and the mapping quality is 10, both under the bound of 20.
  const Case cases[] = {
      {"mates each count", pair, "",
       {{"c1:120", "c1:120\t1\t1.00\t1"}, {"c1:160", "c1:160\t2\t2.00\t2"}, {"c1:250", "c1:250\t1\t1.00\t1"}}},
      {"overlap once from the first mate", pair, "--count_type 1", {{"c1:160", "c1:160\t1\t1.00\t1"}}},
      {"overlap once where the mates agree", mismatched, "--count_type 2",
       {{"c1:160", "c1:160\t1\t1.00\t1"}, {"c1:170", "c1:170\t0\t0.00\t0"}, {"c1:250", "c1:250\t1\t1.00\t1"}}},
      {"mates starting together count the first", sameStart, "--count_type 2", {{"c1:110", "c1:110\t1\t1.00\t1"}}},
      {"adapter read-through is no coverage", adapter, "",
       {{"c1:90", "c1:90\t0\t0.00\t0"}, {"c1:101", "c1:101\t2\t2.00\t2"}, {"c1:180", "c1:180\t2\t2.00\t2"},
        {"c1:181", "c1:181\t0\t0.00\t0"}}},
      {"a deletion is counted as D", deletion, "--print_base_counts",
       {{"c1:112", "c1:112\t0\t0.00\t0\tA:0 C:0 G:0 T:0 N:0 "}}},
      {"and in depth when asked", deletion, "--print_base_counts --include_del",
       {{"c1:112", "c1:112\t1\t1.00\t1\tA:0 C:0 G:0 T:0 N:0 D:1"}}},
      {"or not at all", deletion, "--print_base_counts --include_del --ignore_del_sites",
       {{"c1:112", "c1:112\t0\t0.00\t0\tA:0 C:0 G:0 T:0 N:0 D:0"}}},
      {"missing qualities count nothing", rec("m", 0, 101, "50M", 50, 0, 0, '*'), "",
       {{"c1:120", "c1:120\t0\t0.00\t0"}}},
      {"base quality bounds", rec("b", 0, 101, "50M", 50, 0, 0, '+'), "--min_base_qual 20",
       {{"c1:120", "c1:120\t0\t0.00\t0"}}},
      {"mapping quality bounds", rec("b", 0, 101, "50M", 50, 0, 0, 'I', 10), "--min_map_qual 20",
       {{"c1:120", "c1:120\t0\t0.00\t0"}}},
      {"reference N is skipped", rec("n", 0, 495, "30M", 30, 0, 0), "",
       {{"c1:505", ""}, {"c1:500", "c1:500\t1\t1.00\t1"}}},
      {"unless asked for", rec("n", 0, 495, "30M", 30, 0, 0), "--include_ref_N", {{"c1:505", "c1:505\t1\t1.00\t1"}}},
      {"depths of five digits and more", deep, "",
       {{"c1:102", "c1:102\t9999\t9999.00\t9999"}, {"c1:103", "c1:103\t10001\t10001.00\t10001"},
        {"c1:106", "c1:106\t2\t2.00\t2"}}},
      {"and their base counts", deep, "--print_base_counts", {{"c1:103", deepLine.c_str()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBam(c.records);
    ProcessResult r = driver(std::string(c.options) + " out/cov.txt");
    // The out folder is not emptied between these cases. Stopping on a failed run keeps the checks
    // below from reading the file that the previous case left.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(dir.file("out/cov.txt"));
    for (const auto& [locus, line] : c.lines) EXPECT_EQ(line_at(text, locus), line) << locus;
  }
}

// A record on c1 of any CIGAR (bases as cigar_bases makes them);
// qualities cycle through `quals`; "*" for no bases and no qualities.
std::string any_rec(const std::string& name, int flag, int pos, const std::string& cigar, int mpos, int tlen,
                    const std::string& quals, const std::string& rg, std::vector<int> edits = {}, int mapq = 60) {
  // The length of the qualities comes from the bases, so no caller has to count them. With "I5+"
  // the read's bases get I, 5, +, I, 5, + and so on. `quals` must not be empty, since its size is
  // the divisor.
  std::string seq = cigar_bases(pos, cigar, edits), qual;
  // Here "*" takes away the bases too, whereas rec with '*' keeps the bases and drops only the
  // qualities. The block depth test uses one read of each kind.
  if (quals == "*") {
    seq = "*";
    qual = "*";
  } else {
    for (size_t i = 0; i < seq.size(); ++i) qual += quals[i % quals.size()];
  }
  return sam_line(name, flag, pos, mapq, cigar, mpos, tlen, seq, qual, rg);
}

// The per-locus file without its base-count columns.
std::string without_base_counts(const std::string& text) {
  // The first line decides which columns go: a title that ends in "_base_counts", which is 12
  // characters, marks its column for removal on the lines below as well. Text without such columns
  // comes back with the same fields, so callers may pass either kind.
  std::istringstream in(text);
  std::string line, out;
  std::vector<bool> keep;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, '\t')) fields.push_back(field);
    if (keep.empty())
      for (const std::string& title : fields)
        keep.push_back(title.size() < 12 || title.compare(title.size() - 12, 12, "_base_counts") != 0);
    // A line with more or fewer fields than the header would shift the columns, so it is reported
    // here. Surplus fields are kept, which makes them show up in the caller's comparison too.
    EXPECT_EQ(fields.size(), keep.size()) << line;
    std::string kept;
    for (size_t i = 0; i < fields.size(); ++i)
      if (i >= keep.size() || keep[i]) kept += (kept.empty() ? "" : "\t") + fields[i];
    out += kept + "\n";
  }
  return out;
}

// For each set of options a plain run on one thread is the reference. A run with
// --print_base_counts must give the same files once its extra columns are removed, and so must a
// run on three threads cut into small steps. No depth is written down here, so the test finds
// differences between the ways of counting, not a mistake they share.
TEST_F(CoverageRun, BlockDepthsAreTheBaseByBaseDepths) {
  // Sorted by position; "#" is quality 2, "+" 10, "5" 20, "I" 40.
  const std::string records =
      any_rec("a", 0, 95, "5S10M3D20M2I10M100N15M5S", 0, 0, "II+I5III#I5", "g1") +
      any_rec("h", 0, 120, "4H30M3D10M", 0, 0, "I5+", "g2") +
      any_rec("p", 99, 180, "60M", 210, 92, "IIII+", "g1", {215, 230}) +
      any_rec("p", 147, 210, "25M2D35M", 180, -92, "I#I5I", "g1", {220, 230}) +
      any_rec("s", 99, 300, "40M", 300, 40, "5I", "g3") + any_rec("s", 147, 300, "40M", 300, -40, "I+", "g3", {310}) +
      any_rec("r", 147, 381, "100M", 401, -80, "I", "g1") + any_rec("r", 99, 401, "100M", 381, 80, "I", "g1") +
      any_rec("m", 0, 450, "30M", 0, 0, "I", "g2") +
      rec("q", 0, 455, "30M", 30, 0, 0, '*', 60, 0, "g2") + any_rec("x", 0, 460, "30M", 0, 0, "*", "g2") +
      any_rec("n", 0, 490, "30M", 0, 0, "I5", "g3", {}, 20) + any_rec("b", 0, 600, "50M", 0, 0, "I", "g2") +
      any_rec("c", 0, 620, "20M5D20M", 0, 0, "+#II5", "g3") + any_rec("d", 0, 980, "21M", 0, 0, "I", "g1");
  writeBam(records, kThreeGroups);
  // BED starts are 0-based and ends are exclusive, so these two lines cover both contigs from the
  // first base to the last.
  write_file(dir.file("all.bed"), "c1\t0\t1000\nc2\t0\t400\n");
  // Runs the driver once and returns the text of each output file by name. The folder is emptied
  // first, so a file from an earlier run cannot pass for one of this run. It checks with EXPECT
  // because a gtest ASSERT cannot be used in a function that returns a value.
  auto files = [&](int threads, const std::string& words, const std::string& options) {
    run_shell("rm -rf " + q(dir.file("out")) + " && mkdir " + q(dir.file("out")));
    ProcessResult r = driver(options + " out/cov.txt", threads, "--interval all.bed " + words);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> texts;
    for (const std::string& name : files_in(dir.file("out"))) texts[name] = read_file(dir.file("out/" + name));
    return texts;
  };
  // The quality bounds are chosen to split the reads' qualities of 2, 10, 20 and 40: 5 to 30 keeps
  // 10 and 20 only, and 200 is above them all. --min_map_qual 30 drops read "n", whose mapping
  // quality is 20.
  const char* const options[] = {"",
                                 "--include_del",
                                 "--include_del --ignore_del_sites",
                                 "--ignore_del_sites",
                                 "--min_base_qual 20",
                                 "--min_base_qual 5 --max_base_qual 30",
                                 "--max_base_qual 200",
                                 "--count_type 1",
                                 "--count_type 2 --min_base_qual 20",
                                 "--count_type 2 --include_del --partition readgroup",
                                 "--include_ref_N --partition readgroup --partition sample,library",
                                 "--min_map_qual 30 --omit_locus_stat"};
  for (const char* o : options) {
    SCOPED_TRACE(o);
    const auto blocks = files(1, "", o);
    // at() throws on a missing name, so the file has to be there before the lines below use it.
    ASSERT_TRUE(blocks.count("cov.txt"));
    // Two empty files would be equal as well; this line proves that there are loci to compare.
    EXPECT_NE(blocks.at("cov.txt").find("\nc1:130\t"), std::string::npos);
    auto bases = files(1, "", std::string(o) + " --print_base_counts");
    ASSERT_TRUE(bases.count("cov.txt"));
    // Shows that the option did add its columns before they are stripped. Otherwise the comparison
    // would only set two plain runs side by side.
    EXPECT_NE(bases.at("cov.txt").find("_base_counts"), std::string::npos);
    bases["cov.txt"] = without_base_counts(bases["cov.txt"]);
    // Comparing the maps checks the file names as well as the texts, so a file made by only one of
    // the runs fails too.
    EXPECT_EQ(bases, blocks);
    // Steps of a few bases cut every read and mate overlap at step edges.
    EXPECT_EQ(files(3, "--traverse_param 100/37", o), blocks);
  }
}

// With one sample there is one NSamples row, and it must be the same for any number of threads and
// any step size. The expected numbers follow from the reads by hand.
TEST_F(CoverageRun, OneGroupRanksCountItsDepths) {
  // Depth 3 on c1:101-130, 4 on c1:131-150; c1 less its ten N and c2 make
  // 1390 loci.
  writeBam(rec("a", 0, 101, "50M", 50, 0, 0) + rec("b", 0, 101, "50M", 50, 0, 0) +
           rec("c", 0, 101, "50M", 50, 0, 0) + rec("d", 0, 131, "20M", 20, 0, 0));
  // The numbers are loci at depth 0 or more, 1 or more, and so on. All 1390 reach 0; the 50 of
  // c1:101-150 reach 1, 2 and 3; the 20 of c1:131-150 reach 4; none reaches 5. The closing tab
  // keeps the last 0 from matching the start of a longer number.
  const std::string expected = "NSamples_1\t1390\t50\t50\t50\t20\t0\t0\t";
  struct Case {
    int threads;
    const char* words;
  };
  for (const Case& c : {Case{1, ""}, Case{3, "--traverse_param 100/37"}, Case{8, "--traverse_param 7/3"}}) {
    SCOPED_TRACE(c.words);
    run_shell("rm -rf " + q(dir.file("out")) + " && mkdir " + q(dir.file("out")));
    ProcessResult r = driver("out/cov.txt", c.threads, c.words);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(dir.file("out/cov.txt.sample_cumulative_coverage_counts"));
    const size_t row = text.find("\nNSamples_1\t");
    // Without this stop a missing row would turn `row + 1` into 0, and the check below would
    // compare the header instead.
    ASSERT_NE(row, std::string::npos) << text;
    EXPECT_EQ(text.substr(row + 1, expected.size()), expected);
    // A second row would need a second sample, and the reads have only s1.
    EXPECT_EQ(text.find("\nNSamples_2"), std::string::npos);
  }
}

// Two partitions in one run, where the sample holds the same reads as the total and the read
// groups split them. The depths must agree with and without base counts, on one thread and on
// three.
TEST_F(CoverageRun, ReadGroupsOfOneSampleAddUpToItsDepth) {
  // Three read groups of one sample: depth 1 from g1 and from g2 on
  // c1:101-150, 3 from g3 on c1:131-150. The sample's one group has the
  // total's depths; the read groups keep their own beside it.
  writeBam(rec("a", 0, 101, "50M", 50, 0, 0, 'I', 60, 0, "g1") + rec("b", 0, 101, "50M", 50, 0, 0, 'I', 60, 0, "g2") +
               rec("c", 0, 131, "20M", 20, 0, 0, 'I', 60, 0, "g3") +
               rec("d", 0, 131, "20M", 20, 0, 0, 'I', 60, 0, "g3") +
               rec("e", 0, 131, "20M", 20, 0, 0, 'I', 60, 0, "g3"),
           "@RG\tID:g1\tSM:s1\tLB:libA\n@RG\tID:g2\tSM:s1\n@RG\tID:g3\tSM:s1\tLB:libB\n");
  // After the locus come the total, the sample average, the read group average, the depth of s1
  // and those of g1, g2 and g3. At c1:140 the depths 1 + 1 + 3 make 5, which is 5.00 over one
  // sample and 1.67 over three read groups.
  const std::pair<const char*, const char*> lines[] = {{"c1:100", "c1:100\t0\t0.00\t0.00\t0\t0\t0\t0"},
                                                       {"c1:120", "c1:120\t2\t2.00\t0.67\t2\t1\t1\t0"},
                                                       {"c1:140", "c1:140\t5\t5.00\t1.67\t5\t1\t1\t3"},
                                                       {"c1:151", "c1:151\t0\t0.00\t0.00\t0\t0\t0\t0"}};
  // Of 1390 loci, 50 at depth 2 and more, 20 of them at 5.
  const std::string ranks = "NSamples_1\t1390\t50\t50\t20\t20\t20\t0\t";
  struct Case {
    int threads;
    const char* words;
    const char* options;
  };
  for (const Case& c : {Case{1, "", ""}, Case{3, "--traverse_param 100/37", ""}, Case{1, "", "--print_base_counts"},
                        Case{3, "--traverse_param 100/37", "--print_base_counts"}}) {
    SCOPED_TRACE(std::string(c.words) + " " + c.options);
    run_shell("rm -rf " + q(dir.file("out")) + " && mkdir " + q(dir.file("out")));
    ProcessResult r =
        driver(std::string(c.options) + " --partition sample --partition readgroup out/cov.txt", c.threads, c.words);
    ASSERT_EQ(r.status, 0) << r.err;
    // Two of the cases print base counts; removing those columns lets one set of expected lines
    // serve all four.
    const std::string text = without_base_counts(read_file(dir.file("out/cov.txt")));
    for (const auto& [locus, line] : lines) EXPECT_EQ(line_at(text, locus), line) << locus;
    const std::string counts = read_file(dir.file("out/cov.txt.sample_cumulative_coverage_counts"));
    const size_t row = counts.find("\nNSamples_1\t");
    ASSERT_NE(row, std::string::npos) << counts;
    EXPECT_EQ(counts.substr(row + 1, ranks.size()), ranks);
  }
}

// Depth 2 on c1:101-150 from g1 and g2 (sample s1), 3 from g3 (s2) on
// c1:131-150.
std::string three_group_reads() {
  // Several tests share these reads and their expected numbers rest on them: s1 adds 50 loci x 2 =
  // 100 and s2 20 loci x 3 = 60. In kThreeGroups g2 has no library, while g1 and g3 share libA
  // across two samples.
  return rec("a", 0, 101, "50M", 50, 0, 0, 'I', 60, 0, "g1") + rec("b", 0, 101, "50M", 50, 0, 0, 'I', 60, 0, "g2") +
         rec("c", 0, 131, "20M", 20, 0, 0, 'I', 60, 0, "g3") + rec("d", 0, 131, "20M", 20, 0, 0, 'I', 60, 0, "g3") +
         rec("e", 0, 131, "20M", 20, 0, 0, 'I', 60, 0, "g3");
}

// For each choice of partitions this checks the header, the line of one locus, the names of the
// summary files and, for read groups, the rows inside one. The order of columns does not follow
// the command line: readgroup comes before sample,library and platform before center, although
// they are given the other way round.
TEST_F(CoverageRun, PartitionsNameTheirGroupsColumnsAndFiles) {
  writeBam(three_group_reads(), kThreeGroups);
  struct Case {
    const char* options;
    const char* header;
    // Null where only the header and the files are checked.
    const char* line140;
    std::vector<std::string> summaries;  // in ascending mask order
  };
  // An average is the total over the number of groups: 5 / 2 = 2.50 for two samples, 5 / 3 = 1.67
  // for three read groups. With library alone, g1 and g3 fall together in libA, 1 + 3 = 4, under a
  // title that carries s1 although g3 is a read group of s2. A comma at the end, as in "library,",
  // is accepted.
  const Case cases[] = {
      {"", "Locus\tTotal_Depth\tsample_Average_Depth\ts1_Depth\ts2_Depth", "c1:140\t5\t2.50\t2\t3",
       {"cov.txt.sample_summary"}},
      {"--partition sample,library --partition readgroup",
       "Locus\tTotal_Depth\treadgroup_Average_Depth\tsample_library_Average_Depth\ts1_rg_g1_Depth\ts1_rg_g2_Depth\t"
       "s2_rg_g3_Depth\ts1_lb_null_Depth\ts1_lb_libA_Depth\ts2_lb_libA_Depth",
       "c1:140\t5\t1.67\t1.67\t1\t1\t3\t1\t1\t3", {"cov.txt.readgroup_summary", "cov.txt.sample_library_summary"}},
      {"--partition library,", "Locus\tTotal_Depth\tlibrary_Average_Depth\ts1_lb_null_Depth\ts1_lb_libA_Depth",
       "c1:140\t5\t2.50\t1\t4", {"cov.txt.library_summary"}},
      {"--partition center --partition platform --print_base_counts",
       "Locus\tTotal_Depth\tplatform_Average_Depth\tcenter_Average_Depth\ts1_pl_null_Depth\ts1_pl_null_base_counts\t"
       "s1_pl_ILLUMINA_Depth\ts1_pl_ILLUMINA_base_counts\ts1_cn_null_Depth\ts1_cn_null_base_counts\ts2_cn_ctr_Depth\t"
       "s2_cn_ctr_base_counts",
       nullptr, {"cov.txt.platform_summary", "cov.txt.center_summary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    run_shell("rm -rf " + q(dir.file("out")) + " && mkdir " + q(dir.file("out")));
    ProcessResult r = driver(std::string(c.options) + " out/cov.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(dir.file("out/cov.txt"));
    EXPECT_EQ(text.substr(0, text.find('\n')), c.header);
    if (c.line140) {
      EXPECT_EQ(line_at(text, "c1:140"), c.line140);
    }
    const std::set<std::string> files = files_in(dir.file("out"));
    for (const std::string& name : c.summaries) EXPECT_TRUE(files.count(name)) << name;
    std::string firstColumn;
    // Collects the first column of the first summary, title included. Only the read group case has
    // an expected text: the title, one row per group in header order, then Total.
    std::istringstream in(read_file(dir.file("out/" + c.summaries[0])));
    std::string line;
    while (std::getline(in, line)) firstColumn += line.substr(0, line.find('\t')) + " ";
    if (c.summaries[0] == "cov.txt.readgroup_summary") {
      EXPECT_EQ(firstColumn, "sample_id s1_rg_g1 s1_rg_g2 s2_rg_g3 Total ");
    }
  }
}

TEST_F(CoverageRun, BinEdgesTitleTheStatistics) {
  writeBam(three_group_reads(), kThreeGroups);
  struct Case {
    const char* options;
    const char* title;
  };
  // Beside the bins between low and high there is an open one at the top and, when low is above 0,
  // one below it. Edges are whole depths, so 100 bins asked for between 10 and 20 come out as ten.
  // With low 0, high 40 and 4 bins each step is 10 and no bin lies below low.
  const Case cases[] = {
      {"--histogram_high 4 --histogram_bin_count 3",
       "Source_of_reads\tfrom_0_to_1)\tfrom_1_to_2)\tfrom_2_to_3)\tfrom_3_to_4)\tfrom_4_to_inf"},
      {"--histogram_scale linear --histogram_low 10 --histogram_high 20 --histogram_bin_count 100",
       "Source_of_reads\tfrom_0_to_10)\tfrom_10_to_11)\tfrom_11_to_12)\tfrom_12_to_13)\tfrom_13_to_14)\tfrom_14_to_15)"
       "\tfrom_15_to_16)\tfrom_16_to_17)\tfrom_17_to_18)\tfrom_18_to_19)\tfrom_19_to_20)\tfrom_20_to_inf"},
      {"--histogram_scale linear --histogram_low 0 --histogram_high 40 --histogram_bin_count 4",
       "Source_of_reads\tfrom_0_to_10)\tfrom_10_to_20)\tfrom_20_to_30)\tfrom_30_to_40)\tfrom_40_to_inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ProcessResult r = driver(std::string(c.options) + " out/cov.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(dir.file("out/cov.txt.sample_statistics"));
    EXPECT_EQ(text.substr(0, text.find('\n')), c.title);
  }
  // The default log bins: one slot per depth up to 500.
  ASSERT_EQ(driver("out/cov.txt").status, 0);
  const std::string text = read_file(dir.file("out/cov.txt.sample_statistics"));
  const std::string title = text.substr(0, text.find('\n'));
  // One tab stands before each bin title: 500 bins of a single depth, from 0 up to 499, and the
  // open one from 500.
  EXPECT_EQ(std::count(title.begin(), title.end(), '\t'), 501);
  EXPECT_NE(title.find("\tfrom_30_to_31)\t"), std::string::npos);
  // 33 is the length of the expected ending, so the check covers the last two titles and shows
  // that nothing follows them.
  EXPECT_EQ(title.substr(title.size() - 33), "\tfrom_499_to_500)\tfrom_500_to_inf");
}

// The expected files are the full set less the two that a switch names. Comparing whole sets
// catches a file that is wrongly made as well as one that is wrongly left out.
TEST_F(CoverageRun, EachSwitchLeavesOutItsFiles) {
  writeBam(three_group_reads(), kThreeGroups);
  const std::set<std::string> all = {"cov.txt",
                                     "cov.txt.sample_summary",
                                     "cov.txt.sample_statistics",
                                     "cov.txt.sample_cumulative_coverage_counts",
                                     "cov.txt.sample_cumulative_coverage_proportions",
                                     "cov.txt.sample_interval_summary",
                                     "cov.txt.sample_interval_statistics"};
  struct Case {
    const char* options;
    std::set<std::string> missing;
  };
  // --omit_base_output has to stay last: the check after the loop reads the cov.txt that the final
  // run left behind.
  const Case cases[] = {
      {"", {}},
      {"--omit_sample_stat", {"cov.txt.sample_summary", "cov.txt.sample_statistics"}},
      {"--omit_locus_stat", {"cov.txt.sample_cumulative_coverage_counts", "cov.txt.sample_cumulative_coverage_proportions"}},
      {"--omit_interval_stat", {"cov.txt.sample_interval_summary", "cov.txt.sample_interval_statistics"}},
      {"--omit_base_output", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    run_shell("rm -rf " + q(dir.file("out")) + " && mkdir " + q(dir.file("out")));
    ProcessResult r = driver(std::string(c.options) + " out/cov.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> want;
    for (const std::string& f : all)
      if (!c.missing.count(f)) want.insert(f);
    EXPECT_EQ(files_in(dir.file("out")), want);
  }
  // The per-locus file stays, empty, without per-locus output.
  EXPECT_EQ(read_file(dir.file("out/cov.txt")), "");
}

// The same two rows are expected whether or not the intervals are cut into steps of 20, so the
// parts of a cut interval must be added up again before the row is written. Position 141 lies
// between the two intervals and counts in neither.
TEST_F(CoverageRun, IntervalsCutIntoShardsGiveOneRowEach) {
  writeBam(three_group_reads(), kThreeGroups);
  write_file(dir.file("two.bed"), "c1\t90\t140\nc1\t141\t400\n");
  for (const std::string words : {"--interval two.bed", "--interval two.bed --traverse_param 20"}) {
    SCOPED_TRACE(words);
    ProcessResult r = driver("--omit_base_output out/cov.txt", 3, words);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string rows = read_file(dir.file("out/cov.txt.sample_interval_summary"));
    std::istringstream in(rows);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "Target\ttotal_coverage\taverage_coverage\ts1_total_cvg\ts1_mean_cvg\ts1_granular_Q1\t"
              "s1_granular_median\ts1_granular_Q3\ts1_%_above_15\ts2_total_cvg\ts2_mean_cvg\ts2_granular_Q1\t"
              "s2_granular_median\ts2_granular_Q3\ts2_%_above_15");
    // c1:91-140: s1 2 on 101-140, s2 3 on 131-140; c1:142-400: s1 2 and s2 3 on 142-150.
    std::getline(in, line);
    // The interval has 50 loci. s1 covers 40 of them at depth 2, which makes 80 and a mean of
    // 1.60; s2 covers 10 at depth 3, which makes 30 and 0.60; together 110 and 2.20. The quartile
    // columns show 3 where the quartile falls on depth 2 and 1 where it falls on depth 0.
    EXPECT_EQ(line, "c1:91-140\t110\t2.20\t80\t1.60\t3\t3\t3\t0.0\t30\t0.60\t1\t1\t1\t0.0");
    std::getline(in, line);
    // This interval has 259 loci, nine of them covered: 9 x 2 = 18 and 9 x 3 = 27, together 45,
    // and 45 / 259 = 0.17.
    EXPECT_EQ(line, "c1:142-400\t45\t0.17\t18\t0.07\t1\t1\t1\t0.0\t27\t0.10\t1\t1\t1\t0.0");
    // A third row would mean that a cut interval was written in pieces.
    EXPECT_FALSE(std::getline(in, line));
    // The Total row joins both intervals: 110 + 45 = 155 over 50 + 259 = 309 loci gives 0.50.
    const std::string summary = read_file(dir.file("out/cov.txt.sample_summary"));
    EXPECT_NE(summary.find("\nTotal\t155\t0.50\tN/A\tN/A\tN/A\n"), std::string::npos) << summary;
  }
}

// Each command has one thing wrong and must end with its status and message. For the cases with
// status 1 it must also leave no output file behind.
TEST_F(CoverageRun, RefusesBadSetUpBeforeWritingAnything) {
  writeBam(three_group_reads(), kThreeGroups);
  const std::string run = " -r ref.fa -i in.bam --algo CoverageMetrics ";
  struct Case {
    // Starts with a space, because it is joined straight to the quoted driver path.
    std::string command;  // after the driver path
    int status;
    const char* message;
  };
  // Order matters in some of these: an option at the very end with no value counts as unknown, and
  // a word after the output is an extra argument. A high of 1 is refused with low 0 as well as
  // with the default low.
  const Case cases[] = {
      {run + "--bogus 1 cov.txt", 1, "CoverageMetrics: unknown option"},
      {run + "cov.txt --min_map_qual", 1, "CoverageMetrics: unknown option"},
      {run + "--partition sample,,library cov.txt", 1, "CoverageMetrics: unknown partition sample,,library"},
      {run + "--partition readgroup,sample cov.txt", 1,
       "CoverageMetrics: unsupported partition readgroup,sample, readgroup cannot combine with the others"},
      {run + "--histogram_scale cubic cov.txt", 1, "CoverageMetrics: unknown histogram_scale cubic"},
      {run + "--histogram_high 1 cov.txt", 1, "CoverageMetrics: histogram_high value 1 is not above histogram_low."},
      {run + "--histogram_low 0 --histogram_high 1 cov.txt", 1,
       "CoverageMetrics: histogram_high value 1 is not above histogram_low."},
      {run + "--histogram_low -2 cov.txt", 1, "CoverageMetrics: histogram_low value -2 is negative."},
      {run + "--histogram_scale linear --histogram_bin_count 0 cov.txt", 1,
       "CoverageMetrics: Invalid histogram_bin_count value 0."},
      {run + "--gene_list nothing.txt cov.txt", 1, "CoverageMetrics: failed to load nothing.txt"},
      {run + "--read_flag_mask drop=bogus cov.txt", 1, "read_flag_mask: Invalid value \"drop=bogus\""},
      {run, 1, "CoverageMetrics: missing output file"},
      {run + "cov.txt more.txt", 1, "CoverageMetrics: extra argument after output"},
      {" -i in.bam --algo CoverageMetrics cov.txt", 1, "CoverageMetrics: Missing reference"},
      {" --algo CoverageMetrics cov.txt", 1, "CoverageMetrics: Missing reference and bam input"},
      {" -r ref.fa --algo CoverageMetrics cov.txt", 1, "CoverageMetrics: Missing bam input"},
      {run + "no/such/cov.txt", 1, "CoverageMetrics: cannot open file no/such/cov.txt, No such file or directory"},
      {" -r ref.fa -i in.bam --shard c1:1-1000 --algo CoverageMetrics cov.txt", 255,
       "Algo CoverageMetrics does not support sharded traversal mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Clears the file of an earlier case, so that the check for its absence speaks about this
    // command alone.
    std::remove(dir.file("cov.txt").c_str());
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_FALSE(std::ifstream(dir.file("cov.txt")).good());
    }
  }
}

// Makes an output impossible to open and expects the run to fail with a message that names the
// file.
TEST_F(CoverageRun, FilesThatCannotBeWrittenFailTheRun) {
  writeBam(three_group_reads(), kThreeGroups);
  struct Case {
    // A folder with the name of an output file makes opening it for writing fail for any user,
    // root included, which permission bits would not do. Null means that nothing is put in the
    // way.
    const char* blocker;  // a folder in the way of this file
    const char* algo;
    const char* message;
  };
  // The first two messages end before the system's reason, so the wording of that reason does not
  // matter.
  const Case cases[] = {
      {"out/cov.txt.sample_summary", "out/cov.txt", "CoverageMetrics: cannot open file out/cov.txt.sample_summary, "},
      {"out/cov.txt.sample_interval_summary", "out/cov.txt",
       "CoverageMetrics: cannot open file out/cov.txt.sample_interval_summary, "},
      // Its pieces would be written beside the device: refused before a read.
      {nullptr, "--omit_sample_stat --omit_locus_stat --omit_interval_stat /dev/full",
       "CoverageMetrics: part files of output /dev/full would be made beside the device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    run_shell("rm -rf " + q(dir.file("out")) + " && mkdir " + q(dir.file("out")));
    if (c.blocker) run_shell("mkdir " + q(dir.file(c.blocker)));
    ProcessResult r = driver(c.algo);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The first shard's lines are written to the output while the others wait
// in part files: a pipe, where nothing can be put back in order, gets the
// header and every shard's lines in the order a file does.
TEST_F(CoverageRun, PipedLinesComeInTheFilesOrder) {
  // Read "f" lies far behind the others, so with small steps a later shard also has a covered
  // locus to deliver, not only lines of zeros.
  writeBam(three_group_reads() + rec("f", 0, 901, "40M", 40, 0, 0), kThreeGroups);
  // The three switches leave the per-locus lines as the only output. The summary files take their
  // names from the output path, which is /dev/stdout in the runs below.
  const std::string algo =
      "--partition sample,library --print_base_counts --omit_sample_stat --omit_locus_stat --omit_interval_stat ";
  // The file written on one thread is the reference for the piped runs.
  ASSERT_EQ(driver(algo + "out/cov.txt", 1).status, 0);
  const std::string file = read_file(dir.file("out/cov.txt"));
  // Makes sure that the reference holds the late locus before anything is compared with it.
  ASSERT_NE(line_at(file, "c1:901"), "");
  struct Case {
    int threads;
    const char* words;
  };
  for (const Case& c : {Case{1, ""}, Case{1, "--traverse_param 90/13"}, Case{4, "--traverse_param 90/13"},
                        Case{8, "--traverse_param 7/3"}}) {
    SCOPED_TRACE(std::string(c.words) + " -t " + std::to_string(c.threads));
    // The shell's status is cat's: a failed run shows as missing lines.
    ProcessResult r = driver(algo + "/dev/stdout | cat", c.threads, c.words);
    EXPECT_EQ(r.out, file) << r.err;
  }
}

TEST_F(CoverageRun, HelpPrintsUsageAndTheVisibleOptions) {
  // Started without a shell. Both streams are joined, so the checks do not depend on which one
  // carries the help.
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "CoverageMetrics"});
  const std::string all = r.err + r.out;
  EXPECT_NE(all.find("Usage for CoverageMetrics:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                     "         --algo CoverageMetrics [algo_options] depth\n\nOptions for CoverageMetrics:\n"
                     "      --min_map_qual    Minimum mapping quality (default: -1)\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("\n      --partition       Partition: readgroup or comma separated combination of\n"
                     "                        sample, platform, library, center (default: sample)\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("\n      --histogram_scale Histogram bin value scale: log or linear (default: log)\n"),
            std::string::npos)
      << all;
  // This option and read_flag_mask are accepted on the command line, as other tests here show, but
  // they are kept out of the help text.
  EXPECT_EQ(all.find("overlapping_transcript_count_multiple"), std::string::npos);
  EXPECT_EQ(all.find("read_flag_mask"), std::string::npos);
}

// The hand-made run whose every summary file is kept as a golden: s1 at
// depth 30 on c1:101-150, s2 at depth 600 on c1:201-210; intervals on an
// exon of GA (two transcripts), an exon of GB, an intron of GB and c2;
// GC is on c2 where no interval reaches it.
class CoverageGolden : public CoverageRun {
 protected:
  // Runs the base set-up first for the reference and the out folder, then adds the reads, the
  // intervals and the gene list that the golden files were made for. A change to any of them
  // changes the goldens.
  void SetUp() override {
    CoverageRun::SetUp();
    std::string reads;
    for (int i = 0; i < 30; ++i) reads += rec("s" + std::to_string(i), 0, 101, "50M", 50, 0, 0, 'I', 60, 0, "g1");
    // Depth 600 is beyond the last default bin edge of 500, so these ten loci fall in the open
    // bin. '5' is Phred 20.
    for (int i = 0; i < 600; ++i) reads += rec("t" + std::to_string(i), 0, 201, "10M", 10, 0, 0, '5', 60, 0, "g3");
    writeBam(reads, kThreeGroups);
    // In 1-based positions these are c1:101-150, c1:201-210, c1:301-400 and c2:1-50. The third
    // lies between the exons of GB, and GC starts at c2:291, beyond the fourth.
    write_file(dir.file("targets.bed"), "c1\t100\t150\nc1\t200\t210\nc1\t300\t400\nc2\t0\t50\n");
    auto gene = [](const std::string& tx, const std::string& chrom, int start, int end, const std::string& starts,
                   const std::string& ends, const std::string& name) {
      // The exons are counted by their commas, so each start needs one behind it, the last
      // included: "190,600," gives 2.
      const int exons = int(std::count(starts.begin(), starts.end(), ','));
      std::string frames;
      for (int i = 0; i < exons; ++i) frames += "0,";
      return "0\t" + tx + "\t" + chrom + "\t+\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t" +
             std::to_string(start) + "\t" + std::to_string(end) + "\t" + std::to_string(exons) + "\t" + starts + "\t" +
             ends + "\t0\t" + name + "\tcmpl\tcmpl\t" + frames + "\n";
    };
    write_file(dir.file("genes.txt"), gene("NM_1", "c1", 90, 160, "90,", "160,", "GA") +
                                          gene("NM_2", "c1", 95, 155, "95,", "155,", "GA") +
                                          gene("NM_3", "c1", 190, 700, "190,600,", "215,700,", "GB") +
                                          gene("NM_4", "c2", 290, 360, "290,", "360,", "GC"));
  }
  // Both thresholds lie below the 30 of s1 and the 600 of s2. Each one adds a percentage column,
  // which is why the row of GC further down ends with two.
  ProcessResult run(const std::string& extra, int threads = 2, const std::string& words = "") {
    return driver("--gene_list genes.txt --cov_thresh 10 --cov_thresh 20 " + extra + " out/cov.txt", threads,
                  "--interval targets.bed " + words);
  }
};

// Both folders must hold the same names, so a new output file needs a golden and a golden without
// an output fails. After that each file is compared byte for byte.
TEST_F(CoverageGolden, EverySummaryFileMatchesItsGolden) {
  ProcessResult r = run("");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string golden = std::string(QM_TEST_DATA_DIR) + "/coverage_metrics/";
  const std::set<std::string> files = files_in(dir.file("out"));
  EXPECT_EQ(files, files_in(golden));
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(dir.file("out/" + name)), read_file(golden + name));
  }
}

TEST_F(CoverageGolden, OverlappingTranscriptsCountOncePerTranscriptWhenAsked) {
  auto geneRow = [&](const std::string& gene) {
    const std::string text = read_file(dir.file("out/cov.txt.sample_gene_summary"));
    // Reads the gene's row from the file of the latest run, so each row has to be taken before the
    // next run replaces it.
    const size_t at = text.find("\n" + gene + "\t");
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  };
  ASSERT_EQ(run("").status, 0);
  const std::string once = geneRow("GA");
  ASSERT_EQ(run("--overlapping_transcript_count_multiple").status, 0);
  const std::string twice = geneRow("GA");
  // The search starts at 3, just behind "GA" and its tab, and finds the end of the second column.
  // 50 loci x 30 reads make 1500; with the option each of the two transcripts of GA adds them
  // once, which makes 3000.
  EXPECT_EQ(once.substr(0, once.find('\t', 3)), "GA\t1500");
  EXPECT_EQ(twice.substr(0, twice.find('\t', 3)), "GA\t3000");
  // A gene that no interval reaches still gets a row, with zeros for its coverage and 1 for its
  // quartiles.
  EXPECT_EQ(geneRow("GC"), "GC\t0\t0.00\t0\t0.00\t1\t1\t1\t0.0\t0.0\t0\t0.00\t1\t1\t1\t0.0\t0.0");
}

// Takes the files of a one-thread run as the reference and repeats the run with more threads and
// two step sizes. The folder is emptied before each repeat, so what is compared was written by
// that run.
TEST_F(CoverageGolden, SameFilesForAnyThreadsAndShards) {
  ASSERT_EQ(run("", 1).status, 0);
  std::map<std::string, std::string> first;
  for (const std::string& name : files_in(dir.file("out"))) first[name] = read_file(dir.file("out/" + name));
  for (const std::string words : {"--traverse_param 30", "--traverse_param 7/3"}) {
    for (int threads : {4, 8}) {
      SCOPED_TRACE(words + " -t " + std::to_string(threads));
      run_shell("rm -rf " + q(dir.file("out")) + " && mkdir " + q(dir.file("out")));
      ProcessResult r = run("", threads, words);
      ASSERT_EQ(r.status, 0) << r.err;
      for (const auto& [name, text] : first) EXPECT_EQ(read_file(dir.file("out/" + name)), text) << name;
    }
  }
}

// The bundled simulated genome and pairs (inserts above 100 bases).
class CoverageSimulated : public ::testing::Test {
 protected:
  // Copies the reference and the reads together with their indexes into the temporary folder. The
  // runs and the peer tools then work there and write nothing beside the examples.
  void SetUp() override {
    const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
    ASSERT_EQ(run_shell("cp " + q(src + "ref.fa") + " " + q(src + "ref.fa.fai") + " " + q(src + "reads.bam") + " " +
                        q(src + "reads.bam.bai") + " " + q(dir.path()) + " && mkdir " + q(dir.file("out")))
                  .status,
              0);
  }
  ProcessResult driver(const std::string& algo, int threads = 4, const std::string& words = "") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i reads.bam " + words + " --algo CoverageMetrics " + algo);
  }
  TempDir dir;
};

// Every per-locus line against the peer's depth at that locus (peer lines
// "contig\tposition\tdepth", every position); the number of lines compared.
size_t compare_depths(const std::string& ours, const std::string& peer, size_t& mismatches) {
  // Keys have the form "contig:position", the same as the first column of the per-locus file. The
  // peer must print uncovered positions too, because a locus that is missing here counts as a
  // mismatch.
  std::map<std::string, std::string> depth;
  std::istringstream p(peer);
  std::string contig, pos, d;
  while (std::getline(p, contig, '\t') && std::getline(p, pos, '\t') && std::getline(p, d))
    depth[contig + ":" + pos] = d;
  std::istringstream o(ours);
  std::string line;
  // Drops the header line.
  std::getline(o, line);
  size_t compared = 0;
  mismatches = 0;
  while (std::getline(o, line)) {
    const size_t tab = line.find('\t');
    // The second column, the total depth. It is compared as text with the peer's number, so both
    // sides must print plain whole numbers.
    const std::string value = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    auto it = depth.find(line.substr(0, tab));
    if (it == depth.end() || it->second != value) {
      // Counts each mismatch but prints only the first five, so that a systematic difference does
      // not flood the log.
      if (mismatches++ < 5) ADD_FAILURE() << line << " vs " << (it == depth.end() ? "none" : it->second);
    }
    ++compared;
  }
  // The caller needs this number: without it, an empty file would have no mismatches and would
  // pass.
  return compared;
}

// Each case pairs an option with the peer command that counts by the same rule: -s counts mates'
// overlaps once and -J includes deletions. The awk step turns mosdepth's 0-based runs into one
// line per position: a run from 4 to 7 prints 5, 6 and 7.
TEST_F(CoverageSimulated, PerLocusDepthIsThePeersDepth) {
  struct Case {
    const char* options;
    const char* peer;  // prints contig, position, depth for every position
    const char* tool;
  };
  const Case cases[] = {
      {"", "samtools depth -a -Q 0 -q 0 reads.bam", "samtools"},
      {"--count_type 1", "samtools depth -a -s reads.bam", "samtools"},
      {"--include_del", "samtools depth -a -J reads.bam", "samtools"},
      {"--count_type 1",
       "mosdepth -t 1 md reads.bam && zcat md.per-base.bed.gz | "
       "awk -v OFS='\\t' '{for (i = $2 + 1; i <= $3; i++) print $1, i, $4}'",
       "mosdepth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    // A missing tool fails the test instead of skipping it, but the remaining cases still run.
    if (!have_tool(c.tool)) {
      ADD_FAILURE() << c.tool << " is not installed";
      continue;
    }
    ProcessResult r = driver(std::string(c.options) + " --omit_sample_stat out/cov.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    ProcessResult peer = run_shell("cd " + q(dir.path()) + " && " + c.peer);
    ASSERT_EQ(peer.status, 0) << peer.err;
    size_t mismatches = 0;
    const size_t compared = compare_depths(read_file(dir.file("out/cov.txt")), peer.out, mismatches);
    EXPECT_GT(compared, 200000u);
    EXPECT_EQ(mismatches, 0u);
  }
}

}  // namespace
