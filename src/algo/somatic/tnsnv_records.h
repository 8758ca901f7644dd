#pragma once
// The header lines of the pileup somatic caller's outputs, and the values
// its records take from a candidate's resources.
#include <cstdint>
#include <string>

#include "vcf/vcf_header.h"

struct VCFEvent;

// The column line of the call-stats table (51 names and a newline).
extern const char kTNsnvCallStatsColumns[];

// The FILTER, FORMAT and INFO definitions of the VCF; more_info adds one
// FILTER per failure reason, the read-ratio FORMATs and the LOD INFOs.
void add_tnsnv_header_defs(VCFHeader& header, bool more_info);

// The number of panel samples that carried the site: the sum of the counts
// of the record's INFO key AC (0 without a record or without the key).
int observed_in_normals(const VCFEvent* record);

// The names of the set failure reasons, lowest bit first, joined by
// separator; empty when none is set.
std::string failure_names(int32_t reasons, char separator);
