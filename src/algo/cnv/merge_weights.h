#pragma once
// The statistics that decide which neighbour absorbs a middle segment: the
// shift of one sample against another (Hodges-Lehmann), the two-sample
// Kolmogorov-Smirnov distance, and the weights made from them and from the
// gaps between the segments.
#include <utility>
#include <vector>

#include "algo/cnv/allelic_fraction.h"

// The nearer neighbour weighs more: (gR, gL) / (gL + gR) with
// gL = M.start + 1 - L.end and gR = R.start + 1 - M.end.
MergeWeights gapMergeWeights(const Segment& L, const Segment& M, const Segment& R);
// The neighbour whose shift from Y is smaller weighs more; one of the two
// takes all when Y lies above or below both.
MergeWeights shiftMergeWeights(const std::vector<double>& X, const std::vector<double>& Y,
                               const std::vector<double>& Z);
// The median of every difference x - y (both lists non-empty).
double hodgesLehmannShift(const std::vector<double>& X, const std::vector<double>& Y);
// The largest distance between the two empirical distribution functions,
// each value looked up in the other list by a binary search whose hit at a
// run of equal values is wherever the search lands first.
double ksStatistic(std::vector<double> X, std::vector<double> Y);
// (alt / depth, depth); RuntimeError "Failed to estimate Alt allele
// fraction." without reads.
std::pair<double, double> altFraction(int refCount, int altCount);
