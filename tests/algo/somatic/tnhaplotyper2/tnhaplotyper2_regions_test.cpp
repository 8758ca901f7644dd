// TNhaplotyper2's active-region driver in-process over hand-written reads
// of a tumour (s0) and a normal (s1): how regions are cut and which shard
// processes a piece, the given alleles a piece takes, which assemblers a
// mode runs, and the debug lines of a region.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/haplotyper/active_region.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using pileup::ReadSpec;

constexpr Locus kLength = 3000;

std::string text(const Interval& iv) { return std::to_string(iv.start) + "-" + std::to_string(iv.end); }

std::string texts(const std::vector<Interval>& ivs) {
  std::string out;
  for (const Interval& iv : ivs) out += (out.empty() ? "" : " ") + text(iv);
  return out;
}

// Records what the driver hands to assembly and calling; the real assembly
// runs unless told otherwise.
class RegionEngine : public TNhaplotyper2::Engine {
 public:
  using TNhaplotyper2::Engine::Engine;
  struct Call {
    Interval region;
    size_t clips;
    int depth;
  };
  void assembleRegion(const Interval& region, const Haplotype& reference, std::vector<ReadClip>& clips,
                      AssemblyResultSet& out, int depth, const TNhaplotyper2::VarMap& given) override {
    assembled.push_back(Call{region, clips.size(), depth});
    givenSeen = given;
    if (throwing) throw std::runtime_error("assembler failed");
    if (assemble) TNhaplotyper2::Engine::assembleRegion(region, reference, clips, out, depth, given);
    sizes.push_back(out.haplotypes.size());
  }
  void calcRegion(const Interval& piece, const Interval& calling, const Interval&, const Haplotype&,
                  const std::vector<const Haplotype*>& haplotypes, const std::list<Read*>&,
                  const TNhaplotyper2::VarMap&) override {
    called.push_back(Call{piece, haplotypes.size(), 0});
    callingRegions.push_back(calling);
  }

  bool assemble = true;
  bool throwing = false;
  std::vector<Call> assembled, called;
  std::vector<size_t> sizes;
  std::vector<Interval> callingRegions;
  TNhaplotyper2::VarMap givenSeen;
};

class TNhaplotyper2Regions : public testing::Test {
 public:
  TempDir dir;
  std::string chr = samrun::bases(static_cast<int>(kLength), 29);
  const Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  AlgoContext ctx, threadCtx;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source, reads;
  std::unique_ptr<TNhaplotyper2> algo;
  std::vector<std::string> words;
  std::vector<char*> argv;
  int serial = 0;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = reference.get();
    ctx.commandLine = "driver";
    ctx.tempDir = dir.file("tmp");
    ctx.mode = kModeShardedTraversal;
    mkdir(ctx.tempDir.c_str(), 0700);
  }
  void TearDown() override {
    if (algo) algo->finish();
  }

  void start(const std::vector<ReadSpec>& specs, std::vector<std::string> more = {}) {
    if (algo) algo->finish();
    algo.reset();
    in = bamfix::Inputs();
    source.reset();
    in.open(bamfix::make_bam(dir, "in" + std::to_string(serial), pileup::sam_text(chr, specs, 2)));
    source.reset(new ReadCache(in.handles));
    ctx.reads = source.get();
    words = {"TNhaplotyper2", "--tumor_sample", "s0", "--normal_sample", "s1"};
    words.insert(words.end(), more.begin(), more.end());
    words.push_back(dir.file("out" + std::to_string(serial++) + ".vcf"));
    argv.clear();
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    algo = std::make_unique<TNhaplotyper2>(&ctx, static_cast<int>(words.size()), argv.data());
    algo->start();
  }
  std::unique_ptr<RegionEngine> engine(Locus start, Locus end, const Contig* region = nullptr, int index = 0) {
    threadCtx = ctx;
    reads = source->clone(reference.get());
    threadCtx.reads = reads.get();
    reads->setContig("chr1");
    reads->advance(0, kLength);  // the walker's window: the whole contig
    threadCtx.contig = &contig;
    threadCtx.shard = Shard{"chr1", start, end, index, 0, region ? region : &contig};
    auto e = std::make_unique<RegionEngine>(&threadCtx, *algo);
    e->prepare();
    return e;
  }
  // A given-alleles file of these data lines (CHROM to INFO).
  std::string givenFile(const std::string& lines) {
    const std::string path = dir.file("given" + std::to_string(serial) + ".vcf");
    write_file(path, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                         lines);
    EXPECT_EQ(run_shell("bgzip -f " + samrun::q(path) + " && tabix -p vcf " + samrun::q(path + ".gz")).status, 0);
    return path + ".gz";
  }
  std::vector<ReadSpec> tumourAlt(int pos, int n) {
    return pileup::covering(pos, n, pileup::other_base(chr[pos]), 30, "rg0");
  }
};

