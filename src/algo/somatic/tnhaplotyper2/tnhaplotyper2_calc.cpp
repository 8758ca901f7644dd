// TNhaplotyper2's region calling: a trimmed piece's haplotypes become its
// variant map and alleles, its reads are clipped to the read-clip region
// with their mates, scored against every haplotype, realigned to the one
// that explains each best (the simplest among near-ties), marked where some
// haplotype explains them well, written to the haplotype BAM and handed to
// genotyping.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "algo/haplotyper/hap_bam_output.h"
#include "algo/haplotyper/read_realign.h"
#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "assembly/cigar_utils.h"
#include "base/timer.h"
#include "reads/realigned_read.h"

namespace {

// Bits of the region's debug level: 0x8 prints the clips and haplotypes before scoring, 0x10 the
// realignment and the well-modelled reads.
constexpr int kClipDump = 0x8;
constexpr int kRealignDump = 0x10;
// The records queued from earlier pieces that start this far before a
// piece are written out when it is called.
constexpr int kFlushBehind = 100;
// Turns log10 likelihoods into natural logs for the realignment dump: -2 prints as -4.61.
constexpr double kLn10 = 2.302585092994046;
// Near-equal likelihoods send a read to the simplest haplotype.
constexpr double kSameValue = 0.0001;
constexpr double kNearTie = 0.2;
constexpr uint16_t kPaired = 0x1, kMateUnmapped = 0x8, kFirstOfPair = 0x40;

// An excluded clip has its NaN mark in the first cell of its row, so testing that one cell settles
// the whole row. With no haplotypes there is no cell to read, hence the check on nHap first.
bool scored(const std::vector<double>& likelihoods, size_t r, size_t nHap) {
  return nHap > 0 && !std::isnan(likelihoods[r * nHap]);
}

// The reference flag plus one less the number of CIGAR elements: fewer
// elements are simpler, and the reference wins a tie of counts.
int simplicity(const Haplotype& h) {
  const int ref = h.isRef ? 1 : 0;
  // A reference haplotype with one CIGAR element scores 1 + 1 - 1 = 1, another haplotype with one
  // element 0, and one with three elements -2. An empty CIGAR leaves just the reference flag.
  return h.cigar.empty() ? ref : ref + 1 - static_cast<int>(h.cigar.size());
}

// The likeliest allele of a row (a later one only when more than a
// ten-thousandth better); when the runner-up is within 0.2, the simplest of
// the alleles within 0.2 of it.
int pick_haplotype(const double* row, size_t n, const std::vector<int>& simple) {
  int best = 0, runner = -1;
  for (int a = 1; a < static_cast<int>(n); ++a) {
    if (row[a] > row[best] + kSameValue) {
      // The dethroned best becomes the runner-up, so this must come before best is overwritten.
      // For the row -5.0, -4.9, -4.95 the runner-up is first allele 0, then allele 2, and the best
      // is allele 1.
      runner = best;
      best = a;
    } else if (runner < 0 || row[a] > row[runner] + kSameValue) {
      runner = a;
    }
  }
  // A single allele has no runner-up, and a clear winner needs no tie-break; both return the
  // likeliest as it stands.
  if (runner < 0 || !(row[runner] > row[best] - kNearTie)) return best;
  int chosen = best;
  // The comparison of simplicity is strict, so the likeliest allele stays unless another is really
  // simpler, and among equally simple ones the lowest index wins.
  for (int a = 0; a < static_cast<int>(n); ++a)
    if (a != best && row[a] >= row[best] - kNearTie && simple[a] > simple[chosen]) chosen = a;
  return chosen;
}

}  // namespace

void TNhaplotyper2::Engine::buildVariants(const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
                                          VarMap& vars, std::vector<Allele>& out) {
  build_variants(haplotypes, false, vars, out, kVarSnp | kVarIndel, &reference, true,
                 static_cast<int>(param.max_mnp_distance), true);
}

void TNhaplotyper2::Engine::selectReads(const std::vector<Allele>& haplotypes, const std::vector<ReadClip>& clips,
                                        std::vector<int>& clipstatus, std::vector<double>& likelihoods) {
  const size_t nHap = haplotypes.size();
  for (size_t i = 0; i < clips.size(); ++i) {
    // Length is counted in read bases between the clip's offsets. Both output vectors must already
    // be sized, one status per clip and nHap cells per clip, because they are indexed and not
    // grown here.
    if (clips[i].eoff - clips[i].soff < static_cast<int32_t>(param.min_clip_len)) {
      if (nHap > 0) likelihoods[i * nHap] = excluded_read_mark();
    } else {
      clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    }
  }
}

