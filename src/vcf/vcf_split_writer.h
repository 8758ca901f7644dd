#pragma once
// A multi-sample call set written as one site-level VCF plus one VCF per
// group of samples. Engines write ordinary pieces with all samples; the split
// happens on the merge thread while a piece is appended, in one pass over its
// lines. INFO RECID numbers the records so that a site and its group lines
// can be linked.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vcf/gvcf_writer.h"

class VCFSplitWriter : public GVCFWriter {
 public:
  using GVCFWriter::GVCFWriter;
  using GVCFWriter::open;

  // groups: output path -> 0-based sample columns; groups are numbered in
  // key order. A column may belong to one group at most.
  void open(const char* path, const std::map<std::string, std::vector<int>>& groups);
  void writeHeader(const VCFHeader& header) override;
  void copy(IOHandle* src, GenomeIndex::ContigIndex* pieceCi) override;
  void close() override;
  void setAsync(thread_coop* pool) override;

  static constexpr int kLastOfGroup = 0x40000000;

 private:
  // Every group writer continues on the contig (a contig index started).
  void enterContig(const std::string& contig);
  [[noreturn]] void splitError();

  std::vector<std::string> groupPaths_;
  std::vector<int> smgrps_;  // sample column -> group (-1: none), kLastOfGroup on a group's last
  std::vector<std::unique_ptr<VCFWriter>> writers_;
  int recordId_ = 0;
  std::vector<std::string> groupLines_;  // reused per record
  std::string line_, mainLine_;
};
