/*
 * Checks the parsing of CRAM compression and slice headers, and the choice of which blocks of a
 * slice to uncompress. Small helpers build the bytes of a header by hand, field by field, and wrap
 * them in a block, so that a test can state a false size, cut a field short or name an unknown
 * key. A second route walks whole files written by samtools and compares what the headers say with
 * where the bytes really lie. Both routes set the wanted fields on the descriptor before the
 * selection, which reads them from there.
 */
#include "sam/cram/cram_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/memory_handle.h"
#include "sam/cram/cram_codecs.h"
#include "sam/cram/cram_int.h"
#include "sam/cram/cram_io.h"
#include "support/cram_fixture.h"
#include "support/process.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Five bytes are the longest ITF8 form; the encoder returns how many it used, and only those are
// kept.
Bytes itf8(int32_t v) {
  uint8_t b[5];
  return Bytes(b, b + itf8_encode(b, v));
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A map: its size, entry count and entries; `size_delta` makes the stated
// size lie.
Bytes map_of(int32_t count, const Bytes& entries, int32_t size_delta = 0) {
  // The stated size covers the entry count as well as the entries, but not the size field itself.
  Bytes body = cat({itf8(count), entries});
  return cat({itf8((int32_t)body.size() + size_delta), body});
}

// Two bytes, 1 and 0: a body of one byte, which holds the entry count zero.
const Bytes kEmptyMap = map_of(0, {});

// Wraps data as an uncompressed block, so both sizes are the length of data. The default type
// suits compression headers; slice tests pass their own.
cram_block_ptr block_of(const Bytes& data, int32_t type = COMPRESSION_HEADER) {
  cram_block_ptr b = cram_block_new(type, 0);
  b->data.assign(data.begin(), data.end());
  b->uncomp_size = b->comp_size = (int32_t)data.size();
  return b;
}

// A descriptor with no file behind it: the parsers under test take from it the version and leave
// their errors and settings in it.
struct Fd {
  cram_descriptor fd;
  explicit Fd(int version = 0x300) { fd.version = version; }
};

TEST(CramHeaders, CompressionHeaderMaps) {
  struct Case {
    const char* name;
    Bytes block;
    bool ok;
    // The exact text expected on stderr; an empty string also demands that a failing parse stays
    // silent.
    std::string err;
  };
  // EXTERNAL to content id 12 for QS; HUFFMAN with one symbol (0, length 0) for BF.
  const Bytes ext12 = cat({itf8(E_EXTERNAL), itf8(1), itf8(12)});
  // The 4 counts the parameter bytes that follow: one symbol, its value 0, one code length, its
  // value 0.
  const Bytes huff1 = cat({itf8(E_HUFFMAN), itf8(4), itf8(1), itf8(0), itf8(1), itf8(0)});
  // The false sizes are each one byte off. The preservation body is 4 bytes (count, two key
  // letters, value) but states 5; the series body is 9 (count, two key letters, six bytes of
  // huff1) but states 8. The tag case announces 9 parameter bytes where its map has already ended.
  const Case cases[] = {
      {"empty maps", cat({kEmptyMap, kEmptyMap, kEmptyMap}), true, ""},
      {"unknown preservation key takes three bytes",
       cat({map_of(2, cat({text("ZZ"), {7}, text("RN"), {1}})), kEmptyMap, kEmptyMap}), true,
       "Unrecognised preservation map key ZZ\n"},
      {"preservation size lies", cat({map_of(1, cat({text("RN"), {1}}), 1), kEmptyMap, kEmptyMap}), false, ""},
      {"series: TM skipped silently, unknown named, NULL with parameters skipped",
       cat({kEmptyMap,
            map_of(4, cat({text("TM"), ext12, text("XQ"), ext12, text("BF"), itf8(E_NULL), itf8(2), {9, 9},
                           text("QS"), ext12})),
            kEmptyMap}),
       true, "Unrecognised key: XQ\n"},
      {"series decoder that cannot be made", cat({kEmptyMap, map_of(1, cat({text("BF"), itf8(2), itf8(0)})), kEmptyMap}),
       false, "Unimplemented codec of type GOLOMB\n"},
      {"series size lies", cat({kEmptyMap, map_of(1, cat({text("BF"), huff1}), -1), kEmptyMap}), false, ""},
      {"tags", cat({kEmptyMap, kEmptyMap, map_of(1, cat({itf8('X' << 16 | 'S' << 8 | 'Z'), ext12}))}), true, ""},
      {"tag parameters past the map", cat({kEmptyMap, kEmptyMap, map_of(1, cat({itf8(1), itf8(1), itf8(9)}))}),
       false, ""},
      {"cut short", cat({kEmptyMap, kEmptyMap}), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh descriptor for each case, since err_bits would otherwise carry a failure over into
    // the next one.
    Fd f;
    cram_block_ptr b = block_of(c.block);
    testing::internal::CaptureStderr();
    cram_compression_header_ptr h = cram_parse_compression_header(&f.fd, b.get());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h != nullptr, c.ok);
    // Every refusal sets the same error bit, also when the bytes are whole but the codec cannot be
    // made.
    EXPECT_EQ(f.fd.err_bits, c.ok ? 0 : CRAM_ERR_IO);
    EXPECT_EQ(err, c.err);
  }
}

TEST(CramHeaders, PreservationValues) {
  Fd f;
  // SM: for A the codes of C, G, T, N are 3, 2, 1, 0; the other rows keep
  // the default order (codes 0, 1, 2, 3 = 0x1B).
  Bytes pres = cat({text("RN"), {1}, text("AP"), {0}, text("RR"), {0}, text("SM"), {0xE4, 0x1B, 0x1B, 0x1B, 0x1B},
                    text("TD"), itf8(6), text("XSZ"), {0}, text("AB")});
  // The five entries are RN, AP, RR, SM and TD. The 6 bytes of TD are "XSZ", a NUL and "AB", with
  // no NUL after the last list.
  cram_block_ptr b = block_of(cat({map_of(5, pres), kEmptyMap, kEmptyMap}));
  cram_compression_header_ptr h = cram_parse_compression_header(&f.fd, b.get());
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->read_names_included);
  EXPECT_FALSE(h->ap_delta);
  // RR of 0 ends up on the descriptor, as no_ref, and not in the compression header.
  EXPECT_EQ(f.fd.no_ref, 1);
  // 0xE4 is 11 10 01 00 in bits: C has code 3, G 2, T 1 and N 0. The row is indexed by code, so it
  // reads N, T, G, C from code 0 up.
  EXPECT_EQ(std::string(h->substitution[0], 4), "NTGC");
  EXPECT_EQ(std::string(h->substitution[4], 4), "ACGT");
  // The last list gets its missing NUL.
  ASSERT_EQ(h->tag_lists.size(), 2u);
  // tag_lists holds offsets into tag_dict. The string is built up to the first NUL, so this reads
  // "AB" only if the parser has closed the list.
  EXPECT_EQ(std::string((const char*)h->tag_dict.data() + h->tag_lists[1]), "AB");

  Fd g;
  // A TD of length zero gives no lists at all, not one empty list. With no RR entry no_ref keeps
  // its 0.
  cram_block_ptr empty_td = block_of(cat({map_of(1, cat({text("TD"), itf8(0)})), kEmptyMap, kEmptyMap}));
  h = cram_parse_compression_header(&g.fd, empty_td.get());
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->tag_lists.empty());
  EXPECT_EQ(g.fd.no_ref, 0);
}

