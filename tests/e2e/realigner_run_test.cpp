// The Realigner run by the driver: hand-written piles around an indel that
// the aligner put as mismatches (new CIGARs, OC/OP/NM tags, MAPQ), the reads
// it must leave alone, reads simulated around planted indels against the
// truth, mate fields checked pair by pair and by Picard, the same records
// for any thread count, shard size and search mode, and the usage and
// failure messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

ProcessResult driver(const std::vector<std::string>& words, const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {QM_DRIVER_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_process(argv, env);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    out.push_back(line.substr(start, tab - start));
  out.push_back(line.substr(start));
  return out;
}

// The value of a tag ("NM:i:"), or "<none>".
std::string tag(const std::vector<std::string>& f, const std::string& prefix) {
  for (size_t i = 11; i < f.size(); i++)
    if (f[i].rfind(prefix, 0) == 0) return f[i].substr(prefix.size());
  return "<none>";
}

struct Rec {
  std::vector<std::string> f;
  const std::string& name() const { return f[0]; }
  int flag() const { return std::atoi(f[1].c_str()); }
  int pos() const { return std::atoi(f[3].c_str()); }
  int mapq() const { return std::atoi(f[4].c_str()); }
  const std::string& cigar() const { return f[5]; }
  std::string key() const { return f[0] + "/" + std::to_string(flag()); }
};

std::vector<Rec> recs(const std::string& bam, const std::string& options = "") {
  std::vector<Rec> out;
  for (const std::string& l : lines(samrun::records(bam, options))) out.push_back({fields(l)});
  return out;
}

std::map<std::string, Rec> byKey(const std::vector<Rec>& rs) {
  std::map<std::string, Rec> m;
  for (const Rec& r : rs) m[r.key()] = r;
  return m;
}

// Every paired primary record's mate fields agree with its mate's record:
// mate position, MC (when the mate is mapped), MQ and opposite TLEN.
std::vector<std::string> pairDisagreements(const std::vector<Rec>& rs) {
  std::map<std::string, std::vector<const Rec*>> mates;
  for (const Rec& r : rs)
    if ((r.flag() & 0x1) && !(r.flag() & 0x900)) mates[r.name()].push_back(&r);
  std::vector<std::string> bad;
  for (auto& [name, pair] : mates) {
    if (pair.size() != 2) continue;
    for (int k = 0; k < 2; k++) {
      const Rec& a = *pair[k];
      const Rec& b = *pair[1 - k];
      if (a.f[6] != "=" && a.f[6] != b.f[2] && !(a.f[6] == "*" && b.f[2] == "*")) bad.push_back(name + " mate contig");
      if (std::atoi(a.f[7].c_str()) != b.pos()) bad.push_back(name + " mate position " + a.f[7] + " != " + b.f[3]);
      if (std::atoi(a.f[8].c_str()) != -std::atoi(b.f[8].c_str())) bad.push_back(name + " tlen " + a.f[8] + " " + b.f[8]);
      const std::string mc = tag(a.f, "MC:Z:");
      if (!(b.flag() & 0x4) && mc != "<none>" && mc != b.cigar()) bad.push_back(name + " MC " + mc + " != " + b.cigar());
      const std::string mq = tag(a.f, "MQ:i:");
      if (!(b.flag() & 0x4) && mq != "<none>" && std::atoi(mq.c_str()) != b.mapq())
        bad.push_back(name + " MQ " + mq + " != " + b.f[4]);
    }
  }
  return bad;
}

std::string realign(const std::string& ref, const std::string& in, const std::string& out,
                    const std::vector<std::string>& algoWords = {}, const std::vector<std::string>& driverWords = {},
                    int threads = 2, ProcessResult* result = nullptr) {
  std::vector<std::string> w = {"-t", std::to_string(threads), "-r", ref, "-i", in};
  w.insert(w.end(), driverWords.begin(), driverWords.end());
  w.push_back("--algo");
  w.push_back("Realigner");
  w.insert(w.end(), algoWords.begin(), algoWords.end());
  w.push_back(out);
  ProcessResult r = driver(w);
  if (result) *result = r;
  return r.status == 0 ? "" : "status " + std::to_string(r.status) + ": " + r.err;
}

// ---- hand-written piles ----

// c1: 3000 pseudo-random bases, with a six-A run at 2000..2005; c2: 1500.
// The haplotype lacks c1's bases [D, D + 2).
struct Pile {
  TempDir dir;
  std::string c1, c2, hap;
  int D = 0;
  std::string ref() const { return dir.file("ref.fa"); }

  Pile() {
    c1 = samrun::bases(3000, 41);
    c1.replace(1999, 8, "CAAAAAAG");
    c2 = samrun::bases(1500, 43);
    // A deletion that cannot move left and that leaves mismatches behind.
    for (D = 1000; c1[D - 1] == c1[D + 1] || c1.substr(D, 5) == c1.substr(D + 2, 5); D++) {
    }
    hap = c1.substr(0, D) + c1.substr(D + 2);
    EXPECT_TRUE(samrun::write_reference(ref(), {{"c1", c1}, {"c2", c2}}));
  }

  // Every read belongs to read group g of this platform.
  static std::string header(const std::string& platform = "ILLUMINA") {
    return "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3000\n@SQ\tSN:c2\tLN:1500\n@RG\tID:g\tSM:s\tPL:" + platform +
           "\n@PG\tID:bwa\tPN:bwa\n";
  }

  // A read of the haplotype from 0-based reference position s, 100 bases.
  std::string hapRead(int s, int len = 100) const { return hap.substr(s, len); }

  // SAM row (1-based position from 0-based s).
  static std::string row(const std::string& name, int flag, const std::string& contig, int s, int mapq,
                         const std::string& cigar, const std::string& mate, int mpos, int tlen, const std::string& seq,
                         const std::string& qual, const std::string& tags = "") {
    std::string r = name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(s + 1) + "\t" +
                    std::to_string(mapq) + "\t" + cigar + "\t" + mate + "\t" + std::to_string(mpos) + "\t" +
                    std::to_string(tlen) + "\t" + seq + "\t" + qual;
    if (!tags.empty()) r += "\t" + tags;
    return r + "\tRG:Z:g\n";
  }

  // Four reads with the deletion in their CIGAR and three whose deletion
  // lies in their last bases, aligned as mismatches, with MAPQ 60, 250, 255.
  std::string deletionReads(const std::string& tags = "PG:Z:bwa") const {
    std::string sam;
    for (int k = 0; k < 4; k++) {
      const int s = D - 50 + 2 * k;
      sam += row("ind" + std::to_string(k), 0, "c1", s, 60,
                 std::to_string(D - s) + "M2D" + std::to_string(100 - (D - s)) + "M", "*", 0, 0, hapRead(s),
                 std::string(100, 'F'), tags);
    }
    const int mapqs[3] = {60, 250, 255};
    for (int k = 0; k < 3; k++) {
      const int s = D - 95 + 2 * k;
      sam += row("end" + std::to_string(k), 0, "c1", s, mapqs[k], "100M", "*", 0, 0, hapRead(s),
                 std::string(100, 'F'), tags + "\tNM:i:5");
    }
    return sam;
  }

  // Sorted by position, as the driver requires.
  bool bam(const std::string& name, const std::string& sam) const {
    write_file(dir.file(name + ".unsorted.sam"), sam);
    return run_shell("samtools sort -o " + q(dir.file(name)) + " " + q(dir.file(name + ".unsorted.sam")) +
                     " 2>/dev/null && samtools index " + q(dir.file(name)))
               .status == 0;
  }

  std::string knownVcf(const std::string& name, const std::string& records) const {
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n##contig=<ID=c2,length=1500>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                       records;
    write_file(dir.file(name + ".txt"), text);
    EXPECT_EQ(run_shell("bgzip -c " + q(dir.file(name + ".txt")) + " > " + q(dir.file(name)) + " && tabix -f -p vcf " +
                        q(dir.file(name)))
                  .status,
              0);
    return dir.file(name);
  }
};

TEST(RealignerRunTest, ReadsEndingInTheDeletionGetItAndKeepTheirOldAlignmentInTags) {
  Pile p;
  ASSERT_TRUE(p.bam("in.bam", Pile::header() + p.deletionReads() +
                                   Pile::row("unm", 4, "*", -1, 0, "*", "*", 0, 0, "ACGTACGTAC", "FFFFFFFFFF")));
  const std::string out = p.dir.file("out.bam");
  ASSERT_EQ(realign(p.ref(), p.dir.file("in.bam"), out), "");
  std::map<std::string, Rec> got = byKey(recs(out));
  ASSERT_EQ(got.size(), 8u);
  struct Case {
    const char* name;
    int mapq;
  } cases[] = {{"end0", 70}, {"end1", 254}, {"end2", 255}};
  // NM as samtools calmd computes it for the new alignment.
  ASSERT_EQ(run_shell("samtools calmd -b " + q(out) + " " + q(p.ref()) + " > " + q(p.dir.file("calmd.bam")) +
                      " 2>/dev/null")
                .status,
            0);
  std::map<std::string, Rec> calmd = byKey(recs(p.dir.file("calmd.bam")));
  for (int k = 0; k < 3; k++) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const Rec& r = got[std::string(c.name) + "/0"];
    const int s = p.D - 95 + 2 * k;
    EXPECT_EQ(r.pos(), s + 1);
    EXPECT_EQ(r.cigar(), std::to_string(p.D - s) + "M2D" + std::to_string(100 - (p.D - s)) + "M");
    EXPECT_EQ(r.mapq(), c.mapq);
    EXPECT_EQ(tag(r.f, "OC:Z:"), "100M");
    EXPECT_EQ(tag(r.f, "OP:i:"), "<none>");
    EXPECT_EQ(tag(r.f, "MD:Z:"), "<none>");
    EXPECT_EQ(tag(r.f, "PG:Z:"), "<none>");
    EXPECT_EQ(tag(r.f, "NM:i:"), tag(calmd[std::string(c.name) + "/0"].f, "NM:i:"));
  }
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE("read with the deletion already");
    const Rec& r = got["ind" + std::to_string(k) + "/0"];
    EXPECT_EQ(tag(r.f, "OC:Z:"), "<none>");
    EXPECT_EQ(r.mapq(), 60);
    EXPECT_EQ(tag(r.f, "PG:Z:"), "<none>");
  }
  EXPECT_EQ(samrun::records(out, "-f 4"), "unm\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\tFFFFFFFFFF\tRG:Z:g\n");
  EXPECT_EQ(run_shell("samtools quickcheck " + q(out) + " && test -s " + q(out + ".bai")).status, 0);
}

