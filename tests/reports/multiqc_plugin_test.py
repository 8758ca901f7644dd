#!/usr/bin/env python3
"""MultiQC, with the plugin installed from this checkout, reads every metrics
file the driver writes on the bundled example: each file is one sample in
multiqc_data/multiqc_sources.txt, and the general statistics hold the
files' own numbers. A copy of the example split into two libraries gives
per-library rows, and damaged files (a cut row, a missing PAIR row, a
fraction out of its range) are reported and left out.

    multiqc_plugin_test.py DRIVER
"""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_fixtures as fx  # noqa: E402

fx.use_debian_python()

DRIVER = None

# The metrics files of the run on the example, by the sample MultiQC should
# name them after: the reads input ("dedup.bam" for the metrics, the
# example's "reads.bam" for Dedup), the VCF for CollectVCMetrics, and the
# output prefix for the CoverageMetrics summaries, which have no command line.
EXAMPLE_FILES = {
    "aln.txt": "dedup", "is.txt": "dedup", "wgs.txt": "dedup", "gc.txt": "dedup", "gc_summary.txt": "dedup",
    "mq.txt": "dedup", "qd.txt": "dedup", "bd.txt": "dedup", "qy.txt": "dedup", "hs.txt": "dedup",
    "art.pre_adapter_detail_metrics": "dedup", "art.pre_adapter_summary_metrics": "dedup",
    "art.bait_bias_detail_metrics": "dedup", "art.bait_bias_summary_metrics": "dedup",
    "art.error_summary_metrics": "dedup", "art.oxog_metrics": "dedup",
    "cov.sample_summary": "cov", "cov.sample_cumulative_coverage_proportions": "cov",
    "dedup_metrics.txt": "reads",
    "vc.variant_calling_summary_metrics": "calls", "vc.variant_calling_detail_metrics": "calls",
}
TWO_LIBRARY_FILES = {
    "two_libs.dedup_metrics.txt": "two_libs", "two_libs.gc.txt": "two_libs", "two_libs.gc_summary.txt": "two_libs",
    "cov2.library_summary": "cov2", "art2.pre_adapter_summary_metrics": "two_libs",
}

# The damaged files setUpClass writes, with the reason MultiQC's log gives
# for leaving each out (a regular expression).
DAMAGED = {
    "cut_aln.txt": r"line 5 has \d+ fields under a title of 22",
    "no_pair_aln.txt": r"its alignment summary has a FIRST_OF_PAIR row but no PAIR row",
    "negative_dedup_metrics.txt": r"duplicate metrics: PERCENT_DUPLICATION is -7, outside \[0, 1\]",
}


def table(path, first_column):
    """The rows of a metrics file's section whose title starts with
    `first_column`, as dicts of text."""
    with open(path) as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.split("\t")[0] == first_column)
    title = lines[start].rstrip("\t").split("\t")
    rows = []
    for line in lines[start + 1:]:
        if not line:
            break
        rows.append(dict(zip(title, line.rstrip("\t").split("\t"))))
    return rows


def tsv(path):
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


def split_libraries(bam, out):
    """The example's reads with every other template (by name) moved to a
    read group of a second library."""
    sam = fx.run(["samtools", "view", "-h", bam]).split("\n")
    text = []
    for line in sam:
        if line.startswith("@RG"):
            text += [line, line.replace("ID:rg1", "ID:rg2").replace("LB:lib1", "LB:lib2")]
        elif line.startswith("@") or not line:
            text.append(line)
        else:
            name = line.split("\t", 1)[0]
            text.append(line.replace("RG:Z:rg1", "RG:Z:rg2") if zlib.crc32(name.encode()) % 2 else line)
    subprocess.run(["samtools", "view", "-b", "-o", out, "-"], input="\n".join(text), text=True, check=True)
    fx.run(["samtools", "index", out])


class MultiqcPluginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        work = cls.tmp.name
        cls.metrics = metrics = os.path.join(work, "metrics")
        os.mkdir(metrics)
        reads = os.path.join(fx.EXAMPLES, "reads.bam")
        fx.driver(DRIVER, metrics, "--algo", "LocusCollector", "score.txt.gz", reads=reads)
        fx.driver(DRIVER, metrics, "--algo", "Dedup", "--score_info", "score.txt.gz", "--metrics",
                  "dedup_metrics.txt", "dedup.bam", reads=reads)
        with open(os.path.join(metrics, "targets.bed"), "w") as f:
            f.write("chr1\t1000\t3000\nchr1\t10000\t12000\nchr2\t5000\t9000\n")
        fx.driver(DRIVER, metrics, "--algo", "AlignmentStat", "aln.txt", "--algo", "InsertSizeMetricAlgo", "is.txt",
                  "--algo", "WgsMetricsAlgo", "wgs.txt", "--algo", "GCBias", "--summary", "gc_summary.txt", "gc.txt",
                  "--algo", "MeanQualityByCycle", "mq.txt", "--algo", "QualDistribution", "qd.txt",
                  "--algo", "BaseDistributionByCycle", "bd.txt", "--algo", "QualityYield", "qy.txt",
                  "--algo", "HsMetricAlgo", "--targets_list", "targets.bed", "--baits_list", "targets.bed", "hs.txt",
                  "--algo", "SequenceArtifactMetricsAlgo", "art", "--algo", "CoverageMetrics", "cov",
                  reads="dedup.bam")
        calls = fx.example_calls(DRIVER, metrics)
        # Every other call stands in for dbSNP, so that both the known and
        # the novel Ti/Tv are defined.
        vcf = fx.run(["bcftools", "view", calls]).split("\n")
        known = [l for l in vcf if l.startswith("#")] + [l for l in vcf if l and not l.startswith("#")][::2]
        with open(os.path.join(metrics, "known.vcf"), "w") as f:
            f.write("\n".join(known) + "\n")
        fx.run(["bgzip", "-f", os.path.join(metrics, "known.vcf")])
        fx.run(["tabix", "-p", "vcf", os.path.join(metrics, "known.vcf.gz")])
        fx.driver(DRIVER, metrics, "--algo", "CollectVCMetrics", "-v", "calls.vcf.gz", "-d", "known.vcf.gz", "vc")

        split_libraries(reads, os.path.join(metrics, "two_libs.bam"))
        fx.driver(DRIVER, metrics, "--algo", "LocusCollector", "two_libs.score.txt.gz", reads="two_libs.bam")
        fx.driver(DRIVER, metrics, "--algo", "Dedup", "--score_info", "two_libs.score.txt.gz", "--metrics",
                  "two_libs.dedup_metrics.txt", "two_libs.dedup.bam", reads="two_libs.bam")
        fx.driver(DRIVER, metrics, "--algo", "GCBias", "--accum_level", "ALL_READS,LIBRARY", "--summary",
                  "two_libs.gc_summary.txt", "two_libs.gc.txt", "--algo", "CoverageMetrics", "--partition", "library",
                  "--omit_base_output", "--omit_locus_stat", "--omit_interval_stat", "cov2",
                  "--algo", "SequenceArtifactMetricsAlgo", "art2", reads="two_libs.bam")
        # The other sequence-artifact files of the second run would only
        # repeat the first run's checks.
        for suffix in (".pre_adapter_detail_metrics", ".bait_bias_detail_metrics", ".bait_bias_summary_metrics",
                       ".error_summary_metrics", ".oxog_metrics"):
            os.remove(os.path.join(metrics, "art2" + suffix))

        # Damaged files (DAMAGED): an alignment summary cut in the middle of
        # a row, one cut before its PAIR row (its FIRST_OF_PAIR row would pass
        # for the sample's reads), and duplicate metrics with a fraction
        # out of its range.
        with open(os.path.join(metrics, "aln.txt")) as f:
            text = f.read()
        with open(os.path.join(metrics, "cut_aln.txt"), "w") as f:
            f.write(text[:text.index("\nPAIR\t") + 20])
        with open(os.path.join(metrics, "no_pair_aln.txt"), "w") as f:
            f.write(text[:text.index("\nSECOND_OF_PAIR\t") + 1])
        with open(os.path.join(metrics, "dedup_metrics.txt")) as f:
            lines = f.read().split("\n")
        title = next(i for i, line in enumerate(lines) if line.startswith("LIBRARY\t"))
        row = lines[title + 1].split("\t")
        row[lines[title].split("\t").index("PERCENT_DUPLICATION")] = "-7"
        lines[title + 1] = "\t".join(row)
        with open(os.path.join(metrics, "negative_dedup_metrics.txt"), "w") as f:
            f.write("\n".join(lines))

        # The plugin as the repository ships it, installed from a copy (pip
        # builds in the folder it installs from) into a folder of its own.
        site = os.path.join(work, "site")
        shutil.copytree(fx.PLUGIN, os.path.join(work, "plugin"), ignore=shutil.ignore_patterns("__pycache__"))
        fx.run([fx.DEBIAN_PYTHON, "-m", "pip", "install", "--quiet", "--no-deps", "--no-index", "--no-build-isolation",
                "--root-user-action=ignore", "--target", site, os.path.join(work, "plugin")])
        env = dict(os.environ, PYTHONPATH=site)
        cls.report = os.path.join(work, "report")
        cls.log = fx.run(["multiqc", "--module", "quillmar", "--no-ansi", "--outdir", cls.report, metrics], env=env)
        cls.data = os.path.join(cls.report, "multiqc_data")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_file_is_one_sample(self):
        sources = {}
        for row in tsv(os.path.join(self.data, "multiqc_sources.txt")):
            self.assertEqual(row["Module"], "Quillmar")
            sources.setdefault(os.path.basename(row["Source"]), []).append(row["Sample Name"])
        expected = dict(EXAMPLE_FILES, **TWO_LIBRARY_FILES)
        for name, sample in expected.items():
            with self.subTest(file=name):
                self.assertEqual(sources.get(name), [sample])
        # Nothing else is taken for a metrics file: not the BAMs, the calls,
        # the per-locus coverage, the coverage files the plugin does not
        # draw, nor the damaged file.
        self.assertEqual(sorted(set(sources) - set(expected)), [])

    def test_general_statistics_are_the_files_numbers(self):
        stats = {}
        for row in tsv(os.path.join(self.data, "multiqc_general_stats.txt")):
            stats[row["Sample"]] = {k.rsplit("-", 1)[-1]: v for k, v in row.items() if k != "Sample" and v != ""}
        m = self.metrics
        pair = next(r for r in table(os.path.join(m, "aln.txt"), "CATEGORY") if r["CATEGORY"] == "PAIR")
        wgs = table(os.path.join(m, "wgs.txt"), "GENOME_TERRITORY")[0]
        dup = table(os.path.join(m, "dedup_metrics.txt"), "LIBRARY")[0]
        insert = table(os.path.join(m, "is.txt"), "MEDIAN_INSERT_SIZE")[0]
        yield_ = table(os.path.join(m, "qy.txt"), "TOTAL_READS")[0]
        cases = [
            ("dedup", "total_reads", float(pair["TOTAL_READS"]), 1),
            ("dedup", "pct_aligned", float(pair["PCT_PF_READS_ALIGNED"]), 100),
            ("dedup", "mean_coverage", float(wgs["MEAN_COVERAGE"]), 1),
            ("dedup", "median_insert_size", float(insert["MEDIAN_INSERT_SIZE"]), 1),
            ("dedup", "pct_q30", float(yield_["Q30_BASES"]) / float(yield_["TOTAL_BASES"]), 100),
            ("reads", "pct_duplication", float(dup["PERCENT_DUPLICATION"]), 100),
        ]
        for sample, column, expected, scale in cases:
            with self.subTest(sample=sample, column=column):
                self.assertAlmostEqual(float(stats[sample][column]) / scale, expected, places=9)
        self.assertGreater(float(stats["dedup"]["total_reads"]), 0)

    def test_titv_is_the_call_sets(self):
        # bcftools counts the transitions and transversions of the PASS
        # biallelic SNPs, which is what CollectVCMetrics counts.
        out = fx.run(["bcftools", "stats", "-f", "PASS,.", os.path.join(self.metrics, "calls.vcf.gz")])
        ts, tv = next(line.split("\t")[2:4] for line in out.split("\n") if line.startswith("TSTV\t"))
        stats = {r["Sample"]: r for r in tsv(os.path.join(self.data, "multiqc_general_stats.txt"))}
        titv = next(v for k, v in stats["calls"].items() if k.endswith("-titv"))
        self.assertAlmostEqual(float(titv), int(ts) / int(tv), places=4)

    def test_libraries_are_rows_of_their_own(self):
        m = self.metrics
        dedup = {r["Sample"]: r for r in tsv(os.path.join(self.data, "multiqc_quillmar_dedup.txt"))}
        self.assertIn("two_libs (lib1)", dedup)
        self.assertIn("two_libs (lib2)", dedup)
        self.assertEqual(dedup["two_libs (lib2)"]["LIBRARY"], "lib2")
        # The sample's duplicate fraction is over both libraries: duplicate
        # reads of both over reads examined in both.
        rows = table(os.path.join(m, "two_libs.dedup_metrics.txt"), "LIBRARY")
        reads = sum(int(r["UNPAIRED_READS_EXAMINED"]) + 2 * int(r["READ_PAIRS_EXAMINED"]) for r in rows)
        dups = sum(int(r["UNPAIRED_READ_DUPLICATES"]) + 2 * int(r["READ_PAIR_DUPLICATES"]) for r in rows)
        stats = {r["Sample"]: r for r in tsv(os.path.join(self.data, "multiqc_general_stats.txt"))}
        pct = next(v for k, v in stats["two_libs"].items() if k.endswith("-pct_duplication"))
        self.assertAlmostEqual(float(pct), 100.0 * dups / reads, places=9)

        gc = {r["Sample"] for r in tsv(os.path.join(self.data, "multiqc_quillmar_gc_bias.txt"))}
        self.assertTrue({"two_libs", "two_libs (Library lib1)", "two_libs (Library lib2)"} <= gc, gc)
        coverage = {r["Sample"]: r for r in tsv(os.path.join(self.data, "multiqc_quillmar_coverage.txt"))}
        groups = [r["sample_id"] for r in table(os.path.join(m, "cov2.library_summary"), "sample_id")
                  if r["sample_id"] != "Total"]
        self.assertEqual(len(groups), 2)
        for group in groups:
            self.assertIn("cov2 (%s)" % group, coverage)
        artifacts = {r["Sample"] for r in tsv(os.path.join(self.data,
                                                           "multiqc_quillmar_artifact_pre_adapter_summary.txt"))}
        self.assertTrue({"two_libs (lib1)", "two_libs (lib2)"} <= artifacts, artifacts)

    def test_damage_anywhere_leaves_the_file_out(self):
        # The module, run in this process on one damaged file at a time,
        # leaves the file out (a warning) and never fails the whole report.
        # Each of the first lines and the last lines of each file is dropped,
        # cut in two, or given a word for one of its fields (of the first 60:
        # the wider coverage tables repeat one kind of column).
        sys.path.insert(0, fx.PLUGIN)
        import logging
        from multiqc.utils import config, report
        from multiqc_quillmar import hooks, quillmar
        logging.getLogger("multiqc").setLevel(logging.CRITICAL)
        config.data_dir = os.path.join(self.tmp.name, "in_process_data")
        os.makedirs(config.data_dir)
        damaged_dir = os.path.join(self.tmp.name, "damaged")
        os.makedirs(damaged_dir)
        for name in EXAMPLE_FILES:
            key = next(k for k, patterns in hooks.SEARCH_PATTERNS.items()
                       if report.search_file(patterns if isinstance(patterns, dict) else patterns[0],
                                             {"fn": name, "root": self.metrics}, k)
                       or any(report.search_file(p, {"fn": name, "root": self.metrics}, k) for p in
                              (patterns if isinstance(patterns, list) else [])))
            with open(os.path.join(self.metrics, name)) as f:
                lines = f.read().split("\n")
            picked = sorted(set(range(min(4, len(lines)))) | set(range(max(0, len(lines) - 2), len(lines))))
            for i in picked:
                line = lines[i]
                cells = line.split("\t")
                damages = [("dropped", lines[:i] + lines[i + 1:]), ("cut", lines[:i] + [line[:len(line) // 2]])]
                damages += [("word in field %d" % (j + 1),
                             lines[:i] + ["\t".join(cells[:j] + ["word"] + cells[j + 1:])] + lines[i + 1:])
                            for j in range(min(len(cells), 60))]
                for how, text in damages:
                    with open(os.path.join(damaged_dir, name), "w") as f:
                        f.write("\n".join(text))
                    report.init()
                    report.files = {k: [] for k in hooks.SEARCH_PATTERNS}
                    report.files[key] = [{"fn": name, "root": damaged_dir}]
                    try:
                        quillmar.MultiqcModule()
                    except UserWarning:
                        pass  # nothing left to report
                    except Exception as e:  # noqa: BLE001
                        self.fail("%s, line %d %s: %s: %s" % (name, i + 1, how, type(e).__name__, e))
            os.remove(os.path.join(damaged_dir, name))

    def test_damaged_file_is_named_and_left_out(self):
        # test_every_file_is_one_sample shows that none of them is a source.
        with open(os.path.join(self.data, "multiqc.log")) as f:
            log = f.read()
        for name, why in DAMAGED.items():
            with self.subTest(file=name):
                self.assertRegex(log, r"Skipped \S*%s: %s" % (re.escape(name), why))


class CommandLineWordsTest(unittest.TestCase):
    """The plugin reads a file's command line word by word as the driver
    records it, so that a reads input in a folder whose name holds a blank or
    a tab still names the sample."""

    def test_reads_input_is_the_recorded_word(self):
        sys.path.insert(0, fx.PLUGIN)
        try:
            from multiqc_quillmar.metrics_files import Header, input_stem
        finally:
            sys.path.remove(fx.PLUGIN)
        cases = [
            ("plain words", "driver -t 2 -i in/s1.bam --algo AlignmentStat aln.txt", "in/s1.bam"),
            ("a folder with a blank", "driver -i 'my reads/s1.bam' --algo AlignmentStat aln.txt", "my reads/s1.bam"),
            ("a folder with a tab and a quote", "driver -i $'a\\tb\\'c/s1.bam' --algo AlignmentStat aln.txt",
             "a\tb'c/s1.bam"),
            ("an older line cut at its blanks", "driver -i 'x --algo AlignmentStat aln.txt", "'x"),
        ]
        for name, line, reads in cases:
            with self.subTest(name):
                header = Header(HEADER_PREFIX + line + "\n")
                self.assertEqual(header.reads_input(), reads)
                self.assertEqual(header.algo, "AlignmentStat")
        self.assertEqual(input_stem(Header(HEADER_PREFIX + cases[1][1]).reads_input()), "s1.bam")


HEADER_PREFIX = "#QuillmarCommandLine: "


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: multiqc_plugin_test.py DRIVER [unittest options]")
    DRIVER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
