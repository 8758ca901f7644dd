#pragma once
// The amplicon table of primer trimming: one amplicon per line, with the PCR
// region (both primers included) and the insert between the primers, and the
// per-contig position lookup built over it.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// One table line. The forward primer is [pcrStart, insertStart) and the
// reverse primer [insertEnd, pcrEnd).
struct Amplicon {
  std::string contig;
  uint32_t pcrStart = 0;  // 0-based
  uint32_t pcrEnd = 0;    // exclusive
  std::string text[3];    // columns 4 to 6, kept as they are
  int32_t insertStart = 0;
  uint32_t insertEnd = 0;
  std::vector<uint8_t> bases;  // reference bases of [pcrStart, pcrEnd), filled at set-up
  uint32_t index = 0;          // position among the accepted lines
};

// Every amplicon under its PCR start and under its PCR end, per contig.
using AmpliconPositions = std::multimap<uint32_t, const Amplicon*>;
using AmpliconIndex = std::map<std::string, AmpliconPositions>;

// Reads a BED-like table of 8 columns (contig, PCR start, PCR end, three text
// columns, insert start, insert end; plain or ".gz"). Problems are printed to
// `err` with their line number; reading stops after the line on which the
// tenth problem is found. True only when the table has no problem at all.
bool load_amplicon_table(const char* path, std::vector<Amplicon>& out, FILE* err);

// The lookup over a loaded table; the pointers go into `amplicons`.
void index_amplicons(const std::vector<Amplicon>& amplicons, AmpliconIndex& out);
