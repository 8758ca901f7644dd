#pragma once
// Cutting RNA reads at their skipped regions (N operations) into one record
// per exon segment, and hard-clipping segment ends that overhang into a
// splice junction's intron without matching the reference there. DNA
// callers would otherwise take the N as a deletion and the overhang as
// mismatches.
//
// Coordinates are 0-based reference positions. A piece's unclipped range
// extends its aligned span by its soft clips: base k of its query sits at
// unclippedStart + k.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

class Read;

// The reference interval [start, end) that one N operation skips.
struct Junction {
  int32_t start = 0;
  int32_t end = 0;
  bool operator<(const Junction& o) const { return start != o.start ? start < o.start : end < o.end; }
  bool operator==(const Junction& o) const { return start == o.start && end == o.end; }
};

// One output record of a step: an input read without N (not owned), or a
// segment or clipped copy the piece owns.
struct SplitPiece {
  SplitPiece() = default;
  // Takes `r` (owned when own is set) and its coordinates.
  SplitPiece(Read* r, std::unique_ptr<Read> own);
  SplitPiece(SplitPiece&&) = default;
  SplitPiece& operator=(SplitPiece&&) = default;

  Read* read = nullptr;
  std::unique_ptr<Read> own;  // set when the piece owns read
  int32_t unclippedStart = 0;
  int32_t unclippedEnd = 0;
  int32_t clipStart = 0;  // the unclipped range to keep
  int32_t clipEnd = 0;
  int32_t readLength = 0;

  bool owned() const { return own != nullptr; }
  // Rebuilds the read to [clipStart, clipEnd) when that range is narrower
  // than the read; the piece then owns the new read.
  void applyClip();

 private:
  void take(Read* r, std::unique_ptr<Read> o);
};

// S lengths of the leading and trailing runs of S and H operations; a CIGAR
// of clips only has them all leading.
void soft_clip_lengths(const Read& read, int& lead, int& trail);

// The record of CIGAR operations [firstOp, endOp) of the read: hard clips
// stand for the rest of the read in unclipped coordinates, gaps next to
// them are folded in, and everything else is the read's.
std::unique_ptr<Read> make_piece(const Read& read, int firstOp, int endOp);

// The read cut to the unclipped range [clipStart, clipEnd) of piece, or
// null when nothing would change (or nothing would be left).
std::unique_ptr<Read> build_clipped_read(const SplitPiece& piece);

// The junctions and pieces of one step, with the overhang rules.
class JunctionContext {
 public:
  int32_t overhang_max_bases = 40;
  int32_t overhang_max_mismatches = 1;
  // The step's reference bases over [refStart, refEnd).
  const char* refBases = nullptr;
  int32_t refStart = 0;
  int32_t refEnd = 0;
  std::map<int32_t, std::set<Junction>> junctionsByStart;
  std::map<int32_t, std::set<Junction>> junctionsByEnd;
  std::deque<SplitPiece> pieces;

  void clear();
  // Checks the piece against the junctions known near it, then queues it.
  void addPiece(SplitPiece piece);
  // Checks every queued piece against a junction not seen before, then
  // registers it.
  void addJunction(const Junction& j);
  // Clips the end of the piece that overhangs into j's intron when it
  // disagrees with the reference there.
  void checkOverhang(const Junction& j, SplitPiece& piece) const;

 private:
  std::vector<Junction> near_;  // reused by addPiece
};

// Makes the pieces of a read whose segments reach into (winStart, winEnd)
// and, with a context, registers its junctions there; pieces go to the
// context, or to out without one. A read without N is one piece of itself.
void split_read(Read* read, std::deque<SplitPiece>& out, int32_t winStart, int32_t winEnd, JunctionContext* context);
