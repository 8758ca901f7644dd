#pragma once
// Reading only the containers that can hold records of a range, with a
// cache of container positions so containers seen once are stepped over by
// one seek; positioning on one slice of a container; the codec's options.
#include <cstdint>
#include <unordered_map>

#include "sam/cram/cram_io.h"

struct cram_position_record {
  int64_t offset = 0;  // of the container's first byte
  int32_t ref_id = 0;
  int32_t start = 0;
  int32_t end = 0;  // start + span - 1
  int32_t total = 0;  // header and body bytes
  int32_t length = 0;
};

// Keyed by container offset; at most kCramPositionCap live entries.
struct cram_position_cache {
  std::unordered_map<int64_t, cram_position_record> map;
};
constexpr size_t kCramPositionCap = 262143;

void cram_container_position(const cram_container_rec* c, cram_position_record* r);
void cram_position_cache_put(cram_descriptor* fd, const cram_position_record& r);
// Makes c the kept container (the one kept before is destroyed).
void cram_keep_container(cram_descriptor* fd, cram_container_ptr c);

// The next container that can hold records of the range; null with *error
// 0 at the end of the range or file, 1 on failure.
cram_container_ptr cram_read_container_in_range(cram_descriptor* fd, int* error);
// One step from *position: a container, or null with *step -1 (one
// container stepped over: call again), 0 (failure) or 1 (past the range).
cram_container_ptr cram_next_container_in_range(cram_descriptor* fd, int64_t* position, int* step);

enum cram_range_verdict : int { CRAM_RANGE_READ = 0, CRAM_RANGE_SKIP = 1, CRAM_RANGE_END = 2 };
// What reading for fd's range does with container c, judged by its header
// alone: reads it, steps over it, or ends before it.
int cram_container_verdict(const cram_descriptor* fd, const cram_container_rec* c);

enum cram_seek_flags : int { CRAM_SEEK_BY_LANDMARK = 1 };
// Positions the descriptor on one slice (an index, or with
// CRAM_SEEK_BY_LANDMARK a byte offset that must be a landmark) of the
// container at `offset`, decoded and ready to hand out records; 0 or -1.
[[nodiscard]] int cram_seek_to_slice(cram_descriptor* fd, int64_t offset, int slice, int flags);
// Restarts the current slice when it covers the position: 1, else 0. The
// range becomes (ref_id, pos, end of contig) while a slice is current.
int cram_rewind_in_slice(cram_descriptor* fd, int ref_id, int pos);

enum cram_option : int {
  CRAM_OPT_DECODE_MD = 0,
  CRAM_OPT_PREFIX = 1,
  CRAM_OPT_VERBOSITY = 2,
  CRAM_OPT_SEQS_PER_SLICE = 3,
  CRAM_OPT_SLICES_PER_CONTAINER = 4,
  CRAM_OPT_RANGE = 5,
  CRAM_OPT_VERSION = 6,
  CRAM_OPT_EMBED_REF = 7,
  CRAM_OPT_IGNORE_MD5 = 8,
  CRAM_OPT_MULTI_SEQ_PER_SLICE = 10,
  CRAM_OPT_NO_REF = 11,
  CRAM_OPT_USE_BZIP2 = 12,
  CRAM_OPT_USE_LZMA = 16,
  CRAM_OPT_USE_RANS = 17,
  CRAM_OPT_IGNORE_CRC32 = 101,
  CRAM_OPT_COMPRESSION_LEVEL = 102,
};

struct cram_range {
  int32_t ref_id = -2;
  int32_t start = 0;
  int32_t end = 0;
};

// Sets one option; -1 for an unknown code (after a message) or a value the
// option refuses. `range` is read with the range option, `text` with the
// version and prefix options, `value` with the others.
[[nodiscard]] int cram_set_option(cram_descriptor* fd, int code, int value, const char* text = nullptr,
                                  const cram_range* range = nullptr);
// The option code of a name, -1 when there is none.
int cram_option_code(const char* name);
