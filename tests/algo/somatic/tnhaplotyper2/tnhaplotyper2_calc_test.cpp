// TNhaplotyper2's region calling in-process over hand-made haplotypes and
// reads: the variant map, which clips are scored, realignment, the chunked
// pair-HMM, fragments and per-allele likelihoods, and discordant-read
// thinning.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "genome/fasta.h"
#include "reads/realigned_read.h"
#include "sam/read_header.h"
#include "support/caller_engine_fixture.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/test_pool.h"

namespace {

using Sorted = std::vector<std::pair<std::string, int>>;

constexpr Locus kLength = 3000;
// This bit pattern is a quiet NaN with the sign bit set. A NaN never compares equal, not even to
// itself, so the test of an excluded clip compares the raw 64 bits instead of the doubles.
constexpr uint64_t kExcluded = 0xFFF8000000000000ull;
const double kInf = std::numeric_limits<double>::infinity();

// A chunk job that fails when it starts at failAt.
class CalcEngine : public TNhaplotyper2::Engine {
 public:
  using TNhaplotyper2::Engine::Engine;
  // The check comes before the call to the base class, so a failing chunk throws without computing
  // its reads. Here b is the index of the chunk's first read and e bounds the chunk.
  void pairhmmChunk(const std::vector<ReadClip>& clips, const std::vector<Allele>& haps, double* out, unsigned b,
                    unsigned e, int debug) override {
    if (b == failAt) throw std::runtime_error("chunk at " + std::to_string(b) + " failed");
    TNhaplotyper2::Engine::pairhmmChunk(clips, haps, out, b, e, debug);
  }
  // With the largest unsigned value no chunk of these small regions starts there, so the engine
  // acts like its base until a test sets another index.
  unsigned failAt = ~0u;
};

// Gives a test a reference of random bases, a started algorithm and engines over the whole contig.
// start() must run before engine() or group(algo->tumor_index), because both use algo. Members are
// destroyed in reverse order, so algo, which is given the address of run_.ctx, has to be declared
// after run_. An engine's done() is called before TearDown finishes the algorithm.
class TNhaplotyper2Calc : public testing::Test {
 public:
  TempDir dir;
  std::string chr = samrun::bases(static_cast<int>(kLength), 31);
  const Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  std::unique_ptr<TNhaplotyper2> algo;
  std::vector<std::unique_ptr<ReadGroupInfo>> groups;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
  }
  // GoogleTest runs TearDown even when an ASSERT in SetUp kept the test body from running, and
  // then algo is still null.
  void TearDown() override {
    if (algo) algo->finish();
  }
  // Sample s0 becomes the tumour and s1 the normal. The input is written with an empty read list,
  // since the tests hand their own reads to the engine. Words in more are added after the sample
  // options.
  void start(std::vector<std::string> more = {}) {
    std::vector<std::string> words{"TNhaplotyper2", "--tumor_sample", "s0", "--normal_sample", "s1"};
    words.insert(words.end(), more.begin(), more.end());
    run_.open(dir, pileup::sam_text(chr, {}, 2), words);
    algo = std::make_unique<TNhaplotyper2>(&run_.ctx, run_.argc(), run_.argv.data());
    algo->start();
  }
  // Builds an engine whose shard spans the contig from 0 to kLength. The pool is put into the
  // context before the engine is constructed from it; with the default null the engine has no
  // worker pool. The caller owns the engine and must call done() on it.
  std::unique_ptr<CalcEngine> engine(thread_coop* pool = nullptr) {
    AlgoContext* c = run_.shard(0, kLength, &contig, nullptr, 0);
    c->pool = pool;
    auto e = std::make_unique<CalcEngine>(c, *algo);
    e->prepare();
    return e;
  }
  // The fixture keeps ownership. Each group is a separate heap object, so the pointers already
  // given to reads stay valid when the vector grows.
  ReadGroupInfo* group(int32_t sample) {
    groups.push_back(std::make_unique<ReadGroupInfo>());
    groups.back()->sampleIndex = sample;
    return groups.back().get();
  }
};

ReadClip whole(Read* r) { return gtfix::whole_clip(r); }

std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Writes one item per record as position:REF length>ALT/haplotype, with a final "i" for an indel
// event. For example, "1009:4>G/1i " is a four-base REF at 1009 replaced by G on haplotype 1. An
// empty ALT leaves nothing between ">" and "/", as in "1010:1>/1 ".
std::string rendered(const TNhaplotyper2::VarMap& m) {
  std::string out;
  for (const auto& [pos, records] : m)
    for (const TNhaplotyper2::HapVariant& r : records)
      out += std::to_string(pos) + ":" + std::to_string(r.ref.len) + ">" + std::string(r.alt.seq, r.alt.len) + "/" +
             std::to_string(r.haplotype) + ((r.alt.flags & qm::kIndelEventFlag) ? "i" : "") + " ";
  return out;
}