TEST(CramHeaders, SliceHeaders) {
  struct Case {
    const char* name;
    int version;
    int32_t type;
    Bytes block;
    bool ok;
    cram_slice_header expected;
  };
  Bytes md5(16, 0xAB);
  auto ltf8 = [](int64_t v) {
    uint8_t b[9];
    return Bytes(b, b + ltf8_encode(b, v));
  };
  auto hdr = [&](int32_t type, int32_t ref, int32_t start, int32_t span, int32_t n, int64_t counter, int32_t blocks,
                 std::vector<int32_t> ids, int32_t embedded) {
    cram_slice_header h;
    h.content_type = type;
    h.ref_seq_id = ref, h.ref_seq_start = start, h.ref_seq_span = span, h.num_records = n;
    h.record_counter = counter, h.num_blocks = blocks, h.content_ids = ids, h.ref_base_id = embedded;
    return h;
  };
  // After the block count comes the number of content ids, then the ids. In the case with a
  // million ids the block ends right after that number, so it must be checked against the bytes
  // left. The last case has a body that would do for an unmapped slice; only its block type is
  // wrong.
  const Case cases[] = {
      {"3.0 mapped, record counter above 2^31", 0x300, MAPPED_SLICE,
       cat({itf8(2), itf8(100), itf8(50), itf8(7), ltf8(5000000000LL), itf8(2), itf8(2), itf8(1), itf8(12),
            itf8(-1), md5}),
       true, hdr(MAPPED_SLICE, 2, 100, 50, 7, 5000000000LL, 2, {1, 12}, -1)},
      {"3.0 unmapped has no reference fields", 0x300, UNMAPPED_SLICE,
       cat({itf8(3), ltf8(9), itf8(1), itf8(1), itf8(4), md5}), true,
       hdr(UNMAPPED_SLICE, 0, 0, 0, 3, 9, 1, {4}, -1)},
      {"2.1 counter is ITF8", 0x201, MAPPED_SLICE,
       cat({itf8(-2), itf8(0), itf8(0), itf8(1), itf8(77), itf8(0), itf8(0), itf8(5), md5}), true,
       hdr(MAPPED_SLICE, -2, 0, 0, 1, 77, 0, {}, 5)},
      {"1.0 has no counter and no MD5", 0x100, MAPPED_SLICE,
       cat({itf8(0), itf8(1), itf8(2), itf8(3), itf8(0), itf8(0), itf8(-1)}), true,
       hdr(MAPPED_SLICE, 0, 1, 2, 3, 0, 0, {}, -1)},
      {"MD5 cut short", 0x300, MAPPED_SLICE,
       cat({itf8(0), itf8(1), itf8(2), itf8(3), ltf8(0), itf8(0), itf8(0), itf8(-1), Bytes(15, 0)}), false, {}},
      {"content-id count beyond the block", 0x300, UNMAPPED_SLICE, cat({itf8(1), ltf8(0), itf8(1), itf8(1000000)}),
       false, {}},
      {"not a slice block", 0x300, EXTERNAL, cat({itf8(1), ltf8(0), itf8(0), itf8(0), md5}), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fd f(c.version);
    cram_block_ptr b = block_of(c.block, c.type);
    cram_slice_header h;
    int rc = cram_parse_slice_header(&f.fd, b.get(), &h);
    ASSERT_EQ(rc == 0, c.ok);
    // After a failure only the error bit is checked; the contents of h are not relied on.
    if (!c.ok) {
      EXPECT_EQ(f.fd.err_bits, CRAM_ERR_IO);
      continue;
    }
    const cram_slice_header& e = c.expected;
    EXPECT_EQ(h.content_type, e.content_type);
    EXPECT_EQ(h.ref_seq_id, e.ref_seq_id);
    EXPECT_EQ(h.ref_seq_start, e.ref_seq_start);
    EXPECT_EQ(h.ref_seq_span, e.ref_seq_span);
    EXPECT_EQ(h.num_records, e.num_records);
    EXPECT_EQ(h.record_counter, e.record_counter);
    EXPECT_EQ(h.num_blocks, e.num_blocks);
    EXPECT_EQ(h.content_ids, e.content_ids);
    EXPECT_EQ(h.ref_base_id, e.ref_base_id);
    // The last of the sixteen bytes is the one checked, so a copy that stops early shows up.
    if (c.version >= 0x200) {
      EXPECT_EQ(h.md5[15], 0xAB);
    }
  }
}

// Every container of a samtools file: its compression header parses, its
// slices sit at their landmarks, and their headers agree with the container.
struct Scan {
  int slices = 0;
  int64_t records = 0;
  bool all_raw_after_select = true;
  bool qs_left_compressed = false;
};

// Walks the file at path container by container and selects blocks for required_fields in each
// slice. No record is decoded: the counts come from the slice headers. A block that cannot be read
// or parsed ends the walk early, but the descriptor is still closed.
Scan scan(const std::string& path, int32_t required_fields) {
  Scan out;
  std::string bytes = read_file(path);
  auto* io = new MemoryIOHandle(bytes.data(), (int64_t)bytes.size());
  cram_descriptor* fd = cram_open_handle(io, path.c_str(), "r");
  EXPECT_NE(fd, nullptr);
  if (!fd) {
    // The handle is freed here only when opening failed; once open, it is left to the descriptor.
    delete io;
    return out;
  }
  fd->required_fields = required_fields;
  while (cram_container_ptr c = cram_container_read(fd)) {
    // A container without records, such as the end-of-file marker, has no slices to check, so its
    // body is skipped to reach the next container header.
    if (c->num_records == 0) {
      EXPECT_EQ(cram_skip_bytes(fd, c->length), 0);
      continue;
    }
    // Landmarks count from the first byte after the container header, so this offset must be taken
    // before the compression header block is read.
    int64_t body = io->seek(0, SEEK_CUR);
    cram_block_ptr cb = cram_block_read(fd, c->length);
    EXPECT_TRUE(cb && cb->content_type == COMPRESSION_HEADER);
    if (!cb) break;
    cram_compression_header_ptr ch = cram_parse_compression_header(fd, cb.get());
    EXPECT_TRUE(ch);
    if (!ch) break;
    EXPECT_TRUE(ch->codecs[DS_BF] && ch->codecs[DS_RL] && ch->codecs[DS_QS]);
    int64_t in_container = 0;
    for (int32_t mark : c->landmark) {
      // Nothing seeks to the landmark: the slices are read one after another, so a read that takes
      // too few or too many bytes shows here at the next slice.
      EXPECT_EQ(io->seek(0, SEEK_CUR), body + mark);
      cram_slice_ptr s = cram_slice_read(fd, c->length - mark);
      EXPECT_TRUE(s);
      if (!s) break;
      ++out.slices;
      EXPECT_EQ(s->hdr.ref_seq_id, c->ref_seq_id);
      // A slice's counter is the container's plus the records of the slices before it: with 100
      // records a slice, a container starting at 300 has slices at 300, 400 and 500. The sum is
      // therefore raised only after this check.
      EXPECT_EQ(s->hdr.record_counter, c->record_counter + in_container);
      EXPECT_EQ((int32_t)s->blocks.size(), s->hdr.num_blocks);
      in_container += s->hdr.num_records;
      EXPECT_EQ(cram_select_data_series(fd, ch.get(), s.get()), 0);
      for (auto& b : s->blocks) {
        if (b->method != RAW) out.all_raw_after_select = false;
        // Relies on the quality block having its series number as content id.
        if (b->content_id == DS_QS && b->method != RAW) out.qs_left_compressed = true;
      }
    }
    EXPECT_EQ(in_container, c->num_records);
    out.records += in_container;
  }
  // The loop ends on a null container both at the end of the file and on a failed read; the error
  // bits tell the two apart.
  EXPECT_EQ(fd->err_bits, 0);
  EXPECT_EQ(cram_close(fd), 0);
  return out;
}

TEST(CramHeaders, SamtoolsFilesParseAndSelect) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 900);
  const char* options[] = {"version=3.0", "version=3.0,use_rans=0,seqs_per_slice=100,slices_per_container=3",
                           "version=2.1,use_bzip2=1,use_lzma=1", "version=3.0,level=9,seqs_per_slice=250"};
  for (const char* opt : options) {
    SCOPED_TRACE(opt);
    std::string path = cramfix::make_cram(dir, ds, "f" + std::to_string(&opt - options) + ".cram", opt);
    ASSERT_FALSE(path.empty());
    // All 31 low bits set asks for every field, so no block may stay compressed.
    Scan all = scan(path, 0x7FFFFFFF);
    EXPECT_EQ(all.records, 900);
    EXPECT_GE(all.slices, 1);
    EXPECT_TRUE(all.all_raw_after_select);
    // Names only: the quality blocks are left as they are.
    Scan names = scan(path, SAM_QNAME);
    EXPECT_EQ(names.records, 900);
    EXPECT_TRUE(names.qs_left_compressed);
  }
}

