#pragma once
// The haplotype BAM of the assembly-based callers: per active region, the
// candidate haplotypes as pseudo-reads and the reads realigned to them. The
// algo holds the master writer on the final output; each engine holds a
// clone that writes one temporary part file per shard, queueing records and
// flushing them in coordinate order as the shard is walked; the merge
// thread appends the part files in shard order.
//
// Every record carries "ZH" = "A<region start>_<region end>_H<haplotype>":
// where parts overlap, the merge drops the leading records of a part
// whose region started before the previous part's last region ended.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sam/bam_record.h"
#include "sam/output_header.h"

class ReadWriter;
struct ReadHeader;

class HapBamWriter {
 public:
  // The output header: description (with the caller's @PG record) over the
  // merged input header. algo, the caller's name, leads every message.
  HapBamWriter(std::string algo, const ReadHeader& merged, OutputHeader description,
               const std::map<std::string, std::string>& options);
  // An engine's clone: the same header and options, nothing queued or open.
  HapBamWriter(const HapBamWriter& master);
  HapBamWriter& operator=(const HapBamWriter&) = delete;
  virtual ~HapBamWriter();

  // Opens path (the master with its .bai). Throws RuntimeError on failure,
  // "ALGO: Failed to open PATH: REASON".
  int open(const std::string& path);
  // Queues a record, taking it over.
  void push(bam1_t* record);
  // Writes the queued records that start before bound, in record order.
  void flush(int32_t bound);
  // Appends a part file to this (master) output and removes the part.
  void merge(const std::string& partPath);
  // For callers whose shards write each region once: merge keeps every
  // record instead of dropping a part's regions that start inside the
  // previous part's last region, and merges the records on both sides of a
  // seam in record order (the last kSeamHold bases of a part wait for the
  // next one; close writes them).
  void keepEveryPart() { dropRepeated_ = false; }
  // A clone writes what is still queued first.
  int close();

  const bam_header* header() const { return header_.get(); }
  size_t queued() const { return queue_.size(); }
  // Contig and region end of the last record merged (-2 before any).
  int32_t lastMergedTid() const { return lastTid_; }
  int32_t lastMergedEnd() const { return lastEnd_; }

  // The order records are written in: contig, position, forward strand
  // first, name, then flag, MAPQ, mate contig, mate position, insert size;
  // records equal in all of these keep the order they were queued in.
  static bool recordLess(const bam1_t* a, const bam1_t* b);

 private:
  struct Free {
    void operator()(bam1_t* b) const { bam_record_free(b); }
  };
  void writeOrThrow(bam1_t* record);
  // Writes the queued records before position pos of contig tid.
  void flushBefore(int32_t tid, int32_t pos);
  // Bases at the end of a merged part kept queued for the next part: more
  // than regions and their padding reach across a shard seam.
  static constexpr int32_t kSeamHold = 10000;

  // A queued record with its arrival number: records equal in the record
  // order (the haplotypes of one region) leave in the order they came, so
  // the output does not depend on how flushes interleaved with pushes.
  struct Queued {
    bam1_t* record;  // owned
    uint64_t seq;
  };
  static bool after(const Queued& a, const Queued& b);

  std::string algo_;
  std::vector<Queued> queue_;  // a heap, least record on top
  uint64_t pushed_ = 0;
  std::shared_ptr<bam_header> header_;
  std::map<std::string, std::string> options_;
  std::unique_ptr<ReadWriter> writer_;
  bool isClone_ = false;
  int32_t lastTid_ = -2;
  int32_t lastEnd_ = 0;
  bool dropRepeated_ = true;
};
