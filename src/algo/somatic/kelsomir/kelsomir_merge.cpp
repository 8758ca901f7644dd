// The merge of the small-variant calls with the structural-variant calls
// into the run's output.
#include "algo/somatic/kelsomir/kelsomir_merge.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "algo/somatic/kelsomir/kelsomir.h"
#include "base/errfmt.h"
#include "base/failure_cleanup.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "io/line_reader.h"
#include "vcf/vcf_check.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_writer.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The leading decimal integer of text (sign allowed); 0 when there is none.
int64_t leadingInt(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= INT32_MAX; ++i) v = v * 10 + (text[i] - '0');
  return negative ? -v : v;
}

int32_t clampInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// One input of the merge, read a whole line at a time however long it is.
class MergeInput {
 public:
  explicit MergeInput(const std::string& path) : path_(path) {
    handle_.reset(open_iohandle_gz(path.c_str(), "r"));
    if (!handle_) throw RuntimeError(ERRFMT("Failed to open file %s, %s\n", path.c_str(), strerror(errno)));
  }

  // Reads the header; the handle is left at the first data line.
  void readHeader(const std::string& algoName, VCFHeader& header) {
    if (!header.read(handle_.get())) {
      checkRead(algoName);
      throw RuntimeError(ERRFMT("%s: Failed to read the VCF header of file %s\n", algoName.c_str(), path_.c_str()));
    }
  }

  // The next non-empty data line, with a newline at its end; false at the
  // end of the data. A read error throws.
  bool next(const std::string& algoName, std::string& line) {
    LineReader reader(handle_.get());
    for (;;) {
      if (trackLineStarts_) lineStart_ = handle_->seek(0, SEEK_CUR);
      const int rc = reader.next(line);
      if (rc < 0) {
        checkRead(algoName);
        throw RuntimeError(ERRFMT("%s: Failed to read file %s\n", algoName.c_str(), path_.c_str()));
      }
      if (rc == 0) return false;
      ++lineNumber_;
      if (line.back() != '\n') line.push_back('\n');
      // Comment lines between the column line and the first record belong
      // to the header; after that every line is a record.
      if (!inData_ && line[0] == '#') continue;
      if (line.size() > 1 && !(line.size() == 2 && line[0] == '\r')) return inData_ = true;
    }
  }

  // A read error ends the merge with the handle's own text.
  void checkRead(const std::string& algoName) const {
    if (handle_->error()) throw RuntimeError(ERRFMT("%s: %s\n", algoName.c_str(), handle_->errorString()));
  }

  // From now on lineStart() tells where each line next() returns begins.
  void trackLineStarts() { trackLineStarts_ = true; }
  // The position of the last line next() returned (after trackLineStarts),
  // for seekLine; -1 when the handle cannot tell.
  int64_t lineStart() const { return lineStart_; }
  // Reads on from the data line at `offset` (a lineStart), the line after
  // `lineNumber` lines.
  void seekLine(const std::string& algoName, int64_t offset, uint64_t lineNumber) {
    if (offset < 0 || handle_->seek(offset, SEEK_SET) < 0) {
      checkRead(algoName);
      throw RuntimeError(ERRFMT("%s: Failed to read file %s: it cannot be read again from a given place\n",
                                algoName.c_str(), path_.c_str()));
    }
    lineNumber_ = lineNumber;
  }

  const std::string& path() const { return path_; }
  uint64_t lineNumber() const { return lineNumber_; }

 private:
  std::string path_;
  std::unique_ptr<IOHandle> handle_;
  uint64_t lineNumber_ = 0;  // lines read after the header
  bool inData_ = false;
  bool trackLineStarts_ = false;
  int64_t lineStart_ = -1;
};

