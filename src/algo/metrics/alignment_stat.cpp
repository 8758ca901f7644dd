// AlignmentStat: alignment summary metrics per read category (first and
// second of pair, both together, unpaired): reads passing vendor checks,
// aligned and high-quality bases, mismatch, error and indel rates, pairing,
// strand balance, chimeras, adapter reads and bad cycles.
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/invariant.h"
#include "reads/read.h"
#include "sam/bam_record.h"

namespace {

// Computes alignment statistics from reads, split by their pairing flags. AlignmentStat reads the
// adapter option, indexes the adapters' 16-base windows and passes on a factory whose settings the
// accumulators share by pointer. MultiCategroyReadMetric routes a read to one
// AlignmentSummaryMetric, which adds to integer counters; merge sums such counters from two
// accumulators. Ratios exist only after finalize, so merging has to come before it and text output
// after it.
const char* const kDefaultAdapters[] = {
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG",
};
// Length of the windows cut from adapters and of the read prefix compared with them; blank splits
// it into two 8-byte words, so it can't change alone.
constexpr int kAdapterK = 16;
constexpr int kHqMapq = 20;

// The adapter k-mers as a set that answers "is this k-mer within one
// difference of an adapter k-mer" in kAdapterK lookups: it holds every
// adapter k-mer once per position with that base blanked to 0, which no
// base is, so two k-mers differ at most at position i exactly when their
// copies with position i blanked are equal.
class AdapterKmerIndex {
 public:
  static_assert(kAdapterK == 16, "a k-mer is kept as two 64-bit words");

  // Replaces the index's former content. A string must hold at least kAdapterK characters, since
  // blank copies that many without checking; adapter_kmers delivers exactly that length. A k-mer
  // enters 16 times, once per blanked position, into both the set and the bit filter, which must
  // stay in step: a key missing from the filter would never be looked up in the set.
  void assign(const std::vector<std::string>& kmers) {
    blanked_.clear();
    seen_.assign(kFilterWords, 0);
    for (const std::string& k : kmers)
      for (int i = 0; i < kAdapterK; ++i) {
        const Key key = blank(reinterpret_cast<const uint8_t*>(k.data()), i);
        blanked_.insert(key);
        const size_t bit = KeyHash()(key) >> kFilterShift;
        seen_[bit / 64] |= uint64_t(1) << (bit % 64);
      }
  }

  // Whether the kAdapterK bases at `b` are within one difference of a k-mer.
  bool nearMatch(const uint8_t* b) const {
    // Besides saving work, this covers an index that assign never filled, whose seen_ has no words
    // to test.
    if (blanked_.empty()) return false;
    for (int i = 0; i < kAdapterK; ++i) {
      const Key key = blank(b, i);
      // Most reads are no adapter: a clear bit answers without the set.
      const size_t bit = KeyHash()(key) >> kFilterShift;
      // A set bit only means that some blanked k-mer shares these top 20 hash bits, so the set
      // still has to confirm the key.
      if (!(seen_[bit / 64] >> (bit % 64) & 1)) continue;
      if (blanked_.count(key)) return true;
    }
    return false;
  }

