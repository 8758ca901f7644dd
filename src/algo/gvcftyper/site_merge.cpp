// One joint site: the ALT alleles of every input record at a position are
// unified into one list (breakends joined by their haplotypes, shorter REFs
// extended to the longest, "*" for deletions that span the position,
// <NON_REF> for reference-only sites), capped, genotyped from the inputs'
// likelihoods and written with the inputs' FORMAT and INFO values combined.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "algo/gvcftyper/gvcftyper.h"
#include "base/timer.h"

namespace {

// A breakend is told by a '.' at either end of its text; the length test comes first because both
// ends are indexed.
bool is_breakend(const Allele& a) { return a.len > 0 && (a.seq[0] == '.' || a.seq[a.len - 1] == '.'); }
bool is_symbolic(const Allele& a) { return a.len == 1 && static_cast<unsigned char>(a.seq[0]) < 32; }

// Item k of the record's BNDHAP value, empty when missing.
std::string bnd_hap_text(const VCFCache::Event* ev, int k) {
  VCFFieldIterator it;
  for (it.init(ev, -1); it.index >= 0; it.next()) {
    if (it.keyLen != 6 || std::memcmp(it.key, "BNDHAP", 6) != 0 || !it.value) continue;
    int item = 0;
    const char* p = it.value;
    const char* end = it.value + it.valueLen;
    // The test is <= so that an empty last item still counts: in "x," item 1 is found as empty
    // text. A k past the list falls through to the empty string.
    while (p <= end) {
      const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
      const char* stop = comma ? comma : end;
      if (item == k) return std::string(p, stop - p);
      ++item;
      if (!comma) break;
      p = comma + 1;
    }
    return std::string();
  }
  return std::string();
}

// Trailing bases two alleles share, at most limit.
int shared_suffix(const Allele& a, const Allele& b, int limit) {
  int t = 0;
  while (t < limit && t < a.len && t < b.len && a.seq[a.len - 1 - t] == b.seq[b.len - 1 - t]) ++t;
  return t;
}

// Remembers where a breakend came from, since its haplotype text is looked up later by input and
// ALT number.
struct Collected {
  Allele* allele;
  int input;
  int alt;
};

}  // namespace

