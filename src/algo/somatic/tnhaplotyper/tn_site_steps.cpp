/*
 * Decides, one site at a time, how alleles are spelled, which reads count and what dbSNP says
 * about the site. ALTs are first brought to the site's longest REF, then each read's haplotype
 * likelihoods are reduced to one value per allele, and those rows drive the choice between
 * overlapping mates. The functions keep no state: results go into buffers, status words or records
 * that the caller owns. Known-site lookups accept only records that start exactly at the position.
 */
#include "algo/somatic/tnhaplotyper/tn_site_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "algo/somatic/tnhaplotyper/tnhaplotyper_downsample.h"
#include "base/invariant.h"

namespace tn_sites {

namespace {

constexpr double kMateTie = 2e-6;

// found is scratch and is cleared first. Having fetched something is not enough: a record that
// begins at another position does not mark this site.
bool starts_at(VCFCache* cache, Locus p, std::vector<const VCFCache::Event*>& found) {
  found.clear();
  cache->fetch(p, p + 1, found);
  return std::any_of(found.begin(), found.end(), [p](const VCFCache::Event* e) { return e->start == p; });
}

// A VCF allele text as a site compares it: a symbolic allele becomes its
// one-byte code when symbolic is set.
Allele vcf_allele(const char* text, uint32_t len, bool symbolic) {
  Allele a(text, static_cast<int32_t>(len));
  if (symbolic && len >= 2 && text[0] == '<' && text[len - 1] == '>')
    a = Allele(encodeSymbolicAllele(text, a.len), 1);
  return a;
}

}  // namespace

// A result of 0 still asks for a rewrite, with only the anchor base replaced. With longest 3, a
// REF of length 1 gives 2, a REF of length 3 gives 0 when the ALT has flags set, and -1 when it
// has none.
int alt_extension(const Allele& ref, const Allele& alt, int32_t longest) {
  if (alt.len == 0) return -1;
  if (ref.len < longest || alt.flags != 0) return longest - ref.len;
  return -1;
}

// REF A, ALT G and longest REF ATT with extra 2 give GTT. The ALT must not be empty, or alt.len -
// 1 would wrap to a huge copy size; alt_extension returns -1 for that case.
Allele extend_alt(const Allele& ref, const Allele& alt, const Allele& longestRef, int extra, char* out) {
  out[0] = alt.flags != 0 ? ref.seq[0] : alt.seq[0];
  std::memcpy(out + 1, alt.seq + 1, static_cast<size_t>(alt.len - 1));
  std::memcpy(out + alt.len, longestRef.seq + ref.len, static_cast<size_t>(extra));
  return Allele(out, alt.len + extra, static_cast<uint32_t>(extra));
}

// The offsets are added to the site's side instead of being subtracted from sloc, so the unsigned
// values cannot drop below zero near a contig's start. With sloc 100, soff 5 and longest 1, the
// first position that passes is 93, since 93 + 1 + 5 + 2 exceeds 100.
bool clip_reaches_site(const ReadClip& clip, Locus p, int32_t longest) {
  const uint32_t before = static_cast<uint32_t>(clip.soff), after = static_cast<uint32_t>(clip.read->len - clip.eoff);
  return static_cast<uint32_t>(clip.sloc) < p + static_cast<uint32_t>(longest) + before + 2 &&
         p < static_cast<uint32_t>(clip.eloc) + after + 2;
}

// An allele that no haplotype carries gets minus infinity, so it can never beat one that has
// support.
void fill_site_row(const double* hapRow, const std::vector<std::vector<int>>& alleleHaps, double* row) {
  for (size_t a = 0; a < alleleHaps.size(); ++a) {
    double best = -std::numeric_limits<double>::infinity();
    for (int h : alleleHaps[a]) best = std::max(best, hapRow[h]);
    row[a] = best;
  }
}

void print_site_alleles(Locus p, const std::string& refText, const std::vector<Allele>& alts,
                        const std::vector<std::vector<int>>& alleleHaps) {
  std::fprintf(stderr, "Events at loc %d\n", static_cast<int>(p + 1));
  std::fprintf(stderr, "[%s*", refText.c_str());
  for (const Allele& a : alts) std::fprintf(stderr, ", %s", std::string(a.seq, a.len).c_str());
  std::fprintf(stderr, "]\n");
  for (const std::vector<int>& haps : alleleHaps) {
    for (size_t k = 0; k < haps.size(); ++k) std::fprintf(stderr, k ? " %d" : "%d", haps[k]);
    std::fprintf(stderr, "\n");
  }
}

void remove_overlapping_mates(Locus p, const std::vector<ReadClip>& clips, const double* rows, int cols,
                              const OverlapRules& rules, const std::function<bool(const ReadClip&)>& isTumor,
                              bool debug, const std::function<void(size_t)>& printClip, std::vector<int>& mates,
                              std::vector<int>& clipstatus) {
  const int n = static_cast<int>(clips.size());
  // Only the later clip of a pair keeps its link while the pass runs.
  for (int i = 0; i < n; ++i)
    if (mates[i] >= i) mates[i] = -1;
  auto row = [&](int i) { return rows + static_cast<size_t>(i) * static_cast<size_t>(cols); };
  auto covers = [&](int i) { return clips[i].sloc <= p && p < clips[i].eloc; };
  auto drop = [&](int i) { clipstatus[i] &= ~rules.overlapBit; };
  for (int i = 0; i < n; ++i) {
    if (!(clipstatus[i] & rules.downsampleBit)) continue;
    // A clip that passed downsampling must already have its likelihood row filled in; NaN in the
    // REF column means it was not.
    QM_REQUIRE(!std::isnan(row(i)[0]));
    clipstatus[i] |= rules.overlapBit;
    const int m = mates[i];
    // Linking the clip to itself records that it passed, so its later mate finds a link that is
    // not negative and goes on to the comparison.
    if (m < 0) {
      mates[i] = i;
      continue;
    }
    // The earlier mate failed downsampling, so this clip stands alone and keeps its bit. It leaves
    // its index there for a further clip that names the same mate.
    if (mates[m] < 0) {
      mates[m] = i;
      continue;
    }
    int d = m;
    if (rules.partner == MatePartner::Linked) {
      d = mates[m];
      if (!(clipstatus[d] & rules.downsampleBit)) continue;
    }
    // Both reads of the fragment are evidence: one observation, one read.
    if (!covers(i) || !covers(d)) continue;
    const double* Li = row(i);
    const double* Ld = row(d);
    // With REF alone the reads cannot disagree, so the less likely one goes; on a tie the later
    // clip stays.
    if (cols < 2) {
      drop(Ld[0] > Li[0] ? i : d);
      continue;
    }
    // If the earlier read prefers column 0 and the later one column 1, a tumor pair loses both
    // reads, while a normal pair loses only the earlier.
    const int bd = bestTwoAlleles(Ld, cols, kMateTie).best;
    const int bi = bestTwoAlleles(Li, cols, kMateTie).best;
    if (bd == bi) {
      drop(Ld[bd] > Li[bi] ? i : d);
    } else if (isTumor(clips[i])) {
      drop(i);
      drop(d);
    } else {
      // A normal pair that disagrees keeps the read showing an alt.
      drop(bd > 0 ? i : d);
    }
  }
  // Later clips still name their earlier mates, so writing the link back rebuilds each pair. Going
  // upwards lets the later clip overwrite a self-link.
  for (int i = 0; i < n; ++i)
    if (mates[i] >= 0) mates[mates[i]] = i;

  if (!debug) return;
  for (const bool tumor : {true, false}) {
    std::fprintf(stderr, "%s read filtered by overlapping reads\n", tumor ? "tumor" : "normal");
    for (int i = 0; i < n; ++i)
      if (isTumor(clips[i]) == tumor && (clipstatus[i] & rules.downsampleBit) && !(clipstatus[i] & rules.overlapBit))
        printClip(static_cast<size_t>(i));
  }
}

// cosmicOnlyAtDbsnp cannot change the result, which is false without a dbSNP record anyway; it
// saves lookups and affects only the debug line.
bool germline_at_risk(Locus p, VCFCache* dbsnp, const std::vector<VCFCache*>& cosmic, bool cosmicOnlyAtDbsnp,
                      bool debug) {
  std::vector<const VCFCache::Event*> found;
  const bool atDbsnp = dbsnp && starts_at(dbsnp, p, found);
  bool atCosmic = false;
  if (atDbsnp || !cosmicOnlyAtDbsnp)
    atCosmic = std::any_of(cosmic.begin(), cosmic.end(), [&](VCFCache* c) { return starts_at(c, p, found); });
  const bool atRisk = atDbsnp && !atCosmic;
  if (debug)
    std::fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c\n", atDbsnp ? 't' : 'f', atCosmic ? 't' : 'f',
                 atRisk ? 't' : 'f');
  return atRisk;
}

void set_dbsnp_id(Locus p, VCFCache* dbsnp, std::vector<const VCFCache::Event*>& scratch, VCFRecord& record,
                  const Allele& ref, const Allele& alt, bool symbolicRef) {
  if (!dbsnp) return;
  scratch.clear();
  dbsnp->fetch(p, p + 1, scratch);
  for (const VCFCache::Event* ev : scratch) {
    // Stopping here relies on the records arriving in order of start.
    if (ev->start > p) break;
    if (ev->start < p) continue;
    if (!(vcf_allele(ev->column(1), ev->columnLength(1), symbolicRef) == ref)) continue;
    const char* alts = ev->column(2);
    const uint32_t len = ev->columnLength(2);
    // For the ALT text G,TT the items are bytes 0 to 1 and 2 to 4; from then becomes 5, past the
    // length of 4, and the loop ends.
    for (uint32_t from = 0; from <= len;) {
      uint32_t to = from;
      while (to < len && alts[to] != ',') ++to;
      if (vcf_allele(alts + from, to - from, true) == alt) {
        record.id.assign(ev->column(0), ev->columnLength(0));
        record.setInfoFlag("DB", true);
        return;
      }
      from = to + 1;
    }
  }
}

}  // namespace tn_sites
