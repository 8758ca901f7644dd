#pragma once
// The tumour LOD kernels of the pileup somatic caller and the read checks
// its pileups use: the log-odds of an alternate allele at a fraction against
// the reference-only model, summed per base or over a pileup view, whether a
// read is too noisy to count as clean evidence, and the read dump of the
// debug output.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>
#include <vector>

#include "algo/somatic/likelihood_tables.h"
#include "genome/locus.h"
#include "reads/read.h"

// One read base (or deletion) at a position of a pileup.
struct TNsnvPileupElement {
  // Bits of flags.
  enum : uint32_t {
    kTumor = 1,
    kForward = 2,
    kReverse = 4,
    kKept = 8,            // kept by the mate-overlap rule
    kQualityPass = 16,    // quality at least min_base_qual (never a deletion)
    kMapped = 32,         // mapping quality not 0
    kCleanRead = 64,      // the read is not noisy
    kBase = 128,          // a base, not a deletion
    kNearDeletion = 256,  // a tumour base within 5 read positions of a deletion
    kNearInsertion = 512,
  };
  uint32_t flags = 0;
  double error = 0;  // 10^(-q/10); 1e-6 for a deletion
  const Read* read = nullptr;
  uint8_t base = 0;  // 0..3; 0 for a deletion
  uint8_t qual = 0;  // 60 for a deletion
};

// log10 P(read base b of quality q | alternate k at fraction f over
// reference r): the reference and the alternate share the reads by the
// fraction, any other base is an error of the quality.
double tumor_lod_alt_term(const LikelihoodTables& t, uint8_t r, uint8_t k, uint8_t b, int q, double f);

// The tumour LOD increment of one read base: the term above minus the
// reference-only model's. A base that is neither r nor k adds 0, and so
// does a base of quality 0, which carries no evidence (the reference-only
// model would give a reference base of it log10 0).
double tumor_lod_increment(const LikelihoodTables& t, uint8_t r, uint8_t k, uint8_t b, int q, double f);

// The per-allele state of a position's initial tumour LOD, by alternate
// base A, C, G, T: its allele fraction of the counts, its LOD so far, and
// its state (0 while it is a candidate).
struct TNsnvAlleles {
  double init_frac[4] = {0, 0, 0, 0};
  double init_lod[4] = {0, 0, 0, 0};
  int32_t allele_state[4] = {0, 0, 0, 0};
};

// Adds one read base's increments to every candidate allele's LOD.
void accumulate_tumor_lods_one_base(const LikelihoodTables& t, TNsnvAlleles& site, uint8_t r, uint8_t b, int q);

// What the initial tumour LOD pass of one step reads.
struct InitialLodStep {
  const LikelihoodTables* tables = nullptr;
  int32_t tumor_index = -1;
  int min_base_qual = 0;
  Locus begin = 0, end = 0;  // the step
  const char* ref_window = nullptr;  // reference letters from ref_window_start
  Locus ref_window_start = 0;
  // The candidate positions, ascending, ended by an entry at or past end;
  // rank[i] counts the candidates below begin + i (end - begin + 1 entries).
  const Locus* candidates = nullptr;
  const int32_t* rank = nullptr;
};

// The aligned bases of a tumour read at the candidate positions of a step,
// as (position, base index, quality), adapter read-through of a short
// fragment left out. Reads of other samples and reads without a candidate
// in their span give none.
template <class Visit>
void for_each_candidate_base(const InitialLodStep& step, Read& read, Visit&& visit) {
  const Locus from = std::max(read.pos, step.begin), to = std::min(read.end, step.end);
  if (from >= to || step.rank[from - step.begin] == step.rank[to - step.begin]) return;
  if (!read.rg || read.rg->sampleIndex != step.tumor_index) return;
  unsigned start = from, stop = to;
  read.clipAdapterSpan(start, stop);
  if (start >= stop) return;
  const uint8_t* bases = read.getBases();
  const uint8_t* quals = read.getQuals();
  const Locus* last = step.candidates + step.rank[step.end - step.begin];
  Read::BlockIter it;
  read.initBlockIter(it, start, stop, Read::SNP);
  while (read.nextBlock(it)) {
    for (const Locus* m = std::lower_bound(step.candidates, last, it.start); m < last && *m < it.end; ++m) {
      const uint32_t o = it.qstart + (*m - it.start);
      visit(*m, base_index[bases[o]], static_cast<int>(quals[o]));
    }
  }
}

// Adds the initial tumour LOD increments of the step's tumour reads to the
// candidate alleles of sites (one per position of the step; Site holds the
// TNsnvAlleles fields). Only bases A, C, G, T of quality at least
// min_base_qual from reads of MAPQ above 0 count.
template <class Site>
void accumulate_initial_tumor_lods(const InitialLodStep& step, const std::list<Read*>& reads, Site* sites) {
  for (Read* read : reads) {
    if (read->mapq == 0) continue;
    for_each_candidate_base(step, *read, [&](Locus m, uint8_t b, int q) {
      if (b > 3 || q < step.min_base_qual) return;
      const uint8_t r = base_index[static_cast<uint8_t>(step.ref_window[m - step.ref_window_start])];
      accumulate_tumor_lods_one_base(*step.tables, sites[m - step.begin], r, b, q);
    });
  }
}

// The tumour LOD of alternate a at fraction f over the elements of a pileup
// that carry every bit of mask, in pileup order (quality-0 bases add
// nothing, as in tumor_lod_increment); 0 when none does. With
// debug, one line per counted element goes to standard error.
double pileup_tumor_lod(const LikelihoodTables& t, const std::vector<TNsnvPileupElement>& pileup, uint32_t mask,
                        uint8_t r, uint8_t a, bool debug, double f);

// Whether any CIGAR operation is an insertion or a deletion.
bool cigar_has_indel(const uint32_t* cigar, int n);

// The settings and reference window a noisy-read check needs.
struct NoisyReadCheck {
  float max_read_clip_frac = 0.3f;
  int32_t max_mismatch_qual_sum = 100;
  const char* ref = nullptr;  // reference letters of [ref_start, ref_end)
  Locus ref_start = 0;
  Locus ref_end = 0;
};

// A read is noisy when it is marked XT:A:M or empty, when its soft clips
// make at least max_read_clip_frac of its CIGAR length, or when the
// qualities of its bases that differ from the reference window's letters
// (aligned blocks inside the window) sum to more than max_mismatch_qual_sum.
bool is_noisy_read(Read& read, const NoisyReadCheck& check);

// One SAM-ordered line of a read for the debug output: name, flag, contig,
// start + 1, MAPQ, CIGAR, the contig again, mate start + 1, template
// length, bases, and qualities as quality + 33.
void dump_read(FILE* out, Read& read, const char* contig);
