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
// is neither a count nor one of A, R, G and '.' (for FORMAT also LA, LR and
// LG, counts over the sample's local alleles, which are read as '.'), a
// Type the format does not know, a FORMAT Flag. Definitions that are read with a correction (an INFO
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

  // What a reader does with the records it holds to the header.
  enum class Use : uint8_t {
    kCopied,      // copies them into its outputs: every column as the format asks
    kKnownSites,  // looks sites up by their alleles only (a dbSNP lending its IDs): the line's layout and
                  // CHROM, POS, ID, REF and ALT; QUAL, FILTER, INFO and the sample columns are never read
  };

  // Sites-only layout, no definitions, keys of any text that keeps the line readable.
  VcfRecordRules() = default;
  // A layout of `columns` columns, no definitions.
  explicit VcfRecordRules(int columns) : columns_(columns) {}
  // The header's column count, its INFO and FORMAT definitions and the key
  // names its fileformat version allows (vcfKeysAreNames); the header must
  // be sound (vcfColumnFault, vcfHeaderFault).
  explicit VcfRecordRules(const VCFHeader& header);

  // The fault of a parsed data line on a contig of `contigLength` bases
  // (0xFFFFFFFF when unknown); kNone for a sound line. For a fault of one
  // field `detail` gets the message naming it (else it is left alone).
  VcfLineFault check(const VCFEvent& ev, uint32_t contigLength, std::string& detail, Use use = Use::kCopied) const;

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

  // The fault of one INFO (`info`) or FORMAT key as its message, empty for
  // a sound key.
  std::string keyFault(std::string_view key, bool info) const;

  int columns_ = 8;
  // The fileformat version when it holds keys to names, else empty.
  std::string namedKeysVersion_;
  Fields info_;
  Fields format_;
};

// Whether a file of this fileformat version ("VCFv4.3") must name its INFO
// and FORMAT keys by a letter or '_' followed by letters, digits, '_' and
// '.': VCFv4.3 brought that grammar, and files of older versions (gnomAD's
// sites files, annotation databases) carry keys such as AF-afr, GERP++_RS and
// 1000Gp3_AF. A file declaring no version, or one not spelt VCFvM.N, is
// read by the older rule: it claims nothing stricter.
bool vcfKeysAreNames(std::string_view fileformat);

// The message of a line fault: `detail` when it has one, else the fault's text.
std::string vcfLineFaultMessage(VcfLineFault fault, const std::string& detail);