// Reads the realigner must pass through unchanged, apart from their PG tag.
TEST(RealignerRunTest, ReadsItMustNotRealign) {
  Pile p;
  const std::string plain = p.deletionReads();
  std::string deep;
  for (int i = 0; i < 20000; i++)
    deep += Pile::row("deep" + std::to_string(i), 0, "c1", p.D - 95, 60, "100M", "*", 0, 0, p.hapRead(p.D - 95),
                      std::string(100, 'F'));
  std::string farMate;
  for (int k = 0; k < 3; k++) {
    const int s = p.D - 95 + 2 * k;
    farMate += Pile::row("far" + std::to_string(k), 0x63, "c1", s, 60, "100M", "=", s + 2902, 3001, p.hapRead(s),
                         std::string(100, 'F'));
  }
  struct Case {
    const char* name;
    std::string header;
    std::string sam;
    std::vector<std::string> algoWords;
    std::set<std::string> untouched;  // name prefixes that keep their record
  } cases[] = {
      {"all read groups IONTORRENT", Pile::header("IONTORRENT"), plain, {}, {"end", "ind"}},
      {"more than 19,999 reads over the target", Pile::header(), plain + deep, {}, {"end", "deep"}},
      {"insert size 3001", Pile::header(), plain + farMate, {}, {"far"}},
      {"interval list without c1", Pile::header(), plain, {"--interval_list", "c2.bed"}, {"end", "ind"}},
  };
  write_file(p.dir.file("c2.bed"), "c2\t0\t1500\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(p.bam("in.bam", c.header + c.sam));
    std::vector<std::string> words = c.algoWords;
    for (std::string& w : words)
      if (w == "c2.bed") w = p.dir.file("c2.bed");
    const std::string out = p.dir.file("out.bam");
    ASSERT_EQ(realign(p.ref(), p.dir.file("in.bam"), out, words), "");
    std::map<std::string, Rec> in = byKey(recs(p.dir.file("in.bam"))), got = byKey(recs(out));
    ASSERT_EQ(got.size(), in.size());
    int checked = 0;
    for (const auto& [key, r] : got) {
      bool keep = false;
      for (const std::string& prefix : c.untouched) keep = keep || key.rfind(prefix, 0) == 0;
      if (!keep) continue;
      std::vector<std::string> expected = in[key].f;
      expected.erase(std::remove_if(expected.begin() + 11, expected.end(),
                                    [](const std::string& t) { return t.rfind("PG:Z:", 0) == 0; }),
                     expected.end());
      EXPECT_EQ(r.f, expected) << key;
      checked++;
    }
    EXPECT_GT(checked, 0);
  }
}

