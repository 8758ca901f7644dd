// The algo's key indexes agree with the model library's key lists, and the
// prior table a run writes is read back by the somatic filter's loader.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation/orientation_model.h"
#include "algo/orientation_bias/orientation_bias.h"
#include "base/exception.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

using namespace orientation;

// The writer's integer indexes and the loader's string keys must name the same entry. Walks each
// context in list order, so position c is the expected index, then compares the key found by index
// with the one built from the context, alt and read orientation.
TEST(OrientationBiasKeys, IndexesFollowTheLibraryKeyLists) {
  const std::vector<std::string>& contexts = all_contexts();
  const std::vector<std::string>& keys = all_alt_keys();
  for (size_t c = 0; c < contexts.size(); ++c) {
    ASSERT_EQ(orientation_context_index(contexts[c].c_str()), static_cast<int>(c));
    for (char alt : std::string("ACGT")) {
      // The middle base of a context is its reference base, so it is no alternate; three
      // alternates in two orientations remain.
      if (alt == contexts[c][1]) continue;
      for (bool f1r2 : {true, false})
        EXPECT_EQ(keys.at(orientation_alt_key_index(static_cast<int>(c), alt, f1r2)),
                  alt_key(contexts[c], alt, f1r2));
    }
  }
  // An N in each of the three places and a letter that is no base must give -1, not an index that
  // would read a wrong row.
  for (const char* bad : {"ANA", "NAA", "AAN", "AXA"}) EXPECT_EQ(orientation_context_index(bad), -1) << bad;
}

TEST(OrientationBiasPriors, TheSomaticLoaderReadsWhatARunWrote) {
  TempDir d;
  const std::string chr1 = samrun::bases(3000, 5);
  ASSERT_TRUE(samrun::write_reference(d.file("ref.fa"), {{"chr1", chr1}}));
  // Depth 30 everywhere; every tenth site has a G>T in F1R2 reads only.
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:3000\n@RG\tID:t\tSM:tumor\n";
  // Starts 10 apart with 100-base reads put ten starts over an inner position, and three reads per
  // start make the depth 30.
  for (int pos = 0; pos + 100 <= 3000; pos += 10)
    for (int k = 0; k < 3; ++k) {
      std::string seq = chr1.substr(pos, 100);
      const bool reverse = k == 1;
      // SAM stores reverse reads in reference orientation, so the change is written as G to T
      // directly. At such a site one read of three carries it: 10 of 30.
      for (int i = 0; i < 100; ++i)
        if (reverse && seq[i] == 'G' && (pos + i) % 10 == 0) seq[i] = 'T';
      sam += "r" + std::to_string(pos) + "_" + std::to_string(k) + "\t" + (reverse ? "16" : "0") + "\tchr1\t" +
             std::to_string(pos + 1) + "\t60\t100M\t*\t0\t0\t" + seq + "\t" + std::string(100, 'I') + "\tRG:Z:t\n";
    }
  ASSERT_TRUE(samrun::write_bam(d.file("in.bam"), sam));
  ProcessResult r = run_process({QM_DRIVER_PATH, "-r", d.file("ref.fa"), "-i", d.file("in.bam"), "--algo",
                                 "OrientationBias", "--tumor_sample", "tumor", d.file("priors.tsv")});
  ASSERT_EQ(r.status, 0) << r.err;
  OrientationModel model;
  model.loadPriors(d.file("priors.tsv"), "tumor");
  ASSERT_EQ(model.priors.size(), 64u);
  // Parses the table a second time, independently of the loader, so that a shifted column or a row
  // under the wrong context shows up.
  std::istringstream in(read_file(d.file("priors.tsv")));
  std::string line;
  // The first two lines come before the rows of priors and are skipped.
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string context, rc;
    f >> context >> rc;
    SCOPED_TRACE(context);
    const auto& p = model.priors.at(context);
    double sum = 0;
    for (int s = 0; s < kNumOrientationStates; ++s) {
      double v;
      f >> v;
      EXPECT_DOUBLE_EQ(p[s], v);
      sum += p[s];
    }
    // The priors went through text, so their sum is held to a tolerance.
    EXPECT_NEAR(sum, 1.0, 1e-4);
  }
  // The table was written for the sample "tumor"; asking for another name must throw rather than
  // hand over these priors.
  EXPECT_THROW(model.loadPriors(d.file("priors.tsv"), "normal"), InvalidArgument);
}
