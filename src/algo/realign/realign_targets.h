#pragma once
// Realignment targets: short reference intervals whose reads are worth
// realigning, around an insertion or deletion that reads or known-indel
// records show, or around a cluster of known substitutions. Each step marks
// the loci of the range not searched yet and turns the marked loci into
// events, merged into one target while the reads of one reach the next.
#include <algorithm>
#include <cstdint>
#include <list>
#include <string_view>
#include <vector>

#include "genome/locus.h"
#include "vcf/vcf_event.h"

class Read;

enum : uint32_t { kLocusIndel = 0x1, kLocusPoint = 0x2, kLocusInsertion = 0x4, kLocusKnown = 0x8 };
enum : int32_t { kEventPoint = 0x1, kEventIndel = 0x2 };

// Reads carrying any of these flag or defect bits show no targets:
// unmapped, secondary, QC failure, duplicate, mate on another contig,
// malformed, MAPQ 255, MAPQ 0, bad CIGAR, skipped region.
constexpr uint32_t kTargetReadMask = 0x3F0704;

struct LocusState {
  uint32_t flags = 0;
  int32_t farestPos = -1;  // farthest end of the evidence at the locus
};

struct TargetEvent {
  TargetEvent(const char* contig, uint32_t start, uint32_t stop, int32_t farestPos, int32_t type, bool known);

  // Merges a locus event into this target.
  void merge(const TargetEvent& event);
  // Has an interval short enough to clean.
  bool cleanable() const {
    return eventStart >= 0 && eventStart <= eventStop && eventStop - eventStart <= 499;
  }
  // Where the reads of this target begin to be held back.
  uint32_t emitPoint() const {
    return eventStart >= 0 ? std::max(start, static_cast<uint32_t>(eventStart)) : start;
  }

  const char* contig;
  uint32_t start;
  uint32_t stop;
  int32_t farestPos;
  int32_t eventStart = -1;
  int32_t eventStop = -1;  // inclusive
  int32_t type;
  std::vector<int32_t> points;
  bool known;
};

// Allele classes.
enum : int {
  kAlleleNone = 0,
  kAlleleSnp = 1,
  kAlleleMnp = 2,
  kAlleleIndel = 3,
  kAlleleMixed = 4,
  kAlleleUnusable = 5,
};
int classifyAllele(std::string_view ref, int refLength, std::string_view alt);
int classifyAlleles(std::string_view ref, int refLength, const std::vector<std::string_view>& alts);

// The per-engine target search; its locus storage and interval cursor
// persist between the steps of a shard.
class TargetSearch {
 public:
  // For a new shard: intervals null with useIntervals set means the contig
  // has none (no targets at all).
  void reset(bool useIntervals, const std::vector<Interval>* intervals, uint32_t shardStart, uint32_t shardEnd);

  // Marks [a, count) from the known records (already fetched, file order)
  // and the reads overlapping it, then appends or merges its events into
  // targets. Reads carrying a bit of kTargetReadMask are passed over.
  void search(const char* contig, Locus a, Locus count, const std::vector<const VCFEvent*>& known,
              const std::list<Read*>& reads, std::vector<TargetEvent>& targets);

  std::vector<LocusState> states;

 private:
  void markKnown(Locus a, Locus count, const VCFEvent& ev);
  void markRead(Locus a, Locus count, const Read& read);
  bool inShard(uint32_t locus) const { return locus >= shardStart_ && locus < shardEnd_; }

  bool useIntervals_ = false;
  const std::vector<Interval>* intervals_ = nullptr;
  size_t cursor_ = 0;
  uint32_t shardStart_ = 0;
  uint32_t shardEnd_ = 0;
};
