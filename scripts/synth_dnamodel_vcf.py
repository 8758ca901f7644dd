#!/usr/bin/env python3
"""Writes labelled single-sample calls for genotype-model training runs.

OUT_DIR/calls.vcf holds RECORDS diploid calls (SNPs, repeat deletions and
two-ALT insertions with the INFO and FORMAT values the features read),
spread over the given contigs, each with INFO/LABEL; OUT_DIR/truth.vcf is
the same set of decisions as a two-sample truth file (TRUTH, QUERY) with
FORMAT/BD "TP" or "FP" and, for FP, the true GT. Same seed, same files.

usage: synth_dnamodel_vcf.py OUT_DIR SEED RECORDS NAME:LENGTH [NAME:LENGTH ...]
"""
import os
import random
import sys


def main():
    out, seed, records = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    contigs = [(c.split(":")[0], int(c.split(":")[1])) for c in sys.argv[4:]]
    rng = random.Random(seed)
    total = sum(length for _, length in contigs)
    head = ["##fileformat=VCFv4.2"] + ["##contig=<ID=%s,length=%d>" % c for c in contigs]
    calls_head = list(head)
    for k, num, typ in (("AC", "A", "Integer"), ("DP", "1", "Integer"), ("MQ", "1", "Float"),
                        ("MQRankSum", "1", "Float"), ("FS", "1", "Float"), ("SOR", "1", "Float"),
                        ("QD", "1", "Float"), ("MLEAF", "A", "Float"), ("RU", "1", "String"),
                        ("RPA", ".", "Integer"), ("ReadPosEndDist", "1", "Float"), ("LABEL", "1", "Integer")):
        calls_head.append('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">' % (k, num, typ, k))
    calls_head.append('##INFO=<ID=DB,Number=0,Type=Flag,Description="DB">')
    for k, num, typ in (("GT", "1", "String"), ("AD", "R", "Integer"), ("DP", "1", "Integer"),
                        ("GQ", "1", "Integer"), ("PL", "G", "Integer")):
        calls_head.append('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">' % (k, num, typ, k))
    truth_head = list(head) + [
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
        '##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision">']
    calls_head.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample")
    truth_head.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY")
    calls = open(os.path.join(out, "calls.vcf"), "w")
    truth = open(os.path.join(out, "truth.vcf"), "w")
    calls.write("\n".join(calls_head) + "\n")
    truth.write("\n".join(truth_head) + "\n")
    for name, length in contigs:
        n = records * length // total
        gap = max(1, (length - 20) // max(n, 1))
        pos = 0
        for _ in range(n):
            pos += rng.randint(1, 2 * gap - 1) if gap > 1 else 1
            if pos > length - 10:
                break
            dp = rng.randint(5, 60)
            kind = rng.random()
            if kind < 0.8:
                ref = "ACGT"[rng.randint(0, 3)]
                alt = "ACGT".replace(ref, "")[rng.randint(0, 2)]
                gt, ac, extra = ("0/1", "1", "") if rng.random() < 0.6 else ("1/1", "2", "")
                ad = "%d,%d" % (dp // 2, dp - dp // 2)
                pl = "%d,0,%d" % (rng.randint(20, 900), rng.randint(20, 900))
            elif kind < 0.95:
                ref, alt, gt, ac, extra = "AT", "A", "1/1", "2", ";RU=T;RPA=5,4"
                ad, pl = "0,%d" % dp, "%d,%d,0" % (rng.randint(200, 900), rng.randint(20, 90))
            else:
                ref, alt, gt, ac, extra = "A", "AC,ACC", "1/2", "1,1", ";RU=C;RPA=2,3,4"
                ad, pl = "1,%d,%d" % (dp // 2, dp - dp // 2 - 1), "900,300,280,310,0,290"
            # The decision: a true call, a false one, or a call whose genotype is wrong.
            r = rng.random()
            alts = alt.split(",")
            if r < 0.7:
                label = 3 if gt == "1/2" else int(gt[0]) + int(gt[2])
                tgt, bd = ".", "TP"
            elif r < 0.85:
                label, tgt, bd = 0, "./.", "FP"
            else:
                tgt = "1/1" if gt != "1/1" else "0/1"
                if len(alts) == 2:
                    tgt = "1/1"
                label, bd = int(tgt[0]) + int(tgt[2]), "FP"
            db = ";DB" if rng.random() < 0.3 else ""
            calls.write(
                "%s\t%d\t.\t%s\t%s\t%.2f\t.\tAC=%s;DP=%d;MQ=%.2f;MQRankSum=%.3f;FS=%.3f;SOR=%.3f;QD=%.2f;"
                "MLEAF=%s;ReadPosEndDist=%d%s%s;LABEL=%d\tGT:AD:DP:GQ:PL\t%s:%s:%d:%d:%s\n"
                % (name, pos, ref, alt, rng.uniform(10, 3000), ac, dp, rng.uniform(20, 60),
                   rng.uniform(-3, 3), rng.uniform(0, 30), rng.uniform(0, 3), rng.uniform(1, 30),
                   "0.5" if ac != "1,1" else "0.5,0.5", rng.randint(0, 75), extra, db, label, gt, ad,
                   dp - 1, rng.randint(0, 99), pl))
            truth.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT:BD\t%s:.\t%s:%s\n"
                        % (name, pos, ref, alt, tgt, gt, bd))
            pos += len(ref)
    calls.close()
    truth.close()


if __name__ == "__main__":
    main()
