#pragma once
// The breakend table read from the first stage's evidence data file, the
// dense contig numbering the later stages use, and the pass that folds
// breakends telling the same junction into groups.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/breakend.h"
#include "genome/locus.h"

class VCFCache;
class WordPool;

// Reads the data file window by window (1000 bases) along the contigs in
// list order and appends each accepted data line's breakend to the table
// under its CHROM; returns the number of data lines read. A line is
// accepted in syn mode, or when its mean mapping quality (tmapq / rct, as
// floats) is greater than minMeanMapq. Single-threaded.
uint64_t loadBreakends(VCFCache& data, const std::vector<Contig>& contigs, int synMode, float minMeanMapq,
                       WordPool& pool, BreakendTable& table);

// Numbers the table's contigs found in the contig list 0, 1, ... in table
// (name) order, appending each one's Contig to `ordered`; a table key
// missing from the list gets no number.
std::map<std::string, int> buildContigIndex(const std::vector<Contig>& contigs, const BreakendTable& table,
                                            std::vector<const Contig*>& ordered);

// Calls visit(contig1, i, contig2, j, id1, id2) for every unordered pair
// of breakends once: within a contig (i < j), then with every breakend of
// each later contig, in table order; ids number the breakends densely in
// that order.
template <class Visit>
void forEachBreakendPair(BreakendTable& table, Visit&& visit, bool debug = false) {
  size_t base1 = 0;
  for (auto key = table.begin(); key != table.end(); base1 += key->second.size(), ++key) {
    if (debug) std::fprintf(stderr, "\rDedup %s........              ", key->first.c_str());
    for (size_t i = 0; i < key->second.size(); ++i) {
      for (size_t j = i + 1; j < key->second.size(); ++j) visit(key, i, key, j, base1 + i, base1 + j);
      size_t base2 = base1 + key->second.size();
      for (auto later = std::next(key); later != table.end(); base2 += later->second.size(), ++later)
        for (size_t j = 0; j < later->second.size(); ++j) visit(key, i, later, j, base1 + i, base2 + j);
    }
  }
}

// Offers every unordered pair of breakends, across all contigs and once
// each, to mergeDuplicateClips. Quadratic; with `debug`, a progress line
// per contig on standard error.
void mergeDuplicateBreakends(BreakendTable& table, GroupTable& groups, WordPool& pool, bool debug);
