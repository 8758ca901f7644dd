// TNhaplotyper set up in-process over hand-written reads: what its options
// leave in the parameter block, the trimmer and the pair-HMM, its sample
// columns, its prior tables, and the engine's shard frame driven as a
// walker drives it, with the search and the region driver recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "align/pairhmm/pairhmm_model.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

// Ties the fixture together: the FASTA record, the contig and the @SQ length all use it. The VCF
// headers in the panel test and the window cases spell 5000 out, so a new length must be changed
// there too.
constexpr Locus kContigLength = 5000;

// Records the calls the frame makes to the search and to the region driver.
class RecordingEngine : public TNhaplotyper::Engine {
 public:
  using TNhaplotyper::Engine::Engine;
  // Only the bounds are kept and no locus is examined, so the frame's own arithmetic is all that
  // shapes the list.
  void calcActiveLoci(Locus start, Locus end) override { calls.emplace_back(start, end); }
  void processRegions() override { ++regionPasses; }

  // Half-open [start, end) ranges in call order; neighbouring entries share a bound when the
  // search leaves no gap and no overlap.
  std::vector<std::pair<Locus, Locus>> calls;
  int regionPasses = 0;
};

// Members are destroyed in reverse order of declaration, so algo goes before source, in, ctx,
// reference and the temporary directory. Keep that order when adding a member that the algo is
// given.
class TNhaplotyperSetUp : public testing::Test {
 public:
  TempDir dir;
  const std::string chr = samrun::bases(static_cast<int>(kContigLength), 11);
  const Contig contig{"c1", 0, kContigLength};
  std::unique_ptr<FAHandle> reference;
  AlgoContext ctx;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::unique_ptr<TNhaplotyper> algo;
  std::vector<std::string> words;
  std::vector<char*> argv;
  int outputs = 0;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = reference.get();
    ctx.commandLine = "driver";
    ctx.tempDir = dir.file("tmp");
    mkdir(ctx.tempDir.c_str(), 0700);
  }

  // Read groups gN and gT of samples "normal" and "tumor", the normal first.
  void open(const std::string& readGroups = "@RG\tID:gN\tSM:normal\n@RG\tID:gT\tSM:tumor\n") {
    // The cache was built on in.handles, so it has to go before those handles are replaced.
    source.reset();
    in = bamfix::Inputs();
    // The BAM name takes its number from outputs, which only make() advances. Two calls of open()
    // with no make() between them would write to the same name.
    in.open(bamfix::make_bam(dir, "in" + std::to_string(outputs),
                             "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(kContigLength) + "\n" +
                                 readGroups));
    source.reset(new ReadCache(in.handles));
    ctx.reads = source.get();
  }

  // The algo with algoWords and an output of its own.
  TNhaplotyper& make(std::vector<std::string> algoWords) {
    // Falls back to the two-sample header. A test that wants other read groups calls open() first,
    // and that source then stays for later calls.
    if (!source) open();
    // Kept in a member because argv points into these strings after make() returns.
    words = std::move(algoWords);
    words.insert(words.begin(), "TNhaplotyper");
    // The output path goes last, as the positional word after the options. The counter rises on
    // each call, even when the constructor then throws.
    words.push_back(dir.file("out" + std::to_string(outputs++) + ".vcf"));
    argv.clear();
    // Pointers are taken only once words is complete: a later insertion could move the strings,
    // and short ones carry their characters with them.
    for (std::string& w : words) argv.push_back(w.data());
    // Ends the array with a null as main's argv does; the count passed to the constructor leaves
    // it out.
    argv.push_back(nullptr);
    algo = std::make_unique<TNhaplotyper>(&ctx, static_cast<int>(words.size()), argv.data());
    return *algo;
  }
  // Each call replaces algo, so a reference from an earlier pair() dangles after the next one.
  // Finish checking one result before asking for another.
  TNhaplotyper& pair(std::vector<std::string> more = {}) {
    std::vector<std::string> w{"--tumor_sample", "tumor", "--normal_sample", "normal"};
    w.insert(w.end(), more.begin(), more.end());
    return make(w);
  }
};

