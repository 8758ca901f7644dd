#include "vcf/vcf_sorter.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"
#include "support/test_pool.h"
#include "support/vcf_sort_test_util.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_merge.h"

namespace {

std::set<std::string> listDir(const std::string& dir) {
  std::set<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') out.insert(e->d_name);
  if (d) closedir(d);
  return out;
}

// A contig list whose names outlive the Contig records that point at them.
struct ContigSet {
  std::vector<std::string> names;
  std::vector<Contig> contigs;
  uint32_t span;
  ContigSet(int n, uint32_t len) : span(len) {
    for (int i = 0; i < n; ++i) names.push_back(i % 2 ? "chr" + std::to_string(n - i) : "ctg" + std::to_string(i));
    for (const std::string& s : names) contigs.push_back(Contig{s.c_str(), 0, len});
  }
  std::string header() const {
    std::vector<std::pair<std::string, uint32_t>> list;
    for (const std::string& s : names) list.emplace_back(s, span);
    return vidx_test::vcfHeader(list);
  }
};

// Shuffled data lines over every contig: SNVs, deletions, records whose END
// reaches far ahead, an identical pair and a same-POS pair told apart by REF.
std::vector<std::string> shuffledLines(const ContigSet& cs, int perContig, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  for (const std::string& c : cs.names) {
    for (int i = 0; i < perContig; ++i) {
      uint32_t pos = 1 + rng() % (cs.span - 1);
      std::string ref(1 + rng() % 3, "ACGT"[rng() % 4]);
      std::string info = "TXT=" + std::to_string(rng() % 1000);
      if (rng() % 5 == 0) info = "END=" + std::to_string(std::min<uint32_t>(cs.span, pos + 1 + rng() % (cs.span / 2))) + ";" + info;
      lines.push_back(c + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t<DEL>\t50\tPASS\t" + info + "\n");
    }
  }
  const std::string& c = cs.names.back();
  lines.push_back(c + "\t77\t.\tG\tT\t50\tPASS\tTXT=1\n");
  lines.push_back(c + "\t77\t.\tA\tT\t50\tPASS\tTXT=1\n");
  lines.push_back(lines.back());
  std::shuffle(lines.begin(), lines.end(), rng);
  return lines;
}

struct SortCase {
  int contigs;
  int perContig;
  const char* output;
  bool pool;
  bool tempDir;
};

class VcfSorterCases : public testing::TestWithParam<SortCase> {};

TEST_P(VcfSorterCases, ShuffledLinesComeOutSortedAndIndexed) {
  const SortCase& sc = GetParam();
  TempDir dir, tmp;
  ContigSet cs(sc.contigs, 60000);
  std::vector<std::string> lines = shuffledLines(cs, sc.perContig, 5);
  // Two inputs, with header lines, a line without a tab and one of an
  // unknown contig mixed in; the second input lacks its final newline.
  size_t half = lines.size() / 2;
  std::string a = cs.header() + vsort_test::joinLines({lines.begin(), lines.begin() + half}) +
                  "no tab here\nchrUnknown\t5\t.\tA\tC\t1\tPASS\t.\n";
  std::string b = vsort_test::joinLines({lines.begin() + half, lines.end()});
  b.pop_back();
  write_file(dir.file("a.vcf"), a);
  write_file(dir.file("b.vcf"), b);
  std::set<std::string> before = listDir(dir.path());

  std::string out = dir.file(sc.output);
  TestPool pool(2);
  testing::internal::CaptureStderr();
  {
    // Few lines per piece, so groups hold several pieces to merge.
    VcfSorter sorter("sorter", &cs.contigs, out, 7, 256);
    VCFHeader h;
    readVcfHeaderFile(dir.file("a.vcf").c_str(), h);
    sorter.setHeader(h);
    if (sc.pool) sorter.pool = &pool.pool;
    if (sc.tempDir) sorter.tempDir = tmp.path();
    sorter.add(dir.file("a.vcf").c_str());
    sorter.add(dir.file("b.vcf").c_str());
    // With three contigs each group holds 60 lines: the eighth started piece 1.
    std::set<std::string> pieces = listDir(sc.tempDir ? tmp.path() : dir.path());
    if (sc.contigs == 3 && !sc.tempDir) {
      EXPECT_TRUE(pieces.count(std::string(sc.output) + "_tmp_0_0"));
      EXPECT_TRUE(pieces.count(std::string(sc.output) + "_tmp_0_1"));
    } else if (sc.contigs == 3) {
      EXPECT_EQ(pieces.size(), 27u);  // 3 groups of 9 uniquely named pieces
    }
    // A killed run leaves these; the next run over the output finds them
    // by their names.
    for (const std::string& piece : pieces) {
      if (before.count(piece)) continue;
      EXPECT_TRUE(VcfSorter::isTemporaryName(piece, sc.output, sc.tempDir)) << piece;
    }
    sorter.finish();
  }
  std::string err = testing::internal::GetCapturedStderr();
  pool.pool.shutdown();  // every task has run before the output is judged
  EXPECT_EQ(err, "sorter: skipped 1 lines of unknown contigs and 1 lines without a tab\n");

  bool gz = std::string(sc.output).find(".gz") != std::string::npos;
  ProcessResult text = run_shell(std::string(gz ? "gzip -dc '" : "cat '") + out + "'");
  ASSERT_EQ(text.status, 0);
  vsort_test::oracleSort(lines, cs.names);
  EXPECT_EQ(vsort_test::dataLines(text.out), lines);
  EXPECT_EQ(text.out.compare(0, 21, "##fileformat=VCFv4.2\n"), 0);

  // Only the output and its index are new; no temporary file is left.
  std::set<std::string> after = listDir(dir.path());
  for (const std::string& f : before) after.erase(f);
  EXPECT_EQ(after, (std::set<std::string>{sc.output, std::string(sc.output) + (gz ? ".tbi" : ".idx")}));
  EXPECT_TRUE(listDir(tmp.path()).empty());
  if (gz) vsort_test::expectTabixAgrees(out, cs.names, cs.span, sc.contigs > 100 ? 3 : 20);
}

INSTANTIATE_TEST_SUITE_P(, VcfSorterCases,
                         testing::Values(SortCase{3, 60, "out.vcf.gz", false, false},
                                         SortCase{3, 60, "out.vcf", true, true},
                                         SortCase{600, 2, "out.vcf.gz", true, false},
                                         SortCase{600, 2, "out.vcf", false, true}));

TEST(VcfSorter, TemporaryNamesAreTheSortersOwnAndNoOthers) {
  const struct {
    const char* name;
    bool unique;  // in the temp dir
    bool taken;
  } cases[] = {
      {"out.vcf.gz_tmp_0_0", false, true},
      {"out.vcf.gz_tmp_255_17", false, true},
      {"out.vcf.gz_tmp_3", false, true},  // a group file and what goes beside it
      {"out.vcf.gz_tmp_3.idx", false, true},
      {"out.vcf.gz_tmp_3.gz", false, true},
      {"out.vcf.gz_tmp_3.gz.tbi", false, true},
      {"out.vcf.gz_tmp_0_0_aB3xYz", true, true},
      {"out.vcf.gz_tmp_0_123456", true, true},  // a group file whose unique part is digits
      {"out.vcf.gz_tmp_0_12_123456", true, true},
      {"out.vcf.gz_tmp_7_Qw3rTy.gz.tbi", true, true},
      {"out.vcf.gz", false, false},
      {"out.vcf.gz.tbi", false, false},
      {"out.vcf.gz_1", false, false},  // a shard part: not the sorter's
      {"out.vcf.gz_tmp_", false, false},
      {"out.vcf.gz_tmp_x", false, false},
      {"out.vcf.gz_tmp_0_", false, false},
      {"out.vcf.gz_tmp_0_0_1", false, false},
      {"out.vcf.gz_tmp_0.tbi", false, false},
      {"out.vcf.gz_tmp_0_0", true, false},  // the temp dir's names are unique
      {"out.vcf.gz_tmp_0_0_aB3xY", true, false},
      {"out.vcf.gz_tmp_0_0_aB3-Yz", true, false},
      {"out.vcf.gz_tmp_0_0_aB3xYz", false, false},
      {"other.vcf.gz_tmp_0_0", false, false},
      {"out.vcf_tmp_0_0", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VcfSorter::isTemporaryName(c.name, "out.vcf.gz", c.unique), c.taken);
  }
}

TEST(VcfSorter, EmptySorterWritesHeaderAndIndex) {
  TempDir dir;
  ContigSet cs(3, 1000);
  std::string out = dir.file("out.vcf.gz");
  {
    VcfSorter sorter("sorter", &cs.contigs, out, 1000000, 256);
    VCFHeader h;
    h.setContigs(cs.contigs, nullptr);
    sorter.setHeader(h);
    sorter.finish();
  }
  ProcessResult text = run_shell("gzip -dc '" + out + "'");
  EXPECT_NE(text.out.find("#CHROM"), std::string::npos);
  EXPECT_TRUE(vsort_test::dataLines(text.out).empty());
  EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"out.vcf.gz", "out.vcf.gz.tbi"}));
}

