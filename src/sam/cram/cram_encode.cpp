/*
 * Turns BAM records into CRAM containers in two passes. cram_put_record copies incoming records
 * into the open container and decides where slices and containers end. cram_encode_container then
 * converts the copies into cram_record entries, features and scratch blocks while counting values
 * in the container's statistics, binds the codecs from those counts, and runs the slices through
 * them. A change to what the second pass writes therefore needs a matching change to what the
 * first pass counts. Block sizes and landmarks come last, since they depend on the compressed
 * blocks. The closing functions renumber slices that are already encoded and copy containers
 * between files without encoding their records again.
 */
#include "sam/cram/cram_encode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/errfmt.h"
#include "sam/cram/cram_base_runs.h"
#include "sam/cram/cram_codecs.h"
#include "sam/cram/cram_headers.h"
#include "io/iohandle.h"
#include "sam/cram/cram_int.h"
#include "sam/cram/cram_stats.h"

cram_container_build::cram_container_build() {
  // Every slot gets its own statistics object, so count and uncount can dereference the slot of a
  // series id without a null test.
  stats.resize(kCramSeriesSlots);
  for (auto& s : stats) s = std::make_unique<cram_stats>();
}
cram_container_build::~cram_container_build() = default;

namespace {

enum : uint32_t {
  BAM_FPAIRED = 0x1, BAM_FUNMAP = 0x4, BAM_FMUNMAP = 0x8, BAM_FREVERSE = 0x10, BAM_FMREVERSE = 0x20,
  BAM_FREAD1 = 0x40, BAM_FREAD2 = 0x80, BAM_FSECONDARY = 0x100, BAM_FSUPPLEMENTARY = 0x800,
};

// Slots of a slice's scratch blocks (cram_slice_new makes the first six).
enum { kNameSlot = 0, kSeqSlot = 1, kQualSlot = 2, kInsSlot = 3, kSoftSlot = 4, kAuxSlot = 5, kFamilySlot = 6 };
// The smallest arena chunk, 2 MiB. A record that needs more gets a chunk sized for itself.
constexpr int64_t kArenaChunk = 2097152;
// The letter of each 4-bit BAM base code, indexed by the code: 1 is A, 2 is C, 4 is G, 8 is T and
// 15 is N.
const char kSeqLetters[] = "=ACMGRSVTWYHKDBN";

// Adds to the error bits instead of replacing them, so an earlier error stays visible. The -1 lets
// callers write `return fail(...)`.
int fail(cram_descriptor* fd, int32_t bits) {
  fd->err_bits |= bits;
  return -1;
}

void count(cram_container_build* B, int id, int32_t v) { cram_stats_add(B->stats[(size_t)id].get(), v); }
// Takes back a value counted earlier. pair_mates needs this when a record counted with explicit
// mate fields turns out not to store them.
void uncount(cram_container_build* B, int id, int32_t v) { cram_stats_del(B->stats[(size_t)id].get(), v); }

// ---- adding records ----

void close_slice(cram_container_rec* c) {
  cram_container_build* B = c->build.get();
  if (!B->slice_open) return;
  B->slice_open = false;
  // curr_slice counts closed slices and leaves out the open one. The test above makes a second
  // call harmless, so the number cannot advance twice for one slice.
  ++c->curr_slice;
}

void open_slice(cram_container_rec* c) {
  cram_container_build* B = c->build.get();
  B->slice_open = true;
  B->slice_rec = 0;
  // slice_counts cuts the flat list of records into slices, in order. cram_put_record raises the
  // last entry for each record it stores, and cram_encode_container walks the entries to find the
  // slice borders.
  B->slice_counts.push_back(0);
}

// Copies the record and its variable-length data into the container, so the caller may reuse its
// own record at once. The data lives in arena chunks that do not move when the chunk list or the
// record list grows, which keeps the copied data pointers valid.
bool store_record(cram_container_build* B, const bam1_t* b) {
  int64_t need = b->data_len;
  // Just the last chunk is filled. If the next record does not fit in what remains of it, that
  // remainder stays unused and a new chunk is started.
  if (B->arena.empty() || B->arena_size - B->arena_used < need) {
    int64_t size = std::max<int64_t>(kArenaChunk, need + (int64_t)sizeof(bam1_t));
    try {
      B->arena.emplace_back(new uint8_t[(size_t)size]);
    } catch (...) {
      return false;
    }
    B->arena_size = size;
    B->arena_used = 0;
  }
  bam1_t copy = *b;
  copy.data = B->arena.back().get() + B->arena_used;
  // The capacity is set to the exact length because the bytes after it will belong to the next
  // record in the chunk.
  copy.m_data = b->data_len;
  if (b->data_len) memcpy(copy.data, b->data, (size_t)b->data_len);
  B->arena_used += need;
  B->records.push_back(copy);
  return true;
}

// ---- record conversion ----

// Names point into the container's copies of the records, which outlive
// the slice's conversion, so no name is copied.
struct MateTables {
  // Just the primary table is sized for the whole slice in advance. The secondary one grows as
  // needed.
  explicit MateTables(size_t records) { names[0].reserve(records); }
  std::unordered_map<std::string_view, int32_t> names[2];  // primary, secondary
};

int add_feature(cram_container_build* B, cram_slice_rec* s, cram_record* cr, const cram_feature& f) {
  // Feature positions are stored as distances within a record, the first one counted from 0:
  // features at read positions 5 and 9 count as 5 and 4. The slice shares one feature list, and a
  // record's features stay together in it because records are converted one after another.
  // encode_slice derives the same distances again.
  int32_t prev = cr->nfeature ? s->features.back().pos : 0;
  try {
    s->features.push_back(f);
  } catch (...) {
    return -1;
  }
  ++cr->nfeature;
  count(B, DS_FP, f.pos - prev);
  count(B, DS_FC, (uint8_t)f.code);
  return 0;
}

int add_base_feature(cram_container_build* B, cram_slice_rec* s, cram_record* cr, int32_t pos, char base,
                     uint8_t qual) {
  cram_feature f;
  f.pos = pos;
  f.code = 'B';
  f.base = (uint8_t)base;
  count(B, DS_BA, (uint8_t)base);
  count(B, DS_QS, qual);
  // The quality goes straight into the quality block, which later becomes the QS data block as it
  // stands. The base travels in the feature instead and is written by encode_slice. Qualities must
  // therefore be appended in the order of their features.
  if (cram_block_append(s->scratch[kQualSlot].get(), &qual, 1) < 0) return -1;
  return add_feature(B, s, cr, f);
}

int add_quality_feature(cram_container_build* B, cram_slice_rec* s, cram_record* cr, int32_t pos, uint8_t qual) {
  cram_feature f;
  f.pos = pos;
  f.code = 'Q';
  count(B, DS_QS, qual);
  if (cram_block_append(s->scratch[kQualSlot].get(), &qual, 1) < 0) return -1;
  return add_feature(B, s, cr, f);
}

// Which bytes are the plain bases A, C, G, T.
struct AcgtTable {
  bool is[256] = {};
  constexpr AcgtTable() { is['A'] = is['C'] = is['G'] = is['T'] = true; }
};
constexpr AcgtTable kAcgt;

// Two letters for each byte of packed bases.
struct PairTable {
  char pair[256][2] = {};
  constexpr PairTable() {
    // The high four bits hold the first base of the pair, so byte 0x12 becomes "AC".
    for (int i = 0; i < 256; ++i) {
      pair[i][0] = kSeqLetters[i >> 4];
      pair[i][1] = kSeqLetters[i & 15];
    }
  }
};
constexpr PairTable kPairs;

void unpack_bases(const uint8_t* packed, int32_t len, char* out) {
  int32_t i = 0;
  // Writes two letters at a time while a full pair remains. With 5 bases the loop covers 0 to 3
  // and the line after it writes the last one alone, so nothing is written past len.
  for (; i + 1 < len; i += 2) memcpy(out + i, kPairs.pair[packed[i >> 1]], 2);
  if (i < len) out[i] = kSeqLetters[bam_seq_code(packed, i)];
}

void append_count(std::string* md, int run) {
  // Twelve characters hold any 32-bit int, whose longest form, -2147483648, takes 11.
  char digits[12];
  auto r = std::to_chars(digits, digits + sizeof digits, run);
  md->append(digits, r.ptr);
}

// MD and NM as a reader regenerates them from the bases (letters, already
// unpacked) and the reference, when it can be sure to: only over plain A,
// C, G, T bases on both sides and inside the reference window (readers
// differ on N, IUPAC codes and bases past a contig's end, so such records
// keep their own tags).
bool regenerated_md_nm(const cram_descriptor* fd, const cram_container_build* B, const bam1_t* b,
                       const char* letters, std::string* md, int32_t* nm) {
  // Walks the CIGAR once and builds MD and NM together. A result of false makes encode_aux keep
  // the record's own tags, so giving up early costs space but loses no data.
  const bam1_core_t& c = b->core;
  if (fd->no_ref || !B->ref || c.tid != B->ref_id || (c.flag & BAM_FUNMAP) || !c.n_cigar || c.l_qseq <= 0)
    return false;
  const uint32_t* cigar = bam_get_cigar(b);
  // Reference bases [x, x + l) (0-based), or null when any lies outside
  // the window.
  auto ref_run = [&](int64_t x, uint32_t l) -> const char* {
    // x is 0-based while the window bounds are 1-based and inclusive. With a window of 101 to 200,
    // x = 100 and l = 100 just fits and yields the first base of the window.
    if (x + 1 < B->ref_start || x + (int64_t)l > B->ref_end) return nullptr;
    return B->ref + (x + 1 - B->ref_start);
  };
  md->clear();
  *nm = 0;
  int64_t x = c.pos, y = 0;
  int run = 0;
  for (int i = 0; i < c.n_cigar; ++i) {
    uint32_t op = bam_cigar_op(cigar[i]), l = bam_cigar_oplen(cigar[i]);
    if (op == BAM_CMATCH || op == 7 || op == 8) {
      // Stops a CIGAR that covers more bases than the record has from reading past its letters.
      if (y + (int64_t)l > c.l_qseq) return false;
      const char* r = ref_run(x, l);
      if (!r && l) return false;
      const char* q = letters + y;
      for (uint32_t j = 0; j < l; ++j) {
        // Skips a whole stretch of equal bases at once, then handles the one base that ended it.
        // The loop's own increment steps over that base.
        size_t same = cram_acgt_equal_run(r + j, q + j, l - j);
        run += (int)same;
        j += (uint32_t)same;
        if (j == l) break;
        // A run ends at a mismatch or at a base other than A, C, G, T.
        uint8_t rj = (uint8_t)r[j], qj = (uint8_t)q[j];
        if (!(kAcgt.is[rj] & kAcgt.is[qj])) return false;
        // The count is written even when it is 0, which keeps neighbouring mismatches apart.
        // Reference ACGT against read AGCT gives "1C0G1" and an NM of 2.
        append_count(md, run);
        *md += (char)rj;
        run = 0;
        ++*nm;
      }
      x += l;
      y += l;
    } else if (op == BAM_CDEL) {
      const char* r = ref_run(x, l);
      if (!r && l) return false;
      // A deletion closes the current run and lists the deleted reference bases after '^'. 3M2D4M
      // over reference ACGTTAAAA with matching bases gives "3^TT4" and an NM of 2.
      append_count(md, run);
      *md += '^';
      for (uint32_t j = 0; j < l; ++j) {
        if (!kAcgt.is[(uint8_t)r[j]]) return false;
        *md += r[j];
      }
      run = 0;
      x += l;
      *nm += (int32_t)l;
    } else if (op == BAM_CINS) {
      // An insertion raises NM but leaves MD and the current run alone: 3M1I3M with matching bases
      // gives "6" and an NM of 1.
      y += l;
      *nm += (int32_t)l;
    } else if (op == BAM_CSOFT_CLIP) {
      y += l;
    } else if (op == BAM_CREF_SKIP) {
      x += l;
    }
  }
  // The closing count is written even when it is 0, so an MD that ends in a mismatch ends in "0".
  append_count(md, run);
  return true;
}

// The block a string tag's value goes to, by its name.
int string_family(const uint8_t* key) {
  // The result is the content id of an external block. encode_aux uses it to store the value and
  // the compression header uses it to tell readers where to look, so both have to go through this
  // one function. Ids 1 and 6 are not returned: 1 is the common tag block and 6 holds the arrays
  // picked by array_family.
  auto is = [&](const char* k) { return key[0] == k[0] && key[1] == k[1]; };
  if (is("OQ")) return 2;
  if (is("BQ")) return 3;
  if (is("BD")) return 4;
  if (is("BI")) return 5;
  if (is("Q2") || is("U2") || is("QT") || is("CQ")) return 7;
  if (is("R2") || is("E2") || is("CS") || is("BC") || is("RT")) return 8;
  return 9;
}

bool array_family(const uint8_t* key) {
  // Arrays of these two tags go to block 6 and other arrays to the common tag block. The
  // compression header repeats this test, so the two stay in step.
  return (key[0] == 'F' && key[1] == 'Z') || (key[0] == 'Z' && key[1] == 'M');
}

// Bytes per element of a 'B' array. 0 marks an unknown element type, which encode_aux refuses.
int element_size(uint8_t sub) {
  switch (sub) {
    case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    default: return 0;
  }
}

// Widens the value to 64 bits so that encode_aux can compare NM with the computed number whatever
// integer type the tag has. False means the type is not an integer, and the tag is then kept. The
// caller must have checked that the value's bytes lie inside the record.
bool integer_value(const uint8_t* p, char type, int64_t* v) {
  switch (type) {
    case 'c': *v = (int8_t)p[0]; return true;
    case 'C': *v = p[0]; return true;
    case 's': *v = (int16_t)(p[0] | p[1] << 8); return true;
    case 'S': *v = (uint16_t)(p[0] | p[1] << 8); return true;
    case 'i': *v = (int32_t)int32_load(p); return true;
    case 'I': *v = int32_load(p); return true;
    default: return false;
  }
}

cram_block_rec* family_block(cram_slice_rec* s, int id) {
  // Blocks 2 to 9 sit in scratch slots 6 to 13 and are created on first use. encode_slice passes
  // over the slots that stay empty.
  cram_block_ptr& slot = s->scratch[kFamilySlot + id - 2];
  if (!slot) slot = cram_block_new(EXTERNAL, id);
  return slot.get();
}

// The record's stored tags: values routed to their blocks, the tag list
// numbered in the container's dictionary. RG naming an @RG line, and MD
// and NM equal to what a reader regenerates, are not stored. -1 (with the
// message) for a tag that cannot be described in a compression header.
int encode_aux(cram_descriptor* fd, cram_container_build* B, cram_slice_rec* s, cram_record* cr, const bam1_t* b,
               const char* letters, int32_t* rg) {
  *rg = -1;
  // Kept between records so that its storage is reused.
  thread_local std::string md;
  int32_t nm = 0;
  // Worked out once, before the tags are walked, because MD and NM are both checked against it.
  bool regen = regenerated_md_nm(fd, B, b, letters, &md, &nm);
  const uint8_t* p = bam_get_aux(b);
  const uint8_t* end = b->data + b->data_len;
  cram_block_rec* aux = s->scratch[kAuxSlot].get();
  // Strings and some arrays go to other blocks, so the record's aux_size covers just the bytes it
  // adds to the common block from here on.
  int64_t aux_start = aux->byte;
  std::string list;
  while (end - p >= 3) {
    const uint8_t* key = p;
    char type = (char)p[2];
    const uint8_t* v = p + 3;
    int64_t size;
    switch (type) {
      case 'A': case 'c': case 'C': size = 1; break;
      case 's': case 'S': size = 2; break;
      case 'i': case 'I': case 'f': size = 4; break;
      case 'd':
        fprintf(stderr, QM_FMT("Unsupported SAM aux type '%c'\n"), type);
        return -1;
      case 'Z': case 'H': {
        const uint8_t* z = (const uint8_t*)memchr(v, 0, (size_t)(end - v));
        if (!z) return fail(fd, CRAM_ERR_IO);
        // The size includes the terminating zero, which is stored with the value.
        size = z - v + 1;
        break;
      }
      case 'B': {
        if (end - v < 5) return fail(fd, CRAM_ERR_IO);
        int es = element_size(v[0]);
        if (!es) {
          fprintf(stderr, QM_FMT("Unknown sub-type '%c' for aux type 'B'\n"), v[0]);
          return -1;
        }
        // One byte of element type, four of count, then the elements: three 's' values take 5 + 6
        // = 11 bytes. The product is computed in 64 bits, so a huge count cannot wrap around and
        // slip past the size check below.
        size = 5 + (int64_t)int32_load(v + 1) * es;
        break;
      }
      default:
        fprintf(stderr, QM_FMT("Unknown aux type '%c'\n"), type);
        return -1;
    }
    // Must come before anything reads the value, because the sizes above come from the type or
    // from the data itself.
    if (size > end - v) return fail(fd, CRAM_ERR_IO);
    p = v + size;
    if (key[0] == 'R' && key[1] == 'G' && type == 'Z') {
      // A read group found in the header is stored as its index in the RG series and left out of
      // the tag list. An unknown one falls through and is stored as an ordinary string tag, while
      // rg stays -1.
      cram_sam_rg* g = cram_sam_header_find_rg(fd->header, (const char*)v);
      if (g) {
        *rg = g->index;
        continue;
      }
    }
    // MD is compared as text, so a value that means the same but is spelled differently is stored.
    if (key[0] == 'M' && key[1] == 'D' && type == 'Z' && regen && md == (const char*)v) continue;
    if (key[0] == 'N' && key[1] == 'M') {
      int64_t value = 0;
      if (regen && integer_value(v, type, &value) && value == nm) continue;
    }
    // Each stored tag adds its two name letters and its type. Records with the same tags in the
    // same order therefore share one dictionary entry, and a different order makes a new one.
    list.append((const char*)key, 3);
    // Packs name and type into one number, so NM of type C becomes 0x4E4D43. The compression
    // header unpacks it again to choose the tag's encoding.
    B->tags_used.insert(key[0] << 16 | key[1] << 8 | (uint8_t)type);
    int rc = 0;
    if (type == 'Z' || type == 'H') {
      cram_block_rec* fb = family_block(s, string_family(key));
      // The TAB is the stop byte that the compression header declares for strings, so the two must
      // change together.
      static const uint8_t kTab = 9;
      rc = cram_block_append(fb, v, size) | cram_block_append(fb, &kTab, 1);
    } else if (type == 'B') {
      cram_block_rec* ab = array_family(key) ? family_block(s, 6) : aux;
      // The length in front covers the element type, the count and the elements. The length and
      // the bytes go to the same block, as the compression header states.
      rc = itf8_append(ab, (int32_t)size) < 0 ? -1 : cram_block_append(ab, v, size);
    } else {
      rc = cram_block_append(aux, v, size);
    }
    if (rc < 0) return fail(fd, CRAM_ERR_ALLOC);
  }
  // Lists are numbered in order of first use and appended to the dictionary text in that same
  // order, so a list's number is its place in the dictionary. A record that stores no tags still
  // needs a number and uses the entry of the empty list.
  auto it = B->tag_lists.find(list);
  if (it == B->tag_lists.end()) {
    int32_t n = (int32_t)B->tag_lists.size();
    it = B->tag_lists.emplace(list, n).first;
    B->tag_dict += list;
    B->tag_dict += '\0';
  }
  cr->tl = it->second;
  count(B, DS_TL, cr->tl);
  cr->aux = (int32_t)aux_start;
  cr->aux_size = (int32_t)(aux->byte - aux_start);
  return 0;
}

// Attaches this record to the latest record of its name in the slice when
// a reader rebuilds both records' mate fields exactly from each other.
void pair_mates(cram_container_build* B, cram_slice_rec* s, MateTables* mates, const bam1_t* b, int32_t rec_no,
                const std::vector<uint32_t>& bflags) {
  cram_record& cr = s->crecs[(size_t)rec_no];
  const bam1_core_t& c = b->core;
  // Stores the mate fields explicitly. A path that does not attach the record ends here, so its CF
  // value is counted once, after the flags are settled.
  auto detach = [&]() {
    // Bit 1 means the mate is reversed and bit 2 that it is unmapped, so BAM flags 0x20 and 0x8
    // together give 3.
    cr.mate_flags = (c.flag & BAM_FMREVERSE ? 1 : 0) | (c.flag & BAM_FMUNMAP ? 2 : 0);
    count(B, DS_MF, cr.mate_flags);
    cr.mate_pos = c.mpos < 0 ? 0 : c.mpos + 1;
    count(B, DS_NP, cr.mate_pos);
    cr.tlen = c.isize;
    count(B, DS_TS, cr.tlen);
    // Bit 2 of cram_flags marks a record that carries its own mate fields. Bit 4 marks one whose
    // mate follows later in the slice. encode_slice picks the series to write by these bits.
    cr.cram_flags |= 2;
    count(B, DS_CF, cr.cram_flags);
    cr.mate_ref_id = c.mtid;
    count(B, DS_NS, cr.mate_ref_id);
  };
  if (!(c.flag & BAM_FPAIRED)) return detach();
  // Secondary records are looked up among themselves, so one is not paired with a primary record
  // of the same name.
  auto& table = mates->names[c.flag & BAM_FSECONDARY ? 1 : 0];
  std::string_view name(bam_get_qname(b), c.l_qname);
  auto found = table.find(name);
  if (found == table.end()) {
    // The first record of a name is written as detached for now. If a later record fits it, the
    // code below takes those counts back.
    table.emplace(name, rec_no);
    return detach();
  }
  int32_t pn = found->second;
  cram_record& p = s->crecs[(size_t)pn];
  uint32_t pf = bflags[(size_t)pn];
  uint32_t f = c.flag;
  // Updated before the checks, so that after a failed pairing the next record of this name is
  // compared with this one and not with the older one.
  found->second = rec_no;
  // Positions are 1-based and inclusive. Mates at 101 to 150 and 301 to 350 span 350 - 101 + 1 =
  // 250; the left one gets +250 and the right one -250. When both start at the same place, the
  // first read gets the plus sign.
  int64_t aleft = std::min(cr.apos, p.apos), aright = std::max(cr.aend, p.aend);
  int64_t len2 = aright - aleft + 1;
  int sign = cr.apos < p.apos ? 1 : cr.apos > p.apos ? -1 : (f & BAM_FREAD1 ? 1 : -1);
  // The template length a reader computes for this record from the pair.
  bool second = f & BAM_FREAD2;
  // The function is given the first read before the second, whichever of the two is this record,
  // and the sign is turned afterwards to suit this record.
  int t = second ? calc_template_length(p.ref_id, (int)pf, p.apos - 1, p.aend, cr.ref_id, (int)f, cr.apos - 1, cr.aend)
                 : calc_template_length(cr.ref_id, (int)f, cr.apos - 1, cr.aend, p.ref_id, (int)pf, p.apos - 1, p.aend);
  int mine = second ? -t : t;
  // The earlier record must still be detached. One that is already attached, as either half of a
  // pair, fails this test, so a third record of the same name is stored with explicit fields. The
  // remaining tests compare each stored mate field with what the other record implies, and a
  // single difference means it could not be rebuilt.
  bool ok = (p.cram_flags & 2) && !(p.cram_flags & 4) && c.isize == sign * len2 && mine == c.isize &&
            p.tlen == -c.isize && p.apos == (c.mpos < 0 ? 0 : c.mpos + 1) && p.mate_pos == cr.apos &&
            c.mtid == p.ref_id && p.mate_ref_id == cr.ref_id && !(f & BAM_FUNMAP) && !(pf & BAM_FUNMAP) &&
            !!(f & BAM_FMUNMAP) == !!(pf & BAM_FUNMAP) && !!(f & BAM_FMREVERSE) == !!(pf & BAM_FREVERSE) &&
            !!(pf & BAM_FMUNMAP) == !!(f & BAM_FUNMAP) && !!(pf & BAM_FMREVERSE) == !!(f & BAM_FREVERSE) &&
            !(f & BAM_FSUPPLEMENTARY) && !(pf & BAM_FSUPPLEMENTARY) && (pf & BAM_FPAIRED) && cr.len > 0 &&
            p.len > 0;
  if (!ok) return detach();
  cr.mate_pos = p.apos;
  cr.tlen = sign * (int32_t)len2;
  cr.mate_flags = (pf & BAM_FUNMAP ? 2 : 0) | (pf & BAM_FREVERSE ? 1 : 0);
  count(B, DS_CF, cr.cram_flags);
  // The earlier record was counted as detached. Its old values have to be taken back before its
  // flags change, because uncount needs the value that was counted.
  uncount(B, DS_NP, p.mate_pos);
  uncount(B, DS_MF, p.mate_flags);
  uncount(B, DS_TS, p.tlen);
  uncount(B, DS_NS, p.mate_ref_id);
  uncount(B, DS_CF, p.cram_flags);
  // Replaces the detached bit by the bit for a mate further on, so a value of 3 becomes 5.
  p.cram_flags = (p.cram_flags & ~2) | 4;
  count(B, DS_CF, p.cram_flags);
  // The number of records between the two: neighbours give 0, and records 7 and 10 give 2.
  p.mate_line = rec_no - pn - 1;
  count(B, DS_NF, p.mate_line);
}

int cigar_mismatch(cram_descriptor* fd) {
  fputs(QM_FMT("CIGAR and query sequence are of different length\n"), stderr);
  return fail(fd, CRAM_ERR_IO);
}

// One record of the container into the slice: features against the
// reference window, name, bases, qualities, tags and mate fields, every
// value it will write counted in the container's statistics.
int process_one_read(cram_descriptor* fd, cram_container_rec* c, cram_slice_rec* s, const bam1_t* b,
                     int32_t rec_no, MateTables* mates, std::vector<uint32_t>* bflags) {
  cram_container_build* B = c->build.get();
  const bam1_core_t& core = b->core;
  s->crecs.emplace_back();
  cram_record& cr = s->crecs.back();
  int32_t len = core.l_qseq;
  // The bases as letters go to the sequence block first; the tags need
  // them to tell whether MD and NM can be regenerated.
  cram_block_rec* sb = s->scratch[kSeqSlot].get();
  cr.seq = (int32_t)sb->byte;
  if (cram_block_reserve(sb, len + 1) < 0) return fail(fd, CRAM_ERR_ALLOC);
  // This points into the sequence block and is used until the record is finished. Appending to
  // that block anywhere below could move its storage and leave the pointer dangling.
  char* letters = (char*)sb->data.data() + sb->byte;
  unpack_bases(bam_get_seq(b), len, letters);
  sb->byte += len;
  int32_t rg = -1;
  if (encode_aux(fd, B, s, &cr, b, letters, &rg) < 0) return -1;
  cr.rg = rg;
  count(B, DS_RG, rg);
  cr.ref_id = core.tid;
  count(B, DS_RI, cr.ref_id);
  uint32_t flags = core.flag;
  // A record without a CIGAR is handled as unmapped from here on. bflags keeps the adjusted flags,
  // so pair_mates judges an earlier record by what is really written.
  if (!core.n_cigar) flags |= BAM_FUNMAP;
  cr.flags = (int32_t)flags;
  bflags->push_back(flags);
  count(B, DS_BF, fd->bam_flag_swap[flags & 0xFFF]);
  // Bit 1 of cram_flags means that the qualities are stored as one array for the whole record.
  cr.cram_flags = (fd->no_ref && fd->version < 0x300) ? 0 : 1;
  // Without a reference, 2.x carries qualities in the read features; a
  // record without qualities keeps them as an array so readers give '*'.
  if (len > 0 && bam_get_qual(b)[0] == 0xFF) cr.cram_flags |= 1;
  // Bit 8 marks a record without a stored sequence. encode_slice then writes no bases for it if it
  // is unmapped.
  if (fd->version >= 0x300 && len == 0) cr.cram_flags |= 8;
  B->num_bases += len;

  int64_t apos = (int64_t)core.pos + 1;
  cr.apos = (int32_t)apos;
  if (B->sorted) {
    // One step backwards clears sorted for the whole container, and encode_slice then writes
    // absolute positions in all its slices. Earlier distances stay counted, so max_apos is handed
    // to the codec setup as well.
    if (apos < s->last_apos) {
      B->sorted = false;
    } else {
      count(B, DS_AP, (int32_t)(apos - s->last_apos));
      s->last_apos = apos;
    }
  }
  B->max_apos = std::max<int32_t>(B->max_apos, (int32_t)apos);

  cram_block_rec* names = s->scratch[kNameSlot].get();
  cr.name = (int32_t)names->byte;
  cr.name_len = core.l_qname;
  count(B, DS_RN, cr.name_len);
  if (cram_block_append(names, bam_get_qname(b), core.l_qname) < 0) return fail(fd, CRAM_ERR_ALLOC);

  cram_block_rec* qb = s->scratch[kQualSlot].get();
  const uint8_t* quals = bam_get_qual(b);
  cr.feature = (int32_t)s->features.size();
  cr.nfeature = 0;
  cr.len = len;

  int64_t aend = apos;
  int32_t spos = 0;
  if (flags & BAM_FUNMAP) {
    // An unmapped record has no features to carry qualities, so they are stored as an array even
    // where the version would otherwise leave them out.
    cr.cram_flags |= 1;
    for (int32_t i = 0; i < len; ++i) count(B, DS_BA, (uint8_t)letters[i]);
  } else {
    const uint32_t* cigar = bam_get_cigar(b);
    // rpos is the number of reference bases passed, which is also the 1-based position of the last
    // one. For apos 101 and 50M it runs from 100 to 150, and 150 is the record's inclusive end.
    int64_t rpos = apos - 1;
    bool with_ref = !fd->no_ref && B->ref && B->ref_id == core.tid;
    for (int i = 0; i < core.n_cigar; ++i) {
      uint32_t op = bam_cigar_op(cigar[i]);
      int32_t n = (int32_t)bam_cigar_oplen(cigar[i]);
      cram_feature f;
      f.pos = spos + 1;
      switch (op) {
        case BAM_CMATCH:
        case 7:
        case 8: {
          // Without bases there is nothing to compare. spos still advances, because the read
          // length is taken from it at the end.
          if (len == 0) {
            spos += n;
            rpos += n;
            break;
          }
          if (with_ref) {
            int64_t m = n;
            // Just the part inside the window can be compared. With n = 10, rpos = 95 and ref_end
            // = 100, m is 5, and the other 5 bases are written out one by one further down.
            if (rpos + m > B->ref_end) m = std::max<int64_t>(0, B->ref_end - rpos);
            if (m > len) return cigar_mismatch(fd);
            const int64_t scan = std::min<int64_t>(m, (int64_t)len - spos);
            // The pointer stays null when there is nothing to compare, since rpos may then lie
            // past the window.
            const char* window = scan > 0 ? B->ref + (rpos + 1 - B->ref_start) : nullptr;
            int64_t k = 0;
            for (; k < scan; ++k) {
              k += (int64_t)cram_equal_run(window + k, letters + spos + k, (size_t)(scan - k));
              if (k == scan) break;
              char r = window[k];
              char q = letters[spos + k];
              uint8_t qc = fd->l2_5[(uint8_t)q], rc = fd->l2_5[(uint8_t)r];
              int32_t at = (int32_t)(spos + k + 1);
              // subst gives a code when the read base has an l2_5 value below 4, or a value of 4
              // against a reference base below 4. Other pairs are written as a literal base with
              // its quality.
              if (qc < 4 || (qc == 4 && rc < 4)) {
                cram_feature x;
                x.pos = at;
                x.code = 'X';
                x.sub = fd->subst[r & 0x1F][q & 0x1F];
                count(B, DS_BS, x.sub);
                if (add_feature(B, s, &cr, x) < 0) return fail(fd, CRAM_ERR_ALLOC);
              } else if (add_base_feature(B, s, &cr, at, q, quals[spos + k]) < 0) {
                return fail(fd, CRAM_ERR_ALLOC);
              }
            }
            spos += (int32_t)k;
            rpos += k;
            // Bases past the end of the window have nothing to be compared with, so they are
            // stored literally.
            for (; k < n && spos < len; ++k, ++spos)
              if (add_base_feature(B, s, &cr, spos + 1, letters[spos], quals[spos]) < 0)
                return fail(fd, CRAM_ERR_ALLOC);
            rpos += n - m;
          } else if (fd->version >= 0x300) {
            // Without a reference, 3.x stores the whole run as one feature that points back into
            // the sequence block. The offset is counted from the start of that block, which holds
            // the bases of the slice's earlier records too.
            f.code = 'b';
            f.offset = cr.seq + spos;
            f.len = std::min(n, len - spos);
            if (f.len < 0) return cigar_mismatch(fd);
            if (add_feature(B, s, &cr, f) < 0) return fail(fd, CRAM_ERR_ALLOC);
            spos += n;
            rpos += n;
          } else {
            // 2.x without a reference writes each base as a feature of its own, together with its
            // quality.
            for (int32_t k = 0; k < n && spos + k < len; ++k)
              if (add_base_feature(B, s, &cr, spos + k + 1, letters[spos + k], quals[spos + k]) < 0)
                return fail(fd, CRAM_ERR_ALLOC);
            spos += n;
            rpos += n;
          }
          break;
        }
        case BAM_CINS: {
          if (len > 0 && spos + n > len) return cigar_mismatch(fd);
          // A single inserted base travels in its feature. Longer insertions go to the insertion
          // block as zero-terminated strings, hence the n + 1 bytes. Where the record has no
          // bases, N stands in for them.
          if (n == 1) {
            f.code = 'i';
            f.base = len ? (uint8_t)letters[spos] : 'N';
            count(B, DS_BA, f.base);
            if (add_feature(B, s, &cr, f) < 0) return fail(fd, CRAM_ERR_ALLOC);
          } else {
            f.code = 'I';
            cram_block_rec* ib = s->scratch[kInsSlot].get();
            std::string bases = len ? std::string(letters + spos, (size_t)n) : std::string((size_t)n, 'N');
            if (cram_block_append(ib, bases.c_str(), n + 1) < 0 || add_feature(B, s, &cr, f) < 0)
              return fail(fd, CRAM_ERR_ALLOC);
          }
          if (fd->no_ref && len > 0)
            for (int32_t k = 0; k < n; ++k)
              if (add_quality_feature(B, s, &cr, spos + k + 1, quals[spos + k]) < 0) return fail(fd, CRAM_ERR_ALLOC);
          spos += n;
          break;
        }
        case BAM_CSOFT_CLIP: {
          if (len > 0 && spos + n > len) return cigar_mismatch(fd);
          f.code = 'S';
          cram_block_rec* sc = s->scratch[kSoftSlot].get();
          std::string bases = len ? std::string(letters + spos, (size_t)n) : std::string((size_t)n, 'N');
          if (cram_block_append(sc, bases.c_str(), n + 1) < 0 || add_feature(B, s, &cr, f) < 0)
            return fail(fd, CRAM_ERR_ALLOC);
          // Needed when the qualities are not stored as one array, because the clipped bases carry
          // none otherwise. A record without bases gets 255 for each.
          if (fd->no_ref && !(cr.cram_flags & 1))
            for (int32_t k = 0; k < n; ++k)
              if (add_quality_feature(B, s, &cr, spos + k + 1, len ? quals[spos + k] : 255) < 0)
                return fail(fd, CRAM_ERR_ALLOC);
          spos += n;
          break;
        }
        case BAM_CDEL:
        // Both operations move along the reference and not along the read. Hard clips and padding
        // below move along neither.
        case BAM_CREF_SKIP:
          f.code = op == BAM_CDEL ? 'D' : 'N';
          f.len = n;
          count(B, op == BAM_CDEL ? DS_DL : DS_RS, n);
          if (add_feature(B, s, &cr, f) < 0) return fail(fd, CRAM_ERR_ALLOC);
          rpos += n;
          break;
        case BAM_CHARD_CLIP:
        case BAM_CPAD:
          f.code = op == BAM_CHARD_CLIP ? 'H' : 'P';
          f.len = n;
          count(B, op == BAM_CHARD_CLIP ? DS_HC : DS_PD, n);
          if (add_feature(B, s, &cr, f) < 0) return fail(fd, CRAM_ERR_ALLOC);
          break;
        default:
          break;
      }
    }
    // The operations must use up exactly the bases the record has, otherwise readers would rebuild
    // a different sequence.
    if (len > 0 && spos != len) return cigar_mismatch(fd);
    // The end is held inside the window, because the slice's reference span is derived from it and
    // the MD5 reads that span from the window.
    aend = B->ref && with_ref ? std::min<int64_t>(rpos, B->ref_end) : rpos;
    count(B, DS_FN, cr.nfeature);
  }
  cr.aend = (int32_t)aend;

  // Taken after the features, which may have added qualities of their own to this block. The
  // record's array starts behind them.
  cr.qual = (int32_t)qb->byte;
  if (cr.cram_flags & 1) {
    if (len > 0) {
      if (cram_block_append(qb, quals, len) < 0) return fail(fd, CRAM_ERR_ALLOC);
    } else {
      // A record with a CIGAR but no bases takes its length from the CIGAR, and 0xFF fills its
      // qualities.
      len = spos;
      std::string ff((size_t)len, '\xFF');
      if (cram_block_append(qb, ff.data(), len) < 0) return fail(fd, CRAM_ERR_ALLOC);
    }
  } else if (len == 0) {
    len = spos;
  }
  cr.len = len;
  count(B, DS_RL, len);

  cr.mate_line = -1;
  // Has to run after aend and len are set, since pairing compares both. Nothing counts CF before
  // this call, because the flags can still change in it.
  pair_mates(B, s, mates, b, rec_no, *bflags);

  cr.mqual = core.qual;
  count(B, DS_MQ, cr.mqual);
  // Tests the record's own flag and not the adjusted one, so a record that lacks a CIGAR but is
  // flagged as mapped still widens the range.
  if (!(core.flag & BAM_FUNMAP)) {
    B->first_base = std::min<int64_t>(B->first_base, apos);
    B->last_base = std::max<int64_t>(B->last_base, aend);
  }
  return 0;
}

void md5_of(const char* p, int64_t n, uint8_t out[16]) {
  unsigned len = 0;
  EVP_Digest(p, (size_t)std::max<int64_t>(n, 0), out, &len, EVP_md5(), nullptr);
}

// ---- slices ----

int encode_slice(cram_descriptor* fd, cram_container_rec* c, cram_slice_rec* s, int64_t first_apos) {
  // Writes one converted slice through the container's codecs, compresses its blocks and builds
  // its header. The codecs must be bound by now, and the slice must still own its scratch blocks,
  // which are used up here.
  cram_container_build* B = c->build.get();
  auto& codecs = B->codecs;
  std::vector<cram_block_ptr> table(kCramSeriesSlots);
  // An embedded reference is the stretch the slice spans, stored as external block 10 and named in
  // the slice header. Without one the header holds -1.
  if (fd->embed_ref && !fd->no_ref && s->hdr.ref_seq_id >= 0 && B->ref) {
    s->hdr.ref_base_id = 10;
    table[10] = cram_block_new(EXTERNAL, 10);
    int64_t off = s->hdr.ref_seq_start - B->ref_start;
    if (off < 0 || cram_block_append(table[10].get(), B->ref + off, s->hdr.ref_seq_span) < 0)
      return fail(fd, CRAM_ERR_ALLOC);
  } else {
    s->hdr.ref_base_id = -1;
  }
  table[0] = cram_block_new(CORE, 0);
  cram_block_rec* core = table[0].get();
  // Gives a codec the block for a content id, creating it on first use. Ids outside the table end
  // up in the core block.
  auto block_for = [&](int32_t id) -> cram_block_rec* {
    if (id < 0 || id >= kCramSeriesSlots) return core;
    if (!table[(size_t)id]) table[(size_t)id] = cram_block_new(EXTERNAL, id);
    return table[(size_t)id].get();
  };
  // The slices share one set of codecs, so the outputs have to be pointed at this slice's blocks
  // before anything is encoded.
  for (int id = DS_BF; id <= DS_QQ; ++id) cram_codec_set_output(codecs[(size_t)id].get(), block_for);
  auto enc = [&](int id, const void* v, int n) -> int {
    cram_series_codec* cc = codecs[(size_t)id].get();
    return cc ? cc->encode(s, v, n) : -1;
  };
  cram_block_rec* sb = s->scratch[kSeqSlot].get();
  // Starting from the position of the first record makes the first distance 0 in a sorted slice.
  int64_t last = first_apos;
  int32_t nrec = (int32_t)s->crecs.size();
  // Readers fetch the series in this same order, and series in the core block share one bit
  // stream, so reordering these calls would break decoding.
  for (int32_t i = 0; i < nrec; ++i) {
    const cram_record& cr = s->crecs[(size_t)i];
    int r = 0;
    int32_t bf = fd->bam_flag_swap[cr.flags & 0xFFF];
    r |= enc(DS_BF, &bf, 1);
    r |= enc(DS_CF, &cr.cram_flags, 1);
    // Written just for multi-reference slices. Elsewhere the slice header names the one reference.
    if (s->hdr.ref_seq_id == -2) r |= enc(DS_RI, &cr.ref_id, 1);
    r |= enc(DS_RL, &cr.len, 1);
    int32_t ap = B->sorted ? (int32_t)(cr.apos - last) : cr.apos;
    last = cr.apos;
    r |= enc(DS_AP, &ap, 1);
    r |= enc(DS_RG, &cr.rg, 1);
    if (cr.cram_flags & 2) {
      r |= enc(DS_MF, &cr.mate_flags, 1);
      r |= enc(DS_NS, &cr.mate_ref_id, 1);
      r |= enc(DS_NP, &cr.mate_pos, 1);
      r |= enc(DS_TS, &cr.tlen, 1);
    } else if (cr.cram_flags & 4) {
      r |= enc(DS_NF, &cr.mate_line, 1);
    }
    r |= enc(DS_TL, &cr.tl, 1);
    if (cr.flags & BAM_FUNMAP) {
      if (cr.len > 0 && !(cr.cram_flags & 8)) r |= enc(DS_BA, sb->data.data() + cr.seq, cr.len);
    } else {
      r |= enc(DS_FN, &cr.nfeature, 1);
      int32_t prev = 0;
      for (int32_t k = 0; k < cr.nfeature; ++k) {
        const cram_feature& f = s->features[(size_t)(cr.feature + k)];
        uint8_t code = (uint8_t)f.code;
        int32_t fp = f.pos - prev;
        prev = f.pos;
        r |= enc(DS_FC, &code, 1);
        r |= enc(DS_FP, &fp, 1);
        switch (f.code) {
          case 'B': case 'i': r |= enc(DS_BA, &f.base, 1); break;
          case 'X': r |= enc(DS_BS, &f.sub, 1); break;
          case 'D': r |= enc(DS_DL, &f.len, 1); break;
          case 'N': r |= enc(DS_RS, &f.len, 1); break;
          case 'P': r |= enc(DS_PD, &f.len, 1); break;
          case 'H': r |= enc(DS_HC, &f.len, 1); break;
          case 'b': r |= enc(DS_BB, sb->data.data() + f.offset, f.len); break;
          // The data of these features was appended to the scratch blocks during conversion, so
          // the code and position are enough.
          case 'I': case 'S': case 'Q': break;
          default:
            fprintf(stderr, QM_FMT("unhandled feature code %c\n"), f.code);
            return -1;
        }
      }
      r |= enc(DS_MQ, &cr.mqual, 1);
    }
    if (r) return -1;
  }
  // bit is back at 7 when the current byte is untouched. Otherwise that byte is partly filled and
  // has to be counted before the block is sealed.
  core->byte += core->bit != 7 ? 1 : 0;
  cram_block_seal(core);
  // The conversion's scratch blocks become data blocks.
  static const int kScratchIds[] = {DS_IN, DS_QS, DS_RN, DS_SC, 1};
  static const int kScratchSlots[] = {kInsSlot, kQualSlot, kNameSlot, kSoftSlot, kAuxSlot};
  for (int k = 0; k < 5; ++k) {
    // Takes the place of a block that a codec may have created under the same id. The content id
    // is set as well, because readers find the block by it.
    table[(size_t)kScratchIds[k]] = std::move(s->scratch[kScratchSlots[k]]);
    table[(size_t)kScratchIds[k]]->content_id = kScratchIds[k];
  }
  for (int id = 2; id <= 9; ++id)
    if (s->scratch[kFamilySlot + id - 2]) table[(size_t)id] = std::move(s->scratch[kFamilySlot + id - 2]);
  for (int id = 1; id < kCramSeriesSlots; ++id)
    if (table[(size_t)id] && table[(size_t)id]->method == RAW) cram_block_seal(table[(size_t)id].get());

  // Compression.
  int L = fd->level;
  bool rans = fd->use_rans && fd->version >= 0x300;
  int M = kMethodGzip | kMethodGzipRle | (fd->use_bzip2 ? kMethodBzip2 : 0) |
          (rans ? kMethodRans0 | kMethodRans1 : 0) | (fd->use_lzma ? kMethodLzma : 0);
  // Below level 6 this set leaves out gzip, bzip2 and LZMA. M is the full set that the descriptor
  // allows.
  int F = L >= 6 ? M : M & ~(kMethodGzip | kMethodBzip2 | kMethodLzma);
  // A container's own method statistics take precedence over the ones shared through the
  // descriptor.
  auto& ms_vec = B->method_stats.empty() ? fd->method_stats : B->method_stats;
  auto compress = [&](int id, int set, int level) -> int {
    cram_block_rec* b = table[(size_t)id].get();
    if (!b) return 0;
    return cram_block_compress(fd, b, ms_vec[(size_t)id].get(), set, level);
  };
  int rc = 0;
  // The core block stays uncompressed unless the level is above 5 and it holds more than 500
  // bytes.
  if (L > 5 && core->uncomp_size > 500) rc |= cram_block_compress(fd, core, nullptr, kMethodGzip, 1);
  rc |= compress(DS_IN, M, L);
  // Level 1 uses the reduced set for qualities and level 1 for the tag blocks. Level 2 compresses
  // qualities and bases at 1 and tags at 2. From 3 on the requested level applies to these blocks.
  if (L == 1) {
    rc |= compress(DS_QS, F, 1);
    for (int id = 1; id <= 9; ++id) rc |= compress(id, M, 1);
  } else if (L == 2) {
    rc |= compress(DS_QS, M, 1) | compress(DS_BA, M, 1) | compress(DS_BB, M, 1);
    for (int id = 1; id <= 9; ++id) rc |= compress(id, M, 2);
  } else if (L >= 3) {
    rc |= compress(DS_QS, M, L) | compress(DS_BA, M, L) | compress(DS_BB, M, L);
    for (int id = 1; id <= 9; ++id) rc |= compress(id, M, L);
  }
  rc |= compress(DS_RN, M & ~(kMethodGzipRle | kMethodRans0), std::min(L, 9));
  rc |= compress(DS_NS, M, L);
  // Covers the blocks not handled above, and also tries again those that the calls above left raw.
  for (int id = 1; id < kCramSeriesSlots; ++id)
    if (table[(size_t)id] && table[(size_t)id]->method == RAW) rc |= compress(id, F, L);
  if (rc) return -1;

  // The core block first, then every non-empty block by content id.
  if (fd->version >= 0x300) cram_block_update_crc(core);
  s->blocks.clear();
  s->blocks.push_back(std::move(table[0]));
  s->hdr.content_ids.clear();
  for (int id = 1; id < kCramSeriesSlots; ++id) {
    cram_block_ptr& b = table[(size_t)id];
    // Empty blocks are dropped and not listed, so the header names just the blocks that are
    // present.
    if (!b || b->uncomp_size == 0) continue;
    // The checksum covers the block as it will be written, so it is computed after compression.
    if (fd->version >= 0x300) cram_block_update_crc(b.get());
    s->hdr.content_ids.push_back(b->content_id);
    s->blocks.push_back(std::move(b));
  }
  s->hdr.num_blocks = (int32_t)s->blocks.size();
  for (auto& b : s->scratch) b.reset();
  // Comes last because the header holds the block count and the content ids collected just above.
  s->hdr_block = cram_encode_slice_header(fd, s);
  return s->hdr_block ? 0 : -1;
}

// ---- compression header ----

struct SeriesName {
  const char* key;
  int id;
};
// The order in which the encodings are listed in the compression header. A series without a codec
// is skipped there, so an entry here does not force the series into the file.
const SeriesName kSeriesOrder[] = {
    {"BF", DS_BF}, {"CF", DS_CF}, {"RL", DS_RL}, {"AP", DS_AP}, {"RG", DS_RG}, {"MF", DS_MF}, {"NS", DS_NS},
    {"NP", DS_NP}, {"TS", DS_TS}, {"NF", DS_NF}, {"TC", DS_TC}, {"TN", DS_TN}, {"TL", DS_TL}, {"FN", DS_FN},
    {"FC", DS_FC}, {"FP", DS_FP}, {"BS", DS_BS}, {"IN", DS_IN}, {"DL", DS_DL}, {"BA", DS_BA}, {"BB", DS_BB},
    {"MQ", DS_MQ}, {"RN", DS_RN}, {"QS", DS_QS}, {"QQ", DS_QQ}, {"RI", DS_RI}, {"SC", DS_SC}, {"RS", DS_RS},
    {"PD", DS_PD}, {"HC", DS_HC},
};

// A map: ITF8 size (entries and count), ITF8 count, the entries.
bool append_map(cram_block_rec* out, const cram_block_rec& entries, int32_t n) {
  // The size field counts the bytes of the entry count too: 3 entries in 20 bytes give a size of
  // 21.
  return itf8_append(out, (int32_t)entries.byte + itf8_size(n)) >= 0 && itf8_append(out, n) >= 0 &&
         cram_block_append(out, entries.data.data(), entries.byte) >= 0;
}

int32_t tag_family_block(int32_t key) {
  uint8_t name[2] = {(uint8_t)(key >> 16), (uint8_t)(key >> 8)};
  return string_family(name);
}

// ---- containers ----

int64_t block_written(const cram_descriptor* fd, const cram_block_rec& b) {
  return cram_block_size_written(b, fd->version);
}

}  // namespace

