#pragma once
// A VCF data line parsed in place: the line keeps its text, tabs of the fixed
// columns become NULs, and the record's span and column offsets are kept in a
// small fixed-size view. VCFFieldIterator walks the INFO column or one
// sample's FORMAT values through pointers into the line. Neither owns text.
#include <cstdint>

#include <string_view>

// The value of the INFO key END (only the key itself, not one ending in END)
// when present and decimal. The extent rule itself is vcfRecordEnd.
bool vcfInfoEnd(std::string_view info, int64_t& value);

// Whether an ALT column names an allele other than "." and <NON_REF>: a
// call rather than a gVCF reference block (an empty column is none).
bool vcfAltIsCall(std::string_view alt);
// The same of a whole data line's ALT column; a line without one counts as
// a call.
bool vcfLineIsCall(std::string_view line);

struct VCFEvent {
  char* line = nullptr;  // CHROM is a NUL-terminated string at line
  uint32_t start = 0;    // POS - 1
  uint32_t end = 0;      // exclusive: INFO END when present, else start + length of REF
  // Offsets from line of ID, REF, ALT, QUAL, FILTER, INFO, FORMAT, the first
  // sample column, and one past the line's terminating NUL. A column the line
  // lacks starts one past its end and is empty.
  uint32_t col[9] = {};
  uint32_t ncol = 0;  // columns found from ID on, at most 8

  // Parses a NUL-terminated line in place: 0, or a negative code: -1 when
  // CHROM is not ended by a tab, -2 when POS is missing, not decimal, beyond
  // 2^31-1 or not followed by a tab, -3 when INFO END lies before POS
  // (vcfParseFault names them).
  int parse(char* text);

  // Column k (0 = ID ... 7 = first sample and the rest) and its length.
  const char* column(int k) const { return line + col[k]; }
  uint32_t columnLength(int k) const { return col[k + 1] > col[k] ? col[k + 1] - col[k] - 1 : 0; }
};

class VCFFieldIterator {
 public:
  // sample < 0: the INFO fields; otherwise the FORMAT keys with the values of
  // that 0-based sample column. Steps to the first field.
  void init(const VCFEvent* ev, int sample);
  // index becomes -1 after the last field.
  void next();

  const VCFEvent* event = nullptr;
  int sample = -1;
  int index = -1;  // 1-based number of the current field, -1 at the end
  const char* colEnd = nullptr;
  const char* key = nullptr;
  const char* value = nullptr;  // null for an INFO flag
  int keyLen = 0;
  int valueLen = 0;
};
