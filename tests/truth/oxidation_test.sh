#!/usr/bin/env bash
# OrientationBias on the somatic harness's tumour with planted oxidation
# artifacts (scripts/truth/plant_oxidation.py): the f1r2_t prior of each
# planted G-centred context stands at least 5x above that of every other
# G-centred context and within a factor 2 of the planted share, the
# unplanted tumour keeps those priors below a fifth of their planted values,
# and the top three artifact priors name the planted contexts. Picard's
# CollectSequencingArtifactMetrics and our SequenceArtifactMetricsAlgo rank
# the same three contexts first among their pre-adapter G>T errors.
#   tests/truth/oxidation_test.sh WORKDIR DRIVER
# WORKDIR is the somatic harness test's folder: the slice made there (with
# the same settings) is reused, and the harness test's score table there
# stays as it was.
set -euo pipefail
work=${1:?usage: oxidation_test.sh WORKDIR DRIVER}
driver=${2:?usage: oxidation_test.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
export QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS="" QM_SOMATIC_THREADS=2
export QM_SOMATIC_OXOG=1
# The harness runs in a folder of its own that links to the slice, so its
# (empty) score tables leave the harness test's as they are.
out=$work/oxog
mkdir -p "$out" "$work/data"
ln -sfn ../data "$out/data"
[ ! -e "$work/scores.tsv" ] || cp "$work/scores.tsv" "$out/harness_scores.tsv"
bash "$here/../../scripts/truth/run_somatic.sh" "$out" > "$out/make.log"
if [ -e "$out/harness_scores.tsv" ] && ! cmp -s "$work/scores.tsv" "$out/harness_scores.tsv"; then
  echo "oxidation: the harness test's score table changed" >&2
  exit 1
fi
data=$work/data
for bam in tumor tumor_oxog; do
  "$driver" -t 2 -r "$data/ref.fa" -i "$data/$bam.bam" --algo OrientationBias --tumor_sample tumor \
    "$out/$bam.priors.tsv" 2> "$out/$bam.log" || { tail -5 "$out/$bam.log"; exit 1; }
done
"$driver" -t 2 -r "$data/ref.fa" -i "$data/tumor_oxog.bam" --algo SequenceArtifactMetricsAlgo "$out/ours" \
  2> "$out/ours.log" || { tail -5 "$out/ours.log"; exit 1; }
have_picard=0
if command -v PicardCommandLine > /dev/null; then
  have_picard=1
  [ -s "$data/ref.dict" ] || samtools dict -o "$data/ref.dict" "$data/ref.fa"
  PicardCommandLine CollectSequencingArtifactMetrics I="$data/tumor_oxog.bam" R="$data/ref.fa" O="$out/picard" \
    MINIMUM_QUALITY_SCORE=20 MINIMUM_MAPPING_QUALITY=20 > "$out/picard.log" 2>&1 \
    || { tail -5 "$out/picard.log"; exit 1; }
fi
python3 - "$out" "$data/oxog_sites.tsv" "$have_picard" <<'PY'
import sys
out, sites, have_picard = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
head = open(sites).readline()
fields = dict(x.split("=") for x in head[1:].split())
planted = fields["contexts"].split(",")
share = float(fields["share"])
STATES = ["f1r2_a", "f1r2_c", "f1r2_g", "f1r2_t", "f2r1_a", "f2r1_c", "f2r1_g", "f2r1_t"]

def priors(path):
    rows = {}
    for line in open(path):
        if line.startswith("#") or line.startswith("context"):
            continue
        f = line.rstrip("\n").split("\t")
        rows[f[0]] = dict(zip(STATES, map(float, f[2:10])))
    return rows

def fail(msg):
    sys.exit("oxidation: " + msg)

hit = priors(out + "/tumor_oxog.priors.tsv")
plain = priors(out + "/tumor.priors.tsv")
g_contexts = [c for c in hit if c[1] == "G"]
others = max(hit[c]["f1r2_t"] for c in g_contexts if c not in planted)
for c in planted:
    p = hit[c]["f1r2_t"]
    print("%s: f1r2_t %.5f planted, %.5f unplanted; largest other G context %.5f; share %.3f"
          % (c, p, plain[c]["f1r2_t"], others, share))
    if p < 5 * others:
        fail("%s: f1r2_t %.5f is not 5x the largest other G-centred context's %.5f" % (c, p, others))
    if not share / 2 <= p <= share * 2:
        fail("%s: f1r2_t %.5f is not within a factor 2 of the planted share %.3f" % (c, p, share))
    if plain[c]["f1r2_t"] >= p / 5:
        fail("%s: unplanted f1r2_t %.5f is not below a fifth of %.5f" % (c, plain[c]["f1r2_t"], p))
# Every artifact once: the rows centred on A or G (the others mirror them).
ranked = sorted(((v, c, s) for c, row in hit.items() if c[1] in "AG" for s, v in row.items()
                 if s[-1] != c[1].lower()), reverse=True)
top = sorted((c, s) for _, c, s in ranked[:3])
if top != sorted((c, "f1r2_t") for c in planted):
    fail("top three artifact priors %s, planted %s" % (ranked[:3], planted))

def revcomp(s):
    return s.translate(str.maketrans("ACGT", "TGCA"))[::-1]

def pre_adapter_top(path):
    """The three G>T contexts of the highest pre-adapter error rate (C>A rows at the reverse complement)."""
    rates, header = {}, None
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if header is None:
            if "REF_BASE" in f and "CONTEXT" in f:
                header = f
            continue
        if len(f) != len(header):
            continue
        row = dict(zip(header, f))
        n = {k: int(row[k]) for k in ("PRO_REF_BASES", "PRO_ALT_BASES", "CON_REF_BASES", "CON_ALT_BASES")}
        excess = (n["PRO_ALT_BASES"] - n["CON_ALT_BASES"]) / max(1, sum(n.values()))
        # A C>A row at the reverse complement holds the same bases, its
        # orientations exchanged.
        change = (row["REF_BASE"], row["ALT_BASE"])
        if change == ("G", "T"):
            context = row["CONTEXT"]
        elif change == ("C", "A"):
            context, excess = revcomp(row["CONTEXT"]), -excess
        else:
            continue
        rates[context] = max(rates.get(context, excess), excess)
    return sorted(sorted(rates, key=lambda c: -rates[c])[:3])

tables = [("SequenceArtifactMetricsAlgo", out + "/ours.pre_adapter_detail_metrics")]
if have_picard:
    tables.append(("Picard", out + "/picard.pre_adapter_detail_metrics"))
for name, path in tables:
    top = pre_adapter_top(path)
    print("%s top pre-adapter G>T contexts: %s" % (name, top))
    if top != sorted(planted):
        fail("%s ranks %s first, planted %s" % (name, top, sorted(planted)))
print("oxidation: planted contexts %s found by OrientationBias%s" % (planted, ", Picard" if have_picard else ""))
PY
