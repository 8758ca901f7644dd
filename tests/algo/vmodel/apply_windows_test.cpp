// A model applied window by window, as the shard engines and the streamer
// apply it: the records written must not depend on the window size or on
// how many threads score the windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "algo/vmodel/dna_model_apply.h"
#include "algo/vmodel/vmodel_model_util.h"
#include "algo/vmodel/vmodel_test_util.h"
#include "support/process.h"
#include "support/temp_file_test_util.h"
#include "vcf/vcf_writer.h"

using nlohmann::json;

namespace {

// Bases a window's record list reaches past both of its ends. The margin records belong to
// neighbouring windows, so a window gets to see them but must not write them.
constexpr Locus kMargin = 1000;

struct Contig {
  std::string name;
  Locus length;
  ParsedLines lines;
};

// Seeded records every few hundred bases: SNPs (het, hom, two ALTs), an
// INDEL now and then, and a few without QUAL.
void makeLines(Contig& c, std::mt19937& rng) {
  // First position is 1 to 200. The draws come from one generator shared by both contigs, so an
  // added or dropped draw changes every record after it.
  Locus pos = 1 + rng() % 200;
  while (pos < c.length) {
    const int gq = static_cast<int>(rng() % 99);
    const int ad = 2 + static_cast<int>(rng() % 30);
    const unsigned kind = rng() % 10;
    std::string qual = std::to_string(10 + rng() % 900) + "." + std::to_string(rng() % 100);
    if (rng() % 25 == 0) qual = ".";
    std::string ref = "A", alt = "G", gt = "0/1", adText = std::to_string(ad) + "," + std::to_string(ad / 2);
    std::string pl = "40,0," + std::to_string(gq * 3);
    if (kind < 2) gt = "1/1";
    // With two ALTs there are three alleles, so AD needs three values and PL six, in the order
    // 0/0, 0/1, 1/1, 0/2, 1/2, 2/2. The zero in fifth place belongs to 1/2, the genotype written.
    if (kind == 2) {
      alt = "G,T";
      gt = "1/2";
      adText = "0," + std::to_string(ad) + "," + std::to_string(ad / 3);
      pl = "90,40,30,60,0,70";
    }
    if (kind == 3) ref = "AT";
    c.lines.add(c.name + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t" + qual + "\t.\tDP=" +
                std::to_string(ad * 2) + ";MQ=" + std::to_string(40 + rng() % 21) + "\tGT:AD:DP:GQ:PL\t" + gt + ":" +
                adText + ":" + std::to_string(ad * 2) + ":" + std::to_string(gq) + ":" + pl);
    // The step is 20 to 419 bases, so positions strictly rise and no two records share a start.
    pos += 20 + rng() % 400;
  }
}

class ApplyWindows : public TempFileTest {
 protected:
  void SetUp() override {
    std::mt19937 rng(62);
    contigs_.push_back({"chr1", 60000, {}});
    contigs_.push_back({"chr2", 25000, {}});
    // Lines are parsed only after both contigs are in the vector, so its growth never moves a
    // contig that already holds records.
    for (Contig& c : contigs_) makeLines(c, rng);
    header_ = vmodel_header("\tFORMAT\ts1",
                            "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
                            "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"m\">\n");
    // Used only to resolve the default feature lists into columns, so that the trees can name QUAL
    // and GQ by position.
    DNAModelData names;
    names.setModel(20220301, {}, DNAModelData::defaultSnpFeatures(), DNAModelData::defaultIndelFeatures());
    auto column = [](const std::vector<DNAModelData::FeatureColumn>& cols, const char* name) {
      return static_cast<int>(std::find_if(cols.begin(), cols.end(), [&](const auto& c) { return c.name == name; }) -
                              cols.begin());
    };
    // Over QUAL and GQ: reference below QUAL 200, calls above; GQ moves the
    // heterozygous class.
    json doc{{"model_ID", ""}, {"algo_name", "Ferrovan"}, {"algo_param", ""}, {"model_version", 20220301}};
    doc["SNP_model"] = class_model_text(static_cast<int>(names.snpColumns.size()), column(names.snpColumns, "QUAL"),
                                        200, {0.7, 0.1, 0.1, 0.1}, {0.1, 0.3, 0.4, 0.2},
                                        column(names.snpColumns, "GQ"), 50);
    doc["INDEL_model"] = class_model_text(static_cast<int>(names.indelColumns.size()),
                                          column(names.indelColumns, "QUAL"), 300, {0.6, 0.2, 0.1, 0.1},
                                          {0.1, 0.5, 0.3, 0.1}, column(names.indelColumns, "GQ"), 30);
    const std::string path = dir_.file("model.model");
    write_model_doc(path, doc);
    model_.load(path, header_, "DNAModelApply");
    // The ploidy comes from a real record and needs the loaded model data, so it is set after load
    // and before any predictor is made.
    model_.ploidy = DNAModelApply::getPloidy(*contigs_[0].lines.views()[0], header_, model_.data, "DNAModelApply");
  }

