// TNcnv through whole driver runs: hidden from the algo list with its own
// usage, the refusals of the constructor and of the start in their order,
// the allele counts at the normal's het sites on hand-made reads (what
// counts and what does not), written as the two het-site files the same way
// whatever the threads and step sizes, and read back as the tumor's; the
// three result files, the same from the reads and from the tumor's file,
// and the failures of the modelling and of its files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const std::string kC1 = samrun::bases(3000, 21);
const std::string kC2 = samrun::bases(1500, 22);

const char kTargets[] = "c1\t1000\t1200\tt1\nc1\t2000\t2100\tt2\nc2\t500\t700\tt3\n";
// The tumor's tangent table (1-based starts) and its segments.
const char kTangent[] =
    "##fileFormat  = tsv\ncontig\tstart\tstop\tname\tother\ttumor\n"
    "c1\t1001\t1200\tt1\t0\t0.1\nc1\t2001\t2100\tt2\t0\t0.2\nc2\t501\t700\tt3\t0\t-0.1\n";
const char kSegments[] =
    "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
    "tumor\tc1\t1001\t2100\t2\t0.150000\t0\ntumor\tc2\t501\t700\t1\t-0.100000\t0\n";

const std::string& contig_bases(const std::string& contig) { return contig == "c1" ? kC1 : kC2; }

// Some base other than the reference's at 0-based pos.
char alt_of(const std::string& contig, int pos) { return contig_bases(contig)[size_t(pos)] == 'A' ? 'C' : 'A'; }

struct ReadSpec {
  std::string rg = "n";
  std::string contig = "c1";
  int start = 0;  // 0-based
  std::string cigar = "50M";
  std::map<int, char> bases;  // read offset -> base, over the reference's
  std::map<int, char> quals;  // read offset -> quality letter, over 'I'
  int mapq = 60;
};

std::string sam_record(const std::string& name, const ReadSpec& r) {
  // Query length from the CIGAR; M bases follow the reference.
  int qlen = 0, refLen = 0;
  std::string num;
  for (char c : r.cigar) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      num += c;
      continue;
    }
    const int n = std::stoi(num);
    num.clear();
    if (c == 'M' || c == 'I' || c == 'S') qlen += n;
    if (c == 'M' || c == 'D') refLen += n;
  }
  std::string seq(size_t(qlen), 'A');
  // Lay the reference under the query: M takes it, S and I the bases beside.
  int qi = 0, ri = r.start;
  num.clear();
  for (char c : r.cigar) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      num += c;
      continue;
    }
    const int n = std::stoi(num);
    num.clear();
    for (int k = 0; k < n; ++k) {
      if (c == 'M') seq[size_t(qi++)] = contig_bases(r.contig)[size_t(ri++)];
      else if (c == 'D') ++ri;
      else if (c == 'S' && qi == 0) seq[size_t(qi++)] = contig_bases(r.contig)[size_t(r.start - n + k)];
      else seq[size_t(qi++)] = 'G';
    }
  }
  for (const auto& [at, b] : r.bases) seq[size_t(at)] = b;
  std::string qual(size_t(qlen), 'I');
  for (const auto& [at, c] : r.quals) qual[size_t(at)] = c;
  (void)refLen;
  return name + "\t0\t" + r.contig + "\t" + std::to_string(r.start + 1) + "\t" + std::to_string(r.mapq) + "\t" +
         r.cigar + "\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:" + r.rg + "\n";
}

struct RefusalCase {
  std::string words;
  std::string message;
  int status = 1;  // the start's refusals end the run as every start failure does
};

class TncnvRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"c1", kC1}, {"c2", kC2}}));
    write_file(dir->file("targets.bed"), kTargets);
    write_file(dir->file("tumor.tn.tsv"), kTangent);
    write_file(dir->file("tumor.seg"), kSegments);
    write_bam_file("in.bam", fixture_reads());
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static void write_bam_file(const std::string& file, const std::vector<std::string>& records) {
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:3000\n@SQ\tSN:c2\tLN:1500\n"
                      "@RG\tID:n\tSM:normal\n@RG\tID:t\tSM:tumor\n@RG\tID:x\tSM:third\n";
    for (const std::string& r : records) sam += r;
    write_file(dir->file(file + ".sam"), sam);
    ASSERT_EQ(run_shell("cd " + q(dir->path()) + " && samtools sort -o " + file + " " + file + ".sam 2>/dev/null && " +
                        "samtools index " + file)
                  .status,
              0);
  }

  // n reads of rg from start, with `base` at pos (0-based).
  static void add(std::vector<std::string>& out, int n, const std::string& rg, const std::string& contig, int start,
                  int pos, char base) {
    for (int i = 0; i < n; ++i) {
      ReadSpec r;
      r.rg = rg;
      r.contig = contig;
      r.start = start;
      if (base) r.bases[pos - start] = base;
      out.push_back(sam_record(rg + contig + std::to_string(pos) + "_" + std::to_string(out.size()), r));
    }
  }

  // The planted positions (0-based):
  //   c1 1050: normal 10 ref / 10 alt; tumor all 20 alt (refCount 0 kept),
  //            with reads that must not count: a third sample, MAPQ 29,
  //            base quality 19, a deletion, an insertion and soft clips;
  //   c1 1100: normal 7 / 7 and one N (15 reads); tumor 5 reads, too few;
  //   c1 1150: normal 7 / 7 and one R; tumor 10 / 5;
  //   c1 1180: normal 10 N, 3 ref, 2 alt: no site;
  //   c1 2050: normal 30 alt only (no site); c1 2080: normal 26 / 4 (fails
  //            the binomial test);
  //   c2 600:  normal 20 / 20; tumor 10 / 30.
  static std::vector<std::string> fixture_reads() {
    std::vector<std::string> out;
    const char a1 = alt_of("c1", 1050), a2 = alt_of("c1", 1100), a3 = alt_of("c1", 1150), a4 = alt_of("c1", 2050),
               a6 = alt_of("c1", 2080), a5 = alt_of("c2", 600);
    add(out, 10, "n", "c1", 1030, 1050, 0);
    add(out, 10, "n", "c1", 1030, 1050, a1);
    add(out, 20, "t", "c1", 1030, 1050, a1);
    add(out, 6, "x", "c1", 1030, 1050, a1);
    for (int i = 0; i < 4; ++i) {
      ReadSpec low;
      low.start = 1030;
      low.bases[20] = a1;
      low.mapq = 29;
      out.push_back(sam_record("mapq29_" + std::to_string(i), low));
      ReadSpec lowBase;
      lowBase.start = 1030;
      lowBase.bases[20] = a1;
      lowBase.quals[20] = '4';  // 19
      out.push_back(sam_record("bq19_" + std::to_string(i), lowBase));
      ReadSpec del;
      del.start = 1030;
      del.cigar = "20M1D29M";
      out.push_back(sam_record("del_" + std::to_string(i), del));
      ReadSpec ins;  // inserted bases right before 1050, none aligned to it
      ins.start = 1030;
      ins.cigar = "20M30I";
      out.push_back(sam_record("ins_" + std::to_string(i), ins));
      ReadSpec clip;  // the clipped base 19 would lie on 1050
      clip.start = 1051;
      clip.cigar = "20S30M";
      clip.bases[19] = a1;
      out.push_back(sam_record("clip_" + std::to_string(i), clip));
    }
    add(out, 7, "n", "c1", 1080, 1100, 0);
    add(out, 7, "n", "c1", 1080, 1100, a2);
    add(out, 1, "n", "c1", 1080, 1100, 'N');
    add(out, 5, "t", "c1", 1080, 1100, a2);
    add(out, 7, "n", "c1", 1130, 1150, 0);
    add(out, 7, "n", "c1", 1130, 1150, a3);
    add(out, 1, "n", "c1", 1130, 1150, 'R');
    add(out, 10, "t", "c1", 1130, 1150, 0);
    add(out, 5, "t", "c1", 1130, 1150, a3);
    // More N than bases: no binomial tail to test, no site (and no failure).
    add(out, 10, "n", "c1", 1160, 1180, 'N');
    add(out, 3, "n", "c1", 1160, 1180, 0);
    add(out, 2, "n", "c1", 1160, 1180, alt_of("c1", 1180));
    add(out, 30, "n", "c1", 2030, 2050, a4);
    add(out, 30, "t", "c1", 2030, 2050, a4);
    add(out, 26, "n", "c1", 2060, 2080, 0);
    add(out, 4, "n", "c1", 2060, 2080, a6);
    add(out, 20, "n", "c2", 580, 600, 0);
    add(out, 20, "n", "c2", 580, 600, a5);
    add(out, 10, "t", "c2", 580, 600, 0);
    add(out, 30, "t", "c2", 580, 600, a5);
    return out;
  }

  static ProcessResult driver(const std::string& words) {
    return run_shell("cd " + q(dir->path()) + " && " + q(QM_DRIVER_PATH) + " " + words);
  }

  static bool exists(const std::string& file) { return std::ifstream(dir->file(file)).good(); }

  static std::string read(const std::string& file) {
    std::ifstream in(dir->file(file));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string tncnv(const std::string& more = "") {
    return "--algo TNcnv --tumor_sample tumor --normal_sample normal --tan_normal tumor.tn.tsv --cnv tumor.seg " +
           more;
  }

  template <size_t N>
  static void expect_refusals(const RefusalCase (&cases)[N]) {
    for (const RefusalCase& c : cases) {
      SCOPED_TRACE(c.words);
      ProcessResult r = driver(c.words);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(read("out_normal.het"), "");
    }
  }

  static TempDir* dir;
};

