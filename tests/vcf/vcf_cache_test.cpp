// VCFCache windows against a brute-force overlap scan, and its error messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "support/process.h"
#include "support/vcf_index_test_util.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_indexer.h"

#ifdef QM_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using vidx_test::Region;

// Small blocks so that windows cross block borders; a small line limit so
// the over-long-line error needs no huge fixture. Set before the first cache.
void tuneCache() {
  setenv("VCFCACHE_BLOCKSIZE", "1024", 1);
  setenv("MAX_VCF_RECORD_SIZE", "64K", 1);
}

std::string keyOf(const std::string& line) {
  std::vector<std::string> f = {""};
  for (char c : line) {
    if (c == '\t') f.emplace_back();
    else f.back() += c;
  }
  return f[0] + "|" + f[1] + "|" + f[3] + "|" + (f.size() > 7 ? f[7] : "");
}

std::string keyOf(const VCFEvent& e) {
  std::string chrom = e.line;
  std::string pos = e.line + chrom.size() + 1;
  std::string info = e.ncol >= 6 ? std::string(e.column(5), e.columnLength(5)) : "";
  return chrom + "|" + pos + "|" + std::string(e.column(1), e.columnLength(1)) + "|" + info;
}

// Whether memory has been lost so far, as the leak checker of a sanitizer
// build finds it (elsewhere always false): a read that ends in an error must
// give back the blocks it was filling.
bool lostMemory() {
#ifdef QM_SANITIZE
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

bool bgzipAndIndex(const std::string& text, const std::string& gz) {
  write_file(gz.substr(0, gz.size() - 3), text);
  return run_shell("bgzip -f " + gz.substr(0, gz.size() - 3) + " && tabix -f -p vcf " + gz).status == 0;
}

TEST(VCFEventTest, ParsesColumnsAndEnd) {
  struct Case {
    std::string line;
    int rc;
    uint32_t start, end, ncol;
  } cases[] = {
      {"chr1\t100\t.\tACG\tA\t50\tPASS\tDP=10", 0, 99, 102, 6},
      {"chr1\t100\t.\tA\t<DEL>\t50\tPASS\tEND=500", 0, 99, 500, 6},
      {"chr1\t100\t.\tA\t<DEL>\t50\tPASS\tBLEND=5;END=700", 0, 99, 700, 6},
      {"chr1\t0\t.\tN\t.\t.\t.\t.", 0, 0, 1, 6},  // a telomere
      {"chr1\t100 \t.\tA", -2, 0, 0, 0},
      {"chr1\t\t.\tA\tC", -2, 0, 0, 0},           // missing POS
      {"chr1\tx12\t.\tA\tC", -2, 0, 0, 0},        // non-numeric POS
      {"chr1\t2147483648\t.\tA\tC", -2, 0, 0, 0},  // beyond 2^31-1
      {"chr1\t100\t.\tA\t<DEL>\t.\t.\tEND=50", -3, 0, 0, 0},
      {"chr1", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = c.line;
    VCFEvent e;
    ASSERT_EQ(e.parse(text.data()), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(e.start, c.start);
    EXPECT_EQ(e.end, c.end);
    EXPECT_EQ(e.ncol, c.ncol);
    EXPECT_EQ(e.columnLength(6), 0u);
  }
}

TEST(VCFEventTest, FieldIterator) {
  std::string text = "c\t5\t.\tA\tC\t1\tPASS\t.\tGT:AD:DP\t0/1\t1/1:3,4:7";
  VCFEvent e;
  ASSERT_EQ(e.parse(text.data()), 0);
  auto fields = [&](int sample) {
    std::string out;
    VCFFieldIterator it;
    for (it.init(&e, sample); it.index >= 0; it.next())
      out += std::string(it.key, it.keyLen) + "=" + (it.value ? std::string(it.value, it.valueLen) : "<flag>") + ";";
    return out;
  };
  EXPECT_EQ(fields(-1), ".=<flag>;");
  EXPECT_EQ(fields(0), "GT=0/1;AD=;DP=;");
  EXPECT_EQ(fields(1), "GT=1/1;AD=3,4;DP=7;");
  EXPECT_EQ(fields(2), "");
  std::string t2 = "c\t5\t.\tA\tC\t1\tPASS\tDP=3;DB;AF=0.5";
  ASSERT_EQ(e.parse(t2.data()), 0);
  EXPECT_EQ(fields(-1), "DP=3;DB=<flag>;AF=0.5;");
}

class VCFCacheTest : public ::testing::TestWithParam<bool> {};

// Windows moving forward in small steps, across gaps longer than the
// read-through distance and backwards return what a scan of the text returns.
TEST_P(VCFCacheTest, WindowsMatchBruteForce) {
  tuneCache();
  if (GetParam() && !(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  TempDir dir;
  std::string text = vidx_test::vcfHeader({{"chr1", 2000000}, {"chr2", 2000000}}) +
                     vidx_test::vcfBody("chr1", 3000, 300, 3) + vidx_test::vcfBody("chr2", 500, 2000, 9);
  std::string path;
  if (GetParam()) {
    path = dir.file("in.vcf.gz");
    ASSERT_TRUE(bgzipAndIndex(text, path));
  } else {
    path = dir.file("in.vcf");
    write_file(path, text);
    VCFIndexer("test").indexFile(path.c_str(), nullptr);
  }
  struct Rec {
    std::string chrom, key;
    uint32_t start, end;
  };
  std::vector<Rec> recs;
  for (const std::string& line : vidx_test::splitLines(text)) {
    Rec r;
    if (line[0] != '#' && vidx_test::lineExtent(line, r.chrom, r.start, r.end)) {
      r.key = keyOf(line);
      recs.push_back(r);
    }
  }
  auto scan = [&](const Region& r) {
    std::vector<std::string> out;
    for (const Rec& x : recs)
      if (x.chrom == r.contig && x.start < r.end && x.end > r.start) out.push_back(x.key);
    return out;
  };
  VCFCache main(path.c_str(), GenomeIndex::Param{"vcf", false, false, false});
  VCFCache cache(main);
  struct Walk {
    const char* contig;
    uint32_t from, step, width, count;
  } walks[] = {
      {"chr1", 0, 700, 1000, 600},        // overlapping windows, read through
      {"chr1", 5000, 9000, 3000, 80},     // gaps beyond the read-through distance
      {"chr1", 400000, 100, 50000, 30},   // wide windows over many blocks
      {"chr2", 0, 40000, 500, 30},
      {"chr3", 0, 1000, 1000, 3},         // a contig the index does not know
  };
  for (const Walk& w : walks) {
    cache.setContig(w.contig);
    for (uint32_t i = 0; i < w.count; ++i) {
      uint32_t s = w.from + i * w.step;
      cache.advance(s, s + w.width);
      for (uint32_t part = 0; part < 2; ++part) {
        Region r{w.contig, s + part * (w.width / 2), s + w.width};
        std::vector<const VCFEvent*> got;
        cache.fetch(r.start, r.end, got);
        std::vector<std::string> want = scan(r);
        SCOPED_TRACE(r.text());
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(keyOf(*got[k]), want[k]);
      }
    }
    // Backwards: the cache is cleared and queries the index again.
    cache.advance(w.from, w.from + w.width);
    Region r{w.contig, w.from, w.from + w.width};
    std::vector<const VCFEvent*> got;
    cache.fetch(r.start, r.end, got);
    EXPECT_EQ(got.size(), scan(r).size());
  }
  VCFHeader header;
  std::vector<char> buf;
  const VCFEvent* first = main.getFirstRecord(header, buf);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->line, "chr1");
  EXPECT_EQ(header.getContigMap().begin()->second.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndBgzf, VCFCacheTest, ::testing::Bool());

// Worker threads each read through their own copy of one cache at once.
TEST(VCFCacheThreads, CopiesOnSeveralThreads) {
  tuneCache();
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  TempDir dir;
  std::vector<std::pair<std::string, uint32_t>> contigs;
  std::string body;
  for (int c = 0; c < 6; ++c) {
    contigs.push_back({"c" + std::to_string(c), 1000000});
    body += vidx_test::vcfBody("c" + std::to_string(c), 600, 900, 11 + c);
  }
  std::string text = vidx_test::vcfHeader(contigs) + body;
  std::string gz = dir.file("t.vcf.gz");
  ASSERT_TRUE(bgzipAndIndex(text, gz));
  VCFCache main(gz.c_str(), GenomeIndex::Param{"vcf", false, false, true});
  std::vector<size_t> want(contigs.size()), got(contigs.size());
  for (size_t c = 0; c < contigs.size(); ++c) {
    for (uint32_t s = 0; s < 600000; s += 50000)
      want[c] += vidx_test::overlapFilter(text, {contigs[c].first, s, s + 50000}).size();
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      VCFCache cache(main);
      for (size_t c = t; c < contigs.size(); c += 3) {
        cache.setContig(contigs[c].first.c_str());
        std::vector<const VCFEvent*> out;
        for (uint32_t s = 0; s < 600000; s += 50000) {
          cache.advance(s, s + 50000);
          out.clear();
          cache.fetch(s, s + 50000, out);
          got[c] += out.size();
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(got, want);
}

// How a test file is stored: bgzip-compressed (whole, or cut after its last
// data block or inside it) or plain, with its final newline or not.
enum class Form { kBgzip, kBgzipNoNewline, kPlainNoNewline, kNoEofBlock, kCutBlock };

// Writes `data` (which ends in a newline) as DIR/t.vcf.gz, or DIR/t.vcf for
// plain text, with its index, stored as `form` says; `edit` is applied to
// the data after indexing. The path, empty on failure.
std::string writeForm(TempDir& dir, std::string data, Form form, const std::function<void(std::string&)>& edit) {
  const bool plain = form == Form::kPlainNoNewline;
  const std::string path = dir.file(plain ? "t.vcf" : "t.vcf.gz");
  if (form != Form::kBgzip) data.pop_back();
  if (plain) {
    // Indexed with the newline, then ended by a digit instead: the same
    // size, which the index holds it to.
    write_file(path, data + "\n");
    VCFIndexer("test").indexFile(path.c_str(), nullptr);
    write_file(path, data + "0");
    return path;
  }
  write_file(dir.file("t.vcf"), data);
  if (run_shell("bgzip -l 0 -f " + dir.file("t.vcf") + " && tabix -f -p vcf " + path).status != 0) return "";
  if (edit) {
    edit(data);
    write_file(dir.file("t.vcf"), data);
    if (run_shell("bgzip -l 0 -f " + dir.file("t.vcf")).status != 0) return "";
  }
  // The end-of-file block is 28 bytes; the last data block lies before it.
  if (form == Form::kNoEofBlock || form == Form::kCutBlock) {
    const int cut = form == Form::kNoEofBlock ? 28 : 40;
    if (run_shell("truncate -s -" + std::to_string(cut) + " " + path).status != 0) return "";
  }
  return path;
}

TEST(VCFCacheErrors, Messages) {
  tuneCache();
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  const std::string head = vidx_test::vcfHeader({{"chr1", 100000}, {"chr2", 200000000}});
  const std::string body = "chr1\t100\t.\tA\tC\t50\tPASS\tDP=1\nchr1\t200\t.\tA\tC\t50\tPASS\tDP=1\n"
                           "chr1\t300\t.\tA\tC\t50\tPASS\tDP=10\nchr2\t100000000\t.\tA\tC\t50\tPASS\tDP=1\n";
  // Records the indexer would refuse are changed after indexing, by text of
  // the same length stored uncompressed: the index still fits the file's
  // layout, so the records themselves are judged.
  struct Case {
    const char* what;
    std::string from, to;  // replaced in the data after indexing
    std::string message;   // empty: no error, every record read
    Form form = Form::kBgzip;
  } cases[] = {
      {"good", "", "", ""},
      {"POS 0", "chr1\t100\t", "chr1\t000\t", ""},
      {"non-numeric POS", "chr1\t200\t", "chr1\t2x0\t",
       "Error: Corrupted vcf file %s, line 8: POS is not a number from 0 to 2147483647\n"},
      {"END before POS", "300\t.\tA\tC\t50\tPASS\tDP=10", "300\t.\tA\tC\t50\tPASS\tEND=2",
       "Error: Corrupted vcf file %s, line 9: INFO END lies before POS\n"},
      {"POS beyond 2^31-1", "100000000\t.\tA\tC\t50", "9000000000\t.\tA\tC\t5",
       "Error: Corrupted vcf file %s, line 10: POS is not a number from 0 to 2147483647\n"},
      {"unsorted", "chr1\t200\t", "chr1\t050\t", "Error: Unsorted vcf file %s\n"},
      {"wrong contig", "chr1\t300", "chr2\t300", "Error: Corrupted index for %s\n"},
      // A whole BGZF stream may end its last line without a newline, as
      // bgzip keeps what it is given; plain text or a stream cut short
      // cannot tell that from a line cut short.
      {"a whole bgzip file without its final newline", "", "", "", Form::kBgzipNoNewline},
      {"a plain file without its final newline", "", "",
       "Error: Truncated vcf file %s: its last line has no newline\n", Form::kPlainNoNewline},
      {"a bgzip file without its end-of-file block", "", "", "Error: Truncated vcf file %s\n", Form::kNoEofBlock},
      {"a bgzip file cut inside its block", "", "", "Error: Failed to read vcf file %s: truncated file\n",
       Form::kCutBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = writeForm(dir, head + body, c.form, [&](std::string& data) {
      if (!c.from.empty()) data.replace(data.find(c.from), c.from.size(), c.to);
    });
    ASSERT_NE(path, "");
    std::string message;
    size_t records = 0;
    try {
      VCFCache cache(path.c_str(), GenomeIndex::Param{"vcf", false, false, false});
      for (const char* contig : {"chr1", "chr2"}) {
        cache.setContig(contig);
        cache.advance(0, 0x7FFFFFFF);
        std::vector<const VCFEvent*> got;
        cache.fetch(0, 0x7FFFFFFF, got);
        records += got.size();
      }
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    char want[512] = "";
    if (!c.message.empty()) snprintf(want, sizeof(want), c.message.c_str(), path.c_str());
    EXPECT_EQ(message, want);
    if (c.message.empty()) {
      EXPECT_EQ(records, 4u);
    }
    EXPECT_FALSE(lostMemory());
  }
}

// The first record is read apart from the windows (for the header's
// checks): alone in its file, without its newline, it reads or is refused
// as the windows read or refuse it.
TEST(VCFCacheErrors, FirstRecordWithoutItsNewline) {
  tuneCache();
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  const std::string text = vidx_test::vcfHeader({{"chr1", 100000}}) + "chr1\t100\trs7\tA\tC\t50\tPASS\tDP=1\n";
  struct Case {
    Form form;
    const char* message;  // empty: the record is read
  } cases[] = {
      {Form::kBgzip, ""},
      {Form::kBgzipNoNewline, ""},
      {Form::kPlainNoNewline, "Error: Truncated vcf file %s: its last line has no newline\n"},
      {Form::kNoEofBlock, "Error: Truncated vcf file %s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.form));
    TempDir dir;
    const std::string path = writeForm(dir, text, c.form, nullptr);
    ASSERT_NE(path, "");
    std::string message, id;
    try {
      VCFCache cache(path.c_str(), GenomeIndex::Param{"vcf", false, false, false});
      VCFHeader header;
      std::vector<char> buf;
      if (const VCFEvent* ev = cache.getFirstRecord(header, buf)) id.assign(ev->column(0), ev->columnLength(0));
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    char want[512] = "";
    if (*c.message) snprintf(want, sizeof(want), c.message, path.c_str());
    EXPECT_EQ(message, want);
    EXPECT_EQ(id, *c.message ? "" : "rs7");
  }
}

TEST(VCFCacheErrors, OpenAndLongLines) {
  tuneCache();
  TempDir dir;
  std::string head = vidx_test::vcfHeader({{"chr1", 100000}});
  struct Case {
    const char* what;
    std::string text;
    bool index;
    const char* message;
  } cases[] = {
      {"empty", "", false, "Error: Empty vcf file %s\n"},
      {"not vcf", "hello\n", false, "Error: Unrecognized format for vcf file %s\n"},
      {"version", "##fileformat=VCFv3.3\n", false, "Error: Unsupported format v3.3 for vcf file %s\n"},
      {"no index", head, false, "Error: Failed to load index for %s\n"},
      {"long line", head + "chr1\t5\t.\tA\tC\t1\tPASS\tX=" + std::string(70000, 'A') + "\n", true,
       "Error: Cannot handle vcf lines longer than %d in file %s\n"},
      {"line across blocks", head + "chr1\t5\t.\tA\tC\t1\tPASS\tX=" + std::string(30000, 'A') + "\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file(std::string(c.what) + ".vcf");
    for (char& ch : path)
      if (ch == ' ') ch = '_';
    write_file(path, c.text);
    if (c.index) VCFIndexer("test").indexFile(path.c_str(), nullptr);
    std::string message;
    size_t kept = 0;
    try {
      VCFCache cache(path.c_str(), GenomeIndex::Param{"vcf", false, false, false});
      cache.setContig("chr1");
      cache.advance(0, 100);
      std::vector<const VCFEvent*> got;
      cache.fetch(0, 100, got);
      kept = got.size();
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    EXPECT_FALSE(lostMemory());
    std::string want = c.message;
    if (want.find("%d") != std::string::npos) {
      EXPECT_EQ(message.rfind("Error: Cannot handle vcf lines longer than ", 0), 0u) << message;
      EXPECT_NE(message.find(path), std::string::npos);
      continue;
    }
    char buf[512] = "";
    if (!want.empty()) snprintf(buf, sizeof(buf), want.c_str(), path.c_str());
    EXPECT_EQ(message, buf);
    if (want.empty()) {
      EXPECT_EQ(kept, 1u);
    }
  }
}

}  // namespace

namespace {

TEST(VCFCacheContigs, HeaderAgainstReference) {
  tuneCache();
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  TempDir dir;
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n##contig=<ID=chr2>\n##contig=<ID=chrX,length=50>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t5\t.\tA\tC\t1\tPASS\t.\nchrX\t5\t.\tA\tC\t1\tPASS\t.\n";
  std::string gz = dir.file("c.vcf.gz");
  ASSERT_TRUE(bgzipAndIndex(text, gz));
  VCFCache cache(gz.c_str(), GenomeIndex::Param{"vcf", false, false, false});
  struct Case {
    const char* what;
    uint32_t chr1Length;
    bool strict, ok;
  } cases[] = {
      {"lengths agree, unknown contig accepted", 1000, false, true},
      {"unknown contig refused when strict", 1000, true, false},
      {"different length", 999, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Contig> ref = {{"chr1", 0, c.chr1Length}, {"chr2", 0, 500}};
    std::map<std::string, int> refIndex = {{"chr1", 0}, {"chr2", 1}};
    EXPECT_EQ(cache.checkContigs(ref, refIndex, c.strict), c.ok);
  }
  // chrX holds records the run would never read: a caller that needs every
  // record is refused, naming it.
  std::vector<Contig> ref = {{"chr1", 0, 1000}, {"chr2", 0, 500}};
  std::map<std::string, int> refIndex = {{"chr1", 0}, {"chr2", 1}};
  try {
    cache.checkContigs(ref, refIndex, false, true);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: The vcf file " + gz + " has records on contigs that are not in the reference: chrX (1 in all)\n");
  }
  // The tabix index stores no lengths: they come from the header.
  const std::vector<Contig>& contigs = cache.getContigs();
  ASSERT_EQ(contigs.size(), 2u);
  EXPECT_STREQ(contigs[0].name, "chr1");
  EXPECT_EQ(contigs[0].end, 1000u);
  EXPECT_EQ(contigs[1].end, 50u);
}

}  // namespace

namespace {

// Every record of the file through the cache, contig by contig.
size_t readAll(const std::string& path, const std::vector<std::string>& contigs) {
  VCFCache cache(path.c_str(), GenomeIndex::Param{"vcf", false, false, false});
  size_t n = 0;
  std::vector<const VCFEvent*> got;
  for (const std::string& c : contigs) {
    cache.setContig(c.c_str());
    cache.advance(0, 0x7FFFFFFF);
    got.clear();
    cache.fetch(0, 0x7FFFFFFF, got);
    n += got.size();
  }
  return n;
}

// An index must be the index of the file it stands beside: one of another
// file, or one made before records were added, would have every reader
// skip records without a word.
TEST(VCFCacheIndexFit, IndexesOfOtherFilesAndStaleIndexesAreRefused) {
  tuneCache();
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  const std::string head = vidx_test::vcfHeader({{"chr1", 600000}, {"chr2", 600000}, {"chr3", 600000}});
  const std::string third = vidx_test::vcfBody("chr1", 900, 500, 1);
  const std::string rest = vidx_test::vcfBody("chr2", 900, 500, 2) + vidx_test::vcfBody("chr3", 900, 500, 3);
  const std::string bigger = vidx_test::vcfBody("chr1", 3000, 150, 9) + vidx_test::vcfBody("chr2", 3000, 150, 8);
  const std::string extraHead = "##fileformat=VCFv4.2\n##extra=1\n" + head.substr(head.find('\n') + 1);
  const std::string older = "the index of another file or of an older version of this one";
  struct Case {
    const char* what;
    std::string indexed;              // the text whose index stands beside the file; empty: the file's own
    bool own;                         // that index made by the system's own indexer, else by tabix
    std::vector<std::string> pieces;  // the file: each piece bgzipped on its own, joined
    std::string message;              // after "Corrupted index for PATH: "; empty: loads
  } cases[] = {
      {"tabix index of the file", "", false, {head + third + rest}, ""},
      {"own index of the file", "", true, {head + third + rest}, ""},
      {"tabix index of the file in two pieces", "", false, {head + third, rest}, ""},
      {"index made before records were appended", head + third, false, {head + third, rest},
       "the file has records after the last one %s.tbi indexes: it is the index of an older version of the file"},
      {"own index made before records were appended", head + third, true, {head + third, rest},
       "the file has records after the last one %s.tbi indexes: it is the index of an older version of the file"},
      {"index of the first third", head + third, false, {head + third + rest},
       "%s.tbi points at no record of the file: it is " + older},
      {"index of a bigger file", head + bigger, false, {head + third + rest},
       "%s.tbi points past the end of the file: it is " + older},
      {"index of a file without records", head, false, {head + third + rest},
       "%s.tbi lists no record, but the file has records"},
      {"index of records, the file has none", head + third, false, {head}, "%s.tbi lists records, but the file has none"},
      {"index of the file with one more header line", extraHead + third + rest, false, {head + third + rest},
       "%s.tbi does not begin at or before the first record of the file: it is " + older},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string gz = dir.file("t.vcf.gz");
    auto index = [&] {
      if (c.own) {
        VCFIndexer("test").indexFile(gz.c_str(), nullptr);
      } else {
        ASSERT_EQ(run_shell("tabix -f -p vcf " + gz).status, 0);
      }
    };
    if (!c.indexed.empty()) {
      write_file(dir.file("t.vcf"), c.indexed);
      ASSERT_EQ(run_shell("bgzip -f " + dir.file("t.vcf")).status, 0);
      index();
    }
    // The data is written in place; the index stays.
    std::string joined = "rm -f " + gz;
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      const std::string piece = dir.file("p" + std::to_string(k));
      write_file(piece, c.pieces[k]);
      joined += " && bgzip -c " + piece + " >> " + gz;
    }
    ASSERT_EQ(run_shell(joined).status, 0);
    if (c.indexed.empty()) index();
    std::string message;
    size_t n = 0;
    try {
      n = readAll(gz, {"chr1", "chr2", "chr3"});
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    if (c.message.empty()) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(n, 2700u);
      continue;
    }
    char why[512];
    snprintf(why, sizeof why, c.message.c_str(), gz.c_str());
    EXPECT_EQ(message, "Error: Corrupted index for " + gz + ": " + why + "; index the file again\n");
  }
}

}  // namespace

namespace {

// The linear indexes the Java tools write point the bins before a file's
// first record at the start of the file: readers start there, skip the
// header lines and read the right records. An index pointing into a line,
// or past the first record, is still refused.
TEST(VCFCacheIndexFit, LinearIndexBinsBeforeTheFirstRecordMayPointIntoTheHeader) {
  tuneCache();
  TempDir dir;
  const std::string head = vidx_test::vcfHeader({{"chr1", 600000}, {"chr2", 600000}});
  // chr1 begins in bin 2 of 8000 bases, with a deletion reaching back into
  // the windows of the bins before it.
  std::string body = "chr1\t20001\t.\tA\tT\t50\tPASS\tEND=30000;TXT=long\n";
  for (int i = 1; i < 300; ++i)
    body += "chr1\t" + std::to_string(20001 + 97 * i) + "\t.\tA\tT\t50\tPASS\tTXT=" + std::to_string(i) + "\n";
  body += vidx_test::vcfBody("chr2", 200, 400, 5);
  const std::string text = head + body;
  const std::string path = dir.file("t.vcf");
  write_file(path, text);
  const int64_t first = static_cast<int64_t>(head.size());
  const int64_t second = static_cast<int64_t>(text.find('\n', head.size()) + 1);
  const std::string older = "the index of another file or of an older version of this one";
  struct Case {
    const char* what;
    int64_t leading;    // where the bins before the first record point
    bool throughFirst;  // and the first record's own bin
    bool fits;
  } cases[] = {
      {"at the start of the file", 0, false, true},
      {"at the start of the file, the first record's bin too", 0, true, true},
      {"at a header line", static_cast<int64_t>(head.find("##INFO")), false, true},
      {"at the first record", first, false, true},
      {"inside a header line", 5, false, false},
      {"inside the first record", first + 4, false, false},
      {"at the second record", second, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vidx_test::writeTribbleIdx(path, 8000, c.leading, c.throughFirst);
    if (!c.fits) {
      std::string message;
      try {
        VCFCache cache(path.c_str(), GenomeIndex::Param{"vcf", false, false, false});
      } catch (const RuntimeError& e) {
        message = e.what();
      }
      EXPECT_EQ(message, "Error: Corrupted index for " + path + ": " + path +
                             ".idx does not begin at or before the first record of the file: it is " + older +
                             "; index the file again\n");
      continue;
    }
    // Each window from a fresh reader, so that each starts at its first bin.
    for (const Region& r : {Region{"chr1", 0, 16000}, Region{"chr1", 0, 20500}, Region{"chr1", 9000, 24000},
                            Region{"chr1", 16500, 40000}, Region{"chr1", 0, 600000}, Region{"chr2", 0, 600000}}) {
      SCOPED_TRACE(r.text());
      VCFCache cache(path.c_str(), GenomeIndex::Param{"vcf", false, false, false});
      cache.setContig(r.contig.c_str());
      cache.advance(r.start, r.end);
      std::vector<const VCFEvent*> got;
      cache.fetch(r.start, r.end, got);
      std::vector<std::string> want;
      for (const std::string& line : vidx_test::overlapFilter(text, r)) want.push_back(keyOf(line));
      std::vector<std::string> keys;
      for (const VCFEvent* e : got) keys.push_back(keyOf(*e));
      EXPECT_EQ(keys, want);
    }
  }
}

}  // namespace
