// The indel, multi-allelic and summary evaluators: IndelLengthHistogram,
// IndelSummary, MultiallelicSummary and VariantSummary. They count only
// pairs that hold an evaluation record.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "algo/vcmetrics/evaluator_counters.h"
#include "algo/vcmetrics/variant_evaluator.h"

using Info = VariantEvaluator::AlleleInfo;
using Pair = VariantEvaluator::RecordPair;
using Evaluation = VariantEvaluator::Evaluation;
using ColumnDef = VariantEvaluator::ColumnDef;
using vceval::as;
using vceval::counters;
using vceval::ratio;

namespace {

// Adds the ints of `from` into `into`, field by field.
template <class C>
void add_ints(std::unique_ptr<Evaluation>& into, const std::unique_ptr<Evaluation>& from) {
  // Slots start as null pointers and are handed to update that way, so this goes through counters
  // to reach the target. The source is dereferenced directly and must not be null.
  int* x = counters<C>(into).v;
  const int* y = as<C>(*from).v;
  for (size_t i = 0; i < sizeof(C::v) / sizeof(int); ++i) x[i] += y[i];
}

// Tallies genotypeCodes over the samples: code 3 adds to het, code 2 to homVar, and other codes
// add to neither. Codes 0, 3, 3, 2 give het 2 and homVar 1. Both outputs are reset here, so
// callers may pass uninitialised ints.
void het_homvar(const Info& info, int& het, int& homVar) {
  // One buffer per thread: evaluators are shared by the engines, so a plain static buffer would be
  // written concurrently.
  thread_local std::vector<int> codes;
  genotypeCodes(info, codes);
  het = homVar = 0;
  for (int c : codes) {
    het += c == 3;
    homVar += c == 2;
  }
}

// ---- IndelLengthHistogram ----

class IndelLengthHistogram : public VariantEvaluator::Evaluator {
 public:
  struct Counters : Evaluation {
    int v[21] = {};  // length difference -10 ... +10; the middle bin counts them all
  };
  const char* name() const override { return "IndelLengthHistogram"; }
  const char* description() const override { return "Indel length histogram"; }
  // One row for each length from -10 to +10 except 0, which cannot occur.
  int rowsPerEvaluation() const override { return 20; }
  void update(std::unique_ptr<Evaluation>& slot, const Pair& p) const override {
    const Info& e = p.eval;
    // Accepts records with one alternate that share the first base, where one allele is exactly
    // one base long and the lengths differ. The zero-length tests come first because ref[0] and
    // alt1[0] are read after them. A to ATT passes with difference 2; ATT to AT is rejected since
    // neither allele has length 1.
    if (!e.event || e.type != VariantEvaluator::kIndel || e.refLen == 0 || e.alt1Len == 0 || e.ref[0] != e.alt1[0] ||
        e.nAlt != 1 || (e.refLen != 1 && e.alt1Len != 1) || e.refLen == e.alt1Len)
      return;
    const int d = e.alt1Len - e.refLen;
    // Longer events leave before the slot is touched, so they are missing from the total in the
    // middle bin too, and the frequencies are shares of the lengths shown.
    if (d < -10 || d > 10) return;
    Counters& c = counters<Counters>(slot);
    c.v[d + 10]++;
    // Bin 10 stands for difference 0, which the filter above rejects, so it is free to serve as
    // the denominator in print.
    c.v[10]++;
  }
  void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const override {
    add_ints<Counters>(into, from);
  }
  const std::vector<ColumnDef>& columns() const override {
    static const std::vector<ColumnDef> cols = {{"Length", "%d"}, {"Freq", "%.2f"}};
    return cols;
  }
  void print(FILE* out, const Evaluation& e, int row) const override {
    const Counters& c = as<Counters>(e);
    // Skips length 0: rows 0 to 9 map to -10 to -1 and rows 10 to 19 to 1 to 10. Row 10 therefore
    // gives length 1, read from bin 11.
    const int len = row < 10 ? row - 10 : row - 9;
    std::fprintf(out, "\t%d\t%.2f", len, ratio(c.v[len + 10], c.v[10]));
  }
};

// ---- IndelSummary ----

class IndelSummary : public VariantEvaluator::Evaluator {
 public:
  // Indexes into v. ins1 to ins3 and del1 to del3 must stay consecutive and ascending because
  // classifySize computes offsets from ins1 and del1. kFields must stay last, as it sizes the
  // array.
  enum Field {
    n_SNPs, n_singleton_SNPs, n_indels, n_singleton_indels, n_indels_matching_gold_standard, nIndelSites,
    n_multiallelic_indel_sites, n_novel_indels, n_insertions, n_deletions, n_large_deletions, n_large_insertions,
    n_coding_indels_frameshifting, n_coding_indels_in_frame, snpHets, snpHomVars, indelHets, indelHomVars, ins1,
    ins2, ins3, del1, del2, del3, kFields
  };
  struct Counters : Evaluation {
    int v[kFields] = {};
  };
  const char* name() const override { return "IndelSummary"; }
  const char* description() const override { return "Evaluation summary for indels"; }
  // Files one alternate by its length difference d against the reference. d = 2 raises
  // n_insertions and ins2; d = -3 raises n_deletions and, through del1 + 3 - 1, del3; d = 12
  // raises n_insertions and n_large_insertions. A difference of exactly 10 is not large, and 0
  // changes nothing.
  static void classifySize(int* v, int d) {
    if (d > 0) {
      v[n_insertions]++;
      if (d > 10) v[n_large_insertions]++;
      if (d <= 3) v[ins1 + d - 1]++;
    } else if (d < 0) {
      v[n_deletions]++;
      if (d < -10) v[n_large_deletions]++;
      if (d >= -3) v[del1 - d - 1]++;
    }
  }
  void update(std::unique_ptr<Evaluation>& slot, const Pair& p) const override {
    const Info& e = p.eval;
    if (!e.event) return;
    // Taken before the type test, so an event of another type still reaches the slot and can yield
    // a row of zeros.
    int* v = counters<Counters>(slot).v;
    if (e.type != VariantEvaluator::kSnp && e.type != VariantEvaluator::kIndel) return;
    int het, homVar;
    het_homvar(e, het, homVar);
    // Exactly one sample is het and none is homVar. A single homVar sample does not qualify.
    const bool singleton = het == 1 && homVar == 0;
    if (e.type == VariantEvaluator::kSnp) {
      // Adds alternates, not sites: a SNP record with two alternates adds 2 here, but at most 1 to
      // n_singleton_SNPs below.
      v[n_SNPs] += e.nAlt;
      v[snpHets] += het;
      v[snpHomVars] += homVar;
      v[n_singleton_SNPs] += singleton;
      return;
    }
    // Counts records, unlike n_indels, which sums alternates. It is the denominator for the share
    // of multi-allelic sites.
    v[nIndelSites]++;
    v[indelHets] += het;
    v[indelHomVars] += homVar;
    if (e.nAlt == 1) {
      classifySize(v, e.alt1Len - e.refLen);
    } else {
      v[n_multiallelic_indel_sites]++;
      thread_local std::vector<AlleleText> alleles;
      splitAlleles(e, alleles);
      // Entry 0 is skipped, and each alternate is sized on its own. With refLen 3 and alternates
      // of lengths 1 and 5, the differences -2 and 2 raise del2 and ins2.
      for (size_t i = 1; i < alleles.size(); ++i) classifySize(v, alleles[i].len - e.refLen);
    }
    v[n_indels] += e.nAlt;
    if (singleton) v[n_singleton_indels] += e.nAlt;
    // Novel means the pairing left the comparison side without an event. A track number may still
    // be set there, so the event is what must be tested.
    if (!p.comp.event) v[n_novel_indels] += e.nAlt;
  }
  void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const override {
    add_ints<Counters>(into, from);
  }
  const std::vector<ColumnDef>& columns() const override {
    // The order must match the arguments in print. writeReport copies these formats into the table
    // header, while print formats the values itself.
    static const std::vector<ColumnDef> cols = {{"n_SNPs", "%d"},
                                                {"n_singleton_SNPs", "%d"},
                                                {"n_indels", "%d"},
                                                {"n_singleton_indels", "%d"},
                                                {"n_indels_matching_gold_standard", "%d"},
                                                {"gold_standard_matching_rate", "%s"},
                                                {"n_multiallelic_indel_sites", "%s"},
                                                {"percent_of_sites_with_more_than_2_alleles", "%s"},
                                                {"SNP_to_indel_ratio", "%s"},
                                                {"SNP_to_indel_ratio_for_singletons", "%s"},
                                                {"n_novel_indels", "%d"},
                                                {"indel_novelty_rate", "%s"},
                                                {"n_insertions", "%s"},
                                                {"n_deletions", "%s"},
                                                {"insertion_to_deletion_ratio", "%s"},
                                                {"n_large_deletions", "%s"},
                                                {"n_large_insertions", "%s"},
                                                {"insertion_to_deletion_ratio_for_large_indels", "%s"},
                                                {"n_coding_indels_frameshifting", "%s"},
                                                {"n_coding_indels_in_frame", "%s"},
                                                {"frameshift_rate_for_coding_indels", "%s"},
                                                {"SNP_het_to_hom_ratio", "%s"},
                                                {"indel_het_to_hom_ratio", "%s"},
                                                {"ratio_of_1_and_2_to_3_bp_insertions", "%s"},
                                                {"ratio_of_1_and_2_to_3_bp_deletions", "%s"}};
    return cols;
  }
  void print(FILE* out, const Evaluation& e, int) const override {
    const int* v = as<Counters>(e).v;
    // The three calls write 10, 10 and 5 fields, which together fill the 25 columns in order. A
    // field added here needs a matching entry in columns().
    std::fprintf(out, "\t%d\t%d\t%d\t%d\t%d\t%.2f\t%d\t%.2f\t%.2f\t%.2f", v[n_SNPs], v[n_singleton_SNPs],
                 v[n_indels], v[n_singleton_indels], v[n_indels_matching_gold_standard],
                 100 * ratio(v[n_indels_matching_gold_standard], v[n_indels]), v[n_multiallelic_indel_sites],
                 100 * ratio(v[n_multiallelic_indel_sites], v[nIndelSites]), ratio(v[n_SNPs], v[n_indels]),
                 ratio(v[n_singleton_SNPs], v[n_singleton_indels]));
    std::fprintf(out, "\t%d\t%.2f\t%d\t%d\t%.2f\t%d\t%d\t%.2f\t%d\t%d", v[n_novel_indels],
                 100 * ratio(v[n_novel_indels], v[n_indels]), v[n_insertions], v[n_deletions],
                 ratio(v[n_insertions], v[n_deletions]), v[n_large_deletions], v[n_large_insertions],
                 ratio(v[n_large_insertions], v[n_large_deletions]), v[n_coding_indels_frameshifting],
                 v[n_coding_indels_in_frame]);
    // The last two fields divide the 1 and 2 base events by the 3 base events: ins1 = 4, ins2 = 2
    // and ins3 = 3 give 2.00.
    std::fprintf(out, "\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f",
                 100 * ratio(v[n_coding_indels_frameshifting],
                             v[n_coding_indels_frameshifting] + v[n_coding_indels_in_frame]),
                 ratio(v[snpHets], v[snpHomVars]), ratio(v[indelHets], v[indelHomVars]),
                 ratio(v[ins1] + v[ins2], v[ins3]), ratio(v[del1] + v[del2], v[del3]));
  }
};

// ---- MultiallelicSummary ----

class MultiallelicSummary : public VariantEvaluator::Evaluator {
 public:
  enum Field { nSNPs, nMultiSNPs, nIndels, nMultiIndels, nTi, nTv, knownSNPsPartial, knownSNPsComplete, kFields };
  struct Counters : Evaluation {
    int v[kFields] = {};
  };
  explicit MultiallelicSummary(const uint64_t* loci) : loci_(loci) {}
  const char* name() const override { return "MultiallelicSummary"; }
  const char* description() const override { return "Evaluation summary for multi-allelic variants"; }
  void update(std::unique_ptr<Evaluation>& slot, const Pair& p) const override {
    const Info& e = p.eval;
    if (!e.event || (e.type != VariantEvaluator::kSnp && e.type != VariantEvaluator::kIndel)) return;
    int* v = counters<Counters>(slot).v;
    const bool snp = e.type == VariantEvaluator::kSnp;
    // Counts one per record whatever its number of alternates, so nMultiSNPs / nSNPs and
    // nMultiIndels / nIndels are shares of sites.
    v[snp ? nSNPs : nIndels]++;
    if (e.nAlt <= 1) return;
    if (!snp) {
      v[nMultiIndels]++;
      return;
    }
    v[nMultiSNPs]++;
    // Two buffers, because the alternates of both sides are compared with each other below.
    thread_local std::vector<AlleleText> alleles, compAlleles;
    splitAlleles(e, alleles);
    // Each alternate is judged by its first base against the first reference base, so reference A
    // with alternates G and T adds one to nTi and one to nTv. An empty alternate goes to nTv; its
    // length is tested before its text is read.
    for (size_t i = 1; i < alleles.size(); ++i)
      v[alleles[i].len > 0 && isTransition(e.ref[0], alleles[i].text[0]) ? nTi : nTv]++;
    if (!p.comp.event) return;
    splitAlleles(p.comp, compAlleles);
    // Number of evaluation alternates also present among the comparison alternates; the break
    // counts each at most once. With G and T against G the result is 1 of 2, a partial match.
    // Against G, T and C it is 2 of 2, so extra comparison alternates do not prevent a complete
    // match.
    size_t found = 0;
    for (size_t i = 1; i < alleles.size(); ++i)
      for (size_t j = 1; j < compAlleles.size(); ++j)
        if (alleles[i] == compAlleles[j]) {
          ++found;
          break;
        }
    if (found == alleles.size() - 1)
      v[knownSNPsComplete]++;
    else if (found > 0)
      v[knownSNPsPartial]++;
  }
  void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const override {
    add_ints<Counters>(into, from);
  }
  const std::vector<ColumnDef>& columns() const override {
    static const std::vector<ColumnDef> cols = {
        {"nProcessedLoci", "%d"},         {"nSNPs", "%d"},   {"nMultiSNPs", "%d"},
        {"processedMultiSnpRatio", "%.5f"}, {"variantMultiSnpRatio", "%.3f"}, {"nIndels", "%d"},
        {"nMultiIndels", "%d"},           {"processedMultiIndelRatio", "%.5f"},
        {"variantMultiIndelRatio", "%.3f"}, {"nTi", "%d"},   {"nTv", "%d"},
        {"TiTvRatio", "%.2f"},            {"knownSNPsPartial", "%d"}, {"knownSNPsComplete", "%d"},
        {"SNPNoveltyRate", "%s"}};
    return cols;
  }
  void print(FILE* out, const Evaluation& e, int) const override {
    const int* v = as<Counters>(e).v;
    const uint64_t P = *loci_;
    // The locus count divides the processed ratios, and the site count of the same kind divides
    // the variant ratios.
    std::fprintf(out, "\t%lu\t%d\t%d\t%.5f\t%.3f\t%d\t%d\t%.5f\t%.3f", P, v[nSNPs], v[nMultiSNPs],
                 ratio(v[nMultiSNPs], P), ratio(v[nMultiSNPs], v[nSNPs]), v[nIndels], v[nMultiIndels],
                 ratio(v[nMultiIndels], P), ratio(v[nMultiIndels], v[nIndels]));
    // Partial matches count as known in the last field: 10 multi-allelic SNPs with 2 partial and 3
    // complete matches give 50.00.
    std::fprintf(out, "\t%d\t%d\t%.2f\t%d\t%d\t%.2f", v[nTi], v[nTv], ratio(v[nTi], v[nTv]), v[knownSNPsPartial],
                 v[knownSNPsComplete],
                 100 - 100 * ratio(v[knownSNPsPartial] + v[knownSNPsComplete], v[nMultiSNPs]));
  }

