#pragma once
// In-place tokenizers of the interval list file readers (IntervalList::load
// and its readers live in interval_file.cpp). Both overwrite separators with
// NUL, clear fields and fill it with pointers into line.
#include <cstddef>
#include <vector>

// Trims white space at both ends, then cuts at every tab; empty fields are
// kept and a blank line gives one empty field.
size_t split_tab_fields(char* line, std::vector<const char*>& fields);

// Trims white space at both ends, then cuts at tabs and runs of spaces; a
// blank line gives no field. An empty field (a tab after a tab or a space,
// a space after a tab) ends the list.
size_t split_blank_fields(char* line, std::vector<const char*>& fields);
