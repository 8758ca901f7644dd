// TNhaplotyper2's read-versus-allele likelihoods: the read x haplotype
// matrix of a region (in pool chunks), the mates of a pair joined into one
// fragment so that a pair counts once, and at each event position the
// alleles the haplotypes and given variants carry, written against one
// REF, with every read's best haplotype value per allele.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper/site_genotyper.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "base/coop/run_chunked.h"
#include "base/invariant.h"

namespace {

// These are bits of the debug mask, tested one by one, so a single level can switch on both
// listings.
constexpr int kPairHmmDebug = 0x8;
constexpr int kAlleleDebug = 0x100;
constexpr double kLn10 = 2.302585092994046;
// A fragment reaches this far beyond its reads' unclipped ends.
constexpr int64_t kFragmentMargin = 2;
constexpr uint16_t kNotPrimaryOrDuplicate = 0x100 | 0x400 | 0x800;

// Signed: a read soft-clipped at the very start of a contig begins before 0.
int64_t unclipped_start(const ReadClip& c) { return int64_t(c.sloc) - c.soff; }
// The bases from eoff to the end of the read are counted past eloc: with eloc 200, a 150-base read
// and eoff 140 the result is 210.
int64_t unclipped_end(const ReadClip& c) { return int64_t(c.eloc) + c.read->len - c.eoff; }

// The greatest value of row over the haplotypes of list; -inf for none,
// and a NaN never wins.
double best_of(const double* row, const std::vector<int>& list) {
  double m = -std::numeric_limits<double>::infinity();
  for (int h : list)
    if (row[h] > m) m = row[h];
  return m;
}

}  // namespace

void TNhaplotyper2::Engine::pairhmmChunk(const std::vector<ReadClip>& clips, const std::vector<Allele>& haplotypes,
                                         double* out, unsigned b, unsigned e, int debug) {
  computePairHMMChunk(pair_hmm, clips, haplotypes, out, b, e, debug);
}

// Read r and haplotype h meet at likelihoods[r * nH + h]. selectReads has to run before the
// scoring: a NaN in a row's first column marks a read that was left out, and joinFragments and
// computeAlleleLikelihoods test that same cell to skip it.
void TNhaplotyper2::Engine::pairhmm(const Interval& calling, const Interval&, const std::vector<Allele>& haplotypes,
                                    const std::vector<ReadClip>& clips, int debug, std::vector<int>& clipstatus,
                                    std::vector<double>& likelihoods) {
  const size_t nR = clips.size(), nH = haplotypes.size();
  clipstatus.assign(nR, 0);
  // resize keeps what a reused vector already held, so the matrix, unlike clipstatus, does not
  // start from zeros.
  likelihoods.resize(nR * nH);
  selectReads(haplotypes, clips, clipstatus, likelihoods);
  int phmmDebug = 0;
  if (debug & kPairHmmDebug) {
    std::fprintf(stderr, "c reads after filtering:\n");
    size_t printed = 0;
    for (size_t ir = 0; ir < nR; ++ir) {
      if (nH > 0 && std::isnan(likelihoods[ir * nH])) {
        QM_REQUIRE(!(clipstatus[ir] & CLIP_PASS_BASE_FILTER));
        continue;
      }
      dumpReadClip(stderr, static_cast<int>(printed++), clips[ir], true);
    }
    std::fprintf(stderr, "+%s:%u-%u R%zuxH%zu\n", calling.contig, calling.start + 1, calling.end, printed, nH);
    // Minus one sets every bit of the mask handed to the chunks.
    phmmDebug = -1;
  }
  // An empty matrix has nothing to split. The test stands after the debug block, so such a region
  // still gets its header line.
  if (nR == 0 || nH == 0) return;
  // The chunk size is unsigned, and capping it keeps the cast from turning negative: 3000000000
  // becomes 2147483647.
  const unsigned jobReads = likelihood_job_reads(static_cast<int>(std::min<uint32_t>(param.phmm_chunk_size, INT32_MAX)),
                                                 nR, nH, ctx->pool != nullptr);
  run_chunked(
      ctx->pool, nR, jobReads,
      [&](unsigned b, unsigned e) { pairhmmChunk(clips, haplotypes, likelihoods.data(), b, e, phmmDebug); },
      [&](size_t jobs) {
        if (debug & kPairHmmDebug)
          std::fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", calling.contig, calling.start,
                       calling.end, static_cast<unsigned long>(nR), static_cast<unsigned long>(nH),
                       static_cast<unsigned long>(jobs));
      });
}

