// `driver --interval` at and off the edges of the reference, from an interval
// string, a BED file and a Picard interval list, for a caller, a metrics
// algo, ReadWriter and QualCal. An interval that reaches past its contig's
// end runs as if it had been given clipped to the end, with one warning that
// names it, however many threads the run has; one on a contig the reference
// lacks stops the run with status 1 before any output, naming the contig and
// the interval. A contig whose name holds ':' is named whole, by --interval
// and --shard alike. An interval file runs alike compressed or not, under
// any name, and through a pipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const std::string kChr1 = samrun::bases(2000, 31);
const std::string kChr2 = samrun::bases(1000, 32);

// A read of 50 bases at 0-based pos of contig (bases ref), named by n,
// with the other base at each of snps it covers.
std::string read_at(const std::string& contig, const std::string& ref, int pos, int n, const std::vector<int>& snps) {
  std::string seq = ref.substr(pos, 50);
  for (int snp : snps)
    if (pos <= snp && snp < pos + 50) seq[snp - pos] = ref[snp] == 'A' ? 'G' : 'A';
  return "r" + std::to_string(n) + "\t" + (n % 2 ? "16" : "0") + "\t" + contig + "\t" + std::to_string(pos + 1) +
         "\t60\t50M\t*\t0\t0\t" + seq + "\t" + std::string(50, 'I') + "\tRG:Z:g\n";
}

const char kReadGroup[] = "@RG\tID:g\tSM:s\tPL:ILLUMINA\tPU:u\tLB:l\n";

// A SNP at chr1:300 and one at chr1:1700, in every read over them; reads
// up to the last base of chr1, and a few on chr2.
std::string fixture_sam() {
  std::string sam =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:chr2\tLN:1000\n" + std::string(kReadGroup);
  int n = 0;
  for (int pos = 0; pos + 50 <= 2000; pos += 4) sam += read_at("chr1", kChr1, pos, n++, {299, 1699});
  sam += read_at("chr1", kChr1, 1950, n++, {299, 1699});  // the last 50 bases
  for (int pos = 100; pos < 300; pos += 10) sam += read_at("chr2", kChr2, pos, n++, {});
  return sam;
}

class IntervalRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", kChr1}, {"chr2", kChr2}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("in.bam"), fixture_sam()));
    const std::string header = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:chr2\tLN:1000\n";
    write_file(dir->file("past.bed"), "# targets\nchr2\t100\t300\nchr1\t1500\t2600\n");
    // The same lines, blanks beside their tabs, compressed by plain gzip.
    write_file(dir->file("mixed.bed"), "# targets\nchr2 \t100\t300\nchr1\t1500 \t 2600\n");
    ASSERT_EQ(run_shell("gzip -f " + q(dir->file("mixed.bed"))).status, 0);
    // Compressed under names that do not say how, or plain under one that
    // says compressed, and padded with zero bytes after the gzip data.
    ASSERT_EQ(run_shell("cd " + q(dir->path()) +
                        " && bgzip -c past.bed > past.bed.bgz && gzip -c past.bed > PAST.BED.GZ"
                        " && gzip -c past.bed > past_gzip && cp past.bed plain.bed.gz"
                        " && (gzip -c past.bed; head -c 4096 /dev/zero) > padded.bed.gz")
                  .status,
              0);
    write_file(dir->file("past.interval_list"), header + "chr2\t101\t300\t+\ta\nchr1\t1501\t2600\t+\tb\n");
    write_file(dir->file("unknown.bed"), "chr2\t100\t300\nchrZ\t0\t100\n");
    write_file(dir->file("unknown.interval_list"),
               header + "@SQ\tSN:chrZ\tLN:500\nchr2\t101\t300\t+\ta\nchrZ\t1\t100\t+\tz\n");
  }
  static void TearDownTestSuite() { delete dir; }

  // `driver -t THREADS -r ref.fa -i in.bam WORDS --algo ...` in the fixture's
  // folder, so that file names reach the messages as written, after the
  // shell commands of `before`. Through bash, whose process substitution
  // hands the driver a pipe as /dev/fd/N.
  static ProcessResult driver(int threads, const std::string& words, const std::string& algo,
                              const std::string& before = "") {
    return run_process({"bash", "-c",
                        "cd " + q(dir->path()) + " && " + before + "timeout -k 5 120 " + q(QM_DRIVER_PATH) + " -t " +
                            std::to_string(threads) + " -r ref.fa -i in.bam " + words + " --algo " + algo});
  }
  // What an output holds, without the header lines that name the command.
  static std::string content(const std::string& name) {
    const std::string path = q(dir->file(name));
    const std::string ending = name.substr(name.rfind('.'));
    ProcessResult r = run_shell(ending == ".bam"  ? "samtools view " + path
                                : ending == ".gz" ? "bcftools view -H " + path
                                                  : "grep -v '^#' " + path);
    return r.status == 0 ? r.out : "<unreadable>";
  }
  // The names of the reads samtools selects over REGIONS, joined by spaces.
  static std::string names(const std::string& regions) {
    return samrun::column(dir->file("in.bam"), "-f1", "-M", regions);
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  struct Algo {
    const char* name;
    std::string segment;  // after --algo, up to the output
    std::string output;
  };
  static std::vector<Algo> algos() {
    return {{"caller", "Haplotyper", "calls.vcf.gz"},
            {"metrics", "AlignmentStat", "aln.txt"},
            {"reads", "ReadWriter", "out.bam"},
            {"calibration", "QualCal", "recal.table"}};
  }

  static TempDir* dir;
};
TempDir* IntervalRun::dir = nullptr;

