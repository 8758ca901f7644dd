// Every .tbi the driver writes carries each contig's record counts where
// tabix writes them (its pseudo-bin), so that bcftools index -s and -n, IGV
// and pipelines count a file's records without reading it: whole runs,
// pieces of --shard runs, whole-file merges of pieces whatever indexed them
// (the driver, an older driver without counts, tabix, bcftools, bgzip again)
// and in either form, the files of a split by sample group, and
// LocusCollector's score files. Each index is held beside tabix's for a copy
// of the same file: the contigs, their counts, the data each contig spans,
// and what a query of each contig returns.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/piece_sets.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/tbi_file.h"

namespace {

using samrun::q;

const std::string kExample = std::string(QM_SOURCE_DIR) + "/examples/";
const std::vector<std::string> kShards = {"chr1:1-50000", "chr1:50001-100000", "chr2", "chr3,chrM"};

std::string text_of(const std::string& bgzipped) {
  ProcessResult r = run_process({"bgzip", "-dc", bgzipped});
  EXPECT_EQ(r.status, 0) << bgzipped << ": " << r.err;
  return r.out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The data lines of a bgzipped file, of one contig when given.
std::vector<std::string> records_of(const std::string& bgzipped, const std::string& contig = "") {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(text_of(bgzipped)))
    if (!line.empty() && line[0] != '#' && (contig.empty() || line.compare(0, line.find('\t'), contig) == 0))
      out.push_back(line);
  return out;
}

// What must hold of a bgzipped output and its .tbi. `piece`: a piece of a
// --shard run, whose raw block lines at the edges of its contigs (#FGQB)
// tabix takes into the data of the contig before them, and the driver does
// not: the counts are the same, the spans tabix's or inside them.
void expect_counted_like_tabix(const std::string& out, bool piece = false) {
  SCOPED_TRACE(out);
  const auto perContig = tbi_test::records_per_contig(text_of(out));
  uint64_t total = 0;
  for (const auto& [contig, n] : perContig) total += n;
  ASSERT_GT(total, 0u);

  ProcessResult n = run_process({"bcftools", "index", "-n", out});
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.out, std::to_string(total) + "\n");
  const std::string peer = piecesets::reindexed_copy(out, piecesets::Reindex::Tabix);
  ProcessResult stats = run_process({"bcftools", "index", "-s", out});
  EXPECT_EQ(stats.status, 0) << stats.err;
  EXPECT_EQ(stats.out, run_process({"bcftools", "index", "-s", peer}).out);
  const std::vector<std::string> statLines = lines_of(stats.out);
  ASSERT_EQ(statLines.size(), perContig.size()) << stats.out;
  for (size_t i = 0; i < perContig.size(); ++i) {
    const std::string& line = statLines[i];
    EXPECT_EQ(line.substr(0, line.find('\t')), perContig[i].first);
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), std::to_string(perContig[i].second));
  }

  const tbi_test::File ours = tbi_test::read(out + ".tbi"), theirs = tbi_test::read(peer + ".tbi");
  ASSERT_TRUE(ours.ok);
  ASSERT_TRUE(theirs.ok);
  ASSERT_EQ(ours.contigs.size(), theirs.contigs.size());
  for (size_t i = 0; i < ours.contigs.size(); ++i) {
    const tbi_test::Counts a = tbi_test::counts(ours.contigs[i]), b = tbi_test::counts(theirs.contigs[i]);
    EXPECT_EQ(ours.contigs[i].name, theirs.contigs[i].name);
    EXPECT_TRUE(a.present) << ours.contigs[i].name;
    if (!piece) {
      EXPECT_EQ(a, b) << ours.contigs[i].name;
    } else {
      EXPECT_EQ(a.records, b.records) << ours.contigs[i].name;
      EXPECT_EQ(a.unplaced, b.unplaced) << ours.contigs[i].name;
      EXPECT_GE(a.begin, b.begin) << ours.contigs[i].name;
      EXPECT_LE(a.end, b.end) << ours.contigs[i].name;
    }
    // tabix itself stops at a piece's raw block lines, which its own index
    // of the piece takes in: the contig's records are the judge.
    const std::string contig = ours.contigs[i].name;
    EXPECT_EQ(lines_of(run_process({"tabix", out, contig}).out), records_of(out, contig)) << contig;
  }
  EXPECT_TRUE(ours.trailer);
  EXPECT_EQ(ours.noCoor, theirs.noCoor);
}

