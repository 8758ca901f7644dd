// Whether a merge's set of files leaves a piece out, repeats one, or puts
// them out of order; the contigs it leaves out; and what the merge records
// that it covers.
#include "vcf/piece_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/string_split.h"
#include "support/process.h"

namespace {

const char* const kContigs[] = {"##contig=<ID=c1,length=1000>", "##contig=<ID=c2,length=500,assembly=x>",
                                "##contig=<ID=c3,length=300>"};

// A partial file of a run of `algo` (Haplotyper's by default) over c1
// (1000), c2 (500) and c3 (300) with these driver words before --algo (no
// command-line line for none); a piece has its raw edge block, an output
// merged from pieces has records instead (on `records`, "" for none).
// `extra` header lines go before the column line.
std::string partial_file(const TempDir& dir, const std::string& name, const std::string& driverWords,
                         bool piece = true, const std::string& records = "c1", const std::string& extra = "",
                         const std::string& algo = "Haplotyper") {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const char* c : kContigs) text += std::string(c) + "\n";
  if (!driverWords.empty())
    text += "##QuillmarCommandLine." + algo + "=<ID=" + algo + ",CommandLine=\"driver " + driverWords +
            " --algo " + algo + " out.vcf.gz\">\n";
  text += extra + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n";
  if (piece) text += "#FGQB\t0\t-1\t-1\tc1\t1\t\t\t\t\n";
  else
    for (const std::string& contig : split_by_char(records, ','))
      if (!contig.empty()) text += contig + "\t10\t.\tA\tC\t50\t.\t.\tGT\t0/1\n";
  write_file(dir.file(name), text);
  return dir.file(name);
}

// An output of an older merge, which records nothing of its cover, with
// these data lines (CHROM to ALT, and INFO).
std::string older_file(const TempDir& dir, const std::string& name, const std::vector<std::string>& records) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const char* c : kContigs) text += std::string(c) + "\n";
  text += "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver --shard c1:1-600 --algo Haplotyper "
          "out.vcf.gz\">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n";
  for (const std::string& r : records) {
    const std::vector<std::string> f = split_by_char(r, ' ');
    text += f[0] + "\t" + f[1] + "\t.\t" + f[2] + "\t" + f[3] + "\t50\t.\t" + (f.size() > 4 ? f[4] : ".") +
            "\tGT\t0/1\n";
  }
  write_file(dir.file(name), text);
  return dir.file(name);
}

// An output merged by a Haplotyper merge that recorded the runs
// [first, last] ("c2:1", "c3:300"), with records on `records`.
std::string merged_file(const TempDir& dir, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& runs, const std::string& records = "") {
  MergedCover cover;
  auto place = [](const std::string& text, std::string& contig, Locus& pos) {
    contig = text.substr(0, text.rfind(':'));
    pos = static_cast<Locus>(std::stoul(text.substr(text.rfind(':') + 1)));
  };
  for (const auto& [first, last] : runs) {
    MergedCover::Run run;
    place(first, run.firstContig, run.first);
    place(last, run.lastContig, run.end);
    --run.first;
    cover.runs.push_back(run);
  }
  return partial_file(dir, name, "--shard " + runs.front().first, false, records,
                      merge_def_line("Haplotyper", "\"driver --algo Haplotyper --merge o.vcf.gz\"", cover));
}

// What check_piece_set made of the files: the error, else the warning
// printed ("" for none).
std::string set_check(const std::vector<std::string>& paths, PieceMark mark = PieceMark::kEdgeBlock,
                      const std::string& algo = "Haplotyper") {
  testing::internal::CaptureStderr();
  try {
    warn_left_out(algo, check_piece_set(algo, paths, mark));
  } catch (const RuntimeError& e) {
    testing::internal::GetCapturedStderr();
    return e.what();
  }
  return testing::internal::GetCapturedStderr();
}

// A set of files and what check_piece_set makes of it: the error or the
// warning; empty when merged without a word.
struct SetCase {
  const char* name;
  std::vector<std::string> paths;
  std::string result;
};

void expect_sets(const std::vector<SetCase>& cases) {
  for (const SetCase& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(set_check(k.paths), k.result);
  }
}

const std::string kUnordered = ", or the files are out of order\n";
const std::string kBetween = ": a piece between them is missing" + kUnordered;

// The pieces of a Haplotyper run over c1, c2 and c3 that the set tables
// combine.
class PieceSet : public ::testing::Test {
 protected:
  std::string piece(const std::string& name, const std::string& shard) {
    return partial_file(dir, name, "--shard " + shard);
  }

