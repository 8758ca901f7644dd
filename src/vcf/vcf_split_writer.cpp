/*
 * Rewrites each temporary piece line by line into a main file without sample columns and one file
 * per sample group, where the base writer can append whole blocks. The group map given to open
 * becomes a column-to-group table, which both the headers and the record lines use, so sample
 * names and values line up. Inherited merge code calls copy with the contig index already started;
 * copy then brings the group writers to the same contig. Each record gets one number, written to
 * every output, and is indexed separately in each. Open must come before writeHeader, setAsync and
 * copy.
 */
#include "vcf/vcf_split_writer.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/iohandle.h"
#include "vcf/merge_input.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_line_record.h"

namespace {

int64_t tell(IOHandle* h) { return h->seek(0, SEEK_CUR); }

// The header text with its column line ending at INFO, then, when given,
// FORMAT and the samples.
std::string headerText(const VCFHeader& header, const std::vector<std::string>* samples) {
  VCFHeader copy = header;
  std::string text;
  copy.write(text);
  // The search runs from the end, so the ## lines above the column line stay. A null samples gives
  // a line ending at INFO, while an empty list still adds FORMAT.
  size_t col = text.rfind("#CHROM");
  if (col != std::string::npos) text.resize(col);
  text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
  if (samples) {
    text += "\tFORMAT";
    for (const std::string& s : *samples) text += "\t" + s;
  }
  text += "\n";
  return text;
}

}  // namespace

void VCFSplitWriter::open(const char* path, const std::map<std::string, std::vector<int>>& groups) {
  VCFWriter::open(path);
  int g = 0;
  for (const auto& [groupPath, columns] : groups) {
    auto w = std::make_unique<VCFWriter>(name_, GenomeIndex::Param{"vcf", false, false, false});
    w->open(groupPath.c_str());
    writers_.push_back(std::move(w));
    int highest = -1;
    for (int s : columns) {
      // Columns that no group names stay at -1, and copy drops their values.
      if (static_cast<int>(smgrps_.size()) <= s) smgrps_.resize(s + 1, -1);
      // Fails on a column listed twice, even within one group.
      QM_INDEX_CHECK(smgrps_[s] < 0);
      smgrps_[s] = g;
      highest = std::max(highest, s);
    }
    // The flag shares the int with the group number: columns {2, 5} of group 1 give smgrps_[2] = 1
    // and smgrps_[5] = 0x40000001. Readers must test for a negative value first, then mask the
    // flag off.
    if (highest >= 0) smgrps_[highest] |= kLastOfGroup;
    groupPaths_.push_back(groupPath);
    ++g;
  }
  groupLines_.assign(writers_.size(), std::string());
  recordId_ = 0;
}

void VCFSplitWriter::writeHeader(const VCFHeader& header) {
  auto put = [this](VCFWriter& w, const std::string& text) {
    if (w.handle()->write(text.data(), text.size()) < 0 || w.handle()->error())
      throw RuntimeError(ERRFMT("%s: Failed to write vcf header to file %s, %s\n", name_.c_str(),
                                w.path().c_str(), w.handle()->errorString()));
  };
  put(*this, headerText(header, nullptr));
  const std::vector<std::string>& all = header.getSamples();
  for (size_t g = 0; g < writers_.size(); ++g) {
    std::vector<std::string> names;
    // Names follow column order, not the order in the caller's list, because copy appends the
    // values in column order too.
    for (size_t s = 0; s < smgrps_.size() && s < all.size(); ++s)
      if (smgrps_[s] >= 0 && (smgrps_[s] & ~kLastOfGroup) == static_cast<int>(g)) names.push_back(all[s]);
    put(*writers_[g], headerText(header, &names));
  }
}

void VCFSplitWriter::setAsync(thread_coop* pool) {
  for (auto& w : writers_) w->setAsync(pool);
  asyncCache.enable(pool);
}

void VCFSplitWriter::enterContig(const std::string& contig) {
  for (auto& w : writers_) {
    if (w->contigIndex() && w->contigIndex()->name == contig) continue;
    // An empty piece of the contig ends the group's previous contig and
    // starts this one without copying anything.
    VCFWriter::Result start(index_->newContigIndex(contig.c_str()));
    w->merge(&start, nullptr);
  }
}

void VCFSplitWriter::splitError() {
  throw RuntimeError(ERRFMT("%s: Error splitting output", name_.c_str()));
}

