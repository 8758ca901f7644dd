#pragma once
// Stateless filters that keep or drop a read by one property: mapping
// quality, sequence length, aligned length after soft clipping, the value of
// one aux tag. None changes a read.
#include <cstdint>
#include <cstdio>
#include <string>

#include "reads/read_filter.h"

class MapQualFilter : public ReadFilter {
 public:
  int32_t min_map_qual = 0;
  uint32_t max_map_qual = 255;

  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);
};

class ReadLengthFilter : public ReadFilter {
 public:
  int32_t min_read_len = 0;
  uint32_t max_read_len = 4294967295u;

  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);
};

// Drops reads whose bases left after soft clipping are fewer than
// min_align_len, but only when clipped at both ends (count_both_ends) or at
// either end (otherwise).
class OverclippingFilter : public ReadFilter {
 public:
  int32_t min_align_len = 30;
  bool count_both_ends = true;

  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);
};

// Keeps reads whose tag renders as "TAG:TYPE:VALUE" (any value when VALUE is
// empty); a leading '-' negates.
class ReadTagFilter : public ReadFilter {
 public:
  std::string condition;
  bool negate = false;

  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);

 private:
  bool matches(Read* read) const;
};
