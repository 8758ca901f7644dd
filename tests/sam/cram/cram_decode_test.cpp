#include "sam/cram/cram_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "genome/fasta.h"
#include "io/memory_handle.h"
#include "sam/cram/cram_codecs.h"
#include "sam/cram/cram_crai.h"
#include "sam/cram/cram_headers.h"
#include "sam/cram/cram_range.h"
#include "sam/cram/cram_sam_header.h"
#include "support/cram_fixture.h"
#include "support/sam_compare.h"
#include "support/process.h"

namespace {

using namespace samcmp;

ProcessResult ours(const std::string& cram, const std::string& ref, const std::string& options = "",
                   const std::string& region = "", const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {QM_CRAM_TO_SAM};
  if (!ref.empty()) argv.insert(argv.end(), {"-r", ref});
  if (!options.empty()) argv.insert(argv.end(), {"-O", options});
  if (!region.empty()) argv.insert(argv.end(), {"-R", region});
  argv.push_back(cram);
  return run_process(argv, env);
}

std::string samtools_view(const std::string& cram, const std::string& ref, const std::string& extra = "",
                          const std::string& region = "") {
  ProcessResult r = run_shell("samtools view " + extra + " -T " + ref + " " + cram + " " + region + " 2>/dev/null");
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// The odd-case fixture through calmd, written by samtools with options.
struct Fixture {
  TempDir dir;
  std::string ref, bam;
  Fixture() {
    std::string sam = cramfix::make_odd_cases(dir);
    ref = dir.file("ref.fa");
    bam = dir.file("odd.bam");
    EXPECT_EQ(run_shell("samtools faidx " + ref + " && samtools calmd -b " + sam + " " + ref + " > " + bam +
                        " 2>/dev/null")
                  .status,
              0);
  }
  std::string cram(const std::string& name, const std::string& options) {
    std::string out = dir.file(name + ".cram"), cmd = "samtools view -C --no-PG -T " + ref + " -o " + out;
    std::istringstream in(options);
    std::string o;
    while (std::getline(in, o, ',')) cmd += " --output-fmt-option " + o;
    EXPECT_EQ(run_shell(cmd + " " + bam + " 2>/dev/null && samtools index " + out).status, 0) << cmd;
    return out;
  }
};

TEST(CramDecode, RecordsEqualSamtoolsOverTheOptionMatrix) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  Fixture fx;
  const char* matrix[] = {"version=3.0",
                          "version=2.1",
                          "version=3.0,use_rans=0",
                          "version=3.0,use_bzip2=1,use_lzma=1",
                          "version=3.0,level=0",
                          "version=3.0,level=9",
                          "version=3.0,no_ref=1",
                          "version=2.1,no_ref=1",
                          "version=3.0,embed_ref=1",
                          "version=3.0,seqs_per_slice=100,slices_per_container=3",
                          "version=2.1,seqs_per_slice=100,slices_per_container=3",
                          "version=3.0,multi_seq_per_slice=1"};
  for (const char* options : matrix) {
    SCOPED_TRACE(options);
    std::string cram = fx.cram("m" + std::to_string(&options - matrix), options);
    for (bool md : {true, false}) {
      SCOPED_TRACE(md ? "decode_md default" : "decode_md=0");
      std::string want = samtools_view(cram, fx.ref, md ? "" : "--input-fmt-option decode_md=0");
      // samtools reads a 2.1 file written without reference and without
      // qualities as quality 30 then 0xFF bytes; absent is what was stored.
      if (strstr(options, "2.1,no_ref")) {
        std::string fixed;
        std::istringstream in(want);
        std::string row;
        while (std::getline(in, row)) {
          std::vector<std::string> cols;
          std::istringstream c(row);
          std::string col;
          while (std::getline(c, col, '\t')) cols.push_back(col);
          if (cols.size() > 10 && cols[10][0] == '?' && cols[10].find_first_not_of(' ', 1) == std::string::npos)
            cols[10] = "*";
          for (size_t i = 0; i < cols.size(); ++i) fixed += (i ? "\t" : "") + cols[i];
          fixed += "\n";
        }
        want = fixed;
      }
      ProcessResult got = ours(cram, fx.ref, md ? "" : "decode_md=0");
      ASSERT_EQ(got.status, 0) << got.err;
      EXPECT_TRUE(same_records(got.out, want));
    }
  }
}

TEST(CramDecode, ReferenceChecksAndCacheSettings) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  Fixture fx;
  std::string cram = fx.cram("r", "version=3.0");
  std::string want = samtools_view(cram, fx.ref);

