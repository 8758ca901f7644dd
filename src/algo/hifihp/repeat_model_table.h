#pragma once
// The repeat-length error model of the HiFi caller: per repeat unit and
// reference copy count, the log10 probability that a read shows each copy
// count. It is read from the text RepeatModel writes (or from a plain
// four-column list), extended to counts the text never saw and gap-filled
// along straight lines, once before any shard runs; afterwards it is only
// looked up.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// repeatKey -> values by observed copy count (0, 1, 2, ...).
using RepeatModelTable = std::map<uint32_t, std::vector<double>>;

// Reads the text into the table and returns, per unit (a key with its count
// bits cleared), the largest reference count recorded for it. A text holding
// ':' anywhere is the RepeatModel table ("unit c ins del<TAB>k:phred,..."),
// any other the four-column list "unit count offset phred" (the value goes
// to count + offset). Values are stored as -0.1 x phred; lines whose unit
// has no key (non-ACGT, longer than a key holds, a count above 255) are
// skipped. False, with errno set, when the text cannot be opened as a
// stream.
bool loadRepeatModel(const std::string& text, RepeatModelTable& table, std::map<uint32_t, uint32_t>& largestCounts);

// Extends every unit to counts up to 50 with copies of its largest count's
// values shifted by the count difference, then fills the values of every
// vector that are exactly 0 (missing) on straight lines between known ones,
// continuing the outermost slope to both ends. The value at the reference
// count is always taken as known and never changed.
void completeRepeatModel(RepeatModelTable& table, const std::map<uint32_t, uint32_t>& largestCounts);


// The value for `observed` copies in the vector of `key`: the last value
// when observed lies beyond the vector. Null when the table has no values
// for the key.
const double* repeat_model_value(const RepeatModelTable& table, uint32_t key, uint32_t observed);
