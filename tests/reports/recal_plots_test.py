#!/usr/bin/env python3
"""The recalibration plot script draws a PDF and a PNG from the plot file that
QualCal --plot writes on the bundled example, and refuses a damaged plot
file with one line naming the file and the fault, status 1 and no output.

    recal_plots_test.py DRIVER
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_fixtures as fx  # noqa: E402

fx.use_debian_python()

DRIVER = None
SCRIPT = os.path.join(fx.PLUGIN, "multiqc_quillmar", "recal_plots.py")


def plot(path, prefix):
    return subprocess.run([fx.DEBIAN_PYTHON, SCRIPT, path, prefix], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)


class RecalPlotsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        work = cls.tmp.name
        reads = os.path.join(fx.EXAMPLES, "reads.bam")
        fx.example_calls(DRIVER, work)
        # A table, a second table over the recalibrated qualities, and the
        # plot file of both.
        fx.driver(DRIVER, work, "--algo", "QualCal", "-k", "calls.vcf.gz", "before.table", reads=reads)
        fx.driver(DRIVER, work, "-q", "before.table", "--algo", "QualCal", "-k", "calls.vcf.gz", "after.table",
                  reads=reads)
        fx.driver(DRIVER, work, "--algo", "QualCal", "--plot", "--before", "before.table", "--after", "after.table",
                  "plot.csv", reference=False)
        cls.plot_file = os.path.join(work, "plot.csv")
        with open(cls.plot_file) as f:
            cls.text = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_draws_pdf_and_png(self):
        prefix = os.path.join(self.tmp.name, "recal")
        done = plot(self.plot_file, prefix)
        self.assertEqual(done.returncode, 0, done.stderr)
        for path, magic in ((prefix + ".pdf", b"%PDF"), (prefix + ".png", b"\x89PNG\r\n\x1a\n")):
            with open(path, "rb") as f:
                head = f.read(8)
            self.assertTrue(head.startswith(magic), path)
            self.assertGreater(os.path.getsize(path), 10000, path)

    def test_damaged_files_are_refused(self):
        lines = self.text.split("\n")
        header, first, rest = lines[0], lines[1], "\n".join(lines[2:])
        fields = first.split(",")

        def row(i, value):
            return ",".join(fields[:i] + [value] + fields[i + 1:])

        cases = [
            ("empty file", "", "the file is empty"),
            ("header only", header + "\n", "holds its header and no rows"),
            ("other header", header.replace("ReadGroup", "Group") + "\n" + first + "\n", "line 1 is not"),
            ("cut short", self.text[:-len(rest) // 2], "is cut short"),
            ("field missing", header + "\n" + ",".join(fields[:-1]) + "\n", "line 2 has 9 comma-separated fields"),
            ("field added", header + "\n" + first + ",x\n", "line 2 has 11 comma-separated fields"),
            ("observations not a number", header + "\n" + row(4, "many") + "\n", "line 2: a number field is not"),
            ("quality not finite", header + "\n" + row(6, "nan") + "\n", "line 2: a number field is out of range"),
            ("unknown covariate", header + "\n" + row(2, "Lane") + "\n", "line 2: unknown covariate 'Lane'"),
            ("unknown event", header + "\n" + row(3, "Base Swap") + "\n", "line 2: unknown event type"),
            ("unknown label", header + "\n" + row(9, "Later") + "\n", "line 2: unknown table label 'Later'"),
            ("blank line", header + "\n\n" + first + "\n", "line 2 has 1 comma-separated fields"),
            ("not text", "\x00\xff\xfe", "cannot read it"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                path = os.path.join(self.tmp.name, "damaged.csv")
                with open(path, "w", encoding="latin-1") as f:
                    f.write(text)
                prefix = os.path.join(self.tmp.name, "damaged")
                done = plot(path, prefix)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                self.assertTrue(done.stderr.startswith("recal_plots: %s: " % path), done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(prefix + ".pdf") or os.path.exists(prefix + ".png"))

    def test_missing_file_is_named(self):
        path = os.path.join(self.tmp.name, "absent.csv")
        done = plot(path, os.path.join(self.tmp.name, "absent"))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "recal_plots: %s: cannot read it: No such file or directory\n" % path)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: recal_plots_test.py DRIVER [unittest options]")
    DRIVER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
