/*
 * Checks the accumulators that gather raw annotation values from several records and write one
 * combined text. Values go in through accumulate, together with an allele map, and the total comes
 * back through output until clear empties the object. The run helper drives that cycle for the
 * tables of cases. Further tests check which accumulator a builder picks for an ID and feed random
 * text to the accumulators.
 */
#include "algo/calling/raw_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "algo/calling/annotator_kinds.h"

namespace {

// Feeds every text with one map and returns the output, or "<none>".
std::string run(Annotator::RawData& d, const std::vector<int>& map, const std::vector<std::string>& texts,
                bool expectOk = true) {
  // expectOk holds for every text of the call. The output is fetched even after a refusal, which
  // lets a case show what a refused text left behind.
  for (const auto& t : texts) {
    bool ok = d.accumulate(map, t.data(), t.size());
    EXPECT_EQ(ok, expectOk) << t;
  }
  std::string key, value;
  if (!d.output(key, value)) return "<none>";
  EXPECT_EQ(key, d.id);
  return value;
}

}  // namespace

TEST(RawData, SumsAndMediansKeepIntegersWhileEveryInputIsDigits) {
  struct Case {
    const char* name;
    bool median;
    std::vector<std::string> texts;
    // One input with a sign or a decimal point turns the whole result into a real with three
    // decimals: 3 + 4.5 gives 7.500. The median is the element at n / 2 of the sorted values, not
    // a mean of the middle two: 1, 3, 5, 9 gives 5.
    std::string expected;
  } cases[] = {
      {"integers", false, {"3", "4"}, "7"},
      {"one real", false, {"3", "4.5"}, "7.500"},
      {"minus sign is no digit", false, {"-3"}, "-3.000"},
      {"median odd-even upper", true, {"1", "5", "3", "9"}, "5"},
      {"median of four", true, {"1", "2", "3", "4"}, "3"},
      {"median real", true, {"1.5", "2", "3"}, "2.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Annotator::RawData> d;
    if (c.median)
      d = std::make_unique<MedianRawData>("MQ");
    else
      d = std::make_unique<SumRawData>("DP");
    EXPECT_EQ(run(*d, {}, c.texts), c.expected);
    d->clear();
    EXPECT_EQ(run(*d, {}, {}), "<none>");
  }
}

TEST(RawData, MalformedNumbersAreRefusedWithoutEffect) {
  SumRawData d("DP");
  std::vector<int> map;
  // the text is bounded by len, not by a NUL: "12" of "123" is read as 12
  const char* text = "123";
  EXPECT_TRUE(d.accumulate(map, text, 2));
  // Neither refused text may add its leading number: the sum must stay 12, not become 16 after
  // "4x" or 13 after "1,2".
  EXPECT_FALSE(d.accumulate(map, "4x", 2));
  EXPECT_FALSE(d.accumulate(map, "1,2", 3));
  std::string k, v;
  ASSERT_TRUE(d.output(k, v));
  EXPECT_EQ(v, "12");
}

TEST(RawData, AlleleSumsFollowTheAlleleMap) {
  struct Case {
    const char* name;
    // map[i] names the field of the text that output allele i takes, with -1 for none: {0, -1, 1}
    // turns "1,2|3,4" into "1,2|0,0|3,4".
    std::vector<int> map;
    std::vector<std::string> texts;
    bool ok;
    // Tokens are read with C prefixes, so 0x10 is 16 and 010 is 8. A refusal does not undo what
    // was added before it: "1,x" has already put 1 in the first place and leaves "1,0".
    std::string expected;
  } cases[] = {
      {"missing middle allele", {0, -1, 1}, {"1,2|3,4"}, true, "1,2|0,0|3,4"},
      {"two records", {0, 1}, {"1,2|3,4", "10,20|30,40"}, true, "11,22|33,44"},
      {"reordered alleles", {1, 0}, {"1,2|3,4"}, true, "3,4|1,2"},
      {"hex and octal tokens", {0}, {"0x10,010"}, true, "16,8"},
      {"empty token is 0", {0}, {",5"}, true, "0,5"},
      {"three numbers refused", {0, 1}, {"1,2,3|4,5"}, false, "1,2|0,0"},
      {"one number refused", {0}, {"7"}, false, "7,0"},
      {"missing field refused", {0, 1}, {"1,2"}, false, "1,2|0,0"},
      {"bad token refused", {0}, {"1,x"}, false, "1,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSumRawData<int> d("AS_SB_TABLE", 2);
    EXPECT_EQ(run(d, c.map, c.texts, c.ok), c.expected);
    d.clear();
    EXPECT_EQ(run(d, c.map, {}), "<none>");
  }
  ASSumRawData<double> mq("AS_RAW_MQ", 1);
  EXPECT_EQ(run(mq, {0, 1}, {"3600|100.5", "400|0"}), "4000.000|100.500");
}

TEST(RawData, AlleleHistogramsMergeCountsPerValue) {
  struct Case {
    const char* name;
    std::vector<int> map;
    std::vector<std::string> texts;
    bool ok;
    // Each field is a list of value,count pairs, and the counts of equal values add up: 20,3 twice
    // gives 20,6. A trailing value without its count is refused, but the pairs before it stay, so
    // "5,1,6" leaves "5,1".
    std::string expected;
  } cases[] = {
      {"twice", {0, 1}, {"20,3,25,1|30,2", "20,3,25,1|30,2"}, true, "20,6,25,2|30,4"},
      {"empty field", {0, 1}, {"|30,2"}, true, "|30,2"},
      {"dropped allele", {0, -1, 1}, {"1,1|2,2"}, true, "1,1||2,2"},
      {"zero counts left out", {0}, {"5,0,6,1"}, true, "6,1"},
      {"odd token count", {0}, {"5,1,6"}, false, "5,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASKVRawData d("AS_RAW_MQRankSum");
    EXPECT_EQ(run(d, c.map, c.texts, c.ok), c.expected);
    d.clear();
    EXPECT_EQ(run(d, c.map, {}), "<none>");
  }
}

TEST(RawData, BuildersChooseTheirAccumulators) {
  struct Case {
    AnnotatorBuilder* builder;
    // The ID asked of the builder, which may differ from the one it is registered under: the DP
    // builder makes a double sum per allele for AS_RAW_MQ and nothing for QD.
    const char* id;
    const char* kind;  // dynamic type, or "" for none
  };
  auto find = [](const char* id, bool info) {
    auto& r = info ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
    // The generic builder: algo-specific ones of the same ID serve no algo.
    return best_annotator_builder(r, id, nullptr);
  };
  Case cases[] = {
      {find("DP", true), "DP", "sum"},          {find("DP", true), "RAW_MQ", "sum"},
      {find("DP", true), "AS_RAW_MQ", "asd"},   {find("DP", true), "QD", ""},
      {find("DP", true), "AS_QD", ""},          {find("DP", true), "MQ", "median"},
      {find("FS", true), "AS_SB_TABLE", "asi"}, {find("FS", true), "SB", "median"},
      {find("MQRankSum", true), "AS_RAW_MQRankSum", "kv"},
      {find("MQRankSum", true), "MQRankSum", "median"},
      {find("MBQ", false), "MBQ", "median"},    {find("PGT", false), "PGT", "median"},
      {find("MQ0", true), "MQ0", "sum"},        {find("Entropy", true), "Entropy", "sum"},
      {find("AN", true), "AN", ""},             {find("NCC", true), "NCC", ""},
      {find("ExcessHet", true), "ExcessHet", ""}, {find("RU", true), "RU", ""},
      {find("GC", true), "GC", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto d = c.builder->createRawData(c.id);
    std::string kind = !d                                                     ? ""
                       : dynamic_cast<SumRawData*>(d.get())                   ? "sum"
                       : dynamic_cast<MedianRawData*>(d.get())                ? "median"
                       : dynamic_cast<ASSumRawData<int>*>(d.get())            ? "asi"
                       : dynamic_cast<ASSumRawData<double>*>(d.get())         ? "asd"
                       : dynamic_cast<ASKVRawData*>(d.get())                  ? "kv"
                                                                              : "?";
    EXPECT_EQ(kind, c.kind);
    if (d) {
      EXPECT_EQ(d->id, c.id);
    }
  }
  auto sb = find("FS", true)->createRawData("AS_SB_TABLE");
  // The type tells int sums from double ones but not how many numbers each allele has, so dim is
  // checked by itself.
  EXPECT_EQ(static_cast<ASSumRawData<int>*>(sb.get())->dim, 2);
}

// Random texts, field counts and maps of mixed sizes: every accumulator
// either takes the value or refuses it, and never reads past its text (the
// text sits at the end of its own allocation so that ASan sees an overrun).
TEST(RawData, RandomTextsNeverReadOutsideTheirFields) {
  std::mt19937 rng(24);
  const char alphabet[] = "0123456789,|-.x ";
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::unique_ptr<Annotator::RawData>> ds;
    ds.push_back(std::make_unique<SumRawData>("DP"));
    ds.push_back(std::make_unique<MedianRawData>("MQ"));
    ds.push_back(std::make_unique<ASSumRawData<int>>("AS_SB_TABLE", 2));
    ds.push_back(std::make_unique<ASSumRawData<double>>("AS_RAW_MQ", 1));
    ds.push_back(std::make_unique<ASKVRawData>("AS_RAW_MQRankSum"));
    for (int rec = 0; rec < 4; ++rec) {
      size_t len = rng() % 20;
      auto buf = std::make_unique<char[]>(len);
      // sizeof counts the closing NUL, hence the - 1. No terminator is stored in buf either, so
      // len is the sole limit an accumulator is given.
      for (size_t i = 0; i < len; ++i) buf[i] = alphabet[rng() % (sizeof alphabet - 1)];
      std::vector<int> map(rng() % 5);
      // Entries run from -1 to 4 and are drawn without regard to the text, so some name fields it
      // does not have.
      for (int& m : map) m = static_cast<int>(rng() % 6) - 1;
      for (auto& d : ds) (void)d->accumulate(map, buf.get(), len);
    }
    for (auto& d : ds) {
      std::string k, v;
      if (d->output(k, v)) {
        EXPECT_EQ(k, d->id);
      }
    }
  }
}
