// `driver --algo OrientationBias` end to end: the messages and status of bad
// set-ups, the depth histograms and alt-table lines of hand-written reads
// cell by cell, which files a run leaves, and the same files whatever the
// thread count and shard size.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const std::string kChr1 = samrun::bases(2000, 21);
// A run of N at [150, 153).
const std::string kChr2 = samrun::bases(150, 22) + "NNN" + samrun::bases(147, 23);
const std::string kChr3 = samrun::bases(3000, 24);

std::string sam_header() {
  return "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:chr2\tLN:300\n@SQ\tSN:chr3\tLN:3000\n"
         "@RG\tID:t\tSM:tumor\n@RG\tID:n\tSM:normal\n";
}

struct Rec {
  std::string name = "r";
  int flag = 0;
  std::string contig = "chr1";
  int pos = 0;  // 0-based
  int mapq = 60;
  std::string cigar;
  std::string seq;
  std::string qual;  // empty: all 'I' (40)
  std::string rg = "t";
  int mpos = -1;  // 0-based, on the same contig; -1: none
  int isize = 0;
};

std::string line(const Rec& r) {
  const std::string qual = r.qual.empty() ? std::string(r.seq.size(), 'I') : r.qual;
  return r.name + "\t" + std::to_string(r.flag) + "\t" + r.contig + "\t" + std::to_string(r.pos + 1) + "\t" +
         std::to_string(r.mapq) + "\t" + r.cigar + "\t" + (r.mpos < 0 ? "*" : "=") + "\t" +
         std::to_string(r.mpos + 1) + "\t" + std::to_string(r.isize) + "\t" + r.seq + "\t" + qual + "\tRG:Z:" +
         r.rg + "\n";
}

// A read of the reference at pos, n bases, all matching.
Rec plain(const std::string& contig, const std::string& ref, int pos, int n = 40, int flag = 0) {
  Rec r;
  r.flag = flag;
  r.contig = contig;
  r.pos = pos;
  r.cigar = std::to_string(n) + "M";
  r.seq = ref.substr(pos, n);
  return r;
}

// The i-th base of A, C, G, T other than `ref`.
char other(char ref, int i) {
  for (char b : std::string("ACGT"))
    if (b != ref && i-- == 0) return b;
  return 'N';
}

std::string context(const std::string& ref, int pos) { return ref.substr(pos - 1, 3); }

std::string alt_key(const std::string& ref, int pos, char alt, bool f1r2) {
  return context(ref, pos) + "_" + alt + (f1r2 ? "_F1R2" : "_F2R1");
}

using Cells = std::map<std::pair<std::string, int>, long>;  // (key, depth row) -> sites

// The non-zero cells of a histogram file, and its column count.
Cells histogram_cells(const std::string& path, int* columns = nullptr) {
  std::istringstream in(read_file(path));
  std::string text;
  std::vector<std::string> keys;
  Cells cells;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream fields(text);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (keys.empty()) {
      keys = f;
      if (columns) *columns = static_cast<int>(f.size());
      continue;
    }
    for (size_t i = 1; i < f.size(); ++i)
      if (f[i] != "0") cells[{keys.at(i), std::stoi(f[0])}] = std::stol(f[i]);
  }
  return cells;
}

// The alt-table lines after the two head lines.
std::vector<std::string> alt_lines(const std::string& path) {
  std::istringstream in(read_file(path));
  std::vector<std::string> lines;
  std::string text;
  for (int n = 0; std::getline(in, text); ++n)
    if (n >= 2) lines.push_back(text);
  return lines;
}

struct Expected {
  Cells ref, alt;
  std::vector<std::string> altLines;
  void refSites(const std::string& seq, int from, int to, int depth, std::set<int> except = {}) {
    for (int p = from; p < to; ++p)
      if (!except.count(p)) ++ref[{context(seq, p), depth}];
  }
};

TempDir* dir = nullptr;

// SAM lines (sorted here) as an indexed BAM in the suite's folder.
std::string make_bam(const std::string& name, const std::vector<Rec>& recs) {
  std::string sam = sam_header();
  std::vector<Rec> sorted = recs;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Rec& a, const Rec& b) {
    return a.contig != b.contig ? a.contig < b.contig : a.pos < b.pos;
  });
  for (const Rec& r : sorted) sam += line(r);
  const std::string path = dir->file(name);
  EXPECT_TRUE(samrun::write_bam(path, sam));
  return path;
}

class OrientationBiasDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", kChr1}, {"chr2", kChr2}, {"chr3", kChr3}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("one.bam"), sam_header() + line(plain("chr1", kChr1, 100))));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static std::string bam(const std::string& name, const std::vector<Rec>& recs) { return make_bam(name, recs); }

  static ProcessResult run(const std::string& bam, const std::vector<std::string>& algoWords,
                           const std::vector<std::string>& driverWords = {}, bool withRef = true) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    if (withRef) argv.insert(argv.end(), {"-r", dir->file("ref.fa")});
    if (!bam.empty()) argv.insert(argv.end(), {"-i", bam});
    argv.insert(argv.end(), {"--algo", "OrientationBias"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    return run_process(argv);
  }

  // Runs with --f1r2_stats and holds both histograms and the alt table to
  // `want` (depth rows capped at maxDepth).
  static void expectCounts(const std::string& bamPath, const Expected& want, std::vector<std::string> words = {},
                           int maxDepth = 200) {
    TempDir d;
    words.insert(words.end(), {"--tumor_sample", "tumor", "--f1r2_stats", d.file("s"), d.file("out.tsv")});
    ProcessResult r = run(bamPath, words);
    ASSERT_EQ(r.status, 0) << r.err;
    auto capped = [&](const Cells& cells) {
      Cells c;
      for (const auto& [key, n] : cells) c[{key.first, std::min(key.second, maxDepth)}] += n;
      return c;
    };
    EXPECT_EQ(histogram_cells(d.file("s.ref_histogram")), capped(want.ref));
    EXPECT_EQ(histogram_cells(d.file("s.alt_histogram")), capped(want.alt));
    EXPECT_EQ(alt_lines(d.file("s.alt_table")), want.altLines);
  }

};

