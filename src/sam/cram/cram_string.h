#pragma once
// Small string tools of the codec's header layer: a tokenizer that leaves
// its input alone, an in-place word splitter, Boyer-Moore substring search,
// printf-style appends to a growing text and the joining of a command line.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Cursor of cram_tokenize over one string.
struct cram_token_state {
  int32_t sep = -1;      // the one delimiter, or -1 when `set` holds several
  uint64_t set[4] = {};  // delimiter bits by byte value
  const char* end = nullptr;  // end of the last token returned
  bool done = true;
};

// Returns the start of the next token of `s` (null: continue after the last
// token) up to the next delimiter or the string's end; the token ends at
// state->end. `delims` null keeps the delimiters set before. After the
// token that reaches the string's end every call returns null until a new
// string is given. The string is not modified.
const char* cram_tokenize(const char* s, const char* delims, cram_token_state* state);

// Splits s in place at `sep` (0: any run of white space, leading white space
// skipped; any other byte: every separator ends a word, empty words count),
// writing NULs, and stores each word's start offset. Returns the word count.
int cram_split_words(char* s, int sep, std::vector<int32_t>* offsets);

// Boyer-Moore tables of one needle; kept by callers that search repeatedly.
struct cram_search_table {
  std::string needle;
  int32_t bad_char[256] = {};
  std::vector<int32_t> good_suffix;
};

// First occurrence of needle[0, m) in hay[0, n), or null. An empty needle
// matches at the start. With `table` the tables are built on first use (or
// when the needle changes) and kept there.
const char* cram_find_substring(const char* hay, size_t n, const char* needle, size_t m,
                                cram_search_table* table = nullptr);
const char* cram_find_cstring(const char* hay, const char* needle);
const char* cram_find_in_buffer(const char* hay, size_t n, const char* needle);

// Formats at the end of text; when the result does not fit, the capacity
// grows to the smallest power of two above length + result + 1. Returns the
// formatted length, -1 on a format error (text unchanged).
int cram_text_appendf(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
int cram_text_vappendf(std::string* text, const char* format, va_list ap);

// Every argument followed by one blank, tabs turned into blanks (a command
// line that can stand in one header field); empty for argc <= 0.
std::string cram_join_args(int argc, const char* const* argv);
