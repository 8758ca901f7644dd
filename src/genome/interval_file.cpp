#include "genome/interval_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/parse_number.h"
#include "base/report.h"
#include "base/string_split.h"
#include "genome/interval_list.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"
#include "io/line_reader.h"

namespace {

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Trims white space at both ends in place; returns the first kept byte.
char* trim(char* line) {
  while (is_space(*line)) ++line;
  char* end = line + strlen(line);
  while (end > line && is_space(end[-1])) --end;
  *end = '\0';
  return line;
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// A BED browser or track line: what makes a file BED, and no interval.
bool is_bed_track_line(const std::string& s) {
  return starts_with(s, "browser") || starts_with(s, "track");
}

// A BED coordinate: any unsigned number in base 0 (0x for hexadecimal, a
// leading 0 for octal) within 32 bits, text after it ignored.
bool parse_bed_coordinate(const char* text, Locus& out) {
  static const unsigned kMin = 0, kMax = kLocusMax;
  unsigned v = 0;
  if (parse_bounded_uint(text, &kMin, &kMax, &v) != 0) return false;
  out = v;
  return true;
}

// A whole-field base-10 number within 32 bits (lengths and 1-based positions).
bool parse_decimal(const char* text, Locus& out) {
  if (!isdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v > kLocusMax) return false;
  out = static_cast<Locus>(v);
  return true;
}

// Reads lines while counting them from 1 (header and comment lines included).
class NumberedLines {
 public:
  explicit NumberedLines(IOHandle* in) : in_(in) {}
  // 1 with the next line in line() (its line end removed), 0 at the end,
  // -1 on a read error.
  int next() {
    const int r = in_.next(line_);
    if (r > 0) {
      ++number_;
      while (!line_.empty() && (line_.back() == '\n' || line_.back() == '\r')) line_.pop_back();
    }
    return r;
  }
  std::string& line() { return line_; }
  int number() const { return number_; }
  const char* errorString() const { return in_.errorString(); }
  // Report a failed read in the header or after it; false, for the reader
  // to return.
  bool headerReadFailed() const {
    QM_REPORT("Failed to read header at line %d: %s\n", number_, errorString());
    return false;
  }
  bool fileReadFailed() const {
    QM_REPORT("Failed to read file at line %d: %s\n", number_, errorString());
    return false;
  }

 private:
  LineReader in_;
  std::string line_;
  int number_ = 0;
};

}  // namespace

size_t split_tab_fields(char* line, std::vector<const char*>& fields) {
  fields.clear();
  char* p = trim(line);
  for (;;) {
    fields.push_back(p);
    char* tab = strchr(p, '\t');
    if (tab == nullptr) break;
    *tab = '\0';
    p = tab + 1;
  }
  return fields.size();
}

size_t split_blank_fields(char* line, std::vector<const char*>& fields) {
  fields.clear();
  char* p = trim(line);
  while (*p != '\0') {
    char* q = p;
    while (*q != '\0' && *q != '\t' && *q != ' ') ++q;
    fields.push_back(p);
    if (*q == '\0') break;
    const char sep = *q;
    *q++ = '\0';
    if (sep == ' ') {
      while (*q == ' ') ++q;
      if (*q == '\t') break;  // a tab after a space: an empty field ends the list
    } else if (*q == '\t' || *q == ' ') {
      break;  // a tab or a space after a tab: an empty field ends the list
    }
    p = q;
  }
  return fields.size();
}

int IntervalList::detectFormat(IOHandle* in) {
  NumberedLines lines(in);
  std::vector<const char*> fields;
  int r;
  while ((r = lines.next()) > 0) {
    std::string& line = lines.line();
    if (line[0] == '#') {
      if (starts_with(line, "##fileformat=VCF")) return kVcf;
      continue;
    }
    if (line[0] == '@') {
      if (starts_with(line, "@HD\t")) return kPicard;
      continue;
    }
    if (is_bed_track_line(line)) return kBed;
    const size_t n = split_blank_fields(line.data(), fields);
    if (n > 2) return kBed;
    if (n > 0) return kIntervalLines;
  }
  if (r < 0) {
    lines.headerReadFailed();
    return -1;
  }
  return 0;
}

bool IntervalList::readIntervalLines(IOHandle* in) {
  NumberedLines lines(in);
  std::vector<const char*> fields;
  int r;
  while ((r = lines.next()) > 0) {
    std::string& line = lines.line();
    if (line[0] == '#') continue;
    if (split_blank_fields(line.data(), fields) == 0) continue;
    char* text = const_cast<char*>(fields[0]);  // points into line
    Interval iv;
    if (!parse_interval(iv, text)) {
      QM_REPORT("Failed to parse interval string %s at line %d\n", text, lines.number());
      return false;
    }
    if (*iv.contig != '\0') addInterval(addContig(iv.contig), iv.start, iv.end, 0, std::string());
  }
  if (r < 0) return lines.fileReadFailed();
  return true;
}

bool IntervalList::readBed(IOHandle* in) {
  constexpr int kMaxErrors = 10;
  NumberedLines lines(in);
  std::vector<const char*> fields;
  int errors = 0;
  int r = 0;
  while (errors < kMaxErrors && (r = lines.next()) > 0) {
    std::string& line = lines.line();
    if (line[0] == '#' || is_bed_track_line(line)) continue;
    const size_t n = split_blank_fields(line.data(), fields);
    if (n == 0) continue;
    if (n < 3) {
      QM_REPORT("Failed to parse line %d\n", lines.number());
      ++errors;
      continue;
    }
    Locus start = 0, end = 0;
    if (!parse_bed_coordinate(fields[1], start)) {
      QM_REPORT("Invalid chromStart value %s at line %d\n", fields[1], lines.number());
      ++errors;
      continue;
    }
    if (!parse_bed_coordinate(fields[2], end)) {
      QM_REPORT("Invalid chromEnd value %s at line %d\n", fields[2], lines.number());
      ++errors;
      continue;
    }
    if (end < start) {
      QM_REPORT("chromStart > chromEnd at line %d\n", lines.number());
      ++errors;
      continue;
    }
    if (errors == 0) {
      addInterval(addContig(fields[0]), start, end, 0, n > 3 ? fields[3] : std::string());
    }
  }
  if (errors < kMaxErrors && r < 0) return lines.fileReadFailed();
  return errors == 0;
}

bool IntervalList::readPicard(IOHandle* in) {
  NumberedLines lines(in);
  std::vector<const char*> fields;
  std::unordered_set<int> declared;  // contigs declared by this file's @SQ records
  bool header_ok = true;
  int r;
  // Header: '#' comments and '@' records up to the first other line.
  while ((r = lines.next()) > 0) {
    std::string& line = lines.line();
    if (line[0] == '#') continue;
    if (line[0] != '@') break;
    if (split_tab_fields(line.data(), fields) < 2) continue;  // a record without a tab
    if (strcmp(fields[0], "@SQ") != 0) continue;
    const char* sn = nullptr;
    const char* ln = nullptr;
    for (size_t i = 1; i < fields.size(); ++i) {
      char* colon = strchr(const_cast<char*>(fields[i]), ':');
      if (colon == nullptr) continue;
      *colon = '\0';
      if (strcmp(fields[i], "SN") == 0 && sn == nullptr) sn = colon + 1;
      if (strcmp(fields[i], "LN") == 0 && ln == nullptr) ln = colon + 1;
    }
    if (sn == nullptr) {
      QM_REPORT("Missing SN in @SQ header at line %d\n", lines.number());
      header_ok = false;
      continue;
    }
    Locus length = 0;
    if (ln == nullptr) {
      QM_REPORT("Missing LN in @SQ header at line %d\n", lines.number());
      header_ok = false;
      continue;
    }
    if (!parse_decimal(ln, length)) {
      QM_REPORT("Invalid LN value %s in @SQ header at line %d\n", ln, lines.number());
      header_ok = false;
      continue;
    }
    int id = -1;
    if (!declareContig(sn, length, id)) {
      QM_REPORT("Inconsistent LN in @SQ header at line %d\n", lines.number());
      header_ok = false;
      continue;
    }
    declared.insert(id);
  }
  if (r < 0) return lines.headerReadFailed();
  if (!header_ok) return false;
  // Body: r > 0 means the line that ended the header is the first body line.
  for (; r > 0; r = lines.next()) {
    std::string& line = lines.line();
    if (line[0] == '#') continue;
    const size_t n = split_tab_fields(line.data(), fields);
    if (n != 5) {
      QM_REPORT("5 tab separated columns expected, got %zu at line %d\n", n, lines.number());
      return false;
    }
    const int id = contigId(fields[0]);
    if (id < 0 || declared.count(id) == 0) {
      QM_REPORT("Cannot find contig %s at line %d\n", fields[0], lines.number());
      return false;
    }
    Locus start = 0, end = 0;
    if (!parse_decimal(fields[1], start) || !parse_decimal(fields[2], end) || start == 0 ||
        end < start) {
      QM_REPORT("Invalid interval [%s,%s] at line %d\n", fields[1], fields[2], lines.number());
      return false;
    }
    uint8_t strand;
    if (strcmp(fields[3], "+") == 0) {
      strand = 0;
    } else if (strcmp(fields[3], "-") == 0) {
      strand = 1;
    } else {
      QM_REPORT("Invalid strand flag %s at line %d\n", fields[3], lines.number());
      return false;
    }
    if (end > contigs_[id].end) QM_REPORT("Warning: target out of bound at line %d\n", lines.number());
    addInterval(id, start - 1, end, strand, fields[4]);
  }
  if (r < 0) return lines.fileReadFailed();
  return true;
}

bool IntervalList::readVcf(IOHandle* in) {
  NumberedLines lines(in);
  std::vector<const char*> fields;
  bool header_ok = true;
  int r;
  while ((r = lines.next()) > 0) {
    std::string& line = lines.line();
    if (line[0] != '#') break;
    if (line.compare(0, 10, "##contig=<") != 0) continue;
    const size_t close = line.rfind('>');
    const std::string inner = close != std::string::npos && close > 10
                                  ? line.substr(10, close - 10)
                                  : line.substr(10);
    std::map<std::string, std::string> kv;
    tokenize_key_values(inner, kv, ',', '=');
    auto idit = kv.find("ID");
    if (idit == kv.end()) {
      QM_REPORT("Missing ID in contig header at line %d\n", lines.number());
      return false;
    }
    Locus length = kUnknownLength;
    auto lenit = kv.find("length");
    if (lenit != kv.end() && !parse_decimal(lenit->second.c_str(), length)) {
      QM_REPORT("Invalid length %s in contig header at line %d\n", lenit->second.c_str(),
                lines.number());
      header_ok = false;
      continue;
    }
    int id = -1;
    if (!declareContig(idit->second.c_str(), length, id) && length != kUnknownLength) {
      QM_REPORT("Inconsistent length in contig header at line %d\n", lines.number());
      header_ok = false;
    }
  }
  if (r < 0) return lines.headerReadFailed();
  if (!header_ok) return false;
  for (; r > 0; r = lines.next()) {
    std::string& line = lines.line();
    if (line[0] == '#') continue;
    const size_t n = split_tab_fields(line.data(), fields);
    if (n < 4) {
      QM_REPORT("Too few columns at line %d\n", lines.number());
      return false;
    }
    Locus pos = 0;
    if (!parse_decimal(fields[1], pos) || pos == 0) {
      QM_REPORT("Invalid POS value %s at line %d\n", fields[1], lines.number());
      return false;
    }
    const Locus start = pos - 1;
    const uint64_t ref_end = static_cast<uint64_t>(start) + strlen(fields[3]);
    Locus end = static_cast<Locus>(std::min<uint64_t>(ref_end, kLocusMax));
    if (n >= 8) {
      const char* info = fields[7];
      const char* hit = strncmp(info, "END=", 4) == 0 ? info : strstr(info, ";END=");
      if (hit != nullptr) {
        const char* value = hit + (hit == info ? 4 : 5);
        const unsigned long long v = strtoull(value, nullptr, 10);
        if (v <= start || v > kLocusMax) {
          QM_REPORT("Invalid END value %u < %u at line %d\n",
                    static_cast<Locus>(std::min<unsigned long long>(v, kLocusMax)), pos,
                    lines.number());
          return false;
        }
        end = static_cast<Locus>(v);
      }
    }
    addInterval(addContig(fields[0]), start, end, 0, std::string());
  }
  if (r < 0) return lines.fileReadFailed();
  return true;
}

bool IntervalList::load(const char* path) {
  std::unique_ptr<IOHandle> in(open_iohandle_gz(path, "r"));
  if (!in) {
    QM_REPORT("Failed to open file %s: %s\n", path, strerror(errno));
    return false;
  }
  const int kind = detectFormat(in.get());
  if (kind < 0) return false;
  if (in->seek(0, SEEK_SET) != 0) {
    QM_REPORT("Failed to read file at line %d: %s\n", 1, in->errorString());
    return false;
  }
  bool ok = true;
  switch (kind) {
    case 0:
      break;
    case kPicard:
      ok = readPicard(in.get());
      if (!ok) QM_REPORT("Failed to load Picard style interval list %s\n", path);
      break;
    case kBed:
      ok = readBed(in.get());
      if (!ok) QM_REPORT("Failed to load BED file %s\n", path);
      break;
    case kVcf:
      ok = readVcf(in.get());
      if (!ok) QM_REPORT("Failed to load VCF file %s as interval list\n", path);
      break;
    default:
      ok = readIntervalLines(in.get());
      if (!ok) QM_REPORT("Failed to load intervals from file %s\n", path);
      break;
  }
  (void)in->close();  // a reader has nothing left to lose on close
  if (!ok) return false;
  type_ |= kind;
  count_ = totalIntervals();
  return true;
}
