#pragma once
// What ApplyVarCal does with one recalibration model (a recal VCF with its
// tranches file, for one variant type): its parameters, the recal records
// of a step indexed by start, the join with an input record, and the FILTER
// verdict of a VQSLOD. RecordView is the parsed input line these work on,
// which writes the line back with its FILTER and INFO rebuilt.
#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/recal_join.h"
#include "algo/vqsr/tranche.h"
#include "genome/locus.h"

class IOHandle;
class VCFCache;

// One input line while it is handled. The event's text must outlive the view.
class RecordView {
 public:
  // Fills the ALT type mask (variantTypeMask bits), the FILTER values (an
  // empty last piece dropped) and the INFO map (a flag has no values; a
  // repeated key keeps its last value).
  void parse(const VCFEvent& event);
  // A verdict replaces a FILTER that is empty, "." or PASS (any case) and is
  // appended to any other, once.
  void addFilter(const std::string& verdict);
  // CHROM, the parsed POS, ID to QUAL from the line, FILTER joined by ';'
  // (PASS when empty), INFO sorted by key ('.' when empty), then FORMAT and
  // the sample columns from the line. Appends to `out`.
  void write(std::string& out) const;

  const VCFEvent* event = nullptr;
  int32_t typeMask = 0;
  std::vector<std::string> filters;
  InfoMap info;
};

class RecalModel {
 public:
  static constexpr double kUnset = -DBL_MAX;

  explicit RecalModel(std::string modelName);
  // An engine's copy: its own tranches and a reader over the same file and
  // index (the source must outlive it), with an empty window.
  RecalModel(const RecalModel& src);
  RecalModel& operator=(const RecalModel&) = delete;
  ~RecalModel();

  // Applies the parameters, printing every problem (unknown key, bad
  // value, missing required key) to standard error; false when any was.
  bool parseParams(const std::map<std::string, std::string>& values);
  // Checks the selection options, opens the recal reader and reads the
  // tranches. Throws InvalidArgument when both a sensitivity and a cutoff
  // are set, and for a file that would make no verdict: a recal file that
  // is not VarCal's or has no record (unless VarCal scored no site, which
  // it says once), and, with a sensitivity, a tranches file without a
  // tranche at or above it.
  void load();
  // The recal records that start in [begin, end) of `contig`, by start.
  void loadWindow(const char* contig, Locus begin, Locus end);
  // Joins the record with its recal record (taking it from the window)
  // and, when it then has a VQSLOD, adds the verdict for it. Throws
  // RuntimeError, naming the record and the recal file, when the file has
  // no record for it (unless VarCal scored no site at all).
  void apply(RecordView& record);
  // The FILTER verdict of a VQSLOD: the tranche it falls in (PASS in the
  // last one kept, the first tranche's name with '+' below all), or
  // LOW_VQSLOD / PASS against the cutoff.
  std::string filterValue(double lod) const;
  bool hasSensitivity() const { return sensitivity >= 0; }

  // What messages begin with: the algo's name, and for a model of
  // --vqsr_model that option with its var_type.
  std::string name;
  // How messages write a key: "--" for the algo's own options, empty for
  // the keys of --vqsr_model.
  std::string keyPrefix = "--";
  std::map<std::string, std::string> params;
  int32_t varType = 0;  // 1 SNP, 2 INDEL, 3 BOTH
  std::string recal;
  std::string tranchesFile;
  TrancheList tranches;  // by descending ts
  std::unique_ptr<VCFCache> reader;
  double sensitivity = kUnset;
  double vqslodCutoff = kUnset;

 private:
  // Refuses a recal file whose header does not define VQSLOD or whose first
  // record cannot score; an empty file only with VarCal's no-site item.
  void checkRecal();

  bool noScoredSite_ = false;  // VarCal scored no site: the recal file is empty
  std::vector<const VCFEvent*> records_;
  RecalIndex index_;
};

// The ID of a header definition line: the "ID=" item of the text between
// "=<" and the closing '>', items cut at commas outside double quotes (a
// quote after a backslash does not count); "" without one.
std::string headerLineId(const std::string& line);
