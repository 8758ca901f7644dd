#include "reads/read_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/exception.h"
#include "genome/fasta.h"
#include "sam/read_group_modifier.h"
#include "support/bam_damage.h"
#include "support/bam_fixture.h"
#include "support/bgzf_test_util.h"
#include "support/test_pool.h"

namespace {

const std::map<std::string, uint32_t> kLengths = {{"chr1", 60000}, {"chr2", 30000}, {"chr3", 5000}};

// One input's SAM text: its contigs in its own order, its read groups, reads
// of every CIGAR shape the window logic cares about (clips, deletions,
// skips, zero reference length), mates on other contigs, placed and
// unplaced unmapped reads.
struct InputSpec {
  std::vector<std::string> contigs;
  std::vector<std::string> groups;  // "ID\tSM:x"
  int unplaced;
};

std::string make_sam(int k, const InputSpec& spec, std::mt19937& rng, const std::string& extra = "") {
  std::ostringstream head;
  head << "@HD\tVN:1.6\tSO:coordinate\n";
  for (const auto& c : spec.contigs) head << "@SQ\tSN:" << c << "\tLN:" << kLengths.at(c) << "\n";
  for (const auto& g : spec.groups) head << "@RG\tID:" << g << "\n";
  auto rnd = [&](uint32_t n) { return uint32_t(rng() % n); };
  const char* cigars[] = {"50M", "10S40M", "20M3D30M", "25M2I23M", "30M900N20M", "8S", "*"};
  std::vector<std::pair<std::pair<int, uint32_t>, std::string>> rows;
  int serial = 0;
  for (size_t ci = 0; ci < spec.contigs.size(); ++ci) {
    const std::string& contig = spec.contigs[ci];
    uint32_t len = kLengths.at(contig);
    for (uint32_t n = 0; n < len / 100; ++n) {
      std::string cigar = cigars[rnd(50) < 2 ? 5 + rnd(2) : rnd(5)];
      int qlen = cigar == "*" ? 50 : cigar == "8S" ? 8 : cigar == "25M2I23M" ? 50 : 50;
      int flag = rnd(2) ? 0x10 : 0;
      if (cigar == "*") flag |= 4;
      uint32_t pos = 1 + rnd(len - 1000);
      std::string rnext = "*", pnext = "0";
      if (rnd(2)) {
        flag |= 1;
        const std::string& mate = spec.contigs[rnd(spec.contigs.size())];
        rnext = mate == contig ? "=" : mate;
        pnext = std::to_string(1 + rnd(kLengths.at(mate) - 100));
      }
      std::string seq;
      for (int i = 0; i < qlen; ++i) seq += "ACGT"[rnd(4)];
      std::ostringstream row;
      row << "i" << k << "r" << serial++ << "\t" << flag << "\t" << contig << "\t" << pos << "\t"
          << (cigar == "*" ? 0 : 20 + rnd(40)) << "\t" << cigar << "\t" << rnext << "\t" << pnext << "\t0\t"
          << seq << "\t" << std::string(qlen, 'I') << "\tRG:Z:"
          << spec.groups[rnd(spec.groups.size())].substr(0, spec.groups[0].find('\t')) << "\n";
      rows.push_back({{int(ci), pos}, row.str()});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string body;
  for (const auto& r : rows) body += r.second;
  body += extra;
  for (int n = 0; n < spec.unplaced; ++n)
    body += "i" + std::to_string(k) + "u" + std::to_string(n) + "\t" + std::to_string(rnd(2) ? 4 | 0x10 : 4) +
            "\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:" +
            spec.groups[0].substr(0, spec.groups[0].find('\t')) + "\n";
  return head.str() + body;
}

// What one served read shows of itself.
struct Seen {
  std::string contig;
  uint32_t pos;
  bool reverse;
  std::string name;
  int input;
  std::string mate;
  std::string group;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << s.contig << ":" << s.pos << (s.reverse ? "-" : "+") << " " << s.name << " in" << s.input
           << " mate " << s.mate << " rg " << s.group;
}

Seen seen(Read* r) {
  const char* mate = r->getMateContigName();
  return Seen{r->getContigName() ? r->getContigName() : "*", r->pos, (r->flag & 0x10) != 0, r->name,
              r->input_index, mate ? mate : "*", r->rg ? r->rg->id : "?"};
}

// samtools' view of the inputs, merged as the cache merges them: contig by
// contig, each input in its file order, the input whose next record is
// smallest (position, strand, name; then the lower input) first.
std::vector<Seen> expected_reads(const std::vector<std::string>& paths, const ReadHeader& h, bool unplaced) {
  // Per merged contig (or the one group of unplaced records), per input.
  std::map<int, std::vector<std::vector<Seen>>> groups;
  for (size_t k = 0; k < paths.size(); ++k) {
    ProcessResult r = run_shell("samtools view " + bamfix::quote(paths[k]) + (unplaced ? " '*'" : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream fs(line);
      for (std::string x; std::getline(fs, x, '\t');) f.push_back(x);
      if (!unplaced && f[2] == "*") continue;
      int flag = std::stoi(f[1]);
      std::string group = line.substr(line.find("RG:Z:") + 5);
      group = group.substr(0, group.find('\t'));
      std::string mate = f[6] == "=" ? f[2] : f[6];
      int number = f[2] == "*" ? -1 : h.contigIndex.at(f[2]);
      auto& perInput = groups[number];
      perInput.resize(paths.size());
      perInput[k].push_back(
          Seen{f[2], uint32_t(std::stol(f[3]) - 1), (flag & 0x10) != 0, f[0], int(k), mate, group});
    }
  }
  std::vector<Seen> out;
  for (auto& [number, perInput] : groups) {
    std::vector<size_t> next(perInput.size(), 0);
    for (;;) {
      int best = -1;
      for (size_t k = 0; k < perInput.size(); ++k) {
        if (next[k] >= perInput[k].size()) continue;
        const Seen& s = perInput[k][next[k]];
        if (best < 0) {
          best = int(k);
          continue;
        }
        const Seen& b = perInput[best][next[best]];
        // Unsigned positions: records without coordinates sit at -1.
        if (std::tie(s.pos, s.reverse, s.name) < std::tie(b.pos, b.reverse, b.name)) best = int(k);
      }
      if (best < 0) break;
      out.push_back(perInput[best][next[best]++]);
    }
  }
  return out;
}

// Walks every contig in 1000-base steps as the workers do, keeping each read
// at the step where it starts.
std::vector<Seen> walk(ReadCache& cache) {
  std::vector<Seen> out;
  std::vector<Contig> contigs = cache.header()->contigs;
  for (const Contig& c : contigs) {
    const Contig* selected = cache.setContig(c.name);
    EXPECT_EQ(selected, &cache.header()->contigs[cache.contig()]);
    for (uint32_t s = 0; s < c.end; s += 1000) {
      cache.advance(s, s + 1000);
      std::list<Read*> reads;
      cache.getReads(s, s + 1000, 0, reads);
      for (Read* r : reads)
        if (r->pos >= s) out.push_back(seen(r));
    }
  }
  return out;
}

std::vector<Seen> unmapped_batches(ReadCache& cache, int size, std::vector<int>& counts) {
  std::vector<Seen> out;
  EXPECT_EQ(cache.setContig("NO_COOR"), nullptr);
  for (int n; (n = cache.fetchUnmapped(size)) > 0;) {
    counts.push_back(n);
    std::list<Read*> reads;
    EXPECT_EQ(cache.getAllReads(0, reads), n);
    for (Read* r : reads) out.push_back(seen(r));
  }
  counts.push_back(0);
  return out;
}

// Three inputs with their contigs under different tids; one input lacks a
// contig; a read group shared by two inputs; one record present, identical,
// in two inputs.
class ThreeInputs : public testing::Test {
 protected:
  // The inputs are made once: every test makes its own caches over them.
  static void SetUpTestSuite() {
    data = new Data;
    std::mt19937 rng(7);
    const std::string twin = "twin\t0\tchr1\t778\t60\t50M\t*\t0\t0\t" + std::string(50, 'A') + "\t" +
                             std::string(50, 'I') + "\tRG:Z:";
    const InputSpec specs[] = {
        {{"chr1", "chr2", "chr3"}, {"g0a\tSM:s0\tLB:a", "g0b\tSM:s0"}, 23},
        {{"chr2", "chr1"}, {"g1\tSM:s1"}, 17},
        {{"chr3", "chr1"}, {"g0a\tSM:s0\tLB:a", "g2\tSM:s2"}, 12},
    };
    for (int k = 0; k < 3; ++k) {
      std::string sam = make_sam(k, specs[k], rng);
      // The twin goes in among the chr1 records of inputs 0 and 1.
      if (k < 2) sam = sort_in(sam, twin + (k == 0 ? "g0a" : "g1") + "\n");
      data->paths.push_back(bamfix::make_bam(data->dir, "in" + std::to_string(k), sam));
      data->inputs.open(data->paths.back());
    }
  }
  static void TearDownTestSuite() {
    delete data;
    data = nullptr;
  }
  // samtools sorts the one extra record into place.
  static std::string sort_in(const std::string& sam, const std::string& row) {
    std::string unsorted = data->dir.file("unsorted.sam"), sorted = data->dir.file("sorted.sam");
    write_file(unsorted, sam + row);
    ProcessResult r = run_shell("samtools sort -O sam -o " + bamfix::quote(sorted) + " " + bamfix::quote(unsorted));
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(sorted);
  }

  struct Data {
    TempDir dir;
    std::vector<std::string> paths;
    bamfix::Inputs inputs;
  };
  static Data* data;
  const std::vector<std::string>& paths = data->paths;
  bamfix::Inputs& inputs = data->inputs;
};

ThreeInputs::Data* ThreeInputs::data = nullptr;

// Windows that follow closely, jump ahead (beyond the skip distance) or go
// back each serve what samtools finds in the region.
TEST_F(ThreeInputs, WindowsServeWhatSamtoolsFindsInTheRegion) {
  ReadCache cache(inputs.handles);
  ASSERT_NE(cache.setContig("chr1"), nullptr);
  const std::pair<uint32_t, uint32_t> windows[] = {
      {0, 1000},      {1000, 2000},   {9000, 10000},  {18191, 19000}, {26384, 27000},
      {40000, 41000}, {16384, 17000}, {17000, 18500}, {59000, 60000},
  };
  // One shell asks samtools for every window of every input; "#" lines part them.
  std::string script;
  for (const auto& [s, e] : windows) {
    script += "echo '#';";
    for (const std::string& p : paths)
      script += "samtools view " + bamfix::quote(p) + " chr1:" + std::to_string(s + 1) + "-" + std::to_string(e) +
                " | cut -f1;";
  }
  ProcessResult oracle = run_shell(script);
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  std::vector<std::vector<std::string>> wanted;
  std::istringstream in(oracle.out);
  for (std::string name; std::getline(in, name);) {
    if (name == "#")
      wanted.emplace_back();
    else
      wanted.back().push_back(name);
  }
  ASSERT_EQ(wanted.size(), std::size(windows));
  // Each input counts the reads it served, however the inputs interleave.
  std::vector<int64_t> served(inputs.handles.size());
  for (size_t k = 0; k < served.size(); ++k) served[k] = -inputs.handles[k]->stat(BAMHandle::kFetched);
  for (size_t w = 0; w < std::size(windows); ++w) {
    auto [s, e] = windows[w];
    SCOPED_TRACE(std::to_string(s) + "-" + std::to_string(e));
    cache.advance(s, e);
    std::list<Read*> reads;
    cache.getReads(s, e, 0, reads);
    std::vector<std::string> got, want = wanted[w];
    for (Read* r : reads) {
      got.push_back(r->name);
      ++served[r->input_index];
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want);
  }
  for (size_t k = 0; k < served.size(); ++k)
    EXPECT_EQ(inputs.handles[k]->stat(BAMHandle::kFetched), served[k]) << "input " << k;
}

// With the default skip distance of 8192 and 10,000 bases loaded, a window
// at 18,000 reads on from where loading stopped; one at 18,192 asks the
// index and seeks. Both serve the same reads.
TEST_F(ThreeInputs, CloseWindowsReadOnWithoutSeeking) {
  ASSERT_EQ(ReadCache::minSkipDist(), 8192u);
  ASSERT_EQ(ReadCache::minFillSize(), 0u);
  auto seeks = [&] {
    int64_t n = 0;
    for (BAMHandle* h : inputs.handles) n += h->stat(BAMHandle::kSeeks);
    return n;
  };
  std::vector<std::vector<std::string>> served;
  const uint32_t starts[] = {18000, 18192};
  for (uint32_t start : starts) {
    SCOPED_TRACE(start);
    ReadCache cache(inputs.handles);
    cache.setContig("chr1");
    cache.advance(0, 10000);
    int64_t before = seeks();
    cache.advance(start, 20000);
    EXPECT_EQ(seeks() > before, start >= 10000 + 8192);
    std::list<Read*> reads;
    cache.getReads(18192, 20000, 0, reads);
    served.emplace_back();
    for (Read* r : reads) served.back().push_back(r->name);
  }
  EXPECT_FALSE(served[0].empty());
  EXPECT_EQ(served[0], served[1]);
}

// A window that jumps ahead gives its reads back before it loads the new
// ones, which then reuse them: a walker that moves to a shard further on
// holds one window, not the old one beside the new and then in the spare
// pool. A window that reads on keeps what it may still serve.
TEST_F(ThreeInputs, AJumpAheadReusesTheReadsLeftBehind) {
  ReadCache cache(inputs.handles);
  cache.setContig("chr1");
  auto served = [&](uint32_t s, uint32_t e) {
    cache.advance(s, e);
    std::list<Read*> reads;
    cache.getReads(s, e, 0, reads);
    return std::vector<Read*>(reads.begin(), reads.end());
  };
  const std::vector<Read*> first = served(0, 10000);
  const std::set<Read*> before(first.begin(), first.end());
  const std::vector<Read*> later = served(30000, 40000);
  ASSERT_GT(first.size(), 100u);
  ASSERT_GT(later.size(), 100u);
  const size_t reused =
      static_cast<size_t>(std::count_if(later.begin(), later.end(), [&](Read* r) { return before.count(r) > 0; }));
  EXPECT_EQ(reused, std::min(first.size(), later.size()));
  // Reading on (within the skip distance) keeps the reads over the new start.
  const std::vector<Read*> onward = served(39950, 45000);
  EXPECT_TRUE(std::any_of(onward.begin(), onward.end(), [](Read* r) { return r->pos < 39950; }));
}

TEST_F(ThreeInputs, ServesEveryReadOnceInCoordinateOrderWithItsReadGroup) {
  ReadCache cache(inputs.handles);
  const ReadHeader& h = *cache.header();
  std::vector<Seen> want = expected_reads(paths, h, false);
  ASSERT_GT(want.size(), 2000u);
  std::unique_ptr<ReadCache> worker(cache.clone(nullptr));
  std::vector<Seen> got = walk(*worker);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "at " << i;
  EXPECT_EQ(worker->loadedCount(), int64_t(want.size()));
  // Equal records: the lower input first.
  auto twin = std::find_if(got.begin(), got.end(), [](const Seen& s) { return s.name == "twin"; });
  ASSERT_NE(twin, got.end());
  EXPECT_EQ(twin->input, 0);
  EXPECT_EQ((twin + 1)->name, "twin");
  EXPECT_EQ((twin + 1)->input, 1);
  EXPECT_EQ(cache.countIndexedReads(), int64_t(want.size()) + 23 + 17 + 12);
}

// Inputs inflating ahead on a pool, with the records read ahead there too or
// not, serve the same reads, in the same order, as inputs without: a whole
// walk, then windows that jump back and ahead through the index, on pools
// of every size.
TEST_F(ThreeInputs, ReadAheadServesTheSameReadsInTheSameOrder) {
  ReadCache cache(inputs.handles);
  const std::pair<uint32_t, uint32_t> windows[] = {
      {0, 1000},      {40000, 41000}, {1000, 2000},   {26384, 27000}, {9000, 10000},
      {59000, 60000}, {16384, 17000}, {17000, 18500}, {100, 59000},
  };
  auto serve = [&](ReadCache& c) {
    std::vector<Seen> out = walk(c);
    c.setContig("chr1");
    for (const auto& [s, e] : windows) {
      c.advance(s, e);
      std::list<Read*> reads;
      c.getReads(s, e, 0, reads);
      out.push_back(Seen{"#", s, false, "", 0, "", ""});
      for (Read* r : reads) out.push_back(seen(r));
    }
    std::vector<int> counts;
    for (const Seen& x : unmapped_batches(c, 7, counts)) out.push_back(x);
    return out;
  };
  std::unique_ptr<ReadCache> plain = cache.clone(nullptr);
  const std::vector<Seen> want = serve(*plain);
  ASSERT_GT(want.size(), 2000u);
  for (bool records : {true, false}) {
    for (int workers : {1, 2, 4, 8}) {
      SCOPED_TRACE(std::to_string(workers) + (records ? " workers, records ahead" : " workers, blocks only"));
      TestPool pool(workers);
      std::unique_ptr<ReadCache> ahead = cache.clone(nullptr);
      ahead->setRecordsAhead(records);
      ahead->readAhead(&pool.pool);
      EXPECT_EQ(serve(*ahead), want);
    }
  }
}

TEST_F(ThreeInputs, ServesRecordsWithoutCoordinatesInBatches) {
  ReadCache cache(inputs.handles);
  std::unique_ptr<ReadCache> worker(cache.clone(nullptr));
  walk(*worker);  // the batches follow the contigs, as in a run
  std::vector<int> counts;
  std::vector<Seen> got = unmapped_batches(*worker, 20, counts);
  EXPECT_EQ(counts, (std::vector<int>{20, 20, 12, 0}));
  EXPECT_EQ(got, expected_reads(paths, *cache.header(), true));
  EXPECT_EQ(worker->fetchUnmapped(20), 0);
  // A fresh clone that never saw a contig positions itself.
  std::unique_ptr<ReadCache> fresh(cache.clone(nullptr));
  std::vector<int> one;
  EXPECT_EQ(unmapped_batches(*fresh, 52, one).size(), 52u);
  EXPECT_EQ(one, (std::vector<int>{52, 0}));
}

TEST_F(ThreeInputs, WindowRequestsKeepTheirBounds) {
  ReadCache cache(inputs.handles);
  ASSERT_NE(cache.setContig("chr1"), nullptr);
  cache.advance(5000, 6000);
  std::list<Read*> reads;
  reads.push_back(nullptr);
  // Ranges at or before the window start, or past what is loaded, give nothing.
  EXPECT_EQ(cache.getReads(4000, 5000, 0, reads), 0);
  EXPECT_EQ(cache.getReads(6000, 7000, 0, reads), 0);
  EXPECT_EQ(reads.size(), 1u);
  reads.clear();
  int64_t n = cache.getReads(5000, 6000, 0, reads);
  EXPECT_EQ(n, int64_t(reads.size()));
  for (Read* r : reads) {
    EXPECT_LT(r->pos, 6000u);
    EXPECT_GT(std::max(r->end, r->pos + 1), 5000u);
  }
  // The reverse-strand bit as mask keeps forward reads only.
  std::list<Read*> forward;
  cache.getReads(5000, 6000, 0x10, forward);
  EXPECT_EQ(forward.size(), size_t(std::count_if(reads.begin(), reads.end(), [](Read* r) { return !(r->flag & 0x10); })));
  // Going back clears the window and reloads the same reads.
  std::vector<std::string> first;
  for (Read* r : reads) first.push_back(r->name);
  cache.advance(5500, 5600);
  cache.advance(5000, 6000);
  std::list<Read*> again;
  cache.getReads(5000, 6000, 0, again);
  std::vector<std::string> second;
  for (Read* r : again) second.push_back(r->name);
  EXPECT_EQ(second, first);
  // An unknown contig selects nothing.
  EXPECT_EQ(cache.setContig("chrX"), nullptr);
  EXPECT_EQ(cache.contig(), -1);
  EXPECT_EQ(cache.setContig(nullptr), nullptr);
}

// The vector fetch serves exactly what the list fetch serves, in the same
// order, step by step: reads reaching over a step's end come again in the
// next step, masks apply, and a range outside the window leaves out as it was.
TEST_F(ThreeInputs, VectorFetchServesWhatTheListFetchServes) {
  // Two workers' clones: each walks its own copies of the inputs.
  ReadCache cache(inputs.handles);
  std::unique_ptr<ReadCache> listWorker = cache.clone(nullptr), vectorWorker = cache.clone(nullptr);
  ReadCache& byList = *listWorker;
  ReadCache& byVector = *vectorWorker;
  ASSERT_NE(byList.setContig("chr1"), nullptr);
  ASSERT_NE(byVector.setContig("chr1"), nullptr);
  auto key = [](const Read* r) {
    return std::string(r->name) + ":" + std::to_string(r->pos) + ":" + std::to_string(r->flag);
  };
  size_t spanning = 0, total = 0;
  for (uint32_t s = 0; s < 60000; s += 700) {
    SCOPED_TRACE(s);
    const uint32_t e = s + 700, mask = (s / 700) % 3 == 2 ? 0x10 : 0;
    byList.advance(s, e);
    byVector.advance(s, e);
    std::list<Read*> listed;
    std::vector<Read*> vectored;
    const int64_t nl = byList.getReads(s, e, mask, listed);
    const int64_t nv = byVector.getReads(s, e, mask, vectored);
    ASSERT_EQ(nl, nv);
    ASSERT_EQ(size_t(nv), vectored.size());
    std::vector<std::string> a, b;
    for (const Read* r : listed) a.push_back(key(r));
    for (const Read* r : vectored) {
      b.push_back(key(r));
      spanning += r->end > e;
      EXPECT_FALSE(r->flag & mask);
    }
    total += vectored.size();
    ASSERT_EQ(a, b);
    listed.clear();
    vectored.clear();
    byList.getAllReads(0x10, listed);
    byVector.getAllReads(0x10, vectored);
    a.clear();
    b.clear();
    for (const Read* r : listed) a.push_back(key(r));
    for (const Read* r : vectored) b.push_back(key(r));
    ASSERT_EQ(a, b);
  }
  EXPECT_GT(total, 1000u);
  EXPECT_GT(spanning, 10u);
  // Outside the window nothing is appended and nothing is taken away.
  std::vector<Read*> kept{nullptr};
  EXPECT_EQ(byVector.getReads(0, 100, 0, kept), 0);
  EXPECT_EQ(kept.size(), 1u);
}

// Drops reads at odd positions and replaces reverse-strand ones by a copy.
class OddDropper : public ReadFilter {
 public:
  int* replaced;
  explicit OddDropper(int* counter) : replaced(counter) { name = "OddDropper"; }
  Read* apply(Read* read) override {
    if (read->pos % 2) return nullptr;
    if (!(read->flag & 0x10)) return read;
    ++*replaced;
    BAMRead* b = static_cast<BAMRead*>(read);
    return new BAMRead(&b->bam, read->rg, 0);
  }
  std::unique_ptr<ReadTransform> clone(FAHandle*) const override { return std::make_unique<OddDropper>(replaced); }
};

TEST_F(ThreeInputs, FiltersRunOnEveryLoadedRead) {
  ReadCache cache(inputs.handles);
  int replaced = 0;
  std::vector<std::unique_ptr<ReadFilter>> filters;
  filters.push_back(std::make_unique<OddDropper>(&replaced));
  cache.setFilters(std::move(filters));
  std::unique_ptr<ReadCache> worker(cache.clone(nullptr));
  std::vector<Seen> got = walk(*worker);
  std::vector<Seen> want;
  for (const Seen& s : expected_reads(paths, *cache.header(), false))
    if (s.pos % 2 == 0) want.push_back(s);
  EXPECT_EQ(got, want);  // replacements keep their input
  EXPECT_GT(replaced, 0);
  EXPECT_EQ(worker->loadedCount(), int64_t(expected_reads(paths, *cache.header(), false).size()));
}

TEST_F(ThreeInputs, ReplacedReadGroupReachesHeaderAndReads) {
  std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers;
  modifiers.emplace_back(new ReadGroupModifier("g0a=ID:fresh\\tSM:z", 0));
  ReadCache cache(inputs.handles, std::move(modifiers));
  const ReadHeader& h = *cache.header();
  EXPECT_NE(std::find(h.readGroupLines.begin(), h.readGroupLines.end(), "@RG\tID:fresh\tSM:z"),
            h.readGroupLines.end());
  std::unique_ptr<ReadCache> worker(cache.clone(nullptr));
  std::vector<Seen> got = walk(*worker);
  std::vector<Seen> want = expected_reads(paths, h, false);
  for (Seen& s : want)
    if (s.input == 0 && s.group == "g0a") s.group = "fresh";
  EXPECT_EQ(got, want);  // input 2 keeps its own g0a
}

TEST(ReadCacheReference, ReadsKeepTheirContigWhenTheReferenceHasMore) {
  TempDir dir;
  bamfix::Inputs in;
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr3\tLN:5000\n@RG\tID:g\tSM:s\n"
                    "q1\t1\tchr3\t101\t60\t10M\t=\t201\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g\n"
                    "q2\t0\tchr3\t301\t60\t8S\t*\t0\t0\tACGTACGT\tIIIIIIII\tRG:Z:g\n";
  in.open(bamfix::make_bam(dir, "a", sam));
  ReadCache cache(in.handles);
  const std::vector<Contig> reference = {{"chr1", 0, 60000}, {"chr2", 0, 30000}, {"chr3", 0, 5000}};
  ASSERT_EQ(check_contig_order(*cache.header(), reference, false), 0);
  std::unique_ptr<ReadCache> worker(cache.clone(nullptr));
  const Contig* c = worker->setContig("chr3");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "chr3");
  EXPECT_EQ(worker->contig(), 2);
  worker->advance(0, 1000);
  std::list<Read*> reads;
  ASSERT_EQ(worker->getReads(0, 1000, 0, reads), 2);
  Read* r = reads.front();
  EXPECT_EQ(r->tid, 2);
  EXPECT_STREQ(r->getContigName(), "chr3");
  EXPECT_STREQ(r->getMateContigName(), "chr3");
  bam1_t* out = bam_record_new();
  r->toBam(out);
  EXPECT_EQ(out->core.tid, 2);
  EXPECT_EQ(out->core.mtid, 2);
  bam_record_free(out);
  // A read without reference bases covers its one base.
  std::list<Read*> point;
  EXPECT_EQ(worker->getReads(300, 301, 0, point), 1);
  EXPECT_STREQ(point.front()->name, "q2");
}

TEST(ReadCacheErrors, ReadsWithoutAKnownReadGroupStopTheRun) {
  TempDir dir;
  bamfix::Inputs in;
  std::string path = bamfix::make_bam(dir, "a",
                                      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@RG\tID:g\tSM:s\n"
                                      "q1\t0\tchr1\t101\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:h\n");
  in.open(path);
  ReadCache cache(in.handles);
  cache.setContig("chr1");
  try {
    cache.advance(0, 1000);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Read q1 from " + path + " has a readgroup h not present in the BAM header\n");
  }
}

// Reads of more read groups than the cache keeps in mind, mixed read by
// read, with ids that are prefixes of one another: each read gets the group
// its own tag names; an unknown id after them still stops the run.
TEST(ReadCacheGroups, MixedGroupsEachGetTheirOwn) {
  const std::vector<std::string> ids = {"g", "g1", "g10", "g11", "g2", "h", "h1", "i", "j", "k", "l"};
  std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n";
  for (const std::string& id : ids) header += "@RG\tID:" + id + "\tSM:s\n";
  std::string body;
  std::vector<std::string> want;
  for (int n = 0; n < 90; ++n) {
    // Runs of one group, then groups taking turns, then every group anew.
    const std::string& id = ids[size_t(n < 10 ? 1 : n < 40 ? n % 3 : (n * 7) % int(ids.size()))];
    body += "q" + std::to_string(n) + "\t0\tchr1\t" + std::to_string(101 + n) +
            "\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:" + id + "\n";
    want.push_back(id);
  }
  struct Case {
    const char* name;
    std::string tail;  // records after the known ones
  };
  const Case cases[] = {
      {"known groups only", ""},
      {"an unknown id that extends a known one", "u\t0\tchr1\t400\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g100\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    bamfix::Inputs in;
    const std::string path = bamfix::make_bam(dir, "a", header + body + c.tail);
    in.open(path);
    ReadCache cache(in.handles);
    cache.setContig("chr1");
    try {
      cache.advance(0, 5000);
      std::list<Read*> reads;
      cache.getReads(0, 5000, 0, reads);
      std::vector<std::string> got;
      for (Read* r : reads) got.push_back(r->rg ? r->rg->id : "?");
      EXPECT_EQ(got, want);
      EXPECT_TRUE(c.tail.empty());
    } catch (const RuntimeError& e) {
      EXPECT_FALSE(c.tail.empty());
      EXPECT_EQ(std::string(e.what()),
                "Error: Read u from " + path + " has a readgroup g100 not present in the BAM header\n");
    }
  }
}

}  // namespace

namespace {

// Sets the mate tid of the record named `name` in an uncompressed BAM (its
// BGZF blocks hold the bytes as they are), keeping every offset so that the
// index stays valid, and fixes the block's checksum. samtools would refuse
// to write such a record.
void patch_mate_tid(const std::string& bam, const std::string& name, int32_t mtid) {
  std::string script = R"PY(
import struct, sys, zlib
path, name, mtid = sys.argv[1], sys.argv[2].encode() + b"\0", int(sys.argv[3])
data = bytearray(open(path, "rb").read())
at = data.find(name)
assert at > 0
data[at - 12:at - 8] = struct.pack("<i", mtid)
off = 0
while off < len(data):
    size = struct.unpack_from("<H", data, off + 16)[0] + 1
    if off <= at < off + size:
        payload = zlib.decompress(bytes(data[off + 18:off + size - 8]), -15)
        struct.pack_into("<I", data, off + size - 8, zlib.crc32(payload))
    off += size
open(path, "wb").write(data)
)PY";
  std::string py = bam + ".py";
  write_file(py, script);
  ProcessResult r = run_shell("python3 " + bamfix::quote(py) + " " + bamfix::quote(bam) + " " + name + " " +
                              std::to_string(mtid));
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(ReadCacheErrors, MateTidBeyondTheInputsContigsStopsTheRun) {
  TempDir dir;
  std::string sam = dir.file("a.sam"), bam = dir.file("a.bam");
  write_file(sam,
             "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:5000\n@RG\tID:g\tSM:s\n"
             "qgood\t1\tchr1\t101\t60\t10M\tchr2\t201\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g\n"
             "qbad\t1\tchr1\t151\t60\t10M\tchr2\t201\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g\n");
  ProcessResult made = run_shell("samtools view -u -o " + bamfix::quote(bam) + " " + bamfix::quote(sam) +
                                 " && samtools index " + bamfix::quote(bam));
  ASSERT_EQ(made.status, 0) << made.err;
  patch_mate_tid(bam, "qbad", 2);
  bamfix::Inputs in;
  in.open(bam);
  ReadCache cache(in.handles);
  cache.setContig("chr1");
  cache.advance(0, 120);  // the good read loads; its mate is translated
  std::list<Read*> reads;
  ASSERT_EQ(cache.getReads(0, 120, 0, reads), 1);
  EXPECT_STREQ(reads.front()->getMateContigName(), "chr2");
  try {
    cache.advance(120, 1000);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Corrupt bam: read qbad at chr1:151 has out of bound mate tid 2 in bam file " + bam + "\n");
  }
}

}  // namespace

namespace {

// Aligner output (bwa mem over simulated pairs) split into three inputs by
// template, read through the cache as a run reads it: the reference gives
// the contig numbering, a worker clone walks every reference contig, then
// the records without coordinates.
TEST(ReadCacheRealistic, AlignerOutputSplitIntoThreeInputsWithTheReference) {
  TempDir dir;
  std::string script = std::string(QM_SOURCE_DIR) + "/scripts/make-test-data.sh";
  ProcessResult made = run_shell(bamfix::quote(script) + " " + bamfix::quote(dir.path()) +
                                 " 5 600 chr1:30000 chr2:20000 chrM:3000");
  ASSERT_EQ(made.status, 0) << made.err;
  std::string all = dir.file("reads.bam");
  std::vector<std::string> parts = {dir.file("p0.bam"), dir.file("p1.bam"), dir.file("p2.bam")};
  std::string rest = dir.file("rest.bam");
  std::string cmd = "samtools view -b --subsample 0.33 --subsample-seed 1 -o " + bamfix::quote(parts[0]) + " -U " +
                    bamfix::quote(rest) + " " + bamfix::quote(all) + " && samtools view -b --subsample 0.5 -o " +
                    bamfix::quote(parts[1]) + " -U " + bamfix::quote(parts[2]) + " " + bamfix::quote(rest);
  for (const auto& p : parts) cmd += " && samtools index " + bamfix::quote(p);
  ProcessResult split = run_shell(cmd);
  ASSERT_EQ(split.status, 0) << split.err;
  bamfix::Inputs in;
  for (const auto& p : parts) in.open(p);

  FAHandle reference(dir.file("ref.fa").c_str());
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  reference.getContigs(contigs, ids);
  ReadCache cache(in.handles);
  ASSERT_EQ(check_contig_order(*cache.header(), contigs, false), 0);
  std::unique_ptr<ReadCache> worker(cache.clone(&reference));
  std::vector<Seen> got = walk(*worker);
  std::vector<Seen> want = expected_reads(parts, *cache.header(), false);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "at " << i;
  std::vector<int> counts;
  std::vector<Seen> unplaced = unmapped_batches(*worker, 5, counts);
  EXPECT_EQ(unplaced, expected_reads(parts, *cache.header(), true));
  ProcessResult total = run_shell("samtools view -c " + bamfix::quote(all));
  EXPECT_EQ(std::to_string(got.size() + unplaced.size()) + "\n", total.out);
  for (const Seen& s : got) ASSERT_EQ(s.group, "rg1");
}

}  // namespace

namespace {

// Each damaged copy of a small BAM and its index, walked as a run walks it (a
// worker's clone over every contig, then the records without coordinates),
// fails where the reading meets the damage, naming the file and the read or
// the index; the odd but valid copies serve exactly what samtools reads.
TEST(ReadCacheDamage, DamagedCopiesFailNamingTheFileAndTheReadOrIndex) {
  if (!have_tool("samtools")) GTEST_SKIP();
  TempDir dir;
  const std::vector<bamdamage::Case> cases = bamdamage::cases();
  for (size_t k = 0; k < cases.size(); ++k) {
    const bamdamage::Case& c = cases[k];
    SCOPED_TRACE(c.label);
    // A name of its own: the missing end-of-file block is reported once per file.
    const std::string bam = bamdamage::make(dir, "d" + std::to_string(k), c);
    std::string error;
    std::vector<Seen> served, want;
    testing::internal::CaptureStderr();
    try {
      bamfix::Inputs in;
      in.open(bam);
      ReadCache cache(in.handles);
      std::unique_ptr<ReadCache> worker = cache.clone(nullptr);
      served = walk(*worker);
      std::vector<int> counts;
      for (const Seen& s : unmapped_batches(*worker, 20, counts)) served.push_back(s);
      want = expected_reads({bam}, *cache.header(), false);
      for (const Seen& s : expected_reads({bam}, *cache.header(), true)) want.push_back(s);
    } catch (const Exception& e) {
      error = e.what();
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    if (c.status != 0) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      EXPECT_NE(error.find(bam), std::string::npos) << error;
      if (c.namesIndex) {
        EXPECT_NE(error.find(bam + ".bai"), std::string::npos) << error;
      }
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(served.size(), 1200u);
    EXPECT_EQ(served, want);
    if (!c.message.empty()) {
      const std::string line = bam + " " + c.message;
      const size_t at = printed.find(line);
      EXPECT_NE(at, std::string::npos) << printed;
      EXPECT_EQ(printed.find(line, at + 1), std::string::npos) << "said twice:\n" << printed;
    }
  }
}

// A BAM of many blocks with one block's CRC damaged in the middle of chr1:
// walking it with read-ahead fails at the same window, with the same error,
// as walking it without; a walk that stops a little short of that window,
// while the damaged block lies in the read-ahead, does not fail.
TEST(ReadCacheReadAhead, DamagedBlockFailsOnlyTheWindowThatNeedsIt) {
  if (!have_tool("samtools")) GTEST_SKIP();
  TempDir dir;
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:200000\n@RG\tID:g\tSM:s\n";
  std::mt19937 rng(3);
  const char* bases = "ACGT";
  for (int i = 0; i < 8000; ++i) {
    std::string seq(150, 'A'), qual(150, 'I');
    for (char& b : seq) b = bases[rng() % 4];
    for (char& q : qual) q = char('#' + rng() % 40);
    sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i * 24) + "\t60\t150M\t*\t0\t0\t" + seq +
           "\t" + qual + "\tRG:Z:g\n";
  }
  const std::string clean = bamfix::make_bam(dir, "clean", sam);
  std::string bytes = read_file(clean);
  const std::vector<size_t> blocks = bgzf_test::block_starts(bytes);
  ASSERT_GT(blocks.size(), 30u);
  bgzf_test::flip_crc(bytes, blocks, blocks.size() / 2);
  const std::string path = dir.file("bad.bam");
  write_file(path, bytes);
  ASSERT_EQ(run_shell("cp " + bamfix::quote(clean + ".bai") + " " + bamfix::quote(path + ".bai")).status, 0);

  // Steps of 500 bases up to `stop`: the reads served and the error ("" when none).
  auto walk_to = [&](thread_coop* pool, uint32_t stop) {
    bamfix::Inputs in;
    in.open(path);
    ReadCache cache(in.handles);
    std::unique_ptr<ReadCache> worker = cache.clone(nullptr);
    if (pool) worker->readAhead(pool);
    worker->setContig("chr1");
    size_t served = 0;
    try {
      for (uint32_t s = 0; s < stop; s += 500) {
        worker->advance(s, s + 500);
        std::list<Read*> reads;
        worker->getReads(s, s + 500, 0, reads);
        for (Read* r : reads) served += r->pos >= s;
      }
    } catch (const Exception& e) {
      return std::make_pair(served, std::string(e.what()));
    }
    return std::make_pair(served, std::string());
  };
  const auto [plainServed, plainError] = walk_to(nullptr, 200000);
  ASSERT_NE(plainError.find("CRC32 mismatch"), std::string::npos) << plainError;
  ASSERT_NE(plainError.find(path), std::string::npos) << plainError;
  ASSERT_GT(plainServed, 1000u);
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    TestPool pool(workers);
    EXPECT_EQ(walk_to(&pool.pool, 200000), std::make_pair(plainServed, plainError));
    // Each read starts 24 bases after the one before and a block holds
    // about 230 of them: stopping three blocks short of the failure.
    const uint32_t shortOf = uint32_t(plainServed - 3 * 230) * 24 / 500 * 500;
    const auto [served, error] = walk_to(&pool.pool, shortOf);
    EXPECT_EQ(error, "");
    EXPECT_GT(served, plainServed - 5 * 230);
  }
}

}  // namespace

namespace {

// The reads a worker's clone serves over every contig and then the records
// without coordinates, in windows of `step` bases up to `stop` on every
// contig, with the error that ended the walk ("" when none) and what went
// to standard error.
struct Walked {
  std::vector<Seen> served;
  std::string error;
  std::string printed;
  bool operator==(const Walked&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Walked& w) {
  return o << w.served.size() << " reads, error \"" << w.error << "\", printed \"" << w.printed << "\"";
}

Walked walk_damaged(const std::string& bam, thread_coop* pool, uint32_t step, uint32_t stop) {
  Walked w;
  testing::internal::CaptureStderr();
  try {
    bamfix::Inputs in;
    in.open(bam);
    ReadCache cache(in.handles);
    std::unique_ptr<ReadCache> worker = cache.clone(nullptr);
    if (pool) worker->readAhead(pool);
    for (const Contig& c : std::vector<Contig>(cache.header()->contigs)) {
      worker->setContig(c.name);
      for (uint32_t s = 0; s < std::min(c.end, stop); s += step) {
        worker->advance(s, s + step);
        std::list<Read*> reads;
        worker->getReads(s, s + step, 0, reads);
        for (Read* r : reads)
          if (r->pos >= s) w.served.push_back(seen(r));
      }
    }
    std::vector<int> counts;
    for (const Seen& s : unmapped_batches(*worker, 20, counts)) w.served.push_back(s);
  } catch (const Exception& e) {
    w.error = e.what();
  }
  // Said once per file and process, so only by the first walk.
  std::istringstream printed(testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(printed, line);)
    if (line.find("has no BGZF end-of-file block") == std::string::npos) w.printed += line + "\n";
  return w;
}

}  // namespace

// Records read and checked ahead on the pool: every damaged copy fails at
// the same read, with the same message and warnings, as reading without, and
// the valid ones serve the same reads in the same order.
TEST(ReadCacheReadAhead, DamagedCopiesFailAtTheSameReadAsWithout) {
  if (!have_tool("samtools")) GTEST_SKIP();
  TempDir dir;
  const std::vector<bamdamage::Case> cases = bamdamage::cases();
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].label);
    const std::string bam = bamdamage::make(dir, "d" + std::to_string(k), cases[k]);
    const Walked want = walk_damaged(bam, nullptr, 100, UINT32_MAX);
    if (cases[k].status == 255) {
      EXPECT_NE(want.error.find(cases[k].message), std::string::npos) << want.error;
    }
    for (int workers : {2, 8}) {
      SCOPED_TRACE(workers);
      TestPool pool(workers);
      EXPECT_EQ(walk_damaged(bam, &pool.pool, 100, UINT32_MAX), want);
    }
  }
}

// A record whose contig is out of range lies ahead of walks that stop short
// of it: they succeed, and serve what they serve without reading ahead; a
// walk that reaches it fails there.
TEST(ReadCacheReadAhead, DamagedRecordAheadFailsOnlyWalksThatReachIt) {
  if (!have_tool("samtools")) GTEST_SKIP();
  TempDir dir;
  bamdamage::Case c{"r300 out of range", [](bamdamage::StoredBam& b, bamdamage::Bai&) {
                      b.set("r300", bamdamage::StoredBam::kTid, 9);
                    }, 255, "", false};
  const std::string bam = bamdamage::make(dir, "tid", c);
  TestPool pool(4);
  // r300 starts at c1:1201: the window ending there reads it to see that
  // it lies past the window. Each walk also reads the records without
  // coordinates after the last contig.
  for (uint32_t stop : {300u, 1000u, 1100u, 1200u, 3000u}) {
    SCOPED_TRACE(stop);
    const Walked want = walk_damaged(bam, nullptr, 100, stop);
    EXPECT_EQ(want.error.empty(), stop <= 1100) << want.error;
    EXPECT_EQ(walk_damaged(bam, &pool.pool, 100, stop), want);
  }
}
