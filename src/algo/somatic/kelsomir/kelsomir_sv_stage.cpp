// The structural-variant stage of Kelsomir and the merge runs of its split
// workflow: sharded runs each leave a call file and two sorted evidence
// files, merge runs join the partial files of one kind, and a solver run
// turns the joined evidence into SV calls.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/kelsomir/kelsomir.h"
#include "algo/sv/detect_svs.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "genome/fasta.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "vcf/gvcf_writer.h"
#include "vcf/piece_set.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_merge.h"

namespace {

// One line of any length, newline kept: its length, 0 at the end, -1 on a
// read error.
ssize_t read_whole_line(IOHandle* in, std::string& line) {
  line.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = in->read_until(buf, sizeof buf, '\n');
    if (n < 0) return -1;
    if (n == 0) return static_cast<ssize_t>(line.size());
    line.append(buf, static_cast<size_t>(n));
    if (buf[n - 1] == '\n') return static_cast<ssize_t>(line.size());
  }
}

std::unique_ptr<IOHandle> open_partial(const char* path) {
  std::unique_ptr<IOHandle> in(open_iohandle_gz(path, "r"));
  if (!in) throw RuntimeError(ERRFMT("Failed to open file %s: %s", path, std::strerror(errno)));
  return in;
}

// Where a data line lies: its contig's place in the genome and its POS.
struct GenomePlace {
  int contig = -1;
  long pos = 0;
  bool operator<(const GenomePlace& o) const { return contig != o.contig ? contig < o.contig : pos < o.pos; }
};

// The first and last data lines of a partial call file, placed by the
// contig order of the first file's header; a contig it does not declare
// places nothing (the whole-file merge refuses such files itself).
struct PartialSpan {
  bool any = false;
  GenomePlace first, last;
};

PartialSpan partial_span(const char* path, const std::map<std::string, int>& order) {
  std::unique_ptr<IOHandle> in = open_partial(path);
  PartialSpan span;
  std::string line;
  ssize_t n;
  while ((n = read_whole_line(in.get(), line)) > 0) {
    if (line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    auto it = order.find(line.substr(0, tab));
    if (it == order.end()) continue;
    const GenomePlace at{it->second, std::strtol(line.c_str() + tab + 1, nullptr, 10)};
    if (!span.any) span.first = at;
    span.last = at;
    span.any = true;
  }
  if (n < 0) throw RuntimeError(ERRFMT("Failed to read file %s: %s", path, in->errorString()));
  return span;
}

// The header of a partial file, read from its start.
VCFHeader read_partial_header(const char* path, IOHandle* in) {
  VCFHeader header;
  if (!header.read(in)) throw RuntimeError(ERRFMT("Failed to read file %s: %s", path, in->errorString()));
  return header;
}

}  // namespace

void Kelsomir::mergePartials(int count, char** partials) {
  std::vector<std::string> inputs(partials, partials + count);
  if (switches.merge_mode == 1) {
    // The call files of sharded runs are appended whole: they must follow
    // one another in genome order, or the output would be unsorted and its
    // index broken, and none of the pieces may be missing. Checked before
    // anything is written.
    const MergedCover cover = check_piece_set(name, inputs);
    std::map<std::string, int> order;
    std::vector<std::string> names;
    {
      std::unique_ptr<IOHandle> in = open_partial(inputs[0].c_str());
      const VCFHeader header = read_partial_header(inputs[0].c_str(), in.get());
      for (const auto& group : header.getContigMap())
        for (const Contig& c : group.second)
          if (order.emplace(c.name, static_cast<int>(order.size())).second) names.emplace_back(c.name);
    }
    const std::string* previous = nullptr;
    GenomePlace previousLast;
    for (const std::string& path : inputs) {
      const PartialSpan span = partial_span(path.c_str(), order);
      if (!span.any) continue;
      if (previous && span.first < previousLast)
        throw RuntimeError(ERRFMT("%s: Input file %s out of order: %s:%ld after %s:%ld of %s\n", name.c_str(),
                                  path.c_str(), names[span.first.contig].c_str(), span.first.pos,
                                  names[previousLast.contig].c_str(), previousLast.pos, previous->c_str()));
      previous = &path;
      previousLast = span.last;
    }
    try {
      GVCFWriter writer(name, vcfOutputIndexParam());
      writer.open(output.c_str());
      writer.setMergeLine(merge_def_line(name, files.command_line, cover));
      for (const std::string& path : inputs) writer.merge(path.c_str());
      writer.close();
    } catch (...) {
      remove_vcf_output(output);
      throw;
    }
    warn_left_out(name, cover);
    return;
  }
  // Evidence files: merged record by record over the contigs of the first
  // file's first assembly group, once the shards their headers record show
  // that no piece is missing. The pieces' command-line line goes: with the
  // first piece's shard the output would pass for that piece in a later
  // merge.
  const MergedCover cover = check_piece_set(name, inputs, PieceMark::kShard);
  std::unique_ptr<IOHandle> in = open_partial(inputs[0].c_str());
  VCFHeader header = read_partial_header(inputs[0].c_str(), in.get());
  in.reset();
  header.removeDef(("QuillmarCommandLine." + name).c_str(), name.c_str());
  add_merge_def(header, name, files.command_line, cover);
  const std::map<std::string, std::vector<Contig>> groups = header.getContigMap();
  // Without a contig line there is no genome order to merge by.
  if (groups.empty())
    throw RuntimeError(ERRFMT("%s: Cannot merge SV evidence file %s: its header has no ##contig line, and the "
                              "merge orders the evidence by the contigs of the first file's header\n",
                              name.c_str(), inputs[0].c_str()));
  const std::vector<Contig> contigs = groups.begin()->second;
  try {
    // Every record of every file is written: one on a contig the first
    // file's header lacks ends the merge rather than being lost.
    mergeSortedVcf("Kelsomir", contigs, inputs, output.c_str(), &header, 1, nullptr, true);
  } catch (...) {
    remove_vcf_output(output);
    throw;
  }
  warn_left_out(name, cover);
}

void Kelsomir::runSvStage(int tumorSample, const TNsv::OncoSVAlgoParam* record) {
  if (switches.disable_sv) return;
  std::vector<std::string> pileups;
  if (switches.output_sv_pileup) pileups = {"sv_normal_pileup", "sv_tumor_pileup"};
  {
    // Read by the final merge, which removes it; a failing stage leaves
    // neither it nor its index.
    FailureCleanup::Creating creating;
    sv_vcf_path = Algo::tempfile(ctx->tempDir, output + "_sv.vcf.gz", 7);
    FailureCleanup::process().addFile(sv_vcf_path);
    FailureCleanup::process().addFile(sv_vcf_path + ".tbi");
  }
  const std::string mapScratch = Algo::tempfile(ctx->tempDir, sv_vcf_path + "_map_tmp", 0);
  // The scratch name is only a prefix for the mapping step's files; the
  // placeholder that reserved it in the temporary folder goes either way.
  struct ScratchGuard {
    std::string path;
    ~ScratchGuard() {
      if (!path.empty()) std::remove(path.c_str());
    }
  } guard{ctx->tempDir.empty() ? std::string() : mapScratch};
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  DetectSVs(name, ctx->pool, sv_data_path.c_str(), sv_mate_path.c_str(), sv_vcf_path.c_str(), sv_param, sv_names,
            switches.sv_map_cmd, ctx->reference->path().c_str(), mapScratch.c_str(), pileups, &contigs,
            switches.sv_debug, ctx->reference, ctx->reads, tumorSample, *record, ctx->tempDir);
}
