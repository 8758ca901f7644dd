// The outputs of VarCal: the recalibration VCF from hand-built sites (text,
// index, bcftools and tabix on it), the plot file's pieces, and whole driver
// runs on a generated labelled call set (tranches against the scores, the
// same files for any thread count, the plot blocks, failing outputs).
#include "algo/vqsr/var_cal_outputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vqsr/output_file.h"
#include "genome/fasta.h"
#include "support/driver_in_child.h"
#include "support/process.h"
#include "vcf/vcf_cache.h"

namespace {

// F_OK asks only whether the path exists, so an empty index file would pass. The tests that rely
// on an index also query through it.
bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Split by getline, so a final newline adds no empty element and size() equals the number of text
// rows; blank rows in the middle are kept. Empty text gives an empty vector, which the tranche row
// counts below depend on.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The text with the Date value of the command-line line taken out.
std::string withoutDate(std::string text) {
  // The search text is seven characters long, so at + 7 is the first character of the value, and
  // the erase runs through its closing quote. Text with no Date field comes back unchanged.
  const size_t at = text.find(",Date=\"");
  if (at != std::string::npos) text.erase(at, text.find('"', at + 7) + 1 - at);
  return text;
}

// A failing command is recorded with EXPECT and not ASSERT, because ASSERT cannot be used in a
// function that returns a value. The test goes on with whatever was printed to standard output.
std::string sh(const std::string& command) {
  const ProcessResult r = run_shell(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r.out;
}

// A two-contig reference named as an hg38 build, and minimal call and
// resource VCFs over it, enough to construct a VarCal.
class RecalVcfTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share these input files and must give their outputs
  // different names.
  static void SetUpTestSuite() {
    dir = new TempDir();
    std::string fa;
    for (const auto& [name, len] : {std::pair<const char*, int>{"chr1", 3000}, {"chr2", 2400}}) {
      fa += std::string(">") + name + "\n";
      // Each 60-base row repeats one base, in the cycle A, C, G, T. Position 61 opens the second
      // row and is therefore C, which is the REF that the records below need to agree with the
      // reference. Both lengths are multiples of 60, so the rows add up to exactly the declared
      // 3000 and 2400.
      for (int i = 0; i < len; i += 60) fa += std::string(60, "ACGT"[i / 60 % 4]) + "\n";
    }
    write_file(dir->file("hg38_mini.fa"), fa);
    const std::string head =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n##contig=<ID=chr2,length=2400>\n"
        "##INFO=<ID=QD,Number=1,Type=Float,Description=\"QD\">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    write_file(dir->file("calls.vcf"), head + "chr1\t61\t.\tC\tA\t50\tPASS\tQD=3\n");
    write_file(dir->file("truth.vcf"), head + "chr1\t61\t.\tC\tA\t50\tPASS\t.\n");
    // make() names the .vcf.gz files, so compression and indexing have to be finished before any
    // test constructs a VarCal.
    sh("cd " + dir->path() +
       " && samtools faidx hg38_mini.fa && for f in calls truth; do bgzip -f $f.vcf && tabix -p vcf $f.vcf.gz; done");
  }
  static void TearDownTestSuite() { delete dir; }

  // A VarCal writing to `out`, annotations QD then FS.
  std::unique_ptr<VarCal> make(const std::string& out) {
    // The context stores a plain pointer to this handle, so the fixture owns both and they outlive
    // the returned VarCal. Another call replaces both, so the VarCal from an earlier call must be
    // destroyed first.
    reference = std::make_unique<FAHandle>(dir->file("hg38_mini.fa").c_str());
    std::vector<std::string> words{"VarCal", "--vcf", dir->file("calls.vcf.gz"), "--resource",
                                   dir->file("truth.vcf.gz"), "--resource_param", "t,training=true",
                                   "--tranches_file", dir->file("t.txt"), "--annotation", "QD", "--annotation", "FS",
                                   out};
    // These pointers lead into the strings of words, which must not be resized or destroyed before
    // the constructor has run. The list has no terminating null; the count is passed with it.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ctx = std::make_unique<AlgoContext>();
    ctx->reference = reference.get();
    ctx->commandLine = "driver -r ref.fa";
    // Keeps what the constructor prints out of the test log. The captured text is dropped, and the
    // capture must be ended before another one can start.
    testing::internal::CaptureStderr();
    auto vc = std::make_unique<VarCal>(ctx.get(), static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStderr();
    return vc;
  }

  // Builds a site with a 0-based start. The file shows pos + 1 as POS and pos + refLen as END, so
  // pos 99 with refLen 3 becomes POS 100 and END=102. culprit is an index into the annotations
  // given to make(), 0 for QD and 1 for FS, and -1 is written as NULL.
  static VariantDatum site(int contig, uint32_t pos, int32_t refLen, double lod, int culprit, bool training = false,
                           bool bad = false) {
    VariantDatum d;
    d.contig = contig;
    d.pos = pos;
    d.refLen = refLen;
    d.lod = lod;
    d.culprit = culprit;
    d.training = training;
    d.bad = bad;
    return d;
  }

  // Passes the sites on in vector order, with no sorting here, so callers list them by contig and
  // start. The pointers refer to the caller's vector, which must not change size during the call.
  static void write(VarCal& vc, std::vector<VariantDatum>& sites) {
    std::vector<VariantDatum*> list;
    for (VariantDatum& d : sites) list.push_back(&d);
    writeRecalVcf(vc, list);
  }

  // The expected header with OUT standing for the output path, and without the Date field, so it
  // can only be compared with text that went through withoutDate(). The command line joins the
  // context's commandLine with the words make() passes, which means a change to either has to be
  // repeated here.
  static std::string header() {
    return "##fileformat=VCFv4.2\n"
           "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
           "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"This variant was used to build the "
           "negative training set of bad variants\">\n"
           "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"This variant was used to build the "
           "positive training set of good variants\">\n"
           "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"Log odds ratio of being a true variant versus "
           "being false under the trained gaussian mixture model\">\n"
           "##INFO=<ID=culprit,Number=1,Type=String,Description=\"The annotation which was the worst performing "
           "in the Gaussian mixture model, likely the reason why the variant was filtered out\">\n"
           "##QuillmarCommandLine.VarCal=<ID=VarCal,Version=\"quillmar-genomics-202112.05\",CommandLine=\"driver "
           "-r ref.fa --algo VarCal --vcf " +
           dir->file("calls.vcf.gz") + " --resource " + dir->file("truth.vcf.gz") +
           " --resource_param t,training=true --tranches_file " + dir->file("t.txt") +
           " --annotation QD --annotation FS OUT\">\n"
           "##contig=<ID=chr1,length=3000,assembly=hg38>\n"
           "##contig=<ID=chr2,length=2400,assembly=hg38>\n"
           "##reference=file://" +
           dir->file("hg38_mini.fa") + "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  }

  static std::string headerFor(const std::string& out) {
    std::string h = header();
    // The five characters replaced are the space, OUT and the closing quote. Including the space
    // and the quote ties the match to the last argument, and both are put back around the real
    // path.
    h.replace(h.find(" OUT\""), 5, " " + out + "\"");
    return h;
  }

  static TempDir* dir;
  // Declared before ctx so that it is destroyed after it, since ctx points to it.
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<AlgoContext> ctx;
};
TempDir* RecalVcfTest::dir = nullptr;

TEST_F(RecalVcfTest, HeaderAndRecordsAsTheFormatSpellsThem) {
  const std::string out = dir->file("golden.vcf");
  auto vc = make(out);
  // The second site rounds to zero but keeps its sign, giving -0.0000, and has both flags, which
  // appear in alphabetical order. The third shares POS 1000 and must stay a separate record with
  // END=1001. The fourth moves to the other contig and rounds 7.123456 up to 7.1235.
  std::vector<VariantDatum> sites{
      site(0, 99, 3, 2.3, 1, true),           // a 3-base deletion at 100
      site(0, 999, 1, -0.00004, -1, true, true),  // both sets, no culprit
      site(0, 999, 2, -12.5, 0),              // a second record at one start
      site(1, 4, 1, 7.123456, 1),
  };
  write(*vc, sites);
  EXPECT_EQ(withoutDate(read_file(out)),
            headerFor(out) +
                "chr1\t100\t.\tN\t<VQSR>\t.\t.\tEND=102;POSITIVE_TRAIN_SITE;VQSLOD=2.3000;culprit=FS\n"
                "chr1\t1000\t.\tN\t<VQSR>\t.\t.\tEND=1000;NEGATIVE_TRAIN_SITE;POSITIVE_TRAIN_SITE;VQSLOD=-0.0000;"
                "culprit=NULL\n"
                "chr1\t1000\t.\tN\t<VQSR>\t.\t.\tEND=1001;VQSLOD=-12.5000;culprit=QD\n"
                "chr2\t5\t.\tN\t<VQSR>\t.\t.\tEND=5;VQSLOD=7.1235;culprit=FS\n");
  // The Date value is the time of writing, in UTC.
  const std::string text = read_file(out);
  // Only the form of the date is checked, as its value changes from run to run: ten characters of
  // day, a T, eight of time and a Z make 20.
  const size_t at = text.find(",Date=\"");
  ASSERT_NE(at, std::string::npos);
  const std::string date = text.substr(at + 7, text.find('"', at + 7) - at - 7);
  EXPECT_EQ(date.size(), 20u) << date;
  EXPECT_EQ(date.substr(10, 1), "T");
  EXPECT_EQ(date.back(), 'Z');
  EXPECT_TRUE(file_exists(out + ".idx"));
  // An independent parser has to accept the file and return all four records, including the two
  // with the same start.
  EXPECT_EQ(sh("bcftools view -H " + out + " | wc -l"), "4\n");
}

// Covers both output kinds, as the compressed file gets a .tbi index and the plain one an .idx. vc
// is local to the loop body, so each VarCal is gone before make() replaces the context.
TEST_F(RecalVcfTest, NoSitesGiveTheHeaderAndStillAnIndex) {
  for (const char* name : {"empty.vcf.gz", "empty.vcf"}) {
    SCOPED_TRACE(name);
    const std::string out = dir->file(name);
    auto vc = make(out);
    std::vector<VariantDatum> none;
    write(*vc, none);
    // The size test comes first because size() - 3 is unsigned and would wrap around for a shorter
    // name.
    const bool gz = std::string(name).size() > 3 && std::string(name).substr(std::string(name).size() - 3) == ".gz";
    // A recal file of no site says so, so that ApplyVarCal tells it from a
    // damaged one.
    std::string want = headerFor(out);
    // The marker line belongs directly before the column heading, after the reference line.
    want.insert(want.rfind("#CHROM"), "##VarCalScoredSites=0\n");
    EXPECT_EQ(withoutDate(gz ? sh("bgzip -dc " + out) : read_file(out)), want);
    EXPECT_TRUE(file_exists(out + (gz ? ".tbi" : ".idx")));
    EXPECT_EQ(sh("bcftools view -H " + out + " | wc -l"), "0\n");
  }
}

TEST_F(RecalVcfTest, IndexAnswersAsTabixDoesAndBcftoolsReadsBothKinds) {
  // Sites of several extents on both contigs, some sharing a start.
  std::vector<VariantDatum> sites;
  // Lengths run from 1 to 5, and every start divisible by 4 gets a second site of length 40 that
  // reaches over the next five starts. The last such start is 2292 and ends at 2332, still inside
  // the 2400 bases of chr2.
  for (int c = 0; c < 2; ++c)
    for (uint32_t pos = 3; pos < 2300; pos += 7) {
      sites.push_back(site(c, pos, 1 + static_cast<int32_t>(pos % 5), 0.01 * pos - 10, static_cast<int>(pos % 3) - 1));
      if (pos % 4 == 0) sites.push_back(site(c, pos, 40, -1, 0, false, true));
    }
  const std::string gz = dir->file("many.vcf.gz"), plain = dir->file("many.vcf");
  // The temporary VarCal dies at the end of this statement, before the next make() replaces the
  // reference and context it uses.
  write(*make(gz), sites);
  write(*make(plain), sites);
  ASSERT_TRUE(file_exists(gz + ".tbi"));
  ASSERT_TRUE(file_exists(plain + ".idx"));
  const std::string all = sh("bcftools view -H " + gz);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), static_cast<long>(sites.size()));
  // Compression must make no difference to the records.
  EXPECT_EQ(sh("bcftools view -H " + plain), all);

  // Our index through tabix, our index through our reader, and tabix's own
  // index: the same records for a region.
  const std::string ours = sh("tabix " + gz + " chr1:1000-2000 | cut -f1,2,8");
  // Records stand in site order: the expected ones are the sites that
  // overlap [999, 2000) on chr1, with the INFO the file gave them.
  const std::vector<std::string> records = lines(sh("bgzip -dc " + gz + " | grep -v '^#'"));
  std::string expected;
  // records[i] belongs to sites[i] because each site gives one line, in order. The long site at
  // 976 shows why the end is tested as well as the start: it begins before the region, but 976 +
  // 40 = 1016 is past 999, so it must be found. The text after the last tab is INFO.
  for (size_t i = 0; i < sites.size(); ++i) {
    const VariantDatum& d = sites[i];
    if (d.contig == 0 && d.pos < 2000 && d.pos + static_cast<uint32_t>(d.refLen) > 999)
      expected += "chr1\t" + std::to_string(d.pos + 1) + "\t" + records[i].substr(records[i].rfind('\t') + 1) + "\n";
  }
  EXPECT_EQ(ours, expected);
  // The contig is set and the cache advanced over the range before fetch() is asked for it. The
  // range is 0-based and half-open, as in the loop above.
  VCFCache cache(gz.c_str(), GenomeIndex::Param());
  cache.setContig("chr1");
  cache.advance(999, 2000);
  std::vector<const VCFCache::Event*> fetched;
  cache.fetch(999, 2000, fetched);
  std::string viaReader;
  // Rebuilds the three columns that cut kept. For the texts to match, line has to read as the
  // contig name alone and column(5) as INFO, while start is 0-based and needs the + 1.
  for (const VCFCache::Event* e : fetched)
    viaReader += std::string(e->line) + "\t" + std::to_string(e->start + 1) + "\t" + e->column(5) + "\n";
  EXPECT_EQ(viaReader, expected);
  // Works on a copy, since tabix would otherwise overwrite the index under test.
  const std::string copy = dir->file("copy.vcf.gz");
  sh("cp " + gz + " " + copy + " && tabix -f -p vcf " + copy);
  EXPECT_EQ(sh("tabix " + copy + " chr1:1000-2000 | cut -f1,2,8"), expected);
  EXPECT_EQ(sh("tabix " + copy + " chr2:1-300 | cut -f1,2,8"), sh("tabix " + gz + " chr2:1-300 | cut -f1,2,8"));
}

TEST(PlotFile, NamesTakeTheLogitOfMqOnlyWithAnMqTransform) {
  const std::vector<std::string> names{"QD", "mq", "MQ", "MQRankSum"};
  // With 0 the names pass through untouched. With 50, both spellings of MQ become logit_MQ, so
  // case is ignored, while MQRankSum stays because the whole name has to match.
  EXPECT_EQ(plotAnnotationNames(names, 0), names);
  EXPECT_EQ(plotAnnotationNames(names, 50), (std::vector<std::string>{"QD", "logit_MQ", "logit_MQ", "MQRankSum"}));
}

TEST(PlotFile, PairBlocksWithLabelsAndTheGridHeldToFour) {
  std::vector<PlotSite> sample(5);
  // a and b go to dimensions 0 and 2, the pair plotted below. The -1.0 between them, like the 99.0
  // in the grid, is there to show up in the output if the wrong dimension is read.
  auto set = [&](size_t i, double a, double b, double lod, bool training, bool bad, bool known) {
    PlotSite& d = sample[i];
    d.x = {a, -1.0, b};
    d.lod = lod;
    d.training = training;
    d.bad = bad;
    d.known = known;
  };
  set(0, 1.5, 2.25, 1.0, true, false, true);
  set(1, -3.0, 0.125, -10.0, false, true, false);
  set(2, 7.0, 8.0, -5.0, true, true, false);  // both sets: training -1; at the threshold: outcome 1
  set(3, 9.0, 9.0, -50.0, false, false, false);  // neither set: not written
  set(4, 0.0, 0.0, std::nan(""), true, false, false);
  std::vector<Datum> grid(4);
  // One score below the range, one above, one not a number and one inside. They are expected as
  // -4.0000, 4.0000, 4.0000 and 1.2346.
  const double lods[] = {-7.5, 6.25, std::nan(""), 1.23456};
  for (size_t i = 0; i < grid.size(); ++i) {
    grid[i].x = {0.5 * static_cast<double>(i), 99.0, -0.25 * static_cast<double>(i)};
    grid[i].lod = lods[i];
  }
  TempDir dir;
  const std::string path = dir.file("plot.txt");
  OutputFile out("VarCal", path);
  // Arguments 0 and 2 select the columns and also name the blocks. The last argument is the score
  // threshold: -10 gives outcome -1, while -5, equal to it, gives 1, and so does the score that is
  // not a number.
  writePlotPair(out, "snp", {"QD", "unused", "logit_MQ"}, 0, 2, sample, grid, -5.0);
  // Closed before the file is read back, so that the comparison sees the complete text.
  out.close();
  EXPECT_EQ(read_file(path),
            "#snp_vqsr_data_0_2\n"
            "QD,logit_MQ,outcome,training,known\n"
            "1.5000,2.2500,1,1,1\n"
            "-3.0000,0.1250,-1,-1,-1\n"
            "7.0000,8.0000,1,-1,-1\n"
            "0.0000,0.0000,1,1,-1\n"
            "#snp_vqsr_simu_0_2\n"
            "QD,logit_MQ,lod\n"
            "0.0000,-0.0000,-4.0000\n"
            "0.5000,-0.2500,4.0000\n"
            "1.0000,-0.5000,4.0000\n"
            "1.5000,-0.7500,1.2346\n");
}

// ---------------------------------------------------------------- whole runs

class VarCalOutputRun : public ::testing::Test {
 protected:
  // Generates the labelled call set once, as the driver runs share it: 6000 good sites, which form
  // the truth set, and 1000 bad ones. The counts are checked again in the tranche test, so they
  // must be changed together.
  static void SetUpTestSuite() {
    dir = new TempDir();
    data = dir->file("sep");
    const ProcessResult r = run_shell("python3 " + std::string(QM_SOURCE_DIR) +
                                      "/scripts/synth_varcal_separation.py " + data +
                                      " --good 6000 --bad 1000 --aggregate 40 && cd " + data +
                                      " && samtools faidx ref.fa && for f in calls truth aggregate; do bgzip -f "
                                      "$f.vcf && tabix -p vcf $f.vcf.gz; done");
    // A failed expectation here does not stop the suite, so the result is kept and the tests that
    // use this data assert it first.
    ok = r.status == 0;
    EXPECT_TRUE(ok) << r.err;
  }
  static void TearDownTestSuite() { delete dir; }

