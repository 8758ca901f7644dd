/*
 * Parses model text into vectors of log10 values, completes them and answers lookups. Both readers
 * get their vectors from entry_for, which also records the largest count of each unit.
 * completeRepeatModel works from that record, so loading has to come first. An exact zero marks a
 * value not yet known, so a lookup before completion can return such a placeholder.
 */
#include "algo/hifihp/repeat_model_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "algo/hifihp/repeat_key.h"

namespace {

// A value of exactly zero (either sign) is a gap; NaN counts as known.
bool known(double v) { return v != 0.0 || std::isnan(v); }

// The entry of (unit, count), made with 3 x count zeros when new; null when
// the unit or the count has no key.
std::vector<double>* entry_for(RepeatModelTable& table, std::string_view unit, uint32_t count,
                               std::map<uint32_t, uint32_t>& largest) {
  const std::optional<uint32_t> key = repeatKey(unit, count);
  if (!key || *key == 0) return nullptr;
  std::vector<double>& v = table[*key];
  // Count 0 leaves the vector empty, so values given for it are dropped and a lookup returns null.
  if (v.empty()) v.assign(size_t(3) * count, 0.0);
  uint32_t& top = largest[repeat_key_unit_code(*key)];
  if (count > top) top = count;
  return &v;
}

// One line (or one 1024-byte piece of a longer one) of the RepeatModel
// table: "unit c ins del<TAB>k:phred,k:phred...". `lastPiece` says that
// the text ends here, so the final pair may lack its line feed.
void read_table_line(const char* line, bool lastPiece, RepeatModelTable& table,
                     std::map<uint32_t, uint32_t>& largest) {
  int tokenEnd = 0, numbersEnd = 0;
  unsigned count = 0, ins = 0, del = 0;
  // Neither the skipped unit nor %n counts towards the result, so 3 means that all three numbers
  // were read.
  if (std::sscanf(line, "%*s%n%u%u%u%n", &tokenEnd, &count, &ins, &del, &numbersEnd) != 3) return;
  if (line[numbersEnd] != '\t') return;
  std::vector<double>* v = entry_for(table, std::string_view(line, size_t(tokenEnd)), count, largest);
  if (!v) return;
  const char* p = line + numbersEnd + 1;
  for (;;) {
    char* end = nullptr;
    const long index = std::strtol(p, &end, 0);
    if (end == p || *end != ':') return;
    p = end + 1;
    const double value = std::strtod(p, &end);
    if (end == p) return;
    const char term = *end;
    // A number that stops at the end of a cut piece may have lost digits, so a pair is stored only
    // when its terminator is in view.
    if (term != '\n' && term != ',' && !(term == '\0' && lastPiece)) return;
    // A phred of 20 is stored as -2, the log10 of 0.01.
    if (index >= 0 && size_t(index) < v->size()) (*v)[size_t(index)] = -0.1 * value;
    if (term != ',') return;
    p = end + 1;
  }
}

void read_table(FILE* in, RepeatModelTable& table, std::map<uint32_t, uint32_t>& largest) {
  char buf[1024];
  while (std::fgets(buf, sizeof buf, in)) {
    const size_t n = std::strlen(buf);
    const bool lastPiece = (n == 0 || buf[n - 1] != '\n') && std::feof(in);
    read_table_line(buf, lastPiece, table, largest);
  }
}

void read_columns(FILE* in, RepeatModelTable& table, std::map<uint32_t, uint32_t>& largest) {
  char unit[16];
  int count = 0, offset = 0;
  double value = 0;
  while (std::fscanf(in, "%15s%d%d%lf\n", unit, &count, &offset, &value) == 4) {
    if (count < 0) continue;
    std::vector<double>* v = entry_for(table, unit, uint32_t(count), largest);
    if (!v) continue;
    // Count 5 with offset -2 lands at index 3. The sum is taken in 64 bits so that a large offset
    // cannot overflow.
    const int64_t at = int64_t(count) + offset;
    if (at >= 0 && uint64_t(at) < v->size()) (*v)[size_t(at)] = -0.1 * value;
  }
}

// Sets v[m] for m strictly between `from` and `to` on the line from v[from]
// to v[to].
void fill_between(std::vector<double>& v, size_t from, size_t to) {
  // The positions become doubles before the subtraction, as unsigned values would wrap when `to`
  // is below `from`. From v[5] = -1 to v[2] = -4 the step is 1 per index upwards, so the downward
  // loop subtracts it: v[4] = -2, v[3] = -3.
  const double step = (v[to] - v[from]) / (double(to) - double(from));
  double value = v[from];
  if (to > from) {
    for (size_t m = from + 1; m < to; ++m) v[m] = (value += step);
  } else {
    for (size_t m = from - 1; m > to; --m) v[m] = (value -= step);
  }
}

void fill_gaps(std::vector<double>& v, size_t c) {
  const size_t n = v.size();
  if (c == 0 || c >= n) return;
  // Both walks start at c, so its value anchors the lines on either side even when it is zero.
  size_t last = c;
  for (size_t k = c; k-- > 0;) {
    if (!known(v[k])) continue;
    if (last - k >= 2) fill_between(v, last, k);
    last = k;
  }
  if (last > 0 && last + 1 < n) {
    const double slope = v[last] - v[last + 1];
    double value = v[last];
    for (size_t m = last; m-- > 0;) v[m] = (value += slope);
  }
  last = c;
  for (size_t k = c + 1; k < n; ++k) {
    if (!known(v[k])) continue;
    if (k - last >= 2) fill_between(v, last, k);
    last = k;
  }
  if (last + 1 < n) {
    // The side below c is complete by now, so v[last - 1] has a value even if nothing above c was
    // known. Values of -2 and then -3 go on as -4, -5.
    const double slope = v[last] - v[last - 1];
    double value = v[last];
    for (size_t m = last + 1; m < n; ++m) v[m] = (value += slope);
  }
}

// Counts beyond this get no extension.
constexpr uint32_t kExtendedCount = 50;

}  // namespace

