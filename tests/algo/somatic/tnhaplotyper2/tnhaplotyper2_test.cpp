// TNhaplotyper2 set up in-process over hand-written read groups: what its
// options leave in the parameter block and the trimmer, its sample
// columns, and the read window its engine keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

// Builds TNhaplotyper2 from hand-made argument vectors and reads its public fields back, so option
// parsing, header building and the engine can be checked without running a whole job. The fixture
// owns what the caller borrows: reference, context, input handles and read cache. A test asks for
// an instance with pair() or make(), which open a default input if none is open yet. Each call
// replaces the instance before it, so a reference from an earlier call must not be used
// afterwards. Where the test goes further, start() comes before any engine and finish() comes
// last.
constexpr Locus kContigLength = 6000;

// Declaration order matters here: members are destroyed in reverse, so algo goes before the cache,
// input handles, context and reference it was built over, and the temporary directory goes last.
class TNhaplotyper2SetUp : public testing::Test {
 public:
  TempDir dir;
  const std::string chr = samrun::bases(static_cast<int>(kContigLength), 13);
  std::unique_ptr<FAHandle> reference;
  AlgoContext ctx;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::unique_ptr<TNhaplotyper2> algo;
  std::vector<std::string> words;
  std::vector<char*> argv;
  // Numbers both the BAM and the VCF names. Only make() advances it, so an open() that follows a
  // make() gets a fresh BAM name: in0, then in2 after two instances.
  int outputs = 0;

  // The context borrows the raw reference pointer, so the handle has to stay in the fixture for
  // the whole test.
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = reference.get();
    ctx.commandLine = "driver";
    ctx.tempDir = dir.file("tmp");
    mkdir(ctx.tempDir.c_str(), 0700);
  }

  // Replaces the input with a BAM that has a header and no reads, which is enough for tests about
  // samples and options. Call it before make() to choose other read groups.
  void open(const std::string& readGroups) {
    // The cache was built over the handles in the old inputs, so it is dropped before they are
    // replaced.
    source.reset();
    in = bamfix::Inputs();
    in.open(bamfix::make_bam(dir, "in" + std::to_string(outputs),
                             "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(kContigLength) + "\n" +
                                 readGroups));
    source.reset(new ReadCache(in.handles));
    ctx.reads = source.get();
  }

  // Wraps the given options as a command line: program name first, output path last. The default
  // tumour and normal input is opened only when the test has not opened one itself.
  TNhaplotyper2& make(std::vector<std::string> algoWords) {
    if (!source) open("@RG\tID:gT\tSM:tumor\n@RG\tID:gN\tSM:normal\n");
    words = std::move(algoWords);
    words.insert(words.begin(), "TNhaplotyper2");
    words.push_back(dir.file("out" + std::to_string(outputs++) + ".vcf"));
    argv.clear();
    // Pointers are taken only once words is complete, since a later insertion could move the
    // strings and leave argv dangling. The closing null is not counted in the argument count.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    algo = std::make_unique<TNhaplotyper2>(&ctx, static_cast<int>(words.size()), argv.data());
    return *algo;
  }
  TNhaplotyper2& pair(std::vector<std::string> more = {}) {
    std::vector<std::string> w{"--tumor_sample", "tumor", "--normal_sample", "normal"};
    w.insert(w.end(), more.begin(), more.end());
    return make(w);
  }
};

