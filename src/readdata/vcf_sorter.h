#pragma once
// External sort of VCF data lines into one VCF in contig-list order with its
// index: lines are spilled into piece files per group of consecutive
// contigs, each piece is sorted in memory, each group's pieces are merged,
// and the groups are appended to the output in order.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf_header.h"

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

// Sorts the data lines of the files into one output (header: the given one,
// else the first file's).
void sortVcfFiles(const std::string& name, const std::vector<Contig>& contigs, const std::vector<const char*>& files,
                  const char* output, const std::string& tempDir, VCFHeader* header, thread_coop* pool);
