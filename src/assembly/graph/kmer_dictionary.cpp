/*
 * Cuts reads into usable stretches and maps the k-mers of a sequence to dense ids. A sequence's
 * first k-mer is hashed in full; later ones follow the successor table of the previous k-mer or,
 * on a miss, roll its hash and go through intern. The index finds an id by hash and bases, while
 * the blocks hold the k-mers, which point into the bases they were first seen in. The successor
 * table holds good only while one factory serves one k.
 */
#include "assembly/graph/kmer_dictionary.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "reads/read.h"

namespace GRAPH {

namespace {

constexpr int kBlockKmers = 256;

// Slot of the successor table for an entering byte, or -1 when the byte
// must be hashed. Only upper-case A, C, G and T use the table: a slot keyed
// by base code would hand 'a' the id of 'A', and an N the id of an R.
inline int successor_slot(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

// The signed conversion gives a byte the same value whether or not plain char is signed on the
// platform.
inline long sbyte(char c) { return static_cast<long>(static_cast<int8_t>(c)); }

// Works in unsigned arithmetic, where overflow wraps instead of being undefined. For k = 2, pow is
// 33 and AC hashes to 65 * 33 + 67 = 2212; dropping A and adding G gives (2212 - 33 * 65) * 33 +
// 71 = 2282, the hash of CG.
inline long roll(long h, long pow, char out, char in) {
  return static_cast<long>((static_cast<unsigned long>(h) - static_cast<unsigned long>(pow) *
                                                                 static_cast<unsigned long>(sbyte(out))) *
                               33ul +
                           static_cast<unsigned long>(sbyte(in)));
}

}  // namespace

void ReadSequenceList::addBases(const char* name, const char* sample, const char* bases,
                                const char* quals, int n) {
  // With minLength 3 and good qualities, ACGNTT yields the stretch [0, 3); the N ends it and TT is
  // too short.
  int s = 0;
  while (s < n) {
    auto usable = [&](int i) {
      return bases[i] != 'N' && static_cast<int8_t>(quals[i]) >= static_cast<int8_t>(minBaseQuality);
    };
    if (!usable(s)) {
      s++;
      continue;
    }
    int e = s;
    while (e < n && usable(e)) e++;
    if (e - s >= minLength) {
      push(name, sample, bases, s, e, 1, false);
      count++;
      totalLength += e - s;
      if (e - s > maxLength) maxLength = e - s;
    }
    s = e;
  }
}

void ReadSequenceList::addRead(Read& read, int from, int to, const char* qualities) {
  const char* bases = reinterpret_cast<const char*>(read.getBases()) + from;
  const char* sample = read.rg ? read.rg->sample : nullptr;
  addBases(read.name, sample, bases, qualities + from, to - from);
}

KMerFactory::KMerFactory() {
  // The length must stay a power of two for the mask; the 1025th k-mer doubles it to 4096.
  index_.assign(2048, Slot{0, -1});
  entries.reserve(1024);
  growBlock();
}

KMerFactory::~KMerFactory() {
  for (std::string* s : ownedStrings_) delete s;
  for (Kmer* b : blocks_) free(b);
}

// A full block is left where it is, so Kmer pointers stay valid as the factory grows.
void KMerFactory::growBlock() {
  void* block = malloc(sizeof(Kmer) * kBlockKmers);
  if (!block) throw std::bad_alloc();
  blocks_.push_back(static_cast<Kmer*>(block));
  prepared_ = blocks_.back();
  usedInBlock_ = 0;
}

void KMerFactory::growIndex() {
  std::vector<Slot> grown(index_.size() * 2, Slot{0, -1});
  const size_t mask = grown.size() - 1;
  for (const Slot& s : index_) {
    if (s.id < 0) continue;
    size_t i = slotOf(s.hash, mask);
    while (grown[i].id >= 0) i = (i + 1) & mask;
    grown[i] = s;
  }
  index_.swap(grown);
}

int KMerFactory::intern(const char* bases, long length, long hash) {
  const size_t mask = index_.size() - 1;
  size_t i = slotOf(hash, mask);
  for (; index_[i].id >= 0; i = (i + 1) & mask) {
    if (index_[i].hash != hash) continue;
    const Kmer* k = entries[static_cast<size_t>(index_[i].id)].kmer;
    if (k->length == length &&
        (k->bases == bases || strncmp(k->bases, bases, static_cast<size_t>(length)) == 0))
      return index_[i].id;
  }
  index_[i] = Slot{hash, size_};
  *prepared_ = Kmer{length, bases, hash};
  Entry entry{prepared_, {-1, -1, -1, -1, -1}};
  entries.push_back(entry);
  if (++usedInBlock_ == kBlockKmers) {
    growBlock();
  } else {
    prepared_++;
  }
  // Kept at most half full, so that probes stay short.
  if (2 * static_cast<size_t>(++size_) > index_.size()) growIndex();
  return size_ - 1;
}

// Each string has its own heap object, so growth of the vector cannot move a short string's
// characters.
const char* KMerFactory::own(std::string s) {
  ownedStrings_.push_back(new std::string(std::move(s)));
  return ownedStrings_.back()->c_str();
}

long KMerFactory::hashOf(const char* bases, long k) {
  unsigned long h = 0;
  for (long i = 0; i < k; i++) h = h * 33ul + static_cast<unsigned long>(sbyte(bases[i]));
  return static_cast<long>(h);
}

ReadSequenceWithKmerCache::ReadSequenceWithKmerCache(const ReadSequence& seq, int k,
                                                     KMerFactory& factory)
    : sequenceForKmers(&seq) {
  const char* b = seq.bases;
  // At least one k-mer must fit, as kmerIds[0] is written without a test.
  long n = seq.stop - k + 1;
  kmerIds.resize(static_cast<size_t>(n));
  unsigned long pow = 1;
  for (int i = 1; i < k; i++) pow *= 33ul;
  long hash = KMerFactory::hashOf(b, k);
  int prev = factory.intern(b, k, hash);
  kmerIds[0] = prev;
  for (long i = 1; i < n; i++) {
    char in = b[i + k - 1];
    int slot = successor_slot(in);
    int id = -1;
    // The reference skips the lookup but still fills the table for the sequences after it.
    if (slot >= 0 && !seq.isRef) id = factory.entries[static_cast<size_t>(prev)].next[slot];
    if (id < 0) {
      // The previous k-mer's stored hash is that of these very bytes.
      hash = roll(factory.kmer(prev)->hash, static_cast<long>(pow), b[i - 1], in);
      id = factory.intern(b + i, k, hash);
      if (slot >= 0) factory.entries[static_cast<size_t>(prev)].next[slot] = id;
    }
    kmerIds[static_cast<size_t>(i)] = id;
    prev = id;
  }
}

}  // namespace GRAPH
