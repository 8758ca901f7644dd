/*
 * Sends probe sequences of unresolved candidates through an external mapping command and feeds the
 * hits back into those candidates before their records are written. realignCandidates drives it in
 * a fixed order: select breakends, write the FASTQ, run the command, read the SAM, emit the
 * records. A read's name is the only link back to its candidate: the prefix picks the list, the
 * middle a contig or probe side, the index the element. The lists in SvCallState and the breakend
 * table must therefore keep their order and size from the writing of the reads until the last
 * record is out. Failures are thrown as RuntimeError, which ends the step before its records are
 * written.
 */
#include "algo/sv/realign.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "algo/sv/clip_overlap.h"
#include "algo/sv/detect_svs.h"
#include "algo/sv/pair_checks.h"
#include "algo/sv/sv_records.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/subprocess.h"

namespace {

constexpr int kSamFields = 11;
// These index the two strand slots kept per contig, so a hit's strand selects the slot directly.
constexpr int kForward = 1, kReverse = 0;

// Removes its files when the step ends, however it ends.
struct TempFiles {
  // The result of std::remove is ignored, so a path whose file was never created does no harm.
  std::vector<std::string> paths;
  ~TempFiles() {
    for (const std::string& p : paths) std::remove(p.c_str());
  }
};

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

bool explained(const ReportedSequences& reported, const JunctionText& probe) {
  for (const auto& [text, offset] : reported)
    if (overlapsAtJunctions(text, offset, probe.text, probe.junction)) return true;
  return false;
}

// Callers rely on the bounds: POS and the index are held to INT32_MAX, so casting them to int32_t
// later loses nothing, and no index is negative.
bool readInt(const char* text, int64_t lo, int64_t hi, int64_t& out) {
  return parse_integer(text, 10, lo, hi, &out) == 0;
}

// A read name prefix_middle_index; the middle may hold '_' (a contig name).
struct ProbeName {
  std::string prefix, middle;
  int64_t index = 0;
};
// Cuts at the first and the last '_': "RS_chr_1_7" gives prefix RS, middle chr_1 and index 7. A
// name with a single '_' fails, since both searches then find the same one.
bool splitProbeName(const std::string& name, ProbeName& out) {
  const size_t first = name.find('_'), last = name.rfind('_');
  if (first == std::string::npos || first == last) return false;
  out.prefix = name.substr(0, first);
  out.middle = name.substr(first + 1, last - first - 1);
  return readInt(name.c_str() + last + 1, 0, INT32_MAX, out.index);
}

// One mapped SAM line of a probe.
struct ProbeHit {
  int code = 0;
  ProbeName name;
  std::string rname;
  int64_t pos = 0;
  int64_t mapq = 0;
  bool reverse = false;
};

// The pairing state of the two-probe candidates: the first probe's ends
// of the current candidate.
struct PairedProbeState {
  // Matches no candidate, so the first follow() call always starts afresh.
  int code = -1;
  int64_t index = -1;
  StrandPositions positions;
  StrandPartners partners;
  float best = std::numeric_limits<float>::infinity();

  // Forgets the collected ends as soon as a hit belongs to another candidate. An R hit thus sees
  // only the L hits read since the last change, which means that a candidate's hits must stand
  // together in the SAM with L before R; coming back to a candidate later starts from nothing.
  void follow(int c, int64_t i) {
    if (c == code && i == index) return;
    code = c;
    index = i;
    positions.clear();
    partners.clear();
    best = std::numeric_limits<float>::infinity();
  }
};

class HitReader {
 public:
  HitReader(const RealignMap& realign, RealignHitMap& hits, SvCallState& state)
      : realign_(realign), hits_(hits), state_(state) {}

  // False when the name points at nothing that was sent.
  bool apply(const ProbeHit& h) {
    switch (h.code) {
      case kPrefixRS: return applySingleClip(h);
      case kPrefixDS: return applyListed(state_.DS, h, [&](SVCandidate& e) { applyDS(e, h); });
      case kPrefixIS: return applyListed(state_.IS, h, [&](SVCandidate& e) { applyIS(e, h); });
      case kPrefixDD: return applyPaired(state_.DD, h);
      case kPrefixID: return applyPaired(state_.ID, h);
      default: return true;  // FS, FD: known, unused
    }
  }

