#include <gtest/gtest.h>

#include <thread>

#include "annotator_test_util.h"
#include "base/math/log_math.h"

// Annotators are shared by every engine of an algo: the same object used
// from 8 threads at once gives each thread the records one thread gives.
TEST(AnnotatorThreads, SharedAnnotatorsGiveTheSameRecords) {
  init_log10_tables(1024);
  std::vector<std::unique_ptr<Annotator>> annotators;
  for (const char* id : {"AN", "NCC", "MQ0", "GC", "RU", "ExcessHet", "FS", "DP"})
    annotators.push_back(annotator_for(id));
  std::vector<std::unique_ptr<AnnotSite>> sites;
  for (int k = 0; k < 12; ++k) {
    sites.push_back(std::make_unique<AnnotSite>("A", std::vector<std::string>{k % 2 ? "AT" : "G"}, 12));
    AnnotSite& s = *sites.back();
    s.setWindow("GATTTACGT", 98);
    for (int i = 0; i < 12; ++i) s.call(i, {2 - (i + k) % 3, (i + k) % 3}, {-1.0 * (i % 2), -0.5, -2.0});
    s.ac.mleCounts = {k};
  }
  auto runAll = [&](std::vector<std::string>& out) {
    for (auto& s : sites) {
      VCFRecord rec;
      for (auto& a : annotators) a->annotate(rec, s->ctx);
      std::string text;
      for (auto& a : annotators) text += info_text(rec, *a) + "|";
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
}
