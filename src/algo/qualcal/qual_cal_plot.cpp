// The plot file of QualCal's plot mode: for every read group, covariate
// value and event of each table, the observed error rate against the
// reported quality, as comma-separated rows for an outside plotting step.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>

#include "algo/qualcal/qual_cal.h"
#include "algo/qualcal/read_qual_cal.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

const char* const kKindNames[5] = {"Invalid", "Invalid", "Context", "Cycle", "QualityScore"};
const char* const kEventNames[3] = {"Base Substitution", "Base Insertion", "Base Deletion"};

using PlotKey = std::tuple<std::string, int, std::string, int>;

// Merges a cell into the entry for its key. Reported qualities are averaged as error probabilities
// weighted by observations, not as scores: 100 bases at 10 and 100 at 20 give 0.055, a quality of
// about 12.6.
void add_cell(std::map<PlotKey, QCalDataUnit>& cells, const PlotKey& key, const QCalDataUnit& in) {
  QCalDataUnit& c = cells[key];
  // Replacing an entry that has no observations keeps a zero weight out of the mean below.
  if (c.observations == 0) {
    c = in;
    return;
  }
  const double nOld = static_cast<double>(c.observations), nNew = static_cast<double>(in.observations);
  c.reported = -10.0 * std::log10((nOld * std::pow(10.0, -c.reported / 10.0) + nNew * std::pow(10.0, -in.reported / 10.0)) /
                                  (nOld + nNew));
  c.observations += in.observations;
  c.errors += in.errors;
}

}  // namespace

void writePlotRows(const ReadQualCal& table, std::ostream& out, const std::string& label) {
  std::map<PlotKey, QCalDataUnit> cells;
  // parseRow stores indel keys 33 above the score, so 33 comes off again before the value is
  // printed.
  for (const auto& [rg, events] : table.table1)
    for (const auto& [ev, byKey] : events)
      for (const auto& [key, cell] : byKey)
        add_cell(cells, PlotKey(rg, 4, std::to_string(ev == kEventM ? key : key - 33), ev), cell);
  // PlotKey leaves out the quality key here, so a context or cycle seen at several qualities
  // becomes one merged row.
  for (int kind = 2; kind <= 3; kind++) {
    for (const auto& [rg, events] : kind == 2 ? table.contexts : table.cycles)
      for (const auto& [ev, byKey] : events)
        for (const auto& [key, byValue] : byKey)
          for (const auto& [value, cell] : byValue) add_cell(cells, PlotKey(rg, kind, value, ev), cell);
  }
  char buf[1024];
  // Covariate values sort as text, so cycle 10 is written before cycle 2.
  for (auto& [key, cell] : cells) {
    const auto& [rg, kind, value, ev] = key;
    // This has to follow the merging, because the merged reported quality serves as the prior.
    cell.empirical = calcEmpiricalQuality(cell.observations, table.args.maxQ, cell.reported, cell.errors / kErrorUnit);
    std::snprintf(buf, sizeof buf, "%ld,%.2f,%.2f,%.2f,%.2f,", static_cast<long>(cell.observations),
                  cell.errors / kErrorUnit, cell.empirical, cell.reported, cell.empirical - cell.reported);
    out << rg << "," << value << "," << kKindNames[kind] << "," << kEventNames[ev] << "," << buf << label << "\n";
    out.flush();
  }
}

void QualCal::plot() {
  std::ofstream out(output, std::ios::out | std::ios::trunc);
  if (!out) throw RuntimeError(ERRFMT("Failed to open file %s: %s\n", output.c_str(), std::strerror(errno)));
  out << "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
         "AverageReportedQuality,Accuracy,Recalibration\n";
  out.flush();
  for (const auto& [path, label] : plotInputs) {
    // Plot use makes init skip the lookup build, which would clear the cells writePlotRows reads.
    ReadQualCal table(path, 1);
    table.init(0);
    writePlotRows(table, out, label);
  }
  // Stream errors stick and each row is flushed, so one test here covers the writes before it.
  if (!out) throw RuntimeError(ERRFMT("Failed to write to file %s: %s\n", output.c_str(), std::strerror(errno)));
}
