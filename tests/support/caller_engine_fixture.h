#pragma once
// A variant caller built in-process over hand-written reads of chr1 (the
// read groups rg0, rg1, ... of samples s0, s1, ...) and the thread context
// of one shard for its engines, as the driver's walker would hand them.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"

class CallerEngineRun {
 public:
  AlgoContext ctx, threadCtx;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source, reads;
  std::vector<std::string> words;
  std::vector<char*> argv;
  int serial = 0;

  // A sharded run on reference, its temporary folder in dir.
  void prepare(const TempDir& dir, FAHandle* reference) {
    ctx.reference = reference;
    ctx.commandLine = "driver";
    ctx.tempDir = dir.file("tmp");
    ctx.mode = kModeShardedTraversal;
    mkdir(ctx.tempDir.c_str(), 0700);
  }
  // The run's inputs become the BAM of sam; words gets the algo's words and
  // a fresh output path in dir, argv points into them.
  void open(const TempDir& dir, const std::string& sam, const std::vector<std::string>& algoWords) {
    // Both read caches point into the inputs' handles: they go first.
    reads.reset();
    source.reset();
    in = bamfix::Inputs();
    in.open(bamfix::make_bam(dir, "in" + std::to_string(serial), sam));
    source.reset(new ReadCache(in.handles));
    ctx.reads = source.get();
    words = algoWords;
    words.push_back(dir.file("out" + std::to_string(serial++) + ".vcf"));
    argv.clear();
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }

  // threadCtx for the shard [start, end) of chr1 whose run region is region
  // (entry index of the list): its own read source holding the whole contig.
  AlgoContext* shard(Locus start, Locus end, const Contig* contig, const Contig* region, int index) {
    threadCtx = ctx;
    reads = source->clone(ctx.reference);
    threadCtx.reads = reads.get();
    reads->setContig("chr1");
    reads->advance(0, contig->end);  // the walker's window: the whole contig
    threadCtx.contig = contig;
    threadCtx.shard = Shard{"chr1", start, end, index, 0, region ? region : contig};
    return &threadCtx;
  }
};