  // One VarCal run on the generated data; files named after `tag`.
  static ProcessResult run(const std::string& tag, const std::vector<std::string>& driverWords,
                           const std::vector<std::string>& extra, const std::string& out = "") {
    std::vector<std::string> argv{"driver", "-r", data + "/ref.fa"};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", "VarCal", "--vcf", data + "/calls.vcf.gz", "--var_type", "snp", "--resource",
                             data + "/truth.vcf.gz", "--resource_param", "truth,training=true,truth=true,prior=15",
                             "--aggregate_data", data + "/aggregate.vcf.gz", "--annotation", "QD", "--annotation",
                             "FS", "--annotation", "MQ", "--max_iter", "50"});
    // The default paths are added only for options the caller did not give, so a test can direct
    // one output elsewhere without naming that option twice. With tag t1 the defaults are
    // t1.tranches, t1.plot and t1.vcf.gz.
    bool tranches = false, plot = false;
    for (const std::string& w : extra) {
      tranches |= w == "--tranches_file";
      plot |= w == "--plot_file";
    }
    if (!tranches) argv.insert(argv.end(), {"--tranches_file", dir->file(tag + ".tranches")});
    if (!plot) argv.insert(argv.end(), {"--plot_file", dir->file(tag + ".plot")});
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The output VCF is a bare argument with no option name and goes last, after the extra words.
    argv.push_back(out.empty() ? dir->file(tag + ".vcf.gz") : out);
    return driver_in_child(argv);
  }

  static TempDir* dir;
  static std::string data;
  static bool ok;
};
TempDir* VarCalOutputRun::dir = nullptr;
std::string VarCalOutputRun::data;
bool VarCalOutputRun::ok = false;

