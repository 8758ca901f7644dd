#pragma once
// The somatic callers' text tables are written per shard into temporary
// pieces that the merge thread appends to the open table in genome order.
#include <cstdio>
#include <string>

// How a piece that cannot be read whole is reported: "<algo>: failed to
// read temp file", or as a failed copy, "<algo>: Failed to write to file
// <piece>: <reason>".
enum class PieceReadError { kReadMessage, kCopyMessage };

// Appends the file `piece` to `out` (the table at outPath). Throws
// RuntimeError, texts beginning with `algo`, when the piece cannot be
// opened or read or the table written.
void append_text_piece(const std::string& algo, FILE* out, const std::string& outPath, const std::string& piece,
                       PieceReadError readError = PieceReadError::kReadMessage);