// The first block fixes the defaults. Each later check builds a new instance with one option
// added, so no setting carries over from the check before.
TEST_F(TNhaplotyper2SetUp, OptionsLandInTheParameterBlock) {
  TNhaplotyper2& d = pair();
  EXPECT_EQ(d.param.kmer_sizes, (std::vector<int>{10, 25}));
  EXPECT_EQ(d.param.pcr_indel_level, 3u);
  EXPECT_TRUE(d.param.adaptive_pruning);
  EXPECT_EQ(d.param.fg.minBaseQual, 15);
  EXPECT_EQ(d.param.min_init_tumor_lod, 2.0f);
  EXPECT_EQ(d.param.callable_depth, 10u);
  EXPECT_EQ(d.param.read_flag_mask, 0x360704u);
  EXPECT_EQ(d.trimmer.nonSnpPadding, 75);
  EXPECT_EQ(d.trimmer.snpPadding, 20);
  EXPECT_EQ(d.trimmer.repeatPadding, 75);
  EXPECT_EQ(d.trimmer.maxExtension, 100);
  EXPECT_FALSE(d.trimmer.extendAroundIndels);

  struct Kmers {
    const char* value;
    std::vector<int> sizes;
  };
  // A leading plus appends to the default sizes, and a plain list replaces them. Numbers may be
  // hexadecimal, so 0x14 becomes 20, and a plus alone leaves 10 and 25.
  for (const Kmers& k : {Kmers{"+40", {10, 25, 40}}, Kmers{"15,0x14", {15, 20}}, Kmers{"+", {10, 25}}}) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(pair({"--kmer_sizes", k.value}).param.kmer_sizes, k.sizes);
  }
  // A negative distance ends as 0 instead of wrapping to a huge unsigned value.
  EXPECT_EQ(pair({"--max_mnp_distance", "-3"}).param.max_mnp_distance, 0u);
  EXPECT_EQ(pair({"--max_mnp_distance", "4"}).param.max_mnp_distance, 4u);
  EXPECT_FALSE(pair({"--fg_extend_softclip", "0"}).param.fg.extendSoftclip);
  EXPECT_THROW(pair({"--fg_extend_softclip", "2"}), InvalidArgument);
  EXPECT_TRUE(pair({"--fg_extend_softclip", "1"}).param.fg.extendSoftclip);
  // A non-zero prune factor also switches adaptive pruning off, while an explicit 0 leaves it on
  // as by default.
  TNhaplotyper2& pruned = pair({"--prune_factor", "3"});
  EXPECT_EQ(pruned.param.prune_factor, 3u);
  EXPECT_FALSE(pruned.param.adaptive_pruning);
  EXPECT_TRUE(pair({"--prune_factor", "0"}).param.adaptive_pruning);
  EXPECT_EQ(pair({"--pcr_indel_model", "Hostile"}).param.pcr_indel_level, 1u);
  EXPECT_EQ(pair({"--pcr_indel_model", "none"}).param.pcr_indel_level, 0u);
  // A value that is the path of a file goes into the model file field instead of being read as a
  // level name.
  write_file(dir.file("pcr.txt"), "A 2 40 41\n");
  EXPECT_EQ(pair({"--pcr_indel_model", dir.file("pcr.txt")}).param.pcr_indel_model_file, dir.file("pcr.txt"));
  // One option sets two fields, the base quality floor and the clipping floor. 255 and 0 are both
  // accepted.
  TNhaplotyper2& bq = pair({"--min_base_qual", "255"});
  EXPECT_EQ(bq.param.min_base_qual, 255u);
  EXPECT_EQ(bq.param.clip_min_base_qual, 255u);
  EXPECT_EQ(pair({"--min_base_qual", "0"}).param.min_base_qual, 0u);
  TNhaplotyper2& mq = pair({"--min_map_qual", "33"});
  EXPECT_EQ(mq.param.fg.minMapQual, 33);
  EXPECT_EQ(mq.param.filter_min_map_qual, 33u);
  TNhaplotyper2& af = pair({"--default_af", "0.001"});
  EXPECT_EQ(af.param.default_af, 0.001);
  EXPECT_EQ(af.param.default_af_tumor_only, 0.001);
  // The flag is given without a value, so the word after it is already the output path.
  EXPECT_EQ(pair({"--trim_soft_clip"}).param.trim_soft_clip, 3u);
  EXPECT_TRUE(pair({"--assemble_mode", "9"}).trimmer.extendAroundIndels);
  // The option may clear duplicates; the fixed bits stay whatever it says.
  EXPECT_EQ(pair({"--read_flag_mask", "pass=DUP"}).param.read_flag_mask, 0x360304u);
  // Against the default 0x360704, DUP clears 0x400 and all clears 0x100 as well, which leaves
  // 0x360204.
  EXPECT_EQ(pair({"--read_flag_mask", "pass=all"}).param.read_flag_mask, 0x360204u);
}

