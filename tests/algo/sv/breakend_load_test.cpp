// The breakend table loaded from hand-written evidence data files (and
// from the SV harness's, when a test run has made it): lines read, the
// mapping-quality gate, windows that do not take a line twice, the contig
// numbering in name order, and the duplicate merging against a plain walk
// over every pair.
#include "algo/sv/breakend_load.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "algo/sv/clip_overlap.h"
#include "algo/sv/packed_seq.h"
#include "algo/sv/sv_seq_test_util.h"
#include "support/process.h"
#include "support/sv_harness.h"
#include "vcf/vcf_cache.h"

namespace {

// The single quotes make the shell take a path with spaces or dollar signs as one word. The string
// itself must hold no single quote.
std::string q(const std::string& s) { return "'" + s + "'"; }

// Builds one VCF line of eight tab-separated columns, with the evidence in INFO. tmapq is a sum
// over the rct reads, so 90 with rct 3 stands for a mean quality of 30.
std::string dataLine(const std::string& chrom, unsigned pos, unsigned rct, char type, const std::string& ref,
                     const std::string& alt, unsigned tmapq, unsigned rd) {
  return chrom + "\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\tend=" + std::to_string(pos + 1) +
         ";rct=" + std::to_string(rct) + ";type=" + type + ";ref=" + ref + ";alt=" + alt +
         ";tmapq=" + std::to_string(tmapq) + ";rd=" + std::to_string(rd) + "\n";
}

// A data file as the first stage writes it: bgzipped with its index.
std::string writeDataFile(const TempDir& dir, const std::vector<std::pair<std::string, unsigned>>& contigs,
                          const std::string& body) {
  // tabix indexes only sorted input, so the body must keep each contig's lines together and in
  // rising position order.
  std::string text = "##fileformat=VCFv4.2\n";
  for (const auto& c : contigs) text += "##contig=<ID=" + c.first + ",length=" + std::to_string(c.second) + ">\n";
  text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + body;
  write_file(dir.file("data.vcf"), text);
  const std::string path = dir.file("data.vcf.gz");
  // The && makes the status cover both tools. EXPECT is used because gtest's ASSERT macros cannot
  // stand in a function that returns a value.
  EXPECT_EQ(run_shell("bgzip -c " + q(dir.file("data.vcf")) + " > " + q(path) + " && tabix -p vcf " + q(path)).status,
            0);
  return path;
}

// One load's results. The pool is filled by the same call as the table and stays beside it, so the
// breakends' sequences can still be decoded after the load returns.
struct Loaded {
  uint64_t lines = 0;
  BreakendTable table;
  WordPool pool;
};

// Opens its own cache and closes it on return, so what the tests read afterwards must come from
// out alone. syn 0 applies the quality gate, syn 1 takes every line.
void load(const std::string& path, const std::vector<Contig>& contigs, int syn, float minMapq, Loaded& out) {
  VCFCache cache(path.c_str(), GenomeIndex::Param());
  out.lines = loadBreakends(cache, contigs, syn, minMapq, out.pool, out.table);
}

// gtest builds a fresh fixture and runs SetUp for each test, so every test has its own data file
// and may change its loaded table freely.
class BreakendLoad : public testing::Test {
 protected:
  // Two lines have no reads. In float arithmetic 5 / 0 is infinity and 0 / 0 is not a number, so
  // "mean > 20" holds for position 1001 and not for 1000, which is what the gate test expects.
  void SetUp() override {
    std::string body;
    body += dataLine("chr1", 5, 3, 'L', "ACGTA", "GG", 90, 12);         // kept
    body += dataLine("chr1", 1000, 0, 'R', "CCA", "T", 0, 4);           // no reads, no quality
    body += dataLine("chr1", 1001, 0, 'L', "TTG", "CA", 5, 4);          // at a window start; quality without reads
    body += dataLine("chr1", 1500, 2, 'R', "GATC", "AAT", 40, 7);       // mean 20: at the threshold
    body += dataLine("chr1", 2999, 2, 'R', "GATC", "AAT", 41, 7);       // mean 20.5
    body += dataLine("chr2", 2001, 4, 'L', "ACCA", "TG", 200, 9);
    body += dataLine("chr10", 7, 4, 'R', "ACCA", "TGA", 200, 9);
    path = writeDataFile(dir, {{"chr1", 3000}, {"chr2", 2500}, {"chr10", 100}}, body);
  }
  TempDir dir;
  std::string path;
  // Listed in header order, which differs from name order: as strings, chr10 sorts before chr2.
  // The numbering test depends on that difference.
  const std::vector<Contig> contigs{{"chr1", 0, 3000}, {"chr2", 0, 2500}, {"chr10", 0, 100}};
};

TEST_F(BreakendLoad, MappingQualityGate) {
  Loaded l;
  load(path, contigs, 0, 20.0f, l);
  // The count covers lines read, not breakends kept, so the lines the gate drops are included.
  EXPECT_EQ(l.lines, 7u);
  std::vector<uint32_t> chr1;
  for (const PointMtStruct& b : l.table["chr1"]) chr1.push_back(b.pos);
  // 1000 has no quality and 1500 has a mean of exactly 20, which is not enough: the gate is
  // strict. 1001 appears once although it begins a window.
  EXPECT_EQ(chr1, (std::vector<uint32_t>{5, 1001, 2999}));
  const PointMtStruct& b = l.table["chr1"][0];
  EXPECT_EQ(b.side, 'L');
  EXPECT_EQ(b.endPos, 6u);
  EXPECT_EQ(b.support, 3);
  EXPECT_EQ(b.mapqSum, 90u);
  EXPECT_EQ(b.depth, 12u);
  EXPECT_EQ(b.active, 1);
  EXPECT_EQ(b.group, -1);
  EXPECT_EQ(altSequence(b), "GG");
  EXPECT_EQ(refSequence(b), "ACGTA");
  const PointMtStruct& r = l.table["chr10"][0];
  EXPECT_EQ(r.side, 'R');
  // For an 'R' breakend the full text is the anchor followed by the clip: ACCA + TGA.
  EXPECT_EQ(fullSequence(r).text, "ACCATGA");

  // Syn mode takes every line, whatever its quality.
  Loaded syn;
  load(path, contigs, 1, 20.0f, syn);
  EXPECT_EQ(syn.lines, 7u);
  EXPECT_EQ(syn.table["chr1"].size(), 5u);
}

TEST_F(BreakendLoad, ContigIndexFollowsNameOrder) {
  Loaded l;
  load(path, contigs, 0, 20.0f, l);
  std::vector<const Contig*> ordered;
  std::map<std::string, int> index = buildContigIndex(contigs, l.table, ordered);
  // String order gives chr1, chr10, chr2, so chr10 takes number 1 although it is the last contig
  // listed.
  EXPECT_EQ(index, (std::map<std::string, int>{{"chr1", 0}, {"chr10", 1}, {"chr2", 2}}));
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_STREQ(ordered[1]->name, "chr10");
  EXPECT_EQ(ordered[2]->end, 2500u);

  // A key the contig list lacks gets no number.
  l.table["chrUn"].push_back(l.table["chr2"][0]);
  ordered.clear();
  // chr10 is in the table but not in this list, so it is skipped as chrUn is, and chr2 moves up
  // from 2 to 1: the numbers stay without gaps. The list is a temporary that ends with this
  // statement, so afterwards only the size of ordered is read, not what it points to.
  index = buildContigIndex({contigs[0], contigs[1]}, l.table, ordered);
  EXPECT_EQ(index, (std::map<std::string, int>{{"chr1", 0}, {"chr2", 1}}));
  EXPECT_EQ(ordered.size(), 2u);
  ordered.clear();
  EXPECT_TRUE(buildContigIndex({}, l.table, ordered).empty());
}

TEST_F(BreakendLoad, OnlyListedContigsAreRead) {
  Loaded l;
  load(path, {contigs[1]}, 0, 20.0f, l);
  EXPECT_EQ(l.lines, 1u);
  // An unlisted contig must not leave even an empty entry in the table.
  EXPECT_EQ(l.table.size(), 1u);
}

// The merging of a fixture: two identical breakends on different contigs
// (and one that only shares their clip) group, nothing else does.
TEST(BreakendMerge, GroupsTheIdenticalPairOnly) {
  std::mt19937 rng(12);
  WordPool pool;
  BreakendTable table;
  const std::string clip = svtest::randomText(rng, 30), anchor = svtest::randomText(rng, 40);
  table["chr1"].push_back(svtest::breakend('L', 100, svtest::randomText(rng, 30), svtest::randomText(rng, 40), pool));
  table["chr1"].push_back(svtest::breakend('L', 200, clip, anchor, pool));
  table["chr1"].push_back(svtest::breakend('R', 300, svtest::randomText(rng, 30), svtest::randomText(rng, 40), pool));
  table["chr2"].push_back(svtest::breakend('L', 900, clip, anchor, pool));
  table["chr2"].push_back(svtest::breakend('L', 950, clip, svtest::randomText(rng, 40), pool));
  GroupTable groups;
  // The pair has the same side, clip and anchor but lies on two contigs, so finding it needs the
  // walk to cross contigs. The breakend at 950 shares the clip alone and must stay out.
  mergeDuplicateBreakends(table, groups, pool, false);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].members.size(), 2u);
  // Members are named by contig and by index in that contig's vector, the earlier one first: chr1
  // at 1 is the breakend at position 200.
  EXPECT_EQ(groups[0].members[0].contig, "chr1");
  EXPECT_EQ(groups[0].members[0].index, 1);
  EXPECT_EQ(groups[0].members[1].contig, "chr2");
  EXPECT_EQ(groups[0].members[1].index, 0);
  EXPECT_EQ(table["chr1"][0].group, -1);
  EXPECT_EQ(table["chr2"][1].group, -1);
}

