/*
 * Decides which of two haplotypes a read matches by weighing its base mismatches at phased
 * variants. process drives the work: loadEvents moves a window of parsed records along with the
 * reads, assignHaplotype scores the read against it, and process then filters the read by
 * haplotype or rewrites its tags. events_ and totLocus_ are filled and trimmed together, so an
 * index found among the positions also addresses the event. assignHaplotype looks only at events
 * already held, so the window has to be loaded first.
 */
#include "algo/phasing/read_haplotype.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vcf/vcf_record.h"

namespace {

// weight[q] = 10^(min(q, 40) / 10); a missing quality (255) weighs nothing.
const std::array<double, 256> kWeight = [] {
  std::array<double, 256> w{};
  // Quality 20 weighs 100 and 30 weighs 1000; from 40 to 254 the weight stays at 10000.
  for (int q = 0; q < 255; ++q) w[q] = std::pow(10.0, std::min(q, 40) / 10.0);
  w[255] = 0;
  return w;
}();

// The read defects and flag bits that make a read unfit for phasing:
// unmapped, malformed, bad CIGAR.
constexpr uint32_t kUnphasable = 0x320004;

// A decimal integer covering the whole text; false otherwise.
bool parse_int(const char* s, int len, long& out) {
  // The text may be a slice of a longer field, such as one allele of a genotype, so it is copied
  // and terminated before strtol sees it. "12" passes, while "." and "12x" fail, as does anything
  // over 31 characters.
  char text[32];
  if (len <= 0 || len >= static_cast<int>(sizeof text)) return false;
  std::memcpy(text, s, len);
  text[len] = 0;
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end != text && *end == 0;
}

}  // namespace

namespace PHASER {

void readRefBlocks(const Read& read, std::vector<RefBlock>& out) {
  out.clear();
  Read::BlockIter it;
  read.initBlockIter(it, read.pos, read.end, Read::SNP | Read::DEL);
  while (read.nextBlock(it)) {
    if (it.end <= it.start) continue;
    const bool del = it.type == Read::DEL;
    // Aligned 100-150 and 150-200, parted by an insertion, become 100-200. A skipped stretch
    // leaves a gap between the coordinates and a deletion is a block of its own, so neither is
    // bridged.
    if (!del && !out.empty() && !out.back().del && out.back().end == it.start)
      out.back().end = it.end;
    else
      out.push_back({it.start, it.end, del});
  }
}

}  // namespace PHASER

ReadPhaser::ReadPhaser(int32_t selectMask, const char tag[2], FAHandle* reference, VCFCache* vcf, bool debug)
    : selectMask_(selectMask), reference_(reference), vcf_(vcf), debug_(debug) {
  tag_[0] = tag[0];
  tag_[1] = tag[1];
}

ReadPhaser::~ReadPhaser() { bam_record_free(scratch_); }

bool ReadPhaser::parseEvent(const VCFCache::Event& rec, Event& ev) {
  ev = Event();
  ev.pos = rec.start;
  if (rec.ncol < 8) return false;
  VCFFieldIterator it;
  // Phase set; records that are not phased ("." or no PS) are left out.
  bool havePs = false;
  for (it.init(&rec, 0); it.index != -1; it.next()) {
    if (it.keyLen == 2 && std::memcmp(it.key, "PS", 2) == 0) {
      long v;
      if (!it.value || !parse_int(it.value, it.valueLen, v)) return false;
      ev.ps = static_cast<int32_t>(v);
      havePs = true;
      break;
    }
  }
  // A phase set of -1 is refused because assignHaplotype uses that value for "none found".
  if (!havePs || ev.ps == -1) return false;
  // Alleles: only their first character is compared with read bases.
  ev.alleles.push_back(rec.columnLength(1) ? rec.column(1)[0] : 0);
  const char* alt = rec.column(2);
  const int altLen = static_cast<int>(rec.columnLength(2));
  if (!(altLen == 1 && alt[0] == '.')) {
    // The extra step at i == altLen closes the last allele. "A,TG" appends 'A' and 'T' after the
    // reference character, so genotype numbers 0, 1 and 2 index alleles directly.
    int b = 0;
    for (int i = 0; i <= altLen; ++i) {
      if (i < altLen && alt[i] != ',') continue;
      const int n = i - b;
      const char* a = alt + b;
      if (n > 2 && a[0] == '<' && a[n - 1] == '>')
        ev.alleles.push_back(*encodeSymbolicAllele(a, n));
      else
        ev.alleles.push_back(n ? a[0] : 0);
      b = i + 1;
    }
  }
  // "0|1" gives {0, 1}. A record without a genotype is still accepted with an empty list; it then
  // counts towards the phase set's run but is skipped when mismatches are weighed.
  for (it.init(&rec, 0); it.index != -1; it.next()) {
    if (it.keyLen == 2 && std::memcmp(it.key, "GT", 2) == 0) {
      if (!it.value) break;
      int b = 0;
      for (int i = 0; i <= it.valueLen; ++i) {
        if (i < it.valueLen && it.value[i] != '|' && it.value[i] != '/') continue;
        long v;
        // A missing allele is unusable, not the reference.
        ev.gt.push_back(parse_int(it.value + b, i - b, v) ? static_cast<int>(v) : -1);
        b = i + 1;
      }
      break;
    }
  }
  return true;
}