// Contig name -> index in the reference list; consecutive records mostly
// share their contig, which is tried first.
class ContigLookup {
 public:
  explicit ContigLookup(const std::vector<Contig>& contigs) : contigs_(contigs) {
    for (size_t i = 0; i < contigs.size(); ++i) ids_.emplace(contigs[i].name, static_cast<int32_t>(i));
  }
  int32_t find(const char* name) {
    if (last_ >= 0 && strcmp(contigs_[static_cast<size_t>(last_)].name, name) == 0) return last_;
    auto it = ids_.find(name);
    if (it == ids_.end()) return -1;
    return last_ = it->second;
  }

 private:
  const std::vector<Contig>& contigs_;
  std::unordered_map<std::string_view, int32_t> ids_;
  int32_t last_ = -1;
};

// Parses rec.line (on a scratch copy, since parsing cuts the line) into its
// contig, start and end; the parsed view stays valid until the next call.
class RecordParser {
 public:
  RecordParser(const std::string& algoName, const std::vector<Contig>& contigs)
      : algoName_(algoName), contigs_(contigs) {}

  const VCFEvent& parse(MergeRecord& rec, const MergeInput& in) {
    scratch_.assign(rec.line, 0, rec.line.size() - 1);
    if (!scratch_.empty() && scratch_.back() == '\r') scratch_.pop_back();
    if (int rc = ev_.parse(scratch_.data()); rc < 0)
      throw RuntimeError(ERRFMT("%s: Corrupted vcf file %s, line %llu after the header: %s\n", algoName_.c_str(),
                                in.path().c_str(), static_cast<unsigned long long>(in.lineNumber()),
                                vcfLineFaultText(vcfParseFault(rc))));
    rec.contig = contigs_.find(ev_.line);
    if (rec.contig < 0)
      throw RuntimeError(ERRFMT("%s: Contig %s of file %s is not a reference contig\n", algoName_.c_str(), ev_.line,
                                in.path().c_str()));
    rec.start = ev_.start;
    rec.end = ev_.end;
    return ev_;
  }

 private:
  const std::string& algoName_;
  ContigLookup contigs_;
  std::string scratch_;
  VCFEvent ev_;
};

[[noreturn]] void throwNotSorted(const std::string& algoName, const MergeInput& in, const std::vector<Contig>& contigs,
                                 const MergeRecord& rec, int32_t prevContig, uint32_t prevStart) {
  throw RuntimeError(ERRFMT("%s: File %s is not sorted: %s:%u comes after %s:%u\n", algoName.c_str(),
                            in.path().c_str(), contigs[static_cast<size_t>(rec.contig)].name, rec.start + 1,
                            contigs[static_cast<size_t>(prevContig)].name, prevStart + 1));
}

// The small-variant records, parsed, in the reference's order. The file a
// run's own caller wrote is in that order and is read as it comes. Calls
// made by an earlier run, over a reference that listed the same contigs in
// another order, hold each contig in one stretch but the stretches in that
// order: the file is read once to find them (each contig in one stretch,
// else it is not sorted), then each is read again, in the reference's order.
class SmallVariantReader {
 public:
  SmallVariantReader(const std::string& algoName, MergeInput& in, RecordParser& parser,
                     const std::vector<Contig>& contigs, bool anyContigOrder)
      : algoName_(algoName), in_(in), parser_(parser), byStretch_(anyContigOrder) {
    if (byStretch_) findStretches(contigs);
  }

  // Marks the contigs the records lie on, when the file was read to find
  // them (an earlier run's calls); a run's own caller lists every contig of
  // the reference in its header.
  void markContigs(std::vector<bool>& held) const {
    for (const Stretch& s : stretches_) held[static_cast<size_t>(s.contig)] = true;
  }

  // The next record; false after the last.
  bool next(MergeRecord& rec) {
    if (!byStretch_) return read(rec);
    for (; at_ < stretches_.size(); ++at_, positioned_ = false) {
      const Stretch& s = stretches_[at_];
      if (!positioned_) in_.seekLine(algoName_, s.offset, s.lineNumber);
      positioned_ = true;
      if (read(rec) && rec.contig == s.contig) return true;
    }
    return false;
  }

