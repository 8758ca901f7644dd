/*
 * Links the alleles that reads show at the multi-allele features and merges the combinations into
 * candidate haplotypes. Each read's alleles form one scaffold, equal scaffolds are counted in an
 * ordered map, and each map entry becomes a vertex. Colouring then places the vertices feature by
 * feature into the best compatible colour, which relies on the map's order. Gaps left in a colour
 * can be filled with default alleles afterwards.
 */
#include "assembly/feature/scaffold.h"

#include <algorithm>

#include "assembly/feature/allele_walk.h"
#include "base/errfmt.h"
#include "base/invariant.h"

// Sorting -1 last puts the scaffolds in ascending order of their first covered feature: {0,-1},
// {1,0}, {-1,0}. The single cursor in colorScaffolds depends on this and would skip vertices under
// a plain numeric order.
bool scaffoldLess(const FeatureSetScaffold& a, const FeatureSetScaffold& b) {
  const size_t n = std::min(a.scaffold.size(), b.scaffold.size());
  for (size_t k = 0; k < n; ++k) {
    const int32_t x = a.scaffold[k], y = b.scaffold[k];
    if (x == y) continue;
    if (x == -1) return false;
    if (y == -1) return true;
    return x < y;
  }
  return a.scaffold.size() < b.scaffold.size();
}

// Text that the filter dropped leaves the entry as it was, while a kept allele overwrites an
// earlier one, so the last call for a feature wins.
void setScaffoldAllele(FeatureSetScaffold& s, const std::vector<LocusFeatureSet>& multi, size_t f,
                       const std::string& text) {
  const int32_t a = multi[f].find(text);
  if (a >= 0) s.scaffold[f] = a;
}

namespace {

bool anySet(const FeatureSetScaffold& s) {
  return std::any_of(s.scaffold.begin(), s.scaffold.end(), [](int32_t x) { return x != -1; });
}

// The alleles a soft-clip group generated for the read: the first group of
// the position that holds the read.
void applyGroups(const std::vector<SoftClipGroup>& groups, Read* read, Locus start, Locus end,
                 const std::vector<int32_t>& featureAt, const std::vector<LocusFeatureSet>& multi,
                 FeatureSetScaffold& s) {
  for (const SoftClipGroup& g : groups) {
    // The binary search needs g.reads sorted by pointer value.
    if (!std::binary_search(g.reads.begin(), g.reads.end(), read)) continue;
    for (const auto& [p, allele] : g.generated) {
      if (p < start || p >= end) continue;
      const int32_t f = featureAt[p - start];
      if (f >= 0) setScaffoldAllele(s, multi, size_t(f), allele);
    }
    return;
  }
}

// Reads that show no kept allele are not counted, so each key in the map has at least one entry
// set. The scaffold is cleared after counting, ready for the next read.
void countScaffold(ScaffoldCount& count, FeatureSetScaffold& s) {
  if (!anySet(s)) return;
  ++count[s];
  std::fill(s.scaffold.begin(), s.scaffold.end(), -1);
}

}  // namespace

void buildScaffolds(Locus start, Locus end, const std::vector<ReadClip>& reads, int minBaseQual,
                    const std::vector<LocusFeatureSet>& multi, const std::vector<LocusSoftClipInfo>& groups,
                    ScaffoldCount& count, int minScaffoldSupport, bool extendSoftclip, int minClipSpan,
                    int minMapQual) {
  if (start >= end) return;
  // Maps a region offset to its index in multi, with -1 where the position has no multi-allele
  // feature.
  std::vector<int32_t> featureAt(end - start, -1);
  for (size_t f = 0; f < multi.size(); ++f)
    if (multi[f].pos >= start && multi[f].pos < end) featureAt[multi[f].pos - start] = int32_t(f);
  FeatureSetScaffold s;
  s.scaffold.assign(multi.size(), -1);
  auto record = [&](int64_t h, const std::string& text) {
    if (h >= int64_t(end)) return;
    const int32_t f = featureAt[size_t(h - int64_t(start))];
    if (f >= 0) setScaffoldAllele(s, multi, size_t(f), text);
  };
  PendingAllele<decltype(record)> allele(record);
  // The size check keeps the groups lookups below within bounds, as they use region offsets.
  const bool hooks = extendSoftclip && groups.size() == size_t(end - start);
  ClipQuals q;
  const Read* previous = nullptr;
  for (const ReadClip& clip : reads) {
    if (!featureClipUsable(clip, start, end, minClipSpan, minMapQual)) continue;
    Read& r = *clip.read;
    // A change of read closes the previous scaffold. Clips of one read must therefore be adjacent
    // in reads, or that read would be counted as several scaffolds. On the first clip the scaffold
    // is still empty and nothing is counted.
    if (&r != previous) countScaffold(count, s);
    previous = &r;
    q.bind(clip);
    // Applies only when the clip reaches left of the alignment inside the region: with start 100,
    // r.pos 120 and clip.sloc 110 it reads groups[20].leading, but with clip.sloc 120 it does
    // nothing. Running before the walk lets aligned alleles overwrite those from the leading clip.
    if (hooks && std::max(clip.sloc, start) < std::min(end, r.pos) && r.pos >= start && r.pos < end)
      applyGroups(groups[r.pos - start].leading, &r, start, end, featureAt, multi, s);
    allele.reset();
    walk_clip_blocks(clip, start, end, Read::SNP | Read::INS | Read::DEL, q, minBaseQual, true, allele,
                     [](const Read::BlockIter&, const uint8_t*) { return true; });
    allele.commit();
    const Locus tail = std::max(r.end, start);
    if (hooks && tail < std::min(end, clip.eloc)) applyGroups(groups[tail - start].trailing, &r, start, end, featureAt, multi, s);
  }
  // No further read follows to close the last scaffold, so it is counted here, before the support
  // filter.
  countScaffold(count, s);
  for (auto it = count.begin(); it != count.end();) {
    if (it->second < minScaffoldSupport)
      it = count.erase(it);
    else
      ++it;
  }
}

