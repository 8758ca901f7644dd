#pragma once
// The somatic filters by FILTER id. Each filter class has one builder, a
// global object that enters itself in the registry before main; the
// filtering algo lists the builders in its help, appends their parameter
// rows to its option table and creates the enabled filters through them.
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "algo/option_parser.h"
#include "algo/tnfilter/tn_filter.h"

class TNFilterBuilder {
 public:
  TNFilterBuilder(const char* displayName, const OptionDef* params) : displayName_(displayName), params_(params) {}
  virtual ~TNFilterBuilder() = default;
  TNFilterBuilder(const TNFilterBuilder&) = delete;
  TNFilterBuilder& operator=(const TNFilterBuilder&) = delete;

  // A filter named `id` with its parameters converted and checked; throws
  // for a bad value, leaving nothing allocated.
  virtual std::unique_ptr<TNFilter> create(const TNFilterParams& params, const TNFilterContext& context,
                                           const std::string& id) const = 0;

  const char* displayName() const { return displayName_; }
  // The parameter rows, ended by a row whose name is null.
  const OptionDef* params() const { return params_; }

 private:
  const char* displayName_;
  const OptionDef* params_;
};

// FILTER id -> builder, in byte order of the ids. Filled before main and
// only read afterwards; the map does not own the builders.
using TNFilterRegistry = std::map<std::string, TNFilterBuilder*>;
const TNFilterRegistry& tn_filter_registry();
void register_tn_filter(const char* id, TNFilterBuilder* builder);
// Null for an id nobody registered.
const TNFilterBuilder* find_tn_filter_builder(const std::string& id);

// The usual builder: T(params, context, id) reads and checks its own
// parameters.
template <class T>
class TemplateTNFilterBuilder : public TNFilterBuilder {
 public:
  TemplateTNFilterBuilder(const char* id, const char* displayName, const OptionDef* params)
      : TNFilterBuilder(displayName, params) {
    register_tn_filter(id, this);
  }
  std::unique_ptr<TNFilter> create(const TNFilterParams& params, const TNFilterContext& context,
                                   const std::string& id) const override {
    return std::make_unique<T>(params, context, id);
  }
};

// For every registered filter in id order: "  %-22s%s\n" with the id and
// the display name, then its parameter rows as the option usage prints them.
void print_tn_filter_list(FILE* out);

// Parameter values. Absent: the default, unchecked. Given: the whole text
// must be the number (base 10 for ints, a finite double), otherwise the
// option parsers' "TNfilter: invalid NAME TEXT" with the range; then an
// int below `min` fails with "TNfilter: NAME V is not an int >= MIN.", or,
// when the int has an upper bound, one outside [min, max] with "TNfilter:
// NAME V is out of range [MIN, MAX]."; a double outside [0, max] (NaN
// included) with "TNfilter: NAME V is out of range [0, MAX]." (all through
// the message formatter).
int tn_param_int(const TNFilterParams& params, const char* name, int fallback, int min, int max = INT_MAX);
double tn_param_double(const TNFilterParams& params, const char* name, double fallback, double max);
