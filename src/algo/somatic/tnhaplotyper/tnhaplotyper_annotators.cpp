// TNhaplotyper's annotators over its read clips and read x allele
// likelihoods; see the header. A clip is usable when its status carries the
// context's mask and its reference likelihood is a number; a read is
// informative when its best allele beats the second by more than 0.2.
#include "algo/somatic/tnhaplotyper/tnhaplotyper_annotators.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/calling/raw_data.h"
#include "algo/somatic/power.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "base/math/rank_sum.h"
#include "reads/read.h"
#include "reads/read_clip.h"

namespace {

constexpr double kInformative = 0.2;
constexpr double kTie = 1e-6;
// Far beyond any contig: the site offset is looked up to the read's end.
constexpr Locus kFar = std::numeric_limits<Locus>::max();

const AnnotationContextTNnovo& tn_context(const AnnotationContext& ctx) {
  return dynamic_cast<const AnnotationContextTNnovo&>(ctx);
}

bool mapq_in_range(const Read& r) { return r.mapq >= 1 && r.mapq <= 254; }

// The best allele of a row of n values when it beats the runner-up by more
// than kInformative, -1 otherwise; ties within kTie keep the earlier allele.
int informative_best(const double* l, size_t n) {
  int best = -1;
  double bv = -INFINITY, sv = -INFINITY;
  for (size_t a = 0; a < n; ++a) {
    if (best < 0 || l[a] > bv + kTie) {
      sv = bv;
      bv = l[a];
      best = static_cast<int>(a);
    } else if (l[a] > sv + kTie) {
      sv = l[a];
    }
  }
  return bv - sv > kInformative ? best : -1;
}

// The query offset of pos from the read's match and deletion blocks, in
// order, up to the block holding pos; in a deletion, the offset of the base
// before it. False when no block holds pos or the offset is negative.
bool offset_in_blocks(const Read& r, Locus pos, int& q) {
  Read::BlockIter it;
  r.initBlockIter(it, r.pos, r.end, Read::SNP | Read::DEL);
  while (r.nextBlock(it)) {
    if (it.start > pos) return false;
    if (pos >= it.end) continue;
    const int o = it.type == Read::DEL ? static_cast<int>(it.qstart) - 1
                                       : static_cast<int>(it.qstart + (pos - it.start));
    if (o < 0 || o >= r.len) return false;
    q = o;
    return true;
  }
  return false;
}

// The query offset of pos when it falls in a match block of the read (M, =
// or X) inside its bases, -1 anywhere else (outside the read, in a deletion
// or a skip, past a damaged record's bases). There the offset is what both
// the alignment window from pos and the block walk give.
int match_offset(const Read& r, Locus pos) {
  if (pos < r.pos || pos >= r.end) return -1;
  uint64_t ref = r.pos;
  int64_t q = 0;
  for (int k = 0; k < r.n_cigar; ++k) {
    const uint32_t op = bam_cigar_op(r.cigar[k]), l = bam_cigar_oplen(r.cigar[k]);
    switch (op) {
      case BAM_CMATCH:
      case BAM_CEQUAL:
      case BAM_CDIFF:
        if (pos < ref + l) {
          const int64_t o = q + static_cast<int64_t>(pos - ref);
          return o < r.len ? static_cast<int>(o) : -1;
        }
        ref += l;
        q += l;
        break;
      case BAM_CINS:
      case BAM_CSOFT_CLIP:
        q += l;
        break;
      case BAM_CDEL:
      case BAM_CREF_SKIP:
        if (pos < ref + l) return -1;
        ref += l;
        break;
      default:
        break;
    }
  }
  return -1;
}

bool facts_match(const TNClipFacts& f, const AnnotationContextTNnovo& c, size_t columns) {
  return f.readClips == c.readClips && f.sampleIds == c.sampleIds && f.rows == c.readLikelihoods && f.clipstatus == c.clipstatus &&
         f.pos == c.pos && f.usableMask == c.usableMask && f.calledAllele == c.calledAllele &&
         f.normalIndex == c.normalIndex && f.columns == columns && f.clips.size() == c.readClips->size();
}

// The context's clip facts, worked out on first use.
const TNClipFacts& clip_facts(const AnnotationContextTNnovo& c) {
  const size_t columns = c.alleles->size() + 1;
  std::unique_ptr<TNClipFacts>& slot = c.clipFacts.facts;
  if (slot && facts_match(*slot, c, columns)) return *slot;
  if (!slot) slot = std::make_unique<TNClipFacts>();
  TNClipFacts& f = *slot;
  f.readClips = c.readClips;
  f.sampleIds = c.sampleIds;
  f.rows = c.readLikelihoods;
  f.clipstatus = c.clipstatus;
  f.pos = c.pos;
  f.usableMask = c.usableMask;
  f.calledAllele = c.calledAllele;
  f.normalIndex = c.normalIndex;
  f.columns = columns;
  const std::vector<ReadClip>& clips = *c.readClips;
  f.clips.resize(clips.size());
  const std::vector<int>& ids = *c.sampleIds;
  f.usable.resize(ids.size());
  f.tallied.resize(ids.size());
  for (size_t s = 0; s < ids.size(); ++s) {
    f.usable[s].clear();
    f.tallied[s].clear();
    f.usable[s].reserve(clips.size());
    f.tallied[s].reserve(clips.size());
  }
  const int called = c.calledAllele + 1;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Read& r = *clips[i].read;
    const double* row = c.readLikelihoods + i * columns;
    TNClipFacts::Clip& k = f.clips[i];
    k.sample = r.rg ? r.rg->sampleIndex : TNClipFacts::kNoSample;
    k.normal = r.rg && r.rg->sampleIndex == c.normalIndex;
    k.mapqInRange = mapq_in_range(r);
    k.usable = ((*c.clipstatus)[i] & c.usableMask) != 0 && !std::isnan(row[0]);
    k.best = -1;
    k.group = -1;
    k.siteOffset = k.blockOffset = -1;
    k.quals = nullptr;
    if (!k.usable) continue;
    const int best = informative_best(row, columns);
    k.best = static_cast<int8_t>(best);
    // A tumour read of MAPQ 0 or 255 is left out of the per-sample tallies.
    if (k.normal || k.mapqInRange) k.group = static_cast<int8_t>(best == 0 ? 0 : best == called ? 1 : -1);
    for (size_t s = 0; s < ids.size(); ++s) {
      if (ids[s] != k.sample) continue;
      f.usable[s].push_back(static_cast<uint32_t>(i));
      if (k.group >= 0) f.tallied[s].push_back(static_cast<uint32_t>(i));
    }
    k.quals = clips[i].read->getQuals();
    const int m = match_offset(r, c.pos);
    if (m >= 0) {
      k.siteOffset = k.blockOffset = m;
      continue;
    }
    // Every alignment window that starts at the site and ends within or
    // past the read gives this offset (the CIGAR walk only moves forward).
    int qbeg = 0, qend = 0;
    if (r.getAlignment(c.pos, kFar, qbeg, qend)) k.siteOffset = qbeg;
    int q = -1;
    if (offset_in_blocks(r, c.pos, q)) k.blockOffset = q;
  }
  return f;
}

