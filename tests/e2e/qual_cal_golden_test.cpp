// The table `driver --algo QualCal` writes for a hand-written fixture, held
// byte for byte against a golden file that qual_cal_golden_table.py works out
// on its own from the counting and table rules. The fixture
// (tests/data/qualcal/golden.sam) has one ILLUMINA read group; forward,
// reverse, first- and second-of-pair reads; planted mismatches, a 2-base
// insertion on each strand, deletions, an insertion in a homopolymer whose
// error the alignment model spreads; BI/BD on two reads; a low-quality tail,
// a quality-4 base and an N; a known site over one mismatch; and records that
// must count nothing (duplicate, mapping quality 0, no stored qualities).
#include <gtest/gtest.h>

#include <string>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const std::string kData = std::string(QM_TEST_DATA_DIR) + "/qualcal/";
const std::string kScript = std::string(QM_SOURCE_DIR) + "/tests/e2e/qual_cal_golden_table.py";

TEST(QualCalGolden, HandFixtureWritesTheDerivedTable) {
  TempDir dir;
  write_file(dir.file("ref.fa"), read_file(kData + "golden_ref.fa"));
  write_file(dir.file("sites.vcf"), read_file(kData + "golden_sites.vcf"));
  ASSERT_EQ(run_shell("samtools faidx " + q(dir.file("ref.fa")) + " && bgzip -f " + q(dir.file("sites.vcf")) +
                      " && tabix -p vcf " + q(dir.file("sites.vcf.gz")))
                .status,
            0);
  ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"), read_file(kData + "golden.sam")));
  const std::string golden = read_file(kData + "golden_table.txt");
  ASSERT_FALSE(golden.empty());
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    ProcessResult r = run_process({QM_DRIVER_PATH, "-t", threads, "-r", dir.file("ref.fa"), "-i", dir.file("in.bam"),
                                   "--algo", "QualCal", "-k", dir.file("sites.vcf.gz"), dir.file("t.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("t.txt")), golden);
  }
}

// The committed golden file is what the script derives, not a hand edit.
TEST(QualCalGolden, ScriptStillDerivesTheGoldenFile) {
  ProcessResult r = run_shell("python3 " + q(kScript) + " " + q(kData + "golden_ref.fa") + " " +
                              q(kData + "golden.sam") + " " + q(kData + "golden_sites.vcf") + " " +
                              q(kData + "golden_table.txt"));
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
