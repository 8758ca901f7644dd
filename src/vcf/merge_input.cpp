#include "vcf/merge_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "base/errfmt.h"
#include "base/exception.h"
#include "index/linear_index.h"
#include "index/tabix_index.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "io/iohandle_open.h"
#include "vcf/vcf_line_record.h"

namespace {

int64_t tell(IOHandle* h) { return h->seek(0, SEEK_CUR); }

bool readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The line as messages quote it: without its line end.
std::string_view quoted(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool isRawBlock(std::string_view line) { return line.compare(0, 6, "#FGQB\t") == 0; }

bool blank(std::string_view line) { return quoted(line).find_first_not_of(" \t") == std::string_view::npos; }

// The contig a raw block line names: its fifth field.
std::string rawBlockContig(std::string_view line) {
  for (int field = 0; field < 4; ++field) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return {};
    line.remove_prefix(tab + 1);
  }
  return std::string(line.substr(0, line.find_first_of("\t\n")));
}

[[noreturn]] void throw_read_failure(const std::string& writer, const char* path, IOHandle* data) {
  throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", writer.c_str(), path,
                            data->error() ? data->errorString() : "file truncated"));
}

// Reads the lines of one merge input, each with the offset it starts at.
class InputLines {
 public:
  InputLines(const std::string& writer, const char* path, IOHandle* data)
      : writer_(writer), path_(path), data_(data), bgzf_(dynamic_cast<BGZFHandle*>(data)) {}
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;
  ~InputLines() { free(text_); }

  void seek(int64_t offset) { (void)place(offset); }
  // Where `offset` lies in the file, the reader moved there. An index may
  // end a stretch at the end of a compressed block and start the next at
  // the start of the block after it: both are one place, which every
  // comparison of offsets here must see as such.
  int64_t place(int64_t offset) {
    const int64_t at = bgzf_ ? bgzf_->seekPlace(offset) : data_->seek(offset, SEEK_SET);
    if (at < 0) failRead();
    return bgzf_ ? at : offset;
  }
  // The next line into `line` (newline kept) and the place it starts;
  // false at the end of the data.
  bool next(std::string_view& line, int64_t& at) {
    at = here();
    const int n = data_->getline(&text_, &capacity_);
    if (n < 0) failRead();
    line = std::string_view(text_, static_cast<size_t>(std::max(n, 0)));
    return n > 0;
  }
  // The place of the next line.
  int64_t here() {
    const int64_t at = tell(data_);
    if (at < 0) failRead();
    return bgzf_ ? place(at) : at;
  }

 private:
  [[noreturn]] void failRead() const { throw_read_failure(writer_, path_, data_); }

  const std::string& writer_;
  const char* path_;
  IOHandle* data_;
  BGZFHandle* bgzf_;  // data_ when it is bgzip-compressed
  char* text_ = nullptr;
  size_t capacity_ = 0;
};

// Gathers the contigs of a file in the order their lines come.
class ContigOrder {
 public:
  void add(const std::string& name) {
    if (!name.empty() && seen_.insert(name).second) order_.push_back(name);
  }
  std::vector<std::string>& names() { return order_; }

 private:
  std::vector<std::string> order_;
  std::unordered_set<std::string> seen_;  // a piece may hold thousands of small contigs
};

}  // namespace

