// `driver --read_filter SPEC --algo ReadWriter` on a fixture of a dozen reads:
// which reads a run writes and how transforms change them, samtools' verdict
// where it has the same filter, the messages and exit status of bad specs,
// and the same records for one thread and for eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/dozen_reads.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const std::string kChr1 = samrun::bases(1000, 11);
const std::string kChr2 = samrun::bases(1000, 22);

// The dozen reads with three replaced for the transforms. r01 is a forward
// proper pair read whose 5-base soft clip, with the five bases after it,
// reads back as the complement of the reference just inside the far end of
// its 100-base fragment (r02 is its mate): palindrome clipping hard-clips
// it. r07 carries a flow tag over a run of four A's and a C.
std::string fixture_sam() {
  const std::string r01 = samrun::revcomp(kChr1.substr(190, 10)) + kChr1.substr(105, 10);
  return dozen::sam({
      "r01\t99\tchr1\t101\t60\t5S15M\t=\t186\t100\t" + r01 + "\t*\tRG:Z:grp1\tNM:i:0",
      "r02\t147\tchr1\t186\t60\t15M\t=\t101\t-100\t" + kChr1.substr(185, 15) + "\t*\tRG:Z:grp1\tNM:i:1",
      "r07\t2048\tchr1\t700\t255\t5M\t*\t0\t0\tAAAAC\t?5:D?\tRG:Z:grp2\ttp:B:c,0,-2,1,3,0",
  });
}

class ReadFilterRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", kChr1}, {"chr2", kChr2}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("fx.bam"), fixture_sam()));
    // Comment, blanks around a name, a carriage return, an empty line;
    // samtools gets the same names without our comment rule.
    write_file(dir->file("names.txt"), "# a comment naming r07\n  r01\t\r\nr05\n\n");
    write_file(dir->file("plain.txt"), "r01\nr05\n");
    ASSERT_EQ(run_shell("printf 'r03\\n\\nr04\\n\\n' | mdb_load -n -T " + q(dir->file("names.db"))).status, 0);
    write_file(dir->file("not_lmdb.db"), "this is not an LMDB environment\n");
  }
  static void TearDownTestSuite() { delete dir; }

  static std::string path(const char* name) { return dir->file(name); }
  static std::string expand(std::string text) {
    for (size_t at; (at = text.find("$DIR")) != std::string::npos;) text.replace(at, 4, dir->path());
    return text;
  }
  static std::vector<std::string> filters(const std::vector<std::string>& specs) {
    std::vector<std::string> words;
    for (const std::string& s : specs) words.insert(words.end(), {"--read_filter", expand(s)});
    return words;
  }
  // Names and flags of a BAM's records, from one samtools call.
  static std::vector<std::pair<std::string, std::string>> names_and_flags(const std::string& bam) {
    std::istringstream text(run_shell("samtools view " + q(bam) + " | cut -f1,2").out);
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string name, flag; text >> name >> flag;) out.emplace_back(name, flag);
    return out;
  }
  // Names of the written reads, each followed by ":FLAG" when its flag
  // differs from the input's; `names` gets the bare names.
  static std::string survivors(const std::string& bam, std::string& names) {
    static const std::map<std::string, std::string> inputFlags = [] {
      std::map<std::string, std::string> flags;
      for (const auto& [name, flag] : names_and_flags(path("fx.bam"))) flags[name] = flag;
      return flags;
    }();
    std::string out;
    names.clear();
    for (const auto& [name, flag] : names_and_flags(bam)) {
      out += (out.empty() ? "" : " ") + name;
      names += (names.empty() ? "" : " ") + name;
      if (flag != inputFlags.at(name)) out += ":" + flag;
    }
    return out;
  }

  static TempDir* dir;
  TempDir out;
};
TempDir* ReadFilterRun::dir = nullptr;

struct Row {
  std::vector<std::string> specs;     // --read_filter values in order
  std::vector<std::string> algoWords;  // ReadWriter options
  const char* samtools;                // view options selecting the same records, or null
  const char* expected;                // written reads: "name", or "name:flag" when the flag changed
};

