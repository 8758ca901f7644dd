// Region base calling through an engine, on BAMs made here from
// hand-written SAM text over a small reference: the region's widening, the
// depth limit and the last region called, the read clips, the records and
// the haplotype BAM.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/sv/longread/sv_caller.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "sam/output_header.h"
#include "support/bam_fixture.h"
#include "support/sam_run_fixture.h"

namespace {

// Public: the case tables add reads through a reference to the fixture.
class RegionCalling : public ::testing::Test {
 public:
  // `extra` is not written to the reference, so clips and insertions cut from it are foreign to
  // both contigs. No BAM exists yet: a test queues its reads first and then calls open().
  void SetUp() override {
    chr1 = samrun::clean_bases(20000, 51);
    chr2 = samrun::clean_bases(8000, 52);
    extra = samrun::clean_bases(600, 53);
    const std::string path = dir.file("ref.fa");
    ASSERT_TRUE(samrun::write_reference(path, {{"chr1", chr1}, {"chr2", chr2}}));
    fasta = std::make_unique<FAHandle>(path.c_str());
    fasta->getContigs(contigs, ids);
  }

  // Only queues a row; open() writes it. `pos` is 0-based and becomes the 1-based SAM position
  // here, while the bare `pos` is kept beside the text as the sort key.
  void add(const std::string& name, int flag, uint32_t pos, const std::string& cigar, const std::string& seq,
           const std::string& contig = "chr1", int mapq = 60) {
    // Any contig other than chr1 goes to the second list. The lists are written in this order,
    // which matches the @SQ lines.
    rows[contig == "chr1" ? 0 : 1].emplace_back(pos, name + "\t" + std::to_string(flag) + "\t" + contig + "\t" +
                                                         std::to_string(pos + 1) + "\t" + std::to_string(mapq) + "\t" +
                                                         cigar + "\t*\t0\t0\t" + seq + "\t*\tRG:Z:g\n");
  }
  // A reference read of chr1 over [from, from + n).
  void addRef(const std::string& name, uint32_t from, uint32_t n) {
    add(name, 0, from, std::to_string(n) + "M", chr1.substr(from, n));
  }
  // A chr1 read over [from, from + 3000) with `ins` inserted at `at`.
  void addInsertion(const std::string& name, uint32_t from, uint32_t at, const std::string& ins) {
    // `at` must lie within [from, from + 3000], or the unsigned lengths wrap. With from 4000, at
    // 5250 and 300 inserted bases the CIGAR is 1250M300I1750M.
    const uint32_t before = at - from, after = 3000 - before;
    add(name, 0, from, std::to_string(before) + "M" + std::to_string(ins.size()) + "I" + std::to_string(after) + "M",
        chr1.substr(from, before) + ins + chr1.substr(at, after));
  }

  // Turns the queued rows into a new BAM and builds the cache, caller and engine on it. The queue
  // is emptied, so a test that opens again must add all its reads again, and the new engine starts
  // with `last_loc` 0.
  void open() {
    caller.reset();
    // The cache was built on the handles of `in`, so it is released before `in` is replaced.
    source.reset();
    in = bamfix::Inputs();
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n@SQ\tSN:chr2\tLN:8000\n@RG\tID:g\tSM:s\n";
    for (auto& contig : rows) {
      // The header promises coordinate order. Comparing positions alone in a stable sort keeps
      // reads with equal positions in the order they were added.
      std::stable_sort(contig.begin(), contig.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& r : contig) sam += r.second;
      contig.clear();
    }
    in.open(bamfix::make_bam(dir, "reads" + std::to_string(serial++), sam));
    source = std::make_unique<ReadCache>(in.handles);
    // The caller gets the address of `param`, so a test can change debug, min_dp or the overlap
    // after open() and the next call sees it.
    caller = std::make_unique<SvCaller>(&param, fasta.get(), source.get(), nullptr, contigs);
    engine = std::make_unique<SvCaller::Engine>(*caller);
  }

