/*
 * Copies the header's @SQ lines into a table indexed by reference id, then fetches bases by that
 * id, keeping the last whole-contig pointer so that repeated fetches can skip the handle.
 */
#include "sam/cram/cram_io.h"

int cram_ref_table_fill(cram_ref_table* t, const cram_sam_header* h) {
  t->entries.clear();
  t->whole_ptr = nullptr;
  t->whole_id = -2;
  t->whole_loaded = 0;
  if (!h) return 0;
  for (const cram_sam_sq& sq : h->sq) {
    if (sq.name.empty()) return -1;
    t->entries.push_back({sq.name, sq.length});
  }
  return 0;
}

// Takes over the caller's reference to h; passing the current header again releases nothing.
int cram_fd_set_header(cram_descriptor* fd, cram_sam_header* h) {
  if (fd->header != h) {
    cram_sam_header_release(fd->header);
    fd->header = h;
  }
  return cram_ref_table_fill(&fd->refs, h);
}

cram_ref_table* cram_fd_set_ref_handle(cram_descriptor* fd, RefHandle* h) {
  fd->refs.handle = h;
  fd->refs.whole_ptr = nullptr;
  fd->refs.whole_id = -2;
  return &fd->refs;
}

char* cram_ref_fetch(cram_descriptor* fd, RefHandle* h, int ref_id, int start, int end, int whole) {
  cram_ref_table& t = fd->refs;
  if (!h) h = t.handle;
  if (!h || ref_id < 0 || (size_t)ref_id >= t.entries.size()) return nullptr;
  const char* name = t.entries[(size_t)ref_id].name.c_str();
  if (!whole) return get_ref(h, name, start, end, 0, nullptr);
  // With whole_loaded at 5000, a fetch up to 4000 reuses the pointer, while one up to 6000 asks
  // the handle again.
  if (!(t.whole_ptr && t.whole_id == ref_id && t.whole_loaded >= end)) {
    int loaded = 0;
    char* p = get_ref(h, name, 1, end, whole, &loaded);
    if (!p) return nullptr;
    t.whole_ptr = p;
    t.whole_id = ref_id;
    t.whole_loaded = loaded;
  }
  // whole_ptr stands at base 1, so base 101 is at offset 100.
  return t.whole_ptr + (start - 1);
}

void cram_ref_release(cram_descriptor* fd, RefHandle* h, char* p) {
  h = h ? h : fd->refs.handle;
  if (h) free_ref(h, p);
}
