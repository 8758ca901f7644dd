/*
 * Decides one read, one pair of ends or one position range at a time and keeps no state between
 * calls. checkPairedRead goes from tests on the read itself to the mate record filed under its
 * name, filling `out` on the way, so a refused read can leave it half written. The range queries
 * compute in signed 64 bits and clamp before converting to the unsigned key type.
 */
#include "algo/sv/pair_checks.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "algo/sv/sv_evidence.h"
#include "reads/read.h"

namespace {

bool keyIs(const VCFFieldIterator& it, const char* key) {
  return it.keyLen == static_cast<int>(std::strlen(key)) && std::memcmp(it.key, key, it.keyLen) == 0;
}

long decimal(const char* value, long fallback) { return value ? std::strtol(value, nullptr, 10) : fallback; }

}  // namespace

const char* checkPairedRead(const Read& read, const PairWindow& window, const char* contig,
                            const FilteredReadMap& readFlags, const MateRecordMap& mates, int sampleIndex,
                            int minMapq, PairedRead& out) {
  // SAM uses mapping quality 255 for unavailable, so it is refused although it passes the minimum.
  if (read.mapq < minMapq || read.mapq == 255) return nullptr;
  if ((read.flag & 5) != 1) return nullptr;  // paired and mapped
  out.position = read.pos;
  if (read.pos < std::max(window.a, window.b) || read.pos >= window.e || (read.flag & 0x900)) return nullptr;
  if (readFlags.count(read.name)) return nullptr;
  const bool forward = (read.flag & 0x10) == 0;
  out.dir = forward ? 1 : 0;
  out.caseClass = read.rg && read.rg->sampleIndex == sampleIndex ? 1 : 0;
  // An unmapped mate is accepted without a mate record. matePos, mateEnd and mateContig keep what
  // an earlier call left in them, so they mean nothing for kind 2.
  if (read.flag & 8) {
    out.pairKind = 2;
    out.end = read.end;
    return read.name;
  }
  out.matePos = read.mpos;
  auto named = mates.find(read.name);
  if (named == mates.end()) return nullptr;
  const VCFCache::Event* record = nullptr;
  int matches = 0;
  for (const VCFCache::Event* ev : named->second) {
    if (std::strcmp(ev->line, contig) == 0 && ev->start == read.pos) {
      record = ev;
      ++matches;
    }
  }
  // Exactly one record must start where the read does; with two, nothing here could tell which one
  // to use.
  if (matches != 1) return nullptr;

  const long mateFlag = std::strtol(record->column(3), nullptr, 10);
  // A forward read with a mate flag of 16 gives 0, a reverse read with the same flag gives 1.
  out.pairKind = ((mateFlag & 0x10) == 0) == forward ? 1 : 0;
  // Each default fails the test after the loop, so a record that lacks one of these fields is
  // refused.
  long group = 4, tumor = -1, mapq = -1;
  long pos = INT_MAX, end = INT_MAX;
  out.mateContig.clear();
  VCFFieldIterator it;
  for (it.init(record, -1); it.index >= 0; it.next()) {
    if (keyIs(it, sv_keys::kPairGroup))
      group = decimal(it.value, group);
    else if (keyIs(it, sv_keys::kTumor))
      tumor = decimal(it.value, tumor);
    else if (keyIs(it, sv_keys::kReadContig))
      out.mateContig.assign(it.value ? it.value : "", it.value ? it.valueLen : 0);
    else if (keyIs(it, sv_keys::kReadPos))
      pos = decimal(it.value, pos);
    else if (keyIs(it, sv_keys::kReadMapq))
      mapq = decimal(it.value, mapq);
    else if (keyIs(it, sv_keys::kReadEnd))
      end = decimal(it.value, end);
  }
  out.mateEnd = static_cast<int32_t>(end);
  if (group != out.pairKind || tumor != out.caseClass || mapq < 0 || pos == INT_MAX || end == INT_MAX ||
      pos != out.matePos)
    return nullptr;
  // Each pair is taken from the read that comes first.
  const int order = out.mateContig.compare(contig);
  // A read at 100 with its mate at 300 is kept and the read at 300 dropped; equal positions drop
  // both. Contigs compare as text, so chr10 comes before chr2.
  if (order < 0 || (order == 0 && int64_t(read.pos) >= int64_t(out.matePos))) return nullptr;
  out.end = read.end;
  return read.name;
}

