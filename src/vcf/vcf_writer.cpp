#include "vcf/vcf_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <unistd.h>

#include "base/coop/run_chunked.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "index/linear_index.h"
#include "index/tabix_index.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/file_handle.h"
#include "io/iohandle.h"
#include "io/iohandle_open.h"
#include "vcf/merge_input.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_line_record.h"

namespace {

int64_t tell(IOHandle* h) { return h->seek(0, SEEK_CUR); }

// A merge input's index that is not the input's own.
std::string corruptedIndex(const std::string& writer, const char* path, const std::string& why) {
  return ERRFMT("%s: Corrupted index for %s: %s; index the file again\n", writer.c_str(), path, why.c_str());
}

// The line as messages quote it: without its line end.
std::string quoted(const std::string& line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  return line.substr(0, n);
}

// Start (POS - 1) of a data line; false when POS is not a number.
bool lineStart(const std::string& line, Locus& start) {
  size_t tab = line.find('\t');
  if (tab == std::string::npos) return false;
  char* end = nullptr;
  long pos = strtol(line.c_str() + tab + 1, &end, 10);
  if (end == line.c_str() + tab + 1 || *end != '\t' || pos < 0) return false;
  start = pos > 0 ? static_cast<Locus>(pos - 1) : 0;
  return true;
}

}  // namespace

ssize_t VCFWriter::readLine(IOHandle* h, std::string& line) {
  line.clear();
  char buf[1024];
  for (;;) {
    ssize_t n = h->read_until(buf, 1023, '\n');
    if (n < 0) return -1;
    if (n == 0) return static_cast<ssize_t>(line.size());
    line.append(buf, static_cast<size_t>(n));
    if (buf[n - 1] == '\n') return static_cast<ssize_t>(line.size());
  }
}

// ---------------------------------------------------------------- index cache

void VCFWriter::AsyncIndexCache::add(Locus start, Locus end) {
  GenomeIndex::ContigIndex* ci = *ci_;
  if (!ci) return;
  owner_->checkRecordOrder(ci->name, start);
  IOHandle* h = *handle_;
  if (!pool_) {
    ci->add(start, end, tell(h));
  } else {
    q_.push_back(Entry{start, end, h->virtualOffset()});
  }
}

void VCFWriter::AsyncIndexCache::blockDone(void* user, uint64_t a, uint64_t b) {
  auto* self = static_cast<AsyncIndexCache*>(user);
  GenomeIndex::ContigIndex* ci = *self->ci_;
  while (!self->q_.empty() && static_cast<uint64_t>(self->q_.front().offset) <= a) {
    const Entry& e = self->q_.front();
    if (ci) ci->add(e.start, e.end, static_cast<off_t>(e.offset + (b - a)));
    self->q_.pop_front();
  }
}

void VCFWriter::AsyncIndexCache::flush() {
  if (q_.empty()) return;
  // Asking a BGZF writer for its position waits for every queued block; the
  // callbacks then drain the queue.
  if (tell(*handle_) >= 0) QM_INDEX_CHECK(q_.empty());
}

void VCFWriter::AsyncIndexCache::enable(thread_coop* pool) {
  IOHandle* h = *handle_;
  if (!h) return;
  // Turning compression back to the writer's own thread (no pool) must turn
  // the queue off too: nothing would translate its entries any more.
  if (h->setAsync(pool, &AsyncIndexCache::blockDone, this, nullptr) > 0) pool_ = pool;
}

bool VCFWriter::AsyncIndexCache::lastQueuedStart(Locus& start) const {
  if (q_.empty()) return false;
  start = q_.back().start;
  return true;
}

// ---------------------------------------------------------------- writer

VCFWriter::VCFWriter(const std::string& name, const GenomeIndex::Param& param)
    : asyncCache(this, &handle_, &ci_), name_(name), param_(param) {}

VCFWriter::~VCFWriter() {
  // Closing a handle that compresses on a pool reports its last blocks to
  // the index cache, which reads ci_: a writer given up with blocks still
  // queued must keep ci_ until the handle is gone.
  delete handle_;
  handle_ = nullptr;
  delete ci_;
}

