#pragma once
// From the filters' probability lists of one record to its combined
// probabilities, its per-allele status (INFO AS_FilterStatus) and its
// FILTER column.
#include <vector>

#include "algo/tnfilter/tn_filter.h"
#include "vcf/vcf_record.h"

// The threshold the filters see: NaN and values not above 1e-10 become
// 1e-10, values above 0.9999999999 become 0.9999999999, so that neither end
// fails or passes everything.
double clampThreshold(double threshold);

// Fills `maxima` (kTNFilterTypes lists of `alts` values) and returns, per
// ALT allele, 1 - prod over the types of (1 - maximum): the probability
// that the allele is not a real somatic variant for any reason. A list
// longer than `alts` is a malformed record (see checkFieldCount), reported
// at contig:pos.
std::vector<double> combineProbabilities(const RecordFilterProbs& probs, size_t alts, TypeMaxima& maxima,
                                         const std::string& contig, long pos);

// Writes INFO AS_FilterStatus (one text per ALT allele joined with "|") and
// the FILTER column of `record` from the filters' lists, with the
// threshold clamped as above. An allele's text is its filters' status words
// in byte order joined with ","; "SITE" when no allele-level filter failed
// it, and always for a symbolic ALT. FILTER: the site filters whose value
// exceeds 0.1 (when none does, the ones holding the largest value), FAIL
// when every allele failed but for different reasons, else PASS. A record
// without ALT alleles is left as it is.
void applyFilterStatus(VCFRecord& record, const RecordFilterProbs& probs, double threshold);
