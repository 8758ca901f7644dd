#pragma once
// Keeps, drops or marks reads by name. Options are ';'-separated groups of
// key=value items: read_name=a|b, read_name_file=f1|f2.db, include=,
// exclude=, mark_dup. Exclude sets decide first; with include sets a read
// must be named in one of them.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "reads/filters/read_name_set.h"
#include "reads/read_filter.h"

class ReadNameFilter : public ReadFilter {
 public:
  // Clones share the sets; whichever instance goes last frees them, so a
  // clone never outlives the names it reads.
  std::vector<std::shared_ptr<StringSetBase>> includeSets;
  std::vector<std::shared_ptr<StringSetBase>> excludeSets;
  int32_t markFlags = 0;  // 0x400: mark excluded names as duplicates instead

  Read* apply(Read* read) override;
  // Throws when an LMDB name file cannot be opened.
  bool parseOptions(const char* options) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char*, FILE*) {}
};
