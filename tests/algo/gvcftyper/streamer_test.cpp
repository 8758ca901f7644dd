// The streaming path against the shard path, both driven in this process
// over the same shards and steps: windows cut at long deletions and long
// reference blocks, small windows with a queue of one, short and long
// jumps between intervals, two contigs, and the admission gate under many
// walker threads. Every output must be the shard path's, line for line,
// with an index that answers as tabix's does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/gvcftyper/streamer.h"
#include "genome/fasta.h"
#include "genome/interval_list.h"
#include "support/gvcf_test_header.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/test_pool.h"

namespace {

using samrun::q;

const int kLen1 = 12000;
const int kLen2 = 3000;

const std::string kHeader = gvcf_test_header({{"chr1", kLen1}, {"chr2", kLen2}});

// A variant of a sample's gVCF: 1-based position, REF length (1 for a SNP).
struct Var {
  std::string contig;
  int pos;
  int refLen;
};

// One shard and its seq, as the sharder hands it out.
struct ShardSpec {
  const char* contig;
  Locus start, end;
};

class StreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seqs["chr1"] = samrun::bases(kLen1, 5);
    seqs["chr2"] = samrun::bases(kLen2, 6);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", seqs["chr1"]}, {"chr2", seqs["chr2"]}}));
    // S1's 3 kb deletion at 901 crosses the window ends at 1000, 2000 and
    // 3000 over S2's SNPs (where S1 gives "*"); S3's reference block runs
    // from 3951 to 6959 over several window ends; the deletions at 6901
    // (S1) and 7501 (S2) reach far past the end of the first interval of
    // the interval lists, S3's SNP at 6960 lies under the first of them;
    // chr1 5001-6000 holds no variant.
    writeGvcf("s1.g.vcf.gz", "S1", {{"chr1", 101, 1}, {"chr1", 901, 3000}, {"chr1", 6901, 3000},
                                    {"chr1", 11851, 1}, {"chr2", 101, 1}});
    writeGvcf("s2.g.vcf.gz", "S2", {{"chr1", 101, 1}, {"chr1", 1500, 1}, {"chr1", 2500, 1}, {"chr1", 7501, 4000},
                                    {"chr1", 11900, 1}, {"chr2", 1501, 1}});
    writeGvcf("s3.g.vcf.gz", "S3", {{"chr1", 3950, 1}, {"chr1", 6960, 1}, {"chr2", 1401, 200}});
  }

  std::string alt(const std::string& contig, int pos, int refLen) {
    const std::string& s = seqs[contig];
    if (refLen > 1) return s.substr(pos - 1, 1);
    return s[pos - 1] == 'A' ? "C" : "A";
  }

  void writeGvcf(const std::string& name, const std::string& sample, const std::vector<Var>& vars) {
    std::string t = std::string(kHeader) + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + sample + "\n";
    for (const char* contig : {"chr1", "chr2"}) {
      const std::string& s = seqs[contig];
      int cursor = 1;
      auto block = [&](int from, int to) {
        if (from <= to)
          t += std::string(contig) + "\t" + std::to_string(from) + "\t.\t" + s.substr(from - 1, 1) +
               "\t<NON_REF>\t.\t.\tEND=" + std::to_string(to) + "\tGT:DP:GQ:PL\t0/0:20:60:0,60,600\n";
      };
      for (const Var& v : vars) {
        if (v.contig != contig) continue;
        block(cursor, v.pos - 1);
        t += std::string(contig) + "\t" + std::to_string(v.pos) + "\t.\t" + s.substr(v.pos - 1, v.refLen) + "\t" +
             alt(contig, v.pos, v.refLen) +
             ",<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:GQ:PL\t0/1:10,10,0:20:99:500,0,500,600,600,1200\n";
        cursor = v.pos + v.refLen;
      }
      block(cursor, static_cast<int>(s.size()));
    }
    write_file(dir.file(name + ".txt"), t);
    ASSERT_EQ(run_shell("bgzip -c " + q(dir.file(name + ".txt")) + " > " + q(dir.file(name)) + " && tabix -p vcf " +
                        q(dir.file(name)))
                  .status,
              0);
  }

  // The shards of a run: the interval list cut into shards of shardLen
  // bases, or the two contigs whole when there is none.
  static std::vector<ShardSpec> shardsOf(const IntervalList* list, Locus shardLen) {
    std::vector<std::pair<const char*, std::pair<Locus, Locus>>> regions;
    if (list) {
      IntervalMap m;
      list->toMap(m);
      for (const char* c : {"chr1", "chr2"}) {
        auto it = m.find(c);
        if (it == m.end()) continue;
        for (const Interval& iv : it->second) regions.push_back({c, {iv.start, iv.end}});
      }
    } else {
      regions = {{"chr1", {0, kLen1}}, {"chr2", {0, kLen2}}};
    }
    std::vector<ShardSpec> out;
    for (const auto& [contig, span] : regions)
      for (Locus s = span.first; s < span.second; s += shardLen) out.push_back({contig, s, std::min(s + shardLen, span.second)});
    return out;
  }

  // A started GVCFtyper on the run context with its own words (algo name
  // first).
  static std::unique_ptr<GVCFtyper> startTyper(AlgoContext& ctx, std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    optind = 1;
    auto algo = std::make_unique<GVCFtyper>(&ctx, static_cast<int>(words.size()), argv.data());
    algo->start();
    return algo;
  }

  // Runs GVCFtyper over the shards in this thread (the stream's pools run
  // beside it) with steps of 1000 bases, and gives the output without its
  // command-line line.
  std::string run(const std::string& out, std::vector<std::string> options, const std::string& intervals,
                  Locus shardLen, GVCFtyper::Streamer::Counters* counters = nullptr) {
    FAHandle fa(dir.file("ref.fa").c_str());
    TestPool pool(3);
    IntervalList list;
    if (!intervals.empty()) {
      EXPECT_TRUE(list.parseString(intervals.c_str()));
      list.merge();
    }
    AlgoContext ctx;
    ctx.reference = &fa;
    ctx.pool = &pool.pool;
    ctx.intervals = intervals.empty() ? nullptr : &list;
    std::vector<std::string> words = {"GVCFtyper"};
    words.insert(words.end(), options.begin(), options.end());
    for (std::string w : {dir.file(out), dir.file("s1.g.vcf.gz"), dir.file("s2.g.vcf.gz"), dir.file("s3.g.vcf.gz")})
      words.push_back(w);
    std::unique_ptr<GVCFtyper> typer = startTyper(ctx, words);
    GVCFtyper& algo = *typer;
    {
      AlgoContext walker = ctx;
      std::unique_ptr<Algo::Engine> engine = algo.newEngine(walker, 0);
      int seq = 0;
      for (const ShardSpec& s : shardsOf(ctx.intervals, shardLen)) {
        walker.shard = Shard{s.contig, s.start, s.end, 0, seq++, nullptr};
        engine->prepare();
        for (Locus p = s.start; p < s.end; p += 1000) engine->exec(p, std::min<Locus>(p + 1000, s.end));
        algo.merge(walker.shard, engine->done());
      }
      if (counters && algo.streamer) *counters = algo.streamer->counters();
      algo.deleteEngine(std::move(engine));
    }
    algo.finish();
    return run_shell("bgzip -dc " + q(dir.file(out)) + " | grep -v '^##QuillmarCommandLine'").out;
  }

  // Region answers of the output's own index against tabix's on a copy.
  void expectIndexAnswersAsTabix(const std::string& out) {
    const std::string regions = "chr1:1-1000 chr1:1400-2600 chr1:6900-7100 chr1:11800-12000 chr2 chr2:1300-1600";
    auto answers = [&](const std::string& file) {
      return run_shell("for r in " + regions + "; do echo \"== $r\"; tabix " + q(file) + " $r; done");
    };
    ASSERT_EQ(run_shell("cp " + q(dir.file(out)) + " " + q(dir.file("copy.vcf.gz")) + " && tabix -f -p vcf " +
                        q(dir.file("copy.vcf.gz")))
                  .status,
              0);
    ProcessResult ours = answers(dir.file(out));
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, answers(dir.file("copy.vcf.gz")).out);
  }

  TempDir dir;
  std::map<std::string, std::string> seqs;
};

