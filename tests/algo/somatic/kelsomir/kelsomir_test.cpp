// Kelsomir built in-process over a hand-written tumor-normal pair: what its
// options leave in the three records (or the exact refusal), the record
// defaults, the small-variant caller's set-up checks and tables, its VCF
// header, the debug locations, and the engine's shard cycle driven as a
// walker drives it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/somatic/kelsomir/kelsomir.h"
#include "algo/somatic/kelsomir/rule_thresholds.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_annotators.h"
#include "align/pairhmm/pairhmm.h"
#include "align/pairhmm/pairhmm_model.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The reference bases, the contig record and the BAM header all take their length from here, but
// the matching VCF contig line in the option test and the golden header spell out 5000. Changing
// this value means changing those texts too, or the compatible VCF turns into an incompatible one.
constexpr Locus kContigLength = 5000;
// One read group for each sample. The SM names have to match the TUMOR and NORMAL words that
// pair() passes, because a sample that is not in the BAM header is refused.
const char kPairGroups[] = "@RG\tID:gT\tSM:TUMOR\n@RG\tID:gN\tSM:NORMAL\n";

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied into a string because the pointer from getenv may stop being valid
  // once setenv or unsetenv changes the variable. A null value unsets the variable for the scope,
  // which lets a test rule out whatever the surrounding shell has set. Only the pointer to the
  // name is kept, so the name must outlive the object; a string literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Scopes on the same name unwind in reverse order of construction, so an inner one puts back the
  // outer one's value and the outer one puts back the state from before the test.
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  // Tells a variable that was set to an empty string from one that was not set at all; both leave
  // old_ empty, but only the first is written back.
  bool had_ = false;
};

// Fixture that owns everything a Kelsomir is built over. The context holds raw pointers to the
// reference and the reader, which stay owned here, and the algo is declared after them so that it
// is destroyed first. Tests reach it through make() or pair(), and each of these replaces the algo
// that was there before.
class KelsomirSetUp : public testing::Test {
 public:
  TempDir dir;
  const std::string chr = samrun::bases(static_cast<int>(kContigLength), 17);
  const Contig contig{"c1", 0, kContigLength};
  std::unique_ptr<FAHandle> reference;
  AlgoContext ctx;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::unique_ptr<Kelsomir> algo;
  // Owns the text that argv points into. Both are members so that the pointers outlive the call to
  // make(), and the strings must not be added to or moved once argv has been filled.
  std::vector<std::string> words;
  std::vector<char*> argv;
  // Numbers the output files and also names the BAM. Only make() advances it, while open() just
  // reads it, so two calls of open() with no make() between them use the same BAM name.
  int outputs = 0;