  // A reference whose chr1 differs from the one the file was made with.
  std::string fa = read_file(fx.ref);
  size_t mid = fa.find('\n') + 1 + 61 * 40 + 7;  // base 2448 of chr1
  fa[mid] = fa[mid] == 'A' ? 'C' : 'A';
  std::string wrong = fx.dir.file("wrong.fa");
  write_file(wrong, fa);
  ASSERT_EQ(run_shell("samtools faidx " + wrong).status, 0);

  struct Case {
    const char* name;
    std::string ref, options;
    std::map<std::string, std::string> env;
    bool same;
    std::vector<std::string> stderr_has;
  };
  const Case cases[] = {
      {"wrong reference", wrong, "", {}, false,
       {"ERROR: md5sum reference mismatch for ref 0 pos ", "\nCRAM: ", "\nRef : "}},
      {"wrong reference, ignore_md5 reads on", wrong, "ignore_md5=1", {}, false, {}},
      {"preloaded whole contigs", fx.ref, "", {{"cram_ref_preload", "1"}}, true, {"CramRef preloads all references\n"}},
      {"one-base pieces, one held", fx.ref, "", {{"cram_ref_cache_size", "1"}, {"cram_ref_cache_len_min", "1"}}, true,
       {}},
      {"statistics", fx.ref, "", {{"cram_dumpstat", "1"}}, true, {"CramRef stat: total ", "cram stat: total "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult got = ours(cram, c.ref, c.options, "", c.env);
    EXPECT_EQ(got.signal, 0);
    for (const auto& text : c.stderr_has) EXPECT_NE(got.err.find(text), std::string::npos) << got.err;
    if (c.same) {
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_TRUE(same_records(got.out, want));
    } else if (c.options.empty()) {
      EXPECT_NE(got.status, 0);
    } else {
      // Bases that differ from the reference read come out as stored.
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(parse_sam(got.out).size(), parse_sam(want).size());
    }
  }
}

TEST(CramDecode, RegionsFromTheFirstContainer) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  Fixture fx;
  const char* matrix[] = {"version=3.0,seqs_per_slice=100,slices_per_container=3", "version=2.1",
                          "version=3.0,multi_seq_per_slice=1"};
  for (const char* options : matrix) {
    SCOPED_TRACE(options);
    std::string cram = fx.cram("g" + std::to_string(&options - matrix), options);
    for (const char* region : {"chr1", "chr1:1-1", "chr1:2000-2600", "chr2:5000-6000", "chr2", "short0", "short5:1-30",
                               "short11", "*"}) {
      SCOPED_TRACE(region);
      ProcessResult got = ours(cram, fx.ref, "", region);
      ASSERT_EQ(got.status, 0) << got.err;
      EXPECT_TRUE(same_records(got.out, samtools_view(cram, fx.ref, "", std::string("'") + region + "'")));
    }
  }
}

// Decodes a CRAM held in memory with a reference cache; the error bits at
// the end, or -1 when the file does not open.
int decode_in_memory(const std::string& bytes, FAHandle* fa, bool ignore_crc32, size_t* records) {
  auto* io = new MemoryIOHandle(bytes.data(), (int64_t)bytes.size());
  cram_descriptor* fd = cram_open_handle(io, "mem.cram", "r");
  if (!fd) {
    delete io;
    return -1;
  }
  fd->ignore_crc32 = ignore_crc32;
  cram_fd_set_ref_handle(fd, CramRef::acquire(fa));
  bam1_t* b = nullptr;
  *records = 0;
  while (cram_next_bam_record(fd, &b) >= 0) ++*records;
  bam_record_free(b);
  int bits = fd->err_bits;
  (void)cram_close(fd);
  return bits;
}

TEST(CramDecode, CutAndDamagedFilesFailCleanly) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  Fixture fx;
  FAHandle fa(fx.ref.c_str());
  for (const char* options : {"version=3.0,seqs_per_slice=100,slices_per_container=3", "version=2.1,level=9"}) {
    SCOPED_TRACE(options);
    std::string whole = read_file(fx.cram(std::string("d") + options[8], options));
    size_t all = 0;
    ASSERT_EQ(decode_in_memory(whole, &fa, false, &all), 0);
    ASSERT_EQ(all, parse_sam(samtools_view(fx.dir.file(std::string("d") + options[8] + ".cram"), fx.ref)).size());
    // Container starts: a cut there is the end of the file.
    std::set<size_t> starts;
    {
      auto* io = new MemoryIOHandle(whole.data(), (int64_t)whole.size());
      cram_descriptor* fd = cram_open_handle(io, "x", "r");
      ASSERT_NE(fd, nullptr);
      while (cram_container_ptr c = cram_container_read(fd)) {
        starts.insert((size_t)c->file_pos);
        ASSERT_EQ(cram_skip_bytes(fd, c->length), 0);
      }
      starts.insert(whole.size());
      (void)cram_close(fd);
    }
    testing::internal::CaptureStderr();
    for (size_t cut = 97; cut < whole.size(); cut += 97) {
      size_t n = 0;
      int bits = decode_in_memory(whole.substr(0, cut), &fa, false, &n);
      size_t header_end = *std::next(starts.begin());
      if (cut <= header_end) continue;  // no header container: the open fails
      // Where not even the next container's length is left, the file ends.
      auto next = starts.upper_bound(cut);
      bool between = next != starts.begin() && cut - *std::prev(next) < 4;
      EXPECT_EQ(bits == 0, between) << "cut at " << cut;
      EXPECT_LE(n, all);
    }
    // Flipped bytes past the header, read without CRC checks: no crash and
    // no hang, whatever the outcome.
    for (size_t at = *std::next(starts.begin()) + 1; at < whole.size(); at += 131) {
      std::string bad = whole;
      bad[at] = (char)(bad[at] ^ 0x5A);
      size_t n = 0;
      (void)decode_in_memory(bad, &fa, true, &n);
    }
    testing::internal::GetCapturedStderr();
  }
  CramRef::release(&fa);
}

