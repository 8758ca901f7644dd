// Events, trimming and downsampling on many pool threads at once: each task
// works on its own data and must get what a lone thread gets.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assembly/hap_test_util.h"
#include "assembly/read_clip_downsample.h"
#include "assembly/trimmer.h"
#include "support/test_pool.h"

namespace {

// One region's worth of work, seeded; the text of everything it computed.
std::string regionWork(unsigned seed) {
  std::mt19937 rng(seed);
  std::string ref;
  for (int i = 0; i < 600; ++i) ref += "ACGT"[rng() % 4];
  auto reference = make_reference(ref, 5000);
  std::vector<std::unique_ptr<Haplotype>> owned;
  // These are borrowed pointers. Growing the owning vector moves the unique_ptrs but not the
  // haplotypes, so the pointers stay valid.
  std::vector<Haplotype*> haps{reference.get()};
  for (int k = 0; k < 4; ++k) {
    const int p = 100 + int(rng() % 400);
    std::string alt = ref;
    std::string cigar;
    // Odd haplotypes lose two bases at p, and p + 2 + (598 - p) covers the 600 reference bases.
    // Even ones get a substitution that is sure to differ from the reference base.
    if (k % 2) {
      alt.erase(size_t(p), 2);
      cigar = std::to_string(p) + "M2D" + std::to_string(598 - p) + "M";
    } else {
      alt[size_t(p)] = alt[size_t(p)] == 'A' ? 'C' : 'A';
      cigar = "600M";
    }
    owned.push_back(make_haplotype(alt, 5000, cigar));
    haps.push_back(owned.back().get());
  }
  std::string text;
  std::vector<Event> events;
  for (const Haplotype* h : haps) h->getEvents(*reference, events, 3);
  for (const Event& e : events) text += e.loc.toString() + " ";

  Trimmer trimmer;
  trimmer.extendAroundIndels = true;
  GenomeLoc trimmed, extended;
  std::vector<std::unique_ptr<Haplotype>> cut;
  trimmer.trim({5100, 5500, kTestContig}, 50, *reference, haps, {}, trimmed, extended, cut, nullptr);
  text += trimmed.toString() + " " + extended.toString() + "\n";
  // The text is taken before cut is cleared, since clearing destroys the haplotypes it owns.
  for (const auto& h : cut) text += h->eventsText(*reference, false) + "\n";
  cut.clear();
  trimmer.trimAroundRepeats({5100, 5500, kTestContig}, *reference, haps, {}, trimmed, extended, cut, nullptr);
  text += trimmed.toString() + " " + extended.toString() + " " + std::to_string(cut.size()) + "\n";

  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips, out;
  for (int i = 0; i < 300; ++i) {
    reads.push_back(std::make_unique<Read>());
    reads.back()->pos = Locus(5000 + rng() % 50);
    reads.back()->len = 100;
    ReadClip c;
    c.read = reads.back().get();
    // The index serves as a label, so the result text shows which clips were kept and in which
    // order.
    c.soff = i;
    clips.push_back(c);
  }
  downsampleReadClips(clips, out, 600, 30);
  for (const ReadClip& c : out) text += std::to_string(c.soff) + ",";
  return text;
}

TEST(AssemblyConcurrency, PoolThreadsShareNothing) {
  constexpr int kTasks = 48;
  std::vector<std::string> alone(kTasks), together(kTasks);
  // With 48 tasks and six seeds, each seed runs eight times, so equal and different regions
  // overlap in the pool.
  for (int i = 0; i < kTasks; ++i) alone[size_t(i)] = regionWork(unsigned(i % 6));
  {
    TestPool pool(4);
    std::vector<std::future<void>> done;
    for (int i = 0; i < kTasks; ++i) {
      // Each task writes only its own element of a vector that is already full size, so no lock is
      // needed. The index is captured by value because the loop changes it.
      thread_coop::task_type t([&together, i] { together[size_t(i)] = regionWork(unsigned(i % 6)); });
      // The future must be taken before the task is moved into the pool.
      done.push_back(t.get_future());
      pool.pool.enqueue(std::move(t));
    }
    // get waits for the task and rethrows anything it threw, so a failed task can't pass as an
    // empty string.
    for (auto& f : done) f.get();
  }
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(together[size_t(i)], alone[size_t(i)]) << i;
  // Without different texts for different seeds, the comparisons above would prove little.
  EXPECT_NE(alone[0], alone[1]);
}

}  // namespace
