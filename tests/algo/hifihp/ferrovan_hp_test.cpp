// FerrovanHP on hand-written reads over planted repeats, through the whole
// driver: which repeats it examines, which reads it takes, the records and
// the repeat statistics it writes, the Poisson entries and genotype
// likelihoods, its option errors and its model bundles.
#include "algo/hifihp/ferrovan_hp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "support/contig_order_check.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstring>

namespace {

using samrun::q;

// One read: reference bases [start, end) with, at `at`, the bases `ins`
// inserted and then `del` reference bases deleted (or skipped, with skip).
struct ReadSpec {
  int start = 800;
  int end = 1400;
  int at = -1;
  int del = 0;
  std::string ins;
  bool skip = false;
  bool reverse = false;
  bool noQuals = false;
};

ReadSpec ref_read() { return {}; }
ReadSpec ins_read(int at, std::string ins) {
  ReadSpec r;
  r.at = at;
  r.ins = std::move(ins);
  return r;
}
ReadSpec del_read(int at, int del) {
  ReadSpec r;
  r.at = at;
  r.del = del;
  return r;
}

struct Planted {
  int pos;
  std::string unit;
  int count;
};

// Clean random bases with the repeats planted; each repeat's flanks are
// bases outside its unit, so that it is exactly as long as planted.
std::string make_reference(int length, const std::vector<Planted>& repeats) {
  std::string ref = samrun::clean_bases(length, 11);
  for (const Planted& p : repeats) {
    std::string body;
    for (int k = 0; k < p.count; ++k) body += p.unit;
    ref.replace(size_t(p.pos), body.size(), body);
    const int after = p.pos + int(body.size());
    for (int flank : {p.pos - 1, after}) {
      for (char c : std::string("GTCA")) {
        const bool inUnit = p.unit.find(c) != std::string::npos;
        const bool sameAsNeighbour = ref[size_t(flank - 1)] == c || ref[size_t(flank + 1)] == c;
        if (!inUnit && !sameAsNeighbour) {
          ref[size_t(flank)] = c;
          break;
        }
      }
    }
  }
  return ref;
}

std::string sam_line(const std::string& name, const std::string& ref, const ReadSpec& r) {
  std::string seq, cigar;
  auto op = [&](int n, char c) {
    if (n > 0) cigar += std::to_string(n) + c;
  };
  if (r.at < 0) {
    seq = ref.substr(size_t(r.start), size_t(r.end - r.start));
    op(r.end - r.start, 'M');
  } else {
    seq = ref.substr(size_t(r.start), size_t(r.at - r.start)) + r.ins +
          ref.substr(size_t(r.at + r.del), size_t(r.end - r.at - r.del));
    op(r.at - r.start, 'M');
    op(int(r.ins.size()), 'I');
    op(r.del, r.skip ? 'N' : 'D');
    op(r.end - r.at - r.del, 'M');
  }
  const std::string quals = r.noQuals ? "*" : std::string(seq.size(), 'I');
  return name + "\t" + (r.reverse ? "16" : "0") + "\tc1\t" + std::to_string(r.start + 1) + "\t60\t" + cigar +
         "\t*\t0\t0\t" + seq + "\t" + quals + "\tRG:Z:g\n";
}

// Groups of identical reads.
using ReadGroups = std::vector<std::pair<int, ReadSpec>>;

struct CallRun {
  ProcessResult result;
  std::vector<std::string> records;  // data lines
  std::string stats;                 // the --repeat_stat file
  std::string vcf;
};

class FerrovanHPRun : public ::testing::Test {
 protected:
  TempDir dir;
  std::string ref;

  void write_inputs(const std::vector<Planted>& repeats, const ReadGroups& groups, int length = 3000) {
    ref = make_reference(length, repeats);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", ref}}));
    std::vector<std::pair<int, std::string>> lines;
    int n = 0;
    for (const auto& [count, spec] : groups)
      for (int k = 0; k < count; ++k) lines.emplace_back(spec.start, sam_line("r" + std::to_string(n++), ref, spec));
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(length) + "\n@RG\tID:g\tSM:s1\n";
    for (const auto& l : lines) sam += l.second;
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"), sam));
  }