// A read whose deletion a known site explains is realigned when its
// mismatches weigh 50 (a gain of 5.0) and kept at 49.
TEST(RealignerRunTest, RealignsOnlyForAGainOfFive) {
  Pile p;
  const std::string known = p.knownVcf("known.vcf.gz", "c1\t" + std::to_string(p.D) + "\t.\t" + p.c1.substr(p.D - 1, 3) +
                                                           "\t" + p.c1.substr(p.D - 1, 1) + "\t.\t.\t.\n");
  const int s = p.D - 95;
  const std::string bases = p.hapRead(s);
  std::vector<int> mismatches;
  for (int i = 0; i < 100; i++)
    if (bases[i] != p.c1[s + i]) mismatches.push_back(i);
  ASSERT_FALSE(mismatches.empty());
  struct Case {
    int weight;
    bool realigned;
  } cases[] = {{50, true}, {49, false}, {80, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weight);
    std::string qual(100, '5');
    for (size_t k = 0; k + 1 < mismatches.size(); k++) qual[mismatches[k]] = '#';  // Q2
    qual[mismatches.back()] = static_cast<char>(33 + c.weight - 2 * static_cast<int>(mismatches.size() - 1));
    ASSERT_TRUE(p.bam("in.bam", Pile::header() + Pile::row("x", 0, "c1", s, 60, "100M", "*", 0, 0, bases, qual)));
    const std::string out = p.dir.file("out.bam");
    ASSERT_EQ(realign(p.ref(), p.dir.file("in.bam"), out, {"-k", known}), "");
    std::vector<Rec> got = recs(out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cigar() != "100M", c.realigned) << got[0].cigar();
  }
}

