// Feature expressions against a peer: the fields of a generated
// tumour-normal VCF as bcftools query prints them, with the same arithmetic
// done in Python, and the two evaluation paths against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "algo/vmodel/tn_model.h"
#include "algo/vmodel/variant_expression.h"
#include "support/process.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

namespace {

// Each expression, and the same arithmetic over the fields that bcftools
// prints (r holds lists of numbers, None where bcftools prints ".").
struct Feature {
  const char* text;
  // Evaluated by the script with r in scope, so it relies on the helpers defined there: tot sums a
  // list, at picks one value, div and rem return 0.5 for a zero divisor.
  const char* python;
  // Written to the table as 1 or 0: with 1 the script demands equality, otherwise it allows a
  // relative 1e-12.
  bool integral;  // integer arithmetic: exact
};

// Position ties the pieces together: row i here is entry i of the compiled texts, line i of
// features.tsv and number i on each line of ours.txt. A row added or removed also changes the
// count of 20 features that the test expects in the script's summary.
const Feature kFeatures[] = {
    {"QUAL", "r['QUAL']", false},
    {"DP", "tot(r['DP'])", true},
    {"AF", "tot(r['AF'])", false},
    {"AF[0]", "at(r['AF'], 0)", false},
    {"AF[1]", "at(r['AF'], 1)", false},
    {"TLOD - NLOD", "tot(r['TLOD']) - tot(r['NLOD'])", false},
    {"AD<0>[1] / (AD<0>[0] + AD<0>[1])", "div(at(r['AD0'], 1), at(r['AD0'], 0) + at(r['AD0'], 1))", false},
    {"AD<1>[1]/(AD<1>[0]+AD<1>[1])", "div(at(r['AD1'], 1), at(r['AD1'], 0) + at(r['AD1'], 1))", false},
    {"DP<0> - DP<1>", "tot(r['DP0']) - tot(r['DP1'])", true},
    {"AD<0>", "tot(r['AD0'])", true},
    {"AF<0>[0] - AF<1>[0]", "at(r['AF0'], 0) - at(r['AF1'], 0)", false},
    {"QUAL / DP", "div(r['QUAL'], tot(r['DP']))", false},
    {"TLOD * 2 - NLOD", "tot(r['TLOD']) * 2 - tot(r['NLOD'])", false},
    {"-AD<0>[0] + AD<1>[0] * 3", "-at(r['AD0'], 0) + at(r['AD1'], 0) * 3", true},
    {"DP % 7", "rem(tot(r['DP']), 7)", true},
    {"(DP<0> + DP<1>) / 2", "div(tot(r['DP0']) + tot(r['DP1']), 2)", false},
    {"AD<0>[2]", "at(r['AD0'], 2)", true},
    {"QUAL - TLOD - NLOD", "r['QUAL'] - tot(r['TLOD']) - tot(r['NLOD'])", false},
    {"AD<0>[0] * AD<1>[0]", "at(r['AD0'], 0) * at(r['AD1'], 0)", true},
    {"1 / (AD<1>[1] + 1)", "div(1, at(r['AD1'], 1) + 1)", false},
};

// Serves both as the head of calls.vcf and as the text VCFHeader reads, so bcftools and the
// evaluator see the same declarations. TUMOR comes first, which makes it sample 0 in a selector
// such as AD<0>, and NORMAL sample 1.
const char* kHeader =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=c1,length=10000000>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
    "##INFO=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
    "##INFO=<ID=TLOD,Number=1,Type=Float,Description=\"t\">\n"
    "##INFO=<ID=NLOD,Number=1,Type=Float,Description=\"n\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
    "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";

// Tumour-normal records: one or two ALT alleles, QUAL sometimes ".", NLOD
// sometimes absent, the normal's column sometimes without DP and AF.
std::vector<std::string> generatedRecords(int n) {
  std::mt19937 gen(2024);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  auto frac = [&](int digits) {
    char s[32];
    std::snprintf(s, sizeof s, "%d.%0*d", pick(0, 30), digits, pick(0, digits == 2 ? 99 : 999));
    return std::string(s);
  };
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    // Records with a single ALT have no second AF and no third AD value, so AF[1] and AD<0>[2]
    // must come out as NaN there on both sides.
    const int alts = pick(1, 5) == 1 ? 2 : 1;
    std::string qual = pick(1, 20) == 1 ? "." : std::to_string(pick(0, 2000)) + (pick(0, 1) ? ".5" : "");
    std::string af, tumor, normal;
    // Called with alts + 1 because AD is Number=R, one count for REF and one per ALT. Counts start
    // at 0, so an allele fraction can meet 0 / (0 + 0), which is 0.5 by rule.
    auto ad = [&](int alleles) {
      std::string s;
      for (int a = 0; a < alleles; ++a) s += (a ? "," : "") + std::to_string(pick(0, 60));
      return s;
    };
    auto afs = [&]() {
      std::string s;
      for (int a = 0; a < alts; ++a) s += (a ? ",0." : "0.") + std::to_string(pick(0, 999));
      return s;
    };
    std::string info = "DP=" + std::to_string(pick(0, 300)) + ";AF=" + afs() + ";TLOD=" + frac(2);
    if (pick(1, 5) > 1) info += ";NLOD=" + frac(2);
    tumor = "0/1:" + ad(alts + 1) + ":" + std::to_string(pick(0, 150)) + ":" + afs();
    normal = "0/0:" + ad(alts + 1);
    // VCF lets a sample column drop trailing fields. bcftools prints a dot for the dropped DP and
    // AF, and the script reads that as NaN.
    if (pick(1, 10) > 1) normal += ":" + std::to_string(pick(0, 150)) + ":" + afs();
    lines.push_back("c1\t" + std::to_string(100 + i * 10) + "\t.\tA\t" + (alts == 2 ? "G,T" : "G") + "\t" + qual +
                    "\tPASS\t" + info + "\tGT:AD:DP:AF\t" + tumor + "\t" + normal);
  }
  return lines;
}