TEST_F(ReadFilterRun, WrittenReadsOfEachSpecAgreeWithSamtools) {
  const Row rows[] = {
      {{"MapQualFilter,min_map_qual=20"}, {}, "-q 20", "r01 r02 r06 r07 r08 r09 r10 r11"},
      {{"MapQualFilter,max_map_qual=60,min_map_qual=20"}, {}, nullptr, "r01 r02 r06 r08 r09 r10 r11"},
      {{"MapQualFilter"}, {}, "", "r01 r02 r03 r05 r06 r07 r08 r09 r10 r11 r12 r04"},
      {{"ReadFlagFilter,0x904:0"}, {}, "-F 0x904", "r01 r02 r03 r05 r08 r09 r10 r11 r12"},
      {{"ReadFlagFilter,0x2:0x2"}, {}, "-f 0x2", "r01 r02 r03 r12"},
      {{"ReadFlagFilter,0x400:0"}, {}, "-F 0x400", "r01 r02 r05 r06 r07 r08 r09 r10 r11 r12 r04"},
      {{"ReadFlagFilter,UNMAP+munmap:0"}, {}, "-F 12", "r01 r02 r03 r05 r06 r07 r08 r10 r11 r12"},
      {{"ReadFlagFilter,0x41:0x41,0"}, {}, nullptr, "r01 r03 r05 r06 r07 r08 r09 r10 r11 r04"},
      {{"WellformedReadFilter,12:0"}, {}, "-F 12", "r01 r02 r03 r05 r06 r07 r08 r10 r11 r12"},
      {{"MapQualFilter,min_map_qual=20", "ReadFlagFilter,0x904:0"}, {}, "-q 20 -F 0x904",
       "r01 r02 r08 r09 r10 r11"},
      {{"ReadLengthFilter,min_read_len=10,max_read_len=0xa"}, {}, nullptr, "r03 r06 r09 r10 r11 r12 r04"},
      {{"ReadLengthFilter,min_read_len=16"}, {}, nullptr, "r01 r08"},
      {{"OverclippingFilter,min_align_len=6"}, {}, nullptr, "r01 r02 r03 r05 r06 r07 r09 r10 r11 r12 r04"},
      {{"OverclippingFilter,count_both_ends=FALSE,min_align_len=6"}, {}, nullptr,
       "r01 r02 r03 r05 r07 r09 r10 r11 r12 r04"},
      {{"ReadTagFilter,RG:Z:grp1"}, {}, "-d RG:grp1", "r01 r02 r08 r10 r12 r04"},
      {{"ReadTagFilter,-RG:Z:grp1"}, {}, nullptr, "r03 r05 r06 r07 r09 r11"},
      {{"ReadTagFilter,XS:Z:"}, {}, "-d XS", "r03 r11"},
      {{"ReadTagFilter,NM:i:0"}, {}, "-d NM:0", "r01"},
      {{"ReadTagFilter,+NM:i:"}, {}, "-d NM", "r01 r02 r10"},
      {{"ReadNameFilter,read_name=r01|r05"}, {}, "-N $DIR/plain.txt", "r01 r05"},
      {{"ReadNameFilter,read_name_file=$DIR/names.txt"}, {}, "-N $DIR/plain.txt", "r01 r05"},
      {{"ReadNameFilter,read_name=r01,exclude=true"}, {}, nullptr,
       "r02 r03 r05 r06 r07 r08 r09 r10 r11 r12 r04"},
      {{"ReadNameFilter,read_name=r01,exclude=true,mark_dup=false"}, {}, nullptr,
       "r01:1123 r02 r03 r05 r06 r07 r08 r09 r10 r11 r12 r04"},
      {{"ReadNameFilter,read_name=r02;read_name=r03,exclude=true"}, {}, nullptr, "r02"},
      {{"ReadNameFilter,read_name_file=$DIR/names.db"}, {}, nullptr, "r03 r04"},
      {{"ReadNameFilter,exclude=true,read_name_file=$DIR/names.db|$DIR/names.txt"}, {}, nullptr,
       "r02 r06 r07 r08 r09 r10 r11 r12"},
      {{"ReadNameFilter,mark_dup,exclude=true,read_name_file=$DIR/names.db"}, {}, nullptr,
       "r01 r02 r03 r05 r06 r07 r08 r09 r10 r11 r12 r04:1028"},
      // ReadWriter's own output filters, alone and after a driver filter.
      {{}, {"--output_flag_filter", "0x10:0"}, "-F 0x10", "r01 r05 r06 r07 r08 r09 r11 r12 r04"},
      {{}, {"--output_flag_filter", "0x4:0x4"}, "-f 0x4", "r04"},
      {{"MapQualFilter,min_map_qual=20"}, {"--output_flag_filter", "0x10:0"}, "-q 20 -F 0x10",
       "r01 r06 r07 r08 r09 r11"},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const std::string& s : row.specs) label += s + " ";
    for (const std::string& w : row.algoWords) label += w + " ";
    SCOPED_TRACE(label);
    const std::string bam = out.file("out.bam");
    ProcessResult r = samrun::read_writer(4, path("ref.fa"), path("fx.bam"), filters(row.specs), bam, row.algoWords);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string names;
    EXPECT_EQ(survivors(bam, names), row.expected);
    if (row.samtools) {
      EXPECT_EQ(names, samrun::column(path("fx.bam"), "-f1", expand(row.samtools)));
    }
  }
}

