#pragma once
// The data line of a finished gVCF reference block, written straight from
// the block: a gVCF has one per block, and building a record for each cost
// more than the rest of the line's way to the file.
#include <string>
#include <string_view>
#include <vector>

#include "vcf/vcf_record.h"

// Appends the line VCFRecord::fromGQBlock(block, chrom, sample).write(out,
// samples) would. Reorders the block's dp list.
void append_gq_block_line(std::string& out, GQBlock& block, std::string_view chrom, const std::string& sample,
                          const std::vector<std::string>& samples);
