/*
 * Turns long-read SV records into tab-separated lines and back, and gives heads their order and
 * kind. A writer opens its file, puts one formatted line per record and closes it; a failed open
 * or close is thrown as RuntimeError. A reader goes through read_lines, which drops unterminated
 * and short lines, then parse_head for the eight head columns both formats share, then its own
 * columns. The column order in the formatting functions and in the readers has to stay in step.
 * The text holds contig names where the records hold tid, so both directions need the same contig
 * numbering.
 */
#include "algo/sv/longread/sv_stage_records.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "algo/metrics/metrics_file.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"

namespace {

auto head_key(const SvHead& h) {
  // forward sorts before reverse: compare the negation.
  return std::make_tuple(h.bnds[0].tid, h.bnds[0].pos, !h.bnds[0].forward, h.bnds[1].tid, h.bnds[1].pos,
                         !h.bnds[1].forward, h.readSpan, h.isLink);
}

void append_breakend(std::string& out, const SvBreakend& b, const std::vector<Contig>& contigs) {
  // at() throws std::out_of_range for a tid outside the contig list; a negative tid becomes a huge
  // index and throws as well.
  out += contigs.at(size_t(b.tid)).name;
  out += '\t';
  out += std::to_string(b.pos);
  out += '\t';
  out += b.forward ? '+' : '-';
}

// A numeric column that is not wholly a number makes the line bad: a
// damaged file must not turn text into position 0.
bool column_number(const std::string& algo, const std::vector<std::string>& cols, size_t at, const char* what,
                   int64_t min, int64_t max, int line, int64_t& value) {
  if (parse_integer(cols[at].c_str(), 10, min, max, &value) == 0) return true;
  std::fprintf(stderr, QM_FMT("%s: parse candidate %d failed due to column %d (%s) value '%s'\n"), algo.c_str(), line,
               int(at + 1), what, cols[at].c_str());
  return false;
}

// The next line and whether it ended with a newline; false at the end.
bool next_line(std::istream& in, std::string& line, bool& complete) {
  if (!std::getline(in, line)) return false;
  // getline sets eof when it runs into the end before finding a newline, so a last line cut off in
  // mid-write comes back as text with complete false. After a final newline the next call extracts
  // nothing and fails instead.
  complete = !in.eof();
  return true;
}

// The head from the first eight columns; false (reported) on a bad line.
bool parse_head(const std::string& algo, const std::vector<std::string>& cols,
                const std::map<std::string, int>& contigIndex, int line, SvHead& head) {
  for (int end = 0; end < 2; ++end) {
    // The first end takes columns 0 to 2 and the second 3 to 5, each as contig, position, strand.
    const size_t at = size_t(end) * 3;
    const auto tid = contigIndex.find(cols[at]);
    if (tid == contigIndex.end()) {
      if (end == 0) std::fprintf(stderr, QM_FMT("%s: Failed to parse tid0 for candidate %d\n"), algo.c_str(), line);
      else std::fprintf(stderr, QM_FMT("%s: Failed to parse tid1 for candidate %d\n"), algo.c_str(), line);
      return false;
    }
    int64_t pos = 0;
    if (!column_number(algo, cols, at + 1, end == 0 ? "pos0" : "pos1", 0, UINT32_MAX, line, pos)) return false;
    // Any strand text other than "+" reads as reverse, and likewise any link flag other than "S"
    // below reads as a piece; neither is reported.
    head.bnds[end] = {tid->second, uint32_t(pos), cols[at + 2] == "+"};
  }
  int64_t span = 0;
  if (!column_number(algo, cols, 6, "readSpan", INT32_MIN, INT32_MAX, line, span)) return false;
  head.readSpan = int32_t(span);
  head.isLink = cols[7] == "S";
  return true;
}

// Splits every complete line of `in` with at least `minColumns` columns and
// hands it to `take` with its number.
template <class Take>
void read_lines(const std::string& algo, std::istream& in, size_t minColumns, Take take) {
  std::string line;
  bool complete = false;
  // The number advances on skipped lines too, so a reported number is the line's place in the file
  // and not a count of good records.
  for (int number = 0; next_line(in, line, complete); ++number) {
    if (!complete) {
      std::fprintf(stderr, QM_FMT("%s: Incomplete line (without EOL) for line %d %s\n"), algo.c_str(), number,
                   line.c_str());
      continue;
    }
    const std::vector<std::string> cols = split_by_char(line, '\t');
    if (cols.size() < minColumns) {
      std::fprintf(stderr, QM_FMT("%s: parse candidate %d failed due to columen size %d\n"), algo.c_str(), number,
                   int(cols.size()));
      continue;
    }
    take(cols, number);
  }
}

// The result of fwrite is not looked at here; a failed write is reported when close_stage_file
// closes the stream.
void put_line(FILE* f, const std::string& line) { std::fwrite(line.data(), 1, line.size(), f); }

void close_stage_file(const std::string& algo, const std::string& path, FILE* f) {
  if (const int err = metrics_close(f))
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", algo.c_str(), path.c_str(), std::strerror(err)));
}

}  // namespace

