#pragma once
// Data that many test processes need alike (simulated reads, a caller's
// output over an example) made once per build tree rather than once per
// test: gtest_discover_tests runs every test in a process of its own, so a
// suite's SetUpTestSuite runs again for each of its tests.
//
// The data lives in QM_BINARY_DIR/test-data/<label>-<key hash>: it is made
// in a fresh folder and renamed into place when complete, so that tests
// running side by side never see it half-written, and a change of what it
// depends on (the key) makes it anew under another name.
#include <sys/stat.h>

#include <functional>
#include <string>

#include "support/process.h"
#include "support/test_paths.h"

namespace shared_data {

inline std::string shell_word(const std::string& s) { return "'" + s + "'"; }

// The identity of a built program for a key: its size and modification
// time, which every relink changes.
inline std::string program_stamp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path + " missing";
  return path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// The folder of the data, made by the shell text `make` (run inside an
// empty folder) unless an earlier process made it under the same key. The
// status and output are make's, or 0 and nothing when the data was there.
inline ProcessResult folder(const std::string& label, const std::string& key, const std::string& make,
                            std::string& path) {
  const std::string top = std::string(QM_BINARY_DIR) + "/test-data";
  path = top + "/" + label + "-" + std::to_string(std::hash<std::string>{}(key));
  const std::string done = path + "/.complete";
  ProcessResult there = run_shell("test -f " + shell_word(done));
  if (there.status == 0) return there;
  return run_shell("mkdir -p " + shell_word(top) + " && w=$(mktemp -d " + shell_word(top + "/tmp.XXXXXX") +
                   ") && mkdir \"$w/d\" && (cd \"$w/d\" && " + make + ") && touch \"$w/d/.complete\" && { mv -T \"$w/d\" " +
                   shell_word(path) + " 2>/dev/null || test -f " + shell_word(done) + "; }; s=$?; rm -rf \"$w\"; exit $s");
}

// As folder, with the data's files then copied into `into` (copies, so
// that a test may change its own without touching the shared ones).
inline ProcessResult copy_into(const std::string& into, const std::string& label, const std::string& key,
                               const std::string& make) {
  std::string path;
  ProcessResult made = folder(label, key, make, path);
  if (made.status != 0) return made;
  ProcessResult copied = run_shell("cd " + shell_word(path) + " && cp -p -- * " + shell_word(into) + "/ 2>&1");
  if (copied.status != 0) return copied;
  return made;
}

}  // namespace shared_data
