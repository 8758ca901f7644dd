/*
 * Turns records in coordinate order into the bin maps and linear tables of a BAI index. bi_add
 * keeps one chunk open and closes it when the bin or contig changes; finishChunk closes the last
 * one, then joins chunks and fills table gaps. Parts built separately are appended by merge_one in
 * file order with shifted offsets, before the merged builder is finished. BamIndex::build drives
 * the same steps over an existing file.
 */
#include "sam/bam/bam_index_builder.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/errfmt.h"
#include "base/exception.h"
#include "sam/bam/bam_file.h"

namespace {

struct BuilderSwitches {
  bool no_pseudo_bin;
  bool dump;
};

// The environment is read on the first call and kept; a variable counts as set even when its value
// is empty.
const BuilderSwitches& switches() {
  static const BuilderSwitches s{std::getenv("disable_bam_max_bin") != nullptr,
                                 std::getenv("bam_index_dump") != nullptr};
  return s;
}

constexpr uint64_t kUnset = UINT64_MAX;

}  // namespace

// Picks the smallest bin that holds the whole interval, from 16 kb bins upwards. [20000, 20100)
// lies in window 1 and gets 4682; [16000, 17000) crosses 16384 but stays within the first 128 kb
// and gets 585.
uint32_t bam_index_bin(uint32_t start, uint32_t end) {
  uint32_t e = end - 1;
  if (start >> 14 == e >> 14) return 4681 + (start >> 14);
  if (start >> 17 == e >> 17) return 585 + (start >> 17);
  if (start >> 20 == e >> 20) return 73 + (start >> 20);
  if (start >> 23 == e >> 23) return 9 + (start >> 23);
  if (start >> 26 == e >> 26) return 1 + (start >> 26);
  return 0;
}

// Keeps raw pointers into the index's vectors, so the index must outlive the builder and must not
// be reset meanwhile.
BamIndexHelper::BamIndexHelper(BamIndex* index, uint64_t startOffset, bool countNoCoor)
    : n(index->n_ref),
      saveOffset(startOffset),
      lastOffset(startOffset),
      contigBegin(startOffset),
      contigEnd(startOffset),
      noCoorOut(countNoCoor ? &index->n_no_coor : nullptr),
      bins(index->bins.data()),
      linear(index->linear.data()) {}

std::unique_ptr<BamIndexHelper> BamIndexHelper::forPart(int tid, int firstPos, uint64_t startOffset) {
  std::unique_ptr<BamIndexHelper> h(new BamIndexHelper());
  h->baseTid = tid < 0 ? 0 : tid;
  h->n = 1;
  // Position 40000 rounds down to 32768, so entry 0 of this table is window 2 of the contig;
  // merge_one adds the 2 back.
  h->windowBase = firstPos > 0 ? firstPos & ~0x3fff : 0;
  h->saveOffset = h->lastOffset = h->contigBegin = h->contigEnd = startOffset;
  h->ownBins_.reset(new BamBinMap[1]);
  h->ownLinear_.reset(new BamLinear[1]);
  h->bins = h->ownBins_.get();
  h->linear = h->ownLinear_.get();
  h->owns = 1;
  return h;
}

BamIndexHelper::~BamIndexHelper() {
  if (noCoorOut) *noCoorOut = noCoorCount;
}

// Stores the running counts as they stand, so callers zero them afterwards. merge_one and
// finishChunk rely on the offset pair coming first.
void BamIndexHelper::pseudoBin(int32_t tid, uint64_t begin, uint64_t end) {
  if (switches().no_pseudo_bin) return;
  BamChunkList& p = bins[tid - baseTid][kBamPseudoBin];
  p.emplace_back(begin, end);
  p.emplace_back(mapped, unmapped);
}

