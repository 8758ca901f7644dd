#pragma once
// The layout rules every VCF reader holds its input to, so that a damaged or
// foreign file ends the run with its name and line instead of reading as
// fewer samples or records: the column line must name the standard columns
// separated by tabs, and each data line must have exactly the header's
// columns, a decimal POS within its contig, non-empty REF and ALT, and GT
// values whose allele indexes exist. The checks work on a line already
// parsed in place (VCFEvent) and scan each sample column once.
#include <cstdint>
#include <string_view>

struct VCFEvent;

// What the column line of a header declared.
struct VcfColumns {
  int count = 0;    // 8 (sites only), 9 (FORMAT without samples) or 9 + samples; 0: none read
  bool malformed = false;
};

// Reads a header line that begins with "#CHROM" into `columns`. Any other
// spelling than "#CHROM POS ID REF ALT QUAL FILTER INFO [FORMAT [samples]]",
// tab-separated with non-empty sample names, marks it malformed.
void checkVcfColumnLine(std::string_view line, VcfColumns& columns);

// The header fault of `columns` as message text, or null when it is sound.
const char* vcfColumnFault(const VcfColumns& columns);

enum class VcfLineFault : uint8_t {
  kNone,
  kChrom,         // CHROM not ended by a tab
  kPos,           // POS missing, not decimal or beyond 2^31-1
  kEnd,           // INFO END before POS
  kFewColumns,
  kManyColumns,
  kEmptyRef,
  kEmptyAlt,
  kPastContigEnd,
  kGenotype,      // a GT value that is not alleles separated by / or |
  kGenotypeAllele,  // a GT allele index above the ALT count
  // Faults of the column texts and values (VcfRecordRules):
  kCarriageReturn,  // the line ends in "\r"
  kChromText,       // CHROM empty or with a blank
  kIdText,          // ID empty, with a blank or an empty entry
  kRefBases,        // REF with a character other than A, C, G, T and N
  kAltAllele,       // an ALT allele neither bases, '*', <symbolic> nor a breakend
  kQual,            // QUAL neither '.' nor a number of at least 0
  kFilterText,      // FILTER empty, with a blank or an empty entry
  kInfoText,        // INFO empty, with a blank, an empty entry, a key twice or one not a name
  kInfoValue,       // an INFO value against its definition
  kFormatKeys,      // FORMAT empty, with an empty key, a key twice or one not a name
  kEmptySample,     // a sample column with nothing in it
  kSampleValues,    // a sample with more values than FORMAT keys
  kFormatValue,     // a sample value against its definition
};

// Message text of a fault ("" for kNone).
const char* vcfLineFaultText(VcfLineFault fault);

// The fault of VCFEvent::parse's result code.
VcfLineFault vcfParseFault(int rc);

// Checks a parsed data line against the header's column count and the
// length of its contig (0xFFFFFFFF when unknown). Without `readSamples` the
// sample columns are only counted: neither their GT values nor whether one
// is empty end the read, for readers that never look at them.
VcfLineFault checkVcfRecord(const VCFEvent& ev, int headerColumns, uint32_t contigLength, bool readSamples = true);
