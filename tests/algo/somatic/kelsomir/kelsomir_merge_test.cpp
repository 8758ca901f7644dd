// The merge of Kelsomir's small-variant and SV call files on hand-written
// VCF pairs: which small variants the SV ranges mask, the record order, the
// merged header (golden file), what bcftools and tabix make of the output
// and its index, lines of any length, the failures (nothing half-written
// left behind, inputs kept) and which intermediate files go afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/kelsomir/kelsomir.h"
#include "algo/somatic/kelsomir/kelsomir_merge.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "index/genome_index.h"
#include "io/bgzf/bgzf_handle.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_index_test_util.h"
#include "vcf/vcf_event.h"

namespace {

using samrun::q;

const std::vector<Contig> kContigs{{"chr1", 0, 200000}, {"chr2", 0, 100000}, {"chrX", 0, 50000}};

std::string contigLines() {
  std::string s;
  for (const Contig& c : kContigs)
    s += std::string("##contig=<ID=") + c.name + ",length=" + std::to_string(c.end) + ">\n";
  return s;
}

// The small-variant caller's header: two samples.
std::string smallHeader() {
  return "##fileformat=VCFv4.2\n" + contigLines() +
         "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
         "##FILTER=<ID=germline_risk,Description=\"Evidence in the normal\">\n"
         "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
         "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Small end\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";
}

// The SV stage's header: its own file format and sample names, a repeated
// END definition (the small-variant one wins) and definitions of its own.
std::string svHeader() {
  return "##fileformat=VCFv4.1\n" + contigLines() +
         "##ALT=<ID=DEL,Description=\"Deletion\">\n"
         "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
         "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END\">\n"
         "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS\">\n"
         "##INFO=<ID=END,Number=1,Type=Integer,Description=\"SV end\">\n"
         "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise\">\n"
         "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"SV type\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tSV_TUMOR\tSV_NORMAL\n";
}

// A single-base small variant at 0-based start.
std::string snv(const std::string& contig, uint32_t start, const std::string& id = ".") {
  return contig + "\t" + std::to_string(start + 1) + "\t" + id + "\tA\tC\t50\tPASS\tDP=10\tGT\t0/1\t0/0\n";
}

// A deletion at 0-based start whose INFO END is end (1-based inclusive).
std::string sv(const std::string& contig, uint32_t start, uint32_t end, const std::string& filter = "PASS",
               const std::string& extra = "", const std::string& id = ".") {
  return contig + "\t" + std::to_string(start + 1) + "\t" + id + "\tN\t<DEL>\t.\t" + filter +
         "\tSVTYPE=DEL;END=" + std::to_string(end) + extra + "\tGT\t0/1\t./.\n";
}

std::vector<std::string> dataLines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : vidx_test::splitLines(text))
    if (line[0] != '#') out.push_back(line);
  return out;
}

// Text of a plain or BGZF file, read through the system's own handles.
std::string readAny(const std::string& path) {
  std::unique_ptr<IOHandle> h(open_iohandle_gz(path.c_str(), "r"));
  if (!h) return "<cannot open>";
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = h->read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class KelsomirMerge : public testing::Test {
 protected:
  TempDir dir;

  // Writes a VCF, BGZF-compressed when the name ends in ".gz".
  std::string put(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
      std::unique_ptr<IOHandle> h(open_iohandle_gz(path.c_str(), "w"));
      EXPECT_TRUE(h && h->write(text.data(), text.size()) == static_cast<ssize_t>(text.size()) && h->close() == 0);
    } else {
      write_file(path, text);
    }
    return path;
  }

  KelsomirMergeFiles files(const std::string& smallBody, const std::string& svBody, int32_t ext,
                           const std::string& out = "out.vcf.gz") {
    KelsomirMergeFiles f;
    f.small_variant = put("small.vcf.gz", smallHeader() + smallBody);
    f.sv_vcf = put("out.vcf.gz_sv.vcf.gz", svHeader() + svBody);
    f.output = dir.file(out);
    f.sv_mask_ext = ext;
    f.keep_tmp_output = true;
    return f;
  }

  // The merged text; every output must also pass bcftools, and a bgzipped
  // one's index must load in tabix.
  std::string merge(const KelsomirMergeFiles& f) {
    merge_kelsomir_outputs("Kelsomir", f, kContigs);
    if (have_tool("bcftools")) {
      const ProcessResult view = run_process({"bcftools", "view", "-H", f.output});
      EXPECT_EQ(view.status, 0) << f.output << ": " << view.err;
    }
    if (f.output.size() > 3 && f.output.compare(f.output.size() - 3, 3, ".gz") == 0 && have_tool("tabix")) {
      const ProcessResult listed = run_process({"tabix", "-l", f.output});
      EXPECT_EQ(listed.status, 0) << f.output << ": " << listed.err;
    }
    return readAny(f.output);
  }

  // The failure's message ("" when the merge succeeds).
  std::string failure(const KelsomirMergeFiles& f) {
    try {
      merge_kelsomir_outputs("Kelsomir", f, kContigs);
    } catch (const RuntimeError& e) {
      return e.what();
    }
    return "";
  }
};

