// SNP genotyping from the pileup: every read base adds its table row to its
// sample's row at that position (the two bases of an overlapping diploid
// mate pair add one joint row), then each position's ALT alleles come from
// the samples' best genotypes and the site likelihoods go to the calling core.
#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/genotyper/genotyper.h"

namespace {

// A read's window cut to its alignment and to the fragment of a short insert.
void open_blocks(const Read& read, Read::BlockIter& it, Locus start, Locus end, int mask) {
  read.initBlockIter(it, start, end, mask);
  read.clipAdapterSpan(it.rstart, it.rend);
}

// With cap set, a base counts for no more than its read's mapping quality: base quality 37 in a
// read of mapq 20 gives 20. A cap of 0 returns the base quality as it is.
int capped_qual(const Read& read, int offset, int cap) {
  int q = read.quals[offset];
  if (cap && q > read.mapq) q = read.mapq;
  return q;
}

}  // namespace

// Adds two entries a turn, so G must be even: with an odd G the last turn would touch one entry
// past both rows.
void Genotyper::Engine::addRow(double* sum, const double* row) const {
  for (int g = 0; g < G; g += 2) {
    sum[g] += row[g];
    sum[g + 1] += row[g + 1];
  }
}

// Adds one aligned block to one sample's rows, where rows points at the row of position start. The
// caller must keep the block inside the window, since both rows and baseCounts are indexed by pos
// - start.
void Genotyper::Engine::addAlignedBlock(const Read& read, const Read::BlockIter& it, Locus start, double* rows) {
  const uint8_t* bases = const_cast<Read&>(read).getBases();
  for (Locus pos = it.start; pos < it.end; ++pos) {
    if (base_code(refAt(pos)) > 3) continue;
    // The read offset moves in step with the reference: a block starting at 100 with qstart 5
    // takes base 8 for position 103.
    int o = static_cast<int>(it.qstart + (pos - it.start));
    int c = base_code(static_cast<char>(bases[o]));
    if (c <= 3) {
      int q = capped_qual(read, o, table.capBaseQual);
      if (q >= table.minBaseQual) addRow(rows + size_t(pos - start) * G, table.single(q, c));
    }
    // Depth counts each aligned base over a usable reference base, including those that are
    // unreadable or below minBaseQual and so added no row.
    ++baseCounts[pos - start].depth;
  }
}

void Genotyper::Engine::pileupReads(const std::list<Read*>& reads, Locus start, Locus end) {
  for (Read* read : reads) {
    int s = columnOf(read);
    // A negative column means the read belongs to no sample handled here, so it adds neither rows
    // nor counts.
    if (s < 0) continue;
    Read::BlockIter it;
    open_blocks(*read, it, start, end, Read::SNP | Read::DEL);
    while (read->nextBlock(it)) {
      if (it.type == Read::DEL) {
        for (Locus pos = it.start; pos < it.end; ++pos)
          if (base_code(refAt(pos)) <= 3) ++baseCounts[pos - start].deletions;
      } else if (it.type == Read::SNP) {
        addAlignedBlock(*read, it, start, sampleRow(s, 0));
      }
    }
  }
}

