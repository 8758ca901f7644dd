"""Readers of the metrics files the driver writes, apart from MultiQC so that
they can be used and tested on their own.

Most files open with "#QuillmarCommandLine: DRIVER WORDS --algo NAME ARGS"
and then hold tab-separated sections: a title line of column names, its rows
and one blank line. Some titles end with a tab, and the rows under them may
end with one too. A line "#NAME" before a title names that section
(the duplicate metrics' "#HISTOGRAM"). The CoverageMetrics summaries carry no
command line: their own first line says what they are.

Every reader takes the text of one file and returns plain dictionaries;
a file that is not what it claims to be raises MetricsFileError with a
one-line reason.
"""

import math
import os
import re

HEADER = "#QuillmarCommandLine: "

# The SequenceArtifactMetricsAlgo files, told apart by the name the algo
# gives them (the two summaries share their columns).
ARTIFACT_SUFFIXES = (".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics", ".bait_bias_detail_metrics",
                     ".bait_bias_summary_metrics", ".error_summary_metrics", ".oxog_metrics")

# CoverageMetrics names its summaries PREFIX.PARTITION_SUFFIX, the partition
# being one or more of these words joined by "_".
COVERAGE_PARTITIONS = ("sample", "readgroup", "library", "platform", "center")
_COVERAGE_NAME = re.compile(r"^(?P<prefix>.+)\.(?P<partition>(?:%s)(?:_(?:%s))*)_(?P<kind>summary|"
                            r"cumulative_coverage_proportions)$" % ("|".join(COVERAGE_PARTITIONS),
                                                                    "|".join(COVERAGE_PARTITIONS)))

# Inputs whose extension the sample name drops before MultiQC's own cleaning
# (which knows .bam, .sam, .vcf and .gz but not these).
_INPUT_EXTENSIONS = (".cram", ".bcf")


class MetricsFileError(ValueError):
    """A metrics file that cannot be read as the kind it claims to be."""


class Header:
    """The command line of the run that wrote a file: the driver's words, the
    algo's name and the algo's own words."""

    def __init__(self, line):
        if not line.startswith(HEADER):
            raise MetricsFileError("does not start with %r" % HEADER.strip())
        words = command_words(line[len(HEADER):].rstrip("\n"))
        if "--algo" not in words:
            raise MetricsFileError("its command line names no --algo")
        at = words.index("--algo")
        if at + 1 >= len(words):
            raise MetricsFileError("its command line ends at --algo")
        self.driver = words[:at]
        self.algo = words[at + 1]
        self.args = words[at + 2:]

    def reads_input(self):
        """The first reads input of the run (-i/--input), or None."""
        return _option(self.driver, "i", "input")

    def algo_option(self, short, long):
        """The value of one of the algo's options, or None."""
        return _option(self.args, short, long)


_ESCAPES = {"\\": "\\", "'": "'", "t": "\t", "n": "\n", "r": "\r"}


def _ansi_quoted(text, at):
    """The $'...' word at text[at] (its '$') and where it ends, or None."""
    word, at = [], at + 2
    while at < len(text):
        c = text[at]
        if c == "'":
            return "".join(word), at + 1
        if c != "\\":
            word.append(c)
            at += 1
            continue
        if at + 1 >= len(text):
            return None
        e = text[at + 1]
        if e in _ESCAPES:
            word.append(_ESCAPES[e])
            at += 2
        elif e == "x" and re.match(r"[0-9a-fA-F]", text[at + 2:at + 3]):
            digits = re.match(r"[0-9a-fA-F]{1,2}", text[at + 2:]).group(0)
            word.append(chr(int(digits, 16)))
            at += 2 + len(digits)
        else:
            return None
    return None


def command_words(text):
    """The words of a command line as the driver records it: joined by
    blanks, a word that holds a blank or a control character written between
    quotes as a POSIX shell reads it ('...', or $'...' with backslash
    escapes). A line of another form is cut at its blanks."""
    words, at = [], 0
    while at < len(text):
        if text[at] == " ":
            at += 1
            continue
        if text[at] == "'":
            close = text.find("'", at + 1)
            got = (text[at + 1:close], close + 1) if close >= 0 else None
        elif text.startswith("$'", at):
            got = _ansi_quoted(text, at)
        else:
            end = text.find(" ", at)
            end = len(text) if end < 0 else end
            words.append(text[at:end])
            at = end
            continue
        # A quoted word ends at its closing quote.
        if got is None or (got[1] < len(text) and text[got[1]] != " "):
            return text.split()
        words.append(got[0])
        at = got[1]
    return words


