// GVCFtyper's streaming path (--io_threads) through whole driver runs: the
// same output and index answers as the shard path for every thread count,
// emit mode and interval list, on three hand-made samples (also with
// headers, or a reference, that list the contigs in another order), one
// sample, and fifty copies of a synthetic gVCF; many small shards under a
// thousand intervals; and runs that must fail: an output that cannot be
// written, a damaged or truncated input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

const char* kGvcfHeader =
    "##fileformat=VCFv4.2\n"
    "##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele at this location\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">\n"
    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description=\"Minimum DP observed within the block\">\n"
    "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled genotype likelihoods\">\n"
    "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n"
    "##GVCFBlock20-99=minGQ=20(inclusive),maxGQ=99(exclusive)\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n";

class GVCFtyperStreamRun : public ::testing::Test {
 protected:
  void SetUp() override {
    contigs = {{"chr1", samrun::bases(20000, 41)}, {"chr2", samrun::bases(6000, 43)}};
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), contigs));
  }

  // A sample's gVCF from a seeded generator: SNPs, insertions and deletions
  // of up to 40 bases (now and then one of 1500) about every 150 bases,
  // with reference blocks of drifting GQ between them.
  std::string gvcfText(const std::string& sample, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string t = kGvcfHeader;
    for (const auto& [name, seq] : contigs)
      t += "##contig=<ID=" + name + ",length=" + std::to_string(seq.size()) + ">\n";
    t += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + sample + "\n";
    for (const auto& [name, seq] : contigs) {
      const int len = static_cast<int>(seq.size());
      int cursor = 1;
      auto block = [&](int from, int to) {
        while (from <= to) {
          int end = std::min(to, from + static_cast<int>(rng() % 400));
          int gq = 10 + static_cast<int>(rng() % 80);
          t += name + "\t" + std::to_string(from) + "\t.\t" + seq.substr(from - 1, 1) + "\t<NON_REF>\t.\t.\tEND=" +
               std::to_string(end) + "\tGT:DP:GQ:MIN_DP:PL\t0/0:20:" + std::to_string(gq) + ":18:0," +
               std::to_string(gq) + "," + std::to_string(gq * 10) + "\n";
          from = end + 1;
        }
      };
      for (int pos = 50 + static_cast<int>(rng() % 150); pos < len - 1600; pos += 60 + static_cast<int>(rng() % 180)) {
        const int kind = static_cast<int>(rng() % 10);
        int refLen = 1;
        std::string alt;
        if (kind < 6) {
          alt = std::string(1, "ACGT"[(std::string("ACGT").find(seq[pos - 1]) + 1 + rng() % 3) % 4]);
        } else if (kind < 8) {
          refLen = 2 + static_cast<int>(rng() % 40);
          if (rng() % 12 == 0) refLen = 1500;
          alt = seq.substr(pos - 1, 1);
        } else {
          alt = seq.substr(pos - 1, 1) + seq.substr(pos, 1 + rng() % 5);
        }
        block(cursor, pos - 1);
        const bool hom = rng() % 4 == 0;
        t += name + "\t" + std::to_string(pos) + "\t.\t" + seq.substr(pos - 1, refLen) + "\t" + alt +
             ",<NON_REF>\t60\t.\tDP=20\tGT:AD:DP:GQ:PL\t" +
             (hom ? "1/1:0,20,0:20:60:900,60,0,900,60,900\n" : "0/1:10,10,0:20:99:400,0,500,700,600,1200\n");
        cursor = pos + refLen;
        pos = cursor;
      }
      block(cursor, len);
    }
    return t;
  }

  ProcessResult run(const std::string& args, int threads, const std::string& driverArgs = "") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa " + driverArgs + " --algo GVCFtyper " + args);
  }
  std::string stripped(const std::string& name) {
    return run_shell("cd " + q(dir.path()) + " && bgzip -dc " + q(name) + " | grep -v '^##QuillmarCommandLine'").out;
  }
  // The output's index answers the regions as tabix's own index does.
  void expectIndexAnswersAsTabix(const std::string& name, const std::vector<std::string>& regions) {
    std::string list;
    for (const std::string& r : regions) list += " " + r;
    auto answers = [&](const std::string& file) {
      return run_shell("cd " + q(dir.path()) + " && for r in" + list + "; do echo \"== $r\"; tabix " + q(file) +
                       " $r; done");
    };
    ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && cp " + q(name) + " copy.vcf.gz && tabix -f -p vcf copy.vcf.gz")
                  .status,
              0);
    ProcessResult ours = answers(name);
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, answers("copy.vcf.gz").out);
  }

  // For every emit mode, with and without the interval list, the streaming
  // runs (compute threads, I/O threads) match the shard path's run.
  void expectStreamingMatchesShards(const std::string& inputs, const std::vector<const char*>& modes,
                                    const std::string& intervalFile, const std::vector<std::string>& regions,
                                    const std::vector<std::pair<int, int>>& shapes) {
    for (const char* mode : modes) {
      for (const std::string& iv : {std::string(), "--interval " + intervalFile}) {
        SCOPED_TRACE(std::string(mode) + " " + iv);
        const std::string opts = std::string("--emit_mode ") + mode + " ";
        ProcessResult r = run(opts + "shard.vcf.gz " + inputs, 2, iv);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string expected = stripped("shard.vcf.gz");
        ASSERT_NE(expected.find("\nchr1\t"), std::string::npos);
        for (const auto& [threads, io] : shapes) {
          SCOPED_TRACE("-t " + std::to_string(threads) + " --io_threads " + std::to_string(io));
          r = run(opts + "--io_threads " + std::to_string(io) + " stream.vcf.gz " + inputs, threads, iv);
          ASSERT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(stripped("stream.vcf.gz"), expected);
          expectIndexAnswersAsTabix("stream.vcf.gz", regions);
        }
      }
    }
  }

  TempDir dir;
  std::vector<std::pair<std::string, std::string>> contigs;
};

