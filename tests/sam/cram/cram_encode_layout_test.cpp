/*
 * Turns BAM files into CRAM files and reads their container, slice and compression headers back,
 * to pin down the physical layout that the writer options produce. The usual path is make_bam,
 * then write, then dump, which copies the headers into plain structs that stay valid after the
 * descriptor is closed; parse_comp_header then splits the raw compression header bytes held in a
 * ContainerInfo. Other tests read the SAM header through samtools, gzip plain files, query an
 * index built in memory or merge two CRAM files. Tests that depend on samtools skip themselves
 * when it is missing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sam/cram/cram_encode.h"
#include "sam/cram/cram_int.h"
#include "sam/cram/cram_sq.h"
#include "support/cram_append.h"
#include "support/cram_fixture.h"
#include "support/cram_test_writer.h"
#include "support/process.h"
#include "support/sam_compare.h"

namespace {

using namespace samcmp;

// Filled by position in dump, so the order of the fields must stay in step with the brace list
// there.
struct SliceInfo {
  int32_t ref_id, start, span, records;
  int64_t counter;
  int32_t num_blocks, ref_base_id;
  std::vector<int32_t> content_ids;
  std::vector<int32_t> methods;
  // Starts out true and stays so while the MD5 bytes read are 0; one non-zero byte among the 16
  // turns it off.
  bool zero_md5;
};

// Also filled by position in dump; slices and comp_hdr start empty there and are added once the
// container's blocks have been read.
struct ContainerInfo {
  int32_t ref_id, start, span, records, num_blocks;
  int64_t counter;
  std::vector<SliceInfo> slices;
  std::vector<uint8_t> comp_hdr;  // the compression-header block's bytes
  int32_t comp_method;
};

struct FileInfo {
  int major = 0;
  std::vector<ContainerInfo> containers;
};

// Container and slice headers of a CRAM file, read with our reader.
FileInfo dump(const std::string& path) {
  // Failures here are EXPECTs plus an early return or break, because ASSERT needs a void function.
  // Callers therefore may get fewer containers than the file holds and must check the count before
  // they index.
  FileInfo out;
  cram_descriptor* fd = cram_open_path(path.c_str(), "rb", nullptr);
  EXPECT_NE(fd, nullptr);
  if (!fd) return out;
  out.major = fd->file_def.major;
  while (cram_container_ptr c = cram_container_read(fd)) {
    // The end-of-file marker is itself a container. Without this break it would be listed as one
    // more container and upset the counts the tests compare.
    if (fd->last_container_was_eof) break;
    ContainerInfo ci{c->ref_seq_id, c->ref_seq_start, c->ref_seq_span, c->num_records, c->num_blocks,
                     c->record_counter, {}, {}, 0};
    // Blocks are read in file order: the compression header comes first, right behind the
    // container header, so it has to be consumed before the first cram_slice_read.
    cram_block_ptr ch = cram_block_read(fd, c->length);
    EXPECT_TRUE(ch);
    if (!ch) break;
    // Taken before the block is uncompressed, so that it is the method stored in the file.
    ci.comp_method = ch->method;
    EXPECT_EQ(cram_uncompress_block(ch.get()), 0);
    // Cut at uncomp_size: spare bytes at the end of the buffer would make the r.done() check in
    // parse_comp_header fail.
    ci.comp_hdr.assign(ch->data.begin(), ch->data.begin() + ch->uncomp_size);
    // The container header holds one landmark per slice, so their number says how many slices to
    // read.
    for (size_t j = 0; j < c->landmark.size(); ++j) {
      cram_slice_ptr s = cram_slice_read(fd);
      EXPECT_TRUE(s);
      if (!s) break;
      SliceInfo si{s->hdr.ref_seq_id, s->hdr.ref_seq_start, s->hdr.ref_seq_span, s->hdr.num_records,
                   s->hdr.record_counter, s->hdr.num_blocks, s->hdr.ref_base_id, s->hdr.content_ids, {}, true};
      for (int k = 0; k < 16; ++k) si.zero_md5 = si.zero_md5 && s->hdr.md5[k] == 0;
      for (const auto& b : s->blocks) si.methods.push_back(b->method);
      ci.slices.push_back(si);
    }
    out.containers.push_back(ci);
  }
  EXPECT_EQ(cram_close(fd), 0);
  return out;
}

// The entries of the three maps of a compression header: key -> bytes
// (for the tag map the key is the 24-bit tag key as text "XYt").
struct CompHeader {
  std::map<std::string, std::vector<uint8_t>> preservation, series, tags;
};

// Each map is a byte size, an entry count and then the entries. The sizes are read and dropped;
// instead, r.done() at the end demands that walking the entries used up exactly the whole header.
// The loops also stop at r.ok, so a damaged count cannot keep them running after a failed read.
CompHeader parse_comp_header(const std::vector<uint8_t>& bytes) {
  CompHeader h;
  cram_byte_reader r{bytes.data(), bytes.data() + bytes.size()};
  // Preservation map.
  r.itf8();
  int32_t n = r.itf8();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    std::string key((const char*)r.take(2), 2);
    // Preservation values carry no length of their own, so it has to be known from the key: 5
    // bytes for SM, a size prefix for TD, 1 byte for the others. A new key with a longer value
    // needs a case here, or the entries after it are read from the wrong place.
    size_t len = key == "SM" ? 5 : key == "TD" ? 0 : 1;
    if (key == "TD") {
      int32_t sz = r.itf8();
      const uint8_t* p = r.take(sz);
      // The size prefix is left out of the stored value, so the tests compare the tag lists alone.
      h.preservation[key] = std::vector<uint8_t>(p, p + sz);
      continue;
    }
    const uint8_t* p = r.take((int64_t)len);
    h.preservation[key] = std::vector<uint8_t>(p, p + len);
  }
  // Keeps an encoding as raw bytes, with its codec number and parameter length in front. {5, 2, 9,
  // 9} is codec 5 with two parameter bytes, a TAB as the stop byte and block 9.
  auto encoding = [&]() {
    const uint8_t* start = r.p;
    r.itf8();
    int32_t len = r.itf8();
    r.take(len);
    return std::vector<uint8_t>(start, r.p);
  };
  r.itf8();
  n = r.itf8();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    std::string key((const char*)r.take(2), 2);
    h.series[key] = encoding();
  }
  r.itf8();
  n = r.itf8();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    int32_t k = r.itf8();
    // The key packs three characters, the first in the highest byte: 0x58535A gives 0x58, 0x53,
    // 0x5A, which is "XSZ".
    std::string key = {(char)(k >> 16), (char)(k >> 8), (char)k};
    h.tags[key] = encoding();
  }
  EXPECT_TRUE(r.done());
  return h;
}

// Sorting puts the records in the order of the @SQ lines with the unplaced ones last, and the
// expected container sequences rest on that. The name parameter lets one folder hold several BAM
// files.
std::string make_bam(const TempDir& dir, const std::string& sam, const std::string& name = "in.bam") {
  std::string bam = dir.file(name);
  ProcessResult r = run_shell("samtools sort -o " + bam + " " + sam);
  EXPECT_EQ(r.status, 0) << r.err;
  return bam;
}

// Hands the output path back so that the call can be nested in dump(). write_cram reports trouble
// as text, and an empty string means success.
std::string write(const std::string& bam, const std::string& ref, const std::string& out,
                  const cramwrite::Options& options) {
  std::string why = cramwrite::write_cram(bam, ref, out, options);
  EXPECT_EQ(why, "");
  return out;
}

std::vector<int32_t> container_records(const FileInfo& f) {
  std::vector<int32_t> v;
  for (const auto& c : f.containers) v.push_back(c.records);
  return v;
}

TEST(CramEncodeLayout, ContainersSlicesAndBlocksAsTheOptionsAsk) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet big = cramfix::make_data_set(dir, 25000, 200000);
  ASSERT_EQ(run_shell("samtools faidx " + big.ref_path).status, 0);
  std::string big_bam = make_bam(dir, big.sam_path, "big.bam");

  // 25,000 records on one contig: containers of 10,000, 10,000 and 5,000
  // with counters running on, AP delta-coded.
  {
    SCOPED_TRACE("25000 records");
    FileInfo f = dump(write(big_bam, big.ref_path, dir.file("big.cram"), {}));
    EXPECT_EQ(f.major, 3);
    // An ASSERT, because the loop below indexes three containers.
    ASSERT_EQ(container_records(f), (std::vector<int32_t>{10000, 10000, 5000}));
    for (size_t i = 0; i < 3; ++i) {
      const ContainerInfo& c = f.containers[i];
      EXPECT_EQ(c.counter, (int64_t)i * 10000);
      ASSERT_EQ(c.slices.size(), 1u);
      EXPECT_EQ(c.slices[0].counter, (int64_t)i * 10000);
      EXPECT_EQ(c.slices[0].ref_id, 0);
      EXPECT_FALSE(c.slices[0].zero_md5);
      // One block for the compression header, one for the slice header, and then the blocks the
      // slice header counts itself.
      EXPECT_EQ(c.num_blocks, 1 + 1 + c.slices[0].num_blocks);
      CompHeader h = parse_comp_header(c.comp_hdr);
      // operator[] on the map adds an empty value for a missing key, so an absent entry shows up
      // as a mismatch here. Absence itself has to be tested with count(), before the key is used
      // with [].
      EXPECT_EQ(h.preservation["AP"], std::vector<uint8_t>{1});
      EXPECT_EQ(h.preservation["RN"], std::vector<uint8_t>{1});
      EXPECT_EQ(h.preservation["SM"], std::vector<uint8_t>(5, 0x1B));
      EXPECT_EQ(h.preservation.count("RR"), 0u);
      EXPECT_EQ(h.series.count("RI"), 1u);
      EXPECT_EQ(h.series.count("BB"), 1u);
      // XS:Z goes up to a TAB in block 9; RG (with an @RG line) and NM
      // values equal to the regenerated ones are not tags here.
      EXPECT_EQ(h.tags["XSZ"], (std::vector<uint8_t>{5, 2, 9, 9}));
      EXPECT_EQ(h.tags.count("RGZ"), 0u);
    }
  }
  // 100 records per slice, 3 slices per container: block counts add up.
  {
    SCOPED_TRACE("100 x 3");
    FileInfo f = dump(write(big_bam, big.ref_path, dir.file("small.cram"),
                            {{"reads_per_slice", "100"}, {"slices_per_container", "3"}}));
    // 25,000 records at 300 per container fill 83 containers with 24,900 records, and the last 100
    // go into the 84th, which has a single slice.
    ASSERT_EQ(f.containers.size(), 84u);
    // Runs on over slices and containers alike: the second slice must say 100, and the first slice
    // of the second container 300.
    int64_t counter = 0;
    for (const auto& c : f.containers) {
      // Starts at 1 for the compression header; every slice then adds its own header block and its
      // data blocks.
      int32_t blocks = 1;
      for (const auto& s : c.slices) {
        EXPECT_EQ(s.counter, counter);
        counter += s.records;
        blocks += 1 + s.num_blocks;
        // The slice's core block is counted in num_blocks but has no entry in the list of content
        // IDs, hence one less.
        EXPECT_EQ((int)s.content_ids.size(), s.num_blocks - 1);
      }
      EXPECT_EQ(c.num_blocks, blocks);
    }
    EXPECT_EQ(counter, 25000);
    EXPECT_EQ(f.containers[0].slices.size(), 3u);
  }
  // Level 0: every block RAW. 2.1 with rANS asked for: no method 4 and no
  // BB series. embed_ref: block 10 in every slice. no_ref: RR 0, zero MD5s.
  struct Case {
    const char* label;
    cramwrite::Options options;
    int major;
    // rr says whether the preservation map has an RR entry at all, not what its value is. embedded
    // stands for both the block with ID 10 and the slice field that names it.
    bool all_raw, embedded, zero_md5, rr;
  };
  const Case cases[] = {
      {"level 0", {{"compression_level", "0"}}, 3, true, false, false, false},
      {"2.1 with rANS asked for", {{"version", "2.1"}, {"use_rans", "1"}}, 2, false, false, false, false},
      {"embed_ref", {{"embed_ref", "1"}}, 3, false, true, false, true},
      {"no_ref", {{"no_ref", "1"}}, 3, false, false, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    FileInfo f = dump(write(big_bam, big.ref_path, dir.file("case.cram"), k.options));
    EXPECT_EQ(f.major, k.major);
    ASSERT_EQ(container_records(f), (std::vector<int32_t>{10000, 10000, 5000}));
    // Gathered over the whole file, since single blocks may stay RAW even when compression is on.
    // Level 0 must leave it false, while the other cases need at least one compressed block.
    bool any_compressed = false;
    for (const auto& c : f.containers) {
      CompHeader h = parse_comp_header(c.comp_hdr);
      EXPECT_EQ(h.preservation.count("RR"), k.rr ? 1u : 0u);
      if (k.major == 2) {
        EXPECT_EQ(h.series.count("BB"), 0u);
      }
      for (const auto& s : c.slices) {
        for (int32_t m : s.methods) {
          any_compressed = any_compressed || m != RAW;
          if (k.major == 2) {
            EXPECT_NE(m, RANS);
          }
        }
        // ref_base_id names the block holding the embedded reference, and -1 means there is none.
        EXPECT_EQ(s.ref_base_id, k.embedded ? 10 : -1);
        EXPECT_EQ(std::count(s.content_ids.begin(), s.content_ids.end(), 10), k.embedded ? 1 : 0);
        EXPECT_EQ(s.zero_md5, k.zero_md5);
      }
    }
    EXPECT_EQ(any_compressed, !k.all_raw);
    EXPECT_EQ(run_shell("samtools quickcheck " + dir.file("case.cram")).status, 0);
  }
}

TEST(CramEncodeLayout, ReferenceChangesAndMultiReferenceContainers) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  std::string sam = cramfix::make_odd_cases(dir);
  std::string ref = dir.file("ref.fa");
  ASSERT_EQ(run_shell("samtools faidx " + ref).status, 0);
  std::string bam = make_bam(dir, sam);
  // Without multi-reference mode each reference change closes the
  // container: references never repeat or mix.
  {
    SCOPED_TRACE("multi_ref_per_slice=0");
    FileInfo f = dump(write(bam, ref, dir.file("a.cram"), {{"multi_ref_per_slice", "0"}}));
    std::vector<int32_t> refs;
    for (const auto& c : f.containers) {
      // Allows -1 for unmapped records but rules out -2, the mark of a multi-reference container.
      EXPECT_GE(c.ref_id, -1);
      for (const auto& s : c.slices) EXPECT_EQ(s.ref_id, c.ref_id);
      refs.push_back(c.ref_id);
    }
    // Fourteen contigs in sorted order, then the unmapped records. Each value appears once, so
    // this also needs every contig's records to fit in one container.
    EXPECT_EQ(refs, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1}));
  }
  // Automatic mode: the run of short contigs switches to multi-reference
  // containers (reference -2, start and span 0, zero MD5s, RI described),
  // and the mode stays on to the end of the file.
  {
    SCOPED_TRACE("automatic");
    FileInfo f = dump(write(bam, ref, dir.file("b.cram"), {}));
    // The next lines index containers 0 and 1, which still have one reference each; the third
    // leaves room for the switch.
    ASSERT_GE(f.containers.size(), 3u);
    EXPECT_EQ(f.containers[0].ref_id, 0);
    EXPECT_EQ(f.containers[1].ref_id, 1);
    bool seen_multi = false;
    for (const auto& c : f.containers) {
      if (c.ref_id != -2) {
        // A single-reference container after a multi-reference one would mean that the mode had
        // been switched off again.
        EXPECT_FALSE(seen_multi);
        continue;
      }
      seen_multi = true;
      EXPECT_EQ(c.start, 0);
      EXPECT_EQ(c.span, 0);
      // AP is 0 here, so positions are stored as they are and not as differences from the record
      // before.
      EXPECT_EQ(parse_comp_header(c.comp_hdr).preservation["AP"], std::vector<uint8_t>{0});
      for (const auto& s : c.slices) {
        EXPECT_EQ(s.ref_id, -2);
        EXPECT_TRUE(s.zero_md5);
      }
    }
    // Without this the loop would also pass on a file with no multi-reference container, having
    // checked nothing about them.
    EXPECT_TRUE(seen_multi);
  }
  // embed_ref keeps the automatic mode off.
  {
    SCOPED_TRACE("embed_ref");
    FileInfo f = dump(write(bam, ref, dir.file("c.cram"), {{"embed_ref", "1"}}));
    for (const auto& c : f.containers) EXPECT_NE(c.ref_id, -2);
  }
}

TEST(CramEncodeLayout, TagEncodingsMatchTheBlocksTheValuesGoTo) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  // The data set serves for its reference and for one real read: the bases, qualities and position
  // of its first record are reused below with a different set of tags.
  cramfix::DataSet ds = cramfix::make_data_set(dir, 2);
  ASSERT_EQ(run_shell("samtools faidx " + ds.ref_path).status, 0);
  std::string sam = "@SQ\tSN:chr1\tLN:20000\n";
  const cramfix::Record& r = ds.records[0];
  // samtools chooses the BAM integer type by value, and the type becomes part of the key. -3000
  // needs 16 signed bits and gives "Xss"; 3000000000 is above 2147483647 but fits 32 unsigned bits
  // and gives "XII".
  sam += "t1\t0\tchr1\t" + std::to_string(r.pos) + "\t60\t100M\t*\t0\t0\t" + r.seq + "\t" + r.qual +
         "\tXa:A:q\tXs:i:-3000\tXI:i:3000000000\tXb:B:c,-1,2\tFZ:B:S,1,60000\tOQ:Z:" + r.qual +
         "\tBQ:H:1AE3\tXh:H:00FF\tCS:Z:T0123\tXz:Z:free text\n";
  write_file(dir.file("t.sam"), sam);
  std::string bam = make_bam(dir, dir.file("t.sam"));
  std::string out = write(bam, ds.ref_path, dir.file("t.cram"), {});
  FileInfo f = dump(out);
  ASSERT_EQ(f.containers.size(), 1u);
  CompHeader h = parse_comp_header(f.containers[0].comp_hdr);
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* key;
    Bytes bytes;
  };
  // The second byte of a row counts the bytes after it. The rows for XaA, Xss and XII differ in
  // one byte, the value's size of 1, 2 or 4. In the four-byte rows the last byte is the block, so
  // OQ goes to block 2, BQ to 3, CS to 8 and the free-text tags to 9.
  const Case cases[] = {
      {"XaA", {4, 9, 3, 4, 1, 1, 1, 0, 1, 1, 1}},
      {"Xss", {4, 9, 3, 4, 1, 2, 1, 0, 1, 1, 1}},
      {"XII", {4, 9, 3, 4, 1, 4, 1, 0, 1, 1, 1}},
      {"XbB", {4, 6, 1, 1, 1, 1, 1, 1}},
      {"FZB", {4, 6, 1, 1, 6, 1, 1, 6}},
      {"OQZ", {5, 2, 9, 2}},
      {"BQH", {5, 2, 9, 3}},
      {"XhH", {5, 2, 9, 9}},
      {"CSZ", {5, 2, 9, 8}},
      {"XzZ", {5, 2, 9, 9}},
  };
  // Compared before the loop, because h.tags[c.key] adds missing keys and would change the size.
  // It also catches tags that the table does not list.
  EXPECT_EQ(h.tags.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(h.tags[c.key], c.bytes);
  }
  // A single tag list, numbered 0: the keys in record order.
  std::string td(h.preservation["TD"].begin(), h.preservation["TD"].end());
  // Ten keys of three characters and the NUL that ends a list. The NUL is added separately, since
  // building a std::string from a literal stops at the first one.
  EXPECT_EQ(td, std::string("XaAXssXIIXbBFZBOQZBQHXhHCSZXzZ") + '\0');
  EXPECT_EQ(run_shell("samtools quickcheck " + out).status, 0);
  std::string want = run_shell("samtools view " + bam).out;
  std::string got = run_shell("samtools view -T " + ds.ref_path + " " + out).out;
  std::vector<Line> a = parse_sam(got), b = parse_sam(want);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // The record has no MD or NM of its own and a reader generates them while decoding, so they are
  // taken out of the decoded side before the comparison. erase() returns the next position, which
  // keeps the iterator valid.
  for (const char* added : {"MD:Z:", "NM:i:"})
    for (auto it = a[0].tags.begin(); it != a[0].tags.end();)
      it = it->rfind(added, 0) == 0 ? a[0].tags.erase(it) : std::next(it);
  EXPECT_EQ(describe(a[0]), describe(b[0]));
}

TEST(CramEncodeLayout, M5AndUrTagsOfTheHeader) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  std::string sam = cramfix::make_odd_cases(dir);
  std::string ref = dir.file("ref.fa");
  ASSERT_EQ(run_shell("samtools faidx " + ref).status, 0);
  // A lower-case reference: the M5 is over upper-cased bases.
  ASSERT_EQ(run_shell("tr ACGT acgt < " + ref + " > " + dir.file("lower.fa") + " && samtools faidx " + dir.file("lower.fa"))
                .status,
            0);
  // One @SQ line keeps an M5 of its own.
  std::string text;
  {
    std::ifstream in(sam);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  // The TAB behind the name keeps the search from stopping at a longer name that begins with chr2.
  size_t at = text.find("@SQ\tSN:chr2\t");
  size_t eol = text.find('\n', at);
  text.insert(eol, "\tM5:0123456789abcdef0123456789abcdef");
  write_file(sam, text);
  std::string bam = make_bam(dir, sam);
  ProcessResult dict = run_shell("samtools dict " + ref);
  ASSERT_EQ(dict.status, 0);
  std::map<std::string, std::string> want;
  {
    std::istringstream in(dict.out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("@SQ", 0) != 0) continue;
      size_t sn = line.find("SN:"), m5 = line.find("M5:");
      // The name runs from behind "SN:" to the next TAB, and an M5 value is 32 hex digits long.
      want[line.substr(sn + 3, line.find('\t', sn) - sn - 3)] = line.substr(m5 + 3, 32);
    }
  }
  // Must follow the loop, which stored the computed sum for chr2. The writer is expected to keep
  // an M5 that is already in the header, even though it does not match the bases.
  want["chr2"] = "0123456789abcdef0123456789abcdef";
  // fasta is the file the bases come from, while ref_path is passed as the reference_path option
  // and shows up in UR. An empty ur means that no UR tag may appear.
  struct Case {
    const char* label;
    std::string fasta, ref_path, ur;
  };
  // A relative path is expected in UR with the working directory in front, so the test has to
  // build the same absolute path.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  const Case cases[] = {
      {"no path", ref, "", ""},
      {"absolute path", ref, ref, ref},
      {"relative path", ref, "refs/r.fa", std::string(cwd) + "/refs/r.fa"},
      {"lower-case reference", dir.file("lower.fa"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    cramwrite::Options options;
    if (!c.ref_path.empty()) options.push_back({"reference_path", c.ref_path});
    std::string out = write(bam, c.fasta, dir.file("m5.cram"), options);
    std::string header = run_shell("samtools view -H " + out).out;
    std::istringstream in(header);
    std::string line;
    size_t checked = 0;
    while (std::getline(in, line)) {
      if (line.rfind("@SQ", 0) != 0) continue;
      size_t sn = line.find("SN:");
      std::string name = line.substr(sn + 3, line.find('\t', sn) - sn - 3);
      size_t m5 = line.find("\tM5:");
      ASSERT_NE(m5, std::string::npos) << line;
      // A contig that samtools dict did not list gives an empty string here, and so a mismatch.
      EXPECT_EQ(line.substr(m5 + 4, 32), want[name]) << name;
      size_t ur = line.find("\tUR:");
      if (c.ur.empty()) {
        EXPECT_EQ(ur, std::string::npos) << line;
      } else {
        ASSERT_NE(ur, std::string::npos) << line;
        // The search starts at ur + 1 to get past the TAB that opens the field. If UR is the last
        // field, find() returns npos, the count becomes huge and substr() takes the rest of the
        // line.
        EXPECT_EQ(line.substr(ur + 4, line.find('\t', ur + 1) - ur - 4), c.ur);
      }
      ++checked;
    }
    // Shows that every contig had its line in the header, so a lost @SQ line cannot go unnoticed.
    EXPECT_EQ(checked, want.size());
  }
}

TEST(CramEncodeLayout, AReferenceWithoutAHeaderContigFailsTheHeader) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 5);
  ASSERT_EQ(run_shell("samtools faidx " + ds.ref_path).status, 0);
  std::string text = read_file(ds.sam_path);
  // Put in front of the first @RG line. The FASTA file has no contig of this name, so there are no
  // bases from which to compute its M5.
  text.insert(text.find("@RG"), "@SQ\tSN:ghost\tLN:500\n");
  write_file(ds.sam_path, text);
  std::string bam = make_bam(dir, ds.sam_path);
  EXPECT_EQ(cramwrite::write_cram(bam, ds.ref_path, dir.file("g.cram")), "cannot write the header");
  // Without a reference nothing is fetched and the file is written.
  EXPECT_EQ(cramwrite::write_cram(bam, "", dir.file("g.cram"), {{"no_ref", "1"}}), "");
  EXPECT_EQ(run_shell("samtools quickcheck " + dir.file("g.cram")).status, 0);
}

TEST(CramEncodeLayout, GzipCopiesOfFiles) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  write_file(dir.file("a.txt"), text);
  write_file(dir.file("b.txt"), text);
  struct Case {
    const char* label;
    // gz is the file that should hold the compressed text; it is empty when the call is expected
    // to fail and there is nothing to unpack.
    std::string in, out, gz;  // out "" for the default name
    int rc;
  };
  // The in-place case overwrites its input, so it has b.txt to itself and a.txt stays plain text
  // for the case that comes after it.
  const Case cases[] = {
      {"default name", dir.file("a.txt"), "", dir.file("a.txt.gz"), 0},
      {"named output", dir.file("a.txt"), dir.file("c.gz"), dir.file("c.gz"), 0},
      {"in place", dir.file("b.txt"), dir.file("b.txt"), dir.file("b.txt"), 0},
      {"missing input", dir.file("none.txt"), "", "", -1},
      {"output in a missing folder", dir.file("a.txt"), dir.file("no/dir/x.gz"), "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A null output name asks for the default, which is the input name with ".gz" added.
    EXPECT_EQ(cram_compress_file(c.in.c_str(), c.out.empty() ? nullptr : c.out.c_str()), c.rc);
    if (!c.gz.empty()) {
      EXPECT_EQ(run_shell("gzip -dc " + c.gz).out, text);
    }
  }
}

TEST(CramEncodeLayout, IndexChunksAreSortedAndMerged) {
  auto entry = [](int32_t refid, int32_t start, int32_t end, int64_t offset, int32_t slice,
                  std::vector<cram_index_entry> nested = {}) {
    cram_index_entry e;
    e.refid = refid, e.start = start, e.end = end, e.offset = offset, e.slice = slice, e.nested = std::move(nested);
    return e;
  };
  // The offset goes above the low 16 bits and the slice number into them, so comparing two values
  // orders them by container first and by slice second. A chunk's end is exclusive: slices 0 to 2
  // at 1000 run from v(1000, 0) to v(1000, 3).
  auto v = [](int64_t offset, int slice) { return (uint64_t)offset << 16 | (uint64_t)slice; };
  // Slot refid + 1 holds a reference's entries, which leaves slot 0 for the unmapped ones with
  // refid -1.
  std::vector<cram_index_entry> lists[3];
  lists[0] = {entry(-1, 0, 0, 9000, 0), entry(-1, 0, 0, 9500, 0)};
  // Reference 0: three slices of one container, one of the next, one far
  // away; the second entry holds a nested entry of a later container.
  lists[1] = {entry(0, 1, 100, 1000, 0), entry(0, 101, 200, 1000, 1, {entry(0, 150, 160, 3000, 0)}),
              entry(0, 201, 300, 1000, 2), entry(0, 301, 400, 2000, 0), entry(0, 5000, 6000, 4000, 0)};
  lists[2] = {entry(1, 1, 50, 8000, 0)};
  struct Case {
    const char* label;
    int refid, start, end, first_list, first_index;
    std::vector<cram_chunk> chunks;
  };
  // In the first case 0 to 350 meets the three slices at 1000, which merge into one chunk, and the
  // slice at 2000. The nested entry at 3000 sits inside the second entry but must come out last,
  // in order of offset. The entry at 5000 lies beyond the region.
  const Case cases[] = {
      {"three slices of a container and one of the next", 0, 0, 350, 1, 0,
       {{v(1000, 0), v(1000, 3)}, {v(2000, 0), v(2000, 1)}, {v(3000, 0), v(3000, 1)}}},
      {"a region inside one slice", 0, 209, 220, 1, 2, {{v(1000, 2), v(1000, 3)}}},
      {"entries ending before the start are skipped", 0, 250, 320, 1, 2,
       {{v(1000, 2), v(1000, 3)}, {v(2000, 0), v(2000, 1)}}},
      {"a region past every entry", 0, 7000, 8000, 1, 4, {}},
      {"unmapped: from the first to the end of the file", -1, 0, 0, 0, 0, {{v(9000, 0), UINT64_MAX}}},
      {"the other reference", 1, 0, 10, 2, 0, {{v(8000, 0), v(8000, 1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<cram_chunk> got;
    const cram_index_entry* first = &lists[c.first_list][(size_t)c.first_index];
    EXPECT_EQ(cram_index_query_chunks(lists, 3, c.refid, c.start, c.end, first, &got), (int)c.chunks.size());
    ASSERT_EQ(got.size(), c.chunks.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].begin, c.chunks[i].begin) << i;
      EXPECT_EQ(got[i].end, c.chunks[i].end) << i;
    }
  }
  // Filled beforehand to show that a query for an invalid reference also clears what the caller
  // passed in.
  std::vector<cram_chunk> got = {{1, 2}};
  EXPECT_EQ(cram_index_query_chunks(lists, 3, -2, 0, 10, &lists[1][0], &got), 0);
  EXPECT_TRUE(got.empty());
  // Reference 2 would need slot 3, one past the three lists. The null first entry on the next line
  // must likewise give 0 chunks.
  EXPECT_EQ(cram_index_query_chunks(lists, 3, 2, 0, 10, &lists[1][0], &got), 0);
  EXPECT_EQ(cram_index_query_chunks(lists, 3, 0, 0, 10, nullptr, &got), 0);
}

TEST(CramEncodeLayout, MergingAFileContinuesTheRecordCounters) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 600);
  ASSERT_EQ(run_shell("samtools faidx " + ds.ref_path).status, 0);
  std::string bam = make_bam(dir, ds.sam_path);
  // The first 250 records in one file, the other 350 in another.
  std::string split = "samtools view -H " + bam + " > " + dir.file("h.sam") + " && samtools view " + bam +
                      " | awk 'NR<=250' | cat " + dir.file("h.sam") + " - | samtools view -b -o " + dir.file("a.bam") +
                      " - && samtools view " + bam + " | awk 'NR>250' | cat " + dir.file("h.sam") +
                      " - | samtools view -b -o " + dir.file("b.bam") + " -";
  // awk numbers records without the header, which is why the header is saved to h.sam and put in
  // front of both halves.
  ASSERT_EQ(run_shell(split).status, 0);
  // At most 140 records fit in a container, so the first file needs at least two and the second at
  // least three; the merge then has counters to carry on inside a file as well as between files.
  const cramwrite::Options options = {{"reads_per_slice", "70"}, {"slices_per_container", "2"}};
  write(dir.file("a.bam"), ds.ref_path, dir.file("a.cram"), options);
  write(dir.file("b.bam"), ds.ref_path, dir.file("b.cram"), options);
  FileInfo fa = dump(dir.file("a.cram"));
  int64_t first_count = 0;
  for (const auto& c : fa.containers) first_count += c.records;
  ASSERT_GT(first_count, 0);

  // Destination: a.cram's header, then both files' containers.
  std::string index_lines =
      cramfix::append_crams(dir.file("ab.cram"), {dir.file("a.cram"), dir.file("b.cram")}, cram_merge_file);
  EXPECT_EQ(run_shell("samtools quickcheck " + dir.file("ab.cram")).status, 0);
  // samtools reads the result as both inputs' records.
  std::string want = run_shell("samtools view -T " + ds.ref_path + " " + dir.file("a.cram")).out +
                     run_shell("samtools view -T " + ds.ref_path + " " + dir.file("b.cram")).out;
  EXPECT_EQ(parse_sam(want).size(), 600u);
  EXPECT_TRUE(same_records(run_shell("samtools view -T " + ds.ref_path + " " + dir.file("ab.cram")).out, want));
  FileInfo ab = dump(dir.file("ab.cram"));
  int64_t counter = 0;
  size_t slices = 0;
  for (const auto& c : ab.containers) {
    // In b.cram the counters start at 0 again. After the merge its first container must say 250,
    // and its slices have to be moved up by the same amount.
    EXPECT_EQ(c.counter, counter);
    for (const auto& s : c.slices) {
      EXPECT_EQ(s.counter, counter);
      counter += s.records;
      ++slices;
    }
  }
  EXPECT_EQ(counter, 600);
  // One index line per slice, naming the slice's reference.
  EXPECT_EQ((size_t)std::count(index_lines.begin(), index_lines.end(), '\n'), slices);
  // rfind with position 0 tests the beginning only: the first index line has to start with
  // reference 0.
  EXPECT_EQ(index_lines.rfind("0\t", 0), 0u);
}

}  // namespace
