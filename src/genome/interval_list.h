#pragma once
// The genome regions a run, or an algo's target list, is restricted to:
// contigs in order of first appearance with their lengths where a file
// declared them, and per contig the intervals in input order with an
// optional name and strand.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "genome/interval.h"
#include "genome/locus.h"

struct NamedInterval {
  const char* contig = nullptr;  // the owning list's copy of the name
  Locus start = 0;
  Locus end = 0;                 // kLocusMax: to the end of the contig
  uint8_t strand = 0;            // 1 for the minus strand
  std::string name;
};

using NamedIntervalMap = std::map<std::string, std::vector<NamedInterval>>;

// An interval as its source gave it. pad(), merge() and split() reshape the
// list, but a message about an interval must name the one the user wrote.
struct GivenInterval {
  int contig = -1;  // position in contigs()
  Locus start = 0;
  Locus end = 0;    // kLocusMax: to the end of the contig
  int source = -1;  // position in sources(); -1 for an interval string
  int line = 0;     // its line in that file
  // Named already as reaching past its contig's end (by the file's own
  // header, as it was loaded).
  bool pastEndNamed = false;
};

class IntervalList {
 public:
  // Bits of type(): the kinds of file loaded into the list.
  enum Kind : int { kIntervalLines = 1, kPicard = 2, kBed = 4, kVcf = 8 };

  IntervalList() = default;
  // Names are pointers into the list's own storage: copying would leave them
  // pointing into the source, so a list is moved, never copied.
  IntervalList(const IntervalList&) = delete;
  IntervalList& operator=(const IntervalList&) = delete;
  IntervalList(IntervalList&&) = default;
  IntervalList& operator=(IntervalList&&) = default;

  // Adds the comma-separated interval strings of text, read against the
  // contig names when given (see parse_interval). Prints the first bad piece
  // and returns false; the pieces before it stay.
  bool parseString(const char* text, const ContigNames& names = {});

  // Widens (n > 0) or narrows (n < 0) every non-empty interval.
  void pad(int n);
  // Sorts each contig's intervals and joins overlapping or touching ones,
  // joining their names with "|"; empty intervals are dropped.
  void merge();
  // Cuts overlaps between neighbouring intervals at their midpoint.
  void splitOverlaps();
  // Cuts intervals of at least 2 * size bases into pieces of about size bases.
  void split(size_t size);

  // Appends every interval, contig by contig, to out (nothing sorted).
  void toMap(IntervalMap& out) const;
  // Copies the named intervals of a BED or Picard list, each entry sorted;
  // false (out untouched) for lists without names.
  bool toNamedMap(NamedIntervalMap& out) const;
  // 1 when the contigs agree with the reference (fromReference), else with
  // the input headers; 0 when some contig is missing from them, -1 when some
  // declared length differs (each printed as an error line that names the
  // file and line declaring it).
  int checkContigs(const std::vector<Contig>& reference, bool fromReference = true) const;

  // Adds the intervals of a file of interval strings (read against the
  // contig names when given), BED, Picard interval_list or VCF, plain or
  // compressed by gzip or bgzip: its form told by its first bytes and its
  // kind by its first lines, whatever its name. The file is read once from
  // start to end, so a pipe reads as a file does. The first bad line, or
  // data that is not text, is reported on standard error as one error line
  // naming the file and the line, and the load returns false.
  bool load(const char* path, const ContigNames& names = {});

  int type() const { return type_; }
  // The line of the first BED row loaded without a name (its 4th field), 0
  // when every one had a name. A Picard list's rows always have theirs.
  int firstUnnamedLine() const { return firstUnnamedLine_; }
  const std::vector<Contig>& contigs() const { return contigs_; }
  // The intervals of the contig at position id (empty when it has none).
  const std::vector<NamedInterval>& intervals(size_t id) const;
  // Total number of intervals as of the last successful load.
  size_t count() const { return count_; }
  // Position of a contig in contigs(), or -1.
  int contigId(const char* name) const;

  // Every interval added, in input order, as given.
  const std::vector<GivenInterval>& given() const { return given_; }
  // The files loaded, in load order.
  const std::vector<std::string>& sources() const { return sources_; }
  // The file whose header first declared contig id, or -1 (an interval
  // string or a body line named it first).
  int declaredBy(size_t id) const { return id < declaredBy_.size() ? declaredBy_[id] : -1; }
  // "chr1:100-200", "chr1:100-" or "chr1" as the interval reads in text,
  // followed by " (FILE line N)" when a file gave it.
  std::string describe(const GivenInterval& iv) const;
  // Names on standard error, once, a given interval that reaches past the
  // end of its contig of `length` bases (clipped there) or lies beyond it
  // (ignored); nothing for one within it, an open end or an empty one.
  void warnPastEnd(const GivenInterval& iv, const char* contig, Locus length) const;

 private:
  static constexpr Locus kUnknownLength = kLocusMax;

  // The numbered lines of the file being loaded (interval_file.cpp).
  class NumberedLines;

  // The kind of the data from its first lines: a Kind, 0 when no line
  // decides, -1 after a reported error. The next walk of lines starts again
  // at their first line.
  int detectFormat(NumberedLines& lines);
  // The readers of the four kinds; each reports the first bad line with its
  // number and returns false there.
  bool readIntervalLines(NumberedLines& lines, const ContigNames& names);
  bool readBed(NumberedLines& lines);
  bool readPicard(NumberedLines& lines);
  bool readVcf(NumberedLines& lines);

  // Position of the contig, registering it (with the given length) when new.
  int addContig(const char* name, Locus length = kUnknownLength);
  // Registers a contig that a file declares with a length at the line; a
  // contig known without a length takes it. False when it is known with
  // another length.
  bool declareContig(const char* name, Locus length, int line, int& id);
  // "BED file a.bed": the kind and name of a loaded file, for messages.
  std::string sourceName(int source) const;
  // line: the interval's line in the file being loaded, 0 for a string.
  void addInterval(int id, Locus start, Locus end, uint8_t strand, std::string name, int line);
  size_t totalIntervals() const;

  int type_ = 0;
  std::vector<Contig> contigs_;
  std::map<std::string, int> contigIndex_;
  std::vector<std::vector<NamedInterval>> intervals_;
  size_t count_ = 0;
  int firstUnnamedLine_ = 0;
  std::vector<GivenInterval> given_;
  std::vector<std::string> sources_;
  std::vector<int> declaredBy_;  // per contig, the source that declared it
  // Per contig, the source and line whose header gave its length.
  std::vector<std::pair<int, int>> lengthFrom_;
  std::vector<int> sourceKinds_;  // per source, its Kind (0: none decided)
  int loading_ = -1;              // the source being loaded, -1 for none
  std::string file_;              // what messages call the file being loaded
};
