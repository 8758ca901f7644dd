// CNV's panel of normals through whole driver runs: five normals' reads
// into a panel file with its progress lines, QC pass and debug files; the
// file's layout as h5ls lists it, its numbers against R; the same file for
// any thread count and run; the panel given back with --pon (its raw
// targets counted, a foreign table refused, the dump); and the limits that
// stop creation, from hand-made count tables.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const int kLen1 = 20000, kLen2 = 8000;
const char kTableHead[] = "##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname";

uint32_t next(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The data sets h5ls lists, with their dimensions.
std::map<std::string, std::string> data_sets(const std::string& listing) {
  std::map<std::string, std::string> out;
  std::istringstream in(listing);
  std::string line;
  const std::regex row(R"((\S+)\s+Dataset \{([^}]*)\})");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, row)) out[m[1]] = m[2];
  return out;
}

// The segment file's lines: sample, contig, start, end, probes, mean, call.
struct SegLine {
  std::string sample, contig;
  int start, end, probes;
  double mean;
  std::string call;
};

std::vector<SegLine> seg_lines(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call");
  std::vector<SegLine> out;
  const std::regex row(R"(([^\t]+)\t([^\t]+)\t(\d+)\t(\d+)\t(\d+)\t(\d+\.\d{6})\t([-+0]))");
  std::smatch m;
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, m, row)) << line;
    if (m.empty()) continue;
    out.push_back({m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stod(m[6]), m[7]});
  }
  return out;
}

