// TNhaplotyper2's annotators; see the header. Every read's supported allele
// and site offset come from the context, so that each annotator counts the
// same reads.
#include "algo/somatic/tnhaplotyper2/somatic_annotators.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "algo/calling/raw_data.h"
#include "algo/calling/read_support.h"
#include "algo/somatic/tnhaplotyper2/somatic_likelihood_model.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "base/invariant.h"
#include "base/math/log_math.h"
#include "reads/read.h"
#include "reads/read_clip.h"

// The row holds the reference in column 0 and ALT a in column a + 1. Returns -1 for a NaN row. An
// ALT that does not beat the reference by more than kSupportMargin is reported as reference, with
// a margin that may be zero or negative, so callers that need a confident read must test the
// margin as well.
std::pair<int, double> supportedAllele(const double* row, const std::vector<Allele>& alts) {
  if (std::isnan(row[0])) return {-1, 0.0};
  double margin = 0;
  const int best = best_allele_column(row, alts.size() + 1, alts, true, margin);
  if (best > 0 && !(row[best] > row[0] + kSupportMargin)) return {0, row[0] - row[best]};
  return {best, margin};
}

// Nodes and weights on [-1, 1], nodes ascending, computed once per order and thread. The reference
// stays valid until the calling thread ends, because each rule sits behind its own pointer in a
// table that is never resized.
const GaussLegendreRule& gaussLegendre(int n) {
  constexpr int kMaxOrder = 100;
  QM_REQUIRE(n >= 1 && n <= kMaxOrder);
  thread_local std::vector<std::unique_ptr<GaussLegendreRule>> table(kMaxOrder);
  std::unique_ptr<GaussLegendreRule>& slot = table[static_cast<size_t>(n - 1)];
  if (slot) return *slot;
  auto rule = std::make_unique<GaussLegendreRule>();
  rule->x.assign(static_cast<size_t>(n), 0.0);
  rule->w.assign(static_cast<size_t>(n), 0.0);
  // Roots come in pairs around zero, so half of them suffice. For n = 3 the loop runs for i = 0
  // and 1, and the second writes the middle node twice.
  for (int i = 0; i < (n + 1) / 2; ++i) {
    // The usual cosine estimate of the i-th root, close enough for Newton to reach that root and
    // not its neighbour.
    double z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), derivative = 0;
    // Newton steps on P_n; the cap only guards against a last-bit
    // oscillation that never settles.
    for (int step = 0; step < 100; ++step) {
      double p1 = 1, p2 = 0;
      // The three-term recurrence leaves P_n(z) in p1 and P_(n-1)(z) in p2, both needed for the
      // derivative.
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
      }
      derivative = n * (z * p1 - p2) / (z * z - 1);
      const double previous = z;
      z = previous - p1 / derivative;
      if (std::fabs(z - previous) <= 2.220446049250313e-16) break;
    }
    const double weight = 2 / ((1 - z * z) * derivative * derivative);
    // The estimates start near 1 and fall, so -z goes to the front to keep the nodes ascending.
    rule->x[static_cast<size_t>(i)] = -z;
    rule->x[static_cast<size_t>(n - 1 - i)] = z;
    rule->w[static_cast<size_t>(i)] = rule->w[static_cast<size_t>(n - 1 - i)] = weight;
  }
  slot = std::move(rule);
  return *slot;
}

namespace {

constexpr uint16_t kReverse = 0x10, kFirstOfPair = 0x40;
constexpr int kMinOrientationQual = 20;

// A context of another type makes the reference cast throw std::bad_cast.
const SomaticAnnotationContext& somatic(const AnnotationContext& ctx) {
  return dynamic_cast<const SomaticAnnotationContext&>(ctx);
}

// Leaves out 0 and 255, which SAM defines as "mapping quality not available".
bool usable_mapq(const Read& r) { return r.mapq >= 1 && r.mapq <= 254; }

// A read without a read group belongs to no sample.
bool of_sample(const Read& r, int sample) { return r.rg && r.rg->sampleIndex == sample; }

// What every annotator walks: the clips and their rows, the ALTs kept.
struct Site {
  // Only borrowed: a Site lives for one annotate call and must not outlast its context.
  const SomaticAnnotationContext& c;
  size_t nA;

