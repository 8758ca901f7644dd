// Feeds arbitrary bytes to the BAM header and record decoders, and every
// record they accept through the read, CIGAR, aux and clip code, which must
// then hold without reading outside the record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "base/exception.h"
#include "reads/read.h"
#include "reads/read_clip.h"
#include "sam/bam_record.h"

namespace {

void exercise(const bam1_t* rec, ReadGroupInfo* rg) {
  BAMRead read(rec, rg, 8);
  read.getBases();
  try {
    read.getInsertionQuals();
    read.getDeletionQuals();
  } catch (const RuntimeError&) {
    // inconsistent gap qualities: the clip code below must not use them
    read.bi_offset = read.bd_offset = -1;
  }
  bam_record_check(rec);
  std::vector<uint8_t*> fields;
  bam_aux_list(rec, fields);
  char text[256];
  for (uint8_t* f : fields) bam_aux_format(text, sizeof text, f);
  static std::vector<char> line;
  line.resize(size_t(rec->data_len) * 4 + 4096);
  char name[] = "c0";
  char* names[] = {name};
  bam_record_format_sam(rec, line.data(), int(line.size()), 2, names, 1);

  Read::BlockIter it;
  read.initBlockIter(it, read.pos, read.pos + 200, Read::SNP | Read::INS | Read::DEL | Read::CLIP);
  for (int guard = 0; guard < 100000 && read.nextBlock(it);) ++guard;
  int qb, qe;
  read.getAlignment(read.pos, read.pos + 50, qb, qe);
  // Every clip a builder makes must lie inside the read; linking a clip with
  // itself exercises the overlap caps.
  std::vector<uint8_t> qbuf(read.len + 1);
  std::vector<char> gbuf(read.len + 1);
  auto use = [&](ReadClip& clip) {
    if (clip.soff < 0 || clip.eoff > read.len || clip.soff > clip.eoff) __builtin_trap();
    clip.getQuals(qbuf.data());
    ReadClip other = clip;
    if (clip.setMateOverlap(other, 20, 0, 10) || clip.setMateOverlapAligned(other, 20, 0, 10)) {
      clip.getQuals(qbuf.data());
      clip.getInsertionQuals(gbuf.data());
      for (int i = clip.soff; i < clip.eoff; ++i) clip.getQualAt(i);
    }
  };
  Locus from = read.pos > 10 ? read.pos - 10 : 0;
  ReadClip clip;
  if (read.getQueryRange(read.pos, read.pos + 100, &clip)) use(clip);
  for (unsigned flags = 0; flags < 8; ++flags)
    if (read.makeReadClip(from, read.pos + 100, 10, &clip, flags)) use(clip);
  if (read.clipToRegion(from, read.pos + 60, read.pos + 5, 3, 10, &clip)) use(clip);

  bam1_t out{};
  read.toBam(&out);
  std::vector<uint8_t> bytes;
  bam_record_encode(&out, bytes);
  bam1_t again{};
  size_t used = 0;
  if (bam_record_decode(&again, bytes.data(), bytes.size(), -1, &used) != 0 || used != bytes.size())
    __builtin_trap();  // a record we accepted must re-encode into one we accept
  std::free(again.data);
  std::free(out.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadHeader header;
  header.contigs = {{"c0", 0, 1000}, {"c1", 0, 100000}, {"c2", 0, 10}, {"c3", 0, 1u << 29}};
  ReadGroupInfo rg;
  rg.header = &header;
  int32_t n_targets = 4;
  size_t off = 0;
  bam_header* h = nullptr;
  if (size >= 4 && std::memcmp(data, "BAM\1", 4) == 0) {
    if (bam_header_decode(data, size, &h, &off) != 0) return 0;
    n_targets = h->n_targets;
    bam_header_destroy(h);
  }
  bam1_t rec{};
  while (off < size) {
    size_t used = 0;
    if (bam_record_decode(&rec, data + off, size - off, n_targets, &used) != 0) break;
    off += used;
    exercise(&rec, &rg);
  }
  std::free(rec.data);
  return 0;
}