  TempDir dir;
  const std::string a = piece("a.vcf", "c1:1-600"), b = piece("b.vcf", "c1:601-1000,c2:1-200"),
                    c = piece("c.vcf", "c2:201-500,c3,NO_COOR"), c1end = piece("c1end.vcf", "c1:601-1000"),
                    c2 = piece("c2.vcf", "c2"), c3 = piece("c3.vcf", "c3,NO_COOR"),
                    c2start = piece("c2start.vcf", "c2:1-200"), bCopy = piece("bcopy.vcf", "c1:601-1000,c2:1-200"),
                    c1Late = piece("c1late.vcf", "c1:501-1000");
};

TEST_F(PieceSet, RefusesASetWithAPieceLeftOutAndWarnsOfContigsLeftOutWhole) {
  const std::string head = partial_file(dir, "head.vcf", "--shard c1:1-600", false),
                    noShard = partial_file(dir, "none.vcf", "-t 2"),
                    onlyUnmapped = partial_file(dir, "nocoor.vcf", "--shard NO_COOR");
  expect_sets({
      {"the whole set", {a, b, c}, ""},
      {"the first piece left out", {b, c},
       "Error: Haplotyper: the first partial file " + b + " (shard c1:601-1000,c2:1-200) starts inside contig c1, "
       "leaving c1:1-600 uncovered: a piece before it is missing" + kUnordered},
      {"the last piece left out", {a, b},
       "Error: Haplotyper: the last partial file " + b + " (shard c1:601-1000,c2:1-200) ends inside contig c2, "
       "leaving c2:201-500 uncovered: a piece after it is missing" + kUnordered},
      {"a middle piece left out", {a, c},
       "Error: Haplotyper: partial file " + c + " (shard c2:201-500,c3:1-300) does not start where " + a +
           " (shard c1:1-600) ends" + kBetween},
      // A contig left out whole is named: the shards do not show it.
      {"a whole contig left out between pieces", {a, c1end, c3},
       "Error: Haplotyper: partial file " + c3 + " (shard c3:1-300) does not start where " + c1end +
           " (shard c1:601-1000) ends, leaving contig c2 uncovered" + kBetween},
      {"a contig's end and the next contig left out", {a, c3},
       "Error: Haplotyper: partial file " + c3 + " (shard c3:1-300) does not start where " + a +
           " (shard c1:1-600) ends, leaving c1:601-1000, contig c2 uncovered" + kBetween},
      {"two pieces swapped", {b, a, c},
       "Error: Haplotyper: partial file " + a + " (shard c1:1-600) does not start where " + b +
           " (shard c1:601-1000,c2:1-200) ends" + kBetween},
      {"a piece given twice", {a, b, b, c},
       "Error: Haplotyper: file " + b + " is given twice: its records would be written twice\n"},
      {"a copy of a piece beside it", {a, b, bCopy, c},
       "Error: Haplotyper: partial file " + b + " (shard c1:601-1000,c2:1-200) and partial file " + bCopy +
           " (shard c1:601-1000,c2:1-200) both cover c1:601 to c2:200: its records would be written twice\n"},
      {"pieces of two sets that overlap", {a, c1Late, c2start},
       "Error: Haplotyper: partial file " + a + " (shard c1:1-600) and partial file " + c1Late +
           " (shard c1:501-1000) both cover c1:501-600: its records would be written twice\n"},
      {"one contig scattered on its own", {c2},
       "Warning: Haplotyper: the files cover no part of contigs c1, c3\n"},
      {"the first contig", {a, c1end}, "Warning: Haplotyper: the files cover no part of contigs c2, c3\n"},
      {"an output merged from pieces, then the pieces after it", {head, c2},
       "Warning: Haplotyper: the files cover no part of contig c3\n"},
      {"a merged output, then a piece whose predecessor is missing", {head, c},
       "Error: Haplotyper: partial file " + c + " (shard c2:201-500,c3:1-300) does not start where whole file " +
           head + " (records on contig c1) ends, leaving c2:1-200 uncovered" + kBetween},
      {"a piece, then the output merged from it", {a, head},
       "Error: Haplotyper: partial file " + a + " (shard c1:1-600) and whole file " + head +
           " (records on contig c1) both cover c1:1-600: its records would be written twice; merge the pieces or "
           "the whole file, not both\n"},
      {"a merged output, then a piece of its contig", {head, b, c},
       "Error: Haplotyper: whole file " + head + " (records on contig c1) and partial file " + b +
           " (shard c1:601-1000,c2:1-200) both cover c1:601-1000: its records would be written twice; merge the "
           "pieces or the whole file, not both\n"},
      {"a piece given before the merged output it follows", {c2, head},
       "Error: Haplotyper: partial file " + c2 + " (shard c2:1-500) is given before whole file " + head +
           " (records on contig c1), which comes first in the genome: merging them in this order would write "
           "records out of order\n"},
      {"a whole run between the pieces it covers", {a, noShard, c},
       "Error: Haplotyper: partial file " + a + " (shard c1:1-600) and whole file " + noShard +
           " (covering contigs c1 to c3) both cover c1:1-600: its records would be written twice; merge the "
           "pieces or the whole file, not both\n"},
      {"a piece of the reads without coordinates alone", {onlyUnmapped}, ""},
      {"no file", {}, ""},
  });
  // A file that is not there.
  EXPECT_EQ(set_check({a, dir.file("gone.vcf")}),
            "Error: Haplotyper: Failed to open file " + dir.file("gone.vcf") + ": No such file or directory\n");
  // A piece whose header cannot place its shard, on any of its contigs, is
  // refused: it would pass for a whole file and hide a missing piece.
  auto without = [&](const std::string& name, const std::string& contigLine, const std::string& with) {
    std::string text = read_file(b);
    text.replace(text.find(contigLine), contigLine.size(), with);
    write_file(dir.file(name), text);
    return dir.file(name);
  };
  const std::string noLine = without("noline.vcf", "##contig=<ID=c2,length=500,assembly=x>\n", ""),
                    noLength = without("nolength.vcf", "##contig=<ID=c2,length=500,assembly=x>",
                                       "##contig=<ID=c2,assembly=x>");
  const std::string needs = "; a merge needs the length of every contig of a shard to tell that no piece is missing\n";
  // A shard that names no stretch would leave the piece for a whole file;
  // a file of a split output holds part of the samples, linked to the
  // others by RECID.
  const std::string badShard = partial_file(dir, "badshard.vcf", "--shard c1:601-1000,c2:0-200"),
                    split = partial_file(dir, "split.vcf", "-t 2", false, "c1",
                                         "##INFO=<ID=RECID,Number=1,Type=Integer,Description=\"ID to link records "
                                         "split by sample\">\n");
  // A piece of an earlier version whose reads lay in a folder named
  // "sl --shard c1:601-1000 x", unquoted on its line: its shard may be part
  // of the path, which would hide the piece that covers it.
  const std::string unread = partial_file(dir, "unread.vcf", "-i sl --shard c1:601-1000 x/r.bam --shard c1:1-600");
  expect_sets({
      {"an older piece whose shard may be part of a path", {unread, b, c},
       "Error: Haplotyper: partial file " + unread + " cannot be merged: its header records the command line of an "
       "earlier version, which quoted no path, and the word x/r.bam after its --shard c1:601-1000 is no option: a "
       "path holding blanks, which may hold that --shard itself; a merge needs the shard of every piece to tell that "
       "none is missing\n"},
      {"a piece whose shard names no stretch", {a, badShard, c},
       "Error: Haplotyper: partial file " + badShard + " cannot be merged: its header records shard c2:0-200, which "
       "names no stretch of the genome (positions are 1-based, start 0 is invalid); a merge needs the shard of every "
       "piece to tell that none is missing\n"},
      {"a file of an output split by sample group", {split},
       "Error: Haplotyper: " + split + " is a file of an output split by sample group (its header defines INFO RECID): "
       "a split output is not a piece set and cannot be merged again; merge the pieces it was made from (the outputs "
       "of the --shard runs), with --split_by_sample to write the group files\n"},
      {"a piece without the contig line of its shard's second contig", {a, noLine, c},
       "Error: Haplotyper: partial file " + noLine + " cannot be merged: its header has no ##contig line for contig "
       "c2" + needs},
      {"a piece without the length of its shard's second contig", {a, noLength, c},
       "Error: Haplotyper: partial file " + noLength + " cannot be merged: its header gives no length for contig c2" +
           needs},
  });
}

