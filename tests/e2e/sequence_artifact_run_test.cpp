// SequenceArtifactMetricsAlgo through whole driver runs: the counts of one
// hand-made substitution by read orientation and filters, the rows of a
// library without counts, context size 0, the six files and their first
// line, the refusals and usage; then the same tables as Picard's
// CollectSequencingArtifactMetrics, and identical files of all three
// capture, GC and artifact algos for any threads and shards.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/metrics_table.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The position in this array is the file number that rows() takes, so 0 is the pre-adapter detail
// table, 4 the error summary and 5 the OxoG table. Reordering the suffixes would make the tests
// read the wrong tables.
const char* const kSuffixes[6] = {".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics",
                                  ".bait_bias_detail_metrics",   ".bait_bias_summary_metrics",
                                  ".error_summary_metrics",      ".oxog_metrics"};

// The lines after the first '#' lines: the column line, then the rows.
std::vector<std::string> rows_of(const std::string& text) {
  // Blank lines and '#' lines are dropped wherever they stand, not just at the top. Element 0 of
  // the result is the column line, which is why the size checks below read 1 plus the number of
  // rows.
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// A reference of A with one G at 0-based 150; a read over it shows T there.
std::string reference() {
  // The odd base has 149 or more A bases on either side, so its context at size 1 is AGA and every
  // other base a read covers is an A. In 1-based SAM and VCF coordinates the site is position 151.
  std::string s(300, 'A');
  s[150] = 'G';
  return s;
}

// Builds one SAM line with 50 bases from POS 126, which is 0-based 125, so offset 25 falls on the
// site at 150. SEQ is written in reference direction whatever the flag says, as SAM requires, so
// the flag alone changes the orientation under test. The result is 49 matching A bases and one G>T
// mismatch. The default qualities 'I' are Q40, and qualAtSite changes the mismatch alone.
std::string read_rec(int flag, int mapq, int tlen, char qualAtSite = 'I', const std::string& tags = "\tRG:Z:g") {
  std::string seq = reference().substr(125, 50), qual(50, 'I');
  seq[25] = 'T';
  qual[25] = qualAtSite;
  return "r\t" + std::to_string(flag) + "\tc1\t126\t" + std::to_string(mapq) + "\t50M\t=\t200\t" +
         std::to_string(tlen) + "\t" + seq + "\t" + qual + tags + "\n";
}

// Each test gets its own directory with a one-contig reference and a small BAM, runs the driver
// there and reads the tables back by file number. The helpers preAdapterCounts() and errorRow()
// expect the output base to be "out".
class SequenceArtifactRun : public ::testing::Test {
 protected:
  // Unlike gtest's SetUp this takes arguments and is called by the tests themselves, several times
  // in some of them. A later call writes the same file names again, so the next driver run sees
  // the new input.
  void setUp(const std::string& ref, const std::string& readGroups, const std::string& records) {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", ref}}));
    // The contig length in the header comes from the reference just written, so the BAM and the
    // FASTA agree for any ref passed in.
    ASSERT_TRUE(metricsrun::write_sorted_bam(dir.path(), "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" +
                                                             std::to_string(ref.size()) + "\n" + readGroups + records));
  }

  // The algo words go in unquoted, so the shell splits them into separate options and the output
  // base. The cd lets those words use plain file names inside the test directory.
  ProcessResult driver(const std::string& algo, int threads = 2) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam --algo SequenceArtifactMetricsAlgo " + algo);
  }

  std::vector<std::string> rows(const std::string& base, int file) {
    return rows_of(read_file(dir.file(base + kSuffixes[file])));
  }

  // The pre-adapter detail counts of one substitution in one context.
  std::string preAdapterCounts(const std::string& ref, const std::string& alt, const std::string& context) {
    // Cells 2 to 4 are the reference base, the alternate base and the context, and cells 5 to 8
    // the PRO_REF, PRO_ALT, CON_REF and CON_ALT counts. The first match is returned, so with two
    // libraries the answer is that of the one listed first.
    for (const std::string& line : rows("out", 0)) {
      const std::vector<std::string> c = metricsrun::tab_cells(line);
      if (c.size() == 11 && c[2] == ref && c[3] == alt && c[4] == context)
        return c[5] + " " + c[6] + " " + c[7] + " " + c[8];
    }
    // This text equals no expected count string, so a missing row fails the comparison instead of
    // passing for a row of zeros.
    return "<no row>";
  }

  // k counts from 0 past the column line, in the order A>C, A>G, A>T, C>A, C>G, C>T. So 0 is A>C
  // and 3 is C>A. A table that is too short makes at() throw, which gtest reports as a failure.
  std::string errorRow(int k) { return rows("out", 4).at(size_t(k) + 1); }

  TempDir dir;
};