TempDir* TncnvRun::dir = nullptr;

const char* const kResults[] = {".seg", ".af.param", ".cr.param"};

TEST_F(TncnvRun, IsHiddenFromTheListAndPrintsItsUsage) {
  ProcessResult list = driver("--help algo");
  EXPECT_EQ((list.out + list.err).find("TNcnv"), std::string::npos);
  ProcessResult r = driver("--help --algo TNcnv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Usage for TNcnv: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n"
                       "         --algo TNcnv [algo_options] output.tsv\nOptions for TNcnv:\n"),
            std::string::npos)
      << r.err;
  for (const char* row : {"tumor_sample", "normal_sample", "tan_normal", "cnv", "min_map_qual", "min_base_qual",
                          "min_raw_reads", "pThresh", "no_merge_neutral", "max_snp_iter", "min_snp_width",
                          "tumor_het", "num_copyratio_samples", "num_allelefraction_samples", "num_copyratio_burnin",
                          "num_allelefraction_burnin", "copyratio_thresh", "allelefraction_thresh",
                          "segment_merging_iter", "resample_after_iterations"}) {
    const std::string flag = std::string("      --") + row;
    EXPECT_TRUE(r.err.find(flag + " ") != std::string::npos || r.err.find(flag + "\n") != std::string::npos) << row;
  }
  EXPECT_EQ(r.err.find("--debug"), std::string::npos);
  EXPECT_EQ(r.err.find("--read_flag_mask"), std::string::npos);
}

