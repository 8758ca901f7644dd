/*
 * Builds candidate haplotypes for a region from the alleles its reads show, and can also sort
 * regions into test outcomes. Both entry points first build RegionFeatures, which splits the
 * features into those with a choice of allele (multi) and those spliced into every candidate
 * (singles). With two or more multi features, scaffolds link alleles across positions and are
 * coloured into complete allele choices. createHaplotype then splices each choice into the
 * reference, and a local result set removes duplicates before the sorted haplotypes go to the
 * caller.
 */
#include "assembly/feature/feature_graph_assembler.h"

#include <algorithm>
#include <string>

#include "assembly/cigar_utils.h"
#include "assembly/feature/haplotype_order.h"
#include "assembly/feature/soft_clip_extension.h"
#include "base/errfmt.h"
#include "base/invariant.h"
#include "base/logger.h"

namespace {

Logger& fgLogger() {
  static Logger log("FeatureGraphAssembler");
  return log;
}
// Exists before the first region is assembled, like every component logger.
[[maybe_unused]] const Logger& fgLoggerAtStart = fgLogger();

// The features of one region, from the reads and (when on) their soft clips.
struct RegionFeatures {
  std::vector<LocusFeatureSet> all, multi, singles;
  std::vector<LocusSoftClip> clips;
  std::vector<LocusSoftClipInfo> groups;

  void build(Locus start, Locus end, const uint8_t* ref, const std::vector<ReadClip>& reads,
             const FeatureGraphParam& p) {
    // The order matters: handleSoftClips works on the clips gathered here, and filterFeatures
    // splits all as the two earlier steps leave it. Without extendSoftclip, groups stays empty.
    collectFeatures(start, end, reads, ref, all, clips, p.minBaseQual, p.extendSoftclip, p.minClipSpan,
                    p.minMapQual);
    if (p.extendSoftclip) handleSoftClips(start, end, ref, clips, all, groups, p.softclipThresh);
    filterFeatures(all, multi, singles, p);
  }
};

void writeGroups(FILE* out, const char* contig, Locus pos, const std::vector<SoftClipGroup>& groups,
                 bool leading) {
  for (const SoftClipGroup& g : groups) {
    if (leading)
      fprintf(out, QM_FMT("leading softclip at %s:%u %s generates "), contig, pos, g.seq.c_str());
    else
      fprintf(out, QM_FMT("trailing softclip at %s:%u %s generates "), contig, pos, g.seq.c_str());
    for (const auto& [p, allele] : g.generated) fprintf(out, QM_FMT("%d:%s "), int(p), allele.c_str());
    fputc('\n', out);
  }
}

void writeFeatures(FILE* out, const char* contig, const RegionFeatures& rf, bool singlesMarked) {
  for (const LocusFeatureSet& f : rf.multi) writeFeature(out, contig, f, false);
  for (const LocusFeatureSet& f : rf.singles) writeFeature(out, contig, f, singlesMarked);
}

// Appends one spliced element; the reference stretch before it first.
class Splicer {
 public:
  // a_ is the first reference position not yet written. Alleles must therefore come in ascending
  // order, at most one for each position.
  Splicer(const Interval& iv, const uint8_t* ref, Haplotype& h, std::string& text)
      : iv_(iv), ref_(ref), h_(h), text_(text), a_(iv.start) {}

  void referenceTo(Locus p) {
    // Nothing is added when the feature directly follows the previous one.
    if (p > a_) {
      text_.append(reinterpret_cast<const char*>(ref_ + (a_ - iv_.start)), p - a_);
      cigar_append(h_.cigar, BAM_CMATCH, p - a_);
    }
  }
  void allele(Locus p, const std::string& s) {
    referenceTo(p);
    // An empty allele deletes the reference base at p. Deletions at 100, 101 and 102 are three
    // calls whose elements merge into 3D.
    if (s.empty()) {
      cigar_append(h_.cigar, BAM_CDEL, 1);
    } else {
      text_ += s;
      // The last base of an allele stands on the reference base at p and those before it are
      // inserted, so GTA becomes 2I1M.
      if (s.size() >= 2) cigar_append(h_.cigar, BAM_CINS, uint32_t(s.size() - 1));
      cigar_append(h_.cigar, BAM_CMATCH, 1);
    }
    // Whatever its length, an allele takes the place of exactly one reference base.
    a_ = p + 1;
  }

