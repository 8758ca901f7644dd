#pragma once
// The later stages of the somatic SV caller, run once after the first
// stage has written its sorted evidence files: load the breakends, merge
// duplicates, pair them into SVs by the enabled types, write every call to
// an unsorted VCF and sort that into the output. Plus the run values it
// derives from the parameters, each its own function so that the rules
// can be checked without a run.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/tnsv.h"

class FAHandle;
class ReadCache;
class thread_coop;

// MaxSVSize when given, else 2,147,483,647 (syn mode 0) or 1,000,000.
uint32_t effectiveMaxSvSize(const TNsv::OncoSVAlgoParam& p);
// min_mapQ when given, else -1 in syn mode and 6 without.
float svMapqThreshold(const TNsv::OncoSVAlgoParam& p);
// Breakends whose support is above `threshold`.
uint64_t countSupportAbove(const BreakendTable& table, int threshold);
// From the count of breakends with support above 3: 3, 5 (> 100,000),
// 7 (> 1,000,000), 10 (> 1,500,000), 12 (> 1,800,000).
int adaptiveReadSupport(uint64_t n);
// min_read_support when -999 or more (set), else the adaptive value.
int effectiveReadSupport(int32_t minReadSupport, int adaptive);
// The seed length: minMatchLen + 3 rounded down to a multiple of 4, at most 20.
int svSeedLength(uint32_t minMatchLen);
// The clustering bounds handed to the read-pair stage: (20, 5) above
// 1,000,000 breakends, else (10, 2).
std::pair<int, int> clusteringBounds(uint64_t n);

// The breakends of the second stage by contig: those with both flanks long
// enough get their junction k-mer slot, and those also above the read
// support their k-mer and a place here.
using SeedTable = std::map<std::string, std::vector<PointMtStruct*>>;
struct SeedTableInfo {
  uint64_t count = 0;     // breakends filed
  uint32_t bufWords = 0;  // largest word count of a filed breakend's sequence
};
SeedTableInfo buildSeedTable(BreakendTable& table, uint32_t minMatchLen, int k, int readSupport, SeedTable& seeds);

// Runs job(0) ... job(count - 1): with a pool each is submitted and the
// calling thread helps run queued work; every job is waited for, in order,
// before the first failure (in job order) is rethrown. Without a pool the
// jobs run inline in order and the first failure leaves at once.
void runPairingJobs(thread_coop* pool, size_t count, const std::function<void(size_t)>& job);

// The insertion candidates: adjacent opposite-side breakends within 10
// bases, both above the read support, the L one with lenBefore >= 20;
// filed under contig and the first one's index.
std::map<std::string, std::map<unsigned, std::vector<BNDIndex>>> collectInsertionCandidates(
    BreakendTable& table, const std::map<std::string, int>& contigIndex, const GroupTable& groups,
    int readSupport);

// Closes the SV file, reporting a write error met earlier or a failed
// close as RuntimeError "Error: Failed to close file <path>: <reason>".
void closeSvFile(const std::string& path, FILE* f);

// samples: [0] normal (empty: tumour only), [1] tumour. The caller owns
// every argument and relies only on the file at outputPath.
void DetectSVs(const std::string& algoName, thread_coop* pool, const char* dataFilePath, const char* mateFilePath,
               const char* outputPath, const TNsv::OncoSVAlgoParam& param, const std::string* samples,
               const char* mapCommand, const char* referencePath, const char* mapTempPrefix,
               const std::vector<std::string>& pileupNames, const std::vector<Contig>* contigs, bool debug,
               FAHandle* reference, const ReadCache* reads, int tumorIndex,
               const TNsv::OncoSVAlgoParam& stageParam, const std::string& tempDir);
