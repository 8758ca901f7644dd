// Raw-record primer trimming and the template interface that fixes mates.
#include "algo/primer/primer_mate_fix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/primer_fixture.h"
#include "support/record_builder.h"

namespace {

using primertest::Reference;

// Records are built in memory, handed to trim_primer_fixmate_apply as one template, and then
// inspected in place. The call trims each matched record, brings the mate fields of the template
// into line, marks discarded records in the dropped array and returns how many it kept. Since mate
// fixing follows trimming, the positions and CIGARs expected in a mate are the trimmed ones. The
// holder is created from an option string and, where statistics are on, is finished explicitly to
// print them.
std::unique_ptr<TrimPrimerFixmate> make_holder(const Reference& ref, const std::string& opts) {
  std::unique_ptr<TrimPrimerFixmate> h;
  // Statistics are switched off so that these tests print no report. The comma is added only with
  // further options, so an empty opts leaves no empty option at the end.
  trim_primer_fixmate_create(h, ref.fa.get(),
                             ("calc_stat=0,amplicon_table=" + ref.table() + (opts.empty() ? "" : "," + opts)).c_str());
  return h;
}

testrec::RecordPtr rec(const Reference& ref, const std::string& name, int flag, int tid, int pos, const std::string& cigar,
                       int mtid, int mpos, int isize, const std::vector<uint8_t>& aux = {}) {
  testrec::Spec s;
  s.name = name;
  s.flag = flag;
  s.tid = tid;
  s.pos = pos;
  s.cigar = cigar;
  s.mtid = mtid;
  s.mpos = mpos;
  s.isize = isize;
  s.aux = aux;
  // Reference bases are filled in only for a CIGAR of digits and M on the first contig, where
  // stoi("50M") gives the length 50. Any other record leaves s.seq as the builder set it. The
  // empty() test must come before back(), which is undefined on an empty string.
  if (tid == 0 && !cigar.empty() && cigar.back() == 'M' && cigar.find_first_not_of("0123456789M") == std::string::npos)
    s.seq = ref.chr1.substr(pos, std::stoi(cigar));
  return testrec::make(s);
}

std::string cigar_of(const bam1_t* b) { return cigar_to_string(b->core.n_cigar, bam_get_cigar(b)); }

TEST(TrimPrimerFixmate, SetupFailuresThrow) {
  Reference ref;
  std::unique_ptr<TrimPrimerFixmate> h;
  testing::internal::CaptureStderr();
  try {
    // A bad option value fails while the options are parsed, a missing table while the holder is
    // initialized. The two stages throw different messages, and the detail goes to stderr, so one
    // capture spans both attempts.
    trim_primer_fixmate_create(h, ref.fa.get(), "align_tol=x");
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Failed to create TrimPrimerAndFixmate\n");
  }
  try {
    trim_primer_fixmate_create(h, ref.fa.get(), "amplicon_table=/nonexistent.bed");
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Failed to initialize TrimPrimerAndFixmate\n");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("TrimPrimerAndFixmate: Invalid align_tol value x\n"), std::string::npos);
  EXPECT_NE(err.find("TrimPrimerAndFixmate: failed to load amplicon_table /nonexistent.bed\n"), std::string::npos);
}

// One unmatched mapped record: kept and made unmapped by default, dropped
// with hard clipping unless discard_unmatched=0 keeps it.
TEST(TrimPrimerFixmate, UnmatchedSingleRecord) {
  Reference ref;
  struct Case {
    std::string opts;
    int kept;
  } cases[] = {{"", 1}, {"clip=hard", 0}, {"clip=hard,discard_unmatched=0", 1}, {"discard_unmatched=1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    auto h = make_holder(ref, c.opts);
    testrec::RecordPtr r = rec(ref, "u", 0, 0, 10, "50M", -1, -1, 0);
    bam1_t* recs[] = {r.get()};
    // Starting at -1 shows that the call writes the entry for a kept record too, as 0, instead of
    // leaving it alone.
    int dropped[1] = {-1};
    EXPECT_EQ(trim_primer_fixmate_apply(*h, recs, 1, dropped), c.kept);
    EXPECT_EQ(dropped[0], 1 - c.kept);
    if (c.kept) {
      EXPECT_EQ(r->core.flag & 0x4, 0x4);
      EXPECT_EQ(r->core.n_cigar, 0);
      EXPECT_EQ(r->core.pos, 10);
      // Without a CIGAR the record is taken to cover one base, so its end is 10 + 1 = 11. An end
      // left from the 50M alignment would be 60.
      EXPECT_EQ(r->cached_end, 11);
    }
  }
}

TEST(TrimPrimerFixmate, MatchedRecordIsTrimmedInPlaceAndTagged) {
  Reference ref;
  auto h = make_holder(ref, "");
  // The stale ZA value 7 must be replaced. A second ZA appended behind it would show up as two aux
  // fields below.
  testrec::RecordPtr r = rec(ref, "m", 0, 0, 100, "200M", -1, -1, 0, testrec::aux_z("ZA", "7"));
  bam1_t* recs[] = {r.get()};
  int dropped[1];
  EXPECT_EQ(trim_primer_fixmate_apply(*h, recs, 1, dropped), 1);
  EXPECT_EQ(cigar_of(r.get()), "20S160M20S");  // soft clipping by default on raw records
  // Soft-clipped bases do not count as aligned, so clipping 20 bases on the left moves the start
  // from 100 to 120.
  EXPECT_EQ(r->core.pos, 120);
  std::vector<uint8_t*> fields;
  bam_aux_list(r.get(), fields);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_STREQ(bam_aux_value_string(bam_aux_find(r.get(), "ZA")), "0");
}

TEST(TrimPrimerFixmate, DroppedRead1StillGivesRead2ItsMateFields) {
  Reference ref;
  auto h = make_holder(ref, "clip=hard");
  // 0x61 is a paired first read with a reverse mate, 0x91 a paired reverse second read, and 0x841
  // a supplementary record of the first read. The mate values 999, 888, 1, 5 and 7 are wrong on
  // purpose, so that fields left untouched are noticed.
  testrec::RecordPtr r1 = rec(ref, "t", 0x61, 0, 10, "50M", 0, 999, 0);
  testrec::RecordPtr r2 = rec(ref, "t", 0x91, 0, 150, "50M", 0, 888, 0);
  testrec::RecordPtr sup = rec(ref, "t", 0x841, 0, 60, "30M", 1, 5, 7);
  bam1_t* recs[] = {r1.get(), r2.get(), sup.get()};
  int dropped[3];
  trim_primer_fixmate_apply(*h, recs, 3, dropped);
  // A dropped record still takes part in mate fixing: read2 gets its mate position 10 from read1,
  // and read1's own fields are updated as well. Skipping dropped records before that step would
  // leave 888 in read2.
  EXPECT_EQ(dropped[0], 1);
  EXPECT_EQ(r2->core.mtid, 0);
  EXPECT_EQ(r2->core.mpos, 10);
  EXPECT_EQ(r1->core.mpos, 150);
  EXPECT_EQ(r1->core.isize, bam_record_template_length(r1.get(), r2.get()));
  EXPECT_EQ(r2->core.isize, -r1->core.isize);
  EXPECT_EQ(sup->core.mpos, r1->core.mpos) << "a supplementary READ1 record copies read1's mate fields";
  EXPECT_EQ(sup->core.mtid, r1->core.mtid);
  EXPECT_EQ(sup->core.isize, r1->core.isize);
}

TEST(TrimPrimerFixmate, UnmappedRead2MovesToRead1) {
  Reference ref;
  // match_mode=0 accepts read1 by its start alone, as read2 has no position that could supply the
  // other end.
  auto h = make_holder(ref, "match_mode=0");
  // Read1 starts at amplicon 0's PCR start; read2 is unmapped without a place.
  testrec::RecordPtr r1 = rec(ref, "t", 0x41 | 0x20, 0, 100, "200M", -1, -1, 0, testrec::aux_z("MC", "50M"));
  // Read2 is unmapped and reverse, while read1 says nothing of an unmapped mate. The MC value 9M
  // is stale, so the check below tells a rewritten tag from an old one.
  testrec::RecordPtr r2 = rec(ref, "t", 0x81 | 0x4 | 0x10, -1, -1, "", -1, -1, 0, testrec::aux_z("MC", "9M"));
  bam1_t* recs[] = {r1.get(), r2.get()};
  int dropped[2];
  EXPECT_EQ(trim_primer_fixmate_apply(*h, recs, 2, dropped), 2);
  EXPECT_EQ(cigar_of(r1.get()), "20S160M20S");
  EXPECT_EQ(r2->core.tid, 0);
  // The unmapped read takes read1's position after trimming, 120 and not 100. Placing it before
  // the trim would leave the pair on different positions.
  EXPECT_EQ(r2->core.pos, 120);
  EXPECT_EQ(r2->cached_end, 121);
  // In the BAM binning scheme the 16 kb bins start at 4681. 120 >> 14 is 0, so the bin is 4681,
  // and it has to be recomputed because the record had no place before.
  EXPECT_EQ(r2->core.bin, 4681 + (120 >> 14));
  EXPECT_EQ(r1->core.flag & 0x8, 0x8) << "MUNMAP follows read2's UNMAP";
  EXPECT_EQ(r1->core.flag & 0x20, 0x20) << "MREVERSE follows read2's REVERSE";
  EXPECT_EQ(r2->core.flag & 0x8, 0);
  EXPECT_EQ(bam_aux_find(r1.get(), "MC"), nullptr) << "the mate is unmapped";
  EXPECT_STREQ(bam_aux_value_string(bam_aux_find(r2.get(), "MC")), "20S160M20S");
  EXPECT_EQ(r2->core.mpos, 120);
  EXPECT_EQ(r1->core.mpos, 120);
}

TEST(TrimPrimerFixmate, SingleRecordTemplateHasNoMateFixing) {
  Reference ref;
  auto h = make_holder(ref, "");
  // The flags say paired, but the template holds one record. With no mate at hand the stored
  // position 333 and length 77 must survive, although the read itself is trimmed.
  testrec::RecordPtr r = rec(ref, "s", 0x41 | 0x20, 0, 100, "200M", 0, 333, 77);
  bam1_t* recs[] = {r.get()};
  int dropped[1];
  trim_primer_fixmate_apply(*h, recs, 1, dropped);
  EXPECT_EQ(r->core.mpos, 333);
  EXPECT_EQ(r->core.isize, 77);
}

TEST(TrimPrimerFixmate, CloneCountsJoinTheSource) {
  Reference ref;
  std::unique_ptr<TrimPrimerFixmate> h;
  // The holder is created here without make_holder, which would switch off the statistics this
  // test reads.
  trim_primer_fixmate_create(h, ref.fa.get(), ("amplicon_table=" + ref.table()).c_str());
  {
    // The clone lives only inside this block. Its count is looked up in the source after the clone
    // is gone, so the counts must have been handed over by then.
    auto c = trim_primer_fixmate_clone(*h, ref.fa.get());
    testrec::RecordPtr r = rec(ref, "m", 0, 0, 100, "200M", -1, -1, 0);
    bam1_t* recs[] = {r.get()};
    int dropped[1];
    trim_primer_fixmate_apply(*c, recs, 1, dropped);
  }
  EXPECT_EQ(h->transform->trimmer().stats().perAmplicon[0][0], 1);
  testing::internal::CaptureStderr();
  h->transform->finish();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("total_matched : 1\n"), std::string::npos);
  // Reported once, and never by the destructor.
  testing::internal::CaptureStderr();
  h->transform->finish();
  h.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
