// ApplyVarCal through whole driver runs: its help, every refusal with its
// message and status, the header and records it writes from hand-written
// recal and tranches files, and, on VarCal's own outputs for a generated
// call set, that every input record comes out once in order, that peers
// read the output, that each VQSLOD is the one of the recal record an
// independent join finds, and that threads and shard sizes change nothing,
// nor a header that lists the contigs in another order (the output lists
// them, and holds its records, in the reference's order).
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

const std::vector<std::pair<std::string, int>> kContigs{{"c1", 2000}, {"c2", 1500}};

// Rows go from strict to loose: the bound on VQSLOD falls from 3 to -10 as the sensitivity rises.
// At --sensitivity 99 the row 99.00 sets the pass mark at 0, and the two rows below it name the
// verdicts for -5 <= x < 0 and -10 <= x < -5. Anything under -10 takes the last name with a '+'.
// Tests also cut this text at "90.00," and "99.90,", so the first match of each must stay the
// start of its row.
const char* kTranches =
    "# Variant quality score tranches file\n"
    "# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
    "callsAtTruthSites,truthSensitivity\n"
    "90.00,10,5,2.0000,1.5000,3.0000,VQSRTrancheSNP0.00to90.00,SNP,100,90,0.9000\n"
    "99.00,11,6,2.0000,1.5000,0.0000,VQSRTrancheSNP90.00to99.00,SNP,100,99,0.9900\n"
    "99.90,12,7,2.0000,1.5000,-5.0000,VQSRTrancheSNP99.00to99.90,SNP,100,100,1.0000\n"
    "100.00,13,8,2.0000,1.5000,-10.0000,VQSRTrancheSNP99.90to100.00,SNP,100,100,1.0000\n";

// A single row, so a sensitivity of 99 already lands on the 100.00 tranche. What passes is VQSLOD
// >= -3, and the only failing verdict left is the '+' one.
const char* kIndelTranches =
    "# Variant quality score tranches file\n"
    "# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
    "callsAtTruthSites,truthSensitivity\n"
    "100.00,13,8,2.0000,1.5000,-3.0000,VQSRTrancheINDEL99.00to100.00,INDEL,100,100,1.0000\n";

// PASS and VQSLOD are described here in other words than in the output. The header test relies on
// that clash: the output must carry the driver's own PASS text and the recal file's VQSLOD text,
// while LowQual and DP come through from here.
const std::string kInputHeadLines =
    "##fileformat=VCFv4.2\n"
    "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
    "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"An older score\">\n";

// Kept apart from the other header lines so that tests can put a command-line block before it or
// leave that block out.
const std::string kContigLines = "##contig=<ID=c1,length=2000>\n##contig=<ID=c2,length=1500>\n";
const std::string kColumns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// One line per case of the records test; the recal file scores them.
const char* kCalls =
    "c1\t100\t.\tA\tG\t50\tPASS\tDP=10;AC=1\n"         // lod 1.2
    "c1\t200\t.\tA\tG\t50\t.\t.\n"                     // lod -2, a training site
    "c1\t300\t.\tC\tT\t50\tLowQual\tDP=5\n"            // lod 1.5, filtered on input
    "c1\t400\t.\tG\tA\t50\tPASS\tDP=3\n"               // lod -7
    "c1\t450\t.\tG\tA\t50\t\tDP=3\n"                   // lod 2.5, empty FILTER
    "c1\t500\t.\tA\tAT\t50\tPASS\tDP=4\n"              // indel, lod -1
    "c1\t600\t.\tAC\tGT\t50\tPASS\tDP=4\n"             // MNP, lod -12
    "c1\t700\t.\tA\tG,AT\t50\tPASS\tDP=4\n"            // SNP and indel, lod -4
    "c1\t800\t.\tA\tA\t50\tPASS\tDP=4\n"               // no ALT other than REF
    "c1\t900\t.\tA\tG\t50\tPASS\tVQSLOD=-12;DP=1\n"    // its own VQSLOD, kept over the recal's 3
    "c1\t1100\t.\tA\tG\t50\tPASS\tDP=2\n"              // lod -0.5
    "c1\t1200\t.\tA\tG\t50\tPASS\tDP=2\n"              // lod 0
    "c2\t50\t.\tA\tG\t50\tPASS\tDP=9\n"                // lod -12
    "c2\t0001000\t.\tA\tG\t50\tPASS\tDP=8\n";          // lod 0.5

// The alleles are placeholders, so a record is tied to its call by contig, start and END alone.
// The text in rest is glued straight onto the END value and has to begin with a semicolon.
std::string recalLine(const std::string& chrom, int pos, int end, const std::string& rest) {
  return chrom + "\t" + std::to_string(pos) + "\t.\tN\t<VQSR>\t.\t.\tEND=" + std::to_string(end) + rest + "\n";
}

// The VQSLOD description holds escaped quotes and commas, which a header reader that splits on
// either would cut short. The VarCal command line is here to be carried into the output. The
// VQSLOD line must stay right before the culprit line, because a later test erases the text
// between the two starts.
const std::string kRecalHeader =
    "##fileformat=VCFv4.2\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
    "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"Negative\">\n"
    "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"Positive\">\n"
    "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"Log odds, \\\"quoted, with commas\\\"\">\n"
    "##INFO=<ID=culprit,Number=1,Type=String,Description=\"Worst annotation\">\n"
    "##QuillmarCommandLine.VarCal=<ID=VarCal,Version=\"v\",Date=\"d\",CommandLine=\"driver --algo VarCal\">\n" +
    kContigLines + kColumns;