  explicit Site(const SomaticAnnotationContext& ctx) : c(ctx), nA(ctx.alleles->size() + 1) {}
  size_t size() const { return c.readClips->size(); }
  const ReadClip& clip(size_t i) const { return (*c.readClips)[i]; }
  const Read& read(size_t i) const { return *clip(i).read; }
  // Rows lie one after another, nA values each, so the stride includes dropped ALTs too.
  const double* row(size_t i) const { return c.readLikelihoods + i * nA; }
  // A dropped ALT has no positive length but keeps its index, so likelihood columns and count
  // arrays need no renumbering; output loops skip it.
  bool kept(size_t a) const { return a == 0 || (*c.alleles)[a - 1].len > 0; }
  // A clip beyond the end of the vector reads as supporting nothing.
  int supported(size_t i) const { return i < c.supported.size() ? c.supported[i] : -1; }
  int position(size_t i) const {
    return i < c.readPosition.size() ? c.readPosition[i] : SomaticAnnotationContext::kNotCovered;
  }
  size_t sampleCount() const { return c.samples && c.sampleIds ? std::min(c.samples->size(), c.sampleIds->size()) : 0; }
  const char* sampleName(size_t k) const { return (*c.samples)[k].c_str(); }
  int sampleId(size_t k) const { return (*c.sampleIds)[k]; }
};

// The base of the six: nothing is written for a site without clips, and
// every raw form is a median.
class SomaticAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id) { return createMedianRawData(id); }
  // The three pointers must be tested before Site is built, as its constructor reads the allele
  // list.
  void annotate(VCFRecord& record, const AnnotationContext& context) final {
    if (context.readClips && context.readLikelihoods && context.alleles) annotateSite(record, Site(somatic(context)));
  }
  virtual void annotateSite(VCFRecord& record, const Site& s) = 0;
};

// The two depths use different tests: INFO DP counts each clip with a usable likelihood row,
// whatever its sample, while a sample's DP needs its read group and a supported allele. The sample
// depths therefore need not add up to the INFO value.
class CoverageAnnotator : public SomaticAnnotator {
 public:
  static const AnnotationHeaderLine kLines[];
  void annotateSite(VCFRecord& record, const Site& s) override {
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) depth += !std::isnan(s.row(i)[0]);
    setInfo(record, "DP", "%d", depth);
    for (size_t k = 0; k < s.sampleCount(); ++k) {
      int n = 0;
      for (size_t i = 0; i < s.size(); ++i) n += of_sample(s.read(i), s.sampleId(k)) && s.supported(i) != -1;
      setFormat(record, s.sampleName(k), "DP", "%d", n);
    }
  }
};

// Writes one value per kept allele, reference first. A read supporting a dropped ALT appears in no
// value, so the AD sum can be below the sample's DP.
class AlleleDepthAnnotator : public SomaticAnnotator {
 public:
  static const AnnotationHeaderLine kLines[];
  void annotateSite(VCFRecord& record, const Site& s) override {
    std::vector<int> counts(s.nA);
    for (size_t k = 0; k < s.sampleCount(); ++k) {
      counts.assign(s.nA, 0);
      for (size_t i = 0; i < s.size(); ++i)
        if (of_sample(s.read(i), s.sampleId(k)) && s.supported(i) >= 0) ++counts[static_cast<size_t>(s.supported(i))];
      for (size_t a = 0; a < s.nA; ++a)
        if (s.kept(a)) setFormat(record, s.sampleName(k), "AD", "%d", counts[a]);
    }
  }
};

