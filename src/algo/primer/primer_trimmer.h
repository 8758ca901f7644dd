#pragma once
// Amplicon primer trimming, independent of how a read arrives: options, the
// amplicon table with its reference bases and position lookup, matching of a
// read to an amplicon (with a Smith-Waterman rescue of one soft-clipped end),
// the keep interval, statistics and the metrics file. The decoded-read and
// raw-record front ends wrap one TrimPrimer each.
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/primer/amplicon_table.h"
#include "align/sw/sw_engine.h"
#include "genome/locus.h"

class FAHandle;

// A read-only view of an aligned read, so matching works the same on decoded
// reads and on raw records.
class ReadLite {
 public:
  virtual ~ReadLite() = default;
  virtual const char* name() const = 0;
  virtual const char* contigName() const = 0;      // null when it cannot be named
  virtual const char* mateContigName() const = 0;  // null when it cannot be named
  virtual int32_t length() const = 0;
  virtual uint16_t flag() const = 0;
  virtual const uint8_t* bases() const = 0;  // upper-case letters
  virtual uint32_t pos() const = 0;
  virtual uint32_t end() const = 0;  // exclusive
  virtual int32_t mpos() const = 0;
  virtual int32_t isize() const = 0;
  // Leading and trailing soft clips, hard clips skipped.
  virtual void softClips(int& lead, int& trail) const = 0;
};

// Result of a rescue: the reference interval to keep instead of the insert.
struct AmpliconMatch {
  const Amplicon* amplicon = nullptr;
  int32_t keepStart = 0;
  int32_t keepEnd = 0;
  int32_t startDist = 0;
  int32_t endDist = 0;
};

// Side bits: 1 the start side (forward primer), 2 the end side (reverse primer).
enum : int { kPrimerStart = 1, kPrimerEnd = 2, kPrimerBoth = 3 };

// How a read came out of matching.
struct PrimerDecision {
  enum Kind { SKIPPED, UNMATCHED, MATCHED } kind = UNMATCHED;
  const Amplicon* amplicon = nullptr;
  int side = 0;          // sides to trim
  int64_t keepStart = 0;  // [keepStart, keepEnd): reference bases to keep
  int64_t keepEnd = 0;
};

class TrimPrimer {
 public:
  enum Clip : int32_t { CLIP_NOT_GIVEN = -1, CLIP_LOW_BQ = 0, CLIP_SOFT = 1, CLIP_HARD = 2 };

  // Counters of one instance; a clone adds its own into its source's when it
  // is destroyed.
  struct Stats {
    std::vector<std::array<int64_t, 4>> perAmplicon;  // total_matches, match_start, match_end, match_both
    int64_t unmatched = 0;
    int64_t skipped = 0;
    std::map<std::pair<int32_t, int32_t>, int64_t> cross;
    void add(const Stats& other);
  };

  explicit TrimPrimer(std::string label);
  TrimPrimer& operator=(const TrimPrimer&) = delete;
  // A clone merges its counters into its source.
  virtual ~TrimPrimer();
  // A clone for one worker thread; it must not outlive this object.
  virtual std::unique_ptr<TrimPrimer> clone() const;
  // The prototype, once its clones are gone: prints the statistics and
  // writes the metrics file. Throws ExitStatus 1 when the file cannot be
  // written (the reason is printed). Clones and later calls do nothing.
  virtual void finish();
  // Option messages go to stderr; false after any of them.
  virtual bool parseOptions(const char* options);
  // Loads the table and the amplicons' reference bases.
  virtual bool init(FAHandle* reference);

  // Steps of one read: skip, fragment match (with rescue), single-end
  // classification, counting. Never prints (but for the rescue trace).
  PrimerDecision match(const ReadLite& read);
  // Query bases to clip at the start (cs) and end (ce) for a keep interval,
  // soft-clipped bases placed as if aligned.
  static void clipCounts(const uint32_t* cigar, int n, int64_t pos, int leadSoft, int side, int64_t ks,
                         int64_t ke, int& cs, int& ce);
  bool advancedMatch(const ReadLite& read, const Amplicon& a, AmpliconMatch& out) const;

  // The statistics text: "Amplicon stat:" and seven counters.
  void printStats(FILE* out) const;
  // Writes the metrics file; false after printing the reason to stderr.
  bool writeMetrics() const;

  const std::string& label() const { return name_; }
  bool isClone() const { return source_ != nullptr; }
  const Stats& stats() const { return stats_; }
  // The reference's contig list (empty before set-up).
  const std::vector<Contig>& contigs() const {
    static const std::vector<Contig> kNone;
    return contigs_ ? *contigs_ : kNone;
  }

  // Options.
  std::string amplicon_table;
  std::string amplicon_tag = "ZA";
  uint32_t trim_base_qual = 0;
  int32_t align_tol = 5;
  int32_t match_mode = 1;
  int32_t trim_mode = 1;
  int32_t discard_unmatched = -1;
  int32_t advanced_match = 1;
  int32_t clip = CLIP_NOT_GIVEN;
  int32_t calc_stat = 1;
  std::string metrics;

 private:
  struct Candidate {
    const Amplicon* amplicon = nullptr;
    int64_t score = 0;
  };
  enum LookupKind { FRAGMENT, START, END };

  const AmpliconPositions* positions(const char* contig);
  const Amplicon* lookup(const AmpliconPositions* m, LookupKind kind, int64_t kl, int64_t kh) const;
  const Amplicon* rescue(const ReadLite& read, const AmpliconPositions* m, int64_t fs, int64_t fe);
  void countSide(const Amplicon* a, int side);
  // Steps 5.1 to 5.5; returns the chosen amplicon and sets the own side.
  const Amplicon* classify(const ReadLite& read, const AmpliconPositions* m, bool includeOther, int& side);

  // Clones copy everything a set-up object holds (see clone).
  TrimPrimer(const TrimPrimer&) = default;

  std::string name_;
  const TrimPrimer* source_ = nullptr;  // set in clones; receives the counters
  std::shared_ptr<std::vector<Contig>> contigs_;
  std::shared_ptr<std::vector<std::string>> contigNames_;  // storage of the names in contigs_
  std::shared_ptr<std::vector<Amplicon>> amplicons_;
  std::shared_ptr<AmpliconIndex> index_;
  std::shared_ptr<SMITHWATERMAN::Parameters> swParams_;
  // Clones add theirs into their source's, under a lock, when they go.
  mutable Stats stats_;
  bool ready_ = false;
  bool finished_ = false;  // init succeeded (or cloned from a set-up object)
  // One-entry cache of the last contig's positions.
  std::string lastContig_;
  const AmpliconPositions* lastPositions_ = nullptr;
  bool lastValid_ = false;
  AmpliconMatch current_, best_;
};