TEST_F(VarCalOutputRun, TranchesHoldTheScoresAndEveryThreadCountWritesTheSameFiles) {
  ASSERT_TRUE(ok);
  const ProcessResult one = run("t1", {"-t", "1"}, {});
  ASSERT_EQ(one.status, 0) << one.err;
  const ProcessResult eight = run("t8", {"-t", "8"}, {});
  ASSERT_EQ(eight.status, 0) << eight.err;
  // Drops the whole command-line header line, because it records the thread count, the output
  // names and the date, which differ between the runs. Everything else must be identical.
  auto body = [](const std::string& path) {
    std::string text = sh("bgzip -dc " + path);
    const size_t at = text.find("##QuillmarCommandLine");
    return text.erase(at, text.find('\n', at) + 1 - at);
  };
  EXPECT_EQ(body(dir->file("t8.vcf.gz")), body(dir->file("t1.vcf.gz")));
  EXPECT_EQ(read_file(dir->file("t8.tranches")), read_file(dir->file("t1.tranches")));
  EXPECT_EQ(read_file(dir->file("t8.plot")), read_file(dir->file("t1.plot")));

  // The records stand where the input's sites do; aggregate sites are not among them.
  const std::string recal = dir->file("t1.vcf.gz");
  // The runs use --var_type snp, so the input is reduced to its passing SNPs before the positions
  // are compared, order included.
  EXPECT_EQ(sh("bcftools query -f '%CHROM\\t%POS\\n' " + recal),
            sh("bcftools view -f PASS -v snps " + data + "/calls.vcf.gz | bcftools query -f '%CHROM\\t%POS\\n'"));
  sh("cp " + recal + " " + dir->file("re.vcf.gz") + " && tabix -f -p vcf " + dir->file("re.vcf.gz"));
  EXPECT_EQ(sh("tabix " + recal + " s1:20000-60000"), sh("tabix " + dir->file("re.vcf.gz") + " s1:20000-60000"));

  // The 99 tranche against the scores of the truth and the bad sites.
  std::set<std::string> truth;
  // Keyed by POS alone, without the contig. A bad site at the same position as a truth site would
  // be counted as truth, which the exact totals of 6000 and 1000 below would reveal.
  for (const std::string& l : lines(sh("bcftools query -f '%POS\\n' " + data + "/truth.vcf.gz"))) truth.insert(l);
  const std::vector<std::string> rows = lines(read_file(dir->file("t1.tranches")));
  // Three heading lines and four tranches. Index 4 is therefore the second tranche, 99.00, whose
  // name starts from the 90.00 of the one before it.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[4].substr(0, 6), "99.00,");
  std::vector<std::string> cells;
  std::istringstream row(rows[4]);
  for (std::string c; std::getline(row, c, ',');) cells.push_back(c);
  ASSERT_EQ(cells.size(), 11u);
  EXPECT_EQ(cells[6], "VQSRTrancheSNP90.00to99.00");
  // Column 5 holds the lowest score the tranche accepts. A score equal to it counts as inside,
  // hence >= for truth sites and < for bad ones.
  const double minLod = std::stod(cells[5]);
  long truthAbove = 0, truthAll = 0, badBelow = 0, badAll = 0;
  for (const std::string& l : lines(sh("bcftools query -f '%POS\\t%VQSLOD\\n' " + recal))) {
    const std::string pos = l.substr(0, l.find('\t'));
    // The file rounds to four decimals, as the threshold is.
    const double lod = std::stod(l.substr(l.find('\t') + 1));
    if (truth.count(pos)) {
      ++truthAll;
      truthAbove += lod >= minLod;
    } else {
      ++badAll;
      badBelow += lod < minLod;
    }
  }
  // Exact totals come first, since the fractions below would hold trivially if no site had been
  // read. They then require at least 900 of 1000 bad sites below the threshold and 5940 of 6000
  // truth sites at or above it.
  EXPECT_EQ(truthAll, 6000);
  EXPECT_EQ(badAll, 1000);
  EXPECT_GE(static_cast<double>(badBelow), 0.9 * static_cast<double>(badAll));
  EXPECT_GE(static_cast<double>(truthAbove), 0.99 * static_cast<double>(truthAll));
  // Starts at 3 to pass over the heading lines. Column 10 has to be column 9 divided by column 8,
  // the number of truth sites, so 5940 of 6000 would be 0.99; the tolerance allows for rounding in
  // the file.
  for (size_t i = 3; i < rows.size(); ++i) {
    std::vector<std::string> c;
    std::istringstream r(rows[i]);
    for (std::string x; std::getline(r, x, ',');) c.push_back(x);
    EXPECT_NEAR(std::stod(c[10]), std::stod(c[9]) / std::stod(c[8]), 0.001) << rows[i];
    EXPECT_EQ(c[8], "6000");
  }
}

