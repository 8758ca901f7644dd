// The files a driver run may write and the files it leaves. No output (nor
// its index, nor its part files) may be a file the run reads or another
// output of the same run, whatever name reaches it: such a run is refused
// before anything is written. A run that fails at any point ends at once,
// with its message, and leaves nothing of its own: no output, no part files,
// no job folder, no index, no lock; a file it never reached stays as it was.
// A run stopped by SIGINT, SIGTERM or SIGHUP is a failed run. A killed
// run's parts go with the next run over the same output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/dozen_reads.h"
#include "support/folder_snapshot.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", samrun::bases(1000, 11)},
                                                             {"chr2", samrun::bases(1000, 22)}}));
    // r07 gets a read group: the driver refuses a read without one.
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"),
                                  dozen::sam({"r07\t2048\tchr1\t700\t255\t15M\t*\t0\t0\tACGTACGTACGTACG\t*\tRG:Z:grp2"})));
    ASSERT_EQ(symlink("in.bam", dir.file("link.bam").c_str()), 0);
    ASSERT_EQ(link(dir.file("in.bam").c_str(), dir.file("hard.bam").c_str()), 0);
    ASSERT_EQ(symlink("four.bam", dir.file("dangling.bam").c_str()), 0);  // to a file not made yet
    write_file(dir.file("targets.bed"), "chr1\t0\t1000\nchr2\t0\t1000\n");
  }

  // `driver -r ref.fa -i in.bam WORDS --algo ReadWriter ALGO` run inside the
  // fixture's folder, so that relative names reach the driver as written.
  ProcessResult driver(const std::string& words, const std::string& algo) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t 2 -r ref.fa -i in.bam " + words +
                     " --algo ReadWriter " + algo);
  }

  TempDir dir;
};

TEST_F(RunFiles, OutputThatIsAFileTheRunReadsIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string words;    // driver words after the input
    std::string algo;     // the ReadWriter segment, output last
    std::string refused;  // the message after "Error: ReadWriter: "; empty: the run goes through
  };
  const Case cases[] = {
      {"same name", "", "in.bam", "output in.bam is the same file as the input in.bam"},
      {"dot path", "", "./in.bam", "output ./in.bam is the same file as the input in.bam"},
      {"through a folder and back", "", "../" + std::filesystem::path(dir.path()).filename().string() + "/in.bam",
       "is the same file as the input in.bam"},
      {"symbolic link", "", "link.bam", "output link.bam is the same file as the input in.bam"},
      {"hard link", "", "hard.bam", "output hard.bam is the same file as the input in.bam"},
      {"reference", "", "ref.fa", "output ref.fa is the same file as the reference ref.fa"},
      {"reference index", "", "ref.fa.fai", "output ref.fa.fai is the same file as the reference index ref.fa.fai"},
      {"input index", "", "in.bam.bai", "output in.bam.bai is the same file as the input index in.bam.bai"},
      {"interval file", "--interval targets.bed", "targets.bed",
       "output targets.bed is the same file as the interval file targets.bed"},
      {"output index named over the input", "", "--cram_write_options output_index_file=link.bam out.bam",
       "output link.bam is the same file as the input in.bam"},
      {"output index named over the output", "", "--cram_write_options output_index_file=out.bam out.bam",
       "output out.bam is the same file as the output out.bam"},
      {"two outputs of one run", "--algo ReadWriter two.bam", "./two.bam",
       "output ./two.bam is the same file as the output two.bam"},
      {"an output over another's index", "--algo ReadWriter three.bam", "three.bam.bai",
       "output three.bam.bai is the same file as the output three.bam.bai"},
      {"a link to another output not made yet", "--algo ReadWriter four.bam", "dangling.bam",
       "output dangling.bam is the same file as the output four.bam"},
      {"distinct file", "", "out.bam", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("out.bam"));
    std::filesystem::remove(dir.file("out.bam.bai"));
    const std::map<std::string, std::string> before = folder_snapshot(dir.path());
    ProcessResult r = driver(c.words, c.algo);
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(samrun::column(dir.file("out.bam"), "-f1"), samrun::column(dir.file("in.bam"), "-f1")) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: ReadWriter: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.refused + "\n"), std::string::npos) << r.err;
    // Nothing made, nothing changed: every input byte for byte.
    EXPECT_EQ(folder_snapshot(dir.path()), before);
  }
}

