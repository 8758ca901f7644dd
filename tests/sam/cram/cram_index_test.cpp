/*
 * Exercises .crai loading, queries and comparison, the error texts of a descriptor and the options
 * of a CRAM handle. Most index tests pass literal .crai text to load, which gzips it beside a CRAM
 * name, and then check the nested entries or the chunks a query returns. Tests that need a real
 * CRAM have samtools build it and are skipped when samtools is not installed. The last one
 * converts regions and takes samtools' output on the same file as the expected answer.
 */
#include "sam/cram/cram_index.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "sam/cram/cram_crai.h"
#include "sam/cram/cram_entry.h"
#include "sam/cram/cram_handle.h"
#include "support/cram_fixture.h"
#include "support/process.h"
#include "support/sam_compare.h"

namespace {

// Writes text as path + ".crai" (gzip) and loads it.
int load(const TempDir& dir, const std::string& text, crai_index* index, std::string* cram = nullptr) {
  // Only the name of the CRAM matters: no x.cram is created, and the reader gets the name without
  // the .crai suffix. Mode "wb" truncates, so a second load in the same directory replaces the
  // first index.
  std::string path = dir.file("x.cram");
  gzFile gz = gzopen((path + ".crai").c_str(), "wb");
  gzwrite(gz, text.data(), (unsigned)text.size());
  gzclose(gz);
  if (cram) *cram = path;
  return cram_index_read_crai(index, path.c_str());
}

// Packs a chunk position: container offset above the low 16 bits, slice number in them. v(1000, 3)
// is 1000 * 65536 + 3 = 65536003, so positions sort by container first and by slice second.
uint64_t v(int64_t container, int slice) { return (uint64_t)container << 16 | (uint64_t)slice; }

TEST(CramCrai, LoadsNestsAndRefusesBadReferenceIds) {
  TempDir dir;
  crai_index index;
  // Slices of chr0 in two containers, the second container's second slice
  // inside its first; comment and short lines are skipped.
  ASSERT_EQ(load(dir,
                 "# comment\n\n0\t1\t40\t1000\t10\t50\n0\t50\t200\t2000\t10\t40\n0 60   20\t2000\t50\t40\n1 2 3\n"
                 "-1\t0\t1\t3000\t10\t30\n",
                 &index),
            0);
  // Roots are indexed by reference id plus one: unmapped entries (-1) hang from roots[0], chr0
  // from roots[1]. A count of 2 also shows that the short line "1 2 3" made no root for reference
  // 1.
  ASSERT_EQ(index.roots.size(), 2u);
  const auto& chr0 = index.roots[1].children;
  ASSERT_EQ(chr0.size(), 2u);
  ASSERT_EQ(chr0[1].children.size(), 1u);
  // The line starting at 60 covers 60 to 79, inside 50 to 249, so it becomes a child; as the
  // second slice of container 2000 it gets number 1.
  EXPECT_EQ(chr0[1].children[0].slice_number, 1);
  // Ends are inclusive: start 50 plus span 200 minus 1.
  EXPECT_EQ(chr0[1].end, 249);
  // A position inside both the outer and the nested entry finds the outer.
  EXPECT_EQ(cram_index_query(index, 0, 70), &chr0[1]);
  EXPECT_EQ(cram_index_query(index, 0, 10), &chr0[0]);
  // A reference past the last root and one below -1 both give null instead of indexing outside the
  // roots.
  EXPECT_EQ(cram_index_query(index, 5, 10), nullptr);
  EXPECT_EQ(cram_index_query(index, -2, 10), nullptr);

  crai_index bad;
  testing::internal::CaptureStderr();
  EXPECT_EQ(load(dir, "0\t1\t10\t100\t10\t5\n-2\t1\t10\t200\t10\t5\n", &bad), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Malformed index file, refid -2"), std::string::npos);
}

// An index file of no bytes is damaged; one of no lines (what a writer
// leaves for a file without reads) is an index of nothing.
TEST(CramCrai, AFileOfNoBytesIsNoIndex) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  // Zero bytes on disk, unlike load(dir, "") below, which leaves a valid gzip stream that holds no
  // text.
  write_file(cram + ".crai", "");
  crai_index empty;
  EXPECT_EQ(cram_index_read_crai(&empty, cram.c_str()), kCraiEmpty);
  EXPECT_TRUE(empty.roots.empty());
  try {
    // The constructor has to throw here; the next line runs only if it does not.
    CramIndex index(cram.c_str(), nullptr, "0");
    ADD_FAILURE() << "an empty .crai loaded";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Failed to read index file " + cram + ".crai, corrupted/truncated file at offset 0\n");
  }
  crai_index none;
  EXPECT_EQ(load(dir, "", &none), 0);
  EXPECT_EQ(none.roots.size(), 1u);
}

TEST(CramCrai, ChunksOfARegion) {
  TempDir dir;
  crai_index index;
  // Three slices of one container, one of the next, then unmapped slices.
  ASSERT_EQ(load(dir,
                 "0\t1\t100\t1000\t10\t50\n0\t101\t100\t1000\t60\t50\n0\t201\t100\t1000\t110\t50\n"
                 "0\t301\t100\t2000\t10\t50\n0\t401\t100\t3000\t10\t50\n"
                 "-1\t0\t1\t4000\t10\t50\n-1\t0\t1\t5000\t10\t50\n",
                 &index),
            0);
  struct Case {
    const char* name;
    int tid, start, end;  // 0-based start, inclusive end
    // Pairs of positions made by v, the second one exclusive: slices 0 to 2 of container 1000 are
    // v(1000, 0) to v(1000, 3).
    BamChunkList want;
  } cases[] = {
      {"three slices of one container and one of the next", 0, 50, 350, {{v(1000, 0), v(1000, 3)}, {v(2000, 0), v(2000, 1)}}},
      {"one slice", 0, 150, 160, {{v(1000, 1), v(1000, 2)}}},
      {"past the last entry", 0, 600, 700, {}},
      {"no entries", 3, 0, 100, {}},
      {"unmapped from their first slice to the end", -1, 0, 0, {{v(4000, 0), UINT64_MAX}}},
  };
  // For 50 to 350 the entries 1-100, 101-200 and 201-300 lie in container 1000 and 301-400 in
  // container 2000, while 401-500 starts too late. Neighbouring slices of one container merge into
  // one chunk; another container starts a new one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cram_range r;
    r.ref_id = c.tid;
    // cram_range counts positions from 1, the case table from 0.
    r.start = c.start + 1;
    BamChunkList got;
    cram_index_query_chunks(index, c.tid, c.start, c.end, cram_index_range_entry(index, r), got);
    EXPECT_EQ(got, c.want);
  }
}

