#pragma once
// The @SQ reference tags of a CRAM header about to be written (M5, the MD5
// of each reference sequence, and UR, its location), and the chunks of
// CRAM virtual offsets that the index entries overlapping a region give.
#include <cstdint>
#include <string>
#include <vector>

#include "sam/cram/cram_io.h"

// One @SQ line's work: its index and the MD5 as 32 lower-case hex digits.
struct cram_sq_item {
  int32_t index = 0;
  char md5[33] = {};
  int32_t state = 0;  // 0 not computed, 1 computed, -1 failed
};

// Fills the missing M5 tags (computed on 16 threads, each over its own
// duplicate of the reference handle, the contigs cut into 16 groups of
// about equal total length) and, when the descriptor knows the reference
// path, the UR tags of every @SQ line. An M5 already present is kept. 0 or
// -1 (a reference that cannot be read, a tag that cannot be set).
[[nodiscard]] int cram_header_fill_sq(cram_descriptor* fd, cram_sam_header* h);
// The MD5 of one @SQ line's reference over h (the table's handle when
// null); nothing when the line has no reference table entry or an M5.
void cram_sq_md5(cram_descriptor* fd, cram_sam_header* h, cram_sq_item* item, RefHandle* handle);
// Writes M5 (and UR for a non-empty path) into the item's @SQ line.
[[nodiscard]] int cram_sq_fill_tags(cram_descriptor* fd, const std::string& ref_path, cram_sam_header* h,
                                    cram_sq_item* item);
// The UR value of a reference path: itself when absolute, else the working
// directory, "/" and the path while that stays below 4096 characters, else
// the path cut to 4095 characters.
std::string cram_sq_ur_value(const std::string& ref_path);

// One entry of a CRAM index: a slice's reference id and 1-based inclusive
// span, its container's file position and its 0-based index there, and the
// entries nested in it.
struct cram_index_entry {
  int32_t refid = -1;
  int32_t start = 0;
  int32_t end = 0;
  int64_t offset = 0;
  int32_t slice = 0;
  std::vector<cram_index_entry> nested;
};

// (begin, end) CRAM virtual offsets: container position << 16 | slice.
struct cram_chunk {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool operator==(const cram_chunk& o) const { return begin == o.begin && end == o.end; }
};

// The sorted, merged chunks of the entries overlapping [start + 1, end] of
// the reference, walking list refid + 1 from `first` (an entry of that
// list); refid -1 gives one chunk from the first entry to the end of the
// file. Lists: 0 holds the entries without reference, r + 1 those of r.
// Returns the number of chunks.
int cram_index_query_chunks(const std::vector<cram_index_entry>* lists, int nlists, int refid, int start, int end,
                            const cram_index_entry* first, std::vector<cram_chunk>* chunks);

// Writes a gzip copy of path to out (path + ".gz" when out is null); when
// both names are the same the input is replaced. 0, or -1 after printing
// why (a file that cannot be opened, a short write, a failed close).
[[nodiscard]] int cram_compress_file(const char* path, const char* out);
