// Feature expressions: the table of syntax and meaning over two-sample
// headers, the refusals with their exact texts, and the two evaluation paths
// (raw line, assembled record) side by side.
#include "algo/vmodel/variant_expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "algo/calling/variant_getter.h"
#include "base/exception.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Two samples T and N; INFO DP (1), AF (A), AD (2 or R); FORMAT AD (R), DP (1)
// and GT (String). No XY anywhere.
VCFHeader twoSampleHeader(const char* infoAdNumber = "2") {
  // The INFO AD Number decides when a bad subscript shows: 2 fixes the count in the header, so
  // AD[2] is refused at construction, while with R the same text compiles.
  const std::string text = std::string("##fileformat=VCFv4.2\n") +
                           "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
                           "##INFO=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
                           "##INFO=<ID=AD,Number=" + infoAdNumber + ",Type=Integer,Description=\"a\">\n"
                           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
                           "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
                           "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\tN\n";
  VCFHeader header;
  size_t pos = 0;
  EXPECT_TRUE(header.read(text, pos));
  return header;
}

// A data line parsed in place, kept alive with its text.
struct Line {
  explicit Line(const std::string& text) : buf(text.begin(), text.end()) {
    buf.push_back(0);
    EXPECT_EQ(event.parse(buf.data()), 0) << text;
  }
  std::vector<char> buf;
  VCFEvent event;
};

std::vector<double> rawValues(const VariantExpression& e, const std::string& text) {
  Line line(text);
  std::vector<double> out;
  EXPECT_TRUE(e.evaluator->evaluate(line.event, out));
  return out;
}

std::vector<double> recordValues(const VariantExpression& e, const VCFHeader& header, const std::string& text) {
  Line line(text);
  VCFRecord rec;
  VariantGetter getter(line.event, header, rec);
  std::vector<double> out;
  EXPECT_TRUE(e.evaluator->evaluate(rec, out));
  return out;
}

// There is no tolerance here, so a wanted value must be spelled with the same arithmetic, as in
// 0.1 + 0.2 for the sum of AF.
bool same(double want, double got) {
  if (std::isnan(want)) return std::isnan(got);
  return want == got;
}

// Sample 0 has AD 6,2 and DP 8, sample 1 has AD 9,0 and DP 9. AD<0>[1] / (AD<0>[0] + AD<0>[1]) is
// thus 2 / 8 = 0.25, and AD<1>[0] + DP<1> is 9 + 9 = 18.
constexpr const char* kPlain = "c1\t100\t.\tA\tG\t50\tPASS\tDP=20;AF=0.1,0.2;AD=3,4\tGT:AD:DP\t0/1:6,2:8\t0/0:9,0:9";

struct Case {
  const char* name;
  const char* expression;
  const char* line;
  double raw;     // over the raw line
  // Kept apart from raw because the paths disagree on a QUAL of dot: the raw line reads it as 0,
  // the record gives NaN. The other rows expect the same value from both.
  double record;  // over the assembled record
};