 private:
  const Interval& iv_;
  const uint8_t* ref_;
  Haplotype& h_;
  std::string& text_;
  Locus a_;
};

}  // namespace

std::unique_ptr<Haplotype> createHaplotype(const std::vector<LocusFeatureSet>& multi, const FeatureSetScaffold& s,
                                           const std::vector<LocusFeatureSet>& singles, const Interval& interval,
                                           const uint8_t* ref, bool normalize) {
  // Merges two lists sorted by position, multi and singles, into one pass of the Splicer.
  // s.scaffold must have an entry for each multi feature, either an index into its alleles or -1.
  auto h = std::make_unique<Haplotype>();
  std::string text;
  Splicer splice(interval, ref, *h, text);
  // A single feature counts as a difference from the reference without a look at its allele; a
  // multi feature counts only if the chosen allele is not the plain reference base.
  bool isRef = singles.empty();
  size_t m = 0, k = 0;
  // A feature at -1 has no chosen allele and is passed over, so the reference base there is filled
  // in by the next referenceTo.
  auto nextMulti = [&] {
    while (m < multi.size() && s.scaffold[m] == -1) ++m;
  };
  nextMulti();
  while (m < multi.size() || k < singles.size()) {
    const bool takeMulti = k == singles.size() || (m < multi.size() && multi[m].pos < singles[k].pos);
    // The same position in both lists would be spliced twice.
    if (!takeMulti && m < multi.size()) QM_REQUIRE(multi[m].pos != singles[k].pos);
    if (takeMulti) {
      const std::string& a = multi[m].alleles[size_t(s.scaffold[m])].seq;
      if (a.size() != 1 || uint8_t(a[0]) != multi[m].ref) isRef = false;
      splice.allele(multi[m].pos, a);
      ++m;
      nextMulti();
    } else {
      splice.allele(singles[k].pos, singles[k].alleles[0].seq);
      ++k;
    }
  }
  // Adds the reference after the last feature, or all of it when there was none.
  splice.referenceTo(interval.end);
  // The haplotype needs its own bases, since text ends with this function.
  h->bases = copy_haplotype_bases(text.data(), text.size());
  h->ownsBases = true;
  h->len = text.size();
  h->isRef = isRef;
  // Replaces the spliced CIGAR by a left-aligned one for the same bases; if that alignment fails,
  // the spliced CIGAR stays.
  if (normalize) {
    Cigar aligned;
    if (haplotypeRefCigar(reinterpret_cast<const char*>(ref), interval.end - interval.start, text.data(),
                          text.size(), aligned))
      h->cigar = std::move(aligned);
  }
  return h;
}

