// The caller's outputs: opened and headed by start, written per shard into
// temporary pieces by the engines, appended in genome order by merge, and
// the merge mode that joins the outputs of separate runs.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "algo/calling/variant_call_algo.h"
#include "algo/somatic/tnsnv.h"
#include "algo/somatic/text_piece.h"
#include "algo/somatic/tnsnv_records.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/invariant.h"
#include "genome/fasta.h"
#include "io/iohandle_open.h"

namespace {

// Holds only while the wiggle slots stay one unbroken run from kStdCovSlot to kNormalDepthSlot;
// writeHeaders loops over the same run and Engine::prepare hands it to the wiggle writer as an
// array.
bool is_wiggle_slot(int slot) { return slot >= kStdCovSlot && slot <= kNormalDepthSlot; }

// A temporary piece path beside (or for) `output`; standard output has no
// name to put pieces beside.
std::string piece_base(const std::string& output) {
  // The process id keeps the piece names of two runs that both write to standard output apart.
  return output == "-" ? "stdout" + std::to_string(getpid()) : output;
}

}  // namespace

void TNsnv::start() {
  Algo::start();
  if (ctx->mode == kModeHelp) return;
  // The join mode does all its work here and returns before a reader, an output or a header is set
  // up, so it also writes no header through writeHeaders.
  if (ctx->mode == kModeNonTraversal) {
    mergePartialFiles(mergeText_);
    return;
  }
  const GenomeIndex::Param readerParam{};
  if (!dbsnp.empty()) dbsnpReader = std::make_unique<VCFCache>(dbsnp.c_str(), readerParam);
  for (const std::string& p : cosmic) cosmicReaders.push_back(std::make_unique<VCFCache>(p.c_str(), readerParam));
  for (const std::string& p : pon) ponReaders.push_back(std::make_unique<VCFCache>(p.c_str(), readerParam));
  // An empty path means the output was not asked for. Its slot stays null, and the later stages
  // take that null as the sign to skip it.
  for (int slot = 0; slot < kNumTNsnvSlots; ++slot) {
    const std::string& path = outputs[slot];
    if (path.empty()) continue;
    if (slot == kVcfSlot) {
      writer = std::make_unique<VCFWriter>(name, GenomeIndex::Param{"vcf", ctx->mode == kModeShardedTraversal});
      try {
        writer->open(path.c_str());
      } catch (const RuntimeError&) {
        // Said as for every other output: the path and the system's reason,
        // then this caller's own line.
        const int reason = errno;
        // The reason was saved before this call because fprintf may itself change errno.
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(reason));
        throw RuntimeError(name + ": failed to open output file");
      }
      continue;
    }
    files[slot] = std::fopen(path.c_str(), "w");
    if (!files[slot]) {
      std::perror(path.c_str());
      throw RuntimeError(name + ": failed to open output file");
    }
  }
  // Headers go into the final outputs once, here. The engines put no header into their call-stats
  // pieces, so those can be appended as they are.
  writeHeaders();
}

void TNsnv::writeHeaders() {
  if (FILE* f = files[kCallStatsSlot]) {
    std::fprintf(f, "##quilmar %s\n", name.c_str());
    std::fputs(kTNsnvCallStatsColumns, f);
  }
  if (writer) {
    // The header must be complete before writeHeader: contigs, then definitions, then samples. The
    // tumour is added first and the normal only when it has a name; writeCandidate later writes
    // its sample columns from this same header.
    writer->setContigs(add_reference_lines(header, *ctx->reference));
    add_tnsnv_header_defs(header, settings.more_info_in_vcf);
    header.addSample(samples.tumor.c_str());
    if (!samples.normal.empty()) header.addSample(samples.normal.c_str());
    writer->writeHeader(header);
  }
  for (int slot = kStdCovSlot; slot <= kNormalDepthSlot; ++slot)
    if (FILE* f = files[slot]) std::fputs("track type=wiggle_0 name=SomaticCoverage\n", f);
}

