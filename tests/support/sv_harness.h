#pragma once
// Where the tests that read the SV harness's slice and TNsv evidence find
// them. ctest's entries for those tests name the folder in QM_SV_HARNESS,
// after the harness test has made it (a ctest fixture), and there a
// missing file fails the test: a run that made no data must not pass by
// skipping. Run by hand without that variable, the tests look in this
// build folder and skip when the harness has not been made there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace svharness {

inline bool named() {
  const char* dir = std::getenv("QM_SV_HARNESS");
  return dir && *dir;
}

inline std::string folder() {
  return named() ? std::getenv("QM_SV_HARNESS") : std::string(QM_BINARY_DIR) + "/tests/sv_harness";
}

// The first of the files (relative to the folder) that is missing, as a
// message; empty when all are there.
inline std::string missing(const std::string& base, std::initializer_list<const char*> files) {
  for (const char* f : files)
    if (!std::filesystem::exists(base + "/" + f)) return "no SV harness data: " + base + "/" + f + " is missing";
  return "";
}

}  // namespace svharness

// Ends the calling test when one of the harness files is missing: a failure
// when ctest named the folder, a skip otherwise.
#define QM_REQUIRE_SV_HARNESS(base, ...)                                          \
  do {                                                                            \
    const std::string sv_harness_missing = svharness::missing(base, {__VA_ARGS__}); \
    if (!sv_harness_missing.empty()) {                                            \
      if (svharness::named()) FAIL() << sv_harness_missing;                       \
      GTEST_SKIP() << sv_harness_missing;                                         \
    }                                                                             \
  } while (0)
