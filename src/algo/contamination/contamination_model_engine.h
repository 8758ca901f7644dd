#pragma once
// The per-thread half of ContaminationModel: for each traversal step, the
// usable population sites and the tumor's and normal's base counts there.
#include <list>
#include <memory>
#include <vector>

#include "algo/contamination/contamination_model.h"

class Read;

class ContaminationModel::Result : public Algo::Result {
 public:
  std::vector<PileupRecord> tumor;
  std::vector<PileupRecord> normal;
};

class ContaminationModel::Engine : public Algo::Engine {
 public:
  // A usable site of the current step: its population record and one count
  // record per sample (tumor, then normal).
  struct Site {
    Locus position;
    char ref, alt;
    PileupRecord records[2];
  };

  Engine(const AlgoContext* ctx, ContaminationModel& algo, const VCFCache& populationVcf);

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

  // The usable sites among a step's population records, in position order:
  // SNVs of one-letter REF and ALT starting in [begin, end), sharing their
  // start with neither neighbour, whose first "AF=" value lies strictly
  // between min_af and max_af.
  static void selectSites(const std::vector<const VCFCache::Event*>& events, Locus begin, Locus end,
                          const Settings& settings, const char* contig, std::vector<Site>& sites);
  // Adds one read's bases to the sites in [begin, end) it covers.
  static void countRead(Read& read, Locus begin, Locus end, const Settings& settings, std::vector<Site>& sites);

 private:
  const Settings& settings_;
  const int samples_;
  std::unique_ptr<VCFCache> populationVcf_;
  std::vector<char> refWindow_;
  std::vector<const VCFCache::Event*> events_;
  std::list<Read*> reads_;
  std::vector<Site> sites_;
  std::vector<PileupRecord> tumor_;
  std::vector<PileupRecord> normal_;
};
