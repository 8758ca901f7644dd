// Outside programs run as argument vectors: words reach the program as they
// are, standard streams go to the given files, and the ways a program can
// fail to start or fail are told apart.
#include "base/subprocess.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "base/failure_cleanup.h"
#include "support/process.h"
#include "support/run_in_child.h"

namespace {

TEST(RunProgram, WordsReachTheProgramUnchangedAndStreamsGoToFiles) {
  TempDir dir;
  const std::string odd = dir.file("in it's $(x) `y`");
  write_file(odd, "line one\nline two\n");
  const ProgramExit done =
      runProgram({"sh", "-c", "printf '%s|' \"$@\"; wc -l; echo oops >&2", "sh", "a b", "$HOME", "*"},
                 {odd, dir.file("out"), dir.file("err")});
  EXPECT_TRUE(done.succeeded()) << done.describe();
  EXPECT_EQ(read_file(dir.file("out")), "a b|$HOME|*|2\n");
  EXPECT_EQ(read_file(dir.file("err")), "oops\n");
}

TEST(RunProgram, StartFailuresExitStatusAndSignal) {
  TempDir dir;
  struct Case {
    std::vector<std::string> argv;
    ProgramStreams streams;
    std::string describe;
  };
  const Case cases[] = {
      {{"/no/such/program"}, {}, "cannot start: No such file or directory"},
      {{}, {}, "cannot start: Invalid argument"},
      {{"true"}, {dir.file("missing input"), "", ""}, "cannot start: No such file or directory"},
      {{"sh", "-c", "exit 3"}, {}, "exit status 3"},
      {{"sh", "-c", "kill -TERM $$"}, {}, "killed by signal " + std::to_string(SIGTERM)},
      {{"true"}, {"", dir.file("o"), ""}, "exit status 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.describe);
    const ProgramExit done = runProgram(c.argv, c.streams);
    EXPECT_EQ(done.describe(), c.describe);
    EXPECT_EQ(done.succeeded(), c.describe == "exit status 0");
  }
}

// The driver's threads block the stop signals (a thread of its own waits
// for them): a program they start must not inherit that, or a stop would
// never reach it. A failed run stops the programs it is waiting for.
TEST(RunProgram, AProgramGetsTheSignalsItsThreadBlocksAndAFailedRunStopsIt) {
  ProcessResult r = run_in_child([] {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    if (runProgram({"sh", "-c", "kill -TERM $$; sleep 5"}, {}).signal != SIGTERM) return 1;
    TempDir dir;
    const std::string started = dir.file("started");
    ProgramExit waited;
    const auto start = std::chrono::steady_clock::now();
    std::thread running([&] { waited = runProgram({"sh", "-c", "echo up; exec sleep 30"}, {"", started, ""}); });
    while (read_file(started).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    FailureCleanup::process().run();
    running.join();
    if (waited.signal != SIGTERM) return 2;
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(10) ? 0 : 3;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(SplitCommandWords, BlanksSeparateWords) {
  EXPECT_EQ(splitCommandWords("  bwa\tmem  -t 4 "), (std::vector<std::string>{"bwa", "mem", "-t", "4"}));
  EXPECT_TRUE(splitCommandWords(" \t ").empty());
}

}  // namespace
