#pragma once
// How a record of the recalibration VCF meets the input record it scores:
// same contig and start, the recal END equal to the end of the input's REF
// (what VarCal writes) or to the input's own END, and a VQSLOD entry; the
// first such record in file order that no earlier input record took. The
// joined input record takes every recal INFO entry it lacks and loses END.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vcf/vcf_event.h"

// The header item ("##VarCalScoredSites=0") of a recal file that holds no
// record because VarCal scored no site, which tells it from a file that
// lost its records.
inline constexpr const char* kNoScoredSiteKey = "VarCalScoredSites";

// The recal records of one window of one contig, by 0-based start; records
// of one start stay in file order.
using RecalIndex = std::multimap<uint32_t, const VCFEvent*>;

// An input record's INFO: key to values, a flag being a key without values.
using InfoMap = std::map<std::string, std::vector<std::string>>;

// Adds the fetched records (in file order) to `index`.
void indexRecalRecords(const std::vector<const VCFEvent*>& records, RecalIndex& index);

// Takes the recal record of an input record of the index's contig out of
// `index`; null when none is left. VarCal writes END from the REF alone,
// so a record that carries an END of its own still finds its recal record.
// A record taken joins no later input record: two input records of one
// extent at one start (a multi-allelic site split in records) each join
// their own, in file order.
const VCFEvent* takeRecalRecord(RecalIndex& index, const VCFEvent& input);

// Why a recal record cannot score an input record: "no END", "no VQSLOD"
// or "VQSLOD <text> is not a number"; empty for a usable record.
std::string recalRecordFault(const VCFEvent& recal);

// Copies the recal record's INFO entries under every key `info` lacks, then
// removes END from `info`, the input's own END included.
void joinRecalInfo(const VCFEvent& recal, InfoMap& info);

// takeRecalRecord then joinRecalInfo; false (info untouched) without a match.
bool joinRecalRecord(RecalIndex& index, const VCFEvent& input, InfoMap& info);
