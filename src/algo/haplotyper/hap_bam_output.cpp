/*
 * Turns one genotyped region into BAM records: one for each candidate haplotype, then one for each
 * read, tied together by shared tag text. Records queued from earlier regions are flushed first,
 * up to a bound before this region, and the new ones are then pushed to the same writer. A read's
 * mapping quality comes from its row of the likelihood matrix, so reads, rows and haplotype
 * columns must be in the same order.
 */
#include "algo/haplotyper/hap_bam_output.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/haplotyper_support/hap_reads.h"
#include "base/invariant.h"
#include "reads/realigned_read.h"
#include "sam/bam_record.h"

namespace {

struct RecordFree {
  void operator()(bam1_t* b) const { bam_record_free(b); }
};
using RecordPtr = std::unique_ptr<bam1_t, RecordFree>;

// The length counts the closing zero, which a Z tag stores as part of its value.
void append_z(bam1_t* b, const char tag[2], const std::string& text) {
  bam_aux_append(b, tag, 'Z', static_cast<int>(text.size() + 1), text.c_str());
}

// The prefix for window 1000 to 1300 is "A1000_1300_H"; haplotype 3 adds "3", and read 7 assigned
// to it gets "A1000_1300_H3_R7" as its ZR.
std::string region_tag(unsigned s, unsigned e) { return "A" + std::to_string(s) + "_" + std::to_string(e) + "_H"; }

}  // namespace

int haplotype_bam_mapq(const double* row, size_t nHaps) {
  if (nHaps == 0) return -1;
  // The sign of a NaN in the first cell carries the reason a row has no scores: negative means
  // excluded before scoring, positive means rejected by the model.
  if (std::isnan(row[0])) return std::signbit(row[0]) ? -1 : 0;
  const double inf = std::numeric_limits<double>::infinity();
  double best = -inf, second = -inf;
  // Finds the two highest values in one pass. A tie for the best lands in second, so the gap is 0;
  // cells of -12.3, -15.1 and -20 give a gap of 2.8 and a quality of 28.
  for (size_t h = 0; h < nHaps; ++h) {
    const double v = row[h];
    if (v > best) {
      second = best;
      best = v;
    } else if (v > second) {
      second = v;
    }
  }
  const double q = std::round((best - second) * 10);
  // NaN (no finite cell at all) compares false both ways and ends at 0.
  if (!(q > 0)) return 0;
  // Compared as a double before the cast, because an infinite gap cannot be converted to int.
  return q >= 254 ? 254 : static_cast<int>(q);
}

void write_haplotype_bam(HapBamWriter& writer, const Interval& region, int regionExtension,
                         const std::vector<const Haplotype*>& haplotypes, const Haplotype& ref,
                         const std::vector<ReadClip>& clips, const std::vector<double>& matrix, bool softClip,
                         const std::function<bool(size_t)>& wellModelled) {
  if (clips.empty()) return;
  // Widened to 64 bits so that a start of 50 less an extension of 200 becomes -150 and is clamped
  // to 0 instead of wrapping.
  int64_t bound = int64_t(region.start) - regionExtension;
  if (bound < 0) bound = 0;
  writer.flush(static_cast<int32_t>(std::min<int64_t>(bound, INT32_MAX)));

  const unsigned s = static_cast<unsigned>(ref.genomeLoc.start), e = static_cast<unsigned>(ref.genomeLoc.stop);
  const std::string zh = region_tag(s, e);
  for (size_t i = 0; i < haplotypes.size(); ++i) {
    // The first read serves as a template for the haplotype records, which is why an empty clips
    // list returns earlier.
    HapRead hap(*haplotypes[i], *clips[0].read);
    RecordPtr b(bam_record_new());
    hap.toBam(b.get());
    QM_REQUIRE(b->core.pos >= (int)s);
    append_z(b.get(), "ZH", zh + std::to_string(i));
    writer.push(b.release());
  }

  const size_t nHaps = haplotypes.size();
  for (size_t r = 0; r < clips.size(); ++r) {
    const ReadClip& clip = clips[r];
    RecordPtr b(bam_record_new());
    int32_t index;
    auto* realigned = dynamic_cast<RealignedRead*>(clip.read);
    const bool trusted = realigned && (!wellModelled || wellModelled(r));
    if (trusted) {
      index = realigned->haplotypeIndex;
      realigned->toBam(b.get());
    } else {
      // Not realigned: shown in its own alignment, cut to the region.
      RealignedRead own(clip, softClip);
      index = own.haplotypeIndex;
      own.toBam(b.get());
    }
    QM_REQUIRE(b->core.pos >= (int)s);
    const std::string hapTag = zh + std::to_string(index);
    append_z(b.get(), "ZH", hapTag);
    append_z(b.get(), "ZR", hapTag + "_R" + std::to_string(r));
    // A matrix without a full row for this read leaves the record's quality alone.
    if (nHaps > 0 && (r + 1) * nHaps <= matrix.size()) {
      const double* row = matrix.data() + r * nHaps;
      if (!wellModelled) {
        const int mapq = haplotype_bam_mapq(row, nHaps);
        if (mapq >= 0) b->core.qual = static_cast<uint8_t>(mapq);
      } else if (!std::isnan(row[0])) {
        // A scored read that is shown in its own alignment gets 0, so it does not look like
        // support for a haplotype.
        b->core.qual = static_cast<uint8_t>(trusted ? std::max(haplotype_bam_mapq(row, nHaps), 0) : 0);
      }
    }
    writer.push(b.release());
  }
}
