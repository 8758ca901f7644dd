// Tranches from hand-made scored sites, the tranches file they make, and
// reading such files back.
#include "algo/vqsr/tranche.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"

namespace {

const char* const kHead =
    "# Variant quality score tranches file\n"
    "# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
    "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n";

// Sites made from a compact description, kept alive for their pointers.
class Sites {
 public:
  // lod; flags: t truth, k known, s snp, i transition.
  VariantDatum* add(double lod, const std::string& flags) {
    // A deque keeps its elements where they are when it grows at the end, so the pointers in
    // `list` stay valid; a vector would move them.
    VariantDatum& d = store_.emplace_back();
    d.lod = lod;
    // A letter counts wherever it stands in the text. Empty flags therefore make a novel indel
    // that is not a truth site.
    d.truth = flags.find('t') != std::string::npos;
    d.known = flags.find('k') != std::string::npos;
    d.snp = flags.find('s') != std::string::npos;
    d.ti = flags.find('i') != std::string::npos;
    list.push_back(&d);
    return &d;
  }
  // Points into store_ without owning anything, so it must not be used after its Sites object is
  // gone.
  std::vector<VariantDatum*> list;

 private:
  std::deque<VariantDatum> store_;
};

// A hundred truth SNPs at lod 1..100 (even ones transitions) and two
// novel non-truth SNPs at lods 0.5 (transversion) and 200 (transition).
Sites hundredTruth() {
  // Returned without copying the elements: a moved deque hands over its storage, so the pointers
  // still lead to the right sites. A copied Sites would keep pointers into the original.
  Sites s;
  for (int i = 1; i <= 100; ++i) s.add(i, i % 2 ? "ts" : "tsi");
  s.add(0.5, "s");
  s.add(200, "si");
  return s;
}

std::string written(const TrancheList& tranches, const std::string& name) {
  // One directory serves all calls until the program ends, so a later call with the same name
  // overwrites the earlier file, as the loop over the default targets does.
  static TempDir dir;
  const std::string path = dir.file(name);
  writeTranches("VarCal", path.c_str(), tranches);
  return read_file(path);
}

// For target 90 the cut is lod 11: truth sites 11 to 100 are 90 calls, and the novel site at 200
// makes 91. Their transitions are the 45 even lods plus that site, against 45 odd ones: 46/45 =
// 1.0222. A target is an upper bound on the truth sites called, so 99.9 of 100 sites stops at 99
// calls, the same cut as 99. Target 100 goes down to 0.5, taking in the site below the last truth
// site.
TEST(Tranches, TargetsInAscendingOrderWithFilterNamesFromThePreviousRow) {
  Sites s = hundredTruth();
  struct Case {
    const char* name;
    // May come in any order and repeat. Rows are written ascending, and a repeated target gets a
    // row of its own whose name starts and ends at the same value.
    std::vector<double> targets;
    const char* rows;
  };
  const Case cases[] = {
      {"defaults", {100.0, 99.9, 99.0, 90.0},
       "90.00,0,91,0.0000,1.0222,11.0000,VQSRTrancheSNP0.00to90.00,SNP,100,90,0.9000\n"
       "99.00,0,100,0.0000,1.0408,2.0000,VQSRTrancheSNP90.00to99.00,SNP,100,99,0.9900\n"
       "99.90,0,100,0.0000,1.0408,2.0000,VQSRTrancheSNP99.00to99.90,SNP,100,99,0.9900\n"
       "100.00,0,102,0.0000,1.0000,0.5000,VQSRTrancheSNP99.90to100.00,SNP,100,100,1.0000\n"},
      {"99 then 90", {99, 90},
       "90.00,0,91,0.0000,1.0222,11.0000,VQSRTrancheSNP0.00to90.00,SNP,100,90,0.9000\n"
       "99.00,0,100,0.0000,1.0408,2.0000,VQSRTrancheSNP90.00to99.00,SNP,100,99,0.9900\n"},
      {"twice", {90, 90},
       "90.00,0,91,0.0000,1.0222,11.0000,VQSRTrancheSNP0.00to90.00,SNP,100,90,0.9000\n"
       "90.00,0,91,0.0000,1.0222,11.0000,VQSRTrancheSNP90.00to90.00,SNP,100,90,0.9000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(computeTranches(s.list, c.targets, kModelSnp), "t.txt"), std::string(kHead) + c.rows);
  }
}

TEST(Tranches, UnmetTargetIsSkippedAndTheNextNameStartsAtTheLastWrittenRow) {
  // The highest site is a truth site, so no metric reaches 0.9: target 10
  // is not met, and the first row written still starts from 0.00.
  Sites s;
  s.add(1, "");
  s.add(2, "ts");
  s.add(3, "ts");
  // Calling the top site alone already finds one of two truth sites, half of them, which is more
  // than the tenth that target 10 allows. Target 50 stops at lod 3 and 100 goes down to the
  // non-truth site at 1. The model argument sets the name in the rows: these say INDEL although
  // two sites are flagged as SNPs.
  const TrancheList t = computeTranches(s.list, {10, 50, 100}, kModelIndel);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(written(t, "unmet.txt"),
            std::string(kHead) +
                "50.00,0,1,0.0000,0.0000,3.0000,VQSRTrancheINDEL0.00to50.00,INDEL,2,1,0.5000\n"
                "100.00,0,3,0.0000,0.0000,1.0000,VQSRTrancheINDEL50.00to100.00,INDEL,2,2,1.0000\n");
}

// All sites share lod 5, so the one tranche holds the six of them and its threshold is 5. Five are
// truth sites, as the "k" site is not.
TEST(Tranches, KnownTiTvCountsKnownSnpsOnlyAndNovelIndelsAreTransversions) {
  Sites s;
  s.add(5, "tksi");  // known SNP transition
  s.add(5, "tki");   // known indel flagged ti: not a SNP, not counted
  s.add(5, "k");     // known indel: not counted either
  s.add(5, "ti");    // novel transition
  s.add(5, "t");     // novel indel: a transversion
  s.add(5, "ts");    // novel SNP transversion
  const TrancheList t = computeTranches(s.list, {100}, kModelBoth);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]->numKnown, 3);
  EXPECT_EQ(t[0]->numNovel, 3);
  // One known transition and no known transversion: 0, not infinity.
  EXPECT_EQ(t[0]->knownTiTv, 0.0);
  // One novel transition against two transversions, the indel being one of them.
  EXPECT_EQ(t[0]->novelTiTv, 0.5);
  // The name held in memory does not reach the file: the written row carries a filter name made
  // from the model, the previous row's target and its own.
  EXPECT_EQ(t[0]->name, "anonymous");
  EXPECT_EQ(written(t, "titv.txt"),
            std::string(kHead) + "100.00,3,3,0.0000,0.5000,5.0000,VQSRTrancheBOTH0.00to100.00,BOTH,5,5,1.0000\n");
}