cram_container_ptr cram_container_new(int32_t per_slice, int32_t slices) {
  auto c = std::make_unique<cram_container_rec>();
  c->build = std::make_unique<cram_container_build>();
  // Values below 1 are raised to 1, so a container can hold at least one slice of one record.
  c->build->per_slice = std::max(1, per_slice);
  c->num_slices = std::max(1, slices);
  c->build->first_base = INT64_MAX;
  c->build->last_base = 0;
  return c;
}

// Loads one reference window for the run of records that starts at i and shares its reference. An
// existing window is kept unless release is set, in which case it is given back first. Unplaced
// records and descriptors without a reference succeed with no window, so callers must be ready for
// a null ref.
int cram_container_load_ref(cram_descriptor* fd, cram_container_rec* c, int32_t i, bool release) {
  cram_container_build* B = c->build.get();
  if (B->ref) {
    if (!release) return 0;
    cram_ref_release(fd, nullptr, B->ref);
    B->ref = nullptr;
  }
  if ((size_t)i >= B->records.size()) return 0;
  int32_t ref_id = B->records[(size_t)i].core.tid;
  B->ref_id = ref_id;
  int64_t start = INT64_MAX, end = 0;
  // Stops at the first record of another reference. If the same reference returns later, that run
  // needs a window of its own.
  for (size_t j = (size_t)i; j < B->records.size() && B->records[j].core.tid == ref_id; ++j) {
    const bam1_t& r = B->records[j];
    start = std::min<int64_t>(start, (int64_t)r.core.pos + 1);
    int64_t e = r.core.n_cigar ? (int64_t)bam_record_end_pos(&r, bam_get_cigar(&r)) : (int64_t)r.core.pos + 1;
    end = std::max(end, e);
  }
  if (ref_id < 0 || fd->no_ref) return 0;
  // Records may reach past the end of the contig. The window stops there, and process_one_read
  // stores the excess bases literally.
  if ((size_t)ref_id < fd->refs.entries.size()) end = std::min<int64_t>(end, fd->refs.entries[(size_t)ref_id].length);
  start = std::max<int64_t>(start, 1);
  if (end < start) end = start;
  try {
    B->ref = cram_ref_fetch(fd, nullptr, ref_id, (int)start, (int)end, 0);
  } catch (const std::exception&) {
    B->ref = nullptr;  // a contig the reference lacks fails the container
  }
  if (!B->ref) {
    fprintf(stderr, QM_FMT("Failed to load reference #%d\n"), ref_id);
    return fail(fd, CRAM_ERR_REFERENCE);
  }
  // Both bounds are 1-based and inclusive, and ref points at the base at ref_start.
  B->ref_start = (int32_t)start;
  B->ref_end = (int32_t)end;
  return 0;
}