// A merge takes the files that its own algo wrote: the writer is the algo
// whose command-line line is marked with the highest generation (the lines
// below it came with its inputs), or the one algo whose lines an older file
// holds. A set of another algo's files, or of several algos', is refused
// before anything else is said of it, naming the writers and their merges;
// an older file holding the lines of several algos, this one among them,
// is read as earlier versions read it.
TEST_F(PieceSet, RefusesFilesThatAnotherAlgoWrote) {
  auto by = [&](const std::string& algo, const std::string& name, const std::string& shard,
                const std::string& extra = "") {
    return partial_file(dir, name, "--shard " + shard, true, "c1", extra, algo);
  };
  const std::string fa = by("Ferrovan", "fa.vcf", "c1:1-600"), fb = by("Ferrovan", "fb.vcf", "c1:601-1000,c2:1-200"),
                    fc = by("Ferrovan", "fc.vcf", "c2:201-500,c3,NO_COOR"),
                    phased = by("VariantPhaser", "phased.vcf", "c1:601-1000,c2:1-200"),
                    // Pieces whose headers keep their input's Haplotyper
                    // line: marked, and of an earlier version.
                    haplotyperLine = "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver "
                                     "--algo Haplotyper g.vcf.gz\">\n",
                    marked = by("GVCFtyper", "marked.vcf", "c1:601-1000,c2:1-200", haplotyperLine),
                    older = by("GVCFtyper", "older.vcf", "c1:601-1000,c2:1-200", haplotyperLine),
                    olderOthers = by("GVCFtyper", "others.vcf", "c1:601-1000,c2:1-200",
                                     "##QuillmarCommandLine.Ferrovan=<ID=Ferrovan,CommandLine=\"x\">\n"),
                    plain = partial_file(dir, "plain.vcf", "", false);
  {
    // The mark a writer that keeps its input's lines gives its own.
    std::string text = read_file(marked);
    const std::string own = " --algo GVCFtyper out.vcf.gz\"";
    text.insert(text.find(own) + own.size(), ",Generation=2");
    write_file(marked, text);
  }
  const std::string only = ": a Haplotyper merge joins only files that Haplotyper wrote";
  // A set of Haplotyper's pieces a and c with `file` between them, which
  // `writer` wrote.
  auto mixed = [&](const std::string& file, const std::string& writer, const std::string& advice) {
    return "Error: Haplotyper: the files were written by different algos, " + a + " by Haplotyper and " + file +
           " by " + writer + only + advice + "\n";
  };
  const std::string ferrovan =
      "Error: Haplotyper: " + fa + " was written by Ferrovan, not by Haplotyper" + only +
      "; merge Ferrovan's files with --algo Ferrovan --merge\n";
  expect_sets({
      {"another caller's whole set", {fa, fb, fc}, ferrovan},
      {"another caller's set with a piece left out", {fa, fc}, ferrovan},
      {"a set mixing two callers", {a, fb, c},
       mixed(fb, "Ferrovan", "; merge Ferrovan's files with --algo Ferrovan --merge")},
      {"a file of an algo that has no merge", {a, phased, c},
       mixed(phased, "VariantPhaser", "; VariantPhaser has no merge")},
      {"a piece that keeps its input's line, its own marked", {a, marked, c},
       mixed(marked, "GVCFtyper", "; merge GVCFtyper's files with --algo GVCFtyper --merge")},
      {"an older piece whose lines name two other algos", {a, olderOthers, c},
       mixed(olderOthers, "GVCFtyper or Ferrovan", "")},
      {"a file without a command line", {plain}, "Warning: Haplotyper: the files cover no part of contigs c2, c3\n"},
  });
  // Older pieces that keep their input's line are read by their own when
  // their own algo merges them.
  const std::string older1 = by("GVCFtyper", "older1.vcf", "c1:1-600", haplotyperLine),
                    older3 = by("GVCFtyper", "older3.vcf", "c2:201-500,c3,NO_COOR", haplotyperLine);
  EXPECT_EQ(set_check({older1, older, older3}, PieceMark::kEdgeBlock, "GVCFtyper"), "");
  EXPECT_EQ(set_check({older1, older3}, PieceMark::kEdgeBlock, "GVCFtyper"),
            "Error: GVCFtyper: partial file " + older3 + " (shard c2:201-500,c3:1-300) does not start where " + older1 +
                " (shard c1:1-600) ends" + kBetween);
}

