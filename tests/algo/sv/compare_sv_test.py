#!/usr/bin/env python3
"""The SV comparator on hand-written truth and call sets: breakend pairs
that join the ends of a planted deletion, duplication or inversion with
that SV's sides count for its type (once per SV), while wrong sides, a
germline SV's junction and unrelated pairs stay false breakends."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "..", "..", "scripts", "truth", "compare_sv.py")

HEAD = ("##fileformat=VCFv4.2\n##contig=<ID=c1,length=200000>\n##contig=<ID=c2,length=200000>\n"
        '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="t">\n'
        '##INFO=<ID=END,Number=1,Type=Integer,Description="e">\n'
        '##INFO=<ID=MATEID,Number=1,Type=String,Description="m">\n'
        '##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description="s">\n'
        '##INFO=<ID=GERMLINE,Number=0,Type=Flag,Description="g">\n'
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")

TRUTH = HEAD + (
    "c1\t10000\tdel\tA\t<DEL>\t.\tPASS\tSVTYPE=DEL;END=12000;SOMATIC\n"
    "c1\t30000\tdup\tA\t<DUP>\t.\tPASS\tSVTYPE=DUP;END=33000;SOMATIC\n"
    "c1\t50000\tinv\tA\t<INV>\t.\tPASS\tSVTYPE=INV;END=54000;SOMATIC\n"
    "c1\t70000\tgdel\tA\t<DEL>\t.\tPASS\tSVTYPE=DEL;END=72000;GERMLINE\n"
    "c1\t90000\ttra_1\tA\tA[c2:5000[\t.\tPASS\tSVTYPE=BND;MATEID=tra_2;SOMATIC\n"
    "c2\t5000\ttra_2\tA\t]c1:90000]A\t.\tPASS\tSVTYPE=BND;MATEID=tra_1;SOMATIC\n")


def pair(n, c1, p1, c2, p2, alt1, alt2, filt="PASS"):
    return ("%s\t%d\tb%d\tA\t%s\t30\t%s\tSVTYPE=BND;MATEID=b%d\n" % (c1, p1, n, alt1, filt, n + 1) +
            "%s\t%d\tb%d\tA\t%s\t30\t%s\tSVTYPE=BND;MATEID=b%d\n" % (c2, p2, n + 1, alt2, filt, n))


class AdjacencyScoring(unittest.TestCase):
    def score(self, body):
        with tempfile.TemporaryDirectory() as d:
            truth, calls = os.path.join(d, "truth.vcf"), os.path.join(d, "calls.vcf")
            open(truth, "w").write(TRUTH)
            open(calls, "w").write(HEAD + body)
            out = subprocess.run([sys.executable, COMPARE, "--truth", truth, "--calls", calls],
                                 capture_output=True, text=True, check=True).stdout
        return {f[1]: tuple(int(x) for x in f[2:5]) for f in (line.split("\t") for line in out.splitlines())}

    def test_adjacencies_by_type_and_side(self):
        # (what the pairs are, call body, expected TP/FP/FN per type)
        cases = [
            ("deletion junction, base before kept left",
             pair(1, "c1", 10002, "c1", 12003, "A[c1:12003[", "]c1:10002]A"),
             {"DEL": (1, 0, 0), "BND": (0, 0, 1)}),
            ("deletion ends with the sides turned: not the deletion",
             pair(1, "c1", 10002, "c1", 12003, "]c1:12003]A", "A[c1:10002["),
             {"DEL": (0, 0, 1), "BND": (0, 1, 1)}),
            ("duplication: its end joined back to its start",
             pair(1, "c1", 30001, "c1", 33000, "]c1:33000]A", "A[c1:30001["),
             {"DUP": (1, 0, 0), "BND": (0, 0, 1)}),
            ("both inversion junctions: one inversion, the second neither way",
             pair(1, "c1", 50000, "c1", 54000, "A]c1:54000]", "A]c1:50000]") +
             pair(3, "c1", 50001, "c1", 54001, "[c1:54001[A", "[c1:50001[A"),
             {"INV": (1, 0, 0), "BND": (0, 0, 1)}),
            ("germline deletion junction stays false",
             pair(1, "c1", 70000, "c1", 72001, "A[c1:72001[", "]c1:70000]A"),
             {"DEL": (0, 0, 1), "BND": (0, 1, 1)}),
            ("translocation matched as a breakend, filtered pair left out",
             pair(1, "c1", 90000, "c2", 5000, "A[c2:5000[", "]c1:90000]A") +
             pair(3, "c1", 10000, "c1", 12001, "A[c1:12001[", "]c1:10000]A", filt="q30"),
             {"DEL": (0, 0, 1), "BND": (1, 0, 0)}),
        ]
        for name, body, want in cases:
            with self.subTest(name):
                got = self.score(body)
                for kind, row in want.items():
                    self.assertEqual(got[kind], row, kind)

    def test_truth_finds_all_of_itself(self):
        got = self.score(TRUTH.split("#CHROM")[1].split("\n", 1)[1])
        for kind in ("DEL", "DUP", "INV", "BND"):
            self.assertEqual(got[kind][2], 0, kind)


if __name__ == "__main__":
    unittest.main()
