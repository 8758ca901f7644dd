// Runs Kelsomir's output merge on two VCF files, as the algo does at the end
// of a run; bench/kelsomir_merge_vs_bcftools.sh times it beside bcftools.
//   kelsomir_merge SMALL.vcf[.gz] SV.vcf[.gz] OUT.vcf[.gz] MASK_EXT
// The contig order is that of the small-variant file's contig lines; the
// inputs are kept.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/kelsomir/kelsomir_merge.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "vcf/vcf_header.h"

int main(int argc, char** argv) {
  // "any_order": the small variants as a solver run takes an earlier run's
  // calls, which may list their contigs in another order than the reference.
  if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "any_order") == 0)) {
    std::fprintf(stderr, "usage: %s SMALL.vcf[.gz] SV.vcf[.gz] OUT.vcf[.gz] MASK_EXT [any_order]\n", argv[0]);
    return 2;
  }
  try {
    std::unique_ptr<IOHandle> in(open_iohandle_gz(argv[1], "r"));
    VCFHeader header;
    if (!in || !header.read(in.get())) {
      std::fprintf(stderr, "cannot read the header of %s\n", argv[1]);
      return 1;
    }
    const std::map<std::string, std::vector<Contig>> groups = header.getContigMap();
    if (groups.empty()) {
      std::fprintf(stderr, "%s has no contig lines\n", argv[1]);
      return 1;
    }
    KelsomirMergeFiles files;
    files.small_variant = argv[1];
    files.sv_vcf = argv[2];
    files.output = argv[3];
    files.sv_mask_ext = std::atoi(argv[4]);
    files.keep_tmp_output = true;
    files.small_variant_any_contig_order = argc == 6;
    merge_kelsomir_outputs("Kelsomir", files, groups.begin()->second);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s", e.what());
    return 1;
  }
  return 0;
}
