// The read-count table: the text form of a TargetWeightMatrix.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/target_weight_matrix.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/parse_number.h"
#include "base/string_split.h"

void TargetWeightMatrix::save(const std::string& path) const {
  // A table cut short by a failed write goes when the run fails.
  FailureCleanup::process().addFile(path);
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
  // The two "##" lines are skipped by load, which takes the sample names from the "contig" line.
  // Starts are written as stored, so reading the table back needs oneBasedStart false.
  std::fputs("##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname", out);
  for (const char* s : sampleNames) std::fprintf(out, "\t%s", s);
  std::fputc('\n', out);
  // Needs a target for each row. Values go out with %g, that is six significant digits, so
  // 0.123456789 is written as 0.123457 and a reloaded matrix can differ slightly from this one.
  for (int i = 0; i < nRows; ++i) {
    const NamedInterval* t = targets[i];
    std::fprintf(out, "%s\t%d\t%d\t%s\t", t->contig, int(t->start), int(t->end), t->name.c_str());
    for (int j = 0; j < nCols; ++j) std::fprintf(out, j ? "\t%g" : "%g", rows[i][j]);
    std::fputc('\n', out);
  }
  // Both are taken before fclose, which ends the use of the stream and may overwrite errno.
  const bool writeFailed = std::ferror(out) != 0;
  const int writeErrno = errno;
  // Closing flushes what is still buffered, so a full disk may show up only here.
  if (std::fclose(out) != 0)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
  if (writeFailed)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", "CNV", path.c_str(), std::strerror(writeErrno)));
  // Reached only when writing and closing both succeeded; from here on the finished table is no
  // longer removed if the run fails later.
  FailureCleanup::process().drop(path);
}

namespace {

// The line without white space around it, cut at every tab (empty fields kept).
std::vector<std::string> table_fields(const std::string& line) {
  // Tabs count as white space at both ends, so an empty field survives only between filled ones:
  // "a\t\tb" gives three fields, "a\tb\t" two. The carriage return of a Windows line end goes as
  // well.
  const char* ws = " \t\r\n\f\v";
  const size_t first = line.find_first_not_of(ws);
  if (first == std::string::npos) return {""};
  const size_t last = line.find_last_not_of(ws);
  return split_by_char(line.substr(first, last - first + 1), '\t');
}

[[noreturn]] void bad_line(const char* path, int lineNo, const std::string& why) {
  const std::string detail = "line " + std::to_string(lineNo) + ": " + why;
  throw RuntimeError(ERRFMT("%s: Failed to load file %s: %s\n", "CNV", path, detail.c_str()));
}

// A coordinate is a whole decimal number: "0100" is one hundred, "abc" is no 0.
Locus coordinate(const char* path, int lineNo, const std::string& field, bool oneBased) {
  int64_t v = 0;
  // The lower limit of 1 keeps the subtraction below from going under zero: a one-based "1"
  // becomes 0, and a one-based "0" is refused.
  const int64_t min = oneBased ? 1 : 0;
  if (parse_integer(field.c_str(), 10, min, UINT32_MAX, &v) != 0)
    bad_line(path, lineNo, "coordinate '" + field + "' is not a whole number from " + std::to_string(min));
  return Locus(oneBased ? v - 1 : v);
}

}  // namespace

std::unique_ptr<TargetWeightMatrix> TargetWeightMatrix::load(const char* path, bool oneBasedStart) {
  std::ifstream in(path);
  if (!in) throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", "CNV", path, std::strerror(errno)));
  // The labels sit in deques because push_back there leaves existing elements in place; the
  // pointers taken to contigs, targets and sample names stay valid while the table grows.
  auto labels = std::make_shared<MatrixLabels>();
  std::vector<std::vector<double>> rows;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line[0] == '#') continue;
    const std::vector<std::string> fields = table_fields(line);
    if (fields[0] == "contig") {
      // Four fixed columns and at least one sample are required.
      if (fields.size() <= 4) throw RuntimeError("Incomplete header in the input file.");
      for (size_t k = 4; k < fields.size(); ++k) labels->samples.push_back(fields[k]);
      continue;
    }
    // Tested ahead of the blank-line case, so a blank line is accepted only after the header.
    if (labels->samples.empty()) throw RuntimeError("Ill-constructed input data file.");
    const size_t nSamples = labels->samples.size();
    if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
    // A short line would drop its target and shift every later row against
    // the panel it is matched with.
    if (fields.size() < 4 + nSamples)
      bad_line(path, lineNo,
               std::to_string(fields.size()) + " fields, " + std::to_string(4 + nSamples) + " expected");
    NamedInterval t;
    labels->contigs.push_back(fields[0]);
    t.contig = labels->contigs.back().c_str();
    t.start = coordinate(path, lineNo, fields[1], oneBasedStart);
    // Only the start is shifted: one-based 1 to 100, both ends included, becomes 0 to 100 with the
    // end left out.
    t.end = coordinate(path, lineNo, fields[2], false);
    t.name = fields[3];
    std::vector<double> values(nSamples);
    // Reads as many values as the header has samples; further fields on the line are ignored.
    for (size_t k = 0; k < nSamples; ++k)
      if (parse_double(fields[4 + k].c_str(), &values[k]) != 0)
        bad_line(path, lineNo, "value '" + fields[4 + k] + "' is not a number");
    labels->targets.push_back(std::move(t));
    rows.push_back(std::move(values));
  }
  // getline stops the loop at the end of the file and on a read error alike; bad() tells the error
  // apart, so a partly read table is not taken as whole.
  if (in.bad()) throw RuntimeError(ERRFMT("%s: Failed to load file %s: %s\n", "CNV", path, std::strerror(errno)));
  if (rows.empty()) throw RuntimeError("Incorrect input target weights file.");
  const int nRows = int(rows.size()), nCols = int(labels->samples.size());
  auto matrix = std::make_unique<TargetWeightMatrix>(nRows, nCols, std::move(rows));
  for (const std::string& s : labels->samples) matrix->sampleNames.push_back(s.c_str());
  for (const NamedInterval& t : labels->targets) matrix->targets.push_back(&t);
  // The matrix now shares ownership of the strings and intervals its pointers refer to. The move
  // comes last because the two loops above still read through labels.
  matrix->labelOwners.push_back(std::move(labels));
  return matrix;
}
