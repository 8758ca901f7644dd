#include "readdata/vcf_line_record.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool operator<(const VcfLineRecord& a, const VcfLineRecord& b) {
  if (a.contig != b.contig) return a.contig < b.contig;
  if (a.pos != b.pos) return a.pos < b.pos;
  return strcmp(a.line, b.line) < 0;
}

int32_t parseVcfMaxLen(const char* value) {
  constexpr int32_t kDefault = 1048576;
  if (!value) return kDefault;
  char* end;
  errno = 0;
  long v = strtol(value, &end, 10);
  if (v <= 0 || errno) return kDefault;
  long scale = 1;
  switch (*end) {
    case '\0':
      break;
    case 'K':
    case 'k':
      scale = 1024;
      break;
    case 'M':
    case 'm':
      scale = 1048576;
      break;
    case 'G':
    case 'g':
      scale = 1073741824;
      break;
    default:
      return kDefault;
  }
  // A limit that does not fit a positive 32-bit value is not usable.
  if (v > INT32_MAX / scale) return kDefault;
  return static_cast<int32_t>(v * scale);
}

int32_t vcfMaxLineLength() {
  // A function-local static is initialised once even when threads race.
  static const int32_t limit = parseVcfMaxLen(getenv("VCF_MAX_LEN"));
  return limit;
}

int64_t vcfRecordEnd(int64_t pos1, int64_t refLen, std::string_view info) {
  int64_t start = pos1 - 1;
  // INFO keys are separated by ';'; only the key END itself counts (not
  // SVEND= or a value that contains "END=").
  while (!info.empty()) {
    size_t semi = info.find(';');
    std::string_view entry = info.substr(0, semi);
    if (entry.size() > 4 && entry.substr(0, 4) == "END=") {
      int64_t end = 0;
      size_t i = 4;
      for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && end <= INT32_MAX; ++i)
        end = end * 10 + (entry[i] - '0');
      if (i == entry.size() && end > start && end <= INT32_MAX) return end;
      break;
    }
    if (semi == std::string_view::npos) break;
    info.remove_prefix(semi + 1);
  }
  return start + refLen;
}

bool decodeVcfLineKeys(std::string_view line, VcfLineKeys& keys) {
  // Cuts the next field off `rest`; false when no tab ends it.
  auto field = [&line](std::string_view& out) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    out = line.substr(0, tab);
    line.remove_prefix(tab + 1);
    return true;
  };
  std::string_view pos, id;
  if (!field(keys.chrom) || !field(pos) || !field(id)) return false;
  keys.pos = static_cast<int32_t>(strtol(pos.data(), nullptr, 10));

  // REF, ALT, QUAL and FILTER, then INFO; the line's end (newline, carriage
  // return) closes the last field present.
  std::string_view cols[5];
  size_t n = 0;
  while (n < 5) {
    size_t cut = line.find_first_of("\t\r\n");
    cols[n++] = line.substr(0, cut);
    if (cut == std::string_view::npos || line[cut] != '\t') break;
    line.remove_prefix(cut + 1);
  }
  int64_t refLen = static_cast<int64_t>(cols[0].size());
  std::string_view info = n == 5 ? cols[4] : std::string_view();
  keys.refLen = static_cast<int32_t>(vcfRecordEnd(keys.pos, refLen, info) - (keys.pos - 1));
  return true;
}
