/*
 * Checks named numeric parameters into model settings, then uses those settings to feed a clip's
 * base and gap qualities to the engine one position at a time. A model's setRead runs before the
 * haplotypes are scored and finishRead after, on the finished row of log10 likelihoods. Both are
 * const and keep nothing about the read in the model: temporary quality strings go into the
 * engine's scratch bytes, whose size must match rowsPerRead. The tumor/normal model holds no
 * scoring rules of its own and forwards to one of two haplotype models.
 */
#include "align/pairhmm/pairhmm_model.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "align/pairhmm/pairhmm_engine.h"
#include "base/errfmt.h"

namespace {

// Applied after the caps, so a cap set below 6 still yields 6.
constexpr uint8_t kMinGapQual = 6;
// Stands in for a base quality under baseQualThresh. With the default of 18, a 17 becomes 6 and an
// 18 stays, while a 2 is raised to 6.
constexpr uint8_t kLowBaseQual = 6;

void print_not_integer(const std::string& name, double v) {
  fprintf(stderr, QM_FMT("PairHMM param %s value %f is not an integer\n"), name.c_str(), v);
}

void print_out_of_range(const std::string& name, double v) {
  fprintf(stderr, QM_FMT("PairHMM param %s value %f is out of range\n"), name.c_str(), v);
}

// An integer-valued parameter in [lo, hi]; false with its message otherwise.
bool integer_param(const std::map<std::string, double>& params, const char* name, double lo, double hi,
                   double& out, bool& present) {
  // A missing name counts as success and leaves out unset, so callers must test present before
  // they read the value.
  auto it = params.find(name);
  present = it != params.end();
  if (!present) return true;
  double v = it->second;
  double r = std::nearbyint(v);
  // Written as a negated <= so that NaN fails too. An infinity also ends here, because inf - inf
  // is NaN.
  if (!(std::fabs(v - r) <= 1e-9)) {
    print_not_integer(it->first, v);
    return false;
  }
  // The range is tested on the rounded value, the one callers cast, so the cast cannot overflow
  // the field's type.
  if (r < lo || r > hi) {
    print_out_of_range(it->first, r);
    return false;
  }
  out = r;
  return true;
}

// ok is only ever cleared, so one flag can collect the outcome of several calls. An absent or
// invalid parameter leaves field as it was.
void u8_param(const std::map<std::string, double>& params, const char* name, uint8_t& field, bool& ok) {
  double v;
  bool present;
  if (!integer_param(params, name, 0, 255, v, present)) ok = false;
  else if (present) field = static_cast<uint8_t>(v);
}

void int_param(const std::map<std::string, double>& params, const char* name, int& field, bool& ok) {
  double v;
  bool present;
  if (!integer_param(params, name, INT_MIN, INT_MAX, v, present)) ok = false;
  else if (present) field = static_cast<int>(v);
}

// Any finite value; a NaN would silently switch off the comparisons that
// use it, so it fails like the infinities.
void real_param(const std::map<std::string, double>& params, const char* name, double& field, bool& ok) {
  auto it = params.find(name);
  if (it == params.end()) return;
  double v = it->second;
  if (!(v >= -DBL_MAX && v <= DBL_MAX)) {
    print_out_of_range(it->first, v);
    ok = false;
    return;
  }
  field = v;
}

// knowsParam answers from this list while HaploModel::setParams spells out its own names, so a new
// parameter has to be entered in both.
const char* const kHaploParams[] = {"insQualCap",         "delQualCap",          "constantGCP",
                                    "mapQualCap",         "baseQualThresh",      "log10MismapRate",
                                    "maxErrorRatePerBase", "maxErrorsForRead",   "log10QualPerBase",
                                    "filterPoorlyModeledRead", "useSymmetricalCap"};

// Undoes the +33 text encoding and keeps seven bits: 'I' is 73 and gives 40. A character below 33
// wraps around, so a space gives 127.
uint8_t decode_gap_qual(char c) { return static_cast<uint8_t>(static_cast<uint8_t>(c) - 33) & 0x7f; }

// The debug row of a read: name, span, then bases and the three quality
// strings as the model read them.
void print_read_row(const ReadClip& clip, const char* bases, int len, const uint8_t* quals, const char* ins,
                    const char* del) {
  // The start is zero-based and the end exclusive, so adding one to the start alone prints a
  // one-based inclusive span: 99 and 150 print as 100-150.
  fprintf(stderr, "%s\t%u-%u\t", clip.read->name ? clip.read->name : "", clip.sloc + 1, clip.eloc);
  if (len >= 1) {
    fwrite(bases, 1, static_cast<size_t>(len), stderr);
    fputc('\t', stderr);
    for (int i = 0; i < len; ++i) fputc(quals[i] + 33, stderr);
    fputc('\t', stderr);
    fwrite(ins, 1, static_cast<size_t>(len), stderr);
    fputc('\t', stderr);
    fwrite(del, 1, static_cast<size_t>(len), stderr);
  } else {
    // The separators of four empty fields, which keep the column count the same for an empty clip.
    fputs("\t\t\t", stderr);
  }
  fputc('\n', stderr);
}

const char* clip_bases(const ReadClip& clip) {
  return reinterpret_cast<const char*>(clip.read->getBases()) + clip.soff;
}

}  // namespace

