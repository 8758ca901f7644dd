#pragma once
// The merged header of every input of one read source: one contig numbering
// for all inputs with per-input translation tables, one table of read groups
// and samples, and the header lines output headers derive from. Built and
// validated once at set-up, read without locks by every thread afterwards.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "genome/locus.h"
#include "sam/read_group.h"

class BAMHandle;
struct bam1_t;
struct ReadHeader;

// The first @SQ line seen for one SN and the union of the tags of all @SQ
// lines for it (the first value of a tag wins).
struct SequenceEntry {
  std::string line;
  std::map<std::string, std::string> tags;
};

struct ReadHeader {
  ReadHeader() = default;
  // Names and read groups point into the maps below.
  ReadHeader(const ReadHeader&) = delete;
  ReadHeader& operator=(const ReadHeader&) = delete;

  std::vector<BAMHandle*> inputs;  // not owned
  // Per input, indexed by contig number: the input's tid, or -1.
  std::vector<std::vector<int32_t>> inputContigTids;
  // Per input, indexed by the input's tid: the contig name (key of contigIndex).
  std::vector<std::vector<const char*>> inputContigNames;
  // Contig name -> contig number; -1 for an input contig that a lenient
  // reference check dropped.
  std::map<std::string, int32_t> contigIndex;
  std::vector<Contig> contigs;
  std::map<std::string, std::string> sequenceMd5;
  std::map<std::string, SequenceEntry> sequences;
  std::map<std::string, int32_t> readGroupIndex;
  std::vector<ReadGroupInfo> readGroups;
  std::vector<std::string> readGroupLines;
  std::vector<std::string> programLines;
  std::vector<std::string> commentLines;
  std::vector<std::string> otherLines;
  std::vector<std::pair<std::string, int32_t>> programLinesByInput;
  std::map<std::string, int32_t> sampleIndex;
  std::vector<const char*> samples;
  std::vector<std::map<std::string, std::string>> readGroupRenames;
  // Per-input mode only: each input's own read-group ID -> position.
  std::vector<std::map<std::string, int32_t>> inputReadGroupIndex;
};

using HeaderTags = std::map<std::string, std::string>;

// Splits one header line ("@TY\tK:V...") into its record type and tag map.
// False (nothing parsed) when the line has no "@" or no tab after the type.
bool parse_header_line(const std::string& line, std::string& type, HeaderTags& tags);
// "@" + type, then ID first, then every other tag in key order.
std::string build_header_line(const std::string& type, const HeaderTags& tags);
// Keeps the first of equal lines, in order.
void dedupe_lines(std::vector<std::string>& lines);

// Merges and validates the headers of the inputs. Every finding is printed
// to standard error as it is met; after all inputs were checked a failed
// merge throws RuntimeError "Invalid input BAM files". mergeReadGroups
// false keeps read groups per input (IDs that clash get "-dup-N").
std::unique_ptr<ReadHeader> check_input_headers(const std::vector<BAMHandle*>& inputs,
                                                const std::vector<ReadHeaderModifier*>& modifiers,
                                                bool mergeReadGroups);

// The read group of a record of input `input`; throws RuntimeError when the
// record has none or names one the header lacks. *position gets its index.
ReadGroupInfo* lookup_read_group(ReadHeader& header, const bam1_t* record, int input,
                                 int32_t* position = nullptr);

// The merged number of tid of input `input`; -1 when the input has no such
// tid or its contig has no number.
int32_t merged_contig_of(const ReadHeader& header, int input, int32_t tid);

// Rewrites tid and mate tid of a record of input `input` into the merged
// numbering; throws RuntimeError for a mate tid that cannot be translated.
void remap_record_contigs(const ReadHeader& header, bam1_t* record, int input);

// Checks a contig list against the reference (presence, lengths) and on
// success reorders it into reference order; 0 or -1.
int32_t check_contigs_vs_reference(std::vector<Contig>& contigs, const std::vector<Contig>& referenceContigs,
                                   bool lenient);

// Renumbers the header by the reference and checks each input's contig
// order; 0 or -1. Afterwards `contigs` is the whole reference list in
// reference order, so every contig number names the same contig for reads,
// output headers and indexes.
int32_t check_contig_order(ReadHeader& header, const std::vector<Contig>& referenceContigs, bool lenient);

// Orders the contigs from the inputs' own orders when there is no
// reference; 0, or -1 when the inputs' orders contradict each other.
int32_t order_input_contigs(ReadHeader& header);
