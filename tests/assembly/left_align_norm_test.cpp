// Left alignment of single indels in homopolymers and tandem repeats,
// judged by bcftools norm on the same indels written as VCF records.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "assembly/cigar_utils.h"
#include "support/process.h"

namespace {

struct IndelCase {
  std::string contig, ref, read;
  Cigar natural;
};

// Random flanks around a repeat of a 1-6 base unit; one indel anywhere in
// the repeat, which starts well after the haplotype's first base.
IndelCase makeCase(std::mt19937& rng, int index, bool insertion) {
  auto random = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
    return s;
  };
  IndelCase c;
  c.contig = "c" + std::to_string(index);
  const size_t unit = 1 + rng() % 6, copies = 3 + rng() % 6;
  const std::string u = random(unit);
  std::string repeat;
  for (size_t k = 0; k < copies; ++k) repeat += u;
  const size_t rs = 30 + rng() % 10;
  c.ref = random(rs) + repeat + random(30);
  const size_t len = unit * (1 + rng() % 2) <= repeat.size() - unit ? unit * (1 + rng() % 2) : unit;
  const size_t p = rs + rng() % (repeat.size() - len + 1);
  if (insertion) {
    // Mostly a copy of the repeat at that phase; sometimes other bases.
    const std::string ins = rng() % 5 ? c.ref.substr(p, len) : random(len);
    c.read = c.ref.substr(0, p) + ins + c.ref.substr(p);
  } else {
    c.read = c.ref.substr(0, p) + c.ref.substr(p + len);
  }
  cigar_append(c.natural, BAM_CMATCH, uint32_t(p));
  cigar_append(c.natural, insertion ? BAM_CINS : BAM_CDEL, uint32_t(len));
  cigar_append(c.natural, BAM_CMATCH, uint32_t(c.ref.size() - p - (insertion ? 0 : len)));
  return c;
}

// The VCF fields (POS REF ALT) of the one indel of [a M, n indel, ...].
std::string record(const IndelCase& c, const Cigar& cigar) {
  const size_t a = bam_cigar_oplen(cigar[0]), n = bam_cigar_oplen(cigar[1]);
  const bool ins = bam_cigar_op(cigar[1]) == BAM_CINS;
  const std::string anchor = c.ref.substr(a - 1, 1);
  const std::string ref = ins ? anchor : c.ref.substr(a - 1, n + 1);
  const std::string alt = ins ? anchor + c.read.substr(a, n) : anchor;
  return std::to_string(a) + "\t" + ref + "\t" + alt;
}

void checkAgainstNorm(bool insertion, bool checkRefBases, unsigned seed) {
  std::mt19937 rng(seed);
  TempDir dir;
  std::string fasta, vcf = "##fileformat=VCFv4.2\n";
  std::vector<IndelCase> cases;
  std::map<std::string, std::string> shifted;
  for (int i = 0; i < 400; ++i) {
    IndelCase c = makeCase(rng, i, insertion);
    Cigar out;
    CigarUtils::leftAlignCigarSequentially(c.natural, c.ref.data(), c.ref.size(), c.read.data(),
                                           c.read.size(), 0, 0, out, checkRefBases);
    ASSERT_EQ(cigar_ref_length(out), int64_t(c.ref.size()));
    // A shift to the very first base leaves nothing to anchor a record on.
    if (out.size() != 3 || bam_cigar_op(out[0]) != BAM_CMATCH) continue;
    shifted[c.contig] = record(c, out);
    fasta += ">" + c.contig + "\n" + c.ref + "\n";
    vcf += "##contig=<ID=" + c.contig + ",length=" + std::to_string(c.ref.size()) + ">\n";
    cases.push_back(std::move(c));
  }
  ASSERT_GT(cases.size(), 350u);
  vcf += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  for (const IndelCase& c : cases) {
    std::istringstream f(record(c, c.natural));
    std::string pos, ref, alt;
    f >> pos >> ref >> alt;
    vcf += c.contig + "\t" + pos + "\t.\t" + ref + "\t" + alt + "\t.\t.\t.\n";
  }
  write_file(dir.file("ref.fa"), fasta);
  write_file(dir.file("in.vcf"), vcf);
  ASSERT_EQ(run_process({"samtools", "faidx", dir.file("ref.fa")}).status, 0);
  ProcessResult norm = run_process({"bcftools", "norm", "-f", dir.file("ref.fa"), dir.file("in.vcf")});
  ASSERT_EQ(norm.status, 0) << norm.err;
  std::istringstream out(norm.out);
  size_t seen = 0;
  for (std::string line; std::getline(out, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string chrom, pos, id, ref, alt;
    f >> chrom >> pos >> id >> ref >> alt;
    SCOPED_TRACE(chrom);
    EXPECT_EQ(pos + "\t" + ref + "\t" + alt, shifted[chrom]);
    ++seen;
  }
  EXPECT_EQ(seen, cases.size());
}

TEST(LeftAlignOracle, DeletionsMatchBcftoolsNorm) { checkAgainstNorm(false, false, 41); }

TEST(LeftAlignOracle, InsertionsMatchBcftoolsNormWithAndWithoutReferenceCheck) {
  checkAgainstNorm(true, false, 42);
  checkAgainstNorm(true, true, 42);
}

}  // namespace
