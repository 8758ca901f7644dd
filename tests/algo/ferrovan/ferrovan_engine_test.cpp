// The Ferrovan engine driven as a walker drives it over hand-written reads,
// the tasks it hands to region calling captured: what each task carries
// (gap, region, padded interval, depth estimate, activity, clips), which
// read evidence makes a region (adapter read-through, soft-clip extents),
// how shards split the regions, the gVCF tail tasks, and where the
// assemblies run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/ferrovan/ferrovan.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"
#include "support/test_pool.h"

namespace {

constexpr Locus kContigLength = 3000;

// What region calling was handed, copied out of the task.
struct Seen {
  Locus gapStart, gapEnd, start, end, paddedStart, paddedEnd;
  int depth;
  std::vector<double> activity;
  size_t clips;
  bool gvcf;
  bool assembledInline;
  std::string given;  // "pos REF>ALT" per given allele, ";"-separated
};

std::string given_text(const qm::VarMap& vars) {
  std::string out;
  for (const auto& [pos, records] : vars)
    for (const qm::VarRecord& r : records)
      out += std::to_string(pos) + " " + std::string(r.ref.seq, r.ref.len) + ">" +
             std::string(r.alt.seq ? r.alt.seq : "", r.alt.len) + ";";
  return out;
}

class FerrovanEngine : public testing::Test {
 public:
  TempDir dir;
  const std::string chr = samrun::bases(static_cast<int>(kContigLength), 11);
  const Contig contig{"c1", 0, kContigLength};
  std::unique_ptr<FAHandle> reference;
  AlgoContext ctx;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::unique_ptr<Ferrovan> algo;
  AlgoContext threadCtx;
  std::unique_ptr<ReadCache> reads;
  std::unique_ptr<Algo::Engine> engine;
  std::vector<std::string> words;
  std::vector<char*> argv;
  std::vector<Seen> seen;
  int outputs = 0;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = reference.get();
    ctx.commandLine = "driver";
    ctx.tempDir = dir.file("tmp");
    mkdir(ctx.tempDir.c_str(), 0700);
  }
  void TearDown() override { engine.reset(); }

  // A read of all quality 40 ('I') at 0-based start with the given bases.
  static std::string read(const std::string& name, int flag, Locus start, const std::string& cigar,
                          const std::string& bases, Locus mateStart = 0, int tlen = 0) {
    const std::string mate = flag & 1 ? "=\t" + std::to_string(mateStart + 1) : "*\t0";
    return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(start + 1) + "\t60\t" + cigar + "\t" + mate +
           "\t" + std::to_string(tlen) + "\t" + bases + "\t" + std::string(bases.size(), 'I') + "\tRG:Z:g\n";
  }
  // The reference of [start, start + n) with the base at `snp` changed.
  std::string bases(Locus start, int n, Locus snp = ~0u) const {
    std::string s = chr.substr(start, n);
    if (snp >= start && snp < start + n) s[snp - start] = s[snp - start] == 'A' ? 'C' : 'A';
    return s;
  }

  // The algo on `body` (SAM records, coordinate-sorted) with algoWords,
  // and one worker's engine whose consumed tasks land in `seen`.
  void start(const std::string& body, std::vector<std::string> algoWords, thread_coop* pool = nullptr) {
    in = bamfix::Inputs();
    in.open(bamfix::make_bam(dir, "in" + std::to_string(outputs),
                             "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(kContigLength) +
                                 "\n@RG\tID:g\tSM:s\n" + body));
    source.reset(new ReadCache(in.handles));
    ctx.reads = source.get();
    ctx.pool = pool;
    words = std::move(algoWords);
    words.insert(words.begin(), "Ferrovan");
    words.push_back(dir.file("out" + std::to_string(outputs++) + ".vcf"));
    argv.clear();
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    algo = std::make_unique<Ferrovan>(&ctx, static_cast<int>(words.size()), argv.data());
    algo->start();
    threadCtx = ctx;
    reads = source->clone(reference.get());
    threadCtx.reads = reads.get();
    threadCtx.contig = &contig;
    engine = algo->newEngine(threadCtx, 0);
    auto& e = static_cast<Haplotyper::Engine&>(*engine);
    // The assembly itself is not under test here, only whether it ran on
    // the pool before the task reached the front of the queue.
    e.assemble = [](Haplotyper::AssemblyTask& t) { t.state = 1; };
    e.consumeTask = [this, &e](Haplotyper::AssemblyTask& t) {
      const bool inlineRun = t.state == 0;
      if (inlineRun) e.assemble(t);
      seen.push_back(Seen{t.gap.start, t.gap.end, t.region.start, t.region.end, t.extended.start, t.extended.end,
                          t.region_depth, t.activity, t.clips.size(), t.gvcf, inlineRun,
                          given_text(t.given_alleles)});
      t.state = 2;
    };
  }

