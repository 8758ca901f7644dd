#pragma once
// The probability threshold that decides which ALT alleles pass: an allele
// whose combined error probability is at most the threshold passes. It is
// chosen once, from the combined probabilities of the last learning pass.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "genome/locus.h"

class ThresholdSelector {
 public:
  enum Strategy : int32_t { kConstant = 0, kFScore = 1, kPrecision = 2 };

  ThresholdSelector(int32_t strategy, double fScoreBeta, double maxFpRate, double threshold)
      : strategy(strategy), fScoreBeta(fScoreBeta), maxFpRate(maxFpRate), threshold(threshold) {}

  void add(const std::string& contig, uint32_t position, double probability) {
    probabilities[contig].emplace(position, probability);
  }
  // Appends the entries `other` holds for each contig of the list, in list
  // order; entries at the same position are all kept.
  void merge(const ThresholdSelector& other, const std::vector<Contig>& contigs);
  // The same, moving the other selector's entries instead of copying them.
  void merge(ThresholdSelector&& other, const std::vector<Contig>& contigs);
  // Sets `threshold` from the gathered probabilities of the listed contigs;
  // without any, the threshold stays as it is.
  void select(const std::vector<Contig>& contigs);

  int32_t strategy;
  double fScoreBeta;  // weight of recall against precision
  double maxFpRate;   // largest expected false-discovery rate of the passing alleles
  double threshold;
  std::map<std::string, std::multimap<uint32_t, double>> probabilities;
};

// The cut of ascending probabilities that maximises the F score with recall
// weighted by beta squared: 1.0 when every allele should pass, 0 for an
// empty list.
double fScoreThreshold(const std::vector<double>& sorted, double beta);
// The largest cut whose mean probability (the expected false-discovery
// rate of the passing alleles) stays within maxFpRate: 1.0 when all do, 0
// when not even the first does.
double precisionThreshold(const std::vector<double>& sorted, double maxFpRate);
