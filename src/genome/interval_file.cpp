#include "genome/interval_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/parse_number.h"
#include "base/report.h"
#include "base/string_split.h"
#include "genome/interval_list.h"
#include "io/gzip_handle.h"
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

bool ends_with(const char* s, const char* suffix) {
  const size_t n = strlen(s), k = strlen(suffix);
  return n >= k && strcmp(s + n - k, suffix) == 0;
}

// A BED browser or track line: what makes a file BED, and no interval.
bool is_bed_track_line(const char* s) {
  return strncmp(s, "browser", 7) == 0 || strncmp(s, "track", 5) == 0;
}

// A BED coordinate: the whole field, an unsigned number in base 0 (0x for
// hexadecimal, a leading 0 for octal) within 32 bits.
bool parse_bed_coordinate(const char* text, Locus& out) {
  static const unsigned kMin = 0, kMax = kLocusMax;
  unsigned v = 0;
  if (parse_bounded_uint(text, &kMin, &kMax, &v) != 0) return false;
  out = v;
  return true;
}

// A whole-field base-10 number within 32 bits (lengths and 1-based
// positions), digits only.
bool parse_decimal(const char* text, Locus& out) {
  int64_t v = 0;
  if (!isdigit(static_cast<unsigned char>(*text)) || parse_integer(text, 10, 0, kLocusMax, &v) != 0) return false;
  out = static_cast<Locus>(v);
  return true;
}

// Text of a line as a message quotes it: a byte outside printable ASCII is
// written as \xHH, so that no control byte of a file reaches the terminal.
std::string printable(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7f) {
      out += *p;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// What a reader makes of the line it is handed.
enum class Step {
  kGoOn,         // taken or skipped
  kFail,         // reported; the walk stops here and fails
  kEndsSection,  // the first line of the next section (a header's first
                 // body line): the walk stops, the next walk starts with it
};

// Where a walk reads, for the message of a failed read.
enum class Section { kHeader, kBody };

}  // namespace

// Reads lines while counting them from 1 (header and comment lines
// included), each once from the stream: the lines that tell the kind are
// held and handed out again to the reader of that kind, so that nothing is
// reopened or sought and a pipe reads as a file does.
class IntervalList::NumberedLines {
 public:
  // path: the file as given; file: what a message calls it ("BED file
  // a.bed"), which the load renames once the kind is known.
  NumberedLines(IOHandle* in, const char* path, const std::string& file) : in_(in), path_(path), file_(file) {}

  // Hands each line (its line end removed) to take, which returns a Step,
  // until the lines end or take stops the walk. False when take failed a
  // line (and reported it), on a read error or at a line that is not text
  // (both reported here).
  template <typename Take>
  bool walk(Section section, Take&& take) {
    int r;
    while ((r = next()) > 0) {
      const Step step = take(line_);
      if (step == Step::kFail) return false;
      if (step == Step::kEndsSection) {
        again_ = true;
        break;
      }
    }
    if (r == kNotText) {
      QM_REPORT_ERROR("%s is not a text interval file (byte 0x%02x at line %d)\n", path_, notText_, number_);
      return false;
    }
    if (r < 0) {
      if (section == Section::kHeader) {
        QM_REPORT_ERROR("Failed to read the header of %s at line %d: %s\n", file_.c_str(), number_,
                        in_.errorString());
      } else {
        QM_REPORT_ERROR("Failed to read %s at line %d: %s\n", file_.c_str(), number_, in_.errorString());
      }
      return false;
    }
    return true;
  }

  // Walks the data lines, each cut into fields by split and handed to row:
  // lines starting with '#' are comments, and a line split finds no field
  // in is skipped.
  template <typename Split, typename Row>
  bool walkRows(Split split, Row&& row) {
    std::vector<const char*> fields;
    return walk(Section::kBody, [&](std::string& line) {
      if (line[0] == '#' || split(line.data(), fields) == 0) return Step::kGoOn;
      return row(fields);
    });
  }

  // From here on every line read is held as it was read.
  void hold() { holding_ = true; }
  // The next walk starts again at the first line held, then goes on with
  // the stream after the last.
  void replay() {
    holding_ = false;
    again_ = false;
    number_ -= static_cast<int>(held_.size());
  }

  int number() const { return number_; }
  const char* file() const { return file_.c_str(); }

 private:
  static constexpr int kNotText = -2;