 private:
  using Key = std::pair<uint64_t, uint64_t>;
  struct KeyHash {
    // The shift folds high bits into the low ones for the set's bucket choice. It leaves the top
    // 29 bits as they were, so the filter's 20 bits come straight from the two products.
    uint64_t operator()(const Key& k) const {
      const uint64_t h = (k.first * 0x9E3779B97F4A7C15ull) ^ (k.second * 0xC2B2AE3D27D4EB4Full);
      return h ^ (h >> 29);
    }
  };
  // Copies the 16 bases so that the read itself stays unchanged, then zeroes one. For example
  // ACGT... and AGGT... give equal keys for i = 1 if the other 15 bases agree. The caller
  // guarantees 16 readable bytes.
  static Key blank(const uint8_t* b, int i) {
    uint8_t bytes[kAdapterK];
    std::memcpy(bytes, b, kAdapterK);
    bytes[i] = 0;
    Key key;
    std::memcpy(&key.first, bytes, 8);
    std::memcpy(&key.second, bytes + 8, 8);
    return key;
  }
  // A bit per hash value's top 20 bits, set for the blanked k-mers.
  static constexpr int kFilterShift = 64 - 20;
  // 2^20 bits in words of 64 make 16384 words, or 128 KiB; bit / 64 stays below that because a
  // 64-bit hash shifted by 44 is less than 2^20.
  static constexpr size_t kFilterWords = (size_t(1) << 20) / 64;
  std::unordered_set<Key, KeyHash> blanked_;
  std::vector<uint64_t> seen_;
};

struct AlignmentSummarySettings {
  AdapterKmerIndex adapterKmers;
  // A pair whose absolute template length is above this counts as a chimera; a length of exactly
  // 100000 does not.
  int32_t maxInsertSize = 100000;
};

// Walks the string backwards, so AACG becomes CGTT. A character other than an upper-case A, C, G
// or T turns into N.
std::string reverse_complement(const std::string& s) {
  std::string out;
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    switch (*it) {
      case 'A': out += 'T'; break;
      case 'T': out += 'A'; break;
      case 'C': out += 'G'; break;
      case 'G': out += 'C'; break;
      default: out += 'N';
    }
  }
  return out;
}

// Cuts the adapters into overlapping 16-base windows and keeps them with their reverse
// complements, so a read matches from either strand. The set drops repeats, such as those from an
// adapter listed more than once. An adapter shorter than 16 bases contributes nothing.
std::vector<std::string> adapter_kmers(const std::vector<std::string>& adapters) {
  std::set<std::string> kmers;
  for (const std::string& a : adapters) {
    if (a.size() < size_t(kAdapterK)) continue;
    for (size_t i = 0; i + kAdapterK <= a.size(); ++i) {
      std::string k = a.substr(i, kAdapterK);
      int n = 0;
      for (char c : k) n += c == 'N';
      // One N is tolerable because the copy blanked at that position matches a read with any base
      // there. With two, blanking one still leaves the other to differ from a real base.
      if (n >= 2) continue;
      kmers.insert(k);
      kmers.insert(reverse_complement(k));
    }
  }
  return {kmers.begin(), kmers.end()};
}

// Null for a read that isn't a BAMRead; find_counted_aux then reports its three fields as absent.
const bam1_t* record_of(const Read& read) {
  const auto* b = dynamic_cast<const BAMRead*>(&read);
  return b ? &b->bam : nullptr;
}

// The values (type byte first) of the first XN, MQ and SA fields of a
// record, found in one walk over its aux block; null when absent.
struct CountedAux {
  const uint8_t* xn = nullptr;
  const uint8_t* mq = nullptr;
  const uint8_t* sa = nullptr;
};

// The fields vector is the caller's scratch space, passed in so that its storage can be reused
// from read to read.
CountedAux find_counted_aux(const bam1_t* b, std::vector<uint8_t*>& fields) {
  CountedAux out;
  if (!b) return out;
  bam_aux_list(b, fields);
  for (const uint8_t* f : fields) {
    const uint8_t** slot = nullptr;
    if (f[0] == 'X' && f[1] == 'N')
      slot = &out.xn;
    else if (f[0] == 'M' && f[1] == 'Q')
      slot = &out.mq;
    else if (f[0] == 'S' && f[1] == 'A')
      slot = &out.sa;
    // Steps over the two tag letters to the type byte, the form aux_integer expects. The null test
    // on the slot keeps the first field when a tag occurs twice.
    if (slot && !*slot) *slot = f + 2;
  }
  return out;
}

// The integer value of an aux field, or false when absent or not an integer.
bool aux_integer(const uint8_t* v, int64_t& out) {
  // The letters are the SAM integer type codes; for another type such as Z the output argument
  // stays untouched, which is why callers set it to 0 first.
  if (!v || !std::strchr("cCsSiI", v[0])) return false;
  out = bam_aux_value_int(v);
  return true;
}

