/*
 * Cuts text at separators into pieces, pairs or maps, and joins strings again. The const char*
 * list functions build on one another: for_each_piece finds the pieces, split_string_list copies
 * them, and the key-value functions split each copy once more. These drop an empty last piece,
 * while split_by_char keeps it, so "a,b," gives two pieces there and three fields here. The
 * functions with a container as out parameter add to it without clearing it.
 */
#include "base/string_split.h"

#include <cstring>

void split_pair(const char* text, const char* sep, std::string& first, std::string& second) {
  // strstr finds an empty separator at the very start, so that case is treated as not found. The
  // first match cuts: "a=b=c" at "=" gives "a" and "b=c".
  const char* at = *sep ? std::strstr(text, sep) : nullptr;
  if (!at) {
    first = text;
    second.clear();
    return;
  }
  first.assign(text, at);
  second = at + std::strlen(sep);
}

namespace {

// Calls piece(begin, end) for every piece of text cut at sep, skipping an
// empty last piece.
template <typename Fn>
void for_each_piece(const char* text, const char* sep, Fn piece) {
  const size_t sep_len = std::strlen(sep);
  const char* start = text;
  // With an empty separator start would never advance and the loop would not end; the whole text
  // is one piece instead.
  if (sep_len > 0) {
    while (const char* at = std::strstr(start, sep)) {
      piece(start, at);
      start = at + sep_len;
    }
  }
  if (*start) piece(start, start + std::strlen(start));
}

}  // namespace

// The pointers added to out point into text, so they are valid only as long as that buffer.
void split_in_place(char* text, const char* sep, std::vector<char*>& out) {
  for_each_piece(text, sep, [&](const char* begin, const char* end) {
    char* b = text + (begin - text);
    // Overwrites the first character of the separator just found, or the existing terminator after
    // the last piece; the search resumes beyond the separator and never meets the new zero.
    text[end - text] = '\0';
    out.push_back(b);
  });
}

void split_string_list(const char* text, const char* sep, std::vector<std::string>& out) {
  for_each_piece(text, sep, [&](const char* begin, const char* end) { out.emplace_back(begin, end); });
}

void split_key_value_list(const char* text, const char* item_sep, const char* kv_sep,
                          std::vector<std::pair<std::string, std::string>>& out) {
  std::vector<std::string> items;
  split_string_list(text, item_sep, items);
  for (const std::string& item : items) {
    std::pair<std::string, std::string> kv;
    split_pair(item.c_str(), kv_sep, kv.first, kv.second);
    out.push_back(std::move(kv));
  }
}

void split_key_value_map(const char* text, const char* item_sep, const char* kv_sep,
                         std::map<std::string, std::string>& out) {
  std::vector<std::pair<std::string, std::string>> items;
  split_key_value_list(text, item_sep, kv_sep, items);
  // A repeated key keeps its last value: "a=1,a=2" leaves 2.
  for (auto& [key, value] : items) out[key] = std::move(value);
}

std::vector<std::string> split_by_char(const std::string& text, char sep) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
    fields.push_back(text.substr(start, at - start));
  // Runs even when nothing is left, so an empty text yields one empty field.
  fields.push_back(text.substr(start));
  return fields;
}

std::string join_strings(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += sep;
    out += part;
  }
  return out;
}

void tokenize_key_values(const std::string& text, std::map<std::string, std::string>& out, char item_sep,
                         char kv_sep) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(item_sep, start);
    if (end == std::string::npos) end = text.size();
    size_t kv = text.find(kv_sep, start);
    // The search for kv_sep may hit a later item or give npos, the largest size_t; both mean this
    // item has no value. emplace keeps the first value of a repeated key.
    if (kv < end)
      out.emplace(text.substr(start, kv - start), text.substr(kv + 1, end - kv - 1));
    else
      out.emplace(text.substr(start, end - start), std::string());
    start = end + 1;
  }
}
