#include "sam/cram/cram_ref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "genome/fasta.h"
#include "support/process.h"

namespace {

// A FASTA of a 100-base contig "a", a 10-base contig "b" and a 50-base "c".
struct Ref {
  TempDir dir;
  std::string a, b, c;
  std::unique_ptr<FAHandle> fa;
  Ref() {
    for (int i = 0; i < 100; ++i) a += "ACGT"[(i * 7 + i / 3) % 4];
    b = "GGGGCCCCAA";
    for (int i = 0; i < 50; ++i) c += "TGCA"[(i * 5) % 4];
    write_file(dir.file("r.fa"), ">a\n" + a + "\n>b\n" + b + "\n>c\n" + c + "\n");
    // One line per contig: name, length, offset, bases and bytes per line.
    std::string fai;
    size_t at = 0;
    for (auto [name, seq] : {std::pair<const char*, const std::string*>{"a", &a}, {"b", &b}, {"c", &c}}) {
      at += 3;
      fai += std::string(name) + "\t" + std::to_string(seq->size()) + "\t" + std::to_string(at) + "\t" +
             std::to_string(seq->size()) + "\t" + std::to_string(seq->size() + 1) + "\n";
      at += seq->size() + 1;
    }
    write_file(dir.file("r.fa.fai"), fai);
    fa = std::make_unique<FAHandle>(dir.file("r.fa").c_str());
  }
  ~Ref() { CramRef::release(fa.get()); }
};

struct Tuning {
  explicit Tuning(int size, int len_min, int total_max) {
    CramRef::tuning() = CramRefTuning();
    CramRef::tuning().cache_size = size;
    CramRef::tuning().cache_len_min = len_min;
    CramRef::tuning().cache_total_len_max = total_max;
  }
  ~Tuning() { CramRef::loadTuning(); }
};

TEST(CramRef, PiecesAreSharedWhileHeldAndPurgedAfter) {
  Ref r;
  Tuning t(16, 20, 0);
  CramRef* ref = CramRef::acquire(r.fa.get());
  EXPECT_EQ(CramRef::acquire(r.fa.get()), ref);

  char* p = ref->get("a", 10, 20, 0, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 10), r.a.substr(10, 10));
  // Inside the held piece (read at least 20 bases from 10): a hit.
  char* q = ref->get("a", 12, 25, 0, nullptr);
  EXPECT_EQ(q, p + 2);
  char* same = ref->get("a", 10, 15, 0, nullptr);
  EXPECT_EQ(same, p);
  EXPECT_EQ(ref->reads, 1);
  ref->put(same);
  ref->put(q);
  ref->put(p);
  ref->put(p);  // no holder left: nothing happens
  EXPECT_EQ(ref->cachedPieces(), 1u);
  // With the defaults a miss first drops every piece nobody holds.
  char* other = ref->get("c", 0, 5, 0, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(ref->cachedPieces(), 1u);
  EXPECT_EQ(ref->purges, 1);
  ref->put(other);
}

TEST(CramRef, ContigEndsAndWholeShortContigs) {
  Ref r;
  Tuning t(16, 20, 1 << 20);
  CramRef* ref = CramRef::acquire(r.fa.get());
  struct Case {
    const char* name;
    const char* contig;
    int start, end;
    std::string want;  // "" = null
  };
  const Case cases[] = {
      {"past the end is clipped", "a", 90, 120, r.a.substr(90)},
      {"starting at the end", "a", 100, 110, ""},
      {"starting past the end", "a", 150, 160, ""},
      {"a short contig whole", "b", 0, 10, r.b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* p = ref->get(c.contig, c.start, c.end, 0, nullptr);
    if (c.want.empty()) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, c.want.size()), c.want);
    size_t before = ref->cachedPieces();
    ref->put(p);
    // A piece covering its whole contig goes with its last holder.
    EXPECT_EQ(ref->cachedPieces(), before - (std::string(c.contig) == "b" ? 1 : 0));
  }
  EXPECT_EQ(ref->getLength("b"), 10);
  EXPECT_EQ(ref->getLength("nope"), -1);
  EXPECT_THROW(ref->get("nope", 0, 1, 0, nullptr), RuntimeError);
  EXPECT_THROW(get_ref(ref, "nope", 1, 1, 0, nullptr), RuntimeError);
}

TEST(CramRef, WholeContigsThroughDuplicatesAndPreload) {
  Ref r;
  Tuning t(16, 20, 0);
  CramRef* ref = CramRef::acquire(r.fa.get());
  RefHandle* dup = dup_ref_handle(ref);
  int loaded = 0;
  // Through the duplicate, served by the object it was made from; a range
  // reaching past the contig's end is clipped, not waited for.
  char* p = get_ref(dup, "c", 41, 80, 1, &loaded);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(loaded, 50);
  EXPECT_EQ(std::string(p, 10), r.c.substr(40, 10));
  free_ref(dup, p);  // whole-contig pointers are not released
  EXPECT_EQ(get_ref(dup, "c", 51, 60, 1, &loaded), nullptr);
  free_ref_handle(dup);

  CramRef::tuning().preload = 1;
  Ref r2;
  CramRef* pre = CramRef::acquire(r2.fa.get());
  testing::internal::CaptureStderr();
  char* whole = pre->get("c", 0, 50, 0, &loaded);
  char* again = pre->get("a", 95, 200, 0, &loaded);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "CramRef preloads all references\n");
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again, 5), r2.a.substr(95));
}

// Walkers each hold a copy of the run's reference and drop it when they end,
// often at the same moment: the copies leave their parent's list together.
TEST(CramRef, CopiesMadeAndDroppedOnManyThreadsAtOnce) {
  Ref r;
  CramRef* ref = CramRef::acquire(r.fa.get());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([ref, &r] {
      for (int i = 0; i < 200; ++i) {
        RefHandle* dup = dup_ref_handle(ref);
        int loaded = 0;
        char* p = get_ref(dup, "b", 1, 10, 1, &loaded);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p, 10), r.b);
        free_ref(dup, p);
        free_ref_handle(dup);
      }
    });
  for (auto& t : threads) t.join();
  // Copies still alive when the parent goes are deleted with it.
  for (int i = 0; i < 3; ++i) (void)dup_ref_handle(ref);
}

TEST(CramRef, StatisticsLinePerPath) {
  Ref r;
  Tuning t(16, 20, 0);
  CramRef* ref = CramRef::acquire(r.fa.get());
  ref->put(ref->get("a", 0, 10, 0, nullptr));
  CramRef::release(r.fa.get());
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  CramRef::dumpStats(out);
  fclose(out);
  std::string text(buf, len);
  free(buf);
  EXPECT_NE(text.find("CramRef stat: total 1/10 gets/len 1/20 reads/len 0 purges, " + r.dir.file("r.fa") + "\n"),
            std::string::npos)
      << text;
}

}  // namespace
