#pragma once
// Feature records from hand-written VCF lines: a one-sample header (or one
// without samples) and lines extracted as the predictor extracts them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/vmodel/dna_model_data.h"
#include "vcf/vcf_header.h"

inline VCFHeader vmodel_header(const std::string& samples = "\tFORMAT\ts1", const std::string& items = "") {
  VCFHeader header;
  const std::string text = "##fileformat=VCFv4.2\n" + items + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO" +
                           samples + "\n";
  size_t pos = 0;
  EXPECT_TRUE(header.read(text, pos));
  return header;
}

// One line's record, extracted; the line is tab-separated text.
inline DNAModelData::Record extract_line(const DNAModelData& data, const VCFHeader& header, const std::string& line) {
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  VCFEvent ev;
  EXPECT_EQ(ev.parse(buf.data()), 0) << line;
  DNAModelData::Record r;
  data.extractRecord(ev, header, r);
  return r;
}

// Equal as the feature contract needs: NaN matches NaN, infinities match by
// sign, finite values within a relative 1e-12 of hand-worked goldens.
inline bool same_feature(double want, double got) {
  if (std::isnan(want) || std::isnan(got)) return std::isnan(want) && std::isnan(got);
  if (std::isinf(want) || std::isinf(got)) return want == got;
  return std::fabs(want - got) <= 1e-12 * std::max(1.0, std::fabs(want));
}