cram_block_ptr cram_encode_slice_header(const cram_descriptor* fd, const cram_slice_rec* s) {
  cram_block_ptr b = cram_block_new(MAPPED_SLICE, 0);
  const cram_slice_header& h = s->hdr;
  bool ok = itf8_append(b.get(), h.ref_seq_id) >= 0 && itf8_append(b.get(), h.ref_seq_start) >= 0 &&
            itf8_append(b.get(), h.ref_seq_span) >= 0 && itf8_append(b.get(), h.num_records) >= 0;
  // The record counter is a 64-bit LTF8 number of up to 9 bytes in 3.x and a 32-bit ITF8 number
  // before that. Its size depends on its value, which is why cram_renumber_slices has to recompute
  // sizes.
  if (ok && fd->version >= 0x300) {
    uint8_t buf[9];
    ok = cram_block_append(b.get(), buf, ltf8_encode(buf, h.record_counter)) >= 0;
  } else if (ok) {
    ok = itf8_append(b.get(), (int32_t)h.record_counter) >= 0;
  }
  ok = ok && itf8_append(b.get(), h.num_blocks) >= 0 && itf8_append(b.get(), (int32_t)h.content_ids.size()) >= 0;
  for (int32_t id : h.content_ids) ok = ok && itf8_append(b.get(), id) >= 0;
  ok = ok && itf8_append(b.get(), h.ref_base_id) >= 0 && cram_block_append(b.get(), h.md5, 16) >= 0;
  if (!ok) return nullptr;
  cram_block_seal(b.get());
  if (fd->version >= 0x300) cram_block_update_crc(b.get());
  return b;
}

