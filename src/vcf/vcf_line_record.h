#pragma once
// A VCF data line carried whole through sorts and merges, with just enough
// of it decoded to order it (contig index, POS) and to index it (the length
// of its reference extent).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vcf/vcf_header.h"

class IOHandle;

struct VcfLineRecord {
  int32_t contig = 0;  // index of CHROM in the contig list
  int32_t pos = 0;     // POS as written (1-based)
  int32_t len = 0;     // bytes of the line, newline included, NUL excluded
  int32_t refLen = 0;  // length of the extent the output index gives the line
  char* line = nullptr;  // NUL-terminated text, newline included; not owned
};

// (contig, POS, line bytes): only identical lines compare equal.
bool operator<(const VcfLineRecord& a, const VcfLineRecord& b);

// The line-length and block-size limit of the VCF line readers, taken from
// VCF_MAX_LEN once per process (1 MiB when unset or not usable).
int32_t vcfMaxLineLength();
// The limit a VCF_MAX_LEN value gives: a positive decimal, optionally
// followed by K, M or G (either case); null or anything else gives 1 MiB.
int32_t parseVcfMaxLen(const char* value);

// The 0-based exclusive end of a data line's extent, the one rule shared by
// every writer, merge, indexer and reader so that region queries find records
// that start before the region: the INFO END value when present and past
// POS - 1, else POS - 1 + length of REF.
int64_t vcfRecordEnd(int64_t pos1, int64_t refLen, std::string_view info);

// The ordering keys of one data line.
struct VcfLineKeys {
  std::string_view chrom;
  int32_t pos = 0;
  int32_t refLen = 0;  // vcfRecordEnd(POS, length of REF, INFO) - (POS - 1)
};
// False when the line lacks the tab after CHROM, POS or ID.
bool decodeVcfLineKeys(std::string_view line, VcfLineKeys& keys);

// Contig name to index, looked up without building a string per line.
using VcfContigIndex = std::map<std::string, int32_t, std::less<>>;

// One VCF input, possibly restricted to a range of file positions, read as
// line records by its cursors.
class VcfHandle {
 public:
  class FetchState;
  using iterator = std::shared_ptr<FetchState>;

  // Opens `path` (".gz" through BGZF); throws RuntimeError when it cannot.
  VcfHandle(const std::string& name, const std::vector<Contig>* contigs, const char* path);
  virtual ~VcfHandle();
  VcfHandle(const VcfHandle&) = delete;
  VcfHandle& operator=(const VcfHandle&) = delete;

  // A handle on the same file with its own position (whole file).
  std::unique_ptr<VcfHandle> clone();
  // Reads [start, end) of the file; an end of -1 or 0 reads to its end.
  void setRange(int64_t start, int64_t end);
  bool atEnd();

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  // Data lines dropped because their contig is not in the contig list, for
  // the owner's closing warning.
  size_t unknownContigLines() const { return unknownContigLines_; }

 private:
  friend class FetchState;
  VcfHandle(const VcfHandle& model, IOHandle* io);

  std::string name_;
  const std::vector<Contig>* contigs_;
  VcfContigIndex contigIndex_;
  IOHandle* io_;  // owned
  std::string path_;
  int64_t start_ = 0;
  int64_t end_ = -1;
  size_t unknownContigLines_ = 0;
};

// A cursor that reads its handle in blocks of lines. Use: construct, fill()
// once, then read `current` and advance() after each record until `handle`
// becomes null. A record's text lives until the next fill of its cursor.
class VcfHandle::FetchState {
 public:
  explicit FetchState(VcfHandle* h) : handle(h) {}
  ~FetchState();
  FetchState(const FetchState&) = delete;
  FetchState& operator=(const FetchState&) = delete;

  bool fill();
  bool next();
  void advance();
  // Copies the line (k bytes with its NUL) into the text chunk and decodes
  // it; false for a line of an unknown contig.
  bool parseLine(const char* line, int k, VcfLineRecord& rec);

  VcfHandle* handle;
  VcfLineRecord* current = nullptr;

 private:
  void release();

  char* readBuffer_ = nullptr;  // malloc
  char* pending_ = nullptr;     // a line read that did not fit the block
  int32_t readLength_ = 0;
  int64_t readBufferSize_ = 0;
  std::unique_ptr<char[]> text_;
  std::deque<VcfLineRecord> records_;
  int32_t textUsed_ = 0;
  int32_t nextIndex_ = 0;
};

// Priority-queue order of cursors: true when a's current record comes after
// b's, so a max-queue has the smallest current record on top. (std::less of
// shared pointers compares addresses, hence a functor.)
struct VcfHandleIteratorLess {
  bool operator()(const VcfHandle::iterator& a, const VcfHandle::iterator& b) const {
    return *b->current < *a->current;
  }
};

// Reads the header of a VCF file (".gz" through BGZF); throws RuntimeError
// when the file cannot be opened or read.
void readVcfHeaderFile(const char* path, VCFHeader& header);
