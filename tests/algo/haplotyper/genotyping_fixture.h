#pragma once
// A variant-calling engine that keeps the lines it writes, and reads and
// haplotypes made by hand, for the region and site genotyping tests.
#include <array>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper/site_genotyper.h"
#include "align/pairhmm/pairhmm.h"
#include "assembly/cigar_utils.h"
#include "assembly/haplotype.h"
#include "base/math/log_math.h"
#include <gtest/gtest.h>
#include "reads/read.h"
#include "reads/read_clip.h"
#include "sam/read_group.h"
#include "support/pileup_fixture.h"
#include "support/record_builder.h"

namespace gtfix {

class PlainCaller : public VariantCallAlgo {
 public:
  explicit PlainCaller(AlgoContext* ctx) : VariantCallAlgo(ctx, "Haplotyper") {}
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext&, int) override { return nullptr; }
};

// Every record it is handed becomes one VCF data line, kept in order.
class CaptureEngine : public VariantCallAlgo::Engine {
 public:
  using Engine::Engine;
  void exec(Locus, Locus) override {}
  void emit(VCFRecord& rec) override {
    std::string line;
    rec.write(line, owner.sampleNames);
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// An engine with a flat, confident reference model that holds records back
// while asked to, as the Haplotyper's does.
class GvcfEngine : public CaptureEngine, public GvcfSupport {
 public:
  using CaptureEngine::CaptureEngine;
  void emit(VCFRecord& rec) override {
    if (holding) {
      held.push_back(rec);
      return;
    }
    CaptureEngine::emit(rec);
  }
  void resetActivityBuffers(Locus positions) override {
    depths.assign(positions, 12);
    sums.assign(positions * 3, 0.0);
    for (Locus i = 0; i < positions; ++i) {
      sums[i * 3 + 1] = -5;
      sums[i * 3 + 2] = -10;
    }
  }
  void calcRefModel(Locus start, Locus end, Locus refStart, Locus refEnd, std::vector<ReadClip>& clips, int minQual,
                    int maxIndel) override {
    models.push_back({start, end, refStart, refEnd});
    EXPECT_EQ(minQual, 6);
    EXPECT_EQ(maxIndel, 10);
    modelClips.push_back(clips.size());
  }
  const int* refDepths() const override { return depths.data(); }
  const double* refLikelihoods() const override { return sums.data(); }
  void setHolding(bool on) override { holding = on; }
  std::vector<VCFRecord>& heldRecords() override { return held; }

  std::vector<int> depths;
  std::vector<double> sums;
  std::vector<std::array<Locus, 4>> models;
  std::vector<size_t> modelClips;
  bool holding = false;
  std::vector<VCFRecord> held;
};

struct Caller {
  AlgoContext ctx;
  PlainCaller algo{&ctx};
  std::unique_ptr<CaptureEngine> engine;
  ReadGroupInfo group;

  explicit Caller(int emitMode = kEmitVariant) {
    init_log10_tables(64);
    ctx.shard.contig = "chr1";
    algo.sampleNames = {"s1"};
    algo.sampleIds = {0};
    algo.sampleIndex = {0};
    algo.emitMode = emitMode;
    engine = std::make_unique<CaptureEngine>(&ctx, algo);
    group.sampleIndex = 0;
  }

  // "POS REF ALT" of every line written (POS 1-based, ALTs comma-joined).
  std::vector<std::string> sites() const {
    std::vector<std::string> out;
    for (const std::string& l : engine->lines) {
      std::vector<std::string> cols;
      size_t from = 0;
      for (int i = 0; i < 5; ++i) {
        size_t tab = l.find('\t', from);
        cols.push_back(l.substr(from, tab - from));
        from = tab + 1;
      }
      out.push_back(cols[1] + " " + cols[3] + " " + cols[4]);
    }
    return out;
  }
};

// Plain reads that own nothing: their clips cover the whole read.
struct HandReads {
  std::deque<Read> reads;
  std::deque<std::string> names;

  ReadClip add(const char* name, Locus start, Locus end, ReadGroupInfo* group) {
    names.emplace_back(name);
    Read& r = reads.emplace_back();
    r.name = names.back().c_str();
    r.pos = start;
    r.end = end;
    r.len = static_cast<int32_t>(end - start);
    r.mapq = 60;
    r.rg = group;
    ReadClip c;
    c.read = &r;
    c.soff = 0;
    c.eoff = r.len;
    c.sloc = start;
    c.eloc = end;
    return c;
  }
};

// Reads over records of their own, with bases: for the steps that align
// or score them.
struct BamReads {
  std::deque<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> list;

  Read* add(const std::string& name, Locus pos, const std::string& cigar, const std::string& seq,
            ReadGroupInfo* group, int mapq = 60) {
    testrec::Spec s;
    s.name = name;
    s.pos = static_cast<int>(pos);
    s.cigar = cigar;
    s.seq = seq;
    s.mapq = mapq;
    testrec::RecordPtr rec = testrec::make(s);
    owned.push_back(std::make_unique<BAMRead>(rec.get(), group, 0));
    list.push_back(owned.back().get());
    return owned.back().get();
  }
};

// Haplotypes over a reference string placed at a genome start; an
// alternate's CIGAR is computed against the reference.
struct Haplotypes {
  std::string refText;
  int32_t start;
  std::deque<std::string> texts;
  std::deque<Haplotype> haps;
  std::vector<const Haplotype*> list;

  Haplotypes(std::string ref, int32_t genomeStart) : refText(std::move(ref)), start(genomeStart) {
    add(refText, true, CigarUtils::fromString(std::to_string(refText.size()) + "M"));
  }
  const Haplotype* add(const std::string& bases, bool isRef, const Cigar& cigar) {
    texts.push_back(bases);
    Haplotype& h = haps.emplace_back();
    h.bases = texts.back().c_str();
    h.len = bases.size();
    h.isRef = isRef;
    h.genomeLoc.start = start;
    h.genomeLoc.stop = start + static_cast<int32_t>(refText.size());
    h.genomeLoc.contigName = "chr1";
    h.cigar = cigar;
    list.push_back(&h);
    return &h;
  }
  const Haplotype* alt(const std::string& bases) {
    Cigar c;
    CigarUtils::calculateCigar(refText.c_str(), refText.size(), bases.c_str(), bases.size(), c);
    return add(bases, false, c);
  }
};

// 200 reference bases at genome position 0, for regions in [50, 150).
inline const std::string kRegionRef =
    "CAGTTGCATCGGATCCTAGACGTTACGATTGCAGCTAGGTCATCCGAATGCTAGTCGATTCAGGCATGACTTAGCCGATAGCTTACGGTCAAGCTGATCG"
    "TACCGGATTAGCATGCTTGACCATGTAGCCTAGGATCGTACGTTGCAATCGGCTAAGTCCTGATGCATCGATTCGGACTGTAAGCTTCAGGCATACGAT";

// The region [50, 150) of kRegionRef with its reference haplotype, genotyped
// for real (likelihood model, realignment) through the caller's engine.
struct RegionFixture {
  Caller caller;
  Haplotypes haps{kRegionRef.substr(50, 100), 50};
  BamReads reads;
  qm::VarMap vars;
  RegionGenotyperSetup setup;
  PairHMM pairhmm{kPcrConservative};

  RegionFixture() {
    setup.samples = {{"s1", 0}};
    setup.pairhmm = &pairhmm;
  }
  // The reads clipped to [10, 190).
  void genotype(thread_coop* pool = nullptr) {
    setup.pool = pool;
    RegionGenotyper g(*caller.engine, setup);
    g.setReference("chr1", static_cast<Locus>(kRegionRef.size()), kRegionRef.c_str(), 0,
                   static_cast<Locus>(kRegionRef.size()));
    const Interval region{"chr1", 50, 150}, extended{"chr1", 10, 190};
    std::vector<ReadClip> taskClips;
    g.calcRegion(region, region, extended, haps.list, taskClips, reads.list, vars);
  }
};

// A clip over the whole of a read.
inline ReadClip whole_clip(Read* r) {
  ReadClip c;
  c.read = r;
  c.soff = 0;
  c.eoff = r->len;
  c.sloc = r->pos;
  c.eloc = r->end;
  return c;
}

// Reads of a tumour at 1000..1049 over four 200-base haplotypes from 950
// carrying different substitutions, every third read with a substitution of
// its own: a region whose likelihood matrix can be cut into chunks.
struct ChunkRegion {
  BamReads br;
  std::vector<ReadClip> clips;
  std::vector<std::string> haps;
  std::vector<Allele> alleles;

  ChunkRegion(const std::string& chr, ReadGroupInfo* tumour, int reads, int length, int readSub = 10) {
    for (int i = 0; i < reads; ++i) {
      const Locus pos = 1000 + static_cast<Locus>(i % 50);
      std::string seq = chr.substr(pos, static_cast<size_t>(length));
      if (i % 3 == 0) seq[readSub] = pileup::other_base(seq[readSub]);
      clips.push_back(whole_clip(br.add("r" + std::to_string(i), pos, std::to_string(length) + "M", seq, tumour)));
    }
    haps.assign(4, chr.substr(950, 200));
    haps[1][70] = pileup::other_base(haps[1][70]);
    haps[2][80] = pileup::other_base(haps[2][80], 2);
    haps[3][90] = pileup::other_base(haps[3][90], 3);
    for (size_t k = 0; k < haps.size(); ++k) alleles.emplace_back(haps[k].c_str(), 200, k == 0 ? 1u : 0u);
  }
};

}  // namespace gtfix