bool loadRepeatModel(const std::string& text, RepeatModelTable& table, std::map<uint32_t, uint32_t>& largestCounts) {
  // The stream is opened for reading only, so the text behind the cast is not written to.
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!in) return false;
  if (text.find(':') != std::string::npos)
    read_table(in, table, largestCounts);
  else
    read_columns(in, table, largestCounts);
  std::fclose(in);
  return true;
}

void completeRepeatModel(RepeatModelTable& table, const std::map<uint32_t, uint32_t>& largestCounts) {
  for (const auto& [unit, M] : largestCounts) {
    if (M >= kExtendedCount) continue;
    // This reference stays valid while longer counts are inserted below, because std::map does not
    // move its elements.
    const std::vector<double>& E = table[unit | M];
    for (uint32_t L = M + 1; L <= kExtendedCount; ++L) {
      std::vector<double>& F = table[unit | L];
      F.resize(size_t(3) * L, 0.0);
      // The shift keeps values aligned on the reference count: from M = 10 to L = 12, E[10] goes
      // to F[12] and E[9] to F[11]. F[0], F[1] and the last four entries stay zero.
      for (size_t k = 0; k < E.size() && L - M + k < F.size(); ++k) F[L - M + k] = E[k];
    }
  }
  // Filling comes last because the shifted copies still have zeros at both ends.
  for (auto& [key, v] : table) fill_gaps(v, repeat_key_count(key));
}

const double* repeat_model_value(const RepeatModelTable& table, uint32_t key, uint32_t observed) {
  auto it = table.find(key);
  if (it == table.end() || it->second.empty()) return nullptr;
  const std::vector<double>& v = it->second;
  // The pointer leads into the table's own vector, so it holds only while that entry is neither
  // resized nor erased.
  return observed < v.size() ? &v[observed] : &v.back();
}
