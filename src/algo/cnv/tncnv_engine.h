#pragma once
// The per-thread allele counter of TNcnv: for each step, the bases of the
// tumor's and the normal's reads at every target position of the step,
// and the normal's het sites among them with both samples' counts.
#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "algo/cnv/tncnv.h"

class Read;

class TNcnv::Result : public Algo::Result {
 public:
  std::vector<HetSite> tumorSites;
  std::vector<HetSite> normalSites;
  long size() const override { return long(1024 + 64 * (tumorSites.size() + normalSites.size())); }
};

class TNcnv::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, TNcnv& algo);

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  using Counts = std::array<int32_t, 5>;

  // Marks the step's target positions in targetMask_; false when none.
  bool markTargets(const std::vector<NamedInterval>& targets, Locus begin, Locus windowEnd);
  // Adds the aligned (M, =, X) bases of a read inside the window at target
  // positions to its sample's table.
  void countRead(Read& read, std::vector<Counts>& table, Locus begin, Locus windowEnd) const;

  TNcnv& owner_;
  std::vector<char> refBases_;
  // The first of the contig's targets that may still reach the coming
  // steps: every target before it ends at or before the last step's start.
  size_t targetCursor_ = 0;
  std::string currentContig_;
  std::vector<uint8_t> targetMask_;
  std::vector<Counts> tumorCounts_;
  std::vector<Counts> normalCounts_;
  std::vector<HetSite> normalSites_;
  std::vector<HetSite> tumorSites_;
  std::list<Read*> reads_;
};
