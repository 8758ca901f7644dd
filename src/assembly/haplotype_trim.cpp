/*
 * Cuts haplotypes to a reference window, carrying bases and CIGAR along together. trimHaplotypes
 * intersects each haplotype with the region, has trimCigar cut the CIGAR and report the matching
 * base range, then copies that range into a new haplotype. Duplicates are dropped before the
 * survivors are sorted and appended.
 */
#include "assembly/haplotype_trim.h"

#include <algorithm>
#include <set>

#include "assembly/assembly_result_set.h"
#include "assembly/cigar_utils.h"
#include "base/invariant.h"

void trimCigar(const Cigar& cigar, int start, int end, Cigar& out, int& alnStart, int& alnEnd) {
  out.clear();
  alnStart = alnEnd = -1;
  const bool leadingClip = !cigar.empty() && bam_cigar_op(cigar[0]) == BAM_CSOFT_CLIP;
  QM_REQUIRE(end > 0 || (end == 0 && leadingClip));
  int refPos = 0, readPos = 0;
  for (size_t i = 0; i < cigar.size(); ++i) {
    const uint32_t op = bam_cigar_op(cigar[i]);
    const int n = int(bam_cigar_oplen(cigar[i]));
    switch (op) {
      case BAM_CMATCH:
      case BAM_CDIFF:
      case BAM_CEQUAL:
      case BAM_CDEL: {
        const int next = refPos + n;
        const int readStep = op == BAM_CDEL ? 0 : n;
        // Elements ending at or before start only move the positions.
        if (next <= start) {
          refPos = next;
          readPos += readStep;
          break;
        }
        // For 5M2D5M cut to [3, 9), the first element loses 3 on the left and the last loses 3 on
        // the right. The result is 2M2D2M with alnStart 3 and alnEnd 7, four haplotype bases.
        const int left = std::max(start - refPos, 0), right = std::max(next - end, 0);
        const int keep = n - left - right;
        if (keep > 0) cigar_append(out, op, uint32_t(keep));
        if (alnStart == -1 && refPos + left == start) alnStart = op == BAM_CDEL ? readPos : readPos + left;
        refPos = next;
        // Inside a deletion the haplotype does not advance, so the boundary is readPos itself.
        if (next - right == end) alnEnd = op == BAM_CDEL ? readPos : readPos + n - right;
        readPos += readStep;
        break;
      }
      case BAM_CINS:
        if (start <= refPos) out.push_back(cigar[i]);
        readPos += n;
        break;
      case BAM_CSOFT_CLIP:
        if (i == 0) {
          // A leading clip survives only if the window starts at the first aligned base; the part
          // then begins at haplotype base 0.
          if (start == refPos) {
            out.push_back(cigar[i]);
            alnStart = 0;
          }
          readPos += n;
          break;
        }
        out.push_back(cigar[i]);
        alnEnd = readPos + n;
        i = cigar.size();
        continue;
      default:
        invariant_broken("0", __FILE__, __LINE__, __func__);
    }
    // On reaching end the walk goes on only for a directly following soft clip, which still
    // belongs to the part.
    if (i + 1 >= cigar.size() || refPos > end ||
        (refPos == end && bam_cigar_op(cigar[i + 1]) != BAM_CSOFT_CLIP))
      break;
  }
  QM_REQUIRE(alnStart >= 0 && alnEnd >= 0);
}

namespace {

bool isIndel(uint32_t word) { return bam_cigar_op(word) == BAM_CINS || bam_cigar_op(word) == BAM_CDEL; }

}  // namespace

void trimHaplotypes(const GenomeLoc& region, const std::vector<Haplotype*>& haplotypes,
                    std::vector<std::unique_ptr<Haplotype>>& out) {
  // Holds plain pointers to objects owned by kept; moving a unique_ptr leaves its object in place,
  // so they stay valid.
  std::set<Haplotype*, HaplotypeBasesLess> unique;
  std::vector<std::unique_ptr<Haplotype>> kept;
  Cigar cut;
  for (const Haplotype* h : haplotypes) {
    const int s = std::max(region.start, h->genomeLoc.start);
    const int e = std::min(region.stop, h->genomeLoc.stop);
    if (s >= e) continue;
    int alnStart = 0, alnEnd = 0;
    // trimCigar counts from the haplotype's own start: region 100-200 and haplotype 150-260 give
    // the window [0, 50).
    trimCigar(h->cigar, s - h->genomeLoc.start, e - h->genomeLoc.start, cut, alnStart, alnEnd);
    if (cut.empty() || isIndel(cut.front()) || isIndel(cut.back())) continue;
    auto t = std::make_unique<Haplotype>();
    t->bases = copy_haplotype_bases(h->bases + alnStart, size_t(alnEnd - alnStart));
    t->ownsBases = true;
    t->len = size_t(alnEnd - alnStart);
    // The contig name is borrowed from region and must outlive the results.
    t->genomeLoc = {s, e, region.contigName};
    t->isRef = h->isRef;
    t->score = h->score;
    t->cigar = cut;
    // For equal haplotypes, isRef and score come from the one earliest in the input.
    if (unique.insert(t.get()).second) kept.push_back(std::move(t));
  }
  std::sort(kept.begin(), kept.end(),
            [](const auto& a, const auto& b) { return HaplotypeBasesLess()(a.get(), b.get()); });
  for (auto& t : kept) out.push_back(std::move(t));
}
