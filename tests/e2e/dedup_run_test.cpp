// The two duplicate-marking passes run by the driver: LocusCollector's
// score-info lines on hand-written pairs, Dedup's flags and metrics against
// Picard MarkDuplicates and samtools markdup on a generated BAM, the same
// output for any thread count and shard size, removal, name lists, cut runs
// with their merge, mate fixing, and the messages of faulty runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

ProcessResult driver(const std::vector<std::string>& words) {
  std::vector<std::string> argv = {QM_DRIVER_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_process(argv);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    out.push_back(line.substr(start, tab - start));
  out.push_back(line.substr(start));
  return out;
}

// (QNAME, FLAG & 0xC0) of every record flagged 0x400.
std::set<std::string> duplicate_keys(const std::string& bam, const std::string& options = "") {
  std::set<std::string> keys;
  for (const std::string& l : lines(samrun::records(bam, "-f 1024 " + options))) {
    std::vector<std::string> f = fields(l);
    keys.insert(f[0] + "/" + std::to_string(std::atoi(f[1].c_str()) & 0xC0));
  }
  return keys;
}

// The records with the duplicate flag cleared.
std::string records_without_dup_flag(const std::string& bam) {
  std::string out;
  for (const std::string& l : lines(samrun::records(bam))) {
    std::vector<std::string> f = fields(l);
    f[1] = std::to_string(std::atoi(f[1].c_str()) & ~0x400);
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "\t" : "") + f[i];
    out += "\n";
  }
  return out;
}

// LIBRARY -> column -> value of a metrics table (Picard's or ours).
using MetricsTable = std::map<std::string, std::map<std::string, std::string>>;
MetricsTable metrics_table(const std::string& path) {
  MetricsTable t;
  std::vector<std::string> header;
  for (const std::string& l : lines(read_file(path))) {
    if (l.rfind("LIBRARY\t", 0) == 0) {
      header = fields(l);
      continue;
    }
    if (header.empty()) continue;
    if (l.empty() || l[0] == '#') break;
    std::vector<std::string> f = fields(l);
    for (size_t i = 0; i < f.size() && i < header.size(); ++i) t[f[0]][header[i]] = f[i];
  }
  return t;
}

// Everything but the first (command) line.
std::string body(const std::string& path) {
  std::string t = read_file(path);
  size_t nl = t.find('\n');
  return nl == std::string::npos ? "" : t.substr(nl + 1);
}

class DedupRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", chr1}, {"chr2", chr2}}));
  }
  static void TearDownTestSuite() { delete dir; }

  static std::string ref() { return dir->file("ref.fa"); }
  std::string bam(const std::string& name, const std::string& records) {
    const std::string path = out.file(name);
    EXPECT_TRUE(samrun::write_bam(path, header + records));
    return path;
  }
  ProcessResult collect(const std::string& in, const std::string& scoreInfo,
                        const std::vector<std::string>& words = {}, int threads = 2) {
    std::vector<std::string> argv = {"-t", std::to_string(threads), "-r", ref(), "-i", in, "--algo", "LocusCollector"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(scoreInfo);
    return driver(argv);
  }
  ProcessResult dedup(const std::string& in, const std::vector<std::string>& words, const std::string& output,
                      int threads = 2, const std::vector<std::string>& driverWords = {}) {
    std::vector<std::string> argv = {"-t", std::to_string(threads), "-r", ref(), "-i", in};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", "Dedup"});
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(output);
    return driver(argv);
  }
  // Both passes; the score info in s.vcf.gz.
  ProcessResult mark(const std::string& in, const std::vector<std::string>& words, const std::string& output,
                     int threads = 2) {
    ProcessResult c = collect(in, out.file("s.vcf.gz"), {}, threads);
    EXPECT_EQ(c.status, 0) << c.err;
    std::vector<std::string> w = {"--score_info", out.file("s.vcf.gz")};
    w.insert(w.end(), words.begin(), words.end());
    return dedup(in, w, output, threads);
  }

  // A read of 50 bases with qualities `qual` (one character, or "*").
  static std::string read(const std::string& name, int flag, const std::string& contig, int pos1,
                          const std::string& cigar, const std::string& mateContig, int matePos1, int tlen,
                          char qual, const std::string& rg = "a") {
    const std::string& seq = contig == "chr2" ? chr2 : chr1;
    const std::string bases = pos1 > 0 ? seq.substr(pos1 - 1, 50) : std::string(50, 'A');
    return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos1) + "\t60\t" + cigar +
           "\t" + mateContig + "\t" + std::to_string(matePos1) + "\t" + std::to_string(tlen) + "\t" + bases + "\t" +
           (qual == '*' ? std::string("*") : std::string(50, qual)) + "\tRG:Z:" + rg + "\n";
  }

  static inline const std::string chr1 = samrun::bases(5000, 3);
  static inline const std::string chr2 = samrun::bases(3000, 5);
  static inline const std::string header =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:3000\n"
      "@RG\tID:a\tSM:s\tLB:L1\n@RG\tID:b\tSM:s\tLB:L1\n@RG\tID:c\tSM:s\n";
  static TempDir* dir;
  TempDir out;
};
TempDir* DedupRun::dir = nullptr;

