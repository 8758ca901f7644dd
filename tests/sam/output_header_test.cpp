// The output SAM header: @HD first, @SQ with the inputs' tags, the inputs'
// @PG chains merged with unique IDs and the system's own record chained to
// them, and with a reference every reference contig in reference order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "reads/alignment_open.h"
#include "reads/read_writer.h"
#include "sam/bam/bam_file.h"
#include "sam/output_header.h"
#include "sam/read_header.h"
#include "support/process.h"

namespace {

using Header = std::unique_ptr<bam_header, void (*)(bam_header*)>;

// The deleter travels with the pointer, so the header is freed even when a failed ASSERT leaves
// the test early.
Header build(const OutputHeader& out) { return Header(build_output_header(out), bam_header_destroy); }

std::string text_of(const OutputHeader& out) {
  Header h = build(out);
  return std::string(h->text, size_t(h->l_text));
}

// A merged header with two named inputs and the given @PG lines.
struct Inputs {
  // A handle's position here is the number paired with each @PG line below: 0 stands for in0.bam
  // and 1 for in1.bam, which is how an error can name its file.
  Inputs() {
    for (const char* p : {"in0.bam", "in1.bam"}) {
      handles.push_back(std::make_unique<BAMImpl>(p));
      header.inputs.push_back(handles.back().get());
    }
  }
  // Owns the handles that header.inputs points to. Being declared before header, it is destroyed
  // after it, so those pointers stay valid for the header's whole life.
  std::vector<std::unique_ptr<BAMImpl>> handles;
  ReadHeader header;
};

// Tags after ID are expected in key order: CL, PN, PP, VN. PP sorts between these two constants,
// so they are kept apart and a case can put its PP in the middle.
const std::string kOwn = "\tCL:run -t 4\tPN:quillmar-ReadWriter";
const std::string kVersion = "\tVN:quillmar-genomics-202112.05";

// Records are compared by their tags without regard to order or ID, so bwa.2 and bwa.1 merge in
// the first case. When one ID has two contents, the order of the inputs does not decide who keeps
// it: CL:a comes from input 1 yet stays bwa, and CL:b becomes bwa_1. The system then adds one
// record for each leaf, a record that no PP names, and numbers its own ID the same way when it is
// taken.
TEST(OutputHeader, ProgramChainsMergeAndGetTheSystemsRecord) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int32_t>> input;
    std::vector<std::string> want;
  } cases[] = {
      {"equal aligner records of two inputs become one, with the smaller ID",
       {{"@PG\tID:bwa.2\tPN:bwa\tVN:1\tCL:bwa mem", 0}, {"@PG\tID:bwa.1\tVN:1\tPN:bwa\tCL:bwa mem", 1}},
       {"@PG\tID:bwa.1\tCL:bwa mem\tPN:bwa\tVN:1",
        "@PG\tID:quillmar-ReadWriter" + kOwn + "\tPP:bwa.1" + kVersion}},
      {"one ID with two command lines: the second takes PN_1, the caller chains to both",
       {{"@PG\tID:bwa\tPN:bwa\tCL:b", 0}, {"@PG\tID:bwa\tPN:bwa\tCL:a", 1}},
       {"@PG\tID:bwa\tCL:a\tPN:bwa", "@PG\tID:bwa_1\tCL:b\tPN:bwa",
        "@PG\tID:quillmar-ReadWriter" + kOwn + "\tPP:bwa" + kVersion,
        "@PG\tID:quillmar-ReadWriter_1" + kOwn + "\tPP:bwa_1" + kVersion}},
      {"a chain: only its end is a leaf",
       {{"@PG\tID:md\tPN:marker\tPP:al", 0}, {"@PG\tID:al\tPN:aligner", 0}},
       {"@PG\tID:al\tPN:aligner", "@PG\tID:md\tPN:marker\tPP:al",
        "@PG\tID:quillmar-ReadWriter" + kOwn + "\tPP:md" + kVersion}},
      {"an earlier run of the system: its ID is taken",
       {{"@PG\tID:quillmar-ReadWriter\tPN:quillmar-ReadWriter\tCL:old", 0}},
       {"@PG\tID:quillmar-ReadWriter\tCL:old\tPN:quillmar-ReadWriter",
        "@PG\tID:quillmar-ReadWriter_1" + kOwn + "\tPP:quillmar-ReadWriter" + kVersion}},
      {"no @PG in the inputs: a root record",
       {},
       {"@PG\tID:quillmar-ReadWriter" + kOwn + kVersion}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    in.header.programLinesByInput = c.input;
    OutputHeader out;
    out.base = &in.header;
    // The input records are reached through out.base, so it has to be set before this call, which
    // leaves the merged list in out.programLines.
    add_pg_record(out, "quillmar-ReadWriter", "run -t 4", "");
    EXPECT_EQ(out.programLines, c.want);
    std::string text = text_of(out);
    std::string lines;
    // The lines are joined and searched for as one string, so a wrong order or a foreign line
    // between them fails the test.
    for (const std::string& l : c.want) lines += l + "\n";
    EXPECT_NE(text.find(lines), std::string::npos) << text;
  }
}