// A read is F1R2 when exactly one of "reverse" and "first of pair" holds: a forward first read or
// a reverse second read. The other two combinations are F2R1.
class OxoGReadCountsAnnotator : public SomaticAnnotator {
 public:
  static const AnnotationHeaderLine kLines[];
  void annotateSite(VCFRecord& record, const Site& s) override {
    std::vector<int> f1r2(s.nA), f2r1(s.nA);
    for (size_t k = 0; k < s.sampleCount(); ++k) {
      f1r2.assign(s.nA, 0);
      f2r1.assign(s.nA, 0);
      for (size_t i = 0; i < s.size(); ++i) {
        const int a = s.supported(i), p = s.position(i);
        // The offset must be non-negative because it is used as a base index just below.
        if (a < 0 || p < 0 || !of_sample(s.read(i), s.sampleId(k))) continue;
        if (s.clip(i).getQualAt(p) < kMinOrientationQual) continue;
        const uint16_t flag = s.read(i).flag;
        (((flag & kReverse) != 0) != ((flag & kFirstOfPair) != 0) ? f1r2 : f2r1)[static_cast<size_t>(a)]++;
      }
      for (size_t a = 0; a < s.nA; ++a) {
        if (!s.kept(a)) continue;
        setFormat(record, s.sampleName(k), "F1R2", "%d", f1r2[a]);
        setFormat(record, s.sampleName(k), "F2R1", "%d", f2r1[a]);
      }
    }
  }
};

// Pools the reads of all samples and takes one median per allele. Each metric has its own list,
// since a read may have a mapping quality but no base at the site.
class MedianMetricsAnnotator : public SomaticAnnotator {
 public:
  static const AnnotationHeaderLine kLines[];
  void annotateSite(VCFRecord& record, const Site& s) override {
    std::vector<std::vector<int>> mfrl(s.nA), mmq(s.nA), mbq(s.nA), mpos(s.nA);
    for (size_t i = 0; i < s.size(); ++i) {
      const int a = s.supported(i), p = s.position(i);
      if (a < 0) continue;
      const Read& r = s.read(i);
      const size_t u = static_cast<size_t>(a);
      // The insert size is negative for one mate of a pair; only its length matters.
      mfrl[u].push_back(std::abs(r.isize));
      mmq[u].push_back(r.mapq);
      if (p >= 0) mbq[u].push_back(s.clip(i).getQualAt(p));
      // A negative offset other than kNotCovered gives no base quality, yet its absolute value
      // still gives a distance from the read's ends.
      if (a > 0 && p != SomaticAnnotationContext::kNotCovered) {
        int lead = 0, trail = 0;
        r.getHardClips(lead, trail);
        // Distance to the nearer end, with hard-clipped bases counted as part of the read. Length
        // 100, offset 30 and no clips give min(69, 30) = 30; five bases hard-clipped in front make
        // it 35.
        mpos[u].push_back(std::min(r.len + trail - std::abs(p) - 1, std::abs(p) + lead));
      }
    }
    const auto median = [](std::vector<int>& v, int empty) { return v.empty() ? empty : medianOf(v); };
    for (size_t a = 0; a < s.nA; ++a) {
      if (!s.kept(a)) continue;
      setInfo(record, "MFRL", "%d", median(mfrl[a], 0));
      setInfo(record, "MBQ", "%d", median(mbq[a], 0));
      setInfo(record, "MMQ", "%d", median(mmq[a], emptyMappingQuality));
      // MPOS has no reference value, matching its header's one value per ALT.
      if (a > 0) setInfo(record, "MPOS", "%d", median(mpos[a], emptyPosition));
    }
  }

  // Written as MMQ and MPOS for an allele that collected no value; MFRL and MBQ use 0 there.
  int32_t emptyMappingQuality = 60;
  int32_t emptyPosition = 50;
};

