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

// What a reader makes of the line it is handed.
enum class Step {
  kGoOn,         // taken or skipped
  kBad,          // reported; the walk goes on and fails at its end
  kFail,         // reported; the walk stops here and fails
  kEndsSection,  // the first line of the next section (a header's first
                 // body line): the walk stops, the next walk starts with it
};

// Where a walk reads, for the message of a failed read.
enum class Section { kHeader, kBody };

// Reads lines while counting them from 1 (header and comment lines included).
class NumberedLines {
 public:
  // file: what a message calls the file ("BED file a.bed").
  NumberedLines(IOHandle* in, const std::string& file) : in_(in), file_(file) {}

  // Hands each line (its line end removed) to take, which returns a Step,
  // until the lines end or take stops the walk. True when take found no
  // line bad and the walk ended without a read error, which is reported.
  template <typename Take>
  bool walk(Section section, Take&& take) {
    bool bad = false;
    int r;
    while ((r = next()) > 0) {
      const Step step = take(line_);
      if (step == Step::kBad) bad = true;
      if (step == Step::kFail) return false;
      if (step == Step::kEndsSection) {
        again_ = true;
        break;
      }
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
    return !bad;
  }

  int number() const { return number_; }
  const char* file() const { return file_.c_str(); }

 private:
  // 1 with the next line in line_, 0 at the end, -1 on a read error; the
  // end and an error stay as they are on later calls.
  int next() {
    if (again_) {
      again_ = false;
      return 1;
    }
    if (last_ <= 0) return last_;
    last_ = in_.next(line_);
    if (last_ > 0) {
      ++number_;
      while (!line_.empty() && (line_.back() == '\n' || line_.back() == '\r')) line_.pop_back();
    }
    return last_;
  }

  LineReader in_;
  const std::string& file_;
  std::string line_;
  int number_ = 0;
  int last_ = 1;        // what the last read gave
  bool again_ = false;  // line_ is handed out once more
};

// Walks the data lines of a file, each cut into fields by split and handed
// to row: lines starting with '#' are comments, and a line split finds no
// field in is skipped.
template <typename Split, typename Row>
bool walk_rows(NumberedLines& lines, Split split, Row&& row) {
  std::vector<const char*> fields;
  return lines.walk(Section::kBody, [&](std::string& line) {
    if (line[0] == '#' || split(line.data(), fields) == 0) return Step::kGoOn;
    return row(fields);
  });
}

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
    fields.push_back(p);
    while (*p != '\0' && !is_space(*p)) ++p;
    if (*p == '\0') break;
    *p++ = '\0';
    while (is_space(*p)) ++p;  // trimmed: a field follows every run
  }
  return fields.size();
}

int IntervalList::detectFormat(IOHandle* in) {
  NumberedLines lines(in, file_);
  std::vector<const char*> fields;
  int kind = 0;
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
  return read ? kind : -1;
}

bool IntervalList::readIntervalLines(IOHandle* in, const ContigNames& names) {
  NumberedLines lines(in, file_);
  return walk_rows(lines, split_blank_fields, [&](const std::vector<const char*>& fields) {
    char* text = const_cast<char*>(fields[0]);  // points into the line
    // Further fields are ignored, but a number there means coordinates were
    // meant: "chr1 100" is a BED line without its end, not the whole of chr1.
    if (fields.size() > 1 && isdigit(static_cast<unsigned char>(*fields[1]))) {
      QM_REPORT_ERROR("Unexpected coordinate %s after interval string %s at line %d of %s\n", fields[1], text,
                      lines.number(), lines.file());
      return Step::kFail;
    }
    Interval iv;
    std::string why;
    if (!parse_interval(iv, text, &why, names)) {
      QM_REPORT_ERROR("Failed to parse interval string %s at line %d of %s: %s\n", text, lines.number(), lines.file(),
                      why.c_str());
      return Step::kFail;
    }
    if (*iv.contig != '\0') addInterval(addContig(iv.contig), iv.start, iv.end, 0, std::string(), lines.number());
    return Step::kGoOn;
  });
}

// Up to ten bad lines are reported before the reader gives up; intervals are
// kept only while no line was bad.
bool IntervalList::readBed(IOHandle* in) {
  constexpr int kMaxErrors = 10;
  NumberedLines lines(in, file_);
  int errors = 0;
  const auto bed_fields = [](char* line, std::vector<const char*>& fields) {
    return is_bed_track_line(line) ? size_t{0} : split_blank_fields(line, fields);
  };
  return walk_rows(lines, bed_fields, [&](const std::vector<const char*>& fields) {
    const size_t n = fields.size();
    Locus start = 0, end = 0;
    if (n < 3) {
      QM_REPORT_ERROR("Failed to parse line %d of %s: %zu fields, 3 expected\n", lines.number(), lines.file(), n);
    } else if (!parse_bed_coordinate(fields[1], start)) {
      QM_REPORT_ERROR("Invalid chromStart value %s at line %d of %s\n", fields[1], lines.number(), lines.file());
    } else if (!parse_bed_coordinate(fields[2], end)) {
      QM_REPORT_ERROR("Invalid chromEnd value %s at line %d of %s\n", fields[2], lines.number(), lines.file());
    } else if (end < start) {
      QM_REPORT_ERROR("chromStart > chromEnd at line %d of %s\n", lines.number(), lines.file());
    } else {
      if (errors == 0) {
        const bool named = n > 3;
        if (!named && firstUnnamedLine_ == 0) firstUnnamedLine_ = lines.number();
        addInterval(addContig(fields[0]), start, end, 0, named ? fields[3] : std::string(), lines.number());
      }
      return Step::kGoOn;
    }
    return ++errors < kMaxErrors ? Step::kBad : Step::kFail;
  });
}

