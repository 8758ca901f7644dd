#pragma once
// The CRAM file descriptor and the physical layer under the record codec:
// the file definition, the SAM header container, blocks with their CRC32,
// container headers and the end-of-file container.
//
// Calls return 0 / -1 or a record / null; a failure sets error bits on the
// descriptor (and keeps errno for write failures). Every size, count and
// offset read from the file is bounded by what its container and the
// stream still hold before anything is allocated or read.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sam/bam_record.h"

#include "sam/cram/cram_block.h"
#include "sam/cram/cram_compress.h"
#include "sam/cram/cram_ref.h"
#include "sam/cram/cram_sam_header.h"
#include "sam/cram/cram_slice.h"
#include "sam/cram/cram_stats.h"

class IOHandle;

enum cram_error_bit : int32_t {
  CRAM_ERR_COMPRESS = 0x1,    // compression library failure
  CRAM_ERR_DEFINITION = 0x2,  // bad magic or version
  CRAM_ERR_IO = 0x4,          // read failure, corrupt or truncated data, write failure
  CRAM_ERR_USAGE = 0x8,
  CRAM_ERR_ALLOC = 0x10,
  CRAM_ERR_REFERENCE = 0x20,
  CRAM_ERR_OTHER = 0x40,
};

constexpr int kCramSeriesSlots = 47;

struct cram_file_definition {
  char magic[4] = {'C', 'R', 'A', 'M'};
  uint8_t major = 0;  // 0 until the header is written
  uint8_t minor = 0;
  char file_id[20] = {};
};

// What a container being written holds until it is encoded: the records
// (copied into large arena chunks), where its slices end, and the state the
// conversion of its records builds (statistics, tag lists, reference
// window). Everything here belongs to the container, so containers of one
// file can be encoded on different threads.
struct cram_container_build {
  cram_container_build();
  ~cram_container_build();
  int32_t per_slice = 0;               // records per slice
  int32_t slice_rec = 0;               // records in the open slice
  int32_t slice_start_rec = 0;         // slice records at the last reference change
  bool slice_open = false;
  std::vector<int32_t> slice_counts;   // records of each slice, the open one last
  int32_t curr_ref = -2;
  bool multi = false;                  // references may share a slice
  bool sorted = true;                  // AP is delta-coded
  int32_t max_apos = 0;
  int64_t first_base = 0, last_base = 0;
  int64_t num_bases = 0;

  std::vector<bam1_t> records;  // data points into the arena
  std::vector<std::unique_ptr<uint8_t[]>> arena;
  int64_t arena_used = 0, arena_size = 0;

  // The reference window: base of 1-based position p at ref[p - ref_start].
  char* ref = nullptr;
  int32_t ref_start = 0, ref_end = 0, ref_id = -1;

  std::vector<std::unique_ptr<cram_stats>> stats;  // by series id
  std::set<int32_t> tags_used;                     // 24-bit tag keys
  std::map<std::string, int32_t> tag_lists;        // tag list -> its number
  std::string tag_dict;                            // the lists in number order
  std::vector<cram_codec_ptr> codecs;
  // Method statistics of this container's blocks; empty: the descriptor's.
  std::vector<std::unique_ptr<cram_method_stats>> method_stats;
};

struct cram_container_rec {
  int32_t length = 0;  // bytes of blocks after the header
  int32_t ref_seq_id = 0;
  int32_t ref_seq_start = 0;
  int32_t ref_seq_span = 0;
  int64_t record_counter = 0;
  int64_t num_bases = 0;
  int32_t num_records = 0;
  int32_t num_blocks = 0;
  int32_t num_landmarks = 0;
  std::vector<int32_t> landmark;  // slice offsets after the header
  uint32_t crc32 = 0;

  int64_t file_pos = 0;  // of the container's first byte
  int32_t offset = 0;    // header length: slice i starts at file_pos + offset + landmark[i]
  int32_t num_slices = 0;
  int32_t curr_slice = 0;  // 1-based number of the slice being read or written

  // Body: the compression header (decoded, and its block) and the slices.
  cram_compression_header_ptr comp_hdr;
  cram_block_ptr comp_hdr_block;
  int64_t comp_hdr_staged_size = 0;  // bytes of the compression header in a staging stream
  std::vector<cram_slice_ptr> slices;
  int32_t curr_rec = 0;  // records of the current slice handed out
  int32_t max_rec = 0;   // records of the current slice

