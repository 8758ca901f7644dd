#include "algo/metrics/coverage_engine.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <functional>

#include "algo/metrics/metrics_file.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "reads/read_clip.h"

namespace {

// Base letter -> counter: A C G T N and D in either case; anything else is N.
struct LetterTable {
  uint8_t field[256];
  LetterTable() {
    std::fill(std::begin(field), std::end(field), uint8_t(SiteCounts::kN));
    const char* letters = "ACGTND";
    for (int i = 0; letters[i]; ++i) {
      field[uint8_t(letters[i])] = uint8_t(SiteCounts::kA + i);
      field[uint8_t(letters[i] | 0x20)] = uint8_t(SiteCounts::kA + i);
    }
  }
};

const LetterTable& letter_table() {
  static const LetterTable table;
  return table;
}

inline bool is_acgt(char c) {
  switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'a': case 'c': case 'g': case 't':
      return true;
    default:
      return false;
  }
}

void append_int(std::string& s, int64_t v) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* p = e;
  const bool negative = v < 0;
  uint64_t u = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  do {
    *--p = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (negative) *--p = '-';
  s.append(p, size_t(e - p));
}

// total / count with two decimals: std::to_chars rounds the double as
// "%.2f" does, without printf's parsing of a format per call.
void append_mean2(std::string& s, int64_t total, int64_t count) {
  char buf[64];
  const double mean = count > 0 ? double(total) / double(count) : 0.0;
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mean, std::chars_format::fixed, 2);
  (void)ec;  // 64 characters hold any depth
  s.append(buf, end);
}

}  // namespace

CoverageMetrics::Engine::~Engine() {
  if (part_) std::fclose(part_);
}

bool CoverageMetrics::Engine::Walk::start(Read* r, Locus begin, Locus limit) {
  read = r;
  unsigned s = begin, e = limit;
  r->clipAdapterSpan(s, e);
  has = false;
  if (s >= e) return false;
  r->initBlockIter(it, s, e, Read::SNP | Read::DEL);
  return next();
}

bool CoverageMetrics::Engine::Walk::next() {
  while (read->nextBlock(it)) {
    if (!(it.type & (Read::SNP | Read::DEL)) || it.end <= it.start) continue;
    from = it.start;
    q = it.qstart;
    return has = true;
  }
  return has = false;
}

void CoverageMetrics::Engine::Walk::skipTo(Locus z) {
  if (it.type == Read::SNP) q += z - from;
  from = z;
  if (from >= it.end) next();
}

bool CoverageMetrics::Engine::passesMapQual(const Read& r) const {
  const Settings& s = owner_.settings();
  return r.mapq >= s.minMapQual && r.mapq <= s.maxMapQual;
}

void CoverageMetrics::Engine::countBlock(const Walk& w, Locus from, Locus to) {
  Read& r = *w.read;
  if (!r.rg || !passesMapQual(r)) return;
  const Settings& s = owner_.settings();
  SiteCounts* sites = sites_[size_t(r.rg->index)].data();
  if (w.it.type == Read::DEL) {
    if (s.ignoreDelSites) return;
    const int32_t depth = s.includeDel ? 1 : 0;
    for (Locus p = from; p < to; ++p) {
      sites[p - begin_].n[SiteCounts::kD] += 1;
      sites[p - begin_].n[SiteCounts::kDepth] += depth;
    }
    return;
  }
  // A record without stored bases has none to count past its length.
  const uint32_t first = w.q + (from - w.from);
  if (first >= uint32_t(r.len) || from >= to) return;
  const uint32_t count = std::min<uint32_t>(to - from, uint32_t(r.len) - first);
  const uint8_t* quals = r.getQuals() + first;
  const uint8_t* bases = r.getBases() + first;
  SiteCounts* c = sites + (from - begin_);
  const uint8_t* field = letter_table().field;
  const int lo = s.minBaseQual, hi = s.maxBaseQual;
  for (uint32_t i = 0; i < count; ++i) {
    const int q = quals[i];
    if (q < lo || q > hi) continue;
    c[i].n[field[bases[i]]] += 1;
    c[i].n[SiteCounts::kDepth] += 1;
  }
}

