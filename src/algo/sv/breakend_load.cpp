#include "algo/sv/breakend_load.h"

#include <cstdio>
#include <cstdlib>
#include <string>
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
// occur in the other text: the second's prefixes are probed in an exact
// 4096-bit set of the first (hot while its row runs), and the breakends
// holding the first's prefix come from per-6-mer lists, once per row.
// Pairs that pass are tried only at the shifts where a 12-letter prefix
// really occurs. Merged texts only grow, so the lists only gain entries.
class DuplicateScreen {
 public:
  explicit DuplicateScreen(BreakendTable& table) {
    for (auto& entry : table)
      for (PointMtStruct& b : entry.second) {
        (void)b;
        texts_.emplace_back();
      }
    prefixes_.resize(texts_.size());
    exact_.resize(texts_.size());
    fwdHolders_.resize(4096);
    rcHolders_.resize(4096);
    rowFwd_.resize((texts_.size() + 63) / 64);
    rowRc_.resize(rowFwd_.size());
    size_t id = 0;
    for (auto& entry : table)
      for (PointMtStruct& b : entry.second) refresh(id++, b);
  }
  void refresh(size_t id, const PointMtStruct& b) {
    Texts& t = texts_[id];
    const JunctionText full = fullSequence(b);
    t.text = full.text;
    t.rc = reverseComplement(full.text);
    t.junction = full.junction;
    const size_t len = t.text.size();
    prefixes_[id].fwd = prefixOf(t.text, std::min<size_t>(len, t.junction + 2));
    prefixes_[id].rc = prefixOf(t.rc, std::min<size_t>(len, len - t.junction + 2));
    Exact& e = exact_[id];
    for (size_t i = 0; i + k <= len; ++i) {
      const int c = codeAt(t.text, i);
      e.bits[c >> 6] |= uint64_t(1) << (c & 63);
      hold(fwdHolders_[c], static_cast<uint32_t>(id));
      hold(rcHolders_[codeAt(t.rc, i)], static_cast<uint32_t>(id));
    }
  }
  // The breakends whose text (or reverse complement) holds row's prefix.
  void beginRow(size_t row) {
    const Prefix& p = prefixes_[row].fwd;
    markHolders(p, fwdHolders_, rowFwd_);
    markHolders(p, rcHolders_, rowRc_);
  }
  // False only when mergeDuplicateClips cannot fit the two.
  bool mayFit(size_t id1, size_t id2) const {
    const uint64_t* a = exact_[id1].bits;
    const Prefixes& b = prefixes_[id2];
    const bool fwd = inExact(b.fwd, a) || (rowFwd_[id2 >> 6] >> (id2 & 63) & 1);
    const bool rev = inExact(b.rc, a) || (rowRc_[id2 >> 6] >> (id2 & 63) & 1);
    if (!fwd && !rev) return false;
    const Texts& t1 = texts_[id1];
    const Texts& t2 = texts_[id2];
    const int l2 = static_cast<int>(t2.text.size());
    return (fwd && fitsSomewhere(t1.text, t1.junction, t2.text, t2.junction)) ||
           (rev && fitsSomewhere(t1.text, t1.junction, t2.rc, l2 - t2.junction));
  }

 private:
  static constexpr int k = 6;
  // Codes of the 6-mers at 0 and 6 of a prefix; -1 for none. Without one
  // the screen cannot judge and lets the pair through.
  struct Prefix {
    int16_t code[2] = {-1, -1};
  };
  struct Prefixes {
    Prefix fwd, rc;
  };
  struct Exact {
    uint64_t bits[64] = {};
  };
  struct Texts {
    std::string text, rc;
    int junction = 0;
  };

