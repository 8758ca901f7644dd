// CRAM through the driver: CRAM inputs read wherever a BAM is taken, region
// reading through their .crai, and ReadWriter writing CRAM with its indexes
// in parallel. samtools is the oracle for the records, the files and the
// indexes; records are compared with their tags as a set.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/cram_fixture.h"
#include "support/process.h"
#include "support/sam_compare.h"

namespace {

using samcmp::same_records;

const std::string kDriver = QM_DRIVER_PATH;

std::string q(const std::string& s) { return "'" + s + "'"; }

bool file_exists(const std::string& path) { return run_shell("test -e " + q(path)).status == 0; }

// The odd-case reads (mates, clips, indels, splices, unmapped reads, many
// short contigs) through calmd into a BAM, and CRAMs samtools writes of it.
class CramRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_tool("samtools")) return;
    dir = new TempDir();
    std::string sam = cramfix::make_odd_cases(*dir);
    ref = dir->file("ref.fa");
    bam = dir->file("odd.bam");
    // The driver wants every read in a read group of the header.
    ASSERT_EQ(run_shell("samtools faidx " + q(ref) + " && samtools calmd -b " + q(sam) + " " + q(ref) +
                        " 2>/dev/null | samtools addreplacerg -m overwrite_all -r '@RG\\tID:all\\tSM:s' -o " + q(bam) +
                        " - && samtools index " + q(bam))
                  .status,
              0);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  }

  // samtools' CRAM of the fixture with its output options, indexed.
  static std::string samtools_cram(const std::string& name, const std::string& options) {
    std::string out = dir->file(name + ".cram"), cmd = "samtools view -C --no-PG -T " + q(ref) + " -o " + q(out);
    std::istringstream in(options);
    std::string o;
    while (std::getline(in, o, ',')) cmd += " --output-fmt-option " + o;
    ProcessResult r = run_shell(cmd + " " + q(bam) + " && samtools index " + q(out));
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
    return out;
  }
  static std::string view(const std::string& args) {
    ProcessResult r = run_shell("samtools view " + args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r.out;
  }
  static ProcessResult driver(const std::string& words) { return run_shell(q(kDriver) + " " + words + " 2>&1"); }
  static ProcessResult read_writer(const std::string& driverWords, const std::string& input, const std::string& out,
                                   const std::string& algoWords = "") {
    return run_shell(q(kDriver) + " -r " + q(ref) + " -i " + q(input) + " " + driverWords +
                     " --algo ReadWriter " + algoWords + " " + q(out));
  }

  static TempDir* dir;
  static std::string ref, bam;
  TempDir work;
};

TempDir* CramRun::dir = nullptr;
std::string CramRun::ref, CramRun::bam;

const char* const kShapes[] = {"-t 1", "-t 4", "-t 8", "-t 4 --traverse_param 1000/100"};

// Regions at container and slice edges, on short contigs, a read over its
// contig's end, and the unmapped reads.
const char* const kRegions[] = {"chr1", "chr1:1-200", "chr1:2500-3100", "chr1:5990-6000", "chr2:100-300",
                                "short0", "short0:30-60", "short5", "short11:1-1000"};

TEST_F(CramRun, InputsGiveTheRecordsSamtoolsReads) {
  const char* matrix[] = {"version=3.0", "version=2.1", "version=3.0,seqs_per_slice=100,slices_per_container=3",
                          "version=3.0,multi_seq_per_slice=1", "version=3.0,use_bzip2=1,use_lzma=1"};
  for (const char* options : matrix) {
    SCOPED_TRACE(options);
    const std::string cram = samtools_cram("in" + std::to_string(&options - matrix), options);
    const std::string want = view("-T " + q(ref) + " " + q(cram));
    for (const char* shape : kShapes) {
      SCOPED_TRACE(shape);
      const std::string out = work.file("o.bam");
      ProcessResult r = read_writer(shape, cram, out);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(same_records(view(q(out)), want));
    }
  }
}

