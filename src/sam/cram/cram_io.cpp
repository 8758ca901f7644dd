/*
 * Reads and writes the outer layers of a CRAM file: file definition, SAM header, containers,
 * slices and blocks. The descriptor carries the stream, version, error bits and statistics from
 * call to call, and the version picks the layouts, so it must be settled before anything past the
 * definition is handled. Reading goes from definition to SAM header to containers to slices,
 * passing down a shrinking byte limit that keeps blocks inside their container. Writing either
 * emits a finished container directly or stages its blocks in another stream and assembles them
 * later. Failures mostly show as bits in err_bits with a -1 or null result.
 */
#include "sam/cram/cram_io.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/codec/crc32.h"
#include "base/errfmt.h"
#include "io/iohandle.h"
#include "io/stdio_wrappers.h"
#include "sam/cram/cram_codecs.h"
#include "sam/cram/cram_encode.h"
#include "sam/cram/cram_sq.h"
#include "sam/cram/cram_headers.h"
#include "sam/cram/cram_int.h"
#include "sam/cram/cram_notice.h"

namespace {

// The end-of-file containers of the standard.
const uint8_t kEof3[38] = {0x0f, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0, 0x45, 0x4f, 0x46,
                           0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0xbd, 0xd9, 0x4f, 0x00, 0x01, 0x00,
                           0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0xee, 0x63, 0x01, 0x4b};
const uint8_t kEof2[30] = {0x0b, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0,
                           0x45, 0x4f, 0x46, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                           0x01, 0x00, 0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};

// A chunk for data whose declared size is not yet known to exist.
constexpr int64_t kReadChunk = 1 << 20;

// Bits accumulate across calls until cram_container_read clears them. The -1 lets callers return
// the result directly.
int fail(cram_descriptor* fd, int32_t bits) {
  fd->err_bits |= bits;
  return -1;
}

int write_failure(cram_descriptor* fd) {
  // errno is saved at once, before another call can overwrite it.
  fd->saved_errno = errno;
  return fail(fd, CRAM_ERR_IO);
}

// Nothing to write counts as success without touching the stream; a short write is a failure.
bool write_all(cram_descriptor* fd, const void* p, size_t n) {
  return n == 0 || fd->io->write(p, n) == (ssize_t)n;
}

// Reads n bytes into data growing it chunk by chunk, so a lying size costs
// no more memory than the bytes that really follow.
bool read_bytes(IOHandle* io, ByteBuffer* data, int64_t n) {
  try {
    data->clear();
    while ((int64_t)data->size() < n) {
      size_t have = data->size();
      size_t step = (size_t)std::min<int64_t>(n - (int64_t)have, kReadChunk);
      data->resize(have + step);
      if (io->read(data->data() + have, step) != (ssize_t)step) return false;
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory looks the same to the caller as data that ends early.
    return false;
  }
  return true;
}

// Depends on fd->version, so it has to run again whenever the version changes, as cram_set_version
// does. From version 2 on, the flag tables map each value to itself.
void build_tables(cram_descriptor* fd) {
  bool v1 = (fd->version >> 8) == 1;
  static const int kPairs[9][2] = {{0x100, 0x1}, {0x80, 0x2}, {0x40, 0x4},  {0x20, 0x10}, {0x10, 0x40},
                                   {0x8, 0x80},  {0x4, 0x100}, {0x2, 0x200}, {0x1, 0x400}};
  for (int i = 0; i < 4096; ++i) {
    if (!v1) {
      fd->bam_flag_swap[i] = fd->cram_flag_swap[i] = i;
      continue;
    }
    int to_cram = 0, to_bam = 0;
    // Each pair is {CRAM 1 bit, BAM bit}. BAM flag 0x63 becomes 0x100 | 0x80 | 0x10 = 0x190. BAM
    // bit 0x20 has no pair and is lost, so the way back gives 0x43.
    for (const auto& p : kPairs) {
      if (i & p[1]) to_cram |= p[0];
      // CRAM 1 flags have nine bits, so table entries from 512 up stay 0 in this direction.
      if (i < 512 && (i & p[0])) to_bam |= p[1];
    }
    fd->bam_flag_swap[i] = to_cram;
    fd->cram_flag_swap[i] = to_bam;
  }
  // In l2_4 an N and an unknown letter both give 4; l2_5 tells them apart as 4 and 5.
  memset(fd->l2_4, 4, sizeof(fd->l2_4));
  memset(fd->l2_5, 5, sizeof(fd->l2_5));
  const char* acgtn = "ACGTN";
  for (int i = 0; i < 5; ++i) {
    // Setting bit 0x20 gives the lower-case letter, so both cases map alike.
    uint8_t up = (uint8_t)acgtn[i], low = (uint8_t)(up | 0x20);
    if (i < 4) fd->l2_4[up] = fd->l2_4[low] = (uint8_t)i;
    fd->l2_5[up] = fd->l2_5[low] = (uint8_t)i;
  }
  // Rows and columns are indexed by the letter's low five bits, which also ignores case: A is 1, C
  // 3, G 7, N 14, T 20. Rows for a reference letter outside ACGTN keep the plain 0 to 4 numbering
  // set here.
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) fd->subst[r][c] = 4;
    for (int i = 0; i < 5; ++i) fd->subst[r][acgtn[i] & 0x1F] = (uint8_t)i;
  }
  // The default substitution order: the other four bases in ACGTN order.
  for (int r = 0; r < 5; ++r) {
    uint8_t* row = fd->subst[acgtn[r] & 0x1F];
    // For reference A this leads to C 0, G 1, T 2, N 3. T is column 20, just outside this fill; in
    // T's own row it keeps the 3 set by the loop above.
    for (int c = 0; c < 20; ++c) row[c] = 3;
    int code = 0;
    for (int i = 0; i < 5; ++i)
      if (i != r) row[acgtn[i] & 0x1F] = (uint8_t)code++;
  }
}

}  // namespace