// Walks a context's clips through its shared facts.
struct Clips {
  const AnnotationContextTNnovo& c;
  size_t nA;
  const TNClipFacts* facts = nullptr;

  explicit Clips(const AnnotationContextTNnovo& ctx) : c(ctx), nA(ctx.alleles->size() + 1) {
    if (size() > 0) facts = &clip_facts(ctx);
  }
  size_t size() const { return c.readClips ? c.readClips->size() : 0; }
  const TNClipFacts::Clip& fact(size_t i) const { return facts->clips[i]; }
  Read& read(size_t i) const { return *(*c.readClips)[i].read; }
  const double* row(size_t i) const { return c.readLikelihoods + i * nA; }
  bool usable(size_t i) const { return fact(i).usable; }
  bool ofSample(size_t i, int32_t sample) const { return fact(i).sample == sample; }
  int called() const { return c.calledAllele + 1; }
  // The usable clips of the s-th sample ID, and those that count as REF or
  // called reads.
  const std::vector<uint32_t>& usableOf(size_t s) const { return facts->usable[s]; }
  const std::vector<uint32_t>& talliedOf(size_t s) const { return facts->tallied[s]; }
  // The best allele of an informative row, -1 otherwise.
  int informativeBest(size_t i) const { return fact(i).best; }
  // What a clip of `sample` counts for in the per-sample tallies: 0 a
  // reference read, 1 a read of the called allele, -1 nothing (unusable,
  // another sample's, a tumour read of MAPQ 0 or 255, or informative for
  // neither).
  int refOrCalled(size_t i, int32_t sample) const {
    const TNClipFacts::Clip& k = fact(i);
    return k.sample == sample ? k.group : -1;
  }
};

