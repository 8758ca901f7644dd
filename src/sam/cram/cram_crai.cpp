#include "sam/cram/cram_crai.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errfmt.h"
#include "io/iohandle.h"
#include "io/stdio_wrappers.h"
#include "sam/cram/cram_decode.h"
#include "sam/cram/cram_entry.h"
#include "sam/cram/cram_headers.h"

namespace {

// Six numbers separated by any white space; false for anything else.
bool parse_line(const char* line, crai_entry* e) {
  long long v[6];
  const char* p = line;
  for (long long& x : v) {
    char* end = nullptr;
    x = strtoll(p, &end, 10);
    if (end == p) return false;
    p = end;
  }
  if (v[0] < INT32_MIN || v[0] > INT32_MAX || v[1] < INT32_MIN || v[1] > INT32_MAX || v[2] < 0 ||
      v[2] > INT32_MAX || v[3] < 0 || v[4] < 0 || v[4] > INT32_MAX || v[5] < 0 || v[5] > INT32_MAX)
    return false;
  e->ref_id = (int32_t)v[0];
  e->start = (int32_t)v[1];
  e->end = (int32_t)std::clamp<long long>(v[1] + v[2] - 1, INT32_MIN, INT32_MAX);
  e->container_offset = v[3];
  e->slice_offset = (int32_t)v[4];
  e->slice_size = (int32_t)v[5];
  return true;
}

crai_entry make_root(int32_t ref_id) {
  crai_entry r;
  r.ref_id = ref_id;
  r.start = INT32_MIN;
  r.end = INT32_MAX;
  return r;
}

bool contains(const crai_entry& outer, const crai_entry& inner) {
  return inner.start >= outer.start && inner.end <= outer.end;
}

uint64_t virtual_offset(const crai_entry& e) {
  return (uint64_t)e.container_offset << 16 | (uint32_t)(e.slice_number & 0xFFFF);
}

}  // namespace

int cram_index_read_crai(crai_index* index, const char* cram_path) {
  if (!index->roots.empty()) return 0;
  std::vector<crai_entry> roots(1, make_root(-1));
  char name[4096];
  snprintf(name, sizeof name, "%s.crai", cram_path);
  // Every writer puts at least a gzip header and trailer in an index, even
  // for a file without reads; a file of no bytes is damaged, not an index
  // of nothing, and would otherwise read as a CRAM without reads.
  if (IOHandle* raw = io_open(name, "r")) {
    char first;
    const ssize_t got = io_read(&first, 1, 1, raw);
    (void)io_close(raw);  // a probe: only whether a byte is there matters
    if (got == 0) return kCraiEmpty;
  }
  IOHandle* in = io_gzopen(name, "r");
  if (!in) return -1;
  char line[4096];
  std::vector<crai_entry*> open;  // the chain of entries that may contain the next
  int32_t last_ref = INT32_MIN;
  int64_t last_container = -1;
  int32_t last_slice_offset = -1, slice_number = 0;
  bool failed = false;
  while (io_gets(line, sizeof line, in)) {
    crai_entry e;
    if (!parse_line(line, &e)) continue;
    if (e.container_offset != last_container) {
      slice_number = 0;
    } else if (e.slice_offset != last_slice_offset) {
      ++slice_number;
    }
    last_container = e.container_offset;
    last_slice_offset = e.slice_offset;
    e.slice_number = slice_number;
    if (e.ref_id < -1) {
      fprintf(stderr, QM_FMT("Malformed index file, refid %d\n"), e.ref_id);
      failed = true;
      break;
    }
    if (e.ref_id != last_ref) {
      if ((size_t)e.ref_id + 2 > roots.size()) {
        size_t from = roots.size();
        roots.resize((size_t)e.ref_id + 2);
        for (size_t r = from; r < roots.size(); ++r) roots[r] = make_root((int32_t)r - 1);
      }
      // A reference whose lines come in two runs keeps both: they append to
      // the same top level rather than replace the first run.
      open.assign(1, &roots[(size_t)e.ref_id + 1]);
      last_ref = e.ref_id;
    }
    while (open.size() > 1 && !contains(*open.back(), e)) open.pop_back();
    open.back()->children.push_back(std::move(e));
    open.push_back(&open.back()->children.back());
  }
  if (io_close(in) != 0 && !failed) {
    fputs(ERRFMT("Failed to read file %s\n", name), stderr);
    failed = true;
  }
  if (failed) return -1;
  index->roots = std::move(roots);
  return 0;
}

