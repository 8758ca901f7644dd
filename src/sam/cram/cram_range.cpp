/*
 * Steps a descriptor through a CRAM file container by container, comparing each one's reference
 * and span with the wanted range to read it, seek over it or stop. Positions learned on the way go
 * into a cache on the descriptor, so a later pass can decide without reading the container.
 * Seeking to a slice builds on this: it finds the container, loads its compression header and
 * decodes one slice into it. The range fields of the descriptor steer all of this.
 */
#include "sam/cram/cram_range.h"

#include <cstdio>
#include <cstring>

#include "base/errfmt.h"
#include "io/iohandle.h"
#include "sam/cram/cram_crai.h"
#include "sam/cram/cram_decode.h"
#include "sam/cram/cram_headers.h"

cram_descriptor::cram_descriptor() = default;
cram_descriptor::~cram_descriptor() = default;

void cram_container_position(const cram_container_rec* c, cram_position_record* r) {
  r->offset = c->file_pos;
  r->ref_id = c->ref_seq_id;
  r->start = c->ref_seq_start;
  // Both ends are inclusive: a start of 100 with a span of 50 gives an end of 149.
  r->end = c->ref_seq_start + c->ref_seq_span - 1;
  r->total = c->offset + c->length;
  r->length = c->length;
}

void cram_position_cache_put(cram_descriptor* fd, const cram_position_record& r) {
  if (!fd->positions) fd->positions = std::make_unique<cram_position_cache>();
  auto& map = fd->positions->map;
  if (map.size() > kCramPositionCap) {
    // Full: the half with the smaller offsets goes.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const auto& kv : map) lo = std::min(lo, kv.first), hi = std::max(hi, kv.first);
    // The cut is the middle of the offset span, not the median entry: offsets 0, 10 and 100 give
    // 50, and the first two go.
    int64_t mid = (lo + hi) / 2;
    for (auto it = map.begin(); it != map.end();) it = it->first < mid ? map.erase(it) : std::next(it);
  }
  map[r.offset] = r;
}

void cram_keep_container(cram_descriptor* fd, cram_container_ptr c) { fd->kept = std::move(c); }

namespace {

enum class Verdict { kRead, kSkip, kEnd };

// What to do with a container of `ref_id` [start, end] and `length` for the
// descriptor's range.
Verdict judge(const cram_descriptor* fd, int32_t ref_id, int32_t start, int32_t end, int32_t length) {
  // An empty container never ends the scan: every branch below turns it into a skip, wherever it
  // claims to lie.
  bool empty = length == 0;
  int32_t want = fd->range_refid;
  // -2 on either side leaves nothing to compare: no single reference is wanted, or the container
  // may hold records of several.
  if (want == -2 || ref_id == -2) return empty ? Verdict::kSkip : Verdict::kRead;
  if (ref_id == -1) {
    if (want == -1) return empty ? Verdict::kSkip : Verdict::kRead;
    return empty ? Verdict::kSkip : Verdict::kEnd;
  }
  if (want == -1) return Verdict::kSkip;
  if (ref_id != want) {
    // Ending here relies on containers coming in order of reference: with 3 wanted, a container of
    // 2 is stepped over and one of 5 ends the range.
    if (empty || ref_id < want) return Verdict::kSkip;
    return Verdict::kEnd;
  }
  if (end < fd->range_start) return Verdict::kSkip;
  // A range_end of 0 or less leaves the range open. For 100 to 200, a container starting at 200 is
  // read and one starting at 201 ends the scan.
  if (fd->range_end > 0 && start > fd->range_end) return empty ? Verdict::kSkip : Verdict::kEnd;
  return empty ? Verdict::kSkip : Verdict::kRead;
}

}  // namespace

