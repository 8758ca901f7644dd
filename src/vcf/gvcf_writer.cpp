#include "vcf/gvcf_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/iohandle.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_line_record.h"

namespace {

int64_t tell(IOHandle* h) { return h->seek(0, SEEK_CUR); }

void emptyBlock(GQBlock& b, int32_t at) {
  b.gqLow = b.gqHigh = -1;
  b.start = b.end = at;
  b.pl.clear();
  b.gq.clear();
  b.dp.clear();
  b.ref.clear();
  b.endBase = 0;
}

// Removes the first k per-position entries.
void trimFront(GQBlock& b, size_t k) {
  auto cut = [k](auto& v) { v.erase(v.begin(), v.begin() + std::min(k, v.size())); };
  cut(b.gq);
  cut(b.dp);
  cut(b.ref);
}

void resizeTo(GQBlock& b, size_t n) {
  b.gq.resize(std::min(n, b.gq.size()));
  b.dp.resize(std::min(n, b.dp.size()));
  b.ref.resize(std::min(n, b.ref.size()));
}

// The tail of a contig in a file without edge blocks (a whole run's output,
// a merged file): the contig's last block was written as a record.
constexpr int32_t kNoTailBlock = -1;

bool endsWithoutBlock(const GQBlock& b) { return b.gqLow < 0 && b.start == kNoTailBlock && b.end == kNoTailBlock; }

// b2 is emptied at its end and the two exchange contents.
void dropSecond(GQBlock& b1, GQBlock& b2) {
  emptyBlock(b2, b2.end);
  std::swap(b1, b2);
}

}  // namespace

GVCFWriter::GVCFWriter(const std::string& name, const GenomeIndex::Param& param)
    : VCFWriter(name, param) {
  emptyBlock(pending_, 0);
}

std::unique_ptr<VCFWriter> GVCFWriter::clone() {
  auto w = std::make_unique<GVCFWriter>(name_, param_);
  w->parent_ = handle_;
  w->index_ = index_;
  w->isClone_ = true;
  return w;
}

void GVCFWriter::invalid() const {
  throw RuntimeError(ERRFMT("%s: Invalid partial gVCF record in file %s\n", name_.c_str(), srcPath_.c_str()));
}

void GVCFWriter::flushBlock(GQBlock& b, int mode) {
  const std::string& contig = ci_->name;
  if (mode != 0) {
    b.dump(handle_, contig.c_str());
    if (mode < 0) ci_->begin(tell(handle_));
  } else if (b.start < b.end) {
    VCFRecord rec = VCFRecord::fromGQBlock(b, contig, "samples");
    static const std::vector<std::string> samples{"samples"};
    rec.write(handle_, samples);
    asyncCache.add(static_cast<Locus>(rec.pos), static_cast<Locus>(rec.end));
  }
  checkWrite();
  emptyBlock(b, b.end);
}

void GVCFWriter::parseGQBlock(GQBlock& b, const char* keys, const char* vals) {
  std::string_view k(keys), v(vals);
  size_t nk = std::count(k.begin(), k.end(), ':'), nv = std::count(v.begin(), v.end(), ':');
  if (nk != nv) invalid();
  size_t n = static_cast<uint32_t>(b.end - b.start);
  b.dp.clear();
  b.gq.clear();
  b.pl.clear();
  while (!k.empty() || !v.empty()) {
    size_t ck = k.find(':'), cv = v.find(':');
    std::string_view key = k.substr(0, ck), val = v.substr(0, cv);
    auto number = [this](std::string_view t) {
      if (t.empty()) invalid();
      char* end = nullptr;
      std::string s(t);
      long x = strtol(s.c_str(), &end, 10);
      if (*end) invalid();
      return static_cast<int32_t>(x);
    };
    if (key == "DP") b.dp.assign(n, number(val));
    else if (key == "GQ") b.gq.assign(n, number(val));
    else if (key == "PL") {
      while (!val.empty()) {
        size_t c = val.find(',');
        b.pl.push_back(number(val.substr(0, c)));
        if (c == std::string_view::npos) break;
        val.remove_prefix(c + 1);
      }
    }
    if (ck == std::string_view::npos) break;
    k.remove_prefix(ck + 1);
    v.remove_prefix(cv + 1);
  }
  if (b.dp.empty() || b.gq.empty()) invalid();
  b.ref.assign(n, '.');
  b.gqLow = b.gqHigh = b.gq[0];
}