// Takes a flat list in which each two neighbours are mates. Both reads are first laid out over
// their common span in seen, then the span is walked once, so that a position covered by both
// mates can be looked up jointly instead of as two independent bases.
void Genotyper::Engine::pileupMatePairs(const std::list<Read*>& pairs, Locus start, Locus end) {
  // Per position of the pair's span: what each read shows there.
  struct Seen {
    int8_t kind;  // 0 nothing, 1 base, 2 deletion
    int8_t code;
    uint8_t qual;
  };
  std::vector<Seen> seen[2];
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* reads[2];
    reads[0] = *it++;
    // A last read without a partner is dropped; the iterator has already moved past it, so the
    // check must come before the second fetch.
    if (it == pairs.end()) break;
    reads[1] = *it++;
    int s = columnOf(reads[0]);
    // The first mate's column stands for the pair, and both reads' bases go to that sample's rows.
    if (s < 0) continue;
    double* rows = sampleRow(s, 0);
    // Starting from the reversed window makes the minimum and maximum work without a special case.
    // With window 100-200, reads at 90-150 and 130-220 give 100-200, while two reads beyond 200
    // give lo = hi = 200 and the pair is skipped.
    Locus lo = end, hi = start;
    for (Read* r : reads) {
      lo = std::min(lo, std::max(start, r->pos));
      hi = std::max(hi, std::min(end, r->end));
    }
    if (hi <= lo) continue;
    for (int k = 0; k < 2; ++k) {
      // Each pair must start from a cleared layout, as the vectors are reused. Code 4 lies outside
      // the four bases, so an untouched position can't pass for a base.
      seen[k].assign(hi - lo, Seen{0, 4, 0});
      const Read& read = *reads[k];
      const uint8_t* bases = reads[k]->getBases();
      Read::BlockIter b;
      open_blocks(read, b, start, end, Read::SNP | Read::DEL);
      while (read.nextBlock(b)) {
        for (Locus pos = b.start; pos < b.end; ++pos) {
          Seen& x = seen[k][pos - lo];
          if (b.type == Read::DEL) {
            x.kind = 2;
          } else if (b.type == Read::SNP) {
            int o = static_cast<int>(b.qstart + (pos - b.start));
            x.kind = 1;
            x.code = static_cast<int8_t>(base_code(static_cast<char>(bases[o])));
            x.qual = static_cast<uint8_t>(capped_qual(read, o, table.capBaseQual));
          }
        }
      }
    }
    for (Locus pos = lo; pos < hi; ++pos) {
      if (base_code(refAt(pos)) > 3) continue;
      const Seen& a = seen[0][pos - lo];
      const Seen& b = seen[1][pos - lo];
      Counts& counts = baseCounts[pos - start];
      double* sum = rows + size_t(pos - start) * G;
      counts.deletions += (a.kind == 2) + (b.kind == 2);
      if (a.kind == 1 && b.kind == 1) {
        counts.depth += 2;
        if (a.code <= 3 && b.code <= 3) {
          // A base under the threshold goes in as quality 0 instead of being left out, because the
          // pair lookup takes two bases. With a minimum of 10, qualities 30 and 5 are looked up as
          // 30 and 0.
          int q1 = a.qual < table.minBaseQual ? 0 : a.qual;
          int q2 = b.qual < table.minBaseQual ? 0 : b.qual;
          addRow(sum, table.pair(q1, q2, a.code, b.code));
        } else if (a.code <= 3 || b.code <= 3) {
          const Seen& one = a.code <= 3 ? a : b;
          if (one.qual >= table.minBaseQual) addRow(sum, table.single(one.qual, one.code));
        }
        continue;
      }
      // At most one of the mates shows a base here, so it adds a single row as an unpaired read
      // would; a deletion in the other mate was counted above.
      for (const Seen* x : {&a, &b}) {
        if (x->kind != 1) continue;
        ++counts.depth;
        if (x->code <= 3 && x->qual >= table.minBaseQual) addRow(sum, table.single(x->qual, x->code));
      }
    }
  }
}

