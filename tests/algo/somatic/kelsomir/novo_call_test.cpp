// The Kelsomir small-variant caller's genotyping of a region in-process:
// hand-built regions (haplotypes, the candidate events at each position,
// tumour and normal reads with their read x haplotype likelihood rows)
// genotyped by the engine, and the VCF text of the records it writes. One
// fresh run per case; the record text is compared whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/somatic/kelsomir/novo_driver_fixture.h"
#include "algo/somatic/kelsomir/rule_thresholds.h"
#include "algo/somatic/somatic_calls.h"
#include "algo/somatic/somatic_header.h"
#include "reads/read_cache.h"
#include "support/somatic_hand_region.h"

namespace {

using Row = std::vector<double>;
// Zero-based, while VCF text is one-based, so this position appears as POS 1001 in the expected
// records and as "1001" in the hand-written known-site and given-allele files.
constexpr Locus kPos = 1000;  // the first event of every case (POS 1001)

// Keeps the text of every record the engine writes.
class CallEngine : public TNhaplotyperNovo::Engine {
 public:
  using TNhaplotyperNovo::Engine::Engine;
  // Overrides the engine's output step, so callVariants leaves its records in lines. Trailing
  // newlines are stripped because they would otherwise stick to the last sample's values when the
  // line is split into columns.
  void emit(VCFRecord& record) override {
    std::string line;
    record.write(line, owner.sampleNames);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// Columns POS to INFO whole (CHROM left out), then the FORMAT keys this
// step writes with each sample's values; the annotators' own keys are
// checked where the annotators are.
std::string body(const std::string& line) {
  static const std::set<std::string> kOwn{"GT",      "AF",        "AFDP",       "ALTHC",     "DPHC", "HENTROPY",
                                          "AFLOWMQ", "AFDPLOWMQ", "ALTHCLOWMQ", "DPHCLOWMQ", "PID",  "PGT"};
  const std::vector<std::string> cols = vcfrun::split(line);
  // Column 0 is CHROM, so the copy starts at POS and the loop adds ID to INFO. In the returned
  // text each column therefore sits one place earlier than in the VCF line: FILTER is column 5,
  // INFO 6, FORMAT 7 and the first sample 8.
  std::string out = cols[1];
  for (size_t i = 2; i < 8 && i < cols.size(); ++i) out += "\t" + cols[i];
  if (cols.size() < 9) return out;
  const std::vector<std::string> keys = vcfrun::split(cols[8], ':');
  std::vector<size_t> keep;
  for (size_t k = 0; k < keys.size(); ++k)
    if (kOwn.count(keys[k])) keep.push_back(k);
  for (size_t c = 8; c < cols.size(); ++c) {
    // Column 8 is FORMAT itself, so its values are the keys. Running it through the same kept
    // indices as the samples keeps the filtered header and the filtered values aligned.
    const std::vector<std::string> values = c == 8 ? keys : vcfrun::split(cols[c], ':');
    std::string text;
    // A sample column may hold fewer values than FORMAT has keys. Such a gap shows as "?" in the
    // comparison and does not shift the later values.
    for (size_t k : keep) text += (text.empty() ? "" : ":") + (k < values.size() ? values[k] : std::string("?"));
    out += "\t" + text;
  }
  return out;
}

// Fixture that runs callVariants on hand-built input. A case first makes its settings (param,
// files, chr, shardContig, withNormal), then calls begin(), which creates the engine and looks up
// the read groups, then haplotypes(), then adds events and reads; call() genotypes the result.
// Settings changed after begin() do not reach the reference, the header or the window it has
// already built.
class NovoCall : public novotest::NovoEngineTest, public somatic_test::HandRegion {
 public:
  Contig shardContig{"chr1", 0, kLength};
  std::unique_ptr<CallEngine> eng;
  ReadGroupInfo* tumour = nullptr;
  ReadGroupInfo* normal = nullptr;
  // Read by begin() for the sample name and the number of samples in the SAM text, so it has to be
  // set before that.
  bool withNormal = true;

  gtfix::BamReads br;
  // The entries of clips, mates and status at one index belong to the same read, and lk holds the
  // reads' rows end to end in that order. With 3 haplotypes, read 2 owns lk[6] to lk[8].
  std::vector<ReadClip> clips;
  std::vector<int> mates, status;
  std::vector<double> lk;

  // The engine was built on *algo, so it is finished and destroyed before algo. The null checks
  // and resets let this run repeatedly: run_cases calls it before each case, and the test
  // framework calls it once more at the end.
  void TearDown() override {
    if (eng) eng->done();
    eng.reset();
    if (algo) algo->finish();
    algo.reset();
  }
  // A VCF of records "POS\tREF\tALT" (1-based), each with an rs ID.
  std::string knownSites(const std::string& name, const std::vector<std::string>& records) {
    std::string text = vcfrun::header({{shardContig.name, static_cast<int>(kLength)}}, {});
    // Numbers the records in the order given, so the first one gets the ID rs1 that the dbSNP case
    // expects in its ID column.
    int n = 0;
    for (const std::string& r : records) {
      const std::vector<std::string> f = vcfrun::split(r);
      text += std::string(shardContig.name) + "\t" + f[0] + "\trs" + std::to_string(++n) + "\t" + f[1] + "\t" +
              f[2] + "\t.\t.\t.\n";
    }
    // A non-fatal check, because ASSERT_TRUE cannot be used in a function that returns a value.
    // The path is returned even when the write failed.
    EXPECT_TRUE(vcfrun::write_vcf(dir.file(name + ".vcf.gz"), text));
    return dir.file(name + ".vcf.gz");
  }
  // The caller with the settings made so far and one engine over the contig.
  void begin() {
    if (!withNormal) files.normal_sample.clear();
    writeReference();
    // The SAM text carries no reads. It supplies the samples and read groups, and the reads under
    // test come from read() and go straight to callVariants.
    startSam(pileup::sam_text(chr, {}, withNormal ? 2 : 1));
    AlgoContext* shard = run_.shard(0, kLength, &shardContig, nullptr, 0);
    shard->shard.contig = shardContig.name;
    eng = std::make_unique<CallEngine>(shard, *algo);
    eng->prepare();
    // The window is filled by hand with the whole contig, so reference lookups around an event see
    // chr as the case left it, including an edited repeat.
    eng->windowBases.assign(chr.begin(), chr.end());
    eng->windowStart = 0;
    eng->windowEnd = kLength;
    // The site caches are moved over the whole contig here, since no traversal does it. The dbSNP
    // cache is tested for null because most cases configure no such file.
    if (eng->dbsnp_cache) eng->dbsnp_cache->advance(0, kLength);
    for (auto& c : eng->cosmic_caches) c->advance(0, kLength);
    for (auto& c : eng->pon_caches) c->advance(0, kLength);
    tumour = group(algo->tumor_index);
    // Without a normal sample normal_index is negative, and 99 lies beyond the one sample the SAM
    // text then has. Such cases must add no normal reads.
    normal = group(algo->normal_index >= 0 ? algo->normal_index : 99);
  }
  const std::string& regionBases() const override { return chr; }
  // A read of 100 bases from kPos - 50 with its row (one value per haplotype).
  void read(ReadGroupInfo* rg, const Row& row, int mapq = 60) {
    const std::string name = "r" + std::to_string(clips.size());
    Read* r = br.add(name, kPos - 50, "100M", chr.substr(kPos - 50, 100), rg, mapq);
    clips.push_back(gtfix::whole_clip(r));
    mates.push_back(-1);
    status.push_back(TNhaplotyperNovoBase::CLIP_PASS_BASE_FILTER | TNhaplotyperNovoBase::CLIP_WELL_MODELED);
    // A failed ASSERT returns from this helper alone, leaving the caller running. The row is
    // appended after the check, so a row of the wrong width cannot shift the rows of later reads
    // in lk.
    ASSERT_EQ(row.size(), haps.size());
    lk.insert(lk.end(), row.begin(), row.end());
  }
  // n reads preferring haplotype h by d log10 units over every other one.
  void reads_for(ReadGroupInfo* rg, int h, int n, double d = 5.0, int mapq = 60) {
    for (int i = 0; i < n; ++i) {
      Row row(haps.size(), -d);
      row[static_cast<size_t>(h)] = 0;
      read(rg, row, mapq);
    }
  }
  // A somatic SNV at p on haplotype 1 of two: ten reference and ten
  // alternate tumour reads, ten reference normal reads.
  void somatic_snv(Locus p = kPos) {
    haplotypes(2);
    snv(p, 1, pileup::other_base(chr[p]));
    reads_for(tumour, 0, 10);
    reads_for(tumour, 1, 10);
    if (withNormal) reads_for(normal, 0, 10);
  }
  std::vector<std::string> call(int32_t* phaseSpan = nullptr) {
    // Drops lines left by an earlier call, so the result holds the records of this one.
    eng->lines.clear();
    Haplotype reference;
    int32_t span = -1;
    TNhaplotyperNovoBase::AreaInfo tumourArea, normalArea;
    // The two entropies differ so that swapped samples would show: HENTROPY has to read 0.250 for
    // the tumour and 0.500 for the normal.
    tumourArea.entropy = 0.25;
    normalArea.entropy = 0.5;
    eng->callVariants(Interval{shardContig.name, kPos - 100, kPos + 100}, reference, br.list, clips, haps, tumourArea,
                      normalArea, 0, mates, lk, vars, status, span);
    if (phaseSpan) *phaseSpan = span;
    std::vector<std::string> out;
    for (const std::string& l : eng->lines) out.push_back(body(l));
    return out;
  }
  std::string ref(Locus p, int n = 1) const { return chr.substr(p, static_cast<size_t>(n)); }
  // Picks the k-th base other than the reference base at p, so k of 1, 2 and 3 give three distinct
  // alts for one site.
  std::string alt(Locus p, int k = 1) const { return std::string(1, pileup::other_base(chr[p], k)); }
};

struct Case {
  const char* name;
  // Runs on a freshly reset fixture and must call begin() itself, after its settings and before it
  // adds reads.
  std::function<void(NovoCall&)> build;
  // The expected records, POS onwards, with "{R}" and "{A}" standing for
  // the bases of kPos and its first other base.
  std::vector<std::string> records;
};

std::string expand(std::string text, const NovoCall& t) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{R}", t.ref(kPos)}, {"{A}", t.alt(kPos)},
                                  {"{A2}", t.alt(kPos, 2)}, {"{A3}", t.alt(kPos, 3)}})
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), value);
  return text;
}

