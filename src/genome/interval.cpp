#include "genome/interval.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/parse_number.h"
#include "base/report.h"

namespace {

bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// One coordinate: a whole decimal number within 32 bits, blanks around it
// allowed (typed interval strings carry them); a sign, a fraction or text
// after the number makes no coordinate.
bool read_coordinate(std::string_view text, uint64_t& value) {
  const std::string number(trim_blanks(text));
  int64_t v = 0;
  if (parse_integer(number.c_str(), 10, 0, kLocusMax, &v) != 0) return false;
  value = static_cast<uint64_t>(v);
  return true;
}

// Parses the coordinate part after the last ':' into [start, end): "S",
// "S-E", "S+LENGTH", or "S-" and "S+" for the rest of the contig.
// Returns false when the text names no valid interval.
bool parse_range(const char* p, Locus& start, Locus& end) {
  const std::string_view text = trim_blanks(p);
  if (text.empty()) {  // nothing after the colon: the whole contig
    start = 0;
    end = kLocusMax;
    return true;
  }
  const size_t sep = text.find_first_of("-+");
  uint64_t s = 0;
  if (!read_coordinate(text.substr(0, sep), s) || s == 0) return false;
  const uint64_t first = s - 1;
  uint64_t last = s;
  if (sep != std::string_view::npos) {
    const std::string_view rest = text.substr(sep + 1);
    uint64_t e = 0;
    if (trim_blanks(rest).empty()) {
      last = kLocusMax;
    } else if (!read_coordinate(rest, e)) {
      return false;
    } else {
      last = text[sep] == '-' ? e : first + e;
    }
  }
  if (last > kLocusMax || first >= last) return false;
  start = static_cast<Locus>(first);
  end = static_cast<Locus>(last);
  return true;
}

}  // namespace

bool parse_interval(Interval& out, char* text) {
  char* colon = strrchr(text, ':');
  if (colon == nullptr) {
    out = {text, 0, kLocusMax};
    return true;
  }
  Locus start = 0, end = 0;
  const size_t name_len = static_cast<size_t>(colon - text);
  const bool no_coor =
      name_len == strlen(kNoCoorContig) && memcmp(text, kNoCoorContig, name_len) == 0;
  if (no_coor) {
    end = kLocusMax;
  } else if (!parse_range(colon + 1, start, end)) {
    return false;
  }
  *colon = '\0';
  out = {text, start, end};
  return true;
}

std::string interval_to_string(const Interval& iv) {
  if (strcmp(iv.contig, kNoCoorContig) == 0) return kNoCoorContig;
  std::string s = iv.contig;
  s += ':';
  s += std::to_string(static_cast<uint64_t>(iv.start) + 1);
  s += '-';
  s += std::to_string(iv.end);
  return s;
}

bool parse_interval_list(char* text, const std::function<void(const Interval&)>& add) {
  // Empty items are skipped, but a list of nothing else asks for no region
  // at all, which no caller means.
  if (text[strspn(text, ",")] == '\0') {
    QM_REPORT("Interval string \"%s\" names no interval\n", text);
    return false;
  }
  char* piece = text;
  while (piece != nullptr) {
    char* comma = strchr(piece, ',');
    if (comma != nullptr) *comma = '\0';
    if (*piece != '\0') {
      Interval iv;
      if (!parse_interval(iv, piece)) {  // a failed parse leaves the piece intact
        QM_REPORT("Failed to parse interval string %s\n", piece);
        return false;
      }
      add(iv);
    }
    piece = comma != nullptr ? comma + 1 : nullptr;
  }
  return true;
}

bool parse_interval_map(char* text, IntervalMap& out) {
  return parse_interval_list(text, [&out](const Interval& parsed) {
    auto it = out.try_emplace(parsed.contig).first;
    it->second.push_back({it->first.c_str(), parsed.start, parsed.end});
  });
}

size_t merge_interval_map(IntervalMap& map) {
  size_t total = 0;
  for (auto it = map.begin(); it != map.end();) {
    std::vector<Interval>& v = it->second;
    if (v.empty()) {
      it = map.erase(it);
      continue;
    }
    std::sort(v.begin(), v.end(), [](const Interval& a, const Interval& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    size_t n = 0;
    for (const Interval& iv : v) {
      if (iv.start >= iv.end) continue;
      if (n > 0 && iv.start <= v[n - 1].end) {
        v[n - 1].end = std::max(v[n - 1].end, iv.end);
      } else {
        v[n++] = iv;
      }
    }
    v.resize(n);
    total += n;
    ++it;
  }
  return total;
}