void FeatureGraphAssembler::assemble(const Haplotype& ref, const std::vector<ReadClip>& reads,
                                     AssemblyResultSet& out) const {
  const Param& p = *param_;
  const bool detail = debug_ & kDebugDetail;
  const Locus start = Locus(ref.genomeLoc.start), end = Locus(ref.genomeLoc.stop);
  // Reference bases are indexed by position minus start, so the haplotype must cover the interval
  // exactly.
  QM_REQUIRE(ref.len == size_t(end - start));
  const char* contig = ref.genomeLoc.contigName;
  const uint8_t* refBases = reinterpret_cast<const uint8_t*>(ref.bases);
  const Interval interval{contig, start, end};

  AssemblyResultSet local;
  // Added first, so a candidate with the same bases is refused and the reference keeps its own
  // CIGAR and score.
  local.add(&ref);
  RegionFeatures rf;
  rf.build(start, end, refBases, reads, p);

  if (detail) {
    if (p.extendSoftclip) {
      for (size_t i = 0; i < rf.groups.size(); ++i) {
        writeGroups(diag_, contig, start + Locus(i), rf.groups[i].leading, true);
        writeGroups(diag_, contig, start + Locus(i), rf.groups[i].trailing, false);
      }
    }
    writeFeatures(diag_, contig, rf, true);
  }

  // Location and score are set before add, because the set stores a copy and h is freed on return.
  auto addCandidate = [&](std::unique_ptr<Haplotype> h, double score) {
    h->genomeLoc = ref.genomeLoc;
    h->score = score;
    if (detail) fprintf(diag_, QM_FMT("haplotype: %s \n"), h->toString(true).c_str());
    local.add(h.get());
  };
  // Without a choice there is one candidate, carrying the singles. If there are none either, it
  // equals the reference and the set drops it.
  if (rf.multi.empty()) {
    addCandidate(createHaplotype(rf.multi, FeatureSetScaffold{}, rf.singles, interval, refBases, p.normalizeCigar),
                 0);
  } else if (rf.multi.size() == 1) {
    // One feature needs no linking, so each of its alleles gives a candidate directly.
    for (size_t a = 0; a < rf.multi[0].alleles.size(); ++a)
      addCandidate(createHaplotype(rf.multi, FeatureSetScaffold{{int32_t(a)}}, rf.singles, interval, refBases,
                                   p.normalizeCigar),
                   0);
  } else {
    // Several features need evidence of which alleles occur together: scaffolds are counted from
    // the reads, turned into vertices and coloured, and each colour yields one candidate with its
    // score.
    ScaffoldCount count;
    buildScaffolds(start, end, reads, p.minBaseQual, rf.multi, rf.groups, count, p.minScaffoldSupport,
                   p.extendSoftclip, p.minClipSpan, p.minMapQual);
    if (detail) writeScaffoldCount(diag_, count, rf.multi);
    const std::vector<ScaffoldGraph_Vertex> vertices = makeScaffoldVertices(count);
    std::vector<ScaffoldWithScore> colors;
    colorScaffolds(rf.multi, vertices, p.maxHaplotype, colors);
    if (debug_ != 0) writeColorCoverage(diag_, contig, rf.multi, vertices, colors);
    fillDefaultAlleles(rf.multi, colors);
    for (const ScaffoldWithScore& c : colors)
      addCandidate(createHaplotype(rf.multi, c.vertexInfo, rf.singles, interval, refBases, p.normalizeCigar),
                   c.score);
    if (detail)
      fgLogger().logf(Logger::INFO, QM_FMT("%lu features, %lu scaffolds, %lu colors"),
                      (unsigned long)rf.multi.size(), (unsigned long)vertices.size(), (unsigned long)colors.size());
  }
  if (detail) fprintf(diag_, QM_FMT("total haplotype: %d \n"), int(local.haplotypes.size()));

  // Only the pointers are sorted; local still owns the haplotypes and out takes copies. The stable
  // sort keeps discovery order where haplotype_less sees no difference.
  std::vector<Haplotype*> ordered = local.haplotypes;
  std::stable_sort(ordered.begin(), ordered.end(), haplotype_less);
  for (Haplotype* h : ordered) out.add(h);
  if (detail) {
    fprintf(diag_, QM_FMT("select %d haplotypes\n"), int(out.haplotypes.size()));
    for (size_t i = 0; i < out.haplotypes.size(); ++i)
      fprintf(diag_, QM_FMT("haplotype %d : %s \n"), int(i), out.haplotypes[i]->toString(true).c_str());
  }
}

