// Candidate haplotypes of an active region, and the reads realigned to the
// haplotype that explains each best.
#include <memory>
#include <string>
#include <vector>

#include "algo/haplotyper/assembly_report.h"
#include "algo/haplotyper/read_realign.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "assembly/haplotype.h"
#include "assembly/local/hc_local_assembler.h"
#include "base/logger.h"

namespace {

constexpr int kAssemblyDebug = 0x4;

// Built on the first call, and C++ runs that initialization once even when several threads arrive
// together.
const Logger& logger() {
  static const Logger log("Onco2Algo");
  return log;
}

// BAM packing keeps the length above a four-bit operation code, so 5 matched bases (BAM_CMATCH is
// 0) become 5 << 4 | 0 = 80.
uint32_t cigar_op(int64_t len, uint32_t op) { return static_cast<uint32_t>(len) << 4 | op; }

}  // namespace

std::vector<std::unique_ptr<Haplotype>> TNhaplotyperNovoBase::Engine::givenHaplotypes(const Haplotype& refHap,
                                                                                    const VarMap& vars,
                                                                                    std::string& buffer) {
  // The window is half-open: in [100, 110) a 3-base reference part at 107 ends exactly at 110 and
  // fits, while one at 108 is skipped.
  const int64_t start = refHap.genomeLoc.start, end = refHap.genomeLoc.stop;
  struct Fit {
    int64_t at;
    const VarMapEntry* entry;
  };
  std::vector<Fit> fits;
  size_t total = 0;
  for (const auto& [pos, entries] : vars)
    for (const VarMapEntry& e : entries) {
      const int64_t p = pos, refLen = e.ref.len, altLen = e.alt.len;
      // An allele before the haplotype has no place on it either.
      if (p < start || p + refLen > end || altLen < 1 || !e.alt.seq) continue;
      // Keeps the offset into the window and a pointer into vars, so vars must stay unchanged
      // until the second loop is done.
      fits.push_back({p - start, &e});
      total += static_cast<size_t>(end - start + altLen - refLen);
    }
  // One buffer for all, sized first: the haplotypes point into it.
  buffer.clear();
  // The total equals the sum of the three appends made per fit below. No append therefore
  // reallocates, which would leave the bases pointers of earlier haplotypes dangling.
  buffer.reserve(total);
  std::vector<std::unique_ptr<Haplotype>> out;
  for (const Fit& f : fits) {
    const int64_t refLen = f.entry->ref.len, altLen = f.entry->alt.len;
    const size_t from = buffer.size();
    // Bases before the site, the alternate part, then the bases after the reference part. With
    // window [100, 110), a site at 104 and 3 reference bases replaced by 1, that is 4 + 1 + 3 = 8
    // bases.
    buffer.append(refHap.bases, static_cast<size_t>(f.at));
    buffer.append(f.entry->alt.seq, static_cast<size_t>(altLen));
    buffer.append(refHap.bases + f.at + refLen, static_cast<size_t>(end - start - f.at - refLen));
    auto h = std::make_unique<Haplotype>();
    h->bases = buffer.data() + from;
    h->len = buffer.size() - from;
    // The location stays the full reference window even when the bases are longer or shorter; the
    // cigar carries the difference.
    h->genomeLoc = refHap.genomeLoc;
    h->score = 0;
    h->ownsBases = false;
    const int64_t tail = end - start - f.at - refLen;
    // The indel is placed after as many matched bases as the shorter allele has. The 3-to-1
    // example above gives 5M2D3M; 1 base replaced by 3 at the same site gives 5M2I5M.
    if (altLen > refLen)
      h->cigar = {cigar_op(f.at + refLen, BAM_CMATCH), cigar_op(altLen - refLen, BAM_CINS), cigar_op(tail, BAM_CMATCH)};
    else if (altLen < refLen)
      h->cigar = {cigar_op(f.at + altLen, BAM_CMATCH), cigar_op(refLen - altLen, BAM_CDEL), cigar_op(tail, BAM_CMATCH)};
    else
      h->cigar = {cigar_op(end - start, BAM_CMATCH)};
    out.push_back(std::move(h));
  }
  return out;
}

void TNhaplotyperNovoBase::Engine::assembleActiveRegion(const Interval& region, const Haplotype& refHap,
                                                        const std::vector<ReadClip>& clips,
                                                        AssemblyResultSet& result, int depth, const VarMap& vars) {
  const bool given = !vars.empty();
  // The list points at the haplotypes and those point into the string, so all three must live
  // until assemble_region returns.
  std::string givenBases;
  std::vector<std::unique_ptr<Haplotype>> givenHaps;
  std::vector<Haplotype*> givenList;
  if (given) {
    givenHaps = givenHaplotypes(refHap, vars, givenBases);
    for (const std::unique_ptr<Haplotype>& h : givenHaps) givenList.push_back(h.get());
  }
  RegionAssembly how;
  how.log = &logger();
  how.mode = param.assemble_mode;
  how.resampleDepth = param.resample_depth;
  how.kmerSizes = &param.kmer_sizes;
  how.fg = &param.fg;
  // Inside the driver the piece's own level; called alone, the window's.
  const int32_t level = piece_debug_level >= 0 ? piece_debug_level : debugLevel(region);
  how.debugFlags = (level & kAssemblyDebug) ? kAssemblyDebug : 0;
  how.reportReadMatches = true;
  // Null only when vars is empty; if vars has entries but none fits the window, the assembler gets
  // an empty list instead.
  how.givenAlleles = given ? &givenList : nullptr;
  how.setUpReadThreading = [this](HCLocalAssembler& hc) {
    // The shared set-up runs first so that the values assigned after it are the ones that stand.
    somatic_read_threading(hc, param.min_base_qual_asm, param.prune_factor);
    // A prune factor of 0 prunes by the chains' log-odds instead.
    hc.adaptivePruning = param.prune_factor == 0;
    hc.initialErrorRate = param.prune_init_err;
    hc.chainLogOddsThreshold = param.prune_min_lod;
    hc.seedLogOddsThreshold = param.prune_min_seed_lod;
    hc.maxUnprunedVariants = param.prune_max_variants;
  };
  how.setUpMultiKmer = [this](MultiKmerAssembler& mk) {
    somatic_multi_kmer(mk, param.min_base_qual_asm, param.prune_factor);
  };
  // The read list only reads the clips.
  assemble_region(how, region, refHap, const_cast<std::vector<ReadClip>&>(clips), depth, result);
}

void TNhaplotyperNovoBase::Engine::realign(const Haplotype& refHap, const std::vector<const Haplotype*>& haps,
                                           const std::vector<Allele>& alleles, const std::vector<double>& likelihoods,
                                           int debugBits, std::vector<const Haplotype*>& outHaps,
                                           std::vector<ReadClip>& clips) {
  // Filled before the early return, so the caller gets the haplotypes even when no clip is
  // realigned.
  outHaps = haps;
  if (alleles.empty() || haps.empty()) return;
  realignSomaticClips(haps, likelihoods, refHap, clips, debugBits);
}
