// Whole driver runs of a probe caller that emits fixture sites through the
// calling core (calcQual, emitVariant, addRefConfidence): header lines, the
// merge of shard part files for any thread count and shard size, gVCF blocks
// across shard seams, set-up errors, and the merge of partial files; and its
// haplotype BAM, made of part files that overlap at the shard seams. bcftools,
// tabix and samtools judge the outputs.
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/haplotyper_support/hap_reads.h"
#include "assembly/haplotype.h"
#include "base/failure_cleanup.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"
#include "algo/calling/variant_call_algo.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/string_split.h"
#include "driver/driver_main.h"
#include "genome/fasta.h"
#include "support/gvcf_coverage.h"
#include "support/process.h"
#include "support/driver_in_child.h"
#include "support/run_in_child.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_text_util.h"

namespace {

// Emits a variant at every position p with p % 37 == 11 (a clear het SNP
// with a second, unsupported ALT that calcQual drops), a weak site at
// p % 37 == 23, and reference confidence elsewhere whose GQ steps every 40
// bases, so that blocks cross the shard seams.
class CallProbe : public VariantCallAlgo {
 public:
  CallProbe(AlgoContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    setCommandLine(argc, argv);
    loadModelBundle(argc, argv);
    static const OptionDef kOptions[] = {
        {"emit_mode", required_argument, 0, nullptr}, {"call_conf", required_argument, 0, nullptr},
        {"emit_conf", required_argument, 0, nullptr}, {"gq_bands", required_argument, 0, nullptr},
        {"annotation", required_argument, 0, nullptr}, {"dbsnp", required_argument, 'd', nullptr},
        {"var_type", required_argument, 0, nullptr},  {"merge", required_argument, 0, nullptr},
        {"split_by_sample", required_argument, 0, nullptr}, {"snp_heterozygosity", required_argument, 0, nullptr},
        {"bam_output", required_argument, 0, nullptr},      {nullptr, 0, 0, nullptr}};
    OptionParser parser;
    parser.addOptions(kOptions);
    int c, idx = 0;
    std::string merge;
    while ((c = parser.getopt(argc, argv, &idx)) != -1) {
      std::string opt = c == 'd' ? "dbsnp" : c == 0 ? parser.rows()[idx].name : "?";
      if (opt == "emit_mode") {
        const char* modes[] = {"variant", "confident", "all", "gvcf"};
        for (int m = 0; m < 4; ++m)
          if (!strcasecmp(optarg, modes[m])) emitMode = m;
      } else if (opt == "call_conf") {
        callConf = std::atof(optarg);
      } else if (opt == "emit_conf") {
        emitConf = std::atof(optarg);
      } else if (opt == "gq_bands") {
        setGQBands(optarg);
      } else if (opt == "annotation") {
        setAnnotations(split_by_char(optarg, ','));
      } else if (opt == "dbsnp") {
        dbsnpPath = optarg;
      } else if (opt == "var_type") {
        varTypes = std::strstr(optarg, "bnd") ? 11 : 3;
      } else if (opt == "merge") {
        merge = optarg;
      } else if (opt == "split_by_sample") {
        loadSplitConfig(optarg);
      } else if (opt == "snp_heterozygosity") {
        snpHeterozygosity = std::atof(optarg);
      } else if (opt == "bam_output") {
        bamOutput = optarg;
      } else {
        throw InvalidArgument(name + ": unknown option");
      }
    }
    if (!merge.empty()) {
      outputPath = merge;
      int n = argc - optind;
      char** files = argv + optind;
      nonTraversalAction = [this, n, files] { mergeFiles(n, files); };
      return;
    }
    if (optind >= argc) throw InvalidArgument(name + ": missing output file");
    outputPath = argv[optind];
    claimVcfOutput();
    if (!bamOutput.empty()) {
      if (!ctx->reads) throw InvalidArgument(name + ": bam_output needs read input");
      claimOutput(bamOutput);
      claimOutput(bamOutput + ".bai");
      OutputHeader description;
      add_pg_record(description, "quillmar-" + name, ctx->commandLine, "");
      hapBam = std::make_unique<HapBamWriter>(name, *ctx->reads->header(), description,
                                              std::map<std::string, std::string>{});
    }
  }