TEST(KelsomirMaskRange, ConfidenceIntervalsWidenOnlyImpreciseCallsAndNothingStartsBelowZero) {
  struct Case {
    const char* name;
    uint32_t start;  // 0-based
    std::string info;
    int ext;
    int maskStart, maskEnd;
  } cases[] = {
      {"precise", 5000, "SVTYPE=DEL;END=5100", 1000, 4000, 6100},
      {"imprecise", 5000, "SVTYPE=DEL;END=5100;IMPRECISE;CIPOS=-50,50;CIEND=-20,30", 1000, 3950, 6130},
      {"intervals without IMPRECISE", 5000, "SVTYPE=DEL;END=5100;CIPOS=-50,50;CIEND=-20,30", 1000, 4000, 6100},
      {"flag after the intervals", 5000, "CIPOS=-50,50;CIEND=-20,30;END=5100;IMPRECISE", 0, 4950, 5130},
      {"a value naming IMPRECISE is no flag", 5000, "END=5100;CALLER=IMPRECISE;CIPOS=-50,50", 0, 5000, 5100},
      {"start below 0", 100, "SVTYPE=DEL;END=200", 1000, 0, 1200},
      {"interval below 0", 20, "END=200;IMPRECISE;CIPOS=-50,0", 0, 0, 200},
      {"no END: REF length", 5000, "SVTYPE=INS", 10, 4990, 5011},
      {"end saturates", 5000, "END=5100", 2147483647, 0, 2147483647},
  };
  for (const Case& c : cases) {
    std::string line = "chr1\t" + std::to_string(c.start + 1) + "\t.\tN\t<DEL>\t.\tPASS\t" + c.info + "\tGT\t0/1";
    VCFEvent ev;
    ASSERT_EQ(ev.parse(line.data()), 0) << c.name;
    int s = -1, e = -1;
    svMaskRange(ev, c.ext, s, e);
    EXPECT_EQ(s, c.maskStart) << c.name;
    EXPECT_EQ(e, c.maskEnd) << c.name;
  }
}