bool GVCFWriter::mergeGQBlock(GQBlock& b1, GQBlock& b2) {
  uint32_t c = b1.start, d = b1.end, a = b2.start, e = b2.end;
  auto cutFirst = [&] {
    resizeTo(b1, e - c);
    b1.end = static_cast<int32_t>(e);
  };
  if (a <= e) {
    if (d < c) {
      if (e <= c) dropSecond(b1, b2);
      else if (a <= c) {
        trimFront(b2, c - a);
        b2.start = static_cast<int32_t>(c);
      }
    } else if (e <= c) {
      dropSecond(b1, b2);
    } else if (e <= d) {
      cutFirst();
      dropSecond(b1, b2);
    } else if (a <= d) {
      if (b1.gqLow == b2.gqLow) {
        if (b1.pl.size() != b2.pl.size()) return false;
        size_t k = d - a;
        b1.gq.insert(b1.gq.end(), b2.gq.begin() + std::min(k, b2.gq.size()), b2.gq.end());
        b1.dp.insert(b1.dp.end(), b2.dp.begin() + std::min(k, b2.dp.size()), b2.dp.end());
        b1.ref.insert(b1.ref.end(), b2.ref.begin() + std::min(k, b2.ref.size()), b2.ref.end());
        for (size_t i = 0; i < b1.pl.size(); ++i) b1.pl[i] = std::min(b1.pl[i], b2.pl[i]);
        b1.end = static_cast<int32_t>(e);
        dropSecond(b1, b2);
      } else {
        trimFront(b2, d - a);
        b2.start = static_cast<int32_t>(d);
      }
    }
  } else if (d < c) {
    if (e <= d || a <= c) dropSecond(b1, b2);
  } else if (e < c) {
    dropSecond(b1, b2);
  } else if (e <= d) {
    cutFirst();
  }
  return true;
}

void GVCFWriter::flushPending() {
  if (pending_.start != pending_.end || pending_.gqLow >= 0) {
    flushBlock(pending_, rawFirstBlock_ ? -1 : 0);
    rawFirstBlock_ = false;
  }
}