// Prepares a second descriptor to decode the same file. Settings and tables are carried over,
// while error state and the current reference range start afresh. The stream is not set here, so
// the caller has to supply one.
void cram_fd_copy_for_decoding(cram_descriptor* to, const cram_descriptor* from) {
  to->mode = 'r';
  to->version = from->version;
  to->file_def = from->file_def;
  // The pointer is shared and no reference is taken here, while cram_close releases the header of
  // the descriptor it closes.
  to->header = from->header;
  to->prefix = from->prefix;
  to->path = from->path;
  to->refs.handle = from->refs.handle;
  to->refs.entries = from->refs.entries;
  // The whole sequence loaded by the source is not shared; pointer and id are reset together.
  to->refs.whole_ptr = nullptr;
  to->refs.whole_id = -2;
  to->decode_md = from->decode_md;
  to->verbose = from->verbose;
  to->ignore_md5 = from->ignore_md5;
  to->no_ref = from->no_ref;
  to->ignore_crc32 = from->ignore_crc32;
  to->required_fields = from->required_fields;
  to->range_refid = -2;
  to->err_bits = 0;
  to->err_text.clear();
  to->saved_errno = 0;
  // Copied rather than rebuilt, which holds because the version was copied as well.
  memcpy(to->bam_flag_swap, from->bam_flag_swap, sizeof to->bam_flag_swap);
  memcpy(to->cram_flag_swap, from->cram_flag_swap, sizeof to->cram_flag_swap);
  memcpy(to->l2_4, from->l2_4, sizeof to->l2_4);
  memcpy(to->l2_5, from->l2_5, sizeof to->l2_5);
  memcpy(to->subst, from->subst, sizeof to->subst);
}

namespace {

std::string after_last_slash(const char* path) {
  const char* s = strrchr(path, '/');
  return s ? s + 1 : path;
}

// Bytes a block header plus data take, as stored, in this version.
int64_t stored_block_size(const cram_block_rec& b, int version) { return cram_block_size_written(b, version); }

}  // namespace

// On success the descriptor takes over the stream, and cram_close will close and delete it. On
// failure the stream stays with the caller, and err and why are filled in when given.
cram_descriptor* cram_open_handle(IOHandle* io, const char* path, const char* mode, int32_t* err, std::string* why) {
  std::unique_ptr<cram_descriptor> fd(new (std::nothrow) cram_descriptor);
  if (!fd) {
    if (err) *err = CRAM_ERR_ALLOC;
    return nullptr;
  }
  fd->io = io;
  fd->mode = mode[0];
  fd->path = path;
  fd->prefix = after_last_slash(path);
  // The first digit anywhere in the mode is the compression level, so "wc5" gives 5. Without a
  // digit the level keeps its initial value.
  for (const char* m = mode; *m; ++m) {
    if (*m >= '0' && *m <= '9') {
      fd->level = *m - '0';
      break;
    }
  }
  // The error bits and text are copied out before the descriptor holding them is destroyed on
  // return.
  auto give_up = [&]() -> cram_descriptor* {
    if (err) *err = fd->err_bits;
    if (why) *why = fd->err_text;
    fd->io = nullptr;  // the caller keeps the stream
    cram_sam_header_release(fd->header);
    return nullptr;
  };
  if (fd->mode == 'r') {
    if (cram_file_definition_read(fd.get(), &fd->file_def) < 0) return give_up();
    // Major in the high byte, minor in the low: 2.1 is 0x201. It must be set before the header is
    // read, because the header's layout depends on it.
    fd->version = fd->file_def.major * 256 + fd->file_def.minor;
    build_tables(fd.get());
    fd->header = cram_sam_header_read(fd.get());
    if (!fd->header || cram_ref_table_fill(&fd->refs, fd->header) < 0) return give_up();
  } else {
    // A longer path is cut to the field's size, with no terminating NUL.
    size_t n = std::min<size_t>(strlen(path), sizeof(fd->file_def.file_id));
    memcpy(fd->file_def.file_id, path, n);
    // New files default to 3.0. The definition is not written yet, which leaves room for
    // cram_set_version before cram_sam_header_write.
    fd->version = 0x300;
    for (int i = 0; i < kCramSeriesSlots; ++i) fd->method_stats.push_back(cram_method_stats_new());
    build_tables(fd.get());
  }
  fd->use_rans = fd->version >= 0x300;
  return fd.release();
}