// (compute threads, I/O threads) of the streaming runs over several inputs:
// one compute thread with one reader and with several, and several compute
// threads with one reader and with several; each thread count is met.
const std::vector<std::pair<int, int>> kSeveralInputShapes = {{1, 1}, {1, 4}, {2, 1}, {8, 4}};
// Over one input the I/O threads are never more than the inputs, so only
// the compute threads vary (--io_threads 4 still asks for more than one).
const std::vector<std::pair<int, int>> kOneInputShapes = {{1, 1}, {2, 4}, {8, 1}};

TEST_F(GVCFtyperStreamRun, MatchesTheShardPathOnOneAndThreeSamples) {
  for (int i = 0; i < 3; ++i) {
    const std::string s = "S" + std::to_string(i + 1);
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(s + ".g.vcf.gz"), gvcfText(s, 100 + i)));
  }
  // Intervals on chr1 only: chr2 writes nothing; gaps long and short.
  write_file(dir.file("iv.bed"), "chr1\t0\t3000\nchr1\t3100\t7000\nchr1\t12000\t12500\nchr1\t15000\t20000\n");
  const std::vector<std::string> regions = {"chr1:1-2000", "chr1:2900-3200", "chr1:11000-16000", "chr2",
                                            "chr2:1000-3000"};
  {
    SCOPED_TRACE("three samples");
    expectStreamingMatchesShards("S1.g.vcf.gz S2.g.vcf.gz S3.g.vcf.gz", {"variant", "confident", "all"}, "iv.bed",
                                 regions, kSeveralInputShapes);
  }
  {
    SCOPED_TRACE("one sample");
    expectStreamingMatchesShards("S2.g.vcf.gz", {"variant", "all"}, "iv.bed", regions, kOneInputShapes);
  }
  // Headers that list chr2 first, and a reference with chr2 first, on both
  // paths: the records of the ordinary run, in the reference's order, which
  // the output lists its contigs in. Headers without chr2's contig line, or
  // without any, give the ordinary output.
  for (int i = 1; i <= 3; ++i) {
    const std::string s = dir.file("S" + std::to_string(i));
    ASSERT_TRUE(contigorder::write_reordered(s + ".g.vcf.gz", s + "r.g.vcf.gz", {"chr2", "chr1"}));
    ASSERT_EQ(contigorder::write_unlisted(s + ".g.vcf.gz", "chr2").size(), 2u);
  }
  ASSERT_TRUE(contigorder::write_reordered_reference(dir.file("ref.fa"), dir.file("ref21.fa"), {"chr2", "chr1"}));
  ProcessResult r = run("whole.vcf.gz S1.g.vcf.gz S2.g.vcf.gz S3.g.vcf.gz", 2);
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    const char* inputs;
    const char* reference;
    const char* path;
  };
  const Case cases[] = {
      {"S1r.g.vcf.gz S2r.g.vcf.gz S3r.g.vcf.gz", "ref.fa", ""},
      {"S1r.g.vcf.gz S2r.g.vcf.gz S3r.g.vcf.gz", "ref.fa", "--io_threads 2 "},
      {"S1.g.vcf.gz S2.g.vcf.gz S3.g.vcf.gz", "ref21.fa", ""},
      {"S1.g.vcf.gz S2.g.vcf.gz S3.g.vcf.gz", "ref21.fa", "--io_threads 2 "},
      {"S1_no_chr2.g.vcf.gz S2_no_chr2.g.vcf.gz S3_no_chr2.g.vcf.gz", "ref.fa", ""},
      {"S1_no_chr2.g.vcf.gz S2_no_chr2.g.vcf.gz S3_no_chr2.g.vcf.gz", "ref.fa", "--io_threads 2 "},
      {"S1_no_contigs.g.vcf.gz S2_no_contigs.g.vcf.gz S3_no_contigs.g.vcf.gz", "ref.fa", ""},
      {"S1_no_contigs.g.vcf.gz S2_no_contigs.g.vcf.gz S3_no_contigs.g.vcf.gz", "ref.fa", "--io_threads 2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + c.inputs + " on " + c.reference);
    r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t 2 -r " + c.reference +
                  " --algo GVCFtyper " + c.path + "order.vcf.gz " + c.inputs);
    ASSERT_EQ(r.status, 0) << r.err;
    const bool otherRef = std::string(c.reference) != "ref.fa";
    if (!otherRef) {
      EXPECT_EQ(stripped("order.vcf.gz"), stripped("whole.vcf.gz"));
    }
    EXPECT_EQ(contigorder::sorted_records(dir.file("order.vcf.gz")), contigorder::sorted_records(dir.file("whole.vcf.gz")));
    contigorder::expect_listed_in_record_order(dir.file("order.vcf.gz"), otherRef ? std::vector<std::string>{"chr2", "chr1"}
                                                                                 : std::vector<std::string>{"chr1", "chr2"});
  }
  // The joint calls with IDs as dbSNP, also without chr2's contig line and
  // without any: the same IDs lent.
  ASSERT_TRUE(contigorder::write_with_ids(dir.file("whole.vcf.gz"), dir.file("ids.vcf.gz")));
  contigorder::expect_unlisted_read_alike(
      dir.file("ids.vcf.gz"), "chr2",
      [&](const std::string& known) { return run("-d " + q(known) + " known.vcf.gz S1.g.vcf.gz S2.g.vcf.gz S3.g.vcf.gz", 2); },
      [&] { return stripped("known.vcf.gz"); });
  EXPECT_NE(stripped("known.vcf.gz").find("\trs1\t"), std::string::npos);
}