// Counts sit in pairs, forward at 2a and reverse at 2a + 1. The supported allele is worked out
// again from the row because the margin is needed: reads near a tie are left out here although AD
// may count them.
class StrandBiasAnnotator : public SomaticAnnotator {
 public:
  static const AnnotationHeaderLine kLines[];
  void annotateSite(VCFRecord& record, const Site& s) override {
    std::vector<int> total(2 * s.nA, 0), sample(2 * s.nA);
    for (size_t k = 0; k < s.sampleCount(); ++k) {
      sample.assign(2 * s.nA, 0);
      for (size_t i = 0; i < s.size(); ++i) {
        const Read& r = s.read(i);
        if (!of_sample(r, s.sampleId(k)) || !usable_mapq(r)) continue;
        const auto [a, margin] = supportedAllele(s.row(i), *s.c.alleles);
        if (a < 0 || !(margin > kSupportMargin)) continue;
        ++sample[2 * static_cast<size_t>(a) + ((r.flag & kReverse) ? 1 : 0)];
      }
      int altF = 0, altR = 0;
      for (size_t a = 1; a < s.nA; ++a)
        if (s.kept(a)) {
          altF += sample[2 * a];
          altR += sample[2 * a + 1];
        }
      // The order is reference forward, reference reverse, then the kept ALTs summed, forward and
      // reverse.
      for (int v : {sample[0], sample[1], altF, altR}) setFormat(record, s.sampleName(k), "SB", "%d", v);
      // A sample with two or fewer counted reads still gets its SB but adds nothing to the table
      // over all samples.
      if (sample[0] + sample[1] + altF + altR > 2)
        for (size_t j = 0; j < total.size(); ++j) total[j] += sample[j];
    }
    // Kept alleles are joined by bars, for example "12,10|3,4" for a reference and one ALT.
    std::string table;
    for (size_t a = 0; a < s.nA; ++a) {
      if (!s.kept(a)) continue;
      if (!table.empty()) table += '|';
      table += std::to_string(total[2 * a]) + "," + std::to_string(total[2 * a + 1]);
    }
    setInfo(record, "AS_SB_TABLE", "%s", table.c_str());
  }
};

// log10 of a binomial term; at p = 0 or 1 its limit, so that a strand with
// no ALT read (or only ALT reads) scores 1 at the end of the grid instead
// of the formula's 0 * log10(0).
double binomial_term(int n, int k, double p) {
  // Callers raise 10 to this value, so minus infinity becomes a factor of 0 and 0.0 a factor of 1.
  if (p <= 0) return k == 0 ? 0.0 : -std::numeric_limits<double>::infinity();
  if (p >= 1) return k == n ? 0.0 : -std::numeric_limits<double>::infinity();
  return log10_binomial_prob(n, k, std::log10(p));
}