void TNhaplotyper2::Engine::realign(const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
                                    const std::vector<Allele>&, const std::vector<double>& likelihoods, int debug,
                                    std::vector<const Haplotype*>& out, std::vector<ReadClip>& clips) {
  out = haplotypes;
  std::vector<int> simple;
  // Kept in haplotype order, so that simple[a] belongs to column a of a likelihood row.
  for (const Haplotype* h : haplotypes) simple.push_back(simplicity(*h));
  RealignRules rules;
  rules.softClip = false;
  rules.scores = {10, -15, -30, -5};
  // The lambda holds simple by reference, which is sound because the rules are used up within this
  // call, while the vector is still alive.
  rules.pick = [&simple](const double* row, size_t n) { return pick_haplotype(row, n, simple); };
  rules.leftAlignSingleIndelOnly = true;
  rules.hardClipEnds = true;
  realignReadChunk(haplotypes, likelihoods, &reference, clips, 0, static_cast<unsigned>(clips.size()),
                   debug & kRealignDump, rules);
}

void TNhaplotyper2::Engine::markWellModeled(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods,
                                            size_t nHap, std::vector<int>& clipstatus) const {
  for (size_t r = 0; r < clips.size(); ++r) {
    // An excluded row is marked in its first cell alone, so without this skip another cell of it
    // could pass the threshold.
    if (!scored(likelihoods, r, nHap)) continue;
    const int len = clips[r].eoff - clips[r].soff;
    // One expected error per 50 bases, rounded up and capped at max_error_per_read. With the
    // default cap of 2, a 30-base clip gives ceil(0.6) = 1 and a threshold of -4, a 150-base clip
    // min(3, 2) = 2 and -8.
    const double threshold = -4 * std::min(std::ceil(0.02 * len), param.max_error_per_read);
    const double* row = likelihoods.data() + r * nHap;
    if (std::any_of(row, row + nHap, [threshold](double v) { return v >= threshold; }))
      clipstatus[r] |= CLIP_WELL_MODELED;
  }
}

void TNhaplotyper2::Engine::dumpReadClip(FILE* f, int number, const ReadClip& c, bool withQuals) const {
  const Read& r = *c.read;
  std::fprintf(f, "R%d\t%c\t%s\t%u\t%d\t%d\t", number, sampleLetter(r), r.name, c.sloc + 1, r.mapq,
               static_cast<int>(r.flag));
  // An inverted clip counts as zero bases, since a negative length would become a huge size in the
  // write below.
  const int n = std::max(c.eoff - c.soff, 0);
  std::fwrite(c.read->getBases() + c.soff, 1, static_cast<size_t>(n), f);
  if (withQuals) {
    std::vector<uint8_t> buffer(static_cast<size_t>(n));
    // The qualities are read through the returned pointer, not from the buffer directly; adding 33
    // makes them printable as in FASTQ.
    const uint8_t* q = c.getQuals(buffer.data());
    std::fputc('\t', f);
    for (int k = 0; k < n; ++k) std::fputc(q[k] + 33, f);
  }
  std::fputc('\n', f);
}

void TNhaplotyper2::Engine::dumpHaplotypes(FILE* f, const std::vector<const Haplotype*>& haplotypes) const {
  for (const Haplotype* h : haplotypes) {
    // Positions are held 0-based and printed 1-based. The bases are then written by length, so no
    // terminator is needed.
    std::fprintf(f, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->genomeLoc.start + 1,
                 static_cast<unsigned long>(h->len), CigarUtils::toString(h->cigar).c_str());
    std::fwrite(h->bases, 1, h->len, f);
    std::fputc('\n', f);
  }
}

