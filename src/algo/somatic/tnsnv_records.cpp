// What the pileup somatic caller writes for a chosen candidate: the
// call-stats row and the VCF record, and the header lines both begin with.
#include "algo/somatic/tnsnv_records.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algo/somatic/tnsnv.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "io/iohandle.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_record.h"

// Entry i names bit i of failure_reasons, so the order is tied to the bit numbers and to
// kFailureDescriptions. The same names appear in the call-stats table and as VCF filters.
const char* const kTNsnvFailureNames[kNumTNsnvFailures] = {
    "fstar_tumor_lod",
    "nearby_gap_events",
    "possible_contamination",
    "germline_risk",
    "normal_lod",
    "alt_allele_in_normal",
    "clustered_read_position",
    "strand_artifact",
    "poor_mapping_region_mapq0",
    "poor_mapping_region_alternate_allele_mapq",
    "seen_in_panel_of_normals",
    "triallelic_site",
};

namespace {

// Runs parallel to kTNsnvFailureNames. An entry left out at the end would compile and leave a null
// pointer that quoted cannot take.
const char* const kFailureDescriptions[kNumTNsnvFailures] = {
    "Rejected due to low fstar tumor lod",
    "Rejected due to nearby indels",
    "Rejected due to possible contamination",
    "Rejected due to germline risk",
    "Rejected due to low normal lod",
    "Rejected due to alt allele in normal",
    "Rejected due to clustered read position",
    "Rejected due to strand artifact",
    "Rejected due to too many mapq0 reads in poor_mapping_region",
    "Rejected due to low alternate_allele_mapq in poor_mapping_region",
    "Rejected due to panel_of_normals has the same variant",
    "Rejected due to triallelic site",
};

// Adds the quotes that a VCF header wants around a description. Nothing is escaped, so the text
// itself must hold no double quote.
std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

void add_filter(VCFHeader& header, const char* id, const char* description) {
  const std::string d = quoted(description);
  header.addDef("FILTER", id, "Description", d.c_str(), nullptr);
}

void add_format(VCFHeader& header, const char* id, const char* number, const char* type, const char* description) {
  header.addFormat(id, number, type, quoted(description).c_str());
}

void add_info(VCFHeader& header, const char* id, const char* number, const char* type, const char* description) {
  header.addInfo(id, number, type, quoted(description).c_str());
}

// An empty denominator gives 0 instead of a NaN in the record; ratio(3, 12) gives 0.25.
float ratio(uint64_t num, uint64_t den) {
  return den == 0 ? 0.0f : static_cast<float>(num) / static_cast<float>(den);
}

}  // namespace

// The columns must match the fields of printCallStats in number and order. The closing newline
// makes this the second of the two header lines that mergeTextFiles drops from later tables.
const char kTNsnvCallStatsColumns[] =
    "contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\tdbsnp_site\tcovered\tpower\t"
    "tumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\ttotal_reads\tmap_Q0_reads\tinit_t_lod\t"
    "t_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\ttumor_f\tcontaminant_fraction\tcontaminant_lod\t"
    "t_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\tt_alt_sum\tt_ref_max_mapq\tt_alt_max_mapq\tt_ins_count\t"
    "t_del_count\tnormal_best_gt\tinit_n_lod\tnormal_f\tn_q20_count\tn_ref_count\tn_alt_count\tn_ref_sum\t"
    "n_alt_sum\tpower_to_detect_positive_strand_artifact\tpower_to_detect_negative_strand_artifact\t"
    "strand_bias_counts\ttumor_alt_fpir_median\ttumor_alt_fpir_mad\ttumor_alt_rpir_median\ttumor_alt_rpir_mad\t"
    "observed_in_normals_count\tfailure_reasons\tjudgement\n";

