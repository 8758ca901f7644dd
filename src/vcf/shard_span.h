#pragma once
// The stretch of the genome that a VCF given to a whole-file merge covers,
// as its header records it: the driver's --shard or --interval values on the
// command-line line of the run that wrote the file, the stretches a merge
// recorded, and the contigs in order with their lengths; else the contigs
// its records fall on. The merge reads it from every file of its set
// (vcf/piece_set.h) to refuse a set with a piece missing, so that no output
// is made from part of the pieces, and a set of files that another algo
// wrote.
#include <memory>
#include <string>
#include <vector>

#include "genome/interval.h"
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
  // What the file covers when it is no piece, as its header records it, in
  // contig order: the stretches recorded by the merge that made it, or the
  // intervals of the whole run of the algo that wrote it (every contig when
  // it named none). Empty when the header records neither: a file without
  // the algo's own lines, or a run over an interval file.
  std::vector<Piece> covered;
  // The first contig of the --shard values that the header does not list
  // (unplacedListed false) or lists without its length; empty when none.
  std::string unplacedContig;
  bool unplacedListed = false;
  // The first --shard string that names no stretch of the genome, as the
  // driver that wrote it read it, and why ("chr1:0-5", "positions are
  // 1-based, start 0 is invalid"); the pieces are then empty. Empty when
  // every one does.
  std::string badShard, badShardWhy;
  // The --interval_padding that widened `covered`, when a whole run's
  // intervals gave it; 0 otherwise.
  Locus coverPadding = 0;
  // The header defines INFO RECID, which links the files of an output
  // split by sample group (--split_by_sample): no piece carries it.
  bool splitOutput = false;
  // The algos that may have written the file, as its command-line lines
  // tell: the one whose line holds the highest generation (the lines below
  // it came with the file's inputs: vcf_header.h, add_command_line_def).
  // A file of an earlier version marks no line: with the lines of several
  // algos, any of them may have written it. Empty for a file without such
  // lines (another program's).
  std::vector<std::string> writers;
  // A --shard value that a word follows that no driver option takes, and
  // that word: the line of an earlier version, which wrote paths holding
  // blanks unquoted, where such a path may hold the words "--shard X"
  // itself. Empty when none.
  std::string unreadShard, unreadWord;

  // Reads one header line: a ##contig line adds its contig, an INFO line of
  // RECID marks a split output, a command-line line its --shard and
  // --interval values, a merge line the stretches it records. `algo` is
  // the algo that reads the file. Call finish() after the last line. False
  // when the line's --shard values cannot be read.
  bool addHeaderLine(const std::string& algo, const std::string& line);
  // Takes the lines of the run that wrote the file (writers), reads their
  // values as the driver that wrote them read them, then orders and merges
  // the intervals; those on contigs the header does not name are dropped.
  void finish();
  // The values read are those of a merge's line: the file is no piece.
  bool merged() const { return merged_; }
  // The --shard values of the writer's line are whole.
  bool readable() const { return !run_.cut; }
  // The file bears the mark of a piece (PieceMark), set by its reader.
  bool pieceMark = false;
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

  // The driver's values on one recorded command line.
  struct RecordedRun {
    std::vector<std::string> shards, intervals, paddings;
    bool cut = false;  // a --shard without its value
    std::string unreadShard, unreadWord;
    bool intervalsUnread = false;  // an --interval or its padding followed by such a word
  };
  // One ##QuillmarCommandLine.ALGO or .ALGO.merge line.
  struct RecordedLine {
    std::string algo;
    bool merge = false;
    int generation = 1;
    bool hasRun = false;  // a quoted command line
    RecordedRun run;
    std::string first, last;  // a merge line's runs
  };
  static RecordedRun readRun(const std::string& words);
  void chooseWriter();

  std::string algo_;
  std::vector<RecordedLine> lines_;
  RecordedRun run_;
  bool commandLine_ = false;
  bool merged_ = false;
  std::string mergedFirst_, mergedLast_;
};

// The kind of the header line on which a merge by `algo` records what its
// output covers; its ID is the kind's last two parts ("ALGO.merge").
std::string merge_line_kind(const std::string& algo);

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

// What one file of a merge's set covers, read alike for every file: a piece
// its shard; a file that is no piece (merged from pieces, or the output of a
// whole run) what its header records (the stretches of its merge, the
// intervals of its run), else every contig from the first its records fall
// on to the last; without either nothing is known of it.
struct FileSpan {
  enum class Basis {
    kShard,     // a piece
    kRecorded,  // the header's merge line or the run's intervals
    kRecords,   // the contigs its records fall on
    kNone,      // a file that tells nothing: no line, no record
  };
  std::unique_ptr<ShardSpan> header;
  Basis basis = Basis::kNone;
  // In the header's contig order; a contig without a length ends at
  // kLocusMax. A file judged by its records is taken to reach the edges of
  // its first and last contig: an older merged file does.
  std::vector<ShardSpan::Piece> cover;
  // What its records take for certain, which no other file of a set may
  // cover: its cover, but for a file judged by its records, from its first
  // record's start to the furthest end of its records on its last contig.
  std::vector<ShardSpan::Piece> held;
  // Of a file judged by its records, where its last record starts, on the
  // last contig of `held` (the first starts where `held` does).
  Locus lastStart = 0;
  bool piece() const { return basis == Basis::kShard; }
};
// Throws RuntimeError when the file cannot be read, or when no merge may
// take it: a file of an output split by sample group, a piece whose header
// cannot place it.
FileSpan read_file_span(const std::string& algo, const std::string& path, PieceMark mark = PieceMark::kEdgeBlock);
// The same in two steps, for a merge that looks at every header of its set
// (who wrote each file) before it judges any file: what the header of the
// file at `path` records, read by `algo` (throws RuntimeError only when the
// file cannot be read), and what the file covers, from that header.
std::unique_ptr<ShardSpan> read_header_span(const std::string& algo, const std::string& path,
                                            PieceMark mark = PieceMark::kEdgeBlock);
FileSpan file_span(const std::string& algo, const std::string& path, std::unique_ptr<ShardSpan> header);
