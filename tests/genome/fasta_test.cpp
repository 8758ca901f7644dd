/*
 * Checks FAHandle and FastaIndex on small FASTA files written to a temporary folder. random_bases
 * and fasta_text build references with a known layout, the .fai comes from samtools or is written
 * by hand, and fetch's results are compared with samtools or with the upper-cased source bases. An
 * index has to be on disk before a handle is opened, since the constructor throws InvalidArgument
 * when it is absent or malformed. Further tests pin the index lookup order, the build guess, the
 * error texts and the saved index.
 */
#include "genome/fasta.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "support/process.h"
#include "support/temp_file_test_util.h"

namespace {

struct Seq {
  std::string name;
  std::string bases;
};

// Soft-masked bases, N runs and the gap and stop symbols some references carry.
std::string random_bases(size_t n, std::mt19937& rng) {
  // sizeof counts the closing NUL, hence the - 1, which leaves 16 symbols with upper-case ACGT in
  // twice. The callers seed the generator with constants, so the bases repeat from run to run.
  static const char alphabet[] = "ACGTACGTacgtNn-*";
  std::string s(n, 'A');
  for (char& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
  return s;
}

// `width` must be above 0, or the loop over a non-empty sequence never advances. The short last
// line gets `eol` too, which matters when offsets are worked out by hand.
std::string fasta_text(const std::vector<Seq>& seqs, size_t width, const std::string& eol) {
  std::string out;
  for (const Seq& s : seqs) {
    out += ">" + s.name + " description" + eol;
    for (size_t i = 0; i < s.bases.size(); i += width) out += s.bases.substr(i, width) + eol;
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c -= 32;
  return s;
}

// Sequences samtools faidx prints for the regions, in order.
std::vector<std::string> samtools_fetch(const std::string& fa, const std::vector<std::string>& regions) {
  // All regions go into one samtools call. Results are told apart by their '>' lines, so a region
  // that prints no bases still takes its place in the list.
  std::string cmd = "samtools faidx -n 100000000 " + fa;
  for (const std::string& r : regions) cmd += " '" + r + "'";
  ProcessResult r = run_shell(cmd + " 2>/dev/null");
  EXPECT_EQ(r.status, 0) << cmd;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '>') {
      out.emplace_back();
    } else if (!out.empty()) {
      out.back() += line;
    }
  }
  return out;
}

class FastaTest : public TempFileTest {};

// fetch equals the upper-cased samtools faidx output, over a table of
// intervals around line ends and the contig end, for several line layouts.
TEST_F(FastaTest, FetchMatchesSamtoolsFaidx) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools not installed";
  std::mt19937 rng(7);
  std::vector<Seq> seqs;
  // Lengths sit around the 60-base line: one below, exact, one and two above, and 121, which is
  // two full lines plus one base.
  for (size_t len : {1, 59, 60, 61, 62, 121, 250, 1000}) seqs.push_back({"c" + std::to_string(len), random_bases(len, rng)});
  struct Layout {
    const char* file;
    size_t width;
    const char* eol;
  };
  const Layout layouts[] = {{"lf60.fa", 60, "\n"}, {"lf61.fa", 61, "\n"}, {"crlf60.fa", 60, "\r\n"}, {"lf7.fa", 7, "\n"}};
  for (const Layout& lay : layouts) {
    SCOPED_TRACE(lay.file);
    const std::string fa = write(lay.file, fasta_text(seqs, lay.width, lay.eol));
    ASSERT_EQ(run_shell("samtools faidx " + fa).status, 0);
    FAHandle ref(fa.c_str());
    std::vector<std::string> regions;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    std::vector<const Seq*> owners;
    for (const Seq& s : seqs) {
      const uint32_t len = static_cast<uint32_t>(s.bases.size());
      // Intervals are 0-based and half-open: {59, 61} takes the last base of a 60-base line and
      // the first of the next. The len > 5 test keeps the unsigned len - 5 from wrapping on the
      // one-base contig.
      std::vector<std::pair<uint32_t, uint32_t>> table = {
          {0, 1}, {0, len}, {59, 61}, {60, 121}, {58, 62}, {len - 1, len}, {len > 5 ? len - 5 : 0, len + 10}, {0, len + 1000}};
      for (int i = 0; i < 6; ++i) {
        const uint32_t a = rng() % len, b = a + 1 + rng() % 130;
        table.push_back({a, b});
      }
      for (auto [a, b] : table) {
        // Starts past a short contig's end are left out, such as {59, 61} on c1.
        if (a >= len || a >= b) continue;
        // samtools counts from 1 and includes the end, so the start shifts and the end does not:
        // {59, 61} becomes 60-61.
        regions.push_back(s.name + ":" + std::to_string(a + 1) + "-" + std::to_string(b));
        spans.push_back({a, b});
        owners.push_back(&s);
      }
    }
    const std::vector<std::string> expected = samtools_fetch(fa, regions);
    ASSERT_EQ(expected.size(), regions.size());
    // Fetch in a shuffled order too, so both seeking and reading on work.
    std::vector<size_t> order(regions.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
      SCOPED_TRACE(regions[i]);
      // fetch clips at the contig end and returns the count, so the buffer holds the full request
      // and is cut afterwards: {0, 1060} on c60 gives 60. A negative count must stop before the
      // resize, where it would become a huge size.
      std::string out(spans[i].second - spans[i].first, '\0');
      const int n = ref.fetch(owners[i]->name.c_str(), spans[i].first, spans[i].second, out.data());
      ASSERT_GE(n, 0);
      out.resize(static_cast<size_t>(n));
      EXPECT_EQ(out, upper(expected[i]));
    }
  }
}

