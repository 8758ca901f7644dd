#pragma once
// Per-contig depth files of the coverage sources ("<prefix>_<contig>.bpu"):
// a flat array of 32-bit little-endian depths, entry p - 1 for 1-based
// position p, prepared outside this system. Each file is opened once and
// kept open; every query seeks and reads only its window.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CoverageFile {
  struct Close {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  int64_t entries = 0;  // 0 for a missing file
  std::unique_ptr<FILE, Close> stream;
  std::string path;
};
using CoverageFileMap = std::map<std::string, CoverageFile>;

// The contig's entry, opened on first use. A file that is not there reads
// as depth 0; one that exists but cannot be looked at, opened or sized
// throws RuntimeError.
CoverageFile& openCoverageFile(CoverageFileMap& files, const std::string& prefix, const std::string& contig);

// Mean depth over 1-based [start, end): positions past the file's last
// entry count as 0; 0 for an empty window or one starting past the file.
float meanCoverage(CoverageFileMap& files, const std::string& prefix, int64_t start, int64_t end,
                   const std::string& contig);

// One mean per source over [min(a, b), max(a, b)) on contig1, or -1.0 each
// when contig2 names another contig ("=" is the same one).
std::vector<float> sampleCoverages(std::vector<CoverageFileMap>& files, const std::vector<std::string>& prefixes,
                                   int64_t a, int64_t b, const std::string& contig1, const std::string& contig2);