cram_descriptor* cram_open_path(const char* path, const char* mode, int32_t* err, std::string* why) {
  char stream_mode[3] = {mode[0], 0, 0};
  // A 'b' or 'c' in second place opens the stream as binary; the rest of the mode matters to
  // cram_open_handle alone.
  if (mode[0] && (mode[1] == 'b' || mode[1] == 'c')) stream_mode[1] = 'b';
  IOHandle* io = io_open(path, stream_mode);
  if (!io) {
    if (err) *err = CRAM_ERR_IO;
    return nullptr;
  }
  cram_descriptor* fd = cram_open_handle(io, path, mode, err, why);
  // cram_open_handle leaves the stream to its caller on failure, so it is disposed of here.
  if (!fd) {
    (void)io->close();
    delete io;
  }
  return fd;
}

// Has to be called before the SAM header is written, since that step puts the version into the
// file. An unknown version is refused and the current one stays.
int cram_set_version(cram_descriptor* fd, const char* version) {
  if (!strcmp(version, "3.0")) {
    fd->version = 0x300;
  } else if (!strcmp(version, "2.1")) {
    fd->version = 0x201;
  } else {
    return fail(fd, CRAM_ERR_USAGE);
  }
  fd->use_rans = fd->version >= 0x300;
  build_tables(fd);
  return 0;
}

std::string cram_stat_line(const cram_descriptor* fd) {
  char line[4096];
  snprintf(line, sizeof(line),
           QM_FMT("cram stat: total %ld/%ld/%ld containers/slices/rewind_slices %ld/%ld/%ld reads/skipped/dropped %s\n"),
           (long)fd->stats[CRAM_STAT_CONTAINERS], (long)fd->stats[CRAM_STAT_SLICES], (long)fd->stats[CRAM_STAT_REWINDS],
           (long)fd->stats[CRAM_STAT_READS], (long)fd->stats[CRAM_STAT_SKIPPED], (long)fd->stats[CRAM_STAT_DROPPED],
           fd->path.c_str());
  return line;
}

int cram_flush(cram_descriptor* fd) {
  if (!fd) return -1;
  // For a reader, or when no container is pending, there is nothing to do and that is success.
  if (fd->mode != 'w' || !fd->ctr) return 0;
  if (!fd->ctr->build) return cram_container_write(fd, fd->ctr.get());
  // A container still collecting records is encoded first; once written it
  // is gone, so a later flush or close cannot write it twice.
  cram_container_ptr c = std::move(fd->ctr);
  return cram_container_encode_and_write(fd, c.get());
}

// The descriptor is gone after this call even when it returns -1, so it must not be used or closed
// again.
int cram_close(cram_descriptor* fd) {
  if (!fd) return -1;
  std::unique_ptr<cram_descriptor> owner(fd);
  int rc = 0;
  if (fd->mode == 'w') {
    if (cram_flush(fd) < 0) rc = -1;
    // The end-of-file container is written only after a good flush, so a file that lost data does
    // not look complete.
    if (rc == 0 && cram_write_eof_container(fd) < 0) rc = -1;
  } else if (fd->parent_stats) {
    // Duplicates may close on different threads.
    for (int i = 0; i < 6; ++i) std::atomic_ref<int64_t>(fd->parent_stats[i]).fetch_add(fd->stats[i]);
  } else if (const char* dump = getenv("cram_dumpstat"); dump && strtol(dump, nullptr, 10) != 0) {
    fputs(cram_stat_line(fd).c_str(), stderr);
  }
  if (fd->io) {
    // Buffered output may fail only on closing, so this result counts too.
    if (fd->io->close() != 0) rc = -1;
    delete fd->io;
    fd->io = nullptr;
  }
  cram_sam_header_release(fd->header);
  return rc;
}

// Moves forward by reading and discarding, which also works on streams that cannot seek. Running
// out of data before n bytes is an error.
int cram_skip_bytes(cram_descriptor* fd, int64_t n) {
  char buf[65536];
  while (n > 0) {
    size_t step = (size_t)std::min<int64_t>(n, sizeof(buf));
    if (fd->io->read(buf, step) != (ssize_t)step) return fail(fd, CRAM_ERR_IO);
    n -= (int64_t)step;
  }
  return 0;
}

// Returns 0, not the new position. When the stream cannot seek, a forward move from the current
// position is done by reading; backward and absolute moves fail.
int cram_seek(cram_descriptor* fd, int64_t offset, int whence) {
  if (fd->io->seek(offset, whence) >= 0) return 0;
  if (whence == SEEK_CUR && offset >= 0) return cram_skip_bytes(fd, offset);
  return -1;
}

// ---- file definition ----

int cram_file_definition_read(cram_descriptor* fd, cram_file_definition* def) {
  // 4 bytes of magic, major, minor and a 20-byte file id.
  uint8_t buf[26];
  const ssize_t got = fd->io->read(buf, 26);
  if (got == 0 && !fd->io->error()) {
    fd->err_text = "the file is empty, not a CRAM file";
    return fail(fd, CRAM_ERR_DEFINITION);
  }
  // Compares just the bytes that arrived: a file holding only "CR" passes here and is reported
  // below as cut short, not as another format.
  if (got > 0 && memcmp(buf, "CRAM", std::min<size_t>((size_t)got, 4)) != 0) {
    fd->err_text = "not a CRAM file, it does not start with \"CRAM\"";
    return fail(fd, CRAM_ERR_DEFINITION);
  }
  if (got != 26) return fail(fd, CRAM_ERR_IO);  // a CRAM cut inside its definition
  memcpy(def->magic, buf, 4);
  def->major = buf[4];
  def->minor = buf[5];
  memcpy(def->file_id, buf + 6, 20);
  // 3.1 and later minors bring codecs this reader does not have: refuse them
  // here rather than as damage halfway through the file.
  if (def->major > 3 || def->major == 0 || (def->major == 3 && def->minor > 0)) {
    fd->err_text = "unsupported CRAM version " + std::to_string(def->major) + "." + std::to_string(def->minor) +
                   ", versions 1.x, 2.x and 3.0 are read";
    return fail(fd, CRAM_ERR_DEFINITION);
  }
  // Counts the definition; for version 1 cram_sam_header_read adds the header text on top.
  fd->first_container += 26;
  return 0;
}