// A shard that names a contig holding ':' whole (GRCh38's HLA contigs) is
// that contig of the piece's header, as the driver read it against the
// reference: the set with its piece is whole, the set without it leaves the
// contig out.
TEST_F(PieceSet, AShardNamingAContigThatHoldsColonsCoversIt) {
  const std::string hla = "##contig=<ID=HLA-A*01:01:01:01,length=300>\n";
  const std::string first = partial_file(dir, "h1.vcf", "--shard c1,c2", true, "c1", hla),
                    third = partial_file(dir, "h3.vcf", "--shard c3", true, "c1", hla),
                    contig = partial_file(dir, "hla.vcf", "--shard HLA-A*01:01:01:01,NO_COOR", true, "c1", hla),
                    both = partial_file(dir, "both.vcf", "--shard c3, HLA-A*01:01:01:01", true, "c1", hla);
  // Pieces of a driver that cut every region string at its last ':', one of
  // them recorded with a shard that now reads both ways (contig c1:100, or
  // base 100 of c1): read as that driver read it.
  const std::string named = "##contig=<ID=c1:100,length=50>\n";
  const std::string older1 = partial_file(dir, "o1.vcf", "--shard c1:1-99", true, "c1", named),
                    older2 = partial_file(dir, "o2.vcf", "--shard c1:100", true, "c1", named),
                    older3 = partial_file(dir, "o3.vcf", "--shard c1:101-1000,c2,c3,c1:100:", true, "c1", named);
  expect_sets({
      {"its piece in the set", {first, third, contig}, ""},
      {"named after a blank in a list", {first, both}, ""},
      {"its piece left out", {first, third},
       "Warning: Haplotyper: the files cover no part of contig HLA-A*01:01:01:01\n"},
      {"the pieces of an older driver", {older1, older2, older3}, ""},
      {"its piece of one base alone", {older2},
       "Error: Haplotyper: the first partial file " + older2 + " (shard c1:100-100) starts inside contig c1, leaving "
       "c1:1-99 uncovered: a piece before it is missing" + kUnordered},
  });
}

