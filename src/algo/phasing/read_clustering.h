#pragma once
// Local phasing of a region: its events are cut into windows of at most
// 2000 bases, and in each window the reads that cover it are grouped by
// the alleles they show. Reads of one haplotype agree, so the groups'
// centers approximate the haplotypes present in the window. Each window
// becomes a window phase block (its events, its centers as haplotypes, the
// score of every covering read against every center) and a status byte.
#include <cstdint>
#include <deque>
#include <vector>

#include "algo/phasing/phase_block.h"
#include "algo/phasing/read_haplotype.h"
#include "algo/phasing/snp_event.h"

class thread_coop;

namespace PHASER {

// One code per window event: -1 unknown, 0 the reference letter, k the
// k-th alternate letter.
using AlleleVector = std::vector<int32_t>;

struct ReadClusterParam {
  int32_t maxCenters = 4;
  int32_t maxRounds = 10;
};

// Window status bytes.
enum WindowStatus : uint8_t {
  kWindowCenters = 0,  // two or three centers
  kWindowSingle = 2,   // one center
  kWindowPoor = 3,     // one center of unknown codes
};

// The code of a read base of this quality at the event: -1 for quality 9
// or lower, a letter the event does not know, or an alternate beyond the
// third (only a site without a reference letter has four, and the center
// tables count three alternates).
int32_t alleleCode(const SNPEvent& ev, uint8_t base, uint8_t qual);

// Positions where both codes are known and differ.
int32_t centerDistance(const AlleleVector& read, const AlleleVector& center);

// The read's nearest center, or -1 when two centers are equally near, and
// its distance to the nearest.
void nearestCenter(const AlleleVector& read, const std::vector<AlleleVector>& centers, int32_t& assignment,
                   int32_t& mismatches);

void assignReadsToCenters(const std::vector<AlleleVector>& reads, const std::vector<AlleleVector>& centers,
                          std::vector<int32_t>& assignment, std::vector<int32_t>& mismatches);

// Every center becomes the majority code of its reads at each position (the
// reference where none of them knows the position).
void updateCenters(const std::vector<AlleleVector>& reads, std::vector<AlleleVector>& centers,
                   const std::vector<int32_t>& assignment);

// Grows centers from the reads that fit worst, refines them, and keeps those
// holding at least a tenth of the assigned reads. `reads` is not empty and
// its vectors have one length.
void clusterReads(const ReadClusterParam& limits, const std::vector<AlleleVector>& reads,
                  std::vector<AlleleVector>& centers, std::vector<int32_t>& assignment,
                  std::vector<int32_t>& mismatches);

// Appends one window phase block and one status byte per window of the
// region's events (sorted by position) to `windows` and `status`. The
// windows are clustered independently: with a pool of more than one worker
// (and no debug output, whose lines must keep their order) they are
// clustered on it, the same blocks in the same order.
void clusterWindows(const std::deque<SNPEvent>& events, const std::vector<ReadEvtThread>& threads,
                    const char* contig, std::deque<PhaseBlock>& windows, std::vector<uint8_t>& status,
                    thread_coop* pool = nullptr);

}  // namespace PHASER
