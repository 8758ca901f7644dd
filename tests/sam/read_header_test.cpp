/*
 * Checks how the headers of several BAM files are merged into one ReadHeader and how that result
 * is used. The tests build small BAM files from header text, open them through bamfix::Inputs and
 * pass the handles to merge(), which collects the header, the printed findings and the exception
 * text. Later tests hand the merged header to the contig order checks, the read group lookup and
 * the remapping of records. The merge has to come first because these steps rely on its per-input
 * tables, and the order checks renumber the contigs in the header they are given.
 */
#include "sam/read_header.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "sam/read_group_modifier.h"
#include "support/bam_fixture.h"
#include "support/record_builder.h"

namespace {

// It declares coordinate order because the merge reports any other @HD line; rows that want such a
// finding write their own.
const std::string kHd = "@HD\tVN:1.6\tSO:coordinate\n";
const std::string kChr1 = "@SQ\tSN:chr1\tLN:1000\n";
// Two different values with the 32 hex digits of an MD5 sum. The conflict row relies only on their
// being different.
const std::string kM5a = "0123456789abcdef0123456789abcdef";
const std::string kM5b = "fedcba9876543210fedcba9876543210";

// An empty sm leaves the SM tag out altogether, which is how a group without a sample is made. The
// text in more must bring its own leading tab, as in "\tLB:l".
std::string rg(const std::string& id, const std::string& sm, const std::string& more = "") {
  return "@RG\tID:" + id + (sm.empty() ? "" : "\tSM:" + sm) + more + "\n";
}

// Replaces {0}, {1}, ... by the input paths.
std::string with_paths(std::string text, const std::vector<std::string>& paths) {
  for (size_t i = 0; i < paths.size(); ++i) {
    // The closing brace belongs to the key, so {1} does not match inside {10}.
    std::string key = "{" + std::to_string(i) + "}";
    // The search restarts at the front after each replacement, so a key may occur several times. A
    // path must not contain its own key, or the loop would not end.
    for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), paths[i]);
  }
  return text;
}

// The header stays null when the merge threw, so a test has to assert that thrown is empty before
// it dereferences the header.
struct Merged {
  std::unique_ptr<ReadHeader> header;
  std::string err;      // what the merge printed
  std::string thrown;   // the exception text, empty when it succeeded
};

// With mergeReadGroups false, read groups that share an ID but differ in attributes are renamed
// instead of reported as a conflict.
Merged merge(const std::vector<BAMHandle*>& inputs, const std::vector<ReadHeaderModifier*>& modifiers = {},
             bool mergeReadGroups = true) {
  Merged m;
  testing::internal::CaptureStderr();
  try {
    m.header = check_input_headers(inputs, modifiers, mergeReadGroups);
  } catch (const RuntimeError& e) {
    m.thrown = e.what();
  }
  // The capture ends after the try block, so the findings are kept both when the merge succeeds
  // and when it throws.
  m.err = testing::internal::GetCapturedStderr();
  return m;
}

// Each header finding prints its own line, every input is checked, and the
// merge then fails once.
struct FindingCase {
  const char* name;
  std::vector<std::string> headers;  // SAM header text of each input
  bool raw;                          // written directly: samtools refuses these headers
  std::string expected;              // stderr, {i} = path of input i
  bool fails;
};

class HeaderFindings : public testing::TestWithParam<FindingCase> {};

TEST_P(HeaderFindings, PrintsEachFindingThenFailsOnce) {
  const FindingCase& c = GetParam();
  // Declared before the inputs, so the directory object outlives the handles opened on its files.
  TempDir dir;
  bamfix::Inputs in;
  std::vector<std::string> paths;
  for (size_t i = 0; i < c.headers.size(); ++i) {
    std::string name = "in" + std::to_string(i);
    // The raw writer takes the contig list apart from the text. In SequenceWithoutName no @SQ line
    // has an SN, yet the BAM still holds chr1 with 1000 bases.
    std::string path = c.raw ? bamfix::make_raw_bam(dir, name, c.headers[i], {{"chr1", 1000}})
                             : bamfix::make_bam(dir, name, c.headers[i], false);
    paths.push_back(path);
    // Files are opened in the order of the headers, so path i, input i and {i} in the expected
    // text belong together.
    in.open(path, false);
  }
  Merged m = merge(in.handles);
  // All of stderr is compared, so an extra, missing or reordered line fails as well. The exception
  // text is the same however many findings were printed.
  EXPECT_EQ(m.err, with_paths(c.expected, paths));
  EXPECT_EQ(m.thrown, c.fails ? "Error: Invalid input BAM files" : "");
}