TEST_F(CramRun, CramAndBamInputsTogetherGiveTheMergedRecords) {
  const std::string cram = samtools_cram("half", "version=3.0");
  const std::string out = work.file("o.bam");
  ProcessResult r = run_shell(q(kDriver) + " -t 4 -r " + q(ref) + " -i " + q(cram) + " -i " + q(bam) +
                              " --algo ReadWriter " + q(out));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string merged = work.file("m.bam");
  ASSERT_EQ(run_shell("samtools merge -c -p -f --reference " + q(ref) + " " + q(merged) + " " + q(cram) + " " + q(bam)).status, 0);
  EXPECT_TRUE(same_records(view(q(out)), view(q(merged))));
}

TEST_F(CramRun, ReadOptions) {
  const std::string cram = samtools_cram("opts", "version=3.0");
  const std::string wrong = work.file("wrong.fa");
  // A base of chr1 under reads.
  ASSERT_TRUE(cramfix::write_changed_reference(ref, read_file(ref).find('\n') + 1 + 61 * 40 + 7, wrong));
  struct Case {
    const char* name;
    std::string reference;
    const char* options;
    const char* samtools;  // its view options; null: the run must fail
    const char* message;
  } cases[] = {
      {"decode_md=0", ref, "decode_md=0", "--input-fmt-option decode_md=0", nullptr},
      {"ignore_md5 over a wrong reference", wrong, "ignore_md5=1", "--input-fmt-option ignore_md5=1", nullptr},
      {"unknown keys", ref, "decode_md=0,foo=1,bar", nullptr, "cram_read_options: Unknown option keys: bar, foo"},
      {"a wrong reference", wrong, "", nullptr, "md5sum reference mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = work.file("o.bam");
    ProcessResult r = run_shell(q(kDriver) + " -t 2 -r " + q(c.reference) + " -i " + q(cram) +
                                (*c.options ? std::string(" --cram_read_options ") + c.options : "") +
                                " --algo ReadWriter " + q(out) + " 2>&1");
    if (!c.samtools) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_records(view(q(out)), view(std::string(c.samtools) + " -T " + q(c.reference) + " " + q(cram))));
  }
  // The read help comes first, and nothing ran.
  ProcessResult r = driver("-r " + q(ref) + " -i " + q(cram) + " --cram_read_options decode_md=0,foo=1,bar --algo ReadWriter " +
                           q(work.file("x.bam")));
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.out.find("supported cram read options"), r.out.find("Unknown option keys"));
}