  // Writing: present until the container is encoded.
  std::unique_ptr<cram_container_build> build;
};

using cram_container_ptr = std::unique_ptr<cram_container_rec>;

struct cram_position_cache;
struct crai_index;

// Slices decoded ahead of a reader, handed to it by position.
struct cram_slice_source {
  virtual ~cram_slice_source() = default;
  // Slice `slice` (0-based) of container c, decoded from the same bytes with
  // the same options as the reader would, outside any range; null when there
  // is none, and the reader reads and decodes the slice itself.
  virtual std::unique_ptr<cram_slice_rec> take(const cram_container_rec* c, int slice) = 0;
  // A slice the reader is done with: its buffers may serve again.
  virtual void recycle(std::unique_ptr<cram_slice_rec> s) = 0;
};

struct cram_descriptor {
  cram_descriptor();
  ~cram_descriptor();

  IOHandle* io = nullptr;  // owned; closed by cram_close
  char mode = 'r';
  int32_t version = 0x300;  // major * 256 + minor
  cram_file_definition file_def;
  cram_sam_header* header = nullptr;  // reference counted
  std::string prefix;                 // for generated read names
  std::string path;
  std::string ref_path;  // writing: the reference's location for @SQ UR tags
  int64_t record_counter = 0;

  int32_t err_bits = 0;
  int32_t saved_errno = 0;
  // A failure told in words where its bits say too little (the file is not
  // a CRAM, the reference does not match); cram_error_string prefers it.
  std::string err_text;

  cram_ref_table refs;  // filled from the header's @SQ lines

  int32_t level = 5;
  std::vector<std::unique_ptr<cram_method_stats>> method_stats;  // write mode, one per series

  // Options.
  int32_t decode_md = 1;
  int32_t verbose = 0;
  int32_t seqs_per_slice = 10000;
  int32_t slices_per_container = 1;
  int32_t embed_ref = 0;
  int32_t no_ref = 0;
  int32_t ignore_md5 = 0;
  int32_t use_bzip2 = 0;
  int32_t use_rans = 1;
  int32_t use_lzma = 0;
  int32_t required_fields = 0x7FFFFFFF;
  int32_t range_refid = -2;
  int32_t range_start = 0;
  int32_t range_end = 0;
  int32_t multi_ref_per_slice = -1;
  int32_t ignore_crc32 = 0;
  // A loaded .crai the range option positions through (not owned; shared
  // read-only by the duplicates of one reader).
  const crai_index* index = nullptr;
  // This reader's own copy of the index, made when decoding learns a slice
  // range the index lacks: the shared one is read by other threads at the
  // same time and never written. `index` then points here.
  std::unique_ptr<crai_index> own_index;
  // Writing: records between the last two slice boundaries.
  int32_t last_slice_interval = 0;
  // Writing: with hold_completed, containers that cram_put_record completes
  // are queued here for the caller to encode and write (in order) instead
  // of being encoded and written at once.
  bool hold_completed = false;
  std::vector<std::unique_ptr<cram_container_rec>> completed;

  // Tables.
  int32_t bam_flag_swap[4096];
  int32_t cram_flag_swap[4096];
  uint8_t l2_4[256];  // A C G T -> 0..3, else 4
  uint8_t l2_5[256];  // A C G T N -> 0..4, else 5
  uint8_t subst[32][32];

  // Reading state.
  int64_t first_container = 0;  // bytes consumed ahead of the first container
  int32_t eof = 1;              // 0 while reading a container, 1 clean end, 2 no end-of-file container
  bool last_container_was_eof = false;
  bool out_of_containers = false;
  cram_container_ptr ctr;   // the container being read or written
  cram_container_ptr kept;  // one stepped away from, for range reading to resume
  // The last slice whose records were all handed out: the next slice decoded
  // takes over its buffers rather than allocating and faulting in new ones.
  cram_slice_ptr spare_slice;
  std::unique_ptr<struct cram_position_cache> positions;
  // Where slices decoded ahead come from (not owned); null: none.
  cram_slice_source* ahead = nullptr;