 private:
  // Only the upper bound is tested because the name parser refuses negative indexes. A reverse hit
  // or one on another contig changes nothing but still returns true: the name was valid, and false
  // would end the run.
  template <class F>
  bool applyListed(std::vector<SVCandidate>& list, const ProbeHit& h, F&& f) {
    if (h.name.index >= static_cast<int64_t>(list.size())) return false;
    if (!h.reverse && h.name.middle == h.rname) f(list[static_cast<size_t>(h.name.index)]);
    return true;
  }

  // The index addresses two parallel vectors, the contig's breakends and their hit slots, so both
  // sizes are checked. find() is used so that an unknown contig does not add an empty entry.
  bool applySingleClip(const ProbeHit& h) {
    auto b = realign_.find(h.name.middle);
    auto s = hits_.find(h.name.middle);
    if (b == realign_.end() || s == hits_.end() || h.name.index >= static_cast<int64_t>(s->second.size()) ||
        h.name.index >= static_cast<int64_t>(b->second.size()))
      return false;
    RealignHit& slot = s->second[static_cast<size_t>(h.name.index)];
    const int64_t at = b->second[static_cast<size_t>(h.name.index)]->pos;
    const std::string& own = h.name.middle;
    // Its own contig beats any other; there the nearest wins, the first on ties.
    const bool take = slot.contig.empty() || (slot.contig != own && h.rname == own) ||
                      (slot.contig == own && h.rname == own && std::llabs(h.pos - at) < std::llabs(slot.pos - at));
    // For a breakend at 1000 on chr1 and an empty slot: a chr2 hit is taken, chr1:5000 replaces
    // it, chr1:900 replaces that (100 < 4000), chr1:1100 only ties and is dropped, and further
    // chr2 hits no longer count.
    if (take) {
      slot.pos = static_cast<int32_t>(h.pos);
      slot.mapq = static_cast<int32_t>(h.mapq);
      slot.contig = h.rname;
    }
    return true;
  }

  // The current posB is the limit to beat. With posA 1000 and posB 1500, a hit at 1200 is taken,
  // then one at 850 (150 < 200), but not one at 1150, which ties. Widening to int64_t keeps the
  // subtraction from overflowing.
  static void applyDS(SVCandidate& e, const ProbeHit& h) {
    if (std::llabs(h.pos - e.posA) < std::llabs(int64_t(e.posB) - e.posA)) e.posB = static_cast<int32_t>(h.pos);
  }

  void applyIS(SVCandidate& e, const ProbeHit& h) {
    const int64_t v = h.pos + e.offsetA;
    // Distance from posB measured along direction. With posB 5000 and v 4700, direction -1 gives
    // 300, while direction 1 gives -300, which is the wrong side and is rejected.
    const int64_t d = (v - e.posB) * e.direction;
    if (d < 0 || d > state_.maxSize) return;
    if (state_.coverage.paired()) {
      std::vector<float> counts = state_.coverage.around(v, h.rname);
      // The ratio has to be taken before counts is moved into the candidate below.
      const float r = CoverageSources::ratio(counts);
      if (r < e.ratioA) {
        e.posA = static_cast<int32_t>(v);
        e.ratioA = r;
        (e.direction == -1 ? e.coverageA : e.coverageB) = std::move(counts);
      }
    } else if (d < int64_t(e.offsetA) + e.posA - e.posB) {
      e.posA = static_cast<int32_t>(v);
    }
  }

  // L hits are only collected; an R hit is what picks a partner among them and may update the
  // candidate.
  bool applyPaired(std::vector<SVCandidate>& list, const ProbeHit& h) {
    const bool first = h.name.middle == "L";
    if ((!first && h.name.middle != "R") || h.name.index >= static_cast<int64_t>(list.size())) return false;
    SVCandidate& e = list[static_cast<size_t>(h.name.index)];
    paired_.follow(h.code, h.name.index);
    const int strand = h.reverse ? kReverse : kForward;
    int64_t v = h.pos;
    const std::string& probe = first ? e.probe1 : e.probe2;
    if (h.code == kPrefixID) {
      const int64_t offset = first ? e.offsetA : e.offsetB;
      // On the reverse strand the offset counts from the other end of the probe: with 100 bases,
      // offset 30 and a hit at 500, forward gives 530 and reverse 570.
      v += h.reverse ? static_cast<int64_t>(probe.size()) - offset : offset;
    } else if (first != h.reverse) {
      v += static_cast<int64_t>(probe.size());  // DD: L forward, R reverse
    }
    const bool byCoverage = h.code == kPrefixID && state_.coverage.paired();
    if (first && byCoverage) {
      std::vector<float> counts = state_.coverage.around(v, h.rname);
      // With coverage, one best L end per contig and strand is enough, the lowest ratio winning
      // and the first on ties; without it every L position is kept for the R hits to choose from.
      CoveragePartner& p = paired_.partners[h.rname][strand];
      const float r = CoverageSources::ratio(counts);
      if (r < p.ratio) {
        p.pos = static_cast<int32_t>(v);
        p.ratio = r;
        p.coverages = std::move(counts);
      }
    } else if (first) {
      paired_.positions[h.rname][strand].push_back(static_cast<int32_t>(v));
    } else if (byCoverage) {
      const std::vector<float> own = state_.coverage.around(v, h.rname);
      choosePartnerByCoverage(e, paired_.partners, paired_.best, own, static_cast<int32_t>(v), strand, h.rname);
    } else {
      chooseCoverageEnd(e, paired_.positions, static_cast<int32_t>(v), strand, state_.coverage, h.rname);
    }
    return true;
  }

