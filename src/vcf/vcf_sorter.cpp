#include "vcf/vcf_sorter.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>

#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/tempfile.h"
#include "base/timer.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "io/iohandle_open.h"
#include "vcf/vcf_indexer.h"
#include "vcf/vcf_merge.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Frees a getdelim buffer on every path out of a scope.
struct LineBuffer {
  char* data = nullptr;
  size_t capacity = 0;
  ~LineBuffer() { free(data); }
};

// A group file has its index and its compressed, indexed copy beside it.
const char* const kGroupFileSuffixes[] = {"", ".idx", ".gz", ".gz.tbi"};

// Names a temporary file of the sort for `name` (in `dir` when set), and
// registers it, with what is made beside a group file, for removal if the
// run fails. Make the file under the caller's FailureCleanup::Creating.
std::string newTemporary(const std::string& dir, const std::string& name, bool group) {
  const std::string path = make_tempfile(dir, name, 0);
  for (const char* suffix : kGroupFileSuffixes) {
    FailureCleanup::process().addFile(path + suffix);
    if (!group) break;
  }
  return path;
}

void removeTemporary(const std::string& path, bool group) {
  for (const char* suffix : kGroupFileSuffixes) {
    unlink((path + suffix).c_str());
    FailureCleanup::process().drop(path + suffix);
    if (!group) break;
  }
}

// Whether `text` starts with one or more digits; they are taken off.
bool takeDigits(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  text.remove_prefix(n);
  return n > 0;
}

}  // namespace

bool VcfSorter::isTemporaryName(std::string_view name, std::string_view output, bool unique) {
  // output "_tmp_" group ["_" piece] [unique] [suffix]
  const std::string_view tmp = "_tmp_";
  if (name.substr(0, output.size()) != output || name.substr(output.size(), tmp.size()) != tmp) return false;
  std::string_view rest = name.substr(output.size() + tmp.size());
  if (!takeDigits(rest)) return false;
  if (rest.size() > 1 && rest[0] == '_' && rest[1] >= '0' && rest[1] <= '9') {
    std::string_view piece = rest.substr(1);
    takeDigits(piece);
    // Six characters of a unique name may be digits too: a piece is only
    // taken when what follows still fits the rest of the pattern.
    if (!unique || (piece.size() >= 7 && piece[0] == '_')) rest = piece;
  }
  if (unique) {
    if (rest.size() < 7 || rest[0] != '_') return false;
    for (char c : rest.substr(1, 6))
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    rest.remove_prefix(7);
  }
  for (const char* suffix : kGroupFileSuffixes)
    if (rest == suffix) return true;
  return false;
}

VcfSorter::VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output,
                     int maxRecordsPerPiece, int groupCount)
    : name_(name), contigs_(contigs), output_(output), maxRecordsPerPiece_(maxRecordsPerPiece) {
  const int32_t n = static_cast<int32_t>(contigs->size());
  for (int32_t i = 0; i < n; ++i) contigIndex_[(*contigs)[i].name] = i;  // a repeated name keeps the later
  // Each group takes a consecutive block of contigs, so writing the groups
  // one after the other gives contig order.
  groups_.resize(groupCount);
  const int32_t q = n / groupCount, r = n % groupCount;
  contigGroup_.reserve(n);
  for (int32_t g = 0; g < groupCount; ++g)
    for (int32_t k = 0; k < q + (g < r ? 1 : 0); ++k) contigGroup_.push_back(g);
}

VcfSorter::~VcfSorter() {
  if (!groups_.empty()) {
    try {
      merge();
    } catch (const std::exception&) {
    }
  }
  removeTemporaries();
}

void VcfSorter::setHeader(const VCFHeader& header) { header_.reset(new VCFHeader(header)); }

VcfSorter::Piece& VcfSorter::pieceFor(int32_t group) {
  std::vector<Piece>& pieces = groups_[group];
  if (!pieces.empty() && pieces.back().count < maxRecordsPerPiece_) return pieces.back();
  if (!pieces.empty()) {
    Piece& full = pieces.back();
    int rc = fclose(full.file);
    full.file = nullptr;
    if (rc != 0)
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name_.c_str(), full.path.c_str(),
                                strerror(errno)));
  }
  char buf[4096];
  snprintf(buf, sizeof(buf), "%s_tmp_%d_%d", output_.c_str(), group, static_cast<int>(pieces.size()));
  Piece p;
  {
    FailureCleanup::Creating creating;
    p.path = newTemporary(tempDir, buf, false);
    p.file = fopen(p.path.c_str(), "w");
  }
  if (!p.file)
    throw RuntimeError(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), p.path.c_str(), strerror(errno)));
  pieces.push_back(std::move(p));
  return pieces.back();
}

