"""MultiQC module for the metrics files of the Quillmar driver.

Each file is named after a sample: the first reads input of the run that
wrote it (the "-i" of its command line; the "-v" VCF for CollectVCMetrics),
cleaned as MultiQC cleans file names, so that every metrics file of one BAM
lands on one row of the general statistics. Files without a command line
(the CoverageMetrics summaries) are named after their output prefix.
Where a file holds several libraries, read groups, samples or read
categories, each becomes a row "SAMPLE (KEY)"; a file with one such row
gives it the sample's own name.
"""

import logging
import os
from collections import OrderedDict

from multiqc.modules.base_module import BaseMultiqcModule
from multiqc.plots import bargraph, linegraph, table
from multiqc.utils import config

from . import metrics_files as mf

# Under the "multiqc" logger, so that its console and log file show our lines.
log = logging.getLogger("multiqc.quillmar")

SUBSTITUTIONS = ("A>C", "A>G", "A>T", "C>A", "C>G", "C>T", "G>A", "G>C", "G>T", "T>A", "T>C", "T>G")


def _percent(x):
    return x * 100


def _columns(specs):
    """Table headers from (column, title, description, extra) tuples."""
    headers = OrderedDict()
    for column, title, description, *extra in specs:
        headers[column] = dict(title=title, description=description, **(extra[0] if extra else {}))
    return headers


PCT = {"suffix": "%", "min": 0, "max": 100, "modify": _percent, "format": "{:,.2f}"}
COUNT = {"format": "{:,.0f}", "min": 0}

GENERAL_STATS = _columns([
    ("total_reads", "%s Reads" % config.read_count_prefix,
     "Reads examined, %s (AlignmentStat, PAIR and UNPAIRED rows)" % config.read_count_desc,
     {"shared_key": "read_count", "scale": "Blues"}),
    ("pct_aligned", "Aligned", "Reads aligned, of the reads that pass filters (AlignmentStat)",
     {"suffix": "%", "min": 0, "max": 100, "scale": "RdYlGn"}),
    ("pct_duplication", "Dups", "Duplicate reads, of the reads examined (Dedup)",
     {"suffix": "%", "min": 0, "max": 100, "scale": "OrRd"}),
    ("mean_coverage", "Mean cov.", "Mean coverage of the genome territory (WgsMetricsAlgo)",
     {"suffix": "X", "min": 0, "scale": "BuPu"}),
    ("median_insert_size", "Insert size", "Median insert size of the orientation with the most pairs "
     "(InsertSizeMetricAlgo)", {"suffix": " bp", "min": 0, "format": "{:,.0f}", "scale": "GnBu"}),
    ("pct_q30", "Q30", "Bases of quality 30 or more, of all bases (QualityYield)",
     {"suffix": "%", "min": 0, "max": 100, "scale": "RdYlGn"}),
    ("titv", "Ti/Tv", "Transitions over transversions of the SNPs, known and novel together (CollectVCMetrics)",
     {"format": "{:,.2f}", "min": 0, "scale": "PuRd"}),
])