  // Running totals of the slices decoded or encoded so far, from which the
  // next slice's buffers are sized (cram_presize_slice). Encodings of one
  // file run in parallel, so they are atomic.
  struct SliceTotals {
    std::atomic<int64_t> records{0}, cigar{0}, features{0};
    std::atomic<int64_t> scratch[kSliceScratchSlots] = {};
  } slice_totals;

  // Read statistics (cram_stat_counter order) and, on a duplicate, the
  // counters of the descriptor it was made from, which it adds to at close.
  int64_t stats[6] = {};
  int64_t* parent_stats = nullptr;
};

enum cram_stat_counter : int {
  CRAM_STAT_READS = 0,
  CRAM_STAT_SKIPPED = 1,  // records before the region start
  CRAM_STAT_DROPPED = 2,  // decoded but never handed out
  CRAM_STAT_CONTAINERS = 3,
  CRAM_STAT_SLICES = 4,
  CRAM_STAT_REWINDS = 5,
};

inline void cram_stat_add(cram_descriptor* fd, int counter, int64_t n) { fd->stats[counter] += n; }

// Adds a slice just decoded or encoded to the descriptor's running totals:
// its records, CIGAR operations, read features and the bytes of each of its
// scratch blocks.
void cram_note_slice_sizes(cram_descriptor* fd, const cram_slice_rec* s);
// Before a slice of s->hdr.num_records records is decoded or encoded: sizes
// its missing CIGAR and feature arrays and its scratch blocks for its share
// of the running totals and a quarter more, so that they seldom regrow.
// Nothing happens until a slice has been noted, or for an empty slice.
void cram_presize_slice(cram_descriptor* fd, cram_slice_rec* s);
// Estimates of the memory a block, a slice or a container holds.
int64_t cram_block_memsize(const cram_block_rec* b);
int64_t cram_slice_memsize(const cram_slice_rec* s);
int64_t cram_container_memsize(const cram_container_rec* c);

// Makes `to` decode slices as `from` does: its version, tables, header and
// reference (both borrowed: `from` must outlive the use) and read options,
// with no range and no errors or counts of its own.
void cram_fd_copy_for_decoding(cram_descriptor* to, const cram_descriptor* from);

// Opens a descriptor over a stream it takes over (left to the caller when
// the open fails). Mode 'r' reads the file definition and the SAM header;
// 'w' prepares a 3.0 file. The level is the first digit of the mode (5).
// On failure the error bits are stored through err and what went wrong,
// in words when the failure knows more than its bits (an empty file, not a
// CRAM, an unsupported version), through why ("" otherwise), when given.
cram_descriptor* cram_open_handle(IOHandle* io, const char* path, const char* mode, int32_t* err = nullptr,
                                  std::string* why = nullptr);
// Read mode: 1 when the file ends with the end-of-file container of its
// version (1.x files have none and always pass), 0 when it does not (it was
// most likely cut short), -1 when the stream cannot seek to its end. The
// stream is left where it was.
[[nodiscard]] int cram_check_eof(cram_descriptor* fd);
// Opens the path ("rb"/"wb" when the mode's second letter is 'b' or 'c').
cram_descriptor* cram_open_path(const char* path, const char* mode, int32_t* err = nullptr,
                                std::string* why = nullptr);
// Write mode: writes the current container and ends the file with the
// end-of-file container. Read mode: adds the read statistics to the parent's
// (a duplicate) or, with cram_dumpstat set non-zero, prints them. Closes the
// stream and frees the descriptor (also after a failure).
[[nodiscard]] int cram_close(cram_descriptor* fd);
// Write mode: writes the current container; an encoded one stays current,
// one still collecting records is encoded, written and dropped. 0 when
// there is none or in read mode.
[[nodiscard]] int cram_flush(cram_descriptor* fd);
// The statistics line printed at close.
std::string cram_stat_line(const cram_descriptor* fd);
// Seeks the stream; a forward relative seek on a stream that cannot seek
// reads the bytes instead.
[[nodiscard]] int cram_seek(cram_descriptor* fd, int64_t offset, int whence);
[[nodiscard]] int cram_skip_bytes(cram_descriptor* fd, int64_t n);
// Sets the version to write ("2.1", "3.0"); -1 for anything else.
[[nodiscard]] int cram_set_version(cram_descriptor* fd, const char* version);

