#pragma once
// The whole VCF files a merge joins, each read in its own form whatever the
// output's: a bgzip-compressed file (told by its first bytes) through its
// tabix index, a plain one through its linear index. The index may be the
// driver's or another program's (tabix, bcftools index). The driver's index
// of a piece leaves the piece's raw block lines ("#FGQB", at the edges of
// every contig) out of the contigs' records; another program's takes them
// in with the records beside them, and knows nothing of a contig that holds
// raw block lines only. settle_merge_index places every contig's records by
// what the file's lines are, so that the merge reads a piece alike whatever
// indexed it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/genome_index.h"

class IOHandle;

// Opens the data of a merge input; `bgzf` tells its form. Null, with errno
// set, when it cannot be opened. Throws RuntimeError naming the file (in
// `writer`'s messages) when it is compressed by gzip without the blocks of
// bgzip, which no index can address.
std::unique_ptr<IOHandle> open_merge_data(const std::string& writer, const char* path, bool& bgzf);

// An empty index of the kind a merge input of that form is read through:
// tabix for a bgzip-compressed file, the linear index for a plain one.
std::unique_ptr<GenomeIndex> new_merge_index(bool bgzf);

// The index of a merge input of that form: the .tbi beside a
// bgzip-compressed file, the .idx beside a plain one. Throws RuntimeError
// naming the file and the index it needs when that is missing (a .csi alone
// included) or cannot be read, or naming the index when it was made for
// another file.
std::unique_ptr<GenomeIndex> load_merge_index(const std::string& writer, const char* path, bool bgzf);

// Places each contig's records of the input open on `data` by the file's
// lines: a contig's data starts at its first record and ends after its last,
// the raw block lines beside them left out, as the driver's own index has
// them. Returns every contig of the file in file order, those holding raw
// block lines only included. Throws RuntimeError naming the file and its
// index when the index does not fit the lines (a record that no contig's
// data takes, a contig placed at a record of another), and when a line
// starting with '#' lies among a contig's records: written as it is, a
// merged output would hold it as a record. Leaves `data` anywhere.
std::vector<std::string> settle_merge_index(const std::string& writer, const char* path, IOHandle* data,
                                            GenomeIndex& idx);

// Reads every line of the data of every contig of the input at `path`
// (its index settled): each must be a record of its contig, since the merge
// copies the data by compressed blocks, or bytes, without reading it. Throws
// RuntimeError naming the file and the first line that is none
// (misplaced_line). Reads through a handle of its own.
void check_merge_lines(const std::string& writer, const char* path, GenomeIndex& idx);

// The message of a merge that meets `line` among the records of `contig` of
// `path` when the line is no record of that contig: a line starting with
// '#' (a raw block line, a comment, the start of a second header), a blank
// line, a record of another contig or no record at all. Empty for a line
// that starts as a record of the contig does. Looks at the line's start
// only.
std::string misplaced_line(const std::string& writer, const char* path, const std::string& contig,
                           std::string_view line);

// The message of a merge that meets such a line, `line`, next to the
// records of `contig` of `path`, or a raw block line among them, or the
// first line of a second header.
std::string hash_line_among_records(const std::string& writer, const char* path, const std::string& contig,
                                    const std::string& line);