void VcfSorter::addFile(FILE* in) {
  LineBuffer line;
  const int32_t n = static_cast<int32_t>(contigs_->size());
  ssize_t len;
  while ((len = getdelim(&line.data, &line.capacity, '\n', in)) > 0) {
    if (line.data[0] == '#') continue;
    const char* tab = static_cast<const char*>(memchr(line.data, '\t', static_cast<size_t>(len)));
    if (!tab) {
      ++noTabLines_;
      continue;
    }
    auto it = contigIndex_.find(std::string_view(line.data, tab - line.data));
    if (it == contigIndex_.end() || it->second >= n) {
      ++unknownContigLines_;
      continue;
    }
    Piece& piece = pieceFor(contigGroup_[it->second]);
    // A last line without its newline would run into the next line of the
    // piece.
    bool addNewline = line.data[len - 1] != '\n';
    if (fwrite(line.data, 1, static_cast<size_t>(len), piece.file) != static_cast<size_t>(len) ||
        (addNewline && fputc('\n', piece.file) == EOF))
      throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name_.c_str(), piece.path.c_str(),
                                strerror(errno)));
    ++piece.count;
  }
  // A read error must not pass for the end of the input.
  if (ferror(in))
    throw RuntimeError(ERRFMT("%s: Failed to read from input: %s\n", name_.c_str(), strerror(errno)));
}

void VcfSorter::add(const char* path) {
  FILE* in = fopen(path, "r");
  if (!in) throw RuntimeError(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), path, strerror(errno)));
  try {
    addFile(in);
  } catch (...) {
    fclose(in);
    throw;
  }
  fclose(in);
}

void VcfSorter::sortGroup(Data& data) {
  std::vector<Piece>& pieces = groups_[data.group];
  if (pieces.empty()) return;
  {
    // The file itself is made by the merge below.
    FailureCleanup::Creating creating;
    data.path = newTemporary(tempDir, output_ + "_tmp_" + std::to_string(data.group), true);
  }
  const int32_t limit = vcfMaxLineLength();
  std::vector<std::string> sorted;
  int32_t total = 0;
  LineBuffer line;
  for (Piece& piece : pieces) {
    const char* path = piece.path.c_str();
    FILE* f = fopen(path, "r");
    if (!f) throw InvalidArgument(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), path, strerror(errno)));
    std::vector<std::unique_ptr<char[]>> chunks;
    int32_t used = limit;  // no chunk yet
    std::vector<VcfLineRecord> records;
    records.reserve(static_cast<size_t>(piece.count));
    ssize_t n;
    while ((n = getdelim(&line.data, &line.capacity, '\n', f)) > 0) {
      if (line.data[0] == '#') continue;
      if (n + 1 >= limit) {
        fclose(f);
        throw RuntimeError(ERRFMT("%s: %s is corrupted", name_.c_str(), path));
      }
      const char* tab = static_cast<const char*>(memchr(line.data, '\t', static_cast<size_t>(n)));
      if (!tab) {
        fclose(f);
        throw RuntimeError(ERRFMT("%s: %s is corrupted", name_.c_str(), path));
      }
      auto it = contigIndex_.find(std::string_view(line.data, tab - line.data));
      if (it == contigIndex_.end()) continue;
      if (used + n + 1 > limit) {
        chunks.emplace_back(new char[limit]);
        used = 0;
      }
      char* copy = chunks.back().get() + used;
      memcpy(copy, line.data, static_cast<size_t>(n));
      copy[n] = '\0';
      used += static_cast<int32_t>(n + 1);
      records.push_back(VcfLineRecord{it->second, static_cast<int32_t>(strtol(copy + (tab - line.data) + 1, nullptr, 10)),
                                      static_cast<int32_t>(n), 1, copy});
    }
    bool readFailed = ferror(f) != 0;
    int readErrno = errno;
    fclose(f);
    if (readFailed)
      throw RuntimeError(ERRFMT("%s: Failed to read from file %s: %s\n", name_.c_str(), path, strerror(readErrno)));
    // Only identical lines compare equal, so an unstable sort is deterministic.
    std::sort(records.begin(), records.end());
    f = fopen(path, "w");
    if (!f) throw InvalidArgument(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), path, strerror(errno)));
    for (const VcfLineRecord& r : records) {
      if (fwrite(r.line, 1, static_cast<size_t>(r.len), f) != static_cast<size_t>(r.len)) {
        int e = errno;
        fclose(f);
        throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name_.c_str(), path, strerror(e)));
      }
    }
    if (fclose(f) != 0)
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name_.c_str(), path, strerror(errno)));
    sorted.push_back(piece.path);
    total += piece.count;
  }
  if (total != 0) mergeSortedVcf(name_, *contigs_, sorted, data.path.c_str(), nullptr, 0, nullptr);
  data.records = total;
  for (const Piece& piece : pieces) removeTemporary(piece.path, false);
  pieces.clear();
}

