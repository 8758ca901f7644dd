// TNhaplotyper2's active-region driver in-process over hand-written reads
// of a tumour (s0) and a normal (s1): how regions are cut and which shard
// processes a piece, the given alleles a piece takes, which assemblers a
// mode runs, and the debug lines of a region.
#include <gtest/gtest.h>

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
#include "support/caller_engine_fixture.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using pileup::ReadSpec;

// Several expectations are tied to this length: the header of the given-alleles file states it
// too, and the padding and trimming cases place records and pieces right at the contig's end.
constexpr Locus kLength = 3000;

// Prints the bounds as stored, 0-based with an exclusive end, so [200, 450) gives "200-450". Debug
// lines checked further down often add one to the start, so the two forms can't be compared
// directly.
std::string text(const Interval& iv) { return std::to_string(iv.start) + "-" + std::to_string(iv.end); }

// No interval gives an empty string, which the cutting cases use to expect no piece at all.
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
  // One record serves both overrides: from assembleRegion, clips counts the read clips, while from
  // calcRegion the same field holds the number of haplotypes and depth is 0.
  struct Call {
    Interval region;
    size_t clips;
    int depth;
  };
  // Replaces the assembly step while the driver around it stays real. With assemble off, out stays
  // as the driver passed it, so tests about cutting and ownership need no reads. The qualified
  // call runs the base version without coming back here.
  void assembleRegion(const Interval& region, const Haplotype& reference, std::vector<ReadClip>& clips,
                      AssemblyResultSet& out, int depth, const TNhaplotyper2::VarMap& given) override {
    assembled.push_back(Call{region, clips.size(), depth});
    givenSeen = given;
    // Thrown after the call is recorded, so a failed region still counts in assembled but adds
    // nothing to sizes.
    if (throwing) throw std::runtime_error("assembler failed");
    if (assemble) TNhaplotyper2::Engine::assembleRegion(region, reference, clips, out, depth, given);
    sizes.push_back(out.haplotypes.size());
  }
  // Doesn't forward to the base class, so no region is actually called; the test sees that the
  // driver got this far and with which calling region. Entries of called and callingRegions share
  // their index.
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
  // Holds the map of the latest region; each assembleRegion call overwrites it.
  TNhaplotyper2::VarMap givenSeen;
};

class TNhaplotyper2Regions : public testing::Test {
 public:
  TempDir dir;
  std::string chr = samrun::bases(static_cast<int>(kLength), 29);
  const Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  // Declaration order matters here: ctx refers into run_, and algo is given a pointer to ctx.
  // Members are destroyed in reverse order, so algo goes first, then run_, then the reference that
  // was handed to run_.
  CallerEngineRun run_;
  AlgoContext& ctx = run_.ctx;
  std::unique_ptr<TNhaplotyper2> algo;

  void SetUp() override {
    // The FASTA has to exist before FAHandle opens it. When this assertion fails, SetUp returns
    // early and gtest doesn't run the test body.
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
  }
  void TearDown() override {
    if (algo) algo->finish();
  }