int BamIndexHelper::bi_add(int tid, int start, int end, int flag, uint64_t offset, const char* name) {
  if (switches().dump)
    std::fprintf(stderr, "bi_add: %d %d %d %d %lld\n", tid, start, end, flag, (long long)offset);
  uint32_t bin;
  if (tid < 0) {
    ++noCoorCount;
    if (firstNoCoorOffset == kUnset) firstNoCoorOffset = offset;
    bin = 4680;
  } else {
    // A placed record without a position indexes at 0; an empty alignment
    // still covers one base.
    if (start < 0) start = 0;
    if (end <= start) end = start + 1;
    // Every bin of a position at or beyond 2^29 would collide with a real
    // one, whichever level the record's span picks.
    if (uint32_t(start) > kBamIndexMaxLen) {
      std::fprintf(stderr, QM_FMT("Read %s with refID %d alignments (%u, %u) are out of range for bam index\n"),
                   name ? name : "", tid, uint32_t(start) + 1, uint32_t(end));
      // No builder state has changed yet, so a refused record leaves no trace in the index.
      return -2;
    }
    bin = bam_index_bin(uint32_t(start), uint32_t(end));
  }
  // A lastBin of -1 matches no bin, so the first record of a contig opens a new chunk even when
  // its bin number equals the previous one.
  if (lastTid < tid || (lastTid >= 0 && tid < 0)) {
    lastTid = tid;
    lastBin = -1;
    firstBin = int32_t(bin);
  } else if (uint32_t(lastTid) > uint32_t(tid)) {
    // Entries of a writer come without their reads (it checked their order
    // itself, naming them).
    if (!name) throw RuntimeError(ERRFMT("Reads are not sorted: refID %d > refID %d\n", lastTid, tid));
    throw RuntimeError(ERRFMT("Read %s is not sorted: refID %d > refID %d\n", name, lastTid, tid));
  } else {
    if (tid >= 0 && lastPos > start) {
      if (!name)
        throw RuntimeError(
            ERRFMT("Reads are not sorted: %u > %u on refID %d\n", uint32_t(lastPos), uint32_t(start), tid));
      throw RuntimeError(
          ERRFMT("Read %s is not sorted: %u > %u on refID %d\n", name, uint32_t(lastPos), uint32_t(start), tid));
    }
    if (firstBin < 0) firstBin = int32_t(bin);
  }
  if (tid >= 0) {
    // The part builder's table may not start before its window base.
    int32_t w0 = (start - windowBase) >> 14;
    int32_t w1 = (end - windowBase - 1) >> 14;
    if (w0 < 0) w0 = 0;
    BamLinear& lin = linear[tid - baseTid];
    if (w1 >= 0 && lin.size() < size_t(w1) + 1) lin.resize(size_t(w1) + 1, kUnset);
    // [20000, 40000) touches windows 1 and 2. Offsets grow in file order, so the first record to
    // reach a window gives its smallest offset.
    for (int32_t w = w0; w <= w1; ++w)
      if (lin[w] == kUnset) lin[w] = offset;
  }
  if (int32_t(bin) != lastBin) {
    // Two entries at the same offset could otherwise leave a chunk whose end equals its begin.
    uint64_t chunkEnd = offset == lastOffset ? offset + 1 : offset;
    if (saveBin >= 0) bins[saveTid - baseTid][saveBin].emplace_back(saveOffset, chunkEnd);
    // The contig has just changed: its span and counts must be stored before they restart for the
    // new one.
    if (lastBin < 0 && saveTid >= 0) {
      contigEnd = offset;
      pseudoBin(saveTid, contigBegin, chunkEnd);
      mapped = unmapped = 0;
      contigBegin = offset;
    }
    saveOffset = lastOffset = offset;
    lastBin = saveBin = int32_t(bin);
    saveTid = tid;
    if (tid < 0) return -1;
  }
  // Flag bit 4 marks an unmapped read; one that still has a contig counts towards it.
  if (flag & 4)
    ++unmapped;
  else
    ++mapped;
  lastPos = start;
  lastOffset = offset;
  return 0;
}

