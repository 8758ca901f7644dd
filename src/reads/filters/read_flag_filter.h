#pragma once
// Selection of reads by their flag word: the 16-bit SAM flag in bits 0-15
// and the read record's defect bits in bits 16-23. The same flag names serve
// ReadFlagFilter (mask:values), the drop/pass steps of AlgoFlagFilterModifier
// and an algo's read_flag_mask option.
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "reads/read_filter.h"

struct BamFlagName {
  const char* name;
  uint32_t value;
  const char* description;
};
// The twelve SAM flag bits, PAIRED (0x1) to SUPPLEMENTARY (0x800).
extern const BamFlagName bam_flag_table[12];

// "+"-separated numbers or flag names (any case) ORed into *out; 0, or -1 at
// the first piece that is neither or has bit 31 set. "" gives 0.
int parse_flag_list(const char* text, uint32_t* out);

// The flag table as the help topic "read_flag_bits" shows it.
void print_flag_table(FILE* out);
// Help text of an algo's read_flag_mask option.
void print_read_flag_mask_help(FILE* out);

// Keeps a read when (flag word & mask) is one of the values.
class ReadFlagFilter : public ReadFilter {
 public:
  uint32_t mask = 0;
  std::set<uint32_t> values;

  ReadFlagFilter() = default;
  Read* apply(Read* read) override;
  // "mask:v1[,v2,...]"; the mask replaces the preset's, values add to it.
  bool parseOptions(const char* options) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);

 protected:
  ReadFlagFilter(uint32_t presetMask, std::initializer_list<uint32_t> presetValues)
      : mask(presetMask), values(presetValues) {}
};

// Presets of the defect bits; only their builders' defaults differ.
class MalformedReadFilter : public ReadFlagFilter {
 public:
  MalformedReadFilter() : ReadFlagFilter(0x220000, {0x220000, 0x200000, 0x20000}) {}
};
class WellformedReadFilter : public ReadFlagFilter {
 public:
  WellformedReadFilter() : ReadFlagFilter(0x220000, {0}) {}
};
class BadCigarReadFilter : public ReadFlagFilter {
 public:
  BadCigarReadFilter() : ReadFlagFilter(0x100000, {0x100000}) {}
};
class GoodCigarReadFilter : public ReadFlagFilter {
 public:
  GoodCigarReadFilter() : ReadFlagFilter(0x100000, {0}) {}
};

// An ordered list of drop/pass steps over the twelve SAM flag bits,
// evaluated once into (dropMode, set).
class AlgoFlagFilterModifier : public ReadFilter {
 public:
  struct Step {
    bool pass;
    uint16_t bits;  // 0xFFF = "all"
  };
  std::vector<Step> steps;
  bool dropMode = true;
  int set = 0;

  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);

  // Runs steps from (dropMode, set) in place.
  static void evaluate(const std::vector<Step>& steps, bool& dropMode, int& set);
};

// The read_flag_mask option of an algo: the drop/pass steps of `value`
// applied to the algo's default `mask`; bits in `fixed` keep their value
// from mask. Throws InvalidArgument when value does not parse.
int apply_read_flag_mask(int mask, const char* value, int fixed);
