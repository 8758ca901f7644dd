"""Search patterns of the module, added once MultiQC has read its
configuration (a pattern the user configured under the same key wins).

Files with a command line are known by its first line: the algo that wrote
them, and for algos that write several files, the name each file gets. The
CoverageMetrics summaries have no command line and are known by their name
and their own first line.
"""

from multiqc.utils import config

from .metrics_files import ARTIFACT_SUFFIXES


def _written_by(algo, **extra):
    pattern = {"contents_re": r"^#QuillmarCommandLine: .* --algo %s( |$)" % algo, "num_lines": 1}
    pattern.update(extra)
    return pattern


SEARCH_PATTERNS = {
    "quillmar/alignment_stat": _written_by("AlignmentStat"),
    "quillmar/insert_size": _written_by("InsertSizeMetricAlgo"),
    "quillmar/wgs_metrics": _written_by("WgsMetricsAlgo"),
    "quillmar/gc_bias": _written_by("GCBias"),
    "quillmar/mean_quality_by_cycle": _written_by("MeanQualityByCycle"),
    "quillmar/qual_distribution": _written_by("QualDistribution"),
    "quillmar/base_distribution_by_cycle": _written_by("BaseDistributionByCycle"),
    "quillmar/quality_yield": _written_by("QualityYield"),
    "quillmar/hs_metrics": _written_by("HsMetricAlgo"),
    "quillmar/sequence_artifact": [_written_by("SequenceArtifactMetricsAlgo", fn="*" + suffix)
                                   for suffix in ARTIFACT_SUFFIXES],
    "quillmar/dedup": _written_by("Dedup"),
    "quillmar/vc_metrics": [_written_by("CollectVCMetrics", fn="*.variant_calling_summary_metrics"),
                            _written_by("CollectVCMetrics", fn="*.variant_calling_detail_metrics")],
    "quillmar/coverage": [
        {"fn": "*_summary", "contents": "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3",
         "num_lines": 1},
        {"fn": "*_cumulative_coverage_proportions", "contents_re": r"^\tgte_0\t", "num_lines": 1},
    ],
}


def add_search_patterns():
    for key, pattern in SEARCH_PATTERNS.items():
        if key not in config.sp:
            config.update_dict(config.sp, {key: pattern})
