#pragma once
// In-place tokenizers of the interval list file readers (IntervalList::load
// and its readers live in interval_file.cpp). Both overwrite separators with
// NUL, clear fields and fill it with pointers into line.
#include <cstddef>
#include <vector>

// Trims white space at both ends, then cuts at every tab; empty fields are
// kept and a blank line gives one empty field.
size_t split_tab_fields(char* line, std::vector<const char*>& fields);

// Trims white space at both ends, then cuts at every run of white space,
// tabs and blanks in any mix, as samtools reads a BED line: a blank line
// gives no field, no field is empty, and no text of the line is dropped (a
// line cut short would name a whole contig where it meant a stretch).
size_t split_blank_fields(char* line, std::vector<const char*>& fields);
