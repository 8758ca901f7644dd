// Sharded VCF and gVCF writes against unsharded ones, judged by bcftools,
// bgzip and tabix.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "io/iohandle.h"
#include "support/gq_block_test_util.h"
#include "support/process.h"
#include "support/test_pool.h"
#include "support/vcf_index_test_util.h"
#include "vcf/gvcf_writer.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_line_record.h"
#include "vcf/vcf_writer.h"

namespace {

struct Line {
  std::string contig, text;
  uint32_t start, end;
};

std::vector<Line> dataLines(const std::string& text) {
  std::vector<Line> out;
  for (const std::string& l : vidx_test::splitLines(text)) {
    Line x;
    if (l[0] == '#' || !vidx_test::lineExtent(l, x.contig, x.start, x.end)) continue;
    x.text = l + "\n";
    out.push_back(x);
  }
  return out;
}

// Writes the records of each contig as `shards` pieces cut at equal seams,
// the pieces written on `threads` threads and merged in genome order.
void writeSharded(const std::string& out, const std::string& headerText, const std::vector<Line>& lines,
                  const std::vector<std::pair<std::string, uint32_t>>& contigs, int shards, int threads,
                  thread_coop* pool, const std::string& tmp) {
  VCFHeader header;
  size_t pos = 0;
  ASSERT_TRUE(header.read(headerText, pos));
  VCFWriter w("test", GenomeIndex::Param{"vcf", false, false, false});
  w.open(out.c_str());
  w.writeHeader(header);
  if (pool) w.setAsync(pool);
  struct Piece {
    std::string contig, path;
    uint32_t from, to;
    VCFWriter::Result result;
  };
  std::vector<std::unique_ptr<Piece>> pieces;
  for (const auto& [contig, length] : contigs)
    for (int s = 0; s < shards; ++s) {
      auto p = std::make_unique<Piece>();
      p->contig = contig;
      p->from = static_cast<uint32_t>(uint64_t(length) * s / shards);
      p->to = static_cast<uint32_t>(uint64_t(length) * (s + 1) / shards);
      p->path = tmp + "/piece" + std::to_string(pieces.size()) + (out.size() > 3 && out.substr(out.size() - 3) == ".gz" ? ".vcf.gz" : ".vcf");
      pieces.push_back(std::move(p));
    }
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::unique_ptr<VCFWriter> c(w.clone());
      if (pool) c->setAsync(pool);
      for (size_t i = t; i < pieces.size(); i += threads) {
        Piece& p = *pieces[i];
        c->open(p.path.c_str());
        c->beginContig(p.contig.c_str());
        for (const Line& l : lines)
          if (l.contig == p.contig && l.start >= p.from && l.start < p.to) {
            EXPECT_EQ(c->handle()->write(l.text.data(), l.text.size()), static_cast<ssize_t>(l.text.size()));
            c->asyncCache.add(l.start, l.end);
          }
        c->endContig(&p.result);
        c->close();
      }
    });
  for (std::thread& t : workers) t.join();
  for (auto& p : pieces) {
    w.mergeTempFile(&p->result, p->path.c_str());
    remove(p->path.c_str());
  }
  w.close();
}