bool IntervalList::readPicard(IOHandle* in) {
  NumberedLines lines(in, file_);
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
      return Step::kBad;
    }
    Locus length = 0;
    if (ln == nullptr) {
      QM_REPORT_ERROR("Missing LN in @SQ header at line %d of %s\n", lines.number(), lines.file());
      return Step::kBad;
    }
    if (!parse_decimal(ln, length)) {
      QM_REPORT_ERROR("Invalid LN value %s in @SQ header at line %d of %s\n", ln, lines.number(), lines.file());
      return Step::kBad;
    }
    int id = -1;
    if (!declareContig(sn, length, lines.number(), id)) {
      QM_REPORT_ERROR("Inconsistent LN in @SQ header at line %d of %s\n", lines.number(), lines.file());
      return Step::kBad;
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
  return walk_rows(lines, split_tab_fields, [&](const std::vector<const char*>& fields) {
    const size_t n = fields.size();
    if (n != 5) {
      QM_REPORT_ERROR("5 tab separated columns expected, got %zu at line %d of %s\n", n, lines.number(),
                      lines.file());
      return Step::kFail;
    }
    const int id = contigId(fields[0]);
    if (id < 0 || declared.count(id) == 0) {
      QM_REPORT_ERROR("Cannot find contig %s at line %d of %s\n", fields[0], lines.number(), lines.file());
      return Step::kFail;
    }
    Locus start = 0, end = 0;
    if (!parse_decimal(fields[1], start) || !parse_decimal(fields[2], end) || start == 0 ||
        end < start) {
      QM_REPORT_ERROR("Invalid interval [%s,%s] at line %d of %s\n", fields[1], fields[2], lines.number(),
                      lines.file());
      return Step::kFail;
    }
    uint8_t strand;
    if (strcmp(fields[3], "+") == 0) {
      strand = 0;
    } else if (strcmp(fields[3], "-") == 0) {
      strand = 1;
    } else {
      QM_REPORT_ERROR("Invalid strand flag %s at line %d of %s\n", fields[3], lines.number(), lines.file());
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

bool IntervalList::readVcf(IOHandle* in) {
  NumberedLines lines(in, file_);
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
      QM_REPORT_ERROR("Invalid length %s in contig header at line %d of %s\n", lenit->second.c_str(),
                      lines.number(), lines.file());
      return Step::kBad;
    }
    int id = -1;
    if (!declareContig(idit->second.c_str(), length, lines.number(), id) && length != kUnknownLength) {
      QM_REPORT_ERROR("Inconsistent length in contig header at line %d of %s\n", lines.number(), lines.file());
      return Step::kBad;
    }
    return Step::kGoOn;
  });
  if (!header_ok) return false;
  return walk_rows(lines, split_tab_fields, [&](const std::vector<const char*>& fields) {
    const size_t n = fields.size();
    if (n < 4) {
      QM_REPORT_ERROR("Too few columns at line %d of %s\n", lines.number(), lines.file());
      return Step::kFail;
    }
    Locus pos = 0;
    if (!parse_decimal(fields[1], pos) || pos == 0) {
      QM_REPORT_ERROR("Invalid POS value %s at line %d of %s\n", fields[1], lines.number(), lines.file());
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
          QM_REPORT_ERROR("Invalid END value %s at line %d of %s\n", text.c_str(), lines.number(), lines.file());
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
  // A name ending in ".gz" is read as a gzip stream, which bgzip's blocks
  // are too: a file compressed either way reads alike.
  const bool gzip = ends_with(path, ".gz");
  std::unique_ptr<IOHandle> in;
  const auto open = [&] {
    in.reset(open_iohandle(path, "r"));
    if (in && gzip) in.reset(new GzipHandle(in.release(), -1));
    if (!in) QM_REPORT_ERROR("Failed to open interval file %s: %s\n", path, strerror(errno));
    return in != nullptr;
  };
  if (!open()) return false;
  // Each message is one line that names the file, by its kind once known.
  file_ = std::string("interval file ") + path;
  const int kind = detectFormat(in.get());
  if (kind < 0) return false;
  // The kind is read from the content; a file named as a Picard list whose
  // content says otherwise has lost its header, and its 1-based lines would
  // be read as BED, one base off.
  if (kind != kPicard && (ends_with(path, ".interval_list") || ends_with(path, ".interval_list.gz"))) {
    QM_REPORT_ERROR("Interval list %s has no SAM header (@HD and @SQ lines)\n", path);
    return false;
  }
  // The reader starts again from the first line; a gzip stream cannot seek
  // and is opened anew.
  if (gzip) {
    if (!open()) return false;
  } else if (in->seek(0, SEEK_SET) != 0) {
    QM_REPORT_ERROR("Failed to read %s at line %d: %s\n", file_.c_str(), 1, in->errorString());
    return false;
  }
  // The intervals and header contigs read from here on name this file.
  loading_ = static_cast<int>(sources_.size());
  sources_.push_back(path);
  sourceKinds_.push_back(kind);
  file_ = sourceName(loading_);
  bool ok = true;
  switch (kind) {
    case 0:
      break;
    case kPicard:
      ok = readPicard(in.get());
      break;
    case kBed:
      ok = readBed(in.get());
      break;
    case kVcf:
      ok = readVcf(in.get());
      break;
    default:
      ok = readIntervalLines(in.get(), names);
      break;
  }
  (void)in->close();  // a reader has nothing left to lose on close
  loading_ = -1;
  file_.clear();
  if (!ok) return false;
  type_ |= kind;
  count_ = totalIntervals();
  return true;
}
