/*
 * Counts, per read-group key, how often bases of a given quality, context and cycle were observed
 * and how often they were in error, separately for mismatches, insertions and deletions. Read
 * groups are registered first; countReads then filters the reads, lays out the part to count and
 * passes it to countRead. That marks the events, runs the pair HMM only for reads that have one,
 * and adds the results to the key's array. Per-thread accumulators are folded together by
 * mergeCounts, which adds cell by cell and so needs equal layouts. The scratch vectors are
 * members, so one object must not count on two threads at once.
 */
#include "algo/qualcal/align_qual_base.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"
#include "reads/read.h"

// The counted part of one read: its M/I/D entries between the clips, where
// its query bases start and how many there are, its aligned span and the
// window of the alignment model.
struct AlignQualBase::Layout {
  struct Entry {
    int op;  // 1 M, 2 I, 4 D
    int len;
    // Half-open reference span; an insertion has refStart equal to refEnd.
    int64_t refStart, refEnd;
    int qStart;
  };
  std::vector<Entry> entries;
  int qOffset = 0;  // query bases before the counted ones (removed or clipped)
  int length = 0;   // counted query bases
  int64_t alignStart = 0, alignEnd = 0;
  // windowEndRaw is the end before it is capped at the contig length, kept so that countRead can
  // tell when the model window ran over the contig.
  int64_t windowStart = 0, windowEnd = 0, windowEndRaw = 0;
  bool hasGap = false;
};

namespace {

constexpr double kGapOpen = 0.0001;
constexpr double kGapExtend = 0.1;
constexpr int kBand = 7;
constexpr int kMinModelQual = 4;

// 4 to the power k, the number of contexts of k bases: k = 2 gives 1 << 4 = 16.
int64_t ceil_pow4(int k) { return int64_t(1) << (2 * k); }

}  // namespace

AlignQualBase::AlignQualBase() { computeLayout(); }

AlignQualBase::~AlignQualBase() {
  for (QCalDataUnit* a : arrays_) delete[] a;
}

void AlignQualBase::computeLayout() {
  // Each quality has a row of 4^k + 1 context cells, so a context size of 2 gives rows of 17. The
  // strides in addObservations repeat these formulas and must change with them.
  ctxCellsM_ = static_cast<int>(kQualCount * (ceil_pow4(args.mismatches_context_size) + 1));
  ctxCellsID_ = static_cast<int>(kQualCount * (ceil_pow4(args.indels_context_size) + 1));
  // A maximum cycle of 500 gives 1002 cycle cells per quality.
  cycleCells_ = kQualCount * (2 * args.maximum_cycle_value + 2);
  sectionLen_[0] = 1 + kQualCount + ctxCellsM_ + cycleCells_;
  sectionLen_[1] = sectionLen_[2] = 1 + kQualCount + ctxCellsID_ + cycleCells_;
  totalLen_ = sectionLen_[0] + sectionLen_[1] + sectionLen_[2];
  layoutMaxCycle_ = args.maximum_cycle_value;
}

// To be called before counting starts: arrayFor sizes an array from the layout of that moment, and
// an array already allocated is not resized here.
void AlignQualBase::setMaxCycle(int maxCycle) {
  if (maxCycle == layoutMaxCycle_) return;
  args.maximum_cycle_value = maxCycle;
  computeLayout();
}

std::unique_ptr<AlignQualBase> AlignQualBase::cloneLayout(const AlignQualBase& master) {
  auto copy = std::make_unique<AlignQualBase>();
  copy->setMaxCycle(master.args.maximum_cycle_value);
  // Counting works on key indexes alone, so the name index and platform cache are not copied. The
  // arrays start as null and are allocated at the first counted read of a key.
  copy->keys = master.keys;
  copy->idLists = master.idLists;
  copy->arrays_.assign(master.keys.size(), nullptr);
  return copy;
}

// ---- read-group registry ----

std::string AlignQualBase::makeReadGroupKey(const char* id, const char* pu) {
  return pu ? std::string("PU") + pu : std::string("RG") + id;
}

