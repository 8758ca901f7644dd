#pragma once
// The in-memory header of a VCF or gVCF file: unstructured meta lines
// ("items"), structured definition lines grouped by kind, and the sample
// names of the column line. Attribute text is kept verbatim so that a header
// read and written again keeps its lines.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "genome/locus.h"
#include "vcf/vcf_check.h"

class IOHandle;

class VCFHeader {
 public:
  // One structured line ##kind=<ID=id,attr,attr,...>.
  struct Def {
    std::string id;
    std::vector<std::string> attributes;  // key=value text, ID excluded
  };

  // Feeds a header one line at a time, so that the caller chooses how lines
  // are read (whole lines of any length) and where the data lines start.
  class Reader {
   public:
    enum Step {
      kHeaderLine,  // a header line was taken; feed the next one
      kColumnLine,  // the #CHROM line ended the header (with samples or sites-only;
                    // a malformed one too, marked in columns())
      kDataLine,    // not a header line: the header ended before it
    };
    // Empties the header.
    explicit Reader(VCFHeader& header);
    // `line` is one line with its newline (the last line of an input may
    // lack it).
    Step line(std::string_view line);
    // The fileformat line was seen and the column line ended the header.
    bool complete() const { return fileformatSeen_ && columnsSeen_; }

   private:
    VCFHeader& header_;
    bool fileformatSeen_ = false;
    bool columnsSeen_ = false;
  };

  // Replaces the content with the header read from the handle's position,
  // lines of any length. Leaves the handle right after the column line, or
  // at the start of the first data line. True when the header is complete
  // and the handle reports no error.
  bool read(IOHandle* in);
  // Writes the header; true when the handle reports no error afterwards.
  bool write(IOHandle* out);

  // Replaces the content with the header that starts at `pos` in `text`.
  // Afterwards `pos` is just after the column line, or at the start of the
  // first data line. True when the header is complete (fileformat line seen,
  // column line present, with sample columns or without).
  bool read(std::string_view text, size_t& pos);

  // Appends the header text to `out`. Sorts the INFO and FORMAT lists by id.
  void write(std::string& out);
  std::string text() {
    std::string s;
    write(s);
    return s;
  }

  // Variadic key, value pointer pairs ending with a null pointer. An existing
  // definition with this id keeps its place and gets the new attributes.
  void addDef(const char* kind, const char* id, ...) __attribute__((sentinel));
  void addInfo(const char* id, const char* number, const char* type, const char* description);
  void addFormat(const char* id, const char* number, const char* type, const char* description);
  void addStdFormat(const char* id);
  void addStdInfo(const char* id);

  // With an id: the next definition of that id from `cursor` on. With a null
  // id: the definition at `cursor` (enumeration). Cursor advances past every
  // entry examined.
  const Def* getDef(const char* kind, const char* id, size_t& cursor) const;
  bool getInfo(const char* id, const char** number, const char** type,
               const char** description) const;
  bool getFormat(const char* id, const char** number, const char** type,
                 const char** description) const;
  void removeDef(const char* kind, const char* id);
  void removeInfo(const char* id) { removeDef("INFO", id); }
  void removeFormat(const char* id) { removeDef("FORMAT", id); }

  // The line of one definition as write() prints it, newline included;
  // empty when the header has none of that kind and id.
  std::string defLine(const char* kind, const char* id) const;

  void addItem(const char* key, const char* value);
  const char* getItem(const char* key, size_t& cursor) const;
  void removeItem(const char* key);

  void addSample(const char* name) { samples_.emplace_back(name); }
  const std::vector<std::string>& getSamples() const { return samples_; }
  // What the column line read declared; vcfColumnFault tells whether a
  // reader may trust it.
  const VcfColumns& columns() const { return columns_; }
  // A line read ended in a carriage return before its newline.
  bool carriageReturns() const { return carriageReturns_; }
  // The version the fileformat line read declared ("VCFv4.2"); empty
  // without one. Writing always declares this writer's own version.
  const std::string& fileformat() const { return fileformat_; }
  // The lines the header read took, the column line included.
  size_t lineCount() const { return lines_; }
  // Drops the sample names, for writers that add their own columns.
  void clearSamples() { samples_.clear(); }

