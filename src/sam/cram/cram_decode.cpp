/*
 * Decodes the slices of CRAM containers into records and hands them out one by one, either as they
 * lie in the slice or rebuilt as BAM records. cram_next_record drives it: it serves the current
 * slice, else loads and decodes the container's next slice, else reads the next container.
 * Decoding a slice sets up its reference window, reads the series record by record, and links
 * mates once the whole slice is there. Codecs keep their read position in the slice's blocks, so
 * series that share a block must be read in the order they were stored. Records hold offsets into
 * the slice's scratch blocks and CIGAR array, and thus mean nothing without their slice.
 */
#include "sam/cram/cram_decode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errfmt.h"
#include "sam/cram/cram_codecs.h"
#include "sam/cram/cram_crai.h"
#include "sam/cram/cram_headers.h"
#include "io/iohandle.h"
#include "sam/cram/cram_int.h"
#include "sam/cram/cram_range.h"
#include "sam/cram/cram_record.h"
#include "sam/cram/cram_notice.h"

namespace {

// BAM flag bits set and read here.
enum : int32_t {
  BAM_FPAIRED = 0x1, BAM_FUNMAP = 0x4, BAM_FMUNMAP = 0x8, BAM_FREVERSE = 0x10, BAM_FMREVERSE = 0x20, BAM_FREAD2 = 0x80,
};

// Scratch slots of the decode-side blocks.
enum { kNameBlk = 0, kSeqBlk = 1, kQualBlk = 2, kAuxBlk = 5 };

// A slice that holds more records than this is damage, not data.
constexpr int32_t kMaxSliceRecords = 1 << 26;
// A read length outside 0 to 2^28 (268,435,456) fails its record and is replaced by 0. The bound
// also keeps 32-bit sums such as len + 1024 in decode_seq from overflowing.
constexpr int32_t kMaxReadLength = 1 << 28;

// Sets the I/O error bit and gives -1, so that a caller can fail in one statement. Several checks
// below return a plain -1 instead; for those cram_next_record sets the same bit when the slice
// fails.
int corrupt(cram_descriptor* fd) {
  fd->err_bits |= CRAM_ERR_IO;
  return -1;
}

bool selected(const cram_compression_header* ch, int bit) { return (ch->selected >> bit) & 1; }

// Reserves n bytes at the block's write index; their offset, or -1.
int64_t reserve(cram_block_rec* b, int64_t n) {
  if (cram_block_reserve(b, n) < 0) return -1;
  // An offset is returned rather than a pointer because a later record can make the block grow,
  // which may move its storage.
  int64_t at = b->byte;
  b->byte += n;
  return at;
}

std::string hex(const uint8_t* md5) {
  // 16 bytes give 32 digits and a NUL. The NUL written after one pair of digits is overwritten by
  // the next pair; the last one ends the string.
  char buf[33];
  for (int i = 0; i < 16; ++i) snprintf(buf + 2 * i, 3, "%02x", md5[i]);
  return buf;
}

void md5_of(const char* p, int64_t n, uint8_t out[16]) {
  unsigned len = 0;
  // A negative count is hashed as zero bytes instead of turning into a huge size_t.
  EVP_Digest(p, (size_t)std::max<int64_t>(n, 0), out, &len, EVP_md5(), nullptr);
}

int64_t sq_length(const cram_sam_header* h, int ref_id) {
  // -1 stands for an unknown length. RecordRef tests contig_len >= 0 before it cuts or compares,
  // so an unknown contig has no upper limit there.
  return ref_id >= 0 && (size_t)ref_id < h->sq.size() ? h->sq[(size_t)ref_id].length : -1;
}

// The reference bases one record sees: the slice's window or one fetched
// for the record, extended when the alignment needs more.
struct RecordRef {
  cram_descriptor* fd;
  cram_slice_rec* s;
  int32_t ref_id = -1;
  int64_t contig_len = -1;
  const char* bases = nullptr;  // base of 1-based position p at bases[p - start]
  int32_t start = 0, end = 0;   // 1-based, inclusive
  char* owned = nullptr;        // a window fetched for this record
  bool none = false;            // decoding without a reference

