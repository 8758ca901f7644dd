/*
 * Checks the CRAM writer by what comes back: records go from a BAM file into a CRAM file, are
 * decoded by samtools and in one test also by the project's own reader, and are compared with the
 * input. make_odd_set prepares awkward records together with their expected text, and
 * same_as_input compares after dropping the MD and NM tags that decoding added. Other tests drive
 * the descriptor calls directly, in the order open, options, reference, header, records, close.
 * The remaining ones compare output bytes across thread counts and look at refused input.
 */
#include "sam/cram/cram_encode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sam/cram/cram_headers.h"
#include "sam/cram/cram_int.h"
#include "sam/cram/cram_range.h"
#include "sam/cram/cram_sq.h"
#include "support/cram_fixture.h"
#include "support/cram_test_writer.h"
#include "support/process.h"
#include "support/sam_compare.h"

namespace {

using namespace samcmp;

// Binary mode, because this also loads whole CRAM files for the comparison byte by byte.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Records as the input holds them, with the MD and NM tags a reader adds to
// records that had none dropped from the decoded side: what must come back.
std::vector<Line> without_added_md_nm(const std::string& decoded, const std::string& input) {
  std::vector<Line> got = parse_sam(decoded), want = parse_sam(input);
  // Tag names seen in the input, looked up by a record's full set of fields. Input records with
  // identical fields share one entry, so a tag on one of them protects it on the others too.
  std::map<std::vector<std::string>, std::set<std::string>> keys;
  for (const Line& l : want) {
    std::set<std::string>& k = keys[l.fields];
    for (const auto& t : l.tags) k.insert(t.substr(0, 2));
  }
  for (Line& l : got) {
    // A decoded record that is not in the input gets an empty set here. It loses MD and NM, but
    // still fails the comparison through its fields.
    const std::set<std::string>& k = keys[l.fields];
    for (const char* tag : {"MD", "NM"}) {
      // A tag the input had is kept, so its value is still compared; a wrong MD or NM in the input
      // has to come back just as wrong.
      if (k.count(tag)) continue;
      for (auto it = l.tags.begin(); it != l.tags.end();)
        it = it->compare(0, 2, tag) == 0 ? l.tags.erase(it) : std::next(it);
    }
  }
  // Removing tags can change how lines compare, and the caller matches the two lists index by
  // index.
  std::sort(got.begin(), got.end());
  return got;
}

::testing::AssertionResult same_as_input(const std::string& decoded, const std::string& input) {
  // Sizes are compared before the loop, which uses an index of the first list on the second.
  std::vector<Line> a = without_added_md_nm(decoded, input), b = parse_sam(input);
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " records, input has " << b.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i]))
      return ::testing::AssertionFailure() << "\n decoded: " << describe(a[i]) << "\n input:   " << describe(b[i]);
  return ::testing::AssertionSuccess();
}