TEST(CramCrai, CompareAllowsOneShiftOfEveryContainer) {
  TempDir a_dir, b_dir;
  crai_index a, b, c;
  // Three entries in containers at base, base + 500 and base + 900. second_end lands in the span
  // column: 100 makes the second entry cover 101 to 200, and 90 makes it end at 190.
  auto fill = [&](int base, int second_end) {
    char buf[256];
    snprintf(buf, sizeof buf, "0\t1\t100\t%d\t10\t50\n0\t101\t%d\t%d\t10\t50\n1\t1\t100\t%d\t10\t50\n", base, second_end,
             base + 500, base + 900);
    return std::string(buf);
  };
  ASSERT_EQ(load(a_dir, fill(1000, 100), &a), 0);
  ASSERT_EQ(load(b_dir, fill(26, 100), &b), 0);
  // Containers at 1000, 1500 and 1900 stand against 26, 526 and 926. The shift is 974 throughout,
  // so the indexes count as equal.
  EXPECT_EQ(cram_index_compare(a, b, 2, stderr), 0);
  TempDir c_dir;
  ASSERT_EQ(load(c_dir, fill(26, 90), &c), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_index_compare(a, c, 2, stderr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("< index[0][1]"), std::string::npos);
}

TEST(CramEntry, ErrorTextsAndFileTest) {
  cram_descriptor fd;
  struct Case {
    char mode;
    int bits;
    int saved;
    std::string want;
  } cases[] = {
      {'r', 0, 0, "cram read error"},
      {'w', 0, 0, "cram write error"},
      {'r', CRAM_ERR_IO | CRAM_ERR_DEFINITION, 0, "corrupted or truncated file"},
      {'r', CRAM_ERR_DEFINITION, 0, "corrupted or invalid header"},
      {'r', CRAM_ERR_REFERENCE, 0, "missing reference"},
      {'w', 0, ENOSPC, strerror(ENOSPC)},
  };
  // One descriptor serves the whole table, so the three fields are set anew for each row. The IO
  // bit outranks the definition bit when both are set, and a saved errno supplies the text where
  // no bit is set.
  for (const Case& c : cases) {
    fd.mode = c.mode;
    fd.err_bits = c.bits;
    fd.saved_errno = c.saved;
    EXPECT_EQ(cram_error_string(&fd), c.want);
  }
  // A failure told in words says them, and only while it stands.
  fd.err_text = "reference mismatch on contig c1";
  fd.mode = 'r';
  fd.saved_errno = 0;
  fd.err_bits = CRAM_ERR_IO;
  EXPECT_STREQ(cram_error_string(&fd), "reference mismatch on contig c1");
  // err_text is still filled in; clearing the bits alone brings the general text back.
  fd.err_bits = 0;
  EXPECT_STREQ(cram_error_string(&fd), "cram read error");
  TempDir dir;
  // These files have 25 and 26 bytes. A file definition takes 26 (4 of magic, 2 of version, 20 of
  // file id), so the shorter file is turned down despite its magic.
  write_file(dir.file("short"), "CRAM" + std::string(21, '\0'));
  write_file(dir.file("long"), "CRAM" + std::string(22, '\0'));
  EXPECT_EQ(is_cram_file(dir.file("short").c_str()), 0);
  EXPECT_EQ(is_cram_file(dir.file("long").c_str()), 1);
  EXPECT_EQ(is_cram_file(dir.file("missing").c_str()), 0);
}

TEST(CramHandleOptions, AppliedInKeyOrderOrNotAtAll) {
  TempDir dir;
  struct Case {
    const char* name;
    bool write;
    std::map<std::string, std::string> options;
    const char* error;  // null: accepted
    // Expected descriptor fields once the options are accepted; -1 leaves a field unchecked. Rows
    // with an error do not use them.
    int version, use_rans, use_bzip2, embed_ref, decode_md;
  } cases[] = {
      // version is applied after compressor and 2.1 has no rANS.
      {"bzip2+rans at 2.1", true, {{"compressor", "bzip2+rans"}, {"version", "2.1"}}, nullptr, 0x201, 0, 1, 0, 1},
      {"gzip changes nothing", true, {{"compressor", "gzip"}}, nullptr, 0x300, 1, 0, 0, 1},
      {"a bare key is 1", true, {{"embed_ref", ""}}, nullptr, 0x300, 1, 0, 1, 1},
      {"zstd", true, {{"compressor", "zstd"}}, "cram_write_options: Invalid compressor value zstd", 0, 0, 0, 0, 0},
      {"unknown read keys", false, {{"decode_md", "0"}, {"foo", "1"}, {"bar", ""}},
       "cram_read_options: Unknown option keys: bar, foo", 0, 0, 0, 0, 1},
      {"write key in read mode", false, {{"version", "3.0"}}, "cram_read_options: Unknown option keys: version", 0, 0, 0, 0, 1},
      {"decode_md=0", false, {{"decode_md", "0"}}, nullptr, -1, -1, -1, -1, 0},
  };
  // A small CRAM to read.
  std::string sam = dir.file("a.sam");
  write_file(sam, "@SQ\tSN:c\tLN:100\nr\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n");
  std::string cram = dir.file("a.cram");
  write_file(dir.file("ref.fa"), ">c\n" + std::string(100, 'A') + "\n");
  if (!have_tool("samtools") ||
      run_shell("samtools view -C --no-PG -T " + dir.file("ref.fa") + " -o " + cram + " " + sam).status != 0)
    GTEST_SKIP() << "samtools missing";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRAMImpl h(c.write ? dir.file("o.cram").c_str() : cram.c_str());
    ASSERT_EQ(h.openFile(c.write ? "w" : "r"), 0);
    EXPECT_EQ(h.descriptor()->slices_per_container, 1);
    testing::internal::CaptureStderr();
    std::string error;
    try {
      (void)h.setOptions(c.options);
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::string printed = testing::internal::GetCapturedStderr();
    const cram_descriptor* fd = h.descriptor();
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // One row sends decode_md=0 along with unknown keys. A value still at 1 shows that the known
      // key was not applied either.
      EXPECT_EQ(fd->decode_md, 1);  // nothing applied
      if (error.find("Unknown") != std::string::npos) {
        EXPECT_NE(printed.find(c.write ? "supported cram write options" : "supported cram read options"), std::string::npos);
      }
      continue;
    }
    EXPECT_EQ(error, "");
    if (c.version >= 0) {
      EXPECT_EQ(fd->version, c.version);
    }
    if (c.use_rans >= 0) {
      EXPECT_EQ(fd->use_rans, c.use_rans);
    }
    if (c.use_bzip2 >= 0) {
      EXPECT_EQ(fd->use_bzip2, c.use_bzip2);
    }
    if (c.embed_ref >= 0) {
      EXPECT_EQ(fd->embed_ref, c.embed_ref);
    }
    EXPECT_EQ(fd->decode_md, c.decode_md);
  }
}

}  // namespace