TEST(CramHeaders, SelectionFollowsTheFieldsAsked) {
  // Codecs on the core block for BF, RL and AP; external blocks for QS (12)
  // and RN (11); the qualities' block stays compressed unless asked for.
  Fd f;
  const Bytes core_huff = cat({itf8(E_BETA), itf8(2), itf8(0), itf8(8)});
  // Stops short of the content id, which each user appends; the parameter size of 1 already counts
  // it.
  const Bytes ext = cat({itf8(E_EXTERNAL), itf8(1)});
  Bytes series = cat({text("BF"), core_huff, text("RL"), core_huff, text("AP"), core_huff, text("QS"), ext, itf8(12),
                      text("RN"), itf8(E_BYTE_ARRAY_STOP), itf8(2), {0}, itf8(11)});
  cram_block_ptr cb = block_of(cat({map_of(1, cat({text("RN"), {1}})), map_of(5, series), kEmptyMap}));
  cram_compression_header_ptr ch = cram_parse_compression_header(&f.fd, cb.get());
  ASSERT_TRUE(ch);

  struct Case {
    const char* name;
    int32_t fields;
    bool qs_raw, rn_raw, md;
    // Bits of selected that have to be set; others may be set too, as one series can need more to
    // be decoded.
    uint32_t must;
  };
  const Case cases[] = {
      {"everything", 0x7FFFFFFF, true, true, true, kSelectAll},
      {"nothing means everything", 0, true, true, true, kSelectAll},
      {"names", SAM_QNAME, false, true, false, 1u << SEL_RN},
      {"qualities", SAM_QUAL | SAM_AUX, true, false, true, 1u << SEL_QS | 1u << SEL_RL | 1u << SEL_BF | 1u << SEL_FN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = cram_slice_new(MAPPED_SLICE);
    std::vector<uint8_t> raw(40, 'x');
    ByteBuffer packed;
    ASSERT_TRUE(zlib_deflate_buffer(raw.data(), raw.size(), 6, 0, &packed));
    // The order matters to the checks below: blocks[0] is the read names (11) and blocks[1] the
    // qualities (12). Both hold the same 40 deflated bytes.
    for (int32_t id : {11, 12}) {
      cram_block_ptr b = cram_block_new(EXTERNAL, id);
      b->method = GZIP;
      b->data = packed;
      b->comp_size = (int32_t)packed.size();
      b->uncomp_size = (int32_t)raw.size();
      s->blocks.push_back(std::move(b));
    }
    s->blocks.push_back(block_of(Bytes(4, 0), CORE));
    // Indexed only once the list is full, so that the core block is covered too.
    cram_slice_index_blocks(s.get());
    f.fd.required_fields = c.fields;
    // Set again for each case, because the descriptor is shared and the selection for names alone
    // clears it; the qualities case, which expects 1, comes after that one.
    f.fd.decode_md = 1;
    ASSERT_EQ(cram_select_data_series(&f.fd, ch.get(), s.get()), 0);
    EXPECT_EQ(s->blocks[0]->method == RAW, c.rn_raw);
    EXPECT_EQ(s->blocks[1]->method == RAW, c.qs_raw);
    EXPECT_EQ(f.fd.decode_md == 1, c.md);
    EXPECT_EQ(ch->selected & c.must, c.must);
  }
}

}  // namespace
