#pragma once
// Assigns aligned reads to a phase set and a haplotype from the phased
// variants of one sample's VCF, then selects reads by haplotype or tags them
// with "PS" and the haplotype tag. Reads arrive in coordinate order within a
// contig; the phased variants of a window around them are kept in memory.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "reads/read.h"
#include "reads/read_letters.h"
#include "vcf/vcf_cache.h"

class FAHandle;

namespace PHASER {

// A stretch of the reference a read covers: aligned bases (runs parted only
// by insertions joined into one) or a deletion.
struct RefBlock {
  uint32_t start = 0;
  uint32_t end = 0;
  bool del = false;
  bool operator==(const RefBlock&) const = default;
};

// The read's blocks over its whole alignment, in order.
void readRefBlocks(const Read& read, std::vector<RefBlock>& out);

// One read reduced to what phasing needs of it: its span and the (base,
// quality) it shows at each event it spans. Events are indexes into a list
// of positions sorted in increasing order. The read is not owned and must
// outlive the thread.
struct ReadEvtThread {
  const Read* read = nullptr;
  // The read's blocks when the read itself is no longer at hand (then
  // `read` is null); otherwise they are taken from the read.
  const std::vector<RefBlock>* blocks = nullptr;
  const char* name = nullptr;  // points into the read or what is held of it
  Locus pos = 0;               // alignment start
  Locus end = 0;               // alignment end, exclusive
  int32_t len = 0;             // bases
  size_t iEvt_s = 0;           // first event at or after pos
  size_t iEvt_e = 0;           // first event at or after end
  // One pair per event of [iEvt_s, iEvt_e): the read's letter and its Phred
  // quality; ('N', 10) where the read spans the event without an aligned
  // base (deletion, skip).
  std::vector<std::pair<uint8_t, uint8_t>> basequals;
};

// Where a forward walk over a read's aligned blocks stands, so that a walk
// over later positions goes on from there instead of from the first block.
struct ReadBaseWalk {
  Read::BlockIter it{};
  bool started = false;
  bool have = false;  // `it` holds a block
};

// Appends the read's (letter, Phred quality) at each of the positions
// [first, last) (increasing, and past those of earlier calls with the same
// walk) to `out`: ('N', 10) where the read spans a position without an
// aligned base. Only aligned blocks are walked, so soft-clipped and inserted
// bases never land on a position.
template <class It>
void appendReadBases(Read* read, ReadBaseWalk& walk, It first, It last,
                     std::vector<std::pair<uint8_t, uint8_t>>& out) {
  if (first == last) return;
  if (!walk.started) {
    read->initBlockIter(walk.it, read->pos, read->end, Read::SNP);
    walk.have = read->nextBlock(walk.it);
    walk.started = true;
  }
  const ReadLetters bases(*read);
  const uint8_t* quals = read->getQuals();
  Read::BlockIter& it = walk.it;
  for (; first != last; ++first) {
    const uint32_t p = *first;
    while (walk.have && p >= it.end) walk.have = read->nextBlock(it);
    if (walk.have && p >= it.start) {
      const uint32_t q = p - it.start + it.qstart;
      out.emplace_back(bases[q], quals[q]);
    } else {
      out.emplace_back('N', 10);
    }
  }
}

// Fills `out` for the read against the sorted event positions `totLocus`
// (any random-access container). Takes the read itself rather than a const
// one: a read of another class may decode its bases on first use.
template <class Positions>
void getReadEvtThread(Read* read, const Positions& totLocus, ReadEvtThread& out) {
  out.read = read;
  out.blocks = nullptr;
  out.name = read->name;
  out.pos = read->pos;
  out.end = read->end;
  out.len = read->len;
  out.basequals.clear();
  out.iEvt_s = static_cast<size_t>(std::lower_bound(totLocus.begin(), totLocus.end(), out.pos) - totLocus.begin());
  out.iEvt_e = static_cast<size_t>(std::lower_bound(totLocus.begin(), totLocus.end(), out.end) - totLocus.begin());
  if (out.iEvt_s >= out.iEvt_e) return;
  ReadBaseWalk walk;
  appendReadBases(read, walk, totLocus.begin() + static_cast<std::ptrdiff_t>(out.iEvt_s),
                  totLocus.begin() + static_cast<std::ptrdiff_t>(out.iEvt_e), out.basequals);
}

}  // namespace PHASER

class ReadPhaser {
 public:
  // One phased VCF record.
  struct Event {
    uint32_t pos = 0;
    std::vector<char> alleles;  // first character of REF, then of each ALT; symbolic ALTs as their code
    std::vector<int> gt;        // first sample's allele indexes; -1 for "."
    int32_t ps = -1;
  };

  // selectMask 0 is tag mode; otherwise bit h keeps reads of haplotype h
  // (0 = unassigned). The reference and the VCF cache are borrowed.
  ReadPhaser(int32_t selectMask, const char tag[2], FAHandle* reference, VCFCache* vcf, bool debug);
  ReadPhaser(const ReadPhaser&) = delete;
  ReadPhaser& operator=(const ReadPhaser&) = delete;
  ~ReadPhaser();

  // The read itself, a new read that replaces it, or null (not selected).
  Read* process(Read* read);
  // ps -1 and hp 0 when the read cannot be assigned.
  void assignHaplotype(Read* read, int32_t& ps, int32_t& hp);
  void loadEvents(const Read* read);
  // False when the record carries no usable phase set.
  static bool parseEvent(const VCFCache::Event& record, Event& out);

  const std::deque<Event>& events() const { return events_; }
  uint32_t windowStart() const { return eventWindowStart_; }
  uint32_t windowEnd() const { return eventWindowEnd_; }

 private:
  void pushFetched(uint32_t from, uint32_t to, bool front);

  int32_t selectMask_;
  char tag_[2];
  FAHandle* reference_;
  VCFCache* vcf_;
  bool debug_;
  const char* currentContig_ = nullptr;  // compared by identity
  bool haveContig_ = false;
  uint32_t eventWindowStart_ = 0;
  uint32_t eventWindowEnd_ = 0;
  std::deque<Event> events_;
  std::deque<uint32_t> totLocus_;
  std::vector<const VCFCache::Event*> fetched_;
  PHASER::ReadEvtThread view_;
  bam1_t* scratch_ = nullptr;
};