// Runs the cases one after another on the same fixture. The previous engine is torn down before
// the reads and settings it was given are replaced, and everything a case may change is set back
// to its default before build.
void run_cases(NovoCall& t, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.TearDown();
    t.texts.clear(), t.vars.clear(), t.clips.clear(), t.mates.clear(), t.status.clear(), t.lk.clear();
    t.br = gtfix::BamReads{};
    t.param = TNhaplotyperNovo::Param{};
    t.files = novotest::NovoEngineTest::pair_files();
    t.withNormal = true;
    // The same seed gives the same bases for each case, which is why the expected records can
    // spell out literal alleles such as C and G.
    t.chr = samrun::clean_bases(static_cast<int>(novotest::NovoEngineTest::kLength), 11);
    t.shardContig = Contig{"chr1", 0, novotest::NovoEngineTest::kLength};
    c.build(t);
    // TearDown left eng null, so a build that forgot begin() is caught here and cannot run on the
    // engine of the case before. The return also skips the remaining cases.
    if (!t.eng) return ADD_FAILURE() << "case did not begin";
    const std::vector<std::string> got = t.call();
    std::vector<std::string> want;
    for (const std::string& r : c.records) want.push_back(expand(r, t));
    EXPECT_EQ(got, want);
  }
}

}  // namespace

