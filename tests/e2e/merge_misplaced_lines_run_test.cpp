// Every merge family refuses, in either output form, a file changed by hand
// so that a line among a contig's records is no record of it: the bundled
// example's contigs hold records over many windows of their indexes, so
// that such a line lies where only reading every line the merge copies
// finds it, and a bgzipped output, whose records are copied by their
// compressed blocks, would otherwise hold it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/misplaced_lines.h"
#include "support/piece_sets.h"
#include "support/process.h"
#include "support/temp_file_test_util.h"

namespace {

struct Family {
  std::string name;  // as traces show it
  std::string algo;
  std::vector<std::string> words;  // the algo's words before its output
  std::string ext;                 // of its outputs
  bool blocks = false;             // gVCF pieces, with raw block lines
  bool fromGvcf = false;           // reads the example's one-process gVCF, not its reads
  bool svFiles = false;            // a piece also writes SV data and mate files
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

const std::string kExamples = std::string(QM_SOURCE_DIR) + "/examples/";

class MergeMisplacedLines : public ::testing::TestWithParam<Family> {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // GVCFtyper's input: the example's one-process gVCF.
    const ProcessResult r =
        run_process({QM_DRIVER_PATH, "-t", "2", "-r", kExamples + "ref.fa", "-i", kExamples + "reads.bam", "--algo",
                     "Haplotyper", "--emit_mode", "gvcf", dir->file("input.g.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static std::string file(const std::string& name) { return dir->file(GetParam().name + "_" + name + GetParam().ext); }
  // The family's run over the example into `out`, with these driver words.
  static std::string call(const std::string& name, const std::vector<std::string>& driverWords) {
    const Family& f = GetParam();
    const std::string out = file(name);
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", kExamples + "ref.fa"};
    if (!f.fromGvcf) argv.insert(argv.end(), {"-i", kExamples + "reads.bam"});
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", f.algo});
    argv.insert(argv.end(), f.words.begin(), f.words.end());
    if (f.svFiles && driverWords.size() > 0 && driverWords[0] == "--shard")
      argv.insert(argv.end(), {"--sv_data_tmp_output", dir->file(name + ".data.vcf.gz"), "--sv_mate_tmp_output",
                               dir->file(name + ".mate.vcf.gz")});
    if (f.fromGvcf) argv.insert(argv.end(), {"-v", dir->file("input.g.vcf.gz")});
    argv.push_back(out);
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    return out;
  }
  static ProcessResult merge(const std::string& out, const std::vector<std::string>& inputs) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", GetParam().algo, "--merge", out};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return run_process(argv);
  }

  static TempDir* dir;
};
TempDir* MergeMisplacedLines::dir = nullptr;

TEST_P(MergeMisplacedLines, ALineAmongAContigsRecordsThatIsNoneOfThemIsRefusedInEitherForm) {
  const Family& f = GetParam();
  const std::string one = call("one", {});
  // Pieces of a scattered run, the third over two whole contigs, so that
  // the raw block line starting chr3 is no piece's first.
  std::vector<std::string> pieces;
  for (const char* shard : {"chr1:1-50000", "chr1:50001-100000", "chr2,chr3", "chrM,NO_COOR"})
    pieces.push_back(call("piece" + std::to_string(pieces.size()), {"--shard", shard}));
  const std::vector<std::string> runs{call("run0", {"--interval", "chr1:1-50000"}),
                                      call("run1", {"--interval", "chr1:50001-100000"}),
                                      call("run2", {"--interval", "chr2,chr3,chrM"})};
  // The valid sets merge.
  for (const std::vector<std::string>& set : {pieces, runs}) {
    const ProcessResult r = merge(file("valid"), set);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::vector<piecesets::Case> cases = misplaced::line_cases(f.algo, {one}, 0, "chr1");
  for (piecesets::Case& c : misplaced::line_cases(f.algo, pieces, 0, "chr1")) cases.push_back(std::move(c));
  if (f.blocks) cases.push_back(misplaced::moved_raw_case(f.algo, pieces, 2, "chr3"));
  cases.push_back(misplaced::joined_case(f.algo, runs, 0, "chr1"));
  misplaced::expect_refused_in_both_forms(cases, file("refused"), merge);
}

// A merge whose output is one of its inputs is refused before it starts, as
// every run that would write over a file it reads is, with status 1, and
// leaves that file and its index as they were.
TEST_P(MergeMisplacedLines, AMergeIntoOneOfItsInputsIsRefusedBeforeItStarts) {
  std::vector<std::string> pieces;
  for (const char* shard : {"chr1:1-50000", "chr1:50001-100000,chr2,chr3,chrM,NO_COOR"})
    pieces.push_back(call("into" + std::to_string(pieces.size()), {"--shard", shard}));
  const std::string before = read_file(pieces[0]), indexBefore = read_file(pieces[0] + ".tbi");
  const ProcessResult r = merge(pieces[0], pieces);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: " + GetParam().algo + ": output " + pieces[0] + " is the same file as the partial file " +
                       pieces[0] + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(pieces[0]), before);
  EXPECT_EQ(read_file(pieces[0] + ".tbi"), indexBefore);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFamily, MergeMisplacedLines,
    ::testing::Values(Family{"Haplotyper", "Haplotyper", {}, ".vcf.gz"},
                      Family{"HaplotyperGvcf", "Haplotyper", {"--emit_mode", "gvcf"}, ".g.vcf.gz", true},
                      Family{"Ferrovan", "Ferrovan", {}, ".vcf.gz"},
                      Family{"FerrovanGvcf", "Ferrovan", {"--emit_mode", "gvcf"}, ".g.vcf.gz", true},
                      Family{"Genotyper", "Genotyper", {}, ".vcf.gz"},
                      Family{"GVCFtyper", "GVCFtyper", {}, ".vcf.gz", false, true},
                      Family{"TNhaplotyper", "TNhaplotyper", {"--tumor_sample", "sample1"}, ".vcf.gz"},
                      Family{"TNhaplotyper2", "TNhaplotyper2", {"--tumor_sample", "sample1"}, ".vcf.gz"},
                      Family{"Kelsomir", "Kelsomir", {"--tumor_sample", "sample1"}, ".vcf.gz", false, false, true}),
    [](const ::testing::TestParamInfo<Family>& info) { return info.param.name; });

}  // namespace
