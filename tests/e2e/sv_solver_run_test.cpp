// SVSolver through whole driver runs: its help, every refusal with its
// message and status, and an output that bcftools reads and whose index
// answers region queries as tabix's own index of the same file does, also
// from a header or a reference that lists the contigs in another order (the
// records keep the input's order, which the output lists its contigs in) and
// from a header that lacks contig lines (the output lists every contig of
// its records, with the reference's length).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/vcf_faults.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;
using samrun::revcomp;

class SVSolverRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", samrun::bases(5000, 1)}, {"c2", samrun::bases(4000, 2)}}));
    std::string vcf =
        "##fileformat=VCFv4.2\n"
        "##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Breakend haplotype\">\n"
        "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
        "##contig=<ID=c1,length=5000>\n##contig=<ID=c2,length=4000>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
    // Pairs of breakends whose haplotypes overlap by 40 bases, and single
    // ones, along both contigs; one record spans the first window edge, and
    // one (c2:4001) starts right past the last base of its contig.
    for (int i = 0; i < 40; ++i) {
      const std::string x = samrun::clean_bases(40, 100 + i);
      const int p1 = 50 + 95 * i, p2 = 4001 - 90 * i;
      lines.push_back({i % 2 ? "c2" : "c1", p1, "A\tA.\t.\tPASS\tBNDHAP=" + revcomp(x) + "|40M\tAD\t0,4"});
      lines.push_back({i % 3 ? "c1" : "c2", p2, "C\t.C\t.\tPASS\tBNDHAP=" + revcomp(x) + "\tAD\t0,4"});
      lines.push_back({"c1", 75 + 110 * i, "G\tG.\t.\tPASS\tBNDHAP=" + samrun::clean_bases(40, 500 + i) + "\tAD\t0,4"});
    }
    lines.push_back({"c1", 995, "ACGTACGTAC\tA.\t.\tPASS\tBNDHAP=" + samrun::clean_bases(40, 900) + "\tAD\t0,9"});
    std::sort(lines.begin(), lines.end());
    for (const Line& l : lines) vcf += l.chrom + "\t" + std::to_string(l.pos) + "\t.\t" + l.rest + "\n";
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("in.vcf.gz"), vcf));
  }

  // A command in the fixture's folder.
  ProcessResult sh(const std::string& command) { return run_shell("cd " + q(dir.path()) + " && " + command); }
  ProcessResult driver(const std::string& words) { return sh(q(QM_DRIVER_PATH) + " " + words); }

  struct Line {
    std::string chrom;
    int pos;
    std::string rest;
    bool operator<(const Line& o) const { return chrom != o.chrom ? chrom < o.chrom : pos < o.pos; }
  };
  std::vector<Line> lines;
  TempDir dir;
};

TEST_F(SVSolverRun, HelpShowsTheUsageAndOnlyTheInputOption) {
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo SVSolver");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Usage for SVSolver:\n  driver -r reference.fasta [driver_options] \\\n"
                       "         --algo SVSolver [algo_options] output.vcf[.gz]\n\n"
                       "Options for SVSolver:\n"
                       "  -v, --vcf             Input VCF file\n"),
            std::string::npos)
      << r.err;
  for (const char* hidden : {"min_support", "min_match", "max_insertion", "max_overlap", "dump_matches"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  EXPECT_NE((list.out + list.err).find("SVSolver"), std::string::npos);
}

TEST_F(SVSolverRun, RefusalsNameTheirCause) {
  struct Case {
    std::string words;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {"-r ref.fa --algo SVSolver --vcf in.vcf.gz --bogus 1 out.vcf", 1, "SVSolver: unknown option"},
      {"-r ref.fa --algo SVSolver --vcf in.vcf.gz", 1, "SVSolver: missing output file"},
      // A second output word was dropped without a word.
      {"-r ref.fa --algo SVSolver --vcf in.vcf.gz out.vcf other.vcf", 1, "SVSolver: extra argument after output"},
      {"--algo SVSolver --vcf in.vcf.gz out.vcf", 1, "Error: SVSolver: Missing reference"},
      {"-r ref.fa --algo SVSolver --vcf in.vcf.gz --min_match abc out.vcf", 1, "SVSolver: invalid min_match abc"},
      {"-r ref.fa --algo SVSolver --vcf in.vcf.gz --max_overlap -1 out.vcf", 1, "SVSolver: invalid max_overlap -1"},
      {"-r ref.fa --algo SVSolver out.vcf", 1, "SVSolver: missing input file"},
      {"-r ref.fa --algo SVSolver --vcf absent.vcf.gz out.vcf", -1, "absent.vcf.gz"},
      {"-r ref.fa --shard c1:1-1000 --algo SVSolver --vcf in.vcf.gz out.vcf", -1,
       "Algo SVSolver does not support sharded traversal mode"},
  };
  // A caller's file without its breakend haplotypes pairs nothing.
  std::string bare = read_file(dir.file("in.vcf.gz.txt"));
  const size_t def = bare.find("##INFO=<ID=BNDHAP");
  bare.erase(def, bare.find('\n', def) + 1 - def);
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("nohap.vcf.gz"), bare));
  cases.push_back({"-r ref.fa --algo SVSolver --vcf nohap.vcf.gz out.vcf", 1,
                   "SVSolver: input vcf nohap.vcf.gz does not define INFO/BNDHAP"});
  // Records on a contig neither the header nor the reference gives a length.
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("only1.vcf.gz"), with_contig_lines(read_file(dir.file("in.vcf.gz.txt")), {"c1"})));
  ASSERT_EQ(sh("samtools faidx ref.fa c1 > ref1.fa && samtools faidx ref1.fa").status, 0);
  cases.push_back({"-r ref1.fa --algo SVSolver --vcf only1.vcf.gz out.vcf", 1,
                   "SVSolver: input vcf only1.vcf.gz has records on contig c2, which neither its header nor the "
                   "reference lists"});
  // Records past the end of a contig whose length, the header not listing
  // it, comes from a reference where it is shorter.
  ASSERT_TRUE(samrun::write_reference(dir.file("short.fa"), {{"c1", samrun::bases(5000, 1)}, {"c2", samrun::bases(3000, 2)}}));
  cases.push_back({"-r short.fa --algo SVSolver --vcf only1.vcf.gz out.vcf", -1,
                   "SVSolver: input vcf only1.vcf.gz has a record at c2:3185, past the end of c2 (3000 bases)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    ProcessResult r = driver(c.words);
    if (c.status >= 0) EXPECT_EQ(r.status, c.status);
    else EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(run_shell("test -s " + q(dir.file("out.vcf"))).status, 0);
  }
}

