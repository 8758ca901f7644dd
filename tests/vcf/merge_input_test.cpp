#include "vcf/merge_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "index/tabix_index.h"
#include "io/iohandle.h"
#include "support/bgzf_test_util.h"
#include "support/process.h"
#include "support/temp_file_test_util.h"
#include "support/vcf_index_test_util.h"

namespace {

// A piece as the driver writes one: every contig's first and last reference
// block raw around its records, and chr2 covered by raw blocks alone.
const std::string kHeader = vidx_test::vcfHeader({{"chr1", 900000}, {"chr2", 900000}, {"chr3", 900000}});
std::string raw(const std::string& contig, int start) {
  return "#FGQB\t0\t-1\t-1\t" + contig + "\t" + std::to_string(start) + "\t\t\t\t\n";
}
std::string records(const std::string& contig, int first, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += contig + "\t" + std::to_string(first + 700 * i) + "\t.\tA\tC\t1\tPASS\tDP=" + std::to_string(i) + "\n";
  return out;
}

struct Range {
  std::string contig;
  std::string text;  // the lines of the contig's data
};

// What the merge reads of each contig of `path` once the index is settled:
// the lines of its data, and the contigs in file order.
std::vector<Range> settledRanges(const std::string& path, std::vector<std::string>& contigs) {
  bool bgzf = false;
  std::unique_ptr<IOHandle> data = open_merge_data("merge", path.c_str(), bgzf);
  std::unique_ptr<GenomeIndex> idx = load_merge_index("merge", path.c_str(), bgzf);
  contigs = settle_merge_index("merge", path.c_str(), data.get(), *idx);
  std::vector<Range> out;
  for (const std::string& name : contigs) {
    GenomeIndex::ContigIndex* ci = idx->getContigIndex(name.c_str());
    if (!ci) continue;
    Range r{name, ""};
    EXPECT_GE(data->seek(ci->startOffset, SEEK_SET), 0);
    char* line = nullptr;
    size_t capacity = 0;
    while (data->seek(0, SEEK_CUR) < ci->endOffset && data->getline(&line, &capacity) > 0) r.text += line;
    free(line);
    idx->releaseContigIndex(ci);
    out.push_back(r);
  }
  return out;
}

std::string settleError(const std::string& path) {
  try {
    std::vector<std::string> contigs;
    settledRanges(path, contigs);
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// A piece's contigs read the same through tabix's index and bcftools' as the
// driver's index has them: each contig's data from its first record to the
// end of its last, the raw block lines left out, and a contig of raw blocks
// alone, which those indexes do not list, in its place among the others.
TEST(MergeInput, AnotherProgramsIndexIsSettledOnThePiecesLines) {
  if (!have_tool("tabix") || !have_tool("bcftools")) GTEST_SKIP() << "tabix and bcftools needed";
  TempDir dir;
  const std::string one = records("chr1", 101, 120), three = records("chr3", 51, 90);
  const std::string text = kHeader + raw("chr1", 1) + one + raw("chr1", 84001) + raw("chr2", 1) + raw("chr2", 500) +
                           raw("chr3", 1) + three + raw("chr3", 62351);
  const std::string plain = dir.file("piece.vcf");
  write_file(plain, text);
  struct Case {
    const char* name;
    const char* index;
  } cases[] = {
      {"tabix", "tabix -f -p vcf"},
      {"bcftools index -t", "bcftools index -f -t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gz = dir.file(std::string(c.name).substr(0, 5) + ".vcf.gz");
    ASSERT_EQ(run_shell("bgzip -c " + plain + " > " + gz + " && " + c.index + " " + gz).status, 0);
    std::vector<std::string> contigs;
    const std::vector<Range> ranges = settledRanges(gz, contigs);
    EXPECT_EQ(contigs, (std::vector<std::string>{"chr1", "chr2", "chr3"}));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].text, one);
    EXPECT_EQ(ranges[1].text, three);
  }
}

// A whole run's file as the driver writes it: each contig's records end a
// compressed block, and its index ends a contig's data there, at (block,
// its length), where the next contig's data starts at (the next block, 0).
// The two are one place in the file, and no line lies between them.
TEST(MergeInput, ContigsMeetingAtABlockEdgeAreReadAsTheIndexHasThem) {
  TempDir dir;
  const std::string path = dir.file("run.vcf.gz");
  const std::vector<std::pair<std::string, std::string>> contigs{{"chr1", records("chr1", 101, 120)},
                                                                 {"chr3", records("chr3", 51, 90)}};
  {
    std::unique_ptr<BGZFHandle> out = bgzf_test::open_bgzf(path, "w");
    ASSERT_TRUE(out);
    Tabix idx(GenomeIndex::Param{"vcf"});
    ASSERT_EQ(out->write(kHeader.data(), kHeader.size()), static_cast<ssize_t>(kHeader.size()));
    ASSERT_EQ(out->flush(), 0);
    for (const auto& [name, text] : contigs) {
      GenomeIndex::ContigIndex* ci = idx.newContigIndex(name.c_str());
      ci->begin(out->seek(0, SEEK_CUR));
      for (const std::string& line : vidx_test::splitLines(text)) {
        const std::string withEnd = line + "\n";
        ASSERT_EQ(out->write(withEnd.data(), withEnd.size()), static_cast<ssize_t>(withEnd.size()));
        const uint32_t start = static_cast<uint32_t>(std::stoul(line.substr(line.find('\t') + 1)) - 1);
        ci->add(start, start + 1, out->seek(0, SEEK_CUR));
      }
      EXPECT_NE(ci->endOffset & 0xffff, 0) << "the contig's end spelled as the end of its block";
      ASSERT_EQ(out->flush(), 0);
      idx.addContigIndex(ci);
    }
    ASSERT_EQ(out->close(), 0);
    ASSERT_TRUE(idx.save(path.c_str()));
  }
  std::vector<std::string> order;
  const std::vector<Range> ranges = settledRanges(path, order);
  EXPECT_EQ(order, (std::vector<std::string>{"chr1", "chr3"}));
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].text, contigs[0].second);
  EXPECT_EQ(ranges[1].text, contigs[1].second);
}