TEST_F(TncnvRun, RefusesSettingsInOrder) {
  const std::string in = "-r ref.fa -i in.bam --interval targets.bed ";
  const std::string tn = "--tan_normal tumor.tn.tsv ";
  const RefusalCase cases[] = {
      {in + "--algo TNcnv --bogus 1 out", "TNcnv: invalid option"},
      {in + "--algo TNcnv " + tn, "TNcnv: missing output file"},
      {in + "--algo TNcnv " + tn + "out more", "TNcnv: extra argument after output"},
      {"-i in.bam --algo TNcnv out", "TNcnv: missing reference"},
      {"-r ref.fa -i in.bam --algo TNcnv out", "TNcnv: missing interval list or bed file."},
      {in + "--algo TNcnv --tumor_sample tumor out", "TNcnv: required to specify tumor and normal sample name."},
      {in + "--algo TNcnv --tumor_sample tumor --normal_sample normal out", "TNcnv: missing tangent normal input file"},
      {in + "--algo TNcnv --tumor_sample tumor --normal_sample normal " + tn + "out",
       "TNcnv: missing CNV variant call input file"},
      // Without reads the tumor's het sites come from a file.
      {"-r ref.fa --interval targets.bed " + tncnv("out"),
       "TNcnv: missing tumor het-site file (--tumor_het), needed without tumor/normal BAM input files"},
      {in + "--algo TNcnv --tumor_sample ghost --normal_sample normal --tan_normal tumor.tn.tsv --cnv tumor.seg out",
       "TNcnv: Tumor sample ghost is not found in the tangent norm input file."},
      // The value and the range, not only the range.
      {in + tncnv("--pThresh 1.5 out"), "TNcnv: invalid pThresh 1.5\nTNcnv: pThresh takes a number from 0 to 1\n"},
      {in + tncnv("--pThresh -0.1 out"), "TNcnv: invalid pThresh -0.1\nTNcnv: pThresh takes a number from 0 to 1\n"},
      {in + tncnv("--max_snp_iter 0 out"),
       "TNcnv: invalid max_snp_iter 0\nTNcnv: max_snp_iter takes an integer from 1 to 2147483647\n"},
      {in + tncnv("--max_snp_iter -5 out"),
       "TNcnv: invalid max_snp_iter -5\nTNcnv: max_snp_iter takes an integer from 1 to 2147483647\n"},
      {in + tncnv("--min_snp_width 1 out"),
       "TNcnv: invalid min_snp_width 1\nTNcnv: min_snp_width takes an integer from 2 to 5\n"},
      {in + tncnv("--min_snp_width 6 out"), "TNcnv: invalid min_snp_width 6\n"},
      {in + tncnv("--min_snp_width -5 out"), "TNcnv: invalid min_snp_width -5\n"},
      {in + tncnv("--min_snp_width abc out"), "TNcnv: invalid min_snp_width abc"},
      // Chains that would keep no draw past their burn-in once failed only
      // at the first fit, after the whole traversal.
      {in + tncnv("--num_copyratio_samples 1 out"),
       "TNcnv: invalid num_copyratio_samples 1\nTNcnv: num_copyratio_samples takes an integer from 2 to"},
      {in + tncnv("--num_copyratio_samples -5 out"), "TNcnv: invalid num_copyratio_samples -5\n"},
      {in + tncnv("--num_copyratio_burnin 100 out"),
       "TNcnv: num_copyratio_samples 100 keeps no draw after num_copyratio_burnin 100: it must be larger than the "
       "burn-in"},
      {in + tncnv("--num_allelefraction_burnin 60 --num_allelefraction_samples 50 out"),
       "TNcnv: num_allelefraction_samples 50 keeps no draw after num_allelefraction_burnin 60"},
      {in + tncnv("--num_copyratio_burnin -1 out"), "TNcnv: invalid num_copyratio_burnin -1\n"},
      {in + tncnv("--min_base_qual -5 out"), "TNcnv: invalid min_base_qual -5\nTNcnv: min_base_qual takes an integer from 0 to 255"},
      {in + tncnv("--segment_merging_iter -5 out"), "TNcnv: invalid segment_merging_iter -5\n"},
      {in + tncnv("--copyratio_thresh -5 out"), "TNcnv: invalid copyratio_thresh -5\n"},
  };
  expect_refusals(cases);
}

