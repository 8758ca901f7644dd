#pragma once
// Splitting and joining strings in the exact ways the option syntaxes and
// file readers of the system need; each edge behaviour (empty fields,
// duplicate keys, trailing separators) is part of those syntaxes.
#include <map>
#include <string>
#include <utility>
#include <vector>

// first = text before the first sep, second = after it; without sep, first is
// the whole text and second is empty.
void split_pair(const char* text, const char* sep, std::string& first, std::string& second);

// Writes a NUL over the first character of every sep and appends each piece;
// the last piece only when it is not empty.
void split_in_place(char* text, const char* sep, std::vector<char*>& out);
// The pieces of split_in_place, copied and appended; text is unchanged.
void split_string_list(const char* text, const char* sep, std::vector<std::string>& out);

// Items as split_string_list, each cut by split_pair at kv_sep, in order.
void split_key_value_list(const char* text, const char* item_sep, const char* kv_sep,
                          std::vector<std::pair<std::string, std::string>>& out);
// The same items into a map; a later item replaces an earlier one's value.
void split_key_value_map(const char* text, const char* item_sep, const char* kv_sep,
                         std::map<std::string, std::string>& out);

// Every field between seps, empty ones kept: n seps give n + 1 fields.
std::vector<std::string> split_by_char(const std::string& text, char sep);

// sep goes before a part only when the result so far is not empty.
std::string join_strings(const std::vector<std::string>& parts, char sep);

// Items up to each item_sep; key and value at the item's first kv_sep (the
// whole item and "" without one). The first occurrence of a key wins; a final
// empty item after a trailing item_sep adds nothing.
void tokenize_key_values(const std::string& text, std::map<std::string, std::string>& out, char item_sep,
                         char kv_sep);
