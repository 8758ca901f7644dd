/*
 * Turns the reads of one step into pileups by position and reduces overlapping mates to one vote.
 * build_pileups walks the blocks of each read, makes an element at each surviving position and
 * appends it to the tumour or normal pileup at that position's rank. resolve_mate_overlap then
 * runs on a filled pileup and marks the elements that count with kKept, while choose_mate_base
 * settles two mates given as plain views. Elements point to their reads, so the reads must outlive
 * the pileups.
 */
#include "algo/somatic/tnsnv_pileup.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "sam/bam_record.h"

namespace {

constexpr int kIndelReach = 5;

uint32_t read_flags(const Read& read, bool tumor, bool clean) {
  uint32_t f = tumor ? uint32_t{TNsnvPileupElement::kTumor} : 0u;
  f |= (read.flag & 0x10) ? TNsnvPileupElement::kReverse : TNsnvPileupElement::kForward;
  if (read.mapq != 0) f |= TNsnvPileupElement::kMapped;
  if (clean) f |= TNsnvPileupElement::kCleanRead;
  return f;
}

}  // namespace

void mark_indel_neighbourhood(const Read& read, std::vector<uint8_t>& marks) {
  const int len = std::max(read.len, 0);
  marks.assign(static_cast<size_t>(len), 0);
  int o = 0;
  for (int i = 0; i < read.n_cigar; ++i) {
    const uint32_t op = bam_cigar_op(read.cigar[i]);
    if (op == BAM_CINS || op == BAM_CDEL) {
      const uint8_t mark = op == BAM_CINS ? kNearInsertionMark : kNearDeletionMark;
      // The reach is measured from the read offset where the indel starts, whatever its length. At
      // offset 20 of a 100-base read, offsets 15 to 25 are marked; for a deletion, 20 is the first
      // base after it.
      for (int k = std::max(0, o - kIndelReach); k < std::min(len, o + kIndelReach + 1); ++k)
        if (marks[k] == 0) marks[k] = mark;
    }
    // Bit 1 of the type means that the operation uses up read bases. Soft clips and insertions
    // thus advance the offset, while deletions and skips do not.
    if (bam_cigar_type(op) & 1) o += static_cast<int>(bam_cigar_oplen(read.cigar[i]));
  }
}

TNsnvPileupElement base_element(const Read& read, bool tumor, bool clean, uint8_t base, uint8_t q, int min_base_qual,
                                uint8_t indel_mark) {
  TNsnvPileupElement e;
  e.flags = read_flags(read, tumor, clean) | TNsnvPileupElement::kBase;
  if (q >= min_base_qual) e.flags |= TNsnvPileupElement::kQualityPass;
  if (indel_mark == kNearDeletionMark) e.flags |= TNsnvPileupElement::kNearDeletion;
  if (indel_mark == kNearInsertionMark) e.flags |= TNsnvPileupElement::kNearInsertion;
  // Phred scale: quality 20 gives an error of 0.01, quality 30 gives 0.001.
  e.error = std::pow(10.0, -q / 10.0);
  e.read = &read;
  e.base = base;
  e.qual = q;
  return e;
}

TNsnvPileupElement deletion_element(const Read& read, bool tumor, bool clean) {
  TNsnvPileupElement e;
  e.flags = read_flags(read, tumor, clean);
  // A deletion has no base quality of its own, so it gets a fixed one: 1e-6 is the error of
  // quality 60. kBase stays unset, and the base value 0 means nothing without it.
  e.error = 1e-6;
  e.read = &read;
  e.base = 0;
  e.qual = 60;
  return e;
}