TEST(VcfSorter, SortVcfFilesTakesFirstHeader) {
  TempDir dir;
  ContigSet cs(3, 5000);
  std::vector<std::string> lines = shuffledLines(cs, 20, 9);
  write_file(dir.file("a.vcf"), cs.header() + vsort_test::joinLines({lines.begin(), lines.begin() + 20}));
  write_file(dir.file("b.vcf"), vsort_test::joinLines({lines.begin() + 20, lines.end()}));
  std::string out = dir.file("out.vcf");
  sortVcfFiles("sort", cs.contigs, {dir.file("a.vcf").c_str(), dir.file("b.vcf").c_str()}, out.c_str(), "",
               nullptr, nullptr);
  std::string text = read_file(out);
  vsort_test::oracleSort(lines, cs.names);
  EXPECT_EQ(vsort_test::dataLines(text), lines);
  EXPECT_NE(text.find("##contig=<ID=" + cs.names[2]), std::string::npos);
}

TEST(VcfSorter, UnreadableInputIsReported) {
  TempDir dir;
  ContigSet cs(3, 5000);
  VcfSorter sorter("sorter", &cs.contigs, dir.file("out.vcf"), 1000000, 256);
  try {
    sorter.add(dir.file("missing.vcf").c_str());
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: sorter: Cannot not open file " + dir.file("missing.vcf") + ", No such file or directory");
  }
}

