/*
 * Runs one training session in which rows are parsed early but binned late. Loading and weighting
 * only fill a pending entry per index; create_booster and add_valid turn an entry into a data set
 * through build. The booster must therefore come after set 0 is loaded and weighted, and before
 * any validation set, which is binned with the training set as reference. Building empties the
 * entry's rows, so a set has to be loaded again before it can be built again.
 */
#include "ml/gbt_training.h"

#include <map>

#include "ml/gbt_booster.h"
#include "ml/gbt_dataset.h"
#include "ml/gbt_params.h"

namespace {

// Rows wait as read until the booster exists: the training set's bins
// leave out its rows of weight 0, which only the weights tell.
class LocalTraining : public GbtTraining {
 public:
  explicit LocalTraining(thread_coop* pool) : pool_(pool) {}

  void load_data(int index, const std::string& path, const std::string& params) override {
    Pending& p = pending_[index];
    p.params = GbtParams::parse(params);
    p.rows = GbtDataset::read_file(path, p.params, pool_, p.params.num_threads);
  }

  void set_weights(int index, const std::vector<float>& weights) override {
    Pending& p = at(index);
    // Checked before anything is stored, so a list rejected by a throw leaves the entry as it was.
    GbtDataset::check_weights(weights, p.rows.labels.size());
    p.weights = weights;
    p.weighted = true;
  }

  void create_booster(const std::string& params) override {
    Pending& p = at(0);
    const GbtParams booster_params = GbtParams::parse(params);
    train_ = build(p, booster_params, nullptr);
    booster_ = std::make_unique<GbtBooster>(*train_, booster_params, pool_);
    booster_params_ = booster_params;
  }

  void add_valid(int index) override {
    // Without a booster there is no training set, and the null reference passed on would be the
    // one that marks a training set.
    if (!booster_) throw RuntimeError("gradient boosting: a validation set before the booster");
    valid_.push_back(build(at(index), booster_params_, train_.get()));
    booster_->add_valid(*valid_.back());
  }

  int num_classes() override { return booster().num_classes(); }
  std::vector<std::string> eval_names() override { return booster().eval_names(); }
  bool update_one_iter() override { return booster().update_one_iter(); }
  std::vector<double> eval(int index) override { return booster().eval(index); }
  void rollback_one_iter() override { booster().rollback_one_iter(); }
  std::string model_string() override { return booster().save_model(); }

 private:
  struct Pending {
    GbtParams params;
    GbtRows rows;
    std::vector<float> weights;
    // Tells a set given a list from one without, which is built with a null weight pointer.
    bool weighted = false;
  };

  // Looks up with find, since operator[] would quietly create an empty entry for an unknown index.
  Pending& at(int index) {
    const auto it = pending_.find(index);
    if (it == pending_.end()) throw RuntimeError("gradient boosting: no data set " + std::to_string(index));
    return it->second;
  }

  GbtBooster& booster() {
    if (!booster_) throw RuntimeError("gradient boosting: no booster");
    return *booster_;
  }

  // The binning follows the data set's own parameters; the classes and the
  // seed those of the booster.
  std::unique_ptr<GbtDataset> build(Pending& p, const GbtParams& booster_params, const GbtDataset* reference) {
    GbtParams params = p.params;
    params.num_class = booster_params.num_class;
    params.seed = booster_params.seed;
    auto d = GbtDataset::from_rows(std::move(p.rows.values), std::move(p.rows.labels), p.rows.num_features, params,
                                   reference, p.weighted ? &p.weights : nullptr, pool_, booster_params.num_threads);
    // Moved-from vectors have unspecified contents, so the rows are reset to a known empty state.
    p.rows = GbtRows{};
    return d;
  }

  thread_coop* pool_;
  std::map<int, Pending> pending_;
  GbtParams booster_params_;
  std::unique_ptr<GbtDataset> train_;
  // Held by pointer, so a set handed to the booster keeps its address as the vector grows.
  std::vector<std::unique_ptr<GbtDataset>> valid_;
  // Declared last and so destroyed first, while the data sets it was given still exist.
  std::unique_ptr<GbtBooster> booster_;
};

}  // namespace

std::unique_ptr<GbtTraining> GbtTraining::create(thread_coop* pool) { return std::make_unique<LocalTraining>(pool); }