TEST(BreakendMerge, EveryPairOnceAcrossContigs) {
  WordPool pool;
  BreakendTable table;
  // "b" has no breakends, so its loop body never runs and the table gets no such key. The walk
  // then has to step from "a" straight to "c".
  for (const auto& [name, n] : std::vector<std::pair<std::string, int>>{{"a", 3}, {"b", 0}, {"c", 1}, {"d", 4}})
    for (int i = 0; i < n; ++i) table[name].push_back(svtest::breakend('L', i + 1, "A", "C", pool));
  std::set<std::pair<size_t, size_t>> pairs;
  std::set<std::pair<std::string, int>> seen;
  size_t calls = 0;
  forEachBreakendPair(table, [&](auto k1, size_t i, auto k2, size_t j, size_t id1, size_t id2) {
    ++calls;
    EXPECT_LT(id1, id2);
    pairs.insert({id1, id2});
    seen.insert({k1->first, int(i)});
    seen.insert({k2->first, int(j)});
    // A pair comes either from two contigs in name order or from one contig with the lower index
    // first, so no pair is met again the other way round.
    EXPECT_TRUE(k1->first < k2->first || (k1 == k2 && i < j));
  });
  // 8 * 7 / 2 = 28. As many distinct id pairs as calls shows that none is repeated, and the ids
  // must therefore differ across contigs too.
  EXPECT_EQ(calls, 28u);  // 8 breakends
  EXPECT_EQ(pairs.size(), 28u);
  EXPECT_EQ(seen.size(), 8u);
}