const crai_entry* cram_index_query(const crai_index& index, int ref_id, int pos, const std::vector<crai_entry>* list) {
  if (ref_id < -1 || (size_t)ref_id + 1 >= index.roots.size()) return nullptr;
  const crai_entry& root = index.roots[(size_t)ref_id + 1];
  if (root.children.empty()) return nullptr;
  const std::vector<crai_entry>& l = list ? *list : root.children;
  if (l.empty()) return nullptr;
  for (size_t i = 0; i < l.size(); ++i) {
    const crai_entry& e = l[i];
    if (e.start > pos) return i == 0 ? &l[0] : &l[i - 1];
    if (e.ref_id == ref_id && e.end >= pos) return &e;
  }
  return &l.back();
}

namespace {

// Adds the chunks of e and of the entries nested in it that overlap the
// region; false once an entry past the region ends the walk.
bool collect(const crai_entry& e, int ref_id, int start, int end, BamChunkList& chunks) {
  if (e.ref_id > ref_id) return false;
  if (e.ref_id < ref_id || e.end < start + 1) return true;
  if (e.start > end) return false;
  uint64_t v = virtual_offset(e);
  chunks.emplace_back(v, v + 1);
  for (const crai_entry& child : e.children)
    if (!collect(child, ref_id, start, end, chunks)) break;
  return true;
}

}  // namespace

int cram_index_query_chunks(const crai_index& index, int ref_id, int start, int end, const crai_entry* first,
                            BamChunkList& chunks) {
  chunks.clear();
  if (ref_id < -1 || !first || (size_t)ref_id + 1 >= index.roots.size()) return 0;
  const std::vector<crai_entry>& list = index.roots[(size_t)ref_id + 1].children;
  if (ref_id == -1) {
    // Reads without coordinates run from the first such slice to the end.
    if (list.empty()) return 0;
    chunks.emplace_back(virtual_offset(list.front()), UINT64_MAX);
    return 1;
  }
  size_t i = 0;
  while (i < list.size() && &list[i] != first) ++i;
  for (; i < list.size(); ++i)
    if (!collect(list[i], ref_id, start, end, chunks)) break;
  if (chunks.size() < 2) return (int)chunks.size();
  std::sort(chunks.begin(), chunks.end());
  BamChunkList kept;
  for (const BamChunk& c : chunks) {
    if (!kept.empty() && c.second <= kept.back().second) continue;
    if (!kept.empty() && c.first <= kept.back().second) {
      kept.back().second = c.second;
    } else {
      kept.push_back(c);
    }
  }
  chunks.swap(kept);
  return (int)chunks.size();
}

const crai_entry* cram_index_range_entry(const crai_index& index, const cram_range& range) {
  // The last slice of reads without coordinates is what a query at their
  // position finds; reading them all starts at the first.
  if (range.ref_id == -1) return index.roots.empty() || index.roots[0].children.empty() ? nullptr : &index.roots[0].children.front();
  return cram_index_query(index, range.ref_id, range.start);
}

int cram_index_seek_range(cram_descriptor* fd, const cram_range& range) {
  if (!fd->index) return -1;
  const crai_entry* e = cram_index_range_entry(*fd->index, range);
  if (!e) return -1;
  if (cram_seek(fd, e->container_offset, SEEK_SET) < 0 &&
      cram_seek(fd, e->container_offset - fd->first_container, SEEK_CUR) < 0)
    return -1;
  if (cram_container_rec* c = fd->ctr.get()) {
    if (!c->slices.empty()) cram_stat_add(fd, CRAM_STAT_DROPPED, c->max_rec - c->curr_rec);
    fd->ctr.reset();
  }
  fd->out_of_containers = false;
  return 0;
}

