// How evenly the reads at a site spread over the haplotypes they were
// realigned to: the log10 multinomial coefficient of the per-haplotype read
// counts, per read. Only assembly callers realign reads to haplotypes.
#include <cmath>
#include <vector>

#include "algo/calling/annotator_kinds.h"
#include "base/math/log_math.h"
#include "reads/read_clip.h"
#include "reads/realigned_read.h"

void EntropyAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  if (ctx.pileup || !ctx.readClips || !ctx.readLikelihoods || !ctx.alleles) return;
  const size_t cols = ctx.alleles->size() + 1;
  int n = 0;
  std::vector<int> perHaplotype;
  for (size_t i = 0; i < ctx.readClips->size(); ++i) {
    const ReadClip& clip = (*ctx.readClips)[i];
    if (ctx.pos < clip.sloc || ctx.pos >= clip.eloc) continue;
    const double v = ctx.readLikelihoods[i * cols];
    if (std::isnan(v) && std::signbit(v)) continue;  // screened out of the site
    ++n;
    // a read that was not realigned adds to n! but to no haplotype's count
    const auto* realigned = dynamic_cast<const RealignedRead*>(clip.read);
    if (!realigned || realigned->haplotypeIndex < 0) continue;
    const size_t h = static_cast<size_t>(realigned->haplotypeIndex);
    if (h >= perHaplotype.size()) perHaplotype.resize(h + 1, 0);
    ++perHaplotype[h];
  }
  // No read at the site: no value rather than the text of 0/0.
  if (n == 0) return;
  double e = log10_factorial(n);
  for (int c : perHaplotype) e -= log10_factorial(c);
  setInfoDouble(record, "Entropy", e / n);
}
