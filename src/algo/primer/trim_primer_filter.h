#pragma once
// The decoded-read front end of primer trimming, registered as the read
// filter "TrimPrimerReadTransform" (not listed in the help).
#include <memory>

#include "algo/primer/primer_trimmer.h"
#include "reads/read_filter.h"

// ReadLite over a decoded read.
class ReadLiteOnRead : public ReadLite {
 public:
  explicit ReadLiteOnRead(Read* r) : r_(r) {}
  const char* name() const override { return r_->name; }
  const char* contigName() const override { return r_->getContigName(); }
  const char* mateContigName() const override { return r_->getMateContigName(); }
  int32_t length() const override { return r_->len; }
  uint16_t flag() const override { return r_->flag; }
  const uint8_t* bases() const override { return r_->getBases(); }
  uint32_t pos() const override { return r_->pos; }
  uint32_t end() const override { return r_->end; }
  int32_t mpos() const override { return r_->mpos; }
  int32_t isize() const override { return r_->isize; }
  void softClips(int& lead, int& trail) const override { r_->getSoftClips(lead, trail); }

 private:
  Read* r_;
};

class TrimPrimerReadTransform : public ReadFilter {
 public:
  TrimPrimerReadTransform();
  ~TrimPrimerReadTransform() override;
  // Drops unmatched reads unless discard_unmatched=0; a matched read comes
  // back as a new read with the amplicon tag and its primers masked or clipped.
  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  // The statistics and the metrics file of the run (see TrimPrimer::finish).
  void finish() override { trimmer_->finish(); }
  static void printHelp(const char* name, FILE* out);

  TrimPrimer& trimmer() { return *trimmer_; }

 private:
  std::unique_ptr<TrimPrimer> trimmer_;
  bam1_t* scratch_ = nullptr;
};

// Sets the amplicon tag of a record to the amplicon's index as text,
// replacing a field of that name already present.
void set_amplicon_tag(bam1_t* b, const std::string& tag, const Amplicon& a);
