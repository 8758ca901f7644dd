// Read-name sets in memory and in LMDB files.
#include <gtest/gtest.h>
#include <lmdb.h>

#include <memory>
#include <string>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/exception.h"
#include "reads/filters/filter_registry.h"
#include "reads/filters/read_name_set.h"
#include "support/process.h"

namespace {

TEST(StringHashSet, DistinctNamesAcrossBlocks) {
  StringHashSet set;
  // Enough names to fill several 1 MiB blocks, each added twice.
  const std::string pad(200, 'x');
  // Each name is a temporary string that is gone after the call, so the set has to keep its own
  // copy. The second round adds only duplicates, which must leave the size at 20000.
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < 20000; i++) set.add((pad + std::to_string(i)).c_str());
  EXPECT_EQ(set.size(), 20000u);
  EXPECT_TRUE(set.contains((pad + "0").c_str()));
  EXPECT_TRUE(set.contains((pad + "19999").c_str()));
  EXPECT_FALSE(set.contains((pad + "20000").c_str()));
  // A name longer than a block is still kept whole.
  const std::string huge(3 << 20, 'n');
  set.add(huge.c_str());
  // A short name added after the oversized one checks that storage carries on normally behind it.
  set.add("after");
  EXPECT_TRUE(set.contains(huge.c_str()));
  EXPECT_TRUE(set.contains("after"));
  EXPECT_EQ(set.size(), 20002u);
}

// The file has four lines: the comment is skipped, r7 loses its blanks and carriage return, the
// blank line counts as an empty name, and r8 is read although no newline ends it. That makes three
// names.
TEST(StringHashSet, NameFileSkipsCommentsAndTrimsBlanks) {
  TempDir dir;
  write_file(dir.file("names.txt"), "# r9 is a comment\n   r7 \t\r\n\nr8");
  StringHashSet set;
  ASSERT_TRUE(set.addFromFile(dir.file("names.txt").c_str()));
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains("r7"));
  EXPECT_TRUE(set.contains("r8"));
  EXPECT_TRUE(set.contains(""));
  EXPECT_FALSE(set.contains("r9"));
  EXPECT_FALSE(set.contains("# r9 is a comment"));
  // Cleared first, so that ENOENT can only come from the failed open below.
  errno = 0;
  EXPECT_FALSE(set.addFromFile(dir.file("missing.txt").c_str()));
  EXPECT_EQ(errno, ENOENT);
}

TEST(StringMdbSet, WritesWhatReadersAndMdbDumpSee) {
  TempDir dir;
  const std::string path = dir.file("dups.db");
  {
    // The inner block closes the writer before mdb_dump and the reader open the file.
    StringMdbSet set(path, "w", 10485760);
    set.add("q1");
    set.add("q2");
    set.add("q1");
    set.add("");
    // The repeated q1 counts once and the empty name is not stored, unlike in StringHashSet.
    EXPECT_EQ(set.size(), 2u);
  }
  // No lock file beside the set.
  EXPECT_NE(access((path + "-lock").c_str(), F_OK), 0);
  // sed cuts off the dump's header, whose details such as the map size are not under test. What
  // remains is one line per key in sorted order, each followed by a line for its empty value.
  ProcessResult dump = run_shell("mdb_dump -n -p " + path + " | sed -n '/HEADER=END/,/DATA=END/p'");
  EXPECT_EQ(dump.out, "HEADER=END\n q1\n \n q2\n \nDATA=END\n");
  StringMdbSet reader(path, "r", 10485760);
  EXPECT_TRUE(reader.contains("q1"));
  EXPECT_FALSE(reader.contains("q3"));
  EXPECT_FALSE(reader.contains(""));
}

TEST(StringMdbSet, FullMapGrowsAndKeepsEveryName) {
  TempDir dir;
  const std::string path = dir.file("grow.db");
  // The names take over 300 KB (3000 of at least 101 bytes), far more than this 64 KiB map, so
  // adding them must enlarge it on the way.
  StringMdbSet set(path, "w", 64 << 10);
  const std::string pad(100, 'g');
  for (int i = 0; i < 3000; i++) set.add((pad + std::to_string(i)).c_str());
  EXPECT_GT(set.mapSize(), size_t(64 << 10));
  EXPECT_EQ(set.size(), 3000u);
  // A sample of every 97th name covers those written before the map grew as well as after.
  for (int i = 0; i < 3000; i += 97) EXPECT_TRUE(set.contains((pad + std::to_string(i)).c_str())) << i;
}