const Case kCases[] = {
    {"subtraction folds left", "8 - 4 - 2", kPlain, 2, 2},
    {"fields fold left too", "DP - AD<0>[0] - AD<0>[1]", kPlain, 12, 12},
    {"division then product", "8 / 4 * 2", kPlain, 4, 4},
    {"product before sum", "2 + 3 * 4", kPlain, 14, 14},
    {"negated sum", "-(2 + 3)", kPlain, -5, -5},
    {"allele fraction of a sample", "AD<0>[1] / (AD<0>[0] + AD<0>[1])", kPlain, 0.25, 0.25},
    {"allele fraction over AD 0,0", "AD<0>[1] / (AD<0>[0] + AD<0>[1])",
     "c1\t100\t.\tA\tG\t50\tPASS\tDP=20\tGT:AD\t0/1:0,0\t0/0:9,0", 0.5, 0.5},
    {"the second sample", "AD<1>[0] + DP<1>", kPlain, 18, 18},
    {"missing DP", "DP", "c1\t100\t.\tA\tG\t50\tPASS\tAF=0.1\tGT\t0/1\t0/0", kNaN, kNaN},
    {"missing DP over zero", "DP / 0", "c1\t100\t.\tA\tG\t50\tPASS\tAF=0.1\tGT\t0/1\t0/0", 0.5, 0.5},
    {"missing DP plus one", "DP + 1", "c1\t100\t.\tA\tG\t50\tPASS\tAF=0.1\tGT\t0/1\t0/0", kNaN, kNaN},
    {"DP of dot", "DP", "c1\t100\t.\tA\tG\t50\tPASS\tDP=.\tGT\t0/1\t0/0", 0, 0},
    {"QUAL of dot", "QUAL", "c1\t100\t.\tA\tG\t.\tPASS\tDP=1\tGT\t0/1\t0/0", 0, kNaN},
    {"QUAL", "QUAL * 2", kPlain, 100, 100},
    {"sum of an A field", "AF", kPlain, 0.1 + 0.2, 0.1 + 0.2},
    {"subscript past the values", "AF[5]", kPlain, kNaN, kNaN},
    {"blanks inside selector and subscript", "AD < 0 > [ 1 ]", kPlain, 2, 2},
    {"blanks at both ends", " \t DP \n", kPlain, 20, 20},
    {"inf", "inf", kPlain, kInf, kInf},
    {"nan", "nan", kPlain, kNaN, kNaN},
    {"a signed number after a sign", "--3", kPlain, 3, 3},
    {"a signed factor", "2*-3", kPlain, -6, -6},
    {"remainder", "-7 % 3", kPlain, -1, -1},
    {"remainder by zero", "7 % 0", kPlain, 0.5, 0.5},
    {"negative zero divisor", "1 / -0", kPlain, 0.5, 0.5},
    {"NaN divisor divides", "1 / DP", "c1\t100\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\t0/0", kNaN, kNaN},
    {"leading and trailing dots", ".5 + 1.", kPlain, 1.5, 1.5},
    {"values read as strtod reads them", "DP + AF",
     "c1\t100\t.\tA\tG,T\t50\tPASS\tDP=+7;AF=1e-2,-.5\tGT\t0/1\t0/0", 7 + (0.01 + -0.5), 7 + (0.01 + -0.5)},
    {"hexadecimal and trailing text", "DP * 100 + AD[1]",
     "c1\t100\t.\tA\tG\t50\tPASS\tDP=0x10;AD=3,5abc\tGT\t0/1\t0/0", 1605, 1605},
    {"an INFO flag has no value", "DP", "c1\t100\t.\tA\tG\t50\tPASS\tDP\tGT\t0/1\t0/0", kNaN, kNaN},
    {"a sample field the column lacks", "DP<1>", "c1\t100\t.\tA\tG\t50\tPASS\t.\tGT:AD:DP\t0/1:1,2:3\t0/0",
     kNaN, kNaN},
    {"a sites-only line", "AD<0>[0] + DP", "c1\t100\t.\tA\tG\t50\tPASS\tDP=4", kNaN, kNaN},
};

TEST(VariantExpression, TableOfSyntaxAndMeaning) {
  for (const char* adNumber : {"2", "R"}) {
    const VCFHeader header = twoSampleHeader(adNumber);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " (INFO AD Number " + adNumber + ")");
      VariantExpression e(header, {c.expression});
      const std::vector<double> raw = rawValues(e, c.line);
      const std::vector<double> rec = recordValues(e, header, c.line);
      ASSERT_EQ(raw.size(), 1u);
      ASSERT_EQ(rec.size(), 1u);
      EXPECT_TRUE(same(c.raw, raw[0])) << "raw " << raw[0];
      EXPECT_TRUE(same(c.record, rec[0])) << "record " << rec[0];
    }
  }
}

struct Refusal {
  const char* expression;
  const char* message;  // after "Error: "
  const char* infoAdNumber = "2";
};

