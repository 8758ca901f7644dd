/*
 * Phases the called sites of a region by the haplotypes that carry their alleles, and writes the
 * result as PID and PGT into the sites' records. Adding a site notes which allele each haplotype
 * has there; phase then looks for stretches of two or more sites that the haplotype paths explain.
 * Mode 0 works from the haplotypes alone, while the other modes also need each record's GT and
 * solve for how many copies of each path give those genotypes.
 */
#include "algo/haplotyper_support/graph_phaser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/invariant.h"

namespace {

bool takes_part(const Allele& a) { return a.len > 0 && !(a == Allele::nonRef); }

std::string allele_text(const VCFRecord& r, int a) {
  const Allele* allele = a == 0 ? &r.ref : static_cast<size_t>(a) <= r.alts.size() ? &r.alts[a - 1] : nullptr;
  if (!allele || !allele->seq || allele->len <= 0) return "";
  return std::string(allele->seq, static_cast<size_t>(allele->len));
}

// Solves m x = v in place by LU factorisation with partial pivoting; false
// on a (numerically) zero pivot. Entries of the normal equations of 0/1
// paths are small integers, so a pivot this close to 0 is an exact 0 lost
// to rounding.
bool lu_solve(std::vector<std::vector<double>>& m, std::vector<double>& v) {
  const size_t n = v.size();
  for (size_t c = 0; c < n; ++c) {
    size_t best = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[best][c])) best = r;
    if (std::fabs(m[best][c]) < 1e-9) return false;
    std::swap(m[best], m[c]);
    std::swap(v[best], v[c]);
    for (size_t r = c + 1; r < n; ++r) {
      double f = m[r][c] / m[c][c];
      if (f == 0) continue;
      for (size_t k = c; k < n; ++k) m[r][k] -= f * m[c][k];
      v[r] -= f * v[c];
    }
  }
  for (size_t c = n; c-- > 0;) {
    double s = v[c];
    for (size_t k = c + 1; k < n; ++k) s -= m[c][k] * v[k];
    v[c] = s / m[c][c];
  }
  return true;
}

}  // namespace

// Finds how many copies x[a] of each path add up to counts, through the normal equations of least
// squares. Returns 1 for an exact solution in non-negative integers, 0 when the paths are linearly
// dependent and so have no unique answer, and 2 when the unique answer does not fit. Paths 1010
// and 0101 with counts 1 1 1 1 give the diagonal 2 2 and the right side 2 2, hence x = 1 1.
int solve(const std::vector<std::vector<int>>& paths, const std::vector<int>& counts, std::vector<int>& x) {
  const size_t p = paths.size(), n = counts.size();
  std::vector<std::vector<double>> ata(p, std::vector<double>(p, 0.0));
  std::vector<double> atb(p, 0.0);
  for (size_t a = 0; a < p; ++a) {
    for (size_t b = 0; b < p; ++b)
      for (size_t k = 0; k < n; ++k) ata[a][b] += double(paths[a][k]) * paths[b][k];
    for (size_t k = 0; k < n; ++k) atb[a] += double(paths[a][k]) * counts[k];
  }
  if (!lu_solve(ata, atb)) return 0;
  x.assign(p, 0);
  bool negative = false;
  for (size_t a = 0; a < p; ++a) {
    double r = std::floor(atb[a] + 0.5);
    if (!std::isfinite(r) || std::fabs(r) > 1e9) return 2;
    x[a] = static_cast<int>(r);
    negative |= x[a] < 0;
  }
  if (negative) return 2;
  // Least squares yields a best fit even when none is exact, so the rounded copies are checked
  // against counts in integers.
  for (size_t k = 0; k < n; ++k) {
    long sum = 0;
    for (size_t a = 0; a < p; ++a) sum += long(paths[a][k]) * x[a];
    if (sum != counts[k]) return 2;
  }
  return 1;
}

GraphPhaser::GraphPhaser(int hapCount, std::vector<VCFRecord>* recs, int m)
    : records(recs), hapAlleles(static_cast<size_t>(hapCount > 0 ? hapCount : 0)), mode(m) {}

void GraphPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaps) {
  const int32_t altCount = static_cast<int32_t>(alts.size());
  altCounts.push_back(altCount);
  QM_REQUIRE((alts.size() + 1) >= alleleHaps.size());
  // This is the record count, so the site's record is at this value minus 1 and must be appended
  // before add is called.
  siteRefs.push_back(static_cast<int32_t>(records->size()));
  int32_t taking = 0;
  for (size_t a = 0; a < alleleHaps.size(); ++a) {
    if (a > 0 && !takes_part(alts[a - 1])) continue;
    for (int hidx : alleleHaps[a]) {
      QM_REQUIRE((hidx >= 0) && (hidx < (int)hapAlleles.size()));
      hapAlleles[static_cast<size_t>(hidx)].push_back(taking);
    }
    ++taking;
  }
  // ALTs past the haplotype lists still count among the alleles that take part.
  for (size_t a = alleleHaps.size(); a <= alts.size(); ++a)
    if (a > 0 && takes_part(alts[a - 1])) ++taking;
  realCounts.push_back(taking);
  const size_t sites = siteRefs.size();
  for (auto& h : hapAlleles) {
    // A haplotype listed under no allele gets altCount + 1; taking is at most that, so the later
    // tests h[s] < realCounts[s] reject it.
    if (h.size() < sites) h.push_back(altCount + 1);
    if (h.size() > sites) h.resize(sites);  // listed under two alleles: the first wins
    QM_REQUIRE(h.size() == sites);
  }
}

void GraphPhaser::phase(const char* sample) {
  if (mode == 0)
    phase0(sample);
  else if (mode == 1)
    phase1(sample);
  else
    phase2(sample);
}

// Returns the distinct allele tuples over [i, e) of the haplotypes that have a listed allele at
// every site and an ALT at one or more, sorted by the set.
GraphPhaser::Paths GraphPhaser::allelePaths(size_t i, size_t e) const {
  std::set<std::vector<int>> out;
  for (const auto& h : hapAlleles) {
    bool real = true, alt = false;
    for (size_t s = i; s < e && real; ++s) {
      real = h[s] < realCounts[s];
      alt |= h[s] != 0;
    }
    if (real && alt) out.insert(std::vector<int>(h.begin() + static_cast<long>(i), h.begin() + static_cast<long>(e)));
  }
  return Paths(out.begin(), out.end());
}

void GraphPhaser::phase0(const char* sample) {
  const size_t n = siteRefs.size();
  size_t i = 0;
  while (i + 1 < n) {
    size_t e = i + 2;
    Paths kept, paths = allelePaths(i, e);
    size_t end;
    for (;;) {
      // PGT here holds a pair, so the stretch stops before the site just added, and the next
      // stretch starts at that site. If the first two sites already fail, end is i + 1 and nothing
      // is written.
      if (paths.empty() || paths.size() > 2) {
        end = e - 1;
        break;
      }
      if (e == n) {
        end = n;
        kept = std::move(paths);
        break;
      }
      kept = std::move(paths);
      paths = allelePaths(i, ++e);
    }
    if (end - i >= 2) {
      // A single path is paired with an all-REF one in front, so a site where it has ALT 1 reads
      // 0|1.
      if (kept.size() == 1) kept.insert(kept.begin(), std::vector<int>(end - i, 0));
      QM_REQUIRE(kept.size() > 1);
      const std::vector<int>& p1 = kept[0];
      const std::vector<int>& p2 = kept[1];
      // PID comes from the first site where the two paths differ: alleles 0 and 1 of a record at
      // pos 99 with REF A and ALT G give 100_A_G.
      size_t f = 0;
      while (f + 1 < p1.size() && p1[f] == p2[f]) ++f;
      const VCFRecord& r = recordOf(i + f);
      char num[16];
      std::snprintf(num, sizeof num, "%u_", static_cast<unsigned>(r.pos + 1));
      std::string pid = num + allele_text(r, p1[f]) + "_" + allele_text(r, p2[f]);
      for (size_t u = i; u < end; ++u) {
        VCFRecord& rec = recordOf(u);
        rec.addFormat(sample, "PID", "%s", pid.c_str());
        rec.addFormat(sample, "PGT", "%d|%d", p1[u - i], p2[u - i]);
      }
      phasedSpan += recordOf(end - 1).pos - recordOf(i).pos;
    }
    i = end;
  }
}

// Numbers the alleles of all sites as nodes: with 2 and 3 alleles the starts are 0, 2, 5, and
// allele 1 of the second site is node 3.
std::vector<int> GraphPhaser::nodeStarts() const {
  std::vector<int> starts(realCounts.size() + 1, 0);
  for (size_t s = 0; s < realCounts.size(); ++s) starts[s + 1] = starts[s] + realCounts[s];
  return starts;
}

// Returns the distinct 0/1 vectors over the nodes of [i, e). Unlike allelePaths it keeps all-REF
// paths and those without a listed allele at a site, which stay 0 there; a vector of zeros only
// makes solve return 0.
GraphPhaser::Paths GraphPhaser::nodePaths(const std::vector<int>& starts, size_t i, size_t e) const {
  std::set<std::vector<int>> out;
  const int from = starts[i];
  for (const auto& h : hapAlleles) {
    std::vector<int> v(static_cast<size_t>(starts[e] - from), 0);
    for (size_t s = i; s < e; ++s)
      if (h[s] < realCounts[s]) v[static_cast<size_t>(starts[s] - from + h[s])] = 1;
    out.insert(std::move(v));
  }
  return Paths(out.begin(), out.end());
}