// more_info has to be the setting that writeCandidate reads, since the named filters, the three
// ratio fields, NLOD and TLOD are written only under it and need their definitions here.
void add_tnsnv_header_defs(VCFHeader& header, bool more_info) {
  add_filter(header, "PASS", "Accept as a confident somatic mutation");
  add_filter(header, "REJECT", "Rejected as a confident somatic mutation");
  if (more_info) {
    for (int i = 0; i < kNumTNsnvFailures; ++i) add_filter(header, kTNsnvFailureNames[i], kFailureDescriptions[i]);
    add_format(header, "RLOWBQ", "1", "Float", "ratio of low base quality < 5 ");
    add_format(header, "RMAPQ0", "1", "Float", "ratio of mapq0 reads ");
    add_format(header, "RSC", "1", "Float", "ratio of softclip reads ");
  }
  header.addStdFormat("AD");
  add_format(header, "BQ", "A", "Float", "Average base quality for reads supporting alleles");
  add_format(header, "DP", "1", "Integer", "Approximate read depth (reads with MQ=255 or with bad mates are filtered)");
  add_format(header, "FA", "A", "Float", "Allele fraction of the alternate allele with regard to reference");
  header.addStdFormat("GQ");
  header.addStdFormat("GT");
  header.addStdFormat("PL");
  add_format(header, "SS", "1", "Integer",
             "Variant status relative to non-adjacent Normal,0=wildtype,1=germline,2=somatic,3=LOH,4=post-"
             "transcriptional modification,5=unknown");
  add_info(header, "DB", "0", "Flag", "dbSNP Membership");
  add_info(header, "MQ0", "1", "Integer", "Total Mapping Quality Zero Reads");
  add_info(header, "SOMATIC", "0", "Flag", "Somatic event");
  add_info(header, "VT", "1", "String", "Variant type, can be SNP, INS or DEL");
  if (more_info) {
    add_info(header, "NLOD", "1", "Float", "Normal LOD score");
    add_info(header, "TLOD", "1", "Float", "Tumor LOD score");
  }
}

// Adds up the AC values of a panel record: "3,1" gives 4. No record, or a record without AC, gives
// 0.
int observed_in_normals(const VCFEvent* record) {
  if (!record) return 0;
  VCFFieldIterator it;
  for (it.init(record, -1); it.index != -1; it.next()) {
    // The key comes with a length, so the length is checked along with the letters; a longer key
    // that merely starts with AC does not match.
    if (it.keyLen != 2 || std::strncmp(it.key, "AC", 2) != 0 || !it.value) continue;
    // The sum of the per-allele counts.
    const std::string value(it.value, static_cast<size_t>(it.valueLen));
    int sum = 0;
    const char* s = value.c_str();
    while (*s) {
      // strtol stops at the comma by itself, and a part that is not a number adds 0.
      sum += static_cast<int>(std::strtol(s, nullptr, 10));
      const char* comma = std::strchr(s, ',');
      if (!comma) break;
      s = comma + 1;
    }
    return sum;
  }
  return 0;
}

// Names come out in table order, whatever set the bits. Reasons 5, bits 0 and 2, with a comma give
// "fstar_tumor_lod,possible_contamination"; reasons 0 give an empty string.
std::string failure_names(int32_t reasons, char separator) {
  std::string out;
  for (int i = 0; i < kNumTNsnvFailures; ++i) {
    if (!(reasons & (1 << i))) continue;
    if (!out.empty()) out += separator;
    out += kTNsnvFailureNames[i];
  }
  return out;
}