void GVCFWriter::mergeLeadingRecords(Result* r, IOHandle* src) {
  GenomeIndex::ContigIndex* pc = r->ci;
  GQBlock& head = r->head;
  GQBlock& pending = pending_;
  emptyBlock(head, head.end);
  if (src->seek(pc->startOffset, SEEK_SET) < 0)
    throw RuntimeError(ERRFMT("%s: Failed to read from temp file, %s\n", name_.c_str(), src->errorString()));
  int n = 0;
  bool stopped = false;
  int64_t consumedTo = pc->startOffset;
  std::string line;
  // Rebuilds head over [from, t) from the line's FORMAT and sample columns.
  auto rebuild = [&](std::vector<std::string_view>& f, uint32_t from, uint32_t t, uint32_t s) {
    if (f.size() <= 9) invalid();
    // The line's own REF is the base only when the block starts at its POS;
    // else the base comes from the empty pending block ending there, which a
    // piece ending inside a variant carries.
    char base = from == s && !f[3].empty() ? f[3][0] : 0;
    if (!base && pending.start == pending.end && static_cast<uint32_t>(pending.end) == from) base = pending.endBase;
    if (!base) failUnknownBase(pc->name, from);
    head.start = static_cast<int32_t>(from);
    head.end = static_cast<int32_t>(t);
    std::string keys(f[8]), vals(f[9].substr(0, f[9].find('\t')));
    parseGQBlock(head, keys.c_str(), vals.c_str());
    if (!head.ref.empty()) head.ref[0] = base;
  };
  while (consumedTo < pc->endOffset) {
    ssize_t len = readLine(src, line);
    if (len < 0)
      throw RuntimeError(ERRFMT("%s: Failed to read from temp file, %s\n", name_.c_str(), src->errorString()));
    if (len == 0) break;
    if (line.back() == '\n') line.pop_back();
    std::vector<std::string_view> f;
    std::string_view rest(line);
    while (f.size() < 9) {
      size_t tab = rest.find('\t');
      f.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) {
        rest = {};
        break;
      }
      rest.remove_prefix(tab + 1);
    }
    if (!rest.empty() || (f.size() == 9 && line.size() > 0 && line.back() == '\t')) f.push_back(rest);
    if (f.size() < 4) invalid();
    if (f[0] != pc->name) break;
    int64_t pos1 = 0;
    for (char ch : f[1]) {
      if (ch < '0' || ch > '9' || pos1 > INT32_MAX) invalid();
      pos1 = pos1 * 10 + (ch - '0');
    }
    if (f[1].empty()) invalid();
    uint32_t s = pos1 > 0 ? static_cast<uint32_t>(pos1 - 1) : 0;
    std::string_view info = f.size() > 7 ? f[7] : std::string_view();
    int64_t endValue = 0;
    bool hasEnd = vcfInfoEnd(info, endValue) && endValue > static_cast<int64_t>(s);
    uint32_t t = static_cast<uint32_t>(vcfRecordEnd(static_cast<int64_t>(s) + 1, static_cast<int64_t>(f[3].size()), info));
    uint32_t P0 = static_cast<uint32_t>(pending.start), P1 = static_cast<uint32_t>(pending.end);
    head.start = head.end = static_cast<int32_t>(s);
    bool consumed = false, stop = false;
    if (s < P0 && f.size() > 4 && vcfAltIsCall(f[4])) {
      // A call is never covered by what came before it: one shard writes
      // both a deletion reaching past a shard border and the calls inside
      // its span, so the piece keeps them. Only blocks join or trim.
      stop = true;
    } else if (s >= P0) {
      if (s < P1) {
        resizeTo(pending, s - P0);
        pending.end = static_cast<int32_t>(s);
      }
      // A block record after an empty pending block is left in the piece:
      // extending it back over positions no record covers would invent calls.
      stop = true;
    } else if (P1 < s) {
      if (t > P0) {
        if (hasEnd) {
          rebuild(f, P0, t, s);
          consumed = true;
        } else {
          head.start = head.end = static_cast<int32_t>(P0);
        }
        stop = true;
      } else {
        consumed = true;
      }
    } else if (t <= P0 || t <= P1) {
      consumed = true;
    } else if (!hasEnd) {
      if (P0 < P1) {
        size_t grow = t - P1;
        pending.ref.insert(pending.ref.end(), grow, '.');
        pending.gq.insert(pending.gq.end(), grow, pending.gq.empty() ? 0 : pending.gq.back());
        pending.dp.insert(pending.dp.end(), grow, pending.dp.empty() ? 0 : pending.dp.back());
        pending.end = static_cast<int32_t>(t);
      }
      consumed = true;
    } else if (P0 < P1) {
      GQBlock extra;
      extra.start = static_cast<int32_t>(P1);
      extra.end = static_cast<int32_t>(t);
      if (f.size() <= 9) invalid();
      std::string keys(f[8]), vals(f[9].substr(0, f[9].find('\t')));
      parseGQBlock(extra, keys.c_str(), vals.c_str());
      pending.ref.insert(pending.ref.end(), extra.ref.begin(), extra.ref.end());
      pending.gq.insert(pending.gq.end(), extra.gq.begin(), extra.gq.end());
      pending.dp.insert(pending.dp.end(), extra.dp.begin(), extra.dp.end());
      pending.end = static_cast<int32_t>(t);
      consumed = true;
    } else {
      rebuild(f, P0, t, s);
      consumed = true;
      stop = true;
    }
    if (consumed) {
      ++n;
      consumedTo = tell(src);
    }
    if (stop) {
      stopped = true;
      break;
    }
  }
  // Every line of the contig joined into the block: nothing is left to
  // copy, however the offset at its end is written.
  if (n > 0) pc->trimFront(n, stopped ? consumedTo : pc->endOffset);
  takenTo_ = stopped ? consumedTo : pc->endOffset;
  if (src->seek(consumedTo, SEEK_SET) < 0)
    throw RuntimeError(ERRFMT("%s: Failed to read from temp file, %s\n", name_.c_str(), src->errorString()));
}

void GVCFWriter::merge(VCFWriter::Result* vr, IOHandle* src) {
  auto* r = dynamic_cast<Result*>(vr);
  GenomeIndex::ContigIndex* pc = r ? r->ci : nullptr;
  if (!(pc && ci_ && pc->name == ci_->name)) {
    // A partial output keeps the contig's last block raw after its records,
    // whether the output or only the contig ends: a contig that this piece
    // covers with that one block alone then still starts with a raw block,
    // and the whole-file merge joins it to the previous piece's last block.
    if (ci_ && !param_.partial) flushBlock(pending_, 0);
    asyncCache.flush();
    if (ci_) {
      if (ci_->count < 1 && !param_.partial) {
        delete ci_;
        ci_ = nullptr;
      } else {
        ci_->finish();
        if (param_.partial) flushBlock(pending_, 1);
        GenomeIndex::ContigIndex* c = ci_;
        ci_ = nullptr;
        index_->addContigIndex(c);
      }
    }
    if (!pc) return;
    startContig(pc->name.c_str());
    rawFirstBlock_ = param_.partial;
    emptyBlock(pending_, 0);
  }
  if (pc->count != 0 &&
      static_cast<uint32_t>(r->head.end) <=
          std::max(static_cast<uint32_t>(pending_.start), static_cast<uint32_t>(pending_.end)))
    mergeLeadingRecords(r, src);
  if (!mergeGQBlock(pending_, r->head)) invalid();
  if (pending_.start != pending_.end) {
    flushBlock(pending_, rawFirstBlock_ ? -1 : 0);
    rawFirstBlock_ = false;
  }
  std::swap(pending_, r->head);
  if (!mergeGQBlock(pending_, r->tail)) invalid();
  if (pending_.start != pending_.end) {
    flushBlock(pending_, rawFirstBlock_ ? -1 : 0);
    rawFirstBlock_ = false;
  } else if (pc->count > 0 && rawFirstBlock_) {
    flushBlock(pending_, -1);
    rawFirstBlock_ = false;
  }
  if (pc->count >= 1) copy(src, pc);
  std::swap(pending_, r->tail);
}

