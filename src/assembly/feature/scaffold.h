#pragma once
// Scaffolds of the feature graph: the allele each read shows at every
// multi-allele feature, counted per distinct combination, then coloured
// greedily into mutually compatible groups (one candidate haplotype each).
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "assembly/feature/feature_set.h"

// One entry per multi-allele feature: an allele number, or -1 (not covered,
// not a kept allele, or an unusable base).
struct FeatureSetScaffold {
  std::vector<int32_t> scaffold;
};

// At the first differing entry -1 sorts after any allele number, otherwise
// the smaller number first.
bool scaffoldLess(const FeatureSetScaffold& a, const FeatureSetScaffold& b);
struct ScaffoldLess {
  bool operator()(const FeatureSetScaffold& a, const FeatureSetScaffold& b) const { return scaffoldLess(a, b); }
};
using ScaffoldCount = std::map<FeatureSetScaffold, int32_t, ScaffoldLess>;

struct ScaffoldGraph_Vertex {
  FeatureSetScaffold scaffold;
  int32_t support = 0;
  int32_t first = 0;  // first entry that is not -1
  int32_t end = 0;    // one past the last such entry
};

// A colour: the alleles of its member vertices and the reads behind them.
struct ScaffoldWithScore {
  FeatureSetScaffold vertexInfo;
  double score = 0;
};

// Counts the scaffold of every usable read clip (consecutive clips of one
// read make one scaffold) and drops those seen fewer than minScaffoldSupport
// times. groups is empty when soft-clip extension is off.
void buildScaffolds(Locus start, Locus end, const std::vector<ReadClip>& reads, int minBaseQual,
                    const std::vector<LocusFeatureSet>& multi, const std::vector<LocusSoftClipInfo>& groups,
                    ScaffoldCount& count, int minScaffoldSupport, bool extendSoftclip, int minClipSpan,
                    int minMapQual);

// Sets entry f to the number of allele text when feature f holds it.
void setScaffoldAllele(FeatureSetScaffold& s, const std::vector<LocusFeatureSet>& multi, size_t f,
                       const std::string& text);

// One vertex per counted scaffold, in the count's order.
std::vector<ScaffoldGraph_Vertex> makeScaffoldVertices(const ScaffoldCount& count);

// Greedy colouring, ranked by score (best first) and cut to maxColors
// (compared unsigned, so a negative maximum keeps all).
void colorScaffolds(const std::vector<LocusFeatureSet>& multi, const std::vector<ScaffoldGraph_Vertex>& vertices,
                    int32_t maxColors, std::vector<ScaffoldWithScore>& colors);

bool scaffoldCompatible(const ScaffoldGraph_Vertex& v, const ScaffoldWithScore& c);

// The highest allele number of at least 1 with support; 0 when none.
int32_t defaultAllele(const LocusFeatureSet& f);
// Replaces every -1 of every colour by its feature's default allele.
void fillDefaultAlleles(const std::vector<LocusFeatureSet>& multi, std::vector<ScaffoldWithScore>& colors);

std::string scaffoldToString(const FeatureSetScaffold& s, const std::vector<LocusFeatureSet>& multi);

// Diagnostics: every counted scaffold with its count, and the reads each
// allele gets from the colours' vertices.
void writeScaffoldCount(FILE* out, const ScaffoldCount& count, const std::vector<LocusFeatureSet>& multi);
void writeColorCoverage(FILE* out, const char* contig, const std::vector<LocusFeatureSet>& multi,
                        const std::vector<ScaffoldGraph_Vertex>& vertices,
                        const std::vector<ScaffoldWithScore>& colors);
