#pragma once
// VarCal: trains the variant quality score recalibration. It reads a VCF of
// candidate variants with resource VCFs (known, training, truth and bad
// sets, each with a prior), collects one annotation vector per candidate
// site shard by shard, and at the end of the run prepares the collected
// sites for the mixture models: the small-value jitter and the MQ transform,
// drawn from one seeded generator so that a seed fixes the whole run.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo.h"
#include "algo/vqsr/variant_datum.h"
#include "base/math/java_random.h"

class VCFCache;
struct PlotSite;
struct SiteRows;

// Variant classes of --var_type, as a bit set over the site class
// (kVarIndel set: INDEL, else SNP).
enum VarCalType : int32_t { kVarCalSnp = 1, kVarCalIndel = 2, kVarCalBoth = 3 };

class VarCal : public Algo {
 public:
  class Engine;
  class Result;

  // The model parameters, handed whole to the mixture models; field names
  // are the option names.
  struct Param {
    double shrinkage = 1.0;
    double dirichlet = 0.001;
    double prior_counts = 20.0;
    double max_mq = 0.0;  // 0: no MQ transform
    int32_t max_gaussians = -1;  // -1 until parsed: then 4 for INDEL, else 8
    int32_t max_neg_gaussians = 2;
    int32_t kmeans_iter = 100;
    int32_t max_iter = 150;
    int32_t min_iter = 2;
    int32_t min_training_variants = 1000;
    int32_t iter_for_marginal = 20;
    int32_t iter_for_marginal_mode = 0;
    double std_thresh = 10.0;
    double prob_tol = 0.002;
    double min_accept_lod = -2000.0;
    double bad_lod_thresh = -5.0;
    int32_t consistent = 0;
    int32_t partsize = 131072;
    int32_t debug = 0;
  };

  // One labelled resource set. Each engine holds a copy with its own reader.
  struct Resource {
    Resource() = default;
    // The flags, prior and name, with a reader copy over the same file.
    Resource(const Resource& src);
    Resource& operator=(const Resource&) = delete;
    ~Resource();

    std::unique_ptr<VCFCache> cache;
    bool known = false;
    bool training = false;
    bool bad = false;
    bool truth = false;
    bool consensus = false;  // kept, labels nothing
    double prior = 0.0;      // Phred-scaled
    std::string name;
  };

  static constexpr int64_t kDefaultSeed = 47382911;
  // Steps the generator takes after seeding, before its first draw.
  static constexpr int kSeedAdvance = 801;

  VarCal(AlgoContext* ctx, int argc, char** argv);
  ~VarCal() override;

  void start() override;
  // Jitters small values and transforms MQ over the collected sites, runs
  // the training (recalibrate), then releases the generator and the readers.
  void finish() override;
  // Keeps the shard's sites, in genome order, for gatherSites.
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // The seed of the last VarCal constructed in this process, for the
  // training report.
  static int64_t runSeed();

  // Appends the sites of every merged shard to `data` and their values to
  // `values`, in genome order, in one allocation each (finish does it
  // first), releasing each shard as it goes: growing the blocks shard by
  // shard would touch several times the memory the sites take, and fresh
  // pages are what collection spends most of its time on.
  void gatherSites();

  // The training run over `data`: missing flags, normalisation, the good
  // and bad mixture models, VQSLOD and culprit of every scored site, and
  // the outputs. Throws RuntimeError when the data cannot train a model.
  void recalibrate();
  // Per-annotation mean and standard deviation of the training sites,
  // normalised values (noise for missing ones), outliers, and the
  // annotations reordered so that those that tell training from other
  // sites best come first.
  void normalizeData();

  int32_t varType = kVarCalSnp;
  std::string varTypeText = "SNP";  // as typed, for messages
  bool allPoly = false;
  double targetTitv = 2.15;
  int32_t plotSampleSize = 1000;
  int32_t plotSimuSteps = 60;
  std::vector<std::string> annotations;  // in command-line order
  std::string outputPath;                // the recalibration VCF
  std::string plotFile;
  std::string vcfPath;
  std::vector<double> tranches;  // as given; empty means the defaults
  std::string tranchesFile;
  std::unique_ptr<FilterSet> ignoreFilters;  // FILTER names that do not refuse a site
  std::vector<std::string> aggregatePaths;
  std::vector<std::pair<std::string, std::string>> resourceArgs;  // (path, parameter text)
  std::vector<VariantDatum> data;  // every site, in genome order, once gathered
  // The annotation values of the sites, one row of annotations.size() per
  // site (NaN: missing), and from the training on the missing flags in the
  // same shape: millions of sites, so no allocation per site.
  std::vector<double> values;
  std::vector<uint8_t> missing;
  double* row(size_t site) { return values.data() + site * annotations.size(); }
  const double* row(size_t site) const { return values.data() + site * annotations.size(); }
  std::vector<double> mean, sigma;  // per annotation over the training sites
  Param param;
  std::vector<Contig> contigs;
  std::map<std::string, int> contigIndex;
  int64_t seed = kDefaultSeed;
  std::unique_ptr<JavaUtil::Random> rng;
  std::vector<std::unique_ptr<VCFCache>> aggregateCaches;
  std::vector<std::unique_ptr<Resource>> resources;
  std::unique_ptr<VCFCache> inputCache;
  std::string commandLine;  // quoted, for the recalibration VCF header

