// Trains a tree model through src/ml on CSV files (label in column 0) with
// early stopping on the validation set's first metric, as the genotype-model
// trainer does; the quality check and the benchmark hold it beside xgboost.
//
//   gbt_train PARAMS TRAIN TRAIN_WEIGHTS VALID VALID_WEIGHTS [MODEL_OUT]
//     PARAMS: "key=value ..." (early_stopping_round and num_trees drive the
//     loop). Weight files: one number a line; "-" for weights of 1.
//     Prints "iterations N", "best_iteration N", "valid_<metric> V" per
//     metric at the best iteration and "seconds S" (training only).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "ml/gbt_params.h"
#include "ml/gbt_training.h"

namespace {

std::vector<float> weights_of(const std::string& path) {
  std::vector<float> out;
  std::ifstream in(path);
  if (!in) throw RuntimeError("cannot open " + path);
  for (std::string line; std::getline(in, line) && !line.empty();) out.push_back(std::stof(line));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: gbt_train PARAMS TRAIN TRAIN_WEIGHTS VALID VALID_WEIGHTS [MODEL_OUT]\n");
    return 2;
  }
  try {
    const std::string params = argv[1];
    const GbtParams p = GbtParams::parse(params);
    thread_coop pool(8);
    for (int i = 0; i < p.num_threads; ++i) pool.start_worker([] {});
    auto t = GbtTraining::create(&pool);
    const auto start = std::chrono::steady_clock::now();
    t->load_data(0, argv[2], params);
    if (std::string(argv[3]) != "-") t->set_weights(0, weights_of(argv[3]));
    t->load_data(1, argv[4], params);
    if (std::string(argv[5]) != "-") t->set_weights(1, weights_of(argv[5]));
    t->create_booster(params);
    t->add_valid(1);
    const std::vector<std::string> names = t->eval_names();
    double best = std::numeric_limits<double>::infinity();
    std::vector<double> best_values;
    int best_iteration = -1, i = 0;
    for (; i < p.num_trees; ++i) {
      if (t->update_one_iter()) break;
      const std::vector<double> v = t->eval(1);
      if (v[0] < best) {
        best = v[0];
        best_values = v;
        best_iteration = i;
      } else if (p.early_stopping_round > 0 && i - best_iteration >= p.early_stopping_round) {
        for (int r = 0; r < p.early_stopping_round; ++r) t->rollback_one_iter();
        break;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (argc > 6) {
      std::ofstream out(argv[6]);
      out << t->model_string();
    }
    pool.shutdown();
    std::printf("iterations %d\nbest_iteration %d\n", i, best_iteration);
    for (size_t k = 0; k < names.size() && k < best_values.size(); ++k) {
      std::printf("valid_%s %.10g\n", names[k].c_str(), best_values[k]);
    }
    std::printf("seconds %.3f\n", seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gbt_train: %s\n", e.what());
    return 1;
  }
  return 0;
}
