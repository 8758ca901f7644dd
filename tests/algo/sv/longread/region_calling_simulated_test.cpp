// Region calling on simulated long reads: the long-read harness's read
// simulator over a 60 kb slice carrying a heterozygous 1 kb deletion and a
// homozygous 500 bp insertion of new sequence, aligned with minimap2.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/sv_caller.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// Levenshtein distance in a single row of b.size() + 1 cells, overwritten once for each base of
// `a`. With `a` empty the loops leave row[j] = j, so the result is the length of `b`.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // `diag` keeps the cell up and to the left, which the row no longer holds once it is
    // overwritten. In the update below, row[j] is still the previous row while row[j - 1] already
    // belongs to this one.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

TEST(RegionCallingSimulated, HeterozygousDeletionAndHomozygousInsertion) {
  TempDir dir;
  const std::string ref = samrun::bases(60000, 61), ins = samrun::bases(500, 62);
  // Only hap1 lacks bases 20000 to 20999, but both haplotypes carry `ins` before reference base
  // 40000, which makes the deletion heterozygous and the insertion homozygous.
  const std::string hap1 = ref.substr(0, 20000) + ref.substr(21000, 19000) + ins + ref.substr(40000);
  const std::string hap2 = ref.substr(0, 40000) + ins + ref.substr(40000);
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
  ASSERT_TRUE(samrun::write_reference(dir.file("hap1.fa"), {{"chr1", hap1}}));
  ASSERT_TRUE(samrun::write_reference(dir.file("hap2.fa"), {{"chr1", hap2}}));
  const std::string sim = q(std::string(QM_SOURCE_DIR) + "/scripts/truth/simulate_long_reads.py");
  // Reads of both haplotypes go into one reads.fq, so the caller has to separate them again. The
  // file names are relative and depend on the leading cd.
  const std::string cmd = "cd " + q(dir.path()) + " && for h in 1 2; do python3 " + sim +
                          " hap$h.fa $((700 + h)) 12 h${h}_ accurate 8000:1500; done > reads.fq"
                          " && minimap2 -ax map-hifi -Y -t 2 -R '@RG\\tID:lr1\\tSM:sample' ref.fa reads.fq 2> /dev/null"
                          " | samtools sort --no-PG -o reads.bam - && samtools index reads.bam";
  const ProcessResult made = run_shell(cmd);
  ASSERT_EQ(made.status, 0) << made.err;

  std::unique_ptr<FAHandle> fasta = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  fasta->getContigs(contigs, ids);
  bamfix::Inputs in;
  in.open(dir.file("reads.bam"));
  ReadCache source(in.handles);
  LongReadSvParam param;
  // The caller is handed raw pointers, so `param`, `fasta` and `source` are declared before it and
  // outlive it.
  SvCaller caller(&param, fasta.get(), &source, nullptr, contigs);
  SvCaller::Engine engine(caller);

  std::deque<SVCalledCandidate> out;
  ASSERT_EQ(engine.callRegionBases(0, 20000, 21000, out), 0);
  const SVCalledCandidate* del = nullptr;
  for (const SVCalledCandidate& r : out)
    if (r.bnds[1].pos - r.bnds[0].pos > 900) del = &r;
  ASSERT_NE(del, nullptr) << out.size();
  // 19999 is the last base before the deletion and 21000 the first after it, hence a distance of
  // 1001 for 1000 deleted bases.
  EXPECT_NEAR(double(del->bnds[0].pos), 19999.0, 10.0);
  EXPECT_NEAR(double(del->bnds[1].pos - del->bnds[0].pos), 1001.0, 10.0);
  ASSERT_EQ(del->alleleDepths.size(), 2u);
  const int32_t spanning = del->alleleDepths[0] + del->alleleDepths[1];
  // With 10 spanning reads, each allele needs at least 3.
  EXPECT_GE(del->alleleDepths[0], 0.3 * spanning);
  EXPECT_GE(del->alleleDepths[1], 0.3 * spanning);
  EXPECT_GE(spanning, 10);
  EXPECT_TRUE(del->haplotypeCount == 2 || del->haplotypeCount == 3) << del->haplotypeCount;
  for (const std::vector<int32_t>& list : del->alleleHaplotypes) EXPECT_FALSE(list.empty());

  // An insertion takes up no reference bases, so the region starts and ends at 40000. `del` points
  // into `out`, so its checks come before this call.
  ASSERT_EQ(engine.callRegionBases(0, 40000, 40000, out), 0);
  const SVCalledCandidate* insertion = nullptr;
  for (const SVCalledCandidate& r : out)
    for (const std::string& allele : r.consensuses)
      if (allele.size() > 400) insertion = &r;
  ASSERT_NE(insertion, nullptr) << out.size();
  EXPECT_NEAR(double(insertion->bnds[0].pos), 39999.0, 10.0);
  std::string best;
  for (const std::string& allele : insertion->consensuses)
    if (allele.size() > best.size()) best = allele;
  // The first base is the reference anchor and not part of the insertion. 500 / 50 allows 10
  // edits; an insertion placed k bases off costs up to 2k of them.
  EXPECT_LE(editDistance(best.substr(1), ins), ins.size() / 50) << best;
}

}  // namespace