TEST_F(NovoCall, SitesAndTheirCallDecisions) {
  run_cases(*this, {
      {"a clean somatic SNV: one record, ECNT 1 and no event distances, PV and PV2 to four places",
       [](NovoCall& t) {
         t.begin();
         t.somatic_snv();
       },
       {"1001\t.\tC\tG\t8.73\tPASS\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=3.01;PV=0.0428;PV2=0.0428;SOR=0.001;TLOD=43.98\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.5:20:10:20\t0/0:0:10:0:10"}},
      {"no alt passes at the first position; the next position is still called",
       [](NovoCall& t) {
         t.begin();
         t.haplotypes(3);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.snv(kPos + 10, 2, t.alt(kPos + 10)[0]);
         t.reads_for(t.tumour, 0, 19);
         // One read in 30 supports the first event, since the reads of haplotypes 0 and 2 both
         // count as reference there. The dropped event does not count in ECNT either: the record
         // at 1011 has ECNT=1 and no distances.
         t.reads_for(t.tumour, 1, 1);
         t.reads_for(t.tumour, 2, 10);
         t.reads_for(t.normal, 0, 10);
       },
       {"1011\t.\tC\tG\t8.73\tPASS\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=1.76;PV=0.1791;PV2=0.1791;SOR=0.001;TLOD=41.71\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.333333:30:10:30\t0/0:0:10:0:10"}},
      {"two passing alts at one position: both triallelic_site, at distance 0",
       [](NovoCall& t) {
         t.begin();
         t.haplotypes(3);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.snv(kPos, 2, t.alt(kPos, 2)[0]);
         t.reads_for(t.tumour, 0, 10);
         t.reads_for(t.tumour, 1, 10);
         // These reads fit neither the reference nor the first alt, so they leave its TLOD
         // unchanged but count in the depth: 10/30 = 0.333333. The two alts mirror each other,
         // hence the equal values in both records.
         t.reads_for(t.tumour, 2, 10);
         t.reads_for(t.normal, 0, 10);
       },
       {"1001\t.\tC\tG\t8.73\ttriallelic_site\tECNT=2;FS=0.000;HCNT=1;MAX_ED=0;MIN_ED=0;NLOD=3.01;NLODF=1.76;PV=0.1791;PV2=0.1791;SOR=0.001;TLOD=43.47\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.333333:30:10:30\t0/0:0:10:0:10",
        "1001\t.\tC\tT\t8.73\ttriallelic_site\tECNT=2;FS=0.000;HCNT=1;MAX_ED=0;MIN_ED=0;NLOD=3.01;NLODF=1.76;PV=0.1791;PV2=0.1791;SOR=0.001;TLOD=43.47\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.333333:30:10:30\t0/0:0:10:0:10"}},
      {"an alt below the first test that passes after the recount still gets its record",
       [](NovoCall& t) {
         // Reads leaning 0.15 towards REF against the third alt count as its
         // reference reads only under the two-allele rule.
         t.begin();
         t.haplotypes(4);
         for (int k = 1; k <= 3; ++k) t.snv(kPos, k, t.alt(kPos, k)[0]);
         for (int i = 0; i < 10; ++i) t.read(t.tumour, {-5, 0, -5, -5});
         for (int i = 0; i < 10; ++i) t.read(t.tumour, {-5, -5, 0, -5});
         for (int i = 0; i < 3; ++i) t.read(t.tumour, {-3, -5, -5, 0});
         // A lean of 0.15 keeps these 110 reads out of the four-allele depth: 10 + 10 + 3 = 23,
         // and the third alt gets 3/23 = 0.130435 where the two-allele count would give 3/113.
         // They still weigh in the likelihoods, which is why ten clear reads for the first alt
         // reach a TLOD of 18.39 and not one above 40.
         for (int i = 0; i < 110; ++i) t.read(t.tumour, {0, -5, -5, -0.15});
         t.reads_for(t.normal, 0, 10);
       },
       {"1001\t.\tC\tG\t8.73\ttriallelic_site\tECNT=3;FS=0.000;HCNT=1;MAX_ED=0;MIN_ED=0;NLOD=3.01;NLODF=2.48;PV=0.0843;PV2=0.0843;SOR=0.000;TLOD=18.39\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.434783:23:10:23\t0/0:0:10:0:10",
        "1001\t.\tC\tT\t8.73\ttriallelic_site\tECNT=3;FS=0.000;HCNT=1;MAX_ED=0;MIN_ED=0;NLOD=3.01;NLODF=2.48;PV=0.0843;PV2=0.0843;SOR=0.000;TLOD=18.39\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.434783:23:10:23\t0/0:0:10:0:10",
        "1001\t.\tC\tA\t0.07\tt_lod_fstar;triallelic_site\tECNT=3;FS=0.000;HCNT=1;MAX_ED=0;MIN_ED=0;NLOD=3.01;NLODF=0.97;PV=0.5448;PV2=0.5448;SOR=0.000;TLOD=4.50\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.130435:23:3:23\t0/0:0:10:0:10"}},
      {"without a normal: NLOD and NLODF 0.00, no normal values, QUAL from the tumour margin",
       [](NovoCall& t) {
         // With no normal margin to limit it, QUAL comes from the tumour alone and rises from 8.73
         // to 376.79 for the same tumour reads.
         t.withNormal = false;
         t.begin();
         t.somatic_snv();
       },
       {"1001\t.\tC\tG\t376.79\tPASS\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=0.00;NLODF=0.00;SOR=0.002;TLOD=43.98\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.5:20:10:20"}},
      {"tumour reads supporting neither allele by 0.1: no record outside given mode",
       [](NovoCall& t) {
         // Lets an alt with TLOD 0 through the first test, so that what withholds the record is
         // the lack of confident depth and not the threshold.
         t.param.min_init_tumor_lod = 0;
         t.begin();
         t.haplotypes(2);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.reads_for(t.tumour, 0, 10, 0.05);
         t.reads_for(t.tumour, 1, 10, 0.05);
         t.reads_for(t.normal, 0, 10);
       },
       {}},
      {"the same reads in given mode: the given alt is written",
       [](NovoCall& t) {
         t.param.min_init_tumor_lod = 0;
         t.writeGiven({"1001\t" + t.ref(kPos) + "\t" + t.alt(kPos) + "\tPASS"});
         t.begin();
         t.haplotypes(2);
         // Haplotype -1 enters the given allele as an event no haplotype carries, and the next
         // line adds the same allele on haplotype 1, where the reads can support it. The two yield
         // one record, as ECNT=1 shows.
         t.snv(kPos, -1, t.alt(kPos)[0]);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.reads_for(t.tumour, 0, 10, 0.05);
         t.reads_for(t.tumour, 1, 10, 0.05);
         t.reads_for(t.normal, 0, 10);
       },
       {"1001\t.\tC\tG\t0.00\tlow_t_alt_frac;t_lod_fstar\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=0.97;PV=1.0000;PV2=1.0000;SOR=0.001;TLOD=0.00\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0:0:0:0\t0/0:0:10:0:10"}},
      {"given mode writes a given alt without any tumour evidence for it",
       [](NovoCall& t) {
         t.writeGiven({"1001\t" + t.ref(kPos) + "\t" + t.alt(kPos) + "\tPASS"});
         t.begin();
         t.haplotypes(2);
         t.snv(kPos, -1, t.alt(kPos)[0]);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.reads_for(t.tumour, 0, 20);
         t.reads_for(t.normal, 0, 10);
       },
       {"1001\t.\tC\tG\t0.00\tlow_t_alt_frac;t_lod_fstar\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=0.97;PV=1.0000;PV2=1.0000;SOR=0.001;TLOD=0.00\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0:20:0:20\t0/0:0:10:0:10"}},
      {"given mode, TLOD -500: QUAL 0, not NaN",
       [](NovoCall& t) {
         // Two given alts make the site triallelic; the only confident tumour
         // read carries the second alt (fraction 1), ten reads lie 50.03
         // log10 units from it.
         t.writeGiven({"1001\t" + t.ref(kPos) + "\t" + t.alt(kPos) + "," + t.alt(kPos, 2) + "\tPASS"});
         t.begin();
         t.haplotypes(3);
         t.snv(kPos, -1, t.alt(kPos)[0]);
         t.snv(kPos, -1, t.alt(kPos, 2)[0]);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.snv(kPos, 2, t.alt(kPos, 2)[0]);
         // For the second alt the only confident read gives a fraction of 1, which leaves the
         // reference no share to soften the loss: ten reads cost 50.03 each. The last read gives
         // back 0.3, so TLOD is -500.3 + 0.3 = -500.00.
         for (int i = 0; i < 10; ++i) t.read(t.tumour, {0, -0.1, -50.03});
         t.read(t.tumour, {-0.3, -5, 0});
         t.reads_for(t.normal, 0, 10);
       },
       {"1001\t.\tC\tG\t0.00\tlow_t_alt_frac;t_lod_fstar;triallelic_site\tECNT=2;FS=0.000;HCNT=1;MAX_ED=0;MIN_ED=0;NLOD=3.01;NLODF=0.97;PV=1.0000;PV2=1.0000;SOR=0.002;TLOD=0.00\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0:1:0:11\t0/0:0:10:0:10",
        "1001\t.\tC\tT\t0.00\tt_lod_fstar;triallelic_site\tECNT=2;FS=0.000;HCNT=1;MAX_ED=0;MIN_ED=0;NLOD=3.01;NLODF=50.00;PV=0.1667;PV2=0.1667;SOR=0.002;TLOD=-500.00\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:1:1:1:1\t0/0:0:10:0:10"}},
  });
}

