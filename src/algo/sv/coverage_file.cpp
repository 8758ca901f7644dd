#include "algo/sv/coverage_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <endian.h>

#include "base/errfmt.h"
#include "base/exception.h"

namespace {

[[noreturn]] void failProcess(const std::string& path, int err) {
  throw RuntimeError(ERRFMT("Failed to process coverage file %s: %s\n", path.c_str(), std::strerror(err)));
}

}  // namespace

CoverageFile& openCoverageFile(CoverageFileMap& files, const std::string& prefix, const std::string& contig) {
  auto found = files.find(contig);
  if (found != files.end()) return found->second;
  CoverageFile entry;
  entry.path = prefix + "_" + contig + ".bpu";
  struct stat st;
  if (::stat(entry.path.c_str(), &st) != 0) {
    // Only a file that is not there reads as depth 0; one the system
    // cannot look at (a link loop, a folder without search permission)
    // would otherwise pass silently as a gap.
    if (errno != ENOENT && errno != ENOTDIR) failProcess(entry.path, errno);
    return files.emplace(contig, std::move(entry)).first->second;
  }
  entry.stream.reset(std::fopen(entry.path.c_str(), "rb"));
  // A file that is there but cannot be read is a failure, not a gap.
  if (!entry.stream) failProcess(entry.path, errno);
  // A folder of that name opens, but holds no depths.
  struct stat opened;
  if (::fstat(fileno(entry.stream.get()), &opened) != 0) failProcess(entry.path, errno);
  if (S_ISDIR(opened.st_mode)) failProcess(entry.path, EISDIR);
  // Every query reads its own window; a buffer would only hold stale
  // entries of the last one.
  std::setvbuf(entry.stream.get(), nullptr, _IONBF, 0);
  if (std::fseek(entry.stream.get(), 0, SEEK_END) != 0) failProcess(entry.path, errno);
  const long size = std::ftell(entry.stream.get());
  if (size < 0) failProcess(entry.path, errno);
  entry.entries = size / 4;
  return files.emplace(contig, std::move(entry)).first->second;
}

float meanCoverage(CoverageFileMap& files, const std::string& prefix, int64_t start, int64_t end,
                   const std::string& contig) {
  CoverageFile& f = openCoverageFile(files, prefix, contig);
  if (start >= f.entries || start >= end) return 0.0f;
  start = std::max<int64_t>(start, 1);
  const int64_t stop = std::min(end, f.entries);
  uint32_t sum = 0;
  if (stop > start) {
    const size_t count = static_cast<size_t>(stop - start);
    std::vector<uint32_t> depth(count);
    if (std::fseek(f.stream.get(), 4 * (start - 1), SEEK_SET) != 0) failProcess(f.path, errno);
    if (std::fread(depth.data(), 4, count, f.stream.get()) != count)
      throw RuntimeError(ERRFMT("Failed to read coverage file %s, corrupted/truncated file at offset %ld\n",
                                f.path.c_str(), std::ftell(f.stream.get())));
    for (uint32_t d : depth) sum += le32toh(d);
  }
  return static_cast<float>(sum) / static_cast<float>(end - start);
}

std::vector<float> sampleCoverages(std::vector<CoverageFileMap>& files, const std::vector<std::string>& prefixes,
                                   int64_t a, int64_t b, const std::string& contig1, const std::string& contig2) {
  std::vector<float> out(files.size(), -1.0f);
  if (contig1 != contig2 && contig2 != "=") return out;
  for (size_t i = 0; i < files.size(); ++i)
    out[i] = meanCoverage(files[i], prefixes[i], std::min(a, b), std::max(a, b), contig1);
  return out;
}
