// The engine walk of the pileup genotyper: per step the reference, dbSNP
// records and reads, the given alleles in given mode, the pileup, and the
// positions handed to the SNP and indel genotypers in order.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "algo/genotyper/genotyper.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"

// G is the table's row length, rounded up to even, so it can exceed the size of genotypes by one:
// ploidy 4 has 35 genotypes and rows of 36. Ploidy is set once here because clearing between sites
// touches only the likelihoods.
Genotyper::Engine::Engine(const AlgoContext* ctx, Genotyper& algo)
    : VariantCallAlgo::Engine(ctx, algo),
      param(algo.param),
      pairhmm(algo.param.pairhmm.get()),
      table(algo.table),
      G(algo.table.genotypeCount),
      samples(static_cast<int>(algo.sampleNames.size())) {
  sampleLikelihoods.resize(samples);
  for (auto& s : sampleLikelihoods) s.ploidy = param.ploidy;
  genotypes = enumerate_genotypes(param.ploidy, 4);
}

Genotyper::Engine::~Engine() = default;

// Goes from read group to sample index to output column. A read with no read group or with an
// index out of range gives -1; exec drops reads with negative columns, so the later steps can
// index by the result.
int Genotyper::Engine::columnOf(const Read* read) const {
  if (!read->rg) return -1;
  int sid = read->rg->sampleIndex;
  const std::vector<int>& index = owner.sampleIndex;
  if (sid < 0 || static_cast<size_t>(sid) >= index.size()) return -1;
  return index[sid];
}

void Genotyper::Engine::clearSampleLikelihoods() {
  for (auto& s : sampleLikelihoods) s.likelihoods.clear();
}

void Genotyper::Engine::resetWindow(int length) {
  if (pileupCapacity < length) {
    // One block holds a length by G matrix per sample and then the Counts array. Counts is two
    // 32-bit integers, the size of one double, so length extra doubles hold it: 2 samples, 100
    // positions and G 10 take 2000 + 100 doubles.
    size_t bytes = (size_t(length) * G * samples + size_t(length)) * sizeof(double);
    void* block = nullptr;
    if (posix_memalign(&block, 16, bytes) != 0) throw std::bad_alloc();
    pileupLikelihoods.reset(static_cast<double*>(block));
    pileupCapacity = length;
    baseCounts = reinterpret_cast<Counts*>(pileupLikelihoods.get() + size_t(length) * G * samples);
  }
  // Rows are spaced by pileupCapacity, not length, so after a longer step the samples' used parts
  // are not adjacent and each is cleared by itself.
  for (int s = 0; s < samples; ++s) std::memset(sampleRow(s, 0), 0, sizeof(double) * G * length);
  std::memset(baseCounts, 0, sizeof(Counts) * length);
}

bool Genotyper::Engine::fetchReference(Locus start, Locus& end) {
  static TimerStat* timer = get_timer("fetch_ref");
  TimerScope scope(timer);
  Locus l = start, u = end;
  if (param.var_type & kVarIndel) {
    // Indel work needs flanks for the haplotypes. A step 1000 to 2000 asks for 800 to 2200; if
    // only 1100 bases come back, the window and the step both end at 1900.
    l = start < 200 ? 0 : start - 200;
    u = end + 200;
  }
  windowBases.resize(u - l);
  int n = ctx->reference->fetch(ctx->shard.contig, l, u, windowBases.data());
  if (n < 1) return false;
  if (static_cast<Locus>(n) < u - l) {
    windowBases.resize(n);
    u = l + n;
    end = std::min(end, u);
  }
  windowStart = l;
  windowEnd = u;
  return true;
}