TEST_F(NovoCall, FiltersOfOneRecord) {
  run_cases(*this, {
      {"TLOD equal to min_tumor_lod and AF equal to filter_t_alt_frac pass",
       [](NovoCall& t) {
         // Ten reference reads and no alt read make both the fraction and TLOD exactly 0. With the
         // thresholds at 0 this checks that a value equal to its threshold passes; the next case
         // raises both slightly and gets both filters.
         t.param.min_init_tumor_lod = 0;
         t.param.min_tumor_lod = 0;
         t.param.filter_t_alt_frac = 0;
         t.begin();
         t.haplotypes(2);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.reads_for(t.tumour, 0, 10);
         t.reads_for(t.normal, 0, 10);
       },
       {"1001\t.\tC\tG\t2.71\tPASS\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=0.97;PV=1.0000;PV2=1.0000;SOR=0.002;TLOD=0.00\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0:10:0:10\t0/0:0:10:0:10"}},
      {"the same just below them: t_lod_fstar and low_t_alt_frac",
       [](NovoCall& t) {
         t.param.min_init_tumor_lod = 0;
         t.param.min_tumor_lod = 0.01f;
         t.param.filter_t_alt_frac = 0.001;
         t.begin();
         t.haplotypes(2);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.reads_for(t.tumour, 0, 10);
         t.reads_for(t.normal, 0, 10);
       },
       {"1001\t.\tC\tG\t2.67\tlow_t_alt_frac;t_lod_fstar\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=0.97;PV=1.0000;PV2=1.0000;SOR=0.002;TLOD=0.00\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0:10:0:10\t0/0:0:10:0:10"}},
      {"a dbSNP site in a short tandem repeat: ID, DB, germline_risk;str_contraction in byte order",
       [](NovoCall& t) {
         // Nine bases replace nine, so no coordinate moves. After the G come four copies of CA,
         // and deleting two bases leaves three, hence RU=CA and RPA=4,3. The edit must precede
         // begin(), which writes the reference and the window from chr.
         t.chr.replace(kPos, 9, "GCACACACA");
         // Adds the switch to the default ones and does not replace them.
         t.param.filter_switches |= kFilterStrContraction;
         t.files.dbsnp = t.knownSites("dbsnp", {"1001\tGCA\tG"});
         t.begin();
         t.haplotypes(2);
         t.del(kPos, 1, 2);
         // These are the same counts as in the plain somatic SNV, with the same NLOD of 3.01.
         // There it passes; at a dbSNP site it is too low, which gives germline_risk and a QUAL
         // near 0.
         t.reads_for(t.tumour, 0, 10);
         t.reads_for(t.tumour, 1, 10);
         t.reads_for(t.normal, 0, 10);
       },
       {"1001\trs1\tGCA\tG\t0.01\tgermline_risk;str_contraction\tDB;ECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=3.01;PV=0.0428;PV2=0.0428;RPA=4,3;RU=CA;SOR=0.242;STR;TLOD=43.98\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.5:20:10:20\t0/0:0:10:0:10"}},
      {"a panel-of-normals record starting at the position, whatever its alleles",
       [](NovoCall& t) {
         // The panel lists the second other base while the call has the first, so the filter can
         // come from the position alone.
         t.files.pon = {t.knownSites("pon", {"1001\t" + t.ref(kPos) + "\t" + t.alt(kPos, 2)})};
         t.begin();
         t.somatic_snv();
       },
       {"1001\t.\tC\tG\t8.73\tpanel_of_normals\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=3.01;PV=0.0428;PV2=0.0428;SOR=0.001;TLOD=43.98\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.5:20:10:20\t0/0:0:10:0:10"}},
      {"a panel-of-normals record only overlapping the position does not count",
       [](NovoCall& t) {
         // A deletion whose record starts at POS 1000 and whose REF spans 1000 to 1002. It covers
         // the called site without starting there.
         t.files.pon = {t.knownSites("pon", {"1000\t" + t.ref(kPos - 1, 3) + "\t" + t.ref(kPos - 1)})};
         t.begin();
         t.somatic_snv();
       },
       {"1001\t.\tC\tG\t8.73\tPASS\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=3.01;PV=0.0428;PV2=0.0428;SOR=0.001;TLOD=43.98\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.5:20:10:20\t0/0:0:10:0:10"}},
      {"one alt read of base quality 30 in a normal of 31: alt_allele_in_normal",
       [](NovoCall& t) {
         t.begin();
         t.somatic_snv();
         // Together with the ten reads from somatic_snv the normal now has 30 reference reads and
         // 1 alt, a fraction of 1/31 = 0.0322581. NLOD becomes 30 x 0.301 - 4.699 = 4.33, so the
         // normal evidence still passes and the alt read itself triggers the filter.
         t.reads_for(t.normal, 0, 20);
         t.reads_for(t.normal, 1, 1);
       },
       {"1001\t.\tC\tG\t21.35\talt_allele_in_normal\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=4.33;NLODF=4.33;PV=0.0023;PV2=0.0023;SOR=0.000;TLOD=43.98\t"
         "GT:AF:AFDP:ALTHC:DPHC\t0/1:0.5:20:10:20\t0/0:0.0322581:31:1:31"}},
      {"haplotype entropy of both samples",
       [](NovoCall& t) {
         t.param.ann_entropy = true;
         t.begin();
         t.somatic_snv();
       },
       {"1001\t.\tC\tG\t8.73\tPASS\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=3.01;PV=0.0428;PV2=0.0428;SOR=0.001;TLOD=43.98\t"
         "GT:AF:AFDP:ALTHC:DPHC:HENTROPY\t0/1:0.5:20:10:20:0.250\t0/0:0:10:0:10:0.500"}},
  });
}

