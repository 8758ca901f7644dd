// The fixed part of a called site's record: site columns, genotype fields
// and the known-sites ID, written before any annotator runs.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "algo/calling/annotator.h"
#include "reads/read.h"
#include "reads/read_clip.h"
#include "sam/read_group.h"

namespace {

bool is_acgt(uint8_t b) { return b == 'A' || b == 'C' || b == 'G' || b == 'T'; }

// The read's aligned base at pos inside its fragment span, or 0.
uint8_t fragment_base_at(Read* r, unsigned pos) {
  unsigned s = r->pos, e = r->end;
  // The span is passed in and tested again afterwards, so a position that the clipping removes
  // yields 0, as does one between aligned blocks or a read without bases.
  r->clipAdapterSpan(s, e);
  if (pos < s || pos >= e) return 0;
  Read::BlockIter it;
  r->initBlockIter(it, pos, pos + 1, 1);
  while (r->nextBlock(it)) {
    if (it.start <= pos && pos < it.end) {
      const uint8_t* b = r->getBases();
      return b ? b[it.qstart + (pos - it.start)] : 0;
    }
  }
  return 0;
}

// A read without a read group belongs to no sample.
bool read_of_sample(const Read* r, int sampleId) { return r->rg && r->rg->sampleIndex == sampleId; }

// Raw PL of a log10 likelihood: -10 L rounded half away from zero, clamped
// to 32 bits.
int32_t raw_pl(double l) {
  double v = std::round(-10.0 * l);
  // The range checks come before the cast, as converting an out-of-range double is undefined. A
  // likelihood of minus infinity ends at INT32_MAX.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

std::string no_call(int ploidy) {
  std::string gt;
  for (int i = 0; i < ploidy; ++i) gt += i ? "/." : ".";
  return gt;
}

}  // namespace

void AnnotationContext::fillSite(VCFRecord& record) const {
  record.chrom = chrom;
  record.pos = static_cast<int32_t>(pos);
  record.end = static_cast<int32_t>(pos) + ref->len;
  record.ref = *ref;
  record.alts.clear();
  // An ALT of length 0 is a dropped one and gets no column; fillGenotypes renumbers the remaining
  // ALTs to match.
  for (const Allele& a : *alleles)
    if (a.len != 0) record.alts.push_back(a);
  record.qual = qual;
  if (variantType & 8) record.addInfo("SVTYPE", "%s", "BND");
}

void AnnotationContext::fillGenotypes(VCFRecord& record) {
  const size_t nSamples = samples->size();
  const size_t nAlleles = alleles->size() + 1;
  auto dropped = [&](size_t a) { return a > 0 && (*alleles)[a - 1].len == 0; };
  genotypes.assign(nSamples, {});
  // 64-bit: a GQ above 46,340 squared, or a few hundred samples, leaves 32 bits
  int64_t gqCount = 0, gqSum = 0, gqSumSq = 0;
  GenotypeIndex gi(nAlleles);
  std::vector<int32_t> pls;
  for (size_t s = 0; s < nSamples; ++s) {
    const std::string& name = (*samples)[s];
    GenotypeLikelihoods& gl = (*likelihoods)[s];
    if (gl.likelihoods.empty()) {
      record.addFormat(name, "GT", "%s", no_call(gl.ploidy).c_str());
      continue;
    }
    int64_t best = INT64_MAX, second = INT64_MAX, sum = 0, k = 0;
    pls.clear();
    for (gi.reset(gl.ploidy); gi.index >= 0; gi.next()) {
      bool skip = false;
      // The likelihoods still cover dropped ALTs, so gi walks all alleles and genotypes holding a
      // dropped one are passed over. The others keep their relative order.
      for (size_t a = 1; a < nAlleles && !skip; ++a) skip = gi.counts[a] > 0 && dropped(a);
      if (skip) continue;
      int32_t pl = raw_pl(gl.likelihoods[gi.index]);
      pls.push_back(pl);
      sum += pl;
      ++k;
      if (pl == INT32_MAX) continue;
      // The first of equal genotypes wins and the tie lands in second, giving GQ 0. Values 0, 20
      // and 50 give best 0, second 20 and GQ 20.
      if (pl < best) {
        second = best;
        best = pl;
        genotypes[s].assign(gi.counts.begin(), gi.counts.end());
      } else if (pl < second) {
        second = pl;
      }
    }
    // Dropping genotypes can remove the most likely one, so the sum is then taken relative to the
    // best one left: 10, 10, 10 becomes 0, which means no information.
    if (k < static_cast<int64_t>(gl.likelihoods.size())) sum -= k * best;
    if (sum == 0 && variantType != 0) {
      // This empties the shared likelihoods, so the second loop skips the sample and writes
      // neither AD nor DP for it.
      gl.likelihoods.clear();
      genotypes[s].clear();
      record.addFormat(name, "GT", "%s", no_call(gl.ploidy).c_str());
      continue;
    }
    // out numbers the retained alleles: with the first ALT dropped, a het of REF and the second
    // ALT is built as /0/1 and written as 0/1.
    std::string gt;
    for (size_t j = 0, out = 0; j < nAlleles; ++j) {
      if (dropped(j)) continue;
      for (int c = 0; c < (genotypes[s].empty() ? 0 : genotypes[s][j]); ++c) gt += "/" + std::to_string(out);
      ++out;
    }
    record.addFormat(name, "GT", "%s", gt.empty() ? "" : gt.c_str() + 1);
    if (sum == 0) continue;
    if (variantType != 0 && (k <= 100 || (gl.ploidy == 2 && (pileup || readClips))))
      for (int32_t pl : pls) record.addFormatInt(name, "PL", static_cast<int>(pl - best));
    if (variantType != 0) {
      int64_t gq = second - best;
      // The written GQ is capped at 99, while the mean and deviation use the uncapped value.
      record.addFormatInt(name, "GQ", static_cast<int>(gq < 99 ? gq : 99));
      ++gqCount;
      gqSum += gq;
      gqSumSq += gq * gq;
    }
  }
  gqMean = gqCount > 0 ? static_cast<double>(gqSum) / gqCount : NAN;
  // Sample deviation, from n - 1: GQs 20 and 40 have sum 60, mean 30 and squares 2000, so (2000 -
  // 1800) / 1 = 200 and the result is about 14.1. A single GQ gives NaN.
  gqStddev = gqCount > 1 ? std::sqrt((static_cast<double>(gqSumSq) - gqSum * gqMean) / (gqCount - 1)) : NAN;

  std::vector<int> ad(nAlleles);
  for (size_t s = 0; s < nSamples; ++s) {
    if ((*likelihoods)[s].likelihoods.empty()) continue;
    int dp = 0;
    std::fill(ad.begin(), ad.end(), 0);
    if (!readClips && !pileup) {
      const std::string& name = (*samples)[s];
      auto& fmt = record.format[name];
      auto it = fmt.find("PGT");
      const std::vector<int>& g = genotypes[s];
      // Without reads there is nothing to count; the one thing left is to turn an existing PGT
      // into 1|1 where a diploid sample has two copies of a retained ALT.
      if (it != fmt.end() && (*likelihoods)[s].ploidy == 2 && !g.empty() && g[0] == 0) {
        for (size_t a = 1; a < nAlleles; ++a)
          if (g[a] == 2 && !dropped(a)) it->second = {"1|1"};
      }
      continue;
    }
    countReads(record, s, ad, dp);
  }
}

void AnnotationContext::countReads(VCFRecord& record, size_t s, std::vector<int>& ad, int& dp) const {
  const size_t nAlleles = alleles->size() + 1;
  auto retained = [&](size_t a) { return a == 0 || (*alleles)[a - 1].len != 0; };
  const int ploidy = (*likelihoods)[s].ploidy;
  const int sid = (*sampleIds)[s];
  // Credits one read to its best retained allele. Row i of readLikelihoods belongs to entry i of
  // readClips, with one column per allele including dropped ones; a NaN in the first column
  // excludes the row.
  auto assign = [&](size_t row) {
    const double* l = readLikelihoods + row * nAlleles;
    if (std::isnan(l[0])) return;
    int best = -1;
    double bestV = -INFINITY, secondV = -INFINITY;
    for (size_t a = 0; a < nAlleles; ++a) {
      if (!retained(a)) continue;
      if (best < 0 || l[a] > bestV) {
        if (best >= 0) secondV = std::max(secondV, bestV);
        bestV = l[a];
        best = static_cast<int>(a);
      } else {
        secondV = std::max(secondV, l[a]);
      }
    }
    // A read must favour one allele by more than 0.2 in log10: -1.0 against -1.1 is not counted,
    // -1.0 against -4.0 is. If REF alone is retained, second stays at minus infinity and the read
    // counts.
    if (bestV - secondV <= 0.2) return;
    ++ad[best];
    if (!pileup) ++dp;
  };
  if (readClips) {
    for (size_t i = 0; i < readClips->size(); ++i) {
      Read* r = (*readClips)[i].read;
      if (!read_of_sample(r, sid)) continue;
      // With a pileup, DP counts reads here whether or not they favour an allele; without one,
      // assign raises DP together with AD.
      if (pileup) {
        if (ploidy == 2 || is_acgt(fragment_base_at(r, pos))) ++dp;
      }
      assign(i);
    }
  } else {
    int table[256];
    std::fill(table, table + 256, -1);
    table[static_cast<uint8_t>(ref->seq[0])] = 0;
    for (size_t i = 0; i < alleles->size(); ++i) {
      const Allele& a = (*alleles)[i];
      if (a.seq) table[static_cast<uint8_t>(a.seq[0])] = static_cast<int>(i + 1);
    }
    for (Read* r : *pileup) {
      // The break relies on the pileup being sorted by start.
      if (r->pos > pos) break;
      if (!read_of_sample(r, sid) || pos >= r->end) continue;
      uint8_t b = fragment_base_at(r, pos);
      if (!b) continue;
      if (table[b] >= 0) ++ad[table[b]];
      if (is_acgt(b)) ++dp;
    }
  }
  const std::string& name = (*samples)[s];
  if (variantType != 0) {
    for (size_t a = 0; a < nAlleles; ++a)
      if (retained(a)) record.addFormatInt(name, "AD", ad[a]);
  }
  record.addFormatInt(name, "DP", dp);
}

namespace {

// A known allele's text as the site holds it: symbolic texts as their code.
std::pair<const char*, int> known_allele(const char* text, int len) {
  if (len > 2 && text[0] == '<' && text[len - 1] == '>') return {encodeSymbolicAllele(text, len), 1};
  return {text, len};
}

// Tells whether two REF/ALT pairs at one position describe the same change when one REF is longer.
// The length changes must agree, the shared prefix must match and the longer ALT's tail must equal
// the tail of its own REF. Known A to AT matches site AGG to ATGG: AT is shared, and the left-over
// GG equals the end of AGG.
bool alleles_match(const char* a, int la, const char* knownRef, int lR, const char* b, int lb, const char* siteRef,
                   int lr) {
  if (la - lb != lR - lr) return false;
  int m = la < lb ? la : lb;
  if (std::memcmp(a, b, m) != 0) return false;
  if (lb > la) return lR + lb - la <= lr && std::memcmp(b + la, siteRef + lR, lb - la) == 0;
  if (la > lb) return lr + la - lb <= lR && std::memcmp(a + lb, knownRef + lr, la - lb) == 0;
  return true;
}

}  // namespace

void AnnotationContext::annotateDbsnp(VCFRecord& record, const std::vector<const VCFCache::Event*>& known) const {
  const VCFCache::Event* chosen = nullptr;
  int bestMatches = 0, bestUnmatched = 0;
  for (const VCFCache::Event* ev : known) {
    // The events must be sorted by start, since the first one past pos ends the search.
    if (ev->start < pos) continue;
    if (ev->start > pos) break;
    auto [kref, lR] = known_allele(ev->column(1), static_cast<int>(ev->columnLength(1)));
    std::string altCol(ev->column(2), ev->columnLength(2));
    int matches = 0, unmatched = 0;
    size_t from = 0;
    // Using <= lets the last entry, which has no comma after it, be handled like the others; from
    // then moves past the end.
    while (from <= altCol.size()) {
      size_t comma = altCol.find(',', from);
      if (comma == std::string::npos) comma = altCol.size();
      auto [ka, la] = known_allele(altCol.data() + from, static_cast<int>(comma - from));
      bool any = false;
      for (const Allele& b : *alleles) {
        if (b.len == 0) continue;
        if (alleles_match(ka, la, kref, lR, b.seq, b.len, ref->seq, ref->len)) {
          ++matches;
          any = true;
        }
      }
      if (!any) ++unmatched;
      from = comma + 1;
    }
    if (matches == 0) continue;
    // Most matching ALTs win, then fewest unmatched ones, then the earlier event. For site ALT T,
    // a known T beats a known T,G: one match each, but 0 unmatched against 1.
    if (!chosen || matches > bestMatches || (matches == bestMatches && unmatched < bestUnmatched)) {
      chosen = ev;
      bestMatches = matches;
      bestUnmatched = unmatched;
    }
  }
  if (!chosen) return;
  record.id.assign(chosen->column(0), chosen->columnLength(0));
  record.setInfoFlag("DB", true);
}
