#pragma once
// Likelihood models: what the engine sees at each read position (base
// quality, gap-open and gap-continuation qualities), and what happens to a
// read's row of likelihoods once every haplotype is scored.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "align/pairhmm/indel_qual_model.h"
#include "align/pairhmm/pairhmm.h"

class PairHMM::Model {
 public:
  virtual ~Model() = default;
  // Applies the parameters this model knows; false when one was invalid
  // (one message each on standard error). Names it does not know are left
  // to the caller (knowsParam).
  virtual bool setParams(const std::map<std::string, double>& params) = 0;
  virtual bool knowsParam(const std::string& name) const = 0;
  // Scratch bytes per read the engine must hold for reads of maxReadLen.
  virtual int rowsPerRead(int maxReadLen) const = 0;
  // Loads the clip into the engine, one setRead per position.
  virtual void setRead(const ReadClip& clip, PairHMM::Engine* engine, bool debug) const = 0;
  // Post-processes the read's row; NaN in row[0] rejects the read.
  // log10HapLengths holds log10 of each haplotype's length: every alignment
  // starts with weight 1/length, a term a model may take out of the row
  // before judging how well the read fits.
  virtual void finishRead(const ReadClip& clip, double* row, int haplotypeCount, int refIndex,
                          const double* log10HapLengths) const = 0;
};

// The pileup genotyper's indel model: gap-open penalties from the
// homopolymer run of each position, unless the read has BI and BD tags.
class IndelModel : public PairHMM::Model {
 public:
  static constexpr int kTableSize = 20;
  IndelModel(int gop, int gcp);
  bool setParams(const std::map<std::string, double>& params) override;
  bool knowsParam(const std::string& name) const override;
  int rowsPerRead(int maxReadLen) const override { return maxReadLen; }
  void setRead(const ReadClip& clip, PairHMM::Engine* engine, bool debug) const override;
  void finishRead(const ReadClip&, double*, int, int, const double*) const override {}

  const std::vector<uint8_t>& gapOpenTable() const { return table_; }
  uint8_t gop() const { return gop_; }
  uint8_t gcp() const { return gcp_; }

 private:
  void buildTable();
  std::vector<uint8_t> table_;
  uint8_t gop_;
  uint8_t gcp_;
};

// The haplotype callers' model: capped and thresholded qualities, gap-open
// qualities lowered in tandem repeats, a mismapping floor and the rejection
// of reads that no haplotype explains.
class HaploModel : public PairHMM::Model {
 public:
  bool setParams(const std::map<std::string, double>& params) override;
  bool knowsParam(const std::string& name) const override;
  int rowsPerRead(int maxReadLen) const override { return 3 * maxReadLen; }
  void setRead(const ReadClip& clip, PairHMM::Engine* engine, bool debug) const override;
  void finishRead(const ReadClip& clip, double* row, int haplotypeCount, int refIndex,
                  const double* log10HapLengths) const override;

  void setIndelQualModel(std::unique_ptr<IndelQualModel> m) { indelQualModel_ = std::move(m); }
  const IndelQualModel* indelQualModel() const { return indelQualModel_.get(); }

  std::unique_ptr<IndelQualModel> indelQualModel_;
  uint8_t insQualCap = 255;
  uint8_t delQualCap = 255;
  uint8_t constantGCP = 10;
  uint8_t mapQualCap = 0;  // 0: the read's own mapping quality caps it
  uint8_t baseQualThresh = 18;
  double log10MismapRate = -4.5;
  double maxErrorRatePerBase = 0.02;
  double maxErrorsForRead = 2.0;
  double log10QualPerBase = -4.0;
  int filterPoorlyModeledRead = 1;
  int useSymmetricalCap = 0;
};

// Two HaploModels, the read's sample choosing between them. Parameter names
// prefixed "normal:" or "tumor:" reach only that model.
class TumorNormalModel : public PairHMM::Model {
 public:
  explicit TumorNormalModel(int normalSample) : normalSample_(normalSample) {}
  bool setParams(const std::map<std::string, double>& params) override;
  bool knowsParam(const std::string& name) const override;
  int rowsPerRead(int maxReadLen) const override { return 3 * maxReadLen; }
  void setRead(const ReadClip& clip, PairHMM::Engine* engine, bool debug) const override;
  void finishRead(const ReadClip& clip, double* row, int haplotypeCount, int refIndex,
                  const double* log10HapLengths) const override;

  HaploModel& tumor() { return tumor_; }
  HaploModel& normal() { return normal_; }
  const HaploModel& tumor() const { return tumor_; }
  const HaploModel& normal() const { return normal_; }

 private:
  const HaploModel& modelFor(const ReadClip& clip) const;
  int normalSample_;
  HaploModel tumor_;
  HaploModel normal_;
};

// The tandem repeat that starts at s in the len bases b: unit length and
// number of consecutive copies around s.
void find_repeat_context(const char* b, int len, int s, int& unitLength, int& count);
