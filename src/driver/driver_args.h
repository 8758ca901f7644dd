#pragma once
// The driver's own options (the words before the first "--algo") and the
// run objects main opens from them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "genome/interval.h"

class OptionParser;
struct OptionDef;
class FAHandle;
class BAMHandle;
class ReadCache;
class ReadFilter;
class ReadGroupModifier;
class IntervalList;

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
  IntervalList* intervals = nullptr;  // owned by main (deleted at the end of the run)
  std::vector<IntervalSource> interval_sources;
  int32_t interval_padding = 0;
  std::vector<std::string> shard_args;  // every --shard argument, as given
  IntervalMap shards;                   // all --shard intervals, unmerged
  int32_t thread_count = -1;
  int32_t scheduler_capacity = 1000000;
  uint64_t scheduler_memory_capacity = 6442450944ULL;
  int32_t count_reads = 1;
  int32_t skip_no_coor = 0;
  FAHandle* reference_handle = nullptr;
  std::vector<BAMHandle*> handles;
  ReadCache* read_cache = nullptr;
  std::vector<ReadFilter*> read_filters;
  std::vector<ReadGroupModifier*> rg_modifiers;
  // (input index, text) of every --replace_rg, in command-line order.
  std::vector<std::pair<int, std::string>> replace_rg;
  std::map<std::string, std::string> cram_read_options;
  std::string temp_dir;
  std::string command_line;

  // Reads the driver words (argc counts them, argv[0] included). Returns with
  // every field settled, or ends the process: version, error-format dump and
  // help topics with status 0, bad options with status 1.
  void parse(OptionParser& parser, int argc, char** argv);
};

// A read filter from "name[,options]"; null after a message when the name is
// unknown or the options do not parse.
ReadFilter* create_read_filter(const char* spec);
