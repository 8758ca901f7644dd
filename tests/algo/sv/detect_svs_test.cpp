// The SV detection driver: the run values it derives from the parameters,
// the seed table, the pairing jobs on and off the pool, the insertion
// candidates, and whole runs through the sv_detect tool on hand-written
// evidence (and on the SV harness's, when a test run has made it): the
// sorted, indexed output, the standard-error lines, and the failures.
#include "algo/sv/detect_svs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "algo/sv/packed_seq.h"
#include "algo/sv/sv_records.h"
#include "algo/sv/sv_seq_test_util.h"
#include "base/exception.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/sv_harness.h"
#include "support/test_pool.h"
#include "vcf/vcf_cache.h"

namespace {

using samrun::q;

// Standard error without the pairing and read-pair stages' progress lines,
// which are written whether or not debug is on.
std::string withoutProgress(const std::string& err) {
  // getline drops the line ends and each kept line gets "\n" back, so a last piece without a
  // newline gains one, while empty input stays empty. Progress text counts only at the very start
  // of a line: rfind with position 0 is a prefix test, not a search.
  std::istringstream in(err);
  std::string line, rest;
  while (std::getline(in, line))
    if (line.rfind("TNsv 2nd stage: progress ", 0) != 0 && line.rfind("TNsv 3rd stage: progress ", 0) != 0)
      rest += line + "\n";
  return rest;
}

TEST(DetectSVsValues, DerivedFromTheParameters) {
  TNsv::OncoSVAlgoParam p;
  // syn_mode is set explicitly before each pair of checks because both defaults depend on it: 0
  // gives the size limit 2^31 - 1 and the mapping quality 6, 1 gives 1000000 and -1.
  p.syn_mode = 0;
  EXPECT_EQ(effectiveMaxSvSize(p), 2147483647u);
  EXPECT_EQ(svMapqThreshold(p), 6.0f);
  p.syn_mode = 1;
  EXPECT_EQ(effectiveMaxSvSize(p), 1000000u);
  EXPECT_EQ(svMapqThreshold(p), -1.0f);
  // syn_mode is still 1 here, so these checks show that a value marked by its _given flag wins
  // over the mode's default. The explicit min_mapQ of 0 has to come back as 0, not as -1: zero is
  // a real choice and does not mean unset.
  p.MaxSVSize = 5000;
  p.MaxSVSize_given = 1;
  p.min_mapQ = 0;
  p.min_mapQ_given = 1;
  EXPECT_EQ(effectiveMaxSvSize(p), 5000u);
  EXPECT_EQ(svMapqThreshold(p), 0.0f);

  struct Case {
    uint64_t n;
    int support;
    std::pair<int, int> bounds;
  };
  // The upper end of each step belongs to the lower value: 100000 breakends still give a support
  // of 3 and 100001 give 5. The support rises at four places, while the clustering bounds change
  // just once, between 1000000 and 1000001, from {10, 2} to {20, 5}.
  const Case cases[] = {{0, 3, {10, 2}},         {100000, 3, {10, 2}},     {100001, 5, {10, 2}},
                        {1000000, 5, {10, 2}},   {1000001, 7, {20, 5}},    {1500000, 7, {20, 5}},
                        {1500001, 10, {20, 5}},  {1800000, 10, {20, 5}},   {1800001, 12, {20, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(adaptiveReadSupport(c.n), c.support);
    EXPECT_EQ(clusteringBounds(c.n), c.bounds);
  }
  // -1000 is the one value here that is replaced by the second argument. Its neighbour -999 is
  // also negative but passes through unchanged, so a plain test for a negative number would break
  // the second line.
  EXPECT_EQ(effectiveReadSupport(-1000, 7), 7);
  EXPECT_EQ(effectiveReadSupport(-999, 7), -999);
  EXPECT_EQ(effectiveReadSupport(4, 7), 4);
  // The result is not simply the argument cut off at 20: 6 gives 8 and 17 already gives 20, while
  // 40 stays at 20.
  EXPECT_EQ(svSeedLength(6), 8);
  EXPECT_EQ(svSeedLength(17), 20);
  EXPECT_EQ(svSeedLength(20), 20);
  EXPECT_EQ(svSeedLength(40), 20);
}

// The adaptive value counts breakends of a synthetic table whose support
// lies above 3, around each step.
TEST(DetectSVsValues, AdaptiveSupportOnLargeTables) {
  // For n = 100001 the first vector gets 50000 breakends of support 4, the second 50001 of support
  // 9 and then 1000 of support 3. The count must be 50000 + 50001 = 100001. If support equal to 3
  // were counted as well, n = 100000 would become 101000 and move up a step to 5.
  for (uint64_t n : {100000ull, 100001ull, 1000001ull}) {
    SCOPED_TRACE(n);
    BreakendTable table;
    std::vector<PointMtStruct>& a = table["c1"];
    std::vector<PointMtStruct>& b = table["c2"];
    a.resize(n / 2);
    b.resize(n - n / 2 + 1000);
    for (PointMtStruct& x : a) x.support = 4;
    for (size_t i = 0; i < b.size(); ++i) b[i].support = i < n - n / 2 ? 9 : 3;  // 1000 at exactly 3
    EXPECT_EQ(countSupportAbove(table, 3), n);
    EXPECT_EQ(adaptiveReadSupport(countSupportAbove(table, 3)), n == 100000 ? 3 : n == 100001 ? 5 : 7);
  }
}

TEST(DetectSVsSeeds, FlanksAndSupportDecideTheEntries) {
  WordPool pool;
  std::mt19937 rng(3);
  // The lengths fix the numbers below: the plain breakend has 30 clipped and 40 anchor bases, and
  // the doubled one on c2 has 60 + 80 = 140, which is the length the expected bufWords is worked
  // out from.
  const std::string clip = svtest::randomText(rng, 30), anchor = svtest::randomText(rng, 40);
  BreakendTable table;
  table["c1"] = {svtest::breakend('L', 10, clip, anchor, pool, 6),                 // seeded
                 svtest::breakend('L', 20, clip, anchor, pool, 3),                 // not above the support
                 svtest::breakend('L', 30, clip.substr(0, 9), anchor, pool, 6),    // short clip
                 svtest::breakend('R', 40, clip, anchor.substr(0, 9), pool, 6)};   // short anchor
  table["c2"] = {svtest::breakend('R', 50, clip + clip, anchor + anchor, pool, 9)};
  SeedTable seeds;
  // With a seed length of 20 the k-mer takes 10 bases from each side of the junction, so a flank
  // of 9 bases is one too short, whichever side it is on. The support limit of 3 is exclusive,
  // which is why the breakend at 20 gets no seed.
  const SeedTableInfo info = buildSeedTable(table, 40, 20, 3, seeds);
  EXPECT_EQ(info.count, 2u);
  EXPECT_EQ(info.bufWords, packedWords(140));
  ASSERT_EQ(seeds["c1"].size(), 1u);
  // The seed table holds pointers to the breakends inside the table's own vectors, not copies.
  // Growing or reordering those vectors after the build would leave the seeds pointing at the
  // wrong place.
  EXPECT_EQ(seeds["c1"][0], &table["c1"][0]);
  EXPECT_EQ(seeds["c2"][0], &table["c2"][0]);
  const PointMtStruct& b = table["c1"][0];
  // The clip is 30 bases long and the seed reaches 10 bases into it, so it starts at 30 - 10 = 20
  // and covers bases 20 to 39: the last 10 of the clip and the first 10 of the anchor.
  EXPECT_EQ(b.kmerOffset, 30 - 10);
  EXPECT_EQ(b.junctionKmer, packedKmer(b.seq, 20, 20));
  EXPECT_EQ(decodePacked(b.seq, 20, 20), (clip + anchor).substr(20, 20));
  EXPECT_EQ(table["c1"][1].kmerOffset, 20);  // an offset but no k-mer
  EXPECT_EQ(table["c1"][1].junctionKmer, 0u);
  // An offset of -1 marks a breakend with a flank too short for the seed. That differs from the
  // low-support case above, where the offset is set and only the k-mer stays 0.
  EXPECT_EQ(table["c1"][2].kmerOffset, -1);
  EXPECT_EQ(table["c1"][3].kmerOffset, -1);
}

// A failing job leaves only after every job has ended; the first failure
// in job order is the one rethrown.
TEST(DetectSVsJobs, FailureRethrownAfterAllJobsEnd) {
  for (int workers : {0, 1, 3}) {
    SCOPED_TRACE(workers);
    std::unique_ptr<TestPool> pool;
    // With 0 workers no pool is made and runPairingJobs gets a null pointer, which makes it run
    // the jobs inline in the calling thread.
    if (workers) pool = std::make_unique<TestPool>(workers);
    // The vector gets its full size at once and the counters start at zero. Atomics can be neither
    // copied nor moved, so this vector cannot be grown later.
    std::vector<std::atomic<int>> ran(64);
    auto job = [&](size_t i) {
      // Two jobs fail so that the choice between them is tested: with several workers job 20 may
      // throw before job 9 does, yet job 9's error has to be the one that comes out.
      if (i == 9) throw RuntimeError("job 9");
      if (i == 20) throw RuntimeError("job 20");
      // The short sleep keeps other jobs unfinished when the failures happen. A call that rethrew
      // without waiting would then show up as a count below 62.
      usleep(200);
      ran[i] = 1;
    };
    try {
      runPairingJobs(pool ? &pool->pool : nullptr, ran.size(), job);
      ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "job 9");
    }
    // The expected counts follow from the two failing jobs: 64 - 2 = 62 on a pool, and jobs 0 to
    // 8, that is 9, when run inline. Reading the counters right after the call also relies on no
    // job still running.
    int done = 0;
    for (auto& r : ran) done += r.load();
    // Inline, the run stops at the failure; on the pool every other job ran.
    EXPECT_EQ(done, workers ? 62 : 9);
  }
}

TEST(DetectSVsJobs, EveryJobRunsOnceWithAndWithoutThePool) {
  for (int workers : {0, 2}) {
    std::unique_ptr<TestPool> pool;
    if (workers) pool = std::make_unique<TestPool>(workers);
    std::vector<std::atomic<int>> ran(500);
    // The counter is incremented instead of set to 1, so a job that ran twice would show as 2 and
    // not pass unnoticed.
    runPairingJobs(pool ? &pool->pool : nullptr, ran.size(), [&](size_t i) { ran[i]++; });
    for (auto& r : ran) EXPECT_EQ(r.load(), 1);
  }
}

TEST(DetectSVsInsertions, AdjacentOppositeClipsAboveTheSupport) {
  WordPool pool;
  std::mt19937 rng(8);
  const std::string clip = svtest::randomText(rng, 25), anchor = svtest::randomText(rng, 30);
  BreakendTable table;
  // Of the pairs on c1 just the first, R at 95 and L at 100, may be found. At 300 and 305 the L
  // side has support 2, not above 3; 500 and 520 lie 20 bases apart; and at 700 the clip has 19
  // bases where the others have 25.
  table["c1"] = {svtest::breakend('R', 95, clip, anchor, pool, 6), svtest::breakend('L', 100, clip, anchor, pool, 6),
                 svtest::breakend('R', 300, clip, anchor, pool, 6), svtest::breakend('L', 305, clip, anchor, pool, 2),
                 svtest::breakend('R', 500, clip, anchor, pool, 6), svtest::breakend('L', 520, clip, anchor, pool, 6),
                 svtest::breakend('L', 700, clip.substr(0, 19), anchor, pool, 6),
                 svtest::breakend('R', 702, clip, anchor, pool, 6)};
  // These two breakends repeat the good pair of c1, but zz has no entry in the contig index below,
  // so they must give no candidate. The check that found has a single contig covers this.
  table["zz"] = {svtest::breakend('R', 95, clip, anchor, pool, 6), svtest::breakend('L', 100, clip, anchor, pool, 6)};
  const std::map<std::string, int> index = {{"c1", 0}};
  GroupTable groups;
  auto found = collectInsertionCandidates(table, index, groups, 3);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found["c1"].size(), 1u);
  const BNDIndex& c = found["c1"][0][0];
  EXPECT_EQ(c.bnd1, &table["c1"][1]);  // the L one
  EXPECT_EQ(c.bnd2, &table["c1"][0]);
  // pos1 is not the position of bnd1: bnd1 is the L breakend, placed at 100, while pos1 is the 95
  // given to the R breakend. Code that uses a candidate must not assume that the two belong
  // together.
  EXPECT_EQ(c.pos1, 95u);
  EXPECT_EQ(c.contig1, 0u);
}

// Evidence files, a reference and reads for whole runs.
class DetectSVsRun : public testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed gives the same reference and evidence in each run. The ASSERTs in this
    // function matter as well: after a fatal failure in SetUp gtest does not run the test body.
    std::mt19937 rng(21);
    const std::string c1 = svtest::randomText(rng, 3000), c2 = svtest::randomText(rng, 2000);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", c1}, {"c2", c2}}));
    const std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3000\n@SQ\tSN:c2\tLN:2000\n"
                               "@RG\tID:t\tSM:tumor\n@RG\tID:n\tSM:normal\n";
    // The single read belongs to the tumor read group and is copied from the reference: position
    // 101 counts from 1, so its bases start at index 100 of c1. The normal sample exists in the
    // header but has no read.
    ASSERT_TRUE(samrun::write_bam(dir.file("reads.bam"),
                                  header + "r1\t0\tc1\t101\t60\t20M\t*\t0\t0\t" + c1.substr(100, 20) +
                                      "\t*\tRG:Z:t\n"));
    std::string body;
    // Writes one evidence record. Both flanks are freshly drawn random bases, neither cut from the
    // reference nor shared with another record, and the whole runs on this evidence are expected
    // to end without a call.
    auto line = [&](const char* chrom, unsigned pos, unsigned rct, char type, unsigned tmapq) {
      body += std::string(chrom) + "\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\tend=" + std::to_string(pos + 1) +
              ";rct=" + std::to_string(rct) + ";type=" + type + ";ref=" + svtest::randomText(rng, 40) +
              ";alt=" + svtest::randomText(rng, 30) + ";tmapq=" + std::to_string(tmapq) + ";rd=20\n";
    };
    // tmapq is the sum over the rct reads, so the mean is 480 / 8 = 60 here, 420 / 7 = 60 and 540
    // / 9 = 60 for the other strong records, and 4 / 2 = 2 for the weak one. Keep the records in
    // contig and position order, because tabix cannot index an unsorted file.
    line("c1", 500, 8, 'L', 480);
    line("c1", 503, 7, 'R', 420);
    line("c1", 1500, 2, 'L', 4);  // mean 2: below the threshold
    line("c2", 40, 9, 'R', 540);
    data = writeEvidence("data", body);
    mate = writeEvidence("mate", "");
    emptyData = writeEvidence("empty", "");
  }

  std::string writeEvidence(const std::string& name, const std::string& body) {
    const std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n##contig=<ID=c2,length=2000>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
        body;
    write_file(dir.file(name + ".vcf"), text);
    const std::string path = dir.file(name + ".vcf.gz");
    // The && lets tabix run only after bgzip has succeeded, so one status covers both steps. The
    // check is an EXPECT because gtest's ASSERT macros need a function that returns void, and this
    // one returns the path.
    EXPECT_EQ(run_shell("bgzip -c " + q(dir.file(name + ".vcf")) + " > " + q(path) + " && tabix -p vcf " + q(path))
                  .status,
              0);
    return path;
  }

  ProcessResult detect(const std::string& dataPath, const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> argv = {QM_SV_DETECT, "-r", dir.file("ref.fa"), "-i", dir.file("reads.bam"),
                                     "--tumor_sample", "tumor", "--normal_sample", "normal", "--data", dataPath,
                                     "--mate", mate};
    // The extra options go in before the output path, which has to remain the last argument. The
    // mate file is the same header-only one in each of these runs.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out);
    return run_process(argv);
  }

  TempDir dir;
  // Paths filled in by SetUp; gtest makes a new fixture object for each test, so the files behind
  // them are built anew and one test cannot change another's input.
  std::string data, mate, emptyData;
};