  void start() override {
    VariantCallAlgo::start();
    if (hapBam) hapBam->open(bamOutput);
  }
  void finish() override {
    VariantCallAlgo::finish();
    if (hapBam) hapBam->close();
  }

  // A shard's calls and its haplotype BAM part file.
  struct HapResult : Algo::Result {
    std::unique_ptr<Algo::Result> calls;
    std::string hapPart;
    long size() const override { return calls ? calls->size() : 1024; }
  };
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override {
    auto* r = dynamic_cast<HapResult*>(result.get());
    if (!r) return VariantCallAlgo::merge(shard, std::move(result));
    VariantCallAlgo::merge(shard, std::move(r->calls));
    hapBam->merge(r->hapPart);
  }

  std::string bamOutput;
  std::unique_ptr<HapBamWriter> hapBam;

  class ProbeEngine : public VariantCallAlgo::Engine {
   public:
    ProbeEngine(const AlgoContext* ctx, CallProbe& algo) : Engine(ctx, algo), probe(algo) {
      if (algo.hapBam) hapBam = std::make_unique<HapBamWriter>(*algo.hapBam);
    }
    void prepare() override {
      Engine::prepare();
      if (!hapBam) return;
      FailureCleanup::Creating creating;
      hapPart = tempfile(probe.bamOutput, 4);
      hapBam->open(hapPart);
    }
    std::unique_ptr<Algo::Result> done() override {
      auto calls = Engine::done();
      if (!hapBam) return calls;
      hapBam->close();
      auto r = std::make_unique<HapResult>();
      r->calls = std::move(calls);
      r->hapPart = hapPart;
      return r;
    }

    // Active regions on a fixed grid [100k + 50, 100k + 150): each with a
    // reference and an alternate haplotype and four reads, two realigned
    // to a haplotype and two kept in their own alignment. A shard also
    // writes the region it starts inside, as a caller that pads its shard
    // does: the merge drops that copy.
    void writeRegions(Locus from, Locus to) {
      const Locus contigEnd = ctx->contig->end;
      Locus first = from < 50 ? 50 : from - (from - 50) % 100;
      if (first < from && from != begin) first += 100;
      for (Locus s = first; s < to && s < contigEnd; s += 100) {
        Locus e = std::min<Locus>(s + 100, contigEnd);
        std::vector<char> ref(e - s + 1, 0);
        (void)ctx->reference->fetch(ctx->shard.contig, s, e, ref.data());
        int32_t tid = ctx->reads->header()->contigIndex.at(ctx->shard.contig);
        Read templ;
        templ.tid = tid;
        std::string alt(ref.data(), e - s);
        alt[(e - s) / 2] = alt[(e - s) / 2] == 'A' ? 'C' : 'A';
        for (int h = 0; h < 2; ++h) {
          Haplotype hap;
          hap.bases = h ? alt.data() : ref.data();
          hap.len = e - s;
          hap.genomeLoc.start = static_cast<int32_t>(s);
          hap.genomeLoc.stop = static_cast<int32_t>(e);
          hap.cigar = {uint32_t(e - s) << 4};
          HapRead r(hap, templ);
          push(r, s, e, "_H" + std::to_string(h), "");
        }
        for (int i = 0; i < 4; ++i) {
          Locus at = s + 20 * Locus(i);
          if (at + 40 > e) break;
          std::string name = "r" + std::to_string(s) + "_" + std::to_string(i);
          Read src;
          src.name = name.c_str();
          src.tid = tid;
          src.pos = at;
          src.end = at + 40;
          src.len = 40;
          src.flag = i % 2 ? 0x10 : 0;
          src.mapq = 50;
          src.bases = reinterpret_cast<const uint8_t*>(ref.data() + (at - s));
          std::vector<uint8_t> quals(40, 30);
          src.quals = quals.data();
          uint32_t cigar = 40u << 4;
          src.cigar = &cigar;
          src.n_cigar = 1;
          ReadClip clip;
          clip.read = &src;
          clip.soff = 0;
          clip.eoff = 40;
          clip.sloc = at;
          clip.eloc = at + 40;
          int hap = i < 2 ? i : -1;
          std::unique_ptr<RealignedRead> r = hap >= 0 ? std::make_unique<RealignedRead>(clip, at, Cigar{cigar}, hap, true)
                                                      : std::make_unique<RealignedRead>(clip, true);
          push(*r, s, e, "_H" + std::to_string(hap), "_H" + std::to_string(hap) + "_R" + std::to_string(i));
        }
      }
      // Every later record starts at a region at or past `to`.
      hapBam->flush(static_cast<int32_t>(to));
    }
    void push(Read& r, Locus s, Locus e, const std::string& zh, const std::string& zr) {
      bam1_t* b = bam_record_new();
      r.toBam(b);
      std::string region = "A" + std::to_string(s) + "_" + std::to_string(e);
      std::string h = region + zh;
      bam_aux_append(b, "ZH", 'Z', static_cast<int>(h.size() + 1), h.c_str());
      if (!zr.empty()) {
        std::string z = region + zr;
        bam_aux_append(b, "ZR", 'Z', static_cast<int>(z.size() + 1), z.c_str());
      }
      hapBam->push(b);
    }