  // One shard [s, e) in steps, as the walker runs it.
  void runShard(Locus s, Locus e, Locus step, int seq = 0) {
    threadCtx.shard = Shard{"c1", s, e, 0, seq, &contig};
    reads->setContig("c1");
    engine->prepare();
    Locus from = engine->begin;
    const Locus reach = engine->end;
    for (Locus b = s; b < e; b += step) {
      const Locus c = std::min(e, b + step);
      const Locus to = std::min(kContigLength, reach - e + c);
      if (from < to) reads->advance(from, to);
      from = c;
      engine->exec(b, c);
      from = std::min(from, engine->begin);
    }
    algo->merge(threadCtx.shard, engine->done());
  }
};

// Twenty reads of 100 bases starting every 5 bases from 1020; the odd ones
// that reach 1100 carry a SNP there.
std::string snp_stack(const FerrovanEngine& f) {
  std::string body;
  for (int i = 0; i < 20; ++i) {
    const Locus s = 1020 + 5 * static_cast<Locus>(i);
    body += FerrovanEngine::read("r" + std::to_string(i), 0, s, "100M", f.bases(s, 100, i % 2 ? 1100 : ~0u));
  }
  return body;
}

TEST_F(FerrovanEngine, TasksCarryTheirRegionAndWhatWasGatheredForIt) {
  start(snp_stack(*this), {});
  runShard(0, kContigLength, 1000);
  ASSERT_EQ(seen.size(), 1u);
  const Seen& t = seen[0];
  EXPECT_EQ(t.gapStart, 0u);
  EXPECT_EQ(t.gapEnd, 1063u);
  EXPECT_EQ(t.start, 1063u);
  EXPECT_EQ(t.end, 1138u);
  // Padded by the region extension of 100 on each side.
  EXPECT_EQ(t.paddedStart, 963u);
  EXPECT_EQ(t.paddedEnd, 1238u);
  // The least sum of 100 depths centred on a position of the region is the
  // one at 1063, over [1013, 1113): reads 0 to 18 overlap it by 93 - 5i
  // bases, 912 in all, so the estimate is ceil(912 / 100) = 10.
  EXPECT_EQ(t.depth, 10);
  // The activity of every padded position: the SNP's alone is not 0.
  ASSERT_EQ(t.activity.size(), 275u);
  for (size_t i = 0; i < t.activity.size(); ++i) {
    if (i == 1100 - 963) {
      EXPECT_GT(t.activity[i], 0.999);
    } else {
      EXPECT_EQ(t.activity[i], 0.0) << i;
    }
  }
  EXPECT_EQ(t.clips, 20u);
  EXPECT_FALSE(t.gvcf);
}