  // Gives a window fetched for the record back on whichever return decode_seq takes. A slice's
  // window is not in `owned` and stays with the slice.
  ~RecordRef() { drop(); }
  void drop() {
    if (owned) cram_ref_release(fd, nullptr, owned);
    owned = nullptr;
  }
  // Fetches [from, to] for this record, cut to the contig.
  bool fetch(int64_t from, int64_t to) {
    // The old window goes first and `bases` is cleared, so a failed fetch leaves no window rather
    // than a stale one. With a contig of 1000 bases, a request for 990 to 1190 is cut to 990 to
    // 1000; one that starts past the contig's end fails.
    drop();
    bases = nullptr;
    if (contig_len >= 0) to = std::min<int64_t>(to, contig_len);
    if (from < 1 || to < from) return false;
    owned = cram_ref_fetch(fd, nullptr, ref_id, (int)from, (int)to, 1);
    if (!owned) return false;
    bases = owned;
    start = (int32_t)from;
    end = (int32_t)to;
    return true;
  }
  // The reference base at 1-based position p: 'N' past the contig (after
  // one warning per process) or without a reference.
  char at(int64_t p, int32_t margin) {
    if (none) return 'N';
    if (contig_len >= 0 && p > contig_len) {
      // Readers on several threads share the one warning.
      static std::atomic<bool> warned{false};
      // The plain load comes first so that later calls skip the atomic write. The hush test comes
      // before the exchange, so a hushed call does not use up the single warning.
      if (!warned.load(std::memory_order_relaxed) && !cram_notice_hushed() && !warned.exchange(true))
        fputs(QM_FMT("Ref pos outside of ref sequence boundary\n"), stderr);
      return 'N';
    }
    if (!bases || p < start || p > end) {
      // Past the window (the slice's or this record's): fetch again from the
      // window's start, as far as the read may still need.
      int64_t from = bases && p >= start ? start : p;
      // With a window of 1 to 150, p = 151 and a margin of 100, this fetches 1 to 251. Keeping the
      // start lets make_md_nm go over the same bases again later. A p left of the window starts a
      // new window at p.
      if (!fetch(from, p + margin)) return 'N';
    }
    // p lies inside the window here: a fetch starts at or before p, and it is cut only at the
    // contig's end, which p was compared with above.
    return bases[p - start];
  }
  // n reference bases from 1-based position p into out: straight from the
  // window where it holds them, else base by base as at() gives them.
  void copy(int64_t p, int64_t n, char* out, int32_t margin) {
    while (n > 0) {
      // The bulk copy stops where at() begins to answer 'N'. For a window of 1 to 150 on a contig
      // of 120, a request for 30 bases from 100 copies 21 and takes nine 'N' from at(). When at()
      // fetches a new window, the next round copies in bulk again.
      int64_t last = contig_len >= 0 ? std::min<int64_t>(end, contig_len) : end;
      if (!none && bases && p >= start && p <= last) {
        int64_t k = std::min<int64_t>(n, last - p + 1);
        memcpy(out, bases + (p - start), (size_t)k);
        out += k;
        p += k;
        n -= k;
      } else {
        *out++ = at(p++, margin);
        --n;
      }
    }
  }
};

void append_count(std::string* md, int run) {
  char buf[16];
  // to_chars writes no NUL, so the length comes from the returned end pointer. Sixteen bytes hold
  // any int with its sign.
  auto res = std::to_chars(buf, buf + sizeof(buf), run);
  md->append(buf, (size_t)(res.ptr - buf));
}

bool has_tag(const uint8_t* aux, int32_t size, const char* key) {
  // Walks the stored tags (3-byte key then a BAM value) looking for the key.
  const uint8_t* p = aux;
  const uint8_t* end = aux + size;
  while (end - p >= 3) {
    if (p[0] == key[0] && p[1] == key[1]) return true;
    char type = (char)p[2];
    p += 3;
    auto fixed = [&](int n) {
      p += n;
      return true;
    };
    switch (type) {
      case 'A': case 'c': case 'C': fixed(1); break;
      case 's': case 'S': fixed(2); break;
      case 'i': case 'I': case 'f': fixed(4); break;
      case 'Z': case 'H': {
        const uint8_t* z = (const uint8_t*)memchr(p, 0, (size_t)(end - p));
        if (!z) return false;
        p = z + 1;
        break;
      }
      case 'B': {
        // An array value starts with a one-byte element type and a four-byte count, five bytes in
        // all, followed by the elements.
        if (end - p < 5) return false;
        int sz = strchr("cC", p[0]) ? 1 : strchr("sS", p[0]) ? 2 : 4;
        uint32_t n = int32_load(p + 1);
        p += 5;
        // Multiplied in 64 bits: a count of 2^30 with four-byte elements is 2^32 bytes, which
        // would wrap to 0 in 32 bits and pass the test.
        if ((uint64_t)n * sz > (uint64_t)(end - p)) return false;
        p += (size_t)n * sz;
        break;
      }
      // The width of an unknown type cannot be told, so the next key cannot be found. The walk
      // ends and the tag counts as absent.
      default: return false;
    }
  }
  return false;
}

// MD and NM as SAM defines them, from the decoded read against the
// reference: a base matches only when both are the same code and neither is
// N; inserted bases and deleted reference bases count in NM, skips do not.
void make_md_nm(const char* seq, const uint32_t* cigar, int ncigar, int64_t apos, RecordRef* ref, int32_t len,
                std::string* md, std::string* refbuf, int32_t* nm) {
  md->clear();
  *nm = 0;
  // x is the 1-based reference position and y the 0-based offset in the read. Operations without a
  // branch below, such as hard clips and padding, move neither.
  int64_t x = apos, y = 0;
  int run = 0;
  for (int i = 0; i < ncigar; ++i) {
    uint32_t op = cigar[i] & 0xF, l = cigar[i] >> 4;
    if (op == BAM_CMATCH || op == 7 || op == 8) {
      refbuf->resize(l);
      ref->copy(x, l, refbuf->data(), len);
      const char* r = refbuf->data();
      for (uint32_t j = 0; j < l; ++j) {
        uint8_t a = cram_nt16(seq[y + j]), b = cram_nt16(r[j]);
        // 15 is the 4-bit code of N, so N against N counts as a mismatch. Read ACGT against
        // reference ACTT gives a run of 2, then T, then a run of 1: MD "2T1" and NM 1.
        if (a == b && a != 15) {
          ++run;
        } else {
          // A run of zero is written too, which keeps neighbouring mismatches apart: two in a row
          // over reference AC give "0A0C0".
          append_count(md, run);
          *md += r[j];
          run = 0;
          ++*nm;
        }
      }
      x += l;
      y += l;
    } else if (op == BAM_CDEL) {
      // The count before '^' closes the run so far, and run restarts at 0. For 3M2D2M with
      // matching bases and AC deleted the result is "3^AC2"; a mismatch right after the deletion
      // puts a 0 between the deleted bases and the mismatched one.
      append_count(md, run);
      *md += '^';
      refbuf->resize(l);
      ref->copy(x, l, refbuf->data(), len);
      md->append(*refbuf);
      run = 0;
      x += l;
      *nm += (int32_t)l;
    } else if (op == BAM_CINS) {
      y += l;
      *nm += (int32_t)l;
    } else if (op == BAM_CSOFT_CLIP) {
      y += l;
    } else if (op == BAM_CREF_SKIP) {
      x += l;
    }
  }
  append_count(md, run);
}

// Collects CIGAR operations and joins neighbours of the same kind: M of 50, 1 and 49 become one
// 100M, stored as 100 << 4 | 0 = 1600. The last operation stays pending until close(), so a record
// must call it before it measures its CIGAR. Zero lengths are dropped.
struct Cigar {
  std::vector<uint32_t>* ops;
  uint32_t op = 0, n = 0;
  void add(uint32_t o, uint32_t l) {
    if (l == 0) return;
    if (n && o != op) close();
    op = o;
    n += l;
  }
  void close() {
    if (n) ops->push_back(n << 4 | op);
    n = 0;
  }
};

// Text buffers the records of a slice reuse.
struct RecordScratch {
  std::string md, refbuf;
};

// Features, bases, CIGAR, MAPQ and qualities of one mapped record.
int decode_seq(cram_descriptor* fd, cram_compression_header* ch, cram_slice_rec* s, cram_block_rec* core,
               cram_sam_header* h, cram_record* cr, RecordScratch* scratch) {
  auto codec = [&](int id) { return ch->codecs[(size_t)id].get(); };
  int32_t len = cr->len;
  cram_block_rec* sb = s->scratch[kSeqBlk].get();
  cram_block_rec* qb = s->scratch[kQualBlk].get();
  // These pointers hold through the feature loop because decode_slice_records reserved the
  // record's bases and qualities beforehand and nothing in the loop makes the two blocks grow.
  // They are null for an empty read, which the feature cases below must allow for.
  char* seq = len ? (char*)sb->data.data() + cr->seq : nullptr;
  uint8_t* qual = len ? qb->data.data() + cr->qual : nullptr;

  RecordRef ref{fd, s};
  ref.ref_id = cr->ref_id;
  ref.contig_len = sq_length(h, cr->ref_id);
  // The slice's window serves records on its own contig. A slice of several contigs has no such
  // window, so its mapped records fetch one each, unless no_ref asks to go without bases.
  bool slice_window = s->ref && s->ref_id == cr->ref_id;
  if (slice_window) {
    ref.bases = s->ref;
    ref.start = s->ref_start;
    ref.end = s->ref_end;
  } else if (fd->no_ref) {
    ref.none = true;
  } else {
    if (cr->ref_id < 0) return -1;
    // Twice the read length leaves room for deletions: a read of 100 at 1000 gets 1000 to 1200.
    // The result is not tested here, since at() fetches again when it lacks a base and answers 'N'
    // if that fails too.
    ref.fetch(cr->apos, (int64_t)cr->apos + 2 * (int64_t)len);
  }
  // Settled before the features are read: a record whose first fetch failed gets no MD or NM, even
  // if at() finds a window later.
  bool with_ref = !ref.none && ref.bases;
  // A record stored without bases still goes through its features, as they yield its CIGAR and end
  // position. Its length is cleared afterwards.
  bool no_seq = cr->cram_flags & 8;

  int rc = 0;
  int32_t nfeat = 0;
  if (selected(ch, SEL_FN)) {
    if (!codec(DS_FN)) return corrupt(fd);
    int one = 1;
    rc |= codec(DS_FN)->decode(s, core, &nfeat, &one);
    // There may be more features than bases, since D, N, P and H use no base of the read. The
    // limit still stops a damaged count from running the loop for long.
    if (nfeat < 0 || nfeat > len + 1024) return -1;
  }
  Cigar cig{&s->cigar};
  // The CIGARs of a slice lie one after another in s->cigar; a record keeps its start index and
  // count.
  size_t cigar_start = s->cigar.size();
  int64_t seq_pos = 1, ref_pos = cr->apos;  // 1-based both
  // Matched bases from the reference ('=' when there is none).
  auto match = [&](int64_t n) {
    // The write is cut at the read's end, so a run that reaches beyond it cannot overwrite the
    // bases of the next record.
    int64_t inside = std::min<int64_t>(n, len - (seq_pos - 1));
    if (inside > 0) {
      if (ref.none)
        memset(seq + seq_pos - 1, '=', (size_t)inside);
      else
        ref.copy(ref_pos, inside, seq + seq_pos - 1, len);
    }
    cig.add(BAM_CMATCH, (uint32_t)n);
    seq_pos += n;
    ref_pos += n;
  };
  bool features = selected(ch, SEL_FC) || selected(ch, SEL_FP);
  int32_t prev = 0;
  for (int32_t f = 0; f < nfeat && features; ++f) {
    int one = 1;
    uint8_t code = 0;
    int32_t delta = 0;
    if (!codec(DS_FC) || !codec(DS_FP)) return corrupt(fd);
    rc |= codec(DS_FC)->decode(s, core, &code, &one);
    one = 1;
    rc |= codec(DS_FP)->decode(s, core, &delta, &one);
    if (rc) return -1;
    // Positions are stored as steps from the previous feature: 10, 5, 0 mean positions 10, 15, 15.
    // The sum is made in 64 bits so that a damaged step is caught by the range test instead of
    // wrapping.
    int64_t pos = (int64_t)prev + delta;
    prev = (int32_t)pos;
    // A feature may name a base already passed (a quality of an inserted
    // base), never one outside the read.
    if (pos < 1 || pos > (int64_t)len + 1) return corrupt(fd);
    // Bases between two features match the reference. With seq_pos 1 and a feature at 10, bases 1
    // to 9 are filled in before the feature is handled. Position len + 1 is accepted for a feature
    // behind the last base, such as a trailing hard clip.
    if (pos > seq_pos) match(pos - seq_pos);
    int64_t at = pos - 1;  // 0-based in the read
    int64_t room = len - at;
    auto bytes_into_read = [&](cram_series_codec* c, int32_t* n) -> int {
      // Never more than the read has left.
      if (!c) return corrupt(fd);
      // The count goes in as the room left and is read back as the length decoded. It is checked
      // again afterwards because it moves seq_pos and goes into the CIGAR.
      int count = (int)std::max<int64_t>(room, 0);
      int r = c->decode(s, core, seq ? seq + at : nullptr, &count);
      if (r || count < 0 || count > room) return -1;
      *n = count;
      return 0;
    };
    auto one_int = [&](int id, int32_t* v) -> int {
      if (!codec(id)) return corrupt(fd);
      int n1 = 1;
      return codec(id)->decode(s, core, v, &n1) || *v < 0 ? -1 : 0;
    };
    switch (code) {
      case 'B': {
        uint8_t base = 'N', q = 0xFF;
        int n1 = 1;
        if (!codec(DS_BA) || !codec(DS_QS)) return corrupt(fd);
        // The comma expression sets n1 back to 1 before the second decode, since the first call
        // was given its address.
        if (codec(DS_BA)->decode(s, core, &base, &n1) || (n1 = 1, codec(DS_QS)->decode(s, core, &q, &n1))) return -1;
        if (at >= len) return corrupt(fd);
        seq[at] = (char)base;
        qual[at] = q;
        cig.add(BAM_CMATCH, 1);
        ++seq_pos, ++ref_pos;
        break;
      }
      case 'X': {
        uint8_t sub = 0;
        int n1 = 1;
        if (!codec(DS_BS)) return corrupt(fd);
        if (codec(DS_BS)->decode(s, core, &sub, &n1) || sub > 3) return -1;
        char r = ref.at(ref_pos, len);
        int row;
        // Clearing bit 0x20 folds lower case to upper: 'g' (0x67) becomes 'G' (0x47), row 2. Other
        // letters use row 4, as does the 'N' that at() returns without a reference.
        switch (r & 0xDF) {
          case 'A': row = 0; break;
          case 'C': row = 1; break;
          case 'G': row = 2; break;
          case 'T': row = 3; break;
          default: row = 4;
        }
        // The table turns the reference base and the 2-bit code into the read's base. `at` can
        // equal len for a feature behind the last base, hence the test before the write.
        if (at < len) seq[at] = ch->substitution[row][sub];
        cig.add(BAM_CMATCH, 1);
        ++seq_pos, ++ref_pos;
        break;
      }
      case 'I': {
        int32_t n = 0;
        if (bytes_into_read(codec(DS_IN), &n)) return -1;
        cig.add(BAM_CINS, (uint32_t)n);
        seq_pos += n;
        break;
      }
      case 'i': {
        uint8_t base = 'N';
        int n1 = 1;
        if (!codec(DS_BA)) return corrupt(fd);
        if (codec(DS_BA)->decode(s, core, &base, &n1) || at >= len) return -1;
        seq[at] = (char)base;
        cig.add(BAM_CINS, 1);
        ++seq_pos;
        break;
      }
      case 'D':
      case 'N': {
        int32_t n = 0;
        // Both kinds move the reference position only; they differ in the series that holds the
        // length and in the CIGAR operation.
        if (one_int(code == 'D' ? DS_DL : DS_RS, &n)) return -1;
        cig.add(code == 'D' ? BAM_CDEL : BAM_CREF_SKIP, (uint32_t)n);
        ref_pos += n;
        break;
      }
      case 'S': {
        int32_t n = 0;
        // Version 1 keeps soft-clipped bases in the series of inserted bases; later versions have
        // one for them.
        cram_series_codec* c = (fd->version >> 8) == 1 ? codec(DS_IN) : codec(DS_SC);
        if (bytes_into_read(c, &n)) return -1;
        // Closing before and after keeps a clip from joining another: clips of 5 and 3 in a row
        // stay 5S3S instead of becoming 8S.
        cig.close();
        cig.add(BAM_CSOFT_CLIP, (uint32_t)n);
        cig.close();
        seq_pos += n;
        break;
      }
      case 'P': {
        int32_t n = 0;
        if (one_int(DS_PD, &n)) return -1;
        cig.add(BAM_CPAD, (uint32_t)n);
        break;
      }
      case 'H': {
        int32_t n = 0;
        if (one_int(DS_HC, &n)) return -1;
        cig.add(BAM_CHARD_CLIP, (uint32_t)n);
        break;
      }
      case 'Q': {
        uint8_t q = 0xFF;
        int n1 = 1;
        if (!codec(DS_QS)) return corrupt(fd);
        if (codec(DS_QS)->decode(s, core, &q, &n1) || at >= len) return -1;
        // Sets a quality without moving seq_pos. The base itself comes from the match run around
        // it or from another feature.
        qual[at] = q;
        break;
      }
      case 'q':
      case 'b': {
        cram_series_codec* c = code == 'q' ? codec(DS_QQ) : codec(DS_BB);
        if (!c) return corrupt(fd);
        int count = (int)std::max<int64_t>(room, 0);
        // The run is decoded straight into the read: qualities for 'q', bases for 'b'. Stored
        // bases count as aligned (M) whether or not they equal the reference, which is not
        // consulted for them.
        void* out = code == 'q' ? (void*)(qual ? qual + at : nullptr) : (void*)(seq ? seq + at : nullptr);
        if (c->decode(s, core, out, &count) || count < 0 || count > room) return -1;
        // Quality runs cover bases that match the reference.
        if (code == 'q') {
          match(count);
        } else {
          cig.add(BAM_CMATCH, (uint32_t)count);
          seq_pos += count;
          ref_pos += count;
        }
        break;
      }
      default:
        return -1;
    }
  }
  // The rest of the read after its last feature matches the reference. A read of 100 without
  // features becomes 100M; with seq_pos at 61 another 40 bases are added.
  if (selected(ch, SEL_FN) && seq_pos <= len) match(len - seq_pos + 1);
  cig.close();
  cr->cigar = (int32_t)cigar_start;
  cr->ncigar = (int32_t)(s->cigar.size() - cigar_start);
  // ref_pos is one past the last base used, so the end is inclusive: a start of 1000 with 100M
  // leaves ref_pos at 1100 and gives 1099.
  cr->aend = (int32_t)(ref_pos - 1);
  // A start left of the slice's window contradicts the slice header. The read is refused even if
  // at() managed to fetch bases for it.
  if (slice_window && cr->apos < s->ref_start && !fd->no_ref) {
    const char* cname =
        cr->ref_id >= 0 && (size_t)cr->ref_id < fd->refs.entries.size() ? fd->refs.entries[(size_t)cr->ref_id].name.c_str() : "?";
    cram_notice(QM_FMT("Failed to decode read %.*s at %s:%d\n"), cr->name_len,
            (const char*)s->scratch[kNameBlk]->data.data() + cr->name, cname, cr->apos);
    return -1;
  }
  if (selected(ch, SEL_MQ)) {
    if (!codec(DS_MQ)) return corrupt(fd);
    int one = 1;
    rc |= codec(DS_MQ)->decode(s, core, &cr->mqual, &one);
  } else {
    cr->mqual = 40;
  }
  // Bit 1 marks qualities stored for the whole read. They come from the series that B and Q
  // features also read, and are stored behind those values, so they must be decoded after the
  // features; they then replace what the features set.
  if (selected(ch, SEL_QS) && (cr->cram_flags & 1) && len) {
    if (!codec(DS_QS)) return corrupt(fd);
    int n = len;
    rc |= codec(DS_QS)->decode(s, core, qual, &n);
  }
  // Cleared this late because the steps above need the true length. The MD step below then skips
  // the record.
  if (no_seq) cr->len = 0;

  // MD and NM, unless the record carries its own.
  if (fd->decode_md && with_ref && !no_seq && cr->len && rc == 0) {
    cram_block_rec* ab = s->scratch[kAuxBlk].get();
    const uint8_t* aux = ab->data.data() + cr->aux;
    // Both searches are done before anything is appended, because appending may move the block's
    // storage and leave `aux` dangling.
    bool want_md = !has_tag(aux, cr->aux_size, "MD"), want_nm = !has_tag(aux, cr->aux_size, "NM");
    if (want_md || want_nm) {
      std::string& md = scratch->md;
      int32_t nm = 0;
      seq = (char*)sb->data.data() + cr->seq;
      make_md_nm(seq, s->cigar.data() + cr->cigar, cr->ncigar, cr->apos, &ref, len, &md, &scratch->refbuf, &nm);
      if (want_md) {
        // The tag goes right behind the record's own tags. This works because decode_tags ran for
        // this same record just before, so the block's write index still stands at their end. An
        // MD of "100" takes 3 + 3 + 1 = 7 bytes, NUL included.
        if (cram_block_append(ab, "MDZ", 3) < 0 || cram_block_append(ab, md.c_str(), (int64_t)md.size() + 1) < 0)
          return -1;
        cr->aux_size += 3 + (int32_t)md.size() + 1;
      }
      if (want_nm) {
        uint8_t v[7] = {'N', 'M', 'I'};
        int32_store(v + 3, (uint32_t)nm);
        if (cram_block_append(ab, v, 7) < 0) return -1;
        cr->aux_size += 7;
      }
    }
  }
  return rc ? -1 : 0;
}

// The tags of one record (versions 2 and 3): the TL list's keys, each value
// decoded by its codec into the tag block after its 3-byte key.
int decode_tags(cram_descriptor* fd, cram_compression_header* ch, cram_slice_rec* s, cram_block_rec* core,
                cram_record* cr) {
  cram_block_rec* ab = s->scratch[kAuxBlk].get();
  cr->aux = (int32_t)ab->byte;
  cr->aux_size = 0;
  // Version 1 stores a tag count and then a key per tag in each record; later versions store the
  // number of a key list shared by records.
  if ((fd->version >> 8) == 1) {
    cram_series_codec* tc = ch->codecs[DS_TC].get();
    cram_series_codec* tn = ch->codecs[DS_TN].get();
    if (!tc || !tn) return -1;
    uint8_t ntags = 0;
    int one = 1;
    if (tc->decode(s, core, &ntags, &one)) return -1;
    for (int i = 0; i < ntags; ++i) {
      int32_t key = 0;
      one = 1;
      if (tn->decode(s, core, &key, &one)) return -1;
      cram_tag_codec* t = ch->findTag(key & 0xFFFFFF);
      if (!t) return -1;
      // The key's low 24 bits are two name characters and a type: 0x4E4D43 is 'N', 'M', 'C'.
      uint8_t k[3] = {(uint8_t)(key >> 16), (uint8_t)(key >> 8), (uint8_t)key};
      int64_t before = ab->byte;
      int n = 0;
      if (cram_block_append(ab, k, 3) < 0 || t->codec->decode(s, core, ab, &n)) return -1;
      cr->aux_size += (int32_t)(ab->byte - before);
    }
    cr->ntags = ntags;
    return 0;
  }
  if (!selected(ch, SEL_TL) && !selected(ch, SEL_TAGS)) return 0;
  cram_series_codec* tl = ch->codecs[DS_TL].get();
  if (!tl) return corrupt(fd);
  int32_t list = 0;
  int one = 1;
  if (tl->decode(s, core, &list, &one) || list < 0 || (size_t)list >= ch->tag_lists.size()) return -1;
  const uint8_t* keys = ch->tag_dict.data() + ch->tag_lists[(size_t)list];
  // A list is a NUL-ended string of 3-byte keys, so "NMCMDZ" holds two tags. The index was checked
  // above, before it is used to find the string.
  size_t nkeys = strlen((const char*)keys) / 3;
  cr->ntags = (int32_t)nkeys;
  if (!selected(ch, SEL_TAGS)) return 0;
  for (size_t i = 0; i < nkeys; ++i) {
    const uint8_t* k = keys + 3 * i;
    int32_t key = k[0] << 16 | k[1] << 8 | k[2];
    cram_tag_codec* t = ch->findTag(key);
    if (!t) return -1;
    int64_t before = ab->byte;
    // Pairs of a type letter and its width in bytes: 'S' gives n = 2. Types not listed, such as Z
    // and B, leave n at 0.
    static const char kSizes[] = "A1c1C1s2S2i4I4f4";
    int n = 0;
    for (int j = 0; kSizes[j]; j += 2)
      if (kSizes[j] == (char)k[2]) n = kSizes[j + 1] - '0';
    if (cram_block_append(ab, k, 3) < 0 || t->codec->decode(s, core, ab, &n)) return -1;
    cr->aux_size += (int32_t)(ab->byte - before);
  }
  return 0;
}

// A reference id's name in the file's header, or its number.
std::string contig_name(const cram_descriptor* fd, int32_t id) {
  if (id >= 0 && (size_t)id < fd->refs.entries.size()) return fd->refs.entries[(size_t)id].name;
  return "#" + std::to_string(id);
}

// The slice's reference window and its MD5 check; 0 or -1.
int slice_reference(cram_descriptor* fd, cram_slice_rec* s, bool need_bases) {
  const cram_slice_header& hd = s->hdr;
  s->ref = nullptr;
  s->ref_owned = false;
  s->ref_id = hd.ref_seq_id;
  cram_block_rec* embedded = nullptr;
  if (hd.ref_seq_id >= 0) {
    // The slice brings its own reference: the external block whose content id equals ref_base_id.
    // Its bases belong to the block, so ref_owned stays false and nothing is released for them.
    if (hd.ref_base_id >= 0) {
      for (auto& b : s->blocks)
        if (b->content_type == EXTERNAL && b->content_id == hd.ref_base_id) embedded = b.get();
      if (!embedded || (embedded->method != RAW && cram_uncompress_block(embedded) < 0)) return corrupt(fd);
      s->ref = (char*)embedded->data.data();
      s->ref_start = hd.ref_seq_start;
      // The window ends where the block's data ends if that is shorter than the span: a start of
      // 1000 with a span of 500 but 300 bases stored gives an end of 1299.
      s->ref_end = hd.ref_seq_start + std::min(hd.ref_seq_span, embedded->uncomp_size) - 1;
    } else if (!fd->no_ref) {
      // The end is computed from the stored start, before the start is raised to 1. A slice at 0
      // with a span of 100 thus covers 1 to 99, not 1 to 100.
      int32_t start = hd.ref_seq_start, end = hd.ref_seq_start + hd.ref_seq_span - 1;
      if (start < 1) {
        cram_notice_text(QM_FMT("Slice starts before base 1.\n"));
        start = 1;
      }
      int64_t clen = hd.ref_seq_id < (int)fd->refs.entries.size() ? fd->refs.entries[(size_t)hd.ref_seq_id].length : -1;
      if (need_bases && clen >= 0) end = (int32_t)std::min<int64_t>(end, clen);
      if (need_bases && end >= start) {
        s->ref = cram_ref_fetch(fd, nullptr, hd.ref_seq_id, start, end, 0);
        s->ref_owned = s->ref != nullptr;
      }
      s->ref_start = start;
      s->ref_end = end;
    }
  }
  // Slices of several contigs or of unplaced reads have no single window to fetch or check, and
  // version 1 slices are not checked.
  if (!need_bases || (fd->version >> 8) == 1 || hd.ref_seq_id < 0) return 0;
  if (!s->ref && !fd->no_ref) {
    cram_notice(QM_FMT("Unable to fetch reference #%d %d..%d\n"), hd.ref_seq_id, hd.ref_seq_start,
            hd.ref_seq_start + hd.ref_seq_span - 1);
    return corrupt(fd);
  }
  static const uint8_t kZero[16] = {};
  if (fd->ignore_md5 || !memcmp(hd.md5, kZero, 16)) return 0;
  uint8_t digest[16];
  bool have = false;
  if (s->ref) {
    int64_t offset = (int64_t)hd.ref_seq_start - s->ref_start;
    if (offset < 0) {
      cram_notice_text(QM_FMT("Slice starts before base 1.\n"));
      offset = 0;
    }
    // Only bases inside the window are hashed. A slice of 200 bases from 900 on a contig of 1000
    // has a window of 101, so n drops from 200 to 101.
    int64_t window = (int64_t)s->ref_end - s->ref_start + 1;
    int64_t n = hd.ref_seq_span;
    if (n > window) {
      cram_notice_text(QM_FMT("Slice ends beyond reference end.\n"));
      n = window;
    }
    if (offset + n > window) n = window - offset;
    md5_of(s->ref + offset, n, digest);
    have = true;
  }
  if (!have || memcmp(digest, hd.md5, 16) != 0) {
    cram_notice(QM_FMT("ERROR: md5sum reference mismatch for ref %d pos %d..%d\n"), hd.ref_seq_id, s->ref_start,
            s->ref_end);
    cram_notice(QM_FMT("CRAM: %s\n"), hex(hd.md5).c_str());
    cram_notice(QM_FMT("Ref : %s\n"), have ? hex(digest).c_str() : hex(kZero).c_str());
    // The file is sound; the reference given is not the one it was written
    // against, and that is what the run's error says.
    fd->err_text = "reference mismatch on contig " + contig_name(fd, hd.ref_seq_id) + " at " +
                   std::to_string(hd.ref_seq_start) + "-" + std::to_string(hd.ref_seq_start + hd.ref_seq_span - 1) +
                   ": the reference's MD5 does not match the CRAM's (wrong or altered reference?)";
    return corrupt(fd);
  }
  return 0;
}

// Can be called again after a release, or when nothing was fetched: ref_owned is false then and no
// second release is made. Each exit of decode_slice_records after slice_reference has run must
// pass through here, or a fetched window stays held.
void release_slice_reference(cram_descriptor* fd, cram_slice_rec* s) {
  if (s->ref_owned) cram_ref_release(fd, nullptr, s->ref);
  s->ref = nullptr;
  s->ref_owned = false;
}

// Fixed-width series read once per record (BF, CF, RI, RL, AP, RG): one
// coded as EXTERNAL integers in a block that no other codec reads has the
// values of a whole batch of records fetched in one call. A block shared with
// another series must be read value by value, in record order, or the
// series would take each other's values.
constexpr int32_t kBatch = 256;
struct BatchedSeries {
  cram_series_codec* codec = nullptr;  // null: read record by record
  int32_t values[kBatch];
};

// Counts the uses of the codec's block among the series and tag codecs. The codec itself is among
// them, so one use means it has no company. id2 starts at -2, which cannot equal an id that passed
// the test for negatives.
bool block_read_alone(const cram_compression_header* ch, const cram_series_codec* c) {
  int id = cram_codec_block_ids(c, nullptr);
  if (id < 0) return false;
  int readers = 0;
  auto count = [&](const cram_series_codec* other) {
    if (!other) return;
    int id2 = -2;
    int id1 = cram_codec_block_ids(other, &id2);
    readers += (id1 == id) + (id2 == id);
  };
  for (const auto& other : ch->codecs) count(other.get());
  for (const auto& t : ch->tags) count(t.codec.get());
  return readers == 1;
}

// Mates within the slice, and the mate fields of everything else.
void resolve_mates(cram_descriptor* fd, cram_slice_rec* s) {
  int32_t n = (int32_t)s->crecs.size();
  bool want = (fd->required_fields & (SAM_RNEXT | SAM_PNEXT | SAM_TLEN)) || fd->required_fields == 0;
  for (int32_t i = 0; i < n; ++i) {
    cram_record& cr = s->crecs[(size_t)i];
    if (!want) {
      cr.mate_ref_id = -1;
      cr.mate_pos = 0;
      cr.tlen = 0;
      continue;
    }
    if (cr.mate_line < 0) {
      // A record without a mate in the slice carries the mate's state in mate_flags: bit 1 for a
      // reverse mate, bit 2 for an unmapped one.
      if (cr.mate_flags & 1) cr.flags |= BAM_FPAIRED | BAM_FMREVERSE;
      if (cr.mate_flags & 2) cr.flags |= BAM_FMUNMAP;
      if (!(cr.flags & BAM_FPAIRED)) cr.mate_ref_id = -1;
      // INT32_MIN marks a template length that was neither stored nor computed yet; it must not
      // leave this function.
      if (cr.tlen == INT32_MIN) cr.tlen = 0;
      continue;
    }
    cram_record& m = s->crecs[(size_t)cr.mate_line];
    if (cr.tlen == INT32_MIN) {
      // NF links point forward only, so the back link is made here. If record 0 names record 3,
      // record 3 gets mate_line 0; when the loop reaches it, its length is already set and only
      // the mate fields remain to be filled. This needs the ascending order of the loop.
      if (m.mate_line < 0) m.mate_line = i;
      bool second = cr.flags & BAM_FREAD2;
      const cram_record& a = second ? m : cr;
      const cram_record& b = second ? cr : m;
      // The starts are passed 0-based and the ends as they are, which makes half-open intervals:
      // 101 to 200 becomes 100, 200.
      int t = calc_template_length(a.ref_id, a.flags, a.apos - 1, a.aend, b.ref_id, b.flags, b.apos - 1, b.aend);
      // Both reads get it: the first of the pair as is, the second negated.
      const_cast<cram_record&>(a).tlen = t;
      const_cast<cram_record&>(b).tlen = -t;
    }
    cr.mate_pos = m.apos;
    cr.mate_ref_id = m.ref_id;
    cr.flags |= BAM_FPAIRED;
    if (m.flags & BAM_FUNMAP) {
      cr.flags |= BAM_FMUNMAP;
      cr.tlen = 0;
    }
    if (cr.flags & BAM_FUNMAP) cr.tlen = 0;
    if (m.flags & BAM_FREVERSE) cr.flags |= BAM_FMREVERSE;
    if (cr.tlen == INT32_MIN) cr.tlen = 0;
  }
}

}  // namespace