int32_t AlignQualBase::resolvePlatform(const char* pl) {
  // A missing platform gives -1 without a warning. The read group is still registered, but
  // countReads skips its reads.
  if (!pl) return -1;
  int id = platformIdOf(pl);
  if (id < 0 || id == 1) {
    std::fprintf(stderr, QM_FMT("Warning: Unsupported platform: %s, no recalibration will be performed. \n"), pl);
    return -1;
  }
  platformCache[pl] = id;
  return id;
}

void AlignQualBase::getRGId(const char* id, const char* pu, const char* pl) {
  assert(id && "RGName");
  int32_t p = resolvePlatform(pl);
  // Platform 2 is keyed by the bare ID, with no prefix and no ID list. The const lookup below has
  // to build the same key.
  if (p == 2) {
    addRGKey(id, 2);
    return;
  }
  std::string key = makeReadGroupKey(id, pu);
  // Read groups with the same PU share one key: IDs a and b with PU x both land in the list of
  // "PUx" and are counted together.
  idLists[key].push_back(id);
  addRGKey(key, p);
}

int32_t AlignQualBase::getRGId(const char* id, const char* pu, const char* pl) const {
  assert(id && "RGName");
  std::string key;
  // Relies on the cache filled during registration; a platform value not found there falls back to
  // the prefixed key.
  auto cached = pl ? platformCache.find(pl) : platformCache.end();
  if (cached != platformCache.end() && cached->second == 2)
    key = id;
  else
    key = makeReadGroupKey(id, pu);
  auto it = keyIndex.find(key);
  return it == keyIndex.end() ? -1 : it->second;
}

int32_t AlignQualBase::addRGKey(const std::string& key, int32_t platform) {
  auto it = keyIndex.find(key);
  // A repeated key keeps its first index and the platform of its first registration.
  if (it != keyIndex.end()) return it->second;
  int32_t index = static_cast<int32_t>(keys.size());
  keyIndex[key] = index;
  keys.push_back({platform, key});
  // Keys and arrays grow together, so one index serves both.
  arrays_.push_back(nullptr);
  return index;
}

QCalDataUnit* AlignQualBase::arrayFor(int key) {
  if (static_cast<size_t>(key) >= arrays_.size()) arrays_.resize(key + 1, nullptr);
  if (!arrays_[key]) arrays_[key] = new QCalDataUnit[totalLen_];
  return arrays_[key];
}

void AlignQualBase::mergeCounts(std::vector<QCalDataUnit*>& incoming) {
  if (arrays_.size() < incoming.size()) arrays_.resize(incoming.size(), nullptr);
  for (size_t i = 0; i < incoming.size(); i++) {
    QCalDataUnit* in = incoming[i];
    if (!in) continue;
    if (!arrays_[i]) {
      // Adopting the array avoids a copy. Clearing the source pointer afterwards keeps the other
      // accumulator's destructor from freeing it again.
      arrays_[i] = in;
    } else {
      QCalDataUnit* a = arrays_[i];
      for (int c = 0; c < totalLen_; c++) {
        a[c].observations += in[c].observations;
        a[c].errors += in[c].errors;
      }
      delete[] in;
    }
    incoming[i] = nullptr;
  }
}

// ---- counting ----

