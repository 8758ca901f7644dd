#pragma once
// Circular binary segmentation of one sample's values along an ordered
// target list: each contig is cut into runs of constant mean by the maximal
// circular t statistic, tested by permutations (the hybrid p-value with
// early stopping), with optional outlier smoothing before and optional
// undoing of splits after. `Segments` holds the values, the options and the
// results; `Subsegment` is one working segment with its own copy of values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "genome/interval_list.h"

class Segments;
struct Segment;

// The options a segmentation runs with; each working segment carries a copy
// of its owner's.
struct SegmentOptions {
  int32_t minWidth = 2;
  double alpha = 0.01;
  int32_t nperm = 10000;
  std::string pMethod = "hybrid";  // no setter: always the hybrid test
  int32_t kmax = 25;
  int32_t nmin = 200;
  double eta = 0.05;
  double trim = 0.025;
  double undoPrune = 0.05;
  int32_t undoSD = 3;
};

class Subsegment : public SegmentOptions {
 public:
  // An empty range with the owner's options.
  explicit Subsegment(const Segments* owner);
  // Other's options over [start, end), the values copied from the owner's
  // prepared values.
  Subsegment(const Subsegment& other, int32_t start, int32_t end);
  // Adopts values when given (count values), else copies the owner's
  // prepared values over the range.
  Subsegment(const std::string& contig, int32_t start, int32_t end, const Segments* owner,
             std::vector<double>* values = nullptr);
  Subsegment(const Subsegment& other) = default;
  Subsegment& operator=(const Subsegment& other) = default;

  // Copies the values again from the owner only when the start moves or the
  // end grows; a shrinking end keeps the segment's own values.
  void setRange(int32_t start, int32_t end);

  // Subtracts the mean, sets tss, and selects the hybrid test (delta) when
  // the segment has more than nmin values.
  void center();
  // The arc of the largest circular t statistic as its own segment (owner
  // indices, centred values copied), its statistic in `statistic`. An empty
  // arc at the segment's end when the values are constant.
  std::unique_ptr<Subsegment> maxTStatistic() const;
  // The same statistic alone, for permuted values: no arc is made.
  double maxTValue() const;
  // The largest statistic over arcs, or their complements, of minWidth to
  // kmax values: the permutation statistic of long segments.
  double hybridMaxTStatistic(int kmax) const;
  // Permutation p-value of the change point between x[0, nL) and
  // x[nL, nL + nR).
  double edgePValue(int nL, int nR, const double* x) const;
  // Refills the values from source (when given and not the own array) and
  // shuffles them; exactly count draws.
  void permute(const double* source);
  // The analytic tail probability of the maximal statistic sqrt(T) = b.
  double tailProbability(double b) const;

  std::string contig;
  const Segments* owner = nullptr;
  int32_t start = 0;
  int32_t end = 0;
  int32_t count = 0;
  double statistic = -1;
  double tss = 0;
  std::vector<double> values;
  double mean = 0;
  double sum = 0;
  double median = 0;
  bool hybrid = false;
  double delta = 0;
  int32_t ngrid = 100;
  double tol = 1e-6;
  int32_t call = 0;

 private:
  // The statistic, with the arc as partial-sum indices (i1, i2].
  double maxTArc(int& i1, int& i2) const;
  void copyValues();
};

class Segments : public SegmentOptions {
 public:
  struct Contig {
    std::string name;
    int32_t count = 0;
  };

  // values may be null: the creator then fills preparedValues with count
  // values before prepare.
  Segments(const std::vector<const NamedInterval*>& targets, const double* values);
  virtual ~Segments() = default;

  void setParams(int minWidth, int nperm, int kmax, int nmin, const std::string& undoSplits, double alpha,
                 double eta, double trim, double undoPrune, double undoSD);

  // Builds the contig table (refusing a contig whose targets come in two
  // separate runs), smooths outliers, measures the trimmed SD and makes sure
  // the stopping boundary fits these options. Run once.
  void prepare(bool smooth, bool logTransform);
  // Keeps the positive values as their base-2 logarithms, dropping the
  // others with their targets.
  void logTransform();
  // Segments every contig in name order and lists the results in target
  // order. Run once, after prepare.
  void segment();
  // The recursion on one segment; the given segment stays in the list, as
  // its first element before the split pieces are sorted in.
  std::vector<std::unique_ptr<Subsegment>> segmentSubsegment(std::unique_ptr<Subsegment> s);

  // Trimmed SD of the prepared values (over the whole array); t < 0 means
  // the object's trim.
  double trimmedSD(double t) const;
  void smoothOutliers();
  // Merges at most one run of neighbouring segments of one contig's list.
  void prune(std::vector<std::unique_ptr<Subsegment>>& list) const;
  // Merges the closest neighbours while their medians differ by less than
  // undoSD trimmed SDs.
  void undoBySD(std::vector<std::unique_ptr<Subsegment>>& list) const;
  // Fills the process-wide stopping boundary for this object's nperm, alpha
  // and eta.
  void computeBoundary() const;

  // Calls every result gained (+1), lost (-1) or neutral (0) against the
  // spread of the values of the segments whose log2 mean is below t, less
  // those further than c standard deviations from the pool's mean.
  void callSegments(double t, double c);
  // The segment file: a header, then one line per result, the contigs in
  // contigOrder (results on other contigs are left out). RuntimeError when
  // the file cannot be written.
  void writeSegmentFile(const char* path, const char* sample, const std::vector<std::string>& contigOrder) const;
  // Reads a segment file of sample back against the targets it was written
  // for; each line must cover the next targets in order. Throws, naming the
  // file and the line, when it cannot be opened or a line does not fit.
  static std::unique_ptr<Segments> load(const std::string& sample, const char* path,
                                        const std::vector<const NamedInterval*>& targets, const double* values);
  // Joins each run of neighbouring neutral results of one contig into its
  // first result, whose mean and call stay as they were.
  void mergeNeutral();
  // Replaces the results by one per model segment, in order, over its site
  // range (empty for a segment without sites), so that result k is model
  // segment k. Means are not set.
  void setSegments(const std::vector<Segment>& segments);

  int32_t count = 0;
  std::vector<const NamedInterval*> targets;
  const double* values = nullptr;
  std::vector<double> preparedValues;
  std::string name = "CNV";
  int32_t outlierSDScale = 4;
  int32_t smoothSDScale = 2;
  int32_t smoothRegion = 10;
  double trimmedSDValue = 0;
  std::string undoSplits;
  std::vector<std::unique_ptr<Subsegment>> results;
  std::vector<Contig> contigs;

 private:
  void buildContigTable();
};
