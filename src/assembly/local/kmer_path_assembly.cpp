// The graph stage of the multi-k-mer assembler: thread the reads once at
// the smallest k-mer size, compress the k-mer graph into a path graph and
// grow k one base per pass.
#include <algorithm>
#include <cstdint>
#include <deque>

#include "assembly/graph/graph_util.h"
#include "assembly/graph/kmer_graph_builder.h"
#include "assembly/local/multi_kmer_assembler.h"
#include "base/errfmt.h"
#include "base/logger.h"
#include "base/timer.h"

namespace {

using GRAPH::KmerPathGraph;
using GRAPH::SeqKmerGraph;

// Sampling period of the per-pass timers.
constexpr uint32_t kPassTimerPeriod = 100;
constexpr uint64_t kPathVertex = UINT64_MAX;

// Picks the slot in the five-entry flank tables of fixupKmerPathGraph; whatever is not A, C, G or
// T shares slot 4.
inline int base_code(char c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
  }
}

// The reference ends are kept out whatever their degree, because the path graph needs a k-mer of
// its own to name as ref_source and ref_sink.
bool isPathVertex(const SeqKmerGraph& g, SeqKmerGraph::Vertex v) {
  return v->in.size() == 1 && v->out.size() == 1 && v->data.kmerIndex != g.refSourceKmerIndex &&
         v->data.kmerIndex != g.refSinkKmerIndex;
}

// False when the reference ends are missing from the compressed graph.
bool convertKmerGraphToKmerPathGraph(SeqKmerGraph& g, const GRAPH::ReadSequenceKmerGraphBuilder& builder,
                                     int factorySize, KmerPathGraph& pg) {
  std::vector<int> nodeOfKmer(static_cast<size_t>(factorySize), -1);
  int n = 0;
  std::vector<bool> isRef;
  for (auto& v : g.vertices()) {
    if (isPathVertex(g, &v)) {
      v.scratch = kPathVertex;
      continue;
    }
    v.scratch = static_cast<uint64_t>(n);
    nodeOfKmer[static_cast<size_t>(v.data.kmerIndex)] = n++;
    isRef.push_back(v.data.isRef);
  }
  if (n == 0) return false;
  pg.reset(g.kmerSize);
  for (int i = 0; i < n; i++) pg.addKmer();
  std::deque<GRAPH::KmerThreadingInfo> infos(static_cast<size_t>(2 * n));
  builder.collectKmerOccurrences(nodeOfKmer.data(), infos, n);
  for (int i = 0; i < 2 * n; i++) {
    // A graph without occurrence lists hands out ids 0, 1, 2 and so on, equal to i. The records
    // below rely on this when they take list i for the reference and n + i for the reads; recycled
    // lists would come from the back.
    int id = pg.takeOccurrenceList(g.kmerSize);
    auto& list = pg.occurrence_lists[static_cast<size_t>(id)].occurrences;
    for (const auto& o : infos[static_cast<size_t>(i)].occurrences) list.push_back({o.sequence->sequenceForKmers, o.position});
    infos[static_cast<size_t>(i)].occurrences.clear();
    infos[static_cast<size_t>(i)].occurrences.shrink_to_fit();
  }
  for (int i = 0; i < n; i++) {
    KmerPathGraph::KmerRecord& k = pg.kmers[static_cast<size_t>(i)];
    k.is_ref = isRef[static_cast<size_t>(i)];
    k.ref_list = k.is_ref ? i : -1;
    k.second_list = n + i;
  }
  auto idOf = [&](int kmerIndex) { return kmerIndex < 0 ? -1 : nodeOfKmer[static_cast<size_t>(kmerIndex)]; };
  pg.ref_source = idOf(g.refSourceKmerIndex);
  pg.ref_sink = idOf(g.refSinkKmerIndex);
  if (pg.ref_source < 0 || pg.ref_sink < 0) return false;
  for (auto& u : g.vertices()) {
    if (u.scratch == kPathVertex) continue;
    for (auto e : u.out) {
      std::string seq = SeqKmerGraph::kmerText(u);
      SeqKmerGraph::Vertex t = e->target;
      // Adds one base per step up to the next numbered vertex: with k = 3, ACG, CGT, GTA gives
      // ACGTA. The walk must end, since coming back to a chain vertex would take a second in-edge
      // there.
      for (;;) {
        seq += SeqKmerGraph::lastBase(*t);
        if (t->scratch != kPathVertex) break;
        t = t->out[0]->target;
      }
      // The flag of the first edge serves for the whole chain. A chain vertex has no other way in
      // or out and the reference ends are never chain vertices, so the reference takes all of a
      // chain or none.
      pg.addPath(static_cast<int>(u.scratch), static_cast<int>(t->scratch), seq, e->data.isRef);
    }
  }
  pg.set_refidx_start_end();
  return true;
}