void ReadPhaser::pushFetched(uint32_t from, uint32_t to, bool front) {
  fetched_.clear();
  vcf_->fetch(from, to, fetched_);
  Event ev;
  if (front) {
    // Walking backwards keeps the deques ascending: records at 10 and 20 put before 30 are pushed
    // as 20, then 10. The lookup of a read's events is a binary search and depends on that order.
    for (auto it = fetched_.rbegin(); it != fetched_.rend(); ++it) {
      if (!parseEvent(**it, ev)) continue;
      totLocus_.push_front(ev.pos);
      events_.push_front(std::move(ev));
    }
  } else {
    for (const VCFCache::Event* rec : fetched_) {
      // A record that starts before `from` but reaches into it is already held.
      if (rec->start < from) continue;
      if (!parseEvent(*rec, ev)) continue;
      totLocus_.push_back(ev.pos);
      events_.push_back(std::move(ev));
    }
  }
}

void ReadPhaser::loadEvents(const Read* read) {
  const uint32_t s = read->pos, e = read->end;
  const char* contig = read->getContigName();
  uint32_t newEnd;
  if (haveContig_ && contig == currentContig_) {
    newEnd = eventWindowEnd_;
    // The end moves only when a read reaches it, and then 1000 bases past the read, so reads that
    // follow closely often need no fetch.
    if (e >= eventWindowEnd_) newEnd = e + 1000;
  } else {
    vcf_->setContig(contig);
    events_.clear();
    totLocus_.clear();
    eventWindowStart_ = eventWindowEnd_ = 0;
    currentContig_ = contig;
    haveContig_ = true;
    newEnd = e + 1000;
  }
  uint32_t newStart;
  // The start trails the reads and moves only when more than 1000 bases behind: with a start of
  // 5000, a read at 5800 leaves it alone and one at 6500 moves it to 5500.
  if (s >= eventWindowStart_)
    newStart = eventWindowStart_ + 1000 < s ? s - 1000 : eventWindowStart_;
  else
    newStart = s;
  vcf_->advance(newStart, newEnd);
  if (eventWindowStart_ < newStart) {
    while (!totLocus_.empty() && totLocus_.front() < newStart) {
      totLocus_.pop_front();
      events_.pop_front();
    }
  }
  if (newStart < eventWindowStart_) pushFetched(newStart, eventWindowStart_, true);
  if (eventWindowEnd_ < newEnd) pushFetched(eventWindowEnd_, newEnd, false);
  // The old bounds are replaced last because the trimming and both fetches use them to tell what
  // is already held.
  eventWindowStart_ = newStart;
  eventWindowEnd_ = newEnd;
}