// googletest builds a new fixture object for each test, so SetUp writes the inputs afresh and no
// test sees another's output. Within one test the folder is shared by its runs, which is why loops
// that look for a missing output delete the old one first.
class ApplyVarCalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"),
                                        {{"c1", samrun::bases(2000, 5)}, {"c2", samrun::bases(1500, 6)}}));
    // This line sits between the INFO lines and the contig lines. calls.vcf.gz has it and
    // nocmd.vcf.gz does not, which lets the header test see both places where the output's command
    // lines can go.
    const std::string commandBlock = "##QuillmarCommandLine.Genotyper=<ID=Genotyper,CommandLine=\"x\">\n";
    // htslib reads the padded POS 0001000 as octal 512: still after the
    // record before it, so tabix indexes the file.
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("calls.vcf.gz"), kInputHeadLines + commandBlock + kContigLines + kColumns + kCalls));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("nocmd.vcf.gz"), kInputHeadLines + kContigLines + kColumns + kCalls));
    std::string snp = kRecalHeader;
    snp += recalLine("c1", 100, 100, ";VQSLOD=1.2000;culprit=QD");
    snp += recalLine("c1", 200, 200, ";POSITIVE_TRAIN_SITE;VQSLOD=-2.0000;culprit=FS");
    snp += recalLine("c1", 300, 300, ";VQSLOD=1.5000;culprit=QD");
    snp += recalLine("c1", 400, 400, ";NEGATIVE_TRAIN_SITE;VQSLOD=-7.0000;culprit=MQ");
    snp += recalLine("c1", 450, 450, ";VQSLOD=2.5000;culprit=QD");
    // A record of another extent at the same start joins nothing here.
    snp += recalLine("c1", 500, 502, ";VQSLOD=9.0000;culprit=QD");
    // The call here is A to AT, so its REF ends at 500 + 1 - 1 = 500 and this is its record. A
    // join on the start alone could take the 9.0 of the line before, and the indel would then pass
    // where the BOTH cases expect LOW_VQSLOD and a score of -1.
    snp += recalLine("c1", 500, 500, ";VQSLOD=-1.0000;culprit=QD");
    // REF is AC, two bases long, so the extent ends at 600 + 2 - 1 = 601.
    snp += recalLine("c1", 600, 601, ";VQSLOD=-12.0000;culprit=QD");
    snp += recalLine("c1", 700, 700, ";VQSLOD=-4.0000;culprit=SOR");
    // The call at c1:900 brings its own VQSLOD of -12. The scores disagree on purpose: with this 3
    // the record would pass, with -12 it fails, so the FILTER column shows which one was used. The
    // culprit FS still comes from here. The call at c1:800 has no line in this list, as it has no
    // allele to score.
    snp += recalLine("c1", 900, 900, ";VQSLOD=3.0000;culprit=FS");
    snp += recalLine("c1", 1100, 1100, ";VQSLOD=-0.5000;culprit=QD");
    snp += recalLine("c1", 1200, 1200, ";VQSLOD=0.0000;culprit=QD");
    snp += recalLine("c2", 50, 50, ";VQSLOD=-12.0000;culprit=MQ");
    // Joins the call written as 0001000, which therefore has to be read as decimal 1000. Read as
    // octal 512 it would find no record here.
    snp += recalLine("c2", 1000, 1000, ";VQSLOD=0.5000;culprit=QD");
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("recal.vcf.gz"), snp));
    // Kept as text so that tests can derive variants from it, by dropping lines or by replacing
    // one score.
    recalText = snp;
    write_file(dir.file("t.txt"), kTranches);
    write_file(dir.file("indel.txt"), kIndelTranches);
  }

  // driver WORDS --algo ApplyVarCal ALGO (in the fixture's folder).
  ProcessResult driver(const std::string& algo, const std::string& words = "-r ref.fa") {
    // Running inside the folder lets the cases use bare file names, which the expected messages
    // then repeat exactly. Both words and algo go to the shell unquoted so that it splits them
    // into arguments. An empty words drops the reference, which one refusal case needs.
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " " + words + " --algo ApplyVarCal " +
                     algo);
  }

  // The data lines of a bgzip output, as written.
  std::string records(const std::string& name) {
    // Only standard output is returned, so a missing or unreadable file shows up as empty text in
    // the comparison and not as a status.
    return run_shell("cd " + q(dir.path()) + " && zcat " + name + " | grep -v '^#'").out;
  }

  TempDir dir;
  std::string recalText;  // recal.vcf.gz, a record for every call
};

// No --var_type is given, so the runs built on this use the default, SNP. It also sets neither a
// sensitivity nor a cutoff. A run that adds neither falls back to a cutoff of 0, and the FILTER
// verdict is then LOW_VQSLOD.
const std::string kModel = "--vcf calls.vcf.gz --recal recal.vcf.gz --tranches_file t.txt";

