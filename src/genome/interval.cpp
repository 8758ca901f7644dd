#include "genome/interval.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/report.h"

namespace {

// Reads an unsigned decimal number after optional white space, as "%u" would,
// but refuses signs and values that do not fit 32 bits instead of wrapping.
// Returns false when no number starts here.
bool read_coordinate(const char*& p, uint64_t& value, bool& too_big) {
  const char* q = p;
  while (isspace(static_cast<unsigned char>(*q))) ++q;
  if (!isdigit(static_cast<unsigned char>(*q))) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(q, &end, 10);
  too_big = errno == ERANGE || v > kLocusMax;
  value = v;
  p = end;
  return true;
}

// Parses the coordinate part after the last ':' into [start, end).
// Returns false when the text names no valid interval.
bool parse_range(const char* p, Locus& start, Locus& end) {
  const char* q = p;
  while (isspace(static_cast<unsigned char>(*q))) ++q;
  if (*q == '\0') {  // nothing after the colon: the whole contig
    start = 0;
    end = kLocusMax;
    return true;
  }
  uint64_t s = 0, e = 0;
  bool too_big = false;
  if (!read_coordinate(q, s, too_big) || too_big || s == 0) return false;
  const char sep = *q;
  uint64_t first = s - 1, last = 0;
  if (sep == '\0') {
    last = s;
  } else {
    if (sep != '-' && sep != '+') return false;
    ++q;
    if (!read_coordinate(q, e, too_big)) {
      // "S-" or "S+": from S to the end of the contig; a sign followed by
      // something other than a number is not an interval.
      while (isspace(static_cast<unsigned char>(*q))) ++q;
      if (*q != '\0') return false;
      last = kLocusMax;
    } else if (too_big) {
      return false;
    } else {
      last = sep == '-' ? e : first + e;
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
