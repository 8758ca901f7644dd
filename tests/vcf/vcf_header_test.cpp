/*
 * Exercises VCFHeader by feeding it header text and comparing what its getters and text() give
 * back. Most tests go through parse(), which hands over the header, the verdict of read() and the
 * offset where reading stopped; others build a header with the add and set calls. Expected output
 * is spelled out byte by byte, so the order of definition kinds, the order of IDs within a kind
 * and the closing column line are part of what is fixed here. The later tests cover contig order,
 * merging, command-line lines and sample names, then pass headers through bcftools and through
 * plain and BGZF file handles.
 */
#include "vcf/vcf_header.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"
#include "support/process.h"

namespace {

using Strings = std::vector<std::string>;

// The eight fixed columns without a line end, so that a test can append a newline, a carriage
// return, or FORMAT and sample names.
const char kColumns[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";

// Reads from offset 0 and returns the header even when read() fails, which lets a test look at
// what an incomplete header kept. The offset that read() moved forward comes back through end;
// both out pointers may be null.
VCFHeader parse(const std::string& text, bool* ok = nullptr, size_t* end = nullptr) {
  VCFHeader h;
  size_t pos = 0;
  bool r = h.read(text, pos);
  if (ok) *ok = r;
  if (end) *end = pos;
  return h;
}

// The input has contig before INFO and the item first, while the output has INFO, contig, then the
// item, so the written order comes from the kind and not from the input. The 4.1 version line is
// not kept as an item, and the output says 4.2.
TEST(VcfHeaderRead, ReadsAndWritesInKindOrder) {
  const std::string in =
      "##fileformat=VCFv4.1\n"
      "##source=x\n"
      "##contig=<ID=chr1,length=1000>\n"
      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n" +
      std::string(kColumns) + "\tFORMAT\tS1\tS2\n" + "chr1\t1\t.\tA\tC\t.\t.\t.\tGT\t0/1\t0/0\n";
  bool ok = false;
  size_t end = 0;
  VCFHeader h = parse(in, &ok, &end);
  EXPECT_TRUE(ok);
  EXPECT_EQ(h.items(), Strings{"source=x"});
  EXPECT_EQ(h.getSamples(), (Strings{"S1", "S2"}));
  // Reading stops right behind the newline of the column line, so the caller's next byte is the
  // first one of the data.
  EXPECT_EQ(in.substr(end, 5), "chr1\t");
  EXPECT_EQ(h.text(),
            "##fileformat=VCFv4.2\n"
            "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
            "##contig=<ID=chr1,length=1000>\n"
            "##source=x\n" +
                std::string(kColumns) + "\tFORMAT\tS1\tS2\n");
}

// A missing fileformat line or column line makes read() return false, yet the definitions seen so
// far stay in the header and the offset still tells what was consumed.
TEST(VcfHeaderRead, IncompleteHeaders) {
  struct Case {
    const char* name;
    std::string text;
    size_t defs;        // INFO definitions kept
    std::string rest;   // text left for the caller
  };
  const std::string info = "##INFO=<ID=A,Number=1,Type=Integer,Description=\"a\">\n";
  const Case cases[] = {
      {"sites only without fileformat", info + kColumns + "\nchr1\t5\t.\tA\tC\t.\t.\t.\n", 1,
       "chr1\t5\t.\tA\tC\t.\t.\t.\n"},
      {"no column line", "##fileformat=VCFv4.2\n" + info, 1, ""},
      {"no fileformat", info + kColumns + "\tFORMAT\tS\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as true so that the false expected below can only come from read().
    bool ok = true;
    size_t end = 0;
    VCFHeader h = parse(c.text, &ok, &end);
    EXPECT_FALSE(ok);
    // With a null ID, getDef() walks through the definitions of the kind: the cursor remembers the
    // place between calls, and a null result ends the loop.
    size_t cursor = 0;
    size_t n = 0;
    while (h.getDef("INFO", nullptr, cursor)) ++n;
    EXPECT_EQ(n, c.defs);
    EXPECT_EQ(c.text.substr(end), c.rest);
  }
}

// Known-site files (dbSNP and the like) have no sample columns: their
// column line ends at INFO, or at a FORMAT that no sample follows. Such a
// header is complete, and the data lines start right after it.
TEST(VcfHeaderRead, SitesOnlyHeadersAreComplete) {
  const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n";
  const std::string data = "chr1\t5\trs1\tA\tC\t.\t.\t.\n";
  const struct {
    const char* name;
    std::string columns;
  } cases[] = {
      {"ends at INFO", std::string(kColumns) + "\n"},
      {"FORMAT without samples", std::string(kColumns) + "\tFORMAT\n"},
      {"CRLF", std::string(kColumns) + "\r\n"},
      {"trailing tab", std::string(kColumns) + "\t\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = head + c.columns + data;
    bool ok = false;
    size_t end = 0;
    VCFHeader h = parse(text, &ok, &end);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(h.getSamples().empty());
    EXPECT_EQ(text.substr(end), data);
    // The four column lines are written alike: a FORMAT without samples, a carriage return and a
    // trailing tab are gone, and the line ends at INFO.
    EXPECT_EQ(h.text(), head + kColumns + "\n");
  }
  // A column line with other words is no column line.
  bool ok = true;
  parse(head + kColumns + "\tFORMATX\n" + data, &ok);
  EXPECT_FALSE(ok);
}

// Attributes are split at the comma even inside quotes, so the description read back is the part
// before it, with its opening quote. The written line must still hold the whole text, which is why
// both views are checked.
TEST(VcfHeaderRead, QuotedCommaSurvivesRoundTrip) {
  const std::string line =
      "##INFO=<ID=X,Number=1,Type=String,Description=\"one, two\">\n";
  VCFHeader h = parse("##fileformat=VCFv4.2\n" + line + kColumns + "\n");
  const char *number, *type, *desc;
  ASSERT_TRUE(h.getInfo("X", &number, &type, &desc));
  EXPECT_STREQ(desc, "\"one");
  EXPECT_STREQ(number, "1");
  EXPECT_NE(h.text().find(line), std::string::npos);
}

// What follows the closing bracket decides the kind of line: two spaces make the FILTER line a
// plain item, spaces included, while a tab and a carriage return after ALT still leave a
// definition. A line with a single # leaves no trace, and a ## line without an equals sign is an
// item.
TEST(VcfHeaderRead, LineKinds) {
  VCFHeader h = parse(
      "##fileformat=VCFv4.2\n"
      "##FILTER=<ID=q10,Description=\"low\">  \n"  // spaces after '>': an item
      "##noequals\n"
      "# a comment\n"
      "##ALT=<ID=NON_REF,Description=\"x\">\t\r\n" +
      std::string(kColumns) + "\n");
  EXPECT_EQ(h.items(), (Strings{"FILTER=<ID=q10,Description=\"low\">  ", "noequals"}));
  size_t cursor = 0;
  const VCFHeader::Def* alt = h.getDef("ALT", "NON_REF", cursor);
  ASSERT_NE(alt, nullptr);
  // The ID is held apart from the attribute list, so Description is the sole entry left.
  EXPECT_EQ(alt->attributes, Strings{"Description=\"x\""});
  std::string out = h.text();
  // The item comes after all definitions.
  EXPECT_LT(out.find("##ALT="), out.find("##FILTER=<ID=q10"));
}

// A long definition line (long descriptions, many-valued annotations) must
// not vanish from the header.
TEST(VcfHeaderRead, LinesOfAnyLength) {
  // The lengths sit just below, at and above 4096, and then well beyond it, so that a fixed-size
  // line buffer of that order would show up.
  for (size_t len : {4094u, 4095u, 4096u, 10000u}) {
    SCOPED_TRACE(len);
    std::string prefix = "##INFO=<ID=L,Number=1,Type=String,Description=\"";
    // The 2 makes room for the closing quote and bracket, so the line without its newline has
    // exactly len bytes.
    std::string line = prefix + std::string(len - prefix.size() - 2, 'd') + "\">";
    ASSERT_EQ(line.size(), len);
    // The column line gets the same treatment: one sample name alone is 5000 bytes long, and the
    // short name after it must survive too.
    std::string sample(5000, 's');
    VCFHeader h = parse("##fileformat=VCFv4.2\n" + line + "\n" + kColumns + "\tFORMAT\t" +
                        sample + "\tT\n");
    const char *number, *type, *desc;
    ASSERT_TRUE(h.getInfo("L", &number, &type, &desc));
    // The prefix already holds the opening quote. The value is len - prefix - 2 letters plus two
    // quotes, which gives len - prefix.
    EXPECT_EQ(strlen(desc), len - prefix.size());  // quotes included
    EXPECT_EQ(h.getSamples(), (Strings{sample, "T"}));
  }
}

TEST(VcfHeaderDefs, AddReplaceRemove) {
  VCFHeader h;
  h.addInfo("DP", "1", "Integer", "\"old\"");
  h.addInfo("AC", "A", "Integer", "\"ac\"");
  // The same ID under another kind is a separate definition; it neither replaces INFO DP nor is
  // touched when that one is replaced. The attribute list is key and value pairs closed by a null
  // pointer.
  h.addDef("FILTER", "DP", "Description", "\"filter\"", nullptr);
  h.addInfo("DP", "1", "Integer", "\"new\"");
  h.addDef("INFO", "Z", "Number", "0", "Odd", nullptr);  // odd trailing key ignored
  size_t cursor = 0;
  EXPECT_EQ(h.getDef("INFO", nullptr, cursor)->id, "DP");  // kept in place
  const char *number, *type, *desc;
  ASSERT_TRUE(h.getInfo("DP", &number, &type, &desc));
  EXPECT_STREQ(desc, "\"new\"");
  // A failed lookup sets the out pointers to null. The successful getInfo() above left a value in
  // number, so the null seen next was written by this call.
  EXPECT_FALSE(h.getFormat("DP", &number, &type, &desc));
  EXPECT_EQ(number, nullptr);
  h.addStdFormat("GT");
  h.addStdFormat("PL");
  h.addStdFormat("AD");
  // An ID without a standard definition adds nothing: no XX line appears in the text below.
  h.addStdFormat("XX");
  // DP is already defined, and its description stays as it was set above.
  h.addStdInfo("DP");
  h.addDef("FILTER", "LowQual", "Description", "\"lq\"", nullptr);
  h.addDef("ALT", "NON_REF", "Description", "\"any\"", nullptr);
  // Within a kind the lines are sorted by ID when written: FORMAT was added as GT, PL, AD and
  // comes out as AD, GT, PL. The stored order is a different one, as the getDef() check above
  // shows with DP ahead of AC.
  EXPECT_EQ(h.text(),
            "##fileformat=VCFv4.2\n"
            "##ALT=<ID=NON_REF,Description=\"any\">\n"
            "##FILTER=<ID=DP,Description=\"filter\">\n"
            "##FILTER=<ID=LowQual,Description=\"lq\">\n"
            "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and "
            "alt alleles in the order listed\">\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"The phred-scaled genotype "
            "likelihoods rounded to the closest integer\">\n"
            "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"ac\">\n"
            "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"new\">\n"
            "##INFO=<ID=Z,Number=0>\n" +
                std::string(kColumns) + "\n");
  h.removeDef("FILTER", "DP");
  h.removeDef("FILTER", "LowQual");
  h.removeInfo("AC");
  // A null ID removes the definitions of the whole kind.
  h.removeDef("ALT", nullptr);
  // When the last definition of a kind goes, its key leaves the map as well; callers of
  // definitions() see no empty list for FILTER or ALT.
  EXPECT_EQ(h.definitions().count("FILTER"), 0u);
  EXPECT_EQ(h.definitions().count("ALT"), 0u);
  EXPECT_EQ(h.text().find("##FILTER"), std::string::npos);
}

// A longer key that merely begins with the wanted one must not match, for lookup and for removal
// alike.
TEST(VcfHeaderItems, KeyMatchIsExact) {
  VCFHeader h;
  h.addItem("sourceX", "1");
  h.addItem("source", "2");
  size_t cursor = 0;
  EXPECT_STREQ(h.getItem("source", cursor), "2");
  // The match is at index 1 and the cursor ends one behind it, so the next call goes on from there
  // and finds nothing more.
  EXPECT_EQ(cursor, 2u);
  EXPECT_EQ(h.getItem("source", cursor), nullptr);
  h.removeItem("source");
  EXPECT_EQ(h.items(), Strings{"sourceX=1"});
  std::string longValue(1000, 'c');
  h.addItem("command", longValue.c_str());
  // The searches above moved the cursor forward; without the reset this one would not begin at the
  // first item.
  cursor = 0;
  EXPECT_EQ(h.getItem("command", cursor), longValue);
}

TEST(VcfHeaderContigs, SetAndMap) {
  VCFHeader h;
  // The third length is above 2147483647, so it would turn negative in a signed 32-bit value; it
  // must come through text and map unchanged.
  std::vector<Contig> three = {{"a", 0, 10}, {"b", 0, 20}, {"c", 0, 3000000000u}};
  h.setContigs(three, "X");
  EXPECT_EQ(h.text(),
            "##fileformat=VCFv4.2\n"
            "##contig=<ID=a,length=10,assembly=X>\n"
            "##contig=<ID=b,length=20,assembly=X>\n"
            "##contig=<ID=c,length=3000000000,assembly=X>\n" +
                std::string(kColumns) + "\n");
  auto map = h.getContigMap();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map["X"][2].end, 3000000000u);
  // Setting contigs replaces the former list: three become two. A null assembly is accepted.
  h.setContigs({{"a", 0, 10}, {"b", 0, 20}}, nullptr);
  EXPECT_EQ(h.definitions().at("contig").size(), 2u);

  // Only the first line names an assembly, yet the three contigs land in one map entry under X, in
  // line order.
  VCFHeader r = parse(std::string("##fileformat=VCFv4.2\n"
                                  "##contig=<ID=a,length=10,assembly=X>\n"
                                  "##contig=<ID=b,length=20>\n"
                                  "##contig=<ID=c>\n") +
                      kColumns + "\n");
  map = r.getContigMap();
  ASSERT_EQ(map.size(), 1u);
  const std::vector<Contig>& x = map["X"];
  ASSERT_EQ(x.size(), 3u);
  EXPECT_STREQ(x[0].name, "a");
  EXPECT_EQ(x[0].end, 10u);
  EXPECT_EQ(x[1].end, 20u);
  EXPECT_STREQ(x[2].name, "c");
  // A contig line without a length gets the largest unsigned 32-bit value as its end.
  EXPECT_EQ(x[2].end, 0xFFFFFFFFu);
  // Without a fileformat line the header is incomplete, but its contig line is kept and still
  // shows up in the map.
  VCFHeader plain = parse(std::string("##contig=<ID=q,length=5>\n") + kColumns + "\n");
  EXPECT_EQ(plain.getContigMap().count(""), 1u);
}

// Contig lines follow the order records come in: the reference's contigs
// take the places of their lines in its order, each line with its own
// attributes; a contig the order does not name keeps its place.
TEST(VcfHeaderContigs, OrderedByTheRecordsOrder) {
  const std::vector<Contig> reference = {{"chr1", 0, 100}, {"chr2", 0, 60}, {"chr3", 0, 40}, {"chrM", 0, 16}};
  struct Case {
    const char* name;
    std::string lines;  // contig lines in the input's order
    std::string want;
  };
  // The lines differ in their attributes, one lacking a length and one having a comma inside
  // quotes, so a move that rebuilt a line from name and length would be noticed.
  const std::string c1 = "##contig=<ID=chr1,length=100,assembly=b37,md5=aa>\n", c2 = "##contig=<ID=chr2,length=60>\n",
                    c3 = "##contig=<ID=chr3>\n", cm = "##contig=<ID=chrM,length=16,species=\"x,y\">\n",
                    c9 = "##contig=<ID=chr9,length=9>\n";
  // In the fourth case chr9 holds the first place because the reference does not name it; the
  // three places after it are refilled in reference order, so chrM, chr1, chr2 becomes chr1, chr2,
  // chrM.
  const Case cases[] = {
      {"in order", c1 + c2 + c3 + cm, c1 + c2 + c3 + cm},
      {"reversed", cm + c3 + c2 + c1, c1 + c2 + c3 + cm},
      {"one swap", c1 + c3 + c2 + cm, c1 + c2 + c3 + cm},
      {"a contig the order lacks keeps its place", c9 + cm + c1 + c2, c9 + c1 + c2 + cm},
      {"in order around one the order lacks", c1 + c9 + c2, c1 + c9 + c2},
      {"some of the order's contigs", c3 + c1, c1 + c3},
      {"none", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VCFHeader h = parse("##fileformat=VCFv4.2\n" + c.lines + kColumns + "\n");
    h.orderContigs(reference);
    EXPECT_EQ(h.text(), "##fileformat=VCFv4.2\n" + c.want + kColumns + "\n");
  }
  // Only the names of the order count: an index's contig list has no lengths.
  EXPECT_EQ(contig_line_order({"b", "x", "a"}, {{"a", 0, 0}, {"b", 0, 0}}), (std::vector<size_t>{2, 1, 0}));
}

// The header being merged into wins: its DP description stays, its contigs stay, and new
// definitions and items are added. An item that is there already in full is not repeated.
TEST(VcfHeaderMerge, ContigSubsetAndExtra) {
  VCFHeader a;
  a.setContigs({{"1", 0, 10}, {"2", 0, 20}}, nullptr);
  a.addInfo("DP", "1", "Integer", "\"mine\"");
  a.addItem("source", "a");
  a.addSample("S");

  VCFHeader b;
  b.setContigs({{"2", 0, 20}}, nullptr);
  b.addInfo("DP", "1", "Integer", "\"theirs\"");
  b.addInfo("AC", "A", "Integer", "\"ac\"");
  b.addItem("source", "a");
  b.addItem("source", "b");
  b.addSample("T");
  b.addSample("S");
  std::vector<int> cols;
  EXPECT_TRUE(a.merge(b, cols));
  // The vector maps the other header's sample columns to columns of the merged one. S exists in
  // both, but is appended as a further column instead of being joined with the first: T goes to 1,
  // S to 2.
  EXPECT_EQ(cols, (std::vector<int>{1, 2}));
  EXPECT_EQ(a.getSamples(), (Strings{"S", "T", "S"}));
  EXPECT_EQ(a.items(), (Strings{"source=a", "source=b"}));
  const char *n, *t, *d;
  ASSERT_TRUE(a.getInfo("DP", &n, &t, &d));
  EXPECT_STREQ(d, "\"mine\"");
  EXPECT_TRUE(a.getInfo("AC", &n, &t, &d));

  VCFHeader c;
  c.setContigs({{"3", 0, 30}}, nullptr);
  c.addItem("other", "1");
  c.addSample("U");
  // Contig 3 is unknown to the target, so the merge reports false. Samples and items have been
  // taken over by then, while the contig list keeps its two entries; false does not mean that
  // nothing changed.
  EXPECT_FALSE(a.merge(c, cols));
  EXPECT_EQ(a.getSamples().back(), "U");
  EXPECT_EQ(a.items().back(), "other=1");
  EXPECT_EQ(a.definitions().at("contig").size(), 2u);
}

// A writer's command-line line beside the lines its inputs' headers
// brought is marked one generation above the highest of them (a line
// without a mark counts as 1); a header of its own alone leaves it
// unmarked. A writer that takes its inputs' lines after adding its own
// marks it again.
TEST(VcfHeaderCommandLine, TheWritersLineIsMarkedAboveItsInputs) {
  // Fetches the written line of one writer, newline included. The kind carries the algo name as a
  // suffix and the ID is the algo name again.
  auto own = [](const VCFHeader& h, const std::string& algo) {
    return h.defLine(("QuillmarCommandLine." + algo).c_str(), algo.c_str());
  };
  struct Case {
    const char* name;
    std::string inputs;  // header lines the writer's header holds first
    std::string mark;    // how the writer's line ends
  };
  // Unmarked counts as 1, so one caller's line leads to 2, and lines of 2 and 1 lead to 3. In the
  // last case the earlier line has the same kind and ID as the new one, is replaced by it, and its
  // 4 does not count.
  const Case cases[] = {
      {"no input's line", "##contig=<ID=c1,length=10>\n", "out.vcf.gz\">\n"},
      {"a caller's line", "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"x\">\n",
       "out.vcf.gz\",Generation=2>\n"},
      {"a merge's lines, one marked",
       "##QuillmarCommandLine.GVCFtyper=<ID=GVCFtyper,CommandLine=\"x\",Generation=2>\n"
       "##QuillmarCommandLine.GVCFtyper.merge=<ID=GVCFtyper.merge,CommandLine=\"y\",First=\"c1:1\",Last=\"c1:10\">\n",
       "out.vcf.gz\",Generation=3>\n"},
      {"an earlier line of the writer's own algo", "##QuillmarCommandLine.VariantPhaser=<ID=VariantPhaser,"
                                                   "CommandLine=\"x\",Generation=4>\n",
       "out.vcf.gz\">\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VCFHeader h = parse("##fileformat=VCFv4.2\n" + c.inputs + kColumns + "\n");
    add_command_line_def(h, "VariantPhaser", "\"driver --algo VariantPhaser out.vcf.gz\"");
    const std::string line = own(h, "VariantPhaser");
    // Each mark begins inside the quoted command line, so an ending without Generation also proves
    // that no such attribute was added.
    EXPECT_EQ(line.substr(line.size() - c.mark.size()), c.mark) << line;
  }
  VCFHeader h;
  add_command_line_def(h, "GVCFtyper", "\"driver --algo GVCFtyper out.vcf.gz in.g.vcf.gz\"");
  const std::string before = own(h, "GVCFtyper");
  std::vector<int> columns;
  ASSERT_TRUE(h.merge(parse(std::string("##fileformat=VCFv4.2\n##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,"
                                        "CommandLine=\"x\">\n") + kColumns + "\n"),
                      columns));
  // The line was added while the header was empty and so has no mark. After the merge brought a
  // caller's line, settling must mark it in place.
  settle_command_line_def(h, "GVCFtyper");
  // Cutting two characters drops the closing bracket and newline, so the rest of the line must be
  // unchanged and the mark must be its last attribute.
  EXPECT_EQ(own(h, "GVCFtyper"), before.substr(0, before.size() - 2) + ",Generation=2>\n");
}

// The first column of a name keeps it and later ones get a numbered suffix, skipping numbers in
// use anywhere in the list. For A, A, A, A:2 the second becomes A:1 and the third passes over A:2
// to A:3. The return value tells whether a name was repeated.
TEST(VcfHeaderSamples, Uniquify) {
  struct Case {
    Strings in, out;
    bool repeated;
  };
  const Case cases[] = {
      {{"A", "B", "A", "A"}, {"A", "B", "A:1", "A:2"}, true},
      {{"A", "A:1", "A"}, {"A", "A:1", "A:2"}, true},
      // A generated name must not take a name that a later column has.
      {{"A", "A", "A:1"}, {"A", "A:2", "A:1"}, true},
      {{"A", "A", "A", "A:2"}, {"A", "A:1", "A:3", "A:2"}, true},
      {{"X", "Y"}, {"X", "Y"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    VCFHeader h;
    for (const std::string& s : c.in) h.addSample(s.c_str());
    EXPECT_EQ(h.uniquifySamples(), c.repeated);
    EXPECT_EQ(h.getSamples(), c.out);
  }
}

// bcftools must accept the written header as it is.
TEST(VcfHeaderWrite, PeerReadsWrittenHeader) {
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools not installed";
  VCFHeader h;
  h.setContigs({{"chr1", 0, 1000}, {"big", 0, 3000000000u}}, "test");
  for (const char* id : {"PL", "GT", "DP", "GQ", "AD"}) h.addStdFormat(id);
  h.addInfo("END", "1", "Integer", "\"End position\"");
  h.addDef("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
  h.addDef("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
  h.addItem("source", "quillmar");
  h.addSample("S1");
  h.addSample("S2");
  std::string text = h.text();
  TempDir dir;
  write_file(dir.file("h.vcf"), text);
  ProcessResult r = run_process({"bcftools", "view", "-h", dir.file("h.vcf")});
  ASSERT_EQ(r.status, 0) << r.err;
  // An exit status of 0 is not enough, since warnings about the header would go to standard error.
  EXPECT_EQ(r.err, "");
  // bcftools adds its own lines (FILTER=PASS, command lines) but keeps ours.
  for (const char* line :
       {"##contig=<ID=big,length=3000000000,assembly=test>",
        "##FORMAT=<ID=AD,Number=R,Type=Integer,", "##ALT=<ID=NON_REF,Description=\"Any other allele\">",
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  // Reads back what bcftools printed, with its added lines, and the samples must still be found.
  VCFHeader back;
  size_t pos = 0;
  EXPECT_TRUE(back.read(r.out, pos));
  EXPECT_EQ(back.getSamples(), (Strings{"S1", "S2"}));
}

}  // namespace

namespace {

// Through a file handle, plain and BGZF: the header is taken and the handle
// is left at the first data line.
TEST(VcfHeaderHandle, ReadLeavesDataLines) {
  TempDir dir;
  // A single line of more than 9000 bytes, so the header does not fit into a small read buffer.
  std::string longInfo =
      "##INFO=<ID=L,Number=1,Type=String,Description=\"" + std::string(9000, 'd') + "\">\n";
  const std::string data = "chr1\t5\t.\tA\tC\t.\t.\t.\n";
  const struct {
    const char* name;
    std::string header;
    bool complete;
  } cases[] = {
      {"sites only", "##fileformat=VCFv4.2\n" + longInfo + kColumns + "\n", true},
      {"with samples", "##fileformat=VCFv4.2\n" + longInfo + kColumns + "\tFORMAT\tS1\n", true},
  };
  for (const auto& c : cases) {
    for (const char* file : {"a.vcf", "a.vcf.gz"}) {
      SCOPED_TRACE(std::string(c.name) + " " + file);
      std::unique_ptr<IOHandle> out(open_iohandle_gz(dir.file(file).c_str(), "w"));
      ASSERT_TRUE(out);
      ASSERT_EQ(out->write(c.header.data(), c.header.size()), static_cast<ssize_t>(c.header.size()));
      ASSERT_EQ(out->write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
      // The file must be closed before it is opened for reading, since buffered or compressed data
      // may not have reached it earlier.
      ASSERT_EQ(out->close(), 0);
      std::unique_ptr<IOHandle> in(open_iohandle_gz(dir.file(file).c_str(), "r"));
      VCFHeader h;
      EXPECT_EQ(h.read(in.get()), c.complete);
      const char *n, *t, *d;
      EXPECT_TRUE(h.getInfo("L", &n, &t, &d));
      char rest[256];
      // Whatever the header reader fetched beyond the column line must still be there for the next
      // read. A failed read gives an empty string and so a plain mismatch.
      ssize_t got = in->read(rest, sizeof rest);
      EXPECT_EQ(std::string(rest, got > 0 ? got : 0), data);
    }
  }
}

// The file is compared after close(), as a successful write() alone does not show that the bytes
// are on disk.
TEST(VcfHeaderHandle, WriteReportsHandleState) {
  TempDir dir;
  VCFHeader h;
  h.addSample("S");
  std::unique_ptr<IOHandle> out(open_iohandle(dir.file("h.vcf").c_str(), "w"));
  EXPECT_TRUE(h.write(out.get()));
  ASSERT_EQ(out->close(), 0);
  EXPECT_EQ(read_file(dir.file("h.vcf")), h.text());
}

}  // namespace
