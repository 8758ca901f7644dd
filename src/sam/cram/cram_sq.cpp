/*
 * Fills in the reference tags of a header's @SQ lines, turns index entries into file ranges and
 * makes gzip copies. For the tags, threads first compute MD5 digests into one item per line; the
 * calling thread then writes them into the header and computes what the threads left untouched,
 * the item's state telling it which. The index query gathers one chunk per overlapping entry,
 * nested ones included, then sorts and merges them.
 */
#include "sam/cram/cram_sq.h"

#include <openssl/evp.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "base/command_words.h"
#include "base/errfmt.h"

namespace {

constexpr int kGroups = 16;
constexpr int kPiece = 4194304;

struct Group {
  size_t first = 0, end = 0;
  RefHandle* handle = nullptr;
};

cram_sam_line* sq_line(cram_sam_header* h, int32_t index) {
  if (index < 0 || (size_t)index >= h->sq.size()) return nullptr;
  return cram_sam_header_find_line(h, "SQ", "SN", h->sq[(size_t)index].name.c_str());
}

}  // namespace

void cram_sq_md5(cram_descriptor* fd, cram_sam_header* h, cram_sq_item* item, RefHandle* handle) {
  cram_sam_line* line = sq_line(h, item->index);
  if (!line || cram_sam_header_find_tag(line, "M5") >= 0) return;
  item->state = 0;
  if ((size_t)item->index >= fd->refs.entries.size()) {
    item->state = -1;
    return;
  }
  int64_t len = fd->refs.entries[(size_t)item->index].length;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    item->state = -1;
    return;
  }
  // Positions are 1-based and inclusive, and each piece is released before the next is fetched, so
  // this loop holds one at a time. A length of 10000000 gives 1..4194304, 4194305..8388608 and
  // 8388609..10000000.
  for (int64_t start = 1; start <= len; start += kPiece) {
    int64_t end = std::min<int64_t>(len, start + kPiece - 1);
    char* p = nullptr;
    try {
      p = cram_ref_fetch(fd, handle, item->index, (int)start, (int)end, 0);
    } catch (const std::exception&) {
      p = nullptr;  // a contig the reference lacks: no M5, and the header fails
    }
    if (!p) {
      item->state = -1;
      return;
    }
    EVP_DigestUpdate(ctx.get(), p, (size_t)(end - start + 1));
    cram_ref_release(fd, handle, p);
  }
  uint8_t digest[16];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &n);
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    item->md5[2 * i] = kHex[digest[i] >> 4];
    item->md5[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  item->md5[32] = 0;
  item->state = 1;
}

std::string cram_sq_ur_value(const std::string& ref_path) {
  if (!ref_path.empty() && ref_path[0] == '/') return ref_path;
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd))) {
    std::string v = std::string(cwd) + "/" + ref_path;
    if (v.size() < 4096) return v;
  }
  return ref_path.substr(0, 4095);
}

int cram_sq_fill_tags(cram_descriptor* fd, const std::string& ref_path, cram_sam_header* h, cram_sq_item* item) {
  cram_sam_line* line = sq_line(h, item->index);
  if (!line) return -1;
  if (cram_sam_header_find_tag(line, "M5") < 0) {
    // State 0 means that no thread worked on this item, so it is computed here with a null handle;
    // a state of -1 is not tried again.
    if (item->state == 0) cram_sq_md5(fd, h, item, nullptr);
    if (item->state < 0) {
      fprintf(stderr, QM_FMT("Failed to compute the MD5 of reference %s\n"), h->sq[(size_t)item->index].name.c_str());
      return -1;
    }
    if (cram_sam_header_set_tags(h, line, {{"M5", item->md5}}) < 0) return -1;
  }
  if (ref_path.empty()) return 0;
  // A tab or a newline in the path would end the header line.
  return cram_sam_header_set_tags(h, line, {{"UR", header_path(cram_sq_ur_value(ref_path))}}) < 0 ? -1 : 0;
}

int cram_header_fill_sq(cram_descriptor* fd, cram_sam_header* h) {
  size_t n = h->sq.size();
  std::vector<cram_sq_item> items(n);
  for (size_t i = 0; i < n; ++i) items[i].index = (int32_t)i;
  // Groups of about equal total length, one per thread.
  int64_t total = 0;
  for (size_t i = 0; i < n && i < fd->refs.entries.size(); ++i) total += fd->refs.entries[i].length;
  // At least 1, as a target of 0 would close a group at every contig when no lengths are known.
  int64_t target = std::max<int64_t>(1, total / kGroups);
  std::vector<Group> groups(kGroups);
  int formed = 0;
  size_t begin = 0;
  int64_t sum = 0;
  // A group closes once its sum reaches the target, so the groups can run out before the contigs
  // do: 33 contigs of length 1 give a target of 2, sixteen pairs and one contig left for
  // cram_sq_fill_tags.
  for (size_t i = 0; i < n && formed < kGroups; ++i) {
    sum += i < fd->refs.entries.size() ? fd->refs.entries[i].length : 0;
    if (sum >= target) {
      groups[(size_t)formed++] = {begin, i + 1, nullptr};
      begin = i + 1;
      sum = 0;
    }
  }
  if (formed < kGroups && begin < n) groups[(size_t)formed++] = {begin, n, nullptr};
  for (int g = 0; g < formed; ++g)
    if (fd->refs.handle) groups[(size_t)g].handle = dup_ref_handle(fd->refs.handle);
  {
    std::vector<std::thread> threads;
    for (int g = 0; g < kGroups; ++g) {
      // The groups do not overlap, so each item is written by one thread; a slot without a handle
      // ends at once.
      threads.emplace_back([&, g] {
        const Group& gr = groups[(size_t)g];
        if (!gr.handle) return;
        for (size_t i = gr.first; i < gr.end; ++i) cram_sq_md5(fd, h, &items[i], gr.handle);
      });
    }
    // Joining must come before the tags are written, as cram_sq_md5 looks up header lines that
    // cram_sq_fill_tags changes.
    for (auto& t : threads) t.join();
  }
  int rc = 0;
  for (size_t i = 0; i < n && rc == 0; ++i)
    if (cram_sq_fill_tags(fd, fd->ref_path, h, &items[i]) < 0) rc = -1;
  for (auto& g : groups) free_ref_handle(g.handle);
  return rc;
}