  CallRun run(const std::vector<std::string>& words, const std::vector<std::string>& driverWords = {},
          const std::string& out = "out.vcf.gz") {
    std::vector<std::string> argv = {QM_DRIVER_PATH, "-r", dir.file("ref.fa"), "-i", dir.file("in.bam")};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", "FerrovanHP", "--repeat_stat", dir.file("stat.txt")});
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(dir.file(out));
    CallRun r;
    r.result = run_process(argv);
    if (r.result.status != 0) return r;
    r.vcf = run_shell("bgzip -dc " + q(dir.file(out))).out;
    std::istringstream in(r.vcf);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') r.records.push_back(line);
    r.stats = read_file(dir.file("stat.txt"));
    return r;
  }

  // "POS REF ALT GT" of a record.
  static std::string site(const std::string& record) {
    std::vector<std::string> f;
    std::istringstream in(record);
    for (std::string w; std::getline(in, w, '\t');) f.push_back(w);
    return f[1] + " " + f[3] + " " + f[4] + " " + f[9].substr(0, f[9].find(':'));
  }
  static std::string field(const std::string& record, const std::string& key) {
    std::vector<std::string> f;
    std::istringstream in(record);
    for (std::string w; std::getline(in, w, '\t');) f.push_back(w);
    std::istringstream keys(f[8]), values(f[9]);
    for (std::string k, v; std::getline(keys, k, ':') && std::getline(values, v, ':');)
      if (k == key) return v;
    return "";
  }
  std::string base(int pos) const { return ref.substr(size_t(pos), 1); }
};

// The repeats the engine examines and the reads it takes, one planted
// repeat per case with its first base at 1000 (anchor 999, VCF POS 1000).
struct SiteCase {
  const char* name;
  Planted repeat;
  ReadGroups reads;
  std::vector<std::string> words;
  std::string stats;                 // after "c1\t1000\t"
  std::string record;                // "REF ALT GT" with a for the anchor base; empty: none
};

TEST_F(FerrovanHPRun, ExaminesRepeatsAndTakesReadsAsTheyShowThem) {
  ReadSpec endsBeforeE = ref_read(), endsAtE = ref_read(), spliced = del_read(950, 150), bare = del_read(1000, 1);
  endsBeforeE.end = 1007;
  endsAtE.end = 1008;
  spliced.skip = true;
  bare.noQuals = true;
  ReadSpec reverse = del_read(1000, 1);
  reverse.reverse = true;
  const SiteCase cases[] = {
      {"het deletion", {1000, "A", 8}, {{20, ref_read()}, {20, del_read(1000, 1)}}, {}, "A\t8 7:20 8:20",
       "aA a 0/1"},
      // TTTT then TCTCTCTC from its last T: the scan resumes on that T. The
      // deletion reads run on past the homopolymer's end and so leave it
      // without a decision.
      {"a repeat beginning on a homopolymer's last base", {997, "TTTTCTCTCTC", 1},
       {{20, ref_read()}, {20, del_read(1000, 2)}}, {}, "TC\t8 6:20 8:20", "aTC a 0/1"},
      {"three bases are no repeat", {1000, "A", 3}, {{20, ref_read()}, {20, del_read(1000, 1)}}, {}, "", ""},
      {"a read ending at E - 1 is passed over, at E taken", {1000, "A", 8},
       {{20, ref_read()}, {20, del_read(1000, 1)}, {1, endsBeforeE}, {1, endsAtE}}, {}, "A\t8 7:20 8:21",
       "aA a 0/1"},
      {"a read skipping the repeat is passed over", {1000, "A", 8},
       {{20, ref_read()}, {20, del_read(1000, 1)}, {1, spliced}}, {}, "A\t8 7:20 8:20", "aA a 0/1"},
      {"reads without qualities and on the reverse strand", {1000, "A", 8},
       {{20, ref_read()}, {10, bare}, {10, reverse}}, {}, "A\t8 7:20 8:20", "aA a 0/1"},
      {"all reads at the reference length", {1000, "A", 8}, {{12, ref_read()}}, {}, "A\t8 8:12", ""},
      // An odd length is folded to the even one below it for calling but
      // shown as read in the statistics.
      {"one base inserted at a quiet position", {1000, "AC", 6},
       {{20, ref_read()}, {20, ins_read(1000, "AC")}, {1, ins_read(1005, "A")}}, {}, "AC\t12 12:20 13:1 14:20",
       "a aAC 0/1"},
      {"three bases inserted at the start", {1000, "AC", 6},
       {{20, ref_read()}, {20, ins_read(1000, "AC")}, {1, ins_read(1000, "ACA")}}, {}, "AC\t12 12:20 14:20",
       "a aAC 0/1"},
      {"the unit rotated at the start", {1000, "AC", 6},
       {{20, ref_read()}, {20, ins_read(1000, "AC")}, {1, ins_read(1000, "CA")}}, {}, "AC\t12 12:20 14:20",
       "a aAC 0/1"},
      // 2 rejected of 12: within a half (ploidy 1), not within a tenth.
      {"ploidy 1 tolerates more rejected reads", {1000, "AC", 6},
       {{10, ins_read(1000, "AC")}, {2, ins_read(1000, "ACA")}}, {"--ploidy", "1"}, "AC\t12 14:10", "a aAC 1"},
      {"ploidy 2 does not", {1000, "AC", 6}, {{10, ins_read(1000, "AC")}, {2, ins_read(1000, "ACA")}}, {}, "", ""},
      // Far longer than a repeat key holds: scored by the Poisson model.
      {"300 copies", {1000, "A", 300}, {{20, ref_read()}, {20, del_read(1000, 1)}},
       {"--max_repeat_count", "400", "--lambda", "0.0001"}, "A\t300 299:20 300:20", "aA a 0/1"},
  };
  for (const SiteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, ReadSpec>> reads = c.reads;
    if (c.repeat.count == 300)
      for (auto& g : reads) g.second.end = 1500;
    write_inputs({c.repeat}, reads);
    CallRun r = run(c.words);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.stats, c.stats.empty() ? "" : "c1\t1000\t" + c.stats + "\n");
    if (c.record.empty()) {
      EXPECT_TRUE(r.records.empty()) << r.records[0];
      continue;
    }
    ASSERT_EQ(r.records.size(), 1u) << r.result.err;
    std::string want = "1000 " + c.record;
    for (char& ch : want)
      if (ch == 'a') ch = base(999)[0];
    EXPECT_EQ(site(r.records[0]), want);
  }
}