std::string hash_line_among_records(const std::string& writer, const char* path, const std::string& contig,
                                    const std::string& line) {
  const std::string_view text = quoted(line);
  // `cat a.vcf.gz b.vcf.gz` makes a legal bgzip stream, but no VCF: the
  // second file's header among the first one's records.
  if (line.compare(0, 13, "##fileformat=") == 0 || line.compare(0, 7, "#CHROM\t") == 0)
    return ERRFMT("%s: Cannot merge %s: its line \"%.*s\", next to the records of contig %s, starts a second VCF "
                  "header: the file holds two VCF files joined end to end, which is no VCF; give --merge the files "
                  "themselves, which it joins; the merge ends with no output\n",
                  writer.c_str(), path, static_cast<int>(std::min<size_t>(text.size(), 80)), text.data(),
                  contig.c_str());
  if (isRawBlock(line))
    return ERRFMT("%s: Cannot merge %s: its raw block line \"%.*s\" lies among the records of contig %s: a merged "
                  "output would hold it as a record; the merge ends with no output\n",
                  writer.c_str(), path, static_cast<int>(std::min<size_t>(text.size(), 80)), text.data(),
                  contig.c_str());
  return ERRFMT("%s: Cannot merge %s: its line \"%.*s\", next to the records of contig %s, starts with '#' but is "
                "no raw block line: a merged output would hold it as a record; the merge ends with no output\n",
                writer.c_str(), path, static_cast<int>(std::min<size_t>(text.size(), 80)), text.data(),
                contig.c_str());
}

std::string misplaced_line(const std::string& writer, const char* path, const std::string& contig,
                           std::string_view line) {
  if (line.size() > contig.size() && line[contig.size()] == '\t' && line.compare(0, contig.size(), contig) == 0 &&
      contig.size() > 0)
    return {};
  const std::string_view text = quoted(line);
  if (!line.empty() && line[0] == '#') return hash_line_among_records(writer, path, contig, std::string(line));
  if (blank(line))
    return ERRFMT("%s: Cannot merge %s: a blank line lies among the records of contig %s, which a VCF cannot hold: "
                  "a merged output would hold it as a record; remove the line; the merge ends with no output\n",
                  writer.c_str(), path, contig.c_str());
  return ERRFMT("%s: Corrupted index for %s: its index gives contig %s the line \"%.*s\"; index the file again\n",
                writer.c_str(), path, contig.c_str(), static_cast<int>(std::min<size_t>(text.size(), 80)),
                text.data());
}

namespace {

// Hands every line of the stretch [from, to) of `data` (places in the file,
// InputLines::place) to `take`, without its line end, a block at a time:
// the stretch is read whole, so that the bytes are looked at in place
// rather than copied a line at a time.
class StretchLines {
 public:
  StretchLines(const std::string& writer, const char* path, IOHandle* data)
      : writer_(writer), path_(path), data_(data), bgzf_(dynamic_cast<BGZFHandle*>(data)) {}

  template <class Take>
  void read(int64_t from, int64_t to, Take&& take) {
    carry_.clear();
    int64_t at = bgzf_ ? bgzf_->seekPlace(from) : data_->seek(from, SEEK_SET);
    if (at < 0) fail();
    while (at < to) {
      const char* bytes = nullptr;
      size_t n = 0;
      if (bgzf_) {
        const uint8_t* p = nullptr;
        const ssize_t got = bgzf_->nextInBlock(&p);
        if (got <= 0) fail();
        bytes = reinterpret_cast<const char*>(p);
        n = static_cast<size_t>(got);
        // The stretch ends inside this block.
        if ((at >> 16) == (to >> 16)) n = std::min(n, static_cast<size_t>((to & 0xffff) - (at & 0xffff)));
      } else {
        const ssize_t got = data_->read(buffer_, static_cast<size_t>(std::min<int64_t>(sizeof buffer_, to - at)));
        if (got <= 0) fail();
        bytes = buffer_;
        n = static_cast<size_t>(got);
      }
      split(bytes, n, take);
      if (bgzf_ && (at >> 16) == (to >> 16)) break;
      at = bgzf_ ? bgzf_->seekPlace(bgzf_->tellRead()) : at + static_cast<int64_t>(n);
      if (at < 0) fail();
    }
    // The last line of a file may lack its line end.
    if (!carry_.empty()) take(std::string_view(carry_));
  }

