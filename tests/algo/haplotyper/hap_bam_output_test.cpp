// The haplotype BAM records of a region: one per haplotype and one per read,
// their region and read tags, the mapping quality taken from the read's
// likelihood row (capped to what the field holds), reads left in their own
// alignment, and the flush of earlier regions' records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/haplotyper/hap_bam_output.h"
#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper/site_genotyper.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "align/pairhmm/pairhmm.h"
#include "genotyping_fixture.h"
#include "sam/read_header.h"
#include "support/process.h"

namespace {

using gtfix::BamReads;
using gtfix::Haplotypes;

const double kInf = std::numeric_limits<double>::infinity();

TEST(HapBamMapq, GapBetweenTheTwoBestHaplotypesTimesTen) {
  struct Case {
    const char* name;
    std::vector<double> row;
    int expected;
  };
  const Case cases[] = {
      {"gap of 3.0", {-10, -13}, 30},
      {"no gap", {-10, -10}, 0},
      {"best and second not first", {-13, -10, -11.5, -20}, 15},
      {"the best seen last", {-14, -12, -9.96}, 20},
      {"rounded half away from zero", {-1, -1.25}, 3},
      {"gap of 25.3 still fits", {-1, -26.3}, 253},
      {"gap of 25.5 would be 255, which means unknown", {-1, -26.5}, 254},
      {"gap of 40", {-1, -41}, 254},
      {"one haplotype: no second", {-7}, 254},
      {"the second at minus infinity", {-7, -kInf}, 254},
      {"no finite cell", {-kInf, -kInf}, 0},
      {"rejected by the likelihood model", {rejected_read_mark(), -3}, 0},
      {"excluded before scoring: keeps its own", {excluded_read_mark(), -3}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(haplotype_bam_mapq(c.row.data(), c.row.size()), c.expected);
  }
}

const std::string& kRef = gtfix::kRegionRef;

std::string with_snp(const std::string& s, size_t at) {
  std::string out = s;
  out[at] = s[at] == 'A' ? 'G' : 'A';
  return out;
}

// The fields of one samtools view line, the tags by name.
struct Line {
  std::vector<std::string> cols;
  std::map<std::string, std::string> tags;
  explicit Line(const std::string& text) {
    std::istringstream in(text);
    std::string col;
    while (std::getline(in, col, '\t')) {
      if (cols.size() >= 11 && col.size() > 5 && col[2] == ':')
        tags[col.substr(0, 2)] = col.substr(5);
      else
        cols.push_back(col);
    }
  }
  const std::string& name() const { return cols[0]; }
  int flag() const { return std::stoi(cols[1]); }
  int pos() const { return std::stoi(cols[3]); }
  int mapq() const { return std::stoi(cols[4]); }
  const std::string& cigar() const { return cols[5]; }
};

// A clone writer on a part file in a temporary folder, read back with
// samtools once closed.
struct Output {
  TempDir dir;
  ReadHeader merged;
  std::unique_ptr<HapBamWriter> master, clone;
  std::string path = dir.file("part.bam");

  Output() {
    merged.contigs = {{"chr1", 0, static_cast<Locus>(kRef.size())}};
    merged.sequences["chr1"].tags = {{"SN", "chr1"}, {"LN", std::to_string(kRef.size())}};
    master = std::make_unique<HapBamWriter>("Probe", merged, OutputHeader{}, std::map<std::string, std::string>{});
    clone = std::make_unique<HapBamWriter>(*master);
    EXPECT_EQ(clone->open(path), 0);
  }
  std::vector<Line> lines() {
    clone->close();
    ProcessResult r = run_shell("samtools view '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Line> out;
    std::istringstream in(r.out);
    std::string text;
    while (std::getline(in, text)) out.emplace_back(text);
    return out;
  }
};

// A region genotyped for real (likelihoods, realignment), writing into the
// output's clone.
struct Region : gtfix::RegionFixture {
  Output out;

  Region() {
    caller.group.id = "grp1";
    setup.bamWriter = out.clone.get();
  }
  // A 40-base read at pos with the bases of source there.
  void add(const std::string& source, Locus pos, int mapq = 60, const std::string& cigar = "40M") {
    reads.add("r" + std::to_string(reads.owned.size()), pos, cigar, source.substr(pos, 40), &caller.group, mapq);
  }
  void run() { genotype(); }
};

TEST(HapBamOutput, ThreeHaplotypesAndTenReadsMakeThirteenRecordsOfOneRegion) {
  Region r;
  const std::string alt1 = with_snp(kRef, 100), alt2 = with_snp(kRef, 120);
  r.haps.alt(alt1.substr(50, 100));
  r.haps.alt(alt2.substr(50, 100));
  // Three reads per haplotype over both sites, and one the filter excludes
  // for its mapping quality, whose alignment is its own (a deletion).
  const std::string* sources[] = {&kRef, &alt1, &alt2};
  for (int i = 0; i < 9; ++i) r.add(*sources[i % 3], 84 + Locus(i));
  r.reads.add("low", 90, "20M2D20M", kRef.substr(90, 20) + kRef.substr(112, 20), &r.caller.group, 5);
  r.run();

  const std::vector<Line> lines = r.out.lines();
  ASSERT_EQ(lines.size(), 13u);
  std::vector<std::string> hapTags;
  std::map<std::string, const Line*> byName;
  std::set<std::string> readIndexes;
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name());
    ASSERT_EQ(l.tags.count("ZH"), 1u);
    // One region: the reference haplotype's span in every record.
    EXPECT_EQ(l.tags.at("ZH").rfind("A50_150_H", 0), 0u) << l.tags.at("ZH");
    if (l.name() == "HAPLOTYPE") {
      hapTags.push_back(l.tags.at("ZH"));
      EXPECT_EQ(l.flag(), 0x40);
      EXPECT_EQ(l.mapq(), 60);
      EXPECT_EQ(l.pos(), 51);
      EXPECT_EQ(l.cols[10], std::string(100, char(40 + 33)));
      EXPECT_EQ(l.tags.count("ZR"), 0u);
      continue;
    }
    byName[l.name()] = &l;
    ASSERT_EQ(l.tags.count("ZR"), 1u);
    const std::string& zr = l.tags.at("ZR");
    // "<ZH>_R<read index>"
    EXPECT_EQ(zr.rfind(l.tags.at("ZH") + "_R", 0), 0u) << zr;
    readIndexes.insert(zr.substr(zr.rfind("_R") + 2));
    EXPECT_EQ(l.tags.at("RG"), "grp1");
  }
  EXPECT_EQ(hapTags, (std::vector<std::string>{"A50_150_H0", "A50_150_H1", "A50_150_H2"}));
  EXPECT_EQ(readIndexes.size(), 10u);
  // Each scored read went to the haplotype it came from, with a confident
  // MAPQ that fits the field.
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const Line& l = *byName.at("r" + std::to_string(i));
    EXPECT_EQ(l.tags.at("ZH"), "A50_150_H" + std::to_string(i % 3));
    EXPECT_EQ(l.cigar(), "40M");
    EXPECT_EQ(l.pos(), 85 + i);
    EXPECT_GT(l.mapq(), 0);
    EXPECT_LE(l.mapq(), 254);
  }
  // The excluded read: not realigned, its alignment and MAPQ as they came.
  const Line& low = *byName.at("low");
  EXPECT_EQ(low.tags.at("ZH"), "A50_150_H-1");
  EXPECT_EQ(low.tags.at("ZR").substr(0, 13), "A50_150_H-1_R");
  EXPECT_EQ(low.pos(), 91);
  EXPECT_EQ(low.cigar(), "20M2D20M");
  EXPECT_EQ(low.mapq(), 5);
}

