#pragma once
// Reads for the feature-graph tests, written as SAM rows over a synthetic
// reference window, and their clips over the whole unclipped read.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "assembly/feature/feature_set.h"
#include "assembly/haplotype.h"
#include "reads/read_clip.h"
#include "support/sam_reads.h"

namespace fgtest {

inline const char* kContig = "chr1";
inline const char* kHeader = "@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:100000\n";

// A fixed pseudo-random window of `len` bases.
inline std::string window(size_t len, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < len; ++i) s.push_back("ACGT"[rng() % 4]);
  return s;
}

// One SAM row; pos is 0-based here, quals empty for 30 everywhere.
inline std::string row(const std::string& name, int pos, const std::string& cigar, const std::string& seq,
                       const std::vector<int>& quals = {}, int mapq = 60, int flag = 0,
                       const std::string& mate = "*") {
  std::string q;
  for (size_t i = 0; i < seq.size(); ++i) q.push_back(char(33 + (quals.empty() ? 30 : quals[i])));
  int mpos = mate == "*" ? 0 : pos + 1;
  return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t" + std::to_string(mapq) +
         "\t" + cigar + "\t" + mate + "\t" + std::to_string(mpos) + "\t0\t" + seq + "\t" + q + "\n";
}

// The clip of a whole read, soft clips laid out beside its alignment.
inline ReadClip whole_clip(Read* r) {
  int lead = 0, trail = 0;
  r->getSoftClips(lead, trail);
  ReadClip c;
  c.read = r;
  c.soff = 0;
  c.eoff = r->len;
  c.sloc = r->pos - Locus(lead);
  c.eloc = r->end + Locus(trail);
  c.astart = r->pos;
  c.aend = r->end;
  return c;
}

// Reads of SAM rows and one clip per read, in row order.
struct Reads {
  samtext::SamReads sam;
  std::vector<ReadClip> clips;

  explicit Reads(const std::string& rows) : sam(std::string(kHeader) + rows) {
    for (auto& r : sam.reads) clips.push_back(whole_clip(r.get()));
  }
};

// The reference haplotype of [start, start + bases.size()).
inline std::unique_ptr<Haplotype> reference(const std::string& bases, int start) {
  auto h = std::make_unique<Haplotype>();
  h->bases = copy_haplotype_bases(bases.data(), bases.size());
  h->ownsBases = true;
  h->len = bases.size();
  h->isRef = true;
  h->genomeLoc = {start, start + int(bases.size()), kContig};
  h->cigar = {uint32_t(bases.size()) << 4};
  return h;
}

// "seq(support) ..." of a record, '-' for the empty allele.
inline std::string alleles(const LocusFeatureSet& f) {
  std::string s;
  for (const FeatureAllele& a : f.alleles) {
    if (!s.empty()) s += ' ';
    s += (a.seq.empty() ? "-" : a.seq) + "(" + std::to_string(a.support) + ")";
  }
  return s;
}

}  // namespace fgtest
