// The gVCF reference model: mismatch-quality suffix sums, the indel
// informativeness of a read at each position, the padding of a stretch, and
// the per-position sums of reads over the reference (agreeing and
// disagreeing bases, deletions, soft clips, skipped reads, haploid rows, the
// indel model taking over where few reads could show an indel), and how far
// the reads over a stretch reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "algo/haplotyper/ref_model.h"
#include "genotyping_fixture.h"

namespace {

std::vector<int> sums_of(const std::string& read, const std::vector<uint8_t>& quals, int readOff,
                         const std::string& ref, int refOff, int n) {
  std::vector<int> out(static_cast<size_t>(n), -7);
  sumMismatchQuals(read.data(), quals.data(), readOff, static_cast<int>(read.size()), ref.data(), refOff,
                   static_cast<int>(ref.size()), n, out.data());
  return out;
}

TEST(SumMismatchQuals, EachValueSumsTheMismatchQualitiesToTheEnd) {
  struct Case {
    const char* name;
    std::string read, ref;
    std::vector<uint8_t> quals;
    int readOff, refOff, n;
    std::vector<int> want;
  };
  const std::vector<uint8_t> q = {10, 20, 30, 40, 50, 60};
  const Case cases[] = {
      {"identical", "ACGTAC", "ACGTAC", q, 0, 0, 6, {0, 0, 0, 0, 0, 0}},
      {"case is ignored", "ACGTAC", "acgtac", q, 0, 0, 6, {0, 0, 0, 0, 0, 0}},
      {"two mismatches", "ACGTAC", "AGGTAA", q, 0, 0, 6, {80, 80, 60, 60, 60, 60}},
      // Values past n still count towards the first n.
      {"mismatch beyond n", "ACGTAC", "ACGTAA", q, 0, 0, 3, {60, 60, 60}},
      // The reference ends first: the missing tail is 0.
      {"short reference", "ACGTAC", "AGGT", q, 0, 0, 6, {20, 20, 0, 0, 0, 0}},
      {"short read from an offset", "ACGTAC", "CTTACGT", q, 3, 1, 6, {110, 110, 60, 0, 0, 0}},
      {"offsets past both ends", "ACG", "ACG", q, 3, 3, 2, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sums_of(c.read, c.quals, c.readOff, c.ref, c.refOff, c.n), c.want);
  }
}

// A reference without short repeats: no shift of up to 10 bases lines a
// stretch of it up with itself.
const std::string kPlain = "GATTACACCGTAGGCTAACTTGCAGTCCATGAGCTTAGCGATCCATGGTACGATCCTAGCAAGTCTGACC";

std::vector<int> marks_of(const std::string& read, int readOff, const std::string& ref, int refOff, int n,
                          int maxIndel = 10, uint8_t qual = 30) {
  std::vector<uint8_t> quals(read.size(), qual);
  std::vector<int> out;
  calcIndelInformative(read.data(), quals.data(), readOff, static_cast<int>(read.size()), ref.data(), refOff,
                       static_cast<int>(ref.size()), maxIndel, n, out);
  EXPECT_EQ(out.size(), 2 * static_cast<size_t>(n));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(CalcIndelInformative, AReadMatchingUniqueSequenceIsInformativeUntilItsLastBases) {
  const std::string read = kPlain.substr(0, 40);
  const std::vector<int> marks = marks_of(read, 0, kPlain, 0, 40);
  // f = 40 - 10: the last 10 bases cannot tell a shift from the truth.
  for (int j = 0; j < 40; ++j) EXPECT_EQ(marks[j], j < 30 ? 0 : -1) << j;
}

TEST(CalcIndelInformative, AShiftOfReadOrReferenceThatFitsAsWellIsNotInformative) {
  // The read is the reference shifted by k bases, so the unshifted
  // alignment mismatches and the shifted one matches perfectly.
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE(k);
    const std::string deleted = kPlain.substr(static_cast<size_t>(k), 45);
    for (int m : marks_of(deleted, 0, kPlain, 0, 30)) EXPECT_EQ(m, -1);
    const std::string inserted = std::string(static_cast<size_t>(k), 'T') + kPlain.substr(0, 45);
    for (int m : marks_of(inserted, 0, kPlain, 0, 30)) EXPECT_EQ(m, -1);
  }
  // An 11-base shift is beyond maxIndel: the read stays informative where it
  // still matches after the unshifted mismatches are behind.
  const std::string far = std::string(11, 'T') + kPlain.substr(0, 45);
  const std::vector<int> marks = marks_of(far, 11, kPlain, 0, 30);
  for (int j = 0; j < 30; ++j) EXPECT_EQ(marks[j], 0) << j;
}

TEST(CalcIndelInformative, ShortTailsAndRepeatsGiveNoMarks) {
  struct Case {
    const char* name;
    std::string read, ref;
    int n;
    std::vector<int> want;
  };
  const Case cases[] = {
      // f <= 0: fewer than maxIndel bases left.
      {"read of maxIndel bases", kPlain.substr(0, 10), kPlain, 4, {-1, -1, -1, -1}},
      {"reference of maxIndel bases", kPlain.substr(0, 30), kPlain.substr(0, 9), 3, {-1, -1, -1}},
      {"homopolymer", std::string(30, 'A'), std::string(40, 'A'), 5, {-1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marks_of(c.read, 0, c.ref, 0, c.n), c.want);
  }
  // f = 14 - 10 = 4 < n: from the fifth position on nothing is known.
  const std::vector<int> marks = marks_of(kPlain.substr(0, 14), 0, kPlain, 0, 8);
  EXPECT_EQ(marks[0], 0);
  for (int j = 4; j < 8; ++j) EXPECT_EQ(marks[j], -1) << j;
}

// The marks as their definition states them: the unshifted suffix sum,
// unless some shift of read or reference by 1..maxIndel does as well.
std::vector<int> marks_by_definition(const std::string& read, const std::vector<uint8_t>& quals, int readOff,
                                     const std::string& ref, int refOff, int maxIndel, int n) {
  std::vector<int> want(static_cast<size_t>(n), -1);
  const int readEnd = static_cast<int>(read.size()), refEnd = static_cast<int>(ref.size());
  const int f = std::min(readEnd - readOff, refEnd - refOff) - maxIndel;
  if (f <= 0) return want;
  const int m = std::min(n, f);
  std::vector<int> base(static_cast<size_t>(m)), shifted(static_cast<size_t>(m));
  sumMismatchQuals(read.data(), quals.data(), readOff, readEnd, ref.data(), refOff, refEnd, m, base.data());
  for (int j = 0; j < m; ++j) want[j] = base[j];
  for (int i = 1; i <= maxIndel; ++i) {
    for (const bool shiftRead : {true, false}) {
      sumMismatchQuals(read.data(), quals.data(), readOff + (shiftRead ? i : 0), readEnd, ref.data(),
                       refOff + (shiftRead ? 0 : i), refEnd, m, shifted.data());
      for (int j = 0; j < m; ++j)
        if (shifted[j] <= base[j]) want[j] = -1;
    }
  }
  return want;
}

// The marks summed with or without AVX2 while it lives.
struct Avx2Marks {
  explicit Avx2Marks(bool on) : before(allow_avx2_marks(on)) {}
  ~Avx2Marks() { allow_avx2_marks(before); }
  bool before;
};

TEST(CalcIndelInformative, AgreesWithTheDefinitionOnRandomReads) {
  // Reads copied from a repetitive, mixed-case reference with errors and
  // indels, at any offsets, reaching past the reference's end or not; the
  // qualities sometimes high enough that a read's sum passes 16 bits. The
  // lanes in AVX2 registers, where the CPU has them, and in SSE2 ones.
  for (const bool avx2 : {true, false}) {
    SCOPED_TRACE(avx2 ? "AVX2 allowed" : "SSE2");
    const Avx2Marks lanes(avx2);
    std::srand(17);
    auto pick = [](int n) { return std::rand() % n; };
    for (int round = 0; round < 400; ++round) {
      SCOPED_TRACE(round);
      std::string ref;
      const int refLen = 20 + pick(300);
      const std::string unit = kPlain.substr(static_cast<size_t>(pick(30)), static_cast<size_t>(1 + pick(6)));
      while (static_cast<int>(ref.size()) < refLen) {
        if (pick(3) == 0)
          ref += unit;
        else
          ref += "ACGTacgtN"[pick(9)];
      }
      ref.resize(static_cast<size_t>(refLen));
      const int start = pick(refLen);
      std::string read;
      const int readLen = 10 + pick(400);
      for (int p = start; static_cast<int>(read.size()) < readLen;) {
        const int r = pick(100);
        if (r < 3) {
          p += 1 + pick(12);  // a deletion
        } else if (r < 6) {
          read += "ACGT"[pick(4)];  // an inserted base
        } else {
          char c = p < refLen ? ref[static_cast<size_t>(p)] : "ACGT"[pick(4)];
          if (pick(20) == 0) c = "ACGTN"[pick(5)];
          read += c;
          ++p;
        }
      }
      std::vector<uint8_t> quals(read.size());
      const int top = pick(2) ? 41 : 256;
      for (uint8_t& q : quals) q = static_cast<uint8_t>(pick(top));
      const int maxIndel = pick(16);
      const int shift = pick(5);
      const int readOff = pick(readLen), refOff = start + shift < refLen ? start + shift : start;
      const int n = 1 + pick(readLen);
      std::vector<int> out;
      calcIndelInformative(read.data(), quals.data(), readOff, readLen, ref.data(), refOff, refLen, maxIndel, n, out);
      ASSERT_EQ(out.size(), 2 * static_cast<size_t>(n));
      out.resize(static_cast<size_t>(n));
      EXPECT_EQ(out, marks_by_definition(read, quals, readOff, ref, refOff, maxIndel, n));
    }
  }
}

TEST(CalcIndelInformative, StopsComparingShiftsOnlyWhereNoEarlierPositionCanChange) {
  // Past the point where every shifted alignment already does worse than
  // the unshifted one over the whole read, only the unshifted sums are left.
  // Each case has a mismatch or an end that a stop judged on the sums at
  // hand, not over the whole read, would get wrong.
  struct Case {
    const char* name;
    std::string read, ref;
    int maxIndel, n;
    uint8_t qual;                                 // of every base but
    std::vector<std::pair<int, uint8_t>> quals;  // these: position, quality
  };
  std::string early = kPlain.substr(0, 60);
  early[3] = early[3] == 'A' ? 'C' : 'A';
  std::string two = kPlain.substr(5, 60);
  two[1] = two[1] == 'G' ? 'T' : 'G';
  two[40] = two[40] == 'G' ? 'T' : 'G';
  const Case cases[] = {
      {"a strong mismatch near the read's start", early, kPlain, 10, 60, 2, {{3, 250}}},
      {"the same, only the first positions asked for", early, kPlain, 10, 2, 2, {{3, 250}}},
      {"the same, at usual qualities", early, kPlain, 10, 60, 30, {{3, 250}}},
      {"two mismatches, the first strong", two, kPlain.substr(5), 10, 60, 2, {{1, 200}, {40, 60}}},
      {"no shift at all", early, kPlain, 0, 60, 2, {{3, 250}}},
      {"a reference ending just past the read", kPlain.substr(0, 50), kPlain.substr(0, 53), 10, 50, 30, {}},
      {"a read sum past 16 bits", early + early + early, kPlain + kPlain + kPlain, 12, 170, 250, {{63, 2}}},
  };
  for (const bool avx2 : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(avx2 ? "AVX2 allowed" : "SSE2");
      const Avx2Marks lanes(avx2);
      std::vector<uint8_t> quals(c.read.size(), c.qual);
      for (auto [at, q] : c.quals) quals[static_cast<size_t>(at)] = q;
      std::vector<int> got;
      calcIndelInformative(c.read.data(), quals.data(), 0, static_cast<int>(c.read.size()), c.ref.data(), 0,
                           static_cast<int>(c.ref.size()), c.maxIndel, c.n, got);
      got.resize(static_cast<size_t>(c.n));
      EXPECT_EQ(got, marks_by_definition(c.read, quals, 0, c.ref, 0, c.maxIndel, c.n));
    }
  // The first case shows the fault it guards against: the shifts do as well
  // as the strong mismatch where they leave it out, while past it the read
  // tells.
  std::vector<uint8_t> quals(early.size(), 2);
  quals[3] = 250;
  const std::vector<int> want = marks_by_definition(early, quals, 0, kPlain, 0, 10, 60);
  EXPECT_EQ(want[3], -1);
  EXPECT_EQ(want[10], 0);
}

TEST(IndelMarkCache, GivesWhatARecomputationGives) {
  // One read copied from a repetitive reference with an error, asked for in
  // the order the stretches of a region ask: the cache must answer each
  // piece as calcIndelInformative does, also when what the piece depends on
  // changed under the same read.
  std::string ref = kPlain.substr(0, 30) + "ACACACACACAC" + kPlain.substr(30, 30);
  const Locus refStart = 500;
  std::string bases = ref.substr(4, 60);
  bases[40] = bases[40] == 'A' ? 'C' : 'A';
  std::vector<uint8_t> quals(bases.size(), 30);
  const int readEnd = static_cast<int>(bases.size());
  struct Query {
    const char* name;
    int o;
    Locus u;
    Locus refEnd;
    void (*change)(std::string& bases, std::vector<uint8_t>& quals, std::string& ref);
    bool differs;  // the answer is not the one of the query before
  };
  const Locus full = refStart + static_cast<Locus>(ref.size());
  using Q = std::vector<uint8_t>;
  const Query queries[] = {
      {"first stretch from the read's start", 0, refStart + 4, full, nullptr, false},
      {"a later stretch on the same diagonal", 25, refStart + 29, full, nullptr, false},
      {"an earlier position than was computed", 2, refStart + 6, full, nullptr, false},
      {"another diagonal, past a deletion", 30, refStart + 36, full, nullptr, false},
      {"the first diagonal again", 40, refStart + 44, full, nullptr, false},
      {"a reference ending before the read", 40, refStart + 44, refStart + 58, nullptr, true},
      {"the whole reference again", 40, refStart + 44, full, nullptr, true},
      {"the error's quality capped by a mate", 40, refStart + 44, full,
       [](std::string&, Q& q, std::string&) { q[40] = 2; }, true},
      {"the read's memory holding other bases", 40, refStart + 44, full,
       [](std::string& b, Q&, std::string&) { b[50] = b[50] == 'G' ? 'T' : 'G'; }, true},
      {"other reference bases under the read", 40, refStart + 44, full,
       [](std::string& b, Q&, std::string& r) { r[54] = b[50]; }, true},
  };
  IndelMarkCache cache;
  std::vector<int> before;
  for (const Query& q : queries) {
    SCOPED_TRACE(q.name);
    if (q.change) q.change(bases, quals, ref);
    const int len = readEnd - q.o;
    std::vector<int> want;
    calcIndelInformative(bases.data(), quals.data(), q.o, readEnd, ref.data(), static_cast<int>(q.u - refStart),
                         static_cast<int>(q.refEnd - refStart), 10, len, want);
    want.resize(static_cast<size_t>(len));
    if (q.differs) {
      EXPECT_NE(want, before) << "the fixture must change the answer";
    }
    before = want;
    const int* marks = nullptr;
    const int known = cache.find(bases.data(), bases.data(), quals.data(), q.o, readEnd, ref.data(), refStart,
                                 q.refEnd, q.u, 10, &marks);
    std::vector<int> got(static_cast<size_t>(len), -1);
    for (int j = 0; j < std::min(known, len); ++j) got[static_cast<size_t>(j)] = marks[j];
    EXPECT_EQ(got, want);
  }
  EXPECT_GT(cache.size(), 0u);
  cache.forgetBefore(full);
  EXPECT_EQ(cache.size(), 0u) << "pieces behind the position are dropped";
}

TEST(IndelMarkCache, ForgetsOnlyThePiecesEndingByThePositionAndReusesTheirRoom) {
  // Pieces of three reads ending at 20, 40 and 60 bases past refStart; each
  // forgetting drops the pieces that end by its position and no other, also
  // when it comes again, and a piece asked for after it gets its own marks.
  const std::string ref = kPlain.substr(0, 80);
  const Locus refStart = 700;
  const Locus refEnd = refStart + static_cast<Locus>(ref.size());
  const std::vector<uint8_t> quals(ref.size(), 30);
  const int lens[] = {20, 40, 60};
  IndelMarkCache cache;
  auto ask = [&](int r, int len) {
    const int* marks = nullptr;
    const int known = cache.find(lens + r, ref.data(), quals.data(), 0, len, ref.data(), refStart, refEnd, refStart,
                                 4, &marks);
    std::vector<int> want;
    calcIndelInformative(ref.data(), quals.data(), 0, len, ref.data(), 0, static_cast<int>(ref.size()), 4, len, want);
    want.resize(static_cast<size_t>(len));
    std::vector<int> got(static_cast<size_t>(len), -1);
    for (int j = 0; j < std::min(known, len); ++j) got[static_cast<size_t>(j)] = marks[j];
    EXPECT_EQ(got, want) << "read " << r;
  };
  for (int r = 0; r < 3; ++r) ask(r, lens[r]);
  const struct {
    Locus pos;
    size_t left;
  } forgets[] = {{refStart + 19, 3}, {refStart + 20, 2}, {refStart + 20, 2}, {refStart + 39, 2}, {refStart + 40, 1}};
  for (const auto& f : forgets) {
    cache.forgetBefore(f.pos);
    EXPECT_EQ(cache.size(), f.left) << "forgetting before " << f.pos - refStart;
  }
  // Two new pieces in the room of the two forgotten, then all three asked
  // for again.
  ask(0, 30);
  ask(1, 10);
  EXPECT_EQ(cache.size(), 3u);
  for (int r = 0; r < 3; ++r) ask(r, r == 0 ? 30 : r == 1 ? 10 : 60);
  cache.forgetBefore(refStart + 30);
  EXPECT_EQ(cache.size(), 1u) << "the 60-base piece is left";
}

TEST(IndelMarkCache, FindsEveryKeptPieceAgainThroughGrowthAndForgetting) {
  // Hundreds of pieces of many reads on several diagonals each, forgotten
  // in an order unrelated to where they sit in the index: every piece left
  // must still be found where it is kept (its marks at the same address, one
  // position on), none forgotten early or twice, and room freed must serve
  // new pieces without losing the ones around it.
  std::srand(41);
  auto pick = [](int n) { return std::rand() % n; };
  std::string ref;
  while (ref.size() < 3000) ref += "ACGT"[pick(4)];
  const Locus refStart = 10000, refEnd = refStart + static_cast<Locus>(ref.size());
  const std::vector<uint8_t> quals(ref.size(), 30);
  struct Piece {
    int read, o;
    Locus u;
    int len;
    const int* marks;
  };
  std::vector<char> reads(400);
  std::vector<Piece> kept;
  IndelMarkCache cache;
  auto ask = [&](const Piece& p) {
    const int* marks = nullptr;
    const int readEnd = p.o + p.len;
    const int known = cache.find(&reads[size_t(p.read)], ref.data() + (p.u - refStart) - p.o, quals.data(), p.o,
                                 readEnd, ref.data(), refStart, refEnd, p.u, 4, &marks);
    EXPECT_EQ(known, p.len);
    return marks;
  };
  auto add = [&](int count, Locus from) {
    for (int k = 0; k < count; ++k) {
      // Pieces start from 30 bases in, where the read's start still lies in
      // ref, and end inside it.
      Piece p{pick(static_cast<int>(reads.size())), pick(30), from + static_cast<Locus>(pick(int(refEnd - 150 - from))),
              20 + pick(100), nullptr};
      // One piece per read and diagonal.
      if (std::any_of(kept.begin(), kept.end(), [&](const Piece& q) {
            return q.read == p.read && int64_t(q.o) - int64_t(q.u) == int64_t(p.o) - int64_t(p.u);
          }))
        continue;
      p.marks = ask(p);
      kept.push_back(p);
    }
  };
  add(700, refStart + 30);
  for (Locus pos = refStart; pos < refStart + 2200; pos += 97) {
    SCOPED_TRACE(pos - refStart);
    cache.forgetBefore(pos);
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const Piece& p) { return p.u + Locus(p.len) <= pos; }),
               kept.end());
    ASSERT_EQ(cache.size(), kept.size());
    for (Piece& p : kept) {
      const Piece later{p.read, p.o + 1, p.u + 1, p.len - 1, nullptr};
      EXPECT_EQ(ask(later), p.marks + 1) << "read " << p.read << " at " << p.u - refStart << " found again";
    }
    add(40, pos);
    ASSERT_EQ(cache.size(), kept.size());
  }
  cache.forgetBefore(refEnd + 200);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(IndelMarkCache, AnswersAsThePlainComputationOnMixedCaseClippedPieces) {
  // The cache computes from folded, padded copies of the piece and the
  // reference up to maxIndel past the read, and finds a piece again by
  // comparing with those copies. Pieces of reads in upper, lower and mixed
  // case with N bases, clipped at the start or the end, over references that
  // end before, at or past the read, asked for once and again (also with the
  // read's case changed, and over a reference folded beforehand) must each
  // get what the plain computation gives.
  std::srand(29);
  auto pick = [](int n) { return std::rand() % n; };
  enum Case { kUpper, kLower, kMixed };
  auto cased = [&](std::string s, Case c) {
    for (char& ch : s) {
      const bool lower = c == kLower || (c == kMixed && pick(2) == 0);
      if (lower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
  };
  IndelMarkCache cache;
  int pieces = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const Case refCase = static_cast<Case>(pick(3)), readCase = static_cast<Case>(pick(3));
    std::string ref;
    while (ref.size() < 260)
      ref += pick(4) == 0 ? kPlain.substr(static_cast<size_t>(pick(40)), 5) : std::string(1, "ACGTN"[pick(5)]);
    ref = cased(ref, refCase);
    const Locus refStart = 1000 + static_cast<Locus>(round) * 300;
    const int start = pick(200), len = 10 + pick(120);
    std::string bases;
    for (int p = start; static_cast<int>(bases.size()) < len; ++p) {
      const int r = pick(40);
      bases += r == 0 ? 'N' : r == 1 ? "ACGT"[pick(4)] : p < static_cast<int>(ref.size()) ? ref[size_t(p)] : 'A';
    }
    bases = cased(bases, readCase);
    std::vector<uint8_t> quals(bases.size());
    for (uint8_t& q : quals) q = static_cast<uint8_t>(pick(pick(8) == 0 ? 256 : 42));
    // Clipped at either end: the piece starts past the read's start and the
    // clip's end falls short of the read's.
    const int o = pick(4) == 0 ? 0 : pick(len / 2);
    const int readEnd = pick(3) == 0 ? len : len - pick(len - o);
    if (readEnd <= o) continue;
    const Locus u = refStart + static_cast<Locus>(start + o);
    const Locus ends[] = {refStart + static_cast<Locus>(ref.size()), u + static_cast<Locus>(readEnd - o),
                          u + static_cast<Locus>(readEnd - o + pick(20)), u + static_cast<Locus>(pick(readEnd - o))};
    const Locus refEnd = std::min(ends[pick(4)], refStart + static_cast<Locus>(ref.size()));
    const int maxIndel = pick(6) == 0 ? 16 + pick(3) : pick(16);
    const int n = readEnd - o;
    std::vector<int> want;
    calcIndelInformative(bases.data(), quals.data(), o, readEnd, ref.data(), static_cast<int>(u - refStart),
                         static_cast<int>(refEnd - refStart), maxIndel, n, want);
    want.resize(static_cast<size_t>(n));
    auto folded = [](std::string s) {
      for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return s;
    };
    const std::string upper = folded(bases), upperRef = folded(ref);
    for (int ask = 0; ask < 4; ++ask) {
      SCOPED_TRACE(ask);
      // The third time over the read's bases in upper case, the fourth over
      // the reference upper-cased beforehand and said to be: the same marks.
      const std::string& b = ask >= 2 ? upper : bases;
      const std::string& r = ask == 3 ? upperRef : ref;
      const int* marks = nullptr;
      const int known = cache.find(bases.data(), b.data(), quals.data(), o, readEnd, r.data(), refStart, refEnd, u,
                                   maxIndel, &marks, ask == 3);
      std::vector<int> got(static_cast<size_t>(n), -1);
      for (int j = 0; j < std::min(known, n); ++j) got[static_cast<size_t>(j)] = marks[j];
      EXPECT_EQ(got, want);
    }
    ++pieces;
    cache.forgetBefore(refStart);
  }
  EXPECT_GT(pieces, 200);
}

TEST(PadStretch, PadsWithinTheContig) {
  struct Case {
    Locus start, end;
    int x;
    Locus length, wantStart, wantEnd;
  };
  const Case cases[] = {
      {1000, 2000, 100, 5000, 900, 2100},  {50, 2000, 100, 5000, 0, 2100},   {1000, 4950, 100, 5000, 900, 5000},
      {1000, 2000, 0, 1500, 1000, 1500},   {1000, 2000, -100, 5000, 1100, 1900}, {1000, 50, -100, 5000, 1100, 0},
      {4950, 5000, -100, 5000, 5000, 4900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "-" << c.end << " by " << c.x);
    const auto [s, t] = pad_stretch(c.start, c.end, c.x, c.length);
    EXPECT_EQ(s, c.wantStart);
    EXPECT_EQ(t, c.wantEnd);
  }
}

// Reads over kPlain placed at kRefStart, clipped as the engine clips them,
// and the model's buffers for a stretch of it.
constexpr Locus kRefStart = 1000;

struct ModelRun {
  explicit ModelRun(int ploidy = 2) : table(ploidy), ploidy(ploidy) {
    group.sampleIndex = 0;
    other.sampleIndex = 1;
  }

  Read* add(Locus pos, const std::string& cigar, const std::string& seq, int mapq = 60, uint8_t qual = 30,
            bool otherSample = false, const std::map<size_t, uint8_t>& quals = {}) {
    testrec::Spec s;
    s.name = "r" + std::to_string(owned.size());
    s.pos = static_cast<int>(pos);
    s.cigar = cigar;
    s.seq = seq;
    s.qual.assign(seq.size(), qual);
    for (const auto& [at, q] : quals) s.qual[at] = q;
    s.mapq = mapq;
    return add(s, otherSample);
  }
  // One read of a pair whose mate starts at matePos.
  Read* addMate(const std::string& name, Locus pos, const std::string& cigar, const std::string& seq, Locus matePos,
                bool reverse) {
    testrec::Spec s;
    s.name = name;
    s.flag = 0x1 | (reverse ? 0x10 : 0x20);
    s.pos = static_cast<int>(pos);
    s.cigar = cigar;
    s.seq = seq;
    s.qual.assign(seq.size(), 30);
    s.mtid = 0;
    s.mpos = static_cast<int>(matePos);
    return add(s, false);
  }
  Read* add(const testrec::Spec& s, bool otherSample) {
    testrec::RecordPtr rec = testrec::make(s);
    owned.push_back(std::make_unique<BAMRead>(rec.get(), otherSample ? &other : &group, 0));
    list.push_back(owned.back().get());
    return owned.back().get();
  }

  // Zeroed buffers over kPlain and the reads' clips over it, the mates'
  // qualities capped if asked.
  void prepare(bool mates) {
    const size_t n = kPlain.size();
    sums.assign(n * (ploidy + 1), 0.0);
    depth.assign(n, 0);
    indel.assign(n, 0);
    make_read_clips(kRefStart, kRefStart + static_cast<Locus>(n), 10, list, clips, 2);
    if (mates) pair_clip_mates(clips, 20, 0, 255);
  }

  // Runs the model over [start, end) with buffers from kRefStart.
  // refEnd: where the reference ends, all of kPlain unless given.
  void run(Locus start, Locus end, unsigned clipFlags = 2, int minQual = 6, Locus refEnd = 0) {
    const size_t n = kPlain.size();
    sums.assign(n * (ploidy + 1), 0.0);
    depth.assign(n, 0);
    indel.assign(n, 0);
    make_read_clips(kRefStart, kRefStart + static_cast<Locus>(n), 10, list, clips, clipFlags);
    RefModelSetup setup;
    setup.table = &table;
    setup.ploidy = ploidy;
    setup.column = [this](const Read* r) { return r->rg == &group ? 0 : -1; };
    RefModel model(setup);
    RefModelBuffers out;
    out.sums = [this](int) { return sums.data(); };
    out.depth = depth.data();
    out.indelReads = indel.data();
    model.compute(start, end, kPlain.data(), kRefStart, refEnd ? refEnd : kRefStart + static_cast<Locus>(n), clips,
                  minQual, 10, out);
  }

  std::vector<double> at(Locus p) const {
    const size_t g = static_cast<size_t>(ploidy + 1);
    return std::vector<double>(sums.begin() + (p - kRefStart) * g, sums.begin() + (p - kRefStart + 1) * g);
  }
  uint32_t depthAt(Locus p) const { return depth[p - kRefStart]; }
  int indelAt(Locus p) const { return indel[p - kRefStart]; }

  // n agreeing bases of quality q, before the indel model is weighed.
  std::vector<double> agreeing(int n, int q) const {
    std::vector<double> v;
    for (int k = 0; k <= ploidy; ++k) v.push_back(n * table.row(q)[k]);
    return v;
  }
  std::vector<double> indelModel(int n) const {
    std::vector<double> v;
    for (int k = 0; k <= ploidy; ++k) v.push_back(n * table.row(QualLikelihoodTable::kIndelRow)[k]);
    return v;
  }

  QualLikelihoodTable table;
  int ploidy;
  ReadGroupInfo group, other;
  std::deque<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> list;
  std::vector<ReadClip> clips;
  std::vector<double> sums;
  std::vector<uint32_t> depth;
  std::vector<int> indel;
};

void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << "sum " << k;
}

