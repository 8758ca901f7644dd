#include "algo/sv/sv_solver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record_writer.h"
#include "vcf/vcf_writer.h"

namespace {

const OptionDef kOptions[] = {
    {"vcf", required_argument, 'v', "Input VCF file\n"},
    {"min_support", required_argument, 0, nullptr},
    {"min_match", required_argument, 0, nullptr},
    {"max_insertion", required_argument, 0, nullptr},
    {"max_overlap", required_argument, 0, nullptr},
    {"dump_matches", no_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The records are read window by window along each contig.
constexpr uint32_t kLoadWindow = 1000;

TemplateAlgoBuilder<SVSolver> svsolver_builder("SVSolver");

// A breakend allele: at least two characters, a '.' at either end.
bool isBreakendAllele(std::string_view a) { return a.size() >= 2 && (a.front() == '.' || a.back() == '.'); }

// Calls fn(i, text) for every comma-separated field of s.
template <class Fn>
void forEachField(std::string_view s, Fn&& fn) {
  int i = 0;
  for (size_t from = 0;; ++i) {
    const size_t comma = s.find(',', from);
    fn(i, s.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) return;
    from = comma + 1;
  }
}

// A whole decimal integer (sign allowed); false for anything else (".", "").
bool parseCount(std::string_view s, long& v) {
  if (s.empty() || s.size() > 18) return false;
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return false;
  long x = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    x = x * 10 + (s[i] - '0');
  }
  v = s[0] == '-' ? -x : x;
  return true;
}

}  // namespace

bool SVSolver::Breakend::operator<(const Breakend& o) const {
  if (int c = contig.compare(o.contig)) return c < 0;
  if (start != o.start) return start < o.start;
  if (end != o.end) return end < o.end;
  return altIndex < o.altIndex;
}

SVSolver::SVSolver(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                     "         --algo %s [algo_options] output.vcf[.gz]\n\n"),
              kOptions);
    return;
  }
  parseOptions(argc, argv);
  // The solver reads no sequence: only the lengths of the contigs its
  // input's header does not list.
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  if (inputPath.empty()) throw InvalidArgument(name + ": missing input file");
  // The output is written while the input is read again: neither may be
  // the other or its index.
  claimInput(inputPath, "input VCF");
  claimVcfOutputWithIndex(outputPath);
  input_ = std::make_unique<VCFCache>(inputPath.c_str(), GenomeIndex::Param{});
  // Records are copied into the output: one the header does not describe
  // would make an output other tools cannot read.
  input_->holdRecordsToHeader();
  // The breakends are paired by their haplotypes: a file whose caller wrote
  // none would pair nothing and look like a run that found no mates.
  VCFHeader header;
  input_->readHeader(header);
  const char *number, *type, *description;
  if (!header.getInfo("BNDHAP", &number, &type, &description))
    throw InvalidArgument(name + ": input vcf " + inputPath +
                          " does not define INFO/BNDHAP, the breakend haplotypes that are paired");
  // A contig of unknown length could not be walked.
  (void)inputContigs(*input_, header, nullptr);
}

SVSolver::~SVSolver() = default;

void SVSolver::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'v') idx = 0;
    else if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    const char* o = opt.c_str();
    // Whole numbers only: a seed of length 0 would match everywhere and a
    // negative window has no meaning.
    if (opt == "vcf") inputPath = optarg;
    else if (opt == "min_support") min_support = option_int32(name, o, optarg);
    else if (opt == "min_match") min_match = option_int32(name, o, optarg, 1);
    else if (opt == "max_insertion") max_insertion = option_int32(name, o, optarg, 0);
    else if (opt == "max_overlap") max_overlap = option_int32(name, o, optarg, 0);
    else if (opt == "dump_matches") dump_matches = true;
  }
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  // A second word would be a file the run never writes: refused, as by
  // every algo, rather than dropped.
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  outputPath = argv[optind];
}

void SVSolver::start() { Algo::start(); }

void SVSolver::finish() {
  if (ctx->mode == kModeHelp) return;
  load();
  solve();
  save();
}

void SVSolver::merge(const Shard&, std::unique_ptr<Algo::Result> result) { result.reset(); }

std::unique_ptr<Algo::Engine> SVSolver::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

