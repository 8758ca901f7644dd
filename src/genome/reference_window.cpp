#include "genome/reference_window.h"

// Only the reference header here: it and the read headers each declare
// their own contig entry type.
#include "genome/fasta.h"

const char* ReferenceWindow::fetch(FAHandle* reference, const char* contig, uint32_t start, uint32_t end) {
  if (start >= end) return nullptr;
  if (contig != contig_) {
    contig_ = contig;
    const FastaIndexEntry* entry = contig ? reference->index().find(contig) : nullptr;
    // A contig the reference does not know yields no bases.
    contigLength_ = entry ? entry->length : 0;
    bases_.clear();
    start_ = end_ = 0;
  }
  if (end > contigLength_) return nullptr;
  if (!bases_.empty() && start_ <= start && end <= end_) return bases_.data() + (start - start_);
  bases_.resize(end - start);
  int n = reference->fetch(contig, start, end, bases_.data());
  if (n != static_cast<int>(end - start)) {
    bases_.clear();
    return nullptr;
  }
  start_ = start;
  end_ = end;
  return bases_.data();
}
