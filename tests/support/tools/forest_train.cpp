// Trains one tumor-normal forest from a row file of forest_rows.py on a
// pool of THREADS workers (1: on the calling thread) with the default
// parameters (TREES trees, training share SHARE), and prints the wall time
// and the cutoff, then the timers of tree growing and scoring on standard
// error; for bench/forest_vs_sklearn.sh.
// Usage: forest_train ROWS.tsv THREADS [TREES] [SHARE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "algo/vmodel/forest_test_util.h"
#include "base/coop/thread_coop.h"
#include "base/timer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROWS.tsv THREADS [TREES] [SHARE]\n", argv[0]);
    return 2;
  }
  try {
    const TrainingRows rows = read_forest_rows(argv[1]);
    const int threads = std::atoi(argv[2]);
    ForestParams params;
    if (argc > 3) params.maxTrees = std::atoi(argv[3]);
    if (argc > 4) params.trainingPercentage = std::strtof(argv[4], nullptr);
    thread_coop pool(8);
    for (int i = 0; i < threads; ++i) pool.start_worker([] {});
    const auto start = std::chrono::steady_clock::now();
    ForestTrainer trainer("forest_train", params, forest_seeds(params.maxTrees, 2046), &pool, nullptr);
    ForestModel model;
    trainer.trainModel(0, rows, model);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pool.shutdown();
    std::printf("rows %zu trees %d threads %d wall %.3f cutoff %g\n", rows.labels.size(), params.maxTrees, threads,
                wall, static_cast<double>(model.cutoff));
    print_timers(std::cerr, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
