// The per-thread shard worker of the variant callers: site quality, the
// record writer, gVCF reference blocks, and the shard's temporary part file.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "algo/calling/variant_call_algo.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/parse_number.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "vcf/gq_block_line.h"

namespace {

constexpr int32_t kTopBound = 2147483647;

// The block covers no position but still remembers one. Its band [-1, -1) holds no GQ, so the
// first position addRefConfidence adds to it opens a band of its own.
void empty_block(GQBlock& b, int32_t at) {
  b.reset();
  b.gqLow = b.gqHigh = -1;
  b.start = b.end = at;
}

}  // namespace

namespace {

// One band item, "low", "low-high" or "low-high/step", each part a whole
// integer ("5x" or "1-60/10x" is no band); a lone low is the band [low, low + 1).
bool parse_gq_band(const std::string& item, int64_t& low, int64_t& high, int64_t& step) {
  // The search starts at index 1 so that a leading minus sign stays part of the number.
  const size_t dash = item.find('-', 1);
  const size_t slash = dash == std::string::npos ? std::string::npos : item.find('/', dash);
  auto number = [](const std::string& text, int64_t& v) {
    return parse_integer(text.c_str(), 10, INT32_MIN, INT32_MAX, &v) == 0;
  };
  step = 1;
  if (!number(item.substr(0, dash), low)) return false;
  if (dash == std::string::npos) {
    high = low + 1;
    return true;
  }
  return number(item.substr(dash + 1, slash == std::string::npos ? std::string::npos : slash - dash - 1), high) &&
         (slash == std::string::npos || number(item.substr(slash + 1), step));
}

}  // namespace

