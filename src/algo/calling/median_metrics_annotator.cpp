// Per-sample medians of the reads supporting each allele: fragment length,
// and for the ALTs base quality, distance from the read end and mapping
// quality. Only callers that score reads against the alleles have them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "algo/calling/annotator_kinds.h"
#include "algo/calling/read_support.h"
#include "reads/read.h"
#include "reads/read_clip.h"

namespace {

// The read offset standing for site P, including sites on the bases of a
// soft clip. -1 when none, or when P falls inside a deletion (the read has
// no base there to measure).
int site_offset(const Read& r, Locus P) {
  Read::BlockIter it;
  r.initBlockIter(it, std::min<Locus>(P, r.end - 1), std::max<Locus>(r.pos + 1, P + 1), 1 | 4 | 16);
  while (r.nextBlock(it)) {
    const bool clip = it.type == Read::CLIP;
    if (P >= it.start && P < it.end) return it.qstart == it.qend ? -1 : static_cast<int>(it.qstart + (P - it.start));
    // A block before the site, among them a leading soft clip that ends
    // where the site's aligned base begins: that base is the one at P.
    if (P >= it.end) continue;
    if (clip && it.qend - it.qstart >= it.start - P) return static_cast<int>(it.qend + P - it.start);
    return -1;
  }
  return -1;
}

// Distance of offset q from the nearer end of the read's aligned stretch:
// deletions count, insertions do not; soft-clipped bases widen the span.
int32_t end_distance(const Read& r, int q) {
  Read::BlockIter it;
  r.initBlockIter(it, 0, 0xFFFFFFFFu, 1 | 2 | 4 | 16);
  int64_t u = 0, t = 0, w = 0;
  bool walking = true;
  while (r.nextBlock(it)) {
    const int64_t n = it.type == Read::DEL ? it.end - it.start : it.qend - it.qstart;
    if (it.type == Read::SNP || it.type == Read::CLIP) w += n;
    if (!walking) continue;
    if (it.type == Read::SNP) {
      if (q < t + n) {
        u += q - t;
        walking = false;
      } else {
        u += n;
        t += n;
      }
    } else if (it.type == Read::DEL) {
      u += n;
    } else if (t + n >= q) {
      walking = false;
    } else {
      t += n;
    }
  }
  return static_cast<int32_t>(std::min(u, w - u - 1));
}

struct SampleLists {
  std::vector<std::vector<int32_t>> mfrl, mbq, mpos, mmq;  // mfrl by allele, the rest by ALT (index 0 unused)
};

void add_read(const ReadClip& clip, int a, Locus P, SampleLists& l) {
  Read* r = clip.read;
  l.mfrl[a].push_back(std::abs(r->isize));
  if (a == 0) return;
  l.mmq[a].push_back(r->mapq);
  if (P >= r->end) return;
  const int q = site_offset(*r, P);
  const uint8_t* quals = r->getQuals();
  if (q < 0 || q >= r->len || !quals) return;
  l.mbq[a].push_back(quals[q]);
  l.mpos[a].push_back(end_distance(*r, q));
}

}  // namespace

void MedianMetricsAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  if (!ctx.readClips || !ctx.readLikelihoods || !ctx.alleles || !ctx.samples || !ctx.sampleIds) return;
  const auto& alts = *ctx.alleles;
  const size_t cols = alts.size() + 1;
  SampleLists l;
  for (auto* v : {&l.mfrl, &l.mbq, &l.mpos, &l.mmq}) v->resize(cols);
  for (size_t k = 0; k < ctx.samples->size() && k < ctx.sampleIds->size(); ++k) {
    const int sid = (*ctx.sampleIds)[k];
    for (size_t i = 0; i < ctx.readClips->size(); ++i) {
      const ReadClip& clip = (*ctx.readClips)[i];
      const Read* r = clip.read;
      const double* row = ctx.readLikelihoods + i * cols;
      if (std::isnan(row[0]) || !r->rg || r->rg->sampleIndex != sid || r->mapq < 1 || r->mapq > 254) continue;
      double gap = 0;
      const int a = best_allele_column(row, cols, alts, true, gap);
      if (gap > 0.2) add_read(clip, a, ctx.pos, l);
    }
    const char* name = (*ctx.samples)[k].c_str();
    for (size_t j = 0; j < cols; ++j) {
      if (j > 0 && alts[j - 1].len == 0) continue;
      setFormat(record, name, "MFRL", "%d", medianOf(l.mfrl[j]));
      if (j > 0) {
        setFormat(record, name, "MBQ", "%d", medianOf(l.mbq[j]));
        setFormat(record, name, "MPOS", "%d", medianOf(l.mpos[j]));
        setFormat(record, name, "MMQ", "%d", medianOf(l.mmq[j]));
      }
    }
    for (auto* v : {&l.mfrl, &l.mbq, &l.mpos, &l.mmq})
      for (auto& x : *v) x.clear();
  }
}
