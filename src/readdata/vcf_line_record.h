#pragma once
// A VCF data line carried whole through sorts and merges, with just enough
// of it decoded to order it (contig index, POS) and to index it (the length
// of its reference extent).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct VcfLineRecord {
  int32_t contig = 0;  // index of CHROM in the contig list
  int32_t pos = 0;     // POS as written (1-based)
  int32_t len = 0;     // bytes of the line, newline included, NUL excluded
  int32_t refLen = 0;  // length of the extent the output index gives the line
  char* line = nullptr;  // NUL-terminated text, newline included; not owned
};

// (contig, POS, line bytes): only identical lines compare equal.
bool operator<(const VcfLineRecord& a, const VcfLineRecord& b);

// The line-length and block-size limit of the VCF line readers, taken from
// VCF_MAX_LEN once per process (1 MiB when unset or not usable).
int32_t vcfMaxLineLength();
// The limit a VCF_MAX_LEN value gives: a positive decimal, optionally
// followed by K, M or G (either case); null or anything else gives 1 MiB.
int32_t parseVcfMaxLen(const char* value);

// The 0-based exclusive end of a data line's extent, the one rule shared by
// every writer, merge, indexer and reader so that region queries find records
// that start before the region: the INFO END value when present and past
// POS - 1, else POS - 1 + length of REF.
int64_t vcfRecordEnd(int64_t pos1, int64_t refLen, std::string_view info);

// The ordering keys of one data line.
struct VcfLineKeys {
  std::string_view chrom;
  int32_t pos = 0;
  int32_t refLen = 0;  // vcfRecordEnd(POS, length of REF, INFO) - (POS - 1)
};
// False when the line lacks the tab after CHROM, POS or ID.
bool decodeVcfLineKeys(std::string_view line, VcfLineKeys& keys);

// Contig name to index, looked up without building a string per line.
using VcfContigIndex = std::map<std::string, int32_t, std::less<>>;