// Returns 1 when the marker is there or the version has none, 0 when it is missing, and -1 when
// the stream cannot tell or restore its position.
int cram_check_eof(cram_descriptor* fd) {
  const int major = fd->version >> 8;
  if (major < 2) return 1;  // 1.x files end without one
  const uint8_t* marker = major == 2 ? kEof2 : kEof3;
  const size_t n = major == 2 ? sizeof kEof2 : sizeof kEof3;
  IOHandle* io = fd->io;
  const int64_t here = io->seek(0, SEEK_CUR);
  if (here < 0) return -1;
  uint8_t tail[sizeof kEof3];
  // A file shorter than the marker fails the seek and so counts as lacking it.
  const bool present = io->seek(-(int64_t)n, SEEK_END) >= 0 && io->read(tail, n) == (ssize_t)n &&
                       memcmp(tail, marker, n) == 0;
  // The old position is restored whatever the comparison gave, so reading can go on where it was.
  if (io->seek(here, SEEK_SET) < 0) return -1;
  return present ? 1 : 0;
}

int cram_file_definition_write(cram_descriptor* fd, const cram_file_definition& def) {
  uint8_t buf[26];
  memcpy(buf, def.magic, 4);
  buf[4] = def.major;
  buf[5] = def.minor;
  memcpy(buf + 6, def.file_id, 20);
  return write_all(fd, buf, 26) ? 0 : write_failure(fd);
}

// ---- blocks ----

cram_block_ptr cram_block_read(cram_descriptor* fd, int64_t limit) {
  // limit is the number of bytes left in the container, or negative when unknown, in which case
  // the size check against it is skipped.
  Crc32Stream crc;
  crc32_stream_init(&crc);
  auto b = std::make_unique<cram_block_rec>();
  uint8_t head[2];
  if (fd->io->read(head, 2) != 2) {
    fail(fd, CRAM_ERR_IO);
    return nullptr;
  }
  crc32_stream_update(&crc, head, 2);
  b->method = head[0];
  b->content_type = head[1];
  int n1 = itf8_read(fd->io, &b->content_id, &crc);
  int n2 = n1 < 0 ? -1 : itf8_read(fd->io, &b->comp_size, &crc);
  int n3 = n2 < 0 ? -1 : itf8_read(fd->io, &b->uncomp_size, &crc);
  if (n3 < 0) {
    fail(fd, CRAM_ERR_IO);
    return nullptr;
  }
  // For a RAW block the uncompressed size tells how many bytes follow.
  int64_t stored = b->method == RAW ? b->uncomp_size : b->comp_size;
  // Counted from the bytes really read, plus the trailing CRC in 3.x. With limit 100 and a 9-byte
  // overhead, up to 91 data bytes are accepted.
  int64_t head_bytes = 2 + n1 + n2 + n3 + (fd->version >= 0x300 ? 4 : 0);
  // Sizes that are negative, or larger than what the container holds, are damage.
  if (b->comp_size < 0 || b->uncomp_size < 0 || (limit >= 0 && stored > limit - head_bytes)) {
    fail(fd, CRAM_ERR_IO);
    return nullptr;
  }
  if (!read_bytes(fd->io, &b->data, stored)) {
    fail(fd, CRAM_ERR_IO);
    return nullptr;
  }
  crc32_stream_update(&crc, b->data.data(), b->data.size());
  if (fd->version >= 0x300) {
    int32_t stored_crc;
    // Read without passing crc, since the checksum covers the block header and data but not
    // itself.
    if (int32_read(fd->io, &stored_crc) < 0) {
      fail(fd, CRAM_ERR_IO);
      return nullptr;
    }
    b->crc32 = (uint32_t)stored_crc;
    if (!fd->ignore_crc32 && crc32_stream_final(nullptr, &crc) != b->crc32) {
      cram_notice_text(QM_FMT("Block CRC32 failure\n"));
      fail(fd, CRAM_ERR_IO);
      return nullptr;
    }
  }
  b->orig_method = b->method;
  // The read position is set to the start of the data.
  b->idx = 0;
  b->byte = 0;
  b->bit = 7;
  return b;
}

int cram_write_block(cram_descriptor* fd, const cram_block_rec& b) {
  // 17 is the most a header takes: two single bytes and three ITF8 values of up to 5 bytes.
  uint8_t head[17];
  int n = cram_block_header_encode(b, head);
  int64_t len = b.storedSize();
  // Refuses a stored size larger than the buffer, which would otherwise send bytes from beyond it.
  if (len < 0 || len > b.alloc()) return fail(fd, CRAM_ERR_USAGE);
  if (!write_all(fd, head, n) || !write_all(fd, b.data.data(), (size_t)len)) return write_failure(fd);
  if (fd->version >= 0x300) {
    uint8_t c[4];
    // The CRC is written as the block holds it, so it must match the header and data before this
    // call.
    int32_store(c, b.crc32);
    if (!write_all(fd, c, 4)) return write_failure(fd);
  }
  return 0;
}