TEST_F(ApplyVarCalRun, HelpShowsTheUsageAndTheDocumentedOptions) {
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo ApplyVarCal");
  EXPECT_EQ(r.status, 0);
  // Compared as one block, spaces included, even the one at the end of the --recal line. Rewording
  // an option's help or changing the order of options has to be matched here.
  EXPECT_NE(r.err.find("Usage for ApplyVarCal:\n  driver -r reference.fasta [driver_options] \\\n"
                       "         --algo ApplyVarCal --vcf input.vcf --var_type SNP \\\n"
                       "         --recal recal.vcf --sensitivity 99 \\\n"
                       "         --tranches_file tranches_file [algo_options] output.recal.vcf\n\n"
                       "Options for ApplyVarCal:\n"
                       "  -v, --vcf             VCF file\n"
                       "      --var_type        Variant type: SNP, INDEL, or BOTH (default: SNP)\n"
                       "      --recal           Recalibration file, output from algo VarCal \n"
                       "      --tranches_file   Tranches file, output from algo VarCal\n"
                       "      --sensitivity     Truth sensitivity level\n"),
            std::string::npos)
      << r.err;
  // These options work, and the tests below use all three, but the help leaves them out.
  for (const char* hidden : {"--vqsr_model", "--ignore_input_filters", "--vqslod_cutoff"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  EXPECT_NE(list.err.find("\n  ApplyVarCal\n"), std::string::npos) << list.err;
}

TEST_F(ApplyVarCalRun, ConstructionRefusalsEndWithStatusOne) {
  // c1 is 100 bases longer here than in the reference, while the names and their order agree, so
  // the length alone causes the refusal.
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("long.vcf.gz"), vcfrun::header({{"c1", 2100}, {"c2", 1500}}, {})));
  const std::string snpModel = "--vqsr_model var_type=SNP,recal=recal.vcf.gz,tranches_file=t.txt";
  struct Case {
    std::string algo;
    std::string message;
    // Most cases leave this at its default. The missing-reference case sets it to an empty string.
    std::string words = "-r ref.fa";
  };
  // A bad --vqsr_model string may report several lines in one run. With
  // recal=r.vcf,foo=1,sensitivity=99 the unknown key comes first, then one line for each of the
  // two missing keys, then the summary with the whole string. The match covers that block in one
  // piece, so the order of the lines is tested too. This differs from the refusals with status
  // 255, which must give a single error line.
  const Case cases[] = {
      {"--vcf long.vcf.gz out.vcf", "ApplyVarCal: Contigs in vcf long.vcf.gz are not compatible with reference\n"},
      {"--vcf calls.vcf.gz --vqsr_model recal=r.vcf,foo=1,sensitivity=99 out.vcf",
       "Error: ApplyVarCal: --vqsr_model: Unknown param foo\nError: ApplyVarCal: --vqsr_model: Missing param var_type\n"
       "Error: ApplyVarCal: --vqsr_model: Missing param tranches_file\n"
       "Error: ApplyVarCal: Failed to parse recal model \"recal=r.vcf,foo=1,sensitivity=99\"\n"},
      {"--vcf calls.vcf.gz --vqsr_model sensitivity=99 out.vcf",
       "Error: ApplyVarCal: --vqsr_model: Missing param recal\nError: ApplyVarCal: --vqsr_model: Missing param var_type\n"
       "Error: ApplyVarCal: --vqsr_model: Missing param tranches_file\n"
       "Error: ApplyVarCal: Failed to parse recal model \"sensitivity=99\"\n"},
      {"--vcf calls.vcf.gz --vqsr_model var_type=SNP,recal=,tranches_file=t.txt out.vcf",
       "Error: ApplyVarCal: --vqsr_model: Invalid recal value \n"
       "Error: ApplyVarCal: Failed to parse recal model \"var_type=SNP,recal=,tranches_file=t.txt\"\n"},
      {"--vcf calls.vcf.gz " + snpModel + " " + snpModel + " out.vcf",
       "Error: ApplyVarCal: Duplicated vqsr model for var_type SNP\n"},
      {"--vcf calls.vcf.gz " + snpModel + " --vqsr_model var_type=BOTH,recal=recal.vcf.gz,tranches_file=t.txt"
       " out.vcf",
       "Error: ApplyVarCal: vqsr model for var_type BOTH is conflicting with some other vqsr model var_type SNP\n"},
      {"--vcf calls.vcf.gz " + snpModel + " --recal recal.vcf.gz out.vcf",
       "Error: ApplyVarCal: --vqsr_model and other options in [var_type, recal, tranches_file, sensitivity, "
       "vqslod_cutoff] are exclusive\n"},
      {kModel + " --sensitivity 101 out.vcf",
       "Error: ApplyVarCal: sensitivity val 101 is out of range [0.000000, 100.000000]\n"
       "Error: ApplyVarCal: Failed to parse recal model\n"},
      {kModel + " --var_type MNP out.vcf",
       "Error: ApplyVarCal: Invalid var_type value MNP\nError: ApplyVarCal: Failed to parse recal model\n"},
      {kModel + " --bogus out.vcf", "ApplyVarCal: unknown option\n"},
      {kModel, "ApplyVarCal: missing output file\n"},
      {kModel + " a.vcf b.vcf", "ApplyVarCal: extra argument after output\n"},
      {kModel + " out.vcf", "Error: ApplyVarCal: Missing reference", ""},
      {"--recal recal.vcf.gz --tranches_file t.txt out.vcf", "ApplyVarCal: missing input vcf file\n"},
      {kModel + " calls.vcf.gz",
       "ApplyVarCal: output calls.vcf.gz is the same file as the input VCF calls.vcf.gz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    ProcessResult r = driver(c.algo, c.words);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Two models of disjoint types are accepted together.
  ProcessResult two = driver("--vcf calls.vcf.gz " + snpModel +
                             " --vqsr_model var_type=INDEL,recal=recal.vcf.gz,tranches_file=indel.txt out.vcf");
  // The two models read the same recal file and differ in type and tranches file. Sharing a recal
  // file is allowed; what the cases above refuse is a type that is repeated or overlaps, as BOTH
  // does with SNP.
  EXPECT_EQ(two.status, 0) << two.err;
}

TEST_F(ApplyVarCalRun, StartRefusalsEndWithStatus255) {
  // Three columns where a tranche row has eleven.
  write_file(dir.file("bad.txt"), "100.00,13,8\n");
  // This row has all eleven columns, so the format is accepted and the refusal comes from the
  // model name MNP.
  write_file(dir.file("mnp.txt"), "100.00,13,8,2.0,1.5,-10.0,VQSRTrancheMNP99.90to100.00,MNP,100,100,1.0\n");
  struct Case {
    std::string algo;
    std::string message;
  };
  const Case cases[] = {
      {kModel + " --sensitivity 99 --vqslod_cutoff 1 out.vcf",
       "Error: ApplyVarCal: Cannot set both --sensitivity and --vqslod_cutoff\n"},
      {"--vcf calls.vcf.gz --recal recal.vcf.gz --tranches_file none.txt out.vcf",
       "cannot open file none.txt, No such file or directory"},
      {"--vcf calls.vcf.gz --recal recal.vcf.gz --tranches_file bad.txt out.vcf",
       "Unsupported tranche file bad.txt"},
      {"--vcf calls.vcf.gz --recal recal.vcf.gz --tranches_file mnp.txt out.vcf",
       "Unsupported model=MNP in tranche file mnp.txt"},
      {"--vcf calls.vcf.gz --recal none.vcf.gz --tranches_file t.txt out.vcf",
       "ApplyVarCal: Failed to open file none.vcf.gz, No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    ProcessResult r = driver(c.algo);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first and the last place of "Error:" are the same when it occurs once. They are also
    // equal when it does not occur at all, which leaves room for messages that are written without
    // that word.
    EXPECT_EQ(r.err.find("Error:"), r.err.rfind("Error:")) << "more than one error line\n" << r.err;
  }
  // Without a sensitivity the tranches make no verdict: an empty file only warns.
  write_file(dir.file("empty.txt"), "# Variant quality score tranches file\n# Version number 5\n");
  // The cutoff alone decides the verdicts here, so the run can finish without a tranche. With
  // --sensitivity the same kind of file is refused, as a later test shows.
  ProcessResult empty = driver("--vcf calls.vcf.gz --recal recal.vcf.gz --tranches_file empty.txt "
                               "--vqslod_cutoff 0 out.vcf");
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.err.find("Warning: no tranche in the tranches file empty.txt\n"), std::string::npos) << empty.err;
}

// A model given with --vqsr_model is refused in one line that names the
// option with its var_type, and each key as the option writes it.
TEST_F(ApplyVarCalRun, VqsrModelRefusalsNameTheOptionInOneLine) {
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("header.vcf.gz"), kRecalHeader));
  // c1:100 has a record in recal.vcf.gz and c1:150 has none, so the run gets past its first record
  // before it must stop.
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("other.vcf.gz"), kInputHeadLines + kContigLines + kColumns +
                                                              "c1\t100\t.\tA\tG\t50\tPASS\tDP=10\n"
                                                              "c1\t150\t.\tC\tT\t50\tPASS\tDP=3\n"));
  // The text ends before the row 99.90, which leaves 90.00 and 99.00. A sensitivity of 99.5 is
  // then above the highest row, and the message has to quote that 99.00.
  write_file(dir.file("low.txt"), std::string(kTranches).substr(0, std::string(kTranches).find("99.90,")));
  // Ends at the equals sign so that a case can add the tranches file and, after a comma, further
  // keys.
  const std::string model = "--vqsr_model var_type=SNP,recal=recal.vcf.gz,tranches_file=";
  // A valid second model goes along in every case. With two models in the run, the message must
  // say which one is at fault, hence the var_type=SNP in each expected text.
  const std::string indel = " --vqsr_model var_type=INDEL,recal=recal.vcf.gz,tranches_file=indel.txt";
  struct Case {
    const char* what;
    std::string algo;
    std::string message;
  } cases[] = {
      {"a sensitivity and a cutoff", "--vcf calls.vcf.gz " + model + "t.txt,sensitivity=99,vqslod_cutoff=1" + indel,
       "Error: ApplyVarCal: --vqsr_model var_type=SNP: Cannot set both sensitivity and vqslod_cutoff\n"},
      {"no tranche for the sensitivity", "--vcf calls.vcf.gz " + model + "/dev/null,sensitivity=99" + indel,
       "Error: ApplyVarCal: --vqsr_model var_type=SNP: No tranche in the tranches file /dev/null for sensitivity 99\n"},
      {"no tranche reaches the sensitivity", "--vcf calls.vcf.gz " + model + "low.txt,sensitivity=99.5" + indel,
       "Error: ApplyVarCal: --vqsr_model var_type=SNP: No tranche in the tranches file low.txt reaches sensitivity "
       "99.5 (the highest is 99.00)\n"},
      {"a recal file without records",
       "--vcf calls.vcf.gz --vqsr_model var_type=SNP,recal=header.vcf.gz,tranches_file=t.txt" + indel,
       "Error: ApplyVarCal: --vqsr_model var_type=SNP: The recal file header.vcf.gz has no record\n"},
      {"a record the recal file lacks", "--vcf other.vcf.gz " + model + "t.txt,sensitivity=99" + indel,
       "Error: ApplyVarCal: --vqsr_model var_type=SNP: The recal file recal.vcf.gz has no record for c1:150 C T: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = driver(c.algo + " out.vcf.gz");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error:"), r.err.rfind("Error:")) << "more than one error line\n" << r.err;
    // The option is spelled vqsr_model. This guards against the near spelling vqsl_model in a
    // message.
    EXPECT_EQ(r.err.find("vqsl_model"), std::string::npos) << r.err;
  }
}

