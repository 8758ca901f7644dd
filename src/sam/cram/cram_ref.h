#pragma once
// Reference bases for the CRAM codec: one CramRef per FASTA handle serves
// pieces of contigs from a reference-counted cache (the piece road), or
// whole contigs loaded in 8 MiB chunks by one loader thread while readers
// wait only for the part they need (the whole-contig road). The codec knows
// the object only as a RefHandle and reaches it through get_ref / free_ref.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "genome/locus.h"

class FAHandle;

struct CramRefTuning {
  int32_t cache_size = 16;          // cram_ref_cache_size
  int32_t cache_len_min = 16384;    // cram_ref_cache_len_min
  int32_t cache_total_len_max = 0;  // cram_ref_cache_total_len_max
  int32_t dumpstat = 0;             // cram_dumpstat
  int32_t preload = 0;              // cram_ref_preload
};

class CramRef {
 public:
  struct CacheEntry {
    std::string name;  // whole-contig entries
    bool spans_contig = false;
    int32_t tid = 0;
    int32_t refcount = 0;
    int32_t start = 0;
    int32_t end = 0;     // end of the valid bases (loaded so far)
    int32_t length = 0;  // whole-contig entries: the contig length
    std::unique_ptr<char[]> bases;
    bool failed = false;  // the loader could not read it
  };

  // The object registered for fa, created on first use (fa is not owned).
  static CramRef* acquire(FAHandle* fa);
  // Destroys the object registered for fa, if any.
  static void release(FAHandle* fa);
  // A reader of its own over a copy of the FASTA handle; whole-contig
  // requests go to this object.
  CramRef* dup();
  ~CramRef();

  // Bases of [start, end) (0-based) of the contig; null when the range
  // starts at or past the contig's end or the FASTA cannot be read. Throws
  // RuntimeError for a missing reference or an unknown contig. `loaded`
  // receives the loaded end on the whole-contig road.
  char* get(const char* name, int start, int end, int whole, int* loaded);
  // Releases a pointer from get; others are ignored.
  void put(char* p);
  // The contig's length, -1 when the FASTA has no such contig.
  int getLength(const char* name);
  void setup_read_async(std::vector<Contig>* contigs);
  void preloadAll();

  static CramRefTuning& tuning();
  static void loadTuning();
  // One "CramRef stat" line per reference path.
  static void dumpStats(FILE* out);

  // Counters (also added to the path's statistics row at destruction).
  int64_t gets = 0, get_len = 0, reads = 0, read_len = 0, purges = 0;
  int32_t total_len = 0;
  size_t cachedPieces() const { return cache_.size(); }
  // Pointers handed out by get and not yet put back.
  size_t heldPieces();

 private:
  CramRef(FAHandle* fa, bool owns, CramRef* parent);
  char* getWhole(const char* name, int start, int end, int* loaded);
  void purge();
  void queueLoad(CacheEntry* e);
  void loaderMain();
  void readEntry(CacheEntry* e);

  std::string path_;
  FAHandle* fasta_ = nullptr;
  bool owns_fasta_ = false;
  CramRef* parent_ = nullptr;
  std::set<CramRef*> children_;

  std::mutex cache_mutex_;
  std::mutex fasta_mutex_;
  std::map<std::tuple<int32_t, int32_t, int32_t>, std::unique_ptr<CacheEntry>> cache_;
  std::multimap<const char*, CacheEntry*> held_;

  bool async_ = false;
  std::condition_variable loaded_;
  std::vector<std::unique_ptr<CacheEntry>> whole_;
  std::deque<CacheEntry*> queue_;
  std::condition_variable queued_;
  bool stopping_ = false;
  std::thread loader_;
};

using RefHandle = CramRef;

// start 1-based, end 1-based inclusive: the result points at base `start`.
char* get_ref(RefHandle* h, const char* name, int start, int end, int whole, int* loaded);
void free_ref(RefHandle* h, char* p);
int get_ref_length(RefHandle* h, const char* name);
RefHandle* dup_ref_handle(RefHandle* h);
// Frees a handle made by dup_ref_handle; null is ignored.
void free_ref_handle(RefHandle* h);

// The codec's table of the header's @SQ lines: a record's reference id
// indexes it, and it names the contig asked of the RefHandle.
struct cram_ref_table {
  struct Entry {
    std::string name;
    int64_t length = 0;
  };
  RefHandle* handle = nullptr;
  std::vector<Entry> entries;
  // The whole-contig road: the last contig pointer, its id and loaded end.
  char* whole_ptr = nullptr;
  int32_t whole_id = -2;
  int32_t whole_loaded = 0;
};