// Judges by the cached position first, which can settle the matter without reading the container,
// then by the header itself. A skip moves *position past the container, ready for the next call.
cram_container_ptr cram_next_container_in_range(cram_descriptor* fd, int64_t* position, int* step) {
  auto skip = [&](int32_t total) -> cram_container_ptr {
    *position += total;
    fd->out_of_containers = false;
    *step = fd->io->seek(*position, SEEK_SET) < 0 ? 0 : -1;
    return nullptr;
  };
  const cram_position_record* cached = nullptr;
  if (fd->positions) {
    auto it = fd->positions->map.find(*position);
    if (it != fd->positions->map.end()) cached = &it->second;
  }
  if (cached) {
    Verdict v = judge(fd, cached->ref_id, cached->start, cached->end, cached->length);
    if (v == Verdict::kSkip) return skip(cached->total);
    if (v == Verdict::kEnd) {
      *step = 1;
      return nullptr;
    }
  }
  fd->out_of_containers = false;
  if (fd->io->seek(*position, SEEK_SET) < 0) {
    *step = 0;
    return nullptr;
  }
  cram_container_ptr c;
  // The kept container replaces a fresh read only if its first slice is the decoded one, since
  // reading resumes from the container's start.
  if (fd->kept && fd->kept->file_pos == *position) {
    c = std::move(fd->kept);
    if (!c->slices.empty() && c->curr_slice == 1) {
      // Resume at the first slice, already decoded.
      c->curr_rec = 0;
      // The file must stand behind the decoded slice, at the second landmark or, with one slice,
      // at the container's end. With file_pos 1000, a 20-byte header and landmarks 200 and 700
      // that is 1720.
      int64_t after = c->file_pos + c->offset + (c->num_slices >= 2 ? c->landmark[1] : c->length);
      if (fd->io->seek(after, SEEK_SET) < 0) {
        *step = 0;
        return nullptr;
      }
    } else {
      // No slice or a later one was current, so the container is read again from its header, where
      // the seek above has left the file.
      c.reset();
    }
  }
  if (!c) c = cram_container_read(fd);
  if (!c) {
    *step = 0;
    return nullptr;
  }
  cram_position_record r;
  cram_container_position(c.get(), &r);
  // Never cached: the header names no single reference to compare, so such a container is read
  // whenever it has a body.
  if (c->ref_seq_id == -2) {
    if (c->length != 0) return c;
    return skip(r.total);
  }
  if (!cached) cram_position_cache_put(fd, r);
  Verdict v = judge(fd, c->ref_seq_id, r.start, r.end, c->length);
  if (v == Verdict::kRead) return c;
  if (v == Verdict::kSkip) return skip(r.total);
  // Past the range: leave the file at this container.
  *step = fd->io->seek(c->file_pos, SEEK_SET) < 0 ? 0 : 1;
  return nullptr;
}

int cram_container_verdict(const cram_descriptor* fd, const cram_container_rec* c) {
  if (c->ref_seq_id == -2) return c->length != 0 ? CRAM_RANGE_READ : CRAM_RANGE_SKIP;
  cram_position_record r;
  cram_container_position(c, &r);
  switch (judge(fd, c->ref_seq_id, r.start, r.end, c->length)) {
    case Verdict::kRead: return CRAM_RANGE_READ;
    case Verdict::kSkip: return CRAM_RANGE_SKIP;
    case Verdict::kEnd: break;
  }
  return CRAM_RANGE_END;
}

cram_container_ptr cram_read_container_in_range(cram_descriptor* fd, int* error) {
  *error = 0;
  if (fd->range_refid == -2) return cram_container_read(fd);
  int64_t position = fd->io->seek(0, SEEK_CUR);
  while (true) {
    int step = 0;
    cram_container_ptr c = cram_next_container_in_range(fd, &position, &step);
    if (c) return c;
    if (step == 0) {
      // The end of the file is the end of the range, not a failure.
      *error = fd->err_bits ? 1 : 0;
      return nullptr;
    }
    if (step == 1) return nullptr;
  }
}

namespace {

int slice_index(cram_container_rec* c, int64_t offset, int slice, int flags) {
  // A plain index is passed on with no upper bound; cram_seek_to_slice clamps it later. A landmark
  // must match exactly: with landmarks 200 and 700, 700 gives 1 and 500 gives -1.
  if (!(flags & CRAM_SEEK_BY_LANDMARK)) return slice < 0 ? -1 : slice;
  for (int32_t i = 0; i < (int32_t)c->landmark.size(); ++i)
    if (c->landmark[(size_t)i] == slice) return i;
  fprintf(stderr, QM_FMT("slice offset within container does not match to numbers in landmarks: container offset %lld, slice offset %d\n"),
          (long long)offset, slice);
  return -1;
}

void drop_current_slice(cram_descriptor* fd, cram_container_rec* c) {
  if (c->slices.empty()) return;
  cram_stat_add(fd, CRAM_STAT_DROPPED, c->max_rec - c->curr_rec);
  c->slices.clear();
}

}  // namespace

