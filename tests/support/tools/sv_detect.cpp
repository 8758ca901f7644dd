// Runs the SV detection stages on a stand-alone TNsv run's evidence files,
// with the arguments Kelsomir hands them, so that tests, the harness and
// benchmarks can drive the SV chain on given evidence, without Kelsomir's
// small-variant calling.
//   sv_detect -r REF -i BAM [-i BAM] --tumor_sample NAME [--normal_sample NAME]
//             --data DATA.vcf.gz --mate MATE.vcf.gz [-t N] [--syn_mode]
//             [--svtype LIST] [--pairend_mode N] [--min_read_support N]
//             [--MinSVSize N] [--MaxSVSize N] [--sv_map_cmd CMD] [--sv_debug]
//             [--timers] OUT.vcf.gz
// --timers writes the named timers to standard error at the end, as the
// driver reports them, for the benchmarks' stage shares.
// -t 0 runs without a pool; the default is one worker per processor.
// Status 0; 1 for bad options; 255 when the detection throws (its text on
// standard error).
#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/sv/detect_svs.h"
#include "algo/sv/tnsv.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "sam/bam_handle.h"
#include "sam/read_header.h"

namespace {

const char kUsage[] =
    "usage: sv_detect -r REF -i BAM [-i BAM] --tumor_sample NAME [--normal_sample NAME] --data DATA.vcf.gz\n"
    "       --mate MATE.vcf.gz [-t N] [--syn_mode] [--svtype LIST] [--pairend_mode N] [--min_read_support N]\n"
    "       [--MinSVSize N] [--MaxSVSize N] [--sv_map_cmd CMD] [--sv_debug] [--timers] OUT.vcf.gz\n";

struct Options {
  std::string reference, tumor, normal, data, mate, mapCommand, output;
  std::vector<std::string> inputs;
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  bool debug = false;
  bool timers = false;
  TNsv::OncoSVAlgoParam param;
};

enum : int {
  kTumor = 256, kNormal, kData, kMate, kSyn, kSvType, kPairend, kMinSupport, kMinSize, kMaxSize, kMapCmd, kDebug,
  kTimers
};

bool number(const char* text, int64_t lo, int64_t hi, int64_t& out) {
  if (parse_integer(text, 10, lo, hi, &out) == 0) return true;
  std::fprintf(stderr, "sv_detect: bad number %s\n", text);
  return false;
}

bool parse(int argc, char** argv, Options& o) {
  const option longs[] = {{"tumor_sample", required_argument, nullptr, kTumor},
                          {"normal_sample", required_argument, nullptr, kNormal},
                          {"data", required_argument, nullptr, kData},
                          {"mate", required_argument, nullptr, kMate},
                          {"syn_mode", no_argument, nullptr, kSyn},
                          {"svtype", required_argument, nullptr, kSvType},
                          {"pairend_mode", required_argument, nullptr, kPairend},
                          {"min_read_support", required_argument, nullptr, kMinSupport},
                          {"MinSVSize", required_argument, nullptr, kMinSize},
                          {"MaxSVSize", required_argument, nullptr, kMaxSize},
                          {"sv_map_cmd", required_argument, nullptr, kMapCmd},
                          {"sv_debug", no_argument, nullptr, kDebug},
                          {"timers", no_argument, nullptr, kTimers},
                          {nullptr, 0, nullptr, 0}};
  int c;
  int64_t v = 0;
  while ((c = getopt_long(argc, argv, "r:i:t:", longs, nullptr)) != -1) {
    switch (c) {
      case 'r': o.reference = optarg; break;
      case 'i': o.inputs.push_back(optarg); break;
      case 't':
        if (!number(optarg, 0, kMaxPoolThreads, v)) return false;
        o.threads = static_cast<int>(v);
        break;
      case kTumor: o.tumor = optarg; break;
      case kNormal: o.normal = optarg; break;
      case kData: o.data = optarg; break;
      case kMate: o.mate = optarg; break;
      case kSyn: o.param.syn_mode = 1; break;
      case kSvType: o.param.sv_type = optarg; break;
      case kPairend:
        if (!number(optarg, 0, INT32_MAX, v)) return false;
        o.param.pairend_mode = static_cast<int32_t>(v);
        break;
      case kMinSupport:
        if (!number(optarg, INT32_MIN, INT32_MAX, v)) return false;
        o.param.min_read_support = static_cast<int32_t>(v);
        break;
      case kMinSize:
        if (!number(optarg, 0, UINT32_MAX, v)) return false;
        o.param.MinSVSize = static_cast<uint32_t>(v);
        o.param.MinSVSize_given = 1;
        break;
      case kMaxSize:
        if (!number(optarg, 0, UINT32_MAX, v)) return false;
        o.param.MaxSVSize = static_cast<uint32_t>(v);
        o.param.MaxSVSize_given = 1;
        break;
      case kMapCmd: o.mapCommand = optarg; break;
      case kDebug: o.debug = true; break;
      case kTimers: o.timers = true; break;
      default: return false;
    }
  }
  if (optind + 1 != argc) return false;
  o.output = argv[optind];
  return !o.reference.empty() && !o.inputs.empty() && !o.tumor.empty() && !o.data.empty() && !o.mate.empty();
}

struct TempDirectory {
  TempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sv_detect.XXXXXX";
    if (!mkdtemp(pattern.data())) throw RuntimeError("sv_detect: cannot make a temporary directory");
    path = pattern;
  }
  ~TempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

int run(const Options& o) {
  FAHandle reference(o.reference.c_str());
  std::vector<std::unique_ptr<BAMHandle>> bams;
  std::vector<BAMHandle*> handles;
  for (const std::string& path : o.inputs) {
    bams.push_back(BAMHandle::open(path.c_str(), &reference, true));
    handles.push_back(bams.back().get());
  }
  ReadCache reads(handles);
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  reference.getContigs(contigs, ids);
  int32_t tumorIndex = -1, normalIndex = -1;
  static const std::vector<ReadGroupInfo> kNoGroups;
  const ReadHeader* header = reads.header();
  tnsv_find_samples("sv_detect", header ? header->readGroups : kNoGroups, o.tumor, o.normal, tumorIndex,
                    normalIndex);
  TempDirectory temp;
  std::unique_ptr<thread_coop> pool;
  if (o.threads > 0) {
    pool = std::make_unique<thread_coop>(8);
    for (int i = 0; i < o.threads; ++i) pool->start_worker([] {});
  }
  // normal, tumour, output, data, mate: the caller's five names.
  const std::string samples[5] = {o.normal, o.tumor, o.output, o.data, o.mate};
  const std::string mapPrefix = o.output + "_map_tmp";
  try {
    DetectSVs("sv_detect", pool.get(), o.data.c_str(), o.mate.c_str(), o.output.c_str(), o.param, samples,
              o.mapCommand.empty() ? nullptr : o.mapCommand.c_str(), o.reference.c_str(), mapPrefix.c_str(), {},
              &contigs, o.debug, &reference, &reads, tumorIndex, o.param, temp.path);
  } catch (...) {
    if (pool) pool->shutdown();
    throw;
  }
  if (pool) pool->shutdown();
  if (o.timers) print_timers(std::cerr, false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  try {
    return run(o);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    std::fputs(text.c_str(), stderr);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    return 255;
  }
}
