// The VCF sorter: shuffled lines come out in (contig index, POS, line bytes)
// order, compressed and indexed so that tabix queries agree with a scan, and
// no temporary file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_sorter.h"
#include "support/process.h"
#include "vcf_index_test_util.h"

namespace {

// With poolWorkers 0 the sorter is given no pool at all. The gz flag selects the compressed
// output, which also changes the kind of index expected beside it.
struct SortCase {
  int contigs;
  bool gz;
  int poolWorkers;
};

class VcfSorterTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(VcfSorterTest, ShuffledLinesSortedAndIndexed) {
  const SortCase& c = GetParam();
  if (!(have_tool("tabix") && have_tool("bgzip"))) GTEST_SKIP();
  // The sorter's temporary files get a directory of their own, so an empty listing of tmp at the
  // end proves that they were removed.
  TempDir dir, tmp;
  std::vector<std::string> names;
  std::vector<std::pair<std::string, uint32_t>> lengths;
  for (int i = 0; i < c.contigs; ++i) {
    names.push_back("ctg" + std::to_string(i));
    lengths.push_back({names.back(), 1000000});
  }
  std::vector<Contig> contigs;
  // The name pointers are taken only once names is complete, because a growing vector may move its
  // strings.
  for (const std::string& n : names) contigs.push_back(Contig{n.c_str(), 0, 1000000});
  std::string head = vidx_test::vcfHeader(lengths);
  std::vector<std::string> lines;
  // Few contigs get 400 records each and many get 3, so the cases have 3 * 400 = 1200 or 600 * 3 =
  // 1800 lines before the three added below.
  for (int i = 0; i < c.contigs; ++i)
    for (const std::string& l : vidx_test::splitLines(vidx_test::vcfBody(names[i], c.contigs > 10 ? 3 : 400, 2000, i)))
      lines.push_back(l);
  lines.push_back(names[0] + "\t500\t.\tA\tC\t1\tPASS\tDP=1");  // same POS, bytes decide
  lines.push_back(names[0] + "\t500\t.\tG\tC\t1\tPASS\tDP=1");
  lines.push_back(names[0] + "\t500\t.\tA\tC\t1\tPASS\tDP=1");  // identical lines both stay
  std::vector<std::string> want = lines;
  std::mt19937 rng(7);
  std::shuffle(lines.begin(), lines.end(), rng);
  std::string in1, in2 = head;
  // Neighbouring lines go to different files, so neither input is sorted or complete by itself.
  // Only in2 starts with the header; in1 consists of bare record lines.
  for (size_t i = 0; i < lines.size(); ++i) (i % 2 ? in1 : in2) += lines[i] + "\n";
  // Neither of these lines is in want: the sorter has to leave out a contig that is not in the
  // table and a line without a tab, and still finish.
  in1 += "unknown\t5\t.\tA\tC\t1\tPASS\t.\nno tab here\n";
  write_file(dir.file("a.vcf"), in1);
  write_file(dir.file("b.vcf"), in2);
  // Expected: contig index, POS, then the line bytes.
  auto key = [&](const std::string& l) {
    // The place in names decides, not the name itself: ctg10 comes after ctg2 here, although as
    // text it would come before. The whole line is the last part of the key, so that bytes settle
    // equal positions.
    std::string chrom = l.substr(0, l.find('\t'));
    int idx = static_cast<int>(std::find(names.begin(), names.end(), chrom) - names.begin());
    long pos = std::stol(l.substr(l.find('\t') + 1));
    return std::make_tuple(idx, pos, l);
  };
  std::sort(want.begin(), want.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });

  std::string out = dir.file(c.gz ? "out.vcf.gz" : "out.vcf");
  {
    // The pool is declared before the sorter that points to it, so it is destroyed after it. It is
    // shut down only when finish has returned and the sorter needs no more work done.
    thread_coop pool(8);
    for (int i = 0; i < c.poolWorkers; ++i) pool.start_worker([] {});
    VcfSorter sorter("sort", &contigs, out, 100, 256);
    VCFHeader header;
    size_t pos = 0;
    header.read(head, pos);
    sorter.setHeader(header);
    sorter.tempDir = tmp.path();
    sorter.pool = c.poolWorkers ? &pool : nullptr;
    sorter.add(dir.file("b.vcf").c_str());
    sorter.add(dir.file("a.vcf").c_str());
    sorter.finish();
    pool.shutdown();
  }
  std::string text = c.gz ? run_shell("bgzip -dc " + out).out : read_file(out);
  std::vector<std::string> got;
  for (const std::string& l : vidx_test::splitLines(text))
    if (l[0] != '#') got.push_back(l);
  EXPECT_EQ(got, want);
  EXPECT_EQ(run_shell("ls " + tmp.path()).out, "");
  // The exact listing shows that the inputs are kept and that nothing but the output and its index
  // is added: .tbi for compressed output, .idx for plain.
  EXPECT_EQ(run_shell("ls " + dir.path()).out,
            c.gz ? "a.vcf\nb.vcf\nout.vcf.gz\nout.vcf.gz.tbi\n" : "a.vcf\nb.vcf\nout.vcf\nout.vcf.idx\n");
  if (c.gz) {
    EXPECT_EQ(run_shell("bgzip -t " + out).status, 0);
    std::string body;
    for (const std::string& l : want) body += l + "\n";
    // tabix needs compressed input, hence only the gz cases. The last contig is queried too, which
    // with 600 contigs checks the index far from its first entries.
    for (const vidx_test::Region& r : {vidx_test::Region{names[0], 0, 3000}, {names[0], 40000, 70000},
                                      {names[c.contigs - 1], 100, 900000}}) {
      SCOPED_TRACE(r.text());
      EXPECT_EQ(vidx_test::splitLines(run_shell("tabix " + out + " " + r.text()).out),
                vidx_test::overlapFilter(body, r));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Contigs, VcfSorterTest,
                         ::testing::Values(SortCase{3, true, 0}, SortCase{3, false, 2}, SortCase{600, true, 3}));

}  // namespace

namespace {

// Lines buffered by two workers are written as sorted runs and merged into
// one sorted, indexed output.
TEST(VcfLineRecordHelperTest, RunsMergedIntoOneOutput) {
  if (!have_tool("bgzip")) GTEST_SKIP();
  TempDir dir;
  std::vector<std::string> names = {"chrA", "chrB"};
  std::vector<Contig> contigs = {{"chrA", 0, 900000}, {"chrB", 0, 900000}};
  std::string head = vidx_test::vcfHeader({{"chrA", 900000}, {"chrB", 900000}});
  std::vector<std::string> lines = vidx_test::splitLines(vidx_test::vcfBody("chrA", 700, 500, 1) +
                                                         vidx_test::vcfBody("chrB", 700, 500, 2));
  std::vector<std::string> want = lines;
  std::mt19937 rng(3);
  std::shuffle(lines.begin(), lines.end(), rng);
  std::string out = dir.file("merged.vcf.gz");
  VcfRunMap runs;
  {
    // Both helpers get the same name, output and directory, yet each must write to a file of its
    // own: the map of runs has to end up with two paths.
    VcfLineRecordHelper w0("score", out, dir.path(), 20000), w1("score", out, dir.path(), 20000);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string text = lines[i] + "\n";
      // The name and its tab take 5 characters, so POS starts at offset 5, and stoi stops at the
      // tab after it.
      int contig = text.compare(0, 5, "chrA\t") == 0 ? 0 : 1;
      int pos = std::stoi(text.substr(5));
      (i % 2 ? w1 : w0).add(contig, pos, text.c_str(), static_cast<int>(text.size()));
    }
    // Closing comes before runs() is read, so that lines still buffered are also written and
    // covered by a range.
    w0.close();
    w1.close();
    for (const VcfLineRecordHelper* w : {&w0, &w1})
      for (const auto& [path, ranges] : w->runs()) {
        EXPECT_GT(ranges.size(), 1u);  // the budget was reached several times
        // Each range starts where the one before it ended, so the runs of a file leave no gap and
        // share no bytes. Order holds inside a run, not across the file.
        for (size_t k = 1; k < ranges.size(); ++k) EXPECT_EQ(ranges[k].first, ranges[k - 1].second);
        runs[path] = ranges;
      }
  }
  ASSERT_EQ(runs.size(), 2u);
  VCFHeader header;
  size_t pos = 0;
  header.read(head, pos);
  mergeSortedVcfSet("score", contigs, runs, out.c_str(), &header, 8, nullptr);
  // The run files are removed here by the caller, because the listing below may hold only the
  // output and its index.
  for (const auto& kv : runs) remove(kv.first.c_str());
  std::vector<std::string> got;
  for (const std::string& l : vidx_test::splitLines(run_shell("bgzip -dc " + out).out))
    if (l[0] != '#') got.push_back(l);
  // Sorting by name is enough here, since chrA and chrB have the same order as their indices 0 and
  // 1.
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    auto k = [](const std::string& l) { return std::make_tuple(l.substr(0, 4), std::stol(l.substr(5)), l); };
    return k(a) < k(b);
  });
  EXPECT_EQ(got, want);
  EXPECT_EQ(run_shell("ls " + dir.path()).out, "merged.vcf.gz\nmerged.vcf.gz.tbi\n");
}

}  // namespace