void CoverageMetrics::Engine::countOverlap(const Walk& a, const Walk& b, Locus from, Locus to) {
  const bool aPass = a.read->rg && passesMapQual(*a.read), bPass = b.read->rg && passesMapQual(*b.read);
  if (!aPass && !bPass) return;
  const Settings& s = owner_.settings();
  const uint8_t* aBases = a.read->getBases();
  const uint8_t* bBases = b.read->getBases();
  const uint8_t* aQuals = a.read->getQuals();
  const uint8_t* bQuals = b.read->getQuals();
  const uint8_t* field = letter_table().field;
  SiteCounts* aSites = aPass ? sites_[size_t(a.read->rg->index)].data() : nullptr;
  SiteCounts* bSites = bPass ? sites_[size_t(b.read->rg->index)].data() : nullptr;
  const int lo = s.minBaseQual, hi = s.maxBaseQual;
  for (Locus p = from; p < to; ++p) {
    const uint32_t ao = a.q + (p - a.from), bo = b.q + (p - b.from);
    if (ao >= uint32_t(a.read->len) || bo >= uint32_t(b.read->len)) break;
    if (aBases[ao] != bBases[bo]) continue;
    SiteCounts* c = nullptr;
    if (aPass && aQuals[ao] >= lo && aQuals[ao] <= hi)
      c = aSites + (p - begin_);
    else if (bPass && bQuals[bo] >= lo && bQuals[bo] <= hi)
      c = bSites + (p - begin_);
    if (!c) continue;
    // The mates agree on the base: either one's letter is the other's.
    c->n[field[aBases[ao]]] += 1;
    c->n[SiteCounts::kDepth] += 1;
  }
}

void CoverageMetrics::Engine::countReads(const std::list<Read*>& reads, Locus begin, Locus limit) {
  Walk w;
  for (Read* r : reads) {
    if (!passesMapQual(*r)) continue;
    for (bool more = w.start(r, begin, limit); more; more = w.next()) countBlock(w, w.from, w.it.end);
  }
}

void CoverageMetrics::Engine::countMatePairs(const std::list<Read*>& pairs, Locus begin, Locus limit) {
  const int32_t countType = owner_.settings().countType;
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* first = *it++;
    if (it == pairs.end()) break;
    Read* second = *it++;
    Walk a, b;
    a.start(first, begin, limit);
    b.start(second, begin, limit);
    const bool firstOnly = countType == 1 || first->pos == second->pos;
    while (a.has || b.has) {
      // Deletions are never shared: each read's count whole.
      if (a.has && a.it.type == Read::DEL) {
        countBlock(a, a.from, a.it.end);
        a.next();
        continue;
      }
      if (b.has && b.it.type == Read::DEL) {
        countBlock(b, b.from, b.it.end);
        b.next();
        continue;
      }
      if (!b.has || (a.has && a.it.end <= b.from)) {
        countBlock(a, a.from, a.it.end);
        a.next();
        continue;
      }
      if (!a.has || b.it.end <= a.from) {
        countBlock(b, b.from, b.it.end);
        b.next();
        continue;
      }
      const Locus m = std::max(a.from, b.from), z = std::min(a.it.end, b.it.end);
      countBlock(a, a.from, m);
      countBlock(b, b.from, m);
      if (firstOnly) {
        Walk at = a;
        at.skipTo(m);
        countBlock(at, m, z);
      } else {
        Walk am = a, bm = b;
        am.q += m - a.from;
        am.from = m;
        bm.q += m - b.from;
        bm.from = m;
        countOverlap(am, bm, m, z);
      }
      a.skipTo(z);
      b.skipTo(z);
    }
  }
}

void CoverageMetrics::Engine::prepare() {
  Algo::Engine::prepare();
  stats_ = CoverageStats();
  lines_.clear();
  if (owner_.settings().omitBaseOutput) return;
  FailureCleanup::Creating creating;
  partFile_ = tempfile(owner_.outputPath(), 0);
  part_ = std::fopen(partFile_.c_str(), "w");
  if (!part_) throw RuntimeError(owner_.name + ": Cannot open file " + partFile_ + ", " + std::strerror(errno));
}

void CoverageMetrics::Engine::exec(Locus stepBegin, Locus stepEnd) {
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* overlapTimer = get_timer("find_overlaps");
  static TimerStat* docTimer = get_timer("doc");
  // Reads ending before this step are of no further use: the read source
  // may let them go.
  begin = stepEnd;
  begin_ = stepBegin;
  const size_t width = stepEnd - stepBegin;
  const size_t groups = owner_.keys_.size();
  sites_.resize(groups);
  for (auto& v : sites_) v.assign(width, SiteCounts());
  ref_.resize(width);
  int n;
  {
    TimerScope t(refTimer);
    n = ctx->reference->fetch(ctx->shard.contig, stepBegin, stepEnd, ref_.data());
  }
  if (n < 1) return;
  const Locus limit = std::min<Locus>(stepEnd, stepBegin + Locus(n));
  reads_.clear();
  pairs_.clear();
  {
    TimerScope t(fetchTimer);
    ctx->reads->getReads(stepBegin, limit, owner_.settings().readMask, reads_);
  }
  if (owner_.settings().countType != 0) {
    TimerScope t(overlapTimer);
    extract_overlapping_mates(reads_, pairs_);
  }
  {
    TimerScope t(docTimer);
    countReads(reads_, stepBegin, limit);
    countMatePairs(pairs_, stepBegin, limit);
  }
  for (Locus p = stepBegin; p < limit; ++p) processPosition(p, ref_[p - stepBegin]);
  flushLines(false);
}

