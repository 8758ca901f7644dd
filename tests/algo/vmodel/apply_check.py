#!/usr/bin/env python3
"""A genotype model over QUAL and GQ applied to VCFs and gVCFs (vmodel_dump
--apply, which runs the predictor and the record rewriting window by
window): windows of 1,000 and of 10,000 bases write the same records,
bcftools reads them, and in a plain VCF every record's ML_PROB and
MLrejected are those that the Python evaluator of the tree format gives on
the record's feature rows (vmodel_dump's rows), merged and judged by hand.

    apply_check.py VMODEL_DUMP VCF...
"""
import os
import random
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, '..', '..', 'ml'))
import gbt_eval  # noqa: E402
import gbt_random  # noqa: E402
import vmodel_features as vf  # noqa: E402

FEATURES = ['QUAL', 'GQ']
COLUMNS = [vf.FEATURES.index(f) for f in FEATURES]


def model_text(seed):
    """Four classes, 30 iterations of trees splitting QUAL and GQ where the
    calls spread, NaN handled by every missing type."""
    rng = random.Random(seed)
    grid = [20.0, 30.0, 50.0, 80.0, 120.0, 200.0, 400.0, 10.0, 25.0, 40.0, 60.0, 90.0, 99.0]
    blocks = []
    for i in range(120):
        lines = gbt_random.random_tree(rng, rng.randint(1, 6), 2, grid, 0)
        lines = [l.replace('shrinkage=0.1', 'shrinkage=1') for l in lines]
        lines = [('leaf_value=' + ' '.join(repr(3 * float(v)) for v in l.split('=')[1].split()))
                 if l.startswith('leaf_value=') else l for l in lines]
        blocks.append(f'Tree={i}\n' + '\n'.join(lines) + '\n\n\n')
    header = ['tree', 'version=v4', 'num_class=4', 'num_tree_per_iteration=4', 'label_index=0', 'max_feature_idx=1',
              'objective=multiclass num_class:4', 'feature_names=QUAL GQ', 'feature_infos=none none',
              'tree_sizes=' + ' '.join(str(len(b)) for b in blocks)]
    return '\n'.join(header) + '\n\n' + ''.join(blocks) + 'end of trees\n'


def data_lines(path):
    with open(path) as f:
        return [l.rstrip('\n') for l in f if not l.startswith('#')]


def dump_rows(dump, vcf):
    run = subprocess.run([dump, vcf], capture_output=True, text=True, check=True)
    rows = []
    for line in run.stdout.splitlines():
        f = line.split('\t')
        rows.append((f[0], int(f[1]), f[2], [float(f[3 + c]) for c in COLUMNS]))
    return rows


def expected_plain(line, rows, models):
    """(ML_PROB text, rejected) of one plain-VCF output line from its rows."""
    f = line.split('\t')
    ref, alts = f[3], f[4].split(',') if f[4] != '.' else []
    if not rows:
        return '0.00', False
    indel = len(ref) != 1 or any(len(a) != 1 for a in alts[:2])
    model = models['INDEL' if indel else 'SNP']
    prob, cls = None, None
    for count, (_, _, kind, values) in enumerate(rows):
        p = model.predict(values)
        g = [p[0], p[1], p[2], 0, p[3], 0] if count == 0 else [p[0], 0, 0, p[1], p[3], p[2]]
        best = g.index(max(g))
        if count == 0:
            prob, cls = g, best
        elif best == 0:
            if cls == 0:
                prob = [1, 0, 0, 0, 0, 0]
        elif cls == 0 or prob[0] > p[0]:
            prob, cls = g, best
    gt = dict(zip(f[8].split(':'), f[9].split(':'))).get('GT', '')
    count = len(rows)
    if (gt != '1/2' and count == 2) or (gt == '1/2' and count == 1 and cls > 0):
        cls = -1
    return f'{prob[0]:.2f}', cls == 0


def main(argv):
    dump, vcfs = argv[1], argv[2:]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        texts = {}
        for kind, seed in (('SNP', 62), ('INDEL', 63)):
            texts[kind] = os.path.join(tmp, kind + '.txt')
            with open(texts[kind], 'w') as f:
                f.write(model_text(seed))
        model_path = os.path.join(tmp, 'qual_gq.model')
        subprocess.run([dump, '--pack', texts['SNP'], texts['INDEL'], ','.join(FEATURES), model_path], check=True)
        models = {k: gbt_eval.Model(open(model_path + f'.{k}_model.txt').read()) for k in ('SNP', 'INDEL')}
        for n, vcf in enumerate(vcfs):
            outs = []
            for window in (1000, 10000):
                out = os.path.join(tmp, f'applied{n}_{window}.vcf')
                subprocess.run([dump, '--apply', model_path, str(window), vcf, out], check=True)
                outs.append(out)
            small, large = data_lines(outs[0]), data_lines(outs[1])
            if small != large:
                print(f'{vcf}: windows of 1,000 and 10,000 bases differ')
                failures += 1
            view = subprocess.run(['bcftools', 'view', '-H', outs[0]], capture_output=True, text=True)
            if view.returncode != 0 or len(view.stdout.splitlines()) != len(small):
                print(f'{vcf}: bcftools view: {view.returncode} {view.stderr.strip()}')
                failures += 1
            if any('\tGT:' in l and ':ML' in l.split('\t')[8] for l in small):
                print(f'{vcf}: {len(small)} gVCF records, the same in both window sizes')
                continue
            rows = dump_rows(dump, vcf)
            at, checked, rejected = 0, 0, 0
            for line in small:
                f = line.split('\t')
                mine = []
                while at < len(rows) and rows[at][0] == f[0] and rows[at][1] == int(f[1]) and \
                        (not mine or rows[at][2] == 'mirror'):
                    mine.append(rows[at])
                    at += 1
                want_prob, want_reject = expected_plain(line, mine, models)
                info = dict(kv.split('=', 1) for kv in f[7].split(';') if '=' in kv)
                got_reject = 'MLrejected' in f[6].split(';')
                if info.get('ML_PROB') != want_prob or got_reject != want_reject:
                    failures += 1
                    if failures <= 5:
                        print(f'{f[0]}:{f[1]}: ML_PROB {info.get("ML_PROB")} rejected {got_reject}, '
                              f'Python {want_prob} {want_reject}')
                checked += 1
                rejected += want_reject
            if at != len(rows):
                print(f'{vcf}: {len(rows) - at} feature rows left unmatched')
                failures += 1
            print(f'{vcf}: {checked} records checked, {rejected} rejected')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