// The order here is the column order of the output and must match kColumnNames entry by entry. The
// values index both n_ and r_, and kColumns gives their size.
enum Column {
  TOTAL_READS, PF_READS, PCT_PF_READS, PF_NOISE_READS, PF_READS_ALIGNED, PCT_PF_READS_ALIGNED, PF_ALIGNED_BASES,
  PF_HQ_ALIGNED_READS, PF_HQ_ALIGNED_BASES, PF_HQ_ALIGNED_Q20_BASES, PF_HQ_MEDIAN_MISMATCHES, PF_MISMATCH_RATE,
  PF_HQ_ERROR_RATE, PF_INDEL_RATE, MEAN_READ_LENGTH, READS_ALIGNED_IN_PAIRS, PCT_READS_ALIGNED_IN_PAIRS, BAD_CYCLES,
  STRAND_BALANCE, PCT_CHIMERAS, PCT_ADAPTER, kColumns
};
const char* const kColumnNames[kColumns] = {
    "TOTAL_READS", "PF_READS", "PCT_PF_READS", "PF_NOISE_READS", "PF_READS_ALIGNED", "PCT_PF_READS_ALIGNED",
    "PF_ALIGNED_BASES", "PF_HQ_ALIGNED_READS", "PF_HQ_ALIGNED_BASES", "PF_HQ_ALIGNED_Q20_BASES",
    "PF_HQ_MEDIAN_MISMATCHES", "PF_MISMATCH_RATE", "PF_HQ_ERROR_RATE", "PF_INDEL_RATE", "MEAN_READ_LENGTH",
    "READS_ALIGNED_IN_PAIRS", "PCT_READS_ALIGNED_IN_PAIRS", "BAD_CYCLES", "STRAND_BALANCE", "PCT_CHIMERAS",
    "PCT_ADAPTER"};
// Tells which array holds a column: r_ for true, n_ for false. It also steers merge, which adds n_
// columns and leaves ratios to finalize, so a new ratio column has to be listed here.
bool is_real(int c) {
  switch (c) {
    case PCT_PF_READS: case PCT_PF_READS_ALIGNED: case PF_HQ_MEDIAN_MISMATCHES: case PF_MISMATCH_RATE:
    case PF_HQ_ERROR_RATE: case PF_INDEL_RATE: case MEAN_READ_LENGTH: case PCT_READS_ALIGNED_IN_PAIRS:
    case STRAND_BALANCE: case PCT_CHIMERAS: case PCT_ADAPTER:
      return true;
    default:
      return false;
  }
}

class AlignmentSummaryMetric : public ReadMetrics {
 public:
  explicit AlignmentSummaryMetric(const AlignmentSummarySettings* settings) : settings_(settings) {}

  void handleRead(Read& read, const std::string& ref, Locus refStart) override {
    // Secondary (0x100) and supplementary (0x800) records repeat a read that has a primary record,
    // so skipping them counts a read once.
    if (read.flag & 0x900) return;
    const int len = read.len > 0 ? read.len : 0;
    // Total and length sum are taken before the vendor check, so failed reads (0x200) are part of
    // the total and of the mean length.
    n_[TOTAL_READS]++;
    readLengthSum_ += len;
    const bool pf = !(read.flag & 0x200);
    const bool mapped = !(read.flag & 0x4);
    if (pf) {
      n_[PF_READS]++;
      const CountedAux aux = find_counted_aux(record_of(read), auxFields_);
      int64_t xn = 0;
      if (aux_integer(aux.xn, xn) && xn == 1) n_[PF_NOISE_READS]++;
      if (!mapped) {
        // Falls through to the no-call loop below, whereas an aligned read returns because
        // countAligned marks its cycles itself.
        countAdapter(read, len);
      } else {
        countAligned(read, aux, ref, refStart, len);
        return;
      }
    }
    // QC-failed or unmapped: no-calls mark their cycles.
    const uint8_t* b = len ? read.getBases() : nullptr;
    // Cycles run from 1 to len, so len + 1 slots are needed and slot 0 stays unused.
    if (int(badCycles_.size()) <= len) badCycles_.resize(size_t(len) + 1, 0);
    for (int i = 0; i < len; ++i)
      if (is_no_call(b[i])) badCycles_[cycle(read, i, len)]++;
  }