// Reused by the rank sums and read positions of one thread.
struct Scratch {
  std::vector<int> values[2][4];
  // Base and mapping qualities are bytes: counted per value outright,
  // [table][group][value].
  uint32_t byteCounts[2][2][256];
  std::vector<uint32_t> histogram;
  std::vector<int> sorted;
  RankSumCounts counts;
  std::vector<uint64_t> left, right;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

}  // namespace

void tn_annotate_depth(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context) {
  const AnnotationContextTNnovo& ctx = tn_context(context);
  const Clips clips(ctx);
  if (clips.size() == 0) return;
  const bool triallelic = rules.triallelicDepth && record.filters.count("triallelic_site") != 0;
  for (size_t s = 0; s < ctx.samples->size(); ++s) {
    const int32_t sample = (*ctx.sampleIds)[s];
    int refs = 0, alts = 0;
    for (const uint32_t i : clips.usableOf(s)) {
      bool alt = false;
      if (triallelic) {
        // Several alleles pass: a read counts for the one it favours.
        const int best = clips.informativeBest(i);
        if (best == 0) ++refs;
        alt = best == clips.called();
      } else {
        const double r = clips.row(i)[0], x = clips.row(i)[clips.called()];
        if (r - x > kInformative) ++refs;
        alt = x - r > kInformative;
      }
      if (!alt) continue;
      ++alts;
      if (rules.debug->ad)
        std::fprintf(stderr, "AD alt for %s : R%d %s \n", (*ctx.samples)[s].c_str(), static_cast<int>(i),
                     clips.read(i).name);
    }
    record.addFormat((*ctx.samples)[s], "AD", "%d,%d", refs, alts);
    if (sample == ctx.normalIndex) ctx.normalAltCount = alts;
  }
}

void tn_annotate_qual_sums(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context) {
  const AnnotationContextTNnovo& ctx = tn_context(context);
  const Clips clips(ctx);
  if (clips.size() == 0) return;
  for (size_t s = 0; s < ctx.samples->size(); ++s) {
    const int32_t sample = (*ctx.sampleIds)[s];
    int sums[2] = {0, 0};
    for (const uint32_t i : clips.talliedOf(s)) {
      const int g = clips.fact(i).group;
      Read& r = clips.read(i);
      // The alignment from the site to the read's end.
      if (r.end <= ctx.pos || r.pos >= r.end) continue;
      int qbeg = clips.fact(i).siteOffset;
      if (qbeg < 0 || qbeg >= r.len) continue;
      if (rules.qssFromReadStart && r.pos >= ctx.pos) qbeg = 0;
      const int q = clips.fact(i).quals[qbeg];
      sums[g] += q;
      if (g == 1 && rules.debug->qss) std::fprintf(stderr, "QSS alt : %s %d\n", r.name, q);
    }
    record.addFormat((*ctx.samples)[s], "QSS", "%d,%d", sums[0], sums[1]);
    if (sample == ctx.normalIndex) ctx.normalAltQualSum = sums[1];
  }
}