// A repeat key holds 255 copies at most: a model for the unit, however
// extreme, leaves a repeat of 300 copies to the Poisson model.
TEST_F(FerrovanHPRun, ThreeHundredCopiesAreScoredByThePoissonModel) {
  ReadSpec ref = ref_read(), del = del_read(1000, 1);
  ref.end = del.end = 1500;
  write_inputs({{1000, "A", 300}}, {{20, ref}, {20, del}});
  write_file(dir.file("model.txt"), "A\t255\t30\t31\t254:90,255:0.1,256:90\nA\t200\t30\t31\t200:90,201:0.1\n");
  CallRun plain = run({"--max_repeat_count", "400", "--lambda", "0.0001"});
  CallRun model = run({"--max_repeat_count", "400", "--lambda", "0.0001", "--repeat_model", dir.file("model.txt")});
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  ASSERT_EQ(model.result.status, 0) << model.result.err;
  ASSERT_EQ(plain.records.size(), 1u);
  EXPECT_EQ(plain.records, model.records);
}

TEST_F(FerrovanHPRun, AKnownSiteAtTheAnchorSuppressesTheCall) {
  write_inputs({{1000, "A", 8}}, {{20, ref_read()}, {20, del_read(1000, 1)}});
  const std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                          "c1\t1000\t.\t" + base(999) + "A\t" + base(999) + "\t.\t.\t.\n";
  write_file(dir.file("known.vcf"), vcf);
  ASSERT_EQ(run_shell("bgzip -f " + q(dir.file("known.vcf")) + " && tabix -p vcf " + q(dir.file("known.vcf.gz"))).status, 0);
  // Also from the file without its contig line: a VCF need not list its contigs.
  std::vector<std::string> known = contigorder::write_unlisted(dir.file("known.vcf.gz"), "c1");
  ASSERT_EQ(known.size(), 2u);
  known[0] = dir.file("known.vcf.gz");
  for (const std::string& path : known) {
    SCOPED_TRACE(path);
    CallRun r = run({"-k", path});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(r.stats, "");
  }
}

