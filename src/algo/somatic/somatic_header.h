#pragma once
// What the assembly-based tumor-normal callers share around their calls:
// their FILTER and INFO header lines, the tumor-first sample columns, the
// calling base's germline INFO annotations they drop, the output writer and
// the area-information table they write beside the VCF.
#include <cstdint>
#include <cstdio>
#include <string>

// Bits of the callers' filter switches (Param::filter_switches), named
// alike by every option that sets them.
enum SomaticFilterSwitch : uint8_t {
  kNoMapqCap = 1,
  kIgnoreNormalLodLoc = 2,
  kFilterStrContraction = 4,
  kFilterClusteredReadPosition = 8,
  kFilterStrandBias = 16,
};

class Algo;
class VariantCallAlgo;
class VCFHeader;

// The eleven FILTER lines, PASS first.
void add_somatic_filter_lines(VCFHeader& header);
// The INFO lines DB, ECNT, HCNT, MAX_ED, MIN_ED, NLOD, PON and TLOD.
void add_somatic_site_info_lines(VCFHeader& header);
// The clustered_read_position FILTER line.
void add_clustered_read_position_filter(VCFHeader& header);
// The strand_artifact FILTER line and the four strand INFO lines.
void add_strand_bias_lines(VCFHeader& header);
// Drops the calling base's default INFO annotations (allele counts, depth,
// mapping quality, rank sums ...), none of which a somatic record carries.
void remove_germline_info_annotations(VariantCallAlgo& algo);
// The sample columns: the tumor first, then the normal when it has an index.
void set_tumor_normal_columns(VariantCallAlgo& algo, const std::string& tumor, int32_t tumorIndex,
                              const std::string& normal, int32_t normalIndex);
// The plain VCF writer on the algo's output path (no reference blocks, the
// index over the first group of contig lines), header written.
void open_somatic_vcf_writer(VariantCallAlgo& algo);

// Creates the area-information table at path with its column line. Throws
// RuntimeError "<algo>: failed to create area info file." when it cannot.
FILE* open_area_info_table(const std::string& algo, const std::string& path);
// Closes a text table or piece (f becomes null); a write error met earlier
// or a failed close throws RuntimeError "<algo>: Failed to close file
// <path>: <reason>", so a table that did not reach the disk whole fails the
// run.
void close_text_table(const std::string& algo, const std::string& path, FILE*& f);

// Asks for the somatic annotators' FORMAT (AD, ALT_F1R2, ALT_F2R1, FOXOG,
// QSS, REF_F1R2, REF_F2R1) and INFO (RPA, RU, STR) annotations, and for the
// phaser's PID and PGT with phasing (without it they are removed).
void request_somatic_annotations(VariantCallAlgo& algo, bool phasing);

// The PCR indel model a caller's option names: a level word (NONE,
// HOSTILE, AGGRESSIVE or CONSERVATIVE in any case) sets level; the name of
// an existing file is claimed as an input and kept in file, the level
// unchanged. Throws InvalidArgument "<algo>: invalid PCR indel model
// <text>" for anything else.
void read_pcr_indel_model(Algo& algo, const char* text, int32_t& level, std::string& file);