 private:
  struct Stretch {
    int32_t contig;
    int64_t offset;       // where its first line begins
    uint64_t lineNumber;  // lines before it
  };

  bool read(MergeRecord& rec) {
    if (!in_.next(algoName_, rec.line)) return false;
    parser_.parse(rec, in_);
    return true;
  }

  void findStretches(const std::vector<Contig>& contigs) {
    in_.trackLineStarts();
    std::vector<bool> seen(contigs.size());
    MergeRecord rec;
    int32_t prevContig = -1;
    uint32_t prevStart = 0;
    while (read(rec)) {
      if (rec.contig != prevContig) {
        if (seen[static_cast<size_t>(rec.contig)]) throwNotSorted(algoName_, in_, contigs, rec, prevContig, prevStart);
        seen[static_cast<size_t>(rec.contig)] = true;
        stretches_.push_back({rec.contig, in_.lineStart(), in_.lineNumber() - 1});
      }
      prevContig = rec.contig;
      prevStart = rec.start;
    }
    std::sort(stretches_.begin(), stretches_.end(),
              [](const Stretch& a, const Stretch& b) { return a.contig < b.contig; });
  }

  const std::string& algoName_;
  MergeInput& in_;
  RecordParser& parser_;
  const bool byStretch_;
  std::vector<Stretch> stretches_;
  size_t at_ = 0;
  bool positioned_ = false;
};

// An SV range a small variant is tested against.
struct MaskRange {
  int32_t contig = -1;  // -1 matches no record
  int32_t start = 0;
  int32_t end = 0;
  bool overlaps(const MergeRecord& r) const {
    return contig == r.contig && end > static_cast<int64_t>(r.start) && start < static_cast<int64_t>(r.end);
  }
};

MaskRange maskOf(const MergeRecord& r) { return MaskRange{r.contig, r.maskStart, r.maskEnd}; }

bool passes(const VCFEvent& ev) {
  const std::string_view filter(ev.column(4), ev.columnLength(4));
  return filter == "." || filter == "PASS";
}

// The passing SV records in (contig, start) order; records that tie keep
// the file's order.
std::vector<MergeRecord> readSvRecords(const std::string& algoName, MergeInput& in, RecordParser& parser,
                                       int32_t ext) {
  std::vector<MergeRecord> kept;
  MergeRecord rec;
  while (in.next(algoName, rec.line)) {
    const VCFEvent& ev = parser.parse(rec, in);
    if (!passes(ev)) continue;
    svMaskRange(ev, ext, rec.maskStart, rec.maskEnd);
    kept.push_back(rec);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const MergeRecord& a, const MergeRecord& b) {
    return a.contig != b.contig ? a.contig < b.contig : a.start < b.start;
  });
  return kept;
}