TEST_F(KelsomirMerge, SmallVariantsInsideTheNeighbouringSvRangesAreDropped) {
  struct Case {
    const char* name;
    std::string svs;
    int ext;
    std::vector<uint32_t> small;  // 0-based starts on chr1, ascending
    std::vector<uint32_t> kept;
  } cases[] = {
      {"precise, ext 1000", sv("chr1", 5000, 5100), 1000, {3999, 4000, 6099, 6100}, {3999, 6100}},
      {"imprecise widens by CIPOS and CIEND", sv("chr1", 5000, 5100, "PASS", ";IMPRECISE;CIPOS=-50,50;CIEND=-20,30"),
       1000, {3949, 3950, 6129, 6130}, {3949, 6130}},
      {"intervals without IMPRECISE change nothing", sv("chr1", 5000, 5100, "PASS", ";CIPOS=-50,50;CIEND=-20,30"),
       1000, {3999, 4000, 6099, 6100}, {3999, 6100}},
      {"ext 0 masks nothing", sv("chr1", 5000, 5100), 0, {4000, 5000, 5050, 6099}, {4000, 5000, 5050, 6099}},
      {"range clipped at 0", sv("chr1", 100, 200), 1000, {0, 1199, 1200}, {1200}},
      {"other contig masks nothing", sv("chr2", 5000, 5100), 1000, {5000}, {5000}},
      {"non-passing SV masks nothing", sv("chr1", 5000, 5100, "LowQual"), 1000, {5000}, {5000}},
      // At 4000 the ranges in view are the 3rd (written last) and the 4th
      // (pending): the 1st, which spans it, no longer masks.
      {"only the last written and the next SV mask",
       sv("chr1", 1000, 8000) + sv("chr1", 2000, 2100) + sv("chr1", 3000, 3100) + sv("chr1", 9000, 9100), 10,
       {1500, 2050, 4000, 8995}, {4000}},
      // After the last SV the one written before it still masks.
      {"after the last SV the last two mask", sv("chr1", 1000, 50000) + sv("chr1", 2000, 2100), 10,
       {1500, 3000, 60000}, {60000}},
  };
  for (const Case& c : cases) {
    std::string body;
    for (uint32_t s : c.small) body += snv("chr1", s, "s" + std::to_string(s));
    const std::string out = merge(files(body, c.svs, c.ext));
    std::vector<uint32_t> kept;
    for (const std::string& line : dataLines(out)) {
      const size_t tab = line.find('\t', line.find('\t') + 1);
      const std::string id = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      if (id[0] == 's') kept.push_back(static_cast<uint32_t>(std::stoul(id.substr(1))));
    }
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

// Header and record order against the golden file: SV records sorted into
// reference order (ties keep their file order, and go before a small variant
// at the same start), non-passing SV records dropped, the small-variant
// samples kept, the SV file's new definitions added.
TEST_F(KelsomirMerge, MergedFileMatchesGolden) {
  const std::string small = snv("chr1", 99, "small_a") + snv("chr1", 4999, "small_tie") + snv("chr2", 10, "small_b") +
                            snv("chrX", 7, "small_c");
  const std::string svs = sv("chr2", 500, 900, "PASS", "", "sv_chr2") + sv("chr1", 4999, 6000, ".", "", "sv_tie_1") +
                          sv("chr1", 4999, 5500, "PASS", "", "sv_tie_2") +
                          sv("chr1", 300, 400, "LowQual", "", "sv_filtered") +
                          sv("chrX", 40000, 41000, "PASS", ";IMPRECISE;CIPOS=-5,5;CIEND=-5,5", "sv_x");
  const std::string out = merge(files(small, svs, 0));
  const std::string golden = std::string(QM_SOURCE_DIR) + "/tests/algo/somatic/kelsomir/data/merge/merged.vcf";
  EXPECT_EQ(out, read_file(golden)) << "the merge wrote:\n" << out;
}

TEST_F(KelsomirMerge, OnlyFilteredSvRecordsLeaveTheSmallVariantsUnderTheMergedHeader) {
  const std::string small = snv("chr1", 99) + snv("chr1", 5000) + snv("chr2", 10);
  // Comment lines after the column line are no records.
  const std::string out = merge(
      files("#note\n" + small, "#note\n" + sv("chr1", 4900, 5100, "LowQual") + sv("chr2", 5, 50, "LowQual;q10"), 1000));
  EXPECT_EQ(dataLines(out), dataLines(small));
  EXPECT_NE(out.find("##INFO=<ID=SVTYPE"), std::string::npos);
  EXPECT_NE(out.find("\tTUMOR\tNORMAL\n"), std::string::npos);
  EXPECT_EQ(out.find("SV_TUMOR"), std::string::npos);
  EXPECT_EQ(out.find("VCFv4.1"), std::string::npos);
}

TEST_F(KelsomirMerge, EmptyInputsGiveTheHeaderAndAnIndexWithoutContigs) {
  if (!have_tool("tabix") || !have_tool("bcftools")) GTEST_SKIP() << "tabix and bcftools are needed";
  for (const char* out : {"out.vcf.gz", "out.vcf"}) {
    const KelsomirMergeFiles f = files("", "", 1000, out);
    const std::string text = merge(f);
    EXPECT_TRUE(dataLines(text).empty()) << out;
    EXPECT_EQ(text.substr(0, 21), "##fileformat=VCFv4.2\n") << out;
    std::unique_ptr<GenomeIndex> index = GenomeIndex::create(f.output.c_str(), GenomeIndex::Param{});
    ASSERT_TRUE(index->load(f.output.c_str())) << out;
    for (const Contig& c : kContigs) EXPECT_EQ(index->getContigIndex(c.name), nullptr) << out << " " << c.name;
    EXPECT_EQ(run_process({"bcftools", "view", "-H", f.output}).status, 0) << out;
  }
  const ProcessResult listed = run_process({"tabix", "-l", dir.file("out.vcf.gz")});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "");
}

// A few thousand records over three contigs with SVs of every length: the
// output and its index are accepted by the peers, and region queries through
// our index answer as tabix's own index of the same file (".gz") or as a
// plain overlap filter (".vcf" with its linear index).
TEST_F(KelsomirMerge, PeersAcceptTheOutputAndItsIndexAnswersAsTabixDoes) {
  if (!have_tool("tabix") || !have_tool("bcftools")) GTEST_SKIP() << "tabix and bcftools are needed";
  std::string small, svs;
  for (const Contig& c : kContigs) {
    for (uint32_t s = 17; s < c.end; s += 37) small += snv(c.name, s);
    std::vector<uint32_t> starts;
    for (uint32_t k = 0; k < 12; ++k) starts.push_back(k * 104729u % (c.end - 1000));
    std::sort(starts.begin(), starts.end());
    for (uint32_t k = 0; k < starts.size(); ++k)
      svs += sv(c.name, starts[k], std::min(c.end, starts[k] + 1 + k * 4391u % 60000), k % 3 ? "PASS" : "LowQual");
  }
  const std::vector<vidx_test::Region> regions{{"chr1", 0, 1}, {"chr1", 16000, 16500}, {"chr1", 120000, 190000},
                                               {"chr2", 0, 100000}, {"chr2", 54321, 54322}, {"chrX", 49000, 50000}};
  int answered = 0;
  for (const char* out : {"out.vcf.gz", "out.vcf"}) {
    const KelsomirMergeFiles f = files(small, svs, 50, out);
    const std::string text = merge(f);
    const ProcessResult view = run_process({"bcftools", "view", "-H", f.output});
    ASSERT_EQ(view.status, 0) << out << view.err;
    EXPECT_EQ(dataLines(view.out).size(), dataLines(text).size()) << out;
    EXPECT_EQ(run_process({"bcftools", "sort", "-Ov", "-o", dir.file("sorted.vcf"), f.output}).status, 0);
    EXPECT_EQ(dataLines(read_file(dir.file("sorted.vcf"))), dataLines(text)) << out << ": not in genome order";
    if (std::string(out) == "out.vcf.gz") {
      const std::string copy = dir.file("copy.vcf.gz");
      ASSERT_EQ(run_shell("cp " + q(f.output) + " " + q(copy) + " && tabix -p vcf " + q(copy)).status, 0);
      for (const vidx_test::Region& r : regions) {
        const ProcessResult ours = run_process({"tabix", f.output, r.text()});
        const ProcessResult theirs = run_process({"tabix", copy, r.text()});
        EXPECT_EQ(ours.status, 0) << r.text() << ours.err;
        EXPECT_EQ(ours.out, theirs.out) << r.text();
        answered += !theirs.out.empty();
      }
    } else {
      std::unique_ptr<GenomeIndex> index = GenomeIndex::create(f.output.c_str(), GenomeIndex::Param{});
      ASSERT_TRUE(index->load(f.output.c_str()));
      for (const vidx_test::Region& r : regions)
        EXPECT_EQ(vidx_test::indexQuery(f.output, *index, r), vidx_test::overlapFilter(text, r)) << r.text();
    }
  }
  EXPECT_GE(answered, 5);
}

// Calls made by an earlier run over a reference that listed the contigs in
// another order come in that order, each contig in one stretch: the merge
// writes them in this reference's order, the output of the same records in
// it. Plain and BGZF files of several blocks, in either order.
TEST_F(KelsomirMerge, AnEarlierRunsCallsComeInTheReferencesOrder) {
  std::map<std::string, std::string> byContig;
  std::string svs;
  for (const Contig& c : kContigs) {
    for (uint32_t s = 17; s < c.end; s += 29) byContig[c.name] += snv(c.name, s);
    for (uint32_t k = 1; k <= 4; ++k) svs += sv(c.name, k * c.end / 5, k * c.end / 5 + 300);
  }
  const std::string inOrder = byContig["chr1"] + byContig["chr2"] + byContig["chrX"];
  const std::string expected = merge(files(inOrder, svs, 50));
  // The SVs mask some of the small variants.
  ASSERT_LT(dataLines(expected).size(), dataLines(inOrder).size() + 12);
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"small.vcf.gz", inOrder},
      {"small.vcf.gz", byContig["chrX"] + byContig["chr1"] + byContig["chr2"]},
      {"small.vcf", byContig["chr2"] + byContig["chrX"] + byContig["chr1"]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + c.body.substr(0, 5));
    KelsomirMergeFiles f = files("", svs, 50);
    f.small_variant = put(c.name, smallHeader() + c.body);
    f.small_variant_any_contig_order = true;
    EXPECT_EQ(merge(f), expected);
  }
}