// Turns the band list into strictly ascending bounds, each the start of a band. "1-60/10,60,99"
// gives 1, 11, 21, 31, 41, 51, 60, 99 and then the top bound, so a GQ of 15 falls in [11, 21) and
// a GQ of 0 in [0, 1). On false the list is left empty.
bool parseGQBands(std::vector<int>& bounds, const char* text) {
  bounds.clear();
  if (!text) {
    bounds.push_back(kTopBound);
    return true;
  }
  std::string all(text);
  size_t from = 0;
  while (true) {
    size_t comma = all.find(',', from);
    std::string item = all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    int64_t low = 0, high = 0, step = 1;
    const bool parsed = parse_gq_band(item, low, high, step);
    int last = bounds.empty() ? 0 : bounds.back();
    // Each low must exceed the last bound pushed, not the last high: after "1-60/10" the last
    // bound is 51, so 55 may follow, while "1-5,4" is refused. The first low must be at least 1,
    // because 0 already starts the lowest band.
    if (!parsed || low <= last || low >= high || step <= 0) {
      bounds.clear();
      return false;
    }
    for (int64_t v = low; v < high; v += step) bounds.push_back(static_cast<int>(v));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // A lone band of 2147483647 has already pushed the top bound; a second copy would break the
  // strict order.
  if (bounds.back() != kTopBound) bounds.push_back(kTopBound);
  return true;
}

// Returns a mask of the kinds found: for REF AC, the ALTs A and GT give kVarIndel | kVarMnp. ALTs
// that calcQual dropped have length 0 and are skipped before their bases are read, so the mask can
// be 0.
int variant_type(const Allele& ref, const std::vector<Allele>& alts) {
  int t = 0;
  for (const Allele& a : alts) {
    if (a.len == 0 || a == ref) continue;
    if (a.seq[0] == '.' || a.seq[a.len - 1] == '.')
      t |= kVarBnd;
    else if (a.len != ref.len)
      t |= kVarIndel;
    else
      t |= a.len == 1 ? kVarSnp : kVarMnp;
  }
  return t;
}

// An estimate that grows with the positions held in the two blocks: a head of [100, 350) and an
// empty tail give 1024 + 16 * 250 = 5024.
long VariantCallAlgo::Result::size() const {
  long n = 1024;
  if (head.start < head.end) n += 16L * (head.end - head.start);
  if (tail.start < tail.end) n += 16L * (tail.end - tail.start);
  return n;
}

VariantCallAlgo::Engine::Engine(const AlgoContext* ctx, VariantCallAlgo& algo)
    : Algo::Engine(ctx, algo),
      owner(algo),
      callConf(algo.callConf),
      emitConf(algo.emitConf),
      emitMode(algo.emitMode),
      genotypeModel(algo.genotypeModel),
      varTypes(algo.varTypes),
      gqBands(&algo.gqBands),
      snpHeterozygosity(algo.snpHeterozygosity),
      indelHeterozygosity(algo.indelHeterozygosity),
      heterozygositySpread(algo.heterozygositySpread),
      refPseudoCount(algo.refPseudoCount),
      snpPseudoCount(algo.snpPseudoCount),
      indelPseudoCount(algo.indelPseudoCount),
      snpPriors(algo.snpPriors),
      indelPriors(algo.indelPriors) {
  empty_block(block, 0);
  empty_block(headBlock, 0);
  if (algo.writer) {
    partWriter = algo.writer->clone();
    if (ctx->pool && ctx->pool->thread_count() >= 2) partWriter->setAsync(ctx->pool);
  }
  if (algo.dbsnp) dbsnp = std::make_unique<VCFCache>(*algo.dbsnp);
  if (algo.given) given = std::make_unique<VCFCache>(*algo.given);
}

VariantCallAlgo::Engine::~Engine() {
  // Readers borrow the algo's index: they go first.
  dbsnp.reset();
  given.reset();
}

void VariantCallAlgo::Engine::prepare() {
  Algo::Engine::prepare();
  if (partWriter) {
    // Output to "-" has no file name to build on; the process id keeps the part files of processes
    // running side by side apart.
    std::string base = owner.outputPath == "-" ? "stdout" + std::to_string(getpid()) : owner.outputPath;
    FailureCleanup::Creating creating;
    partPath = tempfile(base, 0);
    partWriter->open(partPath.c_str());
    partWriter->beginContig(ctx->shard.contig);
    partBgzf_ = dynamic_cast<BGZFHandle*>(partWriter->handle());
  }
  // The head is put at -1, before any position, so that a head not yet set differs from an empty
  // one placed at position 0.
  empty_block(headBlock, -1);
  empty_block(block, 0);
  if (dbsnp) dbsnp->setContig(ctx->shard.contig);
  if (given) given->setContig(ctx->shard.contig);
}

void VariantCallAlgo::Engine::emit(VCFRecord& rec) {
  if (!partWriter) return;
  thread_local std::string text;
  text.clear();
  rec.write(text, owner.sampleNames);
  writeLine(text, rec.pos, rec.end);
}

void VariantCallAlgo::Engine::writeLine(const std::string& text, int32_t pos, int32_t end) {
  IOHandle* h = partWriter->handle();
  // A failed write stays in the handle's error.
  (void)h->write(text.data(), text.size());
  lineWritten(h, pos, end);
}

// Both ways of writing a line end here, so an error kept in the handle becomes an exception
// instead of a silently short part file. errno is set first because perror takes its message from
// it.
void VariantCallAlgo::Engine::lineWritten(IOHandle* h, int32_t pos, int32_t end) {
  if (h->error()) {
    errno = h->error();
    std::perror(partPath.c_str());
    throw RuntimeError(ERRFMT("%s: failed to write to temp file", owner.name.c_str()));
  }
  if (partWriter->contigIndex()) partWriter->asyncCache.add(static_cast<Locus>(pos), static_cast<Locus>(end));
}

// Ends the shard and hands back its first and last reference blocks unwritten, since the
// neighbouring shards may continue them. An open block is flushed here only when the shard reaches
// the contig's end, where nothing can follow it. Without a part writer the result is null.
std::unique_ptr<Algo::Result> VariantCallAlgo::Engine::done() {
  bool pending = block.start < block.end;
  if (pending && ctx->contig && ctx->shard.end >= ctx->contig->end) {
    flushGQBlock();
  } else if (pending) {
    // The open block is the first of the shard and goes back as the tail alone: one band over
    // [1000, 2000) gives an empty head at 1000 and the tail [1000, 2000).
    if (headUnset()) empty_block(headBlock, block.start);
  } else if (headUnset()) {
    empty_block(headBlock, static_cast<int32_t>(ctx->shard.end));
    empty_block(block, static_cast<int32_t>(ctx->shard.end));
  }
  // A variant still covering bases past its position becomes an empty block
  // at its end: the writers join it with the next shard exactly as they
  // would the variant's own state, and a partial output can carry it.
  if (block.end < block.start) {
    const int32_t at = block.start;
    empty_block(block, at);
    // A gVCF piece that ends inside the variant carries the reference base
    // where it ends: a file merged after it may start a reference block
    // there from one that began under the variant, and the merge has no
    // reference to take that block's REF from.
    if (emitMode == kEmitGvcf && static_cast<Locus>(at) > ctx->shard.end && ctx->contig &&
        static_cast<Locus>(at) < ctx->contig->end && ctx->reference) {
      const uint32_t p = static_cast<uint32_t>(at);
      char base = 0;
      if (ctx->reference->fetch(ctx->shard.contig, p, p + 1, &base) == 1) block.endBase = base;
    }
  }
  if (!partWriter) return nullptr;
  auto r = std::make_unique<VariantCallAlgo::Result>();
  empty_block(r->head, 0);
  empty_block(r->tail, 0);
  r->partPath = partPath;
  std::swap(r->head, headBlock);
  std::swap(r->tail, block);
  partWriter->endContig(r.get());
  // The pointer is borrowed from the writer's handle, so it is dropped before the writer closes.
  partBgzf_ = nullptr;
  partWriter->close();
  return r;
}

// Log10 priors of the ALT allele count among n chromosome copies, built once for each n and kind
// and then reused. Count i gets h / i and count 0 the rest: for h = 0.001 and n = 2 the entries
// are log10 of 0.9985, 0.001 and 0.0005.
const std::vector<double>& VariantCallAlgo::Engine::priors(int n, bool snp) {
  std::vector<double>& p = (snp ? snpPriors : indelPriors)[n];
  if (!p.empty()) return p;
  double h = snp ? snpHeterozygosity : indelHeterozygosity;
  p.assign(n + 1, 0.0);
  double sum = 0;
  for (int i = 1; i <= n; ++i) {
    p[i] = std::log10(h / i);
    sum += h / i;
  }
  if (sum > 1) {
    // The table is emptied before the throw, because a filled one would count as ready on the next
    // call. The suggested limit h / sum depends on n alone: for n = 2 it is 1 / 1.5, about 0.667.
    p.clear();
    std::fprintf(stderr, QM_FMT("The heterozygosity value is set too high, please reduce it to below %g\n"),
                 h / sum);
    throw RuntimeError(ERRTXT("Invalid sum of priors"));
  }
  p[0] = std::log10(1 - sum);
  return p;
}

// Scores a site and decides whether it is emitted. A positive return is the number of ALTs that
// passed, -1 means emit the site although no ALT passed, and 0 means emit nothing. When no sample
// has likelihoods it returns 0 and leaves *qual untouched. The model's result stays in acResult,
// where writeVariant hands it to the annotators, so the two calls for a site must follow each
// other.
int VariantCallAlgo::Engine::calcQual(const Allele& ref, std::vector<Allele>& alts,
                                      const std::vector<GenotypeLikelihoods>& gls, double* qual, int mode,
                                      double call, double emitThreshold, int model, bool snpPrior) {
  int n = 0, common = -1;
  bool mixed = false;
  // n adds up the ploidies of the samples that have likelihoods: two such diploid samples and one
  // without give 4. The diploid model is chosen only when all the counted samples have ploidy 2.
  for (const auto& g : gls) {
    if (g.likelihoods.empty()) continue;
    n += g.ploidy;
    if (common < 0) common = g.ploidy;
    else if (common != g.ploidy) mixed = true;
  }
  if (n == 0) return 0;
  int a = static_cast<int>(alts.size());
  if (model == kModelMultinomial) {
    std::vector<double> pc(a + 1);
    pc[0] = refPseudoCount;
    for (int i = 1; i <= a; ++i) pc[i] = alts[i - 1].len == ref.len ? snpPseudoCount : indelPseudoCount;
    FrequencyEMACModel::compute(a, gls, pc, acResult);
  } else {
    const std::vector<double>& p = priors(n, snpPrior);
    if (!mixed && common == 2)
      MultiAllelicDiploidACModel::compute(a, gls, p, acResult);
    else
      MultiAllelicACModel::compute(a, gls, p, acResult);
  }
  int passing = 0;
  for (int i = 0; i < a && i < static_cast<int>(acResult.log10PAlleleZero.size()); ++i) {
    // A log10 probability of -3.5 that the ALT is absent scores 35 and passes a threshold of 30. A
    // failing ALT is cut to length 0, not erased, so the other ALTs keep their indices into the
    // likelihoods.
    if (-10.0 * acResult.log10PAlleleZero[i] > emitThreshold) {
      ++passing;
    } else if (mode != kEmitGvcf && !given) {
      alts[i].len = 0;
    }
  }
  // The lower of the two thresholds decides: with 30 and 10, a quality of 15 is not below.
  auto below = [&](double q) { return q < call && q < emitThreshold; };
  if (passing > 0) {
    double q = -10.0 * acResult.log10PosteriorAC0;
    *qual = q;
    if (mode == kEmitAll) return passing;
    return below(q) ? 0 : passing;
  }
  // Without a passing ALT the quality rates the confidence that the site is reference, taken from
  // the probability of a nonzero ALT count. With given alleles it remains the variant score.
  double q = given ? -10.0 * acResult.log10PosteriorAC0 : -10.0 * acResult.log10PosteriorACgt0;
  *qual = q;
  if (mode == kEmitAll) return -1;
  if (below(q)) return 0;
  return mode == kEmitConfident ? -1 : 0;
}

void VariantCallAlgo::Engine::emitVariant(int pos, const Allele& ref, const std::vector<Allele>& alts,
                                          const std::vector<GenotypeLikelihoods>& gls,
                                          const std::list<Read*>* pileup, double qual,
                                          const std::vector<ReadClip>* readClips, const double* readLikelihoods) {
  writeVariant(*this, ctx->shard.contig, pos, ref, alts, gls, qual, pileup, readClips, readLikelihoods,
               windowStart, windowEnd, &windowBases, dbsnpRecords);
}

// Builds the record in the engine's reusable one, which is why both exits clear it. Site and
// genotype fields are filled before the annotators run, as these work on the same record and
// context.
void VariantCallAlgo::Engine::writeVariant(Engine& e, const char* contig, int pos, const Allele& ref,
                                           const std::vector<Allele>& alts,
                                           const std::vector<GenotypeLikelihoods>& gls, double qual,
                                           const std::list<Read*>* pileup, const std::vector<ReadClip>* readClips,
                                           const double* readLikelihoods, uint32_t windowStart,
                                           uint32_t windowEnd, const std::vector<char>* windowBases,
                                           const std::vector<const VCFCache::Event*>& dbsnpRecords) {
  static TimerStat* annotateTimer = get_timer("annotate");
  std::vector<GenotypeLikelihoods> likelihoods(gls);  // fillGenotypes empties the uninformative ones
  AnnotationContext c;
  c.chrom = contig;
  c.pos = static_cast<uint32_t>(pos);
  c.ref = &ref;
  c.alleles = &alts;
  c.qual = qual;
  c.likelihoods = &likelihoods;
  c.pileup = pileup;
  c.readClips = readClips;
  c.readLikelihoods = readLikelihoods;
  c.acResult = &e.acResult;
  c.windowStart = windowStart;
  c.windowEnd = windowEnd;
  c.windowBases = windowBases;
  c.samples = &e.owner.sampleNames;
  c.sampleIds = &e.owner.sampleIds;
  c.sampleIndex = &e.owner.sampleIndex;
  c.variantType = variant_type(ref, alts);
  VCFRecord& rec = e.record;
  {
    TimerScope scope(annotateTimer);
    c.fillSite(rec);
    c.fillGenotypes(rec);
    c.annotateDbsnp(rec, dbsnpRecords);
    for (const auto& a : e.owner.annotators) a->annotate(rec, c);
    if (e.callConf > qual) rec.filters.insert("LowQual");
  }
  if (!e.writesRecordAt(rec.pos)) {
    // The block open at the shard's edge goes on in the neighbouring shard
    // past this call, which that shard writes: the writer joins the block's
    // two parts exactly as one shard would have written it.
    e.emit(rec);
    rec.clear();
    return;
  }
  e.writeRecord(rec, windowStart, windowEnd, windowBases);
  rec.clear();
}

// Writes a record and leaves the block in its variant state, marked by end < start. A record at
// 100 with a three-base REF sets end = 100, start = 103 and ref to the base at 103, or '.' when
// the window does not hold it. The open block is flushed first so that the lines stay in position
// order.
void VariantCallAlgo::Engine::writeRecord(VCFRecord& rec, uint32_t windowStart, uint32_t windowEnd,
                                          const std::vector<char>* windowBases) {
  if (block.start < block.end) {
    flushGQBlock();
  } else if (headUnset()) {
    empty_block(headBlock, rec.pos);
  }
  emit(rec);
  block.reset();
  block.gqLow = block.gqHigh = -1;
  block.end = rec.pos;
  block.start = rec.end;
  uint32_t at = static_cast<uint32_t>(rec.end);
  block.ref.push_back(windowBases && at >= windowStart && at < windowEnd && at - windowStart < windowBases->size()
                          ? (*windowBases)[at - windowStart]
                          : '.');
}

// The first block closed in a shard becomes the head and is not written, because the previous
// shard's tail may join it; later ones go to the part file. The end is saved before the swap,
// which replaces the block's own, so that the emptied block still marks how far the shard has
// come.
void VariantCallAlgo::Engine::flushGQBlock() {
  int32_t oldEnd = block.end;
  if (headUnset()) {
    std::swap(headBlock, block);
  } else if (partWriter) {
    emitGQBlock(block);
  }
  empty_block(block, oldEnd);
}

namespace {

const std::string& first_sample(const std::vector<std::string>& names) {
  static const std::string none;
  return names.empty() ? none : names[0];
}

}  // namespace

void VariantCallAlgo::Engine::emitGQBlock(GQBlock& b) {
  VCFRecord rec = VCFRecord::fromGQBlock(b, ctx->shard.contig, first_sample(owner.sampleNames));
  emit(rec);
}

// Reserves an upper bound of the line's length in the compressor and commits only the bytes used.
// When the handle is not BGZF or gives no space, the line is built as text instead.
void VariantCallAlgo::Engine::writeGQBlockLine(GQBlock& b) {
  if (!partWriter) return;
  const std::string_view chrom = ctx->shard.contig;
  const std::string& sample = first_sample(owner.sampleNames);
  // Most lines are written straight into the compressor's block, not built
  // apart and copied there.
  char* at = partBgzf_ ? partBgzf_->writeSpace(gq_block_line_bound(b, chrom, sample, owner.sampleNames)) : nullptr;
  if (at) {
    char* end = put_gq_block_line(at, b, chrom, sample, owner.sampleNames);
    // A failed write stays in the handle's error.
    (void)partBgzf_->commitSpace(static_cast<size_t>(end - at));
    lineWritten(partBgzf_, b.start, b.end);
    return;
  }
  thread_local std::string text;
  text.clear();
  append_gq_block_line(text, b, chrom, sample, owner.sampleNames);
  writeLine(text, b.start, b.end);
}

// Adds the positions [pos, end) to the open block and starts a new one wherever the GQ leaves its
// band. The arrays begin at pos, and likelihoods holds ploidy + 1 log10 values per position.
// Positions already covered by a block or a variant are skipped.
Locus VariantCallAlgo::Engine::addRefConfidence(Locus pos, Locus end, const char* refBases, const int* depths,
                                                const double* likelihoods, int ploidy) {
  GQBlock& b = block;
  const int genotypes = ploidy + 1;
  Locus from;  // first position not yet covered
  // The variant state: start is the first base past the variant. Its stored base is dropped, since
  // the same base comes again with refBases; beyond a gap the block starts at pos instead.
  if (b.end < b.start) {
    if (static_cast<Locus>(b.start) >= end) return static_cast<Locus>(b.start);
    b.end = b.start;
    b.ref.clear();
    if (static_cast<Locus>(b.start) < pos) {
      b.start = static_cast<int32_t>(pos);
      from = pos;
    } else {
      from = static_cast<Locus>(b.start);
    }
  } else {
    if (static_cast<Locus>(b.end) >= end) return static_cast<Locus>(b.start);
    if (static_cast<Locus>(b.end) < pos) {
      // A block covers consecutive positions only, so a gap closes it.
      if (b.start < b.end) flushGQBlock();
      b.start = static_cast<int32_t>(pos);
      from = pos;
    } else {
      from = static_cast<Locus>(b.end);
    }
  }
  // The arrays move along with pos: if the block already reaches 120 and pos is 100, a diploid
  // call skips 20 depths and bases and 60 likelihoods.
  if (from > pos) {
    Locus skip = from - pos;
    refBases += skip;
    depths += skip;
    likelihoods += static_cast<size_t>(skip) * genotypes;
    pos = from;
  }
  const std::vector<int>& bands = *gqBands;
  auto firstAbove = [&bands](int gq) {
    size_t k = 0;
    while (k < bands.size() && bands[k] <= gq) ++k;
    return k;
  };
  // GQ is capped at 99, so a table of 100 entries replaces the search for nearly every lookup. It
  // is built once, so the bands must not change afterwards.
  if (bandAbove_.empty()) {
    bandAbove_.resize(100);
    for (int gq = 0; gq < 100; ++gq) bandAbove_[static_cast<size_t>(gq)] = static_cast<int>(firstAbove(gq));
  }
  // The depths and bases of a stretch go onto the block at once, before
  // the block is written and at the end, not one push per position.
  const char* stretchBases = refBases;
  const int* stretchDepths = depths;
  // Diploid calls, the usual case, get their genotype loops unrolled.
  auto run = [&](auto fixed) {
    constexpr int kFixed = decltype(fixed)::value;
    const int g = kFixed ? kFixed : genotypes;
    // Per genotype the least scaled likelihood of the stretch: rounding
    // keeps the order of values, so the rounded least is the least of the
    // rounded values, and each stretch rounds once, not every position.
    double fixedLeast[kFixed ? kFixed : 1];
    if (!kFixed) plLeast_.resize(static_cast<size_t>(g));
    double* const least = kFixed ? fixedLeast : plLeast_.data();
    std::fill(least, least + g, INFINITY);
    bool open = false;  // positions since the last fold
    // Lowers the block's PLs to the least values seen since the last fold. It has to run before a
    // flush, or the stretch would be missing from the block being closed, and once more after the
    // last position. The open flag keeps it from filling the PLs of a block with no positions.
    auto fold = [&] {
      if (!open) return;
      open = false;
      if (b.pl.empty()) b.pl.assign(g, INT_MAX);
      for (int k = 0; k < g; ++k) {
        const double v = least[k];
        least[k] = INFINITY;
        int32_t iv;
        if (v >= 0 && v < 2147483647.0) {
          // std::round, half away from zero, without the library call: the
          // truncation and the fraction left are exact for these values.
          const int64_t t = static_cast<int64_t>(v);
          const int64_t r = v - static_cast<double>(t) >= 0.5 ? t + 1 : t;
          if (r >= 2147483647) continue;
          iv = static_cast<int32_t>(r);
        } else {
          const double w = std::round(v);
          // Written as a negation so that NaN is skipped too, along with infinity, the value left
          // when a genotype had no usable likelihood.
          if (!(w < 2147483647.0)) continue;
          iv = w < -2147483648.0 ? INT_MIN : static_cast<int32_t>(w);
        }
        if (iv < b.pl[k]) b.pl[k] = iv;
      }
    };
    for (Locus i = pos; i < end; ++i, ++refBases, ++depths, likelihoods += g) {
      double best = -INFINITY, second = -INFINITY;
      for (int k = 0; k < g; ++k) {
        double v = likelihoods[k];
        if (v > best) {
          second = best;
          best = v;
        } else if (v > second) {
          second = v;
        }
      }
      // GQ is the distance between the two best genotypes, truncated, while PLs are rounded: log10
      // values 0, -1.25 and -9 give a GQ of 12 and PLs of 0, 13 and 90. A tie for the best gives
      // 0.
      double raw = (second - best) * -10.0;
      int gq = raw >= 99 ? 99 : static_cast<int>(raw);
      if (gq < b.gqLow || gq >= b.gqHigh) {
        // The closing block must be complete before it is flushed: its PLs folded, its end set,
        // and the pending depths and bases appended. Only then does the new stretch begin at i. A
        // block that starts at i has nothing to flush.
        fold();
        b.end = static_cast<int32_t>(i);
        b.dp.insert(b.dp.end(), stretchDepths, depths);
        b.ref.insert(b.ref.end(), stretchBases, refBases);
        stretchDepths = depths;
        stretchBases = refBases;
        if (static_cast<Locus>(b.start) < i) flushGQBlock();
        const size_t k =
            gq >= 0 && gq < 100 ? static_cast<size_t>(bandAbove_[static_cast<size_t>(gq)]) : firstAbove(gq);
        b.gqHigh = k < bands.size() ? bands[k] : kTopBound;
        b.gqLow = k == 0 ? 0 : bands[k - 1];
        b.start = static_cast<int32_t>(i);
      }
      b.gq.push_back(gq);
      open = true;
      // NaN (no likelihoods) is never the least, as it never was a PL.
      for (int k = 0; k < g; ++k) {
        const double v = (likelihoods[k] - best) * -10.0;
        if (v < least[k]) least[k] = v;
      }
    }
    fold();
  };
  if (genotypes == 3)
    run(std::integral_constant<int, 3>{});
  else
    run(std::integral_constant<int, 0>{});
  b.dp.insert(b.dp.end(), stretchDepths, depths);
  b.ref.insert(b.ref.end(), stretchBases, refBases);
  b.end = static_cast<int32_t>(end);
  return end;
}

// Throws when the REF of a given site contradicts the reference; ctx->reference must be set. Case
// is ignored, so REF ACN agrees with "act", while G against A fails. The message adds 1 to the
// zero-based start.
void VariantCallAlgo::Engine::checkGivenRef(const VCFCache::Event& record) {
  const char* ref = record.column(1);
  const uint32_t len = record.columnLength(1);
  if (len > 2 && ref[0] == '<' && ref[len - 1] == '>') return;  // symbolic: no bases to hold
  givenRefBases_.resize(len);
  int n = ctx->reference->fetch(ctx->shard.contig, record.start, record.start + len, givenRefBases_.data());
  // Fewer bases than REF has, as at the contig's end, already count as a mismatch.
  bool same = n == static_cast<int>(len);
  // Only two different plain bases disagree: N and the IUPAC codes may stand
  // for either.
  auto plain = [](char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; };
  for (uint32_t i = 0; same && i < len; ++i) {
    char a = static_cast<char>(std::toupper(static_cast<unsigned char>(ref[i])));
    char b = static_cast<char>(std::toupper(static_cast<unsigned char>(givenRefBases_[i])));
    same = a == b || !plain(a) || !plain(b);
  }
  if (!same)
    throw RuntimeError(ERRFMT("%s: the REF %.*s of the given site %s:%u does not match the reference\n",
                              owner.name.c_str(), static_cast<int>(len), ref, record.line, record.start + 1));
}
