/*
 * Keeps the coverage table as one vector per row and holds medians, targets and sample names in
 * step while rows and columns are removed, appended or reordered. Medians are computed on demand:
 * an edit clears a valid flag, and calcMedians refills a cache only while its flag is off. Labels
 * are bare pointers, and labelOwners keeps alive those that a loaded table made, so code that
 * hands names or targets to another matrix must hand over the owners too.
 */
#include "algo/cnv/target_weight_matrix.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

#include "algo/cnv/cnv_stats.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"

TargetWeightMatrix::TargetWeightMatrix(int nRows, int nCols)
    : Matrix(nRows, nCols),
      rows(nRows, std::vector<double>(nCols, 0.0)),
      rowMedians(nRows, 0.0),
      colMedians(nCols, 0.0),
      rowMediansValid(true),
      colMediansValid(true) {}

// Inside the parentheses "rows" is the parameter, which hides the member of that name. The medians
// are only sized here; both valid flags keep their default of false.
TargetWeightMatrix::TargetWeightMatrix(int nRows, int nCols, std::vector<std::vector<double>> rows)
    : Matrix(nRows, nCols), rows(std::move(rows)), rowMedians(nRows, 0.0), colMedians(nCols, 0.0) {}

TargetWeightMatrix::TargetWeightMatrix(const RowMajorMatrix& other)
    : TargetWeightMatrix(other.nRows, other.nCols, other.toRowArrays()) {
  // The constructor delegated to leaves both caches stale, so this call really computes them.
  calcMedians("all");
}

void TargetWeightMatrix::set(int i, int j, double v) {
  rows[i][j] = v;
  rowMediansValid = false;
  colMediansValid = false;
}

std::unique_ptr<TargetWeightMatrix> TargetWeightMatrix::clone() const {
  auto copy = std::make_unique<TargetWeightMatrix>(nRows, nCols, rows);
  // A stale cache is not copied: the new matrix starts with both flags false and computes its
  // medians when asked.
  if (rowMediansValid) {
    copy->rowMedians = rowMedians;
    copy->rowMediansValid = true;
  }
  if (colMediansValid) {
    copy->colMedians = colMedians;
    copy->colMediansValid = true;
  }
  copy->sampleNames = sampleNames;
  copy->targets = targets;
  copy->labelOwners = labelOwners;
  return copy;
}

void TargetWeightMatrix::removeRow(int i) {
  rows.erase(rows.begin() + i);
  rowMedians.erase(rowMedians.begin() + i);
  if (!targets.empty()) targets.erase(targets.begin() + i);
  --nRows;
  // The other rows keep their medians, since a row's median depends on its own values alone, but
  // every column has lost a value.
  colMediansValid = false;
}

void TargetWeightMatrix::removeRows(const std::vector<int>& indices) {
  std::vector<std::vector<double>> keptRows;
  std::vector<double> keptMedians;
  std::vector<const NamedInterval*> keptTargets;
  size_t next = 0;
  for (int i = 0; i < nRows; ++i) {
    // One pass with one cursor, so the indices must ascend without repeats: {1, 3} of five rows
    // keeps 0, 2 and 4. With {3, 1} the cursor reaches 1 only after row 1 has been kept, and that
    // row stays.
    if (next < indices.size() && indices[next] == i) {
      ++next;
      continue;
    }
    keptRows.push_back(std::move(rows[i]));
    keptMedians.push_back(rowMedians[i]);
    if (!targets.empty()) keptTargets.push_back(targets[i]);
  }
  rows = std::move(keptRows);
  rowMedians = std::move(keptMedians);
  if (!targets.empty()) targets = std::move(keptTargets);
  nRows = int32_t(rows.size());
  colMediansValid = false;
}

void TargetWeightMatrix::removeColumn(int j) {
  // Columns after j move down by one, so a caller removing several by index must start with the
  // highest.
  for (std::vector<double>& row : rows) row.erase(row.begin() + j);
  colMedians.erase(colMedians.begin() + j);
  if (!sampleNames.empty()) sampleNames.erase(sampleNames.begin() + j);
  --nCols;
  rowMediansValid = false;
}

void TargetWeightMatrix::removeColumn(const char* name) {
  for (size_t j = 0; j < sampleNames.size(); ++j)
    if (std::strcmp(sampleNames[j], name) == 0) {
      removeColumn(int(j));
      return;
    }
}

void TargetWeightMatrix::appendColumns(const TargetWeightMatrix& other) {
  sampleNames.insert(sampleNames.end(), other.sampleNames.begin(), other.sampleNames.end());
  for (int i = 0; i < nRows; ++i) rows[i].insert(rows[i].end(), other.rows[i].begin(), other.rows[i].end());
  // The names copied above point into storage other may share; holding its owners keeps them valid
  // after other is gone.
  labelOwners.insert(labelOwners.end(), other.labelOwners.begin(), other.labelOwners.end());
  nCols += other.nCols;
  colMedians.resize(nCols);
  rowMediansValid = false;
  colMediansValid = false;
}

