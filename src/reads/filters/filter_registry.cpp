/*
 * Maps filter names to their builders, turns a command-line spec into a configured filter and
 * parses the numeric options that filters share. Builders enter the map from their constructors;
 * create_read_filter later finds one by the text before the first comma and hands it the rest.
 * Unknown names and bad values are printed to stderr and returned as null or false, so a caller
 * can carry on and report further mistakes.
 */
#include "reads/filters/filter_registry.h"

#include <cerrno>
#include <cstring>

#include "base/errfmt.h"
#include "base/parse_number.h"
#include "base/string_split.h"

ReadFilterRegistry& read_filter_registry() {
  // A function-local static exists before the first builder registers,
  // whatever the order of the static initialisers of the source files.
  static ReadFilterRegistry registry;
  return registry;
}

// The map keeps the bare pointer and does not own it, so a builder must outlive every lookup.
void register_read_filter(const char* name, ReadFilterBuilder* builder) { read_filter_registry()[name] = builder; }

ReadFilterBuilder* find_read_filter_builder(const char* name) {
  ReadFilterRegistry& reg = read_filter_registry();
  // Uses find, not [], because [] would insert a null builder for an unknown name and the help
  // listing would then dereference it.
  auto it = reg.find(name);
  return it == reg.end() ? nullptr : it->second;
}

std::unique_ptr<ReadFilter> create_read_filter(const char* spec) {
  // Only the first comma splits: "F,a=1,b=2" gives the name "F" and the options "a=1,b=2". Without
  // a comma the options are null, not empty.
  const char* comma = std::strchr(spec, ',');
  std::string name = comma ? std::string(spec, comma - spec) : std::string(spec);
  ReadFilterBuilder* builder = find_read_filter_builder(name.c_str());
  if (!builder) {
    std::fprintf(stderr, QM_FMT("Unknown ReadFilter %s\n"), name.c_str());
    return nullptr;
  }
  return builder->create(name.c_str(), comma ? comma + 1 : nullptr);
}

void print_read_filter_help(FILE* out, int argc, char** argv) {
  if (argc <= 1) {
    std::fputs("\nAvailable read filters:\n", out);
    for (const auto& [name, builder] : read_filter_registry())
      if (builder->isPublic()) std::fprintf(out, "  %s\n", name.c_str());
    std::fputs("\nFor specific read filter help information, type\n", out);
    std::fputs("  driver --help read_filter read_filter_name\n", out);
    return;
  }
  // Names that are not registered are skipped without a message.
  for (int i = 1; i < argc; i++)
    if (ReadFilterBuilder* builder = find_read_filter_builder(argv[i])) builder->printHelp(argv[i], out);
}

std::string format_range_text(int64_t min, int64_t max) {
  return "out of range [" + std::to_string(min) + ", " + std::to_string(max) + "]";
}

std::map<std::string, std::string> read_filter_options(const char* options) {
  std::map<std::string, std::string> out;
  if (options) split_key_value_map(options, ",", "=", out);
  return out;
}

void print_unknown_option(const std::string& label, const std::string& key) {
  std::fprintf(stderr, QM_FMT("%s: Unknown option %s\n"), label.c_str(), key.c_str());
}

static void print_invalid_value(const std::string& label, const std::string& key, const std::string& value) {
  std::fprintf(stderr, QM_FMT("%s: Invalid %s value %s\n"), label.c_str(), key.c_str(), value.c_str());
}

static void print_out_of_range(const std::string& label, const std::string& key, const std::string& value,
                               int64_t min, int64_t max) {
  std::fprintf(stderr, QM_FMT("%s: %s val %s is %s\n"), label.c_str(), key.c_str(), value.c_str(),
               format_range_text(min, max).c_str());
}

bool parse_filter_uint(const std::string& label, const std::string& key, const std::string& value, unsigned min,
                       unsigned max, unsigned* out) {
  int rc = parse_bounded_uint(value.c_str(), &min, &max, out);
  if (rc == 0) return true;
  if (rc == EINVAL)
    print_invalid_value(label, key, value);
  else
    print_out_of_range(label, key, value, min, max);
  return false;
}

bool parse_filter_long(const std::string& label, const std::string& key, const std::string& value, long min,
                       long max, int base, int32_t* out) {
  int64_t v = 0;
  const int rc = parse_integer(value.c_str(), base, min, max, &v);
  // Text that is no number leaves *out at its earlier value, while an out-of-range one stores the
  // nearer bound and still fails: 300 within [0, 255] stores 255 and returns false. The bounds
  // must fit in 32 bits because the result is narrowed.
  if (rc != EINVAL) *out = static_cast<int32_t>(v);
  if (rc == 0) return true;
  if (rc == EINVAL)
    print_invalid_value(label, key, value);
  else
    print_out_of_range(label, key, value, min, max);
  return false;
}
