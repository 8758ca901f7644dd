#pragma once
// Reference blocks and a header for gVCF writer tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vcf/vcf_record.h"

// A reference block over [s, e) in the GQ band starting at `band`, with
// uniform per-base values.
inline GQBlock test_gq_block(int32_t s, int32_t e, int band, std::vector<int32_t> pl = {0, 21, 300}) {
  GQBlock b;
  b.gqLow = band;
  b.gqHigh = band + 10;
  b.start = s;
  b.end = e;
  b.pl = pl;
  b.gq.assign(e - s, band + 1);
  b.dp.assign(e - s, 12);
  b.ref.assign(e - s, 'A');
  return b;
}

// The header of a gVCF of one sample over these contigs (name, length), with
// the INFO and FORMAT lines of the records the gVCF writer prints.
inline std::string test_gvcf_header(const std::vector<std::pair<std::string, uint32_t>>& contigs) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const auto& [name, length] : contigs)
    text += "##contig=<ID=" + name + ",length=" + std::to_string(length) + ">\n";
  return text +
         "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"GT\">\n"
         "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"DP\">\n"
         "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"GQ\">\n"
         "##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description=\"MIN_DP\">\n"
         "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"PL\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsamples\n";
}
