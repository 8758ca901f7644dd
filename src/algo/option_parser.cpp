/*
 * Collects option rows, scans the command line with getopt_long, prints usage text from the same
 * rows, and converts option words to checked values. The getopt tables are built lazily by the
 * first getopt() call and dropped whenever a row is added. The scan position lives in the
 * process-wide optind and optarg, so two parsers cannot take turns on their scans. The option_*
 * helpers keep no state and throw InvalidArgument naming the owner and the option.
 */
#include "algo/option_parser.h"

#include <cerrno>
#include <cfloat>
#include <cstdarg>
#include <cstring>

#include "algo/option_row_watcher.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"

namespace {

constexpr int kHelpColumn = 24;

void print_blanks(FILE* out, int n) { std::fprintf(out, "%*s", n, ""); }

// An empty word shows as '' so that the message still shows a value.
const char* shown(const char* value) { return *value ? value : "''"; }

}  // namespace

OptionParser::~OptionParser() { reset(); }

void OptionParser::reset() {
  delete[] longopts;
  longopts = nullptr;
  shortopts.clear();
}

void (*option_row_watcher)(const OptionDef& row) = nullptr;

// The table ends at the first row with a null name; a null table adds nothing.
void OptionParser::addOptions(const OptionDef* table) {
  for (const OptionDef* row = table; row && row->name; ++row) addOption(*row);
}

void OptionParser::addOption(const OptionDef& row) {
  if (option_row_watcher) option_row_watcher(row);
  options.push_back(row);
  // The built tables no longer match the rows. The next getopt() rebuilds them and, through
  // optind, starts the scan again, so add all rows before scanning.
  reset();
}

void OptionParser::build() {
  // One extra entry for the all-zero terminator by which getopt_long finds the end.
  longopts = new option[options.size() + 1];
  for (size_t i = 0; i < options.size(); ++i)
    longopts[i] = option{options[i].name, options[i].has_arg, nullptr, options[i].val};
  longopts[options.size()] = option{nullptr, 0, nullptr, 0};
  shortopts.clear();
  // Rows 't' with a required value and 'h' with none give "t:h". A row with val 0 has no short
  // form, and getopt() returns 0 for it, leaving longindex to tell such rows apart.
  for (const OptionDef& row : options) {
    if (!row.val) continue;
    shortopts += static_cast<char>(row.val);
    if (row.has_arg == required_argument) shortopts += ':';
    if (row.has_arg == optional_argument) shortopts += "::";
  }
  // 0 rather than 1: glibc then also forgets the scan state of the previous
  // parser (a half-read option cluster, permutation bounds) and starts at argv[1].
  optind = 0;
}

int OptionParser::getopt(int argc, char** argv, int* longindex) {
  if (!longopts) build();
  return getopt_long(argc, argv, shortopts.c_str(), longopts, longindex);
}

const char* OptionParser::optionalValue(int argc, char** argv) const {
  if (optarg) return optarg;
  if (optind >= argc || !argv[optind]) return nullptr;
  int64_t v = 0;
  // Only EINVAL leaves the word for the scan; a number that fails otherwise is still consumed, so
  // the caller gets to judge it. With "-t 8", optarg is null and "8" is taken.
  if (parse_integer(argv[optind], 10, INT64_MIN, INT64_MAX, &v) == EINVAL) return nullptr;
  // What getopt does for a required value: the word is the option's, and
  // the scan goes on after it.
  return argv[optind++];
}

void OptionParser::printUsage(FILE* out, const char* fmt, ...) const {
  if (options.empty()) return;
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out, fmt, ap);
    va_end(ap);
  }
  for (const OptionDef& row : options) {
    // A row without help is still parsed but stays out of the usage text.
    if (!row.help) continue;
    int w = row.val ? std::fprintf(out, "  -%c, --%s", row.val, row.name)
                    : std::fprintf(out, "      --%s", row.name);
    // Both prefixes are 8 wide, so a 15-letter name ends at 23 and gets one blank, while a
    // 16-letter name reaches 24 and moves its help to the next line.
    if (w >= kHelpColumn) {
      std::fputc('\n', out);
      print_blanks(out, kHelpColumn);
    } else {
      print_blanks(out, kHelpColumn - w);
    }
    for (const char* line = row.help;;) {
      const char* nl = std::strchr(line, '\n');
      if (!nl) {
        std::fprintf(out, "%s\n", line);
        break;
      }
      std::fprintf(out, "%.*s\n", static_cast<int>(nl - line), line);
      line = nl + 1;
      print_blanks(out, kHelpColumn);
    }
  }
}

int64_t option_integer(const std::string& owner, const char* option, const char* value, int64_t min, int64_t max) {
  int64_t v = 0;
  if (parse_integer(value, 10, min, max, &v) != 0)
    throw InvalidArgument(ERRFMT("%s: invalid %s %s\n%s: %s takes an integer from %lld to %lld", owner.c_str(), option,
                                 shown(value), owner.c_str(), option, static_cast<long long>(min),
                                 static_cast<long long>(max)));
  return v;
}

int32_t option_int32(const std::string& owner, const char* option, const char* value, int32_t min, int32_t max) {
  // The cast loses nothing, as the bounds passed on are themselves 32-bit.
  return static_cast<int32_t>(option_integer(owner, option, value, min, max));
}

double option_real(const std::string& owner, const char* option, const char* value, double min, double max) {
  double v = 0;
  if (parse_real(value, min, max, &v) != 0)
    throw InvalidArgument(ERRFMT("%s: invalid %s %s\n%s: %s takes a number from %g to %g", owner.c_str(), option,
                                 shown(value), owner.c_str(), option, min, max));
  return v;
}

double option_real(const std::string& owner, const char* option, const char* value) {
  double v = 0;
  if (parse_double(value, &v) != 0)
    throw InvalidArgument(ERRFMT("%s: invalid %s %s\n%s: %s takes a finite number", owner.c_str(), option,
                                 shown(value), owner.c_str(), option));
  return v;
}

const char* option_path(const std::string& owner, const char* option, const char* value) {
  // Only emptiness is tested; the same pointer is returned, so it lives as long as the caller's
  // word.
  if (!*value) throw InvalidArgument(ERRFMT("%s: empty %s file name", owner.c_str(), option));
  return value;
}