// The targets, then the segment file: each refusal names what it refuses,
// the file and line where a file gave it.
TEST_F(TncnvRun, RefusesAtStartInOrder) {
  const std::string in = "-r ref.fa -i in.bam --interval targets.bed ";
  write_file(dir->file("unnamed.list"), "# no names\nc1:1001-1200\n");
  std::string otherEnd = kSegments;
  otherEnd.replace(otherEnd.find("\t2100\t"), 6, "\t2000\t");
  write_file(dir->file("other_end.seg"), otherEnd);
  const std::string withSegments = in + "--algo TNcnv --tumor_sample tumor --normal_sample normal --tan_normal "
                                        "tumor.tn.tsv --cnv ";
  const std::string noName = " gives no target name; targets come from a BED file with a name column or a Picard "
                             "interval list\n";
  const RefusalCase cases[] = {
      {"-r ref.fa -i in.bam --interval c1:1001-1200 " + tncnv("out"),
       "Error: TNcnv: Invalid target file format: interval c1:1001-1200" + noName, 255},
      {"-r ref.fa -i in.bam --interval unnamed.list " + tncnv("out"),
       "Error: TNcnv: Invalid target file format: interval c1:1001-1200 (unnamed.list line 2)" + noName, 255},
      {withSegments + "other_end.seg out",
       "Error: Failed to load CNV variant call input file other_end.seg, line 2: c1:1001-2000 does not match the "
       "targets it stands for, c1:1001-2100\n",
       255},
      {withSegments + "missing.seg out",
       "Error: Failed to open CNV variant call input file missing.seg: No such file or directory\n", 255},
  };
  expect_refusals(cases);
}

TEST_F(TncnvRun, RefusesSamplesMissingFromTheReads) {
  // The tangent table names the tumor; the reads must hold both samples.
  // Either is refused, naming it, as the options are: status 1, no output.
  const std::string in = "-r ref.fa -i in.bam --interval targets.bed ";
  ProcessResult noNormal =
      driver(in + "--algo TNcnv --tumor_sample tumor --normal_sample nobody --tan_normal tumor.tn.tsv --cnv tumor.seg o1");
  EXPECT_EQ(noNormal.status, 1);
  EXPECT_NE(noNormal.err.find("TNcnv: normal sample SM tag \"nobody\" is not present in the bam file"),
            std::string::npos)
      << noNormal.err;
  EXPECT_FALSE(exists("o1_normal.het"));
  std::string renamed = kTangent;
  renamed.replace(renamed.find("\ttumor\n"), 7, "\tghost\n");
  write_file(dir->file("ghost.tn.tsv"), renamed);
  std::string seg = kSegments;
  for (size_t at; (at = seg.find("tumor\t")) != std::string::npos;) seg.replace(at, 6, "ghost\t");
  write_file(dir->file("ghost.seg"), seg);
  ProcessResult noTumor =
      driver(in + "--algo TNcnv --tumor_sample ghost --normal_sample normal --tan_normal ghost.tn.tsv --cnv ghost.seg o2");
  EXPECT_EQ(noTumor.status, 1);
  EXPECT_NE(noTumor.err.find("TNcnv: tumor sample SM tag \"ghost\" is not present in the bam file"), std::string::npos)
      << noTumor.err;
  EXPECT_FALSE(exists("o2_normal.het"));
}

