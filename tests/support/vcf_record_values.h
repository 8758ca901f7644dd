#pragma once
// A record's FORMAT value of one sample, or INFO value, as the comma-joined
// text a test compares; "-" when the record lacks it.
#include <string>

#include "vcf/vcf_record.h"

namespace record_values_detail {
template <class Values>
std::string joined(const Values& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  return out;
}
}  // namespace record_values_detail

inline std::string format_value(const VCFRecord& r, const char* sample, const char* id) {
  auto s = r.format.find(sample);
  if (s == r.format.end()) return "-";
  auto v = s->second.find(id);
  if (v == s->second.end()) return "-";
  return record_values_detail::joined(v->second);
}

inline std::string info_value(const VCFRecord& r, const char* id) {
  auto v = r.info.find(id);
  if (v == r.info.end()) return "-";
  return record_values_detail::joined(v->second);
}