class CnvPon : public testing::Test {
 protected:
  // Five normals, n1..n5, one BAM each: 25 targets (18 on c1, 7 on c2),
  // about 200 reads per target scaled by a target efficiency and a sample
  // depth, with seeded noise.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string c1 = samrun::bases(kLen1, 21), c2 = samrun::bases(kLen2, 22);
    ASSERT_TRUE(samrun::write_reference(dir_->file("ref.fa"), {{"c1", c1}, {"c2", c2}}));
    std::string bed;
    struct T {
      std::string contig;
      int start;
    };
    std::vector<T> targets;
    for (int k = 0; k < 18; ++k) targets.push_back({"c1", 500 + 1000 * k});
    for (int k = 0; k < 7; ++k) targets.push_back({"c2", 500 + 1000 * k});
    for (size_t i = 0; i < targets.size(); ++i)
      bed += targets[i].contig + "\t" + std::to_string(targets[i].start) + "\t" +
             std::to_string(targets[i].start + 150) + "\tT" + std::to_string(i) + "\n";
    write_file(dir_->file("t.bed"), bed);
    uint32_t seed = 99;
    std::vector<double> efficiency;
    for (size_t i = 0; i < targets.size(); ++i) efficiency.push_back(0.6 + (next(seed) % 1000) / 1000.0);
    std::string make = "cd " + q(dir_->path());
    // The sixth sample, t1, is a tumour: half again the copies over c1's
    // targets 4 to 11, half the copies over c2's last five.
    for (int s = 1; s <= 6; ++s) {
      const bool tumour = s == 6;
      const std::string name = tumour ? "t1" : "n" + std::to_string(s);
      const double depth = tumour ? 1.1 : 0.8 + 0.1 * s;
      std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" + std::to_string(kLen1) + "\n@SQ\tSN:c2\tLN:" +
                        std::to_string(kLen2) + "\n@RG\tID:" + name + "\tSM:" + name + "\n";
      int r = 0;
      for (size_t i = 0; i < targets.size(); ++i) {
        const double noise = 0.95 + (next(seed) % 1000) / 10000.0;
        const double ratio = !tumour ? 1.0 : i >= 4 && i <= 11 ? 1.5 : i >= 20 ? 0.5 : 1.0;
        const int reads = int(200 * efficiency[i] * depth * noise * ratio);
        const std::string& seq = targets[i].contig == "c1" ? c1 : c2;
        for (int k = 0; k < reads; ++k) {
          const int start = targets[i].start - 40 + int(next(seed) % 180);
          sam += "r" + std::to_string(r++) + "\t0\t" + targets[i].contig + "\t" + std::to_string(start + 1) +
                 "\t60\t50M\t*\t0\t0\t" + seq.substr(start, 50) + "\t*\tRG:Z:" + name + "\n";
        }
      }
      write_file(dir_->file(name + ".sam"), sam);
      make += " && samtools sort -o " + name + ".bam " + name + ".sam 2>/dev/null && samtools index " + name + ".bam";
    }
    ASSERT_EQ(run_shell(make).status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // `driver WORDS` in a fresh folder beside the inputs.
  ProcessResult driver(const std::string& words) {
    return run_shell("cd " + q(work_.path()) + " && " + q(QM_DRIVER_PATH) + " " + words);
  }
  std::string in(const std::string& name) const { return q(dir_->file(name)); }
  std::string normals() const {
    std::string words = "-r " + in("ref.fa");
    for (int s = 1; s <= 5; ++s) words += " -i " + in("n" + std::to_string(s) + ".bam");
    return words;
  }
  std::string out(const std::string& name) const { return work_.file(name); }

  static TempDir* dir_;
  TempDir work_;
};

TempDir* CnvPon::dir_ = nullptr;

TEST_F(CnvPon, FiveNormalsMakeAPanelFile) {
  ProcessResult r = driver(normals() + " --algo CNV --target " + in("t.bed") + " --create_pon pon.h5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(out("pon.h5.targetWeights")));
  const std::regex lines(
      "[^]*Starting QC with 5 eigen-samples\\.\n"
      "SVD is done\\. Starting to apply PoN to calculate tangent normals\\.\n"
      "Tangent normals and target variances are calculated\\.\nStarting to identify suspicious samples\\.\n"
      "[^]*SVD is done with [1-5] eigen-samples\\. Starting to apply PoN to calculate tangent normals\\.\n"
      "Calculating target variances\\.\n"
      "Saving panel of normals to pon\\.h5\\.\n[^]*");
  EXPECT_TRUE(std::regex_match(r.err, lines)) << r.err;
  EXPECT_EQ(r.err.find("sample columns are removed"), std::string::npos) << r.err;
  // Debug files come only with the debug level.
  EXPECT_FALSE(exists(out("pon.h5.tn.tsv")));
  EXPECT_FALSE(exists(out("pon.h5.QC.norm.txt")));

  if (!have_tool("h5ls")) GTEST_SKIP() << "no h5ls";
  ProcessResult ls = run_process({"h5ls", "-r", out("pon.h5")});
  ASSERT_EQ(ls.status, 0) << ls.err;
  std::map<std::string, std::string> sets = data_sets(ls.out);
  ASSERT_EQ(sets.size(), 18u) << ls.out;
  // The shapes agree with one another: S and T of each matrix, E, K.
  const std::string tf = sets["/target_factors/values"], tl = sets["/target_variances/block0_values"];
  const int TF = std::stoi(tf), TL = std::stoi(tl);
  EXPECT_GE(TF, TL);
  EXPECT_GE(TL, 5);
  EXPECT_EQ(sets["/raw_targets/index"], "25");
  EXPECT_EQ(sets["/raw_targets/block0_values"], "75");
  EXPECT_EQ(sets["/targets/block0_values"], std::to_string(3 * TF));
  EXPECT_EQ(sets["/target_factors/index"], tf);
  EXPECT_EQ(sets["/log_normals_targets/block0_values"], std::to_string(3 * TL));
  EXPECT_EQ(sets["/reduced_pon/axis1"], tl);
  EXPECT_EQ(sets["/fnt_control_matrix/block0_values"], "5, " + tf);
  EXPECT_EQ(sets["/fnt_control_matrix/axis0"], "5");
  EXPECT_EQ(sets["/log_normals/block0_values"], "5, " + tl);
  EXPECT_EQ(sets["/log_normals/block0_items"], "5");
  EXPECT_EQ(sets["/log_normals_pinv/block0_values"], "5, " + tl);
  EXPECT_EQ(sets["/log_normals_singular_values/block0_values"], "5");
  const std::string e = sets["/reduced_pon/block0_values"];
  EXPECT_EQ(e.substr(e.find(',')), ", " + tl);
  EXPECT_EQ(sets["/reduced_pon_pinv/block0_values"], e);
  EXPECT_EQ(sets["/version/values"], "1");
  EXPECT_EQ(sets["/num_target_cols/values"], "1");
  ProcessResult dump = run_process({"h5dump", "-d", "/fnt_control_matrix/axis0", out("pon.h5")});
  EXPECT_NE(dump.out.find("(0): \"n1\", \"n2\", \"n3\", \"n4\", \"n5\""), std::string::npos) << dump.out;
}

TEST_F(CnvPon, NoQcAndDebugFiles) {
  ProcessResult plain = driver(normals() + " --algo CNV --target " + in("t.bed") + " --no_qc --create_pon pon.h5");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("Starting QC"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find("suspicious samples"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("Saving panel of normals to pon.h5.\n"), std::string::npos) << plain.err;

  ProcessResult debug = driver(normals() + " --algo CNV --target " + in("t.bed") + " --debug 1 --create_pon pon.h5");
  ASSERT_EQ(debug.status, 0) << debug.err;
  EXPECT_NE(debug.err.find("Saving QC results into pon.h5.QC.*.\n"), std::string::npos) << debug.err;
  const char* dumps[] = {"_inverse.txt",          "_reduced_counts.txt", "_reduced_counts_inverse.txt",
                         "_singular.txt",         "_targetVar.txt",      "_targetFactor.txt",
                         "_logNormTargetList.txt", "_rawTargetList.txt",  "_targetList.txt"};
  for (const std::string prefix : {"pon.h5.QC", "pon.h5"}) {
    SCOPED_TRACE(prefix);
    for (const char* suffix : dumps) EXPECT_TRUE(exists(out(prefix + suffix))) << suffix;
    for (const char* suffix : {".tn.tsv", ".betaHats.txt", ".preTangent.txt"})
      EXPECT_TRUE(exists(out(prefix + suffix))) << suffix;
  }
  EXPECT_TRUE(exists(out("pon.h5.QC.logNorm.txt")));
  EXPECT_TRUE(exists(out("pon.h5.QC.norm.txt")));
  // Raw targets as padded, starts 1-based.
  EXPECT_EQ(read_file(out("pon.h5_rawTargetList.txt")).rfind("c1\t251\t900\tT0\n", 0), 0u);
  EXPECT_EQ(read_file(out("pon.h5.tn.tsv")).substr(0, 38), "contig\tstart\tstop\tname\tn1\tn2\tn3\tn4\tn5\n");
}

TEST_F(CnvPon, TheSameFileForAnyThreadsAndRun) {
  if (!have_tool("h5dump")) GTEST_SKIP() << "no h5dump";
  std::string first;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(threads);
    const std::string name = std::string("t") + threads + ".h5";
    ProcessResult r = driver("-t " + std::string(threads) + " " + normals() + " --algo CNV --target " + in("t.bed") +
                             " --create_pon " + name);
    ASSERT_EQ(r.status, 0) << r.err;
    ProcessResult dump = run_process({"h5dump", out(name)});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::string text = dump.out.substr(dump.out.find('\n'));  // past the file name
    if (first.empty()) first = text;
    EXPECT_EQ(text, first);
  }
  ProcessResult again = driver("-t 4 " + normals() + " --algo CNV --target " + in("t.bed") + " --create_pon again.h5");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(out("again.h5")), read_file(out("t4.h5")));
}

TEST_F(CnvPon, StoredNumbersAgreeWithR) {
  if (!have_tool("h5dump") || !have_tool("Rscript")) GTEST_SKIP() << "no h5dump or Rscript";
  ProcessResult r = driver(normals() + " --algo CNV --target " + in("t.bed") + " --create_pon pon.h5");
  ASSERT_EQ(r.status, 0) << r.err;
  // Each data set's values as R reads them: one number per line.
  for (const char* set : {"/log_normals/block0_values", "/log_normals_singular_values/block0_values",
                          "/log_normals_pinv/block0_values", "/reduced_pon/block0_values",
                          "/reduced_pon_pinv/block0_values"}) {
    std::string file = std::string(set).substr(1);
    file = file.substr(0, file.find('/')) + ".txt";
    ProcessResult d = run_process({"h5dump", "-m", "%.17g", "-y", "-w", "1", "-d", set, "-o", out(file), out("pon.h5")});
    ASSERT_EQ(d.status, 0) << d.err;
  }
  ProcessResult ls = run_process({"h5ls", out("pon.h5/log_normals/block0_values"), out("pon.h5/reduced_pon/block0_values")});
  const std::regex dims(R"(\{(\d+), (\d+)\})");
  std::sregex_iterator it(ls.out.begin(), ls.out.end(), dims);
  const std::string S = (*it)[1], T = (*it)[2];
  const std::string E = (*++it)[1];
  // Stored row-major: R fills by column, so each file is read as its transpose.
  const std::string script =
      "v <- function(f) { x <- gsub('[ ,]', '', readLines(f)); as.numeric(x[x != '']) };"
      "m <- function(f, rows, cols) t(matrix(v(f), nrow=cols, ncol=rows));"
      "A <- t(m('log_normals.txt', " + S + ", " + T + "));"          // targets x samples
      "d <- v('log_normals_singular_values.txt');"
      "P <- m('log_normals_pinv.txt', " + S + ", " + T + ");"        // samples x targets
      "R <- t(m('reduced_pon.txt', " + E + ", " + T + "));"          // targets x eigen-samples
      "Q <- m('reduced_pon_pinv.txt', " + E + ", " + T + ");"
      "s <- svd(A)$d;"
      "cat(max(abs(d - s) / s), max(abs(A %*% P %*% A - A)), max(abs(R %*% Q %*% R - R)), '\\n')";
  write_file(out("peer.R"), script);
  ProcessResult peer = run_shell("cd " + q(work_.path()) + " && Rscript peer.R");
  ASSERT_EQ(peer.status, 0) << peer.err;
  std::istringstream values(peer.out);
  double singular = 1, pinv = 1, reduced = 1;
  values >> singular >> pinv >> reduced;
  EXPECT_LT(singular, 1e-9) << peer.out;
  EXPECT_LT(pinv, 1e-9) << peer.out;
  EXPECT_LT(reduced, 1e-9) << peer.out;
}

TEST_F(CnvPon, APanelGivenBack) {
  ProcessResult made = driver(normals() + " --algo CNV --target " + in("t.bed") + " --create_pon pon.h5");
  ASSERT_EQ(made.status, 0) << made.err;
  // Counting over the panel's raw targets gives the creation run's table.
  ProcessResult counted = driver(normals() + " --algo CNV --pon pon.h5 --dump_pon --create_coverage out.tsv");
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(read_file(out("out.tsv")), read_file(out("pon.h5.targetWeights")));
  for (const char* suffix : {"_inverse.txt", "_reduced_counts.txt", "_reduced_counts_inverse.txt", "_singular.txt",
                             "_targetVar.txt", "_targetFactor.txt", "_logNormTargetList.txt", "_rawTargetList.txt",
                             "_targetList.txt"})
    EXPECT_TRUE(exists(out(std::string("out.tsv.pon") + suffix))) << suffix;

  // A table over the same targets passes; one over others is refused.
  ProcessResult same = driver("-r " + in("ref.fa") + " --algo CNV --coverage out.tsv --pon pon.h5 --create_coverage again.tsv");
  EXPECT_EQ(same.status, 0) << same.err;
  std::string other = read_file(out("out.tsv"));
  other.replace(other.find("\tT3\t"), 4, "\tX3\t");
  write_file(out("other.tsv"), other);
  ProcessResult refused =
      driver("-r " + in("ref.fa") + " --algo CNV --coverage other.tsv --pon pon.h5 --create_coverage refused.tsv");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("ERROR: Target list in Coverage file does not match that in the Panel of Normals."),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(exists(out("refused.tsv")));

  // A text file is no panel: nothing is written.
  ProcessResult text = driver(normals() + " --algo CNV --pon out.tsv --create_coverage none.tsv");
  EXPECT_NE(text.status, 0);
  EXPECT_NE(text.err.find("Error: CNV: Failed to open file out.tsv: "), std::string::npos) << text.err;
  EXPECT_FALSE(exists(out("none.tsv")));

  // A normal called against its own panel: the table, the tangent table
  // and the segments, every segment mean near 1 (the calls follow the
  // spread of the sample's own residuals, tiny here).
  ProcessResult call = driver("-r " + in("ref.fa") + " -i " + in("n1.bam") + " --algo CNV --pon pon.h5 call.seg");
  ASSERT_EQ(call.status, 0) << call.err;
  EXPECT_TRUE(exists(out("call.seg.targetWeights")));
  EXPECT_TRUE(exists(out("call.seg.tn.tsv")));
  const std::vector<SegLine> segs = seg_lines(read_file(out("call.seg")));
  ASSERT_FALSE(segs.empty());
  for (const SegLine& seg : segs) {
    EXPECT_EQ(seg.sample, "n1");
    EXPECT_NEAR(seg.mean, 1.0, 0.05) << seg.contig << ":" << seg.start;
  }
}

TEST_F(CnvPon, ATumourCalledAgainstThePanel) {
  ASSERT_EQ(driver(normals() + " --algo CNV --target " + in("t.bed") + " --create_pon pon.h5").status, 0);
  const std::string tumour = "-r " + in("ref.fa") + " -i " + in("t1.bam") + " --algo CNV --pon pon.h5 ";
  ProcessResult r = driver(tumour + "out.seg");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(out("out.seg.targetWeights")));
  EXPECT_FALSE(exists(out("out.segfnt.txt")));
  EXPECT_FALSE(exists(out("out.seg.betaHats.txt")));