// Unmapped records built straight into a slice's blocks: the fixed-width
// series go to external blocks, fetched a batch of records at a time; two
// series sharing one block must still get their own values.
TEST(CramDecode, FixedWidthSeriesOverBatchesOfRecords) {
  struct Case {
    const char* name;
    int32_t records;
    bool bf_cf_share;  // BF and CF interleaved in one block
    bool ap_short;     // the AP block lacks the last record's value
    int want;
  };
  const Case cases[] = {
      {"one record", 1, false, false, 0},
      {"exactly one batch", 256, false, false, 0},
      {"batches and a shorter tail", 600, false, false, 0},
      {"BF and CF in one block", 600, true, false, 0},
      {"AP block one value short", 600, false, true, -1},
  };
  constexpr int kShared = 20, kCF = 21, kRL = 22, kAP = 23, kRG = 24, kTL = 25, kBA = 26;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cram_descriptor fd;
    for (int i = 0; i < 4096; ++i) fd.cram_flag_swap[i] = i;
    cram_sam_header* h = cram_sam_header_new();
    auto cont = std::make_unique<cram_container_rec>();
    cont->comp_hdr = std::make_unique<cram_compression_header>();
    cram_compression_header* ch = cont->comp_hdr.get();
    ch->ap_delta = false;
    ch->tag_dict = {0};
    ch->tag_lists = {0};
    auto ext = [&](int series, int id, int32_t kind) {
      const uint8_t param[] = {(uint8_t)id};
      ch->codecs[(size_t)series] = cram_make_decoder(E_EXTERNAL, param, 1, kind, 0x300);
    };
    ext(DS_BF, kShared, SERIES_INT);
    ext(DS_CF, c.bf_cf_share ? kShared : kCF, SERIES_INT);
    ext(DS_RL, kRL, SERIES_INT);
    ext(DS_AP, kAP, SERIES_INT);
    ext(DS_RG, kRG, SERIES_INT);
    ext(DS_TL, kTL, SERIES_INT);
    ext(DS_BA, kBA, SERIES_BYTE);

    cram_slice_ptr s = cram_slice_new(UNMAPPED_SLICE);
    s->hdr.ref_seq_id = -1;
    s->hdr.num_records = c.records;
    std::map<int, cram_block_ptr> blocks;
    for (int id : {0, kShared, kCF, kRL, kAP, kRG, kTL, kBA}) blocks[id] = cram_block_new(id ? EXTERNAL : CORE, id);
    auto put = [&](int id, int32_t v) { ASSERT_GT(itf8_append(blocks[id].get(), v), 0); };
    // Every record unmapped; odd ones paired and first of pair too.
    auto flags = [](int32_t i) { return i % 2 ? 0x45 : 0x4; };
    auto length = [](int32_t i) { return i % 5 + 1; };
    auto apos = [](int32_t i) { return 1000 * i + 7; };  // one to three bytes each
    for (int32_t i = 0; i < c.records; ++i) {
      put(kShared, flags(i));
      put(c.bf_cf_share ? kShared : kCF, 0);
      put(kRL, length(i));
      if (!(c.ap_short && i == c.records - 1)) put(kAP, apos(i));
      put(kRG, -1);  // five bytes
      put(kTL, 0);
      for (int k = 0; k < length(i); ++k) ASSERT_EQ(cram_block_append(blocks[kBA].get(), &"ACGTN"[k], 1), 0);
    }
    for (auto& [id, b] : blocks) {
      cram_block_seal(b.get());
      b->byte = 0;
      s->blocks.push_back(std::move(b));
    }
    cram_slice_index_blocks(s.get());

    testing::internal::CaptureStderr();
    int rc = cram_decode_slice_records(&fd, cont.get(), s.get(), h);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.want);
    if (c.want == 0) {
      ASSERT_EQ(s->crecs.size(), (size_t)c.records);
      for (int32_t i = 0; i < c.records; ++i) {
        const cram_record& cr = s->crecs[(size_t)i];
        ASSERT_EQ(cr.flags & 0xFFF, flags(i)) << "record " << i;
        ASSERT_EQ(cr.cram_flags, 0) << "record " << i;
        ASSERT_EQ(cr.len, length(i)) << "record " << i;
        ASSERT_EQ(cr.apos, apos(i)) << "record " << i;
        ASSERT_EQ(cr.rg, -1) << "record " << i;
        ASSERT_EQ(std::string((const char*)s->scratch[1]->data.data() + cr.seq, (size_t)cr.len),
                  std::string("ACGTN", (size_t)length(i)))
            << "record " << i;
      }
      // Every value was taken, none twice.
      for (const auto& b : s->blocks) EXPECT_EQ(b->byte, b->uncomp_size) << "block " << b->content_id;
    }
    cram_sam_header_release(h);
  }
}

}  // namespace