TEST_F(RunFiles, PartNameThatIsAFileTheRunReadsIsRefused) {
  // Parts are written beside the output as "<output>_<n>" when there is no
  // temp dir; an input of that name would be written over by shard 1.
  ASSERT_EQ(link(dir.file("in.bam").c_str(), dir.file("out.bam_1").c_str()), 0);
  const std::map<std::string, std::string> before = folder_snapshot(dir.path());
  ProcessResult r = driver("", "out.bam");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: ReadWriter: part file out.bam_1 of output out.bam is the same file as the input "
                       "in.bam\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(folder_snapshot(dir.path()), before);
}

// A run over a BAM of 3000 reads on a 20 kb contig, in many BGZF blocks,
// cut into many shards.
class FailedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string chr1 = samrun::bases(20000, 5);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr1}}));
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n@RG\tID:g\tSM:s\n";
    for (int i = 0; i < 3000; ++i) {
      const int pos = i * 6;
      sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(pos + 1) + "\t60\t100M\t*\t0\t0\t" +
             chr1.substr(pos, 100) + "\t" + std::string(100, '?') + "\tRG:Z:g\n";
    }
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"), sam));
    std::filesystem::remove(dir.file("in.bam.sam"));
    // Cut inside a block, with the index of the whole file: the shards past
    // the cut fail when they read.
    const std::string bam = read_file(dir.file("in.bam"));
    ASSERT_GT(bam.size(), 20000u);
    write_file(dir.file("cut.bam"), bam.substr(0, bam.size() / 2 + 77));
    write_file(dir.file("cut.bam.bai"), read_file(dir.file("in.bam.bai")));
    std::filesystem::create_directory(dir.file("tmp"));
  }

  ProcessResult driver(const std::string& input, const std::string& words) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -r ref.fa -i " + input + " " + words +
                     " --algo ReadWriter out.bam");
  }
  std::set<std::string> names(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  TempDir dir;
  const std::set<std::string> fixture = {"ref.fa", "ref.fa.fai", "in.bam", "in.bam.bai", "cut.bam", "cut.bam.bai",
                                         "tmp"};
};

TEST_F(FailedRun, LeavesNothingOfItsOwn) {
  struct Case {
    const char* name;
    const char* input;
    const char* words;
    const char* oldIndex;  // an out.bam.bai from before the run: "" none, "empty", "whole"
    bool partIsFolder;     // a folder stands where shard 3's part goes
  };
  const Case cases[] = {
      {"damaged input, parts beside the output", "cut.bam", "-t 4 --traverse_param 500/100", "", false},
      {"damaged input, parts in the temp dir", "cut.bam", "-t 4 --traverse_param 500/100 --temp_dir tmp", "empty",
       false},
      {"damaged input, one thread", "cut.bam", "-t 1 --traverse_param 500/100 --temp_dir tmp", "whole", false},
      {"unwritable part", "in.bam", "-t 4 --traverse_param 500/100", "whole", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("out.bam"));
    std::filesystem::remove(dir.file("out.bam.bai"));
    std::filesystem::remove(dir.file("out.bam_3"));
    const std::string old = c.oldIndex;
    if (old == "empty") write_file(dir.file("out.bam.bai"), "");
    if (old == "whole") write_file(dir.file("out.bam.bai"), read_file(dir.file("in.bam.bai")));
    if (c.partIsFolder) std::filesystem::create_directory(dir.file("out.bam_3"));
    const std::string input = read_file(dir.file("in.bam"));

    ProcessResult r = driver(c.input, c.words);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    std::set<std::string> expected = fixture;
    if (c.partIsFolder) expected.insert("out.bam_3");
    EXPECT_EQ(names(dir.path()), expected);
    EXPECT_TRUE(names(dir.file("tmp")).empty());
    EXPECT_EQ(read_file(dir.file("in.bam")), input);
  }
}