// Pairs whose insert is at most 100 bases read into the adapter: a forward
// read counts only its first |insert| bases, a reverse one only from its
// mate's start. Ten reads of 120 bases at 1050 with a SNP past that point.
TEST_F(FerrovanEngine, AdapterReadThroughHidesWhatLiesPastTheInsert) {
  struct Case {
    const char* name;
    int flag;
    Locus mateStart, snp;
    int insert;
    bool active;
  };
  const Case cases[] = {
      {"forward 100", 1 | 2 | 32, 1050, 1160, 100, false},
      {"forward 101", 1 | 2 | 32, 1050, 1160, 101, true},
      // The forward rule needs the read to start by mate start + insert.
      {"forward -100", 1 | 2 | 32, 1050, 1160, -100, true},
      {"forward 100 SNP inside", 1 | 2 | 32, 1050, 1140, 100, true},
      {"reverse 100", 1 | 2 | 16, 1080, 1060, 100, false},
      {"reverse 101", 1 | 2 | 16, 1080, 1060, 101, true},
      {"reverse 100 SNP after the mate", 1 | 2 | 16, 1080, 1090, 100, true},
      {"both forward 100", 1 | 2, 1050, 1160, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (int i = 0; i < 10; ++i)
      body += read("a" + std::to_string(i), c.flag, 1050, "120M", bases(1050, 120, c.snp), c.mateStart, c.insert);
    seen.clear();
    start(body, {});
    runShard(0, kContigLength, 1000);
    ASSERT_EQ(seen.size(), c.active ? 1u : 0u);
    if (c.active) {
      EXPECT_LE(seen[0].start, c.snp);
      EXPECT_GT(seen[0].end, c.snp);
    }
  }
}

// Ten reads start at 1100 after a soft clip of good bases: the first
// aligned base is evidence, and when the clips average more than 6 bases
// its activity spreads over that many positions each side, which widens
// the region.
TEST_F(FerrovanEngine, SoftClipsLongerThanSixOnAverageWidenTheActivity) {
  struct Case {
    const char* name;
    int shortClip, longClip;  // five reads of each
    bool widened;
  };
  const Case cases[] = {{"mean 2.0", 2, 2, false}, {"mean 6.0", 6, 6, false}, {"mean 6.0 of 5 and 7", 5, 7, false},
                        {"mean 6.5", 6, 7, true}, {"mean 7.0", 7, 7, true}};
  std::vector<Seen> plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (int i = 0; i < 10; ++i) {
      const int clip = i < 5 ? c.shortClip : c.longClip;
      body += read("s" + std::to_string(i), 0, 1100, std::to_string(clip) + "S" + std::to_string(100 - clip) + "M",
                   std::string(clip, 'T') + bases(1100, 100 - clip));
    }
    seen.clear();
    start(body, {});
    runShard(0, kContigLength, 1000);
    ASSERT_EQ(seen.size(), 1u);
    if (plain.empty()) plain = seen;
    EXPECT_LE(seen[0].start, 1100u);
    EXPECT_GT(seen[0].end, 1100u);
    EXPECT_EQ(seen[0].start < plain[0].start, c.widened) << seen[0].start;
    EXPECT_EQ(seen[0].end > plain[0].end, c.widened) << seen[0].end;
  }
}

// Whatever the shard and step sizes, the region is the one a single
// whole-contig shard makes, and it is made by the shard it starts in. A
// shard that starts inside it makes it too (from the same reads), and
// writes the records on its side of the cut; no other shard makes it.
// (Their depth estimate may be lower: their depth window starts later.)
TEST_F(FerrovanEngine, ShardCutsNeitherLoseNorChangeARegion) {
  start(snp_stack(*this), {});
  runShard(0, kContigLength, 1000);
  ASSERT_EQ(seen.size(), 1u);
  const Seen whole = seen[0];
  struct Case {
    Locus shard, step;
  };
  for (const Case c : {Case{1000, 1000}, Case{1063, 100}, Case{1100, 50}, Case{1137, 1137}, Case{1138, 7},
                       Case{1200, 1000}, Case{500, 250}, Case{300, 300}, Case{30, 30}}) {
    SCOPED_TRACE(std::to_string(c.shard) + "/" + std::to_string(c.step));
    seen.clear();
    std::vector<Locus> shardStarts;
    for (Locus s = 0; s < kContigLength; s += c.shard) {
      const size_t before = seen.size();
      runShard(s, std::min(kContigLength, s + c.shard), c.step, static_cast<int>(shardStarts.size()));
      for (size_t i = before; i < seen.size(); ++i) shardStarts.push_back(s);
    }
    // The shard the region starts in, then those that start inside it.
    std::vector<Locus> expected{whole.start / c.shard * c.shard};
    while (expected.back() + c.shard < whole.end) expected.push_back(expected.back() + c.shard);
    EXPECT_EQ(shardStarts, expected);
    for (const Seen& t : seen) {
      EXPECT_EQ(t.start, whole.start);
      EXPECT_EQ(t.end, whole.end);
      EXPECT_EQ(t.paddedStart, whole.paddedStart);
      EXPECT_EQ(t.paddedEnd, whole.paddedEnd);
      EXPECT_EQ(t.activity, whole.activity);
      EXPECT_EQ(t.clips, whole.clips);
    }
    // The later shards track depth only from a little before their start.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].depth, whole.depth);
  }
}