// A recal or tranches file that can make no verdict would pass every
// record with exit 0: each is refused, naming the file. Refused before the
// output is opened or on a record later, the run leaves no output.
TEST_F(ApplyVarCalRun, UnusableRecalAndTranchesFilesAreRefused) {
  // A failed ASSERT_TRUE returns from the lambda only. The test is marked as failed, but the lines
  // after the call still run.
  auto recal = [&](const std::string& name, const std::string& text) {
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(name), text));
  };
  std::string noVqslod = kRecalHeader;
  // Cuts from the start of the VQSLOD line to the start of the culprit line after it, which
  // removes exactly one header line.
  noVqslod.erase(noVqslod.find("##INFO=<ID=VQSLOD"), noVqslod.find("##INFO=<ID=culprit") - noVqslod.find("##INFO=<ID=VQSLOD"));
  recal("header.vcf.gz", kRecalHeader);
  recal("novqslod.vcf.gz", noVqslod + recalLine("c1", 100, 100, ";culprit=QD"));
  recal("nolod.vcf.gz", kRecalHeader + recalLine("c1", 100, 100, ";culprit=QD"));
  std::string badLod = recalText;
  // 14 is the length of "VQSLOD=-2.0000". The first match is the record at c1:200, the second in
  // the file, so a check of the first record alone finds nothing wrong and the bad value is met on
  // a later one.
  badLod.replace(badLod.find("VQSLOD=-2.0000"), 14, "VQSLOD=abc");
  recal("badlod.vcf.gz", badLod);
  recal("wrongindex.vcf.gz", kRecalHeader + recalLine("c1", 100, 100, ";VQSLOD=1.2000;culprit=QD"));
  // Replaces the index that belongs to the file with one made for a file of headers only. The data
  // are sound and only the index claims that there is no record. If that were believed, every
  // lookup would come back empty.
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && cp header.vcf.gz.tbi wrongindex.vcf.gz.tbi").status, 0);
  write_file(dir.file("head.txt"), std::string(kTranches).substr(0, std::string(kTranches).find("90.00,")));
  write_file(dir.file("cut.txt"), std::string(kTranches).substr(0, std::string(kTranches).find("99.90,") + 20));
  write_file(dir.file("low.txt"), std::string(kTranches).substr(0, std::string(kTranches).find("99.90,")));
  // The recal cases fail at different depths: no record at all, no VQSLOD in the header, no VQSLOD
  // in the first record, a bad value further on. calls.vcf.gz defines VQSLOD in its header, so it
  // gets past the header check and is refused only because its first record has no END.
  struct Case {
    const char* what;
    std::string algo;
    std::string message;
  } cases[] = {
      {"a recal file of the header only", "--recal header.vcf.gz --tranches_file t.txt",
       "Error: ApplyVarCal: The recal file header.vcf.gz has no record\n"},
      {"a recal file without VQSLOD", "--recal novqslod.vcf.gz --tranches_file t.txt",
       "Error: ApplyVarCal: The recal file novqslod.vcf.gz defines no INFO VQSLOD: it is no recalibration file of "
       "VarCal\n"},
      {"recal records without VQSLOD", "--recal nolod.vcf.gz --tranches_file t.txt",
       "Error: ApplyVarCal: The recal file nolod.vcf.gz is no recalibration file of VarCal: its first record, at "
       "c1:100, has no VQSLOD\n"},
      {"a VCF of another kind", "--recal calls.vcf.gz --tranches_file t.txt",
       "Error: ApplyVarCal: The recal file calls.vcf.gz is no recalibration file of VarCal: its first record, at "
       "c1:100, has no END\n"},
      {"a recal VQSLOD that is no number", "--recal badlod.vcf.gz --tranches_file t.txt",
       "Error: ApplyVarCal: Corrupted recal file badlod.vcf.gz, record c1:200: VQSLOD \"abc\" is not a number\n"},
      {"a recal file with the index of another", "--recal wrongindex.vcf.gz --tranches_file t.txt",
       "Error: Corrupted index for wrongindex.vcf.gz: wrongindex.vcf.gz.tbi lists no record, but the file has "
       "records; index the file again\n"},
      {"an empty tranches file", "--recal recal.vcf.gz --tranches_file head.txt",
       "Error: ApplyVarCal: No tranche in the tranches file head.txt for --sensitivity 99\n"},
      {"/dev/null as the tranches file", "--recal recal.vcf.gz --tranches_file /dev/null",
       "Error: ApplyVarCal: No tranche in the tranches file /dev/null for --sensitivity 99\n"},
      {"a tranches file cut in a row", "--recal recal.vcf.gz --tranches_file cut.txt",
       "Unsupported tranche file cut.txt, line 6: 5 columns, not 11"},
      {"no tranche reaches the sensitivity", "--recal recal.vcf.gz --tranches_file low.txt --sensitivity 99.5",
       "Error: ApplyVarCal: No tranche in the tranches file low.txt reaches --sensitivity 99.5 (the highest is "
       "99.00)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows that bring no sensitivity of their own get 99. An empty tranches file is refused only
    // when a sensitivity asks for a tranche, so the option has to be there.
    const bool sensitivity = c.algo.find("--sensitivity") != std::string::npos;
    // The star stands outside the quotes so that the shell expands it and the index goes as well.
    // What the checks below find was then written by this run.
    ASSERT_EQ(run_shell("rm -f " + q(dir.file("out.vcf.gz")) + "*").status, 0);
    ProcessResult r = driver("--vcf calls.vcf.gz " + c.algo + (sensitivity ? "" : " --sensitivity 99") + " out.vcf.gz");
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(access(dir.file("out.vcf.gz").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("out.vcf.gz.tbi").c_str(), F_OK), 0);
  }
}

