#pragma once
// The genotype model's view of a VCF line. Every model this toolkit trains or
// applies sees a line only through DNAModelData::Record and its 82 feature
// values: the values, their missing-value sentinels (-999, NaN for a missing
// QUAL) and the category codes are the contract a model file is trained on,
// so they are computed here once for the predictor and the trainer alike.
//
// Order of work on one batch (the lines of one contig in genome order):
// extractRecord per line (type -1 lines are dropped), setDbPresent,
// addNeighborhoodFeatures, then per record encodeRecord and its row; a
// successful mirrorRecord is followed by a second encodeRecord and row.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vcf/vcf_cache.h"

class VCFHeader;

// The 82 feature names, index 0 first; one list drives both the names and the
// value array, so the two cannot drift apart.
#define QM_VMODEL_FEATURES(X)                                                                               \
  X(QUAL) X(MQRankSum) X(FS) X(MQ) X(MQ0) X(SOR) X(DP) X(QD) X(NBQ) X(GQ) X(Entropy) X(ReadPosEndDist) X(AC) \
  X(DB) X(REF) X(ALT) X(AD_0) X(AD_2) X(PL_1) X(PL_2) X(PL_3) X(PL_1_r) X(PL_5_r) X(PLdiffOverDP)            \
  X(DPdiffratio) X(AD_1_r) X(AD_2_r) X(AD_diff_DP) X(PL_12_diff_r) X(AD_12_diff) X(PL_12_diff_DP)           \
  X(MQ_by_NBQ) X(MQRS_by_DP) X(UDP_r) X(GQ_by_DP) X(PL_34_diff_r) X(PL_35_diff_r) X(PL_01_diff)             \
  X(PL_02_diff) X(PL_23_diff_DP) X(PL_13_diff_DP) X(mq_prev_diff_r) X(mq_after_diff_r) X(pos_dist_mean)     \
  X(mq_diff_mean) X(qual_prev_diff_r) X(qual_after_diff_r) X(UDP_diff) X(GC) X(NB_20) X(NB_100) X(NB_200)   \
  X(NB_1000) X(NB_QUAL_MEAN_100) X(NB_QUAL_MEAN_200) X(NB_QUAL_MEAN_1000) X(NB_MQ_MEAN_100)                 \
  X(NB_MQ_MEAN_200) X(NB_MQ_MEAN_1000) X(NB_NBQ_MEAN_100) X(NB_NBQ_MEAN_200) X(NB_NBQ_MEAN_1000)            \
  X(NB_GQ_MEAN_100) X(NB_GQ_MEAN_200) X(NB_GQ_MEAN_1000) X(NB_ReadPosEndDist_MEAN_100)                      \
  X(NB_ReadPosEndDist_MEAN_200) X(NB_ReadPosEndDist_MEAN_1000) X(NB_AD_diff_DP_MEAN_100)                    \
  X(NB_AD_diff_DP_MEAN_200) X(NB_AD_diff_DP_MEAN_1000) X(REF_ALT_inter) X(AC_MLEAF_inter) X(RU_A_r)         \
  X(RU_C_r) X(RU_G_r) X(RU_T_r) X(RU) X(RPA_0) X(RPA_1_d) X(RPA_2_d) X(DB_present)

class DNAModelData {
 public:
  static constexpr int kFeatureCount = 82;
  static constexpr int kMissing = -999;
  using FeatureArray = std::array<double, kFeatureCount>;

  // One VCF line's features. Zero-initialised: the fields that extraction and
  // encoding never write for a record's type (an INDEL's REF_ALT_inter and
  // AC_MLEAF_inter, an SNP's RU values) stay 0. A plain value type.
  struct Record {
    int DB_present = 0;
    int label = 0;
    int type = 0;  // 0 SNP, 1 INDEL, -1 not usable
    int ploidy = 0;
    int pos = 0;
    int altCount = 0;
    int alt1 = 0, alt2 = 0;
    double QUAL = 0, MQRankSum = 0, FS = 0, MQ = 0, SOR = 0;
    int DP = 0, MQ0 = 0;
    double QD = 0, NBQ = 0;
    int GQ = 0, sampleDP = 0, UDP = 0;
    bool dbFlag = false, gvcf = false;
    double ReadPosEndDist = 0, Entropy = 0;
    std::string acText, mleafText, refText, altText, ruText, refAltText, acMleafText;
    int AD_0 = 0, AD_1 = 0, AD_2 = 0;
    int PL_0 = 0, PL_1 = 0, PL_2 = 0, PL_3 = 0, PL_4 = 0, PL_5 = 0;
    double PL_1_r = 0, PL_2_r = 0, PL_3_r = 0, PL_4_r = 0, PL_5_r = 0;
    double PLdiff = 0, PLdiffOverDP = 0, DPdiffratio = 0, AD_1_r = 0, AD_2_r = 0, AD_diff_DP = 0,
           PL_12_diff_r = 0, PL_12_diff_DP = 0, PL_23_diff_DP = 0, PL_13_diff_DP = 0;
    int AD_12_diff = 0;
    double MQ_by_NBQ = 0, MQRS_by_DP = 0, UDP_r = 0, GQ_by_DP = 0, PL_34_diff_r = 0, PL_35_diff_r = 0;
    int PL_01_diff = 0, PL_02_diff = 0, UDP_diff = 0;
    double mq_prev_diff_r = 0, mq_after_diff_r = 0, pos_dist_mean = 0, mq_diff_mean = 0, qual_prev_diff_r = 0,
           qual_after_diff_r = 0;
    int NB_20 = 0, NB_100 = 0, NB_200 = 0, NB_1000 = 0;
    double NB_QUAL_MEAN_100 = 0, NB_QUAL_MEAN_200 = 0, NB_QUAL_MEAN_1000 = 0, NB_MQ_MEAN_100 = 0,
           NB_MQ_MEAN_200 = 0, NB_MQ_MEAN_1000 = 0, NB_NBQ_MEAN_100 = 0, NB_NBQ_MEAN_200 = 0,
           NB_NBQ_MEAN_1000 = 0, NB_GQ_MEAN_100 = 0, NB_GQ_MEAN_200 = 0, NB_GQ_MEAN_1000 = 0,
           NB_ReadPosEndDist_MEAN_100 = 0, NB_ReadPosEndDist_MEAN_200 = 0, NB_ReadPosEndDist_MEAN_1000 = 0,
           NB_AD_diff_DP_MEAN_100 = 0, NB_AD_diff_DP_MEAN_200 = 0, NB_AD_diff_DP_MEAN_1000 = 0;
    int ruLength = 0;
    double RU_A_r = 0, RU_C_r = 0, RU_G_r = 0, RU_T_r = 0;
    int RPA_0 = 0, RPA_1 = 0, RPA_2 = 0, RPA_1_d = 0, RPA_2_d = 0;
    int AC = 0, DB = 0, REF = 0, ALT = 0, AC_MLEAF_inter = 0, REF_ALT_inter = 0, RU = 0;
    double GC = 0;
  };