TEST_F(NovoCall, RuleModes) {
  run_cases(*this, {
      {"rule mode 1 with a normal: the low-MQ values, PV and PV2 to four places",
       [](NovoCall& t) {
         // The reads all have mapping quality 60, so the low-MQ set equals the ordinary one and
         // each LOWMQ value repeats its counterpart.
         t.param.syn_mode = 1;
         t.begin();
         t.somatic_snv();
       },
       {"1001\t.\tC\tG\t8.73\tPASS\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.01;NLODF=3.01;NLODFLOWMQ=3.01;NLODLOWMQ=3.01;PV=0.0428;PV2=0.0428;SOR=0.001;TLOD=43.98;TLODLOWMQ=43.98\t"
         "GT:AF:AFDP:AFDPLOWMQ:AFLOWMQ:ALTHC:ALTHCLOWMQ:DPHC:DPHCLOWMQ\t0/1:0.5:20:20:0.500:10:10:20:20\t0/0:0:10:10:0.000:0:0:10:10"}},
      {"rule mode 2: a record whose normal shows three confident alt reads is dropped",
       [](NovoCall& t) {
         t.param.syn_mode = 2;
         t.begin();
         t.somatic_snv();
         // With the ten from somatic_snv this makes 60 reference reads and 3 alt reads in the
         // normal, the same counts as in the given-mode case below. The two cases thus differ in
         // given mode alone.
         t.reads_for(t.normal, 0, 50);
         t.reads_for(t.normal, 1, 3);
       },
       {}},
      {"rule mode 2 in given mode: the same record is kept, without p-values",
       [](NovoCall& t) {
         t.param.syn_mode = 2;
         t.writeGiven({"1001\t" + t.ref(kPos) + "\t" + t.alt(kPos) + "\tPASS"});
         t.begin();
         t.haplotypes(2);
         t.snv(kPos, -1, t.alt(kPos)[0]);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.reads_for(t.tumour, 0, 10);
         t.reads_for(t.tumour, 1, 10);
         t.reads_for(t.normal, 0, 60);
         t.reads_for(t.normal, 1, 3);
       },
       {"1001\t.\tC\tG\t17.72\talt_allele_in_normal\tECNT=1;FS=0.000;HCNT=1;MAX_ED=.;MIN_ED=.;NLOD=3.96;NLODF=3.96;NLODFLOWMQ=3.96;NLODLOWMQ=3.96;SOR=0.000;TLOD=43.98;TLODLOWMQ=43.98\t"
         "GT:AF:AFDP:AFDPLOWMQ:AFLOWMQ:ALTHC:ALTHCLOWMQ:DPHC:DPHCLOWMQ\t0/1:0.5:20:20:0.500:10:10:20:20\t0/0:0.047619:63:63:0.048:3:3:63:63"}},
      {"rule mode 4: the low-MQ TLOD rule ends the rules, collected filters stay",
       [](NovoCall& t) {
         // The first record would also be a clustered event; the second is.
         t.param.syn_mode = 4;
         t.files.pon = {t.knownSites("pon", {"1001\t" + t.ref(kPos) + "\t" + t.alt(kPos)})};
         t.begin();
         t.haplotypes(3);
         t.snv(kPos, 1, t.alt(kPos)[0]);
         t.snv(kPos + 5, 2, t.alt(kPos + 5)[0]);
         // These 80 reads lean by just 0.5, so the first event gets a high fraction, 80/130 =
         // 0.615385, but a TLOD of 15.76, which the low-MQ rule rejects. The second event has ten
         // reads at 5 units, a fraction of 10/130 and a TLOD of 36.05, so it goes on to the
         // cluster rule.
         for (int i = 0; i < 80; ++i) t.read(t.tumour, {-0.5, 0, -0.5});
         for (int i = 0; i < 40; ++i) t.read(t.tumour, {0, -0.5, -0.5});
         t.reads_for(t.tumour, 2, 10);
         t.reads_for(t.normal, 0, 100);
       },
       {"1001\t.\tC\tG\t94.62\tpanel_of_normals;t_lod_fstar\tECNT=2;FS=0.000;HCNT=1;MAX_ED=5;MIN_ED=5;NLOD=30.10;NLODF=41.50;NLODFLOWMQ=41.50;NLODLOWMQ=30.10;PV=0.00;PV2=0.00;PVLOWMQ=0.00;PVLOWMQ2=0.00;SOR=0.000;TLOD=15.76;TLODLOWMQ=15.76\t"
         "GT:AF:AFDP:AFDPLOWMQ:AFLOWMQ:ALTHC:ALTHCLOWMQ:DPHC:DPHCLOWMQ\t0/1:0.615385:130:130:0.615:80:80:130:130\t0/0:0:100:100:0.000:0:0:100:100",
        "1006\t.\tG\tT\t278.96\tclustered_events\tECNT=2;FS=0.000;HCNT=1;MAX_ED=5;MIN_ED=5;NLOD=30.10;NLODF=9.69;NLODFLOWMQ=9.69;NLODLOWMQ=30.10;PV=0.01;PV2=0.01;PVLOWMQ=0.01;PVLOWMQ2=0.01;SOR=0.000;TLOD=36.05;TLODLOWMQ=36.05\t"
         "GT:AF:AFDP:AFDPLOWMQ:AFLOWMQ:ALTHC:ALTHCLOWMQ:DPHC:DPHCLOWMQ\t0/1:0.0769231:130:130:0.077:10:10:10:10\t0/0:0:100:100:0.000:0:0:100:100"}},
  });
}