// Groups the scored clips by read name and stores each group's result at the index of its first
// clip; the other members keep a null row. If clips 3 and 7 share a name, row[3] points at their
// sum and row[7] stays null. A lone clip's row points straight into likelihoods, so that vector
// must neither be resized nor freed while out is in use.
void TNhaplotyper2::Engine::joinFragments(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods,
                                          size_t nHap, Fragments& out) const {
  const size_t nR = clips.size();
  out.row.assign(nR, nullptr);
  out.start.assign(nR, 0);
  out.end.assign(nR, 0);
  out.joined.clear();
  if (nHap == 0) return;
  std::unordered_map<std::string_view, std::vector<size_t>> byName;
  // Names are kept in order of first appearance, so the order of joined does not hang on the hash
  // map's iteration. The views borrow the reads' own name storage.
  std::vector<std::string_view> order;
  for (size_t i = 0; i < nR; ++i) {
    if (std::isnan(likelihoods[i * nHap])) continue;
    auto [it, added] = byName.try_emplace(clips[i].read->name);
    if (added) order.push_back(it->first);
    it->second.push_back(i);
  }
  // There is at most one joined row per name, so no push_back below reallocates while out.row
  // holds pointers to the rows.
  out.joined.reserve(order.size());
  for (std::string_view name : order) {
    const std::vector<size_t>& g = byName[name];
    const size_t first = g[0];
    if (g.size() == 1) {
      out.row[first] = likelihoods.data() + first * nHap;
      out.start[first] = unclipped_start(clips[first]) - kFragmentMargin;
      out.end[first] = unclipped_end(clips[first]) + kFragmentMargin;
      continue;
    }
    // Past a pair, the rows up to the second clean clip (not secondary,
    // supplementary or duplicate) make the fragment.
    std::vector<size_t> clean;
    // With fewer than two clean clips the whole group is summed. For clean, supplementary, clean,
    // clean, last becomes 2: the first three rows are summed, while the span comes from clips 0
    // and 2 only.
    size_t last = g.size() - 1;
    if (g.size() == 2) {
      clean = g;
    } else {
      for (size_t k = 0; k < g.size(); ++k)
        if (!(clips[g[k]].read->flag & kNotPrimaryOrDuplicate)) {
          clean.push_back(g[k]);
          if (clean.size() == 2) {
            last = k;
            break;
          }
        }
    }
    // The values are logarithms, so adding the mates' rows multiplies their probabilities: -2 and
    // -3 for one haplotype give -5.
    std::vector<double> sum(nHap, 0.0);
    for (size_t k = 0; k <= last; ++k)
      for (size_t h = 0; h < nHap; ++h) sum[h] += likelihoods[g[k] * nHap + h];
    out.joined.push_back(std::move(sum));
    out.row[first] = out.joined.back().data();
    // When no clip is clean, the first clip alone gives the span.
    const std::vector<size_t>& span = clean.empty() ? std::vector<size_t>{first} : clean;
    int64_t s = unclipped_start(clips[span[0]]), e = unclipped_end(clips[span[0]]);
    for (size_t k : span) {
      s = std::min(s, unclipped_start(clips[k]));
      e = std::max(e, unclipped_end(clips[k]));
    }
    out.start[first] = s - kFragmentMargin;
    out.end[first] = e + kFragmentMargin;
  }
}

