#pragma once
// The recalibration accumulator: per read-group key, one array of count
// cells laid out in three event sections (M, I, D), each holding a summary
// cell, the reported-quality cells, the context cells and the cycle cells.
// QualCal keeps one master and one per counting thread; the master's
// read-group registry and layout are what the table file is written from.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/qualcal/qcal_model.h"
#include "genome/locus.h"

class Read;

class AlignQualBase {
 public:
  struct Key {
    int32_t platform;
    std::string name;
  };

  AlignQualBase();
  ~AlignQualBase();
  AlignQualBase(const AlignQualBase&) = delete;
  AlignQualBase& operator=(const AlignQualBase&) = delete;

  // A per-thread accumulator: the master's keys, ID lists and cycle setting,
  // no counts.
  static std::unique_ptr<AlignQualBase> cloneLayout(const AlignQualBase& master);

  void setMaxCycle(int maxCycle);

  // --- read-group registry ---
  // Counting-side platform of a PL value; -1 (after a warning) when unknown
  // or SOLID.
  int32_t resolvePlatform(const char* pl);
  // Registers a header read group.
  void getRGId(const char* id, const char* pu, const char* pl);
  // Lookup: the key index of a header read group, -1 when none.
  int32_t getRGId(const char* id, const char* pu, const char* pl) const;
  int32_t addRGKey(const std::string& key, int32_t platform);
  static std::string makeReadGroupKey(const char* id, const char* pu);

  // --- counting ---
  // Counts reads [first, last) of one step: windowStart is the step's first
  // read start, reference holds [windowStart - refOffset, refEnd), known
  // sites are (start, end) pairs relative to windowStart.
  int countReads(uint32_t windowStart, uint32_t refEnd, uint32_t refOffset, const unsigned char* reference,
                 const int* knownSites, int knownSiteCount, std::list<Read*>::const_iterator first,
                 std::list<Read*>::const_iterator last, int maxCigarOps, uint32_t contigLength,
                 const std::vector<int>& rgIndex);

  // Folds arrays (same key order and layout) into this accumulator; the
  // source pointers are cleared (adopted or freed).
  void mergeCounts(std::vector<QCalDataUnit*>& arrays);
  void mergeFrom(AlignQualBase& other) { mergeCounts(other.arrays_); }

  // --- the table file ---
  // The text table, or the binary partial table; empty path writes nothing.
  void writeTable(const std::string& path, bool partial);
  // Reads a partial table into this accumulator (a merge run's master):
  // the first file sets the layout and keys, every later one must match
  // them. False after printing why.
  bool readPartialTable(const char* path, bool first);

  // Layout.
  int sectionLength(int event) const { return sectionLen_[event]; }
  int sectionOffset(int event) const { return event == 0 ? 0 : event == 1 ? sectionLen_[0] : sectionLen_[0] + sectionLen_[1]; }
  int totalLength() const { return totalLen_; }
  int contextSize(int event) const { return event == kEventM ? args.mismatches_context_size : args.indels_context_size; }
  int contextCells(int event) const { return event == kEventM ? ctxCellsM_ : ctxCellsID_; }
  int cycleCells() const { return cycleCells_; }
  int maxCycle() const { return args.maximum_cycle_value; }

  QCalArguments args;
  std::vector<Key> keys;
  std::map<std::string, int32_t> keyIndex;
  std::map<std::string, std::vector<std::string>> idLists;
  std::map<std::string, int32_t> platformCache;
  const std::vector<QCalDataUnit*>& arrays() const { return arrays_; }

 private:
  struct Layout;
  void computeLayout();
  QCalDataUnit* arrayFor(int key);
  bool layoutOf(Read* read, uint32_t contigLength, Layout& lay);
  void countRead(Read* read, Layout& lay, int key, uint32_t windowStart, uint32_t refOffset,
                 const unsigned char* reference, uint32_t refEnd, const int* knownSites, int knownSiteCount,
                 uint32_t contigLength);
  int alignHmm(const uint8_t* ref, int lr, const uint8_t* query, const uint8_t* quals, int lq, int* state,
               uint8_t* modelQual);
  void addObservations(QCalDataUnit* section, int event, int length, const int* qualKey, const int* ctx,
                       const int* cycle, const double* err);
  void writeText(const std::string& path);
  void writePartial(const std::string& path);
  std::string quantizedRows(double* estimated);

  std::vector<QCalDataUnit*> arrays_;
  int ctxCellsM_ = 0, ctxCellsID_ = 0, cycleCells_ = 0;
  int sectionLen_[3] = {0, 0, 0};
  int totalLen_ = 0;
  int layoutMaxCycle_ = 0;

  // Scratch reused from read to read.
  std::vector<int> flags_[3];
  std::vector<int> qualKey_, ctx_, cycleM_, cycleGap_;
  std::vector<double> err_[3];
  std::vector<uint8_t> skip_, uncertainty_, modelQual_, lower_;
  std::vector<int> state_, queryCode_, refCode_;
  std::vector<double> fwd_, bwd_, scale_, emission_;
};
