#pragma once
// The working block of one phasing region, over event and read indexes.
//
// Region phasing hands every trusted range of events, with the two
// haplotypes it called there, to `extend`: the reads over the range are
// assigned to the haplotype they fit, and the range grows outward for as
// long as those reads call further heterozygous events. The blocks of a
// region are then linked into one, which `update` assigns and calls again
// over every event and trims to the events it can use; `generatePhaseBlock`
// turns it into the output block and its BED regions.
//
// Event indexes index the region's event list (sorted by position), read
// indexes its read threads; neither list changes while a block lives.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "algo/phasing/phase_block.h"
#include "algo/phasing/read_haplotype.h"
#include "algo/phasing/snp_event.h"
#include "algo/phasing/variant_loading.h"
#include "algo/phasing/variant_phaser.h"

namespace PHASER {

// Read bases below this quality neither cost nor score.
inline constexpr uint8_t kMinPhasingQual = 10;

// How a read is assigned from its two mismatch costs.
enum class AssignRule {
  Range,  // over a trusted range: a clear margin of 1000 is needed
  Final,  // over all usable events of the read: a margin of 100
};

struct ReadAssignment {
  int phase = 0;  // 0 unassigned, 1 haplotype 0, 2 haplotype 1
  double weight = 0;
  bool poor = false;
};

// `len` is the read's length in bases and `spanned` the number of events its
// span holds; only the final rule looks at them.
ReadAssignment assignRead(AssignRule rule, double c0, double c1, int32_t len, size_t spanned);

// The allele each haplotype shows at `event` by the weights of its reads
// (`baseWt`: two rows of five sums by base code; `hapWt`: the two totals).
// Returns kPhaseTagPoor when more than a tenth of a haplotype's weight lies
// on other bases and kPhaseTagBias when one haplotype holds less than a
// fifth of the two winning weights.
uint8_t callHapAlleles(const SNPEvent& event, const std::vector<std::vector<double>>& baseWt,
                       const std::vector<double>& hapWt, int& a0, int& a1);

// The letters of the two haplotypes' alleles a0 and a1 at `event`; a
// haplotype without an allele (-1) shows the other's. False, with both
// letters the reference, when neither has one.
bool hapLetters(const SNPEvent& event, int a0, int a1, char& l0, char& l1);

}  // namespace PHASER

// Per-read flag bits.
enum EvtReadFlag : uint8_t {
  kEvtReadPoor = 0x01,     // fits neither haplotype well; never assigned
  kEvtReadSettled = 0x02,  // lies wholly inside the range: its assignment is final during extension
};

// Event tag bits that make an event unusable.
inline constexpr uint8_t kEvtUnusable = kPhaseTagPoor | kPhaseTagBias | kPhaseTagLowDepth;

struct EvtPhaseBlock {
  int s = 0, e = 0;          // the trusted range the block started from
  int ext_s = 0, ext_e = 0;  // how far extension may grow it
  int hc_s = 0, hc_e = 0;    // the current trusted range
  // haps[h][k]: allele of haplotype h at event k (-1 none, 0 REF, k the k-th ALT).
  std::vector<std::vector<int>> haps;
  std::vector<uint8_t> evt_tags;  // PhaseVariantTag bits per event
  std::vector<int> phase_ret;     // per read: 0 unassigned, 1 haplotype 0, 2 haplotype 1
  std::vector<uint8_t> read_flags;
  std::vector<double> read_wt;  // per read: how much better it fits its haplotype than the other
  // Per event and haplotype: the assigned reads spanning it, the sum of their
  // weights, and that sum split by the base code the reads show.
  std::vector<std::vector<int>> evt_depth;
  std::vector<std::vector<double>> evt_wt;
  std::vector<std::vector<std::vector<double>>> evt_base_wt;

  // Seeds haps over [s, e) from `seedHaps`, assigns the reads over the range
  // and grows it within [ext_s, ext_e).
  void extend(const std::deque<PHASER::SNPEvent>& events, const std::vector<PHASER::ReadEvtThread>& threads,
              const std::vector<std::vector<int>>& seedHaps);
  // Assigns the reads over [hc_s, hc_e), calls every event of the region
  // again from them, assigns the reads once more over all usable events, and
  // trims the range to usable heterozygous events (it may end empty).
  void update(const std::deque<PHASER::SNPEvent>& events, const std::vector<PHASER::ReadEvtThread>& threads);
  // Fills `pb` and `regions` from the updated block (hc_s < hc_e). When no
  // read thread is left that is not poor, nothing can be phased: `regions`
  // is emptied and `pb` left as given, so that a fresh block stays empty
  // (s == e) and the caller drops it.
  void generatePhaseBlock(const VariantPhaser::Param& param, const char* contig,
                          const std::deque<PHASER::SNPEvent>& events,
                          const std::vector<PHASER::ReadEvtThread>& threads,
                          const PHASER::ReadVariantTracker& tracker, VariantPhaser::PhaseBlock& pb,
                          std::deque<VariantPhaser::PhaseRegion>& regions) const;

  bool usable(size_t k) const { return (evt_tags[k] & kEvtUnusable) == 0; }
  // Both codes -1 at every event outside [hc_s, hc_e).
  void clearOutsideHighConf();
  // The limits, the codes over the trusted range and the phased reads.
  void printEvtPhaseBlock(FILE* out = stderr) const;

  // The two mismatch costs of thread `t` over the events [a, b) of its span,
  // skipping events neither haplotype has an allele for and, with
  // `usableOnly`, unusable events. `trace` lists the counted bases that match
  // neither haplotype.
  void mismatchCosts(const std::deque<PHASER::SNPEvent>& events, const PHASER::ReadEvtThread& t, size_t a,
                     size_t b, bool usableOnly, bool trace, double& c0, double& c1) const;
  // Rebuilds evt_depth, evt_wt and evt_base_wt from the assigned reads.
  void sumEvents(size_t numEvents, const std::vector<PHASER::ReadEvtThread>& threads);

 private:
  // One direction of an extension step, F and L the positions of the
  // range's first and last event when the step began; true when it moved.
  bool extendHead(const std::deque<PHASER::SNPEvent>& events, int32_t F);
  bool extendTail(const std::deque<PHASER::SNPEvent>& events, int32_t L);
  // True when the extension may go on past event k: its call is not biased.
  // A poor call leaves haps alone; `het` tells a heterozygous call.
  bool callForExtension(const std::deque<PHASER::SNPEvent>& events, size_t k, bool& het);
  // Calls event k from the sums, with its debug lines.
  uint8_t callEvent(const std::deque<PHASER::SNPEvent>& events, size_t k, int& a0, int& a1) const;
  // Rule A over the part of read r inside [hc_s, hc_e), with its debug lines.
  void assignOverRange(const std::deque<PHASER::SNPEvent>& events, const PHASER::ReadEvtThread& t, size_t r);
  void store(size_t r, const PHASER::ReadAssignment& a);
  void resetReads(size_t numReads);
};