namespace {

// Two scaffolds that agree at one feature and differ at another cannot come
// from two haplotypes.
bool scaffoldsConflict(const FeatureSetScaffold& a, const FeatureSetScaffold& b) {
  // Positions where either scaffold has -1 say nothing. {0, 1, -1} and {0, 0, 1} agree at the
  // first feature and differ at the second, so they conflict; {0, 1} and {1, 0} differ throughout
  // and do not. b must be at least as long as a.
  bool agree = false, differ = false;
  for (size_t k = 0; k < a.scaffold.size(); ++k) {
    if (a.scaffold[k] == -1 || b.scaffold[k] == -1) continue;
    (a.scaffold[k] == b.scaffold[k] ? agree : differ) = true;
  }
  return agree && differ;
}

}  // namespace

void FeatureGraphAssembler::testRegion(const Haplotype& ref, const std::vector<ReadClip>& reads, Counters& regions,
                                       Counters& bases, Counters& depth, std::vector<Interval>& failing) const {
  // Gives the region one outcome and adds it to the caller's counters, which are not reset. Only
  // MULTI_ALLELE and CONFLICT put the interval in failing.
  const Param& p = *param_;
  const bool dbg = debug_ > 0;
  const Locus start = Locus(ref.genomeLoc.start), end = Locus(ref.genomeLoc.stop);
  QM_REQUIRE(ref.len == size_t(end - start));
  const char* contig = ref.genomeLoc.contigName;
  RegionFeatures rf;
  rf.build(start, end, reinterpret_cast<const uint8_t*>(ref.bases), reads, p);
  int64_t depthSum = 0;
  // Depth is summed over all, the features before filtering, so regions without usable features
  // contribute theirs too.
  for (const LocusFeatureSet& f : rf.all) depthSum += f.depth;

  auto count = [&](Outcome o) {
    // Each region is entered under ALL as well as its own outcome, so count must run once on each
    // way out.
    for (Outcome k : {ALL, o}) {
      regions[k] += 1;
      bases[k] += int64_t(end - start);
      depth[k] += depthSum;
    }
  };
  if (rf.multi.empty()) {
    count(NO_FEATURE);
    return;
  }
  if (dbg) {
    for (size_t i = 0; i < rf.groups.size(); ++i)
      writeGroups(diag_, contig, start + Locus(i), rf.groups[i].trailing, false);
    writeFeatures(diag_, contig, rf, false);
  }
  ScaffoldCount scaffolds;
  buildScaffolds(start, end, reads, p.minBaseQual, rf.multi, rf.groups, scaffolds, p.minScaffoldSupport,
                 p.extendSoftclip, p.minClipSpan, p.minMapQual);
  if (dbg) writeScaffoldCount(diag_, scaffolds, rf.multi);

  // Checked before the conflicts, so a region with both problems counts as MULTI_ALLELE.
  auto wide = std::find_if(rf.multi.begin(), rf.multi.end(),
                           [](const LocusFeatureSet& f) { return f.alleles.size() > 2; });
  if (wide != rf.multi.end()) {
    if (dbg) fprintf(diag_, QM_FMT("NOT PASS TEST : feature size > 2 at %s:%u\n"), contig, wide->pos);
    count(MULTI_ALLELE);
    failing.push_back({contig, start, end});
    return;
  }
  // Compares each unordered pair once and stops at the first conflict, so the region is counted
  // and listed a single time.
  for (auto a = scaffolds.begin(); a != scaffolds.end(); ++a) {
    for (auto b = std::next(a); b != scaffolds.end(); ++b) {
      if (!scaffoldsConflict(a->first, b->first)) continue;
      if (dbg)
        fprintf(diag_, QM_FMT("NOT PASS TEST : scaffolds conflict ( %s ) vs ( %s )\n"),
                scaffoldToString(a->first, rf.multi).c_str(), scaffoldToString(b->first, rf.multi).c_str());
      count(CONFLICT);
      failing.push_back({contig, start, end});
      return;
    }
  }
  if (dbg) fputs(QM_FMT("PASS TEST\n"), diag_);
  count(PASS);
}