// A slice stored as holding several contigs that holds one only, alone in
// its container, read for a region: its headers get the contig and the span
// its records cover, so that the container is judged by them from now on
// (position cache, rewinds) and the reader's index learns the slice.
static void relabel_single_contig_slice(cram_descriptor* fd, cram_container_rec* c, cram_slice_rec* s) {
  // -2 as a slice's reference id means several contigs; as range_refid it means that no range is
  // set. Nothing is changed unless the container has exactly one slice, because its header is
  // rewritten along with the slice's.
  if (s->hdr.ref_seq_id != -2 || fd->range_refid == -2 || c->landmark.size() != 1 || s->crecs.empty()) return;
  const int32_t ref_id = s->crecs.front().ref_id;
  if (ref_id < 0) return;
  // The end is the largest of all records, since an early long read can reach past later ones:
  // ends of 250 and 199 from a start of 100 give a span of 151.
  int32_t last = s->crecs.front().aend;
  for (const cram_record& r : s->crecs) {
    if (r.ref_id != ref_id) return;
    last = std::max(last, r.aend);
  }
  const int32_t start = s->crecs.front().apos;
  // Both headers change before cram_container_position is called on the container, so that the
  // cached position is made from the new values.
  s->hdr.ref_seq_id = c->ref_seq_id = ref_id;
  s->hdr.ref_seq_start = c->ref_seq_start = start;
  s->hdr.ref_seq_span = c->ref_seq_span = last - start + 1;
  s->ref_start = start;
  s->ref_end = last;
  cram_position_record pr;
  cram_container_position(c, &pr);
  cram_position_cache_put(fd, pr);
  crai_entry e;
  e.ref_id = ref_id;
  e.start = start;
  e.end = last;
  e.container_offset = c->file_pos;
  e.slice_offset = c->landmark[0];
  e.slice_size = c->length - c->landmark[0];
  cram_index_add_entry(fd, e);
}