std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TNhaplotyper2Cutting, ProfileRegionsAreCutByTheRegionListIntoPiecesOfAtMost300) {
  const Contig whole[] = {{"chr1", 0, kLength}};
  const Contig list[] = {{"chr1", 100, 200}, {"chr1", 300, 400}};
  const Contig split[] = {{"chr0", 0, 500}, {"chr1", 100, 200}, {"chr1", 300, 400}};
  struct Case {
    const char* name;
    const Contig* entry;  // the shard's own entry; null without a region list
    int index;
    Interval region;
    std::string pieces;
  };
  const Case cases[] = {
      {"700 bases in one entry", &whole[0], 0, {"chr1", 1000, 1700}, "1000-1300 1300-1600 1600-1700"},
      {"exactly 300", &whole[0], 0, {"chr1", 1000, 1300}, "1000-1300"},
      {"two entries, popped by the second", &list[1], 1, {"chr1", 150, 350}, "150-200 300-350"},
      {"the shard's entry ends before the region", &list[0], 0, {"chr1", 250, 350}, ""},
      {"entries of another contig take no part", &split[2], 2, {"chr1", 50, 350}, "100-200 300-350"},
      {"no region list", nullptr, 0, {"chr1", 0, 301}, "0-300 300-301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Interval> out{{"chr1", 1, 2}};  // emptied first
    cut_by_run_regions(c.index, c.entry, c.region, 300, out);
    EXPECT_EQ(texts(out), c.pieces);
  }
}

TEST(TNhaplotyper2Cutting, APieceIsProcessedByTheShardThatOwnsIt) {
  struct Case {
    const char* name;
    Interval shard, last, piece;
    bool processed;
  };
  const Case cases[] = {
      {"ends before the shard", {"chr1", 300, 400}, {"chr1", 300, 300}, {"chr1", 150, 200}, false},
      {"ends at the shard start", {"chr1", 1000, 2000}, {"chr1", 1000, 1000}, {"chr1", 900, 1000}, false},
      {"inside the second entry", {"chr1", 300, 400}, {"chr1", 300, 300}, {"chr1", 300, 350}, true},
      {"seam, left shard", {"chr1", 0, 1000}, {"chr1", 0, 0}, {"chr1", 990, 1100}, true},
      {"seam, right shard", {"chr1", 1000, 2000}, {"chr1", 1000, 1000}, {"chr1", 990, 1100}, true},
      {"past the end after a neighbour ending there", {"chr1", 0, 1000}, {"chr1", 700, 1000}, {"chr1", 1000, 1300},
       true},
      {"past the end after a neighbour ending beyond", {"chr1", 0, 1000}, {"chr1", 990, 1100}, {"chr1", 1100, 1400},
       true},
      {"past the end after a gap", {"chr1", 0, 1000}, {"chr1", 600, 990}, {"chr1", 1000, 1300}, false},
      {"past the end with nothing before", {"chr1", 0, 1000}, {"chr1", 0, 0}, {"chr1", 1000, 1300}, false},
      {"past the end after a neighbour that began past it", {"chr1", 0, 1000}, {"chr1", 1000, 1300},
       {"chr1", 1300, 1400}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shard_owns_piece(c.piece, c.shard.start, c.shard.end, c.last.start, c.last.end), c.processed);
  }
}

TEST_F(TNhaplotyper2Regions, TheSecondEntrysShardProcessesOnlyItsPartOfTheRegion) {
  start({});
  const Contig list[] = {{"chr1", 100, 200}, {"chr1", 300, 400}};
  auto e = engine(300, 400, &list[1], 1);
  e->assemble = false;
  std::vector<Interval> pieces;
  cut_by_run_regions(1, &list[1], Interval{"chr1", 150, 350}, 300, pieces);
  for (const Interval& p : pieces) e->processRegion(p);
  ASSERT_EQ(e->assembled.size(), 1u);
  EXPECT_EQ(text(e->assembled[0].region), "200-450");  // [300, 350) padded
  EXPECT_EQ(e->last_region_start, 300u);
  EXPECT_EQ(e->last_region_end, 350u);
  e->done();
}

TEST_F(TNhaplotyper2Regions, ShardsOnBothSidesOfASeamProcessACrossingPieceAndSplitItsPositions) {
  start({});
  const std::vector<Interval> chain{{"chr1", 700, 990}, {"chr1", 990, 1100}, {"chr1", 1100, 1400}};
  // The engines share the thread context: one shard after the other.
  std::vector<bool> leftOwns;
  {
    auto left = engine(0, 1000);
    left->assemble = false;
    for (const Interval& p : chain) left->processRegion(p);
    EXPECT_EQ(left->assembled.size(), 3u);  // the chain it started, whole
    for (Locus p = 990; p < 1400; ++p) leftOwns.push_back(left->ownsPosition(p));
    left->done();
  }
  auto right = engine(1000, 2000);
  right->assemble = false;
  for (const Interval& p : chain) right->processRegion(p);
  EXPECT_EQ(right->assembled.size(), 2u);
  // Each position of the crossing pieces is written by one shard only.
  for (Locus p = 990; p < 1400; ++p) EXPECT_NE(leftOwns[p - 990], right->ownsPosition(p)) << p;
  right->done();
}

TEST_F(TNhaplotyper2Regions, PaddedRegionsStayInsideTheContig) {
  start({});
  struct Case {
    Interval piece;
    std::string padded;
  };
  const Case cases[] = {{{"chr1", 20, 120}, "0-220"}, {{"chr1", 500, 800}, "400-900"}, {{"chr1", 2950, 3000}, "2850-3000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.piece));
    auto e = engine(0, kLength);
    e->assemble = false;
    e->processRegion(c.piece);
    ASSERT_EQ(e->assembled.size(), 1u);
    EXPECT_EQ(text(e->assembled[0].region), c.padded);
    e->done();
  }
}

std::string rendered(const TNhaplotyper2::VarMap& m) {
  std::string out;
  for (const auto& [pos, records] : m)
    for (const TNhaplotyper2::HapVariant& r : records)
      out += std::to_string(pos) + ":" + r.ref.toString() + ">" + r.alt.toString() + "/" +
             std::to_string(r.haplotype) + " ";
  return out;
}

TEST_F(TNhaplotyper2Regions, GivenRecordsBecomeTheirTrimmedAlleles) {
  const std::string longRef(116, 'A');
  const std::string lines =
      "chr1\t101\t.\tATT\tAT,ATTT\t.\t.\t.\n"      // shared last base, then per alternate
      "chr1\t201\t.\tC\t*\t.\tPASS\t.\n"            // the spanning deletion: no alternate
      "chr1\t301\t.\tG\t.\t.\t.\t.\n"               // no alternate
      "chr1\t401\t.\t<NON_REF>\tA\t.\t.\t.\n"       // a symbolic REF is one code byte
      "chr1\t501\t.\tT\t<DEL>\t.\t.\t.\n"           // a symbolic ALT is dropped
      "chr1\t601\t.\tT\tC,AXG,g\t.\t.\t.\n"         // X is no base
      "chr1\t701\t.\tT\tC\t.\tLowQual\t.\n"         // filtered
      "chr1\t801\t.\tCAG\tCTG\t.\t.\t.\n"           // shared ends: one base changes
      "chr1\t901\t.\tCAG\tCAG\t.\t.\t.\n"           // no variation
      "chr1\t2885\t.\t" + longRef.substr(0, 116) + "\tA\t.\t.\t.\n"  // ends at the padded end: kept
      "chr1\t2890\t.\t" + longRef.substr(0, 112) + "\tA\t.\t.\t.\n";  // one base past it
  const std::string path = givenFile(lines);
  const std::string want = "100:AT>A/-1 100:A>AT/-1 200:C>/-1 300:G>/-1 400:<NON_REF>>A/-1 500:T>/-1 600:T>C/-1 "
                           "600:T>g/-1 801:A>T/-1 2884:" +
                           longRef + ">A/-1 ";
  const std::string withAll = "100:AT>A/-1 100:A>AT/-1 200:C>/-1 300:G>/-1 400:<NON_REF>>A/-1 500:T>/-1 600:T>C/-1 "
                              "600:T>g/-1 700:T>C/-1 801:A>T/-1 2884:" +
                              longRef + ">A/-1 ";
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  for (const Case& c : {Case{{"--given", path}, want}, Case{{"--given", path, "--given_include_all", "1"}, withAll}}) {
    SCOPED_TRACE(c.words.size());
    start({}, c.words);
    auto e = engine(0, kLength);
    TNhaplotyper2::VarMap m;
    e->addGivenAlleles(Interval{"chr1", 0, 2900}, kLength, m);
    EXPECT_EQ(rendered(m), c.want);
    e->done();
  }
  // The driver hands a piece only the records that start in it.
  start({}, {"--given", path});
  auto e = engine(0, kLength);
  e->assemble = false;
  e->processRegion(Interval{"chr1", 550, 650});
  EXPECT_EQ(rendered(e->givenSeen), "600:T>C/-1 600:T>g/-1 ");
  e->done();
}

TEST_F(TNhaplotyper2Regions, TheDebugLockIsReleasedWhenARegionFails) {
  start(tumourAlt(1050, 4));
  algo->debug.parse("chr1:1001-1400#1");
  auto e = engine(0, kLength);
  e->throwing = true;
  captured([&] { EXPECT_THROW(e->processRegion(Interval{"chr1", 1000, 1100}), std::runtime_error); });
  ASSERT_TRUE(region_debug_mutex().try_lock());
  region_debug_mutex().unlock();
  e->throwing = false;
  const std::string err = captured([&] { e->processRegion(Interval{"chr1", 1200, 1300}); });
  EXPECT_TRUE(has(err, "@chr1:1201-1300 chr1:1101-1400\n")) << err;
  EXPECT_EQ(e->assembled.size(), 2u);
  e->done();
}

TEST_F(TNhaplotyper2Regions, TheDebugVariableIsReadAndLeftAsItWas) {
  const char* value = "chr1:1001-1100#34";
  ASSERT_EQ(setenv("dbgloc", value, 1), 0);
  start(tumourAlt(1050, 12));
  EXPECT_EQ(algo->debug.level, 34);
  auto e = engine(0, kLength);
  const std::string err = captured([&] { e->processRegion(Interval{"chr1", 1000, 1100}); });
  EXPECT_TRUE(has(err, "c org reads for active region\n"));
  EXPECT_TRUE(has(err, "c reads before trim\n"));
  EXPECT_FALSE(has(err, "size=100"));  // bit 1 is not set
  EXPECT_STREQ(std::getenv("dbgloc"), value);
  unsetenv("dbgloc");
  e->done();
}

}  // namespace
