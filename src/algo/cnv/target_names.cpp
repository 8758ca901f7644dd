/*
 * Builds the text that refuses a target list without names and leaves the throwing to the caller;
 * it names the first given interval, else the first file, else a general phrase.
 */
#include "algo/cnv/target_names.h"

#include "base/errfmt.h"
#include "genome/interval_list.h"

std::string unnamed_targets_message(const std::string& algo, const IntervalList& list) {
  std::string source = "the interval list";
  if (!list.given().empty()) source = "interval " + list.describe(list.given().front());
  else if (!list.sources().empty()) source = "file " + list.sources().front();
  return ERRFMT("%s: Invalid target file format: %s gives no target name; targets come from a BED file with a "
                "name column or a Picard interval list",
                algo.c_str(), source.c_str());
}
