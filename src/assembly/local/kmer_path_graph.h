#pragma once
// The path-compressed k-mer graph of the multi-k-mer assembler: vertices
// are the branching k-mers, edges carry the unbranched bases between two of
// them (both end k-mers included). Records are never removed, only marked,
// so ids stay valid while a graph is rewritten for the next k-mer size.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "assembly/graph/kmer_dictionary.h"

// A candidate haplotype before alignment: a path of the k-mer path graph or
// of a sequence graph.
struct HaplotypeInfo {
  double score = 0;
  std::string bases;
  bool isRef = false;
  bool startsAtSource = false;  // begins at a reference k-mer flagged as the unique source
  bool endsAtSink = false;      // ends at a reference k-mer flagged as the unique sink

  bool complete() const { return startsAtSource && endsAtSink; }
};

// "bases=%s,%s%s%s,score=%d*.00000001", the trace form of a candidate.
std::string haplotype_info_text(const HaplotypeInfo& h);

namespace GRAPH {

// Where a k-mer occurs: bases [pos, pos + k) of a sequence of the region's
// read list (which outlives the graph).
struct KmerOccurrence {
  const ReadSequence* seq;
  int pos;
};

struct OccurrenceList {
  int kmer_size = 0;
  std::vector<KmerOccurrence> occurrences;
};

class KmerPathGraph {
 public:
  struct KmerRecord {
    std::vector<int> in_edges;
    std::vector<int> out_edges;
    int ref_list = -1;     // occurrences in the reference
    int second_list = -1;  // occurrences in the reads
    bool is_ref = false;
    bool not_valid = false;
    bool unique_source = false;  // "S": the reference starts here, once
    bool unique_sink = false;    // "E": the reference ends here, once
    uint8_t visit = 0;           // 0 unvisited, 1 in progress, 2 finished
    int16_t refidx = -1;         // first reference position
  };
  struct EdgeRecord {
    std::string bases;
    int start_kmer_id = -1;
    int end_kmer_id = -1;
    bool is_ref = false;
    bool not_valid = false;
    bool in_loop = false;
  };

  // Reference windows longer than this cannot be placed by `refidx`.
  static constexpr int kMaxReferenceLength = 32767;

  KmerPathGraph() = default;
  KmerPathGraph(const KmerPathGraph&) = delete;
  KmerPathGraph& operator=(const KmerPathGraph&) = delete;
  virtual ~KmerPathGraph() = default;

  // Empties the graph for k-mer size k; every occurrence list becomes free
  // for reuse.
  void reset(int k);
  int addKmer();
  // Appends an edge; `seq` is moved in (the caller's string is left empty).
  int addPath(int start_kmer_id, int end_kmer_id, std::string& seq, bool isRef);
  // An emptied occurrence list for size k, recycled when one is free.
  int takeOccurrenceList(int k);

  void set_refidx_start_end();
  void mergePassThroughKmers();
  bool hasLoop();
  bool hasLongIndel(int tolerance);
  void dump(FILE* out) const;
  // Every chain from a k-mer without in-edges to one without out-edges.
  void enumerateHaplotypes(std::vector<HaplotypeInfo>& out, bool trace);

  int validKmerCount() const;
  int validEdgeCount() const;

  int kmer_size = 0;
  int ref_source = -1;
  int ref_sink = -1;
  std::deque<KmerRecord> kmers;
  std::deque<EdgeRecord> edges;
  std::deque<OccurrenceList> occurrence_lists;

 private:
  bool longIndelFrom(int v, int tolerance);
  const std::vector<HaplotypeInfo>& expand(int v, std::vector<std::vector<HaplotypeInfo>>& memo,
                                           std::vector<uint8_t>& state, bool trace);

  int reuse_ = -1;  // last occurrence list free for reuse
};

}  // namespace GRAPH
