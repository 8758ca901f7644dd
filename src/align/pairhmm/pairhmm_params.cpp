/*
 * Parses comma-separated name=value text into a map of doubles and passes the finished map to the
 * model in one call, so a malformed item throws before the model sees anything.
 */
#include "align/pairhmm/pairhmm_params.h"

#include <cerrno>
#include <cstdlib>

#include "align/pairhmm/pairhmm.h"
#include "base/exception.h"

bool parse_phmm_params(const std::string& text, std::map<std::string, double>& out) {
  size_t at = 0;
  const size_t n = text.size();
  while (at < n) {
    size_t itemEnd = text.find(',', at);
    if (itemEnd == std::string::npos) itemEnd = n;
    size_t eq = text.find('=', at);
    // The search for '=' may run past this item: for "a,b=2" itemEnd is 1 and eq is 3, so 4 >= 1
    // refuses it.
    if (eq == std::string::npos || itemEnd == 0 || eq + 1 >= itemEnd) return false;
    const char* value = text.c_str() + eq + 1;
    char* stop = nullptr;
    errno = 0;
    double v = std::strtod(value, &stop);
    if (stop != text.c_str() + itemEnd) return false;
    out[text.substr(at, eq - at)] = v;
    at = itemEnd + 1;
  }
  return true;
}

void apply_phmm_params(PairHMM& hmm, const std::string& owner, const std::string& text) {
  if (text.empty()) return;
  std::map<std::string, double> values;
  if (!parse_phmm_params(text, values)) throw InvalidArgument(owner + ": invalid phmm_param format " + text);
  if (!hmm.setParams(values)) throw InvalidArgument(owner + ": invalid phmm_param settings " + text);
}
