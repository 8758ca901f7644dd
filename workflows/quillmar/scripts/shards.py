#!/usr/bin/env python3
"""Cuts a genome into contiguous pieces for the driver's --shard option.

The contigs of a FASTA index (.fai) are laid end to end in their order and
cut every SIZE bases, so that every piece but the last holds SIZE bases
whatever the contig lengths: a piece may end one contig, take in whole small
ones and begin the next, which the driver accepts as one stretch. The last
piece also takes the reads without coordinates (NO_COOR), so that read
outputs joined from the pieces hold every input record.

usage: shards.py REF.fa.fai SIZE
prints one piece a line: its name (a zero-padded number), a tab and the
value of --shard (comma-separated 1-based closed intervals).
"""
import sys

NO_COOR = "NO_COOR"


def read_fai(path):
    """[(contig, length)] in file order; a malformed line ends the run."""
    contigs = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2 or not fields[1].isdigit() or int(fields[1]) <= 0:
                raise ValueError("%s line %d: not a FASTA index line" % (path, n))
            contigs.append((fields[0], int(fields[1])))
    if not contigs:
        raise ValueError("%s: no contig" % path)
    return contigs


def pieces(contigs, size):
    """The pieces as lists of (contig, start, end), 1-based and closed."""
    if size < 1:
        raise ValueError("the shard size must be at least 1, got %d" % size)
    out, piece, room = [], [], size
    for name, length in contigs:
        start = 1
        while start <= length:
            end = min(length, start + room - 1)
            piece.append((name, start, end))
            room -= end - start + 1
            start = end + 1
            if room == 0:
                out.append(piece)
                piece, room = [], size
    if piece:
        out.append(piece)
    return out


def shard_value(piece, last):
    words = ["%s:%d-%d" % iv for iv in piece]
    if last:
        words.append(NO_COOR)
    return ",".join(words)


def shard_list(fai, size):
    """[(name, --shard value)] of the genome indexed by fai, in genome order."""
    cut = pieces(read_fai(fai), size)
    width = max(4, len(str(len(cut))))
    return [("%0*d" % (width, i + 1), shard_value(p, i + 1 == len(cut))) for i, p in enumerate(cut)]


def borders(fai, size):
    """(contig, last base before the border) of every border that cuts a
    contig, for inputs made to put cases across the borders."""
    contigs = read_fai(fai)
    lengths = dict(contigs)
    return [(p[-1][0], p[-1][2]) for p in pieces(contigs, size)[:-1] if p[-1][2] < lengths[p[-1][0]]]


def main(argv):
    if len(argv) != 3 or not argv[2].isdigit():
        sys.stderr.write(__doc__)
        return 2
    try:
        for name, value in shard_list(argv[1], int(argv[2])):
            print("%s\t%s" % (name, value))
    except (OSError, ValueError) as e:
        sys.stderr.write("shards.py: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