  // 1 with the next line in line_, 0 at the end, -1 on a read error,
  // kNotText at a line that is not text; the end and an error stay as they
  // are on later calls.
  int next() {
    if (again_) {
      again_ = false;
      return 1;
    }
    if (!holding_ && replayed_ < held_.size()) {
      line_ = held_[replayed_++];
      ++number_;
      if (replayed_ == held_.size()) {
        std::vector<std::string>().swap(held_);
        replayed_ = 0;
      }
      return 1;
    }
    if (last_ <= 0) return last_;
    last_ = in_.nextText(line_);
    if (last_ == 2) {
      notText_ = static_cast<unsigned char>(line_.back());
      last_ = kNotText;
      ++number_;
    } else if (last_ > 0) {
      ++number_;
      while (!line_.empty() && (line_.back() == '\n' || line_.back() == '\r')) line_.pop_back();
      if (holding_) held_.push_back(line_);
    }
    return last_;
  }

  LineReader in_;
  const char* path_;
  const std::string& file_;
  std::string line_;
  int number_ = 0;
  int last_ = 1;        // what the last read gave
  bool again_ = false;  // line_ is handed out once more
  bool holding_ = false;
  std::vector<std::string> held_;  // the lines read while holding, in order
  size_t replayed_ = 0;            // how many of them were handed out again
  unsigned char notText_ = 0;      // the byte that is not text
};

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
    fields.push_back(p);
    while (*p != '\0' && !is_space(*p)) ++p;
    if (*p == '\0') break;
    *p++ = '\0';
    while (is_space(*p)) ++p;  // trimmed: a field follows every run
  }
  return fields.size();
}

int IntervalList::detectFormat(NumberedLines& lines) {
  std::vector<const char*> fields;
  int kind = 0;
  lines.hold();
  const bool read = lines.walk(Section::kHeader, [&](std::string& line) {
    if (line[0] == '#') {
      if (starts_with(line, "##fileformat=VCF")) kind = kVcf;
    } else if (line[0] == '@') {
      if (starts_with(line, "@HD\t")) kind = kPicard;
    } else if (is_bed_track_line(line.c_str())) {
      kind = kBed;
    } else {
      const size_t n = split_blank_fields(line.data(), fields);
      kind = n > 2 ? kBed : n > 0 ? kIntervalLines : 0;
    }
    return kind != 0 ? Step::kEndsSection : Step::kGoOn;
  });
  lines.replay();
  return read ? kind : -1;
}

bool IntervalList::readIntervalLines(NumberedLines& lines, const ContigNames& names) {
  return lines.walkRows(split_blank_fields, [&](const std::vector<const char*>& fields) {
    char* text = const_cast<char*>(fields[0]);  // points into the line
    // Further fields are ignored, but a number there means coordinates were
    // meant: "chr1 100" is a BED line without its end, not the whole of chr1.
    if (fields.size() > 1 && isdigit(static_cast<unsigned char>(*fields[1]))) {
      QM_REPORT_ERROR("Unexpected coordinate %s after interval string %s at line %d of %s\n",
                      printable(fields[1]).c_str(), printable(text).c_str(), lines.number(), lines.file());
      return Step::kFail;
    }
    Interval iv;
    std::string why;
    if (!parse_interval(iv, text, &why, names)) {
      QM_REPORT_ERROR("Failed to parse interval string %s at line %d of %s: %s\n", printable(text).c_str(),
                      lines.number(), lines.file(), printable(why.c_str()).c_str());
      return Step::kFail;
    }
    if (*iv.contig != '\0') addInterval(addContig(iv.contig), iv.start, iv.end, 0, std::string(), lines.number());
    return Step::kGoOn;
  });
}

bool IntervalList::readBed(NumberedLines& lines) {
  const auto bed_fields = [](char* line, std::vector<const char*>& fields) {
    return is_bed_track_line(line) ? size_t{0} : split_blank_fields(line, fields);
  };
  return lines.walkRows(bed_fields, [&](const std::vector<const char*>& fields) {
    const size_t n = fields.size();
    Locus start = 0, end = 0;
    if (n < 3) {
      QM_REPORT_ERROR("Failed to parse line %d of %s: %zu fields, 3 expected\n", lines.number(), lines.file(), n);
      return Step::kFail;
    }
    if (!parse_bed_coordinate(fields[1], start)) {
      QM_REPORT_ERROR("Invalid chromStart value %s at line %d of %s\n", printable(fields[1]).c_str(), lines.number(),
                      lines.file());
      return Step::kFail;
    }
    if (!parse_bed_coordinate(fields[2], end)) {
      QM_REPORT_ERROR("Invalid chromEnd value %s at line %d of %s\n", printable(fields[2]).c_str(), lines.number(),
                      lines.file());
      return Step::kFail;
    }
    if (end < start) {
      QM_REPORT_ERROR("chromStart > chromEnd at line %d of %s\n", lines.number(), lines.file());
      return Step::kFail;
    }
    const bool named = n > 3;
    if (!named && firstUnnamedLine_ == 0) firstUnnamedLine_ = lines.number();
    addInterval(addContig(fields[0]), start, end, 0, named ? fields[3] : std::string(), lines.number());
    return Step::kGoOn;
  });
}