  // The tangent table: the panel's targets in their order, 1-based starts
  // of the padded targets (T<k> starts at 500 + 1000 k less 250).
  std::istringstream tn(read_file(out("out.seg.tn.tsv")));
  std::string line;
  std::getline(tn, line);
  EXPECT_EQ(line, "contig\tstart\tstop\tname\tt1");
  int rows = 0, lastIndex = -1;
  std::string lastContig = "c1";
  while (std::getline(tn, line)) {
    std::istringstream f(line);
    std::string contig, start, stop, name, value;
    f >> contig >> start >> stop >> name >> value;
    const int k = std::stoi(name.substr(1));
    EXPECT_EQ(start, std::to_string((k < 18 ? 500 + 1000 * k : 500 + 1000 * (k - 18)) - 250 + 1)) << line;
    EXPECT_EQ(stop, std::to_string(std::stoi(start) - 1 + 650)) << line;
    EXPECT_GT(k, lastIndex) << line;
    lastIndex = k;
    ++rows;
  }
  EXPECT_GE(rows, 15);
  EXPECT_LT(rows, 25);  // the panel drops the targets of lowest median

  // Segments in reference order: the gain on c1 (T4 to T11) and the loss
  // on c2 called, the rest neutral.
  const std::vector<SegLine> segs = seg_lines(read_file(out("out.seg")));
  ASSERT_FALSE(segs.empty());
  std::string calls;
  int probes = 0;
  for (const SegLine& s : segs) {
    EXPECT_EQ(s.sample, "t1");
    calls += s.contig + s.call + " ";
    probes += s.probes;
    // Each call on the side of its mean.
    if (s.call == "+") {
      EXPECT_GT(s.mean, 1.2);
    } else if (s.call == "-") {
      EXPECT_LT(s.mean, 0.8);
    }
  }
  EXPECT_EQ(probes, rows);
  // c2's neutral start keeps a single target after the panel's filter,
  // too few for a segment of its own: it joins the loss.
  EXPECT_EQ(calls, "c10 c1+ c10 c2- ") << read_file(out("out.seg"));
  const SegLine& gain = segs[1];
  EXPECT_EQ(gain.start, 500 + 4000 - 250 + 1);
  EXPECT_EQ(gain.end, 500 + 11000 + 150 + 250);