// In gVCF mode a shard without evidence still hands its stretches to
// region calling: empty-region tasks whose gaps tile the shard.
TEST_F(FerrovanEngine, GvcfTailTasksCoverAShardWithoutEvidence) {
  std::string body;
  for (Locus s = 0; s + 100 <= kContigLength; s += 50)
    body += read("g" + std::to_string(s), 0, s, "100M", bases(s, 100));
  start(body, {"--emit_mode", "gvcf"});
  for (const Locus shard : {kContigLength, Locus(1000), Locus(700)}) {
    SCOPED_TRACE(shard);
    seen.clear();
    int seq = 0;
    for (Locus s = 0; s < kContigLength; s += shard) {
      const size_t before = seen.size();
      const Locus e = std::min(kContigLength, s + shard);
      runShard(s, e, 300, seq++);
      ASSERT_GT(seen.size(), before);
      Locus cursor = s;
      for (size_t i = before; i < seen.size(); ++i) {
        const Seen& t = seen[i];
        EXPECT_TRUE(t.gvcf);
        EXPECT_EQ(t.start, t.end);
        EXPECT_EQ(t.gapStart, cursor);
        EXPECT_GT(t.gapEnd, t.gapStart);
        EXPECT_EQ(t.start, t.gapEnd);
        cursor = t.gapEnd;
      }
      EXPECT_EQ(cursor, e);
    }
  }
}

// Assemblies go to the pool only when it has two threads or more and the
// queue may hold tasks; otherwise each runs when its task is consumed.
TEST_F(FerrovanEngine, AssembliesRunInlineWithoutAPoolToShare) {
  struct Case {
    const char* name;
    int workers;
    const char* qlen;
    bool inlineRun;
  };
  const Case cases[] = {{"no pool", 0, nullptr, true},
                        {"one thread", 1, nullptr, true},
                        {"assemble_qlen 0", 3, "0", true},
                        {"three threads", 3, nullptr, false},
                        {"assemble_qlen 1", 3, "1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestPool> pool;
    if (c.workers > 0) pool = std::make_unique<TestPool>(c.workers);
    std::vector<std::string> algoWords;
    if (c.qlen) algoWords = {"--assemble_qlen", c.qlen};
    seen.clear();
    start(snp_stack(*this), algoWords, pool ? &pool->pool : nullptr);
    runShard(0, kContigLength, 1000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].assembledInline, c.inlineRun);
    engine.reset();
  }
}

// A negative region extension narrows the padded interval; narrowed past
// its middle it is empty and gathers nothing. The Haplotyper takes it as 0.
TEST_F(FerrovanEngine, ANegativeRegionExtensionNarrowsThePaddedInterval) {
  struct Case {
    const char* extension;
    Locus paddedStart, paddedEnd;
    size_t clips;
  };
  // The region is [1063, 1138), 75 bases.
  const Case cases[] = {{"-10", 1073, 1128, 20}, {"-37", 1100, 1101, 17}, {"-38", 1101, 1101, 0},
                        {"-60", 1123, 1123, 0}, {"0", 1063, 1138, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    seen.clear();
    start(snp_stack(*this), {"--region_extension", c.extension});
    runShard(0, kContigLength, 1000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].start, 1063u);
    EXPECT_EQ(seen[0].end, 1138u);
    EXPECT_EQ(seen[0].paddedStart, c.paddedStart);
    EXPECT_EQ(seen[0].paddedEnd, c.paddedEnd);
    EXPECT_EQ(seen[0].clips, c.clips);
    EXPECT_EQ(seen[0].activity.size(), c.paddedEnd - c.paddedStart);
  }
}

// Given records of the region become its given alleles: usable records
// only (FILTER PASS or "."), trimmed of the bases REF and every ALT share,
// without spanning deletions, symbolic ALTs or ALTs of other characters;
// a record left without ALT gives a reference-only entry of one base.
TEST_F(FerrovanEngine, GivenRecordsBecomeTrimmedGivenAlleles) {
  const std::string vcf = dir.file("given.vcf");
  auto at = [&](Locus p, int n) { return chr.substr(p, n); };
  auto other = [&](Locus p) { return std::string(1, chr[p] == 'A' ? 'C' : 'A'); };
  // 1-based positions 1091..1111 lie inside the SNP stack's reads.
  const std::string body =
      "c1\t1091\t.\t" + at(1090, 3) + "\t" + other(1090) + at(1091, 2) + "\t.\tPASS\t.\n" +
      "c1\t1095\t.\t" + at(1094, 1) + "\t*,<DEL>," + other(1094) + "\t.\t.\t.\n" +
      "c1\t1098\t.\t" + at(1097, 2) + "\tAXG," + at(1097, 1) + "\t.\tPASS\t.\n" +
      "c1\t1103\t.\t" + at(1102, 3) + "\t.\t.\tPASS\t.\n" +
      "c1\t1106\t.\t" + at(1105, 1) + "\t" + other(1105) + "\t.\tLowQual\t.\n" +
      "c1\t1111\t.\t" + at(1110, 1) + "\t<DEL>\t.\tPASS\t.\n";
  write_file(vcf, "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n"
                  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + body);
  ASSERT_EQ(run_shell("bgzip -f " + samrun::q(vcf) + " && tabix -p vcf " + samrun::q(vcf + ".gz")).status, 0);
  start(snp_stack(*this), {"--given", vcf + ".gz"});
  runShard(0, kContigLength, 1000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].given, "1090 " + at(1090, 1) + ">" + other(1090) + ";" +  //
                               "1094 " + at(1094, 1) + ">" + other(1094) + ";" +  //
                               "1097 " + at(1097, 2) + ">" + at(1097, 1) + ";" +  //
                               "1102 " + at(1102, 1) + ">;" + "1110 " + at(1110, 1) + ">;");
}