  // The data lines written by windows of `size` bases scored on `threads`
  // threads, each window into its own piece, joined in genome order.
  std::string apply(Locus size, int threads) {
    struct Window {
      const Contig* contig;
      Locus begin, end;
      std::string path;
    };
    // Genome order, which the joined text follows. 1000-base windows give 60 + 25 = 85 pieces;
    // 10000-base ones give 6 + 3 = 9, the last cut to 20000-25000 by the contig's end.
    std::vector<Window> windows;
    for (const Contig& c : contigs_)
      for (Locus b = 0; b < c.length; b += size)
        windows.push_back({&c, b, std::min(c.length, b + size),
                           dir_.file("w" + std::to_string(size) + "_" + std::to_string(threads) + "_" +
                                     std::to_string(windows.size()) + ".vcf")});
    const std::string name = "DNAModelApply";
    auto work = [&](int t) {
      // Each thread has its own predictor, while header and model are shared by pointer. The
      // predictor serves many windows, so nothing it keeps from one may change the next.
      DNAModelApply::Predictor predictor(&name, &header_, &model_);
      // Thread t takes windows t, t + threads and so on: of 85 windows on 8 threads, thread 0
      // scores 0, 8, up to 80. No window is scored twice and no lock is needed.
      for (size_t i = static_cast<size_t>(t); i < windows.size(); i += static_cast<size_t>(threads)) {
        const Window& w = windows[i];
        std::vector<const VCFEvent*> records;
        // For the window 5000-6000 this takes records that end after 4000 and start before 7000.
        for (const VCFEvent* ev : w.contig->lines.views())
          if (ev->end + kMargin > w.begin && ev->start < w.end + kMargin) records.push_back(ev);
        std::vector<DNAModelApply::Prediction> out;
        predictor.predict(w.contig->name.c_str(), w.begin, w.end, records, out);
        VCFWriter writer("piece", GenomeIndex::Param{"vcf", false, false, false});
        writer.open(w.path.c_str());
        writer.beginContig(w.contig->name.c_str());
        predictor.writeRecords(writer, records, out);
        writer.close();
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
    // The pieces may be read only once every thread has closed its files.
    for (std::thread& t : pool) t.join();
    std::string text;
    for (const Window& w : windows) text += read_file(w.path);
    return text;
  }

  std::vector<Contig> contigs_;
  VCFHeader header_;
  DNAModelApply::Model model_;
};

TEST_F(ApplyWindows, WindowSizesAndThreadsWriteTheSameRecords) {
  const std::string small = apply(1000, 1);
  size_t records = 0;
  for (const Contig& c : contigs_) records += c.lines.views().size();
  // Pieces carry no header, so lines equal records: a margin record written twice, or one lost at
  // a window edge, breaks the count.
  EXPECT_EQ(static_cast<size_t>(std::count(small.begin(), small.end(), '\n')), records);
  EXPECT_NE(small.find("MLrejected"), std::string::npos);
  EXPECT_NE(small.find("\t.\tDP="), std::string::npos);  // some calls kept
  EXPECT_EQ(apply(10000, 1), small);
  EXPECT_EQ(apply(1000, 8), small);

  VCFHeader out = header_;
  DNAModelApply::addHeaderLines(out, model_, "DNAModelApply", "\"driver --algo DNAModelApply out.vcf\"");
  const std::string path = write("applied.vcf", out.text() + small);
  // The skip comes after the window and thread comparisons, so those still count on a machine
  // without bcftools.
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools missing";
  const ProcessResult view = run_process({"bcftools", "view", "-H", path});
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(static_cast<size_t>(std::count(view.out.begin(), view.out.end(), '\n')), records);
}

}  // namespace
