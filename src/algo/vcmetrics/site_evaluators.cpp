// The record helpers every evaluator shares, and the site and genotype
// evaluators: CompOverlap, CountVariants, TiTvVariantEvaluator and
// ValidationReport.
#include <cstdio>
#include <cstring>

#include "algo/vcmetrics/evaluator_counters.h"
#include "algo/vcmetrics/variant_evaluator.h"
#include "vcf/vcf_record.h"

using Info = VariantEvaluator::AlleleInfo;
using Pair = VariantEvaluator::RecordPair;
using Evaluation = VariantEvaluator::Evaluation;
using ColumnDef = VariantEvaluator::ColumnDef;
using vceval::as;
using vceval::counters;
using vceval::ratio;

namespace {

// Needs at least one character between the brackets, so "<>" is plain text here.
bool is_symbolic(const char* a, int len) { return len > 2 && a[0] == '<' && a[len - 1] == '>'; }

}  // namespace

// ---- Record helpers ----

Info buildAlleleInfo(const VCFCache::Event* event, int track) {
  // Builds the summary of a record that the evaluators work from. It keeps the event pointer and
  // slices of its text, so it must not outlive the event. The type is the OR of a bit for each
  // ALT: REF A with ALT "G,AT" gives kSnp | kIndel and nAlt 2.
  Info info;
  info.event = event;
  info.track = track;
  const char* ref = event->column(1);
  const int d = int(std::strlen(ref));
  info.ref = ref;
  info.refLen = d;
  // A symbolic REF is replaced by its encoded form of length 1, while d keeps the written length,
  // because the ALT alleles below are compared as written.
  if (is_symbolic(ref, d)) {
    info.ref = encodeSymbolicAllele(ref, d);
    info.refLen = 1;
  }
  const char* a = event->column(2);
  for (bool first = true;; first = false) {
    const char* c = std::strchr(a, ',');
    const int len = c ? int(c - a) : int(std::strlen(a));
    const bool dot = len == 1 && a[0] == '.';
    // "." stands for no alternate allele, so it adds neither to nAlt nor to the type, though it is
    // still stored as alt1 when it comes first.
    if (!dot) info.nAlt++;
    if (first) {
      info.alt1 = a;
      info.alt1Len = len;
      if (is_symbolic(a, len)) {
        info.alt1 = encodeSymbolicAllele(a, len);
        info.alt1Len = 1;
      }
    }
    if (!dot) {
      if (len == d) {
        // An ALT equal to REF adds no bit, so a record with no other ALT keeps type 0 and counts
        // as a reference site.
        if (std::memcmp(a, ref, len) != 0)
          info.type |= len == 1 ? VariantEvaluator::kSnp
                       : len == 2 || !is_symbolic(a, len) ? VariantEvaluator::kMnp
                                                         : VariantEvaluator::kSymbolic;
      } else {
        // Symbolic is asked before indel, since "<DEL>" differs in length from a one-base REF
        // without spelling out a sequence.
        info.type |= is_symbolic(a, len) ? VariantEvaluator::kSymbolic : VariantEvaluator::kIndel;
      }
    }
    if (!c) break;
    a = c + 1;
  }
  return info;
}

