#pragma once
// Assigns aligned reads to a phase set and a haplotype from the phased
// variants of one sample's VCF, then selects reads by haplotype or tags them
// with "PS" and the haplotype tag. Reads arrive in coordinate order within a
// contig; the phased variants of a window around them are kept in memory.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "reads/read.h"
#include "vcf/vcf_cache.h"

class FAHandle;

// The events of the window that lie inside one read, with the read's base
// and quality at each.
struct ReadEvtThread {
  int iEvt_s = 0;
  int iEvt_e = 0;
  std::vector<std::pair<uint8_t, uint8_t>> basequals;
};

// The first index in totLocus at or after the read's start and at or after
// its end, and the read's (base, quality) at each event between them; an
// event in no aligned block gets ('N', 10).
void getReadEvtThread(Read* read, const std::deque<uint32_t>& totLocus, ReadEvtThread& out);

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
  ReadEvtThread view_;
  bam1_t* scratch_ = nullptr;
};
