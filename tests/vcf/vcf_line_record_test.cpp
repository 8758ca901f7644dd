/*
 * Covers the path of a VCF data line from text to sorted stream. decodeVcfLineKeys() takes contig
 * name, position and extent from a line, VcfLineRecord orders lines by contig index, position and
 * bytes, and VcfHandle with its FetchState cursor reads such records from plain or BGZF files. A
 * cursor is started with fill(), read through current and moved with advance(), until its handle
 * becomes null. The tests also cover byte ranges, clones, merging several cursors in a priority
 * queue, and lines that meet the border of a read block, whose size comes from VCF_MAX_LEN.
 */
#include "vcf/vcf_line_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"

namespace {

// The record points into the caller's string and owns nothing, so that string has to outlive the
// record and must not be resized meanwhile.
VcfLineRecord rec(int32_t contig, int32_t pos, std::string& text) {
  VcfLineRecord r;
  r.contig = contig;
  r.pos = pos;
  r.len = static_cast<int32_t>(text.size());
  r.line = text.data();
  return r;
}

TEST(VcfLineRecordOrder, ContigThenPosThenBytes) {
  std::vector<std::string> texts = {
      "2\t5\t.\tA\tC\n", "1\t10\t.\tA\tC\n", "1\t9\t.\tA\tG\n", "1\t9\t.\tA\tC\n",
      "1\t9\t.\tA\tC\n", "10\t1\t.\tA\tC\n"};
  // Contig indices do not follow the names: "10" comes first here.
  const int32_t contigs[] = {2, 1, 1, 1, 1, 0};
  std::vector<VcfLineRecord> recs;
  for (size_t i = 0; i < texts.size(); ++i) {
    VcfLineKeys k;
    ASSERT_TRUE(decodeVcfLineKeys(texts[i], k));
    // The decoder yields the contig as a name; the index used for sorting is supplied by hand, as
    // it depends on a contig list.
    recs.push_back(rec(contigs[i], k.pos, texts[i]));
  }
  // A fixed seed keeps the shuffled order the same from run to run with a given library.
  std::mt19937 rng(7);
  std::shuffle(recs.begin(), recs.end(), rng);
  std::sort(recs.begin(), recs.end());
  std::vector<std::string> got;
  for (const VcfLineRecord& r : recs) got.emplace_back(r.line);
  // Positions compare as numbers, so 9 comes before 10, which a comparison of the text would turn
  // round. At equal positions the line bytes decide, and C comes before G.
  EXPECT_EQ(got, (std::vector<std::string>{"10\t1\t.\tA\tC\n", "1\t9\t.\tA\tC\n",
                                           "1\t9\t.\tA\tC\n", "1\t9\t.\tA\tG\n",
                                           "1\t10\t.\tA\tC\n", "2\t5\t.\tA\tC\n"}));
  // Identical lines are equal, and negative keys compare as signed.
  EXPECT_FALSE(recs[1] < recs[2]);
  EXPECT_FALSE(recs[2] < recs[1]);
  // Equal texts leave the decision to the numeric keys: contig -1 precedes 0 although its position
  // is larger, and position -5 precedes 1.
  std::string a = "x", b = "x";
  EXPECT_TRUE(rec(-1, 5, a) < rec(0, 1, b));
  EXPECT_TRUE(rec(0, -5, a) < rec(0, 1, b));
}

// Suffixes count in powers of 1024 in either case, so 2M is 2 * 1048576 = 2097152. Unset, zero,
// negative, unknown or too large values fall back to 1048576 instead of failing.
TEST(VcfLineRecordLimit, MaxLenValues) {
  const struct {
    const char* value;
    int32_t limit;
  } cases[] = {
      {nullptr, 1048576}, {"2M", 2097152}, {"64k", 65536}, {"64K", 65536}, {"1g", 1073741824},
      {"10x", 1048576},   {"0", 1048576},  {"-5", 1048576}, {"abc", 1048576}, {"5000", 5000},
      {"4G", 1048576},  // does not fit a positive 32-bit value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(parseVcfMaxLen(c.value), c.limit);
  }
}

// With a usable END the extent is END - POS + 1, so 600 - 100 + 1 = 501; without one it is the
// length of REF. The key must match as a whole, which SVEND and XEND do not. An END below POS or
// with trailing letters is passed over and is no error here.
TEST(VcfLineRecordKeys, ExtentFollowsInfoEnd) {
  const struct {
    const char* line;
    int32_t pos, refLen;
  } cases[] = {
      {"chr1\t100\t.\tACGT\tA\t.\t.\t.\n", 100, 4},
      {"chr1\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=600\n", 100, 501},
      {"chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=100\tGT\t0/0\n", 100, 1},
      {"chr1\t100\t.\tA\t<DEL>\t.\t.\tSVEND=900;XEND=5\n", 100, 1},   // not the END key
      {"chr1\t100\t.\tAC\t<DEL>\t.\t.\tEND=50\n", 100, 2},            // END before POS: REF rules
      {"chr1\t100\t.\tAC\t<DEL>\t.\t.\tEND=5x\n", 100, 2},            // not a number
      {"chr1\t100\t.\tAC\t<DEL>\t.\t.\tEND=300\r\n", 100, 201},
      {"chr1\t7\t.\tTTT\n", 7, 3},                                    // no INFO
      {"chr1\t7\t.\tTT", 7, 2},                                       // no newline
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    VcfLineKeys k;
    ASSERT_TRUE(decodeVcfLineKeys(c.line, k));
    EXPECT_EQ(k.chrom, "chr1");
    EXPECT_EQ(k.pos, c.pos);
    EXPECT_EQ(k.refLen, c.refLen);
  }
  // A line is refused when it is not split by tabs or ends before REF; three fields are too few
  // and four are enough.
  for (const char* bad : {"chr1 100 . A\n", "chr1\t100\n", "chr1\t100\t.\n"}) {
    SCOPED_TRACE(bad);
    VcfLineKeys k;
    EXPECT_FALSE(decodeVcfLineKeys(bad, k));
  }
}

// tabix is the judge of which records a region query must return: every
// record whose extent by our rule overlaps the region, no other.
TEST(VcfLineRecordKeys, ExtentAgreesWithTabix) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  const std::vector<std::string> lines = {
      "chr1\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=5000\n",
      "chr1\t200\t.\tACGT\tA\t.\t.\t.\n",
      "chr1\t1000\t.\tA\t<NON_REF>\t.\t.\tEND=2999\tGT\t0/0\n",
      "chr1\t3000\t.\tC\tT\t.\t.\tDP=5\tGT\t0/1\n",
      "chr1\t4000\t.\tG\t<DUP>\t.\t.\tSVEND=9000\n",
  };
  std::string vcf =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
  for (const std::string& l : lines) vcf += l;
  TempDir dir;
  write_file(dir.file("a.vcf"), vcf);
  // bgzip replaces a.vcf with a.vcf.gz, and tabix then writes its index beside that.
  ProcessResult z = run_shell("cd " + dir.path() + " && bgzip a.vcf && tabix -p vcf a.vcf.gz");
  ASSERT_EQ(z.status, 0) << z.err;
  // The regions probe the edges: ACGT at 200 covers 203 but not 204, the record with END=2999
  // covers 2999 but not 3000, and SVEND=9000 must not stretch the record at 4000 to 4001.
  const std::pair<int, int> regions[] = {{150, 180}, {203, 203}, {204, 500},  {2500, 2999},
                                         {3000, 3000}, {3001, 3900}, {4001, 4100}, {4900, 5000}};
  for (auto [from, to] : regions) {
    std::string region = "chr1:" + std::to_string(from) + "-" + std::to_string(to);
    SCOPED_TRACE(region);
    ProcessResult q = run_process({"tabix", dir.file("a.vcf.gz"), region});
    ASSERT_EQ(q.status, 0) << q.err;
    std::string expected;
    for (const std::string& l : lines) {
      VcfLineKeys k;
      ASSERT_TRUE(decodeVcfLineKeys(l, k));
      // Records are turned into zero-based half-open intervals, while the region is one-based with
      // both ends included, hence from - 1 below. For ACGT at 200 that is 199 to 203: region
      // 203-203 asks for 203 > 202 and hits, 204-500 asks for 203 > 203 and does not.
      int64_t start = k.pos - 1, end = start + k.refLen;
      if (start < to && end > from - 1) expected += l;
    }
    EXPECT_EQ(q.out, expected);
  }
}

}  // namespace

