// The ReadWriter algo driven the way the walkers drive it: shards cut from
// an interval array, stepped through a read-source clone, parts merged in
// order. samtools judges the output.
#include "algo/readwriter/read_writer_algo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/exception.h"
#include "reads/read_cache.h"
#include "reads/read_filter.h"
#include "support/bam_fixture.h"
#include "support/process.h"

namespace {

using bamfix::quote;

// Coordinate-sorted SAM: two contigs, reads every 37 bases with assorted
// flags and qualities, unmapped reads placed beside their mates, and reads
// without coordinates at the end.
std::string make_sam() {
  std::ostringstream s;
  s << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:5000\n@SQ\tSN:c2\tLN:3000\n@RG\tID:g\tSM:s\n";
  // Forward, reverse, duplicate, secondary and supplementary reads come round every seven reads,
  // so the flag filters have something both to keep and to drop.
  const uint32_t flags[] = {0, 16, 1024, 256, 0, 2048, 16};
  int n = 0;
  for (const auto& [contig, len] : {std::pair<const char*, int>{"c1", 5000}, {"c2", 3000}}) {
    // A read covers pos to pos + 59, so the condition keeps it inside the contig. n is not reset
    // between contigs, which keeps the names unique.
    for (int pos = 1; pos + 60 <= len; pos += 37, ++n) {
      uint32_t flag = flags[n % 7];
      // As 13 and 61 share no factor, the mapping qualities pass through all of 0 to 60 before
      // they repeat: 0, 13, 26, 39, 52, 4 and so on.
      s << "r" << n << "\t" << flag << "\t" << contig << "\t" << pos << "\t" << (n * 13) % 61 << "\t60M\t*\t0\t0\t"
        << std::string(60, "ACGT"[n % 4]) << "\t" << std::string(60, 'I') << "\tRG:Z:g\n";
      // The unmapped read is written right after the mapped one at the same position, so the
      // coordinate order of the file holds.
      if (n % 11 == 0)  // an unmapped mate placed at this read's position
        s << "u" << n << "\t4\t" << contig << "\t" << pos << "\t0\t*\t=\t" << pos << "\t0\tACGT\tIIII\tRG:Z:g\n";
    }
  }
  // Reads without coordinates have to come after all placed ones in a coordinate-sorted file.
  for (int i = 0; i < 5; ++i) s << "z" << i << "\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n";
  return s.str();
}

std::string view(const std::string& args) {
  ProcessResult r = run_shell("samtools view " + args);
  // A failing samtools is reported with its error text but does not stop the test; the comparison
  // that follows then works on whatever was printed.
  EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
  return r.out;
}

// One way to cut up a run: intervals are divided into shards of shardSize, each ending in one part
// to merge, and shards into steps of stepSize, each handled by one exec call.
struct RunShape {
  const char* label;
  std::vector<Contig> intervals;  // empty: the whole genome
  Locus shardSize;
  Locus stepSize;
};

// Plays the walker for one algo. SetUp makes an indexed input and a shared read source, make
// builds the algo from command words, and run takes it through start, one engine working shard
// after shard, a merge per shard, and finish. The output is complete only after finish, so the
// tests look at it after run returns.
class ReadWriterAlgoTest : public testing::Test {
 protected:
  TempDir dir;
  std::string input;
  bamfix::Inputs in;
  // ctx.reads holds a plain pointer to this object, so the source has to live as long as any algo
  // that uses the context.
  std::unique_ptr<ReadCache> source;
  AlgoContext ctx;

  void SetUp() override {
    input = bamfix::make_bam(dir, "in", make_sam());
    in.open(input);
    source.reset(new ReadCache(in.handles));
    ctx.reads = source.get();
    ctx.commandLine = "driver -i " + input;
    // Shard parts are kept apart from input and output here, so that a test can check that the
    // directory is empty after the merge.
    ctx.tempDir = dir.file("tmp");
    mkdir(ctx.tempDir.c_str(), 0700);
  }