void tn_annotate_orientation(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context) {
  const AnnotationContextTNnovo& ctx = tn_context(context);
  const Clips clips(ctx);
  if (clips.size() == 0) return;
  // FOXOG speaks of single-base substitutions only.
  const Allele* ref = ctx.ref;
  const Allele* alt = ctx.alleles->empty() ? nullptr : &(*ctx.alleles)[0];
  if (rules.fromRecord) {
    ref = &record.ref;
    alt = record.alts.empty() ? nullptr : &record.alts[0];
  }
  const bool snv = ref->len == 1 && alt && alt->len == 1;
  for (size_t s = 0; s < ctx.samples->size(); ++s) {
    int refF1R2 = 0, refF2R1 = 0, altF1R2 = 0, altF2R1 = 0;
    for (const uint32_t i : clips.talliedOf(s)) {
      const int g = clips.fact(i).group;
      if (!(clips.read(i).flag & 0x1)) continue;
      const Read& r = clips.read(i);
      const bool f1r2 = ((r.flag & 0x10) != 0) != ((r.flag & 0x40) != 0);
      if (g == 0)
        ++(f1r2 ? refF1R2 : refF2R1);
      else
        ++(f1r2 ? altF1R2 : altF2R1);
    }
    const std::string& name = (*ctx.samples)[s];
    record.addFormat(name, "ALT_F1R2", "%d", altF1R2);
    record.addFormat(name, "ALT_F2R1", "%d", altF2R1);
    const int alts = altF1R2 + altF2R1;
    if (alts > 0 && snv) {
      // An oxidised G reads as T on the strand it sits on: the share of
      // the orientation that puts that strand first.
      const char refBase = ref->seq[0];
      const int oxo = refBase == 'A' || refBase == 'C' ? altF2R1 : altF1R2;
      record.addFormat(name, "FOXOG", "%.3f", static_cast<double>(oxo) / alts);
    } else {
      record.addFormat(name, "FOXOG", ".");
    }
    record.addFormat(name, "REF_F1R2", "%d", refF1R2);
    record.addFormat(name, "REF_F2R1", "%d", refF2R1);
  }
}

void tn_annotate_read_position(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context) {
  const AnnotationContextTNnovo& ctx = tn_context(context);
  const Clips clips(ctx);
  if (clips.size() == 0) return;
  Scratch& scratch_ = scratch();
  std::vector<uint64_t>& left = scratch_.left;
  std::vector<uint64_t>& right = scratch_.right;
  left.clear();
  right.clear();
  Locus end = ctx.pos + static_cast<Locus>(ctx.ref->len);
  const size_t called = static_cast<size_t>(ctx.calledAllele);
  if (rules.fromRecord && called < ctx.events.size())
    end = ctx.pos + static_cast<Locus>(ctx.events[called].ref.len);
  const auto consider = [&](size_t i) {
    const TNClipFacts::Clip& k = clips.fact(i);
    if (!k.usable || k.sample != ctx.tumorIndex || !k.mapqInRange || k.best <= 0) return;
    const Read& r = clips.read(i);
    // The alignment from the site to the end of the called event: the read
    // must start before that end and reach past the site.
    if (r.pos >= end || k.siteOffset < 0) return;
    const int qbeg = k.siteOffset;
    const int offRight = r.len - 1 - qbeg;
    left.push_back(static_cast<uint64_t>(qbeg));
    if (rules.debug->position) std::fprintf(stderr, "LEFT_PIR add read %s value %d\n", r.name, qbeg);
    if (offRight < 0) return;
    right.push_back(static_cast<uint64_t>(offRight));
    if (rules.debug->position) std::fprintf(stderr, "RIGHT_PIR add read %s value %d\n", r.name, offRight);
  };
  // The tumor's usable clips when it is one of the listed samples, else
  // every clip.
  const std::vector<int>& ids = *ctx.sampleIds;
  const auto tumor = std::find(ids.begin(), ids.end(), ctx.tumorIndex);
  if (tumor != ids.end()) {
    for (const uint32_t i : clips.usableOf(static_cast<size_t>(tumor - ids.begin()))) consider(i);
  } else {
    for (size_t i = 0; i < clips.size(); ++i) consider(i);
  }
  ctx.medianLeftOffset = ctx.medianRightOffset = ctx.madLeftOffset = ctx.madRightOffset = -1;
  if (!left.empty()) {
    get_median_mad(left, &ctx.medianLeftOffset, &ctx.madLeftOffset);
    record.addInfoDouble("MEDIAN_LEFT_OFFSET", ctx.medianLeftOffset);
    record.addInfoDouble("MAD_LEFT_OFFSET", ctx.madLeftOffset);
  }
  if (!right.empty()) {
    get_median_mad(right, &ctx.medianRightOffset, &ctx.madRightOffset);
    record.addInfoDouble("MEDIAN_RIGHT_OFFSET", ctx.medianRightOffset);
    record.addInfoDouble("MAD_RIGHT_OFFSET", ctx.madRightOffset);
  }
}

