/*
 * Sorts VCF data lines through temporary files, by two routes. VcfSorter spills lines into piece
 * files chosen by contig group; its merge sorts each group, on the pool if there is one, and
 * appends the groups to a single writer in index order. VcfLineRecordHelper instead buffers lines
 * and writes sorted runs, leaving their file positions for its owner to merge. In VcfSorter a
 * non-empty groups_ means that the output is still to be written, so all adding has to come before
 * merge, which empties it.
 */
#include "readdata/vcf_sorter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>

#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/tempfile.h"
#include "base/timer.h"
#include "readdata/iohandle.h"
#include "readdata/iohandle_open.h"
#include "readdata/vcf_indexer.h"
#include "readdata/vcf_line_record.h"
#include "readdata/vcf_merge.h"
#include "readdata/vcf_writer.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A temporary name: the name itself without a directory, else a new unique
// file in the directory.
std::string tempName(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : make_tempfile(dir, name, 0);
}

struct LineBuffer {
  char* line = nullptr;
  size_t capacity = 0;
  ~LineBuffer() { free(line); }
};

}  // namespace

// Keeps the pointer to the contig list, which must therefore outlive the sorter, as merge and the
// destructor still read it. groupCount is a divisor below and must be at least 1.
VcfSorter::VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output,
                     int maxRecordsPerPiece, int groupCount)
    : name_(name), contigs_(contigs), output_(output), maxRecordsPerPiece_(maxRecordsPerPiece) {
  int n = static_cast<int>(contigs->size());
  for (int i = 0; i < n; ++i) contigIndex_[(*contigs)[i].name] = i;
  // Groups hold consecutive contigs, so writing them in turn keeps contig order.
  int q = n / groupCount, r = n % groupCount;
  // The first r groups take one contig more than the others: 10 contigs in 4 groups give q = 2, r
  // = 2 and sizes 3, 3, 2, 2. With fewer contigs than groups the last groups stay empty.
  for (int g = 0; g < groupCount; ++g)
    for (int k = 0; k < q + (g < r ? 1 : 0); ++k) contigGroup_.push_back(g);
  groups_.resize(groupCount);
}

VcfSorter::~VcfSorter() {
  if (!groups_.empty()) {
    try {
      merge();
    } catch (const std::exception&) {
    }
  }
  // Needed for a merge that failed before its own cleanup could run, for instance on opening the
  // output.
  removePieces();
}

void VcfSorter::setHeader(const VCFHeader& header) { header_ = std::make_unique<VCFHeader>(header); }

void VcfSorter::add(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) throw RuntimeError(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), path, strerror(errno)));
  try {
    addFile(f);
  } catch (...) {
    fclose(f);
    throw;
  }
  fclose(f);
}

void VcfSorter::addFile(FILE* f) {
  LineBuffer buf;
  ssize_t n;
  while ((n = getdelim(&buf.line, &buf.capacity, '\n', f)) > 0) {
    if (buf.line[0] == '#') continue;
    const char* tab = static_cast<const char*>(memchr(buf.line, '\t', n));
    if (!tab) {
      ++noTabLines_;
      continue;
    }
    auto it = contigIndex_.find(std::string_view(buf.line, tab - buf.line));
    if (it == contigIndex_.end() || it->second >= static_cast<int32_t>(contigGroup_.size())) {
      ++unknownContigLines_;
      continue;
    }
    std::vector<Piece>& group = groups_[contigGroup_[it->second]];
    if (group.empty() || group.back().count >= maxRecordsPerPiece_) {
      if (!group.empty() && group.back().file) {
        Piece& full = group.back();
        int rc = fclose(full.file);
        // Cleared before the result is checked: after a failed fclose the stream is gone, and
        // removePieces must not close it again.
        full.file = nullptr;
        if (rc != 0)
          throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name_.c_str(), full.path.c_str(),
                                    strerror(errno)));
      }
      char pieceName[4096];
      snprintf(pieceName, sizeof(pieceName), "%s_tmp_%d_%d", output_.c_str(), contigGroup_[it->second],
               static_cast<int>(group.size()));
      Piece p;
      p.path = tempName(tempDir, pieceName);
      p.file = fopen(p.path.c_str(), "w");
      if (!p.file)
        throw RuntimeError(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), p.path.c_str(), strerror(errno)));
      group.push_back(p);
    }
    // Taken only now, since push_back may have moved the group's pieces.
    Piece& p = group.back();
    if (fwrite(buf.line, 1, n, p.file) != static_cast<size_t>(n))
      throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name_.c_str(), p.path.c_str(), strerror(errno)));
    ++p.count;
  }
}