  // Adds raw counts only. BAD_CYCLES and the ratios can't be summed and are derived again by
  // finalize from the merged counters. A counter added to this class needs a line here, or its
  // merged value will lack the other side's share.
  void merge(const ReadMetrics& other) override {
    const auto& o = dynamic_cast<const AlignmentSummaryMetric&>(other);
    for (int c = 0; c < kColumns; ++c)
      if (!is_real(c) && c != BAD_CYCLES) n_[c] += o.n_[c];
    adapterReads_ += o.adapterReads_;
    forwardAligned_ += o.forwardAligned_;
    chimeraDenominator_ += o.chimeraDenominator_;
    chimeras_ += o.chimeras_;
    readLengthSum_ += o.readLengthSum_;
    indels_ += o.indels_;
    mismatches_ += o.mismatches_;
    nonConversionBases_ += o.nonConversionBases_;
    hqNonConversionBases_ += o.hqNonConversionBases_;
    // The two sides may have seen different longest reads, so the shorter vector grows with zeros
    // before the sum.
    if (badCycles_.size() < o.badCycles_.size()) badCycles_.resize(o.badCycles_.size(), 0);
    for (size_t c = 0; c < o.badCycles_.size(); ++c) badCycles_[c] += o.badCycles_[c];
    for (const auto& [k, v] : o.hqMismatches_) hqMismatches_[k] += v;
  }

  // Assigning a fresh object clears every counter at once, including ones added later, and keeps
  // only the settings pointer.
  void reset() override { *this = AlignmentSummaryMetric(settings_); }

  void finalize() override {
    const double total = double(n_[TOTAL_READS]);
    // With no reads the ratios keep their initial zeros.
    if (n_[TOTAL_READS] == 0) return;
    int64_t bad = 0;
    // A cycle is bad when no-calls and mismatches there reach 80% of all reads counted, not just
    // of reads long enough to have that cycle: with 100 reads, 80 marks make it bad and 79 don't.
    for (const int64_t k : badCycles_) bad += k && double(k) / total >= 0.8;
    n_[BAD_CYCLES] = bad;
    r_[PCT_PF_READS] = double(n_[PF_READS]) / total;
    r_[MEAN_READ_LENGTH] = double(readLengthSum_) / total;
    r_[PCT_ADAPTER] = double(adapterReads_) / double(n_[PF_READS]);
    if (n_[PF_READS] > 0) r_[PCT_PF_READS_ALIGNED] = double(n_[PF_READS_ALIGNED]) / double(n_[PF_READS]);
    if (n_[PF_READS_ALIGNED] > 0) {
      r_[PCT_READS_ALIGNED_IN_PAIRS] = double(n_[READS_ALIGNED_IN_PAIRS]) / double(n_[PF_READS_ALIGNED]);
      r_[STRAND_BALANCE] = double(forwardAligned_) / double(n_[PF_READS_ALIGNED]);
    }
    if (chimeraDenominator_ > 0) r_[PCT_CHIMERAS] = double(chimeras_) / double(chimeraDenominator_);
    // Both sides of this ratio leave out bases counted as C to T conversions.
    if (nonConversionBases_ > 0) r_[PF_MISMATCH_RATE] = double(mismatches_) / double(nonConversionBases_);
    r_[PF_HQ_MEDIAN_MISMATCHES] = median(hqMismatches_);
    if (hqNonConversionBases_ > 0) {
      double sum = 0;
      // Multiplying mismatches per read by the number of such reads restores the summed mismatches
      // of the high-quality reads: {0: 7, 2: 3} gives 6.
      for (const auto& [k, v] : hqMismatches_) sum += double(k) * double(v);
      r_[PF_HQ_ERROR_RATE] = sum / double(hqNonConversionBases_);
    }
    if (n_[PF_ALIGNED_BASES] > 0) r_[PF_INDEL_RATE] = double(indels_) / double(n_[PF_ALIGNED_BASES]);
  }