namespace {

// A complete sites-only header; the tests append data lines directly after it.
const char kVcfHead[] =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000>\n##contig=<ID=chr2,length=10000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// The place in this list is the contig number a record gets: chr1 is 0 and chr2 is 1.
std::vector<Contig> twoContigs() { return {{"chr1", 0, 10000}, {"chr2", 0, 10000}}; }

// Every record a cursor yields, as text, until it detaches.
std::vector<std::string> drain(VcfHandle::FetchState& st) {
  std::vector<std::string> out;
  // The first fill() must come before current is used; false means there is no record at all.
  if (!st.fill()) return out;
  while (st.handle) {
    out.emplace_back(st.current->line);
    // The length counts the newline but not the terminating zero, and the line is a proper C
    // string.
    EXPECT_EQ(static_cast<size_t>(st.current->len), out.back().size());
    st.advance();
  }
  return out;
}

// Lines of contigs that are not in the list are skipped and counted; a # line between records is
// skipped without being counted. That is why the second record seen is the one on chr2 and the
// counter is 1.
TEST(VcfHandleRead, RecordsOfKnownContigs) {
  TempDir dir;
  std::string body =
      "chr1\t5\t.\tACG\tA\t.\t.\t.\n"
      "chrUn\t7\t.\tA\tC\t.\t.\t.\n"
      "#a comment in the middle\n"
      "chr2\t9\t.\tA\t<DEL>\t.\t.\tEND=100\n";
  write_file(dir.file("a.vcf"), kVcfHead + body);
  std::vector<Contig> contigs = twoContigs();
  VcfHandle h("Test", &contigs, dir.file("a.vcf").c_str());
  VcfHandle::FetchState st(&h);
  ASSERT_TRUE(st.fill());
  EXPECT_EQ(st.current->contig, 0);
  EXPECT_EQ(st.current->pos, 5);
  EXPECT_EQ(st.current->refLen, 3);
  st.advance();
  ASSERT_NE(st.handle, nullptr);
  EXPECT_EQ(st.current->contig, 1);
  // END=100 at position 9 gives 100 - 9 + 1 = 92.
  EXPECT_EQ(st.current->refLen, 92);
  EXPECT_STREQ(st.current->line, "chr2\t9\t.\tA\t<DEL>\t.\t.\tEND=100\n");
  st.advance();
  // At the end of input the cursor lets go of both its handle and its record, so a loop may test
  // either.
  EXPECT_EQ(st.handle, nullptr);
  EXPECT_EQ(st.current, nullptr);
  EXPECT_EQ(h.unknownContigLines(), 1u);
}

TEST(VcfHandleRead, RangesHeadersAndErrors) {
  TempDir dir;
  std::vector<std::string> lines = {"chr1\t1\t.\tA\tC\t.\t.\t.\n", "chr1\t2\t.\tA\tC\t.\t.\t.\n",
                                    "chr1\t3\t.\tA\tC\t.\t.\t.\n", "chr2\t4\t.\tA\tC\t.\t.\t.\n"};
  std::string text = kVcfHead;
  std::vector<int64_t> starts;
  for (const std::string& l : lines) {
    // The size of the text before a line is added is the byte offset at which that line starts.
    starts.push_back(static_cast<int64_t>(text.size()));
    text += l;
  }
  write_file(dir.file("a.vcf"), text);
  std::vector<Contig> contigs = twoContigs();
  VcfHandle model("Test", &contigs, dir.file("a.vcf").c_str());
  // The end offset is exclusive: a range up to starts[3] gives the two lines before it. Both -1
  // and 0 mean no limit, and a start of 0 begins at the header, whose lines are not returned.
  const struct {
    int64_t start, end;
    std::vector<std::string> want;
  } ranges[] = {
      {starts[1], starts[3], {lines[1], lines[2]}},  // end reached exactly after a line
      {starts[2], -1, {lines[2], lines[3]}},
      {starts[3], 0, {lines[3]}},
      {0, -1, lines},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.start);
    // Each range gets its own clone, so no read position carries over from one case to the next
    // and the model itself is never read.
    std::unique_ptr<VcfHandle> h = model.clone();
    h->setRange(r.start, r.end);
    VcfHandle::FetchState st(h.get());
    EXPECT_EQ(drain(st), r.want);
    // atEnd() tells that a given limit was reached; running into the end of the file without a
    // limit does not count.
    EXPECT_EQ(h->atEnd(), r.end > 0);
  }