// The range is half-open and may contain gaps: {-1,2,-1,0} gives first 1 and end 4.
std::vector<ScaffoldGraph_Vertex> makeScaffoldVertices(const ScaffoldCount& count) {
  std::vector<ScaffoldGraph_Vertex> vertices;
  vertices.reserve(count.size());
  for (const auto& [s, n] : count) {
    ScaffoldGraph_Vertex v;
    v.scaffold = s;
    v.support = n;
    v.first = -1;
    v.end = 0;
    for (size_t k = 0; k < s.scaffold.size(); ++k) {
      if (s.scaffold[k] == -1) continue;
      if (v.first == -1) v.first = int32_t(k);
      v.end = int32_t(k) + 1;
    }
    vertices.push_back(std::move(v));
  }
  return vertices;
}

// An entry of -1 on either side agrees with anything, so a vertex that shares no feature with a
// colour is compatible with it.
bool scaffoldCompatible(const ScaffoldGraph_Vertex& v, const ScaffoldWithScore& c) {
  for (int32_t k = std::max(v.first, 0); k < v.end; ++k) {
    const int32_t a = v.scaffold.scaffold[size_t(k)], b = c.vertexInfo.scaffold[size_t(k)];
    if (a != -1 && b != -1 && a != b) return false;
  }
  return true;
}

namespace {

// Takes the compatible colour with the highest score, the earlier one on a tie, and opens a new
// colour if none fits. With colours {0,-1} at 10 and {1,-1} at 8, a vertex {-1,1} of support 5
// turns the first into {0,1} at 15. A following {-1,0} of support 4 now conflicts there and turns
// the second into {1,0} at 12.
void placeVertex(const ScaffoldGraph_Vertex& v, std::vector<ScaffoldWithScore>& colors) {
  ScaffoldWithScore* best = nullptr;
  double bestScore = -1.0;
  for (ScaffoldWithScore& c : colors) {
    if (c.score > bestScore && scaffoldCompatible(v, c)) {
      best = &c;
      bestScore = c.score;
    }
  }
  if (!best) {
    colors.push_back({v.scaffold, double(v.support)});
    return;
  }
  for (int32_t k = std::max(v.first, 0); k < v.end; ++k) {
    const int32_t f = v.scaffold.scaffold[size_t(k)];
    if (f == -1) continue;
    const int32_t f_dst = best->vertexInfo.scaffold[size_t(k)];
    // Holds because the colour was chosen as compatible: merging fills gaps and never replaces an
    // allele.
    QM_REQUIRE(f_dst < 0 || f_dst == f);
    best->vertexInfo.scaffold[size_t(k)] = f;
  }
  best->score += v.support;
}

}  // namespace