  // Starts a run over the given reads and may be called repeatedly within one test. The earlier
  // algorithm is finished and destroyed before run_ is opened again, because it works on the same
  // context. Anything set on algo, such as its debug list, is lost with it and must be set again
  // afterwards.
  void start(const std::vector<ReadSpec>& specs, std::vector<std::string> more = {}) {
    if (algo) algo->finish();
    algo.reset();
    std::vector<std::string> words{"TNhaplotyper2", "--tumor_sample", "s0", "--normal_sample", "s1"};
    words.insert(words.end(), more.begin(), more.end());
    run_.open(dir, pileup::sam_text(chr, specs, 2), words);
    algo = std::make_unique<TNhaplotyper2>(&ctx, run_.argc(), run_.argv.data());
    algo->start();
  }
  // Needs a prior start(), since it dereferences algo. A null region means that the run has no
  // region list; otherwise index is the position of that entry in its list. The caller ends the
  // engine with done().
  std::unique_ptr<RegionEngine> engine(Locus start, Locus end, const Contig* region = nullptr, int index = 0) {
    auto e = std::make_unique<RegionEngine>(run_.shard(start, end, &contig, region, index), *algo);
    e->prepare();
    return e;
  }
  // A given-alleles file of these data lines (CHROM to INFO).
  std::string givenFile(const std::string& lines) {
    // The lines must be sorted by position, because tabix indexes a bgzip-compressed,
    // coordinate-sorted file. The -f lets bgzip replace an archive already there.
    const std::string path = dir.file("given" + std::to_string(run_.serial) + ".vcf");
    write_file(path, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                         lines);
    // EXPECT rather than ASSERT, since the fatal form can't be used in a function that returns a
    // value.
    EXPECT_EQ(run_shell("bgzip -f " + samrun::q(path) + " && tabix -p vcf " + samrun::q(path + ".gz")).status, 0);
    return path + ".gz";
  }
  // pos is a 0-based index into chr; the reads show a base there that differs from the reference.
  std::vector<ReadSpec> tumourAlt(int pos, int n) {
    return pileup::covering(pos, n, pileup::other_base(chr[pos]), 30, "rg0");
  }
};

// Captures can't be nested, and an exception leaving f would skip the end of the capture. Code
// expected to throw therefore has its EXPECT_THROW inside f.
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
    // Points into the array at position index, so earlier entries can be reached from it. With
    // &list[1] and index 1, the entry 100-200 is found too.
    const Contig* entry;  // the shard's own entry; null without a region list
    int index;
    Interval region;
    std::string pieces;
  };
  // In the first case cuts fall at 1000+300 and 1300+300, leaving a last piece of 100 bases. In
  // the fourth, 300-400 overlaps the region but comes after the shard's own entry, and the result
  // is empty: later entries are left to their own shards.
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
    // last is the piece handled before this one; an empty interval at the shard's start stands for
    // none yet.
    Interval shard, last, piece;
    bool processed;
  };
  // A piece ending at or before the shard's start is refused, and one overlapping the shard is
  // taken. A piece starting at or past the end is taken only as the continuation of a chain: the
  // previous piece must begin before the end and reach it. So 700-1000 lets 1000-1300 through, but
  // 600-990 leaves a gap, and 1000-1300 itself began too late.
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
  // Gives 150-200 and 300-350. The first ends before this shard's start at 300 and is skipped, so
  // one assembly remains.
  cut_by_run_regions(1, &list[1], Interval{"chr1", 150, 350}, 300, pieces);
  for (const Interval& p : pieces) e->processRegion(p);
  ASSERT_EQ(e->assembled.size(), 1u);
  EXPECT_EQ(text(e->assembled[0].region), "200-450");  // [300, 350) padded
  // The driver remembers the piece without its padding; ownership of the next piece is judged from
  // these bounds.
  EXPECT_EQ(e->last_region_start, 300u);
  EXPECT_EQ(e->last_region_end, 350u);
  e->done();
}

