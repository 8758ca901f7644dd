#pragma once
// The driver's own options (the words before the first "--algo") and the
// run objects main opens from them.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "genome/interval.h"
#include "genome/interval_list.h"
#include "reads/read_filter.h"
#include "sam/read_group_modifier.h"

class OptionParser;
struct OptionDef;

// The driver option table, ending with a null row.
extern const OptionDef kDriverOptions[];

// The walkers' progress-line level (--progress).
extern int g_progress_level;

struct DriverArgs {
  // One --interval argument, kept in command-line order.
  struct IntervalSource {
    std::string text;
    bool isFile;  // readable file, loaded as BED / Picard / VCF / list
  };

  std::string reference;
  std::vector<std::string> inputs;
  int32_t mode = 0;
  uint32_t shard_size = 1000000;
  uint32_t step_size = 1000;
  int32_t group_ref_len = 1;
  int32_t group_ref_gap = 1;
  int32_t intra_steal_policy = 1;  // 0 first, 1 last, 2 random
  int32_t inter_steal_policy = 2;  // 0 least, 1 most, 2 random
  std::unique_ptr<IntervalList> intervals;
  std::vector<IntervalSource> interval_sources;
  int32_t interval_padding = 0;
  std::vector<std::string> shard_args;  // every --shard argument, as given
  IntervalMap shards;                   // all --shard intervals, unmerged
  int32_t thread_count = -1;
  int32_t scheduler_capacity = 1000000;
  uint64_t scheduler_memory_capacity = 6442450944ULL;
  // Part files finished and not yet merged; 0: the Sharder's default,
  // which grows with the thread count.
  int32_t scheduler_part_capacity = 0;
  int32_t count_reads = 1;
  int32_t skip_no_coor = 0;
  // Made while parsing; the run hands them to its read cache.
  std::vector<std::unique_ptr<ReadFilter>> read_filters;
  std::vector<std::string> qual_cal_tables;  // every -q table, which no output may be
  std::vector<std::unique_ptr<ReadGroupModifier>> rg_modifiers;
  // (input index, text) of every --replace_rg, in command-line order.
  std::vector<std::pair<int, std::string>> replace_rg;
  std::map<std::string, std::string> cram_read_options;
  std::string temp_dir;
  std::string command_line;

  // Reads the driver words (argc counts them, argv[0] included). Returns with
  // every field settled, or ends the run through ExitStatus: version,
  // error-format dump and help topics with status 0, bad options with 1.
  void parse(OptionParser& parser, int argc, char** argv);
};