 private:
  template <class Take>
  void split(const char* bytes, size_t n, Take& take) {
    const char* end = bytes + n;
    while (bytes < end) {
      const char* nl = static_cast<const char*>(memchr(bytes, '\n', static_cast<size_t>(end - bytes)));
      if (!nl) {
        carry_.append(bytes, static_cast<size_t>(end - bytes));
        return;
      }
      if (carry_.empty()) {
        take(std::string_view(bytes, static_cast<size_t>(nl - bytes)));
      } else {
        carry_.append(bytes, static_cast<size_t>(nl - bytes));
        take(std::string_view(carry_));
        carry_.clear();
      }
      bytes = nl + 1;
    }
  }
  [[noreturn]] void fail() const { throw_read_failure(writer_, path_, data_); }

  const std::string& writer_;
  const char* path_;
  IOHandle* data_;
  BGZFHandle* bgzf_;
  std::string carry_;  // the start of a line that goes on in the next block
  char buffer_[65536];
};

}  // namespace

void check_merge_lines(const std::string& writer, const char* path, GenomeIndex& idx) {
  bool bgzf = false;
  std::unique_ptr<IOHandle> data = open_merge_data(writer, path, bgzf);
  if (!data)
    throw RuntimeError(ERRFMT("%s: Failed to open file %s, %s\n", writer.c_str(), path, strerror(errno)));
  InputLines places(writer, path, data.get());
  auto stretch = std::make_unique<StretchLines>(writer, path, data.get());
  for (const Contig& c : idx.contigs()) {
    GenomeIndex::ContigIndex* ci = idx.getContigIndex(c.name);
    if (!ci) continue;
    const std::string name = ci->name;
    const int64_t start = ci->count > 0 ? ci->startOffset : -1, endOffset = ci->endOffset;
    idx.releaseContigIndex(ci);
    if (start < 0) continue;
    const int64_t from = places.place(start), to = places.place(endOffset);
    stretch->read(from, to, [&](std::string_view line) {
      if (std::string why = misplaced_line(writer, path, name, line); !why.empty()) throw RuntimeError(why);
    });
  }
}

std::unique_ptr<IOHandle> open_merge_data(const std::string& writer, const char* path, bool& bgzf) {
  unsigned char magic[4] = {};
  ssize_t n = 0;
  {
    // A handle of its own for the first bytes: the stream that reads the
    // data starts with a fresh one.
    std::unique_ptr<IOHandle> probe(open_iohandle(path, "r"));
    if (!probe) return nullptr;
    n = probe->read(magic, sizeof(magic));
    if (n < 0)
      throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", writer.c_str(), path, probe->errorString()));
    (void)probe->close();  // only read from
  }
  const bool gzip = n >= 3 && magic[0] == 0x1f && magic[1] == 0x8b && magic[2] == 8;
  // bgzip's blocks carry their size in an extra field; a gzip stream
  // without one cannot be read from an offset.
  bgzf = gzip && n == 4 && (magic[3] & 4) != 0;
  if (gzip && !bgzf)
    throw RuntimeError(ERRFMT("%s: Cannot merge %s: it is compressed by gzip, not bgzip, and no index can address "
                              "it; compress it with bgzip and index it with tabix -p vcf\n",
                              writer.c_str(), path));
  IOHandle* raw = open_iohandle(path, "r");
  if (!raw) return nullptr;
  if (!bgzf) return std::unique_ptr<IOHandle>(raw);
  return std::make_unique<BGZFHandle>(raw, -1);
}

std::unique_ptr<GenomeIndex> new_merge_index(bool bgzf) {
  if (bgzf) return std::make_unique<Tabix>(GenomeIndex::Param{"vcf"});
  return std::make_unique<LinearIndex>(GenomeIndex::Param{"vcf"});
}