// Writes one code per sample: 0 no call, 1 hom-ref, 2 hom-var, 3 het and -1 for anything else. A
// record without sample columns gives a single -1, so the list is never empty.
void genotypeCodes(const Info& info, std::vector<int>& codes) {
  codes.clear();
  const VCFCache::Event& ev = *info.event;
  if (ev.ncol < 8) {
    codes.push_back(-1);
    return;
  }
  const char* s = ev.column(7);
  // Column 7 is read as one stretch holding all sample columns; the offset in col[8] bounds it,
  // less one for the closing character.
  const char* lineEnd = ev.line + ev.col[8] - 1;
  for (;;) {
    const char* t = static_cast<const char*>(std::memchr(s, '\t', lineEnd - s));
    const char* colEnd = t ? t : lineEnd;
    int code = -1;
    // Tested first, because a '.' would stop sscanf and yield -1. A half-missing "./1" does end as
    // -1.
    if (colEnd - s >= 3 && s[0] == '.' && (s[1] == '/' || s[1] == '|') && s[2] == '.') {
      code = 0;
    } else {
      char buf[32];
      const int n = int(colEnd - s) < int(sizeof buf) - 1 ? int(colEnd - s) : int(sizeof buf) - 1;
      std::memcpy(buf, s, n);
      buf[n] = 0;
      int x = 0, y = 0;
      char sep = 0;
      // The genotype is read from the start of the column, where VCF places GT. "0/1:12,9" gives
      // 3, "1/1" gives 2 and "0|0" gives 1. A haploid "1:35" also converts three items, but its
      // separator is ':', so it stays -1.
      if (std::sscanf(buf, "%d%c%d", &x, &sep, &y) == 3 && (sep == '/' || sep == '|'))
        code = x != y ? 3 : x != 0 ? 2 : 1;
    }
    codes.push_back(code);
    if (!t) break;
    s = t + 1;
  }
}

// An empty FILTER and "." (no filter applied) count as passing, like PASS.
bool filterPasses(const VCFCache::Event& event) {
  const char* f = event.column(4);
  return !f[0] || !std::strcmp(f, ".") || !std::strcmp(f, "PASS");
}

// Compares upper-case letters only; any other pair is no transition, and TiTvVariantEvaluator then
// counts it as a transversion.
bool isTransition(char ref, char alt) {
  return (ref == 'A' && alt == 'G') || (ref == 'G' && alt == 'A') || (ref == 'C' && alt == 'T') ||
         (ref == 'T' && alt == 'C');
}

bool AlleleText::operator==(const AlleleText& o) const {
  // The length test comes first so that memcmp is not called for an empty allele, whose text may
  // be null.
  return len == o.len && (len == 0 || std::memcmp(text, o.text, len) == 0);
}

// REF goes first, then the ALT alleles in file order. Symbolic ones take the same encoded form as
// in buildAlleleInfo, so both can be compared. A "." ALT is kept as an allele of its own.
void splitAlleles(const Info& info, std::vector<AlleleText>& out) {
  out.clear();
  out.push_back({info.ref, info.refLen});
  const char* a = info.event->column(2);
  for (;;) {
    const char* c = std::strchr(a, ',');
    const int len = c ? int(c - a) : int(std::strlen(a));
    if (is_symbolic(a, len))
      out.push_back({encodeSymbolicAllele(a, len), 1});
    else
      out.push_back({a, len});
    if (!c) break;
    a = c + 1;
  }
}

// Tells whether the eval alleles are all found in the comp record. The test is one-way for records
// with several alleles: eval A>G agrees with comp A>G,T, but with the roles swapped T is not found
// and the answer is false.
bool allelesConcordant(const Info& eval, const Info& comp) {
  if (eval.nAlt == 1 && comp.nAlt == 1) {
    const AlleleText er{eval.ref, eval.refLen}, ea{eval.alt1, eval.alt1Len};
    const AlleleText cr{comp.ref, comp.refLen}, ca{comp.alt1, comp.alt1Len};
    // REF and ALT may be swapped between the two: A>G agrees with G>A, whereas A>G against A>T
    // does not. This gives the same answer as the general path without allocating lists.
    return (er == cr || er == ca) && (ea == cr || ea == ca);
  }
  std::vector<AlleleText> e, c;
  splitAlleles(eval, e);
  splitAlleles(comp, c);
  for (const AlleleText& a : e) {
    bool found = false;
    for (const AlleleText& b : c) found = found || a == b;
    if (!found) return false;
  }
  return true;
}