// A file merged from pieces starts at the first base of a contig and ends at
// the last base of one, so a piece right beside it must meet it there: the
// stretch between them that no file covers, on the side facing the merged
// file as on the others, is named with the two files; whole contigs between
// them are only left out, and named in the set's warning. What a merged
// file covers is what its merge recorded, else its records tell; a whole
// run covers its intervals.
TEST_F(PieceSet, PiecesBesideAMergedFileMeetItAtTheEdgeOfAContig) {
  // Merged files that record their stretch, with and without records on
  // their edge contigs.
  const std::string m1 = merged_file(dir, "m1.vcf", {{"c1:1", "c1:1000"}}, "c1"),
                    m1bare = merged_file(dir, "m1bare.vcf", {{"c1:1", "c1:1000"}}),
                    m2 = merged_file(dir, "m2.vcf", {{"c2:1", "c2:500"}}, "c2"),
                    m2bare = merged_file(dir, "m2bare.vcf", {{"c2:1", "c2:500"}}),
                    m23 = merged_file(dir, "m23.vcf", {{"c2:1", "c3:300"}}, "c2"),
                    m12 = merged_file(dir, "m12.vcf", {{"c1:1", "c2:500"}}, "c2"),
                    // Older merged files, which record nothing: their
                    // records tell, when they have any.
                    old2 = partial_file(dir, "old2.vcf", "--shard c2:1-200", false, "c2"),
                    oldBare = partial_file(dir, "oldbare.vcf", "--shard c1:1-600", false, ""),
                    // Whole runs over interval strings cover those.
                    over400 = partial_file(dir, "over400.vcf", "--interval c1:1-400", false),
                    over600 = partial_file(dir, "over600.vcf", "--interval=c1:101-500 --interval_padding 100", false),
                    overFile = partial_file(dir, "overfile.vcf", "--interval t.bed", false),
                    overLate = partial_file(dir, "overlate.vcf", "--interval c1:501-1000", false),
                    overLatePadded =
                        partial_file(dir, "overlatepad.vcf", "--interval c1:501-1000 --interval_padding 100", false),
                    overC3 = partial_file(dir, "overc3.vcf", "--interval c3:1-200", false);
  const std::string written = ": its records would be written twice; merge the pieces or the whole file, not both\n";
  expect_sets({
      {"pieces, then a merged file of the contigs after them", {a, c1end, m23}, ""},
      {"a merged file, then the pieces after it", {m1, c2start, c}, ""},
      {"a merged file of middle contigs between pieces", {a, c1end, m2, c3}, ""},
      {"a merged file without a record on its contigs", {a, c1end, m2bare, c3}, ""},
      {"a merged file holding no record, then the pieces after it", {m1bare, c2start, c}, ""},
      {"a merged file that starts without records", {m12, c3}, ""},
      {"the piece after a merged file missing", {m1, c},
       "Error: Haplotyper: partial file " + c + " (shard c2:201-500,c3:1-300) does not start where whole file " +
           m1 + " (covering contig c1) ends, leaving c2:1-200 uncovered" + kBetween},
      {"the piece after a merged file without records missing", {m1bare, c},
       "Error: Haplotyper: partial file " + c + " (shard c2:201-500,c3:1-300) does not start where whole file " +
           m1bare + " (covering contig c1) ends, leaving c2:1-200 uncovered" + kBetween},
      {"the piece before a merged file missing", {a, m23},
       "Error: Haplotyper: whole file " + m23 + " (covering contigs c2 to c3) does not start where partial file " +
           a + " (shard c1:1-600) ends, leaving c1:601-1000 uncovered" + kBetween},
      {"a piece of the merged file's first contig before it", {a, c1end, c2start, m23},
       "Error: Haplotyper: partial file " + c2start + " (shard c2:1-200) and whole file " + m23 +
           " (covering contigs c2 to c3) both cover c2:1-200" + written},
      {"a whole contig between a merged file and a piece", {m1, c3},
       "Warning: Haplotyper: the files cover no part of contig c2\n"},
      {"an older merged file, judged by its records, then the piece after it", {old2, c3},
       "Warning: Haplotyper: the files cover no part of contig c1\n"},
      {"an older merged file, then a piece of its contig", {old2, c},
       "Error: Haplotyper: whole file " + old2 + " (records on contig c2) and partial file " + c +
           " (shard c2:201-500,c3:1-300) both cover c2:201-500" + written},
      {"an older merged file holding no record, then a piece inside a contig", {oldBare, c},
       "Error: Haplotyper: partial file " + c + " (shard c2:201-500,c3:1-300) does not start where whole file " +
           oldBare + " (no record) ends, leaving c2:1-200 uncovered" + kBetween},
      {"a piece inside a contig, then an older merged file holding no record", {a, oldBare},
       "Error: Haplotyper: whole file " + oldBare + " (no record) does not start where partial file " + a +
           " (shard c1:1-600) ends, leaving c1:601-1000 uncovered" + kBetween},
      {"a run over an interval, then a piece after a stretch nothing covers", {over400, c1end},
       "Error: Haplotyper: partial file " + c1end + " (shard c1:601-1000) does not start where whole file " +
           over400 + " (covering c1:1-400) ends, leaving c1:401-600 uncovered" + kBetween},
      {"a run over an interval, then the pieces right after it", {over600, b, c}, ""},
      // The intervals meet, their padding overlaps: the message says what
      // widened each run's cover.
      {"padded runs over intervals that meet", {over600, overLatePadded},
       "Error: Haplotyper: whole file " + over600 + " (covering c1:1-600, its --interval with --interval_padding 100) "
       "and whole file " + overLatePadded + " (covering c1:401-1000, its --interval with --interval_padding 100) both "
       "cover c1:401-600: its records would be written twice\n"},
      // Stretches left out at the set's ends are named as the contigs are.
      {"a run starting inside a contig, then the pieces after it", {overLate, c2, c3},
       "Warning: Haplotyper: the files cover no part of c1:1-500\n"},
      {"pieces, then a run ending inside a contig", {a, c1end, c2, overC3},
       "Warning: Haplotyper: the files cover no part of c3:201-300\n"},
      {"runs with a stretch between them", {over400, overLate},
       "Warning: Haplotyper: the files cover no part of c1:401-500, contigs c2, c3\n"},
      {"a run over an interval file, judged by its records", {overFile, c2},
       "Warning: Haplotyper: the files cover no part of contig c3\n"},
  });
}