std::unique_ptr<GenomeIndex> load_merge_index(const std::string& writer, const char* path, bool bgzf) {
  std::unique_ptr<GenomeIndex> idx = new_merge_index(bgzf);
  const std::string own = idx->indexPath(path);
  if (!readable(own)) {
    if (!bgzf)
      throw RuntimeError(ERRFMT("%s: Failed to load index for file %s: a plain VCF is merged through its linear "
                                "index %s, which the driver writes beside it, and there is none; compress it with "
                                "bgzip and index it with tabix -p vcf\n",
                                writer.c_str(), path, own.c_str()));
    const std::string csi = std::string(path) + ".csi";
    if (readable(csi))
      throw RuntimeError(ERRFMT("%s: Failed to load index for file %s: it has a .csi index, %s, and a merge reads a "
                                "tabix index, %s; make one with tabix -p vcf\n",
                                writer.c_str(), path, csi.c_str(), own.c_str()));
    throw RuntimeError(ERRFMT("%s: Failed to load index for file %s: it has no tabix index %s; make one with tabix "
                              "-p vcf\n",
                              writer.c_str(), path, own.c_str()));
  }
  if (idx->load(path)) return idx;
  if (!idx->notOwn().empty())
    throw RuntimeError(ERRFMT("%s: Corrupted index for %s: %s; index the file again\n", writer.c_str(), path,
                              idx->notOwn().c_str()));
  throw RuntimeError(ERRFMT("%s: Failed to load index for file %s\n", writer.c_str(), path));
}

