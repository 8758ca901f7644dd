// The phaser's option values as they are stored, the debug level read from
// dbgloc, and the process-wide base and quality tables.
#include "algo/phasing/variant_phaser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"

namespace {

// A phaser made in help mode (nothing opened), then given the words.
std::unique_ptr<VariantPhaser> parsed(std::vector<std::string> words, AlgoContext& ctx) {
  // The mode has to be set before the constructor runs, since that is where the help run happens.
  ctx.mode = kModeHelp;
  std::vector<char*> argv;
  std::string algo = "VariantPhaser";
  argv.push_back(algo.data());
  // The help run prints the usage: callers capture standard error.
  auto vp = std::make_unique<VariantPhaser>(&ctx, 1, argv.data());
  // These pointers lead into the strings of words and algo, which stay alive until parseOptions
  // has returned.
  for (std::string& w : words) argv.push_back(w.data());
  // The closing null follows the argv convention and is not an argument, hence the size less one
  // in the call below.
  argv.push_back(nullptr);
  // optind is getopt's process-wide index of the next word. Without this reset, a parse would
  // start where the previous one stopped; 1 skips the program name.
  optind = 1;
  vp->parseOptions(static_cast<int>(argv.size()) - 1, argv.data());
  return vp;
}

TEST(VariantPhaserOptions, ValuesAreStoredAsGiven) {
  AlgoContext ctx;
  struct Case {
    std::vector<std::string> words;
    int var_type;
    bool trust;
  };
  // Both "all" and "Both" select kVarBoth, and any capitals used here are accepted. The trust
  // option is a number read as a flag: 5 turns it on, 0 leaves it off. The last case gives no
  // variant type and so checks that SNP is the default.
  const Case cases[] = {
      {{"--var_type", "all"}, VariantPhaser::kVarBoth, false},
      {{"--var_type", "Both"}, VariantPhaser::kVarBoth, false},
      {{"--var_type", "indel"}, VariantPhaser::kVarIndel, false},
      {{"--var_type", "SNP", "--trust_input_gt", "5"}, VariantPhaser::kVarSNP, true},
      {{"--trust_input_gt", "0"}, VariantPhaser::kVarSNP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"-v", "in.vcf.gz", "out.vcf.gz"});
    testing::internal::CaptureStderr();
    auto vp = parsed(words, ctx);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vp->param.var_type, c.var_type);
    EXPECT_EQ(vp->param.trust_input_gt, c.trust);
    // Options that do not change the phasing say so, once.
    const bool warned = err.find("do not change the phasing") != std::string::npos;
    // The warning is tied to the values and not to the options being present: "--trust_input_gt 0"
    // must stay quiet.
    EXPECT_EQ(warned, c.var_type != VariantPhaser::kVarSNP || c.trust) << err;
  }

  testing::internal::CaptureStderr();
  auto vp = parsed({"--vcf", "in.vcf.gz", "--ploidy", "2", "--call_conf", "12.5", "--max_region_size", "2",
                    "--read_flag_mask", "drop=DUP", "--out_bed", "r.bed", "--output_bed_tag", "1", "--out_ext",
                    "e.vcf.gz", "--min_phase_depth_ratio", "0.5", "out.vcf.gz"},
                   ctx);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vp->inputVcf, "in.vcf.gz");
  EXPECT_EQ(vp->outputVcf, "out.vcf.gz");
  EXPECT_EQ(vp->outputExt, "e.vcf.gz");
  EXPECT_EQ(vp->param.out_bed, "r.bed");
  EXPECT_TRUE(vp->param.output_bed_tag);
  // 12.5 and 0.5 have exact binary forms, so plain equality is enough here.
  EXPECT_EQ(vp->param.call_conf, 12.5);
  EXPECT_EQ(vp->param.max_region_size, 2);
  EXPECT_EQ(vp->param.min_phase_depth_ratio, 0.5);
  // The fixed bits stay whatever the option says.
  EXPECT_EQ(vp->param.read_flag_mask & 0x360204, 0x360204);
}

TEST(VariantPhaserOptions, BadValuesAreRefused) {
  AlgoContext ctx;
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  // Ploidy 0 is invalid as a number, while 1 and 3 are refused as unsupported. A region size of 1
  // is just below the 2 accepted above, and "3x" shows that trailing text after a number is an
  // error.
  const Case cases[] = {
      {{"--var_type", "snv"}, "VariantPhaser: unknown variant type snv"},
      {{"--ploidy", "0"}, "VariantPhaser: invalid ploidy 0"},
      {{"--ploidy", "3"}, "VariantPhaser: ploidy 3 is not supported, only 2"},
      {{"--ploidy", "1"}, "VariantPhaser: ploidy 1 is not supported, only 2"},
      {{"--max_region_size", "1"}, "VariantPhaser: invalid max_region_size 1"},
      {{"--call_conf", "abc"}, "VariantPhaser: invalid call_conf abc"},
      {{"--prune_factor", "3x"}, "VariantPhaser: invalid prune_factor 3x"},
      {{"--max_region_vars", "5"}, "VariantPhaser: unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"-v", "in.vcf.gz", "out.vcf.gz"});
    testing::internal::CaptureStderr();
    try {
      parsed(words, ctx);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      // The expected text may stand anywhere in the message, so words around it do not matter.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // GoogleTest allows one standard error capture at a time, so it is ended on both paths before
    // the next case starts another.
    testing::internal::GetCapturedStderr();
  }
}

TEST(VariantPhaserTables, DebugLevelFromDbgloc) {
  struct Case {
    const char* value;
    int level;
  };
  // The number after # is the level, and text without one gives 1, even when empty:
  // "chr1:100-200#6" gives 6.
  const Case cases[] = {
      {"chr1:100-200", 1}, {"chr1:100-200#6", 6}, {"#0", 0}, {"", 1}, {"chr1,chr2#3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PHASER::debugLevelFrom(c.value), c.level);
  }
  // A null pointer means off, unlike the empty string, which gives 1.
  EXPECT_EQ(PHASER::debugLevelFrom(nullptr), 0);
}

TEST(VariantPhaserTables, BaseCodesAndQualityWeights) {
  EXPECT_EQ(PHASER::baseCode['A'], 0);
  EXPECT_EQ(PHASER::baseCode['C'], 1);
  EXPECT_EQ(PHASER::baseCode['G'], 2);
  EXPECT_EQ(PHASER::baseCode['T'], 3);
  EXPECT_EQ(PHASER::baseCode['N'], 4);
  EXPECT_EQ(PHASER::baseCode[0], 4);
  // Lower-case letters get the same code as N, so acgt are not taken as bases.
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_EQ(PHASER::baseCode[static_cast<uint8_t>(c)], 4) << c;
  // For codes 0 to 3 the two tables must be inverses of each other.
  for (int code = 0; code < 4; ++code)
    EXPECT_EQ(PHASER::baseCode[static_cast<uint8_t>(PHASER::baseLetters[code])], code);
  // The weights checked fit 10^(q/10), held at 10000 from quality 40 up: 0 gives 1, 20 gives 100,
  // and 90 still gives 10000. Quality 255 is the exception and weighs nothing.
  EXPECT_EQ(PHASER::qualWeight[40], 10000);
  EXPECT_EQ(PHASER::qualWeight[90], 10000);
  EXPECT_EQ(PHASER::qualWeight[254], 10000);
  EXPECT_EQ(PHASER::qualWeight[255], 0);
  EXPECT_DOUBLE_EQ(PHASER::qualWeight[20], 100);
  EXPECT_EQ(PHASER::qualWeight[0], 1);
}

}  // namespace