TEST_F(TNhaplotyper2Calc, VariantMapsFromHandBuiltHaplotypes) {
  start();
  auto e = engine();
  const std::string ref = gtfix::kRegionRef.substr(0, 40);
  const auto sub = [&](std::string s, int at) {
    s[at] = pileup::other_base(ref[at]);
    return s;
  };
  const std::string snp = sub(ref, 10);
  const std::string mnp = sub(sub(ref, 10), 11);
  const std::string del = ref.substr(0, 10) + ref.substr(13);
  const std::string delIns = ref.substr(0, 10) + "GG" + ref.substr(13);
  // Nine reference bases, one changed base, then the reference from index 13. Under 10M3D27M the
  // changed base sits at index 9, the very base that anchors the deletion, so both events start at
  // 1009.
  const std::string snpDel = ref.substr(0, 9) + snp.substr(10, 1) + ref.substr(13);
  std::string withN = ref;
  withN[10] = 'N';
  const std::string b10 = snp.substr(10, 1), b11 = mnp.substr(11, 1);
  struct Case {
    const char* name;
    std::string alt, cigar;
    std::string want;
  };
  // The haplotypes start at 1000, so index 10 is position 1010. Deleting indexes 10 to 12 gives a
  // record at the base before, 1009, whose REF is 1 + 3 = 4 bases long, and an empty ALT at 1010,
  // 1011 and 1012. When the SNP shares the anchor, the single record carries the changed base and
  // loses its indel mark.
  const Case cases[] = {
      {"one SNP", snp, "", "1010:1>" + b10 + "/1 "},
      {"a 3-base deletion spans its deleted positions", del, "10M3D27M",
       "1009:4>" + ref.substr(9, 1) + "/1i 1010:1>/1 1011:1>/1 1012:1>/1 "},
      {"an insertion at the last deleted position", delIns, "10M3D2I27M",
       "1009:4>" + ref.substr(9, 1) + "/1i 1010:1>/1 1011:1>/1 1012:1>" + ref.substr(9, 1) + "GG/1i "},
      {"an SNP and a deletion at one start widen one record", snpDel, "10M3D27M",
       "1009:4>" + snp.substr(10, 1) + "/1 1010:1>/1 1011:1>/1 1012:1>/1 "},
      {"an N makes no record", withN, "", ""},
      {"an MNP marks its positions after the first", mnp, "", "1010:2>" + b10 + b11 + "/1 1011:1>/1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases without a cigar have an alternate as long as the reference; those with a deletion
    // name their alignment, so the test fixes where the gap lies.
    gtfix::Haplotypes haps(ref, 1000);
    if (c.cigar.empty())
      haps.alt(c.alt);
    else
      haps.add(c.alt, false, CigarUtils::fromString(c.cigar));
    TNhaplotyper2::VarMap vars;
    std::vector<Allele> alleles;
    e->buildVariants(*haps.list[0], haps.list, vars, alleles);
    EXPECT_EQ(rendered(vars), c.want);
    ASSERT_EQ(alleles.size(), 2u);
    // Flag 1 marks the reference haplotype, which is the first in the list, and the alternate
    // carries 0.
    EXPECT_EQ(alleles[0].flags, 1u);
    EXPECT_EQ(alleles[1].flags, 0u);
  }
  e->done();
}

TEST_F(TNhaplotyper2Calc, ClipsShorterThanTenBasesAreNotScored) {
  start();
  auto e = engine();
  gtfix::BamReads br;
  ReadGroupInfo* tumour = group(algo->tumor_index);
  // The two clips lie on either side of the limit, with nine and ten bases.
  std::vector<ReadClip> clips{whole(br.add("nine", 1000, "9M", chr.substr(1000, 9), tumour)),
                              whole(br.add("ten", 1000, "10M", chr.substr(1000, 10), tumour))};
  const std::vector<Allele> haps{Allele(chr.c_str() + 990, 40, 1), Allele(chr.c_str() + 991, 40, 0)};
  std::vector<int> status;
  std::vector<double> lk;
  e->pairhmm(Interval{"chr1", 1000, 1010}, Interval{"chr1", 990, 1030}, haps, clips, 0, status, lk);
  // The likelihoods are stored read by read, two haplotypes to a row. The nine-base clip owns
  // lk[0] and lk[1], the ten-base clip lk[2] and lk[3].
  ASSERT_EQ(lk.size(), 4u);
  EXPECT_EQ(std::bit_cast<uint64_t>(lk[0]), kExcluded);
  EXPECT_EQ(status, (std::vector<int>{0, TNhaplotyper2::CLIP_PASS_BASE_FILTER}));
  EXPECT_TRUE(std::isfinite(lk[2]) && std::isfinite(lk[3]));
  // The short clip is not realigned.
  std::vector<ReadClip> copy = clips;
  gtfix::Haplotypes h(chr.substr(990, 40), 990);
  h.alt(chr.substr(991, 39) + "A");
  std::vector<const Haplotype*> out;
  e->realign(*h.list[0], h.list, haps, lk, 0, out, copy);
  // An excluded clip keeps its original read pointer, while a scored one gets a new read. That is
  // why only copy[1].read is deleted here: copy[0] still points at the read that br made.
  EXPECT_EQ(copy[0].read, clips[0].read);
  EXPECT_NE(copy[1].read, clips[1].read);
  delete copy[1].read;
  e->done();
}

TEST_F(TNhaplotyper2Calc, NearTiesGoToTheSimplestHaplotype) {
  start();
  auto e = engine();
  const std::string ref = gtfix::kRegionRef.substr(0, 100);
  gtfix::Haplotypes haps(ref, 1000);
  std::string snp = ref;
  snp[50] = pileup::other_base(ref[50]);
  haps.alt(snp);                                                                  // one element
  haps.add(ref.substr(0, 50) + ref.substr(52), false, CigarUtils::fromString("50M2D48M"));  // three
  ReadGroupInfo* tumour = group(algo->tumor_index);
  gtfix::BamReads br;
  struct Case {
    const char* name;
    double row[3];
    int haplotype;
  };
  // The best value is compared with the others at a tolerance of 0.2. In the first row the
  // reference is 0.15 below the best, -2.85, and wins. In the second it is 2.15 below and drops
  // out, and the SNP, 0.05 below, beats the deletion because its cigar has one element against
  // three. In the last row the deletion leads by 8, so its longer cigar does not matter.
  const Case cases[] = {
      {"within 0.2: the reference over both", {-3.0, -2.9, -2.85}, 0},
      {"the reference too far: the SNP over the deletion", {-5.0, -2.9, -2.85}, 1},
      {"a tie of the SNP and the reference: the reference", {-2.0, -2.0, -9.0}, 0},
      {"the runner-up further than 0.2", {-2.0, -2.5, -3.0}, 0},
      {"clearly the deletion", {-9.0, -9.0, -1.0}, 2},
  };
  std::vector<ReadClip> clips;
  std::vector<double> lk;
  for (const Case& c : cases) {
    clips.push_back(whole(br.add(c.name, 1020, "40M", ref.substr(20, 40), tumour)));
    // Rows are appended in the same order as the clips, so clip i owns the three values from index
    // 3 * i, and copy[i] can later be checked against cases[i].
    lk.insert(lk.end(), c.row, c.row + 3);
  }
  std::vector<ReadClip> copy = clips;
  std::vector<const Haplotype*> out;
  std::vector<Allele> alleles(3);
  e->realign(*haps.list[0], haps.list, alleles, lk, 16, out, copy);
  // Between them the cases pick all three haplotypes, and the output list equals the input list in
  // content and order.
  EXPECT_EQ(out, haps.list);
  for (size_t i = 0; i < copy.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The cast gives null for a clip that still holds its original read, so the assertion has to
    // come before haplotypeIndex is read.
    auto* realigned = dynamic_cast<RealignedRead*>(copy[i].read);
    ASSERT_NE(realigned, nullptr);
    EXPECT_EQ(realigned->haplotypeIndex, cases[i].haplotype);
    delete realigned;
  }
  e->done();
}

TEST_F(TNhaplotyper2Calc, RealignedReadsAreLeftAlignedAndHardClippedOutsideTheirClip) {
  start();
  auto e = engine();
  // A deletion of one A in a run of four, placed at the run's end on the
  // haplotype; the read's bases beyond the clip become hard clips.
  const std::string ref = gtfix::kRegionRef.substr(0, 40) + "CAAAAG" + gtfix::kRegionRef.substr(40, 40);
  gtfix::Haplotypes haps(ref, 1000);
  const std::string alt = ref.substr(0, 44) + ref.substr(45);
  haps.add(alt, false, CigarUtils::fromString("44M1D41M"));
  ReadGroupInfo* tumour = group(algo->tumor_index);
  gtfix::BamReads br;
  ReadClip c = whole(br.add("del", 1020, "50M", alt.substr(20, 50), tumour));
  // The clip covers offsets 3 up to but not including 46, which is 43 of the read's 50 bases. That
  // leaves 3 bases before it and 4 after it, and sloc moves by the same 3 bases, from 1020 to
  // 1023.
  c.soff = 3;
  c.eoff = 46;
  c.sloc = 1023;
  ReadClip lead = whole(br.add("lead", 1020, "50M", alt.substr(20, 50), tumour));
  std::vector<ReadClip> clips{c, lead};
  std::vector<ReadClip> copy = clips;
  const std::vector<double> lk{-9.0, -1.0, -9.0, -1.0};
  std::vector<const Haplotype*> out;
  e->realign(*haps.list[0], haps.list, std::vector<Allele>(2), lk, 16, out, copy);
  auto* r = dynamic_cast<RealignedRead*>(copy[0].read);
  ASSERT_NE(r, nullptr);
  // The run of A covers 1041 to 1044, and the haplotype's cigar deletes the last one. Moved left,
  // the gap falls on 1041, so 1041 - 1023 = 18 bases match before it and 43 - 18 = 25 after it.
  // The hard clips of 3 and 4 bring the total back to 50 bases.
  EXPECT_EQ(read_cigar_string(*r), "3H18M1D25M4H");
  EXPECT_EQ(r->pos, 1023u);
  delete r;
  delete copy[1].read;
  e->done();
}

using gtfix::ChunkRegion;

TEST_F(TNhaplotyper2Calc, TheDefaultChunkHoldsAThousandCells) {
  start();
  TestPool pool(3);
  auto e = engine(&pool.pool);
  ChunkRegion region(chr, group(algo->tumor_index), 2500, 9, 5);  // too short to cost anything
  std::vector<int> status;
  std::vector<double> lk;
  const std::string err = captured(
      [&] { e->pairhmm(Interval{"chr1", 1000, 1100}, Interval{"chr1", 900, 1200}, region.alleles, region.clips, 8,
                       status, lk); });
  // 2500 reads by 4 haplotypes are 10000 cells, hence 10 chunks of 1000. The split counts all the
  // clips, although none of these nine-base reads passes the filter, as R0 shows. The first
  // interval is printed with a one-based start, 1001, and the CHUNK line with the zero-based 1000.
  EXPECT_EQ(err, "c reads after filtering:\n+chr1:1001-1100 R0xH4\nCHUNK chr1:1000-1100 R2500xH4 split into 10 chunks\n");
  e->done();
}

TEST_F(TNhaplotyper2Calc, LikelihoodsAreBitIdenticalForEveryChunkSize) {
  start();
  ChunkRegion region(chr, group(algo->tumor_index), 300, 40);
  const Interval calling{"chr1", 1000, 1100};
  std::vector<int> status;
  std::vector<double> golden;
  {
    // The expected values come from an engine without a pool, and that engine is done before the
    // pooled one is made.
    auto alone = engine();
    alone->pairhmm(calling, calling, region.alleles, region.clips, 0, status, golden);
    alone->done();
  }
  TestPool pool(7);
  auto e = engine(&pool.pool);
  // A read has four cells, one per haplotype, so 1 is smaller than a single row and 7 is no whole
  // number of rows. Neither may change a value.
  for (uint32_t chunk : {0u, 1u, 7u, 1000u}) {
    SCOPED_TRACE(chunk);
    e->param.phmm_chunk_size = chunk;
    std::vector<double> lk;
    e->pairhmm(calling, calling, region.alleles, region.clips, 0, status, lk);
    ASSERT_EQ(lk.size(), golden.size());
    // Comparing bits is stricter than comparing doubles: it tells 0.0 from -0.0 and lets identical
    // NaNs match.
    for (size_t i = 0; i < lk.size(); ++i) ASSERT_EQ(std::bit_cast<uint64_t>(lk[i]), std::bit_cast<uint64_t>(golden[i]));
  }
  e->done();
}

TEST_F(TNhaplotyper2Calc, AFailingChunkEndsTheRegionWithItsMessage) {
  start();
  ChunkRegion region(chr, group(algo->tumor_index), 300, 40);
  const Interval calling{"chr1", 1000, 1100};
  // An exception thrown inside a chunk job must reach the caller of pairhmm with its type and text
  // intact, whether the pool was made with one worker or three.
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    TestPool pool(workers);
    auto e = engine(&pool.pool);
    // With four haplotypes, 1000 cells hold 250 reads, so the second chunk starts at read 250 of
    // the 300.
    e->failAt = 250;  // the second of two chunks of 250 reads
    std::vector<int> status;
    std::vector<double> lk;
    try {
      e->pairhmm(calling, calling, region.alleles, region.clips, 0, status, lk);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& x) {
      EXPECT_STREQ(x.what(), "chunk at 250 failed");
    }
    // The engine must still shut down normally after the exception.
    e->done();
  }
}