TEST_F(VarCalOutputRun, PlotBlocksPerAnnotationPairOnTheRawScale) {
  ASSERT_TRUE(ok);
  const ProcessResult r = run("plot", {"-t", "4"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> text = lines(read_file(dir->file("plot.plot")));
  std::vector<std::string> comments;
  // The map sorts its keys, so the order of the blocks in the file is kept separately in comments.
  std::map<std::string, std::vector<std::vector<double>>> blocks;
  std::map<std::string, std::string> columns;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    // A block opens with its # line followed by the column names. The extra ++i consumes the
    // names, which std::stod could not parse as numbers in the branch below.
    if (text[i][0] == '#') {
      current = text[i];
      comments.push_back(current);
      columns[current] = text[++i];
      continue;
    }
    std::vector<double> v;
    std::istringstream in(text[i]);
    for (std::string c; std::getline(in, c, ',');) v.push_back(std::stod(c));
    blocks[current].push_back(v);
  }
  // Three annotations give three pairs, each with its data block directly followed by its grid
  // block.
  EXPECT_EQ(comments, (std::vector<std::string>{"#snp_vqsr_data_0_1", "#snp_vqsr_simu_0_1", "#snp_vqsr_data_0_2",
                                                "#snp_vqsr_simu_0_2", "#snp_vqsr_data_1_2", "#snp_vqsr_simu_1_2"}));
  for (const char* pair : {"0_1", "0_2", "1_2"}) {
    SCOPED_TRACE(pair);
    const auto& sample = blocks[std::string("#snp_vqsr_data_") + pair];
    const auto& grid = blocks[std::string("#snp_vqsr_simu_") + pair];
    ASSERT_EQ(grid.size(), 3721u);
    ASSERT_FALSE(sample.empty());
    // The grid spans the sample from its first row to its last.
    for (const auto& s : sample) {
      // Both sides are rounded to four decimals, each off by up to 0.00005, so together they can
      // differ by 0.0001 at the edge.
      EXPECT_GE(s[0], grid.front()[0] - 1e-4);
      EXPECT_GE(s[1], grid.front()[1] - 1e-4);
      EXPECT_LE(s[0], grid.back()[0] + 1e-4);
      EXPECT_LE(s[1], grid.back()[1] + 1e-4);
    }
    for (const auto& g : grid) {
      EXPECT_GE(g[2], -4.0);
      EXPECT_LE(g[2], 4.0);
    }
  }
  // Raw values: the training sites' MQ lies near 59, not near 0.
  const std::string cols = columns["#snp_vqsr_data_0_1"] + "," + columns["#snp_vqsr_data_0_2"];
  // Finds MQ from the column names and does not assume an annotation order. A heading starting
  // with MQ gives 0, one like QD,MQ,outcome gives 1, and a pair without MQ gives 2 and is skipped.
  for (const char* pair : {"0_1", "0_2", "1_2"}) {
    const std::string head = columns[std::string("#snp_vqsr_data_") + pair];
    const size_t mq = head.rfind("MQ,", 0) == 0 ? 0 : head.find(",MQ,") != std::string::npos ? 1 : 2;
    if (mq > 1) continue;
    double sum = 0;
    long n = 0;
    // Column 3 is the training label, after the two values and the outcome. Only rows marked 1
    // enter the mean.
    for (const auto& s : blocks[std::string("#snp_vqsr_data_") + pair])
      if (s[3] == 1) {
        sum += s[mq];
        ++n;
      }
    // Stops the test before the division when no training row was found.
    ASSERT_GT(n, 0);
    EXPECT_NEAR(sum / static_cast<double>(n), 59.0, 1.0) << head;
  }
  EXPECT_NE(cols.find("MQ"), std::string::npos);
}

// On Linux, /dev/full opens normally but refuses every write with a no-space error, so the failure
// shows up only once buffered text is flushed. The run has to notice it at close and not report
// success. Three iterations are enough, as the scores do not matter here.
TEST_F(VarCalOutputRun, OutputsThatCannotBeWrittenFailTheRun) {
  ASSERT_TRUE(ok);
  for (const char* option : {"--tranches_file", "--plot_file"}) {
    SCOPED_TRACE(option);
    const ProcessResult r = run("full", {}, {option, "/dev/full", "--max_iter", "3"});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("Error: VarCal: Failed to close file /dev/full: No space left on device"),
              std::string::npos)
        << r.err;
  }
  const ProcessResult vcf = run("fullvcf", {}, {"--max_iter", "3"}, "/dev/full");
  // Checked more loosely than the text outputs: any nonzero status will do, as long as the message
  // names the path.
  EXPECT_NE(vcf.status, 0) << vcf.err;
  EXPECT_NE(vcf.err.find("/dev/full"), std::string::npos) << vcf.err;
}