// An input the merge cannot read as it is ends it naming the file and what
// the merge needs, or the index and what does not fit.
TEST(MergeInput, InputsThatCannotBeReadAreNamed) {
  if (!have_tool("tabix") || !have_tool("bcftools")) GTEST_SKIP() << "tabix and bcftools needed";
  TempDir dir;
  const std::string body = raw("chr1", 1) + records("chr1", 101, 40) + raw("chr1", 28001);
  auto made = [&](const std::string& name, const std::string& text, const std::string& then) {
    const std::string plain = dir.file(name + ".txt"), gz = dir.file(name + ".vcf.gz");
    write_file(plain, text);
    EXPECT_EQ(run_shell("bgzip -c " + plain + " > " + gz + (then.empty() ? "" : " && " + then + " " + gz)).status, 0);
    return gz;
  };
  const std::string comment = made("comment", kHeader + raw("chr1", 1) + records("chr1", 101, 40) + "#a note\n" +
                                                  raw("chr1", 28001),
                                   "tabix -f -p vcf");
  const std::string between = made("between", kHeader + body + "#a note\n" + raw("chr3", 1) +
                                                  records("chr3", 51, 10) + raw("chr3", 7001),
                                   "tabix -f -p vcf");
  const std::string rawAmong = made("raw", kHeader + raw("chr1", 1) + records("chr1", 101, 36) + raw("chr1", 25300) +
                                              records("chr1", 25301, 4) + raw("chr1", 28001),
                                    "tabix -f -p vcf");
  const std::string csi = made("csi", kHeader + body, "bcftools index -f -c");
  const std::string none = made("none", kHeader + body, "");
  const std::string gzip = dir.file("gzip.vcf.gz");
  ASSERT_EQ(run_shell("gzip -c " + dir.file("none.txt") + " > " + gzip).status, 0);
  const std::string plain = dir.file("plain.vcf");
  write_file(plain, kHeader + body);
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {
      {"a comment after a contig's last record", comment,
       "Error: merge: Cannot merge " + comment + ": its line \"#a note\", next to the records of contig chr1, starts "
       "with '#' but is no raw block line: a merged output would hold it as a record; the merge ends with no output\n"},
      {"a comment between two contigs", between,
       "Error: merge: Cannot merge " + between + ": its line \"#a note\", next to the records of contig chr1, starts "
       "with '#' but is no raw block line: a merged output would hold it as a record; the merge ends with no output\n"},
      {"a raw block line among a contig's records", rawAmong,
       "Error: merge: Cannot merge " + rawAmong + ": its raw block line \"" + raw("chr1", 25300).substr(0, raw("chr1", 25300).size() - 1) +
           "\" lies among the records of contig chr1: a merged output would hold it as a record; the merge ends with "
           "no output\n"},
      {"a .csi index alone", csi,
       "Error: merge: Failed to load index for file " + csi + ": it has a .csi index, " + csi + ".csi, and a merge "
       "reads a tabix index, " + csi + ".tbi; make one with tabix -p vcf\n"},
      {"no index", none,
       "Error: merge: Failed to load index for file " + none + ": it has no tabix index " + none + ".tbi; make one "
       "with tabix -p vcf\n"},
      {"a plain VCF without its linear index", plain,
       "Error: merge: Failed to load index for file " + plain + ": a plain VCF is merged through its linear index " +
           plain + ".idx, which the driver writes beside it, and there is none; compress it with bgzip and index it "
           "with tabix -p vcf\n"},
      {"gzip without bgzip's blocks", gzip,
       "Error: merge: Cannot merge " + gzip + ": it is compressed by gzip, not bgzip, and no index can address it; "
       "compress it with bgzip and index it with tabix -p vcf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settleError(c.path), c.message);
  }
}