TEST_F(StreamerTest, WindowCutsGiveTheShardPathOutput) {
  struct Layout {
    const char* name;
    std::string intervals;
    Locus shardLen;
  } layouts[] = {
      {"whole contigs", "", 2500},
      // The deletions at 6901 and 7501 reach past the first interval's end;
      // the stream jumps from there to 11801.
      {"long deletions before a gap", "chr1:1-7000,chr1:11801-12000", 100000},
      // A gap shorter than the default io_minskip, crossed by S1's deletion
      // at 901; chr2 has no interval and writes nothing.
      {"short gap", "chr1:1-1200,chr1:1301-5000,chr1:6001-6100", 700},
  };
  struct Tuning {
    const char* name;
    std::vector<std::string> options;
  } tunings[] = {
      {"defaults", {}},
      {"small windows, small skip", {"--io_winsize", "500", "--io_qdepth", "1", "--io_minskip", "50"}},
      {"small windows, large skip", {"--io_winsize", "100", "--io_qdepth", "1", "--io_minskip", "100000"}},
  };
  for (const char* mode : {"variant", "all"}) {
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(std::string(mode) + ", " + layout.name);
      const std::string expected =
          run("shard.vcf.gz", {"--emit_mode", mode}, layout.intervals, layout.shardLen);
      ASSERT_NE(expected.find("\nchr1\t"), std::string::npos);
      if (!layout.intervals.empty()) {
        EXPECT_EQ(expected.find("\nchr2\t"), std::string::npos);
      }
      if (std::string(layout.name) == "long deletions before a gap") {
        // The sites under the deletions inside the first interval are there.
        EXPECT_NE(expected.find("\nchr1\t6901\t"), std::string::npos);
        EXPECT_NE(expected.find("\nchr1\t6960\t"), std::string::npos);
      }
      for (const Tuning& tuning : tunings) {
        SCOPED_TRACE(tuning.name);
        for (const char* io : {"1", "4"}) {
          SCOPED_TRACE(std::string("io_threads ") + io);
          std::vector<std::string> options = {"--emit_mode", mode, "--io_threads", io};
          options.insert(options.end(), tuning.options.begin(), tuning.options.end());
          GVCFtyper::Streamer::Counters counters;
          EXPECT_EQ(run("stream.vcf.gz", options, layout.intervals, layout.shardLen, &counters), expected);
          expectIndexAnswersAsTabix("stream.vcf.gz");
          EXPECT_GT(counters.loads, 0);
          if (std::string(mode) == "variant") {
            // chr1 5001-6000 holds nothing to genotype.
            EXPECT_LT(counters.genotyped, counters.loads);
          }
        }
      }
    }
  }
}

