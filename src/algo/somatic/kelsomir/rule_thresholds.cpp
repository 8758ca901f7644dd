/*
 * Keeps two sets of threshold tables, constant defaults and a writable copy that starts equal to
 * them, and picks the table for a site. Prefixes, rows and the SynFamily enum share one order, as
 * do the keys and each row's columns, so a change to one must be made in the others.
 */
#include "algo/somatic/kelsomir/rule_thresholds.h"

const char* const kSynFamilyPrefix[kSynFamilyCount] = {"snv:", "indel:", "snv:chrx:", "indel:chrx:"};

const char* const kSynKeys[kSynKeyCount] = {
    "syn_min_tlod_lowmq",         "syn_min_taf_lowmq",
    "syn_min_nlodf_lowmq",        "syn_min_nlod_lowmq_db",
    "syn_max_pv",                 "syn_max_pv2",
    "syn_alt_in_normal_qss",      "syn_alt_in_normal_nafhc_lowmq",
    "syn_alt_in_normal_nhc_lowmq", "syn_cluster_ecnt",
    "syn_cluster_min_ed",         "syn_homologuous_ecnt",
    "syn_multievents_alt_in_normal_ecnt", "syn_multievents_alt_in_normal_nhc_lowmq",
};

namespace {

const SynTable kDefaults[kSynFamilyCount] = {
    {16.8, 0.055, 0.45, 6.95, 0.0075, 0.0075, 0, 0.01, 1.5, 0.5, 12.5, 2.5, 1.5, 0.5},
    {20.55, 0.045, 2.95, 11.95, 0.01, 0.0075, 0, 0.02, 1.5, 0.5, 17, 7.5, 2.5, 3.5},
    {12.3, 0.06, 4.2, 9.7, 0.05, 0.05, 40, 0.03, 1.5, 0.5, 7.5, 2.5, 1.5, 0.5},
    {20.3, 0, 4.2, 9.7, 0.05, 0.05, 40, 0.03, 1.5, 0.5, 0, 4.5, 1.5, 0.5},
};

// Handed out by mutable reference with no lock, so writes must end before other threads read.
SynTable gTables[kSynFamilyCount] = {kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3]};

}  // namespace

SynTable& syn_table(SynFamily family) { return gTables[family]; }

const SynTable& syn_default_table(SynFamily family) { return kDefaults[family]; }

const std::vector<std::string>& syn_option_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // Name n belongs to family n / 14 and key n % 14: entry 15 is "indel:syn_min_taf_lowmq".
    for (const char* prefix : kSynFamilyPrefix)
      for (const char* key : kSynKeys) out.push_back(std::string(prefix) + key);
    return out;
  }();
  return names;
}

SynFamily syn_family_for(std::string_view contig, std::string_view ref, std::string_view firstAlt) {
  const bool chrx = contig == "X" || contig == "x" || contig == "chrX" || contig == "chrx";
  // Only the lengths count: REF "AC" with ALT "GT" takes the SNV table.
  const bool snv = !firstAlt.empty() && ref.size() == firstAlt.size();
  if (chrx) return snv ? kSynSnvChrx : kSynIndelChrx;
  return snv ? kSynSnv : kSynIndel;
}