// Sorts each piece in memory and rewrites it in place, then merges the pieces into one file at
// d.path. It changes only d and its own group's pieces and just reads the shared contig index, so
// merge can run one task per group at once. The pieces' streams must be closed by then. A group
// without pieces leaves d.path empty and d.records 0.
void VcfSorter::sortGroup(Data& d) {
  std::vector<Piece>& pieces = groups_[d.group];
  if (pieces.empty()) return;
  d.path = tempName(tempDir, output_ + "_tmp_" + std::to_string(d.group));
  const int32_t limit = vcfMaxLineLength();
  std::vector<const char*> sorted;
  int32_t total = 0;
  for (Piece& p : pieces) {
    FILE* f = fopen(p.path.c_str(), "r");
    if (!f) throw InvalidArgument(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), p.path.c_str(), strerror(errno)));
    std::deque<std::unique_ptr<char[]>> chunks;
    // Starts as if a chunk were full, so that the first line allocates one.
    int32_t used = limit;
    std::vector<VcfLineRecord> records;
    LineBuffer buf;
    ssize_t n;
    while ((n = getdelim(&buf.line, &buf.capacity, '\n', f)) > 0) {
      if (buf.line[0] == '#') continue;
      if (n + 1 >= limit) {
        fclose(f);
        throw RuntimeError(ERRFMT("%s: %s is corrupted", name_.c_str(), p.path.c_str()));
      }
      const char* tab = static_cast<const char*>(memchr(buf.line, '\t', n));
      if (!tab) {
        fclose(f);
        throw RuntimeError(ERRFMT("%s: %s is corrupted", name_.c_str(), p.path.c_str()));
      }
      auto it = contigIndex_.find(std::string_view(buf.line, tab - buf.line));
      if (it == contigIndex_.end()) continue;
      // Were the limit 100 with 60 bytes used, a line of 45 would need 60 + 45 + 1 = 106 and open
      // a new chunk. Older chunks stay where they are, as the records point into them.
      if (used + n + 1 > limit) {
        chunks.emplace_back(new char[limit]);
        used = 0;
      }
      char* copy = chunks.back().get() + used;
      memcpy(copy, buf.line, n + 1);
      used += static_cast<int32_t>(n + 1);
      VcfLineRecord r;
      r.contig = it->second;
      r.pos = static_cast<int32_t>(strtol(tab + 1, nullptr, 10));
      r.len = static_cast<int32_t>(n);
      r.refLen = 1;
      r.line = copy;
      records.push_back(r);
    }
    fclose(f);
    std::sort(records.begin(), records.end());
    f = fopen(p.path.c_str(), "w");
    if (!f) throw InvalidArgument(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), p.path.c_str(), strerror(errno)));
    for (const VcfLineRecord& r : records)
      if (fwrite(r.line, 1, r.len, f) != static_cast<size_t>(r.len)) {
        fclose(f);
        throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name_.c_str(), p.path.c_str(), strerror(errno)));
      }
    if (fclose(f) != 0)
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name_.c_str(), p.path.c_str(), strerror(errno)));
    // These pointers stay valid because pieces is not changed until the merge is over.
    sorted.push_back(p.path.c_str());
    total += p.count;
  }
  if (total != 0) mergeSortedVcf(name_, *contigs_, sorted, d.path.c_str(), nullptr, 0, nullptr);
  d.records = total;
  for (Piece& p : pieces) remove(p.path.c_str());
  pieces.clear();
}

