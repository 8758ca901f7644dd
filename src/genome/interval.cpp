#include "genome/interval.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "base/parse_number.h"
#include "base/report.h"

namespace {

bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

// Cuts the blanks around text off in place: a NUL after the last kept byte;
// returns the first.
char* trim_in_place(char* text) {
  const std::string_view kept = trim_blanks(text);
  char* first = text + (kept.data() - text);
  first[kept.size()] = '\0';
  return first;
}

// One coordinate: a whole decimal number within 32 bits, blanks around it
// allowed (typed interval strings carry them); a sign, a fraction or text
// after the number makes no coordinate. On failure why says so of what,
// the role the number plays ("start", "end", "length").
bool read_coordinate(std::string_view text, const char* what, uint64_t& value, std::string& why) {
  const std::string number(trim_blanks(text));
  int64_t v = 0;
  const int rc = parse_integer(number.c_str(), 10, 0, kLocusMax, &v);
  if (rc == 0) {
    value = static_cast<uint64_t>(v);
    return true;
  }
  if (rc == ERANGE && number[0] != '-') {
    why = std::string(what) + " " + number + " is past the largest position " + std::to_string(kLocusMax);
  } else {
    why = std::string(what) + " \"" + number + "\" is not a whole number";
  }
  return false;
}

// Parses the coordinate part after the last ':' into [start, end): "S",
// "S-E", "S+LENGTH", or "S-" and "S+" for the rest of the contig.
// Returns false, with the reason in why, when the text names no valid
// interval.
bool parse_range(const char* p, Locus& start, Locus& end, std::string& why) {
  const std::string_view text = trim_blanks(p);
  if (text.empty()) {  // nothing after the colon: the whole contig
    start = 0;
    end = kLocusMax;
    return true;
  }
  const size_t sep = text.find_first_of("-+");
  if (trim_blanks(text.substr(0, sep)).empty()) {
    why = "no start position (the forms are CONTIG, CONTIG:START, CONTIG:START-END and CONTIG:START+LENGTH)";
    return false;
  }
  uint64_t s = 0;
  if (!read_coordinate(text.substr(0, sep), "start", s, why)) return false;
  if (s == 0) {
    why = "positions are 1-based, start 0 is invalid";
    return false;
  }
  const uint64_t first = s - 1;
  uint64_t last = s;
  if (sep != std::string_view::npos) {
    const bool isEnd = text[sep] == '-';
    const std::string_view rest = text.substr(sep + 1);
    uint64_t e = 0;
    if (trim_blanks(rest).empty()) {
      last = kLocusMax;
    } else if (!read_coordinate(rest, isEnd ? "end" : "length", e, why)) {
      return false;
    } else if (isEnd && e < s) {
      why = "start " + std::to_string(s) + " is past end " + std::to_string(e);
      return false;
    } else if (!isEnd && e == 0) {
      why = "length 0 names no base";
      return false;
    } else {
      last = isEnd ? e : first + e;
    }
  }
  if (last > kLocusMax) {
    why = "end " + std::to_string(last) + " is past the largest position " + std::to_string(kLocusMax);
    return false;
  }
  start = static_cast<Locus>(first);
  end = static_cast<Locus>(last);
  return true;
}

// Whether [piece, end) ends in a position: digits led by the ':' of its
// contig, or by the '-' or '+' of its range, or, for a piece that carries
// on a number cut by a comma (`continued`), digits alone.
bool ends_in_position(const char* piece, const char* end, bool continued) {
  const char* p = end;
  while (p > piece && isdigit(static_cast<unsigned char>(p[-1]))) --p;
  if (p == end) return false;
  if (p == piece) return continued;
  const char* colon = static_cast<const char*>(memchr(piece, ':', static_cast<size_t>(end - piece)));
  return (colon != nullptr || continued) && (p[-1] == ':' || p[-1] == '-' || p[-1] == '+');
}

// Whether the piece at `text` (up to its comma or the end) is a group of
// thousands: three digits, then nothing or the rest of a range ("000",
// "000-2", "500+", "000-"). No interval reads so: a contig named by three
// digits alone is listed as "100:".
bool is_thousands_group(const char* text) {
  for (int i = 0; i < 3; ++i)
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
  const char* p = text + 3;
  if (*p == '-' || *p == '+') ++p;
  else if (*p != ',' && *p != '\0') return false;
  while (isdigit(static_cast<unsigned char>(*p))) ++p;
  return *p == ',' || *p == '\0';
}

// When the first comma of the piece at `piece`, at `comma`, separates the
// thousands of a position rather than two intervals, the end of the number
// it cuts (past its last group: "17:1,000-2,000"); null otherwise. A comma
// counts so only between a position and a group of three digits.
const char* thousands_separated(const char* piece, const char* comma) {
  if (!ends_in_position(piece, comma, false) || !is_thousands_group(comma + 1)) return nullptr;
  for (const char* group = comma + 1;;) {
    const char* next = strchr(group, ',');
    if (next == nullptr) return group + strlen(group);
    if (!ends_in_position(group, next, true) || !is_thousands_group(next + 1)) return next;
    group = next + 1;
  }
}

}  // namespace