  // The FASTA file has to exist before the handle is opened on it, hence the fatal assertion on
  // the write. The command line set here is the prefix that the defaults test later looks for in
  // the recorded command line.
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = reference.get();
    ctx.commandLine = "driver -r ref.fa";
    ctx.tempDir = dir.file("tmp");
    mkdir(ctx.tempDir.c_str(), 0700);
  }
  // The algo goes first, while the reader and reference it was built over still exist. The rule
  // tables live outside the fixture and are written by the threshold options, so each family is
  // put back to its default here; otherwise a threshold set in one test would show up in the next.
  void TearDown() override {
    algo.reset();
    for (SynFamily f : {kSynSnv, kSynIndel, kSynSnvChrx, kSynIndelChrx}) syn_table(f) = syn_default_table(f);
  }

  // Replaces the BAM input by one with the given read groups. Only header text is passed to the
  // BAM builder, since these tests depend on the samples and the contig. The contig must be c1
  // with the reference's length.
  void open(const std::string& readGroups = kPairGroups) {
    // The reader was built from the handles in the inputs object, so it is dropped before those
    // are replaced.
    source.reset();
    in = bamfix::Inputs();
    in.open(bamfix::make_bam(dir, "in" + std::to_string(outputs),
                             "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(kContigLength) + "\n" +
                                 readGroups));
    source.reset(new ReadCache(in.handles));
    // The context only borrows the reader, so the pointer has to be renewed each time a new one is
    // made.
    ctx.reads = source.get();
  }

  // The algo with algoWords and an output of its own at the end.
  Kelsomir& make(std::vector<std::string> algoWords, bool withOutput = true) {
    // Opens the default pair only when the test has not opened a BAM of its own. The check looks
    // at the owned reader and not at the context, so a test that sets the context's pointer to
    // null keeps it null through this call.
    if (!source) open();
    words = std::move(algoWords);
    // The first word takes the place of the program name in an argument vector, so the options
    // start at index 1.
    words.insert(words.begin(), "Kelsomir");
    // Each construction gets its own output name, and one that is refused uses up a number too.
    // The first call in a test writes out0.vcf.gz and the second out1.vcf.gz.
    if (withOutput) words.push_back(dir.file("out" + std::to_string(outputs++) + ".vcf.gz"));
    argv.clear();
    // The pointers are taken only after the last word has been added, because growth of the vector
    // would move the strings and leave the pointers dangling.
    for (std::string& w : words) argv.push_back(w.data());
    // The closing null is not counted in the length passed on. For pair() without extra words
    // there are 1 + 4 + 1 = 6 words and 7 entries in argv.
    argv.push_back(nullptr);
    // Destroys the old algo before the new one is built; the assignment alone would do it
    // afterwards, with both alive for a while. It also means that algo is null after a constructor
    // that throws.
    algo.reset();
    algo = std::make_unique<Kelsomir>(&ctx, static_cast<int>(words.size()), argv.data());
    return *algo;
  }
  // Puts the extra words after the two sample names and before the output. The returned reference
  // is valid until the next make() or pair(), so a test has to finish with one algo before it asks
  // for another.
  Kelsomir& pair(std::vector<std::string> more = {}) {
    std::vector<std::string> w{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    w.insert(w.end(), more.begin(), more.end());
    return make(w);
  }
  // The message of the construction's failure ("" when it succeeds).
  std::string refusal(const std::function<void()>& build) {
    // An empty string stands for success, so callers can compare the result directly. Only
    // exceptions derived from std::exception are turned into text; anything else passes through
    // and fails the test.
    try {
      build();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // A bgzipped, indexed VCF at name over the given contig lines.
  std::string vcf(const std::string& name, const std::string& contigs) {
    // The file has a header and no records, as the contig lines are all that the compatibility
    // checks need. bgzip replaces the plain file by one with .gz added, which is why that name is
    // indexed and returned.
    write_file(dir.file(name),
               "##fileformat=VCFv4.2\n" + contigs + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    EXPECT_EQ(run_shell("bgzip -f " + q(dir.file(name)) + " && tabix -p vcf " + q(dir.file(name) + ".gz")).status, 0);
    return dir.file(name + ".gz");
  }
};

// Each row is built from scratch through pair(), so no option carries over from the row before. A
// row with a check must construct and then satisfy it, while a row without one must be refused
// with its message.
TEST_F(KelsomirSetUp, OptionWordsFillTheRecordsOrAreRefusedExactly) {
  write_file(dir.file("pcr.txt"), "A 2 40 41\n");
  // The first VCF gives c1 the reference's 5000 bases and the second gives it 77, so the two
  // differ only in whether the contig lengths agree.
  const std::string sameRef = vcf("same.vcf", "##contig=<ID=c1,length=5000>\n");
  const std::string otherRef = vcf("other.vcf", "##contig=<ID=c1,length=77>\n");
  using Check = std::function<void(const Kelsomir&)>;
  struct Case {
    std::vector<std::string> words;
    Check check;            // for an accepted construction
    std::string message;    // else the text the refusal holds
  };
  // The flags are a sum of bits: 2 for adaptor trimming and 1 for soft-clip trimming, so both
  // together give 3. As 2 is already on by default, most rows first pass 0 to clear it; otherwise
  // a later word that turns it on would change nothing visible. The value is captured by copy
  // because the check runs long after this call has returned.
  auto trim = [](int flags) { return Check([=](const Kelsomir& k) { EXPECT_EQ(k.novo_param.trim_flags, flags); }); };
  // Compares the whole list, order included. A leading plus adds to the default 10 and 25, so
  // "+35" gives 10, 25, 35, while a list without the plus replaces them.
  auto kmers = [](std::vector<int> sizes) {
    return Check([=](const Kelsomir& k) { EXPECT_EQ(k.novo_param.kmer_sizes, sizes); });
  };
  const Case cases[] = {
      // Adaptor trimming: bare, with an attached value or with the value as
      // the next word; a next word that is no number is not the option's.
      {{"--trim_adaptor=0"}, trim(0), ""},
      {{"--trim_adaptor=0", "--trim_adaptor"}, trim(2), ""},
      {{"--trim_adaptor=0", "--trim_soft_clip"}, trim(1), ""},
      {{"--trim_adaptor", "0"}, trim(0), ""},
      {{"--trim_adaptor", "0", "--trim_adaptor", "1"}, trim(2), ""},
      {{"--trim_adaptor", "0", "--trim_soft_clip"}, trim(1), ""},
      {{"--trim_adaptor=0", "--trim_adaptor", "--trim_soft_clip"}, trim(3), ""},
      {{"--trim_adaptor", "2"}, nullptr, "Kelsomir: trim_adaptor val 2 is out of range [0, 1]"},
      {{"--trim_adaptor", "-1"}, nullptr, "Kelsomir: trim_adaptor val -1 is out of range [0, 1]"},
      {{"--trim_adaptor=1x"}, nullptr, "Kelsomir: Invalid trim_adaptor value 1x"},
      {{"--clip_by_minbq", "0", "--trim_primer", "primers.txt"},
       [](const Kelsomir& k) {
         // A primer file keeps this switch on even though the words say 0. The next row passes the
         // same 0 without a primer file and gets it off.
         EXPECT_TRUE(k.novo_param.clip_by_minbq);
         EXPECT_EQ(k.novo_param.trim_primer, "primers.txt");
       },
       ""},
      {{"--clip_by_minbq", "0"}, [](const Kelsomir& k) { EXPECT_FALSE(k.novo_param.clip_by_minbq); }, ""},
      // Mapping quality: the caller's three settings and the SV collector's.
      {{"--min_map_qual", "30", "--min_maq_sv", "10"},
       [](const Kelsomir& k) {
         // One option sets three separate fields, and all of them have to move together. The
         // collector's own option takes precedence for its field, which therefore reads 10 and not
         // 30.
         EXPECT_EQ(k.novo_param.fg.minMapQual, 30);
         EXPECT_EQ(k.novo_param.active_min_map_qual, 30);
         EXPECT_EQ(k.novo_param.min_map_qual, 30);
         EXPECT_EQ(k.sv_param.min_mapQ, 10);
       },
       ""},
      {{"--min_map_qual", "30"},
       [](const Kelsomir& k) {
         EXPECT_EQ(k.novo_param.min_map_qual, 30);
         // Without an option of its own the collector inherits the caller's threshold, and the
         // flag then reads as given. When neither option is passed, its value is 6 and the flag is
         // 0.
         EXPECT_EQ(k.sv_param.min_mapQ, 30);
         EXPECT_EQ(k.sv_param.min_mapQ_given, 1);
       },
       ""},
      // An integer is the whole word: the number a word starts with once ran.
      {{"--min_base_qual", "21"}, [](const Kelsomir& k) { EXPECT_EQ(k.novo_param.min_base_qual, 21); }, ""},
      {{"--min_base_qual", "21abc"}, nullptr, "Kelsomir: Invalid min_base_qual value 21abc"},
      {{"--prune_factor", " 3"}, nullptr, "Kelsomir: Invalid prune_factor value  3"},
      {{"--phasing", "1.5"}, nullptr, "Kelsomir: Invalid phasing value 1.5"},
      {{"--disable_detector", ""}, nullptr, "Kelsomir: Unknown detector ''"},
      {{"--disable_detector", ",sv"}, nullptr, "Kelsomir: Unknown detector ''"},
      // The alt-fraction filter feeds both feature-graph ratios unless they are given.
      {{"--filter_t_alt_frac", "0.1"},
       [](const Kelsomir& k) {
         EXPECT_EQ(k.novo_param.filter_t_alt_frac, 0.1);
         EXPECT_EQ(k.novo_param.fg.minIndelRatio, 0.1);
         EXPECT_EQ(k.novo_param.fg.minSnpRatio, 0.1);
       },
       ""},
      {{"--filter_t_alt_frac", "0.1", "--fg_min_indel_ratio", "0.2"},
       [](const Kelsomir& k) {
         // The ratio given explicitly keeps its 0.2, while the other one still follows the
         // filter's 0.1.
         EXPECT_EQ(k.novo_param.fg.minIndelRatio, 0.2);
         EXPECT_EQ(k.novo_param.fg.minSnpRatio, 0.1);
       },
       ""},
      {{"--min_tumor_allele_frac", "0.05"},
       [](const Kelsomir& k) {
         EXPECT_EQ(k.novo_param.min_tumor_allele_frac, 0.05f);
         // The fraction is parsed as a float and then widened, so the double fields hold the value
         // of 0.05f, slightly above 0.05. Comparing them with the plain double 0.05 would fail.
         EXPECT_EQ(k.novo_param.filter_t_alt_frac, static_cast<double>(0.05f));
         EXPECT_EQ(k.novo_param.fg.minSnpRatio, static_cast<double>(0.05f));
       },
       ""},
      {{"--min_tumor_allele_frac", "1.5"}, nullptr,
       "Kelsomir: min_tumor_allele_frac val 1.5 is out of range [0.000000, 1.000000]"},
      {{"--min_tumor_lod", "-1"}, nullptr, "Kelsomir: min_tumor_lod val -1 is not a double >= 0.000000"},
      {{"--min_tumor_lod", "abc"}, nullptr, "Kelsomir: Invalid min_tumor_lod value abc"},
      {{"--min_base_qual", "300"}, nullptr, "Kelsomir: min_base_qual val 300 is out of range [0, 255]"},
      {{"--prune_factor", "-1"}, nullptr, "Kelsomir: prune_factor val -1 is not an integer >= 0"},
      {{"--resample_read_len", "0"}, nullptr, "Kelsomir: resample_read_len val 0 is not an integer >= 1"},
      // k-mer sizes: appended, a trailing comma, and lists without a usable size.
      {{"--kmer_sizes", "+35"}, kmers({10, 25, 35}), ""},
      {{"--kmer_sizes", "21,"}, kmers({21}), ""},
      {{"--kmer_sizes", "21x"}, nullptr, "Kelsomir: kmer size list 21x"},
      {{"--kmer_sizes", "21,,25"}, nullptr, "Kelsomir: kmer size list 21,,25"},
      {{"--kmer_sizes", ",21"}, nullptr, "Kelsomir: kmer size list ,21"},
      {{"--kmer_sizes", "0"}, nullptr, "Kelsomir: kmer size list 0"},
      {{"--kmer_sizes", "+"}, nullptr, "Kelsomir: kmer size list "},
      // Detectors, alone and with given alleles.
      {{"--disable_detector", "SV,snv_indel"}, nullptr, "Kelsomir: sv and snv_indel detectors cannot be both disabled"},
      {{"--disable_detector", "sv,", "--enable_detector", "SV"},
       [](const Kelsomir& k) {
         // Detector names are matched without regard to case and a trailing comma is allowed. The
         // later enable word undoes the earlier disable, so the detector object exists again.
         EXPECT_FALSE(k.switches.disable_sv);
         EXPECT_NE(k.sv, nullptr);
       },
       ""},
      {{"--disable_detector", "sv", "--given", sameRef},
       [&](const Kelsomir& k) {
         EXPECT_TRUE(k.switches.disable_sv);
         EXPECT_EQ(k.sv, nullptr);
         EXPECT_EQ(k.files.given, sameRef);
       },
       ""},
      {{"--disable_detector", "snv_indel", "--given", sameRef},
       [](const Kelsomir& k) {
         // With given alleles, switching off the small-variant detector ends with both switches on
         // and is accepted, whereas naming both detectors in the disable list is refused.
         EXPECT_TRUE(k.switches.disable_sv);
         EXPECT_TRUE(k.switches.disable_snv_indel);
       },
       ""},
      {{"--disable_detector", "foo"}, nullptr, "Kelsomir: Unknown detector foo"},
      {{"--sv_solver", "--disable_detector", "sv"}, nullptr, "Kelsomir: Cannot run --sv_solver when --disable_sv is on"},
      // PCR indel models by word and by file.
      {{"--pcr_indel_model", "Hostile"}, [](const Kelsomir& k) { EXPECT_EQ(k.novo_param.pcr_indel_model, 1); }, ""},
      {{"--pcr_indel_model", dir.file("pcr.txt")},
       [&](const Kelsomir& k) {
         // The value 3 is also the default, so it is the stored file name that shows the word was
         // taken as a path. A word that is neither a known model nor a file, such as foo, is
         // refused.
         EXPECT_EQ(k.novo_param.pcr_indel_model, 3);
         EXPECT_EQ(k.novo_param.pcr_indel_model_file, dir.file("pcr.txt"));
       },
       ""},
      {{"--pcr_indel_model", "foo"}, nullptr, "Kelsomir: invalid PCR indel model foo"},
      {{"--no_such_option", "1"}, nullptr, "Kelsomir: unknown option "},
      // A repeated file option keeps its last file.
      {{"--cosmic", "a.vcf.gz", "--cosmic", "b.vcf.gz", "--pon", "p.vcf.gz"},
       [](const Kelsomir& k) {
         // The field is a list, yet a second use of the option replaces the first file and does
         // not add to it.
         EXPECT_EQ(k.files.cosmic, std::vector<std::string>{"b.vcf.gz"});
         EXPECT_EQ(k.files.pon, std::vector<std::string>{"p.vcf.gz"});
       },
       ""},
      {{"-d", otherRef}, nullptr, "Kelsomir: Contigs in vcf " + otherRef + " are not compatible with reference"},
      {{"--phmm_param", "tumor:mapQualCap=30", "--phmm_param", "normal:mapQualCap=40"},
       [](const Kelsomir& k) { EXPECT_EQ(k.novo_param.phmm_param, "normal:mapQualCap=40"); }, ""},
      // The structural-variant record.
      {{"--MinSVSize", "300", "--min_isize", "20", "--max_isize", "800", "--min_read_support", "5", "--MinMutLen", "x"},
       [](const Kelsomir& k) {
         EXPECT_EQ(k.sv_param.MinSVSize, 300u);
         // The given flags separate a value set on the command line from a default, so the maximum
         // size, which is not among the words, keeps 0.
         EXPECT_EQ(k.sv_param.MinSVSize_given, 1);
         EXPECT_EQ(k.sv_param.MaxSVSize_given, 0);
         // The two insert-size options land in the gap fields, replacing the defaults of -500 and
         // 1000. The word x after MinMutLen causes no refusal, and that field reads 40.
         EXPECT_EQ(k.sv_param.MinGap, 20);
         EXPECT_EQ(k.sv_param.MaxGap, 800);
         EXPECT_EQ(k.sv_param.clip_min_read_support, 5u);
         EXPECT_EQ(k.sv_param.MinMutLen, 40u);
       },
       ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.words) joined += w + " ";
    // All rows fail at the same few source lines, so the joined words are added to the failure
    // text to show which row it was.
    SCOPED_TRACE(joined);
    const std::string message = refusal([&] { pair(c.words); });
    if (c.check) {
      // This has to be fatal: after a refused construction algo is null, and the check would
      // dereference it.
      ASSERT_EQ(message, "");
      c.check(*algo);
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      // A substring search would also accept text after these words. The exact comparison fixes
      // that the message stops there, without naming the option.
      if (c.message == "Kelsomir: unknown option ") {
        EXPECT_EQ(message, c.message);
      }
    }
  }
}

// Fixes each default by value, so a change to any of them has to be made here on purpose. Several
// expectations in the other tests start from these numbers, such as the trim flags of 2 and the
// mapping quality of 20.
TEST_F(KelsomirSetUp, RecordsHoldKelsomirDefaultsWithoutOptions) {
  Kelsomir& k = pair();
  const TNhaplotyperNovo::Param& p = k.novo_param;
  EXPECT_EQ(p.fg.minClipSpan, 10);
  EXPECT_EQ(p.fg.minMapQual, 20);
  EXPECT_EQ(p.fg.minBaseQual, 15);
  EXPECT_EQ(p.fg.minDepth, 0);
  EXPECT_EQ(p.fg.minIndelSupport, 2);
  // The feature-graph ratios are doubles that hold the float default 0.03f widened, in line with
  // how the allele-fraction option fills them when it is given.
  EXPECT_EQ(p.fg.minIndelRatio, static_cast<double>(0.03f));
  EXPECT_EQ(p.fg.minSnpRatio, static_cast<double>(0.03f));
  EXPECT_EQ(p.fg.maxHaplotype, 128);
  EXPECT_TRUE(p.fg.normalizeCigar);
  EXPECT_FALSE(p.fg.extendSoftclip);
  EXPECT_EQ(p.fg.softclipThresh, -10);
  EXPECT_FALSE(p.detect_pon);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(p.fg_switches, (std::array<uint8_t, 6>{0, 1, 0, 0, 0, 20}));
  EXPECT_EQ(p.fg_limits, (std::array<int32_t, 2>{5, 13}));
  EXPECT_EQ(p.min_tumor_allele_frac, 0.03f);
  EXPECT_EQ(p.init_fractions, (std::array<float, 2>{0.02f, 0.0f}));
  EXPECT_EQ(p.init_counts, (std::array<int32_t, 2>{100, 3}));
  EXPECT_EQ(p.min_init_tumor_lod, 4.0f);
  EXPECT_EQ(p.min_tumor_lod, 6.3f);
  EXPECT_EQ(p.tumor_lod_margin, 0.0f);
  EXPECT_EQ(p.min_dbsnp_normal_lod, 5.5f);
  // This is 2.2f written out as a double. The error rate and the power fraction below are 0.001f
  // and 0.3f in the same way, so writing the short decimals here would make the exact comparisons
  // fail.
  EXPECT_EQ(p.min_normal_lod, 2.200000047683716);
  EXPECT_EQ(p.min_pir_median, 10.0);
  EXPECT_EQ(p.min_pir_mad, 3.0);
  EXPECT_EQ(p.region_fractions, (std::array<float, 2>{0.3f, 0.5f}));
  EXPECT_EQ(p.min_strand_bias_lod, 2.0f);
  EXPECT_EQ(p.min_strand_bias_power, 0.9f);
  EXPECT_EQ(p.error_rate, 0.0010000000474974513);
  EXPECT_EQ(p.power_fraction, 0.30000001192092896);
  EXPECT_EQ(p.max_depth, 1024);
  EXPECT_EQ(p.read_flag_mask, 0x360704);
  EXPECT_EQ(p.read_flag_fixed, 0x360204);
  EXPECT_EQ(p.filter_switches, 0);
  EXPECT_EQ(p.region_words, (std::array<int64_t, 2>{0, 0}));
  EXPECT_TRUE(p.rank_sum_per_sample);
  EXPECT_TRUE(p.clip_by_minbq);
  EXPECT_FALSE(p.ann_entropy);
  EXPECT_TRUE(p.phasing);
  EXPECT_EQ(p.min_base_qual, 15);
  EXPECT_EQ(p.min_base_qual_asm, 20);
  EXPECT_EQ(p.min_clip_len, 10);
  EXPECT_EQ(p.phmm_chunk_size, 1000);
  EXPECT_EQ(p.resample_depth, 10000);
  EXPECT_EQ(p.resample_read_len, 100);
  EXPECT_EQ(p.assemble_mode, 1);
  EXPECT_EQ(p.prune_factor, 2);
  EXPECT_EQ(p.max_normal_alt_cnt, 1);
  EXPECT_EQ(p.max_normalAlt_active, 4);
  EXPECT_EQ(p.max_fisher_pv_active, 0.0);
  EXPECT_EQ(p.kmer_sizes, (std::vector<int>{10, 25}));
  EXPECT_EQ(p.trim_flags, 2);
  EXPECT_EQ(p.pcr_indel_model, 3);
  EXPECT_EQ(p.max_error_per_read, 2.0);
  EXPECT_EQ(p.keep_overlap, 1);
  EXPECT_EQ(p.hc_threshold_scale, 0.5);
  EXPECT_EQ(p.tumor_min_fraction, 0.0);
  EXPECT_EQ(p.normal_min_fraction, 0.2);
  EXPECT_EQ(p.syn_mode, 0);
  EXPECT_EQ(k.switches.sv_mask_ext, 0);
  const TNsv::OncoSVAlgoParam& s = k.sv_param;
  EXPECT_EQ(s.max_locus_gap, 0);
  EXPECT_EQ(s.clip_min_read_support, 3u);
  EXPECT_EQ(s.max_seq_padding, 150);
  EXPECT_EQ(s.min_mut_len, 10u);
  EXPECT_EQ(s.init_min_read_support, 1u);
  EXPECT_EQ(s.gaptolinit, 20u);
  EXPECT_EQ(s.SVIntrusionThres, 10u);
  EXPECT_EQ(s.MinSVSize, 150u);
  EXPECT_EQ(s.MaxSVSize, 1000000u);
  EXPECT_EQ(s.min_mapQ, 6);
  EXPECT_EQ(s.syn_mode, 0);
  EXPECT_EQ(s.MinGap, -500);
  EXPECT_EQ(s.MaxGap, 1000);
  EXPECT_EQ(s.pairend_mode, 1);
  EXPECT_EQ(s.min_read_support, -1000);
  // With flags that are either 0 or 1, a sum of 0 means that none of the four was marked as given.
  EXPECT_EQ(s.min_mapQ_given + s.MaxSVSize_given + s.MinSVSize_given + s.SVIntrusionThres_given, 0);
  EXPECT_EQ(k.sv_names[2], k.output + "_sv.data");
  EXPECT_EQ(k.files.pre_name, k.output + "_pre.vcf.gz");
  // The recorded command line is quoted. It starts with the context's own command line, followed
  // by the algo name and then the words in the order they were passed.
  EXPECT_EQ(k.files.command_line.front(), '"');
  EXPECT_NE(k.files.command_line.find("driver -r ref.fa --algo Kelsomir --tumor_sample TUMOR"), std::string::npos);
}

// The rule mode first loads its presets and then the options are applied, so an explicit value
// wins wherever it stands among the words. The mode comes from the option or from the environment
// variable syndbgmode.
TEST_F(KelsomirSetUp, RuleModePresetsComeBeforeTheExplicitOptions) {
  {
    // Without the rule mode the threshold option is parsed but leaves the table alone. The block
    // ends the life of this reference before the next pair() destroys the algo behind it.
    Kelsomir& k = pair({"--snv:syn_max_pv", "0.5"});
    EXPECT_EQ(k.novo_param.syn_mode, 0);
    EXPECT_EQ(syn_table(kSynSnv), syn_default_table(kSynSnv));
  }
  Kelsomir& k = pair({"--syn_mode", "--snv:syn_max_pv", "0.02", "--min_map_qual", "20"});
  EXPECT_EQ(k.novo_param.syn_mode, 4);
  EXPECT_EQ(k.sv_param.syn_mode, 1);
  EXPECT_EQ(k.switches.sv_mask_ext, 1000);
  // Entry 4 is where the syn_max_pv option is stored. The option names the snv table only, so the
  // chrX table keeps its default of 0.05.
  EXPECT_EQ(syn_table(kSynSnv)[4], 0.02);
  EXPECT_EQ(syn_table(kSynSnvChrx)[4], 0.05);
  // The preset on its own would give 6, as the environment case below shows; the explicit 20
  // replaces it.
  EXPECT_EQ(k.novo_param.min_map_qual, 20);
  EXPECT_EQ(k.novo_param.pcr_indel_model, 0);
  EXPECT_EQ(k.novo_param.assemble_mode, 4);
  // An exact comparison, so these two bits must be set and no others.
  EXPECT_EQ(k.novo_param.filter_switches, TNhaplotyperNovoBase::kNoMapqCap | TNhaplotyperNovoBase::kIgnoreNormalLodLoc);
  {
    // Mode 2 from the environment brings the mapping-quality preset but no mask extension, unlike
    // the 1000 that mode 4 gives. The scope closes before the later refusal checks, which depend
    // on the variable being back to its former state.
    ScopedEnv env("syndbgmode", "2");
    Kelsomir& d = pair();
    EXPECT_EQ(d.novo_param.syn_mode, 2);
    EXPECT_EQ(d.novo_param.min_map_qual, 6);
    EXPECT_EQ(d.switches.sv_mask_ext, 0);
  }
  EXPECT_NE(refusal([&] { pair({"--syn_mode", "--indel:syn_max_pv", "-1"}); })
                .find("Kelsomir: indel:syn_max_pv val -1 is not a double >= 0.000000"),
            std::string::npos);
  ScopedEnv env("syndbgmode", "7");
  EXPECT_NE(refusal([&] { pair(); }).find("Kelsomir: syndbgmode val 7 is out of range [0, 4]"), std::string::npos);
}

// These refusals come from the checks against the actual inputs, such as samples, contigs and
// output folders. The message only has to contain the expected text.
TEST_F(KelsomirSetUp, SetUpRefusesInputsItCannotCallWithExactTexts) {
  struct Case {
    const char* name;
    std::string readGroups;
    std::vector<std::string> words;
    std::string message;
  };
  const std::string pairWords[] = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
  const std::vector<std::string> pairW(std::begin(pairWords), std::end(pairWords));
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> w = pairW;
    w.insert(w.end(), more.begin(), more.end());
    return w;
  };
  // In the third row the words are well formed, but the BAM also holds NORMAL, which no option
  // names, and a sample left unused is an error.
  const Case cases[] = {
      {"tumor absent", kPairGroups, {"--tumor_sample", "T2"},
       "Kelsomir: tumor sample SM tag \"T2\" is not present in the bam file"},
      {"normal absent", kPairGroups, {"--tumor_sample", "TUMOR", "--normal_sample", "N2"},
       "Kelsomir: normal sample SM tag \"N2\" is not present in the bam file"},
      {"an unused sample", kPairGroups, {"--tumor_sample", "TUMOR"},
       "Kelsomir: the input bam file has SM tags that are not being used"},
      {"phmm_param without a value", kPairGroups, with({"--phmm_param", "a="}),
       "Kelsomir: invalid phmm_param format a="},
      {"phmm_param with text after the number", kPairGroups, with({"--phmm_param", "tumor:mapQualCap=1x"}),
       "Kelsomir: invalid phmm_param format tumor:mapQualCap=1x"},
      {"phmm_param of an unknown name", kPairGroups, with({"--phmm_param", "noSuchSetting=1"}),
       "Kelsomir: invalid phmm_param settings noSuchSetting=1"},
      {"area info in a missing folder", kPairGroups, with({"--area_info", "/nonexistent/folder/ai.txt"}),
       "Kelsomir: failed to create area info file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves on to a new BAM name before open(), which does not advance the counter itself.
    ++outputs;
    open(c.readGroups);
    // Uses make() and not pair(), because the rows bring their own sample words and some leave out
    // the normal on purpose.
    const std::string message = refusal([&] { make(c.words); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // The same name on two read groups is one sample; a trailing comma ends a list.
  open("@RG\tID:gT\tSM:TUMOR\n@RG\tID:gT2\tSM:TUMOR\n@RG\tID:gN\tSM:NORMAL\n");
  Kelsomir& k = pair({"--phmm_param", "tumor:mapQualCap=30,"});
  ASSERT_NE(k.snv_indel, nullptr);
  // An index of 0 or more means that the sample was found; a missing normal is marked by -1.
  EXPECT_GE(k.snv_indel->tumor_index, 0);
  EXPECT_GE(k.snv_indel->normal_index, 0);

  const std::string otherRef = vcf("other.vcf", "##contig=<ID=c1,length=77>\n");
  // The given alleles have their own wording for this refusal, different from the text the -d
  // option produces for the same file.
  EXPECT_NE(refusal([&] { pair({"--disable_detector", "sv", "--given", otherRef}); })
                .find("Kelsomir: contigs in vcf " + otherRef + " are not compatible with the reference"),
            std::string::npos);
  // The next three checks go through the combinations of missing inputs: no reference, then
  // neither, then no reads. The order matters, since each step changes the context the previous
  // one left. The reader owned by the fixture stays in place, so make() does not open a new BAM
  // and fill the pointer again.
  ctx.reference = nullptr;
  EXPECT_NE(refusal([&] { pair({"--disable_detector", "sv"}); }).find("Kelsomir: Missing reference"),
            std::string::npos);
  ctx.reads = nullptr;
  EXPECT_NE(refusal([&] { pair({"--disable_detector", "sv"}); }).find("Kelsomir: Missing reference and bam input"),
            std::string::npos);
  ctx.reference = reference.get();
  EXPECT_NE(refusal([&] { pair({"--disable_detector", "sv"}); }).find("Kelsomir: Missing bam input"),
            std::string::npos);
}

// Builds the small-variant caller directly from its records, with panel mode set in the record and
// no sample names at all. With one sample in the BAM it becomes the tumor and there is no normal;
// with two the choice would be ambiguous and is refused.
TEST_F(KelsomirSetUp, PanelModeTakesTheOnlySampleAsTheTumor) {
  open("@RG\tID:gT\tSM:TUMOR\n");
  KelsomirFileParams files;
  files.output = dir.file("pon.vcf.gz");
  TNhaplotyperNovo::Param p;
  p.detect_pon = true;
  TNhaplotyperNovo only(&ctx, "Kelsomir", p, files);
  EXPECT_EQ(only.tumor_sample, "TUMOR");
  EXPECT_EQ(only.normal_index, -1);
  open(kPairGroups);
  files.output = dir.file("pon2.vcf.gz");
  const std::string message = refusal([&] { TNhaplotyperNovo two(&ctx, "Kelsomir", p, files); });
  EXPECT_NE(message.find("Kelsomir: multiple tumor sample id"), std::string::npos) << message;
}

// Compares the caller's numeric tables with the formulas written out here, so a mistake in a table
// cannot hide behind the same table used as the expectation.
TEST_F(KelsomirSetUp, LikelihoodModelAndTablesFollowTheirFormulas) {
  auto model = [](const Kelsomir& k) { return dynamic_cast<const TumorNormalModel*>(&k.snv_indel->pair_hmm->model()); };
  // The pointer leads into the algo that this pair() built. Its checks have to come before the
  // next pair(), which destroys that algo.
  const TumorNormalModel* m = model(pair({"--phmm_param", "filterPoorlyModeledRead=1"}));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->tumor().filterPoorlyModeledRead, 0);
  EXPECT_EQ(m->normal().filterPoorlyModeledRead, 0);
  // Switching the cap option on makes the tumor side's setting 60, and without the option it is 0.
  EXPECT_EQ(model(pair({"--no_mapq_cap", "1"}))->tumor().mapQualCap, 60);
  EXPECT_EQ(model(pair())->tumor().mapQualCap, 0);

  // The loop variable hides the quoting helper of the same name inside this block. The value 30
  // gives an error probability of 0.001, so the sixth entry is about 0.000333. The value 256 lies
  // just past what one byte can hold; there 1 - e rounds to 1 and its logarithm to 0.
  for (int q : {30, 256}) {
    SCOPED_TRACE(q);
    const double e = std::pow(10.0, -q / 10.0);
    const std::array<double, 7>& row = novo_base_qual_row(q);
    const double expected[7] = {std::log10(1 - e),
                                std::log10((1 - e) / 2 + e / 6),
                                std::log10(e / 3),
                                1 - e,
                                (1 - e) / 3,
                                e / 3,
                                std::log10(2 * (1 - e) / 3)};
    // For 256 the third entry is about -26.08, where neighbouring doubles are further apart than
    // this tolerance, so the table has to agree to the last bit.
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(row[static_cast<size_t>(i)], expected[i], 1e-15) << i;
  }
  // The loop has no condition because an unsigned char is at most 255 and would wrap round to 0;
  // the break after 255 ends it. Only the four capital letters have an index of their own, so
  // lower-case bases map to 4 like any other byte.
  for (unsigned char c = 0;; ++c) {
    const int want = c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : c == 'T' ? 3 : 4;
    ASSERT_EQ(novo_base_index(c), want) << int(c);
    if (c == 255) break;
  }

  Kelsomir& k = pair({"--disable_detector", "sv"});
  // The priors are looked at between start() and finish(), while the inner caller is running;
  // after finish() that caller may be gone, as the shard test shows.
  k.start();
  const std::vector<double>& snp = k.snv_indel->snp_priors[0];
  ASSERT_EQ(snp.size(), 3u);
  EXPECT_DOUBLE_EQ(snp[1], std::log10(0.001));
  EXPECT_DOUBLE_EQ(snp[2], std::log10(0.0005));
  // Entries 1 and 2 hold 0.001 and half of it. Entry 0 takes what is left, 1 - 0.0015 = 0.9985, so
  // the three probabilities add up to 1 before the logarithm.
  EXPECT_DOUBLE_EQ(snp[0], std::log10(1 - 0.0015));
  EXPECT_EQ(k.snv_indel->snp_priors[1].size(), 5u);
  EXPECT_DOUBLE_EQ(k.snv_indel->indel_priors[0][1], std::log10(1.25e-4));
  k.finish();
}

// The variable is read when the caller is constructed, hence a pair() after each change. The
// number after the hash sign is the level, and without one the level is 1.
TEST_F(KelsomirSetUp, DebugLocationsAreParsedFromACopy) {
  const char* text = "chr1:100-200,*#65";
  ScopedEnv env("dbgloc", text);
  pair();
  const DebugLocations& d = novo_debug_locations();
  ASSERT_EQ(d.locations.size(), 2u);
  EXPECT_EQ(d.level, 65);
  EXPECT_STREQ(d.locations[1].contig, "*");
  // The interval lies on c1, which the first location does not name, so the match has to come from
  // the star.
  EXPECT_NE(d.match(Interval{"c1", 4000, 4001}), nullptr);
  // getenv hands out the environment's own storage. Splitting that text in place would leave it
  // cut off at the first separator, and this comparison would notice.
  EXPECT_STREQ(std::getenv("dbgloc"), text);
  ScopedEnv dropped("dbgloc", "chr1:0-5,chr1:10-20");
  pair();
  // Only one of the two ranges in the text is kept.
  EXPECT_EQ(novo_debug_locations().locations.size(), 1u);
  EXPECT_EQ(novo_debug_locations().level, 1);
}

// The header a started caller writes, without its date-stamped line.
class KelsomirHeader : public KelsomirSetUp {
 public:
  // Starts and finishes a small-variant run with no shards between, so the output is a header
  // alone. bcftools only proves that the file can be parsed; the text itself is taken from the raw
  // decompressed bytes, so the comparison sees the lines exactly as written.
  std::string header(std::vector<std::string> more) {
    std::vector<std::string> w{"--disable_detector", "sv"};
    w.insert(w.end(), more.begin(), more.end());
    Kelsomir& k = make(w);
    k.start();
    k.finish();
    EXPECT_EQ(run_shell("bcftools view -h " + q(k.output)).status, 0);
    ProcessResult r = run_shell("bgzip -dc " + q(k.output));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out;
    size_t at = 0;
    while (at < r.out.size()) {
      const size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at);
      at = end + 1;
      // The command line and the reference line differ from run to run, as they carry the
      // temporary folder's paths among other things, so both are left out of the comparison.
      if (line.rfind("##QuillmarCommandLine", 0) == 0 || line.rfind("##reference", 0) == 0)
        continue;
      out += line + "\n";
    }
    return out;
  }
};

// Lines in the header's own order: FILTERs as added, FORMAT and INFO by ID.
const std::string kGoldenHeader = std::regex_replace(R"HDR(##fileformat=VCFv4.2
##FILTER=<ID=PASS,Description="Accept as a confident somatic mutation">
##FILTER=<ID=alt_allele_in_normal,Description="Evidence seen in the normal sample">
##FILTER=<ID=clustered_events,Description="Clustered events observed in the tumor">
##FILTER=<ID=germline_risk,Description="Evidence indicates this site is germline, not somatic">
##FILTER=<ID=homologous_mapping_event,Description="More than three events were observed in the tumor">
##FILTER=<ID=multi_event_alt_allele_in_normal,Description="Multiple events observed in tumor and normal">
##FILTER=<ID=panel_of_normals,Description="Seen in at least 2 samples in the panel of normals">
##FILTER=<ID=str_contraction,Description="Site filtered due to contraction of short tandem repeat region">
##FILTER=<ID=t_lod_fstar,Description="Tumor does not meet likelihood threshold">
##FILTER=<ID=triallelic_site,Description="Site filtered because more than two alt alleles pass tumor LOD">
##FILTER=<ID=low_t_alt_frac,Description="Site filtered due to low alt allele fraction">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths for the ref and alt alleles in the order listed">
##FORMAT=<ID=AF,Number=1,Type=Float,Description="Allele fraction of the event in the tumor">
##FORMAT=<ID=AFDP,Number=1,Type=Integer,Description="Read depth to calculate AF">
##FORMAT=<ID=AFDPLOWMQ,Number=1,Type=Integer,Description="Read depth to calculate AF with low mapq reads">
##FORMAT=<ID=AFLOWMQ,Number=1,Type=Float,Description="Allele fraction of the event in the tumor with low mapq reads">
##FORMAT=<ID=ALTHC,Number=1,Type=Integer,Description="Depth of high confidence alt">
##FORMAT=<ID=ALTHCLOWMQ,Number=1,Type=Integer,Description="Depth of high confidence alt with low mapq reads">
##FORMAT=<ID=ALT_F1R2,Number=1,Type=Integer,Description="Count of reads in F1R2 pair orientation supporting the alternate allele">
##FORMAT=<ID=ALT_F2R1,Number=1,Type=Integer,Description="Count of reads in F2R1 pair orientation supporting the alternate allele">
##FORMAT=<ID=BaseQRankSumPS,Number=1,Type=Float,Description="Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample">
##FORMAT=<ID=ClippingRankSumPS,Number=1,Type=Float,Description="Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample">
##FORMAT=<ID=DPHC,Number=1,Type=Integer,Description="Read depth of high confidence alt and ref">
##FORMAT=<ID=DPHCLOWMQ,Number=1,Type=Integer,Description="Read depth of high confidence alt and ref with low mapq reads">
##FORMAT=<ID=FOXOG,Number=1,Type=Float,Description="Fraction of alt reads indicating OxoG error">
##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=MQRankSumPS,Number=1,Type=Float,Description="Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample">
##FORMAT=<ID=NBQPS,Number=1,Type=Float,Description="Mean Neighboring Base Quality, includes 5bp on both sides per sample">
##FORMAT=<ID=PGT,Number=1,Type=String,Description="Physical phasing haplotype information, describing how the alternate alleles are phased in relation to one another">
##FORMAT=<ID=PID,Number=1,Type=String,Description="Physical phasing ID information, where each unique ID within a given sample (but not across samples) connects records within a phasing group">
##FORMAT=<ID=PL,Number=G,Type=Integer,Description="The phred-scaled genotype likelihoods rounded to the closest integer">
##FORMAT=<ID=QSS,Number=R,Type=Integer,Description="Sum of base quality scores for each allele">
##FORMAT=<ID=REF_F1R2,Number=1,Type=Integer,Description="Count of reads in F1R2 pair orientation supporting the reference allele">
##FORMAT=<ID=REF_F2R1,Number=1,Type=Integer,Description="Count of reads in F2R1 pair orientation supporting the reference allele">
##FORMAT=<ID=ReadPosEndDistPS,Number=1,Type=Float,Description="Mean distance from either end of read per sample">
##FORMAT=<ID=ReadPosRankSumPS,Number=1,Type=Float,Description="Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample">
##INFO=<ID=DB,Number=0,Type=Flag,Description="dbSNP Membership">
##INFO=<ID=ECNT,Number=1,Type=Integer,Description="Number of events in this haplotype">
##INFO=<ID=FS,Number=1,Type=Float,Description="Phred-scaled p-value using Fisher's exact test to detect strand bias">
##INFO=<ID=HCNT,Number=1,Type=Integer,Description="Number of haplotypes that support this variant">
##INFO=<ID=MAX_ED,Number=1,Type=Integer,Description="Maximum distance between events in this active region">
##INFO=<ID=MIN_ED,Number=1,Type=Integer,Description="Minimum distance between events in this active region">
##INFO=<ID=NLOD,Number=1,Type=Float,Description="Normal LOD score">
##INFO=<ID=NLODF,Number=1,Type=Float,Description="Normal LOD score at tumor frac">
##INFO=<ID=PON,Number=1,Type=Integer,Description="Count from Panel of Normals">
##INFO=<ID=PV,Number=1,Type=Float,Description="Fisher's exact test p-value">
##INFO=<ID=PV2,Number=1,Type=Float,Description="Fisher's exact test p-value for high-confidence reads">
##INFO=<ID=RPA,Number=R,Type=Integer,Description="Number of times tandem repeat unit is repeated, for each allele (including reference)">
##INFO=<ID=RU,Number=1,Type=String,Description="Tandem repeat unit (bases)">
##INFO=<ID=SOR,Number=1,Type=Float,Description="Symmetric Odds Ratio of 2x2 contingency table to detect strand bias">
##INFO=<ID=STR,Number=0,Type=Flag,Description="Variant is a short tandem repeat">
##INFO=<ID=TLOD,Number=1,Type=Float,Description="Tumor LOD score">
##contig=<ID=c1,length=5000,assembly=unknown>
#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL
)HDR", std::regex("\\\\t"), "\t");

// The first comparison covers the whole header, including the order of the lines and the columns.
// The expected text is a raw string in which a backslash and a t stand for a tab, and these are
// turned into real tabs before the comparison.
TEST_F(KelsomirHeader, HoldsTheCallersLinesAndTumorFirstColumns) {
  const std::string text = header({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"});
  EXPECT_EQ(text, kGoldenHeader);
  // The prefix limits the search to INFO lines, since AF is also a FORMAT field that must stay.
  // The comma after the ID keeps a short name from matching a longer one, such as PV inside PV2.
  for (const char* removed : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "BaseQRankSum",
                              "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
    EXPECT_EQ(text.find(std::string("##INFO=<ID=") + removed + ","), std::string::npos) << removed;

  // The pattern has no line type in front, so it would find these two IDs in INFO and FORMAT lines
  // alike.
  const std::string unphased = header({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--phasing", "0"});
  EXPECT_EQ(unphased.find("ID=PID,"), std::string::npos);
  EXPECT_EQ(unphased.find("ID=PGT,"), std::string::npos);
  EXPECT_EQ(text.find("##INFO=<ID=NLODLOWMQ,"), std::string::npos);
  {
    // The low-mapping-quality INFO lines appear in this mode, while the check just above shows
    // that a run without the rule mode lacks at least the first of them.
    ScopedEnv env("syndbgmode", "3");
    const std::string lowmq = header({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"});
    for (const char* id : {"NLODLOWMQ", "NLODFLOWMQ", "TLODLOWMQ", "PVLOWMQ", "PVLOWMQ2"})
      EXPECT_NE(lowmq.find(std::string("##INFO=<ID=") + id + ","), std::string::npos) << id;
  }
  // A new BAM is needed because with the pair open, leaving out the normal's name would be refused
  // as an unused sample.
  open("@RG\tID:gT\tSM:TUMOR\n");
  const std::string tumorOnly = header({"--tumor_sample", "TUMOR"});
  // The line break right after TUMOR shows that no further sample column follows.
  EXPECT_NE(tumorOnly.find("\tFORMAT\tTUMOR\n"), std::string::npos) << tumorOnly;
}

// The caller's annotators of these IDs are its own: not the generic ones
// (whose tandem-repeat lines read the same but whose values are germline
// ones) and not ones that serve any other algo.
TEST_F(KelsomirHeader, ItsOwnAnnotatorsServeTheCallersAnnotationIds) {
  Kelsomir& k = make({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"});
  const Algo* caller = k.snv_indel.get();
  ASSERT_NE(caller, nullptr);
  for (const AnnotationHeaderLine* table : {kTNPositionInReadLines, kTNOxoGReadCountsLines, kTNRankSumPerSampleLines,
                                            kTNBaseQualSumLines, kTNDepthPerAlleleLines, kTNTandemRepeatLines}) {
    // The tables carry no length; a row with a null ID ends each of them. Kind 1 rows are looked
    // up in the INFO registry and the others in the FORMAT registry.
    for (const AnnotationHeaderLine* row = table; row->id; ++row) {
      const AnnotatorRegistry& registry = row->kind == 1 ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
      AnnotatorBuilder* own = best_annotator_builder(registry, row->id, caller);
      ASSERT_NE(own, nullptr) << row->id;
      // Compares addresses and not contents, because a generic annotator can carry lines with
      // identical text.
      EXPECT_EQ(own->lines, table) << row->id;
      // The same lookup without an algo must lead to a different builder, and the next check shows
      // that the outer algo scores 0: these builders answer to the inner caller alone.
      EXPECT_NE(own, best_annotator_builder(registry, row->id, nullptr)) << row->id;
      EXPECT_EQ(own->score(&k), 0) << row->id;
    }
  }
}

// The engine's shard cycle as a walker drives it.
class KelsomirShards : public KelsomirSetUp {
 public:
  // A copy of the main context with its own reader, contig and shard. The engine is given its
  // address, and engine() overwrites both this and the reader, so one engine has to be destroyed
  // before the next is created.
  AlgoContext threadCtx;
  std::unique_ptr<ReadCache> reads;

  // Expects an algo that has already been built and started by the test. The reader is cloned, so
  // the shard's reads do not go through the main one.
  std::unique_ptr<Kelsomir::Engine> engine(Locus start, Locus end, int seq) {
    threadCtx = ctx;
    reads = source->clone(reference.get());
    threadCtx.reads = reads.get();
    threadCtx.contig = &contig;
    threadCtx.shard = Shard{"c1", start, end, 0, seq, &contig};
    auto e = std::make_unique<Kelsomir::Engine>(&threadCtx, *algo);
    return e;
  }
};

// Runs both detectors over three shards and follows the temporary pieces from the engine through
// the merge to the final files.
TEST_F(KelsomirShards, PiecesOfEveryShardAreAppendedInOrderAndRemoved) {
  // Set before pair(), since the algo is built over this context.
  ctx.mode = kModeShardedTraversal;
  Kelsomir& k = pair({"--area_info", dir.file("ai.txt"), "--bam_output", dir.file("hap.bam"), "--sv_data_tmp_output",
                      dir.file("d.vcf.gz"), "--sv_mate_tmp_output", dir.file("m.vcf.gz")});
  k.start();
  std::vector<std::string> pieces;
  // The shards join up without gaps and cover the 5000 bases, with the last one shorter than the
  // others.
  const Locus bounds[][2] = {{0, 2000}, {2000, 4000}, {4000, 5000}};
  for (int s = 0; s < 3; ++s) {
    auto e = engine(bounds[s][0], bounds[s][1], s);
    ASSERT_NE(e->snv_indel, nullptr);
    ASSERT_NE(e->sv, nullptr);
    // The windows of the inner engines are compared only after this call has set them up.
    e->prepare();
    // The window is the union of the inner windows.
    EXPECT_EQ(e->begin, std::min(e->snv_indel->begin, e->sv->begin));
    EXPECT_EQ(e->end, std::max(e->snv_indel->end, e->sv->end));
    // Walks the shard in steps of 1000, so the first shard gets 0 to 1000 and 1000 to 2000. The
    // minimum keeps the last step inside the shard if the bounds are changed to uneven ones.
    for (Locus b = bounds[s][0]; b < bounds[s][1]; b += 1000) e->exec(b, std::min<Locus>(b + 1000, bounds[s][1]));
    std::unique_ptr<Algo::Result> r = e->done();
    EXPECT_EQ(r->size(), 1024);
    // This local name hides the fixture's pair(). The pointer is only borrowed from the result, so
    // it must not be used after the result has been moved into merge().
    auto* pair = dynamic_cast<Kelsomir::Result*>(r.get());
    ASSERT_NE(pair, nullptr);
    ASSERT_NE(pair->snv_indel, nullptr);
    // The paths are copied now because the result is given away below, and they are needed after
    // the run to check that the pieces are gone.
    pieces.push_back(pair->snv_indel->area_info_piece);
    pieces.push_back(pair->snv_indel->bam_piece);
    // Replaces the piece's contents with one known row, so the final table shows both that each
    // piece arrived and in what order.
    write_file(pair->snv_indel->area_info_piece, "row" + std::to_string(s) + "\n");
    k.merge(threadCtx.shard, std::move(r));
  }
  // A shard whose inner results are both null still merges.
  k.merge(threadCtx.shard, std::make_unique<Kelsomir::Result>());
  k.finish();
  // finish() releases both inner callers, so anything a test wants from them has to be read
  // earlier. The paths checked below stay available on the algo itself.
  EXPECT_EQ(k.snv_indel, nullptr);
  EXPECT_EQ(k.sv, nullptr);
  EXPECT_EQ(k.small_variant_path, k.output);
  EXPECT_EQ(k.sv_data_path, dir.file("d.vcf.gz"));
  for (const std::string& piece : pieces) EXPECT_FALSE(std::filesystem::exists(piece)) << piece;
  const std::string table = read_file(dir.file("ai.txt"));
  // The search text starts with the end of the column line, so the rows must follow it directly,
  // in shard order and with nothing in between.
  EXPECT_NE(table.find("phase_span\nrow0\nrow1\nrow2\n"), std::string::npos) << table;
  EXPECT_EQ(run_shell("samtools quickcheck " + q(dir.file("hap.bam"))).status, 0);
  EXPECT_EQ(run_shell("bcftools view -h " + q(dir.file("d.vcf.gz"))).status, 0);
  std::map<std::string, std::vector<std::string>> stats;
  k.report(stats);
  // Fatal, because the next check reads the first element.
  ASSERT_EQ(stats["output file size"].size(), 1u);
  EXPECT_EQ(stats["output file size"][0], std::to_string(read_file(k.output).size()));
}

// Guards against a read error being taken for the end of the piece, which would quietly leave rows
// out of the table. The failure has to name the piece.
TEST_F(KelsomirShards, AnUnreadablePieceFailsTheMergeInsteadOfEndingTheTableEarly) {
  Kelsomir& k = pair({"--disable_detector", "sv", "--area_info", dir.file("ai.txt")});
  k.start();
  auto e = engine(0, 5000, 0);
  e->prepare();
  // No exec() is needed here, as done() returns a result with its piece's path even for a shard
  // that was not walked.
  std::unique_ptr<Algo::Result> r = e->done();
  auto* pair = dynamic_cast<Kelsomir::Result*>(r.get());
  ASSERT_NE(pair, nullptr);
  // A folder in the piece's place opens but cannot be read.
  const std::string piece = pair->snv_indel->area_info_piece;
  // The file has to go first, since a folder cannot be created under a name that is in use.
  std::remove(piece.c_str());
  mkdir(piece.c_str(), 0700);
  const std::string message = refusal([&] { k.merge(threadCtx.shard, std::move(r)); });
  EXPECT_NE(message.find("Kelsomir: Failed to write to file " + piece + ": "), std::string::npos) << message;
  rmdir(piece.c_str());
}

// With both detectors on and no sharded mode set, the small variants go to a file in the temporary
// folder and not to the final output. The name is made of the output's file name, a suffix and six
// varying characters.
TEST_F(KelsomirShards, TheCallerWritesATemporaryVcfNamedFromTheOutput) {
  Kelsomir& k = pair({"--area_info", dir.file("ai.txt")});
  k.start();
  // Read while the inner caller still exists; after finish() the same path is available from the
  // algo, as the check near the end confirms.
  const std::string path = k.snv_indel->outputPath;
  const std::string base = std::filesystem::path(k.output).filename().string();
  const std::string stem = base + "_pre";
  // A reverse search limited to position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(path.rfind(ctx.tempDir + "/", 0), 0u) << path;
  const std::string name = std::filesystem::path(path).filename().string();
  EXPECT_EQ(name.rfind(stem + "_", 0), 0u) << name;
  EXPECT_EQ(name.size(), stem.size() + 7 + 7) << name;  // "_XXXXXX" and ".vcf.gz"
  EXPECT_EQ(name.substr(name.size() - 7), ".vcf.gz");
  k.finish();
  EXPECT_EQ(k.small_variant_path, path);
  // The table is closed, whole, by the end of the run.
  EXPECT_EQ(read_file(dir.file("ai.txt")).find("#chr\tstart"), 0u);
}

}  // namespace

namespace {

// The rule mode over the constructor: the option and the environment choose
// it, the presets and thresholds follow it, explicit options win over the
// presets, and bad values are refused with their exact text.
TEST_F(KelsomirSetUp, SynModeFromOptionAndEnvironmentSetsPresetsAndTables) {
  struct Case {
    const char* name;
    const char* env;  // syndbgmode, null: unset
    std::vector<std::string> words;
    int mode;
    int mapQual;     // the three mapping-quality settings
    int maskExt;
    double snvMaxPv;   // "snv:syn_max_pv"
    double chrxMaxPv;  // "snv:chrx:syn_max_pv"
    std::string message;  // a refusal instead
  };
  // With the mode off the baseline is mapping quality 20, mask 0 and thresholds 0.0075 and 0.05.
  // The option gives mode 4 with 6 and 1000, and a threshold changes just the table it names. The
  // environment outranks the option in both directions, as its 0 turns the option off. The rows
  // with a message leave their numbers at 0, which are not looked at.
  const Case cases[] = {
      {"off: a threshold is accepted and ignored", nullptr, {"--snv:syn_max_pv", "0.5"}, 0, 20, 0, 0.0075, 0.05, ""},
      {"option: the snv table only", nullptr, {"--syn_mode", "--snv:syn_max_pv", "0.02"}, 4, 6, 1000, 0.02, 0.05, ""},
      {"option with min_map_qual", nullptr, {"--syn_mode", "--min_map_qual", "20"}, 4, 20, 1000, 0.0075, 0.05, ""},
      {"environment 2: presets and thresholds, no mask", "2", {"--snv:chrx:syn_max_pv", "0.3"}, 2, 6, 0, 0.0075, 0.3,
       ""},
      {"environment 4 as the option", "4", {"--snv:syn_max_pv", "0.02"}, 4, 6, 1000, 0.02, 0.05, ""},
      {"environment 0 switches the option off", "0", {"--syn_mode", "--snv:syn_max_pv", "0.02"}, 0, 20, 0, 0.0075,
       0.05, ""},
      {"not a number", nullptr, {"--syn_mode", "--snv:syn_max_pv", "x"}, 0, 0, 0, 0, 0,
       "Error: Kelsomir: Invalid snv:syn_max_pv value x"},
      {"negative", nullptr, {"--syn_mode", "--snv:syn_max_pv", "-1"}, 0, 0, 0, 0, 0,
       "Error: Kelsomir: snv:syn_max_pv val -1 is not a double >= 0.000000"},
      {"environment out of range", "7", {}, 0, 0, 0, 0, 0, "Error: Kelsomir: syndbgmode val 7 is out of range [0, 4]"},
      {"environment not a number", "y", {}, 0, 0, 0, 0, 0, "Error: Kelsomir: Invalid syndbgmode value y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown runs once after the whole loop, so the tables are reset by hand for each row.
    // Without this the 0.02 from the second row would still be there in the third, which expects
    // 0.0075.
    for (SynFamily f : {kSynSnv, kSynIndel, kSynSnvChrx, kSynIndelChrx}) syn_table(f) = syn_default_table(f);
    // A null entry unsets the variable, so a value from the surrounding environment cannot choose
    // the mode.
    ScopedEnv env("syndbgmode", c.env);
    if (!c.message.empty()) {
      const std::string message = refusal([&] { pair(c.words); });
      // The message has to begin with the expected text, including the leading error word, but may
      // go on after it.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      continue;
    }
    const Kelsomir& k = pair(c.words);
    const TNhaplotyperNovo::Param& p = k.novo_param;
    EXPECT_EQ(p.syn_mode, c.mode);
    // The structural-variant record only knows on and off, so modes 2 and 4 both become 1 there.
    EXPECT_EQ(k.sv_param.syn_mode, c.mode != 0 ? 1 : 0);
    EXPECT_EQ(p.min_map_qual, c.mapQual);
    EXPECT_EQ(p.active_min_map_qual, c.mapQual);
    EXPECT_EQ(p.fg.minMapQual, c.mapQual);
    EXPECT_EQ(k.switches.sv_mask_ext, c.maskExt);
    EXPECT_EQ(syn_table(kSynSnv)[4], c.snvMaxPv);
    EXPECT_EQ(syn_table(kSynSnvChrx)[4], c.chrxMaxPv);
    // No row names the indel table, so it has to equal its default in each of them, whatever
    // happens to the snv tables.
    EXPECT_EQ(syn_table(kSynIndel), syn_default_table(kSynIndel));
    // The other presets hold in every mode but 0, whatever min_map_qual says.
    const bool on = c.mode != 0;
    EXPECT_EQ(p.assemble_mode, on ? 4 : 1);
    EXPECT_EQ(p.pcr_indel_model, on ? 0 : 3);
    EXPECT_EQ(p.max_error_per_read, on ? 3.0 : 2.0);
    // The mask looks at these two bits and ignores any others; both must be set when the mode is
    // on and both clear when it is off.
    EXPECT_EQ(p.filter_switches & (TNhaplotyperNovoBase::kNoMapqCap | TNhaplotyperNovoBase::kIgnoreNormalLodLoc),
              on ? TNhaplotyperNovoBase::kNoMapqCap | TNhaplotyperNovoBase::kIgnoreNormalLodLoc : 0);
  }
}

// Two independent choices pick the table: whether the contig is one of the four names for X, and
// whether the two alleles have the same length. AC to GT is 2 against 2 and counts as a
// substitution, while A to an empty allele is 1 against 0 and counts as an indel.
TEST(SynRuleTables, TheSiteChoosesItsTableByContigAndAlleleLengths) {
  struct Case {
    const char* contig;
    const char* ref;
    const char* alt;
    SynFamily family;
  };
  const Case cases[] = {
      {"chrX", "ACG", "A", kSynIndelChrx},  // deletion on X
      {"X", "A", "ACGT", kSynIndelChrx},
      {"chrx", "A", "T", kSynSnvChrx},
      {"x", "AC", "GT", kSynSnvChrx},
      {"chr1", "AC", "GT", kSynSnv},  // a multi-base substitution
      {"1", "A", "T", kSynSnv},
      {"chr1", "A", "", kSynIndel},  // no ALT allele
      {"chrX", "A", "", kSynIndelChrx},
      {"chrX1", "A", "T", kSynSnv},  // only the four names are X
      {"Xq", "A", "AT", kSynIndel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contig) + " " + c.ref + ">" + c.alt);
    EXPECT_EQ(syn_family_for(c.contig, c.ref, c.alt), c.family);
  }
}

}  // namespace