namespace {

// samtools' CRAM (indexed) of the odd cases with every slice marked as
// holding several contigs, most of which hold one.
std::string multi_contig_slices(const TempDir& dir, int seqs_per_slice, std::string* ref) {
  std::string sam = cramfix::make_odd_cases(dir, 300);
  *ref = dir.file("ref.fa");
  std::string cram = dir.file("m.cram");
  int status = run_shell("samtools view -C --no-PG -T " + *ref + " --output-fmt-option seqs_per_slice=" +
                         std::to_string(seqs_per_slice) + " --output-fmt-option multi_seq_per_slice=1 -o " + cram + " " +
                         sam + " && samtools index " + cram)
                   .status;
  return status == 0 ? cram : "";
}

// An index with a root for every reference and no slice.
crai_index bare_index(size_t roots) {
  crai_index index;
  for (size_t r = 0; r < roots; ++r) {
    crai_entry root;
    root.ref_id = (int32_t)r - 1;
    root.start = INT32_MIN;
    root.end = INT32_MAX;
    index.roots.push_back(root);
  }
  return index;
}

// The names of samtools' reads of a region, in file order.
std::vector<std::string> region_names(const std::string& cram, const std::string& ref, const std::string& region) {
  std::vector<std::string> keys;
  std::istringstream in(samtools_view(cram, ref, "", region));
  std::string line;
  while (std::getline(in, line)) keys.push_back(line.substr(0, line.find('\t')));
  return keys;
}

// A slice stored as holding several contigs that holds one: read for a
// region, it is judged by its contig from then on, and a reader whose index
// lacks it learns it in a copy of its own while the shared index stays as
// loaded (other readers read it at the same time).
TEST(CramDecode, SingleContigSliceOfSeveralIsRelabelledForTheReaderAlone) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  std::string ref;
  std::string cram = multi_contig_slices(dir, 100, &ref);
  ASSERT_FALSE(cram.empty());
  crai_index loaded;
  ASSERT_EQ(cram_index_read_crai(&loaded, cram.c_str()), 0);
  const crai_index bare = bare_index(loaded.roots.size());
  const std::vector<std::string> want = region_names(cram, ref, "chr2");
  ASSERT_GT(want.size(), 200u);
  struct Case {
    const char* name;
    const crai_index* index;
    bool copies;
  };
  const Case cases[] = {{"an index naming the slices", &loaded, false}, {"an index lacking them", &bare, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const crai_index before = *c.index;
    FAHandle fa(ref.c_str());
    cram_descriptor* fd = cram_open_path(cram.c_str(), "rb");
    ASSERT_NE(fd, nullptr);
    cram_fd_set_ref_handle(fd, CramRef::acquire(&fa));
    fd->index = c.index;
    fd->range_refid = 1;
    fd->range_start = 1;
    fd->range_end = INT32_MAX;
    std::vector<std::string> got;
    bam1_t* b = nullptr;
    while (cram_next_bam_record(fd, &b) >= 0)
      if (b->core.tid == 1) got.push_back(bam_get_qname(b));
    bam_record_free(b);
    b = nullptr;
    EXPECT_EQ(fd->err_bits, 0);
    EXPECT_EQ(got, want);
    // Containers of chr2 alone are now known by their contig.
    int relabelled = 0;
    ASSERT_TRUE(fd->positions);
    for (const auto& kv : fd->positions->map) relabelled += kv.second.ref_id == 1;
    EXPECT_GT(relabelled, 0);
    EXPECT_EQ(fd->own_index != nullptr, c.copies);
    EXPECT_EQ(c.index->roots[2].children.size(), before.roots[2].children.size());
    if (c.copies) {
      ASSERT_EQ(fd->index, fd->own_index.get());
      const std::vector<crai_entry>& learnt = fd->index->roots[2].children;
      EXPECT_EQ((int)learnt.size(), relabelled);
      for (size_t i = 1; i < learnt.size(); ++i) EXPECT_LE(learnt[i - 1].start, learnt[i].start);
      // What it learnt positions a later region read.
      cram_range r{1, 3000, 3100};
      ASSERT_EQ(cram_set_option(fd, CRAM_OPT_RANGE, 0, nullptr, &r), 0);
      int n = 0;
      while (cram_next_bam_record(fd, &b) >= 0 && b->core.pos < 3100) n += b->core.tid == 1;
      bam_record_free(b);
      EXPECT_GT(n, 0);
    }
    EXPECT_EQ(cram_close(fd), 0);
    CramRef::release(&fa);
  }
}

// Readers on threads of their own share one index lacking the relabelled
// slices, as the driver's walkers share the loaded one: each learns them in
// its own copy, reads what samtools reads, and the shared index is not
// written (run under ThreadSanitizer too).
TEST(CramDecode, ReadersSharingAnIndexLearnSlicesApart) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  std::string ref;
  std::string cram = multi_contig_slices(dir, 80, &ref);
  ASSERT_FALSE(cram.empty());
  const crai_index shared = bare_index(15);
  struct Region {
    int ref_id;
    std::string name;
  };
  const Region regions[] = {{0, "chr1"}, {1, "chr2"}};
  std::vector<std::vector<std::string>> want;
  for (const Region& r : regions) want.push_back(region_names(cram, ref, r.name));
  constexpr int kReaders = 8;
  std::vector<std::vector<std::string>> got(kReaders);
  std::vector<size_t> learnt(kReaders);
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      const Region& r = regions[t % 2];
      FAHandle fa(ref.c_str());
      cram_descriptor* fd = cram_open_path(cram.c_str(), "rb");
      if (!fd) return;
      cram_fd_set_ref_handle(fd, CramRef::acquire(&fa));
      fd->index = &shared;
      fd->range_refid = r.ref_id;
      fd->range_start = 1;
      fd->range_end = INT32_MAX;
      bam1_t* b = nullptr;
      while (cram_next_bam_record(fd, &b) >= 0)
        if (b->core.tid == r.ref_id) got[(size_t)t].push_back(bam_get_qname(b));
      bam_record_free(b);
      learnt[(size_t)t] = fd->index->roots[(size_t)r.ref_id + 1].children.size();
      (void)cram_close(fd);
      CramRef::release(&fa);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kReaders; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(got[(size_t)t], want[(size_t)(t % 2)]);
    EXPECT_GT(learnt[(size_t)t], 0u);
  }
  for (const crai_entry& root : shared.roots) EXPECT_TRUE(root.children.empty());
}