// Transforms rewrite the reads they apply to and leave every other record
// as it was.
TEST_F(ReadFilterRun, TransformsRewriteOnlyTheirReads) {
  struct Case {
    const char* spec;
    const char* read;
    std::string fields;  // the read's CIGAR, bases, qualities and tags after the run
  } cases[] = {
      {"ClipPalindromeReadTransform", "r01",
       "5H15M\t" + samrun::revcomp(kChr1.substr(190, 10)).substr(5) + kChr1.substr(105, 10) +
           "\t*\tRG:Z:grp1\tNM:i:0"},
      // Four A's: F = 6 from the run length, BI = 20 + 6 at the first negative
      // tp, BD stays 40 with no positive tp in the first half; qualities
      // become min(BI, BD); the lone C keeps the flat 40s.
      {"UltimaReadFilter", "r07", "5M\tAAAAC\t;;;;I\tRG:Z:grp2\ttp:B:c,0,-2,1,3,0\tBI:Z:;;;;I\tBD:Z:IIIII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const std::string bam = out.file("t.bam");
    ProcessResult r = samrun::read_writer(4, path("ref.fa"), path("fx.bam"), {"--read_filter", c.spec}, bam);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string others = "-N <(samtools view " + q(path("fx.bam")) + " | cut -f1 | grep -vx " + c.read + ")";
    EXPECT_EQ(samrun::records(bam, others), samrun::records(path("fx.bam"), others));
    EXPECT_EQ(run_shell("samtools view " + q(bam) + " | awk -F'\\t' -v OFS='\\t' '$1 == \"" + c.read +
                        "\" {$1=$2=$3=$4=$5=$7=$8=$9=\"\"; print}' | sed 's/^\\t*//; s/\\t\\t*/\\t/g'")
                  .out,
              c.fields + "\n");
  }
}

// Each bad spec stops the run with exactly these lines on standard error.
TEST_F(ReadFilterRun, BadSpecsPrintTheirMessagesAndExitStatus) {
  struct Case {
    std::vector<std::string> specs;
    std::vector<std::string> algoWords;
    bool withReference;
    int status;
    std::string tail;  // the end of standard error
  } cases[] = {
      {{"NoSuchFilter,x=1"}, {}, true, 1,
       "Unknown ReadFilter NoSuchFilter\nError: Invalid read filter string \"NoSuchFilter,x=1\"\n"},
      {{"QualCalFilter,table=x"}, {}, true, 255,
       "Error: Failed to open file x: No such file or directory\nError: QualCal failed to load table file x\n"},
      {{"MapQualFilter,foo=1,bar=2"}, {}, true, 1,
       "MapQualFilter: Unknown option bar\nMapQualFilter: Unknown option foo\n"
       "Error: Invalid read filter string \"MapQualFilter,foo=1,bar=2\"\n"},
      {{"MapQualFilter,min_map_qual=256"}, {}, true, 1,
       "MapQualFilter: min_map_qual val 256 is out of range [0, 255]\n"
       "Error: Invalid read filter string \"MapQualFilter,min_map_qual=256\"\n"},
      {{"ReadLengthFilter,max_read_len=100,min_read_len=200"}, {}, true, 1,
       "ReadLengthFilter: min_read_len 200 is larger than max_read_len 100\n"
       "Error: Invalid read filter string \"ReadLengthFilter,max_read_len=100,min_read_len=200\"\n"},
      {{"ReadFlagFilter,4:8"}, {}, true, 1,
       "ReadFlagFilter: Invalid value 8, having bits not included mask\n"
       "Error: Invalid read filter string \"ReadFlagFilter,4:8\"\n"},
      {{"OverclippingFilter,count_both_ends=yes"}, {}, true, 1,
       "OverclippingFilter: Unknown count_both_ends val yes\n"
       "Error: Invalid read filter string \"OverclippingFilter,count_both_ends=yes\"\n"},
      {{"UltimaReadFilter,remove_oq=true"}, {}, true, 1,
       "UltimaReadFilter: remove_oq should be used with use_oq=true\n"
       "Error: Invalid read filter string \"UltimaReadFilter,remove_oq=true\"\n"},
      // Values are read whole, and a filter that would select nothing by
      // accident is refused.
      {{"MapQualFilter,min_map_qual=20abc"}, {}, true, 1,
       "MapQualFilter: Invalid min_map_qual value 20abc\n"
       "Error: Invalid read filter string \"MapQualFilter,min_map_qual=20abc\"\n"},
      {{"OverclippingFilter,min_align_len=abc"}, {}, true, 1,
       "OverclippingFilter: Invalid min_align_len value abc\n"
       "Error: Invalid read filter string \"OverclippingFilter,min_align_len=abc\"\n"},
      {{"ReadTagFilter,NM:i:abc"}, {}, true, 1,
       "ReadTagFilter: invalid tag NM:i:abc\nError: Invalid read filter string \"ReadTagFilter,NM:i:abc\"\n"},
      {{"ReadTagFilter,RG:Q:rg1"}, {}, true, 1,
       "ReadTagFilter: invalid tag RG:Q:rg1\nError: Invalid read filter string \"ReadTagFilter,RG:Q:rg1\"\n"},
      {{"ReadFlagFilter"}, {}, true, 1,
       "ReadFlagFilter: Missing value. Should be \"mask:v1[,v2,v3]\"\n"
       "Error: Invalid read filter string \"ReadFlagFilter\"\n"},
      {{"ClipPalindromeReadTransform,min_match_fraction=nan"}, {}, true, 1,
       "ClipPalindromeReadTransform: Invalid min_match_fraction value nan\n"
       "Error: Invalid read filter string \"ClipPalindromeReadTransform,min_match_fraction=nan\"\n"},
      {{"ReadNameFilter,read_name="}, {}, true, 1,
       "Error: ReadNameFilter: Empty read_name param\n"
       "Error: Invalid read filter string \"ReadNameFilter,read_name=\"\n"},
      {{"ReadNameFilter,read_name_file="}, {}, true, 1,
       "Error: ReadNameFilter: Empty read_name_file param\n"
       "Error: Invalid read filter string \"ReadNameFilter,read_name_file=\"\n"},
      {{"MapQualFilter,min_map_qual=20", "ClipPalindromeReadTransform"}, {}, false, 1,
       "ClipPalindromeReadTransform: requires reference\nFailed to initialize some read filters\n"},
      {{"ReadNameFilter,read_name_file=$DIR/not_lmdb.db"}, {}, true, 255,
       "Error: Failed to open LMDB file " + path("not_lmdb.db") + ": MDB_INVALID: File is not an LMDB file\n"},
      {{}, {"--output_flag_filter", "4:8"}, true, 1,
       "output_flag_filter: Invalid value 8, having bits not included mask\n"
       "ReadWriter: invalid output_flag_filter 4:8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specs.empty() ? c.algoWords.back() : c.specs.back());
    const std::string bam = out.file("bad.bam");
    ProcessResult r = samrun::read_writer(2, c.withReference ? path("ref.fa") : "", path("fx.bam"),
                                          filters(c.specs), bam, c.algoWords);
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_GE(r.err.size(), c.tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.tail.size()), c.tail) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A flow tag that does not match its read's length ends the run from the
// worker that loads the read.
TEST_F(ReadFilterRun, FlowTagOfTheWrongLengthFailsTheRun) {
  ASSERT_TRUE(samrun::write_bam(out.file("flow.bam"),
                                "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:g\tSM:s\n"
                                "ok\t0\tchr1\t10\t60\t5M\t*\t0\t0\tAAAAC\t?5:D?\tRG:Z:g\ttp:B:c,0,-2,1,3,0\n"
                                "short\t0\tchr1\t20\t60\t5M\t*\t0\t0\tAAAAC\t?5:D?\tRG:Z:g\ttp:B:c,0,-2,1,3\n"));
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    ProcessResult r = samrun::read_writer(threads, path("ref.fa"), out.file("flow.bam"),
                                          {"--read_filter", "UltimaReadFilter"}, out.file("o.bam"));
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Error: tp tag length is different from the read length for read short.\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(ReadFilterRun, SameRecordsForOneThreadAndEight) {
  const std::vector<std::string> words =
      filters({"ReadNameFilter,mark_dup,exclude=true,read_name_file=$DIR/names.db", "ClipPalindromeReadTransform",
               "UltimaReadFilter", "ReadFlagFilter,0x100:0"});
  ASSERT_EQ(samrun::read_writer(1, path("ref.fa"), path("fx.bam"), words, out.file("t1.bam")).status, 0);
  ASSERT_EQ(samrun::read_writer(8, path("ref.fa"), path("fx.bam"), words, out.file("t8.bam")).status, 0);
  const std::string one = samrun::records(out.file("t1.bam"));
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 11);
  EXPECT_EQ(samrun::records(out.file("t8.bam")), one);
}

}  // namespace
