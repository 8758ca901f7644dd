/*
 * Builds both segmentations by hand, so that a test controls each boundary. The target and site
 * setters create the Segments objects that the range setters then fill and that piece reads, so
 * they have to run first. The targets are pointers into storage the fixture owns, so what is built
 * here must not outlive it.
 */
#pragma once
// Hand-placed targets with copy ratios and het sites with allele counts for
// the joint-segment and merge-weight tests: a copy-ratio segmentation over
// the targets and a SNP segmentation over the sites, both given as index
// ranges.
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/model_segment.h"
#include "algo/cnv/segments.h"

struct JointFixture {
  struct Target {
    std::string contig;
    uint32_t start, end;
    double ratio;
  };
  struct Range {
    std::string contig;
    int32_t first, end;
  };

  // Targets in list order; sites as {contig, position, ref, alt}.
  void setTargets(const std::vector<Target>& list) {
    for (const Target& t : list) {
      NamedInterval& item = items.emplace_back();
      item.contig = nameOf(t.contig);
      item.start = t.start;
      item.end = t.end;
      // Targets are appended and never cleared, so a second call would extend the list; setSites
      // replaces the earlier sites instead.
      targets.push_back(&item);
      ratios.push_back(t.ratio);
    }
    copyRatio = std::make_unique<Segments>(targets, ratios.data());
  }
  void setSites(const std::vector<HetSite>& sites) {
    model.rawSites = sites;
    model.sortSites();
    model.initSites();
    model.snpSegments = std::make_unique<Segments>(model.unitPointers(), nullptr);
    model.snpSegments->preparedValues.assign(model.sites.size(), 0.0);
    model.snpSegments->count = int32_t(model.sites.size());
  }
  void setCopyRatioSegments(const std::vector<Range>& ranges) { fill(*copyRatio, ranges); }
  // The indices count sites after sortSites, which need not be the order in which the test listed
  // them.
  void setSnpSegments(const std::vector<Range>& ranges) { fill(*model.snpSegments, ranges); }

  // One Segment over [start, end) against all targets and all sites of its
  // contig.
  Segment piece(const std::string& contig, uint32_t start, uint32_t end) {
    std::vector<double> none;
    const auto [tFirst, tEnd] = runOf(contig, targets);
    const Subsegment onTargets(contig, tFirst, tEnd, copyRatio.get(), &none);
    // Until setSites has run there is no SNP segmentation, and the piece is built from targets
    // alone.
    if (!model.snpSegments) return Segment(contig, start, end, &onTargets, nullptr);
    const auto [sFirst, sEnd] = runOf(contig, model.snpSegments->targets);
    const Subsegment onSites(contig, sFirst, sEnd, model.snpSegments.get(), &none);
    return Segment(contig, start, end, &onTargets, &onSites);
  }

  AllelicFraction model;
  std::unique_ptr<Segments> copyRatio;
  std::vector<const NamedInterval*> targets;
  std::vector<double> ratios;

 private:
  const char* nameOf(const std::string& contig) {
    for (const std::string& n : names)
      if (n == contig) return n.c_str();
    return names.emplace_back(contig).c_str();
  }
  // Returns the half-open index range from the contig's first entry to its last, so entries of one
  // contig must lie side by side. With eleven targets on c1 and then one on c2, c2 gives {11, 12};
  // an absent contig gives the empty {0, 0}.
  static std::pair<int32_t, int32_t> runOf(const std::string& contig, const std::vector<const NamedInterval*>& list) {
    int32_t first = -1, end = -1;
    for (size_t i = 0; i < list.size(); ++i)
      if (contig == list[i]->contig) {
        if (first < 0) first = int32_t(i);
        end = int32_t(i) + 1;
      }
    return first < 0 ? std::pair<int32_t, int32_t>{0, 0} : std::pair<int32_t, int32_t>{first, end};
  }
  // Replaces earlier results, so a test may set its ranges again. The indices are taken as given,
  // half-open: {0, 2} and {2, 4} share no element.
  static void fill(Segments& segmentation, const std::vector<Range>& ranges) {
    segmentation.results.clear();
    for (const Range& r : ranges) {
      std::vector<double> none;
      segmentation.results.push_back(std::make_unique<Subsegment>(r.contig, r.first, r.end, &segmentation, &none));
    }
  }

  // Deques, because growing at the end leaves existing elements where they are: the c_str()
  // pointers and the interval addresses handed out earlier stay valid, which a growing vector
  // would not ensure.
  std::deque<std::string> names;
  std::deque<NamedInterval> items;
};