// Writes one row whose fields follow kTNsnvCallStatsColumns one for one. position is zero-based
// here and printed one-based.
void TNsnv::Engine::printCallStats(FILE* out, int32_t position, const Site& site, const TNsnvCandidate& c) const {
  const TNsnvSamples& smp = owner.samples;
  char context[8];
  // Three reference letters on each side of an x that stands for the site itself. Places before
  // the contig's start become dashes: at position 1 the context begins with two dashes, then the
  // letter of position 0, then the x.
  for (int d = -3; d <= 3; ++d) {
    const int64_t q = static_cast<int64_t>(position) + d;
    context[d + 3] = d == 0 ? 'x' : q < 0 ? '-' : refAt(static_cast<Locus>(q));
  }
  context[7] = 0;
  const bool db = site.flags & Site::kInDbsnp, cosmicSite = site.flags & Site::kInCosmic;
  const char* dbsnpSite = db && cosmicSite ? "DBSNP+COSMIC" : cosmicSite ? "COSMIC" : db ? "DBSNP" : "NOVEL";
  // printf takes its arguments unchecked, so the 64-bit counts are cast to the exact type that %lu
  // expects.
  auto u = [](uint64_t v) { return static_cast<unsigned long>(v); };
  // The score column is a constant 0, and a run without a normal prints "none" as its name.
  std::fprintf(out, "%s\t%d\t%s\t%c\t%c\t%s\t%s\t%d\t%s\t%s\t", ctx->shard.contig, position + 1, context,
               site.ref_allele, c.alt_allele, smp.tumor.c_str(), smp.normal.empty() ? "none" : smp.normal.c_str(), 0,
               dbsnpSite, (site.flags & Site::kCovered) ? "COVERED" : "UNCOVERED");
  std::fprintf(out, "%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%lu\t%lu\t", site.power, site.tumor_power, site.normal_power,
               site.normal_power_nsp, site.normal_power_wsp, u(site.total_reads), u(site.map_Q0_reads));
  std::fprintf(out, "%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t", c.init_t_lod, c.t_lod_fstar, c.t_lod_fstar_forward,
               c.t_lod_fstar_reverse, c.tumor_f, static_cast<double>(owner.settings.cache.contamination_frac),
               c.contaminant_lod);
  std::fprintf(out, "%lu\t%lu\t%lu\t%lu\t%lu\t%d\t%d\t%d\t%d\t", u(site.t_q20_count), u(c.t_ref_count),
               u(c.t_alt_count), u(c.t_ref_sum), u(c.t_alt_sum), c.t_ref_max_mapq, c.t_alt_max_mapq, site.t_ins_count,
               site.t_del_count);
  std::fprintf(out, "%c%c\t%.6f\t%.6f\t%lu\t%lu\t%lu\t%lu\t%lu\t", genotype_alleles[c.normal_best_gt][0],
               genotype_alleles[c.normal_best_gt][1], c.init_n_lod, c.normal_f, u(site.n_q20_count), u(c.n_ref_count),
               u(c.n_alt_count), u(c.n_ref_sum), u(c.n_alt_sum));
  // The four strand counts share one column, parentheses and commas included, so splitting a row
  // on tabs keeps them together.
  std::fprintf(out, "%.6f\t%.6f\t(%lu,%lu,%lu,%lu)\t", c.power_to_detect_positive_strand_artifact,
               c.power_to_detect_negative_strand_artifact, u(c.strand_bias_counts[0]), u(c.strand_bias_counts[1]),
               u(c.strand_bias_counts[2]), u(c.strand_bias_counts[3]));
  // A negative median stands for no value. Both the median and its deviation then print n/a, which
  // keeps the later columns in place.
  if (c.tumor_alt_fpir_median < 0) std::fputs("n/a\tn/a\t", out);
  else std::fprintf(out, "%.6f\t%.6f\t", c.tumor_alt_fpir_median, c.tumor_alt_fpir_mad);
  if (c.tumor_alt_rpir_median < 0) std::fputs("n/a\tn/a\t", out);
  else std::fprintf(out, "%.6f\t%.6f\t", c.tumor_alt_rpir_median, c.tumor_alt_rpir_mad);
  // The reasons column is empty on a KEEP row, so two tabs follow each other there.
  std::fprintf(out, "%d\t%s\t%s\n", observed_in_normals(site.pon_record), failure_names(c.failure_reasons, ',').c_str(),
               c.failure_reasons == 0 ? "KEEP" : "REJECT");
}