char SVSolver::compIupac(char c) {
  switch (c) {
    case 'A': case 'a': return 'T';
    case 'T': case 't': return 'A';
    case 'C': case 'c': return 'G';
    case 'G': case 'g': return 'C';
    case 'R': case 'r': return 'Y';
    case 'Y': case 'y': return 'R';
    case 'K': case 'k': return 'M';
    case 'M': case 'm': return 'K';
    case 'B': case 'b': return 'V';
    case 'V': case 'v': return 'B';
    case 'D': case 'd': return 'H';
    case 'H': case 'h': return 'D';
    case 'S': case 's': return 'S';
    case 'W': case 'w': return 'W';
    case '=': return '=';
    default: return 'N';
  }
}

std::string SVSolver::revCompIupac(const std::string& s) {
  std::string out(s.size(), 'N');
  for (size_t i = 0; i < s.size(); ++i) out[s.size() - 1 - i] = compIupac(s[i]);
  return out;
}

bool SVSolver::isTandemRepeat(const std::string& text) const {
  const int64_t n = static_cast<int64_t>(text.size());
  if (n < repeatMinCopies) return false;
  const int64_t maxUnit = std::min(n / repeatMinCopies, repeatMaxUnit);
  for (int64_t u = 1; u <= maxUnit; ++u) {
    const int64_t limit = std::min(n, std::max(repeatMinLength, repeatMinCopies * u));
    int64_t copies = 1;
    for (int64_t off = u; off < limit; off += u) {
      const int64_t len = std::min(u, n - off);
      if (text.compare(static_cast<size_t>(off), static_cast<size_t>(len), text, 0, static_cast<size_t>(len)) != 0)
        break;
      ++copies;
    }
    if (copies >= repeatMinCopies && u * copies >= repeatMinLength) return true;
  }
  return false;
}

std::vector<Contig> SVSolver::inputContigs(VCFCache& cache, const VCFHeader& header,
                                          std::vector<Contig>* unlisted) const {
  std::set<std::string_view> listed;
  const std::map<std::string, std::vector<Contig>> groups = header.getContigMap();
  for (const auto& group : groups)
    for (const Contig& c : group.second) listed.insert(c.name);
  std::vector<Contig> reference;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(reference, ids);
  std::vector<Contig> contigs = cache.getContigs();
  for (Contig& c : contigs) {
    // The index stores no lengths: a contig the header lists got its
    // length from there, and a header need not list its contigs at all.
    if (c.end != 0 || listed.count(c.name)) continue;
    auto it = ids.find(c.name);
    if (it != ids.end()) {
      c.end = reference[static_cast<size_t>(it->second)].end;
      if (unlisted) unlisted->push_back(c);
    } else if (cache.holdsRecords(c.name)) {
      throw InvalidArgument(name + ": input vcf " + inputPath + " has records on contig " + c.name +
                            ", which neither its header nor the reference lists");
    }
  }
  return contigs;
}

template <class Fn>
void SVSolver::forEachRecord(VCFCache& cache, const std::vector<Contig>& contigs, Fn&& fn) {
  std::vector<const VCFEvent*> events;
  for (const Contig& contig : contigs) {
    cache.setContig(contig.name);
    fn.beginContig(contig.name);
    // A record may start right past the last base (a breakend at the
    // contig's end): the last window takes that position too.
    const uint64_t last = std::min<uint64_t>(uint64_t(contig.end) + 1, 0xFFFFFFFFu);
    for (uint64_t s = contig.start; s < last; s += kLoadWindow) {
      const Locus from = static_cast<Locus>(s);
      const Locus to = static_cast<Locus>(std::min<uint64_t>(s + kLoadWindow, last));
      cache.advance(from, to);
      events.clear();
      cache.fetch(from, to, events);
      // A record spanning the window's end is taken by the window of its start only.
      for (const VCFEvent* ev : events)
        if (ev->start >= from && ev->start < to) fn.record(*ev);
    }
    // Nothing past the end goes unwritten: a header's length holds its
    // records to it as they are read, but the reference's, taken for a
    // contig the header does not list, may be another genome's.
    if (last < 0xFFFFFFFFu) {
      cache.advance(static_cast<Locus>(last), 0xFFFFFFFFu);
      events.clear();
      cache.fetch(static_cast<Locus>(last), 0xFFFFFFFFu, events);
      for (const VCFEvent* ev : events)
        if (ev->start >= last)
          throw InvalidArgument(name + ": input vcf " + inputPath + " has a record at " + contig.name + ":" +
                                std::to_string(ev->start + 1) + ", past the end of " + contig.name + " (" +
                                std::to_string(contig.end) + " bases)");
    }
    fn.endContig();
  }
}