// Every way a run may fail once its outputs are open, at every thread
// count, by itself and beside other algos: it ends within its time-out, with
// its message and status, and nothing of it is left (the hidden lock files
// included). The time-out turns a hang into a failure instead of a stalled
// test.
TEST_F(FailedRun, EndsAtOnceWithItsMessageAndLeavesNothing) {
  write_file(dir.file("empty.bed"), "");
  write_file(dir.file("zero.bed"), "chr1\t100\t100\n");
  // An index the run looks for and does not find.
  write_file(dir.file("dbsnp.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n"
                                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t100\trs1\tA\tC\t.\t.\t.\n");
  const std::set<std::string> before = names(dir.path());
  struct Failure {
    const char* name;
    const char* input;
    const char* words;       // driver words
    const char* algoWords;   // after the algo's name, before its output; callers only when not empty
    int status;
    const char* message;
  };
  const Failure failures[] = {
      {"empty interval file", "in.bam", "--interval empty.bed", "", 1, "Error: No interval to process\n"},
      {"zero-length interval", "in.bam", "--interval zero.bed", "", 1, "Error: No interval to process\n"},
      {"interval past the contig's end", "in.bam", "--interval chr1:5000000-5000100", "", 1,
       "Error: No interval to process\n"},
      {"input cut short", "cut.bam", "--traverse_param 500/100", "", 255, "Error: Failed to read cut.bam"},
      {"dbSNP file without its index", "in.bam", "", "--dbsnp dbsnp.vcf", 255,
       "Error: Failed to load index for dbsnp.vcf\n"},
  };
  struct Run {
    const char* name;
    std::string algos;  // every segment but the last one's output
    bool caller;        // the last segment takes --dbsnp
    std::string output;
  };
  const Run runs[] = {
      {"Haplotyper", "--algo Haplotyper", true, "calls.vcf.gz"},
      {"Ferrovan", "--algo Ferrovan", true, "calls.vcf.gz"},
      {"Genotyper", "--algo Genotyper", true, "calls.vcf.gz"},
      {"a metrics algo", "--algo AlignmentStat", false, "metrics.txt"},
      {"reads and calls in one pass", "--algo ReadWriter out.bam --algo Haplotyper", true, "calls.vcf.gz"},
  };
  for (const Failure& f : failures) {
    for (const Run& run : runs) {
      if (*f.algoWords && !run.caller) continue;
      for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(std::string(f.name) + ", " + run.name + ", -t " + std::to_string(threads));
        ProcessResult r = run_shell("cd " + q(dir.path()) + " && timeout -k 5 60 " + q(QM_DRIVER_PATH) + " -t " +
                                    std::to_string(threads) + " -r ref.fa -i " + f.input + " " + f.words + " " +
                                    run.algos + " " + f.algoWords + " " + run.output);
        EXPECT_EQ(r.status, f.status) << r.err;
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
        EXPECT_EQ(names(dir.path()), before);
      }
    }
  }
}

// An output from before the run is left as it was when the run fails
// before it reaches it, and goes once the run has written over it, and
// with it the index beside it, whichever run made that: an index without
// its file would pass for the earlier run's.
TEST_F(FailedRun, AnOutputFromBeforeGoesOnlyWhenTheRunReachedIt) {
  write_file(dir.file("empty.bed"), "");
  struct Case {
    const char* name;
    const char* earlier;  // the complete run that made the output first; none: a text file
    const char* words;
    const char* algos;
    std::set<std::string> kept;  // the earlier files still there
    const char* users = "";      // a user's file beside the output, which the run never writes: it stays
  };
  const Case cases[] = {
      {"an option of a later algo is refused", nullptr, "-i in.bam",
       "--algo ReadWriter out.bam --algo Haplotyper --call_conf -1 c.vcf", {"out.bam"}},
      {"the run fails after opening it", nullptr, "-i in.bam --interval empty.bed", "--algo ReadWriter out.bam", {}},
      {"an option of a later algo is refused, a VCF and its index", "-i in.bam --algo Haplotyper c.vcf.gz",
       "-i in.bam", "--algo Haplotyper c.vcf.gz --algo ReadWriter --no_such_option out.bam",
       {"c.vcf.gz", "c.vcf.gz.tbi"}},
      {"the run fails after opening a VCF, an earlier index", "-i in.bam --algo Haplotyper c.vcf.gz",
       "-i cut.bam --traverse_param 500/100", "--algo Haplotyper c.vcf.gz", {}},
      {"the run fails after opening a BAM, an earlier index", "-i in.bam --algo ReadWriter out.bam",
       "-i cut.bam --traverse_param 500/100", "--algo ReadWriter out.bam", {}},
      // The callable count is written at the end: the earlier run's goes
      // with the calls it counted.
      {"the run fails after opening a VCF, its .stats from before", "-i in.bam --algo TNhaplotyper2 --tumor_sample s o.vcf.gz",
       "-i cut.bam --traverse_param 500/100", "--algo TNhaplotyper2 --tumor_sample s o.vcf.gz", {}, "o.vcf.gz.md5"},
      {"an option of a later algo is refused, a VCF, its index and its .stats",
       "-i in.bam --algo TNhaplotyper2 --tumor_sample s o.vcf.gz", "-i in.bam",
       "--algo TNhaplotyper2 --tumor_sample s o.vcf.gz --algo ReadWriter --no_such_option out.bam",
       {"o.vcf.gz", "o.vcf.gz.tbi", "o.vcf.gz.stats"}, "o.vcf.gz.md5"},
      // Its summaries are written at the end, under the per-locus file's name.
      {"the run fails after opening a coverage table, its summaries from before", "-i in.bam --algo CoverageMetrics cov",
       "-i cut.bam --traverse_param 500/100", "--algo CoverageMetrics cov", {}, "cov.md5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> earlier;
    if (c.earlier) {
      ProcessResult made =
          run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t 2 -r ref.fa " + c.earlier);
      ASSERT_EQ(made.status, 0) << made.err;
      for (const auto& [name, bytes] : folder_snapshot(dir.path()))
        if (!fixture.count(name) && name != "empty.bed") earlier[name] = bytes;
    } else {
      write_file(dir.file("out.bam"), "an earlier run's output");
      earlier["out.bam"] = "an earlier run's output";
    }
    const std::string users = c.users;
    if (!users.empty()) write_file(dir.file(users), "a user's file");
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && timeout -k 5 60 " + q(QM_DRIVER_PATH) +
                                " -t 2 -r ref.fa " + c.words + " " + c.algos);
    EXPECT_NE(r.status, 0) << r.err;
    std::set<std::string> expected = fixture;
    expected.insert("empty.bed");
    expected.insert(c.kept.begin(), c.kept.end());
    if (!users.empty()) expected.insert(users);
    EXPECT_EQ(names(dir.path()), expected);
    for (const std::string& name : c.kept) EXPECT_EQ(read_file(dir.file(name)), earlier[name]) << name;
    if (!users.empty()) {
      EXPECT_EQ(read_file(dir.file(users)), "a user's file");
    }
    for (const auto& [name, bytes] : earlier) std::filesystem::remove(dir.file(name));
    if (!users.empty()) std::filesystem::remove(dir.file(users));
  }
}

// Runs that a signal stops: a tumour/normal pair (the fixture's reads once
// more as the normal) and the score file Dedup needs, made once.
class StoppedRun : public FailedRun {
 protected:
  void SetUp() override {
    FailedRun::SetUp();
    ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && samtools view -h in.bam | sed 's/ID:g\tSM:s$/ID:n\tSM:n/; s/RG:Z:g$/RG:Z:n/' | "
                        "samtools view -b -o normal.bam - && samtools index normal.bam")
                  .status,
              0);
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                " -r ref.fa -i in.bam --algo LocusCollector score.txt.gz");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // `driver WORDS` started in the fixture's folder with the signals at their
  // defaults, stopped by `sig` once it has made or written over every one
  // of `outputs`.
  ProcessResult stopped(const std::string& words, const std::vector<std::string>& outputs, int sig) {
    const std::string out = logs.file("out"), err = logs.file("err");
    std::map<std::string, struct stat> earlier;
    for (const std::string& o : outputs) {
      struct stat st;
      if (stat(dir.file(o).c_str(), &st) == 0) earlier[o] = st;
    }
    const pid_t pid = start_process({"/bin/sh", "-c", "cd " + q(dir.path()) + " && exec " + q(QM_DRIVER_PATH) + " " +
                                                          words},
                                    out, err);
    if (pid < 0) return ProcessResult{};
    auto made = [&] {
      for (const std::string& o : outputs) {
        struct stat st;
        if (stat(dir.file(o).c_str(), &st) != 0) return false;
        auto it = earlier.find(o);
        if (it != earlier.end() && it->second.st_ino == st.st_ino &&
            it->second.st_mtim.tv_sec == st.st_mtim.tv_sec && it->second.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
          return false;
      }
      return true;
    };
    for (int i = 0; i < 3000 && !made(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, sig);
    return wait_for_child_within(pid, 30, out, err);
  }

  // The names in the folder made, changed or removed since `before`.
  std::set<std::string> changed_since(const std::map<std::string, std::string>& before) {
    std::set<std::string> changed;
    const std::map<std::string, std::string> now = folder_snapshot(dir.path());
    for (const auto& [name, bytes] : now) {
      auto it = before.find(name);
      if (it == before.end() || it->second != bytes) changed.insert(name);
    }
    for (const auto& [name, bytes] : before)
      if (!now.count(name)) changed.insert(name);
    return changed;
  }

  TempDir logs;
};

// Once its outputs exist a stopped run ends within seconds, with one line
// naming the signal and 128 + its number, and leaves the folder as it was
// before (hidden files, the temp dir and its job folders included). An
// earlier run's output that the stopped run opened goes, and its index
// with it.
TEST_F(StoppedRun, EndsWithTheSignalsStatusAndLeavesTheFolderAsItWas) {
  const std::string reads = " -r ref.fa -i in.bam";
  struct Run {
    const char* name;
    std::string words;
    std::vector<std::string> outputs;  // the signal waits for these
    bool earlier;                      // a complete run over the same outputs first
    std::set<std::string> kept;        // its outputs that the stopped run never opens
  };
  const Run runs[] = {
      {"a caller at -t 8, after a complete run", "-t 8 --traverse_param 1/1" + reads + " --algo Haplotyper calls.vcf.gz",
       {"calls.vcf.gz"}, true, {}},
      {"ReadWriter, parts in the temp dir", "-t 4 --traverse_param 1/1 --temp_dir tmp" + reads +
       " --algo ReadWriter out.bam", {"out.bam"}, false, {}},
      {"Dedup", "-t 4 --traverse_param 1/1" + reads +
       " --algo Dedup --score_info score.txt.gz --metrics dedup.txt dedup.bam", {"dedup.bam"}, true, {"dedup.txt"}},
      {"TNhaplotyper2", "-t 8 --traverse_param 1/1 -r ref.fa -i in.bam -i normal.bam --algo TNhaplotyper2 "
       "--tumor_sample s --normal_sample n tn.vcf.gz", {"tn.vcf.gz"}, false, {}},
      {"two algos in one pass, parts in the temp dir", "-t 8 --traverse_param 1/1 --temp_dir tmp" + reads +
       " --algo ReadWriter out.bam --algo Haplotyper calls.vcf.gz", {"out.bam", "calls.vcf.gz"}, false, {}},
  };
  struct Signal {
    int number;
    const char* name;
  };
  const Signal signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  const std::map<std::string, std::string> fixtureFiles = folder_snapshot(dir.path());
  for (const Run& run : runs) {
    for (const Signal& sig : signals) {
      SCOPED_TRACE(std::string(run.name) + ", " + sig.name);
      // What an earlier row left, had it failed, would blur this one.
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (!fixtureFiles.count(e.path().filename().string())) std::filesystem::remove(e.path());
      const std::map<std::string, std::string> before = folder_snapshot(dir.path());
      std::map<std::string, std::string> kept;
      if (run.earlier) {
        ProcessResult complete = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " " + run.words);
        ASSERT_EQ(complete.status, 0) << complete.err;
        for (const std::string& name : run.kept) kept[name] = read_file(dir.file(name));
      }
      ProcessResult r = stopped(run.words, run.outputs, sig.number);
      EXPECT_EQ(r.status, 128 + sig.number) << r.err;
      const std::string line = std::string("Error: Stopped by ") + sig.name + "\n";
      const size_t at = r.err.find(line);
      EXPECT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << r.err;
      EXPECT_EQ(changed_since(before), run.kept);
      for (const auto& [name, bytes] : kept) EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
      EXPECT_TRUE(names(dir.file("tmp")).empty());
    }
  }
}

