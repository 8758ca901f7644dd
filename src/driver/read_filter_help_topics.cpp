// The help topics "read_filter" (the public filters, or one filter's usage)
// and "read_flag_bits" (the flag letters accepted by the flag filters).
#include <cstdio>

#include "driver/help_topics.h"
#include "reads/filters/filter_registry.h"
#include "reads/filters/read_flag_filter.h"

namespace {

void printReadFilterHelp(int argc, char** argv) { print_read_filter_help(stderr, argc, argv); }
void printReadFlagBits(int, char**) { print_flag_table(stderr); }

const HelpTopicRegistration filter_topic("read_filter", printReadFilterHelp);
const HelpTopicRegistration flag_topic("read_flag_bits", printReadFlagBits);

}  // namespace
