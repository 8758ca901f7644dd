#include "algo/tnfilter/tn_filter_registry.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"

namespace {

TNFilterRegistry& registry() {
  // A function-local static exists before the first builder registers,
  // whatever the order of the static initialisers of the source files.
  static TNFilterRegistry map;
  return map;
}

}  // namespace

const TNFilterRegistry& tn_filter_registry() { return registry(); }

void register_tn_filter(const char* id, TNFilterBuilder* builder) { registry()[id] = builder; }

const TNFilterBuilder* find_tn_filter_builder(const std::string& id) {
  auto it = registry().find(id);
  return it == registry().end() ? nullptr : it->second;
}

void print_tn_filter_list(FILE* out) {
  for (const auto& [id, builder] : registry()) {
    std::fprintf(out, "  %-22s%s\n", id.c_str(), builder->displayName());
    OptionParser rows;
    rows.addOptions(builder->params());
    rows.printUsage(out, nullptr);
  }
}

int tn_param_int(const TNFilterParams& params, const char* name, int fallback, int min, int max) {
  auto it = params.find(name);
  if (it == params.end()) return fallback;
  int64_t v = 0;
  // Text that is no whole int gets the message every algo gives for such a
  // value, naming the parameter and the text.
  if (parse_integer(it->second.c_str(), 10, INT_MIN, INT_MAX, &v) != 0)
    option_int32("TNfilter", name, it->second.c_str(), min, max);
  int value = static_cast<int>(v);
  if (max == INT_MAX && value < min)
    throw InvalidArgument(ERRFMT("TNfilter: %s %d is not an int >= %d.", name, value, min));
  if (value < min || value > max)
    throw InvalidArgument(ERRFMT("TNfilter: %s %d is out of range [%d, %d].", name, value, min, max));
  return value;
}

double tn_param_double(const TNFilterParams& params, const char* name, double fallback, double max) {
  auto it = params.find(name);
  // A default may lie outside the range on purpose (a filter that is off
  // unless asked for), so only given values are checked.
  if (it == params.end()) return fallback;
  double value = 0;
  if (parse_double(it->second.c_str(), &value) != 0) option_real("TNfilter", name, it->second.c_str(), 0, max);
  // Written so that NaN fails too: every comparison with it is false, and a
  // NaN bound would silently switch the filter off.
  if (!(value >= 0 && value <= max))
    throw InvalidArgument(ERRFMT("TNfilter: %s %g is out of range [%g, %g].", name, value, 0.0, max));
  return value;
}
