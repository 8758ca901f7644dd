/*
 * Prepares the outputs and options of the somatic callers: VCF header definitions, sample columns,
 * the writer, the area-information table and the requested annotations. Most functions change the
 * algo or header they are given, so order matters: definitions and sample columns have to be in
 * algo.header before open_somatic_vcf_writer, which writes that header out. The table helpers form
 * a pair in which closing is also where write errors are reported.
 */
#include "algo/somatic/somatic_header.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/calling/variant_call_algo.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "vcf/vcf_header.h"

namespace {

// Inner quotes are not escaped, so the text must not contain a double quote.
std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

// The temporary string from quoted lives until the call's full expression ends, so its c_str()
// stays valid while addDef runs.
void filter(VCFHeader& header, const char* id, const char* description) {
  header.addDef("FILTER", id, "Description", quoted(description).c_str(), nullptr);
}

}  // namespace

// PASS gets a definition too, as set_filters writes that name when a record has no other filter.
void add_somatic_filter_lines(VCFHeader& header) {
  filter(header, "PASS", "Accept as a confident somatic mutation");
  filter(header, "alt_allele_in_normal", "Evidence seen in the normal sample");
  filter(header, "clustered_events", "Clustered events observed in the tumor");
  filter(header, "germline_risk", "Evidence indicates this site is germline, not somatic");
  filter(header, "homologous_mapping_event", "More than three events were observed in the tumor");
  filter(header, "multi_event_alt_allele_in_normal", "Multiple events observed in tumor and normal");
  filter(header, "panel_of_normals", "Seen in at least 2 samples in the panel of normals");
  filter(header, "str_contraction", "Site filtered due to contraction of short tandem repeat region");
  filter(header, "t_lod_fstar", "Tumor does not meet likelihood threshold");
  filter(header, "triallelic_site", "Site filtered because more than two alt alleles pass tumor LOD");
  filter(header, "low_t_alt_frac", "Site filtered due to low alt allele fraction");
}

// DB is declared with 0 values because a VCF Flag is stated by its presence alone. MIN_ED and
// MAX_ED are Integer although add_event_counts writes "." for a lone record; that is VCF's missing
// value.
void add_somatic_site_info_lines(VCFHeader& header) {
  header.addInfo("DB", "0", "Flag", quoted("dbSNP Membership").c_str());
  header.addInfo("ECNT", "1", "Integer", quoted("Number of events in this haplotype").c_str());
  header.addInfo("HCNT", "1", "Integer", quoted("Number of haplotypes that support this variant").c_str());
  header.addInfo("MAX_ED", "1", "Integer", quoted("Maximum distance between events in this active region").c_str());
  header.addInfo("MIN_ED", "1", "Integer", quoted("Minimum distance between events in this active region").c_str());
  header.addInfo("NLOD", "1", "Float", quoted("Normal LOD score").c_str());
  header.addInfo("PON", "1", "Integer", quoted("Count from Panel of Normals").c_str());
  header.addInfo("TLOD", "1", "Float", quoted("Tumor LOD score").c_str());
}

void add_clustered_read_position_filter(VCFHeader& header) {
  filter(header, "clustered_read_position", "Evidence for somatic variant clusters near the ends of reads");
}

void add_strand_bias_lines(VCFHeader& header) {
  filter(header, "strand_artifact", "Evidence for alt allele comes from one read direction only");
  header.addInfo("TLOD_FWD", "1", "Float", quoted("TLOD from forward reads only").c_str());
  header.addInfo("TLOD_REV", "1", "Float", quoted("TLOD from reverse reads only").c_str());
  header.addInfo("TUMOR_SB_POWER_FWD", "1", "Float", quoted("Strand bias power for forward reads").c_str());
  header.addInfo("TUMOR_SB_POWER_REV", "1", "Float", quoted("Strand bias power for reverse reads").c_str());
}

