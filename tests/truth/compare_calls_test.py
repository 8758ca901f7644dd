#!/usr/bin/env python3
"""The truth comparator counts the same change written differently once, and
misses, extras, filtered calls and genotype errors where they are."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "truth"))
import compare_calls  # noqa: E402

# 1-based: 1-10 random, 11-18 a run of eight A, then random again (19 C,
# 20 G, 21 T, 22 A, 23 C; 40 G; 45 A).
REF = "GATTCGCATG" + "AAAAAAAA" + "CGTACGGTCA" + "TTGACCATGC" + "GGCATTACGA" + "CATCAGGTAC"


def vcf(records, sample="s1", extra_header=""):
    head = ("##fileformat=VCFv4.2\n##contig=<ID=c1,length=%d>\n"
            '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
            '##FILTER=<ID=LowQual,Description="low">\n%s'
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n") % (len(REF), extra_header, sample)
    return head + "".join("c1\t%d\t.\t%s\t%s\t50\t%s\t.\tGT\t%s\n" % r for r in records)


class Fixture(unittest.TestCase):
    """A reference of REF beside the VCFs a test writes."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.ref = os.path.join(self.dir, "ref.fa")
        with open(self.ref, "w") as f:
            f.write(">c1\n%s\n" % REF)
        subprocess.run(["samtools", "faidx", self.ref], check=True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class CompareCallsTest(Fixture):
    def score(self, truth, calls, bed=None):
        return compare_calls.score(self.write("t.vcf", vcf(truth)), self.write("c.vcf", vcf(calls)), self.ref,
                                   self.write("r.bed", bed) if bed else None)

    def test_table(self):
        # (name, truth records, call records, expected SNP (TP, FP, FN, GT), INDEL (TP, FP, FN, GT))
        cases = [
            ("identical snp", [(3, "T", "C", "0|1")], [(3, "T", "C", "0/1")], (1, 0, 0, 1.0), (0, 0, 0, 1.0)),
            ("snp with wrong genotype", [(3, "T", "C", "1|1")], [(3, "T", "C", "0/1")], (1, 0, 0, 0.0), (0, 0, 0, 1.0)),
            ("missed and extra snp", [(3, "T", "C", "0|1")], [(4, "T", "G", "0/1")], (0, 1, 1, 1.0), (0, 0, 0, 1.0)),
            # A deletion of one A of the homopolymer, written at its right end
            # by the caller: left-aligned, it is the truth's.
            ("shifted deletion", [(10, "GA", "G", "0|1")], [(17, "AA", "A", "0/1")], (0, 0, 0, 1.0), (1, 0, 0, 1.0)),
            ("shifted insertion", [(10, "G", "GA", "1|1")], [(18, "A", "AA", "1/1")], (0, 0, 0, 1.0), (1, 0, 0, 1.0)),
            # One two-base substitution written as two SNPs, and the reverse.
            ("mnp as snps", [(2, "AT", "CG", "0|1")], [(2, "A", "C", "0/1"), (3, "T", "G", "0/1")],
             (2, 0, 0, 1.0), (0, 0, 0, 1.0)),
            ("snps as mnp", [(2, "A", "C", "1|0"), (3, "T", "G", "1|0")], [(2, "AT", "CG", "0/1")],
             (2, 0, 0, 1.0), (0, 0, 0, 1.0)),
            # A multi-allelic site split, each alternate a copy.
            ("multi-allelic", [(3, "T", "C,G", "1|2")], [(3, "T", "G,C", "1/2")], (2, 0, 0, 1.0), (0, 0, 0, 1.0)),
            ("filtered and reference calls are no calls", [(3, "T", "C", "0|1")],
             [(3, "T", "C", "0/1"), (25, "G", "T", "0/0")], (1, 0, 0, 1.0), (0, 0, 0, 1.0)),
            # A complex allele for a deletion next to a SNP: found as a cluster.
            ("complex allele", [(19, "CG", "C", "1|1"), (22, "A", "T", "1|1")], [(19, "CGTAC", "CTTC", "1/1")],
             (1, 0, 0, 1.0), (1, 0, 0, 1.0)),
            # Both haplotypes lose two A of the run and carry another base
            # for the C after it. The alternates overlap, so they fit on one
            # sequence only per haplotype: found when the two haplotypes the
            # genotypes spell out are the truth's, in either orientation.
            ("deletion and two-allele snp as overlapping alleles",
             [(10, "GAA", "G", "1|1"), (19, "C", "T,G", "1|2")], [(17, "AAC", "G,T", "1/2")],
             (2, 0, 0, 1.0), (1, 0, 0, 1.0)),
            ("overlapping alleles on the wrong haplotypes",
             [(10, "GAA", "G", "1|1"), (19, "C", "T,G", "1|2")], [(17, "AAC", "T", "1/1")],
             (0, 0, 2, 1.0), (0, 1, 1, 1.0)),
            # One haplotype's deletion written with that haplotype's SNP; the
            # other haplotype's copy of the deletion is a plain match.
            # (so its genotype counts as wrong where it matches).
            ("deletion split over a matched copy",
             [(10, "GAA", "G", "1|1"), (19, "C", "T", "0|1")], [(10, "GAA", "G", "0/1"), (17, "AAC", "T", "1/0")],
             (1, 0, 0, 1.0), (1, 0, 0, 0.0)),
            ("deletion split over a matched copy, on both haplotypes",
             [(10, "GAA", "G", "1|1"), (19, "C", "T", "0|1")], [(10, "GAA", "G", "0/1"), (17, "AAC", "T", "1/1")],
             (0, 0, 1, 1.0), (1, 1, 0, 0.0)),
        ]
        for name, truth, calls, snp, indel in cases:
            with self.subTest(name):
                r = self.score([(p, a, b, "PASS", g) for p, a, b, g in truth],
                               [(p, a, b, "PASS", g) for p, a, b, g in calls])
                for t, want in (("SNP", snp), ("INDEL", indel)):
                    got = (r[t]["TP"], r[t]["FP"], r[t]["FN"], r[t]["GT_concordance"])
                    self.assertEqual(got, want, t)

    def test_filtered_call_is_a_miss(self):
        r = compare_calls.score(self.write("t.vcf", vcf([(3, "T", "C", "PASS", "0|1")])),
                                self.write("c.vcf", vcf([(3, "T", "C", "LowQual", "0/1")])), self.ref)
        self.assertEqual((r["SNP"]["TP"], r["SNP"]["FN"], r["SNP"]["FP"]), (0, 1, 0))

    def test_outside_confident_regions_ignored(self):
        r = self.score([(3, "T", "C", "PASS", "0|1"), (40, "G", "A", "PASS", "0|1")],
                       [(40, "G", "A", "PASS", "0/1"), (45, "A", "T", "PASS", "0/1")], bed="c1\t30\t60\n")
        self.assertEqual((r["SNP"]["TP"], r["SNP"]["FP"], r["SNP"]["FN"]), (1, 1, 0))

    def test_wrong_reference_allele_is_an_error(self):
        with self.assertRaises(SystemExit):
            self.score([(3, "T", "C", "PASS", "0|1")], [(3, "G", "C", "PASS", "0/1")])


def sites(records):
    """A somatic VCF without samples: records (pos, ref, alt, filter, info)."""
    head = ("##fileformat=VCFv4.2\n##contig=<ID=c1,length=%d>\n"
            '##INFO=<ID=AF,Number=A,Type=Float,Description="fraction">\n'
            '##FILTER=<ID=LowQual,Description="low">\n'
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n") % len(REF)
    return head + "".join("c1\t%d\t.\t%s\t%s\t.\t%s\t%s\n" % r for r in records)


class SomaticCompareTest(Fixture):
    TRUTH = [(3, "T", "C", "PASS", "AF=0.05"), (10, "GA", "G", "PASS", "AF=0.15"), (25, "G", "T", ".", "AF=0.45"),
             (40, "G", "A", "PASS", "AF=0.5")]
    GERMLINE = [(5, "C", "A", "PASS", "0|1"), (30, "T", "G,C", "PASS", "1|2"), (44, "TA", "CG", "PASS", "1|1")]

    def somatic(self, calls, germline=None):
        return compare_calls.score_somatic(self.write("t.vcf", sites(self.TRUTH)), calls, self.ref,
                                           germline_vcf=germline)

    def counts(self, r):
        return {t: (r[t]["TP"], r[t]["FP"], r[t]["FN"], r[t]["germline_hits"]) for t in ("SNV", "INDEL")}

    def test_truth_against_itself_is_perfect(self):
        r = self.somatic(self.write("c.vcf", sites(self.TRUTH)))
        self.assertEqual(self.counts(r), {"SNV": (3, 0, 0, 0), "INDEL": (1, 0, 0, 0)})
        self.assertEqual((r["SNV"]["F1"], r["INDEL"]["F1"]), (1.0, 1.0))
        self.assertEqual({b: v["total"] for b, v in r["SNV"]["recall_by_af"].items()}, {"0.05-0.1": 1, "0.2-0.5": 2})

    def test_germline_truth_as_calls_are_germline_hits(self):
        germline = self.write("g.vcf", vcf(self.GERMLINE))
        r = self.somatic(germline, germline)
        # the two-base substitution is cut into two SNVs, the two alternates split
        self.assertEqual(self.counts(r), {"SNV": (0, 5, 3, 5), "INDEL": (0, 0, 1, 0)})

    def test_calls_are_filtered_by_filter_not_genotype(self):
        calls = [(3, "T", "C", "LowQual", "AF=0.05"), (25, "G", "T", "PASS", "."), (40, "G", "A", ".", ".")]
        r = self.somatic(self.write("c.vcf", sites(calls)))
        self.assertEqual(self.counts(r)["SNV"], (2, 0, 1, 0))
        self.assertEqual(r["SNV"]["recall_by_af"]["0.05-0.1"]["recall"], 0.0)
        self.assertEqual(r["SNV"]["recall_by_af"]["0.2-0.5"]["recall"], 1.0)

    def test_indel_written_elsewhere_in_its_repeat_matches(self):
        # The truth deletes one A of the run at its left end; the call at its right.
        r = self.somatic(self.write("c.vcf", sites([(17, "AA", "A", "PASS", "AF=0.2")])))
        self.assertEqual(self.counts(r)["INDEL"], (1, 0, 0, 0))
        self.assertEqual(r["INDEL"]["recall_by_af"], {"0.1-0.2": {"TP": 1, "total": 1, "recall": 1.0}})

    def test_germline_indel_elsewhere_in_its_repeat_is_a_germline_hit(self):
        germline = self.write("g.vcf", vcf([(10, "G", "GA", "PASS", "0|1")]))
        r = self.somatic(self.write("c.vcf", sites([(18, "A", "AA", "PASS", ".")])), germline)
        self.assertEqual(self.counts(r)["INDEL"], (0, 1, 1, 1))


if __name__ == "__main__":
    unittest.main()
