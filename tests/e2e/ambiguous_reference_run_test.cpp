// Callers over a reference that holds IUPAC ambiguity codes (and soft-masked
// bases) exactly where their records stand: an indel anchored on a code, a
// breakend pair on codes. Every REF and ALT base they write must be one of
// A, C, G, T and N, so that the readers downstream, which hold REF and ALT
// to those letters, take the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

constexpr int kLength = 6000;
constexpr uint32_t kSeed = 7;
// The tumour lacks [kSvFrom, kSvTo): its breakend pair stands on the last
// base before the gap and the first after it.
constexpr int kSvFrom = 2000, kSvTo = 3001;
// The germline sample carries an insertion after kInsAnchor and a deletion
// of the 3 bases after kDelAnchor.
constexpr int kInsAnchor = 4499, kDelAnchor = 5199;
constexpr int kReadLength = 100;

// The ambiguity code that includes the base, so the reads still agree with
// the reference there.
char code_of(char base, bool lower) {
  const char c = base == 'A' ? 'M' : base == 'C' ? 'S' : base == 'G' ? 'K' : 'W';
  return lower ? static_cast<char>(c - 'A' + 'a') : c;
}

// One SAM line on chr1; pos and mpos 0-based.
std::string sam_record(const std::string& name, int flag, int pos, const std::string& cigar, const std::string& seq,
                       const std::string& rg, int mpos, int tlen) {
  return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t60\t" + cigar + "\t=\t" +
         std::to_string(mpos + 1) + "\t" + std::to_string(tlen) + "\t" + seq + "\t" + std::string(seq.size(), 'I') +
         "\tRG:Z:" + rg + "\n";
}

// A tumour-normal pair over chr1, unsorted: pairs tiled over both samples
// (the tumour's none across its deletion), and tumour reads split at the
// deletion's junction and pairs spanning it.
std::string pair_sam(const std::string& ref) {
  std::string sam = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:" + std::to_string(kLength) +
                    "\n@RG\tID:t\tSM:tumor\n@RG\tID:n\tSM:normal\n";
  const int R = kReadLength;
  int n = 0;
  for (const auto& [rg, step] : {std::pair<std::string, int>{"n", 20}, {"t", 40}})
    for (int a = 0; a + 250 + R <= kLength; a += step) {
      const int b = a + 250;
      if (rg == "t" && b + R > kSvFrom && a < kSvTo) continue;
      const std::string name = rg + std::to_string(n++);
      sam += sam_record(name, 99, a, std::to_string(R) + "M", ref.substr(a, R), rg, b, b + R - a);
      sam += sam_record(name, 147, b, std::to_string(R) + "M", ref.substr(b, R), rg, a, -(b + R - a));
    }
  const std::string donor = ref.substr(0, kSvFrom) + ref.substr(kSvTo);
  for (int s = kSvFrom - 90; s < kSvFrom - 10; s += 4) {
    const std::string seq = donor.substr(s, R);
    const int left = kSvFrom - s;
    const std::string name = "t" + std::to_string(n++);
    const std::string l = std::to_string(left), r = std::to_string(R - left);
    if (left >= R / 2)
      sam += sam_record(name, 97, s, l + "M" + r + "S", seq, "t", s + 1300, 0);
    else
      sam += sam_record(name, 97, kSvTo, l + "S" + r + "M", seq, "t", kSvTo + 300, 0);
  }
  for (int a = kSvFrom - 300; a < kSvFrom - 100; a += 10) {
    const int b = kSvTo + (a + 400 - kSvFrom) - R;
    const std::string name = "t" + std::to_string(n++);
    sam += sam_record(name, 97, a, std::to_string(R) + "M", ref.substr(a, R), "t", b, b + R - a);
    sam += sam_record(name, 145, b, std::to_string(R) + "M", ref.substr(b, R), "t", a, -(b + R - a));
  }
  return sam;
}

// One sample over chr1, every read that reaches well past an anchor
// carrying its indel; the inserted bases cannot slide along the reference.
std::string germline_sam(const std::string& ref) {
  const std::string ins{pileup::other_base(ref[kInsAnchor + 1]), pileup::other_base(ref[kInsAnchor])};
  std::vector<pileup::ReadSpec> reads;
  for (int s = 0; s + kReadLength <= kLength; s += 5) {
    pileup::ReadSpec r;
    r.start = s;
    r.length = kReadLength;
    r.flag = s % 2 ? 16 : 0;
    if (s + 20 <= kInsAnchor && kInsAnchor < s + kReadLength - 20) {
      r.insAfter = kInsAnchor;
      r.ins = ins;
    }
    if (s + 20 <= kDelAnchor && kDelAnchor < s + kReadLength - 20) {
      r.delAt = kDelAnchor + 1;
      r.delLen = 3;
    }
    reads.push_back(r);
  }
  return pileup::sam_text(ref, reads);
}

