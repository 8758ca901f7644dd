// The Ferrovan algo's set-up: what its options set, the annotations it
// asks for, the tables it builds, model bundles and the histogram report.
#include "algo/ferrovan/ferrovan.h"
#include "algo/ferrovan/model_channel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/haplotyper/qual_likelihood_table.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"

namespace {

// The fixture builds the algo the way a command line does and lets a test look at the fields it
// set. SetUp writes a 2000-base reference and a one-read BAM and points ctx at both. make() then
// turns option words into argv and runs the constructor, which is where options are parsed and
// refused, so most tests stop there without calling start(). error() is the same path for words
// that must be refused.
class FerrovanSetUp : public testing::Test {
 protected:
  // Declared first so that it is destroyed last, after the read cache and the reference handle
  // that work on files inside it.
  TempDir dir;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::unique_ptr<FAHandle> reference;
  AlgoContext ctx;
  // Owns the characters argv points to. The next make() replaces both, so pointers given to an
  // earlier algo hold only until then, even while that algo is still alive.
  std::vector<std::string> storage;
  std::vector<char*> argv;
  int outputs = 0;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", samrun::bases(2000, 3)}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:g\tSM:s\n";
    sam += "a\t0\tc1\t101\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:g\n";
    in.open(bamfix::make_bam(dir, "in", sam));
    source.reset(new ReadCache(in.handles));
    // ctx holds plain pointers; the fixture's unique_ptrs keep the ownership and outlive an algo
    // local to a test.
    ctx.reads = source.get();
    ctx.reference = reference.get();
    ctx.commandLine = "driver";
    ctx.tempDir = dir.file("tmp");
    mkdir(ctx.tempDir.c_str(), 0700);
  }

  // A is a parameter so that a Haplotyper can be built from the same inputs and compared with a
  // Ferrovan.
  template <class A = Ferrovan>
  std::unique_ptr<A> make(std::vector<std::string> words, const char* name = "Ferrovan") {
    words.insert(words.begin(), name);
    // Each algo claims its output for the run: one file per algo.
    words.push_back(dir.file("out" + std::to_string(outputs++) + ".vcf"));
    // The words must be in their final place before their addresses are taken below: a short
    // string keeps its characters inside the object, so moving it afterwards would leave argv
    // dangling.
    storage = std::move(words);
    argv.clear();
    for (std::string& w : storage) argv.push_back(w.data());
    // The closing null follows the convention of main() and is left out of the count, which comes
    // from storage.
    argv.push_back(nullptr);
    return std::make_unique<A>(&ctx, static_cast<int>(storage.size()), argv.data());
  }

