#pragma once
// Matching of packed breakend sequences: the gapless overlap test at one
// shift, the seed-and-extend search over a k-mer index of a
// reverse-complemented breakend, the inserted bases between two paired
// junctions, and the clip-pair matcher that joins two breakends whose
// sequences tell the same junction. All pure over caller-owned memory.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "algo/sv/breakend.h"

// The k-mer value is its own hash: k-mers of genome text spread well.
struct KmerIdentityHash {
  size_t operator()(uint64_t v) const noexcept { return static_cast<size_t>(v); }
};
// k-mer -> its start positions in a reverse-complemented sequence, highest first.
using RevCompKmerIndex = std::unordered_map<uint64_t, std::vector<uint32_t>, KmerIdentityHash>;
using SeenKmerSet = std::unordered_set<uint64_t, KmerIdentityHash>;

// A breakend's stored sequence reverse-complemented and right-aligned in
// its words: it starts at slot `pad`, and the breakend's junction lies
// lenAfter bases into it.
struct RevCompSequence {
  std::vector<BASE_BIN_TYPE> words;
  int len = 0;
  int pad = 0;
};
RevCompSequence revCompOf(const PointMtStruct& b);
// Every k-mer start of the sequence, highest position first per k-mer.
RevCompKmerIndex buildRevCompKmerIndex(const RevCompSequence& s, int k);
// Adds every k-mer of the sequence.
void addSeenKmers(SeenKmerSet& seen, const RevCompSequence& s, int k);

// What checkPartialMatch2 measured; written up to the failing test.
struct PartialMatch {
  int start1 = 0, start2 = 0, overlap = 0;
  int rightMatch = 0, leftMatch = 0;
};
// bin2 laid with its slot 0 under slot `shift` of bin1 (read from slot
// off1). True when the two do NOT overlap acceptably: too short an overlap,
// or a mismatch without minFlank equal bases on both sides of junction2.
bool checkPartialMatch2(const BASE_BIN_TYPE* bin1, int len1, int off1, const BASE_BIN_TYPE* bin2, int len2,
                        int shift, int minOverlap, int junction1, int junction2, int minFlank, PartialMatch& m);

struct SeedQuery {
  const BASE_BIN_TYPE* seq = nullptr;  // left-aligned
  int len = 0;
  uint64_t key = 0;     // the query's junction k-mer
  int seedOffset = 0;   // its slot in seq
};
struct SeedExtension {
  int targetStart = 0, queryStart = 0, overlap = 0;
  int leftExt = 0, rightExt = 0, offset = 0;
};
// Finds the query's seed among the target's positions (highest first) and
// takes the first position whose extensions both reach minExt and sum to
// minOverlap. position (in: the junction position of the pair) is moved by
// shared junction bases. True on failure.
bool seedExtend(const RevCompSequence& target, const SeedQuery& query, const RevCompKmerIndex& index, int k,
                int minOverlap, int targetLenAfter, int minExt, char targetSide, SeedExtension& ext,
                int64_t& position);

// The bases inserted between two junctions (offset > 0) read from the
// target after its junction, oriented for each breakend.
void extractInsertedSequence(int offset, const BASE_BIN_TYPE* target, int targetStart, int targetLenAfter,
                             int overlap, bool revFor1, bool revFor2, std::string& insSeq1, std::string& insSeq2,
                             int pad);

// True ("skip") unless b2 has a k-mer where b1's reverse complement could
// hold it (seen).
bool hasSharedSeed(const SeenKmerSet& seen, int d, const PointMtStruct& b1, const PointMtStruct& b2, int k,
                   int len2, uint64_t mask);

struct ClipPairParams {
  int minOverlap = 0;
  int minFlank = 0;
  int maxShift = 0;
};
// target is b1's reverse complement (revCompOf(b1)). True when a pair was
// found and filed in hit.
bool matchClipPair(PointMtStruct& b1, PointMtStruct& b2, const RevCompSequence& target, uint32_t contig1,
                   uint32_t contig2, const ClipPairParams& p, std::unique_ptr<BNDIndex>& hit);
// The same with j bases inserted between the junctions.
bool matchClipPairShifted(PointMtStruct& b1, PointMtStruct& b2, const RevCompSequence& target, uint32_t contig1,
                          uint32_t contig2, const ClipPairParams& p, int j, std::unique_ptr<BNDIndex>& hit);
// The gates (both active, distance on one contig, length, a shared seed)
// and then matchClipPair; hit stays empty when nothing pairs.
void tryClipPair(PointMtStruct& b1, PointMtStruct& b2, const SeenKmerSet& seen, const RevCompSequence& target,
                 uint32_t contig1, uint32_t contig2, const GroupTable& groups, uint32_t minDist, uint32_t maxDist,
                 const ClipPairParams& p, int k, uint64_t kmerMask, std::unique_ptr<BNDIndex>& hit);
