#include "base/failure_cleanup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

// How long run() waits for threads in the middle of making a file: making
// one takes far less, and a failing run must end even if one never returns.
constexpr std::chrono::seconds kCreatorWait{2};

void remove_regular_file(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

// The index files a tool may keep beside a data file of that name: tabix,
// CSI, BAM, CRAM and the linear VCF index.
constexpr const char* kIndexSuffixes[] = {".tbi", ".csi", ".bai", ".crai", ".idx"};

}  // namespace

FailureCleanup::Creating::Creating(FailureCleanup& registry) : registry_(registry) {
  std::unique_lock<std::mutex> lock(registry_.mutex_);
  // After run() this never returns: the process is ending.
  registry_.creatorsDone_.wait(lock, [this] { return !registry_.closed_; });
  ++registry_.creating_;
}

FailureCleanup::Creating::~Creating() {
  std::lock_guard<std::mutex> lock(registry_.mutex_);
  --registry_.creating_;
  registry_.creatorsDone_.notify_all();
}

FailureCleanup& FailureCleanup::process() {
  // Deliberately never freed: the failure paths run it from any thread
  // while the process ends, after static destructors may have started.
  static FailureCleanup* registry = new FailureCleanup();
  return *registry;
}

void FailureCleanup::addFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!swept_) {
    files_.insert(path);
    return;
  }
  // Made while the failure was being cleaned up: its folder may now be
  // empty at last.
  remove_regular_file(path);
  removeFolders();
}

void FailureCleanup::addOutput(const std::string& path) {
  Before before;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    before.existed = true;
    before.dev = st.st_dev;
    before.ino = st.st_ino;
    before.mtime = st.st_mtim;
    before.ctime = st.st_ctim;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The first registration knows what was there before the run. After the
  // sweep nothing is made any more: a file there now was there before.
  if (!swept_) outputs_.emplace(path, before);
}

bool FailureCleanup::changedSince(const std::string& path, const Before& before) {
  if (!before.existed) return true;
  // Gone: the run removed it (a writer giving up), which leaves its index
  // behind all the same.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return st.st_dev != before.dev || st.st_ino != before.ino || !same(st.st_mtim, before.mtime) ||
         !same(st.st_ctim, before.ctime);
}

void FailureCleanup::addFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.push_back(path);
  if (swept_) removeFolders();
}

void FailureCleanup::addProcess(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Started while the failure was being cleaned up: stopped at once.
  if (swept_) {
    ::kill(pid, SIGTERM);
    return;
  }
  processes_.insert(pid);
}

void FailureCleanup::dropProcess(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  processes_.erase(pid);
}

void FailureCleanup::drop(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Outputs stay registered: one that is complete goes as well when the
  // run fails later, as a run that failed has no outputs.
  if (files_.erase(path) > 0) return;
  auto it = std::find(folders_.begin(), folders_.end(), path);
  if (it != folders_.end()) folders_.erase(it);
}

void FailureCleanup::keep(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.erase(path);
  outputs_.erase(path);
}

void FailureCleanup::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  creatorsDone_.wait_for(lock, kCreatorWait, [this] { return creating_ == 0; });
  sweep();
}

void FailureCleanup::runAfterCrash() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  closed_ = true;
  sweep();
}

void FailureCleanup::sweep() {
  swept_ = true;
  // First, so that no program of the run writes on into what goes next.
  for (pid_t pid : processes_) ::kill(pid, SIGTERM);
  processes_.clear();
  for (const std::string& path : files_) remove_regular_file(path);
  files_.clear();
  // An output the run writes under the name of one that goes, with a
  // suffix (a caller's .stats, a signature's .align), goes with it even
  // when the run never reached it: beside nothing it would pass for the
  // earlier run's complete set. Files the run does not write stay.
  std::vector<std::string> removed;
  for (const auto& [path, before] : outputs_)
    if (changedSince(path, before)) removed.push_back(path);
  auto companion = [&removed](const std::string& path) {
    for (const std::string& output : removed)
      if (path.size() > output.size() && path.compare(0, output.size(), output) == 0) return true;
    return false;
  };
  for (const auto& [path, before] : outputs_) {
    if (std::find(removed.begin(), removed.end(), path) == removed.end() && !companion(path)) continue;
    remove_regular_file(path);
    for (const char* suffix : kIndexSuffixes) remove_regular_file(path + suffix);
  }
  outputs_.clear();
  removeFolders();
}

void FailureCleanup::removeFolders() {
  // rmdir removes only an empty folder: whatever else is in it stays.
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::rmdir(it->c_str());
}
