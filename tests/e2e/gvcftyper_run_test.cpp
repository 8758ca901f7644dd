// GVCFtyper through whole driver runs on hand-written gVCFs: the option and
// input checks, the output header and sample columns, the joint sites (ALT
// unification, REF extension, spanning deletions, the allele cap, trimming,
// DP and unknown INFO keys, emit modes, breakends), and outputs that do not
// depend on thread count, shard layout or input order.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/piece_sets.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

// Length of chr1, in bases; reference blocks run up to it. Several tests spell out its end in
// interval and shard strings such as chr1:2001-3000, so a change here has to be carried through to
// those.
const int kLen = 3000;

// The header up to, but without, the contig and #CHROM lines, which gvcfText appends. These 15
// lines plus those two make the 17 that columnLine counts in a later test, so adding a line shifts
// the line number expected there. Tests also cut lines out or insert before "##INFO" by text
// search, so the line prefixes matter.
const char* kGvcfHeader =
    "##fileformat=VCFv4.2\n"
    "##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele at this location\">\n"
    "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">\n"
    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description=\"Minimum DP observed within the block\">\n"
    "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled genotype likelihoods\">\n"
    "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n"
    "##GVCFBlock20-99=minGQ=20(inclusive),maxGQ=99(exclusive)\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
    "##INFO=<ID=XQ,Number=1,Type=Float,Description=\"A key no annotator knows\">\n"
    "##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Aligned part of the breakend haplotype\">\n";

// One record of a sample's gVCF: its position, REF length and the columns
// from ALT on (REF is taken from the reference).
struct Rec {
  // 1-based, as in the POS column.
  int pos;
  // The record covers pos to pos + refLen - 1: position 399 with length 4 covers 399 to 402.
  int refLen;
  // Written to the file unchecked and unpadded, which lets a test hand in a line that breaks off
  // early.
  std::string rest;
};

// googletest builds a new fixture object for each test, so a test starts with its own directory
// and meets no files of another one. File names such as out.vcf.gz can therefore recur from test
// to test.
class GVCFtyperRun : public ::testing::Test {
 protected:
  // The reference string has to exist before refAt, other or het are used, since they read bases
  // out of it. A fatal failure here keeps the test body from running.
  void SetUp() override {
    ref = samrun::bases(kLen, 29);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
  }

  // Takes a 1-based position, hence the minus one: refAt(201, 2) gives the bases at 201 and 202. A
  // length that runs past the contig's end is clipped by substr, while position 0 would make it
  // throw.
  std::string refAt(int pos, int len = 1) const { return ref.substr(pos - 1, len); }
  // The k-th base other than the reference base at pos.
  std::string other(int pos, int k) const {
    // Gathers the bases that differ from the reference in the order A, C, G, T and picks one by
    // index. Over a reference C the list is "AGT", so k = 1 gives G. The range of k is 0 to 2, and
    // two different values of k give two different ALTs.
    std::string out;
    for (char b : std::string("ACGT"))
      if (b != ref[pos - 1]) out += b;
    return out.substr(k, 1);
  }

  // A gVCF with the given samples: the records, and reference blocks over
  // every position they leave uncovered (a record covers its REF).
  std::string gvcfText(const std::vector<std::string>& samples, std::vector<Rec> recs,
                       const std::string& blockValue = "0/0:20:60:20:0,60,600") {
    // Header and data are built as one string, so that tests can edit the text before it is
    // compressed and indexed.
    std::string text = kGvcfHeader;
    text += "##contig=<ID=chr1,length=" + std::to_string(kLen) + ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const std::string& s : samples) text += "\t" + s;
    text += "\n";
    // First position not yet covered. For a single record at 101 with REF length 1, the output is
    // a block 1-100, the record, and a block 102-3000.
    int cursor = 1;
    auto block = [&](int from, int to) {
      // Adjoining records leave nothing between them: after a record at 1201 the next one at 1202
      // asks for a block from 1202 to 1201, which must not be written.
      if (from > to) return;
      text += "chr1\t" + std::to_string(from) + "\t.\t" + refAt(from) + "\t<NON_REF>\t.\t.\tEND=" + std::to_string(to) +
              "\tGT:DP:GQ:MIN_DP:PL";
      // The samples share one block value, and its PL count has to suit their ploidy. The default
      // has three PL values for a diploid; a haploid sample needs a value with two.
      for (size_t i = 0; i < samples.size(); ++i) text += "\t" + blockValue;
      text += "\n";
    };
    // Records are written in the order given, so callers list them by ascending position; nothing
    // here sorts them.
    for (const Rec& r : recs) {
      block(cursor, r.pos - 1);
      text += "chr1\t" + std::to_string(r.pos) + "\t.\t" + refAt(r.pos, r.refLen) + "\t" + r.rest + "\n";
      // The maximum keeps the cursor from moving back when a record lies inside the REF of an
      // earlier one: after a REF over 399-402 a record at 401 would leave the cursor at 403, not
      // 402.
      cursor = std::max(cursor, r.pos + r.refLen);
    }
    // Closes the file up to the contig's end. With no records at all this is the single block
    // 1-3000.
    block(cursor, kLen);
    return text;
  }

  // Writes into the test's directory under a bare name, the same name that run() passes on and
  // that the expected messages quote.
  void gvcf(const std::string& name, const std::vector<std::string>& samples, const std::vector<Rec>& recs) {
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(name), gvcfText(samples, recs)));
  }

  // A het SNP (or any ALT) with INFO DP 20 and FORMAT DP 20.
  Rec het(int pos, const std::string& alt, int refLen = 1, const std::string& pl = "500,0,500,600,600,1200") {
    // REF, ALT and <NON_REF> make three alleles and so six diploid genotypes, with PL in the order
    // 0/0, 0/1, 1/1, 0/2, 1/2, 2/2. The default puts its zero at 0/1, a clear het. With refLen
    // above 1 and the first REF base as ALT, the record is a deletion: het(399, refAt(399), 4)
    // removes 400 to 402.
    return {pos, refLen, alt + ",<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:GQ:PL\t0/1:10,10,0:20:99:" + pl};
  }

  // Changes into the test's directory first, so inputs, outputs and the names in messages are
  // relative. The two argument strings go to the shell unquoted and are split there; driverArgs
  // stands before --algo, where the driver's own options belong. The reference is passed in each
  // call, which is why merges use other helpers.
  ProcessResult run(const std::string& args, int threads = 2, const std::string& driverArgs = "") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa " + driverArgs + " --algo GVCFtyper " + args);
  }

  // The data lines of an output, as lists of columns.
  std::vector<std::vector<std::string>> records(const std::string& name) {
    // The command's status is not looked at: a missing file gives an empty list just as a file
    // without records does. Tests therefore check the status of the run that made the file before
    // reading meaning into an empty result.
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && bgzip -dc " + q(name) + " | grep -v '^#'");
    std::vector<std::vector<std::string>> out;
    std::stringstream ss(r.out);
    std::string line;
    while (std::getline(ss, line))
      if (!line.empty()) out.push_back(vcfrun::split(line));
    return out;
  }
  // The record at pos, or an empty list.
  std::vector<std::string> at(const std::string& name, int pos) {
    // Compares POS alone and returns the first match, so in a file with two contigs the record of
    // the earlier contig is found. The file is decompressed again on each call.
    for (auto& r : records(name))
      if (r[1] == std::to_string(pos)) return r;
    return {};
  }
  // The value of an INFO key of a record, "<none>" when absent.
  static std::string info(const std::vector<std::string>& rec, const std::string& key) {
    // Column 8 holds the INFO items. Keys are compared whole, so a search for DP does not stop at
    // an item such as D=100 or MIN_DP=3.
    for (const std::string& item : vcfrun::split(rec[7], ';')) {
      size_t eq = item.find('=');
      // Without an equals sign eq is npos, substr returns the whole item as the key, and a flag
      // yields an empty string.
      if (item.substr(0, eq) == key) return eq == std::string::npos ? "" : item.substr(eq + 1);
    }
    // Differs from the empty string of a flag, so a test can tell an absent key from one without a
    // value.
    return "<none>";
  }
  // The value of a FORMAT key of sample column k (0-based).
  static std::string fmt(const std::vector<std::string>& rec, size_t k, const std::string& key) {
    // The FORMAT column gives the order of the keys and the sample column the values in that same
    // order.
    std::vector<std::string> keys = vcfrun::split(rec[8], ':');
    std::vector<std::string> values = vcfrun::split(rec[9 + k], ':');
    // VCF lets a sample drop trailing values, so the loop stops at the shorter of the two lists,
    // and a dropped value reads as absent.
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
      if (keys[i] == key) return values[i];
    return "<none>";
  }
  std::string header(const std::string& name) {
    return run_shell("cd " + q(dir.path()) + " && bgzip -dc " + q(name) + " | grep '^#'").out;
  }
  // The decompressed output without the command-line header line, which
  // carries the date.
  std::string stripped(const std::string& name) {
    // Keeps the remaining header lines and the records, so comparing two such strings checks the
    // header as well as the calls.
    return run_shell("cd " + q(dir.path()) + " && bgzip -dc " + q(name) + " | grep -v '^##QuillmarCommandLine'").out;
  }

  TempDir dir;
  std::string ref;
};