  const RealignMap& realign_;
  RealignHitMap& hits_;
  SvCallState& state_;
  // Shared by DD and ID; the code is part of its key, so DD 3 and ID 3 are not mixed up.
  PairedProbeState paired_;
};

}  // namespace

int realignPrefixCode(const std::string& prefix) {
  static const std::map<std::string, int> codes = {{"RS", kPrefixRS}, {"DS", kPrefixDS}, {"IS", kPrefixIS},
                                                   {"DD", kPrefixDD}, {"ID", kPrefixID}, {"FS", kPrefixFS},
                                                   {"FD", kPrefixFD}};
  auto found = codes.find(prefix);
  return found == codes.end() ? -1 : found->second;
}

// The map holds pointers into state.table, so the table's lists must not grow or move while it is
// in use. A breakend is dropped if either strand's probe is already explained by a reported
// sequence, and a contig left with none gets no entry.
RealignMap selectRealignBreakends(SvCallState& state) {
  RealignMap realign;
  for (auto& [contig, list] : state.table)
    for (PointMtStruct& b : list) {
      if (!breakend_active(b, state.groups)) continue;
      JunctionText forward, reverse;
      probeTexts(b, forward, reverse);
      if (!state.reported.empty() && (explained(state.reported, forward) || explained(state.reported, reverse)))
        continue;
      realign[contig].push_back(&b);
    }
  return realign;
}