namespace {

// The range option positions through a loaded .crai: regions anywhere in
// the file read as samtools reads them, whatever containers come before.
TEST(CramCrai, RangesPositionedThroughTheIndexGiveSamtoolsReads) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  std::string sam = cramfix::make_odd_cases(dir);
  std::string ref = dir.file("ref.fa"), bam = dir.file("odd.bam");
  ASSERT_EQ(run_shell("samtools faidx " + ref + " && samtools calmd -b " + sam + " " + ref + " > " + bam + " 2>/dev/null")
                .status,
            0);
  const char* matrix[] = {"seqs_per_slice=100,slices_per_container=3", "multi_seq_per_slice=1", "version=2.1"};
  const char* regions[] = {"chr1:1-200", "chr1:2500-3100", "chr2", "chr2:5900-6000", "short3", "short11:1-1000", "*"};
  for (const char* options : matrix) {
    SCOPED_TRACE(options);
    std::string cram = dir.file("m.cram"), cmd = "samtools view -C --no-PG -T " + ref + " -o " + cram;
    std::string opts = options;
    // Splits at commas into one --output-fmt-option per piece. In the first row the comma is at
    // index 18, so the pieces start at 0 and 19. After the last piece find gives npos, which ends
    // the loop.
    for (size_t b = 0, e;; b = e + 1) {
      e = opts.find(',', b);
      cmd += " --output-fmt-option " + opts.substr(b, e == std::string::npos ? std::string::npos : e - b);
      if (e == std::string::npos) break;
    }
    // m.cram is overwritten for each option set, so the index has to be rebuilt before any region
    // is read.
    ASSERT_EQ(run_shell(cmd + " " + bam + " && samtools index " + cram).status, 0);
    for (const char* region : regions) {
      SCOPED_TRACE(region);
      ProcessResult got = run_process({QM_CRAM_TO_SAM, "-r", ref, "-I", "-R", region, cram});
      ASSERT_EQ(got.status, 0) << got.err;
      // The quotes keep the shell from expanding the region "*".
      std::string want = run_shell("samtools view -T " + ref + " " + cram + " '" + region + "'").out;
      EXPECT_TRUE(samcmp::same_records(got.out, want));
    }
  }
}

}  // namespace