namespace {

// The query offset of pos in the read's own span, narrowed for a short
// forward-reverse pair to the part the two reads do not both cover; for
// a position in a deletion, the offset before it.
bool offset_in_fragment(const Read& r, Locus pos, int& q) {
  Locus lo = r.pos, hi = r.end;
  const bool fr = (r.flag & 0x1) && !(r.flag & 0x4) && !(r.flag & 0x8) &&
                  (((r.flag & 0x10) != 0) != ((r.flag & 0x20) != 0));
  if (fr && r.isize != 0 && r.isize <= 100) {
    if ((r.flag & 0x10) && static_cast<int64_t>(r.mpos) + 1 < static_cast<int64_t>(r.end))
      lo = std::max<Locus>(lo, static_cast<Locus>(std::max(r.mpos, 0)));
    if (!(r.flag & 0x10) && static_cast<int64_t>(r.mpos) + r.isize >= static_cast<int64_t>(r.pos))
      hi = std::min<Locus>(hi, r.pos + static_cast<Locus>(std::abs(r.isize)));
  }
  if (pos < lo || pos >= hi) return false;
  int qbeg = 0, qend = 0;
  if (!r.getAlignment(pos, pos + 1, qbeg, qend) || qbeg < 0 || qbeg >= r.len) return false;
  // Inside a deletion the walk stops on the base before it.
  q = qend > qbeg ? qbeg : std::max(qbeg - 1, 0);
  return true;
}

// Widest value range counted in a histogram rather than sorted.
constexpr int64_t kHistogramSpan = 4096;

}  // namespace