TEST_F(KelsomirMerge, LinesOfAnyLengthPassWhole) {
  const std::string longText(200000, 'G');
  const std::string longSv = "chr1\t1001\tlong_sv\tN\t<INS>\t.\tPASS\tSVTYPE=INS;SEQ=" + longText + "\tGT\t0/1\t./.\n";
  const std::string longSmall = "chr1\t3001\tlong_small\tA\tC\t50\tPASS\tDP=10;NOTE=" + longText + "\tGT\t0/1\t0/0\n";
  const std::string out = merge(files(snv("chr1", 99) + longSmall + snv("chr1", 4000), longSv, 0));
  const std::vector<std::string> lines = dataLines(out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1] + "\n", longSv);
  EXPECT_EQ(lines[2] + "\n", longSmall);
}

// Every failure names its cause; the output and its index are not left
// behind, and every input stays.
TEST_F(KelsomirMerge, FailuresLeaveNoOutputAndKeepTheInputs) {
  // A small-variant file of several BGZF blocks whose last block is damaged:
  // its header reads, its records fail part way.
  std::string many;
  for (uint32_t s = 10; s < 190000; s += 23) many += snv("chr1", s);
  struct Case {
    const char* name;
    std::function<void(KelsomirMergeFiles&)> spoil;
    std::string message;  // a part of it
  } cases[] = {
      {"small-variant file missing", [&](KelsomirMergeFiles& f) { f.small_variant = dir.file("none.vcf.gz"); },
       "Failed to open file " + dir.file("none.vcf.gz") + ", No such file or directory"},
      {"SV file missing", [&](KelsomirMergeFiles& f) { f.sv_vcf = dir.file("none_sv.vcf"); },
       "Failed to open file " + dir.file("none_sv.vcf") + ", No such file or directory"},
      {"SV contig not in the reference",
       [&](KelsomirMergeFiles& f) { f.sv_vcf = put("bad_sv.vcf", svHeader() + sv("chr1", 10, 90) + sv("chrM", 5, 9)); },
       "Contig chrM of file " + dir.file("bad_sv.vcf") + " is not a reference contig"},
      {"small-variant contig not in the reference",
       [&](KelsomirMergeFiles& f) {
         f.small_variant = put("bad.vcf", smallHeader() + snv("chr1", 5) + snv("chr9", 5));
       },
       "Contig chr9 of file " + dir.file("bad.vcf") + " is not a reference contig"},
      {"small variants out of order",
       [&](KelsomirMergeFiles& f) {
         f.small_variant = put("unsorted.vcf", smallHeader() + snv("chr2", 5) + snv("chr1", 5));
       },
       "is not sorted: chr1:6 comes after chr2:6"},
      // An earlier run's calls may take the contigs in any order, each in
      // one stretch and in order along it.
      {"a contig in two stretches of an earlier run's calls",
       [&](KelsomirMergeFiles& f) {
         f.small_variant = put("split.vcf", smallHeader() + snv("chr2", 5) + snv("chr1", 5) + snv("chr2", 9));
         f.small_variant_any_contig_order = true;
       },
       "is not sorted: chr2:10 comes after chr1:6"},
      {"an earlier run's calls out of order on a contig",
       [&](KelsomirMergeFiles& f) {
         f.small_variant = put("unsorted2.vcf", smallHeader() + snv("chr2", 9) + snv("chr2", 5) + snv("chr1", 5));
         f.small_variant_any_contig_order = true;
       },
       "is not sorted: chr2:6 comes after chr2:10"},
      {"damaged record",
       [&](KelsomirMergeFiles& f) { f.sv_vcf = put("damaged_sv.vcf", svHeader() + "chr1\tx\t.\tN\t<DEL>\n"); },
       "Corrupted vcf file " + dir.file("damaged_sv.vcf")},
      {"read error",
       [&](KelsomirMergeFiles& f) {
         f.small_variant = put("broken.vcf.gz", smallHeader() + many);
         std::string bytes = read_file(f.small_variant);
         // Inside the last data block, before the empty end-of-file block.
         bytes[bytes.size() - 28 - 200] ^= 0x5a;
         write_file(f.small_variant, bytes);
       },
       "Error: Kelsomir: zlib error"},
  };
  for (const Case& c : cases) {
    KelsomirMergeFiles f = files(snv("chr1", 5), sv("chr1", 100, 200), 10);
    f.keep_tmp_output = false;
    c.spoil(f);
    const std::string message = failure(f);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    for (const std::string& p : {f.output, f.output + ".tbi"}) EXPECT_FALSE(exists(p)) << c.name << " " << p;
    for (const std::string& p : {f.small_variant, f.sv_vcf}) {
      if (p.find("none") == std::string::npos) {
        EXPECT_TRUE(exists(p)) << c.name << " " << p;
      }
    }
  }
}

