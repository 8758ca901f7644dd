// The driver's command line seen from outside: what it writes to standard
// output and standard error, and how it exits. Pipelines script against these.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

const std::string kDriver = QM_DRIVER_PATH;

// The visible driver options in table order, help text in column 24.
const std::string kOptions =
    "\nOptions:\n"
    "  -r, --reference       Reference file (FASTA)\n"
    "  -i, --input           Read sequence input file (BAM/CRAM)\n"
    "  -q, --qual_cal        Base quality calibration table\n"
    "  -t, --thread_count    Number of threads\n"
    "      --interval        Interval string or file (BED/Picard)\n"
    "      --interval_padding\n"
    "                        Amount to pad all intervals\n"
    "      --skip_no_coor    Skip unmapped reads\n"
    "      --temp_dir        Directory for temporary files\n"
    "      --cram_read_options\n"
    "                        CRAM read options\n"
    "      --version         Display version string\n"
    "  -h, --help            Display help information\n"
    "      --read_filter     Read filter name and params\n";

const std::string kTopicsHeading = "\nFor algo or other help information, type\n";

std::string usage_head() {
  return "Usage: " + kDriver + " [options] --algo <algo_name> [algo_options]\n" + kOptions + kTopicsHeading;
}

// The topic lines after the heading: sorted, and holding at least the topics
// the driver and the CRAM layer register (later subsystems add theirs).
void expect_topic_list(const std::string& text) {
  std::vector<std::string> topics;
  size_t pos = 0;
  const std::string prefix = "  driver --help ";
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "unterminated topic line";
    std::string line = text.substr(pos, nl - pos);
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << "not a topic line: " << line;
    topics.push_back(line.substr(prefix.size()));
    pos = nl + 1;
  }
  EXPECT_TRUE(std::is_sorted(topics.begin(), topics.end()));
  for (const char* t : {"algo", "cram_read_options", "cram_write_options"})
    EXPECT_NE(std::find(topics.begin(), topics.end(), t), topics.end()) << t;
  for (const std::string& t : topics) EXPECT_NE(t[0], '_') << "hidden topic listed: " << t;
}

// Checks that `err` is `head` followed by the topic list.
void expect_head_then_topics(const std::string& err, const std::string& head) {
  ASSERT_EQ(err.substr(0, head.size()), head);
  expect_topic_list(err.substr(head.size()));
}

enum class Tail { kNone, kUsage, kTopics };

struct Case {
  const char* label;
  std::vector<std::string> args;
  int status;
  std::string err;        // exact standard error (before the tail)
  Tail tail = Tail::kNone;
  std::map<std::string, std::string> env = {};
};

std::string cmdline(const std::vector<std::string>& args) {
  std::string s = kDriver;
  for (const auto& a : args) s += " " + a;
  return "cmdline: " + s + "\n";
}

class DriverCli : public ::testing::TestWithParam<Case> {};

TEST_P(DriverCli, WritesOnlyStderrAndExitsWithItsStatus) {
  const Case& c = GetParam();
  std::vector<std::string> argv{kDriver};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  ProcessResult r = run_process(argv, c.env);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  switch (c.tail) {
    case Tail::kNone: EXPECT_EQ(r.err, c.err); break;
    case Tail::kUsage: expect_head_then_topics(r.err, c.err + usage_head()); break;
    case Tail::kTopics: expect_head_then_topics(r.err, c.err + kTopicsHeading); break;
  }
}

const std::string kUnknownOpt = kDriver + ": unrecognized option '--no_such_option'\nUnknown option\n";
const std::string kNoShard = "Non-sharded mode with --shard options\n";

