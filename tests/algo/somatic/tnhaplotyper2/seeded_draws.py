#!/usr/bin/env python3
"""Contamination downsampling's seeded draw, from its arithmetic alone.

For each argument COUNT:TOREMOVE prints one line: for the allele's COUNT
reads in order, 1 for a read the draw removes and 0 for one it keeps. The
seed arithmetic is that of 32-bit signed integers wrapping on overflow, and
remainders truncate toward zero, so a negative draw removes its read.
"""
import sys


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= (1 << 31) else v


def trunc_mod(a, b):
    # C's remainder: the sign of the dividend.
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def draws(count, to_remove):
    remaining = count
    seed = wrap32(count * 32719 + to_remove)
    out = []
    for _ in range(count):
        k = remaining
        remaining -= 1
        if to_remove <= 0:
            out.append(0)
            continue
        seed = trunc_mod(trunc_mod(wrap32(seed * 32719 + 32722), 32749), k)
        if seed < to_remove:
            to_remove -= 1
            out.append(1)
        else:
            out.append(0)
    return out


def main(args):
    for a in args:
        count, to_remove = (int(x) for x in a.split(":"))
        print("".join(str(d) for d in draws(count, to_remove)))


if __name__ == "__main__":
    main(sys.argv[1:])
