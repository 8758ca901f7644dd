// Counting reads into the recalibration accumulator: events, the alignment
// model's certainty, known sites, skipped bases, cycles, and the records
// that must not be counted; and the read-group registry.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/qualcal/align_qual_base.h"
#include "base/exception.h"
#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"

namespace {

// SAM rows on a generated 400-base contig become reads, are counted by AlignQualBase::countReads,
// and the raw cells of the accumulator are compared with counts worked out by hand. A read group
// is registered first, and the array of that group stays null as long as nothing has been counted
// for it. Each event type has its own section: a summary cell, one cell per quality, the context
// cells, then the cycle cells. Errors are integers in units of kErrorUnit, so an uncertain event
// can count as a fraction.
const std::string kRef = samrun::bases(400, 12345);
const char* kHeader = "@SQ\tSN:chr1\tLN:400\n";

// All bases share one quality character, whose Phred value is its code minus 33: '+' is 10 and 'I'
// is 40. pos1 counts from 1, as SAM does, while offsets into kRef count from 0.
std::string row(const std::string& name, int flag, int pos1, const std::string& cigar, const std::string& seq,
                char qual, const std::string& tags = "") {
  return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos1) + "\t60\t" + cigar +
         "\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), qual) + tags + "\n";
}

// The constructor does the counting, so a test only reads cells afterwards. The cycle limit and
// the read group have to be set before countReads is called.
struct Counted {
  samtext::SamReads reads;
  AlignQualBase acc;
  explicit Counted(const std::string& rows, std::vector<int> sites = {}, int maxCycle = 500)
      : reads(std::string(kHeader) + rows) {
    reads.group.platform = "ILLUMINA";
    acc.setMaxCycle(maxCycle);
    acc.getRGId("grp", nullptr, "ILLUMINA");
    std::list<Read*> list;
    for (auto& r : reads.reads) list.push_back(r.get());
    // The sites are a flat list of begin and end pairs, hence size() / 2. The end is exclusive:
    // {62, 65} covers 62, 63 and 64.
    acc.countReads(0, 400, 0, reinterpret_cast<const unsigned char*>(kRef.data()), sites.data(),
                   static_cast<int>(sites.size() / 2), list.cbegin(), list.cend(), 8, 400, std::vector<int>{0});
  }
  // The result is null when the read was left out, and the helpers below do not test for that. A
  // test should assert section(0) before it uses them.
  const QCalDataUnit* section(int ev) const {
    const QCalDataUnit* a = acc.arrays()[0];
    return a ? a + acc.sectionOffset(ev) : nullptr;
  }
  // Cell 0 is the summary, so quality q sits at 1 + q.
  double errors(int ev, int q) const { return section(ev)[1 + q].errors / kErrorUnit; }
  int64_t obs(int ev, int q) const { return section(ev)[1 + q].observations; }
  // Errors of cycle value c of quality q.
  double cycleErrors(int ev, int q, int c) const {
    const int stride = 2 * acc.maxCycle() + 2;
    // Each quality has a row of 2 * maxCycle + 2 cycle cells, and adding maxCycle makes negative
    // cycles valid offsets. With a limit of 500 a row has 1002 cells, cycle -7 is at 493 and cycle
    // 10 at 510.
    return section(ev)[1 + kQualCount + acc.contextCells(ev) + q * stride + c + acc.maxCycle()].errors / kErrorUnit;
  }
};

// The accumulator after counting one read whose stored qualities `edit`
// changed first (a record can hold values SAM text cannot).
template <class Edit>
std::unique_ptr<AlignQualBase> count_with_quals(const std::string& r, Edit edit) {
  samtext::SamReads reads(std::string(kHeader) + r);
  auto* br = static_cast<BAMRead*>(reads.reads[0].get());
  // The qualities are changed in the stored record and before the counting, since countReads is
  // what reads them.
  edit(bam_get_qual(&br->bam));
  reads.group.platform = "ILLUMINA";
  auto acc = std::make_unique<AlignQualBase>();
  acc->getRGId("grp", nullptr, "ILLUMINA");
  std::list<Read*> list{br};
  acc->countReads(0, 400, 0, reinterpret_cast<const unsigned char*>(kRef.data()), nullptr, 0, list.cbegin(),
                  list.cend(), 1, 400, {0});
  return acc;
}

