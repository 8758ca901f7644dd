// Cost of the per-record hot path: decoding a record from BAM bytes, making
// the BAMRead the read cache keeps, and decoding its bases.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "reads/read.h"
#include "sam/bam_record.h"

namespace {

// 1000 records of 150 bases with a CIGAR of three operations and the aux
// fields an aligner typically writes.
std::vector<uint8_t> make_block() {
  std::vector<uint8_t> out;
  bam1_t* b = bam_record_new();
  std::string seq(150, 'A');
  // The index runs 0, 3, 2, 1 and repeats, so the read is ATGC over and over.
  for (int i = 0; i < 150; ++i) seq[i] = "ACGT"[(i * 7) % 4];
  std::vector<uint8_t> qual(150, 35);
  // Each word packs the length above a 4-bit operation code. The query lengths add up to 100 + 2 +
  // 48 = 150, the read length; the insertion uses no reference, so the alignment spans 148 bases
  // and ends at 1148 + i.
  uint32_t cigar[] = {100u << 4 | BAM_CMATCH, 2u << 4 | BAM_CINS, 48u << 4 | BAM_CMATCH};
  for (int i = 0; i < 1000; ++i) {
    std::string name = "A00123:8:H7KLMDSXX:1:1101:" + std::to_string(10000 + i);
    bam_record_set(b, name.c_str(), static_cast<int>(name.size()), 99, 0, 1000 + i, 1148 + i, 60, 3, cigar, 0,
                   1200 + i, 350, 150, seq.c_str(), qual.data(), 0, nullptr);
    bam_aux_append(b, "NM", 'C', 1, "\x02");
    bam_aux_append(b, "MD", 'Z', 6, "100A47");
    bam_aux_append(b, "RG", 'Z', 7, "group1");
    int32_t as = 140;
    bam_aux_append(b, "AS", 'i', 4, &as);
    bam_record_encode(b, out);
  }
  bam_record_free(b);
  return out;
}

void BM_DecodeRecords(benchmark::State& state) {
  std::vector<uint8_t> block = make_block();
  bam1_t* b = bam_record_new();
  for (auto _ : state) {
    size_t off = 0, used = 0;
    // Records lie back to back, and each decode reports in used how far to step. The walk stops at
    // the end of the block or at the first record that fails to decode.
    while (off < block.size() && bam_record_decode(b, block.data() + off, block.size() - off, 1, &used) == 0)
      off += used;
    benchmark::DoNotOptimize(b->cached_end);
  }
  // The 1000 must match the number of records make_block writes, or the reported rate is off.
  state.SetItemsProcessed(state.iterations() * 1000);
  bam_record_free(b);
}
BENCHMARK(BM_DecodeRecords);

// Walks the block as BM_DecodeRecords does, so the difference between the two results is the cost
// of building a BAMRead and decoding its bases.
void BM_DecodeToReadWithBases(benchmark::State& state) {
  std::vector<uint8_t> block = make_block();
  bam1_t* b = bam_record_new();
  ReadHeader header;
  header.contigs = {{"chr1", 0, 1u << 28}};
  ReadGroupInfo rg;
  // The read group keeps a pointer to the header, so the header must live as long as the reads
  // made below.
  rg.header = &header;
  for (auto _ : state) {
    size_t off = 0, used = 0;
    while (off < block.size() && bam_record_decode(b, block.data() + off, block.size() - off, 1, &used) == 0) {
      off += used;
      BAMRead read(b, &rg, 0);
      benchmark::DoNotOptimize(read.getBases());
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  bam_record_free(b);
}
BENCHMARK(BM_DecodeToReadWithBases);

}  // namespace