def _option(words, short, long):
    for i, word in enumerate(words):
        if word in ("-" + short, "--" + long):
            return words[i + 1] if i + 1 < len(words) else None
        if word.startswith("--" + long + "="):
            return word[len(long) + 3:]
        if short and word.startswith("-" + short) and not word.startswith("--"):
            return word[2:]
    return None


def input_stem(path):
    """The name of an input file without its folder and its format's extension."""
    name = os.path.basename(path)
    for ext in _INPUT_EXTENSIONS:
        if name.endswith(ext):
            return name[:-len(ext)]
    return name


def value(cell):
    """A cell as an int or a float when it is a number, None when it is a
    number that is not finite (nan, inf), else the text itself."""
    try:
        return int(cell)
    except ValueError:
        pass
    try:
        number = float(cell)
    except ValueError:
        return cell
    return number if math.isfinite(number) else None


class Section:
    """One titled section of a metrics file."""

    def __init__(self, columns, label, line):
        self.columns = columns
        self.label = label
        self.line = line
        self.rows = []

    def records(self):
        """The rows as dictionaries from column name to value."""
        return [dict(zip(self.columns, (value(c) for c in row))) for row in self.rows]

    def require(self, *columns):
        missing = [c for c in columns if c not in self.columns]
        if missing:
            raise MetricsFileError("the section at line %d lacks the column%s %s" %
                                   (self.line, "s" if len(missing) > 1 else "", ", ".join(missing)))
        return self


def split_file(text):
    """The header and the sections of a file that starts with the command line."""
    lines = text.splitlines()
    if not lines:
        raise MetricsFileError("is empty")
    header = Header(lines[0])
    return header, sections(lines[1:], first_line=2)


def sections(lines, first_line=1):
    """The sections of `lines`: each a title line, rows of as many fields, and
    a blank line; a "#NAME" line before a title labels it."""
    out = []
    current = None
    trailing_tab = False
    label = None
    for number, line in enumerate(lines, start=first_line):
        if line == "":
            current = None
            continue
        if current is None and line.startswith("#"):
            label = line[1:]
            continue
        cells = line.split("\t")
        if current is None:
            trailing_tab = len(cells) > 1 and cells[-1] == ""
            current = Section(cells[:-1] if trailing_tab else cells, label, number)
            label = None
            out.append(current)
            continue
        # Rows under such a title may or may not repeat its last tab.
        if trailing_tab and len(cells) == len(current.columns) + 1 and cells[-1] == "":
            cells.pop()
        if len(cells) != len(current.columns):
            raise MetricsFileError("line %d has %d fields under a title of %d" %
                                   (number, len(cells), len(current.columns)))
        current.rows.append(cells)
    return out


def _section(parts, first_column, what):
    for part in parts:
        if part.columns and part.columns[0] == first_column:
            return part
    raise MetricsFileError("holds no %s section (a title starting with %s)" % (what, first_column))


def _numeric(records, columns, where):
    """The records, once every one of `columns` is a finite number in each."""
    for record in records:
        for column in columns:
            if record[column] is None or isinstance(record[column], str):
                raise MetricsFileError("%s: %s is %r, not a finite number" % (where, column, record[column]))
    return records


def _in_range(records, columns, where, top=1):
    """The records, once every one of `columns` that a record holds as a
    number lies in [0, top]: fractions (top 1) and percentages (top 100)
    outside their range are damage, not values to draw. Text and
    non-finite values are left to the table, which shows them blank."""
    for record in records:
        for column in columns:
            v = record.get(column)
            if isinstance(v, (int, float)) and not 0 <= v <= top:
                raise MetricsFileError("%s: %s is %r, outside [0, %d]" % (where, column, v, top))
    return records


def _pct_columns(part):
    """The fraction columns of a Picard-style section, known by name."""
    return [c for c in part.columns if c.startswith("PCT_") or c.endswith("_PCT")]


def _histogram(part, key_column, count_column):
    hist = {}
    for record in _numeric(part.records(), (key_column, count_column), "the %s section" % key_column):
        hist[record[key_column]] = record[count_column]
    return hist


# Each reader below returns a dict; "rows" maps a row's own key (a read
# category, a library, a read group, a sample of a VCF) to its columns.