void VcfSorter::appendGroup(VCFWriter& writer, Data& data) {
  if (data.path.empty()) return;
  if (data.records != 0) {
    if (endsWith(output_, ".gz")) {
      // The output's blocks and tabix index are appended from a compressed,
      // indexed copy of the group; its index gives records with END their
      // whole extent. A failure leaves the copy to removeTemporaries, with
      // the group file.
      std::string gz = data.path + ".gz";
      VCFIndexer(name_.c_str()).indexFile(data.path.c_str(), gz.c_str());
      writer.merge(gz.c_str());
    } else {
      writer.merge(data.path.c_str());
    }
  }
  removeTemporary(data.path, true);
  data.path.clear();
}

void VcfSorter::merge() {
  static TimerStat* timer = get_timer("vcfmerge");
  TimerScope scope(timer);
  VCFWriter writer(name_, vcfOutputIndexParam());
  writer.open(output_.c_str());
  writer.setContigs(*contigs_);
  if (header_) writer.writeHeader(*header_);
  for (auto& pieces : groups_) {
    for (Piece& p : pieces) {
      if (!p.file) continue;
      int rc = fclose(p.file);
      p.file = nullptr;
      if (rc != 0) throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", p.path.c_str(), strerror(errno)));
    }
  }
  const size_t G = groups_.size();
  std::vector<Data> datas(G);
  for (size_t g = 0; g < G; ++g) datas[g].group = static_cast<int32_t>(g);
  if (pool) {
    std::vector<std::future<void>> done;
    done.reserve(G);
    for (size_t g = 0; g < G; ++g) {
      done.push_back(pool->submit([this, &datas, g] { sortGroup(datas[g]); }));
    }
    size_t g = 0;
    try {
      for (; g < G; ++g) {
        thread_coop::work(pool, 0);
        done[g].get();
        appendGroup(writer, datas[g]);
      }
    } catch (...) {
      // The other group tasks use this frame's records: wait for them.
      for (size_t k = g + 1; k < G; ++k) {
        try {
          done[k].get();
        } catch (...) {
        }
      }
      for (Data& d : datas) groupFiles_.push_back(d.path);
      removeTemporaries();
      throw;
    }
  } else {
    for (size_t g = 0; g < G; ++g) {
      try {
        sortGroup(datas[g]);
        appendGroup(writer, datas[g]);
      } catch (...) {
        groupFiles_.push_back(datas[g].path);
        removeTemporaries();
        throw;
      }
    }
  }
  writer.close();
  groups_.clear();
  warnSkippedVcfLines(name_, unknownContigLines_, noTabLines_);
}

void VcfSorter::finish() {
  // A failed merge has removed its temporary files and emptied the groups.
  try {
    if (!groups_.empty()) merge();
  } catch (...) {
    header_.reset();
    throw;
  }
  header_.reset();
}

void VcfSorter::removeTemporaries() {
  for (auto& pieces : groups_) {
    for (Piece& p : pieces) {
      if (p.file) fclose(p.file);
      p.file = nullptr;
      removeTemporary(p.path, false);
    }
  }
  groups_.clear();
  for (const std::string& path : groupFiles_)
    if (!path.empty()) removeTemporary(path, true);
  groupFiles_.clear();
}