std::unique_ptr<VCFWriter> VCFWriter::clone() {
  auto w = std::make_unique<VCFWriter>(name_, param_);
  w->parent_ = handle_;
  w->index_ = index_;
  w->isClone_ = true;
  return w;
}

void VCFWriter::replaceIndex(std::unique_ptr<GenomeIndex> index) {
  ownIndex_ = std::move(index);
  index_ = ownIndex_.get();
}

void VCFWriter::open(const char* path) {
  if (strcmp(path, "-") == 0) {
    QM_INDEX_CHECK(!isClone_);
    // A duplicate of descriptor 1, so that closing the output does not free
    // descriptor 1 for the next file opened (whose data stray writes to
    // standard output would then corrupt).
    int fd = dup(1);
    if (fd < 0)
      throw RuntimeError(ERRFMT("%s: Failed to open output file %s\n", name_.c_str(), path));
    handle_ = new POSIXIOHandle(fd, true);
    path_ = path;
    // Records are still indexed, into an index that is never saved.
    replaceIndex(std::make_unique<LinearIndex>(param_));
    return;
  }
  handle_ = parent_ ? parent_->open(path, "w") : open_iohandle_gz(path, "w");
  if (!handle_) throw RuntimeError(ERRFMT("%s: Failed to open output file %s\n", name_.c_str(), path));
  path_ = path;
  if (!isClone_) replaceIndex(GenomeIndex::create(path, param_));
}

void VCFWriter::checkWrite() {
  if (handle_->error())
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(),
                              handle_->errorString()));
}

void VCFWriter::writeHeader(const VCFHeader& header) {
  VCFHeader copy = header;
  if (!copy.write(handle_) || handle_->error())
    throw RuntimeError(ERRFMT("%s: Failed to write vcf header to file %s, %s\n", name_.c_str(),
                              path_.c_str(), handle_->errorString()));
}

void VCFWriter::setAsync(thread_coop* pool) {
  asyncCache.enable(pool);
  readPool_ = pool;
}

void VCFWriter::startContig(const char* name) {
  ci_ = index_->newContigIndex(name);
  ci_->begin(tell(handle_));
}

void VCFWriter::beginContig(const char* contig) { startContig(contig); }

void VCFWriter::endContig(Result* r) {
  asyncCache.flush();
  ci_->finish();
  delete r->ci;
  r->ci = ci_;
  ci_ = nullptr;
}

void VCFWriter::finishContig() {
  if (!ci_) return;
  asyncCache.flush();
  if (ci_->count >= 1 || param_.partial) {
    ci_->finish();
    GenomeIndex::ContigIndex* c = ci_;
    ci_ = nullptr;
    index_->addContigIndex(c);
  } else {
    delete ci_;
    ci_ = nullptr;
  }
}

void VCFWriter::mergeTempFile(Result* r, const char* path) {
  std::unique_ptr<IOHandle> src(handle_->open(path, "r"));
  if (!src)
    throw RuntimeError(ERRFMT("%s: Failed to open temp file %s, %s\n", name_.c_str(), path,
                              strerror(errno)));
  srcPath_ = path;
  merge(r, src.get());
}

void VCFWriter::merge(Result* r, IOHandle* src) {
  GenomeIndex::ContigIndex* pc = r ? r->ci : nullptr;
  if (!pc && !ci_) return;
  if (pc && ci_ && pc->name == ci_->name) {
    if (pc->count >= 1) copy(src, pc);
    return;
  }
  finishContig();
  if (pc) {
    startContig(pc->name.c_str());
    if (pc->count >= 1) copy(src, pc);
  }
}

void VCFWriter::checkRecordOrder(const std::string& contig, Locus start) {
  if (last_.any && contig == last_.contig) {
    if (start < last_.start) failRecordOrder(contig, start);
    last_.start = start;
    return;
  }
  if (last_.any) {
    if (std::find(leftContigs_.begin(), leftContigs_.end(), contig) != leftContigs_.end() ||
        listedBefore(contig, last_.contig))
      failRecordOrder(contig, start);
    leftContigs_.push_back(last_.contig);
  }
  last_.contig = contig;
  last_.start = start;
  last_.any = true;
}

