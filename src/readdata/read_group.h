#pragma once
// The read-group record every Read points to, and the part of the merged
// input header that reads reach through it (the contig list). The header
// merge fills these; reads only read them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/locus.h"

struct ReadHeader {
  // The merged contig list; a read's tid is an index into it.
  std::vector<Contig> contigs;
};

struct ReadGroupInfo {
  const char* id = nullptr;
  std::map<std::string, std::string> tags;
  const char* sample = nullptr;
  const char* platform = nullptr;
  const char* center = nullptr;
  const char* library = nullptr;
  const char* platformUnit = nullptr;
  int32_t index = 0;
  int32_t sampleIndex = -1;
  ReadHeader* header = nullptr;
};
