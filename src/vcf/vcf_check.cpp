/*
 * Checks the layout of a VCF file's text: its column line, and then each parsed record against the
 * column count taken from that line. checkVcfColumnLine fills a VcfColumns, whose count a caller
 * passes to checkVcfRecord as headerColumns once vcfColumnFault has returned null. The record
 * check stops at the first fault it finds and returns it as a code, which vcfLineFaultText turns
 * into message text. Nothing here allocates or keeps state between calls; the record's bytes are
 * read in place.
 */
#include "vcf/vcf_check.h"

#include <cstring>

#include "vcf/vcf_event.h"

namespace {

// The eight entries are indexed by column position in checkVcfColumnLine, so their order and
// number must agree with the limit of 8 tested there.
constexpr std::string_view kFixedColumns[] = {"#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO"};

// The index of GT among the FORMAT keys, or -1.
int genotypeKeyIndex(const char* format, uint32_t len) {
  int k = 0;
  for (uint32_t i = 0; i < len; ++k) {
    uint32_t e = i;
    while (e < len && format[e] != ':') ++e;
    // Only a whole key of two characters matches, so "DP:GT" gives 1 while a key such as "GTX" is
    // passed over.
    if (e - i == 2 && format[i] == 'G' && format[i + 1] == 'T') return k;
    i = e + 1;
  }
  return -1;
}

// Checks the GT value at v: alleles ('.' or an index up to nalt) separated
// by '/' or '|', with the optional leading phase of VCF 4.4, ended by ':',
// the sample's tab or the line's end. Leaves v at its end.
VcfLineFault checkGenotype(const char*& v, const char* end, uint32_t nalt) {
  if (v < end && (*v == '/' || *v == '|')) ++v;
  for (;;) {
    if (v < end && *v == '.') {
      ++v;
    } else if (v < end && *v >= '0' && *v <= '9') {
      uint64_t a = 0;
      while (v < end && *v >= '0' && *v <= '9') {
        a = a * 10 + static_cast<uint64_t>(*v++ - '0');
        // Testing after every digit also keeps the sum from overflowing, however long the digit
        // run is. With two ALT alleles, "12" passes at 1 and fails at 12.
        if (a > nalt) return VcfLineFault::kGenotypeAllele;
      }
    } else {
      return VcfLineFault::kGenotype;
    }
    // An allele must have been read to get here, so "0/" goes round once more and fails at the
    // missing second allele.
    if (v == end || *v == ':' || *v == '\t') return VcfLineFault::kNone;
    if (*v != '/' && *v != '|') return VcfLineFault::kGenotype;
    ++v;
  }
}

}  // namespace

