/*
 * Matches aligned reads to PCR amplicons, decides which reference interval of a read to keep, and
 * counts the outcomes. The working order is parseOptions, init, then match for each read; init
 * loads the amplicons, their reference bases and the position index that match searches. match
 * tries the whole fragment first, then a rescue by aligning a soft clip to the primer, then the
 * single ends, and clipCounts turns a keep interval into numbers of query bases. Clones share the
 * set-up data through shared pointers but hold their own counters and caches, and their counters
 * reach the source when they are destroyed, so finish belongs after that.
 */
#include "algo/primer/primer_trimmer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/filters/filter_registry.h"

namespace {

// Guards the merge of a clone's counters into its source.
std::mutex& stats_mutex() {
  // A function-local static is built once even when several threads arrive together, and it is
  // shared by all trimmers of the process.
  static std::mutex m;
  return m;
}

// The rescue trace switch, read once at start-up.
const int kDbgAmpliconSw = [] {
  const char* v = std::getenv("dbg_amplicon_sw");
  return v ? std::atoi(v) : 0;
}();

// Takes 64-bit arguments so that unsigned 32-bit coordinates are widened before the subtraction
// and cannot wrap around.
int64_t absdiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Probes that a path can be written without touching an existing file:
// a file the probe creates is removed again at once.
bool probe_writable(const std::string& path) {
  // O_EXCL makes the open succeed only if the file did not exist, which is how the probe knows
  // that the file is its own to unlink.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return true;
  }
  // A failure other than "already exists" is final; errno is left as open set it, because
  // parseOptions reads it for its message.
  if (errno != EEXIST) return false;
  // There is no O_TRUNC here, so the contents of an existing file survive the probe.
  fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

void TrimPrimer::Stats::add(const Stats& o) {
  unmatched += o.unmatched;
  skipped += o.skipped;
  // The table only grows, so counters can be merged into an instance that has fewer rows, or none
  // yet.
  if (perAmplicon.size() < o.perAmplicon.size()) perAmplicon.resize(o.perAmplicon.size(), {0, 0, 0, 0});
  for (size_t i = 0; i < o.perAmplicon.size(); ++i)
    for (int k = 0; k < 4; ++k) perAmplicon[i][k] += o.perAmplicon[i][k];
  // A pair not yet present is created with a count of zero by operator[] and then added to.
  for (const auto& [key, n] : o.cross) cross[key] += n;
}

TrimPrimer::TrimPrimer(std::string label)
    : name_(std::move(label)), swParams_(std::make_shared<SMITHWATERMAN::Parameters>(1, -4, -6, -1)) {}

TrimPrimer::~TrimPrimer() {
  // The prototype has no source and merges nothing. A clone of a clone merges one level up, into
  // the object it was cloned from, so the inner one has to go first.
  if (!ready_ || !calc_stat || !source_) return;
  // Clones may be destroyed on different threads while sharing one source, so the merge is
  // serialized. The source's own counting does not take this lock.
  std::lock_guard<std::mutex> lock(stats_mutex());
  source_->stats_.add(stats_);
}

void TrimPrimer::finish() {
  if (!ready_ || !calc_stat || source_ || finished_) return;
  // Set before anything is written, so that a later call does not print the statistics again even
  // if this one throws.
  finished_ = true;
  printStats(stderr);
  if (!metrics.empty() && !writeMetrics()) throw ExitStatus(1);
}

std::unique_ptr<TrimPrimer> TrimPrimer::clone() const {
  // Options and the shared set-up come along; what a clone gathers on its
  // own starts afresh.
  std::unique_ptr<TrimPrimer> c(new TrimPrimer(*this));
  // The copy constructor has copied this object's own source_, so it is replaced here: counters go
  // to the direct parent.
  c->source_ = this;
  c->finished_ = false;
  c->lastContig_.clear();
  c->lastPositions_ = nullptr;
  c->lastValid_ = false;
  c->current_ = AmpliconMatch();
  c->best_ = AmpliconMatch();
  // A clone counts from zero: its counters are added into this object's
  // when it goes, so starting from a copy would count twice.
  c->stats_ = Stats();
  // The rows must exist before the first read, because countSide and match index them by amplicon
  // without a bounds check.
  if (amplicons_) c->stats_.perAmplicon.assign(amplicons_->size(), {0, 0, 0, 0});
  return c;
}

bool TrimPrimer::parseOptions(const char* options) {
  // Null options succeed at once with the current settings, before the amplicon_table requirement
  // is checked.
  if (!options) return true;
  bool ok = true;
  bool metricsGiven = false;
  const char* label = name_.c_str();
  for (const auto& [key, value] : read_filter_options(options)) {
    if (key == "advanced_match") {
      // The parse call stands left of "&& ok" so that it still runs after an earlier failure; that
      // way each bad option gets its message in one pass.
      ok = parse_filter_long(name_, key, value, 0, 9, 0, &advanced_match) && ok;
    } else if (key == "align_tol") {
      ok = parse_filter_long(name_, key, value, 0, 100, 0, &align_tol) && ok;
    } else if (key == "amplicon_table") {
      amplicon_table = value;
    } else if (key == "amplicon_tag") {
      // Tag names in SAM and BAM records are exactly two characters long.
      if (value.size() != 2) {
        std::fprintf(stderr, QM_FMT("Invalid amplicon_tag '%s': 2 bytes exact\n"), value.c_str());
        ok = false;
      } else {
        amplicon_tag = value;
      }
    } else if (key == "calc_stat") {
      ok = parse_filter_long(name_, key, value, 0, 1, 0, &calc_stat) && ok;
    } else if (key == "clip") {
      if (value == "low_bq") {
        clip = CLIP_LOW_BQ;
      } else if (value == "soft") {
        clip = CLIP_SOFT;
      } else if (value == "hard") {
        clip = CLIP_HARD;
      } else {
        std::fprintf(stderr, QM_FMT("%s: Unknown clip value %s\n"), label, value.c_str());
        ok = false;
      }
    } else if (key == "discard_unmatched") {
      ok = parse_filter_long(name_, key, value, 0, 1, 0, &discard_unmatched) && ok;
    } else if (key == "match_mode") {
      ok = parse_filter_long(name_, key, value, 0, 1, 0, &match_mode) && ok;
    } else if (key == "metrics") {
      metrics = value;
      metricsGiven = true;
      if (!probe_writable(value)) {
        // errno is saved first because the calls made for the message may change it.
        int e = errno;
        std::fprintf(stderr, QM_FMT("Failed to open file %s: %s\n"), value.c_str(), std::strerror(e));
        ok = false;
      }
    } else if (key == "trim_base_qual") {
      unsigned q = trim_base_qual;
      ok = parse_filter_uint(name_, key, value, 0, 255, &q) && ok;
      trim_base_qual = q;
    } else if (key == "trim_mode") {
      ok = parse_filter_long(name_, key, value, 0, 1, 0, &trim_mode) && ok;
    } else {
      print_unknown_option(name_, key);
      ok = false;
    }
  }
  // Applied after the loop, so a metrics file turns counting on even when calc_stat 0 is given, in
  // whichever order the two options come.
  if (metricsGiven) calc_stat = 1;
  if (amplicon_table.empty()) {
    std::fprintf(stderr, QM_FMT("%s: requires amplicon_table\n"), label);
    ok = false;
  }
  return ok;
}

// The failing returns all come before the first member is written, so a failed init leaves the
// object as it was.
bool TrimPrimer::init(FAHandle* reference) {
  const char* label = name_.c_str();
  if (!reference) {
    std::fprintf(stderr, QM_FMT("%s: requires reference\n"), label);
    return false;
  }
  auto amps = std::make_shared<std::vector<Amplicon>>();
  if (!load_amplicon_table(amplicon_table.c_str(), *amps, stderr)) {
    std::fprintf(stderr, QM_FMT("%s: failed to load amplicon_table %s\n"), label, amplicon_table.c_str());
    return false;
  }
  std::vector<Contig> refContigs;
  std::map<std::string, int> ids;
  reference->getContigs(refContigs, ids);
  // This check also protects the ids[a.contig] lookup below: operator[] would quietly insert 0 for
  // an unknown name and so select the first contig.
  for (const Amplicon& a : *amps) {
    if (!ids.count(a.contig)) {
      std::fprintf(stderr, QM_FMT("%s: contig %s in the amplicon table don't match the reference\n"), label,
                   a.contig.c_str());
      return false;
    }
  }
  // Own copies of the names, so the list does not depend on the handle.
  contigNames_ = std::make_shared<std::vector<std::string>>();
  contigs_ = std::make_shared<std::vector<Contig>>(refContigs);
  for (const Contig& c : refContigs) contigNames_->emplace_back(c.name);
  // The name pointers are set in a second loop, once the string vector is complete. Growing the
  // vector moves its strings, and the text of a short string moves along with it, which would
  // leave earlier pointers dangling.
  for (size_t i = 0; i < contigs_->size(); ++i) (*contigs_)[i].name = (*contigNames_)[i].c_str();

  if (calc_stat) {
    stats_ = Stats();
    stats_.perAmplicon.assign(amps->size(), {0, 0, 0, 0});
  }
  std::vector<char> buf;
  for (Amplicon& a : *amps) {
    const uint32_t clen = refContigs[ids[a.contig]].end;
    // An amplicon may run past the contig's end. With pcrStart 100, pcrEnd 400 and a contig end of
    // 350, stop is 350 and the buffer holds 250 bases plus one spare byte.
    const uint32_t stop = std::min(a.pcrEnd, clen);
    buf.assign(stop > a.pcrStart ? stop - a.pcrStart + 1 : 1, 0);
    int n = stop > a.pcrStart ? reference->fetch(a.contig.c_str(), a.pcrStart, stop, buf.data()) : 0;
    // A failed fetch is reported but does not stop the set-up. The amplicon is left without bases,
    // so it still matches by position while advancedMatch rejects it for having no primer
    // sequence.
    if (n < 0) {
      std::fprintf(stderr, QM_FMT("%s: failed to fetch reference %s:%u-%u\n"), label, a.contig.c_str(),
                   a.pcrStart + 1, a.pcrEnd);
      n = 0;
    }
    a.bases.assign(buf.begin(), buf.begin() + n);
  }
  amplicons_ = amps;
  index_ = std::make_shared<AmpliconIndex>();
  index_amplicons(*amplicons_, *index_);
  // The cached pointer may lead into the index that was just replaced, so the next positions call
  // has to search again.
  lastValid_ = false;
  ready_ = true;
  return true;
}

const AmpliconPositions* TrimPrimer::positions(const char* contig) {
  if (!contig || !index_) return nullptr;
  // A contig without amplicons is cached as well: lastPositions_ is then null, and lastValid_
  // tells that answer from an empty cache.
  if (lastValid_ && lastContig_ == contig) return lastPositions_;
  auto it = index_->find(contig);
  lastContig_ = contig;
  lastPositions_ = it == index_->end() ? nullptr : &it->second;
  lastValid_ = true;
  return lastPositions_;
}

// The candidates of [kl - tol, kh + tol]; the first one with the smallest
// summed distance that passes the tolerance wins. An amplicon lying wholly
// beyond the range cannot pass, so the walk stops at the first one whose
// PCR start is past its high end and skips those ending before its low end.
const Amplicon* TrimPrimer::lookup(const AmpliconPositions* m, LookupKind kind, int64_t kl, int64_t kh) const {
  if (!m) return nullptr;
  // Computed in 64 bits so that a position near zero does not wrap: kl 3 with a tolerance of 5
  // gives lo 0.
  const int64_t lo = std::max<int64_t>(0, kl - align_tol), hi = kh + align_tol;
  const Amplicon* best = nullptr;
  int64_t bestScore = 0;
  // The bound is capped before the cast; a larger value would wrap to a small key and start the
  // walk in the wrong place.
  for (auto it = m->lower_bound(static_cast<uint32_t>(std::min<int64_t>(lo, UINT32_MAX))); it != m->end(); ++it) {
    if (static_cast<int64_t>(it->first) > hi) break;
    const Amplicon* a = it->second;
    if (static_cast<int64_t>(a->pcrStart) > hi) break;
    if (static_cast<int64_t>(a->pcrEnd) < lo) continue;
    int64_t score;
    if (kind == FRAGMENT) {
      // Both ends must pass on their own; the sum only ranks. With a tolerance of 5, an amplicon
      // 100-300 accepts the fragment 102-297 with score 2 + 3 = 5, but rejects 106-300 because its
      // start is 6 away.
      const int64_t d1 = absdiff(a->pcrStart, kl), d2 = absdiff(a->pcrEnd, kh);
      if (d1 > align_tol || d2 > align_tol) continue;
      score = d1 + d2;
    } else {
      // For a single end only kl is compared; callers pass the same coordinate as kl and kh.
      score = absdiff(kind == START ? a->pcrStart : a->pcrEnd, kl);
      if (score > align_tol) continue;
    }
    // The strict comparison keeps the earlier candidate on a tie.
    if (!best || score < bestScore) {
      best = a;
      bestScore = score;
    }
  }
  return best;
}

// Collects its result in best_, which match must have reset beforehand: a leftover amplicon would
// be compared against and could be returned. match later reads the keep interval from the same
// field.
const Amplicon* TrimPrimer::rescue(const ReadLite& read, const AmpliconPositions* m, int64_t fs, int64_t fe) {
  if (!m) return nullptr;
  const int64_t lo = std::max<int64_t>(0, fs - align_tol), hi = fe + align_tol;
  int64_t bestScore = 0;
  for (auto it = m->lower_bound(static_cast<uint32_t>(std::min<int64_t>(lo, UINT32_MAX))); it != m->end(); ++it) {
    if (static_cast<int64_t>(it->first) > hi) break;
    const Amplicon* a = it->second;
    if (static_cast<int64_t>(a->pcrStart) > hi) break;
    if (static_cast<int64_t>(a->pcrEnd) < lo) continue;
    const bool nearStart = absdiff(a->pcrStart, fs) <= align_tol;
    const bool nearEnd = absdiff(a->pcrEnd, fe) <= align_tol;
    // Exactly one end has to be near. Two near ends would already have passed the FRAGMENT lookup,
    // and with none there is no anchor for the rescue.
    if (nearStart == nearEnd) continue;
    if (!advancedMatch(read, *a, current_)) continue;
    // advancedMatch reports 0 for the end it rescued, so the score is the distance of the other,
    // near end.
    const int64_t score = int64_t(current_.startDist) + current_.endDist;
    if (!best_.amplicon || score < bestScore) {
      best_ = current_;
      bestScore = score;
    }
  }
  return best_.amplicon;
}

// Callers check calc_stat first. The total in c[0] rises whatever the side; the other three slots
// are exclusive, so a read matching both ends is not added to the start or end counts.
void TrimPrimer::countSide(const Amplicon* a, int side) {
  auto& c = stats_.perAmplicon[a->index];
  c[0] += 1;
  if (side == kPrimerStart) c[1] += 1;
  else if (side == kPrimerEnd) c[2] += 1;
  else if (side == kPrimerBoth) c[3] += 1;
}

// Looks for an amplicon at the read's own end and, where allowed, at the opposite end of the
// fragment; the own end wins. It also does the counting, which is why match calls it even when it
// ignores the result.
const Amplicon* TrimPrimer::classify(const ReadLite& read, const AmpliconPositions* m, bool includeOther,
                                     int& side) {
  const uint16_t flag = read.flag();
  const Amplicon* own = nullptr;
  const Amplicon* other = nullptr;
  int counted;
  if (!(flag & 0x1)) {
    own = lookup(m, START, read.pos(), read.pos());
    other = lookup(m, END, read.end(), read.end());
    side = own ? kPrimerStart : 0;
    // The end bit is added only if both ends agree on one amplicon or the start found none. With
    // two different amplicons the read is treated as a start match of the first.
    if (other && (other == own || !own)) side |= kPrimerEnd;
    counted = own ? side : kPrimerEnd;
  } else if (!(flag & 0x10)) {
    side = kPrimerStart;
    own = lookup(m, START, read.pos(), read.pos());
    if (includeOther) {
      // For a forward read the template length reaches to the fragment's exclusive end: pos 1000
      // and isize 180 give 1180. match sets includeOther for pairs only when this end lies past
      // the start.
      const uint32_t e = read.pos() + static_cast<uint32_t>(read.isize());
      other = lookup(m, END, e, e);
    }
    // The counter follows the end that matched while side stays with the read's strand. A forward
    // read found only through its fragment end counts as match_end, yet side remains kPrimerStart.
    counted = own ? side : kPrimerEnd;
  } else {
    side = kPrimerEnd;
    own = lookup(m, END, read.end(), read.end());
    if (includeOther) {
      const uint32_t s = static_cast<uint32_t>(read.mpos());
      other = lookup(m, START, s, s);
    }
    counted = own ? side : kPrimerStart;
  }
  const Amplicon* chosen = own ? own : other;
  if (calc_stat) {
    if (chosen) countSide(chosen, counted);
    // Mates see the same two amplicons with own and other swapped. For amplicons 3 and 5 the index
    // test passes for the mate whose own is 3 and fails for the other, so the pair is counted
    // once, under the key (3, 5).
    if (own && other && other->index > own->index) stats_.cross[{int32_t(own->index), int32_t(other->index)}] += 1;
  }
  return chosen;
}

PrimerDecision TrimPrimer::match(const ReadLite& read) {
  PrimerDecision d;
  best_ = AmpliconMatch();
  const uint16_t flag = read.flag();
  // These bits are the SAM flags for unmapped, secondary and supplementary records. Such reads,
  // and those without bases, count as both skipped and unmatched.
  if ((flag & 0x904) || read.length() <= 0) {
    if (calc_stat) {
      ++stats_.skipped;
      ++stats_.unmatched;
    }
    d.kind = PrimerDecision::SKIPPED;
    return d;
  }
  const uint32_t pos = read.pos(), end = read.end();
  const bool paired = flag & 0x1;
  uint32_t fs = pos, fe = end;
  if (paired) {
    if (!(flag & 0x10)) {
      // A negative isize wraps in unsigned arithmetic to the intended smaller value: pos 1000 and
      // isize -200 give 800. The fs < fe test below then rules out the fragment lookup.
      fe = pos + static_cast<uint32_t>(read.isize());
    } else {
      fs = static_cast<uint32_t>(read.mpos());
    }
  }
  const char* contig = read.contigName();
  const char* mate = read.mateContigName();
  // A pair describes a fragment only if the mate is mapped, the two lie on opposite strands and
  // both are on the same contig.
  const bool known = paired && !(flag & 0x8) && (bool(flag & 0x10) != bool(flag & 0x20)) && contig && mate &&
                     std::strcmp(contig, mate) == 0;
  const AmpliconPositions* m = positions(contig);
  bool includeOther = false;
  if (!paired || (known && fs < fe)) {
    const Amplicon* a = lookup(m, FRAGMENT, fs, fe);
    if (!a && advanced_match) a = rescue(read, m, fs, fe);
    if (a) {
      if (calc_stat) {
        stats_.perAmplicon[a->index][0] += 1;
        stats_.perAmplicon[a->index][3] += 1;
      }
      d.kind = PrimerDecision::MATCHED;
      d.amplicon = a;
      d.side = kPrimerBoth;
      // best_ was cleared on entry, so it names this amplicon only after a rescue. The rescued
      // interval then replaces the insert, since it follows where the primer was found in the
      // clip.
      if (best_.amplicon == a) {
        d.keepStart = best_.keepStart;
        d.keepEnd = best_.keepEnd;
      } else {
        d.keepStart = a->insertStart;
        d.keepEnd = a->insertEnd;
      }
      return d;
    }
    includeOther = true;
  }
  // In this mode a single matching end is not enough: classify runs for its counters alone and the
  // read still ends up unmatched.
  if (match_mode >= 1) {
    if (calc_stat) {
      int side = 0;
      classify(read, m, includeOther, side);
    }
  } else {
    int side = 0;
    const Amplicon* a = classify(read, m, includeOther, side);
    if (a) {
      d.kind = PrimerDecision::MATCHED;
      d.amplicon = a;
      d.side = trim_mode == 1 ? kPrimerBoth : side;
      d.keepStart = a->insertStart;
      d.keepEnd = a->insertEnd;
      return d;
    }
  }
  if (calc_stat) ++stats_.unmatched;
  d.kind = PrimerDecision::UNMATCHED;
  return d;
}

// Walks the CIGAR with u as the reference position. For 5S95M at pos 100 with keep interval [110,
// 190), u starts at 95; the clip gives 5 and the match 10, so cs is 15, and the match's last 5
// bases make ce 5. As long as ks <= ke no base is counted on both sides.
void TrimPrimer::clipCounts(const uint32_t* cigar, int n, int64_t pos, int leadSoft, int side, int64_t ks,
                            int64_t ke, int& cs, int& ce) {
  cs = ce = 0;
  int64_t u = pos - leadSoft;
  for (int k = 0; k < n; ++k) {
    const uint32_t op = bam_cigar_op(cigar[k]);
    const int64_t l = bam_cigar_oplen(cigar[k]);
    switch (op) {
      case BAM_CMATCH:
      case BAM_CEQUAL:
      case BAM_CDIFF:
      case BAM_CSOFT_CLIP: {
        // An operation that straddles a boundary contributes only the part outside the keep
        // interval.
        if (side & kPrimerStart) {
          const int64_t b = std::min(u + l, ks);
          if (b > u) cs += static_cast<int>(b - u);
        }
        if (side & kPrimerEnd) {
          const int64_t a = std::max(u, ke);
          if (u + l > a) ce += static_cast<int>(u + l - a);
        }
        u += l;
        break;
      }
      case BAM_CINS:
        // Inserted bases have no reference position of their own, so they are taken whole
        // according to where they sit. An insertion exactly at ks is kept, one exactly at ke is
        // clipped.
        if ((side & kPrimerStart) && u < ks)
          cs += static_cast<int>(l);
        else if ((side & kPrimerEnd) && u >= ke)
          ce += static_cast<int>(l);
        break;
      // Deletions and skips advance the position but hold no query bases, so a boundary inside one
      // adds nothing to either count.
      case BAM_CDEL:
      case BAM_CREF_SKIP:
        u += l;
        break;
      default:
        break;
    }
  }
}

// Aligns the soft-clipped bases at the far end of a fragment to the amplicon's primer there and
// derives the keep interval from the primer's place. out is written only on success, and then in
// all its fields, so a caller can reuse one object.
bool TrimPrimer::advancedMatch(const ReadLite& read, const Amplicon& a, AmpliconMatch& out) const {
  int lc = 0, tc = 0;
  read.softClips(lc, tc);
  const uint16_t flag = read.flag();
  const uint32_t pos = read.pos(), end = read.end();
  uint32_t c = pos, b = end;
  if (flag & 0x1) {
    if (flag & 0x10)
      c = static_cast<uint32_t>(read.mpos());
    else
      b = pos + static_cast<uint32_t>(read.isize());
  }
  const int64_t h = absdiff(c, a.pcrStart), m = absdiff(b, a.pcrEnd);
  const bool farL = h > align_tol, farR = m > align_tol;
  bool left;
  // With both ends far, the single clipped end decides, and clips on both or neither are
  // ambiguous. rescue filters out such amplicons before it calls.
  if (farL && farR) {
    if (lc > 0 && tc == 0)
      left = true;
    else if (tc > 0 && lc == 0)
      left = false;
    else
      return false;
  } else if (farL) {
    // The far end must carry a soft clip, as the clipped bases are what gets compared with the
    // primer.
    if (lc <= 0) return false;
    left = true;
  } else if (farR) {
    if (tc <= 0) return false;
    left = false;
  } else {
    return false;
  }
  const int64_t have = static_cast<int64_t>(a.bases.size());
  int64_t p0, p1;
  if (left) {
    // Offsets count from pcrStart. For PCR 100-300 and insert 120-280 the left primer is 0-20 and
    // the right one 180-200.
    p0 = 0;
    p1 = int64_t(a.insertStart) - a.pcrStart;
  } else {
    p0 = int64_t(a.insertEnd) - a.pcrStart;
    p1 = int64_t(a.pcrEnd) - a.pcrStart;
  }
  // Limits the primer to the bases init could load, and keeps p1 from falling below p0. If just
  // 150 bases were loaded, the right primer above becomes the empty range 150-150 and is rejected
  // below.
  p0 = std::clamp<int64_t>(p0, 0, have);
  p1 = std::clamp<int64_t>(p1, p0, have);
  const int len = read.length();
  const int clipLen = std::min(left ? lc : tc, len);
  const int primerLen = static_cast<int>(p1 - p0);
  if (primerLen <= 3 || clipLen <= 3) return false;
  const uint8_t* bases = read.bases();
  // A trailing clip is the last clipLen bases of the read: length 100 with 12 clipped starts at
  // base 88.
  const uint8_t* clipBases = left ? bases : bases + (len - clipLen);
  const uint8_t* primer = a.bases.data() + p0;

  SMITHWATERMAN::Cigar cigar;
  SMITHWATERMAN::SWPairwiseAlignmentResult res(&cigar);
  SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::OVERHANG_CLIP);
  // The clip takes the reference role and the primer is aligned to it, so res.offset is a position
  // within the clip.
  sw.align(res, clipBases, clipLen, primer, primerLen, *swParams_);
  int64_t L = 0;
  // Sums the operations that consume clip bases, so L is the stretch of the clip covered by the
  // primer. Elements are packed as in BAM, with the operation in the low four bits and the length
  // above.
  for (uint32_t w : cigar) {
    const uint32_t op = w & 0xF;
    if (op == BAM_CMATCH || op == BAM_CDEL || op == BAM_CREF_SKIP || op == BAM_CEQUAL || op == BAM_CDIFF)
      L += w >> 4;
  }
  if (kDbgAmpliconSw) {
    std::string text = cigar.empty() ? std::string("*") : SMITHWATERMAN::cigarString(cigar);
    std::fprintf(stderr, "%c %d\t%s new cigar %s wr1 %d match len %d\n", left ? 'L' : 'R',
                 static_cast<int>(left ? h : m), read.name(), text.c_str(), res.offset, static_cast<int>(L));
    int lead = 0;
    if (res.offset == 0 && !cigar.empty() && (cigar.front() & 0xF) == BAM_CSOFT_CLIP) lead = cigar.front() >> 4;
    std::fprintf(stderr, "%*s%.*s\n", lead, "", clipLen, reinterpret_cast<const char*>(clipBases));
    int ins = !cigar.empty() && (cigar.front() & 0xF) == BAM_CINS ? static_cast<int>(cigar.front() >> 4) : 0;
    std::fprintf(stderr, "%*s%.*s\n", std::max(0, res.offset - ins), "", primerLen,
                 reinterpret_cast<const char*>(primer));
  }
  // Three or fewer covered bases are not accepted as a primer hit.
  if (L <= 3) return false;
  out.amplicon = &a;
  if (left) {
    // G is the primer's end relative to pos, the clip starting at pos - lc. With pos 1000, lc 20,
    // offset 2 and L 15, G is -3 and keepStart 997, so the three clipped bases after the primer
    // are kept.
    const int64_t G = int64_t(res.offset) - lc + L;
    if (G < 0 && int64_t(pos) < -G) {
      out.keepStart = 0;
      out.keepEnd = static_cast<int32_t>(a.insertEnd);
    } else {
      out.keepStart = static_cast<int32_t>(int64_t(pos) + G);
      // The end is raised to the start if needed, so the interval cannot turn negative.
      out.keepEnd = static_cast<int32_t>(std::max<int64_t>(a.insertEnd, int64_t(pos) + G));
    }
    out.startDist = 0;
    out.endDist = static_cast<int32_t>(m);
  } else {
    // The trailing clip starts at end, so the primer begins at end + offset: end 2000 and offset 4
    // keep everything before 2004.
    const int64_t G = res.offset;
    if (G < 0 && int64_t(end) < -G) {
      out.keepEnd = a.insertStart;
    } else {
      // The sum is known not to be negative here, which the casts to unsigned rely on. The keep
      // interval does not end before the insert starts.
      out.keepEnd = static_cast<int32_t>(
          std::max<uint32_t>(static_cast<uint32_t>(a.insertStart), static_cast<uint32_t>(int64_t(end) + G)));
    }
    out.keepStart = a.insertStart;
    out.startDist = static_cast<int32_t>(h);
    out.endDist = 0;
  }
  return true;
}

