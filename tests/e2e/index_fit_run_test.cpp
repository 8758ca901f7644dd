// Every algo that reads an indexed VCF refuses an index that is not the
// file's own, and still reads with one that is: the index of another file,
// or of the first third of the file (made before the rest was written),
// would otherwise lose records with exit 0. An index older than its file
// gets the warning bcftools gives and is used when it fits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ml/gbt_model.h"
#include "support/gbt_tree_text.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_index_test_util.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

const std::string kScripts = std::string(QM_SOURCE_DIR) + "/scripts/";

class IndexFitRun : public ::testing::Test {
 protected:
  // Runs once before the first test, and all tests share the directory. A test that replaces or
  // ages an index therefore has to put it back for those that follow.
  static void SetUpTestSuite() {
    dir = new TempDir();
    // Somatic calls for TNModelApply and TNfilter, and a TN model trained
    // on them against every third record.
    ASSERT_TRUE(shell("python3 " + q(kScripts + "synth_tn_vcf.py") +
                      " 5 300 syn && bgzip syn/calls.vcf && tabix -p vcf syn/calls.vcf.gz && "
                      "mv syn/calls.vcf.stats syn/calls.vcf.gz.stats && "
                      "(zcat syn/calls.vcf.gz | grep '^#'; zcat syn/calls.vcf.gz | grep -v '^#' | awk 'NR % 3 == 0') "
                      "| bgzip > syn/truth.vcf.gz && tabix -p vcf syn/truth.vcf.gz"));
    // The paths are absolute, so they do not depend on the working directory. The truth file holds
    // every third call, which gives the training both true and false examples.
    write_file(dir->file("tn.json"), nlohmann::json{{"TruthVCF", dir->file("syn/truth.vcf.gz")},
                                                    {"InputVCF", dir->file("syn/calls.vcf.gz")},
                                                    {"Model_Params_File", dir->file("tn.model")},
                                                    {"Tuning_Info", dir->file("tn.txt")},
                                                    {"FeaturesSNP", "TLOD,DP"},
                                                    {"FeaturesINDEL", "TLOD,DP"},
                                                    {"Preset_Params", {{"max_num_of_tree_in_the_forest", 5}}}}
                                         .dump());
    // Leaves tn.model, which the TNModelApply case loads with -m.
    ASSERT_TRUE(shell(q(QM_DRIVER_PATH) + " -r syn/ref.fa --algo TNModelTrain -p tn.json"));
    // Genotype calls at the same sites and a genotype model over QUAL and GQ.
    ASSERT_TRUE(shell("(zcat syn/calls.vcf.gz | grep '^##contig'; "
                      "echo '##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">'; "
                      "echo '##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">'; "
                      "printf '#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\tFORMAT\\tS\\n'; "
                      "zcat syn/calls.vcf.gz | grep -v '^#' | awk -v OFS='\\t' "
                      "'{print $1, $2, \".\", $4, $5, 50 + NR % 300, \"PASS\", \".\", \"GT:GQ\", \"0/1:\" NR % 99}') "
                      "| sed '1i ##fileformat=VCFv4.2' | bgzip > dna.vcf.gz && tabix -p vcf dna.vcf.gz"));
    // The trees are written by hand instead of trained: the text is loaded and saved again to get
    // the file form that the JSON below points to.
    write_file(dir->file("dna.trees"),
               GbtModel::load(class_model_text(2, 0, 200, {0.7, 0.1, 0.1, 0.1}, {0.1, 0.3, 0.4, 0.2}, 1, 50)).save());
    // QUAL and GQ are the two fields that the awk program above fills, with 50 to 349 and 0 to 98.
    // One tree file serves as both the SNP and the INDEL model.
    write_file(dir->file("dna.json"), nlohmann::json{{"model_ID", ""},
                                                     {"algo_name", "Ferrovan"},
                                                     {"algo_param", "--min_base_qual 10"},
                                                     {"SNP_features", {"QUAL", "GQ"}},
                                                     {"INDEL_features", {"QUAL", "GQ"}},
                                                     {"SNP_model", dir->file("dna.trees")},
                                                     {"INDEL_model", dir->file("dna.trees")}}
                                          .dump());
    ASSERT_TRUE(shell(q(QM_DRIVER_PATH) + " --algo DNAModelTrain -p dna.json dna.model"));
    // VarCal's inputs, and its recal file with the system's own index.
    ASSERT_TRUE(shell("mkdir vc"));
    ASSERT_TRUE(vcfrun::write_varcal_inputs(dir->file("vc"), 5, 3000, "c1:30000 c2:20000"));
    // Besides the recal file this writes the tranches to vc/t.txt, the default of varCal; the
    // ApplyVarCal cases need both.
    ASSERT_TRUE(shell(q(QM_DRIVER_PATH) + " " + varCal("vc/recal.vcf.gz")));
    // Kelsomir's tumor-normal pair and the alleles it is given.
    std::string ref = samrun::bases(3000, 43);
    ASSERT_TRUE(samrun::write_reference(dir->file("k.fa"), {{"chr1", ref}}));
    std::vector<pileup::ReadSpec> reads;
    // One group of reads per sample at the same three places; the Kelsomir case names the samples
    // s0 and s1.
    for (int s = 0; s < 2; ++s)
      for (int pos : {400, 1500, 2400}) pileup::append(reads, pileup::covering(pos, 8, 0, 30, "rg" + std::to_string(s)));
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), pileup::sam_text(ref, reads, 2)));
    std::string given = vcfrun::header({{"chr1", 3000}}, {});
    // Nineteen sites from 100 to 2800. ref[pos - 1] turns the 1-based position into an index, so
    // REF agrees with k.fa and ALT is another base.
    for (int pos = 100; pos < 2900; pos += 150)
      given += "chr1\t" + std::to_string(pos) + "\t.\t" + ref[pos - 1] + "\t" + pileup::other_base(ref[pos - 1]) +
               "\t.\t.\t.\n";
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("given.vcf.gz"), given));
    // A file none of the inputs is: its index is "the index of another file".
    std::string other = vcfrun::header({{"u1", 900000}}, {});
    // Ten thousand records on a single contig, u1.
    for (int pos = 10; pos < 900000; pos += 90) other += "u1\t" + std::to_string(pos) + "\t.\tA\tC\t50\tPASS\t.\n";
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("other.vcf.gz"), other));
  }
  static void TearDownTestSuite() { delete dir; }

  // Runs a command that has to succeed. The EXPECT reports the command with its stderr, and the
  // returned bool lets the caller stop through ASSERT_TRUE. Runs that are meant to fail call
  // run_shell directly.
  static bool shell(const std::string& command) {
    ProcessResult r = run_shell("cd " + q(dir->path()) + " && " + command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.status == 0;
  }

  // Builds the words after the program name, with the output last. The defaults are the files made
  // in the set-up; a caller with other calls passes its own tranches file as well, so that
  // vc/t.txt keeps belonging to vc/recal.vcf.gz.
  static std::string varCal(const std::string& out, const std::string& calls = "vc/calls.vcf.gz",
                            const std::string& tranches = "vc/t.txt") {
    return "-r vc/ref.fa --algo VarCal --vcf " + calls + " --var_type SNP --resource vc/hapmap.vcf.gz "
           "--resource_param hapmap,training=true,truth=true,prior=15 --annotation QD --annotation FS "
           // Enough sites for the negative model's two annotations.
           "--bad_lod_thresh -2 --tranches_file " + tranches + " " + out;
  }

  // A pointer, so that the directory is created in SetUpTestSuite and goes away after the last
  // test, not with each fixture object.
  static TempDir* dir;
};
TempDir* IndexFitRun::dir = nullptr;

