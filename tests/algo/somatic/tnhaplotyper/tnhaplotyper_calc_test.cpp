// TNhaplotyper's region calculation in-process: which clips the pair-HMM
// scores and how its matrix is cut into pool tasks, the alleles and
// candidate variants of a region, realignment, the fit test, mate pairing
// and the area-table values, over hand-made reads and haplotypes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_annotators.h"
#include "base/math/rank_sum.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "reads/realigned_read.h"
#include "support/bam_fixture.h"
#include "support/caller_engine_fixture.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/test_pool.h"
#include "support/vcf_record_values.h"

namespace {

using pileup::ReadSpec;

constexpr Locus kLength = 3000;
// A NaN stored as the first value of an unscored clip's row. The tests compare it by its bits,
// since a NaN equals nothing, itself included.
constexpr uint64_t kExcluded = 0xFFF8000000000000ull;

// Keeps what region calculation hands to genotyping.
class CalcEngine : public TNhaplotyper::Engine {
 public:
  using TNhaplotyper::Engine::Engine;
  // Stands in for genotyping and keeps copies of what it is given, so that a test can look at them
  // after calcRegion has returned.
  void callVariants(const Interval&, const Haplotype&, const std::list<Read*>&, std::vector<ReadClip>& clips,
                    const std::vector<Allele>& alleles, const TNhaplotyper::AreaInfo&,
                    const TNhaplotyper::AreaInfo&, int, const std::vector<int>& m, std::vector<double>& lk,
                    TNhaplotyper::VarMap& vars, std::vector<int32_t>& st, int32_t& phaseCount) override {
    // The counter runs over all calls, while the lists hold the last call alone; tests check the
    // counter before they trust the lists.
    ++calls;
    names.clear();
    for (const ReadClip& c : clips) names.push_back(c.read->name);
    mates = m;
    status = st;
    likelihoods = lk;
    haplotypes = alleles.size();
    variants = vars.size();
    phaseCount = 3;
  }
  int calls = 0;
  std::vector<std::string> names;
  std::vector<int> mates;
  std::vector<int32_t> status;
  std::vector<double> likelihoods;
  size_t haplotypes = 0, variants = 0;
};

// Order matters for the tests built on this: start() makes the algorithm, engine() makes an engine
// from it, and the engine's done() comes before finish(). SetUp has already written the reference
// that both need.
class TNhaplotyperCalc : public testing::Test {
 public:
  TempDir dir;
  std::string chr = samrun::bases(static_cast<int>(kLength), 7);
  const Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  AlgoContext& ctx = run_.ctx;
  // Declared after run_, so it is destroyed first, while the context it was given still exists.
  std::unique_ptr<TNhaplotyper> algo;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
  }
  // Sample s0 is the tumour and s1 the normal in each run; further options go behind these words.
  void start(const std::vector<ReadSpec>& specs, std::vector<std::string> more = {}) {
    std::vector<std::string> words{"TNhaplotyper", "--tumor_sample", "s0", "--normal_sample", "s1"};
    words.insert(words.end(), more.begin(), more.end());
    run_.open(dir, pileup::sam_text(chr, specs, 2), words);
    algo = std::make_unique<TNhaplotyper>(&ctx, run_.argc(), run_.argv.data());
    algo->start();
  }
  // The shard spans the whole contig. The pool is set before the engine is built, and a null one
  // keeps the pair-HMM in a single call.
  std::unique_ptr<CalcEngine> engine(thread_coop* pool = nullptr) {
    AlgoContext* shard = run_.shard(0, kLength, &contig, nullptr, 0);
    shard->pool = pool;
    auto e = std::make_unique<CalcEngine>(shard, *algo);
    e->prepare();
    return e;
  }
  void TearDown() override {
    // A test that finishes the algorithm itself also resets the pointer, which keeps finish from
    // running twice.
    if (algo) algo->finish();
  }
  ReadGroupInfo* group(int32_t sample) {
    // Reads keep plain pointers to their group. The fixture owns each one separately, so these
    // pointers survive the growth of the vector.
    groups.push_back(std::make_unique<ReadGroupInfo>());
    groups.back()->sampleIndex = sample;
    return groups.back().get();
  }
  std::vector<std::unique_ptr<ReadGroupInfo>> groups;
};

// Returns what f writes to stderr, which is where the pair-HMM's progress lines are read from.
std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST_F(TNhaplotyperCalc, OnlyLongEnoughAndWellMappedTumourClipsAreScored) {
  start({});
  auto e = engine();
  ReadGroupInfo* tumour = group(algo->tumor_index);
  ReadGroupInfo* normal = group(algo->normal_index);
  gtfix::BamReads br;
  struct Case {
    const char* name;
    int length, mapq;
    ReadGroupInfo* rg;
    bool mateElsewhere;
    bool scored;
  };
  // The cases come in pairs around each limit: 29 and 30 bases, MAPQ 19 and 20. The length limit
  // holds for both samples, whereas the normal passes even with MAPQ 0.
  const Case cases[] = {
      {"tumour of 30 bases", 30, 60, tumour, false, true},
      {"tumour of 29 bases", 29, 60, tumour, false, false},
      {"normal of MAPQ 0", 50, 0, normal, false, true},
      {"normal of 29 bases", 29, 60, normal, false, false},
      {"tumour of MAPQ 19", 50, 19, tumour, false, false},
      {"tumour of MAPQ 20", 50, 20, tumour, false, true},
      {"tumour with its mate on another contig", 50, 60, tumour, true, false},
      {"read without read group", 50, 60, nullptr, false, true},
  };
  std::vector<ReadClip> clips;
  for (const Case& c : cases) {
    Read* r = br.add(c.name, 1000, std::to_string(c.length) + "M", chr.substr(1000, c.length), c.rg, c.mapq);
    // The flag is set by hand on the finished read, so nothing else about it differs from a read
    // that is scored.
    if (c.mateElsewhere) r->defects |= READ_DEFECT_BADMATE;
    clips.push_back(gtfix::whole_clip(r));
  }
  // Both alleles carry the same 300 bases; what counts here is which rows get filled, not which
  // column wins.
  const std::vector<Allele> alleles{Allele(chr.c_str() + 900, 300, 1), Allele(chr.c_str() + 900, 300, 0)};
  std::vector<int32_t> status;
  std::vector<double> lk;
  e->pairhmm(Interval{"chr1", 950, 1100}, alleles, clips, 0, status, lk);
  ASSERT_EQ(status.size(), clips.size());
  // One row per clip and one column per haplotype: the values of clip i are at i * 2 and i * 2 +
  // 1. Unscored clips keep their row, so the index stays the same for clips and matrix.
  ASSERT_EQ(lk.size(), clips.size() * 2);
  for (size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(status[i], cases[i].scored ? TNhaplotyper::CLIP_PASS_BASE_FILTER : 0);
    if (cases[i].scored) {
      EXPECT_FALSE(std::isnan(lk[i * 2]));
      EXPECT_LT(lk[i * 2], 0.0);
    } else {
      // An unscored row is marked in its first column alone and the rest is 0, so a reader of the
      // matrix has to test column 0 before using any other.
      EXPECT_EQ(std::bit_cast<uint64_t>(lk[i * 2]), kExcluded);
      EXPECT_EQ(lk[i * 2 + 1], 0.0);
    }
  }
  e->done();
}