  // A range the file cannot reach is refused at once, naming the file,
  // rather than read from wherever the handle stood.
  try {
    model.clone()->setRange(static_cast<int64_t>(text.size()) + 1, -1);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to read file " + dir.file("a.vcf") + ": Invalid argument");
  }

  write_file(dir.file("h.vcf"), kVcfHead);
  VcfHandle onlyHeader("Test", &contigs, dir.file("h.vcf").c_str());
  VcfHandle::FetchState st(&onlyHeader);
  // A file with a header and no records is valid and simply yields nothing.
  EXPECT_FALSE(st.fill());

  // A record with two fields makes fill() throw, and the constructor still succeeds; a missing
  // file, further down, already fails in the constructor.
  write_file(dir.file("bad.vcf"), std::string(kVcfHead) + "chr1\t5\n");
  VcfHandle bad("Test", &contigs, dir.file("bad.vcf").c_str());
  VcfHandle::FetchState badState(&bad);
  try {
    badState.fill();
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Test: " + dir.file("bad.vcf") + " is corrupted");
  }
  try {
    VcfHandle missing("Test", &contigs, dir.file("none.vcf").c_str());
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Test: Cannot not open file"), std::string::npos);
  }
}

// Cursors of several inputs in one priority queue give one sorted stream.
TEST(VcfHandleRead, CursorsMergeInRecordOrder) {
  TempDir dir;
  write_file(dir.file("a.vcf"), std::string(kVcfHead) + "chr1\t1\t.\tA\tC\t.\t.\t.\n" +
                                    "chr1\t9\t.\tA\tC\t.\t.\t.\n" + "chr2\t1\t.\tA\tC\t.\t.\t.\n");
  if (!have_tool("bgzip")) GTEST_SKIP() << "bgzip not installed";
  write_file(dir.file("b.vcf"), std::string(kVcfHead) + "chr1\t5\t.\tA\tC\t.\t.\t.\n" +
                                    "chr1\t9\t.\tA\tA\t.\t.\t.\n" + "chr2\t0\t.\tA\tC\t.\t.\t.\n");
  ASSERT_EQ(run_shell("bgzip " + dir.file("b.vcf")).status, 0);
  std::vector<Contig> contigs = twoContigs();
  VcfHandle a("M", &contigs, dir.file("a.vcf").c_str());
  VcfHandle b("M", &contigs, dir.file("b.vcf.gz").c_str());
  // The standard queue hands out its largest element, so the comparator has to rank the cursor
  // with the earliest record highest for the merged text to come out ascending.
  std::priority_queue<VcfHandle::iterator, std::vector<VcfHandle::iterator>, VcfHandleIteratorLess> q;
  for (VcfHandle* h : {&a, &b}) {
    // The queue holds shared pointers, so copying an entry does not copy the cursor. A cursor
    // without records never enters the queue.
    auto it = std::make_shared<VcfHandle::FetchState>(h);
    if (it->fill()) q.push(it);
  }
  std::string merged;
  while (!q.empty()) {
    VcfHandle::iterator top = q.top();
    // The cursor is taken out before it advances, because advancing changes the key the queue is
    // ordered by; it goes back in only while it still has a record.
    q.pop();
    merged += top->current->line;
    top->advance();
    if (top->handle) q.push(top);
  }
  // Both files have a record at chr1:9. The line bytes decide between them, so the one from b with
  // ALT A precedes the one from a with ALT C.
  EXPECT_EQ(merged,
            "chr1\t1\t.\tA\tC\t.\t.\t.\nchr1\t5\t.\tA\tC\t.\t.\t.\nchr1\t9\t.\tA\tA\t.\t.\t.\n"
            "chr1\t9\t.\tA\tC\t.\t.\t.\nchr2\t0\t.\tA\tC\t.\t.\t.\nchr2\t1\t.\tA\tC\t.\t.\t.\n");

  // A clone of a compressed input reads it again from its start.
  std::unique_ptr<VcfHandle> again = b.clone();
  VcfHandle::FetchState st(again.get());
  EXPECT_EQ(drain(st).size(), 3u);

  VCFHeader header;
  readVcfHeaderFile(dir.file("b.vcf.gz").c_str(), header);
  EXPECT_EQ(header.getContigMap()[""].size(), 2u);
  EXPECT_THROW(readVcfHeaderFile(dir.file("none.vcf").c_str(), header), RuntimeError);
}

