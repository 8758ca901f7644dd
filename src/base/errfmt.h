#pragma once
// How errors travel. I/O handles (byte streams, alignment handles, index
// loaders) return status codes marked [[nodiscard]] and keep their error
// text; everything above them checks the status and throws the toolkit's
// exceptions (base/exception.h) with the system's message, built here. Only
// the driver's main turns an exception into an exit status and prints it:
// no destructor or library function calls exit.
//
// Every user-facing message is formatted from a literal that its use site
// also registers, at link time, in the section "set_err_fmt"; the registry
// built from that section is what `--query_error_format` lists.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

// Registers `lit` as one use site in the link-time table.
#define QM_FMT_REGISTER(lit)                                                  \
  static const char* const qm_errfmt_site_                                    \
      __attribute__((section("set_err_fmt"), used, aligned(sizeof(void*)))) = \
          lit

// Registers the literal and yields it, for callers that print it themselves.
#define QM_FMT(lit)           \
  ({                          \
    QM_FMT_REGISTER(lit);     \
    qm_errfmt_site_;          \
  })

// "Error: " + the formatted literal, in the thread's message buffer.
#define ERRFMT(lit, ...)                             \
  ({                                                 \
    QM_FMT_REGISTER(lit);                            \
    errfmt_format(lit __VA_OPT__(, ) __VA_ARGS__);   \
  })

// "Error: " + the literal unformatted, in the thread's message buffer.
#define ERRTXT(lit)           \
  ({                          \
    QM_FMT_REGISTER(lit);     \
    errfmt_text(lit);         \
  })

const char* errfmt_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* errfmt_text(const char* text);

// Prints every registered format (see ErrFmtRegistry::dump).
void dump_error_formats(FILE* out);

class ErrFmtRegistry {
 public:
  struct TextHash {
    size_t operator()(const char* s) const noexcept;
  };
  struct TextEq {
    bool operator()(const char* a, const char* b) const noexcept;
  };
  using CountMap = std::unordered_map<const char*, uint32_t, TextHash, TextEq>;
  using OverrideMap = std::unordered_map<const char*, const char*, TextHash, TextEq>;

  // Builds the maps from the registration table [begin, end) and a
  // null-terminated override list.
  void init(const char* const* begin, const char* const* end, const char* const* overrides);
  void clear();
  void dump(FILE* out) const;

  const CountMap& counts() const { return counts_; }
  const char* overrideFor(const char* format) const;

  // The process-wide registry, built before main.
  static ErrFmtRegistry& instance();

 private:
  CountMap counts_;
  OverrideMap overrides_;
};

// Number of an override entry: the integer at its first digit, or -1.
int errfmt_entry_number(const char* entry);
// Levenshtein distance over bytes.
size_t errfmt_edit_distance(const char* a, const char* b);
