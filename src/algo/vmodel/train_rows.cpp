// DNAModelTrain's traversal: per shard, each engine labels the input records
// of every step (from INFO/LABEL, or against the truth VCF lines that start
// where they start), computes their features with the step's neighbours and
// writes one row and one weight line per labelled record into the shard's
// twelve files; the merge appends those, in genome order, to the run-wide
// files that finish closes. Rows are the very values the predictor computes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "algo/vmodel/dna_model_train.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/tempfile.h"

namespace {

constexpr Locus kContext = 1000;
// Shard buffers are written out once they hold this much.
constexpr size_t kFlushBytes = 1 << 16;
constexpr int kRoleTest = 2;

std::string_view columnText(const VCFCache::Event& line, int k) {
  return std::string_view(line.column(k), line.columnLength(k));
}

// The ALT alleles of a line; none for ".".
void altAlleles(const VCFCache::Event& line, std::vector<std::string_view>& out) {
  out.clear();
  std::string_view alt = columnText(line, 2);
  if (alt.empty() || alt == ".") return;
  for (;;) {
    const size_t comma = alt.find(',');
    out.push_back(alt.substr(0, comma));
    if (comma == std::string_view::npos) return;
    alt.remove_prefix(comma + 1);
  }
}

// The raw text of one FORMAT key of a sample (its values as the line joins
// them), or of an INFO key with sample < 0; false when absent.
bool fieldText(const VCFCache::Event& line, int sample, std::string_view key, std::string_view& out) {
  VCFFieldIterator it;
  for (it.init(&line, sample); it.index != -1; it.next()) {
    if (std::string_view(it.key, static_cast<size_t>(it.keyLen)) != key) continue;
    out = it.value ? std::string_view(it.value, static_cast<size_t>(it.valueLen)) : std::string_view();
    return it.value != nullptr;
  }
  return false;
}

// An input ALT `a` over REF `rIn` and a truth ALT `b` over REF `rTr` name
// the same change once the shorter REF is extended by the other's tail.
bool allelesMatch(std::string_view a, std::string_view rIn, std::string_view b, std::string_view rTr) {
  if (rTr.size() + a.size() != rIn.size() + b.size()) return false;
  const size_t k = std::min(a.size(), b.size());
  if (a.substr(0, k) != b.substr(0, k)) return false;
  if (a.size() < b.size()) return b.substr(k) == rTr.substr(rIn.size());
  if (b.size() < a.size()) return a.substr(k) == rIn.substr(rTr.size());
  return true;
}

void appendNumber(std::string& out, double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  out.append(buf, ec == std::errc() ? end : buf);
}

}  // namespace

// ---- the run-wide files -------------------------------------------------

void DNAModelTrain::start() {
  modes |= 1u << kModeNonTraversal;
  Algo::start();
  if (ctx->mode == kModeNonTraversal || ctx->mode == kModeHelp) return;
  FailureCleanup::Creating creating;
  FailureCleanup& cleanup = FailureCleanup::process();
  // Rows that are no output go in the temp dir under a name of their own,
  // which the next run over the same output claims should this one be
  // killed (DNAModelTrain::claimFiles); without one, beside the output
  // under its name, which the next run writes over.
  prefix_ = outMat != 0 ? outputPath : Algo::tempfile(ctx->tempDir, outputPath, 0);
  if (prefix_ != outputPath) cleanup.addFile(prefix_);
  runPaths_ = dataPaths(prefix_);
  for (int i = 0; i < kDataFiles; ++i) {
    // Until finish has closed them whole, the files are a failed run's leftovers.
    cleanup.addFile(runPaths_[i]);
    runFiles_[i] = std::fopen(runPaths_[i].c_str(), "w");
    if (!runFiles_[i])
      throw InvalidArgument(ERRFMT("%s: failed to create output file %s: %s", name.c_str(), runPaths_[i].c_str(),
                                   std::strerror(errno)));
  }
}

