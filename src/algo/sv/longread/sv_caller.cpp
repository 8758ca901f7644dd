/*
 * Builds the per-thread calling engine and gives it its two basic lookups: reads around a position
 * and single reference bases. An engine copies the reference first and hands that copy to both
 * read windows, so they must not outlive it. Both lookups take 0-based positions.
 */
#include "algo/sv/longread/sv_caller.h"

#include <list>

#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "vcf/vcf_cache.h"

SvCaller::SvCaller(const LongReadSvParam* p, FAHandle* ref, ReadCache* source, VCFCache* vcf,
                   const std::vector<Contig>& contigList)
    : param(p), reference(ref), reads(source), bndVcf(vcf), contigs(contigList) {}

SvCaller::Engine::Engine(const SvCaller& owner) : caller(owner) {
  if (caller.reference) reference = std::make_unique<FAHandle>(*caller.reference);
  leftWindow = caller.reads->clone(reference.get());
  rightWindow = caller.reads->clone(reference.get());
  if (caller.bndVcf) bndVcf = std::make_unique<VCFCache>(*caller.bndVcf);
}

SvCaller::Engine::~Engine() = default;

void SvCaller::Engine::fetchReads(ReadCache& window, int32_t tid, uint32_t pos, std::vector<Read*>& out) const {
  out.clear();
  if (tid < 0 || size_t(tid) >= caller.contigs.size()) return;
  if (!window.setContig(caller.contigs[size_t(tid)].name)) return;
  // Pads five bases either way without wrapping below zero: 100 gives [95, 105) and 3 gives [0,
  // 8). The window is advanced before it is asked for reads.
  const uint32_t start = pos < 5 ? 0 : pos - 5;
  const uint32_t end = pos + 5;
  window.advance(start, end);
  std::list<Read*> got;
  window.getReads(start, end, uint32_t(caller.param->read_flag_mask), got);
  for (Read* r : got)
    if (r->mapq >= caller.param->min_map_qual) out.push_back(r);
}

char SvCaller::Engine::referenceBase(int32_t tid, uint32_t pos) {
  char base = 'N';
  // A missing reference, an unknown contig or a failed fetch all throw; the message counts
  // positions from 1.
  if (!reference || tid < 0 || size_t(tid) >= caller.contigs.size() ||
      reference->fetch(caller.contigs[size_t(tid)].name, pos, pos + 1, &base) != 1)
    throw RuntimeError(ERRFMT("Can't read the reference base at %s:%u\n",
                              tid >= 0 && size_t(tid) < caller.contigs.size() ? caller.contigs[size_t(tid)].name : "",
                              pos + 1));
  return base;
}