void rank_sum_counts(const std::vector<int>& alt, const std::vector<int>& ref, RankSumCounts& counts,
                     std::vector<uint32_t>& histogram, std::vector<int>& sorted) {
  counts.clear();
  if (alt.empty() && ref.empty()) return;
  int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
  for (const std::vector<int>* group : {&alt, &ref})
    for (int v : *group) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  const int64_t span = static_cast<int64_t>(hi) - lo + 1;
  if (span <= kHistogramSpan) {
    // Qualities, mapping qualities and offsets: a count per value.
    const size_t n = static_cast<size_t>(span);
    histogram.assign(2 * n, 0);
    for (int v : alt) ++histogram[2 * static_cast<size_t>(static_cast<int64_t>(v) - lo)];
    for (int v : ref) ++histogram[2 * static_cast<size_t>(static_cast<int64_t>(v) - lo) + 1];
    for (size_t k = 0; k < n; ++k)
      if (histogram[2 * k] | histogram[2 * k + 1]) counts.emplace_back(histogram[2 * k], histogram[2 * k + 1]);
    return;
  }
  // A wide spread: both groups sorted apart, then merged.
  sorted.assign(alt.begin(), alt.end());
  const auto mid = static_cast<std::ptrdiff_t>(alt.size());
  sorted.insert(sorted.end(), ref.begin(), ref.end());
  std::sort(sorted.begin(), sorted.begin() + mid);
  std::sort(sorted.begin() + mid, sorted.end());
  auto a = sorted.begin(), aEnd = sorted.begin() + mid, r = aEnd, rEnd = sorted.end();
  while (a != aEnd || r != rEnd) {
    const int v = a == aEnd ? *r : r == rEnd ? *a : std::min(*a, *r);
    uint32_t na = 0, nr = 0;
    for (; a != aEnd && *a == v; ++a) ++na;
    for (; r != rEnd && *r == v; ++r) ++nr;
    counts.emplace_back(na, nr);
  }
}