  // The tests rely on three results: 0 when the region was called, 1 when it was skipped for depth
  // or for the last region called, and 2 when too few reads cross both ends. `out` is not cleared
  // here.
  int call(int tid, uint32_t start, uint32_t end) { return engine->callRegionBases(tid, start, end, out); }
  // The result and the trace of a call.
  int traced(int tid, uint32_t start, uint32_t end, std::string& trace) {
    testing::internal::CaptureStderr();
    const int r = call(tid, start, end);
    trace = testing::internal::GetCapturedStderr();
    return r;
  }

  // A value that was not found in the trace stays -1 and fails the comparison, since no expected
  // extent is negative.
  struct Extents {
    int s_padding = -1, e_padding = -1, s_ext = -1, e_ext = -1;
  };
  // The widened region of a chr1 call from its trace.
  Extents extents(uint32_t start, uint32_t end) {
    // The extents are read from the trace at debug 2. The call's result is ignored, because most
    // cases add no read that spans the region and the widening is traced all the same.
    param.debug = 2;
    std::string trace;
    traced(0, start, end, trace);
    param.debug = 0;
    Extents e;
    // Read only so that sscanf can get past them to s_ext and e_ext.
    int min_h = 0, min_t = 0;
    const size_t at = trace.find("s_padding=");
    // An ASSERT cannot be used in a function that returns a value, hence the explicit check before
    // parsing.
    EXPECT_NE(at, std::string::npos) << trace;
    if (at != std::string::npos)
      std::sscanf(trace.c_str() + at, "s_padding=%d e_padding=%d min_h=%d min_t=%d s_ext=%d e_ext=%d", &e.s_padding,
                  &e.e_padding, &min_h, &min_t, &e.s_ext, &e.e_ext);
    return e;
  }

