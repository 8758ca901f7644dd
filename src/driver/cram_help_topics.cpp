// The help topics "cram_read_options" and "cram_write_options": the key/value
// options accepted for CRAM input (driver --cram_read_options) and output.
#include <cstdio>

#include "driver/help_topics.h"

namespace {

// The option lists of the CRAM handle; CRAM input and output are not built
// yet, but the lists are what the driver accepts for them.
void print_cram_options(bool write) {
  std::fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n",
               write ? "write" : "read");
  if (write) {
    std::fputs("  compressor: gzip, bzip2, lzma, rans (default: gzip)\n", stderr);
    std::fputs("  version:     2.1, 3.0 (default: 3.0)\n", stderr);
  } else {
    std::fputs("  decode_md:   1/0 (default: 1)\n", stderr);
  }
}

void printCramReadOptions(int, char**) { print_cram_options(false); }
void printCramWriteOptions(int, char**) { print_cram_options(true); }

const HelpTopicRegistration read_topic("cram_read_options", printCramReadOptions);
const HelpTopicRegistration write_topic("cram_write_options", printCramWriteOptions);

}  // namespace
