#pragma once
// SAM text compared as sets of records: the eleven fields and the tags as a
// set, integer tag types folded into 'i' (samtools prints them so).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace samcmp {

// One SAM line as a comparable value: the eleven fields and the tags as a
// set, integer tag types folded into 'i' (samtools prints them so).
struct Line {
  std::vector<std::string> fields;
  std::set<std::string> tags;
  bool operator<(const Line& o) const { return std::tie(fields, tags) < std::tie(o.fields, o.tags); }
  bool operator==(const Line& o) const { return fields == o.fields && tags == o.tags; }
};

inline std::vector<Line> parse_sam(const std::string& text) {
  std::vector<Line> out;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    if (row.empty() || row[0] == '@') continue;
    Line l;
    std::istringstream cols(row);
    std::string col;
    while (std::getline(cols, col, '\t')) {
      if (l.fields.size() < 11) {
        l.fields.push_back(col);
        continue;
      }
      if (col.size() > 3 && strchr("cCsSiI", col[3])) col[3] = 'i';
      l.tags.insert(col);
    }
    out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string describe(const Line& l) {
  std::string s;
  for (const auto& f : l.fields) s += f + " ";
  for (const auto& t : l.tags) s += t + " ";
  return s;
}

// Equal as record sets; on a difference, the first differing pair.
inline ::testing::AssertionResult same_records(const std::string& got, const std::string& want) {
  std::vector<Line> a = parse_sam(got), b = parse_sam(want);
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " records decoded, samtools gives " << b.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i]))
      return ::testing::AssertionFailure() << "\n ours:     " << describe(a[i]) << "\n samtools: " << describe(b[i]);
  return ::testing::AssertionSuccess();
}

}  // namespace samcmp
