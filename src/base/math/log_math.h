#pragma once
// Base-10 log-space arithmetic of the variant callers: tables of log10(i) and
// log10(i!) built before main, binomial terms, log10-sum-of-powers (exact and
// table-approximated) and normalisation of log10 vectors.

// Makes the log10 tables cover 0..n-1 when they are shorter. It reallocates
// them, so call it only before worker threads read the tables.
void init_log10_tables(int n);

double log10_int(int n);        // NaN for n < 0; log10(0) = -inf
double log10_factorial(int n);  // NaN for n < 0
double log10_binomial_coef(int n, int k);  // NaN when k < 0 or n < k
// log10 of C(n,k) p^k (1-p)^(n-k) with p = 10^log10_p; NaN when
// log10_p > 1e-18 (small positive excesses count as p = 1) or k is outside
// 0..n. Exact at p = 0 (0 for k = 0, else -inf) and p = 1 (0 for k = n,
// else -inf).
double log10_binomial_prob(int n, int k, double log10_p);

// Exact log10 of the sum of 10^x over [first, last); -inf when empty.
double log10_sum_exp(const double* first, const double* last);
// log10(10^a + 10^b) from the correction table: exact to the table step of
// 1e-4 in the difference; terms 8 orders of magnitude smaller are dropped.
double log10_sum_log10(double a, double b);
float log10_sum_log10f(float a, float b);

// In place: with max_only subtract the maximum; else normalise so that the
// values sum to 1, kept as log10 values (keep_log) or turned into linear ones.
void normalize_log10(double* first, double* last, bool keep_log, bool max_only);
