/*
 * Runs the whole driver in child processes with small probe algos and judges it by exit status and
 * stderr. Builders register the probes by name, run_driver passes the words to driver_main, and a
 * probe writes a line when it is made, started and finished, so the order of the lines shows the
 * order of the calls. A probe can be told to throw at one of these stages, which shows the status
 * each kind of failure ends with. Further tests cover the cutting of the command line, the
 * temporary directory and the help texts.
 */
#include "driver/driver_main.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/sysinfo.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/option_parser.h"
#include "base/exception.h"
#include "base/sysinfo.h"
#include "support/run_in_child.h"

namespace {

// An algo that says what happens to it, and fails where it is told to.
class DrvProbe : public Algo {
 public:
  DrvProbe(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    // An entry with a null name ends the table. The null help text of "secret" keeps that option
    // out of the usage, as kUsageOfProbe shows, while it can still be given.
    static const OptionDef kOptions[] = {
        {"tag", 1, 0, "Name used in the probe's lines"},
        {"fail", 1, 0, "Where to throw: ctor, start or finish"},
        {"secret", 0, 0, nullptr},
        {nullptr, 0, 0, nullptr},
    };
    OptionParser parser;
    parser.addOptions(kOptions);
    // Help mode prints the usage and leaves before any option is read, so words that would
    // otherwise be refused do no harm there.
    if (ctx->mode == kModeHelp) {
      modes = 1u << kModeHelp;
      parser.printUsage(stderr, "Usage: --algo %s\n", name.c_str());
      return;
    }
    // One bit for each mode the algo can run in. The probe claims all three kinds of run, so the
    // driver's own choice of mode decides.
    modes = 1u << kModeTraversal | 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
    int c, idx;
    while ((c = parser.getopt(argc, argv, &idx)) != -1) {
      // Long options from the table come back as 0 with idx set to their entry. Other results,
      // such as that for an unknown word, end up here.
      if (c != 0) throw InvalidArgument(name + ": unknown option");
      std::string opt = parser.options[idx].name;
      if (opt == "tag") tag_ = optarg;
      if (opt == "fail") fail_ = optarg;
    }
    // Thrown before the "made" line is written, so that line appears only for a probe that was
    // fully constructed.
    if (fail_ == "ctor") throw InvalidArgument("probe " + tag_ + " cannot be made");
    std::fprintf(stderr, "probe %s made\n", tag_.c_str());
  }
  void start() override {
    Algo::start();
    // Looks at the disk at this very moment, so tmp=1 shows that the directory exists before the
    // algos start.
    bool tmp = !ctx->tempDir.empty() && std::filesystem::is_directory(ctx->tempDir);
    std::fprintf(stderr, "probe %s start tmp=%d\n", tag_.c_str(), tmp);
    if (fail_ == "start") throw RuntimeError("probe " + tag_ + " failed to start");
  }
  void finish() override {
    std::fprintf(stderr, "probe %s finish\n", tag_.c_str());
    if (fail_ == "finish") throw RuntimeError("probe " + tag_ + " failed to finish");
  }
  // Probes share one key, so the tags of several collect in a single line such as "probe: a b".
  void report(std::map<std::string, std::vector<std::string>>& stats) override { stats["probe"].push_back(tag_); }
  void merge(const Shard&, std::unique_ptr<Result>) override {}
  std::unique_ptr<Engine> newEngine(const AlgoContext&, int) override { return nullptr; }