std::string seq_at(Locus pos, size_t len) { return kPlain.substr(pos - kRefStart, len); }

TEST(RefModel, AgreeingInformativeReadsKeepTheirBaseSums) {
  ModelRun m;
  for (int i = 0; i < 4; ++i) m.add(kRefStart, "40M", seq_at(kRefStart, 40));
  m.run(kRefStart, kRefStart + 40);
  expect_near(m.at(kRefStart + 5), m.agreeing(4, 30));
  EXPECT_EQ(m.depthAt(kRefStart + 5), 4u);
  EXPECT_EQ(m.indelAt(kRefStart + 5), 4);
}

TEST(RefModel, PositionsSeenOnlyNearReadEndsGetNoConfidence) {
  // Reads ending within 10 bases of a position cannot show an indel there:
  // the bases agree, yet the indel model (no informative read) wins.
  ModelRun m;
  for (int i = 0; i < 4; ++i) m.add(kRefStart, "40M", seq_at(kRefStart, 40));
  m.run(kRefStart, kRefStart + 40);
  for (Locus p : {kRefStart + 31, kRefStart + 39}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(m.depthAt(p), 4u);
    EXPECT_EQ(m.indelAt(p), 0);
    expect_near(m.at(p), {0, 0, 0});
  }
  // Where half of the reads are informative the indel model is the weaker.
  ModelRun half;
  for (int i = 0; i < 2; ++i) half.add(kRefStart, "40M", seq_at(kRefStart, 40));
  for (int i = 0; i < 2; ++i) half.add(kRefStart + 10, "25M", seq_at(kRefStart + 10, 25));
  half.run(kRefStart, kRefStart + 40);
  EXPECT_EQ(half.indelAt(kRefStart + 25), 2);
  expect_near(half.at(kRefStart + 25), half.indelModel(2));
}