// ---- IndelModel

IndelModel::IndelModel(int gop, int gcp) : gop_(static_cast<uint8_t>(gop)), gcp_(static_cast<uint8_t>(gcp)) {
  buildTable();
}

// The penalty drops by one per base of run length beyond 3, down to 30.
void IndelModel::buildTable() {
  // Run lengths 0 to 3 keep the full penalty. With gop 45, a run of 4 gets 44, a run of 18 gets
  // 30, and 19 would get 29 but is held at 30.
  table_.assign(kTableSize, gop_);
  for (int i = 4; i < kTableSize; ++i) {
    int v = gop_ + 3 - i;
    table_[i] = static_cast<uint8_t>(v < 30 ? 30 : v);
  }
}

bool IndelModel::setParams(const std::map<std::string, double>& params) {
  bool ok = true;
  // Parsed into a copy so that a change can be noticed: table_ is derived from gop_ and must be
  // rebuilt with it. gcp_ is not part of the table and is written directly.
  uint8_t gop = gop_;
  u8_param(params, "indelGOP", gop, ok);
  u8_param(params, "indelGCP", gcp_, ok);
  if (gop != gop_) {
    gop_ = gop;
    buildTable();
  }
  return ok;
}

bool IndelModel::knowsParam(const std::string& name) const { return name == "indelGOP" || name == "indelGCP"; }

void IndelModel::setRead(const ReadClip& clip, PairHMM::Engine* engine, bool debug) const {
  const int len = clip.eoff - clip.soff;
  const char* bases = clip_bases(clip);
  const uint8_t* quals = clip.read->getQuals() + clip.soff;
  const char* bi = clip.read->getInsertionQuals();
  const char* bd = clip.read->getDeletionQuals();
  const char *ins, *del;
  // Both tags are needed; a read with just one of them gets run-based penalties for insertions and
  // deletions alike.
  if (bi && bd) {
    ins = bi + clip.soff;
    del = bd + clip.soff;
  } else {
    char* runs = reinterpret_cast<char*>(engine->scratch());
    for (int s = 0; s < len;) {
      int e = s + 1;
      while (e < len && bases[e] == bases[s]) ++e;
      const int n = e - s;
      // Encoded with +33 like the tags, so the loop below and the debug row treat both sources the
      // same way. Each base of a run gets the whole run's penalty, and runs of 20 or more share
      // the last entry.
      const char q = static_cast<char>(table_[n < kTableSize ? n : kTableSize - 1] + 33);
      for (int i = s; i < e; ++i) runs[i] = q;
      s = e;
    }
    ins = del = runs;
  }
  for (int p = 0; p < len; ++p) {
    engine->setRead(len, p, quals[p] & 0x7f, decode_gap_qual(ins[p]), decode_gap_qual(del[p]), gcp_ & 0x7f);
  }
  if (debug) print_read_row(clip, bases, len, quals, ins, del);
}

// ---- HaploModel

