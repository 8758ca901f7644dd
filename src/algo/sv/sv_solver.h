#pragma once
// The breakend solver: reads a VCF of single breakends, each carrying the
// haplotype that continues past its junction (INFO BNDHAP), pairs the
// breakends whose haplotypes overlap in reverse complement (the two sides of
// one novel junction), and writes the same VCF again with every paired
// allele rewritten as a mate breakend, plus CIPOS and BNDOVL. It uses no
// reads: all its work happens in finish.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"

class VCFCache;
class VCFHeader;
struct VCFEvent;

class SVSolver : public Algo {
 public:
  class Engine;
  struct Adjacency;

  // One single-breakend ALT allele of one input record. The map key is
  // (contig, start, end, altIndex); the other fields ride along.
  struct Breakend {
    std::string contig;
    uint32_t start = 0;  // 0-based start of the record
    uint32_t end = 0;    // 0-based exclusive end of the record
    std::string alt;     // the allele text: t. or .t with any inserted bases beside the '.'
    // Inserted bases first, then the haplotype, read away from the junction.
    std::string hap;
    std::string cigar;  // the alignment text after '|' in BNDHAP; empty when none
    int32_t altIndex = 0;
    int32_t side = 0;  // 1 for t. (the joined piece follows the reference base), 0 for .t
    int32_t support = -1;

    // Number of inserted bases of the allele.
    int inserted() const { return static_cast<int>(alt.size()) - 2; }
    // 'R' for side 1, 'L' for side 0.
    char sideLetter() const { return side ? 'R' : 'L'; }
    // Reference offset reached n haplotype bases past the junction, walked
    // along the CIGAR away from the junction (its first element skipped);
    // negative for side 1. 0 without CIGAR text or with a single element.
    int32_t refOffset(int32_t n) const;
    bool operator<(const Breakend& o) const;
  };

  // One candidate pairing of b1 (the breakend the search ran for) with b2
  // (b1 itself or a later key).
  struct Adjacency {
    int32_t overlap = 0;  // bases over which b1's reversed haplotype and b2's agree
    int32_t shift = 0;    // > 0: the haplotypes share bases beyond both inserted parts
    int32_t offset1 = 0;  // reference offset of b1 at shift bases (0 when shift <= 0)
    int32_t offset2 = 0;
    const Breakend* b1 = nullptr;
    const Breakend* b2 = nullptr;
  };

  using BreakendMap = std::map<Breakend, Adjacency*>;

  SVSolver(AlgoContext* ctx, int argc, char** argv);
  ~SVSolver() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // The three steps of finish.
  void load();
  void solve();
  void save();
  // Appends the candidates of every b1 in [first, last) against every b2
  // from b1 to the end of the map (after prepareSearch, which solve runs).
  void solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                  BreakendMap::const_iterator last) const;
  // A text of at least repeatMinCopies copies of a unit of up to
  // repeatMaxUnit bases covering repeatMinLength bases from its start.
  bool isTandemRepeat(const std::string& text) const;
  // The new ALT of `self`, paired through a, in VCF breakend notation.
  static std::string mateAlt(const Adjacency& a, const Breakend& self);
  // Reversed, upper-cased and complemented over the IUPAC codes; other
  // characters become N.
  static std::string revCompIupac(const std::string& s);
  static char compIupac(char c);

  int64_t repeatMinCopies = 3;
  int64_t repeatMinLength = 20;
  int64_t repeatMaxUnit = 6;
  int64_t min_support = 2;
  int64_t min_match = 20;
  int64_t maxSeedLen = 20;
  int64_t max_insertion = 30;
  int64_t max_overlap = 50;
  int64_t chunkSize = 100;
  bool dump_matches = false;
  std::string inputPath;
  std::string outputPath;
  BreakendMap breakends;
  std::vector<Adjacency> adjacencies;

 private:
  void parseOptions(int argc, char** argv);
  // The input's contigs in its index's order, each with the length its
  // header gives or, where the header has no line of it, the reference's
  // (`unlisted` gets those, when given); a contig that holds records and
  // that neither lists ends the run.
  std::vector<Contig> inputContigs(VCFCache& cache, const VCFHeader& header, std::vector<Contig>* unlisted) const;
  // Calls fn(record) for every record of the input on `contigs`
  // (inputContigs), contig by contig and in file order within a contig,
  // each once.
  template <class Fn>
  void forEachRecord(VCFCache& cache, const std::vector<Contig>& contigs, Fn&& fn);
  // The breakend alleles of one record, before their haplotypes and support.
  void loadRecord(const VCFEvent& ev, int nsamples);

  // Fills the search tables from the map; solveChunk reads them.
  void prepareSearch();

  std::unique_ptr<VCFCache> input_;  // opened by the constructor, so a bad input fails before the run
  // The search over all later breakends, flattened for the chunk jobs: the
  // breakends in map order, and for each a 512-bit mask of the k-mers of the
  // part of its haplotype any seed may be found in, so that most pairs are
  // passed over after one test. Word w of breakend r is kmerMasks_[w * n + r],
  // so that one word of every breakend lies in one run of memory.
  std::vector<const Breakend*> ranked_;
  std::vector<uint64_t> kmerMasks_;
  std::map<const Breakend*, size_t> rank_;
};

class SVSolver::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, Algo& algo) : Algo::Engine(ctx, algo) {}
  void exec(Locus, Locus stepEnd) override { begin = stepEnd; }
  std::unique_ptr<Algo::Result> done() override { return std::make_unique<Algo::Result>(); }
};