TEST_F(FastaTest, FetchEdgesAndCopies) {
  std::mt19937 rng(11);
  const std::vector<Seq> seqs = {{"chr1", random_bases(500, rng)}, {"chr2", random_bases(130, rng)}};
  const std::string fa = write("ref.fa", fasta_text(seqs, 60, "\n"));
  // 500 bases: offset of the first base is after ">chr1 description\n" (18 bytes).
  const size_t chr2_offset = 18 + 500 + 9 + 18;
  // 500 bases at 60 a line fill 8 lines and 20 bases of a ninth, so 9 line ends count: 18 + 500 +
  // 9 + 18 = 545. The last two columns are bases and bytes per line.
  write(
      "ref.fa.fai",
      "chr1\t500\t18\t60\t61\nchr2\t130\t" + std::to_string(chr2_offset) + "\t60\t61\n");
  FAHandle ref(fa.c_str());
  char out[600];
  // An unknown contig gives -1, a start at the contig's end or an empty interval gives 0, and none
  // of them prints a message.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ref.fetch("chrX", 0, 10, out), -1);
  EXPECT_EQ(ref.fetch("chr1", 500, 510, out), 0);
  EXPECT_EQ(ref.fetch("chr1", 20, 20, out), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(ref.fetch("chr2", 100, 200, out), 30);
  EXPECT_EQ(std::string(out, 30), upper(seqs[1].bases.substr(100)));
  ASSERT_EQ(ref.fetch("chr1", 59, 61, out), 2);
  EXPECT_EQ(std::string(out, 2), upper(seqs[0].bases.substr(59, 2)));

  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ref.getContigs(contigs, ids);
  // The repeated call must not append: two contigs remain, not four.
  ref.getContigs(contigs, ids);
  ASSERT_EQ(contigs.size(), 2u);
  EXPECT_STREQ(contigs[1].name, "chr2");
  EXPECT_EQ(contigs[1].end, 130u);
  EXPECT_EQ(ids.at("chr2"), 1);

  // Per-thread copies read in parallel without disturbing each other.
  std::vector<std::thread> workers;
  // One slot per thread, so no lock is needed; the slots are read after the joins.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      FAHandle copy(ref);
      char buf[600];
      // Starts near 500 run past the end: from 497, 3 bases come back, as substr gives. The length
      // is compared first, so a count of -1 never reaches the string constructor.
      for (uint32_t s = static_cast<uint32_t>(t); s < 500; s += 7) {
        const int n = copy.fetch("chr1", s, s + 50, buf);
        const std::string want = upper(seqs[0].bases.substr(s, 50));
        if (n != static_cast<int>(want.size()) || std::string(buf, n) != want) ++mismatches[t];
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// A mapped reference ("mmap://" + path) finds its index and reads the same
// bases, in its copies too.
TEST_F(FastaTest, MappedReference) {
  std::mt19937 rng(3);
  const std::vector<Seq> seqs = {{"m", random_bases(300, rng)}};
  const std::string fa = write("m.fa", fasta_text(seqs, 60, "\r\n"));
  // With "\r\n" a line of 60 bases takes 62 bytes, so reading 50-250 has to skip two bytes after
  // bases 60, 120, 180 and 240.
  write("m.fa.fai", "m\t300\t16\t60\t62\n");  // after ">m description\r\n"
  FAHandle mapped(("mmap://" + fa).c_str());
  FAHandle copy(mapped);
  char out[300];
  ASSERT_EQ(copy.fetch("m", 50, 250, out), 200);
  EXPECT_EQ(std::string(out, 200), upper(seqs[0].bases.substr(50, 200)));
  ASSERT_EQ(mapped.fetch("m", 0, 300, out), 300);
  EXPECT_EQ(std::string(out, 300), upper(seqs[0].bases));
}

TEST_F(FastaTest, TruncatedContig) {
  const std::string fa = write("short.fa", ">c\nACGTACGTAC\nACG\n");
  // The index promises 30 bases, the file holds 13. The read is refused with -1, not returned
  // short as an interval past the indexed length is.
  write("short.fa.fai", "c\t30\t3\t10\t11\n");
  FAHandle ref(fa.c_str());
  char out[40];
  testing::internal::CaptureStderr();
  EXPECT_EQ(ref.fetch("c", 5, 30, out), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Truncated contig c in FASTA file " + fa + "\n");
}

TEST_F(FastaTest, IndexLookupOrder) {
  // Each index names its contig differently, so names() tells which file was loaded.
  const std::string fa = write("ref.fa", ">from_fa\nACGT\n");
  // Only ref.fai: used.
  write("ref.fai", "only_fai\t4\t9\t4\t5\n");
  EXPECT_EQ(FAHandle(fa.c_str()).index().names(), std::vector<std::string>{"only_fai"});
  // Both: ref.fa.fai wins.
  write("ref.fa.fai", "from_fa\t4\t9\t4\t5\n");
  EXPECT_EQ(FAHandle(fa.c_str()).index().names(), std::vector<std::string>{"from_fa"});
  // The index itself given as the reference.
  const std::string fai = dir_.file("ref.fai");
  try {
    FAHandle bad(fai.c_str());
    FAIL() << "an index file was accepted as a reference";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "Error: FASTA input " + fai + " is an index file\n");
  }
}

TEST_F(FastaTest, BuildGuessedFromHeaderThenName) {
  // The header decides here, since the name ref.fa carries no build. In the second file the header
  // is just ">1", below a comment and a blank line, so the file name decides.
  const std::string a = write("ref.fa", ">chr1 GRCh38 primary\nACGT\n");
  write("ref.fa.fai", "chr1\t4\t22\t4\t5\n");
  EXPECT_EQ(FAHandle(a.c_str()).build(), "hg38");
  const std::string b = write("human_g1k_v37.fasta", ";comment\n\n>1\nACGT\n");
  write("human_g1k_v37.fasta.fai", "1\t4\t14\t4\t5\n");
  EXPECT_EQ(FAHandle(b.c_str()).build(), "b37");
  // A bare 19 is not enough for a guess, while hg19 is recognised in capitals too.
  EXPECT_EQ(guess_reference_build("Homo_sapiens_assembly19"), "unknown");
  EXPECT_EQ(guess_reference_build("ucsc.HG19.fasta"), "hg19");
}

// Each bad reference: what is printed and what the exception says.
TEST_F(FastaTest, OpenFailures) {
  const std::string ok_fai = "c\t4\t3\t4\t5\n";
  struct Case {
    const char* what;
    std::string fasta;  // empty: no FASTA file at all
    std::string fai;    // empty: no index
    // Details of a parse error go to stderr while the exception carries a general message; both
    // are compared in full.
    std::string printed;
    std::string thrown;
  };
  const Case cases[] = {
      {"missing file", "", "", "", "Error: Failed to open FASTA file PATH: No such file or directory\n"},
      {"no index", ">c\nACGT\n", "", "", "Error: Failed to find FASTA index file for PATH\n"},
      {"bad first line", "ACGT\n", ok_fai, "Error: FASTA: Invalid header at line 1 in PATH\n",
       "Error: Invalid input file"},
      {"bad line after comments", "\n;x\r\n\r\nACGT\n", ok_fai,
       "Error: FASTA: Invalid header at line 4 in PATH\n", "Error: Invalid input file"},
      {"comment too long", ";" + std::string(20000, 'x') + "\n>c\nACGT\n", ok_fai,
       "Error: FASTA: Comment too long at line 1 in PATH\n", "Error: Invalid input file"},
      {"empty index line", ">c\nACGT\n", ok_fai + "\n", "Error: FASTA: Malformed index entry at line 2\n",
       "Error: Invalid input file PATH.fai"},
      {"index line without tabs", ">c\nACGT\n", "c 4 3 4 5\n",
       "Error: FASTA: Malformed index entry at line 1\n", "Error: Invalid input file PATH.fai"},
      {"zero line bases", ">c\nACGT\n", "c\t4\t3\t0\t5\n", "Error: FASTA: Malformed index entry at line 1\n",
       "Error: Invalid input file PATH.fai"},
      {"zero line width", ">c\nACGT\n", "c\t4\t3\t4\t0\n", "Error: FASTA: Malformed index entry at line 1\n",
       "Error: Invalid input file PATH.fai"},
      {"duplicate", ">c\nACGT\n", ok_fai + "d\t1\t1\t1\t2\n" + ok_fai,
       "Error: FASTA: Duplicate index entry at line 3\n", "Error: Invalid input file PATH.fai"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A path of its own keeps a case from finding the index of an earlier one.
    const std::string path = dir_.file("case" + std::to_string(n++) + ".fa");
    if (!c.fasta.empty()) write_file(path, c.fasta);
    if (!c.fai.empty()) write_file(path + ".fai", c.fai);
    auto fill = [&](std::string s) {
      const size_t at = s.find("PATH");
      if (at != std::string::npos) s.replace(at, 4, path);
      return s;
    };
    testing::internal::CaptureStderr();
    std::string thrown;
    try {
      FAHandle ref(path.c_str());
    } catch (const InvalidArgument& e) {
      thrown = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), fill(c.printed));
    EXPECT_EQ(thrown, fill(c.thrown));
  }
}

TEST_F(FastaTest, IndexSaveRoundTrip) {
  // The length is the largest 32-bit value and the offset needs more than 32 bits, so neither may
  // be narrowed on the way. Index numbers follow the file (a comes second, so 1), while save
  // writes by name, a before b.
  const std::string fai = write("x.fai", "b\t10\t3\t60\t61\na\t4294967295\t5000000000\t80\t81\n");
  FastaIndex index;
  ASSERT_EQ(index.load(fai.c_str()), 0);
  EXPECT_EQ(index.find("a")->offset, 5000000000u);
  EXPECT_EQ(index.find("a")->index, 1);
  const std::string out = dir_.file("y.fai");
  ASSERT_EQ(index.save(out.c_str()), 0);
  EXPECT_EQ(read_file(out), "a\t4294967295\t5000000000\t80\t81\nb\t10\t3\t60\t61\n");
}

}  // namespace