// ---- containers ----

cram_container_ptr cram_container_read(cram_descriptor* fd) {
  auto c = std::make_unique<cram_container_rec>();
  c->file_pos = fd->io->seek(0, SEEK_CUR);
  // Errors from an earlier container end here; callers must look at them before asking for the
  // next one.
  fd->err_bits = 0;
  fd->err_text.clear();
  fd->eof = 0;
  Crc32Stream crc;
  crc32_stream_init(&crc);
  bool v1 = (fd->version >> 8) == 1, v3 = (fd->version >> 8) >= 3;
  int n = v1 ? itf8_read(fd->io, &c->length, &crc) : int32_read(fd->io, &c->length, &crc);
  if (n < 0) {
    // No container follows. 1 means an expected end, after the end-of-file container or in a 2.0
    // file, and 2 means the data just stopped. No error bit is set, unlike for damage found
    // further on.
    fd->eof = fd->version == 0x200 || fd->last_container_was_eof ? 1 : 2;
    return nullptr;
  }
  // Adds up the header's size as it is read; it ends up in c->offset.
  int total = n;
  auto rd32 = [&](int32_t* v) {
    int k = itf8_read(fd->io, v, &crc);
    if (k > 0) total += k;
    return k > 0;
  };
  auto rd64 = [&](int64_t* v) {
    int k = ltf8_read(fd->io, v, &crc);
    if (k > 0) total += k;
    return k > 0;
  };
  auto damaged = [&]() -> cram_container_ptr {
    fail(fd, CRAM_ERR_IO);
    return nullptr;
  };
  if (!rd32(&c->ref_seq_id) || !rd32(&c->ref_seq_start) || !rd32(&c->ref_seq_span) || !rd32(&c->num_records))
    return damaged();
  // Version 1 has neither counter. Version 2 stores the record counter in 32 bits, version 3 in
  // 64.
  if (!v1) {
    if (v3) {
      if (!rd64(&c->record_counter)) return damaged();
    } else {
      int32_t rc32;
      if (!rd32(&rc32)) return damaged();
      c->record_counter = rc32;
    }
    if (!rd64(&c->num_bases)) return damaged();
  }
  if (!rd32(&c->num_blocks) || !rd32(&c->num_landmarks)) return damaged();
  // Every block takes at least 5 bytes and every slice at least one block:
  // counts beyond what the container's length holds are damage, found before
  // anything is allocated for them.
  if (c->length < 0 || c->num_blocks < 0 || c->num_landmarks < 0 || c->num_blocks > c->length / 5 + 1 ||
      c->num_landmarks > c->num_blocks)
    return damaged();
  for (int32_t i = 0; i < c->num_landmarks; ++i) {
    int32_t mark;
    if (!rd32(&mark)) return damaged();
    // Landmarks must lie inside the container and must not decrease; two equal ones are accepted.
    if (mark < 0 || mark >= c->length || (i > 0 && mark < c->landmark.back())) return damaged();
    c->landmark.push_back(mark);
  }
  if (v3) {
    int32_t stored;
    if (int32_read(fd->io, &stored) < 0) return damaged();
    // This read bypasses rd32, so its 4 bytes are added by hand. They are also kept out of the
    // checksum they are compared with.
    total += 4;
    c->crc32 = (uint32_t)stored;
    if (!fd->ignore_crc32 && crc32_stream_final(nullptr, &crc) != c->crc32) {
      cram_notice_text(QM_FMT("Container header CRC32 failure\n"));
      return damaged();
    }
  }
  c->offset = total;
  c->num_slices = c->num_landmarks;
  c->curr_slice = 0;
  if (c->ref_seq_id == -2) {
    // Set by a multi-reference container and not cleared by later ones in this function.
    fd->multi_ref_per_slice = 1;
    fd->last_container_was_eof = false;
  } else {
    // Remembered for the next call, where running out of data right after this container is a
    // proper end.
    fd->last_container_was_eof = c->num_records == 0 && c->ref_seq_id == -1 && c->ref_seq_start == 4542278;
  }
  cram_stat_add(fd, CRAM_STAT_CONTAINERS, 1);
  return c;
}

std::vector<uint8_t> cram_container_header_bytes(const cram_container_rec& c, int version) {
  std::vector<uint8_t> out;
  uint8_t buf[9];
  // One 9-byte buffer serves both forms, as ITF8 needs 5 bytes at most and LTF8 9.
  auto put32 = [&](int32_t v) { out.insert(out.end(), buf, buf + itf8_encode(buf, v)); };
  auto put64 = [&](int64_t v) { out.insert(out.end(), buf, buf + ltf8_encode(buf, v)); };
  int major = version >> 8;
  if (major == 1) {
    put32(c.length);
  } else {
    int32_store(buf, (uint32_t)c.length);
    out.insert(out.end(), buf, buf + 4);
  }
  // A container over several references has no single range, so start and span are written as 0.
  bool multi = c.ref_seq_id == -2;
  put32(c.ref_seq_id);
  put32(multi ? 0 : c.ref_seq_start);
  put32(multi ? 0 : c.ref_seq_span);
  put32(c.num_records);
  if (major == 2) {
    put32((int32_t)c.record_counter);
    put64(c.num_bases);
  } else if (major >= 3) {
    put64(c.record_counter);
    put64(c.num_bases);
  }
  put32(c.num_blocks);
  // The count comes from the list itself, so it cannot disagree with the entries that follow.
  put32((int32_t)c.landmark.size());
  for (int32_t m : c.landmark) put32(m);
  if (major >= 3) {
    // Covers all bytes so far and therefore has to be appended last.
    int32_store(buf, crc32_compute(0, out.data(), out.size()));
    out.insert(out.end(), buf, buf + 4);
  }
  return out;
}