static int decode_slice_records(cram_descriptor* fd, cram_container_rec* c, cram_slice_rec* s, cram_sam_header* h) {
  cram_compression_header* ch = c->comp_hdr.get();
  if (!ch) return corrupt(fd);
  if (cram_select_data_series(fd, ch, s) < 0) return corrupt(fd);
  if (s->blocks.empty() || s->blocks[0]->content_type != CORE) return corrupt(fd);
  cram_block_rec* core = s->blocks[0].get();
  core->byte = 0;
  core->bit = 7;
  // Codecs go on where the last read of their block stopped, so each block must be put back to its
  // first byte and top bit before the first record.
  for (auto& b : s->blocks) b->byte = 0, b->bit = 7;
  // A last read group named "UNKNOWN" stands for no group: records pointing at it get -1 and thus
  // no RG tag. Without such a group, -2 is used as a value that -1 does not collide with.
  int32_t unknown_rg = !h->rg.empty() && h->rg.back().name == "UNKNOWN" ? (int32_t)h->rg.size() - 1 : -2;
  int32_t n = s->hdr.num_records;
  // Checked before the record array is allocated, so a damaged count cannot ask for a huge one.
  if (n < 0 || n > kMaxSliceRecords) return corrupt(fd);
  try {
    s->crecs.assign((size_t)n, cram_record());
    s->cigar.clear();
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int i = 0; i < kSliceScratchSlots; ++i)
    if (s->scratch[i]) s->scratch[i]->byte = 0;
  bool all_fields = fd->required_fields == 0 || (fd->required_fields & kSamAllFields) == kSamAllFields;
  bool need_bases = all_fields || (fd->required_fields & SAM_SEQ);
  if (slice_reference(fd, s, need_bases) < 0) {
    // A window fetched before the check failed is not the slice's to keep.
    release_slice_reference(fd, s);
    return -1;
  }

  auto codec = [&](int id) { return ch->codecs[(size_t)id].get(); };
  int major = fd->version >> 8;
  int rc = 0;
  int32_t last_apos = s->hdr.ref_seq_start;
  RecordScratch scratch;
  enum { kBF, kCF, kRI, kRL, kAP, kRG, kFixed };
  BatchedSeries fixed[kFixed];
  // `read` tells whether the loop below takes the series as a 32-bit value in this kind of slice.
  // RI occurs only in slices of several contigs, and CF is a single byte in version 1, so neither
  // may be fetched ahead elsewhere.
  const struct {
    int bit, id;
    bool read;
  } kFixedSeries[kFixed] = {{SEL_BF, DS_BF, true},
                            {SEL_CF, DS_CF, major != 1},
                            {SEL_RI, DS_RI, s->hdr.ref_seq_id == -2 && major != 1},
                            {SEL_RL, DS_RL, true},
                            {SEL_AP, DS_AP, true},
                            {SEL_RG, DS_RG, true}};
  for (int k = 0; k < kFixed; ++k) {
    cram_series_codec* fc = codec(kFixedSeries[k].id);
    if (kFixedSeries[k].read && selected(ch, kFixedSeries[k].bit) && fc && cram_codec_is_external_int(fc) &&
        block_read_alone(ch, fc))
      fixed[k].codec = fc;
  }
  for (int32_t i = 0; i < n; ++i) {
    cram_record& cr = s->crecs[(size_t)i];
    if (i % kBatch == 0) {
      for (BatchedSeries& b : fixed) {
        // The last batch is cut to the records left: 600 records are fetched as 256, 256 and 88.
        // Asking for more would run past the series' data.
        int count = std::min(kBatch, n - i);
        if (b.codec && b.codec->decode(s, core, b.values, &count) != 0) {
          release_slice_reference(fd, s);
          return -1;
        }
      }
    }
    // The record's value of a fixed-width series, from its batch or its codec.
    auto fixed_value = [&](int k, cram_series_codec* c, int32_t* v) -> int {
      if (fixed[k].codec) {
        *v = fixed[k].values[i % kBatch];
        return 0;
      }
      int one = 1;
      return c->decode(s, core, v, &one);
    };
    // A selected series without a codec stops the slice.
    auto need = [&](int bit, int id) -> cram_series_codec* {
      if (!selected(ch, bit)) return nullptr;
      // Caught by catch (int) at the end of the loop body, which sets the error bit, releases the
      // window and gives up the slice.
      if (!codec(id)) throw 0;
      return codec(id);
    };
    // Gathers codec failures. Unlike a throw, a nonzero r lets the loop go on to later records,
    // but the slice as a whole still returns -1.
    int r = 0;
    try {
      int one = 1;
      if (cram_series_codec* bf = need(SEL_BF, DS_BF)) {
        int32_t v = 0;
        r |= fixed_value(kBF, bf, &v);
        // Keeps the stored flags within 12 bits, as they index cram_flag_swap.
        if (v < 0 || v >= 4096) throw 0;
        cr.flags = fd->cram_flag_swap[v];
      } else {
        cr.flags = BAM_FUNMAP;
      }
      if (cram_series_codec* cf = need(SEL_CF, DS_CF)) {
        one = 1;
        if (major == 1) {
          uint8_t v = 0;
          r |= cf->decode(s, core, &v, &one);
          cr.cram_flags = v;
        } else {
          r |= fixed_value(kCF, cf, &cr.cram_flags);
        }
      }
      cr.ref_id = s->hdr.ref_seq_id;
      if (s->hdr.ref_seq_id == -2 && major != 1) {
        cr.ref_id = 0;
        if (cram_series_codec* ri = need(SEL_RI, DS_RI)) r |= fixed_value(kRI, ri, &cr.ref_id);
      }
      if (cram_series_codec* rl = need(SEL_RL, DS_RL)) {
        r |= fixed_value(kRL, rl, &cr.len);
        // The length is zeroed as well as refused, because the steps below still reserve and fill
        // that many bytes for this record.
        if (cr.len < 0 || cr.len > kMaxReadLength) r = -1, cr.len = 0;
      }
      if (cram_series_codec* ap = need(SEL_AP, DS_AP)) {
        int32_t v = 0;
        r |= fixed_value(kAP, ap, &v);
        // With ap_delta the value is a step from the previous record, the first from the slice's
        // start: steps 0, 5, 3 from 1000 give 1000, 1005, 1008.
        cr.apos = ch->ap_delta ? last_apos + v : v;
        last_apos = cr.apos;
      } else {
        cr.apos = c->ref_seq_start;
      }
      cr.rg = -1;
      if (cram_series_codec* rg = need(SEL_RG, DS_RG)) {
        r |= fixed_value(kRG, rg, &cr.rg);
        if (cr.rg == unknown_rg) cr.rg = -1;
      }
      cram_block_rec* nb = s->scratch[kNameBlk].get();
      cr.name = (int32_t)nb->byte;
      cr.name_len = 0;
      if (ch->read_names_included) {
        if (cram_series_codec* rn = need(SEL_RN, DS_RN)) {
          int cnt = 0;
          r |= rn->decode(s, core, nb, &cnt);
          cr.name_len = (int32_t)(nb->byte - cr.name);
        }
      }
      cr.mate_line = -1;
      // Tells resolve_mates that no length was stored; a detached record overwrites it from TS.
      cr.tlen = INT32_MIN;
      cr.mate_flags = 0;
      if (selected(ch, SEL_CF)) {
        // Bit 2 marks a detached record, whose mate fields are stored in full. Bit 4 marks one
        // whose mate follows in this slice, stored as a distance.
        if (cr.cram_flags & 2) {
          if (cram_series_codec* mf = need(SEL_MF, DS_MF)) {
            one = 1;
            if (major == 1) {
              uint8_t v = 0;
              r |= mf->decode(s, core, &v, &one);
              cr.mate_flags = v;
            } else {
              r |= mf->decode(s, core, &cr.mate_flags, &one);
            }
          }
          // When names are not kept for all records, detached ones still have theirs, stored
          // between MF and NS. Reading it elsewhere would break the order in a shared block.
          if (!ch->read_names_included) {
            if (cram_series_codec* rn = need(SEL_RN, DS_RN)) {
              int cnt = 0;
              r |= rn->decode(s, core, nb, &cnt);
              cr.name_len = (int32_t)(nb->byte - cr.name);
            }
          }
          if (cram_series_codec* ns = need(SEL_NS, DS_NS)) one = 1, r |= ns->decode(s, core, &cr.mate_ref_id, &one);
          if (cram_series_codec* np = need(SEL_NP, DS_NP)) one = 1, r |= np->decode(s, core, &cr.mate_pos, &one);
          if (cram_series_codec* ts = need(SEL_TS, DS_TS)) one = 1, r |= ts->decode(s, core, &cr.tlen, &one);
        } else if ((cr.cram_flags & 4) && selected(ch, SEL_NF)) {
          cram_series_codec* nf = need(SEL_NF, DS_NF);
          int32_t v = 0;
          one = 1;
          r |= nf->decode(s, core, &v, &one);
          // The mate must be a later record of this slice.
          int64_t line = (int64_t)v + i + 1;
          // The distance counts the records in between: 0 at record 3 means record 4. A refused
          // link leaves mate_line at -1, so resolve_mates, which runs even after a failure, does
          // not index outside the array.
          if (v < 0 || line >= n) {
            cram_notice(QM_FMT("Mate line out of bounds: %d vs [0, %d]\n"), (int)line, n - 1);
            r = -1;
            fd->err_bits |= CRAM_ERR_IO;
          } else {
            cr.mate_line = (int32_t)line;
          }
          cr.mate_ref_id = -1;
          cr.mate_pos = 0;
        }
      }
      if (decode_tags(fd, ch, s, core, &cr) < 0) r = -1;
      if (selected(ch, SEL_RL)) {
        int64_t at = reserve(s->scratch[kSeqBlk].get(), cr.len);
        int64_t q = reserve(s->scratch[kQualBlk].get(), cr.len);
        if (at < 0 || q < 0) throw 0;
        cr.seq = (int32_t)at;
        cr.qual = (int32_t)q;
        // Bases and qualities that no series sets keep these fillers. 0xFF is BAM's mark for a
        // missing quality.
        memset(s->scratch[kSeqBlk]->data.data() + at, s->ref ? 'N' : '=', (size_t)cr.len);
        memset(s->scratch[kQualBlk]->data.data() + q, 0xFF, (size_t)cr.len);
      }
      // No CIGAR, no mapping quality: the alignment ends where it starts.
      auto unaligned = [&]() {
        cr.ncigar = 0;
        cr.cigar = (int32_t)s->cigar.size();
        cr.aend = cr.apos;
        cr.mqual = 0;
      };
      if (cr.flags & BAM_FUNMAP) {
        unaligned();
        if (selected(ch, SEL_BA) && cr.len) {
          cram_series_codec* ba = need(SEL_BA, DS_BA);
          int cnt = cr.len;
          r |= ba->decode(s, core, s->scratch[kSeqBlk]->data.data() + cr.seq, &cnt);
        }
        if ((cr.cram_flags & 1) && selected(ch, SEL_QS) && cr.len) {
          cram_series_codec* qs = need(SEL_QS, DS_QS);
          int cnt = cr.len;
          r |= qs->decode(s, core, s->scratch[kQualBlk]->data.data() + cr.qual, &cnt);
        }
      } else if (selected(ch, SEL_FN) || selected(ch, SEL_MQ) || selected(ch, SEL_BA) || selected(ch, SEL_QS)) {
        // Skipped after an earlier failure, because the length, position and offsets it relies on
        // may then be wrong.
        if (r == 0) r |= decode_seq(fd, ch, s, core, h, &cr, &scratch);
      } else {
        unaligned();
      }
    } catch (int) {
      fd->err_bits |= CRAM_ERR_IO;
      release_slice_reference(fd, s);
      return -1;
    } catch (const std::bad_alloc&) {
      fd->err_bits |= CRAM_ERR_ALLOC;
      release_slice_reference(fd, s);
      return -1;
    }
    if (r) rc = -1;
  }
  // Needs the complete slice, since mates are later records whose end positions must be known.
  // Relabelling follows because it changes the header's reference id, which the record loop tests.
  resolve_mates(fd, s);
  if (rc == 0) relabel_single_contig_slice(fd, c, s);
  release_slice_reference(fd, s);
  cram_stat_add(fd, CRAM_STAT_SLICES, 1);
  cram_stat_add(fd, CRAM_STAT_READS, n);
  return rc;
}