void DNAModelTrain::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  if (!result) return;
  const auto& r = static_cast<const Result&>(*result);
  FailureCleanup& cleanup = FailureCleanup::process();
  char buf[1 << 16];
  for (int i = 0; i < kDataFiles; ++i) {
    const char* part = r.paths[i].c_str();
    FILE* in = std::fopen(part, "r");
    if (!in) throw RuntimeError(ERRFMT("%s: Failed to open tmp file %s: %s", name.c_str(), part, std::strerror(errno)));
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
      if (std::fwrite(buf, 1, n, runFiles_[i]) != n) {
        const int e = errno;
        std::fclose(in);
        throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s", name.c_str(), runPaths_[i].c_str(),
                                  std::strerror(e)));
      }
    }
    const bool readFailed = std::ferror(in);
    const int readErrno = errno;
    if (std::fclose(in) != 0 || readFailed)
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s", name.c_str(), part,
                                std::strerror(readFailed ? readErrno : errno)));
    // A full disk shows here at the latest, not in a file that ends short.
    if (std::fflush(runFiles_[i]) != 0)
      throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s", name.c_str(), runPaths_[i].c_str(),
                                std::strerror(errno)));
    ::unlink(part);
    cleanup.drop(r.paths[i]);
  }
  if (!r.prefix.empty()) {
    ::unlink(r.prefix.c_str());
    cleanup.drop(r.prefix);
  }
  for (size_t i = 0; i < rowCounts_.size(); ++i) rowCounts_[i] += r.counts[i];
}

void DNAModelTrain::closeRunFiles() {
  for (int i = 0; i < kDataFiles; ++i) {
    if (!runFiles_[i]) continue;
    const int rc = std::fclose(runFiles_[i]);
    runFiles_[i] = nullptr;
    if (rc != 0)
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s", name.c_str(), runPaths_[i].c_str(),
                                std::strerror(errno)));
  }
}

void DNAModelTrain::finish() {
  if (ctx->mode == kModeNonTraversal || ctx->mode == kModeHelp) return;
  closeRunFiles();
  FailureCleanup& cleanup = FailureCleanup::process();
  // Complete data files stay, even when training fails: they are what a
  // second attempt or a look at the failure needs.
  for (const std::string& path : runPaths_) cleanup.keep(path);
  if (prefix_ != outputPath) cleanup.drop(prefix_);
  reportRowCounts();
  if (outMat == 1) return;
  try {
    trainModels();
  } catch (const Exception&) {
    std::fprintf(stderr, "%s: the training data files are kept as %s.*\n", name.c_str(), prefix_.c_str());
    std::fflush(stderr);
    throw;
  }
  if (outMat == 2) return;
  for (const std::string& path : runPaths_) {
    ::unlink(path.c_str());
    cleanup.drop(path);
  }
  if (prefix_ != outputPath) ::unlink(prefix_.c_str());
}

std::unique_ptr<Algo::Engine> DNAModelTrain::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this);
}

// ---- the engine ---------------------------------------------------------

DNAModelTrain::Engine::Engine(const AlgoContext* ctx, DNAModelTrain& owner) : Algo::Engine(ctx, owner), owner_(owner) {
  for (const auto& reader : owner.truthReaders) truth_.push_back(std::make_unique<VCFCache>(*reader));
  for (const auto& reader : owner.vcfReaders) inputs_.push_back(std::make_unique<VCFCache>(*reader));
}

DNAModelTrain::Engine::~Engine() {
  for (ShardFile& f : files_)
    if (f.file) std::fclose(f.file);
}

void DNAModelTrain::Engine::prepare() {
  Algo::Engine::prepare();
  for (auto& reader : inputs_) reader->setContig(ctx->shard.contig);
  for (auto& reader : truth_) reader->setContig(ctx->shard.contig);
  counts_ = {};
  FailureCleanup::Creating creating;
  // As the run-wide rows: a name of its own, claimed by the next run.
  prefix_ = make_scratch_file(ctx->tempDir, owner_.outputPath, 0);
  FailureCleanup::process().addFile(prefix_);
  const std::array<std::string, kDataFiles> paths = dataPaths(prefix_);
  for (int i = 0; i < kDataFiles; ++i) {
    ShardFile& f = files_[i];
    f.path = paths[i];
    f.buffer.clear();
    FailureCleanup::process().addFile(f.path);
    f.file = std::fopen(f.path.c_str(), "w");
    // Rows written to a file that is not there would be missed only at the merge.
    if (!f.file)
      throw RuntimeError(ERRFMT("%s: failed to create output file %s: %s", owner_.name.c_str(), f.path.c_str(),
                                std::strerror(errno)));
  }
}

