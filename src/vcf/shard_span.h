#pragma once
// The stretch of the genome that a partial VCF of a sharded run covers, as
// its header records it: the driver's --shard values on the algo's
// command-line line, and the contigs in order with their lengths. A
// whole-file merge reads it from every partial file to refuse a set of files
// with a piece missing, so that no output is made from part of the pieces.
#include <memory>
#include <string>
#include <vector>

#include "genome/locus.h"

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

  // Reads one header line: a ##contig line adds its contig, the
  // command-line line of `algo` its --shard values. Call finish() after the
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
  std::vector<std::string> shardTexts_;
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

// Refuses, before a merge by `algo` writes anything, a set of partial files
// (in merge order) with a piece missing, out of order or given twice, by the
// shards their headers record: the first starts at the first base of a
// contig, each starts where the one before it ends, and the last ends at the
// last base of a contig (when the header gives its length). A file that is
// no piece covers a stretch unknown here: the pieces beside it are checked
// on their other sides only. Contigs that the set leaves out wholly, before
// its first piece or after its last, are named in one warning: scattering
// part of the genome on purpose stays possible. Throws RuntimeError naming
// the stretch left uncovered and the file next to it.
void check_piece_set(const std::string& algo, const std::vector<std::string>& paths,
                     PieceMark mark = PieceMark::kEdgeBlock);