namespace {

// The slice takes over the record array, CIGAR array and scratch storage of
// the descriptor's spare slice; its blocks' storage stays for uncompressing.
void adopt_spare_buffers(cram_descriptor* fd, cram_slice_rec* s) {
  cram_slice_rec* old = fd->spare_slice.get();
  if (!old) return;
  // Only empty arrays are swapped. The old contents do not matter: decode_slice_records resets the
  // arrays and write indexes and reuses the memory.
  if (s->crecs.empty()) s->crecs.swap(old->crecs);
  if (s->cigar.empty()) s->cigar.swap(old->cigar);
  for (int i = 0; i < kSliceScratchSlots; ++i)
    if (s->scratch[i] && old->scratch[i] && s->scratch[i]->data.empty()) s->scratch[i]->data.swap(old->scratch[i]->data);
}

// A slice decoded ahead of the reader, without a range, becomes the
// reader's as if it had decoded it: its counts, and what its records teach
// about a slice of several contigs.
void accept_decoded_slice(cram_descriptor* fd, cram_container_rec* c, cram_slice_rec* s) {
  relabel_single_contig_slice(fd, c, s);
  cram_stat_add(fd, CRAM_STAT_SLICES, 1);
  cram_stat_add(fd, CRAM_STAT_READS, s->hdr.num_records);
  cram_note_slice_sizes(fd, s);
}

// A slice whose records were all handed out becomes the spare.
void retire_slice(cram_descriptor* fd, cram_container_rec* c) {
  if (c->slices.empty()) return;
  // The finished slice replaces the spare, and the older spare goes to the slices decoded ahead or
  // is freed on return. The container holds at most one slice at a time, the one at the back.
  cram_slice_ptr old = std::move(fd->spare_slice);
  fd->spare_slice = std::move(c->slices.back());
  c->slices.clear();
  // Slices decoded ahead take over the buffers instead.
  if (old && fd->ahead) fd->ahead->recycle(std::move(old));
}

}  // namespace