TEST(AlignQualBaseCount, EventsLandOnTheBasesTheirStrandNames) {
  // Quality 10 ('+'): the model is surer than the bases, so every event
  // counts whole on its own base.
  const std::string ins = kRef.substr(100, 8) + "TT" + kRef.substr(108, 12);
  // A deletion no shift along the reference could explain equally well.
  int d = 108;
  while (kRef[d - 1] == kRef[d + 1] || kRef[d] == kRef[d + 2]) d++;
  const std::string del = kRef.substr(d - 8, 8) + kRef.substr(d + 2, 12);
  const int delPos = d - 8 + 1;
  std::string mis = kRef.substr(100, 20);
  mis[6] = mis[6] == 'A' ? 'C' : 'A';
  // Ten bases, two inserted letters unlike their neighbours, ten bases.
  char other = 'A';
  while (other == kRef[109] || other == kRef[110]) other++;
  const std::string ins10 = kRef.substr(100, 10) + std::string(2, other) + kRef.substr(110, 10);
  // Forward cycles count from 1 at read base 0, so the mismatch at base 6 is cycle 7, and the
  // second read of a pair gets the negative value, -7. On the reverse strand the cycle is the read
  // length minus the base's offset.
  struct Case {
    const char* name;
    std::string read;
    int event;
    int cycle;  // cycle of the base that carries the error
  } cases[] = {
      // 10M2I10M: base 9 forward (cycle 10), base 12 reverse (cycle 22 - 12).
      {"10M2I10M forward", row("i", 0, 101, "10M2I10M", ins10, '+'), kEventI, 10},
      {"10M2I10M reverse", row("i", 16, 101, "10M2I10M", ins10, '+'), kEventI, 10},
      {"insertion forward: base before it", row("i", 0, 101, "8M2I12M", ins, '+'), kEventI, 8},
      {"insertion reverse: base after it", row("i", 16, 101, "8M2I12M", ins, '+'), kEventI, 22 - 10},
      {"deletion forward: base before it", row("d", 0, delPos, "8M2D12M", del, '+'), kEventD, 8},
      {"deletion reverse: base after it", row("d", 16, delPos, "8M2D12M", del, '+'), kEventD, 20 - 8},
      {"mismatch", row("m", 0, 101, "20M", mis, '+'), kEventM, 7},
      {"mismatch, second of pair", row("m", 0x1 | 0x8 | 0x80, 101, "20M", mis, '+'), kEventM, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counted n(c.read);
    ASSERT_NE(n.section(0), nullptr);
    // A mismatch is filed under the base's own quality, 10. Gap events do not use that quality:
    // without BI and BD tags they go under the default key.
    const int key = c.event == kEventM ? 10 : kDefaultGapKey;
    // 16777216, or 2 to the 24th, is one whole error in the raw cells. The next check finds the
    // same error in the cycle cell as 1.0 after division by the unit.
    EXPECT_EQ(n.section(c.event)[1 + key].errors, 16777216);
    EXPECT_EQ(n.cycleErrors(c.event, key, c.cycle), 1.0);
    // The event must not leak into the other two types, so their summaries stay at zero errors.
    for (int ev = 0; ev < 3; ev++)
      if (ev != c.event) {
        EXPECT_EQ(n.section(ev)[0].errors, 0);
      }
  }
}

TEST(AlignQualBaseCount, GapsAtTheReadStartAreNoEvents) {
  const std::string ins = "AC" + kRef.substr(50, 18), clipIns = "GGA" + ins.substr(0, 17);
  // Position 49 is base 48 counted from 0. The deletion takes bases 48 and 49, so the first read
  // base lands on base 50, where this sequence was taken from.
  const std::string del = kRef.substr(50, 20), clipDel = "GGA" + kRef.substr(50, 17);
  struct Case {
    const char* name;
    std::string read;
    int event;
    bool counted;  // the event type gains an error
  } cases[] = {
      {"leading insertion, forward", row("a", 0, 51, "2I18M", ins, '+'), kEventI, false},
      {"leading insertion after a clip, forward", row("a", 0, 51, "3S2I15M", clipIns, '+'), kEventI, false},
      // Reverse, the base after the inserted ones carries it.
      {"leading insertion, reverse", row("a", 16, 51, "2I18M", ins, '+'), kEventI, true},
      {"leading deletion, forward", row("a", 0, 49, "2D20M", del, '+'), kEventD, false},
      {"leading deletion, reverse", row("a", 16, 49, "2D20M", del, '+'), kEventD, false},
      {"leading deletion after a clip", row("a", 16, 49, "3S2D17M", clipDel, '+'), kEventD, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counted n(c.read);
    ASSERT_NE(n.section(0), nullptr);
    // Observations above zero show that the read was counted. Without this check a read left out
    // altogether would also pass as having no errors.
    EXPECT_GT(n.section(c.event)[0].observations, 0);
    EXPECT_EQ(n.section(c.event)[0].errors > 0, c.counted);
  }
}

TEST(AlignQualBaseCount, QualitiesAboveTheCapCountInTheSummaryOnly) {
  struct Case {
    const char* name;
    uint8_t quality;  // of base 5; the others are 40
    int64_t filed;    // M observations under quality cells
  } cases[] = {
      {"93 is the cap", 93, 10},
      {"94", 94, 9},
      {"one missing-quality byte", 0xFF, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto acc = count_with_quals(row("q", 0, 51, "10M", kRef.substr(50, 10), 'I'),
                                [&](uint8_t* quals) { quals[5] = c.quality; });
    ASSERT_NE(acc->arrays()[0], nullptr);
    const QCalDataUnit* m = acc->arrays()[0] + acc->sectionOffset(kEventM);
    // The summary takes all ten bases whatever their quality. A base at 94 or 0xFF has no quality
    // cell of its own, so the sum over those cells is 9.
    EXPECT_EQ(m[0].observations, 10);
    int64_t filed = 0;
    for (int q = 0; q < kQualCount; q++) filed += m[1 + q].observations;
    EXPECT_EQ(filed, c.filed);
  }
}

TEST(AlignQualBaseCount, CleanReadCountsObservationsWithoutErrors) {
  Counted n(row("c", 0, 51, "30M", kRef.substr(50, 30), 'I'));
  for (int ev = 0; ev < 3; ev++) {
    EXPECT_EQ(n.section(ev)[0].observations, 30);
    EXPECT_EQ(n.section(ev)[0].errors, 0);
  }
  EXPECT_EQ(n.obs(kEventM, 40), 30);
  // No BI/BD: every base files its gap events under 'N' (Phred 45).
  EXPECT_EQ(n.obs(kEventI, kDefaultGapKey), 30);
}

TEST(AlignQualBaseCount, SkippedBasesAddNothing) {
  std::string seq = kRef.substr(50, 30);
  seq[10] = 'N';
  std::string quals(30, 'I');
  // '%' has code 37, so its Phred value is 37 - 33 = 4. Together with the N at base 10 this
  // removes two of the 30 bases and leaves 28.
  quals[20] = '%';  // quality 4: below the counted minimum
  std::string r = "s\t0\tchr1\t51\t60\t30M\t*\t0\t0\t" + seq + "\t" + quals + "\n";
  Counted n(r);
  EXPECT_EQ(n.section(kEventM)[0].observations, 28);
  // A known site over three bases takes them out as well.
  Counted k(r, {62, 65});
  EXPECT_EQ(k.section(kEventM)[0].observations, 25);
}

TEST(AlignQualBaseCount, KnownSiteMasksItsMismatch) {
  std::string mis = kRef.substr(100, 20);
  mis[6] = mis[6] == 'A' ? 'C' : 'A';
  // The changed base 6 lies on reference base 100 + 6 = 106, exactly the one the site covers. It
  // loses its observation along with its error, so 19 of 20 remain.
  Counted masked(row("m", 0, 101, "20M", mis, '+'), {106, 107});
  EXPECT_EQ(masked.section(kEventM)[0].errors, 0);
  EXPECT_EQ(masked.section(kEventM)[0].observations, 19);
  // A site four bases further on hides a matching base, so the mismatch counts in full.
  Counted elsewhere(row("m", 0, 101, "20M", mis, '+'), {110, 111});
  EXPECT_EQ(elsewhere.section(kEventM)[0].errors, 16777216);
}

TEST(AlignQualBaseCount, BiBdTagsAreTheGapQualityCovariates) {
  // 'I' is Phred 40; a Phred above 60 ('~', 93) files in the summary only.
  Counted n(row("t", 0, 51, "10M", kRef.substr(50, 10), 'I', "\tBI:Z:IIIIIIIIII\tBD:Z:~~~~~~~~~~"));
  // The gap keys are the raw characters of the tag, so the cell is 'I' itself and not its Phred
  // value 40, unlike the base qualities of the mismatch section.
  EXPECT_EQ(n.obs(kEventI, 'I'), 10);
  EXPECT_EQ(n.obs(kEventI, kDefaultGapKey), 0);
  EXPECT_EQ(n.section(kEventD)[0].observations, 10);
  int64_t filed = 0;
  for (int q = 0; q < kQualCount; q++) filed += n.obs(kEventD, q);
  EXPECT_EQ(filed, 0);
}

TEST(AlignQualBaseCount, RecordsWithoutCountableQualitiesAreLeftOut) {
  // Stored without qualities (0xFF): nothing to calibrate, nothing counted.
  auto none = count_with_quals(row("q", 0, 51, "10M", kRef.substr(50, 10), 'I'),
                               [](uint8_t* quals) { std::memset(quals, 0xFF, 10); });
  // No array exists for the group, since it appears only once something has been counted.
  EXPECT_EQ(none->arrays()[0], nullptr);

  // A read with an event whose model window passes the contig end is not
  // counted; the same read without the event is.
  std::string tail = kRef.substr(390, 9);
  Counted clean(row("e", 0, 391, "9M", tail, '+'));
  EXPECT_EQ(clean.section(kEventM)[0].observations, 9);
  tail[4] = tail[4] == 'A' ? 'C' : 'A';
  Counted edge(row("e", 0, 391, "9M", tail, '+'));
  EXPECT_EQ(edge.acc.arrays()[0], nullptr);
}

TEST(AlignQualBaseCount, LongReadNeedsALargerCycleLimit) {
  // The read serves as its own reference, so it has no errors. Its last base is cycle 501, one
  // more than a limit of 500 can hold.
  const std::string seq = samrun::bases(501, 12345);
  std::string r = "l\t0\tchr1\t1\t60\t501M\t*\t0\t0\t" + seq + "\t" + std::string(501, 'I') + "\n";
  std::string header = "@SQ\tSN:chr1\tLN:600\n";
  samtext::SamReads reads(header + r);
  reads.group.platform = "ILLUMINA";
  std::list<Read*> list{reads.reads[0].get()};
  for (int maxCycle : {500, 1000}) {
    SCOPED_TRACE(maxCycle);
    AlignQualBase acc;
    acc.setMaxCycle(maxCycle);
    acc.getRGId("grp", nullptr, "ILLUMINA");
    auto run = [&] {
      acc.countReads(0, 501, 0, reinterpret_cast<const unsigned char*>(seq.data()), nullptr, 0, list.cbegin(),
                     list.cend(), 1, 600, {0});
    };
    if (maxCycle == 500) {
      // A cycle beyond the limit has no cell in the row, so the call has to refuse the read
      // instead of writing past it.
      EXPECT_THROW(run(), InvalidArgument);
    } else {
      run();
      EXPECT_EQ(acc.arrays()[0][0].observations, 501);
    }
  }
}

TEST(AlignQualBaseRegistry, KeysFollowPlatformUnitAndPlatform) {
  AlignQualBase acc;
  acc.getRGId("a", "FC1.1", "ILLUMINA");
  acc.getRGId("b", "FC1.1", "ILLUMINA");
  acc.getRGId("c", nullptr, "ILLUMINA");
  acc.getRGId("rg7", "x", "PACBIO");
  testing::internal::CaptureStderr();
  acc.getRGId("s", nullptr, "SOLID");
  acc.getRGId("o", nullptr, "ONT");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Unsupported platform: SOLID, no recalibration will be performed. \n"
            "Warning: Unsupported platform: ONT, no recalibration will be performed. \n");
  // Six registrations give five keys, because a and b share one platform unit.
  ASSERT_EQ(acc.keys.size(), 5u);
  EXPECT_EQ(acc.keys[0].name, "PUFC1.1");
  EXPECT_EQ(acc.idLists["PUFC1.1"], (std::vector<std::string>{"a", "b"}));
  // Without a platform unit the key is RG followed by the group's id. The PACBIO group is keyed by
  // its bare id although it has a unit, and gets no id list.
  EXPECT_EQ(acc.keys[1].name, "RGc");
  EXPECT_EQ(acc.keys[2].name, "rg7");
  EXPECT_EQ(acc.idLists.count("rg7"), 0u);
  // An unsupported platform still takes a key, so later groups keep their numbers; the -1 marks
  // it.
  EXPECT_EQ(acc.keys[3].platform, -1);
  // The const reference selects the overload that only looks up. The non-const one would register
  // the unknown platform spelling "PacBio" as a new group instead of returning -1.
  const AlignQualBase& c = acc;
  EXPECT_EQ(c.getRGId("b", "FC1.1", "ILLUMINA"), 0);
  EXPECT_EQ(c.getRGId("rg7", "x", "PACBIO"), 2);
  EXPECT_EQ(c.getRGId("rg7", "x", "PacBio"), -1);
}

}  // namespace
