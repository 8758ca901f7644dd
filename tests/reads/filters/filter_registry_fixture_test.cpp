// Filter specs against one fixture of a dozen reads: the surviving reads,
// their flags, and where samtools has the same filter, samtools' verdict on
// the same records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reads/filters/filter_registry.h"
#include "support/dozen_reads.h"
#include "support/process.h"
#include "support/sam_reads.h"

namespace {

// Runs each filter spec over the same parsed reads and compares the joined names of the survivors
// with an expected string. The suite setup writes the fixture once into a shared temporary
// directory, and both sides read from there: the filters work on the SAM text samtools printed
// back from the BAM, samtools on the BAM itself. A row that carries view options is judged twice,
// against its fixed string and against samtools' answer. Both sides join names with single blanks,
// so plain string comparison also checks the order of reads.
struct Row {
  // May hold $DIR, which expand() turns into the temporary directory, unknown until the suite is
  // set up.
  const char* spec;
  const char* samtools;  // view options judging the same records, or null
  const char* expected;  // surviving reads: "name" or "name:flag" when the flag changed
};

// Fixture files: the SAM text, its BAM from samtools, the records as samtools
// prints them back, and name lists in both formats.
class FilterFixture : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share these files and must not
  // change them. The order matters: the BAM is made from the SAM text, and the converted text from
  // the BAM.
  static void SetUpTestSuite() {
    dir = new TempDir();
    write_file(dir->file("fx.sam"), dozen::sam());
    ASSERT_EQ(run_shell("samtools view -b -o " + dir->file("fx.bam") + " " + dir->file("fx.sam")).status, 0);
    ProcessResult text = run_shell("samtools view -h " + dir->file("fx.bam"));
    ASSERT_EQ(text.status, 0) << text.err;
    converted = new std::string(text.out);
    // Comment, blanks around a name, a carriage return, an empty line;
    // samtools gets the same names without our comment rule.
    write_file(dir->file("names.txt"), "# a comment naming r07\n  r01\t\r\nr05\n\n");
    write_file(dir->file("plain.txt"), "r01\nr05\n");
    // With -T, mdb_load reads pairs of lines, a key and then its value. Each name is therefore
    // followed by an empty line, which gives the keys r03 and r04 empty values; -n makes names.db
    // a single file instead of a directory.
    ASSERT_EQ(run_shell("printf 'r03\\n\\nr04\\n\\n' | mdb_load -n -T " + dir->file("names.db")).status, 0);
  }
  // If the setup stopped early, converted is still null and deleting it does nothing.
  static void TearDownTestSuite() {
    delete dir;
    delete converted;
  }

  static std::string expand(std::string text) {
    // Searches again after each replacement because a spec can hold $DIR twice, as in the row
    // naming both names.db and names.txt. The 4 is the length of "$DIR".
    for (size_t at; (at = text.find("$DIR")) != std::string::npos;) text.replace(at, 4, dir->path());
    return text;
  }

  // The reads surviving spec, in fixture order.
  static std::string survivors(const std::string& spec) {
    samtext::SamReads reads(*converted);
    std::unique_ptr<ReadFilter> proto(create_read_filter(spec.c_str()));
    // A marker instead of an assertion, so that a row can expect a spec to be rejected.
    if (!proto) return "<create failed>";
    // The clone does the filtering, not the prototype, so the rows also show that parsed options
    // reach the clone.
    std::unique_ptr<ReadFilter> filter(proto->clone(nullptr));
    std::string out;
    for (auto& read : reads.reads) {
      // Saved before apply(), which may change the flag of the very read it is given.
      const uint16_t before = read->flag;
      Read* result = filter->apply(read.get());
      // apply() has three outcomes: null for a dropped read, the same pointer, or a new read. Only
      // a new one is owned here; the original still belongs to reads, and holding it here too
      // would delete it twice.
      std::unique_ptr<Read> replacement(result != read.get() ? result : nullptr);
      if (!result) continue;
      out += out.empty() ? "" : " ";
      out += result->name;
      if (result->flag != before) out += ":" + std::to_string(result->flag);
    }
    return out;
  }

