#pragma once
// The read filter "QualCalFilter": applies recalibration tables to reads as
// the read cache loads them (table mode), or restores the qualities saved in
// OQ (OQ mode). Every instance registers its table in one process-wide set
// that gives each input read group to at most one table.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "algo/qualcal/read_qual_cal.h"
#include "reads/read_filter.h"

class QualCalTableSet {
 public:
  struct Entry {
    int table = -1;
    int readGroupIndex = -1;
  };
  static QualCalTableSet& instance();
  // Takes the table over; null for an OQ-mode filter.
  int add(std::unique_ptr<ReadQualCal> table, int flags);
  // Maps the header's read groups to tables and builds the lookups; false
  // after "Conflicting QualCal tables".
  bool init(const ReadHeader& header, thread_coop* pool);
  void reset();

  std::vector<std::unique_ptr<ReadQualCal>> tables;
  std::vector<int> flags;
  std::vector<Entry> entries;
  bool initialised = false;
};

class QualCalFilter : public ReadFilter {
 public:
  enum : int { kNoIndel = 0x1, kKeepOq = 0x2, kUseOq = 0x4, kRemoveBiBd = 0x8, kRemoveOq = 0x10 };

  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) override;
  int extraSize(const ReadGroupInfo* group, const bam1_t* record) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);

  const ReadQualCal* table = nullptr;  // owned by the table set
  int flags = 0;

 private:
  void recalibrateRecord(const QualCalTableSet::Entry& e, int tableFlags, bam1_t* b, BAMRead* read);
};