// Tags tie each input ALT to the joint list: k + 1 for mergedAlts[k], 0 for <NON_REF>, -1 for "*"
// and -2 for an allele without a place. They must be final before remapInputRecord() runs.
// Positions must come in ascending order, because calcSiteQual() forgets deletions that ended.
void GVCFtyper::Engine::callSite(const char* contig, Locus pos, std::vector<InputRecord>& recs, Locus refStart,
                                 Locus refEnd, const std::vector<char>& refBases,
                                 const std::vector<const VCFCache::Event*>& dbsnpList) {
  const int nInputs = static_cast<int>(recs.size());
  auto startsHere = [&](const InputRecord& r) { return r.record && r.record->start == pos; };

  // Breakends, longest first; equal lengths last-collected first.
  std::vector<Collected> bnds;
  for (int i = 0; i < nInputs; ++i) {
    if (!startsHere(recs[i])) continue;
    for (size_t j = 0; j < recs[i].alts.size(); ++j) {
      Allele& a = recs[i].alts[j];
      if (a == Allele::nonRef || a == Allele::star || !is_breakend(a)) continue;
      set_allele_tag(a, static_cast<int32_t>(j) * nInputs + i);
      bnds.push_back({&a, i, static_cast<int>(j)});
    }
  }
  std::stable_sort(bnds.begin(), bnds.end(),
                   [](const Collected& x, const Collected& y) { return x.allele->len < y.allele->len; });
  mergedAlts.clear();
  bndHaps.clear();
  for (auto it = bnds.rbegin(); it != bnds.rend(); ++it) {
    Allele& a = *it->allele;
    std::string ha = bnd_hap_text(recs[it->input].record, it->alt);
    bool joined = false;
    // At this stage mergedAlts holds breakends alone, so bndHaps runs parallel to it. Later
    // alleles get no entry there, which is why hasHap() tests the size first.
    for (size_t m = 0; m < mergedAlts.size() && !joined; ++m) joined = mergeBndHap(a, mergedAlts[m], ha, bndHaps[m], *param);
    if (joined) continue;
    if (ha.empty()) {
      // Without its haplotype a breakend cannot be matched across inputs:
      // it has no place in the joint site.
      set_allele_tag(a, -2);
      continue;
    }
    set_allele_tag(a, static_cast<int32_t>(mergedAlts.size()));
    mergedAlts.push_back(a);
    bndHaps.push_back(std::move(ha));
  }

  Allele ref(&refBases[pos - refStart], 1, 0);
  int maxRef = 0;
  for (const InputRecord& r : recs)
    if (startsHere(r)) maxRef = std::max(maxRef, r.ref.len);
  int spanning = 0;
  // Counts the bytes for extended alleles up front. The keys built below point into extension, so
  // growing it midway would leave earlier ones dangling. Breakends are counted though not
  // extended, so this is an upper bound.
  size_t extBytes = 0;
  for (const InputRecord& r : recs) {
    if (!r.record) continue;
    const bool here = startsHere(r);
    for (const Allele& a : r.alts) {
      if (a == Allele::nonRef) continue;
      if (here) {
        if (a == Allele::star) {
          ++spanning;
        } else if (r.ref.len < maxRef) {
          extBytes += a.len + maxRef - r.ref.len;
        } else {
          ref = r.ref;
        }
      } else if (a.len < r.ref.len) {
        ++spanning;
      }
    }
  }
  extension.resize(extBytes);
  size_t extUsed = 0;
  bool snp = false;
  for (InputRecord& r : recs) {
    if (!r.record) continue;
    const bool here = startsHere(r);
    for (Allele& a : r.alts) {
      if (a == Allele::nonRef) {
        set_allele_tag(a, 0);
      } else if (!here) {
        // A record that began earlier offers only its deletions here, as "*"; its other ALTs say
        // nothing about this position.
        set_allele_tag(a, a.len < r.ref.len ? -1 : -2);
      } else if (a == Allele::star) {
        set_allele_tag(a, -1);
      } else if (is_breakend(a)) {
        int32_t t = allele_tag(a);
        set_allele_tag(a, t >= 0 ? t + 1 : -2);
      } else {
        // With REF A and ALT G beside a longest REF of ATT, G becomes GTT. Only then can equal
        // changes written against different REFs compare equal and share one entry.
        Allele key = a;
        if (r.ref.len < maxRef) {
          char* dst = extension.data() + extUsed;
          std::memcpy(dst, a.seq, a.len);
          std::memcpy(dst + a.len, ref.seq + r.ref.len, maxRef - r.ref.len);
          key = Allele(dst, a.len + maxRef - r.ref.len, 0);
          extUsed += key.len;
        }
        auto found = std::find(mergedAlts.begin(), mergedAlts.end(), key);
        if (found != mergedAlts.end()) {
          set_allele_tag(a, static_cast<int32_t>(found - mergedAlts.begin()) + 1);
        } else {
          mergedAlts.push_back(key);
          set_allele_tag(a, static_cast<int32_t>(mergedAlts.size()));
          if (key.len == maxRef) snp = true;
        }
      }
    }
  }
  // "*" must stay the last entry: its input alleles carry -1 instead of an index, and capAlleles()
  // looks for it at the back.
  if (spanning != 0) {
    mergedAlts.push_back(Allele::star);
    if (maxRef == 1) snp = true;
  }
  bool refOnly = false;
  if (mergedAlts.empty()) {
    if (emitMode == kEmitVariant) return;
    mergedAlts.push_back(Allele::nonRef);
    refOnly = true;
  }
  if (param->max_alt_alleles > 0 && static_cast<int>(mergedAlts.size()) > param->max_alt_alleles) capAlleles(recs);

  const std::vector<std::string>& samples = owner.sampleNames;
  for (size_t s = 0; s < likelihoods.size(); ++s) {
    likelihoods[s].ploidy = (*defaultPloidies)[s];
    likelihoods[s].likelihoods.clear();
    formats[s].clear();
  }
  for (int i = 0; i < nInputs; ++i) {
    if (!recs[i].record) continue;
    // Slot 0 is for REF, so the map has one entry more than there are ALTs.
    alleleMaps[i].assign(mergedAlts.size() + 1, 0);
    remapInputRecord(recs[i], (*sampleMaps)[i], alleleMaps[i], likelihoods, formats, samples);
  }
  double qual = NAN;
  int ct = calcSiteQual(contig, pos, ref, mergedAlts, likelihoods, &qual, snp);
  // A quiet site leaves only after calcSiteQual(), which has by then noted its called deletions;
  // later sites need those to keep their "*".
  if (ct == 0 || quiet) return;

  auto hasHap = [&](size_t k) { return k < bndHaps.size() && !bndHaps[k].empty(); };
  // s is the number of trailing bases to trim, held below each length so that one base remains. If
  // ALT A was dropped from REF ATT with ALTs A and GTT, s is 2 and the site becomes A to G.
  int s = ref.len - 1;
  bool anyReal = false;
  for (size_t k = 0; k < mergedAlts.size(); ++k) {
    const Allele& a = mergedAlts[k];
    if (a.len == 0 || a == Allele::star) continue;
    anyReal = true;
    if (is_symbolic(a) || hasHap(k)) continue;
    s = std::min(s, a.len - 1);
    s = shared_suffix(ref, a, s);
  }
  // A site whose only called ALT is "*" is not written. Leaving here is still free of cleanup;
  // after the next loop record holds values and must be cleared on return.
  if (ct > 0 && !anyReal) return;

  for (int i = 0; i < nInputs; ++i) {
    if (!recs[i].record) continue;
    int dp = addInputFormat(record, samples, (*sampleMaps)[i], mergedAlts, likelihoods, formats, alleleMaps[i],
                            *alleleSizedFormats);
    combineInfo(recs[i], alleleMaps[i], startsHere(recs[i]), dp);
  }
  // Raw values are output only once all inputs are combined, and cleared at once so that none
  // leaks into the next site.
  for (auto& [key, raw] : infoRawData) {
    if (!raw) continue;
    std::string k, v;
    if (raw->output(k, v)) record.addInfo(k, "%s", v.c_str());
    raw->clear();
  }

  // A called site needs some depth: a missing DP and a DP of zero both drop it.
  if (ct > 0) {
    long dpSum = 0;
    auto it = record.info.find("DP");
    if (it != record.info.end())
      for (const std::string& v : it->second) dpSum += std::strtol(v.c_str(), nullptr, 10);
    if (dpSum == 0) {
      record.clear();
      return;
    }
  } else if (refOnly) {
    bool informative = false;
    for (GenotypeLikelihoods& g : likelihoods) {
      if (g.likelihoods.empty()) continue;
      double sum = 0;
      for (double l : g.likelihoods) sum += l;
      // Likelihoods that sum to about 0 favour no genotype: 0,0,0 is cleared, while 0,-3,-30 sums
      // to -33 and counts as informative.
      if (sum > -0.09)
        g.likelihoods.clear();
      else
        informative = true;
    }
    if (!informative) {
      if (emitMode != kEmitAll) {
        record.clear();
        return;
      }
      qual = NAN;
    }
  }

  bool anyHap = false;
  // Once one remaining ALT has a haplotype, each remaining ALT gets a value, empty if need be, to
  // keep the list aligned with ALT.
  for (size_t k = 0; k < mergedAlts.size(); ++k) anyHap |= mergedAlts[k].len != 0 && hasHap(k);
  if (anyHap) {
    std::string values;
    for (size_t k = 0; k < mergedAlts.size(); ++k) {
      if (mergedAlts[k].len == 0) continue;
      record.addInfo("BNDHAP", "%s", hasHap(k) ? bndHaps[k].c_str() : "");
    }
  }
  ref.len -= s;
  for (size_t k = 0; k < mergedAlts.size(); ++k) {
    Allele& a = mergedAlts[k];
    // Skips the same alleles that had no say in s; shortening them by it would cut into their
    // text.
    if (a.len == 0 || a == Allele::star || is_symbolic(a) || hasHap(k)) continue;
    a.len -= s;
    set_allele_tag(a, 0);
  }
  writeVariant(*this, contig, static_cast<int>(pos), ref, mergedAlts, likelihoods, qual, nullptr, nullptr, nullptr,
               refStart, refEnd, &refBases, dbsnpList);
}

