/*
 * Turns raw annotation texts back into numbers, combines them record by record and writes the
 * joint text. An accumulator takes accumulate calls, then output; clear readies it for reuse.
 * alleleMap[k] is the index of the record's field that feeds output allele k, and a negative entry
 * skips that allele; the sum and median accumulators ignore the map. A false return means refused
 * text from accumulate and nothing gathered from output.
 */
#include "algo/calling/raw_data.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>

namespace {

// Parses the whole of text as one real number; the text need not end in NUL.
bool parse_whole_double(std::string_view text, double& out) {
  std::string buf(text);
  char* end = nullptr;
  out = std::strtod(buf.c_str(), &end);
  // The parse must end at the last character, so "3x" is refused although out already holds 3. An
  // empty text passes as 0.
  return end == buf.c_str() + buf.size();
}

// One token of a per-allele field; an empty token is 0.
bool parse_token(std::string_view tok, long& out) {
  std::string buf(tok);
  char* end = nullptr;
  // Base 0 lets the prefix choose the radix: "0x10" gives 16 and "010" gives 8.
  out = std::strtol(buf.c_str(), &end, 0);
  return end == buf.c_str() + buf.size();
}

bool parse_token(std::string_view tok, double& out) {
  if (tok.empty()) {
    out = 0;
    return true;
  }
  return parse_whole_double(tok, out);
}

// Splits at sep; a trailing separator adds one empty piece; nothing for "".
std::vector<std::string_view> split_fields(std::string_view text, char sep) {
  // The pieces are views into text and last only as long as its buffer. "a||b" gives three pieces,
  // the middle one empty.
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, p - start));
    start = p + 1;
  }
}

// Mode after one more input: stays 0 once a non-digit was seen.
int32_t digit_mode(int32_t mode, std::string_view text) {
  if (mode == 0) return 0;
  // A sign, point or exponent is a non-digit too: "12" and then "3.5" take the mode from -1 to 1
  // to 0. An empty text leaves the mode unchanged.
  for (size_t i = text.size(); i-- > 0;) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    mode = 1;
  }
  return mode;
}

// Integer text while mode is not 0, else three decimals; cut at `width`.
std::string format_number(double v, bool asInt, size_t width) {
  char buf[64];
  if (asInt)
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
  else
    std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s(buf);
  // The cut drops characters without rounding: at width 15, 123456789012.345 becomes
  // 123456789012.34.
  if (s.size() > width) s.resize(width);
  return s;
}

// One per-allele entry: "%ld" for counts, "%.3f" for sums; cut at 14.
template <class T>
std::string format_entry(T v) {
  char buf[400];
  if constexpr (std::is_integral_v<T>)
    std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v));
  else
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v));
  std::string s(buf);
  if (s.size() > 14) s.resize(14);
  return s;
}

}  // namespace

void SumRawData::clear() {
  // digit_mode cannot leave 0 by itself, so without this reset one decimal input would mark all
  // later sums.
  mode = -1;
  total = 0;
  any_ = false;
}

bool SumRawData::accumulate(const std::vector<int>&, const char* text, size_t len) {
  std::string_view t(text, len);
  double v = 0;
  // Parsing comes before any state changes, so a refused text leaves the sum and mode as they
  // were.
  if (!parse_whole_double(t, v)) return false;
  total += v;
  mode = digit_mode(mode, t);
  any_ = true;
  return true;
}

bool SumRawData::output(std::string& key, std::string& value) {
  // A separate flag is needed because a total of 0 can be a real sum.
  if (!any_) return false;
  key = id;
  value = format_number(total, mode == 1, 15);
  return true;
}

void MedianRawData::clear() {
  mode = -1;
  values.clear();
}

bool MedianRawData::accumulate(const std::vector<int>&, const char* text, size_t len) {
  std::string_view t(text, len);
  double v = 0;
  if (!parse_whole_double(t, v)) return false;
  values.push_back(v);
  mode = digit_mode(mode, t);
  return true;
}

bool MedianRawData::output(std::string& key, std::string& value) {
  if (values.empty()) return false;
  // Sorting in place does no harm to later calls, since accumulate does not depend on order. For
  // 1, 2, 3, 10 the index 4 / 2 picks 3.
  std::sort(values.begin(), values.end());
  key = id;
  value = format_number(values[values.size() / 2], mode != 0, 15);
  return true;
}

