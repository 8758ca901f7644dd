#pragma once
// The .crai index as the codec holds it: one nested entry list per
// reference id (-1 first), read from the gzip-compressed text file, queried
// for the slice holding a position, turned into chunks of CRAM virtual
// offsets for a region, and used to position a descriptor at a range.
//
// A .crai line is "refid\tstart\tspan\tcontainer offset\tslice offset\tslice
// size", start 1-based; lines come in file order.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sam/bam_handle.h"
#include "sam/cram/cram_io.h"
#include "sam/cram/cram_range.h"

struct crai_entry {
  int32_t ref_id = 0;
  int32_t start = 0;  // 1-based
  int32_t end = 0;    // inclusive
  int32_t slice_offset = 0;
  int32_t slice_size = 0;
  int64_t container_offset = 0;
  int32_t slice_number = 0;  // 0-based slice of its container
  std::vector<crai_entry> children;  // entries lying inside this one
};

struct crai_index {
  // Root of reference id r at r + 1; a root spans every position.
  std::vector<crai_entry> roots;
};

// What cram_index_read_crai returns for an index file of no bytes.
constexpr int kCraiEmpty = -2;
// Reads path + ".crai" into *index (nothing when already loaded); 0,
// kCraiEmpty (without a message) for a file of no bytes, or -1 after a
// message for a malformed line (a reference id below -1) or a read failure.
// A line without six numbers is skipped.
[[nodiscard]] int cram_index_read_crai(crai_index* index, const char* cram_path);
// The entry of ref_id holding 1-based pos (see the comment at the
// definition), searched in `list` or the reference's top level; null when the
// reference has no entries.
const crai_entry* cram_index_query(const crai_index& index, int ref_id, int pos,
                                   const std::vector<crai_entry>* list = nullptr);
// The chunks of virtual offsets of the slices overlapping [start, end]
// (0-based start, 1-based inclusive end) from `first` on, sorted and merged;
// reference -1 gives one chunk from its first slice to the end of the file.
// Replaces `chunks`; their number.
int cram_index_query_chunks(const crai_index& index, int ref_id, int start, int end, const crai_entry* first,
                            BamChunkList& chunks);
// The entry a range starts reading at: the first slice of reads without
// coordinates for reference -1, else cram_index_query at the range start.
const crai_entry* cram_index_range_entry(const crai_index& index, const cram_range& range);
// Positions the descriptor at the container of the range's first entry,
// dropping a current container; 0, or -1 without an entry or on a failed
// seek.
[[nodiscard]] int cram_index_seek_range(cram_descriptor* fd, const cram_range& range);
// Adds e (a slice of one reference) to the index the descriptor reads
// through, unless an entry of that reference already names the slice. The
// first addition makes the descriptor a copy of its own, since a loaded
// index is shared with other readers. Nothing without an index.
void cram_index_add_entry(cram_descriptor* fd, const crai_entry& e);
// Compares two indexes reference by reference up to a shift of all
// container offsets; 0 when equal, else -1 with the differences on out.
int cram_index_compare(const crai_index& a, const crai_index& b, int n_refs, FILE* out);

// One index entry of slice `slice` of an encoded container: a slice of one
// reference gives its header's; a slice of unmapped or several references
// gives the run of records of one reference from *cursor on. -1 when there
// is no such slice or run; else 1 when records remain after the run, 0 when
// it ended the slice. Start is 1-based.
int cram_slice_index_run(const cram_container_rec* c, int slice, int32_t* ref_id, int32_t* start, int32_t* span,
                         int32_t* slice_offset, int32_t* slice_size, int32_t* cursor);

// Writes cram_path + ".crai" for the file fd reads, from its current
// container (just after the header) to its end: one line per slice of one
// reference, one per run of a reference in the other slices (decoded for
// their positions only, so no reference is needed). 0, or -1 after a
// message; the descriptor is then past the containers it indexed.
[[nodiscard]] int cram_index_build(cram_descriptor* fd, const char* cram_path);