[[nodiscard]] int cram_file_definition_read(cram_descriptor* fd, cram_file_definition* def);
[[nodiscard]] int cram_file_definition_write(cram_descriptor* fd, const cram_file_definition& def);

// Reads the header container (or the 1.x header); null on failure.
cram_sam_header* cram_sam_header_read(cram_descriptor* fd);
// Writes the file definition (first time) and the header container. The
// header is taken over by the descriptor.
[[nodiscard]] int cram_sam_header_write(cram_descriptor* fd, cram_sam_header* h);

// Reads one block. `limit` is the number of bytes the block may take (what
// its container still holds); -1 when unknown. Version 3 checks the CRC32
// unless ignore_crc32 is set.
cram_block_ptr cram_block_read(cram_descriptor* fd, int64_t limit = -1);
[[nodiscard]] int cram_write_block(cram_descriptor* fd, const cram_block_rec& b);

// Reads a container header; null at the end of the file (eof 1 or 2, no
// error bit) or on damage (bit 0x4).
cram_container_ptr cram_container_read(cram_descriptor* fd);
[[nodiscard]] int cram_container_write_header(cram_descriptor* fd, cram_container_rec* c);
// The header bytes of a container as written (CRC32 included in version 3).
std::vector<uint8_t> cram_container_header_bytes(const cram_container_rec& c, int version);
// The standard end-of-file container of the descriptor's major version.
[[nodiscard]] int cram_write_eof_container(cram_descriptor* fd);

// The compression-header block, then each slice's header block and data
// blocks, then a flush. Version-3 blocks carry their CRC32 already.
[[nodiscard]] int cram_container_write(cram_descriptor* fd, cram_container_rec* c);
// Writes the container's body to the descriptor's stream (a staging
// stream): the compression-header block (its size kept, the block freed)
// and each slice's data blocks (their size kept in the slice, the blocks
// freed; the slice header and its block stay).
[[nodiscard]] int cram_container_stage(cram_descriptor* fd, cram_container_rec* c);
// Writes a staged container to dest: its header (length and landmarks must
// already describe the final layout), the compression-header block from
// memory or else from the staging stream, then per slice its header block
// from memory and its data bytes from the staging stream, first skipping
// skip[i] bytes there when skip sizes are given.
[[nodiscard]] int cram_container_write_staged(cram_descriptor* dest, cram_container_rec* c,
                                              const std::vector<int64_t>* skip, IOHandle* staging);
// Copies n bytes in pieces of 16384; -1 when the source runs dry or a write
// falls short.
[[nodiscard]] int cram_copy_bytes(IOHandle* src, IOHandle* dst, int64_t n);

// Reads one slice: its header block and header, then its data blocks, with
// the by-id table and the scratch blocks. `limit` bounds the bytes it may
// take (what its container still holds; -1 unknown). Null with bit 0x4.
cram_slice_ptr cram_slice_read(cram_descriptor* fd, int64_t limit = -1);
// Reads a slice's header and steps over its data blocks, keeping their byte
// sizes: what copying the slice unchanged needs.
cram_slice_ptr cram_slice_scan(cram_descriptor* fd, int64_t limit = -1);

// ---- reference bases ----

// Refills the table from the header's @SQ lines; -1 when one has no name.
[[nodiscard]] int cram_ref_table_fill(cram_ref_table* t, const cram_sam_header* h);
// Takes the header over (the previous one is released) and refills the table.
[[nodiscard]] int cram_fd_set_header(cram_descriptor* fd, cram_sam_header* h);
cram_ref_table* cram_fd_set_ref_handle(cram_descriptor* fd, RefHandle* h);
// Bases of [start, end] (1-based, inclusive) of the reference id's contig,
// through h or the table's handle; null for an id outside the table. With
// `whole` the contig is loaded from its start and the pointer kept on the
// descriptor for later requests it covers.
char* cram_ref_fetch(cram_descriptor* fd, RefHandle* h, int ref_id, int start, int end, int whole);
void cram_ref_release(cram_descriptor* fd, RefHandle* h, char* p);