void ReadPhaser::assignHaplotype(Read* read, int32_t& ps, int32_t& hp) {
  ps = -1;
  hp = 0;
  if (!read || (read->flagWord() & kUnphasable)) return;
  PHASER::getReadEvtThread(read, totLocus_, view_);
  const int is = static_cast<int>(view_.iEvt_s), ie = static_cast<int>(view_.iEvt_e);
  // The phase set of the longest run of consecutive events; the earlier on a tie.
  int validEvt = 0;
  for (int i = is; i < ie;) {
    int j = i;
    while (j < ie && events_[j].ps == events_[i].ps) ++j;
    if (j - i > validEvt) {
      validEvt = j - i;
      ps = events_[i].ps;
    }
    i = j;
  }
  if (ps == -1) return;
  double m1 = 0, m2 = 0;
  // Scoring takes every spanned event of the chosen phase set, also those outside its longest run.
  for (int i = is; i < ie; ++i) {
    const Event& ev = events_[i];
    const auto [b, q] = view_.basequals[i - is];
    // A deletion or skip shows as 'N' with quality 10, which passes this test. It matches neither
    // ordinary allele and adds 10 to both sums, leaving their difference unchanged.
    if (ev.ps != ps || q <= 9 || ev.gt.size() < 2) continue;
    const int n = static_cast<int>(ev.alleles.size());
    const int g1 = ev.gt[0], g2 = ev.gt[1];
    const bool u1 = g1 >= 0 && g1 < n, u2 = g2 >= 0 && g2 < n;
    // An allele that is missing or out of range borrows the other one, or the reference if both
    // are unusable. Both sums then grow alike, so the event cannot tip the choice.
    int h1 = 0, h2 = 0;
    if (u1 && u2) {
      h1 = g1;
      h2 = g2;
    } else if (u1) {
      h1 = h2 = g1;
    } else if (u2) {
      h1 = h2 = g2;
    }
    const char a1 = ev.alleles[h1], a2 = ev.alleles[h2];
    if (b != static_cast<uint8_t>(a1)) m1 += kWeight[q];
    if (b != static_cast<uint8_t>(a2)) m2 += kWeight[q];
    if (debug_)
      std::fprintf(stderr, "%d/%u/%c%s/%c%s ", i, ev.pos, a1, b == static_cast<uint8_t>(a1) ? "*" : "", a2,
                   b == static_cast<uint8_t>(a2) ? "*" : "");
  }
  // The sums hold mismatches, so the smaller one wins. A lead of 100, one mismatch at quality 20,
  // is the least that decides.
  if (std::fabs(m1 - m2) >= 100) hp = m1 < m2 ? 1 : 2;
  const double low = std::min(m1, m2);
  // The better haplotype must also fit badly on both scales: for 150 bases and 5 events, low has
  // to reach 300 and 15000. The haplotype is then withdrawn, but the phase set stays reported.
  const bool poor = static_cast<int64_t>(low) >= 2 * int64_t(read->len) && low >= 0.3 * validEvt * kWeight[40];
  if (debug_)
    std::fprintf(stderr, "Read %s validEvt %d, mismatch %f %f, phaseId %d phase_ret %d poor_read %c\n", read->name,
                 validEvt, m1, m2, ps, hp, poor ? 't' : 'f');
  if (poor) hp = 0;
}

Read* ReadPhaser::process(Read* read) {
  if (!read) return nullptr;
  int32_t ps = -1, hp = 0;
  if (!(read->flagWord() & kUnphasable)) {
    loadEvents(read);
    assignHaplotype(read, ps, hp);
  }
  // Mask 6 keeps haplotypes 1 and 2. Unphasable reads arrive here with hp 0, so bit 0 decides on
  // them too.
  if (selectMask_) return (selectMask_ >> hp) & 1 ? read : nullptr;
  auto* br = dynamic_cast<BAMRead*>(read);
  if (!br) return read;
  const char tag[3] = {tag_[0], tag_[1], 0};
  const bool tagged = hp != 0 && ps != -1;
  // Without an assignment, a copy is made only to strip a pair of tags already present; otherwise
  // the read passes through as it is.
  if (!tagged && !(bam_aux_find(&br->bam, "PS") && bam_aux_find(&br->bam, tag))) return read;
  if (!scratch_) scratch_ = bam_record_new();
  read->toBam(scratch_);
  if (tagged) {
    bam_aux_update(scratch_, "PS", 'i', 4, &ps);
    bam_aux_update(scratch_, tag, 'i', 4, &hp);
  } else {
    // The tags are looked up in the copy, since the pointers found above belong to the original
    // record. The second lookup follows the first removal, which can shift the data behind it.
    bam_aux_remove(scratch_, bam_aux_find(scratch_, "PS"));
    bam_aux_remove(scratch_, bam_aux_find(scratch_, tag));
  }
  // Keep the room later filters of the chain were promised.
  const int extra = std::max(0, br->bam.m_data - br->bam.data_len - br->len);
  return new BAMRead(scratch_, read->rg, extra);
}
