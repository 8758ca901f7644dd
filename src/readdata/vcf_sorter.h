#pragma once
// External sort of VCF data lines into one VCF in contig-list order with its
// index: lines are spilled into piece files per group of consecutive
// contigs, each piece is sorted in memory, each group's pieces are merged,
// and the groups are appended to the output in order.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf_header.h"
#include "readdata/vcf_line_record.h"
#include "readdata/vcf_merge.h"

class IOHandle;

class thread_coop;
class VCFWriter;

class VcfSorter {
 public:
  struct Piece {
    FILE* file = nullptr;
    std::string path;
    int32_t count = 0;
  };
  class Data {
   public:
    virtual ~Data() = default;
    int32_t group = 0;
    int32_t records = 0;
    std::string path;
  };

  VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output,
            int maxRecordsPerPiece, int groupCount);
  VcfSorter(const VcfSorter&) = delete;
  VcfSorter& operator=(const VcfSorter&) = delete;
  // Merges what was added unless that happened already; errors are dropped
  // here, so owners that want them call finish first.
  virtual ~VcfSorter();

  virtual void setHeader(const VCFHeader& header);
  // Every data line of an open stream; the caller closes it.
  virtual void addFile(FILE* f);
  virtual void add(const char* path);
  // Writes the output from everything added so far.
  virtual void merge();
  virtual void finish();

  thread_coop* pool = nullptr;
  std::string tempDir;

 private:
  void sortGroup(Data& d);
  void appendGroup(VCFWriter& w, Data& d);
  void removePieces();

  std::string name_;
  const std::vector<Contig>* contigs_;
  std::string output_;
  std::vector<std::vector<Piece>> groups_;
  std::vector<int32_t> contigGroup_;
  std::map<std::string, int32_t, std::less<>> contigIndex_;
  int32_t maxRecordsPerPiece_;
  std::unique_ptr<VCFHeader> header_;
  size_t unknownContigLines_ = 0;
  size_t noTabLines_ = 0;
};

// A per-worker buffer of lines whose contig and position the caller knows:
// whenever its byte budget is full it writes what it holds as one sorted run
// to a temporary file and records where the run lies. The owner merges the
// runs of all workers with mergeSortedVcfSet and then removes the files.
class VcfLineRecordHelper {
 public:
  VcfLineRecordHelper(const std::string& name, const std::string& output, const std::string& tempDir,
                      int64_t limit);
  VcfLineRecordHelper(const VcfLineRecordHelper&) = delete;
  VcfLineRecordHelper& operator=(const VcfLineRecordHelper&) = delete;
  ~VcfLineRecordHelper();

  // line: NUL-terminated, newline included; len without the NUL.
  void add(int contig, int pos, const char* line, int len);
  // Writes what is buffered as one sorted run.
  void sort();
  // Sorts, then closes the temporary file.
  void close();
  const VcfRunMap& runs() const { return runs_; }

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
  VcfRunMap runs_;
  char* cursor_ = nullptr;
  int32_t used_ = 0;
  int32_t size_ = 0;
  std::deque<char*> chunks_;  // malloc
};

// Sorts the data lines of the files into one output (header: the given one,
// else the first file's).
void sortVcfFiles(const std::string& name, const std::vector<Contig>& contigs, const std::vector<const char*>& files,
                  const char* output, const std::string& tempDir, VCFHeader* header, thread_coop* pool);