def alignment_stat(text):
    _, parts = split_file(text)
    counts = ("TOTAL_READS", "PF_READS", "PF_READS_ALIGNED", "PCT_PF_READS_ALIGNED")
    part = _section(parts, "CATEGORY", "alignment summary").require(*counts)
    records = _numeric(part.records(), counts, "alignment summary")
    _in_range(records, _pct_columns(part) + ["PF_MISMATCH_RATE", "PF_INDEL_RATE", "STRAND_BALANCE"],
              "alignment summary")
    if not records:
        raise MetricsFileError("its alignment summary has no rows")
    rows = {r["CATEGORY"]: r for r in records}
    # The PAIR and UNPAIRED rows count the sample's reads; the rows of one
    # read of a pair alone would pass for half the sample.
    if "PAIR" not in rows:
        ends = [c for c in ("FIRST_OF_PAIR", "SECOND_OF_PAIR") if c in rows]
        if ends:
            raise MetricsFileError("its alignment summary has a %s row but no PAIR row" % ends[0])
        if "UNPAIRED" not in rows:
            raise MetricsFileError("its alignment summary has neither a PAIR nor an UNPAIRED row")
    return {"rows": rows}


def insert_size(text):
    _, parts = split_file(text)
    stats = _section(parts, "MEDIAN_INSERT_SIZE", "insert size").require("PAIR_ORIENTATION", "READ_PAIRS")
    hist = _section(parts, "insert_size", "insert size histogram")
    rows = {r["PAIR_ORIENTATION"]: r for r in _numeric(stats.records(), ("MEDIAN_INSERT_SIZE", "READ_PAIRS"),
                                                        "insert size")}
    histograms = {}
    for column in hist.columns[1:]:
        # "All_Reads.fr_count" is the histogram of the FR orientation.
        orientation = column.split(".")[-1].replace("_count", "").upper()
        histograms[orientation] = _histogram(hist, "insert_size", column)
    return {"rows": rows, "histograms": histograms}


def wgs_metrics(text):
    _, parts = split_file(text)
    summary = _section(parts, "GENOME_TERRITORY", "coverage summary").require("MEAN_COVERAGE")
    records = _numeric(summary.records(), ("GENOME_TERRITORY", "MEAN_COVERAGE"), "coverage summary")
    _in_range(records, _pct_columns(summary) + ["HET_SNP_SENSITIVITY"], "coverage summary")
    if len(records) != 1:
        raise MetricsFileError("its coverage summary has %d rows, not 1" % len(records))
    hist = _section(parts, "coverage", "coverage histogram").require("high_quality_coverage_count")
    return {"summary": records[0], "histogram": _histogram(hist, "coverage", "high_quality_coverage_count")}


def _gc_row_key(record):
    """The category of a GC-bias row: "" for all reads, else its sample,
    library or read group, marked when only unique reads were used."""
    level = record["ACCUMULATION_LEVEL"]
    column = {"Sample": "SAMPLE", "Library": "LIBRARY", "Read Group": "READ_GROUP"}.get(level)
    key = "" if level == "All Reads" else "%s %s" % (level, record.get(column, ""))
    if record["READS_USED"] == "UNIQUE":
        key = (key + " " if key else "") + "unique"
    return key


def gc_bias(text):
    """Either file of GCBias: the detail (per GC bin) or the summary."""
    _, parts = split_file(text)
    part = _section(parts, "ACCUMULATION_LEVEL", "GC bias").require("READS_USED")
    if "GC" in part.columns:
        part.require("NORMALIZED_COVERAGE", "WINDOWS")
        curves = {}
        for record in _numeric(part.records(), ("GC", "NORMALIZED_COVERAGE", "WINDOWS"), "GC bias detail"):
            curves.setdefault(_gc_row_key(record), {})[record["GC"]] = record
        return {"kind": "detail", "rows": curves}
    part.require("AT_DROPOUT", "GC_DROPOUT")
    records = _in_range(part.records(), ("AT_DROPOUT", "GC_DROPOUT"), "GC bias summary", 100)
    return {"kind": "summary", "rows": {_gc_row_key(r): r for r in records}}


def _two_column(parts, key, column, optional_column):
    """A histogram section KEY, COLUMN and, when present, its companion over
    the original qualities (OQ)."""
    titled = {tuple(p.columns): p for p in parts}
    if (key, column) not in titled:
        raise MetricsFileError("holds no %s, %s section" % (key, column))
    out = {"values": _histogram(titled[(key, column)], key, column)}
    if (key, optional_column) in titled:
        out["original"] = _histogram(titled[(key, optional_column)], key, optional_column)
    return out


