#pragma once
// The alt table: the sites with two or more alt reads, one line each,
// written as the shards are merged and read back at the end of the run in
// canonical contexts for learning.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/orientation/site_counts.h"

namespace orientation {

using AltSiteMap = std::map<std::string, std::vector<SiteCounts>>;

// The metadata line naming the sample and the column line.
void write_alt_table_head(FILE* out, const std::string& sample);
// One record; the depth column is ref count + alt count.
void write_alt_site(FILE* out, const SiteCounts& site);

// Turns a record of a reverse-complement context into its canonical context
// (complemented alt base, F1R2 and F2R1 counts exchanged). A context outside
// the 64 becomes empty.
void canonicalize_site(SiteCounts& site);

// Every canonical context gets an entry, and each record is filed under its
// canonical context in file order. Lines starting with '#' and the first
// other line (the column line) are skipped, as are lines of fewer than seven
// fields; only the first 1023 characters of a line are read. `algo` names
// the caller in the open failure.
AltSiteMap read_alt_table(const std::string& path, const std::string& algo);

}  // namespace orientation