  int getNumTypes() const override { return 1; }

  void getTitles(std::vector<std::string>& titles) const override {
    std::string t;
    for (int c = 0; c < kColumns; ++c) t += (c ? "\t" : "") + std::string(kColumnNames[c]);
    titles.push_back(t);
  }

  void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
    std::string line;
    char buf[64];
    for (int c = 0; c < kColumns; ++c) {
      if (is_real(c))
        std::snprintf(buf, sizeof buf, "%lf", r_[c]);
      else
        std::snprintf(buf, sizeof buf, "%ld", long(n_[c]));
      line += (c ? "\t" : "") + std::string(buf);
    }
    lines.push_back({line});
  }

  long getReadCount() const override { return long(n_[TOTAL_READS]); }

 private:
  // Turns an offset in the stored bases into a 1-based sequencing cycle. Reverse-strand reads are
  // stored reversed: at length 100, offset 0 is cycle 100 and offset 99 is cycle 1.
  static int cycle(const Read& read, int i, int len) { return (read.flag & 0x10) ? len - i : i + 1; }

  // Averages the two middle values of a histogram of value to frequency, relying on the map's
  // ascending keys. For {0: 2, 3: 2} the ranks are a = 2 and b = 3; the running count reaches 2 at
  // key 0 and 4 at key 3, giving 1.5. With an odd total both ranks coincide.
  static double median(const std::map<int64_t, int64_t>& h) {
    int64_t n = 0;
    for (const auto& [k, v] : h) n += v;
    if (n == 0) return 0;
    if (n == 1) return double(h.begin()->first);
    const int64_t a = (n + 1) / 2, b = n / 2 + 1;
    int64_t seen = 0;
    double ka = 0, kb = 0;
    bool haveA = false;
    for (const auto& [k, v] : h) {
      seen += v;
      if (!haveA && seen >= a) {
        ka = double(k);
        haveA = true;
      }
      if (seen >= b) {
        kb = double(k);
        break;
      }
    }
    return (ka + kb) / 2;
  }

  void countAdapter(Read& read, int len) {
    // Only the first 16 bases are compared, so a shorter read can't be judged and nearMatch would
    // read past its end.
    if (len < kAdapterK) return;
    if (settings_->adapterKmers.nearMatch(read.getBases())) adapterReads_++;
  }

  // Handles a primary, mapped read that passed the vendor check. It walks the aligned blocks once
  // for matches, conversions and qualities, then the indel blocks. The reference text must begin
  // at or before the read's position, because block starts are turned into offsets from refStart.
  void countAligned(Read& read, const CountedAux& aux, const std::string& ref, Locus refStart, int len) {
    n_[PF_READS_ALIGNED]++;
    const bool reverse = read.flag & 0x10;
    if (!reverse) forwardAligned_++;
    const bool hq = read.mapq >= kHqMapq;
    int64_t mq = 0;
    const bool hasMq = aux_integer(aux.mq, mq);
    const bool hasSa = aux.sa != nullptr;
    // Paired with a mapped mate. Other reads go to the branch below, where only their own mapping
    // quality and an SA field matter.
    if ((read.flag & 0x1) && !(read.flag & 0x8)) {
      n_[READS_ALIGNED_IN_PAIRS]++;
      // Without an MQ field the mate's quality is unknown and the pair is taken whatever this
      // read's own quality; with one, both ends need at least 20.
      if (!hasMq || (read.mapq >= kHqMapq && mq >= kHqMapq)) {
        chimeraDenominator_++;
        const int64_t tlen = read.isize < 0 ? -int64_t(read.isize) : read.isize;
        // Whether the two ends face each other: a reverse read must end beyond its mate's start, a
        // forward one needs a positive template length.
        bool fr;
        if (reverse)
          fr = int64_t(read.end) > int64_t(read.mpos);
        else
          fr = read.isize > 0;
        // One sign is enough: too long a template, mates on different contigs, both on the same
        // strand (0x10 equal to 0x20), ends not facing each other, or a split alignment shown by
        // SA.
        if (tlen > settings_->maxInsertSize || read.tid != read.mtid || reverse == bool(read.flag & 0x20) || !fr ||
            hasSa)
          chimeras_++;
      }
    } else if (read.mapq >= kHqMapq) {
      chimeraDenominator_++;
      if (hasSa) chimeras_++;
    }
    if (hq) n_[PF_HQ_ALIGNED_READS]++;
    const uint8_t* b = read.getBases();
    const uint8_t* q = read.getQuals();
    // A record stored without qualities has none: no base of it is Q20.
    const bool hasQuals = q && len > 0 && q[0] != 0xFF;
    const Locus refEnd = refStart + Locus(ref.size());
    // Counted in locals and added once per read: the members' counters
    // would be loaded and stored again for every base.
    int64_t aligned = 0, q20 = 0, conversions = 0, mismatches = 0;
    // Must come before data() is taken, since a resize may move the storage; nothing below resizes
    // the vector.
    if (int(badCycles_.size()) <= len) badCycles_.resize(size_t(len) + 1, 0);
    int64_t* bad = badCycles_.data();
    // Found once for the whole read, it selects the loop: a no-call that equals the reference has
    // to be marked, but the word loop skips equal bytes.
    const bool noCalls = has_no_call(b, len);
    Read::BlockIter it;
    // Blocks end at the reference text's end, as each base is compared with it.
    read.initBlockIter(it, read.pos, read.end < refEnd ? read.end : refEnd, Read::SNP);
    while (read.nextBlock(it)) {
      const uint8_t* rp = reinterpret_cast<const uint8_t*>(ref.data()) + (it.start - refStart);
      const int first = int(it.qstart);
      const int count = int(it.end - it.start);
      aligned += count;
      // Without stored qualities the Q20 count stays 0 while the bases still count as aligned.
      if (hasQuals) q20 += count_at_least(q + first, count, 20);
      const uint8_t* bp = b + first;
      int k = 0;
      if constexpr (std::endian::native == std::endian::little) {
        // Eight bases at a time in a read without no-calls: the bytes that
        // differ from the reference (letter case aside) are mismatches but
        // for the forward strand's C to T, and only those are visited.
        constexpr uint64_t kOnes = 0x0101010101010101ull, kLows = kOnes * 0x7F, kHighs = kOnes * 0x80;
        // Clears bit 0x20 in each byte, the difference between upper and lower case letters.
        constexpr uint64_t kCase = kOnes * 0xDF;
        // Sets the top bit of each nonzero byte. Adding 0x7F to the low seven bits carries into
        // the top bit unless they are 0, and the OR catches a byte of 0x80. A byte's sum is at
        // most 0xFE, so nothing spills into its neighbour.
        auto nonzero = [](uint64_t w) { return (((w & kLows) + kLows) | w) & kHighs; };
        // Bytes set by nonzero, counted without a popcount instruction.
        auto bytesSet = [](uint64_t high) { return int64_t((((high >> 7) * kOnes) >> 56)); };
        // Leaves the rest to the loop below, which continues from k: of 19 bases, two words cover
        // 16 and three are compared singly.
        for (; !noCalls && k + 8 <= count; k += 8) {
          uint64_t x, y;
          std::memcpy(&x, bp + k, 8);
          std::memcpy(&y, rp + k, 8);
          uint64_t differ = nonzero((x ^ y) & kCase);
          if (!differ) continue;
          if (!reverse) {
            // Bytes where the reference is C and the read is T. The inverted masks have all their
            // low bits set, so the AND with differ is what leaves one mark per byte.
            const uint64_t converted =
                differ & ~nonzero((y & kCase) ^ (kOnes * 'C')) & ~nonzero((x & kCase) ^ (kOnes * 'T'));
            conversions += bytesSet(converted);
            differ &= ~converted;
          }
          mismatches += bytesSet(differ);
          // Visits the marks from the lowest up, clearing one per turn. A mark in byte j is bit 8j
          // + 7, so shifting by 3 gives j, which is the base's offset because the word is
          // little-endian.
          for (; differ; differ &= differ - 1) bad[cycle(read, first + k + (std::countr_zero(differ) >> 3), len)]++;
        }
      }
      for (; k < count; ++k) {
        const uint8_t rb = rp[k];
        const uint8_t qb = bp[k];
        // Same case-blind comparison as in the word loop; the two paths have to agree, or results
        // would depend on where a block is cut.
        if (((qb ^ rb) & 0xDF) == 0) {
          // A matching no-call still marks its cycle.
          if (noCalls && is_no_call(qb)) bad[cycle(read, first + k, len)]++;
          continue;
        }
        // A bisulfite-style C to T on the forward strand is no error.
        if (!reverse && (rb & 0xDF) == 'C' && (qb & 0xDF) == 'T') {
          conversions++;
          continue;
        }
        mismatches++;
        bad[cycle(read, first + k, len)]++;
      }
    }
    const int64_t nonConversion = aligned - conversions;
    n_[PF_ALIGNED_BASES] += aligned;
    nonConversionBases_ += nonConversion;
    mismatches_ += mismatches;
    int64_t hqMismatches = 0;
    if (hq) {
      n_[PF_HQ_ALIGNED_BASES] += aligned;
      n_[PF_HQ_ALIGNED_Q20_BASES] += q20;
      hqNonConversionBases_ += nonConversion;
      hqMismatches = mismatches;
    }
    // Every read reaching this point adds one entry, with 0 for a mapping quality below 20, so the
    // frequencies sum to PF_READS_ALIGNED.
    hqMismatches_[hqMismatches]++;
    Read::BlockIter all;
    // Goes to the read's own end rather than refEnd, as no reference bases are looked up. Blocks
    // are counted, not the bases in them.
    read.initBlockIter(all, read.pos, read.end, Read::INS | Read::DEL);
    while (read.nextBlock(all)) indels_++;
  }

  // Not owned: it points into the factory that created this object, which has to outlive it.
  const AlignmentSummarySettings* settings_;
  std::array<int64_t, kColumns> n_{};
  std::array<double, kColumns> r_{};
  int64_t adapterReads_ = 0, forwardAligned_ = 0, chimeraDenominator_ = 0, chimeras_ = 0, readLengthSum_ = 0;
  int64_t indels_ = 0, mismatches_ = 0, nonConversionBases_ = 0, hqNonConversionBases_ = 0;
  // No-calls and mismatches per cycle (1-based), grown to the longest read.
  std::vector<int64_t> badCycles_;
  // Mismatches in a read to the number of such reads; ordered, as median needs.
  std::map<int64_t, int64_t> hqMismatches_;
  std::vector<uint8_t*> auxFields_;  // reused by every read's aux walk
};

