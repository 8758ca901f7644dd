// The driver's worker pool around the algos: running before Algo::start and
// until every algo is finished.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/coop/thread_coop.h"
#include "driver/driver_main.h"
#include "support/run_in_child.h"

namespace {

// An algo that hands work to the pool in start and finish and waits for it
// from the main thread, which runs no pool task itself.
class PoolUser : public Algo {
 public:
  PoolUser(AlgoContext* ctx, int, char** argv) : Algo(ctx, argv[0]) {
    modes = 1u << kModeNonTraversal | 1u << kModeHelp;
  }
  void start() override {
    Algo::start();
    std::fprintf(stderr, "start: %s\n", onPool().c_str());
  }
  void finish() override { std::fprintf(stderr, "finish: %s\n", onPool().c_str()); }
  void merge(const Shard&, std::unique_ptr<Result>) override {}
  std::unique_ptr<Engine> newEngine(const AlgoContext&, int) override { return nullptr; }

 private:
  std::string onPool() {
    std::vector<std::future<void>> done;
    std::vector<int> ran(4, -1);
    for (int i = 0; i < 4; ++i) {
      thread_coop::task_type t([&ran, i] { ran[i] = thread_coop::thread_index(); });
      done.push_back(t.get_future());
      ctx->pool->enqueue(std::move(t));
    }
    for (auto& f : done) f.get();
    std::string out;
    for (int r : ran) out += r >= 0 ? "w" : "?";
    return out;
  }
};
TemplateAlgoBuilder<PoolUser> pool_user_builder("DrvPoolUser", false);

TEST(DriverRun, WorkersServeThePoolFromStartToFinish) {
  ProcessResult r = run_in_child([] {
    std::vector<std::string> words{"driver", "-t", "3", "--algo", "DrvPoolUser"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return driver_main(static_cast<int>(words.size()), argv.data());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("start: wwww\nfinish: wwww\n"), std::string::npos) << r.err;
}

}  // namespace