// Tries the cheapest way first: rewind the slice already decoded, then read another slice of the
// current container, and only then look for the container at the offset.
int cram_seek_to_slice(cram_descriptor* fd, int64_t offset, int slice, int flags) {
  cram_container_rec* c = fd->ctr.get();
  int index = -1;
  if (c && c->file_pos == offset) {
    if ((index = slice_index(c, offset, slice, flags)) < 0) return -1;
    if (!c->slices.empty() && c->curr_slice == index + 1) {
      cram_stat_add(fd, CRAM_STAT_REWINDS, 1);
      c->curr_rec = 0;
      return 0;
    }
    drop_current_slice(fd, c);
  } else {
    if (c) {
      if (!c->slices.empty()) cram_stat_add(fd, CRAM_STAT_DROPPED, c->max_rec - c->curr_rec);
      // The container left behind becomes the kept one, so a seek back to it under a range can
      // reuse its first slice.
      fd->kept = std::move(fd->ctr);
    }
    fd->out_of_containers = false;
    if (fd->io->seek(offset, SEEK_SET) < 0) return -1;
    if (fd->range_refid == -2) {
      fd->ctr = cram_container_read(fd);
      if (!fd->ctr) {
        fd->out_of_containers = true;
        fd->eof = 1;
        return 0;
      }
    } else {
      int64_t position = offset;
      while (true) {
        int step = 0;
        fd->ctr = cram_next_container_in_range(fd, &position, &step);
        if (fd->ctr) break;
        if (step == 0) return -1;
        if (step == 1) {
          fd->out_of_containers = true;
          fd->eof = 1;
          return 0;
        }
      }
    }
    // The earlier pointer went to fd->kept or was destroyed since, so it must be taken afresh.
    c = fd->ctr.get();
    if (c->file_pos != offset) {
      // Range reading stepped past the target: start at this container.
      if (!c->slices.empty() && c->curr_slice == 1) return 0;
      c->slices.clear();
      // The slice asked for belonged to the container at the offset, so its number means nothing
      // here.
      index = 0;
    } else if (!c->slices.empty()) {
      if ((index = slice_index(c, offset, slice, flags)) < 0) return -1;
      if (c->curr_slice == index + 1) return 0;
      c->slices.clear();
    }
    // The compression header is the first block after the container header, and no slice can be
    // decoded without it.
    if (!c->comp_hdr) {
      c->comp_hdr_block = cram_block_read(fd, c->length);
      if (!c->comp_hdr_block || c->comp_hdr_block->content_type != COMPRESSION_HEADER) return -1;
      c->comp_hdr = cram_parse_compression_header(fd, c->comp_hdr_block.get());
      if (!c->comp_hdr) return -1;
    }
    if (index < 0 && (index = slice_index(c, offset, slice, flags)) < 0) return -1;
  }
  int32_t n = (int32_t)c->landmark.size();
  if (n == 0) return -1;
  // Only a plain index can be too large: index 7 in a container of 4 slices becomes 3.
  if (index >= n) {
    fprintf(stderr, QM_FMT("Cram seek to container (@%ld) slice %d, beyond the number of slices %d. Seek to slice %d instead.\n"),
            (long)offset, index, n, n - 1);
    index = n - 1;
  }
  fd->out_of_containers = false;
  int32_t mark = c->landmark[(size_t)index];
  // Landmarks count from the end of the container header. With file_pos 5000, a 30-byte header, a
  // length of 900 and a mark of 400, the slice starts at 5430 with at most 500 bytes.
  if (fd->io->seek(c->file_pos + c->offset + mark, SEEK_SET) < 0) return -1;
  cram_slice_ptr s = cram_slice_read(fd, c->length - mark);
  if (!s) {
    fputs(QM_FMT("failed to read slice\n"), stderr);
    return -1;
  }
  c->curr_slice = index + 1;
  if (cram_decode_slice_records(fd, c, s.get(), fd->header) != 0) {
    fputs(QM_FMT("failed to decode slice\n"), stderr);
    return -1;
  }
  s->last_apos = s->hdr.ref_seq_start;
  // One decoded slice is held at a time: curr_rec and max_rec count within it, and
  // cram_rewind_in_slice looks at the last one held.
  c->slices.clear();
  c->slices.push_back(std::move(s));
  c->curr_rec = 0;
  c->max_rec = (int32_t)c->slices.back()->crecs.size();
  return 0;
}

int cram_rewind_in_slice(cram_descriptor* fd, int ref_id, int pos) {
  cram_container_rec* c = fd->ctr.get();
  if (!c || c->slices.empty()) return 0;
  fd->range_refid = ref_id;
  fd->range_start = pos;
  fd->range_end = 0x7FFFFFFF;
  const cram_slice_header& h = c->slices.back()->hdr;
  // The slice end is exclusive: a start of 1000 and a span of 500 cover 1000 to 1499.
  if (h.ref_seq_id != ref_id || pos < h.ref_seq_start || pos >= h.ref_seq_start + h.ref_seq_span) return 0;
  cram_stat_add(fd, CRAM_STAT_REWINDS, 1);
  // Back to the first record of the slice, not to the one at pos, so records before pos come round
  // again.
  c->curr_rec = 0;
  return 1;
}