// An empty ref leaves out -T, which is how the BAM inputs are printed.
std::string samtools_records(const std::string& path, const std::string& ref) {
  ProcessResult r = run_shell("samtools view " + (ref.empty() ? std::string() : "-T " + ref + " ") + path);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Runs the project's own reader as a separate process, giving a second decoder beside samtools.
std::string our_records(const std::string& cram, const std::string& ref) {
  ProcessResult r = run_process({QM_CRAM_TO_SAM, "-r", ref, cram});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// ref.fa with its index and in.bam (sorted) from SAM text under dir.
std::string make_bam(const TempDir& dir, const std::string& sam_path) {
  // Expects ref.fa to be in dir already. The index made here is needed later, when the reference
  // is opened.
  std::string bam = dir.file("in.bam");
  ProcessResult r = run_shell("samtools faidx " + dir.file("ref.fa") + " && samtools sort -o " + bam + " " + sam_path);
  EXPECT_EQ(r.status, 0) << r.err;
  return bam;
}

// The odd-case data set plus records whose MD or NM are not what a reader
// regenerates, one with the right values, and an RG naming no @RG line.
struct OddSet {
  std::string ref, bam, sam;  // sam: the input's records as samtools prints them
};

OddSet make_odd_set(const TempDir& dir) {
  std::string path = cramfix::make_odd_cases(dir);
  std::string text = read_all(path);
  std::string ref = read_all(dir.file("ref.fa"));
  std::string chr1;
  {
    std::istringstream in(ref);
    std::string line;
    // Skips the first name line; the loop then joins the sequence lines up to the next '>', so
    // chr1 has to be the first contig in the file.
    std::getline(in, line);
    while (std::getline(in, line) && line[0] != '>') chr1 += line;
  }
  // Offset 499 counts from 0 and is position 500 in SAM, the position given to every added record.
  std::string seq = chr1.substr(499, 30);
  std::string mism = seq;
  // The replacement depends on the base found, so the read differs from the reference whatever
  // that base is.
  mism[10] = mism[10] == 'A' ? 'C' : 'A';
  std::string adjacent = seq;
  adjacent[10] = adjacent[10] == 'A' ? 'C' : 'A';
  adjacent[11] = adjacent[11] == 'G' ? 'T' : 'G';
  std::string with_n = seq;
  with_n[10] = 'N';
  // 2S10M2I10M3D8M at 500: clipped bases, an insertion and a deletion.
  std::string indel = "TT" + chr1.substr(499, 10) + "GT" + chr1.substr(509, 10) + chr1.substr(522, 8);
  struct Extra {
    const char* name;
    std::string seq, tags;
    std::string cigar = "30M";
  };
  // In md_indel the 20 matches run across the insertion, which MD does not show; then come the
  // three deleted bases and 8 more matches. NM is 2 inserted plus 3 deleted bases, or 5. In
  // md_adjacent the 0 separates two neighbouring mismatches: 10 + 1 + 0 + 1 + 18 = 30.
  std::vector<Extra> extras = {
      {"md_indel", indel, "\tMD:Z:20^" + chr1.substr(519, 3) + "8\tNM:i:5", "2S10M2I10M3D8M"},
      {"md_adjacent", adjacent,
       "\tMD:Z:10" + std::string(1, seq[10]) + "0" + std::string(1, seq[11]) + "18\tNM:i:2"},
      {"md_n_read", with_n, "\tMD:Z:10" + std::string(1, seq[10]) + "19\tNM:i:1"},
      {"md_wrong", seq, "\tMD:Z:29A0\tNM:i:0"},
      {"nm_wrong", seq, "\tMD:Z:30\tNM:i:4"},
      {"md_right", mism, "\tMD:Z:10" + std::string(1, seq[10]) + "19\tNM:i:1"},
      {"md_only", mism, "\tMD:Z:10" + std::string(1, seq[10]) + "19"},
      {"nm_typed", seq, "\tNM:i:0\tXq:Z:x"},
      {"rg_unknown", seq, "\tRG:Z:no_such_group\tMD:Z:0A29"},
  };
  for (const auto& e : extras)
    text += std::string(e.name) + "\t0\tchr1\t500\t60\t" + e.cigar + "\t*\t0\t0\t" + e.seq + "\t" +
            std::string(e.seq.size(), 'I') + e.tags + "\n";
  write_file(path, text);
  OddSet s;
  s.ref = dir.file("ref.fa");
  s.bam = make_bam(dir, path);
  // The expected text is printed from the BAM file by samtools, so both sides of the later
  // comparison have gone through the same formatting.
  s.sam = samtools_records(s.bam, "");
  return s;
}

TEST(CramEncode, RoundTripThroughSamtoolsAndOurReaderOverTheOptionMatrix) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  OddSet set = make_odd_set(dir);
  struct Case {
    const char* label;
    cramwrite::Options options;
  };
  const Case cases[] = {
      {"3.0 defaults", {}},
      {"2.1 defaults", {{"version", "2.1"}}},
      {"2.0 written as 2.1", {{"version", "2.0"}}},
      {"no_ref", {{"no_ref", "1"}}},
      {"no_ref 2.1", {{"version", "2.1"}, {"no_ref", "1"}}},
      {"embed_ref", {{"embed_ref", "1"}}},
      {"embed_ref 2.1", {{"version", "2.1"}, {"embed_ref", "1"}}},
      {"level 0", {{"compression_level", "0"}}},
      {"level 1", {{"compression_level", "1"}}},
      {"level 5", {{"compression_level", "5"}}},
      {"level 9", {{"compression_level", "9"}}},
      {"use_bzip2", {{"use_bzip2", "1"}}},
      {"use_lzma", {{"use_lzma", "1"}}},
      {"use_rans=0", {{"use_rans", "0"}}},
      {"100 per slice, 3 slices", {{"reads_per_slice", "100"}, {"slices_per_container", "3"}}},
      {"multi_ref_per_slice=1", {{"multi_ref_per_slice", "1"}}},
      {"multi_ref_per_slice=1 2.1", {{"version", "2.1"}, {"multi_ref_per_slice", "1"}}},
      {"multi_ref_per_slice=0", {{"multi_ref_per_slice", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out = dir.file("out.cram");
    // An ASSERT, since all cases share out.cram: after a failed write the checks below could be
    // reading the file of the case before.
    ASSERT_EQ(cramwrite::write_cram(set.bam, set.ref, out, c.options), "");
    ProcessResult qc = run_shell("samtools quickcheck " + out);
    EXPECT_EQ(qc.status, 0) << qc.err;
    EXPECT_TRUE(same_as_input(samtools_records(out, set.ref), set.sam));
    EXPECT_TRUE(same_as_input(our_records(out, set.ref), set.sam));
  }
}

// Names the tags literally, so this check does not lean on the filtering in without_added_md_nm. A
// writer that dropped MD:Z:29A0 and left it to the reader would get the regenerated value back
// instead.
TEST(CramEncode, TagsTheDecoderWouldNotRegenerateComeBackUnchanged) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  OddSet set = make_odd_set(dir);
  std::string out = dir.file("out.cram");
  ASSERT_EQ(cramwrite::write_cram(set.bam, set.ref, out), "");
  std::string decoded = samtools_records(out, set.ref);
  struct Case {
    const char* name;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"md_wrong", {"MD:Z:29A0", "NM:i:0"}},
      {"nm_wrong", {"MD:Z:30", "NM:i:4"}},
      {"rg_unknown", {"RG:Z:no_such_group", "MD:Z:0A29"}},
      {"nm_typed", {"NM:i:0", "Xq:Z:x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = false;
    for (const Line& l : parse_sam(decoded)) {
      if (l.fields[0] != c.name) continue;
      found = true;
      for (const auto& t : c.tags) EXPECT_TRUE(l.tags.count(t)) << t << " missing from " << describe(l);
    }
    // Without this a record missing from the output would pass, as its tags would never be looked
    // at.
    EXPECT_TRUE(found);
  }
}

TEST(CramEncode, DescriptorWritesLeftoverContainersAtFlushAndClose) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 250);
  std::string bam = dir.file("in.bam");
  ASSERT_EQ(run_shell("samtools faidx " + ds.ref_path + " && samtools view -b -o " + bam + " " + ds.sam_path).status, 0);
  // Records added one by one, containers completed and encoded in place,
  // the last one written by cram_flush and then by cram_close.
  std::unique_ptr<BAMHandle> in(BAMHandle::open(bam.c_str(), nullptr, false));
  FAHandle fa(ds.ref_path.c_str());
  CramRef* ref = CramRef::acquire(&fa);
  std::string out = dir.file("out.cram");
  cram_descriptor* fd = cram_open_path(out.c_str(), "wb", nullptr);
  ASSERT_NE(fd, nullptr);
  // Has to be set before the first record. With one slice per container, the flush after record
  // 100 finds 60 records complete and 40 left over; the remaining 150 make two full containers and
  // leave 30 for cram_close.
  ASSERT_EQ(cram_set_option(fd, CRAM_OPT_SEQS_PER_SLICE, 60), 0);
  cram_fd_set_ref_handle(fd, ref);
  cram_sam_header* h = cram_sam_header_parse(in->header()->text, (size_t)in->header()->l_text);
  ASSERT_EQ(cram_sam_header_write(fd, h), 0);
  // Starts as null and is reused by bam_read1 for each record, so it is freed once, after the
  // loop.
  bam1_t* b = nullptr;
  int n = 0;
  while (in->bam_read1(b) > 0) {
    ASSERT_EQ(cram_put_record(fd, b), 0);
    if (++n == 100) {
      ASSERT_EQ(cram_flush(fd), 0);
    }
  }
  bam_record_free(b);
  ASSERT_EQ(cram_close(fd), 0);
  // Comes after cram_close, because the descriptor uses the reference until its last container has
  // been encoded.
  CramRef::release(&fa);
  EXPECT_EQ(run_shell("samtools quickcheck " + out).status, 0);
  std::string input = samtools_records(bam, "");
  EXPECT_TRUE(same_as_input(samtools_records(out, ds.ref_path), input));
}

TEST(CramEncode, SameRecordsGiveTheSameBytesOnOneThreadAndOnEight) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  OddSet set = make_odd_set(dir);
  // Small containers of at most 100 records, so that the threads have several to work on at once
  // and could finish them out of order.
  const cramwrite::Options options = {{"reads_per_slice", "50"}, {"slices_per_container", "2"}};
  std::string a = dir.file("a.cram"), b = dir.file("b.cram"), c = dir.file("c.cram");
  ASSERT_EQ(cramwrite::write_cram(set.bam, set.ref, a, options, 0), "");
  ASSERT_EQ(cramwrite::write_cram(set.bam, set.ref, b, options, 8), "");
  // A second run on eight threads, to catch output that depends on how the threads happened to be
  // scheduled.
  ASSERT_EQ(cramwrite::write_cram(set.bam, set.ref, c, options, 8), "");
  std::string x = read_all(a);
  EXPECT_GT(x.size(), 1000u);
  // EXPECT_TRUE on the comparison keeps a failure from printing two binary files.
  EXPECT_TRUE(x == read_all(b));
  EXPECT_TRUE(x == read_all(c));
}

TEST(CramEncode, RefusedOptionsAndTagsThatCannotBeDescribed) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 20);
  std::string sam = read_all(ds.sam_path);
  struct Case {
    const char* label;
    std::string extra_tag;  // appended to every record
    cramwrite::Options options;
    std::string error;
  };
  // Options take effect in the order given, and the error names the one that was refused. For
  // embed_ref and forced multi-reference that is whichever comes second, so both orders are tried.
  const Case cases[] = {
      {"version 1.0", "", {{"version", "1.0"}}, "option refused: version=1.0"},
      {"version 1.1", "", {{"version", "1.1"}}, "option refused: version=1.1"},
      {"embed_ref then forced multi-reference", "", {{"embed_ref", "1"}, {"multi_ref_per_slice", "1"}},
       "option refused: multi_ref_per_slice=1"},
      {"forced multi-reference then embed_ref", "", {{"multi_ref_per_slice", "1"}, {"embed_ref", "1"}},
       "option refused: embed_ref=1"},
  };
  std::string bam = dir.file("in.bam");
  ASSERT_EQ(run_shell("samtools faidx " + ds.ref_path + " && samtools view -b -o " + bam + " " + ds.sam_path).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cramwrite::write_cram(bam, ds.ref_path, dir.file("out.cram"), c.options), c.error);
  }
  // A double-typed tag (which SAM text cannot carry) is refused with the
  // container; so is a B array of an unknown sub-type.
  struct Damage {
    const char* label;
    char type;
  };
  for (const Damage& d : {Damage{"type d", 'd'}, Damage{"type B sub-type q", 'B'}}) {
    SCOPED_TRACE(d.label);
    std::unique_ptr<BAMHandle> in(BAMHandle::open(bam.c_str(), nullptr, false));
    FAHandle fa(ds.ref_path.c_str());
    CramRef* ref = CramRef::acquire(&fa);
    std::string out = dir.file("bad.cram");
    cram_descriptor* fd = cram_open_path(out.c_str(), "wb", nullptr);
    ASSERT_NE(fd, nullptr);
    cram_fd_set_ref_handle(fd, ref);
    ASSERT_EQ(cram_sam_header_write(fd, cram_sam_header_parse(in->header()->text, (size_t)in->header()->l_text)), 0);
    bam1_t* b = nullptr;
    ASSERT_GT(in->bam_read1(b), 0);
    // The type letter is followed by the eight bytes of a double. The B variant has sub-type q, a
    // count of 1 as a little-endian 32-bit number, and one value byte.
    std::vector<uint8_t> tag = {'X', 'd', (uint8_t)d.type, 0, 0, 0, 0, 0, 0, 0, 0};
    if (d.type == 'B') tag = {'X', 'd', 'B', 'q', 1, 0, 0, 0, 7};
    // Copies the struct but not its data. The copy is then pointed at the local vector, so b keeps
    // its own buffer and can be freed as usual.
    bam1_t copy = *b;
    std::vector<uint8_t> data(b->data, b->data + b->data_len);
    data.insert(data.end(), tag.begin(), tag.end());
    copy.data = data.data();
    copy.data_len = copy.m_data = (int32_t)data.size();
    // The tag region has to grow along with the data, or the appended bytes would not count as
    // tags.
    copy.l_aux += (int32_t)tag.size();
    // Adding the record succeeds because tags are looked at when the container is encoded, so the
    // refusal shows up in cram_flush.
    ASSERT_EQ(cram_put_record(fd, &copy), 0);
    EXPECT_EQ(cram_flush(fd), -1);
    bam_record_free(b);
    // Closing still returns 0: the failure was reported by the flush and is not reported a second
    // time.
    EXPECT_EQ(cram_close(fd), 0);
    CramRef::release(&fa);
  }
}

}  // namespace