cram_block_ptr cram_encode_compression_header(const cram_descriptor* fd, cram_container_rec* c) {
  // Builds three maps in turn: what is preserved, how each data series is encoded, and how each
  // tag is encoded. It relies on the tag dictionary, the tags used and the sorted flag being
  // final, so the slices must be converted first.
  cram_container_build* B = c->build.get();
  cram_block_ptr out = cram_block_new(COMPRESSION_HEADER, 0);
  cram_block_rec tmp;
  // Preservation map.
  int32_t n = 0;
  bool ok = true;
  auto key = [&](const char* k) { ok = ok && cram_block_append(&tmp, k, 2) >= 0; };
  auto byte = [&](uint8_t v) { ok = ok && cram_block_append(&tmp, &v, 1) >= 0; };
  key("RN"), byte(1), ++n;
  // 1 tells readers that AP holds distances and 0 that it holds absolute positions. encode_slice
  // chooses by the same flag.
  key("AP"), byte(B->sorted ? 1 : 0), ++n;
  // Tells readers that they need no external reference. Without this entry they have to expect
  // one.
  if (fd->embed_ref || fd->no_ref) key("RR"), byte(0), ++n;
  // Readers use this matrix to turn the codes of 'X' features back into bases, so it has to
  // describe the same codes as fd->subst.
  key("SM");
  for (int i = 0; i < 5; ++i) byte(0x1B);
  ++n;
  key("TD");
  ok = ok && itf8_append(&tmp, (int32_t)B->tag_dict.size()) >= 0 &&
       cram_block_append(&tmp, B->tag_dict.data(), (int64_t)B->tag_dict.size()) >= 0;
  ++n;
  ok = ok && append_map(out.get(), tmp, n);
  // Data-series encodings.
  tmp = cram_block_rec();
  n = 0;
  for (const auto& e : kSeriesOrder) {
    cram_series_codec* cc = B->codecs[(size_t)e.id].get();
    if (!cc) continue;
    if (cc->store(&tmp, e.key, fd->version) < 0) return nullptr;
    ++n;
  }
  ok = ok && append_map(out.get(), tmp, n);
  // Tag encodings: fixed sizes by HUFFMAN lengths, arrays by EXTERNAL
  // lengths, strings up to a TAB, each from the block its name routes to.
  tmp = cram_block_rec();
  n = 0;
  for (int32_t k : B->tags_used) {
    char type = (char)(k & 0xFF);
    ok = ok && itf8_append(&tmp, k) >= 0;
    // Of these bytes just fixed[5], the size of the value, differs between the types.
    uint8_t fixed[11] = {4, 9, 3, 4, 1, 0, 1, 0, 1, 1, 1};
    switch (type) {
      case 'A': case 'c': case 'C': fixed[5] = 1; ok = ok && cram_block_append(&tmp, fixed, 11) >= 0; break;
      case 's': case 'S': fixed[5] = 2; ok = ok && cram_block_append(&tmp, fixed, 11) >= 0; break;
      case 'i': case 'I': case 'f': fixed[5] = 4; ok = ok && cram_block_append(&tmp, fixed, 11) >= 0; break;
      case 'B': {
        uint8_t name[2] = {(uint8_t)(k >> 16), (uint8_t)(k >> 8)};
        uint8_t id = array_family(name) ? 6 : 1;
        // The id appears twice because encode_aux puts an array's length and its bytes into the
        // same block.
        uint8_t arr[8] = {4, 6, 1, 1, id, 1, 1, id};
        ok = ok && cram_block_append(&tmp, arr, 8) >= 0;
        break;
      }
      case 'Z': case 'H': {
        uint8_t str[4] = {5, 2, 9, (uint8_t)tag_family_block(k)};
        ok = ok && cram_block_append(&tmp, str, 4) >= 0;
        break;
      }
      default:
        fprintf(stderr, QM_FMT("Unsupported SAM aux type '%c'\n"), type);
        return nullptr;
    }
    ++n;
  }
  ok = ok && append_map(out.get(), tmp, n);
  if (!ok) return nullptr;
  cram_block_seal(out.get());
  if (fd->verbose) fprintf(stderr, QM_FMT("Wrote compression block header in %d bytes\n"), (int)out->byte);
  if (fd->version >= 0x300) cram_block_update_crc(out.get());
  return out;
}