TEST(RefModel, DisagreeingBasesDeletionsAndIndelNeighboursAddTheOtherRow) {
  const int P = 2;
  ModelRun m;
  std::string mism = seq_at(kRefStart, 40);
  mism[20] = mism[20] == 'A' ? 'C' : 'A';
  m.add(kRefStart, "40M", mism);
  // A deletion of 2 bases at kRefStart + 15; the bases beside it count
  // against the reference.
  m.add(kRefStart, "15M2D25M", seq_at(kRefStart, 15) + seq_at(kRefStart + 17, 25));
  m.run(kRefStart, kRefStart + 45);
  const double* r30 = m.table.row(30);
  // Position 20: one read disagrees, the other agrees; each sum k gets
  // r30[P - k] + r30[k], and the base model is clamped to S_0.
  std::vector<double> s20;
  for (int k = 0; k <= P; ++k) s20.push_back(r30[P - k] + r30[k]);
  for (int k = 1; k <= P; ++k) s20[k] = std::min(s20[k], s20[0]);
  EXPECT_EQ(m.depthAt(kRefStart + 20), 2u);
  // S_2 = S_0 leaves no gap: the indel model cannot be the weaker.
  expect_near(m.at(kRefStart + 20), s20);
  // The bases on either side of the deletion agree with the reference, yet
  // for the deletion's read they add the other row all the same.
  for (Locus p : {kRefStart + 14, kRefStart + 17}) {
    SCOPED_TRACE(p);
    expect_near(m.at(p), s20);
  }
  // Inside the deletion: the q30 row against the reference for that read.
  EXPECT_EQ(m.depthAt(kRefStart + 15), 2u);
  EXPECT_EQ(m.depthAt(kRefStart + 16), 2u);
  // The last base before the deletion is not counted as informative for
  // the deletion's read.
  EXPECT_EQ(m.indelAt(kRefStart + 14), 1);
  // With minQual 30 or more a deletion adds nothing.
  ModelRun strict;
  strict.add(kRefStart, "15M2D25M", seq_at(kRefStart, 15) + seq_at(kRefStart + 17, 25), 60, 40);
  strict.run(kRefStart, kRefStart + 45, 2, 30);
  EXPECT_EQ(strict.depthAt(kRefStart + 15), 0u);
  EXPECT_EQ(strict.depthAt(kRefStart + 14), 1u);
}