TEST_F(NovoCall, RuleModeTablesFollowTheContig) {
  // Two deletions 5 bases apart: the autosomal indel table calls them
  // clustered, the chromosome-X indel table has no cluster distance.
  const std::string values =
      "ECNT=2;FS=0.000;HCNT=1;MAX_ED=5;MIN_ED=5;NLOD=30.10;NLODF=17.61;NLODFLOWMQ=17.61;NLODLOWMQ=30.10;PV=0.00;"
      "PV2=0.00;PVLOWMQ=0.00;PVLOWMQ2=0.00;SOR=0.008;TLOD=41.71;TLODLOWMQ=41.71\t"
      "GT:AF:AFDP:AFDPLOWMQ:AFLOWMQ:ALTHC:ALTHCLOWMQ:DPHC:DPHCLOWMQ\t0/1:0.333333:30:30:0.333:10:10:30:30\t"
      "0/0:0:100:100:0.000:0:0:100:100";
  // The reads, events and expected values are the same for both contigs; the contig name alone
  // decides the filter.
  for (const auto& [contig, filter] : {std::pair<const char*, const char*>{"chr1", "clustered_events"},
                                       {"chrX", "PASS"}}) {
    const std::string f = filter;
    run_cases(*this, {
        {contig,
         [contig](NovoCall& t) {
           t.param.syn_mode = 4;
           // Set inside build because run_cases puts shardContig back to chr1 just before it.
           t.shardContig = Contig{contig, 0, kLength};
           t.begin();
           t.haplotypes(3);
           t.del(kPos, 1, 2);
           // Haplotype 2 loses one base after kPos + 5, and haplotype 1 loses two after kPos. The
           // anchors are 5 bases apart, which gives MIN_ED and MAX_ED of 5.
           t.del(kPos + 5, 2, 1);
           t.reads_for(t.tumour, 0, 10);
           t.reads_for(t.tumour, 1, 10);
           t.reads_for(t.tumour, 2, 10);
           t.reads_for(t.normal, 0, 100);
         },
         {"1001\t.\tCGG\tC\t279.03\t" + f + "\t" + values, "1006\t.\tGC\tG\t279.03\t" + f + "\t" + values}},
    });
  }
}