// Must be called in group order, after sortGroup for the same d, since the writer appends the
// groups one behind the other.
void VcfSorter::appendGroup(VCFWriter& w, Data& d) {
  if (d.records == 0) {
    if (!d.path.empty()) remove(d.path.c_str());
    return;
  }
  if (endsWith(output_, ".gz")) {
    std::string copy = d.path + ".gz";
    VCFIndexer(name_.c_str()).indexFile(d.path.c_str(), copy.c_str());
    w.merge(copy.c_str());
    remove(copy.c_str());
    remove((copy + ".tbi").c_str());
  } else {
    w.merge(d.path.c_str());
  }
  remove(d.path.c_str());
  remove((d.path + ".idx").c_str());
}

// Clearing groups_ also tells the destructor and finish that nothing is left to merge.
void VcfSorter::removePieces() {
  for (auto& group : groups_)
    for (Piece& p : group) {
      if (p.file) fclose(p.file);
      remove(p.path.c_str());
    }
  groups_.clear();
}

void VcfSorter::merge() {
  TimerScope timer(get_timer("vcfmerge"));
  VCFWriter w(name_, GenomeIndex::Param{"vcf", false, false, false});
  w.open(output_.c_str());
  w.setContigs(*contigs_);
  if (header_) w.writeHeader(*header_);
  // Closing flushes the last lines to the files, which sortGroup opens again by path.
  for (auto& group : groups_)
    for (Piece& p : group)
      if (p.file) {
        int rc = fclose(p.file);
        p.file = nullptr;
        if (rc != 0) throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", p.path.c_str(), strerror(errno)));
      }
  // Sized once: the tasks keep references to the elements, so the vector must not grow.
  std::vector<Data> data(groups_.size());
  for (size_t g = 0; g < data.size(); ++g) data[g].group = static_cast<int32_t>(g);
  try {
    if (pool) {
      std::vector<std::future<void>> done;
      for (Data& d : data) {
        thread_coop::task_type t([this, &d] { sortGroup(d); });
        done.push_back(t.get_future());
        pool->enqueue(std::move(t));
      }
      std::exception_ptr failure;
      // Futures are taken in group order, whichever task ends first, so the output keeps contig
      // order. After a failure the loop goes on waiting but appends nothing more.
      for (size_t g = 0; g < data.size(); ++g) {
        thread_coop::work(pool, 0);
        try {
          done[g].get();
          if (!failure) appendGroup(w, data[g]);
        } catch (...) {
          // Later tasks still use the group records: wait for all of them.
          if (!failure) failure = std::current_exception();
        }
      }
      if (failure) std::rethrow_exception(failure);
    } else {
      for (Data& d : data) {
        sortGroup(d);
        appendGroup(w, d);
      }
    }
  } catch (...) {
    for (Data& d : data)
      if (!d.path.empty()) {
        remove(d.path.c_str());
        remove((d.path + ".idx").c_str());
      }
    removePieces();
    throw;
  }
  w.close();
  groups_.clear();
  if (unknownContigLines_ || noTabLines_)
    fprintf(stderr, QM_FMT("%s: skipped %zu lines of unknown contigs and %zu lines without a tab\n"),
            name_.c_str(), unknownContigLines_, noTabLines_);
}

void VcfSorter::finish() {
  if (!groups_.empty()) merge();
  header_.reset();
}

void sortVcfFiles(const std::string& name, const std::vector<Contig>& contigs, const std::vector<const char*>& files,
                  const char* output, const std::string& tempDir, VCFHeader* header, thread_coop* pool) {
  // With these limits up to 256 pieces are open at once, and a group of 2,500,000 lines makes
  // three, of 1,000,000, 1,000,000 and 500,000.
  VcfSorter sorter(name, &contigs, output, 1000000, 256);
  VCFHeader first;
  if (header) {
    sorter.setHeader(*header);
  } else if (!files.empty()) {
    readVcfHeaderFile(files[0], first);
    sorter.setHeader(first);
  }
  // Has to be set before add, which names the pieces with it.
  sorter.tempDir = tempDir;
  sorter.pool = pool;
  for (const char* f : files) sorter.add(f);
  // Called here rather than left to the destructor, which would swallow the error.
  sorter.merge();
}