  // Each algo made here stands for a run of its own, free to write the
  // output the one before wrote.
  std::unique_ptr<ReadWriterAlgo> make(std::vector<std::string> words) {
    ctx.outputFiles.clear();
    // argv points into words, which ends with this call, so the pointers are good only while the
    // constructor runs.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return std::make_unique<ReadWriterAlgo>(&ctx, static_cast<int>(argv.size()), argv.data());
  }

  // One worker over every shard in order, then the records without
  // coordinates, as a walker does; parts merged as they finish.
  void run(ReadWriterAlgo& algo, const RunShape& shape) {
    std::vector<Contig> genome = {{"c1", 0, 5000}, {"c2", 0, 3000}};
    const std::vector<Contig>& intervals = shape.intervals.empty() ? genome : shape.intervals;
    algo.start();
    AlgoContext threadCtx = ctx;
    // The engine steps through a clone, so moving it from contig to contig leaves the position of
    // the shared source alone.
    std::unique_ptr<ReadCache> reads(source->clone(nullptr));
    threadCtx.reads = reads.get();
    std::unique_ptr<Algo::Engine> engine = algo.newEngine(threadCtx, 0);
    // The number rises by one for each shard across all intervals, the last shard without
    // coordinates included, and merge is called in that same order.
    int seq = 0;
    for (size_t r = 0; r < intervals.size(); ++r) {
      const Contig& iv = intervals[r];
      // The last shard is cut at the interval's end. With a size of 700, the 5000 bases of c1 give
      // eight shards, the last from 4900 to 5000.
      for (Locus s = iv.start; s < iv.end; s += shape.shardSize) {
        threadCtx.shard = Shard{iv.name, s, std::min(iv.end, s + shape.shardSize), int32_t(r), seq++, &iv};
        // The reader has to be on the shard's contig, and the shard stored in threadCtx, before
        // prepare starts the engine on it.
        reads->setContig(iv.name);
        engine->prepare();
        for (Locus b = s; b < threadCtx.shard.end; b += shape.stepSize) {
          Locus e = std::min(threadCtx.shard.end, b + shape.stepSize);
          // The engine may need reads from before the current step, so the window opens at its
          // begin when that lies further left.
          reads->advance(std::min(engine->begin, b), e);
          engine->exec(b, e);
        }
        // done ends the shard and hands over its part, which goes straight to merge before the
        // next shard is prepared.
        algo.merge(threadCtx.shard, engine->done());
      }
    }
    static const Contig kNoCoor{"NO_COOR", 0, 0};
    // The interval index is one past the last real one, so this shard sorts behind all the others.
    // It has no range, so its reads come through fetchUnmapped and exec_no_coor rather than
    // through steps.
    threadCtx.shard = Shard{"NO_COOR", 0, 0, int32_t(intervals.size()), seq++, &kNoCoor};
    reads->setContig("NO_COOR");
    engine->prepare();
    while (reads->fetchUnmapped(3) > 0) engine->exec_no_coor();
    algo.merge(threadCtx.shard, engine->done());
    // The engine goes before finish, as the algo must have no worker left when it completes the
    // output.
    engine.reset();
    algo.finish();
  }
};

// The same records must come out however the work is cut. A size of 1000000 makes one shard per
// contig, while steps of 7 make each 60-base read span at least nine steps, and it may still be
// written just once.
TEST_F(ReadWriterAlgoTest, WritesEveryRecordOnceWhateverTheShardsAndSteps) {
  const RunShape shapes[] = {
      {"whole contigs", {}, 1000000, 1000},
      {"small shards and steps", {}, 700, 100},
      {"steps shorter than a read", {}, 250, 7},
  };
  std::string expected = view(quote(input));
  for (const RunShape& shape : shapes) {
    SCOPED_TRACE(shape.label);
    std::string out = dir.file("out.bam");
    auto algo = make({"ReadWriter", out});
    run(*algo, shape);
    EXPECT_EQ(view(quote(out)), expected);
    // Comparing the records would not show a damaged file ending, so quickcheck looks at the file
    // itself.
    EXPECT_EQ(run_shell("samtools quickcheck " + quote(out)).status, 0);
    // The index the writer made answers region queries like samtools'.
    for (const char* region : {"c1:1000-1100", "c2:2900-3000", "c1:4990-5000"})
      EXPECT_EQ(view(quote(out) + " " + region), view(quote(input) + " " + region)) << region;
    EXPECT_TRUE(std::filesystem::is_empty(ctx.tempDir));  // every part merged and removed
  }
}

// A read reaching into a later interval of the same contig belongs to the
// earlier interval when it starts inside that interval's reach; samtools'
// -M gives every overlapping record exactly once, which is the oracle.
TEST_F(ReadWriterAlgoTest, IntervalsWriteEachOverlappingReadOnce) {
  // The first two intervals lie closer together than a read is long. The read starting at 999,
  // counted from 0, covers 999 to 1058 and so overlaps both 100-1000 and 1050-1400, yet it must
  // appear once.
  const RunShape shapes[] = {
      {"near intervals", {{"c1", 100, 1000}, {"c1", 1050, 1400}, {"c2", 0, 200}, {"c2", 2500, 3000}}, 300, 100},
      {"one interval per contig", {{"c1", 4000, 5000}, {"c2", 10, 20}}, 1000000, 1000},
  };
  for (const RunShape& shape : shapes) {
    SCOPED_TRACE(shape.label);
    std::string regions, out = dir.file("iv.bam");
    // Intervals count from 0 and leave out their end, while samtools regions count from 1 and
    // include it. Start 100 and end 1000 thus become 101-1000.
    for (const Contig& c : shape.intervals)
      regions += " " + std::string(c.name) + ":" + std::to_string(c.start + 1) + "-" + std::to_string(c.end);
    auto algo = make({"ReadWriter", out});
    run(*algo, shape);
    // Plus the records without coordinates, which every run writes last.
    EXPECT_EQ(view(quote(out)), view("-M " + quote(input) + regions) + view(quote(input) + " '*'"));
  }
}

TEST_F(ReadWriterAlgoTest, OutputFiltersAgreeWithSamtools) {
  struct Case {
    std::vector<std::string> options;
    std::string samtools;
  };
  // The flag filter takes a mask and the value that the masked flag must equal. 0x400:0 keeps
  // reads with the duplicate bit clear, like -F, and 0x10:0x10 keeps those with the reverse bit
  // set, like -f.
  const Case cases[] = {
      {{"--output_mapq_filter", "min_map_qual=30"}, "-q 30"},
      {{"--output_flag_filter", "0x400:0"}, "-F 0x400"},
      {{"--output_flag_filter", "0x10:0x10"}, "-f 0x10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samtools);
    std::string out = dir.file("f.bam");
    std::vector<std::string> words = {"ReadWriter"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    // The output name goes last, because anything after it is refused as an extra argument.
    words.push_back(out);
    auto algo = make(words);
    run(*algo, {"whole", {}, 1000000, 1000});
    EXPECT_EQ(view(quote(out)), view(c.samtools + " " + quote(input)));
  }
}

// An output filter that rewrites reads: its copies judge but are not
// written, and none of them outlives the call.
struct CopyingFilter : ReadFilter {
  static int live;
  struct Copy : Read {
    Copy() { ++live; }
    ~Copy() override { --live; }
  };
  // A null result drops the read. Any other pointer keeps it, here a new blank Copy that the
  // caller has to free, so a writer that used the copy would give visibly wrong records.
  Read* apply(Read* read) override { return read->mapq >= 30 ? new Copy : nullptr; }
  std::unique_ptr<ReadFilter> clone(FAHandle*) const override { return std::make_unique<CopyingFilter>(); }
};
int CopyingFilter::live = 0;

TEST_F(ReadWriterAlgoTest, OutputFilterCopiesOnlyJudge) {
  std::string out = dir.file("c.bam");
  auto algo = make({"ReadWriter", out});
  // The filter is added before run, so it is in place when start and newEngine are called.
  algo->outputFilters.push_back(std::make_unique<CopyingFilter>());
  run(*algo, {"whole", {}, 1000000, 1000});
  // Each Copy adds one when made and takes one away when destroyed, so 0 means that none leaked.
  EXPECT_EQ(CopyingFilter::live, 0);
  EXPECT_EQ(view(quote(out)), view("-q 30 " + quote(input)));
}

TEST_F(ReadWriterAlgoTest, HeaderCarriesTheProgramRecordAndReportGivesTheSize) {
  std::string out = dir.file("pg.bam");
  ctx.commandLine = "driver -t 8 -i in.bam --shard c1:1-1000 -r ref.fa";
  auto algo = make({"ReadWriter", "--bam_compression", "1", out});
  run(*algo, {"whole", {}, 1000000, 1000});
  // Without --no-PG, samtools would add a program line of its own to the header it prints.
  std::string header = view("--no-PG -H " + quote(out));
  EXPECT_NE(header.find("@PG\tID:quillmar-ReadWriter\t"), std::string::npos) << header;
  EXPECT_NE(header.find("\tPN:quillmar-ReadWriter\t"), std::string::npos) << header;
  EXPECT_NE(header.find("\tPP:samtools"), std::string::npos) << header;  // chained to the input's program
  EXPECT_NE(header.find("\tCL:driver -t 8 -i in.bam -r ref.fa --algo ReadWriter --bam_compression 1 "
                        "QUILLMAR_SHARDED_BAM_OUTPUT"),
            std::string::npos)
      << header;
  std::map<std::string, std::vector<std::string>> stats;
  // The report comes after run, when the file is finished and its size no longer changes.
  algo->report(stats);
  ASSERT_EQ(stats["output file size"].size(), 1u);
  EXPECT_EQ(stats["output file size"][0], std::to_string(std::filesystem::file_size(out)));
}

// Both spellings, --shard with a separate word and --shard=value, are removed together with their
// value. If one was removed, the output name gives way to a fixed word, so that commands differing
// only in shard and output give the same line; without one, the real name stays.
TEST(ReadWriterCommandLine, DropsShardOptionsAndNamesShardedOutputs) {
  struct Case {
    const char* driver;  // as the driver records its words
    std::string output;
    const char* expected;
  };
  const Case cases[] = {
      {"driver -t 8 -i in.bam --shard chr1:1-1000 -r ref.fa", "out.bam",
       "driver -t 8 -i in.bam -r ref.fa --algo ReadWriter QUILLMAR_SHARDED_BAM_OUTPUT"},
      {"driver -i in.bam --shard=chr1 --shard NO_COOR", "out.bam",
       "driver -i in.bam --algo ReadWriter QUILLMAR_SHARDED_BAM_OUTPUT"},
      {"driver -i in.bam -r ref.fa", "out.bam", "driver -i in.bam -r ref.fa --algo ReadWriter out.bam"},
      // Words quoted for their blanks stay whole, "--shard" inside them too.
      {"driver -i 'a --shard chr1:1-5 b.bam' --shard chr1:1-1000 -r ref.fa", "out.bam",
       "driver -i 'a --shard chr1:1-5 b.bam' -r ref.fa --algo ReadWriter QUILLMAR_SHARDED_BAM_OUTPUT"},
      // A tab would end the @PG line's field.
      {"driver -i in.bam", "x\ty/out.bam", "driver -i in.bam --algo ReadWriter $'x\\ty/out.bam'"},
  };
  for (const Case& c : cases) {
    char w0[] = "ReadWriter";
    // argv needs writable characters, so the constant case text is copied first.
    std::string output = c.output;
    char* argv[] = {w0, output.data()};
    EXPECT_EQ(ReadWriterAlgo::buildCommandLine(c.driver, 2, argv), c.expected) << c.driver;
  }
}

TEST_F(ReadWriterAlgoTest, BadWordsFailWithTheAlgoName) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"ReadWriter"}, "ReadWriter: missing output file"},
      {{"ReadWriter", "a.bam", "b.bam"}, "ReadWriter: extra argument after output"},
      {{"ReadWriter", "--no_such_option", "a.bam"}, "ReadWriter: unknown option"},
      {{"ReadWriter", "--output_flag_filter", "4:8", "a.bam"}, "ReadWriter: invalid output_flag_filter 4:8"},
      {{"ReadWriter", "--output_mapq_filter", "min_map_qual=x", "a.bam"},
       "ReadWriter: invalid output_mapq_filter min_map_qual=x"},
  };
  for (const Case& c : cases) {
    // Anything printed along with the error is caught and thrown away below; only the exception
    // text is checked.
    testing::internal::CaptureStderr();
    try {
      make(c.words);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    testing::internal::GetCapturedStderr();
  }
  try {
    // The try block spans construction and start, so the test accepts the refusal of "-" from
    // either.
    make({"ReadWriter", "-"})->start();
    ADD_FAILURE();
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "ReadWriter: Don't support using \"-\" as output file name");
  }
  // This comes last in the test, because the context has no reads from here on and each later algo
  // would fail in the same way.
  ctx.reads = nullptr;
  try {
    make({"ReadWriter", "a.bam"});
    ADD_FAILURE();
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "Error: ReadWriter: Missing bam input");
  }
}

