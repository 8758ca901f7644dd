#include "vcf/piece_contigs.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "vcf/shard_span.h"

namespace {

// The contig the first raw edge block of `path` names, with `span` read
// from the header before it; empty when the file has no such block (it is
// no piece) or cannot be read.
std::string first_block_contig(const std::string& algo, const std::string& path, ShardSpan& span) {
  std::unique_ptr<IOHandle> in(open_iohandle_gz(path.c_str(), "r"));
  if (!in) return "";
  // getline's buffer, grown by realloc.
  struct Buffer {
    char* text = nullptr;
    size_t capacity = 0;
    ~Buffer() { free(text); }
  } buf;
  std::string contig;
  int n = 0;
  while ((n = in->getline(&buf.text, &buf.capacity)) > 0) {
    std::string line(buf.text, static_cast<size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.compare(0, 6, "#FGQB\t") == 0) {
      // "#FGQB", length, low and high GQ, contig, start, ...
      size_t at = 0;
      for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find('\t', at + 1);
      if (at != std::string::npos) contig = line.substr(at + 1, line.find('\t', at + 1) - at - 1);
      break;
    }
    if (line.empty() || line[0] != '#') break;
    (void)span.addHeaderLine(algo, line);
  }
  span.finish();
  return contig;
}

}  // namespace

void check_piece_contigs(const std::string& algo, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    ShardSpan span;
    const std::string contig = first_block_contig(algo, path, span);
    if (contig.empty()) continue;
    const bool listed = std::any_of(span.contigs.begin(), span.contigs.end(),
                                    [&](const auto& c) { return c.first == contig; });
    if (!listed)
      throw RuntimeError(ERRFMT("%s: partial file %s cannot be merged: its header has no ##contig line for contig "
                                "%s; a merge needs the length of every contig of a shard to tell that no piece is "
                                "missing\n",
                                algo.c_str(), path.c_str(), contig.c_str()));
    for (const ShardSpan::Piece& p : span.pieces)
      if (span.contigLength(p.contig) == 0)
        throw RuntimeError(ERRFMT("%s: partial file %s cannot be merged: its header gives no length for contig "
                                  "%s; a merge needs the length of every contig of a shard to tell that no piece "
                                  "is missing\n",
                                  algo.c_str(), path.c_str(), p.contig.c_str()));
  }
}