// The ID must match the RG:Z:g tag that read_rec() writes by default, as this ties the reads to
// sample s and library l.
const char* kGroup = "@RG\tID:g\tSM:s\tLB:l\n";

TEST_F(SequenceArtifactRun, OneSubstitutionByOrientationAndFilters) {
  struct Case {
    const char* name;
    std::string records;
    std::string options;
    std::string gtAga;  // PRO_REF PRO_ALT CON_REF CON_ALT of G>T in AGA
    std::string cToA;   // the C>A error-summary row
    std::string aToC;
  };
  // The error summary counts a base on both strands, so the 49 A bases of one accepted read give 2
  // * 49 = 98. The mismatch at the site belongs to another row and adds nothing here.
  const std::string counted = "A\tC\tA>C\t98\t0\t0.000000";
  const std::string none = "A\tC\tA>C\t0\t0\t0.000000";
  // Flags 99 (forward, first) and 147 (reverse, second) put the T in PRO_ALT, while 83 (reverse,
  // first) and 163 (forward, second) put it in CON_ALT. With tandem reads 147 changes sides.
  // Adding 1024, 512, 256 or 2048 marks a duplicate, QC failure, secondary or supplementary
  // record. Negative insert sizes of -200 pass like 200, so the sign does not matter. The last
  // case has Q4 at the site: that base drops out, but the other 49 still count.
  const Case cases[] = {
      {"forward first", read_rec(99, 60, 200), "", "0 1 0 0", "C\tA\tC>A\t0\t2\t1.000000", counted},
      {"reverse second", read_rec(147, 60, -200), "", "0 1 0 0", "C\tA\tC>A\t0\t2\t1.000000", counted},
      {"reverse first", read_rec(83, 60, 200), "", "0 0 0 1", "C\tA\tC>A\t0\t2\t1.000000", counted},
      {"forward second", read_rec(163, 60, -200), "", "0 0 0 1", "C\tA\tC>A\t0\t2\t1.000000", counted},
      {"tandem reverse", read_rec(147, 60, -200), "--tandem_reads true", "0 0 0 1", "C\tA\tC>A\t0\t2\t1.000000",
       counted},
      {"duplicate", read_rec(1024 + 99, 60, 200), "", "0 0 0 0", "C\tA\tC>A\t0\t0\t0.000000", none},
      {"duplicate included", read_rec(1024 + 99, 60, 200), "--include_duplicates true", "0 1 0 0",
       "C\tA\tC>A\t0\t2\t1.000000", counted},
      {"QC failure", read_rec(512 + 99, 60, 200), "", "0 0 0 0", "C\tA\tC>A\t0\t0\t0.000000", none},
      {"secondary", read_rec(256 + 99, 60, 200), "", "0 0 0 0", "C\tA\tC>A\t0\t0\t0.000000", none},
      {"supplementary", read_rec(2048 + 99, 60, 200), "", "0 1 0 0", "C\tA\tC>A\t0\t2\t1.000000", counted},
      {"mapping quality 29", read_rec(99, 29, 200), "", "0 0 0 0", "C\tA\tC>A\t0\t0\t0.000000", none},
      {"insert size 0", read_rec(99, 60, 0), "", "0 0 0 0", "C\tA\tC>A\t0\t0\t0.000000", none},
      {"insert size 0, unpaired included", read_rec(99, 60, 0), "--include_unpaired true", "0 1 0 0",
       "C\tA\tC>A\t0\t2\t1.000000", counted},
      {"insert size 700", read_rec(99, 60, 700), "", "0 0 0 0", "C\tA\tC>A\t0\t0\t0.000000", none},
      {"no upper insert size", read_rec(99, 60, 700), "--max_insert_size 0", "0 1 0 0", "C\tA\tC>A\t0\t2\t1.000000",
       counted},
      {"low quality at the site", read_rec(99, 60, 200, '%'), "", "0 0 0 0", "C\tA\tC>A\t0\t0\t0.000000", counted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is rebuilt for each case in the same directory, and the run after it writes the
    // same output base "out" again.
    setUp(reference(), kGroup, c.records);
    ProcessResult r = driver(c.options + " out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(preAdapterCounts("G", "T", "AGA"), c.gtAga);
    // The error summary folds a substitution with its complement, so G>T shows up in the C>A row.
    // The single T is counted on both strands, hence 2 alternate bases, no reference bases and a
    // rate of 2 / 2 = 1.
    EXPECT_EQ(errorRow(3), c.cToA);
    EXPECT_EQ(errorRow(0), c.aToC);
  }
}

TEST_F(SequenceArtifactRun, KnownSitesAndReferenceNLeaveBasesOut) {
  // A dbSNP deletion over the site, and one long record over most of the
  // contig's end: only the positions they cover are left out.
  std::string ref = reference();
  setUp(ref, kGroup, read_rec(99, 60, 200));
  // Position 151 is the site itself. The second record starts at 171 and its END of 299 stretches
  // it over 0-based 170 to 298. The read ends at 0-based 174, so it loses five more bases there.
  write_file(dir.file("db.vcf"),
             "##fileformat=VCFv4.2\n##contig=<ID=c1,length=300>\n"
             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
             "c1\t151\trs1\tG\tT\t.\t.\t.\n"
             "c1\t171\trs2\tA\t<DEL>\t.\t.\tEND=299\n");
  // bgzip replaces db.vcf with db.vcf.gz, and tabix writes the index beside it. The index has to
  // be built after the compression because it points into the compressed file.
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && bgzip -f db.vcf && tabix -p vcf db.vcf.gz").status, 0);
  ProcessResult r = driver("--dbsnp db.vcf.gz out");
  ASSERT_EQ(r.status, 0) << r.err;
  // The row is still written when its substitution has no counts, so zeros are expected here and
  // not "<no row>".
  EXPECT_EQ(preAdapterCounts("G", "T", "AGA"), "0 0 0 0");
  // 49 A bases less the 5 from 170 on (0-based): 44, forward and reverse.
  EXPECT_EQ(errorRow(0), "A\tC\tA>C\t88\t0\t0.000000");

  // An N next to the site hides it; its own neighbours lose their context.
  ref[151] = 'N';
  // The read still comes from the unchanged reference(), so it shows an A over the N.
  setUp(ref, kGroup, read_rec(99, 60, 200));
  r = driver("out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(errorRow(3), "C\tA\tC>A\t0\t0\t0.000000");
  // At context size 1 a base needs itself and both neighbours to be known. Of the A bases, 151 is
  // now N and 152 has the N beside it, which leaves 49 - 2 = 47, or 94 over both strands. The site
  // at 150 falls out for the same reason.
  EXPECT_EQ(errorRow(0), "A\tC\tA>C\t94\t0\t0.000000");
}

TEST_F(SequenceArtifactRun, LibraryWithoutCountsAndContextSizeZero) {
  // Read group h has no LB field, so its library is reported as UnknownLibrary. The one read has
  // insert size 0 and is filtered out, which leaves library l without counts as well.
  setUp(reference(), kGroup + std::string("@RG\tID:h\tSM:t\n"), read_rec(99, 60, 0));
  ProcessResult r = driver("out");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> pre = rows("out", 0);
  // Two libraries with 12 substitutions in 4 * 4 = 16 contexts each give 2 * 192 rows. The second
  // library therefore starts at row 1 + 192 = 193. Both samples are listed in the first cell of
  // every row checked here, and a row without counts has rate 0 and quality 100.
  ASSERT_EQ(pre.size(), 1u + 2 * 192);
  EXPECT_EQ(pre[1], "s,t\tl\tA\tC\tAAA\t0\t0\t0\t0\t0.000000\t100");
  EXPECT_EQ(pre[193], "s,t\tUnknownLibrary\tA\tC\tAAA\t0\t0\t0\t0\t0.000000\t100");
  std::vector<std::string> summary = rows("out", 1);
  // The summary has one row per substitution, three for each reference base in the order A, C, G,
  // T. That makes row 4 C>A, row 6 C>T and row 9 G>T. Without counts the first context in order is
  // named as the worst, such as AAA for A>C.
  ASSERT_EQ(summary.size(), 1u + 2 * 12);
  EXPECT_EQ(summary[1], "s,t\tl\tA\tC\t100\tAAA\t100\tAAN\t100\tNAA\t100\tNA");
  EXPECT_EQ(summary[6], "s,t\tl\tC\tT\t100\tACA\t100\tACN\t100\tNCA\t100\tDeamination");
  EXPECT_EQ(rows("out", 3)[4], "s,t\tl\tC\tA\t100\tACA\t100\tACN\t100\tNCA\t100\tCref");
  EXPECT_EQ(rows("out", 2)[1], "s,t\tl\tA\tC\tAAA\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t100");
  std::vector<std::string> errors = rows("out", 4);
  // Folding complements together leaves 6 of the 12 substitutions, so each library has 6 rows and
  // row 6 is C>T.
  ASSERT_EQ(errors.size(), 1u + 2 * 6);
  EXPECT_EQ(errors[6], "C\tT\tC>T\t0\t0\t0.000000");
  std::vector<std::string> oxog = rows("out", 5);
  // The OxoG table has one row for each context around a C, 16 at context size 1, and begins with
  // ACA.
  ASSERT_EQ(oxog.size(), 1u + 2 * 16);
  EXPECT_EQ(oxog[1], "s,t\tl\tACA\t0\t0\t0\t0\t0\t0\t0\t0.000000\t100\t0\t0\t0\t0\t0.000000\t100\t0.000000\t100");

  setUp(reference(), kGroup, read_rec(99, 60, 200));
  r = driver("--context_size 0 out");
  ASSERT_EQ(r.status, 0) << r.err;
  oxog = rows("out", 5);
  // With no neighbours the context is the base alone, so one row is left for the one library,
  // below the column line.
  ASSERT_EQ(oxog.size(), 2u);
  EXPECT_EQ(metricsrun::tab_cells(oxog[1]).at(2), "C");
  EXPECT_EQ(preAdapterCounts("G", "T", "G"), "0 1 0 0");
  // The only G>T evidence is one alternate base and no reference base, an error rate of 1 and so
  // quality 0. The full, left and right contexts all shrink to the single base G.
  EXPECT_EQ(rows("out", 1)[9], "s\tl\tG\tT\t0\tG\t0\tG\t0\tG\t0\tOxoG");
  // The first and last base of the contig count at context size 0.
  setUp(reference(), kGroup,
        "e\t99\tc1\t1\t60\t10M\t=\t100\t200\tAAAAAAAAAA\tIIIIIIIIII\tRG:Z:g\n"
        "f\t99\tc1\t291\t60\t10M\t=\t100\t200\tAAAAAAAAAA\tIIIIIIIIII\tRG:Z:g\n");
  r = driver("--context_size 0 out");
  ASSERT_EQ(r.status, 0) << r.err;
  // The two reads lie on the first ten and the last ten bases of the contig, so 20 A bases are
  // counted on two strands, 40 in all.
  EXPECT_EQ(errorRow(0), "A\tC\tA>C\t40\t0\t0.000000");
  r = driver("out");
  ASSERT_EQ(r.status, 0) << r.err;
  // At the default context size the first and the last base of the contig have a neighbour on one
  // side only and drop out. That leaves 18 bases, 36 over both strands.
  EXPECT_EQ(errorRow(0), "A\tC\tA>C\t36\t0\t0.000000");
}

TEST_F(SequenceArtifactRun, SixFilesWithTheCommandLine) {
  setUp(reference(), kGroup, read_rec(99, 60, 200));
  ProcessResult r = driver("--context_size 2 out");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* suffix : kSuffixes) {
    SCOPED_TRACE(suffix);
    const std::string text = read_file(dir.file(std::string("out") + suffix));
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.rfind("#QuillmarCommandLine: ", 0), 0u) << first;
    // Only the tail of the command line is compared, since the driver path before it depends on
    // the build.
    const std::string end = " --algo SequenceArtifactMetricsAlgo --context_size 2 out";
    EXPECT_EQ(first.substr(first.size() - end.size()), end);
  }
  // Two bases on either side give 4^4 = 256 contexts, for each of 12 substitutions in the detail
  // table and once each in the OxoG table.
  EXPECT_EQ(rows("out", 0).size(), 1u + 12 * 256);
  EXPECT_EQ(rows("out", 5).size(), 1u + 256);
  // A file that cannot take its rows fails the run.
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && ln -sf /dev/full full.oxog_metrics").status, 0);
  ProcessResult full = driver("full");
  EXPECT_NE(full.status, 0);
  EXPECT_NE(full.err.find("SequenceArtifactMetricsAlgo: Failed to close file full: "), std::string::npos) << full.err;
}

TEST_F(SequenceArtifactRun, RefusesBadOptions) {
  setUp(reference(), kGroup, read_rec(99, 60, 200));
  // The contig is declared with length 301 while the reference has 300 bases. The name matches, so
  // the length alone has to trigger the refusal.
  write_file(dir.file("bad.vcf"),
             "##fileformat=VCFv4.2\n##contig=<ID=c1,length=301>\n"
             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t5\t.\tA\tC\t.\t.\t.\n");
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && bgzip -f bad.vcf && tabix -p vcf bad.vcf.gz").status, 0);
  struct Case {
    const char* options;
    const char* message;
  };
  // The words replace the usual options and output base, so the empty string tests a missing
  // output and "a b" one name too many. The last case names a directory that does not exist, and
  // its expected text carries no algo name.
  const Case cases[] = {
      {"--include_unpaired yes out", "SequenceArtifactMetricsAlgo: set true or false for argument include_unpaired"},
      {"--context_size 6 out", "SequenceArtifactMetricsAlgo: context_size above 5 is not supported"},
      {"--context_size -1 out", "SequenceArtifactMetricsAlgo: context_size should be a positive number"},
      {"", "SequenceArtifactMetricsAlgo: missing output file"},
      {"a b", "SequenceArtifactMetricsAlgo: extra argument after output"},
      {"--bogus 1 out", "SequenceArtifactMetricsAlgo: invalid option ?"},
      {"--dbsnp bad.vcf.gz out",
       "SequenceArtifactMetricsAlgo: Contigs in vcf bad.vcf.gz are not compatible with "
       "reference"},
      {"no/such/out", "cannot open file no/such/out, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ProcessResult r = driver(c.options);
    // The exact status 1 tells an orderly refusal from a crash, which would give another status.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The command is spelled out here because driver() passes -r ref.fa itself.
  ProcessResult noRef = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                  " -i in.bam --algo SequenceArtifactMetricsAlgo out");
  EXPECT_EQ(noRef.status, 1);
  EXPECT_NE(noRef.err.find("SequenceArtifactMetricsAlgo: Missing reference"), std::string::npos) << noRef.err;
}

TEST_F(SequenceArtifactRun, HelpShowsTheUsageAndOptions) {
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo SequenceArtifactMetricsAlgo");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Usage for SequenceArtifactMetricsAlgo:\n  driver -i input.bam -r reference.fasta "
                       "[driver_options] \\\n         --algo SequenceArtifactMetricsAlgo  artifact_metrics\n\n"
                       "Options for SequenceArtifactMetricsAlgo:\n"),
            std::string::npos)
      << r.err;
  for (const char* option :
       {"--dbsnp", "--min_base_qual", "--min_map_qual", "--min_insert_size", "--max_insert_size", "--include_unpaired",
        "--include_duplicates", "--include_non_pf_reads", "--tandem_reads", "--context_size"})
    EXPECT_NE(r.err.find(option), std::string::npos) << option;
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  // The newlines on both sides demand a line of its own in the list, so a longer name containing
  // this one would not match.
  EXPECT_NE(list.err.find("\n  SequenceArtifactMetricsAlgo\n"), std::string::npos) << list.err;
}

// The bundled genome and pairs with a dbSNP file over it and capture lists.
class ArtifactSimulated : public ::testing::Test {
 protected:
  // gtest runs this before each test, so both tests build their own copy. The steps are joined by
  // &&, so the first tool or script that fails stops the rest, and the failed assertion keeps the
  // test body from running. The filter 0x800 leaves supplementary records out of in.bam.
  void SetUp() override {
    const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
    const std::string scripts = std::string(QM_SOURCE_DIR) + "/scripts/";
    ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && cp " + q(src + "ref.fa") + " " + q(src + "ref.fa.fai") +
                        " . && samtools dict -o ref.dict ref.fa && samtools view -b -F 0x800 -o in.bam " +
                        q(src + "reads.bam") + " && samtools index in.bam && python3 " + q(scripts + "synth_vcf.py") +
                        " ref.fa 7 3000 calls.vcf dbsnp.vcf && bgzip -f dbsnp.vcf && tabix -p vcf dbsnp.vcf.gz && "
                        "python3 " +
                        q(scripts + "synth_intervals.py") + " ref.fa 7 targets.interval_list baits.interval_list")
                  .status,
              0);
  }
  TempDir dir;
};