// Adopts the pieces of one shard: each is appended to its output and then deleted. A null result
// is skipped, and a result of another type or with a wrong number of paths breaks the invariant
// check.
void TNsnv::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  if (!result) return;
  auto* r = dynamic_cast<Result*>(result.get());
  QM_REQUIRE(r != nullptr && r->temp_paths.size() == kNumTNsnvSlots);
  // Asked once for the shard, before the loop, because the one answer serves all wiggle slots. The
  // seam is not consulted for a shard without wiggle data.
  const bool fixedStep =
      !r->no_wiggle_data &&
      seam.needsHeader(r->first_contig, r->first_pos, r->last_contig, r->next_pos, settings.verbose_wiggle_file);
  for (int slot = 0; slot < kNumTNsnvSlots; ++slot) {
    const std::string& piece = r->temp_paths[slot];
    if (outputs[slot].empty() || piece.empty()) continue;
    if (slot == kVcfSlot) {
      writer->mergeTempFile(r, piece.c_str());
    } else if (FILE* out = files[slot]; out && !(is_wiggle_slot(slot) && r->no_wiggle_data)) {
      // The step line has to come before the rows it positions. Without it the piece simply
      // continues the run that the previous shard left open.
      if (is_wiggle_slot(slot) && fixedStep) print_fixed_step(out, r->first_contig, r->first_pos);
      appendPiece(out, outputs[slot], piece);
    }
    // Pieces that were skipped for lack of wiggle data are deleted too. Deleting comes after the
    // append, so an append that throws has not yet dropped the piece from FailureCleanup.
    unlink(piece.c_str());
    FailureCleanup::process().drop(piece);
  }
}

void TNsnv::appendPiece(FILE* out, const std::string& outPath, const std::string& piece) {
  append_text_piece(name, out, outPath, piece);
}

void TNsnv::finish() {
  if (writer) {
    writer->close();
    writer.reset();
  }
  for (int slot = 0; slot < kNumTNsnvSlots; ++slot) {
    FILE* f = files[slot];
    if (!f) continue;
    // The slot is cleared before the close because a stream is gone after fclose even when that
    // fails; the throw below then leaves no dead pointer behind.
    files[slot] = nullptr;
    // Buffered text may reach the disk only now, so a full disk can first show up as a failed
    // close.
    if (std::fclose(f) != 0)
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), outputs[slot].c_str(),
                                std::strerror(errno)));
  }
}

// The size is looked up by path, so it is the final one only after finish has closed the writer.
void TNsnv::report(std::map<std::string, std::vector<std::string>>& stats) {
  const std::string& out = outputs[kVcfSlot];
  if (out.empty()) return;
  stats["output file size"].push_back(std::to_string(static_cast<long>(iohandle_file_size(out.c_str()))));
}

void TNsnv::mergePartialFiles(bool text) {
  const std::string& out = outputs[kVcfSlot];
  if (text) {
    mergeTextFiles();
    return;
  }
  // Uses a writer of its own, not the member, and takes the partial files in the order they were
  // given.
  VCFWriter merged(name, GenomeIndex::Param{"vcf"});
  merged.open(out.c_str());
  for (const std::string& p : partials_) merged.merge(p.c_str());
  merged.close();
}

// Joins call-stats tables in list order, keeping the two header lines of the first only. Two
// tables with 10 and 5 rows, 12 and 7 lines long, give 17 lines.
void TNsnv::mergeTextFiles() {
  const std::string& outPath = outputs[kVcfSlot];
  auto failure = [&](const char* what, const std::string& path) {
    return RuntimeError(ERRFMT("%s: Failed to %s file %s, %s", name.c_str(), what, path.c_str(), std::strerror(errno)));
  };
  FILE* out = std::fopen(outPath.c_str(), "w");
  if (!out) throw failure("open", outPath);
  // getline allocates and grows this one buffer across all inputs, so each way out from here on
  // has to free it.
  char* line = nullptr;
  size_t cap = 0;
  bool first = true;
  for (const std::string& p : partials_) {
    FILE* in = std::fopen(p.c_str(), "r");
    if (!in) {
      std::free(line);
      throw failure("open", p);
    }
    // The second and later tables repeat the two header lines of the first.
    int skip = first ? 0 : 2;
    ssize_t n;
    while ((n = getline(&line, &cap, in)) > 0) {
      if (skip > 0) {
        --skip;
        continue;
      }
      if (std::fwrite(line, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
        std::fclose(in);
        std::free(line);
        throw RuntimeError(
            ERRFMT("%s: Failed to write to file %s: %s\n", name.c_str(), outPath.c_str(), std::strerror(errno)));
      }
    }
    // getline returns -1 at the end of the file and on an error alike; only ferror tells them
    // apart, and it must be asked before the stream is closed.
    const bool readError = std::ferror(in);
    std::fclose(in);
    if (readError) {
      std::free(line);
      throw failure("read", p);
    }
    first = false;
  }
  std::free(line);
  if (std::fclose(out) != 0) throw failure("close", outPath);
}

TNsnv::Engine::Engine(const AlgoContext* ctx, TNsnv& algo)
    : Algo::Engine(ctx, algo),
      owner(algo),
      wiggle(*algo.cache, !algo.samples.normal.empty(), algo.settings.verbose_wiggle_file) {
  // Each engine builds its own reader objects over those of the algo, since prepare sets a contig
  // on them shard by shard. The algo's readers and writer must therefore exist before an engine is
  // made.
  if (algo.dbsnpReader) dbsnp = std::make_unique<VCFCache>(*algo.dbsnpReader);
  for (const auto& c : algo.cosmicReaders) cosmic.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& p : algo.ponReaders) pon.push_back(std::make_unique<VCFCache>(*p));
  if (algo.writer) writer = algo.writer->clone();
}