// The whole-repeat deletion makes an allele of no copies; it must not make
// every read unusable for the site.
TEST_F(FerrovanHPRun, AReadDeletingTheWholeRepeatLeavesTheCall) {
  write_inputs({{1000, "A", 6}}, {{20, ins_read(1000, "A")}, {1, del_read(1000, 6)}});
  CallRun r = run({});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.stats, "c1\t1000\tA\t6 0:1 7:20\n");
  ASSERT_EQ(r.records.size(), 1u) << r.vcf;
  const std::string a = base(999);
  EXPECT_EQ(site(r.records[0]), "1000 " + a + " " + a + "A 1/1");
}

// Alleles 8, 10 and 12 bases of AC: the one read at 8 is no call, so the
// record keeps REF and ALT cut to their shortest common length.
TEST_F(FerrovanHPRun, RecordsAreCutToTheShortestKeptAllele) {
  write_inputs({{1000, "AC", 5}}, {{1, del_read(1000, 2)}, {20, ref_read()}, {20, ins_read(1000, "AC")}});
  CallRun r = run({});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.stats, "c1\t1000\tAC\t10 8:1 10:20 12:20\n");
  ASSERT_EQ(r.records.size(), 1u) << r.vcf;
  const std::string a = base(999);
  EXPECT_EQ(site(r.records[0]), "1000 " + a + " " + a + "AC 0/1");
}

TEST(FerrovanHPModel, PoissonEntriesByHand) {
  // (1 - e) ln Pr + e ln(1 - Pr), in log10 units; Pr kept inside (0, 1).
  struct Case {
    uint32_t copies, observed;
    int quality;
    double want;
  };
  const Case cases[] = {
      {10, 10, 30, -0.044407552525273196},  // Pr = exp(-0.1)
      {10, 11, 30, -1.0424272082753687},    // Pr = exp(-0.1) x 0.1
      {4, 4, 255, -0.017371779276130088},   // a record without qualities: e = 10^-25.5
      {0, 3, 20, -320.0731531896846},       // no copies: Pr 0 becomes the least double
      {0, 0, 20, -0.15954589770191008},     // and Pr 1 the largest below 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.copies) + " " + std::to_string(c.observed));
    EXPECT_NEAR(poisson_repeat_entry(c.copies, c.observed, 0.01, c.quality), c.want, 1e-9);
  }
}

// Reads at a homopolymer of 5, ten showing 5 and ten showing 4, quality
// 40: per pair of reads the genotype likelihoods worked by hand are log10
// -1.34446, -0.60321 and -1.43268, so PL 74,0,83 for ten pairs; beta 0.5
// lowers both homozygous PLs by 5.
TEST_F(FerrovanHPRun, GenotypeLikelihoodsOfATwoAlleleSite) {
  write_inputs({{1000, "A", 5}}, {{10, ref_read()}, {10, del_read(1000, 1)}});
  CallRun r = run({});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_EQ(r.records.size(), 1u) << r.result.err;
  EXPECT_EQ(field(r.records[0], "PL"), "74,0,83");
  CallRun beta = run({"--beta", "0.5"});
  ASSERT_EQ(beta.records.size(), 1u) << beta.vcf;
  EXPECT_EQ(field(beta.records[0], "PL"), "69,0,78");
}

}  // namespace