// Rows of a detail table by "REF>ALT CONTEXT", cell by column.
std::map<std::string, std::map<std::string, std::string>> keyed_rows(const std::vector<std::string>& lines) {
  std::map<std::string, std::map<std::string, std::string>> out;
  // An empty table gives an empty map, which the count() checks of the caller then report.
  if (lines.empty()) return out;
  const std::vector<std::string> title = metricsrun::tab_cells(lines[0]);
  for (size_t r = 1; r < lines.size(); ++r) {
    const std::vector<std::string> c = metricsrun::tab_cells(lines[r]);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < title.size() && i < c.size(); ++i) row[title[i]] = c[i];
    out[row["REF_BASE"] + ">" + row["ALT_BASE"] + " " + row["CONTEXT"]] = row;
  }
  return out;
}

// Counts and quality scores must match as text. Rates may differ by up to 1e-6 or in their
// spelling, so 0.5 and 0.500000 agree.
bool same_value(const std::string& column, const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (column.find("ERROR_RATE") == std::string::npos && column != "SUBSTITUTION_RATE") return false;
  return std::fabs(std::stod(a) - std::stod(b)) <= 1e-6;
}

TEST_F(ArtifactSimulated, AgreesWithPicard) {
  if (!have_tool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine is not installed";
  for (int cs : {0, 1, 2}) {
    SCOPED_TRACE("context size " + std::to_string(cs));
    const std::string n = std::to_string(cs);
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                " -t 4 -r ref.fa -i in.bam --algo SequenceArtifactMetricsAlgo --dbsnp dbsnp.vcf.gz "
                                "--context_size " +
                                n + " ours" + n);
    ASSERT_EQ(r.status, 0) << r.err;
    // USE_OQ=false makes Picard read the QUAL field even where a record has an OQ tag. Its output
    // is discarded, so the exit status is the one sign of failure.
    ProcessResult p =
        run_shell("cd " + q(dir.path()) + " && PicardCommandLine CollectSequencingArtifactMetrics I=in.bam O=theirs" +
                  n + " R=ref.fa DB_SNP=dbsnp.vcf.gz CONTEXT_SIZE=" + n + " USE_OQ=false >/dev/null 2>&1");
    ASSERT_EQ(p.status, 0);
    for (const char* suffix : kSuffixes) {
      SCOPED_TRACE(suffix);
      if (std::string(suffix) == ".oxog_metrics") continue;  // Picard writes none: below
      const std::vector<std::string> ours = rows_of(read_file(dir.file("ours" + n + suffix)));
      const std::vector<std::string> theirs = rows_of(read_file(dir.file("theirs" + n + suffix)));
      // Rows are paired by their position, so both programs must write the same number of rows in
      // the same order.
      ASSERT_EQ(ours.size(), theirs.size());
      ASSERT_FALSE(ours.empty());
      const std::vector<std::string> title = metricsrun::tab_cells(ours[0]),
                                     theirTitle = metricsrun::tab_cells(theirs[0]);
      // Columns are paired by name, not by position. A column of ours that Picard lacks fails the
      // test, while one that Picard alone has is not looked at.
      std::map<std::string, size_t> at;
      for (size_t i = 0; i < theirTitle.size(); ++i) at[theirTitle[i]] = i;
      int mismatches = 0;
      // Five or more mismatches end the comparison of this file once the current row is done,
      // which keeps a broad disagreement from flooding the log.
      for (size_t row = 1; row < ours.size() && mismatches < 5; ++row) {
        const std::vector<std::string> a = metricsrun::tab_cells(ours[row]), b = metricsrun::tab_cells(theirs[row]);
        for (size_t i = 0; i < title.size(); ++i) {
          ASSERT_TRUE(at.count(title[i])) << title[i];
          // A row with fewer cells than the title yields an empty cell here instead of a read past
          // its end.
          const std::string other = at[title[i]] < b.size() ? b[at[title[i]]] : "";
          if (!same_value(title[i], a[i], other)) {
            ++mismatches;
            ADD_FAILURE() << "row " << row << " " << title[i] << ": ours " << a[i] << ", Picard " << other;
          }
        }
      }
    }
    // Picard's artifact program writes no OxoG table: each of our rows must
    // hold what Picard's detail rows say of its two substitutions, G>T in
    // the reverse-complemented context and C>A in the context itself.
    const auto pre = keyed_rows(rows_of(read_file(dir.file("theirs" + n + ".pre_adapter_detail_metrics"))));
    const auto bait = keyed_rows(rows_of(read_file(dir.file("theirs" + n + ".bait_bias_detail_metrics"))));
    const std::vector<std::string> oxog = rows_of(read_file(dir.file("ours" + n + ".oxog_metrics")));
    // The shift is 4^(2 * cs): 1, 16 and 256 rows for context sizes 0, 1 and 2. It also holds the
    // data to one library, which the keys of keyed_rows() rely on.
    ASSERT_EQ(oxog.size(), 1 + (size_t(1) << (4 * cs)));
    for (size_t row = 1; row < oxog.size(); ++row) {
      const std::vector<std::string> c = metricsrun::tab_cells(oxog[row]);
      ASSERT_EQ(c.size(), 20u);
      // The same event seen from the other strand has the complementary bases in reversed order:
      // C>A in ACG is G>T in CGT.
      const std::string rc = samrun::revcomp(c[2]);
      ASSERT_TRUE(pre.count("G>T " + rc) && bait.count("G>T " + rc) && bait.count("C>A " + c[2])) << c[2];
      const auto& p = pre.at("G>T " + rc);
      const auto& g = bait.at("G>T " + rc);
      const auto& k = bait.at("C>A " + c[2]);
      const long proRef = std::stol(p.at("PRO_REF_BASES")), proAlt = std::stol(p.at("PRO_ALT_BASES"));
      const long conRef = std::stol(p.at("CON_REF_BASES")), conAlt = std::stol(p.at("CON_ALT_BASES"));
      // The cells stand in the order of our OxoG columns. The first three are copied from our own
      // row as placeholders, and the comparison below starts at 3. Cells 4 to 11 come from the
      // pre-adapter row, 12 to 17 from the bait-bias row of C>A and the last two from that of G>T.
      const std::vector<std::string> expected = {c[0],
                                                 c[1],
                                                 c[2],
                                                 "0",
                                                 std::to_string(proRef + proAlt + conRef + conAlt),
                                                 std::to_string(conRef),
                                                 std::to_string(proRef),
                                                 std::to_string(proRef + conRef),
                                                 std::to_string(conAlt),
                                                 std::to_string(proAlt),
                                                 p.at("ERROR_RATE"),
                                                 p.at("QSCORE"),
                                                 k.at("FWD_CXT_REF_BASES"),
                                                 k.at("REV_CXT_REF_BASES"),
                                                 k.at("FWD_CXT_ALT_BASES"),
                                                 k.at("REV_CXT_ALT_BASES"),
                                                 k.at("ERROR_RATE"),
                                                 k.at("QSCORE"),
                                                 g.at("ERROR_RATE"),
                                                 g.at("QSCORE")};
      for (size_t i = 3; i < c.size(); ++i) {
        // Cells 10, 16 and 18 are the three ERROR_RATE values taken above. They are compared as
        // numbers, the other cells as text.
        const bool rate = i == 10 || i == 16 || i == 18;
        if (rate)
          EXPECT_NEAR(std::stod(c[i]), std::stod(expected[i]), 1e-6) << c[2] << " column " << i;
        else
          EXPECT_EQ(c[i], expected[i]) << c[2] << " column " << i;
      }
    }
  }
}

