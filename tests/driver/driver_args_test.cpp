/*
 * Checks how the words of a command line become a DriverArgs. The helper parse() builds an argv,
 * loads an OptionParser with kDriverOptions and returns the filled arguments, and most tests
 * compare its fields with a table of expected values. Words that must be refused end the process,
 * so those cases run through run_in_child, which hands back the exit status and the captured
 * output. The environment variable QUILLMAR_TMPDIR and the global g_progress_level outlast a
 * parse, so the helper clears the first and the test that changes the second sets it back.
 */
#include "driver/driver_args.h"

#include "genome/interval.h"
#include "genome/interval_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "algo/option_parser.h"
#include "support/run_in_child.h"

namespace {

// Parses the words after "driver" with the driver's table, as main does.
DriverArgs parse(std::vector<std::string> words, const char* tmpdir = nullptr) {
  // The variable is set or removed in either case, so a value from the caller's shell cannot reach
  // the test. A null tmpdir means unset, which differs from an empty string.
  if (tmpdir) setenv("QUILLMAR_TMPDIR", tmpdir, 1);
  else unsetenv("QUILLMAR_TMPDIR");
  // This must come before the pointers are taken, because inserting moves the strings and would
  // leave argv pointing at old text.
  words.insert(words.begin(), "driver");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // Closes argv with a null pointer as main receives it. The count passed below is taken from
  // words and so leaves this entry out.
  argv.push_back(nullptr);
  OptionParser parser;
  parser.addOptions(kDriverOptions);
  DriverArgs args;
  args.parse(parser, static_cast<int>(words.size()), argv.data());
  unsetenv("QUILLMAR_TMPDIR");
  return args;
}

TEST(DriverArgs, ModeAndThreadCountFollowTheInputs) {
  // The default thread count depends on the machine, so the table has to use the number found at
  // run time.
  const int nprocs = get_nprocs();
  // A reference or an input file selects mode 0 and adding shards turns that into 1. With neither,
  // or with --passthru, the mode is 2 and the default drops from one thread per processor to a
  // single thread. An explicit -t overrides the default in both situations, as the last two rows
  // show.
  struct Case {
    std::vector<std::string> words;
    int mode;
    int threads;
  } cases[] = {
      {{}, 2, 1},
      {{"-r", "ref.fa"}, 0, nprocs},
      {{"-i", "a.bam"}, 0, nprocs},
      {{"-i", "a.bam", "--passthru"}, 2, 1},
      {{"-r", "ref.fa", "--shard", "chr1:1-100", "--shard", "chr2"}, 1, nprocs},
      {{"--help"}, 31, nprocs},
      {{"-t", "5"}, 2, 5},
      {{"-r", "ref.fa", "-t", "3"}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    DriverArgs a = parse(c.words);
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.thread_count, c.threads);
  }
}

TEST(DriverArgs, DefaultsWithoutOptions) {
  DriverArgs a = parse({});
  EXPECT_EQ(a.shard_size, 1000000u);
  EXPECT_EQ(a.step_size, 1000u);
  EXPECT_EQ(a.group_ref_len, 1);
  EXPECT_EQ(a.group_ref_gap, 1);
  EXPECT_EQ(a.intra_steal_policy, 1);
  EXPECT_EQ(a.inter_steal_policy, 2);
  EXPECT_EQ(a.scheduler_capacity, 1000000);
  // This is 6 GiB: 6 * 1024 * 1024 * 1024.
  EXPECT_EQ(a.scheduler_memory_capacity, 6442450944ULL);
  EXPECT_EQ(a.count_reads, 1);
  EXPECT_EQ(a.skip_no_coor, 0);
  // Without an option or a variable the directory stays empty: no job component is added to
  // nothing.
  EXPECT_EQ(a.temp_dir, "");
  EXPECT_EQ(a.command_line, "driver");
  // Null says that no interval was asked for, which is distinct from a list that holds some.
  EXPECT_EQ(a.intervals, nullptr);
}

TEST(DriverArgs, NumericOptions) {
  // Size suffixes count in powers of 1024, in either case and with an optional b after the letter:
  // 512M is 512 * 1048576 = 536870912 and 3kb is 3 * 1024 = 3072. A plain number is taken as
  // bytes. In --traverse_param the part after the slash is the step size, which keeps its default
  // of 1000 when left out.
  struct Case {
    std::vector<std::string> words;
    uint64_t memory;
    uint32_t shard, step;
  } cases[] = {
      {{"--scheduler_memory_capacity", "512M"}, 536870912ULL, 1000000, 1000},
      {{"--scheduler_memory_capacity", "2g"}, 2147483648ULL, 1000000, 1000},
      {{"--scheduler_memory_capacity", "100"}, 100, 1000000, 1000},
      {{"--scheduler_memory_capacity", "3kb"}, 3072, 1000000, 1000},
      {{"--traverse_param", "500000"}, 6442450944ULL, 500000, 1000},
      {{"--traverse_param", "2000/10"}, 6442450944ULL, 2000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    DriverArgs a = parse(c.words);
    EXPECT_EQ(a.scheduler_memory_capacity, c.memory);
    EXPECT_EQ(a.shard_size, c.shard);
    EXPECT_EQ(a.step_size, c.step);
  }
  DriverArgs a = parse({"--scheduler_capacity", "42", "--traverse_group_ref_len", "0",
                        "--traverse_group_ref_gap", "7", "--skip_no_coor"});
  EXPECT_EQ(a.scheduler_capacity, 42);
  EXPECT_EQ(a.group_ref_len, 1);  // below 1 becomes 1
  EXPECT_EQ(a.group_ref_gap, 7);
  EXPECT_EQ(a.skip_no_coor, 1);
}

// Every numeric option takes the whole word as a number within its range:
// the values at the edges are taken as written.
TEST(DriverArgs, NumbersAtTheEdgesOfTheirRanges) {
  // The upper edges are the largest signed 32-bit value, 2147483647, for the int options and the
  // largest unsigned one, 4294967295, for the shard and step sizes. The fields left at their
  // defaults are listed as well, so a row also fails when an option changes a neighbour.
  struct Case {
    std::vector<std::string> words;
    int threads, padding, capacity, refLen, refGap, progress;
    uint32_t shard, step;
  } cases[] = {
      {{"-t", "1"}, 1, 0, 1000000, 1, 1, 1, 1000000, 1000},
      {{"-t", "4096"}, 4096, 0, 1000000, 1, 1, 1, 1000000, 1000},
      {{"--interval_padding", "0"}, 1, 0, 1000000, 1, 1, 1, 1000000, 1000},
      {{"--interval_padding", "2147483647"}, 1, 2147483647, 1000000, 1, 1, 1, 1000000, 1000},
      {{"--scheduler_capacity", "0", "--traverse_group_ref_gap", "0", "--progress", "0"}, 1, 0, 0, 1, 0, 0, 1000000,
       1000},
      {{"--traverse_group_ref_len", "2147483647", "--progress", "2"}, 1, 0, 1000000, 2147483647, 1, 2, 1000000, 1000},
      // A single number sets only the shard size.
      {{"--traverse_param", "1"}, 1, 0, 1000000, 1, 1, 1, 1, 1000},
      {{"--traverse_param", "4294967295/4294967295"}, 1, 0, 1000000, 1, 1, 1, 4294967295u, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::vector<std::string> words = c.words;
    // Rows without -t get an explicit one, so their expected count of 1 does not rest on the
    // default. Only the first word is looked at, so a row that sets the threads must begin with
    // -t.
    if (words[0] != "-t") words.insert(words.begin(), {"-t", "1"});
    DriverArgs a = parse(words);
    EXPECT_EQ(a.thread_count, c.threads);
    EXPECT_EQ(a.interval_padding, c.padding);
    EXPECT_EQ(a.scheduler_capacity, c.capacity);
    EXPECT_EQ(a.group_ref_len, c.refLen);
    EXPECT_EQ(a.group_ref_gap, c.refGap);
    EXPECT_EQ(g_progress_level, c.progress);
    EXPECT_EQ(a.shard_size, c.shard);
    EXPECT_EQ(a.step_size, c.step);
    // The level is a global that --progress overwrites. Without this the rows after a --progress
    // row, which expect 1, would start from the level left behind.
    g_progress_level = 1;
  }
}

// A value that is not wholly a number in range ends the run with status 1
// and the option's message before anything else happens: nothing is taken
// from a prefix, wrapped around 32 bits or read through a sign.
TEST(DriverArgs, MalformedNumbersAreRefused) {
  const std::string kTraverse = ", <shard_size>[/<step_size>] with both at least 1 expected\n";
  const std::string kInt32 = ", an integer from 0 to 2147483647 expected\n";
  // Several rows would pass for good values if digits were lost: 4294967297 is 2^32 + 1 and would
  // wrap to 1 thread, and 2147483648 is 2^31 and would turn negative as an int. 20000000000g is
  // about 2.1e19 bytes, more than 64 bits can hold. A unit needs digits before it, so kb is
  // refused, and b counts only after a unit letter, so 5b is refused too.
  struct Case {
    std::vector<std::string> words;
    // The complete stderr text, so a second message or a warning fails the row as well. For
    // threads there are two texts: the limit of 4096 is named only when the word is a number.
    std::string err;
  } cases[] = {
      {{"-t", "8x"}, "Invalid thread count 8x\n"},
      // Above the pool's limit: refused before a thread is started.
      {{"-t", "4097"}, "Invalid thread count 4097 (at most 4096)\n"},
      {{"-t", "4294967297"}, "Invalid thread count 4294967297 (at most 4096)\n"},
      {{"-t", "2147483648"}, "Invalid thread count 2147483648 (at most 4096)\n"},
      {{"-t", " 4"}, "Invalid thread count  4\n"},
      {{"-t", "+4"}, "Invalid thread count +4\n"},
      {{"-t", "4.0"}, "Invalid thread count 4.0\n"},
      {{"--thread_count", ""}, "Invalid thread count \n"},
      {{"--traverse_param", "12abc"}, "Invalid --traverse_param 12abc" + kTraverse},
      {{"--traverse_param", "-1"}, "Invalid --traverse_param -1" + kTraverse},
      {{"--traverse_param", "4294967296"}, "Invalid --traverse_param 4294967296" + kTraverse},
      {{"--traverse_param", "1000/-1"}, "Invalid --traverse_param 1000/-1" + kTraverse},
      {{"--traverse_param", "1000/10x"}, "Invalid --traverse_param 1000/10x" + kTraverse},
      {{"--traverse_param", "1000/"}, "Invalid --traverse_param 1000/" + kTraverse},
      {{"--traverse_param", "/10"}, "Invalid --traverse_param /10" + kTraverse},
      {{"--traverse_param", "1000/10/5"}, "Invalid --traverse_param 1000/10/5" + kTraverse},
      {{"--interval_padding", "abc"}, "Invalid --interval_padding abc" + kInt32},
      {{"--interval_padding", "-10"}, "Invalid --interval_padding -10" + kInt32},
      {{"--interval_padding", "10bp"}, "Invalid --interval_padding 10bp" + kInt32},
      {{"--scheduler_capacity", "1e6"}, "Invalid --scheduler_capacity 1e6" + kInt32},
      {{"--scheduler_capacity", "-1"}, "Invalid --scheduler_capacity -1" + kInt32},
      {{"--traverse_group_ref_len", "2147483648"}, "Invalid --traverse_group_ref_len 2147483648" + kInt32},
      {{"--traverse_group_ref_gap", "x"}, "Invalid --traverse_group_ref_gap x" + kInt32},
      {{"--progress", "-1"}, "Invalid --progress -1" + kInt32},
      {{"--progress", "yes"}, "Invalid --progress yes" + kInt32},
      {{"--scheduler_memory_capacity", "-1"}, "Invalid scheduler_memory_capacity -1\n"},
      {{"--scheduler_memory_capacity", "12abc"}, "Invalid scheduler_memory_capacity 12abc\n"},
      {{"--scheduler_memory_capacity", "20000000000g"}, "Invalid scheduler_memory_capacity 20000000000g\n"},
      {{"--scheduler_memory_capacity", "kb"}, "Invalid scheduler_memory_capacity kb\n"},
      {{"--scheduler_memory_capacity", "5b"}, "Invalid scheduler_memory_capacity 5b\n"},
      // A text of no interval at all is no selection of nothing.
      {{"--interval", ""}, "Error: Interval string \"\" names no interval\n"},
      {{"--interval", ",,"}, "Error: Interval string \",,\" names no interval\n"},
      {{"--shard", ""}, "Error: Interval string \"\" names no interval\n"},
      {{"--interval", "chr1:100-200junk"},
       "Error: Failed to parse interval string chr1:100-200junk: end \"200junk\" is not a whole number\n"},
      // Shards are the same strings: a comma there separates intervals too.
      {{"--shard", "17:1,000-2,000"},
       "Error: Failed to parse interval string 17:1,000-2,000: ',' separates intervals; write positions without "
       "thousands separators, and a contig named by digits with a ':' after it, as in 100:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ProcessResult r = run_in_child([&] {
      // This call is expected to end the child. If it came back, the 0 returned below would show
      // up as a wrong status.
      parse(c.words);
      return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(DriverArgs, StealPoliciesInAnyCase) {
  // The values follow the pairs in the table: first and least are 0, last and most are 1, random
  // is 2 for both. The defaults of 1 and 2 checked in DefaultsWithoutOptions therefore mean last
  // for intra and random for inter.
  struct Case {
    const char* intra;
    const char* inter;
    int intraValue, interValue;
  } cases[] = {{"FIRST", "least", 0, 0}, {"Last", "MOST", 1, 1}, {"random", "Random", 2, 2}};
  for (const Case& c : cases) {
    DriverArgs a = parse({"--intra_traverse_group_steal_policy", c.intra, "--inter_traverse_group_steal_policy", c.inter});
    EXPECT_EQ(a.intra_steal_policy, c.intraValue) << c.intra;
    EXPECT_EQ(a.inter_steal_policy, c.interValue) << c.inter;
  }
}

TEST(DriverArgs, TemporaryDirectoryGetsTheJobComponent) {
  // parse() runs in this very process here, so its pid is the one that ends up in the path.
  const std::string job = "/job" + std::to_string(getpid());
  EXPECT_EQ(parse({}, "/scratch").temp_dir, "/scratch" + job);
  // The option takes precedence over the environment variable.
  EXPECT_EQ(parse({"--temp_dir", "/fast"}, "/scratch").temp_dir, "/fast" + job);
  EXPECT_EQ(parse({"--temp_dir", "/fast"}).temp_dir, "/fast" + job);
  // A variable that is set but empty counts as no directory, so no job component is added.
  EXPECT_EQ(parse({}, "").temp_dir, "");
}

TEST(DriverArgs, RepeatedOptionsKeepTheirOrder) {
  TempDir dir;
  const std::string bed = dir.file("targets.bed");
  // The file has to exist before the parse, since its region is already part of the intervals that
  // come back.
  write_file(bed, "chr1\t0\t100\n");
  DriverArgs a = parse({"-i", "a.bam", "--replace_rg", "rg1=ID:x", "-i", "b.bam", "--interval", "chr1:1-50",
                        "--interval", bed, "--interval", "weird/contig", "--interval_padding", "10",
                        "--cram_read_options", "decode_md=0,ignore_md5,ignore_crc32=1", "--cram_read_options",
                        "decode_md=1",
                        "-r", "ref.fa"});
  EXPECT_EQ(a.inputs, (std::vector<std::string>{"a.bam", "b.bam"}));
  EXPECT_EQ(a.reference, "ref.fa");
  ASSERT_EQ(a.replace_rg.size(), 1u);
  // One -i came before this option, so the index is 1 and points at b.bam in inputs.
  EXPECT_EQ(a.replace_rg[0].first, 1);  // applies to the input after it
  EXPECT_EQ(a.replace_rg[0].second, "rg1=ID:x");
  ASSERT_EQ(a.interval_sources.size(), 3u);
  EXPECT_FALSE(a.interval_sources[0].isFile);
  EXPECT_TRUE(a.interval_sources[1].isFile);
  EXPECT_EQ(a.interval_sources[1].text, bed);
  EXPECT_FALSE(a.interval_sources[2].isFile);  // contig names may hold '/'
  EXPECT_EQ(a.interval_padding, 10);
  // the union of all three, padded once by 10 and merged
  ASSERT_NE(a.intervals, nullptr);
  IntervalMap merged;
  a.intervals->toMap(merged);
  ASSERT_EQ(merged.count("chr1"), 1u);
  ASSERT_EQ(merged["chr1"].size(), 1u);
  // chr1:1-50 becomes 0-50 and the BED line gives 0-100, so their union is 0-100. Padding by 10
  // moves the end to 110, while the start cannot go below 0. Padding twice would show as 120.
  EXPECT_EQ(merged["chr1"][0].start, 0u);
  EXPECT_EQ(merged["chr1"][0].end, 110u);
  EXPECT_EQ(merged.count("weird/contig"), 1u);
  // Options from repeated lists are gathered in one map where a later value replaces an earlier
  // one, so decode_md goes from 0 to 1. A key without an equals sign gets an empty value.
  EXPECT_EQ(a.cram_read_options,
            (std::map<std::string, std::string>{{"decode_md", "1"}, {"ignore_crc32", "1"}, {"ignore_md5", ""}}));
}

// Region strings are read against the contigs of the reference, which -r
// may give after them: a contig whose name holds ':' is named whole by
// --interval and --shard, a string that could mean two contigs is refused,
// and without a reference the last ':' starts the range. Blanks after the
// commas of a list are no part of a name.
TEST(DriverArgs, RegionStringsReadAgainstTheReferencesContigs) {
  TempDir dir;
  const std::string ref = dir.file("ref.fa");
  // The third contig is named so that chr1:100 can be read both as a contig and as a position on
  // chr1.
  write_file(ref, ">chr1\nACGT\n>HLA-A*01:01:01:01\nACGT\n>chr1:100\nACGT\n");
  // The third column is the byte offset of each sequence in the text above, 6, 30 and 45, so a
  // change to a name or a sequence there has to be carried over here.
  write_file(ref + ".fai", "chr1\t4\t6\t4\t5\nHLA-A*01:01:01:01\t4\t30\t4\t5\nchr1:100\t4\t45\t4\t5\n");
  const std::string hla = "HLA-A*01:01:01:01";
  // Each entry of a map as "contig:start-end", 0-based.
  const auto entries = [](const IntervalMap& m) {
    std::vector<std::string> out;
    for (const auto& [name, v] : m)
      for (const Interval& iv : v) out.push_back(name + ":" + std::to_string(iv.start) + "-" + std::to_string(iv.end));
    return out;
  };
  // A whole contig ends at the largest 32-bit value and not at its length, which is 4 for the
  // contigs of this reference.
  const std::string whole = ":0-4294967295";
  // Ranges are typed 1-based with both ends included and stored 0-based with the end excluded, so
  // 2-3 becomes 1-3 and the single position 2 becomes 1-2. The trailing colon in chr1:100: asks
  // for the whole contig of that name. The last row has no reference, so the HLA name is split at
  // its last colon into contig HLA-A*01:01:01 and position 01, stored as 0-1.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> intervals, shards;
  } cases[] = {
      {{"--interval", hla, "--shard", hla + ":2-3, chr1", "-r", ref}, {hla + whole}, {hla + ":1-3", "chr1" + whole}},
      {{"-r", ref, "--interval", "chr1:100:, chr1:2", "--shard", hla}, {"chr1:1-2", "chr1:100" + whole}, {hla + whole}},
      {{"-i", "a.bam", "--interval", hla, "--shard", "chr1:1-2, chr2"},
       {"HLA-A*01:01:01:0-1"},
       {"chr1:0-2", "chr2" + whole}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    DriverArgs a = parse(c.words);
    ASSERT_NE(a.intervals, nullptr);
    IntervalMap intervals;
    a.intervals->toMap(intervals);
    EXPECT_EQ(entries(intervals), c.intervals);
    EXPECT_EQ(entries(a.shards), c.shards);
  }
  for (const char* option : {"--interval", "--shard"}) {
    SCOPED_TRACE(option);
    ProcessResult r = run_in_child([&] {
      // The string is refused although position 100 lies beyond the 4 bases of chr1: the names
      // alone make it ambiguous. Here too the reference comes after the region.
      parse({option, "chr1:100", "-r", ref});
      return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Failed to parse interval string chr1:100: ambiguous, the whole contig chr1:100 or a range "
                     "of contig chr1; write chr1:100: for the whole contig, or the range in another form (START-END, "
                     "START+LENGTH)\n");
  }
}

TEST(DriverArgs, CommandLineHoldsTheDriverWordsAsTyped) {
  DriverArgs a = parse({"-t", "2", "--interval", "chr1:1-10", "-r", "ref.fa"});
  // The program name is part of the text, and the words are joined by single spaces in the order
  // typed.
  EXPECT_EQ(a.command_line, "driver -t 2 --interval chr1:1-10 -r ref.fa");
}

TEST(DriverArgs, ReplaceRgBeforeAnInputDoesNotWarn) {
  // Runs in a child to capture stderr, which has to stay empty: here each --replace_rg has an
  // input after it to apply to.
  ProcessResult r = run_in_child([] {
    parse({"--replace_rg", "rg1=ID:a", "-i", "a.bam", "--replace_rg", "rg1=ID:b", "-i", "b.bam"});
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
