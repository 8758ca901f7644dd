#pragma once
// The text form of a genome interval ("chr1:100-200", 1-based inclusive) and
// the per-contig map of intervals that comma-separated lists are read into.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "genome/locus.h"

// Contig name -> intervals; each Interval's contig points at its entry's key.
using IntervalMap = std::map<std::string, std::vector<Interval>>;

// The pseudo-contig of reads without coordinates.
inline constexpr const char* kNoCoorContig = "NO_COOR";

// The contigs a region string is read against (a reference's, a VCF
// header's): whether a name is one of them. A name may hold ':' (GRCh38's
// HLA contigs, "HLA-A*01:01:01:01"), so only the contigs tell whether a ':'
// starts the range.
using ContigNames = std::function<bool(std::string_view name)>;

// The ContigNames of a list of names (a reference's, in file order); the
// lookup keeps its own copy.
ContigNames contig_names_of(const std::vector<std::string>& names);

// The text without the blanks around it, which are no part of a region
// string or a list item.
std::string_view trim_blanks(std::string_view text);

// Parses one interval string in place; blanks around it are no part of it.
// A string that is the name of one of `names` whole is that contig (refused
// as ambiguous when the text before its last ':' names one too); otherwise
// the last ':' (if any) starts the range. On success the end of the name is
// overwritten with a NUL and out.contig points into text; on failure text
// is left unchanged, false is returned and why (when given) says what is
// wrong ("positions are 1-based, start 0 is invalid").
bool parse_interval(Interval& out, char* text, std::string* why = nullptr, const ContigNames& names = {});

// "chr1:100-200" for [99, 200); "NO_COOR" for the pseudo-contig.
std::string interval_to_string(const Interval& iv);

// The interval as it reads in text: as interval_to_string, but an open end
// (kLocusMax) is left open, "chr1:100-", and a whole contig is "chr1".
std::string interval_as_written(const Interval& iv);

// Parses a comma-separated list of interval strings, cut in place, handing
// each interval to add in text order; blanks around an item are no part of
// it, and empty items are skipped. Prints the first bad item as an error
// line ("Error: Failed to parse interval string PIECE: REASON") and returns
// false; so does a text of commas and blanks only.
bool parse_interval_list(char* text, const std::function<void(const Interval&)>& add,
                         const ContigNames& names = {});

// Parses a comma-separated list of interval strings (cut in place) into out.
// Prints the first bad piece to standard error and returns false; the pieces
// before it stay in out.
bool parse_interval_map(char* text, IntervalMap& out, const ContigNames& names = {});

// Sorts and merges every entry (overlapping and touching intervals join,
// empty ones are dropped, empty entries erased); returns the intervals left.
size_t merge_interval_map(IntervalMap& map);
