// The RNASplitReadsAtJunction engine driven as a walker drives it: a part
// file that cannot take its records fails the shard with the part's path,
// and the per-step histograms reach the algo through the results.
#include "algo/rna/rna_split_reads_at_junction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "reads/read_writer.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

class RnaSplitEngine : public testing::Test {
 protected:
  TempDir dir;
  const std::string chr = samrun::bases(5000, 3);
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::unique_ptr<FAHandle> reference;
  AlgoContext ctx;
  const Contig contig{"c1", 0, 5000};

  void SetUp() override {
    std::string fa = ">c1\n";
    for (size_t i = 0; i < chr.size(); i += 60) fa += chr.substr(i, 60) + "\n";
    write_file(dir.file("ref.fa"), fa);
    ASSERT_EQ(run_shell("samtools faidx " + bamfix::quote(dir.file("ref.fa"))).status, 0);
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:5000\n@RG\tID:g\tSM:s\n";
    // Two reads across the junction [1030, 1230), one of them in each of
    // two steps of 1000 bases, and plain reads.
    sam += "a\t0\tc1\t1001\t255\t30M200N30M\t*\t0\t0\t" + chr.substr(1000, 30) + chr.substr(1230, 30) +
           "\t*\tRG:Z:g\n";
    sam += "b\t0\tc1\t1011\t60\t20M200N20M\t*\t0\t0\t" + chr.substr(1010, 20) + chr.substr(1230, 20) +
           "\t*\tRG:Z:g\n";
    sam += "c\t0\tc1\t3001\t60\t50M\t*\t0\t0\t" + chr.substr(3000, 50) + "\t*\tRG:Z:g\n";
    in.open(bamfix::make_bam(dir, "in", sam));
    source.reset(new ReadCache(in.handles));
    ctx.reads = source.get();
    ctx.reference = reference.get();
    ctx.commandLine = "driver";
    ctx.tempDir = dir.file("tmp");
    mkdir(ctx.tempDir.c_str(), 0700);
  }

  // The algo on out.bam, started, with one worker's context, read source
  // and engine, as a walker holds them.
  std::unique_ptr<RNASplitReadsAtJunction> algo;
  AlgoContext threadCtx;
  std::unique_ptr<ReadCache> reads;
  std::unique_ptr<Algo::Engine> engine;

  void startWorker() {
    std::string words[] = {"RNASplitReadsAtJunction", dir.file("out.bam")};
    char* argv[] = {words[0].data(), words[1].data()};
    algo = std::make_unique<RNASplitReadsAtJunction>(&ctx, 2, argv);
    algo->start();
    threadCtx = ctx;
    reads = source->clone(reference.get());
    threadCtx.reads = reads.get();
    engine = algo->newEngine(threadCtx, 0);
  }
  void TearDown() override { engine.reset(); }
};

TEST_F(RnaSplitEngine, FailedPartWriteNamesThePart) {
  startWorker();
  threadCtx.shard = Shard{"c1", 0, 5000, 0, 0, &contig};
  reads->setContig("c1");
  engine->prepare();
  auto& e = static_cast<RNASplitReadsAtJunction::Engine&>(*engine);
  e.partWriter->open("/dev/full", algo->outHeader, 0, 1);
  try {
    // The records may fail as they are written or as the part is closed.
    for (Locus b = 0; b < 5000; b += 1000) {
      reads->advance(std::min(engine->begin, b), std::min<Locus>(5000, b + 1300));
      engine->exec(b, std::min<Locus>(5000, b + 1000));
    }
    engine->done();
    ADD_FAILURE() << "a part on a full device was taken as written";
  } catch (const RuntimeError& err) {
    EXPECT_NE(std::string(err.what()).find("RNASplitReadsAtJunction: Failed to write to /dev/full: "),
              std::string::npos)
        << err.what();
  }
}

TEST_F(RnaSplitEngine, ResultsCarryEachShardsHistograms) {
  startWorker();
  int seq = 0;
  for (Locus s = 0; s < 5000; s += 2500) {
    threadCtx.shard = Shard{"c1", s, s + 2500, 0, seq++, &contig};
    reads->setContig("c1");
    engine->prepare();
    for (Locus b = s; b < s + 2500; b += 1000) {
      const Locus c = std::min<Locus>(s + 2500, b + 1000);
      reads->advance(std::min(engine->begin, b), c + 300);
      engine->exec(b, c);
    }
    algo->merge(threadCtx.shard, engine->done());
  }
  engine.reset();
  testing::internal::CaptureStderr();
  algo->finish();
  const std::string err = testing::internal::GetCapturedStderr();
  // Steps of the first shard: [0,1000) sees nothing yet, [1000,2000) and
  // [2000,2500) see the pieces of a and b (the step windows reach 300
  // bases around the output window, which trails the step by 300).
  int steps = 0;
  for (const auto& [count, n] : algo->readsHist) steps += n;
  EXPECT_EQ(steps, 6);
  int splicedSteps = 0;
  for (const auto& [count, n] : algo->splicesHist) splicedSteps += n;
  EXPECT_EQ(splicedSteps, 6);
  EXPECT_EQ(algo->splicesHist.rbegin()->first, 1);  // one distinct junction
  EXPECT_NE(err.find("max reads per step " + std::to_string(algo->readsHist.rbegin()->first) + "\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("max splices per step 1\n"), std::string::npos) << err;
  EXPECT_EQ(run_shell("samtools quickcheck " + bamfix::quote(dir.file("out.bam"))).status, 0);
  EXPECT_EQ(run_shell("samtools view " + bamfix::quote(dir.file("out.bam")) + " | cut -f1,4,6 | paste -sd' '").out,
            "a\t1001\t30M230H b\t1011\t20M220H a\t1231\t230H30M b\t1231\t220H20M c\t3001\t50M\n");
}

}  // namespace
