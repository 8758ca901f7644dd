// `driver --algo ReadWriter` end to end on simulated, aligned, sorted reads:
// samtools judges the records, the file and its index, for every thread
// count and shard size, and the subsets the options select.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/bgzf_test_util.h"
#include "support/process.h"
#include "support/shared_test_data.h"

namespace {

const std::string kDriver = QM_DRIVER_PATH;

std::string q(const std::string& s) { return "'" + s + "'"; }

class ReadWriterRun : public testing::Test {
 protected:
  static std::string ref, in;

  // Made once per build tree and shared by every test process.
  static void SetUpTestSuite() {
    const std::string scripts = std::string(QM_SOURCE_DIR) + "/scripts/";
    std::string key;
    for (const char* s : {"make-test-data.sh", "synth_ref.py", "synth_vcf.py", "synth_intervals.py"})
      key += read_file(scripts + s) + "\n";
    std::string shared;
    ProcessResult r = shared_data::folder("read_writer_5000_11", key,
                                          "bash " + q(scripts + "make-test-data.sh") + " . 11 5000", shared);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ref = shared + "/ref.fa";
    in = shared + "/reads.bam";
  }

  TempDir dir;

  ProcessResult driver(const std::string& driverWords, const std::string& algoWords) {
    return run_shell(q(kDriver) + " -r " + q(ref) + " -i " + q(in) + " " + driverWords + " --algo ReadWriter " +
                     algoWords);
  }
  static std::string view(const std::string& args) {
    ProcessResult r = run_shell("samtools view " + args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r.out;
  }
  // The input's contig names in header order.
  static std::vector<std::string> contig_names() {
    const std::string text = view("-H " + q(in) + " | awk -F'\\t' '/^@SQ/{sub(\"SN:\",\"\",$2); print $2}'");
    std::vector<std::string> names;
    for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) names.push_back(text.substr(b, e - b));
    return names;
  }
};

std::string ReadWriterRun::ref, ReadWriterRun::in;

TEST_F(ReadWriterRun, SameRecordsAndIndexForEveryThreadCountAndShardSize) {
  const char* shapes[] = {"-t 1", "-t 2", "-t 4", "-t 8", "-t 4 --traverse_param 10000/1000",
                          "-t 8 --traverse_param 1000/100"};
  const std::string expected = view(q(in));
  ASSERT_FALSE(expected.empty());
  const std::string name = contig_names().at(0);
  const std::vector<std::string> regions = {name, name + ":1000-1500", name + ":20000-20001", "'*'"};
  std::vector<std::string> wanted;
  for (const std::string& region : regions) wanted.push_back(view(q(in) + " " + region));
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    const std::string out = dir.file("out.bam");
    ProcessResult r = driver(shape, q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("algo: ReadWriter\n"), std::string::npos);
    EXPECT_NE(r.err.find("output file size: "), std::string::npos);
    EXPECT_EQ(view(q(out)), expected);
    EXPECT_EQ(run_shell("samtools quickcheck " + q(out)).status, 0);
    for (size_t i = 0; i < regions.size(); ++i)
      EXPECT_EQ(view(q(out) + " " + regions[i]), wanted[i]) << regions[i];
  }
}

// The output, read back through the index the run built from its parts,
// passes every check of the reading and gives the same records again.
TEST_F(ReadWriterRun, OutputReadsBackThroughTheIndexItsPartsMade) {
  const std::string once = dir.file("once.bam"), twice = dir.file("twice.bam");
  ASSERT_EQ(driver("-t 8 --traverse_param 7000/700", q(once)).status, 0);
  const std::string whole = view(q(in));
  for (const char* shape : {"-t 3", "-t 5 --traverse_param 3000/300"}) {
    SCOPED_TRACE(shape);
    ProcessResult r = run_shell(q(kDriver) + " " + shape + " -r " + q(ref) + " -i " + q(once) +
                                " --algo ReadWriter " + q(twice));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nreads: 10000\n"), std::string::npos) << r.err;
    EXPECT_EQ(view(q(twice)), whole);
  }
}

TEST_F(ReadWriterRun, SameCommandTwiceGivesTheSameBytes) {
  const std::string a = dir.file("a.bam"), b = dir.file("b.bam");
  // The @PG command line names the output, so each run writes to its own
  // directory under the same name.
  run_shell("mkdir " + q(dir.file("x")) + " " + q(dir.file("y")));
  ASSERT_EQ(run_shell("cd " + q(dir.file("x")) + " && " + q(kDriver) + " -t 8 -r " + q(ref) + " -i " + q(in) +
                      " --algo ReadWriter o.bam")
                .status,
            0);
  ASSERT_EQ(run_shell("cd " + q(dir.file("y")) + " && " + q(kDriver) + " -t 8 -r " + q(ref) + " -i " + q(in) +
                      " --algo ReadWriter o.bam")
                .status,
            0);
  EXPECT_EQ(read_file(dir.file("x/o.bam")), read_file(dir.file("y/o.bam")));
  EXPECT_EQ(read_file(dir.file("x/o.bam.bai")), read_file(dir.file("y/o.bam.bai")));
}

