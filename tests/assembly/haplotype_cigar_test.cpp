// CIGARs of candidate haplotypes against their region's reference, pairwise
// and through the multiple-alignment engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assembly/cigar_utils.h"
#include "support/process.h"

namespace {

std::string text(const Cigar& c) { return CigarUtils::toString(c); }

// Takes one draw per base. The C++ standard fixes the output of mt19937, so a seed gives the same
// data everywhere, but an added or moved draw shifts every later random value of that test.
std::string randomBases(std::mt19937& rng, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
  return s;
}

// An alternate made from the reference by one SNP or one indel at least 20
// bases from either end, with the CIGAR it must get: the natural one,
// left-aligned.
struct Variant {
  std::string alt;
  std::string expected;
};

// Builds the alternate and its CIGAR side by side from the known edit, so the expected value does
// not come from the aligners under test.
Variant makeVariant(std::mt19937& rng, const std::string& ref) {
  const int refLen = int(ref.size());
  // Kind 0 is a SNP, 1 an insertion and 2 a deletion; n, from 1 to 6, is the indel length and also
  // narrows the range of pos for a SNP.
  const int kind = int(rng() % 3), n = 1 + int(rng() % 6);
  // With 300 bases and n = 6 the modulus is 254, so pos runs from 20 to 273 and a deletion ends by
  // 279, leaving 21 bases. The reference must have at least 47 bases, or the modulus could reach
  // zero or wrap.
  const int pos = 20 + int(rng() % uint32_t(refLen - 40 - n));
  Variant v;
  Cigar natural;
  if (kind == 0) {
    v.alt = ref;
    const size_t code = std::string("ACGT").find(ref[size_t(pos)]);
    // The offset is 1, 2 or 3 modulo 4, so the new base always differs from the old one: G, code
    // 2, becomes T, A or C.
    v.alt[size_t(pos)] = "ACGT"[(code + 1 + rng() % 3) % 4];
    // M covers mismatches as well as matches, so a SNP leaves one run over the whole reference.
    cigar_append(natural, BAM_CMATCH, uint32_t(refLen));
  } else if (kind == 1) {
    v.alt = ref.substr(0, size_t(pos)) + randomBases(rng, size_t(n)) + ref.substr(size_t(pos));
    cigar_append(natural, BAM_CMATCH, uint32_t(pos));
    cigar_append(natural, BAM_CINS, uint32_t(n));
    cigar_append(natural, BAM_CMATCH, uint32_t(refLen - pos));
  } else {
    v.alt = ref.substr(0, size_t(pos)) + ref.substr(size_t(pos + n));
    cigar_append(natural, BAM_CMATCH, uint32_t(pos));
    cigar_append(natural, BAM_CDEL, uint32_t(n));
    cigar_append(natural, BAM_CMATCH, uint32_t(refLen - pos - n));
  }
  // An indel inside a repeat can be written at several places: losing one A of AAA fits any of the
  // three. Shifting it to the leftmost gives one form to compare with, so the text must be taken
  // after this call, which overwrites its own input.
  CigarUtils::leftAlignCigarSequentially(natural, ref.data(), ref.size(), v.alt.data(), v.alt.size(),
                                         0, 0, natural, true);
  v.expected = text(natural);
  return v;
}

// Keeps order and count, empty alternates included, so result i belongs to alternate i.
std::vector<CigarUtils::AltSeq> seqs(const std::vector<std::string>& alts) {
  std::vector<CigarUtils::AltSeq> out;
  for (const std::string& a : alts) out.emplace_back(a.data(), a.size());
  return out;
}

TEST(HaplotypeCigar, EmptyAndReferenceAlternates) {
  const std::string ref = "ACGTTGCAACGTAGGCTAGCATCGATCGGA";
  Cigar out;
  // An empty alternate is a success, not a refusal: all 30 reference bases are deleted.
  ASSERT_TRUE(CigarUtils::calculateCigar(ref.data(), ref.size(), "", 0, out));
  EXPECT_EQ(text(out), "30D");
  // Reuses the filled result; 30M shows that the old 30D is replaced and not added to.
  ASSERT_TRUE(CigarUtils::calculateCigar(ref.data(), ref.size(), ref.data(), ref.size(), out));
  EXPECT_EQ(text(out), "30M");
  ASSERT_TRUE(haplotypeRefCigar(ref.data(), ref.size(), ref.data(), ref.size(), out));
  EXPECT_EQ(text(out), "30M");
  // These two counts lie on either side of the switch: 15 alternates are aligned pairwise, 16
  // against one stored reference. The empty alternate at index 3 must not shift its neighbours'
  // results on either path.
  for (size_t count : {size_t(15), size_t(16)}) {
    SCOPED_TRACE(count);
    std::vector<std::string> alts(count, ref);
    alts[3].clear();
    const std::vector<Cigar> cigars = CigarUtils::calculateCigars(ref.data(), ref.size(), seqs(alts));
    ASSERT_EQ(cigars.size(), count);
    EXPECT_EQ(text(cigars[3]), "30D");
    EXPECT_EQ(text(cigars[0]), "30M");
  }
}

// The expected value is 10 plus the current length minus the shared suffix, with one added when
// the suffix is the whole shorter sequence. For ACGTAAA and ACGTTAA that is 10 + 7 - 2 = 15.
// Without a following sequence it is -1.
TEST(HaplotypeCigar, HintPointsAtTheCommonSuffix) {
  struct Case {
    const char* cur;
    const char* next;
    int hint;
  };
  const Case cases[] = {
      {"ACGTAAA", "ACGTTAA", 10 + 7 - 2},  // suffix "AA"
      {"ACG", "TTACG", 10 + 3 - 3 + 1},    // the whole shorter one
      {"ACGTACGT", "ACGTACGA", 10 + 8},     // nothing shared
      {"AC", nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cur);
    // The empty string only lets n be built; for a null next the call below gets a null pointer,
    // which is not the same as an empty neighbour.
    const std::string cur = c.cur, next = c.next ? c.next : "";
    const CigarUtils::AltSeq n(next.data(), next.size());
    EXPECT_EQ(multiple_alignment_hint({cur.data(), cur.size()}, c.next ? &n : nullptr), c.hint);
  }
}

// Seeded sets of single-variant alternates: both paths give each its exact
// left-aligned CIGAR at its own index. Runs on the thread's engine, so the
// callers below repeat it under every engine and row-reuse mode.
void checkSingleVariantSets(unsigned seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 6; ++round) {
    const std::string ref = randomBases(rng, 300 + rng() % 301);
    std::vector<std::string> alts;
    std::vector<std::string> expected;
    // Twenty alternates are enough for the stored-reference path; the first 15 of them, passed
    // again below, fall under the limit and go pairwise.
    for (int i = 0; i < 20; ++i) {
      const Variant v = makeVariant(rng, ref);
      alts.push_back(v.alt);
      expected.push_back(v.expected);
    }
    const std::vector<Cigar> multi = CigarUtils::calculateCigars(ref.data(), ref.size(), seqs(alts));
    std::vector<std::string> few(alts.begin(), alts.begin() + 15);
    const std::vector<Cigar> pairwise = CigarUtils::calculateCigars(ref.data(), ref.size(), seqs(few));
    ASSERT_EQ(multi.size(), alts.size());
    ASSERT_EQ(pairwise.size(), few.size());
    for (size_t i = 0; i < alts.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + " alternate " + std::to_string(i));
      EXPECT_EQ(text(multi[i]), expected[i]);
      if (i < few.size()) {
        EXPECT_EQ(text(pairwise[i]), expected[i]);
      }
      // The single call is checked for all 20, so the alternates beyond the pairwise list also get
      // a second opinion.
      Cigar one;
      EXPECT_TRUE(CigarUtils::calculateCigar(ref.data(), ref.size(), alts[i].data(), alts[i].size(), one));
      EXPECT_EQ(text(one), expected[i]);
    }
  }
}