void TNhaplotyper2::Engine::calcRegion(const Interval& piece, const Interval& calling, const Interval& clipRegion,
                                       const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
                                       const std::list<Read*>& reads, const VarMap& given) {
  VarMap vars;
  std::vector<Allele> haplotypeAlleles;
  // The alleles made here define the likelihood columns, so this comes before scoring, and
  // haplotypes must keep the same order through to genotyping.
  buildVariants(reference, haplotypes, vars, haplotypeAlleles);
  std::vector<ReadClip> clips, mateClips;
  {
    static TimerStat* timer = get_timer("clip_region");
    TimerScope scope(timer);
    // Bit 4 is always set on top of the trimming option, whatever the user chose.
    make_read_clips(clipRegion.start, clipRegion.end, static_cast<uint8_t>(param.clip_min_base_qual), reads, clips,
                    param.trim_soft_clip | 4u);
    merge_read_clips(clips, reads, mateClips, 20, 255, 20);
  }
  const int debug = dbglocLevel(calling);
  if (debug & kClipDump) {
    std::fprintf(stderr, "c reads before phmm\n");
    int n = 0;
    for (const ReadClip& c : clips)
      if (c.eoff - c.soff >= static_cast<int32_t>(param.min_clip_len)) dumpReadClip(stderr, n++, c, true);
    dumpHaplotypes(stderr, haplotypes);
  }
  std::vector<int> clipstatus;
  std::vector<double> likelihoods;
  pairhmm(calling, clipRegion, haplotypeAlleles, clips, debug, clipstatus, likelihoods);

  // The working copy owns the reads realignment makes; they go whatever
  // happens.
  std::vector<ReadClip> working = clips;
  // Declared after both vectors, so it is destroyed before them and can still compare the working
  // clips with the untouched originals. Nothing that uses the realigned reads may outlive this
  // scope.
  RealignedCopyRelease release{working, clips};
  std::vector<const Haplotype*> outHaplotypes;
  realign(reference, haplotypes, haplotypeAlleles, likelihoods, debug, outHaplotypes, working);
  const size_t nHap = haplotypeAlleles.size();
  markWellModeled(working, likelihoods, nHap, clipstatus);

  if (bam_writer && !working.empty())
    write_haplotype_bam(*bam_writer, piece, kFlushBehind, outHaplotypes, reference, working, likelihoods, false);
  // Skipped when the clip dump was also asked for, so a level of 0x18 prints the haplotypes once.
  if ((debug & kRealignDump) && !(debug & kClipDump)) {
    dumpHaplotypes(stderr, outHaplotypes);
    // Tumour reads are printed in the first pass and the rest in the second, while the number
    // after R remains the clip's likelihood row.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t r = 0; r < working.size(); ++r) {
        if (!(clipstatus[r] & CLIP_WELL_MODELED)) continue;
        const ReadClip& c = working[r];
        if (isTumor(*c.read) != (pass == 0)) continue;
        std::fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", static_cast<int>(r), c.read->name, c.sloc + 1,
                     c.eoff - c.soff, read_cigar_string(*c.read).c_str(), sampleLetter(*c.read));
        for (size_t k = 0; k < nHap; ++k) std::fprintf(stderr, "\t%.2f", likelihoods[r * nHap + k] * kLn10);
        std::fputc('\n', stderr);
      }
  }
  static TimerStat* timer = get_timer("call_region");
  TimerScope scope(timer);
  int phased = 0;
  // Genotyping takes the realigned clips, whose row numbers still match likelihoods and
  // clipstatus.
  callVariants(calling, reference, reads, working, haplotypeAlleles, debug, likelihoods, vars, given, clipstatus,
               phased);
}

void dedupDiscordantReads(std::list<Read*>& reads) {
  struct Key {
    int32_t sample;
    int64_t start;
    bool operator<(const Key& o) const { return sample != o.sample ? sample < o.sample : start < o.start; }
  };
  std::map<Key, int> counts;
  // Per key, its reads grouped by mate contig in list order.
  std::map<Key, std::vector<std::pair<std::string, std::vector<std::list<Read*>::iterator>>>> groups;
  for (auto it = reads.begin(); it != reads.end(); ++it) {
    Read& r = **it;
    const char* mateContig = r.getMateContigName();
    // Reads without a mapped mate on a named contig are left out of the count and cannot be
    // removed.
    if (!(r.flag & kPaired) || (r.flag & kMateUnmapped) || !mateContig) continue;
    const bool otherContig = r.tid >= 0 && r.mtid >= 0 && r.tid != r.mtid;
    // On one contig, a template length of up to 999999 either way is ordinary; from 1000000 on the
    // read is grouped.
    if (!otherContig && std::abs(int64_t(r.isize)) <= 999999) continue;
    int lead = 0, trail = 0, hardLead = 0, hardTrail = 0;
    r.getSoftClips(lead, trail);
    r.getHardClips(hardLead, hardTrail);
    // The 1-based start the read would have without clipping: a 0-based pos of 1000 with 5 soft
    // and 10 hard clipped leading bases gives 986. First-of-pair reads keep the sign and others
    // are negated, which separates the two at the same start.
    const int64_t unclipped = int64_t(r.pos) - lead - hardLead + 1;
    const Key key{r.rg ? r.rg->sampleIndex : -1, (r.flag & kFirstOfPair) ? unclipped : -unclipped};
    ++counts[key];
    auto& list = groups[key];
    auto g = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == mateContig; });
    if (g == list.end()) {
      list.emplace_back(mateContig, std::vector<std::list<Read*>::iterator>{});
      // Appending may move the vector's storage, so the iterator is taken afresh.
      g = list.end() - 1;
    }
    g->second.push_back(it);
  }
  for (auto& [key, list] : groups) {
    const int c = counts[key];
    for (auto& [mate, members] : list) {
      // The halving is integral: of 5 reads split 3 and 2, the group of 3 keeps one (2 < 3) and
      // the group of 2 none. An even split of 4 loses all, and a lone read is kept.
      const size_t keep = c / 2 < static_cast<int>(members.size()) ? 1 : 0;
      // Erasing from a std::list leaves the other stored iterators valid, so later groups can
      // still be erased through theirs.
      for (size_t k = keep; k < members.size(); ++k) reads.erase(members[k]);
    }
  }
}
