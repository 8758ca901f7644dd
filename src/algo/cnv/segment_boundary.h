#pragma once
// The early-stopping boundary of the segmentation's permutation tests: for
// each number of exceedances seen so far, the permutation count at which the
// test may stop and declare the change significant, with the chance of a
// wrong early stop held near eta (the sequential boundary of the hybrid
// circular binary segmentation). Row j (j = 1 ... floor(nperm alpha) + 1)
// holds j entries and starts at index j(j - 1)/2.
#include <cstdint>
#include <vector>

// Fills the j entries of one row for the level e; returns the row's
// exceedance probability.
double fillBoundaryRow(int nperm, int j, int* row, double e);
// Bisection in (lo, hi] for the fewest draws whose hypergeometric
// probability of at most x of r marked items out of N is <= e.
int searchBoundary(int lo, int hi, int r, int N, int x, double e);
// The whole table for these options.
std::vector<int32_t> computeBoundaryTable(int nperm, double alpha, double eta);

// The process-wide table that the permutation tests read. Built for the
// options of the segmentation being prepared; another object prepared with
// other options rebuilds it, since a larger nperm * alpha would index past a
// smaller table. Segmentation runs on one thread at a time: no lock.
const std::vector<int32_t>& segmentationBoundary();
bool boundaryBuiltFor(int nperm, double alpha, double eta);
void buildSegmentationBoundary(int nperm, double alpha, double eta);
