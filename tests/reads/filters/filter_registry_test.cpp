// The registry, the help topics and the option-error messages of every
// filter kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "reads/filters/filter_registry.h"
#include "reads/filters/read_flag_filter.h"
#include "support/printed_test_util.h"
#include "support/process.h"

namespace {

// Checks how filters are looked up by name, what help they print and how they reject bad options.
// Specs go through create_read_filter(), which takes the part before the first comma as the
// registered name and the rest as options; a failure shows as a null result plus text on standard
// error. Help output is captured through a FILE and compared exactly. The registry is shared by
// the whole process, so a test that adds a kind takes it out again.
std::string help(std::vector<std::string> args) {
  // The topic word takes the place of argv[0], so help({}) passes a count of 1 and gets the
  // general listing, while names start at index 1.
  args.insert(args.begin(), "read_filter");
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so they are collected after the insert, which
  // moves the elements. args is a copy, which gives the callee writable text.
  for (auto& a : args) argv.push_back(a.data());
  return printed([&](FILE* f) { print_read_filter_help(f, static_cast<int>(argv.size()), argv.data()); });
}

TEST(ReadFilterRegistry, HoldsEveryKindInByteOrder) {
  std::vector<std::string> names;
  // Collected in iteration order, so the comparison below fails on a wrong order as well as on a
  // missing or additional kind.
  for (const auto& entry : read_filter_registry()) names.push_back(entry.first);
  const std::vector<std::string> expected = {
      "AlgoFlagFilterModifier", "BadCigarReadFilter", "ClipPalindromeReadTransform", "GoodCigarReadFilter",
      "MalformedReadFilter",    "MapQualFilter",      "OverclippingFilter",          "ReadFlagFilter",
      "ReadLengthFilter",       "ReadNameFilter",     "ReadTagFilter",               "UltimaReadFilter",
      "WellformedReadFilter"};
  EXPECT_EQ(names, expected);
}

TEST(ReadFilterRegistry, HelpListsPublicFiltersAndPrintsUsageOfAnyNamedOne) {
  // Without names only OverclippingFilter is listed, although many more kinds are registered: the
  // list holds those registered with a public tag.
  EXPECT_EQ(help({}),
            "\nAvailable read filters:\n"
            "  OverclippingFilter\n"
            "\nFor specific read filter help information, type\n"
            "  driver --help read_filter read_filter_name\n");
  // Named filters print their usage whether listed or not, in the order asked for; the unknown
  // name in the middle adds nothing and does not stop the rest.
  EXPECT_EQ(help({"MapQualFilter", "NoSuchFilter", "ReadTagFilter"}),
            "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n"
            "ReadTagFilter option:\n\n  --read_filter ReadTagFilter,[-]TAG:TYPE:VALUE\n\n");
  // A registered kind can have no usage text, and then the output is empty, without even a
  // heading.
  EXPECT_EQ(help({"ReadNameFilter"}), "");
  EXPECT_EQ(help({"UltimaReadFilter"}),
            "UltimaReadFilter option:\n\n  --read_filter UltimaReadFilter,flat_base_qual=INT,keep_oq=true/false\n"
            "\n  --read_filter UltimaReadFilter,use_oq=true\n");
}

// A filter kind that only this test registers, twice under one name.
struct FirstKind : ReadFilter {
  // Passes the read through unchanged; returning the same pointer means that no new read was made.
  Read* apply(Read* r) override { return r; }
  // SecondKind inherits this, so its clones are FirstKind objects. That does not matter here, as
  // the test compares help text only.
  std::unique_ptr<ReadTransform> clone(FAHandle*) const override { return std::make_unique<FirstKind>(); }
  static void printHelp(const char*, FILE* out) { std::fputs("first\n", out); }
};
struct SecondKind : FirstKind {
  // Hides the base version instead of overriding it, since the function is static. The text
  // printed thus depends on the type the builder was instantiated with.
  static void printHelp(const char*, FILE* out) { std::fputs("second\n", out); }
};

TEST(ReadFilterRegistry, LaterRegistrationWinsAndPublicTagsAreListed) {
  // Constructing a builder registers its kind. As local statics the two are built when control
  // first gets here, in this order, and not at program start, where they would add a name to the
  // exact list that HoldsEveryKindInByteOrder expects.
  static TemplateReadFilterBuilder<FirstKind> first("TestOnlyFilter", "TestOnlyFilter");
  static TemplateReadFilterBuilder<SecondKind> second("TestOnlyFilter", "");
  // Both builders used one name, and the entry of the second has replaced that of the first.
  EXPECT_EQ(help({"TestOnlyFilter"}), "second\n");
  // The second builder gave an empty tag, yet the name is still listed: the public tag left by the
  // first registration outlives its replaced entry.
  EXPECT_NE(help({}).find("  OverclippingFilter\n  TestOnlyFilter\n"), std::string::npos);
  // Removes the name again, because HoldsEveryKindInByteOrder compares the complete registry.
  read_filter_registry().erase("TestOnlyFilter");
}

TEST(ReadFilterRegistry, SpecsCutAtTheFirstComma) {
  testing::internal::CaptureStderr();
  // The options are valid for another kind, but an unknown name fails before they matter: the
  // message holds only the text before the comma.
  EXPECT_EQ(create_read_filter("NoSuchFilter,min_map_qual=3"), nullptr);
  EXPECT_EQ(create_read_filter("QualCalFilter,table=x"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown ReadFilter NoSuchFilter\nUnknown ReadFilter QualCalFilter\n");

  // Without a comma the whole spec is the name. MapQualFilter has defaults for both bounds, so it
  // needs no options.
  std::unique_ptr<ReadFilter> bare(create_read_filter("MapQualFilter"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "MapQualFilter");
  // A trailing comma means empty options, not part of the name. OverclippingFilter accepts that,
  // whereas ReadFlagFilter rejects it in the table of bad specs.
  std::unique_ptr<ReadFilter> lone(create_read_filter("OverclippingFilter,"));
  ASSERT_TRUE(lone);
  std::unique_ptr<ReadFilter> copy(lone->clone(nullptr));
  // The clone has to carry the name too, as it is the label that begins the filter's messages.
  EXPECT_EQ(copy->name, "OverclippingFilter");
}

TEST(ReadFilterHelp, FlagBitsTableIsExact) {
  EXPECT_EQ(printed(print_flag_table),
            "          abbr\tflag\tdescr\n"
            "  --------------------------------------------------------------------\n"
            "        PAIRED\t0x1\tpaired-end (or multiple-segment) sequencing technology\n"
            "   PROPER_PAIR\t0x2\teach segment properly aligned according to the aligner\n"
            "         UNMAP\t0x4\tsegment unmapped\n"
            "        MUNMAP\t0x8\tnext segment in the template unmapped\n"
            "       REVERSE\t0x10\tSEQ is reverse complemented\n"
            "      MREVERSE\t0x20\tSEQ of the next segment in the template is reversed\n"
            "         READ1\t0x40\tthe first segment in the template\n"
            "         READ2\t0x80\tthe last segment in the template\n"
            "     SECONDARY\t0x100\tsecondary alignment\n"
            "        QCFAIL\t0x200\tnot passing quality controls\n"
            "           DUP\t0x400\tPCR or optical duplicate\n"
            "  SUPPLEMENTARY\t0x800\tsupplementary alignment\n"
            "\n");
  std::string mask = printed(print_read_flag_mask_help);
  // Cuts the mask help at the table's heading, so the introduction is compared literally and the
  // table only once, against print_flag_table.
  EXPECT_EQ(mask.substr(0, mask.find("          abbr")),
            "  --read_flag_mask drop=xxx,pass=yyy\n\n"
            "  read_flag_mask option supports any combinations of drop and pass,\n"
            "  separated by ',', while drop/pass value could be 'all' or \n"
            "  combination of bam flags separated by '+'.\n"
            "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n");
  // Takes everything from the heading to the end, so the mask help may print nothing after the
  // table.
  EXPECT_EQ(mask.substr(mask.find("          abbr")), printed(print_flag_table));
  std::string modifier = help({"AlgoFlagFilterModifier"});
  // Only the opening is compared: the usage line names the filter and shows the drop/pass form
  // that the mask help describes.
  EXPECT_EQ(modifier.substr(0, modifier.find("  AlgoFlagFilterModifier option supports")),
            "AlgoFlagFilterModifier option:\n\n  --read_filter AlgoFlagFilterModifier,drop=xxx,pass=yyy\n\n");
  std::string flags = help({"WellformedReadFilter"});
  // The filter's own name appears throughout this text, also in the examples. The tail must equal
  // the flag table, so a change to the table reaches this help as well.
  EXPECT_EQ(flags.substr(flags.find("  WellformedReadFilter option supports")),
            "  WellformedReadFilter option supports one flag mask against one or multiple values\n"
            "  that reads will pass through if (mask & flag) is one of the listed values.\n"
            "  Multiple WellformedReadFilter will be applied one by one in order.\n"
            "  Exmaples:\n"
            "  1. Proper paired reads only\n"
            "\t--WellformedReadFilter 0x2:0x2\n"
            "  2. No unmapped or mate unmapped\n"
            "\t--WellformedReadFilter 12:0\n"
            "\n  BAM flag description:\n" +
                printed(print_flag_table));
}

struct BadSpec {
  const char* spec;
  // The complete text on standard error, final newline included; additional output fails the row
  // just as a missing line does.
  const char* message;
};

// Each bad spec fails with exactly these lines on standard error.
TEST(ReadFilterOptions, BadSpecsPrintTheirMessagesAndFail) {
  // Unknown options are reported in sorted order, not as typed: foo=1,bar=2 names bar first. A
  // flag value must lie within its mask: for 4:8, 8 has a bit that 4 lacks, so flag & 4 could
  // never equal 8. Such values are printed in decimal, so 0x100 appears as 256. Range limits are
  // tested one step outside, as with 256 against [0, 255] and 2147483648 against [0, 2147483647].
  // When two name files are missing, only the first is reported.
  const BadSpec rows[] = {
      {"MapQualFilter,min_map_qual=256", "MapQualFilter: min_map_qual val 256 is out of range [0, 255]\n"},
      {"MapQualFilter,min_map_qual=abc", "MapQualFilter: Invalid min_map_qual value abc\n"},
      {"MapQualFilter,min_map_qual=-1", "MapQualFilter: min_map_qual val -1 is out of range [0, 255]\n"},
      {"MapQualFilter,min_map_qual=30,max_map_qual=20", "MapQualFilter: min_map_qual 30 is larger than max_map_qual 20\n"},
      {"MapQualFilter,foo=1,bar=2", "MapQualFilter: Unknown option bar\nMapQualFilter: Unknown option foo\n"},
      {"ReadLengthFilter,max_read_len=100,min_read_len=200",
       "ReadLengthFilter: min_read_len 200 is larger than max_read_len 100\n"},
      {"ReadLengthFilter,max_read_len=99999999999", "ReadLengthFilter: max_read_len val 99999999999 is out of range [0, 4294967295]\n"},
      {"OverclippingFilter,min_align_len=-3", "OverclippingFilter: min_align_len need be non-negative\n"},
      {"OverclippingFilter,count_both_ends=yes", "OverclippingFilter: Unknown count_both_ends val yes\n"},
      {"OverclippingFilter,min_len=3", "OverclippingFilter: Unknown option min_len\n"},
      {"ReadTagFilter", "ReadTagFilter: tag missing\n"},
      {"ReadTagFilter,XY", "ReadTagFilter: invalid tag XY\n"},
      {"ReadTagFilter,-RG:Z", "ReadTagFilter: invalid tag RG:Z\n"},
      {"ReadTagFilter,RGZ:x", "ReadTagFilter: invalid tag RGZ:x\n"},
      {"ReadFlagFilter,4:8", "ReadFlagFilter: Invalid value 8, having bits not included mask\n"},
      {"ReadFlagFilter,4", "ReadFlagFilter: Invalid value 4. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,4:0:1", "ReadFlagFilter: Invalid value 4:0:1. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,UNMAP+NOPE:0", "ReadFlagFilter: Invalid value UNMAP+NOPE:0. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,0x80000000:0", "ReadFlagFilter: Invalid value 0x80000000:0. Should be \"mask:v1[,v2,v3]\"\n"},
      {"GoodCigarReadFilter,0x100000:0x100", "GoodCigarReadFilter: Invalid value 256, having bits not included mask\n"},
      {"AlgoFlagFilterModifier,pass=all+DUP", "AlgoFlagFilterModifier: \"all\" cannot be combined with other flags with \"+\"\n"},
      {"AlgoFlagFilterModifier,drop=", "AlgoFlagFilterModifier: Empty drop\n"},
      {"AlgoFlagFilterModifier,keep=DUP", "AlgoFlagFilterModifier: Unknown option keep\n"},
      {"AlgoFlagFilterModifier,drop=DUP+FOO", "AlgoFlagFilterModifier: Unknown bam flag value FOO\n"},
      {"ClipPalindromeReadTransform,min_palindrome_size=1",
       "ClipPalindromeReadTransform: min_palindrome_size val 1 is out of range [2, 2147483647]\n"},
      {"ClipPalindromeReadTransform,min_palindrome_size=99999999999",
       "ClipPalindromeReadTransform: min_palindrome_size val 99999999999 is out of range [2, 2147483647]\n"},
      {"ClipPalindromeReadTransform,min_match_fraction=1.5",
       "ClipPalindromeReadTransform: min_match_fraction val 1.5 is out of range [0, 1]\n"},
      {"ClipPalindromeReadTransform,min_match_fraction=x",
       "ClipPalindromeReadTransform: Invalid min_match_fraction value x\n"},
      {"ClipPalindromeReadTransform,size=3", "ClipPalindromeReadTransform: Unknown option size\n"},
      {"UltimaReadFilter,flat_base_qual=300", "UltimaReadFilter: flat_base_qual val 300 is out of range [0, 255]\n"},
      {"UltimaReadFilter,flat_ins_qual=q", "UltimaReadFilter: Invalid flat_ins_qual value q\n"},
      {"UltimaReadFilter,keep_oq=1", "UltimaReadFilter: Unknown keep_oq val 1\n"},
      {"UltimaReadFilter,remove_oq=true", "UltimaReadFilter: remove_oq should be used with use_oq=true\n"},
      {"UltimaReadFilter,remove_bi_bd=maybe,use_oq=true", "UltimaReadFilter: Unknown remove_bi_bd val maybe\n"},
      {"UltimaReadFilter,qual=3", "UltimaReadFilter: Unknown option qual\n"},
      // Only the whole text is a value: nothing is guessed from a prefix.
      {"MapQualFilter,min_map_qual=20abc", "MapQualFilter: Invalid min_map_qual value 20abc\n"},
      {"MapQualFilter,max_map_qual= 20", "MapQualFilter: Invalid max_map_qual value  20\n"},
      {"ReadLengthFilter,min_read_len=1e3", "ReadLengthFilter: Invalid min_read_len value 1e3\n"},
      {"ReadLengthFilter,max_read_len=-1", "ReadLengthFilter: max_read_len val -1 is out of range [0, 4294967295]\n"},
      {"OverclippingFilter,min_align_len=abc", "OverclippingFilter: Invalid min_align_len value abc\n"},
      {"OverclippingFilter,min_align_len=5x", "OverclippingFilter: Invalid min_align_len value 5x\n"},
      {"OverclippingFilter,min_align_len=2147483648",
       "OverclippingFilter: min_align_len val 2147483648 is out of range [0, 2147483647]\n"},
      {"ClipPalindromeReadTransform,min_match_fraction=nan",
       "ClipPalindromeReadTransform: Invalid min_match_fraction value nan\n"},
      {"ClipPalindromeReadTransform,min_match_fraction=0.5x",
       "ClipPalindromeReadTransform: Invalid min_match_fraction value 0.5x\n"},
      {"ClipPalindromeReadTransform,min_palindrome_size=10abc",
       "ClipPalindromeReadTransform: Invalid min_palindrome_size value 10abc\n"},
      {"UltimaReadFilter,flat_base_qual=20abc", "UltimaReadFilter: Invalid flat_base_qual value 20abc\n"},
      // A flag filter needs its values: without them no read would pass.
      {"ReadFlagFilter", "ReadFlagFilter: Missing value. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,", "ReadFlagFilter: Missing value. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,4x:0", "ReadFlagFilter: Invalid value 4x:0. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,4:0x1FFFFFFFF", "ReadFlagFilter: Invalid value 4:0x1FFFFFFFF. Should be \"mask:v1[,v2,v3]\"\n"},
      // A tag condition no tag renders as would match nothing.
      {"ReadTagFilter,NM:i:abc", "ReadTagFilter: invalid tag NM:i:abc\n"},
      {"ReadTagFilter,NM:i:05", "ReadTagFilter: invalid tag NM:i:05\n"},
      {"ReadTagFilter,NM:i:3000000000", "ReadTagFilter: invalid tag NM:i:3000000000\n"},
      {"ReadTagFilter,RG:Q:rg1", "ReadTagFilter: invalid tag RG:Q:rg1\n"},
      {"ReadTagFilter,NM:C:0", "ReadTagFilter: invalid tag NM:C:0\n"},  // integers render as i
      {"ReadTagFilter,-RG:Q:", "ReadTagFilter: invalid tag RG:Q:\n"},
      {"ReadTagFilter,XF:f:1.5", "ReadTagFilter: invalid tag XF:f:1.5\n"},
      {"ReadTagFilter,XF:f:nan", "ReadTagFilter: invalid tag XF:f:nan\n"},
      {"ReadTagFilter,XA:A:qq", "ReadTagFilter: invalid tag XA:A:qq\n"},
      {"ReadTagFilter,XH:H:ABC", "ReadTagFilter: invalid tag XH:H:ABC\n"},
      {"ReadTagFilter,XB:B:1,2", "ReadTagFilter: invalid tag XB:B:1,2\n"},
      {"ReadTagFilter,1M:i:0", "ReadTagFilter: invalid tag 1M:i:0\n"},
      {"ReadNameFilter,read_name=", "Error: ReadNameFilter: Empty read_name param\n"},
      {"ReadNameFilter,read_name_file=", "Error: ReadNameFilter: Empty read_name_file param\n"},
      {"ReadNameFilter,read_name=a,name=b", "Error: ReadNameFilter: Unknown option name\n"},
      {"ReadNameFilter,include=yes,read_name=a", "Error: ReadNameFilter: Invalid include value yes\n"},
      {"ReadNameFilter,read_name_file=/nonexistent/names.txt|/also/missing",
       "Error: ReadNameFilter: Failed to open file /nonexistent/names.txt, No such file or directory\n"},
  };
  for (const BadSpec& row : rows) {
    SCOPED_TRACE(row.spec);
    // Started anew for each row and ended by GetCapturedStderr() below, so a row sees only its own
    // messages.
    testing::internal::CaptureStderr();
    std::unique_ptr<ReadFilter> f(create_read_filter(row.spec));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
    // The message alone is not enough: a spec that is complained about must also yield no filter.
    EXPECT_EQ(f, nullptr);
  }
}

TEST(ReadFilterOptions, NumbersInEveryBaseAndRepeatedKeysKeepTheLast) {
  testing::internal::CaptureStderr();
  // The last min_map_qual wins. 010 is 8 in octal and 10 in decimal, and with either one kept, the
  // read of quality 7 below would be dropped. 0x20 sets the upper bound to 32.
  std::unique_ptr<ReadFilter> f(create_read_filter("MapQualFilter,min_map_qual=010,max_map_qual=0x20,min_map_qual=7"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(f);
  Read r;
  r.mapq = 7;
  // Quality 7 equals the lower bound and passes, so the bound is inclusive; 6 just below it is
  // dropped.
  EXPECT_EQ(f->apply(&r), &r);
  r.mapq = 6;
  EXPECT_EQ(f->apply(&r), nullptr);
  r.mapq = 32;
  // Quality 32 equals 0x20 and passes, 33 does not, which shows both the hexadecimal reading and
  // the inclusive upper bound.
  EXPECT_EQ(f->apply(&r), &r);
  r.mapq = 33;
  EXPECT_EQ(f->apply(&r), nullptr);
}

}  // namespace

namespace {

// ReadWriter's output filters carry the option's name as their label.
TEST(ReadFilterOptions, OutputFilterLabelsBeginEveryMessage) {
  // One capture spans both calls, so the comparison below also shows that the valid filter printed
  // nothing.
  testing::internal::CaptureStderr();
  // Calls the builder directly, because create_read_filter() would use the kind's registered name.
  // Here the first argument is a label that differs from the kind, and the second is the option
  // text without a name or comma.
  std::unique_ptr<ReadFilter> bad(find_read_filter_builder("ReadFlagFilter")->create("output_flag_filter", "4:8"));
  std::unique_ptr<ReadFilter> good(find_read_filter_builder("MapQualFilter")->create("output_mapq_filter", "min_map_qual=5"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "output_flag_filter: Invalid value 8, having bits not included mask\n");
  EXPECT_EQ(bad, nullptr);
  ASSERT_TRUE(good);
  // The label given to create() becomes the filter's name, in place of the registered kind.
  EXPECT_EQ(good->name, "output_mapq_filter");
}

}  // namespace