TEST(VCFWriterTest, ShardedEqualsUnsharded) {
  if (!(have_tool("bcftools") && have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  std::vector<std::pair<std::string, uint32_t>> contigs = {{"chr1", 900000}, {"chr2", 500000}, {"chrE", 10000}};
  std::string head = vidx_test::vcfHeader(contigs);
  std::string body = vidx_test::vcfBody("chr1", 2500, 300, 5) + vidx_test::vcfBody("chr2", 800, 500, 8);
  std::vector<Line> lines = dataLines(body);
  TempDir dir;
  TestPool pool(3);
  write_file(dir.file("ref.vcf"), head + body);
  std::string want = run_shell("bcftools view -H " + dir.file("ref.vcf")).out;
  ASSERT_FALSE(want.empty());
  struct Case {
    const char* out;
    int shards, threads;
    bool async;
  } cases[] = {
      {"one.vcf.gz", 1, 1, false}, {"four.vcf.gz", 7, 4, false}, {"eight.vcf.gz", 16, 8, true},
      {"async.vcf.gz", 4, 4, true}, {"plain.vcf", 5, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out = dir.file(c.out);
    writeSharded(out, head, lines, contigs, c.shards, c.threads, c.async ? &pool.pool : nullptr, dir.path());
    EXPECT_EQ(run_shell("bcftools view -H " + out).out, want);
    bool gz = std::string(c.out).find(".gz") != std::string::npos;
    if (gz) {
      EXPECT_EQ(run_shell("bgzip -t " + out).status, 0);
      EXPECT_EQ(run_shell("tabix -l " + out).out, "chr1\nchr2\n");
      for (const vidx_test::Region& r : {vidx_test::Region{"chr1", 0, 5000}, {"chr1", 300000, 302000},
                                        {"chr2", 100000, 180000}, {"chr2", 499000, 500000}}) {
        SCOPED_TRACE(r.text());
        std::vector<std::string> got = vidx_test::splitLines(run_shell("tabix " + out + " " + r.text()).out);
        EXPECT_EQ(got, vidx_test::overlapFilter(body, r));
      }
    } else {
      std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(out.c_str(), GenomeIndex::Param{"vcf", false, false, false}));
      ASSERT_TRUE(idx->load(out.c_str()));
      vidx_test::Region r{"chr1", 300000, 302000};
      EXPECT_EQ(vidx_test::indexQuery(out, *idx, r), vidx_test::overlapFilter(body, r));
    }
  }
}

// A writer that hands compression back to its own thread in the middle of a
// contig goes on indexing each record at once: the index still answers as
// tabix's does, and nothing waits for a pool that no longer compresses.
TEST(VCFWriterTest, AsyncTurnedOffMidContigKeepsIndexing) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  std::vector<std::pair<std::string, uint32_t>> contigs = {{"chr1", 900000}};
  std::string head = vidx_test::vcfHeader(contigs);
  std::string body = vidx_test::vcfBody("chr1", 3000, 250, 9);
  std::vector<Line> lines = dataLines(body);
  TempDir dir;
  std::string out = dir.file("switch.vcf.gz");
  {
    TestPool pool(3);
    VCFHeader header;
    size_t pos = 0;
    ASSERT_TRUE(header.read(head, pos));
    VCFWriter w("test", GenomeIndex::Param{"vcf", false, false, false});
    w.open(out.c_str());
    w.writeHeader(header);
    w.setAsync(&pool.pool);
    ASSERT_TRUE(w.asyncCache.async());
    w.beginContig("chr1");
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i == lines.size() / 2) {
        w.setAsync(nullptr);
        EXPECT_FALSE(w.asyncCache.async());
      }
      ASSERT_EQ(w.handle()->write(lines[i].text.data(), lines[i].text.size()),
                static_cast<ssize_t>(lines[i].text.size()));
      w.asyncCache.add(lines[i].start, lines[i].end);
    }
    w.closeContig();
    w.close();
  }
  for (const vidx_test::Region& r : {vidx_test::Region{"chr1", 0, 5000}, {"chr1", 370000, 380000},
                                    {"chr1", 700000, 760000}}) {
    SCOPED_TRACE(r.text());
    EXPECT_EQ(vidx_test::splitLines(run_shell("tabix " + out + " " + r.text()).out),
              vidx_test::overlapFilter(body, r));
  }
}