// Every record of the model's type that the filters let through was
// scored by VarCal when the recal file is of this call set: one the file
// lacks stops the run, named with the file, and no output is left. Records
// of the other type pass through; a matching call set applies in full,
// the records of a split multi-allelic site each with its own score and a
// record with an END of its own with the score of its REF.
TEST_F(ApplyVarCalRun, ARecordTheRecalFileLacksStopsTheRun) {
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("other.vcf.gz"), kInputHeadLines + kContigLines + kColumns +
                                                              "c1\t100\t.\tA\tG\t50\tPASS\tDP=10\n"
                                                              "c1\t150\t.\tC\tT\t50\tPASS\tDP=3\n"));
  // What a VarCal run of SNPs writes for the calls: no indel record.
  std::string snpRecal;
  std::istringstream lines(recalText);
  // Drops the lines at c1:500, both extents of them, and at c1:700. These are the two sites with
  // an indel allele. rfind with position 0 tests only the start of the line, and getline strips
  // the newline, which is put back.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("c1\t500\t", 0) != 0 && line.rfind("c1\t700\t", 0) != 0) snpRecal += line + "\n";
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("snp.recal.vcf.gz"), snpRecal));
  // The first two records share start and extent, so the join key cannot tell them apart. They
  // must take the two recal records at c1:100 in file order, 1 and then -6. The <DEL> record says
  // END=340, but its REF is one base, so it joins the recal record that ends at 300.
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("forms.vcf.gz"), kInputHeadLines + kContigLines + kColumns +
                                                              "c1\t100\t.\tA\tG\t50\tPASS\tDP=1\n"
                                                              "c1\t100\t.\tA\tT\t50\tPASS\tDP=2\n"
                                                              "c1\t300\t.\tA\t<DEL>\t50\tPASS\tEND=340;DP=3\n"));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("forms.recal.vcf.gz"),
                                kRecalHeader + recalLine("c1", 100, 100, ";VQSLOD=1.0000;culprit=QD") +
                                    recalLine("c1", 100, 100, ";VQSLOD=-6.0000;culprit=FS") +
                                    recalLine("c1", 300, 300, ";VQSLOD=-1.5000;culprit=SOR")));
  const std::string why = ": it was not made from this call set (VarCal and ApplyVarCal need the same VCF, "
                          "--interval, variant type and --ignore_input_filters)\n";
  // An empty message marks a run that must succeed, and then lods is compared. The dots in the SNP
  // case are the calls without a score: c1:300 is filtered on input, c1:500 and c1:700 have an
  // indel allele, and c1:800 has no ALT other than REF. With BOTH, 500 and 700 get -1 and -4 and
  // the other two stay dots.
  struct Case {
    const char* what;
    std::string algo;
    std::string message;  // empty: the run succeeds
    std::string lods;     // then: the VQSLOD column as bcftools prints it
  } cases[] = {
      {"a recal file of another call set", "--vcf other.vcf.gz --recal recal.vcf.gz",
       "Error: ApplyVarCal: The recal file recal.vcf.gz has no record for c1:150 C T" + why, ""},
      {"a SNP recal file applied to indels", "--vcf calls.vcf.gz --recal snp.recal.vcf.gz --var_type INDEL",
       "Error: ApplyVarCal: The recal file snp.recal.vcf.gz has no record for c1:500 A AT" + why, ""},
      {"a SNP recal file applied to SNPs", "--vcf calls.vcf.gz --recal snp.recal.vcf.gz", "",
       "1.2\n-2\n.\n-7\n2.5\n.\n-12\n.\n.\n-12\n-0.5\n0\n-12\n0.5\n"},
      {"the recal file of the call set", "--vcf calls.vcf.gz --recal recal.vcf.gz --var_type BOTH", "",
       "1.2\n-2\n.\n-7\n2.5\n-1\n-12\n-4\n.\n-12\n-0.5\n0\n-12\n0.5\n"},
      {"split records and an own END", "--vcf forms.vcf.gz --recal forms.recal.vcf.gz --var_type BOTH", "",
       "1\n-6\n-1.5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run_shell("rm -f " + q(dir.file("out.vcf.gz")) + "*").status, 0);
    ProcessResult r = driver(c.algo + " --tranches_file t.txt --sensitivity 99 out.vcf.gz");
    if (!c.message.empty()) {
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_NE(access(dir.file("out.vcf.gz").c_str(), F_OK), 0);
      EXPECT_NE(access(dir.file("out.vcf.gz.tbi").c_str(), F_OK), 0);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    // bcftools prints the number and not the text of the file, so 1.2000 comes back as 1.2 and a
    // missing value as a dot. The exact text is compared in the records test.
    EXPECT_EQ(run_shell("cd " + q(dir.path()) + " && bcftools query -f '%VQSLOD\\n' out.vcf.gz").out, c.lods);
  }
  // Shards run in any order: of several records the recal file lacks, the
  // run names the first in file order at any thread count, though it lies
  // late in its shard and the others open theirs.
  std::string gaps = kInputHeadLines + kContigLines + kColumns, gapsRecal = kRecalHeader;
  // One SNP at each position of both contigs, so every shard has records to work on.
  for (const auto& [contig, length] : kContigs)
    for (int pos = 1; pos <= length; ++pos) {
      gaps += contig + "\t" + std::to_string(pos) + "\t.\tA\tG\t50\tPASS\tDP=1\n";
      // Leaves out four recal records. With shards of 1000, c1:990 is near the end of the first
      // shard, while c1:1001, c2:1 and c2:1001 are the first records of theirs. With several
      // threads a later shard can hit its gap long before 990 is reached, so stopping at the first
      // failure in time would name the wrong record.
      if (!((contig == "c1" && (pos == 990 || pos == 1001)) || (contig == "c2" && (pos == 1 || pos == 1001))))
        gapsRecal += recalLine(contig, pos, pos, ";VQSLOD=1.0000;culprit=QD");
    }
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("gaps.vcf.gz"), gaps));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("gaps.recal.vcf.gz"), gapsRecal));
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE("-t " + std::to_string(threads));
    ASSERT_EQ(run_shell("rm -f " + q(dir.file("out.vcf.gz")) + "*").status, 0);
    // The message has to be the same for 1, 2 and 8 threads. With 8 there are more threads than
    // shards of 1000 in the 3500 bases.
    ProcessResult r = driver("--vcf gaps.vcf.gz --recal gaps.recal.vcf.gz --tranches_file t.txt --sensitivity 99 "
                             "out.vcf.gz",
                             "-r ref.fa -t " + std::to_string(threads) + " --traverse_param 1000/100");
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Error: ApplyVarCal: The recal file gaps.recal.vcf.gz has no record for c1:990 A G" + why),
              std::string::npos)
        << r.err;
    EXPECT_NE(access(dir.file("out.vcf.gz").c_str(), F_OK), 0);
  }
}

// VarCal that collects no site writes a recal file of the header only,
// which says so: ApplyVarCal says it once and writes the records without
// verdicts.
TEST_F(ApplyVarCalRun, ARecalFileOfNoScoredSiteWritesTheRecordsWithoutVerdicts) {
  // SNPs only, recalibrated as indels: VarCal collects no site.
  const std::string snps = vcfrun::header(kContigs, {}) + "c1\t100\t.\tA\tG\t50\tPASS\tDP=10\n" +
                           "c1\t300\t.\tC\tT\t50\tLowQual\tDP=5\nc2\t50\t.\tA\tG\t50\tPASS\tDP=9\n";
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("snps.vcf.gz"), snps));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("res.vcf.gz"), vcfrun::header(kContigs, {}) + "c1\t100\t.\tA\tG\t.\t.\t.\n"));
  ProcessResult varCal = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                   " -r ref.fa --algo VarCal --vcf snps.vcf.gz --var_type INDEL --resource res.vcf.gz"
                                   " --resource_param res,training=true,truth=true,prior=15 --annotation DP"
                                   " --tranches_file none.txt none.vcf.gz");
  // Finding nothing to score is not an error for VarCal. It still writes both files, and the next
  // run reads them.
  ASSERT_EQ(varCal.status, 0) << varCal.err;
  // A sensitivity is given although the tranches file has no row. For hand-made files that is
  // refused, as is a recal file without records. Here the run goes on, because this recal file
  // itself says that no site was scored.
  ProcessResult r = driver("--vcf snps.vcf.gz --recal none.vcf.gz --tranches_file none.txt --var_type INDEL "
                           "--sensitivity 99 out.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string warning =
      "Warning: ApplyVarCal: VarCal scored no site for the recal file none.vcf.gz: the records are written without "
      "verdicts\n";
  const size_t at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  // Searches again one place after the first match, so a second copy of the warning fails the
  // test. If the first search found nothing, at + 1 wraps round to 0 and the search just covers
  // the whole text again.
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no tranche"), std::string::npos) << r.err;
  // The records come out byte for byte as they went in, LowQual and the INFO order included. No
  // PASS or LOW_VQSLOD is added.
  EXPECT_EQ(records("out.vcf.gz"), snps.substr(snps.find("c1\t100")));
}

// The header without the date and this run's command line.
std::string stableHeader(const std::string& text) {
  // Stops before the column line, so only the lines that start with ## are compared.
  std::string h = text.substr(0, text.find("#CHROM"));
  // Has to run before the next replacement, whose pattern expects the date to be "D" already. It
  // also blanks the date of the VarCal line taken from the recal file.
  h = std::regex_replace(h, std::regex("Date=\"[^\"]*\""), "Date=\"D\"");
  // Only this algorithm's own line matches, because of the "ApplyVarCal,Version=" in the pattern.
  // The match runs to the last quote on the line, so quotes inside the command line do not end it
  // early. The second group keeps the Generation mark if there is one, so that it is still
  // compared.
  return std::regex_replace(
      h, std::regex("(ApplyVarCal,Version=\"[^\"]*\",Date=\"D\",CommandLine=)\"[^\n]*\"(,Generation=[0-9]+)?>"),
      "$1\"C\"$2>");
}