// Uses its own generated data, so it does not depend on ok. It calls the driver directly because
// run() would add the shared call set, the aggregate data and a plot file.
TEST_F(VarCalOutputRun, EmptyCallSetWritesHeadersOnly) {
  const std::string empty = dir->file("empty");
  sh("python3 " + std::string(QM_SOURCE_DIR) + "/scripts/synth_varcal_separation.py " + empty +
     " --empty && cd " + empty +
     " && samtools faidx ref.fa && for f in calls truth aggregate; do bgzip -f $f.vcf && tabix -p vcf $f.vcf.gz; done");
  const std::string out = dir->file("empty.vcf.gz");
  const ProcessResult r = driver_in_child(
      {"driver", "-r", empty + "/ref.fa", "--algo", "VarCal", "--vcf", empty + "/calls.vcf.gz", "--resource",
       empty + "/truth.vcf.gz", "--resource_param", "truth,training=true,truth=true,prior=15", "--annotation", "QD",
       "--tranches_file", dir->file("empty.tranches"), out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sh("bcftools view -H " + out + " | wc -l"), "0\n");
  EXPECT_TRUE(file_exists(out + ".tbi"));
  // The same three heading lines that precede the tranches in a full run, with no tranche row
  // after them.
  EXPECT_EQ(lines(read_file(dir->file("empty.tranches"))).size(), 3u);
}

}  // namespace
