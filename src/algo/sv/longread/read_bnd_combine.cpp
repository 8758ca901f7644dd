#include "algo/sv/longread/read_bnd_combine.h"

#include <cstdio>
#include <unordered_map>

#include "base/errfmt.h"
#include "base/exception.h"
#include "reads/read.h"

namespace {

constexpr uint16_t kSecondaryOrSupplementary = 0x100 | 0x800;

bool hasHardClips(const Read& read) {
  int lead = 0, trail = 0;
  read.getHardClips(lead, trail);
  return lead > 0 || trail > 0;
}

// Merges E into the name's pair X, as far as E adds a side X lacks; a full
// pair of E replaces a half X. Returns the two letters of what was taken.
std::pair<char, char> mergeInto(ReadBndPair& x, const ReadBndPair& e) {
  const bool xl = x.bnds[0].read, xr = x.bnds[1].read;
  const bool el = e.bnds[0].read, er = e.bnds[1].read;
  if (xl && xr) return {'f', 'f'};
  if (el && er) {
    x = e;
    return {'t', 't'};
  }
  if (!xl && el) {
    x.bnds[0] = e.bnds[0];
    return {'t', 'f'};
  }
  if (!xr && er) {
    x.bnds[1] = e.bnds[1];
    return {'f', 't'};
  }
  return {'f', 'f'};
}

}  // namespace

CombinedReadBnds combineReadBnds(const std::vector<Read*>& reads, std::vector<ReadBndPair> pairs, bool verbose) {
  CombinedReadBnds out;
  // A primary record replaces any earlier main record of its name; one
  // with hard clips breaks the callers' assumption that the main record
  // holds the whole read and is left out, pair included.
  std::unordered_map<std::string, Read*> main;
  std::vector<bool> leftOut(reads.size(), false);
  for (size_t i = 0; i < reads.size(); ++i) {
    Read* r = reads[i];
    const bool clipped = hasHardClips(*r);
    if (!(r->flag & kSecondaryOrSupplementary)) {
      if (clipped) {
        leftOut[i] = true;
        ++out.skipped;
        continue;
      }
      main[r->name] = r;
    } else if (!clipped) {
      main.emplace(r->name, r);
    }
  }
  if (verbose && out.skipped)
    std::fprintf(stderr, QM_FMT("Left out %d primary records with hard clips\n"), out.skipped);

  for (size_t i = 0; i < pairs.size() && i < reads.size(); ++i) {
    if (leftOut[i]) continue;
    ReadBndPair& e = pairs[i];
    if (verbose) std::fprintf(stderr, QM_FMT("Iterate clip %s\n"), readBndPairText(e).c_str());
    auto m = main.find(reads[i]->name);
    if (m == main.end()) {
      if (verbose) std::fputs("Can't find main read, skip\n", stderr);
      continue;
    }
    Read* mainRead = m->second;
    for (ReadBnd& side : e.bnds) {
      if (!side.read) continue;
      if (side.read != mainRead && ((side.read->flag ^ mainRead->flag) & 0x10)) {
        side.reversed = true;
        side.offset = mainRead->len - side.offset;
      }
      side.read = mainRead;
    }
    if (verbose) std::fprintf(stderr, QM_FMT("adjusted to %s\n"), readBndPairText(e).c_str());
    auto [it, isNew] = out.pairs.emplace(m->first, e);
    if (isNew) continue;
    ReadBndPair& x = it->second;
    if (verbose) std::fprintf(stderr, QM_FMT("Combine with %s\n"), readBndPairText(x).c_str());
    auto [l, r] = mergeInto(x, e);
    if (verbose) std::fprintf(stderr, QM_FMT("replace(%c,%c) combined clip %s\n"), l, r, readBndPairText(x).c_str());
    if (x.bnds[0].read && x.bnds[1].read && x.bnds[0].read != x.bnds[1].read)
      throw RuntimeError(ERRFMT("Invariant failed: %s\n", "c0.bnds[0].read == c0.bnds[1].read"));
  }
  return out;
}

Read* twoSidedRead(const ReadBndPair& pair, int& withoutBases) {
  Read* read = pair.bnds[0].read;
  if (!read || !pair.bnds[1].read) return nullptr;
  if (!readBases(*read) || read->len <= 0) {
    ++withoutBases;
    return nullptr;
  }
  return read;
}
