// The small-variant caller's active-region assembly and read realignment,
// run directly on an engine of Kelsomir built over a hand-written
// tumor-normal pair: which assemblers the mode, depth and given alleles
// pick, the given-allele haplotypes, the debug text, a real region with a
// planted SNV and deletion, and where realigned reads land.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/haplotyper/assembly_report.h"
#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/somatic/kelsomir/kelsomir.h"
#include "assembly/assembly_result_set.h"
#include "assembly/cigar_utils.h"
#include "assembly/haplotype.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "reads/realigned_read.h"
#include "support/bam_fixture.h"
#include "support/caller_engine_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

constexpr Locus kLength = 3000;
// The padded window every assembly case works on, and the planted sites.
constexpr Locus kWinStart = 1000, kWinEnd = 1300;
constexpr Locus kSnv = 1150, kDel = 1200, kDelLen = 3;
constexpr int kReadLen = 100;

// The caller's engine takes its debug switches from "dbgloc" when Kelsomir
// is built; the variable is put back afterwards.
class ScopedDbgloc {
 public:
  explicit ScopedDbgloc(const char* value) {
    if (const char* old = std::getenv("dbgloc")) old_ = old, had_ = true;
    setenv("dbgloc", value, 1);
  }
  ~ScopedDbgloc() {
    if (had_) setenv("dbgloc", old_.c_str(), 1);
    else unsetenv("dbgloc");
  }

 private:
  std::string old_;
  bool had_ = false;
};

std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct ReadText {
  std::string name;
  Locus pos;
  std::string cigar, seq;
  bool tumor;
};

class NovoAssembly : public testing::Test {
 public:
  TempDir dir;
  const std::string chr = samrun::clean_bases(static_cast<int>(kLength), 23);
  const Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  std::unique_ptr<Kelsomir> algo;
  std::unique_ptr<TNhaplotyperNovo::Engine> engine;
  ReadGroupInfo tumorGroup, normalGroup;
  gtfix::BamReads bam;
  std::vector<ReadClip> clips;
  std::string altChr;  // the tumor's contig: the SNV and the deletion planted

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
    altChr = chr;
    altChr[kSnv] = pileup::other_base(chr[kSnv]);
    altChr.erase(kDel, kDelLen);
  }
  void TearDown() override {
    engine.reset();
    algo.reset();
  }

  // Reference reads of both samples every 10 bases over the window, and
  // tumor reads every 5 bases that carry both planted variants.
  std::vector<ReadText> pairReads() const {
    std::vector<ReadText> out;
    int n = 0;
    for (Locus p = kWinStart; p + kReadLen <= kWinEnd; p += 10)
      for (bool tumor : {true, false})
        out.push_back({"ref" + std::to_string(n++), p, std::to_string(kReadLen) + "M",
                       chr.substr(p, kReadLen), tumor});
    for (Locus p = kDel - 90; p <= kSnv; p += 5) {
      const int before = static_cast<int>(kDel - p);
      out.push_back({"alt" + std::to_string(n++), p,
                     std::to_string(before) + "M" + std::to_string(kDelLen) + "D" +
                         std::to_string(kReadLen - before) + "M",
                     altChr.substr(p, kReadLen), true});
    }
    return out;
  }
  std::string samText(const std::vector<ReadText>& rs) const {
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(kLength) +
                      "\n@RG\tID:gT\tSM:TUMOR\n@RG\tID:gN\tSM:NORMAL\n";
    std::vector<ReadText> sorted = rs;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ReadText& a, const ReadText& b) { return a.pos < b.pos; });
    for (const ReadText& r : sorted)
      sam += r.name + "\t0\tchr1\t" + std::to_string(r.pos + 1) + "\t60\t" + r.cigar + "\t*\t0\t0\t" + r.seq + "\t" +
             std::string(r.seq.size(), 'I') + "\tRG:Z:" + (r.tumor ? "gT" : "gN") + "\n";
    return sam;
  }

  // Kelsomir over the pair with the debug switches of dbgloc, and the
  // engine of its small-variant caller; the clips are the pair's reads.
  TNhaplotyperNovo::Engine& make(const char* dbgloc, std::vector<std::string> more = {}) {
    const std::vector<ReadText> rs = pairReads();
    ScopedDbgloc env(dbgloc);
    std::vector<std::string> words{"Kelsomir",         "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                                   "--disable_detector", "sv"};
    words.insert(words.end(), more.begin(), more.end());
    engine.reset();
    algo.reset();
    run_.open(dir, samText(rs), words);
    algo = std::make_unique<Kelsomir>(&run_.ctx, run_.argc(), run_.argv.data());
    engine = std::make_unique<TNhaplotyperNovo::Engine>(run_.shard(0, kLength, &contig, nullptr, 0), *algo->snv_indel);
    if (clips.empty()) {
      tumorGroup.sampleIndex = algo->snv_indel->tumor_index;
      normalGroup.sampleIndex = algo->snv_indel->normal_index;
      for (const ReadText& r : rs)
        clips.push_back(gtfix::whole_clip(bam.add(r.name, r.pos, r.cigar, r.seq, r.tumor ? &tumorGroup : &normalGroup)));
    }
    return *engine;
  }

  struct Assembled {
    std::string err;
    std::vector<std::string> haplotypes;  // bases
    std::vector<std::string> events;      // of every haplotype, "kind@start-stop"
  };
  // One assembly of the window; refOnly keeps the reference reads alone.
  Assembled assemble(TNhaplotyperNovo::Engine& e, int depth, const TNhaplotyperNovoBase::VarMap& vars = {},
                     bool refOnly = false) {
    const std::string window = chr.substr(kWinStart, kWinEnd - kWinStart);
    const Interval region{"chr1", kWinStart, kWinEnd};
    Haplotype ref;
    set_reference_haplotype(ref, window.c_str(), region);
    std::vector<ReadClip> use;
    for (const ReadClip& c : clips)
      if (!refOnly || std::string(c.read->name).rfind("ref", 0) == 0) use.push_back(c);
    AssemblyResultSet set;
    Assembled out;
    out.err = captured([&] { e.assembleActiveRegion(region, ref, use, set, depth, vars); });
    for (const Haplotype* h : set.haplotypes) {
      out.haplotypes.emplace_back(h->bases, h->len);
      std::vector<Event> ev;
      h->getEvents(ref, ev, 0);
      for (const Event& x : ev)
        out.events.push_back(std::to_string(x.kind) + "@" + std::to_string(x.loc.start) + "-" +
                             std::to_string(x.loc.stop));
    }
    return out;
  }
};