namespace {

// Ten sorted inputs merged with 1, 3, 8 and 10 threads (one to five reader
// threads) give byte-identical outputs; an input that turns out corrupted
// after its first block stops the merge with its message.
TEST(MergeSortedVcfTest, ThreadCountsAgreeAndReaderErrorsArrive) {
  if (!have_tool("bgzip")) GTEST_SKIP();
  TempDir dir;
  std::vector<Contig> contigs = {{"chrA", 0, 9000000}, {"chrB", 0, 9000000}};
  std::string head = vidx_test::vcfHeader({{"chrA", 9000000}, {"chrB", 9000000}});
  std::vector<std::string> paths;
  std::vector<const char*> inputs;
  for (int i = 0; i < 10; ++i) {
    paths.push_back(dir.file("in" + std::to_string(i) + ".vcf"));
    write_file(paths.back(), head + vidx_test::vcfBody("chrA", 300, 900, i) + vidx_test::vcfBody("chrB", 200, 900, i));
  }
  // This needs a second loop: a later push_back on paths could move the strings and leave earlier
  // pointers dangling.
  for (const std::string& p : paths) inputs.push_back(p.c_str());
  std::string first;
  for (int threads : {1, 3, 8, 10}) {
    SCOPED_TRACE(threads);
    std::string out = dir.file("m" + std::to_string(threads) + ".vcf.gz");
    // No header is passed, so the header lines of the result come from the inputs.
    mergeSortedVcf("merge", contigs, inputs, out.c_str(), nullptr, threads, nullptr);
    std::string text = run_shell("bgzip -dc " + out).out;
    // The run with one thread sets the text that the others must match. The comparison is of
    // decompressed text, not of the compressed bytes.
    if (first.empty()) first = text;
    EXPECT_EQ(text, first);
  }
  // Each input gives 300 + 200 = 500 records. All ten carry a header, but its 6 lines may appear
  // only once.
  EXPECT_EQ(vidx_test::splitLines(first).size(), 10u * 500 + 6);  // records and the header's lines

  // The line without a tab follows 25000 good records, so the merge is well under way when a
  // reader meets it.
  std::string big = head + vidx_test::vcfBody("chrA", 25000, 50, 1) + "chrB no tab\n";
  std::string bad = dir.file("bad.vcf");
  write_file(bad, big);
  std::vector<const char*> withBad = {inputs[0], bad.c_str()};
  // The message stays empty if nothing is thrown, so the comparison below fails in that case too.
  std::string message;
  try {
    mergeSortedVcf("merge", contigs, withBad, dir.file("x.vcf.gz").c_str(), nullptr, 8, nullptr);
  } catch (const RuntimeError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Error: merge: " + bad + " is corrupted");
}

}  // namespace
