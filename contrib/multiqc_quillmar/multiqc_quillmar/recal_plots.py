#!/usr/bin/python3
"""Draws the plot file that `driver --algo QualCal --plot` writes as the usual
base-quality recalibration plots, into PREFIX.pdf and PREFIX.png:

  - empirical against reported quality, one point per reported quality;
  - the observations at each reported quality;
  - accuracy (empirical minus reported quality) by cycle, and by context,
    for substitutions, insertions and deletions.

Each table of the plot file (Before, After, QCal) is one colour. Read groups
are pooled: observations add up, and the reported and empirical qualities
are the observation-weighted means of their error probabilities, so a file
of one read group is drawn with its own numbers.

    recal_plots.py PLOT.csv PREFIX

A file that is not a plot file as QualCal writes it ends the run with one
line naming the file, the line and the fault, and status 1.
"""

import math
import sys

HEADER = ("ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
          "AverageReportedQuality,Accuracy,Recalibration")
COVARIATES = ("QualityScore", "Cycle", "Context")
EVENTS = ("Base Substitution", "Base Insertion", "Base Deletion")
LABELS = ("Before", "After", "QCal")
COLOURS = {"Before": "#d95f02", "After": "#1b9e77", "QCal": "#7570b3"}


class PlotFileError(ValueError):
    """A plot file that QualCal did not write, or that was damaged since."""