// Rewrites records in place so that all ALTs with bases share the longest REF, then groups
// haplotypes by allele and scores every read against each group. hapLists[0] belongs to REF and
// hapLists[a + 1] to alleles[a]; the table columns follow the same order. New ALT bytes are
// written at cursor, which moves past them, so the caller's buffer needs room for each padded ALT
// and must outlive alleles.
Allele TNhaplotyper2::Engine::computeAlleleLikelihoods(Locus pos, const std::vector<ReadClip>& clips,
                                                       const std::vector<Allele>& haplotypes,
                                                       std::vector<HapVariant>& records,
                                                       const std::vector<HapVariant>* given, int debug, char*& cursor,
                                                       const std::vector<double>& likelihoods,
                                                       const Fragments* fragments, std::vector<int>& clipstatus) {
  const size_t nHap = haplotypes.size();
  // Records without ALT bases do not count towards the common REF; among equally long ones the
  // first wins.
  int longest = -1;
  for (size_t k = 0; k < records.size(); ++k)
    if (records[k].alt.len > 0 && (longest < 0 || records[k].ref.len > records[longest].ref.len))
      longest = static_cast<int>(k);
  const int L = longest >= 0 ? records[longest].ref.len : 0;
  alleles.clear();
  forced.clear();
  hapLists.assign(1, {});
  // resize sets only new entries, so this relies on the loop further down clearing every bit
  // before the function returns.
  hapBits.resize(nHap, false);

  // A given variant matches when its length change is the same and its REF and ALT are prefixes of
  // the record's, which still holds after padding: A>AT matches AC>ATC.
  const auto isForced = [given](const HapVariant& r) {
    if (!given) return 0;
    for (const HapVariant& g : *given)
      if (g.alt.len > 0 && g.ref.len - g.alt.len == r.ref.len - r.alt.len && g.alt.len <= r.alt.len &&
          g.ref.len <= r.ref.len && std::memcmp(g.alt.seq, r.alt.seq, g.alt.len) == 0 &&
          std::memcmp(g.ref.seq, r.ref.seq, g.ref.len) == 0)
        return 1;
    return 0;
  };
  for (HapVariant& r : records) {
    if (r.alt.len > 0) {
      // A negative haplotype marks a record that no haplotype carries. Its REF is pointed at the
      // region's reference, because the padding reads on past the record's own REF length.
      if (r.haplotype < 0)
        r.ref.seq = regionRefAt(pos);
      else
        hapBits[r.haplotype] = true;
      // With AC>A and A>G at one position L is 2, so A>G gets one more reference base and becomes
      // AC>GC.
      if (r.ref.len < L || r.alt.flags != 0) {
        const int appended = L - r.ref.len;
        char* out = cursor;
        out[0] = r.alt.flags != 0 ? r.ref.seq[0] : r.alt.seq[0];
        std::memcpy(out + 1, r.alt.seq + 1, static_cast<size_t>(r.alt.len - 1));
        std::memcpy(out + r.alt.len, r.ref.seq + r.ref.len, static_cast<size_t>(appended));
        // On entry a non-zero flags value makes the first base come from REF; from here on the
        // field holds the number of bases appended.
        r.alt.flags = static_cast<uint32_t>(appended);
        r.ref.len += appended;
        r.alt.len += appended;
        r.alt.seq = out;
        cursor += r.alt.len;
      }
    } else {
      // Without ALT bases a given record adds nothing, but a haplotype's record still takes that
      // haplotype out of the REF list.
      if (r.haplotype < 0) continue;
      hapBits[r.haplotype] = true;
    }
    // The search has to follow the padding, since one allele written against REFs of two lengths
    // would otherwise be listed twice.
    const auto known = std::find(alleles.begin(), alleles.end(), r.alt);
    if (known == alleles.end()) {
      alleles.push_back(r.alt);
      hapLists.emplace_back();
      if (r.haplotype >= 0) hapLists.back().push_back(r.haplotype);
      forced.push_back(isForced(r));
    } else if (r.haplotype < 0) {
      forced[known - alleles.begin()] = 1;
    } else {
      hapLists[known - alleles.begin() + 1].push_back(r.haplotype);
    }
  }
  for (size_t h = 0; h < nHap; ++h) {
    if (!hapBits[h]) hapLists[0].push_back(static_cast<int>(h));
    hapBits[h] = false;
  }
  // Leaving here also keeps longest from being used as an index while it is -1. sortedAlleles, the
  // likelihood tables and clipstatus then still hold what an earlier event left in them.
  if (alleles.empty() || (alleles.size() == 1 && alleles[0].len == 0)) return Allele();
  const Allele ref = records[longest].ref;

  sortedAlleles.clear();
  sortedAlleles.emplace_back(std::string(ref.seq, static_cast<size_t>(ref.len)), 0);
  for (size_t a = 0; a < alleles.size(); ++a)
    sortedAlleles.emplace_back(std::string(alleles[a].seq, static_cast<size_t>(alleles[a].len)), static_cast<int>(a + 1));
  // REF stays in front; the ALTs are ordered by bases and keep their column number: GC in column 1
  // and AT in column 2 come out as AT 2, GC 1.
  std::sort(sortedAlleles.begin() + 1, sortedAlleles.end());

  if (debug & kAlleleDebug) {
    std::fprintf(stderr, "Events at loc %d\n", static_cast<int>(pos + 1));
    std::fprintf(stderr, "[%s*", sortedAlleles[0].first.c_str());
    for (const Allele& a : alleles)
      if (a.len > 0) std::fprintf(stderr, ", %.*s", a.len, a.seq);
    std::fprintf(stderr, "]\n");
    for (size_t l = 0; l < hapLists.size(); ++l) {
      if (l > 0 && alleles[l - 1].len == 0) continue;
      for (size_t k = 0; k < hapLists[l].size(); ++k) std::fprintf(stderr, k ? " %d" : "%d", hapLists[l][k]);
      std::fputc('\n', stderr);
    }
  }

  const size_t nAllele = alleles.size() + 1, nR = clips.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN in column 0 means the read has no say at this event; its other columns then stay 0 and
  // carry no meaning.
  readLikelihoods.assign(nR * nAllele, 0.0);
  if (fragments)
    fragmentLikelihoods.assign(nR * nAllele, 0.0);
  else
    fragmentLikelihoods.clear();
  // With haplotype values -3, -7, -4, haplotypes 0 and 2 on REF and 1 on the ALT, the cells become
  // -3 and -7. An allele that no haplotype carries gets -inf.
  const auto fill = [&](double* to, const double* from) {
    for (size_t a = 0; a < nAllele; ++a) to[a] = best_of(from, hapLists[a]);
  };
  const int64_t p = pos;
  for (size_t j = 0; j < nR; ++j) {
    // clipstatus lives on from event to event, so the overlap bit of the last one has to be
    // dropped first.
    clipstatus[j] &= CLIP_PASS_BASE_FILTER | CLIP_WELL_MODELED;
    // Two bases of slack on either side: for p 1000 and L 1 a read must start before 1003 and end
    // after 998.
    const bool overlaps = unclipped_start(clips[j]) < p + L + 2 && p < unclipped_end(clips[j]) + 2;
    const double* row = likelihoods.data() + j * nHap;
    double* cell = readLikelihoods.data() + j * nAllele;
    const bool rowScored = nHap > 0 && !std::isnan(row[0]);
    if (!fragments) {
      if (overlaps) clipstatus[j] |= CLIP_OVERLAPS_EVENT;
      // Without fragments a read needs all three bits; with them, the read's own row only has to
      // be scored and overlap.
      const int all = CLIP_PASS_BASE_FILTER | CLIP_WELL_MODELED | CLIP_OVERLAPS_EVENT;
      if (rowScored && clipstatus[j] == all)
        fill(cell, row);
      else
        cell[0] = nan;
      continue;
    }
    if (rowScored && overlaps) {
      clipstatus[j] |= CLIP_OVERLAPS_EVENT;
      fill(cell, row);
    } else {
      cell[0] = nan;
    }
    double* frag = fragmentLikelihoods.data() + j * nAllele;
    // The margin is already inside start and end, so none is added here. Later mates have a null
    // row and get NaN, which is how a pair counts once.
    if (fragments->row[j] && fragments->start[j] < p + L && p < fragments->end[j])
      fill(frag, fragments->row[j]);
    else
      frag[0] = nan;
  }

  if (debug & kAlleleDebug) {
    std::fprintf(stderr, "org read likelihoods per allele\n");
    const std::vector<double>& table = fragmentLikelihoods.empty() ? readLikelihoods : fragmentLikelihoods;
    int printed[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
      int number = 0;
      for (size_t j = 0; j < nR; ++j) {
        if (!(clipstatus[j] & CLIP_PASS_BASE_FILTER)) continue;
        // Numbered before the sample test, so a read has the same R number in the tumor and the
        // normal pass.
        const int n = number++;
        const ReadClip& c = clips[j];
        const bool tumor = isTumor(*c.read);
        const double* cell = table.data() + j * nAllele;
        if (tumor != (pass == 0) || std::isnan(cell[0])) continue;
        ++printed[pass];
        std::fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", n, c.read->name, c.sloc + 1, c.eoff - c.soff,
                     read_cigar_string(*c.read).c_str(), tumor ? 'T' : 'N');
        // Printed as natural logarithms: a cell of -3 shows as -6.91.
        for (size_t a = 0; a < nAllele; ++a) std::fprintf(stderr, "\t%.2f", cell[a] * kLn10);
        std::fputc('\n', stderr);
      }
    }
    std::fprintf(stderr, "Tumor reads: %d, normal reads: %d\n", printed[0], printed[1]);
  }
  return ref;
}