// ---------------------------------------------------------------- runs

namespace {

// True when the variable is unset or its number is not 0; a text without a number counts as 0. The
// value is read once per process, so a later change has no effect.
bool onePerWorker() {
  static bool one = true;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* v = getenv("vcf_merge_one_file_per_worker");
    one = !v || strtol(v, nullptr, 10) != 0;
  });
  return one;
}

}  // namespace

VcfLineRecordHelper::VcfLineRecordHelper(const std::string& name, const std::string& output,
                                         const std::string& tempDir, int64_t limit)
    : name_(name), output_(output), tempDir_(tempDir), limit_(limit) {}

// Does not write what is still buffered: close has to come first, or those lines reach no run. The
// temporary files stay for the owner of the runs.
VcfLineRecordHelper::~VcfLineRecordHelper() {
  delete out_;
  freeChunks();
}

void VcfLineRecordHelper::freeChunks() {
  for (char* c : chunks_) free(c);
  chunks_.clear();
  cursor_ = nullptr;
  used_ = size_ = 0;
}

void VcfLineRecordHelper::add(int contig, int pos, const char* line, int len) {
  int32_t need = len + 1;
  if (chunks_.empty() || used_ + need > size_) {
    // A line that does not fit the usual chunk gets one of its own size: 2,000,000 bytes allocate
    // 2,000,001.
    size_ = std::max(need, 1048576);
    char* c = static_cast<char*>(malloc(size_));
    if (!c) throw std::bad_alloc();
    chunks_.push_back(c);
    cursor_ = c;
    used_ = 0;
  }
  memcpy(cursor_, line, need);
  VcfLineRecord r;
  r.contig = contig;
  r.pos = pos;
  r.len = len;
  r.refLen = 1;
  r.line = cursor_;
  records_.push_back(r);
  cursor_ += need;
  used_ += need;
  buffered_ += need;
  if (buffered_ >= limit_) sort();
}

void VcfLineRecordHelper::sort() {
  if (records_.empty()) return;
  // Opened on the first run, so a helper that got no lines leaves no file.
  if (!out_) {
    std::string dir = tempDir_;
    if (dir.empty()) {
      size_t slash = output_.find_last_of("/\\");
      dir = slash == std::string::npos ? "." : output_.substr(0, slash);
    }
    tempPath_ = make_tempfile(dir, output_, 0);
    out_ = open_iohandle_gz(tempPath_.c_str(), "w");
    if (!out_)
      throw RuntimeError(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), tempPath_.c_str(), strerror(errno)));
  }
  {
    TimerScope timer(get_timer("VcfLineRecordHelper::sort"));
    std::sort(records_.begin(), records_.end());
  }
  for (const VcfLineRecord& r : records_) out_->write(r.line, static_cast<size_t>(r.len));
  out_->flush();
  int64_t end = out_->seek(0, SEEK_CUR);
  // Each run starts where the last one ended: runs of 500 and 300 bytes in one file are kept as
  // {0, 500} and {500, 800}.
  runs_[tempPath_].push_back({runStart_, end});
  runStart_ = end;
  // One file per run: the next sort makes a new temporary file and counts from 0 again.
  if (!onePerWorker()) {
    closeFile();
    runStart_ = 0;
  }
  buffered_ = 0;
  freeChunks();
  records_.clear();
}

void VcfLineRecordHelper::closeFile() {
  if (!out_) return;
  int rc = out_->close();
  std::string err = rc < 0 ? out_->errorString() : "";
  delete out_;
  out_ = nullptr;
  if (rc < 0)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name_.c_str(), tempPath_.c_str(), err.c_str()));
}

void VcfLineRecordHelper::close() {
  sort();
  closeFile();
}