// The assemblers a case ran, from the bit-4 text: the choice line names
// what the mode picked, the per-assembler lines what actually ran.
TEST_F(NovoAssembly, ModeDepthAndGivenAllelesPickTheAssemblers) {
  TNhaplotyperNovo::Engine& e = make("*#4");
  constexpr int kResample = 40;
  TNhaplotyperNovoBase::VarMap given;
  given[kSnv].push_back({-1, Allele(&chr[kSnv], 1), Allele(&altChr[kSnv], 1)});
  struct Case {
    int mode;
    int depth;
    bool given;
    char feature, local;  // the choice line
    bool fgRan;
  };
  const Case cases[] = {
      {0, 10, false, 'f', 't', false},  {0, 40, false, 'f', 't', false},  {1, 39, false, 'f', 't', false},
      {1, 40, false, 't', 'f', true},   {2, 10, false, 't', 'f', true},   {3, 10, false, 't', 't', true},
      {3, 40, false, 't', 't', true},   {4, 39, false, 'f', 't', false},  {4, 40, false, 't', 'f', true},
      {9, 39, false, 'f', 't', false},  {9, 40, false, 't', 'f', true},   {12, 39, false, 'f', 't', false},
      {12, 40, false, 't', 'f', true},
      // Given alleles: the k-mer assembly alone, whatever the mode.
      {0, 40, true, 'f', 't', false},   {1, 40, true, 'f', 't', false},   {2, 10, true, 'f', 't', false},
      {3, 10, true, 'f', 't', false},   {4, 40, true, 'f', 't', false},   {9, 40, true, 'f', 't', false},
      {12, 40, true, 'f', 't', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " depth " + std::to_string(c.depth) +
                 (c.given ? " given" : ""));
    e.param.assemble_mode = c.mode;
    e.param.resample_depth = kResample;
    const Assembled a = assemble(e, c.depth, c.given ? given : TNhaplotyperNovoBase::VarMap{});
    const size_t nClips = clips.size();
    EXPECT_TRUE(has(a.err, "chr1:1000-1300, " + std::to_string(nClips) + " reads, doFeatureAssemble=" + c.feature +
                               " doHCAssemble=" + c.local))
        << a.err.substr(0, 1500);
    EXPECT_EQ(has(a.err, "after hc assembler, got "), c.local == 't');
    EXPECT_EQ(has(a.err, "after fg assembler, got "), c.fgRan);
    // The multi-k assembler works at the smallest k-mer size only.
    EXPECT_EQ(has(a.err, "MultiKmerAssembler::runLocalAssembly_"), (c.mode & 8) && c.local == 't');
    // Every run finds the planted pair (the local assemblers with the
    // reads, the feature graph from them too).
    EXPECT_GE(a.haplotypes.size(), 2u);
    // The given allele joins the read list with its weight.
    EXPECT_EQ(has(a.err, "activeAllele:"), c.given && c.local == 't');
  }
}