// Brings the container's landmark count, CRC and header size in line with what is written. Length,
// block count and landmarks must already be final.
int cram_container_write_header(cram_descriptor* fd, cram_container_rec* c) {
  c->num_landmarks = (int32_t)c->landmark.size();
  std::vector<uint8_t> bytes = cram_container_header_bytes(*c, fd->version);
  // The CRC was placed in the last four bytes, so it is taken back from there instead of being
  // computed twice.
  if ((fd->version >> 8) >= 3) c->crc32 = int32_load(bytes.data() + bytes.size() - 4);
  c->offset = (int32_t)bytes.size();
  return write_all(fd, bytes.data(), bytes.size()) ? 0 : write_failure(fd);
}

int cram_write_eof_container(cram_descriptor* fd) {
  bool v3 = (fd->version >> 8) == 3;
  const uint8_t* eof = v3 ? kEof3 : kEof2;
  size_t n = v3 ? sizeof(kEof3) : sizeof(kEof2);
  return write_all(fd, eof, n) ? 0 : write_failure(fd);
}

// ---- SAM header container ----

cram_sam_header* cram_sam_header_read(cram_descriptor* fd) {
  // In version 1 the header is a length and plain text right after the definition. Later versions
  // put length and text into the first block of a container of their own.
  std::string text;
  if ((fd->version >> 8) == 1) {
    int32_t len;
    if (int32_read(fd->io, &len) < 0) return nullptr;
    ByteBuffer buf;
    if (len < 0 || !read_bytes(fd->io, &buf, len)) {
      fail(fd, CRAM_ERR_IO);
      return nullptr;
    }
    text.assign(buf.begin(), buf.end());
    fd->first_container += (int64_t)len + 4;
  } else {
    cram_container_ptr c = cram_container_read(fd);
    if (!c || c->num_blocks < 1) {
      fail(fd, CRAM_ERR_IO);
      return nullptr;
    }
    int64_t left = c->length;
    cram_block_ptr b = cram_block_read(fd, left);
    // Taken before the block is uncompressed, while its fields still describe the bytes that were
    // read.
    if (b) left -= stored_block_size(*b, fd->version);
    if (!b || cram_uncompress_block(b.get()) < 0) {
      fail(fd, CRAM_ERR_IO);
      return nullptr;
    }
    int32_t len;
    // The text shares the block with its 4-byte length: a block of 10004 bytes holds at most 10000
    // of text.
    if (int32_take(b.get(), &len) < 0 || len < 0 || len > b->uncomp_size - 4) {
      fail(fd, CRAM_ERR_IO);
      return nullptr;
    }
    text.assign((const char*)b->data.data() + 4, (size_t)len);
    // Further blocks are read and dropped, which moves the stream past them and checks them on the
    // way.
    for (int32_t i = 1; i < c->num_blocks; ++i) {
      cram_block_ptr more = cram_block_read(fd, left);
      if (!more) {
        fail(fd, CRAM_ERR_IO);
        return nullptr;
      }
      left -= stored_block_size(*more, fd->version);
    }
    if (left < 0) {
      fail(fd, CRAM_ERR_IO);
      return nullptr;
    }
    // Bytes left over in the container are stepped over so that the next read starts at a
    // container header.
    if (left > 0 && cram_skip_bytes(fd, left) < 0) return nullptr;
  }
  // A text may stop at its first NUL (padding inside the stated length).
  text.resize(strnlen(text.c_str(), text.size()));
  return cram_sam_header_parse(text.data(), text.size());
}