// Works on the tumour sample alone: counts its confident reads by strand, and those supporting one
// target ALT, then hands the four numbers to writeFields.
class StrandArtifactAnnotator : public SomaticAnnotator {
 public:
  static const AnnotationHeaderLine kLines[];
  void annotateSite(VCFRecord& record, const Site& s) override {
    const SomaticAnnotationContext& c = s.c;
    if (c.tumorIndex < 0 || !c.sampleIndex || static_cast<size_t>(c.tumorIndex) >= c.sampleIndex->size()) return;
    // Reads carry the sample index of their read group; sampleIndex turns that into the column of
    // the sample's name.
    const int column = (*c.sampleIndex)[static_cast<size_t>(c.tumorIndex)];
    if (column < 0 || !c.samples || static_cast<size_t>(column) >= c.samples->size()) return;
    const char* tumor = (*c.samples)[static_cast<size_t>(column)].c_str();
    const int target = targetAllele(record, *c.alleles);
    int nF = 0, nR = 0, aF = 0, aR = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const Read& r = s.read(i);
      const double* row = s.row(i);
      if (!of_sample(r, c.tumorIndex) || std::isnan(row[0]) || !usable_mapq(r)) continue;
      // Tracks the best and second-best kept alleles in one pass. For a row of -5, -2, -3 the best
      // becomes 1 with runner 0, then runner 2, a margin of 1. Differences up to 0.0001 count as
      // ties and favour the earlier allele.
      int best = 0, runner = -1;
      for (size_t a = 1; a < s.nA; ++a) {
        if (!s.kept(a)) continue;
        if (row[a] > row[best] + 0.0001) {
          runner = best;
          best = static_cast<int>(a);
        } else if (runner < 0 || row[a] > row[runner] + 0.0001) {
          runner = static_cast<int>(a);
        }
      }
      // runner stays -1 when no ALT is kept, and then no read is counted.
      if (runner < 0 || !(row[best] - row[runner] > kSupportMargin)) continue;
      const bool reverse = r.flag & kReverse;
      ++(reverse ? nR : nF);
      // target is an ALT index, while best is a column with the reference at 0, hence the + 1.
      if (best == target + 1) ++(reverse ? aR : aF);
    }
    writeFields(record, tumor, nF, nR, aF, aR);
  }

  // The ALT of the highest TLOD above -1 (among the ALTs kept), else the
  // first kept ALT, else 0.
  static int targetAllele(const VCFRecord& record, const std::vector<Allele>& alts) {
    // TLOD values are taken to list the kept ALTs only, so value k belongs to alts[kept[k]] and
    // not to alts[k].
    std::vector<size_t> kept;
    for (size_t a = 0; a < alts.size(); ++a)
      if (alts[a].len > 0) kept.push_back(a);
    if (kept.empty()) return 0;
    int target = static_cast<int>(kept[0]);
    const auto tlod = record.info.find("TLOD");
    // TLOD has to be in the record before this annotator runs for the choice to follow it.
    if (tlod == record.info.end()) return target;
    double best = -1;
    for (size_t k = 0; k < tlod->second.size() && k < kept.size(); ++k) {
      // Text that is no number reads as 0, which still beats the starting value of -1.
      const double v = std::strtod(tlod->second[k].c_str(), nullptr);
      if (v > best) {
        best = v;
        target = static_cast<int>(kept[k]);
      }
    }
    return target;
  }

  // Compares three explanations of the ALT counts: an artifact on the forward strand (X), one on
  // the reverse strand (Y), or none (Z). Each is integrated over the allele fraction f, and the
  // artifact ones also over an error rate e.
  void writeFields(VCFRecord& record, const char* tumor, int nF, int nR, int aF, int aR) const {
    const int N = nF + nR;
    // An n-point rule is exact up to degree 2n - 1, and the integrand has degree N in f. N = 40
    // gives 21 points, exact to degree 41. The cap matches gaussLegendre's limit, so from N = 200
    // on the result is an approximation.
    const GaussLegendreRule& fr = gaussLegendre(std::min(N / 2 + 1, 100));
    // The prior's (1 - e)^5 raises the degree in e by up to five.
    const GaussLegendreRule& er = gaussLegendre(std::min((N + 5) / 2 + 1, 100));
    // log10 of the Beta(1, 6) normaliser, which is 1/6, so the prior density is 6 (1 - e)^5.
    const double log10Beta16 = (SomaticLikelihoodModel::lnGamma(1.0) + SomaticLikelihoodModel::lnGamma(6.0) -
                                SomaticLikelihoodModel::lnGamma(7.0)) * M_LOG10E;
    std::vector<double> e(er.x.size()), prior(er.x.size()), ew(er.x.size());
    for (size_t j = 0; j < e.size(); ++j) {
      // Moves the nodes from [-1, 1] to [0, 1], which halves the weights. No node reaches 1, so
      // the logarithm below stays finite.
      e[j] = (er.x[j] + 1) / 2;
      ew[j] = er.w[j] / 2;
      prior[j] = 5 * std::log10(1 - e[j]) - log10Beta16;
    }
    double X = 0, Y = 0, Z = 0;
    for (size_t i = 0; i < fr.x.size(); ++i) {
      const double f = (fr.x[i] + 1) / 2, fw = fr.w[i] / 2;
      const double forward = binomial_term(nF, aF, f), reverse = binomial_term(nR, aR, f);
      Z += fw * std::pow(10.0, forward + reverse);
      for (size_t j = 0; j < e.size(); ++j) {
        // A read shows the ALT if it is real or, failing that, through the artifact: f = 0.2 and e
        // = 0.1 give 0.28.
        const double g = f + (1 - f) * e[j];
        X += fw * ew[j] * std::pow(10.0, binomial_term(nF, aF, g) + reverse + prior[j]);
        Y += fw * ew[j] * std::pow(10.0, forward + binomial_term(nR, aR, g) + prior[j]);
      }
    }
    const double S = 0.025 * X + 0.025 * Y + 0.95 * Z;
    // If all terms underflow to 0 there is nothing to normalise by, and SA_POST_PROB is not
    // written.
    if (S > 0)
      for (double v : {0.025 * X / S, 0.025 * Y / S, 0.95 * Z / S}) setFormat(record, tumor, "SA_POST_PROB", "%.3f", v);
    // Starting below 0 lets the first grid point win even when its value is 0.
    double bestF = -1, bestR = -1;
    int atF = 0, atR = 0;
    // Searches f in steps of 0.001, ends included; the strict comparisons keep the smallest f
    // among equal values.
    for (int k = 0; k <= 1000; ++k) {
      const double f = k / 1000.0;
      const double forward = binomial_term(nF, aF, f), reverse = binomial_term(nR, aR, f);
      double F = 0, R = 0;
      for (size_t j = 0; j < e.size(); ++j) {
        const double g = f + (1 - f) * e[j];
        F += ew[j] * std::pow(10.0, binomial_term(nF, aF, g) + reverse + prior[j]);
        R += ew[j] * std::pow(10.0, forward + binomial_term(nR, aR, g) + prior[j]);
      }
      if (F > bestF) {
        bestF = F;
        atF = k;
      }
      if (R > bestR) {
        bestR = R;
        atR = k;
      }
    }
    // The three values are the best f under a forward artifact, the best f under a reverse
    // artifact, and the plain ALT share of the counted reads.
    setFormat(record, tumor, "SA_MAP_AF", "%.3f", atF / 1000.0);
    setFormat(record, tumor, "SA_MAP_AF", "%.3f", atR / 1000.0);
    if (N > 0)
      setFormat(record, tumor, "SA_MAP_AF", "%.3f", double(aF + aR) / N);
    else
      setFormat(record, tumor, "SA_MAP_AF", "%s", ".");
  }
};