// Runs recorded by per-worker helpers merge into one sorted file.
TEST(VcfLineRecordHelper, RunsMergeIntoSortedOutput) {
  TempDir dir;
  ContigSet cs(3, 5000);
  std::vector<std::string> lines = shuffledLines(cs, 40, 13);
  std::string out = dir.file("scores.vcf");
  VcfLineRecordHelper::Runs all;
  size_t runsWritten = 0;
  for (int w = 0; w < 2; ++w) {
    // A budget of exactly three lines of the first worker writes a run on
    // the third add.
    int64_t budget = 0;
    for (size_t i = 0; i < 3; ++i) budget += static_cast<int64_t>(lines[w + 2 * i].size() + 1);
    VcfLineRecordHelper helper("scores", out, w ? dir.path() : "", w ? 400 : budget);
    for (size_t i = w; i < lines.size(); i += 2) {
      const std::string& l = lines[i];
      size_t tab = l.find('\t');
      int contig = static_cast<int>(std::find(cs.names.begin(), cs.names.end(), l.substr(0, tab)) - cs.names.begin());
      helper.add(contig, atoi(l.c_str() + tab + 1), l.c_str(), static_cast<int>(l.size()));
      if (w == 0 && i == 4) {
        ASSERT_EQ(helper.runs().size(), 1u);
        EXPECT_EQ(helper.runs().begin()->second.size(), 1u);
      }
    }
    helper.close();
    ASSERT_EQ(helper.runs().size(), 1u);  // one file per worker
    const auto& ranges = helper.runs().begin()->second;
    EXPECT_GT(ranges.size(), 2u);
    for (size_t k = 1; k < ranges.size(); ++k) EXPECT_EQ(ranges[k].first, ranges[k - 1].second);
    runsWritten += ranges.size();
    all.insert(helper.runs().begin(), helper.runs().end());
  }
  VCFHeader h;
  h.setContigs(cs.contigs, nullptr);
  mergeSortedVcfSet("scores", cs.contigs, all, out.c_str(), &h, 8, nullptr);
  vsort_test::oracleSort(lines, cs.names);
  EXPECT_EQ(vsort_test::dataLines(read_file(out)), lines);
  for (const auto& f : all) unlink(f.first.c_str());
  EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"scores.vcf", "scores.vcf.idx"}));
}

}  // namespace

