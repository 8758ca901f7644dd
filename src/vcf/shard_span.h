#pragma once
// The stretch of the genome that a partial VCF of a sharded run covers, as
// its header records it: the driver's --shard values on the algo's
// command-line line, and the contigs in order with their lengths. A
// whole-file merge reads it from every partial file to refuse files that do
// not follow one another, so that no output is made with a piece missing.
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

 private:
  std::vector<std::string> shardTexts_;
};