INSTANTIATE_TEST_SUITE_P(
    Table, DriverCli,
    ::testing::Values(
        Case{"NoArguments", {}, 0, "", Tail::kUsage},
        Case{"HelpAlone", {"--help"}, 0, "", Tail::kUsage},
        Case{"ShortHelp", {"-h"}, 0, "", Tail::kUsage},
        Case{"OnlyDriverOptions", {"-t", "4"}, 1, "Please specify at least one algo.\n", Tail::kUsage},
        Case{"UnknownOption", {"--no_such_option", "--algo", "X"}, 1, kUnknownOpt, Tail::kUsage},
        Case{"MissingArgument", {"-t"}, 1,
             kDriver + ": option requires an argument -- 't'\nUnknown option\n", Tail::kUsage},
        Case{"ThreadCountZero", {"-t", "0", "--algo", "X"}, 1, "Invalid thread count 0\n"},
        Case{"ThreadCountNegative", {"-t", "-2", "--algo", "X"}, 1, "Invalid thread count -2\n"},
        Case{"ThreadCountNotANumber", {"--thread_count", "many", "--algo", "X"}, 1, "Invalid thread count many\n"},
        Case{"AlgoWithoutName", {"--algo"}, 1, cmdline({"--algo"}) + "Missing algo name\n"},
        Case{"SecondAlgoWithoutName", {"--algo", "--algo", "NoSuch"}, 1,
             cmdline({"--algo", "--algo", "NoSuch"}) + "Missing algo name\n"},
        Case{"UnknownAlgo", {"--algo", "NoSuch"}, 1, cmdline({"--algo", "NoSuch"}) + "Unknown algo NoSuch\n"},
        Case{"DashAsInput", {"-i", "-", "--algo", "X"}, 1, "driver: Don't support \"-\" as input file name\n"},
        Case{"StrayWord", {"-t", "2", "x", "y", "--algo", "X"}, 1, "driver: extra argument \"x\"\n"},
        Case{"UnknownHelpTopic", {"--help", "nosuch"}, 1, "Unknown --help nosuch\n", Tail::kTopics},
        Case{"ShardWithoutInput", {"--shard", "chr1:1-100", "--algo", "X"}, 1, kNoShard},
        Case{"ShardWithPassthru", {"-i", "a.bam", "--passthru", "--shard", "chr1", "--algo", "X"}, 1, kNoShard},
        Case{"ShardInHelpMode", {"--help", "--shard", "chr1"}, 1, kNoShard},
        Case{"MemorySuffix", {"--scheduler_memory_capacity", "3X", "--algo", "X"}, 1,
             "Invalid scheduler_memory_capacity 3X\n"},
        Case{"IntraStealPolicy", {"--intra_traverse_group_steal_policy", "most", "--algo", "X"}, 1,
             "Invalid --intra_traverse_group_steal_policy most, first/last/random expected\n"},
        Case{"InterStealPolicy", {"--inter_traverse_group_steal_policy", "last", "--algo", "X"}, 1,
             "Invalid --inter_traverse_group_steal_policy last, least/most/random expected\n"},
        Case{"ZeroShardSize", {"--traverse_param", "0/1000", "--algo", "X"}, 1,
             "Invalid --traverse_param 0/1000, <shard_size>[/<step_size>] with both at least 1 expected\n"},
        Case{"ZeroStep", {"--traverse_param", "1000/0", "--algo", "X"}, 1,
             "Invalid --traverse_param 1000/0, <shard_size>[/<step_size>] with both at least 1 expected\n"},
        Case{"TraverseParamNotANumber", {"--traverse_param", "big", "--algo", "X"}, 1,
             "Invalid --traverse_param big, <shard_size>[/<step_size>] with both at least 1 expected\n"},
        // Numbers are whole words within range: nothing is taken from a prefix.
        Case{"ThreadCountTrailingText", {"-t", "8x", "--algo", "X"}, 1, "Invalid thread count 8x\n"},
        Case{"ThreadCountBeyond32Bits", {"-t", "4294967297", "--algo", "X"}, 1,
             "Invalid thread count 4294967297 (at most 4096)\n"},
        Case{"TraverseParamTrailingText", {"--traverse_param", "12abc", "--algo", "X"}, 1,
             "Invalid --traverse_param 12abc, <shard_size>[/<step_size>] with both at least 1 expected\n"},
        Case{"TraverseParamNegative", {"--traverse_param", "-1", "--algo", "X"}, 1,
             "Invalid --traverse_param -1, <shard_size>[/<step_size>] with both at least 1 expected\n"},
        Case{"IntervalPaddingNotANumber", {"--interval_padding", "abc", "--algo", "X"}, 1,
             "Invalid --interval_padding abc, an integer from 0 to 2147483647 expected\n"},
        Case{"IntervalPaddingNegative", {"--interval_padding", "-5", "--algo", "X"}, 1,
             "Invalid --interval_padding -5, an integer from 0 to 2147483647 expected\n"},
        Case{"EmptyIntervalString", {"--interval", "", "--algo", "X"}, 1, "Error: Interval string \"\" names no interval\n"},
        Case{"BamCompressionNotANumber", {"--algo", "ReadWriter", "--bam_compression", "abc", "out.bam"}, 1,
             cmdline({"--algo", "ReadWriter", "--bam_compression", "abc", "out.bam"}) +
                 "Error: ReadWriter: Invalid bam_compression abc, an integer from 0 to 9 expected\n"},
        Case{"BamCompressionAboveNine", {"--algo", "ReadWriter", "--bam_compression", "99", "out.bam"}, 1,
             cmdline({"--algo", "ReadWriter", "--bam_compression", "99", "out.bam"}) +
                 "Error: ReadWriter: Invalid bam_compression 99, an integer from 0 to 9 expected\n"},
        Case{"BamCompressionNegative", {"--algo", "ReadWriter", "--bam_compression", "-1", "out.bam"}, 1,
             cmdline({"--algo", "ReadWriter", "--bam_compression", "-1", "out.bam"}) +
                 "Error: ReadWriter: Invalid bam_compression -1, an integer from 0 to 9 expected\n"},
        Case{"WriterOptionNotANumber",
             {"--algo", "ReadWriter", "--cram_write_options", "async_pool_mem=1M", "out.bam"}, 1,
             cmdline({"--algo", "ReadWriter", "--cram_write_options", "async_pool_mem=1M", "out.bam"}) +
                 "Error: ReadWriter: Invalid async_pool_mem 1M, an integer from 0 to 9223372036854775807 expected\n"},
        Case{"UnknownReadFilter", {"--read_filter", "NoSuchFilter,x=1", "--algo", "X"}, 1,
             "Unknown ReadFilter NoSuchFilter\nError: Invalid read filter string \"NoSuchFilter,x=1\"\n"},
        Case{"QualCalTable", {"-q", "recal.table", "--algo", "X"}, 1,
             "Error: Failed to open file recal.table: No such file or directory\n"
             "Error: QualCal failed to load table file recal.table\n"},
        Case{"MissingIntervalFile", {"--interval", "/no/such/targets.bed", "--algo", "X"}, 1,
             "Error: Failed to open interval file /no/such/targets.bed: No such file or directory\n"},
        Case{"MissingGzVcfIntervals", {"--interval", "/no/such/sites.vcf.gz", "--algo", "X"}, 1,
             "Error: Failed to open interval file /no/such/sites.vcf.gz: No such file or directory\n"},
        Case{"ReplaceRgWithoutOldId", {"--replace_rg", "ID:x", "-i", "a.bam", "--algo", "X"}, 255,
             "Error: replace_rg: Invalid option \"ID:x\"\n\n"},
        Case{"ReplaceRgAfterLastInput", {"--passthru", "--replace_rg", "rg1=ID:rg2", "--algo", "NoSuch"}, 1,
             "Warning: No input BAM is after option --replace_rg rg1=ID:rg2\n" +
                 cmdline({"--passthru", "--replace_rg", "rg1=ID:rg2", "--algo", "NoSuch"}) + "Unknown algo NoSuch\n"},
        Case{"CramReadOptions", {"--help", "cram_read_options"}, 0,
             "supported cram read options as key/value pairs, separated by \",\":\n"
             "  decode_md:   1/0 (default: 1)\n"},
        Case{"CramWriteOptions", {"cram_write_options", "-h"}, 0,
             "supported cram write options as key/value pairs, separated by \",\":\n"
             "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n"
             "  version:     2.1, 3.0 (default: 3.0)\n"},
        Case{"ReadFilterTopic", {"--help", "read_filter"}, 0,
             "\nAvailable read filters:\n  OverclippingFilter\n  PhasedReadFilter\n  QualCalFilter\n\n"
             "For specific read filter help information, type\n"
             "  driver --help read_filter read_filter_name\n"},
        Case{"ReadFilterTopicOneFilter", {"--help", "read_filter", "OverclippingFilter"}, 0,
             "OverclippingFilter option:\n\n"
             "  --read_filter OverclippingFilter,min_align_len=INT,count_both_ends=true/false\n\n"},
        Case{"HelpUnknownAlgos", {"--help", "--algo", "NoSuch", "--algo", "--algo", "Other"}, 0,
             "Unknown algo NoSuch\n\nMissing algo name\n\nUnknown algo Other\n"},
        // The hidden output_format stays out of ReadWriter's usage.
        Case{"HelpReadWriter", {"--help", "--algo", "ReadWriter"}, 0,
             "Usage for ReadWriter:\n"
             "  driver -i input.bam [driver_options] \\\n"
             "         --algo ReadWriter [algo_options] output.bam\n\n"
             "Options for ReadWriter:\n"
             "      --bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)\n"
             "      --cram_write_options\n"
             "                        CRAM output options\n"
             "      --output_flag_filter\n"
             "                        Output only reads whole flag bits in MASK match one\n"
             "                        listed value: MASK:V1[,V2,V3 ...].\n"
             "                        Ref to \"driver --help read_flag_bits\" for read flag descr\n"
             "      --output_mapq_filter\n"
             "                        Filter output by mapq using min_map_qual/max_map_qual\n"},
        Case{"HelpAlgoTopicUnknownName", {"--help", "algo", "NoSuch"}, 0, "Unknown algo NoSuch\n"},
        Case{"TempDirIsNotMadeBeforeTheAlgosExist", {"--temp_dir", "/no/such/dir", "--algo", "NoSuch"}, 1,
             cmdline({"--temp_dir", "/no/such/dir", "--algo", "NoSuch"}) + "Unknown algo NoSuch\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

TEST(DriverCliVersion, VersionAloneOnStdout) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-t", "3", "--version", "--algo", "X"}}) {
    std::vector<std::string> argv{kDriver};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quillmar-genomics-202112.05\n");
    EXPECT_EQ(r.err, "");
  }
}

// The names that "--help algo" lists, in its order.
void listed_algos(std::vector<std::string>& names) {
  ProcessResult r = run_process({kDriver, "--help", "algo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::string head = "\nAvailable algos:\n";
  const std::string tail = "\nFor specific algo help information, type\n  driver --help algo algo_name\n";
  ASSERT_GE(r.err.size(), head.size() + tail.size());
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  std::string middle = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
  for (size_t pos = 0; pos < middle.size();) {
    size_t nl = middle.find('\n', pos);
    ASSERT_EQ(middle.compare(pos, 2, "  "), 0);
    names.push_back(middle.substr(pos + 2, nl - pos - 2));
    pos = nl + 1;
  }
}

TEST(DriverCliHelp, AlgoTopicListsAlgosSorted) {
  std::vector<std::string> names;
  listed_algos(names);
  EXPECT_FALSE(names.empty());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Every algo a user can run prints its usage by name: the listed ones and
// those left out of the list.
TEST(DriverCliHelp, EveryAlgoPrintsItsUsage) {
  std::vector<std::string> names;
  listed_algos(names);
  for (const char* hidden : {"TNsv", "TNModelTrain", "DNAModelTrain", "TNcnv", "VariantEvaluator"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), hidden), names.end()) << hidden << " is listed";
    names.push_back(hidden);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ProcessResult r = run_process({kDriver, "--help", "algo", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Usage for " + name, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--algo " + name), std::string::npos) << r.err;
  }
}

TEST(DriverCliErrorFormats, QueryListsRegisteredFormatsAndExitsZero) {
  ProcessResult r = run_process({kDriver, "--query_error_format"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  for (const char* fmt : {"-1\tInvalid thread count %s\n", "-1\tUnknown algo %s\n",
                          "-1\tWarning: No input BAM is after option --replace_rg %s\n",
                          "-1\tFailed to open interval file %s: %s\n",
                          "-1\tFailed to create temporary directory %s: %s\n"})
    EXPECT_NE(r.err.find(fmt), std::string::npos) << fmt;
}

}  // namespace

namespace {

TEST(DriverHelp, ReadFlagBitsPrintsTheFlagTable) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "read_flag_bits"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("          abbr\tflag\tdescr\n  ---", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\t0x400\t"), std::string::npos);
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n");
}

}  // namespace