def mean_quality_by_cycle(text):
    return _two_column(split_file(text)[1], "CYCLE", "MEAN_QUALITY", "MEAN_ORIGINAL_QUALITY")


def qual_distribution(text):
    return _two_column(split_file(text)[1], "QUALITY", "COUNT_OF_Q", "COUNT_OF_OQ")


def base_distribution_by_cycle(text):
    _, parts = split_file(text)
    bases = ("PCT_A", "PCT_C", "PCT_G", "PCT_T", "PCT_N")
    part = _section(parts, "READ_END", "base distribution").require("CYCLE", *bases)
    out = {b[-1]: {} for b in bases}
    records = _in_range(_numeric(part.records(), ("CYCLE",) + bases, "base distribution"), bases,
                        "base distribution", 100)
    for record in records:
        for b in bases:
            out[b[-1]][record["CYCLE"]] = record[b]
    return {"bases": out}


def quality_yield(text):
    _, parts = split_file(text)
    counts = ("TOTAL_READS", "TOTAL_BASES", "Q20_BASES", "Q30_BASES")
    part = _section(parts, "TOTAL_READS", "quality yield").require(*counts)
    records = _numeric(part.records(), counts, "quality yield")
    if len(records) != 1:
        raise MetricsFileError("its quality yield has %d rows, not 1" % len(records))
    return {"summary": records[0]}


def hs_metrics(text):
    _, parts = split_file(text)
    part = _section(parts, "BAIT_SET", "hybrid-selection").require("MEAN_TARGET_COVERAGE", "FOLD_ENRICHMENT")
    records = _in_range(part.records(), _pct_columns(part), "hybrid-selection metrics")
    if len(records) != 1:
        raise MetricsFileError("its hybrid-selection metrics have %d rows, not 1" % len(records))
    return {"summary": records[0]}


def artifact_kind(file_name):
    """Which of the six sequence-artifact files a name is, or None."""
    for suffix in ARTIFACT_SUFFIXES:
        if file_name.endswith(suffix):
            return suffix[1:-len("_metrics")]
    return None


def sequence_artifact(text, file_name):
    """One of the sequence-artifact files, told by its name. Its rows are
    keyed by (sample alias, library) except for the error summary's, which
    stand for the whole run."""
    kind = artifact_kind(file_name)
    if kind is None:
        raise MetricsFileError("is not named like a sequence-artifact file (%s)" % ", ".join(ARTIFACT_SUFFIXES))
    _, parts = split_file(text)
    if kind == "error_summary":
        part = _section(parts, "REF_BASE", "error summary").require("SUBSTITUTION", "SUBSTITUTION_RATE")
        records = _numeric(part.records(), ("SUBSTITUTION_RATE",), "error summary")
        return {"kind": kind, "rows": {"": {r["SUBSTITUTION"]: r for r in records}}}
    # The columns each file's table in the report is made of.
    shown = {"pre_adapter_summary": ("REF_BASE", "ALT_BASE", "TOTAL_QSCORE"),
             "bait_bias_summary": ("REF_BASE", "ALT_BASE", "TOTAL_QSCORE"),
             "oxog": ("CONTEXT", "OXIDATION_Q")}.get(kind, ())
    part = _section(parts, "SAMPLE_ALIAS", kind.replace("_", " ")).require("LIBRARY", *shown)
    rows = {}
    for record in part.records():
        rows.setdefault((str(record["SAMPLE_ALIAS"]), str(record["LIBRARY"])), []).append(record)
    return {"kind": kind, "rows": rows}


def coverage_file(text, file_name):
    """A CoverageMetrics summary or cumulative-proportions file: the prefix
    and partition its name gives, and a row per group."""
    match = _COVERAGE_NAME.match(file_name)
    if not match:
        raise MetricsFileError("is not named like a CoverageMetrics summary (PREFIX.PARTITION_summary)")
    lines = text.splitlines()
    out = {"prefix": match.group("prefix"), "partition": match.group("partition"), "kind": match.group("kind")}
    # The summary's last row, "Total", stops before the threshold columns.
    if out["kind"] == "summary" and lines and lines[-1].startswith("Total\t"):
        lines.pop()
    parts = sections(lines)
    if len(parts) != 1:
        raise MetricsFileError("holds %d sections, not 1" % len(parts))
    part = parts[0]
    if out["kind"] == "summary":
        part.require("sample_id", "total", "mean", "granular_median")
        if part.columns[0] != "sample_id":
            raise MetricsFileError("does not start with the sample_id column")
        records = _numeric(part.records(), ("total", "mean"), "coverage summary")
        out["rows"] = {str(r["sample_id"]): r for r in records}
        return out
    if part.columns[0] != "" or not all(c.startswith("gte_") for c in part.columns[1:]):
        raise MetricsFileError("its title is not a row of gte_DEPTH columns")
    depths = [value(c[len("gte_"):]) for c in part.columns[1:]]
    groups = {}
    for row in part.rows:
        fractions = [value(c) for c in row[1:]]
        _in_range(_numeric([dict(zip(part.columns[1:], fractions))], part.columns[1:], "cumulative coverage"),
                  part.columns[1:], "cumulative coverage")
        groups[row[0]] = dict(zip(depths, fractions))
    out["rows"] = groups
    return out