namespace {

// Position 1000 and slice 2 give 1000 * 65536 + 2 = 65536002; the slice is cut to 16 bits so that
// it cannot spill into the position.
uint64_t voffset(const cram_index_entry& e) { return (uint64_t)e.offset << 16 | (uint64_t)(uint16_t)e.slice; }

void add_entry(const cram_index_entry& e, int refid, int start, int end, std::vector<cram_chunk>* chunks);

void walk(const cram_index_entry* from, const cram_index_entry* to, int refid, int start, int end,
          std::vector<cram_chunk>* chunks) {
  // Both breaks give up the rest of the list, so entries must be ordered by reference and then by
  // start. For start 100 and end 200, an entry ending at 100 is skipped, one starting at 200 is
  // kept and one starting at 201 stops the walk.
  for (const cram_index_entry* e = from; e < to; ++e) {
    if (e->refid > refid) break;
    if (e->refid < refid || e->end < start + 1) continue;
    if (e->start > end) break;
    add_entry(*e, refid, start, end, chunks);
  }
}

void add_entry(const cram_index_entry& e, int refid, int start, int end, std::vector<cram_chunk>* chunks) {
  uint64_t v = voffset(e);
  chunks->push_back({v, v + 1});
  if (!e.nested.empty())
    walk(e.nested.data(), e.nested.data() + e.nested.size(), refid, start, end, chunks);
}

}  // namespace

int cram_index_query_chunks(const std::vector<cram_index_entry>* lists, int nlists, int refid, int start, int end,
                            const cram_index_entry* first, std::vector<cram_chunk>* chunks) {
  chunks->clear();
  if (refid < -1 || !first || refid + 1 >= nlists) return 0;
  const std::vector<cram_index_entry>& list = lists[refid + 1];
  const cram_index_entry* list_end = list.data() + list.size();
  // The walk runs from `first` to the end of this list, so a pointer outside it gives no chunks.
  if (first < list.data() || first >= list_end) return 0;
  if (refid == -1) {
    // This first chunk is opened up to UINT64_MAX below, so the merge absorbs nested chunks that
    // begin at or after it. INT_MIN / 2 is a very low start that still leaves room for the walk's
    // start + 1.
    uint64_t v = voffset(*first);
    chunks->push_back({v, v + 1});
    for (const auto& e : first->nested) add_entry(e, -1, INT_MIN / 2, INT_MAX, chunks);
    (*chunks)[0].end = UINT64_MAX;
  } else {
    walk(first, list_end, refid, start, end, chunks);
  }
  if (chunks->size() < 2) return (int)chunks->size();
  std::sort(chunks->begin(), chunks->end(),
            [](const cram_chunk& a, const cram_chunk& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
  std::vector<cram_chunk> kept;
  // In order of begin, a chunk lies inside the last kept one, extends it or starts a new one.
  // Slices 0 and 1 of a container, [v, v + 1) and [v + 1, v + 2), touch and become [v, v + 2).
  for (const cram_chunk& c : *chunks) {
    if (!kept.empty() && c.end <= kept.back().end) continue;
    if (!kept.empty() && c.begin <= kept.back().end) {
      kept.back().end = c.end;
    } else {
      kept.push_back(c);
    }
  }
  *chunks = kept;
  return (int)chunks->size();
}

int cram_compress_file(const char* path, const char* out) {
  std::string target = out ? out : std::string(path) + ".gz";
  FILE* in = fopen(path, "r");
  if (!in) {
    fprintf(stderr, QM_FMT("Failed to open file %s, %s\n"), path, strerror(errno));
    return -1;
  }
  // The same name: the copy is read from the open file, the name reused.
  if (target == path) unlink(path);
  // Cleared so that a gzopen failing without setting errno is not reported with a stale error.
  errno = 0;
  gzFile gz = gzopen(target.c_str(), "wb");
  if (!gz) {
    fprintf(stderr, QM_FMT("Failed to open file %s, %s\n"), target.c_str(), errno ? strerror(errno) : " Out of memory");
    fclose(in);
    return -1;
  }
  auto gz_error = [&](int code) {
    int err = code;
    const char* text = gzerror(gz, &err);
    return err == Z_ERRNO ? strerror(errno) : text;
  };
  char buf[16384];
  size_t n;
  int rc = 0;
  while ((n = fread(buf, 1, sizeof(buf), in)) > 0) {
    if (gzwrite(gz, buf, (unsigned)n) != (int)n) {
      fprintf(stderr, QM_FMT("Failed to write to file %s, %s\n"), target.c_str(), gz_error(0));
      rc = -1;
      break;
    }
  }
  if (ferror(in)) {
    fprintf(stderr, QM_FMT("Failed to read file %s, %s\n"), path, strerror(errno));
    rc = -1;
  }
  fclose(in);
  // Closing flushes what zlib still buffers, so a write can first fail here. It also frees the
  // stream after an earlier error, whose message then stands alone.
  int closed = gzclose(gz);
  if (closed != Z_OK && rc == 0) {
    fprintf(stderr, QM_FMT("Failed to write to file %s, %s\n"), target.c_str(), zError(closed));
    rc = -1;
  }
  return rc;
}
