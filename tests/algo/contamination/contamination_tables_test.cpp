/*
 * Checks the exact text of the pileup, segment and contamination tables in a temporary directory,
 * then sends output into failing streams to check that lost rows raise RuntimeError. The pileup
 * writer finishes the stream it is given, so its file can be read back at once. The other two
 * leave theirs open, and closeTable must run before the text is read.
 */
#include "algo/contamination/contamination_tables.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/contamination/pileup_fixtures.h"
#include "base/exception.h"
#include "support/process.h"

namespace contamination {
namespace {

using testing::record;

class ContaminationTables : public ::testing::Test {
 protected:
  // Mode "w" truncates, so the cases of one test can reuse a name. The caller must get the stream
  // closed before calling text(), since buffered rows may not have reached the file.
  FILE* open(const std::string& name) {
    FILE* f = std::fopen(dir_.file(name).c_str(), "w");
    EXPECT_NE(f, nullptr);
    return f;
  }
  std::string text(const std::string& name) { return read_file(dir_.file(name)); }
  TempDir dir_;
};

TEST_F(ContaminationTables, PileupTableShowsEveryReachedSite) {
  PileupRecord filteredOnly = record("chr2", 7, 0, 0, 0, 0.5);
  // Filtered reads alone make a site count as reached: this one gets a row though its three
  // printed counts are 0, while chr1 index 99 gets none.
  filteredOnly.filtered_count = 3;
  const std::vector<PileupRecord> records = {
      record("chr1", 0, 10, 2, 1, 0.0512),  // position 0 prints as 1
      record("chr1", 99, 0, 0, 0, 0.2),     // no read reached it
      record("chr1", 120, 5, 5, 0, 0.12345),
      record("chr1", 130, 8, 0, 0, 0.00001),
      filteredOnly,
  };
  writePileupTable(open("tumor.tsv"), dir_.file("tumor.tsv"), "TUMOR", records);
  // Frequencies keep three significant digits: 0.12345 prints as 0.123 and 0.00001 as 1e-05.
  EXPECT_EQ(text("tumor.tsv"),
            "#<METADATA>SAMPLE=TUMOR\n"
            "contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n"
            "chr1\t1\t10\t2\t1\t0.0512\n"
            "chr1\t121\t5\t5\t0\t0.123\n"
            "chr1\t131\t8\t0\t0\t1e-05\n"
            "chr2\t8\t0\t0\t0\t0.5\n");
  // Without a file (no pileup table asked for) nothing happens.
  writePileupTable(nullptr, "unused", "TUMOR", records);
}

TEST_F(ContaminationTables, SegmentTableRowsSpanTheirRecords) {
  Contamination model(std::vector<PileupRecord>{});
  // Start and end are the first and last positions plus one: 99 and 4999 give 100 and 5000, and
  // 199 leaves no trace.
  model.segmentation.segmentRecords = {
      {record("chr1", 99, 5, 5), record("chr1", 199, 5, 5), record("chr1", 4999, 5, 5)},
      {record("chr2", 0, 5, 5)},  // a single record: start equals end
  };
  model.segmentFractions = {0.4123456789012, 0.5};
  FILE* f = open("segments.tsv");
  writeSegmentTable(model, f, "TUMOR");
  closeTable(f, dir_.file("segments.tsv"));
  EXPECT_EQ(text("segments.tsv"),
            "#<METADATA>SAMPLE=TUMOR\n"
            "contig\tstart\tend\tminor_allele_fraction\n"
            "chr1\t100\t5000\t0.4123456789\n"
            "chr2\t1\t1\t0.5\n");
}

TEST_F(ContaminationTables, ContaminationTableHasTenSignificantDigits) {
  struct Case {
    const char* name;
    double contamination, error;
    const char* row;
  };
  // Leading zeros are not significant: the tenth digit of 0.0123456789012 is a 0, which is dropped
  // in print.
  const Case cases[] = {
      {"estimate", 0.0123456789012, 0.00123, "TUMOR\t0.0123456789\t0.00123\n"},
      {"no usable estimate", 0, 1, "TUMOR\t0\t1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* f = open("contamination.tsv");
    writeContaminationTable(f, "TUMOR", c.contamination, c.error);
    closeTable(f, dir_.file("contamination.tsv"));
    EXPECT_EQ(text("contamination.tsv"), std::string("sample\tcontamination\terror\n") + c.row);
  }
}

TEST_F(ContaminationTables, AFailedWriteIsAnErrorAtClose) {
  // More than one stdio buffer of rows: the writes fail on the way.
  std::vector<PileupRecord> records;
  for (uint32_t i = 0; i < 2000; ++i) records.push_back(record("chr1", i, 10, 10, 0, 0.1));
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  try {
    writePileupTable(full, "/dev/full", "TUMOR", records);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to close file /dev/full: No space left on device"),
              std::string::npos)
        << e.what();
  }
  // This table is short enough to stay in the stdio buffer, so the device refuses it only when the
  // close flushes.
  FILE* alsoFull = std::fopen("/dev/full", "w");
  ASSERT_NE(alsoFull, nullptr);
  writeContaminationTable(alsoFull, "TUMOR", 0.01, 0.001);
  EXPECT_THROW(closeTable(alsoFull, "/dev/full"), RuntimeError);
}

// A stream whose first write fails and whose later ones succeed: the close
// then flushes cleanly, and only the stream's error state tells.
ssize_t fail_first_write(void* cookie, const char*, size_t size) {
  int& calls = *static_cast<int*>(cookie);
  // The counter lives in the test, so the failure hits the first flush only and the test can see
  // how many followed.
  if (calls++ == 0) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

TEST_F(ContaminationTables, AWriteLostOnTheWayIsAnErrorThoughTheCloseWorks) {
  std::vector<PileupRecord> records;
  for (uint32_t i = 0; i < 2000; ++i) records.push_back(record("chr1", i, 10, 10, 0, 0.1));
  int calls = 0;
  cookie_io_functions_t io = {nullptr, fail_first_write, nullptr, nullptr};
  FILE* f = fopencookie(&calls, "w", io);
  ASSERT_NE(f, nullptr);
  EXPECT_THROW(writePileupTable(f, "lossy.tsv", "TUMOR", records), RuntimeError);
  // More than one call proves that writing went on after the failed flush, so the error was not
  // simply that of the last write.
  EXPECT_GT(calls, 1);
}

}  // namespace
}  // namespace contamination