class MultiqcModule(BaseMultiqcModule):
    def __init__(self):
        super(MultiqcModule, self).__init__(
            name="Quillmar",
            anchor="quillmar",
            info="metrics files of the driver's metrics algos, Dedup and CollectVCMetrics.",
        )
        self.general = {}
        self.data = {}
        found = 0
        for reader in (self._alignment, self._insert_size, self._wgs, self._gc_bias, self._quality_by_cycle,
                       self._quality_distribution, self._base_distribution, self._quality_yield, self._duplication,
                       self._hs, self._coverage, self._artifacts, self._variant_calling):
            found += reader()
        if found == 0:
            raise UserWarning
        log.info("Found %d samples, groups and read categories", found)
        self.general_stats_addcols(self.general, GENERAL_STATS)

    # ---- reading ----------------------------------------------------------

    def _files(self, key, reader, uses_name=False):
        """Yields (file, header or None, parsed) for each file of a search
        pattern that the reader accepts; a damaged file is reported and left out."""
        for f in self.find_log_files("quillmar/" + key):
            path = os.path.join(f["root"], f["fn"])
            try:
                parsed = reader(f["f"], f["fn"]) if uses_name else reader(f["f"])
                first = f["f"].split("\n", 1)[0]
                header = mf.Header(first) if first.startswith(mf.HEADER) else None
            except mf.MetricsFileError as e:
                log.warning("Skipped %s: %s", path, e)
                continue
            yield f, header, parsed

    def _sample(self, f, header, prefix=None):
        """The sample a file stands for (see the module's description)."""
        source = None
        if header is not None:
            source = header.algo_option("v", "vcf") if header.algo == "CollectVCMetrics" else header.reads_input()
        name = mf.input_stem(source) if source else (prefix or f["fn"])
        return self.clean_s_name(name, f)

    def _keep(self, kind, s_name, entries, f, section=None):
        """Files `entries` (row key -> data) of one file under its sample;
        returns the name each row key was kept under (none for an ignored
        sample)."""
        if self.is_ignore_sample(s_name):
            return OrderedDict()
        store = self.data.setdefault(kind, OrderedDict())
        names = OrderedDict()
        for key, entry in entries.items():
            name = s_name if len(entries) == 1 or key == "" else "%s (%s)" % (s_name, key)
            if name in store:
                log.debug("Duplicate sample name %s in %s: %s replaces the earlier file", name, kind, f["fn"])
            store[name] = entry
            names[key] = name
        self.add_data_source(f, s_name, section=section or kind)
        return names

    def _general(self, s_name, **values):
        self.general.setdefault(s_name, {}).update({k: v for k, v in values.items() if v is not None})

    # ---- one reader per kind of file ---------------------------------------

    def _alignment(self):
        for f, header, parsed in self._files("alignment_stat", mf.alignment_stat):
            s_name = self._sample(f, header)
            rows = parsed["rows"]
            # The pair and unpaired rows count every read once between them;
            # the reader refuses a file that has neither.
            totals = OrderedDict((c, rows[c]) for c in ("PAIR", "UNPAIRED") if c in rows)
            if not self._keep("alignment", s_name, totals, f):
                continue
            totals = list(totals.values())
            if len(totals) == 1:
                reads, aligned = totals[0]["TOTAL_READS"], totals[0]["PCT_PF_READS_ALIGNED"]
            else:
                reads = sum(r["TOTAL_READS"] for r in totals)
                pf = sum(r["PF_READS"] for r in totals)
                aligned = sum(r["PF_READS_ALIGNED"] for r in totals) / pf if pf else None
            self._general(s_name, total_reads=reads, pct_aligned=None if aligned is None else aligned * 100)
        data = self.data.get("alignment")
        if not data:
            return 0
        self.write_data_file(data, "multiqc_quillmar_alignment_stat")
        headers = _columns([
            ("TOTAL_READS", "Reads", "Total reads", COUNT),
            ("PCT_PF_READS_ALIGNED", "Aligned", "Reads aligned, of the reads that pass filters", PCT),
            ("PF_MISMATCH_RATE", "Mismatch rate", "Mismatched bases of the aligned bases", PCT),
            ("PF_INDEL_RATE", "Indel rate", "Indels per aligned base", PCT),
            ("MEAN_READ_LENGTH", "Read length", "Mean read length", {"format": "{:,.1f}", "suffix": " bp"}),
            ("PCT_READS_ALIGNED_IN_PAIRS", "In pairs", "Aligned reads whose mate aligned too", PCT),
            ("STRAND_BALANCE", "Strand balance", "Aligned reads on the forward strand", PCT),
            ("PCT_CHIMERAS", "Chimeras", "Pairs aligned apart, to other contigs or in odd orientations", PCT),
            ("PCT_ADAPTER", "Adapter", "Unaligned reads that match an adapter", PCT),
        ])
        self.add_section(name="Alignment summary", anchor="quillmar-alignment",
                         description="AlignmentStat: one row per file, or per read category when a file has both "
                                     "paired and unpaired reads.",
                         plot=table.plot(data, headers, {"id": "quillmar_alignment_table",
                                                         "namespace": "Alignment"}))
        return len(data)

    def _insert_size(self):
        counts, percents = OrderedDict(), OrderedDict()
        for f, header, parsed in self._files("insert_size", mf.insert_size):
            s_name = self._sample(f, header)
            rows = parsed["rows"]
            # A file without pairs has no orientation row and still counts.
            names = self._keep("insert_size", s_name, rows or {"": {}}, f)
            if names and rows:
                main = max(rows.values(), key=lambda r: r["READ_PAIRS"])
                self._general(s_name, median_insert_size=main["MEDIAN_INSERT_SIZE"])
            for key, name in names.items():
                hist = parsed["histograms"].get(key, {})
                total = float(sum(hist.values()))
                counts[name] = hist
                percents[name] = {k: 100.0 * v / total for k, v in hist.items()} if total else {}
        if not counts:
            return 0
        self.write_data_file(self.data["insert_size"], "multiqc_quillmar_insert_size")
        self.add_section(name="Insert size", anchor="quillmar-insert-size",
                         description="InsertSizeMetricAlgo: pairs by insert size, one line per file, or per pair "
                                     "orientation where a file reports several.",
                         plot=linegraph.plot([counts, percents], {
                             "id": "quillmar_insert_size", "title": "Quillmar: Insert size",
                             "xlab": "Insert size (bp)", "ylab": "Pairs", "ymin": 0, "xDecimals": False,
                             "tt_label": "<b>{point.x} bp</b>: {point.y:.2f}",
                             "data_labels": [{"name": "Counts", "ylab": "Pairs"},
                                             {"name": "Percentages", "ylab": "% of pairs"}]}))
        return len(counts)

    def _wgs(self):
        counts, cumulative = OrderedDict(), OrderedDict()
        for f, header, parsed in self._files("wgs_metrics", mf.wgs_metrics):
            s_name = self._sample(f, header)
            summary, hist = parsed["summary"], parsed["histogram"]
            if not self._keep("wgs", s_name, {"": summary}, f):
                continue
            self._general(s_name, mean_coverage=summary["MEAN_COVERAGE"])
            counts[s_name] = hist
            total = float(sum(hist.values()))
            above, cumulative[s_name] = total, OrderedDict()
            for depth in sorted(hist):
                cumulative[s_name][depth] = 100.0 * above / total if total else 0.0
                above -= hist[depth]
        if not counts:
            return 0
        self.write_data_file(self.data["wgs"], "multiqc_quillmar_wgs_metrics")
        headers = _columns([
            ("GENOME_TERRITORY", "Territory", "Reference positions that are not N", COUNT),
            ("MEAN_COVERAGE", "Mean", "Mean coverage", {"suffix": "X"}),
            ("SD_COVERAGE", "SD", "Standard deviation of the coverage", {"suffix": "X"}),
            ("MEDIAN_COVERAGE", "Median", "Median coverage", {"suffix": "X"}),
            ("MAD_COVERAGE", "MAD", "Median absolute deviation of the coverage", {"suffix": "X"}),
            ("PCT_EXC_TOTAL", "Excluded", "Bases left out for any reason", PCT),
            ("PCT_1X", "≥ 1X", "Territory covered 1X or more", PCT),
            ("PCT_10X", "≥ 10X", "Territory covered 10X or more", PCT),
            ("PCT_20X", "≥ 20X", "Territory covered 20X or more", PCT),
            ("PCT_30X", "≥ 30X", "Territory covered 30X or more", PCT),
            ("HET_SNP_SENSITIVITY", "Het SNP sens.", "Theoretical sensitivity to heterozygous SNPs", PCT),
        ])
        self.add_section(name="Genome coverage", anchor="quillmar-wgs",
                         description="WgsMetricsAlgo: the coverage of the genome territory.",
                         plot=table.plot(self.data["wgs"], headers, {"id": "quillmar_wgs_table",
                                                                      "namespace": "WGS"}))
        self.add_section(name="Coverage distribution", anchor="quillmar-wgs-histogram",
                         description="WgsMetricsAlgo: territory positions by depth (capped at the run's "
                                     "coverage cap), and the share of the territory at each depth or above.",
                         plot=linegraph.plot([cumulative, counts], {
                             "id": "quillmar_wgs_coverage", "title": "Quillmar: Genome coverage",
                             "xlab": "Depth (X)", "ymin": 0, "xDecimals": False,
                             "data_labels": [{"name": "Cumulative", "ylab": "% of territory at this depth or more",
                                              "ymax": 100},
                                             {"name": "Counts", "ylab": "Positions"}]}))
        return len(counts)

    def _gc_bias(self):
        coverage, windows = OrderedDict(), OrderedDict()
        summaries = 0
        for f, header, parsed in self._files("gc_bias", mf.gc_bias):
            s_name = self._sample(f, header)
            if parsed["kind"] == "summary":
                summaries += len(self._keep("gc_summary", s_name, parsed["rows"], f, "gc_bias_summary"))
                continue
            for key, name in self._keep("gc_detail", s_name, parsed["rows"], f, "gc_bias_detail").items():
                bins = parsed["rows"][key]
                coverage[name] = {gc: r["NORMALIZED_COVERAGE"] for gc, r in bins.items()}
                total = float(sum(r["WINDOWS"] for r in bins.values()))
                windows[name] = {gc: 100.0 * r["WINDOWS"] / total if total else 0.0 for gc, r in bins.items()}
        if coverage:
            self.write_data_file(coverage, "multiqc_quillmar_gc_bias")
            self.add_section(name="GC bias", anchor="quillmar-gc-bias",
                             description="GCBias: coverage of 100-base windows by their GC content, normalised "
                                         "to the mean (1 is even coverage); and how the windows of the genome "
                                         "spread over GC.",
                             plot=linegraph.plot([coverage, windows], {
                                 "id": "quillmar_gc_bias", "title": "Quillmar: GC bias", "xlab": "GC (%)",
                                 "xmin": 0, "xmax": 100, "ymin": 0, "xDecimals": False,
                                 "data_labels": [{"name": "Normalized coverage", "ylab": "Normalized coverage"},
                                                 {"name": "Windows", "ylab": "% of windows"}]}))
        if summaries:
            headers = _columns([
                ("ALIGNED_READS", "Aligned reads", "Aligned reads counted", COUNT),
                ("AT_DROPOUT", "AT dropout", "Reads missing from AT-rich windows", {"suffix": "%"}),
                ("GC_DROPOUT", "GC dropout", "Reads missing from GC-rich windows", {"suffix": "%"}),
                ("GC_NC_0_19", "NC 0-19", "Normalized coverage of windows of 0-19% GC", {"format": "{:,.3f}"}),
                ("GC_NC_20_39", "NC 20-39", "Normalized coverage of windows of 20-39% GC", {"format": "{:,.3f}"}),
                ("GC_NC_40_59", "NC 40-59", "Normalized coverage of windows of 40-59% GC", {"format": "{:,.3f}"}),
                ("GC_NC_60_79", "NC 60-79", "Normalized coverage of windows of 60-79% GC", {"format": "{:,.3f}"}),
                ("GC_NC_80_100", "NC 80-100", "Normalized coverage of windows of 80-100% GC",
                 {"format": "{:,.3f}"}),
            ])
            self.write_data_file(self.data["gc_summary"], "multiqc_quillmar_gc_bias_summary")
            self.add_section(name="GC bias summary", anchor="quillmar-gc-summary",
                             description="GCBias summary: dropouts and normalized coverage by GC range.",
                             plot=table.plot(self.data["gc_summary"], headers, {"id": "quillmar_gc_summary_table",
                                                                                 "namespace": "GC bias"}))
        return len(coverage) + summaries

    def _quality_by_cycle(self):
        means, originals = OrderedDict(), OrderedDict()
        for f, header, parsed in self._files("mean_quality_by_cycle", mf.mean_quality_by_cycle):
            s_name = self._sample(f, header)
            if self._keep("quality_by_cycle", s_name, {"": parsed}, f):
                means[s_name] = parsed["values"]
                if "original" in parsed:
                    originals[s_name] = parsed["original"]
        if not means:
            return 0
        self.write_data_file(means, "multiqc_quillmar_quality_by_cycle")
        labels = [{"name": "Quality", "ylab": "Mean base quality"}]
        plots = [means]
        if originals:
            plots.append(originals)
            labels.append({"name": "Original quality (OQ)", "ylab": "Mean original base quality"})
        self.add_section(name="Quality by cycle", anchor="quillmar-quality-by-cycle",
                         description="MeanQualityByCycle: mean base quality at each cycle; the second read's "
                                     "cycles follow the first read's.",
                         plot=linegraph.plot(plots, {"id": "quillmar_quality_by_cycle",
                                                     "title": "Quillmar: Mean quality by cycle", "xlab": "Cycle",
                                                     "ylab": "Mean base quality", "ymin": 0, "xDecimals": False,
                                                     "data_labels": labels}))
        return len(means)

    def _quality_distribution(self):
        counts, percents = OrderedDict(), OrderedDict()
        for f, header, parsed in self._files("qual_distribution", mf.qual_distribution):
            s_name = self._sample(f, header)
            if self._keep("quality_distribution", s_name, {"": parsed}, f):
                counts[s_name] = parsed["values"]
                total = float(sum(parsed["values"].values()))
                percents[s_name] = {q: 100.0 * n / total if total else 0.0 for q, n in parsed["values"].items()}
        if not counts:
            return 0
        self.write_data_file(counts, "multiqc_quillmar_quality_distribution")
        self.add_section(name="Quality distribution", anchor="quillmar-quality-distribution",
                         description="QualDistribution: bases by base quality.",
                         plot=linegraph.plot([counts, percents], {
                             "id": "quillmar_quality_distribution", "title": "Quillmar: Quality distribution",
                             "xlab": "Base quality", "ymin": 0, "xDecimals": False,
                             "data_labels": [{"name": "Counts", "ylab": "Bases"},
                                             {"name": "Percentages", "ylab": "% of bases"}]}))
        return len(counts)

    def _base_distribution(self):
        per_base = OrderedDict((b, OrderedDict()) for b in "ACGTN")
        for f, header, parsed in self._files("base_distribution_by_cycle", mf.base_distribution_by_cycle):
            s_name = self._sample(f, header)
            if self._keep("base_distribution", s_name, {"": parsed["bases"]}, f):
                for base, by_cycle in parsed["bases"].items():
                    per_base[base][s_name] = by_cycle
        if not per_base["A"]:
            return 0
        self.add_section(name="Base distribution by cycle", anchor="quillmar-base-distribution",
                         description="BaseDistributionByCycle: the share of each base at each cycle; the second "
                                     "read's cycles follow the first read's.",
                         plot=linegraph.plot(list(per_base.values()), {
                             "id": "quillmar_base_distribution", "title": "Quillmar: Base distribution by cycle",
                             "xlab": "Cycle", "xDecimals": False,
                             "data_labels": [{"name": "%% %s" % b, "ylab": "%% of bases that are %s" % b}
                                             for b in per_base]}))
        return len(per_base["A"])

    def _quality_yield(self):
        for f, header, parsed in self._files("quality_yield", mf.quality_yield):
            s_name = self._sample(f, header)
            row = dict(parsed["summary"])
            total = row["TOTAL_BASES"]
            row["PCT_Q20"] = 100.0 * row["Q20_BASES"] / total if total else 0.0
            row["PCT_Q30"] = 100.0 * row["Q30_BASES"] / total if total else 0.0
            if self._keep("quality_yield", s_name, {"": row}, f):
                self._general(s_name, pct_q30=row["PCT_Q30"])
        data = self.data.get("quality_yield")
        if not data:
            return 0
        self.write_data_file(data, "multiqc_quillmar_quality_yield")
        headers = _columns([
            ("TOTAL_READS", "Reads", "Reads examined", COUNT),
            ("READ_LENGTH", "Read length", "Read length", {"format": "{:,.0f}", "suffix": " bp"}),
            ("TOTAL_BASES", "Bases", "Bases examined", COUNT),
            ("PCT_Q20", "Q20", "Bases of quality 20 or more", {"suffix": "%", "min": 0, "max": 100}),
            ("PCT_Q30", "Q30", "Bases of quality 30 or more", {"suffix": "%", "min": 0, "max": 100}),
            ("Q20_EQUIVALENT_YIELD", "Q20 yield", "Sum of base qualities over 20", COUNT),
        ])
        self.add_section(name="Quality yield", anchor="quillmar-quality-yield",
                         description="QualityYield: bases and their qualities.",
                         plot=table.plot(data, headers, {"id": "quillmar_quality_yield_table",
                                                         "namespace": "Quality yield"}))
        return len(data)

    def _duplication(self):
        for f, header, parsed in self._files("dedup", mf.dedup_metrics):
            s_name = self._sample(f, header)
            rows = parsed["rows"]
            if not self._keep("duplication", s_name, rows, f):
                continue
            only = list(rows.values())
            fraction = only[0]["PERCENT_DUPLICATION"] if len(only) == 1 else mf.duplicate_fraction(only)
            self._general(s_name, pct_duplication=fraction * 100)
        data = self.data.get("duplication")
        if not data:
            return 0
        self.write_data_file(data, "multiqc_quillmar_dedup")
        headers = _columns([
            ("LIBRARY", "Library", "Library of the row", {"scale": False}),
            ("READ_PAIRS_EXAMINED", "Pairs", "Read pairs examined", COUNT),
            ("UNPAIRED_READS_EXAMINED", "Unpaired", "Unpaired reads examined", COUNT),
            ("UNMAPPED_READS", "Unmapped", "Unmapped reads", COUNT),
            ("READ_PAIR_DUPLICATES", "Dup. pairs", "Duplicate pairs", COUNT),
            ("READ_PAIR_OPTICAL_DUPLICATES", "Optical", "Optical duplicate pairs", COUNT),
            ("UNPAIRED_READ_DUPLICATES", "Dup. unpaired", "Duplicate unpaired reads", COUNT),
            ("PERCENT_DUPLICATION", "Duplication", "Duplicate reads of the reads examined", PCT),
            ("ESTIMATED_LIBRARY_SIZE", "Library size", "Estimated distinct molecules in the library", COUNT),
        ])
        self.add_section(name="Duplicates", anchor="quillmar-duplicates",
                         description="Dedup metrics: one row per file, or per library where a file has several.",
                         plot=table.plot(data, headers, {"id": "quillmar_dedup_table", "namespace": "Dedup"}))
        bars = OrderedDict()
        for name, r in data.items():
            bars[name] = {
                "unique_pairs": r["READ_PAIRS_EXAMINED"] - r["READ_PAIR_DUPLICATES"],
                "duplicate_pairs": r["READ_PAIR_DUPLICATES"] - r.get("READ_PAIR_OPTICAL_DUPLICATES", 0),
                "optical_pairs": r.get("READ_PAIR_OPTICAL_DUPLICATES", 0),
                "unique_unpaired": r["UNPAIRED_READS_EXAMINED"] - r["UNPAIRED_READ_DUPLICATES"],
                "duplicate_unpaired": r["UNPAIRED_READ_DUPLICATES"],
            }
        cats = OrderedDict([("unique_pairs", {"name": "Unique pairs"}),
                            ("duplicate_pairs", {"name": "Duplicate pairs"}),
                            ("optical_pairs", {"name": "Optical duplicate pairs"}),
                            ("unique_unpaired", {"name": "Unique unpaired reads"}),
                            ("duplicate_unpaired", {"name": "Duplicate unpaired reads"})])
        self.add_section(name="Duplicate counts", anchor="quillmar-duplicate-counts",
                         plot=bargraph.plot(bars, cats, {"id": "quillmar_dedup_bars",
                                                         "title": "Quillmar: Duplicates", "ylab": "Pairs or reads",
                                                         "cpswitch_c_active": False}))
        return len(data)

    def _hs(self):
        for f, header, parsed in self._files("hs_metrics", mf.hs_metrics):
            self._keep("hs", self._sample(f, header), {"": parsed["summary"]}, f)
        data = self.data.get("hs")
        if not data:
            return 0
        self.write_data_file(data, "multiqc_quillmar_hs_metrics")
        headers = _columns([
            ("BAIT_SET", "Bait set", "Name of the bait set", {"scale": False}),
            ("TARGET_TERRITORY", "Target territory", "Bases in the targets", COUNT),
            ("PCT_SELECTED_BASES", "Selected", "Aligned bases on or near a bait", PCT),
            ("PCT_OFF_BAIT", "Off bait", "Aligned bases neither on nor near a bait", PCT),
            ("MEAN_TARGET_COVERAGE", "Mean target cov.", "Mean coverage of the targets", {"suffix": "X"}),
            ("FOLD_ENRICHMENT", "Fold enrichment", "Enrichment of the targets over the genome",
             {"format": "{:,.2f}"}),
            ("ZERO_CVG_TARGETS_PCT", "Zero-cov. targets", "Targets without coverage", PCT),
            ("PCT_TARGET_BASES_10X", "≥ 10X", "Target bases covered 10X or more", PCT),
            ("PCT_TARGET_BASES_20X", "≥ 20X", "Target bases covered 20X or more", PCT),
            ("PCT_TARGET_BASES_30X", "≥ 30X", "Target bases covered 30X or more", PCT),
            ("FOLD_80_BASE_PENALTY", "Fold-80 penalty", "Sequencing more to lift 80% of the target bases "
             "to the mean", {"format": "{:,.2f}"}),
            ("HS_LIBRARY_SIZE", "Library size", "Estimated distinct molecules on the baits", COUNT),
            ("AT_DROPOUT", "AT dropout", "Reads missing from AT-rich targets", {"suffix": "%"}),
            ("GC_DROPOUT", "GC dropout", "Reads missing from GC-rich targets", {"suffix": "%"}),
        ])
        self.add_section(name="Hybrid selection", anchor="quillmar-hs",
                         description="HsMetricAlgo: how well the baits captured the targets.",
                         plot=table.plot(data, headers, {"id": "quillmar_hs_table", "namespace": "HS"}))
        return len(data)

    def _coverage(self):
        cumulative = OrderedDict()
        found = 0
        for f, header, parsed in self._files("coverage", mf.coverage_file, uses_name=True):
            s_name = self._sample(f, header, prefix=parsed["prefix"])
            if parsed["kind"] == "summary":
                found += len(self._keep("coverage", s_name, parsed["rows"], f, "coverage_summary"))
                continue
            names = self._keep("coverage_cumulative", s_name, parsed["rows"], f, "coverage_cumulative")
            for key, name in names.items():
                cumulative[name] = {d: 100.0 * p for d, p in parsed["rows"][key].items()}
            found += len(names)
        if not found:
            return 0
        data = self.data.get("coverage")
        if data:
            self.write_data_file(data, "multiqc_quillmar_coverage")
            specs = [("mean", "Mean", "Mean depth over the run's loci", {"suffix": "X"}),
                     ("granular_Q1", "Q1", "First quartile of the depth (upper bound of its bin)", COUNT),
                     ("granular_median", "Median", "Median depth (upper bound of its bin)", COUNT),
                     ("granular_Q3", "Q3", "Third quartile of the depth (upper bound of its bin)", COUNT),
                     ("total", "Bases", "Bases counted", COUNT)]
            thresholds = sorted({c for row in data.values() for c in row if c.startswith("%_bases_above_")},
                                key=lambda c: int(c.rsplit("_", 1)[1]))
            specs += [(c, "> %sX" % c.rsplit("_", 1)[1], "Loci covered above %sX" % c.rsplit("_", 1)[1],
                       {"suffix": "%", "min": 0, "max": 100}) for c in thresholds]
            self.add_section(name="Coverage", anchor="quillmar-coverage",
                             description="CoverageMetrics summary: one row per file, or per group (sample, read "
                                         "group or library, as the run partitioned them) where a file has several.",
                             plot=table.plot(data, _columns(specs), {"id": "quillmar_coverage_table",
                                                                     "namespace": "Coverage"}))
        if cumulative:
            self.add_section(name="Cumulative coverage", anchor="quillmar-coverage-cumulative",
                             description="CoverageMetrics: the share of loci at each depth or above.",
                             plot=linegraph.plot(cumulative, {
                                 "id": "quillmar_coverage_cumulative", "title": "Quillmar: Cumulative coverage",
                                 "xlab": "Depth (X)", "ylab": "% of loci at this depth or more", "ymin": 0,
                                 "ymax": 100, "xDecimals": False}))
        return found

    def _artifacts(self):
        tables = OrderedDict()
        found = 0
        for f, header, parsed in self._files("sequence_artifact", mf.sequence_artifact, uses_name=True):
            s_name = self._sample(f, header)
            kind = parsed["kind"]
            if kind == "error_summary":
                rows = {"": {s: r["SUBSTITUTION_RATE"] for s, r in parsed["rows"][""].items()}}
            elif kind in ("pre_adapter_summary", "bait_bias_summary"):
                rows = {lib: {"%s>%s" % (r["REF_BASE"], r["ALT_BASE"]): r["TOTAL_QSCORE"] for r in records}
                        for (_, lib), records in parsed["rows"].items()}
            elif kind == "oxog":
                rows = {lib: {r["CONTEXT"]: r["OXIDATION_Q"] for r in records}
                        for (_, lib), records in parsed["rows"].items()}
            else:
                # The per-context detail files feed no section of their own:
                # their summaries above hold the worst contexts.
                rows = {lib: {} for (_, lib) in parsed["rows"]} or {"": {}}
            found += len(self._keep("artifact_" + kind, s_name, rows, f, kind))
            if kind in ("error_summary", "pre_adapter_summary", "bait_bias_summary", "oxog"):
                tables.setdefault(kind, OrderedDict()).update(self.data["artifact_" + kind])
        if not found:
            return 0
        described = [
            ("error_summary", "Substitution rates", "SequenceArtifactMetricsAlgo error summary: the rate of each "
             "substitution (a change and its reverse complement together).", SUBSTITUTIONS[:6],
             {"suffix": "%", "modify": _percent, "format": "{:,.3f}", "min": 0}),
            ("pre_adapter_summary", "Pre-adapter artifacts", "SequenceArtifactMetricsAlgo pre-adapter summary: "
             "Phred-scaled score of each substitution arising before the adapters were ligated (low is worse).",
             SUBSTITUTIONS, {"format": "{:,.0f}", "min": 0, "scale": "RdYlGn"}),
            ("bait_bias_summary", "Bait-bias artifacts", "SequenceArtifactMetricsAlgo bait-bias summary: "
             "Phred-scaled score of each substitution arising at hybrid selection (low is worse).",
             SUBSTITUTIONS, {"format": "{:,.0f}", "min": 0, "scale": "RdYlGn"}),
            ("oxog", "Oxidation (OxoG)", "SequenceArtifactMetricsAlgo OxoG metrics: Phred-scaled oxidation score "
             "of each context (low is worse).", None, {"format": "{:,.0f}", "min": 0, "scale": "RdYlGn"}),
        ]
        for kind, title, description, columns, extra in described:
            data = tables.get(kind)
            if not data:
                continue
            if columns is None:
                columns = sorted({c for row in data.values() for c in row})
            headers = _columns([(c, c, "%s %s" % (title, c), dict(extra)) for c in columns])
            self.write_data_file(data, "multiqc_quillmar_artifact_" + kind)
            self.add_section(name=title, anchor="quillmar-artifact-" + kind.replace("_", "-"),
                             description=description,
                             plot=table.plot(data, headers, {"id": "quillmar_artifact_%s_table" % kind,
                                                             "namespace": title}))
        return found

    def _variant_calling(self):
        found = 0
        for f, header, parsed in self._files("vc_metrics", mf.vc_metrics):
            s_name = self._sample(f, header)
            if parsed["kind"] == "summary":
                row = dict(parsed["rows"][""])
                row["TITV"] = mf.titv(row)
                if self._keep("vc_summary", s_name, {"": row}, f, "variant_calling_summary"):
                    self._general(s_name, titv=row["TITV"])
                    found += 1
            else:
                rows = {k: dict(r, TITV=mf.titv(r)) for k, r in parsed["rows"].items()}
                found += len(self._keep("vc_detail", s_name, rows, f, "variant_calling_detail"))
        if not found:
            return 0
        headers = _columns([
            ("TOTAL_SNPS", "SNPs", "SNPs that pass filters", COUNT),
            ("PCT_DBSNP", "In dbSNP", "SNPs at a dbSNP SNP site", PCT),
            ("TITV", "Ti/Tv", "Transitions over transversions of all SNPs", {"format": "{:,.2f}"}),
            ("DBSNP_TITV", "Known Ti/Tv", "Ti/Tv of the SNPs at dbSNP sites", {"format": "{:,.2f}"}),
            ("NOVEL_TITV", "Novel Ti/Tv", "Ti/Tv of the novel SNPs", {"format": "{:,.2f}"}),
            ("FILTERED_SNPS", "Filtered SNPs", "SNPs that fail a filter", COUNT),
            ("TOTAL_INDELS", "Indels", "Indels that pass filters", COUNT),
            ("PCT_DBSNP_INDELS", "Indels in dbSNP", "Indels at a dbSNP indel", PCT),
            ("NOVEL_INS_DEL_RATIO", "Novel ins/del", "Insertions over deletions of the novel indels",
             {"format": "{:,.2f}"}),
            ("FILTERED_INDELS", "Filtered indels", "Indels that fail a filter", COUNT),
            ("HET_HOMVAR_RATIO", "Het/hom-var", "Heterozygous over homozygous-variant calls",
             {"format": "{:,.2f}"}),
            ("SNP_REFERENCE_BIAS", "Ref. bias", "Reference reads at heterozygous SNPs", PCT),
            ("NUM_SINGLETONS", "Singletons", "Variants carried by one sample", COUNT),
        ])
        # A detail row named like a summary row (a one-sample call set) only
        # adds its het/hom-var ratio to it.
        summary, detail = self.data.get("vc_summary", {}), self.data.get("vc_detail", {})
        for name in [n for n in detail if n in summary]:
            summary[name]["HET_HOMVAR_RATIO"] = detail.pop(name)["HET_HOMVAR_RATIO"]
        bars = OrderedDict()
        for kind in ("vc_summary", "vc_detail"):
            data = self.data.get(kind)
            if not data:
                continue
            self.write_data_file(data, "multiqc_quillmar_" + kind)
            whole = kind == "vc_summary"
            self.add_section(
                name="Variant calling" if whole else "Variant calling by sample",
                anchor="quillmar-" + kind.replace("_", "-"),
                description="CollectVCMetrics summary: the whole call set, named after the VCF." if whole else
                "CollectVCMetrics detail: one row per sample of the call set.",
                plot=table.plot(data, headers, {"id": "quillmar_%s_table" % kind, "namespace": "Variant calling"}))
            if whole:
                for name, r in data.items():
                    bars[name] = {"known_snps": r["NUM_IN_DB_SNP"], "novel_snps": r["NOVEL_SNPS"],
                                  "filtered_snps": r["FILTERED_SNPS"],
                                  "known_indels": r["NUM_IN_DB_SNP_INDELS"], "novel_indels": r["NOVEL_INDELS"],
                                  "filtered_indels": r["FILTERED_INDELS"]}
        if bars:
            cats = OrderedDict([("known_snps", {"name": "Known SNPs"}), ("novel_snps", {"name": "Novel SNPs"}),
                                ("filtered_snps", {"name": "Filtered SNPs"}),
                                ("known_indels", {"name": "Known indels"}),
                                ("novel_indels", {"name": "Novel indels"}),
                                ("filtered_indels", {"name": "Filtered indels"})])
            self.add_section(name="Variant counts", anchor="quillmar-variant-counts",
                             plot=bargraph.plot(bars, cats, {"id": "quillmar_variant_counts",
                                                             "title": "Quillmar: Variants",
                                                             "ylab": "Variants", "cpswitch_c_active": True}))
        return found
