/*
 * Writes small refGene tables to a temporary file, loads them into a RefSeqTable and checks the
 * result. Text goes from row() through write() to load(), and the tests then read the table back
 * by gene, by chromosome and by window. They cover which transcripts are kept, the exact stderr
 * report of a load that fails, and how half-open windows meet exons.
 */
#include "genome/refseq.h"

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/temp_file_test_util.h"

namespace {

// One refGene line from its columns; exon lists are written as given.
std::string row(const std::string& name, const std::string& chrom, const std::string& strand,
                int cds_start, int cds_end, int exons, const std::string& starts,
                const std::string& ends, const std::string& gene, const std::string& start_stat,
                const std::string& end_stat, const std::string& frames) {
  // Gives exactly 16 columns, the fewest that load() accepts. There is no line end, so a caller
  // can add extra columns, "\n" or "\r\n", and can quote the bare line in an expected report.
  return "585\t" + name + "\t" + chrom + "\t" + strand + "\t100\t900\t" + std::to_string(cds_start) +
         "\t" + std::to_string(cds_end) + "\t" + std::to_string(exons) + "\t" + starts + "\t" + ends +
         "\t0\t" + gene + "\t" + start_stat + "\t" + end_stat + "\t" + frames;
}

class RefSeqTest : public TempFileTest {
 protected:
  // Hides the base class's write() so that a test passes only the text; the result is the path to
  // load.
  std::string write(const std::string& text) { return TempFileTest::write("refGene.txt", text); }
};

TEST_F(RefSeqTest, KeepsCodingTranscriptsGroupedByGeneAndChromosome) {
  // NR_2 has an empty coding range (900 to 900) and NM_3 an "unk" start status; neither is kept.
  // The rest varies the format: a header line, columns past the 16th, a "\r\n" ending and exon
  // lists with or without the closing comma.
  const std::string text =
      "#bin\tname\n" +
      row("NM_1", "chr2", "+", 150, 800, 2, "100,500,", "300,900,", "GENE_B", "cmpl", "cmpl", "0,2,") +
      "\textra\tcolumns\tare\tignored\n" +
      row("NR_2", "chr1", "-", 900, 900, 1, "100,", "900,", "NONCODING", "none", "none", "-1,") + "\n" +
      row("NM_3", "chr1", "-", 150, 800, 1, "100,", "900,", "UNKNOWN", "unk", "cmpl", "0,") + "\n" +
      row("NM_4", "chr1", "-", 150, 800, 1, "100,", "900,", "GENE_A", "incmpl", "cmpl", "0,") + "\r\n" +
      row("NM_5", "chrX", "+", 150, 800, 3, "100,400,600", "300,500,900", "GENE_B", "cmpl", "incmpl",
          "0,1,2") + "\n";
  RefSeqTable table;
  ASSERT_TRUE(table.load(write(text).c_str()));
  EXPECT_EQ(table.transcriptCount(), 3);
  // Exons of the kept transcripts only: 2 for NM_1, 1 for NM_4 and 3 for NM_5.
  EXPECT_EQ(table.exonCount(), 6);
  ASSERT_EQ(table.geneList().size(), 2u);
  EXPECT_EQ(table.geneList()[0]->name, "GENE_B");  // numbered in order of first appearance
  EXPECT_EQ(table.geneList()[1]->name, "GENE_A");
  const RefSeqGene& b = table.genes().at("GENE_B");
  ASSERT_EQ(b.transcripts.size(), 2u);
  // The gene number is the position in geneList(), shared by both transcripts although they lie on
  // chr2 and chrX.
  EXPECT_EQ(*b.transcripts[0]->gene, 0);
  EXPECT_EQ(*b.transcripts[1]->gene, 0);
  EXPECT_STREQ(b.transcripts[1]->chrom, "chrX");

  const RefSeqTranscript& nm1 = *table.chromosomes().at("chr2").at(0);
  EXPECT_EQ(nm1.name, "NM_1");
  EXPECT_EQ(nm1.strand, -1);  // "+" is stored as -1
  EXPECT_EQ(nm1.exonStarts, (std::vector<int32_t>{100, 500}));
  EXPECT_EQ(nm1.exonEnds, (std::vector<int32_t>{300, 900}));
  EXPECT_EQ(nm1.exonFrames, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(nm1.cdsStartStat, 3);
  // NR_2 and NM_3 come earlier on chr1, so NM_4 at position 0 shows that dropped lines leave no
  // entry behind.
  const RefSeqTranscript& nm4 = *table.chromosomes().at("chr1").at(0);
  EXPECT_EQ(nm4.name, "NM_4");
  EXPECT_EQ(nm4.strand, 1);
  EXPECT_EQ(nm4.cdsStartStat, 2);
  EXPECT_EQ(table.chromosomes().count("chr1"), 1u);
}

TEST_F(RefSeqTest, BadLinesFailTheLoad) {
  // Declares 3 exons but lists only two starts, ends and frames.
  const std::string nm3 =
      row("NM_3", "chr1", "-", 150, 800, 3, "100,200,", "150,250,", "G", "cmpl", "cmpl", "0,0,");
  const std::string badstat =
      row("NM_6", "chr1", "-", 150, 800, 1, "100,", "150,", "G", "cmpl", "done", "0,");
  struct Case {
    const char* what;
    std::string text;
    std::string report;
  };
  const Case cases[] = {
      {"15 columns", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\n",
       "Failed to parse transcripts in RefSeq file PATH, expecting at least 16 columns\n"},
      {"exon count above the lists", nm3 + "\n",
       "Exon starts or ends or frames count does not match exonCount at line \"" + nm3 +
           "\" in RefSeq file PATH\n"},
      {"unknown completeness", badstat + "\n",
       "Unknown cds stat descr at line \"" + badstat + "\" in RefSeq file PATH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write(c.text);
    std::string report = c.report;
    // The path is known only at run time, so it replaces the placeholder here.
    report.replace(report.find("PATH"), 4, path);
    RefSeqTable table;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(table.load(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), report);
  }
  // A file that cannot be opened is reported with the system's error text, not as a parse failure.
  RefSeqTable table;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(table.load(dir_.file("none.txt").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open RefSeq file " + dir_.file("none.txt") + ", No such file or directory\n");
}

TEST_F(RefSeqTest, FindsGenesWhoseExonsMeetAWindow) {
  // GENE_A: NM_1 exons [100,300) and [500,900), NM_2 exon [150,250);
  // GENE_B: NM_3 exon [600,700). All on chr1, transcripts 100-900.
  const std::string text =
      row("NM_1", "chr1", "+", 150, 800, 2, "100,500,", "300,900,", "GENE_A", "cmpl", "cmpl", "0,0,") + "\n" +
      row("NM_2", "chr1", "+", 150, 800, 1, "150,", "250,", "GENE_A", "cmpl", "cmpl", "0,") + "\n" +
      row("NM_3", "chr1", "+", 150, 800, 1, "600,", "700,", "GENE_B", "cmpl", "cmpl", "0,") + "\n";
  RefSeqTable table;
  ASSERT_TRUE(table.load(write(text).c_str()));
  struct Case {
    const char* name;
    const char* chrom;
    int64_t start, end;
    bool multiple;
    std::vector<int32_t> genes;
  };
  // Gene numbers follow first appearance: GENE_A is 0, GENE_B is 1. The window 200-260 meets
  // NM_1's first exon and NM_2's only one, giving {0} or, with multiple set, {0, 0}. The window
  // 320-480 lies between NM_1's exons, inside the transcript but in no exon.
  const Case cases[] = {
      {"two transcripts of one gene count once", "chr1", 200, 260, false, {0}},
      {"or once per transcript", "chr1", 200, 260, true, {0, 0}},
      {"intron only", "chr1", 320, 480, false, {}},
      {"two genes in table order", "chr1", 650, 660, false, {0, 1}},
      {"window ending where an exon starts", "chr1", 50, 100, false, {}},
      {"window starting where the last exon ends", "chr1", 900, 1000, false, {}},
      {"unknown contig", "chr9", 0, 1000, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The leftover 7 shows that findGenes() replaces the vector's contents, even when it finds
    // nothing.
    std::vector<int32_t> genes = {7};
    EXPECT_EQ(table.findGenes(c.chrom, c.start, c.end, c.multiple, genes), !c.genes.empty());
    EXPECT_EQ(genes, c.genes);
  }
}

}  // namespace
