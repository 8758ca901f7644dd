#pragma once
// RepeatStat: how often reads report a different length than the reference
// at homopolymers and short tandem repeats. For every repeat unit and
// reference copy count it tallies the reads that show the reference length
// and those that insert or delete whole units, saves or reloads that table
// as a detail file, and fits the insertion and deletion gap qualities under
// which the likelihood model reproduces those length changes
// (repeat_fit.h).
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"

class Read;

class RepeatStat : public Algo {
 public:
  struct Param {
    uint32_t max_repeat_unit_size = 3;
    uint32_t min_repeat_count = 3;
    uint32_t max_repeat_count = 100;
    uint32_t min_map_qual = 20;
    uint32_t min_depth = 1;
    double max_allele_frac = 0.1;
    // After a repeat, scan on from the first base of its last copy (so that
    // a repeat of another unit that begins there is found) rather than from
    // the base after it.
    bool resume_at_last_copy = false;
  };

  // One row of the table. c[0]: net change in units (signed), c[1]: reads
  // with the reference length, c[2..8]: insertions of 1..6 and 7+ units,
  // c[9..15]: deletions of 1..6 and 7+ units.
  struct Counts {
    uint64_t c[16] = {};
    void add(const Counts& o) {
      for (int i = 0; i < 16; ++i) c[i] += o.c[i];
    }
    // Every observation; the net change is none.
    uint64_t total() const {
      uint64_t n = 0;
      for (int i = 1; i < 16; ++i) n += c[i];
      return n;
    }
  };

  // Unit -> rows; row r holds repeats of r + 1 copies, the last row every
  // repeat of max_repeat_count copies or more.
  using StatMap = std::map<std::string, std::vector<Counts>>;

  // The repeat that starts at one position of a step: its unit is the
  // reference bases [position, position + unitLength); none when 0.
  struct RepeatSite {
    uint32_t unitLength = 0;
    uint32_t count = 0;
  };

  struct GapQualFit {
    int32_t delQ;
    int32_t insQ;
    int32_t count;
  };

  class Engine;
  class Result;
  class SimRead;
  class SimReadSet;

  RepeatStat(AlgoContext* ctx, int argc, char** argv);

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  const Param& param() const { return param_; }
  const StatMap& stats() const { return stats_; }

 private:
  void saveOrLoadDetail();

  Param param_;
  StatMap stats_;
  std::string outputPath_;
  std::string detailPath_;
};

// Finds the repeats of the reference bases ref = [s, e) that start in
// [a, b) into sites[p - a] (b - a entries); a repeat is followed up to e.
// The scan starts at s, before a, so that the tail of a repeat that began
// earlier is recognised and passed over rather than taken for a repeat of
// its own.
void find_repeat_sites(const char* ref, Locus s, Locus e, Locus a, Locus b, const RepeatStat::Param& param,
                       RepeatStat::RepeatSite* sites);

// Adds what one read shows at the sites of the step [a, b) to rows[p - a]:
// the reference length when one aligned block spans the whole repeat with a
// base to spare on each side, and insertions or deletions of whole units
// anchored at the repeat's first base. An insertion at a is this step's.
void tally_read_at_repeats(const Read& read, Locus a, Locus b, const RepeatStat::RepeatSite* sites,
                           RepeatStat::Counts* rows);

// Whether a site's row counts: enough observations, and length changes
// below the allele fraction (a likely true polymorphism is left out).
bool accept_repeat_site(const RepeatStat::Counts& row, const RepeatStat::Param& param);

// Adds the rows of `from` into `to`, unit by unit.
void merge_stat_maps(RepeatStat::StatMap& to, RepeatStat::StatMap&& from);

// The detail file: one line per unit and row with reference-length
// observations. Reading skips malformed lines and counts outside 1 ..
// maxRepeatCount; a unit and count read twice keeps the last line.
void write_repeat_detail(FILE* out, const RepeatStat::StatMap& stats);
void read_repeat_detail(FILE* in, uint32_t maxRepeatCount, RepeatStat::StatMap& stats);