bool HaploModel::setParams(const std::map<std::string, double>& params) {
  // A bad value does not stop the pass, so every invalid parameter gets its message. Valid ones
  // are stored even when the result is false.
  bool ok = true;
  u8_param(params, "insQualCap", insQualCap, ok);
  u8_param(params, "delQualCap", delQualCap, ok);
  u8_param(params, "constantGCP", constantGCP, ok);
  u8_param(params, "mapQualCap", mapQualCap, ok);
  u8_param(params, "baseQualThresh", baseQualThresh, ok);
  real_param(params, "log10MismapRate", log10MismapRate, ok);
  real_param(params, "maxErrorRatePerBase", maxErrorRatePerBase, ok);
  real_param(params, "maxErrorsForRead", maxErrorsForRead, ok);
  real_param(params, "log10QualPerBase", log10QualPerBase, ok);
  int_param(params, "filterPoorlyModeledRead", filterPoorlyModeledRead, ok);
  int_param(params, "useSymmetricalCap", useSymmetricalCap, ok);
  return ok;
}

bool HaploModel::knowsParam(const std::string& name) const {
  for (const char* p : kHaploParams)
    if (name == p) return true;
  return false;
}

namespace {

// Whether the n bases at x equal those at y; units are at most 8 bases, too
// short for a library call to pay off on every read position.
inline bool same_unit(const char* x, const char* y, int n) {
  for (int i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

}  // namespace

// Takes the shortest unit of 1 to 8 bases that is repeated directly after s, then counts copies on
// both sides. In GACACACT with s = 3, length 1 fails (A, then C), length 2 finds AC again at 5,
// and the backward scan finds it at 1: unit 2, count 3. s must be below len, since the base at s
// is read.
void find_repeat_context(const char* b, int len, int s, int& unitLength, int& count) {
  int L = 0, forward = 1;
  const int maxL = std::min(len - s, 8);
  for (int l = 1; l <= maxL; ++l) {
    if (s + 2 * l > len) continue;
    int copies = 0;
    for (int c = s + l; c + l <= len && same_unit(b + s, b + c, l); c += l) ++copies;
    if (copies == 0) continue;
    L = l;
    forward = 1 + copies;
    break;
  }
  // Nothing repeats forward, so only a run of the same base ending at s can still count: at the
  // last base of AAAA the result is unit 1, count 4.
  if (L == 0) L = 1;
  int backward = 0;
  for (int c = s - L; c >= 0 && same_unit(b + s, b + c, L); c -= L) ++backward;
  unitLength = L;
  count = forward + backward;
}

void HaploModel::setRead(const ReadClip& clip, PairHMM::Engine* engine, bool debug) const {
  const int len = clip.eoff - clip.soff;
  const char* bases = clip_bases(clip);
  // Three consecutive areas of len bytes, for base, insertion and deletion qualities, which is why
  // rowsPerRead asks for three times the read length.
  uint8_t* scratch = engine->scratch();
  const uint8_t* quals = clip.getQuals(scratch);
  const char* insQ = clip.getInsertionQuals(reinterpret_cast<char*>(scratch) + len);
  const char* delQ = clip.getDeletionQuals(reinterpret_cast<char*>(scratch) + 2 * len);
  const uint8_t mapCap = mapQualCap ? mapQualCap : clip.read->mapq;
  const uint8_t gcp = constantGCP & 0x7f;
  for (int p = 0; p < len; ++p) {
    uint8_t bq = quals[p] & 0x7f;
    uint8_t iq = decode_gap_qual(insQ[p]);
    uint8_t dq = decode_gap_qual(delQ[p]);
    // A gap opened at p lies before base p + 1, so the repeat is looked up there. The last
    // position has no following base and keeps its qualities.
    if (p < len - 1 && indelQualModel_) {
      int unitLength, count;
      find_repeat_context(bases, len, p + 1, unitLength, count);
      indelQualModel_->capQuals(bases + p + 1, unitLength, count, &iq, &dq);
    }
    iq = std::max(std::min(iq, insQualCap), kMinGapQual);
    dq = std::max(std::min(dq, delQualCap), kMinGapQual);
    // The mapping cap comes before the threshold, so a poorly mapped read loses all its base
    // detail: with mapping quality 10 and threshold 18, a base of 35 drops to 10 and then to 6.
    bq = std::min(bq, mapCap);
    if (bq < baseQualThresh) bq = kLowBaseQual;
    engine->setRead(len, p, bq, iq, dq, gcp);
  }
  if (debug) print_read_row(clip, bases, len, quals, insQ, delQ);
}

void HaploModel::finishRead(const ReadClip& clip, double* row, int haplotypeCount, int refIndex,
                            const double* log10HapLengths) const {
  const int len = clip.eoff - clip.soff;
  // With the defaults, 40 bases allow ceil(0.8) = 1 error and a limit of -4, while 151 bases give
  // 4, cut to 2, and a limit of -8.
  const double e = std::ceil(maxErrorRatePerBase * len);
  const double limit = log10QualPerBase * std::min(e, maxErrorsForRead);
  // The error budget is measured without the start-position weight 1/length
  // that every alignment carries: a flawless read already scores
  // -log10(length), and on a clip of a few dozen bases, which is allowed one
  // error, that term alone would get a read with a single ordinary base
  // error thrown away.
  double best = -std::numeric_limits<double>::infinity(), fit = best;
  for (int h = 0; h < haplotypeCount; ++h) {
    // By default the reference does not set the level from which the floor is measured. A refIndex
    // of -1 skips nothing.
    if (h == refIndex && !useSymmetricalCap) continue;
    if (row[h] > best) best = row[h];
    if (row[h] + log10HapLengths[h] > fit) fit = row[h] + log10HapLengths[h];
  }
  // Limits how strongly one read can speak against a haplotype: with a best of -5 and the default
  // rate, a score of -20 is raised to -9.5.
  const double floor = best + log10MismapRate;
  for (int h = 0; h < haplotypeCount; ++h)
    if (row[h] < floor) row[h] = floor;
  // The reference does count towards the fit, so a read that only the reference explains is not
  // rejected.
  if (refIndex >= 0 && row[refIndex] + log10HapLengths[refIndex] > fit)
    fit = row[refIndex] + log10HapLengths[refIndex];
  if (limit > fit && filterPoorlyModeledRead) row[0] = std::numeric_limits<double>::quiet_NaN();
}

// ---- TumorNormalModel

namespace {
constexpr const char kNormalPrefix[] = "normal:";
constexpr const char kTumorPrefix[] = "tumor:";

// Leaves rest untouched when the prefix is absent; a key shorter than the prefix simply fails to
// match.
bool strip(const std::string& key, const char* prefix, std::string& rest) {
  size_t n = strlen(prefix);
  if (key.compare(0, n, prefix) != 0) return false;
  rest = key.substr(n);
  return true;
}
}  // namespace

bool TumorNormalModel::setParams(const std::map<std::string, double>& params) {
  std::map<std::string, double> normal, tumor;
  for (const auto& [key, value] : params) {
    std::string rest;
    if (strip(key, kNormalPrefix, rest)) normal[rest] = value;
    else if (strip(key, kTumorPrefix, rest)) tumor[rest] = value;
    else normal[key] = tumor[key] = value;
  }
  // Tumor settings go first, and a failure there returns before the normal model is touched.
  if (!tumor_.setParams(tumor)) return false;
  return normal_.setParams(normal);
}

bool TumorNormalModel::knowsParam(const std::string& name) const {
  std::string rest;
  if (strip(name, kNormalPrefix, rest)) return normal_.knowsParam(rest);
  if (strip(name, kTumorPrefix, rest)) return tumor_.knowsParam(rest);
  // Both models are HaploModels with the same names, so asking one is enough for an unprefixed
  // name.
  return tumor_.knowsParam(name);
}

// Just the normal sample's index selects the normal model; other samples get the tumor one. A read
// without a read group counts as sample -1. Loading and finishing both choose through here, so a
// read is judged by the settings it was loaded with.
const HaploModel& TumorNormalModel::modelFor(const ReadClip& clip) const {
  const int sample = clip.read->rg ? clip.read->rg->sampleIndex : -1;
  return sample == normalSample_ ? normal_ : tumor_;
}

void TumorNormalModel::setRead(const ReadClip& clip, PairHMM::Engine* engine, bool debug) const {
  modelFor(clip).setRead(clip, engine, debug);
}

void TumorNormalModel::finishRead(const ReadClip& clip, double* row, int haplotypeCount, int refIndex,
                                  const double* log10HapLengths) const {
  modelFor(clip).finishRead(clip, row, haplotypeCount, refIndex, log10HapLengths);
}