TEST_F(TNhaplotyperSetUp, OptionsLandInTheParameterBlock) {
  // A block no option has touched, used below to show which fields an option leaves alone.
  const TNhaplotyper::Param defaults;
  TNhaplotyper& d = pair();
  EXPECT_EQ(d.param.pcr_indel_model, kPcrHostile);
  EXPECT_EQ(d.param.kmer_sizes, (std::vector<int>{10, 25}));
  EXPECT_EQ(d.param.filter_switches, TNhaplotyper::kFilterStrContraction);
  EXPECT_FALSE(d.trimmer.extendAroundIndels);
  // The nearest floats to 2.2 and 0.001, written out as doubles. EXPECT_EQ compares exactly, so
  // the double literals 2.2 and 0.001 would not match.
  EXPECT_EQ(d.param.min_normal_lod, 2.200000047683716);
  EXPECT_EQ(d.param.error_rate, 0.0010000000474974513);

  // The three spellings differ in case on purpose: the preset names are matched without regard to
  // it.
  EXPECT_EQ(pair({"--pcr_indel_model", "Hostile"}).param.pcr_indel_model, kPcrHostile);
  EXPECT_EQ(pair({"--pcr_indel_model", "none"}).param.pcr_indel_model, kPcrNone);
  EXPECT_EQ(pair({"--pcr_indel_model", "CONSERVATIVE"}).param.pcr_indel_model, kPcrConservative);
  write_file(dir.file("pcr.txt"), "A 2 40 41\n");
  // A value that is not a preset name is taken as a path, so the file is written before the algo
  // is built.
  TNhaplotyper& file = pair({"--pcr_indel_model", dir.file("pcr.txt")});
  EXPECT_EQ(file.param.pcr_indel_model_file, dir.file("pcr.txt"));

  struct Kmers {
    const char* value;
    std::vector<int> sizes;
  };
  // A leading plus appends to the defaults 10 and 25, and without it the list is replaced. Numbers
  // follow C prefixes: 0x10 gives 16 and 010 gives 8. An empty sizes list marks a value that must
  // be refused.
  for (const Kmers& k : {Kmers{"+31", {10, 25, 31}}, Kmers{"31", {31}}, Kmers{"+", {10, 25}},
                         Kmers{"1x", {}}, Kmers{"", {}}, Kmers{"+0x10,010", {10, 25, 16, 8}}}) {
    SCOPED_TRACE(k.value);
    if (k.sizes.empty()) {
      EXPECT_THROW(pair({"--kmer_sizes", k.value}), InvalidArgument);
      continue;
    }
    EXPECT_EQ(pair({"--kmer_sizes", k.value}).param.kmer_sizes, k.sizes);
  }

  // One option feeds three fields: the fg block, the general threshold and the active-region one.
  TNhaplotyper& mq = pair({"--min_map_qual", "33"});
  EXPECT_EQ(mq.param.fg.minMapQual, 33);
  EXPECT_EQ(mq.param.min_map_qual, 33);
  EXPECT_EQ(mq.param.active_min_map_qual, 33);
  TNhaplotyper& bq = pair({"--min_base_qual", "17"});
  EXPECT_EQ(bq.param.min_base_qual, 17);
  EXPECT_EQ(bq.param.assembler_min_base_qual, 17);
  // Unlike the mapping quality option, this one stops short of the fg block, which keeps its
  // default.
  EXPECT_EQ(bq.param.fg.minBaseQual, defaults.fg.minBaseQual);

  // Switches are 0 or 1; any other number (bit 0 of it once decided) is
  // refused.
  TNhaplotyper& sw = pair({"--filter_strand_bias", "1", "--filter_str_contraction", "0", "--no_mapq_cap", "1",
                           "--filter_clustered_read_position", "0", "--ignore_normal_lod_loc", "1"});
  // Each option sets or clears its own bit. The contraction filter is on by default, so its 0 has
  // to remove a bit, while the clustered position 0 adds nothing.
  EXPECT_EQ(sw.param.filter_switches,
            TNhaplotyper::kFilterStrandBias | TNhaplotyper::kNoMapqCap | TNhaplotyper::kIgnoreNormalLodLoc);
  EXPECT_FALSE(pair({"--phasing", "0"}).param.phasing);
  EXPECT_TRUE(pair({"--clip_by_minbq", "1"}).param.clip_by_minbq);
  for (const char* option : {"--filter_strand_bias", "--filter_str_contraction", "--phasing", "--clip_by_minbq",
                             "--fg_extend_softclip"})
    for (const char* value : {"3", "2", "-5"}) {
      // Of these values 3 and -5 have bit 0 set and 2 has it clear, so the refusal is shown for
      // both parities.
      SCOPED_TRACE(std::string(option) + " " + value);
      EXPECT_THROW(pair({option, value}), InvalidArgument);
    }

  EXPECT_TRUE(pair({"--fg_extend_softclip", "1"}).param.fg.extendSoftclip);
  EXPECT_FALSE(pair({"--fg_extend_softclip", "0"}).param.fg.extendSoftclip);

  EXPECT_TRUE(pair({"--assemble_mode", "8"}).trimmer.extendAroundIndels);
  // 7 sets the three bits below 8, which shows that none of them switches the extension on.
  EXPECT_FALSE(pair({"--assemble_mode", "7"}).trimmer.extendAroundIndels);
  // The trimmer pads substitutions by 50 once the options are through. Each
  // pair() replaces the algo, so the default one is made afresh here.
  const TNhaplotyper& fresh = pair();
  EXPECT_EQ(fresh.trimmer.snpPadding, 50);
  EXPECT_EQ(fresh.trimmer.nonSnpPadding, 150);
  EXPECT_EQ(fresh.trimmer.repeatPadding, 75);
  EXPECT_EQ(fresh.trimmer.maxExtension, 25);

  // This switch takes no value; the next word is the output path and must not be swallowed.
  EXPECT_EQ(pair({"--trim_soft_clip"}).param.clip_flags, 3);
  // The option may clear duplicates; the fixed bits stay whatever it says.
  EXPECT_EQ(pair({"--read_flag_mask", "pass=DUP"}).param.read_flag_mask, 0x360304);
  // Differs from the pass=DUP result by 0x100 alone, so that bit can be cleared as well, while
  // those of 0x360204 survive even pass=all.
  EXPECT_EQ(pair({"--read_flag_mask", "pass=all"}).param.read_flag_mask, 0x360204);
  EXPECT_EQ(pair({"--min_tumor_lod", "7.1"}).param.min_tumor_lod, 7.1f);
}

