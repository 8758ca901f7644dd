#pragma once
// The interface of the local assemblers the active-region callers build one
// per region: a read list and the reference haplotype in, the reference and
// the assembled haplotypes with their CIGARs out.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "assembly/assembly_result_set.h"
#include "assembly/graph/graph.h"
#include "assembly/graph/kmer_dictionary.h"
#include "assembly/local/kmer_path_graph.h"

class Logger;
struct ReadClip;

// The outcome of one graph attempt.
struct AssemblyResult {
  enum AssemblyStatus : int { FAILED = 0, REFERENCE_ONLY = 1, HAS_VARIATION = 2 };

  AssemblyStatus status = FAILED;
  std::unique_ptr<GRAPH::SeqStringGraph> graph;  // the sequence graph of the read-threading assembler
  std::unique_ptr<GRAPH::KmerPathGraph> pathGraph;  // the final graph of the multi-k-mer assembler
  std::unique_ptr<std::vector<HaplotypeInfo>> fragments;

  AssemblyResult() = default;
  AssemblyResult(AssemblyStatus s, std::unique_ptr<GRAPH::SeqStringGraph> g);
};

class AssemblerBase {
 public:
  struct HapCoverInfo {
    int hapIndex = 0;
    int totalCover = 0;
    int initialUniqueCover = 0;
    int uniqueCover = 0;
    int accumulatedCover = 0;
  };

  AssemblerBase() = default;
  AssemblerBase(const AssemblerBase&) = delete;
  AssemblerBase& operator=(const AssemblerBase&) = delete;
  virtual ~AssemblerBase() = default;

  // Fills resultSet (passed empty): the reference first, then the
  // assembled haplotypes.
  virtual void runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHaplotype,
                                AssemblyResultSet& resultSet) = 0;

  // Orders the haplotypes from most to least useful by the read-list
  // weight each explains that no more useful one does: a greedy elimination
  // drops the one with the least unique weight first, and the reverse of
  // that order is the output.
  static void evaluateHaps(const GRAPH::ReadSequenceList& list, const std::vector<const char*>& haplotypeBases,
                           std::vector<HapCoverInfo>& out);

  // Debug dump of a graph: to `path` in debug mode, and to standard error
  // after "C <path>" with the debug-flag bit of value 4. A file that cannot
  // be written is skipped.
  void dumpGraph(const GRAPH::SeqStringGraph& g, const char* path) const;
  void dumpGraph(const GRAPH::SeqKmerGraph& g, const char* path) const;
  bool dumping() const { return debug || (debugFlags & 4); }

  bool debug = false;
  int debugFlags = 0;
  int minBaseQuality = 10;
  int pruneFactor = 2;
  int maxPruneFactor = 15;

 protected:
  // Fills a new read list (the caller's) from the reference, the given
  // alleles and the read clips, in the caller's order; `minLength` is the
  // smallest k-mer size.
  GRAPH::ReadSequenceList* fillReadSequenceList(std::vector<ReadClip>& clips, const Haplotype& refHaplotype,
                                                const std::vector<Haplotype*>& givenAlleles, FILE* debugFile,
                                                int minLength);
  // Hooks of the read list: extra debug lines after the header, and a
  // rewrite of a clip's qualities into the scratch buffer (whose start
  // stands for the clip's first offset); true when the buffer was filled.
  virtual void readListDebugHeader(FILE*, const Haplotype&) const {}
  virtual bool maskClipQualities(const ReadClip&, const Haplotype&, std::vector<char>&) const { return false; }

 private:
  template <class G>
  void dumpAny(const G& g, const char* path) const;
};

// The process-wide timer `name` with double quotes around it (part of the
// name), looked up once per call site.
#define QM_ASSEMBLY_TIMER(name)                            \
  ([]() {                                                  \
    static TimerStat* const t = get_timer("\"" name "\""); \
    return t;                                              \
  }())

// The logger of the assemblers ("HCAssembler").
const Logger& assembler_logger();

// A debug file name made safe to create in the working directory: the
// contig part comes from the reference, so path separators become "_".
std::string graph_dump_name(const char* text);