// The finite cases fit 10 x log10(1 + 1/(10^-t + 10^-n)). Margins 1 and 2 give 1/(0.1 + 0.01) =
// 9.09 and so 10.04; the tumour alone gives 10 x log10(11) = 10.41. A power such as 10^506 does
// not fit in a double, so the extreme margins check that the result stays finite.
TEST(SomaticCallSteps, QualFromTheMarginsInLogSpace) {
  struct Case {
    const char* name;
    double tumour, normal;
    bool withNormal;
    const char* qual;
  };
  const Case cases[] = {
      {"margins 1 and 2", 1.0, 2.0, true, "10.04"},
      {"the tumour margin alone", 1.0, 2.0, false, "10.41"},
      {"a tumour margin far below zero gives 0, not NaN", -506.3, 0.81, true, "0.00"},
      {"the same without a normal", -506.3, 0, false, "0.00"},
      {"a normal margin far below zero", 37.68, -472.0, true, "0.00"},
      {"margins far above zero: ten times the smaller", 400.0, 500.0, true, "4000.00"},
      {"a tumour margin far above zero alone", 400.0, 0, false, "4000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char text[32];
    // Compares the printed text, so a NaN or a negative zero fails where "0.00" is expected.
    std::snprintf(text, sizeof text, "%4.2f", somatic_calls::somatic_qual(c.tumour, c.normal, c.withNormal));
    EXPECT_STREQ(text, c.qual);
  }
}

// Worked through for 1000, 1005, 1020 and 1021: the nearest neighbours lie 5, 5, 1 and 1 bases
// away, while the first-pair rule gives 1005 - 1000 = 5 to all four records. The maximum is last
// minus first, 21, under both rules.
TEST(SomaticCallSteps, EventCountsByTheirDistanceRule) {
  using somatic_calls::MinEventDistance;
  struct Case {
    const char* name;
    std::vector<int32_t> positions;
    MinEventDistance rule;
    std::vector<std::string> minEdText;
    const char* maxEdText;
  };
  const Case cases[] = {
      {"one record", {1000}, MinEventDistance::Nearest, {"."}, "."},
      {"two alleles at one position", {1000, 1000}, MinEventDistance::Nearest, {"0", "0"}, "0"},
      {"the nearer neighbour", {1000, 1005, 1020, 1021}, MinEventDistance::Nearest, {"5", "5", "1", "1"}, "21"},
      {"the first two records for all", {1000, 1005, 1020, 1021}, MinEventDistance::FirstPair,
       {"5", "5", "5", "5"}, "21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VCFRecord> records(c.positions.size());
    for (size_t i = 0; i < records.size(); ++i) records[i].pos = c.positions[i];
    // Starts at -1, a value no case expects, so a result that was not written cannot pass as 0.
    int32_t maxEd = -1;
    const std::vector<int32_t> minEd = somatic_calls::add_event_counts(records, c.rule, maxEd);
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].info["ECNT"], std::vector<std::string>{std::to_string(records.size())});
      EXPECT_EQ(records[i].info["MIN_ED"], std::vector<std::string>{c.minEdText[i]});
      EXPECT_EQ(records[i].info["MAX_ED"], std::vector<std::string>{c.maxEdText});
      // The returned distance is 0 both for a lone record and for two alleles at one position. The
      // INFO text tells them apart, with "." for the first and "0" for the second.
      EXPECT_EQ(minEd[i], c.minEdText[i] == "." ? 0 : std::stoi(c.minEdText[i]));
    }
    EXPECT_EQ(maxEd, std::string(c.maxEdText) == "." ? 0 : std::stoi(c.maxEdText));
  }
}