void VCFSplitWriter::copy(IOHandle* src, GenomeIndex::ContigIndex* pc) {
  QM_INDEX_CHECK(ci_ && ci_->name == pc->name);
  enterContig(pc->name);
  // Index entries of records written earlier must reach the contig index before this piece adds
  // its own.
  asyncCache.flush();
  bool failed = false;
  if (src->seek(pc->startOffset, SEEK_SET) < 0) {
    fprintf(stderr, "%s", ERRFMT("%s: Failed to read from temp file, %s\n", name_.c_str(), src->errorString()));
    splitError();
  }
  const char* readFailure = nullptr;
  while (tell(src) < pc->endOffset) {
    ssize_t n = readLine(src, line_);
    if (n < 0) {
      readFailure = src->errorString();
      break;
    }
    // Testing n first keeps back() off an empty line. A last line without its newline counts as a
    // cut-off piece.
    if (n == 0 || line_.back() != '\n') {
      readFailure = "truncated";
      break;
    }
    line_.pop_back();
    // A line starting with '#' among the records would pass for a record
    // in the output and in every group file.
    if (line_[0] == '#') throw RuntimeError(hash_line_among_records(name_, srcPath_.c_str(), pc->name, line_));
    // Failed writes stay in the handles' errors, which are checked after the loop.
    std::string_view rest(line_);
    bool exhausted = false;
    // Cuts the next column; false when no tab followed it (the line ended).
    auto cut = [&rest, &exhausted](std::string_view& field) {
      if (exhausted) {
        field = {};
        return false;
      }
      // With "A\tB" left, the first cut gives "A" and true, the second "B" and false, and later
      // ones an empty field and false. The last column is therefore still delivered, though the
      // result is false.
      size_t tab = rest.find('\t');
      field = rest.substr(0, tab);
      if (tab == std::string_view::npos) {
        exhausted = true;
        return false;
      }
      rest.remove_prefix(tab + 1);
      return true;
    };
    std::string_view chrom, pos, col[6];
    if (!cut(chrom)) {
      fprintf(stderr, "%s", ERRFMT("%s: corrupted temp file, no POS column at record %d\n", name_.c_str(), recordId_));
      failed = true;
      break;
    }
    QM_INDEX_CHECK(chrom == pc->name);
    // POS must be followed by a tab, so a line that ends at POS is rejected as well.
    bool posTab = cut(pos);
    bool digits = !pos.empty() && pos.find_first_not_of("0123456789") == std::string_view::npos;
    if (!posTab || !digits) {
      fprintf(stderr, "%s", ERRFMT("%s: corrupted temp file, invalid POS column at record %d\n", name_.c_str(), recordId_));
      failed = true;
      break;
    }
    for (std::string_view& c : col) cut(c);
    std::string_view& info = col[5];
    char recid[32];
    snprintf(recid, sizeof(recid), "RECID=%d", recordId_);
    std::string& m = mainLine_;
    m.assign(chrom).append("\t").append(pos);
    for (int k = 0; k < 5; ++k) m.append("\t").append(col[k]);
    m.append("\t").append(recid);
    // At record 7, "DP=10" becomes "RECID=7;DP=10", while "." or an empty INFO becomes just
    // "RECID=7".
    if (info != "." && !info.empty()) m.append(";").append(info);
    m.append("\n");
    for (std::string& g : groupLines_) {
      // The five dots stand for ID to FILTER; the site's values are only in the main file.
      g.assign(chrom).append("\t").append(pos).append("\t.\t.\t.\t.\t.\t").append(recid);
    }
    std::string_view format;
    if (!exhausted) {
      cut(format);
      for (std::string& g : groupLines_) g.append("\t").append(format);
      // The cut that takes the last sample sets exhausted, yet its value is appended before the
      // loop test ends the loop.
      for (size_t s = 0; !exhausted; ++s) {
        std::string_view sample;
        cut(sample);
        if (s < smgrps_.size() && smgrps_[s] >= 0)
          groupLines_[smgrps_[s] & ~kLastOfGroup].append("\t").append(sample);
      }
    }
    Locus start = static_cast<Locus>(std::strtol(std::string(pos).c_str(), nullptr, 10));
    // Index positions are 0-based: POS 100 gives 99, and POS 0 is held at 0 instead of going below
    // it.
    start = start > 0 ? start - 1 : 0;
    Locus end = static_cast<Locus>(vcfRecordEnd(static_cast<int64_t>(start) + 1,
                                                static_cast<int64_t>(col[1].size()), info));
    (void)handle_->write(m.data(), m.size());
    // Must follow the write, because the cache notes the handle's position as the end of this
    // record. The group writers below keep the same order.
    asyncCache.add(start, end);
    for (size_t g = 0; g < writers_.size(); ++g) {
      groupLines_[g].append("\n");
      (void)writers_[g]->handle()->write(groupLines_[g].data(), groupLines_[g].size());
      writers_[g]->asyncCache.add(start, end);
    }
    // Runs on across pieces and contigs, so a number is not reused until open resets it.
    ++recordId_;
  }
  if (readFailure) {
    fprintf(stderr, "%s", ERRFMT("%s: Failed to read from temp file, %s\n", name_.c_str(), readFailure));
    failed = true;
  }
  for (size_t g = 0; g < writers_.size(); ++g)
    if (writers_[g]->handle()->error()) {
      fprintf(stderr, "%s", ERRFMT("%s: Failed to write to file %s, %s\n", name_.c_str(), groupPaths_[g].c_str(),
                                   writers_[g]->handle()->errorString()));
      failed = true;
    }
  if (handle_->error()) {
    fprintf(stderr, "%s", ERRFMT("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(),
                                 handle_->errorString()));
    failed = true;
  }
  // Thrown only after every handle was checked, so each failing file gets its own message.
  // takenTo_ then stays short of the piece's end.
  if (failed) splitError();
  takenTo_ = pc->endOffset;
}

void VCFSplitWriter::close() {
  VCFWriter::close();
  for (auto& w : writers_) w->close();
  // Clearing the tables lets a later open number its groups from 0 again, since open appends to
  // them.
  writers_.clear();
  groupPaths_.clear();
  smgrps_.clear();
}