class AlignmentSummaryMetricBuilder : public ReadMetricsFactory {
 public:
  std::unique_ptr<ReadMetrics> create() const override {
    return std::make_unique<AlignmentSummaryMetric>(&settings);
  }
  AlignmentSummarySettings settings;
};

// One accumulator per read category. A paired read is counted once, in its
// end's category; "PAIR" is the sum of both ends, so it is made from them at
// finalize instead of counting every paired read twice.
template <class MetricType, class MetricBuilderType>
class MultiCategroyReadMetric : public ReadMetrics {
 public:
  // Indexed by category number, the same order handleRead, finalize and getTextOutputs use.
  static constexpr const char* kNames[4] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"};

  explicit MultiCategroyReadMetric(const MetricBuilderType& builder) {
    for (auto& c : categories_) c = builder.create();
  }

  void handleRead(Read& read, const std::string& ref, Locus refStart) override {
    // A paired read without the first-of-pair bit (0x40) goes to the second category, even if 0x80
    // is clear too.
    const int category = !(read.flag & 0x1) ? 0 : (read.flag & 0x40) ? 1 : 2;
    categories_[category]->handleRead(read, ref, refStart);
  }

  void merge(const ReadMetrics& other) override {
    const auto& o = dynamic_cast<const MultiCategroyReadMetric&>(other);
    for (int c = 0; c < 4; ++c) categories_[c]->merge(*o.categories_[c]);
  }

