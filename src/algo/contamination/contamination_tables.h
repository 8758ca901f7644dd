#pragma once
// The contamination model's tables: one pileup table per sample, the tumor
// segment table and the contamination table. The somatic filters read the
// last two back, so every column and number format is fixed.
#include <cstdio>
#include <string>
#include <vector>

#include "algo/contamination/contamination.h"
#include "algo/contamination/pileup_record.h"

namespace contamination {

// Rows of the records any read reached (filtered reads count), 1-based
// positions; then closes the file. Does nothing without a file.
void writePileupTable(FILE* file, const std::string& path, const std::string& sample,
                      const std::vector<PileupRecord>& records);
// One row per segment of the fitted model: contig, first and last 1-based
// position, minor allele fraction. The caller closes the file.
void writeSegmentTable(const Contamination& model, FILE* file, const std::string& sample);
// The header and the one row of the sample's contamination and its error.
// The caller closes the file.
void writeContaminationTable(FILE* file, const std::string& sample, double contamination, double error);
// Closes a table, failing when any write to it or the close failed: a
// short table must never end a run with status 0.
void closeTable(FILE* file, const std::string& path);

}  // namespace contamination