bool AlignQualBase::layoutOf(Read* r, uint32_t contigLength, Layout& lay) {
  lay.entries.clear();
  lay.hasGap = false;
  int64_t keepStart = r->pos, keepEnd = r->end;
  const uint16_t f = r->flag;
  // Only for pairs with both mates mapped on opposite strands and a nonzero template length is the
  // read cut where it runs past its template.
  if ((f & 0x1) && !(f & 0x4) && !(f & 0x8) && ((f & 0x10) != 0) != ((f & 0x20) != 0) && r->isize != 0) {
    if (!(f & 0x10) && r->pos <= int64_t(r->mpos) + r->isize) {
      // A forward read over [100, 250) with template length 120 keeps [100, 220).
      keepEnd = std::min<int64_t>(keepEnd, int64_t(r->pos) + std::llabs(r->isize));
    } else if ((f & 0x10) && r->mpos > int64_t(r->pos) && int64_t(r->mpos) + 1 < int64_t(r->end)) {
      // A reverse read over [100, 250) whose mate starts at 130 keeps [130, 250).
      keepStart = r->mpos;
    }
  }
  int64_t x = r->pos;
  int q = 0;
  auto emit = [&](int op, int len, int64_t rs, int64_t re, int qs) {
    // Deletions get an entry of their own, so a jump in reference position between entries comes
    // from a skipped region (N). countReads drops such reads.
    if (!lay.entries.empty() && rs > lay.entries.back().refEnd) lay.hasGap = true;
    lay.entries.push_back({op, len, rs, re, qs});
  };
  for (int i = 0; i < r->n_cigar; i++) {
    const uint32_t op = bam_cigar_op(r->cigar[i]);
    const int n = static_cast<int>(bam_cigar_oplen(r->cigar[i]));
    switch (op) {
      case 0: case 7: case 8: {
        int64_t s = std::max(x, keepStart), e = std::min(x + n, keepEnd);
        // A block cut at its front starts s - x bases later in the query: a block at 100 cut to
        // 103 moves qStart by 3.
        if (s < e) emit(1, static_cast<int>(e - s), s, e, q + static_cast<int>(s - x));
        x += n;
        q += n;
        break;
      }
      case 1:
        // Both bounds are inclusive because an insertion lies between two reference positions and
        // may sit right at the edge of the kept span.
        if (x >= keepStart && x <= keepEnd) emit(2, n, x, x, q);
        q += n;
        break;
      case 2: {
        int64_t s = std::max(x, keepStart), e = std::min(x + n, keepEnd);
        if (s < e) emit(4, static_cast<int>(e - s), s, e, q);
        x += n;
        break;
      }
      case 3:
        x += n;
        break;
      case 4:
        q += n;
        break;
      // Hard clips and padding consume neither query nor reference.
      default:
        break;
    }
  }
  if (lay.entries.empty()) return false;
  // Query bases before the first block: removed when the block was cut to
  // the kept span, else a leading soft clip; neither is counted.
  const auto& first = lay.entries.front();
  const bool leadClip = first.qStart > 0 && first.refStart <= r->pos;
  lay.qOffset = first.qStart;
  // A deletion at the front has no counted base before it. It holds no query bases, so qOffset
  // stays right after it is erased.
  if (lay.entries.front().op == 4) lay.entries.erase(lay.entries.begin());
  if (lay.entries.empty()) return false;
  const auto& last = lay.entries.back();
  // A deletion consumes no query bases, so the query ends where it starts.
  const int qEnd = last.op == 4 ? last.qStart : last.qStart + last.len;
  const bool trailClip = last.refEnd >= int64_t(r->end);
  // A final deletion is dropped only when the kept span ended before the read did, which also
  // pulls alignEnd back to the last block with bases.
  if (!trailClip && last.op == 4) lay.entries.pop_back();
  if (lay.entries.empty()) return false;
  lay.length = qEnd - lay.qOffset;
  lay.alignStart = lay.entries.front().refStart;
  lay.alignEnd = lay.entries.back().refEnd;
  int64_t leadIns = !leadClip && lay.entries.front().op == 2 ? lay.entries.front().len : 0;
  // Past the end, only a read whose last block reaches its end without a
  // soft clip widens the window by a trailing insertion.
  const bool trailSoft = trailClip && qEnd < r->len;
  int64_t trailIns = trailClip && !trailSoft && lay.entries.back().op == 2 ? lay.entries.back().len : 0;
  // Half the band, 3 bases, is added on each side: an alignment over [100, 150) gets the window
  // [97, 153). A leading insertion of 2 bases moves the start to 95, giving those bases room to
  // align.
  lay.windowStart = std::max<int64_t>(0, lay.alignStart - kBand / 2 - leadIns);
  lay.windowEndRaw = lay.alignEnd + kBand / 2 + trailIns;
  lay.windowEnd = std::min<int64_t>(contigLength, lay.windowEndRaw);
  return true;
}

