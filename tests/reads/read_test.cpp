/*
 * Turns small SAM-like specs into packed BAM records, wraps them in reads and checks the fields,
 * CIGAR walks, clips, ordering and text that come out. Most tests describe a record with `at` and
 * pass it through the fixture, whose read group leads to a two-contig header. Others feed packed
 * CIGAR arrays straight to the walk functions or fill a read by hand. Positions are 0-based and
 * ranges half-open throughout, so 10M at 100 covers 100 to 110. Expectations about lazily filled
 * fields depend on order, since a getter changes what the next check would see.
 */
#include "reads/read.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/record_builder.h"

using testrec::RecordPtr;
using testrec::Spec;

namespace {

// The read group points at the header beside it, and reads are given the address of that group.
// The fixture therefore has to outlive its reads, and a copied fixture would still point at the
// header of the first.
struct Fixture {
  ReadHeader header;
  ReadGroupInfo rg;
  Fixture() {
    header.contigs = {{"chr1", 0, 1000}, {"chr2", 0, 500}};
    rg.header = &header;
  }
  std::unique_ptr<BAMRead> read(const Spec& s, bool with_rg = true) {
    // The record is freed when this function returns, so the read can only work if it holds its
    // own bytes.
    RecordPtr rec = testrec::make(s);
    return std::make_unique<BAMRead>(rec.get(), with_rg ? &rg : nullptr, 0);
  }
};

// Leaves everything else at the builder's defaults; later tests count on the default name "r1" and
// base quality 30.
Spec at(int pos, const char* cigar) {
  Spec s;
  s.pos = pos;
  s.cigar = cigar;
  return s;
}

// The adapter lies beyond the fragment's end, so a read longer than its fragment keeps only the
// bases inside it. That needs a pair with both mates mapped on opposite strands; the other cases
// keep the full span.
TEST(ReadSpan, ShortFragmentsLoseTheBasesOutsideTheFragment) {
  struct Case {
    const char* name;
    int flag, mpos, isize;
    unsigned start, end;
  };
  // The read covers 100 to 110. Forward with a fragment of 6, the end drops to 100 + 6 = 106;
  // reverse, the start rises to the mate's start at 104.
  const Case cases[] = {
      {"unpaired", 0, -1, 0, 100, 110},
      {"forward, mate reverse, fragment of 6", 0x1 | 0x20, 100, 6, 100, 106},
      {"reverse, mate forward, mate starts inside", 0x1 | 0x10, 104, -6, 104, 110},
      {"fragment longer than 100", 0x1 | 0x20, 100, 150, 100, 110},
      {"both reverse", 0x1 | 0x10 | 0x20, 100, 6, 100, 110},
      {"mate unmapped", 0x1 | 0x8 | 0x20, 100, 6, 100, 110},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spec s = at(100, "10M");
    s.flag = c.flag;
    s.mpos = c.mpos;
    s.mtid = c.mpos >= 0 ? 0 : -1;
    s.isize = c.isize;
    auto r = f.read(s);
    // The window is wider than the read, so even the cases without adapter show it narrowed to 100
    // and 110.
    unsigned start = 0, end = 1000;
    r->clipAdapterSpan(start, end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
}

TEST(BAMReadTest, BindsTheRecordCopy) {
  Fixture f;
  Spec s = at(100, "3S5M2D4M");
  s.name = "frag7";
  s.seq = "ACGTNACGTACG";
  s.flag = 0x1 | 0x20 | 0x40;
  s.mtid = 0;
  s.mpos = 300;
  s.isize = 250;
  s.mapq = 37;
  auto r = f.read(s);
  EXPECT_STREQ(r->name, "frag7");
  EXPECT_EQ(r->pos, 100u);
  // Deletions count on the reference and soft clips do not: 100 + 5 + 2 + 4 = 111. On the query it
  // is the reverse, 3 + 5 + 4 = 12 bases.
  EXPECT_EQ(r->end, 111u);
  EXPECT_EQ(r->len, 12);
  EXPECT_EQ(r->n_cigar, 4);
  EXPECT_EQ(r->mapq, 37);
  EXPECT_EQ(r->mpos, 300);
  EXPECT_EQ(r->bases, nullptr) << "bases are decoded on first use";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->getBases()), r->len), "ACGTNACGTACG");
  EXPECT_EQ(r->getBases(), r->bases);
  EXPECT_EQ(r->quals[0], 30);
  EXPECT_EQ(read_cigar_string(*r), "3S5M2D4M");
  EXPECT_EQ(r->defects, 0);
  EXPECT_STREQ(r->getContigName(), "chr1");
  EXPECT_STREQ(r->getMateContigName(), "chr1");
  // One place per flag bit, highest first: 0x40 gives the 1, 0x20 the R and 0x1 the p.
  EXPECT_EQ(read_flag_string(*r), "-----1R----p");
}

