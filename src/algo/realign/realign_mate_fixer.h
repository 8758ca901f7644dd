#pragma once
// Keeps the reads a realigner engine outputs in read order, fixes the mate
// fields of pairs whose mates it sees (realignment makes a mate's position,
// CIGAR and template length stale), and writes each read of the current
// shard to the engine's part writer once no later read can sort before it.
//
// The written frontier: emission and the forced flush only write reads that
// no later read can precede, and a read of the shard that still arrives
// behind what was written fails the run rather than being lost or written
// out of order.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_map>

#include "algo/realign/aligned_read.h"

struct AlgoContext;
class ReadWriter;

class RealignMateFixer {
 public:
  RealignMateFixer(const AlgoContext* ctx, ReadWriter* writer, int maxIsize, int maxShift, int flushThreshold);
  virtual ~RealignMateFixer();
  RealignMateFixer(const RealignMateFixer&) = delete;
  RealignMateFixer& operator=(const RealignMateFixer&) = delete;

  // Frees every held read and starts over at start.
  void reset(uint32_t start);
  // Takes the read. canFlush allows a forced flush of a full buffer: the
  // caller passes it for reads that come in position order.
  void addRead(BufferedRead* read, bool canFlush);
  // Writes every buffered read.
  void flushAtShardEnd();

  const AlgoContext* ctx;
  int32_t lastForcedFlushPos = -1;
  int32_t maxIsize;
  int32_t maxShift;
  int32_t flushThreshold;
  FILE* debugStream = nullptr;
  uint32_t lastMateFixLoc = 0;
  int32_t addCount = 0;
  ReadWriter* writer;

  size_t buffered() const { return bamOutputBuff.size(); }
  size_t waitingForMate() const { return forMateMatching.size(); }

 private:
  struct Order {
    bool operator()(const BufferedRead* a, const BufferedRead* b) const { return readOrderLess(a, b); }
  };
  using Buffer = std::multiset<BufferedRead*, Order>;

  void writeOut(BufferedRead* read);
  void fixMateInfo(BufferedRead* waiting, BufferedRead* arriving);
  void emit(const BufferedRead* newest);
  void forcedFlush(const BufferedRead* incoming);
  void eraseMateEntry(std::unordered_map<std::string, BufferedRead*>::iterator it);
  void eraseMateEntry(const char* name);
  void insert(BufferedRead* read);
  void takeOut(BufferedRead* read);
  bool waitsForMate(const BufferedRead* read) const;
  void free(BufferedRead* read);
  void row(const char* label, const BufferedRead* read);

  Buffer bamOutputBuff;
  std::unordered_map<std::string, BufferedRead*> forMateMatching;
  std::set<BufferedRead*> writtenPending;
  uint32_t resetStart_ = 0;
};
