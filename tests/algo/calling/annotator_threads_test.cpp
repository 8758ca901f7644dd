#include <gtest/gtest.h>

#include <thread>

#include "annotator_test_util.h"
#include "base/math/log_math.h"
#include "reads/realigned_read.h"
#include "support/sam_reads.h"

// Annotators are shared by every engine of an algo: the same object used
// from 8 threads at once gives each thread the records one thread gives.
TEST(AnnotatorThreads, SharedAnnotatorsGiveTheSameRecords) {
  init_log10_tables(1024);
  std::vector<std::unique_ptr<Annotator>> annotators;
  for (const char* id : {"AN", "NCC", "MQ0", "GC", "RU", "ExcessHet", "FS", "DP", "BaseQRankSum", "Entropy"})
    annotators.push_back(annotator_for(id));
  annotators.push_back(annotator_for("MBQ", false));
  // reads realigned to two haplotypes, scored for the site's two alleles
  std::string sam = "@SQ\tSN:chr1\tLN:1000\n";
  for (int i = 0; i < 6; ++i)
    sam += "r" + std::to_string(i) + "\t" + (i % 2 ? "16" : "0") + "\tchr1\t" + std::to_string(91 + i) + "\t" +
           std::to_string(20 + 7 * i) + "\t20M\t=\t1\t" + std::to_string(150 + 10 * i) +
           "\tACGTACGTACGTACGTACGT\t" + std::string(20, static_cast<char>('+' + 3 * i)) + "\n";
  samtext::SamReads reads(sam);
  reads.group.sampleIndex = 0;
  std::vector<ReadClip> clips(reads.reads.size());
  std::vector<std::unique_ptr<RealignedRead>> realigned;
  std::vector<double> lk;
  for (size_t i = 0; i < clips.size(); ++i) {
    clips[i].read = reads.reads[i].get();
    clips[i].eoff = 20 - static_cast<int>(i % 3);
    realigned.push_back(std::make_unique<RealignedRead>(clips[i], reads.reads[i]->pos, Cigar{20u << 4},
                                                        static_cast<int>(i % 2), false));
    clips[i].read = realigned.back().get();
    lk.insert(lk.end(), {i < 3 ? 0.0 : -4.0, i < 3 ? -4.0 : 0.0});
  }
  std::vector<std::unique_ptr<AnnotSite>> sites;
  for (int k = 0; k < 12; ++k) {
    sites.push_back(std::make_unique<AnnotSite>("A", std::vector<std::string>{k % 2 ? "AT" : "G"}, 12));
    AnnotSite& s = *sites.back();
    s.setWindow("GATTTACGT", 98);
    for (int i = 0; i < 12; ++i) s.call(i, {2 - (i + k) % 3, (i + k) % 3}, {-1.0 * (i % 2), -0.5, -2.0});
    s.ac.mleCounts = {k};
    if (k % 3) {
      s.ctx.readClips = &clips;
      s.ctx.readLikelihoods = lk.data();
    }
  }
  auto runAll = [&](std::vector<std::string>& out) {
    for (auto& s : sites) {
      VCFRecord rec;
      for (auto& a : annotators) a->annotate(rec, s->ctx);
      std::string text;
      for (auto& a : annotators) text += info_text(rec, *a) + "|";
      for (const auto& [sample, fields] : rec.format)
        for (const auto& [key, values] : fields)
          for (const auto& v : values) text += sample + ":" + key + "=" + v + "|";
      out.push_back(text);
    }
  };
  std::vector<std::string> one;
  runAll(one);
  std::vector<std::vector<std::string>> many(8);
  std::vector<std::thread> threads;
  for (auto& m : many) threads.emplace_back([&] { runAll(m); });
  for (auto& t : threads) t.join();
  for (const auto& m : many) EXPECT_EQ(m, one);
  EXPECT_NE(one[0].find("ExcessHet="), std::string::npos);
  for (const char* field : {"BaseQRankSum=", "Entropy=", "s1:MBQ="})
    EXPECT_NE(one[1].find(field), std::string::npos) << field;
}