namespace {

// ---- CompOverlap ----

class CompOverlap : public VariantEvaluator::Evaluator {
 public:
  struct Counters : Evaluation {
    uint64_t nEvalVariants = 0, nVariantsAtComp = 0, nConcordant = 0;
  };
  const char* name() const override { return "CompOverlap"; }
  const char* description() const override { return "The overlap between eval and comp sites"; }
  void update(std::unique_ptr<Evaluation>& slot, const Pair& p) const override {
    // Without an eval record the slot is left as it is, so no counters are created for it.
    if (!p.eval.event) return;
    Counters& c = counters<Counters>(slot);
    c.nEvalVariants++;
    // A filtered comp record is treated as absent, and its site ends among the novel ones. The
    // nesting keeps nConcordant <= nVariantsAtComp <= nEvalVariants, so the unsigned subtraction
    // in print cannot wrap.
    if (p.comp.event && filterPasses(*p.comp.event)) {
      c.nVariantsAtComp++;
      if (allelesConcordant(p.eval, p.comp)) c.nConcordant++;
    }
  }
  void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const override {
    Counters& a = counters<Counters>(into);
    // The cast is unchecked: from must be non-null and hold counters of this same evaluator. An
    // empty into is filled with zeroed counters first.
    const Counters& b = as<Counters>(*from);
    a.nEvalVariants += b.nEvalVariants;
    a.nVariantsAtComp += b.nVariantsAtComp;
    a.nConcordant += b.nConcordant;
  }
  const std::vector<ColumnDef>& columns() const override {
    // Names must stay in the order in which print writes its values; the same holds for the other
    // evaluators.
    static const std::vector<ColumnDef> cols = {{"nEvalVariants", "%d"},   {"novelSites", "%d"},
                                                {"nVariantsAtComp", "%d"}, {"compRate", "%.2f"},
                                                {"nConcordant", "%d"},     {"concordantRate", "%.2f"}};
    return cols;
  }
  void print(FILE* out, const Evaluation& e, int) const override {
    const Counters& c = as<Counters>(e);
    // The rates are percentages. With 200 eval variants, 150 at comp and 120 concordant, it prints
    // 50 novel sites, 75.00 and 80.00.
    std::fprintf(out, "\t%lu\t%lu\t%lu\t%.2f\t%lu\t%.2f", c.nEvalVariants, c.nEvalVariants - c.nVariantsAtComp,
                 c.nVariantsAtComp, 100 * ratio(c.nVariantsAtComp, c.nEvalVariants), c.nConcordant,
                 100 * ratio(c.nConcordant, c.nVariantsAtComp));
  }
};

// ---- CountVariants ----

class CountVariants : public VariantEvaluator::Evaluator {
 public:
  // merge adds these fields as a run of 16 beginning at nCalledLoci. A new counter must have the
  // same type, stay in this run and raise the bound there.
  struct Counters : Evaluation {
    uint64_t nCalledLoci = 0, nRefLoci = 0, nVariantLoci = 0, nSNPs = 0, nMNPs = 0, nInsertions = 0,
             nDeletions = 0, nSymbolic = 0, nMixed = 0, nComplex = 0, nNoCalls = 0, nHets = 0, nHomRef = 0,
             nHomVar = 0, nSingletons = 0, nHomDerived = 0;
  };
  // The pointer is kept and read only in print, so the total may still grow after construction. It
  // must stay valid until the last print.
  explicit CountVariants(const uint64_t* loci) : loci_(loci) {}
  const char* name() const override { return "CountVariants"; }
  const char* description() const override { return "Counts different classes of variants in the sample"; }
  void update(std::unique_ptr<Evaluation>& slot, const Pair& p) const override {
    if (!p.eval.event) return;
    Counters& c = counters<Counters>(slot);
    // One buffer per thread saves an allocation per record and keeps this const method free of
    // shared state.
    thread_local std::vector<int> codes;
    genotypeCodes(p.eval, codes);
    int ac = 0;
    for (int code : codes) {
      if (code == 0) c.nNoCalls++;
      if (code == 1) c.nHomRef++;
      // ac counts variant copies as 2 for a hom-var and 1 for a het; it is 1 only when a single
      // sample is het and none is hom-var.
      if (code == 2) c.nHomVar++, ac += 2;
      if (code == 3) c.nHets++, ac += 1;
    }
    c.nCalledLoci++;
    const Info& e = p.eval;
    switch (e.type) {
      case 0:
        c.nRefLoci++;
        break;
      case VariantEvaluator::kSnp:
      case VariantEvaluator::kMnp:
        c.nVariantLoci++;
        (e.type == VariantEvaluator::kSnp ? c.nSNPs : c.nMNPs)++;
        // Singletons are counted for pure SNP and MNP records only.
        if (ac == 1) c.nSingletons++;
        break;
      case VariantEvaluator::kIndel:
        c.nVariantLoci++;
        // One ALT with the same first base as REF is needed to tell insertion from deletion: A>AT
        // inserts, AT>A deletes. AT>ATG, where neither side is one base, is complex, as is any
        // indel record with several ALT alleles.
        if (e.refLen > 0 && e.alt1Len > 0 && e.ref[0] == e.alt1[0] && e.nAlt == 1) {
          if (e.refLen == 1)
            c.nInsertions++;
          else if (e.alt1Len == 1)
            c.nDeletions++;
          else
            c.nComplex++;
        } else {
          c.nComplex++;
        }
        break;
      // Symbolic records are counted on their own and do not raise nVariantLoci, so they stay out
      // of the variant rate.
      case VariantEvaluator::kSymbolic:
        c.nSymbolic++;
        break;
      // More than one type bit is set, as with a SNP and an indel at one site.
      default:
        c.nVariantLoci++;
        c.nMixed++;
    }
  }
  void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const override {
    Counters& a = counters<Counters>(into);
    const Counters& b = as<Counters>(*from);
    uint64_t* x = &a.nCalledLoci;
    const uint64_t* y = &b.nCalledLoci;
    for (int i = 0; i < 16; ++i) x[i] += y[i];
  }
  const std::vector<ColumnDef>& columns() const override {
    static const std::vector<ColumnDef> cols = {
        {"nProcessedLoci", "%d"},      {"nCalledLoci", "%d"},           {"nRefLoci", "%d"},
        {"nVariantLoci", "%d"},        {"variantRate", "%.8f"},         {"variantRatePerBp", "%.8f"},
        {"nSNPs", "%d"},               {"nMNPs", "%d"},                 {"nInsertions", "%d"},
        {"nDeletions", "%d"},          {"nComplex", "%d"},              {"nSymbolic", "%d"},
        {"nMixed", "%d"},              {"nNoCalls", "%d"},              {"nHets", "%d"},
        {"nHomRef", "%d"},             {"nHomVar", "%d"},               {"nSingletons", "%d"},
        {"nHomDerived", "%d"},         {"heterozygosity", "%.2e"},      {"heterozygosityPerBp", "%.2f"},
        {"hetHomRatio", "%.2f"},       {"indelRate", "%.2e"},           {"indelRatePerBp", "%.2f"},
        {"insertionDeletionRatio", "%.2f"}};
    return cols;
  }
  void print(FILE* out, const Evaluation& e, int) const override {
    const Counters& c = as<Counters>(e);
    const uint64_t P = *loci_;
    // Complex indels enter the indel rates, but not the insertion/deletion ratio.
    const uint64_t indels = c.nInsertions + c.nDeletions + c.nComplex;
    // The second rate is the inverse of the first. With 1000 loci and 4 variant loci they are
    // 0.00400000 and 250.00000000. With no variant locus the divisor is taken as 1, so the second
    // prints the number of loci.
    std::fprintf(out, "\t%lu\t%lu\t%lu\t%lu\t%.8f\t%.8f", P, c.nCalledLoci, c.nRefLoci, c.nVariantLoci,
                 ratio(c.nVariantLoci, P), ratio(P, c.nVariantLoci));
    std::fprintf(out, "\t%lu\t%lu\t%lu\t%lu\t%lu\t%lu\t%lu\t%lu\t%lu\t%lu\t%lu\t%lu\t%lu", c.nSNPs, c.nMNPs,
                 c.nInsertions, c.nDeletions, c.nComplex, c.nSymbolic, c.nMixed, c.nNoCalls, c.nHets, c.nHomRef,
                 c.nHomVar, c.nSingletons, c.nHomDerived);
    std::fprintf(out, "\t%.2e\t%.2f\t%.2f\t%.2e\t%.2f\t%.2f", ratio(c.nHets, P), ratio(P, c.nHets),
                 ratio(c.nHets, c.nHomVar), ratio(indels, P), ratio(P, indels), ratio(c.nInsertions, c.nDeletions));
  }