int cram_option_code(const char* name) {
  static const struct {
    const char* name;
    int code;
  } kOptions[] = {
      {"verbose", CRAM_OPT_VERBOSITY},        {"decode_md", CRAM_OPT_DECODE_MD},
      {"ignore_md5", CRAM_OPT_IGNORE_MD5},    {"reads_per_slice", CRAM_OPT_SEQS_PER_SLICE},
      {"slices_per_container", CRAM_OPT_SLICES_PER_CONTAINER},
      {"range", CRAM_OPT_RANGE},              {"embed_ref", CRAM_OPT_EMBED_REF},
      {"no_ref", CRAM_OPT_NO_REF},            {"use_bzip2", CRAM_OPT_USE_BZIP2},
      {"use_rans", CRAM_OPT_USE_RANS},        {"use_lzma", CRAM_OPT_USE_LZMA},
      {"multi_ref_per_slice", CRAM_OPT_MULTI_SEQ_PER_SLICE},
      {"version", CRAM_OPT_VERSION},          {"prefix", CRAM_OPT_PREFIX},
      {"ignore_crc32", CRAM_OPT_IGNORE_CRC32}, {"compression_level", CRAM_OPT_COMPRESSION_LEVEL},
  };
  for (const auto& o : kOptions)
    if (!strcmp(o.name, name)) return o.code;
  return -1;
}

namespace {
// Slices of several references have no single stretch of reference to embed.
int refuse_embed_multi() {
  fputs(QM_FMT("embed_ref cannot be combined with multi_ref_per_slice=1\n"), stderr);
  return -1;
}
}  // namespace

int cram_set_option(cram_descriptor* fd, int code, int value, const char* text, const cram_range* range) {
  switch (code) {
    case CRAM_OPT_VERBOSITY: fd->verbose = value; return 0;
    case CRAM_OPT_DECODE_MD: fd->decode_md = value; return 0;
    case CRAM_OPT_IGNORE_MD5: fd->ignore_md5 = value; return 0;
    case CRAM_OPT_SEQS_PER_SLICE: fd->seqs_per_slice = value; return 0;
    case CRAM_OPT_SLICES_PER_CONTAINER: fd->slices_per_container = value; return 0;
    case CRAM_OPT_EMBED_REF:
      // Tested here and under the multi-reference option, so when writing the clash is refused
      // whichever of the two is set second.
      if (value && fd->mode == 'w' && fd->multi_ref_per_slice == 1) return refuse_embed_multi();
      fd->embed_ref = value;
      return 0;
    case CRAM_OPT_NO_REF: fd->no_ref = value; return 0;
    case CRAM_OPT_USE_BZIP2: fd->use_bzip2 = value; return 0;
    case CRAM_OPT_USE_RANS: fd->use_rans = value; return 0;
    case CRAM_OPT_USE_LZMA: fd->use_lzma = value; return 0;
    case CRAM_OPT_MULTI_SEQ_PER_SLICE:
      if (value == 1 && fd->mode == 'w' && fd->embed_ref) return refuse_embed_multi();
      fd->multi_ref_per_slice = value;
      return 0;
    case CRAM_OPT_IGNORE_CRC32: fd->ignore_crc32 = value; return 0;
    case CRAM_OPT_COMPRESSION_LEVEL: fd->level = value; return 0;
    case CRAM_OPT_RANGE: {
      // With a loaded .crai the descriptor moves to the range's first
      // container; without one the range is read from the current container on.
      if (!range) return -1;
      fd->range_refid = range->ref_id;
      fd->range_start = range->start;
      fd->range_end = range->end;
      if (fd->index && range->ref_id != -2) {
        if (!cram_index_range_entry(*fd->index, *range)) {
          // Nothing of the range is indexed: there is nothing to read.
          fd->ctr.reset();
          fd->out_of_containers = true;
          return 0;
        }
        return cram_index_seek_range(fd, *range);
      }
      return 0;
    }
    case CRAM_OPT_PREFIX:
      if (!text) return -1;
      fd->prefix = text;
      return 0;
    case CRAM_OPT_VERSION: {
      int major = 0, minor = 0;
      char tail = 0;
      // The extra %c catches trailing text: "3.0" converts two items and passes, while "3.0x"
      // converts three and "3" one, and both are refused.
      if (!text || sscanf(text, "%d.%d%c", &major, &minor, &tail) != 2) {
        fprintf(stderr, QM_FMT("Malformed version string %s\n"), text ? text : "");
        return -1;
      }
      int v = major * 256 + minor;
      if (v != 0x100 && v != 0x200 && v != 0x201 && v != 0x300) {
        fputs(QM_FMT("Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n"), stderr);
        return -1;
      }
      if (fd->mode == 'w') {
        // Records cannot be written in 1.x; 2.0 files are written as 2.1.
        if (major == 1) {
          fprintf(stderr, QM_FMT("Invalid version value %s\n"), text);
          return -1;
        }
        if (v == 0x200) v = 0x201;
      }
      fd->version = v;
      // Overrides an earlier use_rans setting, so that option has to come after the version.
      fd->use_rans = v == 0x300;
      return 0;
    }
    default:
      fprintf(stderr, QM_FMT("Unknown CRAM option code %d\n"), code);
      return -1;
  }
}