class TabixCountsRun : public ::testing::Test {
 protected:
  // Haplotyper over the bundled example, in gVCF mode when `gvcf`, limited
  // to `shard` when given.
  static void call(const std::string& out, bool gvcf, const std::string& shard = "") {
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", kExample + "ref.fa", "-i", kExample + "reads.bam"};
    if (!shard.empty()) argv.insert(argv.end(), {"--shard", shard});
    argv.insert(argv.end(), {"--algo", "Haplotyper"});
    if (gvcf) argv.insert(argv.end(), {"--emit_mode", "gvcf"});
    argv.push_back(out);
    ProcessResult r = run_process(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static std::string ext(bool gvcf, bool bgzipped = true) {
    return std::string(gvcf ? ".g.vcf" : ".vcf") + (bgzipped ? ".gz" : "");
  }
  static std::string whole(bool gvcf) { return dir->file("one" + ext(gvcf)); }
  static std::vector<std::string> pieces(bool gvcf, bool bgzipped = true) {
    std::vector<std::string> out;
    for (size_t k = 0; k < kShards.size(); ++k) out.push_back(dir->file("p" + std::to_string(k) + ext(gvcf, bgzipped)));
    return out;
  }
  static void SetUpTestSuite() {
    dir = new TempDir();
    for (bool gvcf : {false, true}) {
      call(whole(gvcf), gvcf);
      for (bool bgzipped : {true, false})
        for (size_t k = 0; k < kShards.size(); ++k) call(pieces(gvcf, bgzipped)[k], gvcf, kShards[k]);
    }
  }
  static void TearDownTestSuite() { delete dir; }

  static ProcessResult merge(const std::string& out, const std::vector<std::string>& inputs,
                             const std::string& algo = "Haplotyper", const std::vector<std::string>& words = {}) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", algo};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.insert(argv.end(), {"--merge", out});
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return run_process(argv);
  }

  static TempDir* dir;
};
TempDir* TabixCountsRun::dir = nullptr;

// A whole run, written by its shards' pieces appended on the merge thread,
// and the pieces of --shard runs, VCF and gVCF.
TEST_F(TabixCountsRun, RunOutputsCountTheirRecordsAsTabixDoes) {
  for (bool gvcf : {false, true}) {
    expect_counted_like_tabix(whole(gvcf));
    for (const std::string& piece : pieces(gvcf)) expect_counted_like_tabix(piece, true);
  }
}

// Whole-file merges of the pieces, copied by their compressed blocks from
// indexes with counts and without, or written line by line from plain
// pieces: every merged index counts the records it holds.
TEST_F(TabixCountsRun, MergesCountWhateverIndexedTheirPieces) {
  auto each = [](std::vector<std::string> parts, const std::function<std::string(const std::string&)>& make,
                 size_t from = 0, size_t step = 1) {
    for (size_t k = from; k < parts.size(); k += step) parts[k] = make(parts[k]);
    return parts;
  };
  auto withoutCounts = [](const std::string& part) {
    const std::string copy = piecesets::beside(part, "nocounts_");
    EXPECT_EQ(run_process({"cp", part, copy}).status, 0);
    EXPECT_EQ(run_process({"cp", part + ".tbi", copy + ".tbi"}).status, 0);
    tbi_test::drop_counts(copy + ".tbi");
    return copy;
  };
  auto by = [](piecesets::Reindex how) {
    return [how](const std::string& part) { return piecesets::reindexed_copy(part, how); };
  };
  for (bool gvcf : {false, true}) {
    const std::vector<std::string> parts = pieces(gvcf), plain = pieces(gvcf, false);
    const std::string reference = dir->file("merged" + ext(gvcf));
    ASSERT_EQ(merge(reference, parts).status, 0);
    const std::vector<std::string> records = records_of(reference);
    std::vector<std::string> mixed = each(parts, withoutCounts);
    for (size_t k = 1; k < mixed.size(); k += 2) mixed[k] = plain[k];
    struct Case {
      std::string name;
      std::vector<std::string> inputs;
    } cases[] = {
        {"the driver's indexes", parts},
        {"indexes without counts", each(parts, withoutCounts)},
        {"every other index without counts", each(parts, withoutCounts, 1, 2)},
        {"indexes made by tabix", each(parts, by(piecesets::Reindex::Tabix))},
        {"indexes made by bcftools", each(parts, by(piecesets::Reindex::Bcftools))},
        {"pieces bgzipped again and indexed by tabix", each(parts, by(piecesets::Reindex::Recompressed))},
        {"plain pieces, written line by line", plain},
        {"plain pieces between pieces without counts", mixed},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(gvcf ? "gVCF: " : "VCF: ") + c.name);
      const std::string out = dir->file("m" + std::to_string(&c - cases) + ext(gvcf));
      ProcessResult r = merge(out, c.inputs);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(records_of(out), records);
      expect_counted_like_tabix(out);
    }
  }
}