bool VCFWriter::listedBefore(const std::string& contig, const std::string& other) const {
  // The contig list is the main writer's; its clones write one shard each
  // and the merge puts the shards in order.
  if (isClone_ || !index_) return false;
  // The algo's list, else, for whole files merged, the first one's header
  // (its index lists only the contigs it has records of).
  for (const std::vector<std::string>* list : {&listedContigs_, &headerContigs_}) {
    auto at = std::find(list->begin(), list->end(), contig), otherAt = std::find(list->begin(), list->end(), other);
    if (at != list->end() && otherAt != list->end()) return at < otherAt;
  }
  return false;
}

void VCFWriter::setContigs(const std::vector<Contig>& contigs) {
  index_->setContigs(contigs);
  listedContigs_.clear();
  for (const Contig& c : contigs) listedContigs_.emplace_back(c.name);
}

void VCFWriter::failRecordOrder(const std::string& contig, Locus start) const {
  throw RuntimeError(ERRFMT("%s: Records out of order in %s: %s:%u after %s:%u; no index written\n", name_.c_str(),
                            path_.c_str(), contig.c_str(), start + 1, last_.contig.c_str(), last_.start + 1));
}

void VCFWriter::copy(IOHandle* src, GenomeIndex::ContigIndex* pc) {
  // Entries of records written just before the piece must reach the contig
  // index first, in file order, and its end must be the handle's position.
  asyncCache.flush();
  const bool sameForm = (dynamic_cast<BGZFHandle*>(src) != nullptr) == (dynamic_cast<BGZFHandle*>(handle_) != nullptr);
  if (!sameForm || !ci_ || !ci_->canAppend(*pc)) {
    copyLines(src, pc);
    return;
  }
  Locus first = 0;
  if (pc->count >= 1 && firstRecordStart(src, pc, first)) {
    checkRecordOrder(pc->name, first);
    // A piece a writer indexed knows where its last record starts; one read
    // from a file's index does not (pos stays 0), and its first record is
    // the bound the next one is held to: whole files that go on with the
    // contig are checked against each other's records (checkInputOrder).
    last_.start = std::max(first, pc->pos);
  }
  BlockMap map;
  int r = handle_->copy(src, pc->startOffset, pc->endOffset, &map);
  if (r == -1) throw RuntimeError(ERRFMT("%s: Incompatible temp file format\n", name_.c_str()));
  if (r == -2)
    throw RuntimeError(ERRFMT("%s: Failed to read from temp file, %s\n", name_.c_str(), src->errorString()));
  if (r < 0)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(),
                              handle_->errorString()));
  ci_->add(*pc, map);
  takenTo_ = pc->endOffset;
}

void VCFWriter::copyLines(IOHandle* src, GenomeIndex::ContigIndex* pc) {
  auto failRead = [&] {
    throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name_.c_str(), srcPath_.c_str(),
                              src->error() ? src->errorString() : "file truncated"));
  };
  if (src->seek(pc->startOffset, SEEK_SET) < 0) failRead();
  std::string line;
  for (;;) {
    const int64_t at = tell(src);
    if (at < 0) failRead();
    if (at >= pc->endOffset) break;
    const ssize_t n = readLine(src, line);
    if (n <= 0) failRead();
    if (const std::string why = misplaced_line(name_, srcPath_.c_str(), pc->name, line); !why.empty())
      throw RuntimeError(why);
    if (line.back() != '\n') line += '\n';
    VcfLineKeys keys;
    if (!decodeVcfLineKeys(line, keys) || keys.chrom != pc->name || keys.pos < 0)
      throw RuntimeError(corruptedIndex(name_, srcPath_.c_str(),
                                        "its index gives contig " + pc->name + " the line \"" +
                                            quoted(line).substr(0, 80) + "\""));
    if (handle_->write(line.data(), line.size()) < 0) checkWrite();
    const Locus start = keys.pos > 0 ? static_cast<Locus>(keys.pos - 1) : 0;
    asyncCache.add(start, start + static_cast<Locus>(keys.refLen));
  }
  checkWrite();
  takenTo_ = pc->endOffset;
}

void VCFWriter::failUntaken(const char* path, const std::string& contig) const {
  throw RuntimeError(ERRFMT("%s: Merged only part of the records of %s on contig %s; the merge ends with no output\n",
                            name_.c_str(), path, contig.c_str()));
}

