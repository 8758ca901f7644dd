/*
 * Reserves the output names through the algo, then builds the master writer with the merged input
 * header and one added program record. The file is not opened here: Haplotyper::start opens it and
 * Haplotyper::finish closes it.
 */
#include "algo/haplotyper/hap_bam_setup.h"

#include <map>
#include <utility>

#include "algo/algo.h"
#include "algo/algo_read_cache.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "base/exception.h"
#include "reads/read_writer.h"
#include "sam/output_header.h"

std::unique_ptr<HapBamWriter> make_haplotype_bam_writer(Algo& algo, const std::string& path,
                                                        const std::string& commandLine) {
  // Checked first, so a rejected name leaves no claims behind.
  if (path == "-") throw InvalidArgument(algo.name + ": Don't support using \"-\" as bam_output file name");
  algo.claimOutput(path);
  algo.claimOutput(bam_output_index_path(path, {}));
  // The engines name their parts after the output, the shard number last.
  algo.claimParts(path, 0);
  const ReadHeader* merged = read_source_header(*algo.ctx);
  OutputHeader description;
  description.base = merged;
  add_pg_record(description, "quillmar-" + algo.name, commandLine, "");
  return std::make_unique<HapBamWriter>(algo.name, *merged, std::move(description), std::map<std::string, std::string>{});
}
