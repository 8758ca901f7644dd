#pragma once
// The SAM header of every alignment file the system writes, derived from the
// merged input header: @HD, @SQ of the targets with the inputs' @SQ tags,
// @RG, the inputs' @PG chains merged into records with unique IDs followed by
// the system's own program record, @CO and the other lines.
#include <set>
#include <string>
#include <vector>

#include "genome/locus.h"
#include "sam/bam_record.h"

struct ReadHeader;

// The version every program record of this system carries.
extern const char* const kProgramVersion;

// A description of one output header; empty fields fall back to base.
struct OutputHeader {
  const ReadHeader* base = nullptr;  // not owned
  std::string headerLine;            // empty: "@HD\tVN:1.5\tSO:coordinate"
  std::vector<Contig> contigs;       // empty: base's contigs
  std::vector<std::string> readGroupLines;
  std::vector<std::string> programLines;  // filled by add_pg_record; no fallback
  std::vector<std::string> commentLines;
  std::vector<std::string> otherLines;
  std::set<std::string> programIds;     // every ID used in programLines
  std::set<std::string> programLeaves;  // merged input records that end a chain

  // Merges base's @PG records into programLines (merge_program_records).
  void mergeInputPrograms();
};

// Merges the @PG chains of all inputs of base into out's programLines,
// programIds and programLeaves: equal records (PN, CL, VN, DS and ancestry)
// become one, IDs are made unique. Throws RuntimeError naming the input for
// a record without ID, a duplicated ID, an unknown PP or a PP cycle.
void merge_program_records(const ReadHeader& base, OutputHeader& out);

// Adds the caller's program record, chained (PP) to the end of every merged
// input chain; a root record when the inputs have no @PG. programName empty:
// the ID text. Throws like merge_program_records.
void add_pg_record(OutputHeader& out, const std::string& id, const std::string& commandLine,
                   const std::string& programName);

// The header as a new bam_header (the caller owns it: bam_header_destroy).
bam_header* build_output_header(const OutputHeader& out);
