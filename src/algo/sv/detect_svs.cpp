/*
 * Runs the structural variant search from the loaded breakends to the sorted output file.
 * DetectSVs loads the tables, then lets the stages work on them in turn: clip joins, fusion
 * pairing, insertions, read-pair clusters and realignment, each subject to its own switch. The
 * stages share the breakend and group tables and write to one unsorted file, which is sorted at
 * the end and removed. Later stages hold pointers into the tables and windows of earlier ones, so
 * the order of declarations and calls matters. The small functions before it derive thresholds
 * from the parameters and the number of supported breakends.
 */
#include "algo/sv/detect_svs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <iostream>
#include <sstream>

#include "algo/sv/bnd_pairing.h"
#include "algo/sv/breakend_load.h"
#include "algo/sv/del_dup_candidates.h"
#include "algo/sv/interval_groups.h"
#include "algo/sv/inversion.h"
#include "algo/sv/packed_seq.h"
#include "algo/sv/read_pair_cluster.h"
#include "algo/sv/realign.h"
#include "algo/sv/sv_records.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/sysinfo.h"
#include "base/timer.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_sorter.h"

namespace {

// Breakends whose support counts towards the adaptive read support.
constexpr int kCountedSupport = 3;
// Flanks a breakend needs on both sides to seed the second stage.
constexpr int kMinSeedFlank = 10;
// Adjacent opposite clips at most this far apart make an insertion.
constexpr uint32_t kInsertionGap = 10;
// Applies to the clip of the 'L' breakend only; 20 letters are enough.
constexpr int kMinInsertionClip = 20;
// Matched bases a paired junction needs on each side of its k-mer centre.
constexpr unsigned kMinPairExtension = 10;
// How far an R junction's read-pair window reaches beyond its 500 bases.
constexpr int kExtraReach = 100;
// The score at which a resolved call passes and marks its junctions.
constexpr double kCallScore = 30.0;
// The read-pair stage: reads walked in steps of 1000 bases, one job per
// million; a clip pair may shift by up to 60 bases; R and L ends of an
// insertion at most 10 apart; discordant clusters within 300 bases of a
// call are written.
constexpr Locus kReadPairStep = 1000;
constexpr Locus kReadPairWindow = 1000000;
constexpr int kMaxClipShift = 60;
constexpr int kInsertionPairDist = 10;
constexpr unsigned kDiscordantMargin = 300;

// Frees the second stage's pair objects however the run ends.
class PairMapOwner {
 public:
  // Holds a reference, so the map has to outlive this object; DetectSVs declares it after the
  // stage that has the map.
  explicit PairMapOwner(BreakendPairMap& pairs) : pairs_(pairs) {}
  ~PairMapOwner() { deleteBreakendPairs(pairs_); }
  PairMapOwner(const PairMapOwner&) = delete;
  PairMapOwner& operator=(const PairMapOwner&) = delete;

 private:
  BreakendPairMap& pairs_;
};

// The shift by 20 bits turns bytes into MiB, so 3 GiB prints as 3072.
std::string memoryLine() {
  std::ostringstream s;
  s << "Current mem: " << (current_rss_bytes() >> 20) << "; peak mem: " << (peak_rss_bytes() >> 20) << "\n";
  return s.str();
}

// Wall-clock seconds since the last mark; each reading sets a new mark.
class ElapsedMark {
 public:
  ElapsedMark() : mark_(wall_time_seconds()) {}
  double take() {
    const double now = wall_time_seconds();
    const double d = now - mark_;
    mark_ = now;
    return d;
  }