TEST_F(IntervalRun, PastTheContigsEndRunsClippedWithOneWarning) {
  const std::string clipped = "chr1:1501-2000";
  const std::string warning = "reaches past the end of contig chr1 (2000 bases): clipped to " + clipped + "\n";
  struct Source {
    const char* name;
    std::string words;
    std::string given;  // the interval as the warning names it
    std::string before = "";  // shell commands before the run
  } sources[] = {
      {"string", "--interval chr2:101-300,chr1:1501-2600", "chr1:1501-2600"},
      // A blank after a comma is no part of the next contig's name.
      {"string with a blank after its comma", "--interval 'chr2:101-300, chr1:1501-2600'", "chr1:1501-2600"},
      {"BED", "--interval past.bed", "chr1:1501-2600 (past.bed line 3)"},
      {"BED, gzip, blanks beside its tabs", "--interval mixed.bed.gz", "chr1:1501-2600 (mixed.bed.gz line 3)"},
      {"BED, bgzip, named .bgz", "--interval past.bed.bgz", "chr1:1501-2600 (past.bed.bgz line 3)"},
      {"BED, gzip, named in capitals", "--interval PAST.BED.GZ", "chr1:1501-2600 (PAST.BED.GZ line 3)"},
      {"BED, gzip, no suffix", "--interval past_gzip", "chr1:1501-2600 (past_gzip line 3)"},
      {"BED, plain, named .gz", "--interval plain.bed.gz", "chr1:1501-2600 (plain.bed.gz line 3)"},
      {"BED, gzip, zero padded", "--interval padded.bed.gz", "chr1:1501-2600 (padded.bed.gz line 3)"},
      // A process substitution, on a descriptor of its own so that its name is known.
      {"BED, through a pipe", "--interval /dev/fd/3 3< <(cat past.bed)", "chr1:1501-2600 (/dev/fd/3 line 3)"},
      {"BED, bgzip, through a pipe", "--interval /dev/fd/3 3< <(bgzip -c past.bed)",
       "chr1:1501-2600 (/dev/fd/3 line 3)"},
      {"Picard, gzip, through a named pipe", "--interval list.fifo", "chr1:1501-2600 (list.fifo line 5)",
       "rm -f list.fifo && mkfifo list.fifo && { gzip -c past.interval_list > list.fifo & } && "},
      // The list declares the length the interval passes: still one warning.
      {"Picard", "--interval past.interval_list", "chr1:1501-2600 (past.interval_list line 5)"},
  };
  for (const Algo& algo : algos()) {
    SCOPED_TRACE(algo.name);
    ProcessResult base = driver(2, "--interval chr2:101-300,chr1:1501-2000", algo.segment + " base_" + algo.output);
    ASSERT_EQ(base.status, 0) << base.err;
    EXPECT_EQ(base.err.find("Warning"), std::string::npos) << base.err;
    const std::string expected = content("base_" + algo.output);
    ASSERT_NE(expected, "") << "the clipped run covers nothing";
    for (const Source& source : sources) {
      for (int threads : {1, 8}) {
        SCOPED_TRACE(std::string(source.name) + ", -t " + std::to_string(threads));
        std::filesystem::remove(dir->file(algo.output));
        ProcessResult r = driver(threads, source.words, algo.segment + " " + algo.output, source.before);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count(r.err, "Warning: interval " + source.given + " " + warning), 1u) << r.err;
        EXPECT_EQ(count(r.err, "Warning"), 1u) << r.err;
        EXPECT_EQ(content(algo.output), expected);
      }
    }
  }
  // What the runs above compared: the reads of the clipped interval and the
  // SNP inside it, not the one outside.
  EXPECT_EQ(samrun::column(dir->file("base_out.bam"), "-f1"), names("chr1:1501-2000 chr2:101-300"));
  const std::string calls = content("base_calls.vcf.gz");
  EXPECT_NE(calls.find("chr1\t1700\t"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("chr1\t300\t"), std::string::npos) << calls;
}