// Only the plain mode 4 falls back on the feature graph when the local
// assembly found the reference alone.
TEST_F(NovoAssembly, ModeFourAloneFallsBackOnTheFeatureGraph) {
  TNhaplotyperNovo::Engine& e = make("*#4");
  e.param.resample_depth = 40;
  struct Case {
    int mode;
    bool fgRan;
  };
  for (const Case c : {Case{4, true}, Case{12, false}, Case{0, false}}) {
    SCOPED_TRACE(c.mode);
    e.param.assemble_mode = c.mode;
    const Assembled a = assemble(e, 10, {}, true);
    EXPECT_TRUE(has(a.err, "doFeatureAssemble=f doHCAssemble=t")) << a.err.substr(0, 1500);
    EXPECT_TRUE(has(a.err, "after local assembler, got 1 haplotypes on chr1:1000-1300"));
    EXPECT_EQ(has(a.err, "after fg assembler, got "), c.fgRan);
  }
}

TEST_F(NovoAssembly, GivenAllelesBecomeHaplotypesOnlyWhenTheyFit) {
  const std::string ref = "ACGTACGTACGTTGCA";  // L = 16 at 100
  const int32_t L = static_cast<int32_t>(ref.size());
  Haplotype refHap;
  const Interval at{"chr1", 100, 116};
  set_reference_haplotype(refHap, ref.c_str(), at);
  struct Case {
    uint32_t pos;
    std::string refPart, altPart;
    std::string bases, cigar;  // empty: no haplotype
  };
  const Case cases[] = {
      {100, "A", "AT", "AT" + ref.substr(1), "1M1I" + std::to_string(L - 1) + "M"},
      {103, "TAC", "T", "ACGT" + ref.substr(6), "4M2D10M"},
      {105, "C", "G", "ACGTAGGTACGTTGCA", "16M"},
      // Reaching the last base exactly, and one beyond.
      {114, "CA", "C", ref.substr(0, 15), "15M1D0M"},
      {114, "CA", "CAGG", ref + "GG", "16M2I0M"},
      {115, "AT", "A", "", ""},
      {115, "A", "", "", ""},
      {99, "TA", "T", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + " " + c.refPart + ">" + c.altPart);
    TNhaplotyperNovoBase::VarMap vars;
    vars[c.pos].push_back({-1, Allele(c.refPart.c_str(), static_cast<int32_t>(c.refPart.size())),
                           Allele(c.altPart.c_str(), static_cast<int32_t>(c.altPart.size()))});
    std::string buffer;
    const auto haps = TNhaplotyperNovoBase::Engine::givenHaplotypes(refHap, vars, buffer);
    if (c.bases.empty()) {
      EXPECT_TRUE(haps.empty());
      continue;
    }
    ASSERT_EQ(haps.size(), 1u);
    const Haplotype& h = *haps[0];
    EXPECT_EQ(std::string(h.bases, h.len), c.bases);
    EXPECT_EQ(CigarUtils::toString(h.cigar), c.cigar);
    EXPECT_EQ(h.genomeLoc.start, 100);
    EXPECT_EQ(h.genomeLoc.stop, 116);
    EXPECT_EQ(h.score, 0);
    EXPECT_FALSE(h.ownsBases);
    EXPECT_FALSE(h.isRef);
  }
  // Several alleles share one buffer, in position order.
  TNhaplotyperNovoBase::VarMap vars;
  vars[108].push_back({-1, Allele("A", 1), Allele("C", 1)});
  vars[101].push_back({-1, Allele("C", 1), Allele("CTT", 3)});
  vars[101].push_back({-1, Allele("C", 1), Allele("G", 1)});
  std::string buffer;
  const auto haps = TNhaplotyperNovoBase::Engine::givenHaplotypes(refHap, vars, buffer);
  ASSERT_EQ(haps.size(), 3u);
  EXPECT_EQ(buffer.size(), 18u + 16u + 16u);
  EXPECT_EQ(std::string(haps[0]->bases, haps[0]->len), "ACTTGTACGTACGTTGCA");
  EXPECT_EQ(std::string(haps[1]->bases, haps[1]->len), "AGGTACGTACGTTGCA");
  EXPECT_EQ(std::string(haps[2]->bases, haps[2]->len), "ACGTACGTCCGTTGCA");
  EXPECT_EQ(haps[0]->bases, buffer.data());
}