 private:
  // Not owned. It is dereferenced in print, not at construction, so the counter may still grow
  // while records are counted but must outlive this object.
  const uint64_t* loci_;
};

// ---- VariantSummary ----

class VariantSummary : public VariantEvaluator::Evaluator {
 public:
  // Offset of a record within each run of three in Counters::r.
  enum Group { kSnpGroup, kIndelGroup, kSvGroup };
  struct Record {
    // ti and tv are raised for SNPs with one alternate. dp is a number of records that mention DP,
    // not a sum of depths.
    int count = 0, known = 0, ti = 0, tv = 0, dp = 0;
  };
  // Three records (SNP, INDEL, SV) for the call set, then three per sample.
  struct Counters : Evaluation {
    // Holds 3 * (samples + 1) entries: group g of the call set is at g, and group g of sample s at
    // 3 * (s + 1) + g. Two samples need 9 entries.
    std::vector<Record> r;
  };
  explicit VariantSummary(const uint64_t* loci) : loci_(loci) {}
  const char* name() const override { return "VariantSummary"; }
  const char* description() const override { return "1000 Genomes Phase I summary of variants table"; }

  // Adds over the common length, so the target must be at least as long as the source or the
  // counts of the last samples are dropped. Both callers arrange this.
  static void addInto(Counters& into, const Counters& from) {
    for (size_t i = 0; i < from.r.size() && i < into.r.size(); ++i) {
      Record& a = into.r[i];
      const Record& b = from.r[i];
      a.count += b.count;
      a.known += b.known;
      a.ti += b.ti;
      a.tv += b.tv;
      a.dp += b.dp;
    }
  }

