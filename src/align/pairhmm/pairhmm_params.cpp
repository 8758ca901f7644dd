#include "align/pairhmm/pairhmm_params.h"

#include <cerrno>
#include <cstdlib>

bool parse_phmm_params(const std::string& text, std::map<std::string, double>& out) {
  size_t at = 0;
  const size_t n = text.size();
  while (at < n) {
    size_t itemEnd = text.find(',', at);
    if (itemEnd == std::string::npos) itemEnd = n;
    size_t eq = text.find('=', at);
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