// Calls one position from the rows the pileup has summed. It chooses the ALTs, brings each
// sample's row into VCF genotype order and passes the result to calcQual. The reference base must
// have a code from 0 to 3, because r indexes the rows directly.
void Genotyper::Engine::callSnp(Locus pos, Locus start, const std::list<Read*>& reads) {
  altAlleles.clear();
  const int r = base_code(refAt(pos));
  const int P = param.ploidy;
  const Allele ref(&windowBases[pos - windowStart], 1);
  std::vector<double> best(samples, 0.0);
  std::vector<char> hasData(samples, 0);
  int withData = 0;
  auto addAllele = [this](int code) {
    Allele a(&kCodeBase[code], 1);
    if (std::find(altAlleles.begin(), altAlleles.end(), a) == altAlleles.end()) altAlleles.push_back(a);
  };
  // An all-zero row is taken as a sample without data; its likelihoods stay empty in the steps
  // that follow.
  auto anyData = [this](const double* row) {
    for (int g = 0; g < G; ++g)
      if (row[g] != 0) return true;
    return false;
  };
  if (given) {
    for (const Candidate& c : givenSnpAlleles[pos]) {
      // Only the first base of a given allele is used, and one equal to the reference is no ALT.
      int code = base_code(c.second.seq[0]);
      if (code != r) addAllele(code);
    }
    for (int s = 0; s < samples; ++s) {
      sampleLikelihoods[s].likelihoods.clear();
      if (anyData(sampleRow(s, static_cast<int>(pos - start)))) {
        hasData[s] = 1;
        ++withData;
      }
    }
    if (withData == 0) {
      if (emitMode == kEmitAll) emitMissing(pos, ref, altAlleles);
      return;
    }
    if (altAlleles.empty()) return;
  } else {
    for (int s = 0; s < samples; ++s) {
      sampleLikelihoods[s].likelihoods.clear();
      const double* row = sampleRow(s, static_cast<int>(pos - start));
      if (!anyData(row)) continue;
      double value;
      if (P == 2) {
        // Diploid rows are ordered by y(y+1)/2 + x with x <= y, so reference code 2 starts at
        // index 5, its homozygote. The strict comparison below leaves ties with the reference.
        int bestIndex = r * (r + 1) / 2 + r;
        for (int g = 0; g < 10; ++g)
          if (row[g] > row[bestIndex]) bestIndex = g;
        int y = 0;
        while ((y + 1) * (y + 2) / 2 <= bestIndex) ++y;
        // Turns the index back into its two codes: for 7 the loop stops at y = 3, as 6 <= 7 < 10,
        // and x = 7 - 6 = 1. A genotype of two different non-reference bases adds both as ALTs.
        int x = bestIndex - y * (y + 1) / 2;
        if (x != r) addAllele(x);
        if (y != r && y != x) addAllele(y);
        value = row[bestIndex];
      } else if (P == 1) {
        int b = r;
        for (int g = 0; g < 4; ++g)
          if (row[g] > row[b]) b = g;
        if (b != r) addAllele(b);
        value = row[b];
      } else {
        // For other ploidies the search starts from nothing, so among equal genotypes the first in
        // table order wins, whether or not it is the reference.
        int bestIndex = 0;
        double v = -std::numeric_limits<double>::infinity();
        for (size_t g = 0; g < genotypes.size(); ++g)
          if (row[g] > v) {
            v = row[g];
            bestIndex = static_cast<int>(g);
          }
        for (int b = 0; b < 4; ++b)
          if (b != r && genotypes[bestIndex][b] > 0) addAllele(b);
        value = v;
      }
      // A NaN at the reference genotype fails each comparison, so the search stays there and adds
      // no ALT; such a sample counts as having no data.
      if (std::isnan(value)) continue;
      best[s] = value;
      hasData[s] = 1;
      ++withData;
    }
    if (altAlleles.empty()) {
      if (emitMode == kEmitVariant) return;
      if (withData == 0) {
        if (emitMode == kEmitAll) emitMissing(pos, ref, altAlleles);
        return;
      }
      // A reference call needs an ALT to weigh its confidence against.
      altAlleles.emplace_back(&kCodeBase[r == 0 ? 1 : 0], 1);
    }
  }
  // Site likelihoods over REF and the ALTs, in VCF genotype order.
  const int n = static_cast<int>(altAlleles.size());
  // Maps site allele numbers to base codes, REF first, so that the rows can be read in the site's
  // own allele order.
  std::vector<int> code(n + 1);
  code[0] = r;
  for (int i = 0; i < n; ++i) code[i + 1] = base_code(altAlleles[i].seq[0]);
  for (int s = 0; s < samples; ++s) {
    if (!hasData[s]) continue;
    const double* row = sampleRow(s, static_cast<int>(pos - start));
    std::vector<double>& out = sampleLikelihoods[s].likelihoods;
    out.clear();
    if (P == 2) {
      for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= i; ++j) {
          // The table wants the smaller code first, but an ALT may have a lower code than REF.
          // With REF 2 and ALT 0, site genotype 0/1 becomes x = 0, y = 2 and reads index 3.
          int x = std::min(code[i], code[j]), y = std::max(code[i], code[j]);
          out.push_back(row[y * (y + 1) / 2 + x] - best[s]);
        }
    } else if (P == 1) {
      for (int i = 0; i <= n; ++i) out.push_back(row[code[i]] - best[s]);
    } else {
      GenotypeIndex site(n + 1);
      for (site.reset(P); site.index >= 0; site.next()) {
        // The shared genotypeIndex is cleared and refilled for each site genotype. Its counts are
        // written directly, so recalc must run before index is read.
        for (int b = 0; b < 4; ++b) genotypeIndex.set(b, 0);
        for (int a = 0; a <= n; ++a) genotypeIndex.counts[code[a]] += site.counts[a];
        genotypeIndex.recalc();
        out.push_back(row[genotypeIndex.index] - best[s]);
      }
    }
    // Called alleles include each sample's best genotype, so best already brings the top to 0.
    // Given alleles leave best at 0 and may lack the best genotype, so the top is taken from the
    // listed genotypes.
    double top = given ? *std::max_element(out.begin(), out.end()) : 0.0;
    // Rounds to one decimal: -1.234 becomes 12 after scaling and is stored as -1.2.
    for (double& v : out) v = std::round((v - top) * -10.0) * -0.1;
  }
  double qual = NAN;
  int result = calcQual(ref, altAlleles, sampleLikelihoods, &qual, emitMode, callConf, emitConf, genotypeModel, true);
  if (result != 0) emitVariant(static_cast<int>(pos), ref, altAlleles, sampleLikelihoods, &reads, qual, nullptr, nullptr);
}
