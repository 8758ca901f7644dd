// The walker side of the streaming path: step bounds only.
#include "algo/gvcftyper/streamer.h"

GVCFtyper::StreamEngine::StreamEngine(const AlgoContext* ctx, GVCFtyper& algo, Streamer* streamer)
    : Algo::Engine(ctx, algo), streamer_(streamer) {}

GVCFtyper::StreamEngine::~StreamEngine() = default;

void GVCFtyper::StreamEngine::exec(Locus start, Locus stop) {
  // Neighbouring steps share a bound: 250 positions in steps of 100 reserve 1 + 3 entries and give
  // 0, 100, 200, 250.
  if (steps_.empty()) {
    const Locus len = stop > start ? stop - start : 1;
    const Locus span = ctx->shard.end > ctx->shard.start ? ctx->shard.end - ctx->shard.start : 0;
    steps_.reserve(1 + (span + len - 1) / len);
    steps_.push_back(start);
  }
  steps_.push_back(stop);
  begin = stop;
}

std::unique_ptr<Algo::Result> GVCFtyper::StreamEngine::done() {
  streamer_->admit(ctx->shard);
  auto result = std::make_unique<StreamResult>(std::move(steps_));
  // exec() takes an empty list as the start of a shard, and a moved-from vector is not guaranteed
  // to be empty.
  steps_.clear();
  return result;
}