void remove_germline_info_annotations(VariantCallAlgo& algo) {
  for (const char* id : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                         "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
    algo.removeInfoAnnotation(id);
}

// Makes the tumor the first output column and the normal the second, replacing the columns set
// before. sampleIndex maps a sample id to its column, with -1 for no column: tumorIndex 2 and
// normalIndex 0 give sampleIndex[2] = 0 and sampleIndex[0] = 1. A negative index leaves its sample
// out, so a run without a normal gets one column.
void set_tumor_normal_columns(VariantCallAlgo& algo, const std::string& tumor, int32_t tumorIndex,
                              const std::string& normal, int32_t normalIndex) {
  algo.sampleNames.clear();
  algo.sampleIds.clear();
  // Clears the entries but keeps the vector's size, so ids of samples that are not written still
  // look up as -1.
  std::fill(algo.sampleIndex.begin(), algo.sampleIndex.end(), -1);
  auto column = [&](const std::string& sample, int32_t id) {
    if (id < 0) return;
    // Grows the map for an id beyond its end; the gap is filled with -1 and not 0, which would
    // point at the first column.
    if (static_cast<size_t>(id) >= algo.sampleIndex.size()) algo.sampleIndex.resize(id + 1, -1);
    // Read before the push below, so the size is the index the new name is about to take.
    algo.sampleIndex[id] = static_cast<int>(algo.sampleNames.size());
    algo.sampleNames.push_back(sample);
    algo.sampleIds.push_back(id);
    algo.header.addSample(sample.c_str());
  };
  column(tumor, tumorIndex);
  column(normal, normalIndex);
}

void open_somatic_vcf_writer(VariantCallAlgo& algo) {
  const GenomeIndex::Param index{"vcf", algo.ctx->mode == kModeShardedTraversal, false, false};
  algo.writer = VariantCallAlgo::createWriter(algo.name, algo.outputPath, algo.splitGroups, algo.header, index);
  auto groups = algo.header.getContigMap();
  // Only the first group of the contig map is used, and an empty map sets no contigs.
  if (!groups.empty()) algo.writer->setContigs(groups.begin()->second);
  // Asynchronous writing is asked for only when the pool has at least two threads.
  if (algo.ctx->pool && algo.ctx->pool->thread_count() >= 2) algo.writer->setAsync(algo.ctx->pool);
  // Comes last, after the contigs and the asynchronous mode are set on the writer.
  algo.writer->writeHeader(algo.header);
}

// Writes the column row once, into the final table; ShardPieces::open puts none into its pieces,
// so appended rows follow this single header. The caller owns the returned handle, and a failed
// write here shows up when close_text_table checks the stream.
FILE* open_area_info_table(const std::string& algo, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw RuntimeError(algo + ": failed to create area info file.");
  std::fputs(
      "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy"
      "\thap_cnt\tphase_span\n",
      f);
  return f;
}

void close_text_table(const std::string& algo, const std::string& path, FILE*& f) {
  if (!f) return;
  // The caller's handle is cleared before anything can throw, so a later cleanup such as
  // ~ShardPieces does not close the stream twice.
  FILE* closing = f;
  f = nullptr;
  // The error flag has to be read while the stream is still open, and errno saved before fclose
  // can overwrite it.
  const bool failed = std::ferror(closing) != 0;
  const int err = errno;
  // fclose stands first in the condition so the stream is closed even after an earlier write
  // error. It also flushes the buffer, so a full disk may be noticed only here. An earlier error
  // is reported with the saved errno, or EIO if that is 0.
  if (std::fclose(closing) != 0 || failed)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s", algo.c_str(), path.c_str(),
                              std::strerror(failed ? (err ? err : EIO) : errno)));
}

void request_somatic_annotations(VariantCallAlgo& algo, bool phasing) {
  // Their builders serve the somatic callers ahead of the generic ones of
  // the same IDs, which would write germline values.
  for (const char* id : {"AD", "ALT_F1R2", "ALT_F2R1", "FOXOG", "QSS", "REF_F1R2", "REF_F2R1"})
    algo.addFormatAnnotation(id);
  for (const char* id : {"RPA", "RU", "STR"}) algo.addInfoAnnotation(id);
  // Without phasing these two are actively removed, so an earlier request for them does not
  // survive.
  for (const char* id : {"PID", "PGT"}) {
    if (phasing)
      algo.addFormatAnnotation(id);
    else
      algo.removeFormatAnnotation(id);
  }
}

// Accepts a model word or the path of an existing file, and sets only the matching output: a word
// leaves file alone, a path leaves level alone. Words are tried first, so a file named like one of
// them is not picked up by that name.
void read_pcr_indel_model(Algo& algo, const char* text, int32_t& level, std::string& file) {
  // The position in this list becomes the level, for example AGGRESSIVE gives 2, so the order must
  // not change.
  const int w = option_word_index(text, {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"});
  if (w >= 0) {
    level = w;
  } else if (access(text, F_OK) == 0) {
    file = text;
    algo.claimInput(text, "PCR indel model file");
  } else {
    throw InvalidArgument(algo.name + ": invalid PCR indel model " + text);
  }
}
