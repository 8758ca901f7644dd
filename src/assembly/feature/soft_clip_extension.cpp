/*
 * Groups the soft clips of each position, aligns each group to the reference beside it and, if the
 * score is high enough, walks the CIGAR to add alleles weighted by the group's read count. Leading
 * clips are aligned outward from the position on a reversed copy of the reference, and their CIGAR
 * is then walked backwards. Both kinds therefore reach the walk in ascending reference order.
 */
#include "assembly/feature/soft_clip_extension.h"

#include <algorithm>
#include <string>

#include "align/sw/sw_engine.h"
#include "align/sw/sw_prefix.h"
#include "base/invariant.h"

namespace {

using namespace SMITHWATERMAN;

const Parameters& clipWeights() {
  static const Parameters weights(25, -50, -110, -6);
  return weights;
}

// Clips of one position grouped: a clip that is a proper prefix of an earlier
// (longer) key joins that group and shares its alignment.
struct ClipGroupBuilder {
  std::vector<SoftClipGroup>& out;

  void build(const ClipReadMap& clips) {
    const size_t first = out.size();
    for (const auto& [seq, reads] : clips) {
      SoftClipGroup* host = nullptr;
      // The first group that fits wins, so a clip that begins several longer keys is counted in
      // one group. This relies on the map giving a longer clip before its prefixes; a prefix seen
      // first would keep its own group.
      for (size_t g = first; g < out.size() && !host; ++g) {
        const std::string& key = out[g].seq;
        if (seq.size() < key.size() && key.compare(0, seq.size(), seq) == 0) host = &out[g];
      }
      if (host) {
        host->reads.insert(host->reads.end(), reads.begin(), reads.end());
      } else {
        out.push_back({seq, reads, {}});
      }
    }
    // The reads of a joined clip were appended behind the host's own, so the merged list needs
    // sorting.
    for (size_t g = first; g < out.size(); ++g) std::sort(out[g].reads.begin(), out[g].reads.end());
  }
};

// Turns one accepted alignment into alleles: clip bases in ascending
// reference order, s the reference position of the first element.
class AlleleWalk {
 public:
  AlleleWalk(Locus start, const uint8_t* ref, std::vector<LocusFeatureSet>& features, SoftClipGroup& group)
      : start_(start), ref_(ref), features_(features), group_(group) {}

  // Applies one CIGAR element, taking clip bases from *clip onward.
  void element(uint32_t word, const char*& clip, int64_t& s) {
    const uint32_t op = cigarOp(word), len = cigarLen(word);
    if (op == CIGAR_I) {
      // With no allele pending, the insertion is attached to the reference base before s. At the
      // region's start ref holds no such base, so the inserted bases stand alone.
      if (r_ == -1) {
        text_.clear();
        if (s > int64_t(start_)) {
          text_.push_back(char(ref_[s - 1 - int64_t(start_)]));
          r_ = s - 1;
        } else {
          r_ = s;
        }
      }
      text_.append(clip, len);
      clip += len;
      return;
    }
    QM_REQUIRE(op == CIGAR_M || op == CIGAR_D);
    for (uint32_t k = 0; k < len; ++k) {
      // An allele is held back until the next position is reached, because an insertion may still
      // extend it. For 2M1I2M over ACGTT from s = 100 this gives A at 100, CG at 101, T at 102 and
      // T at 103. A deleted position gets an empty text.
      commit();
      text_.clear();
      if (op == CIGAR_M) text_.push_back(*clip++);
      r_ = s++;
    }
  }
  void commit() {
    if (r_ == -1) return;
    features_[size_t(r_ - int64_t(start_))].add(text_, int32_t(group_.reads.size()));
    group_.generated.emplace_back(Locus(r_), text_);
  }

 private:
  Locus start_;
  const uint8_t* ref_;
  std::vector<LocusFeatureSet>& features_;
  SoftClipGroup& group_;
  std::string text_;
  int64_t r_ = -1;
};

bool accepted(const SWPairwiseAlignmentResult& res, const Cigar& cigar, size_t clipLen, int32_t thresh) {
  // Widened to 64 bits so that the product cannot overflow. With thresh 10, a clip of 8 bases
  // needs a score of 80.
  return !cigar.empty() && int64_t(res.score) >= int64_t(thresh) * int64_t(clipLen);
}

int64_t refConsumed(const Cigar& cigar) {
  int64_t n = 0;
  for (uint32_t w : cigar)
    if (cigarOp(w) == CIGAR_M || cigarOp(w) == CIGAR_D) n += cigarLen(w);
  return n;
}

}  // namespace

void handleSoftClips(Locus start, Locus end, const uint8_t* ref, const std::vector<LocusSoftClip>& softClips,
                     std::vector<LocusFeatureSet>& features, std::vector<LocusSoftClipInfo>& groups,
                     int32_t thresh) {
  groups.clear();
  if (start >= end) return;
  const size_t n = end - start;
  groups.resize(n);
  std::string reversed(reinterpret_cast<const char*>(ref), n);
  std::reverse(reversed.begin(), reversed.end());
  const uint8_t* rev = reinterpret_cast<const uint8_t*>(reversed.data());
  SWPairwiseAlignmentWithAlterPath aligner(OVERHANG_LEADING_GAP);
  Cigar cigar;
  SWPairwiseAlignmentResult res(&cigar);
  std::string readOrder;
  for (size_t i = 0; i < n; ++i) {
    const Locus pos = start + Locus(i);
    if (!softClips[i].leading.empty()) {
      std::vector<SoftClipGroup>& out = groups[i].leading;
      ClipGroupBuilder{out}.build(softClips[i].leading);
      // The i bases before pos, nearest first; none at the region's start.
      for (SoftClipGroup& g : out) {
        if (i == 0) continue;
        cigar.clear();
        res.reset();
        res.cigar = &cigar;
        // The reversed copy holds ref[i - 1] at index n - i. With n = 10 and i = 3 the aligner
        // sees ref[2], ref[1], ref[0].
        aligner.align(res, rev + (n - i), int32_t(i), reinterpret_cast<const uint8_t*>(g.seq.data()),
                      int32_t(g.seq.size()), clipWeights());
        if (!accepted(res, cigar, g.seq.size(), thresh)) continue;
        readOrder.assign(g.seq.rbegin(), g.seq.rend());
        const char* clip = readOrder.data();
        // The alignment runs back from the base before pos, so its lowest reference base lies
        // refConsumed positions before pos.
        int64_t s = int64_t(pos) - refConsumed(cigar);
        AlleleWalk walk(start, ref, features, g);
        for (auto w = cigar.rbegin(); w != cigar.rend(); ++w) walk.element(*w, clip, s);
        // The last allele is still pending after the final element.
        walk.commit();
        QM_REQUIRE(s == int64_t(pos));
      }
    }
    if (!softClips[i].trailing.empty()) {
      std::vector<SoftClipGroup>& out = groups[i].trailing;
      ClipGroupBuilder{out}.build(softClips[i].trailing);
      for (SoftClipGroup& g : out) {
        cigar.clear();
        res.reset();
        res.cigar = &cigar;
        aligner.align(res, ref + i, int32_t(n - i), reinterpret_cast<const uint8_t*>(g.seq.data()),
                      int32_t(g.seq.size()), clipWeights());
        if (!accepted(res, cigar, g.seq.size(), thresh)) continue;
        const char* clip = g.seq.data();
        int64_t s = int64_t(pos);
        AlleleWalk walk(start, ref, features, g);
        for (uint32_t w : cigar) walk.element(w, clip, s);
        walk.commit();
      }
    }
  }
}