  // Gives the message of the InvalidArgument thrown by the constructor, or an empty string when
  // the words are accepted. Another type of exception passes through and fails the test.
  std::string error(std::vector<std::string> words) {
    try {
      make(std::move(words));
    } catch (const InvalidArgument& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(FerrovanSetUp, DefaultsDifferFromTheHaplotypersWhereTheCallerDoes) {
  auto f = make({});
  EXPECT_EQ(f->param.assemble_mode, 8);
  EXPECT_EQ(f->param.clip_flags, 0);
  EXPECT_EQ(f->param.assembler_min_base_qual, 6);
  EXPECT_EQ(f->param.min_base_qual, 10);
  EXPECT_EQ(f->param.fg_param.minBaseQual, 15);
  EXPECT_EQ(f->param.kmer_sizes, (std::vector<int>{10, 25}));
  // 1 for SNPs plus 2 for indels. The 8 of bnd is not in it, which is why the exclude mask on the
  // next line is set.
  EXPECT_EQ(f->varTypes, 3);
  EXPECT_EQ(f->param.region_read_exclude_flags, 0x10000);
  EXPECT_TRUE(f->param.genotype_regions);
  EXPECT_TRUE(f->param.narrow_by_negative_extension);
}

TEST_F(FerrovanSetUp, VariantTypesReplaceTheDefaultAndDecideChimericReads) {
  struct Case {
    std::vector<std::string> words;
    int types, excluded;
  };
  // The types add up as bits: snp 1, indel 2, bnd 8, so "all" is 11 and "snp,bnd" is 9. Without an
  // explicit filter the mask is 0x10000 when the 8 is missing and 0 when it is present. A filter
  // of 1 or 0 overrides that either way, and -1 gives the same result as leaving the option out.
  const Case cases[] = {
      {{"--var_type", "all"}, 11, 0},
      {{"--var_type", "snp,bnd"}, 9, 0},
      {{"--var_type", "SNP"}, 1, 0x10000},
      {{"--var_type", "Indel"}, 2, 0x10000},
      {{"--var_type", "snp,bnd", "--filter_chimeric_reads", "1"}, 9, 0x10000},
      {{"--filter_chimeric_reads", "0"}, 3, 0},
      {{"--var_type", "all", "--filter_chimeric_reads", "-1"}, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    auto f = make(c.words);
    EXPECT_EQ(f->varTypes, c.types);
    EXPECT_EQ(f->param.region_read_exclude_flags, c.excluded);
  }
  // One unknown word refuses the whole list, even after a valid one, and the message names that
  // word.
  EXPECT_EQ(error({"--var_type", "snp,snv"}), "Ferrovan: unknown variant type snv");
}

TEST_F(FerrovanSetUp, ReadTrimmingOptions) {
  struct Case {
    std::vector<std::string> words;
    int clipFlags, strErrors, largeInsert;
  };
  // Soft-clip trimming is bit 1 and adaptor trimming bit 2, so both give 3 in either order. A bare
  // switch means 1, and it must not swallow what follows: another option, or the output path that
  // make() appends. A following 0 or 1 is its value, and the last occurrence wins.
  const Case cases[] = {
      {{"--trim_adaptor"}, 2, 0, 0},
      {{"--trim_adaptor=1"}, 2, 0, 0},
      {{"--trim_adaptor", "--trim_adaptor=0"}, 0, 0, 0},
      {{"--trim_adaptor", "0"}, 0, 0, 0},
      {{"--trim_adaptor", "--trim_adaptor", "0"}, 0, 0, 0},
      {{"--trim_adaptor", "1", "--trim_soft_clip"}, 3, 0, 0},
      {{"--trim_soft_clip", "--trim_adaptor"}, 3, 0, 0},
      {{"--trim_str_errors", "1", "--trim_large_insert", "41"}, 0, 1, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    auto f = make(c.words);
    EXPECT_EQ(f->param.clip_flags, c.clipFlags);
    EXPECT_EQ(f->trimStrErrors, c.strErrors);
    EXPECT_EQ(f->trimLargeInsert, c.largeInsert);
  }
  EXPECT_NE(error({"--trim_adaptor=yes"}).find("Ferrovan: invalid trim_adaptor yes"), std::string::npos);
}

TEST_F(FerrovanSetUp, KmerSizesReplaceOrAppend) {
  struct Case {
    const char* text;
    std::vector<int> sizes;
  };
  // A leading plus keeps the default 10 and 25 and adds to them; otherwise the list replaces them.
  // Numbers may be hexadecimal, so 0x10 is 16.
  const Case cases[] = {{"15,35", {15, 35}}, {"+40", {10, 25, 40}}, {"0x10", {16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(make({"--kmer_sizes", c.text})->param.kmer_sizes, c.sizes);
  }
  EXPECT_EQ(error({"--kmer_sizes", "10a"}), "Ferrovan: kmer size list 10a");
  // The plus is taken off before the list is parsed, so the message shows the text without it.
  EXPECT_EQ(error({"--kmer_sizes", "+10a"}), "Ferrovan: kmer size list 10a");
  EXPECT_EQ(error({"--kmer_sizes", ""}), "Ferrovan: kmer size list ");
}

TEST_F(FerrovanSetUp, PloidyGivesTheAltLimitThePhasingAndTheLikelihoodTable) {
  struct Case {
    int ploidy;
    int altLimit;
    bool phased;
  };
  // These limits are the largest that keep the number of genotypes within a million. For ploidy 2,
  // 1412 ALTs and REF make 1413 alleles and 1413 * 1414 / 2 = 998991 genotypes; one more allele
  // would make 1000405. For ploidy 1 there is one genotype per allele, so 999999 ALTs and REF give
  // exactly a million.
  const Case cases[] = {{1, 999999, false}, {2, 1412, true}, {3, 179, false}, {4, 67, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ploidy);
    auto f = make({"--ploidy", std::to_string(c.ploidy)});
    EXPECT_EQ(f->param.max_alt_alleles, c.altLimit);
    EXPECT_EQ(f->param.phasing, c.phased ? 1 : 0);
    EXPECT_EQ(f->formatAnnotations.count("PID"), c.phased ? 1u : 0u);
    EXPECT_EQ(f->formatAnnotations.count("PGT"), c.phased ? 1u : 0u);
    // The same rows as the Haplotyper's, the haploid one with its two-copy
    // rows for the activity.
    auto h = make<Haplotyper>({"--ploidy", std::to_string(c.ploidy)}, "Haplotyper");
    for (int q : {0, 10, 30, 60, 255}) {
      for (int k = 0; k <= c.ploidy; ++k) EXPECT_DOUBLE_EQ(f->qualTable->row(q)[k], h->qualTable->row(q)[k]);
      // The activity rows hold at least the entries for 0, 1 and 2 copies, so a haploid run is
      // compared up to k = 2 here but up to k = 1 above.
      for (int k = 0; k <= std::max(c.ploidy, 2); ++k)
        EXPECT_DOUBLE_EQ(f->qualTable->activityRow(q)[k], h->qualTable->activityRow(q)[k]);
    }
  }
  // Phasing follows the ploidy only while it is not set: an explicit 0 removes the annotations for
  // a diploid, and an explicit 1 is refused for a haploid.
  EXPECT_EQ(make({"--ploidy", "2", "--phasing", "0"})->formatAnnotations.count("PID"), 0u);
  EXPECT_EQ(make({"--max_alt_alleles", "5"})->param.max_alt_alleles, 5);
  EXPECT_EQ(error({"--ploidy", "1", "--phasing", "1"}), "Ferrovan: phasing is only support for diploid samples");
}

TEST_F(FerrovanSetUp, GvcfModeCallsEverythingAndDropsTheCountAnnotations) {
  // Both thresholds are given on purpose: gVCF mode must set them to 0 over the user's values,
  // while the run without that mode below keeps its 20.
  auto f = make({"--emit_mode", "GVCF", "--call_conf", "20", "--emit_conf", "10"});
  EXPECT_EQ(f->callConf, 0.0);
  EXPECT_EQ(f->emitConf, 0.0);
  for (const char* id : {"AC", "AF", "AN", "QD"}) EXPECT_EQ(f->infoAnnotations.count(id), 0u) << id;
  auto v = make({"--call_conf", "20"});
  EXPECT_EQ(v->callConf, 20.0);
  for (const char* id : {"AC", "AF", "AN", "QD"}) EXPECT_EQ(v->infoAnnotations.count(id), 1u) << id;
}

TEST_F(FerrovanSetUp, MQ0OnlyWhenAsked) {
  EXPECT_EQ(make({})->infoAnnotations.count("MQ0"), 0u);
  EXPECT_EQ(make({"--annotation", "MQ0"})->infoAnnotations.count("MQ0"), 1u);
}

TEST_F(FerrovanSetUp, AssemblyOptionsReachTheEngineBlock) {
  auto f = make({"--prune_min_depth", "7", "--min_base_qual_asm", "12", "--active_thresh", "0.1",
                 "--fg_extend_softclip", "0", "--pcr_indel_model", "none", "--min_base_qual", "255"});
  EXPECT_EQ(f->param.prune_min_depth, 7);
  EXPECT_EQ(f->param.assembler_min_base_qual, 12);
  EXPECT_DOUBLE_EQ(f->param.active_thresh, 0.1);
  EXPECT_FALSE(f->param.fg_param.extendSoftclip);
  EXPECT_EQ(f->param.pcr_indel_model, 0);
  // 255 and the 0 on the next line are the ends of the range of a base quality held in a byte;
  // both must be accepted unchanged.
  EXPECT_EQ(f->param.min_base_qual, 255);
  EXPECT_EQ(make({"--min_base_qual", "0"})->param.min_base_qual, 0);
  EXPECT_TRUE(make({"--fg_extend_softclip", "1"})->param.fg_param.extendSoftclip);
  // 0 scores each region's reads in one call; the Haplotyper asks for 1 or more.
  EXPECT_EQ(make({"--phmm_chunk_size", "0"})->param.phmm_chunk_size, 0);
  EXPECT_NE(error({"--phmm_chunk_size", "-1"}).find("Ferrovan: invalid phmm_chunk_size -1\n"), std::string::npos);
}

TEST_F(FerrovanSetUp, AModelBundleAddsItsOptionsAndItsId) {
  const std::string bundle = dir.file("f.model"), other = dir.file("h.model");
  // algo_name has to match the algo being built, and algo_param is read as further command-line
  // options, here raising min_base_qual from its default 10 to 20.
  ASSERT_TRUE(write_model_file(bundle.c_str(), "#bundle",
                               R"({"algo_name": "Ferrovan", "model_ID": "fv-7", "algo_param": "--min_base_qual 20"})"));
  ASSERT_TRUE(write_model_file(other.c_str(), "", R"({"algo_name": "Haplotyper"})"));
  auto f = make({"--model", bundle});
  EXPECT_EQ(f->param.min_base_qual, 20);
  // The model ID is looked for in the output file, so the run is started and finished first, with
  // no shard in between; the header must be there even so.
  f->start();
  f->finish();
  EXPECT_NE(read_file(f->outputPath).find("##QuillmarModelID=fv-7\n"), std::string::npos);
  EXPECT_NE(error({"--model", other}).find("Ferrovan: Incompatible model file " + other), std::string::npos);
  EXPECT_EQ(error({"--apply", dir.file("applied.vcf")}), "Ferrovan: cannot apply with a model");
  // The model stage exists only with --apply: without it no socket or thread is made.
  EXPECT_EQ(f->modelApply, nullptr);
  // Constructed but not started: the model stage must already exist once the constructor returns.
  auto applying = make({"--model", bundle, "--apply", dir.file("applied.vcf")});
  EXPECT_NE(applying->modelApply, nullptr);
  EXPECT_EQ(applying->applyPath, dir.file("applied.vcf"));
}

TEST_F(FerrovanSetUp, EnginesTrimTheClipsOfNewRegionsOnlyWhenAsked) {
  samtext::SamReads reads("@SQ\tSN:c1\tLN:2000\nr\t0\tc1\t121\t60\t12S30M\t*\t0\t0\t" + std::string(42, 'A') + "\t" +
                          std::string(42, '?') + "\n");
  struct Case {
    std::vector<std::string> words;
    bool hooked;
    int32_t soff;  // of the clip after the hook
    bool genotyping;  // the genotyping clips are trimmed too
  };
  // Repeat errors cut the genotyping clips only from 2 up.
  const Case cases[] = {{{}, false, 0, false},
                        {{"--trim_large_insert", "0"}, false, 0, false},
                        {{"--trim_large_insert", "21"}, true, 1, true},
                        {{"--trim_large_insert", "24"}, true, 0, true},
                        {{"--trim_str_errors", "1"}, true, 0, false},
                        {{"--trim_str_errors", "2"}, true, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "none" : c.words[0] + " " + c.words[1]);
    auto f = make(c.words);
    AlgoContext threadCtx = ctx;
    // Declared before the engine so that it is destroyed after it, as the engine's context points
    // to this clone.
    std::unique_ptr<ReadCache> clone = source->clone(reference.get());
    threadCtx.reads = clone.get();
    std::unique_ptr<Algo::Engine> engine = f->newEngine(threadCtx, 0);
    auto& e = static_cast<Haplotyper::Engine&>(*engine);
    // An ASSERT, because the hook is called further down and an empty one cannot be.
    ASSERT_EQ(static_cast<bool>(e.adjustClips), c.hooked);
    EXPECT_EQ(static_cast<bool>(e.genotypingClips), c.genotyping);
    if (!c.hooked) continue;
    Haplotyper::AssemblyTask task;
    task.extended = Interval{"c1", 100, 200};
    task.ref_bases.assign(100, 'C');
    ReadClip clip;
    clip.read = reads.reads[0].get();
    clip.soff = 0;
    clip.eoff = 42;
    // The read aligns from 0-based 120 and has 12 soft-clipped bases before that, so the whole
    // read spans 120 - 12 = 108 to 120 + 30 = 150, matching its 42 bases.
    clip.sloc = 108;
    clip.eloc = 150;
    task.clips = {clip};
    e.adjustClips(task);
    ASSERT_EQ(task.clips.size(), 1u);
    // (21 + 1) / 2 = 11 of the 12 clipped bases stay.
    EXPECT_EQ(task.clips[0].soff, c.soff);
  }
}

TEST_F(FerrovanSetUp, HistogramReportWithEveryBinZero) {
  const std::string path = dir.file("hist.txt");
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  Haplotyper::printHistograms(out, qm::AssemblyHistograms());
  // Closed before the file is read back, since buffered text may not have reached it yet.
  std::fclose(out);
  auto zeros = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "0\t";
    return s;
  };
  // Each bin is followed by a tab, the last one included, and empty bins are printed rather than
  // skipped.
  EXPECT_EQ(read_file(path), "hist_org_hcnt : \n" + zeros(129) + "\ntot_cnt=0\nhist_unmatched_read_ratio : \n" +
                                 zeros(101) + "\ntot_cnt=0\nhist_hcnt : \n" + zeros(129) +
                                 "\ntot_cnt=0\nhist_poor_read_ratio : \n" + zeros(101) + "\ntot_cnt=0\n");
}

TEST(FerrovanVariantTypes, WordsAndCase) {
  struct Case {
    const char* text;
    bool ok;
    int bits;
  };
  const Case cases[] = {{"all", true, 11}, {"snp,bnd", true, 9}, {"SNP", true, 1}, {"indel,Snp", true, 3},
                        {"snv", false, 0}, {"", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int bits = 0;
    std::string bad;
    EXPECT_EQ(parse_variant_types(c.text, bits, bad), c.ok);
    if (c.ok) {
      // Bits are compared only for accepted text; the 0 in the refused rows is filler and promises
      // nothing about what a failed parse leaves behind.
      EXPECT_EQ(bits, c.bits);
    }
  }
}

}  // namespace
