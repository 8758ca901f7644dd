#pragma once
// The k-way merge of VCF inputs that are each sorted in record order
// (contig index, POS, line bytes) into one sorted, indexed output. An input is
// a whole file or a range of file positions of one (a sorted run).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/vcf_header.h"

class thread_coop;

using VcfRunMap = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

// Writes the header (the given one, else the first input's, else none) and
// the merged data lines; lines of contigs not in the list are dropped. The
// index of each line reaches its END when INFO has one. With a pool the
// output's block compression runs on it. Throws on every failure.
void mergeSortedVcfSet(const std::string& name, const std::vector<Contig>& contigs, const VcfRunMap& inputs,
                       const char* output, VCFHeader* header, int threads, thread_coop* pool);
// The same over whole files; a path given twice is merged twice.
void mergeSortedVcf(const std::string& name, const std::vector<Contig>& contigs,
                    const std::vector<const char*>& inputs, const char* output, VCFHeader* header, int threads,
                    thread_coop* pool);
