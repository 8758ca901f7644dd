#pragma once
// Named, configurable read filters. A filter is made by name from the
// process-wide registry, initialised against the input header and the
// reference, then cloned once per worker thread; only clones run apply.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "reads/read_filter.h"

class ReadFilterBuilder {
 public:
  std::string tag;  // visibility: "_" first hides the filter from the help list
  virtual ~ReadFilterBuilder() = default;
  // Filter labelled `label` with its defaults and options applied; null
  // (nothing leaked) when the options do not parse. Never calls init.
  virtual std::unique_ptr<ReadFilter> create(const char* label, const char* options) = 0;
  // "%s option:\n", the usage line(s), an empty line.
  virtual void printHelp(const char* name, FILE* out) const = 0;
  bool isPublic() const { return tag.empty() || tag[0] != '_'; }
};

// The registry: filter name -> builder, in byte order of the names. The
// builders are global objects that register themselves before main.
using ReadFilterRegistry = std::map<std::string, ReadFilterBuilder*>;
ReadFilterRegistry& read_filter_registry();
// registry[name] = builder; a later registration under one name wins.
void register_read_filter(const char* name, ReadFilterBuilder* builder);
ReadFilterBuilder* find_read_filter_builder(const char* name);

// The usual builder: a fresh T (whose constructor sets its defaults or
// preset), labelled, then parsed; T::printHelp(name, out) is its usage.
template <class T>
class TemplateReadFilterBuilder : public ReadFilterBuilder {
 public:
  TemplateReadFilterBuilder(const char* filterName, const char* visibility) {
    if (visibility) tag = visibility;
    register_read_filter(filterName, this);
  }
  std::unique_ptr<ReadFilter> create(const char* label, const char* options) override {
    auto f = std::make_unique<T>();
    f->name = label;
    if (!f->parseOptions(options)) return nullptr;
    return f;
  }
  void printHelp(const char* filterName, FILE* out) const override { T::printHelp(filterName, out); }
};

// The driver's --read_filter NAME[,OPTIONS]: an unknown name prints
// "Unknown ReadFilter %s\n" and gives null; the label is the name.
std::unique_ptr<ReadFilter> create_read_filter(const char* spec);

// Help topic "read_filter": argv[0] is the topic, argv[1..] filter names.
void print_read_filter_help(FILE* out, int argc, char** argv);

// --- option helpers shared by the key=value filters ---

// "out of range [min, max]".
std::string format_range_text(int64_t min, int64_t max);
// The option string as an ordered key -> value map (keys in byte order,
// the last of a repeated key wins); null gives an empty map.
std::map<std::string, std::string> read_filter_options(const char* options);
// parse_bounded_uint with the filters' messages; false after printing.
bool parse_filter_uint(const std::string& label, const std::string& key, const std::string& value, unsigned min,
                       unsigned max, unsigned* out);
// parse_integer in `base` (10, or 0 for the C forms) within [min, max] with
// the same messages; false after printing (the value is set to the nearer
// bound when out of range).
bool parse_filter_long(const std::string& label, const std::string& key, const std::string& value, long min,
                       long max, int base, int32_t* out);
void print_unknown_option(const std::string& label, const std::string& key);