// Only a link within one contig whose ends have opposite orientations can be an insertion or
// deletion. The reference distance d is then weighed against the read bases between the ends. With
// positions 1000 and 1010 and readSpan 60, d is 10 and the result is an insertion of 50; with 1000
// and 1500 and readSpan 20, d is 500 and the result is a deletion of 480, provided maxSize is
// above 500.
SvKindSize svType(const SvHead& h, int32_t maxSize) {
  if (!h.isLink) return {kSvPiece, maxSize};
  if (h.bnds[0].tid != h.bnds[1].tid || h.bnds[0].forward == h.bnds[1].forward) return {kSvBnd, maxSize};
  // Widened to 64 bits because the positions are unsigned: a second end left of the first must
  // give a negative d, which counts as an insertion, and not wrap round.
  const int64_t d = int64_t(h.bnds[1].pos) - int64_t(h.bnds[0].pos);
  if (d < h.readSpan) return {kSvIns, int32_t(h.readSpan - d)};
  // The limit is held against d, not against the deletion size that is returned. A d equal to
  // readSpan also lands here, as a deletion of size 0.
  if (d < maxSize) return {kSvDel, int32_t(d - h.readSpan)};
  return {kSvBnd, maxSize};
}

const char* sv_kind_name(int kind) {
  static const char* const kNames[] = {"INS", "DEL", "INV", "BND", "DUP"};
  // The names are indexed by the SvKind values 0 to 4, so the array and the enum must keep the
  // same order.
  return kind >= 0 && kind < 5 ? kNames[kind] : nullptr;
}

// Copies just the SvClusterHead part of the candidate; the calling results keep their defaults,
// with clusterId and regionId at -1.
SVCalledCandidate::SVCalledCandidate(const SVCandidateWithReads& cand) : SvClusterHead(cand) {}

// Judged by length alone: "chr22" passes and "chr22_alt" does not.
bool is_primary_contig(const std::string& name) { return name.size() <= 5; }

// Tuples compare field by field, so a later field decides only when all earlier ones are equal.
// Two heads that agree in all eight are equivalent, even if their records carry different read
// names.
bool svHeadLess(const SvHead& a, const SvHead& b) { return head_key(a) < head_key(b); }

void append_sv_head(std::string& out, const SvHead& head, const std::vector<Contig>& contigs) {
  append_breakend(out, head.bnds[0], contigs);
  out += '\t';
  append_breakend(out, head.bnds[1], contigs);
  out += '\t';
  out += std::to_string(head.readSpan);
  out += head.isLink ? "\tS" : "\tR";
}

std::string signature_line(const SvEdgeSignature& sig, const std::vector<Contig>& contigs) {
  std::string out;
  append_sv_head(out, sig, contigs);
  out += '\t';
  out += sig.readName;
  out += '\n';
  return out;
}

// Gives 14 columns: eight for the head, five numbers and the read names. The set keeps the names
// sorted and unique, so equal candidates give equal lines.
std::string candidate_line(const SVCandidateWithReads& cand, const std::vector<Contig>& contigs) {
  std::string out;
  append_sv_head(out, cand, contigs);
  for (int32_t v : {cand.support, cand.pos1Min, cand.pos1Max, cand.pos2Min, cand.pos2Max}) {
    out += '\t';
    out += std::to_string(v);
  }
  out += '\t';
  bool first = true;
  for (const std::string& name : cand.readNames) {
    if (!first) out += ',';
    out += name;
    first = false;
  }
  out += '\n';
  return out;
}