// Returns the number of called ALTs, 0 for a site to skip, or a negative value for a site to write
// without a called ALT.
int GVCFtyper::Engine::calcSiteQual(const char* contig, Locus pos, const Allele& ref, std::vector<Allele>& alts,
                                    std::vector<GenotypeLikelihoods>& gls, double* qual, bool snp) {
  int n = calcQual(ref, alts, gls, qual, emitMode, callConf, emitConf, genotypeModel, snp);
  if (n <= 0) return n;
  bool covered = false;
  for (auto it = calledDeletions.begin(); it != calledDeletions.end();) {
    if (it->end <= pos) {
      it = calledDeletions.erase(it);
      continue;
    }
    // Both bounds are strict, so a deletion does not cover its own start. One held as 100 to 103
    // covers 101 and 102.
    if (it->start < pos && pos < it->end) {
      covered = true;
      break;
    }
    ++it;
  }
  for (Allele& a : alts) {
    if (a.len == 0) continue;
    if (a == Allele::star) {
      if (!covered) {
        // Length 0 marks the ALT as dropped while its slot stays, so indices into the list remain
        // valid.
        a.len = 0;
        --n;
      }
    } else if (a.len < ref.len) {
      // Bases shared at the end are not deleted: ATTG to AG at 100 has t = 1 and ends at 103, not
      // 104.
      int t = shared_suffix(ref, a, a.len - 1);
      calledDeletions.push_back({contig, pos, pos + static_cast<Locus>(ref.len - t)});
    }
  }
  // If an uncovered "*" was the only call, the site falls back to a reference site or to nothing,
  // depending on emitMode.
  if (n != 0) return n;
  return emitMode == kEmitConfident || emitMode == kEmitAll ? -1 : 0;
}

