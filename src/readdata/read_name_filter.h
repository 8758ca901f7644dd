#pragma once
// Keeps, drops or marks reads by name. Options are ';'-separated groups of
// key=value items: read_name=a|b, read_name_file=f1|f2.db, include=,
// exclude=, mark_dup. Exclude sets decide first; with include sets a read
// must be named in one of them.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "readdata/read_filter.h"
#include "readdata/read_name_set.h"

class ReadNameFilter : public ReadFilter {
 public:
  std::vector<StringSetBase*> includeSets;
  std::vector<StringSetBase*> excludeSets;
  int32_t markFlags = 0;  // 0x400: mark excluded names as duplicates instead
  bool shared = false;    // clones use the first instance's sets

  ReadNameFilter() = default;
  ReadNameFilter(const ReadNameFilter&) = delete;
  ReadNameFilter& operator=(const ReadNameFilter&) = delete;
  ~ReadNameFilter() override;

  Read* apply(Read* read) override;
  // Throws when an LMDB name file cannot be opened.
  bool parseOptions(const char* options) override;
  ReadTransform* clone(FAHandle* reference) const override;
  static void printHelp(const char*, FILE*) {}
};