// Fragments and allele tables over rows given by hand.
class TNhaplotyper2Alleles : public TNhaplotyper2Calc {
 public:
  gtfix::HandReads hr;
  std::vector<ReadClip> clips;
  std::vector<double> lk;
  // Adds a clip and its row of haplotype values together, which keeps clips and lk in step. The
  // returned reference is good only until the next add, because the vector may move its elements.
  ReadClip& add(const char* name, Locus s, Locus t, std::vector<double> row, bool tumour = true) {
    clips.push_back(hr.add(name, s, t, group(tumour ? algo->tumor_index : algo->normal_index)));
    lk.insert(lk.end(), row.begin(), row.end());
    return clips.back();
  }
};

TEST_F(TNhaplotyper2Alleles, MatesJoinIntoOneFragment) {
  start();
  auto e = engine();
  add("pair", 1000, 1050, {-1.0, -2.0});
  add("pair", 1100, 1150, {-0.5, -0.25});
  add("x", 1000, 1050, {-1.0, -1.0});
  add("x", 1010, 1060, {-2.0, -2.0}).read->flag = 0x800;
  add("x", 1020, 1070, {-3.0, -3.0});
  add("x", 1030, 1080, {-4.0, -4.0});
  add("lone", 1200, 1250, {std::nan(""), 0.0});
  TNhaplotyper2::Engine::Fragments f;
  e->joinFragments(clips, lk, 2, f);
  ASSERT_NE(f.row[0], nullptr);
  // Mates are joined by adding their log values per haplotype: -1.0 + -0.5 = -1.5 and -2.0 + -0.25
  // = -2.25. The sum is stored at the index of the first clip of the name, and the mate's own
  // entry stays null.
  EXPECT_EQ(f.row[0][0], -1.5);
  EXPECT_EQ(f.row[0][1], -2.25);
  // The span reaches two bases past the clips on both sides: 1000 - 2 = 998 and 1150 + 2 = 1152.
  EXPECT_EQ(f.start[0], 998);
  EXPECT_EQ(f.end[0], 1152);
  EXPECT_EQ(f.row[1], nullptr);
  // The rows up to the second clean clip (the third): the supplementary
  // second counts, the fourth does not; the span is the two clean clips'.
  ASSERT_NE(f.row[2], nullptr);
  EXPECT_EQ(f.row[2][0], -6.0);
  EXPECT_EQ(f.start[2], 998);
  EXPECT_EQ(f.end[2], 1072);
  EXPECT_EQ(f.row[3], nullptr);
  EXPECT_EQ(f.row[5], nullptr);
  // The clip without a mate, whose row holds a NaN, gets no fragment row.
  EXPECT_EQ(f.row[6], nullptr);
  e->done();
}