TEST_F(ReadWriterRun, OutputFiltersAgreeWithSamtools) {
  struct Case {
    const char* options;
    const char* samtools;
  };
  const Case cases[] = {
      {"--output_mapq_filter min_map_qual=30", "-q 30"},
      {"--output_flag_filter 0x10:0", "-F 0x10"},
      {"--output_flag_filter 0x4:0x4", "-f 0x4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = dir.file("f.bam");
    ProcessResult r = driver("-t 4", std::string(c.options) + " " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = view(std::string(c.samtools) + " " + q(in));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(view(q(out)), expected);
  }
}

TEST_F(ReadWriterRun, IntervalsAndSkipNoCoorAgreeWithSamtools) {
  const std::string contig = contig_names().at(0);
  const std::string regions = contig + ":1001-5000," + contig + ":5101-9000";
  const std::string out = dir.file("iv.bam");
  ProcessResult r = driver("-t 4 --skip_no_coor --interval " + regions + " --traverse_param 1000/100", q(out));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = view("-M " + q(in) + " " + contig + ":1001-5000 " + contig + ":5101-9000");
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(view(q(out)), expected);
}

// Complementary --shard sets, one with the records without coordinates,
// concatenated, hold the whole run; a set with a gap is refused.
TEST_F(ReadWriterRun, DistributedShardsConcatenateToTheWholeRun) {
  const std::vector<std::string> names = contig_names();
  ASSERT_GE(names.size(), 3u);
  std::string first = "--shard " + names[0], second;
  for (size_t i = 1; i < names.size(); ++i) second += "--shard " + names[i] + " ";
  second += "--shard NO_COOR";
  const std::string a = dir.file("a.bam"), b = dir.file("b.bam");
  ProcessResult r = driver("-t 4 " + first, q(a));
  ASSERT_EQ(r.status, 0) << r.err;
  r = driver("-t 4 " + second, q(b));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_shell("samtools cat " + q(a) + " " + q(b) + " | samtools view").out, view(q(in)));
  const std::string header = view("--no-PG -H " + q(a));
  EXPECT_NE(header.find("--algo ReadWriter QUILLMAR_SHARDED_BAM_OUTPUT"), std::string::npos) << header;
  EXPECT_EQ(header.find("--shard"), std::string::npos) << header;

  r = driver("-t 4 --shard " + names[0] + " --shard " + names[2], q(dir.file("gap.bam")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Discontinuity between shard " + names[0] + ":1-"), std::string::npos) << r.err;
}

// Two inputs with their own read groups give samtools merge's records; reads
// that tie on position may come in another order, so the positions are
// compared in order and the records as sets.
TEST_F(ReadWriterRun, TwoInputsGiveTheRecordsOfSamtoolsMerge) {
  const std::string a = dir.file("a.bam"), b = dir.file("b.bam");
  auto half = [&](const std::string& out, int parity, const std::string& rg) {
    std::string cmd = "samtools view -h " + q(in) + " | awk -v p=" + std::to_string(parity) +
                      " '/^@/ || (++n % 2 == p)' | sed 's/rg1/" + rg + "/g; s/sample1/" + rg +
                      "s/' | samtools view -b -o " + q(out) + " - && samtools index " + q(out);
    ProcessResult r = run_shell(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  half(a, 0, "ga");
  half(b, 1, "gb");
  const std::string out = dir.file("m.bam"), merged = dir.file("sm.bam");
  ProcessResult r = run_shell(q(kDriver) + " -t 4 -r " + q(ref) + " -i " + q(a) + " -i " + q(b) +
                              " --algo ReadWriter " + q(out));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_shell("samtools merge -o " + q(merged) + " " + q(a) + " " + q(b)).status, 0);
  EXPECT_EQ(view(q(out) + " | cut -f3,4"), view(q(merged) + " | cut -f3,4"));
  // samtools merge moves every RG tag to the end of its record.
  const std::string rgLast =
      " | awk 'BEGIN{FS=OFS=\"\\t\"} {rg=\"\"; s=$1; for (i = 2; i <= NF; i++) if ($i ~ /^RG:Z:/) rg=$i; "
      "else s=s \"\\t\" $i; print s \"\\t\" rg}' | sort";
  EXPECT_EQ(view(q(out) + rgLast), view(q(merged) + rgLast));
  const std::string header = view("--no-PG -H " + q(out));
  EXPECT_NE(header.find("@RG\tID:ga"), std::string::npos) << header;
  EXPECT_NE(header.find("@RG\tID:gb"), std::string::npos) << header;
}

// The parts go to a job directory inside --temp_dir, which the run removes,
// leaving the given directory as it was; the log names the run's figures.
TEST_F(ReadWriterRun, TempDirIsLeftAsItWasAndTheLogCarriesTheStatistics) {
  const std::string tmp = dir.file("tmp");
  ASSERT_EQ(run_shell("mkdir " + q(tmp) + " && touch " + q(tmp + "/keep")).status, 0);
  ProcessResult r = driver("-t 4 --temp_dir " + q(tmp), q(dir.file("t.bam")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_shell("ls -A " + q(tmp)).out, "keep\n");
  for (const char* line : {"cmdline: ", "\nalgo: ReadWriter\n", "\ninput file size: ", "\nreads: 10000\n",
                           "\noutput file size: ", "\ncontig: "})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

// Damage found while reading ends the run with the reading layer's message,
// never with a crash or with success on fewer reads.
TEST_F(ReadWriterRun, DamagedInputFailsWithTheReadersMessage) {
  struct Case {
    const char* label;
    std::string make;  // shell text making $D from $S
    const char* message;
  };
  const Case cases[] = {
      {"truncated", "head -c 700000 \"$S\" > \"$D\"", "corrupted or truncated"},
      {"flipped bytes", "cp \"$S\" \"$D\" && printf '\\023\\067\\023\\067\\023\\067' | "
                        "dd of=\"$D\" bs=1 seek=400000 conv=notrunc 2>/dev/null",
       "Error: Failed to read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bad = dir.file("bad.bam");
    ASSERT_EQ(run_shell("S=" + q(in) + " D=" + q(bad) + "; " + c.make + " && cp " + q(in + ".bai") + " " +
                        q(bad + ".bai"))
                  .status,
              0);
    ProcessResult r = run_shell(q(kDriver) + " -t 4 -r " + q(ref) + " -i " + q(bad) + " --algo ReadWriter " +
                                q(dir.file("o.bam")));
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// With a block of chr1 damaged, runs over intervals that end before it, at
// it and after it: one thread (nothing read ahead) and four (the walkers'
// inputs inflate ahead of them) end alike, and an interval that stops short
// of the damage succeeds though the damaged block lies within reach of the
// read-ahead.
TEST_F(ReadWriterRun, ReadAheadFailsOnlyRunsThatNeedTheDamagedBlock) {
  std::string bytes = read_file(in);
  const std::vector<size_t> blocks = bgzf_test::block_starts(bytes);
  ASSERT_GT(blocks.size(), 40u);
  // A quarter into the file: among the records of the first contig.
  bgzf_test::flip_crc(bytes, blocks, blocks.size() / 4);
  const std::string bad = dir.file("bad.bam");
  write_file(bad, bytes);
  ASSERT_EQ(run_shell("cp " + q(in + ".bai") + " " + q(bad + ".bai")).status, 0);
  const std::string name = contig_names().at(0);
  int passed = 0, failed = 0;
  for (int stop = 6000; stop <= 120000; stop += 6000) {
    SCOPED_TRACE(stop);
    const std::string interval = name + ":1-" + std::to_string(stop);
    ProcessResult one, four;
    for (ProcessResult* r : {&one, &four}) {
      const std::string out = dir.file(r == &one ? "one.bam" : "four.bam");
      *r = run_shell(q(kDriver) + (r == &one ? " -t 1" : " -t 4") + " -r " + q(ref) + " -i " + q(bad) +
                     " --interval " + interval + " --skip_no_coor --algo ReadWriter " + q(out));
      if (r->status == 0) r->out = view(q(out));
    }
    ASSERT_EQ(four.status, one.status) << one.err << four.err;
    if (one.status == 0) {
      ++passed;
      EXPECT_EQ(four.out, one.out);
      continue;
    }
    ++failed;
    EXPECT_EQ(one.status, 255);
    EXPECT_NE(one.err.find("CRC32 mismatch"), std::string::npos) << one.err;
    EXPECT_NE(four.err.find("CRC32 mismatch"), std::string::npos) << four.err;
  }
  EXPECT_GT(passed, 2);
  EXPECT_GT(failed, 2);
}

TEST_F(ReadWriterRun, SamOutputFailsAtStart) {
  ProcessResult r = driver("", "--output_format sam " + q(dir.file("o.sam")));
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("ReadWriter: Invalid output_format sam\n"), std::string::npos) << r.err;
}

}  // namespace