TEST(BAMReadTest, MalformedWhenPastContigOrWithoutReadGroup) {
  Fixture f;
  // 995 + 10 = 1005 runs past the 1000 bases of chr1, while 990 + 10 = 1000 ends exactly at the
  // contig's end and is accepted.
  auto past = f.read(at(995, "10M"));
  EXPECT_EQ(past->defects & READ_DEFECT_MALFORMED, READ_DEFECT_MALFORMED);
  // A read with a defect gets 23 places instead of the 12 of a read without one.
  EXPECT_EQ(read_flag_string(*past), "-----M" + std::string(17, '-'));
  auto inside = f.read(at(990, "10M"));
  EXPECT_EQ(inside->defects, 0);
  auto no_rg = f.read(at(100, "10M"), false);
  EXPECT_EQ(no_rg->defects & READ_DEFECT_MALFORMED, READ_DEFECT_MALFORMED);
  EXPECT_EQ(no_rg->getContigName(), nullptr);
  Spec far = at(10, "10M");
  // The header has two contigs, so index 5 has no name; that alone does not count as a defect.
  far.tid = 5;
  auto unknown = f.read(far);
  EXPECT_EQ(unknown->getContigName(), nullptr);
  EXPECT_EQ(unknown->defects, 0);
}

TEST(BAMReadTest, GapQualities) {
  Fixture f;
  Spec s = at(100, "4M");
  // BI has one letter for each of the four bases, BD only two, so only the deletion lookup throws.
  s.aux = testrec::cat({testrec::aux_z("BI", "ABCD"), testrec::aux_z("BD", "AB")});
  auto r = f.read(s);
  EXPECT_STREQ(r->getInsertionQuals(), "ABCD");
  // The offset doubles as lookup state: 0 before the first call, positive once the tag is found,
  // -1 when it is absent. The repeated call has to give the same answer with the offset already
  // set.
  EXPECT_GT(r->bi_offset, 0);
  EXPECT_STREQ(r->getInsertionQuals(), "ABCD");
  try {
    r->getDeletionQuals();
    FAIL() << "expected RuntimeError";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Read r1 has BD length not consistent with seq length\n");
  }
  auto plain = f.read(at(100, "4M"));
  EXPECT_EQ(plain->getInsertionQuals(), nullptr);
  EXPECT_EQ(plain->bi_offset, -1);
  EXPECT_EQ(plain->getDeletionQuals(), nullptr);
}

