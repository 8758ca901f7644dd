#pragma once
// What a run makes on its way and must not leave behind when it fails: part
// files, the job folder under the temp dir, an output's index that is not
// written yet, the outside programs it started. A failed run ends without running destructors (they could
// finish an output and make it look complete), so the failure path removes
// these through this registry instead, just before the process ends.
#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class FailureCleanup {
 public:
  // Held by a thread while it makes a registered file and registers it.
  // run() waits for the holders (a short while at most) before it removes
  // anything; a holder that comes after run() waits until the process ends,
  // so that nothing is made once the cleanup has run. Hold it only around
  // making files, never around a wait for other threads.
  class Creating {
   public:
    explicit Creating(FailureCleanup& registry = FailureCleanup::process());
    ~Creating();
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;

   private:
    FailureCleanup& registry_;
  };

  FailureCleanup() = default;
  FailureCleanup(const FailureCleanup&) = delete;
  FailureCleanup& operator=(const FailureCleanup&) = delete;

  // The registry the driver's failure paths run. Never destroyed, so that
  // it still works while the process ends.
  static FailureCleanup& process();

  // A file to remove if the run fails.
  void addFile(const std::string& path);
  // An output of the run, named before the run opens it: removed if the run
  // fails once it has made or changed the file, and left alone when it is
  // still as it was here (a file from before the run that the run never
  // reached). A failed run has no outputs: one that is complete goes too.
  // An output named as another output with a suffix (its ".stats", its
  // ".align") goes whenever that one goes, reached or not.
  void addOutput(const std::string& path);
  // A folder to remove if the run fails and it is empty by then.
  void addFolder(const std::string& path);
  // The file or folder is merged, finished or removed: a failure leaves it.
  // Outputs are not dropped.
  void drop(const std::string& path);
  // An outside program the run started and waits for: a failure stops it
  // (SIGTERM), so that nothing of the run goes on writing once the run has
  // ended. Dropped once it has ended and been waited for.
  void addProcess(pid_t pid);
  void dropProcess(pid_t pid);
  // A complete file, an output or not, that a failure later in the run
  // leaves on purpose, and says so where it fails (the training data a
  // failed training needs for a second attempt).
  void keep(const std::string& path);

  // Stops the registered programs, then removes every registered file that
  // is a regular file (never a device or a link someone named as an output)
  // and every output the run made or changed, with the outputs named after
  // it with a suffix and the index files beside them whichever run made
  // them (an index or a companion without its file would pass for the
  // earlier run's), then every registered folder
  // that is empty, the last registered first. The registry is then closed:
  // a file registered after that is removed at once and the folders tried
  // again. Safe from any thread; the threads still writing are about to end
  // with the process.
  void run();
  // run() for a process that crashed, from its fatal-signal handler: it
  // waits for nobody and removes nothing when another thread holds the
  // registry (the crashed one may have, and would never let go).
  void runAfterCrash();

 private:
  // What an output was when it was registered: whether it was there, and
  // the identity and times that any write or truncation changes.
  struct Before {
    bool existed = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {};
    struct timespec ctime = {};
  };

  void removeFolders();  // mutex held
  void sweep();          // mutex held
  static bool changedSince(const std::string& path, const Before& before);

  std::mutex mutex_;
  std::condition_variable creatorsDone_;
  int creating_ = 0;
  std::unordered_set<std::string> files_;
  std::unordered_map<std::string, Before> outputs_;
  std::vector<std::string> folders_;
  std::unordered_set<pid_t> processes_;
  bool closed_ = false;  // run() has begun: no new Creating
  bool swept_ = false;   // run() has removed what was registered
};