TEST(RefModel, SkippedReadsAddNothing) {
  struct Case {
    const char* name;
    std::string cigar;
    int mapq;
    bool otherSample;
    uint16_t flag;
  };
  const Case cases[] = {
      {"mapping quality below 20", "40M", 19, false, 0},
      {"nine bases", "9M", 60, false, 0},
      {"sample not called", "40M", 60, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun m;
    const size_t len = c.cigar == "9M" ? 9 : 40;
    m.add(kRefStart + 2, c.cigar, seq_at(kRefStart + 2, len), c.mapq, 30, c.otherSample);
    m.run(kRefStart, kRefStart + 45);
    EXPECT_EQ(m.depthAt(kRefStart + 5), 0u);
    expect_near(m.at(kRefStart + 5), {0, 0, 0});
  }
  // The defect of a mate on another contig.
  ModelRun m;
  Read* r = m.add(kRefStart + 2, "40M", seq_at(kRefStart + 2, 40));
  r->defects = 1;
  m.run(kRefStart, kRefStart + 45);
  EXPECT_EQ(m.depthAt(kRefStart + 5), 0u);
}

TEST(RefModel, OverlapInsideALeadingSoftClipIsComparedWithoutGaps) {
  // 10 soft-clipped bases laid before the alignment start: the stretch
  // [kRefStart, kRefStart + 10) sees them base by base.
  ModelRun m;
  std::string seq = seq_at(kRefStart, 40);
  seq[3] = seq[3] == 'A' ? 'C' : 'A';
  m.add(kRefStart + 10, "10S30M", seq);
  m.run(kRefStart, kRefStart + 10, 0);
  const double* r30 = m.table.row(30);
  EXPECT_EQ(m.depthAt(kRefStart + 2), 1u);
  EXPECT_EQ(m.depthAt(kRefStart + 3), 1u);
  EXPECT_EQ(m.depthAt(kRefStart + 10), 0u);  // outside the stretch
  EXPECT_EQ(m.indelAt(kRefStart + 2), 1);
  // The mismatching base adds the other row; clamping keeps S_k <= S_0.
  const std::vector<double> got = m.at(kRefStart + 3);
  EXPECT_NEAR(got[0], r30[2], 1e-9);
  EXPECT_NEAR(got[2], r30[2], 1e-9);
  expect_near(m.at(kRefStart + 2), m.agreeing(1, 30));
}

// The window of an inactive stretch reaches as far as the indel test
// compares its reads' bases, soft clips and insertions included, so that no
// read over the stretch is cut short.
TEST(ReadsReach, FurthestBaseOfTheReadsStartingBeforeTheEnd) {
  struct Case {
    const char* name;
    Locus pos;
    const char* cigar;
    Locus end;       // the stretch's end
    int shift;
    Locus expected;  // for this read beside one of 10M at kRefStart
  };
  const Case cases[] = {
      {"aligned bases", kRefStart + 5, "30M", kRefStart + 10, 0, kRefStart + 35},
      {"a trailing soft clip counts", kRefStart + 5, "20M10S", kRefStart + 10, 0, kRefStart + 35},
      {"a hard clip does not", kRefStart + 5, "20M10H", kRefStart + 10, 0, kRefStart + 25},
      {"a deletion widens the span", kRefStart + 5, "10M5D10M", kRefStart + 10, 0, kRefStart + 30},
      {"inserted bases lie beyond the alignment", kRefStart + 5, "10M3I10M2I5M", kRefStart + 10, 0, kRefStart + 35},
      {"the shift reaches further", kRefStart + 5, "10M3I10M", kRefStart + 10, 10, kRefStart + 38},
      {"a leading soft clip before the end", kRefStart + 12, "5S20M", kRefStart + 10, 0, kRefStart + 32},
      {"a read starting at the end is left out", kRefStart + 10, "30M", kRefStart + 10, 4, kRefStart + 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun m;
    m.add(kRefStart, "10M", seq_at(kRefStart, 10));
    int bases = 0;
    for (const char* p = c.cigar; *p;) {
      char* stop = nullptr;
      const long n = std::strtol(p, &stop, 10);
      if (*stop != 'D' && *stop != 'H') bases += static_cast<int>(n);
      p = stop + 1;
    }
    m.add(c.pos, c.cigar, std::string(static_cast<size_t>(bases), 'A'));
    EXPECT_EQ(reads_reach(m.list, c.end, c.shift), c.expected);
  }
  EXPECT_EQ(reads_reach({}, kRefStart, 10), 0u);
}

// Reference fetched as far as reads_reach asks gives every position of the
// stretch what the whole reference gives: a read whose inserted bases run
// past its alignment and a read next to it are compared in full, shifted
// ten bases either way.
TEST(ReadsReach, ReferenceToTheReachGivesWhatTheWholeReferenceGives) {
  const Locus start = kRefStart + 10, end = kRefStart + 30;
  struct Case {
    const char* name;
    Locus pos;
    const char* cigar;
    std::string seq;
  };
  const Case cases[] = {
      {"an insertion near the end", kRefStart + 5, "24M2I4M", seq_at(kRefStart + 5, 24) + "TT" + seq_at(kRefStart + 29, 4)},
      {"an insertion early on", kRefStart + 5, "4M3I26M", seq_at(kRefStart + 5, 4) + "GGA" + seq_at(kRefStart + 9, 26)},
      {"a trailing soft clip", kRefStart + 8, "22M6S", seq_at(kRefStart + 8, 22) + "ACGTAC"},
      {"plain bases", kRefStart + 2, "30M", seq_at(kRefStart + 2, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = [&](bool toReach) {
      ModelRun m;
      m.add(kRefStart + 6, "26M", seq_at(kRefStart + 6, 26));
      m.add(c.pos, c.cigar, c.seq);
      const Locus whole = kRefStart + static_cast<Locus>(kPlain.size());
      const Locus refEnd = toReach ? reads_reach(m.list, end, 10) : whole;
      if (toReach) {
        EXPECT_LT(refEnd, whole);  // else nothing is cut
      }
      m.run(start, end, 2, 6, refEnd);
      return m;
    };
    const ModelRun cut = model(true), whole = model(false);
    for (Locus p = start; p < end; ++p) {
      SCOPED_TRACE(p - kRefStart);
      EXPECT_EQ(cut.indelAt(p), whole.indelAt(p));
      EXPECT_EQ(cut.depthAt(p), whole.depthAt(p));
      expect_near(cut.at(p), whole.at(p));
    }
  }
}

TEST(RefModel, HaploidRunsKeepTwoSums) {
  ModelRun m(1);
  for (int i = 0; i < 3; ++i) m.add(kRefStart, "40M", seq_at(kRefStart, 40));
  m.run(kRefStart, kRefStart + 40);
  expect_near(m.at(kRefStart + 5), m.agreeing(3, 30));
  EXPECT_EQ(m.at(kRefStart + 5).size(), 2u);
  // Haploid indel row: one informative read is worth 4.5 against the base
  // model's larger gap, so the base sums stay.
  EXPECT_LT(m.at(kRefStart + 5)[1], -8.0);
}

TEST(RefModel, StretchesOfOneRegionLandAtTheirOwnPositions) {
  // Two stretches computed one after the other into buffers that start at
  // the region start: the second must not fall onto the first's positions.
  ModelRun m;
  for (int i = 0; i < 3; ++i) m.add(kRefStart, "60M", seq_at(kRefStart, 60));
  m.run(kRefStart, kRefStart + 20);
  RefModelSetup setup;
  setup.table = &m.table;
  setup.column = [](const Read*) { return 0; };
  RefModel model(setup);
  RefModelBuffers out;
  out.sums = [&m](int) { return m.sums.data(); };
  out.depth = m.depth.data();
  out.indelReads = m.indel.data();
  model.compute(kRefStart + 20, kRefStart + 40, kPlain.data(), kRefStart, kRefStart + 70, m.clips, 6, 10, out);
  for (Locus p : {kRefStart + 5, kRefStart + 25}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(m.depthAt(p), 3u);
    expect_near(m.at(p), m.agreeing(3, 30));
  }
  EXPECT_EQ(m.depthAt(kRefStart + 45), 0u);
}

TEST(RefModel, StretchesOfOneModelGiveWhatFreshModelsGive) {
  // One model computes the stretches of a region one after the other and
  // keeps what it computed of a read for its later stretches; a model made
  // for each stretch computes everything anew. The sums must be the same.
  struct Stretch {
    Locus start, end, refEnd;
    bool mates;  // the clips of the pair linked, their overlap capped
  };
  const Locus e = kRefStart + 70;
  struct Case {
    const char* name;
    std::vector<Stretch> stretches;
  };
  const Case cases[] = {
      {"two stretches", {{kRefStart, kRefStart + 30, e, false}, {kRefStart + 30, e, e, false}}},
      {"stretches of seven",
       {{kRefStart, kRefStart + 7, e, false},
        {kRefStart + 7, kRefStart + 14, e, false},
        {kRefStart + 14, kRefStart + 21, e, false},
        {kRefStart + 21, kRefStart + 28, e, false},
        {kRefStart + 28, kRefStart + 35, e, false},
        {kRefStart + 35, kRefStart + 42, e, false},
        {kRefStart + 42, e, e, false}}},
      {"mates linked in the second stretch only", {{kRefStart, kRefStart + 25, e, false}, {kRefStart + 25, e, e, true}}},
      {"mates linked in the first stretch only", {{kRefStart, kRefStart + 25, e, true}, {kRefStart + 25, e, e, false}}},
      {"the reference ends earlier in the second stretch",
       {{kRefStart, kRefStart + 25, e, false}, {kRefStart + 25, kRefStart + 55, kRefStart + 58, false}}},
  };
  auto build = [](ModelRun& m) {
    std::string mism = seq_at(kRefStart + 5, 50);
    mism[30] = mism[30] == 'A' ? 'C' : 'A';
    m.add(kRefStart, "50M", seq_at(kRefStart, 50));
    m.add(kRefStart + 5, "50M", mism);
    m.add(kRefStart + 18, "50M", seq_at(kRefStart + 18, 50));
    m.add(kRefStart + 2, "20M2D28M", seq_at(kRefStart + 2, 20) + seq_at(kRefStart + 24, 28));
    m.add(kRefStart + 10, "20M3I27M", seq_at(kRefStart + 10, 20) + "TTT" + seq_at(kRefStart + 30, 27));
    // A pair overlapping over 35 bases, one of them disagreeing.
    std::string second = seq_at(kRefStart + 14, 45);
    second[20] = second[20] == 'G' ? 'T' : 'G';
    m.addMate("frag", kRefStart + 4, "45M", seq_at(kRefStart + 4, 45), kRefStart + 14, false);
    m.addMate("frag", kRefStart + 14, "45M", second, kRefStart + 4, true);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun kept, fresh;
    build(kept);
    build(fresh);
    for (ModelRun* m : {&kept, &fresh}) {
      m->sums.assign(kPlain.size() * 3, 0.0);
      m->depth.assign(kPlain.size(), 0);
      m->indel.assign(kPlain.size(), 0);
    }
    RefModelSetup setup;
    setup.table = &kept.table;
    setup.column = [](const Read*) { return 0; };
    RefModel model(setup);
    for (const Stretch& s : c.stretches) {
      for (ModelRun* m : {&kept, &fresh}) {
        make_read_clips(kRefStart, e, 10, m->list, m->clips, 2);
        if (s.mates) pair_clip_mates(m->clips, 20, 0, 255);
        RefModelBuffers out;
        out.sums = [m](int) { return m->sums.data(); };
        out.depth = m->depth.data();
        out.indelReads = m->indel.data();
        if (m == &kept) {
          model.compute(s.start, s.end, kPlain.data(), kRefStart, s.refEnd, m->clips, 6, 10, out);
        } else {
          RefModel once(setup);
          once.compute(s.start, s.end, kPlain.data(), kRefStart, s.refEnd, m->clips, 6, 10, out);
        }
      }
    }
    EXPECT_EQ(kept.indel, fresh.indel);
    EXPECT_EQ(kept.depth, fresh.depth);
    EXPECT_EQ(kept.sums, fresh.sums);
    EXPECT_GT(*std::max_element(kept.indel.begin(), kept.indel.end()), 3) << "reads informative somewhere";
  }
}

TEST(RefModel, DiploidCodeGivesWhatTheCodeForAnyPloidyGives) {
  // Diploid samples take their own code, which adds the rows of sixteen kept
  // bases with AVX2 where the CPU has it; on the same pileups the code for
  // any ploidy, and the diploid code without AVX2, must give the same sums,
  // depths and indel counts, bit for bit.
  auto build = [](ModelRun& m) {
    std::string mism = seq_at(kRefStart + 3, 50);
    mism[7] = mism[7] == 'A' ? 'C' : 'A';
    mism[31] = mism[31] == 'G' ? 'T' : 'G';
    for (int i = 0; i < 3; ++i) m.add(kRefStart + 2 * i, "45M", seq_at(kRefStart + 2 * i, 45), 60, 40);
    m.add(kRefStart + 3, "50M", mism, 60, 30, false, {{4, 5}, {12, 6}, {13, 7}, {40, 2}});
    m.add(kRefStart + 1, "28M2D30M", seq_at(kRefStart + 1, 28) + seq_at(kRefStart + 31, 30));
    m.add(kRefStart + 8, "15M2I33M", seq_at(kRefStart + 8, 15) + "CA" + seq_at(kRefStart + 23, 33));
    m.add(kRefStart + 12, "6S40M5S", seq_at(kRefStart + 6, 51));
    m.add(kRefStart + 20, "20M", seq_at(kRefStart + 20, 20), 60, 12);
    m.add(kRefStart + 4, "40M", seq_at(kRefStart + 4, 40), 60, 30, true);
    // Sixteen bases of quality 40 in a row, a base of quality 0 among them.
    std::string patchy = seq_at(kRefStart + 9, 48);
    patchy[26] = patchy[26] == 'C' ? 'G' : 'C';
    std::map<size_t, uint8_t> q40;
    for (size_t i = 16; i < 32; ++i) q40[i] = 40;
    q40[21] = 0;
    q40[40] = 0;
    m.add(kRefStart + 9, "48M", patchy, 60, 30, false, q40);
    std::string second = seq_at(kRefStart + 16, 45);
    second[10] = second[10] == 'G' ? 'T' : 'G';
    m.addMate("frag", kRefStart + 6, "45M", seq_at(kRefStart + 6, 45), kRefStart + 16, false);
    m.addMate("frag", kRefStart + 16, "45M", second, kRefStart + 6, true);
  };
  struct Case {
    const char* name;
    Locus start, end, refEnd;
    int minQual;
    bool mates;
  };
  const Locus e = kRefStart + static_cast<Locus>(kPlain.size());
  const Case cases[] = {
      {"the whole reference", kRefStart, e, e, 6, false},
      {"mates capped", kRefStart, e, e, 6, true},
      {"deletions weigh nothing from quality 30", kRefStart, e, e, 30, false},
      {"bases of quality 0 weigh too", kRefStart, e, e, -1, false},
      {"only bases of quality 40 weigh", kRefStart, e, e, 35, false},
      {"a stretch inside the reads", kRefStart + 17, kRefStart + 33, e, 6, true},
      {"the reference ends at the deletion", kRefStart, kRefStart + 29, kRefStart + 29, 6, false},
      {"the reference ends inside the reads", kRefStart, kRefStart + 44, kRefStart + 44, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun diploid, narrow, general;
    for (ModelRun* m : {&diploid, &narrow, &general}) {
      const Avx2Marks wide(m != &narrow);
      build(*m);
      m->prepare(c.mates);
      RefModelSetup setup;
      setup.table = &m->table;
      setup.column = [m](const Read* r) { return r->rg == &m->group ? 0 : 1; };
      setup.anyPloidyCode = m == &general;
      RefModel model(setup);
      // The second sample's column lands after the first's positions.
      std::vector<double> otherSums(kPlain.size() * 3, 0.0);
      RefModelBuffers out;
      out.sums = [m, &otherSums](int col) { return col == 0 ? m->sums.data() : otherSums.data(); };
      out.depth = m->depth.data();
      out.indelReads = m->indel.data();
      model.compute(c.start, c.end, kPlain.data(), kRefStart, c.refEnd, m->clips, c.minQual, 10, out);
      m->sums.insert(m->sums.end(), otherSums.begin(), otherSums.end());
    }
    for (const ModelRun* m : {&diploid, &narrow}) {
      SCOPED_TRACE(m == &narrow ? "without AVX2" : "as the CPU allows");
      EXPECT_EQ(m->sums, general.sums);
      EXPECT_EQ(m->depth, general.depth);
      EXPECT_EQ(m->indel, general.indel);
    }
    EXPECT_GE(*std::max_element(diploid.depth.begin(), diploid.depth.end()), 3u) << "reads counted somewhere";
    EXPECT_GT(*std::max_element(diploid.indel.begin(), diploid.indel.end()), 3) << "reads informative somewhere";
  }
}

TEST(RefModel, ASoftMaskedReferenceGivesWhatItsUpperCaseGives) {
  // Reference bases in lower case compare as their upper case, in the base
  // sums and in the indel marks, which compare against the stretch's
  // reference folded once; two stretches of one model also find their
  // pieces again against it.
  std::string masked = kPlain;
  for (size_t i = 0; i < masked.size(); ++i)
    if ((i >= 10 && i < 30) || (i >= 50 && i < 70) || i % 7 == 0)
      masked[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(masked[i])));
  ASSERT_NE(masked, kPlain);
  auto build = [](ModelRun& m) {
    std::string mism = seq_at(kRefStart + 3, 50);
    mism[7] = mism[7] == 'A' ? 'C' : 'A';
    for (int i = 0; i < 3; ++i) m.add(kRefStart + 2 * i, "45M", seq_at(kRefStart + 2 * i, 45), 60, 40);
    m.add(kRefStart + 3, "50M", mism, 60, 30, false, {{4, 5}, {40, 2}});
    m.add(kRefStart + 1, "28M2D30M", seq_at(kRefStart + 1, 28) + seq_at(kRefStart + 31, 30));
    m.add(kRefStart + 8, "15M2I33M", seq_at(kRefStart + 8, 15) + "CA" + seq_at(kRefStart + 23, 33));
    m.add(kRefStart + 12, "6S40M5S", seq_at(kRefStart + 6, 51));
    m.addMate("frag", kRefStart + 6, "45M", seq_at(kRefStart + 6, 45), kRefStart + 16, false);
    m.addMate("frag", kRefStart + 16, "45M", seq_at(kRefStart + 16, 45), kRefStart + 6, true);
  };
  const Locus e = kRefStart + static_cast<Locus>(kPlain.size());
  ModelRun plain, soft;
  for (ModelRun* m : {&plain, &soft}) {
    build(*m);
    m->prepare(true);
    RefModelSetup setup;
    setup.table = &m->table;
    setup.column = [](const Read*) { return 0; };
    RefModel model(setup);
    RefModelBuffers out;
    out.sums = [m](int) { return m->sums.data(); };
    out.depth = m->depth.data();
    out.indelReads = m->indel.data();
    const char* ref = m == &soft ? masked.data() : kPlain.data();
    model.compute(kRefStart, kRefStart + 25, ref, kRefStart, e, m->clips, 6, 10, out);
    model.compute(kRefStart + 25, e, ref, kRefStart, e, m->clips, 6, 10, out);
  }
  EXPECT_EQ(soft.sums, plain.sums);
  EXPECT_EQ(soft.depth, plain.depth);
  EXPECT_EQ(soft.indel, plain.indel);
  EXPECT_GT(*std::max_element(plain.indel.begin(), plain.indel.end()), 3) << "reads informative somewhere";
}

}  // namespace

TEST(RefModel, OnlyBasesAboveTheMinimumQualityCount) {
  struct Case {
    uint8_t qual;
    uint32_t depth;
  };
  // Four reads whose base at kRefStart + 5 has the case's quality.
  for (const Case c : {Case{6, 0}, Case{7, 4}}) {
    SCOPED_TRACE(static_cast<int>(c.qual));
    ModelRun m;
    for (int i = 0; i < 4; ++i) m.add(kRefStart, "40M", seq_at(kRefStart, 40), 60, 30, false, {{5, c.qual}});
    m.run(kRefStart, kRefStart + 40, 2, 6);
    EXPECT_EQ(m.depthAt(kRefStart + 5), c.depth);
    if (c.depth == 0) expect_near(m.at(kRefStart + 5), {0, 0, 0});
    else expect_near(m.at(kRefStart + 5), m.agreeing(4, c.qual));
    EXPECT_EQ(m.depthAt(kRefStart + 6), 4u);
  }
}

TEST(RefModel, APositionOnlyDeletedEndsWithEqualSums) {
  // Every read deletes kRefStart + 20: the reference genotype is the least
  // likely, every other sum is capped at it, and no genotype stands out.
  ModelRun m;
  for (int i = 0; i < 4; ++i) m.add(kRefStart, "20M1D19M", seq_at(kRefStart, 20) + seq_at(kRefStart + 21, 19));
  m.run(kRefStart, kRefStart + 40);
  const std::vector<double> s = m.at(kRefStart + 20);
  EXPECT_EQ(m.depthAt(kRefStart + 20), 4u);
  EXPECT_LT(s[0], 0);
  EXPECT_EQ(s[1], s[0]);
  EXPECT_EQ(s[2], s[0]);
}