// A read remade from another record (as the read cache recycles them) must
// hold exactly what a new read of that record holds, whatever it held before
// and whether it copies the record or takes its buffer.
TEST(BAMReadTest, RemadeReadsEqualNewOnes) {
  Fixture f;
  Spec big = at(100, "5S190M5S");
  big.name = std::string(60, 'n');
  // The BI string must match the 5 + 190 + 5 = 200 bases, or the getter would throw on the length.
  big.aux = testrec::cat({testrec::aux_z("BI", std::string(200, 'B')), testrec::aux_num("NM", 'i', 3)});
  Spec small = at(7, "10M");
  small.flag = 0x10;
  Spec past = at(995, "10M");  // runs past chr1: malformed
  Spec noCigar = at(40, "");
  noCigar.flag = 0x4;
  struct Step {
    const Spec* spec;
    int extra;
    // Sizes go down and up in turn, so a remade read meets both a buffer with room to spare and
    // one that may have to grow.
    bool with_rg;
  } steps[] = {{&small, 0, true}, {&big, 24, true}, {&past, 0, true}, {&noCigar, 3, false}, {&big, 0, true}};
  // The checks for undecoded bases and a zero offset come before the getters that fill them. Those
  // getters also leave the read in a used state for the next step. A failed ASSERT here leaves
  // only the lambda, not the test.
  auto expect_same = [](BAMRead& got, BAMRead& want, int extra) {
    EXPECT_STREQ(got.name, want.name);
    EXPECT_EQ(got.pos, want.pos);
    EXPECT_EQ(got.end, want.end);
    EXPECT_EQ(got.len, want.len);
    EXPECT_EQ(got.flag, want.flag);
    EXPECT_EQ(got.defects, want.defects);
    EXPECT_EQ(got.rg, want.rg);
    EXPECT_EQ(got.input_index, 0);
    EXPECT_EQ(read_cigar_string(got), read_cigar_string(want));
    EXPECT_EQ(got.bases, nullptr);
    EXPECT_EQ(got.bi_offset, 0);
    EXPECT_EQ(got.bam.data_len, want.bam.data_len);
    EXPECT_EQ(got.bam.m_data, want.bam.data_len + want.len + extra) << "m_data is the room asked for";
    // The real buffer may be larger than the room asked for, as when a small record follows a big
    // one.
    EXPECT_GE(got.capacity(), got.bam.m_data);
    ASSERT_EQ(std::memcmp(got.bam.data, want.bam.data, size_t(want.bam.data_len)), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.getBases()), size_t(got.len)),
              std::string(reinterpret_cast<const char*>(want.getBases()), size_t(want.len)));
    EXPECT_EQ(got.getInsertionQuals() == nullptr, want.getInsertionQuals() == nullptr);
  };
  for (bool take : {false, true}) {
    SCOPED_TRACE(take ? "adopt" : "assign");
    auto r = f.read(big);
    // Fills the lazy fields and sets an index, so anything not reset by the first remake shows up.
    r->getBases();
    r->getInsertionQuals();
    r->input_index = 3;
    for (const Step& st : steps) {
      SCOPED_TRACE(st.spec->cigar);
      RecordPtr rec = testrec::make(*st.spec);
      ReadGroupInfo* group = st.with_rg ? &f.rg : nullptr;
      // Has to be built before the adopt below, which takes the record's buffer and leaves its
      // length at 0.
      BAMRead want(rec.get(), group, st.extra);
      if (take) {
        const uint8_t* old = r->bam.data;
        ASSERT_TRUE(r->adopt(rec.get(), group, st.extra));
        EXPECT_EQ(rec->data, old) << "the buffers change hands";
        EXPECT_EQ(rec->data_len, 0);
        // The record keeps a usable buffer for the next one.
        RecordPtr next = testrec::make(small);
        ASSERT_NE(bam_record_copy(rec.get(), next.get()), nullptr);
      } else {
        r->assign(rec.get(), group, st.extra);
      }
      expect_same(*r, want, st.extra);
    }
  }
}

TEST(BAMReadTest, ToBamKeepsAuxButPgAndTakesChangedFields) {
  Fixture f;
  Spec s = at(100, "10M");
  s.aux = testrec::cat({testrec::aux_z("PG", "bwa"), testrec::aux_num("NM", 'C', uint8_t(2))});
  auto r = f.read(s);
  // Changed after the read was built, so the output must take these from the read's fields and not
  // from the record it was made from.
  r->tid = 1;
  r->flag |= 0x400;
  RecordPtr out(bam_record_new());
  r->toBam(out.get());
  EXPECT_EQ(out->core.tid, 1);
  EXPECT_EQ(out->core.flag, 0x400);
  EXPECT_EQ(out->cached_end, 110);
  EXPECT_EQ(bam_aux_find(out.get(), "PG"), nullptr);
  EXPECT_EQ(bam_aux_value_int(bam_aux_find(out.get(), "NM")), 2);
  EXPECT_EQ(out->m_data, r->bam.data_len) << "a fresh target gets an exact buffer";
}

