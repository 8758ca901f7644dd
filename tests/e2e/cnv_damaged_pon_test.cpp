// CNV with a panel of normals that is damaged, and a panel that cannot be
// written: every damage a calling run meets (a cut file, a byte changed in
// a string's length, address or heap, in a data set's shape, type or place,
// numbers that are not numbers, data sets of another panel's shapes) ends
// the run with one error line naming the file and no segment file; a panel
// written to a disk that is full leaves no panel behind and says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

uint32_t next(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

// A read-count table of `targets` targets (the first 25 on c1, the rest on
// c2, 150 bases 400 apart) and `samples` columns of seeded counts; columns
// doubled over targets [gainFrom, gainTo).
std::string count_table(int targets, int samples, uint32_t seed, int gainFrom = 0, int gainTo = 0) {
  std::string text = "##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname";
  for (int s = 0; s < samples; ++s) text += "\tS" + std::to_string(s);
  text += "\n";
  for (int i = 0; i < targets; ++i) {
    const int start = 400 * (i < 25 ? i : i - 25);
    text += std::string(i < 25 ? "c1" : "c2") + "\t" + std::to_string(start) + "\t" + std::to_string(start + 150) +
            "\tT" + std::to_string(i);
    for (int s = 0; s < samples; ++s)
      text += "\t" + std::to_string((90 + next(seed) % 21) * (i >= gainFrom && i < gainTo ? 2 : 1));
    text += "\n";
  }
  return text;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

void put_bytes(std::string& bytes, size_t at, const std::string& with) {
  ASSERT_LE(at + with.size(), bytes.size());
  bytes.replace(at, with.size(), with);
}

std::string little_endian(uint64_t v, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += char((v >> (8 * k)) & 0xff);
  return out;
}

uint64_t little_endian_value(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int k = 8; k-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes.at(at + k));
  return v;
}

class CnvDamagedPanel : public testing::Test {
 protected:
  // Panels of normals from count tables: pon.h5 of six normals over 40
  // targets, pon30.h5 of five over 30, and a tumour's table with a gain.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir_->file("ref.fa"),
                                        {{"c1", samrun::bases(12000, 31)}, {"c2", samrun::bases(12000, 32)}}));
    write_file(dir_->file("normals.tsv"), count_table(40, 6, 5));
    write_file(dir_->file("normals30.tsv"), count_table(30, 5, 7));
    write_file(dir_->file("tumor.tsv"), count_table(40, 1, 9, 5, 15));
    for (const char* name : {"pon", "pon30"}) {
      const std::string table = std::string(name) == "pon" ? "normals.tsv" : "normals30.tsv";
      ProcessResult r = run_shell("cd " + q(dir_->path()) + " && " + q(QM_DRIVER_PATH) +
                                  " -r ref.fa --algo CNV --coverage " + table + " --create_pon " + name + ".h5");
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  ProcessResult driver(const std::string& words) {
    return run_shell("cd " + q(work_.path()) + " && " + q(QM_DRIVER_PATH) + " -r " + q(dir_->file("ref.fa")) + " " +
                     words);
  }
  // The tumour called against a panel in the work folder.
  ProcessResult call(const std::string& panel) {
    return driver("--algo CNV --coverage " + q(dir_->file("tumor.tsv")) + " --pon " + panel + " out.seg");
  }

  // Where a data set's elements start in the panel, as h5dump reports it.
  static size_t data_offset(const std::string& set) {
    ProcessResult r = run_process({"h5dump", "-p", "-H", "-d", set, dir_->file("pon.h5")});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, std::regex(R"(OFFSET (\d+))"))) << r.out << r.err;
    return m.empty() ? 0 : std::stoul(m[1]);
  }
  // Where a data set's object header starts, as h5ls reports it.
  static size_t header_offset(const std::string& set) {
    ProcessResult r = run_process({"h5ls", "-v", dir_->file("pon.h5") + set});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, std::regex(R"(Location:\s+\d+:(\d+))"))) << r.out << r.err;
    return m.empty() ? 0 : std::stoul(m[1]);
  }
  // The first place at or after `from` that holds `bytes`.
  static size_t find(const std::string& panel, const std::string& bytes, size_t from = 0) {
    const size_t at = panel.find(bytes, from);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? 0 : at;
  }

  static TempDir* dir_;
  TempDir work_;
};

TempDir* CnvDamagedPanel::dir_ = nullptr;

