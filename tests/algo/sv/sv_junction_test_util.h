#pragma once
// Breakends cut from planted junctions, for the pairing and resolution
// tests. A junction text T joins the two sides of a rearrangement; the
// side-A reads anchor on T before boundary ja and clip after it (an R
// breakend), the side-B reads clip before boundary jb and anchor after it
// (an L breakend). jb - ja is the number of bases inserted between the
// junctions (negative: bases both sides share).
#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "algo/sv/breakend.h"
#include "algo/sv/detect_svs.h"
#include "algo/sv/sv_seq_test_util.h"

namespace svtest {

struct PlantedJunction {
  std::string text;
  int ja = 0, jb = 0;
};

// Random sides of 150 bases each with `inserted` new bases between them, or
// with -inserted bases that end side A and start side B.
inline PlantedJunction plantJunction(std::mt19937& rng, int inserted) {
  PlantedJunction j;
  j.text = randomText(rng, 150 + static_cast<size_t>(std::max(inserted, 0)) + 150);
  j.ja = 150;
  j.jb = 150 + inserted;
  return j;
}

// The side-A (R) breakend at pos: anchor bases before ja, clip after.
inline PointMtStruct sideA(const PlantedJunction& j, uint32_t pos, WordPool& pool, int anchor = 50, int clip = 50,
                           int support = 6) {
  return breakend('R', pos, j.text.substr(j.ja, clip), j.text.substr(j.ja - anchor, anchor), pool, support);
}
// The side-B (L) breakend at pos: clip bases before jb, anchor after.
inline PointMtStruct sideB(const PlantedJunction& j, uint32_t pos, WordPool& pool, int anchor = 50, int clip = 50,
                           int support = 6) {
  return breakend('L', pos, j.text.substr(j.jb - clip, clip), j.text.substr(j.jb, anchor), pool, support);
}

// The seed table over every breakend of the table, as the detection builds
// it (support above 0).
inline SeedTable seedAll(BreakendTable& table, uint32_t minMatchLen, SeedTableInfo* info = nullptr) {
  SeedTable seeds;
  const SeedTableInfo i = buildSeedTable(table, minMatchLen, svSeedLength(minMatchLen), 0, seeds);
  if (info) *info = i;
  return seeds;
}

// contig name -> index in name order.
inline std::map<std::string, int> indexByName(const BreakendTable& table) {
  std::map<std::string, int> index;
  for (const auto& [name, list] : table) index.emplace(name, static_cast<int>(index.size()));
  return index;
}

}  // namespace svtest
