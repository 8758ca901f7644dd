/*
 * Counts the message texts registered at link time, lists them on request, and builds error
 * messages in a buffer each thread has to itself. The registry is filled during static
 * initialization from the linker's section bounds, and the formatting functions first ask it for
 * an override. Without one they put "Error: " before the text. A returned pointer into the buffer
 * holds only until the same thread builds its next message.
 */
#include "base/errfmt.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

extern "C" {
// Weak, so that a program with no registered message still links: both bounds are then null and
// init() counts nothing.
extern const char* const __start_set_err_fmt[] __attribute__((weak));
extern const char* const __stop_set_err_fmt[] __attribute__((weak));
}

namespace {

constexpr size_t kBufSize = 4096;
thread_local char tls_buffer[kBufSize];

// The build ships no overrides: every message takes the "Error: " form.
const char* const kOverrides[] = {nullptr};

struct RegistryInit {
  RegistryInit() {
    ErrFmtRegistry::instance().init(__start_set_err_fmt, __stop_set_err_fmt, kOverrides);
    // Registered after instance() has built the registry, so at exit this runs before the
    // registry's own destructor.
    std::atexit([] { ErrFmtRegistry::instance().clear(); });
  }
} registry_init;

struct CaseLess {
  bool operator()(const char* a, const char* b) const { return strcasecmp(a, b) < 0; }
};

}  // namespace

size_t ErrFmtRegistry::TextHash::operator()(const char* s) const noexcept {
  uint64_t h = 0;
  for (; *s; ++s) h = h * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)));
  return static_cast<size_t>(h);
}

bool ErrFmtRegistry::TextEq::operator()(const char* a, const char* b) const noexcept {
  return std::strcmp(a, b) == 0;
}

ErrFmtRegistry& ErrFmtRegistry::instance() {
  static ErrFmtRegistry registry;
  return registry;
}

void ErrFmtRegistry::init(const char* const* begin, const char* const* end,
                          const char* const* overrides) {
  try {
    counts_.clear();
    overrides_.clear();
    counts_.max_load_factor(1.0f);
    overrides_.max_load_factor(1.0f);
    for (const char* const* o = overrides; o && *o; ++o) {
      const char* paren = std::strchr(*o, ')');
      if (!paren) continue;
      // The key points into the entry, two characters past its first ')': "(12) text" is stored
      // under "text". The maps copy no text, so the strings must outlive them.
      overrides_[paren + 2] = *o;
    }
    for (const char* const* p = begin; p && p < end; ++p) {
      if (*p) ++counts_[*p];
    }
  } catch (...) {
    clear();
    throw;
  }
}

void ErrFmtRegistry::clear() {
  counts_.clear();
  overrides_.clear();
}

const char* ErrFmtRegistry::overrideFor(const char* format) const {
  if (overrides_.empty()) return nullptr;
  auto it = overrides_.find(format);
  return it == overrides_.end() ? nullptr : it->second;
}

int errfmt_entry_number(const char* entry) {
  const char* d = entry;
  while (*d && !std::isdigit(static_cast<unsigned char>(*d))) ++d;
  if (!*d) return -1;
  return static_cast<int>(std::strtol(d, nullptr, 10));
}

size_t errfmt_edit_distance(const char* a, const char* b) {
  size_t n = std::strlen(a), m = std::strlen(b);
  std::vector<size_t> prev(m + 1), cur(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    // prev holds the distances from the first i-1 bytes of a to each prefix of b. For "ab" and "b"
    // the rows are 0 1, then 1 1, then 2 1, so the result is 1.
    for (size_t j = 1; j <= m; ++j) {
      size_t sub = prev[j - 1] + (a[i - 1] != b[j - 1]);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[m];
}

namespace {

long suggestion_count() {
  static const long top = [] {
    const char* v = std::getenv("match_error_format_top");
    return v ? std::strtol(v, nullptr, 10) : 1L;
  }();
  return top;
}

}  // namespace

void ErrFmtRegistry::dump(FILE* out) const {
  // number -> texts in case-insensitive order, each listed once
  std::map<int, std::set<const char*, CaseLess>> groups;
  for (const auto& [key, entry] : overrides_) groups[errfmt_entry_number(entry)].insert(key);

  std::vector<std::pair<const char*, uint32_t>> registered(counts_.begin(), counts_.end());
  // The most used text goes first because the set below keeps the first of several spellings that
  // differ only in case: "Bad file" used three times hides "bad file" used once.
  std::stable_sort(registered.begin(), registered.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  auto& unmatched = groups[-1];
  for (const auto& [text, count] : registered) {
    if (!overrides_.count(text)) unmatched.insert(text);
  }

  for (const auto& [number, texts] : groups) {
    if (number < 0) continue;
    for (const char* t : texts) std::fprintf(out, "%d\t%s", number, t);
  }
  const size_t top = static_cast<size_t>(std::max(0L, suggestion_count()));
  for (const char* t : unmatched) {
    std::fprintf(out, "%d\t%s", -1, t);
    if (overrides_.empty()) continue;
    std::map<size_t, const char*> nearest;
    for (const auto& [key, entry] : overrides_) {
      // Keyed by distance, so of several keys equally far away the last one visited stays.
      // Dropping the largest distance leaves at most top suggestions, and none when top is 0.
      nearest[errfmt_edit_distance(t, key)] = key;
      if (nearest.size() > top) nearest.erase(std::prev(nearest.end()));
    }
    for (const auto& [dist, key] : nearest) std::fprintf(stderr, "???\t%s", key);
  }
}

const char* errfmt_format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const char* entry = ErrFmtRegistry::instance().overrideFor(format);
  if (entry) {
    std::vsnprintf(tls_buffer, kBufSize, entry, ap);
    va_end(ap);
    return tls_buffer;
  }
  int len = std::snprintf(tls_buffer, kBufSize, "Error: %s", format);
  // At 4095 characters the space after the terminator would be 0 bytes; at 4094 one byte is left,
  // enough for an empty string.
  if (len < 0 || static_cast<size_t>(len) >= kBufSize - 1) {
    // the format alone fills the buffer; nothing is left to format into
    va_end(ap);
    return tls_buffer;
  }
  // The prefixed format stays at the front of the buffer while the result is written behind its
  // terminator, so the two never overlap. "bad %d" becomes 13 characters, and the output starts at
  // offset 14 with 4082 bytes left.
  char* out = tls_buffer + len + 1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(out, kBufSize - (len + 1), tls_buffer, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  return out;
}

const char* errfmt_text(const char* text) {
  const char* entry = ErrFmtRegistry::instance().overrideFor(text);
  if (entry) return entry;
  std::snprintf(tls_buffer, kBufSize, "Error: %s", text);
  return tls_buffer;
}

void dump_error_formats(FILE* out) { ErrFmtRegistry::instance().dump(out); }