// Files that are no piece follow one another in genome order and cover no
// contig twice but the one they meet on, whose records the writer holds to
// each other; no file is given twice, under one name or two. Merged files
// may leave contigs out between them, which the set's warning names.
TEST_F(PieceSet, FilesThatAreNoPieceFollowOneAnotherOnce) {
  const std::string m1 = merged_file(dir, "m1.vcf", {{"c1:1", "c1:1000"}}, "c1"),
                    m2 = merged_file(dir, "m2.vcf", {{"c2:1", "c2:500"}}, "c2"),
                    m3 = merged_file(dir, "m3.vcf", {{"c3:1", "c3:300"}}, "c3"),
                    m13 = merged_file(dir, "m13.vcf", {{"c1:1", "c3:300"}}, "c1,c3"),
                    // A merge of c1 and c3 alone records two runs.
                    m1and3 = merged_file(dir, "m1and3.vcf", {{"c1:1", "c1:1000"}, {"c3:1", "c3:300"}}, "c1,c3"),
                    old1 = partial_file(dir, "old1.vcf", "--shard c1:1-600", false, "c1"),
                    old2 = partial_file(dir, "old2.vcf", "--shard c2:1-200", false, "c2"),
                    // Older files judged by their records: a call takes its
                    // first base, a reference block its stretch.
                    old1Later = older_file(dir, "old1later.vcf", {"c1 500 A C", "c1 700 A C"}),
                    old1Again = older_file(dir, "old1again.vcf", {"c1 600 A C", "c2 10 A C"}),
                    oldDeletion = older_file(dir, "olddel.vcf", {"c1 300 AAAAAAAAAA A"}),
                    oldBlock = older_file(dir, "oldblock.vcf", {"c1 300 A <NON_REF> END=320"}),
                    oldInside = older_file(dir, "oldinside.vcf", {"c1 305 A C", "c2 10 A C"}),
                    link = dir.file("link.vcf");
  std::filesystem::create_symlink(m1, link);
  expect_sets({
      {"in genome order", {m1, m2, m3}, ""},
      {"a contig left out between them", {m1, m3},
       "Warning: Haplotyper: the files cover no part of contig c2\n"},
      {"a contig left out before and after them", {m2}, "Warning: Haplotyper: the files cover no part of "
                                                        "contigs c1, c3\n"},
      {"one left out by a file merged before", {m1and3},
       "Warning: Haplotyper: the files cover no part of contig c2\n"},
      {"the contig such a file left out merged beside it", {m1and3, m2},
       "Error: Haplotyper: whole file " + m1and3 + " (covering contig c1, contig c3) goes on past contig c2, where "
       "whole file " + m2 + " (covering contig c2) starts: merging them in this order would write records out of "
       "order\n"},
      {"one covering the other's contig", {m13, m3},
       "Error: Haplotyper: whole file " + m13 + " (covering contigs c1 to c3) and whole file " + m3 +
           " (covering contig c3) both cover contig c3: its records would be written twice\n"},
      {"older files meeting on a contig", {old1, old1Later},
       "Warning: Haplotyper: the files cover no part of contigs c2, c3\n"},
      {"out of genome order", {m2, m1},
       "Error: Haplotyper: whole file " + m2 + " (covering contig c2) is given before whole file " + m1 +
           " (covering contig c1), which comes first in the genome: merging them in this order would write records "
           "out of order\n"},
      {"older files out of genome order", {old2, old1},
       "Error: Haplotyper: Input file " + old1 + " out of order: c1:10 after c2:10 of " + old2 + "\n"},
      {"the later inside the earlier", {m13, m2},
       "Error: Haplotyper: whole file " + m13 + " (covering contigs c1 to c3) and whole file " + m2 +
           " (covering contig c2) both cover contig c2: its records would be written twice\n"},
      {"one file twice", {m1, m2, m1},
       "Error: Haplotyper: file " + m1 + " is given twice: its records would be written twice\n"},
      {"one file under two names", {m1, link},
       "Error: Haplotyper: " + m1 + " and " + link + " are one file: its records would be written twice\n"},
  });
  // Older files as they are and bgzipped and indexed, when what their
  // records take is read through the index (the first record, the end of
  // the last contig): a deletion reaching into the next file, a file inside
  // a block of the one before it, records that overlap.
  auto indexed = [&](const std::string& path) {
    const ProcessResult made = run_shell("bgzip -c '" + path + "' > '" + path + ".gz' && tabix -f -p vcf '" + path + ".gz'");
    EXPECT_EQ(made.status, 0) << made.err;
    return path + ".gz";
  };
  for (const bool index : {false, true}) {
    SCOPED_TRACE(index ? "indexed" : "plain");
    auto f = [&](const std::string& path) { return index ? indexed(path) : path; };
    const std::string deletion = f(oldDeletion), inBlock = f(oldBlock), inside = f(oldInside), later = f(old1Later),
                      again = f(old1Again);
    expect_sets({
        {"an older file after one whose deletion reaches into it", {deletion, inside},
         "Warning: Haplotyper: the files cover no part of contig c3\n"},
        {"an older file inside the reference block of one before it", {inBlock, inside},
         "Error: Haplotyper: whole file " + inBlock + " (records on contig c1) and whole file " + inside +
             " (records on contigs c1 to c2) both cover c1:305-320: its records would be written twice\n"},
        {"older files whose records overlap on a contig", {later, again},
         "Error: Haplotyper: Input file " + again + " out of order: c1:600 after c1:700 of " + later + "\n"},
    });
  }
}

