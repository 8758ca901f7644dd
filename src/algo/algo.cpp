#include "algo/algo.h"

#include "base/tempfile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/errfmt.h"
#include "base/exception.h"

const char* run_mode_name(int mode) {
  static const char* const kNames[] = {"traversal", "sharded traversal", "non-traversal"};
  return mode >= 0 && mode <= kModeNonTraversal ? kNames[mode] : nullptr;
}

void Algo::start() {
  int m = ctx->mode;
  if (modes & (1u << (static_cast<unsigned>(m) % 32))) return;
  char msg[256];
  if (m > kModeNonTraversal || m < 0) {
    QM_FMT_REGISTER("Algo %s unknown mode %d");
    std::snprintf(msg, sizeof msg, "Algo %s unknown mode %d", name.c_str(), m);
  } else {
    QM_FMT_REGISTER("Algo %s does not support %s mode");
    std::snprintf(msg, sizeof msg, "Algo %s does not support %s mode", name.c_str(), run_mode_name(m));
  }
  throw RuntimeError(msg);
}

// The run's per-shard pieces must never share a name with each other or with
// a user's file, so creation failures throw instead of falling back.
std::string Algo::tempfile(const std::string& dir, const std::string& file, int slen) {
  return make_tempfile(dir, file, slen);
}

Locus Shard::ownedFrom() const {
  if (!source || start != source->start) return start;
  if (region > 0 && std::strcmp(source[-1].name, source->name) == 0) return source[-1].end;
  return 0;
}

void Algo::Engine::prepare() {
  begin = ctx->shard.start;
  end = ctx->shard.end;
}

void Algo::Engine::exec_no_coor() { assert(!algo.ignoreNoCoor()); }

std::string Algo::Engine::tempfile(const std::string& file, int slen) const {
  assert(file.size() > (size_t)slen);
  std::string name = file;
  name.insert(name.size() - slen, "_" + std::to_string(ctx->shard.seq));
  return Algo::tempfile(ctx->tempDir, name, slen);
}

std::map<std::string, AlgoBuilder*>& algo_registry() {
  // Built on first use, so it exists before the first builder registers
  // whatever the order of the static initialisers.
  static std::map<std::string, AlgoBuilder*> registry;
  return registry;
}

void register_algo_builder(const std::string& name, AlgoBuilder* builder) {
  algo_registry()[name] = builder;
}

std::unique_ptr<Algo> create_algo(AlgoContext& ctx, int argc, char** argv) {
  auto& registry = algo_registry();
  auto it = registry.find(argv[0]);
  if (it == registry.end() || !it->second) {
    QM_FMT_REGISTER("Unknown algo %s\n");
    std::fprintf(stderr, "Unknown algo %s\n", argv[0]);
    return nullptr;
  }
  return it->second->create(&ctx, argc, argv);
}

void printAlgoHelp(int argc, char** argv) {
  if (argc < 1) return;
  if (argc == 1) {
    std::fputs("\nAvailable algos:\n", stderr);
    for (const auto& [name, builder] : algo_registry()) {
      if (builder && builder->isPublic()) std::fprintf(stderr, "  %s\n", name.c_str());
    }
    std::fputs("\nFor specific algo help information, type\n  driver --help algo algo_name\n", stderr);
    return;
  }
  for (int i = 1; i < argc; ++i) {
    AlgoContext help;
    help.mode = kModeHelp;
    char* words[] = {argv[i], nullptr};
    std::unique_ptr<Algo> algo(create_algo(help, 1, words));
  }
}