bool IntervalList::readPicard(NumberedLines& lines) {
  std::vector<const char*> fields;
  std::unordered_set<int> declared;  // contigs declared by this file's @SQ records
  // Header: '#' comments and '@' records up to the first other line.
  const bool header_ok = lines.walk(Section::kHeader, [&](std::string& line) {
    if (line[0] == '#') return Step::kGoOn;
    if (line[0] != '@') return Step::kEndsSection;
    if (split_tab_fields(line.data(), fields) < 2) return Step::kGoOn;  // a record without a tab
    if (strcmp(fields[0], "@SQ") != 0) return Step::kGoOn;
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
      QM_REPORT_ERROR("Missing SN in @SQ header at line %d of %s\n", lines.number(), lines.file());
      return Step::kFail;
    }
    Locus length = 0;
    if (ln == nullptr) {
      QM_REPORT_ERROR("Missing LN in @SQ header at line %d of %s\n", lines.number(), lines.file());
      return Step::kFail;
    }
    if (!parse_decimal(ln, length)) {
      QM_REPORT_ERROR("Invalid LN value %s in @SQ header at line %d of %s\n", printable(ln).c_str(), lines.number(),
                      lines.file());
      return Step::kFail;
    }
    int id = -1;
    if (!declareContig(sn, length, lines.number(), id)) {
      QM_REPORT_ERROR("Inconsistent LN in @SQ header at line %d of %s\n", lines.number(), lines.file());
      return Step::kFail;
    }
    declared.insert(id);
    return Step::kGoOn;
  });
  if (!header_ok) return false;
  // Without its sequence dictionary no body line could name a contig, and
  // an empty list must not pass for one.
  if (declared.empty()) {
    QM_REPORT_ERROR("No @SQ line in the header of %s\n", lines.file());
    return false;
  }
  // Body: from the line that ended the header.
  return lines.walkRows(split_tab_fields, [&](const std::vector<const char*>& fields) {
    const size_t n = fields.size();
    if (n != 5) {
      QM_REPORT_ERROR("5 tab separated columns expected, got %zu at line %d of %s\n", n, lines.number(),
                      lines.file());
      return Step::kFail;
    }
    const int id = contigId(fields[0]);
    if (id < 0 || declared.count(id) == 0) {
      QM_REPORT_ERROR("Cannot find contig %s at line %d of %s\n", printable(fields[0]).c_str(), lines.number(),
                      lines.file());
      return Step::kFail;
    }
    Locus start = 0, end = 0;
    if (!parse_decimal(fields[1], start) || !parse_decimal(fields[2], end) || start == 0 ||
        end < start) {
      QM_REPORT_ERROR("Invalid interval [%s,%s] at line %d of %s\n", printable(fields[1]).c_str(),
                      printable(fields[2]).c_str(), lines.number(), lines.file());
      return Step::kFail;
    }
    uint8_t strand;
    if (strcmp(fields[3], "+") == 0) {
      strand = 0;
    } else if (strcmp(fields[3], "-") == 0) {
      strand = 1;
    } else {
      QM_REPORT_ERROR("Invalid strand flag %s at line %d of %s\n", printable(fields[3]).c_str(), lines.number(),
                      lines.file());
      return Step::kFail;
    }
    addInterval(id, start - 1, end, strand, fields[4], lines.number());
    // An end past the length the header declares is kept: whoever uses the
    // list clips it to its contig, and it is named here, with this file and
    // line, once for every user of the list.
    if (end > contigs_[id].end) {
      warnPastEnd(given_.back(), contigs_[id].name, contigs_[id].end);
      given_.back().pastEndNamed = true;
    }
    return Step::kGoOn;
  });
}

