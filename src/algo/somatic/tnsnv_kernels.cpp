/*
 * Scores read bases under two models, reference only and an alternate sharing the reads at
 * fraction f, and adds the log10 differences up as LODs. The alternate term is the common core:
 * the per-base increment subtracts the table's reference term from it, while the pileup sum keeps
 * both totals apart and subtracts at the end. The noisy-read check runs from tag and length
 * through the CIGAR to a walk over the aligned bases, stopping at the first hit.
 */
#include "algo/somatic/tnsnv_kernels.h"

#include <cmath>
#include <string>

#include "reads/read.h"
#include "sam/bam_record.h"

// The base is compared with r before k. With e = 0.01 and f = 0.25, a reference base gives
// log10(0.7433) = -0.129 and an alternate base log10(0.25) = -0.602.
double tumor_lod_alt_term(const LikelihoodTables& t, uint8_t r, uint8_t k, uint8_t b, int q, double f) {
  const double e = t.error_prob[q];
  if (b == r) return std::log10(f * e / 3 + (1 - f) * (1 - e));
  if (b == k) return std::log10(f * (1 - e) + (1 - f) * e / 3);
  return t.other_base_log[q];
}

double tumor_lod_increment(const LikelihoodTables& t, uint8_t r, uint8_t k, uint8_t b, int q, double f) {
  // A quality-0 base claims an error probability of 1: it is no evidence,
  // and the reference-only model gives a reference base of it log10(0).
  if (q == 0) return 0;
  return tumor_lod_alt_term(t, r, k, b, q, f) - t.ref_model_log[r][k][b][q];
}

void accumulate_tumor_lods_one_base(const LikelihoodTables& t, TNsnvAlleles& site, uint8_t r, uint8_t b, int q) {
  for (uint8_t k = 0; k < 4; ++k)
    if (site.allele_state[k] == 0) site.init_lod[k] += tumor_lod_increment(t, r, k, b, q, site.init_frac[k]);
}

double pileup_tumor_lod(const LikelihoodTables& t, const std::vector<TNsnvPileupElement>& pileup, uint32_t mask,
                        uint8_t r, uint8_t a, bool debug, double f) {
  double alt = 0, ref = 0;
  for (const TNsnvPileupElement& e : pileup) {
    // A deletion carries base 0 and quality 60, so a mask without kBase would score it as an A.
    // Quality 0 is skipped because its reference term can be log10(0), which would make the sum
    // infinite.
    if ((e.flags & mask) != mask || e.qual == 0) continue;
    const double altTerm = tumor_lod_alt_term(t, r, a, e.base, e.qual, f);
    const double refTerm = t.ref_model_log[r][a][e.base][e.qual];
    alt += altTerm;
    ref += refTerm;
    if (debug)
      std::fprintf(stderr,
                   "r_idx=%d alt_idx=%d tumorF=%.6f tmpLODAlt=%.6f tmpLODRef=%.6f tumor_LODAlt0=%.6f "
                   "tumor_LODRef0=%.6f tumor_LODAlt=%.6f tumor_LODRef=%.6f\n",
                   r, a, f, altTerm, refTerm, alt, ref, alt, ref);
  }
  return alt - ref;
}

bool cigar_has_indel(const uint32_t* cigar, int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t op = bam_cigar_op(cigar[i]);
    if (op == BAM_CINS || op == BAM_CDEL) return true;
  }
  return false;
}

namespace {

bool marked_xt_m(Read& read) {
  auto* bamRead = dynamic_cast<BAMRead*>(&read);
  // A read of another type than BAMRead has no tag to look up here and counts as unmarked.
  if (!bamRead) return false;
  const uint8_t* v = bam_aux_find(&bamRead->bam, "XT");
  return v && v[0] == 'A' && v[1] == 'M';
}

bool mostly_clipped(const Read& read, float max_clip_frac) {
  uint32_t clipped = 0, total = 0;
  for (int i = 0; i < read.n_cigar; ++i) {
    const uint32_t len = bam_cigar_oplen(read.cigar[i]);
    total += len;
    if (bam_cigar_op(read.cigar[i]) == BAM_CSOFT_CLIP) clipped += len;
  }
  // A read without CIGAR length is not called clipped, which also avoids 0/0. Otherwise 30S70M
  // gives 30/100, which meets a limit of 0.3.
  if (total == 0) return false;
  return static_cast<float>(clipped) / static_cast<float>(total) >= max_clip_frac;
}

int64_t mismatch_quality_sum(Read& read, const NoisyReadCheck& check) {
  const uint8_t* bases = read.getBases();
  const uint8_t* quals = read.getQuals();
  int64_t sum = 0;
  Read::BlockIter it;
  read.initBlockIter(it, check.ref_start, check.ref_end, Read::SNP);
  while (read.nextBlock(it)) {
    if (it.op != 'M' && it.op != '=' && it.op != 'X') continue;
    // p walks the reference and o the read in step, which holds only inside aligned blocks; hence
    // the skip above.
    for (uint32_t p = it.start, o = it.qstart; p < it.end; ++p, ++o)
      if (bases[o] != static_cast<uint8_t>(check.ref[p - check.ref_start])) sum += quals[o];
  }
  return sum;
}

}  // namespace

bool is_noisy_read(Read& read, const NoisyReadCheck& check) {
  if (marked_xt_m(read) || read.len == 0) return true;
  if (mostly_clipped(read, check.max_read_clip_frac)) return true;
  // The limit itself still passes: with 100, a sum of 100 is not noisy and 101 is.
  return mismatch_quality_sum(read, check) > check.max_mismatch_qual_sum;
}

void dump_read(FILE* out, Read& read, const char* contig) {
  std::fprintf(out, "%s\t%d\t%s\t%d\t", read.name, read.flag, contig, static_cast<int>(read.pos) + 1);
  std::fprintf(out, "%d\t%s\t", read.mapq, read_cigar_string(read).c_str());
  std::fprintf(out, "%s\t%d\t%d\t", contig, read.mpos + 1, read.isize);
  const uint8_t* bases = read.getBases();
  const uint8_t* quals = read.getQuals();
  std::string line(bases, bases + read.len);
  line += '\t';
  for (int i = 0; i < read.len; ++i) line += static_cast<char>(quals[i] + 33);
  line += '\n';
  std::fputs(line.c_str(), out);
}
