// Primer trimming of decoded reads: options, matching tolerance, the three
// clip modes, the amplicon tag, and the statistics and metrics output.
#include "algo/primer/primer_trimmer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/primer/primer_bam_trim.h"
#include "algo/primer/trim_primer_filter.h"
#include "base/exception.h"
#include "reads/filters/filter_registry.h"
#include "support/primer_fixture.h"
#include "support/sam_reads.h"

namespace {

using primertest::Reference;

// Rows of SAM text are turned into reads, passed through a filter made from an option string, and
// judged by the read that comes back. A null result means the read was discarded; otherwise its
// CIGAR, position, qualities and tags show which clip mode was applied. A filter goes through
// option parsing, init with the reference, apply for each read and finish, and the setup and
// statistics tests stop at or repeat single stages. The tests of bam1_trim bypass the filter and
// cut a record at given read offsets.
const char* kHeader = "@SQ\tSN:chr1\tLN:400\n@SQ\tSN:chr2\tLN:100\n";

std::unique_ptr<ReadFilter> make_filter(const Reference& ref, const std::string& opts) {
  std::unique_ptr<ReadFilter> f(create_read_filter(("TrimPrimerReadTransform,amplicon_table=" + ref.table() +
                                                    (opts.empty() ? "" : "," + opts))
                                                       .c_str()));
  EXPECT_TRUE(f);
  // The failure is recorded with EXPECT because the fatal ASSERT macros cannot be used in a
  // function that returns a value. The null test therefore has to be made by hand before init.
  if (f) {
    EXPECT_TRUE(f->init(nullptr, ref.fa.get(), nullptr));
  }
  return f;
}

// A SAM row of an unpaired read of chr1 with reference bases.
std::string unpaired(const Reference& ref, const std::string& name, int pos0, int len, const std::string& extra = "") {
  // SAM positions count from 1 while pos0 counts from 0, hence the + 1. The caller must keep pos0
  // + len within chr1, since substr would shorten the bases but not the CIGAR length.
  return name + "\t0\tchr1\t" + std::to_string(pos0 + 1) + "\t60\t" + std::to_string(len) + "M\t*\t0\t0\t" +
         ref.chr1.substr(pos0, len) + "\t*" + extra + "\n";
}

std::string aux_text(const bam1_t* b, const char* tag) {
  const uint8_t* v = bam_aux_find(b, tag);
  const char* s = v ? bam_aux_value_string(v) : nullptr;
  return s ? s : "<none>";
}

TEST(TrimPrimerOptions, MessagesAndStoredValues) {
  struct Case {
    std::string opts;
    std::string messages;
  } cases[] = {
      {"amplicon_table=t,align_tol=101", "T: align_tol val 101 is out of range [0, 100]\n"},
      {"amplicon_table=t,align_tol=abc", "T: Invalid align_tol value abc\n"},
      {"amplicon_table=t,clip=medium", "T: Unknown clip value medium\n"},
      {"amplicon_table=t,amplicon_tag=ZZZ", "Invalid amplicon_tag 'ZZZ': 2 bytes exact\n"},
      {"amplicon_table=t,bogus=1", "T: Unknown option bogus\n"},
      {"trim_base_qual=300", "T: trim_base_qual val 300 is out of range [0, 255]\nT: requires amplicon_table\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    // The name given here becomes the prefix of the messages. In the last case two lines are
    // expected, so parsing goes on after a bad value and still checks that a table was named.
    TrimPrimer t("T");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t.parseOptions(c.opts.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
  }
  TrimPrimer t("T");
  testing::internal::CaptureStderr();
  t.parseOptions("amplicon_table=t,align_tol=101");
  testing::internal::GetCapturedStderr();
  // The out-of-range value is rejected and yet stored, clamped from 101 to the upper limit 100.
  EXPECT_EQ(t.align_tol, 100);
}

TEST(TrimPrimerOptions, MetricsProbeKeepsAnExistingFileAndForcesStatistics) {
  TempDir dir;
  const std::string existing = dir.file("existing.txt");
  write_file(existing, "keep me\n");
  TrimPrimer t("T");
  // Writing metrics needs the counts, so naming a metrics file overrides calc_stat=0. The path is
  // tried during parsing, and that trial must not truncate a file already there.
  EXPECT_TRUE(t.parseOptions(("amplicon_table=t,calc_stat=0,metrics=" + existing).c_str()));
  EXPECT_EQ(read_file(existing), "keep me\n");
  EXPECT_EQ(t.calc_stat, 1);

  const std::string fresh = dir.file("fresh.txt");
  TrimPrimer u("T");
  EXPECT_TRUE(u.parseOptions(("amplicon_table=t,metrics=" + fresh).c_str()));
  EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "the probe leaves no file behind";

  TrimPrimer v("T");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(v.parseOptions("amplicon_table=t,metrics=/nonexistent/dir/m.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open file /nonexistent/dir/m.txt: No such file or directory\n");
}

TEST(TrimPrimerSetup, ContigMissingFromReferenceFails) {
  Reference ref;
  const std::string table = ref.dir.file("t.bed");
  write_file(table, "chrX\t1\t50\ta\tb\tc\t5\t45\n");
  TrimPrimer t("T");
  ASSERT_TRUE(t.parseOptions(("calc_stat=0,amplicon_table=" + table).c_str()));
  testing::internal::CaptureStderr();
  // parseOptions accepts the table's name without looking at its contigs. The mismatch with the
  // reference shows up only in init, which loads the table.
  EXPECT_FALSE(t.init(ref.fa.get()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "T: contig chrX in the amplicon table don't match the reference\n");
  testing::internal::CaptureStderr();
  // With no reference the table's contigs are not even compared: the one message is about the
  // reference, although the contig is still wrong.
  EXPECT_FALSE(t.init(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "T: requires reference\n");
}

// Unpaired reads are matched by both ends within align_tol (5) of the PCR
// start and end of amplicon 0 ([100, 300)); one base further they are not.
TEST(TrimPrimerMatch, FragmentEndsWithinTolerance) {
  Reference ref;
  struct Case {
    int startDelta, endDelta;
    bool matched;
  } cases[] = {{0, 0, true}, {5, -5, true}, {-5, 5, true}, {6, 0, false}, {0, -6, false}, {-6, 0, false}, {0, 6, false}};
  auto f = make_filter(ref, "calc_stat=0");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.startDelta) + "," + std::to_string(c.endDelta));
    // For the case 5,-5 the read covers [105, 295) and both ends are exactly 5 off, which still
    // matches. With 6,0 it starts at 106 and is discarded, although its end is exact.
    const int s = 100 + c.startDelta, e = 300 + c.endDelta;
    samtext::SamReads reads(kHeader + unpaired(ref, "r", s, e - s));
    Read* in = reads.reads[0].get();
    // A matched read comes back as a new object that the caller must free, while the input stays
    // owned by reads. A result that is the input itself must not be wrapped this way, or it would
    // be freed twice.
    std::unique_ptr<Read> out(f->apply(in));
    EXPECT_EQ(out != nullptr, c.matched);
    if (out) {
      EXPECT_EQ(aux_text(&static_cast<BAMRead*>(out.get())->bam, "ZA"), "0");
    }
  }
}

// A forward read whose mate lies on another contig is matched by its start
// alone (match_mode 0); the tolerance holds on both sides of the PCR start.
TEST(TrimPrimerMatch, SingleEndWithinTolerance) {
  Reference ref;
  auto strict = make_filter(ref, "calc_stat=0");
  auto single = make_filter(ref, "calc_stat=0,match_mode=0");
  for (int delta : {-6, -5, 0, 5, 6}) {
    SCOPED_TRACE(delta);
    const int s = 100 + delta;
    // Flag 97 is a paired first read with a reverse mate. The mate lies on chr2, so the pair has
    // no common fragment whose far end could be compared with the PCR end.
    samtext::SamReads reads(std::string(kHeader) + "p\t97\tchr1\t" + std::to_string(s + 1) + "\t60\t50M\tchr2\t10\t0\t" +
                            ref.chr1.substr(s, 50) + "\t*\n");
    // The default mode wants both ends, so it discards this read at each delta, even at 0.
    EXPECT_EQ(strict->apply(reads.reads[0].get()), nullptr);
    std::unique_ptr<Read> out(single->apply(reads.reads[0].get()));
    EXPECT_EQ(out != nullptr, delta >= -5 && delta <= 5);
  }
}

// The values are copied out of the trimmed read, so they stay valid after run_mode has freed it.
struct ModeResult {
  std::string cigar;
  int pos;
  int len;
  std::vector<uint8_t> quals;
  std::string bi, oq, za;
  int zaCount;
};

ModeResult run_mode(const Reference& ref, const std::string& opts, const std::string& row) {
  // opts must not be empty here, as it is joined on after a comma without a test.
  auto f = make_filter(ref, "calc_stat=0," + opts);
  samtext::SamReads reads(kHeader + row);
  std::unique_ptr<Read> out(f->apply(reads.reads[0].get()));
  EXPECT_TRUE(out);
  ModeResult r;
  if (!out) return r;
  const bam1_t* b = &static_cast<BAMRead*>(out.get())->bam;
  r.cigar = cigar_to_string(b->core.n_cigar, bam_get_cigar(b));
  r.pos = b->core.pos;
  r.len = b->core.l_qseq;
  r.quals.assign(bam_get_qual(b), bam_get_qual(b) + b->core.l_qseq);
  r.bi = aux_text(b, "BI");
  r.oq = aux_text(b, "OQ");
  r.za = aux_text(b, "ZA");
  std::vector<uint8_t*> fields;
  bam_aux_list(b, fields);
  r.zaCount = 0;
  // A tag lookup returns one field, so it cannot tell a replaced ZA from a second one added behind
  // it. Walking the list of fields and comparing the two tag letters does.
  for (uint8_t* fld : fields) r.zaCount += fld[0] == 'Z' && fld[1] == 'A';
  // The word stands in for the CIGAR text, so one comparison covers both the trimmed and the
  // unmapped outcome.
  if (b->core.flag & 4) r.cigar = "unmapped";
  return r;
}

TEST(TrimPrimerModes, QualityMaskSoftAndHardClips) {
  Reference ref;
  std::string bi(200, 'B'), oq(200, 'I');
  // The letters vary so that the place of a cut can be seen. OQ repeats every 40 bases: cut from
  // base 20 it begins with '7', while a string still starting at base 0 would begin with '#'.
  for (int i = 0; i < 200; ++i) bi[i] = static_cast<char>('A' + i % 20), oq[i] = static_cast<char>('#' + i % 40);
  // Amplicon 0: primers [100, 120) and [280, 300); the read covers all of it.
  const std::string row = unpaired(ref, "r", 100, 200, "\tBI:Z:" + bi + "\tOQ:Z:" + oq + "\tZA:Z:99\tNM:i:0");

  // With no clip option the primers are masked by quality. Read bases 0 to 19 and 180 to 199 get
  // the value 2, and since no base leaves the alignment the CIGAR and position stay as they were.
  ModeResult low = run_mode(ref, "trim_base_qual=2", row);
  EXPECT_EQ(low.cigar, "200M");
  EXPECT_EQ(low.pos, 100);
  ASSERT_EQ(low.quals.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(low.quals[i], (i < 20 || i >= 180) ? 2 : 30) << i;
  EXPECT_EQ(low.za, "0");
  EXPECT_EQ(low.zaCount, 1) << "an existing amplicon tag is replaced";

  // Soft-clipped bases remain in the record, so the length stays 200 and a per-base tag such as BI
  // must keep its full length too.
  ModeResult soft = run_mode(ref, "clip=soft", row);
  EXPECT_EQ(soft.cigar, "20S160M20S");
  EXPECT_EQ(soft.pos, 120);
  EXPECT_EQ(soft.len, 200);
  EXPECT_EQ(soft.bi, bi);
  EXPECT_EQ(soft.zaCount, 1);

  // Hard clipping removes the bases, leaving 200 - 20 - 20 = 160. BI and OQ hold one character per
  // base and have to be cut at the same offsets, or they would no longer line up with the
  // sequence.
  ModeResult hard = run_mode(ref, "clip=hard", row);
  EXPECT_EQ(hard.cigar, "20H160M20H");
  EXPECT_EQ(hard.pos, 120);
  EXPECT_EQ(hard.len, 160);
  EXPECT_EQ(hard.bi, bi.substr(20, 160));
  EXPECT_EQ(hard.oq, oq.substr(20, 160));
}

// A start-only match (the read ends 10 bases past the insert, beyond the
// tolerance of the PCR end) trims both primers by default and only its own
// side with trim_mode=0.
TEST(TrimPrimerModes, TrimModeChoosesTheSides) {
  Reference ref;
  const std::string row = unpaired(ref, "r", 100, 190);
  // The read covers [100, 290), and 290 is 10 short of the PCR end. The reverse primer starts at
  // 280, so 290 - 280 = 10 bases are clipped on the right, or none with trim_mode=0, which leaves
  // 170M.
  EXPECT_EQ(run_mode(ref, "match_mode=0,clip=soft", row).cigar, "20S160M10S");
  EXPECT_EQ(run_mode(ref, "match_mode=0,trim_mode=0,clip=soft", row).cigar, "20S170M");
  auto strict = make_filter(ref, "calc_stat=0,clip=soft,discard_unmatched=0");
  samtext::SamReads reads(kHeader + row);
  // The filter hands back the very pointer it was given. Ownership therefore stays with reads, and
  // the result is not put into a unique_ptr.
  EXPECT_EQ(strict->apply(reads.reads[0].get()), reads.reads[0].get()) << "match_mode 1 keeps it untouched";
}

TEST(TrimPrimerModes, ReadWhollyInAPrimerBecomesUnmapped) {
  Reference ref;
  // Starts at the PCR start and ends inside the forward primer: a start match.
  const std::string row = unpaired(ref, "r", 100, 15);
  EXPECT_EQ(run_mode(ref, "match_mode=0,clip=soft", row).cigar, "unmapped");
  EXPECT_EQ(run_mode(ref, "match_mode=0,clip=hard", row).cigar, "unmapped");
  EXPECT_EQ(run_mode(ref, "match_mode=0", row).cigar, "15M");
}

// A leading soft clip holding the forward primer rescues a read whose
// aligned part starts at the insert.
TEST(TrimPrimerMatch, SoftClippedPrimerIsRescued) {
  Reference ref;
  // Position 121 is base 120 counted from 0, and the 20 clipped bases in front are the reference
  // from 100 to 119. Counted from the aligned part alone the start would be 20 off the PCR start,
  // far beyond the tolerance of 5.
  const std::string row = "r\t0\tchr1\t121\t60\t20S180M\t*\t0\t0\t" + ref.chr1.substr(100, 200) + "\t*\n";
  EXPECT_EQ(run_mode(ref, "clip=soft", row).cigar, "20S160M20S");
  // The reverse primer in a trailing soft clip of a read from the PCR start.
  const std::string right = "r\t0\tchr1\t101\t60\t180M20S\t*\t0\t0\t" + ref.chr1.substr(100, 200) + "\t*\n";
  ModeResult r = run_mode(ref, "clip=soft", right);
  EXPECT_EQ(r.cigar, "20S160M20S");
  EXPECT_EQ(r.pos, 120);
  // A clip that is not the primer rescues nothing.
  std::string junk = ref.chr1.substr(100, 200);
  // Each clipped base is swapped for a different one, so the tail disagrees with the reverse
  // primer at all 20 positions while the aligned part stays the same.
  for (int i = 180; i < 200; ++i) junk[i] = junk[i] == 'A' ? 'C' : 'A';
  auto g = make_filter(ref, "calc_stat=0");
  samtext::SamReads bad(kHeader + ("r\t0\tchr1\t101\t60\t180M20S\t*\t0\t0\t" + junk + "\t*\n"));
  EXPECT_EQ(g->apply(bad.reads[0].get()), nullptr);
  // This is the row that was trimmed at the top of the test. With advanced_match=0 the clip is not
  // examined and the read is discarded.
  auto f = make_filter(ref, "calc_stat=0,advanced_match=0");
  samtext::SamReads reads(kHeader + row);
  EXPECT_EQ(f->apply(reads.reads[0].get()), nullptr);
}

TEST(Bam1Trim, CigarWalkAndFields) {
  // The shift counts the reference bases passed before read offset qs. For 10M5I85M and qs 20 the
  // first 20 read bases are 10M, 5I and 5M, so 15. For 5S95M the 5 clipped ones add nothing, again
  // 15. For 10M10D90M the deletion adds its 10, so 10 + 10 + 10 = 30. Mode 1 writes S, mode 2
  // writes H.
  struct Case {
    std::string cigar;
    int qs, qe, mode;
    std::string want;
    int posShift;
  } cases[] = {
      {"100M", 20, 100, 1, "20S80M", 20},
      {"10M5I85M", 20, 100, 1, "20S80M", 15},
      {"5S95M", 20, 90, 1, "20S70M10S", 15},
      {"10M10D90M", 20, 100, 2, "20H80M", 30},
      {"100M", 0, 100, 1, "100M", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    testrec::Spec s;
    s.cigar = c.cigar;
    s.pos = 1000;
    s.aux = testrec::aux_num("NM", 'i', int32_t(3));
    testrec::RecordPtr b = testrec::make(s);
    bam1_trim(b.get(), c.qs, c.qe, c.mode);
    EXPECT_EQ(cigar_to_string(b->core.n_cigar, bam_get_cigar(b.get())), c.want);
    EXPECT_EQ(b->core.pos, 1000 + c.posShift);
    // The reads are 100 bases long, so qe - qs == 100 means nothing is cut. NM counts differences
    // over the aligned bases and goes stale once some of them are clipped, so it is kept only in
    // the uncut case.
    EXPECT_EQ(bam_aux_find(b.get(), "NM") != nullptr, c.qe - c.qs == 100);
    // After a cut the stored end has to agree with the end computed from the new position and
    // CIGAR.
    if (c.qe - c.qs != 100) {
      EXPECT_EQ(uint32_t(b->cached_end), bam_record_end_pos(b.get(), bam_get_cigar(b.get())));
    }
  }
}

// Reads through a prototype and a clone: the clone's counts join the
// prototype's, which prints them and writes the metrics file when finished.
TEST(TrimPrimerStats, StatLinesAndMetricsMatchGoldenFiles) {
  Reference ref;
  const std::string metrics = ref.dir.file("metrics.txt");
  auto proto = make_filter(ref, "metrics=" + metrics);
  std::string sam = kHeader;
  sam += unpaired(ref, "r1", 100, 200);              // amplicon 0, both ends
  sam += unpaired(ref, "r2", 103, 190);              // start only: counted, unmatched
  // The start is base 100, the PCR start of amplicon 0, and 100 + 290 = 390 is where r6 ends on
  // amplicon 1. Both ends match, but different amplicons, so the pair counts as a crossing and is
  // not kept.
  sam += "r3\t33\tchr1\t101\t60\t50M\t=\t341\t290\t" + ref.chr1.substr(100, 50) + "\t*\n";  // cross 0 -> 1
  sam += "r4\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n";   // skipped
  sam += "r5\t0\tchr2\t11\t60\t50M\t*\t0\t0\t" + ref.chr2.substr(10, 50) + "\t*\n";  // no amplicon
  sam += unpaired(ref, "r6", 320, 70);               // amplicon 1, both ends
  samtext::SamReads reads(sam);
  std::vector<bool> kept;
  {
    std::unique_ptr<ReadFilter> clone(proto->clone(ref.fa.get()));
    for (size_t i = 0; i < reads.reads.size(); ++i) {
      // The first three reads are counted by the prototype and the last three by the clone. The
      // golden files hold the totals of all six, so they match only if the clone's share has
      // arrived.
      ReadFilter* f = i < 3 ? proto.get() : clone.get();
      std::unique_ptr<Read> out(f->apply(reads.reads[i].get()));
      kept.push_back(out != nullptr);
    }
  }
  EXPECT_EQ(kept, (std::vector<bool>{true, false, false, false, false, true}));
  testing::internal::CaptureStderr();
  // The clone was destroyed at the end of the block above. Finishing the prototype before that
  // would risk printing totals without the clone's reads.
  proto->finish();
  const std::string dir = std::string(QM_TEST_DATA_DIR) + "/primer/";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), read_file(dir + "amplicon_stat.golden"));
  EXPECT_EQ(read_file(metrics), read_file(dir + "metrics.golden"));
}

TEST(TrimPrimerStats, NothingPrintedWithoutStatistics) {
  Reference ref;
  auto f = make_filter(ref, "calc_stat=0");
  // The capture spans finish and the destructor, so neither may print.
  testing::internal::CaptureStderr();
  f->finish();
  f.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A metrics file that cannot be written ends the run with status 1 after its
// reason, and never from a destructor.
TEST(TrimPrimerStats, UnwritableMetricsEndsTheRun) {
  Reference ref;
  const std::string metrics = ref.dir.file("gone/metrics.txt");
  // The directory must exist while the filter is made, since parsing the options already tries the
  // metrics path. Removing it afterwards moves the failure to finish, the stage under test.
  mkdir(ref.dir.file("gone").c_str(), 0755);
  auto f = make_filter(ref, "metrics=" + metrics);
  rmdir(ref.dir.file("gone").c_str());
  testing::internal::CaptureStderr();
  try {
    f->finish();
    ADD_FAILURE() << "finish did not end the run";
  } catch (const ExitStatus& e) {
    EXPECT_EQ(e.status(), 1);
    // The reason has already gone to stderr, so the exception carries the status and an empty
    // text.
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open file " + metrics), std::string::npos);
  testing::internal::CaptureStderr();
  // The metrics still cannot be written at this point, but destroying the filter after the failed
  // finish must neither try again nor report.
  f.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