void colorScaffolds(const std::vector<LocusFeatureSet>& multi, const std::vector<ScaffoldGraph_Vertex>& vertices,
                    int32_t maxColors, std::vector<ScaffoldWithScore>& colors) {
  colors.clear();
  if (multi.empty()) return;
  size_t cursor = 0;
  std::vector<const ScaffoldGraph_Vertex*> group;
  for (int32_t f = 0; f < int32_t(multi.size()); ++f) {
    group.clear();
    while (cursor < vertices.size() && vertices[cursor].first == f) group.push_back(&vertices[cursor++]);
    // Placement is greedy, so order matters: strongly supported scaffolds settle the colours
    // first. Ties go to the larger vector in plain numeric order, where -1 is smallest, so {1,0}
    // comes before {1,-1}.
    std::stable_sort(group.begin(), group.end(), [](const ScaffoldGraph_Vertex* a, const ScaffoldGraph_Vertex* b) {
      if (a->support != b->support) return a->support > b->support;
      return a->scaffold.scaffold > b->scaffold.scaffold;
    });
    for (const ScaffoldGraph_Vertex* v : group) placeVertex(*v, colors);
  }
  std::stable_sort(colors.begin(), colors.end(), [](const ScaffoldWithScore& a, const ScaffoldWithScore& b) {
    if (a.score != b.score) return a.score < b.score;
    return scaffoldLess(a.vertexInfo, b.vertexInfo);
  });
  // Reversing the whole order also reverses ties, so among equal scores the scaffold that is last
  // by scaffoldLess comes first.
  std::reverse(colors.begin(), colors.end());
  // A maximum of -1 becomes 4294967295 and in practice cuts nothing, while 0 removes every colour.
  if (colors.size() > size_t(uint32_t(maxColors))) colors.resize(size_t(uint32_t(maxColors)));
}

// Searches from the highest number down, so supports of 18, 12 and 0 give allele 1. Allele 0 is
// merely the first one numbered, not necessarily the reference.
int32_t defaultAllele(const LocusFeatureSet& f) {
  for (int32_t j = int32_t(f.alleles.size()) - 1; j >= 1; --j)
    if (f.alleles[size_t(j)].support > 0) return j;
  return 0;
}

void fillDefaultAlleles(const std::vector<LocusFeatureSet>& multi, std::vector<ScaffoldWithScore>& colors) {
  for (ScaffoldWithScore& c : colors)
    for (size_t k = 0; k < c.vertexInfo.scaffold.size(); ++k)
      if (c.vertexInfo.scaffold[k] == -1) c.vertexInfo.scaffold[k] = defaultAllele(multi[k]);
}

std::string scaffoldToString(const FeatureSetScaffold& s, const std::vector<LocusFeatureSet>& multi) {
  std::string out;
  char buf[64];
  for (size_t k = 0; k < s.scaffold.size(); ++k) {
    const int32_t a = s.scaffold[k];
    if (a == -1) continue;
    // Only the two numbers go through the fixed buffer; allele text can be of any length and is
    // appended separately. Alleles A at position 1000 and a deletion at 1010 for features 0 and 2
    // give 0:1000_A+2:1010_-+.
    snprintf(buf, sizeof buf, QM_FMT("%lu:%d_"), (unsigned long)k, int(multi[k].pos));
    out += buf;
    const std::string& seq = multi[k].alleles[size_t(a)].seq;
    out += seq.empty() ? "-" : seq;
    out += '+';
  }
  return out;
}

void writeScaffoldCount(FILE* out, const ScaffoldCount& count, const std::vector<LocusFeatureSet>& multi) {
  for (const auto& [s, n] : count) fprintf(out, QM_FMT("%s(%d)\n"), scaffoldToString(s, multi).c_str(), n);
}

void writeColorCoverage(FILE* out, const char* contig, const std::vector<LocusFeatureSet>& multi,
                        const std::vector<ScaffoldGraph_Vertex>& vertices,
                        const std::vector<ScaffoldWithScore>& colors) {
  std::vector<std::vector<int64_t>> covered(multi.size());
  for (size_t k = 0; k < multi.size(); ++k) covered[k].assign(multi[k].alleles.size(), 0);
  for (const ScaffoldGraph_Vertex& v : vertices) {
    // Each vertex counts once, for the first compatible colour in the given order, and adds
    // support only to alleles it shows itself. Vertices that fit no remaining colour are left out
    // of the totals.
    auto c = std::find_if(colors.begin(), colors.end(),
                          [&](const ScaffoldWithScore& x) { return scaffoldCompatible(v, x); });
    if (c == colors.end()) continue;
    for (size_t k = 0; k < v.scaffold.scaffold.size(); ++k)
      if (v.scaffold.scaffold[k] != -1) covered[k][size_t(v.scaffold.scaffold[k])] += v.support;
  }
  fputs(QM_FMT("Features covered by color:\n"), out);
  for (size_t k = 0; k < multi.size(); ++k) writeFeature(out, contig, multi[k], false, &covered[k]);
}