TNsnv::Engine::~Engine() {
  // Readers borrow the algo's indexes: they go first.
  dbsnp.reset();
  cosmic.clear();
  pon.clear();
  // done nulls each stream it closes, so only streams of a shard that did not get through done are
  // still open here.
  for (FILE*& f : temp_files)
    if (f) {
      std::fclose(f);
      f = nullptr;
    }
}

std::unique_ptr<Algo::Engine> TNsnv::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

// Sets the engine up for one shard: readers move to its contig and each requested output gets a
// fresh piece.
void TNsnv::Engine::prepare() {
  Algo::Engine::prepare();
  // A shard may reach past its contig; the end is cut back to the contig's end.
  if (ctx->contig && end > ctx->contig->end) end = ctx->contig->end;
  const char* contig = ctx->shard.contig;
  if (dbsnp) dbsnp->setContig(contig);
  for (auto& c : cosmic) c->setContig(contig);
  for (auto& p : pon) p->setContig(contig);
  for (int slot = 0; slot < kNumTNsnvSlots; ++slot) {
    // Cleared even for outputs not asked for, as an empty path is what done, writeCandidate and
    // merge read as no piece.
    temp_files[slot] = nullptr;
    temp_paths[slot].clear();
    const std::string& output = owner.outputs[slot];
    if (output.empty()) continue;
    FailureCleanup::Creating creating;
    temp_paths[slot] = tempfile(piece_base(output), 0);
    if (slot == kVcfSlot) {
      writer->open(temp_paths[slot].c_str());
      writer->beginContig(contig);
      continue;
    }
    temp_files[slot] = std::fopen(temp_paths[slot].c_str(), "w");
    if (!temp_files[slot]) {
      std::perror(temp_paths[slot].c_str());
      throw RuntimeError(owner.name + ": failed to open temp file");
    }
  }
  // Comes after the loop, when the wiggle pieces are open, and passes the first wiggle slot as the
  // start of an array.
  wiggle.reset(contig, &temp_files[kStdCovSlot]);
}

// Closes the shard's pieces and hands their paths, with the wiggle bounds that merge needs at the
// seam, to the result. The closing must come first: merge reads the pieces by path, and unflushed
// text would be lost to it.
std::unique_ptr<Algo::Result> TNsnv::Engine::done() {
  auto r = std::make_unique<TNsnv::Result>();
  r->temp_paths = temp_paths;
  r->first_contig = wiggle.first_contig;
  r->first_pos = wiggle.first_pos;
  r->last_contig = wiggle.last_contig;
  r->next_pos = wiggle.next_pos;
  r->no_wiggle_data = wiggle.no_wiggle_data;
  if (writer && !temp_paths[kVcfSlot].empty()) {
    writer->endContig(r.get());
    writer->close();
  }
  for (int slot = 0; slot < kNumTNsnvSlots; ++slot) {
    FILE* f = temp_files[slot];
    if (!f) continue;
    temp_files[slot] = nullptr;
    if (std::fclose(f) != 0) {
      std::perror(temp_paths[slot].c_str());
      throw RuntimeError(owner.name + ": failed to close tmp file");
    }
  }
  return r;
}