TEST_F(NovoAssembly, DebugTextComesWithBitFourOnly) {
  {
    TNhaplotyperNovo::Engine& e = make("*#4");
    const Assembled a = assemble(e, 10);
    for (const char* line :
         {"extened active region chr1:1001-1300\nrefHaplotype : ", "read clips matching haps:\n", "Total ",
          " unmatched reads\n", "p_cover\tp_distinct\to_distinct\to_cover\n", "Onco2Algo",
          "after local assembler, got "})
      EXPECT_TRUE(has(a.err, line)) << line << "\n" << a.err.substr(0, 1500);
    EXPECT_TRUE(has(a.err, "haplotype after assembleReads:" + std::to_string(a.haplotypes.size()) + "\n0 : "));
    // The read listing: the reference sequence first, flagged 'r'.
    EXPECT_TRUE(has(a.err, "ref:0-300:1:" + chr.substr(kWinStart, 300) + ":r")) << a.err.substr(0, 3000);
  }
  for (const char* dbgloc : {"*#3", "chr1:2001-2100#4", "chr2:1-5000#4"}) {
    SCOPED_TRACE(dbgloc);
    TNhaplotyperNovo::Engine& e = make(dbgloc);
    const Assembled a = assemble(e, 10);
    EXPECT_EQ(a.err, "");
    EXPECT_GE(a.haplotypes.size(), 2u);
  }
}

// A real region: the tumor reads carry an SNV and a 3-base deletion, the
// default settings assemble a haplotype holding both.
TEST_F(NovoAssembly, ThePlantedSnvAndDeletionAreAssembledTogether) {
  TNhaplotyperNovo::Engine& e = make("*#0");
  const Assembled a = assemble(e, 20);
  const std::string alt = altChr.substr(kWinStart, kWinEnd - kWinStart - kDelLen);
  ASSERT_GE(a.haplotypes.size(), 2u);
  EXPECT_EQ(a.haplotypes[0], chr.substr(kWinStart, kWinEnd - kWinStart));
  bool both = false;
  for (const std::string& h : a.haplotypes) both |= h == alt;
  EXPECT_TRUE(both);
  const std::string snv = "0@" + std::to_string(kSnv) + "-" + std::to_string(kSnv + 1);
  const std::string del = "2@" + std::to_string(kDel - 1) + "-" + std::to_string(kDel + kDelLen);
  EXPECT_NE(std::find(a.events.begin(), a.events.end(), snv), a.events.end()) << testing::PrintToString(a.events);
  EXPECT_NE(std::find(a.events.begin(), a.events.end(), del), a.events.end()) << testing::PrintToString(a.events);
}