// Pairs 599 and 600 bases apart, pairs across contigs, far reads whose 5'
// key nobody else shares, and a name with ';'.
TEST_F(DedupRun, ScoreInfoLinesForFarMates) {
  const std::string in = bam(
      "in.bam",
      read("near", 99, "chr1", 101, "50M", "=", 700, 649, 'I') +     // 599 apart: no line
      read("far;x", 99, "chr1", 101, "5S45M", "=", 701, 650, 'I') +  // 600 apart, 5' at 95
      read("far2", 99, "chr1", 101, "3S47M", "=", 701, 650, '5') +   // 5' at 97
      read("far3", 97, "chr1", 106, "50M", "chr2", 201, 0, 'I') +    // other contig
      read("far4", 97, "chr1", 106, "50M", "chr2", 301, 0, '5') +
      read("near", 147, "chr1", 700, "50M", "=", 101, -649, 'I') +
      read("far;x", 147, "chr1", 701, "50M", "=", 101, -650, 'I') +
      read("far2", 147, "chr1", 701, "50M", "=", 101, -650, '5') +
      read("far3", 145, "chr2", 201, "50M", "chr1", 106, 0, 'I') +
      read("far4", 145, "chr2", 301, "50M", "chr1", 106, 0, '5'));
  // Each line: 5' end, end, score (40 or 20 per base, clips included),
  // flag word (65536: mate on another contig), rank among the reads with
  // the same start, name.
  const std::string plain = out.file("s.vcf");
  ProcessResult r = collect(in, plain);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(plain),
            "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
            "chr1\t101\t*\t*\t*\t*\t*\t749;750;1000;147;2;far2\n"
            "chr1\t101\t*\t*\t*\t*\t*\t749;750;2000;147;1;far;x\n"
            "chr2\t201\t*\t*\t*\t*\t*\t105;155;2000;65633;1;far3\n"
            "chr2\t301\t*\t*\t*\t*\t*\t105;155;1000;65633;2;far4\n");
  EXPECT_FALSE(read_file(plain + ".idx").empty());

  // Without the reduction every far read gets its line.
  const std::string all = out.file("all.vcf.gz");
  r = collect(in, all, {"--score_info_reduce", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected =
      "chr1\t101\t749;750;1000;147;2;far2\n"
      "chr1\t101\t749;750;2000;147;1;far;x\n"
      "chr1\t106\t249;250;2000;65681;1;far3\n"
      "chr1\t106\t349;350;1000;65681;1;far4\n"
      "chr1\t701\t95;145;2000;99;2;far;x\n"
      "chr1\t701\t97;147;1000;99;3;far2\n"
      "chr2\t201\t105;155;2000;65633;1;far3\n"
      "chr2\t301\t105;155;1000;65633;2;far4\n";
  EXPECT_EQ(run_shell("tabix " + q(all) + " chr1 chr2 | cut -f1,2,8").out, expected);
  EXPECT_EQ(run_shell("tabix " + q(all) + " chr1:700-701 | cut -f1,2,8").out,
            "chr1\t701\t95;145;2000;99;2;far;x\nchr1\t701\t97;147;1000;99;3;far2\n");

  // A clip before the contig start gives a negative 5' end; with the
  // function "fixmate" QC-failed far reads get lines too, and no read
  // needs a neighbour sharing its key.
  const std::string edge = bam("edge.bam", read("neg", 65, "chr1", 2, "5S45M", "=", 1001, 0, 'I') +
                                               read("qc", 65 | 512, "chr1", 11, "50M", "=", 1001, 0, 'I') +
                                               read("neg", 145, "chr1", 1001, "50M", "=", 2, 0, 'I') +
                                               read("qc", 145 | 512, "chr1", 1001, "50M", "=", 11, 0, 'I'));
  r = collect(edge, out.file("edge.vcf"), {"--fun", "fixmate"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_shell("grep -v '^#' " + q(out.file("edge.vcf")) + " | cut -f1,2,8").out,
            "chr1\t2\t1049;1050;2000;145;1;neg\n"
            "chr1\t11\t1049;1050;2000;657;2;qc\n"
            "chr1\t1001\t-4;46;2000;65;1;neg\n"
            "chr1\t1001\t10;60;2000;577;1;qc\n");
  r = collect(edge, out.file("edge2.vcf"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Without it the QC-failed reads get none, yet still count as the
  // neighbour that shares a 5' key.
  EXPECT_EQ(run_shell("grep -v '^#' " + q(out.file("edge2.vcf")) + " | cut -f1,2,8").out,
            "chr1\t2\t1049;1050;2000;145;1;neg\n");

  // Dedup --fun score_info writes the same file, byte for byte.
  const std::string same = out.file("same.vcf.gz");
  r = dedup(in, {"--fun", "score_info", "--score_info_reduce", "0"}, same);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(same), read_file(all));
}


// A generated BAM (scripts/make_dedup_sam.py) marked once by Picard
// MarkDuplicates with its defaults; the tests below hold both passes to it.
class DedupPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // The input and Picard's marking of it depend on the generator only:
    // made once per build tree (each test runs in a process of its own)
    // under a lock, and linked into this process's directory.
    const std::string script = std::string(QM_SOURCE_DIR) + "/scripts/make_dedup_sam.py";
    const std::string cache = std::string(QM_BINARY_DIR) + "/dedup-peers-data";
    const std::string picard = have_tool("PicardCommandLine")
                                   ? "PicardCommandLine MarkDuplicates I=in.bam O=picard.bam M=picard.txt"
                                     " VALIDATION_STRINGENCY=SILENT > picard.log 2>&1"
                                   : "true";
    ProcessResult r = run_shell(
        "mkdir -p " + q(cache) + " && flock " + q(cache + ".lock") + " sh -c " +
        q("cmp -s " + script + " " + cache + "/script || { rm -rf " + cache + "/* && cd " + cache +
          " && python3 " + script + " ref.fa raw.sam 11 3000 && samtools faidx ref.fa && samtools sort -o in.bam"
          " raw.sam 2>/dev/null && samtools index in.bam && { " + picard + " || true; } && cp " + script +
          " script; }"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"ref.fa", "ref.fa.fai", "in.bam", "in.bam.bai", "picard.bam", "picard.txt"})
      (void)run_shell("ln -s " + q(cache + "/" + f) + " " + q(dir->file(f)));
    picardOk = !read_file(dir->file("picard.txt")).empty();
    r = collectAndMark(1, "s1.vcf.gz", {"--metrics", dir->file("m1.txt")}, "out1.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    firstErr = new std::string(r.err);
  }
  static void TearDownTestSuite() {
    delete dir;
    delete firstErr;
  }

  static ProcessResult collectAndMark(int threads, const std::string& scoreInfo, const std::vector<std::string>& words,
                                      const std::string& output, const std::vector<std::string>& driverWords = {}) {
    std::vector<std::string> base = {QM_DRIVER_PATH, "-t", std::to_string(threads), "-r", dir->file("ref.fa"),
                                     "-i", dir->file("in.bam")};
    base.insert(base.end(), driverWords.begin(), driverWords.end());
    std::vector<std::string> c = base;
    c.insert(c.end(), {"--algo", "LocusCollector", dir->file(scoreInfo)});
    ProcessResult r = run_process(c);
    if (r.status != 0) return r;
    std::vector<std::string> d = base;
    d.insert(d.end(), {"--algo", "Dedup", "--score_info", dir->file(scoreInfo)});
    d.insert(d.end(), words.begin(), words.end());
    d.push_back(dir->file(output));
    return run_process(d);
  }

  static TempDir* dir;
  static bool picardOk;
  static std::string* firstErr;
};
TempDir* DedupPeers::dir = nullptr;
bool DedupPeers::picardOk = false;
std::string* DedupPeers::firstErr = nullptr;

TEST_F(DedupPeers, FlagsAndMetricsMatchPicard) {
  if (!picardOk) GTEST_SKIP() << "PicardCommandLine not available";
  const std::set<std::string> ours = duplicate_keys(dir->file("out1.bam"));
  const std::set<std::string> picard = duplicate_keys(dir->file("picard.bam"));
  ASSERT_FALSE(picard.empty());
  std::vector<std::string> onlyOurs, onlyPicard;
  for (const std::string& k : ours)
    if (!picard.count(k)) onlyOurs.push_back(k);
  for (const std::string& k : picard)
    if (!ours.count(k)) onlyPicard.push_back(k);
  EXPECT_TRUE(onlyOurs.empty() && onlyPicard.empty())
      << onlyOurs.size() << " only ours, e.g. " << (onlyOurs.empty() ? "" : onlyOurs[0]) << "; "
      << onlyPicard.size() << " only Picard's, e.g. " << (onlyPicard.empty() ? "" : onlyPicard[0]);
  // Every other field is the input's.
  EXPECT_EQ(records_without_dup_flag(dir->file("out1.bam")), samrun::records(dir->file("in.bam")));

  MetricsTable want = metrics_table(dir->file("picard.txt"));
  MetricsTable got = metrics_table(dir->file("m1.txt"));
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [library, row] : want) {
    SCOPED_TRACE(library);
    ASSERT_TRUE(got.count(library));
    for (const char* column : {"UNPAIRED_READS_EXAMINED", "READ_PAIRS_EXAMINED", "SECONDARY_OR_SUPPLEMENTARY_RDS",
                               "UNMAPPED_READS", "UNPAIRED_READ_DUPLICATES", "READ_PAIR_DUPLICATES",
                               "READ_PAIR_OPTICAL_DUPLICATES"})
      EXPECT_EQ(got[library][column], row.at(column)) << column;
    EXPECT_NEAR(std::atof(got[library]["PERCENT_DUPLICATION"].c_str()),
                std::atof(row.at("PERCENT_DUPLICATION").c_str()), 1e-6);
    EXPECT_NEAR(std::atof(got[library]["ESTIMATED_LIBRARY_SIZE"].c_str()),
                std::atof(row.at("ESTIMATED_LIBRARY_SIZE").c_str()), 1.0);
  }
}

// samtools markdup keeps no libraries apart: compared on one library.
TEST_F(DedupPeers, SamtoolsMarkdupFindsTheSameDuplicates) {
  const std::string d = q(dir->path());
  ProcessResult r = run_shell("cd " + d + " && samtools view -b -l libD -o libD.bam in.bam && samtools index libD.bam"
                              " && samtools collate -O libD.bam | samtools fixmate -m - - | samtools sort -"
                              " 2>/dev/null | samtools markdup -s - st.bam 2>&1 >/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  auto stat = [&](const std::string& label) {
    size_t at = r.out.find(label + ": ");
    return at == std::string::npos ? -1L : std::atol(r.out.c_str() + at + label.size() + 2);
  };
  std::vector<std::string> argv = {QM_DRIVER_PATH, "-r", dir->file("ref.fa"), "-i", dir->file("libD.bam")};
  std::vector<std::string> c = argv, m = argv;
  c.insert(c.end(), {"--algo", "LocusCollector", dir->file("libD.vcf.gz")});
  m.insert(m.end(), {"--algo", "Dedup", "--score_info", dir->file("libD.vcf.gz"), dir->file("libD.out.bam")});
  ASSERT_EQ(run_process(c).status, 0);
  ASSERT_EQ(run_process(m).status, 0);
  long dupPairReads = 0, dupSingles = 0;
  for (const std::string& l : lines(samrun::records(dir->file("libD.out.bam"), "-f 1024 -F 0x900"))) {
    const int flag = std::atoi(fields(l)[1].c_str());
    ((flag & 0x1) && !(flag & 0x8) ? dupPairReads : dupSingles) += 1;
  }
  EXPECT_GT(dupPairReads, 0);
  EXPECT_EQ(stat("DUPLICATE PAIR"), dupPairReads) << r.out;
  EXPECT_EQ(stat("DUPLICATE SINGLE"), dupSingles) << r.out;
  EXPECT_EQ(duplicate_keys(dir->file("libD.out.bam")), duplicate_keys(dir->file("st.bam")));
}

TEST_F(DedupPeers, RemovalLeavesOutExactlyTheMarkedReads) {
  ProcessResult r = collectAndMark(2, "s2.vcf.gz", {"--rmdup"}, "rm.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string kept;
  for (const std::string& l : lines(samrun::records(dir->file("out1.bam"), "-F 1024"))) kept += l + "\n";
  EXPECT_EQ(samrun::records(dir->file("rm.bam")), kept);
}

TEST_F(DedupPeers, ThreadsAndShardSizesChangeNothing) {
  const std::string records = samrun::records(dir->file("out1.bam"));
  const std::string scoreInfo = run_shell("zcat " + q(dir->file("s1.vcf.gz"))).out;
  const std::string metrics = body(dir->file("m1.txt"));
  struct Case {
    const char* name;
    int threads;
    std::vector<std::string> driverWords;
  } cases[] = {
      {"4 threads", 4, {}},
      {"8 threads", 8, {}},
      {"shards of 10000", 3, {"--traverse_param", "10000"}},
      {"shards of 1000", 3, {"--traverse_param", "1000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = collectAndMark(c.threads, "t.vcf.gz", {"--metrics", dir->file("t.txt")}, "t.bam", c.driverWords);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samrun::records(dir->file("t.bam")), records);
    EXPECT_EQ(run_shell("zcat " + q(dir->file("t.vcf.gz"))).out, scoreInfo);
    EXPECT_EQ(body(dir->file("t.txt")), metrics);
  }
}

TEST_F(DedupPeers, NameListsRoundTrip) {
  struct Case {
    const char* name;
    const char* list;
  } cases[] = {{"text", "names.txt"}, {"lmdb", "names.db"}};
  const std::set<std::string> marked = duplicate_keys(dir->file("out1.bam"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = collectAndMark(3, "n.vcf.gz", {"--output_dup_read_name"}, c.list);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    if (std::string(c.list).find(".db") != std::string::npos) {
      ProcessResult dump = run_shell("mdb_dump -n -p " + q(dir->file(c.list)));
      ASSERT_EQ(dump.status, 0) << dump.err;
      bool data = false;
      for (const std::string& l : lines(dump.out)) {
        if (l == "HEADER=END") data = true;
        else if (l == "DATA=END") data = false;
        else if (data && !l.empty() && l[0] == ' ' && l != " ") names.insert(l.substr(1));
      }
    } else {
      for (const std::string& l : lines(read_file(dir->file(c.list)))) names.insert(l);
    }
    // Both reads of a marked pair are listed under their one name.
    std::set<std::string> expected;
    for (const std::string& k : marked) expected.insert(k.substr(0, k.rfind('/')));
    EXPECT_EQ(names, expected);
  }
  // Fed back, the list flags the same primary alignments; it also flags
  // the other records of those names (secondary, supplementary, an
  // unmapped mate), which carry the same name.
  for (const char* list : {"names.txt", "names.db"}) {
    SCOPED_TRACE(list);
    for (bool rmdup : {false, true}) {
      std::vector<std::string> argv = {QM_DRIVER_PATH, "-t", "2", "-r", dir->file("ref.fa"), "-i", dir->file("in.bam"),
                                       "--algo", "Dedup", "--dup_read_name", dir->file(list)};
      if (rmdup) argv.push_back("--rmdup");
      argv.push_back(dir->file("nl.bam"));
      ProcessResult r = run_process(argv);
      ASSERT_EQ(r.status, 0) << r.err;
      if (!rmdup) {
        EXPECT_EQ(duplicate_keys(dir->file("nl.bam"), "-F 0x904"), duplicate_keys(dir->file("out1.bam"), "-F 0x904"));
        EXPECT_EQ(records_without_dup_flag(dir->file("nl.bam")), samrun::records(dir->file("in.bam")));
      } else {
        EXPECT_EQ(samrun::column(dir->file("nl.bam"), "-f1", "-F 0x904"),
                  samrun::column(dir->file("out1.bam"), "-f1", "-F 0xD04"));
      }
    }
  }
}

TEST_F(DedupPeers, CutRunsMergeToTheWholeRunsMetrics) {
  const std::vector<std::vector<std::string>> pieces = {
      {"--shard", "chr1:1-100000"}, {"--shard", "chr1:100001-200000"}, {"--shard", "chr2"},
      {"--shard", "NO_COOR"}};
  std::vector<std::string> merge = {QM_DRIVER_PATH, "--algo", "Dedup", "--merge", dir->file("merged.txt")};
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(pieces[i][1]);
    const std::string part = dir->file("part" + std::to_string(i) + ".txt");
    std::vector<std::string> argv = {QM_DRIVER_PATH, "-t", "2", "-r", dir->file("ref.fa"), "-i", dir->file("in.bam")};
    argv.insert(argv.end(), pieces[i].begin(), pieces[i].end());
    argv.insert(argv.end(), {"--algo", "Dedup", "--score_info", dir->file("s1.vcf.gz"), "--metrics", part,
                             dir->file("piece" + std::to_string(i) + ".bam")});
    ProcessResult r = run_process(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    merge.push_back(part);
  }
  ProcessResult r = run_process(merge);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(dir->file("merged.txt")), body(dir->file("m1.txt")));
}

// Choices of marking that other tools make differently: a record without
// qualities scores nothing, hard clips stay outside the 5' end, a
// duplicate flag from the input stays, QC-failed reads get their column,
// and a fragment at a pair's end is a duplicate whatever its score.
TEST_F(DedupRun, MarkingRulesOnHandWrittenPairs) {
  const std::string in = bam(
      "in.bam",
      read("qa", 99, "chr1", 1001, "50M", "=", 1201, 250, '*') + read("qb", 99, "chr1", 1001, "50M", "=", 1201, 250, '0') +
      read("qa", 147, "chr1", 1201, "50M", "=", 1001, -250, '*') +
      read("qb", 147, "chr1", 1201, "50M", "=", 1001, -250, '0') +
      read("ha", 99, "chr1", 2001, "5H50M", "=", 2201, 250, '5') +
      read("hb", 99, "chr1", 2001, "50M", "=", 2201, 250, 'I') +
      read("ha", 147, "chr1", 2201, "50M", "=", 2001, -250, '5') +
      read("hb", 147, "chr1", 2201, "50M", "=", 2001, -250, 'I') +
      read("da", 1123, "chr1", 3001, "50M", "=", 3201, 250, 'I') +
      read("da", 1171, "chr1", 3201, "50M", "=", 3001, -250, 'I') +
      read("pe", 99, "chr1", 3501, "50M", "=", 3701, 250, '0') + read("fr", 0, "chr1", 3501, "50M", "*", 0, 0, 'I') +
      read("pe", 147, "chr1", 3701, "50M", "=", 3501, -250, '0') +
      read("qc", 512, "chr1", 4001, "50M", "*", 0, 0, 'I'));
  ProcessResult r = mark(in, {"--metrics", out.file("m.txt")}, out.file("out.bam"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(duplicate_keys(out.file("out.bam")),
            (std::set<std::string>{"qa/64", "qa/128", "ha/64", "ha/128", "da/64", "da/128", "fr/0"}));
  EXPECT_NE(r.err.find("Dedup: 2 reads came flagged as duplicates and were not found so; their flag is kept"),
            std::string::npos)
      << r.err;
  const std::string metrics = read_file(out.file("m.txt"));
  EXPECT_NE(metrics.find("\tREAD_PAIRS_EXAMINED\tQCFAIL_READS\t"), std::string::npos);
  EXPECT_NE(metrics.find("\nL1\t1\t6\t1\t0\t0\t1\t2\t0\t0.384615\t"), std::string::npos) << metrics;
  // Removal leaves out the reads found here, and keeps the flagged input.
  r = mark(in, {"--rmdup"}, out.file("rm.bam"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(samrun::column(out.file("rm.bam"), "-f1"), "qb qb hb hb da da pe pe qc");
}

// A look-behind shorter than the look-ahead would leave reads of no step.
TEST_F(DedupPeers, AShortLookBehindLosesNoRead) {
  std::vector<std::string> base = {QM_DRIVER_PATH, "-t", "3", "-r", dir->file("ref.fa"), "-i", dir->file("in.bam")};
  std::vector<std::string> c = base, d = base;
  c.insert(c.end(), {"--algo", "LocusCollector", "--readahead", "600", "--readbehind", "100", dir->file("rb.vcf.gz")});
  d.insert(d.end(), {"--algo", "Dedup", "--readahead", "600", "--readbehind", "100", "--score_info",
                     dir->file("rb.vcf.gz"), dir->file("rb.bam")});
  ProcessResult r = run_process(c);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_process(d);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_shell("zcat " + q(dir->file("rb.vcf.gz"))).out, run_shell("zcat " + q(dir->file("s1.vcf.gz"))).out);
  // Every read is written once; which are duplicates may differ, since a
  // mate less than pair_start_dist_thr behind the window is not seen.
  EXPECT_EQ(records_without_dup_flag(dir->file("rb.bam")), samrun::records(dir->file("in.bam")));
}

TEST_F(DedupRun, FaultyRunsSayWhyAndFail) {
  const std::string in = bam("in.bam", read("p", 99, "chr1", 1001, "50M", "=", 1201, 250, 'I') +
                                           read("p2", 99, "chr1", 1001, "50M", "=", 1201, 250, '5') +
                                           read("p", 147, "chr1", 1201, "50M", "=", 1001, -250, 'I') +
                                           read("p2", 147, "chr1", 1201, "50M", "=", 1001, -250, '5'));
  const std::string bad = out.file("bad.vcf.gz");
  write_file(out.file("bad.vcf"), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                  "chr1\t1201\t*\t*\t*\t*\t*\t1;2;3;4\n");
  ASSERT_EQ(run_shell("bgzip -c " + q(out.file("bad.vcf")) + " > " + q(bad) + " && tabix -p vcf " + q(bad)).status, 0);
  const std::string o = out.file("o.bam");
  const std::string s = out.file("s.vcf.gz");
  ASSERT_EQ(collect(in, s).status, 0);
  const std::string base = "-r " + q(ref()) + " -i " + q(in);
  struct Case {
    const char* name;
    std::string words;
    int status;
    std::string message;
  } cases[] = {
      {"no score info", base + " --algo Dedup " + q(o), 1, "Dedup: missing score_info file"},
      {"unknown function", base + " --algo Dedup --fun mark " + q(o), 1, "Dedup: unknown function mark"},
      {"collector function", base + " --algo LocusCollector --fun dedup " + q(s), 1,
       "LocusCollector: unknown function dedup"},
      {"two outputs", base + " --algo LocusCollector " + q(s) + " " + q(o), 1,
       "LocusCollector: extra argument after output"},
      {"no output", base + " --algo LocusCollector", 1, "LocusCollector: missing output file"},
      {"interval", base + " --interval chr1 --algo Dedup --score_info " + q(bad) + " " + q(o), 1,
       "Dedup: interval not supported."},
      {"score info and name list", base + " --algo Dedup --score_info " + q(bad) + " --dup_read_name x " + q(o), 1,
       "Dedup: --score_info and --dup_read_name are exclusive"},
      {"names with mate fixing", base + " --algo Dedup --fun fixmate --output_dup_read_name --score_info " + q(bad) +
           " " + q(o), 1, "Dedup: --output_dup_read_name only goes with duplicate marking"},
      {"merge with input", base + " --algo Dedup --merge " + q(o) + " x", 1,
       "Dedup: --merge must not have input reference or bam files"},
      {"merge without parts", "--algo Dedup --merge " + q(out.file("m.txt")), 1, "Dedup: no partial files for merge"},
      {"four integers", base + " --algo Dedup --score_info " + q(bad) + " " + q(o), 255,
       "Dedup: score info fie is in incorrect format or corrupted"},
      {"metrics on a full device", base + " --algo Dedup --score_info " + q(s) + " --metrics /dev/full " + q(o), -2,
       "Dedup: Failed to close file /dev/full"},
      // The name pieces would be written beside the device: refused before
      // any read is taken.
      {"names on a full device", base + " --algo Dedup --score_info " + q(s) + " --output_dup_read_name /dev/full", 1,
       "Dedup: part files of output /dev/full would be made beside the device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " " + c.words);
    // -2: any failure status; what matters is that it is not success.
    if (c.status == -2) EXPECT_NE(r.status, 0) << r.err;
    else EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The metrics are written before the reads are finished: a run that ends
// between the two (here the metrics cannot be made: their folder is not
// there) leaves a BAM that does not look complete and no index, never a
// complete BAM without its metrics.
TEST_F(DedupRun, RunThatCannotWriteItsMetricsLeavesNoCompleteLookingBam) {
  const std::string in = bam("in.bam", read("p", 99, "chr1", 1001, "50M", "=", 1201, 250, 'I') +
                                           read("p", 147, "chr1", 1201, "50M", "=", 1001, -250, 'I'));
  const std::string o = out.file("m.bam");
  ProcessResult r = mark(in, {"--metrics", out.file("no/metrics.txt")}, o);
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(out.file("no/metrics.txt")), std::string::npos) << r.err;
  EXPECT_NE(run_shell("samtools quickcheck " + q(o)).status, 0) << "the reads look complete";
  EXPECT_FALSE(std::filesystem::exists(o + ".bai"));
}

TEST_F(DedupRun, HelpShowsTheVisibleOptions) {
  for (const char* algo : {"Dedup", "LocusCollector"}) {
    SCOPED_TRACE(algo);
    ProcessResult r = driver({"--help", "--algo", algo});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(std::string("Usage for ") + algo + ":"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--readahead"), std::string::npos) << r.err;
  }
  ProcessResult r = driver({"--help", "--algo", "Dedup"});
  for (const char* option : {"--rmdup", "--metrics", "--score_info", "--optical_dup_pix_dist", "--dup_read_name"})
    EXPECT_NE(r.err.find(option), std::string::npos) << option;
  EXPECT_NE(driver({"--help", "--algo", "LocusCollector"}).err.find("--fun"), std::string::npos);
}

// Mate fixing on damaged mate fields, held to Picard FixMateInformation:
// the mate-unmapped and mate-reverse bits and the template length of every
// record, the far pair's from its score-info line.
TEST_F(DedupRun, MateFixingMatchesPicardFixMateInformation) {
  if (!have_tool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine not available";
  const std::string in = bam(
      "in.bam",
      read("rev", 67, "chr1", 101, "50M", "=", 301, 0, 'I') +     // mate-reverse bit missing, no length
      read("rev", 147, "chr1", 301, "50M", "=", 101, 0, 'I') +
      read("far", 65, "chr1", 401, "5S45M", "=", 2001, 7, 'I') +  // far pair: wrong bits and length
      read("um", 73, "chr1", 601, "50M", "=", 651, 0, 'I') +      // its mate is not unmapped after all
      read("um", 145, "chr1", 651, "50M", "=", 601, 0, 'I') +
      read("two", 97, "chr1", 801, "50M", "chr2", 101, 300, 'I') +  // two contigs: length 0
      read("gone", 97, "chr1", 1001, "50M", "=", 1001, 120, 'I') +  // mate unmapped, flags say mapped
      read("gone", 133 | 32, "chr1", 1001, "*", "=", 1001, -120, 'I') +
      read("far", 145, "chr1", 2001, "50M", "=", 401, 0, 'I') +
      read("two", 145, "chr2", 101, "50M", "chr1", 801, -300, 'I'));
  const std::string s = out.file("fix.vcf.gz");
  ProcessResult r = collect(in, s, {"--fun", "fixmate"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = dedup(in, {"--fun", "fixmate", "--fixisize", "--score_info", s, "--metrics", out.file("m.txt")}, out.file("o.bam"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell("PicardCommandLine FixMateInformation I=" + q(in) + " O=" + q(out.file("p.bam")) +
                " VALIDATION_STRINGENCY=SILENT > " + q(out.file("p.log")) + " 2>&1");
  ASSERT_EQ(r.status, 0) << read_file(out.file("p.log"));
  auto mateFields = [](const std::string& bam) {
    std::map<std::string, std::string> m;
    for (const std::string& l : lines(samrun::records(bam))) {
      std::vector<std::string> f = fields(l);
      const int flag = std::atoi(f[1].c_str());
      m[f[0] + "/" + std::to_string(flag & 0xC0)] = std::to_string(flag & 0x28) + " " + f[8];
    }
    return m;
  };
  EXPECT_EQ(mateFields(out.file("o.bam")), mateFields(out.file("p.bam")));
  // Each changed field counted once per record: mate-unmapped bits of um
  // and gone, mate-reverse bits of rev, far, um and both gone, and every
  // template length.
  ProcessResult d = dedup(in, {"--fun", "fixmate", "--fixisize", "--score_info", s}, out.file("o2.bam"));
  for (const char* line : {"\nisize_errors 10\n", "\nr_errors 5\n", "\nu_errors 2\n"})
    EXPECT_NE(d.err.find(line), std::string::npos) << line << d.err;
}

// A name list flags or removes the mapped reads it names; an unmapped read
// it names is never a duplicate: written as it came, left out only with
// --rmdup.
TEST_F(DedupRun, NameListsAndUnmappedReads) {
  const std::string in = bam("in.bam", read("a", 0, "chr1", 101, "50M", "*", 0, 0, 'I') +
                                           read("b", 0, "chr1", 201, "50M", "*", 0, 0, 'I') +
                                           read("u", 4, "*", 0, "*", "*", 0, 0, 'I') +
                                           read("v", 4, "*", 0, "*", "*", 0, 0, 'I'));
  write_file(out.file("names.txt"), "# listed\na\nu\n");
  ProcessResult r = dedup(in, {"--dup_read_name", out.file("names.txt")}, out.file("o.bam"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(samrun::column(out.file("o.bam"), "-f1,2"), "a\t1024 b\t0 u\t4 v\t4");
  r = dedup(in, {"--dup_read_name", out.file("names.txt"), "--rmdup"}, out.file("r.bam"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(samrun::column(out.file("r.bam"), "-f1"), "b v");
}

}  // namespace
