#pragma once
// Duplicate metrics: optical duplicates within a set of duplicates (by the
// tile, x and y that Illumina-style read names carry), the library-size
// estimate, the report on standard error, the metrics file, and the partial
// metrics files of a cut run with their merge.
#include <cstdint>
#include <string>
#include <vector>

#include "algo/dedup/dedup_model.h"

class Read;

// The name's last three colon-separated fields as tile, x and y, when the
// name has at least four colons after its first character and they read.
bool parse_optical_coords(const char* name, int32_t& tile, int32_t& x, int32_t& y);

// Optical duplicates among the reads of one duplicate set: per read group
// and tile (tiles below 0 ignored), the points less the clusters of points
// linked within `dist` in both x and y.
int32_t count_optical_in_set(const std::vector<const Read*>& reads, int32_t dist);

// The estimated library size from read pairs examined, pair duplicates and
// optical duplicates: 0 without duplicates among the non-optical pairs, -1
// (with a line on standard error) when the bracket holds no root.
int64_t estimate_library_size(int64_t pairs, int64_t duplicates, int64_t optical);

// The report on standard error.
void report_libraries(FILE* out, const std::vector<std::string>& names, const std::vector<LibraryCounters>& counters,
                      const std::vector<Histogram>* histograms, bool printHistogram);

// Writes the metrics file; the partial layout when `partial`. Throws RuntimeError.
void write_dedup_metrics(const std::vector<LibraryCounters>& counters, const std::vector<std::string>& names,
                         const std::string& path, bool partial, const std::string& commandLine);

// Adds the counters of partial metrics files; names come from the first
// file. Throws InvalidArgument.
void load_library_files(const std::vector<std::string>& paths, std::vector<std::string>& names,
                        std::vector<LibraryCounters>& counters);
