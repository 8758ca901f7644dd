// The cluster stage inside a run: what it leaves in memory for the call
// stage and what it consumes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/longread_sv.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

// Members are destroyed in reverse order, so `ctx`, which holds raw pointers to `fa` and `reads`,
// goes before both. The read cache has no BAM handles: the tests put signatures straight into the
// algorithm.
class ClusterStage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", samrun::bases(20000, 3)}}));
    fa = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = fa.get();
    ctx.reads = &reads;
  }

  // Meant for one call per test: `argv` is not cleared, so a second call would append behind the
  // old pointers and their null. `storage` must stay untouched afterwards, because `argv` points
  // into its strings.
  std::unique_ptr<LongReadSV> make(std::vector<std::string> words) {
    words.insert(words.begin(), "LongReadSV");
    words.push_back(dir.file("out.vcf"));
    storage = std::move(words);
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    return std::make_unique<LongReadSV>(&ctx, int(storage.size()), argv.data());
  }

  // Both ends are the same for every read, 500 bases apart on contig 0, so signatures that differ
  // in read name alone fall into one cluster.
  static SvEdgeSignature deletion(const std::string& read) {
    SvEdgeSignature s;
    s.bnds[0] = {0, 5000, true};
    s.bnds[1] = {0, 5500, false};
    s.isLink = true;
    s.readName = read;
    return s;
  }

  TempDir dir;
  std::unique_ptr<FAHandle> fa;
  ReadCache reads{std::vector<BAMHandle*>{}};
  AlgoContext ctx;
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

TEST_F(ClusterStage, FullRunKeepsCandidatesInMemoryAndConsumesTheSignatures) {
  auto algo = make({"--candidate", dir.file("cand.txt")});
  // Three reads with one deletion give one candidate of support 3.
  for (const char* read : {"a", "b", "c"}) algo->signatures.push_back(deletion(read));
  algo->clusterSignatures();
  EXPECT_TRUE(algo->signatures.empty());
  ASSERT_EQ(algo->candidates.size(), 1u);
  EXPECT_EQ(algo->candidates[0].support, 3);
  // Without debug the candidates are not written, even with a path.
  EXPECT_FALSE(std::filesystem::exists(dir.file("cand.txt")));
}

TEST_F(ClusterStage, StageOneReplacesWhatItHeldByTheFile) {
  // The file holds a single signature, while the three set in memory below would be enough for a
  // candidate. The empty result therefore shows that the file's row took their place.
  write_file(dir.file("sig.txt"), "chr1\t5000\t+\tchr1\t5500\t-\t0\tS\tx\n");
  auto algo = make({"--stage", "1", "--signature", dir.file("sig.txt"), "--candidate", dir.file("cand.txt")});
  for (const char* read : {"a", "b", "c"}) algo->signatures.push_back(deletion(read));
  algo->clusterSignatures();
  EXPECT_TRUE(algo->signatures.empty());
  EXPECT_TRUE(algo->candidates.empty());
  EXPECT_EQ(read_file(dir.file("cand.txt")), "");
}

}  // namespace