// Every fault of the table ends the run with the file, the line and the
// fault, instead of being copied into the output; what the format frowns on
// but other readers take is read with a warning.
TEST_F(SVSolverRun, EveryFaultOfTheVcfTableEndsTheRun) {
  vcffaults::expectEveryFaultRefused(
      read_file(dir.file("in.vcf.gz.txt")), "bad.vcf.gz",
      [&](const std::string& text) { ASSERT_TRUE(vcfrun::write_vcf(dir.file("bad.vcf.gz"), text)); },
      [&] { return driver("-r ref.fa --algo SVSolver -v bad.vcf.gz bad_out.vcf.gz"); });
  vcffaults::expectEveryToleratedRead(
      read_file(dir.file("in.vcf.gz.txt")), "bad.vcf.gz",
      [&](const std::string& text) { ASSERT_TRUE(vcfrun::write_vcf(dir.file("bad.vcf.gz"), text)); },
      [&] { return driver("-r ref.fa --algo SVSolver -v bad.vcf.gz bad_out.vcf.gz"); });
}

TEST_F(SVSolverRun, PeersReadTheOutputAndItsIndex) {
  // A header, and a reference, that list c2 first: the records keep the
  // input's order, which the output lists its contigs in. Headers without
  // the line of c2, of c1 or of both: every record is written, and the
  // output lists both contigs with the reference's lengths, as the
  // ordinary output does.
  const std::string text = read_file(dir.file("in.vcf.gz.txt"));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("in21.vcf.gz"), with_contig_lines(text, {"c2", "c1"})));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("in1.vcf.gz"), with_contig_lines(text, {"c1"})));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("in2.vcf.gz"), with_contig_lines(text, {"c2"})));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("in0.vcf.gz"), with_contig_lines(text, {})));
  ASSERT_TRUE(contigorder::write_reordered_reference(dir.file("ref.fa"), dir.file("ref21.fa"), {"c2", "c1"}));
  struct Case {
    int threads;
    const char* out;
    const char* input = "in.vcf.gz";
    const char* reference = "ref.fa";
  };
  const Case cases[] = {
      {1, "out1.vcf.gz"},
      {4, "out4.vcf.gz"},
      {4, "h21.vcf.gz", "in21.vcf.gz"},
      {4, "r21.vcf.gz", "in.vcf.gz", "ref21.fa"},
      {4, "hr21.vcf.gz", "in21.vcf.gz", "ref21.fa"},
      {4, "h1.vcf.gz", "in1.vcf.gz"},
      {4, "h2.vcf.gz", "in2.vcf.gz"},
      {4, "h0.vcf.gz", "in0.vcf.gz"},
      {4, "hr0.vcf.gz", "in0.vcf.gz", "ref21.fa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string out = c.out;
    ProcessResult r = driver("-t " + std::to_string(c.threads) + " -r " + c.reference + " --algo SVSolver -v " +
                             c.input + " " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    contigorder::expect_listed_in_record_order(dir.file(out), {"c1", "c2"});
    ProcessResult view = sh("bcftools view -H " + out);
    ASSERT_EQ(view.status, 0) << view.err;
    // Every input record once, in input order; pairs rewritten.
    const std::string data = sh("zcat " + out + " | grep -v '^#' | cut -f1,2").out;
    std::string expected;
    for (const Line& l : lines) expected += l.chrom + "\t" + std::to_string(l.pos) + "\n";
    EXPECT_EQ(data, expected);
    EXPECT_EQ(std::stoi(sh("zcat " + out + " | grep -c BNDOVL=40").out), 80);
    ASSERT_EQ(sh("cp " + out + " copy.vcf.gz && tabix -f -p vcf copy.vcf.gz").status, 0);
    for (const char* region : {"c1", "c1:990-1000", "c1:1001-2000", "c2:100-3000", "c1:4000-5000"}) {
      SCOPED_TRACE(region);
      ProcessResult ours = sh(std::string("tabix ") + out + " " + region);
      ProcessResult theirs = sh(std::string("tabix copy.vcf.gz ") + region);
      EXPECT_EQ(ours.status, 0) << ours.err;
      EXPECT_EQ(ours.out, theirs.out);
    }
    if (c.threads == 4) {
      EXPECT_EQ(sh("zcat out1.vcf.gz | grep -v '^##QuillmarCommandLine' | md5sum").out,
                sh("zcat " + out + " | grep -v '^##QuillmarCommandLine' | md5sum").out);
    }
  }
}

}  // namespace