// Processes the half-open step in a fixed order: given alleles may move its bounds, the reference
// fetch may shorten it, and only then are reads fetched, piled up and walked position by position.
void Genotyper::Engine::exec(Locus start, Locus stop) {
  Locus end = stop;
  // Nothing before the next step is needed again: the read window may move on.
  begin = stop;
  if (given && !loadGivenAlleles(start, end)) return;
  if (end <= start) return;
  resetWindow(static_cast<int>(end - start));
  if (!fetchReference(start, end)) return;
  dbsnpRecords.clear();
  if (dbsnp) {
    static TimerStat* timer = get_timer("fetch_db");
    TimerScope scope(timer);
    dbsnp->advance(start, end);
    dbsnp->fetch(start, end, dbsnpRecords);
  }
  std::list<Read*> reads;
  {
    static TimerStat* timer = get_timer("fetch");
    TimerScope scope(timer);
    ctx->reads->getReads(start, end, param.read_flag_mask, reads);
    reads.remove_if([this](const Read* r) { return columnOf(r) < 0; });
  }
  if (reads.empty() && emitMode != kEmitAll) return;
  const bool snp = param.var_type & kVarSnp, indel = param.var_type & kVarIndel;
  // In given mode the candidates already came from the file, and discovery would clear them.
  if (indel && !given) {
    static TimerStat* timer = get_timer("calc_indel");
    TimerScope scope(timer);
    findIndelCandidates(reads, start, end);
  }
  if (snp && (!given || !givenSnpAlleles.empty())) {
    static TimerStat* overlapsTimer = get_timer("find_overlaps");
    static TimerStat* snpTimer = get_timer("calc_snp");
    if (table.hasPairs()) {
      std::list<Read*> singles(reads), pairs;
      {
        TimerScope scope(overlapsTimer);
        extract_overlapping_mates(singles, pairs);
      }
      TimerScope scope(snpTimer);
      pileupReads(singles, start, end);
      pileupMatePairs(pairs, start, end);
    } else {
      TimerScope scope(snpTimer);
      pileupReads(reads, start, end);
    }
  }
  static TimerStat* variantTimer = get_timer("variant");
  TimerScope scope(variantTimer);
  for (Locus pos = start; pos < end; ++pos) {
    const Counts& counts = baseCounts[pos - start];
    // Deletions may be at most 5 percent of all observations: 95 bases with 5 deletions pass, 94
    // with 6 do not. Where no pileup ran the counts are zero and nothing is callable.
    const bool callable = counts.depth >= 1 && counts.deletions <= 0.05 * (counts.depth + counts.deletions);
    if (given) {
      auto ref = givenRefSites.find(pos);
      if (ref != givenRefSites.end()) {
        if (emitMode == kEmitAll) emitMissing(pos, Allele(&windowBases[pos - windowStart], 1), {});
        continue;
      }
    }
    // Only A, C, G and T have genotype rows: N and the IUPAC codes are skipped.
    if (snp && base_code(refAt(pos)) < 4) {
      if (!given) {
        if (emitMode == kEmitAll || callable) callSnp(pos, start, reads);
      } else if (auto g = givenSnpAlleles.find(pos); g != givenSnpAlleles.end()) {
        if (callable) {
          callSnp(pos, start, reads);
        } else if (emitMode == kEmitAll) {
          std::vector<Allele> alts;
          for (const Candidate& c : g->second) alts.push_back(c.second);
          emitMissing(pos, Allele(&windowBases[pos - windowStart], 1), alts);
        }
      }
    }
    // The lookup keeps callIndel's operator[] from adding an empty entry, and coming after the SNP
    // it keeps records in position order.
    if (indel && indelCandidates.count(pos)) callIndel(pos, reads);
  }
}

void Genotyper::Engine::emitMissing(Locus pos, const Allele& ref, const std::vector<Allele>& alts) {
  clearSampleLikelihoods();
  emitVariant(static_cast<int>(pos), ref, alts, sampleLikelihoods, nullptr, NAN, nullptr, nullptr);
}

Allele Genotyper::Engine::keepGiven(const char* text, int len) {
  // A deque does not move its strings when it grows at the end, so the returned pointers last
  // until the next loadGivenAlleles clears it.
  std::string& s = givenText.emplace_back(text, len);
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return Allele(s.data(), len);
}

namespace {

bool given_alt_usable(const char* s, uint32_t n) {
  if (n == 0 || (n == 1 && static_cast<unsigned char>(s[0]) < 32)) return false;
  if (n == 1 && s[0] == '*') return false;
  // strchr also finds the terminating zero of its string, hence the separate test for a zero byte.
  for (uint32_t i = 0; i < n; ++i)
    if (!std::strchr("ACGTNacgtn", s[i]) || s[i] == 0) return false;
  return true;
}

bool symbolic(const char* s, uint32_t n) { return n > 2 && s[0] == '<' && s[n - 1] == '>'; }

}  // namespace

