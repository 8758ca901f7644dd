#pragma once
// Primer trimming of raw records and the template-level interface
// "TrimPrimerAndFixmate": every record of one template is trimmed in place,
// then the mate fields of the two primary records are made consistent.
#include <memory>
#include <string>
#include <vector>

#include "algo/primer/primer_trimmer.h"
#include "reads/read_filter.h"

// ReadLite over one raw record; contig names come from the trimmer's
// reference contig list.
class ReadLiteOnBam : public ReadLite {
 public:
  ReadLiteOnBam(const std::vector<Contig>& contigs, const bam1_t* b);
  const char* name() const override { return bam_get_qname(b_); }
  const char* contigName() const override { return nameOf(b_->core.tid); }
  const char* mateContigName() const override { return nameOf(b_->core.mtid); }
  int32_t length() const override { return b_->core.l_qseq; }
  uint16_t flag() const override { return b_->core.flag; }
  const uint8_t* bases() const override;
  uint32_t pos() const override { return static_cast<uint32_t>(b_->core.pos); }
  uint32_t end() const override { return end_; }
  int32_t mpos() const override { return b_->core.mpos; }
  int32_t isize() const override { return b_->core.isize; }
  void softClips(int& lead, int& trail) const override;

 private:
  const char* nameOf(int32_t tid) const;
  const std::vector<Contig>& contigs_;
  const bam1_t* b_;
  uint32_t end_;
  mutable std::vector<char> bases_;  // decoded on first request
};

class TrimPrimerRawReadTransform : public RawReadFilter {
 public:
  explicit TrimPrimerRawReadTransform(const std::string& label);
  ~TrimPrimerRawReadTransform() override = default;
  // The record itself (trimmed, tagged, or made unmapped when kept unmatched)
  // or null when dropped.
  bam1_t* apply(bam1_t* record, int input) override;
  bool parseOptions(const char* options) override;
  bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) override;
  std::unique_ptr<RawReadFilter> clone() const override;
  // The statistics and the metrics file of the run (see TrimPrimer::finish).
  void finish() override { trimmer_->finish(); }

  TrimPrimer& trimmer() { return *trimmer_; }

 private:
  std::unique_ptr<TrimPrimer> trimmer_;
};

// The holder of the template interface: one per thread.
struct TrimPrimerFixmate {
  std::unique_ptr<TrimPrimerRawReadTransform> transform;
};

// Throws RuntimeError "Failed to create TrimPrimerAndFixmate" (options) or
// "Failed to initialize TrimPrimerAndFixmate" (set-up); the option and
// table messages are printed before.
void trim_primer_fixmate_create(std::unique_ptr<TrimPrimerFixmate>& holder, FAHandle* reference,
                                const char* options);
// A holder for one more thread; it must be destroyed before its source.
std::unique_ptr<TrimPrimerFixmate> trim_primer_fixmate_clone(const TrimPrimerFixmate& holder, FAHandle* reference);
// Trims the records of one template in place and fixes the mates' fields;
// dropped[i] says whether record i was dropped (it stays in the array).
// Returns the number kept.
int trim_primer_fixmate_apply(TrimPrimerFixmate& holder, bam1_t** records, int count, int* dropped);