TEST(StringMdbSet, BatchesGrowTheMapAndNamesCanBeRemoved) {
  TempDir dir;
  StringMdbSet set(dir.file("batch.db"), "w", 64 << 10);
  std::vector<std::string> names;
  for (int i = 0; i < 3000; i++) names.push_back(std::string(100, 'b') + std::to_string(i));
  names.push_back("");
  names.push_back(names[0]);
  // The batch holds 3002 entries, but the empty name is left out and the repeat of the first
  // counts once, hence 3000.
  set.add(names);
  EXPECT_EQ(set.size(), 3000u);
  EXPECT_GT(set.mapSize(), size_t(64 << 10));
  // remove returns 0 when the name was there and -1 when it was not, so a second removal of the
  // same name reports -1.
  EXPECT_EQ(set.remove(names[5].c_str()), 0);
  EXPECT_EQ(set.remove(names[5].c_str()), -1);
  EXPECT_EQ(set.remove("never-added"), -1);
  EXPECT_FALSE(set.contains(names[5].c_str()));
  EXPECT_TRUE(set.contains(names[6].c_str()));
  EXPECT_EQ(set.size(), 2999u);
}

TEST(StringMdbSet, FailedPutThrowsInsteadOfLosingTheName) {
  TempDir dir;
  StringMdbSet set(dir.file("long.db"), "w", 10485760);
  // LMDB keys are at most 511 bytes by default.
  const std::string tooLong(600, 'k');
  try {
    set.add(tooLong.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeError& e) {
    // The reason is taken from mdb_strerror, so the expected text follows the LMDB library in use.
    EXPECT_EQ(std::string(e.what()), "Error: Failed to write to LMDB file " + dir.file("long.db") + ": " +
                                         mdb_strerror(MDB_BAD_VALSIZE));
  }
  // The set still works after the failure.
  set.add("fine");
  EXPECT_TRUE(set.contains("fine"));
}

// A file LMDB cannot open is named with the system's reason: no source
// line, no call text.
TEST(StringMdbSet, OpenFailuresNameTheFileAndTheReason) {
  TempDir dir;
  write_file(dir.file("bogus.db"), std::string(8192, 'z'));
  struct Case {
    std::string path;
    bool throughFilter;
    std::string reason;
  } cases[] = {
      {dir.file("bogus.db"), true, "MDB_INVALID: File is not an LMDB file"},
      {dir.file("bogus.db"), false, "MDB_INVALID: File is not an LMDB file"},
      {dir.file("absent.db"), false, "No such file or directory"},
      {dir.file("absent.db"), true, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.throughFilter ? " through the filter" : ""));
    testing::internal::CaptureStderr();
    try {
      if (c.throughFilter) {
        // The filter opens its name file while it is being created, so the error appears here,
        // before any read is judged.
        std::unique_ptr<ReadFilter> f(create_read_filter(("ReadNameFilter,read_name_file=" + c.path).c_str()));
      } else {
        StringMdbSet set(c.path, "r", 10485760);
      }
      ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Error: Failed to open LMDB file " + c.path + ": " + c.reason);
    }
    // The exception is the only report; nothing may be printed as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace

namespace {

// Worker threads each run their own clone against one shared LMDB set.
TEST(ReadNameFilterThreads, ClonesLookUpConcurrently) {
  TempDir dir;
  const std::string path = dir.file("names.db");
  {
    // Closed at the end of this block, before the filter opens the same file. It holds the even
    // numbers below 500, which are 250 names.
    StringMdbSet writer(path, "w", 10485760);
    for (int i = 0; i < 500; i += 2) writer.add(("n" + std::to_string(i)).c_str());
  }
  const std::string spec = "ReadNameFilter,exclude=true,read_name_file=" + path;
  std::unique_ptr<ReadFilter> proto(create_read_filter(spec.c_str()));
  ASSERT_TRUE(proto);
  // Each thread counts in its own element, so no lock is needed, and the totals are read only
  // after every thread has been joined.
  std::vector<int> kept(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      // Cloning happens inside the thread, so the clones are also made concurrently from the one
      // prototype.
      std::unique_ptr<ReadFilter> mine(proto->clone(nullptr));
      for (int round = 0; round < 20; round++)
        for (int i = 0; i < 500; i++) {
          std::string name = "n" + std::to_string(i);
          Read r;
          // The read only points at the characters, so name must live until apply returns.
          r.name = name.c_str();
          if (mine->apply(&r)) kept[t]++;
        }
    });
  for (auto& th : threads) th.join();
  // exclude=true drops the 250 stored names, leaving the 250 odd ones in each of 20 rounds: 5000
  // per thread.
  for (int t = 0; t < 8; t++) EXPECT_EQ(kept[t], 20 * 250) << t;
}

}  // namespace