  void update(std::unique_ptr<Evaluation>& slot, const Pair& p) const override {
    const Info& e = p.eval;
    if (!e.event) return;
    int group;
    if (e.type == VariantEvaluator::kSnp) {
      group = kSnpGroup;
    } else if (e.type == VariantEvaluator::kIndel) {
      group = kIndelGroup;
      if (e.nAlt == 1) {
        // A difference of 50 stays an indel and 51 becomes an SV, in either direction.
        if (std::abs(e.alt1Len - e.refLen) > 50) group = kSvGroup;
      } else {
        thread_local std::vector<AlleleText> alleles;
        splitAlleles(e, alleles);
        // One alternate past the limit moves the whole record to the SV group, as a record is
        // counted in a single group.
        for (size_t i = 1; i < alleles.size(); ++i)
          if (std::abs(alleles[i].len - e.refLen) > 50) group = kSvGroup;
      }
    } else if (e.type == VariantEvaluator::kSymbolic) {
      group = kSvGroup;
    } else {
      return;
    }
    // Three-way: 1 for a transition, 0 for a transversion, -1 for records that belong in neither,
    // such as indels and multi-allelic SNPs.
    const int tiFlag =
        e.type == VariantEvaluator::kSnp && e.nAlt == 1 ? (isTransition(e.ref[0], e.alt1[0]) ? 1 : 0) : -1;
    thread_local std::vector<int> codes;
    genotypeCodes(e, codes);
    const size_t need = 3 * (codes.size() + 1);
    // Created by hand because the vector must be sized for the samples before it is indexed.
    if (!slot) {
      auto c = std::make_unique<Counters>();
      c->r.resize(need);
      slot = std::move(c);
    }
    Counters& c = static_cast<Counters&>(*slot);
    // Records from different tracks can share a slot and differ in sample count. The larger layout
    // keeps old counts in place, since a sample's index does not depend on the total.
    if (c.r.size() < need) {
      auto bigger = std::make_unique<Counters>();
      bigger->r.resize(need);
      addInto(*bigger, c);
      slot = std::move(bigger);
    }
    // Taken afresh: if the slot was replaced above, the reference c points to a destroyed object.
    Counters& cs = static_cast<Counters&>(*slot);
    auto count = [&](Record& r) {
      r.count++;
      if (tiFlag == 1) r.ti++;
      if (tiFlag == 0) r.tv++;
    };
    Record& all = cs.r[group];
    count(all);
    // Known is tracked for the call set alone; the sample records leave it at 0.
    if (p.comp.event) all.known++;
    if (std::strstr(e.event->column(5), "DP=")) all.dp++;
    // The column count is tested first, so column 6 is read only if the record has at least seven
    // columns.
    const bool formatDp = e.event->ncol >= 7 && std::strstr(e.event->column(6), "DP");
    for (size_t s = 0; s < codes.size(); ++s) {
      // Codes 0 and 1 add nothing for the sample; 2 and 3 are the codes that het_homvar counts as
      // homVar and het.
      if (codes[s] == 0 || codes[s] == 1) continue;
      // Sample 1 in the indel group lands at 3 * 2 + 1 = 7.
      Record& r = cs.r[3 * (s + 1) + group];
      count(r);
      if (formatDp) r.dp++;
    }
  }
  void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const override {
    if (!into) {
      into = std::move(from);
      return;
    }
    // Makes the longer vector the target, as addInto needs. Exchanging the owners is fine for the
    // caller, which keeps into and resets from afterwards.
    if (static_cast<Counters&>(*into).r.size() < static_cast<Counters&>(*from).r.size()) std::swap(into, from);
    addInto(static_cast<Counters&>(*into), static_cast<Counters&>(*from));
  }
  const std::vector<ColumnDef>& columns() const override {
    static const std::vector<ColumnDef> cols = {
        {"nSamples", "%d"},         {"nProcessedLoci", "%d"},    {"nSNPs", "%d"},
        {"TiTvRatio", "%.2f"},      {"SNPNoveltyRate", "%s"},    {"nSNPsPerSample", "%d"},
        {"TiTvRatioPerSample", "%.2f"}, {"SNPDPPerSample", "%.1f"}, {"nIndels", "%d"},
        {"IndelNoveltyRate", "%s"}, {"nIndelsPerSample", "%d"},  {"IndelDPPerSample", "%.1f"},
        {"nSVs", "%d"},             {"SVNoveltyRate", "%s"},     {"nSVsPerSample", "%d"}};
    return cols;
  }
  void print(FILE* out, const Evaluation& e, int) const override {
    const std::vector<Record>& r = as<Counters>(e).r;
    // With call-set records alone (size 3) this is 1, not 0, to keep the divisions below defined;
    // the loop bound then stops the loop before any sample is read. Size 9 gives 2.
    const int nSamples = r.size() >= 6 ? int(r.size() / 3) - 1 : 1;
    int counts[3] = {}, dps[3] = {};
    double titv = 0;
    for (int s = 0; s < nSamples && size_t(3 * (s + 1) + 2) < r.size(); ++s) {
      for (int g = 0; g < 3; ++g) {
        counts[g] += r[3 * (s + 1) + g].count;
        dps[g] += r[3 * (s + 1) + g].dp;
      }
      // Sums the samples' own ratios, so the printed value is their mean, not the ratio of the
      // pooled counts: 2.0 and 3.0 give 2.50.
      titv += ratio(r[3 * (s + 1)].ti, r[3 * (s + 1)].tv);
    }
    const Record& S = r[kSnpGroup];
    const Record& I = r[kIndelGroup];
    const Record& V = r[kSvGroup];
    // The per-sample counts use integer division, so 7 SNPs over 2 samples print as 3, while the
    // DP average is converted first and keeps its fraction.
    std::fprintf(out, "\t%d\t%lu\t%d\t%.2f\t%.2f\t%d\t%.2f\t%.1f", nSamples, *loci_, S.count, ratio(S.ti, S.tv),
                 100 - 100 * ratio(S.known, S.count), counts[0] / nSamples, titv / nSamples,
                 double(dps[0]) / nSamples);
    std::fprintf(out, "\t%d\t%.2f\t%d\t%.1f\t%d\t%.2f\t%d", I.count, 100 - 100 * ratio(I.known, I.count),
                 counts[1] / nSamples, double(dps[1]) / nSamples, V.count, 100 - 100 * ratio(V.known, V.count),
                 counts[2] / nSamples);
  }

 private:
  const uint64_t* loci_;
};

}  // namespace

EvaluatorPtr makeIndelLengthHistogram() { return std::make_unique<IndelLengthHistogram>(); }
EvaluatorPtr makeIndelSummary() { return std::make_unique<IndelSummary>(); }
// The caller keeps ownership of the counter, which has to stay alive until the last print.
EvaluatorPtr makeMultiallelicSummary(const uint64_t* processedLoci) {
  return std::make_unique<MultiallelicSummary>(processedLoci);
}
EvaluatorPtr makeVariantSummary(const uint64_t* processedLoci) { return std::make_unique<VariantSummary>(processedLoci); }