// The records' REF and ALT columns, as "POS REF ALT" lines.
std::vector<std::string> alleles(const std::string& vcf) {
  ProcessResult r = run_shell("bcftools query -f '%POS %REF %ALT\\n' " + q(vcf));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Whether every base of REF and of each ALT allele (a breakend's bases
// outside its brackets; symbolic alleles and '*' hold none) is one of
// A, C, G, T and N.
bool plain_bases(const std::string& line) {
  std::istringstream in(line);
  std::string pos, ref, alt;
  in >> pos >> ref >> alt;
  auto plain = [](const std::string& s) { return s.find_first_not_of("ACGTN") == std::string::npos; };
  if (!plain(ref)) return false;
  std::istringstream list(alt);
  for (std::string a; std::getline(list, a, ',');) {
    if (a == "*" || a.front() == '<') continue;
    const size_t open = a.find_first_of("[]");
    if (open != std::string::npos) a.erase(open, a.find(a[open], open + 1) + 1 - open);
    a.erase(std::remove(a.begin(), a.end(), '.'), a.end());
    if (!plain(a)) return false;
  }
  return true;
}

struct Case {
  const char* name;
  const char* id;
  const char* bam;
  std::vector<std::string> caller;  // algo words before the output
  std::vector<std::string> reader;  // a reader's algo words that the caller's output follows
  std::vector<int> sites;           // 1-based POS of records standing on an ambiguity code
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"Genotyper: indels anchored on codes, read by VariantPhaser",
     "Genotyper",
     "germ.bam",
     {"--algo", "Genotyper", "--var_type", "both"},
     {"--algo", "VariantPhaser", "-v"},
     {kInsAnchor + 1, kDelAnchor + 1}},
    {"Kelsomir: a breakend pair on codes, read as Genotyper's dbSNP",
     "Kelsomir",
     "pair.bam",
     {"--algo", "Kelsomir", "--tumor_sample", "tumor", "--normal_sample", "normal"},
     {"--algo", "Genotyper", "-d"},
     {kSvFrom, kSvTo + 1}},
};

class AmbiguousReference : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // The reads are cut from the plain bases; the FASTA holds the codes
    // (one in lower case for each kind of record) inside soft-masked runs.
    const std::string plain = samrun::bases(kLength, kSeed);
    // No event may slide along the reference, off the codes.
    ASSERT_NE(plain[kSvFrom - 1], plain[kSvTo - 1]);
    ASSERT_NE(plain[kSvFrom], plain[kSvTo]);
    ASSERT_NE(plain[kDelAnchor], plain[kDelAnchor + 3]);
    ASSERT_NE(plain[kDelAnchor + 1], plain[kDelAnchor + 4]);
    std::string fasta = plain;
    for (int at : {kSvFrom - 1, kSvTo, kInsAnchor, kDelAnchor})
      for (int p = at - 5; p <= at + 5; ++p) fasta[p] = static_cast<char>(fasta[p] - 'A' + 'a');
    fasta[kSvFrom - 1] = code_of(plain[kSvFrom - 1], false);
    fasta[kSvTo] = code_of(plain[kSvTo], true);
    fasta[kInsAnchor] = code_of(plain[kInsAnchor], false);
    fasta[kDelAnchor] = code_of(plain[kDelAnchor], true);
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", fasta}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("germ.bam"), germline_sam(plain)));
    write_file(dir->file("pair.sam"), pair_sam(plain));
    const std::string bam = dir->file("pair.bam");
    ASSERT_EQ(run_shell("samtools sort -o " + q(bam) + " " + q(dir->file("pair.sam")) + " && samtools index " + q(bam))
                  .status,
              0);
  }
  static void TearDownTestSuite() { delete dir; }

  static ProcessResult driver(const std::string& bam, std::vector<std::string> words, const std::string& out) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "-r", dir->file("ref.fa"), "-i", dir->file(bam)};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(out);
    return run_process(argv);
  }

  static TempDir* dir;
};
TempDir* AmbiguousReference::dir = nullptr;

TEST_P(AmbiguousReference, CallsHoldOnlyPlainBasesAndTheReaderTakesThem) {
  const Case& c = GetParam();
  const std::string out = dir->file(std::string(c.bam) + ".calls.vcf.gz");
  ProcessResult called = driver(c.bam, c.caller, out);
  ASSERT_EQ(called.status, 0) << called.err;

  const std::vector<std::string> lines = alleles(out);
  for (const std::string& line : lines) EXPECT_TRUE(plain_bases(line)) << line;
  // The records the codes are there for: their REF begins with the code's N.
  for (int pos : c.sites) {
    const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(std::to_string(pos) + " N", 0) == 0;
    });
    EXPECT_TRUE(found) << "no record at " << pos << " in\n" << run_shell("gzip -dc " + q(out)).out;
  }

  std::vector<std::string> reader = c.reader;
  reader.push_back(out);
  ProcessResult read = driver(c.bam, reader, dir->file(std::string(c.bam) + ".reader.vcf.gz"));
  EXPECT_EQ(read.status, 0) << read.err;
}

INSTANTIATE_TEST_SUITE_P(Callers, AmbiguousReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

}  // namespace
