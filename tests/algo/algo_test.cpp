/*
 * Exercises the algo registry, the help listing, the run-mode check and the engine's shard helpers
 * through two stub classes. Static builders register four probe algos before any test runs, and
 * the help and creation tests then look them up by name. Usage text and lookup errors go to
 * stderr, so these tests capture that stream and compare its text. The engine tests share a
 * fixture that owns the context and the algo. An engine keeps a pointer to that context, so a
 * shard number set after its construction still shows in the next file name.
 */
#include "algo/algo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "algo/option_parser.h"
#include "base/exception.h"
#include "support/process.h"

namespace {

// A minimal algo: in help mode its constructor prints its usage, as every algo's does.
class ProbeAlgo : public Algo {
 public:
  ProbeAlgo(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    (void)argc;
    // The all-null entry ends the table. An option with null help text is accepted but left out of
    // the usage, which is why the help test expects only the output line.
    static const OptionDef kOptions[] = {
        {"output", 1, 'o', "Output file"}, {"secret", 1, 0, nullptr}, {nullptr, 0, 0, nullptr}};
    // Bit n of the mask allows run mode n; the AlgoStart cases overwrite this value after
    // construction.
    modes = 1u << kModeTraversal;
    if (ctx->mode == kModeHelp) {
      OptionParser parser;
      parser.addOptions(kOptions);
      parser.printUsage(stderr, "Usage: --algo %s [options]\n", name.c_str());
    }
  }
  void merge(const Shard&, std::unique_ptr<Result>) override {}
  // No test here goes through this factory: those that need an engine construct ProbeEngine
  // directly.
  std::unique_ptr<Engine> newEngine(const AlgoContext&, int) override { return nullptr; }
};

class ProbeEngine : public Algo::Engine {
 public:
  using Engine::Engine;
  void exec(Locus, Locus) override {}
  std::unique_ptr<Algo::Result> done() override { return std::make_unique<Algo::Result>(); }
};

// The registration order differs from the sorted order on purpose of the listing test, which would
// otherwise pass on an unsorted registry.
TemplateAlgoBuilder<ProbeAlgo> zed_builder("AlgoTestZed");
TemplateAlgoBuilder<ProbeAlgo> alpha_builder("AlgoTestAlpha");
TemplateAlgoBuilder<ProbeAlgo> lower_builder("algoTestLower");
// The false argument keeps the name out of the listing; asking for help on it by name still works.
TemplateAlgoBuilder<ProbeAlgo> hidden_builder("AlgoTestHidden", false);

// The words are taken by value because argv needs writable characters, and the pointers stay valid
// until the call returns. An empty list gives an argc of 0.
std::string help_output(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  testing::internal::CaptureStderr();
  printAlgoHelp(static_cast<int>(argv.size()), argv.data());
  return testing::internal::GetCapturedStderr();
}

// Only this test's algos, so that algos linked in from elsewhere do not matter.
std::string probe_lines(const std::string& listing) {
  std::string out;
  size_t pos = 0;
  // Each algo is listed on a line indented by two spaces, so the scan jumps from one indent to the
  // next and cuts through the newline. The closing "driver --help" line is indented too and is
  // dropped by the name check.
  while ((pos = listing.find("  ", pos)) != std::string::npos) {
    size_t nl = listing.find('\n', pos);
    std::string line = listing.substr(pos, nl - pos + 1);
    // The first letter is left out so that both "AlgoTest" and "algoTest" names match.
    if (line.find("lgoTest") != std::string::npos) out += line;
    pos = nl;
  }
  return out;
}

TEST(AlgoHelp, ListsPublicAlgosInByteOrder) {
  std::string out = help_output({"algo"});
  EXPECT_EQ(out.substr(0, 18), "\nAvailable algos:\n");
  // Bytes are compared, not letters: 'A' is 65 and 'a' is 97, so the lower-case name comes last.
  EXPECT_EQ(probe_lines(out), "  AlgoTestAlpha\n  AlgoTestZed\n  algoTestLower\n");
  const std::string tail = "\nFor specific algo help information, type\n  driver --help algo algo_name\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(AlgoHelp, UnknownNamesAreReportedAndTheOthersAnswered) {
  EXPECT_EQ(help_output({"algo", "NoSuchAlgo", "AlgoTestHidden"}),
            "Unknown algo NoSuchAlgo\n"
            "Usage: --algo AlgoTestHidden [options]\n"
            "  -o, --output          Output file\n");
  EXPECT_EQ(help_output({}), "");
}

TEST(AlgoRegistry, CreatesByNameAndLaterRegistrationReplaces) {
  AlgoContext ctx;
  std::string name = "AlgoTestAlpha";
  char* argv[] = {name.data(), nullptr};
  std::unique_ptr<Algo> algo(create_algo(ctx, 1, argv));
  ASSERT_TRUE(algo);
  EXPECT_EQ(algo->name, "AlgoTestAlpha");
  EXPECT_EQ(algo->ctx, &ctx);

  // Constructing a builder registers it, and this one is both hidden and local to the test.
  TemplateAlgoBuilder<ProbeAlgo> replacement("AlgoTestAlpha", false);
  EXPECT_EQ(algo_registry().at("AlgoTestAlpha"), &replacement);
  // Puts the file's own builder back: with the hidden replacement still registered, AlgoTestAlpha
  // would drop out of the public listing.
  register_algo_builder("AlgoTestAlpha", &alpha_builder);

  std::string unknown = "NoSuchAlgo";
  char* bad[] = {unknown.data(), nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(create_algo(ctx, 1, bad), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown algo NoSuchAlgo\n");
}

TEST(AlgoStart, ChecksTheRunModeAgainstTheMask) {
  struct Case {
    uint32_t modes;
    int mode;
    const char* error;  // null: start succeeds
  } cases[] = {
      {1u << 0, 0, nullptr},
      {1u << 0, 1, "Algo Probe does not support sharded traversal mode"},
      {1u << 0 | 1u << 1, 1, nullptr},
      {1u << 0, 2, "Algo Probe does not support non-traversal mode"},
      {1u << 2, 2, nullptr},
      {1u << 0, 31, "Algo Probe unknown mode 31"},
      {1u << 31, 31, nullptr},
  };
  // The mask decides before the mode number does: mode 31 is "unknown" only when its bit is clear,
  // and starts when bit 31 is set.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.modes) + " mode " + std::to_string(c.mode));
    AlgoContext ctx;
    ctx.mode = c.mode;
    std::string name = "Probe";
    char* argv[] = {name.data(), nullptr};
    // The constructor prints its usage when the case's mode is the help mode; the capture keeps
    // that out of the test's output.
    testing::internal::CaptureStderr();
    ProbeAlgo algo(&ctx, 1, argv);
    testing::internal::GetCapturedStderr();
    algo.modes = c.modes;
    if (!c.error) {
      EXPECT_NO_THROW(algo.start());
      continue;
    }
    try {
      algo.start();
      // This records a failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// The algo is built in the constructor body, when name and ctx already exist, and being declared
// last it is destroyed before them.
struct EngineFixture : ::testing::Test {
  EngineFixture() {
    char* argv[] = {name.data(), nullptr};
    algo = std::make_unique<ProbeAlgo>(&ctx, 1, argv);
  }
  std::string name = "Probe";
  AlgoContext ctx;
  std::unique_ptr<ProbeAlgo> algo;
};

TEST_F(EngineFixture, PrepareTakesTheShardWindowAndDefaultsHold) {
  ctx.shard.start = 1000;
  ctx.shard.end = 5000;
  ProbeEngine engine(&ctx, *algo);
  EXPECT_EQ(engine.begin, 0u);
  EXPECT_EQ(engine.end, 0u);
  engine.prepare();
  EXPECT_EQ(engine.begin, 1000u);
  EXPECT_EQ(engine.end, 5000u);
  std::unique_ptr<Algo::Result> result(engine.done());
  EXPECT_EQ(result->size(), 1024);
  EXPECT_TRUE(algo->ignoreNoCoor());
}

TEST_F(EngineFixture, UnmappedBatchOnAnAlgoThatIgnoresThemIsAnInternalError) {
  ProbeEngine engine(&ctx, *algo);
  // The pattern is a regular expression matched against the failed assertion's text, hence the
  // escaped parentheses. The call dies in a child process, so the test itself goes on.
  EXPECT_DEATH(engine.exec_no_coor(), "!algo.ignoreNoCoor\\(\\)");
}

TEST_F(EngineFixture, TempfileNamesTheShard) {
  ProbeEngine engine(&ctx, *algo);
  struct Case {
    const char* file;
    int slen;
    int seq;
    const char* expected;
  } cases[] = {
      {"out.bam", 0, 0, "out.bam_0"},
      {"out.bam", 0, 17, "out.bam_17"},
      {"calls.vcf.gz", 7, 17, "calls_17.vcf.gz"},
      {"dir/calls.vcf.gz", 7, 3, "dir/calls_3.vcf.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ctx.shard.seq = c.seq;
    // The second argument is the length of the suffix that stays behind the shard number: 7 splits
    // "calls.vcf.gz" into "calls" and ".vcf.gz", giving "calls_17.vcf.gz", while 0 appends the
    // number at the end.
    EXPECT_EQ(engine.tempfile(c.file, c.slen), c.expected);
    EXPECT_FALSE(std::filesystem::exists(c.expected));
  }
  // The suffix must be shorter than the name: 3 of 3 characters leaves no stem and trips the
  // assertion.
  EXPECT_DEATH(engine.tempfile("abc", 3), "file.size\\(\\) > \\(size_t\\)slen");
}

TEST_F(EngineFixture, TempfileInTheRunDirectoryIsMadeUnique) {
  TempDir dir;
  ctx.tempDir = dir.path();
  ctx.shard.seq = 17;
  ProbeEngine engine(&ctx, *algo);
  std::string a = engine.tempfile("/data/out/calls.vcf.gz", 7);
  std::string b = engine.tempfile("/data/out/calls.vcf.gz", 7);
  const std::string prefix = dir.path() + "/calls_17_";
  for (const std::string& p : {a, b}) {
    // The name is the prefix, six characters that make it unique, and the 7-character suffix. The
    // directory of the requested path is replaced by the run directory.
    ASSERT_EQ(p.size(), prefix.size() + 6 + 7) << p;
    EXPECT_EQ(p.substr(0, prefix.size()), prefix);
    EXPECT_EQ(p.substr(p.size() - 7), ".vcf.gz");
    // The call creates the file, which reserves the name against the second call for the same
    // shard.
    EXPECT_TRUE(std::filesystem::exists(p)) << p;
  }
  EXPECT_NE(a, b);

  // A directory that cannot take the file is an error, never a shared name.
  ctx.tempDir = dir.path() + "/missing";
  EXPECT_THROW(engine.tempfile("out.bam", 0), RuntimeError);
}

}  // namespace