// Sorts the step's records into SNP alleles, indel candidates and reference sites, and replaces
// start and end by the span of the accepted records' positions. Returns false when all three maps
// stay empty, which ends the step.
bool Genotyper::Engine::loadGivenAlleles(Locus& start, Locus& end) {
  indelCandidates.clear();
  givenSnpAlleles.clear();
  givenRefSites.clear();
  givenText.clear();
  std::vector<const VCFCache::Event*> records;
  given->advance(start, end);
  given->fetch(start, end, records);
  Locus lo = end, hi = start;
  for (const VCFCache::Event* ev : records) {
    Locus pos = ev->start;
    if (pos < start || pos >= end) continue;
    checkGivenRef(*ev);
    const char* filter = ev->column(4);
    uint32_t filterLen = ev->columnLength(4);
    if (!(filterLen == 1 && filter[0] == '.') && !(filterLen == 4 && !std::strncmp(filter, "PASS", 4))) continue;
    const char* refText = ev->column(1);
    uint32_t refLen = ev->columnLength(1);
    // Symbolic REFs keep no bases to genotype against: they end as a
    // reference site at most.
    std::string ref = symbolic(refText, refLen) ? std::string() : std::string(refText, refLen);
    std::vector<std::string> alts;
    const char* altText = ev->column(2);
    uint32_t altLen = ev->columnLength(2);
    if (!(altLen == 1 && altText[0] == '.')) {
      uint32_t from = 0;
      // Runs one past the end so that the last ALT is closed like those before a comma; "A,*,ACG"
      // keeps A and ACG.
      for (uint32_t i = 0; i <= altLen; ++i) {
        if (i < altLen && altText[i] != ',') continue;
        const char* a = altText + from;
        uint32_t n = i - from;
        if (!symbolic(a, n) && given_alt_usable(a, n)) alts.emplace_back(a, n);
        from = i + 1;
      }
    }
    for (char& ch : ref) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (std::string& a : alts)
      for (char& ch : a) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    bool stored = false;
    if (!ref.empty() && !alts.empty()) {
      // Common suffix, then common prefix, each leaving at least one base.
      size_t k = ref.size() - 1;
      // The trim is the smallest common to all ALTs, so they stay aligned with REF. ACG to ATG at
      // 100 loses the suffix G and then the prefix A, leaving C to T at 101.
      for (const std::string& a : alts) {
        size_t m = 0;
        while (m < a.size() - 1 && m < ref.size() - 1 && a[a.size() - 1 - m] == ref[ref.size() - 1 - m]) ++m;
        k = std::min(k, m);
      }
      ref.resize(ref.size() - k);
      for (std::string& a : alts) a.resize(a.size() - k);
      k = ref.size() - 1;
      for (const std::string& a : alts) {
        size_t m = 0;
        while (m < a.size() - 1 && m < ref.size() - 1 && a[m] == ref[m]) ++m;
        k = std::min(k, m);
      }
      ref.erase(0, k);
      for (std::string& a : alts) a.erase(0, k);
      pos += static_cast<Locus>(k);
      // A substitution to anything but A, C, G or T has no genotype row.
      if (ref.size() == 1)
        alts.erase(std::remove_if(alts.begin(), alts.end(),
                                  [](const std::string& a) { return a.size() == 1 && base_code(a[0]) > 3; }),
                   alts.end());
    }
    if (!ref.empty() && !alts.empty()) {
      std::vector<Allele> altAllele;
      for (const std::string& a : alts) altAllele.emplace_back(a.data(), static_cast<int32_t>(a.size()));
      Allele refAllele(ref.data(), static_cast<int32_t>(ref.size()));
      int t = variant_type(refAllele, altAllele);
      CandidateMap* into = nullptr;
      // A site counts as SNP only when its type is exactly that; a mix with an indel bit goes to
      // the indel candidates.
      if (t == kVarSnp && (param.var_type & kVarSnp)) into = &givenSnpAlleles;
      else if ((t & kVarIndel) && (param.var_type & kVarIndel)) into = &indelCandidates;
      if (into) {
        std::vector<Candidate>& list = (*into)[pos];
        // The first record at a position wins and later ones add nothing. Given alleles carry no
        // kAnchorOutside flag, as their bases start at pos.
        if (list.empty()) {
          Allele r = keepGiven(ref.data(), static_cast<int>(ref.size()));
          for (const std::string& a : alts) list.emplace_back(r, keepGiven(a.data(), static_cast<int>(a.size())));
        }
      }
      // Also set when the type was not asked for, so such a record does not become a reference
      // site.
      stored = true;
    }
    if (!stored && !givenRefSites.count(pos) && !givenSnpAlleles.count(pos) && !indelCandidates.count(pos))
      givenRefSites[pos].emplace_back(keepGiven(ref.data(), static_cast<int>(ref.size())), Allele());
    // Uses the position after trimming, so the walk covers shifted alleles.
    lo = std::min(lo, pos);
    hi = std::max(hi, pos + 1);
  }
  start = lo;
  end = hi;
  return !indelCandidates.empty() || !givenSnpAlleles.empty() || !givenRefSites.empty();
}
