/*
 * Checks that feature values do not depend on how the lines are split among threads. Seeded VCF
 * lines are made once, turned into records in a single pass, and then again by eight threads that
 * each take a share plus a margin of neighbouring lines. One DNAModelData, set up before the
 * threads start, serves them all. Positions rise strictly from line to line, which lets a thread
 * find its records in the single pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vmodel_test_util.h"

namespace {

using Record = DNAModelData::Record;

// Seeded lines of one contig: SNPs and INDELs, one or two ALTs, gVCF lines
// with SB tables, missing values, close and distant neighbours.
std::vector<std::string> make_lines(size_t n) {
  std::mt19937 rng(61);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* bases = "ACGT";
  std::vector<std::string> lines;
  int pos = 1;
  char buf[512];
  for (size_t i = 0; i < n; ++i) {
    // Each step is at least 1, so positions are unique and sorted, as the binary search and the
    // match by position below need.
    pos += pick(1, 3) == 1 ? pick(1, 30) : pick(1, 1500);
    const int kind = pick(0, 5);
    std::string ref(1, bases[pick(0, 3)]), alt(1, bases[pick(0, 3)]), gt = "0/1", extra;
    if (kind == 1) alt += "T";
    // The comma operator keeps the genotype under the same condition, so 1/2 appears only where
    // there is a second ALT.
    if (kind == 2) alt += std::string(",") + bases[pick(0, 3)] + "GG", gt = "1/2";
    if (kind == 3) alt += ",<NON_REF>";
    const int dp = pick(0, 60);
    if (pick(0, 9)) extra += ";MQ=" + std::to_string(pick(0, 600) / 10.0);
    if (pick(0, 4)) extra += ";NBQ=" + std::to_string(pick(100, 400) / 10.0);
    if (kind == 1 || kind == 2) extra += ";RU=" + std::string(pick(1, 7), 'A') + ";RPA=3,4,5";
    const std::string qual = pick(0, 20) ? std::to_string(pick(0, 40000) / 10.0) : ".";
    // The compiler may run the pick arguments in whatever order it likes; the lines can then
    // differ between builds, but both passes work on this one set.
    std::snprintf(buf, sizeof buf,
                  "c\t%d\t.\t%s\t%s\t%s\t.\tAC=1;DP=%d;MLEAF=0.5;ReadPosEndDist=%d%s\tGT:AD:DP:GQ:PL:SB\t%s:%d,%d,%d:%d:"
                  "%d:%d,%d,%d,%d,%d,%d:%d,%d,%d,%d",
                  pos, ref.c_str(), alt.c_str(), qual.c_str(), dp, pick(0, 75), extra.c_str(), gt.c_str(),
                  pick(0, 30), pick(0, 30), pick(0, 30), dp, pick(0, 99), pick(0, 900), pick(0, 900), pick(0, 900),
                  pick(0, 900), pick(0, 900), pick(0, 900), pick(0, 50), pick(0, 50), pick(0, 50), pick(0, 50));
    lines.push_back(buf);
  }
  return lines;
}

// Extraction, neighbourhood values and encoding of lines [from, to), with
// the predictor's batch steps.
std::vector<Record> features(const DNAModelData& data, const VCFHeader& header, const std::vector<std::string>& lines,
                             size_t from, size_t to) {
  std::vector<Record> batch;
  batch.reserve(to - from);
  std::vector<char> buf;
  for (size_t i = from; i < to; ++i) {
    // Parsing gets a writable, null-terminated copy, so the lines shared by all threads stay
    // unchanged.
    buf.assign(lines[i].begin(), lines[i].end());
    buf.push_back(0);
    VCFEvent ev;
    if (ev.parse(buf.data()) != 0) ADD_FAILURE() << lines[i];
    Record r;
    data.extractRecord(ev, header, r);
    if (r.type != -1) batch.push_back(std::move(r));
  }
  DNAModelData::setDbPresent(batch, 1);
  // Neighbourhood values are computed over the whole batch, so this waits until every kept record
  // is in it.
  DNAModelData::addNeighborhoodFeatures(batch);
  for (Record& r : batch) data.encodeRecord(r);
  return batch;
}

// Skips the contig and its tab, then turns the 1-based position into the 0-based one of
// Record::pos.
int line_pos(const std::string& line) { return std::atoi(line.c_str() + 2) - 1; }

TEST(FeatureThreads, EightThreadsGiveTheValuesOfOne) {
  const std::vector<std::string> lines = make_lines(100000);
  const VCFHeader header = vmodel_header();
  DNAModelData data;
  data.setModel(20220112, {}, DNAModelData::defaultSnpFeatures(), DNAModelData::defaultIndelFeatures());
  const std::vector<Record> whole = features(data, header, lines, 0, lines.size());
  ASSERT_GT(whole.size(), 80000u);

  // Each thread takes a share of the lines and, as the predictor does, the
  // lines within 1000 bases on both sides, whose own values it drops; it
  // holds the values of its share against those of the single pass.
  const int threads = 8;
  // One slot per thread needs no lock, and the main thread reads them after the joins.
  std::vector<size_t> compared(threads, 0), differing(threads, 0);
  std::vector<std::thread> pool;
  const size_t share = lines.size() / threads;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const size_t from = t * share, to = t + 1 == threads ? lines.size() : from + share;
      const int first = line_pos(lines[from]), last = line_pos(lines[to - 1]);
      size_t lo = from, hi = to;
      while (lo > 0 && line_pos(lines[lo - 1]) >= first - 1000) --lo;
      while (hi < lines.size() && line_pos(lines[hi]) <= last + 1000) ++hi;
      auto at = std::lower_bound(whole.begin(), whole.end(), first,
                                 [](const Record& r, int pos) { return r.pos < pos; });
      for (const Record& r : features(data, header, lines, lo, hi)) {
        // Margin records served only as neighbours; their own surroundings may be cut off at the
        // edge of the batch.
        if (r.pos < first || r.pos > last) continue;
        ++compared[t];
        if (at == whole.end() || at->pos != r.pos) {
          ++differing[t];
          continue;
        }
        const auto a = DNAModelData::featureValues(r);
        const auto b = DNAModelData::featureValues(*at++);
        // Comparing bytes lets a NaN match the same NaN, which == would refuse, and tolerates no
        // rounding difference.
        if (std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) != 0) ++differing[t];
      }
    });
  }
  for (auto& th : pool) th.join();
  size_t total = 0;
  for (int t = 0; t < threads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(differing[t], 0u);
    total += compared[t];
  }
  // Catches records that a share lost, since those are never compared above.
  EXPECT_EQ(total, whole.size());
}

}  // namespace