std::string align_line(const ReadAlignment& record, int index) {
  std::string out = record.readName + '\t' + std::to_string(index);
  // Five int values of at most 11 characters, six other characters and the terminating null make
  // 62, so a segment fits.
  char buf[96];
  for (const ReadSegment& s : record.segments) {
    // The mark is '*' for a segment whose read coordinates run downwards and a space otherwise, so
    // a plain segment ends in a space.
    std::snprintf(buf, sizeof buf, "\t%d:%d-%d:%d-%d%c", s.tid, s.refStart, s.refEnd, s.readStart, s.readEnd,
                  s.readStart > s.readEnd ? '*' : ' ');
    out += buf;
  }
  out += '\n';
  return out;
}

void read_signature_lines(const std::string& algo, std::istream& in, const std::map<std::string, int>& contigIndex,
                          std::deque<SvEdgeSignature>& out) {
  read_lines(algo, in, 9, [&](const std::vector<std::string>& cols, int number) {
    SvEdgeSignature sig;
    // The record is appended only after its whole head has parsed, so a bad line leaves nothing
    // half-filled in `out`.
    if (!parse_head(algo, cols, contigIndex, number, sig)) return;
    sig.readName = cols[8];
    out.push_back(std::move(sig));
  });
}

void read_candidate_lines(const std::string& algo, std::istream& in, const std::map<std::string, int>& contigIndex,
                          std::deque<SVCandidateWithReads>& out) {
  // Thirteen columns end with pos2Max; the names column after them is not required, as it is not
  // read.
  read_lines(algo, in, 13, [&](const std::vector<std::string>& cols, int number) {
    SVCandidateWithReads cand;
    if (!parse_head(algo, cols, contigIndex, number, cand)) return;
    static const char* const kNames[] = {"support", "pos1Min", "pos1Max", "pos2Min", "pos2Max"};
    // Same order as the numbers in candidate_line, which start at column 8.
    int32_t* fields[] = {&cand.support, &cand.pos1Min, &cand.pos1Max, &cand.pos2Min, &cand.pos2Max};
    for (size_t i = 0; i < 5; ++i) {
      int64_t v = 0;
      if (!column_number(algo, cols, 8 + i, kNames[i], INT32_MIN, INT32_MAX, number, v)) return;
      *fields[i] = int32_t(v);
    }
    out.push_back(std::move(cand));
  });
}

FILE* open_stage_file(const std::string& algo, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", algo.c_str(), path.c_str(), std::strerror(errno)));
  return f;
}

void write_signature_file(const std::string& algo, const std::string& path,
                          const std::deque<SvEdgeSignature>& signatures, const std::vector<Contig>& contigs) {
  FILE* f = open_stage_file(algo, path);
  for (const SvEdgeSignature& sig : signatures) put_line(f, signature_line(sig, contigs));
  close_stage_file(algo, path, f);
}

void write_candidate_file(const std::string& algo, const std::string& path,
                          const std::deque<SVCandidateWithReads>& candidates, const std::vector<Contig>& contigs) {
  FILE* f = open_stage_file(algo, path);
  for (const SVCandidateWithReads& cand : candidates) put_line(f, candidate_line(cand, contigs));
  close_stage_file(algo, path, f);
}

void write_align_file(const std::string& algo, const std::string& path, const std::deque<ReadAlignment>& alignments) {
  FILE* f = open_stage_file(algo, path);
  int index = 0;
  for (size_t i = 0; i < alignments.size(); ++i) {
    // Only the record just before is compared, so the records of one read must be adjacent to be
    // numbered together: read names A, A, B, A get 0, 1, 0, 0.
    index = i > 0 && alignments[i].readName == alignments[i - 1].readName ? index + 1 : 0;
    put_line(f, align_line(alignments[i], index));
  }
  close_stage_file(algo, path, f);
}