TEST_F(ApplyVarCalRun, HeaderGathersDefinitionsAndPlacesCommandLines) {
  ProcessResult r = driver(kModel + " --sensitivity 99 out.vcf");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = read_file(dir.file("out.vcf"));
  const std::string varCal =
      "##QuillmarCommandLine.VarCal=<ID=VarCal,Version=\"v\",Date=\"D\",CommandLine=\"driver --algo VarCal\">\n";
  // Its own line is marked as the writer's, beside those it took from its
  // inputs.
  const std::string own =
      "##QuillmarCommandLine.ApplyVarCal=<ID=ApplyVarCal,Version=\"quillmar-genomics-202112.05\",Date=\"D\","
      "CommandLine=\"C\",Generation=2>\n";
  // Lines are sorted by ID within FILTER and INFO, in byte order, which puts culprit after VQSLOD.
  // The definitions of the calls and of the recal file are merged here: DP comes from the calls,
  // END and the training flags from the recal file. The tranches 90.00 and 99.00 get no line,
  // since at sensitivity 99 they lead to no failing verdict.
  const std::string definitions =
      "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
      "##FILTER=<ID=PASS,Description=\"Passed all filters\">\n"
      "##FILTER=<ID=VQSRTrancheSNP99.00to99.90,Description=\"Truth sensitivity tranche level for SNP model at VQS "
      "Lod: -5.000000 <= x < 0.000000\">\n"
      "##FILTER=<ID=VQSRTrancheSNP99.90to100.00,Description=\"Truth sensitivity tranche level for SNP model at VQS "
      "Lod: -10.000000 <= x < -5.000000\">\n"
      "##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description=\"Truth sensitivity tranche level for SNP model at VQS "
      "Lod < -10.000000\">\n"
      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
      "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
      "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"Negative\">\n"
      "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"Positive\">\n"
      "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"Log odds, \\\"quoted, with commas\\\"\">\n"
      "##INFO=<ID=culprit,Number=1,Type=String,Description=\"Worst annotation\">\n";
  // The command lines follow the input's block...
  EXPECT_EQ(stableHeader(out), "##fileformat=VCFv4.2\n"
                               "##QuillmarCommandLine.Genotyper=<ID=Genotyper,CommandLine=\"x\">\n" +
                                   varCal + own + kContigLines + definitions);
  // Looks at the text as written, which stableHeader would have blanked: the driver's path and its
  // words as given. The "##contig" at the end also pins the line as the last of its block.
  EXPECT_NE(out.find("CommandLine=\"" + std::string(QM_DRIVER_PATH) + " -r ref.fa --algo ApplyVarCal " + kModel +
                     " --sensitivity 99 out.vcf\",Generation=2>\n##contig"),
            std::string::npos)
      << out;

  // ...or stand right before #CHROM without one; with no option, the
  // cutoff's definition.
  r = driver("--vcf nocmd.vcf.gz --recal recal.vcf.gz --tranches_file t.txt out2.vcf");
  ASSERT_EQ(r.status, 0) << r.err;
  // One LOW_VQSLOD line takes the place of the tranche lines, with the cutoff 0 that holds when
  // neither option is given. The INFO lines do not depend on the mode, so they are cut from the
  // list above.
  const std::string cutoffDefinitions =
      "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < 0.000000\">\n"
      "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
      "##FILTER=<ID=PASS,Description=\"Passed all filters\">\n" +
      definitions.substr(definitions.find("##INFO"));
  EXPECT_EQ(stableHeader(read_file(dir.file("out2.vcf"))),
            "##fileformat=VCFv4.2\n" + kContigLines + cutoffDefinitions + varCal + own);

  // Two models whose recal files define the same INFO lines give each once;
  // a model with one tranche left defines its '+' verdict and PASS.
  r = driver("--vcf calls.vcf.gz --vqsr_model var_type=SNP,recal=recal.vcf.gz,tranches_file=t.txt,"
             "sensitivity=100 --vqsr_model var_type=INDEL,recal=recal.vcf.gz,tranches_file=indel.txt,sensitivity=99 "
             "out3.vcf");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string two = stableHeader(read_file(dir.file("out3.vcf")));
  // With sensitivity 100 the SNP model is left with its last row and the bound -10. The INDEL
  // model has only one row, with the bound -3. So each model defines just its '+' name.
  const std::string twoFilters = two.substr(two.find("##FILTER"), two.find("##INFO") - two.find("##FILTER"));
  EXPECT_EQ(twoFilters,
            "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
            "##FILTER=<ID=PASS,Description=\"Passed all filters\">\n"
            "##FILTER=<ID=VQSRTrancheINDEL99.00to100.00+,Description=\"Truth sensitivity tranche level for INDEL "
            "model at VQS Lod < -3.000000\">\n"
            "##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description=\"Truth sensitivity tranche level for SNP model "
            "at VQS Lod < -10.000000\">\n");
  EXPECT_EQ(two.substr(two.find("##INFO")), definitions.substr(definitions.find("##INFO")));
  // Both models name the same recal file and its command line is taken over once per model, so it
  // stands here twice. INFO definitions, in contrast, are merged by ID.
  EXPECT_NE(two.find(varCal + varCal + own + kContigLines), std::string::npos) << two;
}