// An endOffset of kUnset without keepOpen skips the closing and just tidies the tables. saveTid
// stays set, so a second call with a real offset would store the last chunk again.
void BamIndexHelper::finishChunk(uint64_t endOffset, bool keepOpen) {
  if (!(endOffset == kUnset && !keepOpen)) {
    // The last contig's data ends where the records without coordinates begin. If bi_add met them
    // itself, it has already closed that contig and saveTid is -1.
    if (firstNoCoorOffset != kUnset) endOffset = firstNoCoorOffset;
    if (saveTid >= 0) {
      bins[saveTid - baseTid][saveBin].emplace_back(saveOffset, endOffset);
      pseudoBin(saveTid, contigBegin, endOffset);
    } else if (lastTid >= 0 && !switches().no_pseudo_bin) {
      // After merging parts no chunk is open: the last contig's data ends here.
      BamBinMap& m = bins[lastTid - baseTid];
      auto p = m.find(kBamPseudoBin);
      if (p != m.end() && !p->second.empty()) p->second[0].second = endOffset;
      auto b = m.find(lastBin);
      if (lastBin >= 0 && b != m.end() && !b->second.empty()) b->second.back().second = endOffset;
    }
  }
  // The kUnset entries left in an open part tell merge_one which windows it did not reach.
  if (keepOpen) return;
  for (int32_t c = 0; c < n; ++c) {
    for (auto& [bin, list] : bins[c]) {
      if (bin == kBamPseudoBin) continue;
      if (list.empty()) {
        list.emplace_back(0, 0);
        continue;
      }
      // Chunks that meet inside one compressed block are read as one.
      size_t out = 0;
      // The bits above the low 16 locate the block: an end of 0x50010 and a begin of 0x50400 are
      // both in block 5, so the chunks join.
      for (size_t k = 1; k < list.size(); ++k) {
        if (list[out].second >> 16 == list[k].first >> 16)
          list[out].second = list[k].second;
        else
          list[++out] = list[k];
      }
      list.resize(out + 1);
    }
    BamLinear& lin = linear[c];
    // Gaps take the entry before them, and a leading one becomes 0: {unset, 100, unset, 200} ends
    // as {0, 100, 100, 200}.
    if (!lin.empty() && lin[0] == kUnset) lin[0] = 0;
    for (size_t k = 1; k < lin.size(); ++k)
      if (lin[k] == kUnset) lin[k] = lin[k - 1];
  }
}

void BamIndexHelper::merge_one(const BamIndexBaseHelper* base, int tid, uint64_t shift, bool partOpen) {
  const BamIndexHelper* part = static_cast<const BamIndexHelper*>(base);
  noCoorCount += part->noCoorCount;
  if (tid < 0) {
    if (firstNoCoorOffset == kUnset && part->firstNoCoorOffset != kUnset)
      firstNoCoorOffset = part->firstNoCoorOffset + shift;
    return;
  }
  if (lastTid > tid)
    throw RuntimeError(ERRFMT("Reads are not sorted: refID %d > refID %d\n", lastTid, tid));
  if (lastTid == tid && lastPos > part->lastPos)
    throw RuntimeError(
        ERRFMT("Reads are not sorted: %u > %u on refID %d\n", uint32_t(lastPos), uint32_t(part->lastPos), tid));
  if (lastTid < tid) {
    lastTid = tid;
    lastBin = -1;
  }
  const BamLinear& plin = part->linear[0];
  BamLinear& lin = linear[tid - baseTid];
  size_t f = size_t(part->windowBase >> 14);
  if (lin.size() < f + plin.size()) lin.resize(f + plin.size(), kUnset);
  // In a finished part the gaps are already filled, and 0 marks the leading ones.
  const uint64_t partUnset = partOpen ? kUnset : 0;
  for (size_t w = f; w < f + plin.size(); ++w)
    if (lin[w] == kUnset && plin[w - f] != partUnset) lin[w] = plin[w - f] + shift;
  BamBinMap& map = bins[tid - baseTid];
  for (const auto& [bin, plist] : part->bins[0]) {
    BamChunkList shifted = plist;
    if (bin == kBamPseudoBin) {
      if (!shifted.empty()) {
        shifted[0].first += shift;
        shifted[0].second += shift;
      }
    } else {
      for (BamChunk& k : shifted) {
        k.first += shift;
        k.second += shift;
      }
    }
    BamChunkList& list = map[bin];
    size_t from = 0;
    // The contig spans both parts: its begin stays, its end moves on and the counts add up, (90,
    // 10) and (50, 5) giving (140, 15).
    if (bin == kBamPseudoBin && list.size() >= 2 && shifted.size() >= 2) {
      list[0].second = shifted[0].second;
      list[1].first += shifted[1].first;
      list[1].second += shifted[1].second;
      continue;
    }
    if (bin != kBamPseudoBin && bin == lastBin && bin == part->firstBin && !list.empty() && !shifted.empty()) {
      // The two parts are contiguous in the merged file: one chunk.
      list.back().second = shifted[0].second;
      from = 1;
    }
    list.insert(list.end(), shifted.begin() + from, shifted.end());
  }
  lastBin = part->lastBin;
  lastPos = part->lastPos;
}

