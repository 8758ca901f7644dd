// The panel-of-normals file: its layout as h5ls and h5dump read it, every
// matrix and list back bit for bit, and each data set taken out (or made
// not to fit) in turn refused with its own message, in the reading order.
#include <hdf5.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "algo/cnv/panel_of_normals.h"
#include "base/exception.h"
#include "panel_fixture.h"
#include "support/temp_file_test_util.h"

namespace {

using panel_test::matrix;
using panel_test::Samples;
using panel_test::Targets;

// Saves a small panel to a temporary HDF5 file, then loads it whole or after damage and compares
// the values or the error text. The fixture's constructor builds the matrices, points the panel at
// them and saves it, so a test starts from a complete file. The damage helpers work on that file
// through the HDF5 C API and close it again before loadError opens the same path with
// PanelOfNormals. Tests that loop over single damages save the panel anew each time, so that one
// damage does not hide the next.
std::vector<std::vector<double>> seeded_rows(int m, int n, uint32_t seed) {
  return panel_test::seeded_rows(m, n, seed, 1.0, 0.1);
}

// A built panel as creation leaves it: 9 raw targets on two contigs, 8 kept
// with factors (fnt, 4 samples), 7 of them in the log-normal matrix of 3
// samples, 2 eigen-samples.
class PonFile : public TempFileTest {
 protected:
  // raw and samples must exist before the body runs, because the matrices take their target and
  // sample pointers from these lists.
  PonFile() : raw({"c1", "c1", "c1", "c1", "c1", "c2", "c2", "c2", "c2"}), samples(4) {
    fnt = std::make_unique<TargetWeightMatrix>(matrix(seeded_rows(8, 4, 3), raw, samples));
    // Seven rows for t1..t7 and three columns for s1..s3; the two lists are cut to the same sizes
    // below, as matrix() is handed the full ones.
    std::vector<std::vector<double>> logRows = seeded_rows(7, 3, 11);
    logNormals = std::make_unique<TargetWeightMatrix>(matrix(logRows, raw, samples));
    // The log-normal matrix keeps targets 1..7 and samples s1..s3.
    logNormals->targets.assign(raw.list.begin() + 1, raw.list.begin() + 8);
    logNormals->sampleNames.assign(samples.list.begin() + 1, samples.list.end());
    // Three samples give three singular values, of which the argument keeps two eigen-samples; the
    // reduced matrices are therefore 2 by 7 in the file while the full inverse is 3 by 7.
    panel = logNormals->svd(2);
    // The panel gets bare pointers here. The fixture's unique_ptrs stay the owners of both
    // matrices, so the panel must not free them.
    panel->fntControlMatrix = fnt.get();
    panel->logNormals = logNormals.get();
    panel->rawTargets = raw.list;
    // One factor for each of the eight targets t0..t7, and below one variance for each of the
    // seven t1..t7. The values differ from each other so that a shifted list would not compare
    // equal.
    panel->targetFactors = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5};
    panel->targetVariances = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
    path = dir_.file("pon.h5");
    panel->save(path.c_str());
  }