TEST(HaplotypeCigar, SingleVariantsGetTheirLeftAlignedCigarOnEveryEngine) {
  // Both features are required before the sse4 engines are tried, so the test still runs the other
  // five on an older processor.
  const bool sse4 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  std::vector<const char*> engines = {"orig", "base-ra", "base-ar", "sse2-ra", "sse2-ar"};
  if (sse4) {
    engines.push_back("sse4-ra");
    engines.push_back("sse4-ar");
  }
  for (const char* engine : engines) {
    SCOPED_TRACE(engine);
    // The engine is chosen when a thread first aligns.
    ASSERT_EQ(setenv("swimpl", engine, 1), 0);
    // Each engine needs a fresh thread, since a thread that has aligned once keeps its engine. The
    // variable is set before the thread starts, and the join makes sure that it is cleared only
    // after the work is done.
    std::thread([] { checkSingleVariantSets(11); }).join();
    unsetenv("swimpl");
  }
}

// Lets a test start its own binary as a child, where settings read once per process can take
// another value. readlink adds no terminator, so the length comes from its result; a failure gives
// an empty path.
std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Row reuse of the stored-reference engines is read once at start-up.
TEST(HaplotypeCigar, SingleVariantsAgreeUnderEveryRowReuseMode) {
  for (const char* mode : {"0", "1", "2"}) {
    ProcessResult r = run_process(
        {selfPath(), "--gtest_filter=HaplotypeCigar.SingleVariantsGetTheirLeftAlignedCigarOnEveryEngine"},
        {{"stitch", mode}});
    EXPECT_EQ(r.status, 0) << "stitch=" << mode << "\n" << r.out;
  }
}