  void reset() override {
    for (auto& c : categories_) c->reset();
  }

  void finalize() override {
    // Emptied first so that a second finalize, or values merged into this slot earlier, can't
    // count the ends twice.
    categories_[3]->reset();
    categories_[3]->merge(*categories_[1]);
    categories_[3]->merge(*categories_[2]);
    for (auto& c : categories_) c->finalize();
  }

  int getNumTypes() const override { return categories_[0]->getNumTypes(); }

  void getTitles(std::vector<std::string>& titles) const override {
    std::vector<std::string> t;
    categories_[0]->getTitles(t);
    QM_REQUIRE(int(t.size()) == getNumTypes());
    for (const std::string& s : t) titles.push_back("CATEGORY\t" + s);
  }

  void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
    const int n = getNumTypes();
    std::vector<std::vector<std::string>> per[4];
    for (int c = 0; c < 4; ++c) {
      categories_[c]->getTextOutputs(per[c]);
      QM_REQUIRE(int(per[c].size()) == n);
    }
    std::vector<int> shown;
    // The three pair rows appear together once a first-of-pair read was counted. UNPAIRED follows
    // if it has reads, or stands alone when there were no first reads, so the table always has a
    // row.
    if (categories_[1]->getReadCount() > 0) shown = {1, 2, 3};
    if (categories_[0]->getReadCount() > 0 || categories_[1]->getReadCount() == 0) shown.push_back(0);
    lines.resize(size_t(n));
    for (int t = 0; t < n; ++t)
      for (int c : shown)
        for (const std::string& line : per[c][t]) lines[t].push_back(std::string(kNames[c]) + "\t" + line);
  }

  long getReadCount() const override {
    // PAIR is left out, since after finalize it repeats the reads of both ends.
    return categories_[0]->getReadCount() + categories_[1]->getReadCount() + categories_[2]->getReadCount();
  }

 private:
  std::unique_ptr<ReadMetrics> categories_[4];
};