TEST_F(ApplyVarCalRun, RecordsTakeTheirVerdictsAndKeepEveryLine) {
  ProcessResult r = driver(kModel + " --sensitivity 99 out.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  // The count is c1:800, where ALT repeats REF.
  EXPECT_NE(r.err.find("Warning: ApplyVarCal: 1 records without an alternate allele other than REF were written "
                       "unchanged\n"),
            std::string::npos)
      << r.err;
  // INFO entries come out sorted, so AC moves before DP, except on records that were not scored. A
  // score equal to a bound passes it: 0 at c1:1200 is PASS, while -0.5 falls into the tranche from
  // -5 to 0. An INFO of "." stays as a first entry, with the new ones after it. An empty FILTER
  // that passes becomes PASS.
  EXPECT_EQ(records("out.vcf.gz"),
            "c1\t100\t.\tA\tG\t50\tPASS\tAC=1;DP=10;VQSLOD=1.2000;culprit=QD\n"
            "c1\t200\t.\tA\tG\t50\tVQSRTrancheSNP99.00to99.90\t.;POSITIVE_TRAIN_SITE;VQSLOD=-2.0000;culprit=FS\n"
            "c1\t300\t.\tC\tT\t50\tLowQual\tDP=5\n"
            "c1\t400\t.\tG\tA\t50\tVQSRTrancheSNP99.90to100.00\tDP=3;NEGATIVE_TRAIN_SITE;VQSLOD=-7.0000;culprit=MQ\n"
            "c1\t450\t.\tG\tA\t50\tPASS\tDP=3;VQSLOD=2.5000;culprit=QD\n"
            "c1\t500\t.\tA\tAT\t50\tPASS\tDP=4\n"
            "c1\t600\t.\tAC\tGT\t50\tVQSRTrancheSNP99.90to100.00+\tDP=4;VQSLOD=-12.0000;culprit=QD\n"
            "c1\t700\t.\tA\tG,AT\t50\tPASS\tDP=4\n"
            "c1\t800\t.\tA\tA\t50\tPASS\tDP=4\n"
            "c1\t900\t.\tA\tG\t50\tVQSRTrancheSNP99.90to100.00+\tDP=1;VQSLOD=-12;culprit=FS\n"
            "c1\t1100\t.\tA\tG\t50\tVQSRTrancheSNP99.00to99.90\tDP=2;VQSLOD=-0.5000;culprit=QD\n"
            "c1\t1200\t.\tA\tG\t50\tPASS\tDP=2;VQSLOD=0.0000;culprit=QD\n"
            "c2\t50\t.\tA\tG\t50\tVQSRTrancheSNP99.90to100.00+\tDP=9;VQSLOD=-12.0000;culprit=MQ\n"
            "c2\t1000\t.\tA\tG\t50\tPASS\tDP=8;VQSLOD=0.5000;culprit=QD\n");
  // The padded POS is written plainly, the record without an ALT allele
  // other than REF as it came.
  const std::string text = run_shell("zcat " + q(dir.file("out.vcf.gz"))).out;
  EXPECT_NE(text.find("\nc2\t1000\t.\tA\tG\t50\tPASS\tDP=8;VQSLOD=0.5000;culprit=QD\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nc1\t800\t.\tA\tA\t50\tPASS\tDP=4\n"), std::string::npos) << text;

  // The FILTER column per mode, by record.
  struct Case {
    std::string algo;
    std::vector<std::string> filters;
  };
  // Each list holds 14 entries in the order of kCalls. With --ignore_input_filters the call at
  // c1:300 is scored 1.5 and passes, yet keeps its old filter beside the verdict, as LowQual;PASS.
  // At sensitivity 100 the mark is -10, so -7 at c1:400 passes and the scores of -12 fail. The
  // call at c1:900 is judged by its own -12 in each mode that scores SNPs.
  const Case cases[] = {
      {"--sensitivity 100",
       {"PASS", "PASS", "LowQual", "PASS", "PASS", "PASS", "VQSRTrancheSNP99.90to100.00+", "PASS", "PASS",
        "VQSRTrancheSNP99.90to100.00+", "PASS", "PASS", "VQSRTrancheSNP99.90to100.00+", "PASS"}},
      {"",
       {"PASS", "LOW_VQSLOD", "LowQual", "LOW_VQSLOD", "PASS", "PASS", "LOW_VQSLOD", "PASS", "PASS", "LOW_VQSLOD",
        "LOW_VQSLOD", "PASS", "LOW_VQSLOD", "PASS"}},
      {"--vqslod_cutoff -5 --ignore_input_filters q10,LowQual",
       {"PASS", "PASS", "LowQual;PASS", "LOW_VQSLOD", "PASS", "PASS", "LOW_VQSLOD", "PASS", "PASS", "LOW_VQSLOD",
        "PASS", "PASS", "LOW_VQSLOD", "PASS"}},
      // The indel and the SNP-and-indel site go to the INDEL model.
      {"--var_type BOTH",
       {"PASS", "LOW_VQSLOD", "LowQual", "LOW_VQSLOD", "PASS", "LOW_VQSLOD", "LOW_VQSLOD", "LOW_VQSLOD", "PASS",
        "LOW_VQSLOD", "LOW_VQSLOD", "PASS", "LOW_VQSLOD", "PASS"}},
      // No model applies to the SNPs: their FILTER stays, "." included.
      {"--var_type INDEL",
       {"PASS", ".", "LowQual", "PASS", "PASS", "LOW_VQSLOD", "PASS", "LOW_VQSLOD", "PASS", "PASS", "PASS", "PASS",
        "PASS", "PASS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    r = driver(kModel + " " + c.algo + " mode.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string lines =
        run_shell("cd " + q(dir.path()) + " && bcftools query -f '%FILTER\\n' mode.vcf.gz").out;
    std::string expected;
    for (const std::string& f : c.filters) expected += f + "\n";
    EXPECT_EQ(lines, expected);
  }
}

// The independent join: prints "records joined" and fails on any record
// whose VQSLOD is not the one its recal record carries.
const char* kJoinScript = R"PY(
import gzip, sys
lods = {}
for line in gzip.open(sys.argv[1], "rt"):
    if line.startswith("#"):
        continue
    f = line.rstrip("\n").split("\t")
    info = dict(i.split("=", 1) if "=" in i else (i, "") for i in f[7].split(";"))
    lods.setdefault((f[0], int(f[1]), int(info["END"])), info.get("VQSLOD"))
def records(path):
    return [l.rstrip("\n").split("\t") for l in gzip.open(path, "rt") if not l.startswith("#")]
inputs, outputs = records(sys.argv[3]), records(sys.argv[2])
if len(inputs) != len(outputs):
    sys.exit("%d records in, %d out" % (len(inputs), len(outputs)))
checked = matched = 0
for g, f in zip(inputs, outputs):
    line = "\t".join(f)
    ref, alts = g[3], [a for a in g[4].split(",") if a and a != g[3]]
    info = dict(i.split("=", 1) if "=" in i else (i, "") for i in f[7].split(";"))
    passes = all(v in ("", ".") or v.upper() == "PASS" for v in g[6].split(";"))
    snp_class = alts and all(len(a) == len(ref) for a in alts)
    want = None
    if snp_class and passes:
        want = lods.get((f[0], int(f[1]), int(f[1]) + len(ref) - 1))
    checked += 1
    if want is not None:
        matched += 1
    if info.get("VQSLOD") != want:
        sys.exit("VQSLOD %s, the recal record's %s: %s" % (info.get("VQSLOD"), want, line))
print(checked, matched)
)PY";

// VarCal's recalibration of a generated call set, applied back to it.
class ApplyVarCalPeer : public ::testing::Test {
 protected:
  // One VarCal run serves both tests of the suite, which also share its folder. A fault here goes
  // into ok_, and each test asserts that before it touches a file.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ok_ = vcfrun::write_varcal_inputs(dir_->path(), 11, 4000, "c1:60000 c2:40000");
    if (!ok_) return;
    ProcessResult r = run_shell("cd " + q(dir_->path()) + " && " + q(QM_DRIVER_PATH) +
                                " -t 4 -r ref.fa --algo VarCal --vcf calls.vcf.gz --var_type SNP"
                                " --resource hapmap.vcf.gz --resource_param hapmap,known=false,training=true,"
                                "truth=true,prior=15 --resource dbsnp.vcf.gz --resource_param dbsnp,known=true,"
                                "training=false,truth=false,prior=2 --annotation QD --annotation FS --annotation MQ"
                                // Every SNP scores above the default -5 here: a
                                // higher threshold gives the bad model sites.
                                " --min_training_variants 100 --bad_lod_thresh -3 --tranches_file recal.tranches"
                                " recal.vcf.gz");
    // The driver's messages are printed here because the tests themselves can only report that ok_
    // is false.
    ok_ = r.status == 0;
    if (!ok_) std::fprintf(stderr, "%s\n", r.err.c_str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // The sensitivity is fixed at 99 so that runs differ only in what a caller passes. File names
  // are relative to the shared folder, and an output of the same name is overwritten.
  ProcessResult apply(const std::string& words, const std::string& out, const std::string& input = "calls.vcf.gz",
                      const std::string& reference = "ref.fa", const std::string& recal = "recal.vcf.gz") {
    return run_shell("cd " + q(dir_->path()) + " && " + q(QM_DRIVER_PATH) + " " + words + " -r " + reference +
                     " --algo ApplyVarCal --vcf " + input + " --recal " + recal +
                     " --tranches_file recal.tranches --sensitivity 99 " + out);
  }
  // Gives back standard output and drops the status. Two commands that both fail would compare as
  // equal, so the tests also check that the text has a minimum size.
  std::string sh(const std::string& command) { return run_shell("cd " + q(dir_->path()) + " && " + command).out; }

  static TempDir* dir_;
  static bool ok_;
};

// A pointer, so that the folder is created when the suite starts and removed when it ends, and not
// when the program loads and exits.
TempDir* ApplyVarCalPeer::dir_ = nullptr;
bool ApplyVarCalPeer::ok_ = false;

TEST_F(ApplyVarCalPeer, EveryRecordOnceInOrderAndPeersReadTheOutput) {
  ASSERT_TRUE(ok_);
  ProcessResult r = apply("-t 4", "out.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  // Same records, same order: CHROM, POS, REF and ALT line by line.
  const std::string fields = "bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\n' ";
  const std::string in = sh(fields + "calls.vcf.gz");
  // Without this, two empty outputs would pass the comparison that follows.
  ASSERT_GT(std::count(in.begin(), in.end(), '\n'), 3000);
  EXPECT_EQ(sh(fields + "out.vcf.gz"), in);
  EXPECT_EQ(sh("bcftools view -H out.vcf.gz | wc -l"), sh("bcftools view -H calls.vcf.gz | wc -l"));
  // With -c e bcftools stops with an error at a REF that differs from the reference, so the status
  // tells whether a second reader accepts every REF allele.
  EXPECT_EQ(run_shell("cd " + q(dir_->path()) + " && bcftools norm -c e -f ref.fa -Ou out.vcf.gz > /dev/null")
                .status,
            0);
  EXPECT_EQ(run_shell("cd " + q(dir_->path()) + " && tabix -f -p vcf out.vcf.gz && tabix out.vcf.gz c2 | wc -l")
                .status,
            0);
  // Each VQSLOD is the one of the recal record at the same start and end,
  // found here by a join of the two texts written apart from the driver's:
  // only SNP-class records whose FILTER lets them through take one.
  write_file(dir_->file("join.py"), kJoinScript);
  // The arguments are the recal file, the output and the input, in that order. The script keeps
  // the first recal record for a start and end, walks input and output side by side and exits with
  // an error at the first score that differs. Scores are compared as text, so 1.2000 and 1.2 would
  // count as different. Eligibility is judged by the FILTER of the input, since the output's has
  // been rewritten.
  ProcessResult joined = run_shell("cd " + q(dir_->path()) + " && python3 join.py recal.vcf.gz out.vcf.gz calls.vcf.gz");
  ASSERT_EQ(joined.status, 0) << joined.out << joined.err;
  int checked = 0, matched = 0;
  ASSERT_EQ(std::sscanf(joined.out.c_str(), "%d %d", &checked, &matched), 2) << joined.out;
  EXPECT_GT(checked, 3000);
  // A record for which the join finds nothing agrees with an output that has no score. This
  // minimum makes sure that the test does not pass on such records alone.
  EXPECT_GT(matched, 1000);
}

TEST_F(ApplyVarCalPeer, ThreadsAndShardSizesGiveTheSameText) {
  ASSERT_TRUE(ok_);
  // The calls with a header that lists c2 first, and the reference with c2 first.
  ASSERT_TRUE(contigorder::write_reordered(dir_->file("calls.vcf.gz"), dir_->file("calls21.vcf.gz"), {"c2", "c1"}));
  // The records then come out in another order than with ref.fa, and the loop below treats these
  // runs separately.
  ASSERT_TRUE(contigorder::write_reordered_reference(dir_->file("ref.fa"), dir_->file("ref21.fa"), {"c2", "c1"}));
  // The calls and the recal file without c2's contig line, and without any:
  // a VCF need not list its contigs.
  for (const char* f : {"calls.vcf.gz", "recal.vcf.gz"})
    ASSERT_EQ(contigorder::write_unlisted(dir_->file(f), "c2").size(), 2u);
  struct Case {
    const char* words;
    const char* input = "calls.vcf.gz";
    const char* reference = "ref.fa";  // ref21.fa: the same records in its order, listed in its order
    const char* recal = "recal.vcf.gz";
    // Calls without some contig lines: the text of the whole calls but for
    // the contig lines, of which it lists these.
    std::optional<std::vector<std::string>> listed = std::nullopt;
  };
  // The order of the cases matters. The first sets the text that later runs are compared with, and
  // the ref21.fa runs need a t.vcf.gz left by an earlier run. In the last two cases the list of
  // contigs is set: {"c1"} when only c2's line is gone, and an empty list when no contig line is
  // left, which is not the same as having no list.
  const Case cases[] = {
      {"-t 1"},
      {"-t 4"},
      {"-t 8"},
      {"-t 4 --traverse_param 10000"},
      {"-t 4 --traverse_param 1000"},
      {"-t 3 --traverse_param 777/100"},
      {"-t 4", "calls21.vcf.gz"},
      {"-t 4", "calls.vcf.gz", "ref21.fa"},
      {"-t 4", "calls21.vcf.gz", "ref21.fa"},
      {"-t 4", "calls.vcf.gz", "ref.fa", "recal_no_c2.vcf.gz"},
      {"-t 4", "calls.vcf.gz", "ref.fa", "recal_no_contigs.vcf.gz"},
      {"-t 4", "calls_no_c2.vcf.gz", "ref.fa", "recal.vcf.gz", std::vector<std::string>{"c1"}},
      {"-t 4", "calls_no_contigs.vcf.gz", "ref.fa", "recal.vcf.gz", std::vector<std::string>{}},
  };
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + " " + c.input + " " + c.reference + " " + c.recal);
    // Outputs in the other contig order get their own name, so t.vcf.gz stays in place for the
    // comparison.
    const std::string out = std::string(c.reference) == "ref.fa" ? "t.vcf.gz" : "t21.vcf.gz";
    ProcessResult r = apply(c.words, out, c.input, c.reference, c.recal);
    ASSERT_EQ(r.status, 0) << r.err;
    // This run's own line is dropped because it quotes the command line, which differs from case
    // to case. The VarCal line stays, as it is copied from the recal file and does not change.
    const std::string text = sh("zcat " + out + " | grep -v '^##QuillmarCommandLine.ApplyVarCal'");
    ASSERT_GT(text.size(), 1000u);
    if (out == "t21.vcf.gz") {
      // The same records are expected, but in another order, so both sides are sorted before they
      // are compared. The next line then checks that the header follows the new order.
      EXPECT_EQ(contigorder::sorted_records(dir_->file(out)), contigorder::sorted_records(dir_->file("t.vcf.gz")));
      contigorder::expect_listed_in_record_order(dir_->file(out), {"c2", "c1"});
      continue;
    }
    if (c.listed) {
      contigorder::expect_alike_but_unlisted(text, first, *c.listed);
      contigorder::expect_listed_in_record_order(dir_->file(out), *c.listed);
      continue;
    }
    // The first case has no earlier text and becomes the standard. Later texts are compared inside
    // EXPECT_TRUE, which on failure does not print two files of thousands of lines.
    if (first.empty()) first = text;
    else EXPECT_TRUE(text == first);
    contigorder::expect_listed_in_record_order(dir_->file(out), {"c1", "c2"});
  }
}

}  // namespace
