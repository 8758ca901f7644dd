#pragma once
// Slice decoding: runs a container's data-series codecs record by record,
// rebuilds bases, CIGAR, mates and tags against the reference, checks the
// slice's reference MD5, generates MD and NM, and hands records out as BAM
// records one at a time.
#include <cstdint>

#include "sam/bam_record.h"
#include "sam/cram/cram_io.h"

// Decodes every record of the slice; 0, or -1 when the slice or any record
// failed (the other records are still decoded).
[[nodiscard]] int cram_decode_slice_records(cram_descriptor* fd, cram_container_rec* c, cram_slice_rec* s,
                                            cram_sam_header* h);
// Builds the BAM record of record `rec` of the slice; its size or -1.
int cram_record_to_bam(cram_sam_header* h, cram_descriptor* fd, cram_slice_rec* s, int rec, bam1_t** bam);
// The next record, reading containers and slices as needed; null at the end
// of the file or of the range, or on failure (the error bits tell which).
const cram_record* cram_next_record(cram_descriptor* fd);
// cram_next_record turned into a BAM record: its size, or -1.
int cram_next_bam_record(cram_descriptor* fd, bam1_t** bam);