int cram_decode_slice_records(cram_descriptor* fd, cram_container_rec* c, cram_slice_rec* s, cram_sam_header* h) {
  // The spare's buffers are taken over first, so that presizing starts from storage already at
  // hand. Sizes are noted only for a slice that decoded without error.
  adopt_spare_buffers(fd, s);
  cram_presize_slice(fd, s);
  int rc = decode_slice_records(fd, c, s, h);
  if (rc == 0) cram_note_slice_sizes(fd, s);
  return rc;
}

int cram_record_to_bam(cram_sam_header* h, cram_descriptor* fd, cram_slice_rec* s, int rec, bam1_t** bam) {
  const cram_record& cr = s->crecs[(size_t)rec];
  bool all_fields = fd->required_fields == 0 || (fd->required_fields & kSamAllFields) == kSamAllFields;
  // A stored name is used where it lies; only made-up ones are built.
  const char* name = "?";
  int name_len = 1;
  std::string made;
  if (cr.name_len) {
    name = (const char*)s->scratch[kNameBlk]->data.data() + cr.name;
    name_len = cr.name_len;
  } else if (all_fields || (fd->required_fields & SAM_QNAME)) {
    // Mates in one slice must get the same made-up name, so both use the lower index. With a
    // counter of 1000, mates 2 and 5 are both numbered 1003. The later one depends on the back
    // link set by resolve_mates.
    int64_t number = s->hdr.record_counter + (cr.mate_line >= 0 && cr.mate_line < rec ? cr.mate_line : rec) + 1;
    made = fd->prefix + ":" + std::to_string(number);
    name = made.data();
    name_len = (int)made.size();
  }
  if (cr.rg < -1 || cr.rg >= (int32_t)h->rg.size()) return corrupt(fd);
  const std::string* rg_id = cr.rg >= 0 ? &h->rg[(size_t)cr.rg].name : nullptr;
  int rg_size = rg_id ? (int)rg_id->size() + 4 : 0;  // "RGZ", the ID, NUL
  // Asking for qualities alone still brings the bases, because both share the one length of the
  // record.
  bool bases = all_fields || (fd->required_fields & (SAM_SEQ | SAM_QUAL));
  bool quals = all_fields || (fd->required_fields & SAM_QUAL);
  int32_t len = bases ? cr.len : 0;
  const char* seq = len ? (const char*)s->scratch[kSeqBlk]->data.data() + cr.seq : "*";
  const char* qual = quals && len ? (const char*)s->scratch[kQualBlk]->data.data() + cr.qual : nullptr;
  int extra = cr.aux_size + rg_size;
  if (cram_build_bam_record(bam, extra, name, name_len, cr.flags, cr.ref_id, cr.apos, cr.aend, cr.mqual, cr.ncigar,
                            s->cigar.data() + cr.cigar, cr.mate_ref_id, cr.mate_pos, cr.tlen, len, seq, qual) < 0)
    return corrupt(fd);
  bam1_t* b = *bam;
  // `extra` bytes were left at the end of the record for the tags: the record's own first, then
  // RG. An ID of four characters makes RG take 8 bytes.
  uint8_t* aux = b->data + b->data_len - extra;
  if (cr.aux_size) memcpy(aux, s->scratch[kAuxBlk]->data.data() + cr.aux, (size_t)cr.aux_size);
  if (rg_id) {
    uint8_t* p = aux + cr.aux_size;
    memcpy(p, "RGZ", 3);
    memcpy(p + 3, rg_id->data(), rg_id->size());
    p[3 + rg_id->size()] = 0;
  }
  b->l_aux = extra;
  return b->data_len;
}