TEST_F(TNhaplotyper2Regions, ShardsOnBothSidesOfASeamProcessACrossingPieceAndSplitItsPositions) {
  start({});
  // For the left shard, 990-1100 overlaps its end at 1000, and 1100-1400 follows as a
  // continuation. The right shard skips 700-990, which ends before its start, and takes the other
  // two. Both shards thus assemble the last two pieces, and ownsPosition has to keep their output
  // apart.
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
  // The padding is 100 bases a side, clamped to the contig: 20-100 becomes 0, and 3000+100 stays
  // 3000.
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

// Writes each record as position:ref>alt/haplotype with a trailing space. An empty alternate
// leaves nothing between ">" and "/".
std::string rendered(const TNhaplotyper2::VarMap& m) {
  std::string out;
  for (const auto& [pos, records] : m)
    for (const TNhaplotyper2::HapVariant& r : records)
      out += std::to_string(pos) + ":" + r.ref.toString() + ">" + r.alt.toString() + "/" +
             std::to_string(r.haplotype) + " ";
  return out;
}

TEST_F(TNhaplotyper2Regions, GivenRecordsBecomeTheirTrimmedAlleles) {
  // The length is chosen for the boundary: POS 2885 is 2884 in 0-based terms, and 2884+116 is
  // exactly 3000, the padded end. The other long record reaches 2889+112 = 3001 and is dropped.
  const std::string longRef(116, 'A');
  // The T shared by all alleles goes first, turning ATT>AT,ATTT into AT>A,ATT. Each pair is then
  // trimmed alone: AT>A stays, while AT>ATT loses another T and becomes A>AT.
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
  // Records without a usable alternate still leave an entry with an empty one, as at 200, 300 and
  // 500, whereas the record at 900 with equal alleles leaves none. At 801 the position has moved
  // by one, because the leading C was trimmed. Given alleles carry haplotype -1.
  const std::string want = "100:AT>A/-1 100:A>AT/-1 200:C>/-1 300:G>/-1 400:<NON_REF>>A/-1 500:T>/-1 600:T>C/-1 "
                           "600:T>g/-1 801:A>T/-1 2884:" +
                           longRef + ">A/-1 ";
  // Differs from the list above by the filtered record at 700 alone.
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
    // Both long records start inside 0-2900, so what separates them is where they end, measured
    // against the second argument.
    e->addGivenAlleles(Interval{"chr1", 0, 2900}, kLength, m);
    EXPECT_EQ(rendered(m), c.want);
    e->done();
  }
  // The driver hands a piece only the records that start in it.
  start({}, {"--given", path});
  auto e = engine(0, kLength);
  e->assemble = false;
  // The padded region is 450-750, so it covers the record at 500 as well. Its absence shows that
  // the start is tested against the piece itself.
  e->processRegion(Interval{"chr1", 550, 650});
  EXPECT_EQ(rendered(e->givenSeen), "600:T>C/-1 600:T>g/-1 ");
  e->done();
}