void VCFWriter::close() {
  if (handle_) {
    if (!isClone_) merge(nullptr, parent_);
    int r = handle_->close();
    if (r < 0) {
      std::string msg = ERRFMT("%s: Failed to close output file %s, %s\n", name_.c_str(), path_.c_str(),
                               handle_->errorString());
      delete handle_;
      handle_ = nullptr;
      throw RuntimeError(msg);
    }
    delete handle_;
    handle_ = nullptr;
  }
  if (isClone_) return;
  if (index_) {
    bool ok = path_ == "-" || index_->save(path_.c_str());
    replaceIndex(nullptr);
    if (!ok)
      throw RuntimeError(ERRFMT("%s: failed to save index for file %s\n", name_.c_str(), path_.c_str()));
  }
}

// ---------------------------------------------------------------- whole files

void VCFWriter::mergeHeader(IOHandle* src, const char* path, bool writeIt, bool gvcf) {
  static const char kCommandLine[] = "##QuillmarCommandLine.";
  std::vector<HeaderLine> compared;
  size_t number = 0;
  std::string line;
  // The merge line's own kind, up to its '='.
  const std::string mergeKind = mergeLine_.substr(0, mergeLine_.find('=') + 1);
  const bool contigsKnown = !headerContigs_.empty();
  std::vector<std::string> contigs;
  int64_t dataStart = tell(src);
  for (;;) {
    int64_t here = tell(src);
    ssize_t n = readLine(src, line);
    if (n < 0)
      throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name_.c_str(), path,
                                src->errorString()));
    if (n == 0 || line[0] != '#' || (gvcf && line.compare(0, 6, "#FGQB\t") == 0)) {
      dataStart = here;
      break;
    }
    ++number;
    if (!contigsKnown && line.compare(0, 13, "##contig=<ID=") == 0)
      contigs.push_back(line.substr(13, line.find_first_of(",>", 13) - 13));
    if (writeIt) {
      const bool columns = line.compare(0, 6, "#CHROM") == 0;
      if (columns && !mergeLine_.empty() && handle_->write(mergeLine_.data(), mergeLine_.size()) < 0) checkWrite();
      const bool replaced = !mergeLine_.empty() && line.compare(0, mergeKind.size(), mergeKind) == 0;
      if (!replaced && handle_->write(line.data(), line.size()) < 0) checkWrite();
    }
    // Where a file was made from is no part of what its records mean: the
    // same reference, named by another path or copied to each node of a
    // cluster, gives the same contig lines, which are compared.
    if (line.compare(0, sizeof(kCommandLine) - 1, kCommandLine) != 0 && line.compare(0, 12, "##reference=") != 0)
      compared.push_back({line, number});
    dataStart = tell(src);
  }
  if (!contigsKnown) headerContigs_ = std::move(contigs);
  if (!headerKnown_) {
    headerLines_ = std::move(compared);
    headerPath_ = path;
    headerKnown_ = true;
  } else if (!std::equal(compared.begin(), compared.end(), headerLines_.begin(), headerLines_.end(),
                         [](const HeaderLine& a, const HeaderLine& b) { return a.text == b.text; })) {
    failHeader(compared, path);
  }
  if (src->seek(dataStart, SEEK_SET) < 0)
    throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name_.c_str(), path,
                              src->errorString()));
}

void VCFWriter::failHeader(const std::vector<HeaderLine>& lines, const char* path) const {
  const std::vector<HeaderLine>& first = headerLines_;
  auto same = [](const HeaderLine& a, const HeaderLine& b) { return a.text == b.text; };
  auto differ = std::mismatch(lines.begin(), lines.end(), first.begin(), first.end(), same);
  auto find = [](const std::vector<HeaderLine>& in, const std::string& text) {
    return std::find_if(in.begin(), in.end(), [&](const HeaderLine& l) { return l.text == text; });
  };
  const HeaderLine* own = differ.first != lines.end() ? &*differ.first : nullptr;
  const HeaderLine* theirs = differ.second != first.end() ? &*differ.second : nullptr;
  if (own && (!theirs || find(first, own->text) == first.end()))
    throw RuntimeError(ERRFMT("%s: Inconsistent header in file %s: its line %zu, %s, is not in file %s\n",
                              name_.c_str(), path, own->number, quoted(own->text).c_str(), headerPath_.c_str()));
  if (!own || find(lines, theirs->text) == lines.end())
    throw RuntimeError(ERRFMT("%s: Inconsistent header in file %s: line %zu of file %s, %s, is missing from it\n",
                              name_.c_str(), path, theirs->number, headerPath_.c_str(),
                              quoted(theirs->text).c_str()));
  // Both files hold both lines, in another order.
  throw RuntimeError(ERRFMT("%s: Inconsistent header in file %s: its line %zu, %s, is line %zu of file %s\n",
                            name_.c_str(), path, own->number, quoted(own->text).c_str(),
                            find(first, own->text)->number, headerPath_.c_str()));
}

