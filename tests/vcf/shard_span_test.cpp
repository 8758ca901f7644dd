// The stretch a partial file's header records (the algo's own command-line
// line, the contig lines, the runs a merge recorded), and whether one
// stretch goes on where another ends.
#include "vcf/shard_span.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/string_split.h"
#include "support/process.h"

namespace {

const char* const kContigs[] = {"##contig=<ID=c1,length=1000>", "##contig=<ID=c2,length=500,assembly=x>",
                                "##contig=<ID=c3,length=300>"};

// The span of a header with the contig lines and a Haplotyper command line
// holding driverWords before --algo.
ShardSpan span_of(const std::string& driverWords, bool withLengths = true) {
  ShardSpan s;
  for (const char* c : kContigs) {
    std::string line = c;
    if (!withLengths) line = line.substr(0, line.find(',')) + ">";
    EXPECT_TRUE(s.addHeaderLine("Haplotyper", line));
  }
  EXPECT_TRUE(s.addHeaderLine("Haplotyper", "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,Version=\"v\","
                                            "CommandLine=\"driver -t 2 " + driverWords +
                                                " --algo Haplotyper --shard c3:1-5 out.g.vcf.gz\">"));
  s.finish();
  return s;
}

TEST(ShardSpan, ReadsTheShardsOfItsOwnAlgoFromTheHeader) {
  struct Case {
    const char* name;
    std::string words;
    std::string text;
    // The shard string that names no stretch, and why; "" for none.
    std::string bad = "";
    // The shard a word follows that no option takes, and that word ("value
    // / word"); "" for none.
    std::string unread = "";
  };
  const Case cases[] = {
      {"one interval", "--shard c1:1-400 -r ref.fa", "c1:1-400"},
      {"joined with =", "--shard=c1:401-1000", "c1:401-1000"},
      {"several, merged and ordered by contig", "--shard c2:1-100 --shard c1:901-1000,c1:801-900", "c1:801-1000,c2:1-100"},
      {"a whole contig up to its length", "--shard c2,NO_COOR", "c2:1-500"},
      {"no shard", "-r ref.fa", ""},
      {"a contig the header does not name", "--shard c9:1-10", ""},
      // The driver left blanks by the commas out of the names; the command
      // line keeps them, between words.
      {"blanks after commas", "--shard c2:1-100, c1:901-1000,  c1:801-900 -r ref.fa", "c1:801-1000,c2:1-100"},
      {"a blank before a comma", "--shard c2:1-100 ,c1:901-1000", "c1:901-1000,c2:1-100"},
      {"a list ending in a comma, then an option", "--shard=c2:1-100, -r ref.fa", "c2:1-100"},
      // No driver writes such a shard: what is wrong is kept for the merge
      // to name, and the piece has no stretch.
      {"a string that names no stretch", "--shard c1:1-400,c1:0-5", "",
       "c1:0-5: positions are 1-based, start 0 is invalid"},
      {"a start past its end", "--shard c1:500-400", "", "c1:500-400: start 500 is past end 400"},
      // The words come back as the driver was given them: a quoted path
      // holding blanks and "--shard" names no shard. A line of an earlier
      // version, which quoted nothing, is read at its blanks; a word after a
      // --shard value that no option takes tells that a path held blanks
      // there, so that the shard may be part of it.
      {"a quoted path holding a shard", "-i 'sl --shard c1:401-1000 x/r.bam' --shard c1:1-400", "c1:1-400"},
      {"a quoted path holding a tab and a shard", "-i $'t\\\\tx --shard c2/r.bam' --shard c1:1-400", "c1:1-400"},
      {"a quoted list with a blank", "--shard 'c2:1-100, c1:901-1000'", "c1:901-1000,c2:1-100"},
      {"an older line, a path with blanks and a shard", "-i sl --shard c1:401-1000 x/r.bam --shard c1:1-400",
       "c1:1-1000", "", "c1:401-1000 / x/r.bam"},
      {"an older line, a path with blanks elsewhere", "-i my data/r.bam --shard c1:1-400 -r ref.fa", "c1:1-400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShardSpan s = span_of(c.words);
    EXPECT_EQ(s.text(), c.text);
    EXPECT_EQ(s.badShard.empty() ? "" : s.badShard + ": " + s.badShardWhy, c.bad);
    EXPECT_EQ(s.unreadShard.empty() ? "" : s.unreadShard + " / " + s.unreadWord, c.unread);
  }
  // A --shard without its value is no shard list to trust.
  ShardSpan cut;
  EXPECT_FALSE(cut.addHeaderLine("Haplotyper", "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver --shard\">"));
}

// A whole run's intervals are read back as its shards are: an older
// line's may be a path's words, and its cover is then unknown.
TEST(ShardSpan, AWholeRunsIntervalsReadBackAsTheRunWasGivenThem) {
  auto covered = [](const std::string& driverWords) {
    ShardSpan s;
    for (const char* c : kContigs) s.addHeaderLine("Haplotyper", c);
    s.addHeaderLine("Haplotyper", "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver " +
                                      driverWords + " --algo Haplotyper out.vcf.gz\">");
    s.finish();
    std::string out;
    for (const ShardSpan::Piece& p : s.covered)
      out += (out.empty() ? "" : " ") + p.contig + ":" + std::to_string(p.start) + "-" + std::to_string(p.end);
    return out;
  };
  EXPECT_EQ(covered("-i 'x --interval c2 y/r.bam' --interval c1:1-10"), "c1:0-10");
  EXPECT_EQ(covered("-i x --interval c2 y/r.bam --interval c1:1-10"), "");
}

// A merge reads what a file covers from the line of the run that wrote it:
// the line marked with the highest generation, those below it having come
// with the file's inputs. An earlier version's file marks none: with the
// lines of several algos it is read by those of the algo that reads it, as
// earlier versions read it.
TEST(ShardSpan, ReadsTheCoverFromTheLineOfTheRunThatWroteTheFile) {
  auto line = [](const std::string& algo, const std::string& words, const std::string& mark = "") {
    return "##QuillmarCommandLine." + algo + "=<ID=" + algo + ",Version=\"v\",CommandLine=\"driver " + words +
           " --algo " + algo + " out.vcf.gz\"" + mark + ">";
  };
  const std::string mergeLine =
      "##QuillmarCommandLine.Haplotyper.merge=<ID=Haplotyper.merge,CommandLine=\"x\",First=\"c1:1\","
      "Last=\"c3:300\">";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string reader;
    std::string writers;
    std::string pieces;
    bool merged;
  };
  const Case cases[] = {
      {"another caller's piece", {line("Ferrovan", "--shard c1:1-400")}, "Haplotyper", "Ferrovan", "c1:1-400", false},
      {"a piece made from another caller's file, marked",
       {line("GVCFtyper", "--shard c2", ",Generation=2"), line("Haplotyper", "--shard c1:1-400")}, "Haplotyper",
       "GVCFtyper", "c2:1-500", false},
      {"the same read by its own merge",
       {line("GVCFtyper", "--shard c2", ",Generation=2"), line("Haplotyper", "--shard c1:1-400")}, "GVCFtyper",
       "GVCFtyper", "c2:1-500", false},
      {"a merged file", {line("Haplotyper", "--shard c1:1-400"), mergeLine}, "Haplotyper", "Haplotyper", "c1:1-400",
       true},
      {"an earlier version's file of two algos, read by one",
       {line("GVCFtyper", "--shard c2"), line("Haplotyper", "--shard c1:1-400")}, "GVCFtyper",
       "GVCFtyper Haplotyper", "c2:1-500", false},
      {"the same read by the other",
       {line("GVCFtyper", "--shard c2"), line("Haplotyper", "--shard c1:1-400")}, "Haplotyper",
       "GVCFtyper Haplotyper", "c1:1-400", false},
      {"the same read by neither", {line("GVCFtyper", "--shard c2"), line("Haplotyper", "--shard c1:1-400")},
       "Ferrovan", "GVCFtyper Haplotyper", "", false},
      {"no command line", {}, "Haplotyper", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShardSpan s;
    for (const char* contig : kContigs) s.addHeaderLine(c.reader, contig);
    for (const std::string& l : c.lines) s.addHeaderLine(c.reader, l);
    s.finish();
    EXPECT_EQ(join_strings(s.writers, ' '), c.writers);
    EXPECT_EQ(s.text(), c.pieces);
    EXPECT_EQ(s.merged(), c.merged);
  }
}

TEST(ShardSpan, JoinsOnlyWhereThePreviousEnds) {
  struct Case {
    const char* name;
    std::string before, after;
    bool lengths;
    bool joins;
  };
  const Case cases[] = {
      {"next stretch of the contig", "--shard c1:1-400", "--shard c1:401-800", true, true},
      {"a gap within the contig", "--shard c1:1-400", "--shard c1:601-800", true, false},
      {"overlapping", "--shard c1:1-400", "--shard c1:301-800", true, false},
      {"backwards", "--shard c1:401-800", "--shard c1:1-400", true, false},
      {"next contig after the end", "--shard c1:801-1000", "--shard c2:1-100", true, true},
      {"across the seam inside a piece", "--shard c1:801-1000,c2:1-100", "--shard c2:101-500,c3", true, true},
      {"next contig before the end", "--shard c1:801-999", "--shard c2:1-100", true, false},
      {"next contig not from its start", "--shard c1:801-1000", "--shard c2:2-100", true, false},
      {"a contig skipped", "--shard c1:801-1000", "--shard c3:1-100", true, false},
      {"contig lengths unknown", "--shard c1:801-1000", "--shard c2:1-100", false, false},
      {"no shard before", "-r ref.fa", "--shard c1:1-400", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(span_of(c.before, c.lengths).joins(span_of(c.after, c.lengths)), c.joins);
  }
}

// A merge's line records the runs its output covers, each by its first and
// last base; runs that cannot be read, or that go back, leave what the file
// covers unknown. Another algo's merge line is not this algo's.
TEST(ShardSpan, ReadsTheRunsAMergeRecorded) {
  struct Case {
    const char* name;
    std::string attributes;  // of the merge line
    std::string covered;     // as per-contig stretches, 0-based; "" for none
  };
  const Case cases[] = {
      {"one run over contigs", "First=\"c2:1\",Last=\"c3:300\"", "c2:0-500 c3:0-300"},
      {"two runs", "First=\"c1:1,c3:1\",Last=\"c1:1000,c3:300\"", "c1:0-1000 c3:0-300"},
      {"runs inside contigs", "First=\"c1:1,c2:201\",Last=\"c2:100,c3:300\"", "c1:0-1000 c2:0-100 c2:200-500 c3:0-300"},
      {"as many firsts as lasts", "First=\"c1:1,c3:1\",Last=\"c3:300\"", ""},
      {"runs going back", "First=\"c3:1,c1:1\",Last=\"c3:300,c1:1000\"", ""},
      {"runs overlapping", "First=\"c1:1,c1:500\",Last=\"c1:600,c1:1000\"", ""},
      {"a place past the contig's end", "First=\"c1:1\",Last=\"c1:1001\"", ""},
      {"a contig the header lacks", "First=\"c9:1\",Last=\"c9:10\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShardSpan s;
    for (const char* contig : kContigs) s.addHeaderLine("Haplotyper", contig);
    s.addHeaderLine("Haplotyper", "##QuillmarCommandLine.Haplotyper.merge=<ID=Haplotyper.merge,CommandLine=\"x\"," +
                                      c.attributes + ">");
    s.addHeaderLine("Haplotyper", "##QuillmarCommandLine.Ferrovan.merge=<ID=Ferrovan.merge,First=\"c1:1\",Last=\"c1:5\">");
    s.finish();
    std::string covered;
    for (const ShardSpan::Piece& p : s.covered)
      covered += (covered.empty() ? "" : " ") + p.contig + ":" + std::to_string(p.start) + "-" + std::to_string(p.end);
    EXPECT_EQ(covered, c.covered);
    EXPECT_TRUE(s.empty());
  }
}

// The header's contigs stand for the reference the run read its region
// strings against: a shard, or a whole run's interval, that names a contig
// holding ':' whole is that contig, as the driver read it.
TEST(ShardSpan, AContigWhoseNameHoldsColonsIsNamedWhole) {
  const std::string hla = "HLA-A*01:01:01:01";
  const auto span = [&](const std::string& driverWords) {
    ShardSpan s;
    EXPECT_TRUE(s.addHeaderLine("Haplotyper", "##contig=<ID=c1,length=1000>"));
    EXPECT_TRUE(s.addHeaderLine("Haplotyper", "##contig=<ID=" + hla + ",length=3000>"));
    EXPECT_TRUE(s.addHeaderLine("Haplotyper", "##contig=<ID=c1:100,length=50>"));
    EXPECT_TRUE(s.addHeaderLine("Haplotyper", "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver " +
                                                  driverWords + " --algo Haplotyper out.vcf.gz\">"));
    s.finish();
    return s;
  };
  struct Case {
    const char* name;
    std::string words;
    std::string pieces;   // the shards, merged
    std::string covered;  // what a whole run covers, 0-based; "" for none
    std::string unplaced;
  } cases[] = {
      {"the contig whole", "--shard " + hla + ",NO_COOR", hla + ":1-3000", "", ""},
      {"after another, past a blank", "--shard c1:901-1000, " + hla, "c1:901-1000," + hla + ":1-3000", "", ""},
      {"with its range", "--shard " + hla + ":1-200", hla + ":1-200", "", ""},
      {"a run over the contig", "--interval " + hla, "", hla + ":0-3000", ""},
      {"a run over it and another, past a blank", "--interval c1:1-10, " + hla, "", "c1:0-10 " + hla + ":0-3000", ""},
      // Cut at its last ':', it names a contig the header lacks.
      {"a contig the header lacks", "--shard HLA-A*01:01:01:02", "", "", "HLA-A*01:01:01"},
      // A string that names a contig whole and a range of another (c1:100)
      // comes from a driver that cut every string at its last ':', before
      // strings were read against the reference (the driver refuses it
      // now): it is read as that driver read it.
      {"a shard that reads both ways, as an older driver wrote it", "--shard c1:100", "c1:100-100", "", ""},
      {"beside a shard of the contig so named", "--shard c1:90-99,c1:100,c1:100:", "c1:90-100,c1:100:1-50", "", ""},
      {"a run over it, as an older driver wrote it", "--interval c1:100 --interval_padding 5", "", "c1:94-105", ""},
      {"the contig so named, written with the ':' after it", "--interval c1:100:", "", "c1:100:0-50", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShardSpan s = span(c.words);
    EXPECT_EQ(s.text(), c.pieces);
    std::string covered;
    for (const ShardSpan::Piece& p : s.covered)
      covered += (covered.empty() ? "" : " ") + p.contig + ":" + std::to_string(p.start) + "-" + std::to_string(p.end);
    EXPECT_EQ(covered, c.covered);
    EXPECT_EQ(s.unplacedContig, c.unplaced);
  }
}

}  // namespace