// The descriptor takes over h and releases any other header it held. The first call also writes
// the file definition.
int cram_sam_header_write(cram_descriptor* fd, cram_sam_header* h) {
  if (fd->header != h) {
    cram_sam_header_release(fd->header);
    fd->header = h;
  }
  // Records are encoded against this header's @SQ lines, and a file written
  // against a reference names each sequence's MD5.
  if (cram_ref_table_fill(&fd->refs, h) < 0) return fail(fd, CRAM_ERR_USAGE);
  if (fd->refs.handle && !fd->no_ref && cram_header_fill_sq(fd, h) < 0) return fail(fd, CRAM_ERR_REFERENCE);
  int major = fd->version >> 8;
  // A zero major stands for a definition not yet written, which keeps it from being written twice.
  if (fd->file_def.major == 0) {
    fd->file_def.major = (uint8_t)major;
    fd->file_def.minor = (uint8_t)(fd->version & 0xFF);
    if (cram_file_definition_write(fd, fd->file_def) < 0) return -1;
  }
  if (major == 1 && !cram_sam_header_find_rg(h, "UNKNOWN") &&
      cram_sam_header_add_line(h, "RG", {{"ID", "UNKNOWN"}, {"SM", "UNKNOWN"}}) < 0)
    return -1;
  // The text is rebuilt after the changes above, because the text is what gets stored.
  if (cram_sam_header_rebuild(h) < 0) return -1;
  const std::string& text = h->text;
  if (major == 1) {
    if (int32_write(fd->io, (int32_t)text.size()) < 0 || !write_all(fd, text.data(), text.size()))
      return write_failure(fd);
    return fd->io->flush() == 0 ? 0 : write_failure(fd);
  }

  cram_block_ptr b = cram_block_new(FILE_HEADER, 0);
  // The length goes in front, so padding added after the text is not mistaken for it.
  if (int32_append(b.get(), (int32_t)text.size()) < 0 || cram_block_append(b.get(), text.data(), text.size()) < 0)
    return fail(fd, CRAM_ERR_ALLOC);
  cram_block_seal(b.get());
  if (major >= 3 && fd->level > 0) {
    int set = kMethodGzip | (fd->use_bzip2 ? kMethodBzip2 : 0) | (fd->use_lzma ? kMethodLzma : 0);
    if (cram_block_compress(fd, b.get(), nullptr, set, fd->level) < 0) return -1;
  }

  cram_container_rec c;
  int32_t padding = 0;
  if (major == 2) {
    // Room for the header to grow in place later.
    std::vector<uint8_t> zeros(10000, 0);
    if (cram_block_append(b.get(), zeros.data(), (int64_t)zeros.size()) < 0) return fail(fd, CRAM_ERR_ALLOC);
    cram_block_seal(b.get());
    c.num_blocks = 1;
    c.landmark = {0};
    c.length = (int32_t)cram_block_size_written(*b, fd->version);
  } else {
    int32_t l = (int32_t)cram_block_size_written(*b, fd->version);
    // Half the stored block, at most 10000: a block of 3000 bytes gets 1500, one of 30000 gets
    // 10000.
    padding = std::min<int32_t>(l / 2, 10000);
    c.num_blocks = 2;
    c.landmark = {0, l};
    // The length goes out before the blocks, so the padding block's overhead is worked out ahead:
    // method and type, CRC, content id and two sizes. With l 3000, padding 1500 and content id 0
    // that is 3000 + 1500 + 2 + 4 + 1 + 4 = 4511.
    c.length = l + padding + 2 + 4 + itf8_size(b->content_id) + 2 * itf8_size(padding);
  }
  if (cram_container_write_header(fd, &c) < 0) return -1;
  // cram_write_block does not compute the CRC, so an uncompressed block needs it brought up to
  // date here.
  if (major >= 3 && b->method == RAW) cram_block_update_crc(b.get());
  if (cram_write_block(fd, *b) < 0) return -1;
  if (major >= 3) {
    // The same block is reused for the padding. Its content id stays, as the container length
    // counted on it, but method, data and CRC are all replaced.
    b->method = RAW;
    b->data.assign((size_t)padding, 0);
    b->byte = padding;
    cram_block_seal(b.get());
    cram_block_update_crc(b.get());
    if (cram_write_block(fd, *b) < 0) return -1;
  }
  return fd->io->flush() == 0 ? 0 : write_failure(fd);
}

// ---- whole containers ----

int cram_container_write(cram_descriptor* fd, cram_container_rec* c) {
  // Without a compression header block nothing is written, not even the container header.
  if (!c->comp_hdr_block) return fail(fd, CRAM_ERR_USAGE);
  if (cram_container_write_header(fd, c) < 0 || cram_write_block(fd, *c->comp_hdr_block) < 0) return -1;
  for (const auto& s : c->slices) {
    if (!s->hdr_block || cram_write_block(fd, *s->hdr_block) < 0) return fail(fd, CRAM_ERR_USAGE);
    // The slice header's count rules: the slice must hold at least that many blocks, none of them
    // null, or the call fails partway through the container.
    for (int32_t i = 0; i < s->hdr.num_blocks; ++i) {
      if ((size_t)i >= s->blocks.size() || !s->blocks[(size_t)i]) return fail(fd, CRAM_ERR_USAGE);
      if (cram_write_block(fd, *s->blocks[(size_t)i]) < 0) return -1;
    }
  }
  return fd->io->flush() == 0 ? 0 : write_failure(fd);
}

// Writes the compression header and slice blocks to fd and frees them, noting their sizes.
// Container header and slice headers are left out; cram_container_write_staged adds them and reads
// the rest back in this same order.
int cram_container_stage(cram_descriptor* fd, cram_container_rec* c) {
  if (!c->comp_hdr_block) return fail(fd, CRAM_ERR_USAGE);
  if (cram_write_block(fd, *c->comp_hdr_block) < 0) return -1;
  // The size is noted before the block is freed, since the later copy has nothing else to go by.
  c->comp_hdr_staged_size = cram_block_size_written(*c->comp_hdr_block, fd->version);
  c->comp_hdr_block.reset();
  for (const auto& s : c->slices) {
    s->data_size = 0;
    for (const auto& b : s->blocks) {
      // Empty places are passed over here, whereas cram_container_write treats them as an error.
      if (!b) continue;
      if (cram_write_block(fd, *b) < 0) return -1;
      s->data_size += cram_block_size_written(*b, fd->version);
    }
    s->blocks.clear();
    s->block_by_id.clear();
    for (auto& b : s->scratch) b.reset();
  }
  c->comp_hdr.reset();
  return fd->io->flush() == 0 ? 0 : write_failure(fd);
}

