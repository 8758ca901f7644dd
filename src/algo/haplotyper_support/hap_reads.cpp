/*
 * Builds a pseudo-read whose bases and CIGAR point into the haplotype, with quality 40 at every
 * base.
 */
#include "algo/haplotyper_support/hap_reads.h"

#include "assembly/haplotype.h"

// ownQuals is filled before the body runs, because quals is made to point into it.
HapRead::HapRead(const Haplotype& hap, const Read& templ) : ownQuals(hap.len, 40) {
  name = "HAPLOTYPE";
  bases = reinterpret_cast<const uint8_t*>(hap.bases);
  len = static_cast<int32_t>(hap.len);
  quals = ownQuals.data();
  pos = static_cast<Locus>(hap.genomeLoc.start);
  end = static_cast<Locus>(hap.genomeLoc.stop);
  cigar = hap.cigar.data();
  n_cigar = static_cast<int32_t>(hap.cigar.size());
  mapq = 60;
  flag = 0x40;
  mpos = hap.genomeLoc.start;
  isize = 0;
  tid = templ.tid;
  mtid = templ.mtid;
  rg = templ.rg;
  input_index = templ.input_index;
}

