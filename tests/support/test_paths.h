#pragma once

// The folders and programs the tests use, compiled into one generated source
// per test program (tests/CMakeLists.txt), so that no compile line of a test
// file names a folder of this checkout. Each is a constant array, set before
// any dynamic initialisation, so namespace-scope strings may be built from it.
namespace qm_test_paths {
extern const char kSourceDir[];
extern const char kTestDataDir[];
extern const char kBinaryDir[];
extern const char kDriver[];
extern const char kSvDetect[];
extern const char kCramToSam[];
extern const char kBamToCram[];
}  // namespace qm_test_paths

#define QM_SOURCE_DIR ::qm_test_paths::kSourceDir
#define QM_TEST_DATA_DIR ::qm_test_paths::kTestDataDir
#define QM_BINARY_DIR ::qm_test_paths::kBinaryDir
#define QM_DRIVER_PATH ::qm_test_paths::kDriver
#define QM_SV_DETECT ::qm_test_paths::kSvDetect
#define QM_CRAM_TO_SAM ::qm_test_paths::kCramToSam
#define QM_BAM_TO_CRAM ::qm_test_paths::kBamToCram