// Converts all slices, binds one set of codecs from their combined statistics, then encodes the
// slices. On success the build state is dropped, and its absence marks the container as encoded.
// On failure the container is left half done and cannot be written.
int cram_encode_container(cram_descriptor* fd, cram_container_rec* c) {
  cram_container_build* B = c->build.get();
  if (!B) return fail(fd, CRAM_ERR_USAGE);
  if (!fd->no_ref && cram_container_load_ref(fd, c, 0, false) < 0) return -1;
  int32_t total = (int32_t)B->records.size();
  int32_t at = 0;
  c->slices.clear();
  std::vector<int64_t> first_apos;
  std::vector<uint32_t> bflags;
  for (size_t sl = 0; sl < B->slice_counts.size() && at < total; ++sl) {
    int32_t take = std::min(B->slice_counts[sl], total - at);
    // Empty slices are passed over before first_apos or the slice list grows, so index i means the
    // same slice in both.
    if (take <= 0) continue;
    cram_slice_ptr s = cram_slice_new(MAPPED_SLICE);
    s->hdr.num_records = take;
    cram_presize_slice(fd, s.get());
    s->crecs.reserve((size_t)take);
    // Has to match the starting position given to encode_slice, so it is remembered for the second
    // pass.
    s->last_apos = B->multi ? 1 : (int64_t)B->records[(size_t)at].core.pos + 1;
    first_apos.push_back(s->last_apos);
    // Fresh tables for each slice, because mates are linked by a distance between records of one
    // slice.
    MateTables mates((size_t)take);
    bflags.clear();
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int32_t i = 0; i < take; ++i) {
      const bam1_t& r = B->records[(size_t)(at + i)];
      // A new run of one reference gets its own window (and so does a run
      // of a reference met again, whose window no longer covers it).
      bool outside = r.core.tid != B->ref_id || !B->ref || (int64_t)r.core.pos + 1 < B->ref_start ||
                     (int64_t)r.core.pos + 1 > B->ref_end;
      if (B->multi && !fd->no_ref && r.core.tid >= 0 && outside && cram_container_load_ref(fd, c, at + i, true) < 0)
        return -1;
      if (process_one_read(fd, c, s.get(), &r, i, &mates, &bflags) < 0) return -1;
      const cram_record& cr = s->crecs.back();
      lo = std::min<int64_t>(lo, cr.apos);
      hi = std::max<int64_t>(hi, cr.aend);
    }
    cram_note_slice_sizes(fd, s.get());
    if (B->multi) {
      s->hdr.ref_seq_id = -2;
      s->hdr.ref_seq_start = 0;
      s->hdr.ref_seq_span = 0;
    } else {
      s->hdr.ref_seq_id = B->records[(size_t)at].core.tid;
      s->hdr.ref_seq_start = (int32_t)lo;
      // Both ends are inclusive, so records covering 101 to 350 give a span of 250.
      s->hdr.ref_seq_span = (int32_t)std::max<int64_t>(0, hi - lo + 1);
    }
    at += take;
    c->slices.push_back(std::move(s));
  }
  // The names and bases have been copied into the slices' blocks, so the records are freed before
  // encoding needs memory of its own.
  B->records.clear();
  B->records.shrink_to_fit();
  B->arena.clear();

  // Several references in one container make it multi-reference.
  int32_t refs_seen = 0;
  {
    cram_stats* ri = B->stats[DS_RI].get();
    // Counts the distinct reference ids: the small ones in the array, the rest in the map.
    for (int32_t v = 0; v < 1024; ++v) refs_seen += ri->freqs[v] != 0;
    if (ri->large_values) refs_seen += (int32_t)ri->large_values->size();
  }
  if (refs_seen > 1 && !B->multi) {
    // Records of several references in a single-reference container cannot
    // be described by its slices.
    return fail(fd, CRAM_ERR_USAGE);
  }
  if (refs_seen > 1 && fd->verbose) fputs(QM_FMT("Multi-ref container\n"), stderr);

  for (auto& s : c->slices) {
    cram_slice_header& h = s->hdr;
    memset(h.md5, 0, 16);
    // The MD5 covers just the reference bases the slice spans. It stays zero when there is no
    // single reference to check.
    if (h.ref_seq_id >= 0 && !B->multi && !fd->no_ref && B->ref && h.ref_seq_span > 0)
      md5_of(B->ref + (h.ref_seq_start - B->ref_start), h.ref_seq_span, h.md5);
  }

  c->num_records = 0;
  c->num_blocks = 0;
  c->length = 0;
  std::vector<cram_stats*> stats(kCramSeriesSlots, nullptr);
  for (int id = DS_RN; id <= DS_QQ; ++id) stats[(size_t)id] = B->stats[(size_t)id].get();
  // One set of codecs serves the whole container, so the counts of every slice must be in before
  // this call.
  if (cram_bind_series_encoders(fd, stats.data(), B->sorted, B->max_apos, &B->codecs) < 0) return -1;

  int64_t counter = c->record_counter;
  for (size_t i = 0; i < c->slices.size(); ++i) {
    cram_slice_rec* s = c->slices[i].get();
    if (fd->verbose) fprintf(stderr, QM_FMT("Encode slice %d\n"), (int)i);
    s->hdr.record_counter = counter;
    counter += s->hdr.num_records;
    c->num_records += s->hdr.num_records;
    if (encode_slice(fd, c, s, first_apos[i]) < 0) return -1;
  }

  c->comp_hdr_block = cram_encode_compression_header(fd, c);
  if (!c->comp_hdr_block) return -1;

  // Landmarks are byte offsets of the slice headers, counted from the compression header. With a
  // compression header of 200 bytes and a first slice of 30 plus 1000 bytes, they are 200 and
  // 1230.
  int64_t pos = block_written(fd, *c->comp_hdr_block);
  c->landmark.clear();
  c->num_blocks = 1;
  for (auto& s : c->slices) {
    c->landmark.push_back((int32_t)pos);
    s->hdr_block_size = block_written(fd, *s->hdr_block);
    pos += s->hdr_block_size;
    s->data_size = 0;
    for (auto& b : s->blocks) s->data_size += block_written(fd, *b);
    pos += s->data_size;
    // The extra one is the slice header block. The compression header was counted before the loop.
    c->num_blocks += 1 + s->hdr.num_blocks;
  }
  c->num_landmarks = (int32_t)c->landmark.size();
  c->num_slices = (int32_t)c->slices.size();
  c->length = (int32_t)pos;
  if (!c->slices.empty()) {
    const cram_slice_header& h0 = c->slices[0]->hdr;
    c->ref_seq_id = h0.ref_seq_id;
    c->ref_seq_start = h0.ref_seq_start;
    int64_t end = (int64_t)h0.ref_seq_start + h0.ref_seq_span;
    // The container's range runs from the start of the first slice to the furthest end among the
    // slices, which need not belong to the last one.
    for (auto& s : c->slices) end = std::max<int64_t>(end, (int64_t)s->hdr.ref_seq_start + s->hdr.ref_seq_span);
    c->ref_seq_span = (int32_t)(end - h0.ref_seq_start);
    if (c->ref_seq_id == -2) c->ref_seq_start = c->ref_seq_span = 0;
  }
  c->num_bases = B->num_bases;
  if (B->ref) {
    cram_ref_release(fd, nullptr, B->ref);
    B->ref = nullptr;
  }
  B->codecs.clear();
  c->build.reset();
  return 0;
}

