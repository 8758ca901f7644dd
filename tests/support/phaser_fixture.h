#pragma once
// The variant phaser over small hand-written inputs without the driver: a
// reference of two contigs, reads from SAM text, an input VCF, the algo
// made from its words, and a walk of one shard through an engine as the
// driver's walker does it (widened window, read window advanced ahead of
// each step and released behind the engine's window start).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "algo/phasing/phasing_engine.h"
#include "algo/phasing/variant_phaser.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_run_fixture.h"

namespace phaserfix {

inline constexpr char kC1[] = "c1";
inline constexpr char kC2[] = "c2";
inline constexpr Locus kC1Length = 60000;
inline constexpr Locus kC2Length = 30000;

inline const std::string& c1Bases() {
  static const std::string s = samrun::bases(kC1Length, 11);
  return s;
}

// A forward read of c1 matching the reference, every base of quality 30.
inline std::string read(const std::string& name, Locus start, Locus length) {
  return name + "\t0\tc1\t" + std::to_string(start + 1) + "\t60\t" + std::to_string(length) + "M\t*\t0\t0\t" +
         c1Bases().substr(start, length) + "\t" + std::string(length, '?') + "\tRG:Z:g\n";
}

// A heterozygous SNP record of c1 at the 0-based position.
inline std::string het(const char* contig, Locus pos, const std::string& gt = "0/1") {
  return std::string(contig) + "\t" + std::to_string(pos + 1) + "\t.\tA\tG\t50\tPASS\t.\tGT\t" + gt + "\n";
}

class PhaserInputs {
 public:
  // Writes the inputs; `reads` are SAM rows of c1 in coordinate order,
  // `records` VCF rows in genome order.
  void write(const std::string& reads, const std::string& records) {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"),
                                        {{kC1, c1Bases()}, {kC2, samrun::bases(kC2Length, 12)}}));
    const std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(kC1Length) +
                               "\n@SQ\tSN:c2\tLN:" + std::to_string(kC2Length) + "\n@RG\tID:g\tSM:S1\n";
    ASSERT_TRUE(samrun::write_bam(dir.file("reads.bam"), header + reads));
    std::string vcf = vcfrun::header({{kC1, static_cast<int>(kC1Length)}, {kC2, static_cast<int>(kC2Length)}},
                                     {"S1"});
    vcf.insert(vcf.find('\n') + 1, "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n");
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("in.vcf.gz"), vcf + records));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    bams.open(dir.file("reads.bam"));
    source = std::make_unique<ReadCache>(bams.handles);
    ctx.reference = reference.get();
    ctx.reads = source.get();
    ctx.commandLine = "driver";
  }

  // The algo of `words` (the output last), started: its outputs are open.
  std::unique_ptr<VariantPhaser> phaser(std::vector<std::string> words) {
    std::vector<char*> argv;
    std::string name = "VariantPhaser";
    argv.push_back(name.data());
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    optind = 1;
    auto vp = std::make_unique<VariantPhaser>(&ctx, static_cast<int>(argv.size()) - 1, argv.data());
    vp->start();
    return vp;
  }

  TempDir dir;
  std::unique_ptr<FAHandle> reference;
  bamfix::Inputs bams;
  std::unique_ptr<ReadCache> source;
  AlgoContext ctx;
};

// One worker thread's view: its own reference and read source.
class Walker {
 public:
  explicit Walker(PhaserInputs& in) : reference(*in.reference), reads(in.source->clone(&reference)) {
    ctx.reference = &reference;
    ctx.reads = reads.get();
  }

  // Runs the shard [start, end) of the contig through the engine in steps
  // of `step`; afterStep(stepBegin) is called after every step.
  template <class AfterStep>
  std::unique_ptr<Algo::Result> walk(Algo::Engine& engine, const char* contig, Locus start, Locus end,
                                     AfterStep afterStep, Locus step = 1000) {
    contigEntry = {contig, 0, std::string(contig) == kC1 ? kC1Length : kC2Length};
    ctx.shard = Shard{contig, start, end};
    ctx.contig = &contigEntry;
    reads->setContig(contig);
    engine.prepare();
    Locus from = engine.begin;
    const Locus maxEnd = std::min(std::max(end, engine.end), contigEntry.end);
    for (Locus pos = start; pos < end; pos += step) {
      const Locus stepEnd = std::min(pos + step, end);
      const Locus to = maxEnd - end + stepEnd;
      if (from < to) reads->advance(from, to);
      engine.exec(pos, stepEnd);
      from = std::min(stepEnd, engine.begin);
      afterStep(pos);
    }
    return engine.done();
  }

  std::unique_ptr<Algo::Result> walk(Algo::Engine& engine, const char* contig, Locus start, Locus end) {
    return walk(engine, contig, start, end, [](Locus) {});
  }

  FAHandle reference;
  std::unique_ptr<ReadCache> reads;
  Contig contigEntry;
  AlgoContext ctx;
};

}  // namespace phaserfix
