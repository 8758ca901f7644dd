/*
 * Reads a VCF line by line and records the reference extents of its data lines, with their file
 * positions, in a genome index, writing each line to a copy when an output is given. One contig
 * index is open at a time; a change of CHROM finishes it and hands it to the genome index, so the
 * lines of a contig must be contiguous and ordered by start. Positions come from the output when
 * copying and from the input otherwise. The index is saved last, once a copy has closed without
 * error.
 */
#include "vcf/vcf_indexer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/errfmt.h"
#include "base/exception.h"
#include "index/genome_index.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/file_handle.h"
#include "io/gzip_handle.h"
#include "io/iohandle_open.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_line_record.h"

namespace {
constexpr size_t kReadSize = 1023;

// Looks at the last path component only, so "runs.gz/a.vcf" does not count as compressed.
bool endsWithGz(const char* path) {
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  const char* dot = strrchr(base, '.');
  return dot && strcmp(dot, ".gz") == 0;
}

// Compares device and inode, so links and different spellings of one path match. A path that stat
// cannot reach, such as an output not created yet, gives false.
bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Strict decimal of at most 2^31 - 1; false for empty text or anything else.
bool parsePos(std::string_view text, int64_t& v) {
  if (text.empty()) return false;
  v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Checked after every digit, so v is at most 2^31 - 1 before the next multiplication and
    // cannot overflow, however many digits follow.
    if (v > INT32_MAX) return false;
  }
  return true;
}

// Whether INFO carries an END key with a value other than the missing ".".
bool hasEndValue(std::string_view info) {
  while (!info.empty()) {
    size_t semi = info.find(';');
    std::string_view entry = info.substr(0, semi);
    // The first END entry decides. An empty "END=" counts as a value here, so that the caller goes
    // on to check it.
    if (entry.substr(0, 4) == "END=") return entry != "END=.";
    if (semi == std::string_view::npos) break;
    info.remove_prefix(semi + 1);
  }
  return false;
}

// For a reader, or for an output on a path that has already failed.
void closeQuietly(std::unique_ptr<IOHandle>& h) {
  if (h) (void)h->close();
  h.reset();
}
}  // namespace

