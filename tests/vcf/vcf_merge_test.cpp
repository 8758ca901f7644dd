#include "vcf/vcf_merge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"
#include "support/test_pool.h"
#include "support/vcf_sort_test_util.h"
#include "vcf/vcf_header.h"

namespace {

// List order differs from name order, so the merge must follow the list.
const std::vector<std::string> kOrder = {"chr2", "chr1", "chrM"};
const std::vector<Contig> kContigs = {{"chr2", 0, 200000}, {"chr1", 0, 200000}, {"chrM", 0, 200000}};

std::string header() { return vidx_test::vcfHeader({{"chr2", 200000}, {"chr1", 200000}, {"chrM", 200000}}); }

// All data lines of the fixture (with END records), and `n` sorted inputs
// dealt from them at random; identical lines go to different inputs.
struct Fixture {
  std::vector<std::string> all;
  std::vector<std::string> paths;
  Fixture(const TempDir& dir, int n, int perContig) {
    for (size_t c = 0; c < kOrder.size(); ++c)
      for (const std::string& l : vidx_test::splitLines(vidx_test::vcfBody(kOrder[c], perContig, 300, 11 + c)))
        all.push_back(l + "\n");
    all.push_back(all[5]);  // an identical line
    std::mt19937 rng(3);
    std::vector<std::vector<std::string>> parts(n);
    for (size_t i = 0; i < all.size(); ++i) parts[(i == all.size() - 1) ? (n - 1) : rng() % n].push_back(all[i]);
    for (int i = 0; i < n; ++i) {
      vsort_test::oracleSort(parts[i], kOrder);
      paths.push_back(dir.file("in" + std::to_string(i) + ".vcf"));
      write_file(paths.back(), header() + vsort_test::joinLines(parts[i]));
    }
    vsort_test::oracleSort(all, kOrder);
  }
};

TEST(VcfMerge, ThreadCountsGiveIdenticalSortedIndexedOutput) {
  TempDir dir;
  Fixture fx(dir, 10, 400);
  std::string first;
  for (int threads : {1, 3, 8, 10}) {
    SCOPED_TRACE(threads);
    std::string out = dir.file("out" + std::to_string(threads) + ".vcf.gz");
    {
      TestPool pool(2);
      mergeSortedVcf("merge", kContigs, fx.paths, out.c_str(), nullptr, threads, threads == 8 ? &pool.pool : nullptr);
    }
    ProcessResult text = run_shell("gzip -dc '" + out + "'");
    ASSERT_EQ(text.status, 0);
    if (first.empty()) {
      first = text.out;
      EXPECT_EQ(vsort_test::dataLines(text.out), fx.all);
      EXPECT_EQ(text.out.find("#CHROM"), text.out.find("\n#CHROM") + 1);
    } else {
      EXPECT_EQ(text.out, first);
    }
    // The index (built asynchronously with the pool) answers like tabix's.
    if (threads == 1 || threads == 8) vsort_test::expectTabixAgrees(out, kOrder, 130000, 40);
  }
  // A plain output gets the same text and a linear index.
  std::string plain = dir.file("out.vcf");
  mergeSortedVcf("merge", kContigs, fx.paths, plain.c_str(), nullptr, 8, nullptr);
  EXPECT_EQ(read_file(plain), first);
  EXPECT_FALSE(read_file(plain + ".idx").empty());
}

TEST(VcfMerge, RangesOfRunsAndGivenHeader) {
  TempDir dir;
  Fixture fx(dir, 3, 30);
  // Two sorted runs in one file, with the header only before the first.
  std::string a = read_file(fx.paths[0]), b = read_file(fx.paths[1]);
  std::string runs = dir.file("runs.vcf");
  std::string bData = vsort_test::joinLines(vsort_test::dataLines(b));
  write_file(runs, a + bData);
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> inputs;
  int64_t split = static_cast<int64_t>(a.size());
  inputs[runs] = {{0, split}, {split, static_cast<int64_t>(a.size() + bData.size())}};
  inputs[fx.paths[2]] = {{0, -1}};
  VCFHeader h;
  readVcfHeaderFile(fx.paths[0].c_str(), h);
  h.addItem("source", "merged");
  std::string out = dir.file("out.vcf");
  mergeSortedVcfSet("merge", kContigs, inputs, out.c_str(), &h, 4, nullptr);
  std::string text = read_file(out);
  EXPECT_EQ(vsort_test::dataLines(text), fx.all);
  EXPECT_NE(text.find("##source=merged\n"), std::string::npos);
}

TEST(VcfMerge, EmptyInputsAndUnknownContigs) {
  TempDir dir;
  std::string out = dir.file("none.vcf");
  mergeSortedVcf("merge", kContigs, {}, out.c_str(), nullptr, 1, nullptr);
  EXPECT_EQ(read_file(out), "");

  // Lines of contigs outside the list are dropped with one closing warning.
  std::string in = dir.file("in.vcf");
  write_file(in, header() + "chr2\t5\t.\tA\tC\t1\tPASS\t.\nchrUn\t6\t.\tA\tC\t1\tPASS\t.\nchrUn\t7\t.\tA\tC\t1\tPASS\t.\n" +
                     "chr1\t1\t.\tA\tC\t1\tPASS\t.\n");
  out = dir.file("out.vcf");
  testing::internal::CaptureStderr();
  mergeSortedVcf("merge", kContigs, {in}, out.c_str(), nullptr, 1, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "merge: skipped 2 lines of unknown contigs and 0 lines without a tab\n");
  EXPECT_EQ(vsort_test::dataLines(read_file(out)),
            (std::vector<std::string>{"chr2\t5\t.\tA\tC\t1\tPASS\t.\n", "chr1\t1\t.\tA\tC\t1\tPASS\t.\n"}));
}

TEST(VcfMerge, CorruptedLineFailsInFirstOrLaterBlock) {
  TempDir dir;
  // The reader parses 1 MiB blocks: the second case's bad line lies in a
  // block that the reader thread reads after the merge has begun.
  std::string filler;
  for (int i = 1; filler.size() < (3u << 20) / 2; ++i)
    filler += "chr2\t" + std::to_string(i) + "\t.\tA\tC\t50\tPASS\tTXT=ACGTACGTACGTACGTACGTACGTACGT\n";
  const std::string bad = "chr2\t9999999\tonly-three-columns\n";
  for (bool late : {false, true}) {
    SCOPED_TRACE(late);
    std::string in = dir.file("bad.vcf");
    write_file(in, header() + (late ? filler + bad : bad + filler));
    std::string out = dir.file("out.vcf");
    try {
      mergeSortedVcf("merge", kContigs, {in}, out.c_str(), nullptr, 1, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Error: merge: " + in + " is corrupted");
    }
  }
}

// Runs in a child process with VcfMergeSkipWrite set (it is read once per
// process): the output holds the header and nothing else.
TEST(VcfMergeChild, SkipWrite) {
  const char* out = getenv("QM_TEST_MERGE_OUT");
  if (!out) GTEST_SKIP() << "only run by VcfMerge.SkipWriteWritesOnlyHeader";
  mergeSortedVcf("merge", kContigs, {getenv("QM_TEST_MERGE_IN")}, out, nullptr, 8, nullptr);
}

TEST(VcfMerge, SkipWriteWritesOnlyHeader) {
  TempDir dir;
  Fixture fx(dir, 1, 20);
  std::string out = dir.file("out.vcf");
  ProcessResult r = run_process({"/proc/self/exe", "--gtest_filter=VcfMergeChild.SkipWrite"},
                                {{"VcfMergeSkipWrite", ""}, {"QM_TEST_MERGE_OUT", out}, {"QM_TEST_MERGE_IN", fx.paths[0]}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string text = read_file(out);
  EXPECT_TRUE(vsort_test::dataLines(text).empty());
  EXPECT_EQ(text.substr(0, 20), "##fileformat=VCFv4.2");
}

}  // namespace