bool VCFWriter::firstRecordStart(IOHandle* src, const GenomeIndex::ContigIndex* c, Locus& start) {
  int64_t here = tell(src);
  std::string line;
  bool found = false;
  if (src->seek(c->startOffset, SEEK_SET) >= 0) {
    while (readLine(src, line) > 0) {
      if (line[0] == '#') continue;
      found = lineStart(line, start);
      break;
    }
  }
  // Only a courtesy: every later read of src seeks to its own range and checks it.
  (void)src->seek(here, SEEK_SET);
  return found;
}

void VCFWriter::checkInputOrder(IOHandle* src, GenomeIndex::ContigIndex* c, const char* path) {
  // The index may list a name without a contig index yet.
  auto known = index_->indexes().find(c->name);
  bool outOfOrder = known != index_->indexes().end() && known->second != nullptr;
  if (!outOfOrder && ci_ && ci_->name == c->name && prevIdx_) {
    // The contig goes on from the previous input: no record of that input may
    // start after this input's first record. The message names the last one
    // that does, where the previous input really left the contig.
    Locus first = 0;
    if (firstRecordStart(src, c, first)) {
      const PreviousRecords prev = previousRecords(c->name, first + 1);
      if (prev.any && prev.lastStart > first)
        throw RuntimeError(ERRFMT("%s: Input file %s out of order: %s:%u after %s:%u of %s\n", name_.c_str(), path,
                                  c->name.c_str(), first + 1, c->name.c_str(), prev.lastStart + 1,
                                  prevPath_.c_str()));
    }
  }
  if (outOfOrder) throw RuntimeError(ERRFMT("%s: Input file %s out of order\n", name_.c_str(), path));
}

VCFWriter::PreviousRecords VCFWriter::previousRecords(const std::string& contig, Locus from) const {
  PreviousRecords out;
  if (!prevIdx_) return out;
  GenomeIndex::ContigIndex* pc = prevIdx_->getContigIndex(contig.c_str());
  if (!pc) return out;
  std::vector<IndexChunk> chunks;
  const bool any = pc->count > 0 && pc->query(from, 0x7FFFFFFF, chunks);
  prevIdx_->releaseContigIndex(pc);
  if (!any) return out;
  bool bgzf = false;
  std::unique_ptr<IOHandle> prev = openInputData(prevPath_, bgzf);
  std::string line;
  for (const IndexChunk& ch : chunks) {
    if (prev->seek(ch.begin, SEEK_SET) < 0)
      throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name_.c_str(), prevPath_.c_str(),
                                prev->errorString()));
    while (tell(prev.get()) < ch.end) {
      const ssize_t n = readLine(prev.get(), line);
      if (n < 0)
        throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name_.c_str(), prevPath_.c_str(),
                                  prev->errorString()));
      if (n == 0) break;
      VcfLineKeys keys;
      if (line[0] == '#' || !decodeVcfLineKeys(line, keys) || keys.chrom != contig || keys.pos < 1) continue;
      // The index's chunks may hold records that end before `from`.
      const Locus start = static_cast<Locus>(keys.pos - 1), end = start + static_cast<Locus>(keys.refLen);
      if (end < from) continue;
      if (!out.any || end > out.end || (end == out.end && start < out.furthestStart)) out.furthestStart = start;
      out.lastStart = out.any ? std::max(out.lastStart, start) : start;
      out.end = out.any ? std::max(out.end, end) : end;
      if (!vcfLineIsCall(line)) out.blockEnd = std::max(out.blockEnd, end);
      out.any = true;
    }
  }
  return out;
}