TEST_F(GVCFtyperStreamRun, MatchesTheShardPathOnFiftyInputs) {
  // Copies of one synthetic gVCF under fifty sample names, over 200 kb.
  const std::string s = std::string(QM_SOURCE_DIR) + "/scripts/";
  ProcessResult made = run_shell(
      "cd " + q(dir.path()) + " && python3 " + q(s + "synth_ref.py") + " big.fa 3 chr1:200000 > /dev/null && " +
      "samtools faidx big.fa && mkdir -p fifty && python3 " + q(s + "synth_gvcf.py") +
      " big.fa chr1 200000 5 50 fifty && for f in fifty/S*.g.vcf; do bgzip -f $f && tabix -f -p vcf $f.gz; done && "
      "ls fifty/S*.g.vcf.gz > fifty.txt && printf 'chr1\\t0\\t60000\\nchr1\\t61000\\t150000\\n' > fifty.bed");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const std::string& iv : {std::string(), std::string("--interval fifty.bed")}) {
    SCOPED_TRACE(iv);
    auto runOn = [&](const std::string& opts, int threads) {
      return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                       " -r big.fa " + iv + " --algo GVCFtyper " + opts + " - < fifty.txt");
    };
    ProcessResult r = runOn("shard.vcf.gz", 8);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = stripped("shard.vcf.gz");
    for (const auto& [threads, io] : kSeveralInputShapes) {
      SCOPED_TRACE("-t " + std::to_string(threads) + " --io_threads " + std::to_string(io));
      r = runOn("--io_threads " + std::to_string(io) + " stream.vcf.gz", threads);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(stripped("stream.vcf.gz"), expected);
      expectIndexAnswersAsTabix("stream.vcf.gz", {"chr1:1-1000", "chr1:59000-62000", "chr1:149000-200000"});
    }
  }
}