// A stop signal that was ignored when the run started (nohup, a background
// job of a script) stays ignored: the run goes on to its end.
TEST_F(StoppedRun, ASignalIgnoredAtTheStartStaysIgnored) {
  const std::string out = logs.file("out"), err = logs.file("err");
  const pid_t pid = start_process({"nohup", "/bin/sh", "-c", "cd " + q(dir.path()) + " && exec " + q(QM_DRIVER_PATH) +
                                   " -t 4 --traverse_param 1/1 -r ref.fa -i in.bam --algo ReadWriter out.bam"},
                                  out, err);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 3000 && !std::filesystem::exists(dir.file("out.bam")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGHUP);
  ProcessResult r = wait_for_child_within(pid, 120, out, err);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(samrun::records(dir.file("out.bam")), samrun::records(dir.file("in.bam")));
}

TEST_F(FailedRun, PartsOfAKilledRunGoWithTheNextRunOverTheSameOutput) {
  struct Case {
    const char* name;
    const char* words;
    const char* parts;  // where the killed run's parts are, from the fixture's folder
  };
  const Case cases[] = {
      {"parts beside the output", "", "."},
      {"parts in the temp dir", "--temp_dir tmp", "tmp/job*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One-base shards make thousands of parts; the run is killed as soon
    // as one is seen.
    ProcessResult killed = run_shell(
        "cd " + q(dir.path()) + " && { " + q(QM_DRIVER_PATH) + " -t 4 --traverse_param 1/1 " + c.words +
        " -r ref.fa -i in.bam --algo ReadWriter out.bam 2>/dev/null & pid=$!; i=0; "
        "until ls " + c.parts + " 2>/dev/null | grep -q '^out[.]bam_[0-9]' || [ $i -ge 3000 ]; do "
        "sleep 0.01; i=$((i+1)); done; kill -9 $pid; wait $pid; }; ls " + c.parts);
    ASSERT_NE(killed.out.find("out.bam_"), std::string::npos) << killed.out;
    write_file(dir.file("out.bam_x"), "not a part");
    write_file(dir.file("other.bam_1"), "another output's part");

    ProcessResult r = driver("in.bam", std::string("-t 4 ") + c.words);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("a part file left by an earlier run\n"), std::string::npos) << r.err;
    std::set<std::string> expected = fixture;
    expected.insert({"out.bam", "out.bam.bai", "out.bam_x", "other.bam_1"});
    EXPECT_EQ(names(dir.path()), expected);
    EXPECT_TRUE(names(dir.file("tmp")).empty());
    EXPECT_EQ(samrun::records(dir.file("out.bam")), samrun::records(dir.file("in.bam")));
  }
}