TEST_F(CramRun, OpeningFailures) {
  const std::string cram = samtools_cram("noidx", "version=3.0");
  const std::string bare = work.file("bare.cram");
  ASSERT_EQ(run_shell("cp " + q(cram) + " " + q(bare)).status, 0);
  struct Case {
    const char* name;
    std::string words;
    std::string message;
  } cases[] = {
      {"no index", "-r " + q(ref) + " -i " + q(bare), "Failed to load index file " + bare + ".crai"},
      {"no reference", "-i " + q(cram), "cram input needs reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = driver(c.words + " --algo ReadWriter " + q(work.file("o.bam")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// An index file of no bytes is damaged whichever kind it is and whichever
// algo reads through it: never a CRAM without reads and a run that ends 0.
TEST_F(CramRun, AnEmptyIndexIsRefusedAsDamagedByEveryAlgo) {
  const std::string cram = samtools_cram("emptyidx", "version=3.0");
  struct Index {
    const char* suffix;
  } indexes[] = {{".crai"}, {".bai"}};
  struct Algo {
    const char* words;
  } algos[] = {{"ReadWriter OUT.bam"}, {"WgsMetricsAlgo OUT.txt"}, {"Haplotyper OUT.vcf.gz"}};
  for (const Index& index : indexes) {
    SCOPED_TRACE(index.suffix);
    TempDir d;
    const std::string in = d.file("in.cram");
    ASSERT_EQ(run_shell("cp " + q(cram) + " " + q(in) + " && : > " + q(in + index.suffix)).status, 0);
    for (const Algo& algo : algos) {
      SCOPED_TRACE(algo.words);
      std::string words = algo.words;
      words.replace(words.find("OUT"), 3, d.file("out"));
      ProcessResult r = driver("-t 2 -r " + q(ref) + " -i " + q(in) + " --algo " + words);
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("Failed to read index file " + in + index.suffix + ", corrupted/truncated file at offset 0"),
                std::string::npos)
          << r.out;
    }
  }
}

// Inputs that cannot be read say why: the reference that does not match,
// the CRAM version this reader lacks, a file that is no CRAM.
TEST_F(CramRun, UnreadableInputsSayWhatIsWrong) {
  const std::string cram = samtools_cram("why", "version=3.0");
  const std::string v31 = samtools_cram("why31", "version=3.1");
  const std::string changed = work.file("changed.fa"), all_n = work.file("n.fa");
  // A base of chr1 under reads; then every base of every contig an N.
  ASSERT_TRUE(cramfix::write_changed_reference(ref, read_file(ref).find('\n') + 1 + 61 * 40 + 7, changed));
  ASSERT_EQ(run_shell("sed '/^>/!s/[ACGTacgt]/N/g' " + q(ref) + " > " + q(all_n) + " && samtools faidx " + q(all_n)).status, 0);
  const std::string empty = work.file("empty.cram"), text = work.file("text.cram");
  ASSERT_EQ(run_shell(": > " + q(empty) + " && echo 'not a cram' > " + q(text)).status, 0);
  struct Case {
    const char* name;
    std::string input, reference, message;
  } cases[] = {
      {"a changed reference base", cram, changed, "reference mismatch on contig chr1 at "},
      {"an all-N reference", cram, all_n, "the reference's MD5 does not match the CRAM's"},
      {"CRAM 3.1", v31, ref,
       "Failed to open cram file " + v31 + ": unsupported CRAM version 3.1, versions 1.x, 2.x and 3.0 are read"},
      {"an empty .cram", empty, ref, "Failed to open cram file " + empty + ": the file is empty, not a CRAM file"},
      {"text named .cram", text, ref,
       "Failed to open cram file " + text + ": not a CRAM file, it does not start with \"CRAM\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = driver("-t 2 -r " + q(c.reference) + " -i " + q(c.input) +
                             " --algo ReadWriter " + q(work.file("o.bam")));
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("corrupted or truncated"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Failed to load index"), std::string::npos) << r.out;
  }
}

// A CRAM without its end-of-file container was most likely cut short: the
// run reads what is there after one warning naming the file, however many
// readers open it.
TEST_F(CramRun, AMissingEndOfFileContainerIsWarnedOnce) {
  const std::string cram = samtools_cram("noeof", "version=3.0,seqs_per_slice=100");
  const std::string cut = work.file("cut.cram");
  ASSERT_EQ(run_shell("head -c -38 " + q(cram) + " > " + q(cut) + " && cp " + q(cram + ".crai") + " " + q(cut + ".crai")).status, 0);
  const std::string warning = "Warning: " + cut + " has no CRAM end-of-file container, the file is probably truncated";
  struct Case {
    std::string input, shape;
    size_t warnings;
  } cases[] = {{cram, "-t 1", 0}, {cut, "-t 1", 1}, {cut, "-t 8 --traverse_param 1000/100", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.shape);
    const std::string out = work.file("o.bam");
    ProcessResult r = driver(c.shape + " -r " + q(ref) + " -i " + q(c.input) + " --algo ReadWriter " + q(out));
    ASSERT_EQ(r.status, 0) << r.out;
    size_t n = 0;
    for (size_t at = r.out.find("end-of-file container"); at != std::string::npos;
         at = r.out.find("end-of-file container", at + 1))
      ++n;
    EXPECT_EQ(n, c.warnings) << r.out;
    if (c.warnings) {
      EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
    }
    EXPECT_TRUE(same_records(view(q(out)), view("-T " + q(ref) + " " + q(cram))));
  }
}

TEST_F(CramRun, RegionsThroughTheIndexGiveTheReadsSamtoolsGives) {
  const char* matrix[] = {"version=3.0,seqs_per_slice=100,slices_per_container=3", "version=3.0,multi_seq_per_slice=1",
                          "version=2.1"};
  for (const char* options : matrix) {
    SCOPED_TRACE(options);
    const std::string cram = samtools_cram("reg" + std::to_string(&options - matrix), options);
    for (const char* region : kRegions) {
      SCOPED_TRACE(region);
      const std::string out = work.file("o.bam");
      ProcessResult r = read_writer("-t 2 --interval " + std::string(region), cram, out);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(same_records(view(q(out)), view("-T " + q(ref) + " " + q(cram) + " " + region)));
    }
  }
}

// Slices stored as holding several contigs that hold one are relabelled by
// the reader that decodes them for a region; eight walkers reading such a
// file at once, over small shards, each get samtools' reads.
TEST_F(CramRun, SingleContigSlicesOfSeveralReadInParallelRegions) {
  const std::string cram = samtools_cram("multi1", "version=3.0,seqs_per_slice=60,multi_seq_per_slice=1");
  const char* regions[] = {"chr1:100-900,chr1:2000-4000,chr2:1-2500,chr2:4000-6000,short3",
                           "chr1,chr2,short0,short7", "chr2:2990-3010,short11"};
  for (const char* region : regions) {
    SCOPED_TRACE(region);
    std::string spaced = region;
    for (char& ch : spaced)
      if (ch == ',') ch = ' ';
    const std::string want = view("-M -T " + q(ref) + " " + q(cram) + " " + spaced);
    ASSERT_FALSE(want.empty());
    for (const char* shape : {"-t 8", "-t 8 --traverse_param 1000/100"}) {
      SCOPED_TRACE(shape);
      const std::string out = work.file("o.bam");
      ProcessResult r = read_writer(std::string(shape) + " --interval " + region, cram, out);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(same_records(view(q(out)), want));
    }
  }
}

// What samtools reads of `cram` in every region, through whatever index
// sits beside it.
std::string regions_through(const std::string& cram, const std::string& ref) {
  std::string all;
  for (const char* region : kRegions)
    all += std::string("# ") + region + "\n" +
           run_shell("samtools view -T " + q(ref) + " " + q(cram) + " " + region + " 2>&1").out;
  return all;
}

TEST_F(CramRun, OutputIsIdenticalRunToRunAndIndexedAsSamtoolsIndexesIt) {
  const std::string want = view(q(bam));
  std::string first_records;
  for (const char* shape : kShapes) {
    SCOPED_TRACE(shape);
    const std::string out = work.file("out.cram");
    ProcessResult r = read_writer(shape, bam, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_shell("samtools quickcheck " + q(out)).status, 0);
    const std::string got = view("-T " + q(ref) + " " + q(out));
    EXPECT_TRUE(same_records(got, want));
    if (first_records.empty()) first_records = got;
    EXPECT_EQ(got, first_records);
    // Our .crai answers the regions as samtools' own .crai of the same file.
    const std::string ours = regions_through(out, ref);
    const std::string theirs_dir = work.file("theirs");
    ASSERT_EQ(run_shell("mkdir -p " + q(theirs_dir) + " && cp " + q(out) + " " + q(theirs_dir) +
                        "/out.cram && samtools index " + q(theirs_dir + "/out.cram"))
                  .status,
              0);
    EXPECT_EQ(ours, regions_through(theirs_dir + "/out.cram", ref));
    // The same command again gives the same bytes.
    const std::string cram_bytes = read_file(out), crai_bytes = read_file(out + ".crai"),
                      bai_bytes = read_file(out + ".bai");
    ProcessResult r2 = read_writer(shape, bam, out);
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_TRUE(read_file(out) == cram_bytes);
    EXPECT_TRUE(read_file(out + ".crai") == crai_bytes);
    EXPECT_TRUE(read_file(out + ".bai") == bai_bytes);
  }
  EXPECT_EQ(run_shell("ls " + q(work.path()) + " | grep -c _").out, "0\n");
}

// The bytes of a CRAM output after its header container, and its .crai with
// the container offsets counted from there: the header holds the command
// line, whose thread count and shard size differ from run to run.
std::string data_and_index(const std::string& cram) {
  ProcessResult r = run_shell("o=$(gzip -dc " + q(cram + ".crai") + " | awk 'NR==1||$4<m{m=$4} END{print m}') && "
                              "tail -c +$((o+1)) " + q(cram) + " | od -An -tx1 | md5sum && gzip -dc " +
                              q(cram + ".crai") + " | awk -v o=$o '{$4-=o; print}'");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The containers and the index are the same at every thread count, with
// the default shards and with small ones (many shards, each starting from
// the first shard's method statistics once its containers are big enough
// to keep them), as a BAM's blocks are.
TEST_F(CramRun, OutputBytesAreTheSameAtEveryThreadCount) {
  struct Shape {
    const char* driver;
    const char* algo;
  } shapes[] = {
      {"", ""},
      {" --traverse_param 1000/100", ""},
      {" --traverse_param 2500/250", "--cram_write_options reads_per_slice=40"},
      {" --traverse_param 1000/100 --interval chr1:500-5000,chr2,short3", "--cram_write_options reads_per_slice=20"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(std::string(shape.driver) + " " + shape.algo);
    std::string first;
    for (const char* threads : {"-t 1", "-t 4", "-t 8"}) {
      SCOPED_TRACE(threads);
      const std::string out = work.file("det.cram");
      ProcessResult r = read_writer(threads + std::string(shape.driver), bam, out, shape.algo);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string got = data_and_index(out);
      if (first.empty()) first = got;
      EXPECT_EQ(got, first);
    }
  }
}

TEST_F(CramRun, IndexFilesFollowTheFormatSwitchAndTheIndexName) {
  struct Case {
    const char* name;
    const char* env;
    const char* algo;
    std::vector<std::string> present, absent;
    const char* message;  // a failure
  } cases[] = {
      {"default", "", "", {".crai", ".bai"}, {}, nullptr},
      {"crai", "CRAM_INDEX_OUTPUT_FORMAT=crai", "", {".crai"}, {".bai"}, nullptr},
      {"bai", "CRAM_INDEX_OUTPUT_FORMAT=bai", "", {".bai"}, {".crai"}, nullptr},
      {"none", "CRAM_INDEX_OUTPUT_FORMAT=NONE", "", {}, {".crai", ".bai"}, nullptr},
      {"unknown", "CRAM_INDEX_OUTPUT_FORMAT=xyz", "", {}, {}, "Unknown env CRAM_INDEX_OUTPUT_FORMAT val xyz"},
      {"named crai", "CRAM_INDEX_OUTPUT_FORMAT=bai", "--cram_write_options output_index_file=IDX.crai", {}, {".crai", ".bai"}, nullptr},
      {"named bai", "", "--cram_write_options output_index_file=IDX.bai", {}, {".crai", ".bai"}, nullptr},
      {"named idx", "", "--cram_write_options output_index_file=IDX.idx", {}, {}, "Invalid cram index file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string out = d.file("o.cram");
    std::string algo = c.algo;
    size_t at = algo.find("IDX");
    if (at != std::string::npos) algo.replace(at, 3, d.file("named"));
    ProcessResult r = run_shell(std::string(c.env) + " " + q(kDriver) + " -t 2 -r " + q(ref) + " -i " + q(bam) +
                                " --algo ReadWriter " + algo + " " + q(out) + " 2>&1");
    if (c.message) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    for (const std::string& s : c.present) EXPECT_TRUE(file_exists(out + s)) << s;
    for (const std::string& s : c.absent) EXPECT_FALSE(file_exists(out + s)) << s;
    if (at != std::string::npos) {
      const std::string suffix = algo.substr(algo.rfind('.'));
      const std::string named = d.file("named") + suffix;
      ASSERT_TRUE(file_exists(named));
      // The named index, beside the file as its only index, serves region
      // reads (a .bai through the BAI view).
      ASSERT_EQ(run_shell("cp " + q(named) + " " + q(out + suffix)).status, 0);
      const std::string part = d.file("part.bam");
      ProcessResult p = read_writer("-t 2 --interval chr2:100-300", out, part);
      ASSERT_EQ(p.status, 0) << p.err;
      EXPECT_TRUE(same_records(view(q(part)), view(q(bam) + " chr2:100-300")));
    }
  }
}

TEST_F(CramRun, BaiViewServesRegionsWhenChosen) {
  // Our output carries both indexes; the switches pick the .bai.
  const std::string out = work.file("both.cram");
  ProcessResult w = read_writer("-t 4", bam, out);
  ASSERT_EQ(w.status, 0) << w.err;
  struct Case {
    const char* env;
  } cases[] = {{""}, {"cram_index_crai_first=0"}, {"cram_index_crai_first=0 cram_bai_query_merge=1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    for (const char* region : {"chr1:2500-3100", "short5", "chr2"}) {
      SCOPED_TRACE(region);
      const std::string part = work.file("part.bam");
      ProcessResult r = run_shell(std::string(c.env) + " " + q(kDriver) + " -t 2 -r " + q(ref) + " -i " + q(out) +
                                  " --interval " + region + " --algo ReadWriter " + q(part));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(same_records(view(q(part)), view(q(bam) + " " + region)));
    }
  }
}

TEST_F(CramRun, WriteOptions) {
  struct Case {
    const char* options;
    const char* check;     // shell test on $F (the output) that must pass
    const char* message;   // a failure
  } cases[] = {
      {"compressor=bzip2+lzma", "samtools view -T REF $F >/dev/null", nullptr},
      {"compressor=gzip+rans", "samtools view -T REF $F >/dev/null", nullptr},
      {"compressor=zstd", nullptr, "cram_write_options: Invalid compressor value zstd"},
      {"version=2.1", "test \"$(od -An -tu1 -j4 -N2 $F | tr -s ' ')\" = ' 2 1'", nullptr},
      {"version=3.0", "test \"$(od -An -tu1 -j4 -N2 $F | tr -s ' ')\" = ' 3 0'", nullptr},
      {"version=1.0", nullptr, "cram_write_options: Invalid version value 1.0"},
      {"compressor=bzip2+rans,version=2.1", "samtools view -T REF $F >/dev/null", nullptr},
      {"embed_ref", "samtools view $F >/dev/null", nullptr},
      {"no_ref=1", "samtools view $F >/dev/null", nullptr},
      {"bases_per_container=1000", "test $(zcat $F.crai | awk '$1==0' | wc -l) -gt 20", nullptr},
      {"reads_per_slice=50,slices_per_container=2", "test $(zcat $F.crai | awk '$1==0 && $5>0' | wc -l) -gt 0", nullptr},
      {"foo=1", nullptr, "cram_write_options: Unknown option keys: foo"},
  };
  const std::string want = view(q(bam));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = work.file("w.cram");
    ProcessResult r = run_shell(q(kDriver) + " -t 4 -r " + q(ref) + " -i " + q(bam) + " --algo ReadWriter --cram_write_options " +
                                c.options + " " + q(out) + " 2>&1");
    if (c.message) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    std::string check = c.check;
    for (size_t p; (p = check.find("REF")) != std::string::npos;) check.replace(p, 3, q(ref));
    EXPECT_EQ(run_shell("F=" + q(out) + "; " + check).status, 0) << check;
    EXPECT_TRUE(same_records(view("-T " + q(ref) + " " + q(out)), want));
  }
}

TEST_F(CramRun, WriteFailuresEndWithTheirMessageAndNoParts) {
  // Without a reference there is no CRAM output.
  ProcessResult r = driver("-i " + q(bam) + " --algo ReadWriter " + q(work.file("x.cram")));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("CramWriter: cram output requires reference"), std::string::npos) << r.out;

  // A file size limit stops the output part way: never a success.
  for (const char* shape : {"-t 1", "-t 8"}) {
    SCOPED_TRACE(shape);
    TempDir d;
    const std::string out = d.file("o.cram");
    ProcessResult u = run_shell("mkdir " + q(d.file("tmp")) + " && trap '' XFSZ; ulimit -f 40; " + q(kDriver) + " " + shape + " --temp_dir " + q(d.file("tmp")) +
                                " -r " + q(ref) + " -i " + q(bam) + " --algo ReadWriter " + q(out) + " 2>&1");
    EXPECT_NE(u.status, 0) << u.out;
    EXPECT_NE(u.out.find("File too large"), std::string::npos) << u.out;
  }
}

// Small slices make many containers per shard, so that each walker's
// reader decodes several of them ahead on the pool: whole files, default
// and small shards, and intervals that start and stop inside containers
// give samtools' records.
TEST_F(CramRun, ManyContainersReadAheadGiveTheRecordsSamtoolsReads) {
  const char* matrix[] = {"version=3.0,seqs_per_slice=20", "version=3.0,seqs_per_slice=15,slices_per_container=3"};
  const char* intervals[] = {"", "chr1:1234-4321", "chr2:777-5555,chr1:2500-2600", "chr1:3001-3002,chr2"};
  for (size_t m = 0; m < std::size(matrix); ++m) {
    SCOPED_TRACE(matrix[m]);
    const std::string cram = samtools_cram("many" + std::to_string(m), matrix[m]);
    ASSERT_GT(run_shell("gzip -dc " + q(cram + ".crai") + " | wc -l").out, "30");
    for (const char* interval : intervals) {
      SCOPED_TRACE(interval);
      std::string spaced = interval;
      for (char& ch : spaced)
        if (ch == ',') ch = ' ';
      const std::string want = view((*interval ? "-M -T " : "-T ") + q(ref) + " " + q(cram) + " " + spaced);
      ASSERT_FALSE(want.empty());
      for (const char* shape : {"-t 8", "-t 8 --traverse_param 1000/100", "-t 3 --traverse_param 2500/100"}) {
        SCOPED_TRACE(shape);
        const std::string out = work.file("o.bam");
        ProcessResult r = read_writer(std::string(shape) + (*interval ? std::string(" --interval ") + interval : ""),
                                      cram, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(same_records(view(q(out)), want));
      }
    }
  }
}

// What a failed run printed after its preamble, and how it ended.
std::string failure_of(const ProcessResult& r) {
  std::string told;
  std::istringstream in(r.out);
  bool after = false;
  for (std::string line; std::getline(in, line);) {
    if (after && line.rfind("progress", 0) != 0) told += line + "\n";
    after = after || line.rfind("algo:", 0) == 0;
  }
  return told + "status " + std::to_string(r.status);
}

// A damaged slice in the middle of the file, or a reference base that
// disagrees with a slice's checksum, ends the run with the same message
// and status whether its slice was read by the reader or decoded ahead.
TEST_F(CramRun, DamageInTheMiddleFailsAlikeAtEveryThreadCount) {
  const std::string cram = samtools_cram("dmg", "version=3.0,seqs_per_slice=20");
  const std::vector<std::vector<int64_t>> slices = cramfix::crai_slices(cram, 0);
  ASSERT_GT(slices.size(), 10u);
  const std::string bad = work.file("bad.cram");
  cramfix::write_flipped_copy(cram, slices[slices.size() / 2], bad);
  const std::string wrong = work.file("wrong.fa");
  // A base under reads in the middle of chr1.
  ASSERT_TRUE(cramfix::write_changed_reference(ref, read_file(ref).find('\n') + 1 + 61 * 50 + 3, wrong));

  struct Case {
    const char* name;
    std::string input, reference, message;
  } cases[] = {
      {"a flipped byte in a block", bad, ref, "Block CRC32 failure"},
      {"a reference base off", cram, wrong, "md5sum reference mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](const std::string& shape) {
      return failure_of(run_shell(q(kDriver) + " " + shape + " -r " + q(c.reference) + " -i " + q(c.input) +
                                  " --algo ReadWriter " + q(work.file("o.bam")) + " 2>&1"));
    };
    // A shard that starts inside the contig reaches the slice by a seek,
    // whose words differ from reading on into it: shards are left whole, so
    // that one thread and several read the slice the same way.
    for (const char* shape : {"", "--interval chr1", "--interval chr1:2000-5000"}) {
      SCOPED_TRACE(shape);
      const std::string alone = run(std::string("-t 1 ") + shape);
      EXPECT_NE(alone.find(c.message), std::string::npos) << alone;
      EXPECT_EQ(alone.find("status 0"), std::string::npos) << alone;
      EXPECT_EQ(run(std::string("-t 8 ") + shape), alone);
      EXPECT_EQ(run(std::string("-t 3 ") + shape), alone);
    }
  }
}

}  // namespace
