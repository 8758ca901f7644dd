// Features of a record's neighbours in its batch, the batch-wide DB_present,
// the mirror image of a two-ALT record and the trainer's line order.
//
// The window sums are fixed-point 32-bit integers, as the models were
// trained on them: a value enters as (value * 1000) * 1000 truncated to 32
// bits, or INT32_MIN when that is out of range or NaN, and the sums wrap
// modulo 2^32. Both are done explicitly here (unsigned sums, a checked
// conversion) so that no conversion or overflow is undefined.
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "algo/vmodel/dna_model_data.h"

namespace {

constexpr int kMissing = DNAModelData::kMissing;
constexpr int kNearest = 1000;  // farthest previous or next line that counts

// Truncation toward zero to 32 bits; NaN and out-of-range values give
// INT32_MIN, as the processor's truncating conversion does.
int32_t truncate32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t fixed_point(double v) { return static_cast<uint32_t>(truncate32(v * 1000 * 1000)); }

void previous_and_next(std::vector<DNAModelData::Record>& batch) {
  const size_t n = batch.size();
  for (size_t k = 0; k < n; ++k) {
    DNAModelData::Record& r = batch[k];
    double distBefore = kMissing, distAfter = kMissing;
    double mqPrev = kMissing, mqAfter = kMissing, qualPrev = kMissing, qualAfter = kMissing;
    auto side = [&](const DNAModelData::Record& o, int distance, double& dist, double& mq, double& qual) {
      if (distance > kNearest) return;
      dist = distance;
      const int32_t oMq = truncate32(o.MQ), oQual = truncate32(o.QUAL);
      if (oMq != kMissing) mq = r.MQ - oMq;
      if (oQual != kMissing) qual = r.QUAL - oQual;
    };
    if (k > 0) side(batch[k - 1], r.pos - batch[k - 1].pos, distBefore, mqPrev, qualPrev);
    if (k + 1 < n) side(batch[k + 1], batch[k + 1].pos - r.pos, distAfter, mqAfter, qualAfter);
    r.pos_dist_mean = (distBefore + distAfter) * 0.5;
    r.mq_diff_mean = (mqPrev + mqAfter) * 0.5;
    r.mq_prev_diff_r = mqPrev / r.MQ;
    r.mq_after_diff_r = mqAfter / r.MQ;
    r.qual_prev_diff_r = qualPrev / r.QUAL;
    r.qual_after_diff_r = qualAfter / r.QUAL;
  }
}

// The six running sums of one window.
struct WindowSums {
  uint32_t qual = 0, mq = 0, nbq = 0, gq = 0, endDist = 0, adDiff = 0;

  void add(const DNAModelData::Record& r, int sign) {
    const uint32_t s = static_cast<uint32_t>(sign);
    qual += s * fixed_point(r.QUAL);
    mq += s * fixed_point(r.MQ);
    nbq += s * fixed_point(r.NBQ);
    gq += s * static_cast<uint32_t>(r.GQ);
    endDist += s * fixed_point(r.ReadPosEndDist);
    adDiff += s * fixed_point(r.AD_diff_DP);
  }
};

double fixed_mean(uint32_t sum, double n) { return static_cast<int32_t>(sum) / n / 1000 / 1000; }

struct MeanFields {
  int DNAModelData::Record::*count;
  double DNAModelData::Record::*qual;
  double DNAModelData::Record::*mq;
  double DNAModelData::Record::*nbq;
  double DNAModelData::Record::*gq;
  double DNAModelData::Record::*endDist;
  double DNAModelData::Record::*adDiff;
};

void window_pass(std::vector<DNAModelData::Record>& batch, int w, const MeanFields& f) {
  using R = DNAModelData::Record;
  const size_t n = batch.size();
  size_t back = 0, front = 0;
  WindowSums sums;
  for (size_t k = 0; k < n; ++k) {
    const int c = batch[k].pos;
    const int lo = c < w ? 0 : c - w;
    while (front < n && batch[front].pos <= c + w) sums.add(batch[front++], 1);
    while (back < front && batch[back].pos < lo) sums.add(batch[back++], -1);
    R& r = batch[k];
    const double count = static_cast<double>(front - back);
    r.*f.count = static_cast<int>(front - back) - 1;
    if (!f.qual) continue;
    r.*f.qual = fixed_mean(sums.qual, count);
    r.*f.mq = fixed_mean(sums.mq, count);
    r.*f.nbq = fixed_mean(sums.nbq, count);
    r.*f.gq = static_cast<int32_t>(sums.gq) / count;
    r.*f.endDist = fixed_mean(sums.endDist, count);
    r.*f.adDiff = fixed_mean(sums.adDiff, count);
  }
}

}  // namespace

void DNAModelData::setDbPresent(std::vector<Record>& batch, int value) {
  for (Record& r : batch) r.DB_present = value;
}

void DNAModelData::addNeighborhoodFeatures(std::vector<Record>& batch) {
  previous_and_next(batch);
  using R = Record;
  window_pass(batch, 20, {&R::NB_20, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  window_pass(batch, 100,
              {&R::NB_100, &R::NB_QUAL_MEAN_100, &R::NB_MQ_MEAN_100, &R::NB_NBQ_MEAN_100, &R::NB_GQ_MEAN_100,
               &R::NB_ReadPosEndDist_MEAN_100, &R::NB_AD_diff_DP_MEAN_100});
  window_pass(batch, 200,
              {&R::NB_200, &R::NB_QUAL_MEAN_200, &R::NB_MQ_MEAN_200, &R::NB_NBQ_MEAN_200, &R::NB_GQ_MEAN_200,
               &R::NB_ReadPosEndDist_MEAN_200, &R::NB_AD_diff_DP_MEAN_200});
  window_pass(batch, 1000,
              {&R::NB_1000, &R::NB_QUAL_MEAN_1000, &R::NB_MQ_MEAN_1000, &R::NB_NBQ_MEAN_1000, &R::NB_GQ_MEAN_1000,
               &R::NB_ReadPosEndDist_MEAN_1000, &R::NB_AD_diff_DP_MEAN_1000});
}

bool DNAModelData::mirrorRecord(Record& r) const {
  if (mirror == 0 || r.ploidy != 2 || r.altCount != 2) return false;
  if (mirror == 1 && (r.type != 1 || r.ruText.empty())) return false;
  const size_t comma = r.altText.find(',');
  assert(comma != std::string::npos);
  std::swap(r.alt1, r.alt2);
  r.altText = r.altText.substr(comma + 1) + "," + r.altText.substr(0, comma);
  std::swap(r.AD_1, r.AD_2);
  std::swap(r.AD_1_r, r.AD_2_r);
  std::swap(r.RPA_1, r.RPA_2);
  std::swap(r.RPA_1_d, r.RPA_2_d);
  std::swap(r.PL_1, r.PL_3);
  std::swap(r.PL_2, r.PL_5);
  std::swap(r.PL_1_r, r.PL_3_r);
  std::swap(r.PL_2_r, r.PL_5_r);
  derivePairs(r);
  return true;
}

bool taggedLineLess(const std::pair<int, const VCFCache::Event*>& a,
                    const std::pair<int, const VCFCache::Event*>& b) {
  const VCFCache::Event& x = *a.second;
  const VCFCache::Event& y = *b.second;
  if (x.start != y.start) return x.start < y.start;
  if (x.end != y.end) return x.end < y.end;
  if (a.first != b.first) return a.first < b.first;
  return std::string_view(x.column(2), x.columnLength(2)) < std::string_view(y.column(2), y.columnLength(2));
}