void tn_annotate_rank_sums(const TNAnnotatorRules& rules, VCFRecord& record, const AnnotationContext& context) {
  const AnnotationContextTNnovo& ctx = tn_context(context);
  const Clips clips(ctx);
  if (clips.size() == 0) return;
  Scratch& scratch_ = scratch();
  // [group][quality, clipping, mapping quality, read position]; group 0
  // the reference reads, 1 the called allele's.
  // Quality and mapping quality are counted in scratch_.byteCounts instead.
  auto& values = scratch_.values;
  auto& byteCounts = scratch_.byteCounts;
  RankSumTest test;
  test.tail = -1;
  for (size_t s = 0; s < ctx.samples->size(); ++s) {
    for (auto& group : values)
      for (std::vector<int>& v : group) v.clear();
    std::memset(byteCounts, 0, sizeof byteCounts);
    int located[2] = {0, 0};
    double nbqSum = 0, endSum = 0;
    int nbqCount = 0, endCount = 0;
    for (const uint32_t i : clips.talliedOf(s)) {
      const int g = clips.fact(i).group;
      Read& r = clips.read(i);
      const ReadClip& clip = (*ctx.readClips)[i];
      int q = clips.fact(i).blockOffset;
      const bool found = rules.rankSumsOverWholeRead ? q >= 0 : offset_in_fragment(r, ctx.pos, q);
      if (found) {
        const uint8_t* quals = clips.fact(i).quals;
        const int pos = q < r.len / 2 ? q : r.len - 1 - q;
        ++byteCounts[0][g][quals[q]];
        ++byteCounts[1][g][r.mapq];
        ++located[g];
        values[g][3].push_back(pos);
        if (g == 1) {
          const int from = std::max(0, q - 5), to = std::min(r.len - 1, q + 5);
          int sum = 0;
          for (int k = from; k <= to; ++k) sum += quals[k];
          nbqSum += sum;
          nbqCount += to - from + 1;
        }
        endSum += pos;
        ++endCount;
      }
      values[g][1].push_back(r.len + clip.soff - clip.eoff);
    }
    static const char* const kIds[4] = {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS"};
    const std::string& name = (*ctx.samples)[s];
    for (int k = 0; k < 4; ++k) {
      RankSumCounts& counts = scratch_.counts;
      int nAlt = 0, nRef = 0;
      if (k == 0 || k == 2) {
        nAlt = located[1];
        nRef = located[0];
        // An empty group has no statistic: skip the table.
        if (nAlt == 0 || nRef == 0) continue;
        const uint32_t(&byAlt)[256] = byteCounts[k / 2][1];
        const uint32_t(&byRef)[256] = byteCounts[k / 2][0];
        counts.clear();
        for (int v = 0; v < 256; ++v)
          if (byAlt[v] | byRef[v]) counts.emplace_back(byAlt[v], byRef[v]);
      } else {
        const std::vector<int>& alt = values[1][k];
        const std::vector<int>& ref = values[0][k];
        nAlt = static_cast<int>(alt.size());
        nRef = static_cast<int>(ref.size());
        if (nAlt == 0 || nRef == 0) continue;
        rank_sum_counts(alt, ref, counts, scratch_.histogram, scratch_.sorted);
      }
      const double z = rank_sum_zscore(test, nAlt, nRef, counts);
      if (!std::isnan(z)) record.addFormat(name, kIds[k], "%.3f", z);
    }
    if (endCount > 0) record.addFormat(name, "ReadPosEndDistPS", "%.3f", endSum / endCount);
    if (nbqCount > 0) record.addFormat(name, "NBQPS", "%.3f", nbqSum / nbqCount);
  }
}

void tn_annotate_tandem_repeat(const Annotator& self, VCFRecord& record, const AnnotationContext& context) {
  const AnnotationContextTNnovo& ctx = tn_context(context);
  const size_t a = static_cast<size_t>(ctx.calledAllele);
  if (a >= ctx.events.size()) return;
  const Allele& A = ctx.events[a].alt;
  const Allele& R = ctx.longestRef;
  if (A.len == 0 || A.len == R.len) return;
  const Allele& longer = R.len > A.len ? R : A;
  const size_t n = static_cast<size_t>(longer.len) - 1;
  const char* S = longer.seq + 1;
  const size_t u = tandem_unit_length(S, n);
  const std::string U(S, u);
  auto matched = [&](const char* s, size_t len, size_t phase, size_t& m) {
    m = 0;
    while (m < len && s[m] == U[(phase + m) % u]) ++m;
    return m == len;
  };
  size_t mR = 0;
  if (!matched(R.seq + 1, static_cast<size_t>(R.len) - 1, 0, mR)) return;
  const int c = static_cast<int>(mR / u);
  const long avail = static_cast<long>(ctx.windowEnd) - static_cast<long>(ctx.pos + 1);
  auto following = [&](size_t phase) -> long {
    if (avail < 1) return avail;
    const char* ref = ctx.windowBases->data() + (ctx.pos + 1 - ctx.windowStart);
    size_t m = 0;
    matched(ref, static_cast<size_t>(avail), phase, m);
    return static_cast<long>(m);
  };
  const long sR = following(mR % u);
  const int refCount = static_cast<int>((static_cast<long>(mR) + sR) / static_cast<long>(u)) - c;
  size_t mA = 0;
  long altTotal;
  if (matched(A.seq + 1, static_cast<size_t>(A.len) - 1, 0, mA))
    altTotal = static_cast<long>(mA) + following(mA % u);
  else
    altTotal = static_cast<long>(mA);
  const int altCount = static_cast<int>(altTotal / static_cast<long>(u)) - c;
  if (altCount == 0 || refCount == 0) return;
  self.setInfo(record, "RU", "%s", U.c_str());
  if (self.hasInfo("STR")) record.setInfoFlag("STR", true);
  self.setInfo(record, "RPA", "%d,%d", refCount, altCount);
  ctx.repeatUnitLength = static_cast<int32_t>(u);
  ctx.repeatUnit = U;
  ctx.refRepeatCount = refCount;
  ctx.altRepeatCount = altCount;
}

namespace {

TNAnnotatorSwitches switches;
const TNAnnotatorRules kRules{false, false, false, false, &switches};

// Every annotator here keeps its raw data as medians.
class TNAnnotator : public Annotator {
 public:
  static std::unique_ptr<RawData> makeRawData(const char* id) { return createMedianRawData(id); }
};

class DepthPerAlleleAnnotator : public TNAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& context) override {
    tn_annotate_depth(kRules, record, context);
  }
};