TEST_F(GVCFtyperStreamRun, ManySmallShardsUnderAThousandIntervals) {
  for (int i = 0; i < 3; ++i) {
    const std::string s = "S" + std::to_string(i + 1);
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(s + ".g.vcf.gz"), gvcfText(s, 200 + i)));
  }
  std::string bed;
  for (int i = 0; i < 1000; ++i) {
    const int start = i < 800 ? i * 24 : (i - 800) * 29;
    const std::string contig = i < 800 ? "chr1" : "chr2";
    bed += contig + "\t" + std::to_string(start) + "\t" + std::to_string(start + 15) + "\n";
  }
  write_file(dir.file("many.bed"), bed);
  const std::string inputs = " S1.g.vcf.gz S2.g.vcf.gz S3.g.vcf.gz";
  for (const char* mode : {"variant", "all"}) {
    SCOPED_TRACE(mode);
    const std::string opts = std::string("--emit_mode ") + mode;
    ProcessResult r = run(opts + " shard.vcf.gz" + inputs, 8, "--interval many.bed --traverse_param 10/3");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(opts + " --io_threads 2 stream.vcf.gz" + inputs, 8, "--interval many.bed --traverse_param 10/3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stripped("stream.vcf.gz"), stripped("shard.vcf.gz"));
    expectIndexAnswersAsTabix("stream.vcf.gz", {"chr1:1-500", "chr2:1-3000"});
  }
}

TEST_F(GVCFtyperStreamRun, OutputThatCannotBeWrittenEndsTheRun) {
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("S1.g.vcf.gz"), gvcfText("S1", 7)));
  // Every position is written in mode all: far more than one buffer. The
  // full device is reached through a link, so that the index would be
  // made in the test's folder, not beside the device (which is refused).
  ASSERT_EQ(symlink("/dev/full", dir.file("full.vcf.gz").c_str()), 0);
  ProcessResult r = run("--emit_mode all --io_threads 2 full.vcf.gz S1.g.vcf.gz", 2);
  EXPECT_EQ(r.status, 255) << r.err;
  // Whether the write or the close meets the full device depends on buffering.
  EXPECT_NE(r.err.find(" output file full.vcf.gz, No space left on device"),
            std::string::npos)
      << r.err;
}

TEST_F(GVCFtyperStreamRun, DamagedInputEndsTheRunWithTheReadersMessage) {
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("good.g.vcf.gz"), gvcfText("S1", 8)));
  struct Case {
    const char* name;
    const char* damage;  // shell command turning good.g.vcf.gz into bad.g.vcf.gz
  } cases[] = {
      {"truncated", "head -c $(( $(stat -c %s good.g.vcf.gz) * 2 / 3 )) good.g.vcf.gz > bad.g.vcf.gz"},
      {"bytes overwritten", "cp good.g.vcf.gz bad.g.vcf.gz && printf 'XXXXXXXXXXXXXXXX' | dd of=bad.g.vcf.gz bs=1 "
                            "seek=$(( $(stat -c %s good.g.vcf.gz) / 2 )) conv=notrunc 2>/dev/null"},
  };
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("S2.g.vcf.gz"), gvcfText("S2", 9)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run_shell(std::string("cd ") + q(dir.path()) + " && " + c.damage + " && cp good.g.vcf.gz.tbi bad.g.vcf.gz.tbi")
                  .status,
              0);
    ProcessResult r = run("--io_threads 2 out.vcf.gz S2.g.vcf.gz bad.g.vcf.gz", 4);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find("bad.g.vcf.gz"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Backtrace"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Signal"), std::string::npos) << r.err;
  }
}

}  // namespace
