// The help topics "cram_read_options" and "cram_write_options": the key/value
// options accepted for CRAM input (driver --cram_read_options) and output.
#include "driver/help_topics.h"
#include "sam/cram/cram_handle.h"

namespace {

void printCramReadOptions(int, char**) { CRAMImpl::printOptionsHelp(false); }
void printCramWriteOptions(int, char**) { CRAMImpl::printOptionsHelp(true); }

const HelpTopicRegistration read_topic("cram_read_options", printCramReadOptions);
const HelpTopicRegistration write_topic("cram_write_options", printCramWriteOptions);

}  // namespace
