#pragma once
// The stretch of the genome that a partial VCF of a sharded run covers, as
// its header records it: the driver's --shard values on the algo's
// command-line line, and the contigs in order with their lengths. A
// whole-file merge reads it from every partial file to refuse a set of files
// with a piece missing, so that no output is made from part of the pieces.
#include <memory>
#include <string>
#include <vector>

#include "genome/interval.h"
#include "genome/locus.h"

class VCFHeader;

struct ShardSpan {
  struct Piece {
    std::string contig;
    Locus start = 0;  // 0-based, half-open
    Locus end = 0;
  };
  // The header's contigs in order, with their lengths (0 when not given).
  std::vector<std::pair<std::string, Locus>> contigs;
  // The --shard intervals, merged, in contig order; the reads without
  // coordinates left out.
  std::vector<Piece> pieces;
  // What the file covers when it is no piece, as its header records it, in
  // contig order: the stretch recorded by the merge that made it, or the
  // intervals of the whole run of the algo that wrote it (every contig when
  // it named none). Empty when the header records neither: a file without
  // the algo's own lines, or a run over an interval file.
  std::vector<Piece> covered;

  // Reads one header line: a ##contig line adds its contig, the
  // command-line line of `algo` its --shard and --interval values, the
  // merge line of `algo` the stretch it records. Call finish() after the
  // last line. False when the --shard values cannot be read.
  bool addHeaderLine(const std::string& algo, const std::string& line);
  // Orders and merges the intervals; those on contigs the header does not
  // name are dropped.
  void finish();
  bool empty() const { return pieces.empty(); }
  // "c1:1-1000,c2:1-500".
  std::string text() const;
  // Whether `next` starts where this span ends: on the same contig, or at
  // the first base of the contig after this span's last one, which this
  // span covers to its end.
  bool joins(const ShardSpan& next) const;
  // The length the header gives the contig; 0 when unknown.
  Locus contigLength(const std::string& contig) const;

 private:
  // The map's intervals merged, in the header's contig order, clipped to
  // the contigs' lengths; contigs the header does not name are dropped.
  std::vector<Piece> ordered(IntervalMap& map) const;
  void finishCovered();

  std::vector<std::string> shardTexts_;
  std::vector<std::string> intervalTexts_;
  std::string padding_;
  bool commandLine_ = false;
  std::string mergedFirst_, mergedLast_;
};

// What tells a piece of a sharded run from an output merged from pieces.
enum class PieceMark {
  // A raw edge block after the header: a merged call file keeps the header,
  // and so the shard, of its first piece, but no such block.
  kEdgeBlock,
  // The recorded shard alone: the files without edge blocks (Kelsomir's SV
  // evidence) are merged without the pieces' command-line line.
  kShard,
};

// The span of the partial file at `path` as the header written by `algo`
// records it; null when the file is no piece of a sharded run: it records no
// readable shard, or it lacks the `mark` of a piece. Throws RuntimeError
// when the file cannot be read.
std::unique_ptr<ShardSpan> read_piece_span(const std::string& algo, const std::string& path,
                                           PieceMark mark = PieceMark::kEdgeBlock);

// The stretch of the genome a merge's output covers, from its first base to
// its last; unknown when no file of the set tells what it covers.
struct MergedStretch {
  bool known = false;
  std::string firstContig, lastContig;
  Locus first = 0;  // 0-based
  Locus end = 0;    // 0-based, exclusive
};

// Refuses, before a merge by `algo` writes anything, a set of partial files
// (in merge order) with a piece missing, out of order or given twice, by the
// shards their headers record: the first starts at the first base of a
// contig, each starts where the one before it ends, and the last ends at the
// last base of a contig (when the header gives its length). A file that is
// no piece (merged from pieces, or the output of a whole run) covers what
// its header records, else every contig its records fall on, from the first
// base of the first to the end of the last: a piece beside it must meet it
// at the edge of a contig, with nothing between them but whole contigs, and
// may cover nothing it covers. Such files follow one another in genome
// order, and no file is given twice. Contigs that a set with pieces leaves
// out wholly, before its first file, between two or after its last, are
// named in one warning: scattering part of the genome on purpose stays
// possible. Throws RuntimeError naming the stretch left uncovered, or the
// two files in conflict. Returns the stretch the set covers, which the merge
// records in its output (add_merge_def).
MergedStretch check_piece_set(const std::string& algo, const std::vector<std::string>& paths,
                              PieceMark mark = PieceMark::kEdgeBlock);

// Records in a merge's output header what it covers, so that a later merge
// of it beside pieces knows its edges even where it holds no record: the
// line "##QuillmarCommandLine.ALGO.merge=<ID=ALGO.merge,Version=...,Date=...,
// CommandLine=...,First="chr1:1",Last="chrM:16569">", in place of any such
// line the header had. Nothing is added for an unknown stretch.
void add_merge_def(VCFHeader& header, const std::string& algo, const std::string& quotedCommandLine,
                   const MergedStretch& stretch);
// The same line as text, newline included; empty for an unknown stretch.
std::string merge_def_line(const std::string& algo, const std::string& quotedCommandLine,
                           const MergedStretch& stretch);