VCFWriter::Input VCFWriter::openInput(const char* path) const {
  Input in;
  bool bgzf = false;
  in.data = openInputData(path, bgzf);
  in.index = load_merge_index(name_, path, bgzf);
  in.contigs = settle_merge_index(name_, path, in.data.get(), *in.index);
  // Every line the merge copies must be a record of its contig: the copy
  // by blocks reads none of them.
  if (!checkedInputs_.count(path)) check_merge_lines(name_, path, *in.index);
  if (in.data->seek(0, SEEK_SET) < 0)
    throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name_.c_str(), path, in.data->errorString()));
  return in;
}

std::unique_ptr<IOHandle> VCFWriter::openInputData(const std::string& path, bool& bgzf) const {
  std::unique_ptr<IOHandle> in = open_merge_data(name_, path.c_str(), bgzf);
  if (!in)
    throw RuntimeError(ERRFMT("%s: Failed to open file %s, %s\n", name_.c_str(), path.c_str(), strerror(errno)));
  return in;
}

void VCFWriter::adoptIndexKind(const GenomeIndex& input) {
  if (index_->count() != 0 || !index_->indexes().empty() || ci_) return;
  // An output of another form keeps its own kind: the records are then
  // written line by line and indexed anew.
  if (typeid(input) == typeid(*index_)) replaceIndex(input.newInstance());
}

void VCFWriter::checkInputs(const std::vector<std::string>& paths) {
  // A file a task at a time: the files' blocks are inflated side by side,
  // which a read-ahead inside one file of a few megabytes does not match.
  run_chunked(readPool_, paths.size(), 1, [&](unsigned begin, unsigned end) {
    for (unsigned k = begin; k < end; ++k) (void)openInput(paths[k].c_str());
  });
  checkedInputs_.insert(paths.begin(), paths.end());
}

void VCFWriter::merge(const char* path) {
  int64_t outPos = tell(handle_);
  Input input = openInput(path);
  std::unique_ptr<GenomeIndex> idx = std::move(input.index);
  std::unique_ptr<IOHandle> src = std::move(input.data);
  // The pieces are copied by the index's chunks: an index of another file,
  // or of an older version of this one, would drop records.
  int64_t firstRecord;
  {
    VCFHeader header;
    (void)header.read(src.get());
    const GenomeIndex::Fit fit = idx->fit(src.get(), tell(src.get()), path);
    if (fit.dataFault)
      throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name_.c_str(), path, fit.why.c_str()));
    if (!fit.why.empty()) throw RuntimeError(corruptedIndex(name_, path, fit.why));
    firstRecord = fit.firstRecord;
    if (src->seek(0, SEEK_SET) < 0)
      throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name_.c_str(), path, src->errorString()));
  }
  bool empty = idx->count() == 0;
  // An empty input contributes nothing, except that an output that would
  // otherwise stay empty still gets the first input's header.
  if (empty && outPos != 0) return;
  if (!empty) adoptIndexKind(*idx);
  srcPath_ = path;
  mergeHeader(src.get(), path, outPos == 0, false);
  if (empty) return;
  for (const Contig& contig : idx->contigs()) {
    GenomeIndex::ContigIndex* c = idx->getContigIndex(contig.name);
    if (!c) continue;
    // An index may point into the header before the first record; the copy
    // must not take the header lines along.
    if (c->count > 0 && c->startOffset < firstRecord) c->trimFront(0, firstRecord);
    try {
      if (c->count > 0) {
        checkInputOrder(src.get(), c, path);
        Result r(c);
        const int64_t dataEnd = c->endOffset;
        takenTo_ = -1;
        try {
          merge(&r, src.get());
        } catch (...) {
          r.ci = nullptr;
          throw;
        }
        r.ci = nullptr;
        if (takenTo_ < dataEnd) failUntaken(path, contig.name);
      }
    } catch (...) {
      idx->releaseContigIndex(c);
      throw;
    }
    idx->releaseContigIndex(c);
  }
  prevIdx_ = std::move(idx);
  prevPath_ = path;
}

void remove_vcf_output(const std::string& path) {
  for (const char* suffix : {"", ".tbi", ".idx"}) std::remove((path + suffix).c_str());
}