TEST_F(TNhaplotyperSetUp, NoMapqCapCapsTheTumourReadsOfThePairHmmAt60) {
  // The result points into the algo's pair_hmm and is valid only until the next pair(). It is null
  // when the model is not the tumour and normal kind, hence the assertion after each call.
  auto model = [](const TNhaplotyper& a) {
    return dynamic_cast<const TumorNormalModel*>(&a.pair_hmm->model());
  };
  const TumorNormalModel* plain = model(pair({"--no_mapq_cap", "0"}));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->tumor().mapQualCap, 0);
  // Copied by value, because the next pair() destroys the model that plain points to.
  const uint8_t normalCap = plain->normal().mapQualCap;
  const TumorNormalModel* capped = model(pair({"--no_mapq_cap", "1"}));
  ASSERT_NE(capped, nullptr);
  EXPECT_EQ(capped->tumor().mapQualCap, 60);
  EXPECT_EQ(capped->normal().mapQualCap, normalCap);  // the tumour's reads only
  const TumorNormalModel* given = model(pair({"--phmm_param", "normal:mapQualCap=30"}));
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(given->normal().mapQualCap, 30);
}

TEST_F(TNhaplotyperSetUp, TheTumourIsTheFirstColumnWhateverTheHeaderOrder) {
  TNhaplotyper& both = pair();
  // These indices follow the header, where the normal's read group comes first; the column order
  // is settled separately by addHeaderLines().
  EXPECT_EQ(both.tumor_index, 1);
  EXPECT_EQ(both.normal_index, 0);
  both.addHeaderLines();
  EXPECT_EQ(both.sampleNames, (std::vector<std::string>{"tumor", "normal"}));
  EXPECT_EQ(both.header.getSamples(), (std::vector<std::string>{"tumor", "normal"}));
  // sampleIndex maps a header position to an output column: header sample 1, the tumour, goes to
  // column 0.
  EXPECT_EQ(both.sampleIndex[1], 0);
  EXPECT_EQ(both.sampleIndex[0], 1);

  open("@RG\tID:gT\tSM:tumor\n");
  TNhaplotyper& alone = make({"--tumor_sample", "tumor"});
  alone.addHeaderLines();
  // -1 stands for a run without a normal.
  EXPECT_EQ(alone.normal_index, -1);
  EXPECT_EQ(alone.header.getSamples(), (std::vector<std::string>{"tumor"}));

  // A panel run takes the one sample whatever its name, and fails on a second.
  open("@RG\tID:g1\tSM:someone\n@RG\tID:g2\tSM:someone\n");
  // Two read groups that share one SM value count as a single sample.
  TNhaplotyper& panel = make({"--detect_pon"});
  EXPECT_EQ(panel.tumor_sample, "someone");
  open();
  try {
    make({"--detect_pon"});
    FAIL() << "a second sample was taken";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "TNhaplotyper: multiple tumor sample id");
  }
}