  // Takes the data set out of the saved file.
  void remove(const char* name) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_GE(file, 0);
    // Only the link to the data set goes; its parent group stays, which the replacing helpers rely
    // on.
    EXPECT_GE(H5Ldelete(file, name, H5P_DEFAULT), 0) << name;
    // The file has to be closed here, since the callers open the same path again, through HDF5 or
    // through the loader.
    H5Fclose(file);
  }

  // Replaces a data set by one of doubles with the given dimensions, every
  // value 1 or the values given.
  void replaceDoubles(const char* name, std::vector<hsize_t> dims, std::vector<double> values = {}) {
    // The old data set must go first, because H5Dcreate2 fails on a name that is already linked.
    remove(name);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    // The element count is the product of the dimensions: {5, 8} gives 40 ones, {2, 7} needs 14
    // given values.
    hsize_t n = 1;
    for (hsize_t d : dims) n *= d;
    if (values.empty()) values.assign(n, 1.0);
    // H5Dwrite takes n values from the buffer whatever the vector's size, so a shorter vector
    // would be read past its end.
    ASSERT_EQ(values.size(), n);
    // The rank is the number of dimensions given, so {7} makes a list and {7, 3} a matrix. Without
    // maximum dimensions the size is fixed.
    const hid_t space = H5Screate_simple(int(dims.size()), dims.data(), nullptr);
    // The default link properties create no missing groups; this works because remove() leaves the
    // parent group in place.
    const hid_t set = H5Dcreate2(file, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(set);
    H5Sclose(space);
    H5Fclose(file);
  }

  // Replaces a data set by one of the given strings.
  void replaceStrings(const char* name, const std::vector<std::string>& strings) {
    remove(name);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    // HDF5 takes variable-length strings as an array of char pointers. These borrow from the
    // argument, which outlives the write.
    std::vector<const char*> values;
    for (const std::string& v : strings) values.push_back(v.c_str());
    const hsize_t dims[1] = {values.size()};
    // The predefined H5T_C_S1 cannot be changed, so the variable length is set on a copy, which
    // has to be closed at the end like the other handles.
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    const hid_t space = H5Screate_simple(1, dims, nullptr);
    const hid_t set = H5Dcreate2(file, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(set);
    H5Sclose(space);
    H5Tclose(type);
    H5Fclose(file);
  }

  // Replaces a data set by n strings "x".
  void shortenStrings(const char* name, size_t n) { replaceStrings(name, std::vector<std::string>(n, "x")); }

  // The names t<from> .. t<to - 1>.
  static std::vector<std::string> names(int from, int to) {
    std::vector<std::string> out;
    // The upper bound is excluded: names(1, 7) gives the six names t1 to t6.
    for (int i = from; i < to; ++i) out.push_back("t" + std::to_string(i));
    return out;
  }

  // What is wrong with the file, from the one-line error that names it.
  std::string loadError() {
    try {
      PanelOfNormals loaded(path);
    } catch (const RuntimeError& e) {
      // Loading errors carry this fixed head with the path; the tests compare only what follows
      // it.
      const std::string text = e.what(), head = "Error: CNV: Failed to load file " + path + ": ";
      EXPECT_EQ(text.rfind(head, 0), 0u) << text;
      // The first newline must also be the last character, which proves that the message is a
      // single line.
      EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
      // Cuts off the head in front and the newline at the end, so the length is the whole size
      // less one less the head.
      return text.substr(head.size(), text.size() - 1 - head.size());
    }
    // Reached when the constructor threw nothing. An exception that is not a RuntimeError is not
    // caught here and fails the calling test.
    return "";
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // panel goes before the matrices it points to, and these go before the lists whose pointers they
  // hold.
  Targets raw;
  Samples samples;
  std::unique_ptr<TargetWeightMatrix> fnt;
  std::unique_ptr<TargetWeightMatrix> logNormals;
  std::unique_ptr<PanelOfNormals> panel;
  std::string path;
};

TEST_F(PonFile, H5lsListsTheEighteenDataSets) {
  if (!have_tool("h5ls")) GTEST_SKIP() << "no h5ls";
  ProcessResult r = run_process({"h5ls", "-r", path});
  ASSERT_EQ(r.status, 0) << r.err;
  // S_F 4, T_F 8, T_R 9, S_L 3, T_L 7, E 2, K 3.
  const std::string expected =
      "/                        Group\n"
      "/fnt_control_matrix      Group\n"
      "/fnt_control_matrix/axis0 Dataset {4}\n"
      "/fnt_control_matrix/block0_values Dataset {4, 8}\n"
      "/log_normals             Group\n"
      "/log_normals/block0_items Dataset {3}\n"
      "/log_normals/block0_values Dataset {3, 7}\n"
      "/log_normals_pinv        Group\n"
      "/log_normals_pinv/block0_values Dataset {3, 7}\n"
      "/log_normals_singular_values Group\n"
      "/log_normals_singular_values/block0_values Dataset {3}\n"
      "/log_normals_targets     Group\n"
      "/log_normals_targets/block0_values Dataset {21}\n"
      "/num_target_cols         Group\n"
      "/num_target_cols/values  Dataset {1}\n"
      "/raw_targets             Group\n"
      "/raw_targets/block0_values Dataset {27}\n"
      "/raw_targets/index       Dataset {9}\n"
      "/reduced_pon             Group\n"
      "/reduced_pon/axis1       Dataset {7}\n"
      "/reduced_pon/block0_values Dataset {2, 7}\n"
      "/reduced_pon_pinv        Group\n"
      "/reduced_pon_pinv/block0_values Dataset {2, 7}\n"
      "/target_factors          Group\n"
      "/target_factors/index    Dataset {8}\n"
      "/target_factors/values   Dataset {8}\n"
      "/target_variances        Group\n"
      "/target_variances/block0_values Dataset {7}\n"
      "/targets                 Group\n"
      "/targets/block0_values   Dataset {24}\n"
      "/version                 Group\n"
      "/version/values          Dataset {1}\n";
  // Matrices lie in the file with samples first: the 8 targets by 4 samples of fnt become {4, 8}.
  // Target lists are flat, three strings for each target, so 9, 8 and 7 targets give 27, 24 and 21
  // strings.
  EXPECT_EQ(r.out, expected);
}

TEST_F(PonFile, H5dumpShowsValuesStringsAndTriples) {
  if (!have_tool("h5dump")) GTEST_SKIP() << "no h5dump";
  ProcessResult version = run_process({"h5dump", "-d", "/version/values", path});
  ASSERT_EQ(version.status, 0) << version.err;
  // The version is stored as a little-endian 8-byte floating-point number although it is whole;
  // h5dump then prints it without a decimal point.
  EXPECT_NE(version.out.find("DATATYPE  H5T_IEEE_F64LE"), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("(0): 6\n"), std::string::npos) << version.out;
  ProcessResult cols = run_process({"h5dump", "-d", "/num_target_cols/values", path});
  // Three strings describe a target: contig, start and end.
  EXPECT_NE(cols.out.find("(0): 3\n"), std::string::npos) << cols.out;
  ProcessResult triples = run_process({"h5dump", "-d", "/raw_targets/block0_values", path});
  ASSERT_EQ(triples.status, 0) << triples.err;
  EXPECT_NE(triples.out.find("STRSIZE H5T_VARIABLE;"), std::string::npos) << triples.out;
  EXPECT_NE(triples.out.find("STRPAD H5T_STR_NULLTERM;"), std::string::npos) << triples.out;
  // Target 5 of c2: stored [1000, 1100), written 1-based.
  EXPECT_NE(triples.out.find("(0): \"c1\", \"1\", \"100\", \"c1\", \"201\", \"300\","), std::string::npos)
      << triples.out;
  // Only the start moves by one, from 1000 to 1001. The excluded 0-based end 1100 is the same
  // number as the included 1-based end.
  EXPECT_NE(triples.out.find("\"c2\", \"1001\", \"1100\""), std::string::npos) << triples.out;
}

TEST_F(PonFile, SaveThenLoadGivesEverythingBack) {
  PanelOfNormals loaded(path);
  EXPECT_EQ(loaded.version, 6.0);
  // No fixture object stands behind a loaded panel's matrices, so it has to own them itself.
  EXPECT_TRUE(loaded.ownsMatrices);
  EXPECT_EQ(loaded.numTargets, 7);
  EXPECT_EQ(loaded.numSamples, 3);
  // All three singular values are kept in the file, even though only two eigen-samples are.
  EXPECT_EQ(loaded.numSingular, 3);
  EXPECT_EQ(loaded.numEigenSamples, 2);
  // Exact equality is meant here and below: the doubles are stored in full width, so nothing may
  // be rounded on the way.
  EXPECT_EQ(loaded.singularValues, panel->singularValues);
  EXPECT_EQ(loaded.logNormalsPinv->data, panel->logNormalsPinv->data);
  EXPECT_EQ(loaded.reducedPon->data, panel->reducedPon->data);
  EXPECT_EQ(loaded.reducedPonPinv->data, panel->reducedPonPinv->data);
  EXPECT_EQ(loaded.targetFactors, panel->targetFactors);
  EXPECT_EQ(loaded.targetVariances, panel->targetVariances);
  EXPECT_EQ(loaded.fntControlMatrix->rows, fnt->rows);
  EXPECT_EQ(loaded.logNormals->rows, logNormals->rows);
  // The loaded targets are other objects than the fixture's, so the lists are compared by what the
  // pointers lead to and not by the pointers. The size check ends the lambda early, before a
  // shorter list could be indexed past its end.
  auto same_targets = [](const std::vector<const NamedInterval*>& a, const std::vector<const NamedInterval*>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_STREQ(a[i]->contig, b[i]->contig) << i;
      EXPECT_EQ(a[i]->start, b[i]->start) << i;
      EXPECT_EQ(a[i]->end, b[i]->end) << i;
      EXPECT_EQ(a[i]->name, b[i]->name) << i;
    }
  };
  same_targets(loaded.rawTargets, raw.list);
  same_targets(loaded.fntControlMatrix->targets, fnt->targets);
  same_targets(loaded.logNormals->targets, logNormals->targets);
  auto same_names = [](const std::vector<const char*>& a, const std::vector<const char*>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_STREQ(a[i], b[i]);
  };
  same_names(loaded.fntControlMatrix->sampleNames, fnt->sampleNames);
  same_names(loaded.logNormals->sampleNames, logNormals->sampleNames);

  // Saving again over the file gives the same bytes.
  const std::string first = read_file(path);
  // Writes over the very file this panel was loaded from, so the loader must not depend on that
  // file any longer.
  loaded.save(path.c_str());
  PanelOfNormals again(path);
  EXPECT_EQ(again.reducedPonPinv->data, panel->reducedPonPinv->data);
  // The byte comparison is between two saves of the built panel under different paths. It holds
  // only as long as the writer puts nothing into the file that depends on the time or the path.
  panel->save(dir_.file("twice.h5").c_str());
  EXPECT_EQ(read_file(dir_.file("twice.h5")), first);
}

TEST_F(PonFile, WithoutSingularValuesItLoadsWithMinusOne) {
  remove("/log_normals_singular_values/block0_values");
  PanelOfNormals loaded(path);
  // -1 tells an absent list from an empty one, which would have the count 0.
  EXPECT_EQ(loaded.numSingular, -1);
  EXPECT_TRUE(loaded.singularValues.empty());
  // The count of strings per target is written, never needed.
  remove("/num_target_cols/values");
  // Both data sets are missing by now, and the panel still loads.
  EXPECT_EQ(loadError(), "");
}

TEST_F(PonFile, EachMissingDataSetHasItsMessageInReadingOrder) {
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"/version/values", "Failed to load panel version from Panel of Normals input file."},
      {"/target_factors/index", "Failed to load target names from Panel of Normals input file."},
      {"/raw_targets/index", "Failed to load raw target names from Panel of Normals input file."},
      {"/reduced_pon/axis1", "Failed to load panel target names from Panel of Normals input file."},
      {"/targets/block0_values", "Failed to load target list from Panel of Normals input file."},
      {"/raw_targets/block0_values", "Failed to load raw target list from Panel of Normals input file."},
      {"/log_normals_targets/block0_values", "Failed to load panel target list from Panel of Normals input file."},
      {"/fnt_control_matrix/axis0", "Failed to load sample names from Panel of Normals input file."},
      {"/log_normals/block0_items", "Failed to load panel sample names from Panel of Normals input file."},
      {"/target_factors/values",
       "Failed to load target factors (raw target count medians values) from Panel of Normals input file."},
      {"/target_variances/block0_values", "Failed to load target variances from Panel of Normals input file."},
      {"/fnt_control_matrix/block0_values",
       "Failed to load target normalized count from Panel of Normals input file."},
      {"/log_normals/block0_values", "Failed to load target normalized count from Panel of Normals input file."},
      {"/log_normals_pinv/block0_values",
       "Failed to load target count inverse matrix from Panel of Normals input file."},
      {"/reduced_pon/block0_values",
       "Failed to load reduced target count matrix from Panel of Normals input file."},
      {"/reduced_pon_pinv/block0_values",
       "Failed to load inverse of reduced target count matrix from Panel of Normals input file."},
  };
  // One at a time, each alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the complete file, so that exactly one data set is missing in each round.
    panel->save(path.c_str());
    remove(c.name);
    // The two normalized count matrices share one message; the trace with the data set's name
    // tells which case failed.
    EXPECT_EQ(loadError(), c.message);
  }
  // All at once: each message in turn as the ones before it come back.
  if (!have_tool("h5copy")) GTEST_SKIP() << "no h5copy";
  // An untouched copy, from which the data sets are brought back one by one.
  panel->save(dir_.file("whole.h5").c_str());
  panel->save(path.c_str());
  // Counts down from the last index to 0: the test comes before the decrement, so the unsigned k
  // is never used after wrapping round. Any order of removal would do.
  for (size_t k = std::size(cases); k-- > 0;) remove(cases[k].name);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every data set from this case on is missing, so the message shows which one the loader asks
    // for first. That fixes the reading order, except between the two normalized count matrices
    // with their common message.
    EXPECT_EQ(loadError(), c.message);
    // h5copy needs the parent group in the target file, and it is still there because only the
    // data sets were unlinked.
    ProcessResult copy = run_process({"h5copy", "-i", dir_.file("whole.h5"), "-o", path, "-s", c.name, "-d", c.name});
    ASSERT_EQ(copy.status, 0) << copy.err;
  }
  EXPECT_EQ(loadError(), "");
}

