// The shard pass of LongReadSV as a walker drives it: the stages that
// collect reads let the read window move on behind each step and still
// collect every read once.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/longread_sv.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

constexpr Locus kContig = 20000;

class ShardPass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", samrun::bases(kContig, 3)}}));
    fa = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    // Forty reads of 300 bases, one every 500 bases along the contig.
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n@RG\tID:lr1\tSM:s\n";
    for (int i = 0; i < 40; ++i) {
      const std::string seq = samrun::bases(300, uint32_t(i));
      sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(500 * i + 1) + "\t60\t300M\t*\t0\t0\t" + seq +
             "\t" + std::string(300, 'I') + "\tRG:Z:lr1\n";
    }
    inputs.open(bamfix::make_bam(dir, "reads", sam));
    source = std::make_unique<ReadCache>(inputs.handles);
    ctx.reference = fa.get();
    ctx.reads = source.get();
  }

  // Each run claims its files afresh, as a run of its own would.
  std::unique_ptr<LongReadSV> make(std::vector<std::string> words, const std::string& output) {
    ctx.readFiles.clear();
    ctx.outputFiles.clear();
    words.insert(words.begin(), "LongReadSV");
    words.push_back(dir.file(output));
    storage = std::move(words);
    argv.clear();
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    return std::make_unique<LongReadSV>(&ctx, int(storage.size()), argv.data());
  }

  TempDir dir;
  std::unique_ptr<FAHandle> fa;
  bamfix::Inputs inputs;
  std::unique_ptr<ReadCache> source;
  AlgoContext ctx;
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

// One shard over the contig in steps of 1000, the window starting where the
// engine lets it, as the walker moves it.
TEST_F(ShardPass, CollectingStagesLetTheWindowMoveOn) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"full run", {}},
      {"stage 0", {"--stage", "0", "--signature", dir.file("sig.txt")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LongReadSV> algo = make(c.words, std::string(c.name) + ".vcf");
    AlgoContext threadCtx = ctx;
    std::unique_ptr<ReadCache> reads = source->clone(nullptr);
    threadCtx.reads = reads.get();
    const Contig contig{"chr1", 0, kContig};
    threadCtx.shard = Shard{"chr1", 0, kContig, 0, 0, &contig};
    std::unique_ptr<Algo::Engine> engine = algo->newEngine(threadCtx, 0);
    reads->setContig("chr1");
    engine->prepare();
    size_t mostHeld = 0;
    for (Locus b = 0; b < kContig; b += 1000) {
      reads->advance(std::min(engine->begin, b), b + 1000);
      engine->exec(b, b + 1000);
      std::list<Read*> held;
      mostHeld = std::max(mostHeld, size_t(reads->getAllReads(0, held)));
    }
    algo->merge(threadCtx.shard, engine->done());
    engine.reset();
    // A step of 1000 bases overlaps at most three of the reads.
    EXPECT_LE(mostHeld, 3u);
    EXPECT_EQ(algo->alignments.size(), 40u);
  }
}

}  // namespace
