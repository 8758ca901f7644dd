#pragma once
// The data line of a finished gVCF reference block, written straight from
// the block: a gVCF has one per block, and building a record for each cost
// more than the rest of the line's way to the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vcf/vcf_record.h"

// What a reference block's line says of its positions: the least and the
// upper median of their depths (when it has any) and the genotype quality
// of its likelihoods, the gap between the two lowest capped at 99. The
// record of a block and its line written directly both take it from here.
struct GQBlockSummary {
  bool depths = false;
  int32_t least = 0, median = 0;
  int gq = 0;
};
// May reorder the block's dp list (partly; no full sort).
GQBlockSummary summarise_gq_block(GQBlock& block);

// Appends the line VCFRecord::fromGQBlock(block, chrom, sample).write(out,
// samples) would. May reorder the block's dp list.
void append_gq_block_line(std::string& out, GQBlock& block, std::string_view chrom, const std::string& sample,
                          const std::vector<std::string>& samples);
// The same line in two steps, for a caller that writes it in place: no
// line is longer than the bound, and put_gq_block_line writes it at p and
// returns its end.
size_t gq_block_line_bound(const GQBlock& block, std::string_view chrom, const std::string& sample,
                           const std::vector<std::string>& samples);
char* put_gq_block_line(char* p, GQBlock& block, std::string_view chrom, const std::string& sample,
                        const std::vector<std::string>& samples);
