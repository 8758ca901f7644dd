/*
 * Turns each site into a bit mask over the haplotypes plus a signed record number, then groups
 * sites by mask and writes the phase fields. add fills three parallel vectors, one entry per
 * accepted site; phase reads them without changing them, so it can run again for another sample.
 * The sign of the number carries the side of the phase from add through to writeGroup.
 */
#include "algo/somatic/kelsomir/tn_phaser.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "algo/haplotyper_support/phaser.h"

BuggyTNPhaser::BuggyTNPhaser(const std::vector<Allele>* haps, std::vector<VCFRecord>* recs,
                             const std::vector<int>* hapSupported)
    : haplotypes(haps), calls(recs), haplotypeSupported(hapSupported) {}

void BuggyTNPhaser::add(const std::vector<Allele>& alleles, const std::vector<std::vector<int>>& alleleHaplotypes,
                        bool risk) {
  const int32_t nonEmpty =
      static_cast<int32_t>(std::count_if(alleles.begin(), alleles.end(), [](const Allele& a) { return a.len != 0; }));
  // A risky site must be a single event to stand for one side of a phase.
  if (risk && nonEmpty != 1) return;

  const int32_t hapCount = haplotypeCount();
  int32_t anchor = 0;
  while (anchor < hapCount && (anchor == excludedHaplotype || !supported(anchor))) ++anchor;

  const auto first = std::find_if(alleles.begin(), alleles.end(), [](const Allele& a) { return a.len != 0; });
  if (first == alleles.end()) return;
  // Only the first ALT with a length stands for the site. Entry 0 of alleleHaplotypes is REF,
  // hence the + 1: lengths 0 and 1 give slot 2.
  const size_t slot = static_cast<size_t>(first - alleles.begin()) + 1;
  static const std::vector<int> noHaplotypes;
  const std::vector<int>& carriers = slot < alleleHaplotypes.size() ? alleleHaplotypes[slot] : noHaplotypes;

  const bool carries = std::find(carriers.begin(), carriers.end(), anchor) != carriers.end();
  // With four supported haplotypes and anchor 1, carriers {1, 3} start from 1111 and end as 1010;
  // carriers {0, 2} start from 0000 and also end as 1010. Complementary sites thus share a mask
  // and differ only in sign.
  currentMask.assign(static_cast<size_t>(hapCount), carries);
  for (int h : carriers)
    if (h >= 0 && h < hapCount) currentMask[static_cast<size_t>(h)] = !carries;
  for (int32_t h = 0; h < hapCount; ++h)
    if (!supported(h)) currentMask[static_cast<size_t>(h)] = false;

  masks.push_back(currentMask);
  // The size serves as a 1-based number, so the record must be appended before add is called.
  // Counting from 1 also keeps the sign usable, as 0 has none.
  const int id = static_cast<int>(calls->size());
  siteIds.push_back(carries ? id : -id);
  germlineRisk.push_back(risk);
}

namespace {

using Mask = std::vector<bool>;
using GroupMap = std::map<Mask, std::vector<int>>;

// True when the set bits of one mask all lie in the other.
bool nested(const Mask& a, const Mask& b) {
  bool aInB = true, bInA = true;
  for (size_t h = 0; h < a.size() && h < b.size(); ++h) {
    if (a[h] && !b[h]) aInB = false;
    if (b[h] && !a[h]) bInA = false;
  }
  return aInB || bInA;
}

// Counts the haplotypes on which two masks disagree: 0110 and 0111 give 1.
int32_t difference(const Mask& a, const Mask& b) {
  int32_t diff = 0;
  for (size_t h = 0; h < b.size(); ++h)
    if (h >= a.size() || a[h] != b[h]) ++diff;
  return diff;
}

struct Pairing {
  GroupMap::iterator risk, plain;
  int32_t diff;
};

}  // namespace

void BuggyTNPhaser::phase(const char* sample) {
  currentMask.assign(static_cast<size_t>(haplotypeCount()), false);
  GroupMap riskGroups, plainGroups;
  for (size_t i = 0; i < masks.size(); ++i) {
    if (masks[i] == currentMask) continue;  // on all or no supported haplotypes: nothing to phase
    (germlineRisk[i] ? riskGroups : plainGroups)[masks[i]].push_back(siteIds[i]);
  }

  GroupMap result = riskGroups;
  std::vector<Pairing> pairs;
  for (auto b = plainGroups.begin(); b != plainGroups.end(); ++b)
    for (auto a = riskGroups.begin(); a != riskGroups.end(); ++a)
      if (nested(a->first, b->first)) pairs.push_back({a, b, difference(a->first, b->first)});
  // Equal distances keep the mask order of the maps, which makes the greedy matching below
  // repeatable.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pairing& x, const Pairing& y) { return x.diff < y.diff; });

  // Each risk group takes its nearest nested plain group, and each plain
  // group joins one risk group at most: a record belongs to one phase group,
  // since PID and PGT hold a single value per sample.
  std::set<Mask> riskMatched, plainMatched;
  for (const Pairing& p : pairs) {
    if (riskMatched.count(p.risk->first) || plainMatched.count(p.plain->first)) continue;
    std::vector<int>& ids = result[p.risk->first];
    // Appended after the risk ids, so a risk call stays at the front and gives the group its PID.
    ids.insert(ids.end(), p.plain->second.begin(), p.plain->second.end());
    riskMatched.insert(p.risk->first);
    plainMatched.insert(p.plain->first);
  }
  // With equally long masks, emplace meets no risk group here: an equal mask has difference 0,
  // sorts first and was matched above.
  for (const auto& [mask, ids] : plainGroups)
    if (!plainMatched.count(mask)) result.emplace(mask, ids);

  for (const auto& [mask, ids] : result)
    if (ids.size() >= 2) writeGroup(sample, ids);
}

void BuggyTNPhaser::writeGroup(const char* sample, const std::vector<int>& ids) {
  const int first = ids.front();
  const VCFRecord& head = callOf(first);
  const std::string pid = phase_group_id(head);
  const int32_t headPos = head.pos;
  // For ids {5, -6}, the fifth record gets "0|1" and the sixth "1|0".
  for (int s : ids) {
    VCFRecord& r = callOf(s);
    r.addFormat(sample, "PID", "%s", pid.c_str());
    r.addFormat(sample, "PGT", "%s", (s < 0) == (first < 0) ? "0|1" : "1|0");
  }
  phaseSpan += callOf(ids.back()).pos - headPos;
}
