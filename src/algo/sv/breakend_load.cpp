#include "algo/sv/breakend_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string_view>

#include "algo/sv/clip_overlap.h"
#include "algo/sv/packed_seq.h"
#include "algo/sv/sv_evidence.h"
#include "vcf/vcf_cache.h"

namespace {

constexpr Locus kWindow = 1000;

uint32_t decimal32(const char* value) {
  return value ? static_cast<uint32_t>(std::strtoll(value, nullptr, 10)) : 0;
}

bool keyIs(const VCFFieldIterator& it, const char* key) {
  return it.keyLen == static_cast<int>(std::strlen(key)) && std::memcmp(it.key, key, it.keyLen) == 0;
}

// The breakend fields of one data line, with its clip and anchor texts.
void parseDataLine(const VCFCache::Event* ev, PointMtStruct& b, std::string_view& alt, std::string_view& ref) {
  b.pos = ev->start + 1;
  b.endPos = ev->end + 1;
  b.active = 1;
  b.group = -1;
  VCFFieldIterator it;
  for (it.init(ev, -1); it.index >= 0; it.next()) {
    const std::string_view value = it.value ? std::string_view(it.value, it.valueLen) : std::string_view();
    if (keyIs(it, sv_keys::kType)) {
      if (!value.empty()) b.side = value[0];
    } else if (keyIs(it, sv_keys::kRef)) {
      ref = value;
    } else if (keyIs(it, sv_keys::kAlt)) {
      alt = value;
    } else if (keyIs(it, sv_keys::kTumorMapq)) {
      b.mapqSum = decimal32(it.value);
    } else if (keyIs(it, sv_keys::kReadCount)) {
      b.support = static_cast<int32_t>(decimal32(it.value));
    } else if (keyIs(it, sv_keys::kDepth)) {
      b.depth = decimal32(it.value);
    }
  }
}

}  // namespace

uint64_t loadBreakends(VCFCache& data, const std::vector<Contig>& contigs, int synMode, float minMeanMapq,
                       WordPool& pool, BreakendTable& table) {
  uint64_t lines = 0;
  std::vector<const VCFCache::Event*> events;
  for (const Contig& contig : contigs) {
    data.setContig(contig.name);
    for (uint64_t p = contig.start; p < contig.end; p += kWindow) {
      const Locus from = static_cast<Locus>(p);
      const Locus to = static_cast<Locus>(std::min<uint64_t>(p + kWindow, kLocusMax));
      data.advance(from, to);
      events.clear();
      data.fetch(from, to, events);
      for (const VCFCache::Event* ev : events) {
        if (ev->start < from) continue;  // taken in an earlier window
        ++lines;
        PointMtStruct b;
        std::string_view alt, ref;
        parseDataLine(ev, b, alt, ref);
        // NaN (no reads, no quality) fails; a quality without reads passes.
        const float mean = static_cast<float>(b.mapqSum) / static_cast<float>(b.support);
        if (synMode == 0 && !(mean > minMeanMapq)) continue;
        packRecordSequence(b, alt, ref, pool);
        table[ev->line].push_back(b);
      }
    }
  }
  return lines;
}

std::map<std::string, int> buildContigIndex(const std::vector<Contig>& contigs, const BreakendTable& table,
                                            std::vector<const Contig*>& ordered) {
  std::map<std::string, const Contig*> byName;
  for (const Contig& c : contigs) byName[c.name] = &c;
  std::map<std::string, int> index;
  for (const auto& entry : table) {
    auto found = byName.find(entry.first);
    if (found == byName.end()) continue;
    index[entry.first] = static_cast<int>(ordered.size());
    ordered.push_back(found->second);
  }
  return index;
}