int AlignQualBase::countReads(uint32_t windowStart, uint32_t refEnd, uint32_t refOffset,
                              const unsigned char* reference, const int* knownSites, int knownSiteCount,
                              std::list<Read*>::const_iterator first, std::list<Read*>::const_iterator last,
                              int maxCigarOps, uint32_t contigLength, const std::vector<int>& rgIndex) {
  Layout lay;
  lay.entries.reserve(std::max(maxCigarOps, 1));
  for (auto it = first; it != last; ++it) {
    Read* r = *it;
    // rgIndex turns the read's group index into a key index. Reads without a group, with an
    // unmapped group or with an unsupported platform are left out.
    if (!r->rg || r->rg->index < 0 || static_cast<size_t>(r->rg->index) >= rgIndex.size()) continue;
    const int key = rgIndex[r->rg->index];
    if (key < 0 || static_cast<size_t>(key) >= keys.size() || keys[key].platform < 0) continue;
    // A record stored without qualities has none to calibrate.
    if (r->len <= 0 || r->getQuals()[0] == 0xFF) continue;
    if (!layoutOf(r, contigLength, lay) || lay.hasGap || lay.length <= 0) continue;
    countRead(r, lay, key, windowStart, refOffset, reference, refEnd, knownSites, knownSiteCount, contigLength);
  }
  return 1;
}

