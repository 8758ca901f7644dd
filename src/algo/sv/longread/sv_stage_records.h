#pragma once
// The records the long-read SV stages hand on to each other, in memory or
// as tab-separated text files: the SV head they share (two breakends, the
// read bases between them, link or piece), its kind and order, and the
// line formats of the align, signature and candidate files with their
// writers and readers.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/sv/longread/read_alignment.h"
#include "genome/locus.h"

struct SvBreakend {
  int32_t tid = 0;
  uint32_t pos = 0;      // 0-based; ordered unsigned
  bool forward = false;  // the piece lies left of pos (it ends there); "+" when set
};

struct SvHead {
  SvBreakend bnds[2];
  int32_t readSpan = 0;  // read bases between the two ends
  bool isLink = false;   // "S": two pieces linked; "R": one piece
};

enum SvKind : int { kSvIns = 0, kSvDel = 1, kSvInv = 2, kSvBnd = 3, kSvDup = 4, kSvPiece = 5 };

struct SvKindSize {
  int kind = kSvPiece;
  int32_t size = 0;
};

// The kind of a head and its size; `maxSize` is the largest deletion, the
// size every breakend gets.
SvKindSize svType(const SvHead& head, int32_t maxSize);
// "INS", "DEL", "INV", "BND", "DUP"; null for a piece.
const char* sv_kind_name(int kind);

// By the first end (tid signed, pos unsigned, forward before reverse), then
// the second, then readSpan, then pieces before links.
bool svHeadLess(const SvHead& a, const SvHead& b);

struct SvEdgeSignature : SvHead {
  std::string readName;
};

// A cluster's head with its support and the ranges of its members' first
// and second end positions (compared unsigned).
struct SvClusterHead : SvHead {
  int32_t support = 0;
  int32_t pos1Min = 0;
  int32_t pos1Max = 0;
  int32_t pos2Min = 0;
  int32_t pos2Max = 0;
};

struct SVCandidateWithReads : SvClusterHead {
  std::set<std::string> readNames;
};

// One candidate in the call stage: the head and bounds of its cluster (not
// its read names), and what calling finds for it.
struct SVCalledCandidate : SvClusterHead {
  std::vector<std::string> consensuses;                // the alternative alleles
  std::vector<int32_t> alleleDepths;                   // reads per allele, the reference first
  // What breakend calling counted: {not matched, matched} reads of the
  // two-sided pairs and of the reads reaching only the left or right end,
  // and per consensus the names of the matched reads of each kind.
  std::vector<int32_t> pairCounts;
  std::vector<int32_t> leftOnlyCounts;
  std::vector<int32_t> rightOnlyCounts;
  std::vector<std::set<std::string>> pairReadNames;
  std::vector<std::set<std::string>> leftOnlyReadNames;
  std::vector<std::set<std::string>> rightOnlyReadNames;
  std::string phaseId;                                 // PID
  int32_t haplotypeCount = 0;                          // the reference haplotype included
  std::vector<std::vector<int32_t>> alleleHaplotypes;  // per allele, the haplotypes carrying it
  int32_t callStatus = 0;                              // bits 1 M, 2 L, 4 R, 8 "1", 16 "2"
  int32_t clusterId = -1;                              // CID
  int32_t regionId = -1;                               // RID

  SVCalledCandidate() = default;
  explicit SVCalledCandidate(const SVCandidateWithReads& cand);
};

// Reference contigs of at most five characters ("chr1", "22", "chrX") are
// the primary ones; longer names are decoys, alts and unplaced pieces.
bool is_primary_contig(const std::string& name);

// The eight head columns, joined by tabs (contig names from `contigs`).
void append_sv_head(std::string& out, const SvHead& head, const std::vector<Contig>& contigs);
// One line of each file, newline included.
std::string signature_line(const SvEdgeSignature& sig, const std::vector<Contig>& contigs);
std::string candidate_line(const SVCandidateWithReads& cand, const std::vector<Contig>& contigs);
// `index`: the record's number among the consecutive records of its read.
std::string align_line(const ReadAlignment& record, int index);

// Reads signature (at least 9 columns) or candidate (at least 13) lines and
// appends what they hold; a bad line is reported on standard error, after
// the algo's name, with its number (from 0) and skipped, never stopping the
// reading. The candidate reader leaves readNames empty.
void read_signature_lines(const std::string& algo, std::istream& in, const std::map<std::string, int>& contigIndex,
                          std::deque<SvEdgeSignature>& out);
void read_candidate_lines(const std::string& algo, std::istream& in, const std::map<std::string, int>& contigIndex,
                          std::deque<SVCandidateWithReads>& out);

// Opens a file a stage writes; one that cannot be made throws RuntimeError
// "ALGO: Failed to open file PATH: REASON".
FILE* open_stage_file(const std::string& algo, const std::string& path);
// Write the signature file, the align file (records numbered within each
// run of one read name) and the candidate file. A file that cannot be made
// throws as open_stage_file does; a write or close that fails throws
// RuntimeError "ALGO: Failed to close file PATH: REASON", so that no short
// file passes for a finished stage.
void write_signature_file(const std::string& algo, const std::string& path,
                          const std::deque<SvEdgeSignature>& signatures, const std::vector<Contig>& contigs);
void write_candidate_file(const std::string& algo, const std::string& path,
                          const std::deque<SVCandidateWithReads>& candidates, const std::vector<Contig>& contigs);
void write_align_file(const std::string& algo, const std::string& path, const std::deque<ReadAlignment>& alignments);