  // A category table: a code is the position of a value's first occurrence;
  // a value outside the table gets one past the last code.
  template <class T>
  class Encoder {
   public:
    explicit Encoder(std::vector<T> list) : categories(std::move(list)) {
      for (size_t i = 0; i < categories.size(); ++i) index.emplace(categories[i], static_cast<int>(i));
    }
    virtual ~Encoder() = default;
    int code(const T& value) const {
      auto it = index.find(value);
      return it == index.end() ? static_cast<int>(index.size()) : it->second;
    }
    std::vector<T> categories;
    std::map<T, int> index;
  };

  struct SnpEncoders {
    Encoder<std::string> AC;
    Encoder<bool> DB;
    Encoder<std::string> REF, ALT, REF_ALT_inter, AC_MLEAF_inter;
  };
  struct IndelEncoders {
    Encoder<std::string> AC;
    Encoder<bool> DB;
    Encoder<std::string> REF, ALT, RU;
  };

  // One column of a model's row: the feature's name, its index into the
  // feature value array, and whether the model treats it as a category.
  struct FeatureColumn {
    std::string name;
    int index = 0;
    bool categorical = false;
  };

  DNAModelData();

  // Sets the version, the mirror mode and both column lists from a model (or
  // the trainer's run). A name outside the 82 features throws
  // InvalidArgument; the column lists already completed stay.
  void setModel(uint64_t modelVersion, const std::map<std::string, std::string>& params,
                const std::vector<std::string>& snpFeatures, const std::vector<std::string>& indelFeatures);

  // Fills the fields that come from one parsed line, read straight from its
  // text (no per-key copies). The first sample of the header is the one read. Throws InvalidArgument for a GT allele number without a
  // slot and for an INFO or FORMAT value that is not a number.
  void extractRecord(const VCFCache::Event& line, const VCFHeader& header, Record& record) const;
  // Writes the categorical codes (and, for an INDEL, the repeat-unit values).
  void encodeRecord(Record& record) const;
  // The 82 feature names in order (the object's featureNames is a copy).
  static const std::vector<std::string>& allFeatureNames();
  // The 82 values in feature order, ints and codes as doubles.
  static FeatureArray featureValues(const Record& record);
  // The model row: the record's columns (SNP or INDEL) of its feature values.
  void featureRow(const Record& record, std::vector<double>& row) const;

  static void setDbPresent(std::vector<Record>& batch, int value);
  // The previous/next-line values, the neighbour counts and the window means
  // of every record; the batch is one contig's records in genome order.
  static void addNeighborhoodFeatures(std::vector<Record>& batch);
  // Swaps the two ALT alleles of a diploid two-ALT record where the mirror
  // mode allows it; false (record unchanged) otherwise.
  bool mirrorRecord(Record& record) const;
  // Recomputes the derived values that depend on the order of the two ALTs.
  static void derivePairs(Record& record);

  // Refuses a VCF without a sample column, whose FORMAT values the features
  // cannot read; `owner` and `path` name the caller and the file.
  static void requireSample(const VCFHeader& header, const char* owner, const char* path);

  // The default feature lists and the categorical names.
  static const std::vector<std::string>& commonFeatures();
  static const std::vector<std::string>& defaultSnpFeatures();
  static const std::vector<std::string>& defaultIndelFeatures();
  static bool isCategorical(const std::string& name);

  uint64_t version = 0;
  int mirror = 0;
  std::vector<std::string> featureNames;
  std::map<std::string, int> featureIndex;
  std::vector<FeatureColumn> snpColumns;
  std::vector<FeatureColumn> indelColumns;
  SnpEncoders snpEncoders;
  IndelEncoders indelEncoders;
};

// The trainer's order of (source tag, VCF line) pairs: start, end, tag, then
// the ALT text in byte order.
bool taggedLineLess(const std::pair<int, const VCFCache::Event*>& a,
                    const std::pair<int, const VCFCache::Event*>& b);

// Counts a GT text's entries into per-allele slots ("." entries count toward
// the ploidy only) and returns the ploidy; -1 when an entry is not a number
// or names an allele without a slot (the counts may then hold part of it).
int countGenotype(const std::string& gt, std::vector<int>& counts);