  // The order of the members matters at teardown: the engine goes first, then the caller, the
  // cache and the BAM handles, and after them `param`, the reference and the directory that holds
  // the files.
  TempDir dir;
  std::string chr1, chr2, extra;
  std::unique_ptr<FAHandle> fasta;
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  std::vector<std::pair<uint32_t, std::string>> rows[2];
  // Gives each BAM of a test its own file name.
  int serial = 0;
  LongReadSvParam param;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::unique_ptr<SvCaller> caller;
  std::unique_ptr<SvCaller::Engine> engine;
  std::deque<SVCalledCandidate> out;
};

TEST_F(RegionCalling, DepthLimitCountsTheReadsOfThePaddedWindow) {
  // The padded window is [4000, 6500). These 500 reads lie inside it but end by 4619, short of the
  // widened region at 4900, so the depth passes and the result is 2 for want of crossing reads.
  for (int i = 0; i < 500; ++i) addRef("f" + std::to_string(i), 4100 + uint32_t(i), 20);
  open();
  param.debug = 2;
  std::string trace;
  EXPECT_EQ(traced(0, 5000, 5500, trace), 2);
  EXPECT_EQ(trace.find("skip due to high depth"), std::string::npos);
  addRef("g", 6400, 50);  // ends inside the padded window's last bases
  // open() emptied the queue, so the 500 reads are added again; with "g" they make 501, one over
  // the limit.
  for (int i = 0; i < 500; ++i) addRef("f" + std::to_string(i), 4100 + uint32_t(i), 20);
  open();
  EXPECT_EQ(traced(0, 5000, 5500, trace), 1);
  EXPECT_NE(trace.find("skip due to high depth 501\n"), std::string::npos) << trace;
  // The lower debug level drops the reason for the skip but keeps the line that names the region;
  // the result is unchanged.
  param.debug = 1;
  EXPECT_EQ(traced(0, 5000, 5500, trace), 1);
  EXPECT_EQ(trace.find("skip due to high depth"), std::string::npos);
  EXPECT_NE(trace.find("Call region chr1:5000-5500 , peakmem="), std::string::npos) << trace;
}

TEST_F(RegionCalling, TheRegionWidensToQuietFlanks) {
  const std::string clip = extra.substr(0, 200);
  // Expected values are s_padding, e_padding, s_ext and e_ext. A flat region is padded by 1000 and
  // widened by 100 on each side, and both starts stop at 0: start 600 gives 0 and 500. A trailing
  // clip of 200 at 5550 moves the end to 5550 + 100 = 5650, while one of 24 has no effect. A
  // deletion of 5 ending at 5505 gives 5605, while one of 4 leaves 5600.
  const struct {
    const char* name;
    std::function<void(RegionCalling&)> reads;
    uint32_t start, end;
    Extents want;
  } cases[] = {
      {"flat", [](RegionCalling&) {}, 5000, 5500, {4000, 6500, 4900, 5600}},
      {"near_the_contig_start", [](RegionCalling&) {}, 50, 400, {0, 1400, 0, 500}},
      {"inside_the_padding", [](RegionCalling&) {}, 600, 900, {0, 1900, 500, 1000}},
      // A leading clip raises the 100 bases before it up to the start.
      {"leading_clip", [&](RegionCalling& t) { t.add("c", 0, 4950, "200S500M", clip + t.chr1.substr(4950, 500)); },
       5000, 5500, {4000, 6500, 4849, 5600}},
      {"leading_clip_inside", [&](RegionCalling& t) { t.add("c", 0, 5200, "200S200M", clip + t.chr1.substr(5200, 200)); },
       5000, 5500, {4000, 6500, 4900, 5600}},
      {"trailing_clip", [&](RegionCalling& t) { t.add("c", 0, 5000, "550M200S", t.chr1.substr(5000, 550) + clip); },
       5000, 5500, {4000, 6500, 4900, 5650}},
      {"clip_of_24", [&](RegionCalling& t) { t.add("c", 0, 5000, "550M24S", t.chr1.substr(5000, 550) + clip.substr(0, 24)); },
       5000, 5500, {4000, 6500, 4900, 5600}},
      {"deletion_of_5",
       [](RegionCalling& t) { t.add("d", 0, 4000, "1500M5D1000M", t.chr1.substr(4000, 1500) + t.chr1.substr(5505, 1000)); },
       5000, 5500, {4000, 6500, 4900, 5605}},
      {"deletion_of_4",
       [](RegionCalling& t) { t.add("d", 0, 4000, "1500M4D1000M", t.chr1.substr(4000, 1500) + t.chr1.substr(5504, 1000)); },
       5000, 5500, {4000, 6500, 4900, 5600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lies beyond every padded window, the furthest of which ends at 6500, so it leaves the
    // extents alone and keeps the BAM from being empty in cases without reads.
    addRef("r", 9000, 100);
    c.reads(*this);
    open();
    const Extents e = extents(c.start, c.end);
    EXPECT_EQ(e.s_padding, c.want.s_padding);
    EXPECT_EQ(e.e_padding, c.want.e_padding);
    EXPECT_EQ(e.s_ext, c.want.s_ext);
    EXPECT_EQ(e.e_ext, c.want.e_ext);
  }
}

TEST_F(RegionCalling, TheLastRegionCalledHoldsTheNextBack) {
  // The reads cover [4000, 7000), past both ends of the widened region, so a call that is not held
  // back returns 0.
  for (int i = 0; i < 3; ++i) addRef("r" + std::to_string(i), 4000, 3000);
  open();
  param.debug = 2;
  std::string trace;
  // Flat: the region widens to [4900, 5600).
  engine->last_loc = 5600;
  engine->last_tid = 0;
  EXPECT_EQ(traced(0, 5000, 5500, trace), 1);
  EXPECT_NE(trace.find("skip due to e_ext(5600) <= last_loc(5600)\n"), std::string::npos) << trace;
  // A skipped region leaves `last_loc` as it was.
  EXPECT_EQ(engine->last_loc, 5600u);
  // Starting 30 bases before the last end, it starts 25 before it.
  engine->last_loc = 4930;
  // The start would be 4900, but it may reach back only 25 bases behind the last end: 4930 - 25 =
  // 4905.
  EXPECT_EQ(traced(0, 5000, 5500, trace), 0);
  EXPECT_NE(trace.find("adjust s_ext to last_loc(4905)\n"), std::string::npos) << trace;
  EXPECT_EQ(engine->last_loc, 5600u);
  // A last region on another contig, or no overlap rule, holds nothing back.
  param.debug = 0;
  // On the same contig 9000 would hold this region back, since its end of 5600 lies below it.
  engine->last_loc = 9000;
  engine->last_tid = 1;
  EXPECT_EQ(call(0, 5000, 5500), 0);
  // Set again because the call just made moved `last_loc` to its own end.
  engine->last_loc = 9000;
  engine->last_tid = 0;
  param.region_back_overlap = -1;
  EXPECT_EQ(call(0, 5000, 5500), 0);
}

TEST_F(RegionCalling, OneEngineCallsTwoContigsInTurnAfterAReset) {
  for (int i = 0; i < 3; ++i) {
    addRef("a" + std::to_string(i), 4000, 3000);
    add("b" + std::to_string(i), 0, 500, "2000M", chr2.substr(500, 2000), "chr2");
    // The same span as the chr2 reads, so that one interval, 1000-1500, can be called on both
    // contigs.
    addRef("c" + std::to_string(i), 500, 2000);
  }
  open();
  EXPECT_EQ(call(0, 5000, 5500), 0);
  EXPECT_EQ(engine->last_loc, 5600u);
  // Lower on the same contig: already behind the last region.
  EXPECT_EQ(call(0, 1000, 1500), 1);
  // Forgets the last region. The chr1 call that has just returned 1 returns 0 at the end of this
  // test, with a reset as the difference.
  engine->resetLastLoc();
  EXPECT_EQ(call(1, 1000, 1500), 0);
  EXPECT_EQ(engine->last_loc, 1600u);
  engine->resetLastLoc();
  EXPECT_EQ(call(0, 1000, 1500), 0);
}

TEST_F(RegionCalling, ReadClipsComeFromReadsCrossingBothEnds) {
  // Read bases over [4000, 6000) for the split reads. The region widens to [4900, 5600), so a read
  // counts only if its records together reach both of these ends.
  const std::string seq = chr1.substr(4000, 2000);
  const struct {
    const char* name;
    std::function<void(RegionCalling&)> reads;
    int result;  // with min_dp 1
  } cases[] = {
      {"one_spanning_read", [](RegionCalling& t) { t.addRef("r", 4000, 3000); }, 0},
      {"reads_reaching_one_end", [](RegionCalling& t) { t.addRef("l", 4000, 1200); t.addRef("r", 5300, 1000); }, 2},
      // Primary and supplementary on one strand, one reaching each end.
      {"split_on_one_strand",
       [&](RegionCalling& t) {
         // The primary covers [4000, 5200) and crosses the left end at read offset 900. The
         // supplementary starts at read offset 1200 and crosses the right end at about 1200 + 400
         // = 1600, so the offsets rise as they should.
         t.add("s", 0, 4000, "1200M800S", seq);
         t.add("s", 2048, 5200, "1200H800M", seq.substr(1200));
       },
       0},
      // On opposite strands the right offset is mirrored below the left.
      {"split_on_two_strands",
       [&](RegionCalling& t) {
         // The left end is again at about read offset 900. The reverse record reaches the right
         // end at about 1500 + 400 = 1900 of 2000, which mirrors to about 100 on the primary's
         // strand. That lies before the left offset, so the pair gives no clip.
         t.add("s", 0, 4000, "1000M1000S", seq);
         t.add("s", 2048 | 16, 5200, "1500H500M", t.chr1.substr(5200, 500));
       },
       2},
      // A primary record with hard clips is left out.
      {"hard_clipped_primary", [&](RegionCalling& t) { t.add("h", 0, 4000, "10H3000M", t.chr1.substr(4000, 3000)); }, 2},
      // So is a read without its bases.
      {"read_without_bases", [](RegionCalling& t) { t.add("n", 0, 4000, "3000M", "*"); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.reads(*this);
    addRef("q", 9000, 100);
    open();
    // Set for every case, because the check at the end of the loop raises it to 2.
    param.min_dp = 1;
    EXPECT_EQ(call(0, 5000, 5500), c.result);
    EXPECT_TRUE(out.empty());
    // `last_loc` moves only when the region was called; otherwise it keeps the 0 of the new
    // engine.
    EXPECT_EQ(engine->last_loc, c.result == 0 ? 5600u : 0u);
    if (c.result == 0) {
      // The same read alone is not enough for two.
      engine->resetLastLoc();
      // The reset removed the 5600 that would have held the same region back, so the 2 comes from
      // the read count. The two records of the split read count as one.
      param.min_dp = 2;
      EXPECT_EQ(call(0, 5000, 5500), 2);
      EXPECT_EQ(engine->last_loc, 0u);
    }
  }
}

TEST_F(RegionCalling, AnInsertionOnSomeReadsIsCalledWithItsCounts) {
  const std::string ins = extra.substr(0, 300);
  // The starts are staggered by 10 up to 4050, yet every read still spans the widened region
  // [5100, 5400).
  for (int i = 0; i < 6; ++i) addInsertion("i" + std::to_string(i), 4000 + uint32_t(i) * 10, 5250, ins);
  for (int i = 0; i < 4; ++i) addRef("r" + std::to_string(i), 4000 + uint32_t(i) * 10, 3000);
  open();
  ASSERT_EQ(call(0, 5200, 5300), 0);
  ASSERT_EQ(out.size(), 1u);
  const SVCalledCandidate& r = out[0];
  // The insertion sits before base 5250, so it is anchored on base 5249, and the consensus is that
  // base followed by the 300 inserted ones.
  EXPECT_EQ(r.bnds[0].pos, 5249u);
  EXPECT_EQ(r.bnds[1].pos, 5250u);
  EXPECT_EQ(r.consensuses, (std::vector<std::string>{chr1.substr(5249, 1) + ins}));
  // The reference allele comes first, with 4 reads against 6. Haplotype 0 is the reference and
  // haplotype 1 carries the insertion.
  EXPECT_EQ(r.alleleDepths, (std::vector<int32_t>{4, 6}));
  EXPECT_EQ(r.alleleHaplotypes, (std::vector<std::vector<int32_t>>{{0}, {1}}));
  // Built from the contig and the widened ends, 5200 - 100 and 5300 + 100.
  EXPECT_EQ(r.phaseId, "chr1_5100_5400");
  EXPECT_EQ(engine->last_loc, 5400u);
}

// ---- the haplotype BAM ----

class RegionHapBam : public RegionCalling {
 protected:
  // Calls chr1 [start, end) with a haplotype BAM; its records as
  // "POS CIGAR ZH" lines.
  std::string callToBam(uint32_t start, uint32_t end) {
    // Each returned line starts with the record's name, followed by its position, CIGAR and ZH
    // value.
    OutputHeader description;
    description.programLines = {"@PG\tID:probe\tPN:probe"};
    HapBamWriter master("LongReadSV", *source->header(), description, {});
    HapBamWriter writer(master);
    bam = dir.file("hap" + std::to_string(serial) + ".bam");
    EXPECT_EQ(writer.open(bam), 0);
    caller->hapBam = &writer;
    EXPECT_EQ(call(0, start, end), 0);
    // The writer is local to this function, so the caller must not keep its address after the
    // call.
    caller->hapBam = nullptr;
    // The file must be closed before samtools reads it.
    writer.close();
    EXPECT_EQ(run_shell("samtools quickcheck " + samrun::q(bam)).status, 0);
    // The optional tags of a SAM line start at field 12, so the search for ZH begins there.
    ProcessResult r = run_shell("samtools view " + samrun::q(bam) +
                                " | awk '{for (i = 12; i <= NF; i++) if ($i ~ /^ZH:Z:/) z = substr($i, 6); "
                                "print $1, $4, $6, z}'");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string bam;
};

// The newline that ends the text adds no empty entry, so the size is the number of records.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(RegionHapBam, OnlyTheReferenceHaplotype) {
  for (int i = 0; i < 3; ++i) addRef("r" + std::to_string(i), 4000, 3000);
  // Across the region with 8 bases of its own before it: the realigned
  // record starts with them soft-clipped.
  add("u", 0, 5100, "8S700M", extra.substr(0, 8) + chr1.substr(5100, 700));
  // Reaching the left end only, unlike the reference: unsupporting.
  add("x", 0, 5100, "200M", extra.substr(100, 200));
  open();
  const std::vector<std::string> got = lines(callToBam(5200, 5300));
  // One haplotype, the three reference reads, "u" and "x". The widened region [5100, 5400) gives
  // 300M at the 1-based position 5101.
  ASSERT_EQ(got.size(), 6u);
  const std::vector<std::string> first(got.begin(), got.begin() + 5);
  EXPECT_EQ(first, (std::vector<std::string>{"HAPLOTYPE 5101 300M A5100_5400_H0", "r0 5101 300M A5100_5400_H0",
                                             "r1 5101 300M A5100_5400_H0", "r2 5101 300M A5100_5400_H0",
                                             "u 5101 8S300M A5100_5400_H0"}));
  // Only the name and the haplotype -1 are checked for the unsupporting read, not where it was
  // placed.
  EXPECT_EQ(got[5].rfind("x ", 0), 0u) << got[5];
  EXPECT_NE(got[5].find(" A5100_5400_H-1"), std::string::npos) << got[5];
  // The reference haplotype alone yields no candidate, although the call returned 0.
  EXPECT_TRUE(out.empty());
}

TEST_F(RegionHapBam, TwoHaplotypesComeFirstAndTheRecordsInOrder) {
  const std::string ins = extra.substr(0, 300);
  // The insertion at 5250 and the deletion of [5270, 5370) lie on different reads within one
  // region, so each makes its own haplotype.
  for (int i = 0; i < 4; ++i) addInsertion("i" + std::to_string(i), 4000, 5250, ins);
  for (int i = 0; i < 3; ++i)
    add("d" + std::to_string(i), 0, 4000, "1270M100D1630M", chr1.substr(4000, 1270) + chr1.substr(5370, 1630));
  open();
  const std::vector<std::string> got = lines(callToBam(5200, 5300));
  // Three haplotype records, the reference among them, then four insertion reads and three
  // deletion reads.
  ASSERT_EQ(got.size(), 10u);
  for (int h = 0; h < 3; ++h) {
    EXPECT_EQ(got[size_t(h)].rfind("HAPLOTYPE 5101 ", 0), 0u) << got[size_t(h)];  // s_ext 5100
    EXPECT_EQ(got[size_t(h)].substr(got[size_t(h)].size() - 3), "_H" + std::to_string(h + 0)) << got[size_t(h)];
  }
  long last = 0;
  for (size_t i = 3; i < got.size(); ++i) {
    EXPECT_EQ(got[i].find("HAPLOTYPE"), std::string::npos);
    // The first letter of the read name tells the haplotype: insertion reads belong to 1 and
    // deletion reads to 2.
    const std::string hap = got[i][0] == 'i' ? "_H1" : "_H2";
    EXPECT_EQ(got[i].substr(got[i].size() - 3), hap) << got[i];
    const long pos = std::stol(got[i].substr(got[i].find(' ') + 1));
    EXPECT_LE(last, pos);
    last = pos;
  }
  // Indexing needs records in coordinate order, so this checks the order of the whole file,
  // haplotypes included.
  EXPECT_EQ(run_shell("samtools index " + samrun::q(bam)).status, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].consensuses.at(0).size(), 301u);
  // The two ends are the bases on either side of the 100 deleted ones, hence 101.
  EXPECT_EQ(out[1].bnds[1].pos - out[1].bnds[0].pos, 101u);
  // At each site the reads of the other haplotype count for the reference allele: 3 deletion reads
  // at the insertion, 4 insertion reads at the deletion. Haplotypes 0 and 1 therefore share the
  // first allele of the deletion.
  EXPECT_EQ(out[0].alleleDepths, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(out[1].alleleDepths, (std::vector<int32_t>{4, 3}));
  EXPECT_EQ(out[1].alleleHaplotypes, (std::vector<std::vector<int32_t>>{{0, 1}, {2}}));
}

}  // namespace