// The user asked for bases the run does not cover: wholly past the end, the
// interval is named and dropped while others remain; padding that reaches
// past the end is the run's own and clipped without a word.
TEST_F(IntervalRun, WhollyPastOrPaddedPastTheEnd) {
  struct Case {
    const char* name;
    std::string words;
    std::string region;  // samtools view's selection of the same reads
    std::string err;
  } cases[] = {
      {"wholly past, others remain", "--interval chr1:2101-2200,chr2:101-300", "chr2:101-300",
       "Warning: interval chr1:2101-2200 lies beyond the end of contig chr1 (2000 bases), ignored\n"},
      {"padded past the end", "--interval chr1:1901-1990 --interval_padding 100", "chr1:1801-2000", ""},
      {"up to the end", "--interval chr1:1901-2000", "chr1:1901-2000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = driver(8, c.words, "ReadWriter out.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "Warning"), c.err.empty() ? 0u : 1u) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(count(r.err, c.err), 1u) << r.err;
    }
    EXPECT_EQ(samrun::column(dir->file("out.bam"), "-f1"), names(c.region));
  }
}

TEST_F(IntervalRun, ContigTheReferenceLacksStopsTheRunNamingContigAndInterval) {
  struct Source {
    const char* name;
    std::string words;
    std::string message;
  } sources[] = {
      {"string", "--interval chr2:101-300,chrZ:1-100",
       "Error: Contig chrZ of interval chrZ:1-100 is not in the reference\n"},
      {"BED", "--interval unknown.bed",
       "Error: Contig chrZ of interval chrZ:1-100 (unknown.bed line 2) is not in the reference\n"},
      {"Picard", "--interval unknown.interval_list",
       "Error: Contig chrZ of interval chrZ:1-100 (unknown.interval_list line 6) is not in the reference\n"},
  };
  for (const Algo& algo : algos()) {
    for (const Source& source : sources) {
      SCOPED_TRACE(std::string(algo.name) + ", " + source.name);
      std::filesystem::remove(dir->file(algo.output));
      ProcessResult r = driver(2, source.words, algo.segment + " " + algo.output);
      EXPECT_EQ(r.status, 1) << r.err;
      // The message is the run's last word, and its only complaint.
      ASSERT_GE(r.err.size(), source.message.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - source.message.size()), source.message) << r.err;
      EXPECT_EQ(count(r.err, "rror"), 1u) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir->file(algo.output)));
    }
  }
}

