// The join of recalibration records to input records, on hand-written
// lines of both files.
#include "algo/vqsr/recal_join.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Parsed lines kept alive with their text.
class Lines {
 public:
  const VCFEvent* add(const std::string& text) {
    std::string& t = texts_.emplace_back(text);
    VCFEvent& e = events_.emplace_back();
    EXPECT_EQ(e.parse(t.data()), 0) << text;
    return &e;
  }

 private:
  std::deque<std::string> texts_;
  std::deque<VCFEvent> events_;
};

std::string recal(int pos, int end, const std::string& rest) {
  return "c1\t" + std::to_string(pos) + "\t.\tN\t<VQSR>\t.\t.\tEND=" + std::to_string(end) + rest;
}

struct Joined {
  bool joined;
  InfoMap info;
};

// The input line's INFO after the join, the input described by its own line.
Joined join(RecalIndex& index, Lines& lines, const std::string& input, InfoMap info) {
  const VCFEvent* in = lines.add(input);
  const bool joined = joinRecalRecord(index, *in, info);
  return {joined, info};
}

TEST(RecalJoin, StartAndEndMustMatchTheInputsExtent) {
  Lines lines;
  RecalIndex index;
  // A three-base deletion at 100: END=102.
  indexRecalRecords({lines.add(recal(100, 102, ";POSITIVE_TRAIN_SITE;VQSLOD=2.3000;culprit=MQ"))}, index);
  const Joined del = join(index, lines, "c1\t100\t.\tACG\tA\t50\tPASS\tQD=3", {{"QD", {"3"}}});
  EXPECT_TRUE(del.joined);
  const InfoMap expected{
      {"QD", {"3"}}, {"POSITIVE_TRAIN_SITE", {}}, {"VQSLOD", {"2.3000"}}, {"culprit", {"MQ"}}};
  EXPECT_EQ(del.info, expected);
  struct Case {
    const char* name;
    const char* line;
  };
  const Case misses[] = {
      {"shorter REF", "c1\t100\t.\tAC\tA\t50\tPASS\tQD=3"},
      {"other start", "c1\t101\t.\tCG\tC\t50\tPASS\tQD=3"},
      {"neither REF nor own END reaching it", "c1\t100\t.\tAC\tA\t50\tPASS\tQD=3;END=105"},
  };
  for (const Case& c : misses) {
    SCOPED_TRACE(c.name);
    const Joined j = join(index, lines, c.line, {{"QD", {"3"}}});
    EXPECT_FALSE(j.joined);
    EXPECT_EQ(j.info, (InfoMap{{"QD", {"3"}}}));
  }
}

// A record with an END of its own joins the recal record that ends there,
// or the one that ends with its REF (what VarCal writes), and loses END.
TEST(RecalJoin, OwnEndOrRefDecidesTheExtentAndEndIsRemovedAfterTheJoin) {
  struct Case {
    const char* what;
    int recalEnd;
  };
  for (const Case& c : {Case{"the record's own END", 110}, Case{"the end of its REF", 100}}) {
    SCOPED_TRACE(c.what);
    Lines lines;
    RecalIndex index;
    indexRecalRecords({lines.add(recal(100, c.recalEnd, ";NEGATIVE_TRAIN_SITE;VQSLOD=-3.1000;culprit=FS"))}, index);
    const Joined j = join(index, lines, "c1\t100\t.\tA\t<DEL>\t50\tPASS\tEND=110;SVTYPE=DEL",
                          {{"END", {"110"}}, {"SVTYPE", {"DEL"}}});
    EXPECT_TRUE(j.joined);
    const InfoMap expected{
        {"SVTYPE", {"DEL"}}, {"NEGATIVE_TRAIN_SITE", {}}, {"VQSLOD", {"-3.1000"}}, {"culprit", {"FS"}}};
    EXPECT_EQ(j.info, expected);
  }
}

// Recal records at one start join the input records of their own extent,
// each once in file order: the records of a multi-allelic site split into
// records of one extent each take their own score.
TEST(RecalJoin, RecordsAtOneStartJoinTheInputsOfTheirExtentOnceEach) {
  Lines lines;
  RecalIndex index;
  indexRecalRecords({lines.add(recal(100, 100, ";VQSLOD=1.0000;culprit=QD")),
                     lines.add(recal(100, 102, ";VQSLOD=-2.0000;culprit=SOR")),
                     lines.add(recal(100, 100, ";NEGATIVE_TRAIN_SITE;VQSLOD=-6.0000;culprit=FS"))},
                    index);
  const Joined snp = join(index, lines, "c1\t100\t.\tA\tG\t50\tPASS\t.", {});
  const Joined del = join(index, lines, "c1\t100\t.\tACG\tA\t50\tPASS\t.", {});
  const Joined split = join(index, lines, "c1\t100\t.\tA\tT\t50\tPASS\t.", {});
  const Joined third = join(index, lines, "c1\t100\t.\tA\tC\t50\tPASS\t.", {});
  EXPECT_EQ(snp.info, (InfoMap{{"VQSLOD", {"1.0000"}}, {"culprit", {"QD"}}}));
  EXPECT_EQ(del.info, (InfoMap{{"VQSLOD", {"-2.0000"}}, {"culprit", {"SOR"}}}));
  EXPECT_EQ(split.info, (InfoMap{{"NEGATIVE_TRAIN_SITE", {}}, {"VQSLOD", {"-6.0000"}}, {"culprit", {"FS"}}}));
  EXPECT_FALSE(third.joined);
}

TEST(RecalJoin, FirstRecordWithVqslodInFileOrderWins) {
  Lines lines;
  RecalIndex index;
  indexRecalRecords({lines.add(recal(100, 100, ";culprit=QD")), lines.add(recal(100, 100, ";VQSLOD=4.0000;culprit=MQ")),
                     lines.add(recal(100, 100, ";VQSLOD=5.0000;culprit=FS"))},
                    index);
  const Joined j = join(index, lines, "c1\t100\t.\tA\tG\t50\tPASS\t.", {});
  EXPECT_EQ(j.info, (InfoMap{{"VQSLOD", {"4.0000"}}, {"culprit", {"MQ"}}}));
}

TEST(RecalJoin, InputKeepsItsOwnValuesAndGainsTheOthers) {
  Lines lines;
  RecalIndex index;
  indexRecalRecords({lines.add(recal(100, 100, ";POSITIVE_TRAIN_SITE;VQSLOD=4.0000;culprit=MQ"))}, index);
  const Joined j = join(index, lines, "c1\t100\t.\tA\tG\t50\tPASS\tVQSLOD=9.5;culprit=mine",
                        {{"VQSLOD", {"9.5"}}, {"culprit", {"mine"}}});
  EXPECT_EQ(j.info, (InfoMap{{"VQSLOD", {"9.5"}}, {"culprit", {"mine"}}, {"POSITIVE_TRAIN_SITE", {}}}));
}

}  // namespace