int cram_container_encode_and_write(cram_descriptor* fd, cram_container_rec* c) {
  // A container that still has its build state is encoded first, and one without it is just
  // written. A container with no records writes nothing and counts as success.
  if (c->build) {
    if (c->build->records.empty()) return 0;
    if (cram_encode_container(fd, c) < 0) {
      fputs(QM_FMT("Failed to encode container\n"), stderr);
      return -1;
    }
  }
  return cram_container_write(fd, c);
}

// Stores a copy of the record and, before that, closes the slice or the container if the record
// does not belong there. Data reaches the file when a container is finished, so an error returned
// here may concern earlier records.
int cram_put_record(cram_descriptor* fd, const bam1_t* b) {
  if (fd->version < 0x200) {
    fprintf(stderr, QM_FMT("Invalid version value %d.%d\n"), fd->version >> 8, fd->version & 0xFF);
    return fail(fd, CRAM_ERR_USAGE);
  }
  if (fd->embed_ref && fd->multi_ref_per_slice == 1) {
    fputs(QM_FMT("embed_ref cannot be combined with multi_ref_per_slice=1\n"), stderr);
    return fail(fd, CRAM_ERR_USAGE);
  }
  if (!fd->ctr) {
    fd->ctr = cram_container_new(fd->seqs_per_slice, fd->slices_per_container);
    fd->ctr->record_counter = fd->record_counter;
  }
  cram_container_rec* c = fd->ctr.get();
  cram_container_build* B = c->build.get();
  if (!B) return fail(fd, CRAM_ERR_USAGE);
  int32_t tid = b->core.tid;
  bool fresh = !B->slice_open && B->slice_counts.empty();
  // Entered when no slice is open, when the slice is full, or when the reference changes. A
  // curr_ref of -2 means no reference has been seen yet and does not count as a change.
  if (!B->slice_open || B->slice_rec >= B->per_slice || (tid != B->curr_ref && B->curr_ref >= -1)) {
    bool multi = fd->multi_ref_per_slice == 1;
    if (fd->multi_ref_per_slice == -1) {
      // In automatic mode the container turns multi-reference when the current and the previous
      // run of records are both shorter than this. With 10000 records per slice the limit is 2510.
      int32_t lim = B->per_slice / 4 + 10;
      multi = B->slice_rec < lim && fd->last_slice_interval != 0 && fd->last_slice_interval < lim && !fd->embed_ref;
      if (multi && fd->verbose && !B->multi) fputs(QM_FMT("Multi-ref enabled for this container\n"), stderr);
    }
    // Saved here because opening a slice sets the count back to 0, and the length of the last run
    // is still needed below.
    int32_t before = B->slice_rec;
    if (fd->multi_ref_per_slice == 1 && B->slice_rec < B->per_slice && B->slice_open) {
      // A reference change inside a multi-reference slice.
    } else {
      if (B->curr_ref == -2) B->curr_ref = tid;
      close_slice(c);
      // A container ends when it has all its slices, or when the reference changes and it is not
      // multi-reference.
      if (c->curr_slice >= c->num_slices || (tid != B->curr_ref && !B->multi)) {
        // Either queues the container for the caller to encode later or encodes and writes it now.
        // Both ways a new container replaces it, and c and B have to be fetched again.
        if (fd->hold_completed) {
          fd->completed.push_back(std::move(fd->ctr));
        } else if (cram_container_encode_and_write(fd, c) < 0) {
          fd->ctr.reset();
          return -1;
        }
        fd->ctr = cram_container_new(fd->seqs_per_slice, fd->slices_per_container);
        fd->ctr->record_counter = fd->record_counter;
        c = fd->ctr.get();
        B = c->build.get();
        B->curr_ref = tid;
      }
      open_slice(c);
    }
    if (multi) {
      // The setting lives in the descriptor, so later containers start as multi-reference too.
      // Such containers write absolute positions, which is why sorted is cleared.
      fd->multi_ref_per_slice = 1;
      B->multi = true;
      B->sorted = false;
    }
    // A fresh container starts where the previous one was closed, which
    // noted the interval already.
    if (!fresh) fd->last_slice_interval = before - B->slice_start_rec;
    B->slice_start_rec = B->slice_rec;
    B->curr_ref = tid;
  }
  if (!store_record(B, b)) return fail(fd, CRAM_ERR_ALLOC);
  ++B->slice_rec;
  ++B->slice_counts.back();
  ++fd->record_counter;
  return 0;
}