std::vector<std::string> entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(OrientationBiasDriver, BadSetUpsEndWithStatusOneAndTheirMessage) {
  const std::string one = dir->file("one.bam");
  TempDir d;
  const std::string out = d.file("out.tsv");
  struct Case {
    std::vector<std::string> words;
    std::string bam;
    bool withRef;
    std::string message;
  };
  auto t = [&](std::vector<std::string> w) {
    w.insert(w.begin(), {"--tumor_sample", "tumor"});
    w.push_back(out);
    return w;
  };
  const std::vector<Case> cases = {
      {t({"--max_depth", "0"}), one, true, "Error: OrientationBias: max_depth value 0 is not an integer >= 1.\n"},
      {t({"--min_base_qual", "256"}), one, true,
       "Error: OrientationBias: min_base_qual value 256 is out of range [0, 255].\n"},
      {t({"--min_map_qual", "-1"}), one, true,
       "Error: OrientationBias: min_map_qual value -1 is out of range [0, 255].\n"},
      {t({"--min_median_map_qual", "300"}), one, true,
       "Error: OrientationBias: min_median_map_qual value 300 is out of range [0, 255].\n"},
      {t({"--trim_itr_errors", "2"}), one, true,
       "Error: OrientationBias: trim_itr_errors value 2 is out of range [0, 1].\n"},
      {t({"--max_depth", "deep"}), one, true, "Error: OrientationBias: Invalid max_depth value deep.\n"},
      {t({"--max_indel_ratio=abc"}), one, true, "Error: OrientationBias: Invalid max_indel_ratio value abc.\n"},
      // The two optional-value options given without "=VALUE".
      {t({"--max_indel_ratio"}), one, true, "Error: OrientationBias: Invalid max_indel_ratio value .\n"},
      {t({"--read_flag_mask"}), one, true, "Error: OrientationBias: Invalid read_flag_mask value .\n"},
      {t({"--no_such_option", "1"}), one, true, "OrientationBias: unknown option\n"},
      {{"--tumor_sample", "tumor", "--max_depth"}, one, true, "OrientationBias: unknown option\n"},
      {{"--tumor_sample", "tumor"}, one, true, "OrientationBias: missing output file\n"},
      {t({out + "2"}), one, true, "OrientationBias: extra argument after output\n"},
      {{out}, one, true, "OrientationBias: Missing tumor sample name\n"},
      {{"--tumor_sample", "X", out}, one, true, "OrientationBias: sample name not found: X.\n"},
      // A sample of the header, but not the tumor's name.
      {{"--tumor_sample", "tumo", out}, one, true, "OrientationBias: sample name not found: tumo.\n"},
      {t({}), one, false, "Error: OrientationBias: Missing reference\n"},
      {t({}), "", true, "Error: OrientationBias: Missing bam input\n"},
      {t({}), "", false, "Error: OrientationBias: Missing reference and bam input\n"},
  };
  for (const Case& c : cases) {
    std::string words = c.bam + (c.withRef ? " -r" : "") + ":";
    for (const std::string& w : c.words) words += " " + w;
    SCOPED_TRACE(words);
    ProcessResult r = run(c.bam, c.words, {}, c.withRef);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing is made by a run that fails at its set-up.
    EXPECT_EQ(entries(d.path()), std::vector<std::string>{}) << r.err;
  }
  // The sharded mode is refused as the run starts, before any file is made.
  ProcessResult r = run(one, t({}), {"--shard", "chr1:1-1000"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Algo OrientationBias does not support sharded traversal mode"), std::string::npos) << r.err;
  EXPECT_EQ(entries(d.path()), std::vector<std::string>{}) << r.err;
}

TEST_F(OrientationBiasDriver, HelpPrintsTheUsageAndTheFourVisibleOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "--algo", "OrientationBias"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string& e = r.err;
  EXPECT_NE(e.find("Usage for OrientationBias:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                   "         --algo OrientationBias [algo_options] output_orientation_prior.tsv\n\n"
                   "Options for OrientationBias:\n"),
            std::string::npos)
      << e;
  for (const char* row : {"--min_base_qual", "--min_median_map_qual", "--max_depth", "--tumor_sample"})
    EXPECT_NE(e.find(row), std::string::npos) << row;
  for (const char* hidden : {"min_map_qual ", "max_indel_ratio", "f1r2_stats", "trim_itr_errors", "read_flag_mask"})
    EXPECT_EQ(e.find(hidden), std::string::npos) << hidden;
  ProcessResult list = run_process({QM_DRIVER_PATH, "--help", "algo"});
  EXPECT_NE((list.out + list.err).find("OrientationBias"), std::string::npos);
}

TEST_F(OrientationBiasDriver, ContigEndsContextsWithNAndOtherSamplesAreNeverCounted) {
  Rec normal = plain("chr2", kChr2, 0);
  normal.rg = "n";
  const std::string path = bam("edges.bam", {plain("chr2", kChr2, 0), normal, plain("chr2", kChr2, 140),
                                             plain("chr2", kChr2, 260)});
  Expected want;
  want.refSites(kChr2, 1, 40, 1);  // not the contig's first base
  // Positions 149 to 153 have an N in their context.
  want.refSites(kChr2, 140, 180, 1, {149, 150, 151, 152, 153});
  want.refSites(kChr2, 260, 299, 1);  // nor its last
  expectCounts(path, want);
}

// Three reads at [100, 140): r0 and r1 forward (F2R1 when unpaired), r2
// reverse (F1R2). One alt read at 110, two at 120, and at 130 two alt reads
// of different bases (a tie).
std::vector<Rec> alt_reads(Expected& want) {
  Rec r0 = plain("chr1", kChr1, 100), r1 = plain("chr1", kChr1, 100), r2 = plain("chr1", kChr1, 100, 40, 16);
  const char a110 = other(kChr1[110], 0), a120 = other(kChr1[120], 2);
  r1.seq[10] = a110;
  r1.seq[20] = r2.seq[20] = a120;
  r1.seq[30] = other(kChr1[130], 1);
  r2.seq[30] = other(kChr1[130], 0);
  want.refSites(kChr1, 100, 140, 3, {110, 120, 130});
  ++want.alt[{alt_key(kChr1, 110, a110, false), 3}];
  // The tie goes to the earlier base, r2's, which is F1R2.
  ++want.alt[{alt_key(kChr1, 130, other(kChr1[130], 0), true), 3}];
  want.altLines.push_back(context(kChr1, 120) + "\t1\t2\t0\t1\t3\t" + a120);
  return {r0, r1, r2};
}

TEST_F(OrientationBiasDriver, AltReadsMakeOneAltKeysOrAltTableLines) {
  Expected want;
  expectCounts(bam("alts.bam", alt_reads(want)), want);
}

TEST_F(OrientationBiasDriver, SitesDeeperThanMaxDepthShareTheLastRow) {
  Expected want;
  const std::string path = bam("alts_depth.bam", alt_reads(want));
  for (int maxDepth : {2, 1}) {
    SCOPED_TRACE(maxDepth);
    expectCounts(path, want, {"--max_depth", std::to_string(maxDepth)}, maxDepth);
    TempDir d;
    ASSERT_EQ(run(path, {"--tumor_sample", "tumor", "--max_depth", std::to_string(maxDepth), "--f1r2_stats",
                         d.file("s"), d.file("out.tsv")})
                  .status,
              0);
    // The column line and one row per depth 1 .. max_depth.
    std::istringstream in(read_file(d.file("s.ref_histogram")));
    std::vector<std::string> rows;
    for (std::string text; std::getline(in, text);)
      if (!text.empty() && text[0] != '#') rows.push_back(text.substr(0, text.find('\t')));
    std::vector<std::string> expected{"depth"};
    for (int i = 1; i <= maxDepth; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(rows, expected);
  }
}

// Reads at [300, 340): n - 1 plain ones and one with a deletion after 319
// ("20M1D20M"), whose base at 319 has quality `q319`.
std::string indel_bam(int n, char q319) {
  std::vector<Rec> recs;
  for (int i = 1; i < n; ++i) recs.push_back(plain("chr1", kChr1, 300));
  Rec del;
  del.pos = 300;
  del.cigar = "20M1D20M";
  del.seq = kChr1.substr(300, 20) + kChr1.substr(321, 20);
  del.qual = std::string(40, 'I');
  del.qual[19] = q319;
  recs.push_back(del);
  return make_bam("indel_" + std::to_string(n) + q319 + ".bam", recs);
}

TEST_F(OrientationBiasDriver, SitesWithTooManyIndelsAreDropped) {
  struct Case {
    const char* name;
    int depth;
    char q319;  // 'I' 40, '5' 20 (not above the default threshold)
    std::vector<std::string> words;
    bool used319;  // the site before the deletion
    bool used320;  // the deleted site
  };
  const std::vector<Case> cases = {
      {"depth 50: 50 x 0.01 < 1", 50, 'I', {}, false, true},
      {"depth 100: 100 x 0.01 = 1 in single precision", 100, 'I', {}, true, true},
      {"a failing base next to the deletion counts no indel", 50, '5', {}, true, true},
      // The deleted position gets an indel: depth 99 x 0.01 < 1.
      {"deletion blocks count at min_base_qual 15", 100, 'I', {"--min_base_qual", "15"}, true, false},
      {"but not at 16", 100, 'I', {"--min_base_qual", "16"}, true, true},
      {"a ratio of 0.02 allows the indel at depth 50", 50, 'I', {"--max_indel_ratio=0.02"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected want;
    const int n = c.depth;
    // The base before the deletion is counted only when it passes.
    const int depth319 = c.q319 == 'I' ? n : n - 1;
    std::set<int> except = {319, 320};
    want.refSites(kChr1, 300, 340, n, except);
    if (c.used319) ++want.ref[{context(kChr1, 319), depth319}];
    if (c.used320) ++want.ref[{context(kChr1, 320), n - 1}];
    want.refSites(kChr1, 340, 341, 1);
    expectCounts(indel_bam(n, c.q319), want, c.words);
  }
}

TEST_F(OrientationBiasDriver, SitesWithALowMedianMappingQualityAreDropped) {
  std::vector<Rec> recs;
  for (int i = 0; i < 3; ++i) {
    recs.push_back(plain("chr1", kChr1, 500));
    recs.back().mapq = 49;
  }
  // 40 and 61: the median is their mean, 50.
  for (int mapq : {40, 61}) {
    recs.push_back(plain("chr1", kChr1, 600));
    recs.back().mapq = mapq;
  }
  Expected want;
  want.refSites(kChr1, 600, 640, 2);
  expectCounts(bam("mapq.bam", recs), want);
}

TEST_F(OrientationBiasDriver, ShortTemplatesClipTheForwardReadAtItsEnd) {
  // First of pair, forward, mate reverse at the same start: with template
  // length 80 the read's bases past start + 80 are adapter; 150 is no short
  // fragment.
  std::vector<Rec> recs;
  for (auto [pos, tlen] : {std::pair{700, 80}, std::pair{900, 150}}) {
    recs.push_back(plain("chr1", kChr1, pos, 100, 0x1 | 0x20 | 0x40));
    recs.back().mpos = pos;
    recs.back().isize = tlen;
  }
  Expected want;
  want.refSites(kChr1, 700, 780, 1);
  want.refSites(kChr1, 900, 1000, 1);
  expectCounts(bam("tlen.bam", recs), want);
}

TEST_F(OrientationBiasDriver, OneAltReadIsKeyedByItsOrientation) {
  struct Case {
    const char* name;
    int flag;
    bool f1r2;
  };
  const std::vector<Case> cases = {
      {"first of pair, forward", 0x1 | 0x20 | 0x40, true},  {"second of pair, reverse", 0x1 | 0x10 | 0x80, true},
      {"unpaired, reverse", 0x10, true},                      {"first of pair, reverse", 0x1 | 0x10 | 0x40, false},
      {"second of pair, forward", 0x1 | 0x20 | 0x80, false}, {"unpaired, forward", 0, false},
  };
  std::vector<Rec> recs;
  Expected want;
  for (size_t k = 0; k < cases.size(); ++k) {
    const int pos = 1100 + 100 * static_cast<int>(k), site = pos + 20;
    recs.push_back(plain("chr1", kChr1, pos));
    recs.push_back(plain("chr1", kChr1, pos));
    Rec alt = plain("chr1", kChr1, pos, 40, cases[k].flag);
    if (alt.flag & 0x1) {
      // A mate far away: no read-through clipping.
      const bool reverse = alt.flag & 0x10;
      alt.mpos = reverse ? pos - 260 : pos + 260;
      alt.isize = reverse ? -300 : 300;
    }
    alt.seq[20] = other(kChr1[site], 0);
    recs.push_back(alt);
    want.refSites(kChr1, pos, pos + 40, 3, {site});
    ++want.alt[{alt_key(kChr1, site, other(kChr1[site], 0), cases[k].f1r2), 3}];
  }
  expectCounts(bam("orientation.bam", recs), want);
}

// The sites one run counted: every cell of both histograms.
long counted_sites(const std::string& prefix) {
  long n = 0;
  for (const char* file : {".ref_histogram", ".alt_histogram"})
    for (const auto& [key, count] : histogram_cells(prefix + file)) n += count;
  return n;
}

TEST_F(OrientationBiasDriver, TrimItrErrorsZeroLeavesThePalindromeClipOut) {
  // A proper pair's forward read of a 60-base fragment that starts with a
  // 3-base insertion; its first 8 bases are the reverse complement of the
  // fragment's last 8. The palindrome clip hard-clips the insertion, so its
  // first aligned base counts no indel; without the clip the indel drops it.
  const int pos = 1800, tlen = 60;
  Rec r = plain("chr1", kChr1, pos, 57, 0x1 | 0x2 | 0x20 | 0x40);
  r.cigar = "3I57M";
  r.seq = samrun::revcomp(kChr1.substr(pos + tlen - 8, 8)).substr(0, 3) + kChr1.substr(pos, 57);
  const std::string head = samrun::revcomp(kChr1.substr(pos + tlen - 8, 8));
  for (int i = 3; i < 8; ++i) r.seq[i] = head[i];
  r.mpos = pos;
  r.isize = tlen;
  const std::string path = bam("palindrome.bam", {r});
  long counted[2];
  for (int trim : {0, 1}) {
    TempDir d;
    ProcessResult run1 = run(path, {"--tumor_sample", "tumor", "--trim_itr_errors", std::to_string(trim),
                                    "--f1r2_stats", d.file("s"), d.file("out.tsv")});
    ASSERT_EQ(run1.status, 0) << run1.err;
    counted[trim] = counted_sites(d.file("s"));
  }
  EXPECT_EQ(counted[1], 57);
  EXPECT_EQ(counted[0], 56);
}

TEST_F(OrientationBiasDriver, WithoutF1r2StatsOnlyThePriorTableRemains) {
  Expected unused;
  const std::string path = bam("alts_files.bam", alt_reads(unused));
  TempDir d;
  ASSERT_EQ(mkdir(d.file("tmp").c_str(), 0755), 0);
  ProcessResult r = run(path, {"--tumor_sample", "tumor", d.file("out.tsv")}, {"--temp_dir", d.file("tmp")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(d.path()), (std::vector<std::string>{"out.tsv", "tmp"}));
  EXPECT_EQ(entries(d.file("tmp")), std::vector<std::string>{});
  std::istringstream in(read_file(d.file("out.tsv")));
  std::vector<std::string> lines;
  for (std::string text; std::getline(in, text);) lines.push_back(text);
  ASSERT_EQ(lines.size(), 66u);
  EXPECT_EQ(lines[0], "#<METADATA>SAMPLE=tumor");

  // Without a temporary folder the table is made in the system's, under a
  // name of its own: nothing beside the output, and a file of the plain
  // name there stays as it was.
  TempDir e;
  write_file(e.file("out.tsv.alt_table"), "keep\n");
  ASSERT_EQ(mkdir(e.file("tmp").c_str(), 0755), 0);
  r = run_process({QM_DRIVER_PATH, "-r", dir->file("ref.fa"), "-i", path, "--algo", "OrientationBias",
                   "--tumor_sample", "tumor", e.file("out.tsv")},
                  {{"TMPDIR", e.file("tmp")}, {"QUILLMAR_TMPDIR", ""}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(e.path()), (std::vector<std::string>{"out.tsv", "out.tsv.alt_table", "tmp"}));
  EXPECT_EQ(entries(e.file("tmp")), std::vector<std::string>{});
  EXPECT_EQ(read_file(e.file("out.tsv.alt_table")), "keep\n");
  EXPECT_EQ(read_file(e.file("out.tsv")), read_file(d.file("out.tsv")));

  TempDir s;
  r = run(path, {"--tumor_sample", "tumor", "--f1r2_stats", s.file("stats"), s.file("out.tsv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(s.path()), (std::vector<std::string>{"out.tsv", "stats.alt_histogram", "stats.alt_table",
                                                         "stats.ref_histogram"}));
  // Both histograms list their keys before pooling.
  int refColumns = 0, altColumns = 0;
  histogram_cells(s.file("stats.ref_histogram"), &refColumns);
  histogram_cells(s.file("stats.alt_histogram"), &altColumns);
  EXPECT_EQ(refColumns, 1 + 64);
  EXPECT_EQ(altColumns, 1 + 384);
  const std::string head = "#<METADATA>SAMPLE=tumor\ncontext\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n";
  EXPECT_EQ(read_file(s.file("stats.alt_table")).substr(0, head.size()), head);
  // The same table either way.
  EXPECT_EQ(read_file(s.file("out.tsv")), read_file(d.file("out.tsv")));
}

TEST_F(OrientationBiasDriver, AnIntervalWithoutReadsGivesThePseudoCountPriors) {
  TempDir d;
  ProcessResult r = run(dir->file("one.bam"), {"--tumor_sample", "tumor", d.file("out.tsv")},
                        {"--interval", "chr3:1-1000"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(read_file(d.file("out.tsv")));
  std::vector<std::string> lines;
  for (std::string text; std::getline(in, text);) lines.push_back(text);
  ASSERT_EQ(lines.size(), 66u);
  EXPECT_EQ(lines[1],
            "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\t"
            "germline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples");
  // Ten states of 0.1; the reference base's two artifact states 0.
  EXPECT_EQ(lines[2], "AAA\tTTT\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0\t0");
  EXPECT_EQ(lines[65], "TTT\tAAA\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0\t0");
}

TEST_F(OrientationBiasDriver, OutputsAreTheSameForAnyThreadCountAndShardSize) {
  // Reads of a seeded generator over two contigs, with a few alt bases in
  // both orientations and pairs of both mates.
  std::mt19937 rng(97);
  std::vector<Rec> recs;
  for (const auto& [contig, seq] : {std::pair{"chr1", &kChr1}, std::pair{"chr3", &kChr3}}) {
    const int length = static_cast<int>(seq->size());
    for (int i = 0; i < 60 * length / 100; ++i) {
      const int pos = std::uniform_int_distribution<int>(0, length - 60)(rng);
      Rec r = plain(contig, *seq, pos, 60, std::uniform_int_distribution<int>(0, 1)(rng) ? 0x10 : 0);
      for (int k = 0; k < 60; ++k)
        if (std::uniform_int_distribution<int>(0, 99)(rng) == 0) r.seq[k] = other((*seq)[pos + k], rng() % 3);
      recs.push_back(r);
    }
  }
  const std::string path = bam("threads.bam", recs);
  std::string first;
  for (const char* words : {"-t 1", "-t 4", "-t 8", "-t 8 --traverse_param 500/100", "-t 3 --traverse_param 777"}) {
    SCOPED_TRACE(words);
    TempDir d;
    std::vector<std::string> driverWords;
    std::istringstream w(words);
    for (std::string x; w >> x;) driverWords.push_back(x);
    ProcessResult r = run(path, {"--tumor_sample", "tumor", "--f1r2_stats", d.file("s"), d.file("out.tsv")},
                          driverWords);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string all;
    for (const char* file : {"out.tsv", "s.ref_histogram", "s.alt_histogram", "s.alt_table"})
      all += read_file(d.file(file));
    if (first.empty()) {
      first = all;
      EXPECT_GT(alt_lines(d.file("s.alt_table")).size(), 10u);
    } else {
      EXPECT_EQ(all, first);
    }
  }
}

}  // namespace