int pairInsertionEnds(const BNDIndex& r, const BNDIndex& s, uint32_t contigIndex, uint32_t maxDist,
                      uint32_t minCount, std::map<unsigned, std::vector<BNDIndex>>& insertions, bool flag) {
  const PointMtStruct& A = *r.bnd1;
  const PointMtStruct& B = *s.bnd1;
  // Passing over an earlier end also keeps the unsigned subtraction below from wrapping. Equal
  // positions pair only when flag is false, so two passes with the roles swapped make that pair
  // once.
  if (B.pos < A.pos || (B.pos == A.pos && flag)) return 0;
  if (B.pos - A.pos > maxDist) return 1;
  if (std::min(A.lenBefore, B.lenBefore) < 20 || r.pairCount1 + s.pairCount1 >= 2 || r.leftExt < minCount ||
      s.leftExt < minCount)
    return 0;
  BNDIndex ins;
  const BNDIndex& first = flag ? s : r;
  const BNDIndex& second = flag ? r : s;
  ins.bnd1 = first.bnd1;
  ins.bnd2 = second.bnd1;
  // With r at 100 and s at 110 this gives 99 when flag is false and 100 when it is true.
  ins.pos1 = std::min(second.bnd1->pos, first.bnd1->pos - 1);
  ins.leftExt = first.leftExt;
  ins.rightExt = static_cast<int32_t>(second.leftExt);
  ins.pairCount1 = first.pairCount1;
  ins.pairCount2 = second.pairCount1;
  ins.contig1 = contigIndex;
  insertions[ins.pos1].push_back(std::move(ins));
  return 1;
}

bool hasKeyInRange(const std::set<unsigned>& keys, std::set<unsigned>::const_iterator& first,
                   std::set<unsigned>::const_iterator& last, int64_t p, int64_t lo, int64_t hi, int64_t reach) {
  const int64_t from = std::max({p + 1, lo, int64_t(0)});
  const int64_t to = std::min({hi, p + reach + 1, int64_t(UINT_MAX)});
  if (from >= to) return false;
  last = keys.lower_bound(static_cast<unsigned>(to));
  first = keys.lower_bound(static_cast<unsigned>(from));
  if (last == keys.begin()) return false;
  return first != last;
}

bool hasEntryInRange(const RangeTable& table, int64_t p, int64_t q, int64_t lo, int64_t hi,
                     const std::vector<int64_t>& reach, size_t row, size_t column) {
  const int64_t from = std::max({p + 1, lo, int64_t(0)});
  // The upper bound has no + 1 here: q = 100 with a reach of 50 allows keys up to 149.
  const int64_t to = std::min({hi, q + reach[row], int64_t(UINT_MAX)});
  if (from >= to) return false;
  const std::set<unsigned>& keys = table[row][column];
  auto it = keys.lower_bound(static_cast<unsigned>(from));
  return it != keys.end() && int64_t(*it) < to;
}

int groupSupportSum(const GroupTable& groups, const BreakendTable& table,
                    const std::vector<const PointMtStruct*>& breakends) {
  int sum = 0;
  std::set<int> seen;
  for (const PointMtStruct* b : breakends) {
    if (b->group < 0) {
      sum += b->support;
      continue;
    }
    // Later breakends of a group already seen add nothing, while an ungrouped one adds its support
    // each time it is listed.
    if (!seen.insert(b->group).second) continue;
    for (const BreakendRef& m : groups[b->group].members) sum += table.at(m.contig)[m.index].support;
  }
  return sum;
}

int groupSupport(const GroupTable& groups, const BreakendTable& table, const PointMtStruct& b) {
  return groupSupportSum(groups, table, {&b});
}

std::vector<char*> splitFields(char* text, char separator) {
  std::vector<char*> fields{text};
  // Cutting "a,b," at commas gives a, b and an empty field. The pointers lead into text, which
  // must outlive them.
  for (char* p = text; *p; ++p) {
    if (*p == separator) {
      *p = '\0';
      fields.push_back(p + 1);
    }
  }
  return fields;
}
