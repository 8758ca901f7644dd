/*
 * Pairs input records with recal records and copies the recal annotations over. Records are
 * indexed by start, an input record takes a matching one out of the index, and that record's INFO
 * entries fill the gaps in the input's map. The index holds bare pointers, so the events must stay
 * alive while it is in use.
 */
#include "algo/vqsr/recal_join.h"

#include <string_view>

#include "base/parse_number.h"
#include "base/string_split.h"

namespace {

bool hasInfoKey(const VCFEvent& event, std::string_view key) {
  VCFFieldIterator it;
  for (it.init(&event, -1); it.index >= 0; it.next())
    if (std::string_view(it.key, static_cast<size_t>(it.keyLen)) == key) return true;
  return false;
}

}  // namespace

std::string recalRecordFault(const VCFEvent& recal) {
  int64_t end = 0;
  if (!vcfInfoEnd(std::string_view(recal.column(5), recal.columnLength(5)), end)) return "no END";
  VCFFieldIterator it;
  for (it.init(&recal, -1); it.index >= 0; it.next()) {
    if (std::string_view(it.key, static_cast<size_t>(it.keyLen)) != "VQSLOD") continue;
    const std::string text = it.value ? std::string(it.value, static_cast<size_t>(it.valueLen)) : std::string();
    // VarCal prints what it computed, an infinity included.
    double lod = 0;
    if (parse_real_text(text.c_str(), &lod) != 0) return "VQSLOD \"" + text + "\" is not a number";
    return std::string();
  }
  return "no VQSLOD";
}

void indexRecalRecords(const std::vector<const VCFEvent*>& records, RecalIndex& index) {
  // emplace puts an equal start after those already there, which keeps file order within a start.
  for (const VCFEvent* e : records) index.emplace(e->start, e);
}

const VCFEvent* takeRecalRecord(RecalIndex& index, const VCFEvent& input) {
  // A 0-based start plus the REF length is the 1-based last base: start 99 with a REF of 3 bases
  // gives 102, the END of positions 100 to 102.
  const int64_t refEnd = static_cast<int64_t>(input.start) + input.columnLength(1);
  const auto range = index.equal_range(input.start);
  for (auto it = range.first; it != range.second; ++it) {
    const VCFEvent* recal = it->second;
    int64_t recalEnd = 0;
    if (!vcfInfoEnd(std::string_view(recal->column(5), recal->columnLength(5)), recalEnd)) continue;
    if (recalEnd != refEnd && recalEnd != static_cast<int64_t>(input.end)) continue;
    if (!hasInfoKey(*recal, "VQSLOD")) continue;
    index.erase(it);
    return recal;
  }
  return nullptr;
}

void joinRecalInfo(const VCFEvent& recal, InfoMap& info) {
  VCFFieldIterator it;
  for (it.init(&recal, -1); it.index >= 0; it.next()) {
    std::string key(it.key, static_cast<size_t>(it.keyLen));
    // Of a key repeated within the recal record, the first occurrence counts, since it is present
    // by the time the second is met.
    if (info.count(key)) continue;
    std::vector<std::string>& values = info[key];
    if (it.value) values = split_by_char(std::string(it.value, static_cast<size_t>(it.valueLen)), ',');
  }
  info.erase("END");
}

bool joinRecalRecord(RecalIndex& index, const VCFEvent& input, InfoMap& info) {
  const VCFEvent* recal = takeRecalRecord(index, input);
  if (!recal) return false;
  joinRecalInfo(*recal, info);
  return true;
}