// Each case breaks one rule: every record needs an ID, an ID may not have two contents within one
// input, a PP must name a known record, and PP links may not loop, as a to b to a does.
TEST(OutputHeader, BadProgramRecordsNameTheInput) {
  struct Case {
    std::vector<std::pair<std::string, int32_t>> input;
    const char* message;
  } cases[] = {
      {{{"@PG\tPN:x", 1}}, "BAM file in1.bam has \"@PG\" line that doesn't contain 'ID'"},
      {{{"@PG\tID:a\tPN:x", 0}, {"@PG\tID:a\tPN:y", 0}},
       "BAM file in0.bam has duplicated \"@PG\" lines for 'ID' a"},
      {{{"@PG\tID:a\tPP:zz", 0}}, "BAM file in0.bam has \"@PG\" line that has invalid 'PP' zz"},
      {{{"@PG\tID:a\tPP:b", 1}, {"@PG\tID:b\tPP:a", 1}},
       "BAM file in1.bam has \"@PG\" lines that contain 'PP' attributes that create a cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Inputs in;
    in.header.programLinesByInput = c.input;
    OutputHeader out;
    out.base = &in.header;
    try {
      add_pg_record(out, "quillmar-ReadWriter", "run", "");
      // Reached only if nothing was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The text line by line: @HD first, @SQ with the inputs' other tags in key
// order, then @RG, @PG, @CO and other lines.
TEST(OutputHeader, TextOrderAndSequenceTags) {
  Inputs in;
  ReadHeader& h = in.header;
  // chrM gets no entry in sequences, so its @SQ line has just the name and length taken from here.
  h.contigs = {Contig{"chr1", 0, 1000}, Contig{"chrM", 0, 16569}};
  // SN and LN are also among these tags and must not be written twice. The other tags are given
  // out of key order and come out as AH, M5, UR.
  h.sequences["chr1"].tags = {{"SN", "chr1"}, {"LN", "1000"}, {"UR", "file:/r.fa"}, {"M5", "abc"}, {"AH", "*"}};
  h.readGroupLines = {"@RG\tID:g\tSM:s"};
  h.commentLines = {"@CO\tnote"};
  h.otherLines = {"@XX\tfoo:bar"};
  OutputHeader out;
  out.base = &h;
  // Set directly, without add_pg_record, so building the header has to settle the IDs itself. The
  // second a cannot become a-1, which the third line holds, and ends as a-1-1. The line with no ID
  // is left out.
  out.programLines = {"@PG\tID:a\tPN:x", "@PG\tID:a\tPN:y", "@PG\tID:a-1\tPN:z", "@PG\tPN:no-id"};
  Header bh = build(out);
  EXPECT_EQ(std::string(bh->text, size_t(bh->l_text)),
            "@HD\tVN:1.5\tSO:coordinate\n"
            "@SQ\tSN:chr1\tLN:1000\tAH:*\tM5:abc\tUR:file:/r.fa\n"
            "@SQ\tSN:chrM\tLN:16569\n"
            "@RG\tID:g\tSM:s\n"
            "@PG\tID:a\tPN:x\n@PG\tID:a-1-1\tPN:y\n@PG\tID:a-1\tPN:z\n"
            "@CO\tnote\n"
            "@XX\tfoo:bar\n");
  // The binary contig list must agree with the @SQ lines, since records refer to contigs by their
  // index in it.
  ASSERT_EQ(bh->n_targets, 2);
  EXPECT_STREQ(bh->target_name[1], "chrM");
  EXPECT_EQ(bh->target_len[1], 16569u);

  // Lines set on the output replace the defaults: this @HD is used instead of the built-in one,
  // and the read group g of the base header disappears.
  out.headerLine = "@HD\tVN:1.6\tSO:coordinate";
  out.readGroupLines = {"@RG\tID:other\tSM:t"};
  std::string own = text_of(out);
  EXPECT_EQ(own.rfind("@HD\tVN:1.6\tSO:coordinate\n", 0), 0u);
  EXPECT_NE(own.find("@RG\tID:other\tSM:t\n"), std::string::npos);
  EXPECT_EQ(own.find("ID:g"), std::string::npos);
}

// With a reference, the output lists every reference contig in reference
// order, and a read keeps its contig through the renumbering.
TEST(OutputHeader, ReferenceContigsAndReadsKeepTheirContigs) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  // chr2 is the only contig here, so the read's contig index is 0, while in the reference below
  // chr2 has index 1.
  write_file(dir.file("in.sam"),
             "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr2\tLN:2000\tM5:0123456789abcdef0123456789abcdef\n"
             "@RG\tID:g\tSM:s\n@PG\tID:bwa\tPN:bwa\tCL:bwa mem\n"
             "r1\t0\tchr2\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n");
  // Without --no-PG samtools would add its own @PG record, and the system's record would no longer
  // chain to bwa.
  ASSERT_EQ(run_shell("samtools view --no-PG -b -o " + dir.file("in.bam") + " " + dir.file("in.sam")).status, 0);
  std::unique_ptr<BAMHandle> bam(BAMHandle::open(dir.file("in.bam").c_str(), nullptr, false));
  std::unique_ptr<ReadHeader> merged = check_input_headers({bam.get()}, {}, true);
  std::vector<Contig> reference = {{"chr1", 0, 1000}, {"chr2", 0, 2000}, {"chr3", 0, 3000}};
  // The reference reaches the merged header only through this call, so it has to come before the
  // header is built.
  ASSERT_EQ(check_contig_order(*merged, reference, false), 0);

  OutputHeader out;
  out.base = merged.get();
  add_pg_record(out, "quillmar-ReadWriter", "driver -i in.bam", "");
  Header h = build(out);
  std::string text(h->text, size_t(h->l_text));
  EXPECT_NE(text.find("@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:2000\tM5:0123456789abcdef0123456789abcdef\n"
                      "@SQ\tSN:chr3\tLN:3000\n"),
            std::string::npos)
      << text;

  bam1_t* b = bam_record_new();
  ASSERT_GT(bam->bam_read1(b), 0);
  // The record still holds index 0, which would mean chr1 in the output header. This step moves it
  // to chr2's new index and must come before the write.
  remap_record_contigs(*merged, b, 0);
  std::string outPath = dir.file("out.bam");
  std::unique_ptr<ReadWriter> w(ReadWriter::create(outPath, nullptr, {}, "bam"));
  w->open(nullptr, h.get(), 1, 1);
  ASSERT_EQ(w->write(b), 0);
  // The file has to be finished before samtools reads it: quickcheck looks for the end-of-file
  // block, and the chr2 query below needs an index.
  ASSERT_EQ(w->doneBam(), 0);
  bam_record_free(b);
  EXPECT_EQ(run_shell("samtools quickcheck -v " + outPath).status, 0);
  ProcessResult view = run_shell("samtools view " + outPath + " chr2");
  // Twelve characters reach into the position, 100, so the name, flag and contig are all compared.
  EXPECT_EQ(view.out.substr(0, 12), "r1\t0\tchr2\t10");
  ProcessResult header = run_shell("samtools view -H " + outPath);
  EXPECT_EQ(header.out.rfind("@HD\tVN:1.5\tSO:coordinate\n", 0), 0u);
  // Searched for rather than compared whole, because samtools view -H may add a @PG record of its
  // own.
  EXPECT_NE(header.out.find("@PG\tID:bwa\tCL:bwa mem\tPN:bwa\n@PG\tID:quillmar-ReadWriter\tCL:driver -i in.bam\t"
                            "PN:quillmar-ReadWriter\tPP:bwa\tVN:quillmar-genomics-202112.05\n"),
            std::string::npos)
      << header.out;
}

}  // namespace
