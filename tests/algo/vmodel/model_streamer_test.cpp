// The model-applying streamer on hand-written VCF streams: how it cuts
// windows and margins, that ring and block sizes change nothing, the input
// names it opens, its messages, and that a failing prediction ends the run
// with its message once every queued task has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/vmodel/model_streamer.h"
#include "algo/vmodel/vmodel_model_util.h"
#include "base/exception.h"
#include "support/process.h"
#include "support/temp_file_test_util.h"
#include "support/test_pool.h"
#include "support/vcf_faults.h"
#include "support/vcf_index_test_util.h"

using nlohmann::json;

namespace {

const char kHeader[] =
    "##fileformat=VCFv4.2\n##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"q\">\n"
    "##contig=<ID=chr1,length=200000>\n##contig=<ID=chr2,length=200000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";

std::string line(const std::string& contig, long pos, int qual, int gq, const std::string& ref = "A") {
  return contig + "\t" + std::to_string(pos) + "\t.\t" + ref + "\tG\t" + std::to_string(qual) + "\t.\tDP=" +
         std::to_string(gq / 2 + 3) + "\tGT:GQ\t0/1:" + std::to_string(gq) + "\n";
}

// Seeded records on two contigs, a deletion now and then.
std::string generated(unsigned seed, int perContig) {
  std::mt19937 rng(seed);
  std::string text = kHeader;
  for (const char* contig : {"chr1", "chr2"}) {
    long pos = 1;
    for (int i = 0; i < perContig; ++i) {
      pos += 1 + rng() % 120;
      text += line(contig, pos, 10 + static_cast<int>(rng() % 500), static_cast<int>(rng() % 99),
                   rng() % 8 == 0 ? "AT" : "A");
    }
  }
  return text;
}

std::string data_lines(const std::string& text) {
  std::string out;
  for (const std::string& l : vidx_test::splitLines(text))
    if (!l.empty() && l[0] != '#') out += l + "\n";
  return out;
}

// What the hook saw: one entry per predicted window.
struct SeenWindow {
  std::string contig;
  Locus begin, end;
  std::vector<Locus> starts;
  bool operator<(const SeenWindow& o) const {
    return std::tie(contig, begin) < std::tie(o.contig, o.begin);
  }
  bool operator==(const SeenWindow& o) const {
    return contig == o.contig && begin == o.begin && end == o.end && starts == o.starts;
  }
};
std::mutex gSeenLock;
std::vector<SeenWindow> gSeen;
Locus gThrowAt = 0xFFFFFFFFu;

// Records every window and scores nothing: each record of the window is
// written unscored (ML_PROB=0.00). Throws on the window that begins at gThrowAt.
void recordingHook(const char* contig, Locus begin, Locus end, const std::vector<const VCFEvent*>& records,
                   std::vector<DNAModelApply::Prediction>& out) {
  if (begin == gThrowAt) throw RuntimeError("planted failure");
  SeenWindow w{contig, begin, end, {}};
  for (size_t i = 0; i < records.size(); ++i) {
    w.starts.push_back(records[i]->start);
    if (records[i]->start >= begin && records[i]->start < end) out.emplace_back().index = static_cast<int32_t>(i);
  }
  std::lock_guard<std::mutex> lock(gSeenLock);
  gSeen.push_back(w);
}

class ModelStreamer : public TempFileTest {
 protected:
  void SetUp() override {
    gSeen.clear();
    gThrowAt = 0xFFFFFFFFu;
    json doc{{"model_ID", ""}, {"algo_name", "Ferrovan"}, {"algo_param", ""}, {"model_version", 20220301}};
    doc["SNP_features"] = {"QUAL", "GQ"};
    doc["INDEL_features"] = {"QUAL", "GQ"};
    doc["SNP_model"] = class_model_text(2, 0, 200, {0.7, 0.1, 0.1, 0.1}, {0.1, 0.3, 0.4, 0.2}, 1, 50);
    doc["INDEL_model"] = class_model_text(2, 0, 300, {0.6, 0.2, 0.1, 0.1}, {0.1, 0.5, 0.3, 0.1}, 1, 30);
    model_ = dir_.file("m.model");
    write_model_doc(model_, doc);
  }

