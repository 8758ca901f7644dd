#pragma once
// The small-variant caller's measurements at one site: the summary of one
// read category (the normal genotype, tumor allele fractions, the summed
// tumor and normal genotype likelihoods), the high-confidence allele counts,
// the removal of double-counted mate pairs, the haplotypes reads support,
// the dbSNP and COSMIC look-ups, and the byte budget of the extended
// alleles. They read the site's read x allele likelihood rows (REF in
// column 0, alt k in column k; a row whose first entry is NaN was not
// computed) and the clip status words, and keep no state between sites.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_downsample.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_record.h"

class Annotator;
class Read;
struct ReadClip;

// The evidence of one read category at one site; A alternate alleles.
struct TNInfo {
  int32_t besti = 0, bestj = 0;  // the normal's most likely genotype, besti <= bestj
  int32_t count = 0;             // informative tumor reads under the triallelic rule
  std::vector<double> af;        // tumor allele fraction of alt k at k - 1
  std::vector<int> refCount;     // tumor reads favouring the background over alt k
  std::vector<int> altCount;     // tumor reads favouring alt k
  std::vector<double> tumorGLs;  // [0] background, [k] alt k mixture
  std::vector<double> normalGLs;   // heterozygous alt, mapping quality 0 left out
  std::vector<double> normalGLFs;  // fractional alt, every mapping quality

  explicit TNInfo(size_t alts = 0) { reset(alts); }
  void reset(size_t alts);
};

// The nine counters of calcAltRefCnt, by index.
enum AltRefCounts : int {
  tumorAltHc,
  tumorRefHc,
  normalAlt,
  normalRef,
  normalAltHc,
  normalRefHc,
  tumorDepthHc,
  normalDepth,
  normalDepthHc,
  kAltRefCountsSize
};

// The measuring operations over the likelihood rows of the current site.
// The genotyping step points it at the engine's site matrix, samples,
// settings and known-site caches; it owns nothing but a scratch list.
class TNSiteEvidence {
 public:
  using ClipStatus = TNhaplotyperNovoBase::ClipStatus;
  static constexpr double kLog10Of2 = 0.3010299956639812;
  static constexpr unsigned kDebugBit = 0x100;

  // The site's rows, `alleles` (= A + 1) values each, one per clip.
  const double* likelihoods = nullptr;
  int alleles = 0;
  int32_t tumorIndex = 0;
  int32_t normalIndex = -1;  // -1 without a normal sample
  // Scale of the high-confidence threshold, and the lowest tumor fraction
  // of tumorGLs and the lowest of normalGLFs.
  double hcThresholdScale = 0.5;
  double tumorMinFraction = 0.0;
  double normalMinFraction = 0.2;
  VCFCache* dbsnp = nullptr;           // may be absent
  std::vector<VCFCache*> cosmic;       // may be empty

  const double* row(size_t clip) const { return likelihoods + clip * static_cast<size_t>(alleles); }
  bool isTumor(const ReadClip& clip) const;

  // Fills `info` (sized for A alts, zero) from the clips whose status words
  // hold every bit of mask.
  void calcTNInfo(const std::vector<ReadClip>& clips, const std::vector<int>& clipstatus, int mask, TNInfo& info,
                  bool triallelic, unsigned debugBits) const;
  // The high-confidence counts of alt altIndex + 1 into counts, resized to
  // the nine AltRefCounts and zeroed first.
  void calcAltRefCnt(const std::vector<ReadClip>& clips, const std::vector<int>& clipstatus, int mask, int altIndex,
                     std::vector<int>& counts, unsigned debugBits, bool triallelic) const;
  // Gives CLIP_ALLELE_PASS_OVERLAP to the downsampled clips and takes it
  // from one read of every mate pair that covers p twice (both of a tumor
  // pair that disagree). mates is restored before returning.
  void call_region_removeOverlap(Locus p, const std::vector<ReadClip>& clips, int debugBits, std::vector<int>& mates,
                                 std::vector<int>& clipstatus) const;
  // A dbSNP record starts at p and no COSMIC record does.
  bool isGermlineAtRisk(Locus p, unsigned debugBits) const;
  // ID and DB from the first dbSNP record starting at p whose REF is ref and
  // one of whose ALT items is alt.
  void setDbsnpId(Locus p, VCFRecord& record, const Allele& ref, const Allele& alt);

 private:
  void printClip(const char* prefix, const std::vector<ReadClip>& clips, size_t i, bool withIndex) const;
  std::vector<const VCFCache::Event*> scratch_;
};

// Marks in supported (one zero flag per haplotype) the haplotypes that
// explain reads: first every haplotype uniquely explaining at least
// minSupport reads, then greedily the one explaining most uncovered reads
// while that count reaches minSupport. likelihoods is read x haplotype.
void selectSupportedHaplotypes(int nReads, int nHaps, const std::vector<double>& likelihoods,
                               std::vector<int>& supported, int minSupport);

// Bytes the extended alternate alleles of the positions of span need.
int alleleByteBudget(const Interval& span, const TNhaplotyperNovoBase::VarMap& vars);

// What annotateCall needs of the engine beyond the site: its contig, the
// reference window, the sample lists, the two sample indexes and the
// algo's annotators, in the algo's order.
struct NovoAnnotationEngine {
  const char* contig = nullptr;
  uint32_t windowStart = 0, windowEnd = 0;
  const std::vector<char>* windowBases = nullptr;
  const std::vector<std::string>* samples = nullptr;
  const std::vector<int>* sampleIds = nullptr;
  const std::vector<int>* sampleIndex = nullptr;
  int32_t tumorIndex = 0;
  int32_t normalIndex = -1;
  const std::vector<std::unique_ptr<Annotator>>* annotators = nullptr;
};

// The values the annotators hand back to the genotyping step.
struct NovoAnnotations {
  int32_t normalQss = 0;
  int32_t ruLength = 0;
  std::string ru;
  int32_t refRepeats = 0;
  int32_t altRepeats = 0;
};

// Runs the annotators on the record of alt altIndex + 1 at p. First every
// clip without CLIP_FOR_ANNOTATION loses its row (NaN in column 0) and every
// other alt of siteAlleles gets length 0, so the annotators see the
// annotation reads, REF and the called alt only. allelePairs holds, per alt,
// its reference part and its extended alternate allele.
NovoAnnotations annotateCall(const NovoAnnotationEngine& engine, Locus p, const Allele& siteRef,
                             const std::list<Read*>& reads, const std::vector<ReadClip>& clips,
                             std::vector<double>& likelihoods, std::vector<Allele>& siteAlleles,
                             const std::vector<int>& clipstatus, int altIndex,
                             const std::vector<TNhaplotyperNovoBase::VarMapEntry>& allelePairs, VCFRecord& record);

// Switches on, for the rest of the process, the diagnostic lines of the
// caller's allele-depth, base-quality-sum and position-in-read annotators.
void novo_annotator_debug_on(bool ad, bool qss, bool position);