void CoverageMetrics::Engine::processPosition(Locus p, char refBase) {
  const Settings& s = owner_.settings();
  if (!s.includeRefN && !is_acgt(refBase)) return;
  const size_t i = p - begin_;
  int64_t total = 0;
  for (const auto& rg : sites_) total += rg[i].n[SiteCounts::kDepth];
  stats_.loci += 1;
  stats_.total += total;
  const auto& partitions = owner_.partitions();
  groupSites_.resize(partitions.size());
  for (size_t pi = 0; pi < partitions.size(); ++pi) {
    auto& g = groupSites_[pi];
    g.assign(partitions[pi].groups.size(), SiteCounts());
    for (size_t rg = 0; rg < sites_.size(); ++rg) {
      SiteCounts& to = g[size_t(partitions[pi].groupOf[rg])];
      for (int f = 0; f < SiteCounts::kFields; ++f) to.n[f] += sites_[rg][i].n[f];
    }
  }
  if (part_) {
    lines_ += ctx->shard.contig;
    lines_ += ':';
    append_int(lines_, int64_t(p) + 1);
    lines_ += '\t';
    append_int(lines_, total);
    for (const auto& part : partitions) {
      const size_t ng = part.groups.size();
      if (ng == 1) {
        lines_ += '\t';
        append_int(lines_, total);
        lines_ += ".00";
      } else {
        lines_ += '\t';
        append_mean2(lines_, total, int64_t(ng));
      }
    }
    for (size_t pi = 0; pi < partitions.size(); ++pi) {
      for (const SiteCounts& c : groupSites_[pi]) {
        lines_ += '\t';
        append_int(lines_, c.n[SiteCounts::kDepth]);
        if (!s.printBaseCounts) continue;
        const char* items[] = {"\tA:", " C:", " G:", " T:", " N:"};
        for (int k = 0; k < 5; ++k) {
          lines_ += items[k];
          append_int(lines_, c.n[SiteCounts::kA + k]);
        }
        lines_ += ' ';
        if (s.includeDel) {
          lines_ += "D:";
          append_int(lines_, c.n[SiteCounts::kD]);
        }
      }
    }
    lines_ += '\n';
  }
  const DepthBins& bins = owner_.bins();
  for (size_t pi = 0; pi < partitions.size(); ++pi) {
    const auto& g = groupSites_[pi];
    auto& hists = stats_.groups[partitions[pi].mask];
    if (hists.empty()) {
      hists.resize(g.size());
      for (auto& h : hists) h.bind(&bins);
    }
    for (size_t k = 0; k < g.size(); ++k) hists[k].add(g[k].n[SiteCounts::kDepth]);
    if (s.omitLocusStat) continue;
    rankDepths_.clear();
    for (const SiteCounts& c : g) rankDepths_.push_back(c.n[SiteCounts::kDepth]);
    std::sort(rankDepths_.begin(), rankDepths_.end(), std::greater<int32_t>());
    auto& ranks = stats_.ranks[partitions[pi].mask];
    if (ranks.empty()) {
      ranks.resize(g.size());
      for (auto& h : ranks) h.bind(&bins);
    }
    for (size_t r = 0; r < rankDepths_.size(); ++r) ranks[r].add(rankDepths_[r]);
  }
}

void CoverageMetrics::Engine::flushLines(bool all) {
  if (!part_ || (!all && lines_.size() < (1u << 16))) return;
  // A short write leaves the stream's error set; done reports it.
  (void)std::fwrite(lines_.data(), 1, lines_.size(), part_);
  lines_.clear();
}

std::unique_ptr<Algo::Result> CoverageMetrics::Engine::done() {
  auto result = std::make_unique<Result>();
  if (part_) {
    flushLines(true);
    const int err = metrics_close(part_);
    part_ = nullptr;
    if (err) throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", partFile_.c_str(), std::strerror(err)));
    result->partFile = partFile_;
  }
  result->stats = std::move(stats_);
  stats_ = CoverageStats();
  return result;
}
