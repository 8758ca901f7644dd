/*
 * Lowers the insertion and deletion qualities of a read position according to the tandem repeat
 * there. One model takes its caps from a formula on the repeat count alone; the other loads them
 * from a file, keyed by repeat unit. Both fill their tables up front, through init or the
 * constructor, and capQuals then only reads them.
 */
#include "align/pairhmm/indel_qual_model.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/errfmt.h"
#include "base/exception.h"

void OriginalIndelQualModel::init(double pcrErrorRate) {
  for (int i = 0; i <= kMaxCount; ++i) {
    double x = std::exp(i / (pcrErrorRate * M_PI));
    // The cap falls as the repeat grows. At rate 1, count 0 gives 1 + lround(39) = 40, count 10
    // gives 1 + 16 = 17, and count 11 gives 8, raised to 10. The floor also keeps large counts
    // from going negative before the cast to uint8_t.
    int q = 1 + static_cast<int>(std::lround(40.0 - x));
    table_[i] = static_cast<uint8_t>(q < 10 ? 10 : q);
  }
}

void OriginalIndelQualModel::capQuals(const char*, int, int repeatCount, uint8_t* insQual,
                                      uint8_t* delQual) const {
  // Counts outside the table use its nearest end, so 35 copies get the cap of 20.
  uint8_t t = table_[repeatCount > kMaxCount ? kMaxCount : repeatCount < 0 ? 0 : repeatCount];
  if (*insQual > t) *insQual = t;
  if (*delQual > t) *delQual = t;
}

namespace {

// One unsigned decimal number after optional blanks and '+'; false for a
// sign, a missing digit or a value above limit.
bool parse_bounded(const char*& p, unsigned long limit, unsigned long& out) {
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+') ++p;
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  unsigned long v = 0;
  bool over = false;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (!over) v = v * 10 + static_cast<unsigned long>(*p - '0');
    // Once over the limit, digits are skipped without being added, so a long run of them cannot
    // overflow v.
    if (v > limit) over = true;
  }
  out = v;
  return !over;
}

}  // namespace

IndelQualCalTable::IndelQualCalTable(const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> fp(fopen(path, "r"), fclose);
  if (!fp) {
    throw RuntimeError(ERRFMT("PairHMM failed to load PCR indel model file %s: %s", path, strerror(errno)));
  }
  char line[1024];
  unsigned lineNo = 0;
  while (fgets(line, sizeof line, fp.get())) {
    ++lineNo;
    if (!addLine(line)) fprintf(stderr, QM_FMT("Invalid data format at line %u of PCR indel model file %s\n"), lineNo, path);
  }
}

// A line whose numbers are negative or too large, or whose repeat length
// does not extend its unit's caps, would corrupt the table: it is refused.
bool IndelQualCalTable::addLine(const char* line) {
  int keyEnd = -1;
  // Neither a suppressed conversion nor %n counts as a match, so a line with a word returns 0;
  // keyEnd tells where that word ended. A blank line gives EOF.
  if (sscanf(line, "%*s%n", &keyEnd) < 0 || keyEnd <= 0) return false;
  const char* p = line + keyEnd;
  unsigned long rl, ins, del;
  if (!parse_bounded(p, kMaxRepeatLength, rl) || !parse_bounded(p, kMaxCap, ins) || !parse_bounded(p, kMaxCap, del))
    return false;
  std::string key(line, static_cast<size_t>(keyEnd));
  auto it = entries_.find(key);
  size_t held = it == entries_.end() ? 0 : it->second.size();
  // Also refuses a repeat length of 0. Testing before entries_[key] keeps a refused line from
  // creating an empty entry.
  if (rl <= held) return false;
  std::vector<std::pair<uint8_t, uint8_t>>& t = entries_[key];
  // Only the new slots take these caps. After "A 1 45 45", the line "A 3 40 38" leaves count 1 at
  // 45/45 and gives counts 2 and 3 the caps 40/38.
  t.resize(rl, {static_cast<uint8_t>(ins), static_cast<uint8_t>(del)});
  return true;
}

void IndelQualCalTable::capQuals(const char* unit, int unitLength, int repeatCount, uint8_t* insQual,
                                 uint8_t* delQual) const {
  if (repeatCount <= 0) return;
  auto it = entries_.find(std::string_view(unit, static_cast<size_t>(unitLength)));
  if (it == entries_.end() || it->second.empty()) return;
  // Count n sits at index n - 1, and counts past the last slot share its caps: with 3 slots, a
  // count of 7 reads index 2.
  size_t k = std::min<size_t>(static_cast<size_t>(repeatCount), it->second.size());
  const auto& caps = it->second[k - 1];
  if (*insQual > caps.first) *insQual = caps.first;
  if (*delQual > caps.second) *delQual = caps.second;
}