// Without a truth site there is no sensitivity to measure, so no target gives a tranche. The file
// is still written with its header.
TEST(Tranches, NoTruthSiteOrNoSiteGivesTheHeaderOnly) {
  Sites s;
  s.add(1, "s");
  s.add(2, "k");
  EXPECT_EQ(written(computeTranches(s.list, {90, 100}, kModelSnp), "none.txt"), kHead);
  EXPECT_EQ(written(computeTranches({}, {90, 100}, kModelSnp), "empty.txt"), kHead);
}

TEST(Tranches, TruthSensitivityIsZeroWithoutAccessibleTruthSites) {
  TrancheList t;
  // The arguments are not in column order: the threshold comes second, and each count is followed
  // by its ratio, known 4 with 2.0, then novel 6 with 1.5. Their values differ so that a swapped
  // pair would show in the row. The sensitivity of 0 out of 0 must print as 0.0000, not as nan.
  t.push_back(std::make_unique<Tranche>(90, -1.5, 4, 2.0, 6, 1.5, 0, 0, kModelSnp, "x"));
  EXPECT_EQ(written(t, "zero.txt"),
            std::string(kHead) + "90.00,4,6,2.0000,1.5000,-1.5000,VQSRTrancheSNP0.00to90.00,SNP,0,0,0.0000\n");
}

