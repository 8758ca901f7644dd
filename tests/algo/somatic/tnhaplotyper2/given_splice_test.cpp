// Given alleles spliced into hand-built haplotypes of a 40-base region at
// 100: the CIGAR an allele makes in one haplotype, and which haplotypes of
// a result set receive which alleles.
#include "algo/somatic/tnhaplotyper2/given_splice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assembly/cigar_utils.h"

namespace {

// G runs at 19-21 (a deletion there has three places), C at 10 and 18.
const std::string R = "ACGTACGTTGCAACGTTGCGGGCATCCATGACTGATCGAT";
// Allele positions are absolute, so 110 in a Given means offset 10 of R; the offsets given to
// splice_allele directly leave kStart out.
constexpr int kStart = 100;

// A haplotype over bases (kept alive by the caller's string).
std::unique_ptr<Haplotype> hap(const std::string& bases, const std::string& cigar, bool isRef = false) {
  auto h = std::make_unique<Haplotype>();
  // Only the pointer is stored, so the string behind bases must outlive the haplotype and must not
  // be changed meanwhile.
  h->bases = bases.data();
  h->len = bases.size();
  h->cigar = CigarUtils::fromString(cigar);
  // Only M and D use up reference bases, so insertions leave the span alone: 20M2I20M and 20M2D18M
  // both span 40 and stop at 140. The low four bits of a CIGAR word are the operation, the rest
  // its length.
  int span = 0;
  for (uint32_t w : h->cigar) {
    const uint32_t op = w & 0xF;
    if (op == BAM_CMATCH || op == BAM_CDEL) span += static_cast<int>(w >> 4);
  }
  h->genomeLoc = GenomeLoc{kStart, kStart + span, "chr1"};
  h->isRef = isRef;
  // Nonzero for a plain haplotype, so that the check for 0 on a spliced one shows the score is not
  // carried over.
  h->score = isRef ? 0 : 1;
  return h;
}

std::string with_base(std::string s, int i, char b) {
  s[i] = b;
  return s;
}

// The anchor, the allele's first base, stays in M and the indel follows it. GG to G at 19 turns
// 40M into 20M1D19M. At least one base of the split element must remain after the indel, or there
// is no haplotype: in 20M2I20M a deletion over 17-19 uses up the first 20M, while one over 16-18
// leaves 1M.
TEST(SpliceAllele, TheIndelSplitsTheElementHoldingItsAnchor) {
  const std::string ins2 = R.substr(0, 20) + "TT" + R.substr(20);  // 20M2I20M
  const std::string del2 = R.substr(0, 20) + R.substr(22);        // 20M2D18M
  struct Case {
    const char* name;
    const std::string& bases;
    const char* cigar;
    // Offset into the haplotype's own bases, not the reference. In ins2 the second 20M starts at
    // offset 22, so 25 is its fourth base and the split gives 4M1I16M.
    int n;
    const char *ref, *alt;
    const char* want;  // CIGAR, or "-" for no haplotype
  };
  const Case cases[] = {
      {"deletion", R, "40M", 19, "GG", "G", "20M1D19M"},
      {"insertion", R, "40M", 25, "C", "CA", "26M1I14M"},
      {"SNP keeps the CIGAR", ins2, "20M2I20M", 5, "A", "T", "20M2I20M"},
      {"insertion after an insertion of h", ins2, "20M2I20M", 25, "C", "CA", "20M2I4M1I16M"},
      {"inside an insertion of h", ins2, "20M2I20M", 20, "T", "TA", "-"},
      {"insertion at the element's last base", R, "40M", 39, "T", "TA", "-"},
      {"deletion reaching the element's last base", ins2, "20M2I20M", 17, "GCG", "G", "-"},
      {"deletion ending a base before it", ins2, "20M2I20M", 16, "TGC", "T", "17M2D1M2I20M"},
      {"deletion after a deletion of h", del2, "20M2D18M", 25, "TCC", "T", "20M2D6M2D10M"},
      {"equal neighbours merge", R, "10M10M20M", 15, "T", "TA", "16M1I24M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = hap(c.bases, c.cigar);
    const Allele ref(c.ref, static_cast<int32_t>(std::string(c.ref).size()));
    const Allele alt(c.alt, static_cast<int32_t>(std::string(c.alt).size()));
    std::unique_ptr<Haplotype> out = splice_allele(*h, c.n, ref, alt);
    if (std::string(c.want) == "-") {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    // ASSERT rather than EXPECT, since the lines below dereference out.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(CigarUtils::toString(out->cigar), c.want);
    const std::string bases = c.bases.substr(0, c.n) + c.alt + c.bases.substr(c.n + ref.len);
    EXPECT_EQ(std::string(out->bases, out->len), bases);
    EXPECT_FALSE(out->isRef);
    EXPECT_EQ(out->score, 0.0);
    EXPECT_EQ(out->genomeLoc.start, h->genomeLoc.start);
    EXPECT_EQ(out->genomeLoc.stop, h->genomeLoc.stop);
  }
}

struct Given {
  uint32_t pos;
  const char *ref, *alt;
};

// What splicing adds to a set of R and the haplotypes given: each new
// haplotype as "CIGAR bases".
std::vector<std::string> spliced(const std::vector<std::pair<std::string, std::string>>& haplotypes,
                                 const std::vector<Given>& given, bool referenceFirst = true) {
  auto reference = hap(R, "40M", true);
  AssemblyResultSet set;
  if (referenceFirst) set.add(reference.get());
  // The temporary Haplotype dies at the end of this statement; the bases it pointed to live on in
  // haplotypes.
  for (const auto& [bases, cigar] : haplotypes) set.add(hap(bases, cigar).get());
  if (!referenceFirst) set.add(reference.get());
  // Entries from this index on count as added, which is how the input haplotypes stay out of the
  // result.
  const size_t before = set.haplotypes.size();
  qm::VarMap map;
  // Alleles at one position share a list, in the order given.
  for (const Given& g : given)
    map[g.pos].push_back(qm::VarRecord{-1, Allele(g.ref, static_cast<int32_t>(std::string(g.ref).size())),
                                       Allele(g.alt, static_cast<int32_t>(std::string(g.alt).size()))});
  splice_given_alleles(set, *reference, map, 1);
  std::vector<std::string> out;
  for (size_t i = before; i < set.haplotypes.size(); ++i)
    out.push_back(CigarUtils::toString(set.haplotypes[i]->cigar) + " " +
                  std::string(set.haplotypes[i]->bases, set.haplotypes[i]->len));
  return out;
}

TEST(SpliceGivenAlleles, OnlyUncarriedAllelesGoIntoTheFirstFiveThatCanTakeThem) {
  const std::string snp10 = with_base(R, 10, 'T');
  const std::string noG = R.substr(0, 20) + R.substr(21);
  // Six distinct haplotypes plus the reference make seven candidates, so the limit of five leaves
  // the last two without the allele.
  std::vector<std::pair<std::string, std::string>> six;
  for (int i = 0; i < 6; ++i) six.push_back({with_base(R, 30 + i, 'N'), "40M"});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> haplotypes;
    std::vector<Given> given;
    std::vector<std::string> want;
    bool referenceFirst = true;
  };
  // Deleting one G after 119 or after 120 gives the same bases, noG, with different CIGARs. From
  // the reference the later 21M1D18M is kept; from the other haplotype the first, 20M1D19M, stays.
  // With the reference last, its 11M1D28M takes the first slot, ahead of the SNP's 40M.
  const Case cases[] = {
      {"an allele a haplotype carries adds nothing", {{snp10, "40M"}}, {{110, "C", "T"}}, {}},
      {"a deleted span carried adds nothing", {{noG, "20M1D19M"}}, {{119, "GG", "A"}}, {}},
      {"an empty alternate adds nothing", {}, {{110, "C", ""}}, {}},
      {"an SNP where the first haplotype has one goes into the others only",
       {{snp10, "40M"}},
       {{110, "C", "G"}},
       {"40M " + with_base(R, 10, 'G')}},
      {"only the first five receive alleles (the reference and four more)",
       six,
       {{105, "C", "G"}},
       {"40M " + with_base(R, 5, 'G'), "40M " + with_base(six[0].first, 5, 'G'),
        "40M " + with_base(six[1].first, 5, 'G'), "40M " + with_base(six[2].first, 5, 'G'),
        "40M " + with_base(six[3].first, 5, 'G')}},
      {"a duplicate from the reference replaces the one held, from another it does not",
       {{with_base(R, 35, 'A'), "40M"}},
       {{119, "GG", "G"}, {120, "GG", "G"}},
       {"21M1D18M " + noG, "20M1D19M " + with_base(R, 35, 'A').substr(0, 20) + with_base(R, 35, 'A').substr(21)}},
      // noG carries the SNP's neighbour deletion; the complex allele makes
      // the same bases from the reference, which comes after it.
      {"the reference's duplicate replaces one held from an earlier haplotype",
       {{noG, "20M1D19M"}},
       {{110, "C", "T"}, {110, "CAACGTTGCGG", "TAACGTTGCG"}},
       {"11M1D28M " + with_base(noG, 10, 'T'), "40M " + snp10},
       false},
      {"an allele past a haplotype's end is not placed", {}, {{139, "TA", "T"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole vectors are compared, so the order of the added haplotypes is tested too.
    EXPECT_EQ(spliced(c.haplotypes, c.given, c.referenceFirst), c.want);
  }
}

}  // namespace