namespace {

// A necessary condition for mergeDuplicateClips, cheap enough for every
// pair of a quadratic pass. A fit at any shift the junction search allows
// lays the first min(L2, j2 + 2) letters of the second text inside the
// first (shifts >= 0) or the first min(L1, j1 + 2) letters of the first
// inside the second (shifts < 0); the same holds with the second text
// reverse-complemented. So the 6-mers at 0 and 6 of such a prefix must
// occur in the other text: probed in an exact 4096-bit set of the first
// text (hot while its row runs) and in a folded 1024-bit set of the second.
class DuplicateScreen {
 public:
  explicit DuplicateScreen(BreakendTable& table) {
    for (auto& entry : table)
      for (PointMtStruct& b : entry.second) sketches_.push_back(makeSketch(b));
  }
  void refresh(size_t id, const PointMtStruct& b) { sketches_[id] = makeSketch(b); }
  bool mayFit(size_t id1, size_t id2) const {
    const Sketch& a = sketches_[id1];
    const Sketch& b = sketches_[id2];
    return inExact(b.fwdPrefix, a.fwdExact) || inFolded(a.fwdPrefix, b.fwdFolded) || inExact(b.rcPrefix, a.fwdExact) ||
           inFolded(a.fwdPrefix, b.rcFolded);
  }

 private:
  static constexpr int k = 6;
  // Codes of the 6-mers at 0 and 6 of a prefix; -1 for none. Without one
  // the screen cannot judge and lets the pair through.
  struct Prefix {
    int code[2] = {-1, -1};
  };
  struct Sketch {
    Prefix fwdPrefix, rcPrefix;
    uint64_t fwdExact[64] = {};
    uint64_t fwdFolded[16] = {}, rcFolded[16] = {};
  };

  static int codeAt(const std::string& t, size_t at) {
    int c = 0;
    for (size_t i = 0; i < k; ++i) c = c << 2 | baseCode(t[at + i]);
    return c;
  }
  static Prefix prefixOf(const std::string& t, size_t p) {
    Prefix out;
    if (p >= k) out.code[0] = codeAt(t, 0);
    if (p >= 2 * k) out.code[1] = codeAt(t, k);
    return out;
  }
  static void fill(const std::string& t, uint64_t* exact, uint64_t* folded) {
    for (size_t i = 0; i + k <= t.size(); ++i) {
      const int c = codeAt(t, i);
      if (exact) exact[c >> 6] |= uint64_t(1) << (c & 63);
      folded[(c & 1023) >> 6] |= uint64_t(1) << (c & 63);
    }
  }
  static bool inExact(const Prefix& p, const uint64_t* set) {
    if (p.code[0] < 0) return true;
    for (int c : p.code)
      if (c >= 0 && !(set[c >> 6] >> (c & 63) & 1)) return false;
    return true;
  }
  static bool inFolded(const Prefix& p, const uint64_t* set) {
    if (p.code[0] < 0) return true;
    for (int c : p.code)
      if (c >= 0 && !(set[(c & 1023) >> 6] >> (c & 63) & 1)) return false;
    return true;
  }
  static Sketch makeSketch(const PointMtStruct& b) {
    Sketch s;
    const JunctionText t = fullSequence(b);
    const std::string rc = reverseComplement(t.text);
    const size_t len = t.text.size();
    s.fwdPrefix = prefixOf(t.text, std::min<size_t>(len, t.junction + 2));
    s.rcPrefix = prefixOf(rc, std::min<size_t>(len, len - t.junction + 2));
    fill(t.text, s.fwdExact, s.fwdFolded);
    fill(rc, nullptr, s.rcFolded);
    return s;
  }

  std::vector<Sketch> sketches_;
};

}  // namespace

void mergeDuplicateBreakends(BreakendTable& table, GroupTable& groups, WordPool& pool, bool debug) {
  using Key = BreakendTable::iterator;
  DuplicateScreen screen(table);
  forEachBreakendPair(
      table,
      [&](Key k1, size_t i, Key k2, size_t j, size_t id1, size_t id2) {
        PointMtStruct& b1 = k1->second[i];
        PointMtStruct& b2 = k2->second[j];
        if (b1.group >= 0 && b2.group >= 0) return;
        if (!screen.mayFit(id1, id2)) return;
        if (!mergeDuplicateClips(b1, b2, groups, BreakendRef{k1->first, static_cast<int32_t>(i)},
                                 BreakendRef{k2->first, static_cast<int32_t>(j)}, pool))
          return;
        screen.refresh(id1, b1);
        screen.refresh(id2, b2);
      },
      debug);
}