TEST_F(TNhaplotyperCalc, NoClipsComputeNothing) {
  start({});
  auto e = engine();
  const std::vector<Allele> alleles{Allele(chr.c_str(), 100, 1)};
  // Both outputs start non-empty, to show that the call clears what an earlier region left in
  // them.
  std::vector<int32_t> status{7};
  std::vector<double> lk{1.0};
  const std::string err = captured([&] { e->pairhmm(Interval{"chr1", 0, 100}, alleles, {}, 8, status, lk); });
  EXPECT_TRUE(status.empty());
  EXPECT_TRUE(lk.empty());
  // The progress line names the reads and haplotypes of the matrix and is printed even for no
  // reads.
  EXPECT_EQ(err, "+chr1:0-100 R0xH1\n");
  e->done();
}

using gtfix::ChunkRegion;

// The tasks a chunk size makes: counted on clips too short to be scored,
// which cost nothing to compute and print no cells.
TEST_F(TNhaplotyperCalc, AChunkHoldsAsManyRowsAsFitItsCells) {
  start({});
  TestPool pool(3);
  auto e = engine(&pool.pool);
  ChunkRegion region(chr, group(algo->tumor_index), 1001, 29);
  const Interval trimmed{"chr1", 1000, 1100};
  struct Case {
    int chunk;
    size_t haplotypes;
    int tasks;  // 0: one call, no CHUNK line
  };
  // A task takes rows until its cells reach the chunk size. 50 cells over 4 haplotypes make 13
  // rows, and 1001 / 13 = 77 tasks; 1000 cells make 250 rows, and the one row left over needs a
  // fifth task. The matrix has 4004 cells: a chunk of 4004 leaves it whole, while 4003 takes the
  // splitting path though one task results. Zero and negative sizes turn splitting off.
  const Case cases[] = {
      {0, 4, 0}, {-1, 4, 0}, {1000, 4, 5}, {1000, 3, 3}, {50, 4, 77}, {4004, 4, 0}, {4003, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " cells, " + std::to_string(c.haplotypes) + " haplotypes");
    e->param.phmm_chunk_size = c.chunk;
    const std::vector<Allele> some(region.alleles.begin(), region.alleles.begin() + static_cast<long>(c.haplotypes));
    std::vector<int32_t> status;
    std::vector<double> lk;
    const std::string err = captured([&] { e->pairhmm(trimmed, some, region.clips, 8, status, lk); });
    std::string want = "+chr1:1000-1100 R1001xH" + std::to_string(c.haplotypes) + "\n";
    if (c.tasks)
      want += "CHUNK chr1:1000-1100 R1001xH" + std::to_string(c.haplotypes) + " split into " +
              std::to_string(c.tasks) + " chunks\n";
    EXPECT_EQ(err, want);
    // The matrix has its full size however it was cut, and unscored clips have their rows too.
    EXPECT_EQ(lk.size(), 1001 * c.haplotypes);
  }
  // Without a pool everything is one call.
  auto alone = engine();
  alone->param.phmm_chunk_size = 1000;
  std::vector<int32_t> status;
  std::vector<double> lk;
  EXPECT_EQ(captured([&] { alone->pairhmm(trimmed, region.alleles, region.clips, 8, status, lk); }),
            "+chr1:1000-1100 R1001xH4\n");
  alone->done();
  e->done();
}

TEST_F(TNhaplotyperCalc, TheMatrixIsTheSameHoweverItIsCut) {
  start({});
  auto alone = engine();
  // 40 bases make the clips long enough to be scored, unlike the 29 of the test before, so real
  // values are compared.
  ChunkRegion region(chr, group(algo->tumor_index), 1001, 40);
  const Interval trimmed{"chr1", 1000, 1100};
  std::vector<int32_t> status;
  std::vector<double> golden;
  // The uncut matrix computed without a pool is the yardstick for the cuts below.
  alone->param.phmm_chunk_size = 0;
  alone->pairhmm(trimmed, region.alleles, region.clips, 0, status, golden);
  alone->done();
  ASSERT_EQ(golden.size(), 1001u * 4);
  TestPool pool(7);
  auto e = engine(&pool.pool);
  for (int chunk : {0, 50, 1000}) {
    SCOPED_TRACE(chunk);
    e->param.phmm_chunk_size = chunk;
    // A fresh matrix each time, so values of the previous cut cannot hide rows that a task failed
    // to write.
    std::vector<double> lk;
    e->pairhmm(trimmed, region.alleles, region.clips, 0, status, lk);
    ASSERT_EQ(lk.size(), golden.size());
    for (size_t i = 0; i < lk.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint64_t>(lk[i]), std::bit_cast<uint64_t>(golden[i])) << i;
  }
  e->done();
}