TEST(RealignerRunTest, HomopolymerDeletionMovesToTheStartOfTheRun) {
  Pile p;
  // c1 holds CAAAAAAG at 1999..2006: six A at 2000..2005. Reads lack one A
  // and were aligned with the deletion at the run's last base.
  const std::string hap = p.c1.substr(0, 2005) + p.c1.substr(2006);
  std::string sam = Pile::header();
  for (int k = 0; k < 4; k++) {
    const int s = 1950 + 3 * k;
    sam += Pile::row("h" + std::to_string(k), 0, "c1", s, 60,
                     std::to_string(2005 - s) + "M1D" + std::to_string(100 - (2005 - s)) + "M", "*", 0, 0,
                     hap.substr(s, 100), std::string(100, 'F'));
  }
  ASSERT_TRUE(p.bam("in.bam", sam));
  const std::string out = p.dir.file("out.bam");
  ASSERT_EQ(realign(p.ref(), p.dir.file("in.bam"), out), "");
  std::vector<Rec> got = recs(out);
  ASSERT_EQ(got.size(), 4u);
  for (const Rec& r : got) {
    SCOPED_TRACE(r.name());
    const int s = r.pos() - 1;
    EXPECT_EQ(r.cigar(), std::to_string(2000 - s) + "M1D" + std::to_string(100 - (2000 - s)) + "M");
    EXPECT_EQ(tag(r.f, "OC:Z:"), std::to_string(2005 - s) + "M1D" + std::to_string(100 - (2005 - s)) + "M");
  }
}