bool IntervalList::readVcf(NumberedLines& lines) {
  // Header: the '#' lines; the contig lines declare contigs.
  const bool header_ok = lines.walk(Section::kHeader, [&](std::string& line) {
    if (line[0] != '#') return Step::kEndsSection;
    if (line.compare(0, 10, "##contig=<") != 0) return Step::kGoOn;
    const size_t close = line.rfind('>');
    const std::string inner = close != std::string::npos && close > 10
                                  ? line.substr(10, close - 10)
                                  : line.substr(10);
    std::map<std::string, std::string> kv;
    tokenize_key_values(inner, kv, ',', '=');
    auto idit = kv.find("ID");
    if (idit == kv.end()) {
      QM_REPORT_ERROR("Missing ID in contig header at line %d of %s\n", lines.number(), lines.file());
      return Step::kFail;
    }
    Locus length = kUnknownLength;
    auto lenit = kv.find("length");
    if (lenit != kv.end() && !parse_decimal(lenit->second.c_str(), length)) {
      QM_REPORT_ERROR("Invalid length %s in contig header at line %d of %s\n",
                      printable(lenit->second.c_str()).c_str(), lines.number(), lines.file());
      return Step::kFail;
    }
    int id = -1;
    if (!declareContig(idit->second.c_str(), length, lines.number(), id) && length != kUnknownLength) {
      QM_REPORT_ERROR("Inconsistent length in contig header at line %d of %s\n", lines.number(), lines.file());
      return Step::kFail;
    }
    return Step::kGoOn;
  });
  if (!header_ok) return false;
  return lines.walkRows(split_tab_fields, [&](const std::vector<const char*>& fields) {
    const size_t n = fields.size();
    if (n < 4) {
      QM_REPORT_ERROR("Too few columns at line %d of %s\n", lines.number(), lines.file());
      return Step::kFail;
    }
    Locus pos = 0;
    if (!parse_decimal(fields[1], pos) || pos == 0) {
      QM_REPORT_ERROR("Invalid POS value %s at line %d of %s\n", printable(fields[1]).c_str(), lines.number(),
                      lines.file());
      return Step::kFail;
    }
    const Locus start = pos - 1;
    const uint64_t ref_end = static_cast<uint64_t>(start) + strlen(fields[3]);
    Locus end = static_cast<Locus>(std::min<uint64_t>(ref_end, kLocusMax));
    if (n >= 8) {
      const char* info = fields[7];
      const char* hit = strncmp(info, "END=", 4) == 0 ? info : strstr(info, ";END=");
      if (hit != nullptr) {
        const char* value = hit + (hit == info ? 4 : 5);
        const std::string text(value, strcspn(value, ";"));
        Locus v = 0;
        if (!parse_decimal(text.c_str(), v)) {
          QM_REPORT_ERROR("Invalid END value %s at line %d of %s\n", printable(text.c_str()).c_str(), lines.number(),
                          lines.file());
          return Step::kFail;
        }
        if (v <= start) {
          QM_REPORT_ERROR("Invalid END value %u < %u at line %d of %s\n", v, pos, lines.number(), lines.file());
          return Step::kFail;
        }
        end = v;
      }
    }
    addInterval(addContig(fields[0]), start, end, 0, std::string(), lines.number());
    return Step::kGoOn;
  });
}

bool IntervalList::load(const char* path, const ContigNames& names) {
  IOHandle* raw = open_iohandle(path, "r");
  if (raw == nullptr) {
    QM_REPORT_ERROR("Failed to open interval file %s: %s\n", path, strerror(errno));
    return false;
  }
  // Whether the data is compressed (by gzip or bgzip alike) is told by its
  // first bytes, as its kind is by its first lines: a name tells neither.
  GzipHandle in(raw, -1, GzipHandle::Input::kGzipOrPlain);
  // Each message is one line that names the file, by its kind once known.
  file_ = std::string("interval file ") + path;
  NumberedLines lines(&in, path, file_);
  const int kind = detectFormat(lines);
  if (kind < 0) return false;
  // The kind is read from the content; a file named as a Picard list whose
  // content says otherwise has lost its header, and its 1-based lines would
  // be read as BED, one base off.
  if (kind != kPicard && (ends_with(path, ".interval_list") || ends_with(path, ".interval_list.gz"))) {
    QM_REPORT_ERROR("Interval list %s has no SAM header (@HD and @SQ lines)\n", path);
    return false;
  }
  // The intervals and header contigs read from here on name this file; the
  // reader starts at the first line, which the detection held.
  loading_ = static_cast<int>(sources_.size());
  sources_.push_back(path);
  sourceKinds_.push_back(kind);
  file_ = sourceName(loading_);
  bool ok = true;
  switch (kind) {
    case 0:
      break;
    case kPicard:
      ok = readPicard(lines);
      break;
    case kBed:
      ok = readBed(lines);
      break;
    case kVcf:
      ok = readVcf(lines);
      break;
    default:
      ok = readIntervalLines(lines, names);
      break;
  }
  (void)in.close();  // a reader has nothing left to lose on close
  loading_ = -1;
  file_.clear();
  if (!ok) return false;
  type_ |= kind;
  count_ = totalIntervals();
  return true;
}
