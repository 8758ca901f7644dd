// Read haplotype assignment and the phased-read filter, on a small phased
// VCF indexed with bgzip and tabix.
#include "algo/phasing/phased_read_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reads/filters/filter_registry.h"
#include "support/contig_order_check.h"
#include "support/phased_vcf.h"
#include "support/process.h"
#include "support/sam_reads.h"

namespace {

using phased::bases;
using phased::row;

const char* kSamHeader = "@SQ\tSN:chr1\tLN:400\n@SQ\tSN:chr3\tLN:5000\n";

class PhasedReadFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("bgzip") || !have_tool("tabix")) GTEST_SKIP() << "bgzip and tabix are needed";
    vcf = dir.file("phased.vcf.gz");
    ASSERT_TRUE(phased::write_indexed(dir.file("phased.vcf"), phased::kVcf));
  }

  std::unique_ptr<ReadFilter> filter(const std::string& opts, const ReadHeader& header) {
    std::unique_ptr<ReadFilter> f(create_read_filter(("PhasedReadFilter,phased_vcf=" + vcf + opts).c_str()));
    EXPECT_TRUE(f);
    if (f) {
      EXPECT_TRUE(f->init(&header, nullptr, nullptr));
    }
    return f;
  }

  TempDir dir;
  std::string vcf;
};

int aux_int(Read* r, const char* tag) {
  const uint8_t* v = bam_aux_find(&static_cast<BAMRead*>(r)->bam, tag);
  return v ? bam_aux_value_int(v) : -1;
}

struct Expect {
  const char* what;
  std::string sam;
  int ps, hp;  // -1: the read comes back unchanged
};

TEST_F(PhasedReadFilterTest, TagModeWritesPhaseSetAndHaplotype) {
  // Quality '?' is 30 (weight 1000), 'I' is 40 (weight 10000).
  const std::vector<Expect> cases = {
      {"REF at both sites: haplotype 1", row("a", 40, bases(40, 80, {{50, 'C'}, {60, 'T'}})), 51, 1},
      {"one high-quality ALT: haplotype 2", row("b", 45, bases(45, 56, {{50, 'G'}}), 'I'), 51, 2},
      {"no phased site", row("c", 100, bases(100, 150, {})), -1, -1},
      {"PS '.' is not a phase set", row("d", 205, bases(205, 215, {{210, 'T'}})), -1, -1},
      {"a '.' allele is unusable, not REF", row("e", 215, bases(215, 230, {{220, 'G'}}), 'I'), -1, -1},
      {"deletion over a site weighs both sides alike", row("f", 55, bases(55, 70, {{60, 'T'}}), '?', "5M1D9M"), -1,
       -1},
  };
  // Also from the VCF without chr1's contig line, and without any: a VCF
  // need not list its contigs.
  std::vector<std::string> vcfs = contigorder::write_unlisted(vcf, "chr1");
  ASSERT_EQ(vcfs.size(), 2u);
  vcfs.insert(vcfs.begin(), vcf);
  for (const std::string& path : vcfs) {
    SCOPED_TRACE(path);
    vcf = path;
    for (const Expect& c : cases) {
      SCOPED_TRACE(c.what);
      samtext::SamReads reads(kSamHeader + c.sam);
      auto f = filter("", reads.header);
      Read* in = reads.reads[0].get();
      std::unique_ptr<Read> owned;
      Read* out = f->apply(in);
      if (out != in) owned.reset(out);
      if (c.ps == -1) {
        EXPECT_EQ(out, in);
        continue;
      }
      ASSERT_NE(out, in);
      EXPECT_EQ(aux_int(out, "PS"), c.ps);
      EXPECT_EQ(aux_int(out, "HP"), c.hp);
    }
  }
}

TEST_F(PhasedReadFilterTest, UnassignedReadLosesStaleTagsAndCustomTagIsUsed) {
  samtext::SamReads reads(kSamHeader + row("c", 100, bases(100, 150, {}), '?', "", "\tPS:i:5\tHP:i:1") +
                          row("a", 40, bases(40, 80, {{50, 'C'}, {60, 'T'}})));
  auto f = filter("", reads.header);
  std::unique_ptr<Read> out(f->apply(reads.reads[0].get()));
  ASSERT_NE(out.get(), reads.reads[0].get());
  EXPECT_EQ(aux_int(out.get(), "PS"), -1);
  EXPECT_EQ(aux_int(out.get(), "HP"), -1);

  auto g = filter(",phase_select=tag:XP", reads.header);
  std::unique_ptr<Read> tagged(g->apply(reads.reads[1].get()));
  EXPECT_EQ(aux_int(tagged.get(), "XP"), 1);
  EXPECT_EQ(aux_int(tagged.get(), "HP"), -1);
}