TEST_F(KelsomirMerge, RemoveOutputFileTakesTheImpliedIndexesAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::string path;
    int result;
    std::vector<std::string> left;
  } cases[] = {
      {"bgzip with tabix", {"a.vcf.gz", "a.vcf.gz.tbi"}, "a.vcf.gz", 0, {}},
      {"plain with linear", {"b.vcf", "b.vcf.idx"}, "b.vcf", 0, {}},
      {"gvcf", {"c.gvcf", "c.gvcf.idx"}, "c.gvcf", 0, {}},
      {"cram: both indexes", {"d.cram", "d.cram.crai", "d.cram.bai"}, "d.cram", 0, {}},
      {"cram without bai", {"e.cram", "e.cram.crai"}, "e.cram", -1, {}},
      {"missing main file keeps its index", {"f.vcf.gz.tbi"}, "f.vcf.gz", -1, {"f.vcf.gz.tbi"}},
      {"no suffix", {"g.data"}, "g.data", 0, {}},
  };
  for (const Case& c : cases) {
    for (const std::string& p : c.present) write_file(dir.file(p), "x");
    EXPECT_EQ(removeOutputFile(dir.file(c.path)), c.result) << c.name;
    for (const std::string& p : c.present) {
      const bool stays = std::find(c.left.begin(), c.left.end(), p) != c.left.end();
      EXPECT_EQ(exists(dir.file(p)), stays) << c.name << " " << p;
    }
  }
}