TEST_F(TNhaplotyperCalc, VariantsComeFromPlainEventsAgainstTheRegionsReference) {
  start({});
  auto e = engine();
  // The haplotypes start at 1000, so offset 10 in these strings is position 1010 in the expected
  // events.
  const std::string ref = gtfix::kRegionRef.substr(0, 40);
  std::string snp = ref;
  snp[10] = pileup::other_base(ref[10]);
  std::string withN = ref;
  withN[10] = 'N';
  std::string lower = ref;
  lower[10] = 'a';
  // The changed base and the inserted GG both start at 1010: 11M covers the substitution and 2I
  // follows it. The lengths agree, 11 + 29 = 40 reference bases and 42 in the haplotype.
  const std::string twoAtOne = ref.substr(0, 10) + std::string(1, snp[10]) + "GG" + ref.substr(11);
  struct Case {
    const char* name;
    std::string alt, cigar;  // no alternate when alt is empty
    std::vector<std::string> expected;  // "pos ref alt indel-flag"
  };
  // An N or a lower-case base gives no event. The deletion drops offsets 10 to 12 and is anchored
  // on the base before, hence position 1009, four reference bases and one alternate base; it
  // carries the indel flag, the joined event does not.
  const Case cases[] = {
      {"only the reference", "", "", {}},
      {"a substitution", snp, "", {"1010 " + ref.substr(10, 1) + " " + snp.substr(10, 1) + " 0"}},
      {"an N", withN, "", {}},
      {"a lower-case base", lower, "", {}},
      {"a substitution and an insertion at one start join",
       twoAtOne,
       "11M2I29M",
       {"1010 " + ref.substr(10, 1) + " " + twoAtOne.substr(10, 3) + " 0"}},
      {"a deletion", ref.substr(0, 10) + ref.substr(13), "", {"1009 " + ref.substr(9, 4) + " " + ref.substr(9, 1) + " 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The region's reference is a haplotype of its own, wider than the
    // trimmed haplotypes.
    gtfix::Haplotypes padded(gtfix::kRegionRef.substr(0, 60), 1000);
    gtfix::Haplotypes haps(ref, 1000);
    haps.haps[0].isRef = false;  // the trimmed list need not flag one
    if (!c.alt.empty()) {
      if (c.cigar.empty())
        haps.alt(c.alt);
      else
        haps.add(c.alt, false, CigarUtils::fromString(c.cigar));
    }
    TNhaplotyper::VarMap vars;
    std::vector<Allele> alleles;
    e->buildVariants(*padded.list[0], haps.list, vars, alleles);
    // Each haplotype gets an allele, the reference included, even where no variant comes out.
    EXPECT_EQ(alleles.size(), haps.list.size());
    std::vector<std::string> got;
    for (const auto& [pos, entries] : vars)
      for (const TNhaplotyper::VarEntry& v : entries) {
        // The index counts within the haplotype list passed in, where the reference is 0 and the
        // alternate 1. The region's own wider reference is not part of that count.
        EXPECT_EQ(v.haplotype, 1);
        got.push_back(std::to_string(pos) + " " + std::string(v.ref.seq, v.ref.len) + " " +
                      std::string(v.alt.seq, v.alt.len) + " " + (v.alt.flags == qm::kIndelEventFlag ? "1" : "0"));
      }
    EXPECT_EQ(got, c.expected);
  }
  e->done();
}

TEST_F(TNhaplotyperCalc, RealignmentPrefersTheEarlierHaplotypeWithinATenThousandth) {
  start({});
  auto e = engine();
  const std::string ref = gtfix::kRegionRef.substr(0, 100);
  gtfix::Haplotypes haps(ref, 1000);
  std::string alt = ref;
  alt[50] = pileup::other_base(ref[50]);
  haps.alt(alt);
  ReadGroupInfo* tumour = group(algo->tumor_index);
  gtfix::BamReads br;
  struct Case {
    const char* name;
    double row[2];
    int haplotype;  // -1: not realigned
  };
  const double nan = std::bit_cast<double>(kExcluded);
  // A later haplotype has to win by more than 0.0001: a lead of 0.00005 leaves the read on
  // haplotype 0, one of 0.0002 moves it. Rows without a finite best value or marked as unscored
  // leave the read as it was.
  const Case cases[] = {
      {"a tie", {-2.0, -2.0}, 0},
      {"the later better by 0.00005", {-2.0, -1.99995}, 0},
      {"the later better by 0.0002", {-2.0, -1.9998}, 1},
      {"the earlier better", {-1.0, -3.0}, 0},
      {"no finite value", {-INFINITY, -INFINITY}, -1},
      {"not scored", {nan, 0.0}, -1},
  };
  std::vector<ReadClip> clips;
  std::vector<double> lk;
  for (const Case& c : cases) {
    // All reads carry the alternate base at offset 50, so a read put on haplotype 0 shows that the
    // row decides and not the sequence.
    clips.push_back(gtfix::whole_clip(br.add(c.name, 1030, "40M", alt.substr(30, 40), tumour)));
    lk.push_back(c.row[0]);
    lk.push_back(c.row[1]);
  }
  // Realignment replaces the read pointers in the list it is given; the untouched list is kept for
  // comparison.
  std::vector<ReadClip> copy = clips;
  e->realign(*haps.list[0], haps.list, lk, 0, copy);
  for (size_t i = 0; i < copy.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto* realigned = dynamic_cast<RealignedRead*>(copy[i].read);
    if (cases[i].haplotype < 0) {
      // The same pointer, not an equal read: nothing was allocated, so there is nothing to delete
      // either.
      EXPECT_EQ(copy[i].read, clips[i].read);
      continue;
    }
    ASSERT_NE(realigned, nullptr);
    EXPECT_EQ(realigned->haplotypeIndex, cases[i].haplotype);
    EXPECT_EQ(realigned->pos, 1030u);
    // The new read belongs to the caller of realign, which has to free it.
    delete realigned;
  }
  e->done();
}

// Reads placed on their haplotype land on the reference by the haplotype's
// CIGAR; a deletion the left shift moves before a read's first base is not
// part of the read's alignment: the read starts after it.
TEST_F(TNhaplotyperCalc, RealignedReadsStartAfterADeletionShiftedBeforeThem) {
  start({});
  auto e = engine();
  // A run of four A's at 63-66 between C and G; the haplotype lacks 64-66.
  std::string ref = gtfix::kRegionRef.substr(0, 120);
  ref.replace(62, 6, "CAAAAG");
  gtfix::Haplotypes haps(ref, 1000);
  // Drops reference offsets 64 to 66, three of the four A's. Which three are missing cannot be
  // told from the sequence, and that is what lets the deletion shift left.
  const std::string del = ref.substr(0, 64) + ref.substr(67);
  haps.add(del, false, CigarUtils::fromString("64M3D53M"));
  ReadGroupInfo* tumour = group(algo->tumor_index);
  gtfix::BamReads br;
  struct Case {
    const char* name;
    int from;  // offset of the read in the haplotype
    Locus pos;
    const char* cigar;
  };
  // The first read has 64 - 40 = 24 bases before the deletion, and the shift by one A makes it
  // 23M3D17M. The second has a single base before it; the shift leaves none, so the leading 3D is
  // dropped and the start moves from 1063 to 1066.
  const Case cases[] = {
      {"before the run", 40, 1040, "23M3D17M"},
      {"at the run's last kept base", 63, 1066, "40M"},
  };
  std::vector<ReadClip> clips;
  std::vector<double> lk;
  for (const Case& c : cases) {
    clips.push_back(gtfix::whole_clip(br.add(c.name, 1000, "40M", del.substr(static_cast<size_t>(c.from), 40), tumour)));
    // A gap of 29 puts each read on the haplotype with the deletion beyond doubt. The start of
    // 1000 given to the reads is a dummy, since the expected positions follow from the haplotype.
    lk.push_back(-30.0);
    lk.push_back(-1.0);
  }
  std::vector<ReadClip> copy = clips;
  e->realign(*haps.list[0], haps.list, lk, 0x10, copy);
  for (size_t i = 0; i < copy.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto* r = dynamic_cast<RealignedRead*>(copy[i].read);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->haplotypeIndex, 1);
    EXPECT_EQ(r->pos, cases[i].pos);
    EXPECT_EQ(read_cigar_string(*r), cases[i].cigar);
    delete r;
  }
  e->done();
}

TEST(TNhaplotyperFit, TheThresholdIsFourPerExpectedError) {
  gtfix::HandReads hr;
  struct Case {
    int length;
    double best;
    double maxErrors;
    bool fits;
  };
  // Each started stretch of 50 bases allows one error, up to maxErrors, and each error a
  // likelihood of -4. 120 bases allow 3, so -12 fits and -12.1 does not; 150 bases would allow 3
  // as well but are held to 2 or 1 by the cap. Equality fits.
  const Case cases[] = {
      {1, -4.0, 2.0, true},    {1, -4.001, 2.0, false}, {50, -4.0, 2.0, true},  {50, -4.5, 2.0, false},
      {51, -8.0, 2.0, true},   {51, -8.01, 2.0, false}, {150, -8.0, 2.0, true}, {150, -8.0, 1.0, false},
      {150, -4.0, 1.0, true},  {120, -12.0, 5.0, true}, {120, -12.1, 5.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bases, best " + std::to_string(c.best));
    std::vector<ReadClip> clips{hr.add("r", 100, 100 + static_cast<Locus>(c.length), nullptr)};
    // The best value may sit in any column; NaN never fits.
    const std::vector<double> lk{-100.0, c.best, std::nan("")};
    std::vector<int32_t> status{TNhaplotyper::CLIP_PASS_BASE_FILTER};
    TNhaplotyper::Engine::markFittingClips(clips, lk, 3, c.maxErrors, status);
    // The fit is added to the status as a further flag; the filter flag set before has to survive.
    EXPECT_EQ(status[0], TNhaplotyper::CLIP_PASS_BASE_FILTER | (c.fits ? TNhaplotyper::CLIP_FITS_HAPLOTYPE : 0));
  }
  // Unscored rows and regions without haplotypes never fit.
  std::vector<ReadClip> clips{hr.add("r", 100, 130, nullptr)};
  std::vector<int32_t> status{0};
  TNhaplotyper::Engine::markFittingClips(clips, {std::bit_cast<double>(kExcluded), 0.0}, 2, 2.0, status);
  // With no haplotypes the matrix is empty, so the function must not read even a first column.
  TNhaplotyper::Engine::markFittingClips(clips, {}, 0, 2.0, status);
  EXPECT_EQ(status[0], 0);
}

// Area values over hand-made rows: columns are haplotypes in the order given.
TEST_F(TNhaplotyperCalc, AreaValuesCountReadsPerHaplotype) {
  start({});
  auto e = engine();
  ReadGroupInfo* tumour = group(algo->tumor_index);
  ReadGroupInfo* normal = group(algo->normal_index);
  gtfix::HandReads hr;
  const double nan = std::bit_cast<double>(kExcluded);
  // best: the haplotype a fitting clip is best on, -1 a clip that fits none,
  // -2 an unscored clip.
  auto run = [&](size_t nH, const std::vector<int>& best, const std::vector<ReadGroupInfo*>& rgs, bool tumor,
                 bool normalToo, TNhaplotyper::AreaInfo& info) {
    std::vector<ReadClip> clips;
    std::vector<double> lk;
    std::vector<int32_t> status;
    for (size_t i = 0; i < best.size(); ++i) {
      // The read groups are dealt out in turn, so with tumour and normal given the even clips are
      // the tumour's.
      clips.push_back(hr.add("r", 100, 150, rgs[i % rgs.size()]));
      // The best haplotype gets -1 and the others -20. An unscored clip has its NaN in column 0,
      // as pairhmm leaves it.
      for (size_t k = 0; k < nH; ++k) lk.push_back(best[i] == -2 && k == 0 ? nan : (int(k) == best[i] ? -1.0 : -20.0));
      // 3 marks a clip that fits a haplotype, 1 one that was scored but fits none, and 0 one that
      // was not scored.
      status.push_back(best[i] == -2 ? 0 : best[i] == -1 ? 1 : 3);
    }
    std::vector<int32_t> order(nH);
    for (size_t k = 0; k < nH; ++k) order[k] = static_cast<int32_t>(k);
    std::vector<Allele> alleles(nH);
    return e->calc_area_info(alleles, order, lk, clips, status, info, tumor, normalToo);
  };
  {
    SCOPED_TRACE("counts 5, 3, 2 and two poor reads");
    TNhaplotyper::AreaInfo info;
    // Thirteen clips, of which the unscored one is left out of every count: 5 + 3 + 2 fitting and
    // 2 poor make 12. The diploid count takes the two best supported haplotypes, 5 + 3 = 8.
    std::vector<int> best{0, 0, 0, 0, 0, 1, 1, 1, 2, 2, -1, -1, -2};
    ASSERT_TRUE(run(3, best, {tumour, normal}, true, true, info));
    EXPECT_EQ(info.totReadCnt, 12);
    EXPECT_EQ(info.badReadCnt, 2);
    EXPECT_EQ(info.diploidReadCnt, 8);
    EXPECT_EQ(info.hapCnt, 3);
    // Each poor read counts as a group of its own with share 1/12, not as one group of two. The
    // shares 5, 3, 2, 1 and 1 then add up to the 12 reads.
    const double expected = -(5 / 12.0 * std::log(5 / 12.0) + 3 / 12.0 * std::log(3 / 12.0) +
                              2 / 12.0 * std::log(2 / 12.0) + 2 * (1 / 12.0) * std::log(1 / 12.0));
    EXPECT_DOUBLE_EQ(info.entropy, expected);
  }
  {
    SCOPED_TRACE("two haplotypes");
    TNhaplotyper::AreaInfo info;
    ASSERT_TRUE(run(2, {0, 0, 1, -1, -1, -1}, {tumour}, true, true, info));
    EXPECT_EQ(info.totReadCnt, 6);
    EXPECT_EQ(info.badReadCnt, 3);
    EXPECT_EQ(info.diploidReadCnt, 3);
  }
  {
    SCOPED_TRACE("only the tumour's clips");
    TNhaplotyper::AreaInfo info;
    // Clips 1 and 3 are the normal's and sit on haplotype 1. With them left out, one group holds
    // everything and the entropy is 0.
    ASSERT_TRUE(run(2, {0, 1, 0, 1}, {tumour, normal}, true, false, info));
    EXPECT_EQ(info.totReadCnt, 2);
    EXPECT_EQ(info.entropy, 0.0);  // both on haplotype 0
  }
  {
    SCOPED_TRACE("no scored clip");
    TNhaplotyper::AreaInfo info;
    info.totReadCnt = 99;
    EXPECT_FALSE(run(2, {-2, -2}, {tumour}, true, true, info));
    // A failed calculation leaves the values as they were, so callers have to look at the result
    // before using them.
    EXPECT_EQ(info.totReadCnt, 99);
  }
  e->done();
}

// With clip_by_minbq the clips are sorted and paired by name, whatever the
// order of the two reads of a pair.
TEST_F(TNhaplotyperCalc, ClipByMinBqPairsTheClipsOfAName) {
  std::vector<ReadSpec> specs;
  // Names a and b occur twice, nested in each other, and c has no mate. Neighbouring reads are
  // thus mostly not pairs, and pairing by order of arrival would fail.
  for (const char* name : {"b", "a", "a", "b", "c"}) {
    ReadSpec s;
    s.name = name;
    s.start = 1000 + static_cast<int>(specs.size()) * 10;
    s.rg = "rg0";
    specs.push_back(s);
  }
  start(specs, {"--clip_by_minbq", "1"});
  auto e = engine();
  std::list<Read*> list;
  e->fetchRegion(Interval{"chr1", 900, 1300}, list);
  ASSERT_EQ(list.size(), 5u);
  gtfix::Haplotypes haps(chr.substr(900, 400), 900);
  TNhaplotyper::VarMap vars;
  const Interval region{"chr1", 1000, 1100};
  e->calcRegion(region, region, Interval{"chr1", 900, 1300}, *haps.list[0], haps.list, list, vars);
  // The recorded lists are meaningful after exactly one call, so this is an ASSERT.
  ASSERT_EQ(e->calls, 1);
  ASSERT_EQ(e->names.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    if (e->names[i] == "c") {
      EXPECT_EQ(e->mates[i], -1);
      continue;
    }
    // Checked before the value is used as an index. The mate has to carry the same name and be
    // another clip, which for two clips per name settles the pairing in both directions.
    ASSERT_GE(e->mates[i], 0);
    EXPECT_EQ(e->names[e->mates[i]], e->names[i]);
    EXPECT_NE(e->mates[i], static_cast<int>(i));
  }
  e->done();
}

// Scored reads get ten times their likelihood gap as MAPQ, capped at 254:
// a region of one haplotype has an infinite gap, and ten substitutions
// between two haplotypes a gap past 25.5; neither may wrap.
TEST_F(TNhaplotyperCalc, HaplotypeBamMapqIsCappedAt254) {
  std::vector<ReadSpec> specs(4);
  for (ReadSpec& r : specs) r.start = 980;
  const std::string bam = dir.file("haps.bam");
  start(specs, {"--bam_output", bam});
  auto e = engine();
  std::list<Read*> list;
  e->fetchRegion(Interval{"chr1", 850, 1200}, list);
  ASSERT_EQ(list.size(), 4u);
  const Interval region{"chr1", 950, 1050};
  // With a single haplotype there is no second best value to subtract, which is where the infinite
  // gap comes from.
  gtfix::Haplotypes one(chr.substr(900, 250), 900);
  TNhaplotyper::VarMap vars;
  e->calcRegion(region, region, Interval{"chr1", 900, 1150}, *one.list[0], one.list, list, vars);
  // The same reads against a haplotype ten substitutions away, later.
  gtfix::Haplotypes two(chr.substr(900, 250), 900);
  std::string alt = chr.substr(900, 250);
  // Ten changed bases at offsets 85 to 121, that is positions 985 to 1021, all within the region
  // of 950 to 1050.
  for (int k = 0; k < 10; ++k) alt[85 + 4 * k] = pileup::other_base(alt[85 + 4 * k]);
  two.alt(alt);
  e->calcRegion(region, region, Interval{"chr1", 900, 1150}, *two.list[0], two.list, list, vars);
  auto result = e->done();
  // The BAM can be read once the engine's result has been merged and the algorithm finished. The
  // pointer is then reset, which keeps TearDown from finishing again.
  algo->merge(run_.threadCtx.shard, std::move(result));
  algo->finish();
  algo.reset();
  // Drops the records that stand for haplotypes and counts the distinct MAPQ values. Four reads in
  // two regions make eight lines, all 254; 255 is what SAM reserves for an unavailable quality.
  // Needs samtools on the path.
  ProcessResult view = run_shell("samtools view " + bam + " | awk '$1 != \"HAPLOTYPE\" { print $5 }' | sort | uniq -c");
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(view.out, "      8 254\n");
}

// The tumour's reads decide first whether a region can call: where no
// allele's tumour LOD can reach the initial threshold, the normal is not
// scored and genotyping is not reached; where one can, genotyping gets the
// matrix of a run scoring every read at once (an area table, which needs
// every row, turns the screen off).
TEST_F(TNhaplotyperCalc, TheNormalIsScoredOnlyWhereTheTumourMayCall) {
  struct Case {
    const char* name;
    int tumourAlts;  // of 12 tumour reads
    bool areaTable;
    bool genotyped;
  };
  const Case cases[] = {
      {"one alternate tumour read", 1, false, false},
      {"one alternate tumour read, area table", 1, true, true},
      {"eight alternate tumour reads", 8, false, true},
      {"eight alternate tumour reads, area table", 8, true, true},
  };
  constexpr int kSnv = 1050;
  std::map<int, std::vector<uint64_t>> matrices;  // per tumourAlts: the bits of the screened run's matrix
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twelve tumour reads, split into reference and alternate ones, and twelve normal reads: the
    // 24 asserted below. The normal's are the same in each case, so the tumour alone decides the
    // outcome.
    std::vector<ReadSpec> specs = pileup::covering(kSnv, 12 - c.tumourAlts, 0, 30, "rg0");
    pileup::append(specs, pileup::covering(kSnv, c.tumourAlts, pileup::other_base(chr[kSnv]), 30, "rg0"));
    pileup::append(specs, pileup::covering(kSnv, 12, 0, 30, "rg1"));
    std::vector<std::string> more;
    if (c.areaTable) more = {"--area_info", dir.file("area" + std::to_string(c.tumourAlts) + ".tsv")};
    start(specs, more);
    auto e = engine();
    std::list<Read*> list;
    e->fetchRegion(Interval{"chr1", 900, 1300}, list);
    ASSERT_EQ(list.size(), 24u);
    gtfix::Haplotypes haps(chr.substr(900, 300), 900);
    std::string alt = chr.substr(900, 300);
    // The haplotype starts at 900, so the variant at 1050 is offset 150.
    alt[kSnv - 900] = pileup::other_base(chr[kSnv]);
    haps.alt(alt);
    TNhaplotyper::VarMap vars;
    const Interval region{"chr1", 1000, 1100};
    e->calcRegion(region, region, Interval{"chr1", 900, 1200}, *haps.list[0], haps.list, list, vars);
    EXPECT_EQ(e->calls, c.genotyped ? 1 : 0);
    if (c.genotyped) {
      ASSERT_EQ(e->likelihoods.size(), 24u * 2);
      std::vector<uint64_t> bits;
      for (double v : e->likelihoods) bits.push_back(std::bit_cast<uint64_t>(v));
      // Column 0 is a number for each read, the normal's too: once a region passes the screen, the
      // rows skipped at first have been filled in.
      for (size_t r = 0; r < 24; ++r) EXPECT_FALSE(std::isnan(e->likelihoods[r * 2])) << r;
      // emplace keeps an entry that is already there. With eight alternate reads the screened run
      // stores its matrix and the area-table run is compared with it bit by bit; with one, just
      // the area-table run gets this far and nothing is compared.
      auto [it, fresh] = matrices.emplace(c.tumourAlts, bits);
      if (!fresh) {
        EXPECT_EQ(it->second, bits);
      }
    }
    e->done();
    // Each case starts an algorithm of its own, so the old one is finished and dropped before the
    // next start.
    algo->finish();
    algo.reset();
  }
}

// The somatic annotators over a hand-built site at 1000: one read per clip,
// rows of read x allele likelihoods given outright.
class TNhaplotyperAnnotators : public TNhaplotyperCalc {
 public:
  struct ReadCase {
    bool normal = false;
    int mapq = 60;
    int flag = 0;
    std::vector<double> row;  // one value per allele, REF first
    int start = 980;          // 0-based
    int qual = 30;
  };
  // Clips point at these reads. Each read is held by its own pointer, so its address stays the
  // same as more are added.
  std::deque<std::unique_ptr<BAMRead>> owned;
  std::vector<ReadClip> clips;
  std::vector<double> rows;
  std::vector<int32_t> status;
  std::vector<Allele> alts;
  Allele refAllele;
  std::vector<std::string> sampleNames{"s0", "s1"};
  std::vector<int> ids;
  std::vector<char> window;
  ReadGroupInfo* tumour = nullptr;
  ReadGroupInfo* normal = nullptr;

  void SetUp() override {
    TNhaplotyperCalc::SetUp();
    start({});
    tumour = group(algo->tumor_index);
    normal = group(algo->normal_index);
    // The tumour comes first, in step with sampleNames, so "s0" in the checks is the tumour.
    ids = {algo->tumor_index, algo->normal_index};
    window.assign(chr.begin(), chr.end());
  }
  void add(const ReadCase& c) {
    testrec::Spec spec;
    spec.name = "r" + std::to_string(owned.size());
    spec.pos = c.start;
    spec.cigar = "40M";
    spec.seq = chr.substr(static_cast<size_t>(c.start), 40);
    spec.qual.assign(40, static_cast<uint8_t>(c.qual));
    spec.qual[0] = 7;  // the first base's quality tells it apart
    spec.mapq = c.mapq;
    spec.flag = c.flag;
    testrec::RecordPtr rec = testrec::make(spec);
    owned.push_back(std::make_unique<BAMRead>(rec.get(), c.normal ? normal : tumour, 0));
    clips.push_back(gtfix::whole_clip(owned.back().get()));
    // Rows are laid end to end without a stride, so all reads of a test need the same number of
    // values: one for REF and one per alternate.
    rows.insert(rows.end(), c.row.begin(), c.row.end());
    status.push_back(TNhaplotyper::CLIP_ANNOTATE);
  }
  // An SNV at 1000 (or ref and alts given), called allele 0.
  AnnotationContextTNnovo context(const std::string& ref = "", const std::vector<std::string>& altTexts = {}) {
    // The texts are stored in the fixture first, because the alleles below are built from pointers
    // to them. A second call of context replaces them, and the earlier context should then not be
    // used any more.
    texts = altTexts;
    refText = ref.empty() ? chr.substr(1000, 1) : ref;
    if (texts.empty()) texts = {std::string(1, pileup::other_base(chr[1000]))};
    alts.clear();
    AnnotationContextTNnovo ctx;
    for (const std::string& t : texts) alts.emplace_back(t.c_str(), static_cast<int32_t>(t.size()), 0u);
    refAllele = Allele(refText.c_str(), static_cast<int32_t>(refText.size()), 0u);
    ctx.chrom = "chr1";
    ctx.pos = 1000;
    ctx.ref = &refAllele;
    ctx.alleles = &alts;
    ctx.readClips = &clips;
    // Points straight into the rows, so all reads have to be added before the context is made; a
    // later add may move the storage.
    ctx.readLikelihoods = rows.data();
    // The window starts at position 0, so an index into it is the reference position itself.
    ctx.windowStart = 0;
    ctx.windowEnd = static_cast<uint32_t>(window.size());
    ctx.windowBases = &window;
    ctx.samples = &sampleNames;
    ctx.sampleIds = &ids;
    ctx.sampleIndex = &ids;
    ctx.normalIndex = algo->normal_index;
    ctx.tumorIndex = algo->tumor_index;
    ctx.longestRef = refAllele;
    for (const Allele& a : alts) ctx.events.push_back({refAllele, a, 1});
    ctx.clipstatus = &status;
    return ctx;
  }
  std::unique_ptr<Annotator> annotator(const char* id, bool info = false) {
    // The builder is looked up by its score for this algorithm, as several may answer to one id.
    AnnotatorBuilder* b =
        best_annotator_builder(info ? infoAnnotatorRegistry() : formatAnnotatorRegistry(), id, algo.get());
    EXPECT_NE(b, nullptr) << id;
    auto a = b->create(0);
    // The header list ends at a null id. All the ids a builder declares are switched on, not just
    // the one asked for, which is how one annotator can be checked for several fields.
    for (const AnnotationHeaderLine* l = b->lines; l->id; ++l) (l->kind == 1 ? a->infoIds : a->formatIds).insert(l->id);
    return a;
  }
  std::string refText;
  std::vector<std::string> texts;
};

TEST_F(TNhaplotyperAnnotators, OnlyTNhaplotyperGetsTheSomaticBuilders) {
  gtfix::PlainCaller plain(&ctx);
  struct Id {
    const char* id;
    bool info;
  };
  const Id ids[] = {{"AD", false},       {"QSS", false},        {"ALT_F1R2", false},       {"FOXOG", false},
                    {"REF_F2R1", false}, {"NBQPS", false},      {"MEDIAN_LEFT_OFFSET", true}, {"RPA", true},
                    {"RU", true},        {"STR", true}};
  for (const Id& i : ids) {
    SCOPED_TRACE(i.id);
    AnnotatorRegistry& reg = i.info ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
    // The score decides the choice: 10 for this caller and 0 for any other puts the somatic
    // builder first here, and the plain caller gets a different one or none under the same id.
    AnnotatorBuilder* tn = best_annotator_builder(reg, i.id, algo.get());
    ASSERT_NE(tn, nullptr);
    EXPECT_EQ(tn->score(algo.get()), 10);
    EXPECT_EQ(tn->score(&plain), 0);
    EXPECT_NE(best_annotator_builder(reg, i.id, &plain), tn);
  }
}

TEST_F(TNhaplotyperAnnotators, AlleleDepthsAndQualitySumsCountTheirReads) {
  // r0 tumour alt; r1 tumour ref; r2 tumour alt of MAPQ 0; r3 tumour within
  // the margin; r4 tumour best for the second alternate; r5 normal alt of
  // MAPQ 0; r6 normal ref; r7 tumour alt starting after POS.
  add({false, 60, 0, {-5, 0, -9}});
  add({false, 60, 0, {0, -5, -9}});
  add({false, 0, 0, {-5, 0, -9}});
  add({false, 60, 0, {-0.1, 0, -9}});
  add({false, 60, 0, {-5, -3, 0}});
  add({true, 0, 0, {-5, 0, -9}, 980, 20});
  add({true, 60, 0, {0, -5, -9}});
  add({false, 60, 0, {-5, 0, -9}, 1001, 25});
  AnnotationContextTNnovo c = context("", {std::string(1, pileup::other_base(chr[1000])), "T"});
  VCFRecord rec;
  annotator("AD")->annotate(rec, c);
  // r3 leads by 0.1 only and counts for neither allele. A MAPQ of 0 keeps no read out of the
  // depths, in either sample.
  EXPECT_EQ(format_value(rec, "s0", "AD"), "1,4");  // r1; r0, r2, r4 (on REF against the called allele), r7
  EXPECT_EQ(format_value(rec, "s1", "AD"), "1,1");
  // The count is also left in the context, beside the record.
  EXPECT_EQ(c.normalAltCount, 1);
  annotator("QSS")->annotate(rec, c);
  // Tumour: r1 ref 30; r0 alt 30 and r7 from its first base, 7. Normal:
  // r5 alt 20 at MAPQ 0, r6 ref 30.
  EXPECT_EQ(format_value(rec, "s0", "QSS"), "30,37");
  EXPECT_EQ(format_value(rec, "s1", "QSS"), "30,20");
  EXPECT_EQ(c.normalAltQualSum, 20);
}

TEST_F(TNhaplotyperAnnotators, OrientationCountsAndTheOxoGFraction) {
  // Paired reads: read 1 forward (F1R2), read 2 reverse (F1R2), read 1
  // reverse (F2R1); an unpaired one and a tumour one of MAPQ 0 do not count.
  add({false, 60, 0x1 | 0x40, {-5, 0}});
  add({false, 60, 0x1 | 0x80 | 0x10, {-5, 0}});
  add({false, 60, 0x1 | 0x40 | 0x10, {-5, 0}});
  add({false, 60, 0, {-5, 0}});
  add({false, 0, 0x1 | 0x40, {-5, 0}});
  add({false, 60, 0x1 | 0x40, {0, -5}});
  struct Case {
    const char* name;
    std::string ref, alt, foxog;
  };
  // Of three alternate reads two are F1R2 and one F2R1, so the share is 1/3 or 2/3 depending on
  // the REF base. A and C take the F2R1 share, anything else the F1R2 share, and an indel has no
  // fraction.
  const Case cases[] = {
      {"REF A: the F2R1 share", "A", "T", "0.333"},
      {"REF C: the F2R1 share", "C", "A", "0.333"},
      {"REF G: the F1R2 share", "G", "T", "0.667"},
      {"lower-case REF: the F1R2 share", "a", "T", "0.667"},
      {"an indel", "AC", "A", "."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Only the allele texts change between the cases. The orientation counts come from the
    // likelihood rows and stay the same throughout.
    AnnotationContextTNnovo c = context(k.ref, {k.alt});
    VCFRecord rec;
    annotator("FOXOG")->annotate(rec, c);
    EXPECT_EQ(format_value(rec, "s0", "ALT_F1R2"), "2");
    EXPECT_EQ(format_value(rec, "s0", "ALT_F2R1"), "1");
    EXPECT_EQ(format_value(rec, "s0", "REF_F1R2"), "1");
    EXPECT_EQ(format_value(rec, "s0", "REF_F2R1"), "0");
    EXPECT_EQ(format_value(rec, "s0", "FOXOG"), k.foxog);
    EXPECT_EQ(format_value(rec, "s1", "FOXOG"), ".");  // no alternate read
  }
}

TEST_F(TNhaplotyperAnnotators, ReadPositionsOfTheTumoursAlternateReads) {
  // Offsets of POS 1000 in reads from 980, 990 and 970 (40 bases): 20, 10,
  // 30; a second-alternate read counts, a MAPQ 0 and a normal one do not.
  add({false, 60, 0, {-5, 0, -9}, 980});
  add({false, 60, 0, {-5, -9, 0}, 990});
  add({false, 60, 0, {-5, 0, -9}, 970});
  add({false, 0, 0, {-5, 0, -9}, 965});
  add({true, 60, 0, {-5, 0, -9}, 965});
  add({false, 60, 0, {0, -5, -9}, 961});
  AnnotationContextTNnovo c = context("", {std::string(1, pileup::other_base(chr[1000])), "T"});
  VCFRecord rec;
  annotator("MEDIAN_LEFT_OFFSET", true)->annotate(rec, c);
  EXPECT_EQ(info_value(rec, "MEDIAN_LEFT_OFFSET"), "20.00");
  // The offsets 20, 10 and 30 differ from the median 20 by 0, 10 and 10, whose median is 10. From
  // the other end of 40 bases they are 19, 29 and 9, with a median of 19.
  EXPECT_EQ(info_value(rec, "MAD_LEFT_OFFSET"), "10.00");
  EXPECT_EQ(info_value(rec, "MEDIAN_RIGHT_OFFSET"), "19.00");
  EXPECT_EQ(c.medianLeftOffset, 20.0);

  // Without a usable tumour alternate read: -1 and no field.
  status.assign(status.size(), 0);
  AnnotationContextTNnovo none = context();
  VCFRecord empty;
  annotator("MEDIAN_LEFT_OFFSET", true)->annotate(empty, none);
  EXPECT_TRUE(empty.info.empty());
  EXPECT_EQ(none.medianLeftOffset, -1.0);
  EXPECT_EQ(none.madRightOffset, -1.0);
}

TEST_F(TNhaplotyperAnnotators, RankSumsAreTheWilcoxonScoresOfTheTwoGroups) {
  // Alternate reads of quality 20 and 25, reference reads of 30, 35, 40;
  // a tumour read of MAPQ 0 stays out.
  for (int q : {20, 25}) add({false, 60, 0, {-5, 0}, 980, q});
  for (int q : {30, 35, 40}) add({false, 50, 0, {0, -5}, 985, q});
  add({false, 0, 0, {-5, 0}, 980, 2});
  AnnotationContextTNnovo c = context();
  VCFRecord rec;
  annotator("NBQPS")->annotate(rec, c);
  RankSumTest test;
  test.tail = -1;
  char want[32];
  // One pair per distinct quality in rising order, alternate count first: 20 and 25 are alternate
  // reads, 30, 35 and 40 reference reads. The sizes 2 and 3 are the group totals and have to match
  // the pairs.
  std::snprintf(want, sizeof want, "%.3f", rank_sum_zscore(test, 2, 3, {{1, 0}, {1, 0}, {0, 1}, {0, 1}, {0, 1}}));
  EXPECT_EQ(format_value(rec, "s0", "BaseQRankSumPS"), want);
  // The same layout for MAPQ: 50 is shared by the three reference reads and 60 by the two
  // alternate ones, so ties are covered here.
  std::snprintf(want, sizeof want, "%.3f", rank_sum_zscore(test, 2, 3, {{0, 3}, {2, 0}}));
  EXPECT_EQ(format_value(rec, "s0", "MQRankSumPS"), want);
  // Offsets 20 and 15 from the read ends: 19 and 15.
  std::snprintf(want, sizeof want, "%.3f", (19.0 * 2 + 15 * 3) / 5);
  EXPECT_EQ(format_value(rec, "s0", "ReadPosEndDistPS"), want);
  EXPECT_EQ(format_value(rec, "s1", "BaseQRankSumPS"), "-");
}

TEST_F(TNhaplotyperAnnotators, TandemRepeatsOfIndels) {
  // T, then five copies of CA, then G.
  window.assign(1100, 'G');
  const std::string site = "T" + std::string("CACACACACA") + "G";
  std::copy(site.begin(), site.end(), window.begin() + 1000);
  struct Case {
    const char* name;
    std::string ref, alt, ru, rpa;
    std::vector<char> bases;  // empty: the CA repeat
  };
  // The repeat counts are given before and after the event: five copies of CA become 4 by a
  // deletion and 6 by an insertion. A lone base that is deleted has no repeat around it, and an
  // SNV changes no length, so neither gets a unit.
  const Case cases[] = {
      {"CA deleted", "TCA", "T", "CA", "5,4", {}},
      {"CA inserted", "T", "TCA", "CA", "5,6", {}},
      {"a base of a three-run deleted", "TA", "T", "A", "3,2", {'T', 'A', 'A', 'A', 'G'}},
      {"a lone base deleted", "TC", "T", "-", "-", {'T', 'C', 'G', 'T', 'G'}},
      {"TG against TCACA", "TG", "TCACA", "-", "-", {}},
      {"an SNV", "T", "C", "-", "-", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (!k.bases.empty()) std::copy(k.bases.begin(), k.bases.end(), window.begin() + 1000);
    AnnotationContextTNnovo c = context(k.ref, {k.alt});
    VCFRecord rec;
    annotator("RPA", true)->annotate(rec, c);
    EXPECT_EQ(info_value(rec, "RU"), k.ru);
    EXPECT_EQ(info_value(rec, "RPA"), k.rpa);
    // STR is a flag without a value, so its presence is what is checked; it goes together with a
    // repeat unit.
    EXPECT_EQ(rec.info.count("STR"), k.ru == "-" ? 0u : 1u);
    if (k.ru != "-") {
      EXPECT_EQ(c.repeatUnit, k.ru);
    }
  }
}

TEST_F(TNhaplotyperAnnotators, WithoutClipsOnlyTheTandemAnnotatorWrites) {
  window.assign(1100, 'G');
  const std::string site = "TCACACACACAG";
  std::copy(site.begin(), site.end(), window.begin() + 1000);
  // No read was added, so the clips, rows and status are all empty.
  AnnotationContextTNnovo c = context("TCA", {"T"});
  for (const char* id : {"AD", "QSS", "FOXOG", "NBQPS"}) {
    VCFRecord rec;
    annotator(id)->annotate(rec, c);
    EXPECT_TRUE(rec.format.empty()) << id;
  }
  VCFRecord rec;
  annotator("MEDIAN_LEFT_OFFSET", true)->annotate(rec, c);
  EXPECT_TRUE(rec.info.empty());
  // The same record is used again: it was still empty after the offset annotator, so the unit
  // found now comes from this call. The alleles and the window are enough for it.
  annotator("RU", true)->annotate(rec, c);
  EXPECT_EQ(info_value(rec, "RU"), "CA");
}

}  // namespace