TEST(HapBamOutput, AOneHaplotypeRegionGivesTheHighestMapqTheFieldHolds) {
  // Only the reference haplotype: every scored read has no second best.
  Region r;
  for (int i = 0; i < 4; ++i) r.add(kRef, 80 + Locus(i));
  r.run();
  const std::vector<Line> lines = r.out.lines();
  ASSERT_EQ(lines.size(), 5u);
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name());
    if (l.name() == "HAPLOTYPE") continue;
    EXPECT_EQ(l.tags.at("ZH"), "A50_150_H0");
    EXPECT_EQ(l.mapq(), 254);
  }
}

TEST(HapBamOutput, ARegionWithoutUsableReadsWritesNothing) {
  Region r;
  r.haps.alt(with_snp(kRef, 100).substr(50, 100));
  for (int i = 0; i < 3; ++i) r.add(kRef, 80 + Locus(i), 3);
  r.run();
  EXPECT_TRUE(r.out.lines().empty());
}

// Reads handed in as realigned clips of their own (not realigned), with a
// likelihood matrix made by hand.
struct HandRegion {
  Haplotypes haps{kRef.substr(50, 100), 50};
  BamReads reads;
  ReadGroupInfo group;
  std::vector<ReadClip> clips;

  void add(const std::string& name, Locus pos, int mapq = 60) {
    Read* read = reads.add(name, pos, "30M", kRef.substr(pos, 30), &group, mapq);
    ReadClip c;
    c.read = read;
    c.soff = 0;
    c.eoff = read->len;
    c.sloc = read->pos;
    c.eloc = read->end;
    clips.push_back(c);
  }
};

