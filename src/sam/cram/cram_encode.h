#pragma once
// The writing side of the record codec: records are collected into the
// descriptor's container, converted against the reference into CRAM
// records (read features, tag lists, mates), their data series bound to
// encoders, and each container's compression header, slice headers and
// compressed blocks built so it can be written.
//
// Every call returns 0 / -1 (or a block / null). A container that fails to
// encode must not be written: nothing of it reaches the file.
#include <cstdint>
#include <cstdio>

#include "sam/bam_record.h"
#include "sam/cram/cram_io.h"

// A new, empty container for records to be added to.
cram_container_ptr cram_container_new(int32_t per_slice, int32_t slices);

// Copies the record into the current container, opening slices and
// containers as needed; a container completed here is encoded and written.
[[nodiscard]] int cram_put_record(cram_descriptor* fd, const bam1_t* b);
// True when the current container holds as many records as it may.
bool cram_container_full(const cram_descriptor* fd);
// Takes the current container away from the descriptor (null when none),
// closing its open slice: it can then be encoded on another thread.
cram_container_ptr cram_take_container(cram_descriptor* fd);

// Fetches the reference window of the run of records of one reference that
// starts at record i; with `release` a window held before is handed back.
[[nodiscard]] int cram_container_load_ref(cram_descriptor* fd, cram_container_rec* c, int32_t i, bool release);
// Converts, encodes and compresses a complete container; afterwards it
// holds its compression-header block, slices, landmarks and length.
[[nodiscard]] int cram_encode_container(cram_descriptor* fd, cram_container_rec* c);
// Encodes the container (when it still holds records) and writes it.
[[nodiscard]] int cram_container_encode_and_write(cram_descriptor* fd, cram_container_rec* c);
// The slice-header block of a slice (its header fields as they stand).
cram_block_ptr cram_encode_slice_header(const cram_descriptor* fd, const cram_slice_rec* s);
// Gives the container's slices the record counters that follow the
// descriptor's counter (which advances), re-encoding their header blocks
// and moving the landmarks and length by the size change.
[[nodiscard]] int cram_renumber_slices(cram_descriptor* fd, cram_container_rec* c);

// The compression-header block of a container whose slices are encoded.
cram_block_ptr cram_encode_compression_header(const cram_descriptor* fd, cram_container_rec* c);

// Appends every container of src (a read descriptor standing at its first
// container) to dest (a write descriptor whose header is written),
// renumbering the records so the counters run on across the seam; the
// slices' data are copied byte for byte. With index_out, one line per slice
// "ref\tstart\tspan\tcontainer position\tlandmark\tsize". 0 or -1.
[[nodiscard]] int cram_merge_file(cram_descriptor* dest, cram_descriptor* src, FILE* index_out);
