// The streaming path's genotyper on a window the test marks by hand: the
// lines it keeps are exactly those the shard path writes, positions outside
// the interval list are never genotyped, and a contig absent from the list
// gives nothing.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/gvcftyper/gvcftyper.h"
#include "genome/fasta.h"
#include "support/gvcf_test_header.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The contig length 400 is repeated in the reference bases, the closing block of writeGvcf and the
// window of streamLines; change them together.
const std::string kHeader = gvcf_test_header({{"chr1", 400}});

// Each test gets a fresh directory with a reference and two indexed gVCFs. shardLines runs the
// driver program on them, while streamLines feeds the same files to one StreamHandler in this
// process, so the two results can be compared as text.
class StreamHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ref = samrun::bases(400, 17);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
    // Two samples: SNPs at 101 and 201, a deletion at 120 over S2's SNP at 121.
    writeGvcf("a.g.vcf.gz", "S1", {{101, 1, alt(101)}, {120, 3, ref.substr(119, 1)}, {201, 1, alt(201)}});
    writeGvcf("b.g.vcf.gz", "S2", {{101, 1, alt(101)}, {121, 1, alt(121)}});
  }

  struct Var {
    int pos, refLen;
    std::string alt;
  };
  // Takes a 1-based position and gives a base that differs from the reference there, so the record
  // is a real SNP.
  std::string alt(int pos) const { return ref[pos - 1] == 'A' ? "C" : "A"; }

  void writeGvcf(const std::string& name, const std::string& sample, const std::vector<Var>& vars) {
    std::string t = std::string(kHeader) + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + sample + "\n";
    int cursor = 1;
    // Both ends are 1-based and inclusive; an empty range, as between adjacent variants, writes
    // nothing.
    auto block = [&](int from, int to) {
      if (from <= to)
        t += "chr1\t" + std::to_string(from) + "\t.\t" + ref.substr(from - 1, 1) + "\t<NON_REF>\t.\t.\tEND=" +
             std::to_string(to) + "\tGT:DP:GQ:PL\t0/0:20:60:0,60,600\n";
    };
    for (const Var& v : vars) {
      block(cursor, v.pos - 1);
      // REF, the alternate and <NON_REF> make six PL values; the zero in second place is genotype
      // 0/1, agreeing with GT.
      t += "chr1\t" + std::to_string(v.pos) + "\t.\t" + ref.substr(v.pos - 1, v.refLen) + "\t" + v.alt +
           ",<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:GQ:PL\t0/1:10,10,0:20:99:500,0,500,600,600,1200\n";
      // Skips all the REF bases: after the deletion at 120 with REF length 3, the next block
      // starts at 123.
      cursor = v.pos + v.refLen;
    }
    block(cursor, 400);
    write_file(dir.file(name + ".txt"), t);
    ASSERT_EQ(run_shell("bgzip -c " + q(dir.file(name + ".txt")) + " > " + q(dir.file(name)) + " && tabix -p vcf " +
                        q(dir.file(name)))
                  .status,
              0);
  }

  // The records the shard path writes for the same inputs.
  std::vector<std::string> shardLines() {
    // The status is that of grep, which also fails when no record line is left.
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                " -t 2 -r ref.fa --algo GVCFtyper shard.vcf.gz a.g.vcf.gz b.g.vcf.gz && bgzip -dc "
                                "shard.vcf.gz | grep -v '^#'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::stringstream ss(r.out);
    // getline drops the newline; it is put back because the handler's record texts are compared
    // whole.
    std::string line;
    while (std::getline(ss, line)) out.push_back(line + "\n");
    return out;
  }

  // Runs one handler over the whole contig as one window.
  std::vector<std::string> streamLines(const GVCFIntervals* intervals, const std::string& contig = "chr1") {
    FAHandle fa(dir.file("ref.fa").c_str());
    AlgoContext ctx;
    ctx.reference = &fa;
    std::string out = dir.file("stream.vcf.gz");
    std::vector<std::string> words = {"GVCFtyper", out, dir.file("a.g.vcf.gz"), dir.file("b.g.vcf.gz")};
    std::vector<char*> argv;
    // These pointers go into the strings of words, which must not be changed or resized while argv
    // is in use.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // getopt keeps its position in a global, and one test builds several typers in this process,
    // so parsing must restart at the first argument.
    optind = 1;
    GVCFtyper algo(&ctx, static_cast<int>(words.size()), argv.data());
    algo.start();
    std::vector<std::string> lines;
    {
      // The inner scope destroys the handler, the task with its event pointers, and then the
      // readers they came from, before finish is called.
      std::vector<std::unique_ptr<VCFCache>> readers;
      GVCFtyper::StreamTask task;
      task.contig = contig;
      task.windowStart = 0;
      task.spanStart = 0;
      task.spanEnd = 400;
      // One mark per 0-based position: bit 1 where a variant starts, bit 2 where a variant's later
      // REF bases lie.
      task.marks.assign(400, 0);
      task.refStart = 0;
      task.refEnd = 400;
      task.refBases.assign(ref.begin(), ref.end());
      for (const auto& r : algo.readers) {
        readers.push_back(std::make_unique<VCFCache>(*r));
        readers.back()->setContig("chr1");
        readers.back()->advance(0, 400);
        task.inputs.emplace_back();
        readers.back()->fetch(0, 400, task.inputs.back());
        for (const VCFCache::Event* ev : task.inputs.back()) {
          // A reference block has <NON_REF> alone here, while a variant has its alternate in front
          // of it.
          bool variant = std::string(ev->column(2)) != "<NON_REF>";
          if (variant) task.marks[ev->start] |= 1;
          // Marks are OR-ed so samples add up: S1's deletion at 120 sets 1 at index 119 and 2 at
          // 120 and 121, and S2's SNP at 121 makes index 120 hold 3. Reference blocks add 0.
          for (uint32_t p = ev->start + (variant ? 1 : 0); p < ev->end; ++p) task.marks[p] |= variant ? 2 : 0;
        }
      }
      GVCFtyper::StreamHandler handler(&ctx, algo, nullptr, intervals);
      handler.processWindow(task);
      for (const GVCFOutputRecord& o : task.output) {
        lines.push_back(o.text);
        EXPECT_LT(o.start, o.end);
      }
      EXPECT_TRUE(handler.calledDeletions.empty());
    }
    algo.finish();
    return lines;
  }

  TempDir dir;
  std::string ref;
};

TEST_F(StreamHandlerTest, KeepsTheLinesTheShardPathWrites) {
  std::vector<std::string> expected = shardLines();
  // Fixing the count keeps two equally empty results from passing as a match.
  ASSERT_EQ(expected.size(), 4u);  // 101, 120, 121 (with "*") and 201
  EXPECT_EQ(streamLines(nullptr), expected);
}

TEST_F(StreamHandlerTest, GenotypesOnlyInsideTheIntervals) {
  std::vector<std::string> all = shardLines();
  // Intervals are 0-based and half-open: {100, 101} holds only POS 101 and {200, 300} holds POS
  // 201, while 120 and 121 fall in the gap between them.
  struct Case {
    const char* name;
    GVCFIntervals intervals;
    std::string contig;
    std::vector<std::string> expected;
  } cases[] = {
      {"first interval only", {{"chr1", {{0, 150}}}}, "chr1", {all[0], all[1], all[2]}},
      {"two intervals", {{"chr1", {{100, 101}, {200, 300}}}}, "chr1", {all[0], all[3]}},
      {"contig absent from the list", {{"chr2", {{0, 400}}}}, "chr1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(streamLines(&c.intervals, c.contig), c.expected);
  }
}

}  // namespace