// The assembler reads only bases of at least min_base_qual_asm: when every
// base of the tumor reads carrying the planted pair has quality 19, the pair
// is assembled at 19 and below but not at the default 20 (then the graph
// holds the reference reads alone).
TEST_F(NovoAssembly, OnlyBasesOfTheAssemblyMinimumQualityAreAssembled) {
  make("*#0");
  std::deque<std::unique_ptr<BAMRead>> low;
  std::vector<testrec::RecordPtr> records;
  clips.clear();
  for (const ReadText& r : pairReads()) {
    testrec::Spec spec;
    spec.name = r.name;
    spec.pos = static_cast<int>(r.pos);
    spec.cigar = r.cigar;
    spec.seq = r.seq;
    spec.mapq = 60;
    spec.qual.assign(r.seq.size(), r.name.rfind("alt", 0) == 0 ? 19 : 40);
    records.push_back(testrec::make(spec));
    low.push_back(std::make_unique<BAMRead>(records.back().get(), r.tumor ? &tumorGroup : &normalGroup, 0));
    clips.push_back(gtfix::whole_clip(low.back().get()));
  }
  const std::string alt = altChr.substr(kWinStart, kWinEnd - kWinStart - kDelLen);
  struct Case {
    std::vector<std::string> words;
    bool assembled;
  };
  const Case cases[] = {{{}, false}, {{"--min_base_qual_asm", "20"}, false}, {{"--min_base_qual_asm", "19"}, true},
                        {{"--min_base_qual_asm", "10"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Assembled a = assemble(make("*#0", c.words), 20);
    EXPECT_EQ(std::find(a.haplotypes.begin(), a.haplotypes.end(), alt) != a.haplotypes.end(), c.assembled);
    if (!c.assembled) {
      EXPECT_EQ(a.haplotypes.size(), 1u);
    }
  }
  engine.reset();
  algo.reset();
}

// Realignment over hand-made haplotypes of a 120-base window at 1000: a
// random stretch with a run of eight A's at 60.
class NovoRealign : public NovoAssembly {
 public:
  std::string window;
  std::unique_ptr<gtfix::Haplotypes> haps;

  void build() {
    window = samrun::clean_bases(60, 5) + "AAAAAAAA" + samrun::clean_bases(52, 9);
    // The random stretches must not run the A's on.
    window[59] = window[59] == 'A' ? 'C' : window[59];
    window[68] = window[68] == 'A' ? 'G' : window[68];
    haps = std::make_unique<gtfix::Haplotypes>(window, 1000);
  }
  const Haplotype* hap(const std::string& bases, const std::string& cigar) {
    return haps->add(bases, false, CigarUtils::fromString(cigar));
  }
};

TEST_F(NovoRealign, ReadsLandWhereTheirHaplotypeSaysOnTheReference) {
  TNhaplotyperNovo::Engine& e = make("*#0");
  build();
  std::string snvHap = window;
  snvHap[30] = pileup::other_base(window[30]);
  // Inserted bases unlike the anchor, a deletion whose ends differ: neither
  // can be shifted left.
  const std::string insHap = window.substr(0, 41) + std::string(3, pileup::other_base(window[40])) + window.substr(41);
  ASSERT_NE(window[19], window[23]);
  const std::string delHap = window.substr(0, 20) + window.substr(24);
  // Three A's of the run deleted: a read starting inside the run aligns
  // with a deletion first once the deletion is shifted left.
  const std::string runHap = window.substr(0, 65) + window.substr(68);
  hap(snvHap, "120M");
  hap(insHap, "41M3I79M");
  hap(delHap, "20M4D96M");
  hap(runHap, "65M3D52M");
  struct Case {
    const char* name;
    int hapIndex;
    std::string seq;
    Locus pos;
    const char* cigar;
  };
  const Case cases[] = {
      {"reference", 0, window.substr(10, 40), 1010, "40M"},
      {"SNV", 1, snvHap.substr(15, 40), 1015, "40M"},
      {"insertion", 2, insHap.substr(25, 40), 1025, "16M3I21M"},
      {"deletion", 3, delHap.substr(5, 40), 1005, "15M4D25M"},
      {"leading deletion", 4, runHap.substr(62, 40), 1065, "40M"},
  };
  ReadGroupInfo* rg = &tumorGroup;
  gtfix::BamReads br;
  std::vector<ReadClip> copy;
  std::vector<double> lk;
  std::vector<Allele> alleles(haps->list.size());
  for (const Case& c : cases) {
    // Each read keeps a stand-in alignment of its own length at 1000.
    copy.push_back(gtfix::whole_clip(br.add(c.name, 1000, std::to_string(c.seq.size()) + "M", c.seq, rg)));
    for (size_t h = 0; h < haps->list.size(); ++h) lk.push_back(static_cast<int>(h) == c.hapIndex ? -1.0 : -30.0);
  }
  // The leading-deletion case really composes to one before the left shift.
  {
    Cigar composed, shifted;
    const int off = CigarUtils::composeCigars(CigarUtils::fromString("40M"), haps->list[4]->cigar, composed, 62);
    EXPECT_EQ(CigarUtils::toString(composed), "3M3D37M");
    CigarUtils::leftAlignCigarSequentially(composed, window.c_str(), window.size(), cases[4].seq.c_str(), 40, off, 0,
                                           shifted, false);
    EXPECT_EQ(bam_cigar_op(shifted.front()), static_cast<uint32_t>(BAM_CDEL)) << CigarUtils::toString(shifted);
  }
  std::vector<const Haplotype*> outHaps;
  // Bit 0x10 checks that every CIGAR covers the read exactly.
  e.realign(*haps->list[0], haps->list, alleles, lk, 0x10, outHaps, copy);
  EXPECT_EQ(outHaps, haps->list);
  for (size_t i = 0; i < copy.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto* r = dynamic_cast<RealignedRead*>(copy[i].read);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->haplotypeIndex, cases[i].hapIndex);
    EXPECT_EQ(r->pos, cases[i].pos);
    EXPECT_EQ(read_cigar_string(*r), cases[i].cigar);
    delete r;
  }
}

TEST_F(NovoRealign, TiesGoToTheEarlierHaplotypeAndUnplacedReadsStay) {
  TNhaplotyperNovo::Engine& e = make("*#0");
  build();
  std::string snvHap = window;
  snvHap[30] = pileup::other_base(window[30]);
  hap(snvHap, "120M");
  constexpr uint64_t kExcluded = 0xFFF8000000000000ull;
  const double nan = std::bit_cast<double>(kExcluded);
  struct Case {
    const char* name;
    double row[2];
    int length;
    int haplotype;  // -1: keeps its alignment
  };
  const Case cases[] = {
      {"later better by 5e-5", {-2.0, -1.99995}, 40, 0},
      {"later better by 2e-4", {-2.0, -1.9998}, 40, 1},
      {"earlier better", {-1.0, -3.0}, 40, 0},
      {"not scored", {nan, 0.0}, 40, -1},
      {"no finite value", {-INFINITY, -INFINITY}, 40, -1},
      {"no bases to place", {-1.0, -3.0}, 0, -1},
  };
  gtfix::BamReads br;
  std::vector<ReadClip> clipsHere, copy;
  std::vector<double> lk;
  for (const Case& c : cases) {
    ReadClip clip = gtfix::whole_clip(br.add(c.name, 1020, "40M", window.substr(20, 40), &tumorGroup));
    clip.eoff = clip.soff + c.length;
    clipsHere.push_back(clip);
    lk.insert(lk.end(), {c.row[0], c.row[1]});
  }
  copy = clipsHere;
  std::vector<const Haplotype*> outHaps;
  const std::vector<Allele> alleles(2);
  e.realign(*haps->list[0], haps->list, alleles, lk, 0x10, outHaps, copy);
  for (size_t i = 0; i < copy.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].haplotype < 0) {
      EXPECT_EQ(copy[i].read, clipsHere[i].read);
      continue;
    }
    auto* r = dynamic_cast<RealignedRead*>(copy[i].read);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->haplotypeIndex, cases[i].haplotype);
    EXPECT_EQ(r->pos, 1020u);
    delete r;
  }
  // Without alleles nothing is realigned, but the list is still handed on.
  copy = clipsHere;
  outHaps.clear();
  e.realign(*haps->list[0], haps->list, {}, lk, 0, outHaps, copy);
  EXPECT_EQ(outHaps, haps->list);
  for (size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(copy[i].read, clipsHere[i].read);
}

// Through the driver: a strategy above 4 (bit 3 aside) would call nothing,
// so the option refuses it; 8 to 12 are the same strategies by multi-k.
TEST_F(NovoAssembly, TheDriverRefusesAssemblyStrategiesAboveFour) {
  const std::string bamPath = bamfix::make_bam(dir, "run", samText(pairReads()));
  struct Case {
    const char* mode;
    bool accepted;
  };
  for (const Case c : {Case{"5", false}, Case{"7", false}, Case{"13", false}, Case{"16", false}, Case{"4", true},
                       Case{"12", true}}) {
    SCOPED_TRACE(c.mode);
    const std::string out = dir.file(std::string("m") + c.mode + ".vcf.gz");
    const ProcessResult r = samrun::algo_run(
        "Kelsomir",
        {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--disable_detector", "sv", "--assemble_mode",
         c.mode, out},
        dir.file("ref.fa"), bamPath);
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, std::string("Kelsomir: assemble_mode val ") + c.mode + " is out of range [0, 4]")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