def dedup_metrics(text):
    if re.search(r"^#LIBRARY", text, re.MULTILINE):
        raise MetricsFileError("is a partial file of a --shard run: merge the pieces with Dedup --merge first")
    _, parts = split_file(text)
    counts = ("UNPAIRED_READS_EXAMINED", "READ_PAIRS_EXAMINED", "UNPAIRED_READ_DUPLICATES", "READ_PAIR_DUPLICATES",
              "READ_PAIR_OPTICAL_DUPLICATES", "PERCENT_DUPLICATION")
    part = _section(parts, "LIBRARY", "duplicate metrics").require(*counts)
    records = _in_range(_numeric(part.records(), counts, "duplicate metrics"), ("PERCENT_DUPLICATION",),
                        "duplicate metrics")
    rows = {str(r["LIBRARY"]): r for r in records}
    if not rows:
        raise MetricsFileError("its duplicate metrics have no library row")
    out = {"rows": rows}
    for p in parts:
        if p.label == "HISTOGRAM":
            out["histogram"] = _histogram(p.require("BIN", "VALUE"), "BIN", "VALUE")
    return out


def duplicate_fraction(rows):
    """The duplicate fraction over several libraries, counted as each row's
    PERCENT_DUPLICATION is: duplicate reads over examined reads."""
    examined = sum(r["UNPAIRED_READS_EXAMINED"] + 2 * r["READ_PAIRS_EXAMINED"] for r in rows)
    duplicates = sum(r["UNPAIRED_READ_DUPLICATES"] + 2 * r["READ_PAIR_DUPLICATES"] for r in rows)
    return duplicates / examined if examined else 0.0


def vc_metrics(text):
    """Either file of CollectVCMetrics: the summary (the whole call set) or
    the detail (one row per sample)."""
    _, parts = split_file(text)
    snp_columns = ("TOTAL_SNPS", "NUM_IN_DB_SNP", "NOVEL_SNPS", "FILTERED_SNPS", "DBSNP_TITV", "NOVEL_TITV",
                   "NUM_IN_DB_SNP_INDELS", "NOVEL_INDELS", "FILTERED_INDELS")
    fractions = ("PCT_DBSNP", "PCT_DBSNP_INDELS", "SNP_REFERENCE_BIAS")
    if parts and parts[0].columns and parts[0].columns[0] == "SAMPLE_ALIAS":
        part = parts[0].require("HET_HOMVAR_RATIO", *snp_columns)
        records = _in_range(_numeric(part.records(), snp_columns, "variant-calling detail"), fractions,
                            "variant-calling detail")
        return {"kind": "detail", "rows": {str(r["SAMPLE_ALIAS"]): r for r in records}}
    part = _section(parts, "TOTAL_SNPS", "variant-calling summary").require(*snp_columns)
    records = _in_range(_numeric(part.records(), snp_columns, "variant-calling summary"), fractions,
                        "variant-calling summary")
    if len(records) != 1:
        raise MetricsFileError("its variant-calling summary has %d rows, not 1" % len(records))
    return {"kind": "summary", "rows": {"": records[0]}}


def titv(record):
    """Ti/Tv over all the SNPs of a CollectVCMetrics row, rebuilt from the
    known and novel ratios and counts; None where a ratio of 0 leaves it
    open (no transversion, or no transition, cannot be told apart)."""
    ti = tv = 0.0
    for count, ratio in ((record["NUM_IN_DB_SNP"], record["DBSNP_TITV"]), (record["NOVEL_SNPS"], record["NOVEL_TITV"])):
        if not count:
            continue
        if not ratio:
            return None
        ti += count * ratio / (1 + ratio)
        tv += count / (1 + ratio)
    return ti / tv if tv else None