TEST_F(TNhaplotyper2Alleles, AllelesAreWrittenAgainstTheLongestRefWithTheirHaplotypesBestValues) {
  start();
  auto e = engine();
  std::list<Read*> none;
  e->fetchRegion(Interval{"chr1", 900, 1200}, none);
  const char* r = chr.c_str() + 1000;  // REF bases at 1000
  const std::string snv = std::string(1, pileup::other_base(r[0]));
  const std::string given = std::string(1, pileup::other_base(r[0], 2));
  // Haplotypes 1 and 3 share one SNV, haplotype 2 carries a three-base deletion, and index -1
  // marks the given allele, which no haplotype carries. Haplotypes 0 and 4 have no record and so
  // count as reference.
  std::vector<TNhaplotyper2::HapVariant> records{
      {1, Allele(r, 1), Allele(snv.c_str(), 1)},
      {2, Allele(r, 4), Allele(r, 1, qm::kIndelEventFlag)},
      {3, Allele(r, 1), Allele(snv.c_str(), 1)},
      {-1, Allele(nullptr, 1), Allele(given.c_str(), 1)},
  };
  const std::vector<TNhaplotyper2::HapVariant> givenList{{-1, Allele(r, 1), Allele(given.c_str(), 1)}};
  // The longest REF covers 1000 to 1003. The second read starts at 1004, just past it, and still
  // counts as overlapping; the third, at 1100, does not.
  add("a", 950, 1000, {-1.0, -2.0, -3.0, -4.0, -5.0});
  add("b", 1004, 1054, {-1.0, -2.0, -3.0, -4.0, -5.0});
  add("far", 1100, 1150, {-1.0, -2.0, -3.0, -4.0, -5.0});
  std::vector<Allele> haps(5);
  std::vector<int> status{3, 3, 3};
  std::vector<char> buffer(64);
  char* cursor = buffer.data();
  const std::string err = captured([&] {
    const Allele ref = e->computeAlleleLikelihoods(1000, clips, haps, records, &givenList, 0x100, cursor, lk, nullptr,
                                                   status);
    EXPECT_EQ(std::string(ref.seq, ref.len), std::string(r, 4));
  });
  const std::string tail(r + 1, 3);
  ASSERT_EQ(e->alleles.size(), 3u);
  EXPECT_EQ(e->alleles[0].toString(), snv + tail);  // the deletion's extra REF bases
  EXPECT_EQ(e->alleles[0].flags, 3u);
  EXPECT_EQ(e->alleles[1].toString(), std::string(1, r[0]));
  EXPECT_EQ(e->alleles[2].toString(), given + tail);
  EXPECT_EQ(e->forced, (std::vector<int>{0, 0, 1}));
  // The first list belongs to the reference and the others follow the order of the alleles. The
  // given allele's list is empty.
  EXPECT_EQ(e->hapLists, (std::vector<std::vector<int>>{{0, 4}, {1, 3}, {2}, {}}));
  // Independent mates would need status 7: only overlapping reads that
  // carry bits 1 and 2 get rows here.
  EXPECT_EQ(status, (std::vector<int>{7, 7, 3}));
  // An allele takes the best value among its haplotypes: the reference has max(-1, -5) = -1, the
  // SNV max(-2, -4) = -2 and the deletion -3. An allele with no haplotype gets minus infinity.
  // Rows are four values wide, so index 8 opens the third read's row, which is NaN for want of
  // overlap.
  const std::vector<double> row(e->readLikelihoods.begin(), e->readLikelihoods.begin() + 4);
  EXPECT_EQ(row, (std::vector<double>{-1.0, -2.0, -3.0, -kInf}));
  EXPECT_TRUE(std::isnan(e->readLikelihoods[8]));
  const std::string want = "Events at loc 1001\n[" + std::string(r, 4) + "*, " + snv + tail + ", " + r[0] + ", " +
                           given + tail + "]\n0 4\n1 3\n2\n\norg read likelihoods per allele\n";
  EXPECT_EQ(err.substr(0, want.size()), want);
  // The debug table prints natural logarithms: -1, -2 and -3 in log10 times 2.3026 give -2.30,
  // -4.61 and -6.91.
  EXPECT_NE(err.find("\t-2.30\t-4.61\t-6.91\t-inf\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Tumor reads: 2, normal reads: 0\n"), std::string::npos) << err;
  ASSERT_EQ(e->sortedAlleles.size(), 4u);
  EXPECT_EQ(e->sortedAlleles[0], (std::pair<std::string, int>(std::string(r, 4), 0)));
  e->done();
}