// A slice that fails its reference check gives back the bases it fetched:
// the cache holds nothing for it afterwards, whether the failure ends the
// read or the reader moves on.
TEST(CramDecode, FailedReferenceCheckReleasesTheSliceWindow) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  Fixture fx;
  std::string cram = fx.cram("w", "version=3.0,seqs_per_slice=200");
  std::string fa = read_file(fx.ref);
  size_t mid = fa.find('\n') + 1 + 61 * 40 + 7;
  fa[mid] = fa[mid] == 'A' ? 'C' : 'A';
  std::string wrong = fx.dir.file("wrong.fa");
  write_file(wrong, fa);
  ASSERT_EQ(run_shell("samtools faidx " + wrong).status, 0);
  FAHandle handle(wrong.c_str());
  CramRef* ref = CramRef::acquire(&handle);
  cram_descriptor* fd = cram_open_path(cram.c_str(), "rb");
  ASSERT_NE(fd, nullptr);
  cram_fd_set_ref_handle(fd, ref);
  bam1_t* b = nullptr;
  testing::internal::CaptureStderr();
  int failures = 0;
  for (int i = 0; i < 100000 && failures < 3; ++i) {
    if (cram_next_bam_record(fd, &b) >= 0) continue;
    if (!fd->err_bits) break;
    ++failures;
    EXPECT_EQ(ref->heldPieces(), 0u);
    fd->err_bits = 0;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(failures, 0);
  EXPECT_NE(err.find("md5sum reference mismatch"), std::string::npos);
  bam_record_free(b);
  (void)cram_close(fd);
  EXPECT_EQ(ref->heldPieces(), 0u);
  CramRef::release(&handle);
}

}  // namespace