TEST(HaplotypeCigar, AcceptedCigarsCoverReferenceAndAlternate) {
  std::mt19937 rng(23);
  size_t accepted = 0, total = 0;
  for (int round = 0; round < 40; ++round) {
    const std::string ref = randomBases(rng, 30 + rng() % 200);
    std::vector<std::string> alts;
    // About half of the lists have 16 to 25 alternates and the rest 1 to 15, so both paths are
    // exercised.
    const size_t count = rng() % 2 ? 16 + rng() % 10 : 1 + rng() % 15;
    for (size_t i = 0; i < count; ++i) {
      std::string alt = ref;
      const int edits = int(rng() % 6);
      // Erasing can use up the whole alternate; the loop must then stop, because the position is
      // drawn modulo its size.
      for (int e = 0; e < edits && !alt.empty(); ++e) {
        const size_t at = rng() % alt.size();
        switch (rng() % 4) {
          case 0: alt[at] = "ACGT"[rng() % 4]; break;
          case 1: alt.insert(at, randomBases(rng, 1 + rng() % 12)); break;
          case 2: alt.erase(at, 1 + rng() % 12); break;
          // Replaces everything before the chosen position with 1 to 40 random bases, which makes
          // an alternate whose start may not align.
          default: alt = randomBases(rng, 1 + rng() % 40) + alt.substr(at); break;
        }
      }
      alts.push_back(alt);
    }
    const std::vector<Cigar> cigars = CigarUtils::calculateCigars(ref.data(), ref.size(), seqs(alts));
    ASSERT_EQ(cigars.size(), alts.size());
    total += alts.size();
    for (size_t i = 0; i < alts.size(); ++i) {
      // An empty CIGAR stands for a refused alignment. An empty alternate does not end up here,
      // since it gets a full deletion.
      if (cigars[i].empty()) continue;
      ++accepted;
      SCOPED_TRACE(ref + " " + alts[i] + " " + text(cigars[i]));
      EXPECT_EQ(cigar_ref_length(cigars[i]), int64_t(ref.size()));
      EXPECT_EQ(cigar_query_length(cigars[i]), int64_t(alts[i].size()));
      for (uint32_t w : cigars[i]) EXPECT_NE(bam_cigar_op(w), uint32_t(BAM_CSOFT_CLIP));
    }
  }
  // Without this floor the loop above would also pass if every alignment were refused.
  EXPECT_GT(accepted, total / 2);
}

// Run only as a child of the path test below: the alternates' count comes
// from the environment, the alignments go to standard output.
TEST(HaplotypeCigar, DISABLED_PathChild) {
  // The fixed seed gives each child the same reference, and a shorter list is the beginning of a
  // longer one.
  std::mt19937 rng(3);
  const std::string ref = randomBases(rng, 120);
  std::vector<std::string> alts;
  // QM_ALTS must be set by the parent, as atoi cannot take a null pointer; the DISABLED_ prefix
  // keeps ordinary runs from getting here.
  const int count = atoi(getenv("QM_ALTS"));
  for (int i = 0; i < count; ++i) alts.push_back(makeVariant(rng, ref).alt);
  // QM_PATH, when set, chooses the path for the list whatever its length.
  const char* path = getenv("QM_PATH");
  // Any value other than "multiple" forces the pairwise path.
  if (path)
    CigarUtils::calculateCigars(ref.data(), ref.size(), seqs(alts), std::string(path) == "multiple");
  else
    CigarUtils::calculateCigars(ref.data(), ref.size(), seqs(alts));
}

