#pragma once
// Accumulators that recombine the raw annotation values of many gVCF
// records into the value of one joint record: sums, medians, per-allele
// sums and per-allele value histograms. The texts they read and write are
// the raw forms the annotators put into gVCFs.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/annotator.h"

// One number per record; the sum is written as an integer while every input
// was all digits.
class SumRawData : public Annotator::RawData {
 public:
  explicit SumRawData(std::string id) : RawData(std::move(id)) {}
  void clear() override;
  [[nodiscard]] bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) override;
  [[nodiscard]] bool output(std::string& key, std::string& value) override;

  int32_t mode = -1;  // -1 nothing yet, 1 all digits so far, 0 otherwise
  double total = 0;

 private:
  bool any_ = false;
};

// One number per record; the output is the upper median.
class MedianRawData : public Annotator::RawData {
 public:
  explicit MedianRawData(std::string id) : RawData(std::move(id)) {}
  void clear() override;
  [[nodiscard]] bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) override;
  [[nodiscard]] bool output(std::string& key, std::string& value) override;

  int32_t mode = -1;
  std::vector<double> values;
};

// Per allele dim numbers ("a,b|c,d"), summed into the site's allele order.
template <class T>
class ASSumRawData : public Annotator::RawData {
 public:
  ASSumRawData(std::string id, int32_t dim) : RawData(std::move(id)), dim(dim) {}
  void clear() override { values.clear(); }
  [[nodiscard]] bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) override;
  [[nodiscard]] bool output(std::string& key, std::string& value) override;

  int32_t dim;
  std::vector<T> values;  // dim per output allele, allele-major
};

// Per allele a histogram of value,count pairs ("v,c,v,c|v,c").
class ASKVRawData : public Annotator::RawData {
 public:
  explicit ASKVRawData(std::string id) : RawData(std::move(id)) {}
  void clear() override { values.clear(); }
  [[nodiscard]] bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) override;
  [[nodiscard]] bool output(std::string& key, std::string& value) override;

  std::vector<std::map<int, int>> values;
};

// For keys that no registered builder serves.
std::unique_ptr<Annotator::RawData> createMedianRawData(const char* id);