TEST_F(TNhaplotyper2SetUp, EveryPanelIsKeptInOrder) {
  // Writes a one-record panel whose REF is the contig's own base: POS 10 is offset 9 in the
  // string. bgzip replaces the plain file, hence the .gz path that is returned.
  auto vcf = [&](const std::string& name) {
    const std::string path = dir.file(name);
    write_file(path, "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t10\t.\t" +
                         chr.substr(9, 1) + "\tN\t.\t.\t.\n");
    EXPECT_EQ(run_shell("bgzip -f " + samrun::q(path) + " && tabix -p vcf " + samrun::q(path + ".gz")).status, 0);
    return path + ".gz";
  };
  const std::string p1 = vcf("pon1.vcf"), p2 = vcf("pon2.vcf");
  ctx.mode = kModeShardedTraversal;
  // The second panel is named first, so a list sorted by name or by creation would fail the check.
  TNhaplotyper2& a = pair({"--pon", p2, "--pon", p1});
  EXPECT_EQ(a.pon, (std::vector<std::string>{p2, p1}));
  // The check on the caches comes after start() and expects one for each panel.
  a.start();
  EXPECT_EQ(a.pon_caches.size(), 2u);
  a.finish();
}

TEST_F(TNhaplotyper2SetUp, SampleColumnsFollowTheNames) {
  // The normal's name sorts first: it takes the first column.
  TNhaplotyper2& both = pair();
  // The names and column numbers are read only after this call. tumor_index and normal_index are
  // positions in sampleIndex, which in turn gives the output column.
  both.addHeaderLines();
  EXPECT_EQ(both.sampleNames, (std::vector<std::string>{"normal", "tumor"}));
  EXPECT_EQ(both.sampleIndex[both.normal_index], 0);
  EXPECT_EQ(both.sampleIndex[both.tumor_index], 1);
  // Same input with the roles exchanged: the columns stay in name order and the tumour now takes
  // column 0.
  TNhaplotyper2& swapped = make({"--tumor_sample", "normal", "--normal_sample", "tumor"});
  swapped.addHeaderLines();
  EXPECT_EQ(swapped.sampleNames, (std::vector<std::string>{"normal", "tumor"}));
  EXPECT_EQ(swapped.sampleIndex[swapped.tumor_index], 0);

  // Has to be explicit, because make() keeps using an input that is already open.
  open("@RG\tID:gT\tSM:tumor\n");
  TNhaplotyper2& alone = make({"--tumor_sample", "tumor"});
  alone.addHeaderLines();
  // -1 stands for no normal sample, so it must be tested before it is used as an index.
  EXPECT_EQ(alone.normal_index, -1);
  EXPECT_EQ(alone.header.getSamples(), (std::vector<std::string>{"tumor"}));

  open("@RG\tID:gT\tSM:tumor\n@RG\tID:gN\tSM:normal\n@RG\tID:gX\tSM:third\n");
  try {
    pair();
    FAIL() << "a third sample was taken";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "TNhaplotyper2: the input bam file has SM tags that are not being used");
  }
}

// The engine's read window trails the settled profile step by step, so
// that the walker lets go of the reads behind it; it never passes what a
// region still to come may read (a region and two paddings behind the scan).
TEST_F(TNhaplotyper2SetUp, TheReadWindowTrailsTheScan) {
  pair();
  algo->start();
  const Contig contig{"c1", 0, kContigLength};
  // The engine reads through a clone, placed on the contig here, and not through the fixture's own
  // cache.
  std::unique_ptr<ReadCache> reads = source->clone(reference.get());
  reads->setContig("c1");
  // A copy of the context, so that the reads, contig and shard of this one engine do not change
  // the shared one.
  AlgoContext threadCtx = ctx;
  threadCtx.reads = reads.get();
  threadCtx.contig = &contig;
  threadCtx.shard = Shard{"c1", 0, kContigLength, 0, 0, &contig};
  std::unique_ptr<Algo::Engine> e = algo->newEngine(threadCtx, 0);
  e->prepare();
  EXPECT_EQ(e->begin, 0u);
  for (Locus step = 0; step < kContigLength; step += 1000) {
    e->exec(step, step + 1000);
    // With a step end of 3000, scanned is 2900 and the two bounds below put begin between 1400 and
    // 2200.
    const Locus scanned = step + 1000 - 100;
    SCOPED_TRACE("after the step at " + std::to_string(step));
    // The last step has no region after it, so the window may move up to the end and the upper
    // bound is not asked for.
    if (step + 1000 < kContigLength) {
      EXPECT_LE(e->begin + 700, scanned);
    }
    // The first two steps are left out of the lower bound, as the window may not have begun to
    // move yet.
    if (step >= 2000) {
      EXPECT_GE(e->begin + 1500, scanned);
    }
  }
  (void)e->done();
  // The engine came from algo, so it is released before algo is finished.
  e.reset();
  algo->finish();
}

}  // namespace
