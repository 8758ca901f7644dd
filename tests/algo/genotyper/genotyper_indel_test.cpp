// Whole runs of the pileup genotyper for indels and given alleles: which
// CIGAR events become candidates, how the record's alleles are anchored,
// and how a given-alleles file is trimmed, typed and filtered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pileup_fixture.h"
#include "support/driver_in_child.h"
#include "support/sam_run_fixture.h"

namespace {

using pileup::ReadSpec;
using samrun::q;

const std::string kRef = samrun::bases(600, 23);
constexpr int kAnchor = 300;  // 0-based


// The sites a Genotyper run writes, as "POS REF ALT GT" lines.
std::string call(const std::string& ref, const std::vector<ReadSpec>& reads, std::vector<std::string> words,
                 const std::string& givenVcf = "") {
  TempDir dir;
  EXPECT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
  EXPECT_TRUE(samrun::write_bam(dir.file("in.bam"), pileup::sam_text(ref, reads)));
  if (!givenVcf.empty()) {
    write_file(dir.file("given.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=" + std::to_string(ref.size()) +
                                          ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + givenVcf);
    EXPECT_EQ(run_shell("bgzip -f " + q(dir.file("given.vcf")) + " && tabix -p vcf " + q(dir.file("given.vcf.gz")))
                  .status,
              0);
    words.insert(words.begin(), {"--given", dir.file("given.vcf.gz")});
  }
  std::vector<std::string> argv{"driver", "-t", "2", "-r", dir.file("ref.fa"), "-i", dir.file("in.bam"),
                                "--algo", "Genotyper"};
  argv.insert(argv.end(), words.begin(), words.end());
  argv.push_back(dir.file("out.vcf.gz"));
  ProcessResult r = driver_in_child(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  ProcessResult qr = run_shell("bcftools query -f '%POS %REF %ALT %QUAL[ %GT]\\n' " + q(dir.file("out.vcf.gz")));
  EXPECT_EQ(qr.status, 0) << qr.err;
  return qr.out;
}

std::vector<ReadSpec> deleting(int anchor, int length, int n) {
  std::vector<ReadSpec> out;
  for (int i = 0; i < n; ++i) {
    ReadSpec r;
    r.start = anchor - 20 - (i * 7) % 25;
    r.length = 60;
    r.delAt = anchor + 1;
    r.delLen = length;
    out.push_back(r);
  }
  return out;
}

std::vector<ReadSpec> inserting(int anchor, const std::string& bases, int n) {
  std::vector<ReadSpec> out;
  for (int i = 0; i < n; ++i) {
    ReadSpec r;
    r.start = anchor - 20 - (i * 5) % 25;
    r.length = 60;
    r.insAfter = anchor;
    r.ins = bases;
    out.push_back(r);
  }
  return out;
}

std::vector<ReadSpec> plain(int pos, int n) { return pileup::covering(pos, n, 0); }

std::vector<ReadSpec> join(std::vector<ReadSpec> a, const std::vector<ReadSpec>& b) {
  pileup::append(a, b);
  return a;
}

TEST(GenotyperIndel, CandidatesNeedFiveReadsAndAQuarterOfTheirSample) {
  const std::string del2 = kRef.substr(kAnchor, 3), anchor(1, kRef[kAnchor]);
  const std::string ins = std::string(1, pileup::other_base(kRef[kAnchor + 1], 2));
  struct Case {
    const char* name;
    std::vector<ReadSpec> reads;
    std::string expected;
  };
  const Case cases[] = {
      {"5 of 10 reads with one deletion", join(deleting(kAnchor, 2, 5), plain(kAnchor, 5)), "301 " + del2 + " " + anchor + " 209.73 0/1\n"},
      {"4 of 10 reads", join(deleting(kAnchor, 2, 4), plain(kAnchor, 6)), ""},
      {"5 of 25 reads", join(deleting(kAnchor, 2, 5), plain(kAnchor, 20)), ""},
      {"anchor below 80", join(deleting(70, 2, 6), plain(70, 4)), ""},
      {"anchor within 80 of the window end", join(deleting(530, 2, 6), plain(530, 4)), ""},
      {"a deletion and an insertion at one anchor",
       join(deleting(kAnchor, 1, 6), inserting(kAnchor, ins, 6)),
       "301 " + kRef.substr(kAnchor, 2) + " " + anchor + ins + kRef[kAnchor + 1] + "," + anchor + " 453.73 1/2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(kRef, c.reads, {"--var_type", "indel"}), c.expected);
  }
}

TEST(GenotyperGiven, GivenRecordsAreTrimmedTypedAndFiltered) {
  std::string ref = kRef;
  ref.replace(100, 3, "ACG");
  ref.replace(200, 3, "CAT");
  // Reads: a deletion of the C at 101, a G over the A at 201, and a plain
  // SNP at 251 that only a LowQual record names.
  std::vector<ReadSpec> reads = join(deleting(100, 1, 6), plain(100, 6));
  pileup::append(reads, pileup::covering(201, 6, 'G'));
  pileup::append(reads, plain(201, 6));
  pileup::append(reads, pileup::covering(251, 6, pileup::other_base(ref[251])));
  pileup::append(reads, plain(251, 6));
  // Lower-case given alleles are read as upper case; an IUPAC ALT has no
  // genotype row and leaves only a reference site.
  const char alt350 = pileup::other_base(ref[350]), alt450 = pileup::other_base(ref[450]);
  pileup::append(reads, pileup::covering(350, 6, alt350));
  pileup::append(reads, plain(350, 6));
  pileup::append(reads, pileup::covering(450, 6, alt450));
  pileup::append(reads, plain(450, 6));
  auto lower = [](char b) { return std::string(1, static_cast<char>(b - 'A' + 'a')); };
  const std::string given =
      "chr1\t101\t.\tACG\tAG\t.\t.\t.\n"
      "chr1\t201\t.\tCAT\tCGT\t.\tPASS\t.\n"
      "chr1\t252\t.\t" + std::string(1, ref[251]) + "\t" + std::string(1, pileup::other_base(ref[251])) + "\t.\tLowQual\t.\n"
      "chr1\t351\t.\t" + lower(ref[350]) + "\t" + lower(alt350) + "\t.\t.\t.\n"
      "chr1\t401\t.\t" + std::string(1, ref[400]) + "\t.\t.\t.\t.\n"
      "chr1\t451\t.\t" + std::string(1, ref[450]) + "\tR\t.\t.\t.\n";
  const std::string at351 = "351 " + std::string(1, ref[350]) + " " + alt350 + " 141.77 0/1\n";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string expected;
  };
  const Case cases[] = {
      {"both types", {"--var_type", "both"}, "101 AC A 199.73 0/1\n202 A G 141.77 0/1\n" + at351},
      {"a given indel is ignored when calling SNPs", {}, "202 A G 141.77 0/1\n" + at351},
      {"mode all writes the records without ALT",
       {"--var_type", "both", "--emit_mode", "all"},
       "101 AC A 199.73 0/1\n202 A G 141.77 0/1\n" + at351 + "401 " + std::string(1, ref[400]) + " . . ./.\n451 " +
           std::string(1, ref[450]) + " . . ./.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(ref, reads, c.words, given), c.expected);
  }
}

}  // namespace
