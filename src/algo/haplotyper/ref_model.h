#pragma once
// The indel side of the gVCF reference model: a read is informative about
// small indels at a position when every alignment shifted by 1..maxIndel
// bases (of the read or of the reference) explains the bases from there on
// strictly worse, measured as the summed quality of the mismatches.
#include <cstdint>
#include <functional>
#include <list>
#include <utility>
#include <vector>

#include "algo/haplotyper/qual_likelihood_table.h"
#include "genome/locus.h"
#include "reads/read_clip.h"

// out[j] for j in [0, n): the summed quality of the bases of the read from
// readOff + j that differ from the reference from refOff + j, up to the end
// of the shorter of the two (readEnd, refEnd). Positions past that end get
// 0. Bases are compared without regard to case.
void sumMismatchQuals(const char* bases, const uint8_t* quals, int readOff, int readEnd, const char* ref,
                      int refOff, int refEnd, int n, int* out);

// out is sized 2n: its first n values are the marks of the positions
// [0, n) from readOff / refOff, the rest is scratch. A mark of -1 means the
// read cannot tell an indel there (a shifted alignment does as well, or the
// read or reference ends within maxIndel bases); a mark of 0 or more is the
// unshifted mismatch-quality sum.
void calcIndelInformative(const char* bases, const uint8_t* quals, int readOff, int readEnd, const char* ref,
                          int refOff, int refEnd, int maxIndel, int n, std::vector<int>& out);

// Whether the marks and the diploid base sums may be added with AVX2 where
// the CPU has it (the default); off, the SSE2 code, which must give the same
// marks and sums. Returns the setting before.
bool allow_avx2_marks(bool on);

// The marks of calcIndelInformative for gapless pieces of reads, kept from
// one stretch of a region to the next. Along one alignment diagonal the
// mark of a position depends only on the read's bases and qualities from
// there to the read's end and on the reference from there to maxIndel bases
// past it, so a read over several stretches is computed once, from the
// first position asked for to its end, and the later stretches take their
// marks from that. An entry keeps copies of what it was computed from and
// serves only a piece that matches them: a read whose qualities a mate
// capped differently, or a reference that ends elsewhere, is computed anew.
class IndelMarkCache {
 public:
  // The marks of the positions from u of the bases of the read from offset
  // o to readEnd laid on the reference from u; ref holds the reference over
  // [refStart, refEnd) and u >= refStart. read identifies the read. Points
  // *marks at them and returns how many there are; the positions past those
  // are not informative. Valid until the next call. refFolded: the
  // reference is upper-cased already, as kUpper does, and is copied as it is.
  int find(const void* read, const char* bases, const uint8_t* quals, int o, int readEnd, const char* ref,
           Locus refStart, Locus refEnd, Locus u, int maxIndel, const int** marks, bool refFolded = false);
  // Forgets the pieces whose marks all lie before pos.
  void forgetBefore(Locus pos);
  size_t size() const { return live_; }

 private:
  struct Key {
    const void* read = nullptr;
    int64_t diagonal = 0;  // read offset minus reference position
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    Key key;
    int readEnd = 0;
    int maxIndel = 0;
    Locus first = 0;  // the position of marks[0]
    Locus limit = 0;  // the reference end the marks depend on
    int count = 0;
    // Folded and padded copies of what the marks were computed from: the
    // bases, then the qualities, then the reference, each followed by
    // padding. The storage of a forgotten entry serves the next one: it
    // only ever grows.
    size_t refAt = 0;
    std::vector<uint8_t> copies;
    std::vector<int> marks;
  };
  static size_t homeOf(const Key& k, size_t mask) {
    const uint64_t h = (reinterpret_cast<uintptr_t>(k.read) ^ static_cast<uint64_t>(k.diagonal) * 0xC2B2AE3D27D4EB4Full) *
                       0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask;
  }
  // The slot of key: where it is, or the empty slot where it would go.
  size_t slotOf(const Key& key) const;
  void grow();
  void erase(size_t slot);

  // Open addressing with linear probing, so that a piece found anew
  // allocates nothing once the cache has grown to the region's reads: each
  // slot holds an index into entries_ plus one, 0 when empty.
  std::vector<uint32_t> slots_;
  std::vector<Entry> entries_;
  // Per entry where its marks end, kUnused for a free one: forgetting walks
  // these rather than the entries.
  static constexpr Locus kUnused = ~Locus(0);
  std::vector<Locus> ends_;
  std::vector<uint32_t> free_;
  size_t live_ = 0;
};

// The furthest reference position that the indel test of the reads starting
// before end (soft clips included) compares against: the end of their bases
// laid on the reference, soft clips and inserted bases included, plus the
// shift of the shifted alignments; 0 without a read.
Locus reads_reach(const std::list<Read*>& reads, Locus end, int shift);

// A stretch [start, end) padded by x bases within a contig of length
// contigLength: a negative x shrinks it, 0 only clips it to the contig.
std::pair<Locus, Locus> pad_stretch(Locus start, Locus end, int x, Locus contigLength);

// Where the reference model writes, per position from the reference start:
// the stretches of one region, computed one after the other, share them.
struct RefModelBuffers {
  // The ploidy + 1 sums per position of an output sample column.
  std::function<double*(int column)> sums;
  uint32_t* depth = nullptr;    // bases counted
  int* indelReads = nullptr;    // indel-informative reads
};

struct RefModelSetup {
  const QualLikelihoodTable* table = nullptr;  // built for ploidy
  int ploidy = 2;
  int minMapQual = 20;
  uint32_t excludeFlags = 0x10000;  // against the read's flag word
  // The output sample column of a read; -1 when its sample is not called.
  std::function<int(const Read*)> column;
  // Use the code for any ploidy even where one for the setup's ploidy
  // exists: both must give the same sums.
  bool anyPloidyCode = false;
};

// The reference-model sums of the reads' clips over [start, end): base by
// base the quality row of the reference genotype (agreeing base) or of the
// others, then per position of the first column the less confident of that
// and of the count of indel-informative reads. ref holds the reference from
// refStart to refEnd, which must take in [start, end).
class RefModel {
 public:
  explicit RefModel(RefModelSetup setup) : setup_(std::move(setup)) {}
  void compute(Locus start, Locus end, const char* ref, Locus refStart, Locus refEnd, std::vector<ReadClip>& clips,
               int minQual, int maxIndel, const RefModelBuffers& out);

 private:
  template <int G>
  void computeFor(Locus start, Locus end, const char* ref, Locus refStart, Locus refEnd, std::vector<ReadClip>& clips,
                  int minQual, int maxIndel, const RefModelBuffers& out);

  RefModelSetup setup_;
  IndelMarkCache marks_;
  std::vector<double*> columnSums_;
  std::vector<uint8_t> quals_, refFolded_;
  std::vector<double> diploidRows_;  // quality x (other, agreeing) x 4
};