// Many near-duplicates (clips and anchors cut at varied lengths from a few
// junctions, on both sides and strands) merge exactly as a plain walk that
// offers every pair to mergeDuplicateClips without the screen.
TEST(BreakendMerge, ScreenedWalkEqualsPlainWalk) {
  std::mt19937 rng(77);
  std::vector<std::pair<std::string, std::string>> junctions;
  for (int i = 0; i < 6; ++i) junctions.emplace_back(svtest::randomText(rng, 60), svtest::randomText(rng, 80));
  // Each walk gets its own pool and table with equal content, because merging writes to the
  // breakends it is given.
  WordPool pool1, pool2;
  BreakendTable t1, t2;
  for (int n = 0; n < 120; ++n) {
    const auto& [left, right] = junctions[rng() % junctions.size()];
    // Clips of 3 to 52 and anchors of 3 to 72 bases stay within the junction's 60 and 80, so the
    // cuts below cannot run past either text.
    const int c = 3 + rng() % 50, a = 3 + rng() % 70;
    // The clip is the end of the left text and the anchor the start of the right one, so both
    // touch the junction whatever their lengths.
    std::string alt = left.substr(60 - c), ref = right.substr(0, a);
    char side = 'L';
    if (rng() % 2) {  // the same junction seen from the other strand
      // The reverse complement of left + right is rc(right) + rc(left), so the two parts change
      // places before each is complemented.
      std::swap(alt, ref);
      alt = reverseComplement(alt);
      ref = reverseComplement(ref);
    }
    // An 'R' breakend reads anchor then clip, so swapping the two keeps the joined text the same.
    if (rng() % 3 == 0) side = 'R', std::swap(alt, ref);
    // About a fifth get an unrelated clip of the same length, so a matching anchor is not enough
    // to merge them.
    if (rng() % 5 == 0) alt = svtest::randomText(rng, alt.size());
    const std::string contig = "c" + std::to_string(rng() % 3);
    t1[contig].push_back(svtest::breakend(side, 100 + n, alt, ref, pool1));
    t2[contig].push_back(svtest::breakend(side, 100 + n, alt, ref, pool2));
  }
  GroupTable g1, g2;
  mergeDuplicateBreakends(t1, g1, pool1, false);
  forEachBreakendPair(t2, [&](auto k1, size_t i, auto k2, size_t j, size_t, size_t) {
    mergeDuplicateClips(k1->second[i], k2->second[j], g2, BreakendRef{k1->first, int32_t(i)},
                        BreakendRef{k2->first, int32_t(j)}, pool2);
  });
  // Guards against an empty comparison: the data must really produce groups.
  EXPECT_GT(g1.size(), 3u);
  ASSERT_EQ(g1.size(), g2.size());
  // Groups and members are compared by position, so both walks must also merge in the same order,
  // not just into the same sets.
  for (size_t g = 0; g < g1.size(); ++g) {
    ASSERT_EQ(g1[g].members.size(), g2[g].members.size()) << g;
    for (size_t m = 0; m < g1[g].members.size(); ++m) {
      EXPECT_EQ(g1[g].members[m].contig, g2[g].members[m].contig);
      EXPECT_EQ(g1[g].members[m].index, g2[g].members[m].index);
    }
  }
  for (const auto& [contig, v] : t1)
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(fullSequence(v[i]).text, fullSequence(t2[contig][i]).text);
      EXPECT_EQ(v[i].group, t2[contig][i].group);
    }
}

