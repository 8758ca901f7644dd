#pragma once
// Region-level steps the tumor-normal callers share once a region's records
// are built: the somatic QUAL from the tumor and normal LOD margins, the
// Fisher p-value of a tumor-versus-normal count table, the event counts of
// a region (ECNT, MIN_ED, MAX_ED) and the FILTER of a record whose
// collected filter names are final.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "vcf/vcf_record.h"

namespace somatic_calls {

// -10 log10 q with a = 10^-tumorMargin and, with a normal,
// b = 10^-normalMargin: q = (a + b) / (a + 1 + b), else q = a / (1 + a).
// Worked in log space, so a margin far below zero (a strong reference
// call) gives 0 instead of the NaN of inf/inf, and one far above zero gives
// 10 times the smaller margin instead of infinity.
double somatic_qual(double tumorMargin, double normalMargin, bool withNormal);

// The Fisher exact p-value of the table tumor depth, normal depth, tumor
// alt count, normal alt count, its total capped at 2000.
double depth_fisher_pv(int32_t tumorDepth, int32_t normalDepth, int32_t tumorAlt, int32_t normalAlt);

// How MIN_ED of a region with several records is measured.
enum class MinEventDistance {
  FirstPair,  // the first two records' distance, for every record
  Nearest,    // per record, the distance to its nearer neighbour
};

// Writes INFO ECNT (the number of records) and MIN_ED and MAX_ED (the last
// record's POS less the first's) into every record, both "." for a single
// record; returns each record's MIN_ED (0 for a single record) and sets
// maxEd (0 for a single record).
std::vector<int32_t> add_event_counts(std::vector<VCFRecord>& records, MinEventDistance rule, int32_t& maxEd);

// Adds the collected names to the record's FILTER set; PASS when the set
// ends up empty.
void set_filters(VCFRecord& record, const std::set<std::string>& collected);

}  // namespace somatic_calls