void SVSolver::loadRecord(const VCFEvent& ev, int nsamples) {
  const std::string_view altColumn(ev.column(2), ev.columnLength(2));
  if (altColumn.empty() || altColumn == ".") return;
  std::vector<Breakend> found;
  forEachField(altColumn, [&](int i, std::string_view a) {
    if (!isBreakendAllele(a)) return;
    Breakend b;
    b.contig = ev.line;
    b.start = ev.start;
    b.end = ev.end;
    b.alt = a;
    b.altIndex = i;
    b.side = a.front() != '.' ? 1 : 0;
    found.push_back(std::move(b));
  });
  if (found.empty()) return;
  auto allele = [&](int i) -> Breakend* {
    for (Breakend& b : found)
      if (b.altIndex == i) return &b;
    return nullptr;
  };

  VCFFieldIterator it;
  for (it.init(&ev, -1); it.index >= 0; it.next()) {
    if (std::string_view(it.key, it.keyLen) != "BNDHAP" || !it.value) continue;
    forEachField(std::string_view(it.value, it.valueLen), [&](int i, std::string_view v) {
      Breakend* b = allele(i);
      if (!b) return;
      std::string_view h = v;
      const size_t bar = v.find('|');
      if (bar != std::string_view::npos) {
        h = v.substr(0, bar);
        b->cigar = v.substr(bar + 1);
      }
      const std::string inserted = b->alt.substr(1, b->alt.size() - 2);
      b->hap = b->side == 0 ? inserted + std::string(h) : revCompIupac(std::string(h) + inserted);
    });
    break;
  }
  for (int s = 0; s < nsamples; ++s) {
    for (it.init(&ev, s); it.index >= 0; it.next()) {
      if (std::string_view(it.key, it.keyLen) != "AD" || !it.value) continue;
      forEachField(std::string_view(it.value, it.valueLen), [&](int i, std::string_view v) {
        long count = 0;
        Breakend* b = i > 0 ? allele(i - 1) : nullptr;
        if (b && parseCount(v, count)) b->support = static_cast<int32_t>(b->support + count);
      });
      break;
    }
  }
  for (Breakend& b : found) {
    if (isTandemRepeat(b.hap) || static_cast<int64_t>(b.hap.size()) < min_match || b.support < min_support) continue;
    breakends.emplace(std::move(b), nullptr);  // an allele with a key already held stays out
  }
}

void SVSolver::load() {
  static TimerStat* timer = get_timer("svsolver_load");
  TimerScope scope(timer);
  VCFHeader header;
  input_->readHeader(header);
  const int nsamples = static_cast<int>(header.getSamples().size());
  struct Loader {
    SVSolver& solver;
    int nsamples;
    void beginContig(const char*) {}
    void record(const VCFEvent& ev) { solver.loadRecord(ev, nsamples); }
    void endContig() {}
  } loader{*this, nsamples};
  forEachRecord(*input_, inputContigs(*input_, header, nullptr), loader);
  input_.reset();
}

std::string SVSolver::mateAlt(const Adjacency& a, const Breakend& self) {
  const Breakend& mate = a.b1 == &self ? *a.b2 : *a.b1;
  const int d = a.shift;
  const int I1 = self.inserted();
  std::string joined;
  if (d >= 0) {
    joined.assign(1, static_cast<size_t>(I1) < self.hap.size() ? self.hap[I1] : 'N');
  } else if (I1 + d >= 0) {
    joined = self.hap.substr(static_cast<size_t>(I1 + d), static_cast<size_t>(1 - d));
  } else {
    const int len = -d - I1;
    const int from = mate.inserted() + d + I1;
    joined = revCompIupac(mate.hap.substr(static_cast<size_t>(std::max(from, 0)), static_cast<size_t>(len))) +
             self.hap.substr(0, static_cast<size_t>(I1 + 1));
  }
  const char bracket = mate.side == 0 ? '[' : ']';
  const int64_t offset = &mate == a.b1 ? a.offset1 : a.offset2;
  const int64_t matePos = std::max<int64_t>(1, int64_t(mate.start) + 1 + offset);
  // No cap on the length: a long contig name keeps its closing bracket.
  std::string matePart;
  matePart += bracket;
  matePart += mate.contig;
  matePart += ':';
  matePart += std::to_string(matePos);
  matePart += bracket;
  return self.side == 0 ? matePart + joined : revCompIupac(joined) + matePart;
}