// A caller that leaves alternates out of a list keeps the list's path:
// each alternate then gets the CIGAR it gets in the whole list.
TEST(HaplotypeCigar, AChosenPathGivesEachAlternateItsCigarInTheWholeList) {
  std::mt19937 rng(11);
  for (int round = 0; round < 4; ++round) {
    const std::string ref = randomBases(rng, 200 + rng() % 201);
    std::vector<std::string> alts;
    for (int i = 0; i < 18; ++i) alts.push_back(makeVariant(rng, ref).alt);
    // Drops base 60 and all from base 161 on, then adds 30 random bases. As the nineteenth entry
    // it is picked in rounds 0 and 3, at index 18.
    alts.push_back(ref.substr(0, 60) + ref.substr(61, 100) + randomBases(rng, 30));  // may not align whole
    const std::vector<Cigar> whole = CigarUtils::calculateCigars(ref.data(), ref.size(), seqs(alts));
    std::vector<std::string> some;
    std::vector<size_t> at;
    // Takes every third alternate, six or seven in all. That is below 16, so the list's own length
    // would choose pairwise, and the path has to be passed explicitly.
    for (size_t i = round % 3; i < alts.size(); i += 3) {
      some.push_back(alts[i]);
      at.push_back(i);
    }
    for (const bool multiple : {true, false}) {
      SCOPED_TRACE("round " + std::to_string(round) + (multiple ? " multiple" : " pairwise"));
      const std::vector<Cigar> part = CigarUtils::calculateCigars(ref.data(), ref.size(), seqs(some), multiple);
      ASSERT_EQ(part.size(), some.size());
      for (size_t k = 0; k < some.size(); ++k) {
        Cigar one;
        // A refused call leaves an empty CIGAR in the comparison, matching the empty entry that
        // the list form returns.
        if (!CigarUtils::calculateCigar(ref.data(), ref.size(), some[k].data(), some[k].size(), one)) one.clear();
        EXPECT_EQ(text(part[k]), text(multiple ? whole[at[k]] : one)) << k;
      }
    }
  }
  EXPECT_TRUE(CigarUtils::calculateCigars("ACGT", 4, {}, true).empty());
  // Three alternates on the chosen multiple path share one stored reference.
  ProcessResult r = run_process(
      {selfPath(), "--gtest_filter=HaplotypeCigar.DISABLED_PathChild", "--gtest_also_run_disabled_tests"},
      {{"swimpl", "orig"}, {"swcap", "1000"}, {"QM_ALTS", "3"}, {"QM_PATH", "multiple"}});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t refs = 0;
  std::istringstream in(r.out);
  // rfind with position 0 tests only the start of the line, so this counts the lines that begin
  // with ">ref ".
  for (std::string line; std::getline(in, line);) refs += line.rfind(">ref ", 0) == 0;
  EXPECT_EQ(refs, 1u) << r.out;
}

TEST(HaplotypeCigar, SixteenAlternatesTakeTheStoredReferenceInSortedOrder) {
  for (int count : {15, 16}) {
    SCOPED_TRACE(count);
    ProcessResult r = run_process({selfPath(), "--gtest_filter=HaplotypeCigar.DISABLED_PathChild",
                                   "--gtest_also_run_disabled_tests"},
                                  {{"swimpl", "orig"}, {"swcap", "1000"}, {"QM_ALTS", std::to_string(count)}});
    ASSERT_EQ(r.status, 0) << r.err;
    // Pairwise alignments announce the reference with each alternate; the
    // stored reference is announced once, before all of its alternates.
    std::vector<size_t> perRef;
    std::vector<std::string> alts;
    std::string line;
    std::istringstream in(r.out);
    while (std::getline(in, line)) {
      if (line.rfind(">ref ", 0) == 0) {
        // Opens a new group; the sequences that follow are counted in it until the next reference
        // line.
        perRef.push_back(0);
      } else if (line.rfind(">seq", 0) == 0 && !perRef.empty() && std::getline(in, line)) {
        ++perRef.back();
        // The printed sequence has ten extra characters at each end; they are cut off so that the
        // order of the bare alternates is compared.
        alts.push_back(line.substr(10, line.size() - 20));
      }
    }
    if (count == 15) {
      for (size_t n : perRef) EXPECT_EQ(n, 1u) << r.out;
      continue;
    }
    ASSERT_EQ(perRef.size(), 1u) << r.out;
    ASSERT_EQ(alts.size(), 16u) << r.out;
    EXPECT_TRUE(std::is_sorted(alts.begin(), alts.end()));
  }
}

}  // namespace
