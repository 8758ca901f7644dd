#pragma once
// Helpers of the sorter and merge tests: an order oracle written apart from
// the system's own record order, and a check of an indexed output against
// tabix's own index of a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "support/process.h"
#include "support/vcf_index_test_util.h"

namespace vsort_test {

// Sorts data lines (newline kept) by (index of CHROM in `order`, POS, bytes).
inline void oracleSort(std::vector<std::string>& lines, const std::vector<std::string>& order) {
  std::map<std::string, int> rank;
  for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<int>(i);
  auto key = [&](const std::string& l) {
    size_t tab = l.find('\t');
    return std::make_tuple(rank.at(l.substr(0, tab)), atol(l.c_str() + tab + 1));
  };
  std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
    auto ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a < b;
  });
}

inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

// Data lines of a VCF text, newline kept.
inline std::vector<std::string> dataLines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (text[at] != '#') out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Region queries on `gz` (bgzipped, with the system's .tbi) equal those on a
// tabix -p vcf index of a copy. `windows` windows of 1 kb spread evenly up
// to `span` on every contig, so that records whose END reaches into a window
// from before it are asked for.
inline void expectTabixAgrees(const std::string& gz, const std::vector<std::string>& contigs,
                              uint32_t span, uint32_t windows) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  std::string copy = gz + ".peer.vcf.gz";
  ASSERT_EQ(run_shell("bgzip -dc '" + gz + "' | bgzip -c > '" + copy + "' && tabix -p vcf '" + copy + "'").status, 0);
  std::string regions;
  for (const std::string& c : contigs)
    for (uint32_t s = 1; s < span; s += span / windows)
      regions += c + "\t" + std::to_string(s) + "\t" + std::to_string(s + 999) + "\n";
  std::string regionFile = gz + ".regions.txt";
  write_file(regionFile, regions);
  ProcessResult ours = run_shell("tabix -R '" + regionFile + "' '" + gz + "'");
  ProcessResult peer = run_shell("tabix -R '" + regionFile + "' '" + copy + "'");
  ASSERT_EQ(ours.status, 0) << ours.err;
  ASSERT_EQ(peer.status, 0) << peer.err;
  EXPECT_FALSE(peer.out.empty());
  EXPECT_EQ(ours.out, peer.out);
  for (const std::string& f : {copy, copy + ".tbi", regionFile}) unlink(f.c_str());
}

}  // namespace vsort_test
