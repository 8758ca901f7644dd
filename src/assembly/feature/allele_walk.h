#pragma once
// The walk of one read clip through its aligned, inserted and deleted blocks,
// shared by the feature count and the scaffolds so that both read the same
// allele at every position.
#include <algorithm>
#include <cstdint>
#include <string>

#include "assembly/feature/feature_set.h"

// The allele a read shows at position at(), built as the walk goes and handed
// to sink(position, text) when the walk moves on. An insertion stands at the
// reference base after it, as the inserted bases followed by that base.
template <class Sink>
class PendingAllele {
 public:
  explicit PendingAllele(Sink& sink) : sink_(sink) {}

  void reset() {
    text_.clear();
    at_ = -1;
    open_ = false;
  }
  // An insertion the read ends on (or its clip ends at) has no base after
  // it: it says nothing about the reference base it would stand at.
  void commit() {
    if (at_ != -1 && !open_) sink_(at_, text_);
  }
  int64_t at() const { return at_; }

  void aligned(int64_t i, uint8_t base, bool usable) {
    if (i == at_) {
      text_.push_back(char(base));
      open_ = false;
      return;
    }
    commit();
    text_.clear();
    open_ = false;
    at_ = usable ? i : -1;
    if (usable) text_.push_back(char(base));
  }
  void inserted(int64_t w, const uint8_t* bases, uint32_t n) {
    if (w != at_) {
      commit();
      text_.clear();
      at_ = w;
    }
    text_.append(reinterpret_cast<const char*>(bases), n);
    open_ = true;
  }
  // A deleted base. Deleting the base an insertion stands at extends that
  // allele (the base is replaced by the inserted ones) instead of ending it.
  void deleted(int64_t i) {
    if (i != at_) {
      commit();
      text_.clear();
    }
    at_ = i;
    open_ = false;
  }

 private:
  Sink& sink_;
  std::string text_;
  int64_t at_ = -1;
  bool open_ = false;
};

// Walks the clip's blocks of kinds mask over [max(sloc, start), min(end,
// eloc)). Aligned bases are usable above minBaseQual; an insertion at or
// beyond end finishes the walk; onClip(block) gets the soft-clip blocks. A
// deletion block met with nothing pending is skipped when deletionNeedsBase.
template <class Sink, class OnClip>
void walk_clip_blocks(const ReadClip& clip, Locus start, Locus end, int mask, const ClipQuals& q, int minBaseQual,
                      bool deletionNeedsBase, PendingAllele<Sink>& allele, OnClip&& onClip) {
  Read& r = *clip.read;
  const uint8_t* bases = r.getBases();
  Read::BlockIter it;
  r.initBlockIter(it, std::max(clip.sloc, start), std::min(end, clip.eloc), mask);
  while (r.nextBlock(it)) {
    if (it.type == Read::SNP) {
      for (Locus i = it.start; i < it.end && i < end; ++i) {
        const int32_t j = int32_t(it.qstart + (i - it.start));
        allele.aligned(i, bases[j], q[j] > minBaseQual);
      }
    } else if (it.type == Read::INS) {
      if (it.start >= end) return;
      allele.inserted(it.start, bases + it.qstart, it.qend - it.qstart);
    } else if (it.type == Read::DEL) {
      if (deletionNeedsBase && allele.at() == -1) continue;
      for (Locus i = it.start; i < it.end && i < end; ++i) allele.deleted(i);
    } else if (it.type == Read::CLIP) {
      if (!onClip(it, bases)) return;
    }
  }
}