// 150,500 reads over one locus fill the mate fixer's buffer past its
// threshold, which forces a flush; deletion piles before and after it are
// realigned. Every record comes out once, in coordinate order.
TEST(RealignerRunTest, ForcedFlushOverADeepLocusKeepsEveryRead) {
  TempDir dir;
  const std::string c1 = samrun::bases(9000, 77);
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", c1}}));
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:9000\n@RG\tID:g\tSM:s\tPL:ILLUMINA\n";
  auto row = [](const std::string& name, int s, const std::string& cigar, const std::string& seq) {
    return name + "\t0\tc1\t" + std::to_string(s + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t" +
           std::string(seq.size(), 'F') + "\tRG:Z:g\n";
  };
  std::vector<int> deletions;
  for (int d : {1000, 7000}) {
    while (c1[d - 1] == c1[d + 1] || c1.substr(d, 5) == c1.substr(d + 2, 5)) d++;
    deletions.push_back(d);
    const std::string hap = c1.substr(0, d) + c1.substr(d + 2);
    for (int k = 0; k < 4; k++) {
      const int s = d - 50 + 2 * k;
      sam += row("ind" + std::to_string(d) + "_" + std::to_string(k), s,
                 std::to_string(d - s) + "M2D" + std::to_string(100 - (d - s)) + "M", hap.substr(s, 100));
    }
    for (int k = 0; k < 3; k++) {
      const int s = d - 95 + 2 * k;
      sam += row("end" + std::to_string(d) + "_" + std::to_string(k), s, "100M", hap.substr(s, 100));
    }
  }
  for (int i = 0; i < 150500; i++) sam += row("deep" + std::to_string(i), 3000, "100M", c1.substr(3000, 100));
  write_file(dir.file("in.sam"), sam);
  ASSERT_EQ(run_shell("samtools sort -o " + q(dir.file("in.bam")) + " " + q(dir.file("in.sam")) +
                      " 2>/dev/null && samtools index " + q(dir.file("in.bam")))
                .status,
            0);
  const std::string out = dir.file("out.bam");
  ASSERT_EQ(realign(dir.file("ref.fa"), dir.file("in.bam"), out), "");
  ProcessResult in = run_shell("samtools view " + q(dir.file("in.bam")) + " | cut -f1,2 | sort | md5sum");
  ProcessResult got = run_shell("samtools view " + q(out) + " | cut -f1,2 | sort | md5sum");
  EXPECT_EQ(got.out, in.out);
  EXPECT_EQ(run_shell("samtools view -c " + q(out)).out, "150514\n");
  EXPECT_EQ(run_shell("samtools index -c -o /dev/null " + q(out)).status, 0) << "not sorted";
  for (int d : deletions) {
    SCOPED_TRACE(d);
    int realigned = 0;
    for (const std::string& l : lines(run_shell("samtools view " + q(out) + " c1:" + std::to_string(d - 94) + "-" +
                                                std::to_string(d - 90))
                                          .out)) {
      const std::vector<std::string> f = fields(l);
      realigned += f[0].rfind("end", 0) == 0 && tag(f, "OC:Z:") == "100M";
    }
    EXPECT_EQ(realigned, 3);
  }
}

// ---- simulated reads around planted indels ----

struct Sim {
  TempDir dir;
  std::string ref;
  struct Indel {
    int pos;  // VCF POS, 1-based anchor
    int refLen, altLen;
  };
  std::vector<Indel> truth;  // left-aligned

  static std::string fasta(const std::string& path) {
    std::string s;
    for (const std::string& l : lines(read_file(path)))
      if (l[0] != '>') s += l;
    return s;
  }

  // Plants deletions and insertions of 1 to 10 bases in homopolymers,
  // short repeats and unique sequence every ~300 bases of a window.
  bool make(int length, int depth, const std::string& extra = "") {
    const std::string script = std::string(QM_SOURCE_DIR) + "/scripts/two_hap_reads.py";
    const std::string probe = dir.file("probe");
    if (run_shell("python3 " + q(script) + " " + q(probe) + " --length " + std::to_string(length) +
                  " --depth 2 --var 1:10:snp > /dev/null 2>&1")
            .status != 0)
      return false;
    const std::string window = fasta(probe + "/ref.fa");
    std::vector<std::string> vars;
    int kind = 0;
    for (int at = 200; at + 200 < length; at += 300, kind++) {
      int pos = at;
      const int size = 1 + kind % 10;
      const std::string hap = kind % 3 == 2 ? "1" : "12";
      if (kind % 3 == 0) {
        // A homopolymer run of at least 3 nearby.
        for (int i = at; i < at + 150; i++)
          if (window[i] == window[i + 1] && window[i] == window[i + 2]) {
            pos = i + 1;
            break;
          }
      } else if (kind % 3 == 1) {
        // A dinucleotide repeat nearby.
        for (int i = at; i < at + 150; i++)
          if (window[i] == window[i + 2] && window[i + 1] == window[i + 3] && window[i] != window[i + 1]) {
            pos = i + 1;
            break;
          }
      }
      vars.push_back(hap + ":" + std::to_string(pos) + ":" + (kind % 2 ? "del:" : "ins:") + std::to_string(size));
    }
    std::string cmd = "python3 " + q(script) + " " + q(dir.path()) + " --length " + std::to_string(length) +
                      " --depth " + std::to_string(depth) + " " + extra;
    for (const std::string& v : vars) cmd += " --var " + v;
    if (run_shell(cmd + " > /dev/null 2>&1").status != 0) return false;
    ref = dir.file("ref.fa");
    ProcessResult norm = run_shell("bcftools norm -f " + q(ref) + " " + q(dir.file("truth.vcf")) +
                                   " 2>/dev/null | grep -v '^#' | cut -f2,4,5");
    if (norm.status != 0) return false;
    for (const std::string& l : lines(norm.out)) {
      std::vector<std::string> f = fields(l);
      truth.push_back({std::atoi(f[0].c_str()), static_cast<int>(f[1].size()), static_cast<int>(f[2].size())});
    }
    return !truth.empty();
  }

  // Per truth indel, the reads whose CIGAR carries it at its left-aligned place.
  std::vector<int> carriers(const std::string& bam) const {
    std::vector<int> n(truth.size(), 0);
    for (const std::string& l : lines(samrun::records(bam, "-F 0x904"))) {
      std::vector<std::string> f = fields(l);
      long refPos = std::atol(f[3].c_str());  // 1-based position of the next reference base
      long len = 0;
      for (char ch : f[5]) {
        if (std::isdigit(static_cast<unsigned char>(ch))) {
          len = len * 10 + (ch - '0');
          continue;
        }
        if (ch == 'D' || ch == 'I') {
          for (size_t t = 0; t < truth.size(); t++) {
            const Indel& v = truth[t];
            const bool del = ch == 'D' && v.refLen - 1 == len && v.altLen == 1;
            const bool ins = ch == 'I' && v.altLen - 1 == len && v.refLen == 1;
            if ((del || ins) && v.pos == refPos - 1) n[t]++;
          }
        }
        if (ch == 'M' || ch == 'D' || ch == 'N' || ch == '=' || ch == 'X') refPos += len;
        len = 0;
      }
    }
    return n;
  }

  // Columns within 50 bases of a truth indel whose mismatch quality is
  // above 15% of their quality.
  int mismatchColumns(const std::string& bam) const {
    const std::string seq = fasta(ref);
    std::map<long, std::pair<long, long>> cols;  // 1-based -> (mismatch quality, quality)
    for (const std::string& l : lines(samrun::records(bam, "-F 0x904"))) {
      std::vector<std::string> f = fields(l);
      long refPos = std::atol(f[3].c_str()), q = 0, len = 0;
      for (char ch : f[5]) {
        if (std::isdigit(static_cast<unsigned char>(ch))) {
          len = len * 10 + (ch - '0');
          continue;
        }
        if (ch == 'M' || ch == '=' || ch == 'X') {
          for (long i = 0; i < len; i++) {
            const long qual = f[10][q + i] - 33;
            auto& c = cols[refPos + i];
            c.second += qual;
            if (f[9][q + i] != seq[refPos + i - 1]) c.first += qual;
          }
          refPos += len;
          q += len;
        } else if (ch == 'I' || ch == 'S') {
          q += len;
        } else if (ch == 'D' || ch == 'N') {
          refPos += len;
        }
        len = 0;
      }
    }
    int n = 0;
    for (const auto& [pos, c] : cols) {
      bool near = false;
      for (const Indel& v : truth) near = near || std::labs(pos - v.pos) <= 50;
      if (near && c.first > 0.15 * c.second) n++;
    }
    return n;
  }

  // Whether no other truth indel lies within 50 bases.
  bool isolated(size_t t) const {
    for (size_t u = 0; u < truth.size(); u++)
      if (u != t && std::abs(truth[u].pos - truth[t].pos) <= 50) return false;
    return true;
  }

  std::string knownVcf() const {
    const std::string out = dir.file("known.vcf.gz");
    if (run_shell("bcftools norm -f " + q(ref) + " -Oz -o " + q(out) + " " + q(dir.file("truth.vcf")) +
                  " 2>/dev/null && tabix -f -p vcf " + q(out))
            .status != 0)
      return "";
    return out;
  }
};

TEST(RealignerRunTest, PlantedIndelsGainCarriersAndLoseMismatchColumns) {
  Sim sim;
  ASSERT_TRUE(sim.make(6000, 40));
  const std::string in = sim.dir.file("reads.bam");
  const std::vector<int> before = sim.carriers(in);
  const int columnsBefore = sim.mismatchColumns(in);
  const std::string known = sim.knownVcf();
  ASSERT_FALSE(known.empty());
  for (bool withKnown : {false, true}) {
    SCOPED_TRACE(withKnown ? "with the known indels" : "without known indels");
    const std::string out = sim.dir.file(withKnown ? "known.bam" : "plain.bam");
    ASSERT_EQ(realign(sim.ref, in, out, withKnown ? std::vector<std::string>{"-k", known} : std::vector<std::string>{}),
              "");
    const std::vector<int> after = sim.carriers(out);
    int totalBefore = 0, totalAfter = 0;
    for (size_t t = 0; t < before.size(); t++) {
      totalBefore += before[t];
      totalAfter += after[t];
      if (sim.isolated(t)) {
        EXPECT_GE(after[t], before[t]) << "indel at " << sim.truth[t].pos;
      }
    }
    EXPECT_GT(totalAfter, totalBefore);
    EXPECT_LT(sim.mismatchColumns(out), columnsBefore);
    // Every record once, sorted, indexed, mates in agreement.
    std::vector<Rec> a = recs(in), b = recs(out);
    std::multiset<std::string> ka, kb;
    for (const Rec& r : a) ka.insert(r.key());
    for (const Rec& r : b) kb.insert(r.key());
    EXPECT_EQ(ka, kb);
    EXPECT_EQ(pairDisagreements(b), std::vector<std::string>{});
    // NM of the realigned records as samtools calmd computes it.
    ProcessResult calmd = run_shell("samtools calmd " + q(out) + " " + q(sim.ref) + " 2>/dev/null");
    ASSERT_EQ(calmd.status, 0);
    std::map<std::string, Rec> fixed;
    for (const std::string& l : lines(calmd.out))
      if (l[0] != '@') fixed[Rec{fields(l)}.key()] = Rec{fields(l)};
    std::map<std::string, Rec> original = byKey(a);
    int realigned = 0;
    for (const Rec& r : b) {
      if (tag(r.f, "OC:Z:") == "<none>") continue;
      realigned++;
      const std::string& oldPos = original[r.key()].f[3];
      EXPECT_EQ(tag(r.f, "OC:Z:"), original[r.key()].cigar()) << r.key();
      EXPECT_EQ(tag(r.f, "OP:i:"), oldPos != r.f[3] ? oldPos : "<none>") << r.key();
      EXPECT_EQ(tag(r.f, "MD:Z:"), "<none>") << r.key();
      if (r.cigar().find('D') == r.cigar().find_first_not_of("0123456789") || r.cigar().back() == 'D') continue;
      EXPECT_EQ(tag(r.f, "NM:i:"), tag(fixed[r.key()].f, "NM:i:")) << r.key();
    }
    EXPECT_GT(realigned, 0);
    EXPECT_EQ(run_shell("samtools index -c -o /dev/null " + q(out)).status, 0) << "not sorted";
    EXPECT_EQ(run_shell("test -s " + q(out + ".bai")).status, 0);
  }
}

TEST(RealignerRunTest, PicardFindsNoNewMateErrors) {
  if (!have_tool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine is not installed";
  Sim sim;
  ASSERT_TRUE(sim.make(4000, 30));
  const std::string in = sim.dir.file("reads.bam");
  const std::string out = sim.dir.file("out.bam");
  ASSERT_EQ(realign(sim.ref, in, out), "");
  auto mateErrors = [&](const std::string& bam) {
    ProcessResult r = run_shell("PicardCommandLine ValidateSamFile I=" + q(bam) + " MODE=SUMMARY 2>/dev/null");
    std::set<std::string> errs;
    for (const std::string& l : lines(r.out))
      if (l.find("MATE") != std::string::npos && l.rfind("ERROR", 0) == 0) errs.insert(fields(l)[0]);
    return errs;
  };
  std::set<std::string> before = mateErrors(in), after = mateErrors(out);
  for (const std::string& e : after) {
    EXPECT_TRUE(before.count(e)) << "new mate error " << e;
  }
}

TEST(RealignerRunTest, SameRecordsForAnyThreadCountShardSizeAndSearchMode) {
  Sim sim;
  // Two shards of 100 kb, or many of 1000 bases with their borders.
  ASSERT_TRUE(sim.make(120000, 16));
  const std::string in = sim.dir.file("reads.bam");
  const std::string base = sim.dir.file("base.bam");
  ASSERT_EQ(realign(sim.ref, in, base, {}, {}, 1), "");
  const std::string expected = samrun::records(base);
  struct Case {
    const char* name;
    int threads;
    std::vector<std::string> algoWords, driverWords;
  } cases[] = {
      {"4 threads", 4, {}, {}},
      {"8 threads", 8, {}, {}},
      {"serial search", 4, {"--chunk_size", "0"}, {}},
      {"parallel search in small chunks", 4, {"--chunk_size", "1"}, {}},
      {"shards of 100 kb", 4, {}, {"--traverse_param", "100000"}},
      {"shards of 1000 bases", 4, {}, {"--traverse_param", "1000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = sim.dir.file("out.bam");
    ASSERT_EQ(realign(sim.ref, in, out, c.algoWords, c.driverWords, c.threads), "");
    EXPECT_EQ(samrun::records(out), expected);
  }
}

TEST(RealignerRunTest, MateFixingCanBeTurnedOff) {
  Sim sim;
  ASSERT_TRUE(sim.make(3000, 30));
  const std::string in = sim.dir.file("reads.bam");
  const std::string out = sim.dir.file("out.bam");
  ASSERT_EQ(realign(sim.ref, in, out, {"--max_isize_for_matefix", "0"}), "");
  std::map<std::string, Rec> a = byKey(recs(in)), b = byKey(recs(out));
  ASSERT_EQ(a.size(), b.size());
  int realigned = 0;
  for (const auto& [key, r] : b) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(a.count(key));
    realigned += tag(r.f, "OC:Z:") != "<none>";
    // Mate fields as the input had them.
    EXPECT_EQ(r.f[7], a[key].f[7]);
    EXPECT_EQ(r.f[8], a[key].f[8]);
    EXPECT_EQ(tag(r.f, "MC:Z:"), tag(a[key].f, "MC:Z:"));
  }
  EXPECT_GT(realigned, 0);
  EXPECT_EQ(run_shell("samtools index -c -o /dev/null " + q(out)).status, 0) << "not sorted";
}

// ---- usage and failures ----

TEST(RealignerRunTest, UsageListsTheVisibleOptions) {
  ProcessResult r = driver({"--help", "--algo", "Realigner"});
  EXPECT_NE(r.err.find("Usage for Realigner:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo Realigner [algo_options] output.bam\n\nOptions for Realigner:\n"),
            std::string::npos)
      << r.err;
  for (const char* visible : {"--known_sites", "VCF file of known indel", "--bam_compression", "--cram_write_options",
                              "--interval_list", "Interval list to create realign targets"})
    EXPECT_NE(r.err.find(visible), std::string::npos) << visible;
  for (const char* hidden : {"chunk_size", "output_format", "max_isize_for_matefix"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
}

TEST(RealignerRunTest, FailuresAreReportedWithTheirMessages) {
  Pile p;
  ASSERT_TRUE(p.bam("in.bam", Pile::header() + p.deletionReads()));
  const std::string in = p.dir.file("in.bam"), ref = p.ref(), out = p.dir.file("out.bam");
  const std::string otherVcf = p.dir.file("other.vcf.gz");
  write_file(p.dir.file("other.txt"), "##fileformat=VCFv4.2\n##contig=<ID=c1,length=999>\n"
                                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t5\t.\tA\tAT\t.\t.\t.\n");
  ASSERT_EQ(run_shell("bgzip -c " + q(p.dir.file("other.txt")) + " > " + q(otherVcf) + " && tabix -p vcf " + q(otherVcf))
                .status,
            0);
  write_file(p.dir.file("wrong.bed"), "c9\t0\t100\n");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {"unknown option", {"-r", ref, "-i", in, "--algo", "Realigner", "--bogus", "1", out},
       "Realigner: unknown option"},
      {"known sites of another reference", {"-r", ref, "-i", in, "--algo", "Realigner", "-k", otherVcf, out},
       "Realigner: Contigs in vcf " + otherVcf + " are not compatible with reference"},
      {"no output", {"-r", ref, "-i", in, "--algo", "Realigner"}, "Realigner: missing output file"},
      {"two outputs", {"-r", ref, "-i", in, "--algo", "Realigner", out, out + "2"},
       "Realigner: extra argument after output"},
      {"no reference", {"-i", in, "--algo", "Realigner", out}, "Error: Realigner: Missing reference"},
      {"no reference and no reads", {"--algo", "Realigner", out}, "Error: Realigner: Missing reference and bam input"},
      {"no reads", {"-r", ref, "--algo", "Realigner", out}, "Error: Realigner: Missing bam input"},
      {"interval list missing",
       {"-r", ref, "-i", in, "--algo", "Realigner", "--interval_list", p.dir.file("none.bed"), out},
       "Realigner: Failed to load interval list " + p.dir.file("none.bed")},
      {"interval list of other contigs",
       {"-r", ref, "-i", in, "--algo", "Realigner", "--interval_list", p.dir.file("wrong.bed"), out},
       "Realigner: the contigs in target list don't match the reference"},
      {"driver interval", {"-r", ref, "-i", in, "--interval", "c1:1-2000", "--algo", "Realigner", out},
       "Realigner: interval is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = driver(c.words);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(RealignerRunTest, DebugLevelAllowsAnIntervalAndPrintsTheStepLine) {
  Pile p;
  ASSERT_TRUE(p.bam("in.bam", Pile::header() + p.deletionReads()));
  ProcessResult r = driver({"-r", p.ref(), "-i", p.dir.file("in.bam"), "--interval", "c1:1-3000", "--algo",
                            "Realigner", p.dir.file("out.bam")},
                           {{"dbglevel", "64"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("s = 0 e = 1000 s_ = 0 \n"), std::string::npos) << r.err;
}

TEST(RealignerRunTest, WriteFailureEndsTheRunWithStatus255) {
  Pile p;
  std::string sam = Pile::header();
  // Enough reads that the part file passes the file-size limit.
  for (int i = 0; i < 4000; i++) {
    const int s = 100 + (i % 2500);
    sam += Pile::row("r" + std::to_string(i), 0, "c1", s, 60, "100M", "*", 0, 0, p.c1.substr(s, 100),
                     std::string(100, 'F'));
  }
  ASSERT_TRUE(p.bam("in.bam", sam));
  const std::string tmp = p.dir.file("tmp");
  ASSERT_EQ(run_shell("mkdir -p " + q(tmp)).status, 0);
  ProcessResult r = run_shell("trap '' XFSZ; ulimit -f 40; " + q(QM_DRIVER_PATH) + " -t 1 --temp_dir " + q(tmp) +
                              " -r " + q(p.ref()) + " -i " + q(p.dir.file("in.bam")) +
                              " --algo Realigner --bam_compression 0 " + q(p.dir.file("out.bam")));
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("Realigner: Failed to write to"), std::string::npos) << r.err;
}

}  // namespace
