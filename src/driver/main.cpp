#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", QM_VERSION);
    return 0;
  }
  std::fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", argv[0]);
  return 0;
}
