// Both assemblers on seeded regions with known haplotypes, and the
// read-threading assembler's own rules for k-mer sizes and graphs.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <sstream>

#include "assembly/graph/graph_test_util.h"
#include "assembly/local/hc_local_assembler.h"
#include "assembly/local/multi_kmer_assembler.h"
#include "assembly/local/sim_region.h"
#include "base/exception.h"
#include "base/timer.h"
#include "support/process.h"
#include "support/test_pool.h"

namespace {

// Runs both local assemblers on small inputs and checks the haplotypes, scores, graphs and timers
// that result. Whole-region tests go through assemble(), which turns a sim::Region into a read
// list, builds the requested assembler and fills an AssemblyResultSet; they loop over kSetups so
// that each setup meets the same expectations. The HCLocalAssembler tests call single stages
// directly, on a hand-made read list, a one-vertex graph or a BubbleGraph. The reference haplotype
// is handed over by pointer, so each test creates it before the result set and keeps it alive
// longer.
const std::vector<int> kCallerSizes = {10, 25};

struct AssemblerSetup {
  const char* name;
  int kind;  // 0 read threading, 1 multi-k-mer batch, 2 multi-k-mer iterative
};
const std::vector<AssemblerSetup> kSetups = {{"HCLocalAssembler", 0}, {"MultiKmerAssembler batch", 1},
                                    {"MultiKmerAssembler iterative", 2}};

// One region through one assembler as the callers build it.
void assemble(const AssemblerSetup& s, const sim::Region& r, const Haplotype& ref, AssemblyResultSet& set) {
  GRAPH::ReadSequenceList list;
  // The region's strings must stay alive and unchanged until the assembly returns, because the
  // list only borrows them.
  r.fill(list, 10);
  if (s.kind == 0) {
    HCLocalAssembler a(&kCallerSizes);
    a.runLocalAssembly(list, ref, set);
    return;
  }
  // A new assembler for each call matters because a run can rewrite its own settings, for example
  // maxKmerSize. A shared one would let one region affect the next and would make the results
  // depend on the order of the calls.
  MultiKmerAssembler a;
  a.minKmerSize = a.maxKmerSize = 10;
  MultiKmerAssembler::Param p;
  // calibrate has to fill p before setParam passes it on. The first argument equals minKmerSize
  // above, so both describe the same smallest size.
  MultiKmerAssembler::Param::calibrate(10, 2, p, 0.25, 1e-9, 80);
  a.setParam(p, 30);
  // This flag is the only difference between the batch and the iterative setup.
  a.iterativeCigar = s.kind == 2;
  a.runLocalAssembly(list, ref, set);
}

TEST(HCLocalAssembler, EmptySizeListIsRefused) {
  std::vector<int> none;
  EXPECT_THROW(HCLocalAssembler a(&none), InvalidArgument);
  EXPECT_THROW(HCLocalAssembler a(nullptr), InvalidArgument);
}

TEST(HCLocalAssembler, ReferenceShorterThanEverySizeFailsOncePerSize) {
  // Nine bases, one fewer than the smallest size of 10, so no size can form even a single
  // reference k-mer.
  auto ref = make_reference("ACGTACGTA", 0);
  GRAPH::ReadSequenceList list;
  list.push("ref", "s", ref->bases, 0, int(ref->len), 1, true);
  HCLocalAssembler a(&kCallerSizes);
  auto results = a.assemble(list, *ref);
  // A size that is too long for the reference still yields an entry, FAILED and without a graph,
  // so the caller sees one result per size. The full run then ends with the reference as its only
  // haplotype.
  ASSERT_EQ(results.size(), 2u);
  for (auto& r : results) {
    EXPECT_EQ(r->status, AssemblyResult::FAILED);
    EXPECT_EQ(r->graph, nullptr);
  }
  AssemblyResultSet set;
  a.runLocalAssembly(list, *ref, set);
  ASSERT_EQ(set.haplotypes.size(), 1u);
  EXPECT_TRUE(set.haplotypes[0]->isRef);
}

TEST(HCLocalAssembler, RepeatedReferenceRetriesUpToSixtyMoreWithRepeatsAllowed) {
  // A 90-base exact repeat: every size up to 75 sees a repeated reference
  // k-mer; only the sixth retry (85) allows them.
  std::mt19937 rng(5);
  auto random = [&](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "ACGT"[rng() % 4];
    return s;
  };
  std::string unit = random(90);
  std::string ref = random(30) + unit + random(30) + unit + random(30);
  // The reference is 30 + 90 + 30 + 90 + 30 = 270 bases, so length is no obstacle at 85. An 85-mer
  // still fits inside the 90-base unit and occurs twice, so a graph at that size proves that
  // repeats were accepted rather than avoided.
  auto refHap = make_reference(ref, 0);
  GRAPH::ReadSequenceList list;
  list.minLength = 10;
  list.push("ref", "s", refHap->bases, 0, int(refHap->len), 1, true);
  HCLocalAssembler a(&kCallerSizes);
  auto results = a.assemble(list, *refHap);
  // Retries start from the largest configured size: 25 + 6 * 10 = 85. The sizes 10 and 25 and the
  // five retries in between leave no entry, unlike a reference that is too short.
  ASSERT_EQ(results.size(), 1u);
  ASSERT_NE(results[0]->graph, nullptr);
  EXPECT_EQ(results[0]->graph->kmerSize, 85);

  HCLocalAssembler fixed(&kCallerSizes);
  // With the sizes fixed there are no retries, and since 10 and 25 both meet the repeat the list
  // stays empty.
  fixed.fixedKmerSizes = true;
  EXPECT_TRUE(fixed.assemble(list, *refHap).empty());
}

TEST(HCLocalAssembler, OneVertexGraphGetsAnEmptySink) {
  GRAPH::IdFactory ids;
  GRAPH::SeqStringGraph g(10, ids);
  auto v = g.newVertex("ACGTACGTACGT");
  v->data.isRef = true;
  HCLocalAssembler a(&kCallerSizes);
  EXPECT_EQ(a.cleanupSeqGraph(g), AssemblyResult::HAS_VARIATION);
  // The cleanup gives the lone vertex a successor, so that source and sink are different vertices.
  // The added edge is marked as reference, which keeps the reference path connected, and has
  // multiplicity 0 because no read supports it.
  ASSERT_EQ(g.num_vertices(), 2u);
  ASSERT_EQ(g.num_edges(), 1u);
  auto& e = g.edges().front();
  EXPECT_EQ(e.source, v);
  EXPECT_EQ(e.target->data.seq, "");
  EXPECT_EQ(e.data.multiplicity, 0);
  EXPECT_TRUE(e.data.isRef);
}

// A bubble graph over a reference of refLen bases with a SNP in the middle;
// the reference branch has weight refWeight, the SNP branch altWeight.
struct BubbleGraph {
  std::string ref, alt;
  graph_test::StringGraph sg;
  // Returns prefix, reference base, SNP base and suffix, in the vertex order that the edges below
  // refer to. For refLen 30 the middle is 15, giving pieces of 15, 1, 1 and 14 bases. It is static
  // and depends only on the length, so the constructor can call it before ref and alt are set, and
  // bubbles of equal length spell the same sequences.
  static std::vector<std::string> parts(int refLen) {
    std::string r(size_t(refLen), 'A');
    for (int i = 0; i < refLen; i++) r[size_t(i)] = "ACGT"[(i * 7 + i / 3) % 4];
    int mid = refLen / 2;
    char alt = r[size_t(mid)] == 'G' ? 'T' : 'G';
    return {r.substr(0, size_t(mid)), r.substr(size_t(mid), 1), std::string(1, alt), r.substr(size_t(mid) + 1)};
  }
  BubbleGraph(int refLen, int refWeight, int altWeight)
      : sg(parts(refLen), {{0, 1, refWeight, true}, {0, 2, altWeight, false}, {1, 3, refWeight, true},
                           {2, 3, altWeight, false}}) {
    auto p = parts(refLen);
    ref = p[0] + p[1] + p[3];
    alt = p[0] + p[2] + p[3];
  }
};

TEST(HCLocalAssembler, PathsMustSpanAtLeastThirtyReferenceBases) {
  // The two lengths sit on either side of the limit: the SNP path is dropped at 29 and kept at 30.
  for (int len : {29, 30}) {
    SCOPED_TRACE(len);
    BubbleGraph b(len, 3, 1);
    auto ref = make_reference(b.ref, 0);
    HCLocalAssembler a(&kCallerSizes);
    AssemblyResultSet set;
    set.add(ref.get());
    a.findBestPaths({&b.sg.g}, *ref, set);
    EXPECT_EQ(sim::holds(set, b.alt), len == 30);
  }
}

TEST(HCLocalAssembler, PathFoundTwiceKeepsTheFirstGraphsScore) {
  // Both graphs spell the same two haplotypes but with swapped weights. The SNP branch scores
  // log10(1 / 4) in the first and would score log10(3 / 4) in the second, so the final score tells
  // which graph supplied it.
  BubbleGraph first(40, 3, 1), second(40, 1, 3);
  auto ref = make_reference(first.ref, 0);
  HCLocalAssembler a(&kCallerSizes);
  AssemblyResultSet set;
  set.add(ref.get());
  a.findBestPaths({&first.sg.g, &second.sg.g}, *ref, set);
  // Two entries: the reference added above and the SNP haplotype, each held once although both
  // graphs contain both paths.
  ASSERT_EQ(set.haplotypes.size(), 2u);
  EXPECT_EQ(std::string(set.haplotypes[1]->bases, set.haplotypes[1]->len), first.alt);
  EXPECT_DOUBLE_EQ(set.haplotypes[1]->score, std::log10(0.25));
  EXPECT_EQ(CigarUtils::toString(set.haplotypes[1]->cigar), "40M");
}

TEST(LocalAssemblers, TimersCarryQuotedNames) {
  sim::Region r = sim::makeRegion(1);
  auto ref = make_reference(r.ref, 0);
  // All setups run before the report is printed, since the names below come from both assemblers.
  for (const AssemblerSetup& s : kSetups) {
    AssemblyResultSet set;
    assemble(s, r, *ref, set);
  }
  std::ostringstream report;
  print_timers(report, false);
  for (const char* name : {"\"assemble\": ", "\"checkGraph\": ", "\"findHaplotype\": ", "\"assemble_buildGraph\": ",
                           "\"assemble_kg_op1\": ", "\"assemble_sg_create\": ", "\"assemble_sg_clean\": ",
                           "\"assemble_computecigar\": ", "\"assemble_convert_kmergarph\": ", "\"estimateParameter\": "})
    EXPECT_NE(report.str().find(name), std::string::npos) << name;
}

// The test-data script's region: a SNP on one haplotype and a 3-base
// deletion on the other, 30x of 150-base reads with errors, aligned by bwa.
TEST(LocalAssemblers, TwoHaplotypeRegionFromAlignedReads) {
  for (const char* tool : {"dwgsim", "bwa", "samtools"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
  TempDir dir;
  ProcessResult made = run_shell(std::string("python3 ") + QM_SOURCE_DIR + "/scripts/two_hap_reads.py " +
                                 dir.path() + " --length 600 --depth 30 --var 1:200:snp --var 2:350:del:3");
  ASSERT_EQ(made.status, 0) << made.err;
  auto fasta = [&](const std::string& name) {
    std::string text = read_file(dir.file(name)), seq;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '>') seq += line;
    return seq;
  };
  sim::Region r;
  r.ref = fasta("ref.fa");
  r.hap[0] = fasta("hap1.fa");
  r.hap[1] = fasta("hap2.fa");
  // 0x904 drops unmapped (0x4), secondary (0x100) and supplementary (0x800) records, so no read
  // enters the list twice. Fields 1, 10 and 11 are name, bases and qualities.
  ProcessResult view = run_shell("samtools view -F 0x904 " + dir.file("reads.bam") + " | cut -f 1,10,11");
  ASSERT_EQ(view.status, 0);
  std::istringstream rows(view.out);
  std::string name, seq, qual;
  while (rows >> name >> seq >> qual) {
    // SAM text stores a quality as a character 33 above its value, while the read list takes plain
    // numbers: 'I' is 73 and becomes 40.
    for (char& q : qual) q = char(q - 33);
    r.names.push_back(name);
    r.reads.push_back(seq);
    r.quals.push_back(qual);
  }
  // 30x over 600 bases with 150-base reads is about 120 reads, so 100 or fewer would point to
  // broken input rather than a weak assembler.
  ASSERT_GT(r.reads.size(), 100u);
  auto ref = make_reference(r.ref, 0);
  for (const AssemblerSetup& s : kSetups) {
    SCOPED_TRACE(s.name);
    AssemblyResultSet set;
    assemble(s, r, *ref, set);
    ASSERT_FALSE(set.haplotypes.empty());
    EXPECT_TRUE(set.haplotypes[0]->isRef);
    EXPECT_EQ(std::string(set.haplotypes[0]->bases, set.haplotypes[0]->len), r.ref);
    // The truth: a SNP at VCF position 200 and CCTA>C style deletion of
    // the three bases after position 350.
    const std::vector<std::string> expected = {"199:1:0", "349:4:2"};
    for (int h = 0; h < 2; h++) {
      SCOPED_TRACE(h);
      const Haplotype* found = nullptr;
      for (const Haplotype* x : set.haplotypes)
        if (std::string(x->bases, x->len) == r.hap[h]) found = x;
      ASSERT_NE(found, nullptr);
      std::vector<Event> events;
      found->getEvents(*ref, events, 0);
      ASSERT_EQ(events.size(), 1u) << found->eventsText(*ref, false);
      const Event& e = events[0];
      // The key is start:length:kind with 0-based starts. VCF position 200 becomes 199 with length
      // 1. The deletion starts at its anchor base, 349, and spans that base plus the three deleted
      // ones, hence 4.
      EXPECT_EQ(std::to_string(e.loc.start) + ":" + std::to_string(e.loc.stop - e.loc.start) + ":" +
                    std::to_string(e.kind),
                expected[size_t(h)]);
    }
  }
}

constexpr int kRecallRegions = 200;

TEST(LocalAssemblers, RecallOnSeededRegions) {
  std::vector<sim::Region> regions;
  for (int i = 0; i < kRecallRegions; i++) regions.push_back(sim::makeRegion(unsigned(i)));
  for (const AssemblerSetup& s : kSetups) {
    SCOPED_TRACE(s.name);
    int found = 0;
    std::map<std::string, std::pair<int, int>> byKind;  // kind -> (recovered, regions)
    for (const sim::Region& r : regions) {
      auto ref = make_reference(r.ref, 0);
      AssemblyResultSet set;
      assemble(s, r, *ref, set);
      // Both haplotypes must be present with exact bases. When no variant was planted on hap[1],
      // it equals the reference.
      bool ok = sim::holds(set, r.hap[0]) && sim::holds(set, r.hap[1]);
      found += ok;
      std::vector<std::string> keys;
      for (int k : r.kinds) keys.push_back(sim::kindName(k));
      if (r.inRepeat) keys.push_back("in tandem repeat");
      // A region counts once for each planted variant and once more if it has a repeat, so the
      // totals per kind can add up to more than the number of regions.
      for (const std::string& k : keys) {
        byKind[k].first += ok;
        byKind[k].second++;
      }
    }
    printf("%s recall %d/%d:", s.name, found, kRecallRegions);
    for (auto& [kind, n] : byKind) printf(" %s %d/%d", kind.c_str(), n.first, n.second);
    printf("\n");
    // Integer form of 97 percent: 194 of the 200 regions must succeed, so six may fail.
    EXPECT_GE(found * 100, 97 * kRecallRegions);
  }
}

TEST(LocalAssemblers, SameResultsOnOneAndEightThreads) {
  constexpr int kRegions = 60;
  std::vector<sim::Region> regions;
  for (int i = 0; i < kRegions; i++) regions.push_back(sim::makeRegion(unsigned(i)));
  auto runAll = [&](int threads) {
    // One slot for each pair of region and setup, 60 * 3 = 180. Index 7 is region 7 / 3 = 2 with
    // setup 7 % 3 = 1. Each task writes only its own slot, so the vector needs no lock.
    std::vector<std::string> out(kRegions * kSetups.size());
    TestPool pool(threads);
    std::vector<std::future<void>> done;
    for (size_t i = 0; i < out.size(); i++) {
      // i is captured by value because the loop moves on before the task runs; the rest is
      // captured by reference and must outlive the tasks.
      thread_coop::task_type t([&, i] {
        const sim::Region& r = regions[i / kSetups.size()];
        auto ref = make_reference(r.ref, 0);
        AssemblyResultSet set;
        assemble(kSetups[i % kSetups.size()], r, *ref, set);
        out[i] = sim::describe(set);
      });
      // The future has to be taken before the task is moved into the pool.
      done.push_back(t.get_future());
      pool.pool.enqueue(std::move(t));
    }
    // Waits for all tasks, so that none still writes to out when it is returned.
    for (auto& f : done) f.get();
    return out;
  };
  std::vector<std::string> one = runAll(1), eight = runAll(8);
  for (size_t i = 0; i < one.size(); i++) EXPECT_EQ(one[i], eight[i]) << i;
}

}  // namespace