std::vector<std::string> settle_merge_index(const std::string& writer, const char* path, IOHandle* data,
                                            GenomeIndex& idx) {
  const std::string indexPath = idx.indexPath(path);
  auto misfit = [&](const std::string& why) {
    return RuntimeError(ERRFMT("%s: Corrupted index for %s: %s %s; index the file again\n", writer.c_str(), path,
                               indexPath.c_str(), why.c_str()));
  };
  InputLines lines(writer, path, data);
  std::string_view line;
  int64_t at = 0;
  // The header ends with its column line; a file without one ends it at its
  // first line that is no header line.
  int64_t dataStart = 0;
  lines.seek(0);
  while (lines.next(line, at)) {
    if (line[0] != '#' || isRawBlock(line)) {
      dataStart = at;
      break;
    }
    dataStart = lines.here();
    if (line.compare(0, 6, "#CHROM") == 0) break;
  }

  std::vector<GenomeIndex::ContigIndex*> held;
  for (const Contig& c : idx.contigs())
    if (GenomeIndex::ContigIndex* ci = idx.getContigIndex(c.name)) {
      if (ci->count > 0) held.push_back(ci);
      else idx.releaseContigIndex(ci);
    }
  std::sort(held.begin(), held.end(), [](const GenomeIndex::ContigIndex* a, const GenomeIndex::ContigIndex* b) {
    return a->startOffset < b->startOffset;
  });
  struct Release {
    GenomeIndex& idx;
    std::vector<GenomeIndex::ContigIndex*>& held;
    ~Release() {
      for (GenomeIndex::ContigIndex* ci : held) idx.releaseContigIndex(ci);
    }
  } release{idx, held};

  ContigOrder order;
  // A line between two contigs' records is named beside the contig whose
  // lines came last, the one it follows.
  auto beside = [&](const std::string& next) { return order.names().empty() ? next : order.names().back(); };
  // The lines between two contigs' data (or before the first, after the
  // last) may be raw block lines only: a record there is one no contig's
  // data takes, which the merge would lose.
  auto readGap = [&](int64_t from, int64_t to, const std::string& next) {
    lines.seek(from);
    while (lines.here() < to && lines.next(line, at)) {
      if (isRawBlock(line)) {
        order.add(rawBlockContig(line));
        continue;
      }
      if (line[0] == '#') throw RuntimeError(hash_line_among_records(writer, path, beside(next), std::string(line)));
      VcfLineKeys keys;
      if (blank(line)) throw RuntimeError(misplaced_line(writer, path, beside(next), line));
      if (!decodeVcfLineKeys(line, keys)) throw misfit("leaves out the line \"" + std::string(quoted(line)) + "\"");
      throw misfit("leaves out the record at " + std::string(keys.chrom) + ":" + std::to_string(keys.pos));
    }
  };
  // Offsets are compared as places in the file (InputLines::place): the
  // driver's index ends a contig at the end of a compressed block and
  // starts the next at the start of the block after it.
  int64_t gapStart = dataStart;
  for (GenomeIndex::ContigIndex* ci : held) {
    int64_t start = lines.place(ci->startOffset);
    if (start < gapStart) {
      // The Java tools' linear index starts the first contig at the start
      // of the file, in the header.
      if (gapStart != dataStart)
        throw misfit("places contig " + ci->name + " among the records of the contig before it");
      ci->trimFront(0, dataStart);
      start = dataStart;
    }
    const int64_t end = lines.place(ci->endOffset);
    readGap(gapStart, start, ci->name);
    // Another program's index starts a contig where the records of the
    // contig before it ended: at that contig's last raw block, this
    // contig's first and those of contigs between the two that hold raw
    // blocks only.
    lines.seek(start);
    int64_t first = -1;
    while (lines.next(line, at) && at < end) {
      if (isRawBlock(line)) {
        order.add(rawBlockContig(line));
        continue;
      }
      if (line[0] == '#')
        throw RuntimeError(hash_line_among_records(writer, path, beside(ci->name), std::string(line)));
      VcfLineKeys keys;
      if (blank(line)) throw RuntimeError(misplaced_line(writer, path, beside(ci->name), line));
      if (!decodeVcfLineKeys(line, keys) || keys.chrom != ci->name)
        throw misfit("places contig " + ci->name + " at the line \"" +
                     std::string(quoted(line).substr(0, 80)) + "\"");
      first = at;
      break;
    }
    if (first < 0) throw misfit("gives contig " + ci->name + " records where the file holds none");
    if (first > start) ci->trimFront(0, first);
    order.add(ci->name);
    gapStart = end;
  }
  if (held.empty()) {
    readGap(dataStart, INT64_MAX, "");
    return std::move(order.names());
  }
  GenomeIndex::ContigIndex* last = held.back();
  lines.seek(last->endOffset);
  if (lines.next(line, at)) {
    // Raw block lines follow the records, as the driver's index has them.
    readGap(last->endOffset, INT64_MAX, last->name);
    return std::move(order.names());
  }
  // The last contig's data reaches the end of the file, as another
  // program's index has it: its records end where its last record does,
  // and any raw block line after that belongs to the lines after them.
  lines.seek(std::max(last->startOffset, last->lastWindowOffset()));
  int64_t recordsEnd = -1;
  std::vector<std::string> after;
  std::string firstHash;  // the first raw block line after a record
  while (lines.next(line, at)) {
    if (line[0] == '#') {
      if (!isRawBlock(line)) throw RuntimeError(hash_line_among_records(writer, path, last->name, std::string(line)));
      if (firstHash.empty()) firstHash = line;
      after.push_back(rawBlockContig(line));
      continue;
    }
    if (!firstHash.empty()) throw RuntimeError(hash_line_among_records(writer, path, last->name, firstHash));
    VcfLineKeys keys;
    if (blank(line)) throw RuntimeError(misplaced_line(writer, path, last->name, line));
    if (!decodeVcfLineKeys(line, keys) || keys.chrom != last->name)
      throw misfit("gives contig " + last->name + " the line \"" + std::string(quoted(line).substr(0, 80)) + "\"");
    recordsEnd = lines.here();
  }
  if (recordsEnd < 0) throw misfit("gives contig " + last->name + " records where the file holds none");
  if (recordsEnd < lines.place(last->endOffset)) last->trimBack(recordsEnd);
  for (const std::string& name : after) order.add(name);
  return std::move(order.names());
}