// What a merge records in its output is what its set covers, as runs of
// stretches joined where they meet; the line it writes is read back by the
// next merge's check, which holds pieces to what the file holds.
TEST_F(PieceSet, WhatASetCoversIsRecordedAndReadBack) {
  const std::string m1 = merged_file(dir, "m1.vcf", {{"c1:1", "c1:1000"}}),
                    m3 = merged_file(dir, "m3.vcf", {{"c3:1", "c3:300"}}),
                    m1and3 = merged_file(dir, "m1and3.vcf", {{"c1:1", "c1:1000"}, {"c3:1", "c3:300"}}),
                    over = partial_file(dir, "over.vcf", "--interval c1:1-400", false),
                    overTwo = partial_file(dir, "overtwo.vcf", "--interval c1:1-400,c2:101-200 --interval c3", false),
                    oldBare = partial_file(dir, "oldbare.vcf", "--shard c1:1-600", false, "");
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string runs;  // "" when unknown
  };
  const Case cases[] = {
      {"the pieces of every contig", {a, b, c}, "c1:1-c3:300"},
      {"one contig", {c2}, "c2:1-c2:500"},
      {"a merged file and a piece", {m1, c2}, "c1:1-c2:500"},
      {"a run over an interval", {over}, "c1:1-c1:400"},
      {"a run over intervals", {overTwo}, "c1:1-c1:400 c2:101-c2:200 c3:1-c3:300"},
      {"merged files with a contig left out between them", {m1, m3}, "c1:1-c1:1000 c3:1-c3:300"},
      {"a merged file that left one out, and the rest", {m1and3}, "c1:1-c1:1000 c3:1-c3:300"},
      {"a file that tells nothing", {oldBare}, ""},
      {"a set with a file that tells nothing", {oldBare, c2, c3}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::internal::CaptureStderr();
    const MergedCover cover = check_piece_set("Haplotyper", k.paths);
    testing::internal::GetCapturedStderr();
    std::string runs;
    for (const MergedCover::Run& r : cover.runs)
      runs += (runs.empty() ? "" : " ") + r.firstContig + ":" + std::to_string(r.first + 1) + "-" + r.lastContig +
              ":" + std::to_string(r.end);
    EXPECT_EQ(runs, k.runs);
  }
  MergedCover cover;
  cover.runs = {{"c1", "c2", 0, 100}, {"c2", "c3", 200, 300}};
  const std::string line = merge_def_line("Haplotyper", "\"driver --algo Haplotyper --merge o.vcf.gz x,y\"", cover);
  EXPECT_EQ(line.substr(0, 68), "##QuillmarCommandLine.Haplotyper.merge=<ID=Haplotyper.merge,Version=");
  EXPECT_NE(line.find(",First=\"c1:1,c2:201\",Last=\"c2:100,c3:300\">\n"), std::string::npos) << line;
  // A merged file is held to what it covers: a piece of a contig it left
  // out between its runs cannot go beside it, one of what it holds would
  // repeat its records.
  expect_sets({
      {"a piece of a contig it left out", {m1and3, c2},
       "Error: Haplotyper: whole file " + m1and3 + " (covering contig c1, contig c3) goes on past contig c2, where "
       "partial file " + c2 + " (shard c2:1-500) starts: merging them in this order would write records out of "
       "order\n"},
      {"a piece of what it holds", {m1and3, c3},
       "Error: Haplotyper: whole file " + m1and3 + " (covering contig c1, contig c3) and partial file " + c3 +
           " (shard c3:1-300) both cover contig c3: its records would be written twice; merge the pieces or the "
           "whole file, not both\n"},
  });
  MergedCover unknown;
  EXPECT_EQ(merge_def_line("Haplotyper", "\"x\"", unknown), "");
}

