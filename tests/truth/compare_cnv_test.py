#!/usr/bin/env python3
"""The copy-number comparator's segment-mean and minor-fraction shares on a
hand-worked panel: the planted ratio after purity and centring, the 0.2
margin, a called segment that spills one target over a planted breakpoint,
and cnvkit's segments with their allele fractions scored on the same rule."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "truth"))
import compare_cnv  # noqa: E402

# Twelve 100-base targets, one every 1000 bases of c1.
TARGETS = [("c1", 1000 * i, 1000 * i + 100) for i in range(12)]
ACNV_HEADER = "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\tMAF_Post_Mode\n"
CNS_HEADER = "chromosome\tstart\tend\tgene\tlog2\tbaf\tcn\tcn1\tcn2\tdepth\tprobes\tweight\n"


def truth_of(runs):
    """Truth rows from (first target, last target, total, minor) runs."""
    return [("c1", TARGETS[a][1], TARGETS[b][2], total, minor) for a, b, total, minor in runs]


def acnv(rows):
    """TNcnv's segment file from (first target, last target, mean, MAF) rows:
    each segment from its first target's start to its last target's end."""
    return ACNV_HEADER + "".join("T\tc1\t%d\t%d\t1\t1\t%r\t%r\n" % (TARGETS[a][1], TARGETS[b][2], m, f)
                                 for a, b, m, f in rows)


def cns(rows):
    """cnvkit's call file with the VCF's columns for the same rows, the BAF
    written unfolded where it is given above 1/2."""
    out = CNS_HEADER
    for a, b, m, baf in rows:
        cn = compare_cnv.cnvkit_copies(m)
        cn2 = compare_cnv.minor_copies(cn, min(baf, 1 - baf))
        out += "c1\t%d\t%d\t-\t%r\t%r\t%d\t%d\t%d\t100\t3\t1\n" % (TARGETS[a][1], TARGETS[b][2], m, baf, cn,
                                                                  cn - cn2, cn2)
    return out


class SegmentShares(unittest.TestCase):
    def score(self, truth, text, fmt, purity=0.8):
        with tempfile.NamedTemporaryFile("w", suffix="." + fmt, delete=False) as f:
            f.write(text)
        try:
            calls = compare_cnv.read_calls(f.name, fmt)
        finally:
            os.unlink(f.name)
        out = compare_cnv.allele_scores(TARGETS, truth, calls, purity)
        return out["cr_within"], out["loh_maf"], out["balanced_maf"]

    def test_shares_by_hand(self):
        # Six balanced neutral targets, a gain of one copy (3, minor 1) on
        # three and copy-neutral LOH on three: at purity 0.8 the gain is
        # log2((0.8 * 3 + 0.2 * 2) / 2) = 0.4854 and the median target is
        # neutral, so nothing is taken off.
        truth = truth_of([(0, 5, 2, 1), (6, 8, 3, 1), (9, 11, 2, 0)])
        cases = [
            ("every segment right", [(0, 5, 0.1, 0.45), (6, 8, 0.3, 0.36), (9, 11, -0.05, 0.1)], (1, 1, 1)),
            ("the gain 0.2054 short", [(0, 5, 0.1, 0.45), (6, 8, 0.28, 0.36), (9, 11, -0.05, 0.1)], (2 / 3, 1, 1)),
            ("LOH fraction at the bound", [(0, 5, 0.1, 0.45), (6, 8, 0.3, 0.36), (9, 11, -0.05, 0.25)],
             (1, 0, 1)),
            ("balanced fraction at the bound", [(0, 5, 0.1, 0.4), (6, 8, 0.3, 0.36), (9, 11, -0.05, 0.1)],
             (1, 1, 0)),
            # The neutral call runs one target into the gain: the gain is
            # covered by a segment 0.3854 off, the neutral one only by its own.
            ("one target over the breakpoint", [(0, 6, 0.1, 0.45), (7, 8, 0.3, 0.36), (9, 11, -0.05, 0.1)],
             (2 / 3, 1, 1)),
            # The gain and the LOH run merged: the mean still suits the
            # copy-neutral LOH, the mixed fraction suits neither.
            ("gain and LOH merged", [(0, 5, 0.1, 0.45), (6, 11, 0.1, 0.3)], (2 / 3, 0, 1)),
        ]
        for name, rows, want in cases:
            for fmt, text in (("acnv", acnv(rows)), ("cns", cns(rows))):
                with self.subTest(name, format=fmt):
                    for got, expect in zip(self.score(truth, text, fmt), want):
                        self.assertAlmostEqual(got, expect)

    def test_centred_on_the_median_target(self):
        # Seven of twelve targets gained: the median planted ratio is the
        # gain's 0.4854, so the neutral run is expected at -0.4854 and the
        # gain at 0, as a tangent table centred on its median shows them.
        truth = truth_of([(0, 4, 2, 1), (5, 11, 3, 1)])
        for rows, want in (([(0, 4, -0.4, 0.45), (5, 11, 0.05, 0.36)], 1),
                           ([(0, 4, 0.0, 0.45), (5, 11, 0.4854, 0.36)], 0)):
            with self.subTest(rows=rows):
                self.assertAlmostEqual(self.score(truth, acnv(rows), "acnv")[0], want)

    def test_cnvkit_without_allele_fractions_has_no_shares(self):
        text = "chromosome\tstart\tend\tgene\tlog2\tcn\tcn1\tcn2\n" + \
               "c1\t0\t11100\t-\t0.0\t2\t1\t1\n"
        with tempfile.NamedTemporaryFile("w", suffix=".cns", delete=False) as f:
            f.write(text)
        try:
            calls = compare_cnv.read_calls(f.name, "cns")
        finally:
            os.unlink(f.name)
        out = compare_cnv.allele_scores(TARGETS, truth_of([(0, 11, 2, 1)]), calls, 0.8)
        self.assertNotIn("cr_within", out)
        self.assertIn("loh", out)


if __name__ == "__main__":
    unittest.main()