TEST_F(StreamerTest, IoPoolHasOneThreadPerInputAtMost) {
  FAHandle fa(dir.file("ref.fa").c_str());
  TestPool pool(5);
  AlgoContext ctx;
  ctx.reference = &fa;
  ctx.pool = &pool.pool;
  std::unique_ptr<GVCFtyper> typer = startTyper(
      ctx, {"GVCFtyper", "--io_threads", "4", dir.file("out.vcf.gz"), dir.file("s1.g.vcf.gz"), dir.file("s2.g.vcf.gz")});
  GVCFtyper& algo = *typer;
  ASSERT_NE(algo.streamer, nullptr);
  EXPECT_EQ(algo.streamer->ioThreads(), 2);
  EXPECT_EQ(algo.streamer->computeThreads(), 5);
  // Defaults written back for the windows to use.
  EXPECT_EQ(algo.param.io_qdepth, 5);
  EXPECT_EQ(algo.param.io_winsize, 1000000);
  EXPECT_EQ(algo.param.io_minskip, 2000);
  Shard shard{"chr2", 0, 3000, 0, 0, nullptr};
  algo.streamer->admit(shard);
  algo.streamer->submit(shard, {0, 1000, 2000, 3000});
  GVCFtyper::Streamer::Counters c = algo.streamer->counters();
  EXPECT_GE(c.loads, 2);
  EXPECT_EQ(c.fetchJobs, 2 * c.loads);
  algo.finish();
}