TEST(HapBamOutput, ReadRecordsTakeTheirMapqFromTheirRow) {
  HandRegion h;
  h.haps.alt(with_snp(kRef, 100).substr(50, 100));
  struct Row {
    const char* name;
    double a, b;
    int mapq;
  };
  const Row rows[] = {
      {"gap3", -10, -13, 30},
      {"tie", -8, -8, 0},
      {"gap40", -2, -42, 254},
      {"rejected", rejected_read_mark(), -3, 0},
      {"excluded", excluded_read_mark(), 0, 37},
  };
  std::vector<double> matrix;
  for (const Row& row : rows) {
    h.add(row.name, 60, 37);
    matrix.push_back(row.a);
    matrix.push_back(row.b);
  }
  Output out;
  write_haplotype_bam(*out.clone, {"chr1", 50, 150}, 100, h.haps.list, *h.haps.list[0], h.clips, matrix);
  EXPECT_EQ(out.clone->queued(), 7u);
  std::map<std::string, int> got;
  for (const Line& l : out.lines())
    if (l.name() != "HAPLOTYPE") {
      got[l.name()] = l.mapq();
      // Not realigned: index -1 in both tags, the input alignment kept.
      EXPECT_EQ(l.tags.at("ZH"), "A50_150_H-1");
      EXPECT_EQ(l.pos(), 61);
      EXPECT_EQ(l.cigar(), "30M");
    }
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(got[rows[i].name], rows[i].mapq);
  }
}

TEST(HapBamOutput, EarlierRegionsRecordsBeforeTheExtendedStartAreWrittenFirst) {
  struct Case {
    const char* name;
    Locus regionStart;
    int extension;
    int queuedAt;  // position of a record left by an earlier region
    bool flushed;
  };
  const Case cases[] = {
      {"before start minus extension", 150, 100, 49, true},
      {"at start minus extension", 150, 100, 50, false},
      {"extension past the contig start: bound 0", 50, 100, 0, false},
      {"no extension", 150, 0, 149, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandRegion h;
    h.add("r", 160);
    Output out;
    testrec::Spec s;
    s.name = "earlier";
    s.pos = c.queuedAt;
    s.aux = testrec::aux_z("ZH", "A0_60_H0");
    out.clone->push(testrec::make(s).release());
    const std::vector<double> matrix{-1.0};
    write_haplotype_bam(*out.clone, {"chr1", c.regionStart, c.regionStart + 100}, c.extension, h.haps.list,
                        *h.haps.list[0], h.clips, matrix);
    EXPECT_EQ(out.clone->queued(), c.flushed ? 2u : 3u);
  }
  // A region without clips neither queues nor flushes.
  Output out;
  testrec::Spec s;
  s.pos = 0;
  s.aux = testrec::aux_z("ZH", "A0_60_H0");
  out.clone->push(testrec::make(s).release());
  HandRegion h;
  write_haplotype_bam(*out.clone, {"chr1", 150, 250}, 0, h.haps.list, *h.haps.list[0], h.clips, {});
  EXPECT_EQ(out.clone->queued(), 1u);
}

TEST(HapBamOutputDeathTest, ARecordBeforeTheReferenceHaplotypeStops) {
  HandRegion h;
  h.add("early", 40);
  const std::vector<double> matrix{-1.0};
  Output out;
  EXPECT_DEATH(
      write_haplotype_bam(*out.clone, {"chr1", 50, 150}, 0, h.haps.list, *h.haps.list[0], h.clips, matrix),
      "b->core.pos >= \\(int\\)s");
}

}  // namespace