TEST(VariantExpression, RefusalsNameTheTextOrField) {
  // A sign may be doubled where the second belongs to a number: --DP is refused here, though the
  // table above takes --3. Field names are case-sensitive, so dp is unknown. XY fails with a
  // different message depending on whether a sample selector follows it.
  const Refusal refusals[] = {
      {"", "Failed to parse expression "},
      {"DP +", "Failed to parse expression DP +"},
      {"DP DP", "Failed to parse expression DP DP"},
      {"--DP", "Failed to parse expression --DP"},
      {"(DP", "Failed to parse expression (DP"},
      {"AD<>", "Failed to parse expression AD<>"},
      {"info", "Failed to parse expression info"},
      {"DP \xc3\xa9", "Failed to parse expression DP \xc3\xa9"},
      {"DP[0]", "Subscript for scalar field DP"},
      {"AD[2]", "Subscript out of bound for array field AD"},
      {"DP<2>", "Invalid sample index 2"},
      {"GT<0>", "Non-numeric field GT"},
      {"XY", "Unknown info field XY"},
      {"XY<0>", "Unknown genotype field XY"},
      {"dp", "Unknown info field dp"},
  };
  const VCFHeader header = twoSampleHeader("2");
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.expression);
    try {
      // A valid DP comes first, so the message has to name the expression at fault and not just
      // the first one.
      VariantExpression e(header, {"DP", r.expression});
      ADD_FAILURE() << "compiled";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Error: ") + r.message);
    }
  }
  // An R field's subscripts depend on the record's alleles.
  EXPECT_NO_THROW(VariantExpression(twoSampleHeader("R"), {"AD[2]"}));
}

TEST(VariantExpression, EveryTextParsesBeforeAnyFieldIsChecked) {
  const VCFHeader header = twoSampleHeader();
  try {
    // XY parses but names no field, and DP + does not parse. If each expression were parsed and
    // checked in turn, the error would be about XY; getting the one about DP + shows that parsing
    // runs over the whole list first.
    VariantExpression e(header, {"XY", "DP +"});
    ADD_FAILURE() << "compiled";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Failed to parse expression DP +");
  }
}

// 1+(1+(1+...)) needs one stack value per level.
std::string rightNested(int levels) {
  // For three levels this builds 1+(1+(1)), whose value is 3, so the result equals levels. levels
  // must be at least 1, or the count of closing brackets would go negative and wrap.
  std::string text;
  for (int i = 1; i < levels; ++i) text += "1+(";
  text += "1";
  text.append(static_cast<size_t>(levels - 1), ')');
  return text;
}

TEST(VariantExpression, ExpressionDeeperThanTheStackIsRefused) {
  const VCFHeader header = twoSampleHeader();
  // Each left-hand 1 waits on the stack until the bracket to its right is done, so three levels
  // hold three values at the deepest point. This text fills the stack exactly.
  VariantExpression fits(header, {rightNested(kExpressionStackSize)});
  EXPECT_EQ(rawValues(fits, kPlain), std::vector<double>{double(kExpressionStackSize)});
  const std::string deep = rightNested(kExpressionStackSize + 1);
  try {
    VariantExpression e(header, {"DP", deep});
    ADD_FAILURE() << "compiled";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to compile expression " + deep);
  }
  // Nesting alone costs no stack.
  const std::string wrapped = std::string(6000, '(') + "DP" + std::string(6000, ')');
  // One value lies inside 6000 brackets, so a single stack slot is enough however deep the text is
  // nested.
  VariantExpression nested(header, {wrapped});
  EXPECT_EQ(rawValues(nested, kPlain), std::vector<double>{20});
}

TEST(VariantExpression, ReferencesShareFieldsAndSlots) {
  const VCFHeader header = twoSampleHeader("R");
  // AD and AD[0] read one field into two slots; DP read by two expressions.
  VariantExpression e(header, {"AD", "AD[0]", "DP", "DP + AD[1]", "AD<0> + AD<1>[0]"});
  // From kPlain: AD sums to 3 + 4 = 7 and AD[0] is 3, DP is 20, DP + AD[1] is 20 + 4 = 24, and
  // AD<0> + AD<1>[0] is (6 + 2) + 9 = 17.
  const std::vector<double> want{7, 3, 20, 24, 17};
  EXPECT_EQ(rawValues(e, kPlain), want);
  EXPECT_EQ(recordValues(e, header, kPlain), want);
}

TEST(VariantExpression, EvaluatingTwiceLeavesOneValuePerExpression) {
  const VCFHeader header = twoSampleHeader();
  VariantExpression e(header, {"DP", "QUAL", "AD<1>[0]"});
  Line line(kPlain);
  // Four old values for three expressions: evaluate has to replace the contents and shrink the
  // vector, not append or overwrite only the front.
  std::vector<double> out{99, 98, 97, 96};
  e.evaluator->evaluate(line.event, out);
  e.evaluator->evaluate(line.event, out);
  EXPECT_EQ(out, (std::vector<double>{20, 50, 9}));
}