TEST_F(DetectSVsRun, HeaderOnlyOutputSortedAndIndexed) {
  for (const std::string& in : {emptyData, data}) {
    SCOPED_TRACE(in);
    // Both rounds write to the same path, so the second one also has to replace the output and
    // index that the first one left behind.
    const std::string out = dir.file("sv.vcf.gz");
    const ProcessResult r = detect(in, out, {"-t", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutProgress(r.err), "SV detections with FUS \n");
    // The unsorted file is a working file that the sorted output is made from; it must be gone
    // once a run has succeeded.
    EXPECT_FALSE(std::ifstream(out + ".unsorted"));
    const ProcessResult view = run_shell("bcftools view -h " + q(out) + " | tail -1");
    ASSERT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.out, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal\n");
    EXPECT_EQ(run_shell("bcftools view -H " + q(out) + " | wc -l").out, "0\n");
    EXPECT_NE(run_shell("bcftools view -h " + q(out)).out.find("##ALT=<ID=BND,Description=\"Breakend\">"),
              std::string::npos);
    // The tabix query needs a usable index next to the file, and gzip -t reads the compressed data
    // to its end, so a truncated output would fail here even though it holds no records.
    const ProcessResult tabix = run_shell("tabix " + q(out) + " c1 && gzip -t " + q(out));
    EXPECT_EQ(tabix.status, 0) << tabix.err;
    EXPECT_TRUE(std::ifstream(out + ".tbi"));
  }
}

TEST_F(DetectSVsRun, SameOutputWithAndWithoutAPool) {
  const ProcessResult a = detect(data, dir.file("a.vcf.gz"), {"-t", "0", "--svtype", "ALL"});
  const ProcessResult b = detect(data, dir.file("b.vcf.gz"), {"-t", "3", "--svtype", "ALL"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(withoutProgress(a.err), "SV detections with DEL INV DUP FUS \n");
  // The whole decompressed text is compared, header included. A header line that named the output
  // file or the thread count would therefore break this test.
  const std::string left = run_shell("zcat " + q(dir.file("a.vcf.gz"))).out;
  EXPECT_EQ(left, run_shell("zcat " + q(dir.file("b.vcf.gz"))).out);
  // Besides checking the AD line, this rules out that the two outputs were equal merely because
  // both were empty.
  EXPECT_NE(left.find("##FORMAT=<ID=AD,Number=R,Type=Integer,"), std::string::npos);
}

// With debug the parameter, memory and elapsed lines come in their order.
TEST_F(DetectSVsRun, DebugLinesInOrder) {
  const ProcessResult r =
      detect(data, dir.file("d.vcf.gz"),
             {"-t", "1", "--sv_debug", "--min_read_support", "-999", "--sv_map_cmd", "echo @HD"});
  ASSERT_EQ(r.status, 0) << r.err;
  // These lines start with "\r" and are padded with blanks to cover what stood on the terminal
  // line before. The widths are part of the expected text, so a changed message needs its padding
  // changed too.
  const std::string pad21(21, ' '), pad33(33, ' '), pad16(16, ' '), pad13(13, ' ');
  // The numbers come from the fixture: 4 records are read, and 3 remain because the one with rct 2
  // is not above the default support of 3. The remaining means of 60 all pass the threshold of 6.
  // The option -999 is printed as given, while the count line shows 3 as the support in use.
  const std::vector<std::string> order = {
      "Input params: \n", "\tsyn_mode=0\n", "\tpairend_mode=1\n", "\tsv_type=\n", "\tmin_mapQ=6\n",
      "\tNormal sample=normal\n", "\tTumor_sample=tumor\n", "\tMaxSVSize=2147483647\n",
      "\tmin_read_support=-999\n", "Current mem: ", "SV detections with FUS \n", "Read 4 records\n",
      "With default min_read_support (3), there are 3 breaking points\n",
      "With min_read_support 3, there are 3 breaking points\n",
      "With MapQ threshold 6, there are 3 breaking points\n", "Current mem: ", "\rLoad 3." + pad21 + "\n",
      "\rDetecting" + pad33, "\rmin_read_support = -999" + pad16 + "\n", "Elapsed time in preparation ",
      " seconds; KmerSize = 20; After setassem: Current mem: ", "Final params: \n", "\tsyn_mode=0\n",
      "\tmin_mapQ=6\n", "\tmin_read_support=-999\n", "After BND pairng: Current mem: ",
      "Elapsed time in BND pairing ", " seconds; \n\r", "After INS pairng: Current mem: ", "Cluster pairs\n",
      "Elapsed time before clustering ", " seconds; After INS pairng: Current mem: ",
      "Elapsed time during clustering ", "\rRealigning...   \r", "\rIdentified 0 SVs" + pad13 + "\n",
      "Current mem: "};
  size_t at = 0;
  for (const std::string& s : order) {
    // Each search starts where the previous match ended, which enforces the order and lets
    // repeated texts such as "Current mem: " stand for successive occurrences. Other text may lie
    // between two entries.
    const size_t found = r.err.find(s, at);
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << s << "\n" << r.err;
    at = found + s.size();
  }
  // The final list leaves out the samples and sv_type.
  const std::string final = r.err.substr(r.err.find("Final params: "));
  EXPECT_EQ(final.find("Tumor_sample"), std::string::npos);
  EXPECT_EQ(final.find("sv_type"), std::string::npos);
}

TEST_F(DetectSVsRun, BadOptionsAndFailuresGiveTheirStatus) {
  // Two kinds of status are told apart: 1 when the command line itself is rejected, as with a
  // value that is not a number or with required options left out, and 255 when a run that was
  // accepted fails later.
  EXPECT_EQ(detect(data, dir.file("o.vcf.gz"), {"--pairend_mode", "x"}).status, 1);
  EXPECT_EQ(run_process({QM_SV_DETECT, "-r", dir.file("ref.fa")}).status, 1);
  const ProcessResult missing = detect(dir.file("none.vcf.gz"), dir.file("o.vcf.gz"), {});
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.err.find("none.vcf.gz"), std::string::npos) << missing.err;
  const ProcessResult noDir = detect(data, dir.file("no/such/o.vcf.gz"), {});
  EXPECT_EQ(noDir.status, 255);
  // The text before "Error: " is cut off, and the rest must match to the end of the stream, so
  // nothing may follow the message. The file named is the .unsorted one, as the run opens that
  // before the final output.
  EXPECT_EQ(noDir.err.substr(noDir.err.find("Error: ")),
            "Error: Failed to open file " + dir.file("no/such/o.vcf.gz") + ".unsorted: No such file or directory\n");
}

// The realignment files exist only while the mapping command runs: none
// without a command, none left after one (here a mapper that writes only a
// header line). A failing command ends the run with its error and leaves
// no output.
TEST_F(DetectSVsRun, RealignmentFilesOnlyWithACommand) {
  // grep -c prints 0 but exits with 1 when nothing matches, so the helper returns the printed
  // count and ignores the status. The count keeps its newline, hence "0\n" below.
  auto mapFiles = [&] { return run_shell("ls " + q(dir.path()) + " | grep -c _map_tmp").out; };
  const std::string out = dir.file("m.vcf.gz");
  ASSERT_EQ(detect(data, out, {"--syn_mode"}).status, 0);
  EXPECT_EQ(mapFiles(), "0\n");
  const ProcessResult r = detect(data, out, {"--syn_mode", "--sv_map_cmd", "echo @HD"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(withoutProgress(r.err), "SV detections with DEL INV DUP \n");
  EXPECT_EQ(mapFiles(), "0\n");
  // The successful runs above left their output at this path. Without removing it, the later check
  // that a failed run leaves no output could not hold.
  std::filesystem::remove(out);
  const ProcessResult failed = detect(data, out, {"--syn_mode", "--sv_map_cmd", "false"});
  EXPECT_EQ(failed.status, 255) << failed.err;
  EXPECT_EQ(withoutProgress(failed.err),
            "SV detections with DEL INV DUP \nError: Realigning failed: false: exit status 1\n");
  EXPECT_EQ(mapFiles(), "0\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(out + ".unsorted"));
}

// In-process runs: the failures and their texts.
class DetectSVsCall : public DetectSVsRun {
 protected:
  void call(const std::string& dataPath, const std::string& matePath, const std::string& out,
            thread_coop* pool = nullptr) {
    // Only the tumor name is filled in, so these runs produce a single sample column, unlike those
    // through the tool, which pass both names.
    const std::string samples[5] = {"", "tumor", "", "", ""};
    DetectSVs("TestSV", pool, dataPath.c_str(), matePath.c_str(), out.c_str(), param, samples, nullptr, nullptr,
              nullptr, {}, &contigs, false, nullptr, nullptr, 0, param, dir.path());
  }
  // Tests change this before call(), which hands it to DetectSVs. The contigs below repeat the
  // names and lengths of the reference that SetUp writes and have to follow any change there.
  TNsv::OncoSVAlgoParam param;
  const std::vector<Contig> contigs{{"c1", 0, 3000}, {"c2", 0, 2000}};
};

TEST_F(DetectSVsCall, MissingEvidenceFileGivesTheCacheMessage) {
  // Round 0 makes the data file absent and round 1 the mate file, each with the other file in
  // place, so both ways to the error are covered.
  for (int which : {0, 1}) {
    const std::string gone = dir.file("gone.vcf.gz");
    std::string want;
    try {
      // The expected text is taken from the cache itself, opened on the same absent path, so the
      // test does not depend on the wording. The check that want is not empty proves that this
      // constructor really threw.
      VCFCache cache(gone.c_str(), GenomeIndex::Param());
    } catch (const std::exception& e) {
      want = e.what();
    }
    ASSERT_FALSE(want.empty());
    testing::internal::CaptureStderr();
    try {
      call(which ? data : gone, which ? gone : mate, dir.file("o.vcf.gz"));
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), want);
    }
    // The capture has to be ended in each round, even though the text is not used: gtest allows
    // one stderr capture at a time, and the next round starts a new one.
    testing::internal::GetCapturedStderr();
  }
}

// A full disk under the unsorted file fails the run instead of leaving a
// truncated call set.
TEST_F(DetectSVsCall, WriteErrorOfTheUnsortedFileFails) {
  if (!std::ifstream("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string out = dir.file("full.vcf.gz");
  // On Linux /dev/full can be opened, but writes to it fail with ENOSPC. Linking the unsorted name
  // to it beforehand lets the open succeed, so the error shows up only when the buffered output is
  // written at closing.
  ASSERT_EQ(symlink("/dev/full", (out + ".unsorted").c_str()), 0);
  testing::internal::CaptureStderr();
  try {
    call(data, mate, out);
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Failed to close file " + out + ".unsorted: " + std::strerror(ENOSPC) + "\n");
  }
  EXPECT_EQ(withoutProgress(testing::internal::GetCapturedStderr()), "SV detections with FUS \n");
  EXPECT_FALSE(std::ifstream(out));
}

TEST_F(DetectSVsCall, TumourOnlyColumnAndSynModeHeader) {
  param.syn_mode = 1;
  TestPool pool(2);
  testing::internal::CaptureStderr();
  call(data, mate, dir.file("syn.vcf.gz"), &pool.pool);
  EXPECT_EQ(withoutProgress(testing::internal::GetCapturedStderr()), "SV detections with DEL INV DUP \n");
  const std::string text = run_shell("zcat " + q(dir.file("syn.vcf.gz"))).out;
  for (const char* alt : {"INV,Description=\"Inversion", "DUP,Description=\"Duplication",
                          "DEL,Description=\"Deletion", "INS,Description=\"Insertion"})
    EXPECT_NE(text.find(std::string("##ALT=<ID=") + alt), std::string::npos) << alt;
  EXPECT_EQ(text.find("##ALT=<ID=BND"), std::string::npos);
  // The newline straight after tumor proves that no second sample column follows.
  EXPECT_NE(text.find("\tFORMAT\ttumor\n"), std::string::npos);
}

// The harness's TNsv evidence through the tool: a sorted, indexed output
// that bcftools and tabix read, the same with and without a pool.
TEST(DetectSVsHarness, TNsvEvidenceThroughTheTool) {
  const std::string base = svharness::folder();
  QM_REQUIRE_SV_HARNESS(base, "tnsv.data.vcf.gz", "tnsv.mat.vcf.gz", "data/ref.fa");
  TempDir dir;
  auto run = [&](const std::string& out, const char* threads) {
    return run_process({QM_SV_DETECT, "-r", base + "/data/ref.fa", "-i", base + "/data/tumor.bam", "-i",
                        base + "/data/normal.bam", "--tumor_sample", "tumor", "--normal_sample", "normal", "--data",
                        base + "/tnsv.data.vcf.gz", "--mate", base + "/tnsv.mat.vcf.gz", "-t", threads, out});
  };
  const ProcessResult a = run(dir.file("a.vcf.gz"), "0");
  const ProcessResult b = run(dir.file("b.vcf.gz"), "3");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(withoutProgress(a.err), "SV detections with FUS \n");
  EXPECT_FALSE(std::ifstream(dir.file("a.vcf.gz.unsorted")));
  // Reading the file through bcftools checks its format, and tabix -l lists the contigs from the
  // index, so the one status covers both the output and its index.
  const ProcessResult view = run_shell("bcftools view " + q(dir.file("a.vcf.gz")) + " > /dev/null && tabix -l " +
                                       q(dir.file("a.vcf.gz")));
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(run_shell("zcat " + q(dir.file("a.vcf.gz"))).out, run_shell("zcat " + q(dir.file("b.vcf.gz"))).out);
}

// Per-type TP, FP, FN rows of compare_sv.py (or delly's rows of the
// harness's score table) summed over the given types.
struct SvScore {
  int tp = 0, fp = 0, fn = 0;
  // F1 is 2TP / (2TP + FP + FN): 8 hits, 1 false call and 3 misses give 16 / 20 = 0.8. Without a
  // hit the result is 0, which also avoids dividing zero by zero when all three counts are 0.
  double f1() const { return tp ? 2.0 * tp / (2.0 * tp + fp + fn) : 0.0; }
};
SvScore sumTypes(const std::string& rows, const std::string& caller, const std::vector<std::string>& types) {
  SvScore s;
  std::istringstream in(rows);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, type;
    int tp = 0, fp = 0, fn = 0;
    // Rows whose last three fields do not read as numbers, such as a heading, are skipped, and
    // columns after the fifth are ignored. If no row fits the caller and types, the sums stay 0
    // and f1() gives 0.
    if (!(f >> name >> type >> tp >> fp >> fn) || name != caller) continue;
    if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    s.tp += tp;
    s.fp += fp;
    s.fn += fn;
  }
  return s;
}

// Syn mode on the harness pair (no read-pair stage), with and without bwa as
// the mapping command: deletions, duplications and inversions scored beside
// delly, nothing near a germline SV, the same records for 1, 4 and 8
// threads and for two bwa runs.
TEST(DetectSVsHarness, SynModeCallsBesideDelly) {
  const std::string base = svharness::folder();
  QM_REQUIRE_SV_HARNESS(base, "tnsv.data.vcf.gz", "tnsv.mat.vcf.gz", "sv_scores.tsv", "data/sv_truth.vcf.gz");
  TempDir dir;
  const std::string source = QM_SOURCE_DIR;
  auto run = [&](const std::string& out, const char* threads, const std::string& mapCommand) {
    std::vector<std::string> argv = {QM_SV_DETECT, "-r", base + "/data/ref.fa", "-i", base + "/data/tumor.bam", "-i",
                                     base + "/data/normal.bam", "--tumor_sample", "tumor", "--normal_sample",
                                     "normal", "--data", base + "/tnsv.data.vcf.gz", "--mate",
                                     base + "/tnsv.mat.vcf.gz", "-t", threads, "--syn_mode", "--pairend_mode", "0"};
    if (!mapCommand.empty()) {
      argv.push_back("--sv_map_cmd");
      argv.push_back(mapCommand);
    }
    argv.push_back(out);
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    // The text is compared without withoutProgress, so in this mode even a progress line would
    // fail the run.
    EXPECT_EQ(r.err, "SV detections with DEL INV DUP \n");
    // Only the lines starting with ## are dropped. The column line and the records stay, so
    // differences in the rest of the header do not count.
    return run_shell("zcat " + q(out) + " | grep -v '^##'").out;
  };
  const std::string records = run(dir.file("t1.vcf.gz"), "1", "");
  EXPECT_EQ(run(dir.file("t4.vcf.gz"), "4", ""), records);
  EXPECT_EQ(run(dir.file("t8.vcf.gz"), "8", ""), records);
  const std::string bwa = "bash " + source + "/scripts/truth/sv_bwa_map.sh 2";
  // The runs with bwa are compared with each other and not with the runs without it, since a
  // mapping command may change the calls.
  const std::string mapped = run(dir.file("bwa.vcf.gz"), "4", bwa);
  EXPECT_EQ(run(dir.file("bwa2.vcf.gz"), "4", bwa), mapped);

  const std::string delly = read_file(base + "/sv_scores.tsv");
  const SvScore peer = sumTypes(delly, "delly", {"DEL", "DUP", "INV"});
  // Scoring t1 is enough for the runs without a command, because t4 and t8 were just shown to hold
  // the same records. The name serves both as the file name and as the caller label that sumTypes
  // looks for.
  for (const char* name : {"t1", "bwa"}) {
    SCOPED_TRACE(name);
    const ProcessResult scored =
        run_process({"python3", source + "/scripts/truth/compare_sv.py", "--truth", base + "/data/sv_truth.vcf.gz",
                     "--calls", dir.file(std::string(name) + ".vcf.gz"), "--name", name});
    ASSERT_EQ(scored.status, 0) << scored.err;
    std::cout << scored.out << delly;
    const SvScore ours = sumTypes(scored.out, name, {"DEL", "DUP", "INV"});
    EXPECT_GE(ours.f1(), peer.f1()) << "TP " << ours.tp << " FP " << ours.fp << " FN " << ours.fn;
  }
  // No call within 100 bases of either end of a germline SV.
  const std::string germline = run_shell("bcftools query -i 'INFO/GERMLINE=1' -f '%CHROM\\t%POS\\t%INFO/END\\n' " +
                                         q(base + "/data/sv_truth.vcf.gz"))
                                   .out;
  // An empty list would let the loops below pass without comparing anything.
  ASSERT_FALSE(germline.empty());
  for (const char* name : {"t1", "bwa"}) {
    const std::string calls =
        run_shell("bcftools query -f '%CHROM\\t%POS\\t%INFO/END\\n' " + q(dir.file(std::string(name) + ".vcf.gz"))).out;
    std::istringstream g(germline);
    std::string gc;
    long gs = 0, ge = 0;
    while (g >> gc >> gs >> ge) {
      std::istringstream c(calls);
      std::string cc;
      long cs = 0, ce = 0;
      // Each end of a call is compared with both ends of the germline SV, so touching it at one
      // side is enough to fail. With a germline SV at 5000-6000, a call at 6050-9000 fails because
      // its start lies 50 bases from the germline end.
      while (c >> cc >> cs >> ce)
        EXPECT_FALSE(cc == gc && (std::labs(cs - gs) <= 100 || std::labs(ce - ge) <= 100 || std::labs(cs - ge) <= 100 ||
                                  std::labs(ce - gs) <= 100))
            << name << " call " << cc << ":" << cs << "-" << ce << " near germline " << gs << "-" << ge;
    }
  }
}

// Fusion mode on the harness pair without the read-pair stage: every
// planted translocation and insertion that TNsv's data file shows is
// called at its place, with the truth's ALT brackets
// (tests/algo/sv/check_fusion_calls.py); BND and INS F1 at least delly's
// (the comparator scores the breakend pairs at planted DEL, DUP and INV
// junctions with those types); the same records for 0, 1 and 8 threads;
// bcftools reads the output.
TEST(DetectSVsHarness, FusionCallsBesideDelly) {
  const std::string base = svharness::folder();
  QM_REQUIRE_SV_HARNESS(base, "tnsv.data.vcf.gz", "tnsv.mat.vcf.gz", "sv_scores.tsv", "data/sv_truth.vcf.gz");
  TempDir dir;
  const std::string source = QM_SOURCE_DIR;
  auto run = [&](const std::string& out, const char* threads) {
    const ProcessResult r =
        run_process({QM_SV_DETECT, "-r", base + "/data/ref.fa", "-i", base + "/data/tumor.bam", "-i",
                     base + "/data/normal.bam", "--tumor_sample", "tumor", "--normal_sample", "normal", "--data",
                     base + "/tnsv.data.vcf.gz", "--mate", base + "/tnsv.mat.vcf.gz", "-t", threads,
                     "--pairend_mode", "0", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutProgress(r.err), "SV detections with FUS \n");
    return run_shell("zcat " + q(out) + " | grep -v '^##'").out;
  };
  const std::string records = run(dir.file("t8.vcf.gz"), "8");
  EXPECT_EQ(run(dir.file("t0.vcf.gz"), "0"), records);
  EXPECT_EQ(run(dir.file("t1.vcf.gz"), "1"), records);
  const ProcessResult view = run_shell("bcftools view " + q(dir.file("t8.vcf.gz")) + " > /dev/null");
  EXPECT_EQ(view.status, 0) << view.err;

  const ProcessResult checked =
      run_process({"python3", source + "/tests/algo/sv/check_fusion_calls.py", base + "/data/sv_truth.vcf.gz",
                   base + "/tnsv.data.vcf.gz", dir.file("t8.vcf.gz"), "3"});
  std::cout << checked.out;
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

  const std::string delly = read_file(base + "/sv_scores.tsv");
  const ProcessResult scored =
      run_process({"python3", source + "/scripts/truth/compare_sv.py", "--truth", base + "/data/sv_truth.vcf.gz",
                   "--calls", dir.file("t8.vcf.gz"), "--name", "ours"});
  ASSERT_EQ(scored.status, 0) << scored.err;
  std::cout << scored.out << delly;
  const SvScore peer = sumTypes(delly, "delly", {"BND", "INS"});
  const SvScore ours = sumTypes(scored.out, "ours", {"BND", "INS"});
  // f1() is 0 without hits, so the comparison below would also hold for two zero scores; this line
  // demands at least one true call.
  EXPECT_GT(ours.tp, 0);
  EXPECT_GE(ours.f1(), peer.f1()) << "TP " << ours.tp << " FP " << ours.fp << " FN " << ours.fn << "; delly TP "
                                  << peer.tp << " FP " << peer.fp << " FN " << peer.fn;
}


// The defaults (read-pair stage on) on the harness pair: the same records
// without a pool and for 1, 4 and 8 threads; the breakend pairs at least
// as good as without the read-pair stage (fusion mode's adjacencies at
// planted DEL, DUP and INV junctions scored with those types, translocations
// as BND); every planted insertion has its ins_ record. With mate-unmapped reads as the only extension
// evidence, the insertions' QUAL sits near the pass score at this depth,
// so their FILTER is not asserted.
TEST(DetectSVsHarness, ReadPairStageBesideDellyAndWithout) {
  const std::string base = svharness::folder();
  QM_REQUIRE_SV_HARNESS(base, "tnsv.data.vcf.gz", "tnsv.mat.vcf.gz", "sv_scores.tsv", "data/sv_truth.vcf.gz");
  TempDir dir;
  const std::string source = QM_SOURCE_DIR;
  auto run = [&](const std::string& out, const char* threads, const char* pairend) {
    const ProcessResult r =
        run_process({QM_SV_DETECT, "-r", base + "/data/ref.fa", "-i", base + "/data/tumor.bam", "-i",
                     base + "/data/normal.bam", "--tumor_sample", "tumor", "--normal_sample", "normal", "--data",
                     base + "/tnsv.data.vcf.gz", "--mate", base + "/tnsv.mat.vcf.gz", "-t", threads,
                     "--pairend_mode", pairend, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutProgress(r.err), "SV detections with FUS \n");
    return run_shell("zcat " + q(out) + " | grep -v '^##'").out;
  };
  const std::string records = run(dir.file("t8.vcf.gz"), "8", "1");
  for (const char* threads : {"0", "1", "4"})
    EXPECT_EQ(run(dir.file(std::string("t") + threads + ".vcf.gz"), threads, "1"), records) << threads;
  // Only the file is needed from this run, for the score below. Its records may differ from those
  // with the read-pair stage and are not compared.
  run(dir.file("off.vcf.gz"), "8", "0");

  auto breakendScore = [&](const std::string& name) {
    const std::string calls = dir.file(name + ".vcf.gz");
    const ProcessResult scored = run_process({"python3", source + "/scripts/truth/compare_sv.py", "--truth",
                                              base + "/data/sv_truth.vcf.gz", "--calls", calls, "--name", name});
    EXPECT_EQ(scored.status, 0) << scored.err;
    std::cout << scored.out;
    return sumTypes(scored.out, name, {"DEL", "DUP", "INV", "BND"});
  };
  const SvScore on = breakendScore("t8"), off = breakendScore("off");
  std::cout << read_file(base + "/sv_scores.tsv");
  EXPECT_GT(on.tp, 0);
  EXPECT_GE(on.f1(), off.f1()) << "TP " << on.tp << " FP " << on.fp << " FN " << on.fn << "; without TP " << off.tp
                               << " FP " << off.fp << " FN " << off.fn;

  const std::string planted = run_shell("bcftools query -i 'INFO/SVTYPE=\"INS\" && INFO/GERMLINE!=1' -f "
                                        "'%CHROM\\t%POS\\n' " + q(base + "/data/sv_truth.vcf.gz"))
                                  .out;
  // Insertions are recognised by the ins_ prefix of their ID column, and only contig and position
  // are kept, in the same form as the planted list.
  const std::string calls =
      run_shell("zcat " + q(dir.file("t8.vcf.gz")) + " | grep -v '^#' | awk '$3 ~ /^ins_/ {print $1\"\\t\"$2}'").out;
  ASSERT_FALSE(planted.empty());
  std::istringstream p(planted);
  std::string pc;
  long pp = 0;
  while (p >> pc >> pp) {
    // The calls are read again from the start for each planted site, since a stream is used up
    // after one pass. A call counts within 10 bases on either side: for a site at 5000, 4990 and
    // 5010 match and 5011 does not.
    std::istringstream c(calls);
    std::string cc;
    long cp = 0;
    bool found = false;
    while (c >> cc >> cp) found = found || (cc == pc && std::labs(cp - pp) <= 10);
    EXPECT_TRUE(found) << "no ins_ record at planted insertion " << pc << ":" << pp;
  }
}

}  // namespace