// The k-mers a path of the source graph becomes in the target graph, with
// the K bases each stands for.
struct LowerPath {
  int first = -1;
  int last = -1;
};

}  // namespace

// Rewrites S, of size k, as T, of size K = k + 1. Valid edges of S give their first and last
// K-mer, k-mers of S give the links between those, and chains are merged at the end. For k = 3,
// edge ACGTA becomes ACGT and CGTA joined by ACGTA. S is used up, because its longer edge texts
// are moved into T. On false the reference has lost an end and T is incomplete.
bool fixupKmerPathGraph(KmerPathGraph& S, KmerPathGraph& T, std::vector<HaplotypeInfo>& fragments, bool grow,
                        bool debug, bool linkSingles) {
  const int k = S.kmer_size;
  const int K = k + 1;
  T.reset(K);
  if (debug) {
    fputs("prev kmerpath graph:\n", stderr);
    S.dump(stderr);
  }
  std::vector<LowerPath> lower(S.edges.size());
  std::vector<std::string> text;  // per target k-mer: the K bases it stands for
  auto newKmer = [&](bool ref, bool source, bool sink, std::string bases) {
    int id = T.addKmer();
    KmerPathGraph::KmerRecord& r = T.kmers[static_cast<size_t>(id)];
    r.is_ref = ref;
    r.unique_source = source;
    r.unique_sink = sink;
    text.push_back(std::move(bases));
    return id;
  };
  {
    TimerScope t(QM_ASSEMBLY_TIMER("kmerpath_add_lower_path"), kPassTimerPeriod);
    for (size_t pid = 0; pid < S.edges.size(); pid++) {
      KmerPathGraph::EdgeRecord& p = S.edges[pid];
      if (p.not_valid) continue;
      // The flags pass to the outermost K-mers of paths that leave the unique source or enter the
      // unique sink.
      bool fromSource = S.kmers[static_cast<size_t>(p.start_kmer_id)].unique_source;
      bool toSink = S.kmers[static_cast<size_t>(p.end_kmer_id)].unique_sink;
      LowerPath& lp = lower[pid];
      // An edge has more than k bases, so K is the shortest length; one K-mer is then both first
      // and last.
      if (static_cast<int>(p.bases.size()) == K) {
        lp.first = lp.last = newKmer(p.is_ref, fromSource, toSink, p.bases);
      } else {
        // The K-mers are cut out before addPath, which empties p.bases. For ACGTAC and K = 4 they
        // are ACGT and GTAC.
        lp.first = newKmer(p.is_ref, fromSource, false, p.bases.substr(0, static_cast<size_t>(K)));
        lp.last = newKmer(p.is_ref, false, toSink, p.bases.substr(p.bases.size() - static_cast<size_t>(K)));
        T.addPath(lp.first, lp.last, p.bases, p.is_ref);
      }
      if (p.start_kmer_id == S.ref_source) {
        if (p.is_ref) {
          T.ref_source = lp.first;
          if (p.end_kmer_id == S.ref_sink) T.ref_sink = lp.last;
        }
      } else if (p.end_kmer_id == S.ref_sink && p.is_ref) {
        T.ref_sink = lp.last;
      }
    }
  }
  if (debug) {
    fputs("After kmerpth add path:\n", stderr);
    T.dump(stderr);
  }
  {
    TimerScope t(QM_ASSEMBLY_TIMER("kmerpath_connect"), kPassTimerPeriod);
    std::vector<uint8_t> link;
    std::vector<int> inLists, outLists;
    for (size_t vid = 0; vid < S.kmers.size(); vid++) {
      const KmerPathGraph::KmerRecord& v = S.kmers[vid];
      if (v.not_valid) continue;
      const size_t nIn = v.in_edges.size(), nOut = v.out_edges.size();
      // One byte per pair of in-edge i and out-edge o, at i * nOut + o. Bit 1 means a read runs
      // through the pair, bit 2 the reference does, bit 4 the pair is joined without such
      // evidence.
      link.assign(nIn * nOut, 0);
      int inByBase[5] = {-1, -1, -1, -1, -1};
      int outByBase[5] = {-1, -1, -1, -1, -1};
      for (size_t i = 0; i < nIn; i++) {
        // The last K-mer of an in-edge is one base followed by v, so that base identifies the
        // edge; for out-edges it is the base after v. If v is GTA, CGTA files its edge under C.
        const std::string& t0 = text[static_cast<size_t>(lower[static_cast<size_t>(v.in_edges[i])].last)];
        inByBase[base_code(t0[0])] = static_cast<int>(i);
      }
      for (size_t o = 0; o < nOut; o++) {
        const std::string& t0 = text[static_cast<size_t>(lower[static_cast<size_t>(v.out_edges[o])].first)];
        outByBase[base_code(t0[static_cast<size_t>(K - 1)])] = static_cast<int>(o);
      }
      auto inKmer = [&](int i) { return lower[static_cast<size_t>(v.in_edges[static_cast<size_t>(i)])].last; };
      auto outKmer = [&](int o) { return lower[static_cast<size_t>(v.out_edges[static_cast<size_t>(o)])].first; };
      // Splits the occurrences of v by their flanking bases into the new
      // k-mers' lists; the reference also fixes the new graph's ends.
      auto split = [&](int listId, bool reference) -> bool {
        inLists.assign(nIn, -1);
        outLists.assign(nOut, -1);
        auto listFor = [&](std::vector<int>& lists, int idx) -> std::vector<GRAPH::KmerOccurrence>& {
          int& id = lists[static_cast<size_t>(idx)];
          if (id < 0) id = T.takeOccurrenceList(K);
          return T.occurrence_lists[static_cast<size_t>(id)].occurrences;
        };
        // Copied: the target's store may grow while the source's is read.
        const std::vector<GRAPH::KmerOccurrence> occ = S.occurrence_lists[static_cast<size_t>(listId)].occurrences;
        for (const GRAPH::KmerOccurrence& oc : occ) {
          const GRAPH::ReadSequence& s = *oc.seq;
          const int p = oc.pos;
          if (p < s.start || p + k > s.stop) continue;
          int i = -1, o = -1;
          // An occurrence of v at p yields up to two K-mers, one from p - 1 through an in-edge and
          // one from p through an out-edge. A flanking base without an edge yields none, so pruned
          // branches do not come back through the reads.
          if (p > s.start) {
            i = inByBase[base_code(s.bases[p - 1])];
            if (i >= 0)
              listFor(inLists, i).push_back({oc.seq, p - 1});
            else if (reference && p + k == s.stop)
              return false;
          }
          if (p + k < s.stop) {
            o = outByBase[base_code(s.bases[p + k])];
            if (o >= 0) {
              listFor(outLists, o).push_back({oc.seq, p});
              // The pair needs one sequence that covers v and both flanks, K + 1 bases in a row; a
              // single read is enough.
              if (i >= 0) link[static_cast<size_t>(i) * nOut + static_cast<size_t>(o)] |= reference ? 2 : 1;
            } else if (reference && p == s.start) {
              return false;
            }
          }
          if (!reference) continue;
          // The new reference ends are the K-mers at its first and last position. If the edge for
          // either is gone, the whole rewrite fails, as T would have no k-mer to name there.
          if (p == s.start) {
            if (o < 0) return false;
            T.ref_source = outKmer(o);
          }
          if (p + k == s.stop) {
            if (i < 0) return false;
            T.ref_sink = inKmer(i);
          }
        }
        for (size_t i = 0; i < nIn; i++)
          if (inLists[i] >= 0) {
            auto& r = T.kmers[static_cast<size_t>(inKmer(static_cast<int>(i)))];
            (reference ? r.ref_list : r.second_list) = inLists[i];
          }
        for (size_t o = 0; o < nOut; o++)
          if (outLists[o] >= 0) {
            auto& r = T.kmers[static_cast<size_t>(outKmer(static_cast<int>(o)))];
            (reference ? r.ref_list : r.second_list) = outLists[o];
          }
        return true;
      };
      if (v.is_ref && v.ref_list >= 0 && !split(v.ref_list, true)) return false;
      // The result can be ignored, since only a reference split returns false.
      if (v.second_list >= 0) split(v.second_list, false);
      // With one way in or one way out there is nothing to choose, so the pairs are joined even if
      // no read spans them. The caller turns this off while a loop or long indel remains, which
      // leaves only joins that a sequence shows.
      if (linkSingles && static_cast<int>(vid) != S.ref_source && static_cast<int>(vid) != S.ref_sink) {
        if (nIn == 1)
          for (size_t o = 0; o < nOut; o++) link[o] |= 4;
        if (nOut == 1 && nIn >= 1)
          for (size_t i = 0; i < nIn; i++) link[i * nOut] |= 4;
      }
      for (size_t i = 0; i < nIn; i++) {
        for (size_t o = 0; o < nOut; o++) {
          uint8_t l = link[i * nOut + o];
          if (!l) continue;
          int a = inKmer(static_cast<int>(i)), b = outKmer(static_cast<int>(o));
          // CGTA and GTAC give CGTAC, K + 1 bases. The text is copied because other links and the
          // sweep for isolated k-mers still read it.
          std::string seq = text[static_cast<size_t>(a)].substr(0, static_cast<size_t>(K));
          seq += text[static_cast<size_t>(b)][static_cast<size_t>(K - 1)];
          T.addPath(a, b, seq, (l & 2) != 0);
          if (debug) fprintf(stderr, "link vertex %d to %d with flag %d\n", a, b, l);
        }
      }
    }
    if (T.ref_source < 0 || T.ref_sink < 0 || T.kmers[static_cast<size_t>(T.ref_source)].not_valid ||
        T.kmers[static_cast<size_t>(T.ref_sink)].not_valid)
      return false;
    T.set_refidx_start_end();
  }
  if (debug) {
    fputs("After kmerpath add connect path:\n", stderr);
    T.dump(stderr);
  }
  TimerScope t(QM_ASSEMBLY_TIMER("kmerpath_merge"), kPassTimerPeriod);
  T.mergePassThroughKmers();
  // A K-mer without edges cannot grow any further. Its bases survive as a fragment when grow is
  // set, and the record is marked either way so that later passes skip it.
  for (size_t id = 0; id < T.kmers.size(); id++) {
    KmerPathGraph::KmerRecord& r = T.kmers[id];
    if (r.not_valid || !r.in_edges.empty() || !r.out_edges.empty()) continue;
    if (grow) {
      fragments.push_back(HaplotypeInfo{0, text[id], false, false, false});
      if (debug) fprintf(stderr, "remove iso kmer : %s\n", text[id].c_str());
    }
    r.not_valid = true;
  }
  if (debug) {
    fputs("After kmerpth merge path:\n", stderr);
    T.dump(stderr);
  }
  return true;
}