// Block borders need a small block size, which is fixed per process: the
// test runs itself again with VCF_MAX_LEN set.
TEST(VcfHandleRead, BlockBordersLoseNothing) {
  if (!getenv("VCF_MAX_LEN")) {
    // The child gets the variable in its environment and a filter for this one test; there the
    // condition above is false and the real checks run.
    ProcessResult r = run_process(
        {"/proc/self/exe",
         "--gtest_filter=VcfHandleRead.BlockBordersLoseNothing"},
        {{"VCF_MAX_LEN", "100"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A filter that matches nothing would also end with status 0, so the summary must say that one
    // test passed.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return;
  }
  ASSERT_EQ(vcfMaxLineLength(), 100);
  TempDir dir;
  std::vector<std::string> want;
  std::string text = kVcfHead;
  text += "##" + std::string(300, 'h') + "\n";  // header lines may be longer than a block
  for (int i = 1; i <= 40; ++i) {
    // The filler length changes from line to line, 7 for the first and 14 for the second, so the
    // 100-byte borders fall at different places within the lines.
    std::string l = "chr1\t" + std::to_string(i) + "\t.\tA\tC\t.\t.\t" +
                    std::string(static_cast<size_t>((i * 7) % 60), 'x') + "\n";
    want.push_back(l);
    text += l;
  }
  // The fixed columns take 17 bytes, the filler 98 - 17 = 81 and the newline 1, together 99, one
  // less than the limit.
  std::string longest = "chr2\t1\t.\tA\tC\t.\t.\t" + std::string(98 - 17, 'y') + "\n";
  ASSERT_EQ(longest.size(), 99u);  // the longest line a block takes
  want.push_back(longest);
  text += longest;
  write_file(dir.file("a.vcf"), text);
  std::vector<Contig> contigs = twoContigs();
  VcfHandle h("Test", &contigs, dir.file("a.vcf").c_str());
  VcfHandle::FetchState st(&h);
  EXPECT_EQ(drain(st), want);

  // This line has 17 + 200 + 1 = 218 bytes and does not fit a block. It must raise an error and
  // not be cut or skipped.
  write_file(dir.file("long.vcf"), std::string(kVcfHead) + "chr2\t1\t.\tA\tC\t.\t.\t" +
                                       std::string(200, 'z') + "\n");
  VcfHandle tooLong("Test", &contigs, dir.file("long.vcf").c_str());
  VcfHandle::FetchState st2(&tooLong);
  EXPECT_THROW(st2.fill(), RuntimeError);
}

}  // namespace