TEST_F(KelsomirMerge, IntermediateFilesGoUnlessKeptOrNamedByTheUser) {
  struct Case {
    const char* name;
    bool keep, userSmall, userData, userMate;
  } cases[] = {
      {"all temporary", false, false, false, false},
      {"keep_tmp_output", true, false, false, false},
      {"pre_output named", false, true, false, false},
      {"evidence files named", false, false, true, true},
  };
  for (const Case& c : cases) {
    KelsomirMergeFiles f = files(snv("chr1", 5), sv("chr1", 100, 200), 10);
    write_file(dir.file("small.vcf.gz.tbi"), "x");
    write_file(dir.file("out.vcf.gz_sv.vcf.gz.tbi"), "x");
    f.sv_data = dir.file("sv.data");
    f.sv_mate = dir.file("sv.mate");
    write_file(f.sv_data, "d");
    write_file(f.sv_mate, "m");
    f.keep_tmp_output = c.keep;
    f.user_small_variant = c.userSmall;
    f.user_sv_data = c.userData;
    f.user_sv_mate = c.userMate;
    merge(f);
    EXPECT_TRUE(exists(f.output) && exists(f.output + ".tbi")) << c.name;
    EXPECT_EQ(exists(f.small_variant), c.keep || c.userSmall) << c.name;
    EXPECT_EQ(exists(f.small_variant + ".tbi"), c.keep || c.userSmall) << c.name;
    EXPECT_EQ(exists(f.sv_vcf), c.keep) << c.name;
    EXPECT_EQ(exists(f.sv_vcf + ".tbi"), c.keep) << c.name;
    EXPECT_EQ(exists(f.sv_data), c.keep || c.userData) << c.name;
    EXPECT_EQ(exists(f.sv_mate), c.keep || c.userMate) << c.name;
  }
}