// A mate on no contig keeps whatever position its record carries, through
// the read and back to a record.
TEST(BAMReadTest, MateOnNoContigKeepsItsPosition) {
  Fixture f;
  Spec s = at(100, "10M");
  s.flag = 0x1 | 0x8;
  s.mtid = -1;
  s.mpos = -129696966;
  auto r = f.read(s);
  EXPECT_EQ(r->mtid, -1);
  EXPECT_EQ(r->mpos, -129696966);
  RecordPtr out(bam_record_new());
  r->toBam(out.get());
  EXPECT_EQ(out->core.mtid, -1);
  EXPECT_EQ(out->core.mpos, -129696966);
}

// A read that builds its fields itself and writes through the base toBam.
struct OwnRead : Read {
  std::string qname = "own";
  std::string seq = "ACGTA";
  std::vector<uint8_t> qual = {10, 20, 30, 40, 50};
  std::vector<uint32_t> ops = testrec::parse_cigar("2M1I2M");
  // The base fields point into this object's own strings and vectors, so it must stay in place
  // while used. The end is 50 + 2 + 2 = 54, since the inserted base takes no reference, while the
  // length of 5 includes it.
  OwnRead() {
    name = qname.c_str();
    bases = reinterpret_cast<const uint8_t*>(seq.data());
    quals = qual.data();
    len = 5;
    tid = 0;
    pos = 50;
    end = 54;
    cigar = ops.data();
    n_cigar = 3;
    mapq = 9;
  }
};

TEST(ReadTest, BaseToBamWritesNoAux) {
  OwnRead r;
  Spec s = at(1, "1M");
  // The target starts with a tag and another position, so stale aux data or a stale bin would be
  // noticed.
  s.aux = testrec::aux_z("XZ", "left over from before");
  RecordPtr out = testrec::make(s);
  r.toBam(out.get());
  EXPECT_EQ(out->l_aux, 0);
  EXPECT_EQ(bam_aux_find(out.get(), "XZ"), nullptr);
  EXPECT_EQ(out->cached_end, 54);
  EXPECT_EQ(out->core.bin, bam_reg2bin(50, 54));
  Read back;
  back.fromBam(out.get());
  EXPECT_STREQ(back.name, "own");
  EXPECT_EQ(read_cigar_string(back), "2M1I2M");
  EXPECT_EQ(back.end, 54u);
  char letters[5];
  bam_seq_decode(5, bam_get_seq(out.get()), letters, 0);
  EXPECT_EQ(std::string(letters, 5), "ACGTA");
  EXPECT_EQ(std::vector<uint8_t>(back.quals, back.quals + 5), r.qual);
}

// Index, reference and query positions are passed in and advanced by the walk; each case starts
// them at the first operation.
TEST(CigarWalk, RefToQueryAndBack) {
  struct Case {
    const char* cigar;
    Locus target;
    bool stop;
    // At 110 the walk either passes the 2I, giving 12, or stops before it, giving 10. A target
    // inside a deletion or skip gives the query offset where the gap sits, and one past the
    // CIGAR's end runs on: 130 - 100 = 30.
    int query;
  } to_query[] = {
      {"10M2I10M", 110, false, 12}, {"10M2I10M", 110, true, 10}, {"10M5D10M", 112, false, 10},
      {"5S10M", 100, false, 5},     {"10M", 130, false, 30},     {"10M100N10M", 150, false, 10},
  };
  for (const Case& c : to_query) {
    SCOPED_TRACE(std::string(c.cigar) + " at " + std::to_string(c.target));
    std::vector<uint32_t> cig = testrec::parse_cigar(c.cigar);
    int index = 0, qpos = 0;
    Locus refpos = 100;
    EXPECT_EQ(cigar_ref_to_query(cig.data(), int(cig.size()), index, refpos, qpos, c.target, c.stop), c.query);
  }
  // A damaged CIGAR whose insertions sum past an int saturates rather than wraps.
  std::vector<uint32_t> huge(9, 0x0FFFFFFFu << 4 | BAM_CINS);
  // Eight such insertions still fit in an int (2147483640), so it takes the ninth to overflow.
  // Target 105 lies in this match, so the walk must cross them all and then add 5 without
  // wrapping.
  huge.push_back(10u << 4 | BAM_CMATCH);
  {
    int index = 0, qpos = 0;
    Locus refpos = 100;
    EXPECT_EQ(cigar_ref_to_query(huge.data(), int(huge.size()), index, refpos, qpos, 105, false), INT_MAX);
    EXPECT_EQ(qpos, INT_MAX);
  }
  std::vector<uint32_t> del = testrec::parse_cigar("10M5D10M");
  for (bool stop : {false, true}) {
    int index = 0, qpos = 0;
    Locus refpos = 100;
    // Query 10 is the first base after the deletion: 115 when the walk passes the gap, 110 when it
    // stops before it.
    EXPECT_EQ(cigar_query_to_ref(del.data(), 3, index, refpos, qpos, 10, stop), stop ? 110u : 115u);
  }
  std::vector<uint32_t> ins = testrec::parse_cigar("10M2I10M");
  int index = 0, qpos = 0;
  Locus refpos = 100;
  // Query 11 is an inserted base and maps to the reference position after the insertion. The next
  // call reuses the same state, so targets have to ascend: 110 + (15 - 12) = 113.
  EXPECT_EQ(cigar_query_to_ref(ins.data(), 3, index, refpos, qpos, 11, false), 110u);
  EXPECT_EQ(cigar_query_to_ref(ins.data(), 3, index, refpos, qpos, 15, false), 113u) << "the walk continues";
}

