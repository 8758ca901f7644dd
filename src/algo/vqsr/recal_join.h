#pragma once
// How a record of the recalibration VCF meets the input record it scores:
// same contig and start, the recal END equal to the input's end, and a
// VQSLOD entry; the first such record in file order wins. The joined input
// record takes every recal INFO entry it lacks and loses END.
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

// The recal record for an input record of the index's contig that starts at
// `start` and ends at `end` (exclusive: its own END, else start + REF
// length, as VCFEvent gives it); null when none qualifies.
const VCFEvent* findRecalRecord(const RecalIndex& index, uint32_t start, uint32_t end);

// Why a recal record cannot score an input record: "no END", "no VQSLOD"
// or "VQSLOD <text> is not a number"; empty for a usable record.
std::string recalRecordFault(const VCFEvent& recal);

// Copies the recal record's INFO entries under every key `info` lacks, then
// removes END from `info`, the input's own END included.
void joinRecalInfo(const VCFEvent& recal, InfoMap& info);

// findRecalRecord then joinRecalInfo; false (info untouched) without a match.
bool joinRecalRecord(const RecalIndex& index, uint32_t start, uint32_t end, InfoMap& info);
