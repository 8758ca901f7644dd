#!/usr/bin/env python3
"""Writes a reference and an unsorted SAM made to exercise duplicate marking:
    make_dedup_sam.py REF.fa OUT.sam [SEED] [TEMPLATES] [CHR1_LENGTH,CHR2_LENGTH]
Illumina-style 7-field names (instrument:run:flowcell:lane:tile:x:y); read
groups that share a library and one without LB; PCR duplicates copied with
changed qualities so that no two members of a set score alike; optical
duplicates (same tile and read group within 100 px, at 101 px, chains,
another tile); pairs 600 bases and more apart or on two contigs; pairs with
one or both ends unmapped; unpaired fragments; secondary and supplementary
records. No QC-failed records, no input duplicate flags, no hard clips:
those differ on purpose from other tools and have hand-written fixtures."""
import random
import sys

READ_LEN = 100
QUALS = range(15, 41)
CONTIGS = [("chr1", 200000), ("chr2", 100000)]
GROUPS = [("rgA", "libA"), ("rgB", "libA"), ("rgC", None), ("rgD", "libD")]


def main():
    ref_path, sam_path = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 11
    templates = int(sys.argv[4]) if len(sys.argv) > 4 else 3000
    if len(sys.argv) > 5:
        lengths = [int(v) for v in sys.argv[5].split(",")]
        CONTIGS[:] = [("chr1", lengths[0]), ("chr2", lengths[1])]
    rnd = random.Random(seed)
    seqs = {}
    with open(ref_path, "w") as fa:
        for name, length in CONTIGS:
            s = "".join(rnd.choices("ACGT", k=length))
            seqs[name] = s
            fa.write(">%s\n" % name)
            for i in range(0, length, 60):
                fa.write(s[i:i + 60] + "\n")

    # Records go straight to the file (the caller sorts), so memory stays at
    # the reference and the set of names used, whatever the number of pairs.
    out = open(sam_path, "w")
    out.write("@HD\tVN:1.6\tSO:unsorted\n")
    for name, length in CONTIGS:
        out.write("@SQ\tSN:%s\tLN:%d\n" % (name, length))
    for rg, lb in GROUPS:
        out.write("@RG\tID:%s\tSM:s1\tPL:ILLUMINA%s\n" % (rg, "\tLB:" + lb if lb else ""))
    used_names = set()

    def new_name(tile=None, x=None, y=None):
        while True:
            t = tile if tile is not None else rnd.randint(1101, 1120)
            xx = x if x is not None else rnd.randint(1000, 30000)
            yy = y if y is not None else rnd.randint(1000, 30000)
            key = (t * 100000 + xx) * 100000 + yy
            if key not in used_names:
                used_names.add(key)
                return "M0:7:FC1:1:%d:%d:%d" % (t, xx, yy)
            x = y = None

    def qual_string(q):
        return bytes(v + 33 for v in q).decode()

    def cigar_for(reverse, clip):
        if clip == 0:
            return "%dM" % READ_LEN, 0, 0
        if reverse:
            return "%dM%dS" % (READ_LEN - clip, clip), 0, clip
        return "%dS%dM" % (clip, READ_LEN - clip), clip, 0

    def aligned_span(cigar):
        n, span = "", 0
        for ch in cigar:
            if ch.isdigit():
                n += ch
            else:
                if ch in "MD=X":
                    span += int(n)
                n = ""
        return span

    def seq_at(contig, pos):
        s = seqs[contig][pos:pos + READ_LEN]
        return s + "A" * (READ_LEN - len(s))

    def end_of(e):
        return e["pos"] + aligned_span(e["cigar"])

    def write_pair(name, rg, a, b, qa, qb):
        """a, b: dicts contig,pos(0-based aligned start),reverse,clip or None for unmapped."""
        flags = []
        for i, (me, mate) in enumerate(((a, b), (b, a))):
            f = 0x1 | (0x40 if i == 0 else 0x80)
            if me is None:
                f |= 0x4
            if mate is None:
                f |= 0x8
            if me is not None and me["reverse"]:
                f |= 0x10
            if mate is not None and mate["reverse"]:
                f |= 0x20
            flags.append(f)
        # Place unmapped ends at their mate.
        pa = a if a is not None else b
        pb = b if b is not None else a
        tlen = 0
        if a is not None and b is not None and a["contig"] == b["contig"]:
            left = min(a["pos"], b["pos"])
            right = max(end_of(a), end_of(b))
            tlen = right - left
        for i, (me, place, mate_place, q) in enumerate(((a, pa, pb, qa), (b, pb, pa, qb))):
            f = flags[i]
            if place is None:
                rname, pos, mapq, cigar = "*", 0, 0, "*"
                rnext, pnext = "*", 0
            else:
                rname, pos = place["contig"], place["pos"] + 1
                rnext = "=" if mate_place["contig"] == place["contig"] else mate_place["contig"]
                pnext = mate_place["pos"] + 1
                if me is None:
                    mapq, cigar = 0, "*"
                else:
                    mapq, cigar = 60, me["cigar"]
            t = 0
            if tlen and me is not None:
                t = tlen if me["pos"] <= (b if i == 0 else a)["pos"] else -tlen
                if me["pos"] == (b if i == 0 else a)["pos"]:
                    t = tlen if i == 0 else -tlen
            seq = seq_at(place["contig"], place["pos"]) if place is not None else "N" * READ_LEN
            out.write("\t".join(str(v) for v in (
                name, f, rname, pos, mapq, cigar, rnext, pnext, t, seq, qual_string(q), "RG:Z:" + rg)) + "\n")

    def write_fragment(name, rg, e, q, flag_extra=0):
        f = (0x10 if e["reverse"] else 0) | flag_extra
        out.write("\t".join(str(v) for v in (
            name, f, e["contig"], e["pos"] + 1, 60, e["cigar"], "*", 0, 0, seq_at(e["contig"], e["pos"]),
            qual_string(q), "RG:Z:" + rg)) + "\n")

    def end(contig, five, reverse, clip):
        """An end whose unclipped 5' position is `five`."""
        cigar, lead, trail = cigar_for(reverse, clip)
        span = aligned_span(cigar)
        if reverse:
            pos = five - trail - span + 1
        else:
            pos = five + lead
        return {"contig": contig, "pos": pos, "reverse": reverse, "cigar": cigar}

    def distinct_quals(k):
        """k quality strings per end with distinct sums."""
        out = []
        sums = set()
        while len(out) < k:
            q = rnd.choices(QUALS, k=READ_LEN)
            s = sum(q)
            if s in sums:
                continue
            sums.add(s)
            out.append(q)
        return out

    def distinct_pair_quals(k):
        """Quality strings for both ends of k copies of a pair: distinct per
        end and in their pair totals, since a pair scores as both ends."""
        while True:
            qs, qs2 = distinct_quals(k), distinct_quals(k)
            totals = {sum(a) + sum(b) for a, b in zip(qs, qs2)}
            if len(totals) == k:
                return qs, qs2

    def pair_names(count, rg, kind):
        """Names for the copies of one set, some optical by design."""
        names = []
        tile = rnd.randint(1101, 1120)
        x, y = rnd.randint(2000, 20000), rnd.randint(2000, 20000)
        for i in range(count):
            if kind == "optical" and i > 0:
                names.append(new_name(tile, x + rnd.randint(-100, 100), y + rnd.randint(-100, 100)))
            elif kind == "edge" and i > 0:
                names.append(new_name(tile, x + 101 * i, y))
            elif kind == "chain" and i > 0:
                names.append(new_name(tile, x + 90 * i, y + 10 * i))
            elif kind == "othertile" and i > 0:
                names.append(new_name(tile + i, x, y))
            else:
                names.append(new_name())
        return names

    for t in range(templates):
        rg, _ = rnd.choice(GROUPS)
        kind = rnd.random()
        copies = 1
        r = rnd.random()
        if r < 0.25:
            copies = rnd.randint(2, 4)
        optical_kind = rnd.choice(["plain", "optical", "edge", "chain", "othertile"])
        contig, length = CONTIGS[0] if rnd.random() < 0.7 else CONTIGS[1]
        clip1 = rnd.choice([0, 0, 0, 3, 7])
        clip2 = rnd.choice([0, 0, 0, 4, 9])
        if kind < 0.55:
            # Ordinary pair, or far apart (600 bases and more).
            far = rnd.random() < 0.25
            isize = rnd.randint(600, 3000) if far else rnd.randint(150, 550)
            start = rnd.randint(200, length - isize - 300)
            five1, five2 = start, start + isize - 1
            ends = [(contig, five1, False, clip1), (contig, five2, True, clip2)]
            if rnd.random() < 0.5:
                ends = [(contig, five1, True, clip1), (contig, five2, False, clip2)]
            qs, qs2 = distinct_pair_quals(copies)
            names = pair_names(copies, rg, optical_kind)
            # Copies made before sequencing keep which end is read first.
            swap = rnd.random() < 0.5
            for c in range(copies):
                a = end(*ends[0])
                b = end(*ends[1])
                if swap:
                    write_pair(names[c], rg, b, a, qs2[c], qs[c])
                else:
                    write_pair(names[c], rg, a, b, qs[c], qs2[c])
            if rnd.random() < 0.1:
                # A supplementary piece of the first read elsewhere.
                e = end(CONTIGS[1][0], rnd.randint(1000, 90000), False, 0)
                write_fragment(names[0], rg, e, qs[0], 0x800 | 0x1 | 0x40)
        elif kind < 0.65:
            # Ends on two contigs.
            five1 = rnd.randint(500, CONTIGS[0][1] - 500)
            five2 = rnd.randint(500, CONTIGS[1][1] - 500)
            qs, qs2 = distinct_pair_quals(copies)
            names = pair_names(copies, rg, optical_kind)
            for c in range(copies):
                a = end("chr1", five1, False, clip1)
                b = end("chr2", five2, True, clip2)
                write_pair(names[c], rg, a, b, qs[c], qs2[c])
        elif kind < 0.75:
            # One end unmapped.
            five = rnd.randint(500, length - 500)
            qs, qs2 = distinct_pair_quals(copies)
            names = pair_names(copies, rg, optical_kind)
            rev = rnd.random() < 0.5
            for c in range(copies):
                write_pair(names[c], rg, end(contig, five, rev, clip1), None, qs[c], qs2[c])
        elif kind < 0.78:
            # Both ends unmapped.
            q = distinct_quals(2)
            write_pair(new_name(), rg, None, None, q[0], q[1])
        elif kind < 0.95:
            # Unpaired fragments, sometimes at a pair end.
            five = rnd.randint(500, length - 500)
            rev = rnd.random() < 0.5
            qs = distinct_quals(copies)
            names = pair_names(copies, rg, optical_kind)
            for c in range(copies):
                write_fragment(names[c], rg, end(contig, five, rev, clip1), qs[c])
        else:
            # A pair with a secondary alignment of its first read.
            start = rnd.randint(200, length - 900)
            q = distinct_quals(2)
            n = new_name()
            write_pair(n, rg, end(contig, start, False, 0), end(contig, start + 300, True, 0), q[0], q[1])
            e = end(contig, rnd.randint(200, length - 200), rnd.random() < 0.5, 0)
            write_fragment(n, rg, e, q[0], 0x100 | 0x1 | 0x40 | 0x8)

    out.close()


if __name__ == "__main__":
    main()