TEST_F(IndexFitRun, EveryIndexedReaderRefusesAnIndexThatIsNotTheFilesOwn) {
  // Used by two cases, since this command reads two indexed files: one case swaps the index of the
  // calls, the other that of the recal file.
  const std::string applyVarCal =
      "-r vc/ref.fa --algo ApplyVarCal -v vc/calls.vcf.gz --recal vc/recal.vcf.gz --tranches_file vc/t.txt "
      "--sensitivity 99 out.vcf.gz";
  struct Row {
    const char* reader;
    std::string file;  // the input whose index is replaced
    std::string words;
  } rows[] = {
      {"TNModelApply -v", "syn/calls.vcf.gz", "-r syn/ref.fa --algo TNModelApply -m tn.model -v syn/calls.vcf.gz out.vcf.gz"},
      {"TNfilter -v", "syn/calls.vcf.gz",
       "-r syn/ref.fa --algo TNfilter --tumor_sample TUMOR --normal_sample NORMAL -v syn/calls.vcf.gz out.vcf.gz"},
      {"DNAModelApply -v with -r", "dna.vcf.gz", "-r syn/ref.fa --algo DNAModelApply -m dna.model -v dna.vcf.gz out.vcf.gz"},
      {"VarCal --vcf", "vc/calls.vcf.gz", varCal("out.vcf.gz")},
      {"VarCal --resource", "vc/hapmap.vcf.gz", varCal("out.vcf.gz")},
      {"ApplyVarCal -v", "vc/calls.vcf.gz", applyVarCal},
      {"ApplyVarCal --recal (the system's own index)", "vc/recal.vcf.gz", applyVarCal},
      {"Kelsomir --given", "given.vcf.gz",
       "-r k.fa -i pair.bam --algo Kelsomir --tumor_sample s0 --normal_sample s1 --given given.vcf.gz out.vcf.gz"},
  };
  const char* const kinds[] = {"its own index", "the index of another file", "the index of its first third"};
  for (const Row& row : rows) {
    const std::string tbi = row.file + ".tbi";
    // Saves the real index, then builds a file from the header and the first third of the records.
    // For the 19 records of given.vcf.gz that is 6, up to position 850. Its index comes from the
    // same leading records and merely stops early. tabix needs -f because the index of the
    // previous case is still there.
    ASSERT_TRUE(shell("cp " + tbi + " keep.tbi && "
                      "(zcat " + row.file + " | grep '^#'; zcat " + row.file + " | grep -v '^#' > body.txt; "
                      "head -n $(( $(wc -l < body.txt) / 3 )) body.txt) | bgzip > third.vcf.gz && "
                      "tabix -f -p vcf third.vcf.gz"));
    // Kind 0 is the control: the same command must succeed with the right index, so a failure of
    // kinds 1 and 2 comes from the swapped index and not from the options.
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(std::string(row.reader) + " with " + kinds[kind]);
      if (kind == 1) {
        ASSERT_TRUE(shell("cp other.vcf.gz.tbi " + tbi));
      }
      if (kind == 2) {
        ASSERT_TRUE(shell("cp third.vcf.gz.tbi " + tbi));
      }
      // The old output is removed first, so nothing from an earlier run is left in its place.
      ProcessResult r = run_shell("cd " + q(dir->path()) + " && rm -f out.vcf.gz* && " + q(QM_DRIVER_PATH) + " " +
                                  row.words);
      // Restored before any check and before the continue, because later cases read the same
      // files; vc/calls.vcf.gz alone is in two of them.
      ASSERT_TRUE(shell("cp keep.tbi " + tbi));
      if (kind == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Corrupted index"), std::string::npos) << r.err;
        continue;
      }
      EXPECT_NE(r.status, 0) << r.err;
      // The text between the file name and the closing advice depends on what did not fit, so just
      // the two ends are compared.
      EXPECT_NE(r.err.find("Error: Corrupted index for " + row.file + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("; index the file again\n"), std::string::npos) << r.err;
    }
  }
}