// GVCFtyper's output and the files of its split by sample group, from one
// run and from a merge of its pieces (whose records the split writer copies
// line by line).
TEST_F(TabixCountsRun, SplitFilesCountTheirRecords) {
  const std::string sample = lines_of(run_process({"bcftools", "query", "-l", whole(true)}).out).at(0);
  const std::string groups = dir->file("groups.txt"), group = dir->file("group.vcf.gz");
  write_file(groups, group + "\t" + sample + "\n");
  auto typer = [&](const std::string& out, const std::vector<std::string>& words) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", kExample + "ref.fa"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.insert(argv.end(), {"--algo", "GVCFtyper", "-v", whole(true), out});
    ProcessResult r = run_process(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  typer(dir->file("joint.vcf.gz"), {});
  {
    SCOPED_TRACE("one run");
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", kExample + "ref.fa", "--algo", "GVCFtyper",
                                  "--split_by_sample", groups, "-v", whole(true), dir->file("split.vcf.gz")};
    ProcessResult r = run_process(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_counted_like_tabix(dir->file("split.vcf.gz"));
    expect_counted_like_tabix(group);
  }
  std::vector<std::string> parts;
  for (const char* shard : {"chr1", "chr2", "chr3,chrM"}) {
    parts.push_back(dir->file("typed" + std::to_string(parts.size()) + ".vcf.gz"));
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", kExample + "ref.fa", "--shard", shard,
                                  "--algo", "GVCFtyper", "-v", whole(true), parts.back()};
    ProcessResult r = run_process(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  {
    SCOPED_TRACE("merged pieces");
    ASSERT_EQ(run_process({"rm", "-f", group, group + ".tbi"}).status, 0);
    ProcessResult r = merge(dir->file("split_merged.vcf.gz"), parts, "GVCFtyper", {"--split_by_sample", groups});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records_of(dir->file("split_merged.vcf.gz")), records_of(dir->file("split.vcf.gz")));
    expect_counted_like_tabix(dir->file("split_merged.vcf.gz"));
    expect_counted_like_tabix(group);
  }
}

// LocusCollector's score file: lines of far read pairs (mates on another
// contig) sorted in pieces and merged through the pieces' indexes.
TEST_F(TabixCountsRun, ScoreFilesCountTheirLines) {
  TempDir here;
  const std::string chr1 = samrun::bases(60000, 7), chr2 = samrun::bases(40000, 8);
  ASSERT_TRUE(samrun::write_reference(here.file("ref.fa"), {{"chr1", chr1}, {"chr2", chr2}}));
  auto read = [](const std::string& name, int flag, const std::string& contig, const std::string& seq, int pos1,
                 const std::string& mateContig, int matePos1) {
    return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos1) + "\t60\t50M\t" +
           mateContig + "\t" + std::to_string(matePos1) + "\t0\t" + seq.substr(pos1 - 1, 50) + "\t" +
           std::string(50, 'I') + "\tRG:Z:a\n";
  };
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:60000\n@SQ\tSN:chr2\tLN:40000\n@RG\tID:a\tSM:s\tLB:L\n";
  const int pairs = 2500;
  for (int i = 0; i < pairs; ++i) sam += read("r" + std::to_string(i), 97, "chr1", chr1, 101 + 23 * i, "chr2", 101 + 15 * i);
  for (int i = 0; i < pairs; ++i) sam += read("r" + std::to_string(i), 145, "chr2", chr2, 101 + 15 * i, "chr1", 101 + 23 * i);
  ASSERT_TRUE(samrun::write_bam(here.file("reads.bam"), sam));
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const std::string score = here.file(std::string("score") + threads + ".vcf.gz");
    ProcessResult r = run_process({QM_DRIVER_PATH, "-t", threads, "-r", here.file("ref.fa"), "-i", here.file("reads.bam"),
                                   "--algo", "LocusCollector", "--score_info_reduce", "0", score});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records_of(score).size(), 2u * pairs);
    expect_counted_like_tabix(score);
  }
}

}  // namespace