namespace {

// Reads the next container with records and its compression header; null
// at the end (or when the range is over) or on damage.
cram_container_ptr next_container(cram_descriptor* fd, bool first) {
  while (true) {
    if (fd->out_of_containers) return nullptr;
    cram_container_ptr c;
    if (fd->range_refid == -2) {
      c = cram_container_read(fd);
    } else {
      int err = 0;
      c = cram_read_container_in_range(fd, &err);
      // A null without an error means the range has no more containers. The flag makes later calls
      // stop at once instead of reading on.
      if (!c && !err) fd->out_of_containers = true;
    }
    if (!c) return nullptr;
    // A container without records has nothing to decode, so its body is skipped by length and the
    // search goes on.
    if (c->num_records == 0) {
      if (cram_skip_bytes(fd, c->length) < 0) return nullptr;
      continue;
    }
    if (fd->range_refid != -2 && c->ref_seq_id != -2 && c->ref_seq_id != fd->range_refid) {
      // Another contig: the range is over; leave the file at this container.
      (void)fd->io->seek(c->file_pos, SEEK_SET);
      fd->out_of_containers = true;
      return nullptr;
    }
    c->comp_hdr_block = cram_block_read(fd, c->length);
    if (!c->comp_hdr_block || c->comp_hdr_block->content_type != COMPRESSION_HEADER) {
      if (first) fd->err_bits |= CRAM_ERR_IO;
      return nullptr;
    }
    c->comp_hdr = cram_parse_compression_header(fd, c->comp_hdr_block.get());
    if (!c->comp_hdr) return nullptr;
    return c;
  }
}

}  // namespace