TEST_F(TNhaplotyper2Alleles, StatusSevenIsRequiredOnlyOfIndependentMates) {
  start();
  auto e = engine();
  add("a", 1000, 1050, {-1.0, -2.0});
  add("a", 1100, 1150, {-1.0, -2.0});
  const char* r = chr.c_str() + 1010;
  const std::string alt(1, pileup::other_base(r[0]));
  std::vector<TNhaplotyper2::HapVariant> records{{1, Allele(r, 1), Allele(alt.c_str(), 1)}};
  std::vector<Allele> haps(2);
  std::vector<char> buffer(16);
  for (bool joined : {false, true}) {
    SCOPED_TRACE(joined);
    // Status, cursor and records are set afresh in both passes, so what one call changes cannot
    // reach the next.
    std::vector<int> status{1, 1};  // not well modelled
    TNhaplotyper2::Engine::Fragments f;
    e->joinFragments(clips, lk, 2, f);
    char* cursor = buffer.data();
    std::vector<TNhaplotyper2::HapVariant> copy = records;
    e->computeAlleleLikelihoods(1010, clips, haps, copy, nullptr, 0, cursor, lk, joined ? &f : nullptr, status);
    // Status 1 lacks bit 2. Without fragments that bit is required and the read's row is NaN; with
    // fragments the same read gets its values.
    EXPECT_EQ(!std::isnan(e->readLikelihoods[0]), joined);
    EXPECT_TRUE(std::isnan(e->readLikelihoods[2]));  // the second mate does not overlap
    if (joined) {
      // The second mate lies away from the event at 1010, yet its value is included, because the
      // fragment's row was summed beforehand: -1.0 + -1.0.
      EXPECT_EQ(e->fragmentLikelihoods[0], -2.0);  // the pair's sum
      EXPECT_TRUE(std::isnan(e->fragmentLikelihoods[2]));
    }
  }
  // A position whose ALTs are all empty builds nothing.
  std::vector<TNhaplotyper2::HapVariant> spanning{{1, Allele(r, 1), Allele(r, 0)}};
  std::vector<int> status{3, 3};
  char* cursor = buffer.data();
  EXPECT_EQ(e->computeAlleleLikelihoods(1010, clips, haps, spanning, nullptr, 0, cursor, lk, nullptr, status).len, 0);
  e->done();
}

