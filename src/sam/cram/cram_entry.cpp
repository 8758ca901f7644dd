/*
 * Adapts the codec's own calls to the conventions of its callers: option names become codes,
 * 0-based starts become 1-based, error bits become text, and a container position and slice index
 * are packed into one virtual offset. The descriptor carries the state between calls: stream,
 * current container, range, error bits and method statistics. For a container encoded apart from
 * the descriptor, cram_container_restore_stats gives it starting statistics and
 * cram_container_copy_stats brings the results back. Such a container is then numbered and written
 * by cram_container_write_at.
 */
#include "sam/cram/cram_entry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/iohandle.h"
#include "io/stdio_wrappers.h"
#include "sam/cram/cram_decode.h"
#include "sam/cram/cram_sam_header.h"

// A file that cannot be opened or is shorter than 26 bytes gives 0, just like one of another
// format.
int is_cram_file(const char* path) {
  IOHandle* h = io_open(path, "r");
  if (!h) return 0;
  char def[26] = {};
  ssize_t n = io_read(def, 1, sizeof def, h);
  (void)io_close(h);  // a probe: only the file definition matters
  return n == (ssize_t)sizeof def && std::memcmp(def, "CRAM", 4) == 0;
}

cram_descriptor* cram_fd_open(const char* path, const char* mode, std::string* why) {
  return cram_open_path(path, mode, nullptr, why);
}

cram_descriptor* cram_fd_open_handle(IOHandle* io, const char* path, const char* mode, std::string* why) {
  return cram_open_handle(io, path, mode, nullptr, why);
}

int cram_fd_close(cram_descriptor* fd) { return cram_close(fd); }

cram_descriptor* cram_fd_dup(cram_descriptor* fd, const char* path) {
  IOHandle* io = io_dup(fd->io);
  if (!io) return nullptr;
  // The copy is opened as a whole file, so its stream has to stand at the first byte.
  if (io_seek(io, 0, SEEK_SET) < 0) {
    (void)io_close(io);
    return nullptr;
  }
  // A failed open leaves the stream with this function, hence the close below; after success d
  // holds it.
  cram_descriptor* d = cram_open_handle(io, path, "r");
  if (!d) {
    (void)io_close(io);
    return nullptr;
  }
  // Unless fd owns its index, this pointer is only borrowed, and the index must outlive d as well.
  d->index = fd->index;
  // A copy fd may still add to is not for sharing.
  if (fd->own_index && fd->index == fd->own_index.get()) {
    d->own_index = std::make_unique<crai_index>(*fd->own_index);
    d->index = d->own_index.get();
  }
  d->verbose = fd->verbose;
  d->decode_md = fd->decode_md;
  d->ignore_md5 = fd->ignore_md5;
  d->ignore_crc32 = fd->ignore_crc32;
  d->parent_stats = fd->stats;
  return d;
}

// Recorded text wins, but only while an error bit is set. After that the first matching bit
// decides: with both the I/O and allocation bits set, the I/O message is returned. The caller must
// not free the result, and a later error or strerror call may change it.
const char* cram_error_string(const cram_descriptor* fd) {
  int bits = fd->err_bits;
  if (bits && !fd->err_text.empty()) return fd->err_text.c_str();
  if (bits & CRAM_ERR_IO) return fd->saved_errno ? strerror(fd->saved_errno) : "corrupted or truncated file";
  if (bits & CRAM_ERR_DEFINITION) return "corrupted or invalid header";
  if (bits & CRAM_ERR_COMPRESS) return "lib error";
  if (bits & CRAM_ERR_ALLOC) return "out of memory";
  if (bits & CRAM_ERR_USAGE) return "usage error";
  if (bits & CRAM_ERR_REFERENCE) return "missing reference";
  if (bits & CRAM_ERR_OTHER) return "cram error";
  if (fd->saved_errno) return strerror(fd->saved_errno);
  return fd->mode == 'r' ? "cram read error" : "cram write error";
}

int cram_fd_set_option(cram_descriptor* fd, const char* name, int value, const char* text) {
  int code = cram_option_code(name);
  // A range needs a reference, start and end, which one integer cannot carry; cram_fd_set_range
  // sets it instead.
  if (code < 0 || code == CRAM_OPT_RANGE) return -1;
  return cram_set_option(fd, code, value, text);
}

