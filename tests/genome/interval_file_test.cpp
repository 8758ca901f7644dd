#include "genome/interval_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/http/http_test_env.h"
#include "base/string_split.h"
#include "genome/interval_list.h"
#include "support/process.h"
#include "support/temp_file_test_util.h"

namespace {

using namespace std::string_literals;

class IntervalFileTest : public TempFileTest {
 protected:
  // Loads bytes through a named pipe that a thread writes, as a shell's
  // <(...) hands a file over: it can be read once, never sought or opened
  // again.
  bool loadFromPipe(IntervalList& list, const std::string& bytes) {
    const std::string fifo = dir_.file("intervals.fifo");
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << fifo;
      return false;
    }
    std::thread writer([&] {
      // A reader that stops early costs this thread a failed write, not
      // the test its life.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    const bool loaded = list.load(fifo.c_str());
    writer.join();
    return loaded;
  }

  // The list's intervals as "contig:start-end" (0-based, half-open) after merging.
  static std::vector<std::string> merged(const IntervalList& list) {
    IntervalMap m;
    list.toMap(m);
    merge_interval_map(m);
    std::vector<std::string> out;
    for (const auto& [name, v] : m)
      for (const Interval& iv : v)
        out.push_back(name + ":" + std::to_string(iv.start) + "-" + std::to_string(iv.end));
    return out;
  }
};

// The same regions written in each of the four kinds, and given directly.
TEST_F(IntervalFileTest, EveryKindLoadsToTheSameMergedList) {
  const std::vector<std::string> expected = {"chr1:99-300", "chr1:999-1000", "chr2:0-50"};
  struct Kind {
    const char* file;
    int type;
    std::string text;
  };
  const Kind kinds[] = {
      {"regions.list", IntervalList::kIntervalLines,
       "# regions\n\nchr1:100-200\nchr1:150-300 ignored\nchr1:1000\r\nchr2:1+50\n"},
      {"regions.bed", IntervalList::kBed,
       "browser position chr1\ntrack name=x\n#c\nchr1\t99\t200\tfirst\nchr1 149   300\n"
       "chr1\t999\t1000\r\nchr2\t0\t50\tlast\textra\n"},
      {"regions.interval_list", IntervalList::kPicard,
       "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:100\tM5:x\n#c\n"
       "chr1\t100\t200\t+\ta\nchr1\t150\t300\t-\tb\nchr1\t1000\t1000\t+\tc\nchr2\t1\t50\t+\td\n"},
      {"regions.vcf", IntervalList::kVcf,
       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
       "chr1\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=200\nchr1\t150\t.\tA\t<DEL>\t.\t.\tEND=300\n"
       "chr1\t1000\t.\tA\tG\t.\t.\tX_END=5000\nchr2\t1\t.\tAC\tA\nchr2\t2\t.\tACGT\tA\t.\t.\tDP=3\n"
       "chr2\t3\t.\tA\t<DEL>\t.\t.\tDP=2;END=50\n"},
      // Sites only, with a FORMAT column that no sample follows.
      {"regions_format.vcf", IntervalList::kVcf,
       "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\n"
       "chr1\t100\t.\tA\t<DEL>\t.\t.\tEND=300\nchr1\t1000\t.\tA\tG\t.\t.\t.\nchr2\t1\t.\tA\t<DEL>\t.\t.\tEND=50\n"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.file);
    const std::string path = write(k.file, k.text);
    IntervalList list;
    ASSERT_TRUE(list.load(path.c_str()));
    EXPECT_EQ(list.type(), k.type);
    EXPECT_EQ(merged(list), expected);
    // Compressed by bgzip or by plain gzip, under any name, or plain text
    // under a compressed name, the file reads alike: its first bytes tell.
    std::string upper = k.file;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const std::string half = "head -n 3 " + path + " | gzip -c; tail -n +4 " + path + " | gzip -c";
    const struct {
      const char* name;
      std::string file;
      std::string command;  // writes the form's bytes to standard output
    } forms[] = {
        {"bgzip, .gz", path + ".gz", "bgzip -c " + path},
        {"bgzip, .bgz", path + ".bgz", "bgzip -c " + path},
        {"bgzip, capitals", dir_.file(upper + ".GZ"), "bgzip -c " + path},
        {"bgzip, no suffix", dir_.file("bgzip_form"), "bgzip -c " + path},
        {"gzip, .gz", path + ".gz", "gzip -c " + path},
        {"gzip, .bgz", path + ".bgz", "gzip -c " + path},
        {"gzip, capitals", dir_.file(upper + ".GZ"), "gzip -c " + path},
        {"gzip, no suffix", dir_.file("gzip_form"), "gzip -c " + path},
        {"gzip, two members", path + ".gz", half},
        // Zero bytes after the last member, as a padded copy leaves them.
        {"gzip, zero padded", path + ".gz", "gzip -c " + path + "; head -c 5000 /dev/zero"},
        {"bgzip, zero padded", path + ".gz", "bgzip -c " + path + "; head -c 70000 /dev/zero"},
        {"plain text, .gz", path + ".gz", "cat " + path},
    };
    for (const auto& form : forms) {
      SCOPED_TRACE(form.name);
      ASSERT_EQ(run_shell("(" + form.command + ") > " + form.file).status, 0);
      IntervalList other;
      EXPECT_TRUE(other.load(form.file.c_str()));
      EXPECT_EQ(other.type(), k.type);
      EXPECT_EQ(merged(other), expected);
      EXPECT_EQ(other.count(), list.count());
      // Through a pipe: read once from start to end.
      IntervalList piped;
      EXPECT_TRUE(loadFromPipe(piped, read_file(form.file)));
      EXPECT_EQ(piped.type(), k.type);
      EXPECT_EQ(merged(piped), expected);
      EXPECT_EQ(piped.count(), list.count());
      std::remove(form.file.c_str());
    }
  }
  IntervalList direct;
  ASSERT_TRUE(direct.parseString("chr1:100-200,chr1:150-300,chr1:1000,chr2:1-50"));
  EXPECT_EQ(merged(direct), expected);
}

// A file of interval strings reads them against the contigs it is given (a
// target list against the reference): a contig whose name holds ':' is
// named whole; without them the last ':' starts the range.
TEST_F(IntervalFileTest, IntervalLinesReadAgainstTheContigs) {
  const std::string path = write("hla.list", "HLA-A*01:01:01:01\nHLA-B*07:02:01:01:11-20\n");
  const ContigNames names = contig_names_of({"chr1", "HLA-A*01:01:01:01", "HLA-B*07:02:01:01"});
  IntervalList list;
  ASSERT_TRUE(list.load(path.c_str(), names));
  EXPECT_EQ(merged(list), (std::vector<std::string>{"HLA-A*01:01:01:01:0-4294967295", "HLA-B*07:02:01:01:10-20"}));
  IntervalList unnamed;
  ASSERT_TRUE(unnamed.load(path.c_str()));
  EXPECT_EQ(merged(unnamed), (std::vector<std::string>{"HLA-A*01:01:01:0-1", "HLA-B*07:02:01:01:10-20"}));
}

TEST_F(IntervalFileTest, LoadsAccumulateAndKeepDeclaredLengths) {
  IntervalList list;
  ASSERT_TRUE(list.load(write("a.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
                                       "#CHROM\tPOS\tID\tREF\tALT\nchr1\t5\t.\tACG\tA\nchrU\t1\t.\tA\tC\n")
                            .c_str()));
  ASSERT_TRUE(list.load(write("b.bed", "chr2\t0\t10\tn\n").c_str()));
  EXPECT_EQ(list.type(), IntervalList::kVcf | IntervalList::kBed);
  EXPECT_EQ(list.count(), 3u);
  ASSERT_EQ(list.contigs().size(), 3u);
  EXPECT_EQ(list.contigs()[0].end, 1000u);
  EXPECT_EQ(list.contigs()[1].end, kLocusMax);
  EXPECT_EQ(list.intervals(0)[0].start, 4u);
  EXPECT_EQ(list.intervals(0)[0].end, 7u);
}

TEST_F(IntervalFileTest, KindDecidedByContent) {
  struct Case {
    const char* text;
    std::vector<std::string> merged;
    int type;
  };
  const Case cases[] = {
      {"chr1 name\n", {"chr1:0-4294967295"}, IntervalList::kIntervalLines},
      {"chr1\t100\t200\n", {"chr1:100-200"}, IntervalList::kBed},
      {"chr1\t0x10\t020\n", {"chr1:16-16"}, IntervalList::kBed},
      {"", {}, 0},
      {"# only\n#comments\n\n", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IntervalList list;
    ASSERT_TRUE(list.load(write("k.txt", c.text).c_str()));
    EXPECT_EQ(list.type(), c.type);
    IntervalMap m;
    list.toMap(m);
    std::vector<std::string> got;
    for (const auto& [name, v] : m)
      for (const Interval& iv : v)
        got.push_back(name + ":" + std::to_string(iv.start) + "-" + std::to_string(iv.end));
    EXPECT_EQ(got, c.merged);
  }
}

// A BED line's fields are cut at tabs and blanks in any mix, as samtools
// reads them, on the line that decides the kind and on every later one: each
// line reads as its tab-only form, and none is cut short where a blank meets
// a tab, which read the first line as the whole contig and refused a later
// one. Plain gzip reads as bgzip does.
TEST_F(IntervalFileTest, BedFieldsSplitOnTabsAndBlanksInAnyMix) {
  struct Case {
    const char* line;
    const char* name;
  };
  const Case cases[] = {
      {"chr1\t20000\t30000", ""},
      {"chr1 \t20000\t30000", ""},
      {"chr1\t 20000\t30000", ""},
      {"chr1\t20000 \t30000", ""},
      {"chr1 \t 20000 \t 30000 \t t1", "t1"},
      {"chr1   \t  20000\t   30000", ""},
      {"chr1 20000 30000", ""},
      {"chr1  20000    30000 t1", "t1"},
      {"chr1\t\t20000\t30000", ""},
  };
  const std::string before = "chr2\t0\t10\n";
  for (const Case& c : cases) {
    for (const bool later : {false, true}) {
      for (const bool gzip : {false, true}) {
        SCOPED_TRACE(std::string(c.line) + (later ? ", after a line" : ", first") + (gzip ? ", gzip" : ""));
        std::string path = write("mixed.bed", (later ? before : "") + c.line + "\n");
        if (gzip) {
          if (!have_tool("gzip")) continue;
          ASSERT_EQ(run_shell("gzip -c " + path + " > " + path + ".gz").status, 0);
          path += ".gz";
        }
        IntervalList list;
        EXPECT_TRUE(list.load(path.c_str()));
        EXPECT_EQ(list.type(), IntervalList::kBed);
        const std::vector<std::string> expected = later ? std::vector<std::string>{"chr1:20000-30000", "chr2:0-10"}
                                                        : std::vector<std::string>{"chr1:20000-30000"};
        EXPECT_EQ(merged(list), expected);
        std::vector<std::string> names;
        if (const int chr1 = list.contigId("chr1"); chr1 >= 0)
          for (const NamedInterval& iv : list.intervals(chr1)) names.push_back(iv.name);
        EXPECT_EQ(names, std::vector<std::string>{c.name});
      }
    }
  }
}

// Lines longer than any fixed buffer are read whole: a long BED name and a
// VCF line whose END comes after a long INFO field.
TEST_F(IntervalFileTest, LongLinesReadWhole) {
  const std::string name(2000, 'n');
  IntervalList bed;
  ASSERT_TRUE(bed.load(write("l.bed", "chr1\t0\t10\t" + name + "\n").c_str()));
  EXPECT_EQ(bed.intervals(0)[0].name, name);

  const std::string info = "AA=" + std::string(3000, 'x') + ";END=500";
  IntervalList vcf;
  ASSERT_TRUE(vcf.load(write("l.vcf", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                      "chr1\t100\t.\tA\t<DEL>\t.\t.\t" + info + "\n")
                           .c_str()));
  EXPECT_EQ(vcf.intervals(0)[0].start, 99u);
  EXPECT_EQ(vcf.intervals(0)[0].end, 500u);
}

// The loader names it once, with the file and line, for every user of the
// list (the algos that load target lists as well as the run, which does not
// name it again), and keeps it as given.
TEST_F(IntervalFileTest, PicardTargetBeyondLengthKeptAndNamedOnce) {
  IntervalList list;
  testing::internal::CaptureStderr();
  const std::string path =
      write("p.interval_list", "@HD\tVN:1.6\n@SQ\tSN:c\tLN:100\nc\t90\t120\t-\tt\nc\t150\t160\t+\tu\n");
  ASSERT_TRUE(list.load(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: interval c:90-120 (" + path + " line 3) reaches past the end of contig c (100 bases): clipped to "
            "c:90-100\nWarning: interval c:150-160 (" + path + " line 4) lies beyond the end of contig c (100 bases), "
            "ignored\n");
  for (const GivenInterval& iv : list.given()) EXPECT_TRUE(iv.pastEndNamed);
  EXPECT_EQ(list.intervals(0)[0].end, 120u);
  EXPECT_EQ(list.intervals(0)[0].strand, 1);
  EXPECT_EQ(list.contigs()[0].end, 100u);
}

// The report of a failed load, with PATH for the file's path: every line
// one error, whole, with the file and its line.
std::string expected_report(std::string report, const std::string& path) {
  for (size_t at = report.find("PATH"); at != std::string::npos; at = report.find("PATH", at + path.size()))
    report.replace(at, 4, path);
  return report;
}

void expect_error_lines(const std::string& err) {
  for (const std::string& line : split_by_char(err.substr(0, err.size() - 1), '\n'))
    EXPECT_EQ(line.compare(0, 7, "Error: "), 0) << line;
}

// Each bad file: the exact report (PATH stands for the file's path), one
// line for its first bad line, where the reading ends; the same file
// compressed, under a name that does not say so, reports alike. Data that
// is not text is refused in words, and a quoted field shows no raw byte
// outside printable ASCII.
TEST_F(IntervalFileTest, BadLinesReportedWithTheirLineNumbers) {
  const std::string kList = " of interval file PATH", kBed = " of BED file PATH\n",
                    kPicard = " of interval list file PATH\n", kVcf = " of VCF file PATH\n";
  std::string twelve_bad;
  for (int i = 0; i < 12; ++i) twelve_bad += "chr1\tx\t10\n";
  const std::string picard_head = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n";
  const std::string vcf_head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  struct Case {
    const char* what;
    std::string text;
    std::string report;
  };
  const Case cases[] = {
      {"interval string", "chr1:1-10\n#c\nchr1:0-5\n",
       "Error: Failed to parse interval string chr1:0-5 at line 3" + kList +
           ": positions are 1-based, start 0 is invalid\n"},
      {"interval string junk", "chr1:1-10x\n",
       "Error: Failed to parse interval string chr1:1-10x at line 1" + kList + ": end \"10x\" is not a whole number\n"},
      // Two fields are never BED: the second names no interval end.
      {"bed line without end", "chr1\t100\n", "Error: Unexpected coordinate 100 after interval string chr1 at line 1" + kList + "\n"},
      {"interval string with a number after it", "chr1:1-10\nchr2 7\n",
       "Error: Unexpected coordinate 7 after interval string chr2 at line 2" + kList + "\n"},
      // A blank beside the tab cuts nothing short: still a coordinate, not the whole chr1.
      {"bed line without end, a blank beside its tab", "chr1 \t100\n",
       "Error: Unexpected coordinate 100 after interval string chr1 at line 1" + kList + "\n"},
      // BED coordinates are whole numbers: nothing is read from a prefix.
      {"bed exponent", "chr1 1e3 2e3\n", "Error: Invalid chromStart value 1e3 at line 1" + kBed},
      {"bed end junk", "chr1\t10\t20x\n", "Error: Invalid chromEnd value 20x at line 1" + kBed},
      {"bed negative", "chr1\t-1\t20\n", "Error: Invalid chromStart value -1 at line 1" + kBed},
      {"bed beyond 32 bits", "chr1\t0\t4294967296\n", "Error: Invalid chromEnd value 4294967296 at line 1" + kBed},
      {"picard start junk", picard_head + "chr1\t10x\t20\t+\tx\n", "Error: Invalid interval [10x,20] at line 3" + kPicard},
      {"bed start", "#c\nchr1\tabc\t10\n", "Error: Invalid chromStart value abc at line 2" + kBed},
      {"bed end", "chr1\t1\t-\n", "Error: Invalid chromEnd value - at line 1" + kBed},
      {"bed order", "chr1\t10\t9\n", "Error: chromStart > chromEnd at line 1" + kBed},
      {"bed short line", "chr1\t1\t2\nchr1 5\nchr1\t3\t2\n",
       "Error: Failed to parse line 2 of BED file PATH: 2 fields, 3 expected\n"},
      {"bed short line, a blank beside its tab", "chr1\t1\t2\nchr1\t 5\n",
       "Error: Failed to parse line 2 of BED file PATH: 2 fields, 3 expected\n"},
      {"bed twelve bad lines", twelve_bad, "Error: Invalid chromStart value x at line 1" + kBed},
      {"bed three bad lines", "chr1\t1\tx\nchr1\ty\t2\nchr2\tz\t3\n", "Error: Invalid chromEnd value x at line 1" + kBed},
      {"picard no LN", "@HD\tVN:1.6\n@SQ\tSN:chr1\nchr1\t1\t0\t.\tx\n", "Error: Missing LN in @SQ header at line 2" + kPicard},
      {"picard no SN", "@HD\tVN:1.6\n@SQ\tLN:5\n", "Error: Missing SN in @SQ header at line 2" + kPicard},
      {"picard two bad @SQ lines", "@HD\tVN:1.6\n@SQ\tLN:5\n@SQ\tSN:chr2\n",
       "Error: Missing SN in @SQ header at line 2" + kPicard},
      {"picard bad LN", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1e3\n", "Error: Invalid LN value 1e3 in @SQ header at line 2" + kPicard},
      {"picard LN differs", picard_head + "@SQ\tSN:chr1\tLN:999\n", "Error: Inconsistent LN in @SQ header at line 3" + kPicard},
      {"picard strand", picard_head + "chr1\t1\t10\t.\tx\n", "Error: Invalid strand flag . at line 3" + kPicard},
      {"picard four columns", picard_head + "chr1\t1\t10\t+\n",
       "Error: 5 tab separated columns expected, got 4 at line 3" + kPicard},
      {"picard blank body line", picard_head + "chr1\t1\t10\t+\tx\n\n",
       "Error: 5 tab separated columns expected, got 1 at line 4" + kPicard},
      {"picard undeclared contig", picard_head + "chr2\t1\t10\t+\tx\n", "Error: Cannot find contig chr2 at line 3" + kPicard},
      {"picard interval", picard_head + "chr1\t10\t8\t+\tx\n", "Error: Invalid interval [10,8] at line 3" + kPicard},
      {"picard zero start", picard_head + "chr1\t0\t8\t+\tx\n", "Error: Invalid interval [0,8] at line 3" + kPicard},
      {"vcf END", vcf_head + "chr1\t5\t.\tACG\tA\t.\t.\tEND=4\n", "Error: Invalid END value 4 < 5 at line 4" + kVcf},
      {"vcf END junk", vcf_head + "chr1\t5\t.\tACG\tA\t.\t.\tEND=40x;DP=3\n", "Error: Invalid END value 40x at line 4" + kVcf},
      {"vcf END empty", vcf_head + "chr1\t5\t.\tACG\tA\t.\t.\tDP=3;END=\n", "Error: Invalid END value  at line 4" + kVcf},
      {"vcf POS", vcf_head + "chr1\t0\t.\tA\tC\n", "Error: Invalid POS value 0 at line 4" + kVcf},
      {"vcf blank line", vcf_head + "chr1\t5\t.\tA\tC\n\nchr1\t6\t.\tA\tC\n", "Error: Too few columns at line 5" + kVcf},
      {"vcf contig without ID", "##fileformat=VCFv4.2\n##contig=<length=5>\n",
       "Error: Missing ID in contig header at line 2" + kVcf},
      {"vcf contig length", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=x>\n#CHROM\n",
       "Error: Invalid length x in contig header at line 2" + kVcf},
      {"vcf two bad contig lengths", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=x>\n##contig=<ID=chr2,length=y>\n",
       "Error: Invalid length x in contig header at line 2" + kVcf},
      {"vcf contig length differs",
       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n##contig=<ID=chr1,length=7>\n#CHROM\n",
       "Error: Inconsistent length in contig header at line 3" + kVcf},
      // Bytes outside printable ASCII in a quoted field are written \xHH.
      {"bed start past ASCII", "chr1\t1\xe9\t10\n", "Error: Invalid chromStart value 1\\xe9 at line 1" + kBed},
      {"picard strand with a vertical tab", picard_head + "chr1\t1\t10\t+\v-\tx\n",
       "Error: Invalid strand flag +\\x0b- at line 3" + kPicard},
      {"interval string past ASCII", "chr1:1-1\xff\n",
       "Error: Failed to parse interval string chr1:1-1\\xff at line 1" + kList +
           ": end \"1\\xff\" is not a whole number\n"},
      // Not text: a NUL or another control byte, on the line that tells the
      // kind or on a later one.
      {"NUL line", "chr1\t1\t2\n\0\0\n"s, "Error: PATH is not a text interval file (byte 0x00 at line 2)\n"},
      {"escape byte", "chr1\t1\t2\x1b[0m\n", "Error: PATH is not a text interval file (byte 0x1b at line 1)\n"},
      {"a BAM's first bytes", "BAM\x01\x20\0\0\0@HD\tVN:1.6\n"s,
       "Error: PATH is not a text interval file (byte 0x01 at line 1)\n"},
      {"delete byte in a vcf record", vcf_head + "chr1\t5\t.\tA\x7f\tC\n",
       "Error: PATH is not a text interval file (byte 0x7f at line 4)\n"},
  };
  for (const Case& c : cases) {
    const std::string path = write("bad.txt", c.text);
    const std::string gzipped = dir_.file("bad_gzip");
    ASSERT_EQ(run_shell("gzip -c " + path + " > " + gzipped).status, 0);
    for (const std::string& file : {path, gzipped}) {
      SCOPED_TRACE(std::string(c.what) + ", " + file);
      IntervalList list;
      testing::internal::CaptureStderr();
      EXPECT_FALSE(list.load(file.c_str()));
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, expected_report(c.report, file));
      expect_error_lines(err);
    }
  }
}

// A Picard list reads 1-based lines against its @SQ lines: without them it
// must not load, as an empty list nor, by its five columns, as BED.
TEST_F(IntervalFileTest, PicardListWithoutItsSamHeaderIsRefused) {
  const std::string body = "chr1\t100\t200\t+\tt1\n";
  struct Case {
    const char* file;
    std::string text;
    std::string report;
  };
  const Case cases[] = {
      {"t.interval_list", body, "Error: Interval list PATH has no SAM header (@HD and @SQ lines)\n"},
      {"t.interval_list", "", "Error: Interval list PATH has no SAM header (@HD and @SQ lines)\n"},
      {"t.interval_list", "@SQ\tSN:chr1\tLN:1000\n" + body,
       "Error: Interval list PATH has no SAM header (@HD and @SQ lines)\n"},
      {"t.txt", "@HD\tVN:1.6\n" + body, "Error: No @SQ line in the header of interval list file PATH\n"},
      {"t.interval_list", "@HD\tVN:1.6\n@CO\tno contigs\n",
       "Error: No @SQ line in the header of interval list file PATH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (": " + c.text));
    const std::string path = write(c.file, c.text);
    IntervalList list;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.load(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_report(c.report, path));
  }
  // The same lines as BED, named as BED, still load.
  IntervalList bed;
  EXPECT_TRUE(bed.load(write("t.bed", body).c_str()));
  EXPECT_EQ(merged(bed), std::vector<std::string>{"chr1:100-200"});
}

TEST_F(IntervalFileTest, UnreadableFiles) {
  IntervalList list;
  const std::string missing = dir_.file("missing.bed");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(list.load(missing.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Failed to open interval file " + missing + ": No such file or directory\n");

  // A remote name that cannot be opened is reported the same way (a name
  // without a key fails before any request).
  {
    ScopedEnv id("AWS_ACCESS_KEY_ID", "ID"), secret("AWS_SECRET_ACCESS_KEY", "SECRET"),
        region("AWS_DEFAULT_REGION", "us-east-1"), home("HOME", dir_.path().c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.load("s3://bucket"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Failed to open interval file s3://bucket: No such file or directory\n");
  }

  if (!have_tool("bgzip")) GTEST_SKIP() << "bgzip not installed";
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "chr1\t" + std::to_string(i * 10) + "\t" + std::to_string(i * 10 + 5) + "\n";
  const std::string path = write("t.bed", body);
  // Damaged compressed data: one line naming the file, by its kind, and why.
  const struct {
    const char* what;
    std::string command;
    std::string why;  // how the message ends
  } damaged[] = {
      {"cut inside a block", "bgzip -c " + path + " | head -c 30000", ""},
      // Zero padding ends the data: a member after it is not read on.
      {"a member after the zero padding", "bgzip -c " + path + "; head -c 100 /dev/zero; gzip -c " + path,
       " at line 20000: data after the zero padding that ends the gzip data\n"},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    ASSERT_EQ(run_shell("(" + d.command + ") > " + path + ".gz").status, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.load((path + ".gz").c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Error: Failed to read BED file " + path + ".gz at line ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.size() >= d.why.size() && err.compare(err.size() - d.why.size(), d.why.size(), d.why) == 0)
        << err;
  }
}

TEST(SplitFields, TabAndBlankTokenizers) {
  struct Case {
    const char* line;
    std::vector<std::string> tab;
    std::vector<std::string> blank;
  };
  const Case cases[] = {
      {"  a\tb c\t\td \n", {"a", "b c", "", "d"}, {"a", "b", "c", "d"}},
      {"\r\n", {""}, {}},
      {"a   b\tc", {"a   b", "c"}, {"a", "b", "c"}},
      // Blanks beside a tab are one separator with it; nothing is dropped.
      {"a \tb", {"a ", "b"}, {"a", "b"}},
      {"a\t b", {"a", " b"}, {"a", "b"}},
      {"a \t \t b\tc", {"a ", " ", " b", "c"}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<const char*> fields;
    std::string line = c.line;
    split_tab_fields(line.data(), fields);
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.tab);
    line = c.line;
    split_blank_fields(line.data(), fields);
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.blank);
  }
}

}  // namespace