// A conflict names each file that has the group: in ReadGroupConflictListsEveryFile the third file
// agrees with the first and is listed all the same. In EveryInputIsChecked the lengths are 1000,
// 2000 and 1000; the second differs from the first and the third from the 2000 now kept, which
// gives two contig messages. Group a without SM and group a with SM:t also count as different
// there.
const FindingCase kFindings[] = {
    {"Clean", {kHd + kChr1 + rg("a", "s1"), kHd + kChr1 + rg("a", "s1") + rg("b", "s2")}, false, "", false},
    {"Unsorted", {"@HD\tVN:1.6\tSO:unsorted\n" + kChr1 + rg("a", "s")}, false,
     "Error: BAM file {0} is not sorted by coordinate\n", true},
    {"HeaderLineWithoutSortOrder", {"@HD\tVN:1.6\n" + kChr1 + rg("a", "s")}, false,
     "Error: BAM file {0} is not sorted by coordinate\n", true},
    {"NoHeaderLine", {kChr1 + rg("a", "s")}, true, "Error: The header line (@HD) is missing in BAM file {0}\n",
     true},
    {"HeaderLineWithoutTabIsIgnored", {"@HD\n" + kChr1 + rg("a", "s")}, true,
     "Error: The header line (@HD) is missing in BAM file {0}\n", true},
    {"NoReadGroup", {kHd + kChr1, kHd + kChr1 + rg("a", "s")}, false,
     "Error: There is no readgroup (@RG) in BAM file {0}\n", true},
    {"ReadGroupWithoutSample", {kHd + kChr1 + rg("a", "")}, false,
     "Error: Readgroup a from BAM file {0} has no SM tag\n", true},
    {"ReadGroupWithoutId", {kHd + kChr1 + "@RG\tSM:s\n" + rg("a", "s")}, true,
     "Error: Readgroup from {0} does not have ID\n", true},
    {"ReadGroupConflictListsEveryFile",
     {kHd + kChr1 + rg("a", "s1"), kHd + kChr1 + rg("a", "s2"), kHd + kChr1 + rg("a", "s1")}, false,
     "Readgroup a with different attributes is present in multiple bam files: {0}, {1}, {2}.\n", true},
    {"SameReadGroupInTwoFiles", {kHd + kChr1 + rg("a", "s", "\tLB:l"), kHd + kChr1 + rg("a", "s", "\tLB:l")},
     false, "", false},
    {"ReadGroupRepeatedVerbatimInOneFile", {kHd + kChr1 + rg("a", "s") + rg("a", "s")}, true, "", false},
    {"ContigLength", {kHd + kChr1 + rg("a", "s"), kHd + "@SQ\tSN:chr1\tLN:2000\n" + rg("a", "s")}, false,
     "Error: Incompatible contig length (chr1) among input BAM files\n", true},
    {"Md5Conflict",
     {kHd + "@SQ\tSN:chr1\tLN:1000\tM5:" + kM5a + "\n" + rg("a", "s"),
      kHd + "@SQ\tSN:chr1\tLN:1000\tM5:" + kM5b + "\n" + rg("a", "s")},
     false,
     "Error: BAM file {1} @SQ SN:chr1 M5:" + kM5b + " does not match M5:" + kM5a + " from previous input files\n",
     true},
    {"SequenceWithoutName", {kHd + "@SQ\tLN:1000\tM5:" + kM5a + "\n@SQ\tLN:1000\n" + rg("a", "s")}, true,
     "Error: BAM file {0} does not have SN at one @SQ line\nError: BAM file {0} does not have SN at one @SQ "
     "line\n",
     true},
    {"AltLocusTagAddedLater", {kHd + kChr1 + rg("a", "s"), kHd + "@SQ\tSN:chr1\tLN:1000\tAH:*\n" + rg("a", "s")},
     false, "Error: Inconsistent AH tag in @SQ lines for SN:chr1 in the input headers\n", true},
    {"AltLocusTagChanged",
     {kHd + "@SQ\tSN:chr1\tLN:1000\tAH:chr9\n" + rg("a", "s"),
      kHd + "@SQ\tSN:chr1\tLN:1000\tAH:*\n" + rg("a", "s")},
     false, "Error: Inconsistent AH tag in @SQ lines for SN:chr1 in the input headers\n", true},
    // Contig lengths are compared while targets are read, before any text;
    // the third input differs from the larger length kept.
    {"EveryInputIsChecked",
     {"@HD\tVN:1.6\tSO:queryname\n" + kChr1 + rg("a", ""), kHd + "@SQ\tSN:chr1\tLN:2000\n",
      kHd + kChr1 + rg("a", "t")},
     false,
     "Error: Incompatible contig length (chr1) among input BAM files\n"
     "Error: Incompatible contig length (chr1) among input BAM files\n"
     "Error: BAM file {0} is not sorted by coordinate\n"
     "Error: Readgroup a from BAM file {0} has no SM tag\n"
     "Error: There is no readgroup (@RG) in BAM file {1}\n"
     "Readgroup a with different attributes is present in multiple bam files: {0}, {2}.\n",
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, HeaderFindings, testing::ValuesIn(kFindings),
                         [](const testing::TestParamInfo<FindingCase>& i) { return std::string(i.param.name); });

std::vector<std::string> names_of(const std::vector<Contig>& contigs) {
  std::vector<std::string> out;
  for (const Contig& c : contigs) out.push_back(c.name);
  return out;
}

TEST(HeaderMerge, ContigsAreNumberedByFirstAppearanceWithPerInputTables) {
  TempDir dir;
  bamfix::Inputs in;
  in.open(bamfix::make_bam(dir, "a", kHd + "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n" + rg("a", "s"), false),
          false);
  in.open(bamfix::make_bam(dir, "b", kHd + "@SQ\tSN:chr3\tLN:300\n@SQ\tSN:chr1\tLN:1000\n" + rg("a", "s"), false),
          false);
  Merged m = merge(in.handles);
  ASSERT_EQ(m.thrown, "");
  const ReadHeader& h = *m.header;
  EXPECT_EQ(names_of(h.contigs), (std::vector<std::string>{"chr1", "chr2", "chr3"}));
  // The contig starts at 0, so its end equals the LN value.
  EXPECT_EQ(h.contigs[2].end, 300u);
  EXPECT_EQ(h.inputContigTids[0], (std::vector<int32_t>{0, 1, -1}));
  // The table is indexed by merged number and gives the input's own tid, or -1 where the input
  // lacks the contig. Input b has chr3 as tid 0 and chr1 as tid 1, so chr1, chr2, chr3 become 1,
  // -1, 0.
  EXPECT_EQ(h.inputContigTids[1], (std::vector<int32_t>{1, -1, 0}));
  ASSERT_EQ(h.inputContigNames[1].size(), 2u);
  // This table runs the other way, indexed by the input's own tid: entry 0 of input b is chr3,
  // which has merged number 2.
  EXPECT_EQ(h.inputContigNames[1][0], h.contigs[2].name);  // one string per name
  // There is one rename table for each input, even when nothing was renamed.
  EXPECT_EQ(h.readGroupRenames.size(), 2u);
}

TEST(HeaderMerge, ReadGroupsSamplesAndLines) {
  TempDir dir;
  bamfix::Inputs in;
  std::string co = "@CO\tfirst comment\n", pg = "@PG\tID:bwa\tPN:bwa\tVN:0.7\n";
  // Written directly: samtools refuses record types it does not know.
  in.open(bamfix::make_raw_bam(dir, "a",
                               kHd + kChr1 + rg("g1", "s1", "\tPL:ILLUMINA\tLB:lib\tPU:unit\tCN:ctr\tPG:bwa") +
                                   rg("g2", "s2") + pg + co + "@XY\tAB:1\n",
                               {{"chr1", 1000}}),
          false);
  in.open(bamfix::make_raw_bam(dir, "b",
                               kHd + kChr1 + rg("g1", "s1", "\tPL:ILLUMINA\tLB:lib\tPU:unit\tCN:ctr") +
                                   rg("g3", "s1") + pg + co + "@XY\tAB:1\n",
                               {{"chr1", 1000}}),
          false);
  Merged m = merge(in.handles);
  ASSERT_EQ(m.thrown, "") << m.err;
  ReadHeader& h = *m.header;
  // Four @RG lines give three groups. The two g1 lines differ only in PG, which is left out of the
  // comparison, so they count as the same group.
  ASSERT_EQ(h.readGroups.size(), 3u);
  const ReadGroupInfo& g1 = h.readGroups[0];
  EXPECT_STREQ(g1.id, "g1");
  EXPECT_EQ(g1.tags.count("PG"), 0u);  // the writer of a read group is not an attribute
  EXPECT_STREQ(g1.platform, "ILLUMINA");
  EXPECT_STREQ(g1.library, "lib");
  EXPECT_STREQ(g1.platformUnit, "unit");
  EXPECT_STREQ(g1.center, "ctr");
  EXPECT_STREQ(g1.sample, "s1");
  // The group points back to the header that holds it. The pointer stays valid here because
  // returning Merged moves the unique_ptr and not the ReadHeader itself.
  EXPECT_EQ(g1.header, &h);
  EXPECT_STREQ(h.readGroups[2].id, "g3");
  // Sample s1 was first seen with g1, so g3 shares sample number 0 although it is the third group,
  // with index 2.
  EXPECT_EQ(h.readGroups[2].sampleIndex, 0);
  EXPECT_EQ(h.readGroups[2].index, 2);
  // A tag that is absent gives a null pointer, not an empty string; g2 has no PL.
  EXPECT_EQ(h.readGroups[1].platform, nullptr);
  ASSERT_EQ(h.samples.size(), 2u);
  EXPECT_STREQ(h.samples[1], "s2");
  // The lines are not copied as read: ID comes first and the other tags follow in alphabetical
  // order, so PL, LB, PU, CN in the file become CN, LB, PL, PU here. A fixed order makes equal
  // groups give equal text.
  EXPECT_EQ(h.readGroupLines, (std::vector<std::string>{"@RG\tID:g1\tCN:ctr\tLB:lib\tPL:ILLUMINA\tPU:unit\tSM:s1",
                                                         "@RG\tID:g2\tSM:s2", "@RG\tID:g3\tSM:s1"}));
  EXPECT_EQ(h.commentLines, (std::vector<std::string>{"@CO\tfirst comment"}));
  EXPECT_EQ(h.otherLines, (std::vector<std::string>{"@XY\tAB:1"}));
  const std::string bwa = "@PG\tID:bwa\tPN:bwa\tVN:0.7";
  EXPECT_EQ(h.programLines, (std::vector<std::string>{bwa}));
  // The @PG line occurs in both files. The list above keeps it once, while this one keeps an entry
  // with the input number for each file.
  EXPECT_EQ(h.programLinesByInput, (std::vector<std::pair<std::string, int32_t>>{{bwa, 0}, {bwa, 1}}));
  EXPECT_EQ(h.sequences.at("chr1").line, "@SQ\tSN:chr1\tLN:1000");
}

TEST(HeaderMerge, PerInputModeRenamesClashingReadGroups) {
  TempDir dir;
  bamfix::Inputs in;
  in.open(bamfix::make_bam(dir, "a", kHd + kChr1 + rg("g", "s1"), false), false);
  in.open(bamfix::make_bam(dir, "b", kHd + kChr1 + rg("g", "s2"), false), false);
  in.open(bamfix::make_bam(dir, "c", kHd + kChr1 + rg("g", "s3"), false), false);
  in.open(bamfix::make_bam(dir, "d", kHd + kChr1 + rg("g", "s3"), false), false);
  Merged m = merge(in.handles, {}, false);
  ASSERT_EQ(m.thrown, "") << m.err;
  const ReadHeader& h = *m.header;
  // Four inputs give three lines: b differs from a and gets the first new ID, c differs from both
  // and gets the second, and d equals c and adds nothing.
  EXPECT_EQ(h.readGroupLines,
            (std::vector<std::string>{"@RG\tID:g\tSM:s1", "@RG\tID:g-dup-1\tSM:s2", "@RG\tID:g-dup-2\tSM:s3"}));
  // The first input to use an ID keeps it, so it needs no renames.
  EXPECT_TRUE(h.readGroupRenames[0].empty());
  EXPECT_EQ(h.readGroupRenames[1].at("g"), "g-dup-1");
  EXPECT_EQ(h.readGroupRenames[2].at("g"), "g-dup-2");
  EXPECT_EQ(h.readGroupRenames[3].at("g"), "g-dup-2");  // same attributes reuse the new ID
  // An entry exists for the group of input d although no line of its own is written. Code that
  // needs the final ID has to go through readGroupRenames.
  EXPECT_STREQ(h.readGroups[3].id, "g");                 // the read group keeps its ID as read
}

// Removes comment lines and nothing else.
class DropComments : public ReadHeaderModifier {
 public:
  // The type arrives without its @ sign. An emptied map together with a true result tells the
  // merge to drop the line, while false leaves the line as it was.
  bool modify(const char* type, std::map<std::string, std::string>* tags, int) override {
    if (std::string(type) != "CO") return false;
    tags->clear();
    return true;
  }
  std::unique_ptr<RawReadFilter> makeTransform() override { return nullptr; }
};

TEST(HeaderMerge, ModifierThatEmptiesALineRemovesIt) {
  TempDir dir;
  bamfix::Inputs in;
  in.open(bamfix::make_bam(dir, "a", kHd + kChr1 + rg("g", "s") + "@CO\tgone\n", false), false);
  DropComments drop;
  // The modifiers are passed as plain pointers, here to an object on the stack, so the merge must
  // not take ownership of them.
  Merged m = merge(in.handles, {&drop});
  ASSERT_EQ(m.thrown, "") << m.err;
  EXPECT_TRUE(m.header->commentLines.empty());
  // The read group line shows that the modifier's false result left the other lines in place.
  EXPECT_EQ(m.header->readGroupLines.size(), 1u);
}

TEST(HeaderMerge, ReplaceReadGroupRewritesAndAddsLines) {
  TempDir dir;
  bamfix::Inputs in;
  in.open(bamfix::make_bam(dir, "a", kHd + kChr1 + rg("g", "s", "\tLB:old"), false), false);
  in.open(bamfix::make_bam(dir, "b", kHd + kChr1 + rg("g", "s", "\tLB:old"), false), false);
  // A file without @RG is normally a finding. The modifier with the empty old ID supplies group x
  // for this input, so the merge succeeds.
  in.open(bamfix::make_bam(dir, "c", kHd + kChr1, false), false);
  ReadGroupModifier rename("g=ID:g2\\tSM:t", 1);  // tags of the old line are not kept
  ReadGroupModifier add("=ID:x\\tSM:u\\tPL:ONT", 2);
  // Both modifiers are handed over for the whole merge. The input number inside each decides where
  // it acts, which is why the identical line of input a keeps ID g and LB:old.
  Merged m = merge(in.handles, {&rename, &add});
  ASSERT_EQ(m.thrown, "") << m.err;
  EXPECT_EQ(m.header->readGroupLines, (std::vector<std::string>{"@RG\tID:g\tLB:old\tSM:s", "@RG\tID:g2\tSM:t",
                                                                 "@RG\tID:x\tPL:ONT\tSM:u"}));
  // The fields of a read group must reflect the modified tags, since PL:ONT occurs only in the
  // option and in no file.
  EXPECT_STREQ(m.header->readGroups[2].platform, "ONT");
}

// The reference check: presence, lengths, and each input's order.
struct OrderCase {
  const char* name;
  std::vector<std::string> headers;  // @SQ lines of each input
  std::string expected;
  int result;
};

class ReferenceOrder : public testing::TestWithParam<OrderCase> {};

// Names and lengths agree with kSq1, kSq2 and kSq3, so a row departs from the reference only where
// it writes its own @SQ line or changes the order.
const std::vector<Contig> kReference = {{"chr1", 0, 1000}, {"chr2", 0, 500}, {"chr3", 0, 300}};

TEST_P(ReferenceOrder, ReportsAndRenumbers) {
  const OrderCase& c = GetParam();
  TempDir dir;
  bamfix::Inputs in;
  std::vector<std::string> paths;
  for (size_t i = 0; i < c.headers.size(); ++i) {
    // The rows hold only @SQ lines. The sorted @HD line and the read group are added so that the
    // merge itself has nothing to report.
    paths.push_back(bamfix::make_bam(dir, "in" + std::to_string(i), kHd + c.headers[i] + rg("g", "s"), false));
    in.open(paths.back(), false);
  }
  Merged m = merge(in.handles);
  ASSERT_EQ(m.thrown, "") << m.err;
  // The capture inside merge() has already ended, so this one holds only what the order check
  // prints.
  testing::internal::CaptureStderr();
  int r = check_contig_order(*m.header, kReference, false);
  EXPECT_EQ(with_paths(c.expected, paths), testing::internal::GetCapturedStderr());
  EXPECT_EQ(r, c.result);
}

const std::string kSq1 = "@SQ\tSN:chr1\tLN:1000\n", kSq2 = "@SQ\tSN:chr2\tLN:500\n", kSq3 = "@SQ\tSN:chr3\tLN:300\n";
const char* kOrderMsg =
    "Contigs in bam file {%} are not in the same order as the reference contigs. The input bam file need be "
    "sorted in the reference order.\n";

// Turns {%} into {0} or {1}, which with_paths() later replaces by the real path. Two steps are
// needed because the table is built before the files exist.
std::string order_msg(int i) {
  std::string m = kOrderMsg;
  return m.replace(m.find("%"), 1, std::to_string(i));
}

// Order is judged within each input. Subset passes although the merged list reads chr1, chr3,
// chr2, because the first file has chr1 before chr3 and the second has chr2 alone. In the last row
// the second file runs through reference positions 1, 0, 2 and is reported once.
const OrderCase kOrders[] = {
    {"SameOrder", {kSq1 + kSq2 + kSq3}, "", 0},
    {"Subset", {kSq1 + kSq3, kSq2}, "", 0},
    {"MissingFromReference", {kSq1 + "@SQ\tSN:chrUn\tLN:10\n"}, "Error: Contig chrUn from the bam files is not present in the reference\n", -1},
    {"DifferentSize", {"@SQ\tSN:chr2\tLN:501\n"}, "Error: Contig chr2 has different size in the bam files than in the reference\n", -1},
    {"OutOfOrderOncePerInput", {kSq3 + kSq1, kSq2 + kSq1 + kSq3}, order_msg(0) + order_msg(1), -1},
};

INSTANTIATE_TEST_SUITE_P(Table, ReferenceOrder, testing::ValuesIn(kOrders),
                         [](const testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

TEST(ReferenceOrder, ContigsBecomeTheWholeReferenceSoNumbersNameOneContig) {
  TempDir dir;
  bamfix::Inputs in;
  in.open(bamfix::make_bam(dir, "a", kHd + kSq3 + rg("g", "s"), false), false);
  in.open(bamfix::make_bam(dir, "b", kHd + kSq2 + kSq3 + rg("g", "s"), false), false);
  Merged m = merge(in.handles);
  ASSERT_EQ(m.thrown, "");
  ReadHeader& h = *m.header;
  ASSERT_EQ(check_contig_order(h, kReference, false), 0);
  // The merge had numbered chr3 as 0 and chr2 as 1. The check replaces that list by the reference,
  // including chr1, which neither input has.
  EXPECT_EQ(names_of(h.contigs), (std::vector<std::string>{"chr1", "chr2", "chr3"}));
  EXPECT_EQ(h.contigs[0].end, 1000u);
  // The lookup by name has to be renumbered together with the list, or it would still give chr3
  // the number 0.
  for (size_t i = 0; i < h.contigs.size(); ++i) EXPECT_EQ(h.contigIndex.at(h.contigs[i].name), int32_t(i));
  EXPECT_EQ(h.inputContigTids[0], (std::vector<int32_t>{-1, -1, 0}));
  // Input b has chr2 as tid 0 and chr3 as tid 1; chr1 is absent and gets -1.
  EXPECT_EQ(h.inputContigTids[1], (std::vector<int32_t>{-1, 0, 1}));
  // A record of input 0 on its tid 0 now carries the reference number of chr3.
  testrec::Spec s;
  s.tid = 0;
  s.mtid = 0;
  testrec::RecordPtr rec = testrec::make(s);
  // The record is changed in place. Remapping has to follow the order check, since before it chr3
  // still had the merged number 0 and not 2.
  remap_record_contigs(h, rec.get(), 0);
  EXPECT_EQ(rec->core.tid, 2);
  EXPECT_EQ(rec->core.mtid, 2);
}

TEST(ReferenceOrder, LenientCheckDropsUnknownContigsWithAWarning) {
  std::vector<Contig> list = {{"chrUn", 0, 5}, {"chr3", 0, 300}, {"chr1", 0, 1000}};
  testing::internal::CaptureStderr();
  // The list is edited in place: chrUn goes and the rest is put in reference order. Unlike
  // check_contig_order, this does not add chr2, which the list lacks.
  EXPECT_EQ(check_contigs_vs_reference(list, kReference, true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Contig chrUn from the bam files is not present in the reference\n");
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"chr1", "chr3"}));
  std::vector<Contig> wrong = {{"chr1", 0, 999}};
  testing::internal::CaptureStderr();
  // The lenient flag excuses unknown names only. A length of 999 against 1000 in the reference is
  // still refused.
  EXPECT_EQ(check_contigs_vs_reference(wrong, kReference, true), -1);
  // The text is not checked, but the capture has to be ended before another one can start.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(wrong[0].end, 999u);  // left as it was
}

// A header may hold a contig with an empty name (samtools reads it; no
// reference has it). Messages name it by its length instead of by nothing.
TEST(ReferenceOrder, ContigWithAnEmptyNameIsNamedInMessages) {
  TempDir dir;
  bamfix::Inputs in;
  // The header text has no @SQ line, so both contigs come from the binary contig list alone.
  in.open(bamfix::make_raw_bam(dir, "e", kHd + rg("g", "s"), {{"chr1", 1000}, {"", 500}}), false);
  Merged m = merge(in.handles);
  ASSERT_EQ(m.thrown, "") << m.err;
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_contig_order(*m.header, kReference, false), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Contig with an empty name (LN:500) from the bam files is not present in the reference\n");
  std::vector<Contig> list = {{"", 0, 7}, {"chr1", 0, 1000}};
  testing::internal::CaptureStderr();
  // The same contig is an error in the strict check and is dropped with a warning here, so the
  // message lacks the "Error: " prefix.
  EXPECT_EQ(check_contigs_vs_reference(list, kReference, true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Contig with an empty name (LN:7) from the bam files is not present in the reference\n");
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"chr1"}));
}

TEST(ReferenceOrder, InputOrdersGiveTheOrderWithoutAReference) {
  TempDir dir;
  bamfix::Inputs in;
  in.open(bamfix::make_bam(dir, "a", kHd + kSq2 + kSq3 + rg("g", "s"), false), false);
  in.open(bamfix::make_bam(dir, "b", kHd + kSq1 + kSq2 + rg("g", "s"), false), false);
  Merged m = merge(in.handles);
  ASSERT_EQ(m.thrown, "");
  // Input a puts chr2 before chr3 and input b puts chr1 before chr2, so only chr1, chr2, chr3
  // satisfies both. By first appearance the order was chr2, chr3, chr1.
  EXPECT_EQ(order_input_contigs(*m.header), 0);
  EXPECT_EQ(names_of(m.header->contigs), (std::vector<std::string>{"chr1", "chr2", "chr3"}));
  EXPECT_EQ(m.header->inputContigTids[0], (std::vector<int32_t>{-1, 0, 1}));

  bamfix::Inputs loop;
  loop.open(bamfix::make_bam(dir, "c", kHd + kSq1 + kSq2 + rg("g", "s"), false), false);
  loop.open(bamfix::make_bam(dir, "d", kHd + kSq2 + kSq1 + rg("g", "s"), false), false);
  Merged l = merge(loop.handles);
  ASSERT_EQ(l.thrown, "");
  // One file has chr1 before chr2 and the other the reverse, so no common order exists. The merge
  // itself accepts this; only the ordering step fails.
  EXPECT_EQ(order_input_contigs(*l.header), -1);
}

TEST(ReadGroupLookup, FindsTheGroupOrNamesTheProblem) {
  TempDir dir;
  bamfix::Inputs in;
  std::string path = bamfix::make_bam(dir, "a", kHd + kChr1 + rg("g1", "s") + rg("g2", "s"), false);
  in.open(path, false);
  Merged m = merge(in.handles);
  ASSERT_EQ(m.thrown, "");
  testrec::Spec s;
  s.name = "q1";
  s.aux = testrec::aux_z("RG", "g2");
  testrec::RecordPtr good = testrec::make(s);
  // Starts at a value that is no valid position, so the check below proves that the lookup wrote
  // it.
  int32_t pos = -1;
  // The result points into the header's own vector, so it must not be used after the header is
  // gone or its readGroups are reallocated.
  EXPECT_EQ(lookup_read_group(*m.header, good.get(), 0, &pos), &m.header->readGroups[1]);
  EXPECT_EQ(pos, 1);
  s.aux = testrec::aux_z("RG", "g9");
  testrec::RecordPtr unknown = testrec::make(s);
  // Without tags the record has no RG at all, which gives a different message from an RG that the
  // header does not know.
  s.aux.clear();
  testrec::RecordPtr none = testrec::make(s);
  try {
    lookup_read_group(*m.header, unknown.get(), 0);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Read q1 from " + path + " has a readgroup g9 not present in the BAM header\n");
  }
  try {
    lookup_read_group(*m.header, none.get(), 0);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Read q1 from " + path + " has no readgroup\n");
  }
}

TEST(RemapContigs, TranslatesMatesAndRefusesUnknownOnes) {
  TempDir dir;
  bamfix::Inputs in;
  in.open(bamfix::make_bam(dir, "a", kHd + kSq1 + kSq2 + rg("g", "s"), false), false);
  std::string path = bamfix::make_bam(dir, "b", kHd + kSq3 + kSq1 + rg("g", "s"), false);
  in.open(path, false);
  Merged m = merge(in.handles);
  ASSERT_EQ(m.thrown, "");
  testrec::Spec s;
  s.name = "q";
  s.tid = 0;  // chr3 in input 1
  s.pos = 41;
  s.mtid = 1;  // chr1 in input 1
  testrec::RecordPtr rec = testrec::make(s);
  // The merged numbers are chr1 = 0, chr2 = 1 and chr3 = 2. In input 1, tid 0 is chr3 and becomes
  // 2, while mate tid 1 is chr1 and becomes 0.
  remap_record_contigs(*m.header, rec.get(), 1);
  EXPECT_EQ(rec->core.tid, 2);
  EXPECT_EQ(rec->core.mtid, 0);
  // Input 1 has only tids 0 and 1. The value 2 would be a valid merged number, so a check against
  // the merged count would wrongly let it pass.
  s.mtid = 2;  // beyond input 1's contigs
  testrec::RecordPtr bad = testrec::make(s);
  try {
    remap_record_contigs(*m.header, bad.get(), 1);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    // The position is stored counting from 0 and printed counting from 1, so 41 appears as 42. The
    // mate tid is printed as the file had it.
    EXPECT_EQ(std::string(e.what()),
              "Error: Corrupt bam: read q at chr3:42 has out of bound mate tid 2 in bam file " + path + "\n");
  }
  // The refused mate tid is left at -1, so code that still holds the record cannot take the old 2
  // for the merged number of chr3.
  EXPECT_EQ(bad->core.mtid, -1);
}

}  // namespace
