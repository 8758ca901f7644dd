#!/usr/bin/env python3
"""The labeller gives each call the true copies of its first ALT as
compare_calls.py judges the alleles, and writes the same decisions as a
two-sample BD file."""
import gzip
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare_calls_test import Fixture, vcf  # noqa: E402

SCRIPT = os.path.join(HERE, "..", "..", "scripts", "truth", "label_calls.py")


def data_lines(path):
    with gzip.open(path, "rt") as f:
        return [l.rstrip("\n").split("\t") for l in f if not l.startswith("#")]


class LabelCallsTest(Fixture):
    def label(self, truth, calls):
        t, c = self.write("t.vcf", vcf(truth)), self.write("c.vcf", vcf(calls))
        lab, bd = os.path.join(self.dir, "l.vcf.gz"), os.path.join(self.dir, "bd.vcf.gz")
        subprocess.run([sys.executable, SCRIPT, "--truth", t, "--calls", c, "--ref", self.ref, "--label", lab,
                        "--bd", bd], check=True)
        self.assertTrue(os.path.exists(lab + ".tbi") and os.path.exists(bd + ".tbi"))
        with gzip.open(lab, "rt") as f:
            self.assertIn('##INFO=<ID=LABEL,Number=1,Type=Integer', f.read())
        labels = [next((x[6:] for x in f[7].split(";") if x.startswith("LABEL=")), None) for f in data_lines(lab)]
        decisions = [(f[1], f[3], f[4], f[9], f[10]) for f in data_lines(bd)]
        return labels, decisions

    def test_table(self):
        # (name, truth, calls, LABEL per call, BD (TRUTH, QUERY) per call)
        cases = [
            ("true het", [(3, "T", "C", ".", "0|1")], [(3, "T", "C", ".", "0/1")], ["1"], [(".:.", "0/1:TP")]),
            ("het called hom", [(3, "T", "C", ".", "0|1")], [(3, "T", "C", ".", "1/1")], ["1"],
             [("0/1:.", "1/1:FP")]),
            ("false call", [(3, "T", "C", ".", "0|1")], [(4, "T", "G", ".", "0/1")], ["0"], [("0/0:.", "0/1:FP")]),
            # Written at the right end of the run, left-aligned it is the truth's.
            ("shifted deletion", [(10, "GA", "G", ".", "1|1")], [(17, "AA", "A", ".", "1/1")], ["2"],
             [(".:.", "1/1:TP")]),
            # Both ALTs true, or only the second: the first ALT's copies.
            ("two alts", [(3, "T", "C", ".", "1|0"), (3, "T", "G", ".", "0|1")], [(3, "T", "C,G", ".", "1/2")],
             ["3"], [(".:.", "1/2:TP")]),
            ("second alt only", [(3, "T", "G", ".", "1|1")], [(3, "T", "C,G", ".", "1/2")], ["0"],
             [("2/2:.", "1/2:FP")]),
            # Filtered calls are no calls: no label, a "." decision.
            ("filtered", [(3, "T", "C", ".", "0|1")], [(3, "T", "C", "LowQual", "0/1")], [None], [(".:.", "0/1:.")]),
            ("mnp as snps", [(2, "AT", "CG", ".", "0|1")], [(2, "AT", "CG", ".", "0/1")], ["1"],
             [(".:.", "0/1:TP")]),
        ]
        for name, truth, calls, labels, decisions in cases:
            with self.subTest(name):
                got_labels, got = self.label(truth, calls)
                self.assertEqual(got_labels, labels)
                self.assertEqual([(d[3], d[4]) for d in got], decisions)
                self.assertEqual([(d[0], d[1], d[2]) for d in got], [(str(c[0]), c[1], c[2]) for c in calls])


if __name__ == "__main__":
    unittest.main()