namespace {

bool names_slice(const crai_entry& x, const crai_entry& e) {
  if (x.container_offset == e.container_offset && x.slice_offset == e.slice_offset) return true;
  for (const crai_entry& child : x.children)
    if (names_slice(child, e)) return true;
  return false;
}

// Whether an entry of e's reference already names e's slice. Only entries
// from the one a query at e's start finds up to those starting past e's end
// can: the look stays short however large the index.
bool index_names_slice(const crai_index& index, const crai_entry& e) {
  const crai_entry* hit = cram_index_query(index, e.ref_id, e.start);
  if (!hit) return false;
  const std::vector<crai_entry>& list = index.roots[(size_t)e.ref_id + 1].children;
  for (size_t i = (size_t)(hit - list.data()); i < list.size() && list[i].start <= e.end; ++i)
    if (names_slice(list[i], e)) return true;
  return false;
}

}  // namespace

void cram_index_add_entry(cram_descriptor* fd, const crai_entry& e) {
  if (!fd->index || e.ref_id < 0 || index_names_slice(*fd->index, e)) return;
  if (fd->own_index.get() != fd->index) {
    fd->own_index = std::make_unique<crai_index>(*fd->index);
    fd->index = fd->own_index.get();
  }
  std::vector<crai_entry>& roots = fd->own_index->roots;
  for (size_t r = roots.size(); r < (size_t)e.ref_id + 2; ++r) roots.push_back(make_root((int32_t)r - 1));
  // Queries scan a reference's entries in start order.
  std::vector<crai_entry>& list = roots[(size_t)e.ref_id + 1].children;
  auto at = std::upper_bound(list.begin(), list.end(), e.start,
                             [](int32_t start, const crai_entry& x) { return start < x.start; });
  list.insert(at, e);
}

int cram_index_compare(const crai_index& a, const crai_index& b, int n_refs, FILE* out) {
  const bool all = getenv("bam_index_cmp_print_all") != nullptr;
  bool first = true, differs = false;
  int64_t shift = 0;
  auto list = [](const crai_index& x, int i) -> const std::vector<crai_entry>* {
    return (size_t)i + 1 < x.roots.size() ? &x.roots[(size_t)i + 1].children : nullptr;
  };
  static const std::vector<crai_entry> kNone;
  for (int i = 0; i < n_refs; ++i) {
    const std::vector<crai_entry>& la = list(a, i) ? *list(a, i) : kNone;
    const std::vector<crai_entry>& lb = list(b, i) ? *list(b, i) : kNone;
    if (la.size() != lb.size()) {
      fprintf(out, "< index[%d] slice size %d\n", i, (int)la.size());
      fprintf(out, "> index[%d] slice size %d\n", i, (int)lb.size());
      return -1;
    }
    for (size_t j = 0; j < la.size(); ++j) {
      const crai_entry& x = la[j];
      const crai_entry& y = lb[j];
      if (first) {
        shift = x.container_offset - y.container_offset;
        first = false;
        continue;
      }
      if (x.container_offset - y.container_offset == shift && x.ref_id == y.ref_id && x.end == y.end &&
          x.slice_offset == y.slice_offset)
        continue;
      fprintf(out, "< index[%d][%d] %d\t%d\t%d\t%ld\t%d\t%d\n", i, (int)j, x.ref_id, x.start, x.end,
              (long)x.container_offset, x.slice_offset, x.slice_size);
      fprintf(out, "> index[%d][%d] %d\t%d\t%d\t%ld\t%d\t%d\n", i, (int)j, y.ref_id, y.start, y.end,
              (long)y.container_offset, y.slice_offset, y.slice_size);
      if (!all) return -1;
      differs = true;
    }
  }
  return differs ? -1 : 0;
}

int cram_slice_index_run(const cram_container_rec* c, int slice, int32_t* ref_id, int32_t* start, int32_t* span,
                         int32_t* slice_offset, int32_t* slice_size, int32_t* cursor) {
  if (slice < 0 || slice >= (int)c->slices.size() || (size_t)slice >= c->landmark.size()) return -1;
  *slice_offset = c->landmark[(size_t)slice];
  *slice_size = (size_t)slice + 1 < c->landmark.size() ? c->landmark[(size_t)slice + 1] - *slice_offset
                                                        : c->length - *slice_offset;
  const cram_slice_rec* s = c->slices[(size_t)slice].get();
  if (s->hdr.ref_seq_id >= 0) {
    *ref_id = s->hdr.ref_seq_id;
    *start = s->hdr.ref_seq_start;
    *span = s->hdr.ref_seq_span;
    return 0;
  }
  int32_t n = (int32_t)s->crecs.size();
  if (*cursor >= n || n == 0) return -1;
  const cram_record& head = s->crecs[(size_t)*cursor];
  int32_t last_end = head.apos;
  int32_t i = *cursor;
  for (; i < n && s->crecs[(size_t)i].ref_id == head.ref_id; ++i)
    last_end = std::max(last_end, s->crecs[(size_t)i].aend);
  *ref_id = head.ref_id;
  *start = head.apos;
  *span = last_end - head.apos + 1;
  *cursor = i;
  return i < n ? 1 : 0;
}

