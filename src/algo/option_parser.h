#pragma once
// Option tables and the getopt_long wrapper that the driver and every algo
// constructor use to read their words and to print their usage.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One row of an option table; a table ends with a row whose name is null.
struct OptionDef {
  const char* name;  // long name without dashes
  int has_arg;       // no_argument, required_argument or optional_argument
  int val;           // short letter, or 0 for a long-only option
  const char* help;  // null hides the option from the usage
};

class OptionParser {
 public:
  OptionParser() = default;
  ~OptionParser();
  OptionParser(const OptionParser&) = delete;
  OptionParser& operator=(const OptionParser&) = delete;

  // Appends the rows of `table` up to its terminating row.
  void addOptions(const OptionDef* table);
  void addOption(const OptionDef& row);

  // getopt_long over the rows; the first call after a change starts again at
  // argv[1]. Long-only rows return 0 with their row index in *longindex.
  int getopt(int argc, char** argv, int* longindex);

  // The value of the optional-argument row getopt just returned: the
  // joined `--name=VALUE`, else the next word when it is a whole number
  // (signed, of any size), which is then taken from the words; null when
  // neither. Any other next word stays a positional one, so that
  // `--name out.vcf` keeps its output and a value the row refuses, `2` or
  // `-1`, reaches the row's own check instead of being read as a file.
  const char* optionalValue(int argc, char** argv) const;

  // The heading (printf-style, may be null) and every row with help text,
  // help starting in column 24. Prints nothing when there are no rows.
  void printUsage(FILE* out, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

  // Drops the built getopt arrays; the next getopt rebuilds them.
  void reset();

  const std::vector<OptionDef>& rows() const { return options; }

  std::vector<OptionDef> options;
  std::string shortopts;
  option* longopts = nullptr;  // owned, built on first use

 private:
  void build();
};

// Option values as numbers, through the strict parsers of base/parse_number.h:
// the whole word is the number and lies within [min, max]. Anything else
// ("abc", "", "1x", a value past the bounds) throws InvalidArgument
// "OWNER: invalid OPTION VALUE", then a line "OWNER: OPTION takes an integer
// from MIN to MAX", so that a typo never runs as 0 or as a default. An empty
// value shows as ''. `owner` is the algo name in messages.
int64_t option_integer(const std::string& owner, const char* option, const char* value, int64_t min, int64_t max);
// option_integer within the int32 range, for the many int fields.
int32_t option_int32(const std::string& owner, const char* option, const char* value, int32_t min = INT32_MIN,
                     int32_t max = INT32_MAX);
// A finite real number within [min, max], with the same message
// ("... takes a number from MIN to MAX").
double option_real(const std::string& owner, const char* option, const char* value, double min, double max);
// A finite real number without bounds.
double option_real(const std::string& owner, const char* option, const char* value);
// A file name given as an option value or as an output word: an empty word
// would write beside nothing, so it throws "OWNER: empty OPTION file name".
const char* option_path(const std::string& owner, const char* option, const char* value);