// Counts the copies of each node in the sample's genotypes: 0/1 adds one to allele 0 and one to
// allele 1 of its site. Each record must already hold exactly one GT value for the sample.
std::vector<int> GraphPhaser::genotypeCounts(const char* sample, const std::vector<int>& starts) const {
  std::vector<int> counts(static_cast<size_t>(starts.back()), 0);
  for (size_t s = 0; s < siteRefs.size(); ++s) {
    const VCFRecord& r = (*records)[static_cast<size_t>(siteRefs[s]) - 1];
    static const std::vector<std::string> kNone;
    auto smp = r.format.find(sample);
    const std::vector<std::string>* gts = &kNone;
    if (smp != r.format.end()) {
      auto gt = smp->second.find("GT");
      if (gt != smp->second.end()) gts = &gt->second;
    }
    QM_REQUIRE(gts->size() == 1);
    const std::string& text = gts->front();
    size_t at = 0;
    while (at <= text.size()) {
      size_t stop = text.find_first_of("|/", at);
      if (stop == std::string::npos) stop = text.size();
      int allele = std::atoi(text.substr(at, stop - at).c_str());
      if (allele >= 0 && allele < realCounts[s]) ++counts[static_cast<size_t>(starts[s] + allele)];
      at = stop + 1;
    }
  }
  return counts;
}

void GraphPhaser::writeChromosomes(const char* sample, const std::vector<int>& starts, size_t i, size_t e,
                                   const Paths& paths, const std::vector<int>& copies) {
  std::vector<const std::vector<int>*> chromosomes;
  for (size_t p = 0; p < paths.size(); ++p)
    for (int c = 0; c < copies[p]; ++c) chromosomes.push_back(&paths[p]);
  // The paths come sorted ascending, so one with REF at the first differing site (1 0) follows one
  // with ALT there (0 1); reversing puts REF first and gives 0|1.
  std::vector<const std::vector<int>*> reversed(chromosomes.rbegin(), chromosomes.rend());
  const int32_t first = recordOf(i).pos, last = recordOf(e - 1).pos;
  char pid[32];
  std::snprintf(pid, sizeof pid, "%u_%u", static_cast<unsigned>(first + 1), static_cast<unsigned>(last + 1));
  phasedSpan += last - first;
  const int from = starts[i];
  for (size_t u = i; u < e; ++u) {
    std::string pgt;
    for (size_t c = 0; c < reversed.size(); ++c) {
      const std::vector<int>& path = *reversed[c];
      for (int a = 0; a < realCounts[u]; ++a) {
        if (!path[static_cast<size_t>(starts[u] - from + a)]) continue;
        pgt += (c == 0 ? "" : "|") + std::to_string(a);
        break;
      }
    }
    VCFRecord& rec = recordOf(u);
    rec.addFormat(sample, "PID", "%s", pid);
    rec.addFormat(sample, "PGT", "%s", pgt.c_str());
  }
}

void GraphPhaser::phase1(const char* sample) {
  const size_t n = siteRefs.size();
  if (n < 2) return;
  const std::vector<int> starts = nodeStarts();
  const std::vector<int> all = genotypeCounts(sample, starts);
  auto attempt = [&](size_t i, size_t e, Paths& paths, std::vector<int>& x) {
    paths = nodePaths(starts, i, e);
    std::vector<int> counts(all.begin() + starts[i], all.begin() + starts[e]);
    return solve(paths, counts, x);
  };
  size_t i = 0;
  while (i + 1 < n) {
    size_t e = i + 2;
    Paths paths, keptPaths;
    std::vector<int> x, keptX;
    int r = attempt(i, e, paths, x), kept = 0;
    size_t end;
    for (;;) {
      // A solution for more sites would also solve these, so 2 ends the stretch; 0 lets it grow,
      // as another site may make the paths independent.
      if (r == 2) {
        end = e - 1;
        break;
      }
      keptPaths = std::move(paths);
      keptX = std::move(x);
      kept = r;
      if (e == n) {
        end = n;
        break;
      }
      r = attempt(i, ++e, paths, x);
    }
    if (kept == 1 && end - i >= 2) writeChromosomes(sample, starts, i, end, keptPaths, keptX);
    i = end;
  }
}

// Treats all sites as one block: without a unique exact solution over the whole region, no PID or
// PGT is written.
void GraphPhaser::phase2(const char* sample) {
  const size_t n = siteRefs.size();
  if (n < 2) return;
  const std::vector<int> starts = nodeStarts();
  Paths paths = nodePaths(starts, 0, n);
  std::vector<int> x;
  if (solve(paths, genotypeCounts(sample, starts), x) == 1) writeChromosomes(sample, starts, 0, n, paths, x);
}
