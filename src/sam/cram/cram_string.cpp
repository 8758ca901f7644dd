/*
 * Text helpers: a tokenizer that leaves its input unchanged, a splitter that cuts it in place,
 * substring search, formatted appending and argument joining. The tokenizer carries its position
 * and delimiters from call to call in the caller's state. The search skips ahead by two shift
 * tables, which a caller can keep for repeated searches with the same needle.
 */
#include "sam/cram/cram_string.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

const char* cram_tokenize(const char* s, const char* delims, cram_token_state* state) {
  if (delims) {
    if (!s && state->done) return nullptr;
    if (delims[0] && delims[1]) {
      state->sep = -1;
      memset(state->set, 0, sizeof(state->set));
      // One bit per byte value: ',' is 44, so word 0, bit 44; 'a' is 97, so word 1, bit 33.
      for (const unsigned char* d = (const unsigned char*)delims; *d; ++d) state->set[*d >> 6] |= 1ULL << (*d & 63);
    } else {
      state->sep = (unsigned char)delims[0];
    }
  }
  const char* start;
  if (s) {
    start = s;
    state->done = false;
  } else {
    if (state->done || !state->end) return nullptr;
    // Skips exactly one delimiter, so "a,,b" yields "a", an empty token and "b". Tokens are not
    // NUL-terminated: each ends at state->end.
    start = state->end + 1;
  }
  const unsigned char* p = (const unsigned char*)start;
  if (state->sep >= 0) {
    while (*p && *p != state->sep) ++p;
  } else {
    while (*p && !((state->set[*p >> 6] >> (*p & 63)) & 1)) ++p;
  }
  state->end = (const char*)p;
  if (!*p) state->done = true;
  return start;
}

int cram_split_words(char* s, int sep, std::vector<int32_t>* offsets) {
  offsets->clear();
  offsets->reserve(2);
  auto is_sep = [sep](unsigned char c) { return sep == 0 ? isspace(c) != 0 : c == (unsigned char)sep; };
  if (sep == 0) {
    size_t i = 0;
    while (s[i]) {
      while (s[i] && is_sep((unsigned char)s[i])) ++i;
      if (!s[i]) break;
      offsets->push_back((int32_t)i);
      while (s[i] && !is_sep((unsigned char)s[i])) ++i;
      // Steps past the NUL just written, which would otherwise end the outer loop after the first
      // word.
      if (s[i]) s[i++] = 0;
    }
  } else {
    size_t i = 0;
    offsets->push_back(0);
    for (; s[i]; ++i) {
      if (!is_sep((unsigned char)s[i])) continue;
      s[i] = 0;
      offsets->push_back((int32_t)(i + 1));
    }
  }
  return (int)offsets->size();
}

namespace {

void build_search_table(const char* needle, size_t m, cram_search_table* t) {
  t->needle.assign(needle, m);
  for (int32_t& v : t->bad_char) v = (int32_t)m;
  // The last character is left out, so its own shift is not 0. For "abcab" this gives a 1, b 3, c
  // 2 and 5 for the rest.
  for (size_t i = 0; i + 1 < m; ++i) t->bad_char[(unsigned char)needle[i]] = (int32_t)(m - 1 - i);
  // Good-suffix shifts from the suffix lengths: suff[i] is the length of the
  // longest substring ending at i that is also a suffix of the needle.
  std::vector<int32_t> suff(m, 0);
  int32_t im = (int32_t)m;
  suff[im - 1] = im;
  int32_t g = im - 1, f = 0;
  for (int32_t i = im - 2; i >= 0; --i) {
    // Between g and f the needle is known to match its own suffix, so a length that stays inside
    // that window is copied; otherwise comparing resumes at g.
    if (i > g && suff[i + im - 1 - f] < i - g) {
      suff[i] = suff[i + im - 1 - f];
    } else {
      if (i < g) g = i;
      f = i;
      while (g >= 0 && needle[g] == needle[g + im - 1 - f]) --g;
      suff[i] = f - g;
    }
  }
  t->good_suffix.assign(m, im);
  int32_t j = 0;
  for (int32_t i = im - 1; i >= 0; --i) {
    // Only prefixes that are also suffixes count here: in "abcab" the prefix "ab" gives a shift of
    // 3 to positions 0..2.
    if (suff[i] != i + 1) continue;
    for (; j < im - 1 - i; ++j)
      if (t->good_suffix[j] == im) t->good_suffix[j] = im - 1 - i;
  }
  // Rising i means falling shifts, so the smallest one for a position is written last and stays.
  // "abcab" ends with 3, 3, 3, 5, 1.
  for (int32_t i = 0; i + 1 < im; ++i) t->good_suffix[im - 1 - suff[i]] = im - 1 - i;
}

}  // namespace

const char* cram_find_substring(const char* hay, size_t n, const char* needle, size_t m, cram_search_table* table) {
  if (m == 0) return hay;
  if (m > n) return nullptr;
  cram_search_table local;
  cram_search_table* t = table ? table : &local;
  if (t->needle.size() != m || memcmp(t->needle.data(), needle, m) != 0 || t->good_suffix.size() != m)
    build_search_table(needle, m, t);
  size_t j = 0;
  while (j <= n - m) {
    int64_t i = (int64_t)m - 1;
    while (i >= 0 && needle[i] == hay[i + j]) --i;
    if (i < 0) return hay + j;
    // This can be zero or negative when the character's last place lies right of the mismatch; the
    // good-suffix shift is at least 1, so the search still advances.
    int64_t by_char = t->bad_char[(unsigned char)hay[i + j]] - (int64_t)m + 1 + i;
    j += (size_t)std::max<int64_t>(t->good_suffix[i], by_char);
  }
  return nullptr;
}

const char* cram_find_cstring(const char* hay, const char* needle) {
  return cram_find_substring(hay, strlen(hay), needle, strlen(needle));
}

const char* cram_find_in_buffer(const char* hay, size_t n, const char* needle) {
  return cram_find_substring(hay, n, needle, strlen(needle));
}

int cram_text_vappendf(std::string* text, const char* format, va_list ap) {
  va_list again;
  va_copy(again, ap);
  size_t len = text->size();
  // Formatting is tried in the spare capacity first; the second argument list is needed because
  // vsnprintf uses up the first.
  size_t room = text->capacity() - len;
  text->resize(text->capacity());
  int n = vsnprintf(text->data() + len, room + 1, format, ap);
  if (n < 0) {
    text->resize(len);
    va_end(again);
    return -1;
  }
  if ((size_t)n > room) {
    size_t cap = 1;
    while (cap <= len + (size_t)n + 1) cap <<= 1;
    text->reserve(cap);
    text->resize(len + (size_t)n);
    vsnprintf(text->data() + len, (size_t)n + 1, format, again);
  }
  text->resize(len + (size_t)n);
  va_end(again);
  return n;
}

int cram_text_appendf(std::string* text, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = cram_text_vappendf(text, format, ap);
  va_end(ap);
  return n;
}

// Each argument is followed by a space, the last one too, and tabs become spaces: "a" and "b" give
// "a b ".
std::string cram_join_args(int argc, const char* const* argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    out += argv[i];
    out += ' ';
  }
  for (char& c : out)
    if (c == '\t') c = ' ';
  return out;
}