  static int codeAt(const std::string& t, size_t at) {
    int c = 0;
    for (size_t i = 0; i < k; ++i) c = c << 2 | baseCode(t[at + i]);
    return c;
  }
  static Prefix prefixOf(const std::string& t, size_t p) {
    Prefix out;
    if (p >= k) out.code[0] = static_cast<int16_t>(codeAt(t, 0));
    if (p >= 2 * k) out.code[1] = static_cast<int16_t>(codeAt(t, k));
    return out;
  }
  static void hold(std::vector<uint32_t>& ids, uint32_t id) {
    // The first fill adds ids in ascending order: no search needed.
    if (ids.empty() || ids.back() < id) {
      ids.push_back(id);
      return;
    }
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id) ids.insert(at, id);
  }
  static bool inExact(const Prefix& p, const uint64_t* set) {
    if (p.code[0] < 0) return true;
    for (int c : p.code)
      if (c >= 0 && !(set[c >> 6] >> (c & 63) & 1)) return false;
    return true;
  }
  static void markHolders(const Prefix& p, const std::vector<std::vector<uint32_t>>& holders,
                          std::vector<uint64_t>& row) {
    if (p.code[0] < 0) {
      std::fill(row.begin(), row.end(), ~uint64_t(0));
      return;
    }
    std::fill(row.begin(), row.end(), 0);
    const std::vector<uint32_t>& first = holders[p.code[0]];
    if (p.code[1] < 0) {
      for (uint32_t id : first) row[id >> 6] |= uint64_t(1) << (id & 63);
      return;
    }
    const std::vector<uint32_t>& second = holders[p.code[1]];
    auto i = first.begin(), j = second.begin();
    while (i != first.end() && j != second.end()) {
      if (*i < *j) {
        ++i;
      } else if (*j < *i) {
        ++j;
      } else {
        row[*i >> 6] |= uint64_t(1) << (*i & 63);
        ++i, ++j;
      }
    }
  }

  static constexpr int kSeed = 12;
  // The first place from `from` on where t's kSeed-letter prefix occurs in
  // s; -1 when none does. A 4-letter alphabet makes a search led by the
  // first letter stop every few letters, so every place is tested with
  // two word loads instead.
  static int seedAt(std::string_view s, std::string_view t, int from) {
    uint64_t head;
    uint32_t tail;
    std::memcpy(&head, t.data(), 8);
    std::memcpy(&tail, t.data() + 8, 4);
    const int last = static_cast<int>(s.size()) - kSeed;
    for (int at = from; at <= last; ++at) {
      uint64_t h;
      std::memcpy(&h, s.data() + at, 8);
      if (h != head) continue;
      uint32_t r;
      std::memcpy(&r, s.data() + at + 8, 4);
      if (r == tail) return at;
    }
    return -1;
  }

  // Whether a shift of the junction search fits, trying only the shifts
  // where the other text's 12-letter prefix occurs (a fit lays the whole
  // prefix there); short prefixes are tried shift by shift.
  static bool fitsSomewhere(std::string_view s1, int j1, std::string_view s2, int j2) {
    const int L1 = static_cast<int>(s1.size()), L2 = static_cast<int>(s2.size());
    const int g = std::min(j1, L1 - j2 - 1), h = -std::min(j2, L2 - j1 - 1);
    const int limit = std::max(std::min(j2, L1 - j1 - 1), std::min(L2 - j2 - 1, j1));
    const int d = j1 - j2;
    auto tried = [&](int u) { return ((u >= 0 && u < g) || (u < 0 && u > h)) && std::abs(u - d) < limit; };
    auto fits = [&](int u) {
      if (!tried(u)) return false;
      const int n = u >= 0 ? std::min(L2, L1 - u) : std::min(L2 + u, L1);
      return u >= 0 ? s1.substr(u, n) == s2.substr(0, n) : s1.substr(0, n) == s2.substr(-u, n);
    };
    if (std::min(L2, j2 + 2) >= kSeed) {
      for (int at = seedAt(s1, s2, 0); at >= 0; at = seedAt(s1, s2, at + 1))
        if (fits(at)) return true;
    } else {
      for (int u = 0; u < g; ++u)
        if (fits(u)) return true;
    }
    if (std::min(L1, j1 + 2) >= kSeed) {
      for (int at = seedAt(s2, s1, 1); at >= 0; at = seedAt(s2, s1, at + 1))
        if (fits(-at)) return true;
    } else {
      for (int u = -1; u > h; --u)
        if (fits(u)) return true;
    }
    return false;
  }

  std::vector<Texts> texts_;
  std::vector<Prefixes> prefixes_;
  std::vector<Exact> exact_;
  std::vector<std::vector<uint32_t>> fwdHolders_, rcHolders_;  // 6-mer -> ids holding it, ascending
  std::vector<uint64_t> rowFwd_, rowRc_;
};

}  // namespace

void mergeDuplicateBreakends(BreakendTable& table, GroupTable& groups, WordPool& pool, bool debug) {
  using Key = BreakendTable::iterator;
  DuplicateScreen screen(table);
  size_t row = SIZE_MAX;
  forEachBreakendPair(
      table,
      [&](Key k1, size_t i, Key k2, size_t j, size_t id1, size_t id2) {
        if (id1 != row) screen.beginRow(row = id1);
        if (!screen.mayFit(id1, id2)) return;
        PointMtStruct& b1 = k1->second[i];
        PointMtStruct& b2 = k2->second[j];
        if (b1.group >= 0 && b2.group >= 0) return;
        if (!mergeDuplicateClips(b1, b2, groups, BreakendRef{k1->first, static_cast<int32_t>(i)},
                                 BreakendRef{k2->first, static_cast<int32_t>(j)}, pool))
          return;
        screen.refresh(id1, b1);
        screen.refresh(id2, b2);
        screen.beginRow(row);
      },
      debug);
}