TEST_F(TNhaplotyperSetUp, EveryCosmicAndPanelFileIsKeptInOrder) {
  auto vcf = [&](const std::string& name) {
    const std::string path = dir.file(name);
    // The REF base is cut from the contig at offset 9, which is the 1-based position 10 of the
    // record, so it agrees with the reference.
    write_file(path, "##fileformat=VCFv4.2\n##contig=<ID=c1,length=5000>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t10\t.\t" +
                         chr.substr(9, 1) + "\tN\t.\t.\t.\n");
    // bgzip replaces the plain file with a .gz one, and tabix needs that block-compressed form to
    // build its index.
    EXPECT_EQ(run_shell("bgzip -f " + samrun::q(path) + " && tabix -p vcf " + samrun::q(path + ".gz")).status, 0);
    return path + ".gz";
  };
  const std::string p1 = vcf("pon1.vcf"), p2 = vcf("pon2.vcf"), c1 = vcf("cosmic1.vcf"), c2 = vcf("cosmic2.vcf");
  ctx.mode = kModeShardedTraversal;
  TNhaplotyper& a = pair({"--pon", p1, "--cosmic", c1, "--pon", p2, "--cosmic", c2});
  EXPECT_EQ(a.pon, (std::vector<std::string>{p1, p2}));
  EXPECT_EQ(a.cosmic, (std::vector<std::string>{c1, c2}));
  // The paths are held from construction; the caches are counted after start(), one for each file.
  a.start();
  EXPECT_EQ(a.pon_caches.size(), 2u);
  EXPECT_EQ(a.cosmic_caches.size(), 2u);
  a.finish();
}

TEST(TNhaplotyperPriors, HeterozygosityPriorsForTwoAndFourChromosomes) {
  for (const double h : {0.001, 0.000125}) {
    SCOPED_TRACE(h);
    // A table has one entry per alternate allele count from 0 up, so two chromosomes need 3
    // entries and four need 5.
    std::vector<double> two(3), four(5);
    // Entry i gets h / i and the return value is the log10 of what is left. For two chromosomes h
    // + h/2 = 1.5h; for four, h(1 + 1/2 + 1/3 + 1/4) = 25h/12.
    EXPECT_DOUBLE_EQ(fill_heterozygosity_priors(two, {}, h), std::log10(1 - 1.5 * h));
    EXPECT_DOUBLE_EQ(two[1], std::log10(h));
    EXPECT_DOUBLE_EQ(two[2], std::log10(h / 2));
    EXPECT_DOUBLE_EQ(fill_heterozygosity_priors(four, {}, h), std::log10(1 - 25 * h / 12));
    EXPECT_DOUBLE_EQ(four[4], std::log10(h / 4));
  }
  std::vector<double> one(1, 5.0);
  // With no chromosomes there is nothing to subtract, so the remainder is 1 and its log10 is 0,
  // whatever h is.
  EXPECT_EQ(fill_heterozygosity_priors(one, {}, 0.5), 0.0);
  std::vector<double> given(3);
  // Given priors take the place of h: 1 - (0.1 + 0.2) leaves 0.7.
  EXPECT_DOUBLE_EQ(fill_heterozygosity_priors(given, {0.1, 0.2}, 0.001), std::log10(0.7));
  EXPECT_DOUBLE_EQ(given[2], std::log10(0.2));

  struct Case {
    const char* name;
    std::vector<double> input;
    double h;
    std::string printed, message;
  };
  const Case cases[] = {
      {"input of the wrong length", {0.1}, 0.001, "Input priors length != #chromosomes\n", "Invalid input priors"},
      {"heterozygosity too high", {}, 0.8, "The heterozygosity value is set too high, please reduce it to below 0.666667\n",
       "Invalid sum of priors"},
      {"input summing above 1", {0.6, 0.6}, 0.001, "The heterozygosity value is set too high", "Invalid sum of priors"},
  };
  // The table has 3 entries, so two inputs are expected. A heterozygosity of 0.8 sums to 1.5 * 0.8
  // = 1.2, above 1; the printed limit is 1 / 1.5 = 0.666667.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> priors(3);
    // The detailed text goes to stderr and the exception carries a shorter one, so capture starts
    // before the call and both are checked.
    testing::internal::CaptureStderr();
    try {
      fill_heterozygosity_priors(priors, c.input, c.h);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.printed), std::string::npos);
  }
}

class TNhaplotyperFrame : public TNhaplotyperSetUp {
 public:
  // Engines are handed the address of this one context, and engine() overwrites it and the cache
  // behind it. Use only one engine at a time.
  AlgoContext threadCtx;
  std::unique_ptr<ReadCache> reads;

