#pragma once
// The last step of a Kelsomir run: one output VCF from the small-variant
// calls and the structural-variant calls. The small-variant file is streamed
// a line at a time (calls of an earlier run are read once before, to find
// where each contig begins); only the SV records that passed their filters
// are held and sorted. Small variants inside the masked range of a
// neighbouring SV are dropped, both kinds are written in reference order with a fresh index, and
// the intermediate files go unless the user named or kept them.
#include <cstdint>
#include <string>
#include <vector>

#include "genome/locus.h"

struct VCFEvent;
class VCFWriter;

// One data line held during the merge.
struct MergeRecord {
  std::string line;       // as read, newline included
  int32_t contig = -1;    // index in the reference contig list
  uint32_t start = 0;     // POS - 1
  uint32_t end = 0;       // exclusive: INFO END when present, else start + length of REF
  int32_t maskStart = 0;  // SV records only: the range whose small variants are dropped
  int32_t maskEnd = 0;
};

// The masked range of a parsed SV record: its span (INFO END when present),
// widened by the confidence intervals of an IMPRECISE call (the lower bound
// of CIPOS, the upper bound of CIEND), then by `ext` on both sides; it never
// starts below 0 and its end saturates at INT32_MAX.
void svMaskRange(const VCFEvent& ev, int ext, int& maskStart, int& maskEnd);

// Appends one record to the output and to its index, ending the previous
// contig's index block and starting one for the record's contig when the
// contig changes. lastContig is -1 before the first record.
void writeMergedRecord(const MergeRecord& rec, VCFWriter& writer, int& lastContig,
                       const std::vector<Contig>& contigs);

// Removes the file, then the index files its name implies (".gz" -> ".tbi",
// ".vcf" -> ".idx", ".bam" -> ".bai", ...). Stops at the first name that
// cannot be removed: 0, or -1 then. A missing file thus keeps its index.
int removeOutputFile(const std::string& path);

// What a merge reads and writes.
struct KelsomirMergeFiles {
  std::string output;
  std::string small_variant;  // the small-variant caller's VCF
  std::string sv_vcf;         // the SV stage's VCF
  std::string sv_data;        // SV evidence files; empty when none
  std::string sv_mate;
  // Files named by the user stay after the merge.
  bool user_small_variant = false;
  bool user_sv_data = false;
  bool user_sv_mate = false;
  bool keep_tmp_output = false;
  int32_t sv_mask_ext = 0;  // 0: no small variant is dropped
  // The small-variant file was made by an earlier run (the solver stage's
  // --pre_output), perhaps over a reference that listed the contigs in
  // another order: it is read contig by contig in this reference's order.
  bool small_variant_any_contig_order = false;
};

// The whole merge; `contigs` is the reference's contig list, whose order the
// output follows, and whose lengths the output's header gives a contig of its
// records that the inputs' headers do not list. Throws RuntimeError: an input
// that cannot be opened, a read error, a record that cannot be parsed, a
// CHROM that is not a reference contig, a small-variant file out of genome
// order (with small_variant_any_contig_order, a contig in more than one
// stretch or a record before the one above it on its contig). A fault of the
// headers, of the SV records or (with small_variant_any_contig_order) of a
// small variant's line or contig ends it before the output is opened; after
// a later failure the output and its index are removed. Every input stays.
void merge_kelsomir_outputs(const std::string& algoName, const KelsomirMergeFiles& files,
                            const std::vector<Contig>& contigs);
