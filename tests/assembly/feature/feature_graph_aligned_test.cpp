// The assembler on reads simulated from two known haplotypes and aligned
// with bwa mem (scripts/two_hap_reads.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assembly/cigar_utils.h"
#include "assembly/feature/feature_graph_assembler.h"
#include "assembly/feature/fg_test_util.h"
#include "support/process.h"

namespace {

// Drops the header line and joins the rest, so it suits files with a single record. Text without a
// newline gives an empty sequence.
std::string fastaBases(const std::string& path) {
  std::string text = read_file(path), seq;
  size_t at = text.find('\n');
  for (size_t i = at == std::string::npos ? text.size() : at; i < text.size(); ++i)
    if (text[i] != '\n' && text[i] != '\r') seq.push_back(text[i]);
  return seq;
}

struct HapData {
  TempDir dir;
  std::string ref, hap1, hap2;
  std::string sam;  // primary alignments with the header

  explicit HapData(const std::string& args) {
    // The script writes its files into the temporary directory, which lives as long as this
    // object.
    ProcessResult made = run_shell("python3 " + std::string(QM_SOURCE_DIR) + "/scripts/two_hap_reads.py " +
                                   dir.path() + " " + args + " 2>&1");
    // A constructor can't use the fatal ASSERT macros, so a failed script is recorded and the
    // reading below still runs.
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    ref = fastaBases(dir.file("ref.fa"));
    hap1 = fastaBases(dir.file("hap1.fa"));
    hap2 = fastaBases(dir.file("hap2.fa"));
    // The mask 0x904 drops unmapped (0x4), secondary (0x100) and supplementary (0x800) records.
    ProcessResult view = run_shell("samtools view -h -F 0x904 " + dir.file("reads.bam"));
    EXPECT_EQ(view.status, 0) << view.err;
    sam = view.out;
  }
};

struct Assembled {
  std::vector<std::string> bases;
  std::vector<std::string> cigars;
};

// Assembles [start, end) from every read that overlaps it.
Assembled assembleRegion(const HapData& d, int start, int end, const FeatureGraphParam& p) {
  // The clips point into these reads, so the reads must live until assembly is done.
  samtext::SamReads reads(d.sam);
  std::vector<ReadClip> clips;
  for (auto& r : reads.reads) {
    ReadClip c = fgtest::whole_clip(r.get());
    int lead = 0, trail = 0;
    r->getSoftClips(lead, trail);
    // A read at position 5 with 12 leading clipped bases would begin before the contig, so its
    // start is held at 0.
    if (Locus(lead) > r->pos) c.sloc = 0;
    // Both ranges are half open: a clip that ends exactly at start doesn't overlap.
    if (c.sloc < Locus(end) && c.eloc > Locus(start)) clips.push_back(c);
  }
  EXPECT_GT(clips.size(), 20u);
  auto ref = fgtest::reference(d.ref.substr(size_t(start), size_t(end - start)), start);
  AssemblyResultSet set;
  FeatureGraphAssembler(&p, 0).assemble(*ref, clips, set);
  Assembled out;
  for (const Haplotype* h : set.haplotypes) {
    // The bases are copied because the set and its haplotypes end with this function.
    out.bases.emplace_back(h->bases, h->len);
    out.cigars.push_back(CigarUtils::toString(h->cigar));
  }
  return out;
}

std::string expectedCigar(const std::string& ref, const std::string& hap) {
  Cigar c;
  EXPECT_TRUE(haplotypeRefCigar(ref.data(), ref.size(), hap.data(), hap.size(), c));
  return CigarUtils::toString(c);
}

TEST(FeatureGraphAligned, TwoHaplotypesLeadTheCandidates) {
  if (!have_tool("bwa") || !have_tool("dwgsim") || !have_tool("samtools")) GTEST_SKIP() << "bwa, dwgsim or samtools missing";
  HapData d("--var 1:200:snp --var 2:240:snp --var 2:270:ins:2");
  const int start = 150, end = 330;
  const std::string ref = d.ref.substr(start, end - start);
  // Both haplotypes keep the window's coordinates up to the insertion after 270.
  const std::string h1 = d.hap1.substr(start, end - start);
  // The two inserted bases lie inside the window, so its 180 reference bases correspond to 182 on
  // this haplotype.
  const std::string h2 = d.hap2.substr(start, end - start + 2);
  ASSERT_NE(h1, ref);
  // The first 100 bases reach position 249 and so include the SNP at 240, but not the insertion.
  ASSERT_NE(h2.substr(0, 100), ref.substr(0, 100));
  Assembled got = assembleRegion(d, start, end, FeatureGraphParam());
  ASSERT_GE(got.bases.size(), 3u);
  EXPECT_EQ(got.bases[0], ref);
  // The reference comes first, but which true haplotype leads the other depends on the simulated
  // reads, so both pairs are sorted before comparing.
  std::vector<std::string> top{got.bases[1], got.bases[2]};
  std::sort(top.begin(), top.end());
  std::vector<std::string> truth{h1, h2};
  std::sort(truth.begin(), truth.end());
  EXPECT_EQ(top, truth);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(got.cigars[i], expectedCigar(ref, got.bases[i])) << i;
  EXPECT_EQ(got.cigars[0], std::to_string(end - start) + "M");
}

TEST(FeatureGraphAligned, SoftClippedLongInsertionNeedsTheExtension) {
  if (!have_tool("bwa") || !have_tool("dwgsim") || !have_tool("samtools")) GTEST_SKIP() << "bwa, dwgsim or samtools missing";
  HapData d("--no-errors --var 1:300:ins:100");
  // The insertion follows 300 unchanged bases, so it can be cut straight out of the haplotype.
  const std::string inserted = d.hap1.substr(300, 100);
  ASSERT_EQ(d.hap1.size(), d.ref.size() + 100);
  // Counts the candidates that contain the whole insertion; the extension setting is the only
  // thing that differs between the two runs.
  auto carriers = [&](bool extend) {
    FeatureGraphParam p;
    p.extendSoftclip = extend;
    Assembled got = assembleRegion(d, 200, 420, p);
    int n = 0;
    for (const std::string& b : got.bases) n += b.find(inserted) != std::string::npos;
    return n;
  };
  EXPECT_GE(carriers(true), 1);
  // Zero here shows that the candidates found above come from extending the soft clips.
  EXPECT_EQ(carriers(false), 0);
}

}  // namespace