TEST_F(TNhaplotyper2Alleles, AClipSoftClippedAtTheContigStartOverlapsEventsThere) {
  start();
  auto e = engine();
  ReadClip& c = add("start", 0, 40, {-1.0, -2.0});
  // The unclipped start is 0 - 5 = -5, so the overlap test has to work with a start below zero.
  c.soff = 5;  // its five soft-clipped bases lie before the contig
  const std::string alt(1, pileup::other_base(chr[0]));
  std::vector<TNhaplotyper2::HapVariant> records{{1, Allele(chr.c_str(), 1), Allele(alt.c_str(), 1)}};
  std::vector<Allele> haps(2);
  std::vector<char> buffer(16);
  char* cursor = buffer.data();
  std::vector<int> status{3};
  e->computeAlleleLikelihoods(0, clips, haps, records, nullptr, 0, cursor, lk, nullptr, status);
  // The overlap adds bit 4 to the initial 3.
  EXPECT_EQ(status[0], 7);
  EXPECT_EQ(e->readLikelihoods[1], -2.0);
  e->done();
}

// Reads decided for their alleles by hand-set rows, all tumour.
class TNhaplotyper2Contamination : public TNhaplotyper2Alleles {
 public:
  std::vector<int> status;
  // n reads of allele a among nAllele, each clearly decided.
  void reads(std::unique_ptr<CalcEngine>& e, int nAllele, int a, int n, double margin = 1.0) {
    for (int i = 0; i < n; ++i) {
      const std::string& name = names.emplace_back("a" + std::to_string(a) + "_" + std::to_string(i));
      clips.push_back(hr.add(name.c_str(), 1000, 1050, tumour));
      // Allele a leads every other allele by margin. The default of 1.0 decides the read, while a
      // small margin leaves it undecided. The rows go straight into the engine, so a new case
      // needs a new engine as well as empty clips and status.
      for (int k = 0; k < nAllele; ++k) e->readLikelihoods.push_back(k == a ? -1.0 : -1.0 - margin);
      status.push_back(7);
    }
  }
  std::string kept() const {
    std::string out;
    for (int s : status) out += (s & TNhaplotyper2::CLIP_PASS_CONTAMINATION) ? '1' : '0';
    return out;
  }
  // A deque does not move its strings when it grows at the end, so the character pointers passed
  // to hr.add stay valid.
  std::deque<std::string> names;
  ReadGroupInfo* tumour = nullptr;
};

