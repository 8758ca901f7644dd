#pragma once
// Random access to the bases of a FASTA reference through its ".fai" index.
// The driver opens one FAHandle; every worker thread reads through its own
// copy, which shares the index and reads the file by position.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "genome/locus.h"

class IOHandle;

struct FastaIndexEntry {
  int32_t index = 0;  // position of the contig in file order
  uint32_t length = 0;
  uint32_t lineBases = 0;
  uint32_t lineWidth = 0;  // line end included
  uint64_t offset = 0;     // byte position of the contig's first base
};

class FastaIndex {
 public:
  // Reads a ".fai" file; 0, or -1 after printing the reason.
  int load(const char* path);
  // Reads a ".fai" file; "" on success, else the error line load prints.
  std::string read(const char* path);
  // Writes the index in ".fai" form; 0, or -1 after printing the reason.
  int save(const char* path) const;

  const std::vector<std::string>& names() const { return names_; }
  const std::map<std::string, FastaIndexEntry>& entries() const { return entries_; }
  const FastaIndexEntry* find(const char* name) const;

 private:
  std::vector<std::string> names_;  // in file order
  std::map<std::string, FastaIndexEntry> entries_;
};

class FAHandle {
 public:
  // Opens the reference and loads its index; throws InvalidArgument.
  explicit FAHandle(const char* path);
  // A per-thread copy: shares other's index and reads through its own
  // duplicate of other's file handle. Destroy it before other.
  FAHandle(const FAHandle& other);
  FAHandle& operator=(const FAHandle&) = delete;
  ~FAHandle();

  // Writes the upper-cased bases of [start, end) of contig to out, cut at the
  // contig's end; returns the number written, 0 for an empty or outside
  // range, -1 for an unknown contig or after printing a read failure.
  int fetch(const char* contig, uint32_t start, uint32_t end, char* out);
  // Appends every contig not yet in ids, in file order, numbering it.
  void getContigs(std::vector<Contig>& contigs, std::map<std::string, int>& ids) const;

  const std::string& path() const { return path_; }
  // The ".fai" file the index was loaded from.
  const std::string& indexPath() const { return indexPath_; }
  const std::string& build() const { return build_; }
  const FastaIndex& index() const { return *index_; }

 private:
  std::string path_;
  std::string indexPath_;
  std::shared_ptr<const FastaIndex> index_;  // shared by the copies
  std::unique_ptr<IOHandle> handle_;  // this copy's own reader
  std::string build_;
};

// "hg38", "b37", "b36", "hg19", "hg18" or "unknown" from a header or file name.
std::string guess_reference_build(const char* text);

// The contig names of the reference at path, in file order, from its index
// alone; empty when it has no index to read. Nothing is printed: opening the
// reference says what is wrong with it.
std::vector<std::string> reference_contig_names(const char* path);