    CallProbe& probe;
    std::unique_ptr<HapBamWriter> hapBam;
    std::string hapPart;

    void exec(Locus from, Locus to) override {
      if (hapBam) writeRegions(from, to);
      const char* contig = ctx->shard.contig;
      windowStart = from;
      windowEnd = std::min<Locus>(to + 1, ctx->contig->end);
      windowBases.assign(windowEnd - windowStart + 1, 0);
      (void)ctx->reference->fetch(contig, windowStart, windowEnd, windowBases.data());
      windowBases.resize(windowEnd - windowStart);
      if (dbsnp) {
        dbsnpRecords.clear();
        dbsnp->advance(from, to);
        dbsnp->fetch(from, to, dbsnpRecords);
      }
      size_t n = owner.sampleNames.size();
      for (Locus p = from; p < to; ++p) {
        const char* base = &windowBases[p - windowStart];
        Allele ref(base, 1);
        if (p % 37 == 11 || p % 37 == 23) {
          static const char kBases[] = "ACGTACGT";
          const char* b = std::strchr(kBases, *base);
          std::vector<Allele> alts = {Allele(b + 1, 1), Allele(b + 2, 1)};
          std::vector<GenotypeLikelihoods> gls(n);
          for (auto& g : gls) {
            g.ploidy = 2;
            g.likelihoods = p % 37 == 11 ? std::vector<double>{-9, 0, -9, -12, -12, -15}
                                         : std::vector<double>{-0.3, 0, -1, -1, -1, -1};
          }
          double qual = NAN;
          int r = calcQual(ref, alts, gls, &qual, emitMode, callConf, emitConf, genotypeModel, true);
          if (r != 0) {
            emitVariant(static_cast<int>(p), ref, alts, gls, nullptr, qual, nullptr, nullptr);
            continue;
          }
        }
        if (emitMode == kEmitGvcf) {
          double gq = ((p / 40) % 7) * 1.5;
          double l[3] = {0, -gq, -2 * gq};
          int depth = static_cast<int>(p % 13);
          addRefConfidence(p, p + 1, base, &depth, l, 2);
        }
      }
    }
  };

  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int) override {
    return std::make_unique<ProbeEngine>(&threadCtx, *this);
  }
};
TemplateAlgoBuilder<CallProbe> probe_builder("CallProbe", false);

using samrun::q;

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

struct Fixture {
  TempDir dir;
  std::string ref = dir.file("ref.fa");
  std::map<std::string, int64_t> lengths{{"chr1", 2500}, {"chr2", 1300}};