void build_pileups(const PileupStep& step, const std::list<Read*>& reads, std::vector<TNsnvPileup>& tumorPileups,
                   std::vector<TNsnvPileup>& normalPileups) {
  const int32_t* rank = step.rank;
  const Locus* last = step.survivors + rank[step.end - step.begin];
  std::vector<uint8_t> marks;
  for (Read* read : reads) {
    const Locus from = std::max(read->pos, step.begin), to = std::min(read->end, step.end);
    // Equal ranks at both ends mean that no survivor lies between them, so the read is dropped
    // before any costlier work. rank is read at end - begin too, so it needs one entry more than
    // the step has positions.
    if (from >= to || rank[from - step.begin] == rank[to - step.begin]) continue;
    // A read without a read group, or from any sample but the tumour, counts as normal.
    const bool tumor = read->rg && read->rg->sampleIndex == step.tumor_index;
    const bool clean = !is_noisy_read(*read, step.noisy);
    const bool marked = tumor && cigar_has_indel(read->cigar, read->n_cigar);
    if (marked) mark_indel_neighbourhood(*read, marks);
    unsigned start = from, stop = to;
    read->clipAdapterSpan(start, stop);
    if (start >= stop) continue;
    const uint8_t* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    std::vector<TNsnvPileup>& pileups = tumor ? tumorPileups : normalPileups;
    Read::BlockIter it;
    read->initBlockIter(it, start, stop, Read::SNP | Read::DEL);
    while (read->nextBlock(it)) {
      if (it.end <= it.start || rank[it.start - step.begin] == rank[it.end - step.begin]) continue;
      const bool deletion = it.op == 'D';
      for (const Locus* p = std::lower_bound(step.survivors, last, it.start); p < last && *p < it.end; ++p) {
        TNsnvPileup& pileup = pileups[rank[*p - step.begin]];
        if (deletion) {
          pileup.push_back(deletion_element(*read, tumor, clean));
          continue;
        }
        // With a block starting at 1000, its first base at read offset 12, the survivor 1003 takes
        // offset 15.
        const uint32_t o = it.qstart + (*p - it.start);
        const uint8_t b = base_index[bases[o]];
        if (b > 3) continue;
        // marks still holds an earlier read's values when this read was not marked, so it is
        // consulted only for marked reads.
        pileup.push_back(base_element(*read, tumor, clean, b, quals[o], step.min_base_qual, marked ? marks[o] : 0));
      }
    }
  }
}

void resolve_mate_overlap(TNsnvPileup& pileup, uint8_t r, bool lenient) {
  std::unordered_map<std::string, size_t> byName;
  auto key = [](const TNsnvPileupElement& e) { return (e.flags & TNsnvPileupElement::kBase) ? int(e.base) : -1; };
  for (size_t i = 0; i < pileup.size(); ++i) {
    TNsnvPileupElement& e = pileup[i];
    // Each element starts as kept and loses the flag only when another of the same name contests
    // it. byName holds the index of the current winner.
    e.flags |= TNsnvPileupElement::kKept;
    auto [at, inserted] = byName.emplace(e.read->name, i);
    if (inserted) continue;
    TNsnvPileupElement& mate = pileup[at->second];
    if (key(e) == key(mate)) {
      if (e.qual > mate.qual) {
        mate.flags &= ~TNsnvPileupElement::kKept;
        at->second = i;
      } else {
        e.flags &= ~TNsnvPileupElement::kKept;
      }
    } else if (!lenient) {
      e.flags &= ~TNsnvPileupElement::kKept;
      mate.flags &= ~TNsnvPileupElement::kKept;
      // With both dropped the name is forgotten, so a further element of that name would start
      // afresh.
      byName.erase(at);
    } else if (key(e) == r) {
      // A deletion has key -1 and never equals r, so in lenient mode it wins over a reference
      // base.
      e.flags &= ~TNsnvPileupElement::kKept;
    } else {
      mate.flags &= ~TNsnvPileupElement::kKept;
      at->second = i;
    }
  }
}

int choose_mate_base(const MateView& first, const MateView& second, bool lenient, uint8_t r) {
  const bool a = first.base >= 0, b = second.base >= 0;
  if (a && b) {
    if (first.base == second.base) return second.qual > first.qual ? 1 : 0;
    if (!lenient) return -1;
    return second.base == r ? 0 : 1;
  }
  // A mate that shows nothing raises no objection, so the other's base counts in either mode; only
  // a deletion contests it.
  if (b) {
    if (!first.deletion) return 1;
    return lenient && second.base != r ? 1 : -1;
  }
  if (a) {
    if (!second.deletion) return 0;
    return lenient && first.base != r ? 0 : -1;
  }
  return -1;
}

void print_pileup(FILE* out, const TNsnvPileup& pileup, uint32_t mask) {
  std::vector<std::string> lines;
  char buf[1024];
  for (const TNsnvPileupElement& e : pileup) {
    // An element needs all bits of the mask; a mask of 0 lists the whole pileup.
    if ((e.flags & mask) != mask) continue;
    std::snprintf(buf, sizeof buf, "%s %c %d %c\n", e.read->name, kBaseLetters[e.base & 3], e.qual,
                  (e.flags & TNsnvPileupElement::kForward) ? 'P' : 'N');
    lines.emplace_back(buf);
  }
  // Sorted so that the dump does not depend on the order in which the reads came.
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) std::fputs(l.c_str(), out);
  std::fprintf(out, "Total cnt = %lu\n", static_cast<unsigned long>(lines.size()));
}