void GVCFWriter::failUnknownBase(const std::string& contig, Locus at) const {
  // The variant ending there, by where it starts; the records reaching the
  // base before `at` hold it.
  const PreviousRecords prev = previousRecords(contig, at > 0 ? at - 1 : 0);
  if (prev.any && prev.end == at)
    throw RuntimeError(ERRFMT("%s: cannot merge %s after %s: the variant at %s:%u of %s reaches past where %s starts, "
                              "and neither file gives the reference base at %s:%u that the reference block after it "
                              "starts with; merge pieces made with --shard there by this driver\n",
                              name_.c_str(), srcPath_.c_str(), prevPath_.c_str(), contig.c_str(),
                              prev.furthestStart + 1, prevPath_.c_str(), srcPath_.c_str(), contig.c_str(), at + 1));
  throw RuntimeError(ERRFMT("%s: cannot merge %s after %s: a variant of %s reaches past where %s starts, and neither "
                            "file gives the reference base at %s:%u that the reference block after it starts with; "
                            "merge pieces made with --shard there by this driver\n",
                            name_.c_str(), srcPath_.c_str(), prevPath_.c_str(), prevPath_.c_str(), srcPath_.c_str(),
                            contig.c_str(), at + 1));
}

void GVCFWriter::joinAfterRecords(Result& r, IOHandle* src, bool rawHead) {
  // The previous file left no block open: what comes next starts where its
  // records end, as a piece starts where the block before it ends, so that a
  // block or a record reaching back into them is trimmed or dropped and none
  // of the next file's records is taken for one already written. A block
  // that crosses the seam stays cut there: its first part is a record.
  Locus from = 0;
  if (rawHead) from = static_cast<Locus>(r.head.start);
  else if (!firstRecordStart(src, r.ci, from)) return;
  const PreviousRecords prev = previousRecords(r.ci->name, from);
  emptyBlock(pending_, prev.any ? static_cast<int32_t>(prev.end) : 0);
}

void GVCFWriter::refuseCoveredStart(Result& r, IOHandle* src, bool rawHead, const char* path) {
  // Where the file starts on the contig: its raw first block, else its
  // first record, else the one block it holds.
  Locus from = 0;
  if (rawHead && r.head.start < r.head.end) {
    from = static_cast<Locus>(r.head.start);
  } else if (r.ci->count == 0 || !firstRecordStart(src, r.ci, from)) {
    if (r.tail.start >= r.tail.end) return;
    from = static_cast<Locus>(r.tail.start);
  }
  // How far the blocks written before reach: the previous file's last
  // block, kept raw when it has edge blocks, else written as a record.
  Locus covered = 0;
  if (endsWithoutBlock(pending_)) covered = previousRecords(r.ci->name, from + 1).blockEnd;
  else if (pending_.start < pending_.end) covered = static_cast<Locus>(pending_.end);
  if (from < covered)
    throw RuntimeError(ERRFMT("%s: Input file %s overlaps %s: it starts at %s:%u, inside the reference block of %s "
                              "that reaches %s:%u, so that the records there would be written twice\n",
                              name_.c_str(), path, prevPath_.c_str(), r.ci->name.c_str(), from + 1,
                              prevPath_.c_str(), r.ci->name.c_str(), covered));
}