// The scan reads a little past its shard's region on both sides: there a
// locus may not turn active from its reads, only from a given record that
// takes part. Watched in the profile the shard builds.
TEST_F(TNhaplotyper2Regions, BeyondTheRegionListOnlyAGivenRecordActivates) {
  const Contig entry{"chr1", 1000, 2000};
  struct Case {
    const char* name;
    int site;            // 0-based; twelve tumour reads show an alternate there
    const char* filter;  // of a given record at the site, none when null
    bool active;
  };
  const Case cases[] = {
      {"reads inside the region", 1500, nullptr, true},
      {"reads past the region's end", 2100, nullptr, false},
      {"reads before the region's start", 960, nullptr, false},
      {"a given record past the end", 2100, "PASS", true},
      {"a given record before the start", 960, ".", true},
      {"a filtered given record", 2100, "LowQual", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words;
    if (c.filter) {
      // POS is 1-based, hence the +1. REF is taken from the contig, and ALT is the same base the
      // planted reads show.
      const std::string line = "chr1\t" + std::to_string(c.site + 1) + "\t.\t" + chr.substr(c.site, 1) + "\t" +
                               pileup::other_base(chr[c.site]) + "\t.\t" + c.filter + "\t.\n";
      words = {"--given", givenFile(line)};
    }
    start(tumourAlt(c.site, 12), words);
    auto e = engine(1000, 2000, &entry, 0);
    e->assemble = false;
    // Scans the engine's whole range in one step, including the margins outside the entry where
    // the outer sites lie.
    e->processStep(e->begin, e->end);
    // The profile starts at the region: before it only the kernel's tail
    // past the start shows.
    double top = 0.0;
    // Starting from 0, an empty profile counts as inactive, as does one holding nothing but zeros.
    for (const auto& [pos, value] : e->activity_profile.entries()) top = std::max(top, value);
    EXPECT_EQ(top > 0.0, c.active) << top;
    captured([&] { e->done(); });
  }
}

// The reads' dump lines as the driver prints them: all tumour reads of 50
// matches at quality 30.
std::string read_lines(const std::string& chr, std::vector<ReadSpec> specs) {
  // The sort is stable so that reads with equal starts keep their order, on which the R and r
  // numbers depend.
  std::stable_sort(specs.begin(), specs.end(), [](const ReadSpec& a, const ReadSpec& b) { return a.start < b.start; });
  std::string out;
  for (size_t i = 0; i < specs.size(); ++i) {
    std::string bases = chr.substr(specs[i].start, 50);
    // Substitutions are stored by contig position and so need the read's start subtracted. In the
    // line itself the start is printed 1-based, and '?' is quality 30 in the Phred+33 encoding.
    for (const auto& [pos, base] : specs[i].subs) bases[pos - specs[i].start] = base;
    out += "R" + std::to_string(i) + "\tT\tr" + std::to_string(i) + "\t" + std::to_string(specs[i].start + 1) +
           "\t60\t" + bases + "\t" + std::string(50, '?') + "\t50M\n";
  }
  return out;
}

TEST_F(TNhaplotyper2Regions, TheRegionsDebugLinesComeInOrder) {
  const std::vector<ReadSpec> reads = tumourAlt(1050, 12);
  start(reads);
  // Level 7 sets bits 1, 2 and 4. The range is 1-based and inclusive, so 1001-1100 matches the
  // piece [1000, 1100).
  algo->debug.parse("chr1:1001-1100#7");
  auto e = engine(0, kLength);
  const std::string err = captured([&] {
    e->processRegion(Interval{"chr1", 1000, 1100});
    e->processRegion(Interval{"chr1", 2000, 2100});  // outside the list: its region line only
  });
  // Two coordinate styles meet here: the size line prints the 0-based 1000, while the "@" and
  // "extened" lines print 1001 and, after padding, 901.
  const std::string head = "chr1\t1000\t1100\tsize=100\t1.00000\n@chr1:1001-1100 chr1:901-1200\n"
                           "c org reads for active region\n" +
                           read_lines(chr, reads) + "extened active region chr1:901-1200\nrefHaplotype : ";
  EXPECT_EQ(err.substr(0, head.size()), head);
  const size_t haps = err.find("haplotype after assembleReads:2\n0 : ");
  ASSERT_NE(haps, std::string::npos) << err;
  const size_t second = err.find("\n1 : ", haps);
  ASSERT_NE(second, std::string::npos);
  EXPECT_TRUE(has(err.substr(haps, second - haps), ",isRef=t"));  // the reference first
  EXPECT_TRUE(has(err.substr(second, err.find('\n', second + 1) - second), ",isRef=f"));
  // One entry for two processed regions: there are no reads around 2000, and that region doesn't
  // reach calcRegion.
  ASSERT_EQ(e->callingRegions.size(), 1u);
  const Interval& c = e->callingRegions[0];
  const std::string calling = "#chr1:" + std::to_string(c.start + 1) + "-" + std::to_string(c.end) + "\n";
  const size_t at = err.find(calling);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_GT(at, second);
  // Comparing the whole remainder proves that nothing else is printed after the calling line,
  // apart from the second region's own line.
  EXPECT_EQ(err.substr(at + calling.size()), "chr1\t2000\t2100\tsize=100\t1.00000\n");
  e->done();
}

TEST_F(TNhaplotyper2Regions, TheDebugLockIsReleasedWhenARegionFails) {
  start(tumourAlt(1050, 4));
  algo->debug.parse("chr1:1001-1400#1");
  auto e = engine(0, kLength);
  e->throwing = true;
  captured([&] { EXPECT_THROW(e->processRegion(Interval{"chr1", 1000, 1100}), std::runtime_error); });
  // The probe gives the lock back at once, since the next region is on the debug list too and goes
  // for the same lock.
  ASSERT_TRUE(region_debug_mutex().try_lock());
  region_debug_mutex().unlock();
  e->throwing = false;
  const std::string err = captured([&] { e->processRegion(Interval{"chr1", 1200, 1300}); });
  EXPECT_TRUE(has(err, "@chr1:1201-1300 chr1:1101-1400\n")) << err;
  // Two, because the failed region was recorded before it threw.
  EXPECT_EQ(e->assembled.size(), 2u);
  e->done();
}

TEST_F(TNhaplotyper2Regions, TheDebugVariableIsReadAndLeftAsItWas) {
  const char* value = "chr1:1001-1100#34";
  // Must be set before start(), which creates the algorithm that picks up the level. 34 is 32+2,
  // so lines of bit 1 stay away.
  ASSERT_EQ(setenv("dbgloc", value, 1), 0);
  start(tumourAlt(1050, 12));
  EXPECT_EQ(algo->debug.level, 34);
  auto e = engine(0, kLength);
  const std::string err = captured([&] { e->processRegion(Interval{"chr1", 1000, 1100}); });
  EXPECT_TRUE(has(err, "c org reads for active region\n"));
  EXPECT_TRUE(has(err, "c reads before trim\n"));
  EXPECT_FALSE(has(err, "size=100"));  // bit 1 is not set
  EXPECT_STREQ(std::getenv("dbgloc"), value);
  // The environment belongs to the whole process; left set, the variable would switch on debug
  // output in later tests.
  unsetenv("dbgloc");
  e->done();
}

// Region assembly, read through its debug lines: a planted SNV at 1050 and
// reference reads only around 1550.
class TNhaplotyper2Assembly : public TNhaplotyper2Regions {
 public:
  // The defaults mean that no region got as far as assembly.
  struct Run {
    std::string err;
    size_t haplotypes = 0;
    int depth = -1;
  };
  Run run(std::vector<std::string> more, const std::string& dbgloc, const Interval& piece) {
    // At 1050 half of the 24 reads carry the alternate, so the region holds two haplotypes. The
    // reads at 1550 all match the reference and leave just one to find there.
    std::vector<ReadSpec> reads = tumourAlt(1050, 12);
    pileup::append(reads, pileup::covering(1050, 12, 0, 30, "rg0"));
    pileup::append(reads, pileup::covering(1550, 12, 0, 30, "rg0"));
    start(reads, std::move(more));
    algo->debug.parse(dbgloc.c_str());
    auto e = engine(0, kLength);
    Run r;
    r.err = captured([&] {
      // Has to come before processRegion, which takes its depth from what this step collected. The
      // range spans both padded windows, 900-1200 and 1400-1700.
      e->processStep(800, 1800);  // the depths
      e->processRegion(piece);
    });
    if (!e->sizes.empty()) r.haplotypes = e->sizes.back();
    if (!e->assembled.empty()) r.depth = e->assembled.back().depth;
    captured([&] { e->done(); });
    return r;
  }
};

TEST_F(TNhaplotyper2Assembly, TheModeAndDepthPickTheAssemblers) {
  const Interval snv{"chr1", 1000, 1100};
  // The depth is measured instead of written down, so the thresholds below still sit exactly at
  // and just above it if the planted reads change.
  const int d = run({}, "chr1:1001-1100#4", snv).depth;
  ASSERT_GT(d, 0);
  const std::string D = std::to_string(d), above = std::to_string(d + 1);
  struct Case {
    std::string mode, resampleDepth;
    char feature, local;
    size_t haplotypes;
  };
  // Modes 1 and 4 switch on depth: at D the depth reaches resample_depth and the feature graph
  // runs; at D+1 it falls short and local assembly runs. Modes 5 to 7 run neither and yield no
  // haplotype, not even the reference. Mode 8 behaves like mode 0 here.
  const Case cases[] = {
      {"0", "100000", 'f', 't', 2}, {"1", above, 'f', 't', 2}, {"1", D, 't', 'f', 2}, {"2", "100000", 't', 'f', 2},
      {"3", "100000", 't', 't', 2}, {"4", above, 'f', 't', 2}, {"4", D, 't', 'f', 2}, {"5", "100000", 'f', 'f', 0},
      {"6", "100000", 'f', 'f', 0}, {"7", "100000", 'f', 'f', 0}, {"8", "100000", 'f', 't', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + c.mode + " resample_depth " + c.resampleDepth);
    const Run r = run({"--assemble_mode", c.mode, "--resample_depth", c.resampleDepth}, "chr1:1001-1100#4", snv);
    const std::string info =
        std::string("chr1:900-1200, 24 reads, doFeatureAssemble=") + c.feature + " doHCAssemble=" + c.local;
    EXPECT_TRUE(has(r.err, info)) << r.err.substr(0, 2000);
    EXPECT_TRUE(has(r.err, "extened active region chr1:901-1200\nrefHaplotype : "));
    const size_t hc = r.err.find("after hc assembler, got ");
    const size_t fg = r.err.find("after fg assembler, got ");
    EXPECT_EQ(hc != std::string::npos, c.local == 't');
    EXPECT_EQ(fg != std::string::npos, c.feature == 't');
    // When both assemblers run, as in mode 3, local assembly has to report first.
    if (c.local == 't' && c.feature == 't') {
      EXPECT_LT(hc, fg);
    }
    EXPECT_EQ(r.haplotypes, c.haplotypes);
    EXPECT_TRUE(has(r.err, "haplotype after assembleReads:" + std::to_string(c.haplotypes) + "\n"));
  }
}

TEST_F(TNhaplotyper2Assembly, OnlyModeFourFallsBackToTheFeatureGraph) {
  const Interval refOnly{"chr1", 1500, 1600};
  // Local assembly returns a single haplotype in a region without variation, and that triggers the
  // fallback. The doFeatureAssemble flag still reads f, because it shows the initial choice.
  const Run four = run({"--assemble_mode", "4"}, "chr1:1501-1600#4", refOnly);
  EXPECT_TRUE(has(four.err, "doFeatureAssemble=f doHCAssemble=t")) << four.err.substr(0, 2000);
  EXPECT_TRUE(has(four.err, "after hc assembler, got 1 haplotypes on chr1:1400-1700"));
  EXPECT_TRUE(has(four.err, "after fg assembler, got"));
  // 12 is 8+4: with the extra bit set, the same single haplotype is accepted and the feature graph
  // isn't tried.
  const Run twelve = run({"--assemble_mode", "12"}, "chr1:1501-1600#4", refOnly);
  EXPECT_TRUE(has(twelve.err, "doFeatureAssemble=f doHCAssemble=t"));
  EXPECT_TRUE(has(twelve.err, "after hc assembler, got 1 haplotypes"));
  EXPECT_FALSE(has(twelve.err, "after fg assembler"));
}

TEST_F(TNhaplotyper2Assembly, TheMultiKmerFlagAssemblesAtTheSmallestK) {
  // The sizes are listed in descending order on purpose, so taking the first one would give 25
  // instead of the expected 12.
  const Run r = run({"--assemble_mode", "9", "--kmer_sizes", "25,12"}, "chr1:1001-1100#4", {"chr1", 1000, 1100});
  EXPECT_TRUE(has(r.err, "MultiKmerAssembler::runLocalAssembly_ minDp=10 af=0.200000")) << r.err.substr(0, 3000);
  EXPECT_TRUE(has(r.err, " minKmerSize=12 ")) << r.err.substr(0, 3000);
  // The assembler raises its maximum to the read length itself; a prune
  // factor of 0 (adaptive pruning) is 2 for it.
  EXPECT_TRUE(has(r.err, " pruneFactor=2\n")) << r.err.substr(0, 3000);
  EXPECT_EQ(r.haplotypes, 2u);
}

// The options refuse an empty k-mer list and sizes below 1; assembly relies
// on that.
TEST_F(TNhaplotyper2Regions, AssemblyStopsOnAnEmptyKmerList) {
  start({});
  for (const std::vector<int>& sizes : {std::vector<int>{}, std::vector<int>{10, 0}}) {
    auto e = engine(0, kLength);
    // Written straight into the engine's parameters, which bypasses the option checks and lets the
    // bad lists reach assembly.
    e->param.kmer_sizes = sizes;
    Haplotype reference;
    AssemblyResultSet set;
    std::vector<ReadClip> clips;
    // The qualified call skips the recording override. EXPECT_DEATH runs the statement in a child
    // process and matches its stderr, so the engine here lives on and still gets its done().
    EXPECT_DEATH(e->TNhaplotyper2::Engine::assembleRegion(Interval{"chr1", 0, 100}, reference, clips, set, 0, {}),
                 "kmer_sizes");
    e->done();
  }
}

}  // namespace