  // The counts written by the run stand in for the reads: the same files.
  ProcessResult table =
      driver("-r " + in("ref.fa") + " --algo CNV --coverage out.seg.targetWeights --pon pon.h5 again.seg");
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(read_file(out("again.seg")), read_file(out("out.seg")));
  EXPECT_EQ(read_file(out("again.seg.tn.tsv")), read_file(out("out.seg.tn.tsv")));
  EXPECT_EQ(read_file(out("again.seg.targetWeights")), read_file(out("out.seg.targetWeights")));
}

TEST_F(CnvPon, CallingDebugFilesAndThreads) {
  ASSERT_EQ(driver(normals() + " --algo CNV --target " + in("t.bed") + " --create_pon pon.h5").status, 0);
  const std::string tumour = "-r " + in("ref.fa") + " -i " + in("t1.bam") + " --algo CNV --pon pon.h5 ";
  ProcessResult one = driver("-t 1 " + tumour + "--debug 1 d1.seg");
  ASSERT_EQ(one.status, 0) << one.err;
  // The factor-normalised counts are named without a dot.
  for (const char* f : {"d1.segfnt.txt", "d1.seg.betaHats.txt", "d1.seg.preTangent.txt"})
    EXPECT_TRUE(exists(out(f))) << f;
  EXPECT_NE(one.err.find("Filtering threshold to call variant: "), std::string::npos) << one.err;
  for (const char* threads : {"4", "8"}) {
    SCOPED_TRACE(threads);
    const std::string name = std::string("d") + threads + ".seg";
    ASSERT_EQ(driver(std::string("-t ") + threads + " " + tumour + "--debug 1 " + name).status, 0);
    for (const char* suffix : {"", ".tn.tsv", ".targetWeights", ".betaHats.txt", ".preTangent.txt"})
      EXPECT_EQ(read_file(out(name + suffix)), read_file(out(std::string("d1.seg") + suffix))) << suffix;
    EXPECT_EQ(read_file(out(std::string("d") + threads + ".segfnt.txt")), read_file(out("d1.segfnt.txt")));
  }
}