// Start 99 and end 200 are stored as 100 and 200, both 1-based and inclusive. A tid of -1 is
// stored as -2, which stands for no range.
void cram_fd_set_range(cram_descriptor* fd, int tid, int start, int end) {
  fd->range_refid = tid == -1 ? -2 : tid;
  fd->range_start = start + 1;
  fd->range_end = end;
}

int cram_fd_get_record(cram_descriptor* fd, bam1_t** b) { return cram_next_bam_record(fd, b); }

int cram_fd_put_record(cram_descriptor* fd, const bam1_t* b) { return cram_put_record(fd, b); }

// Also returns 0 when the input ends without such a record, since the end sets no error bits.
int cram_fd_skip_mapped(cram_descriptor* fd) {
  bam1_t* b = nullptr;
  int r;
  while ((r = cram_next_bam_record(fd, &b)) >= 0) {
    if (b->core.tid < 0) {
      // Handed out again by the next read.
      if (fd->ctr && fd->ctr->curr_rec > 0) --fd->ctr->curr_rec;
      break;
    }
  }
  bam_record_free(b);
  if (r < 0 && fd->err_bits) return r;
  return 0;
}

bam_header* cram_header_to_bam(cram_sam_header* h) {
  bam_header* b = static_cast<bam_header*>(calloc(1, sizeof(bam_header)));
  if (!b) return nullptr;
  const std::string& text = h->text;
  b->l_text = (int32_t)text.size();
  b->text = static_cast<char*>(malloc(text.size() + 1));
  if (b->text) memcpy(b->text, text.c_str(), text.size() + 1);
  cram_ref_table t;
  if (!b->text || cram_ref_table_fill(&t, h) < 0) {
    bam_header_destroy(b);
    return nullptr;
  }
  b->n_targets = (int32_t)t.entries.size();
  // The extra element keeps a header without targets from asking for zero bytes, for which calloc
  // may return null and look like a failure. Zeroed slots also leave the names not yet copied null
  // if a strdup fails midway.
  b->target_name = static_cast<char**>(calloc(t.entries.size() + 1, sizeof(char*)));
  b->target_len = static_cast<uint32_t*>(calloc(t.entries.size() + 1, sizeof(uint32_t)));
  if (!b->target_name || !b->target_len) {
    bam_header_destroy(b);
    return nullptr;
  }
  for (size_t i = 0; i < t.entries.size(); ++i) {
    b->target_name[i] = strdup(t.entries[i].name.c_str());
    b->target_len[i] = (uint32_t)t.entries[i].length;
    if (!b->target_name[i]) {
      bam_header_destroy(b);
      return nullptr;
    }
  }
  return b;
}

// Targets come from the text alone; the target arrays of h are not consulted. A null text is
// parsed as an empty header.
cram_sam_header* cram_header_from_bam(const bam_header* h) {
  return cram_sam_header_parse(h->text ? h->text : "", h->text ? (size_t)h->l_text : 0);
}

int cram_fd_write_header(cram_descriptor* fd, cram_sam_header* h) { return cram_sam_header_write(fd, h); }

// curr_slice counts from 1, so while records remain the index is one less. In a container at 1000
// with curr_slice 2, unread records give 1000 << 16 | 1 = 65536001, and a finished slice gives
// index 2, the one after it. The slice must fit in 16 bits or it would spill into the position.
// With no container, or when writing, the stream position is used with slice 0.
int64_t cram_fd_tell(const cram_descriptor* fd) {
  const cram_container_rec* c = fd->ctr.get();
  if (fd->mode == 'r' && c) {
    int32_t s = c->curr_slice <= 0 ? 1 : c->curr_slice;
    if (!c->slices.empty() && c->curr_rec < c->max_rec) --s;
    return c->file_pos << 16 | s;
  }
  return cram_fd_io_tell(fd) << 16;
}

int64_t cram_fd_io_tell(const cram_descriptor* fd) { return io_tell(fd->io); }

// Undoes the packing of cram_fd_tell: 65536001 splits into position 1000 and slice 1. The flags
// are 0 because the low bits hold an index, not a landmark.
int cram_fd_seek(cram_descriptor* fd, int64_t voffset) {
  return cram_seek_to_slice(fd, voffset >> 16, (int)(voffset & 0xFFFF), 0);
}

