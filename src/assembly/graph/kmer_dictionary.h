#pragma once
// The sequences of one active region (reference, given alleles, the usable
// stretches of the reads) and the dictionary that gives every distinct
// k-mer of them a dense id for one graph build.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assembly/graph/graph.h"

class Read;

namespace GRAPH {

// One sequence; every pointer is borrowed and must outlive the list and
// every factory built from it.
struct ReadSequence {
  const char* sample = nullptr;  // grouping compares the pointer, never the text
  const char* name = nullptr;
  const char* bases = nullptr;
  int start = 0;  // first usable position
  int stop = 0;   // end of the usable stretch, exclusive
  int count = 1;  // weight of each crossing
  bool isRef = false;
};

struct ReadSequenceList {
  int minLength = 0;
  char minBaseQuality = 0;  // compared as a signed byte
  int maxLength = 0;
  long totalLength = 0;
  int count = 0;
  std::vector<ReadSequence> sequences;

  void push(const char* name, const char* sample, const char* bases, int start, int stop, int count,
            bool isRef) {
    sequences.push_back(ReadSequence{sample, name, bases, start, stop, count, isRef});
  }
  // Appends every run of usable bases of [from, to) at least minLength long.
  // A base is usable when it is not an upper-case N and its quality is at
  // least minBaseQuality; qualities are indexed like the read's bases.
  void addRead(Read& read, int from, int to, const char* qualities);
  // The same over plain text (the read's name and sample given).
  void addBases(const char* name, const char* sample, const char* bases, const char* quals, int n);
};

class KMerFactory {
 public:
  struct Entry {
    Kmer* kmer;
    int next[5];  // successor ids by entering base; -1 while unknown
  };

  KMerFactory();
  ~KMerFactory();
  KMerFactory(const KMerFactory&) = delete;
  KMerFactory& operator=(const KMerFactory&) = delete;

  // The id of the k bases at `bases` with the given hash; a new k-mer takes
  // the next id.
  int intern(const char* bases, long length, long hash);
  const Kmer* kmer(int id) const { return entries[static_cast<size_t>(id)].kmer; }
  int size() const { return size_; }
  // Keeps a string alive as long as the factory (bases of k-mers made up
  // from the reference by the dangling-head extension).
  const char* own(std::string s);

  static long hashOf(const char* bases, long k);

  std::vector<Entry> entries;

 private:
  // One slot of the open-addressing index: the k-mer's hash beside its id
  // (-1 for an empty slot), so that a probe touches the k-mer's bases only
  // when the hashes agree.
  struct Slot {
    long hash;
    int id;
  };
  static size_t slotOf(long hash, size_t mask) {
    return static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
  void growIndex();
  void growBlock();

  std::vector<Slot> index_;  // a power of two long, at most half full
  std::vector<Kmer*> blocks_;
  std::vector<std::string*> ownedStrings_;
  Kmer* prepared_ = nullptr;
  int usedInBlock_ = 0;
  int size_ = 0;
};

// The k-mer id at every position of one sequence, positions before `start`
// included. Ids are the factory's ints, which halves the lists every read
// of every k-mer size allocates and the sort that finds repeated k-mers.
struct ReadSequenceWithKmerCache {
  const ReadSequence* sequenceForKmers;
  std::vector<int> kmerIds;

  ReadSequenceWithKmerCache(const ReadSequence& seq, int k, KMerFactory& factory);
};

}  // namespace GRAPH