  explicit Fixture(const std::vector<std::string>& samples = {"s1"}) {
    EXPECT_TRUE(samrun::write_reference(ref, {{"chr1", samrun::bases(2500, 3)}, {"chr2", samrun::bases(1300, 9)}}));
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2500\n@SQ\tSN:chr2\tLN:1300\n";
    for (size_t i = 0; i < samples.size(); ++i)
      sam += "@RG\tID:rg" + std::to_string(i) + "\tSM:" + samples[i] + "\n";
    for (size_t i = 0; i < samples.size(); ++i)
      sam += "r" + std::to_string(i) + "\t0\tchr1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg" +
             std::to_string(i) + "\n";
    EXPECT_TRUE(samrun::write_bam(bam(), sam));
  }
  std::string bam() const { return dir.file("in.bam"); }

  // driver DRIVER_WORDS -r REF -i BAM --algo CallProbe ALGO_WORDS, in a child.
  ProcessResult run(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                    bool withInputs = true) const {
    std::vector<std::string> words{"driver"};
    words.insert(words.end(), driverWords.begin(), driverWords.end());
    if (withInputs) words.insert(words.end(), {"-r", ref, "-i", bam()});
    words.push_back("--algo");
    words.push_back("CallProbe");
    words.insert(words.end(), algoWords.begin(), algoWords.end());
    return driver_in_child(words);
  }
};