TEST_F(StreamerTest, AdmitsShardsInSequenceWithAtMostSixInFlight) {
  FAHandle fa(dir.file("ref.fa").c_str());
  TestPool pool(8);
  AlgoContext ctx;
  ctx.reference = &fa;
  ctx.pool = &pool.pool;
  std::unique_ptr<GVCFtyper> typer = startTyper(ctx, {"GVCFtyper", "--io_threads", "2", dir.file("out.vcf.gz"),
                                                      dir.file("s1.g.vcf.gz"), dir.file("s2.g.vcf.gz"),
                                                      dir.file("s3.g.vcf.gz")});
  GVCFtyper& algo = *typer;
  GVCFtyper::Streamer& streamer = *algo.streamer;

  // 60 shards of 200 bases, dealt to 8 walkers in an order shuffled within
  // runs of 8, as a scheduler that lets walkers steal does; the merge side
  // submits each as soon as it is admitted.
  const int n = 60;
  std::vector<Shard> shards;
  for (int i = 0; i < n; ++i)
    shards.push_back(Shard{"chr1", static_cast<Locus>(i * 200), static_cast<Locus>(i * 200 + 200), 0, i, nullptr});
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 rng(11);
  for (int i = 0; i < n; i += 8) std::shuffle(order.begin() + i, order.begin() + std::min(i + 8, n), rng);
  std::atomic<int> next{0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> admitted(n, false);
  std::vector<std::thread> walkers;
  for (int w = 0; w < 8; ++w)
    walkers.emplace_back([&] {
      for (int k; (k = next.fetch_add(1)) < n;) {
        const Shard& s = shards[order[k]];
        streamer.admit(s);
        std::lock_guard<std::mutex> lock(m);
        admitted[s.seq] = true;
        cv.notify_all();
      }
    });
  for (int i = 0; i < n; ++i) {
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return admitted[i]; });
    }
    streamer.submit(shards[i], {shards[i].start, shards[i].end});
  }
  for (std::thread& t : walkers) t.join();
  GVCFtyper::Streamer::Counters c = streamer.counters();
  // The run's first shard passes the gate at once, so it may come after
  // shard 1; from there on the order is strict.
  std::vector<int> from1 = c.admitted;
  from1.erase(std::find(from1.begin(), from1.end(), 0));
  std::vector<int> inOrder(n - 1);
  std::iota(inOrder.begin(), inOrder.end(), 1);
  EXPECT_EQ(from1, inOrder);
  // A late first shard joins the six that were let through before it.
  const bool firstCameLate = c.admitted.front() != 0;
  EXPECT_LE(c.maxInFlight, GVCFtyper::Streamer::kMaxInFlight + (firstCameLate ? 1 : 0));
  algo.finish();
  // Every shard's sites were written.
  std::string text = run_shell("bgzip -dc " + q(dir.file("out.vcf.gz")) + " | grep -v '^#' | cut -f 1,2").out;
  EXPECT_EQ(text, "chr1\t101\nchr1\t901\nchr1\t1500\nchr1\t2500\nchr1\t3950\nchr1\t6901\nchr1\t6960\nchr1\t7501\nchr1\t11851\nchr1\t11900\n");
}

}  // namespace