void DNAModelTrain::Engine::exec(Locus b, Locus e) {
  begin = e;
  const Locus lo = b < kContext ? 0 : b - kContext;
  const Locus hi = e + kContext;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    batch_.clear();
    if (truth_.empty()) {
      collectLabelled(i, lo, hi);
    } else {
      collectAgainstTruth(i, lo, hi);
    }
    DNAModelData::setDbPresent(batch_, owner_.dbFlags[i]);
    DNAModelData::addNeighborhoodFeatures(batch_);
    writeRows(batch_, b, e, owner_.weights[i]);
  }
  batch_.clear();
}

long DNAModelTrain::Engine::labelValue(size_t input, const VCFCache::Event& line) const {
  std::string_view text;
  if (!fieldText(line, -1, "LABEL", text)) return -1;
  const std::string first(text.substr(0, text.find(',')));
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(first.c_str(), &end, 10);
  if (end == first.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
    throw RuntimeError(ERRFMT("%s: INFO/LABEL value \"%s\" is not an integer in %s at %s:%u", owner_.name.c_str(),
                              first.c_str(), owner_.vcfPaths[input].c_str(), line.line, line.start + 1));
  return v;
}

void DNAModelTrain::Engine::collectLabelled(size_t input, Locus lo, Locus hi) {
  VCFCache& reader = *inputs_[input];
  reader.advance(lo, hi);
  lines_.clear();
  reader.fetch(lo, hi, lines_);
  for (const VCFCache::Event* line : lines_) {
    if (line->start < lo) continue;
    DNAModelData::Record& r = batch_.emplace_back();
    owner_.data.extractRecord(*line, owner_.vcfHeaders[input], r);
    if (r.type == -1) {
      batch_.pop_back();
      continue;
    }
    r.label = static_cast<int>(labelValue(input, *line));
  }
}

void DNAModelTrain::Engine::collectAgainstTruth(size_t input, Locus lo, Locus hi) {
  tagged_.clear();
  for (int tag = 0; tag < 2; ++tag) {
    VCFCache& reader = tag == 0 ? *truth_[input] : *inputs_[input];
    reader.advance(lo, hi);
    lines_.clear();
    reader.fetch(lo, hi, lines_);
    for (const VCFCache::Event* line : lines_) tagged_.emplace_back(tag, line);
  }
  std::stable_sort(tagged_.begin(), tagged_.end(), taggedLineLess);
  pending_.clear();
  for (const auto& [tag, line] : tagged_) {
    if (line->start < lo) continue;
    if (!pending_.empty() && pending_.front()->start == line->start) {
      if (tag == 0) {
        pending_.push_back(line);
      } else {
        labelAgainst(input, *line, pending_);
      }
      continue;
    }
    // An input line without a truth line at its start is no record and no neighbour.
    pending_.clear();
    if (tag == 0) pending_.push_back(line);
  }
}

void DNAModelTrain::Engine::countGt(const VCFCache::Event& line, int sample, std::vector<int>& counts,
                                    const std::string& path) const {
  std::string_view text;
  fieldText(line, sample, "GT", text);
  const std::string gt(text);
  if (countGenotype(gt, counts) < 0)
    throw RuntimeError(ERRFMT("%s: The genotype \"%s\" in %s at %s:%u names an allele the line does not have",
                              owner_.name.c_str(), gt.c_str(), path.c_str(), line.line, line.start + 1));
}

void DNAModelTrain::Engine::labelAgainst(size_t input, const VCFCache::Event& line,
                                         const std::vector<const VCFCache::Event*>& truth) {
  std::vector<std::string_view> inAlts, truthAlts;
  altAlleles(line, inAlts);
  const size_t n = inAlts.size();
  const std::string_view rIn = columnText(line, 1);
  inCounts_.assign(n + 1, 0);
  int matched = 0, unresolved = 0;
  for (const VCFCache::Event* q : truth) {
    std::string_view decision;
    if (!fieldText(*q, 1, "BD", decision)) decision = ".";
    if (decision == "TP") {
      countGt(line, 0, inCounts_, owner_.vcfPaths[input]);
      unresolved = 0;
      matched = 1;
      break;
    }
    if (decision != "FP") continue;
    altAlleles(*q, truthAlts);
    const std::string_view rTr = columnText(*q, 1);
    truthCounts_.assign(truthAlts.size() + 1, 0);
    countGt(*q, 0, truthCounts_, owner_.truthPaths[input]);
    for (size_t j = 1; j <= truthAlts.size(); ++j) {
      bool any = false;
      for (size_t i = 1; i <= n; ++i) {
        if (!allelesMatch(inAlts[i - 1], rIn, truthAlts[j - 1], rTr)) continue;
        inCounts_[i] += truthCounts_[j];
        any = true;
      }
      if (any) {
        ++matched;
      } else if (truthCounts_[j] != 0) {
        ++unresolved;
      }
    }
  }
  DNAModelData::Record& r = batch_.emplace_back();
  owner_.data.extractRecord(line, owner_.vcfHeaders[input], r);
  if (r.type == -1) {
    batch_.pop_back();
    return;
  }
  int copies = 0;
  for (size_t i = 1; i <= n; ++i) copies += inCounts_[i];
  // False-call lines that together count more ALT copies than the call's
  // ploidy describe no genotype of it: no row, still a neighbour.
  const bool usable = matched > 0 && unresolved == 0 && !(r.ploidy >= 2 && copies > r.ploidy);
  const bool bothAlts = n == 2 && inCounts_[1] == 1 && inCounts_[2] == 1;
  if (!usable) {
    r.label = -1;
  } else if (n == 1) {
    r.label = inCounts_[1];
  } else if (n == 2) {
    r.label = bothAlts ? 3 : (r.ploidy <= 1 ? inCounts_[1] + inCounts_[2] : inCounts_[1]);
  } else {
    r.label = -1;
  }
  if (n != 2 || matched == 0 || unresolved != 0) return;
  DNAModelData::Record mirrored = r;
  if (!owner_.data.mirrorRecord(mirrored)) return;
  mirrored.label = !usable ? -1 : bothAlts ? 3 : inCounts_[2];
  batch_.push_back(std::move(mirrored));
}

void DNAModelTrain::Engine::writeRows(std::vector<DNAModelData::Record>& batch, Locus b, Locus e, float weight) {
  const bool holdout = !owner_.holdout.empty() && owner_.holdout == ctx->shard.contig;
  std::string weightLine;
  appendNumber(weightLine, static_cast<double>(weight));
  weightLine += '\n';
  char label[16];
  for (DNAModelData::Record& r : batch) {
    if (r.pos < 0 || static_cast<Locus>(r.pos) < b || static_cast<Locus>(r.pos) >= e || r.label < 0) continue;
    const int role = holdout ? kRoleTest : (r.pos % 100 < 80 ? 0 : 1);
    owner_.data.encodeRecord(r);
    owner_.data.featureRow(r, row_);
    const int slot = (r.type == 0 ? 0 : 6) + 2 * role;
    ++counts_[rowCountIndex(r.type == 0 ? 0 : 1, role, r.label)];
    ShardFile& rows = files_[slot];
    const auto [end, ec] = std::to_chars(label, label + sizeof label, r.label);
    rows.buffer.append(label, end);
    for (double v : row_) {
      rows.buffer += ',';
      appendNumber(rows.buffer, v);
    }
    rows.buffer += '\n';
    files_[slot + 1].buffer += weightLine;
    if (rows.buffer.size() >= kFlushBytes) flushFile(rows);
    if (files_[slot + 1].buffer.size() >= kFlushBytes) flushFile(files_[slot + 1]);
  }
}

void DNAModelTrain::Engine::flushFile(ShardFile& f) {
  if (f.buffer.empty()) return;
  if (std::fwrite(f.buffer.data(), 1, f.buffer.size(), f.file) != f.buffer.size() || std::fflush(f.file) != 0)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s", owner_.name.c_str(), f.path.c_str(),
                              std::strerror(errno)));
  f.buffer.clear();
}

void DNAModelTrain::Engine::closeFiles() {
  for (ShardFile& f : files_) {
    if (!f.file) continue;
    flushFile(f);
    const int rc = std::fclose(f.file);
    f.file = nullptr;
    if (rc != 0)
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s", owner_.name.c_str(), f.path.c_str(),
                                std::strerror(errno)));
  }
}

std::unique_ptr<Algo::Result> DNAModelTrain::Engine::done() {
  closeFiles();
  auto result = std::make_unique<Result>();
  result->prefix = prefix_;
  for (int i = 0; i < kDataFiles; ++i) result->paths[i] = files_[i].path;
  result->counts = counts_;
  counts_ = {};
  return result;
}
