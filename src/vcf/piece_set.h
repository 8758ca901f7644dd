#pragma once
// The set of files a whole-file merge joins: pieces of sharded runs, files
// merged from pieces before and outputs of whole runs. The set is checked
// before anything is written, so that no output is made from part of the
// pieces, with records twice or out of order; the merge then records in its
// output what that output covers, for the next merge's check.
#include <string>
#include <vector>

#include "genome/locus.h"
#include "vcf/shard_span.h"

class VCFHeader;

// What a merge's output covers: runs of covered stretches in genome order,
// each from its first base to its last and reaching over the ends of
// contigs where the stretches join there. Empty when some file of the set
// tells nothing of what it covers.
struct MergedCover {
  struct Run {
    std::string firstContig, lastContig;
    Locus first = 0;  // 0-based
    Locus end = 0;    // 0-based, exclusive
  };
  std::vector<Run> runs;
  // What the set leaves out of its header's contigs, as its one warning
  // names it ("chr1:1-50000, contig chrM"); empty when nothing.
  std::string leftOut;
  bool known() const { return !runs.empty(); }
};

// Refuses, before a merge by `algo` writes anything, a set of partial files
// (in merge order) with a piece missing, out of order or given twice, by
// what each file covers (read_file_span): a piece its shard, a whole run its
// intervals, a merged file the runs its merge recorded, an older file what
// its records take. The covers follow one another in genome order and never
// overlap, so that no record is written twice, whatever the files hold. The
// first piece starts at the first base of a contig, each starts where the
// one before it ends, and the last ends at the last base of a contig (when
// the header gives its length). A file that is no piece starts at the first
// base of a contig and ends at the last base of one, unless its header
// records otherwise: a piece beside it must meet it there, with nothing
// between them but whole contigs. No file is given twice. What the set
// leaves out, before its first file, between two or after its last, is
// named in the result for the merge's one warning: scattering part of the
// genome on purpose stays possible. Throws RuntimeError naming the stretch
// left uncovered, or the two files in conflict and what both cover. Returns
// what the set covers, which the merge records in its output
// (add_merge_def).
MergedCover check_piece_set(const std::string& algo, const std::vector<std::string>& paths,
                            PieceMark mark = PieceMark::kEdgeBlock);

// The set's one warning, "Warning: ALGO: the files cover no part of ...",
// for a merge that wrote its output: one that was refused says only why.
void warn_left_out(const std::string& algo, const MergedCover& cover);

// Records in a merge's output header what it covers, so that a later merge
// of it beside pieces knows its edges even where it holds no record: the
// line "##QuillmarCommandLine.ALGO.merge=<ID=ALGO.merge,Version=...,Date=...,
// CommandLine=...,First="chr1:1",Last="chrM:16569">", the first and the last
// base of each run listed in order ("1:1,MT:1" and "1:1000000,MT:16569"
// for a set that leaves contig 17 out), in place of any such line the
// header had. Nothing is added for an unknown cover.
void add_merge_def(VCFHeader& header, const std::string& algo, const std::string& quotedCommandLine,
                   const MergedCover& cover);
// The same line as text, newline included; empty for an unknown cover.
std::string merge_def_line(const std::string& algo, const std::string& quotedCommandLine, const MergedCover& cover);
