/*
 * Stores, simplifies, tests and walks a graph whose k-mers and edges refer to each other by index.
 * After reset, k-mers must be added before the edges that join them, and the reference ends named
 * before set_refidx_start_end turns occurrences into positions. hasLongIndel measures against
 * those positions and extends them to k-mers off the reference. Merging marks records not_valid
 * and rewires their neighbours, so walks along edges do not meet them. hasLoop and hasLongIndel
 * share the visit field and clear it first, while enumerateHaplotypes keeps its own state.
 */
#include "assembly/local/kmer_path_graph.h"

#include <climits>
#include <cmath>
#include <utility>

#include "base/invariant.h"

std::string haplotype_info_text(const HaplotypeInfo& h) {
  char score[64];
  // The score is printed as a whole number of 1e-8 units: 0.25 gives 25000000*.00000001.
  snprintf(score, sizeof score, ",score=%lld*.00000001", static_cast<long long>(std::llround(h.score * 1e8)));
  std::string text = "bases=" + h.bases + ",";
  if (h.isRef) text += 'R';
  if (h.startsAtSource) text += 'S';
  if (h.endsAtSink) text += 'E';
  return text + score;
}

namespace GRAPH {

namespace {

// Saturates where a plain cast would wrap: 40000 becomes 32767, not a negative position.
int16_t clamp16(long v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

}  // namespace

void KmerPathGraph::reset(int k) {
  kmer_size = k;
  ref_source = -1;
  ref_sink = -1;
  kmers.clear();
  edges.clear();
  // The lists keep their storage and are handed out from the back. With 6 lists,
  // takeOccurrenceList returns 5 down to 0 and then appends number 6.
  reuse_ = static_cast<int>(occurrence_lists.size()) - 1;
}

int KmerPathGraph::addKmer() {
  kmers.emplace_back();
  return static_cast<int>(kmers.size()) - 1;
}

int KmerPathGraph::addPath(int start_kmer_id, int end_kmer_id, std::string& seq, bool isRef) {
  // An edge holds its whole start k-mer and at least one more base: for size 3, ACGT joins ACG to
  // CGT. Size minus kmer_size is thus the distance between its ends, as hasLongIndel assumes.
  QM_REQUIRE(static_cast<int>(seq.size()) > kmer_size);
  QM_REQUIRE(start_kmer_id >= 0 && start_kmer_id < static_cast<int>(kmers.size()));
  QM_REQUIRE(end_kmer_id >= 0 && end_kmer_id < static_cast<int>(kmers.size()));
  edges.emplace_back();
  EdgeRecord& e = edges.back();
  e.bases.swap(seq);
  e.start_kmer_id = start_kmer_id;
  e.end_kmer_id = end_kmer_id;
  e.is_ref = isRef;
  int id = static_cast<int>(edges.size()) - 1;
  kmers[static_cast<size_t>(start_kmer_id)].out_edges.push_back(id);
  kmers[static_cast<size_t>(end_kmer_id)].in_edges.push_back(id);
  return id;
}

int KmerPathGraph::takeOccurrenceList(int k) {
  if (reuse_ >= 0) {
    OccurrenceList& l = occurrence_lists[static_cast<size_t>(reuse_)];
    l.kmer_size = k;
    l.occurrences.clear();
    return reuse_--;
  }
  occurrence_lists.emplace_back();
  occurrence_lists.back().kmer_size = k;
  return static_cast<int>(occurrence_lists.size()) - 1;
}

void KmerPathGraph::set_refidx_start_end() {
  QM_REQUIRE(ref_source >= 0);
  QM_REQUIRE(ref_sink >= 0);
  QM_REQUIRE(!kmers[static_cast<size_t>(ref_source)].not_valid);
  QM_REQUIRE(!kmers[static_cast<size_t>(ref_sink)].not_valid);
  for (KmerRecord& v : kmers) {
    if (!v.is_ref || v.ref_list < 0) continue;
    const OccurrenceList& l = occurrence_lists[static_cast<size_t>(v.ref_list)];
    if (!l.occurrences.empty()) v.refidx = clamp16(l.occurrences.front().pos);
  }
  // A k-mer that the reference repeats does not fix where a candidate starts or ends, so the flags
  // need exactly one occurrence. They are only set here, never cleared.
  auto once = [&](const KmerRecord& v) {
    return v.ref_list >= 0 && occurrence_lists[static_cast<size_t>(v.ref_list)].occurrences.size() == 1;
  };
  KmerRecord& source = kmers[static_cast<size_t>(ref_source)];
  if (once(source)) source.unique_source = true;
  KmerRecord& sink = kmers[static_cast<size_t>(ref_sink)];
  if (once(sink)) sink.unique_sink = true;
}

// Joins the two edges around each k-mer with one way in and one way out. One sweep is enough,
// because a merge swaps one edge id for another and leaves the neighbours' degrees as they were.
// The reference ends stay, since ref_source and ref_sink name them by id.
void KmerPathGraph::mergePassThroughKmers() {
  for (size_t id = 0; id < kmers.size(); id++) {
    KmerRecord& v = kmers[id];
    if (v.not_valid || static_cast<int>(id) == ref_source || static_cast<int>(id) == ref_sink) continue;
    if (v.in_edges.size() != 1 || v.out_edges.size() != 1) continue;
    int a = v.in_edges[0];
    int b = v.out_edges[0];
    if (a == b) continue;  // a self-loop has nothing to join
    EdgeRecord& ea = edges[static_cast<size_t>(a)];
    EdgeRecord& eb = edges[static_cast<size_t>(b)];
    // The first k bases of the second edge repeat the end of the first. For size 3, ACGTA and
    // GTACC give ACGTACC.
    ea.bases.append(eb.bases, static_cast<size_t>(kmer_size), std::string::npos);
    bool ref = ea.is_ref && eb.is_ref;
    // The lower edge id survives and takes the joined text; the far k-mer that listed the other id
    // is updated to match.
    if (a < b) {
      eb.not_valid = true;
      ea.end_kmer_id = eb.end_kmer_id;
      ea.is_ref = ref;
      for (int& e : kmers[static_cast<size_t>(ea.end_kmer_id)].in_edges)
        if (e == b) e = a;
    } else {
      ea.bases.swap(eb.bases);
      ea.not_valid = true;
      eb.start_kmer_id = ea.start_kmer_id;
      eb.is_ref = ref;
      for (int& e : kmers[static_cast<size_t>(eb.start_kmer_id)].out_edges)
        if (e == a) e = b;
    }
    v.not_valid = true;
  }
}

// An edge into a k-mer still in progress closes a cycle, and that edge alone is marked in_loop.
// The walk starts from every unvisited valid k-mer, so loops out of reach of the source count too,
// and it goes on after the first so that all closing edges are marked.
bool KmerPathGraph::hasLoop() {
  for (EdgeRecord& e : edges) e.in_loop = false;
  for (KmerRecord& v : kmers) v.visit = 0;
  bool loop = false;
  // Iterative depth-first walk: (k-mer, next out-edge to follow).
  std::vector<std::pair<int, size_t>> stack;
  for (size_t root = 0; root < kmers.size(); root++) {
    if (kmers[root].not_valid || kmers[root].visit) continue;
    kmers[root].visit = 1;
    stack.emplace_back(static_cast<int>(root), 0);
    while (!stack.empty()) {
      auto& [v, next] = stack.back();
      KmerRecord& kv = kmers[static_cast<size_t>(v)];
      if (next == kv.out_edges.size()) {
        kv.visit = 2;
        stack.pop_back();
        continue;
      }
      // next must advance before the push below, which may move the stack's storage and leave v
      // and next dangling.
      EdgeRecord& e = edges[static_cast<size_t>(kv.out_edges[next++])];
      KmerRecord& t = kmers[static_cast<size_t>(e.end_kmer_id)];
      if (t.visit == 1) {
        e.in_loop = true;
        loop = true;
      } else if (t.visit == 0) {
        t.visit = 1;
        stack.emplace_back(e.end_kmer_id, 0);
      }
    }
  }
  return loop;
}

bool KmerPathGraph::hasLongIndel(int tolerance) {
  for (KmerRecord& v : kmers) v.visit = 0;
  if (ref_source < 0) return false;
  return longIndelFrom(ref_source, tolerance);
}

// Compares the length d of each non-reference edge with the distance w between its ends'
// positions. With size 10, an edge of 45 bases has d = 35; between positions 100 and 180, w is 80,
// so a tolerance of 30 is exceeded and the result is true. Targets off the reference are compared
// only once finished, when their position is set.
bool KmerPathGraph::longIndelFrom(int v, int tolerance) {
  KmerRecord& cur = kmers[static_cast<size_t>(v)];
  if (cur.visit) return false;
  cur.visit = 1;
  for (size_t i = 0; i < cur.out_edges.size(); i++) {
    const EdgeRecord& e = edges[static_cast<size_t>(cur.out_edges[i])];
    KmerRecord& t = kmers[static_cast<size_t>(e.end_kmer_id)];
    long d = static_cast<long>(e.bases.size()) - kmer_size;
    if (!e.is_ref && (t.is_ref || t.visit == 2)) {
      long w = static_cast<long>(t.refidx) - cur.refidx;
      if (d < w - tolerance || d > w + tolerance) return true;
    }
    if (t.visit == 0) {
      // Off the reference, the first path to arrive sets the position; later paths are measured
      // against it.
      if (!t.is_ref) t.refidx = clamp16(cur.refidx + d);
      if (longIndelFrom(e.end_kmer_id, tolerance)) return true;
    }
  }
  cur.visit = 2;
  return false;
}

int KmerPathGraph::validKmerCount() const {
  int n = 0;
  for (const KmerRecord& v : kmers) n += !v.not_valid;
  return n;
}

int KmerPathGraph::validEdgeCount() const {
  int n = 0;
  for (const EdgeRecord& e : edges) n += !e.not_valid;
  return n;
}

void KmerPathGraph::dump(FILE* out) const {
  fprintf(out, "PathGraph_K%d_KC%d_EC%d_RS%d_RE%d{\n", kmer_size, validKmerCount(), validEdgeCount(), ref_source,
          ref_sink);
  for (size_t i = 0; i < edges.size(); i++) {
    const EdgeRecord& e = edges[i];
    if (e.not_valid) continue;
    fprintf(out, "P%zu[%d(%d) ", i, e.start_kmer_id, kmers[static_cast<size_t>(e.start_kmer_id)].refidx);
    fputs(e.bases.c_str(), out);
    fprintf(out, " %d(%d)]%c%c\n", e.end_kmer_id, kmers[static_cast<size_t>(e.end_kmer_id)].refidx,
            e.is_ref ? 'R' : ' ', e.in_loop ? 'L' : ' ');
  }
  for (size_t i = 0; i < kmers.size(); i++) {
    const KmerRecord& v = kmers[i];
    if (v.not_valid) continue;
    for (int e : v.in_edges) fprintf(out, "%d ", e);
    fprintf(out, "> V%zu(%d)[%d,%d]%s%s%s >", i, v.refidx, v.ref_list, v.second_list, v.is_ref ? "R" : "",
            v.unique_source ? "S" : "", v.unique_sink ? "E" : "");
    for (int e : v.out_edges) fprintf(out, " %d", e);
    fputc('\n', out);
  }
  fputs("}\n", out);
  // Every edge a valid k-mer lists must be valid and end (or start) there.
  auto check = [&](size_t i, const std::vector<int>& list, bool incoming) {
    for (int e : list) {
      const EdgeRecord& r = edges[static_cast<size_t>(e)];
      int end = incoming ? r.end_kmer_id : r.start_kmer_id;
      if (r.not_valid)
        fprintf(stderr, "error : in edge %d of kmer %zu is not valid\n", e, i);
      else if (end != static_cast<int>(i))
        fprintf(stderr, incoming ? "error : in edge %d of kmer %zu , end kmer id is %d\n"
                                 : "error : in edge %d of kmer %zu , start kmer id is %d\n",
                e, i, end);
    }
  };
  for (size_t i = 0; i < kmers.size(); i++) {
    if (kmers[i].not_valid) continue;
    check(i, kmers[i].in_edges, true);
    check(i, kmers[i].out_edges, false);
  }
}

// The chains from v on; each k-mer is expanded once. An edge back into a
// k-mer still being expanded (a cycle) contributes nothing.
const std::vector<HaplotypeInfo>& KmerPathGraph::expand(int v, std::vector<std::vector<HaplotypeInfo>>& memo,
                                                        std::vector<uint8_t>& state, bool trace) {
  std::vector<HaplotypeInfo>& list = memo[static_cast<size_t>(v)];
  if (state[static_cast<size_t>(v)]) return list;
  state[static_cast<size_t>(v)] = 1;
  const KmerRecord& kv = kmers[static_cast<size_t>(v)];
  // The end of a chain has empty bases, because its k-mer is already contained in the edge that
  // leads to it.
  if (kv.out_edges.empty()) {
    HaplotypeInfo h;
    h.isRef = kv.is_ref;
    h.startsAtSource = kv.is_ref && kv.unique_source;
    h.endsAtSink = kv.is_ref && kv.unique_sink;
    list.push_back(std::move(h));
  } else {
    for (int eid : kv.out_edges) {
      const EdgeRecord& e = edges[static_cast<size_t>(eid)];
      if (state[static_cast<size_t>(e.end_kmer_id)] == 1) continue;
      const std::vector<HaplotypeInfo>& tail = expand(e.end_kmer_id, memo, state, trace);
      for (const HaplotypeInfo& t : tail) {
        HaplotypeInfo h;
        h.bases = e.bases;
        // A tail begins with the k-mer that ends this edge, so those bases are skipped. Each tail
        // makes one candidate, so the counts of successive branches multiply.
        if (t.bases.size() > static_cast<size_t>(kmer_size)) h.bases.append(t.bases, static_cast<size_t>(kmer_size));
        h.isRef = e.is_ref && t.isRef;
        // The start flag comes from this k-mer and replaces the tail's, while the sink flag is
        // handed up from the chain's end.
        h.startsAtSource = kv.is_ref && kv.unique_source;
        h.endsAtSink = t.endsAtSink;
        list.push_back(std::move(h));
      }
    }
  }
  state[static_cast<size_t>(v)] = 2;
  if (trace) {
    fprintf(stderr, "kmer %d%s\n", v, kv.in_edges.empty() ? "*" : "");
    for (size_t i = 0; i < list.size(); i++) fprintf(stderr, "%zu %s\n", i, haplotype_info_text(list[i]).c_str());
  }
  return list;
}

void KmerPathGraph::enumerateHaplotypes(std::vector<HaplotypeInfo>& out, bool trace) {
  // The memo is shared by all starting k-mers, so a common tail is built once. It is sized up
  // front, since expand holds references into it during recursion.
  std::vector<std::vector<HaplotypeInfo>> memo(kmers.size());
  std::vector<uint8_t> state(kmers.size(), 0);
  for (size_t i = 0; i < kmers.size(); i++) {
    const KmerRecord& v = kmers[i];
    if (v.not_valid || !v.in_edges.empty()) continue;
    const std::vector<HaplotypeInfo>& list = expand(static_cast<int>(i), memo, state, trace);
    out.insert(out.end(), list.begin(), list.end());
  }
}

}  // namespace GRAPH