namespace {

// Set-up errors: status 1 and the message, before anything is written.
TEST_F(FerrovanHPRun, RefusesBadOptionsWithTheirMessages) {
  write_inputs({{1000, "A", 8}}, {{2, ref_read()}});
  const std::string in = dir.file("in.bam"), fa = dir.file("ref.fa"), out = dir.file("bad.vcf.gz");
  const std::string hp = "FerrovanHP";
  struct Case {
    std::vector<std::string> words;  // after the driver's name
    std::string message;
  };
  const Case cases[] = {
      {{"-r", fa, "-i", in, "--algo", hp, "--bogus", "1", out}, "FerrovanHP: invalid option"},
      {{"-r", fa, "-i", in, "--algo", hp}, "FerrovanHP: missing output file"},
      {{"-r", fa, "-i", in, "--algo", hp, out, "more"}, "FerrovanHP: extra argument after output"},
      {{"-r", fa, "-i", in, "--algo", hp, "--min_repeat_count", "2", out}, "FerrovanHP: invalid min_repeat_count 2"},
      {{"-r", fa, "-i", in, "--algo", hp, "--max_repeat_unit_size", "0", out},
       "FerrovanHP: invalid max_repeat_unit_size 0"},
      {{"-r", fa, "-i", in, "--algo", hp, "--max_repeat_unit_size", "11", out},
       "FerrovanHP: invalid max_repeat_unit_size 11"},
      {{"-r", fa, "-i", in, "--algo", hp, "--min_map_qual", "256", out}, "FerrovanHP: invalid min_map_qual 256"},
      {{"-r", fa, "-i", in, "--algo", hp, "--min_map_qual", "-1", out}, "FerrovanHP: invalid min_map_qual -1"},
      {{"-r", fa, "-i", in, "--algo", hp, "--ploidy", "0", out}, "FerrovanHP: invalid ploidy 0"},
      {{"-r", fa, "-i", in, "--algo", hp, "--min_repeat_count", "10", "--max_repeat_count", "5", out},
       "FerrovanHP: max_repeat_count smaller than min_repeat_count (5 < 10)"},
      {{"-r", fa, "-i", in, "--algo", hp, "--emit_mode", "vcf", out}, "FerrovanHP: unknown emit mode vcf"},
      {{"-r", fa, "-i", in, "--algo", hp, "--genotype_model", "exact", out},
       "FerrovanHP: unknown genotype model exact"},
      {{"-r", fa, "-i", in, "--algo", hp, "--repeat_model", dir.file("none.txt"), out},
       "FerrovanHP: failed to open model file " + dir.file("none.txt") + ": No such file or directory"},
      {{"-i", in, "--algo", hp, out}, "FerrovanHP: Missing reference"},
      {{"-r", fa, "--algo", hp, out}, "FerrovanHP: Missing bam input"},
      {{"--algo", hp, "--repeat_stat", dir.file("s.txt"), out}, "FerrovanHP: Missing reference and bam input"},
      {{"-r", fa, "-i", in, "--algo", hp, "--model_param", dir.file("p.json"), "--repeat_model", fa, out},
       "FerrovanHP: invalid --model_param usage"},
      {{"--algo", hp, "--model_param", dir.file("p.json"), out}, "FerrovanHP: missing model data"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {QM_DRIVER_PATH};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(c.message);
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(run_shell("test -e " + q(out)).status, 0) << "an output was written";
  }
  // Case is ignored in the emit mode's word.
  CallRun gvcf = run({"--emit_mode", "GVCF"});
  EXPECT_EQ(gvcf.result.status, 0) << gvcf.result.err;
}

TEST(FerrovanHPHelp, ShowsItsUsageAndOnlyTheVisibleOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "--algo", "FerrovanHP"});
  const std::string text = r.out + r.err;
  EXPECT_NE(text.find("Usage for FerrovanHP:\n  driver -i input.bam [driver_options] \\\n         --algo FerrovanHP "
                      "[algo_options]\n\nOptions for FerrovanHP:\n"),
            std::string::npos)
      << text;
  for (const char* shown : {"--annotation", "--dbsnp", "--call_conf", "--emit_conf", "--max_repeat_unit_size",
                            "--min_repeat_count", "--max_repeat_count", "--ploidy"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  for (const char* hidden : {"emit_mode", "lambda", "beta", "repeat_model", "model_param", "known_sites",
                             "repeat_stat", "min_map_qual", "read_flag_mask"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

// A flat model (every count equally likely) takes all evidence away from
// a site that the Poisson model calls; a model of another unit changes
// nothing. The last model option is the one used.
TEST_F(FerrovanHPRun, TheLastModelOptionWins) {
  write_inputs({{1000, "A", 8}}, {{20, ref_read()}, {20, del_read(1000, 1)}});
  write_file(dir.file("flat.txt"), "A 7 0 0\nA 8 0 0\n");
  write_file(dir.file("other.txt"), "C 7 0 0\n");
  const std::string flat = dir.file("flat.txt"), other = dir.file("other.txt");
  EXPECT_TRUE(run({"--repeat_model", flat}).records.empty());
  EXPECT_EQ(run({"--repeat_model", flat, "--repeat_model", other}).records.size(), 1u);
  EXPECT_TRUE(run({"--repeat_model", other, "--pcr_indel_model", flat}).records.empty());
  EXPECT_EQ(run({"--pcr_indel_model", flat, "--repeat_model", other}).records.size(), 1u);
}

// A model reaches every kind of site it holds: a unit of two bases, and a
// homopolymer far longer than any count of the text (reached through the
// extension to longer counts), whichever text format holds it. A flat
// model takes away the evidence that the Poisson model calls on.
TEST_F(FerrovanHPRun, TheModelReachesEveryUnitAndExtendedCount) {
  struct Case {
    const char* name;
    Planted repeat;
    int deleted;
    const char* model;
  } cases[] = {
      {"dinucleotide, four columns", {1000, "AC", 6}, 2, "AC 5 0 0\nAC 6 0 0\n"},
      {"dinucleotide, table", {1000, "TG", 6}, 2, "TG\t5\t30\t30\t5:0\nTG\t6\t30\t30\t6:0\n"},
      {"homopolymer beyond the text's counts", {1000, "C", 20}, 1, "C\t7\t30\t30\t7:0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_inputs({c.repeat}, {{20, ref_read()}, {20, del_read(1000, c.deleted)}});
    write_file(dir.file("flat.txt"), c.model);
    // A small Poisson rate, so that the long homopolymer is called without
    // a model.
    const CallRun plain = run({"--lambda", "0.001"});
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    ASSERT_EQ(plain.records.size(), 1u);
    EXPECT_EQ(site(plain.records[0]), "1000 " + base(999) + c.repeat.unit.substr(0, size_t(c.deleted)) + " " +
                                          base(999) + " 0/1");
    const CallRun flat = run({"--lambda", "0.001", "--repeat_model", dir.file("flat.txt")});
    ASSERT_EQ(flat.result.status, 0) << flat.result.err;
    EXPECT_TRUE(flat.records.empty()) << flat.vcf;
  }
}

TEST_F(FerrovanHPRun, ModelBundlesCarryTheRepeatModel) {
  write_inputs({{1000, "A", 8}}, {{20, ref_read()}, {20, del_read(1000, 1)}});
  const std::string model = "A\t8\t30\t31\t7:13,8:0.2,9:17\nA\t7\t30\t31\t6:13,7:0.2,8:17\n";
  write_file(dir.file("m.txt"), model);
  write_file(dir.file("p.json"), R"({"algo_name": "FerrovanHP", "model_ID": "hp-1", "extra": [1, 2]})");
  write_file(dir.file("null.json"), "null");
  auto pack = [&](const std::string& params, const std::string& out) {
    return run_process({QM_DRIVER_PATH, "--algo", "FerrovanHP", "--model_param", params, "--repeat_model",
                        dir.file("m.txt"), out});
  };
  ProcessResult packed = pack(dir.file("p.json"), dir.file("hp.model"));
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::string header, payload;
  ASSERT_TRUE(read_model_file(dir.file("hp.model").c_str(), header, payload));
  EXPECT_EQ(header.rfind("##Created on ", 0), 0u) << header;
  nlohmann::json doc = nlohmann::json::parse(payload);
  EXPECT_EQ(doc["repeat_model"], model);
  EXPECT_EQ(doc["model_ID"], "hp-1");
  EXPECT_EQ(doc["extra"], nlohmann::json::parse("[1, 2]"));
  ASSERT_EQ(pack(dir.file("null.json"), dir.file("null.model")).status, 0);
  ASSERT_TRUE(read_model_file(dir.file("null.model").c_str(), header, payload));
  EXPECT_EQ(nlohmann::json::parse(payload), nlohmann::json({{"repeat_model", model}}));

  // The bundle gives the same records as the text itself.
  CallRun direct = run({"--repeat_model", dir.file("m.txt")});
  CallRun bundled = run({"--model", dir.file("hp.model")}, {}, "bundled.vcf.gz");
  ASSERT_EQ(bundled.result.status, 0) << bundled.result.err;
  EXPECT_EQ(direct.records, bundled.records);
  EXPECT_NE(bundled.vcf.find("##QuillmarModelID=hp-1"), std::string::npos);

  // Bundles without a usable model, and files that cannot be read or written.
  ASSERT_TRUE(write_model_file(dir.file("no.model").c_str(), "##x\n", R"({"algo_name": "FerrovanHP"})"));
  ASSERT_TRUE(write_model_file(dir.file("num.model").c_str(), "##x\n", R"({"repeat_model": 5})"));
  struct Bad {
    std::vector<std::string> words;
    int status;
    std::string message;
  };
  const Bad bad[] = {
      {{"-r", dir.file("ref.fa"), "-i", dir.file("in.bam"), "--algo", "FerrovanHP", "--model", dir.file("no.model"),
        dir.file("x.vcf.gz")},
       1, "FerrovanHP: Error loading model file " + dir.file("no.model")},
      {{"-r", dir.file("ref.fa"), "-i", dir.file("in.bam"), "--algo", "FerrovanHP", "--model", dir.file("num.model"),
        dir.file("x.vcf.gz")},
       1, "type must be string, but is number"},
      {{"--algo", "FerrovanHP", "--model_param", dir.file("missing.json"), "--repeat_model", dir.file("m.txt"),
        dir.file("x.model")},
       255, "FerrovanHP: failed to open param file " + dir.file("missing.json")},
      {{"--algo", "FerrovanHP", "--model_param", dir.file("p.json"), "--repeat_model", dir.file("m.txt"),
        dir.file("m.txt") + "/x.model"},
       255, "FerrovanHP: failed to save to model file " + dir.file("m.txt") + "/x.model"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.message);
    std::vector<std::string> argv = {QM_DRIVER_PATH};
    argv.insert(argv.end(), b.words.begin(), b.words.end());
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, b.status) << r.err;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

// Twelve called repeats over 10 kb: the same records and statistics for any
// thread count and step size, and files the peers accept. With steps of 100
// every repeat begins at a step's first base, so the step before it, which
// holds its anchor, calls it.
TEST_F(FerrovanHPRun, OutputsAreTheSameForAnyThreadsAndStepsAndPeersAcceptThem) {
  std::vector<Planted> repeats;
  ReadGroups reads;
  for (int k = 0; k < 12; ++k) {
    const int pos = 1000 + 700 * k;
    const char* unit = k % 3 == 0 ? "A" : k % 3 == 1 ? "AC" : "T";
    repeats.push_back({pos, unit, 6 + k % 4});
    for (int n = 0; n < 20; ++n) {
      ReadSpec r = n % 2 ? ins_read(pos, unit) : ref_read();
      if (k % 2) r = n < 10 ? ins_read(pos, std::string(unit) + unit) : del_read(pos, int(std::strlen(unit)));
      r.start = pos - 300 + n * 5;
      r.end = pos + 300 + n * 3;
      r.reverse = n % 3 == 0;
      reads.push_back({1, r});
    }
  }
  write_inputs(repeats, reads, 10000);
  CallRun one = run({}, {"-t", "1"}, "one.vcf.gz");
  ASSERT_EQ(one.result.status, 0) << one.result.err;
  ASSERT_GE(one.records.size(), 8u) << one.vcf;
  EXPECT_EQ(std::count(one.stats.begin(), one.stats.end(), '\n'), 12);
  const std::vector<std::vector<std::string>> settings = {
      {"-t", "4"}, {"-t", "8"}, {"-t", "4", "--traverse_param", "1000/100"}, {"-t", "8", "--traverse_param", "1700/300"}};
  for (const auto& words : settings) {
    SCOPED_TRACE(words.back());
    CallRun other = run({}, words, "other.vcf.gz");
    ASSERT_EQ(other.result.status, 0) << other.result.err;
    EXPECT_EQ(other.records, one.records);
    EXPECT_EQ(other.stats, one.stats);
  }
  const std::string vcf = q(dir.file("one.vcf.gz")), fa = q(dir.file("ref.fa"));
  EXPECT_EQ(run_shell("bcftools view " + vcf + " > /dev/null").status, 0);
  ProcessResult norm = run_shell("bcftools norm -c e -f " + fa + " " + vcf + " -o /dev/null");
  EXPECT_EQ(norm.status, 0) << norm.err;
  EXPECT_EQ(run_shell("tabix -f -p vcf " + vcf).status, 0);
}

}  // namespace