// A record that starts before the one indexed before it ends the writing
// with both positions, whether it goes back on its contig, returns to a
// contig the output has left or stands on a contig the list puts earlier,
// and with compression on the writer's thread or on a pool: no index is
// saved over such a file.
TEST(VCFWriterTest, RecordsOutOfOrderEndTheWriting) {
  const std::vector<std::pair<std::string, uint32_t>> contigs = {{"chr1", 900000}, {"chr2", 900000}, {"chr3", 900000}};
  const std::string head = vidx_test::vcfHeader(contigs);
  struct Record {
    std::string contig;
    uint32_t pos;  // 1-based
  };
  struct Case {
    const char* what;
    std::vector<Record> records;
    std::string fault;  // what the message names, empty when the records are in order
  } cases[] = {
      {"in order, a position repeated", {{"chr1", 100}, {"chr1", 100}, {"chr1", 900}, {"chr3", 5}}, ""},
      {"back on its contig", {{"chr1", 100}, {"chr1", 900}, {"chr1", 899}}, "chr1:899 after chr1:900"},
      {"back to a contig left", {{"chr1", 100}, {"chr2", 50}, {"chr1", 5000}}, "chr1:5000 after chr2:50"},
      {"on an earlier contig", {{"chr2", 100}, {"chr1", 7}}, "chr1:7 after chr2:100"},
      // A contig the list lacks has no place in it: only leaving it and
      // coming back is out of order.
      {"a contig the list lacks between two it has", {{"chr1", 100}, {"chrX", 5}, {"chr2", 10}}, ""},
      {"back to a contig the list lacks", {{"chrX", 100}, {"chr1", 5}, {"chrX", 200}}, "chrX:200 after chr1:5"},
  };
  TempDir dir;
  TestPool pool(3);
  for (const bool async : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (async ? " (async)" : ""));
      const std::string out = dir.file(async ? "async.vcf.gz" : "sync.vcf.gz");
      std::string message;
      {
        VCFHeader header;
        size_t pos = 0;
        ASSERT_TRUE(header.read(head, pos));
        VCFWriter w("test", GenomeIndex::Param{"vcf", false, false, false});
        w.open(out.c_str());
        w.setContigs(header.getContigMap().begin()->second);
        w.writeHeader(header);
        if (async) w.setAsync(&pool.pool);
        try {
          std::string contig;
          for (const Record& r : c.records) {
            if (r.contig != contig) {
              if (!contig.empty()) w.closeContig();
              w.beginContig(r.contig.c_str());
              contig = r.contig;
            }
            const std::string line = r.contig + "\t" + std::to_string(r.pos) + "\t.\tA\tC\t1\tPASS\tDP=1\n";
            ASSERT_EQ(w.handle()->write(line.data(), line.size()), static_cast<ssize_t>(line.size()));
            w.asyncCache.add(r.pos - 1, r.pos);
          }
          w.closeContig();
          w.close();
        } catch (const RuntimeError& e) {
          message = e.what();
        }
      }
      if (c.fault.empty()) {
        EXPECT_EQ(message, "");
        EXPECT_TRUE(std::filesystem::exists(out + ".tbi"));
      } else {
        EXPECT_EQ(message, "Error: test: Records out of order in " + out + ": " + c.fault + "; no index written\n");
        EXPECT_FALSE(std::filesystem::exists(out + ".tbi"));
      }
      std::remove(out.c_str());
      std::remove((out + ".tbi").c_str());
    }
}