// The help text goes to standard error and the status is 0. Both command forms are matched as one
// string, line breaks and indentation included.
TEST_F(GVCFtyperRun, HelpPrintsBothUsageForms) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "GVCFtyper"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Usage for GVCFtyper:\n  driver -r reference.fasta [driver_options] \\\n         --algo "
                       "GVCFtyper -v input.g.vcf[.gz] [algo_options] output.vcf[.gz]\nOr,\n  driver -r "
                       "reference.fasta [driver_options] \\\n         --algo GVCFtyper [algo_options] "
                       "output.vcf[.gz] input.g.vcf[.gz] ...\n\nOptions for GVCFtyper:\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--max_alt_alleles"), std::string::npos);
  // Runs accept --io_threads, as the tests below show, but the help must not list it.
  EXPECT_EQ(r.err.find("--io_threads"), std::string::npos);
}

// Two tables are needed because run() passes a reference each time: the cases that need none, or
// need it missing, are spelled out as whole commands in the second.
TEST_F(GVCFtyperRun, RefusesBadOptionsAtConstruction) {
  // The input named in the commands exists and is valid, so a refusal can be put down to the
  // option under test.
  gvcf("a.g.vcf.gz", {"S1"}, {});
  struct Case {
    std::string driverArgs;
    std::string args;
    std::string message;
  } cases[] = {
      {"", "out.vcf.gz", "GVCFtyper: missing input vcf files"},
      {"", "--emit_mode gvcf -v a.g.vcf.gz out.vcf.gz", "GVCFtyper: unknown emit mode gvcf"},
      {"", "--genotype_model exact -v a.g.vcf.gz out.vcf.gz", "GVCFtyper: unknown genotype model exact"},
      {"", "--max_alt_alleles -1 -v a.g.vcf.gz out.vcf.gz", "GVCFtyper: invalid max_alt_alleles -1"},
      {"", "--split_by_sample groups.txt --io_threads 2 -v a.g.vcf.gz out.vcf.gz",
       "GVCFtyper: option --split_by_sample and --io_threads are mutually exclusive"},
      // A run limited by --shard writes a partial file for a later merge,
      // which only the shard path writes; the stream would run on past the
      // shards to the contig's end.
      {"--shard chr1:1-1000", "--io_threads 2 -v a.g.vcf.gz out.vcf.gz",
       "GVCFtyper: option --shard and --io_threads are mutually exclusive"},
      {"", "-v a.g.vcf.gz", "GVCFtyper: missing output file"},
      {"", "--no_such_option -v a.g.vcf.gz out.vcf.gz", "GVCFtyper: unknown option"},
      {"", "--merge out.vcf.gz part.vcf.gz", "GVCFtyper: --merge must not have input reference or bam files"},
  };
  write_file(dir.file("groups.txt"), "G1\tS1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProcessResult r = run(c.args, 2, c.driverArgs);
    // Refused options end with status 1, while the tests on unusable inputs below expect 255; the
    // two numbers tell the stages apart.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  struct Bare {
    std::string command;
    std::string message;
  } bare[] = {
      {"--algo GVCFtyper --merge out.vcf.gz", "GVCFtyper: no partial files for merge"},
      {"--algo GVCFtyper --merge --io_threads 2 out.vcf.gz part.vcf.gz",
       "GVCFtyper: option --merge and --io_threads are mutually exclusive"},
      {"--algo GVCFtyper -v a.g.vcf.gz out.vcf.gz", "Error: GVCFtyper: Missing reference"},
      {"-r ref.fa --passthru --algo GVCFtyper -v a.g.vcf.gz out.vcf.gz", "GVCFtyper: a run without traversal needs --merge"},
  };
  for (const Bare& c : bare) {
    SCOPED_TRACE(c.command);
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " " + c.command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases of both tables name the same output in the same directory, so this also catches a
    // file left behind by the first table.
    EXPECT_FALSE(std::ifstream(dir.file("out.vcf.gz")).good());
  }
}

// Starts from one valid gVCF and spoils a single property per case, so that the message can come
// from that property alone.
TEST_F(GVCFtyperRun, RefusesInputsThatAreNoGvcfOrDoNotFitTheReference) {
  const std::string good = gvcfText({"S1"}, {});
  // Deletes from each match to the end of its line, newline included, so the argument should begin
  // where a line begins. For "##GVCFBlock" the loop runs twice and takes both block lines.
  auto without = [&](const std::string& line) {
    std::string t = good;
    size_t at = t.find(line);
    while (at != std::string::npos) {
      size_t end = t.find('\n', at);
      t.erase(at, end - at + 1);
      at = t.find(line);
    }
    return t;
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {"no NON_REF", without("##ALT=<ID=NON_REF"), {"Input file bad.g.vcf.gz is not a gvcf file"}},
      {"no END", without("##INFO=<ID=END"), {"Input file bad.g.vcf.gz is not a gvcf file"}},
      {"no GVCFBlock", without("##GVCFBlock"), {"Input file bad.g.vcf.gz is not a gvcf file"}},
      {"foreign contig",
       [&] {
         // The new contig line has to go in before the column line, which ends the header.
         std::string t = good;
         t.insert(t.find("#CHROM"), "##contig=<ID=chrX,length=500>\n");
         return t;
       }(),
       {"Contig chrX from the vcf file bad.g.vcf.gz is not present in the reference",
        "contigs in vcf bad.g.vcf.gz are not compatible with the reference"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("bad.g.vcf.gz"), c.text));
    ProcessResult r = run("out.vcf.gz bad.g.vcf.gz");
    EXPECT_EQ(r.status, 255) << r.err;
    // The messages must appear in the listed order: the search for the next one starts where the
    // last was found. If one is missing, the position stays put and the rest are still looked for.
    size_t at = 0;
    for (const std::string& m : c.messages) {
      size_t found = r.err.find(m, at);
      EXPECT_NE(found, std::string::npos) << r.err;
      if (found != std::string::npos) at = found;
    }
  }
}

TEST_F(GVCFtyperRun, DuplicateSamplesFailOrAreRenamed) {
  gvcf("a.g.vcf.gz", {"S1"}, {het(101, other(101, 0))});
  gvcf("b.g.vcf.gz", {"S1"}, {het(101, other(101, 0))});
  ProcessResult r = run("out.vcf.gz a.g.vcf.gz b.g.vcf.gz");
  EXPECT_EQ(r.status, 255);
  // Both files are named, the first one included, and on adjoining lines, hence the single string
  // for the two.
  EXPECT_NE(r.err.find("GVCFtyper: sample name S1 in a.g.vcf.gz is a duplicate\nGVCFtyper: sample name S1 in "
                       "b.g.vcf.gz is a duplicate\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("GVCFtyper: Duplicate sample names"), std::string::npos);

  // The same path twice: one warning, two inputs.
  r = run("--uniquify_samples -v a.g.vcf.gz out.vcf.gz a.g.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  size_t warn = r.err.find("Warning: GVCFtyper: input file a.g.vcf.gz specified more than once");
  EXPECT_NE(warn, std::string::npos) << r.err;
  // The warning is 66 characters long and the phrase starts 42 characters into it, so a search
  // from 70 on passes over the first warning and would find a second one. A longer file name would
  // need a larger offset.
  EXPECT_EQ(r.err.find("specified more than once", warn + 70), std::string::npos);
  // The second use of S1 is renamed to S1:1 and gets its own column.
  EXPECT_NE(header("out.vcf.gz").find("\tFORMAT\tS1\tS1:1\n"), std::string::npos) << header("out.vcf.gz");
}

TEST_F(GVCFtyperRun, HeaderDropsGvcfLinesAndKeepsInputOrder) {
  // The samples are S3, S1, S2 in input order, which is not their sorted order, so the header
  // check below can tell the two apart.
  gvcf("a.g.vcf.gz", {"S3"}, {het(101, other(101, 0))});
  gvcf("b.g.vcf.gz", {"S1"}, {});
  // A haploid first record gives its sample ploidy 1.
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("c.g.vcf.gz"),
                                gvcfText({"S2"}, {{101, 1, other(101, 0) + ",<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:GQ:PL\t1:0,20,0:20:99:600,0,700"}},
                                         "0:20:60:20:0,600")));
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    // The file given with -v comes first among the inputs, before those after the output name.
    ProcessResult r = run("-v a.g.vcf.gz out.vcf.gz b.g.vcf.gz c.g.vcf.gz", threads);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string h = header("out.vcf.gz");
    EXPECT_EQ(h.find("GVCFBlock"), std::string::npos);
    EXPECT_EQ(h.find("ID=NON_REF"), std::string::npos);
    EXPECT_EQ(h.find("ID=END,"), std::string::npos);
    EXPECT_NE(h.find("\tFORMAT\tS3\tS1\tS2\n"), std::string::npos) << h;
    auto rec = at("out.vcf.gz", 101);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(fmt(rec, 0, "GT"), "0/1");
    // S1 has a reference block but no record at 101; its genotype comes from the block, whose PL
    // 0,60,600 favours 0/0.
    EXPECT_EQ(fmt(rec, 1, "GT"), "0/0");
    EXPECT_EQ(fmt(rec, 2, "GT"), "1");
    // Three inputs are far below the count from which the memory lines are printed.
    EXPECT_EQ(r.err.find("(mem "), std::string::npos);
  }
}