  // Replaces every contig line by one per contig, in the given order.
  void setContigs(const std::vector<Contig>& contigs, const char* assembly);
  // Contig lines grouped by assembly; names point into this header.
  std::map<std::string, std::vector<Contig>> getContigMap() const;
  // Adds a line (ID and length) for each of `contigs` that no contig line
  // names, after the lines there are; the lines there are stay as they are.
  void addUnlistedContigs(const std::vector<Contig>& contigs);
  // Lists the contigs that `order` names in its order (contig_line_order),
  // each line keeping its own attributes, for an output whose records
  // follow `order` rather than the input header.
  void orderContigs(const std::vector<Contig>& order);

  // Adds other's samples, items and definitions. sampleColumn[i] is the
  // column other's sample i got here. False (partly merged) when other has a
  // contig this header lacks.
  bool merge(const VCFHeader& other, std::vector<int>& sampleColumn);
  // Gives repeated sample names the suffix ":k" so that every name is unique;
  // true when any name was repeated.
  bool uniquifySamples();

  const std::vector<std::string>& items() const { return items_; }
  const std::map<std::string, std::vector<Def>>& definitions() const { return definitions_; }

 private:
  bool getTyped(const char* kind, const char* id, const char** number, const char** type,
                const char** description) const;
  void clear();

  std::vector<std::string> items_;
  std::vector<std::string> samples_;
  VcfColumns columns_;
  bool carriageReturns_ = false;
  std::string fileformat_;
  size_t lines_ = 0;
  std::map<std::string, std::vector<Def>> definitions_;
};

// The toolkit's version as command-line lines give it, quotes included.
inline constexpr const char* kQuillmarVersionQuoted = "\"quillmar-genomics-202112.05\"";
// The current UTC time as command-line lines give it: "2026-01-31T12:00:00Z",
// quotes included.
std::string utc_date_quoted();

// The order in which to write contig lines that name `names` (in header
// order) for records that follow `order`: entry k is the index in `names`
// of the line that goes k-th. The lines of the contigs `order` names take
// the places those lines held, in `order`'s order; the lines of other
// contigs, which hold no records, keep theirs. Names in `order`'s order
// keep every line in its place.
std::vector<size_t> contig_line_order(const std::vector<std::string_view>& names, const std::vector<Contig>& order);

// A header value that carries outside text (a command line naming paths) as
// VCF quotes it: between double quotes, each '"' and '\' inside escaped
// by a backslash, so that readers find where the value ends.
std::string quoted_header_value(std::string_view text);
// The text of a quoted value as quoted_header_value was given it: the
// quotes taken off and the escapes undone; a value without quotes as it
// stands.
std::string unquoted_header_value(std::string_view value);

// Adds the "##QuillmarCommandLine.ALGO=<ID=ALGO,Version=...,Date=...,
// CommandLine=...>" line of an algo's output: the toolkit's version and the
// current UTC time, both quoted; the command line is passed as it should
// appear (quoted_header_value). A header that holds the command-line lines
// of other runs already (those of an input whose header the output keeps)
// marks this line as the writer's: it ends in ",Generation=N", N one more
// than the highest generation among those lines (a line without the mark
// counts as 1), so that a reader tells the run that wrote the file from the
// runs that wrote its inputs (command_line_generation).
void add_command_line_def(VCFHeader& header, const std::string& algo, const std::string& quotedCommandLine);
// Marks ALGO's line again, for a writer that added it before it took its
// inputs' lines into the header; nothing without ALGO's line.
void settle_command_line_def(VCFHeader& header, const std::string& algo);
// The generation of one command-line line, given its attributes: its
// Generation value, 1 without one.
int command_line_generation(const std::vector<std::string>& attributes);
// The generation a line of ALGO added to `header` now takes: one more than
// the highest among the header's other command-line lines, 1 without any.
int next_command_line_generation(const VCFHeader& header, const std::string& algo);