namespace {

// Runs in a child process with VCF_MAX_LEN=64k and
// vcf_merge_one_file_per_worker=0 (both read once per process).
TEST(VcfSorterChild, SmallLimits) {
  const char* dirPath = getenv("QM_TEST_SORT_DIR");
  if (!dirPath) GTEST_SKIP() << "only run by VcfSorter.LineLimitAndOneFilePerRun";
  std::string dir = dirPath;
  ContigSet cs(3, 5000);
  // A piece line whose length plus one reaches the limit stops the merge.
  std::string longLine = cs.names[0] + "\t5\t.\tA\tC\t1\tPASS\tTXT=";
  longLine += std::string(65535 - 1 - longLine.size(), 'A') + "\n";  // 65535 bytes with its newline
  write_file(dir + "/long.vcf", cs.header() + cs.names[1] + "\t1\t.\tA\tC\t1\tPASS\t.\n" + longLine);
  std::string out = dir + "/out.vcf";
  VcfSorter sorter("sorter", &cs.contigs, out, 1000000, 256);
  sorter.add((dir + "/long.vcf").c_str());
  try {
    sorter.finish();
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: sorter: " + out + "_tmp_0_0 is corrupted");
  }

  // Every run of a helper is a file of its own holding the single range
  // (0, size of the file).
  VcfLineRecordHelper helper("scores", dir + "/scores.vcf", "", 1);
  std::string l1 = cs.names[0] + "\t9\t.\tA\tC\t1\tPASS\t.\n", l2 = cs.names[0] + "\t3\t.\tA\tC\t1\tPASS\t.\n";
  helper.add(0, 9, l1.c_str(), static_cast<int>(l1.size()));
  helper.add(0, 3, l2.c_str(), static_cast<int>(l2.size()));
  helper.close();
  ASSERT_EQ(helper.runs().size(), 2u);
  for (const auto& run : helper.runs()) {
    EXPECT_EQ(run.second, (std::vector<std::pair<int64_t, int64_t>>{{0, static_cast<int64_t>(l1.size())}}));
    unlink(run.first.c_str());
  }
}

TEST(VcfSorter, LineLimitAndOneFilePerRun) {
  TempDir dir;
  ProcessResult r = run_process({"/proc/self/exe", "--gtest_filter=VcfSorterChild.SmallLimits"},
                                {{"VCF_MAX_LEN", "64k"}, {"vcf_merge_one_file_per_worker", "0"}, {"QM_TEST_SORT_DIR", dir.path()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  // The failed sort left no temporary file behind.
  EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"long.vcf", "out.vcf"}));
}

}  // namespace