TEST_F(TNhaplotyper2Contamination, TheExamplesOfTheRemoval) {
  start();
  const Sorted two{{"A", 0}, {"C", 1}}, three{{"A", 0}, {"C", 1}, {"G", 2}};
  struct Case {
    const char* name;
    double frac;
    int mode;
    std::vector<int> counts;
    Sorted sorted;
    std::string kept;
    std::string targetLine;  // empty: none printed
  };
  // At 0.04, 20 reads give 0.8, less than one read to remove. At 0.1, 43 reads give 4.3, yet only
  // the three ALT reads go and REF stays at 40. In the last case 40 reads give 4, taken as two
  // from the first allele and two from the third, while the 18 of the second stay.
  const Case cases[] = {
      {"no fraction: every read passes", 0.0, 1, {40, 3}, two, std::string(43, '1'), ""},
      {"20 reads at 0.04 remove nothing", 0.04, 1, {17, 3}, two, std::string(20, '1'), ""},
      {"REF 40, ALT 3: the ALT reads go", 0.1, 1, {40, 3}, two, std::string(40, '1') + "000",
       "counts:\t40\t3\ntarget:\t40\t0\n"},
      {"mode 0 removes the first reads of each allele", 0.1, 0, {20, 18, 2}, three,
       "00" + std::string(18, '1') + std::string(18, '1') + "00", "counts:\t20\t18\t2\ntarget:\t18\t18\t0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = engine();
    tumour = group(algo->tumor_index);
    clips.clear();
    status.clear();
    // The engine's list holds the alternates alone, hence one fewer than the counts, which begin
    // with the reference.
    e->alleles.assign(c.counts.size() - 1, Allele("C", 1));
    for (size_t a = 0; a < c.counts.size(); ++a) reads(e, static_cast<int>(c.counts.size()), static_cast<int>(a), c.counts[a]);
    e->param.tumor_contamination_frac = c.frac;
    e->param.contamination_downsample_mode = c.mode;
    const std::string err = captured([&] { e->filterContamination(clips, c.sorted, 0x100, status); });
    EXPECT_EQ(kept(), c.kept);
    const size_t at = err.find("counts:");
    EXPECT_EQ(at == std::string::npos ? "" : err.substr(at, c.targetLine.size()), c.targetLine) << err;
    // The sample's heading depends on the fraction alone: it is printed even when the result is
    // that no read is removed.
    EXPECT_EQ(err.find("contaminationDownsampling for sample s0") != std::string::npos, c.frac > 0) << err;
    EXPECT_NE(err.find("read filtered by contamination downsample\n"), std::string::npos);
    e->done();
  }
}

TEST_F(TNhaplotyper2Contamination, UndecidedReadsAreNeitherCountedNorRemoved) {
  start();
  auto e = engine();
  tumour = group(algo->tumor_index);
  e->alleles.assign(1, Allele("C", 1));
  reads(e, 2, 1, 5, 0.2);  // beats the reference by 0.2 only
  reads(e, 2, 1, 2);
  reads(e, 2, 0, 10);
  // Six to remove: the target 7/0 (three of each, the first pair to
  // score 0) takes both decided ALT reads and the first three REF reads; in
  // read order the undecided would have gone first.
  e->param.tumor_contamination_frac = 0.5;
  e->param.contamination_downsample_mode = 0;
  const std::string err = captured([&] { e->filterContamination(clips, Sorted{{"A", 0}, {"C", 1}}, 0x100, status); });
  // The five undecided reads pass, both ALT reads go, and the reference falls from 10 to 7. Five
  // reads are removed rather than six, because the ALT has only two to give. The total of 12 below
  // is 2 + 10, without the undecided.
  EXPECT_EQ(kept(), "11111" "00" "000" + std::string(7, '1'));
  EXPECT_NE(err.find("totalValidRead 12 numReadsToRemove 6\n"), std::string::npos) << err;
  e->done();
}

TEST(TNhaplotyper2Dedup, DiscordantReadsKeepOneOfAGroupHoldingMoreThanHalf) {
  ReadHeader header;
  for (const char* name : {"chr1", "chrX", "chrY"}) header.contigs.push_back(Contig{name, 0, 1000});
  ReadGroupInfo rg;
  rg.sampleIndex = 0;
  rg.header = &header;
  gtfix::HandReads hr;
  const auto read = [&](const char* name, int32_t mate, int32_t isize = 0) {
    Read* r = hr.add(name, 100, 150, &rg).read;
    // These are the SAM flags for a paired read and for the first read of its pair.
    r->flag = 0x1 | 0x40;
    r->tid = 0;
    r->mtid = mate;
    r->isize = isize;
    return r;
  };
  std::list<Read*> reads{read("x1", 1), read("x2", 1), read("y", 2), read("near", 0, 300)};
  Read* far = read("far", 0, 1000000);
  // Moved to 500, this read no longer shares a position with the reads at 100.
  far->pos = far->end = 500;
  reads.push_back(far);
  dedupDiscordantReads(reads);
  std::string names;
  for (const Read* r : reads) names += std::string(r->name) + " ";
  // Of the three reads at 100 with a mate on another contig, two point to chrX, which is more than
  // half. The first of them stays, and both x2 and the chrY read go. The read with its mate 300
  // bases away on the same contig stays, and so does the one at 500.
  EXPECT_EQ(names, "x1 near far ");
}

}  // namespace