TEST(Tranches, ModelNames) {
  const char* names[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};
  // The position in the array is the model's number, so reordering the names changes what is
  // tested.
  for (int m = 0; m < 5; ++m) EXPECT_STREQ(modelTypeName(m), names[m]);
  // A number outside the table gives an empty string on either side of it. EXPECT_STREQ tells that
  // from a null pointer.
  EXPECT_STREQ(modelTypeName(5), "");
  EXPECT_STREQ(modelTypeName(-1), "");
  EXPECT_THROW(Tranche(100.5, 0, 0, 0, 0, 0, 0, 0, kModelSnp, "x"), InvalidArgument);
}

// Comment lines and a repeated column line between rows are skipped, and the model is read in any
// letter case ("snp", "Indel"). The rows stand in the order 99, 90, 100, so neither keeping nor
// reversing the file's order would pass.
TEST(ReadTranches, AnyRowOrderComesBackByDescendingTs) {
  TempDir dir;
  const std::string path = dir.file("in.txt");
  write_file(path, std::string(kHead) +
                       "99.00,1,2,2.0000,1.5000,-1.2500,VQSRTrancheSNP90.00to99.00,snp,10,9,0.9000\n"
                       "# a comment between rows\n"
                       "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
                       "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n"
                       "90.00,3,4,2.5000,1.0000,1.7500,VQSRTrancheSNP0.00to90.00,SNP,10,8,0.8000\n"
                       "100.00,5,6,1.0000,0.5000,-8.0000,VQSRTrancheINDEL99.00to100.00,Indel,10,10,1.0000\n");
  const TrancheList t = readTranches(path.c_str());
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]->ts, 100.0);
  EXPECT_EQ(t[0]->model, kModelIndel);
  EXPECT_EQ(t[0]->name, "VQSRTrancheINDEL99.00to100.00");
  EXPECT_EQ(t[1]->ts, 99.0);
  EXPECT_EQ(t[1]->model, kModelSnp);
  // Exact comparison works here because -1.25, 2.0 and 1.5 have exact binary forms.
  EXPECT_EQ(t[1]->minVQSLod, -1.25);
  EXPECT_EQ(t[1]->numKnown, 1);
  EXPECT_EQ(t[1]->numNovel, 2);
  EXPECT_EQ(t[1]->knownTiTv, 2.0);
  EXPECT_EQ(t[1]->novelTiTv, 1.5);
  EXPECT_EQ(t[1]->accessibleTruthSites, 10);
  EXPECT_EQ(t[1]->callsAtTruthSites, 9);
  EXPECT_EQ(t[2]->ts, 90.0);
  EXPECT_EQ(t[2]->name, "VQSRTrancheSNP0.00to90.00");
}

TEST(ReadTranches, WhatWasWrittenReadsBack) {
  Sites s = hundredTruth();
  TempDir dir;
  const std::string path = dir.file("round.txt");
  writeTranches("VarCal", path.c_str(), computeTranches(s.list, {90, 99, 100}, kModelSnp));
  const TrancheList t = readTranches(path.c_str());
  ASSERT_EQ(t.size(), 3u);
  // Rows are written ascending and read back descending, so the first row of the file is the last
  // element here.
  EXPECT_EQ(t[2]->ts, 90.0);
  EXPECT_EQ(t[2]->minVQSLod, 11.0);
  EXPECT_EQ(t[2]->callsAtTruthSites, 90);
}