namespace {

// The slices of the container c, whose header fd has just read: header
// blocks only for slices of one reference, decoded positions for the others.
// The stream is left at the container's end; -1 on damage.
int read_slices_for_index(cram_descriptor* fd, cram_container_rec* c) {
  const int64_t body = c->file_pos + c->offset;
  c->comp_hdr_block = cram_block_read(fd, c->length);
  if (!c->comp_hdr_block || c->comp_hdr_block->content_type != COMPRESSION_HEADER) {
    fd->err_bits |= CRAM_ERR_IO;
    return -1;
  }
  c->comp_hdr = cram_parse_compression_header(fd, c->comp_hdr_block.get());
  if (!c->comp_hdr) return -1;
  for (int32_t mark : c->landmark) {
    if (mark < 0 || mark >= c->length || fd->io->seek(body + mark, SEEK_SET) < 0) {
      fd->err_bits |= CRAM_ERR_IO;
      return -1;
    }
    cram_slice_ptr s = cram_slice_scan(fd, c->length - mark);
    if (!s) return -1;
    if (s->hdr.ref_seq_id < 0) {
      // Runs of references need each record's position.
      if (fd->io->seek(body + mark, SEEK_SET) < 0) return -1;
      s = cram_slice_read(fd, c->length - mark);
      if (!s || cram_decode_slice_records(fd, c, s.get(), fd->header) != 0) return -1;
    }
    c->slices.push_back(std::move(s));
  }
  return fd->io->seek(body + c->length, SEEK_SET) < 0 ? -1 : 0;
}

}  // namespace

int cram_index_build(cram_descriptor* fd, const char* cram_path) {
  const std::string name = std::string(cram_path) + ".crai";
  errno = 0;
  gzFile out = gzopen(name.c_str(), "wb");
  if (!out) {
    fprintf(stderr, QM_FMT("Failed to open file %s, %s\n"), name.c_str(), errno ? strerror(errno) : " Out of memory");
    return -1;
  }
  // Positions are all the index needs: bases are left unresolved, so no
  // reference is fetched, and no MD or NM is made.
  const int32_t decode_md = fd->decode_md, no_ref = fd->no_ref;
  fd->decode_md = 0;
  fd->no_ref = 1;
  int rc = 0;
  while (rc == 0) {
    cram_container_ptr c = cram_container_read(fd);
    if (!c && !fd->err_bits) break;
    if (c && fd->last_container_was_eof) break;
    if (!c || read_slices_for_index(fd, c.get()) < 0) {
      fprintf(stderr, QM_FMT("Failed to read file %s, %s\n"), cram_path, cram_error_string(fd));
      rc = -1;
      break;
    }
    for (int slice = 0; slice < (int)c->slices.size() && rc == 0; ++slice) {
      int32_t ref_id, start, span, offset, size, cursor = 0, more;
      do {
        more = cram_slice_index_run(c.get(), slice, &ref_id, &start, &span, &offset, &size, &cursor);
        if (more < 0) break;
        if (gzprintf(out, "%d\t%d\t%d\t%ld\t%d\t%d\n", ref_id, start, span, (long)c->file_pos, offset, size) <= 0) {
          int err = 0;
          const char* text = gzerror(out, &err);
          fprintf(stderr, QM_FMT("Failed to write to file %s, %s\n"), name.c_str(), err == Z_ERRNO ? strerror(errno) : text);
          rc = -1;
        }
      } while (more > 0 && rc == 0);
    }
  }
  fd->decode_md = decode_md;
  fd->no_ref = no_ref;
  int closed = gzclose(out);
  if (closed != Z_OK && rc == 0) {
    fprintf(stderr, QM_FMT("Failed to write to file %s, %s\n"), name.c_str(), zError(closed));
    rc = -1;
  }
  // A half-written index would answer queries wrongly: none is better.
  if (rc != 0) unlink(name.c_str());
  return rc;
}
