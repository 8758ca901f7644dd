#!/usr/bin/env python3
"""The slice sampler written out again from its description, as an oracle.

Reads one case a line from standard input and prints one line per case:
  slice SEED DENSITY LOWER UPPER X0 WIDTH STEPS
      each step: the points the log-density was evaluated at, in order,
      then "->" and the new value; the chain goes on from it. The line ends
      with "state" and the generator's 48-bit state.
  exp SEED COUNT
      COUNT exponential draws of mean 1, then "state" and the state.
DENSITY: normal (-x^2/2), beta (1.5 ln x + 3 ln(1 - x)), none (-inf).
Numbers print as repr, which reads back as the same double.
"""
import math
import sys

MULT = 0x5DEECE66D
MASK = (1 << 48) - 1


class JavaRandom:
    def __init__(self, seed):
        self.state = (seed ^ MULT) & MASK

    def next(self, bits):
        self.state = (self.state * MULT + 0xB) & MASK
        return self.state >> (48 - bits)

    def next_double(self):
        hi = self.next(26)
        lo = self.next(27)
        return ((hi << 27) + lo) * 2.0 ** -53

    def next_boolean(self):
        return self.next(1) != 0


def q_table():
    q, total, fact = [], 0.0, 1.0
    ln2 = math.log(2.0)
    for i in range(1, 20):
        fact *= i
        total += math.pow(ln2, i) / fact
        q.append(total)
        if not total < 1:
            break
    return q


Q = q_table()


def sample_exponential(mean, rng):
    a = 0.0
    u = rng.next_double()
    while u < 0.5:
        a += Q[0]
        u *= 2
    u = 2 * u - 1
    if u <= Q[0]:
        return mean * (a + u)
    least = rng.next_double()
    i = 1
    while True:
        least = min(least, rng.next_double())
        if u <= Q[i]:
            break
        i += 1
    return mean * (a + least * Q[0])


NEG_INF = float("-inf")
DENSITIES = {
    "normal": lambda x: -0.5 * x * x,
    "beta": lambda x: 1.5 * math.log(x) + 3.0 * math.log(1 - x),
    "none": lambda x: NEG_INF,
}


def slice_sample(rng, density, lower, upper, x0, width, seen):
    def f(x):
        seen.append(x)
        return density(x)

    x = min(upper - 1e-10, max(lower + 1e-10, x0))
    e = sample_exponential(1.0, rng)
    y = f(x) - e
    left = x - rng.next_double() * width
    right = left + width
    f_left = f(left) if left > lower else NEG_INF
    f_right = f(right) if right < upper else NEG_INF
    for _ in range(16):
        if not (y < f_left or y < f_right):
            break
        if rng.next_boolean():
            left -= right - left
            f_left = f(left) if left > lower else NEG_INF
        else:
            right += right - left
            f_right = f(right) if right < upper else NEG_INF
    tried = 0
    while True:
        p = rng.next_double() * (right - left) + left
        if tried == 100:
            break
        value = f(p) if lower < p < upper else NEG_INF
        if value > y:
            break
        if p < x:
            left = p
        else:
            right = p
        tried += 1
    return min(upper - 1e-10, max(lower + 1e-10, p))


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "exp":
            rng = JavaRandom(int(f[1]))
            out = [repr(sample_exponential(1.0, rng)) for _ in range(int(f[2]))]
        else:
            rng = JavaRandom(int(f[1]))
            density = DENSITIES[f[2]]
            lower, upper, x, width = (float(v) for v in f[3:7])
            out = []
            for _ in range(int(f[7])):
                seen = []
                x = slice_sample(rng, density, lower, upper, x, width, seen)
                out += [repr(v) for v in seen] + ["->", repr(x)]
        print(" ".join(out + ["state", str(rng.state)]))


if __name__ == "__main__":
    main()