int cram_copy_bytes(IOHandle* src, IOHandle* dst, int64_t n) {
  char buf[16384];
  while (n > 0) {
    size_t want = (size_t)std::min<int64_t>(n, sizeof(buf));
    ssize_t got = src->read(buf, want);
    // A short read is fine and the loop goes on; the end of the stream before n bytes is a
    // failure.
    if (got <= 0) return -1;
    if (dst->write(buf, (size_t)got) != got) return -1;
    n -= got;
  }
  return 0;
}

// staging must stand at the container's staged bytes when this starts. A positive skip[i] steps
// over that many bytes before the blocks of slice i; with a null list, or a missing or zero entry,
// the blocks are taken from where the stream stands.
int cram_container_write_staged(cram_descriptor* dest, cram_container_rec* c, const std::vector<int64_t>* skip,
                                IOHandle* staging) {
  if (cram_container_write_header(dest, c) < 0) return -1;
  // A compression header still in memory is written from there and nothing is read from staging
  // for it; otherwise its staged bytes are copied.
  if (c->comp_hdr_block) {
    if (cram_write_block(dest, *c->comp_hdr_block) < 0) return -1;
  } else if (cram_copy_bytes(staging, dest->io, c->comp_hdr_staged_size) < 0) {
    return write_failure(dest);
  }
  for (size_t i = 0; i < c->slices.size(); ++i) {
    const cram_slice_rec& s = *c->slices[i];
    if (!s.hdr_block) return fail(dest, CRAM_ERR_USAGE);
    if (skip && i < skip->size() && (*skip)[i] > 0 && staging->seek((*skip)[i], SEEK_CUR) < 0)
      return fail(dest, CRAM_ERR_IO);
    // Slice headers were kept in memory by the staging step, so each is put in front of its copied
    // blocks.
    if (cram_write_block(dest, *s.hdr_block) < 0) return -1;
    if (cram_copy_bytes(staging, dest->io, s.data_size) < 0) return write_failure(dest);
  }
  return dest->io->flush() == 0 ? 0 : write_failure(dest);
}

// ---- slices ----

namespace {

// The slice-header block and its decoded header; null after the message
// for a block of another type.
cram_slice_ptr read_slice_head(cram_descriptor* fd, int64_t* limit) {
  cram_block_ptr hb = cram_block_read(fd, *limit);
  if (!hb) return nullptr;
  if (hb->content_type != MAPPED_SLICE && hb->content_type != UNMAPPED_SLICE) {
    cram_notice(QM_FMT("Unexpected block of type %s\n"), cram_content_type_name(hb->content_type));
    fail(fd, CRAM_ERR_IO);
    return nullptr;
  }
  cram_slice_ptr s = cram_slice_new(hb->content_type);
  s->hdr_block_size = cram_block_size_written(*hb, fd->version);
  // The caller's limit shrinks by the header block; a negative, unknown limit is left alone.
  if (*limit >= 0) *limit -= s->hdr_block_size;
  if (cram_parse_slice_header(fd, hb.get(), &s->hdr) < 0) return nullptr;
  // Every block takes at least five bytes.
  if (*limit >= 0 && s->hdr.num_blocks > *limit / 5) {
    fail(fd, CRAM_ERR_IO);
    return nullptr;
  }
  // Handed over last, since the block is still needed for parsing and on failure is simply
  // dropped.
  s->hdr_block = std::move(hb);
  return s;
}

}  // namespace

namespace {

// The slice's blocks after its header: kept, or stepped over with only
// their sizes noted.
cram_slice_ptr read_slice(cram_descriptor* fd, int64_t limit, bool keep) {
  // Lowers the local limit too, so the loop starts with the bytes that remain after the slice
  // header.
  cram_slice_ptr s = read_slice_head(fd, &limit);
  if (!s) return nullptr;
  for (int32_t i = 0; i < s->hdr.num_blocks; ++i) {
    cram_block_ptr b = cram_block_read(fd, limit);
    if (!b) {
      fail(fd, CRAM_ERR_IO);
      return nullptr;
    }
    int64_t size = cram_block_size_written(*b, fd->version);
    s->data_size += size;
    if (limit >= 0) limit -= size;
    // When not kept, the block is freed at the end of each round, so a scan holds one data block
    // at a time. It is still read in full, with its CRC checked as usual.
    if (keep) s->blocks.push_back(std::move(b));
  }
  // Runs once all blocks are in place, so the index covers the complete list.
  if (keep) cram_slice_index_blocks(s.get());
  s->last_apos = s->hdr.ref_seq_start;
  return s;
}

}  // namespace

cram_slice_ptr cram_slice_read(cram_descriptor* fd, int64_t limit) { return read_slice(fd, limit, true); }

// Returns the decoded header and the total data size, with blocks left empty, so the result cannot
// be used for decoding.
cram_slice_ptr cram_slice_scan(cram_descriptor* fd, int64_t limit) { return read_slice(fd, limit, false); }
