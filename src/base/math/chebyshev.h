#pragma once
// Chebyshev series in the FNLIB conventions (the first coefficient counts
// half), as used by the digamma routine.

// The series of n terms at x in [-1, 1] by the Clenshaw recurrence. Reports
// n <= 0 (result 0) and n > 1000 at level 0.
double DCSEVL(const double* coefs, long n, double x);

// How many leading terms keep the neglected tail (the sum of the magnitudes
// of the dropped coefficients) within eta. Reports n < 1 and an eta that the
// full series cannot meet at level 0.
long DINITS(const double* coefs, long n, double eta);