// Missing lists become NaN, and NaN has to match NaN. div tests for b == 0, so a NaN divisor still
// gives NaN. rem uses math.fmod because Python's own % takes the sign of the divisor. Printing
// stops after ten differences, but counting goes on, and one is enough for exit status 1.
const char* kCompare = R"PY(
import math, sys
nan = float('nan')
def parse(text):
    if text == '.':
        return None
    return [float(v) for v in text.split(',')]
def tot(lst):
    return nan if lst is None else sum(lst)
def at(lst, k):
    return lst[k] if lst is not None and k < len(lst) else nan
def div(a, b):
    return 0.5 if b == 0 else a / b
def rem(a, b):
    return 0.5 if b == 0 else math.fmod(a, b)
features = [l.rstrip('\n').split('\t') for l in open(sys.argv[1])]
peer = [l.rstrip('\n').split('\t') for l in open(sys.argv[2])]
ours = [l.split() for l in open(sys.argv[3])]
assert len(peer) == len(ours), (len(peer), len(ours))
bad = 0
for n, (p, o) in enumerate(zip(peer, ours)):
    # a QUAL of "." reads as 0 from the line, as strtod reads it
    r = {'QUAL': 0.0 if p[0] == '.' else float(p[0]), 'DP': parse(p[1]), 'AF': parse(p[2]),
         'TLOD': parse(p[3]), 'NLOD': parse(p[4]), 'AD0': parse(p[5]), 'DP0': parse(p[6]), 'AF0': parse(p[7]),
         'AD1': parse(p[8]), 'DP1': parse(p[9]), 'AF1': parse(p[10])}
    for (text, code, integral), got in zip(features, o):
        want, got = float(eval(code)), float(got)
        if math.isnan(want) or math.isnan(got):
            ok = math.isnan(want) and math.isnan(got)
        elif integral == '1':
            ok = want == got
        else:
            ok = abs(want - got) <= 1e-12 * max(1.0, abs(want))
        if not ok:
            bad += 1
            if bad <= 10:
                print('record %d, %s: peer %r, ours %r' % (n, text, want, got))
