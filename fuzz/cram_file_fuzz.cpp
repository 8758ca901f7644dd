// Decodes whole CRAM files from memory into BAM records: container and
// compression headers, slice headers, every record with its features,
// mates and tags, against a small reference. Nothing may read outside its
// buffers, allocate without bound, hang or crash; damage only fails.
// Seeds: CRAM files samtools writes (fuzz/cram_seeds.sh, without the form
// byte that cram_block_fuzz puts first, or any CRAM of the tests).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "genome/fasta.h"
#include "io/memory_handle.h"
#include "sam/cram/cram_decode.h"

namespace {

FAHandle* reference() {
  // The contig of fuzz/cram_seeds.sh; other names fail their slices.
  static FAHandle* fa = [] {
    const char* bases = "ACGTTGCAACGTAGCTAGCTAGGATCCATGCAACGTTGCAACGTAGCTAGCTAGGATCCATGCAGGGTTTAAACCC";
    std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/cram_file_fuzz_XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    std::string fa_path = dir + "/ref.fa";
    FILE* f = fopen(fa_path.c_str(), "w");
    fprintf(f, ">c1\n%s\n", bases);
    fclose(f);
    f = fopen((fa_path + ".fai").c_str(), "w");
    fprintf(f, "c1\t%zu\t4\t%zu\t%zu\n", strlen(bases), strlen(bases), strlen(bases) + 1);
    fclose(f);
    return new FAHandle(fa_path.c_str());
  }();
  return fa;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FAHandle* fa = reference();
  auto* io = new MemoryIOHandle(data, (int64_t)size);
  cram_descriptor* fd = cram_open_handle(io, "fuzz.cram", "r");
  if (!fd) {
    delete io;
    return 0;
  }
  fd->ignore_crc32 = 1;
  fd->ignore_md5 = size & 1;
  cram_fd_set_ref_handle(fd, CramRef::acquire(fa));
  bam1_t* b = nullptr;
  try {
    for (int n = 0; n < 100000 && cram_next_bam_record(fd, &b) >= 0; ++n) {
    }
  } catch (const std::exception&) {
    // Unknown contig names are refused by the reference: an error, not a crash.
  }
  bam_record_free(b);
  (void)cram_close(fd);
  return 0;
}
