#pragma once
// One recalibration table held for applying it to reads: loaded and checked
// from its text file, its read groups numbered, then turned into one lookup
// array per read group and event so that recalibrating a base costs one
// byte load. In plot use the loaded cells stay for the plot writer.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/qualcal/qcal_model.h"

class Read;
class thread_coop;

class ReadQualCal {
 public:
  struct DimensionIndex {
    uint8_t lo = 255, hi = 0;
  };
  using EventCells = std::map<int, QCalDataUnit>;                          // event -> cell
  using QualityCells = std::map<int, std::map<int, QCalDataUnit>>;        // event -> key -> cell
  using ValueCells = std::map<int, std::map<int, std::map<std::string, QCalDataUnit>>>;  // + value text

  ReadQualCal(const std::string& path, int plot);
  ~ReadQualCal();
  ReadQualCal(const ReadQualCal&) = delete;
  ReadQualCal& operator=(const ReadQualCal&) = delete;

  // Copies the levels and marks them given (an empty list warns).
  void setQuantizationLevels(const std::vector<int>& levels);
  // Loads the table; deferred = 1 leaves the lookup build to delayed_init.
  // Throws InvalidArgument "Error: QualCal failed to load table file P"
  // after the failing step's message.
  void init(int deferred);
  void delayed_init(thread_coop* pool);
  // The table's index of a read group (-1 when absent); with a PL the
  // platform is resolved and stored too (-1 when unknown).
  int32_t getRGIndex(const char* id, const char* pl);
  // Rewrites the base qualities and the BI and BD texts (either may be
  // null) of a read of table read group rgIndex; 1 when processed.
  int recalibrateRead(Read* read, uint8_t* quals, char* bi, char* bd, int rgIndex) const;

  QCalArguments args;
  bool rounding_down = false;
  // Loaded cells (kept in plot use).
  std::unordered_map<std::string, EventCells> table0;
  std::unordered_map<std::string, QualityCells> table1;
  std::unordered_map<std::string, ValueCells> contexts;
  std::unordered_map<std::string, ValueCells> cycles;
  int minCycle = 2147483647, maxCycle = -2147483647;
  std::vector<uint8_t> qmap;  // quantization map, maxQ + 1 entries
  std::map<std::string, int> rgIndexMap;
  std::vector<int> platforms;

 private:
  bool loadTable();
  bool readLine(class IOHandle* in, std::string& line);
  bool parseRow(int table, const std::string& line);
  void buildLookupTables();
  void clearEPSVecOne(const std::string& rg, int index);
  void applyStaticLevels();
  int quant(double x, int offset) const;

  std::string path_;
  bool plot_;
  bool levelsGiven_ = false;
  std::vector<int> levels_;
  bool deferred_ = false;
  thread_coop* pool_ = nullptr;
  std::unordered_map<std::string, std::vector<DimensionIndex>> ranges_;
  std::vector<std::unique_ptr<uint8_t[]>> lookup_;
  std::vector<DimensionIndex> finalRanges_;
};
