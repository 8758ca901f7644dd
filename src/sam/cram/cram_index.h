#pragma once
// The index of a CRAM input (its .crai, or a .bai whose virtual offsets are
// CRAM ones) answering region queries, and the builder that writes the
// .crai and/or .bai of a CRAM output from one record per slice run.
#include <zlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sam/bam/bam_index.h"
#include "sam/bam/bam_index_builder.h"
#include "sam/bam_handle.h"
#include "sam/cram/cram_crai.h"

// One pending .crai line; start is 0-based (written + 1).
struct CraiRecord {
  int32_t ref_id = 0;
  int32_t start = 0;
  int32_t span = 0;
  int64_t container_offset = 0;
  int32_t slice_offset = 0;
  int32_t slice_size = 0;
};

class CramIndex : public BamIndexBase {
 public:
  // Loads the index of the CRAM at path: its .crai, or its .bai when there
  // is no .crai or cram_index_crai_first=0. Throws InvalidArgument when
  // neither loads; no index is built.
  CramIndex(const char* path, FAHandle* reference, const char* buildLevel);
  ~CramIndex() override;

  void save() override;
  int queryResult(int tid, uint32_t beg, uint32_t end, BamQueryResult& result) override;
  int query(int tid, uint32_t beg, uint32_t end, BamChunkList& chunks) override;
  const char* fileName() const override { return file_.c_str(); }

  // The loaded .crai, or null when the .bai is used.
  const crai_index* crai() const { return bai_ ? nullptr : &crai_; }

 private:
  std::string path_;
  std::string file_;
  crai_index crai_;
  std::unique_ptr<BamIndex> bai_;
};

class CramIndexHelper : public BamIndexBaseHelper {
 public:
  // The indexes of the CRAM output at path with n_refs references: by
  // CRAM_INDEX_OUTPUT_FORMAT (both, crai, bai, none), or, with a name, the
  // one that name ends in (".crai" or ".bai"; "" writes none). Throws
  // InvalidArgument for another value or name, RuntimeError when the .crai
  // cannot be created.
  CramIndexHelper(const std::string& path, int n_refs, const char* name);
  ~CramIndexHelper() override;

  void merge_one(const BamIndexBaseHelper* part, int tid, uint64_t shift, bool partOpen) override;
  void merge(const BamIndexBaseHelper* other, uint64_t shift) override;
  // Writes what is queued and completes the files; throws RuntimeError on a
  // failed write.
  void finish() override;

  void push(const CraiRecord& r);
  void writeCrai();

  const std::string& craiPath() const { return crai_path_; }
  const std::string& baiPath() const { return bai_path_; }

 private:
  void addToBai(const CraiRecord& r);
  void dropBai();

  std::deque<CraiRecord> queue_;
  std::string path_;
  std::string crai_path_;
  std::string bai_path_;
  int n_refs_ = 0;
  gzFile crai_ = nullptr;
  std::unique_ptr<BamIndex> bai_;
  std::unique_ptr<BamIndexHelper> builder_;
  uint64_t last_voffset_ = 0;
  int64_t last_container_ = -1;
  int32_t last_slice_offset_ = -1;
  int32_t slice_counter_ = 0;
};