void VCFIndexer::indexFile(const char* in, const char* out) {
  const char* name = name_.c_str();
  const bool fromStdin = strcmp(in, "-") == 0;
  if (fromStdin && !out) throw InvalidArgument(ERRFMT("%s: Indexing of stdin not supported\n", name));
  if (out && strcmp(out, "-") == 0) throw InvalidArgument(ERRFMT("%s: Output to stdout not supported\n", name));
  // Opening the output would truncate the data before it is read.
  if (out && !fromStdin && sameFile(in, out))
    throw InvalidArgument(ERRFMT("%s: Output file %s is the input file\n", name, out));

  std::unique_ptr<IOHandle> input, output;
  if (fromStdin) {
    input.reset(new POSIXIOHandle(0, false));
  } else {
    IOHandle* raw = open_iohandle(in, "r");
    if (!raw) throw RuntimeError(ERRFMT("%s: Failed to open file %s, %s\n", name, in, strerror(errno)));
    // A compressed input copied elsewhere need not be BGZF; one indexed in
    // place must be, since its index holds BGZF virtual offsets.
    if (endsWithGz(in)) raw = out ? static_cast<IOHandle*>(new GzipHandle(raw, -1)) : new BGZFHandle(raw, -1);
    input.reset(raw);
  }
  if (out) {
    output.reset(open_iohandle_gz(out, "w"));
    if (!output) throw RuntimeError(ERRFMT("%s: Failed to create file %s, %s\n", name, out, strerror(errno)));
  }
  const char* target = out ? out : in;
  std::unique_ptr<GenomeIndex> index(GenomeIndex::create(target, GenomeIndex::Param{"vcf", false, false, false}));

  // On any error: no index is saved, and the partial copy goes away.
  struct Cleanup {
    std::unique_ptr<IOHandle>& input;
    std::unique_ptr<IOHandle>& output;
    const char* out;
    bool armed = true;
    // Declared after the handles and the index, so it runs before they are destroyed. The error
    // messages are already built when an exception unwinds through here, so closing the handles
    // cannot disturb them.
    ~Cleanup() {
      closeQuietly(input);
      if (armed && output) {
        closeQuietly(output);
        unlink(out);
      }
    }
  } cleanup{input, output, out};

  VCFHeader header;
  VCFHeader::Reader headerReader(header);
  bool inHeader = true;
  std::unique_ptr<GenomeIndex::ContigIndex> current;
  // Passes the finished contig to the index. release() leaves `current` null, so a call with no
  // contig open does nothing.
  auto endContig = [&] {
    if (!current) return;
    current->finish();
    index->addContigIndex(current.release());
  };
  auto position = [&]() { return out ? output->seek(0, SEEK_CUR) : input->seek(0, SEEK_CUR); };

  // The line buffer only grows, so reading allocates nothing once it fits
  // the longest line.
  std::vector<char> buf(4 * kReadSize);
  int lineNo = 0;
  // In place, the input already stands past a line when that line is examined, so the offset where
  // it began has to be remembered. When copying, the output is asked instead and this stays 0.
  int64_t lineStart = out ? 0 : input->seek(0, SEEK_CUR);
  for (;;) {
    // One whole line, however long, read kReadSize bytes at a time.
    size_t len = 0;
    for (;;) {
      // Keeps room for one more full read. The buffer starts at 4092 bytes; a line of 5000 fills
      // it in four reads, and at len 4092 it grows to 2 * (4092 + 1023) = 10230 with the bytes
      // read so far kept.
      if (buf.size() < len + kReadSize) buf.resize(2 * (len + kReadSize));
      ssize_t n = input->read_until(buf.data() + len, kReadSize, '\n');
      if (n < 0)
        throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name, in, input->errorString()));
      if (n == 0) {
        // Reading nothing at the start of a line is the normal end of input; after part of a line
        // it means that the last newline is missing, which is refused.
        if (len == 0) break;
        throw RuntimeError(ERRFMT("%s: Truncated file %s\n", name, in));
      }
      len += static_cast<size_t>(n);
      if (buf[len - 1] == '\n') break;
    }
    if (len == 0) break;
    std::string_view line(buf.data(), len);
    ++lineNo;
    auto writeLine = [&] {
      if (out && output->write(line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", name, out, output->errorString()));
    };

    if (line[0] == '#') {
      writeLine();
      // Once a data line has been seen, later '#' lines are still copied but no longer change the
      // header.
      if (inHeader) headerReader.line(line);
      if (!out) lineStart = input->seek(0, SEEK_CUR);
      continue;
    }

    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::string_view cols[8];
    int ncols = 0;
    // Stops after INFO, the eighth column, so FORMAT and the samples are never split. An empty
    // line yields one empty column and fails the count below.
    while (ncols < 8) {
      size_t tab = text.find('\t');
      cols[ncols++] = text.substr(0, tab);
      if (tab == std::string_view::npos) break;
      text.remove_prefix(tab + 1);
    }
    if (ncols < 4) throw RuntimeError(ERRFMT("%s: Too few fields at line %d\n", name, lineNo));
    std::string_view chrom = cols[0], posText = cols[1], ref = cols[3];
    std::string_view info = ncols >= 8 ? cols[7] : std::string_view();

    // POS 0 is a telomere: start 0 with the extent it would have at POS 1.
    int64_t pos1;
    if (!parsePos(posText, pos1)) throw RuntimeError(ERRFMT("%s: Invalid POS or END at line %d\n", name, lineNo));
    int64_t at = pos1 > 0 ? pos1 : 1;
    // The negative length makes an unusable END visible: without a usable END the result is (at -
    // 1) - at = -1. At POS 100, END=50 gives -1 and is refused, while END=120 gives 120.
    if (hasEndValue(info) && vcfRecordEnd(at, -at, info) < 0)
      throw RuntimeError(ERRFMT("%s: Invalid POS or END at line %d\n", name, lineNo));
    uint32_t start = static_cast<uint32_t>(at - 1);
    int64_t end64 = vcfRecordEnd(at, static_cast<int64_t>(ref.size()), info);
    uint32_t end = static_cast<uint32_t>(std::min<int64_t>(end64, UINT32_MAX));

    if (inHeader) {
      inHeader = false;
      // The first assembly group that names this contig gives the contig list.
      std::string chromName(chrom);
      for (const auto& group : header.getContigMap()) {
        bool has = false;
        for (const Contig& c : group.second) has = has || chromName == c.name;
        if (has) {
          index->setContigs(group.second);
          break;
        }
      }
    }
    if (!current || chrom != current->name) {
      // The previous contig must reach the index before the lookup below: in the order A, B, A the
      // second run of A then finds its name there and is reported as unsorted.
      endContig();
      std::string chromName(chrom);
      if (index->getContigIndex(chromName.c_str()))
        throw RuntimeError(ERRFMT("%s: Input file %s is not sorted at line %d (%s:%s)\n", name, in, lineNo,
                                  chromName.c_str(), std::string(posText).c_str()));
      current.reset(index->newContigIndex(chromName.c_str()));
      // The contig begins where its first line begins, so when copying, this position must be
      // taken before the line is written.
      current->begin(out ? output->seek(0, SEEK_CUR) : lineStart);
    }
    writeLine();
    // An empty extent, as from an empty REF without END, gets no index entry; the line is still
    // copied, and in place the line start still moves on.
    if (start < end) {
      if (start < current->pos)
        throw RuntimeError(ERRFMT("%s: Input file %s is not sorted at line %d (%s:%d)\n", name, in, lineNo,
                                  current->name.c_str(), static_cast<int>(start + 1)));
      int64_t after = position();
      current->add(start, end, after);
      if (!out) lineStart = after;
    } else if (!out) {
      lineStart = input->seek(0, SEEK_CUR);
    }
  }
  endContig();
  // From here the output is closed by hand, because a failed close must be reported rather than
  // swallowed by the cleanup.
  cleanup.armed = false;
  closeQuietly(input);
  if (out) {
    int rc = output->close();
    std::string why = output->errorString();
    output.reset();
    if (rc != 0) {
      unlink(out);
      throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", name, out, why.c_str()));
    }
  }
  if (!index->save(target)) throw RuntimeError(ERRFMT("%s: Failed to save index", name));
  (void)pool_;
}