// Every file of the three algos, less its command line, whatever the
// thread count and shard size.
TEST_F(ArtifactSimulated, SameFilesForAnyThreadsAndShards) {
  // The words stand before the first --algo, where they act as driver options shared by all three
  // algos. The tag ends each output base, so two runs with different tags do not overwrite each
  // other.
  auto run = [&](const std::string& words, int threads, const std::string& tag) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam " + words +
                     " --algo HsMetricAlgo --targets_list targets.interval_list --baits_list baits.interval_list hs" +
                     tag + " --algo GCBias --summary gcs" + tag +
                     " --accum_level SAMPLE,LIBRARY,READ_GROUP "
                     "--also_ignore_duplicates gc" +
                     tag + " --algo SequenceArtifactMetricsAlgo --dbsnp dbsnp.vcf.gz sa" + tag);
  };
  // The first line holds the command line, which differs between runs in threads, options and tag,
  // so it is cut off. A text without a newline is kept whole, because npos + 1 wraps to 0.
  auto body = [&](const std::string& name) {
    const std::string text = read_file(dir.file(name));
    return text.substr(text.find('\n') + 1);
  };
  std::vector<std::string> files = {"hs", "gcs", "gc"};
  for (const char* suffix : kSuffixes) files.push_back(std::string("sa") + suffix);
  // Rebuilds the file names that run() produces. The tag goes before the suffix if there is one:
  // "sa.oxog_metrics" with tag "n" becomes "san.oxog_metrics", and "gcs" becomes "gcsn".
  auto named = [](const std::string& file, const std::string& tag) {
    const size_t dot = file.find('.');
    return dot == std::string::npos ? file + tag : file.substr(0, dot) + tag + file.substr(dot);
  };
  // One thread and the default shards give the baseline with tag "1". The six runs below share the
  // tag "n", so each has to be compared before the next one overwrites its files.
  ProcessResult r = run("", 1, "1");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string words : {"", "--traverse_param 7000", "--traverse_param 2500/1000"}) {
    for (int threads : {4, 8}) {
      SCOPED_TRACE(words + " -t " + std::to_string(threads));
      r = run(words, threads, "n");
      ASSERT_EQ(r.status, 0) << r.err;
      for (const std::string& f : files) EXPECT_EQ(body(named(f, "n")), body(named(f, "1"))) << f;
    }
  }
}

}  // namespace