  // An engine of the started algo for the shard [start, end) of c1.
  std::unique_ptr<RecordingEngine> engine(Locus start, Locus end) {
    threadCtx = ctx;
    // The engine reads through its own clone, leaving the fixture's source to the algo.
    reads = source->clone(reference.get());
    threadCtx.reads = reads.get();
    threadCtx.contig = &contig;
    threadCtx.shard = Shard{"c1", start, end, 0, 0, &contig};
    auto e = std::make_unique<RecordingEngine>(&threadCtx, *algo);
    // Sets the window and the depth track, which the tests read before any step runs.
    e->prepare();
    return e;
  }
  // The walker's steps of 1000 over the shard, then done.
  static void walk(RecordingEngine& e, Locus start, Locus end) {
    // The last step is cut at the shard's end: 1000 to 3500 gives 1000-2000, 2000-3000 and
    // 3000-3500.
    for (Locus s = start; s < end; s += 1000) e.exec(s, std::min<Locus>(s + 1000, end));
  }
};

TEST_F(TNhaplotyperFrame, TheSearchTrailsTheStepsOverTheWholeWindow) {
  // Set before the algo is built and started, since both are given this context.
  ctx.mode = kModeShardedTraversal;
  pair();
  algo->start();
  using Calls = std::vector<std::pair<Locus, Locus>>;
  struct Case {
    Locus start, end;
    Locus windowBegin, windowEnd;
    Calls calls;
  };
  const Case cases[] = {
      // [start - 1050, end + 700): three regions of 300 bases and the
      // profile's reach of 150 before the shard. Each step's search runs 100
      // behind it, the first one from the window's begin, the last one on to
      // the window's end.
      {3000, 3500, 1950, 4200, {{1950, 2900}, {2900, 3400}, {3400, 4200}}},
      // Clipped to the contig at both ends.
      {1000, 3500, 0, 4200, {{0, 900}, {900, 1900}, {1900, 2900}, {2900, 3400}, {3400, 4200}}},
      {0, 1000, 0, 1700, {{0, 900}, {900, 1700}}},
      {3000, 5000, 1950, 5000, {{1950, 2900}, {2900, 3900}, {3900, 4900}, {4900, 5000}}},
      {4950, 5000, 3900, 5000, {{3900, 4850}, {4850, 4900}, {4900, 5000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shard " << c.start << "-" << c.end);
    auto e = engine(c.start, c.end);
    EXPECT_EQ(e->begin, c.windowBegin);
    EXPECT_EQ(e->end, c.windowEnd);
    EXPECT_EQ(e->last_region_start, c.start);
    EXPECT_EQ(e->last_region_end, c.start);
    // The track starts half its width of 100 before the window. The test on 50 keeps a window at
    // the contig's start from going below zero.
    EXPECT_EQ(e->depth_track.origin(), c.windowBegin < 50 ? 0u : c.windowBegin - 50);
    EXPECT_EQ(e->depth_track.width(), 100);
    walk(*e, c.start, c.end);
    // One step can make several calls. For shard 3000-3500 the single step searches the lead-in
    // 1950-2900, its own 2900-3400 and the tail 3400-4200. Shard 0-1000 has no lead-in, as 100
    // before its start lies off the contig.
    EXPECT_EQ(e->calls, c.calls);
    // Rounds up, so a short final step counts: (2500 + 999) / 1000 = 3.
    const int steps = static_cast<int>((c.end - c.start + 999) / 1000);
    EXPECT_EQ(e->regionPasses, steps);
    auto result = e->done();
    EXPECT_EQ(e->regionPasses, steps + 1);  // the last pass after the profile is finalised
    auto* r = dynamic_cast<TNhaplotyper::Result*>(result.get());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->area_info_piece.empty());
    EXPECT_TRUE(r->bam_piece.empty());
    EXPECT_NE(r->vcf_result, nullptr);
  }
  // A window that reaches further back (the region driver lowers its
  // begin) is searched from there on the first step.
  auto e = engine(2000, 3000);
  // Written after prepare() and before the first step, so the first call shows that the frame
  // reads begin when it runs.
  e->begin = 1500;
  walk(*e, 2000, 3000);
  EXPECT_EQ(e->calls, (Calls{{1500, 1900}, {1900, 2900}, {2900, 3700}}));
  e->done();
  algo->finish();
}

TEST_F(TNhaplotyperFrame, ResampleReadLenSetsTheDepthTrackWidth) {
  ctx.mode = kModeShardedTraversal;
  pair({"--resample_read_len", "40"});
  algo->start();
  auto e = engine(2000, 3000);
  EXPECT_EQ(e->depth_track.width(), 40);
  // The window begins at 2000 - 1050 = 950, and half the width of 40 before that is 930, so the
  // margin follows the option.
  EXPECT_EQ(e->depth_track.origin(), 930u);
  e->done();
  algo->finish();
}

}  // namespace