// The harness's data file, made by the SV harness test.
TEST(BreakendLoadHarness, EveryDataLineReadOnce) {
  const std::string base = svharness::folder();
  QM_REQUIRE_SV_HARNESS(base, "tnsv.data.vcf.gz");
  const std::string path = base + "/tnsv.data.vcf.gz";
  // grep exits with 1 when it counts no line, so the status check also demands at least one data
  // line.
  const ProcessResult count = run_shell("zcat " + q(path) + " | grep -vc '^#'");
  ASSERT_EQ(count.status, 0);
  const uint64_t want = std::stoull(count.out);
  VCFCache cache(path.c_str(), GenomeIndex::Param());
  const std::vector<Contig> contigs = cache.getContigs();
  Loaded all, gated;
  all.lines = loadBreakends(cache, contigs, 1, 20.0f, all.pool, all.table);
  load(path, contigs, 0, 20.0f, gated);
  EXPECT_EQ(all.lines, want);
  EXPECT_EQ(gated.lines, want);
  size_t kept = 0, total = 0;
  for (const auto& [contig, v] : all.table) total += v.size();
  // In syn mode each line must yield one breakend, so the table's total equals the line count as
  // well.
  EXPECT_EQ(total, want);
  for (const auto& [contig, v] : gated.table) {
    kept += v.size();
    // A breakend without reads but with some quality divides to infinity and passes, as in the
    // gate. One with neither gives not-a-number and would fail here.
    for (const PointMtStruct& b : v) EXPECT_GT(float(b.mapqSum) / float(b.support), 20.0f);
  }
  EXPECT_GT(kept, 0u);
  // Every breakend decodes back to its line's texts.
  const std::string contig = all.table.begin()->first;
  // The table's first contig in name order need not be the file's first, so awk picks that
  // contig's lines by exact name. Column 8 is INFO.
  const ProcessResult first =
      run_shell("zcat " + q(path) + " | awk -F'\\t' '$1 == \"" + contig + "\"' | head -1 | cut -f 8");
  const std::string info = first.out;
  const auto field = [&](const std::string& key) {
    // The leading ';' keeps a key from matching the end of a longer one. Skipping the key's length
    // plus 2 passes ';' and '=': for "ref" the value starts 5 characters on, and it ends at the
    // next ';' or at the line's end.
    const size_t at = info.find(";" + key + "=") + key.size() + 2;
    return info.substr(at, info.find_first_of(";\n", at) - at);
  };
  const PointMtStruct& b = all.table.begin()->second.front();
  EXPECT_EQ(refSequence(b), field("ref"));
  EXPECT_EQ(altSequence(b), field("alt"));
}

}  // namespace