void TargetWeightMatrix::alignRows(const std::vector<const NamedInterval*>& order) {
  std::map<std::string, int> byName;
  // emplace keeps the first row of a repeated name; later rows of that name are dropped.
  for (int i = 0; i < int(targets.size()); ++i) byName.emplace(targets[i]->name, i);
  std::vector<std::vector<double>> aligned;
  aligned.reserve(order.size());
  for (const NamedInterval* t : order) {
    auto it = byName.find(t->name);
    if (it == byName.end()) {
      aligned.emplace_back(nCols, 0.0);
    } else {
      aligned.push_back(std::move(rows[it->second]));
      // The row has been moved out, so its name must not be found again: for the order A, B, A the
      // third row comes out as zeros.
      byName.erase(it);
    }
  }
  rows = std::move(aligned);
  targets = order;
  nRows = int32_t(rows.size());
  // calcMedians writes by index, so the cache must have the new row count before it is next
  // filled.
  rowMedians.assign(nRows, 0.0);
  rowMediansValid = false;
  colMediansValid = false;
}

std::vector<double> TargetWeightMatrix::getColumn(int j) const {
  std::vector<double> column(nRows);
  for (int i = 0; i < nRows; ++i) column[i] = rows[i][j];
  return column;
}

std::vector<double> TargetWeightMatrix::calcColumnMeans() const {
  std::vector<double> means(nCols, 0.0);
  for (const std::vector<double>& row : rows)
    for (int j = 0; j < nCols; ++j) means[j] += row[j];
  // The divisor is the row count, zeros included; a matrix without rows gives 0/0, which is NaN.
  for (double& m : means) m /= nRows;
  return means;
}

void TargetWeightMatrix::calcMedians(const char* mode) {
  const bool all = std::strcmp(mode, "all") == 0;
  // A mode other than the three known words matches neither test and leaves both caches as they
  // are.
  if (!rowMediansValid && (all || std::strcmp(mode, "row") == 0)) {
    for (int i = 0; i < nRows; ++i) rowMedians[i] = calcMedian(rows[i], nCols);
    rowMediansValid = true;
  }
  if (!colMediansValid && (all || std::strcmp(mode, "column") == 0)) {
    for (int j = 0; j < nCols; ++j) {
      // Values lie row by row, so a column has to be gathered into a vector of its own first.
      std::vector<double> column = getColumn(j);
      colMedians[j] = calcMedian(column.data(), nRows, true);
    }
    colMediansValid = true;
  }
}

std::vector<double> TargetWeightMatrix::getRowMedians() {
  calcMedians("row");
  return rowMedians;
}

std::vector<double> TargetWeightMatrix::getColumnMedians() {
  calcMedians("column");
  return colMedians;
}

bool TargetWeightMatrix::checkTargets(const std::vector<const NamedInterval*>& given, bool sameOrder) const {
  // The equal count must come first, because the ordered comparison below indexes both lists up to
  // nRows.
  if (given.size() != size_t(nRows)) {
    if (cnvDebugLevel)
      std::fprintf(stderr, QM_FMT("Number of rows do not match: %zu vs. %zu.\n"), given.size(), size_t(nRows));
    return false;
  }
  auto same = [](const NamedInterval* a, const NamedInterval* b) {
    // Contigs are compared by their text, as the two lists may hold separate copies of the same
    // name.
    return std::strcmp(a->contig, b->contig) == 0 && a->start == b->start && a->end == b->end;
  };
  if (sameOrder) {
    for (int i = 0; i < nRows; ++i) {
      const NamedInterval* g = given[i];
      const NamedInterval* t = targets[i];
      if (!same(g, t) || g->name != t->name) {
        if (cnvDebugLevel)
          std::fprintf(stderr, QM_FMT("mismatch row: %s:%u-%u vs. %s:%u-%u"), g->contig, g->start, g->end,
                       t->contig, t->start, t->end);
        return false;
      }
    }
    return true;
  }
  std::map<std::string, const NamedInterval*> byName;
  for (const NamedInterval* t : targets) byName.emplace(t->name, t);
  for (const NamedInterval* g : given) {
    auto it = byName.find(g->name);
    if (it == byName.end() || !same(g, it->second)) return false;
  }
  return true;
}

void TargetWeightMatrix::divideByColumnTotals() {
  for (int c = 0; c < nCols; ++c) {
    // The total as the counts add up in 32 bits, then in single precision:
    // a panel's fractions are those of every other run on the same counts.
    int32_t total = 0;
    // Every addition is cut to a whole number, so 1.5 and 1.5 give 1, then 2, not 3. The
    // conversion to float below rounds again: 16777217 becomes 16777216. Summing in double would
    // change the fractions.
    for (int r = 0; r < nRows; ++r) total = int32_t(double(total) + get(r, c));
    const float scale = float(total);
    if (scale == 0) continue;  // no reads: left 0 for the zero-sample filter
    for (int r = 0; r < nRows; ++r) set(r, c, get(r, c) / double(scale));
  }
}
