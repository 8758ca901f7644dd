#include "driver/driver_args.h"

#include "base/string_split.h"

#include <strings.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/option_parser.h"
#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/coop/thread_coop.h"
#include "base/parse_number.h"
#include "driver/help_topics.h"
#include "driver/plain_message.h"
#include "genome/fasta.h"
#include "genome/interval.h"
#include "genome/interval_list.h"
#include "reads/filters/filter_registry.h"
#include "sam/cram/cram_handle.h"
#include "sam/read_group_modifier.h"

int g_progress_level = 1;

const OptionDef kDriverOptions[] = {
    {"reference", required_argument, 'r', "Reference file (FASTA)"},
    {"input", required_argument, 'i', "Read sequence input file (BAM/CRAM)"},
    {"qual_cal", required_argument, 'q', "Base quality calibration table"},
    {"thread_count", required_argument, 't', "Number of threads"},
    {"interval", required_argument, 0, "Interval string or file (BED/Picard)"},
    {"interval_padding", required_argument, 0, "Amount to pad all intervals"},
    {"skip_no_coor", no_argument, 0, "Skip unmapped reads"},
    {"passthru", no_argument, 0, nullptr},
    {"scheduler_capacity", required_argument, 0, nullptr},
    {"traverse_group_ref_len", required_argument, 0, nullptr},
    {"traverse_group_ref_gap", required_argument, 0, nullptr},
    {"inter_traverse_group_steal_policy", required_argument, 0, nullptr},
    {"intra_traverse_group_steal_policy", required_argument, 0, nullptr},
    {"scheduler_memory_capacity", required_argument, 0, nullptr},
    {"shard", required_argument, 0, nullptr},
    {"traverse_param", required_argument, 0, nullptr},
    {"temp_dir", required_argument, 0, "Directory for temporary files"},
    {"progress", required_argument, 0, nullptr},
    {"cram_read_options", required_argument, 0, "CRAM read options"},
    {"version", no_argument, 0, "Display version string"},
    {"help", no_argument, 'h', "Display help information"},
    {"query_error_format", no_argument, 0, nullptr},
    {"read_filter", required_argument, 0, "Read filter name and params"},
    {"replace_rg", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

namespace {

constexpr int kModeUnset = -1;

// Interval files are recognised by these endings; a word that ends in one of
// them but cannot be read is a missing file, not a contig name.
bool looks_like_interval_file(const std::string& s) {
  static const char* const kEndings[] = {".bed", ".interval_list", ".intervals", ".list", ".vcf", ".vcf.gz"};
  for (const char* e : kEndings) {
    size_t n = std::strlen(e);
    if (s.size() >= n && s.compare(s.size() - n, n, e) == 0) return true;
  }
  return false;
}

// The --interval and --shard values, read once every option is in: a region
// string is read against the contig names of the reference (which -r may
// give after them), so that a contig whose name holds ':' can be named
// whole. Every --interval adds to one list, every --shard to the shard map;
// text that does not parse ends the run with 1 (the readers print why).
void read_regions(DriverArgs& args) {
  if (args.interval_sources.empty() && args.shard_args.empty()) return;
  const ContigNames names = contig_names_of(
      args.reference.empty() ? std::vector<std::string>() : reference_contig_names(args.reference.c_str()));
  for (const DriverArgs::IntervalSource& source : args.interval_sources) {
    if (!args.intervals) args.intervals = std::make_unique<IntervalList>();
    const char* text = source.text.c_str();
    if (!(source.isFile ? args.intervals->load(text, names) : args.intervals->parseString(text, names)))
      throw ExitStatus(1);
  }
  for (std::string text : args.shard_args)  // parsed in place
    if (!parse_interval_map(text.data(), args.shards, names)) throw ExitStatus(1);
}

// Padding applies once, to the union, and the list is merged even unpadded.
void finish_intervals(DriverArgs& args) {
  if (!args.intervals) return;
  args.intervals->pad(args.interval_padding);
  args.intervals->merge();
}

// Bad text throws InvalidArgument, which ends option parsing.
void add_replace_rg(DriverArgs& args, const char* text, int inputIndex) {
  args.rg_modifiers.push_back(std::make_unique<ReadGroupModifier>(text, inputIndex));
  args.replace_rg.emplace_back(inputIndex, text);
}

void split_cram_options(const char* text, std::map<std::string, std::string>& out) {
  split_key_value_map(text, ",", "=", out);
}

int steal_policy(const char* arg, const char* const (&names)[3]) {
  for (int i = 0; i < 3; ++i) {
    if (strcasecmp(arg, names[i]) == 0) return i;
  }
  return -1;
}

// The value of a numeric driver option: a whole decimal number within
// [min, max], else the run ends with the option's message.
int64_t option_integer(const std::string& opt, const char* arg, int64_t min, int64_t max) {
  int64_t v = 0;
  if (parse_integer(arg, 10, min, max, &v) != 0) {
    QM_EPRINTF("Invalid --%s %s, an integer from %lld to %lld expected\n", opt.c_str(), arg,
               static_cast<long long>(min), static_cast<long long>(max));
    throw ExitStatus(1);
  }
  return v;
}

// A file or folder name: an empty one would read as "not given" (a run
// without its reference, temporary files beside the outputs).
const char* file_name_or_exit(const char* opt, const char* arg) {
  if (!*arg) {
    QM_EPRINTF("Invalid --%s '', a file name expected\n", opt);
    throw ExitStatus(1);
  }
  return arg;
}

// "<shard>[/<step>]" with both at least 1: a size or step of 0 never
// advances. A single number sets only the shard size.
bool parse_traverse_param(const char* arg, uint32_t& shard, uint32_t& step) {
  const char* slash = std::strchr(arg, '/');
  const std::string first = slash ? std::string(arg, slash) : std::string(arg);
  int64_t a = 0, b = 0;
  if (parse_integer(first.c_str(), 10, 1, UINT32_MAX, &a) != 0) return false;
  if (slash && parse_integer(slash + 1, 10, 1, UINT32_MAX, &b) != 0) return false;
  shard = static_cast<uint32_t>(a);
  if (slash) step = static_cast<uint32_t>(b);
  return true;
}

// A byte count with an optional unit: k, m or g in either case, each
// optionally followed by b ("512M", "3kb").
bool parse_memory_size(const char* arg, uint64_t& bytes) {
  std::string number = arg;
  if (number.size() >= 2 && (number.back() == 'b' || number.back() == 'B') &&
      std::strchr("kKmMgG", number[number.size() - 2]))
    number.pop_back();
  int shift = 0;
  if (!number.empty()) {
    switch (number.back()) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: break;
    }
  }
  if (shift != 0) number.pop_back();
  int64_t v = 0;
  if (parse_integer(number.c_str(), 10, 0, INT64_MAX >> shift, &v) != 0) return false;
  bytes = static_cast<uint64_t>(v) << shift;
  return true;
}

// -q: a table that cannot be loaded is a bad option value, which ends the
// run with status 1 and the reason as it was given.
std::unique_ptr<ReadFilter> create_filter_or_exit(const char* spec) {
  try {
    return create_read_filter(spec);
  } catch (const Exception& e) {
    const std::string text = e.what();
    std::fputs((text.empty() || text.back() == '\n' ? text : text + "\n").c_str(), stderr);
    throw ExitStatus(1);
  }
}

}  // namespace

void DriverArgs::parse(OptionParser& parser, int argc, char** argv) {
  if (const char* tmp = std::getenv("QUILLMAR_TMPDIR")) temp_dir = tmp;
  // As output headers record it: each word can be read back, --shard and
  // --interval values apart from a path that holds blanks and those words.
  command_line = command_words(argc, argv);

  int requested = kModeUnset;
  int last_rg_index = -1;
  std::string last_rg;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    const char* arg = optarg;
    switch (c) {
      case 'r':
        reference = file_name_or_exit("reference", arg);
        continue;
      case 'i':
        inputs.push_back(arg);
        continue;
      case 'q': {
        std::string spec = std::string("QualCalFilter,table=") + arg;
        std::unique_ptr<ReadFilter> f = create_filter_or_exit(spec.c_str());
        if (!f) {
          std::fputs(ERRFMT("Invalid QualCal table \"%s\"\n", arg), stderr);
          throw ExitStatus(1);
        }
        read_filters.push_back(std::move(f));
        qual_cal_tables.push_back(arg);
        continue;
      }
      case 't': {
        int64_t v = 0;
        const int rc = parse_integer(arg, 10, 1, INT64_MAX, &v);
        if (rc == 0 && v > kMaxPoolThreads) {
          QM_EPRINTF("Invalid thread count %s (at most %d)\n", arg, kMaxPoolThreads);
          throw ExitStatus(1);
        }
        if (rc != 0) {
          QM_EPRINTF("Invalid thread count %s\n", arg);
          throw ExitStatus(1);
        }
        thread_count = static_cast<int32_t>(v);
        continue;
      }
      case 'h':
        requested = kModeHelp;
        continue;
      case 0:
        break;
      default:
        QM_EPRINTF("Unknown option\n");
        print_usage(argv[0], parser);
        throw ExitStatus(1);
    }
    const std::string opt = parser.options[idx].name;
    if (opt == "version") {
      std::printf("%s\n", QM_VERSION);
      throw ExitStatus(0);
    } else if (opt == "interval") {
      bool readable = access(arg, R_OK) == 0;
      if (!readable && looks_like_interval_file(arg)) {
        std::fputs(ERRFMT("Failed to open interval file %s: %s\n", arg, std::strerror(errno)), stderr);
        throw ExitStatus(1);
      }
      interval_sources.push_back({arg, readable});
    } else if (opt == "interval_padding") {
      // Padding widens: a negative amount would shrink the intervals, and
      // empty the short ones, under a name that promises the opposite.
      interval_padding = static_cast<int32_t>(option_integer(opt, arg, 0, INT32_MAX));
    } else if (opt == "passthru") {
      requested = kModeNonTraversal;
    } else if (opt == "skip_no_coor") {
      skip_no_coor = 1;
    } else if (opt == "scheduler_capacity") {
      scheduler_capacity = static_cast<int32_t>(option_integer(opt, arg, 0, INT32_MAX));
    } else if (opt == "traverse_group_ref_len") {
      group_ref_len = static_cast<int32_t>(option_integer(opt, arg, 0, INT32_MAX));
    } else if (opt == "traverse_group_ref_gap") {
      group_ref_gap = static_cast<int32_t>(option_integer(opt, arg, 0, INT32_MAX));
    } else if (opt == "progress") {
      g_progress_level = static_cast<int>(option_integer(opt, arg, 0, INT32_MAX));
    } else if (opt == "intra_traverse_group_steal_policy") {
      static const char* const kNames[3] = {"first", "last", "random"};
      intra_steal_policy = steal_policy(arg, kNames);
      if (intra_steal_policy < 0) {
        QM_EPRINTF("Invalid --intra_traverse_group_steal_policy %s, first/last/random expected\n", arg);
        throw ExitStatus(1);
      }
    } else if (opt == "inter_traverse_group_steal_policy") {
      static const char* const kNames[3] = {"least", "most", "random"};
      inter_steal_policy = steal_policy(arg, kNames);
      if (inter_steal_policy < 0) {
        QM_EPRINTF("Invalid --inter_traverse_group_steal_policy %s, least/most/random expected\n", arg);
        throw ExitStatus(1);
      }
    } else if (opt == "scheduler_memory_capacity") {
      if (!parse_memory_size(arg, scheduler_memory_capacity)) {
        QM_EPRINTF("Invalid %s %s\n", opt.c_str(), arg);
        throw ExitStatus(1);
      }
    } else if (opt == "shard") {
      shard_args.push_back(arg);
    } else if (opt == "traverse_param") {
      if (!parse_traverse_param(arg, shard_size, step_size)) {
        QM_EPRINTF("Invalid --traverse_param %s, <shard_size>[/<step_size>] with both at least 1 expected\n", arg);
        throw ExitStatus(1);
      }
    } else if (opt == "temp_dir") {
      temp_dir = file_name_or_exit("temp_dir", arg);
    } else if (opt == "cram_read_options") {
      split_cram_options(arg, cram_read_options);
      // Checked here, not only when a CRAM opens: with BAM inputs alone a
      // misspelt key would otherwise pass without a word.
      try {
        CRAMImpl::checkOptions(false, cram_read_options);
      } catch (const InvalidArgument& e) {
        std::fputs(e.what(), stderr);
        throw ExitStatus(1);
      }
    } else if (opt == "query_error_format") {
      dump_error_formats(stderr);
      throw ExitStatus(0);
    } else if (opt == "read_filter") {
      std::unique_ptr<ReadFilter> f = create_read_filter(arg);
      if (!f) {
        std::fputs(ERRFMT("Invalid read filter string \"%s\"\n", arg), stderr);
        throw ExitStatus(1);
      }
      read_filters.push_back(std::move(f));
    } else if (opt == "replace_rg") {
      last_rg_index = static_cast<int>(inputs.size());
      last_rg = arg;
      add_replace_rg(*this, arg, last_rg_index);
    }
  }

  read_regions(*this);

  if (optind < argc) {
    if (requested == kModeHelp) answer_help_topic(argc - optind, argv + optind);
    QM_EPRINTF("driver: extra argument \"%s\"\n", argv[optind]);
    throw ExitStatus(1);
  }

  const bool sharded = !shard_args.empty();
  if (requested == kModeUnset) {
    if (inputs.empty() && reference.empty()) {
      requested = kModeNonTraversal;
      if (sharded) {
        QM_EPRINTF("Non-sharded mode with --shard options\n");
        throw ExitStatus(1);
      }
    } else {
      requested = sharded ? kModeShardedTraversal : kModeTraversal;
    }
  }
  for (const std::string& in : inputs) {
    if (in == "-") {
      QM_EPRINTF("driver: Don't support \"-\" as input file name\n");
      throw ExitStatus(1);
    }
  }
  if (sharded && requested != kModeShardedTraversal) {
    QM_EPRINTF("Non-sharded mode with --shard options\n");
    throw ExitStatus(1);
  }
  mode = requested;

  if (last_rg_index >= 0 && last_rg_index >= static_cast<int>(inputs.size())) {
    // A warning, not an error: the run goes on without the replacement.
    QM_EPRINTF("Warning: No input BAM is after option --replace_rg %s\n", last_rg.c_str());
  }

  if (thread_count < 0) thread_count = mode == kModeNonTraversal ? 1 : get_nprocs();
  if (group_ref_len < 1) group_ref_len = 1;
  if (!interval_sources.empty()) finish_intervals(*this);
  if (!temp_dir.empty()) temp_dir += "/job" + std::to_string(getpid());
}