void AlignQualBase::countRead(Read* r, Layout& lay, int key, uint32_t windowStart, uint32_t refOffset,
                              const unsigned char* reference, uint32_t refEnd, const int* knownSites,
                              int knownSiteCount, uint32_t contigLength) {
  const int L = lay.length;
  const uint8_t* bases = r->getBases() + lay.qOffset;
  const uint8_t* quals = r->getQuals() + lay.qOffset;
  const char* biText = r->getInsertionQuals();
  const char* bdText = r->getDeletionQuals();
  const uint8_t* bi = biText ? reinterpret_cast<const uint8_t*>(biText) + lay.qOffset : nullptr;
  const uint8_t* bd = bdText ? reinterpret_cast<const uint8_t*>(bdText) + lay.qOffset : nullptr;
  const bool reverse = r->flag & 0x10;
  const bool second = (r->flag & 0x1) && (r->flag & 0x80);
  // The reference position held in reference[0]. refAt returns 0 for positions outside the
  // supplied stretch, so the window may reach past it.
  const int64_t refLo = int64_t(windowStart) - refOffset;
  auto refAt = [&](int64_t x) -> uint8_t {
    return x >= refLo && x < int64_t(refEnd) ? reference[x - refLo] : 0;
  };

  for (auto& f : flags_) f.assign(L, 0);
  int events[3] = {0, 0, 0};
  bool hasMI = false;
  {
    int p = 0;
    int64_t x = lay.alignStart;
    for (size_t e = 0; e < lay.entries.size(); e++) {
      const auto& en = lay.entries[e];
      if (en.op == 1) {
        hasMI = true;
        for (int j = 0; j < en.len; j++)
          if (base_code(bases[p + j]) != base_code(refAt(x + j))) flags_[kEventM][p + j] = 1;
        p += en.len;
        x += en.len;
      } else if (en.op == 2) {
        hasMI = true;
        // An indel is charged to the base sequenced just before it, which on the reverse strand is
        // the one after it in stored order. For 5M2I5M the flag goes on base 4 forward and on base
        // 7 reverse.
        if (!reverse) {
          if (p > 0) flags_[kEventI][p - 1] = 1;
        } else if (p + en.len < L) {
          flags_[kEventI][p + en.len] = 1;
        }
        p += en.len;
      } else if (en.op == 4) {
        // Same rule as for insertions, but a deletion holds no query bases, so the reverse-strand
        // neighbour is p itself.
        int pos = reverse ? p : p - 1;
        if (e != 0 && pos >= 0 && pos < L) flags_[kEventD][pos] = 1;
        x += en.len;
      } else {
        std::fprintf(stderr, "%s%d\n", ERRTXT("unrecognized CIGAR operator1 "), en.op);
      }
    }
    for (int ev = 0; ev < 3; ev++)
      for (int i = 0; i < L; i++) events[ev] += flags_[ev][i];
  }

  const bool anyEvent = events[0] + events[1] + events[2] > 0;
  for (auto& e : err_) e.assign(L, 0.0);
  if (anyEvent) {
    // These returns leave the whole read uncounted, observations included. A read without events
    // never gets here and is counted even near the contig end.
    if (lay.windowEndRaw > int64_t(contigLength) || !hasMI) return;
    if (L == 1) {
      std::fputs(QM_FMT("Warning: query length is 1. Skip this read\n"), stderr);
      return;
    }
    const int lr = static_cast<int>(lay.windowEnd - lay.windowStart);
    lower_.resize(lr);
    for (int k = 0; k < lr; k++) lower_[k] = refAt(lay.windowStart + k);
    state_.assign(L, 0);
    modelQual_.assign(L, 0);
    alignHmm(lower_.data(), lr, bases, quals, L, state_.data(), modelQual_.data());
    // Uncertainty of each base: where the model disagrees with the CIGAR or
    // is less sure than the base quality.
    uncertainty_.assign(L, 0);
    int p = 0;
    int64_t x = lay.alignStart - lay.windowStart;
    for (const auto& en : lay.entries) {
      if (en.op == 1) {
        for (int j = 0; j < en.len; j++, p++, x++) {
          const int bq = quals[p];
          // alignHmm reports 4 * k for a match at window base k and 4 * k + 1 for an insertion, so
          // any value but 4 * x means the model places this base elsewhere than the CIGAR does.
          if (state_[p] != 4 * x)
            uncertainty_[p] = static_cast<uint8_t>((bq - 4) & 255);
          else
            uncertainty_[p] = modelQual_[p] >= bq ? 0 : static_cast<uint8_t>(bq - modelQual_[p]);
        }
      } else if (en.op == 2) {
        // Inserted bases keep uncertainty 0.
        p += en.len;
      } else if (en.op == 4) {
        x += en.len;
      }
    }
    // If the entries do not add up to the query length the positions cannot be relied on, so all
    // smoothing is switched off and the raw flags count.
    if (p != L) std::fill(uncertainty_.begin(), uncertainty_.end(), 0);
    for (int ev = 0; ev < 3; ev++) {
      double* err = err_[ev].data();
      const int* fl = flags_[ev].data();
      // From here on only zero or nonzero uncertainty matters: a certain base carries its full
      // flag, the others get a share below.
      for (int i = 0; i < L; i++) err[i] = uncertainty_[i] == 0 ? fl[i] : 0.0;
      // A run of uncertain bases shares its errors with the bases beside it.
      for (int i = 0; i < L;) {
        if (uncertainty_[i] == 0) {
          i++;
          continue;
        }
        int j = i;
        while (j < L && uncertainty_[j] != 0) j++;
        // The run is widened by one base on each side where there is one. With bases 3 to 5
        // uncertain and one event at base 4, bases 2 to 6 each get 1 / 5 = 0.2, so the event still
        // totals 1.
        const int from = i > 0 ? i - 1 : 0;
        const int to = j < L ? j : L - 1;
        double sum = 0;
        for (int t = from; t <= to; t++) sum += fl[t];
        const double mean = sum / (to - from + 1);
        for (int t = from; t <= to; t++) err[t] = mean;
        i = j;
      }
    }
  }

  // Fetched after the early returns, so a dropped read does not allocate an array.
  QCalDataUnit* counts = arrayFor(key);
  const int maxC = args.maximum_cycle_value;
  cycleM_.resize(L);
  cycleGap_.resize(L);
  computeCycleCovariate(bases, L, keys[key].platform, second, reverse, -maxC, maxC, 2 * maxC + 1, maxC,
                        cycleM_.data(), cycleGap_.data());
  int tailStart = 0, tailSpan = 0;
  quality_tail(quals, L, kTailQual, tailStart, tailSpan);

  // Known sites: the query bases over each site's reference positions.
  skip_.assign(L, 0);
  for (int s = 0; s < knownSiteCount; s++) {
    const int64_t ks = int64_t(windowStart) + knownSites[2 * s];
    const int64_t ke = int64_t(windowStart) + knownSites[2 * s + 1];
    // Sites are half-open, and one that only touches the alignment is ignored.
    if (ke <= int64_t(r->pos) || ks >= int64_t(r->end) || ke <= lay.alignStart || ks >= lay.alignEnd) continue;
    auto toQuery = [&](int64_t ref) {
      int p = 0;
      int64_t x = lay.alignStart;
      for (const auto& en : lay.entries) {
        if (en.op == 1) {
          if (ref < x + en.len) return p + static_cast<int>(ref - x);
          p += en.len;
          x += en.len;
        } else if (en.op == 2) {
          p += en.len;
        } else if (en.op == 4) {
          // A position inside a deletion has no query base, so it maps to the base before it.
          if (ref < x + en.len) return std::max(p - 1, 0);
          x += en.len;
        }
      }
      return L;
    };
    const int from = ks < lay.alignStart ? 0 : toQuery(ks);
    // The last covered position is mapped, then one is added to get an exclusive end. For 10M at
    // 100, the site [103, 105) gives 3 and 5, masking bases 3 and 4.
    const int to = ke > lay.alignEnd ? L : std::min(L, toQuery(ke - 1) + 1);
    for (int i = std::max(from, 0); i < to; i++) skip_[i] = 1;
  }
  // Low-quality and ambiguous bases are masked for all three event types, not just mismatches.
  for (int i = 0; i < L; i++)
    if (quals[i] < kMinCountedQual || base_code(bases[i]) == 4) skip_[i] = 1;

  ctx_.resize(L);
  qualKey_.resize(L);
  for (int ev = 0; ev < 3; ev++) {
    computeContextCovariate(L, contextSize(ev), bases, tailStart, tailSpan, reverse, ctx_.data());
    const uint8_t* gap = ev == kEventI ? bi : bd;
    // The quality key is the base quality for mismatches and the read's own insertion or deletion
    // quality for gaps, with a fixed default when the read has none.
    for (int i = 0; i < L; i++) qualKey_[i] = ev == kEventM ? quals[i] : gap ? gap[i] : kDefaultGapKey;
    // Passing null when the read has no event of this type selects the observations-only path.
    addObservations(counts + sectionOffset(ev), ev, L, qualKey_.data(), ctx_.data(),
                    ev == kEventM ? cycleM_.data() : cycleGap_.data(), events[ev] > 0 ? err_[ev].data() : nullptr);
  }
}