// Files a run makes in its job folder, or beside its output without a temp
// dir, under names of their own, which the next run cannot name: a killed
// run's go with the next run over the same output, which says so, and its
// job folder with them; names that only look like them stay.
TEST_F(FailedRun, FilesAKilledRunMadeUnderNamesOfTheirOwnGoWithTheNextRun) {
  // DNAModelTrain's labelled calls, its model stencil and hyper-parameters.
  const std::string chr1 = samrun::bases(20000, 5);
  std::string calls = vcfrun::header({{"chr1", 20000}}, {"s"});
  calls.insert(calls.find("#CHROM"), "##INFO=<ID=LABEL,Number=1,Type=Integer,Description=\"label\">\n");
  for (int pos = 101; pos < 20000; pos += 997)
    calls += "chr1\t" + std::to_string(pos) + "\t.\t" + chr1.substr(pos - 1, 1) + "\t" +
             (chr1[pos - 1] == 'A' ? "C" : "A") + "\t60\t.\tLABEL=" + std::to_string(pos % 2) + "\tGT\t0/1\n";
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("calls.vcf.gz"), calls));
  write_file(dir.file("hyper.json"), "{}\n");
  write_file(dir.file("stencil.json"), "{\"model_ID\": \"\", \"algo_name\": \"Ferrovan\", \"algo_param\": \"\"}\n");
  ProcessResult packed = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                   " --algo DNAModelTrain -p stencil.json stencil.model");
  ASSERT_EQ(packed.status, 0) << packed.err;
  const std::set<std::string> inputs = {"calls.vcf.gz", "calls.vcf.gz.txt", "calls.vcf.gz.tbi", "stencil.json",
                                        "stencil.model", "hyper.json"};
  std::set<std::string> rows;
  for (const char* suffix : {".SNP.train", ".SNP.train.weight", ".SNP.valid", ".SNP.valid.weight", ".SNP.test",
                             ".SNP.test.weight", ".INDEL.train", ".INDEL.train.weight", ".INDEL.valid",
                             ".INDEL.valid.weight", ".INDEL.test", ".INDEL.test.weight"})
    rows.insert(std::string("model") + suffix);
  const std::string train = "--algo DNAModelTrain -m stencil.model -h hyper.json --out_mat 1 -v calls.vcf.gz model";
  struct Case {
    const char* name;
    bool tempDir;                     // --temp_dir tmp: the files are in a killed run's job folder, else beside
    std::string words;                // the input and the algo segment, output last
    std::vector<std::string> left;    // by the killed run
    std::vector<std::string> others;  // there too, of another output or not names the run makes
    std::set<std::string> outputs;
  };
  const Case cases[] = {
      {"OrientationBias alt table", true,
       "-i in.bam --algo OrientationBias --tumor_sample s prior.tsv",
       {"prior.tsv.alt_table_aB3xYz"},
       {"prior.tsv.alt_table_aB3xY", "prior.tsv.alt_table_aB3xYz.bak", "other.tsv.alt_table_aB3xYz"},
       {"prior.tsv"}},
      {"OrientationBias alt table without a temp dir", false,
       "-i in.bam --algo OrientationBias --tumor_sample s prior.tsv",
       {"prior.tsv.alt_table.tmp_aB3xYz"},
       {"prior.tsv.alt_table_aB3xYz", "prior.tsv.alt_table.tmp_aB3xY", "prior.tsv.alt_table.tmp_aB3xYz.bak",
        "other.tsv.alt_table.tmp_aB3xYz"},
       {"prior.tsv"}},
      {"LocusCollector sorted runs", true,
       "-i in.bam --algo LocusCollector score.gz",
       {"score.gz_aB3xYz", "score.gz_123456"},
       {"score.gz_aB3-Yz", "score.gz.bak_aB3xYz", "other.gz_aB3xYz"},
       {"score.gz", "score.gz.tbi"}},
      // Beside the output only names no user's file is likely to bear go.
      {"LocusCollector sorted runs without a temp dir", false,
       "-i in.bam --algo LocusCollector score.gz",
       {"score.gz.tmp_aB3xYz", "score.gz.tmp_123456"},
       {"score.gz_aB3xYz", "score.gz_backup", "score.gz.tmp_aB3-Yz", "score.gz.tmp_aB3xYz.bak", "other.gz.tmp_aB3xYz"},
       {"score.gz", "score.gz.tbi"}},
      {"DNAModelTrain rows", true, train,
       {"model_aB3xYz", "model_aB3xYz.SNP.train", "model_Qw9Er1.INDEL.test.weight"},
       {"model_aB3xYz.SNP.train.bak", "model_aB3xYz.SNP", "model_3.SNP.train", "other_aB3xYz.SNP.train"},
       rows},
      {"DNAModelTrain rows without a temp dir", false, train,
       {"model.tmp_aB3xYz", "model.tmp_aB3xYz.SNP.valid", "model.tmp_Qw9Er1.INDEL.train.weight"},
       {"model_aB3xYz.SNP.valid", "model.SNP.valid.bak", "model_3.SNP.train", "model.tmp_aB3xYz.SNP.valid.bak",
        "other.tmp_aB3xYz.SNP.train"},
       rows},
  };
  const std::string job = "tmp/job4194301/";  // no process holds it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = c.tempDir ? job : "";
    if (c.tempDir) std::filesystem::create_directory(dir.file(job));
    for (const std::string& f : c.left) write_file(dir.file(where + f), "left by a killed run");
    for (const std::string& f : c.others) write_file(dir.file(where + f), "not the run's");
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && timeout -k 5 60 " + q(QM_DRIVER_PATH) + " -t 4 " +
                                (c.tempDir ? "--temp_dir tmp " : "") + "-r ref.fa " + c.words);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& f : c.left)
      EXPECT_NE(r.err.find("Removed " + where + f + ", a part file left by an earlier run\n"), std::string::npos)
          << f << "\n" << r.err;
    std::set<std::string> expected = fixture;
    expected.insert(inputs.begin(), inputs.end());
    expected.insert(c.outputs.begin(), c.outputs.end());
    if (c.tempDir) {
      EXPECT_EQ(names(dir.file(job)), std::set<std::string>(c.others.begin(), c.others.end()));
    } else {
      expected.insert(c.others.begin(), c.others.end());
    }
    EXPECT_EQ(names(dir.path()), expected);
    EXPECT_TRUE(names(dir.file("tmp")).empty() || c.tempDir);
    std::filesystem::remove_all(dir.file(job));
    for (const std::string& f : c.outputs) std::filesystem::remove(dir.file(f));
    if (!c.tempDir)
      for (const std::vector<std::string>* files : {&c.left, &c.others})
        for (const std::string& f : *files) std::filesystem::remove(dir.file(f));
  }
  // With only its files there, the folder goes too.
  std::filesystem::create_directory(dir.file(job));
  write_file(dir.file(job + "score.gz_aB3xYz"), "left by a killed run");
  ProcessResult r = run_shell("cd " + q(dir.path()) + " && timeout -k 5 60 " + q(QM_DRIVER_PATH) +
                              " -t 4 --temp_dir tmp -r ref.fa -i in.bam --algo LocusCollector score.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(names(dir.file("tmp")).empty());
}

