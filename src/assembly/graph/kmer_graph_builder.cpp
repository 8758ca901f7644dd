/*
 * Threads the sequences of a region through one k-mer graph, so that shared k-mers can share
 * vertices and edge counts show support. The constructor caches k-mer ids grouped by sample; a
 * build then runs startBuild, in the regular case determineNonUniques, and threadAll. uniqueKmers
 * maps an id to the vertex later sequences may join, and nonUniqueCounts keeps repeated k-mers out
 * of it. The reference is expected as the first sequence, because its repeats decide whether a
 * regular build is given up.
 */
#include "assembly/graph/kmer_graph_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "base/timer.h"

namespace GRAPH {

namespace {

// The four phases of a build, timed process-wide (the quotes belong to the
// names).
struct BuildTimers {
  TimerStat* prepare = get_timer("\"assemble_kg_build_prepare\"");
  TimerStat* calcsize = get_timer("\"assemble_kg_build_calcsize\"");
  TimerStat* clear = get_timer("\"assemble_kg_build_clear\"");
  TimerStat* threading = get_timer("\"assemble_kg_build_threading\"");
};

const BuildTimers& timers() {
  static const BuildTimers t;
  return t;
}

}  // namespace

ReadSequenceKmerGraphBuilder::ReadSequenceKmerGraphBuilder(KMerFactory& f, const ReadSequenceList& l, int k,
                                                           bool startAtExisting, bool, char, int samples,
                                                           bool allowNonUniqueRef)
    : kmerSize(k),
      numPruningSamples(samples),
      allowNonUniqueKmersInRef(allowNonUniqueRef),
      startThreadingOnlyAtExistingVertex(startAtExisting),
      factory(&f),
      list(&l) {
  QM_REQUIRE(kmerSize >= 1);
  TimerScope t(timers().prepare);
  prepare();
}

ReadSequenceKmerGraphBuilder::~ReadSequenceKmerGraphBuilder() {
  TimerScope t(timers().clear);
  clearPending();
}

void ReadSequenceKmerGraphBuilder::clearPending() {
  pending.clear();
  caches_.clear();
}

void ReadSequenceKmerGraphBuilder::prepare() {
  clearPending();
  std::map<const char*, size_t> groupOf;
  // Reserved once, so that the groups' pointers into it stay valid.
  caches_.reserve(list->sequences.size());
  for (const ReadSequence& s : list->sequences) {
    // A sequence shorter than k has no k-mer, and building its cache needs at least one.
    if (s.stop - s.start < kmerSize) continue;
    auto [it, added] = groupOf.emplace(s.sample, pending.size());
    if (added) pending.push_back(Group{s.sample, {}});
    caches_.emplace_back(s, kmerSize, *factory);
    pending[it->second].sequences.push_back(&caches_.back());
  }
}

bool ReadSequenceKmerGraphBuilder::determineNonUniques() {
  TimerScope t(timers().calcsize);
  bool refHasRepeats = false;
  bool first = true;
  // Per k-mer id, what sequence r did with it last: 2r + 1 when r holds it
  // once so far, 2r + 2 when r repeats it and has been counted. One pass
  // per sequence finds the k-mers it repeats, each counted once.
  std::vector<int>& stamp = kmerStamps;
  stamp.assign(static_cast<size_t>(factory->size()), 0);
  int r = 0;
  for (const Group& g : pending) {
    for (const auto& seq : g.sequences) {
      const int once = 2 * r + 1;
      // The ids cover positions before the sequence's start too, so a copy there also makes a
      // repeat. With r = 1, once is 3: an id seen three times goes 0, 3, 4 and stays 4, adding one
      // to its count. For r = 2, once is 5, so the old 4 reads as unseen without any clearing.
      for (int id : seq->kmerIds) {
        int& s = stamp[static_cast<size_t>(id)];
        if (s < once) {
          s = once;
        } else if (s == once) {
          s = once + 1;
          nonUniqueCounts[static_cast<size_t>(id)]++;
        }
      }
      r++;
      if (first) {
        // A run of N in the reference repeats its k-mer, but no read can
        // ever thread through it (reads are cut at N): such a repeat is no
        // reason to give up a k-mer size.
        for (size_t id = 0; id < nonUniqueCounts.size() && !refHasRepeats; id++) {
          if (nonUniqueCounts[id] == 0) continue;
          const Kmer* k = factory->kmer(static_cast<int>(id));
          refHasRepeats = std::memchr(k->bases, 'N', static_cast<size_t>(k->length)) == nullptr;
        }
        first = false;
      }
    }
  }
  return refHasRepeats;
}

// Must precede determineNonUniques and threadAll, which index these tables by k-mer id without a
// range test; an id interned afterwards has no entry. The caller takes ownership of the new graph.
void ReadSequenceKmerGraphBuilder::startBuild(SeqKmerGraph*& graph, IdFactory& ids) {
  nonUniqueCounts.clear();
  uniqueKmers.clear();
  refSourceIdx = -1;
  alreadyBuilt = false;
  dumpCounter = 0;
  ids_ = &ids;
  graph = new SeqKmerGraph(kmerSize, ids, numPruningSamples);
  TimerScope t(timers().prepare);
  nonUniqueCounts.assign(static_cast<size_t>(factory->size()), 0);
  uniqueKmers.assign(static_cast<size_t>(factory->size()), nullptr);
}

void ReadSequenceKmerGraphBuilder::threadAll(SeqKmerGraph& graph, int debugFlags) {
  {
    TimerScope t(timers().threading);
    for (const Group& g : pending) {
      for (const auto& seq : g.sequences) {
        handleReadSequence(graph, *seq);
        if (debugFlags & 0x20) {
          const ReadSequence& s = *seq->sequenceForKmers;
          std::ostringstream text;
          char name[1024];
          snprintf(name, sizeof name, "threading_%d.%d.%s.%s_%d_%d.dot", kmerSize, dumpCounter++, g.sample,
                   s.name, s.start, s.stop);
          text << name << '\n';
          graph.writeDot(text, 0, true);
          fputs(text.str().c_str(), stderr);
        }
      }
      // Runs over the whole graph, so an edge this sample did not cross takes a count of 0, and
      // the next sample starts counting from 0.
      for (auto& e : graph.edges()) e.data.flushSingleSampleMultiplicity();
    }
  }
  alreadyBuilt = true;
  for (Vertex v : uniqueKmers)
    if (v) v->data.tag = '+';
}

std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::buildGraph(IdFactory& ids, int debugFlags) {
  SeqKmerGraph* raw = nullptr;
  startBuild(raw, ids);
  std::unique_ptr<SeqKmerGraph> graph(raw);
  // The call comes first in the test because threading needs its counts even where reference
  // repeats are allowed. Giving up also drops the cached sequences, which leaves this builder
  // nothing to thread.
  if (determineNonUniques() && !allowNonUniqueKmersInRef) {
    TimerScope t(timers().clear);
    clearPending();
    return nullptr;
  }
  threadAll(*graph, debugFlags);
  return graph;
}

// Skips determineNonUniques, so the counts stay 0 and a repeated k-mer is registered too: later
// occurrences join its first vertex, and the graph can have cycles. Both flags stay set on the
// builder afterwards.
std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::buildGraphForPathGraph(IdFactory& ids, int debugFlags) {
  increaseCountsBackwards = false;
  mergeAtAnyUniqueVertex = true;
  SeqKmerGraph* raw = nullptr;
  startBuild(raw, ids);
  std::unique_ptr<SeqKmerGraph> graph(raw);
  threadAll(*graph, debugFlags);
  return graph;
}

ReadSequenceKmerGraphBuilder::Vertex ReadSequenceKmerGraphBuilder::newVertex(SeqKmerGraph& graph, long kmerId) {
  size_t id = static_cast<size_t>(kmerId);
  Vertex v = graph.addKmerVertex(factory->kmer(static_cast<int>(kmerId)), static_cast<int>(kmerId), ids_->take());
  // The first vertex of a k-mer keeps the registration. A repeated k-mer gets none, so threading
  // reaches its vertex again only along an existing edge.
  if (nonUniqueCounts[id] == 0 && !uniqueKmers[id]) uniqueKmers[id] = v;
  return v;
}

void ReadSequenceKmerGraphBuilder::handleReadSequence(SeqKmerGraph& graph, const ReadSequenceWithKmerCache& cache) {
  const ReadSequence& seq = *cache.sequenceForKmers;
  const std::vector<int>& ids = cache.kmerIds;
  const int k = kmerSize;
  const int w = seq.count;
  int i = -1;
  if (seq.isRef) {
    i = 0;
  } else {
    // The last k-mer is left out as a start, so a threaded read adds or crosses at least one edge:
    // with stop 10 and k = 4, k-mers begin at 0 to 6 and the search ends at 5.
    for (int p = seq.start; p < seq.stop - k; p++) {
      size_t id = static_cast<size_t>(ids[static_cast<size_t>(p)]);
      if (startThreadingOnlyAtExistingVertex ? uniqueKmers[id] != nullptr : nonUniqueCounts[id] == 0) {
        i = p;
        break;
      }
    }
    if (i < 0) return;
  }
  long startId = ids[static_cast<size_t>(i)];
  Vertex start = uniqueKmers[static_cast<size_t>(startId)];
  if (!start) start = newVertex(graph, startId);
  if (increaseCountsBackwards) increaseCountsInMatchedKmers(seq, start, start->data.kmer, k - 2);

  Vertex v = start;
  for (int p = i + 1; p <= seq.stop - k; p++) {
    long id = ids[static_cast<size_t>(p)];
    Vertex next = nullptr;
    for (auto e : v->out) {
      if (e->target->data.kmerIndex == id) {
        e->data.increment(w);
        next = e->target;
        break;
      }
    }
    if (!next) {
      Vertex merge = nullptr;
      // In a regular build a read that comes to the k-mer of refSourceIdx by a new edge gets a
      // separate vertex instead of merging into the registered one.
      if (mergeAtAnyUniqueVertex || id != refSourceIdx) merge = uniqueKmers[static_cast<size_t>(id)];
      // In a regular build the reference's own k-mers are unique within it,
      // so it never meets a registered vertex it did not just leave.
      if (seq.isRef && !mergeAtAnyUniqueVertex) QM_REQUIRE(merge == nullptr);
      next = merge ? merge : newVertex(graph, id);
      graph.addNewEdge(v, next, seq.isRef, w);
    }
    v = next;
  }
  if (seq.isRef) {
    QM_REQUIRE(refSourceIdx == -1);
    refSourceIdx = static_cast<int>(ids[static_cast<size_t>(seq.start)]);
    graph.refSource = start;
    graph.refSink = v;
    graph.refSourceKmerIndex = static_cast<int>(ids[static_cast<size_t>(i)]);
    graph.refSinkKmerIndex = static_cast<int>(ids[static_cast<size_t>(seq.stop - k)]);
  }
}

// Credits the edges before the start vertex, since the start k-mer already holds their bases. For
// k = 4 and ACGT, the sources must end in G, C and A in turn; offset then reaches -1, which bounds
// the depth even in a cycle. Unless increaseCountsThroughBranches is set, the walk stops at a
// vertex with several in-edges.
void ReadSequenceKmerGraphBuilder::increaseCountsInMatchedKmers(const ReadSequence& seq, Vertex v,
                                                                const Kmer* startKmer, int offset) {
  if (offset == -1) return;
  for (auto e : v->in) {
    Vertex u = e->source;
    if (SeqKmerGraph::lastBase(*u) == startKmer->bases[offset] &&
        (increaseCountsThroughBranches || v->in.size() == 1)) {
      e->data.increment(seq.count);
      increaseCountsInMatchedKmers(seq, u, startKmer, offset - 1);
    }
  }
}

void ReadSequenceKmerGraphBuilder::collectKmerOccurrences(const int* nodeOfKmer, std::deque<KmerThreadingInfo>& infos,
                                                          int offset) const {
  for (const Group& g : pending) {
    for (const auto& seq : g.sequences) {
      const ReadSequence& s = *seq->sequenceForKmers;
      for (int i = s.start; i <= s.stop - kmerSize; i++) {
        int e = nodeOfKmer[seq->kmerIds[static_cast<size_t>(i)]];
        if (e < 0) continue;
        // Reference and read hits are kept apart: with offset 10, node 3 uses infos[3] for the
        // reference and infos[13] for reads. The deque must already hold both entries.
        infos[static_cast<size_t>(s.isRef ? e : e + offset)].occurrences.push_back({seq, i});
      }
    }
  }
}

// Gathers the positions of read k-mers whose ids are not in the set, appending to what info
// already holds.
void ReadSequenceKmerGraphBuilder::getInvEvidence(const std::set<int>& ids, KmerThreadingInfo& info) const {
  info.value = kmerSize;
  for (const Group& g : pending) {
    for (const auto& seq : g.sequences) {
      const ReadSequence& s = *seq->sequenceForKmers;
      if (s.isRef) continue;
      for (int i = s.start; i <= s.stop - kmerSize; i++)
        if (!ids.count(static_cast<int>(seq->kmerIds[static_cast<size_t>(i)]))) info.occurrences.push_back({seq, i});
    }
  }
}

}  // namespace GRAPH