void checkVcfColumnLine(std::string_view line, VcfColumns& columns) {
  columns = VcfColumns{};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Sites-only files sometimes end their column line with a tab.
  std::string_view trimmed = line;
  while (!trimmed.empty() && trimmed.back() == '\t') trimmed.remove_suffix(1);
  int n = 0;
  bool bad = false;
  // The loop leaves at the last name without counting it, which the increment after the loop makes
  // up for. An empty line therefore still counts as one column, and a bad one.
  for (std::string_view rest = line;; ++n) {
    size_t tab = rest.find('\t');
    std::string_view name = rest.substr(0, tab);
    if (n < 8) bad |= name != kFixedColumns[n];
    else if (n == 8) bad |= name != "FORMAT";
    else bad |= name.empty();
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  ++n;
  if (bad && trimmed.size() < line.size()) {
    // Only the sites-only forms may keep trailing tabs.
    checkVcfColumnLine(trimmed, columns);
    // Trailing tabs are forgiven for up to nine columns, that is, through FORMAT. With a sample
    // named, as in ten columns and a final tab, the line stays malformed.
    columns.malformed |= columns.count > 9;
    return;
  }
  columns.count = n;
  columns.malformed = bad || n < 8;
}

// Returns null for a sound line. The zero count is tested first because checkVcfColumnLine never
// stores one, which leaves it to mean that no column line was read.
const char* vcfColumnFault(const VcfColumns& columns) {
  if (columns.count == 0) return "it has no #CHROM line before its records";
  if (columns.malformed)
    return "its #CHROM line does not name the columns #CHROM POS ID REF ALT QUAL FILTER INFO "
           "[FORMAT samples] separated by tabs";
  return nullptr;
}

const char* vcfLineFaultText(VcfLineFault fault) {
  switch (fault) {
    case VcfLineFault::kNone: return "";
    case VcfLineFault::kChrom: return "CHROM is not followed by a tab";
    case VcfLineFault::kPos: return "POS is not a number from 0 to 2147483647";
    case VcfLineFault::kEnd: return "INFO END lies before POS";
    case VcfLineFault::kFewColumns: return "the line has fewer columns than the #CHROM line";
    case VcfLineFault::kManyColumns: return "the line has more columns than the #CHROM line";
    case VcfLineFault::kEmptyRef: return "REF is empty";
    case VcfLineFault::kEmptyAlt: return "ALT is empty";
    case VcfLineFault::kPastContigEnd: return "POS lies past the end of the contig";
    case VcfLineFault::kGenotype: return "a GT value is not alleles separated by / or |";
    case VcfLineFault::kGenotypeAllele: return "a GT allele index exceeds the number of ALT alleles";
    case VcfLineFault::kCarriageReturn: return "the line ends in a carriage return";
    case VcfLineFault::kChromText: return "CHROM is empty or holds a blank";
    case VcfLineFault::kIdText: return "ID is empty, or holds a blank or an empty entry";
    case VcfLineFault::kRefBases: return "REF holds a character other than A, C, G, T and N";
    case VcfLineFault::kAltAllele:
      return "an ALT allele is empty or none of bases (A, C, G, T, N), '*', a <symbolic> allele and a breakend";
    case VcfLineFault::kQual: return "QUAL is neither '.' nor a number of at least 0";
    case VcfLineFault::kFilterText: return "FILTER is empty, or holds a blank or an empty entry";
    case VcfLineFault::kInfoText: return "INFO is empty, or holds a blank, an empty entry or a key twice";
    case VcfLineFault::kInfoValue: return "an INFO value does not match its definition";
    case VcfLineFault::kFormatKeys: return "FORMAT is empty, or holds an empty key or a key twice";
    case VcfLineFault::kEmptySample: return "a sample column is empty";
    case VcfLineFault::kSampleValues: return "a sample has more values than FORMAT has keys";
    case VcfLineFault::kFormatValue: return "a sample value does not match its FORMAT definition";
  }
  // Reached only by a value outside the listed faults, so callers get a valid string in every
  // case.
  return "";
}

// Maps the record parser's return code to a fault; any code not listed counts as a bad POS.
VcfLineFault vcfParseFault(int rc) {
  switch (rc) {
    case 0: return VcfLineFault::kNone;
    case -1: return VcfLineFault::kChrom;
    case -3: return VcfLineFault::kEnd;
    default: return VcfLineFault::kPos;
  }
}

// headerColumns must come from a sound column line, so at least 8: the count test then ensures
// that REF and ALT exist before their lengths are read.
VcfLineFault checkVcfRecord(const VCFEvent& ev, int headerColumns, uint32_t contigLength, bool readSamples) {
  // Columns: CHROM and POS, then ncol from ID on; with a first sample column
  // present the rest are counted below while the GT values are read.
  if (ev.ncol < 8) {
    int n = 2 + static_cast<int>(ev.ncol);
    if (n != headerColumns) return n < headerColumns ? VcfLineFault::kFewColumns : VcfLineFault::kManyColumns;
  } else if (headerColumns < 10) {
    // A record with a sample column has ten columns or more, so a header with fewer settles the
    // matter without a scan.
    return VcfLineFault::kManyColumns;
  }
  if (ev.columnLength(1) == 0) return VcfLineFault::kEmptyRef;
  const uint32_t altLen = ev.columnLength(2);
  if (altLen == 0) return VcfLineFault::kEmptyAlt;
  // POS N+1 of a contig of N bases stands for its telomere.
  if (ev.start > contigLength) return VcfLineFault::kPastContigEnd;
  // Without a sample column the count was compared in full above, and no GT value is left to
  // check.
  if (ev.ncol < 8) return VcfLineFault::kNone;

  const char* alt = ev.column(2);
  uint32_t nalt = 0;
  // A lone '.' means no ALT allele, leaving nalt at 0 so that a GT may name only allele 0 or '.'.
  // Otherwise there is one allele more than commas: "A,C" gives 2.
  if (!(altLen == 1 && alt[0] == '.')) {
    nalt = 1;
    for (const char* c = alt; (c = static_cast<const char*>(memchr(c, ',', alt + altLen - c))); ++c) ++nalt;
  }
  const int gtAt = readSamples ? genotypeKeyIndex(ev.column(6), ev.columnLength(6)) : -1;
  const char* s = ev.column(7);
  // The last column's end serves as the bound for every scan below, since the view's final column
  // offset lies one past it.
  const char* lineEnd = ev.line + ev.col[8] - 1;
  // Nine columns precede the samples, and the loop adds each sample as it starts on it, so the
  // first makes ten.
  int n = 9;
  for (;;) {
    ++n;
    if (readSamples && (s == lineEnd || *s == '\t')) return VcfLineFault::kEmptySample;
    // One pass over the column: to GT, through it, then to the tab.
    const char* v = s;
    if (gtAt >= 0) {
      int k = 0;
      for (; k < gtAt && v < lineEnd && *v != '\t'; ++v)
        if (*v == ':') ++k;
      // Trailing fields may be dropped, GT with them.
      if (k == gtAt) {
        // A sample that ends before GT's position is accepted, but one that reaches it with
        // nothing there is not: with FORMAT "DP:GT", "12" passes and "12:" is a genotype fault.
        VcfLineFault f = checkGenotype(v, lineEnd, nalt);
        if (f != VcfLineFault::kNone) return f;
      }
    }
    const char* tab = static_cast<const char*>(memchr(v, '\t', lineEnd - v));
    if (!tab) break;
    // Another tab means another column, so the surplus is reported before its contents are read.
    if (n >= headerColumns) return VcfLineFault::kManyColumns;
    s = tab + 1;
  }
  return n < headerColumns ? VcfLineFault::kFewColumns : VcfLineFault::kNone;
}