TEST_F(FailedRun, PartsOfARunningRunAreLeftAlone) {
  // Two runs share the temp dir and the output's name (in two folders);
  // the second starts while the first has parts in its job folder.
  std::filesystem::create_directory(dir.file("a"));
  std::filesystem::create_directory(dir.file("b"));
  ProcessResult r = run_shell(
      "cd " + q(dir.path()) + " && { " + q(QM_DRIVER_PATH) +
      " -t 2 --traverse_param 1/1 --temp_dir tmp -r ref.fa -i in.bam --algo ReadWriter a/out.bam 2>a.err & "
      "pid=$!; i=0; until ls tmp/job* 2>/dev/null | grep -q '^out[.]bam_[0-9]' || [ $i -ge 3000 ]; do "
      "sleep 0.01; i=$((i+1)); done; " +
      q(QM_DRIVER_PATH) + " -t 2 --temp_dir tmp -r ref.fa -i in.bam --algo ReadWriter b/out.bam 2>b.err; b=$?; "
      "wait $pid; a=$?; echo $a $b; }");
  EXPECT_EQ(r.out, "0 0\n") << read_file(dir.file("a.err")) << read_file(dir.file("b.err"));
  EXPECT_EQ(read_file(dir.file("b.err")).find("left by an earlier run"), std::string::npos);
  EXPECT_EQ(samrun::records(dir.file("a/out.bam")), samrun::records(dir.file("in.bam")));
  EXPECT_TRUE(names(dir.file("tmp")).empty());
}

