// Raw-line evaluation of a tumor-normal model's feature list: 20 expressions
// over QUAL, INFO and both samples' FORMAT fields, on lines shaped like a
// somatic caller's output (INFO and FORMAT keys no feature reads included),
// 1 M records on one core. Target: at least 1 M records per second
// (items_per_second).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "algo/vmodel/variant_expression.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"

namespace {

// Each iteration walks the distinct lines ten times over, so evaluation is not repeated on one
// cached line.
constexpr int kDistinct = 100000;
constexpr int kRecords = 1000000;

const char* kHeader =
    "##fileformat=VCFv4.2\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
    "##INFO=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
    "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"t\">\n"
    "##INFO=<ID=NLOD,Number=A,Type=Float,Description=\"n\">\n"
    "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"m\">\n"
    "##INFO=<ID=MPOS,Number=A,Type=Integer,Description=\"p\">\n"
    "##INFO=<ID=ECNT,Number=1,Type=Integer,Description=\"e\">\n"
    "##INFO=<ID=STR,Number=0,Type=Flag,Description=\"s\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
    "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
    "##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description=\"f\">\n"
    "##FORMAT=<ID=F2R1,Number=R,Type=Integer,Description=\"f\">\n"
    "##FORMAT=<ID=SB,Number=4,Type=Integer,Description=\"s\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";

// The number in angle brackets picks the sample column, 0 for TUMOR and 1 for NORMAL, and the one
// in square brackets the value within the field. The order matters: BM_RawLineFeatures reads
// result 9, the tumor AD fraction, by position.
const std::vector<std::string> kFeatures = {
    "QUAL",
    "DP",
    "AF",
    "TLOD",
    "NLOD",
    "MQ",
    "MPOS",
    "ECNT",
    "TLOD - NLOD",
    "AD<0>[1] / (AD<0>[0] + AD<0>[1])",
    "AD<1>[1] / (AD<1>[0] + AD<1>[1])",
    "AF<0>",
    "AF<1>",
    "DP<0> / (DP<1> + 1)",
    "F1R2<0>[1] / (F1R2<0>[1] + F2R1<0>[1])",
    "SB<0>[2] + SB<0>[3]",
    "SB<0>[0] / (SB<0>[0] + SB<0>[1])",
    "QUAL / DP",
    "DP<0> - DP<1>",
    "(AD<0>[1] + 1) / (AD<1>[1] + 1) % 10",
};

struct Data {
  VCFHeader header;
  std::vector<std::vector<char>> lines;
  std::vector<VCFEvent> events;
};

// Builds the lines and events on the first call and returns the same static afterwards; a filled
// events list marks it as done. The lines stay stored beside the events that were parsed from
// them.
Data& data() {
  static Data d;
  if (!d.events.empty()) return d;
  size_t pos = 0;
  d.header.read(std::string(kHeader), pos);
  std::mt19937 gen(5);
  // Draws a whole number from 0 to hi, both included, as text. Since 0 can occur, sums used as
  // divisors, such as AD<0>[0] + AD<0>[1], may be 0 on some lines.
  auto n = [&](int hi) { return std::to_string(std::uniform_int_distribution<int>(0, hi)(gen)); };
  for (int i = 0; i < kDistinct; ++i) {
    const std::string t0 = n(80), t1 = n(30), n0 = n(60), n1 = n(2);
    // Positions rise by 37 per line, from 1000 to 3700963. STR and GT are written although no
    // feature reads them, so the evaluator has to pass over them.
    const std::string line = "chr1\t" + std::to_string(1000 + i * 37) + "\t.\tC\tT\t" + n(900) + "." + n(9) +
                             "\t.\tDP=" + n(200) + ";ECNT=" + n(5) + ";MPOS=" + n(70) + ";MQ=60.00;NLOD=" + n(20) +
                             "." + n(99) + ";STR;TLOD=" + n(90) + "." + n(99) + ";AF=0." + n(999) +
                             "\tGT:AD:AF:DP:F1R2:F2R1:SB\t0/1:" + t0 + "," + t1 + ":0." + n(999) + ":" + n(120) +
                             ":" + n(40) + "," + n(15) + ":" + n(40) + "," + n(15) + ":" + n(30) + "," + n(30) + "," +
                             n(15) + "," + n(15) + "\t0/0:" + n0 + "," + n1 + ":0." + n(99) + ":" + n(80) + ":" +
                             n(30) + ",0:" + n(30) + ",0:" + n(20) + "," + n(20) + ",0,0";
    d.lines.emplace_back(line.begin(), line.end());
    // parse() receives only a pointer and no length, so the line needs this terminating zero.
    d.lines.back().push_back(0);
  }
  d.events.resize(d.lines.size());
  for (size_t i = 0; i < d.lines.size(); ++i) d.events[i].parse(d.lines[i].data());
  return d;
}

void BM_RawLineFeatures(benchmark::State& state) {
  Data& d = data();
  // The expressions are set up against the header once, before timing, so the loop measures
  // evaluation alone. The values vector is likewise reused for all records.
  VariantExpression expressions(d.header, kFeatures);
  std::vector<double> values;
  double sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      expressions.evaluator->evaluate(d.events[static_cast<size_t>(i % kDistinct)], values);
      // With a tumor AD of 60,20 this adds 20 / 80 = 0.25. The index needs at least ten entries in
      // kFeatures.
      sink += values[9];
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

// The iteration count is fixed at 3 instead of being chosen by the library, so a run evaluates 3
// million records.
BENCHMARK(BM_RawLineFeatures)->Unit(benchmark::kMillisecond)->Iterations(3);