void SVSolver::save() {
  static TimerStat* timer = get_timer("svsolver_save");
  TimerScope scope(timer);
  VCFCache cache(inputPath.c_str(), GenomeIndex::Param{});
  cache.holdRecordsToHeader();
  VCFHeader header;
  cache.readHeader(header);
  VCFWriter writer(name, GenomeIndex::Param{"vcf"});
  writer.open(outputPath.c_str());
  // The records are written in the input's order, its index's, which its
  // header need not list its contigs in, nor list them at all: the output's
  // header lists every contig of its records.
  std::vector<Contig> unlisted;
  const std::vector<Contig> contigs = inputContigs(cache, header, &unlisted);
  header.addUnlistedContigs(unlisted);
  writer.setContigs(contigs);
  header.orderContigs(contigs);
  header.addInfo("CIPOS", "2", "Integer", "\"Confidence interval around POS for imprecise variants\"");
  header.addInfo("BNDOVL", "A", "Integer", "\"Overlapped bases between breakend mates\"");
  writer.writeHeader(header);

  struct Saver {
    SVSolver& solver;
    VCFWriter& writer;
    std::string line;
    std::string alts;
    std::vector<int32_t> overlaps;
    void beginContig(const char* contig) { writer.beginContig(contig); }
    void endContig() { writer.closeContig(); }
    void record(const VCFEvent& ev) {
      const std::string_view altColumn(ev.column(2), ev.columnLength(2));
      bool paired = false;
      int32_t lo = 0, hi = 0;
      alts.clear();
      overlaps.clear();
      Breakend key;
      key.contig = ev.line;
      key.start = ev.start;
      key.end = ev.end;
      forEachField(altColumn, [&](int i, std::string_view a) {
        if (i) alts += ',';
        const Adjacency* adj = nullptr;
        if (isBreakendAllele(a)) {
          key.altIndex = i;
          auto it = solver.breakends.find(key);
          if (it != solver.breakends.end()) adj = it->second;
        }
        if (!adj) {
          alts += a;
          overlaps.push_back(0);
          return;
        }
        paired = true;
        const Breakend& self = solver.breakends.find(key)->first;
        alts += mateAlt(*adj, self);
        overlaps.push_back(adj->overlap);
        if (adj->shift > 0) {
          const int32_t offset = adj->b1 == &self ? adj->offset1 : adj->offset2;
          lo = std::min(lo, offset);
          hi = std::max(hi, offset);
        }
      });
      VCFRecordWriter rw(writer, ev.start, ev.end, line);
      rw.printf("%s\t%u\t", ev.line, ev.start + 1);
      rw.append(ev.column(0), ev.columnLength(0));
      rw.append('\t');
      rw.append(ev.column(1), ev.columnLength(1));
      rw.append('\t');
      if (paired) rw.append(alts);
      else rw.append(altColumn.data(), altColumn.size());
      for (int k = 3; k <= 5; ++k) {
        rw.append('\t');
        rw.append(ev.column(k), ev.columnLength(k));
      }
      if (paired) {
        // A paired allele had its BNDHAP entry, so INFO is never empty here.
        if (lo != 0 || hi != 0) rw.printf(";CIPOS=%d,%d", lo, hi);
        rw.printf(";BNDOVL");
        for (size_t i = 0; i < overlaps.size(); ++i) rw.printf("%c%d", i ? ',' : '=', overlaps[i]);
      }
      if (ev.ncol > 6) {
        rw.append('\t');
        rw.append(ev.column(6), ev.columnLength(6));
      }
      if (ev.ncol > 7) {
        rw.append('\t');
        // The sample columns run to the end of the line.
        rw.append(ev.column(7), std::strlen(ev.column(7)));
      }
      rw.append('\n');
      rw.finish();
    }
  } saver{*this, writer, {}, {}, {}};
  forEachRecord(cache, contigs, saver);
  writer.close();
}