// The pointer points into the current slice's record array, so use it before the next call, which
// may retire that slice and reuse its storage. Null means the end, the end of the range or an
// error; err_bits tells errors that were noted.
const cram_record* cram_next_record(cram_descriptor* fd) {
  bool first = true;
  while (true) {
    cram_container_rec* c = fd->ctr.get();
    if (c && !c->slices.empty() && c->curr_rec < c->max_rec) {
      cram_slice_rec* s = c->slices.back().get();
      const cram_record* cr = &s->crecs[(size_t)c->curr_rec++];
      if (fd->range_refid == -2) return cr;
      // With a range start of 500, a read over 300 to 450 is stepped over and one over 450 to 520
      // is returned. The range's end position is not tested here, so a caller must stop by itself.
      if (cr->ref_id == fd->range_refid && (fd->range_refid == -1 || cr->aend >= fd->range_start)) return cr;
      // Records of earlier contigs, placed unmapped ones included, are
      // stepped over; so is everything placed when the unplaced are asked.
      if (cr->ref_id == fd->range_refid || (cr->ref_id >= 0 && (fd->range_refid == -1 || cr->ref_id < fd->range_refid))) {
        cram_stat_add(fd, CRAM_STAT_SKIPPED, 1);
        continue;
      }
      fd->out_of_containers = true;
      fd->eof = 1;
      return nullptr;
    }
    if (c && c->curr_slice < c->num_slices) {
      cram_slice_ptr s = fd->ahead ? fd->ahead->take(c, c->curr_slice) : nullptr;
      const bool decoded = s != nullptr;
      if (!decoded) {
        int32_t mark = c->landmark[(size_t)c->curr_slice];
        // The seek is absolute, from the container's body plus the landmark, so it does not matter
        // where earlier reads left the file.
        if (fd->io->seek(c->file_pos + c->offset + mark, SEEK_SET) < 0) {
          fd->err_bits |= CRAM_ERR_IO;
          return nullptr;
        }
        s = cram_slice_read(fd, c->length - mark);
        if (!s) return nullptr;
      }
      ++c->curr_slice;
      // Done before the new slice is decoded, so that cram_decode_slice_records finds the finished
      // slice as the spare and reuses its buffers.
      retire_slice(fd, c);
      if (fd->range_refid != -2 && s->hdr.ref_seq_id != -2 && s->hdr.ref_seq_id != fd->range_refid) {
        cram_stat_add(fd, CRAM_STAT_SKIPPED, s->hdr.num_records);
        fd->out_of_containers = true;
        fd->eof = 1;
        return nullptr;
      }
      if (decoded) {
        accept_decoded_slice(fd, c, s.get());
      } else if (cram_decode_slice_records(fd, c, s.get(), fd->header) != 0) {
        cram_notice_text(QM_FMT("Failure to decode slice\n"));
        fd->err_bits |= CRAM_ERR_IO;
        return nullptr;
      }
      c->slices.push_back(std::move(s));
      // curr_rec and max_rec count within the slice at the back, not within the container, so they
      // restart with each slice.
      c->curr_rec = 0;
      c->max_rec = (int32_t)c->slices.back()->crecs.size();
      continue;
    }
    if (c) {
      // Past the container's last slice.
      (void)fd->io->seek(c->file_pos + c->offset + c->length, SEEK_SET);
      // The last slice is retired before the container is destroyed; otherwise its buffers would
      // go with it.
      retire_slice(fd, c);
      fd->ctr.reset();
    }
    fd->ctr = next_container(fd, first);
    first = false;
    if (!fd->ctr) return nullptr;
  }
}

int cram_next_bam_record(cram_descriptor* fd, bam1_t** bam) {
  const cram_record* cr = cram_next_record(fd);
  if (!cr) return -1;
  cram_container_rec* c = fd->ctr.get();
  // cram_next_record has already stepped curr_rec past the record it returned, hence the -1.
  return cram_record_to_bam(fd->header, fd, c->slices.back().get(), c->curr_rec - 1, bam);
}