TEST(VCFWriterTest, WholeFileMerge) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  TempDir dir;
  std::string head = vidx_test::vcfHeader({{"chr1", 900000}, {"chr2", 900000}});
  auto make = [&](const std::string& name, const std::string& body, const std::string& extra = "") {
    write_file(dir.file(name), extra + head + body);
    run_shell("bgzip -f " + dir.file(name) + " && tabix -f -p vcf " + dir.file(name) + ".gz");
    return dir.file(name) + ".gz";
  };
  std::string a = make("a.vcf", "chr1\t100\t.\tA\tC\t1\tPASS\tDP=1\nchr1\t500\t.\tA\tC\t1\tPASS\tDP=1\n");
  std::string b = make("b.vcf", "chr1\t900\t.\tA\tC\t1\tPASS\tDP=1\nchr2\t5\t.\tA\tC\t1\tPASS\tDP=1\n");
  std::string overlap = make("o.vcf", "chr1\t300\t.\tA\tC\t1\tPASS\tDP=1\n");
  std::string again = make("r.vcf", "chr1\t9000\t.\tA\tC\t1\tPASS\tDP=1\n");
  std::string empty = make("e.vcf", "");
  // The command-line line may differ between inputs; any other line may not.
  std::string cmdline = make("c.vcf", "chr2\t50\t.\tA\tC\t1\tPASS\tDP=1\n", "##QuillmarCommandLine.x=<ID=x>\n");
  std::string other = make("h.vcf", "chr2\t50\t.\tA\tC\t1\tPASS\tDP=1\n", "##source=elsewhere\n");
  std::string second = make("s.vcf", "chr2\t5\t.\tA\tC\t1\tPASS\tDP=1\n");
  std::string three = make("t.vcf", "chr1\t100\t.\tA\tC\t1\tPASS\tDP=1\nchr1\t500\t.\tA\tC\t1\tPASS\tDP=1\n"
                                    "chr1\t900\t.\tA\tC\t1\tPASS\tDP=1\n");
  // A file as `bcftools view -i` leaves it: a FILTER line after the first
  // line and its own lines before the column line; the command-line line,
  // passed over by the check, still counts for the line numbers.
  const std::string pass = "##FILTER=<ID=PASS,Description=\"All filters passed\">";
  std::string filteredHead = head;
  filteredHead.insert(filteredHead.find('\n') + 1, "##QuillmarCommandLine.x=<ID=x>\n" + pass + "\n");
  filteredHead.insert(filteredHead.find("#CHROM"), "##bcftools_viewVersion=1.16\n##bcftools_viewCommand=view\n");
  write_file(dir.file("f.vcf"), filteredHead + "chr2\t50\t.\tA\tC\t1\tPASS\tDP=1\n");
  run_shell("bgzip -f " + dir.file("f.vcf") + " && tabix -f -p vcf " + dir.file("f.vcf") + ".gz");
  const std::string filtered = dir.file("f.vcf") + ".gz";
  // The two INFO lines the other way round.
  const std::string end = "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n",
                    txt = "##INFO=<ID=TXT,Number=1,Type=String,Description=\"Padding\">\n";
  std::string swappedHead = head;
  swappedHead.replace(swappedHead.find(end), end.size() + txt.size(), txt + end);
  write_file(dir.file("w.vcf"), swappedHead + "chr2\t50\t.\tA\tC\t1\tPASS\tDP=1\n");
  run_shell("bgzip -f " + dir.file("w.vcf") + " && tabix -f -p vcf " + dir.file("w.vcf") + ".gz");
  const std::string swapped = dir.file("w.vcf") + ".gz";
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::string error;  // the input named in the message, empty for success
    int records;
    std::string why = "";  // what the message adds after "out of order", or after the header's refusal
  } cases[] = {
      {"in order", {a, empty, b, cmdline}, "", 5},
      {"all empty", {empty, empty}, "", 0},
      {"overlap", {a, overlap}, overlap, 0, ": chr1:300 after chr1:500 of " + a},
      {"inconsistent header", {a, other}, "header", 0, "its line 1, ##source=elsewhere, is not in file " + a},
      {"a line only the first file has", {other, a}, "header", 0,
       "line 1 of file " + other + ", ##source=elsewhere, is missing from it"},
      {"a filtered file before a piece", {filtered, second}, "header", 0,
       "line 3 of file " + filtered + ", " + pass + ", is missing from it"},
      {"a piece before a filtered file", {a, filtered}, "header", 0,
       "its line 3, " + pass + ", is not in file " + a},
      {"header lines in another order", {a, swapped}, "header", 0,
       "its line 4, " + txt.substr(0, txt.size() - 1) + ", is line 5 of file " + a},
      {"repeated contig", {a, b, again}, again, 0},
      {"a file given twice", {a, a}, a, 0, ": chr1:100 after chr1:500 of " + a},
      // Named by the last record the first copy wrote, not the first one
      // after the second copy's start.
      {"a file of three records given twice", {three, three}, three, 0, ": chr1:100 after chr1:900 of " + three},
      // Each file's index lists only the contigs it has records of: the
      // header tells that chr1 comes first.
      {"files out of the header's contig order", {second, a}, "order", 0,
       "Error: merge: Records out of order in M: chr1:100 after chr2:5; no index written\n"},
  };
  // Callers merge whole files through the gVCF writer, which must refuse
  // the same sets.
  for (const bool gvcf : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (gvcf ? " (gVCF writer)" : ""));
    std::string out = dir.file("m.vcf.gz");
    std::remove(out.c_str());
    std::remove((out + ".tbi").c_str());
    std::string message;
    try {
      std::unique_ptr<VCFWriter> w = gvcf ? std::make_unique<GVCFWriter>("merge", GenomeIndex::Param{"vcf", false, false, false})
                                          : std::make_unique<VCFWriter>("merge", GenomeIndex::Param{"vcf", false, false, false});
      w->open(out.c_str());
      for (const std::string& in : c.inputs) w->merge(in.c_str());
      w->close();
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    if (c.error == "header") {
      EXPECT_EQ(message, "Error: merge: Inconsistent header in file " + c.inputs.back() + ": " + c.why + "\n");
      continue;
    }
    if (c.error == "order") {
      EXPECT_EQ(message, std::regex_replace(c.why, std::regex("M"), out));
      EXPECT_FALSE(std::filesystem::exists(out + ".tbi"));
      continue;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(message, "Error: merge: Input file " + c.error + " out of order" + c.why + "\n");
      EXPECT_FALSE(std::filesystem::exists(out + ".tbi"));
      continue;
    }
    EXPECT_EQ(message, "");
    ProcessResult v = run_shell("bcftools view -h " + out + " | grep -c '^##contig'");
    EXPECT_EQ(v.out, "2\n");  // the header is there even when every input is empty
    EXPECT_EQ(vidx_test::splitLines(run_shell("bgzip -dc " + out + " | grep -v '^#'").out).size(),
              static_cast<size_t>(c.records));
  }
}

