#pragma once
// The rule mode's threshold tables: 14 thresholds per variant kind (SNV or
// indel) and chromosome class (autosomes or X). The caller's constructor
// writes them from the options "<family prefix><key>" before any engine
// exists; genotyping only reads them.
#include <array>
#include <string>
#include <string_view>
#include <vector>

constexpr int kSynKeyCount = 14;
enum SynFamily : int { kSynSnv, kSynIndel, kSynSnvChrx, kSynIndelChrx, kSynFamilyCount };
using SynTable = std::array<double, kSynKeyCount>;

// "snv:", "indel:", "snv:chrx:", "indel:chrx:".
extern const char* const kSynFamilyPrefix[kSynFamilyCount];
// The keys in table order.
extern const char* const kSynKeys[kSynKeyCount];

// The process-wide table of a family.
SynTable& syn_table(SynFamily family);
// The values a table holds before any option sets it.
const SynTable& syn_default_table(SynFamily family);
// The 56 option names, family by family in prefix order, each in key
// order; the strings live as long as the process.
const std::vector<std::string>& syn_option_names();

// The table that judges a site: the chromosome-X pair on a contig named
// "X", "x", "chrX" or "chrx"; within the pair the SNV table when REF and the
// first ALT allele have the same length, else the indel table (a site
// without ALT is an indel: its empty ALT never matches REF).
SynFamily syn_family_for(std::string_view contig, std::string_view ref, std::string_view firstAlt);