void AlignQualBase::addObservations(QCalDataUnit* section, int event, int length, const int* qualKey,
                                    const int* ctx, const int* cycle, const double* err) {
  const int ctxStride = static_cast<int>(ceil_pow4(contextSize(event)) + 1);
  const int cycStride = 2 * args.maximum_cycle_value + 2;
  // The order summary, quality, context, cycle has to match the section lengths set in
  // computeLayout.
  QCalDataUnit* quality = section + 1;
  QCalDataUnit* context = quality + kQualCount;
  QCalDataUnit* cyc = context + contextCells(event);
  if (!err) {
    // No event of this type in the read (the common case): observations only.
    for (int i = 0; i < length; i++) {
      if (skip_[i]) continue;
      section[0].observations++;
      const int q = qualKey[i];
      // A base with a quality above the limit counts in the summary cell only, as it has no row in
      // the tables.
      if (q > kMaxQual) continue;
      quality[q].observations++;
      // Row by quality, column by context: with a stride of 17, quality 30 and context 5 land in
      // cell 30 * 17 + 5 = 515.
      context[q * ctxStride + ctx[i]].observations++;
      cyc[q * cycStride + cycle[i]].observations++;
    }
    return;
  }
  double sum = 0;
  for (int i = 0; i < length; i++) {
    if (skip_[i]) continue;
    const double e = err[i];
    section[0].observations++;
    sum += e;
    const int q = qualKey[i];
    if (q > kMaxQual) continue;
    // Fractional errors are rounded to whole steps of 1 / kErrorUnit before they are added.
    const int64_t units = std::llrint(e * kErrorUnit);
    QCalDataUnit* cells[3] = {&quality[q], &context[q * ctxStride + ctx[i]], &cyc[q * cycStride + cycle[i]]};
    for (QCalDataUnit* c : cells) {
      c->observations++;
      c->errors += units;
    }
  }
  // The summary is rounded once per read, not per base, so it can differ slightly from the sum of
  // the quality cells.
  section[0].errors += std::llrint(sum * kErrorUnit);
}