// A whole-file merge writes the line it is given into its output's header,
// before the column line, in place of the first input's line of that kind;
// the inputs' lines of that kind may differ.
TEST(VCFWriterTest, WholeFileMergeWritesItsOwnMergeLine) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  TempDir dir;
  const std::string head = vidx_test::vcfHeader({{"chr1", 900000}, {"chr2", 900000}});
  auto make = [&](const std::string& name, const std::string& body, const std::string& line) {
    std::string text = head;
    text.insert(text.find("#CHROM"), line);
    write_file(dir.file(name), text + body);
    run_shell("bgzip -f " + dir.file(name) + " && tabix -f -p vcf " + dir.file(name) + ".gz");
    return dir.file(name) + ".gz";
  };
  const std::string a = make("a.vcf", "chr1\t100\t.\tA\tC\t1\tPASS\tDP=1\n",
                             "##QuillmarCommandLine.m.merge=<ID=m.merge,First=\"chr1:1\",Last=\"chr1:900000\">\n"),
                    b = make("b.vcf", "chr2\t5\t.\tA\tC\t1\tPASS\tDP=1\n", "");
  const std::string line = "##QuillmarCommandLine.m.merge=<ID=m.merge,First=\"chr1:1\",Last=\"chr2:900000\">\n";
  for (const bool gvcf : {false, true}) {
    SCOPED_TRACE(gvcf ? "gVCF writer" : "VCF writer");
    const std::string out = dir.file(gvcf ? "g.vcf.gz" : "v.vcf.gz");
    std::unique_ptr<VCFWriter> w = gvcf ? std::make_unique<GVCFWriter>("m", GenomeIndex::Param{"vcf", false, false, false})
                                        : std::make_unique<VCFWriter>("m", GenomeIndex::Param{"vcf", false, false, false});
    w->open(out.c_str());
    w->setMergeLine(line);
    w->merge(a.c_str());
    w->merge(b.c_str());
    w->close();
    const std::string text = run_shell("bgzip -dc " + out).out;
    EXPECT_EQ(text.substr(0, text.find("chr1\t100")), head.substr(0, head.find("#CHROM")) + line +
                                                       head.substr(head.find("#CHROM")));
  }
}

