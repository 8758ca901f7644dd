#include "genome/debug_locations.h"

#include <cstdlib>
#include <cstring>

#include "genome/interval.h"

void DebugLocations::parse(const char* value) {
  locations.clear();
  level = 1;
  // Parsed in a copy: the environment's own storage is never written.
  size_t n = std::strlen(value);
  text.reset(new char[n + 1]);
  std::memcpy(text.get(), value, n + 1);
  if (char* hash = std::strchr(text.get(), '#')) {
    *hash = 0;
    // A debugging aid, read as leniently as it always was: text that is no
    // number is level 0, which prints nothing.
    level = static_cast<int>(std::strtol(hash + 1, nullptr, 10));
  }
  char* save = nullptr;
  for (char* item = strtok_r(text.get(), ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
    Interval iv;
    if (parse_interval(iv, item)) locations.push_back(iv);
  }
}

const Interval* DebugLocations::match(const Interval& iv) const {
  for (const Interval& d : locations) {
    if (!std::strcmp(d.contig, "*")) return &d;
    if (iv.contig && !std::strcmp(d.contig, iv.contig) && d.start < iv.end && iv.start < d.end) return &d;
  }
  return nullptr;
}
