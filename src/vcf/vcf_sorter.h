#pragma once
// External sort of VCF data lines that arrive in any order into one VCF file
// in contig-list order, with its index. Lines are spilled into temporary
// piece files by groups of consecutive contigs; each piece is sorted in
// memory on its own, each group's pieces are joined by the k-way merge, and
// the groups are appended in order. Every sort uses the line-record order
// (contig index, POS, line bytes); the lines are copied unchanged.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vcf/vcf_header.h"
#include "vcf/vcf_line_record.h"

class IOHandle;
class VCFWriter;
class thread_coop;

class VcfSorter {
 public:
  // One temporary piece file of a group.
  struct Piece {
    FILE* file = nullptr;  // open while the piece takes lines
    std::string path;
    int32_t count = 0;
  };

  // One group's sorted result, built by merge.
  class Data {
   public:
    virtual ~Data() = default;
    int32_t group = 0;
    int32_t records = 0;
    std::string path;
  };

  // `contigs` is not owned and must outlive the sorter. Callers pass
  // 1000000 lines per piece and 256 groups.
  VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output,
            int maxRecordsPerPiece, int groupCount);
  VcfSorter(const VcfSorter&) = delete;
  VcfSorter& operator=(const VcfSorter&) = delete;
  // Merges when nothing was merged yet, swallowing its errors (call finish
  // to have them reported); removes temporary files left by a failure.
  virtual ~VcfSorter();

  virtual void setHeader(const VCFHeader& header);
  // Consumes every line of an open stream; the caller closes it.
  virtual void addFile(FILE* in);
  virtual void add(const char* path);
  // Writes the output from everything added so far.
  virtual void merge();
  // Merges unless merged already, then releases the header copy.
  virtual void finish();

  // Whether `name` (a file name without its folder) is one the sorter of
  // `output` (also without its folder) makes for its pieces and groups:
  // beside the output, or in the temp dir (`unique`: with the six
  // characters that make a temporary name unique). A run that was killed
  // leaves them; the next run over the same output removes them.
  static bool isTemporaryName(std::string_view name, std::string_view output, bool unique);

  thread_coop* pool = nullptr;  // not owned; group sorts run on it when set
  std::string tempDir;          // set before the first line arrives

 private:
  void sortGroup(Data& data);
  void appendGroup(VCFWriter& writer, Data& data);
  Piece& pieceFor(int32_t group);
  // Removes every temporary file still known (after a failure).
  void removeTemporaries();

  std::string name_;
  const std::vector<Contig>* contigs_;
  std::string output_;
  std::vector<std::vector<Piece>> groups_;
  std::vector<int32_t> contigGroup_;
  VcfContigIndex contigIndex_;
  int32_t maxRecordsPerPiece_;
  std::unique_ptr<VCFHeader> header_;
  // Lines dropped by addFile, for the closing warning.
  size_t unknownContigLines_ = 0;
  size_t noTabLines_ = 0;
  std::vector<std::string> groupFiles_;  // written by sortGroup, not yet appended
};

// Sorts the VCF files into `output` through a VcfSorter. The header is the
// given one, else the first file's. Throws on failure.
void sortVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                  const std::vector<const char*>& files, const char* output,
                  const std::string& tempDir, VCFHeader* header, thread_coop* pool);

// A per-worker buffer of lines whose contig and POS the caller knows. When
// its byte budget fills it sorts what it holds and appends it as one sorted
// run to a temporary file, recording where each run starts and ends, for
// mergeSortedVcfSet. The temporary files (make_scratch_file: in the temp
// dir, else beside the output) outlive it: the owner removes them after
// the merge.
class VcfLineRecordHelper {
 public:
  using Runs = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

  VcfLineRecordHelper(const std::string& name, const std::string& output, const std::string& tempDir,
                      int64_t limit);
  VcfLineRecordHelper(const VcfLineRecordHelper&) = delete;
  VcfLineRecordHelper& operator=(const VcfLineRecordHelper&) = delete;
  ~VcfLineRecordHelper();

  // `line` is NUL-terminated and ends with its newline; len excludes the NUL.
  void add(int contig, int pos, const char* line, int len);
  // Writes what is buffered as one sorted run.
  void sort();
  // Sorts, then closes the temporary file.
  void close();

  const Runs& runs() const { return runs_; }

 private:
  void closeFile();
  void freeChunks();

  std::string name_;
  std::string output_;
  std::string tempDir_;
  std::string tempPath_;
  int64_t limit_;
  std::deque<VcfLineRecord> records_;
  int64_t buffered_ = 0;
  IOHandle* out_ = nullptr;  // owned
  int64_t runStart_ = 0;
  Runs runs_;
  char* chunk_ = nullptr;
  int32_t chunkUsed_ = 0;
  int32_t chunkSize_ = 0;
  std::deque<char*> chunks_;  // malloc
};
