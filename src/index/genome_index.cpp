#include "index/genome_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "index/linear_index.h"
#include "index/tabix_index.h"

#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "io/iohandle_open.h"

bool IndexDecoder::raw(void* p, size_t n) {
  if (!h_) {
    if (left_ < n) {
      data_ += left_;
      left_ = 0;
      return false;
    }
    memcpy(p, data_, n);
    data_ += n;
    left_ -= n;
    return true;
  }
  char* dst = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = h_->read(dst, n);
    if (r <= 0) return false;
    dst += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool IndexDecoder::str(std::string& s) {
  s.clear();
  char c;
  while (raw(&c, 1)) {
    if (c == '\0') return true;
    s.push_back(c);
  }
  return false;
}

const char* IndexDecoder::failure() const {
  return h_ && h_->error() ? h_->errorString() : "file truncated";
}

bool readString(IOHandle* h, std::string& s) { return IndexDecoder(h).str(s); }

int64_t OffsetTranslator::operator()(int64_t x) {
  if (map_.empty()) return x + shift_;
  if (!cached_ || x < lo_ || x >= hi_) {
    auto next = map_.upper_bound(x);
    // Every offset of a copied piece lies at or after the first map entry,
    // which IOHandle::copy enters for the piece's start.
    QM_INDEX_CHECK(next != map_.begin());
    auto cur = std::prev(next);
    lo_ = cur->first;
    hi_ = next == map_.end() ? INT64_MAX : next->first;
    delta_ = cur->second - cur->first;
    cached_ = true;
  }
  return x + delta_;
}

void appendLinearOffsets(std::vector<int64_t>& dst, int64_t dst_first,
                         const std::vector<int64_t>& src, int64_t src_first, int64_t end,
                         OffsetTranslator& tr) {
  const int64_t from = dst_first + static_cast<int64_t>(dst.size());
  if (from >= end) return;
  dst.resize(end - dst_first);
  for (int64_t k = from; k < end; ++k)
    dst[k - dst_first] = tr(k < src_first ? src.front() : src[k - src_first]);
}

GenomeIndex::~GenomeIndex() {
  for (auto& kv : indexes_) delete kv.second;
}

namespace {
bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
}  // namespace

std::unique_ptr<GenomeIndex> GenomeIndex::create(const char* path, const Param& param) {
  std::string p(path);
  if (fileExists(p + ".idx")) return std::make_unique<LinearIndex>(param);
  if (fileExists(p + ".tbi")) return std::make_unique<Tabix>(param);
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && base.compare(dot, std::string::npos, ".gz") == 0)
    return std::make_unique<Tabix>(param);
  return std::make_unique<LinearIndex>(param);
}

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const char* name) {
  auto it = indexes_.find(name);
  return it == indexes_.end() ? nullptr : it->second;
}

void GenomeIndex::releaseContigIndex(ContigIndex*) {}

void GenomeIndex::setContigs(const std::vector<Contig>& list) {
  contigs_.clear();
  std::set<const char*> seen;
  for (const Contig& c : list) {
    auto it = indexes_.emplace(c.name, nullptr).first;
    // A name listed twice would be saved twice, giving an index that names
    // one contig with two records; the first entry stands.
    if (!seen.insert(it->first.c_str()).second) continue;
    // The map's key is the one copy of the name that outlives the caller's.
    contigs_.push_back(Contig{it->first.c_str(), c.start, c.end});
  }
}

void GenomeIndex::enterName(const std::string& name) {
  auto pib = indexes_.emplace(name, nullptr);
  if (pib.second) contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
}

void GenomeIndex::addContigIndex(ContigIndex* ci) {
  auto pib = indexes_.emplace(ci->name, ci);
  if (pib.second) {
    contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
  } else {
    QM_INDEX_CHECK(!pib.first->second);
    pib.first->second = ci;
  }
  count_ += ci->count;
}

bool GenomeIndex::enterLoaded(ContigIndex* ci) {
  auto pib = indexes_.emplace(ci->name, ci);
  if (pib.second) {
    contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
    return true;
  }
  if (pib.first->second) return false;
  pib.first->second = ci;
  return true;
}

bool statDataFile(const char* path, int64_t& size, int64_t& mtime) {
  std::unique_ptr<IOHandle> h(open_iohandle(path, "q"));
  if (!h) return false;
  size = h->size();
  mtime = h->mtime();
  (void)h->close();  // a probe: nothing was read
  return true;
}