// Tests both sides of the limit: 100 inputs print no memory lines and 101 print three.
TEST_F(GVCFtyperRun, ReportsMemoryOnlyAboveOneHundredInputs) {
  gvcf("a.g.vcf.gz", {"S1"}, {het(101, other(101, 0))});
  for (int n : {100, 101}) {
    SCOPED_TRACE(n);
    std::string list;
    // The same file stands in the list n times, so the run needs --uniquify_samples to accept the
    // repeated sample name.
    for (int i = 0; i < n; ++i) list += "a.g.vcf.gz\n";
    write_file(dir.file("list.txt"), list);
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                " -t 2 -r ref.fa --interval chr1:90-110 --algo GVCFtyper --uniquify_samples out.vcf.gz - < list.txt");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    size_t a = r.err.find("Preparing input files (mem "), b = r.err.find("Merging input headers (mem "),
           c = r.err.find("Input files ready (mem ");
    if (n > 100) {
      EXPECT_NE(a, std::string::npos);
      EXPECT_NE(b, std::string::npos);
      EXPECT_NE(c, std::string::npos);
      // The lines also have to come in this order: preparing, merging the headers, ready.
      EXPECT_TRUE(a < b && b < c);
    } else {
      EXPECT_EQ(r.err.find("(mem "), std::string::npos);
    }
    auto rec = at("out.vcf.gz", 101);
    // Nine fixed columns and one per input, so 109 or 110.
    ASSERT_EQ(rec.size(), static_cast<size_t>(9 + n));
  }
}

