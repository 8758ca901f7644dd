/*
 * Reads the amplicon table line by line into a vector, and in a second step builds a per-contig
 * position lookup over it. Each line is stripped, split, checked field by field and tested for
 * duplicates before it is stored. After the first problem no further line is stored, but checking
 * goes on so that one run reports several problems. The lookup points into the vector, which must
 * therefore stay alive and must not grow while the lookup is in use.
 */
#include "algo/primer/amplicon_table.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>

#include "base/errfmt.h"
#include "base/parse_number.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"

namespace {

// Compared between lines only, so the count can pass it: with 9 problems so far, a line with four
// bad numbers brings it to 13.
constexpr int kMaxErrors = 10;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Fields at tabs and spaces; runs of spaces count as one separator, while an
// empty field between two tabs ends the line's fields.
void split_fields(const char* p, const char* e, std::vector<std::string>& out) {
  out.clear();
  while (p < e) {
    const char* q = p;
    while (q < e && *q != '\t' && *q != ' ') ++q;
    // "a\t\tb" gives just "a", because the second tab starts an empty field. "a \tb" does too,
    // since skipping the spaces stops at the tab. Such a line then fails the count of 8 fields.
    if (q == p) break;
    out.emplace_back(p, q);
    if (q == e) break;
    if (*q == ' ') {
      while (q < e && *q == ' ') ++q;
    } else {
      ++q;
    }
    p = q;
  }
}

bool parse_position(const std::string& text, unsigned* out) {
  const unsigned lo = 0, hi = 4294967295u;
  return parse_bounded_uint(text.c_str(), &lo, &hi, out) == 0;
}

}  // namespace

bool load_amplicon_table(const char* path, std::vector<Amplicon>& out, FILE* err) {
  out.clear();
  std::unique_ptr<IOHandle> in(open_iohandle_gz(path, "r"));
  if (!in) {
    // Saved at once, before another call can overwrite errno.
    int e = errno;
    std::fprintf(err, QM_FMT("Failed to open file %s: %s\n"), path, std::strerror(e));
    return false;
  }
  char buf[1024];
  int line = 0, errors = 0;
  std::vector<std::string> f;
  std::set<std::tuple<std::string, uint32_t, uint32_t>> seen;
  while (errors < kMaxErrors) {
    ssize_t n = in->read_until(buf, sizeof(buf) - 1, '\n');
    if (n == 0) break;
    if (n < 0) {
      std::fprintf(err, QM_FMT("Failed to read file at line %d: %s\n"), line, in->errorString());
      ++errors;
      break;
    }
    ++line;
    const char* p = buf;
    const char* e = buf + n;
    // Tested on the raw line, so a marker counts only in the first column. The length tests keep
    // memcmp from matching bytes that an earlier, longer line left in the buffer.
    if (*p == '#' || (n >= 7 && std::memcmp(p, "browser", 7) == 0) || (n >= 5 && std::memcmp(p, "track", 5) == 0))
      continue;
    while (p < e && is_blank(*p)) ++p;
    while (e > p && is_blank(e[-1])) --e;
    split_fields(p, e, f);
    if (f.empty()) continue;
    if (f.size() != 8) {
      std::fprintf(err, QM_FMT("Failed to parse line %d\n"), line);
      ++errors;
      continue;
    }
    // Remembering the count lets every check of the line run and report. Two values are compared
    // only when both parsed, so a bad number does not cause a second, misleading message. The
    // comparisons are strict: equal start and end pass.
    const int before = errors;
    unsigned pcrStart = 0, pcrEnd = 0, insStart = 0, insEnd = 0;
    bool okPs = parse_position(f[1], &pcrStart);
    if (!okPs) std::fprintf(err, QM_FMT("Invalid PCR start value %s at line %d\n"), f[1].c_str(), line), ++errors;
    bool okPe = parse_position(f[2], &pcrEnd);
    if (!okPe) std::fprintf(err, QM_FMT("Invalid PCR end value %s at line %d\n"), f[2].c_str(), line), ++errors;
    if (okPs && okPe && pcrEnd < pcrStart)
      std::fprintf(err, QM_FMT("PCR start > PCR end at line %d\n"), line), ++errors;
    bool okIs = parse_position(f[6], &insStart);
    if (!okIs) std::fprintf(err, QM_FMT("Invalid insert start value %s at line %d\n"), f[6].c_str(), line), ++errors;
    bool okIe = parse_position(f[7], &insEnd);
    if (!okIe) std::fprintf(err, QM_FMT("Invalid insert end value %s at line %d\n"), f[7].c_str(), line), ++errors;
    if (okIs && okIe && insEnd < insStart)
      std::fprintf(err, QM_FMT("insert end < insert start at line %d\n"), line), ++errors;
    if (okIs && okPs && insStart < pcrStart)
      std::fprintf(err, QM_FMT("insert start < PCR start at line %d\n"), line), ++errors;
    if (okIe && okPe && pcrEnd < insEnd)
      std::fprintf(err, QM_FMT("PCR end < insert end at line %d\n"), line), ++errors;
    if (errors != before) continue;
    // Contig, PCR start and PCR end identify an amplicon; lines differing only in text or insert
    // are duplicates. The test stands before the one on errors, so duplicates are still reported
    // after the first problem.
    if (!seen.emplace(f[0], pcrStart, pcrEnd).second) {
      std::fprintf(err, QM_FMT("Duplictated amplicon at line %d\n"), line);
      ++errors;
      continue;
    }
    if (errors) continue;  // after the first problem only more problems are looked for
    Amplicon a;
    a.contig = f[0];
    a.pcrStart = pcrStart;
    a.pcrEnd = pcrEnd;
    for (int k = 0; k < 3; ++k) a.text[k] = f[3 + k];
    a.insertStart = static_cast<int32_t>(insStart);
    a.insertEnd = insEnd;
    a.index = static_cast<uint32_t>(out.size());
    out.push_back(std::move(a));
  }
  (void)in->close();  // a reader has nothing left to lose on close
  // On false, the vector may still hold the lines accepted before the first problem.
  return errors == 0;
}

// An amplicon at 100 to 300 is found under 100 and under 300. A multimap is needed because
// amplicons may share a start or an end.
void index_amplicons(const std::vector<Amplicon>& amplicons, AmpliconIndex& out) {
  out.clear();
  for (const Amplicon& a : amplicons) {
    AmpliconPositions& m = out[a.contig];
    m.emplace(a.pcrStart, &a);
    m.emplace(a.pcrEnd, &a);
  }
}