class MultiCategroyAlignmentSummaryMetricBuilder : public ReadMetricsFactory {
 public:
  std::unique_ptr<ReadMetrics> create() const override {
    return std::make_unique<MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>>(builder);
  }
  // The accumulators keep a pointer to the settings inside this member, not a copy.
  AlignmentSummaryMetricBuilder builder;
};

const OptionDef kOptions[] = {
    {"adapter_seq", required_argument, 0, "Comma separated list of adapters\n(default: 6 illumina adapters)"},
    {nullptr, 0, 0, nullptr},
};

class AlignmentStat : public ReadMetricsAlgo {
 public:
  AlignmentStat(AlgoContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    std::vector<std::string> adapters(std::begin(kDefaultAdapters), std::end(kDefaultAdapters));
    auto handler = [&](const OptionDef& row, const char* value) {
      if (std::strcmp(row.name, "adapter_seq")) return false;
      // A given list replaces the defaults instead of adding to them. An empty value leaves no
      // adapters, so the index is empty and no read counts as adapter.
      adapters.clear();
      if (value && *value) {
        std::string v = value;
        size_t at = 0;
        // Splits at commas; the piece after the last one is added below the loop. An empty piece,
        // as in "A,,B", is harmless because adapter_kmers passes over short strings.
        for (size_t comma; (comma = v.find(',', at)) != std::string::npos; at = comma + 1)
          adapters.push_back(v.substr(at, comma - at));
        adapters.push_back(v.substr(at));
      }
      return true;
    };
    if (!setUp(argc, argv, kOptions,
               QM_FMT("  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
                      "[algo_options] aln_metrics.txt\n\n"),
               handler, true))
      return;
    auto factory = std::make_unique<MultiCategroyAlignmentSummaryMetricBuilder>();
    // Has to follow setUp, whose handler may have replaced the adapters.
    factory->builder.settings.adapterKmers.assign(adapter_kmers(adapters));
    addFactory(std::move(factory));
  }
};

TemplateAlgoBuilder<AlignmentStat> g_alignmentStatBuilder("AlignmentStat");

}  // namespace