// ---------------------------------------------------------------- whole files

void sortVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                  const std::vector<const char*>& files, const char* output, const std::string& tempDir,
                  VCFHeader* header, thread_coop* pool) {
  VcfSorter sorter(name, &contigs, output, 1000000, 256);
  if (header) {
    sorter.setHeader(*header);
  } else if (!files.empty()) {
    VCFHeader first;
    readVcfHeaderFile(files[0], first);
    sorter.setHeader(first);
  }
  sorter.tempDir = tempDir;
  sorter.pool = pool;
  for (const char* f : files) sorter.add(f);
  sorter.finish();
}

// ---------------------------------------------------------------- sorted runs

namespace {

bool oneFilePerWorker() {
  // Unset: every run of a helper goes to one file; 0: one file per run.
  static const bool one = [] {
    const char* v = getenv("vcf_merge_one_file_per_worker");
    return !v || strtol(v, nullptr, 10) != 0;
  }();
  return one;
}

}  // namespace

VcfLineRecordHelper::VcfLineRecordHelper(const std::string& name, const std::string& output,
                                         const std::string& tempDir, int64_t limit)
    : name_(name), output_(output), tempDir_(tempDir), limit_(limit) {}

VcfLineRecordHelper::~VcfLineRecordHelper() {
  delete out_;
  freeChunks();
}

void VcfLineRecordHelper::freeChunks() {
  for (char* c : chunks_) free(c);
  chunks_.clear();
  chunk_ = nullptr;
  chunkUsed_ = chunkSize_ = 0;
}

void VcfLineRecordHelper::add(int contig, int pos, const char* line, int len) {
  const int32_t need = len + 1;
  if (!chunk_ || chunkUsed_ + need > chunkSize_) {
    int32_t size = std::max(need, 1048576);
    char* c = static_cast<char*>(malloc(static_cast<size_t>(size)));
    if (!c) throw std::bad_alloc();
    chunks_.push_back(c);
    chunk_ = c;
    chunkUsed_ = 0;
    chunkSize_ = size;
  }
  char* copy = chunk_ + chunkUsed_;
  memcpy(copy, line, static_cast<size_t>(need));
  chunkUsed_ += need;
  buffered_ += need;
  records_.push_back(VcfLineRecord{contig, pos, len, 1, copy});
  if (buffered_ >= limit_) sort();
}

void VcfLineRecordHelper::closeFile() {
  int rc = out_->close();
  std::string err = rc < 0 ? out_->errorString() : "";
  delete out_;
  out_ = nullptr;
  if (rc < 0)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name_.c_str(), tempPath_.c_str(), err.c_str()));
}

void VcfLineRecordHelper::sort() {
  if (records_.empty()) return;
  if (!out_) {
    // Gone if the run fails before the owner has merged and removed it; a
    // killed run's the next run over the output claims by its name.
    FailureCleanup::Creating creating;
    tempPath_ = make_scratch_file(tempDir_, output_, 0);
    FailureCleanup::process().addFile(tempPath_);
    out_ = open_iohandle_gz(tempPath_.c_str(), "w");
    if (!out_)
      throw RuntimeError(ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), tempPath_.c_str(), strerror(errno)));
  }
  {
    static TimerStat* timer = get_timer("VcfLineRecordHelper::sort");
    TimerScope scope(timer);
    std::sort(records_.begin(), records_.end());
  }
  // A failed write shows when the file is flushed or closed.
  for (const VcfLineRecord& r : records_) (void)out_->write(r.line, static_cast<size_t>(r.len));
  if (out_->flush() != 0 || out_->error())
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name_.c_str(), tempPath_.c_str(),
                              out_->errorString()));
  int64_t end = out_->seek(0, SEEK_CUR);
  runs_[tempPath_].emplace_back(runStart_, end);
  runStart_ = end;
  if (!oneFilePerWorker()) {
    closeFile();
    runStart_ = 0;
  }
  buffered_ = 0;
  freeChunks();
  records_.clear();
}

void VcfLineRecordHelper::close() {
  sort();
  if (out_) closeFile();
}