TEST(ReadTranches, ErrorsNameTheFile) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* row;
    const char* message;  // %s: the path
  };
  // Each names the line; the field too where one is at fault.
  const Case cases[] = {
      {"short", "90.00,0,9,0.0000,1.2500,2.0000,VQSRTrancheSNP0.00to90.00,SNP,10,9\n",
       "Unsupported tranche file %s, line 4: 10 columns, not 11"},
      {"long", "90.00,0,9,0.0000,1.2500,2.0000,VQSRTrancheSNP0.00to90.00,SNP,10,9,0.9,7\n",
       "Unsupported tranche file %s, line 4: 12 columns, not 11"},
      {"mnp", "90.00,0,9,0.0000,1.2500,2.0000,VQSRTrancheMNP0.00to90.00,MNP,10,9,0.9\n",
       "Unsupported model=MNP in tranche file %s, line 4"},
      {"nonvariant", "90.00,0,9,0.0000,1.2500,2.0000,x,NON_VARIANT,10,9,0.9\n",
       "Unsupported model=NON_VARIANT in tranche file %s, line 4"},
      {"ts", "101.00,0,9,0.0000,1.2500,2.0000,x,SNP,10,9,0.9\n",
       "Invalid targetTruthSensitivity 101.000000: should be in range [0.0, 100.0] in tranch file %s, line 4"},
      {"nan", "nan,0,9,0.0000,1.2500,2.0000,x,SNP,10,9,0.9\n",
       "Invalid targetTruthSensitivity nan: should be in range [0.0, 100.0] in tranch file %s, line 4"},
      {"ts not a number", "9O.00,0,9,0.0000,1.2500,2.0000,x,SNP,10,9,0.9\n",
       "Unsupported tranche file %s, line 4: targetTruthSensitivity \"9O.00\" is not a number"},
      {"threshold with text after it", "90.00,0,9,0.0000,1.2500,2.0000x,x,SNP,10,9,0.9\n",
       "Unsupported tranche file %s, line 4: minVQSLod \"2.0000x\" is not a number"},
      {"count read by prefix", "90.00,5x,9,0.0000,1.2500,2.0000,x,SNP,10,9,0.9\n",
       "Unsupported tranche file %s, line 4: numKnown \"5x\" is not a count"},
      {"negative count", "90.00,0,9,0.0000,1.2500,2.0000,x,SNP,-10,9,0.9\n",
       "Unsupported tranche file %s, line 4: accessibleTruthSites \"-10\" is not a count"},
      {"empty field", "90.00,0,9,0.0000,,2.0000,x,SNP,10,9,0.9\n",
       "Unsupported tranche file %s, line 4: novelTiTv \"\" is not a number"},
      {"blank line", "\n", "Unsupported tranche file %s, line 4: 1 columns, not 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the file name, so the files of one directory stay apart and the path
    // in a message shows its case.
    const std::string path = dir.file(c.name);
    write_file(path, std::string(kHead) + c.row);
    char expected[512];
    // The message is the format string, with the path as its one argument, so any other percent
    // sign in it would have to be doubled.
    std::snprintf(expected, sizeof expected, c.message, path.c_str());
    try {
      readTranches(path.c_str());
      ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  // A file that cannot be opened has no line to name, so the message carries the system's error
  // text instead.
  const std::string missing = dir.file("missing.txt");
  try {
    readTranches(missing.c_str());
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open file " + missing + ", No such file or directory");
  }
}

TEST(WriteTranches, FailuresAreReportedNeverSilent) {
  Sites s = hundredTruth();
  const TrancheList t = computeTranches(s.list, {90, 100}, kModelSnp);
  try {
    // On Linux, writes to /dev/full fail with "No space left on device". These few rows fit in the
    // output buffer, so the error appears when closing flushes it; a writer that ignored the
    // result of the close would report success.
    writeTranches("VarCal", "/dev/full", t);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: VarCal: Failed to close file /dev/full: No space left on device\n");
  }
  try {
    // Here opening itself fails, which is an InvalidArgument, while the failure after a successful
    // open above is a RuntimeError.
    writeTranches("VarCal", "/nonexistent-dir/t.txt", t);
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open file /nonexistent-dir/t.txt, No such file or directory");
  }
}

}  // namespace