std::string shell_out(const std::string& cmd) {
  ProcessResult r = run_shell(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

TEST(CallProbeRun, GvcfHeaderCarriesTheStandardLines) {
  Fixture f;
  std::string out = f.dir.file("out.g.vcf.gz");
  ProcessResult r = f.run({"-t", "2"}, {"--emit_mode", "gvcf", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string header = shell_out("bcftools view -h " + q(out));
  EXPECT_NE(header.find("##reference=file://" + f.ref + "\n"), std::string::npos) << header;
  EXPECT_NE(header.find("##contig=<ID=chr1,length=2500"), std::string::npos) << header;
  EXPECT_NE(header.find("##QuillmarCommandLine.CallProbe=<ID=CallProbe,Version=\"quillmar-genomics-202112.05\",Date=\""),
            std::string::npos)
      << header;
  EXPECT_NE(header.find(",CommandLine=\"driver -t 2 -r " + f.ref + " -i " + f.bam() +
                        " --algo CallProbe --emit_mode gvcf " + out + "\">"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele at this location\">"),
            std::string::npos);
  EXPECT_NE(header.find("##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">"),
            std::string::npos);
  EXPECT_NE(header.find("##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)\n"), std::string::npos);
  EXPECT_NE(header.find("##GVCFBlock99-2147483647=minGQ=99(inclusive),maxGQ=2147483647(exclusive)\n"),
            std::string::npos);
  size_t blocks = 0;
  for (size_t at = 0; (at = header.find("##GVCFBlock", at)) != std::string::npos; ++at) ++blocks;
  EXPECT_EQ(blocks, 65u);
  for (const char* id : {"GT", "AD", "DP", "GQ", "PL"})
    EXPECT_NE(header.find(std::string("##FORMAT=<ID=") + id + ","), std::string::npos) << id;
  EXPECT_EQ(header.find("##FILTER=<ID=LowQual"), std::string::npos);
  EXPECT_EQ(header.find("##INFO=<ID=SVTYPE"), std::string::npos);
}

TEST(CallProbeRun, LowQualFilterLineAndBreakendLinesFollowTheSettings) {
  struct Case {
    std::vector<std::string> words;
    bool lowQual;
    bool bnd;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"--emit_conf", "20"}, true, false},
      {{"--emit_mode", "all"}, true, false},
      {{"--var_type", "snp,indel,bnd"}, false, true},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(join_strings(c.words, ' '));
    std::string out = f.dir.file("low.vcf.gz");
    std::vector<std::string> words = c.words;
    words.push_back(out);
    ProcessResult r = f.run({"-t", "1"}, words);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header = shell_out("bcftools view -h " + q(out));
    EXPECT_EQ(header.find("##FILTER=<ID=LowQual,Description=\"Low quality\">") != std::string::npos, c.lowQual);
    EXPECT_EQ(header.find("##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">") !=
                  std::string::npos,
              c.bnd);
    EXPECT_EQ(header.find("##INFO=<ID=BNDHAP,Number=A,Type=String,") != std::string::npos, c.bnd);
  }
}

TEST(CallProbeRun, ModelBundleAddsItsIdAndItsOptions) {
  Fixture f;
  std::string bundle = f.dir.file("b.model");
  ASSERT_TRUE(write_model_file(bundle.c_str(), "#bundle",
                               R"({"algo_name": "CallProbe", "model_ID": "probe-1", "algo_param": "--emit_mode gvcf"})"));
  std::string other = f.dir.file("o.model");
  ASSERT_TRUE(write_model_file(other.c_str(), "", R"({"algo_name": "Genotyper"})"));
  std::string out = f.dir.file("m.g.vcf.gz");
  ProcessResult r = f.run({"-t", "2"}, {"--model=" + bundle, out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string header = shell_out("bcftools view -h " + q(out));
  EXPECT_NE(header.find("##QuillmarModelID=probe-1\n"), std::string::npos) << header;
  // the command line shows the words as typed; the bundle's words took effect
  EXPECT_NE(header.find("--algo CallProbe --model=" + bundle + " " + out + "\""), std::string::npos) << header;
  EXPECT_NE(header.find("##GVCFBlock0-1="), std::string::npos);
  ProcessResult e = f.run({"-t", "2"}, {"--model", other, out});
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.err.find("CallProbe: Incompatible model file " + other), std::string::npos) << e.err;
}

TEST(CallProbeRun, KnownSitesGiveTheIdAndTheDbFlag) {
  Fixture f;
  std::string ref = samrun::bases(2500, 3);
  static const char kBases[] = "ACGTACGT";
  // the probe's variant at 0-based 11 has ALT the base after REF in ACGT
  std::string refBase(1, ref[11]), alt(1, std::strchr(kBases, ref[11])[1]);
  std::string known = f.dir.file("known.vcf");
  write_file(known, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2500>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t12\trs12\t" + refBase + "\t" + alt + "\t.\t.\t.\n"
                    "chr1\t49\trs49\tN\tNNN\t.\t.\t.\n");
  shell_out("bgzip -f " + q(known) + " && tabix -p vcf " + q(known + ".gz"));
  std::string out = f.dir.file("db.vcf.gz");
  ProcessResult r = f.run({"-t", "2", "--traverse_param", "20"}, {"-d", known + ".gz", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(shell_out("bcftools view -h " + q(out)).find("##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP membership\">"),
            std::string::npos);
  EXPECT_EQ(shell_out("bcftools query -i 'INFO/DB=1' -f '%CHROM:%POS %ID\\n' " + q(out)), "chr1:12 rs12\n");
}

TEST(CallProbeRun, ShardedRunsWriteTheSameTextAndIndexForAnyThreadsAndShardSize) {
  Fixture f;
  for (const char* mode : {"gvcf", "all"}) {
    std::string reference;
    for (const char* threads : {"1", "2", "8"}) {
      for (const char* shard : {"", "250", "333/50", "1000000"}) {
        // 1000000 is the default shard size, met by the runs without the
        // option at every thread count: one run checks its spelled-out form.
        if (std::string(shard) == "1000000" && std::string(threads) != "8") continue;
        SCOPED_TRACE(std::string(mode) + " -t " + threads + " shard " + shard);
        std::string out = f.dir.file(std::string("run_") + threads + "_" + (*shard ? "s" : "d") + ".vcf.gz");
        std::vector<std::string> dw{"-t", threads};
        if (*shard) dw.insert(dw.end(), {"--traverse_param", shard});
        ProcessResult r = f.run(dw, {"--emit_mode", mode, out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string text = without_command_line(shell_out("bgzip -dc " + q(out)));
        if (reference.empty()) {
          reference = text;
          ASSERT_NE(text.find("\t0/1:"), std::string::npos) << text;
          if (std::string(mode) == "gvcf") {
            EXPECT_EQ(gvcf_chain_error(text, f.lengths), "");
          }
          shell_out("bcftools norm -c e -f " + q(f.ref) + " -o /dev/null " + q(out));
          // a dropped ALT is never written: every variant carries one ALT
          EXPECT_EQ(text.find(",<NON_REF>\t"), std::string::npos);
        }
        EXPECT_EQ(text, reference);
        // the index answers as a fresh tabix index of the same data does
        std::string copy = f.dir.file("copy.vcf.gz");
        shell_out("cp " + q(out) + " " + q(copy) + " && tabix -f -p vcf " + q(copy));
        for (const char* region : {"chr1:1-300", "chr1:990-1010", "chr1:2400-2500", "chr2:500-900"})
          EXPECT_EQ(shell_out("tabix " + q(out) + " " + region), shell_out("tabix " + q(copy) + " " + region))
              << region;
      }
    }
  }
}

TEST(CallProbeRun, HaplotypeBamIsOneSortedIndexedFileForAnyThreadsAndShardSize) {
  Fixture f;
  std::string reference;
  int run = 0;
  for (const char* threads : {"1", "2", "8"}) {
    for (const char* shard : {"", "250", "333/50"}) {
      SCOPED_TRACE(std::string("-t ") + threads + " shard " + shard);
      std::string tmp = f.dir.file("tmp" + std::to_string(run++));
      ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
      std::string bam = f.dir.file("hap.bam");
      std::vector<std::string> dw{"-t", threads, "--temp_dir", tmp};
      if (*shard) dw.insert(dw.end(), {"--traverse_param", shard});
      ProcessResult r = f.run(dw, {"--bam_output", bam, f.dir.file("calls.vcf.gz")});
      ASSERT_EQ(r.status, 0) << r.err;
      shell_out("samtools quickcheck " + q(bam));
      // Coordinate-sorted: contigs in header order, positions rising.
      shell_out("samtools view " + q(bam) +
                " | awk '$3 != c { if (seen[$3]++) exit 1; c = $3; p = 0 } $4 < p { exit 1 } { p = $4 }'");
      std::string records = shell_out("samtools view " + q(bam));
      if (reference.empty()) {
        reference = records;
        // Every grid region once: two haplotypes each (25 on chr1, 13 on
        // chr2), and every read once.
        EXPECT_EQ(shell_out("samtools view -c " + q(bam) + " chr1 chr2"), shell_out("samtools view -c " + q(bam)));
        EXPECT_EQ(shell_out("samtools view " + q(bam) + " | grep -c '^HAPLOTYPE'"), "76\n");
        EXPECT_EQ(shell_out("samtools view " + q(bam) + " | grep -v '^HAPLOTYPE' | cut -f1,3 | sort | uniq -d"), "");
        EXPECT_EQ(shell_out("samtools view " + q(bam) + " | grep -v 'ZH:Z:A' | wc -l"), "0\n");
        EXPECT_NE(records.find("r1150_1\t16\tchr1\t1171\t50\t40M\t"), std::string::npos) << records;
        EXPECT_NE(records.find("ZH:Z:A1150_1250_H1\tZR:Z:A1150_1250_H1_R1"), std::string::npos);
        EXPECT_NE(records.find("ZH:Z:A1150_1250_H-1\tZR:Z:A1150_1250_H-1_R3"), std::string::npos);
      }
      EXPECT_EQ(records, reference);
      // The index answers as one samtools builds for the same file.
      std::string copy = f.dir.file("copy.bam");
      shell_out("cp " + q(bam) + " " + q(copy) + " && samtools index " + q(copy));
      for (const char* region : {"chr1:1-300", "chr1:990-1010", "chr1:2400-2500", "chr2:500-900", "chr2"})
        EXPECT_EQ(shell_out("samtools view " + q(bam) + " " + region), shell_out("samtools view " + q(copy) + " " + region))
            << region;
      // No part file is left behind.
      EXPECT_EQ(shell_out("find " + q(tmp) + " -type f"), "");
    }
  }
}

TEST(CallProbeRun, SetUpErrorsStopTheRunWithTheirMessages) {
  Fixture two({"s1", "s2"});
  std::string dbsnp = two.dir.file("dbsnp.vcf");
  write_file(dbsnp, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=999>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t5\trs1\tA\tC\t.\t.\t.\n");
  shell_out("bgzip -f " + q(dbsnp) + " && tabix -p vcf " + q(dbsnp + ".gz"));
  std::string out = two.dir.file("e.vcf.gz");
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--emit_mode", "gvcf", out}, 255, "CallProbe: Only a single sample is allowed in GVCF emit mode"},
      {{"-d", dbsnp + ".gz", out}, 255,
       "CallProbe: contigs in vcf " + dbsnp + ".gz are not compatible with the reference"},
      {{"--gq_bands", "0-10", out}, 1, "CallProbe: invalid GQ bands 0-10"},
      {{"--annotation", "QD,BOGUS,!NOPE", out}, 1,
       "CallProbe: unknown annotation BOGUS\nCallProbe: unknown annotation NOPE\n"},
      {{"--annotation", "BOGUS", out}, 1, "CallProbe: unknown annotations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join_strings(c.words, ' '));
    ProcessResult r = two.run({"-t", "2"}, c.words);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // one diploid sample: the priors of N = 2 sum above 1 for h = 0.7
  Fixture one;
  ProcessResult r = one.run({"-t", "2"}, {"--snp_heterozygosity", "0.7", one.dir.file("h.vcf.gz")});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("The heterozygosity value is set too high, please reduce it to below 0.666667\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Error: Invalid sum of priors\n"), std::string::npos) << r.err;
}

TEST(CallProbeRun, SplitGroupsAreCheckedAndWrittenPerGroup) {
  Fixture three({"s1", "s2", "s3"});
  std::string split = three.dir.file("split.txt");
  std::string g1 = three.dir.file("g1.vcf");
  write_file(split, "# groups\n\n" + g1 + "\ts1\ts2\n\ts3\n");
  std::string out = three.dir.file("all.vcf.gz");
  ProcessResult r = three.run({"-t", "2"}, {"--split_by_sample", split, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shell_out("bcftools query -l " + q(g1)), "s1\ns2\ns3\n");
  EXPECT_NE(shell_out("bcftools view -H " + q(g1)), "");
  // a sharded traversal writes the output unsplit
  std::string g2 = three.dir.file("g2.vcf");
  write_file(split, g2 + "\ts1\ts2\ts3\n");
  r = three.run({"-t", "2", "--shard", "chr1:1-2500"}, {"--split_by_sample", split, three.dir.file("part.vcf.gz")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(g2));
  // and says so, where a user looks for the group files
  EXPECT_NE(r.err.find("CallProbe: a --shard run writes every sample to " + three.dir.file("part.vcf.gz") +
                       " and no file per sample group; the merge with --split_by_sample writes the groups\n"),
            std::string::npos)
      << r.err;

  struct Case {
    std::string file;
    int status;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"\ts1\n", 1, {"CallProbe: Missing split group name at line 1 in file " + split + "\n",
                     "CallProbe: failed to load split config file " + split}},
      {"a.vcf\ts1\ts2\nb.vcf\ts2\n", 255,
       {"CallProbe: sample name 's2' in both split group 'b.vcf' and 'a.vcf'\n",
        "CallProbe: sample name 's3' not in any split group\n", "CallProbe: split group configuration error"}},
      {"a.vcf\ts1\ts2\ts3\ts9\nc.vcf\n", 255,
       {"CallProbe: empty split group 'c.vcf'\n", "CallProbe: unknown sample name 's9' in split group 'a.vcf'\n",
        "CallProbe: split group configuration error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(split, c.file);
    ProcessResult e = three.run({"-t", "2"}, {"--split_by_sample", split, out});
    EXPECT_EQ(e.status, c.status) << e.err;
    for (const std::string& m : c.messages) EXPECT_NE(e.err.find(m), std::string::npos) << e.err;
  }
}

TEST(CallProbeRun, MergeOfPartialFilesAppendsThemWithAFreshIndex) {
  Fixture f;
  std::string p1 = f.dir.file("p1.vcf.gz"), p2 = f.dir.file("p2.vcf.gz");
  ASSERT_EQ(f.run({"-t", "2", "--shard", "chr1:1-2500"}, {"--emit_mode", "all", p1}).status, 0);
  ASSERT_EQ(f.run({"-t", "2", "--shard", "chr2:1-1300"}, {"--emit_mode", "all", p2}).status, 0);
  std::string out = f.dir.file("merged.vcf.gz");
  ProcessResult r = f.run({"-t", "2"}, {"--merge", out, p1, p2}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string whole = f.dir.file("whole.vcf.gz");
  ASSERT_EQ(f.run({"-t", "2"}, {"--emit_mode", "all", whole}).status, 0);
  EXPECT_EQ(shell_out("bcftools view -H " + q(out)), shell_out("bcftools view -H " + q(whole)));
  std::string copy = f.dir.file("copy.vcf.gz");
  shell_out("cp " + q(out) + " " + q(copy) + " && tabix -f -p vcf " + q(copy));
  for (const char* region : {"chr1:1-400", "chr2:1-1300", "chr1:2000-2500"})
    EXPECT_EQ(shell_out("tabix " + q(out) + " " + region), shell_out("tabix " + q(copy) + " " + region)) << region;
  EXPECT_NE(r.err.find("input file size: " + std::to_string(file_size(p1)) + " " + std::to_string(file_size(p2)) +
                       "\n"),
            std::string::npos)
      << r.err;

  // gVCF partial files cut inside a contig join their edge blocks as one
  // whole run writes them
  std::string g1 = f.dir.file("g1.g.vcf.gz"), g2 = f.dir.file("g2.g.vcf.gz"), gw = f.dir.file("gw.g.vcf.gz");
  ASSERT_EQ(f.run({"-t", "2", "--shard", "chr1:1-1210"}, {"--emit_mode", "gvcf", g1}).status, 0);
  ASSERT_EQ(f.run({"-t", "2", "--shard", "chr1:1211-2500,chr2:1-1300"}, {"--emit_mode", "gvcf", g2}).status, 0);
  ASSERT_EQ(f.run({"-t", "2"}, {"--emit_mode", "gvcf", gw}).status, 0);
  std::string gm = f.dir.file("gm.g.vcf.gz");
  ProcessResult m = f.run({"-t", "2"}, {"--emit_mode", "gvcf", "--merge", gm, g1, g2}, false);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(shell_out("bcftools view -H " + q(gm)), shell_out("bcftools view -H " + q(gw)));
  EXPECT_EQ(gvcf_chain_error(shell_out("bgzip -dc " + q(gm)), f.lengths), "");

  // with split groups, a first partial file without a readable header fails
  std::string split = f.dir.file("split.txt");
  write_file(split, f.dir.file("g.vcf") + "\ts1\n");
  std::string bad = f.dir.file("bad.vcf.gz");
  write_file(bad, "not a vcf\n");
  ProcessResult e = f.run({"-t", "2"}, {"--split_by_sample", split, "--merge", f.dir.file("m2.vcf.gz"), bad, p2}, false);
  EXPECT_NE(e.status, 0);
  EXPECT_NE(e.err.find(bad), std::string::npos) << e.err;
  EXPECT_FALSE(file_exists(f.dir.file("g.vcf")));
}

}  // namespace