TEST(CigarWalk, AlignedQueryRange) {
  Fixture f;
  auto r = f.read(at(100, "10M2I10M"));
  int qb = -1, qe = -1;
  ASSERT_TRUE(r->getAlignment(105, 115, qb, qe));
  EXPECT_EQ(qb, 5);
  // 10 + 2 inserted + 5 bases of the second match.
  EXPECT_EQ(qe, 17);
  ASSERT_TRUE(r->getAlignment(0, 1000, qb, qe));
  EXPECT_EQ(qb, 0);
  EXPECT_EQ(qe, 22);
  // Both windows only touch the read, one at its end and one at its start, so there is no overlap
  // and the output must stay as set here.
  qb = qe = -7;
  EXPECT_FALSE(r->getAlignment(120, 130, qb, qe));
  EXPECT_FALSE(r->getAlignment(50, 100, qb, qe));
  EXPECT_EQ(qb, -7);
}

struct Block {
  Locus start, end;
  uint32_t qstart, qend;
  char op;
  uint32_t prev, next;
  bool operator==(const Block&) const = default;
};
// Lets gtest print readable blocks when two lists differ.
std::ostream& operator<<(std::ostream& o, const Block& b) {
  return o << b.op << "[" << b.start << "," << b.end << ") q[" << b.qstart << "," << b.qend << ") prev "
           << b.prev << " next " << b.next;
}

// Copies each block out, because the one iterator is reused by the next call.
std::vector<Block> walk(const Read& r, Locus start, Locus end, int mask) {
  Read::BlockIter it;
  r.initBlockIter(it, start, end, mask);
  std::vector<Block> out;
  while (r.nextBlock(it))
    out.push_back({it.start, it.end, it.qstart, it.qend, static_cast<char>(it.op), it.prev_type, it.next_type});
  return out;
}

TEST(CigarWalk, BlocksOverWindows) {
  Fixture f;
  auto r = f.read(at(100, "5S10M2I10M"));
  const int mask = Read::SNP | Read::INS | Read::CLIP;
  // Clips and insertions take no reference, so their start equals their end. Neighbour types are 0
  // at the ends of the read.
  std::vector<Block> whole = {{100, 100, 0, 5, 'S', 0, Read::SNP},
                              {100, 110, 5, 15, 'M', Read::CLIP, Read::INS},
                              {110, 110, 15, 17, 'I', Read::SNP, Read::SNP},
                              {110, 120, 17, 27, 'M', Read::INS, 0}};
  EXPECT_EQ(walk(*r, 0, 1000, mask), whole);
  // Starting 3 bases into the match moves the query start to 5 + 3 = 8. Where the window cuts a
  // match, the neighbour on that side is the match itself.
  std::vector<Block> window = {{103, 110, 8, 15, 'M', Read::SNP, Read::INS},
                               {110, 110, 15, 17, 'I', Read::SNP, Read::SNP},
                               {110, 115, 17, 22, 'M', Read::INS, Read::SNP}};
  EXPECT_EQ(walk(*r, 103, 115, mask), window);
  // The mask filters which blocks are returned, but the neighbours still name the matches left
  // out.
  std::vector<Block> only_ins = {{110, 110, 15, 17, 'I', Read::SNP, Read::SNP}};
  EXPECT_EQ(walk(*r, 0, 1000, Read::INS), only_ins);

  auto d = f.read(at(100, "2H4M3D4M2H"));
  // Hard clips take no query, so the deletion sits at query 4 with an empty query range.
  std::vector<Block> dels = {{104, 107, 4, 4, 'D', Read::SNP, Read::SNP}};
  EXPECT_EQ(walk(*d, 0, 1000, Read::DEL), dels);
  EXPECT_TRUE(walk(*d, 107, 107, Read::SNP).empty()) << "an empty window has no block";
  std::vector<Block> edge = {{107, 108, 4, 5, 'M', Read::DEL, Read::SNP}};
  EXPECT_EQ(walk(*d, 107, 108, Read::SNP | Read::DEL), edge) << "a deletion ending at the window start is passed";
}