def read_plot_file(path):
    """The rows of a plot file as dicts; raises PlotFileError for a damaged one."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except (OSError, UnicodeDecodeError) as e:
        raise PlotFileError("%s: cannot read it: %s" % (path, getattr(e, "strerror", None) or e))
    if lines[-1] == "":
        lines.pop()
    else:
        raise PlotFileError("%s: line %d is cut short (no line end)" % (path, len(lines)))
    if not lines:
        raise PlotFileError("%s: the file is empty" % path)
    if lines[0] != HEADER:
        raise PlotFileError("%s: line 1 is not the plot file's header (%s)" % (path, HEADER))
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split(",")
        if len(fields) != 10:
            raise PlotFileError("%s: line %d has %d comma-separated fields, not 10" % (path, number, len(fields)))
        group, value, covariate, event, observations, errors, empirical, reported, accuracy, label = fields
        if covariate not in COVARIATES:
            raise PlotFileError("%s: line %d: unknown covariate %r" % (path, number, covariate))
        if event not in EVENTS:
            raise PlotFileError("%s: line %d: unknown event type %r" % (path, number, event))
        if label not in LABELS:
            raise PlotFileError("%s: line %d: unknown table label %r (Before, After or QCal)" % (path, number, label))
        try:
            numbers = [int(observations)] + [float(x) for x in (errors, empirical, reported, accuracy)]
            if covariate != "Context":
                value = int(value)
        except ValueError:
            raise PlotFileError("%s: line %d: a number field is not a number" % (path, number))
        if not all(math.isfinite(x) for x in numbers) or numbers[0] < 0:
            raise PlotFileError("%s: line %d: a number field is out of range" % (path, number))
        rows.append({"group": group, "value": value, "covariate": covariate, "event": event,
                     "observations": numbers[0], "errors": numbers[1], "empirical": numbers[2],
                     "reported": numbers[3], "label": label})
    if not rows:
        raise PlotFileError("%s: the file holds its header and no rows: nothing to draw" % path)
    return rows


def _phred_mean(pairs):
    """The quality whose error probability is the observation-weighted mean
    of the error probabilities of (observations, quality) pairs."""
    total = sum(n for n, _ in pairs)
    if total == 0:
        return pairs[0][1]
    mean = sum(n * 10 ** (-q / 10.0) for n, q in pairs) / total
    return -10 * math.log10(mean) if mean > 0 else max(q for _, q in pairs)


def pool(rows):
    """Rows of all read groups pooled per (label, covariate, event, value)."""
    cells = {}
    for r in rows:
        cells.setdefault((r["label"], r["covariate"], r["event"], r["value"]), []).append(r)
    pooled = {}
    for key, group in cells.items():
        pooled[key] = {
            "observations": sum(r["observations"] for r in group),
            "reported": _phred_mean([(r["observations"], r["reported"]) for r in group]),
            "empirical": _phred_mean([(r["observations"], r["empirical"]) for r in group]),
        }
    return pooled


def _series(pooled, label, covariate, event):
    points = [(key[3], cell) for key, cell in pooled.items() if key[:3] == (label, covariate, event)]
    return sorted(points, key=lambda p: p[0])


def draw(rows, prefix):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot

    pooled = pool(rows)
    labels = [l for l in LABELS if any(k[0] == l for k in pooled)]
    figure, axes = pyplot.subplots(4, 2, figsize=(12, 16))
    quality, counts = axes[0]
    for label in labels:
        points = _series(pooled, label, "QualityScore", "Base Substitution")
        quality.scatter([c["reported"] for _, c in points], [c["empirical"] for _, c in points], s=18,
                        color=COLOURS[label], label=label)
        counts.bar([v for v, _ in points], [c["observations"] for _, c in points], color=COLOURS[label],
                   alpha=0.6, label=label)
    top = max([c["reported"] for c in pooled.values()] + [c["empirical"] for c in pooled.values()] + [1])
    quality.plot([0, top], [0, top], color="grey", linewidth=0.8)
    quality.set(title="Reported against empirical quality (substitutions)", xlabel="Reported quality",
                ylabel="Empirical quality")
    counts.set(title="Observations by reported quality (substitutions)", xlabel="Reported quality",
               ylabel="Observations")
    for row, event in enumerate(EVENTS, start=1):
        by_cycle, by_context = axes[row]
        for label in labels:
            points = _series(pooled, label, "Cycle", event)
            by_cycle.plot([v for v, _ in points], [c["empirical"] - c["reported"] for _, c in points],
                          marker=".", linestyle="none", color=COLOURS[label], label=label)
            points = _series(pooled, label, "Context", event)
            by_context.plot(range(len(points)), [c["empirical"] - c["reported"] for _, c in points],
                            marker=".", linestyle="none", color=COLOURS[label], label=label)
            if points and len(points) <= 64:
                by_context.set_xticks(range(len(points)))
                by_context.set_xticklabels([v for v, _ in points], rotation=90, fontsize=5)
        for ax, what in ((by_cycle, "cycle"), (by_context, "context")):
            ax.axhline(0, color="grey", linewidth=0.8)
            ax.set(title="Accuracy by %s (%s)" % (what, event.split()[-1].lower() + "s"),
                   xlabel=what.capitalize(), ylabel="Empirical - reported quality")
    for ax in axes.flat:
        if ax.get_legend_handles_labels()[0]:
            ax.legend(fontsize=8)
    figure.tight_layout()
    outputs = (prefix + ".pdf", prefix + ".png")
    for path in outputs:
        figure.savefig(path, dpi=100)
    pyplot.close(figure)
    return outputs


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 2 or argv[0] in ("-h", "--help"):
        print("usage: recal_plots.py PLOT.csv PREFIX  (writes PREFIX.pdf and PREFIX.png)", file=sys.stderr)
        return 2
    try:
        rows = read_plot_file(argv[0])
    except PlotFileError as e:
        print("recal_plots: %s" % e, file=sys.stderr)
        return 1
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print("recal_plots: matplotlib is not installed for %s (Debian: apt-get install python3-matplotlib)" %
              sys.executable, file=sys.stderr)
        return 1
    try:
        outputs = draw(rows, argv[1])
    except OSError as e:
        print("recal_plots: cannot write %s: %s" % (e.filename or argv[1], e.strerror or e), file=sys.stderr)
        return 1
    print("recal_plots: wrote %s" % " and ".join(outputs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