// The output is opened (`opened` then set) only once the headers, the SV
// records and where an earlier run's calls hold each contig are read: a
// record on a contig the reference lacks ends the merge before anything is
// written.
void mergeRecords(const std::string& algoName, const KelsomirMergeFiles& files, const std::vector<Contig>& contigs,
                  MergeInput& smallIn, MergeInput& svIn, VCFWriter& writer, bool& opened) {
  VCFHeader header, svHeader;
  smallIn.readHeader(algoName, header);
  svIn.readHeader(algoName, svHeader);
  // The output keeps the small-variant samples; the SV file only adds the
  // definitions it does not share.
  svHeader.clearSamples();
  std::vector<int> sampleColumn;
  (void)header.merge(svHeader, sampleColumn);

  RecordParser parser(algoName, contigs);
  const std::vector<MergeRecord> sv = readSvRecords(algoName, svIn, parser, files.sv_mask_ext);
  SmallVariantReader smallReader(algoName, smallIn, parser, contigs, files.small_variant_any_contig_order);

  // An earlier run's calls need not list their contigs, nor list any: the
  // output lists every contig of its records, with the reference's length,
  // since bcftools and IGV place no record on a contig the header lacks.
  std::vector<bool> held(contigs.size());
  for (const MergeRecord& r : sv) held[static_cast<size_t>(r.contig)] = true;
  smallReader.markContigs(held);
  std::vector<Contig> written;
  for (size_t i = 0; i < contigs.size(); ++i)
    if (held[i]) written.push_back(contigs[i]);
  header.addUnlistedContigs(written);
  // The records are written in the reference's order, which a small-variant
  // file given with --pre_output need not list its contigs in.
  header.orderContigs(contigs);
  writer.open(files.output.c_str());
  opened = true;
  writer.setContigs(contigs);
  writer.writeHeader(header);

  MergeRecord small;
  bool haveSmall = smallReader.next(small);
  int32_t prevContig = -1;
  uint32_t prevStart = 0;

  // The SV ranges on either side of the current small variant.
  MaskRange previous, next;
  if (!sv.empty()) next = maskOf(sv.front());
  size_t head = 0;
  int lastContig = -1;
  while (haveSmall || head < sv.size()) {
    if (head < sv.size() &&
        (!haveSmall || sv[head].contig < small.contig ||
         (sv[head].contig == small.contig && sv[head].start <= small.start))) {
      writeMergedRecord(sv[head], writer, lastContig, contigs);
      // After the last SV record both ranges stay: the last one written and
      // the one before it.
      if (head + 1 < sv.size()) {
        previous = maskOf(sv[head]);
        next = maskOf(sv[head + 1]);
      }
      ++head;
      continue;
    }
    // Out of order input would give an unsorted output with a broken index.
    if (small.contig < prevContig || (small.contig == prevContig && small.start < prevStart))
      throwNotSorted(algoName, smallIn, contigs, small, prevContig, prevStart);
    prevContig = small.contig;
    prevStart = small.start;
    if (files.sv_mask_ext == 0 || !(previous.overlaps(small) || next.overlaps(small)))
      writeMergedRecord(small, writer, lastContig, contigs);
    haveSmall = smallReader.next(small);
  }
  if (lastContig >= 0) writer.closeContig();
  // Both inputs are read to their end and checked before the output is
  // closed, so that a failed read never leaves a complete-looking file.
  smallIn.checkRead(algoName);
  svIn.checkRead(algoName);
}

}  // namespace

void svMaskRange(const VCFEvent& ev, int ext, int& maskStart, int& maskEnd) {
  int64_t s = ev.start, e = ev.end;
  bool imprecise = false;
  std::string_view cipos, ciend;
  bool haveCipos = false, haveCiend = false;
  VCFFieldIterator it;
  for (it.init(&ev, -1); it.index >= 0; it.next()) {
    const std::string_view key(it.key, static_cast<size_t>(it.keyLen));
    if (key == "IMPRECISE") {
      imprecise = true;
    } else if (it.value && key == "CIPOS" && !haveCipos) {
      cipos = std::string_view(it.value, static_cast<size_t>(it.valueLen));
      haveCipos = true;
    } else if (it.value && key == "CIEND" && !haveCiend) {
      ciend = std::string_view(it.value, static_cast<size_t>(it.valueLen));
      haveCiend = true;
    }
  }
  if (imprecise) {
    // The lower bound of the start's interval and the upper bound of the end's.
    if (haveCipos) s = std::max<int64_t>(0, s + leadingInt(cipos));
    if (haveCiend) {
      const size_t comma = ciend.find(',');
      if (comma != std::string_view::npos) e = std::max<int64_t>(0, e + leadingInt(ciend.substr(comma + 1)));
    }
  }
  const int64_t x = std::max(ext, 0);
  maskStart = clampInt32(s > x ? s - x : 0);
  maskEnd = clampInt32(e + x);
}