void GVCFWriter::merge(const char* path) {
  int64_t outPos = tell(handle_);
  Input input = openInput(path);
  std::unique_ptr<GenomeIndex> idx = std::move(input.index);
  std::unique_ptr<IOHandle> src = std::move(input.data);
  if (idx->count() == 0 && outPos != 0 && input.contigs.empty()) return;
  if (idx->count() > 0) adoptIndexKind(*idx);
  srcPath_ = path;
  mergeHeader(src.get(), path, outPos == 0, true);
  char buf[1024];
  GQBlock nextHead;
  auto readRaw = [&](GQBlock& b) {
    if (!b.read(src.get(), buf, sizeof(buf)))
      throw RuntimeError(ERRFMT("%s: Invalid FGQB line format in file %s\n", name_.c_str(), path));
  };
  readRaw(nextHead);
  int64_t readTo = tell(src.get());
  // The raw block line at readTo, if any, into b, readTo past it.
  auto readNextRaw = [&](GQBlock& b) {
    const int64_t here = tell(src.get());
    if (src->seek(readTo, SEEK_SET) >= 0) readRaw(b);
    readTo = std::max(readTo, tell(src.get()));
    // Only a courtesy: every later read seeks to its own range and checks it.
    (void)src->seek(here, SEEK_SET);
  };
  // The file's contigs in file order: getContigIndex returns null for a
  // contig without records (one holding raw blocks only), which is then
  // merged through an empty one.
  for (const std::string& name : input.contigs) {
    GenomeIndex::ContigIndex* loaded = idx->getContigIndex(name.c_str());
    std::unique_ptr<GenomeIndex::ContigIndex> none;
    GenomeIndex::ContigIndex* c = loaded;
    if (!c) {
      none.reset(idx->newContigIndex(name.c_str()));
      none->begin(readTo);
      c = none.get();
    }
    Result r;
    r.ci = c;
    try {
      emptyBlock(r.head, 0);
      const bool rawHead = buf[0] && name == buf;
      if (!rawHead && c->count == 0) {
        // Neither a record nor a block of the contig is in the file: it
        // neither ends the output's current contig nor is out of order.
        r.ci = nullptr;
        if (loaded) idx->releaseContigIndex(loaded);
        continue;
      }
      if (buf[0] && !rawHead) invalid();  // records under another contig's raw block
      if (rawHead) {
        std::swap(r.head, nextHead);
        buf[0] = 0;
      }
      if (c->count > 0 && c->endOffset > readTo) {
        if (src->seek(c->endOffset, SEEK_SET) < 0)
          throw RuntimeError(ERRFMT("%s: Failed to read from file %s, %s\n", name_.c_str(), path,
                                    src->errorString()));
        readRaw(r.tail);
        if (!buf[0]) {
          emptyBlock(r.tail, kNoTailBlock);
        } else if (name != buf) {
          std::swap(nextHead, r.tail);
          emptyBlock(r.tail, kNoTailBlock);
        } else {
          buf[0] = 0;
        }
        readTo = tell(src.get());
      } else {
        if (c->count != 0) invalid();
        // A contig without records holds one raw block, or two: its first
        // and its last, where its stretch has two bands and no call. The
        // second is its tail; one alone is.
        readNextRaw(nextHead);
        if (buf[0] && name == buf) {
          std::swap(r.tail, nextHead);
          buf[0] = 0;
        } else {
          std::swap(r.tail, r.head);
          emptyBlock(r.head, 0);
        }
      }
      // The next contig's leading raw block follows this contig's data.
      if (!buf[0]) readNextRaw(nextHead);
      auto it = index_->indexes().find(name);
      if (it != index_->indexes().end() && it->second && it->second != ci_)
        throw RuntimeError(ERRFMT("%s: Input file %s out of order\n", name_.c_str(), path));
      // A file that goes on with the contig of the previous one may not
      // start before that one's last record.
      if (c->count > 0) checkInputOrder(src.get(), c, path);
      if (ci_ && ci_->name == name) refuseCoveredStart(r, src.get(), rawHead, path);
      if (ci_ && ci_->name == name && endsWithoutBlock(pending_)) joinAfterRecords(r, src.get(), rawHead);
      // Every record of the contig is copied, or joined into the block
      // before it: one left behind would be lost without a word.
      const bool hasData = c->count > 0;
      const int64_t dataEnd = c->endOffset;
      takenTo_ = -1;
      merge(&r, src.get());
      if (hasData && takenTo_ < dataEnd) failUntaken(path, name);
    } catch (...) {
      if (r.ci == loaded) r.ci = nullptr;
      if (r.ci == none.get()) r.ci = nullptr;
      if (loaded) idx->releaseContigIndex(loaded);
      throw;
    }
    r.ci = nullptr;
    if (loaded) idx->releaseContigIndex(loaded);
  }
  // A raw block left over belongs to no contig the index lists: lost, the
  // output would lack its stretch.
  if (buf[0]) failUntaken(path, buf);
  prevIdx_ = std::move(idx);
  prevPath_ = path;
}