bool cram_container_full(const cram_descriptor* fd) {
  const cram_container_rec* c = fd->ctr.get();
  if (!c || !c->build) return false;
  // Multiplied in 64 bits to avoid overflow. Slices cut short by a change of reference can finish
  // a container before this count is reached; cram_put_record handles that case.
  return (int64_t)c->build->records.size() >= (int64_t)c->build->per_slice * c->num_slices;
}

cram_container_ptr cram_take_container(cram_descriptor* fd) {
  if (!fd->ctr || !fd->ctr->build || fd->ctr->build->records.empty()) {
    fd->ctr.reset();
    return nullptr;
  }
  cram_container_build* B = fd->ctr->build.get();
  // Records the length of the last run, since cram_put_record skips this for the first record of a
  // fresh container.
  fd->last_slice_interval = B->slice_rec - B->slice_start_rec;
  close_slice(fd->ctr.get());
  // Leaves the descriptor without a container, so the next record starts a new one.
  return std::move(fd->ctr);
}

// Gives the container and its slices record numbers that continue from the descriptor's counter.
// The number has a variable length, so a header can change size. If the first header grows from 30
// to 31 bytes, the first landmark stays, the second moves by 1 and the container grows by 1.
int cram_renumber_slices(cram_descriptor* fd, cram_container_rec* c) {
  c->record_counter = fd->record_counter;
  int64_t change = 0;
  for (size_t i = 0; i < c->slices.size(); ++i) {
    cram_slice_rec* s = c->slices[i].get();
    // Must come before this slice's own change is added, because a slice is moved by the headers
    // in front of it.
    if (i < c->landmark.size()) c->landmark[i] += (int32_t)change;
    s->hdr.record_counter = fd->record_counter;
    fd->record_counter += s->hdr.num_records;
    cram_block_ptr nb = cram_encode_slice_header(fd, s);
    if (!nb) return -1;
    int64_t old_size = s->hdr_block ? block_written(fd, *s->hdr_block) : 0;
    int64_t new_size = block_written(fd, *nb);
    s->hdr_block = std::move(nb);
    s->hdr_block_size = new_size;
    change += new_size - old_size;
  }
  c->length += (int32_t)change;
  return 0;
}

