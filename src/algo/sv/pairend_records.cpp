#include "algo/sv/pairend_records.h"

#include <cstdio>

namespace {

constexpr uint64_t kProgressEvery = 10000;

size_t expectedEnds(unsigned mode) { return mode == kPairH ? 1 : 2; }

const char* modeName(unsigned mode) { return mode == kPairAI ? "AI" : mode == kPairAO ? "AO" : "H"; }

// Ends present (a null entry is a missing end).
size_t presentEnds(const PairEndRecord& r) {
  size_t n = 0;
  for (const auto& e : r.ends) n += e != nullptr;
  return n;
}

// The indexes have two samples and two slots: a record that names another
// would be filed outside them.
bool inRange(const PairEndRecord& r) {
  return (r.sample == 0 || r.sample == 1) && (r.mode == kPairAI || r.slot == 0 || r.slot == 1);
}

// The record fits its mode: a known mode (else reported always), as many
// ends as it takes, all present, and a sample and slot the index has (else
// reported when verbose).
bool wellShaped(const PairEndRecord& r, bool verbose) {
  if (r.mode > kPairH) {
    std::fprintf(stderr, "Unrecognized pair mode: %d\n", static_cast<int>(r.mode));
    return false;
  }
  const size_t want = expectedEnds(r.mode);
  if (r.ends.size() != want || presentEnds(r) != want) {
    if (verbose)
      std::fprintf(stderr, "Wrong %s PE sizes (%zu) %zu\n", modeName(r.mode), want, presentEnds(r));
    return false;
  }
  if (!inRange(r)) {
    if (verbose) std::fprintf(stderr, "Wrong %s PE sample %d slot %d\n", modeName(r.mode), r.sample, r.slot);
    return false;
  }
  return true;
}

template <class Index>
void rebuild(Index& index) {
  for (auto& modes : index)
    for (auto& slots : modes)
      for (auto& m : slots) m.clear();
}

void addRecord(const PairEndRecord& r, PairEndIndex& index) {
  const PairEnd& e0 = *r.ends[0];
  auto& byMode = index[static_cast<size_t>(r.sample)];
  if (r.mode == kPairH) {
    byMode[2][static_cast<size_t>(r.slot)][e0.contig][e0.pos][65535][0].push_back(&r.ends);
    return;
  }
  for (size_t i = 0; i < 2; ++i) {
    const PairEnd& a = *r.ends[i];
    const PairEnd& b = *r.ends[1 - i];
    auto& m = r.mode == kPairAI ? byMode[0][i] : byMode[1][static_cast<size_t>(r.slot)];
    m[a.contig][a.pos][b.contig][b.pos].push_back(&r.ends);
  }
}

void progress(uint64_t c, bool verbose) {
  if (verbose && c % kProgressEvery == 0) std::fprintf(stderr, "\rProcessed %llu", static_cast<unsigned long long>(c));
}

}  // namespace

void SortPairEnds(const PairEndRecords& records, PairEndIndex& index, bool verbose) {
  rebuild(index);
  uint64_t c = 0;
  for (const auto& [name, r] : records) {
    ++c;
    if (wellShaped(r, verbose)) addRecord(r, index);
    progress(c, verbose);
  }
  if (verbose) std::fprintf(stderr, "\rAfter sorting, there are %zu pair ends\n", records.size());
}

void FilterPairEnds(PairEndRecords& records, std::vector<std::string>& removeNames, PairEndIndex& index,
                    bool verbose) {
  if (verbose) std::fprintf(stderr, "ring step 1, there are %zu pair ends\n", records.size());
  for (const std::string& name : removeNames) {
    records.erase(name);
    if (verbose) std::fprintf(stderr, "Removing %s\n", name.c_str());
  }
  removeNames.clear();
  if (verbose) std::fprintf(stderr, "Before filtering, there are %zu pair ends\n", records.size());
  rebuild(index);
  uint64_t c = 0;
  for (auto it = records.begin(); it != records.end();) {
    ++c;
    PairEndRecord& r = it->second;
    bool keep = false;
    if (r.mode > kPairH) {
      std::fprintf(stderr, "Unrecognized pair mode: %d\n", static_cast<int>(r.mode));
    } else if (r.ends.size() == expectedEnds(r.mode) && presentEnds(r) == r.ends.size() && inRange(r)) {
      if (r.mode == kPairH) {
        keep = true;
      } else {
        PairEnd& e0 = *r.ends[0];
        PairEnd& e1 = *r.ends[1];
        if (e0.matePos == e1.pos && e1.matePos == e0.pos) {
          e0.mateInfo = e1.info;
          e1.mateInfo = e0.info;
          keep = true;
        } else if (verbose) {
          std::fprintf(stderr, "Unmatched read pos %s\n", it->first.c_str());
        }
      }
    }
    if (!keep) {
      it = records.erase(it);
      continue;
    }
    addRecord(r, index);
    progress(c, verbose);
    ++it;
  }
  if (verbose) std::fprintf(stderr, "\rAfter filtering, there are %zu pair ends\n", records.size());
}

void IndexPairEndsByPos(const PairEndRecords& records, PairEndPosIndex& index, bool verbose) {
  rebuild(index);
  for (const auto& [name, r] : records) {
    if (r.skip) continue;
    // The end number is the slot of an AI record: a record with more ends
    // than its mode takes has no slot for them and is left out.
    if (!wellShaped(r, verbose)) continue;
    auto& byMode = index[static_cast<size_t>(r.sample)];
    for (size_t i = 0; i < r.ends.size(); ++i) {
      const PairEnd& e = *r.ends[i];
      auto& m = r.mode == kPairAI ? byMode[0][i] : byMode[r.mode][static_cast<size_t>(r.slot)];
      m[e.contig][e.pos].push_back(&r);
    }
  }
}
