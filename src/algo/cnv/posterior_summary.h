#pragma once
// What the copy-number models report of a parameter's Markov-chain draws:
// the posterior mode (the top of a kernel density estimate), the narrowest
// credible interval and the deciles; the inverse-variance combination of two
// neighbouring segments' summaries, and the test of whether two summaries
// are close enough for their segments to merge.
#include <array>
#include <cstddef>
#include <vector>

struct PosteriorSummary {
  double mode = 0;
  double lower = 0;
  double upper = 0;
  std::array<double, 9> deciles{};  // the 10th, 20th, ..., 90th percentiles
};

// alpha is the mass left outside the interval. InvalidArgument for no draws
// or alpha outside (0, 1). NaN draws give NaN mode and ends; a single draw
// is its own mode and interval.
PosteriorSummary computePosteriorSummary(const std::vector<double>& samples, double alpha);
// InvalidArgument for no draws.
void computeDeciles(PosteriorSummary& summary, const std::vector<double>& samples);
// The inverse-variance mean of the two modes, half-widths taken as standard
// deviations; a side with a NaN mode gives way to the other whole, and a
// side of zero width is exact and wins (both exact: their mean). The
// deciles of a combination are NaN: nothing reads them before a refit.
PosteriorSummary mergePosteriorSummaries(const PosteriorSummary& first, const PosteriorSummary& second);
// True when either mode is NaN or the modes lie closer than widthFactor
// times either interval's width.
bool isSimilarSummary(const PosteriorSummary& a, const PosteriorSummary& b, double widthFactor);
// One summary per segment of a chain whose every draw holds one value per
// segment (segment s takes the s-th value of every draw, in chain order).
std::vector<PosteriorSummary> perSegmentPosteriorSummaries(const std::vector<std::vector<double>>& chain,
                                                           size_t segments, double alpha);