void TrimPrimer::printStats(FILE* out) const {
  int64_t sums[4] = {0, 0, 0, 0};
  for (const auto& c : stats_.perAmplicon)
    for (int k = 0; k < 4; ++k) sums[k] += c[k];
  int64_t cross = 0;
  for (const auto& [key, n] : stats_.cross) cross += n;
  std::fputs("Amplicon stat:\n", out);
  const char* names[7] = {"total_matched", "match_start", "match_end", "match_both_ends",
                          "unmatched", "skipped", "cross_matched"};
  const int64_t values[7] = {sums[0], sums[1], sums[2], sums[3], stats_.unmatched, stats_.skipped, cross};
  for (int k = 0; k < 7; ++k) std::fprintf(out, "%s : %ld\n", names[k], static_cast<long>(values[k]));
}

bool TrimPrimer::writeMetrics() const {
  // This open truncates the file, unlike the probe made while parsing options.
  FILE* f = std::fopen(metrics.c_str(), "w");
  if (!f) {
    int e = errno;
    std::fprintf(stderr, QM_FMT("Failed to open file %s: %s\n"), metrics.c_str(), std::strerror(e));
    return false;
  }
  const std::string dashes(67, '-');
  printStats(f);
  std::fprintf(f, "%s\n", dashes.c_str());
  std::fputs("id total_matches match_start match_end match_both chr pcr_start pcr_end insert_start insert_end\n", f);
  const std::vector<Amplicon>& amps = *amplicons_;
  for (size_t i = 0; i < amps.size(); ++i) {
    // Starts are stored 0-based with exclusive ends and printed 1-based inclusive, so only the
    // starts gain one: 99 and 300 appear as 100 and 300.
    const Amplicon& a = amps[i];
    const auto& c = i < stats_.perAmplicon.size() ? stats_.perAmplicon[i] : std::array<int64_t, 4>{0, 0, 0, 0};
    std::fprintf(f, "%d %ld %ld %ld %ld %s %u %u %u %u\n", static_cast<int>(a.index), static_cast<long>(c[0]),
                 static_cast<long>(c[1]), static_cast<long>(c[2]), static_cast<long>(c[3]), a.contig.c_str(),
                 a.pcrStart + 1, a.pcrEnd, static_cast<unsigned>(a.insertStart) + 1, a.insertEnd);
  }
  std::fprintf(f, "%s\n", dashes.c_str());
  std::fputs("cross matched:\n", f);
  std::fputs("amp1 amp2 matches\n", f);
  for (const auto& [key, n] : stats_.cross) std::fprintf(f, "%d %d %ld\n", key.first, key.second, static_cast<long>(n));
  // The error state has to be read before fclose, after which the stream may not be touched.
  // fclose is tested too because buffered data may fail to reach the disk only then.
  const bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) {
    int e = errno;
    std::fprintf(stderr, QM_FMT("Failed to close file %s: %s\n"), metrics.c_str(), std::strerror(e));
    return false;
  }
  return true;
}
