#pragma once
// Realignment of the candidates the detection stages could not place: their
// probe texts, and the clips of breakends no written SV explains, go as one
// FASTQ file through the user's mapping command; the SAM text it writes
// decides where each candidate ends, and the candidate lists and realigned
// clips are then written as imprecise records. The command runs as an
// argument vector (its words, then the reference path), never through a
// shell. A command that cannot run, fails or writes bad SAM ends the run:
// its output would otherwise lack the realigned records without anyone
// noticing.
#include <cstdint>
#include <string>

#include "algo/sv/del_dup_candidates.h"
#include "algo/sv/sv_call_state.h"

struct RealignSettings {
  std::string command;    // words split at blanks; the reference path follows them
  std::string reference;
  std::string tempPrefix;  // the FASTQ is <prefix>.fq, the SAM <prefix>.sam
  bool debug = false;      // the command's standard error kept
  bool fus = false;        // realigned clips on another contig give FUS records
  ClipReadRule clipRule;
};

// Read-name prefixes of the probes and their codes.
enum RealignPrefix { kPrefixRS = 0, kPrefixDS, kPrefixIS, kPrefixDD, kPrefixID, kPrefixFS, kPrefixFD };
// The code of a prefix, or -1.
int realignPrefixCode(const std::string& prefix);

// The active breakends whose probe texts no reported sequence explains.
RealignMap selectRealignBreakends(SvCallState& state);

// The FASTQ records in the order IS, ID (L, R), DS, DD, RS; sizes `hits`
// to `realign`. Open and close failures throw RuntimeError.
void writeRealignFastq(const std::string& path, const RealignMap& realign, RealignHitMap& hits,
                       const ClipReadRule& rule, const SvCallState& state);

// Runs the command on the FASTQ into the SAM file. Throws RuntimeError
// ("Realigning failed: ...") when the command is empty, the reference is not
// a readable file, the program cannot start, or it does not exit with
// status 0.
void runRealignCommand(const RealignSettings& s, const std::string& fastq, const std::string& sam);

// Applies the alignments of the SAM file, which `program` wrote, to the hit
// map and the candidate lists. Throws RuntimeError ("Realigning failed:
// ...", naming the line and what is wrong with it) when the file cannot be
// read, has no header, or holds a line cut short, a line of fewer than 11
// fields, a FLAG, POS or MAPQ that is not a number in range, a QUAL whose
// length is not SEQ's, or a read name that was never sent. Nothing is
// written then: the run ends rather than lose the realigned records.
void readRealignHits(const std::string& sam, const std::string& program, const RealignMap& realign,
                     RealignHitMap& hits, SvCallState& state);

// The whole step: selection, FASTQ, command, SAM, and the records of the
// candidate lists and the realigned clips. Both
// temporary files are removed on every path, a failing command's throw
// included.
void realignCandidates(SvCallState& state, const RealignSettings& s);
