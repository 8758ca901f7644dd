#pragma once
// What the candidate stages of one detection run share: the SV file and
// its running record number, the breakend and group tables, the sequences
// of the SVs already written, the coverage sources, the four candidate
// lists for the realignment, and the size window of a call. DetectSVs owns
// one; the stages borrow it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/coverage_file.h"
#include "algo/sv/sv_candidate.h"
#include "algo/sv/sv_records.h"

// Junction texts of written SVs with their junction offsets; breakends they
// explain are not sent for realignment.
using ReportedSequences = std::vector<std::pair<std::string, int>>;

// The per-contig depth files of the coverage sources (normal, tumour).
struct CoverageSources {
  std::vector<CoverageFileMap> files;
  std::vector<std::string> prefixes;

  explicit CoverageSources(const std::vector<std::string>& names = {})
      : files(names.size()), prefixes(names) {}
  bool paired() const { return prefixes.size() == 2; }
  // One mean per source over [max(p - 50, 0), p + 50) on the contig.
  std::vector<float> around(int64_t p, const std::string& contig);
  // [1] / [0] of two values, else -1.
  static float ratio(const std::vector<float>& values);
};

struct SvCallState {
  SvCallState(SvVcfOut& o, BreakendTable& t, GroupTable& g) : out(o), table(t), groups(g) {}

  SvVcfOut& out;
  BreakendTable& table;
  GroupTable& groups;
  uint32_t counter = 0;  // numbers the imprecise and realigned records
  ReportedSequences reported;
  CoverageSources coverage;
  std::vector<SVCandidate> IS, ID, DS, DD;
  uint32_t minSize = 0;
  uint32_t maxSize = 0;

  bool inSize(int64_t size) const { return size >= minSize && size <= maxSize; }
};