// Adds the field alleleMap[k] to the dim cells starting at values[k * dim]. With dim 2 and map {0,
// 2, 1}, "1,2|3,4|5,6" adds 1,2,5,6,3,4. A refusal midway does not undo the cells already added.
template <class T>
bool ASSumRawData<T>::accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) {
  std::vector<std::string_view> fields = split_fields(std::string_view(text, len), '|');
  const size_t want = static_cast<size_t>(dim) * alleleMap.size();
  for (size_t k = 0; k < alleleMap.size(); ++k) {
    int i = alleleMap[k];
    if (i < 0) continue;
    // A record with fewer fields than its map, or a map of another size
    // than the one that sized the sums, is refused rather than read past.
    if (static_cast<size_t>(i) >= fields.size()) return false;
    // Sizing waits for the first mapped allele, so a map of only negative entries leaves values
    // empty and output returns false.
    if (values.empty()) values.assign(want, T{});
    if (values.size() != want) return false;
    std::vector<std::string_view> toks = split_fields(fields[i], ',');
    for (size_t j = 0; j < toks.size(); ++j) {
      if (j >= static_cast<size_t>(dim)) return false;
      // parse_token takes its result by reference to long or double, so an int sum needs a long
      // here.
      std::conditional_t<std::is_integral_v<T>, long, double> v{};
      if (!parse_token(toks[j], v)) return false;
      values[k * dim + j] += static_cast<T>(v);
    }
    // An empty field yields no tokens and is refused here, while "," with dim 2 counts as two
    // zeros.
    if (toks.size() < static_cast<size_t>(dim)) return false;
  }
  return true;
}

template <class T>
bool ASSumRawData<T>::output(std::string& key, std::string& value) {
  if (values.empty()) return false;
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    // Each multiple of dim starts a new allele: with dim 2, the values 1, 2, 5, 6 become
    // "1,2|5,6".
    if (i) out += i % static_cast<size_t>(dim) ? ',' : '|';
    out += format_entry(values[i]);
  }
  key = id;
  value = std::move(out);
  return true;
}

// The member templates are defined in this source file, so other element types would not link
// without a line here.
template class ASSumRawData<int>;
template class ASSumRawData<double>;

bool ASKVRawData::accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) {
  std::vector<std::string_view> fields = split_fields(std::string_view(text, len), '|');
  // The table only grows, so a record with a shorter map leaves the further alleles untouched.
  if (values.size() < alleleMap.size()) values.resize(alleleMap.size());
  for (size_t k = 0; k < alleleMap.size(); ++k) {
    int i = alleleMap[k];
    if (i < 0) continue;
    if (static_cast<size_t>(i) >= fields.size()) return false;
    // An allele without data is accepted here, unlike in ASSumRawData.
    if (fields[i].empty()) continue;
    std::vector<std::string_view> toks = split_fields(fields[i], ',');
    for (size_t j = 0; j + 1 < toks.size(); j += 2) {
      long v = 0, c = 0;
      if (!parse_token(toks[j], v) || !parse_token(toks[j + 1], c)) return false;
      values[k][static_cast<int>(v)] += static_cast<int>(c);
    }
    // An odd token count is refused only after its complete pairs have been added.
    if (toks.size() % 2) return false;
  }
  return true;
}

bool ASKVRawData::output(std::string& key, std::string& value) {
  if (values.empty()) return false;
  std::string out;
  for (size_t k = 0; k < values.size(); ++k) {
    if (k) out += '|';
    bool first = true;
    // The map yields values in ascending order and has merged equal ones: "10,2,12,1" and "10,3"
    // give "10,5,12,1". An allele with no counts leaves its place between the bars empty.
    for (const auto& [v, c] : values[k]) {
      if (c == 0) continue;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%ld,%ld", static_cast<long>(v), static_cast<long>(c));
      std::string pair(buf);
      if (pair.size() > 31) pair.resize(31);
      if (!first) out += ',';
      out += pair;
      first = false;
    }
  }
  key = id;
  value = std::move(out);
  return true;
}

std::unique_ptr<Annotator::RawData> createMedianRawData(const char* id) {
  return std::make_unique<MedianRawData>(id);
}
