/*
 * Tallies the alleles that a region's read clips show at each position, then keeps the
 * well-supported ones. Collection walks every usable clip with its own qualities bound and files
 * alleles, and on request soft clips, under their offset from the region start. Filtering reads
 * those tallies and splits the surviving positions into those with several alleles and those with
 * a single non-reference one. Alleles are renumbered on the way, and scaffolds refer to the new
 * numbers.
 */
#include "assembly/feature/feature_set.h"

#include <algorithm>

#include "assembly/feature/allele_walk.h"

#include "base/errfmt.h"

// Depth counts calls, not n: adding an allele with a support of 12 in one call raises depth by
// one. Numbers stay valid because new alleles go to the end.
void LocusFeatureSet::add(std::string_view seq, int32_t n) {
  ++depth;
  auto it = index.find(seq);
  if (it != index.end()) {
    alleles[size_t(it->second)].support += n;
    return;
  }
  const int32_t number = int32_t(alleles.size());
  alleles.push_back({std::string(seq), n});
  index.emplace(std::string(seq), number);
}

int32_t LocusFeatureSet::find(std::string_view seq) const {
  auto it = index.find(seq);
  return it == index.end() ? -1 : it->second;
}

// The overlap test is half-open: for a region [100, 200), a clip spanning [90, 100) is left out
// and one spanning [90, 101) takes part.
bool featureClipUsable(const ReadClip& clip, Locus start, Locus end, int minClipSpan, int minMapQual) {
  const Read* r = clip.read;
  return clip.eoff - clip.soff >= minClipSpan && int(r->mapq) >= minMapQual &&
         !(r->defects & READ_DEFECT_BADMATE) && clip.sloc < end && clip.eloc > start;
}

// Call this before looking up qualities of a new clip, since the pointers and the buffer belong to
// the last one bound. Capped values are indexed from soff_: for a clip of [10, 60), position 12
// reads capped_[2] and position 5 reads own_[5].
void ClipQuals::bind(const ReadClip& clip) {
  own_ = clip.read->getQuals();
  capped_ = nullptr;
  soff_ = clip.soff;
  eoff_ = clip.eoff;
  if (clip.mate && eoff_ > soff_) {
    buf_.resize(size_t(eoff_ - soff_));
    capped_ = clip.getQuals(buf_.data());
  }
}

namespace {

// No aligned, inserted or deleted block before CIGAR element k.
bool leadingClip(const Read& r, uint32_t k) {
  // In 5H10S50M, k = 1 sees only the hard clip and gives true; in 50M10S, k = 1 meets the match
  // and gives false.
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t op = bam_cigar_op(r.cigar[i]);
    if (op != BAM_CHARD_CLIP && op != BAM_CSOFT_CLIP) return false;
  }
  return true;
}

// Walks outwards from the alignment and stops at the first base at or below minBaseQual, so a clip
// ACGT with a poor C yields the key TG.
void addLeadingClip(const ReadClip& clip, const Read::BlockIter& it, const uint8_t* bases, const ClipQuals& q,
                    int minBaseQual, std::string& key, ClipReadMap& out) {
  const int32_t qs = int32_t(it.qstart), qe = int32_t(it.qend);
  // The base touching the alignment lies outside this read clip, so no key could start there.
  if (qe > clip.eoff) return;
  const int32_t lo = std::max(qs, clip.soff);
  key.clear();
  for (int32_t j = qe - 1; j >= lo && q[j] > minBaseQual; --j) key.push_back(char(bases[j]));
  if (!key.empty()) out[key].push_back(clip.read);
}

void addTrailingClip(const ReadClip& clip, const Read::BlockIter& it, const uint8_t* bases, const ClipQuals& q,
                     int minBaseQual, std::string& key, ClipReadMap& out) {
  const int32_t qs = int32_t(it.qstart), qe = int32_t(it.qend);
  if (qs < clip.soff) return;
  const int32_t hi = std::min(qe, clip.eoff);
  key.clear();
  for (int32_t j = qs; j < hi && q[j] > minBaseQual; ++j) key.push_back(char(bases[j]));
  if (!key.empty()) out[key].push_back(clip.read);
}

}  // namespace

