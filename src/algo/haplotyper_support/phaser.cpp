/*
 * Reduces each site with one real ALT to a set of haplotypes and a signed record reference, then
 * phases sites by comparing sets. add must run for the sites in record order, right after the
 * record was appended; phase reads the collected sets and writes PID and PGT into the records.
 * Equal sets with equal signs lie on the same chromosome, equal sets with opposite signs on
 * different ones.
 */
#include "algo/haplotyper_support/phaser.h"

#include <cstdio>
#include <cstdlib>
#include <map>

// A record at 0-based position 99 with REF A and first ALT G gives "100_A_G"; without an ALT the
// identifier ends in the underscore.
std::string phase_group_id(const VCFRecord& r) {
  char num[16];
  std::snprintf(num, sizeof num, "%u_", static_cast<unsigned>(r.pos + 1));
  std::string id(num);
  if (r.ref.seq && r.ref.len > 0) id.append(r.ref.seq, static_cast<size_t>(r.ref.len));
  id += '_';
  if (!r.alts.empty() && r.alts[0].seq && r.alts[0].len > 0)
    id.append(r.alts[0].seq, static_cast<size_t>(r.alts[0].len));
  return id;
}

namespace {
// ALTs that can be phased: neither dropped (length 0) nor <NON_REF>.
bool phasable(const Allele& a) { return a.len > 0 && !(a == Allele::nonRef); }
}  // namespace

BuggyPhaser::BuggyPhaser(int n, int ref, std::vector<VCFRecord>* recs, int m, bool ps)
    : hapCount(n), refHap(ref), records(recs), mode(m), writePS(ps) {}

void BuggyPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaps) {
  if (alts.empty()) return;
  int alt = -1;
  for (size_t a = 0; a < alts.size(); ++a) {
    if (!phasable(alts[a])) continue;
    if (alt >= 0) return;  // several real ALTs: not phased
    alt = static_cast<int>(a);
  }
  if (alt < 0 || static_cast<size_t>(alt) + 1 >= alleleHaps.size()) return;
  const std::vector<int>& carriers = alleleHaps[static_cast<size_t>(alt) + 1];
  // The probe is the lowest haplotype index that is not the reference.
  const int probe = refHap == 0 ? 1 : 0;
  bool positive = false;
  for (int h : carriers) positive |= h == probe;
  // With four haplotypes, reference 0 and carriers 1 and 3, probe 1 carries the ALT and the set
  // becomes {2}. A site carried by 2 alone also gives {2}, but with a negative sign, so the two
  // are in opposite phase.
  HapSet set(static_cast<size_t>(hapCount), positive);
  for (int h : carriers)
    if (h >= 0 && h < hapCount) set[static_cast<size_t>(h)] = !positive;
  if (refHap >= 0 && refHap < hapCount) set[static_cast<size_t>(refHap)] = false;
  sets.push_back(std::move(set));
  // The size right after the append is the record's index plus one, which leaves even the first
  // record a nonzero number to carry the sign.
  int32_t ref = static_cast<int32_t>(records->size());
  refs.push_back(positive ? ref : -ref);
}

void BuggyPhaser::phase(const char* sample) {
  if (mode == 2)
    phaseLinked(sample);
  else if (mode == 1)
    phaseGrouped(sample);
}

void BuggyPhaser::write(const char* sample, size_t site, const std::string& pid, const char* pgt, int32_t psPos) {
  VCFRecord& r = recordOf(refs[site]);
  r.addFormat(sample, "PID", "%s", pid.c_str());
  r.addFormat(sample, "PGT", "%s", pgt);
  if (writePS && psPos > 0) r.addFormat(sample, "PS", "%u", static_cast<unsigned>(psPos));
}

void BuggyPhaser::phaseLinked(const char* sample) {
  const size_t n = sets.size();
  std::vector<int32_t> group(n, 0);
  int32_t counter = 0;
  // An empty set does not tell haplotypes apart, so such a site links in phase with whatever it is
  // compared to.
  auto empty = [&](size_t i) {
    for (bool b : sets[i])
      if (b) return false;
    return true;
  };
  for (size_t i = 0; i + 1 < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      int link = 0;  // 1 in phase, -1 opposite, 0 none
      bool sameSign = (refs[i] > 0) == (refs[j] > 0);
      if (empty(i) || empty(j))
        link = 1;
      else if (sets[i] == sets[j])
        link = sameSign ? 1 : -1;
      if (!link) continue;
      // A link from an ungrouped site to a grouped one would have to merge
      // groups: the region is left unphased.
      if (group[i] == 0 && group[j] != 0) return;
      // The sign of a group number is the site's orientation: linked by -1 to a site in group -1,
      // a new site gets 1. A pair already grouped is left as it is.
      if (group[i] == 0) {
        ++counter;
        group[i] = counter;
        group[j] = link * counter;
      } else if (group[j] == 0) {
        group[j] = link * group[i];
      }
    }
  }
  for (int32_t g = 1; g <= counter; ++g) {
    std::string pid;
    int32_t first = -1, lastPos = 0;
    for (size_t k = 0; k < n; ++k) {
      if (std::abs(group[k]) != g) continue;
      const VCFRecord& r = recordOf(refs[k]);
      if (first < 0) {
        pid = phase_group_id(r);
        first = r.pos;
      }
      lastPos = r.pos;
      write(sample, k, pid, group[k] > 0 ? "0|1" : "1|0", first + 1);
    }
    if (first >= 0) phasedSpan += lastPos - first;
  }
}

void BuggyPhaser::phaseGrouped(const char* sample) {
  std::map<HapSet, std::vector<size_t>> bySet;
  for (size_t k = 0; k < sets.size(); ++k) bySet[sets[k]].push_back(k);
  auto e = bySet.find(HapSet(static_cast<size_t>(hapCount), false));
  const bool hasEmpty = e != bySet.end();
  // Sites with an empty set could join more than one group here, so nothing is phased.
  if (hasEmpty && bySet.size() > 2) return;
  for (auto p = bySet.begin(); p != bySet.end(); ++p) {
    if (p == e) continue;
    // A lone site has no partner unless the sites with an empty set join it.
    if (p->second.size() == 1 && !hasEmpty) continue;
    int32_t lead = refs[p->second.front()];
    int32_t first = std::abs(lead);
    // References ascend within a list, so the two fronts are enough to find the earliest record,
    // which names the group.
    if (hasEmpty) first = std::min(first, std::abs(refs[e->second.front()]));
    const VCFRecord& head = (*records)[static_cast<size_t>(first) - 1];
    std::string pid = phase_group_id(head);
    for (size_t k : p->second) write(sample, k, pid, (refs[k] > 0) == (lead > 0) ? "0|1" : "1|0", 0);
    if (hasEmpty)
      for (size_t k : e->second) write(sample, k, pid, "1|1", 0);
  }
}