TEST(VariantExpression, SampleFieldsBeyondFormatChangeNothing) {
  const VCFHeader header = twoSampleHeader();
  VariantExpression e(header, {"AD<0>[1]", "DP<0>", "AD<1>[0]", "DP<1>"});
  const std::vector<double> plain = rawValues(e, "c1\t5\t.\tA\tC\t1\t.\t.\tGT:AD\t0/1:1,2\t0/0:3,0");
  // FORMAT names only GT and AD, so the extra 77, 5 and 8 have no key. Though they stand where DP
  // often does, they must not be taken for it.
  const std::vector<double> extra = rawValues(e, "c1\t5\t.\tA\tC\t1\t.\t.\tGT:AD\t0/1:1,2:77:5\t0/0:3,0:8");
  EXPECT_TRUE(std::isnan(plain[1]) && std::isnan(plain[3]));
  EXPECT_EQ(plain[0], extra[0]);
  EXPECT_EQ(plain[2], extra[2]);
  EXPECT_TRUE(std::isnan(extra[1]) && std::isnan(extra[3]));
}

// Generated lines with every field present, missing or ".".
std::vector<std::string> generatedLines(int n) {
  std::vector<std::string> lines;
  uint64_t state = 12345;
  auto next = [&](int mod) {
    // A linear congruential step modulo 2^64, where unsigned overflow is well defined. The low
    // bits of such a generator repeat quickly, so the shift by 33 keeps the upper 31, which also
    // fit an int.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(mod));
  };
  for (int i = 0; i < n; ++i) {
    std::string info = next(5) ? "DP=" + std::to_string(next(200)) : "DP=.";
    if (next(4)) info += ";AF=0." + std::to_string(next(99)) + ",0." + std::to_string(next(99));
    std::string t = "0/1:" + std::to_string(next(50)) + "," + std::to_string(next(50)) + ":" + std::to_string(next(99));
    // About one normal column in six is a lone dot, with no AD, so AD<1>[0] % 7 and DP<0> * -AD<1>
    // give NaN there.
    std::string nrm = next(6) ? "0/0:" + std::to_string(next(50)) + ",0" : ".";
    lines.push_back("c1\t" + std::to_string(i + 1) + "\t.\tA\tG\t" + std::to_string(next(1000)) + ".5\tPASS\t" + info +
                    "\tGT:AD:DP\t" + t + "\t" + nrm);
  }
  return lines;
}

TEST(VariantExpression, ManyThreadsGiveTheValuesOfOne) {
  const VCFHeader header = twoSampleHeader("R");
  const std::vector<std::string> texts{"QUAL / (DP + 1)", "AD<0>[1] / (AD<0>[0] + AD<0>[1])", "AF[1] - AF[0]",
                                       "AD<1>[0] % 7", "DP<0> * -AD<1>"};
  VariantExpression e(header, texts);
  const std::vector<std::string> lines = generatedLines(2000);
  std::vector<Line> parsed;
  // With the space reserved, no Line is relocated as the list grows, and each event stays beside
  // the buffer it points into.
  parsed.reserve(lines.size());
  for (const std::string& l : lines) parsed.emplace_back(l);
  std::vector<VCFRecord> records(parsed.size());
  // A temporary getter suffices, as its constructor does the filling. The records must be complete
  // before the first thread starts.
  for (size_t i = 0; i < parsed.size(); ++i) VariantGetter(parsed[i].event, header, records[i]);
  // both paths, each record twice, into one list
  auto runAll = [&](std::vector<double>& out) {
    // Local to the call, so that threads share the evaluator, events and records but no output
    // buffer.
    std::vector<double> values;
    for (size_t i = 0; i < parsed.size(); ++i) {
      e.evaluator->evaluate(parsed[i].event, values);
      out.insert(out.end(), values.begin(), values.end());
      e.evaluator->evaluate(records[i], values);
      out.insert(out.end(), values.begin(), values.end());
    }
  };
  std::vector<double> want;
  runAll(want);
  // Sized before the threads start, so the references they hold stay valid and each thread fills
  // its own list.
  std::vector<std::vector<double>> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&runAll, &g] { runAll(g); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_EQ(g.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(same(want[i], g[i])) << i;
  }
}

}  // namespace