void BamIndexHelper::merge(const BamIndexBaseHelper* base, uint64_t shift) {
  const BamIndexHelper* other = static_cast<const BamIndexHelper*>(base);
  for (int32_t c = 0; c < other->n; ++c) {
    if (other->bins[c].empty()) continue;
    int32_t tid = other->baseTid + c;
    std::unique_ptr<BamIndexHelper> temp = forPart(tid, 0, 0);
    temp->bins[0] = other->bins[c];
    temp->linear[0] = other->linear[c];
    temp->lastPos = other->lastPos;
    // With -1 no stored bin matches, so merge_one appends these chunks without joining them to
    // earlier ones.
    temp->firstBin = temp->lastBin = -1;
    merge_one(temp.get(), tid, shift, false);
  }
  if (other->noCoorCount) merge_one(other, -1, shift, false);
}

int BamIndex::build(const char* bamPath) {
  BAMImpl bam(bamPath);
  if (bam.openFile("r") != 0) throw RuntimeError(ERRFMT("Failed to open %s: %s\n", bamPath, bam.errorString()));
  if (bam.readHeader() < 0) throw RuntimeError(ERRFMT("Failed to read %s: %s\n", bamPath, bam.errorString()));
  const bam_header* h = bam.currentHeader();
  if (!checkContigLength(h)) throw RuntimeError(ERRTXT("Failed to create bam index, contig length out of range\n"));
  reset(h->n_targets);
  auto readFailed = [&]() { throw RuntimeError(ERRFMT("Failed to read %s: %s\n", bamPath, bam.errorString())); };
  bam1_t* b = bam_record_new();
  std::unique_ptr<bam1_t, void (*)(bam1_t*)> hold(b, bam_record_free);
  uint64_t pos = uint64_t(bam.tell());
  uint64_t noCoor = 0;
  bool sawNoCoor = false;
  int r;
  {
    // The builder is not asked for the count, because it sees just the first record without
    // coordinates; the loop after this block counts the rest.
    BamIndexHelper builder(this, pos, false);
    while ((r = bam.bam_read1(b)) > 0) {
      int end = b->core.n_cigar ? int(bam_record_end_pos(b, bam_get_cigar(b))) : b->core.pos + 1;
      int added = builder.bi_add(b->core.tid, b->core.pos, end, b->core.flag, pos, bam_get_qname(b));
      if (added == -2) throw RuntimeError(ERRTXT("Failed to add read to bam index\n"));
      if (added == -1) {
        ++noCoor;
        sawNoCoor = true;
        // pos still holds the start of this record, which is where the last contig ends.
        break;
      }
      pos = uint64_t(bam.tell());
    }
    if (r < 0) readFailed();
    if (!sawNoCoor) pos = uint64_t(bam.tell());
    builder.finishChunk(pos, false);
  }
  while (sawNoCoor && (r = bam.bam_read1(b)) > 0) {
    if (b->core.tid >= 0) throw RuntimeError(ERRFMT("Corrupted bam file %s\n", bamPath));
    ++noCoor;
  }
  // Covers a failure in the second loop; if that loop did not run, r is 0 here.
  if (r < 0) readFailed();
  n_no_coor = noCoor;
  (void)bam.close();  // a reader that has read everything has nothing left to lose
  return 0;
}