// The algo's own entry point: its paths and switches reach the merge, and
// with the SV detector off it touches nothing.
class KelsomirMergeAlgo : public testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<FAHandle> reference;
  AlgoContext ctx;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::vector<std::string> words;
  std::vector<char*> argv;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", samrun::bases(5000, 3)}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = reference.get();
    ctx.commandLine = "driver -r ref.fa";
    ctx.tempDir = dir.file("tmp");
    mkdir(ctx.tempDir.c_str(), 0700);
    in.open(bamfix::make_bam(dir, "in",
                             "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:5000\n"
                             "@RG\tID:gT\tSM:TUMOR\n@RG\tID:gN\tSM:NORMAL\n"));
    source.reset(new ReadCache(in.handles));
    ctx.reads = source.get();
  }

  // Each run writes an output of its own.
  std::unique_ptr<Kelsomir> make(std::vector<std::string> more, const std::string& output) {
    words = {"Kelsomir", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    words.insert(words.end(), more.begin(), more.end());
    words.push_back(dir.file(output));
    argv.clear();
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return std::make_unique<Kelsomir>(&ctx, static_cast<int>(words.size()), argv.data());
  }

  void inputs(Kelsomir& k, const std::string& smallPath) {
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=5000>\n";
    write_file(smallPath, head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t100\t.\tA\tC\t50\tPASS\t.\n"
                                 "c1\t2000\t.\tA\tC\t50\tPASS\t.\n");
    k.small_variant_path = smallPath;
    k.sv_vcf_path = k.output + "_sv.vcf";
    write_file(k.sv_vcf_path, head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                     "c1\t1990\t.\tN\t<DEL>\t.\tPASS\tEND=2500\n");
  }
};

TEST_F(KelsomirMergeAlgo, TheAlgoHandsItsPathsAndSwitchesToTheMerge) {
  {
    std::unique_ptr<Kelsomir> k = make({"--sv_mask_ext", "5", "--pre_output", dir.file("pre.vcf")}, "a.vcf.gz");
    inputs(*k, dir.file("pre.vcf"));
    k->mergeOutputs();
    const std::vector<std::string> lines = dataLines(readAny(dir.file("a.vcf.gz")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 8), "c1\t1990\t");
    EXPECT_TRUE(exists(dir.file("a.vcf.gz.tbi")));
    EXPECT_TRUE(exists(dir.file("pre.vcf"))) << "a file the user named stays";
    EXPECT_FALSE(exists(k->sv_vcf_path));
  }
  {
    std::unique_ptr<Kelsomir> k = make({"--sv_mask_ext", "0"}, "b.vcf.gz");
    inputs(*k, dir.file("tmp/small.vcf"));
    k->mergeOutputs();
    EXPECT_EQ(dataLines(readAny(dir.file("b.vcf.gz"))).size(), 3u);
    EXPECT_FALSE(exists(dir.file("tmp/small.vcf")));
  }
  {
    std::unique_ptr<Kelsomir> k = make({"--disable_detector", "sv"}, "c.vcf.gz");
    inputs(*k, dir.file("tmp/small.vcf"));
    k->mergeOutputs();
    EXPECT_FALSE(exists(dir.file("c.vcf.gz")));
    EXPECT_TRUE(exists(dir.file("tmp/small.vcf")) && exists(k->sv_vcf_path));
  }
}

}  // namespace