print('%d records, %d features, %d differences' % (len(ours), len(features), bad))
sys.exit(1 if bad else 0)
)PY";

// NaN never equals itself, so it needs its own test; other values must compare equal, with no
// tolerance.
bool same(double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; }

TEST(VariantExpressionPeer, RawLineValuesMatchBcftoolsFieldsAndTheRecordPath) {
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools is missing (scripts/install-deps.sh)";
  TempDir dir;
  const std::vector<std::string> lines = generatedRecords(3000);
  std::string vcf = kHeader;
  for (const std::string& l : lines) vcf += l + "\n";
  write_file(dir.file("calls.vcf"), vcf);

  VCFHeader header;
  size_t pos = 0;
  ASSERT_TRUE(header.read(std::string(kHeader), pos));
  std::vector<std::string> texts;
  std::string featureTable;
  for (const Feature& f : kFeatures) {
    texts.push_back(f.text);
    featureTable += std::string(f.text) + "\t" + f.python + "\t" + (f.integral ? "1" : "0") + "\n";
  }
  VariantExpression expressions(header, texts);
  std::string ours;
  std::vector<double> raw, fromRecord;
  VCFRecord rec;
  int differences = 0;
  for (const std::string& l : lines) {
    // The event is parsed in place and reads from this buffer, so the buffer has to be writable,
    // end in a zero byte and outlive ev.
    std::vector<char> buf(l.begin(), l.end());
    buf.push_back(0);
    VCFEvent ev;
    ASSERT_EQ(ev.parse(buf.data()), 0);
    expressions.evaluator->evaluate(ev, raw);
    rebuildTNRecord(ev, header.getSamples(), rec);
    expressions.evaluator->evaluate(rec, fromRecord);
    ASSERT_EQ(raw.size(), texts.size());
    ASSERT_EQ(fromRecord.size(), texts.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      char v[40];
      // Seventeen significant digits bring a double back unchanged in Python, so nothing is lost
      // on the way to the exact comparison. NaN is printed as a word that float() accepts.
      std::snprintf(v, sizeof v, "%s%.17g", i ? " " : "", raw[i]);
      ours += v;
      if (!same(raw[i], fromRecord[i]) && ++differences <= 5)
        ADD_FAILURE() << l << ": " << texts[i] << " raw " << raw[i] << " record " << fromRecord[i];
    }
    ours += "\n";
  }
  write_file(dir.file("ours.txt"), ours);
  write_file(dir.file("features.tsv"), featureTable);
  write_file(dir.file("compare.py"), kCompare);
  // The brackets repeat once per sample, so the tumour fills columns 5 to 7 and the normal 8 to
  // 10, where the script looks for AD0, DP0, AF0 and AD1, DP1, AF1. The INFO/ prefix keeps the
  // site's DP and AF apart from the samples'.
  const ProcessResult q = run_process({"bcftools", "query", "-f",
                                       "%QUAL\t%INFO/DP\t%INFO/AF\t%INFO/TLOD\t%INFO/NLOD[\t%AD\t%DP\t%AF]\n",
                                       "-o", dir.file("peer.tsv"), dir.file("calls.vcf")});
  ASSERT_EQ(q.status, 0) << q.err;
  const ProcessResult r =
      run_process({"/usr/bin/python3", dir.file("compare.py"), dir.file("features.tsv"), dir.file("peer.tsv"),
                   dir.file("ours.txt")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Exit status 0 would also come from a run over no records, so the summary line is checked for
  // both counts.
  EXPECT_NE(r.out.find("3000 records, 20 features, 0 differences"), std::string::npos) << r.out;
}

}  // namespace
