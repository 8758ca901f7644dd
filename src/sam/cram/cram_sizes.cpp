// Running slice totals, buffer pre-sizing and memory estimates.
#include <algorithm>

#include "sam/cram/cram_io.h"

// Adds a slice to the totals from which cram_presize_slice works out its averages. Scratch blocks
// count by the bytes in use, not by their allocation.
void cram_note_slice_sizes(cram_descriptor* fd, const cram_slice_rec* s) {
  cram_descriptor::SliceTotals& t = fd->slice_totals;
  t.records += s->hdr.num_records;
  t.cigar += static_cast<int64_t>(s->cigar.size());
  t.features += static_cast<int64_t>(s->features.size());
  for (int i = 0; i < kSliceScratchSlots; ++i)
    if (s->scratch[i]) t.scratch[i] += s->scratch[i]->byte;
}

// Guesses the buffer sizes for a slice from the average use per record so far, plus a quarter.
// After 8000 records with 32000 CIGAR entries, a slice of 1000 records gets x = 0.15625 and room
// for 5000 entries, where the plain average would be 4000.
void cram_presize_slice(cram_descriptor* fd, cram_slice_rec* s) {
  const cram_descriptor::SliceTotals& t = fd->slice_totals;
  const int64_t total = t.records.load(), n = s->hdr.num_records;
  // Before any slice has been counted there is no average, and the division below needs a total
  // above zero.
  if (total <= 0 || n <= 0) return;
  const double x = static_cast<double>(n) / static_cast<double>(total) * 1.25;
  auto share = [x](int64_t running) { return static_cast<size_t>(static_cast<double>(running) * x); };
  // Reserving changes only the capacity, so the vector still reads as empty.
  if (s->cigar.empty()) s->cigar.reserve(share(t.cigar.load()));
  if (s->features.empty()) s->features.reserve(share(t.features.load()));
  for (int i = 0; i < kSliceScratchSlots; ++i) {
    cram_block_rec* b = s->scratch[i].get();
    if (!b) continue;
    const size_t want = share(t.scratch[i].load());
    // Buffers only grow here; a block that is already large enough is left as it is.
    if (b->data.size() < want) b->data.resize(want);
  }
}

namespace {
// What a record or a table costs beyond the bytes it points at.
constexpr int64_t kOverhead = 64;
}  // namespace

// Null counts as 0, so callers can pass empty slots without a test.
int64_t cram_block_memsize(const cram_block_rec* b) {
  return b ? static_cast<int64_t>(sizeof(cram_block_rec)) + b->alloc() + kOverhead : 0;
}

// Vectors count by capacity, not size, because reserved but unused room takes memory too.
int64_t cram_slice_memsize(const cram_slice_rec* s) {
  if (!s) return 0;
  int64_t n = static_cast<int64_t>(sizeof(cram_slice_rec)) + cram_block_memsize(s->hdr_block.get());
  for (const cram_block_ptr& b : s->blocks) n += cram_block_memsize(b.get());
  for (const cram_block_ptr& b : s->scratch) n += cram_block_memsize(b.get());
  // Adds the pointer slots only, not the blocks they point at.
  n += static_cast<int64_t>(s->block_by_id.capacity() * sizeof(cram_block_rec*));
  n += static_cast<int64_t>(s->cigar.capacity() * sizeof(uint32_t));
  n += static_cast<int64_t>(s->features.capacity() * sizeof(cram_feature));
  n += static_cast<int64_t>(s->crecs.capacity() * sizeof(cram_record));
  n += static_cast<int64_t>(s->hdr.content_ids.capacity() * sizeof(int32_t));
  return n;
}

int64_t cram_container_memsize(const cram_container_rec* c) {
  if (!c) return 0;
  int64_t n = static_cast<int64_t>(sizeof(cram_container_rec));
  n += static_cast<int64_t>(c->landmark.capacity() * sizeof(int32_t));
  n += cram_block_memsize(c->comp_hdr_block.get());
  // Codecs are charged a flat kOverhead each, so 10 codecs add 640 bytes whatever they hold.
  if (const cram_compression_header* h = c->comp_hdr.get()) {
    n += static_cast<int64_t>(sizeof(cram_compression_header)) + static_cast<int64_t>(h->tag_dict.capacity()) +
         static_cast<int64_t>(h->tag_lists.capacity() * sizeof(int32_t)) +
         static_cast<int64_t>(h->tags.capacity() * sizeof(cram_tag_codec)) +
         static_cast<int64_t>(h->codecs.size()) * kOverhead;
  }
  for (const cram_slice_ptr& s : c->slices) n += cram_slice_memsize(s.get());
  if (c->build) n += static_cast<int64_t>(c->build->stats.size()) * static_cast<int64_t>(sizeof(cram_stats));
  return n;
}