TEST_F(ReadWriterAlgoTest, FormatComesFromTheOptionOrTheCramExtension) {
  struct Case {
    std::vector<std::string> words;
    const char* format;  // null: start refuses the format
  };
  // The option beats the extension and ignores case, as CRAM and BaM show. The extension is
  // matched exactly, so o.CRAM falls back to bam.
  const Case cases[] = {
      {{"ReadWriter", "o.bam"}, "bam"},
      {{"ReadWriter", "o.CRAM"}, "bam"},
      {{"ReadWriter", "o.cram"}, "cram"},
      {{"ReadWriter", "--output_format", "CRAM", "o.bam"}, "cram"},
      {{"ReadWriter", "--output_format", "BaM", "o.cram"}, "bam"},
      {{"ReadWriter", "--output_format", "sam", "o.bam"}, nullptr},
  };
  // Each case is a copy, since its last word is changed to a path inside the temporary directory.
  for (Case c : cases) {
    c.words.back() = dir.file(c.words.back());
    SCOPED_TRACE(c.words.back());
    auto algo = make(c.words);
    try {
      algo->start();  // this build writes BAM only, so CRAM is refused by the writer
      algo->finish();
      EXPECT_TRUE(c.format) << "sam accepted";
    } catch (const Exception& e) {
      // With a format given, an exception is let through without a check, and the test goes on to
      // the chosen format below.
      if (!c.format) {
        EXPECT_EQ(std::string(e.what()), "ReadWriter: Invalid output_format sam");
      }
    }
    // outputFormat is read after start, whether or not the writer took the format.
    if (c.format) {
      EXPECT_EQ(algo->outputFormat, c.format);
    }
  }
}

TEST(ReadWriterAlgoModes, HelpPrintsUsageAndTheOptionTable) {
  AlgoContext help;
  help.mode = kModeHelp;
  char w0[] = "ReadWriter";
  char* argv[] = {w0};
  testing::internal::CaptureStderr();
  // The context has no reads and the words no output, yet the constructor must not throw in help
  // mode; it prints the usage instead.
  ReadWriterAlgo algo(&help, 1, argv);
  std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start, so 0 means that the text begins with the
  // usage.
  EXPECT_EQ(err.rfind("Usage for ReadWriter:\n  driver -i input.bam [driver_options] \\\n"
                      "         --algo ReadWriter [algo_options] output.bam\n\nOptions for ReadWriter:\n",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("--output_mapq_filter"), std::string::npos);
  EXPECT_EQ(err.find("--output_format"), std::string::npos);  // hidden
  // modes is a bit set with one bit per mode number, so the mode has to be shifted before the
  // test.
  EXPECT_TRUE(algo.modes & (1u << kModeHelp));
}

}  // namespace