TEST(NovoCallDriver, RecordsDoNotDependOnThreadsOrShards) {
  // Four somatic events of a hand-written pair, one next to a shard seam of
  // the 1000-base shards: the same records for 1, 4 and 8 threads.
  TempDir dir;
  std::string ref = samrun::clean_bases(6000, 5);
  std::vector<pileup::ReadSpec> reads;
  // The sites 1995 and 3005 each lie 5 bases from a multiple of the 1000-base shard length, so
  // their surroundings fall into two shards. The other two sites are well inside one.
  for (int site : {900, 1995, 3005, 4500}) {
    pileup::append(reads, pileup::covering(site, 20, 0, 30, "rg0"));
    pileup::append(reads, pileup::covering(site, 25, 0, 30, "rg1"));
    std::vector<pileup::ReadSpec> alt = pileup::covering(site, 10, pileup::other_base(ref[site]), 30, "rg0");
    if (site == 4500)
      for (pileup::ReadSpec& r : alt) r.subs.clear(), r.delAt = site + 1, r.delLen = 2;
    pileup::append(reads, alt);
  }
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
  ASSERT_TRUE(samrun::write_bam(dir.file("pair.bam"), pileup::sam_text(ref, reads, 2)));
  std::string want;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(threads);
    const std::string out = dir.file(std::string("t") + threads + ".vcf.gz");
    ProcessResult r = run_process({QM_DRIVER_PATH, "-t", threads, "--traverse_param", "1000", "-r", dir.file("ref.fa"),
                                   "-i", dir.file("pair.bam"), "--algo", "Kelsomir", "--tumor_sample", "s0",
                                   "--normal_sample", "s1", "--disable_detector", "sv", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The command-line header holds the thread count and the output name, which differ from run to
    // run, so it is left out. The rest of the header is compared along with the records.
    const std::string text = run_shell("bgzip -dc " + samrun::q(out) + " | grep -v '^##QuillmarCommandLine'").out;
    if (want.empty()) {
      want = text;
      // Counts the records of the first run, since equal outputs alone would also be reached by
      // runs that call nothing.
      ProcessResult records = run_shell("bgzip -dc " + samrun::q(out) + " | grep -vc '^#'");
      EXPECT_EQ(records.out, "4\n") << text;
    } else {
      EXPECT_EQ(text, want);
    }
  }
}

TEST_F(NovoCall, CallsOnOneHaplotypeArePhasedForBothSamples) {
  begin();
  haplotypes(2);
  snv(kPos, 1, alt(kPos)[0]);
  snv(kPos + 10, 1, alt(kPos + 10)[0]);
  reads_for(tumour, 0, 10);
  reads_for(tumour, 1, 10);
  reads_for(normal, 0, 10);
  int32_t phaseSpan = -1;
  const std::vector<std::string> lines = call(&phaseSpan);
  ASSERT_EQ(lines.size(), 2u);
  // Both records carry the ID of the first event in the group, here its POS, REF and ALT, even
  // though the second record starts 10 bases later.
  const std::string pid = "1001_" + ref(kPos) + "_" + alt(kPos);
  for (const std::string& l : lines) {
    const std::vector<std::string> cols = vcfrun::split(l);
    ASSERT_EQ(cols.size(), 10u) << l;
    // PGT and PID come last among the kept keys, which is why the sample values can be checked by
    // their endings.
    EXPECT_EQ(cols[7], "GT:AF:AFDP:ALTHC:DPHC:PGT:PID");
    EXPECT_TRUE(cols[8].ends_with(":0|1:" + pid)) << l;
    EXPECT_TRUE(cols[9].ends_with(":0|1:" + pid)) << l;
    // The semicolon keeps a longer number such as 100 from matching.
    EXPECT_NE(cols[6].find("MIN_ED=10;"), std::string::npos) << l;
  }
  // The group's span, once per sample.
  EXPECT_EQ(phaseSpan, 20);
}
