/*
 * Writes sites as tab-separated lines and reads them back into a map from context to records. The
 * writer puts out each record as given, reverse-complement contexts included. The fold happens on
 * reading: a line is cut into fields, parsed into a SiteCounts, passed through canonicalize_site
 * and filed under the resulting context. The column order of the two write functions and the field
 * indexes in read_alt_table must stay in step.
 */
#include "algo/orientation/alt_table.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algo/orientation/orientation_contexts.h"
#include "base/exception.h"
#include "io/stdio_file.h"

namespace orientation {

void write_alt_table_head(FILE* out, const std::string& sample) {
  std::fprintf(out, "#<METADATA>SAMPLE=%s\n", sample.c_str());
  std::fputs("context\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n", out);
}

void write_alt_site(FILE* out, const SiteCounts& s) {
  std::fprintf(out, "%s\t%d\t%d\t%d\t%d\t%d\t%c\n", s.context.c_str(), s.refCount, s.altCount, s.refF1R2Count,
               s.altF1R2Count, s.refCount + s.altCount, s.altBase);
}

void canonicalize_site(SiteCounts& s) {
  const std::string& k = canonical_context(s.context);
  if (k == s.context) return;
  if (!k.empty()) {
    // Seen from the other strand, F1R2 reads are F2R1 reads, so the new count is the remainder:
    // TTT with alt A and 2 of 5 alt reads in F1R2 becomes AAA with alt T and 3 of 5. The totals
    // and the depth stay as they are.
    s.altBase = complement_base(s.altBase);
    s.altF1R2Count = s.altCount - s.altF1R2Count;
    s.refF1R2Count = s.refCount - s.refF1R2Count;
  }
  s.context = k;
}

namespace {

constexpr int kLineBuffer = 1024;
constexpr int kAltFields = 7;

// Cuts a trimmed line at tabs and spaces; a run of spaces after a field is
// one separator, and an empty field ends the fields.
int split_alt_fields(char* line, char* fields[kAltFields]) {
  char* end = line + std::strlen(line);
  while (end > line && std::strchr(" \t\r\n\f\v", end[-1])) *--end = '\0';
  while (*line && std::strchr(" \t\r\n\f\v", *line)) ++line;
  int n = 0;
  char* p = line;
  while (n < kAltFields && *p) {
    char* sep = p + std::strcspn(p, "\t ");
    fields[n++] = p;
    if (!*sep) break;
    *sep++ = '\0';
    while (*sep == ' ') ++sep;
    p = sep;
  }
  return n;
}

}  // namespace

AltSiteMap read_alt_table(const std::string& path, const std::string& algo) {
  AltSiteMap sites;
  for (const std::string& c : canonical_contexts()) sites[c];
  FilePtr in(std::fopen(path.c_str(), "r"));
  if (!in) throw InvalidArgument(algo + ": cannot open file " + path + ", " + std::strerror(errno));
  char buf[kLineBuffer];
  bool columnsSeen = false;
  while (std::fgets(buf, sizeof buf, in.get())) {
    const size_t len = std::strlen(buf);
    // The tail is drained before the '#' test, so that the rest of a long comment line is not
    // taken for a column line or a record.
    if (len == sizeof buf - 1 && buf[len - 1] != '\n') {
      // Only the head of an over-long line is read; the rest is dropped.
      int c;
      while ((c = std::fgetc(in.get())) != EOF && c != '\n') {
      }
    }
    if (buf[0] == '#') continue;
    if (!columnsSeen) {
      columnsSeen = true;
      continue;
    }
    char* f[kAltFields];
    if (split_alt_fields(buf, f) < kAltFields) continue;
    SiteCounts s;
    s.context.assign(f[0], std::min<size_t>(3, std::strlen(f[0])));
    s.refCount = static_cast<int32_t>(std::strtol(f[1], nullptr, 10));
    s.altCount = static_cast<int32_t>(std::strtol(f[2], nullptr, 10));
    s.refF1R2Count = static_cast<int32_t>(std::strtol(f[3], nullptr, 10));
    s.altF1R2Count = static_cast<int32_t>(std::strtol(f[4], nullptr, 10));
    s.depth = static_cast<int32_t>(std::strtol(f[5], nullptr, 10));
    s.altBase = f[6][0];
    canonicalize_site(s);
    // std::move only casts here; the map lookup has read s.context before push_back empties it.
    sites[s.context].push_back(std::move(s));
  }
  // fgets returns null both at the end of the file and on a read error.
  if (std::ferror(in.get()))
    throw RuntimeError(algo + ": cannot read file " + path + ", " + std::strerror(errno));
  return sites;
}

}  // namespace orientation
