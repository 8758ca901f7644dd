#pragma once
// What a VCF header promises about its records, and the check that holds
// every data line to it, so that a line the format forbids ends the read
// with its file and line instead of being copied into an output other tools
// cannot read: the layout of vcf_check.h, then the text of each fixed
// column, and the INFO and sample values of every key the header defines
// (their count by Number, their text by Type). Keys the header does not
// define are taken as they are. One pass over the line, no allocation.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vcf/vcf_check.h"

struct VCFEvent;
class VCFHeader;

// The fault of a whole header that no record shows, as message text; empty
// when the header is sound: a sample named twice, lines ended by a carriage
// return, an INFO or FORMAT line without ID, Number or Type, a Number that
// is neither a count nor one of A, R, G and '.', a Type the format does not
// know, a FORMAT Flag. Definitions that are read with a correction (an INFO
// Flag with a Number other than 0 holds no value) are no fault: `notes`,
// when given, receives one text per such header line.
std::string vcfHeaderFault(const VCFHeader& header, std::vector<std::string>* notes = nullptr);

// Prints the notes of vcfHeaderFault on the header of `path` to standard
// error as warnings, each once per process.
void warnVcfHeaderNotes(const std::string& path, const std::vector<std::string>& notes);

class VcfRecordRules {
 public:
  // Values a definition allows per field.
  enum class Count : uint8_t { kFixed, kPerAlt, kPerAllele, kPerGenotype, kAny };
  enum class Type : uint8_t { kInteger, kFloat, kFlag, kCharacter, kString };
  struct Field {
    Count count = Count::kAny;
    Type type = Type::kString;
    uint32_t fixed = 0;  // the count of kFixed
  };

  // Sites-only layout, no definitions.
  VcfRecordRules() = default;
  // A layout of `columns` columns, no definitions.
  explicit VcfRecordRules(int columns) : columns_(columns) {}
  // The header's column count and its INFO and FORMAT definitions; the
  // header must be sound (vcfColumnFault, vcfHeaderFault).
  explicit VcfRecordRules(const VCFHeader& header);

  // The fault of a parsed data line on a contig of `contigLength` bases
  // (0xFFFFFFFF when unknown); kNone for a sound line. For a fault of one
  // field `detail` gets the message naming it (else it is left alone).
  VcfLineFault check(const VCFEvent& ev, uint32_t contigLength, std::string& detail) const;

  int columns() const { return columns_; }

 private:
  // Looked up by views into the line, without a string per key.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Fields = std::unordered_map<std::string, Field, KeyHash, std::equal_to<>>;

  VcfLineFault checkInfo(std::string_view info, uint32_t nalt, std::string& detail) const;
  VcfLineFault checkSamples(const VCFEvent& ev, uint32_t nalt, std::string& detail) const;

  int columns_ = 8;
  Fields info_;
  Fields format_;
};

// The message of a line fault: `detail` when it has one, else the fault's text.
std::string vcfLineFaultMessage(VcfLineFault fault, const std::string& detail);
