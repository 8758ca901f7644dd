#pragma once
// The first stage of the feature-graph assembler: the alleles the reads of a
// region show at each position (features), the soft clips they end in, and
// the filter that keeps well-supported alleles.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "genome/locus.h"
#include "reads/read.h"
#include "reads/read_clip.h"

// The assembler's settings, filled by the calling engine from its options.
struct FeatureGraphParam {
  int32_t minClipSpan = 10;        // query bases a read clip must cover
  int32_t minMapQual = 20;
  int32_t minBaseQual = 15;        // a base is usable above this quality
  int32_t minDepth = 0;
  int32_t minIndelSupport = 2;
  double minIndelRatio = 0.01;
  int32_t minSnpSupport = 2;
  double minSnpRatio = 0.01;
  int32_t minScaffoldSupport = 0;
  int32_t maxHaplotype = 128;
  bool normalizeCigar = true;      // haplotype CIGARs realigned to the reference
  bool extendSoftclip = false;     // soft clips turned into alleles
  int32_t softclipThresh = -10;    // per clip base, minimum alignment score
};

struct FeatureAllele {
  std::string seq;  // one base, empty (deleted base) or an insertion
  int32_t support = 0;
};

// The alleles seen at one region position, numbered in order of appearance.
struct LocusFeatureSet {
  Locus pos = 0;
  uint8_t ref = 0;
  int32_t depth = 0;  // observations added, one per add
  std::vector<FeatureAllele> alleles;
  std::map<std::string, int32_t, std::less<>> index;

  // Adds n to the support of seq (a new allele when unseen); depth grows by 1.
  void add(std::string_view seq, int32_t n);
  // The allele number of seq, or -1.
  int32_t find(std::string_view seq) const;
};

// Longer keys first, then ascending bytes.
struct ClipKeyLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  }
};
using ClipReadMap = std::map<std::string, std::vector<Read*>, ClipKeyLess>;

// The usable soft clips attached at one position. Leading keys are stored
// reversed (the base next to the alignment first), trailing keys in read order.
struct LocusSoftClip {
  ClipReadMap leading;
  ClipReadMap trailing;
};

// Clips of one position that share an alignment: the alleles it generated.
struct SoftClipGroup {
  std::string seq;           // as stored in LocusSoftClip
  std::vector<Read*> reads;  // sorted by pointer value
  std::vector<std::pair<Locus, std::string>> generated;  // in position order
};

struct LocusSoftClipInfo {
  std::vector<SoftClipGroup> leading;
  std::vector<SoftClipGroup> trailing;
};

// Whether a read clip takes part in the features and scaffolds of [start, end).
bool featureClipUsable(const ReadClip& clip, Locus start, Locus end, int minClipSpan, int minMapQual);

// Base qualities of a clip by query position: capped inside a mate overlap
// when the clip is linked to its mate, the read's own otherwise.
class ClipQuals {
 public:
  void bind(const ReadClip& clip);
  uint8_t operator[](int32_t q) const {
    if (capped_ && q >= soff_ && q < eoff_) return capped_[q - soff_];
    return own_[q];
  }

 private:
  std::vector<uint8_t> buf_;
  const uint8_t* own_ = nullptr;
  const uint8_t* capped_ = nullptr;
  int32_t soff_ = 0, eoff_ = 0;
};

// Fills features (one record per position of [start, end)) and, with
// extendSoftclip, softClips from the read clips. ref holds the bases of
// [start, end).
void collectFeatures(Locus start, Locus end, const std::vector<ReadClip>& reads, const uint8_t* ref,
                     std::vector<LocusFeatureSet>& features, std::vector<LocusSoftClip>& softClips,
                     int minBaseQual, bool extendSoftclip, int minClipSpan, int minMapQual);

// Appends the positions with two or more passing alleles to multi and those
// with one passing non-reference allele to singles.
void filterFeatures(const std::vector<LocusFeatureSet>& features, std::vector<LocusFeatureSet>& multi,
                    std::vector<LocusFeatureSet>& singles, const FeatureGraphParam& param);

// The diagnostic text of a record; support, when given, replaces the
// alleles' own support (one value per allele).
void writeFeature(FILE* out, const char* contig, const LocusFeatureSet& f, bool single,
                  const std::vector<int64_t>* support = nullptr);