// Count tables written by hand: 40 targets on c1 and the given sample columns.
std::string table(const std::vector<std::vector<double>>& rows) {
  std::string text = kTableHead;
  for (size_t j = 0; j < rows[0].size(); ++j) text += "\tS" + std::to_string(j);
  text += "\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    text += "c1\t" + std::to_string(400 * i) + "\t" + std::to_string(400 * i + 150) + "\tT" + std::to_string(i);
    for (double v : rows[i]) text += "\t" + std::to_string(v);
    text += "\n";
  }
  return text;
}

std::vector<std::vector<double>> noisy(int samples, uint32_t seed) {
  std::vector<std::vector<double>> rows(40, std::vector<double>(size_t(samples)));
  for (auto& row : rows)
    for (double& v : row) v = 90 + next(seed) % 21;
  return rows;
}

TEST_F(CnvPon, CreationStopsWhenTooLittleIsLeft) {
  // Each of four samples has four times the coverage over its own quarter
  // of the contig; with the outliers truncated the provisional panel cannot
  // see the steps, and every sample strays.
  std::vector<std::vector<double>> quarters = noisy(4, 5);
  for (int s = 0; s < 4; ++s)
    for (int i = 10 * s; i < 10 * s + 10; ++i) quarters[i][s] *= 4;
  write_file(out("quarters.tsv"), table(quarters));
  // Two samples only.
  write_file(out("two.tsv"), table(noisy(2, 7)));
  // Every target has one zero somewhere.
  std::vector<std::vector<double>> holes = noisy(4, 9);
  for (int i = 0; i < 40; ++i) holes[i][i % 4] = 0;
  write_file(out("holes.tsv"), table(holes));
  const struct {
    std::string words;
    std::vector<std::string> lines;
  } cases[] = {
      {"--coverage two.tsv",
       {"Only 2 samples left after filtering.\n", "Not enough samples left to create Panel of Normals. Exiting..."}},
      {"--coverage quarters.tsv --min_median_target_percentile 0 --truncate_percentile 30",
       {"Starting QC with 4 eigen-samples.\n", "4 sample columns are removed.\n",
        "All samples are removed. No samples left to create Panel of Normals. Exiting...\n",
        "All samples are removed. Cannot perform CNV PoN creation. Exiting."}},
      {"--coverage holes.tsv --max_zero_sample_percentile 100 --max_zero_target_percentile 0",
       {"All target probes are removed. Cannot perform CNV PoN creation. Exiting."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    ProcessResult r = driver("-r " + in("ref.fa") + " --algo CNV " + c.words + " --create_pon pon.h5");
    EXPECT_NE(r.status, 0);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = r.err.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << r.err;
    }
    EXPECT_FALSE(exists(out("pon.h5")));
  }
}

TEST_F(CnvPon, ASampleWithoutReadsIsFilteredNotDividedByZero) {
  std::vector<std::vector<double>> rows = noisy(6, 11);
  for (auto& row : rows) row[2] = 0;
  write_file(out("empty.tsv"), table(rows));
  ProcessResult r = driver("-r " + in("ref.fa") + " --algo CNV --coverage empty.tsv --create_pon pon.h5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Removed 1 out of 6 samples with too many zeros (>1).\n"), std::string::npos) << r.err;
  if (!have_tool("h5dump")) GTEST_SKIP() << "no h5dump";
  ProcessResult dump = run_process({"h5dump", out("pon.h5")});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out.find("nan"), std::string::npos);
  // The panel's matrix has the five samples with reads; the coverage keeps all six.
  ProcessResult ls = run_process({"h5ls", out("pon.h5/log_normals/block0_values"), out("pon.h5/fnt_control_matrix/block0_values")});
  EXPECT_TRUE(std::regex_search(ls.out, std::regex(R"(Dataset \{5, \d+\}\n.*Dataset \{6, \d+\})"))) << ls.out;
}

}  // namespace