void writeMergedRecord(const MergeRecord& rec, VCFWriter& writer, int& lastContig, const std::vector<Contig>& contigs) {
  if (rec.contig != lastContig) {
    if (lastContig >= 0) writer.closeContig();
    writer.beginContig(contigs[static_cast<size_t>(rec.contig)].name);
    lastContig = rec.contig;
  }
  IOHandle* out = writer.handle();
  if (out->write(rec.line.data(), rec.line.size()) < 0 || out->error())
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", writer.name().c_str(), writer.path().c_str(),
                              out->errorString()));
  writer.asyncCache.add(rec.start, rec.end);
}

int removeOutputFile(const std::string& path) {
  // Data suffix -> index suffix appended to the whole name.
  static const char* const kIndexSuffixes[][2] = {{".bam", ".bai"}, {".cram", ".crai"}, {".cram", ".bai"},
                                                  {".vcf", ".idx"}, {".gvcf", ".idx"},  {".gz", ".tbi"}};
  std::vector<std::string> names{path};
  for (const auto& row : kIndexSuffixes)
    if (endsWith(path, row[0])) names.push_back(path + row[1]);
  for (const std::string& name : names)
    if (std::remove(name.c_str()) != 0) return -1;
  return 0;
}

void merge_kelsomir_outputs(const std::string& algoName, const KelsomirMergeFiles& files,
                            const std::vector<Contig>& contigs) {
  // Both inputs open before anything is written.
  MergeInput smallIn(files.small_variant);
  MergeInput svIn(files.sv_vcf);
  std::exception_ptr failure;
  bool opened = false;
  {
    VCFWriter writer(algoName, GenomeIndex::Param{"vcf"});
    try {
      mergeRecords(algoName, files, contigs, smallIn, svIn, writer, opened);
      writer.close();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    // No half-written output (or its index) is left to pass for a result,
    // and a file of that name the merge never opened stays as it was; the
    // inputs the user named stay for a rerun (a run's own temporary files
    // go with the run's failure cleanup).
    if (opened && files.output != "-") {
      (void)std::remove(files.output.c_str());
      for (const char* suffix : {".tbi", ".idx"}) (void)std::remove((files.output + suffix).c_str());
    }
    std::rethrow_exception(failure);
  }
  if (files.keep_tmp_output) return;
  // Removal failures leave a stray temporary file, not a wrong result.
  auto drop = [&](const std::string& path, bool named) {
    if (!named && !path.empty() && path != files.output) (void)removeOutputFile(path);
  };
  drop(files.small_variant, files.user_small_variant);
  drop(files.sv_vcf, false);
  drop(files.sv_data, files.user_sv_data);
  drop(files.sv_mate, files.user_sv_mate);
}

void Kelsomir::mergeOutputs() {
  if (switches.disable_sv) return;
  if (!ctx->reference) throw RuntimeError(ERRFMT("%s: Missing reference\n", name.c_str()));
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  KelsomirMergeFiles f;
  f.output = output;
  f.small_variant = small_variant_path;
  f.sv_vcf = sv_vcf_path;
  f.sv_data = sv_data_path;
  f.sv_mate = sv_mate_path;
  // Without --pre_output the small-variant calls went to a file of this
  // run's own (its name kept in pre_name).
  f.user_small_variant = files.pre_name.empty();
  f.user_sv_data = !sv_names[3].empty();
  f.user_sv_mate = !sv_names[4].empty();
  f.keep_tmp_output = switches.keep_tmp_output;
  f.sv_mask_ext = switches.sv_mask_ext;
  f.small_variant_any_contig_order = switches.sv_solver;
  merge_kelsomir_outputs(name, f, contigs);
  // Merged (and removed unless kept): a later failure leaves them alone.
  for (const std::string& path : {f.small_variant, f.sv_vcf, f.sv_data, f.sv_mate}) {
    FailureCleanup::process().drop(path);
    FailureCleanup::process().drop(path + ".tbi");
  }
}