// Writes a candidate, passed or rejected, to whichever of the two outputs were asked for. It needs
// the pieces that prepare opened and must run before done closes them.
void TNsnv::Engine::writeCandidate(int32_t position, const Site& site, const TNsnvCandidate& c) {
  if (FILE* f = temp_files[kCallStatsSlot]) printCallStats(f, position, site, c);
  if (!writer || temp_paths[kVcfSlot].empty()) return;
  const bool more = owner.settings.more_info_in_vcf;
  const TNsnvSamples& smp = owner.samples;
  const bool pass = c.failure_reasons == 0;
  VCFRecord rec;
  rec.chrom = ctx->shard.contig;
  rec.pos = position;
  // The range is half-open, so a single base at 99 spans 99 to 100; the index entry at the end
  // uses the same bounds.
  rec.end = position + 1;
  // Going through base_index gives the record a letter from kBaseLetters instead of the site's own
  // character, and the mask keeps the lookup within four entries. The alternate allele is treated
  // the same way.
  rec.ref = Allele(&kBaseLetters[base_index[static_cast<uint8_t>(site.ref_allele)] & 3], 1);
  rec.alts.emplace_back(&kBaseLetters[base_index[static_cast<uint8_t>(c.alt_allele)] & 3], 1);
  if (site.flags & Site::kInDbsnp) {
    rec.setInfoFlag("DB", true);
    // The flag can be set without a record at hand; the DB mark is then written and the id is left
    // alone.
    if (site.dbsnp_record) rec.id.assign(site.dbsnp_record->column(0), site.dbsnp_record->columnLength(0));
  }
  // All failed tests go in as one string joined by semicolons, in table order, not as separate
  // entries.
  if (more) rec.filters.insert(pass ? std::string("PASS") : failure_names(c.failure_reasons, ';'));
  else rec.filters.insert(pass ? "PASS" : "REJECT");
  if (pass) {
    rec.addInfo("VT", "%s", "SNP");
    rec.setInfoFlag("SOMATIC", true);
  }
  const std::string& t = smp.tumor;
  // The genotypes are fixed by the kind of call, 0/1 for the tumour and 0/0 for the normal below;
  // neither is derived from the counts beside it.
  rec.addFormat(t, "GT", "%s", "0/1");
  rec.addFormat(t, "AD", "%d,%d", static_cast<int>(c.t_ref_count), static_cast<int>(c.t_alt_count));
  rec.addFormat(t, "FA", "%0.3f", c.tumor_f);
  rec.addFormat(t, "DP", "%zu", static_cast<size_t>(c.t2_depth));
  // The guard avoids a division by zero, so BQ is absent without alternate reads. The average is
  // cut to a whole number: a sum of 95 over 3 reads gives 31.
  if (c.t_alt_count > 0) rec.addFormat(t, "BQ", "%zu", static_cast<size_t>(c.t_alt_sum / c.t_alt_count));
  const std::string& n = smp.normal;
  if (!n.empty()) {
    rec.addFormat(n, "GT", "%s", "0/0");
    rec.addFormat(n, "AD", "%d,%d", static_cast<int>(c.n_ref_count), static_cast<int>(c.n_alt_count));
    rec.addFormat(n, "FA", "%0.3f", c.normal_f);
    rec.addFormat(n, "DP", "%zu", static_cast<size_t>(site.normal_depth));
    // A dot is the VCF sign for a missing value.
    rec.addFormat(n, "BQ", "%s", ".");
  }
  if (pass) {
    // The codes are those of the SS header line: 2 is somatic, 0 is wildtype. Rejected candidates
    // carry no SS.
    rec.addFormat(t, "SS", "%d", 2);
    if (!n.empty()) rec.addFormat(n, "SS", "%d", 0);
  }
  if (more) {
    // Each ratio has its own denominator: kept bases, then quality bases, then depth. The
    // subtraction relies on the quality bases being part of the kept ones: 40 kept and 30 of
    // quality give 0.250.
    rec.addFormat(t, "RLOWBQ", "%0.3f", static_cast<double>(ratio(site.t_kept_bases - site.t_qual_bases, site.t_kept_bases)));
    rec.addFormat(t, "RMAPQ0", "%0.3f", static_cast<double>(ratio(site.t_mapq0_bases, site.t_qual_bases)));
    rec.addFormat(t, "RSC", "%0.3f", static_cast<double>(ratio(site.t_noisy_bases, site.tumor_depth)));
    if (!n.empty()) {
      rec.addFormat(n, "RLOWBQ", "%0.3f",
                    static_cast<double>(ratio(site.n_kept_bases - site.n_qual_bases, site.n_kept_bases)));
      rec.addFormat(n, "RMAPQ0", "%0.3f", static_cast<double>(ratio(site.n_mapq0_bases, site.n_qual_bases)));
      rec.addFormat(n, "RSC", "%0.3f", static_cast<double>(ratio(site.n_noisy_bases, site.normal_depth)));
    }
    rec.addInfo("NLOD", "%.2f", c.init_n_lod);
    rec.addInfo("TLOD", "%.2f", c.t_lod_fstar);
    // Each margin becomes the odds of a wrong call, and the odds are summed when there is a
    // normal, so the weaker margin dominates. A tumour margin of 3 alone gives a = 0.001, prob of
    // about 0.000999 and a QUAL near 30; margins of 3 and 3 give 0.002 / 1.002 and a QUAL near 27.
    const double a = std::pow(10.0, -c.t_lod_fstar_margin);
    double prob;
    if (!n.empty()) {
      const double b = std::pow(10.0, -c.init_n_lod_margin);
      prob = (a + b) / (a + 1 + b);
    } else {
      prob = a / (1 + a);
    }
    // Set only in the more-info mode; otherwise the record keeps its default quality.
    rec.qual = -10 * std::log10(prob);
  }
  IOHandle* h = writer->handle();
  // The sample list of the shared header fixes the column order, so the record lines up with the
  // header that writeHeaders wrote.
  rec.write(h, owner.header.getSamples());
  if (h->error()) {
    // The handle keeps its own error code; copying it to errno lets perror print the matching
    // reason.
    errno = h->error();
    std::perror(temp_paths[kVcfSlot].c_str());
    throw RuntimeError(ERRFMT("%s: failed to write to temp file", owner.name.c_str()));
  }
  // Entered only after the write has succeeded, so the index does not list a record that failed.
  if (writer->contigIndex()) writer->asyncCache.add(static_cast<Locus>(rec.pos), static_cast<Locus>(rec.end));
}