// A banded pair HMM of the read against the model window, run forward and
// backward with every row rescaled; per query base the most probable state
// and the Phred confidence in it. A row holds the band's cells by offset
// k - j + w, with one zero cell of padding on each side, so the diagonal,
// vertical and horizontal neighbours are plain index steps and a cell
// outside the band reads as 0.
int AlignQualBase::alignHmm(const uint8_t* ref, int lr, const uint8_t* query, const uint8_t* quals, int lq,
                            int* state, uint8_t* modelQual) {
  const double d = kGapOpen, e = kGapExtend;
  // Probability of ending the alignment after a base. The match transitions tMM + 2 * tMG + s add
  // up to 1.
  const double s = 1.0 / (2.0 * lq + 2.0);
  const double tMM = (1 - 2 * d) * (1 - s), tMG = d * (1 - s);
  const double tIM = (1 - e) * (1 - s), tII = e * (1 - s);
  const double tDM = 1 - e, tDD = e;
  int w = std::abs(lr - lq);
  // The band must be at least as wide as the length difference, or the last rows could have no
  // cells. Lengths 130 and 100 give 30; 106 and 100 give the default 7.
  w = w > kBand ? w : std::min(kBand, std::max(lr, lq));
  const int W = 2 * w + 1;
  const size_t rowCells = size_t(W + 2) * 3;
  // Zeroed on every call because the padding and the unvisited cells at the band's edge are read
  // as neighbours.
  fwd_.assign(size_t(lq) * rowCells, 0.0);
  bwd_.assign(size_t(lq) * rowCells, 0.0);
  scale_.assign(lq, 1.0);
  // Emission of query base j against window base k: 1 when either is not
  // A, C, G or T, else match or mismatch by the base's quality.
  static const struct Emission {
    double match[kQualCount], mismatch[kQualCount];
    Emission() {
      for (int q = 0; q < kQualCount; q++) {
        // Quality 30 gives 0.999 for a match and about 0.00033 for each mismatch. The floor of 4
        // keeps quality 0 from making a match impossible.
        const double err = std::pow(10.0, -std::max(q, kMinModelQual) / 10.0);
        match[q] = 1.0 - err;
        mismatch[q] = err * 0.33333333333;
      }
    }
  } kEmission;
  queryCode_.resize(lq);
  refCode_.resize(lr);
  auto code = [](uint8_t b) { return b == '*' ? 4 : base_code(b); };
  for (int j = 0; j < lq; j++) queryCode_[j] = code(query[j]);
  for (int k = 0; k < lr; k++) refCode_[k] = code(ref[k]);
  // Per query base, its emission against each reference code.
  emission_.resize(size_t(lq) * 5);
  for (int j = 0; j < lq; j++) {
    const int a = queryCode_[j];
    const int q = std::min<int>(quals[j], kMaxQual);
    for (int b = 0; b < 5; b++)
      emission_[size_t(j) * 5 + b] =
          a == 4 || b == 4 ? 1.0 : a == b ? kEmission.match[q] : kEmission.mismatch[q];
  }
  auto emit = [&](int j, int k) { return emission_[size_t(j) * 5 + refCode_[k]]; };
  // Cell (j, k) of a table: three states from the returned pointer.
  auto cell = [&](std::vector<double>& v, int j, int k) { return &v[size_t(j) * rowCells + size_t(k - j + w + 1) * 3]; };
  // Stepping to the cell of row j - 1 at k - 1 (same offset), of row j - 1
  // at k (offset + 1) and of row j at k - 1 (offset - 1).
  const std::ptrdiff_t up = -std::ptrdiff_t(rowCells), upRight = up + 3;
  for (int j = 0; j < lq; j++) {
    const int kLo = std::max(0, j - w), kHi = std::min(lr - 1, j + w);
    double sum = 0;
    for (int k = kLo; k <= kHi; k++) {
      double* c = cell(fwd_, j, k);
      double m, i;
      if (j == 0) {
        // The read may start at any window base with equal weight, hence the division by lr.
        m = emit(j, k) * (1 - d) / lr;
        i = 0.25 * d / lr;
      } else {
        const double* diag = c + up;
        const double* above = c + upRight;
        m = emit(j, k) * (tMM * diag[0] + tIM * diag[1] + tDM * diag[2]);
        i = 0.25 * (tMG * above[0] + tII * above[1]);
      }
      const double* left = c - 3;
      // A deletion stays in the same row and reads the cell to its left, so k must run upward and
      // scaling must wait until the row is complete.
      const double dd = tMG * left[0] + tDD * left[2];
      c[0] = m;
      c[1] = i;
      c[2] = dd;
      sum += m + i + dd;
    }
    // Scaling each row to sum 1 keeps the products from underflowing on long reads. The backward
    // pass reuses these factors.
    scale_[j] = sum > 0 ? 1.0 / sum : 1.0;
    for (int k = kLo; k <= kHi; k++) {
      double* c = cell(fwd_, j, k);
      for (int st = 0; st < 3; st++) c[st] *= scale_[j];
    }
  }
  for (int j = lq - 1; j >= 0; j--) {
    const int kLo = std::max(0, j - w), kHi = std::min(lr - 1, j + w);
    // Runs downward because the deletion state needs the cell at k + 1 of this row, already
    // computed.
    for (int k = kHi; k >= kLo; k--) {
      double* c = cell(bwd_, j, k);
      double bm, bi, bdel;
      if (j == lq - 1) {
        // The alignment can end in a match or an insertion, but not in a deletion.
        bm = s;
        bi = s;
        bdel = 0;
      } else {
        // Row j + 1 at k + 1 (same offset) and at k (offset - 1); row j at
        // k + 1 (offset + 1).
        const double* diag = c - up;
        const double* below = c - upRight;
        // The check keeps emit from reading past the last window base.
        const double m1 = k + 1 < lr ? emit(j + 1, k + 1) * diag[0] : 0.0;
        const double i1 = 0.25 * below[1];
        const double dNext = c[3 + 2];
        bdel = tDM * m1 + tDD * dNext;
        bm = tMM * m1 + tMG * i1 + tMG * dNext;
        bi = tIM * m1 + tII * i1;
      }
      c[0] = bm;
      c[1] = bi;
      c[2] = bdel;
    }
    for (int k = kLo; k <= kHi; k++) {
      double* c = cell(bwd_, j, k);
      for (int st = 0; st < 3; st++) c[st] *= scale_[j];
    }
  }
  for (int j = 0; j < lq; j++) {
    const int kLo = std::max(0, j - w), kHi = std::min(lr - 1, j + w);
    double best = -1, sum = 0;
    int bestState = 0;
    for (int k = kLo; k <= kHi; k++) {
      const double* f = cell(fwd_, j, k);
      const double* b = cell(bwd_, j, k);
      // Only match and insertion states compete, since a deletion emits no query base.
      for (int st = 0; st < 2; st++) {
        const double p = f[st] * b[st];
        sum += p;
        if (p > best) {
          best = p;
          // The state packs position and type: window base 12 gives 48 for a match and 49 for an
          // insertion.
          bestState = 4 * k + st;
        }
      }
    }
    state[j] = bestState;
    const double rest = sum > 0 ? 1.0 - best / sum : 0.0;
    // -4.343 * ln(x) is about -10 * log10(x), and 0.499 makes the truncation below round to
    // nearest: a remainder of 0.001 gives 30.499, stored as 30.
    double q = rest > 0 ? -4.343 * std::log(rest) + 0.499 : 1e9;
    // The cap comes before the conversion to int, so the 1e9 used for a zero remainder ends up as
    // 99.
    int mq = q > 1e6 ? 1000000 : static_cast<int>(q);
    if (mq > 100)
      mq = 99;
    else if (mq < kMinModelQual)
      mq = kMinModelQual;
    modelQual[j] = static_cast<uint8_t>(mq);
  }
  return 0;
}