// A caller's --dbsnp file is where a borrowed or stale index is met most:
// the index of another file, linear or tabix, is named as not the file's
// own (not as an index that cannot be read), and a missing one as missing.
TEST_F(IndexFitRun, TheDbsnpFileOfACallerNamesAnIndexOfAnotherFile) {
  // The same arguments as for k.fa in the set-up, so these are the same bases and the REF alleles
  // agree with the reference of the run.
  const std::string ref = samrun::bases(3000, 43);
  std::string db = vcfrun::header({{"chr1", 3000}}, {});
  for (int pos = 120; pos < 2900; pos += 200)
    db += "chr1\t" + std::to_string(pos) + "\trs" + std::to_string(pos) + "\t" + ref[pos - 1] + "\t" +
          pileup::other_base(ref[pos - 1]) + "\t.\t.\t.\n";
  write_file(dir->file("db.vcf"), db);
  vidx_test::writeTribbleIdx(dir->file("db.vcf"), 8000);
  // The same records once as plain text with a linear index and once compressed with a tabix
  // index.
  ASSERT_TRUE(vcfrun::write_vcf(dir->file("db.vcf.gz"), db));
  // The foreign file is needed as plain text too, to give a linear index for the first case.
  ASSERT_TRUE(shell("zcat other.vcf.gz > other.vcf"));
  vidx_test::writeTribbleIdx(dir->file("other.vcf"), 8000);
  struct Row {
    const char* what;
    std::string file;   // the --dbsnp file
    std::string index;  // its index
    std::string other;  // put in the index's place; empty: the index is removed
    std::string message;
  } rows[] = {
      {"a linear index of another file", "db.vcf", "db.vcf.idx", "other.vcf.idx",
       "Error: Corrupted index for db.vcf: db.vcf.idx "},
      {"a tabix index of another file", "db.vcf.gz", "db.vcf.gz.tbi", "other.vcf.gz.tbi",
       "Error: Corrupted index for db.vcf.gz: db.vcf.gz.tbi "},
      {"no index", "db.vcf", "db.vcf.idx", "", "Error: Failed to load index for db.vcf\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string words = "-r k.fa -i pair.bam --algo Haplotyper --dbsnp " + row.file + " out.vcf.gz";
    // The run with the file's own index comes first and must pass, which shows that the command
    // itself is good.
    ProcessResult own = run_shell("cd " + q(dir->path()) + " && rm -f out.vcf.gz* && " + q(QM_DRIVER_PATH) + " " +
                                  words);
    EXPECT_EQ(own.status, 0) << own.err;
    // The index is set aside in both cases, then removed or overwritten.
    ASSERT_TRUE(shell("cp " + row.index + " keep.index && " +
                      (row.other.empty() ? "rm " + row.index : "cp " + row.other + " " + row.index)));
    ProcessResult r = run_shell("cd " + q(dir->path()) + " && rm -f out.vcf.gz* && " + q(QM_DRIVER_PATH) + " " +
                                words);
    // The third case uses the same db.vcf.idx as the first, so it has to be back in place by then.
    ASSERT_TRUE(shell("cp keep.index " + row.index));
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    // A removed index is reported as one that failed to load, the very words that the checks below
    // rule out for a swapped one.
    if (row.other.empty()) continue;
    EXPECT_NE(r.err.find("; index the file again\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Failed to load index"), std::string::npos) << r.err;
  }
}

// The linear indexes the Java tools write for plain VCFs point the first
// bins at the start of the file, before the header: a call set and its
// recal file indexed so apply as they do with indexes that point at their
// first records.
TEST_F(IndexFitRun, LinearIndexesOfTheJavaToolsAreRead) {
  ASSERT_TRUE(shell("zcat vc/calls.vcf.gz > vc/plain_calls.vcf"));
  vidx_test::writeTribbleIdx(dir->file("vc/plain_calls.vcf"), 8000);
  // Writes its recal file and tranches under names of its own and leaves those of the set-up
  // untouched.
  ASSERT_TRUE(shell(q(QM_DRIVER_PATH) + " " + varCal("vc/plain_recal.vcf", "vc/plain_calls.vcf", "vc/pt.txt")));
  std::string want;
  // The first pass gives the expected output and the second is compared with it, so false has to
  // come first.
  for (bool java : {false, true}) {
    SCOPED_TRACE(java ? "first bins at the start of the file" : "first bins at the first record");
    // Both inputs are indexed anew in each pass, which also replaces any index VarCal wrote for
    // its recal file. The 0 sends the first bins to the start of the file, and -1 leaves them at
    // the first record.
    for (const char* file : {"vc/plain_calls.vcf", "vc/plain_recal.vcf"})
      vidx_test::writeTribbleIdx(dir->file(file), 8000, java ? 0 : -1, true);
    ProcessResult r = run_shell("cd " + q(dir->path()) + " && rm -f out.vcf.gz* && " + q(QM_DRIVER_PATH) +
                                " -r vc/ref.fa --algo ApplyVarCal -v vc/plain_calls.vcf --recal vc/plain_recal.vcf "
                                "--tranches_file vc/pt.txt --sensitivity 99 out.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got =
        run_shell("cd " + q(dir->path()) + " && zcat out.vcf.gz | grep -v '^##QuillmarCommandLine'").out;
    // Shows that records were annotated; without this check two outputs with no scored record
    // would compare equal.
    EXPECT_NE(got.find("VQSLOD="), std::string::npos);
    if (java) {
      EXPECT_EQ(got, want);
    }
    want = got;
  }
}

TEST_F(IndexFitRun, AnIndexOlderThanItsFileIsUsedWithTheWarningOfBcftools) {
  const std::string words =
      "-r syn/ref.fa --algo TNfilter --tumor_sample TUMOR --normal_sample NORMAL -v syn/calls.vcf.gz ";
  // The output made while the index is still newer than its file, kept for the comparison at the
  // end.
  ASSERT_TRUE(shell(q(QM_DRIVER_PATH) + " " + words + "fresh.vcf.gz"));
  const std::string warning = "[W::hts_idx_load3] The index file is older than the data file: syn/calls.vcf.gz.tbi\n";
  ASSERT_TRUE(shell("touch -d '2020-01-01 00:00:00' syn/calls.vcf.gz.tbi"));
  // The expected text is checked against bcftools itself. The region option makes it load the
  // index, so a change of wording there fails here and not in the check of our own run.
  ProcessResult peer = run_shell("cd " + q(dir->path()) + " && bcftools view -H -r c1 syn/calls.vcf.gz > /dev/null");
  EXPECT_EQ(peer.err, warning);
  ProcessResult r = run_shell("cd " + q(dir->path()) + " && " + q(QM_DRIVER_PATH) + " " + words + "old.vcf.gz");
  // The time is set back to now before the first ASSERT that could leave the test, as other tests
  // read the same index.
  ASSERT_TRUE(shell("touch syn/calls.vcf.gz.tbi"));
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  // Searching on from one past the first hit finds a second copy, for instance when the index is
  // opened more than once.
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "said more than once\n" << r.err;
  // The command line kept in the header names the output file, old or fresh, so that line is left
  // out; all the rest must be the same.
  EXPECT_EQ(run_shell("cd " + q(dir->path()) + " && zcat old.vcf.gz | grep -v '^##QuillmarCommandLine'").out,
            run_shell("cd " + q(dir->path()) + " && zcat fresh.vcf.gz | grep -v '^##QuillmarCommandLine'").out);
}

}  // namespace
