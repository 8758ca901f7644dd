#pragma once
// The second stage of SV detection: every eligible breakend looks through
// the breakends after it (the rest of its contig, then the later contigs)
// for the first one whose junction k-mer lies in its own reverse
// complement with long enough matches on both sides, and files the pair.
// Both ends of one rearrangement read the same novel junction, one of them
// reverse-complemented, so such a match joins them.
//
// One job per breakend; jobs only read the tables and write the keyed pair
// map under a lock, so the map is the same whatever the threads or the
// order in which jobs finish.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/detect_svs.h"
#include "algo/sv/sv_records.h"

class thread_coop;

// The settings every job of one pairing stage reads.
struct BndPairingSettings {
  int minReadSupport = 3;
  unsigned minMatchLen = 30;
  unsigned k = 20;
  unsigned minSvSize = 0;      // same-contig breakends must lie further apart
  unsigned maxDist = 2147483647u;  // and no further than this
  unsigned minExt = 10;        // matched bases on each side of the k-mer centre
  unsigned long bufWords = 0;  // words of the longest sequence in the table
};

// What the jobs share: the read-only tables, the pair map and the progress
// count, each under its own mutex (a job never holds both).
struct BndPairingStage {
  const SeedTable& table;
  const GroupTable& groups;
  const std::map<std::string, int>& contigIndex;
  BndPairingSettings settings;
  unsigned long total = 0;  // comparisons of the whole stage, n(n-1)/2
  double startTime = 0;     // wall_time_seconds at the start

  // The junction k-mers of the table, one row per contig in table order,
  // so the scan reads them from contiguous memory.
  std::vector<std::vector<uint64_t>> keys;

  BreakendPairMap pairs;
  unsigned long progress = 0;
  std::mutex pairsMutex;
  std::mutex progressMutex;

  BndPairingStage(const SeedTable& t, const GroupTable& g, const std::map<std::string, int>& c)
      : table(t), groups(g), contigIndex(c) {}
  BndPairingStage(const BndPairingStage&) = delete;
  BndPairingStage& operator=(const BndPairingStage&) = delete;
};

// Fills the stage's k-mer rows from its table; before any job.
void prepareBndPairing(BndPairingStage& stage);
// The job of breakend idx of contig entry it.
void PairBNDs(SeedTable::const_iterator it, unsigned idx, BndPairingStage& stage);

// Whether the count moving from before to after crosses a multiple of 5
// per cent of total (never when total is 0).
bool crossesProgressStep(unsigned long before, unsigned long after, unsigned long total);
// The progress line when the count moved from `before` to `after` across a
// multiple of 5 per cent of `total` (none when total is 0); else empty.
std::string pairingProgressLine(unsigned long before, unsigned long after, unsigned long total, double elapsed,
                                long curMb, long peakMb);
// The same line for any stage: "TNsv <stage> stage: progress ...".
std::string stageProgressLine(const char* stage, unsigned long before, unsigned long after, unsigned long total,
                              double elapsed, long curMb, long peakMb);

// Runs one job per seed-table entry in table order (on the pool when given)
// into stage.pairs, with total n(n-1)/2; the caller owns the pair objects
// (deleteBreakendPairs). A failing job leaves no pair behind.
void pairBreakends(thread_coop* pool, BndPairingStage& stage);