TEST_F(PonFile, ListsThatDoNotFitAreRefused) {
  const struct {
    const char* what;
    std::function<void()> damage;
    const char* message;
  } cases[] = {
      {"names shorter than triples", [this] { shortenStrings("/target_factors/index", 7); },
       "Failed to load target names from Panel of Normals input file."},
      {"raw names shorter", [this] { shortenStrings("/raw_targets/index", 3); },
       "Failed to load raw target names from Panel of Normals input file."},
      {"triples not whole", [this] { shortenStrings("/log_normals_targets/block0_values", 20); },
       "Failed to load panel target list from Panel of Normals input file."},
      {"factors short", [this] { replaceDoubles("/target_factors/values", {5}); },
       "Failed to load target factors (raw target count medians values) from Panel of Normals input file."},
      {"variances long", [this] { replaceDoubles("/target_variances/block0_values", {9}); },
       "Failed to load target variances from Panel of Normals input file."},
      {"fnt matrix of other samples", [this] { replaceDoubles("/fnt_control_matrix/block0_values", {5, 8}); },
       "Failed to load target normalized count from Panel of Normals input file."},
      {"log normals of other targets", [this] { replaceDoubles("/log_normals/block0_values", {3, 6}); },
       "Failed to load target normalized count from Panel of Normals input file."},
      {"pinv transposed", [this] { replaceDoubles("/log_normals_pinv/block0_values", {7, 3}); },
       "Failed to load target count inverse matrix from Panel of Normals input file."},
      {"reduced of one rank", [this] { replaceDoubles("/reduced_pon/block0_values", {7}); },
       "Failed to load reduced target count matrix from Panel of Normals input file."},
      {"reduced inverse of other eigen-samples",
       [this] { replaceDoubles("/reduced_pon_pinv/block0_values", {3, 7}); },
       "Failed to load inverse of reduced target count matrix from Panel of Normals input file."},
      // The lists nest, and a calling run divides and multiplies by what
      // the panel holds.
      {"panel target outside the target list",
       [this] {
         // t1..t6 and t8 are still seven names, so the count fits and the check on the names
         // themselves is reached. t8 is a raw target that the target list does not keep.
         std::vector<std::string> moved = names(1, 7);
         moved.push_back("t8");
         replaceStrings("/reduced_pon/axis1", moved);
       },
       "Failed to load panel target list from Panel of Normals input file: target t8 is not in the target list."},
      {"target list outside the raw targets",
       [this] {
         // The count stays nine; only the raw list's t4 is renamed, so the target list's t4 finds
         // no partner.
         std::vector<std::string> renamed = names(0, 9);
         renamed[4] = "t44";
         replaceStrings("/raw_targets/index", renamed);
       },
       "Failed to load target list from Panel of Normals input file: target t4 is not in the raw target list."},
      {"raw target in another place",
       [this] {
         // Builds the same triples that the panel saved, so that the one value changed below is
         // the only difference.
         std::vector<std::string> triples;
         for (int i = 0; i < 9; ++i)
           triples.insert(triples.end(), {i < 5 ? "c1" : "c2", std::to_string(200 * i + 1), std::to_string(200 * i + 100)});
         // Index 8 is the end of target t2, which was 500. Its name still matches, so this shows
         // that a target must agree in its coordinates as well.
         triples[3 * 2 + 2] = "555";
         replaceStrings("/raw_targets/block0_values", triples);
       },
       "Failed to load target list from Panel of Normals input file: target t2 is not in the raw target list."},
      {"target name repeated",
       [this] {
         std::vector<std::string> repeated = names(0, 9);
         // t5 now stands at places 5 and 6. The count is right, and the repetition alone is
         // refused.
         repeated[6] = "t5";
         replaceStrings("/raw_targets/index", repeated);
       },
       "Failed to load raw target names from Panel of Normals input file."},
      {"target ending before it starts",
       [this] {
         std::vector<std::string> triples;
         for (int i = 0; i < 7; ++i) triples.insert(triples.end(), {"c1", "501", "600"});
         // Index 14 is the end of the fifth triple, now 501 to 499. These intervals are not those
         // of the target list either, but the plain message without a target name shows that the
         // ends are checked before the nesting.
         triples[3 * 4 + 2] = "499";
         replaceStrings("/log_normals_targets/block0_values", triples);
       },
       "Failed to load panel target list from Panel of Normals input file."},
      {"a kept target's factor 0",
       [this] { replaceDoubles("/target_factors/values", {8}, {1.5, 2.5, 3.5, 0, 5.5, 6.5, 7.5, 8.5}); },
       "Failed to load target factors (raw target count medians values) from Panel of Normals input file: target "
       "t3 has the factor 0."},
      {"reduced matrix with a value that is not a number",
       [this] {
         std::vector<double> values(14, 0.5);
         // Place 9 of 2 by 7 is the third value of the second row, so looking at the first row or
         // the first value would not find it.
         values[9] = std::nan("");
         replaceDoubles("/reduced_pon/block0_values", {2, 7}, values);
       },
       "Failed to load reduced target count matrix from Panel of Normals input file: a value is not a finite "
       "number."},
      {"reduced inverse infinite",
       [this] {
         std::vector<double> values(14, 0.5);
         // Negative infinity: a check for NaN alone, or for values that are too large, would let
         // it pass.
         values[0] = -HUGE_VAL;
         replaceDoubles("/reduced_pon_pinv/block0_values", {2, 7}, values);
       },
       "Failed to load inverse of reduced target count matrix from Panel of Normals input file: a value is not a "
       "finite number."},
      // A data set of another element type than the panel keeps there.
      {"numbers stored as strings", [this] { replaceStrings("/target_variances/block0_values", names(0, 7)); },
       "the data set /target_variances/block0_values is damaged: it does not hold 8-byte floating-point numbers"},
      {"strings stored as numbers", [this] { replaceDoubles("/raw_targets/index", {9}); },
       "the data set /raw_targets/index is damaged: it does not hold variable-length strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel->save(path.c_str());
    // The table above only stores the lambdas. Each one runs here, on the file just saved, so the
    // damages do not add up.
    c.damage();
    // The text is compared whole, so a bare message also asserts that no detail about a target or
    // value follows it.
    EXPECT_EQ(loadError(), c.message);
  }
}

TEST_F(PonFile, WithoutRawTargetsThereIsNoGroupAndNoPanel) {
  // The constructor has already saved a panel with raw targets; the save below replaces that file.
  panel->rawTargets.clear();
  panel->save(path.c_str());
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  // H5Lexists gives 0 for an absent link and a negative number for an error, so comparing with 0
  // rules out a failed query too.
  EXPECT_EQ(H5Lexists(file, "/raw_targets", H5P_DEFAULT), 0);
  H5Fclose(file);
  // The version and the target names are read first and are intact, so the raw names are the first
  // thing found missing.
  EXPECT_EQ(loadError(), "Failed to load raw target names from Panel of Normals input file.");
}

TEST_F(PonFile, AFileThatIsNoPanelCannotBeOpened) {
  write_file(dir_.file("table.tsv"), "contig\tstart\tstop\tname\ts1\n");
  // Two ways to fail at opening: a file that exists but is not HDF5, and a path where there is
  // none.
  for (const std::string& name : {dir_.file("table.tsv"), dir_.file("absent.h5")}) {
    SCOPED_TRACE(name);
    try {
      PanelOfNormals loaded(name);
      // Records the failure without throwing, so the loop goes on to the next name.
      ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
      // Only the beginning is compared; the reason after the colon is left open.
      EXPECT_EQ(std::string(e.what()).rfind("Error: CNV: Failed to open file " + name + ": ", 0), 0u) << e.what();
    }
  }
  // Nothing creates the folder "missing", so the file cannot be written and save must throw.
  EXPECT_THROW(panel->save(dir_.file("missing/pon.h5").c_str()), RuntimeError);
}

}  // namespace
