// Segments one sample's values by circular binary segmentation with the
// default options (smoothing on), as the copy-number caller does, and
// prints one line per segment: contig and number of values. The benchmark
// holds it beside DNAcopy on the same values.
//
//   cbs_segment VALUES      VALUES: lines "contig<TAB>value" in target order;
//                           the seconds spent preparing and segmenting go
//                           to standard error as "seconds S", those of the
//                           preparation alone (smoothing, trimmed SD, the
//                           stopping boundary) as "prepare S"
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/segments.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "genome/interval_list.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cbs_segment VALUES\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cbs_segment: cannot open %s\n", argv[1]);
    return 1;
  }
  std::deque<std::string> names;
  std::deque<NamedInterval> items;
  std::vector<const NamedInterval*> targets;
  std::vector<double> values;
  std::string line;
  for (int row = 1; std::getline(in, line); ++row) {
    const size_t tab = line.find('\t');
    double v = 0;
    if (tab == std::string::npos || parse_double(line.c_str() + tab + 1, &v) != 0) {
      std::fprintf(stderr, "cbs_segment: line %d is not \"contig<TAB>value\"\n", row);
      return 1;
    }
    const std::string contig = line.substr(0, tab);
    if (names.empty() || names.back() != contig) names.push_back(contig);
    NamedInterval& t = items.emplace_back();
    t.contig = names.back().c_str();
    targets.push_back(&t);
    values.push_back(v);
  }
  try {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Segments s(targets, values.data());
    s.prepare(true, false);
    const auto prepared = Clock::now();
    s.segment();
    const auto done = Clock::now();
    for (const auto& r : s.results) std::printf("%s\t%d\n", r->contig.c_str(), r->count);
    std::fprintf(stderr, "seconds %.3f\nprepare %.3f\n", std::chrono::duration<double>(done - start).count(),
                 std::chrono::duration<double>(prepared - start).count());
  } catch (const Exception& e) {
    std::fprintf(stderr, "cbs_segment: %s\n", e.what());
    return 1;
  }
  return 0;
}
