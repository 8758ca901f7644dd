#pragma once
// The order statistics and spread that the whole copy-number family uses:
// medians, percentiles by the (n + 1) position rule with linear
// interpolation, and the sample standard deviation.
#include <vector>

// The copy-number pipeline's diagnostics level (the CNV option "debug"):
// non-zero adds progress lines and debug files, 2 per-element lines, 3 the
// targets per contig. Set once while the algo is built, read afterwards.
extern int cnvDebugLevel;

// Median of the first n values (n >= 1); inPlace leaves them sorted,
// otherwise a copy is sorted.
double calcMedian(double* values, int n, bool inPlace);
double calcMedian(const std::vector<double>& values, int n);

// The p-th percentile of the first n values (n >= 1): position p(n+1)/100
// between the sorted values, p <= 0 the smallest, p >= 100 the largest.
double calcPercentile(double* values, int n, bool inPlace, double percentile);
double calcPercentile(const std::vector<double>& values, int n, double percentile);

// Sample standard deviation (divisor n - 1).
double calcStdDev(const double* values, int n);