// Two graphs take turns: current holds size k - 1, spare receives size k, and the swap makes the
// result the next input while recycling its lists. Growth passes maxKmerSize while a loop or long
// indel remains, but never the reference length.
std::unique_ptr<AssemblyResult> MultiKmerAssembler::assembleKmerPathGraph(GRAPH::ReadSequenceList& list,
                                                                          const Haplotype& refHaplotype) {
  auto failed = std::make_unique<AssemblyResult>();
  const long refLen = static_cast<long>(refHaplotype.len);
  // Reference offsets of the path graph are 16-bit.
  if (refLen < maxKmerSize || maxKmerSize < minKmerSize || refLen > KmerPathGraph::kMaxReferenceLength ||
      minKmerSize < 1)
    return failed;
  const bool trace = debug || (debugFlags & 4);
  const std::string location = trace ? refHaplotype.genomeLoc.toString() : std::string();
  auto current = std::make_unique<KmerPathGraph>();
  auto spare = std::make_unique<KmerPathGraph>();
  {
    GRAPH::KMerFactory factory;
    GRAPH::IdFactory ids;
    GRAPH::ReadSequenceKmerGraphBuilder builder(factory, list, minKmerSize, false, false, 0, 1, true);
    std::unique_ptr<SeqKmerGraph> graph;
    {
      TimerScope t(QM_ASSEMBLY_TIMER("assemble_buildGraph"));
      graph = builder.buildGraphForPathGraph(ids, debugFlags);
    }
    if (!graph) return failed;
    char name[1024];
    if (dumping()) {
      snprintf(name, sizeof name, "%s-sequenceGraph.%d.0.0.raw_readthreading_graph.dot", location.c_str(), minKmerSize);
      dumpGraph(*graph, name);
    }
    {
      TimerScope t(QM_ASSEMBLY_TIMER("assemble_kg_op1"));
      if (pruneFactor > 0) {
        GRAPH::KmerGraphUtil::clearEdgeColors(*graph);
        GRAPH::KmerGraphUtil::markKeptChains(*graph, pruneFactor);
        // Edges not BLACK after the marking are dropped. The iterator moves on first, because
        // remove_edge takes away the edge it stood on.
        for (auto it = graph->edges().begin(); it != graph->edges().end();) {
          auto e = &*it;
          ++it;
          if (e->color != GRAPH::BLACK) graph->remove_edge(e);
        }
        GRAPH::KmerGraphUtil::removeSingletonOrphanVertices(*graph);
      }
    }
    int nonPath = 0;
    for (auto& v : graph->vertices()) nonPath += !isPathVertex(*graph, &v);
    if (dumping()) {
      snprintf(name, sizeof name, "%s-sequenceGraph.%d.0.0.pruneLowWeightChains_%d_%d.dot", location.c_str(),
               minKmerSize, pruneFactor, nonPath);
      dumpGraph(*graph, name);
    }
    if (nonPath > maxNonPathVertices) {
      assembler_logger().logf(Logger::WARN, QM_FMT("failed to assemble %s due to big non_path_vertex_num %d\n"),
                              refHaplotype.genomeLoc.toString().c_str(), nonPath);
      return failed;
    }
    TimerScope t(QM_ASSEMBLY_TIMER("assemble_convert_kmergarph"));
    if (!convertKmerGraphToKmerPathGraph(*graph, builder, factory.size(), *current)) return failed;
    if (trace) {
      fputs("Converted ", stderr);
      current->dump(stderr);
    }
  }
  auto fragments = std::make_unique<std::vector<HaplotypeInfo>>();
  // Starting as pending forces a loop test in the first pass. Once a pass finds neither a loop nor
  // a long indel, both flags stay false and the tests are not repeated.
  bool loopPending = true, indelPending = false;
  int topChange = 0;
  auto finish = [&](AssemblyResult::AssemblyStatus status, std::unique_ptr<KmerPathGraph> g) {
    auto r = std::make_unique<AssemblyResult>();
    r->status = status;
    r->pathGraph = std::move(g);
    r->fragments = std::move(fragments);
    return r;
  };
  for (int k = minKmerSize;;) {
    k++;
    if (k > maxKmerSize && !loopPending && !indelPending) return finish(AssemblyResult::HAS_VARIATION, std::move(current));
    // No k-mer of this size fits the reference. A remaining loop means FAILED, while a long indel
    // alone still gives HAS_VARIATION.
    if (k > refLen) {
      if (loopPending) {
        if (trace) fputs("Failed to assemble, still has loop!\n", stderr);
        return finish(AssemblyResult::FAILED, std::move(current));
      }
      return finish(AssemblyResult::HAS_VARIATION, std::move(current));
    }
    bool loopFound = false, linkSingles = true;
    {
      TimerScope t(QM_ASSEMBLY_TIMER("assemble_kp_fixup"), kPassTimerPeriod);
      if (loopPending) {
        // The tests look at current, of size k - 1, while the rewrite below makes size k, so a
        // pass that finds a loop still advances by one base.
        loopFound = current->hasLoop();
        if (loopFound) {
          linkSingles = false;
          if (debugFlags & 4) fputs("Graph has loop\n", stderr);
        } else {
          indelPending = current->hasLongIndel(maxIndelLength);
        }
      } else if (indelPending) {
        indelPending = current->hasLongIndel(maxIndelLength);
      }
      if (indelPending) {
        linkSingles = false;
        if (debugFlags & 4) fputs("Graph has long indel\n", stderr);
      }
      // Isolated k-mers become fragments from a third of the maximum on, rounded down: with
      // maxKmerSize 50, from k = 16.
      if (!fixupKmerPathGraph(*current, *spare, *fragments, k >= maxKmerSize / 3, trace, linkSingles))
        return failed;
    }
    if (loopFound || indelPending) {
      loopPending = loopFound;
      std::swap(current, spare);
      continue;
    }
    indelPending = false;
    // The branching is examined again only after k has passed the size at which it can next
    // change.
    if (topChange < k) {
      TimerScope t(QM_ASSEMBLY_TIMER("assemble_kp_check"), kPassTimerPeriod);
      topChange = maxKmerSize;
      const KmerPathGraph& g = *spare;
      bool crossing = false;
      for (const auto& v : g.kmers)
        crossing = crossing || (!v.not_valid && v.in_edges.size() >= 2 && v.out_edges.size() >= 2);
      if (crossing) {
        topChange = g.kmer_size;
      } else {
        for (const auto& e : g.edges) {
          if (e.not_valid) continue;
          // An edge from a merge to a split shrinks to one crossing k-mer when k equals its
          // length, and the next pass may take that apart. For 40 bases topChange is 40, so the
          // next test falls at k = 41.
          if (g.kmers[static_cast<size_t>(e.start_kmer_id)].in_edges.size() >= 2 &&
              g.kmers[static_cast<size_t>(e.end_kmer_id)].out_edges.size() >= 2)
            topChange = std::min(topChange, static_cast<int>(e.bases.size()));
        }
      }
      if (debugFlags & 4) fprintf(stderr, "next_kmersize_top_change is %d\n", topChange);
      // No change is due before the maximum, so further passes would only lengthen the k-mers; the
      // graph is returned at its present size.
      if (topChange >= maxKmerSize) return finish(AssemblyResult::HAS_VARIATION, std::move(spare));
    }
    loopPending = false;
    std::swap(current, spare);
  }
}
