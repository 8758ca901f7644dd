#pragma once
// Scoring reads against alternative consensuses of a target's window: the
// quality-weighted mismatches of a read laid on a sequence, its best
// ungapped placement, the search for the consensus that fits the reads
// best (serial, or in chunks on the thread pool with one shared best sum;
// both choose the same), and the test that a realignment leaves fewer
// high-mismatch columns than it found.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/realign/consensus.h"
#include "genome/locus.h"

class thread_coop;

// A read's placement on the best consensus: index into the alt reads and
// the read's offset in the consensus sequence.
struct Placement {
  int32_t readIdx;
  int32_t offset;
};

// Quality sum of the read's clipped bases that differ from text (both A, C,
// G or T) with the read laid at its start + shift; 99 per base past the
// text's end. Returns early, once past limit, after every 4 bases.
int32_t mismatchQualSum(Read& read, const std::string& text, Locus refStart, int leftClip, int rightClip, int shift,
                        int32_t limit);
// Quality sum of the bases of the read's own aligned blocks that differ
// from the window.
int32_t alignedMismatchQualSum(Read& read, const std::string& text, Locus refStart);
// The ungapped placement of the read on seq with the smallest score; ties
// keep shift 0, then the leftmost.
void findBestOffset(const std::string& seq, Locus refStart, AlignedRead& read, int& shift, int& score);

Consensus* cleanReads_findBestCon(const std::string& text, Locus refStart, const std::vector<AlignedRead*>& altReads,
                                  std::vector<Consensus>& altConsenses, std::vector<Placement>& placements);
Consensus* cleanReads_findBestConCoop(thread_coop* pool, const std::string& text, Locus refStart,
                                      const std::vector<AlignedRead*>& altReads, std::vector<Consensus>& altConsenses,
                                      std::vector<Placement>& placements, int chunkSize);
// Scores consensuses [first, last) into their placement rows (INT32_MIN:
// not placed), lowering the shared best sum.
void cleanReads_findBestConChunk(const std::string& text, Locus refStart, const std::vector<AlignedRead*>& altReads,
                                 std::vector<Consensus>& altConsenses, std::vector<int32_t>& placements, int first,
                                 int last, std::atomic<int32_t>& best);

// Whether the reads' new alignments leave fewer columns whose mismatch
// quality exceeds 15% of their quality than the old ones had (true when
// there were none). Only reads whose own CIGAR has at most one aligned
// operation count.
bool reducesMismatchColumns(const std::vector<AlignedRead*>& altReads, const std::string& text, Locus refStart,
                            FILE* trace);
