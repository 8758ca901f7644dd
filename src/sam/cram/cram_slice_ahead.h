#pragma once
// Slices decoded ahead of a CRAM reader on the run's pool.
//
// The reader's descriptor reads containers and hands out records as ever;
// when it needs the next slice it takes it from here if it was decoded
// ahead, and reads and decodes it itself if not. Ahead of it, containers
// are read in file order over a stream of their own (on the reader's
// thread, a few at a time, hushed) and each container's slices are decoded
// by one pool task, against a descriptor of the task's own that decodes as
// the reader's does. Reading ahead stops at the horizon (about the end of
// the reader's shard), at the end of the range's contig, at the end of the
// file, at any failure and once `depth` containers wait;
// a slice whose decoding failed or would have printed anything is not
// offered, so the reader meets every error and message itself, at the same
// record, as it would without. Work for containers the reader steps over is
// dropped; a slice asked for that was not read ahead restarts reading ahead
// after it.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sam/cram/cram_io.h"

class thread_coop;

class CramSliceAhead final : public cram_slice_source {
 public:
  // Null when the file cannot be opened once more (nothing is then read
  // ahead). `reader` must outlive the object; its header, reference and
  // options are those of the decoding done here, so they are not to change
  // while it lives. At most `depth` containers wait.
  static std::unique_ptr<CramSliceAhead> open(cram_descriptor* reader, thread_coop* pool, int depth);
  ~CramSliceAhead() override;
  CramSliceAhead(const CramSliceAhead&) = delete;
  CramSliceAhead& operator=(const CramSliceAhead&) = delete;

  cram_slice_ptr take(const cram_container_rec* c, int slice) override;
  // Keeps a slice the reader is done with, whose buffers a later decoding
  // can take over.
  void recycle(cram_slice_ptr s) override;
  // Drops everything read ahead (waiting for the tasks that have begun).
  void settle();
  // The reader moves to the container at `pos`: what was read ahead goes
  // when all of it lies before.
  void seek(int64_t pos);
  // Slices at or past virtual offset end are not read ahead (UINT64_MAX:
  // no bound).
  void setHorizon(uint64_t end);

  // Containers waiting at most, whatever depth was asked: more only holds
  // more memory (each a decoded slice or more), the pool being busy anyway
  // with the blocks the reader's user writes.
  static constexpr int kMostDepth = 4;

 private:
  struct Job;
  CramSliceAhead(cram_descriptor* reader, cram_descriptor* io, thread_coop* pool, int depth);
  // Reads containers ahead until depth_ wait or reading ends.
  void topUp();
  // Reads the next container's slices and queues their decoding: false
  // when reading ahead ends here.
  bool readNext();
  void queue(std::shared_ptr<Job> job);
  void dropFront();
  // Decodes the job's slices (on whichever thread claimed it).
  static void run(Job& job);

  cram_descriptor* reader_;
  thread_coop* pool_;
  size_t depth_;
  cram_descriptor* io_ = nullptr;  // the stream read ahead; closed here
  int64_t io_stats_[6] = {};       // its counts, which are not the reader's
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::unique_ptr<cram_descriptor>> decoders_;  // free ones
  std::vector<cram_slice_ptr> spares_;
  int64_t next_ = 0;      // file position of the next container to read
  int32_t nextSlice_ = 0;  // its first slice to read
  bool ended_ = true;
  uint64_t horizon_ = UINT64_MAX;
  bool atHorizon_ = false;  // reading ahead ended at the horizon
};