TEST_F(PhasedReadFilterTest, SelectionByHaplotype) {
  const std::string sam = std::string(kSamHeader) + row("h1", 40, bases(40, 80, {{50, 'C'}, {60, 'T'}})) +
                          row("h2", 45, bases(45, 56, {{50, 'G'}}), 'I') + row("u", 100, bases(100, 150, {}));
  struct Case {
    const char* select;
    std::vector<bool> kept;  // h1, h2, unassigned
  } cases[] = {
      {"1", {true, false, false}}, {"2", {false, true, false}}, {"1+2", {true, true, false}},
      {"0", {false, false, true}}, {"0x1", {true, false, false}}, {"tag", {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    samtext::SamReads reads(sam);
    auto f = filter(std::string(",phase_select=") + c.select, reads.header);
    std::vector<bool> kept;
    for (auto& r : reads.reads) {
      Read* out = f->apply(r.get());
      kept.push_back(out != nullptr);
      if (out && out != r.get()) delete out;
    }
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(PhasedReadFilterTest, OptionMessages) {
  struct Case {
    std::string opts;
    std::string messages;
  } cases[] = {
      {",phase_select=tag:X", "P: wrong format for phase_select=tag:TAG (default : HP)\n"},
      {",phase_select=tagXYZ", "P: wrong format for phase_select=tag:TAG (default : HP)\n"},
      {",phase_select=1+", "P: Invalid phase_select 1+\n"},
      {",phase_select=1x", "P: Invalid phase_select 1x\n"},
      {",phase_select=32", "P: Invalid phase 32\n"},
      {",phase_select=1+40+x", "P: Invalid phase 40\n"},
      {",colour=red", "P: Unknown option colour\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    PhasedReadFilter f;
    f.name = "P";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.parseOptions(("phased_vcf=" + vcf + c.opts).c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
  }
  PhasedReadFilter f;
  f.name = "P";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(f.parseOptions("phase_select=1"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "P: missing option phased_vcf\n");

  // Without options the filter is made but cannot be set up.
  std::unique_ptr<ReadFilter> bare(create_read_filter("PhasedReadFilter"));
  ASSERT_TRUE(bare);
  ReadHeader h;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(bare->init(&h, nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PhasedReadFilter: missing option phased_vcf\n");
}

TEST_F(PhasedReadFilterTest, IncompatibleContigsFailSetup) {
  samtext::SamReads reads("@SQ\tSN:chr1\tLN:999\n" + row("a", 40, bases(40, 80, {})));
  std::unique_ptr<ReadFilter> f(create_read_filter(("PhasedReadFilter,phased_vcf=" + vcf).c_str()));
  ASSERT_TRUE(f);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(f->init(&reads.header, nullptr, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "PhasedReadFilter: contigs in phased vcf are not compatible with the bam/cram input\n"),
            std::string::npos);
}

// Clones decide like the prototype would, each with its own window.
TEST_F(PhasedReadFilterTest, ClonesAgree) {
  samtext::SamReads reads(kSamHeader + row("a", 40, bases(40, 80, {{50, 'C'}, {60, 'T'}})) +
                          row("b", 45, bases(45, 56, {{50, 'G'}}), 'I'));
  auto proto = filter(",phase_select=2", reads.header);
  std::unique_ptr<ReadFilter> c1(proto->clone(nullptr)), c2(proto->clone(nullptr));
  for (ReadFilter* f : {c1.get(), c2.get()}) {
    EXPECT_EQ(f->apply(reads.reads[0].get()), nullptr);
    EXPECT_EQ(f->apply(reads.reads[1].get()), reads.reads[1].get());
  }
}

// A record reaching across the window's end is held once as the window grows.
TEST_F(PhasedReadFilterTest, WindowHoldsEachRecordOnce) {
  VCFCache cache(vcf.c_str(), GenomeIndex::Param());
  ReadPhaser phaser(0, "HP", nullptr, &cache, false);
  samtext::SamReads reads(std::string(kSamHeader) + "x\t0\tchr3\t1\t60\t40M\t*\t0\t0\t" + std::string(40, 'A') +
                          "\t*\n" + "y\t0\tchr3\t1031\t60\t80M\t*\t0\t0\t" + std::string(80, 'A') + "\t*\n");
  for (auto& r : reads.reads) {
    std::unique_ptr<Read> out;
    Read* o = phaser.process(r.get());
    if (o != r.get()) out.reset(o);
  }
  std::vector<uint32_t> positions;
  for (const auto& e : phaser.events()) positions.push_back(e.pos);
  EXPECT_EQ(positions, (std::vector<uint32_t>{1039, 1100}));
  EXPECT_EQ(phaser.windowStart(), 30u);
  EXPECT_EQ(phaser.windowEnd(), 2110u);
}

}  // namespace