// In these tables 1 marks an INFO line and 2 a FORMAT line, and a row of null pointers ends each
// table. A field's type and number must agree with what its annotator writes.
const AnnotationHeaderLine CoverageAnnotator::kLines[] = {
    {1, "DP", "1", "Integer", "\"Approximate read depth; some reads may have been filtered\""},
    {2, "DP", "1", "Integer", "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine AlleleDepthAnnotator::kLines[] = {
    {2, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine StrandArtifactAnnotator::kLines[] = {
    {2, "SA_POST_PROB", "3", "Float", "\"posterior probabilities of the presence of strand artifact\""},
    {2, "SA_MAP_AF", "3", "Float", "\"MAP estimates of allele fraction given z\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine OxoGReadCountsAnnotator::kLines[] = {
    {2, "F1R2", "R", "Integer", "\"Count of reads in F1R2 pair orientation supporting each allele\""},
    {2, "F2R1", "R", "Integer", "\"Count of reads in F2R1 pair orientation supporting each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine MedianMetricsAnnotator::kLines[] = {
    {1, "MBQ", "R", "Integer", "\"median base quality\""},
    {1, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {1, "MFRL", "R", "Integer", "\"median fragment length\""},
    {1, "MMQ", "R", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine StrandBiasAnnotator::kLines[] = {
    {1, "AS_SB_TABLE", "1", "String",
     "\"Allele-specific forward/reverse read counts for strand bias tests. Includes the reference and alleles "
     "separated by |.\""},
    {2, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias.\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Registered in this order, before main; each serves TNhaplotyper2 only.
AlgoSpecificAnnotatorBuilder<CoverageAnnotator, TNhaplotyper2> coverage_builder(CoverageAnnotator::kLines);
AlgoSpecificAnnotatorBuilder<AlleleDepthAnnotator, TNhaplotyper2> allele_depth_builder(AlleleDepthAnnotator::kLines);
AlgoSpecificAnnotatorBuilder<StrandArtifactAnnotator, TNhaplotyper2> strand_artifact_builder(
    StrandArtifactAnnotator::kLines);
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, TNhaplotyper2> orientation_builder(
    OxoGReadCountsAnnotator::kLines);
AlgoSpecificAnnotatorBuilder<MedianMetricsAnnotator, TNhaplotyper2> median_builder(MedianMetricsAnnotator::kLines);
AlgoSpecificAnnotatorBuilder<StrandBiasAnnotator, TNhaplotyper2> strand_bias_builder(StrandBiasAnnotator::kLines);

}  // namespace
