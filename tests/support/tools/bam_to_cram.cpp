// Encodes a BAM into CRAM through the codec's descriptor (the test-only
// writer), for tests and benchmarks that hold our encoding against
// samtools'.
//
//   bam_to_cram [-r ref.fa] [-O name=value,...] [-t threads] in.bam out.cram
//
// Exit status 1 with the reason on standard error when writing fails.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/cram_test_writer.h"

int main(int argc, char** argv) {
  std::string ref;
  cramwrite::Options options;
  int threads = 0;
  int opt;
  while ((opt = getopt(argc, argv, "r:O:t:")) != -1) {
    switch (opt) {
      case 'r': ref = optarg; break;
      case 't': threads = atoi(optarg); break;
      case 'O': {
        std::string all = optarg;
        size_t b = 0;
        while (b <= all.size()) {
          size_t e = all.find(',', b);
          std::string kv = all.substr(b, e == std::string::npos ? std::string::npos : e - b);
          size_t eq = kv.find('=');
          if (!kv.empty()) options.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "1" : kv.substr(eq + 1));
          if (e == std::string::npos) break;
          b = e + 1;
        }
        break;
      }
      default:
        fputs("usage: bam_to_cram [-r ref.fa] [-O name=value,...] [-t threads] in.bam out.cram\n", stderr);
        return 2;
    }
  }
  if (argc - optind != 2) {
    fputs("usage: bam_to_cram [-r ref.fa] [-O name=value,...] [-t threads] in.bam out.cram\n", stderr);
    return 2;
  }
  std::string why = cramwrite::write_cram(argv[optind], ref, argv[optind + 1], options, threads);
  if (!why.empty()) {
    fprintf(stderr, "bam_to_cram: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