  // Streams `input` (a name) into `out` with `slots` slots; the output's text.
  std::string stream(const std::string& input, const std::string& out, int slots, size_t blockSize = 0,
                     bool hook = false, int workers = 4) {
    TestPool pool(workers);
    DNAModelApply::Streamer s(input, out, model_, "DNAModelApply", "\"driver --algo DNAModelApply out\"");
    if (blockSize) s.blockSize = blockSize;
    if (hook) s.predictHook = recordingHook;
    s.run(&pool.pool, slots);
    s.close();
    return read_file(out);
  }

  // The message of the failure, after the streamer is gone.
  std::string failure(const std::string& input, const std::string& out, size_t blockSize = 0, bool hook = false,
                      int slots = 8) {
    try {
      stream(input, out, slots, blockSize, hook);
    } catch (const Exception& e) {
      return e.what();
    }
    return "no failure";
  }

  std::string model_;
};

TEST_F(ModelStreamer, WindowsAreTenThousandBasesWithMarginNeighbours) {
  const std::string in = write("w.vcf", std::string(kHeader) + line("chr1", 500, 300, 60) +
                                            line("chr1", 10000, 300, 60) + line("chr1", 10001, 300, 60) +
                                            line("chr1", 25000, 300, 60) + line("chr2", 5, 300, 60));
  std::string first;
  for (int slots : {1, 2, 64}) {
    SCOPED_TRACE(slots);
    gSeen.clear();
    const std::string text = stream(in, dir_.file("w" + std::to_string(slots) + ".vcf"), slots, 0, true);
    std::sort(gSeen.begin(), gSeen.end());
    const std::vector<SeenWindow> want = {{"chr1", 0, 10000, {499, 9999, 10000}},
                                          {"chr1", 10000, 20000, {9999, 10000}},
                                          {"chr1", 20000, 30000, {24999}},
                                          {"chr2", 0, 10000, {4}}};
    EXPECT_TRUE(gSeen == want);
    const std::vector<std::string> lines = vidx_test::splitLines(data_lines(text));
    EXPECT_EQ(lines.size(), 5u);
    for (const std::string& l : lines) EXPECT_NE(l.find(";ML_PROB=0.00\t"), std::string::npos) << l;
    // The records, not the header: its command-line line carries the time.
    if (first.empty()) first = data_lines(text);
    EXPECT_EQ(data_lines(text), first);
  }
}

// Ring sizes, block sizes (a contig switch in the middle of a block, a
// window's records over several blocks) and worker counts write the same.
TEST_F(ModelStreamer, RingAndBlockSizesWriteTheSameRecords) {
  const std::string text = generated(64, 3000);
  const std::string in = write("g.vcf", text);
  const std::string want = stream(in, dir_.file("ref.vcf"), 64);
  EXPECT_EQ(vidx_test::splitLines(data_lines(want)).size(), 6000u);
  EXPECT_NE(want.find("MLrejected"), std::string::npos);
  EXPECT_NE(want.find("\t.\tDP="), std::string::npos);
  EXPECT_NE(want.find("##QuillmarCommandLine.DNAModelApply=<ID=DNAModelApply,"), std::string::npos);
  struct Case {
    int slots;
    size_t block;
    int workers;
  };
  for (const Case& c : {Case{1, 0, 4}, Case{2, 0, 1}, Case{64, 4096, 4}, Case{1, 4096, 2}, Case{3, 700, 8}}) {
    SCOPED_TRACE(std::to_string(c.slots) + " slots, block " + std::to_string(c.block));
    const std::string got = stream(in, dir_.file("o.vcf"), c.slots, c.block, false, c.workers);
    EXPECT_EQ(vidx_test::splitLines(data_lines(got)), vidx_test::splitLines(data_lines(want)));
  }
  // The linear index of a plain output answers regions as a filter does.
  std::unique_ptr<GenomeIndex> index = GenomeIndex::create(dir_.file("ref.vcf").c_str(), GenomeIndex::Param{"vcf"});
  ASSERT_TRUE(index->load(dir_.file("ref.vcf").c_str()));
  for (const vidx_test::Region& r : {vidx_test::Region{"chr1", 0, 5000}, vidx_test::Region{"chr1", 9990, 10010},
                                     vidx_test::Region{"chr2", 50000, 120000}})
    EXPECT_EQ(vidx_test::indexQuery(dir_.file("ref.vcf"), *index, r), vidx_test::overlapFilter(want, r))
        << r.text();

  // Compressed in and out: with workers to spare the input is inflated and
  // the output compressed on the pool; the records and the index answers
  // stay those of the plain run.
  const std::string gz = dir_.file("g.vcf.gz");
  ASSERT_EQ(run_shell("bgzip -c " + in + " > " + gz).status, 0);
  if (!have_tool("tabix")) GTEST_SKIP() << "tabix missing";
  for (int workers : {1, 8}) {
    SCOPED_TRACE(std::to_string(workers) + " workers, compressed");
    const std::string out = dir_.file("o" + std::to_string(workers) + ".vcf.gz");
    stream(gz, out, 16, 4096, false, workers);
    EXPECT_EQ(vidx_test::splitLines(data_lines(run_shell("bgzip -dc " + out).out)),
              vidx_test::splitLines(data_lines(want)));
    for (const char* region : {"chr1:1-5000", "chr1:9991-10010", "chr2:50001-120000"})
      EXPECT_EQ(run_shell("tabix " + out + " " + region).out,
                run_shell("bgzip -c " + dir_.file("ref.vcf") + " > " + out + ".ref.gz && tabix -p vcf -f " + out +
                          ".ref.gz && tabix " + out + ".ref.gz " + region)
                    .out)
          << region;
  }
}

TEST_F(ModelStreamer, ReadsDescriptorsAndStandardInput) {
  const std::string text = generated(7, 400);
  const std::string plain = write("in.vcf", text);
  const std::string want = data_lines(stream(plain, dir_.file("want.vcf"), 8));
  const std::string gz = dir_.file("in.vcf.gz");
  ASSERT_EQ(run_shell("bgzip -c " + plain + " > " + gz).status, 0);
  for (const std::string& path : {plain, gz}) {
    SCOPED_TRACE(path);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string name = "&" + std::to_string(fd) + (path == gz ? ".gz" : "");
    EXPECT_EQ(data_lines(stream(name, dir_.file("fd.vcf"), 8)), want);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor left open";
  }
  // Standard input: descriptor 0 reads the file for the while.
  const int saved = ::dup(0);
  const int fd = ::open(plain.c_str(), O_RDONLY);
  ASSERT_GE(::dup2(fd, 0), 0);
  ::close(fd);
  const std::string got = data_lines(stream("", dir_.file("stdin.vcf"), 8));
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(got, want);
  EXPECT_NE(::fcntl(0, F_GETFD), -1);
}

TEST_F(ModelStreamer, HeaderOnlyInputGivesAValidEmptyOutput) {
  const std::string out = dir_.file("empty.vcf");
  const std::string text = stream(write("h.vcf", kHeader), out, 4);
  EXPECT_EQ(data_lines(text), "");
  EXPECT_NE(text.find("#CHROM\tPOS"), std::string::npos);
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools missing";
  EXPECT_EQ(run_shell("bcftools view -H " + out).out, "");
}

TEST_F(ModelStreamer, BadInputsFailWithTheirMessages) {
  const std::string good = line("chr1", 100, 300, 60) + line("chr1", 30000, 300, 60);
  std::string longLine = line("chr1", 40000, 300, 60);
  longLine.insert(longLine.find("DP="), std::string(1100 * 1024, 'x') + ";");
  struct Case {
    const char* label;
    std::string text;  // empty: the input does not exist
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing file", "", ": Failed to open vcf file " + dir_.file("nothing.vcf") + ": No such file or directory"},
      {"no column line", "##fileformat=VCFv4.2\n", "DNAModelApply: Failed to load vcf header: incomplete"},
      {"bad POS", std::string(kHeader) + good + "chr1\tx12\t.\tA\tG\t1\t.\t.\tGT\t0/1\n",
       "DNAModelApply: Corrupted vcf file " + dir_.file("bad.vcf") + ", line 10: POS is not a number from 0 to "
       "2147483647"},
      {"POS past its contig", std::string(kHeader) + good + line("chr1", 200002, 300, 60),
       "DNAModelApply: Corrupted vcf file " + dir_.file("bad.vcf") + ", line 10: POS lies past the end of the contig"},
      {"long line", std::string(kHeader) + good + longLine, "DNAModelApply: Very long line in vcf input"},
      {"contig comes back", std::string(kHeader) + good + line("chr2", 5, 300, 60) + line("chr1", 50000, 300, 60),
       "DNAModelApply: Unsorted vcf input at chr1:50000"},
      {"position goes back", std::string(kHeader) + good + line("chr1", 29999, 300, 60),
       "DNAModelApply: Unsorted vcf input at chr1:29999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string in = c.text.empty() ? dir_.file("nothing.vcf") : write("bad.vcf", c.text);
    const std::string message = failure(in, dir_.file("bad_out.vcf"));
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// The stream holds its input to the rules of the indexed readers: each
// fault of the table ends the run with the file, the line and the fault.
TEST_F(ModelStreamer, EveryFaultOfTheTableEndsTheRunWithItsLine) {
  const std::string valid = std::string(kHeader) + line("chr1", 100, 300, 60) + line("chr1", 30000, 300, 60);
  for (const vcffaults::Fault& f : vcffaults::faults()) {
    SCOPED_TRACE(f.name);
    const std::string text = f.plant(valid);
    const std::string in = write("fault.vcf", text);
    const std::string want = "DNAModelApply: " + vcffaults::refusal(f, in, text);
    std::string got = failure(in, dir_.file("fault_out.vcf"));
    if (!got.empty() && got.back() == '\n') got.pop_back();  // the driver ends every message's line
    EXPECT_EQ(got, "Error: " + want);
  }
}

// What the file's version allows, or the format frowns on but other
// readers take, is read, with one warning per header line it corrects,
// however often the file is read; the planted INFO entries and FORMAT keys
// are kept.
TEST_F(ModelStreamer, ToleratedHeaderLinesAreReadWithOneWarningEach) {
  using vcffaults::detail::fields;
  using vcffaults::detail::lines;
  const std::string valid = std::string(kHeader) + line("chr1", 100, 300, 60) + line("chr1", 30000, 300, 60);
  for (const vcffaults::Tolerated& t : vcffaults::tolerated()) {
    SCOPED_TRACE(t.name);
    const std::string text = t.plant(valid);
    const std::string in = write("tolerated.vcf", text);
    const std::vector<std::string> planted = fields(lines(text).back());
    if (planted[8] == ".") {
      // Read, but the model scores genotypes and a record without any has none.
      EXPECT_EQ(failure(in, dir_.file("tolerated_out.vcf")), "Error: DNAModelApply: Inconsistent ploidy at chr1:30000");
      continue;
    }
    ::testing::internal::CaptureStderr();
    std::string out;
    for (int pass = 0; pass < 2; ++pass) out = stream(in, dir_.file("tolerated_out.vcf"), 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(vidx_test::splitLines(data_lines(out)).size(), 2u);
    const std::vector<std::string> written = fields(lines(out).back());
    // Every item of the planted column `k` (separated by `sep`) is in the written one.
    auto kept = [&](size_t k, char sep) {
      std::stringstream items(planted[k]);
      for (std::string item; std::getline(items, item, sep);)
        EXPECT_NE((sep + written[k] + sep).find(sep + item + sep), std::string::npos) << item << "\n" << out;
    };
    kept(7, ';');
    kept(8, ':');
    for (const std::string& w : t.warnings) {
      const std::string want = "Warning: Header of vcf file " + in + ": " + w + "\n";
      const size_t at = err.find(want);
      EXPECT_NE(at, std::string::npos) << err;
      if (at != std::string::npos) {
        EXPECT_EQ(err.find(want, at + 1), std::string::npos) << err;
      }
    }
  }
}

// A file whose last line has no newline: a whole bgzip stream is read to
// its end, as other readers take it; plain text, where a line cut short
// looks the same, and a bgzip stream without its end-of-file block fail
// once every earlier record is written.
TEST_F(ModelStreamer, LastLineWithoutItsNewline) {
  std::string text = generated(3, 300);
  const std::string full = data_lines(stream(write("full.vcf", text), dir_.file("full_out.vcf"), 8));
  text.pop_back();  // no final newline
  struct Case {
    const char* name;
    int cut;              // bytes cut off the end of the bgzip file; -1: plain text
    const char* message;  // empty: every record is written
  } cases[] = {
      {"cut.vcf", -1, "its last line has no newline"},
      {"whole.vcf.gz", 0, ""},
      {"no_eof.vcf.gz", 28, "DNAModelApply: Truncated vcf input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = write(c.cut < 0 ? c.name : "t.vcf", text);
    if (c.cut >= 0) {
      ASSERT_EQ(run_shell("bgzip -c " + in + " > " + dir_.file(c.name) + " && truncate -s -" + std::to_string(c.cut) +
                          " " + dir_.file(c.name))
                    .status,
                0);
      in = dir_.file(c.name);
    }
    const std::string out = dir_.file("cut_out.vcf");
    std::vector<std::string> want = vidx_test::splitLines(full);
    if (!*c.message) {
      EXPECT_EQ(vidx_test::splitLines(data_lines(stream(in, out, 8))), want);
      continue;
    }
    const std::string message = failure(in, out);
    const std::string expected =
        c.cut < 0 ? "DNAModelApply: Truncated vcf file " + in + ": " + c.message : std::string(c.message);
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    want.pop_back();
    EXPECT_EQ(vidx_test::splitLines(data_lines(read_file(out))), want);
  }
}

// A window whose prediction throws ends the run with its message, whatever
// else is queued, and never hangs.
TEST_F(ModelStreamer, FailingPredictionEndsTheRun) {
  const std::string in = write("p.vcf", generated(11, 2000));
  for (int slots : {1, 64}) {
    SCOPED_TRACE(slots);
    gThrowAt = 20000;
    EXPECT_NE(failure(in, dir_.file("p_out.vcf"), 0, true, slots).find("planted failure"), std::string::npos);
  }
}

}  // namespace

namespace {

// A record the predictor itself refuses (a haploid genotype in a diploid
// stream), in the middle of windows scored together by one worker: the
// run ends with its message, and what was written is the windows before it,
// as a clean run writes them.
TEST_F(ModelStreamer, RefusedRecordEndsTheRunAfterTheWindowsBeforeIt) {
  const std::string clean = generated(21, 2000);
  std::vector<std::string> lines = vidx_test::splitLines(clean);
  size_t bad = 0, seen = 0;
  for (size_t i = 0; i < lines.size() && !bad; ++i)
    if (!lines[i].empty() && lines[i][0] != '#' && ++seen == 580) bad = i;
  ASSERT_NE(bad, 0u);
  const size_t gt = lines[bad].find("\tGT:GQ\t0/1:");
  ASSERT_NE(gt, std::string::npos);
  lines[bad].replace(gt, 11, "\tGT:GQ\t1:");
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const std::string pos = lines[bad].substr(5, lines[bad].find('\t', 5) - 5);
  const std::vector<std::string> want =
      vidx_test::splitLines(data_lines(stream(write("clean.vcf", clean), dir_.file("clean_out.vcf"), 64)));
  const std::string in = write("bad.vcf", text);
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    const std::string out = dir_.file("bad_out" + std::to_string(workers) + ".vcf");
    std::string message = "no failure";
    try {
      stream(in, out, 64, 0, false, workers);
    } catch (const Exception& e) {
      message = e.what();
    }
    EXPECT_NE(message.find("Inconsistent ploidy at chr1:" + pos), std::string::npos) << message;
    const std::vector<std::string> got = vidx_test::splitLines(data_lines(read_file(out)));
    // The windows up to the one whose margin holds the refused record.
    EXPECT_GT(got.size(), 100u);
    EXPECT_LT(got.size(), seen);
    ASSERT_LE(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
  }
}

}  // namespace