// Appends the containers of src to dest with new record numbers, copying the slice data as it
// stands. Both files need seekable positions, since the source is scanned once for its headers and
// read again for the copy.
int cram_merge_file(cram_descriptor* dest, cram_descriptor* src, FILE* index_out) {
  for (;;) {
    cram_container_ptr c = cram_container_read(src);
    if (!c) break;
    // The source's end-of-file container is not copied.
    if (src->last_container_was_eof) break;
    int64_t body = c->file_pos + c->offset;
    cram_block_ptr ch = cram_block_read(src, c->length);
    if (!ch || ch->content_type != COMPRESSION_HEADER) return fail(src, CRAM_ERR_IO);
    c->comp_hdr = cram_parse_compression_header(src, ch.get());
    if (!c->comp_hdr) return -1;
    c->comp_hdr_block = std::move(ch);
    int64_t first_slice = src->io->seek(0, SEEK_CUR);
    std::vector<int64_t> skip;
    for (size_t j = 0; j < c->landmark.size(); ++j) {
      int64_t at = src->io->seek(0, SEEK_CUR);
      // The landmarks must match the real positions, otherwise the sizes and offsets computed from
      // them would be wrong.
      if (at != body + c->landmark[j]) return fail(src, CRAM_ERR_IO);
      cram_slice_ptr s = cram_slice_scan(src, body + c->length - at);
      if (!s) return -1;
      // The size of the old header, which the copy has to step over because a new one is written
      // in its place. Renumbering overwrites hdr_block_size, so it is saved here.
      skip.push_back(s->hdr_block_size);
      c->slices.push_back(std::move(s));
    }
    int64_t next = body + c->length;  // renumbering changes the length
    if (src->io->seek(0, SEEK_CUR) != next) return fail(src, CRAM_ERR_IO);
    if (cram_renumber_slices(dest, c.get()) < 0) return -1;
    // Taken before writing, so it is the offset of the new container in the destination.
    int64_t dest_pos = dest->io->seek(0, SEEK_CUR);
    if (index_out) {
      for (size_t j = 0; j < c->slices.size(); ++j) {
        const cram_slice_rec& s = *c->slices[j];
        // One line per slice: reference, start, span, container offset, landmark, and the size of
        // header plus data. The landmark and the size are the renumbered ones.
        fprintf(index_out, "%d\t%d\t%d\t%ld\t%d\t%d\n", s.hdr.ref_seq_id, s.hdr.ref_seq_start, s.hdr.ref_seq_span,
                (long)dest_pos, c->landmark[j], (int)(s.hdr_block_size + s.data_size));
      }
    }
    // The scan has moved the source to the end of the container, so it goes back to the first
    // slice for the copy.
    if (src->io->seek(first_slice, SEEK_SET) < 0) return fail(src, CRAM_ERR_IO);
    if (cram_container_write_staged(dest, c.get(), &skip, src->io) < 0) return -1;
    if (src->io->seek(next, SEEK_SET) < 0) return fail(src, CRAM_ERR_IO);
  }
  // Reading stops in the same way at the end of the file and on an error, and the error bits tell
  // the two apart.
  return src->err_bits ? -1 : 0;
}