// Files without raw edge blocks (SV evidence) are pieces by their recorded
// shard alone; their merge drops the pieces' command line.
TEST_F(PieceSet, FilesWithoutEdgeBlocksArePiecesByTheirShard) {
  const std::string first = partial_file(dir, "first.vcf", "--shard c1:1-600", false),
                    later = partial_file(dir, "later.vcf", "--shard c2:201-500,c3", false, "c2"),
                    c23 = partial_file(dir, "c23.vcf", "--shard c2,c3", false),
                    merged = partial_file(dir, "merged.vcf", "", false);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    PieceMark mark;
    std::string error;  // empty: merged
  };
  const Case cases[] = {
      {"a piece left out", {first, later}, PieceMark::kShard,
       "Error: Haplotyper: partial file " + later + " (shard c2:201-500,c3:1-300) does not start where " + first +
           " (shard c1:1-600) ends: a piece between them is missing, or the files are out of order\n"},
      {"the last piece of a merged file left out", {merged, first}, PieceMark::kShard,
       "Error: Haplotyper: the last partial file " + first + " (shard c1:1-600) ends inside contig c1, leaving "
       "c1:601-1000 uncovered: a piece after it is missing, or the files are out of order\n"},
      {"a merged file and the pieces after it", {merged, c23}, PieceMark::kShard, ""},
      {"a merged file and the pieces after it, the first missing", {merged, later}, PieceMark::kShard,
       "Error: Haplotyper: partial file " + later + " (shard c2:201-500,c3:1-300) does not start where whole file " +
           merged + " (records on contig c1) ends, leaving c2:1-200 uncovered: a piece between them is missing, or "
           "the files are out of order\n"},
      {"call files without their blocks are merged outputs", {first, later}, PieceMark::kEdgeBlock,
       "Warning: Haplotyper: the files cover no part of contig c3\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(set_check(k.paths, k.mark), k.error);
  }
}

// A reference of many contigs names the runs it leaves out by their ends, so
// that the warning stays one line of a sensible length.
TEST_F(PieceSet, NamesLongRunsOfContigsLeftOutByTheirEnds) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (int i = 1; i <= 9; ++i) text += "##contig=<ID=k" + std::to_string(i) + ",length=100>\n";
  for (const char* shard : {"k7", "k8"}) {
    write_file(dir.file(std::string(shard) + ".vcf"),
               text + "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver --shard " + shard +
                   " --algo Haplotyper o.vcf.gz\">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                   "#FGQB\t0\t-1\t-1\t" + shard + "\t1\t\t\t\t\n");
  }
  EXPECT_EQ(set_check({dir.file("k7.vcf"), dir.file("k8.vcf")}),
            "Warning: Haplotyper: the files cover no part of contigs k1 to k6 (6 contigs), k9\n");
}

}  // namespace