TEST_F(FailedRun, RunOverAnOutputAnotherRunIsWritingIsRefused) {
  // The first run (a thousand shards) is stopped while it has parts; the
  // second starts then, over the same output by one name or another, and
  // must not touch it.
  ASSERT_EQ(symlink("out.bam", dir.file("link.bam").c_str()), 0);
  struct Case {
    const char* name;
    const char* words;
    const char* second;  // the second run's output
    const char* parts;   // where the first run's parts are, from the fixture's folder
  };
  const Case cases[] = {
      {"parts beside the output, the output by another name", "", "link.bam", "."},
      {"parts in the temp dir", "--temp_dir tmp", "out.bam", "tmp/job*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = q(QM_DRIVER_PATH) + " -t 2 " + c.words + " -r ref.fa -i in.bam ";
    const std::string hasParts = "ls " + std::string(c.parts) + " 2>/dev/null | grep -q '^out[.]bam_[0-9]'";
    // The first run is stopped only while it still has parts; on a busy
    // machine it may finish before the shell sees them, and then the case
    // is tried again (the second word then says "late").
    ProcessResult r;
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::filesystem::remove(dir.file("out.bam"));
      std::filesystem::remove(dir.file("out.bam.bai"));
      r = run_shell("cd " + q(dir.path()) + " && { " + run +
                    "--traverse_param 1/1 --algo ReadWriter out.bam 2>a.err & pid=$!; end=$((SECONDS + 30)); "
                    "until " + hasParts + " || [ $SECONDS -ge $end ]; do sleep 0.005; done; kill -STOP $pid; "
                    "if " + hasParts + "; then " + run + "--algo ReadWriter " + c.second +
                    " 2>b.err; b=$?; else b=late; fi; kill -CONT $pid; wait $pid; a=$?; echo $a $b; }");
      if (r.out.find("late") == std::string::npos) break;
    }
    const std::string second = read_file(dir.file("b.err"));
    EXPECT_EQ(r.out, "0 1\n") << read_file(dir.file("a.err")) << second;
    EXPECT_NE(second.find(std::string("Error: ReadWriter: output ") + c.second + " is being written by another run\n"),
              std::string::npos)
        << second;
    EXPECT_EQ(second.find("left by an earlier run"), std::string::npos) << second;
    EXPECT_EQ(samrun::records(dir.file("out.bam")), samrun::records(dir.file("in.bam")));
    std::set<std::string> expected = fixture;
    expected.insert({"out.bam", "out.bam.bai", "link.bam", "a.err", "b.err"});
    EXPECT_EQ(names(dir.path()), expected);
    EXPECT_TRUE(names(dir.file("tmp")).empty());
  }
}

TEST_F(FailedRun, SuccessfulRunLeavesExactlyItsOutputs) {
  for (const char* words : {"-t 4 --traverse_param 500/100", "-t 4 --traverse_param 500/100 --temp_dir tmp"}) {
    SCOPED_TRACE(words);
    ProcessResult r = driver("in.bam", words);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> expected = fixture;
    expected.insert({"out.bam", "out.bam.bai"});
    EXPECT_EQ(names(dir.path()), expected);
    EXPECT_TRUE(names(dir.file("tmp")).empty());
    EXPECT_EQ(samrun::records(dir.file("out.bam")), samrun::records(dir.file("in.bam")));
    EXPECT_EQ(samrun::records(dir.file("out.bam"), "-c chr1:5000-6000"),
              samrun::records(dir.file("in.bam"), "-c chr1:5000-6000"));
  }
}

}  // namespace