// An interval string that names no interval stops the run before any
// output with one error line that names it and says why.
TEST_F(IntervalRun, BadIntervalStringStopsTheRunWithOneErrorLine) {
  const std::string comma =
      "',' separates intervals; write positions without thousands separators, and a contig named by digits with a "
      "':' after it, as in 100:";
  struct Case {
    const char* text;
    std::string why;
  } cases[] = {
      {"chr1:0-100", "positions are 1-based, start 0 is invalid"},
      {"chr1:300-200", "start 300 is past end 200"},
      {"chr1:1x-200", "start \"1x\" is not a whole number"},
      {"chr1:-200",
       "no start position (the forms are CONTIG, CONTIG:START, CONTIG:START-END and CONTIG:START+LENGTH)"},
      {"chr1:1,000-2,000", comma},
      {"chr1:1-500,100", comma},  // contig 100 or the end 500100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(dir->file("out.bam"));
    ProcessResult r = driver(2, std::string("--interval chr2:101-300,") + c.text, "ReadWriter out.bam");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Error: Failed to parse interval string " + std::string(c.text) + ": " + c.why + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir->file("out.bam")));
  }
}

// A bad interval file stops the run before any output with one error line
// that names the file and its line; a header that gives a contig another
// length than the reference's is named the same way once the reference is
// open, as the one line after the command line.
TEST_F(IntervalRun, BadIntervalFileStopsTheRunWithOneErrorLine) {
  write_file(dir->file("bad_end.bed"), "# targets\nchr1\t100\tx\n");
  write_file(dir->file("short.bed"), "chr1\t100\t200\nchr2 5\n");
  write_file(dir->file("bad.list"), "chr1:1-100\nchr2:0-10\n");
  write_file(dir->file("bad_end.vcf"), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                       "chr1\t5\t.\tA\tC\t.\t.\tEND=x\n");
  write_file(dir->file("strand.interval_list"), "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:2000\nchr1\t1\t10\t*\ta\n");
  write_file(dir->file("length.interval_list"), "@HD\tVN:1.6\n@SQ\tSN:chr2\tLN:1000\n@SQ\tSN:chr1\tLN:999\n"
                                                "chr1\t1\t10\t+\ta\n");
  write_file(dir->file("length.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=chr2,length=5>\n"
                                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr2\t5\t.\tA\tC\t.\t.\t.\n");
  write_file(dir->file("three_bad.bed"), "chr1\t1\tx\nchr1\ty\t2\nchr2\tz\t3\n");
  write_file(dir->file("nul.bed"), std::string("chr1\t100\t200\n\0\0\0\n", 16));
  struct Case {
    const char* file;
    std::string message;
    bool afterCommandLine;  // only the reference tells
  } cases[] = {
      {"bad_end.bed", "Error: Invalid chromEnd value x at line 2 of BED file bad_end.bed\n", false},
      {"short.bed", "Error: Failed to parse line 2 of BED file short.bed: 2 fields, 3 expected\n", false},
      {"bad.list",
       "Error: Failed to parse interval string chr2:0-10 at line 2 of interval file bad.list: positions are 1-based, "
       "start 0 is invalid\n",
       false},
      {"bad_end.vcf", "Error: Invalid END value x at line 3 of VCF file bad_end.vcf\n", false},
      {"strand.interval_list", "Error: Invalid strand flag * at line 3 of interval list file strand.interval_list\n",
       false},
      {"length.interval_list",
       "Error: Contig chr1 of interval list file length.interval_list has length 999 in its header (line 3), but 2000 "
       "in the reference\n",
       true},
      {"length.vcf", "Error: Contig chr2 of VCF file length.vcf has length 5 in its header (line 2), but 1000 in the "
                     "reference\n",
       true},
      // The first bad line alone, however many follow.
      {"three_bad.bed", "Error: Invalid chromEnd value x at line 1 of BED file three_bad.bed\n", false},
      // Binary data, compressed or not, is named as such, not printed.
      {"in.bam", "Error: in.bam is not a text interval file (byte 0x01 at line 1)\n", false},
      {"nul.bed", "Error: nul.bed is not a text interval file (byte 0x00 at line 2)\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove(dir->file("out.bam"));
    ProcessResult r = driver(2, std::string("--interval ") + c.file, "ReadWriter out.bam");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    std::string err = r.err;
    if (c.afterCommandLine && err.rfind("cmdline: ", 0) == 0) err.erase(0, err.find('\n') + 1);
    EXPECT_EQ(err, c.message);
    EXPECT_FALSE(std::filesystem::exists(dir->file("out.bam")));
  }
}

// GRCh38 names its HLA contigs with ':' ("HLA-A*01:01:01:01"): --interval
// and --shard name such a contig whole, as samtools does, and run as the
// same contig written with its range; the pieces of a run scattered by
// such a shard merge into the whole run's calls, the merge reading each
// piece's shard against its header's contigs.
class ColonContigRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", kChr1}, {kHla, kHlaBases}}));
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:" + kHla + "\tLN:1000\n" +
                      kReadGroup;
    int n = 0;
    for (int pos = 0; pos + 50 <= 2000; pos += 5) sam += read_at("chr1", kChr1, pos, n++, {299});
    for (int pos = 0; pos + 50 <= 1000; pos += 5) sam += read_at(kHla, kHlaBases, pos, n++, {499, 799});
    ASSERT_TRUE(samrun::write_bam(dir->file("in.bam"), sam));
  }
  static void TearDownTestSuite() { delete dir; }

  // `driver -r ref.fa -i in.bam WORDS --algo ALGO` in the fixture's folder.
  static ProcessResult driver(const std::vector<std::string>& words, const std::vector<std::string>& algo) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", dir->file("ref.fa"), "-i", dir->file("in.bam")};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back("--algo");
    argv.insert(argv.end(), algo.begin(), algo.end());
    return run_process(argv);
  }
  static std::string calls(const std::string& name) {
    ProcessResult r = run_shell("bcftools view -H " + q(dir->file(name)));
    return r.status == 0 ? r.out : "<unreadable>";
  }

  static inline const std::string kHla = "HLA-A*01:01:01:01";
  static inline const std::string kHlaBases = samrun::bases(1000, 33);
  static TempDir* dir;
};
TempDir* ColonContigRun::dir = nullptr;