// Plain pieces indexed by the Java tools, whose bins before a file's first
// record point at its start, merge as pieces with the system's own index
// do: the header once, then every record once, and an index that answers
// as a scan does.
TEST(VCFWriterTest, WholeFileMergeOfPiecesWithTheJavaToolsIndex) {
  TempDir dir;
  const std::string head = vidx_test::vcfHeader({{"chr1", 900000}, {"chr2", 900000}});
  std::string first, second;
  for (int i = 0; i < 40; ++i) first += "chr1\t" + std::to_string(20001 + 300 * i) + "\t.\tA\tC\t1\tPASS\tDP=1\n";
  for (int i = 0; i < 40; ++i) second += "chr2\t" + std::to_string(9001 + 500 * i) + "\t.\tA\tC\t1\tPASS\tDP=1\n";
  const std::vector<std::string> pieces = {dir.file("a.vcf"), dir.file("b.vcf")};
  write_file(pieces[0], head + first);
  write_file(pieces[1], head + second);
  for (const std::string& p : pieces) vidx_test::writeTribbleIdx(p, 8000, 0);
  const std::string out = dir.file("m.vcf");
  VCFWriter w("merge", GenomeIndex::Param{"vcf", false, false, false});
  w.open(out.c_str());
  for (const std::string& p : pieces) w.merge(p.c_str());
  w.close();
  const std::string text = read_file(out);
  EXPECT_EQ(text, head + first + second);
  std::unique_ptr<GenomeIndex> index = GenomeIndex::create(out.c_str(), GenomeIndex::Param{"vcf"});
  ASSERT_TRUE(index->load(out.c_str()));
  for (const vidx_test::Region& r : {vidx_test::Region{"chr1", 0, 25000}, vidx_test::Region{"chr1", 30000, 900000},
                                     vidx_test::Region{"chr2", 0, 12000}}) {
    SCOPED_TRACE(r.text());
    EXPECT_EQ(vidx_test::indexQuery(out, *index, r), vidx_test::overlapFilter(text, r));
  }
}

// A merge input whose linear index was made for another file is named as
// such by the VCF and the gVCF merge alike, not as an index that cannot be
// read; an input without an index still is.
TEST(VCFWriterTest, WholeFileMergeNamesAnIndexOfAnotherFile) {
  TempDir dir;
  const std::string head = vidx_test::vcfHeader({{"chr1", 900000}});
  const std::string piece = dir.file("a.vcf"), other = dir.file("b.vcf"), bare = dir.file("c.vcf");
  write_file(piece, head + "chr1\t100\t.\tA\tC\t1\tPASS\tDP=1\n");
  write_file(other, head + "chr1\t100\t.\tA\tC\t1\tPASS\tDP=1\nchr1\t900\t.\tA\tC\t1\tPASS\tDP=1\n");
  write_file(bare, head + "chr1\t100\t.\tA\tC\t1\tPASS\tDP=1\n");
  vidx_test::writeTribbleIdx(other, 8000);
  ASSERT_EQ(run_shell("cp " + other + ".idx " + piece + ".idx").status, 0);
  const std::string size = std::to_string(read_file(other).size()), real = std::to_string(read_file(piece).size());
  for (bool gvcf : {false, true}) {
    SCOPED_TRACE(gvcf ? "gVCF" : "VCF");
    for (const std::string& in : {piece, bare}) {
      std::string message;
      try {
        std::unique_ptr<VCFWriter> w;
        if (gvcf) w = std::make_unique<GVCFWriter>("merge", GenomeIndex::Param{"vcf", false, false, false});
        else w = std::make_unique<VCFWriter>("merge", GenomeIndex::Param{"vcf", false, false, false});
        w->open(dir.file("m.vcf").c_str());
        w->merge(in.c_str());
      } catch (const RuntimeError& e) {
        message = e.what();
      }
      if (in == bare) {
        EXPECT_EQ(message, "Error: merge: Failed to load index for file " + bare + ": a plain VCF is merged through "
                           "its linear index " + bare + ".idx, which the driver writes beside it, and there is none; "
                           "compress it with bgzip and index it with tabix -p vcf\n");
        continue;
      }
      EXPECT_EQ(message, "Error: merge: Corrupted index for " + piece + ": " + piece + ".idx was made for a file of " +
                             size + " bytes, the file has " + real +
                             ": it is the index of another file or of an older version of this one; index the file "
                             "again\n");
    }
  }
}