class BaseQualSumPerAlleleAnnotator : public TNAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& context) override {
    tn_annotate_qual_sums(kRules, record, context);
  }
};

class OxoGReadCountsAnnotator : public TNAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& context) override {
    tn_annotate_orientation(kRules, record, context);
  }
};

class PositionInReadAnnotator : public TNAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& context) override {
    tn_annotate_read_position(kRules, record, context);
  }
};

class RankSumPerSampleAnnotator : public TNAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& context) override {
    tn_annotate_rank_sums(kRules, record, context);
  }
};

class TandemRepeatAnnotator : public TNAnnotator {
 public:
  void annotate(VCFRecord& record, const AnnotationContext& context) override {
    tn_annotate_tandem_repeat(*this, record, context);
  }
};

}  // namespace

const AnnotationHeaderLine kTNPositionInReadLines[] = {
    {1, "MEDIAN_LEFT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the left end of the tumor read and the variant\""},
    {1, "MEDIAN_RIGHT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the variant and the right end of the tumor read\""},
    {1, "MAD_LEFT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the left end of the tumor read and the "
     "variant\""},
    {1, "MAD_RIGHT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the variant and the right end of the "
     "tumor read\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine kTNOxoGReadCountsLines[] = {
    {2, "ALT_F1R2", "1", "Integer", "\"Count of reads in F1R2 pair orientation supporting the alternate allele\""},
    {2, "ALT_F2R1", "1", "Integer", "\"Count of reads in F2R1 pair orientation supporting the alternate allele\""},
    {2, "FOXOG", "1", "Float", "\"Fraction of alt reads indicating OxoG error\""},
    {2, "REF_F1R2", "1", "Integer", "\"Count of reads in F1R2 pair orientation supporting the reference allele\""},
    {2, "REF_F2R1", "1", "Integer", "\"Count of reads in F2R1 pair orientation supporting the reference allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine kTNRankSumPerSampleLines[] = {
    {2, "BaseQRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample\""},
    {2, "ClippingRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample\""},
    {2, "MQRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample\""},
    {2, "ReadPosRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample\""},
    {2, "ReadPosEndDistPS", "1", "Float", "\"Mean distance from either end of read per sample\""},
    {2, "NBQPS", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides per sample\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine kTNBaseQualSumLines[] = {
    {2, "QSS", "R", "Integer", "\"Sum of base quality scores for each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine kTNDepthPerAlleleLines[] = {
    {2, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationHeaderLine kTNTandemRepeatLines[] = {
    {1, "RPA", "R", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {1, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {1, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// Registered before main, in this order.
AlgoSpecificAnnotatorBuilder<PositionInReadAnnotator, TNhaplotyper> position_builder(kTNPositionInReadLines);
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, TNhaplotyper> oxog_builder(kTNOxoGReadCountsLines);
AlgoSpecificAnnotatorBuilder<RankSumPerSampleAnnotator, TNhaplotyper> rank_sum_builder(kTNRankSumPerSampleLines);
AlgoSpecificAnnotatorBuilder<BaseQualSumPerAlleleAnnotator, TNhaplotyper> qss_builder(kTNBaseQualSumLines);
AlgoSpecificAnnotatorBuilder<DepthPerAlleleAnnotator, TNhaplotyper> ad_builder(kTNDepthPerAlleleLines);
AlgoSpecificAnnotatorBuilder<TandemRepeatAnnotator, TNhaplotyper> tandem_builder(kTNTandemRepeatLines);

}  // namespace

void tn_annotator_debug_on(bool ad, bool qss, bool position) { switches.on(ad, qss, position); }

size_t tandem_unit_length(const char* s, size_t n) {
  for (size_t k = 1; k <= n / 2; ++k) {
    if (n % k != 0) continue;
    bool repeats = true;
    for (size_t i = 0; i + k < n && repeats; ++i) repeats = s[i] == s[i + k];
    if (repeats) return k;
  }
  return n;
}