TEST(ReadClips, UnclippedEndsAndClipLengths) {
  Fixture f;
  auto r = f.read(at(100, "2H5S10M3S1H"));
  // Only soft clips extend the ends: 100 - 5 and 110 + 3. The hard clips of 2 and 1 are ignored.
  EXPECT_EQ(r->getUnclippedStart(), 95u);
  EXPECT_EQ(r->getUnclippedEnd(), 113u);
  int lead, trail;
  r->getSoftClips(lead, trail);
  EXPECT_EQ(lead, 5);
  EXPECT_EQ(trail, 3);
  r->getHardClips(lead, trail);
  EXPECT_EQ(lead, 2);
  EXPECT_EQ(trail, 1);
  auto near_start = f.read(at(3, "2H5S10M"));
  // 3 - 5 would fall below zero, so the start is held at 0.
  EXPECT_EQ(near_start->getUnclippedStart(), 0u);
  auto single = f.read(at(3, "5H"));
  single->getHardClips(lead, trail);
  EXPECT_EQ(lead, 5);
  EXPECT_EQ(trail, 0) << "a lone H is the leading clip only";

  Spec q = at(100, "3S4M2S");
  // The threshold of 30 is inclusive: 40 and 30 count in the leading clip, 30 in the trailing one,
  // and the aligned bases are not looked at.
  q.qual = {40, 5, 30, 1, 1, 1, 1, 30, 2};
  auto quals = f.read(q);
  quals->countClippedHighQual(lead, trail, 30);
  EXPECT_EQ(lead, 2);
  EXPECT_EQ(trail, 1);
  Spec none = at(100, "");
  // Without a CIGAR the base count has to be given. A threshold of 0 would accept any quality, so
  // the zero result comes from there being no clips.
  none.l_qseq = 4;
  f.read(none)->countClippedHighQual(lead, trail, 0);
  EXPECT_EQ(lead + trail, 0);
}

// At one position forward sorts before reverse, and name and mate position also separate reads.
// Two reads built from the same spec compare equal, so it is the contents that are compared.
TEST(ReadOrder, CompareAtOnePosition) {
  Fixture f;
  Spec fwd = at(100, "10M");
  Spec rev = fwd;
  rev.flag = 0x10;
  auto a = f.read(fwd), b = f.read(rev);
  EXPECT_LT(a->compare(*b), 0);
  EXPECT_GT(b->compare(*a), 0);
  Spec named = fwd;
  named.name = "r0";
  EXPECT_GT(a->compare(*f.read(named)), 0);
  Spec mate = fwd;
  mate.mpos = 7;
  EXPECT_LT(a->compare(*f.read(mate)), 0);
  EXPECT_EQ(a->compare(*f.read(fwd)), 0);
}

TEST(ReadText, CigarWithInvalidCode) {
  // The low four bits hold the operation and the rest the length. Code 12 has no letter, so it
  // prints as "?" with its length kept.
  uint32_t cig[] = {5u << 4 | BAM_CMATCH, 2u << 4 | 12, 3u << 4 | BAM_CEQUAL};
  EXPECT_EQ(cigar_to_string(3, cig), "5M2?3=");
  EXPECT_EQ(cigar_to_string(0, cig), "");
}

}  // namespace