 private:
  std::vector<std::unique_ptr<Result>> shardSites_;  // merged, not yet gathered

  // The models, the scores and the outputs, from the positive training set
  // (site indexes).
  void trainAndScore(std::vector<uint32_t>& positive);
  // The plot file's sample of other, positive and negative sites (each list
  // shuffled by the run's generator), copied out of the blocks.
  std::vector<PlotSite> plotSample(std::vector<uint32_t>& positive, std::vector<uint32_t>& negative);
  // The values of the listed sites as a dense row-major matrix.
  std::vector<double> rowsOf(const std::vector<uint32_t>& sites) const;
  // The block view of the listed sites (all of them for null).
  SiteRows siteRows(const std::vector<uint32_t>* sites);
  // Ends a run whose models cannot score: removes the plot file the run
  // opened and throws RuntimeError with `why` ("VarCal failed" unless a
  // reason is given).
  [[noreturn]] void failRun(const std::string& why = "VarCal failed");
  // Refuses a training set of fewer than dim + 1 sites: no Gaussian over
  // `dim` annotations has a covariance that such a set determines, and the
  // scores of its model are no likelihood (huge or infinite log odds).
  void checkTrainingSize(const char* which, size_t sites, int dim, const char* remedy);

  // Asks for huge pages over the whole 2 MB pages inside [p, p + bytes): a
  // large buffer about to be filled then takes one fault per 2 MB instead of
  // one per 4 KB, which is most of what collecting sites costs. Only advice.
  static void adviseHugePages(void* p, size_t bytes);

  void parseOptions(int argc, char** argv);
  void checkRequired(int argc, char** argv);
  void seedGenerator();
  // The label flags and prior of one resource from its parameter text.
  std::unique_ptr<Resource> makeResource(const std::string& path, const std::string& text) const;
  // The jitter of near-zero values and the MQ transform (see finish).
  void transformAnnotations();

  // Option readers: each stores the value or throws InvalidArgument with the
  // option's message.
  void readInt(const char* option, const char* arg, int min, int max, int32_t& out) const;
  void readDouble(const char* option, const char* arg, double& out) const;
  void readBoundedDouble(const char* option, const char* arg, double max, double& out) const;
  void readSeed(const char* arg);
};

// The sites of one shard, in collection order, with their values (one row
// of the run's annotations per site).
class VarCal::Result : public Algo::Result {
 public:
  std::vector<VariantDatum> sites;
  std::vector<double> values;
};

// One per worker thread: walks a shard in steps over its own copies of the
// readers, turning every candidate record that starts in a step into a
// labelled site.
class VarCal::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, VarCal& algo);
  ~Engine() override;

  // Switches every reader to the shard's contig.
  void prepare() override;
  void exec(Locus start, Locus end) override;
  // Turns the Phred priors into log10 odds and hands the shard's sites over.
  std::unique_ptr<Algo::Result> done() override;

  // Appends the sites of the records that start in [start, end), of the
  // wanted class and passing the FILTER test, and their values.
  void collect(Locus start, Locus end, const std::vector<const VCFEvent*>& records,
               std::vector<VariantDatum>& sites, std::vector<double>& values, bool aggregate) const;

 private:
  // Labels the sites from `first` on (sorted by position) from the
  // resource records that start at their positions.
  void labelSites(size_t first, Locus start, Locus end);
  // Orders the sites from `first` on, with their value rows, by position
  // (stable: input before aggregate at one position).
  void sortStep(size_t first);

  VarCal& owner_;
  std::vector<std::unique_ptr<VCFCache>> aggregates_;
  std::vector<std::unique_ptr<Resource>> resources_;
  std::unique_ptr<VCFCache> input_;
  std::vector<const VCFEvent*> events_;
  std::vector<VariantDatum> sites_;
  std::vector<double> values_;  // one row per site of sites_
  std::vector<uint32_t> order_;  // scratch of the by-position sort
  size_t lastShardSites_ = 0;  // to size the next shard's vectors
};