// A task assembled by hand over the reference window [900, 1300) with the
// region [1050, 1150), Ferrovan's parameters and the clips of `sam`.
struct HandTask {
  samtext::SamReads reads;
  std::list<Read*> list;
  Haplotyper::AssemblyTask task;
  qm::AssemblyHistograms histograms;

  HandTask(const FerrovanEngine& f, const Haplotyper::Param& param, const std::string& sam)
      : reads("@SQ\tSN:c1\tLN:3000\n" + sam) {
    task.region = Interval{"c1", 1050, 1150};
    task.extended = Interval{"c1", 900, 1300};
    task.ref_bases.assign(f.chr.begin() + 900, f.chr.begin() + 1300);
    task.activity.assign(400, 0.0);
    task.param = &param;
    task.histograms = &histograms;
    for (auto& r : reads.reads) list.push_back(r.get());
    make_read_clips(900, 1300, static_cast<uint8_t>(param.min_base_qual), list, task.clips, 0);
  }
  // Whether a candidate haplotype carries base `alt` at position p.
  bool carries(Locus p, char alt) const {
    for (const Haplotype* h : task.haplotypes) {
      if (h->isRef) continue;
      const Locus start = static_cast<Locus>(h->genomeLoc.start);
      if (p >= start && p - start < h->len && h->bases[p - start] == alt) return true;
    }
    return false;
  }
};

// Ten reference reads and one with a SNP at 1100 over the hand task's region.
std::string one_read_snp(const FerrovanEngine& f, char& alt) {
  std::string body;
  for (int i = 0; i < 11; ++i) {
    const Locus s = 1000 + 10 * static_cast<Locus>(i);
    body += FerrovanEngine::read("p" + std::to_string(i), 0, s, "150M", f.bases(s, 150, i == 5 ? 1100 : ~0u));
  }
  alt = f.chr[1100] == 'A' ? 'C' : 'A';
  return body;
}

TEST_F(FerrovanEngine, RegionsShallowerThanPruneMinDepthKeepSingleReadPaths) {
  start("", {"--prune_min_depth", "5"});
  char alt = 0;
  const std::string sam = one_read_snp(*this, alt);
  struct Case {
    int depth;
    bool kept;  // the SNP seen in one read survives pruning
  };
  for (const Case c : {Case{4, true}, Case{5, false}, Case{60, false}}) {
    SCOPED_TRACE(c.depth);
    HandTask t(*this, algo->param, sam);
    t.task.region_depth = c.depth;
    t.task.run();
    EXPECT_EQ(t.carries(1100, alt), c.kept) << t.task.haplotypes.size();
  }
}

TEST_F(FerrovanEngine, GivenAllelesLetTheTrimmerPadFarBeyondTheRegion) {
  start("", {"--region_extension", "200"});
  // A given 3-base deletion at the region's start: indels are padded by 150
  // bases, which the region's own reach of 25 would otherwise cut short.
  HandTask t(*this, algo->param, "");
  t.task.given_alleles[1050].push_back(
      qm::VarRecord{-1, Allele(chr.data() + 1050, 4), Allele(chr.data() + 1050, 1)});
  t.task.run();
  EXPECT_EQ(t.task.trimmed_region.start, 1050u);
  EXPECT_EQ(t.task.trimmed_region.end, 1150u);
  EXPECT_EQ(t.task.trimmed_extended.start, 900u);
  EXPECT_EQ(t.task.trimmed_extended.end, 1300u);
}

}  // namespace
