#pragma once
// The text of VCF data lines (VCFRecord), the gVCF reference block (GQBlock)
// with its "#FGQB" carry-over line, and the allele type shared by every
// caller, with symbolic ALT alleles held as one-byte codes.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class IOHandle;

// An allele: bases not owned (they point into a read, the reference, a
// block's base list or the symbolic code table). A one-byte allele whose
// byte is below 32 is a symbolic code.
struct Allele {
  const char* seq = nullptr;
  int32_t len = 0;
  uint32_t flags = 0;

  constexpr Allele() = default;
  constexpr Allele(const char* s, int32_t n, uint32_t f = 0) : seq(s), len(n), flags(f) {}

  // The symbolic text for a known code, else the bytes.
  std::string toString() const;
  // Same length and bytes; the flag word takes no part.
  bool operator==(const Allele& o) const;
  bool operator!=(const Allele& o) const { return !(*this == o); }

  static const Allele nonRef;  // "<NON_REF>", code 14
  static const Allele star;    // "*"
  static const Allele none;    // the empty allele
};

// The code-table entry of the symbolic text (the len bytes of text), or the
// entry of code 0 when the text is not a known symbolic allele.
const char* encodeSymbolicAllele(const char* text, int len);

class GQBlock;

class VCFRecord {
 public:
  Allele ref;
  std::vector<Allele> alts;
  std::string chrom;
  int32_t pos = 0;  // 0-based
  int32_t end = 0;  // 0-based exclusive, for the output index only
  std::string id;
  std::set<std::string> filters;
  double qual;  // NaN = missing
  std::map<std::string, std::vector<std::string>> info;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> format;

  VCFRecord();

  // Empties everything but ref.
  void clear();

  // Writes the data line with one column per name in samples; the caller
  // checks the handle's error.
  void write(IOHandle* out, const std::vector<std::string>& samples) const;
  // Appends the same line to `out`.
  void write(std::string& out, const std::vector<std::string>& samples) const;

  // The value texts of INFO and FORMAT keys, and QUAL, print a zero without
  // a sign ("0.000", never "-0.000"), whatever the sign the value had.
  void addInfoV(const std::string& key, const char* fmt, va_list args)
      __attribute__((format(printf, 3, 0)));
  void addInfo(const std::string& key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void setInfoFlag(const std::string& key, bool on);
  void addFormatV(const std::string& sample, const std::string& key, const char* fmt, va_list args)
      __attribute__((format(printf, 4, 0)));
  void addFormat(const std::string& sample, const std::string& key, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));

  // Integers are written as printf's %d would, without its format parsing.
  void addInfoInt(const std::string& key, int v) { info[key].push_back(integerText(v)); }
  void addInfoLong(const std::string& key, long v) { info[key].push_back(integerText(v)); }
  void addInfoSize(const std::string& key, size_t v) { info[key].push_back(integerText(v)); }
  void addInfoDouble(const std::string& key, double v) { addInfo(key, "%.2f", v); }
  void addFormatInt(const std::string& s, const std::string& key, int v) { format[s][key].push_back(integerText(v)); }
  void addFormatLong(const std::string& s, const std::string& key, long v) {
    format[s][key].push_back(integerText(v));
  }
  void addFormatSize(const std::string& s, const std::string& key, size_t v) {
    format[s][key].push_back(integerText(v));
  }
  void addFormatDouble(const std::string& s, const std::string& key, double v) {
    addFormat(s, key, "%.2f", v);
  }

  // The record of a finished reference block. Sorts the block's dp and gq
  // lists; ref points into the block, which must outlive the record.
  static VCFRecord fromGQBlock(GQBlock& block, const std::string& chrom, const std::string& sample);

  // The value list of a key the record does not hold.
  static const std::vector<std::string> noValues;

  // The decimal text of an integer.
  static std::string integerText(long long v);
  static std::string integerText(unsigned long long v);
  static std::string integerText(int v) { return integerText(static_cast<long long>(v)); }
  static std::string integerText(long v) { return integerText(static_cast<long long>(v)); }
  static std::string integerText(unsigned long v) { return integerText(static_cast<unsigned long long>(v)); }
};

// A gVCF reference block: consecutive positions in one GQ band [gqLow, gqHigh).
class GQBlock {
 public:
  int32_t gqLow = -1;
  int32_t gqHigh = -1;
  int32_t start = 0;
  int32_t end = 0;
  std::vector<int32_t> pl;  // per genotype, minimum over the positions
  std::vector<int32_t> gq;  // per position
  std::vector<int32_t> dp;  // per position
  std::vector<char> ref;    // per position
  // The reference base at `end`, 0 when not known. A piece's last block,
  // empty where a variant that reaches past the piece's shard ends, carries
  // it: a merge, which has no reference, starts the next block there with it.
  char endBase = 0;

  // Empty: band -1, start = end, no lists, no base at the end.
  void reset();

  // Writes the "#FGQB" line of the block; true when the handle reports no
  // error afterwards. The line ends with the PL list, then, only when the
  // block carries its end base, a tab and that base.
  bool dump(IOHandle* out, const char* contig) const;
  // Appends the same line to `out`.
  void dump(std::string& out, const char* contig) const;

  // As the text form below, at the handle's position: a line that is not a
  // block line is left for the next reader.
  bool read(IOHandle* in, char* contig, int contigSize);

  // Reads one block line at `pos` of `text` and its contig name into the
  // caller's buffer. When the text at `pos` is not a block line, `pos` stays,
  // the block is emptied, contig is "" and the result is true. False for a
  // malformed block line (the block must then not be used); on success `pos`
  // is just past the line.
  bool read(std::string_view text, size_t& pos, char* contig, int contigSize);
};