TEST_F(ColonContigRun, IntervalAndShardNameTheContigWhole) {
  // Reads: those samtools selects by the same name.
  const std::string hlaReads = samrun::column(dir->file("in.bam"), "-f1", "", q(kHla));
  ASSERT_NE(hlaReads, "");
  for (const char* option : {"--interval", "--shard"}) {
    SCOPED_TRACE(option);
    const std::string out = dir->file("reads.bam");
    ProcessResult r = driver({option, kHla}, {"ReadWriter", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samrun::column(out, "-f1"), hlaReads);
  }
  // Calls: named whole, or with its range, or after a blank in a list.
  const std::string written = kHla + ":1-1000";
  struct Case {
    const char* name;
    std::string interval;
  } cases[] = {{"whole", kHla}, {"with its range", written}, {"in a list", "chr1:1-10, " + kHla}};
  ProcessResult base = driver({"--interval", written}, {"Haplotyper", dir->file("base.vcf.gz")});
  ASSERT_EQ(base.status, 0) << base.err;
  const std::string expected = calls("base.vcf.gz");
  EXPECT_NE(expected.find(kHla + "\t500\t"), std::string::npos) << expected;
  EXPECT_NE(expected.find(kHla + "\t800\t"), std::string::npos) << expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = driver({"--interval", c.interval}, {"Haplotyper", dir->file("calls.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(calls("calls.vcf.gz"), expected);
  }
}

TEST_F(ColonContigRun, PiecesOfAShardNamingTheContigMergeIntoTheWholeRun) {
  ProcessResult whole = driver({}, {"Haplotyper", dir->file("whole.vcf.gz")});
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::vector<std::string> merge{QM_DRIVER_PATH, "--algo", "Haplotyper", "--merge", dir->file("merged.vcf.gz")};
  for (const std::string& shard : {std::string("chr1"), kHla + ",NO_COOR"}) {
    SCOPED_TRACE(shard);
    merge.push_back(dir->file("piece" + std::to_string(merge.size()) + ".vcf.gz"));
    ProcessResult r = driver({"--shard", shard}, {"Haplotyper", merge.back()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ProcessResult merged = run_process(merge);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.err.find("Warning"), std::string::npos) << merged.err;
  const std::string expected = calls("whole.vcf.gz");
  EXPECT_NE(expected.find(kHla + "\t"), std::string::npos) << expected;
  EXPECT_EQ(calls("merged.vcf.gz"), expected);
  // Without the contig's piece the set check names it as left out.
  merge.pop_back();
  merge[4] = dir->file("short.vcf.gz");
  ProcessResult partial = run_process(merge);
  EXPECT_EQ(partial.status, 0) << partial.err;
  EXPECT_NE(partial.err.find("\nWarning: Haplotyper: the files cover no part of contig " + kHla + "\n"),
            std::string::npos)
      << partial.err;
}

// Drivers before region strings were read against the reference cut every
// one at its last ':': over contigs chr1 and chr1:100, such a driver ran
// --shard chr1:100 over base 100 of chr1, which the driver now refuses as
// ambiguous. The merge reads a piece recorded so as its driver read it: the
// set of such pieces merges, the piece alone is refused as starting inside
// chr1, and a piece whose shard names no stretch is refused naming it;
// each refusal ends with one error line, status 255 and no output.
TEST_F(ColonContigRun, PiecesOfAnOlderDriverAreReadAsItReadTheirShards) {
  // A piece over the shard with these records (CHROM and POS), its raw
  // edge block after the header.
  const auto piece = [&](const std::string& name, const std::string& shard, const std::vector<std::string>& records) {
    std::string text = "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,Version=\"v\",CommandLine=\"driver -r "
                       "ref.fa -i in.bam --shard " + shard + " --algo Haplotyper " + name + "\">\n"
                       "##contig=<ID=chr1,length=2000>\n##contig=<ID=chr1:100,length=50>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n#FGQB\t0\t-1\t-1\tchr1\t1\t\t\t\t\n";
    for (const std::string& r : records)
      text += r.substr(0, r.rfind(' ')) + "\t" + r.substr(r.rfind(' ') + 1) + "\t.\tA\tC\t50\t.\t.\tGT\t0/1\n";
    write_file(dir->file(name), text);
    EXPECT_EQ(run_shell("bgzip -f " + q(dir->file(name)) + " && tabix -f -p vcf " + q(dir->file(name) + ".gz")).status,
              0);
    return dir->file(name + ".gz");
  };
  const std::string head = piece("old0.vcf", "chr1:1-99", {"chr1 50"}),
                    base = piece("old1.vcf", "chr1:100", {"chr1 100"}),
                    rest = piece("old2.vcf", "chr1:101-2000,chr1:100:", {"chr1 500", "chr1:100 10"}),
                    noStretch = piece("old3.vcf", "chr1:0-100", {"chr1 50"});
  const std::string out = dir->file("older.vcf.gz");
  const auto merge = [&](const std::vector<std::string>& inputs) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", "Haplotyper", "--merge", out};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return run_process(argv);
  };
  ProcessResult r = merge({head, base, rest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  EXPECT_EQ(calls("older.vcf.gz"), "chr1\t50\t.\tA\tC\t50\t.\t.\tGT\t0/1\nchr1\t100\t.\tA\tC\t50\t.\t.\tGT\t0/1\n"
                                   "chr1\t500\t.\tA\tC\t50\t.\t.\tGT\t0/1\nchr1:100\t10\t.\tA\tC\t50\t.\t.\tGT\t0/1\n");
  std::filesystem::remove(out);
  std::filesystem::remove(out + ".tbi");
  const struct {
    const char* name;
    std::vector<std::string> inputs;
    std::string error;
  } refused[] = {
      {"the piece of one base alone", {base},
       "Error: Haplotyper: the first partial file " + base + " (shard chr1:100-100) starts inside contig chr1, leaving "
       "chr1:1-99 uncovered: a piece before it is missing, or the files are out of order\n"},
      {"a piece whose shard names no stretch", {noStretch, base, rest},
       "Error: Haplotyper: partial file " + noStretch + " cannot be merged: its header records shard chr1:0-100, which "
       "names no stretch of the genome (positions are 1-based, start 0 is invalid); a merge needs the shard of every "
       "piece to tell that none is missing\n"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.name);
    r = merge(k.inputs);
    EXPECT_EQ(r.status, 255) << r.err;
    const size_t at = r.err.find(k.error);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("rror"), at + 1) << r.err;
    EXPECT_EQ(r.err.find("rror", at + 2), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".tbi"));
  }
}

}  // namespace