// Keeps the cap lowest scores; the caller ensures that there are more ALTs than that. REF's score
// is left out.
void GVCFtyper::Engine::capAlleles(std::vector<InputRecord>& recs) {
  const int cap = param->max_alt_alleles;
  const int n = static_cast<int>(mergedAlts.size());
  std::vector<int> scores(n + 1, 0);
  for (size_t i = 0; i < recs.size(); ++i)
    if (recs[i].record) scoreInputAlleles(recs[i], (*sampleMaps)[i], scores, scratch, owner.sampleNames);
  std::vector<int> sel(scores.begin() + 1, scores.end());
  std::nth_element(sel.begin(), sel.begin() + (cap - 1), sel.end());
  const int T = sel[cap - 1];
  int below = 0;
  for (int v : sel)
    if (v < T) ++below;
  // Ties at the threshold T fill the places left, in list order. With cap 2 and scores 3,1,3, T is
  // 3, below is 1 and c is 1, so the first two ALTs stay.
  const int c = cap - below;
  std::vector<int> renumber(n + 1, -2);
  int kept = 0, atT = 0;
  for (int k = 1; k <= n; ++k) {
    bool stay = scores[k] < T || (scores[k] == T && atT < c);
    if (scores[k] == T && stay) ++atT;
    if (stay) renumber[k] = ++kept;
  }
  // Inputs' "*" alleles hold -1, which renumber cannot reach, so its removal is passed on
  // separately.
  const bool starRemoved = mergedAlts.back() == Allele::star && renumber[n] < 0;
  for (InputRecord& r : recs) {
    if (!r.record) continue;
    for (Allele& a : r.alts) {
      int32_t t = allele_tag(a);
      if (t >= 1 && t <= n)
        set_allele_tag(a, renumber[t]);
      else if (t == -1 && starRemoved)
        set_allele_tag(a, -2);
    }
  }
  std::vector<Allele> alts;
  std::vector<std::string> haps;
  for (int k = 1; k <= n; ++k) {
    if (renumber[k] < 0) continue;
    alts.push_back(mergedAlts[k - 1]);
    // Breakends lead the list and order is kept, so haps stays parallel to the front of alts.
    if (static_cast<size_t>(k - 1) < bndHaps.size()) {
      haps.resize(alts.size());
      haps.back() = std::move(bndHaps[k - 1]);
    }
  }
  mergedAlts.swap(alts);
  bndHaps.swap(haps);
}