 private:
  // Shown when no --tag is given. A test below looks for "probe - start".
  std::string tag_ = "-";
  std::string fail_;
};

TemplateAlgoBuilder<DrvProbe> probe_builder("DrvProbe");
// The false keeps the name out of the public list of algos, but it can still be run and asked for
// help.
TemplateAlgoBuilder<DrvProbe> hidden_builder("DrvHiddenProbe", false);

// An algo whose help cannot be printed.
class DrvBrokenHelp : public DrvProbe {
 public:
  DrvBrokenHelp(AlgoContext* ctx, int argc, char** argv) : DrvProbe(ctx, argc, argv) {
    // The base constructor has already run and, in help mode, printed its usage. The message
    // therefore comes last in stderr, which is why the tests compare only the final 12 characters,
    // the length of "broken help" with its newline.
    throw InvalidArgument("broken help");
  }
};
TemplateAlgoBuilder<DrvBrokenHelp> broken_builder("DrvBrokenHelp", false);

ProcessResult run_driver(std::vector<std::string> words, std::map<std::string, std::string> env = {}) {
  return run_in_child([&] {
    // Clears what the caller's shell may have set before env is applied. This happens in the
    // child, so the test process keeps its own environment.
    unsetenv("QUILLMAR_TMPDIR");
    unsetenv("QUILLMAR_JOB_TAG");
    unsetenv("QUILLMAR_WORK_COUNTERS");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    words.insert(words.begin(), "driver");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return driver_main(static_cast<int>(words.size()), argv.data());
  });
}

const std::string kUsageOfProbe =
    "Usage: --algo DrvProbe\n"
    "      --tag             Name used in the probe's lines\n"
    "      --fail            Where to throw: ctor, start or finish\n";

TEST(DriverMain, CutsTheWordsAtEveryAlgo) {
  std::vector<std::string> words{"driver", "-t", "2", "--algo", "A", "x", "--algo", "--algo", "B"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // Each pair is a begin and an end index with the end excluded, beginning at the --algo word
  // itself. The second --algo, at 6, is followed directly by another one, so its segment 6 to 7
  // holds no name.
  EXPECT_EQ(cut_algo_segments(static_cast<int>(argv.size()), argv.data()),
            (std::vector<std::pair<int, int>>{{3, 6}, {6, 7}, {7, 9}}));
  // The first three words contain no --algo.
  EXPECT_TRUE(cut_algo_segments(3, argv.data()).empty());
  EXPECT_EQ(join_command_line(5, argv.data()), "driver -t 2 --algo A");
}

TEST(DriverMain, NonTraversalRunCallsEveryAlgoInOrder) {
  TempDir tmp;
  ProcessResult r = run_driver({"-t", "2", "--algo", "DrvProbe", "--tag", "a", "--algo", "DrvProbe", "--tag", "b"},
                               {{"QUILLMAR_TMPDIR", tmp.path()}, {"QUILLMAR_JOB_TAG", "nightly"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // Every constructor runs before the header is printed, and all starts come before the first
  // finish. The collected report follows the last finish.
  const std::string expected =
      "cmdline: driver -t 2 --algo DrvProbe --tag a --algo DrvProbe --tag b\n"
      "probe a made\nprobe b made\n"
      "sw version: quillmar-genomics-202112.05\n" +
      std::string(system_info_text()) + "threads: 2 max " + std::to_string(get_nprocs()) + "\n"
      "job tag: nightly\n"
      "algo: DrvProbe DrvProbe\n"
      "probe a start tmp=1\nprobe b start tmp=1\n"
      "probe a finish\nprobe b finish\n"
      "probe: a b\n";
  ASSERT_EQ(r.err.substr(0, expected.size()), expected);
  // then the timer report, which ends with the "overall:" line
  std::string timers = r.err.substr(expected.size());
  EXPECT_NE(timers.find("init: 1 calls"), std::string::npos) << timers;
  EXPECT_NE(timers.find("done: 1 calls"), std::string::npos) << timers;
  EXPECT_EQ(timers.find("execute:"), std::string::npos) << "no traversal in this mode";
  EXPECT_NE(timers.rfind("overall: ", std::string::npos), std::string::npos);
  // The first newline after the last "overall: " must be the final character, so nothing is
  // printed after that line.
  EXPECT_EQ(timers.find('\n', timers.rfind("overall: ")), timers.size() - 1);
  // The job directory existed during the run and is gone after it.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(DriverMain, WorkCountersOnlyWhenAskedFor) {
  // Benchmarks ask for the pair-HMM work counter by environment; an ordinary
  // run's report has no such line.
  TempDir tmp;
  ProcessResult plain = run_driver({"--algo", "DrvProbe"}, {{"QUILLMAR_TMPDIR", tmp.path()}});
  ProcessResult asked =
      run_driver({"--algo", "DrvProbe"}, {{"QUILLMAR_TMPDIR", tmp.path()}, {"QUILLMAR_WORK_COUNTERS", "1"}});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(plain.err.find("pairhmm cells:"), std::string::npos) << plain.err;
  // The probes do no pair-HMM work, so both counters are printed with 0.
  const size_t line = asked.err.find("pairhmm cells: 0\npairhmm computed cells: 0\n");
  ASSERT_NE(line, std::string::npos) << asked.err;
  // It comes before the timer report, whose last line stays "overall:".
  EXPECT_LT(line, asked.err.find("init: 1 calls"));
}

struct FailureCase {
  const char* label;
  std::vector<std::string> words;
  int status;
  // Only the end of stderr is compared, because version and system lines may come before it. A
  // match also shows that nothing follows the failure, neither another probe's line nor the timer
  // report.
  std::string errTail;
};

TEST(DriverMain, FailuresEndWithTheirStatus) {
  // Errors while the algos are being set up give status 1, errors once they are running give 255.
  // In the start case probe a has already started when b fails, and no finish line follows for
  // either.
  const FailureCase cases[] = {
      {"constructor", {"--algo", "DrvProbe", "--tag", "a", "--fail", "ctor"}, 1, "probe a cannot be made\n"},
      {"algo option", {"--algo", "DrvProbe", "--nope"}, 1, "DrvProbe: unknown option\n"},
      {"start", {"--algo", "DrvProbe", "--tag", "a", "--algo", "DrvProbe", "--tag", "b", "--fail", "start"}, 255,
       "probe a start tmp=0\nprobe b start tmp=0\nprobe b failed to start\n"},
      {"finish", {"--algo", "DrvProbe", "--tag", "a", "--fail", "finish"}, 255,
       "probe a finish\nprobe a failed to finish\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessResult r = run_driver(c.words);
    EXPECT_EQ(r.status, c.status);
    // Keeps the subtraction below from wrapping around when stderr is shorter than the expected
    // end.
    ASSERT_GE(r.err.size(), c.errTail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.errTail.size()), c.errTail) << r.err;
  }
}

TEST(DriverMain, TemporaryDirectoryThatCannotBeMade) {
  ProcessResult r = run_driver({"--temp_dir", "/no/such/parent", "--algo", "DrvProbe"});
  EXPECT_EQ(r.status, 1);
  // The job component ends in the child's pid, which is not known here, so the text before and
  // after it is checked separately.
  const std::string head = "Failed to create temporary directory /no/such/parent/job";
  const std::string tail = ": No such file or directory\n";
  size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  EXPECT_EQ(r.err.find("start"), std::string::npos) << "an algo was started";
}

TEST(DriverMain, ExistingTemporaryDirectoryIsReusedAndKeptWhenNotEmpty) {
  TempDir tmp;
  // Calls run_in_child directly and not run_driver, since the directory must be prepared under the
  // pid of the process that then runs the driver.
  ProcessResult r = run_in_child([&] {
    // The job component is the child's own pid: make that directory first.
    std::string job = tmp.path() + "/job" + std::to_string(getpid());
    std::filesystem::create_directory(job);
    // This file makes the directory non-empty, which is what must stop the driver from removing it
    // at the end.
    write_file(job + "/left_over", "x");
    std::string words[] = {"driver", "--temp_dir", tmp.path(), "--algo", "DrvProbe"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(), nullptr};
    return driver_main(5, argv);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("probe - start tmp=1\n"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::is_empty(tmp.path()));
}

TEST(DriverMain, HelpModeAnswersEveryAlgoGroup) {
  // Each group gets its own answer, separated by an empty line, and neither a missing nor an
  // unknown name stops the later groups or changes the status. The hidden probe answers too,
  // because it is asked for by name.
  ProcessResult r = run_driver({"--help", "--algo", "DrvProbe", "--secret", "--algo", "--algo", "NoSuch", "--algo",
                                "DrvHiddenProbe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kUsageOfProbe + "\nMissing algo name\n\nUnknown algo NoSuch\n\n" +
                       "Usage: --algo DrvHiddenProbe\n"
                       "      --tag             Name used in the probe's lines\n"
                       "      --fail            Where to throw: ctor, start or finish\n");
}

TEST(DriverMain, HelpAlgoTopicListsOnlyPublicAlgos) {
  ProcessResult r = run_driver({"--help", "algo"});
  EXPECT_EQ(r.status, 0);
  // The surrounding newlines match a complete line of the list, so a longer name containing this
  // one would not do.
  EXPECT_NE(r.err.find("\n  DrvProbe\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("DrvHiddenProbe"), std::string::npos) << r.err;
  // --help may also come after the topic words.
  r = run_driver({"algo", "DrvProbe", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kUsageOfProbe);
}

TEST(DriverMain, ExceptionsInHelpEndByWhereTheyHappen) {
  // Inside option parsing (the "algo" topic is answered there): status 255.
  ProcessResult r = run_driver({"--help", "algo", "DrvBrokenHelp"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.substr(r.err.size() - 12), "broken help\n");
  // While creating the algos of help mode: a set-up error, status 1.
  r = run_driver({"--help", "--algo", "DrvBrokenHelp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.size() - 12), "broken help\n");
}

TEST(DriverMain, TraversalIsNeverReportedDoneWithoutTheShardedRun) {
  // The reference selects a traversal, for which the probe returns no engine. Only a status other
  // than 0 is asked for, so the test does not depend on where the run stops.
  ProcessResult r = run_driver({"-r", "ref.fa", "--algo", "DrvProbe"});
  EXPECT_NE(r.status, 0);
}

}  // namespace