namespace {

// One line of a data file read through IOHandle::getline.
class LineScan {
 public:
  explicit LineScan(IOHandle* h) : h_(h) {}
  LineScan(const LineScan&) = delete;
  LineScan& operator=(const LineScan&) = delete;
  ~LineScan() { free(line_); }

  // The next line: its length, 0 at the end of the data, -1 on a read error.
  int next() { return h_->getline(&line_, &capacity_, '\n'); }
  // The next line that is not a header line: 1, 0 at the end of the data,
  // -1 on a read error. `start` receives the offset the line begins at.
  int nextRecord(int64_t& start) {
    for (;;) {
      start = h_->seek(0, SEEK_CUR);
      const int n = next();
      if (n <= 0) return n < 0 ? -1 : 0;
      length_ = n;
      if (line_[0] != '#') return 1;
    }
  }
  // The length of the last line read, its newline included.
  int length() const { return length_; }
  // The first column of the last line read.
  std::string_view firstColumn() const { return std::string_view(line_, strcspn(line_, "\t\n")); }

 private:
  IOHandle* h_;
  char* line_ = nullptr;
  size_t capacity_ = 0;
  int length_ = 0;
};

}  // namespace

GenomeIndex::Fit GenomeIndex::fit(IOHandle* data, int64_t dataStart, const char* dataPath) const {
  const std::string name = indexPath(dataPath);
  const ContigIndex* head = nullptr;
  int64_t last = -1;
  for (const auto& kv : indexes_) {
    const ContigIndex* ci = kv.second;
    if (!ci || ci->count <= 0) continue;
    if (!head || ci->startOffset < head->startOffset) head = ci;
    last = std::max(last, ci->endOffset);
  }
  LineScan scan(data);
  int64_t firstStart = -1;
  const int first = data->seek(dataStart, SEEK_SET) < 0 ? -1 : scan.nextRecord(firstStart);
  if (first < 0) return Fit{data->error() ? data->errorString() : "read error", true};
  const int64_t firstEnd = data->seek(0, SEEK_CUR);
  const int firstLength = scan.length();
  const std::string firstContig(scan.firstColumn());
  if (!head) return Fit{first ? name + " lists no record, but the file has records" : std::string()};
  if (!first) return Fit{name + " lists records, but the file has none"};

  // BGZF virtual offsets hold the block's file address in their upper bits.
  const int shift = dynamic_cast<BGZFHandle*>(data) ? 16 : 0;
  const int64_t size = data->size();
  if (head->startOffset < 0 || (size >= 0 && (last >> shift) > size))
    return Fit{name + " points past the end of the file" + kNotOwn};
  const std::string unreadable = name + " points at no record of the file" + kNotOwn;
  // The first chunk may begin in the header (the Java tools point the bins
  // before a file's first record at its start): readers skip header lines
  // as this scan does. The first line it reaches that is not a header line
  // must be the file's first record, whole: not a later one, not the tail
  // of a line.
  int64_t at = -1;
  if (data->seek(head->startOffset, SEEK_SET) < 0 || scan.nextRecord(at) <= 0) return Fit{unreadable};
  if (data->seek(0, SEEK_CUR) != firstEnd || scan.length() != firstLength || scan.firstColumn() != head->name ||
      firstContig != head->name)
    return Fit{name + " does not begin at or before the first record of the file" + kNotOwn};
  // Past the last chunk only header lines may follow.
  if (data->seek(last, SEEK_SET) < 0) return Fit{unreadable};
  const int after = scan.nextRecord(at);
  if (after < 0) return Fit{unreadable};
  if (after > 0)
    return Fit{"the file has records after the last one " + name +
               " indexes: it is the index of an older version of the file"};
  return Fit{std::string(), false, firstStart};
}

void GenomeIndex::mergeChunks(std::vector<IndexChunk>& chunks, int shift) {
  std::sort(chunks.begin(), chunks.end());
  if (chunks.size() < 2) return;
  size_t kept = 0;
  for (size_t i = 1; i < chunks.size(); ++i) {
    IndexChunk& cur = chunks[kept];
    const IndexChunk& c = chunks[i];
    if ((c.begin >> shift) > (cur.end >> shift)) {
      chunks[++kept] = c;
    } else {
      cur.end = std::max(cur.end, c.end);
    }
  }
  chunks.resize(kept + 1);
}