// "-" writes to standard output and leaves no index file behind.
TEST(VCFWriterTest, StandardOutput) {
  TempDir dir;
  std::vector<std::pair<std::string, uint32_t>> contigs = {{"chr1", 90000}};
  std::string head = vidx_test::vcfHeader(contigs);
  std::string body = vidx_test::vcfBody("chr1", 300, 200, 4);
  std::string captured = dir.file("stdout.txt");
  fflush(stdout);
  int saved = dup(1);
  FILE* f = fopen(captured.c_str(), "w");
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), 1);
  fclose(f);
  writeSharded("-", head, dataLines(body), contigs, 3, 2, nullptr, dir.path());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out = read_file(captured);
  ASSERT_GT(out.size(), body.size());
  EXPECT_EQ(out.substr(out.size() - body.size()), body);
  EXPECT_EQ(run_shell("ls " + dir.path()).out, "stdout.txt\n");
  EXPECT_NE(access("-.idx", F_OK), 0);
  EXPECT_NE(access("-.tbi", F_OK), 0);
}

// A gVCF block of one GQ band cut by a shard seam comes out as one record;
// different bands give two records, the second starting where the first ends.
TEST(GVCFWriterTest, BlockJoinedAcrossSeam) {
  if (!have_tool("bcftools")) GTEST_SKIP();
  TempDir dir;
  const std::string headText = test_gvcf_header({{"chr1", 1000}});
  auto block = test_gq_block;
  struct Case {
    const char* what;
    int bandB;
    std::vector<std::string> want;  // CHROM POS END of each record
  } cases[] = {
      {"same band", 20, {"chr1\t101\t200"}},
      {"other band", 40, {"chr1\t101\t150", "chr1\t151\t200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VCFHeader header;
    size_t pos = 0;
    ASSERT_TRUE(header.read(headText, pos));
    std::string out = dir.file("g.vcf.gz");
    GVCFWriter w("gvcf", GenomeIndex::Param{"vcf", false, false, false});
    w.open(out.c_str());
    w.writeHeader(header);
    for (int piece = 0; piece < 2; ++piece) {
      std::unique_ptr<VCFWriter> cl(w.clone());
      std::string path = dir.file("p" + std::to_string(piece) + ".vcf.gz");
      cl->open(path.c_str());
      cl->beginContig("chr1");
      GVCFWriter::Result r;
      cl->endContig(&r);
      cl->close();
      if (piece == 0) {
        r.head.start = r.head.end = 100;
        r.tail = block(100, 150, 20, {0, 30, 300});
      } else {
        r.head = block(150, 200, c.bandB, {0, 20, 400});
        r.tail.start = r.tail.end = 200;
      }
      w.mergeTempFile(&r, path.c_str());
    }
    w.close();
    std::string got = run_shell("bcftools query -f '%CHROM\\t%POS\\t%INFO/END\\n' " + out).out;
    std::string want;
    for (const std::string& l : c.want) want += l + "\n";
    EXPECT_EQ(got, want);
    if (c.want.size() == 1) {
      EXPECT_EQ(run_shell("bcftools query -f '[%PL]\\n' " + out).out, "0,20,300\n");
    }
  }
}

}  // namespace
