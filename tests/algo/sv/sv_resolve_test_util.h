#pragma once
// A small resolution scene for the resolver and interval-group tests:
// breakends with hand-chosen texts on named contigs, the pairs between
// them, the called-position map and the SV file as text.
#include <deque>
#include <string>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/sv_records.h"
#include "support/printed_test_util.h"
#include "algo/sv/sv_seq_test_util.h"

namespace svtest {

struct ResolveScene {
  WordPool pool;
  std::deque<PointMtStruct> breakends;  // stable addresses
  GroupTable groups;
  std::vector<Contig> contigList{{"chr1", 0, 1000000}, {"chr2", 0, 1000000}};
  std::vector<const Contig*> contigs{&contigList[0], &contigList[1]};
  CalledPositions called = CalledPositions(2);
  SvVcfOut out;
  QualScore q;

  // Anchor texts end in C (R) or start with G (L) and an R anchor starts
  // with T, so the consensus bases are told apart.
  PointMtStruct* add(char side, uint32_t pos, int support = 8, uint32_t depth = 20, uint32_t mapqSum = 0) {
    const std::string clip = "ACGTTGCAACGTTGCAACGTTGCAAC";   // 26
    const std::string anchor = side == 'L' ? "GATCCATGGATCCATGGATCCATGGATCCA" : "TATCCATGGATCCATGGATCCATGGATCCC";
    breakends.push_back(breakend(side, pos, clip, anchor, pool, support, mapqSum ? mapqSum : 40u * support));
    breakends.back().depth = depth;
    return &breakends.back();
  }
  static BNDIndex pair(PointMtStruct* b1, uint32_t c1, PointMtStruct* b2, uint32_t c2) {
    BNDIndex p;
    p.bnd1 = b1;
    p.bnd2 = b2;
    p.contig1 = c1;
    p.contig2 = c2;
    p.pos1 = b1->side == 'R' ? b1->pos - 1 : b1->pos;
    p.pos2 = static_cast<int32_t>(b2->side == 'R' ? b2->pos - 1 : b2->pos);
    p.leftExt = 30;
    p.rightExt = 30;
    return p;
  }
  // Every ramp off, so a test sets the one it measures.
  void silence() {
    for (QualRamp& r : q.ramp) r = {0, 1, 0};
  }
  template <class F>
  std::string records(F&& f) {
    return printed([&](FILE* file) {
      out.file = file;
      f();
      out.file = nullptr;
    });
  }
  unsigned marks(int side, const std::string& contig, unsigned pos) const {
    auto c = called[side].find(contig);
    if (c == called[side].end()) return 0;
    auto p = c->second.find(pos);
    return p == c->second.end() ? 0 : p->second;
  }
  size_t markCount() const {
    size_t n = 0;
    for (const auto& side : called)
      for (const auto& [contig, m] : side) n += m.size();
    return n;
  }
};

// Tab-separated fields of a record line.
inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  size_t at = 0;
  while (true) {
    const size_t tab = line.find('\t', at);
    f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return f;
}
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace svtest
