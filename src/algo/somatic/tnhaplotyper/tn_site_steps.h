#pragma once
// Per-site steps the tumor-normal small-variant callers share: extending an
// ALT over the site's longest REF, dropping one
// read of every mate pair that covers a site twice, the germline-risk test
// against dbSNP and COSMIC, and the dbSNP ID of a called allele. The rows
// are read x allele likelihoods, REF in column 0.
#include <functional>
#include <string>
#include <vector>

#include "genome/locus.h"
#include "reads/read_clip.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_record.h"

namespace tn_sites {

// The reference bases an event's ALT gets appended at a site whose longest
// REF has length longest (a shorter REF, or an indel anchored on the
// reference base); -1 when the ALT stays as it is.
int alt_extension(const Allele& ref, const Allele& alt, int32_t longest);

// Writes into out (alt.len + extra bytes) the ALT extended over longestRef:
// the anchor base (REF's first for an anchored indel), the ALT's other bases,
// then the extra bases of longestRef past ref. The result's flags hold extra.
Allele extend_alt(const Allele& ref, const Allele& alt, const Allele& longestRef, int extra, char* out);

// The clip, with its clipped-off ends and 2 bases either side, reaches the
// span of a site at p whose longest REF has length longest.
bool clip_reaches_site(const ReadClip& clip, Locus p, int32_t longest);

// A read's site row: per allele, its best likelihood over the haplotypes of
// alleleHaps (hapRow holds the read's haplotype likelihoods).
void fill_site_row(const double* hapRow, const std::vector<std::vector<int>>& alleleHaps, double* row);

// The debug listing of a site's alleles (REF starred) and the haplotypes of
// each.
void print_site_alleles(Locus p, const std::string& refText, const std::vector<Allele>& alts,
                        const std::vector<std::vector<int>>& alleleHaps);

// The clip the later read of a pair is weighed against.
enum class MatePartner {
  Mate,    // the clip its link names
  Linked,  // the clip that clip's link names in turn, which passed downsampling
};

struct OverlapRules {
  int downsampleBit = 0;  // the status bit of reads left by downsampling
  int overlapBit = 0;     // the status bit this step gives and takes
  MatePartner partner = MatePartner::Mate;
};

// Gives overlapBit to the downsampled clips and takes it from one read of
// every mate pair that covers p twice (both of a tumor pair that disagree;
// of a normal pair that disagrees, the read not showing an alt). mates is
// restored before returning. With debug, the dropped reads are listed
// through printClip, tumor first.
void remove_overlapping_mates(Locus p, const std::vector<ReadClip>& clips, const double* rows, int cols,
                              const OverlapRules& rules, const std::function<bool(const ReadClip&)>& isTumor,
                              bool debug, const std::function<void(size_t)>& printClip, std::vector<int>& mates,
                              std::vector<int>& clipstatus);

// A dbSNP record starts at p and no COSMIC record does. With
// cosmicOnlyAtDbsnp the COSMIC caches are asked only at a dbSNP site.
bool germline_at_risk(Locus p, VCFCache* dbsnp, const std::vector<VCFCache*>& cosmic, bool cosmicOnlyAtDbsnp,
                      bool debug);

// ID and DB from the first dbSNP record starting at p whose REF is ref and
// one of whose ALT items is alt; a symbolic ALT item compares by its one-byte
// code, and so does a symbolic REF with symbolicRef.
void set_dbsnp_id(Locus p, VCFCache* dbsnp, std::vector<const VCFCache::Event*>& scratch, VCFRecord& record,
                  const Allele& ref, const Allele& alt, bool symbolicRef);

}  // namespace tn_sites