TEST_F(TncnvRun, AcceptsTheBoundsOfItsCheckedValues) {
  for (const char* words :
       {"--pThresh 0", "--pThresh 1", "--min_snp_width 5", "--min_snp_width 2",
        // The shortest chains that keep a draw, in either order of the words.
        "--num_copyratio_samples 2 --num_copyratio_burnin 0",
        "--num_allelefraction_burnin 10 --num_allelefraction_samples 11",
        "--segment_merging_iter 0 --resample_after_iterations 0 --copyratio_thresh 0 --allelefraction_thresh 0",
        "--min_base_qual 0 --min_map_qual 255 --min_raw_reads 0"}) {
    SCOPED_TRACE(words);
    ProcessResult r = driver("-r ref.fa -i in.bam --interval targets.bed " + tncnv(words) + " bounds");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

const char kNormalHet[] =
    "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n"
    "c1\t1051\t10\t10\nc1\t1101\t7\t7\nc1\t1151\t7\t7\nc2\t601\t20\t20\n";
const char kTumorHet[] = "c1\t1051\t0\t20\nc1\t1151\t10\t5\nc2\t601\t10\t30\n";

TEST_F(TncnvRun, CountsTheNormalsHetSitesAndTheTumorThere) {
  ProcessResult r = driver("-t 2 -r ref.fa -i in.bam --interval targets.bed " + tncnv("het"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("het_normal.het"), kNormalHet);
  EXPECT_EQ(read("het_tumor.het"), kTumorHet);
  // One row per segment after the header; 0-based starts.
  const std::string seg = read("het.seg");
  EXPECT_EQ(seg.rfind("Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\t", 0), 0u)
      << seg;
  EXPECT_NE(seg.find("\ntumor\tc1\t1000\t"), std::string::npos) << seg;
  EXPECT_NE(seg.find("\ntumor\tc2\t500\t"), std::string::npos) << seg;
  EXPECT_NE(read("het.af.param").find("\nMEAN_BIAS\t"), std::string::npos);
  EXPECT_NE(read("het.cr.param").find("\nVARIANCE\t"), std::string::npos);
}

TEST_F(TncnvRun, TheSameFilesForAnyThreadsAndSteps) {
  std::map<std::string, std::string> first;
  for (const char* words : {"-t 1", "-t 4", "-t 8", "-t 8", "-t 4 --traverse_param 10000",
                            "-t 4 --traverse_param 1000", "-t 3 --traverse_param 777/100"}) {
    SCOPED_TRACE(words);
    ProcessResult r = driver(std::string(words) + " -r ref.fa -i in.bam --interval targets.bed " + tncnv("steps"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("steps_normal.het"), kNormalHet);
    EXPECT_EQ(read("steps_tumor.het"), kTumorHet);
    for (const char* suffix : kResults) {
      const std::string text = read(std::string("steps") + suffix);
      EXPECT_FALSE(text.empty()) << suffix;
      if (first.emplace(suffix, text).second) continue;
      EXPECT_EQ(text, first[suffix]) << suffix;
    }
    for (const char* suffix : {"_normal.het", "_tumor.het", ".seg", ".af.param", ".cr.param"})
      std::remove(dir->file(std::string("steps") + suffix).c_str());
  }
}

TEST_F(TncnvRun, OneSampleNamedBothWaysCountsAsTheNormal) {
  ProcessResult r =
      driver("-r ref.fa -i in.bam --interval targets.bed --algo TNcnv --tumor_sample tumor --normal_sample tumor "
             "--tan_normal tumor.tn.tsv --cnv tumor.seg same");
  EXPECT_EQ(r.status, 0) << r.err;
  // The tumor's reads tested as a normal's: c1 1150 (10 / 5) passes the
  // binomial test, the all-alternate positions do not, c1 1100 lacks depth.
  // c2 600 (10 / 30) fails the test.
  EXPECT_EQ(read("same_normal.het"), "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nc1\t1151\t10\t5\n");
  EXPECT_EQ(read("same_tumor.het"), "");
}

TEST_F(TncnvRun, TheTumorFileReadsBackWithoutReads) {
  ProcessResult first = driver("-r ref.fa -i in.bam --interval targets.bed " + tncnv("--debug 1 back"));
  ASSERT_EQ(read("back_tumor.het"), kTumorHet) << first.err;
  ProcessResult again = driver("-r ref.fa --interval targets.bed " + tncnv("--debug 1 --tumor_het back_tumor.het again"));
  EXPECT_EQ(again.status, 0) << again.err;
  // The result files from the reads and from the tumor's file alone agree
  // byte for byte.
  for (const char* suffix : kResults) {
    EXPECT_FALSE(read(std::string("back") + suffix).empty()) << suffix;
    EXPECT_EQ(read(std::string("again") + suffix), read(std::string("back") + suffix)) << suffix;
  }
  const std::string listed = "Tumor het site c1\t1051\t0\t20\nTumor het site c1\t1151\t10\t5\nTumor het site c2\t601\t10\t30\n";
  EXPECT_NE(first.err.find(listed), std::string::npos) << first.err;
  EXPECT_NE(again.err.find(listed), std::string::npos) << again.err;
  // No reads: no het-site file is written.
  EXPECT_EQ(read("again_normal.het"), "");
  // With reads the file is ignored, and said so.
  write_file(dir->file("bogus.het"), "c1\t5\t1\t1\n");
  ProcessResult ignored = driver("-r ref.fa -i in.bam --interval targets.bed " + tncnv("--tumor_het bogus.het ign"));
  EXPECT_NE(ignored.err.find("Warning: TNcnv: the tumor het-site file bogus.het is ignored"), std::string::npos)
      << ignored.err;
  EXPECT_EQ(read("ign_tumor.het"), kTumorHet);
}

TEST_F(TncnvRun, TheMergingIterationsAndTheirProgressLines) {
  const std::string in = "-r ref.fa --interval targets.bed ";
  write_file(dir->file("back_tumor.het"), kTumorHet);
  ProcessResult none = driver(in + tncnv("--tumor_het back_tumor.het --debug 1 --segment_merging_iter 0 it0"));
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.err.find("Starts merging neighboring similar segments.\n"), std::string::npos) << none.err;
  EXPECT_EQ(none.err.find("Iteration 1:"), std::string::npos) << none.err;
  EXPECT_EQ(none.err.find("Performing final model fitting."), std::string::npos) << none.err;
  ProcessResult dflt = driver(in + tncnv("--tumor_het back_tumor.het --debug 1 it2"));
  EXPECT_EQ(dflt.status, 0) << dflt.err;
  EXPECT_NE(dflt.err.find("Iteration 1: before merging: "), std::string::npos) << dflt.err;
  EXPECT_NE(dflt.err.find("Performing final model fitting.\n"), std::string::npos) << dflt.err;
  // Neutral copy-ratio segments kept apart enter the modelling as they are.
  ProcessResult apart = driver(in + tncnv("--tumor_het back_tumor.het --debug 1 --no_merge_neutral apart"));
  EXPECT_EQ(apart.status, 0) << apart.err;
}

TEST_F(TncnvRun, ModellingAndFileFailuresStopBeforeTheirFiles) {
  write_file(dir->file("back_tumor.het"), kTumorHet);
  const std::string noReads = "-r ref.fa --interval targets.bed ";
  const std::string het = "--tumor_het back_tumor.het ";
  ProcessResult unwritable = driver(noReads + tncnv(het + "nodir/out"));
  EXPECT_NE(unwritable.status, 0);
  EXPECT_NE(unwritable.err.find("Failed to open file nodir/out.seg"), std::string::npos) << unwritable.err;
  // With reads the het-site files come first, before any modelling.
  ProcessResult reads = driver("-r ref.fa -i in.bam --interval targets.bed " + tncnv("--debug 1 nodir/out"));
  EXPECT_NE(reads.status, 0);
  EXPECT_NE(reads.err.find("Failed to create normal pileup output file nodir/out_normal.het"), std::string::npos)
      << reads.err;
  EXPECT_EQ(reads.err.find("Performing SNP segmentation."), std::string::npos) << reads.err;
}

}  // namespace
