#pragma once
// The codec's entry points for the object side (the CRAM alignment handle,
// its index and the writers): opening, options by name, errors in words,
// records and headers, virtual offsets, and the container steps a writer
// runs. Failures come back as null or a negative result with the
// descriptor's error bits set; cram_error_string puts them into words.
#include <cstdint>
#include <cstdio>

#include "sam/bam_record.h"
#include "sam/cram/cram_crai.h"
#include "sam/cram/cram_encode.h"
#include "sam/cram/cram_io.h"
#include "sam/cram/cram_range.h"

class IOHandle;

// 1 when the file holds at least a whole file definition starting "CRAM".
int is_cram_file(const char* path);

// Null on failure, with what went wrong through why (see cram_open_handle).
cram_descriptor* cram_fd_open(const char* path, const char* mode, std::string* why = nullptr);
// Takes the stream over (left to the caller when the open fails).
cram_descriptor* cram_fd_open_handle(IOHandle* io, const char* path, const char* mode, std::string* why = nullptr);
[[nodiscard]] int cram_fd_close(cram_descriptor* fd);
// A second reader on the same file: its own stream, the index and read
// options of fd, its read statistics added to fd's when it closes. Null on
// failure. The reference is the caller's to attach.
cram_descriptor* cram_fd_dup(cram_descriptor* fd, const char* path);
inline int cram_fd_error(const cram_descriptor* fd) { return fd->err_bits; }
const char* cram_error_string(const cram_descriptor* fd);
// An option by name: an integer, or text for version and prefix; -1 for a
// name the codec does not know or a value it refuses.
[[nodiscard]] int cram_fd_set_option(cram_descriptor* fd, const char* name, int value, const char* text);
// The decoding range: tid -1 means no range; start 0-based; end inclusive.
void cram_fd_set_range(cram_descriptor* fd, int tid, int start, int end);

// The next record into *b (allocated when null): its size, or negative at
// the end or on failure (cram_fd_error tells which).
int cram_fd_get_record(cram_descriptor* fd, bam1_t** b);
[[nodiscard]] int cram_fd_put_record(cram_descriptor* fd, const bam1_t* b);
// Leaves the reader on the first record without a reference at or after the
// current position: 0, or the negative read result on failure.
int cram_fd_skip_mapped(cram_descriptor* fd);
// A bam_header of the codec header: its text and one target per @SQ line.
bam_header* cram_header_to_bam(cram_sam_header* h);
cram_sam_header* cram_header_from_bam(const bam_header* h);
// Writes the file definition and the header container; takes h over.
[[nodiscard]] int cram_fd_write_header(cram_descriptor* fd, cram_sam_header* h);

// Virtual offsets: container position << 16 | slice index.
int64_t cram_fd_tell(const cram_descriptor* fd);
int64_t cram_fd_io_tell(const cram_descriptor* fd);
[[nodiscard]] int cram_fd_seek(cram_descriptor* fd, int64_t voffset);
// Slice `slice` (an index, or a landmark with CRAM_SEEK_BY_LANDMARK) of the
// container at byte position `container`; 0 or -1.
[[nodiscard]] int cram_fd_seek_slice(cram_descriptor* fd, int64_t container, int slice, int flags);
// The slice of an index entry. An entry names its slice by landmark, so the
// seek is always by landmark whatever else the flags ask.
[[nodiscard]] int cram_fd_seek_entry(cram_descriptor* fd, const crai_entry* entry, int flags);
// Reads from 0-based `start` of ref_id on (no end): 1 when the current
// slice covers that position and was restarted, else 0 (the caller seeks).
int cram_fd_seek_in_slice(cram_descriptor* fd, int ref_id, int start);
// Writes path + ".crai" for the file fd reads (see cram_index_build).
[[nodiscard]] int cram_index_build_file(cram_descriptor* fd, const char* path);

// Index entries of slice `slice` of an encoded container: -1 none, else 1
// while records of the slice remain after the run, 0 at its end. The start
// comes back 0-based.
int cram_slice_index_entry(const cram_container_rec* c, int slice, int32_t* ref_id, int32_t* start, int32_t* span,
                           int32_t* slice_offset, int32_t* slice_size, int32_t* cursor);

// Writes an encoded container whole (direct) or stages it (a part file).
[[nodiscard]] int cram_flush_container_sel(cram_descriptor* fd, cram_container_rec* c, int direct);
// Renumbers a staged container's records from fd's counter and writes it,
// its staged bytes read from `staging` at `position` (< 0: where it stands).
[[nodiscard]] int cram_container_write_at(cram_descriptor* fd, cram_container_rec* c, int64_t position,
                                          IOHandle* staging);
// Copies the descriptor's block-method statistics into the container, so
// that it can be encoded apart from the descriptor.
void cram_container_restore_stats(const cram_descriptor* fd, cram_container_rec* c);
// Whether an encoded container's statistics are good enough to start later
// containers from: its first slice holds at least half a slice of records
// (or force), and the quality block is past its trials. 0 when they are
// kept, -1 when not.
int cram_fd_save_stats(cram_descriptor* fd, const cram_container_rec* c, int force);
// The reverse of cram_container_restore_stats: the statistics a container
// gathered while it was encoded apart become fd's. Nothing for a container
// without statistics of its own (one encoded on fd's directly, or done).
void cram_container_copy_stats(cram_descriptor* fd, const cram_container_rec* c);
// Bytes of memory the container holds (an estimate).
int64_t cram_container_size_estimate(const cram_container_rec* c);
// Appends src's containers (its header read) to dest (its header written),
// renumbering records; index lines for the appended slices go to index_out
// when given. 0 or -1.
[[nodiscard]] int cram_fd_merge(cram_descriptor* dest, cram_descriptor* src, FILE* index_out);