// One run over three samples in which each position shows another merge rule; the positions lie
// far enough apart not to affect each other, except where a deletion is meant to reach the next
// site.
TEST_F(GVCFtyperRun, JointSitesFollowTheMergeRules) {
  const std::string a = other(101, 0), t = other(101, 1);
  // S1 brings the deletions: base 202 at 201, base 302 at 301 (written with the shared base 303 at
  // the end), and 400 to 402 at 399. At 601 it has a deletion whose PL is zero for 0/0, so it is
  // not called although the GT column says 0/1.
  gvcf("s1.g.vcf.gz", {"S1"},
       {het(101, a), het(201, refAt(201), 2), het(301, refAt(301) + refAt(303), 3), het(399, refAt(399), 4),
        het(601, refAt(601), 3, "0,30,300,40,310,320")});
  // S2's SNPs at 400 and 602 fall inside S1's deletions from 399 and 601. The first deletion is
  // called and the second is not, which is what decides whether "*" appears.
  gvcf("s2.g.vcf.gz", {"S2"},
       {het(101, a), het(201, other(201, 0)), het(400, other(400, 0)), het(602, other(602, 0))});
  gvcf("s3.g.vcf.gz", {"S3"}, {het(101, t)});
  ProcessResult r = run("out.vcf.gz s1.g.vcf.gz s2.g.vcf.gz s3.g.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  // At 201 the longest REF has two bases, so S2's one-base SNP is written with base 202 added to
  // its ALT. At 301 REF and ALT both end in base 303; dropping it leaves a two-base REF and a
  // one-base ALT.
  struct Case {
    const char* name;
    int pos;
    std::string ref, alt;  // empty ref: no record there
  } cases[] = {
      {"ALTs in order of first appearance", 101, refAt(101), a + "," + t},
      {"a shorter REF is extended to the longest", 201, refAt(201, 2), refAt(201) + "," + other(201, 0) + refAt(202)},
      {"a shared suffix is trimmed", 301, refAt(301, 2), refAt(301)},
      {"a called deletion keeps the \"*\" of later sites", 400, refAt(400), other(400, 0) + ",*"},
      {"a site with only \"*\" is not written", 401, "", ""},
      {"an uncalled deletion leaves no \"*\"", 602, refAt(602), other(602, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = at("out.vcf.gz", c.pos);
    // Position 401 lies in the called deletion, but no sample has an ALT of its own there, so no
    // record may exist.
    if (c.ref.empty()) {
      EXPECT_TRUE(rec.empty());
      continue;
    }
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[3], c.ref);
    EXPECT_EQ(rec[4], c.alt);
  }
  auto snp = at("out.vcf.gz", 101);
  ASSERT_FALSE(snp.empty());
  // Each of the three inputs has DP=20 at this site, and the values add up to 60.
  EXPECT_EQ(info(snp, "DP"), "60");
  // AD is laid out over REF, a and t. S1 does not know t, so that place holds the 0 of its
  // <NON_REF>; for S3 it is the place of a that holds the 0.
  EXPECT_EQ(fmt(snp, 0, "AD"), "10,10,0");
  EXPECT_EQ(fmt(snp, 2, "AD"), "10,0,10");
  // With -c e bcftools stops with an error when a REF differs from the reference, so the status
  // checks the REF of every record, extended and trimmed ones included.
  ProcessResult check = run_shell("cd " + q(dir.path()) + " && bcftools norm -c e -f ref.fa out.vcf.gz -Ov -o /dev/null");
  EXPECT_EQ(check.status, 0) << check.err;
}

// Four inputs bring four different ALTs at one site, so the cap has something to drop and a tie to
// settle.
TEST_F(GVCFtyperRun, CapsTheAltAllelesByTheirScores) {
  // Scores -50, -10, -10, -10: the first two alleles stay.
  const std::string ins = refAt(101) + "A";
  // The first PL value, that of 0/0, is what varies: 50 for the first sample and 10 for the
  // others. The ALT of S1 is therefore the strongest, and the other three tie.
  gvcf("s1.g.vcf.gz", {"S1"}, {het(101, other(101, 0), 1, "50,0,500,600,600,1200")});
  gvcf("s2.g.vcf.gz", {"S2"}, {het(101, other(101, 1), 1, "10,0,500,600,600,1200")});
  gvcf("s3.g.vcf.gz", {"S3"}, {het(101, other(101, 2), 1, "10,0,500,600,600,1200")});
  gvcf("s4.g.vcf.gz", {"S4"}, {het(101, ins, 1, "10,0,500,600,600,1200")});
  // With a cap of 2 one place is left for the three tied alleles, and it goes to the one seen
  // first. A cap of 0 means no limit, so all four are written, in input order.
  struct Case {
    std::string option;
    std::string alt;
  } cases[] = {
      {"--max_alt_alleles 2", other(101, 0) + "," + other(101, 1)},
      {"--max_alt_alleles 0", other(101, 0) + "," + other(101, 1) + "," + other(101, 2) + "," + ins},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // Both confidence thresholds are set to 0, so that these weak calls are not held back and the
    // ALT list depends on the cap alone.
    ProcessResult r = run(c.option + " --emit_conf 0 --call_conf 0 out.vcf.gz s1.g.vcf.gz s2.g.vcf.gz s3.g.vcf.gz s4.g.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    auto rec = at("out.vcf.gz", 101);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[4], c.alt);
  }
}

// The depths are chosen so that the total shows where it came from.
TEST_F(GVCFtyperRun, CombinesDepthAndUnknownKeys) {
  const std::string alt = other(101, 0);
  // One record with two samples whose FORMAT depths are 5 and 6, 11 together, while INFO is left
  // to the case.
  auto two = [&](const std::string& infoText) {
    return Rec{101, 1, alt + ",<NON_REF>\t50\t.\t" + infoText + "\tGT:AD:DP:GQ:PL\t0/1:2,3,0:5:99:500,0,500,600,600,1200\t" +
                           "0/1:3,3,0:6:99:500,0,500,600,600,1200"};
  };
  // INFO DP is 12 against the samples' 11, so the two sources cannot be mistaken for each other.
  // With D=100 a prefix match on the key would give 100 instead of 11.
  struct Case {
    const char* name;
    std::string infoText;
    std::string dp;
  } cases[] = {
      {"INFO DP wins over the samples' DP", "DP=12", "12"},
      {"without INFO DP the samples' DP count", "XQ=1", "11"},
      {"a key that only starts like DP is not DP", "D=100", "11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gvcf("pair.g.vcf.gz", {"S1", "S2"}, {two(c.infoText)});
    ProcessResult r = run("out.vcf.gz pair.g.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    auto rec = at("out.vcf.gz", 101);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(info(rec, "DP"), c.dp);
  }
  // An INFO key no annotator knows is combined as the median.
  const char* xq[] = {"1.5", "2", "7"};
  std::string files;
  // Of 1.5, 2 and 7 the median is 2 and the mean 3.5, so the expected value rules out an average.
  for (int i = 0; i < 3; ++i) {
    std::string name = "x" + std::to_string(i) + ".g.vcf.gz";
    gvcf(name, {"X" + std::to_string(i)},
         {{101, 1, alt + ",<NON_REF>\t50\t.\tDP=20;XQ=" + xq[i] + "\tGT:AD:DP:GQ:PL\t0/1:10,10,0:20:99:500,0,500,600,600,1200"}});
    files += " " + name;
  }
  ProcessResult r = run("out.vcf.gz" + files);
  ASSERT_EQ(r.status, 0) << r.err;
  auto rec = at("out.vcf.gz", 101);
  ASSERT_FALSE(rec.empty());
  // Compared as a number, so that 2 and 2.000 both pass.
  EXPECT_DOUBLE_EQ(std::atof(info(rec, "XQ").c_str()), 2.0) << info(rec, "XQ");

  // A variant site with no depth anywhere is not written.
  gvcf("nodp.g.vcf.gz", {"S1"}, {{101, 1, alt + ",<NON_REF>\t50\t.\t.\tGT:PL\t0/1:500,0,500,600,600,1200"}});
  r = run("out.vcf.gz nodp.g.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  // The PL still shows a clear het call, so it is the lack of any DP, in INFO and in FORMAT alike,
  // that keeps the site out.
  EXPECT_TRUE(at("out.vcf.gz", 101).empty());
}

// A reference block says nothing (PL 0,0,0) where another sample has a
// variant: that sample is a no-call, and its block's MIN_DP, which the
// output header does not define, must not reach the record, or no VCF
// reader accepts the file.
TEST_F(GVCFtyperRun, NoCallSamplesCarryNoBlockOnlyFields) {
  gvcf("var.g.vcf.gz", {"S1"}, {het(301, other(301, 0))});
  // The block value has DP 20, GQ 0 and MIN_DP 18 with three equal PL values: there is depth, but
  // no genotype is preferred over another.
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("flat.g.vcf.gz"), gvcfText({"S2"}, {}, "0/0:20:0:18:0,0,0")));
  ProcessResult r = run("out.vcf.gz var.g.vcf.gz flat.g.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rec = at("out.vcf.gz", 301);
  ASSERT_FALSE(rec.empty());
  // Column 10 is the second sample, S2. It has reads but no evidence for a genotype, so it must
  // not be written as 0/0.
  EXPECT_EQ(vcfrun::split(rec[10], ':')[0], "./.");
  EXPECT_EQ(rec[8].find("MIN_DP"), std::string::npos) << rec[8];
  // Reading the whole file with bcftools tests what the comment above the test promises, beyond
  // the one key looked for here.
  ProcessResult view = run_shell("cd " + q(dir.path()) + " && bcftools view out.vcf.gz > /dev/null");
  EXPECT_EQ(view.status, 0) << view.err;
}

// FORMAT keys no annotator knows pass through, but values declared per
// allele or per genotype follow the written alleles: the <NON_REF> allele is
// gone and each input lists the joint site's alleles in its own order.
// Copied as they are, such values would have the wrong count or belong to
// other alleles, and bcftools would refuse the file.
TEST_F(GVCFtyperRun, PerAlleleAndPerGenotypeValuesFollowTheWrittenAlleles) {
  const std::string a0 = other(101, 0), a1 = other(101, 1);
  const std::string extra =
      "##FORMAT=<ID=XG,Number=G,Type=Integer,Description=\"Per genotype\">\n"
      "##FORMAT=<ID=XR,Number=R,Type=Integer,Description=\"Per allele\">\n"
      "##FORMAT=<ID=XA,Number=A,Type=Integer,Description=\"Per ALT allele\">\n"
      "##FORMAT=<ID=XS,Number=1,Type=Integer,Description=\"One value\">\n";
  // The values follow the order XG, XR, XA, XS. Each number is distinct within its field, so a
  // value that ends up at the wrong allele shows.
  auto write = [&](const std::string& name, const std::string& sample, const std::string& alt,
                   const std::string& values) {
    std::string text = gvcfText({sample}, {{101, 1, alt + ",<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:GQ:PL:XG:XR:XA:XS\t"
                                                      "0/1:10,10,0:20:99:500,0,500,600,600,1200:" + values}});
    // The declarations go in ahead of the first ##INFO line, which keeps them inside the header
    // and before the column line.
    text.insert(text.find("##INFO"), extra);
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(name), text));
  };
  write("s1.g.vcf.gz", "S1", a0, "0,1,2,3,4,5:10,11,19:7,9:4");
  // S2 lists REF, a1, <NON_REF>, the written site REF, a0, a1. Written alleles 0, 1, 2 are thus
  // S2's 0, 2, 1, and written genotypes 0/0, 0/1, 1/1, 0/2, 1/2, 2/2 are its 0/0, 0/2, 2/2, 0/1,
  // 1/2, 1/1, at places 0, 3, 5, 1, 4, 2 of its own list. XG values equal their places, so that is
  // the expected row. XR 20,21,29 becomes 20,29,21 in the same way.
  write("s2.g.vcf.gz", "S2", a1, "0,1,2,3,4,5:20,21,29:7,9:4");
  struct Case {
    const char* name;
    std::string inputs, alts;
    std::vector<std::map<std::string, std::string>> samples;
  } cases[] = {
      // S2's own ALT is the joint site's second; the first takes its <NON_REF>
      // values (genotype 0/1 over the written alleles is S2's 0/2, and so on).
      {"two samples, two ALTs",
       "s1.g.vcf.gz s2.g.vcf.gz",
       a0 + "," + a1,
       {{{"XG", "0,1,2,3,4,5"}, {"XR", "10,11,19"}, {"XA", "7,9"}, {"XS", "4"}},
        {{"XG", "0,3,5,1,4,2"}, {"XR", "20,29,21"}, {"XA", "9,7"}, {"XS", "4"}}}},
      {"one sample: <NON_REF> dropped",
       "s1.g.vcf.gz",
       a0,
       {{{"XG", "0,1,2"}, {"XR", "10,11"}, {"XA", "7"}, {"XS", "4"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = run("out.vcf.gz " + c.inputs);
    ASSERT_EQ(r.status, 0) << r.err;
    auto rec = at("out.vcf.gz", 101);
    ASSERT_FALSE(rec.empty());
    // The per-allele values below mean something only against this ALT order, so a different order
    // ends the test here.
    ASSERT_EQ(rec[4], c.alts);
    for (size_t k = 0; k < c.samples.size(); ++k)
      for (const auto& [key, value] : c.samples[k]) EXPECT_EQ(fmt(rec, k, key), value) << "sample " << k << " " << key;
    ProcessResult norm =
        run_shell("cd " + q(dir.path()) + " && bcftools norm -c e -f ref.fa -Ou -o /dev/null out.vcf.gz");
    EXPECT_EQ(norm.status, 0) << norm.err;
  }
}

// One input with three kinds of stretch, run once per emit mode over the same ten positions.
TEST_F(GVCFtyperRun, EmitModesChooseTheSiteSets) {
  // Positions 101-110: S1 has a SNP at 105; blocks are confident at 101-104
  // and carry no information at 106-110.
  std::string text = gvcfText({"S1"}, {});
  // The data lines are written by hand because gvcfText gives its blocks one shared value, and
  // here the block before the SNP must be confident and the one after it empty.
  std::string body = "chr1\t1\t.\t" + refAt(1) + "\t<NON_REF>\t.\t.\tEND=104\tGT:DP:GQ:MIN_DP:PL\t0/0:20:60:20:0,60,600\n" +
                     "chr1\t105\t.\t" + refAt(105) + "\t" + other(105, 0) +
                     ",<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:GQ:PL\t0/1:10,10,0:20:99:500,0,500,600,600,1200\n" +
                     "chr1\t106\t.\t" + refAt(106) + "\t<NON_REF>\t.\t.\tEND=" + std::to_string(kLen) +
                     "\tGT:DP:GQ:MIN_DP:PL\t0/0:0:0:0:0,0,0\n";
  // Keeps the header and replaces the records. The search text has tabs around the position, so it
  // cannot match the contig line.
  text = text.substr(0, text.find("chr1\t1\t")) + body;
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("m.g.vcf.gz"), text));
  // Each mode's sites include those of the mode before it: the variant alone, then the four
  // confident reference positions, then the five without information too.
  struct Case {
    const char* mode;
    std::vector<int> positions;
  } cases[] = {
      {"variant", {105}},
      {"confident", {101, 102, 103, 104, 105}},
      {"ALL", {101, 102, 103, 104, 105, 106, 107, 108, 109, 110}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The interval starts and ends inside blocks, so the run has to cut the blocks 1-104 and
    // 106-3000 to 101-110 and write one record per position.
    ProcessResult r = run(std::string("--emit_mode ") + c.mode + " out.vcf.gz m.g.vcf.gz", 2, "--interval chr1:101-110");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> got;
    for (auto& rec : records("out.vcf.gz")) got.push_back(std::atoi(rec[1].c_str()));
    EXPECT_EQ(got, c.positions);
    if (std::string(c.mode) == "ALL") {
      auto rec = at("out.vcf.gz", 108);
      ASSERT_FALSE(rec.empty());
      // A site without any information has no quality to report, so QUAL is missing rather than 0.
      EXPECT_EQ(rec[5], ".");
    }
  }
}

// Two samples have a breakend with the same ALT text, so the haplotype in BNDHAP is what tells
// them apart.
TEST_F(GVCFtyperRun, MergesBreakendsByTheirHaplotypes) {
  const std::string shared = "ACGTTGCAACGTAGCTAGGCATCGA";
  // The reference base followed by a dot is how VCF writes a single breakend, one whose mate is
  // unknown.
  const std::string g = refAt(101) + ".";
  auto bnd = [&](const std::string& hap) {
    // BNDHAP is declared with one value per ALT. The comma at the end leaves an empty second value
    // for <NON_REF>.
    return Rec{101, 1, g + ",<NON_REF>\t50\t.\tDP=20;BNDHAP=" + hap + ",\tGT:AD:DP:GQ:PL\t0/1:10,10,0:20:99:500,0,500,600,600,1200"};
  };
  // Each haplotype is 30 bases: 5 of its own and 25 shared, or 11 of its own and 19 shared. The
  // merged one keeps just the shared end, so its 30M becomes 25M. Unmerged breakends stay as two
  // ALTs with the same text. The cases show that 25 is enough and 19 is not, and leave the exact
  // limit between them open.
  struct Case {
    const char* name;
    std::string hap1, hap2;
    std::string alt, bndhap;
  } cases[] = {
      {"25 shared bases merge", "CCCCC" + shared + "|30M", "TTTTT" + shared + "|30M", g, shared + "|25M"},
      {"19 shared bases do not", "CCCCCCCCCCC" + shared.substr(6) + "|30M", "TTTTTTTTTTT" + shared.substr(6) + "|30M",
       // equal lengths: the later input's breakend is taken first
       g + "," + g, "TTTTTTTTTTT" + shared.substr(6) + "|30M,CCCCCCCCCCC" + shared.substr(6) + "|30M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gvcf("b1.g.vcf.gz", {"S1"}, {bnd(c.hap1)});
    gvcf("b2.g.vcf.gz", {"S2"}, {bnd(c.hap2)});
    ProcessResult r = run("out.vcf.gz b1.g.vcf.gz b2.g.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    auto rec = at("out.vcf.gz", 101);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[4], c.alt);
    EXPECT_EQ(info(rec, "BNDHAP"), c.bndhap);
  }
  // A breakend without its haplotype has no place in the site.
  gvcf("b3.g.vcf.gz", {"S3"},
       {{101, 1, g + ",<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:GQ:PL\t0/1:10,10,0:20:99:500,0,500,600,600,1200"}});
  // The file without BNDHAP comes first, so its breakend would be the first ALT if it were taken
  // in; the ALT column must hold just the one from b1.
  ProcessResult r = run("out.vcf.gz b3.g.vcf.gz b1.g.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rec = at("out.vcf.gz", 101);
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec[4], g);
}

TEST_F(GVCFtyperRun, InconsistentLengthsEndTheRun) {
  // Three alleles need six PL values for a diploid sample, and this record has four.
  gvcf("bad.g.vcf.gz", {"S"}, {{1001, 1, other(1001, 0) + ",<NON_REF>\t50\t.\tDP=20\tGT:DP:PL\t0/1:20:0,10,100,20"}});
  ProcessResult r = run("out.vcf.gz bad.g.vcf.gz");
  EXPECT_EQ(r.status, 255);
  // The message names the site and the sample, so the bad record can be found among many inputs.
  EXPECT_NE(r.err.find("Error: Inconsistent PL length at chr1:1001 for sample S"), std::string::npos) << r.err;
}

// Both ways of reading the inputs are tried, the one by shards and the stream that --io_threads
// selects, since each has to notice a broken line.
TEST_F(GVCFtyperRun, LinesCutShortEndTheRunOnBothPaths) {
  // Another sample's call at the same site makes it one to genotype.
  gvcf("good.g.vcf.gz", {"T"}, {het(1001, other(1001, 1))});
  // The first line ends after five columns. The second has nine, with FORMAT broken off and no
  // sample column at all.
  struct Case {
    const char* name;
    std::string rest;
  } cases[] = {
      {"cut after ALT", other(1001, 0)},
      {"cut inside FORMAT", other(1001, 0) + ",<NON_REF>\t50\t.\tDP=20\tGT:D"},
  };
  for (const Case& c : cases)
    for (const char* path : {"", "--io_threads 2"}) {
      SCOPED_TRACE(std::string(c.name) + " " + path);
      // Written anew for each path, so that the second run does not depend on what the first one
      // left.
      gvcf("bad.g.vcf.gz", {"S"}, {{1001, 1, c.rest}});
      ProcessResult r = run(std::string(path) + " out.vcf.gz good.g.vcf.gz bad.g.vcf.gz");
      EXPECT_EQ(r.status, 255) << r.err;
      EXPECT_NE(r.err.find("Error: Corrupted vcf file bad.g.vcf.gz"), std::string::npos) << r.err;
    }
}

// The faults sit in the column line or in the contig names, and the message must name the file at
// fault, not the good one given before it.
TEST_F(GVCFtyperRun, InputsItCannotReadWholeEndTheRunNamingTheFile) {
  gvcf("good.g.vcf.gz", {"T"}, {het(1001, other(1001, 1))});
  const std::string text = gvcfText({"S"}, {het(1001, other(1001, 0))});
  // Has to match the column line that gvcfText writes for sample S to the letter, or the
  // replacements below find nothing to replace.
  const std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
  // Changes the first match. If the text is absent, find returns npos and replace throws, so a
  // case cannot pass unnoticed on an unchanged file.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const int columnLine = 17;  // the header's lines, the column line last
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"column line with blanks", replaced(columns, "#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT S\n"),
       "Error: Invalid header in vcf file bad.g.vcf.gz: its #CHROM line does not name the columns"},
      {"column line cut short", replaced(columns, "#CHROM\tPOS\tID\n"),
       "Error: Invalid header in vcf file bad.g.vcf.gz: its #CHROM line does not name the columns"},
      {"column line missing", replaced(columns, ""),
       "Error: Invalid header in vcf file bad.g.vcf.gz: it has no #CHROM line before its records\n"},
      {"a sample the records lack", replaced(columns, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\tU\n"),
       "Error: Corrupted vcf file bad.g.vcf.gz, line " + std::to_string(columnLine + 1) +
           ": the line has fewer columns than the #CHROM line\n"},
      {"records on a contig the reference lacks",
       text + "chr17\t5\t.\tA\t<NON_REF>\t.\t.\tEND=9\tGT:DP:GQ:MIN_DP:PL\t0/0:20:60:20:0,60,600\n",
       "Error: The vcf file bad.g.vcf.gz has records on contigs that are not in the reference: chr17 (1 in all)\n"},
  };
  for (const Case& c : cases)
    for (const char* path : {"", "--io_threads 2"}) {
      // The same message is expected on both paths, so the check may not depend on how the records
      // are read.
      SCOPED_TRACE(std::string(c.name) + " " + path);
      ASSERT_TRUE(vcfrun::write_vcf(dir.file("bad.g.vcf.gz"), c.text));
      ProcessResult r = run(std::string(path) + " out.vcf.gz good.g.vcf.gz bad.g.vcf.gz");
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// One run with a single thread and the default layout serves as the yardstick for all the others.
TEST_F(GVCFtyperRun, OutputDoesNotDependOnThreadsShardsOrInputOrder) {
  // S1's deletion at 399 crosses the shard seam at 400 (0-based) of the
  // 200-base layout; S2 has a SNP inside it, where S1 contributes "*".
  gvcf("s1.g.vcf.gz", {"S1"},
       {het(101, other(101, 0)), het(399, refAt(399), 4), het(1199, refAt(1199), 6), het(2001, other(2001, 1))});
  // The SNPs at 1201 and 1202 lie inside S1's deletion from 1199, which removes 1200 to 1204.
  gvcf("s2.g.vcf.gz", {"S2"}, {het(101, other(101, 1)), het(401, other(401, 0)), het(1201, other(1201, 2)),
                                het(1202, other(1202, 0))});
  gvcf("s3.g.vcf.gz", {"S3"}, {het(402, other(402, 1)), het(2001, other(2001, 1))});
  ProcessResult r = run("out.vcf.gz s1.g.vcf.gz s2.g.vcf.gz s3.g.vcf.gz", 1);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string reference = stripped("out.vcf.gz");
  auto star = at("out.vcf.gz", 401);
  ASSERT_FALSE(star.empty());
  // Makes sure the yardstick itself has the "*" at 401, since the comparisons below would also
  // hold if every run lost it alike.
  EXPECT_EQ(star[4], other(401, 0) + ",*");
  // Layouts of 200 and 400 bases put a border inside the deletions. The one of 1201 bases puts it
  // between the SNPs at 1201 and 1202, so the deletion has to be known on both sides.
  struct Case {
    int threads;
    std::string driverArgs;
  } cases[] = {{2, ""}, {8, ""}, {3, "--traverse_param 200/50"}, {8, "--traverse_param 400/7"},
               {2, "--traverse_param 1201/100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " " + c.driverArgs);
    ProcessResult p = run("out2.vcf.gz s1.g.vcf.gz s2.g.vcf.gz s3.g.vcf.gz", c.threads, c.driverArgs);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(stripped("out2.vcf.gz"), reference);
    // The regions span the deletion at 399, the one at 1199 and a single SNP. The index written by
    // the run must find the same lines as one that tabix builds for a copy of the file.
    for (const char* region : {"chr1:300-500", "chr1:1190-1210", "chr1:2001"}) {
      ProcessResult ours = run_shell("cd " + q(dir.path()) + " && tabix out2.vcf.gz " + region);
      ProcessResult theirs = run_shell("cd " + q(dir.path()) + " && cp out2.vcf.gz copy.vcf.gz && tabix -f -p vcf copy.vcf.gz && tabix copy.vcf.gz " + region);
      EXPECT_EQ(ours.out, theirs.out) << region;
    }
  }
  // Inputs in another order: the same records once the columns are put back.
  r = run("out3.vcf.gz s3.g.vcf.gz s1.g.vcf.gz s2.g.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  // The -s option puts the sample columns into one order and -H leaves out the headers, which
  // differ. In both input orders S1 comes before S2, so the two different ALTs at 101 appear in
  // the same order as well.
  ProcessResult x = run_shell("cd " + q(dir.path()) + " && bcftools view -H -s S1,S2,S3 out.vcf.gz");
  ProcessResult y = run_shell("cd " + q(dir.path()) + " && bcftools view -H -s S1,S2,S3 out3.vcf.gz");
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(x.out, y.out);
  ProcessResult check = run_shell("cd " + q(dir.path()) + " && bcftools norm -c e -f ref.fa out.vcf.gz -Ov -o /dev/null");
  EXPECT_EQ(check.status, 0) << check.err;
}

// The partial files of a scattered run merge into the one-process output; a
// set of them with one missing, out of order or given twice, or whose
// headers lack the contig lines or their lengths, is refused before any
// output, a sample group's included, is made.
TEST_F(GVCFtyperRun, MergeRefusesSetsOfPiecesWithOneMissing) {
  // One site falls into each of the three shards, so a piece left out or used twice changes the
  // records.
  gvcf("s1.g.vcf.gz", {"S1"}, {het(101, other(101, 0)), het(1500, other(1500, 1)), het(2501, other(2501, 2))});
  gvcf("s2.g.vcf.gz", {"S2"}, {het(101, other(101, 1)), het(2501, other(2501, 0))});
  ProcessResult r = run("whole.vcf.gz s1.g.vcf.gz s2.g.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  // The shards adjoin without gap or overlap and together cover chr1 from 1 to 3000.
  const std::vector<std::string> shards{"chr1:1-1000", "chr1:1001-2000", "chr1:2001-3000"};
  std::vector<std::string> parts;
  for (const std::string& shard : shards) {
    parts.push_back(dir.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
    r = run(q(parts.back()) + " s1.g.vcf.gz s2.g.vcf.gz", 2, "--shard " + shard);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Passes neither a reference nor reads, because a merge is refused when it gets them. Extra
  // words go before --merge; the output comes first after it and the pieces follow in the given
  // order.
  const auto merge = [](const std::string& out, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& words = {}) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", "GVCFtyper"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.insert(argv.end(), {"--merge", out});
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return run_process(argv);
  };
  r = merge(dir.file("merged.vcf.gz"), parts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(records("merged.vcf.gz"), records("whole.vcf.gz"));
  // Two empty lists would be equal too, so the count shows that the comparison had records to
  // compare.
  EXPECT_EQ(records("merged.vcf.gz").size(), 3u);
  piecesets::expect_refused(piecesets::refused("GVCFtyper", parts, shards, "chr1:1-1000", "chr1:2001-3000",
                                                   dir.file("merged.vcf.gz")), 255,
                            dir.file("refused.vcf.gz"),
                            [&](const std::string& out, const std::vector<std::string>& inputs) {
                              return merge(out, inputs);
                            });
  piecesets::expect_refused(piecesets::without_contig_lengths("GVCFtyper", parts, shards), 255,
                            dir.file("refused.vcf.gz"),
                            [&](const std::string& out, const std::vector<std::string>& inputs) {
                              return merge(out, inputs);
                            });
  const std::string groups = dir.file("groups.txt"), g1 = dir.file("g1.vcf.gz"), g2 = dir.file("g2.vcf.gz");
  write_file(groups, g1 + "\tS1\n" + g2 + "\tS2\n");
  r = merge(dir.file("split.vcf.gz"), {parts[1], parts[2]}, {"--split_by_sample", groups});
  EXPECT_EQ(r.status, 255) << r.err;
  // The first piece is left out, so the set starts at chr1:1001, and the message names the file
  // that now comes first.
  EXPECT_NE(r.err.find("the first partial file " + parts[1]), std::string::npos) << r.err;
  for (const std::string& made : {dir.file("split.vcf.gz"), g1, g2}) EXPECT_FALSE(std::ifstream(made).good()) << made;
  // A whole set whose middle piece breaks off after its header fails once
  // the group files are open: neither they nor the output stay, nor their
  // indexes, nor a user's file beside a group file.
  const std::string broken = dir.file("broken.vcf.gz");
  // Builds the broken piece from two compressed parts: the full header, then the first 30 bytes of
  // the data, which end inside the piece's single record at 1500. The index of the intact piece is
  // copied beside it, so that the set looks whole until the records are read.
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && zcat " + q(parts[1]) + " > b.txt && grep '^#' b.txt | bgzip -c > " +
                      q(broken) + " && grep -v '^#' b.txt | head -c 30 | bgzip -c >> " + q(broken) + " && cp " + q(parts[1] + ".tbi") +
                      " " + q(broken + ".tbi"))
                .status,
            0);
  // A file that shares the group file's name up to a suffix the run does not write. Cleaning up by
  // name prefix would delete it.
  write_file(g1 + ".md5", "a user's file");
  r = merge(dir.file("split.vcf.gz"), {parts[0], broken, parts[2]}, {"--split_by_sample", groups});
  EXPECT_EQ(r.status, 255) << r.err;
  // A message about what the piece covers would mean that the set was refused before the group
  // files were opened, and the cleanup would not have been tested.
  EXPECT_EQ(r.err.find("partial file " + broken + " covers"), std::string::npos) << r.err;
  for (const std::string& made : {dir.file("split.vcf.gz"), g1, g2})
    for (const char* suffix : {"", ".tbi", ".idx"})
      EXPECT_FALSE(std::ifstream(made + suffix).good()) << made + suffix;
  EXPECT_EQ(read_file(g1 + ".md5"), "a user's file");
}

// With sample groups, a --shard run writes its one piece with every sample
// and none of the group files, which the merge with the same groups writes:
// the piece run says so in one line, and the merge's files equal the
// one-process run's.
TEST_F(GVCFtyperRun, ShardRunsWithSampleGroupsLeaveTheSplitToTheMerge) {
  gvcf("s1.g.vcf.gz", {"S1"}, {het(101, other(101, 0)), het(1500, other(1500, 1)), het(2501, other(2501, 2))});
  gvcf("s2.g.vcf.gz", {"S2"}, {het(101, other(101, 1)), het(2501, other(2501, 0))});
  // Each line has an output file and a sample, separated by a tab. The names are relative and
  // resolve in the test's directory, where the runs take place.
  write_file(dir.file("groups.txt"), "g1.vcf.gz\tS1\ng2.vcf.gz\tS2\n");
  ProcessResult r = run("--split_by_sample groups.txt whole.vcf.gz s1.g.vcf.gz s2.g.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("--shard run"), std::string::npos) << r.err;
  // Read into memory now, because the group files are deleted below and the merge writes new ones
  // under the same names.
  const auto whole = records("whole.vcf.gz"), g1 = records("g1.vcf.gz"), g2 = records("g2.vcf.gz");
  ASSERT_EQ(g1.size(), 3u);
  // The header lines but the command lines: the ##reference line among them.
  const auto header = [&](const std::string& name) {
    // Hides the fixture's function of the same name inside this test: the command lines differ
    // between a one-process run and a merge, so they are left out before comparing.
    return run_shell("cd " + q(dir.path()) + " && bgzip -dc " + q(name) +
                     " | grep '^#' | grep -v '^##QuillmarCommandLine'")
        .out;
  };
  // Saved before the deletion for the same reason as the records.
  const std::map<std::string, std::string> headers{
      {"whole.vcf.gz", header("whole.vcf.gz")}, {"g1.vcf.gz", header("g1.vcf.gz")}, {"g2.vcf.gz", header("g2.vcf.gz")}};
  EXPECT_NE(headers.at("g1.vcf.gz").find("\n##reference=file://"), std::string::npos) << headers.at("g1.vcf.gz");
  // With the old files and their indexes gone, a group file found after a shard run can only have
  // been made by that run.
  for (const char* made : {"g1.vcf.gz", "g2.vcf.gz"}) {
    std::filesystem::remove(dir.file(made));
    std::filesystem::remove(dir.file(std::string(made) + ".tbi"));
  }
  std::string parts;
  int n = 0;
  for (const char* shard : {"chr1:1-1000", "chr1:1001-3000"}) {
    const std::string part = "part" + std::to_string(n++) + ".vcf.gz";
    SCOPED_TRACE(part);
    parts += " " + part;
    r = run("--split_by_sample groups.txt " + part + " s1.g.vcf.gz s2.g.vcf.gz", 2, std::string("--shard ") + shard);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = "GVCFtyper: a --shard run writes every sample to " + part +
                             " and no file per sample group; the merge with --split_by_sample writes the groups\n";
    const size_t at = r.err.find(line);
    EXPECT_NE(at, std::string::npos) << r.err;
    // Searching on from one character past the first match shows that the line is printed once,
    // not once per group or thread.
    EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << r.err;
    // Leaving off the first letter matches both Error and error.
    EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("g1.vcf.gz")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("g2.vcf.gz")));
    // The piece holds both samples although each belongs to another group, because the merge needs
    // them to write the group files.
    EXPECT_EQ(run_shell("bcftools query -l " + q(dir.file(part))).out, "S1\nS2\n");
  }
  // Runs without a reference, unlike run(). The list of parts starts with a blank, so it can be
  // appended directly.
  r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                " --algo GVCFtyper --split_by_sample groups.txt --merge merged.vcf.gz" + parts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("--shard run"), std::string::npos) << r.err;
  EXPECT_EQ(records("merged.vcf.gz"), whole);
  EXPECT_EQ(records("g1.vcf.gz"), g1);
  EXPECT_EQ(records("g2.vcf.gz"), g2);
  // Pairs each merged file with the one-process file whose saved header it must equal; the group
  // files have the same name on both sides.
  for (const auto& [made, want] :
       {std::pair{"merged.vcf.gz", "whole.vcf.gz"}, std::pair{"g1.vcf.gz", "g1.vcf.gz"},
        std::pair{"g2.vcf.gz", "g2.vcf.gz"}})
    EXPECT_EQ(header(made), headers.at(want)) << made;
  // A split output is no piece set: merged again, with the groups or
  // without, any of its files is refused, and nothing is written.
  for (const auto& [words, file] :
       {std::pair{"--split_by_sample groups.txt --merge again.vcf.gz merged.vcf.gz", "merged.vcf.gz"},
        std::pair{"--merge again.vcf.gz g2.vcf.gz", "g2.vcf.gz"}}) {
    SCOPED_TRACE(words);
    r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " --algo GVCFtyper " + words);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(std::string("Error: GVCFtyper: ") + file + " is a file of an output split by sample group "
                         "(its header defines INFO RECID): a split output is not a piece set and cannot be merged "
                         "again; merge the pieces it was made from (the outputs of the --shard runs), with "
                         "--split_by_sample to write the group files\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("again.vcf.gz")));
    // The group files of the earlier merge are still in place. A refused merge that names the same
    // groups must leave them as they were.
    EXPECT_EQ(records("g1.vcf.gz"), g1);
    EXPECT_EQ(records("g2.vcf.gz"), g2);
  }
}

// A scattered run over two contigs (chr2 a copy of chr1), cut at chr1's
// end: a merged file of either contig beside the other contig's pieces, or
// the two merged files, give the one-process output without a word; a piece
// missing next to a merged file, the merged files out of order or one given
// twice are refused.
TEST_F(GVCFtyperRun, TwoStepMergesJoinAtContigEdgesOnly) {
  // Replaces the one-contig reference from SetUp. Since chr2 has the same bases, refAt and other
  // hold for both contigs.
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}, {"chr2", ref}}));
  // Takes a one-contig gVCF, copies its records under the name chr2 and adds them after those of
  // chr1, in the order of the contig lines.
  auto twoContigs = [&](const std::string& name, const std::vector<std::string>& samples, const std::vector<Rec>& recs) {
    std::string text = gvcfText(samples, recs);
    // Start of the first data line; the newline in the search text keeps the match at the
    // beginning of a line.
    const size_t data = text.find("\nchr1\t") + 1;
    std::string second = text.substr(data);
    // Replaces four characters and leaves the tab. The changed text no longer matches, so the next
    // search from the same place moves on by itself.
    for (size_t at = 0; (at = second.find("chr1\t", at)) != std::string::npos;) second.replace(at, 4, "chr2");
    text.insert(text.find("#CHROM"), "##contig=<ID=chr2,length=" + std::to_string(kLen) + ">\n");
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(name), text + second));
  };
  twoContigs("s1.g.vcf.gz", {"S1"}, {het(101, other(101, 0)), het(1500, other(1500, 1)), het(2501, other(2501, 2))});
  twoContigs("s2.g.vcf.gz", {"S2"}, {het(101, other(101, 1)), het(2501, other(2501, 0))});
  ProcessResult r = run("whole.vcf.gz s1.g.vcf.gz s2.g.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  // Three sites on each of the two contigs.
  ASSERT_EQ(records("whole.vcf.gz").size(), 6u);
  // The cut falls right before the site at 1500, which is thus the first base of the second shard,
  // and the third cut falls at the end of chr1.
  const std::vector<std::string> shards{"chr1:1-1499", "chr1:1500-3000", "chr2:1-1499", "chr2:1500-3000"};
  std::vector<std::string> parts;
  for (const std::string& shard : shards) {
    parts.push_back(dir.file("cut" + std::to_string(parts.size()) + ".vcf.gz"));
    r = run(q(parts.back()) + " s1.g.vcf.gz s2.g.vcf.gz", 2, "--shard " + shard);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const auto merge = [](const std::string& out, const std::vector<std::string>& inputs) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", "GVCFtyper", "--merge", out};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return run_process(argv);
  };
  const std::string head = dir.file("chr1.vcf.gz"), tail = dir.file("chr2.vcf.gz");
  ASSERT_EQ(merge(head, {parts[0], parts[1]}).status, 0);
  ASSERT_EQ(merge(tail, {parts[2], parts[3]}).status, 0);
  // Provides both the valid mixtures of pieces and merged files and the ones to refuse, so the two
  // checks below work from the same files.
  const piecesets::TwoStep steps = piecesets::two_step("GVCFtyper", parts, shards, 2, head, tail);
  for (size_t k = 0; k < steps.valid.size(); ++k) {
    SCOPED_TRACE("two steps " + std::to_string(k));
    const std::string out = "two_steps" + std::to_string(k) + ".vcf.gz";
    r = merge(dir.file(out), steps.valid[k]);
    ASSERT_EQ(r.status, 0) << r.err;
    // The result must be right and also come without a warning, since these sets leave nothing
    // out.
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_EQ(records(out), records("whole.vcf.gz"));
  }
  piecesets::expect_refused(steps.refused, 255, dir.file("refused.vcf.gz"), merge);
  // Pieces indexed again by other programs, the pieces written plain and
  // sets of both forms merge as the driver's own pieces do, into either
  // form; a piece without an index the merge reads, or with a comment line
  // after its last record, is refused.
  piecesets::expect_merged_alike(piecesets::reindexed(parts, steps.valid[0]), dir.file("alike.vcf.gz"), merge);
  std::vector<std::string> plainParts;
  // The same shards run once more with a .vcf name, which gives the uncompressed form of each
  // piece.
  for (const std::string& shard : shards) {
    plainParts.push_back(dir.file("plain" + std::to_string(plainParts.size()) + ".vcf"));
    r = run(q(plainParts.back()) + " s1.g.vcf.gz s2.g.vcf.gz", 2, "--shard " + shard);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const piecesets::FormSets forms = piecesets::mixed_forms(parts, plainParts);
  piecesets::expect_merged_alike(forms.intoBgzip, dir.file("forms.vcf.gz"), merge);
  piecesets::expect_merged_alike(forms.intoPlain, dir.file("forms.vcf"), merge);
  std::vector<piecesets::Case> unreadable = piecesets::without_merge_index("GVCFtyper", parts, 1);
  unreadable.push_back(piecesets::comment_after_records("GVCFtyper", parts, 1, "chr1"));
  unreadable.push_back(piecesets::comment_after_records("GVCFtyper", parts, 1, "chr1", true));
  piecesets::expect_refused(unreadable, 255, dir.file("refused_unreadable.vcf.gz"), merge);
  // Whole runs over some of the pieces' shards stand for those pieces.
  const auto runOver = [&](size_t k) {
    // Makes the run for a shard once and returns the same file on later calls, as several sets
    // below use the same stretch.
    const std::string out = "over" + std::to_string(k) + ".vcf.gz";
    if (!std::filesystem::exists(dir.file(out))) {
      // The stretch is given with --interval instead of --shard, so the output is that of a whole
      // run over a limited region and not a piece.
      ProcessResult made = run(q(dir.file(out)) + " s1.g.vcf.gz s2.g.vcf.gz", 2, "--interval " + shards[k]);
      // A fatal assertion cannot be used in a lambda that returns a value, so a failed run is
      // recorded here and the path is returned regardless.
      EXPECT_EQ(made.status, 0) << made.err;
    }
    return dir.file(out);
  };
  for (const piecesets::WholeRunSet& set : piecesets::whole_run_sets()) {
    SCOPED_TRACE(set.name);
    r = merge(dir.file("runs.vcf.gz"), piecesets::with_whole_runs(parts, set, runOver));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_EQ(records("runs.vcf.gz"), records("whole.vcf.gz"));
  }
  // Runs whose covers overlap are refused; a set that leaves a stretch out
  // at either end merges with a word.
  r = run(q(dir.file("overlap.vcf.gz")) + " s1.g.vcf.gz s2.g.vcf.gz", 2, "--interval chr1:1001-3000");
  ASSERT_EQ(r.status, 0) << r.err;
  // The two runs cover 1-1499 and 1001-3000, so they share 1001-1499, the stretch given last.
  piecesets::expect_refused(piecesets::overlapping("GVCFtyper",
                                                   {runOver(0), "chr1:1-1499", dir.file("overlap.vcf.gz"),
                                                    "chr1:1001-3000", "chr1:1001-1499"},
                                                   merge),
                            255, dir.file("refused.vcf.gz"), merge);
  piecesets::expect_warned(piecesets::ends_left_out("GVCFtyper", parts, runOver, "chr1:1-1499", "chr2:1500-3000"),
                           dir.file("ends.vcf.gz"), merge);
}

// Every kind of file the GVCFtyper writes typing the bundled example's
// one-process gVCF (-v), pieces, whole runs and merged files of either form
// (piecesets::valid_sets): each valid set of them merges to the one-process
// run, and every merge's output merged again alone gives itself.
TEST_F(GVCFtyperRun, ValidSetsOfEveryKindOfFileMergeToTheOneProcessRun) {
  const std::string sample = dir.file("example.g.vcf.gz");
  // The helper returns a function that takes the output path and extra words; it is called at once
  // to make the input that the GVCFtyper runs below read with -v.
  const ProcessResult made = piecesets::example_call("Haplotyper", {"--emit_mode", "gvcf"})(sample, {});
  ASSERT_EQ(made.status, 0) << made.err;
  piecesets::expect_valid_sets_merge(dir.file("valid_"), ".vcf.gz",
                                     piecesets::fai_contigs(piecesets::example_file("ref.fa.fai")),
                                     piecesets::example_call("GVCFtyper", {"-v", sample}, false),
                                     piecesets::driver_merge("GVCFtyper"));
}

TEST_F(GVCFtyperRun, ZeroMediansPrintAlikeWhateverTheInputOrder) {
  // The median of three values of which two are zeros of either sign is
  // whichever zero sorted second: the order of the inputs chose its sign.
  auto withInfo = [&](int pos, const std::string& alt, const std::string& infos) {
    return Rec{pos, 1, alt + ",<NON_REF>\t50\t.\tDP=20;" + infos + "\tGT:AD:DP:GQ:PL\t0/1:10,10,0:20:99:500,0,500,600,600,1200"};
  };
  auto write = [&](const std::string& name, const std::string& sample, const std::string& infos) {
    std::string text = gvcfText({sample}, {withInfo(501, other(501, 0), infos)});
    // The two keys are not in the shared header, so their declarations are added before its first
    // ##INFO line.
    text.insert(text.find("##INFO="),
                "##INFO=<ID=MQRankSum,Number=1,Type=Float,Description=\"Mapping quality rank sum\">\n"
                "##INFO=<ID=ReadPosRankSum,Number=1,Type=Float,Description=\"Read position rank sum\">\n");
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(name), text));
  };
  // Sorted, MQRankSum has its two zeros first and then 1.5, and ReadPosRankSum has -2 first and
  // then its two zeros. The middle value is a zero in both, and as 0.0 and -0.0 compare equal,
  // sorting does not settle which sign it has.
  write("z1.g.vcf.gz", "Z1", "MQRankSum=0.000;ReadPosRankSum=-0.000");
  write("z2.g.vcf.gz", "Z2", "MQRankSum=-0.000;ReadPosRankSum=0.000");
  write("z3.g.vcf.gz", "Z3", "MQRankSum=1.500;ReadPosRankSum=-2.000");
  // The signed zeros come in both orders, and the nonzero value stands once at the front and twice
  // at the end.
  const std::vector<std::string> orders = {"z1.g.vcf.gz z2.g.vcf.gz z3.g.vcf.gz", "z2.g.vcf.gz z1.g.vcf.gz z3.g.vcf.gz",
                                           "z3.g.vcf.gz z2.g.vcf.gz z1.g.vcf.gz"};
  std::string first;
  for (size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(orders[i]);
    const std::string out = "zero" + std::to_string(i) + ".vcf.gz";
    ProcessResult r = run(out + " " + orders[i]);
    ASSERT_EQ(r.status, 0) << r.err;
    auto site = at(out, 501);
    ASSERT_FALSE(site.empty());
    // Compared as text, because a numeric comparison would accept -0.000 too.
    EXPECT_EQ(info(site, "MQRankSum"), "0.000");
    EXPECT_EQ(info(site, "ReadPosRankSum"), "0.000");
    // Puts the sample columns back into one order, so that the whole records can be compared
    // across the runs and not just these two keys.
    ProcessResult put = run_shell("cd " + q(dir.path()) + " && bcftools view -H -s Z1,Z2,Z3 " + q(out));
    ASSERT_EQ(put.status, 0) << put.err;
    if (i == 0) first = put.out;
    EXPECT_EQ(put.out, first);
  }
}

}  // namespace