  static std::string samtools_survivors(const std::string& options) {
    ProcessResult r = run_shell("samtools view " + options + " " + dir->file("fx.bam") + " | cut -f1");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out;
    // Newlines become blanks and the trailing one is trimmed, which gives the form survivors()
    // builds; no surviving read gives an empty string.
    for (char c : r.out) out += c == '\n' ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  static TempDir* dir;
  static std::string* converted;
};
TempDir* FilterFixture::dir = nullptr;
std::string* FilterFixture::converted = nullptr;

TEST_F(FilterFixture, SurvivorsOfEachSpecAgreeWithSamtools) {
  // Some rows show that order counts: drop=all,pass=READ1 lets READ1 reads back in, while
  // pass=READ1,drop=all leaves none. The length bounds are inclusive and 0xa is 10, so min 10 with
  // max 0xa keeps reads of exactly 10 bases. In r01:1123 the flag has gained 0x400 (1024 + 99),
  // and mark_dup=false has that effect as well.
  const Row rows[] = {
      {"MapQualFilter,min_map_qual=20", "-q 20", "r01 r02 r06 r07 r08 r09 r10 r11"},
      {"MapQualFilter,max_map_qual=60,min_map_qual=20", nullptr, "r01 r02 r06 r08 r09 r10 r11"},
      {"MapQualFilter", nullptr, "r01 r02 r03 r05 r06 r07 r08 r09 r10 r11 r12 r04"},
      {"ReadFlagFilter,0x904:0", "-F 0x904", "r01 r02 r03 r05 r08 r09 r10 r11 r12"},
      {"ReadFlagFilter,0x2:0x2", "-f 0x2", "r01 r02 r03 r12"},
      {"ReadFlagFilter,0x400:0", "-F 0x400", "r01 r02 r05 r06 r07 r08 r09 r10 r11 r12 r04"},
      {"ReadFlagFilter,UNMAP+munmap:0", "-F 12", "r01 r02 r03 r05 r06 r07 r08 r10 r11 r12"},
      {"ReadFlagFilter,0x41:0x41,0", nullptr, "r01 r03 r05 r06 r07 r08 r09 r10 r11 r04"},
      {"ReadFlagFilter,", nullptr, "<create failed>"},
      {"AlgoFlagFilterModifier,drop=DUP+SECONDARY,pass=DUP", nullptr,
       "r01 r02 r03 r05 r07 r08 r09 r10 r11 r12 r04"},
      {"AlgoFlagFilterModifier,drop=all,pass=READ1", nullptr, "r01 r03 r09"},
      {"AlgoFlagFilterModifier,pass=READ1,drop=all", nullptr, ""},
      {"ReadLengthFilter,min_read_len=10,max_read_len=0xa", nullptr, "r01 r02 r03 r06 r09 r10 r11 r12 r04"},
      {"ReadLengthFilter,min_read_len=0x10", nullptr, "r08"},
      {"OverclippingFilter,min_align_len=6", nullptr, "r01 r02 r03 r05 r06 r07 r09 r10 r11 r12 r04"},
      {"OverclippingFilter,count_both_ends=FALSE,min_align_len=6", nullptr,
       "r01 r02 r03 r05 r07 r09 r10 r11 r12 r04"},
      {"ReadTagFilter,RG:Z:grp1", "-d RG:grp1", "r01 r02 r08 r10 r12 r04"},
      {"ReadTagFilter,-RG:Z:grp1", nullptr, "r03 r05 r06 r07 r09 r11"},
      {"ReadTagFilter,XS:Z:", "-d XS", "r03 r11"},
      {"ReadTagFilter,NM:i:0", "-d NM:0", "r01"},
      {"ReadTagFilter,+NM:i:", "-d NM", "r01 r02 r10"},
      {"ReadNameFilter,read_name=r01|r05", "-N $DIR/plain.txt", "r01 r05"},
      {"ReadNameFilter,read_name_file=$DIR/names.txt", "-N $DIR/plain.txt", "r01 r05"},
      {"ReadNameFilter,read_name=r01,exclude=true", nullptr, "r02 r03 r05 r06 r07 r08 r09 r10 r11 r12 r04"},
      {"ReadNameFilter,read_name=r01,exclude=true,mark_dup=false", nullptr,
       "r01:1123 r02 r03 r05 r06 r07 r08 r09 r10 r11 r12 r04"},
      {"ReadNameFilter,read_name=r02;read_name=r03,exclude=true", nullptr, "r02"},
      {"ReadNameFilter,read_name=r02;read_name=r03|r05,include=false;read_name=r05", nullptr, "r02"},
      {"ReadNameFilter,read_name_file=$DIR/names.db", nullptr, "r03 r04"},
      {"ReadNameFilter,exclude=true,read_name_file=$DIR/names.db|$DIR/names.txt", nullptr,
       "r02 r06 r07 r08 r09 r10 r11 r12"},
      {"ReadNameFilter,mark_dup,exclude=true,read_name_file=$DIR/names.db", nullptr,
       "r01 r02 r03 r05 r06 r07 r08 r09 r10 r11 r12 r04:1028"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spec);
    const std::string spec = expand(row.spec);
    // Keeps the message of a rejected spec, such as "ReadFlagFilter,", out of the test output; the
    // text itself is not checked here.
    testing::internal::CaptureStderr();
    std::string got = survivors(spec);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, row.expected);
    if (row.samtools) {
      // samtools_survivors() returns bare names, so view options fit only rows whose filter leaves
      // the flags unchanged; a "name:flag" entry could not match.
      EXPECT_EQ(samtools_survivors(expand(row.samtools)), got);
    }
  }
}

}  // namespace