TEST_F(CnvDamagedPanel, TheUndamagedPanelCalls) {
  ProcessResult r = call(q(dir_->file("pon.h5")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(work_.file("out.seg")).find("S0\tc1\t"), std::string::npos);
}

TEST_F(CnvDamagedPanel, EachDamageIsOneErrorNamingTheFile) {
  if (!have_tool("h5dump") || !have_tool("h5ls") || !have_tool("h5copy")) GTEST_SKIP() << "no HDF5 tools";
  const std::string pon = read_file(dir_->file("pon.h5"));
  // A string element: its length (4 bytes), its heap's address (8) and its
  // index there (4); a heap object: index (2), count (2), reserved (4),
  // size (8).
  const size_t strings = data_offset("/raw_targets/block0_values");
  const size_t heap = find(pon, "GCOL");
  // The shape of the 6 x 30 inverse, two 8-byte dimensions in its header;
  // its element type (a float of 8 bytes); its layout: the data's address
  // (8 bytes) and size (8) after version 3 and class 1.
  const size_t pinv = header_offset("/log_normals_pinv/block0_values");
  const size_t shape = find(pon, little_endian(6, 8) + little_endian(30, 8), pinv);
  const size_t type = find(pon, std::string("\x11\x20\x3f\x00\x08\x00\x00\x00", 8), pinv);
  const size_t pinvData = data_offset("/log_normals_pinv/block0_values");
  const size_t layout = find(pon, std::string("\x03\x01", 2) + little_endian(pinvData, 8), pinv);
  const size_t factors = data_offset("/target_factors/values");
  const size_t reduced = data_offset("/reduced_pon/block0_values");

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;  // on the panel's bytes
    std::string detail;                        // after "Error: CNV: Failed to "
  };
  const std::string loaded = "load file bad.h5: ";
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "open file bad.h5: not an HDF5 file"},
      {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }, "open file bad.h5: "},
      {"cut at the first heap", [&](std::string& b) { b.resize(heap + 100); }, "open file bad.h5: "},
      {"string length of 4 GB", [&](std::string& b) { put_bytes(b, strings + 3, "\xff"); },
       loaded + "the data set /raw_targets/block0_values is damaged: its strings need more bytes than the file "
                "has"},
      {"string length of 60", [&](std::string& b) { put_bytes(b, strings, "\x3c"); },
       loaded + "the data set /raw_targets/block0_values is damaged: a string's length is not that of its stored "
                "text"},
      {"string heap past the end", [&](std::string& b) { put_bytes(b, strings + 4 + 5, "\x7f"); },
       loaded + "the data set /raw_targets/block0_values is damaged: a string's heap lies past the end of the file"},
      {"string not in its heap", [&](std::string& b) { put_bytes(b, strings + 12, "\xfe\x7f"); },
       loaded + "the data set /raw_targets/block0_values is damaged: a string is not in its heap"},
      {"heap object longer than its heap", [&](std::string& b) { put_bytes(b, heap + 16 + 8 + 3, "\x7f"); },
       "is damaged: a heap object runs past its heap"},
      {"heap size past the end", [&](std::string& b) { put_bytes(b, heap + 8 + 4, "\x01"); },
       "is damaged: a string's heap is not one"},
      {"heap without its mark", [&](std::string& b) { put_bytes(b, heap, "HEAP"); },
       "is damaged: a string's heap is not one"},
      {"matrix dimension of 2^24", [&](std::string& b) { put_bytes(b, shape + 3, "\x01"); },
       loaded + "the data set /log_normals_pinv/block0_values is damaged: its shape needs more bytes than the file "
                "has"},
      {"matrix dimension of 2^40", [&](std::string& b) { put_bytes(b, shape + 5, "\x01"); },
       loaded + "the data set /log_normals_pinv/block0_values is damaged: a dimension of 1099511627782 is too "
                "large"},
      {"numbers of 16 bytes", [&](std::string& b) { put_bytes(b, type + 4, "\x10"); }, loaded},
      {"data past the end", [&](std::string& b) { put_bytes(b, layout + 2 + 4, "\x01"); },
       loaded + "the data set /log_normals_pinv/block0_values is damaged: its elements lie past the end of the file"},
      {"stored size of another shape", [&](std::string& b) { put_bytes(b, layout + 2 + 8, "\x08"); }, loaded},
      {"factors that are not numbers",
       [&](std::string& b) { put_bytes(b, factors, std::string(8 * 30, '\xff')); },
       loaded + "Failed to load target factors (raw target count medians values) from Panel of Normals input file: "
                "target T"},
      // The first local heap (the root group's link names) with its first
      // free block pointing back to itself: the list never ends.
      {"local heap free list that loops",
       [&](std::string& b) {
         const size_t local = find(b, "HEAP");
         const uint64_t head = little_endian_value(b, local + 8 + 8), data = little_endian_value(b, local + 8 + 16);
         ASSERT_NE(head, 1u) << "the root group's heap has no free block";
         put_bytes(b, data + head, little_endian(head, 8));
       },
       loaded + "the file is damaged: a local heap's free list at byte "},
      {"reduced basis infinite",
       [&](std::string& b) { put_bytes(b, reduced, std::string("\0\0\0\0\0\0\xf0\x7f", 8)); },
       loaded + "Failed to load reduced target count matrix from Panel of Normals input file: a value is not a "
                "finite number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = pon;
    c.damage(bytes);
    write_file(work_.file("bad.h5"), bytes);
    ProcessResult r = call("bad.h5");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("\nError: CNV: Failed to "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
    // One line, and nothing of the library's own.
    const size_t error = r.err.find("Error: ");
    EXPECT_EQ(r.err.find("Error: ", error + 1), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("HDF5-DIAG"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(work_.file("out.seg")));
  }
}

TEST_F(CnvDamagedPanel, DataSetsOfAnotherPanelAreRefused) {
  if (!have_tool("h5copy")) GTEST_SKIP() << "no h5copy";
  const char* groups[] = {"/version",        "/num_target_cols", "/targets",     "/raw_targets",
                          "/log_normals_targets", "/target_factors", "/target_variances", "/fnt_control_matrix",
                          "/log_normals",    "/log_normals_pinv", "/reduced_pon", "/reduced_pon_pinv",
                          "/log_normals_singular_values"};
  const struct {
    const char* group;  // taken from the panel of 30 targets and 5 normals
    const char* message;
  } cases[] = {
      {"/log_normals", "Failed to load target normalized count from Panel of Normals input file."},
      {"/reduced_pon_pinv", "Failed to load inverse of reduced target count matrix from Panel of Normals input file."},
      {"/target_factors", "Failed to load target names from Panel of Normals input file."},
      {"/log_normals_pinv", "Failed to load target count inverse matrix from Panel of Normals input file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    std::filesystem::remove(work_.file("mixed.h5"));
    for (const char* group : groups) {
      const std::string from = dir_->file(std::string(group) == c.group ? "pon30.h5" : "pon.h5");
      ProcessResult copy = run_process({"h5copy", "-i", from, "-o", work_.file("mixed.h5"), "-s", group, "-d", group});
      ASSERT_EQ(copy.status, 0) << copy.err;
    }
    ProcessResult r = call("mixed.h5");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(std::string("Error: CNV: Failed to load file mixed.h5: ") + c.message + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(work_.file("out.seg")));
  }
}

TEST_F(CnvDamagedPanel, APanelThatDoesNotFitOnTheDiskIsNotLeftHalfMade) {
  // Under a file-size limit of 20 kB the count table (under 2 kB) is
  // written and the panel (some 47 kB) is not; under 1 kB neither is. The
  // run failed either way, and leaves neither.
  const struct {
    int limitKb;
    const char* error;
  } cases[] = {
      {20, "Error: CNV: Failed to write to file pon.h5: File too large\n"},
      {1, "Error: CNV: Failed to "},
  };
  // The limit holds for the driver alone: its messages go through a pipe
  // to a writer without one.
  write_file(dir_->file("limited.sh"), "set -o pipefail\n(ulimit -f \"$1\"; shift; exec \"$@\") 2>&1 | cat >&2\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limitKb);
    ProcessResult r = run_shell("cd " + q(work_.path()) + " && bash " + q(dir_->file("limited.sh")) + " " +
                                std::to_string(c.limitKb) + " " + q(QM_DRIVER_PATH) + " -r " +
                                q(dir_->file("ref.fa")) + " --algo CNV --coverage " + q(dir_->file("normals.tsv")) +
                                " --create_pon pon.h5");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(exists(work_.file("pon.h5")));
    EXPECT_FALSE(exists(work_.file("pon.h5.targetWeights")));
    EXPECT_FALSE(exists(work_.file(".pon.h5.lock")));
  }
}

}  // namespace