void collectFeatures(Locus start, Locus end, const std::vector<ReadClip>& reads, const uint8_t* ref,
                     std::vector<LocusFeatureSet>& features, std::vector<LocusSoftClip>& softClips,
                     int minBaseQual, bool extendSoftclip, int minClipSpan, int minMapQual) {
  // Returning here leaves both outputs untouched and keeps the size_t length from wrapping when
  // start exceeds end.
  if (start >= end) return;
  const size_t n = end - start;
  features.assign(n, LocusFeatureSet());
  for (size_t i = 0; i < n; ++i) {
    features[i].pos = start + Locus(i);
    features[i].ref = ref[i];
  }
  softClips.assign(n, LocusSoftClip());
  auto add = [&](int64_t v, const std::string& text) { features[size_t(v - int64_t(start))].add(text, 1); };
  PendingAllele<decltype(add)> allele(add);
  ClipQuals q;
  std::string key;
  const int mask = Read::SNP | Read::INS | Read::DEL | Read::CLIP;
  for (const ReadClip& clip : reads) {
    if (!featureClipUsable(clip, start, end, minClipSpan, minMapQual)) continue;
    q.bind(clip);
    allele.reset();
    walk_clip_blocks(clip, start, end, mask, q, minBaseQual, false, allele,
                     [&](const Read::BlockIter& it, const uint8_t* bases) {
                       // Both position checks must precede the subtraction below, as only
                       // positions inside the region have a softClips entry.
                       if (!extendSoftclip || it.start < start) return true;
                       if (it.start >= end) return false;
                       LocusSoftClip& at = softClips[it.start - start];
                       if (leadingClip(*clip.read, it.index - 1))
                         addLeadingClip(clip, it, bases, q, minBaseQual, key, at.leading);
                       else
                         addTrailingClip(clip, it, bases, q, minBaseQual, key, at.trailing);
                       return true;
                     });
    allele.commit();
  }
}

void filterFeatures(const std::vector<LocusFeatureSet>& features, std::vector<LocusFeatureSet>& multi,
                    std::vector<LocusFeatureSet>& singles, const FeatureGraphParam& param) {
  for (const LocusFeatureSet& f : features) {
    if (f.depth < param.minDepth) continue;
    LocusFeatureSet kept;
    kept.pos = f.pos;
    kept.ref = f.ref;
    kept.depth = f.depth;
    for (const FeatureAllele& a : f.alleles) {
      // The reference base is judged here too, by the SNP limits; a deletion (empty text) or a
      // longer insertion uses the indel limits.
      const bool snp = a.seq.size() == 1;
      const int32_t minSupport = snp ? param.minSnpSupport : param.minIndelSupport;
      const double ratio = snp ? param.minSnpRatio : param.minIndelRatio;
      // Both limits must hold: with a minimum of 2 and a ratio of 0.01, a depth of 100 asks for 2
      // reads and a depth of 400 for 4.
      if (a.support >= minSupport && double(a.support) >= double(f.depth) * ratio) kept.add(a.seq, a.support);
    }
    if (kept.alleles.empty()) continue;
    if (kept.alleles.size() == 1) {
      const std::string& s = kept.alleles[0].seq;
      // A lone reference allele changes nothing in a haplotype, so the position is dropped.
      if (s.size() == 1 && uint8_t(s[0]) == f.ref) continue;
      singles.push_back(std::move(kept));
    } else {
      multi.push_back(std::move(kept));
    }
  }
}

void writeFeature(FILE* out, const char* contig, const LocusFeatureSet& f, bool single,
                  const std::vector<int64_t>* support) {
  if (single)
    fprintf(out, QM_FMT("Single Features at %s:%u(%c,%d) "), contig, f.pos, char(f.ref), f.depth);
  else
    fprintf(out, QM_FMT("Features at %s:%u(%c,%d) "), contig, f.pos, char(f.ref), f.depth);
  for (size_t k = 0; k < f.alleles.size(); ++k) {
    const int n = support ? int((*support)[k]) : f.alleles[k].support;
    if (f.alleles[k].seq.empty())
      fprintf(out, QM_FMT("-(%d) "), n);
    else
      fprintf(out, QM_FMT("%s(%d) "), f.alleles[k].seq.c_str(), n);
  }
  fputc('\n', out);
}
