#include "base/failure_cleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/process.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(FailureCleanup, RunRemovesWhatIsStillRegisteredAndNothingElse) {
  TempDir dir;
  FailureCleanup cleanup;
  const std::string job = dir.file("job"), nested = dir.file("job/inner"), kept = dir.file("kept");
  ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(nested.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
  write_file(kept + "/user.txt", "not ours");
  write_file(dir.file("target"), "a file a link points to");
  struct Entry {
    const char* name;
    std::string path;
    bool registered;
    bool dropped;
    bool gone;  // after run()
  };
  const Entry entries[] = {
      {"part in the job folder", job + "/out.bam_1", true, false, true},
      {"part in a nested folder", nested + "/out.bam_2", true, false, true},
      {"part merged before the failure", job + "/out.bam_0", true, true, false},
      {"unregistered file", dir.file("input.bam"), false, false, false},
      {"link registered as an output", dir.file("link.bai"), true, false, false},
  };
  for (const Entry& e : entries) {
    if (std::string(e.name) == "link registered as an output")
      ASSERT_EQ(symlink(dir.file("target").c_str(), e.path.c_str()), 0);
    else
      write_file(e.path, "bytes");
    if (e.registered) cleanup.addFile(e.path);
    if (e.dropped) cleanup.drop(e.path);
  }
  cleanup.addFile(dir.file("never made"));
  cleanup.addFolder(job);
  cleanup.addFolder(nested);
  cleanup.addFolder(kept);
  cleanup.run();
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(exists(e.path), !e.gone);
  }
  EXPECT_TRUE(exists(dir.file("target")));
  // The job folder still holds the merged part, so it stays; the nested
  // one, registered last, went first.
  EXPECT_FALSE(exists(nested));
  EXPECT_TRUE(exists(job));
  EXPECT_TRUE(exists(kept + "/user.txt"));
}

// An output goes when the failed run made or changed it, and only then: a
// file from before the run that it never reached is somebody's result.
TEST(FailureCleanup, OutputGoesOnceTheRunMadeOrChangedIt) {
  TempDir dir;
  FailureCleanup cleanup;
  write_file(dir.file("target"), "a file a link points to");
  struct Case {
    const char* name;
    const char* before;  // the file before registration; null: none
    const char* after;   // written after registration; null: left alone
    bool gone;
  };
  const Case cases[] = {
      {"made by the run", nullptr, "calls", true},
      {"written over by the run", "old calls", "new calls", true},
      {"cut to nothing by the run", "old calls", "", true},
      {"never reached", "old calls", nullptr, false},
      {"never made", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    if (c.before) write_file(path, c.before);
    cleanup.addOutput(path);
    cleanup.addOutput(path);  // claimed again: the first snapshot holds
  }
  // Far enough apart for the file system's times to move.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const Case& c : cases)
    if (c.after) write_file(dir.file(c.name), c.after);
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  cleanup.addOutput(dir.file("link"));
  cleanup.drop(dir.file("made by the run"));  // outputs are not dropped
  write_file(dir.file("kept"), "training data");
  cleanup.addOutput(dir.file("kept"));
  cleanup.keep(dir.file("kept"));  // but may be kept on purpose
  cleanup.run();
  EXPECT_TRUE(exists(dir.file("kept")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exists(dir.file(c.name)), !c.gone && c.before);
  }
  EXPECT_EQ(read_file(dir.file("never reached")), "old calls");
  EXPECT_TRUE(exists(dir.file("link")));
  EXPECT_TRUE(exists(dir.file("target")));
}

TEST(FailureCleanup, FileRegisteredAfterTheRunGoesAtOnceAndEmptiesItsFolder) {
  TempDir dir;
  FailureCleanup cleanup;
  const std::string job = dir.file("job");
  ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
  cleanup.addFolder(job);
  write_file(job + "/late", "made while the failure was cleaned up");
  cleanup.run();
  EXPECT_TRUE(exists(job));
  cleanup.addFile(job + "/late");
  EXPECT_FALSE(exists(job + "/late"));
  EXPECT_FALSE(exists(job));
}

TEST(FailureCleanup, RunWaitsForAFileBeingMade) {
  TempDir dir;
  FailureCleanup cleanup;
  const std::string part = dir.file("out.bam_7");
  std::thread failing;
  {
    FailureCleanup::Creating creating(cleanup);
    failing = std::thread([&cleanup] { cleanup.run(); });
    // Give the failing thread every chance to sweep too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Made and registered in two steps, as a writer does (the register
    // before the make).
    cleanup.addFile(part);
    write_file(part, "a part");
  }
  failing.join();
  EXPECT_FALSE(exists(part));
}

}  // namespace
