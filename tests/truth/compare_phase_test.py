#!/usr/bin/env python3
"""The phasing comparator pins each figure (switches, flips, phased fraction,
N50) on hand-written truth and call sets, reads all three call formats the
same way, and judges tagged reads up to each block's orientation."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "truth"))
import compare_phase  # noqa: E402

HEAD = ("##fileformat=VCFv4.2\n##contig=<ID=c1,length=100000>\n##contig=<ID=c2,length=100000>\n"
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n")

# Ten heterozygous SNPs of c1 (1|0: the ALT on haplotype 0), every 1000
# bases from 1000, and what the truth holds besides: a homozygous SNP, an
# indel, a SNP outside the confident intervals and an unphased one.
TRUTH_SNPS = [(1000 * (i + 1), "A", "G") for i in range(10)]
TRUTH = HEAD + "".join("c1\t%d\t.\t%s\t%s\t50\tPASS\t.\tGT\t1|0\n" % s for s in TRUTH_SNPS) + (
    "c1\t10500\t.\tC\tT\t50\tPASS\t.\tGT\t1|1\n"
    "c1\t10600\t.\tCA\tC\t50\tPASS\t.\tGT\t0|1\n"
    "c1\t50000\t.\tC\tT\t50\tPASS\t.\tGT\t0|1\n"
    "c2\t500\t.\tC\tT\t50\tPASS\t.\tGT\t0/1\n")
BED = "c1\t0\t20000\nc2\t0\t1000\n"


def calls_vcf(orient, blocks, fmt="GT:PS"):
    """One record per truth SNP: orient[i] 0 keeps the truth's phase (1|0),
    1 turns it, None leaves it unphased; blocks[i] names its phase set."""
    lines = [HEAD.replace('Genotype">\n', 'Genotype">\n##FORMAT=<ID=PS,Number=1,Type=Integer,Description="PS">\n'
                          '##FORMAT=<ID=PGT,Number=1,Type=String,Description="PGT">\n'
                          '##FORMAT=<ID=PID,Number=1,Type=String,Description="PID">\n')]
    for (pos, ref, alt), o, b in zip(TRUTH_SNPS, orient, blocks):
        gt = "0/1" if o is None else ("1|0" if o == 0 else "0|1")
        if fmt == "GT:PS":
            lines.append("c1\t%d\t.\t%s\t%s\t50\tPASS\t.\tGT:PS\t%s:%s\n" % (pos, ref, alt, gt, b))
        else:
            pgt = "." if o is None else gt
            lines.append("c1\t%d\t.\t%s\t%s,<NON_REF>\t50\tPASS\t.\tGT:PGT:PID\t0/1:%s:%s\n"
                         % (pos, ref, alt, pgt, "%s_A_G" % b))
    return "".join(lines)


def calls_samtools(orient, blocks):
    """samtools phase text: a PS line per block, M1 lines (M1 chr PS pos
    allele0 allele1 ..., allele0 on haplotype 0) and EV lines for its SNPs,
    "//" after it."""
    out, last, start = [], None, 0
    for (pos, ref, alt), o, b in zip(TRUTH_SNPS, orient, blocks):
        if o is None:
            continue
        if b != last:
            if last is not None:
                out.append("//\n")
            out.append("PS\tc1\t%d\t%d\n" % (pos, pos))
            last, start = b, pos
        a0, a1 = (alt, ref) if o == 0 else (ref, alt)
        out.append("M1\tc1\t%d\t%d\t%s\t%s\t%d\t10\t0\t10\t0\n" % (start, pos, a0, a1, len(out)))
        out.append("EV\t0\tc1\t5\t40\t2M\t*\t0\t0\tAA\t*\tYP:i:1\n")
    out.append("//\n")
    return "".join(out)


class ComparePhaseTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.truth = self.write("truth.vcf", TRUTH)
        self.bed = self.write("conf.bed", BED)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def figures(self, fmt, text):
        truth = compare_phase.truth_snps(self.truth, self.bed)
        path = self.write("calls." + fmt, text)
        if fmt == "samtools":
            calls = compare_phase.calls_samtools(path)
        elif fmt == "pgt":
            calls = compare_phase.calls_vcf(path, "PGT", "PID")
        else:
            calls = compare_phase.calls_vcf(path, "GT", "PS")
        return compare_phase.score(truth, calls)

    def test_truth_keeps_heterozygous_snps_inside_the_intervals(self):
        truth = compare_phase.truth_snps(self.truth, self.bed)
        self.assertEqual(sorted(truth), [("c1", p) for p, _, _ in TRUTH_SNPS])
        self.assertEqual(truth[("c1", 1000)], ("G", "A"))

    def test_table(self):
        one = [1] * 10
        split = [1] * 5 + [2] * 5
        cases = [
            # name, orientations, blocks, (phased, pairs, switches, flips, blocks, n50)
            ("perfect", [0] * 10, one, (10, 9, 0, 0, 1, 9001)),
            ("whole block turned", [1] * 10, one, (10, 9, 0, 0, 1, 9001)),
            ("one switch", [0] * 4 + [1] * 6, one, (10, 9, 1, 0, 1, 9001)),
            ("one flip is two switches", [0, 0, 0, 1, 0, 0, 0, 0, 0, 0], one, (10, 9, 2, 1, 1, 9001)),
            ("an end turned is one switch, no flip", [1] + [0] * 9, one, (10, 9, 1, 0, 1, 9001)),
            # Each block takes its own orientation: no switch between blocks.
            ("two blocks", [0] * 5 + [1] * 5, split, (10, 8, 0, 0, 2, 4001)),
            ("two blocks of 4 and 6", [0] * 10, [1] * 4 + [2] * 6, (10, 8, 0, 0, 2, 5001)),
            ("singleton blocks do not count", [0] * 10, [1] * 8 + [2, 3], (8, 7, 0, 0, 1, 7001)),
            ("unphased records", [0, None, 0, 0, None, 0, 0, 0, 0, 0], one, (8, 7, 0, 0, 1, 9001)),
        ]
        for name, orient, blocks, want in cases:
            for fmt in ("vcf", "samtools", "pgt"):
                with self.subTest(name=name, fmt=fmt):
                    text = calls_samtools(orient, blocks) if fmt == "samtools" else calls_vcf(
                        orient, blocks, "GT:PS" if fmt == "vcf" else "PGT")
                    s = self.figures(fmt, text)
                    got = (s["phased"], s["pairs"], s["switches"], s["flips"], s["blocks"], s["n50"])
                    self.assertEqual(got, want)
                    self.assertAlmostEqual(s["phased_frac"], want[0] / 10)
                    self.assertAlmostEqual(s["switch_rate"], want[2] / want[1])

    def test_blocks_are_cut_at_reference_gaps(self):
        # N runs at 2500-2519 and at 7100-7108 (too short to count): the
        # block splits in two, and the switch across the gap is no error.
        seq = ["A"] * 12000
        seq[2499:2519] = ["N"] * 20
        seq[7099:7108] = ["N"] * 9
        ref = self.write("ref.fa", ">c1\n%s\n>c2\nACGT\n" % "".join(seq))
        gaps = compare_phase.reference_gaps(ref)
        self.assertEqual(gaps, {"c1": [2500], "c2": []})
        truth = compare_phase.truth_snps(self.truth, self.bed)
        calls = compare_phase.calls_vcf(self.write("c.vcf", calls_vcf([0, 0] + [1] * 8, [1] * 10)), "GT", "PS")
        s = compare_phase.score(truth, calls, gaps)
        self.assertEqual((s["pairs"], s["switches"], s["blocks"], s["n50"]), (8, 0, 2, 7001))
        s = compare_phase.score(truth, calls)
        self.assertEqual((s["pairs"], s["switches"], s["blocks"], s["n50"]), (9, 1, 1, 9001))

    def test_wrong_alleles_are_not_phased(self):
        text = calls_vcf([0] * 10, [1] * 10).replace("c1\t3000\t.\tA\tG", "c1\t3000\t.\tA\tT")
        s = self.figures("vcf", text)
        self.assertEqual((s["phased"], s["pairs"]), (9, 8))

    def test_n50_over_block_spans(self):
        self.assertEqual(compare_phase.n50([100, 50, 30, 20]), 100)
        self.assertEqual(compare_phase.n50([60, 50, 40, 30]), 50)
        self.assertEqual(compare_phase.n50([]), 0)

    def test_reads_agree_up_to_each_blocks_orientation(self):
        rows = []

        def read(name, ps, hp, flag=0):
            rows.append("%s\t%d\tc1\t1\t60\t4M\t*\t0\t0\tACGT\t????\tPS:i:%s\tHP:i:%s" % (name, flag, ps, hp))

        # Block 100: h1 reads on HP 1, one h2 read wrong. Block 900 turned.
        for i in range(5):
            read("h1_%d" % i, 100, 1)
            read("h2_%d" % i, 100, 2 if i else 1)
            read("h1_b%d" % i, 900, 2)
            read("h2_b%d" % i, 900, 1)
        read("h1_sec", 100, 2, flag=0x100)  # secondary: not counted
        read("x_1", 100, 2)  # no origin: not counted
        rows.append("h1_untagged\t0\tc1\t1\t60\t4M\t*\t0\t0\tACGT\t????")
        self.assertEqual(compare_phase.score_reads(rows), (20, 19))


if __name__ == "__main__":
    unittest.main()