 private:
  const uint64_t* loci_;
};

// ---- TiTvVariantEvaluator ----

class TiTvVariantEvaluator : public VariantEvaluator::Evaluator {
 public:
  struct Counters : Evaluation {
    // merge walks these as a run of 6 beginning at nTi, so their type, their order and its bound
    // belong together.
    uint64_t nTi = 0, nTv = 0, nTiInComp = 0, nTvInComp = 0, nTiDerived = 0, nTvDerived = 0;
  };
  const char* name() const override { return "TiTvVariantEvaluator"; }
  const char* description() const override { return "Ti/Tv Variant Evaluator"; }
  // One ALT and a pure SNP type leave exactly one base change, so reading ref[0] and alt1[0] in
  // update describes the whole record. The event test also covers a missing side of the pair.
  static bool biallelicSnp(const Info& i) { return i.event && i.type == VariantEvaluator::kSnp && i.nAlt == 1; }
  // The two sides are counted independently and without a look at FILTER. A comp record with no
  // eval partner still counts, and either side alone creates the counters.
  void update(std::unique_ptr<Evaluation>& slot, const Pair& p) const override {
    if (biallelicSnp(p.eval)) {
      Counters& c = counters<Counters>(slot);
      (isTransition(p.eval.ref[0], p.eval.alt1[0]) ? c.nTi : c.nTv)++;
    }
    if (biallelicSnp(p.comp)) {
      Counters& c = counters<Counters>(slot);
      (isTransition(p.comp.ref[0], p.comp.alt1[0]) ? c.nTiInComp : c.nTvInComp)++;
    }
  }
  void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const override {
    Counters& a = counters<Counters>(into);
    const Counters& b = as<Counters>(*from);
    uint64_t* x = &a.nTi;
    const uint64_t* y = &b.nTi;
    for (int i = 0; i < 6; ++i) x[i] += y[i];
  }
  const std::vector<ColumnDef>& columns() const override {
    static const std::vector<ColumnDef> cols = {
        {"nTi", "%d"},       {"nTv", "%d"},       {"tiTvRatio", "%.2f"},         {"nTiInComp", "%d"},
        {"nTvInComp", "%d"}, {"TiTvRatioStandard", "%.2f"}, {"nTiDerived", "%d"}, {"nTvDerived", "%d"},
        {"tiTvDerivedRatio", "%.2f"}};
    return cols;
  }
  void print(FILE* out, const Evaluation& e, int) const override {
    const Counters& c = as<Counters>(e);
    std::fprintf(out, "\t%lu\t%lu\t%.2f\t%lu\t%lu\t%.2f\t%lu\t%lu\t%.2f", c.nTi, c.nTv, ratio(c.nTi, c.nTv),
                 c.nTiInComp, c.nTvInComp, ratio(c.nTiInComp, c.nTvInComp), c.nTiDerived, c.nTvDerived,
                 ratio(c.nTiDerived, c.nTvDerived));
  }
};

// ---- ValidationReport ----

class ValidationReport : public VariantEvaluator::Evaluator {
 public:
  // The values index the table in Counters, first by the comp status and then by the eval status,
  // and print addresses the cells by number. Renumbering them would change every printed figure.
  enum Status { kNoCall = 0, kFiltered = 1, kMono = 2, kPoly = 3 };
  struct Counters : Evaluation {
    int counts[4][4] = {};
  };
  const char* name() const override { return "ValidationReport"; }
  const char* description() const override {
    return "Assess site accuracy and sensitivity of callset against follow-up validation assay";
  }
  // The order of the tests sets the priority: a record without a variant allele is kNoCall even
  // when filtered, and a filtered one is kFiltered whatever its genotypes say.
  static int status(const Info& i) {
    if (!i.event || i.type == 0) return kNoCall;
    if (!filterPasses(*i.event)) return kFiltered;
    // With no sample columns, or an empty first one, there are no genotypes to ask, and the
    // variant site is taken as polymorphic.
    if (i.event->ncol < 8 || i.event->column(7)[0] == 0 || i.event->column(7)[0] == '\t') return kPoly;
    thread_local std::vector<int> codes;
    genotypeCodes(i, codes);
    // One carrier is enough. If every sample is hom-ref, no call or unreadable, the site is
    // monomorphic.
    for (int c : codes)
      if (c == 2 || c == 3) return kPoly;
    return kMono;
  }
  void update(std::unique_ptr<Evaluation>& slot, const Pair& p) const override {
    // Only sites in the comp track are assessed. An eval record missing there is status kNoCall,
    // so it still gets a cell.
    if (!p.comp.event) return;
    counters<Counters>(slot).counts[status(p.comp)][status(p.eval)]++;
  }
  void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const override {
    Counters& a = counters<Counters>(into);
    const Counters& b = as<Counters>(*from);
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y) a.counts[x][y] += b.counts[x][y];
  }
  const std::vector<ColumnDef>& columns() const override {
    static const std::vector<ColumnDef> cols = {
        {"nComp", "%d"},
        {"TP", "%d"},
        {"FP", "%d"},
        {"FN", "%d"},
        {"TN", "%d"},
        {"sensitivity", "%.2f"},
        {"specificity", "%.2f"},
        {"PPV", "%.2f"},
        {"FDR", "%.2f"},
        {"CompMonoEvalNoCall", "%d"},
        {"CompMonoEvalFiltered", "%d"},
        {"CompMonoEvalMono", "%d"},
        {"CompMonoEvalPoly", "%d"},
        {"CompPolyEvalNoCall", "%d"},
        {"CompPolyEvalFiltered", "%d"},
        {"CompPolyEvalMono", "%d"},
        {"CompPolyEvalPoly", "%d"},
        {"CompFiltered", "%d"},
        {"nDifferentAlleleSites", "%d"}};
    return cols;
  }
  void print(FILE* out, const Evaluation& e, int) const override {
    const auto& c = as<Counters>(e).counts;
    int n = 0;
    for (const auto& row : c)
      for (int v : row) n += v;
    // Comp is the truth and an eval call counts as positive only when kPoly; no call, filtered and
    // mono are all negatives. Sites whose comp status is kNoCall or kFiltered enter n but none of
    // these four, so the four can sum to less than nComp.
    const int tp = c[3][3], fp = c[2][3], fn = c[3][0] + c[3][1] + c[3][2], tn = c[2][0] + c[2][1] + c[2][2];
    // An empty denominator counts as perfect: 100 for PPV, sensitivity and specificity, 0 for FDR.
    // With tp 80, fp 20, fn 20 and tn 30 the output is 80.00, 60.00, 80.00 and 20.00.
    const double ppv = tp + fp > 0 ? 100.0 * tp / (tp + fp) : 100;
    std::fprintf(out, "\t%d\t%d\t%d\t%d\t%d\t%.2f\t%.2f\t%.2f\t%.2f", n, tp, fp, fn, tn,
                 tp + fn > 0 ? 100.0 * tp / (tp + fn) : 100.0, tn + fp > 0 ? 100.0 * tn / (tn + fp) : 100.0, ppv,
                 tp + fp > 0 ? 100 - ppv : 0.0);
    std::fprintf(out, "\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d", c[2][0], c[2][1], c[2][2], c[2][3], c[3][0],
                 c[3][1], c[3][2], c[3][3], c[1][0] + c[1][1] + c[1][2] + c[1][3], 0);
  }
};

}  // namespace

// The evaluator classes are local to this file, so these functions are the way for other code to
// create them.
EvaluatorPtr makeCompOverlap() { return std::make_unique<CompOverlap>(); }
// Hands on the address, not the count, so the caller's counter must outlive the evaluator.
EvaluatorPtr makeCountVariants(const uint64_t* processedLoci) { return std::make_unique<CountVariants>(processedLoci); }
EvaluatorPtr makeTiTvVariantEvaluator() { return std::make_unique<TiTvVariantEvaluator>(); }
EvaluatorPtr makeValidationReport() { return std::make_unique<ValidationReport>(); }