 private:
  double mark_;
};

// Prints whether or not debug is set, so callers test it where needed. The flush brings out
// progress texts that end without a newline.
void debugPrint(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The parameter lines of the debug output; the input list (values as
// given, with samples and sv_type) or the final one (values in force).
struct ParamLines {
  const TNsv::OncoSVAlgoParam& p;
  float mapq;
  uint32_t maxSvSize;
  int32_t minReadSupport;
};

std::string paramLines(const ParamLines& v, const std::string* samples, bool input) {
  const TNsv::OncoSVAlgoParam& p = v.p;
  std::ostringstream s;
  s << "\tsyn_mode=" << p.syn_mode << "\n\tpairend_mode=" << p.pairend_mode << "\n";
  if (input) s << "\tsv_type=" << p.sv_type << "\n";
  if (input)
    s << "\tmin_mapQ=" << p.min_mapQ << "\n";
  else
    s << "\tmin_mapQ=" << v.mapq << "\n";
  if (input) s << "\tNormal sample=" << samples[0] << "\n\tTumor_sample=" << samples[1] << "\n";
  s << "\tgaptolinit=" << p.gaptolinit << "\n\tMinSVSize=" << p.MinSVSize << "\n\tMaxSVSize=" << v.maxSvSize
    << "\n\tMinMutLen=" << p.MinMutLen << "\n\tMinReadSupport=" << p.MinReadSupport
    << "\n\tInitMinMutLen=" << p.InitMinMutLen << "\n\tInitMinReadSupport=" << p.InitMinReadSupport
    << "\n\tminMatchLen=" << p.minMatchLen << "\n\tMaxGap=" << p.MaxGap << "\n\tMinGap=" << p.MinGap
    << "\n\tisize_margin=" << p.isize_margin << "\n\tminReadPairSupport=" << p.minReadPairSupport
    << "\n\tmin_read_support=" << v.minReadSupport << "\n";
  return s.str();
}

// The unsorted SV file while the stages write it: closed and removed when
// a failure leaves the call before the sort took it.
class UnsortedFile {
 public:
  // When this throws there is nothing to clean up: no file was opened, and the destructor does not
  // run for an unfinished object.
  explicit UnsortedFile(std::string path) : path_(std::move(path)) {
    file_ = std::fopen(path_.c_str(), "w");
    if (!file_)
      throw RuntimeError(ERRFMT("Failed to open file %s: %s\n", path_.c_str(), std::strerror(errno)));
  }
  ~UnsortedFile() {
    if (file_) {
      std::fclose(file_);
      std::remove(path_.c_str());
    }
  }
  UnsortedFile(const UnsortedFile&) = delete;
  UnsortedFile& operator=(const UnsortedFile&) = delete;

  FILE* get() const { return file_; }
  const std::string& path() const { return path_; }
  void close() {
    FILE* f = file_;
    // Cleared first because closeSvFile closes the stream even when it throws, and the destructor
    // would close it again. After a good close, removing the file is up to the caller.
    file_ = nullptr;
    try {
      closeSvFile(path_, f);
    } catch (...) {
      std::remove(path_.c_str());
      throw;
    }
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

}  // namespace

// Without a given size, syn_mode 0 allows up to the largest signed 32-bit value, and other modes
// stop at one million bases.
uint32_t effectiveMaxSvSize(const TNsv::OncoSVAlgoParam& p) {
  if (p.MaxSVSize_given) return p.MaxSVSize;
  return p.syn_mode == 0 ? 2147483647u : 1000000u;
}

float svMapqThreshold(const TNsv::OncoSVAlgoParam& p) {
  if (p.min_mapQ_given) return static_cast<float>(p.min_mapQ);
  return p.syn_mode != 0 ? -1.0f : 6.0f;
}

// Strictly above: with threshold 3 a breakend needs support 4 to count.
uint64_t countSupportAbove(const BreakendTable& table, int threshold) {
  uint64_t n = 0;
  for (const auto& [contig, list] : table)
    for (const PointMtStruct& b : list) n += b.support > threshold;
  return n;
}

// More supported breakends raise the bar. The tests run from the largest bound down, so the first
// hit is the right one: 100000 gives 3, 100001 gives 5, 1000000 still 5, and 1000001 gives 7.
int adaptiveReadSupport(uint64_t n) {
  if (n > 1800000) return 12;
  if (n > 1500000) return 10;
  if (n > 1000000) return 7;
  if (n >= 100001) return 5;
  return 3;
}

// Values below -999 stand for "not given"; -999 and above are used as they are, negative ones
// included.
int effectiveReadSupport(int32_t minReadSupport, int adaptive) {
  return minReadSupport >= -999 ? minReadSupport : adaptive;
}

// Rounded up to a multiple of 4 and capped at 20: 13 gives 16, 17 gives 20, and 35 gives 20.
int svSeedLength(uint32_t minMatchLen) { return minMatchLen <= 20 ? static_cast<int>((minMatchLen + 3) & ~3u) : 20; }

std::pair<int, int> clusteringBounds(uint64_t n) { return n > 1000000 ? std::make_pair(20, 5) : std::make_pair(10, 2); }

// Sets kmerOffset on every breakend but lists only those with support above readSupport. The seeds
// are pointers into table's lists, so these must not grow or be reordered while seeds is in use.
SeedTableInfo buildSeedTable(BreakendTable& table, uint32_t minMatchLen, int k, int readSupport, SeedTable& seeds) {
  SeedTableInfo info;
  for (auto& [contig, list] : table)
    for (PointMtStruct& b : list) {
      if (b.totalLength() < minMatchLen || b.lenBefore < kMinSeedFlank || b.lenAfter < kMinSeedFlank) {
        // -1 marks a breakend too short to carry a k-mer across its junction.
        b.kmerOffset = -1;
        continue;
      }
      // Centres the k-mer on the junction. svSeedLength gives at most 20, so flanks of 10 hold it:
      // lenBefore = 10 and k = 20 give offset 0, with the end 10 letters past the junction.
      b.kmerOffset = static_cast<int16_t>(b.lenBefore - k / 2);
      if (b.support <= readSupport) continue;
      b.junctionKmer = packedKmer(b.seq, b.kmerOffset, k);
      seeds[contig].push_back(&b);
      ++info.count;
      info.bufWords = std::max(info.bufWords, packedWords(b.totalLength()));
    }
  return info;
}

// Without a pool the jobs run here in order, and an exception ends the loop at once. With one, the
// failure rethrown is the first by job index, not by time.
void runPairingJobs(thread_coop* pool, size_t count, const std::function<void(size_t)>& job) {
  if (!pool) {
    for (size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::vector<std::future<void>> done;
  done.reserve(count);
  // job can be captured by reference because this function waits for the futures before it
  // returns; i has to be copied, as the loop changes it.
  for (size_t i = 0; i < count; ++i) done.push_back(pool->submit([&job, i] { job(i); }));
  thread_coop::work(pool, 0);
  // Every job ends before any failure leaves: the jobs share the caller's
  // tables, which must outlive them.
  std::exception_ptr first;
  for (std::future<void>& f : done) {
    thread_coop::help_until(pool, f);
    try {
      f.get();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Keyed by contig and by the list index of the pair's first breakend. The entries point into
// table's lists, which therefore have to stay in place as long as the result is used.
std::map<std::string, std::map<unsigned, std::vector<BNDIndex>>> collectInsertionCandidates(
    BreakendTable& table, const std::map<std::string, int>& contigIndex, const GroupTable& groups,
    int readSupport) {
  std::map<std::string, std::map<unsigned, std::vector<BNDIndex>>> found;
  for (auto& [contig, list] : table) {
    auto id = contigIndex.find(contig);
    if (id == contigIndex.end() || list.size() < 2) continue;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      if (!adjacentOppositeClips(list, i, groups, kInsertionGap)) continue;
      PointMtStruct& a = list[i];
      PointMtStruct& b = list[i + 1];
      // Either side may come first in the list, so the two are told apart by side.
      PointMtStruct& l = a.side == 'L' ? a : b;
      PointMtStruct& r = a.side == 'L' ? b : a;
      if (a.support <= readSupport || b.support <= readSupport || l.lenBefore < kMinInsertionClip) continue;
      BNDIndex c;
      c.bnd1 = &l;
      c.bnd2 = &r;
      c.contig1 = static_cast<uint32_t>(id->second);
      // The further left of r's position and the base before l's: r.pos = 105 with l.pos = 100
      // gives 99, and r.pos = 100 with l.pos = 101 gives 100.
      c.pos1 = std::min(r.pos, l.pos - 1);
      found[contig][static_cast<unsigned>(i)].push_back(std::move(c));
    }
  }
  return found;
}

void closeSvFile(const std::string& path, FILE* f) {
  // A failed write leaves only the stream's error flag, and a full disk
  // would otherwise give a truncated call set and a clean exit.
  const bool failed = std::ferror(f) != 0;
  // Closes f in every case, also when the function goes on to throw, so callers must not use or
  // close it again.
  const int closed = std::fclose(f);
  // The error flag keeps no cause, so EIO is reported when only an earlier write failed.
  const int err = closed != 0 ? errno : EIO;
  if (closed != 0 || failed)
    throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(err)));
}

// contigs must not be null, and samples needs two names, normal at 0 and tumor at 1. mapCommand,
// referencePath and mapTempPrefix may be null.
void DetectSVs(const std::string& algoName, thread_coop* pool, const char* dataFilePath, const char* mateFilePath,
               const char* outputPath, const TNsv::OncoSVAlgoParam& param, const std::string* samples,
               const char* mapCommand, const char* referencePath, const char* mapTempPrefix,
               const std::vector<std::string>& pileupNames, const std::vector<Contig>* contigs, bool debug,
               FAHandle* reference, const ReadCache* reads, int tumorIndex,
               const TNsv::OncoSVAlgoParam& stageParam, const std::string& tempDir) {
  ElapsedMark elapsed;
  const uint32_t maxSvSize = effectiveMaxSvSize(param);
  const float mapqThreshold = svMapqThreshold(param);
  if (debug)
    debugPrint("Input params: \n" + paramLines({param, 0.0f, maxSvSize, param.min_read_support}, samples, true) +
               memoryLine());

  const uint32_t types = parseSvTypeList(param.sv_type, param.syn_mode);
  debugPrint(svTypeLine(types));

  // Loading.
  BreakendTable table;
  GroupTable groups;
  WordPool words;
  std::vector<Contig> contigList = *contigs;
  VCFCache data(dataFilePath, GenomeIndex::Param());
  // With debug the contigs of the data file replace the caller's list. This has to happen before
  // buildContigIndex, which fills a list of Contig pointers.
  if (debug) contigList = data.getContigs();
  const uint64_t lines = loadBreakends(data, contigList, param.syn_mode, mapqThreshold, words, table);
  std::vector<const Contig*> ordered;
  const std::map<std::string, int> contigIndex = buildContigIndex(contigList, table, ordered);
  if (debug) debugPrint("Read " + std::to_string(lines) + " records\n");
  // Read only by the read-pair stage; opened now so that a missing file
  // fails before any work.
  VCFCache mates(mateFilePath, GenomeIndex::Param());

  // Counted before duplicates are merged. The number sets the adaptive support here and the
  // clustering bounds of the read-pair stage.
  const uint64_t counted = countSupportAbove(table, kCountedSupport);
  const int adaptive = adaptiveReadSupport(counted);
  uint64_t loaded = 0;
  for (const auto& [contig, list] : table) loaded += list.size();
  if (debug) {
    std::ostringstream s;
    s << "With default min_read_support (3), there are " << counted << " breaking points\n"
      << "With min_read_support " << adaptive << ", there are " << countSupportAbove(table, adaptive)
      << " breaking points\n"
      << "With MapQ threshold " << mapqThreshold << ", there are " << loaded << " breaking points\n"
      << memoryLine() << "\rLoad " << loaded << "." << std::string(21, ' ') << "\n";
    debugPrint(s.str());
  }

  if (param.syn_mode != 0 && !table.empty()) mergeDuplicateBreakends(table, groups, words, debug);
  if (debug) debugPrint("\rDetecting" + std::string(33, ' '));

  // Opened only after both inputs, so a failure up to here leaves no unsorted file behind.
  UnsortedFile unsorted(std::string(outputPath) + ".unsorted");
  SvVcfOut out;
  out.file = unsorted.get();
  writeSvHeader(out, param.syn_mode, samples[1], samples[0]);
  // The candidate stages share the record number, the reported sequences
  // and the candidate lists of the realignment.
  SvCallState state(out, table, groups);
  state.coverage = CoverageSources(pileupNames);
  state.minSize = param.MinSVSize;
  state.maxSize = maxSvSize;
  // Inversions go first; joinOppositeClips then passes over breakends that are no longer active.
  if (types & kSvInv) pairInversions(state, param.gaptolinit);
  // Either type runs the whole join, which writes what it finds of both.
  if (types & (kSvDel | kSvDup)) joinOppositeClips(state);

  const QualScore qualScore;
  CalledPositions called(2);
  const int readSupport = effectiveReadSupport(param.min_read_support, adaptive);
  if (debug) debugPrint("\rmin_read_support = " + std::to_string(readSupport) + std::string(16, ' ') + "\n");

  // The pairs and windows of the second stage; the read-pair stage takes
  // them over with the window span and the record number.
  SeedTable seeds;
  BndPairingStage pairing(seeds, groups, contigIndex);
  // Declared between pairing and the intervals, so on the way out the intervals go first, then the
  // pair objects, then the stage.
  PairMapOwner pairOwner(pairing.pairs);
  // Without fusions in types the windows stay empty and the span 0, and the later stages take them
  // like that.
  IntervalGroups intervals = emptyIntervalGroups();
  Locus maxSpan = 0;
  uint32_t bndCounter = 0;
  if (types & kSvFus) {
    const int k = svSeedLength(param.minMatchLen);
    const SeedTableInfo seeded = buildSeedTable(table, param.minMatchLen, k, readSupport, seeds);
    if (debug) {
      std::ostringstream s;
      s << "Elapsed time in preparation " << elapsed.take() << " seconds; KmerSize = " << k
        << "; After setassem: " << memoryLine();
      debugPrint(s.str());
    }
    // Being static, the timer is looked up once per process. The inner block stops it before the
    // second timer starts.
    static TimerStat* const pairTimer = get_timer("BRNTrav");
    {
      TimerScope scope(pairTimer);
      BndPairingSettings& s = pairing.settings;
      s.minReadSupport = readSupport;
      s.minMatchLen = param.minMatchLen;
      s.k = static_cast<unsigned>(k);
      s.minSvSize = param.MinSVSize;
      s.maxDist = 2147483647u;
      s.minExt = kMinPairExtension;
      s.bufWords = seeded.bufWords;
      pairing.startTime = wall_time_seconds();
      pairBreakends(pool, pairing);
    }
    static TimerStat* const groupTimer = get_timer("BRNResol1");
    TimerScope scope(groupTimer);
    intervals = GenerateIntervalsFromConnectedBNDs(pairing.pairs, groups, param.pairend_mode, kExtraReach, true, 0,
                                                   qualScore, kCallScore, called, out, reference, kCallScore, maxSpan,
                                                   ordered, bndCounter);
  }

  if (debug) {
    std::ostringstream s;
    s << "Final params: \n" << paramLines({param, mapqThreshold, maxSvSize, readSupport}, samples, false)
      << "After BND pairng: " << memoryLine() << "Elapsed time in BND pairing " << elapsed.take()
      << " seconds; \n\r";
    debugPrint(s.str());
  }

  // The insertion candidates stay for the read-pair stage, whose windows
  // point into them.
  InsertionMap insertions;
  int32_t insCounter = 0;
  // Depends on syn_mode alone; no bit of types is tested.
  if (param.syn_mode == 0) {
    static TimerStat* const insTimer = get_timer("INSTrav");
    {
      TimerScope scope(insTimer);
      insertions = collectInsertionCandidates(table, contigIndex, groups, readSupport);
    }
    // This overload takes the windows as an argument, where the fusion call above returns them.
    GenerateIntervalsFromConnectedBNDs(insertions, param.pairend_mode, out, groups, called, true, intervals, qualScore,
                                       kCallScore, insCounter, kExtraReach, kCallScore, reference, maxSpan);
    if (debug) debugPrint("After INS pairng: " + memoryLine());
  }

  if (param.pairend_mode != 0) {
    if (debug) {
      std::ostringstream s;
      s << "Cluster pairs\nElapsed time before clustering " << elapsed.take()
        << " seconds; After INS pairng: " << memoryLine();
      debugPrint(s.str());
    }
    static TimerStat* const clusterTimer = get_timer("DCResolve");
    {
      TimerScope scope(clusterTimer);
      FilteredReadMap readFlags;
      // With 1200000 counted breakends the bounds are 20 and 5; up to and including one million
      // they are 10 and 2.
      const int minSeedSupport = clusteringBounds(counted).second;
      ClusterPairs(pool, mates, reads, kReadPairStep, ordered, readFlags, table, kExtraReach, (types & kSvFus) != 0,
                   true, static_cast<unsigned>(clusteringBounds(counted).first), kReadPairWindow, groups,
                   kMinPairExtension, static_cast<int>(param.isize_margin), param.MinSVSize, maxSvSize,
                   param.minMatchLen, kMaxClipShift, static_cast<unsigned>(minSeedSupport),
                   static_cast<int>(param.MinReadSupport), kInsertionPairDist, param.MinGap, param.MaxGap, false, 0,
                   qualScore, kCallScore, called, out, kCallScore, insCounter, contigIndex, reference, pairing.pairs,
                   insertions, intervals, maxSpan, kDiscordantMargin, param.minReadPairSupport, tumorIndex,
                   stageParam, bndCounter, debug);
    }
    if (debug) {
      std::ostringstream s;
      s << "Elapsed time during clustering " << elapsed.take() << " seconds; \n";
      debugPrint(s.str());
    }
  }

  // Without a map command the candidates waiting in state are taken no further.
  if (mapCommand) {
    if (debug) debugPrint("\rRealigning...   \r");
    RealignSettings realign;
    realign.command = mapCommand;
    // Null becomes an empty text first, since a std::string must not be assigned a null pointer.
    realign.reference = referencePath ? referencePath : "";
    realign.tempPrefix = mapTempPrefix ? mapTempPrefix : std::string(outputPath) + "_map_tmp";
    realign.debug = debug;
    realign.fus = (types & kSvFus) != 0;
    // Matched by position, so the order has to follow the fields of ClipReadRule.
    realign.clipRule = {param.MinMutLen, param.MinReadSupport, param.InitMinMutLen, param.InitMinReadSupport};
    realignCandidates(state, realign);
  }

  // Has to come before the sort reads the path: closing writes out the buffered records and
  // reports failed writes.
  unsorted.close();
  try {
    sortVcfFiles(algoName, contigList, {unsorted.path().c_str()}, outputPath, tempDir, nullptr, pool);
  } catch (...) {
    // The owner gave the file up in close(), so a failed sort has to remove it here.
    std::remove(unsorted.path().c_str());
    throw;
  }
  std::remove(unsorted.path().c_str());
  if (debug)
    debugPrint("\rIdentified " + std::to_string(state.counter) + " SVs" + std::string(13, ' ') + "\n" + memoryLine());
}
