/*
 * Opens a FASTA reference through its ".fai" index and reads stretches of contigs by computing
 * byte positions. The FAHandle constructor checks the start of the file, guesses the genome build,
 * finds the index file and parses it into a FastaIndex; fetch then turns base coordinates into
 * offsets and drops the line ends from what it reads. A copied handle shares the parsed index but
 * duplicates the file handle, because fetch moves the read position. The index can also be read
 * without opening the reference, when just the contig names are wanted.
 */
#include "genome/fasta.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/report.h"
#include "io/iohandle_open.h"
#include "io/line_reader.h"

namespace {

// Whether a name (local, mapped or remote) can be opened.
bool file_exists(const std::string& name) { return iohandle_file_size(name.c_str()) >= 0; }

// Soft-masked bases come out upper case; every other byte ('-', '*', digits)
// is kept as it stands.
inline char upper_base(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Checks that the file starts like FASTA (blank lines and ';' comments, then
// a '>' header) and returns the text of the first header, "" when the file
// has none. Prints the reason and throws on anything else.
std::string check_fasta_start(IOHandle& in, const char* path) {
  // The buffer has one byte more than a piece, so the terminator written at line[n] fits even
  // after a full read.
  constexpr size_t kPiece = 1023;
  constexpr int kMaxCommentPieces = 10;
  char line[kPiece + 1];
  for (int number = 1;; ++number) {
    ssize_t n = in.read_until(line, kPiece, '\n');
    if (n <= 0) return std::string();  // the end of the data ends the check
    line[n] = '\0';
    if (line[0] == '>') {
      // The header is taken from the first piece alone, so at most 1022 bytes after the '>' are
      // kept.
      std::string header(line + 1, static_cast<size_t>(n - 1));
      while (!header.empty() && (header.back() == '\n' || header.back() == '\r')) header.pop_back();
      return header;
    }
    if (strcmp(line, "\n") == 0 || strcmp(line, "\r\n") == 0) continue;
    if (line[0] == ';') {
      bool ended = line[n - 1] == '\n';
      // A long comment arrives in pieces and counts as one line in the messages. With the first
      // piece and up to 10 more, a comment may span 11 * 1023 = 11253 bytes, its newline included.
      for (int piece = 0; !ended && piece < kMaxCommentPieces; ++piece) {
        n = in.read_until(line, kPiece, '\n');
        if (n <= 0) break;
        ended = line[n - 1] == '\n';
      }
      if (!ended) {
        QM_REPORT_ERROR("FASTA: Comment too long at line %d in %s\n", number, path);
        throw InvalidArgument(ERRTXT("Invalid input file"));
      }
      continue;
    }
    QM_REPORT_ERROR("FASTA: Invalid header at line %d in %s\n", number, path);
    throw InvalidArgument(ERRTXT("Invalid input file"));
  }
}

// The index file of a reference: path + ".fai", else the path with its last
// extension replaced by ".fai". Throws when there is none.
std::string find_index_file(const char* path) {
  std::string candidate = std::string(path) + ".fai";
  if (file_exists(candidate)) return candidate;
  // The dot is searched for after the last slash, so a dot in a directory name is not taken for an
  // extension. For "ref.fa.gz" the candidates are "ref.fa.gz.fai", then "ref.fa.fai".
  const char* base = strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  const char* dot = strrchr(base, '.');
  if (dot != nullptr) {
    // Without this check the second candidate for "x.fai" would be "x.fai" itself, and the index
    // would be accepted as its own reference.
    if (strcmp(dot, ".fai") == 0)
      throw InvalidArgument(ERRFMT("FASTA input %s is an index file\n", path));
    candidate.assign(path, static_cast<size_t>(dot - path));
    candidate += ".fai";
    if (file_exists(candidate)) return candidate;
  }
  throw InvalidArgument(ERRFMT("Failed to find FASTA index file for %s\n", path));
}

}  // namespace

// Matches keys anywhere in the text, ignoring case, and the first rule with a hit wins, so the
// order of the rules matters: "hg19ToHg38" gives "hg38". A text without a known key gives
// "unknown".
std::string guess_reference_build(const char* text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  struct Rule {
    const char* build;
    std::vector<const char*> keys;
  };
  static const Rule rules[] = {
      {"hg38", {"hg38", "h38", "hs38", "grch38"}},
      {"b37", {"b37", "v37", "hs37", "grch37"}},
      {"b36", {"b36"}},
      {"hg19", {"hg19"}},
      {"hg18", {"hg18"}},
  };
  for (const Rule& r : rules)
    for (const char* key : r.keys)
      if (lower.find(key) != std::string::npos) return r.build;
  return "unknown";
}

const FastaIndexEntry* FastaIndex::find(const char* name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// Wraps read for callers that want the reason printed; read itself returns the message and prints
// nothing.
int FastaIndex::load(const char* path) {
  const std::string error = read(path);
  if (error.empty()) return 0;
  fputs(error.c_str(), stderr);
  return -1;
}

// Returns an empty string on success, else the error text. Entries are added to those already
// held, so reading the same file twice into one object fails as a duplicate, and a failure midway
// leaves the earlier entries in place.
std::string FastaIndex::read(const char* path) {
  std::unique_ptr<IOHandle> file(open_iohandle(path, "r"));
  if (!file) return ERRFMT("Failed to open FASTA index file %s: %s\n", path, strerror(errno));
  LineReader in(file.get());
  std::string line;
  int number = 0;
  int r;
  while ((r = in.next(line)) > 0) {
    ++number;
    const size_t tab = line.find('\t');
    FastaIndexEntry e;
    // "%lu" needs an unsigned long, which need not be the type of the entry's offset field, hence
    // the detour through a local.
    unsigned long offset = 0;
    if (tab == std::string::npos ||
        sscanf(line.c_str() + tab + 1, "%u%lu%u%u", &e.length, &offset, &e.lineBases, &e.lineWidth) < 4 ||
        e.lineBases == 0 || e.lineWidth < e.lineBases) {
      // A line length of 0 (or a width shorter than the bases it holds)
      // gives no way to find a base in the file.
      return ERRFMT("FASTA: Malformed index entry at line %d\n", number);
    }
    e.offset = offset;
    // The name ends at the first blank or unprintable byte before the tab: "chr1 extra" becomes
    // "chr1". Two lines that differ only after that point therefore count as duplicates.
    size_t name_len = 0;
    while (name_len < tab && isgraph(static_cast<unsigned char>(line[name_len]))) ++name_len;
    std::string name = line.substr(0, name_len);
    // Taken before the name is appended, so it equals the slot that names_ is about to give this
    // contig.
    e.index = static_cast<int32_t>(names_.size());
    if (!entries_.try_emplace(name, e).second) return ERRFMT("FASTA: Duplicate index entry at line %d\n", number);
    names_.push_back(std::move(name));
  }
  if (r < 0) return ERRFMT("Failed to read FASTA index file %s: %s\n", path, in.errorString());
  if (file->close() != 0) return ERRFMT("Failed to close file %s: %s\n", path, file->errorString());
  return std::string();
}

int FastaIndex::save(const char* path) const {
  std::unique_ptr<IOHandle> f(open_iohandle(path, "w"));
  if (!f) {
    QM_REPORT_ERROR("Failed to create FASTA index file %s: %s\n", path, strerror(errno));
    return -1;
  }
  // A failed write stays on the handle, and close reports it.
  for (const auto& [name, e] : entries_)
    (void)f->printf("%s\t%u\t%" PRIu64 "\t%u\t%u\n", name.c_str(), e.length, e.offset, e.lineBases, e.lineWidth);
  if (f->close() != 0) {
    QM_REPORT_ERROR("Failed to close file %s: %s\n", path, f->errorString());
    return -1;
  }
  return 0;
}

std::vector<std::string> reference_contig_names(const char* path) {
  try {
    FastaIndex index;
    // A malformed or unreadable index also ends in the empty list, without a message.
    if (index.read(find_index_file(path).c_str()).empty()) return index.names();
  } catch (const InvalidArgument&) {
    // No index beside it: the reference's own opening reports that.
  }
  return {};
}

FAHandle::FAHandle(const char* path) : path_(path) {
  handle_.reset(open_iohandle(path, "r"));
  if (!handle_) throw InvalidArgument(ERRFMT("Failed to open FASTA file %s: %s\n", path, strerror(errno)));
  // A name ending in ".fai" is refused before its content is judged as FASTA.
  const char* base = strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  const char* dot = strrchr(base, '.');
  // A file whose name ends in ".fai" still passes when it has an index of its own beside it, such
  // as "x.fai.fai" for "x.fai".
  if (dot != nullptr && strcmp(dot, ".fai") == 0 && !file_exists(path_ + ".fai"))
    throw InvalidArgument(ERRFMT("FASTA input %s is an index file\n", path));

  const std::string header = check_fasta_start(*handle_, path);
  if (!header.empty()) {
    std::string b = guess_reference_build(header.c_str());
    if (b != "unknown") build_ = std::move(b);
  }
  // The header has precedence; the file name, without its directories, is tried when the header is
  // missing or tells nothing. The result may still be "unknown".
  if (build_.empty()) build_ = guess_reference_build(base);

  indexPath_ = find_index_file(path);
  auto index = std::make_shared<FastaIndex>();
  if (index->load(indexPath_.c_str()) != 0)
    throw InvalidArgument(ERRFMT("Invalid input file %s", indexPath_.c_str()));
  index_ = std::move(index);
}

FAHandle::FAHandle(const FAHandle& other)
    : path_(other.path_),
      indexPath_(other.indexPath_),
      index_(other.index_),
      handle_(other.handle_->dup()),
      build_(other.build_) {
  if (!handle_)
    throw RuntimeError(ERRFMT("Failed to open FASTA file %s: %s\n", path_.c_str(), other.handle_->errorString()));
}

FAHandle::~FAHandle() = default;

// Writes upper-cased bases to out without a terminator and returns their number, 0 for an empty
// range or one past the contig's end, and -1 for an unknown contig or a failed read. The end is
// cut to the contig's length: 90 to 120 on a contig of 100 gives 10.
int FAHandle::fetch(const char* contig, uint32_t start, uint32_t end, char* out) {
  const FastaIndexEntry* e = index_->find(contig);
  if (e == nullptr) return -1;
  if (start >= end || start >= e->length) return 0;
  end = std::min(end, e->length);
  const uint64_t lb = e->lineBases, lw = e->lineWidth;
  // Each full line before x adds its whole width, line end included. With offset 6, 60 bases and a
  // width of 61, base 125 lies at 6 + 2 * 61 + 5 = 133.
  auto pos = [&](uint64_t x) { return e->offset + (x / lb) * lw + x % lb; };
  const uint64_t first = pos(start), last = pos(end);
  // Reads stop at the position of end, so a fetch that continues where the last one stopped can
  // usually go on without a seek.
  if (handle_->seek(0, SEEK_CUR) != static_cast<int64_t>(first) &&
      handle_->seek(static_cast<int64_t>(first), SEEK_SET) < 0) {
    QM_REPORT_ERROR("Failed to seek to contig %s:%u in FASTA file %s: %s\n", contig, start,
                    path_.c_str(), handle_->errorString());
    return -1;
  }
  const size_t want = end - start;
  size_t got = 0;
  // The column within the current line is kept across chunks, so a line end split between two
  // reads is still skipped whole. With 60 bases in a width of 61, bases 59 to 61 start at column
  // 59: one base, one skipped byte, then one base from column 0.
  uint64_t column = (first - e->offset) % lw;
  uint64_t at = first;
  char chunk[4096];
  while (got < want && at < last) {
    const ssize_t n = handle_->read(chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, last - at)));
    if (n < 0) {
      QM_REPORT_ERROR("Failed to read FASTA file %s: %s\n", path_.c_str(), handle_->errorString());
      return -1;
    }
    if (n == 0) break;
    at += static_cast<uint64_t>(n);
    // Walk the chunk one line piece at a time: bases up to the line's base
    // count, then the line end, which is skipped.
    for (size_t i = 0; i < static_cast<size_t>(n) && got < want;) {
      const size_t left = static_cast<size_t>(n) - i;
      if (column < lb) {
        const size_t run = std::min<uint64_t>({lb - column, left, want - got});
        const char* src = chunk + i;
        char* dst = out + got;
        for (size_t k = 0; k < run; ++k) dst[k] = upper_base(src[k]);
        got += run;
        i += run;
        column += run;
      } else {
        const size_t skip = std::min<uint64_t>(lw - column, left);
        i += skip;
        column += skip;
      }
      // When the width equals the base count there is no line end to skip, and this reset directly
      // follows the bases; without it the loop would skip zero bytes forever.
      if (column == lw) column = 0;
    }
  }
  // Reached with too few bases when the file ends before the length that the index promises.
  if (got < want) {
    QM_REPORT_ERROR("Truncated contig %s in FASTA file %s\n", contig, path_.c_str());
    return -1;
  }
  return static_cast<int>(want);
}

void FAHandle::getContigs(std::vector<Contig>& contigs, std::map<std::string, int>& ids) const {
  for (const std::string& name : index_->names()) {
    // The id is the position the contig is about to get in the list. A name already in ids keeps
    // its id and is not added again, so calls for several references can share both containers.
    if (!ids.try_emplace(name, static_cast<int>(contigs.size())).second) continue;
    contigs.push_back({name.c_str(), 0, index_->find(name.c_str())->length});
  }
}