bool parse_interval(Interval& out, char* text, std::string* why, const ContigNames& names) {
  const std::string_view name = trim_blanks(text);
  char* first = text + (name.data() - text);
  const size_t colonAt = name.rfind(':');
  if (colonAt == std::string_view::npos || (names && names(name))) {
    // A contig named whole; a ':' in it starts no range, unless the name
    // before it is a contig too, when the string could mean either.
    if (colonAt != std::string_view::npos && names(name.substr(0, colonAt))) {
      if (why) {
        const std::string whole(name), before(name.substr(0, colonAt));
        *why = "ambiguous, the whole contig " + whole + " or a range of contig " + before + "; write " + whole +
               ": for the whole contig, or the range in another form (START-END, START+LENGTH)";
      }
      return false;
    }
    first[name.size()] = '\0';
    out = {first, 0, kLocusMax};
    return true;
  }
  char* colon = first + colonAt;
  Locus start = 0, end = 0;
  const bool no_coor = name.substr(0, colonAt) == kNoCoorContig;
  if (no_coor) {
    end = kLocusMax;
  } else {
    std::string reason;
    if (!parse_range(colon + 1, start, end, reason)) {
      if (why) *why = std::move(reason);
      return false;
    }
  }
  *colon = '\0';
  out = {first, start, end};
  return true;
}

ContigNames contig_names_of(const std::vector<std::string>& names) {
  auto known = std::make_shared<const std::set<std::string, std::less<>>>(names.begin(), names.end());
  return [known](std::string_view name) { return known->find(name) != known->end(); };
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

std::string interval_as_written(const Interval& iv) {
  if (iv.end != kLocusMax || strcmp(iv.contig, kNoCoorContig) == 0) return interval_to_string(iv);
  std::string s = iv.contig;
  if (iv.start > 0) s += ":" + std::to_string(static_cast<uint64_t>(iv.start) + 1) + "-";
  return s;
}

bool parse_interval_list(char* text, const std::function<void(const Interval&)>& add, const ContigNames& names) {
  // Empty items are skipped, but a list of nothing else asks for no region
  // at all, which no caller means.
  if (std::all_of(text, text + strlen(text), [](char c) { return c == ',' || is_blank(c); })) {
    QM_REPORT_ERROR("Interval string \"%s\" names no interval\n", text);
    return false;
  }
  char* piece = text;
  while (piece != nullptr) {
    char* comma = strchr(piece, ',');
    if (const char* end = comma != nullptr ? thousands_separated(piece, comma) : nullptr) {
      // "1:1-500,100" may ask for contig 100 or for the end 500100: the
      // message says how to write either.
      QM_REPORT_ERROR("Failed to parse interval string %.*s: ',' separates intervals; write positions without "
                      "thousands separators, and a contig named by digits with a ':' after it, as in 100:\n",
                      static_cast<int>(end - piece), piece);
      return false;
    }
    if (comma != nullptr) *comma = '\0';
    // Blanks after a comma ("1:100-200, 17:1-100") are no part of a name.
    char* item = trim_in_place(piece);
    if (*item != '\0') {
      Interval iv;
      std::string why;
      if (!parse_interval(iv, item, &why, names)) {  // a failed parse leaves the item intact
        QM_REPORT_ERROR("Failed to parse interval string %s: %s\n", item, why.c_str());
        return false;
      }
      add(iv);
    }
    piece = comma != nullptr ? comma + 1 : nullptr;
  }
  return true;
}

bool parse_interval_map(char* text, IntervalMap& out, const ContigNames& names) {
  return parse_interval_list(
      text,
      [&out](const Interval& parsed) {
        auto it = out.try_emplace(parsed.contig).first;
        it->second.push_back({it->first.c_str(), parsed.start, parsed.end});
      },
      names);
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
