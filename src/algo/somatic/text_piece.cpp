/*
 * Appends one piece to an already open table in blocks of 16384 bytes; the piece's own handle is
 * closed before any throw that follows its opening, while out stays open for the caller.
 */
#include "algo/somatic/text_piece.h"

#include <cerrno>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"

namespace {

constexpr size_t kCopyBlock = 0x4000;

}  // namespace

void append_text_piece(const std::string& algo, FILE* out, const std::string& outPath, const std::string& piece,
                       PieceReadError readError) {
  FILE* in = std::fopen(piece.c_str(), "r");
  if (!in) {
    std::perror(piece.c_str());
    throw RuntimeError(algo + ": failed to open temp file");
  }
  char buf[kCopyBlock];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    if (std::fwrite(buf, 1, n, out) != n) {
      const int e = errno;
      std::fclose(in);
      throw RuntimeError(
          ERRFMT("%s: Failed to write to file %s: %s\n", algo.c_str(), outPath.c_str(), std::strerror(e)));
    }
  }
  // The loop ends the same way at end of file and on a read error, so ferror has to tell them
  // apart. errno is saved first because fclose may overwrite it.
  const bool failed = std::ferror(in);
  const int e = errno;
  std::fclose(in);
  // A piece cut short must not pass for a whole one.
  if (failed && readError == PieceReadError::kCopyMessage)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", algo.c_str(), piece.c_str(),
                              std::strerror(e ? e : EIO)));
  if (failed) {
    std::perror(piece.c_str());
    throw RuntimeError(algo + ": failed to read temp file");
  }
}