int cram_fd_seek_slice(cram_descriptor* fd, int64_t container, int slice, int flags) {
  return cram_seek_to_slice(fd, container, slice, flags);
}

int cram_fd_seek_entry(cram_descriptor* fd, const crai_entry* entry, int flags) {
  return cram_seek_to_slice(fd, entry->container_offset, entry->slice_offset, flags | CRAM_SEEK_BY_LANDMARK);
}

// The range is replaced before the rewind is tried and is not put back here when the result is 0.
int cram_fd_seek_in_slice(cram_descriptor* fd, int ref_id, int start) {
  fd->range_refid = ref_id;
  fd->range_start = start + 1;
  fd->range_end = 0x7FFFFFFF;
  return cram_rewind_in_slice(fd, ref_id, start + 1);
}

int cram_index_build_file(cram_descriptor* fd, const char* path) { return cram_index_build(fd, path); }

int cram_slice_index_entry(const cram_container_rec* c, int slice, int32_t* ref_id, int32_t* start, int32_t* span,
                           int32_t* slice_offset, int32_t* slice_size, int32_t* cursor) {
  int r = cram_slice_index_run(c, slice, ref_id, start, span, slice_offset, slice_size, cursor);
  // A start of 100 becomes 99. On a negative result there is no entry, so start is left alone.
  if (r >= 0) --*start;
  return r;
}

int cram_flush_container_sel(cram_descriptor* fd, cram_container_rec* c, int direct) {
  return direct ? cram_container_write(fd, c) : cram_container_stage(fd, c);
}

int cram_container_write_at(cram_descriptor* fd, cram_container_rec* c, int64_t position, IOHandle* staging) {
  // Renumbering can change the size of the slice headers, and with it the landmarks and length, so
  // it has to come before the write. It also advances fd's counter, so containers must be passed
  // in the order they take in the file.
  if (cram_renumber_slices(fd, c) < 0) return -1;
  if (position >= 0 && io_seek(staging, position, SEEK_SET) < 0) return -1;
  return cram_container_write_staged(fd, c, nullptr, staging);
}

// Needs c->build to be present. Each slot gets its own object, and slots fd has no statistics for
// keep fresh ones.
void cram_container_restore_stats(const cram_descriptor* fd, cram_container_rec* c) {
  auto& to = c->build->method_stats;
  to.clear();
  for (int i = 0; i < kCramSeriesSlots; ++i) {
    to.push_back(cram_method_stats_new());
    if ((size_t)i < fd->method_stats.size() && fd->method_stats[(size_t)i]) *to.back() = *fd->method_stats[(size_t)i];
  }
}

// Only answers the question and copies nothing. With 10000 records per slice, a single slice of
// 4999 is refused and one of 5000 passes; a container of several slices skips this test. force
// lifts the size test only, not the one on trials, which reads fd's statistics.
int cram_fd_save_stats(cram_descriptor* fd, const cram_container_rec* c, int force) {
  int32_t first = c->slices.empty() ? 0 : c->slices[0]->hdr.num_records;
  if (!force && c->num_slices <= 1 && first < fd->seqs_per_slice / 2) return -1;
  const int kQualityBlock = 12;
  if ((size_t)kQualityBlock < fd->method_stats.size() && fd->method_stats[kQualityBlock] &&
      fd->method_stats[kQualityBlock]->trials > 0)
    return -1;
  return 0;
}

// Slots the container leaves null keep what fd already had, and fd's list grows as needed.
void cram_container_copy_stats(cram_descriptor* fd, const cram_container_rec* c) {
  if (!c->build || c->build->method_stats.empty()) return;
  const auto& from = c->build->method_stats;
  for (size_t i = 0; i < from.size() && i < (size_t)kCramSeriesSlots; ++i) {
    if (!from[i]) continue;
    if (fd->method_stats.size() <= i) fd->method_stats.resize(i + 1);
    if (!fd->method_stats[i]) fd->method_stats[i] = cram_method_stats_new();
    if (fd->method_stats[i]) *fd->method_stats[i] = *from[i];
  }
}

int64_t cram_container_size_estimate(const cram_container_rec* c) { return cram_container_memsize(c); }

int cram_fd_merge(cram_descriptor* dest, cram_descriptor* src, FILE* index_out) {
  return cram_merge_file(dest, src, index_out);
}