void writeRealignFastq(const std::string& path, const RealignMap& realign, RealignHitMap& hits,
                       const ClipReadRule& rule, const SvCallState& state) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw RuntimeError(ERRFMT("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
  writeCandidateReads(f, state.IS, "IS");
  writeCandidateReadPairs(f, state.ID, "ID");
  writeCandidateReads(f, state.DS, "DS");
  writeCandidateReadPairs(f, state.DD, "DD");
  // hits[contig] creates the contig's slot list, which applySingleClip later requires to exist.
  for (const auto& [contig, breakends] : realign) writeSingleClipReads(breakends, contig, hits[contig], f, rule, state);
  closeSvFile(path, f);
}

// The reference becomes the last argument; the FASTQ and SAM paths are not arguments but go to
// runProgram separately.
void runRealignCommand(const RealignSettings& s, const std::string& fastq, const std::string& sam) {
  std::vector<std::string> argv = splitCommandWords(s.command);
  if (argv.empty()) throw RuntimeError(ERRFMT("Realigning failed: the mapping command is empty\n"));
  struct stat st;
  // Collects one errno-style reason for every refusal, so that a directory or special file, for
  // which stat succeeds, still gets a meaningful message.
  int err = 0;
  if (::stat(s.reference.c_str(), &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;
  else if (::access(s.reference.c_str(), R_OK) != 0)
    err = errno;
  if (err != 0)
    throw RuntimeError(
        ERRFMT("Realigning failed: cannot read the reference %s: %s\n", s.reference.c_str(), std::strerror(err)));
  argv.push_back(s.reference);
  const ProgramExit done = runProgram(argv, {fastq, sam, s.debug ? std::string() : std::string("/dev/null")});
  if (!done.succeeded())
    throw RuntimeError(ERRFMT("Realigning failed: %s: %s\n", argv[0].c_str(), done.describe().c_str()));
}

namespace {

// The refusal of the command's SAM text: the run ends rather than go on
// without the realigned records, which nobody would notice.
[[noreturn]] void badSam(const std::string& program, const std::string& what) {
  throw RuntimeError(ERRFMT("Realigning failed: %s wrote bad SAM: %s\n", program.c_str(), what.c_str()));
}

std::string lineText(size_t number) { return "line " + std::to_string(number); }

}  // namespace

void readRealignHits(const std::string& sam, const std::string& program, const RealignMap& realign,
                     RealignHitMap& hits, SvCallState& state) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(sam.c_str(), "r"));
  if (!f)
    throw RuntimeError(ERRFMT("Realigning failed: cannot open the SAM output of %s: %s\n", program.c_str(),
                              std::strerror(errno)));
  HitReader reader(realign, hits, state);
  // getline may reallocate the buffer, so it is freed through the destructor, which also runs when
  // badSam throws.
  struct LineBuffer {
    char* data = nullptr;
    size_t cap = 0;
    ~LineBuffer() { std::free(data); }
  } line;
  ssize_t n;
  size_t number = 0;
  bool header = false;
  while ((n = getline(&line.data, &line.cap, f.get())) >= 0) {
    ++number;
    char* buf = line.data;
    // Every writer ends its lines; a last line without one was cut short.
    if (n == 0 || buf[n - 1] != '\n') badSam(program, lineText(number) + " is cut short (no line end)");
    buf[--n] = '\0';
    if (buf[0] == '@') {
      header = true;
      continue;
    }
    // A header without records is accepted and simply yields no hits; records without a header are
    // not.
    if (!header) badSam(program, "no header before " + lineText(number));
    const std::vector<char*> fields = splitFields(buf, '\t');
    if (fields.size() < kSamFields)
      badSam(program, lineText(number) + " has " + std::to_string(fields.size()) + " fields, not 11 or more");
    int64_t flag = 0, pos = 0, mapq = 0;
    const struct {
      const char* name;
      const char* text;
      int64_t hi;
      int64_t* out;
    } numbers[] = {
        {"FLAG", fields[1], 65535, &flag}, {"POS", fields[3], INT32_MAX, &pos}, {"MAPQ", fields[4], 255, &mapq}};
    for (const auto& v : numbers)
      if (!readInt(v.text, 0, v.hi, *v.out))
        badSam(program, lineText(number) + ": " + v.name + " '" + v.text + "' is not a whole number in 0.." +
                            std::to_string(v.hi));
    const std::string seq = fields[9], qual = fields[10];
    if (seq != "*" && qual != "*" && seq.size() != qual.size())
      badSam(program, lineText(number) + ": QUAL has " + std::to_string(qual.size()) + " characters, SEQ " +
                          std::to_string(seq.size()));
    // Unmapped reads are skipped only after the checks above, so a malformed unmapped line still
    // ends the run. Secondary and supplementary hits are not filtered, so one read may be applied
    // several times.
    if (flag & 0x4) continue;
    ProbeHit h;
    const std::string name = fields[0];
    if (!splitProbeName(name, h.name)) badSam(program, lineText(number) + ": read name " + name + " was never sent");
    h.code = realignPrefixCode(h.name.prefix);
    if (h.code < 0) {
      std::fprintf(stderr, "Unrecognized SV prefix: %s\n", h.name.prefix.c_str());
      continue;
    }
    h.rname = fields[2];
    h.pos = pos;
    h.mapq = mapq;
    h.reverse = (flag & 0x10) != 0;
    if (!reader.apply(h)) badSam(program, lineText(number) + ": read name " + name + " was never sent");
  }
  // getline returns -1 both at the end and on an error; testing this before the header keeps a
  // read error from being reported as a missing header.
  if (std::ferror(f.get()))
    throw RuntimeError(ERRFMT("Realigning failed: cannot read the SAM output of %s: %s\n", program.c_str(),
                              std::strerror(errno)));
  if (!header) badSam(program, "no header");
}

void realignCandidates(SvCallState& state, const RealignSettings& s) {
  RealignMap realign = selectRealignBreakends(state);
  RealignHitMap hits;
  const std::string fastq = s.tempPrefix + ".fq", sam = s.tempPrefix + ".sam";
  // Set up before the first file is opened, so a throw from any later step still removes both.
  TempFiles cleanup{{fastq, sam}};
  writeRealignFastq(fastq, realign, hits, s.clipRule, state);
  runRealignCommand(s, fastq, sam);
  // front() relies on runRealignCommand having already refused an empty command.
  readRealignHits(sam, splitCommandWords(s.command).front(), realign, hits, state);
  writeListImprecise(state.IS, "INV", state);
  writeListImprecise(state.ID, "INV", state);
  writeJoinedImprecise(state.DS, state);
  writeJoinedImprecise(state.DD, state);
  emitRealignedClips(realign, hits, s.fus, state);
}
