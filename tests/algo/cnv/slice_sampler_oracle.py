#!/usr/bin/env python3
"""The slice sampler written out again from its description, as an oracle.

Reads one case a line from standard input and prints one line per case:
  slice SEED DENSITY LOWER UPPER X0 WIDTH STEPS
      each step: the points the log-density was evaluated at, in order
      (the ends of the interval only where the doubling test needs them),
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


def slice_sample(rng, density, lower, upper, x0, width, seen, lazy=True):
    """lazy: an end of the interval is evaluated only when the doubling test
    needs it (what the sampler does); otherwise both ends at every step, as
    the sampler is described. Both draw the same numbers."""
    def f(x):
        seen.append(x)
        return density(x)

    x = min(upper - 1e-10, max(lower + 1e-10, x0))
    e = sample_exponential(1.0, rng)
    y = f(x) - e
    left = x - rng.next_double() * width
    right = left + width

    def end_value(at, is_left):
        inside = at > lower if is_left else at < upper
        return f(at) if inside else NEG_INF

    f_left = f_right = None
    if not lazy:
        f_left, f_right = end_value(left, True), end_value(right, False)
    for _ in range(16):
        if f_left is not None and y < f_left or f_right is not None and y < f_right:
            grows = True
        else:
            if f_left is None:
                f_left = end_value(left, True)
            grows = y < f_left
            if not grows:
                if f_right is None:
                    f_right = end_value(right, False)
                grows = y < f_right
        if not grows:
            break
        if rng.next_boolean():
            left -= right - left
            f_left = None if lazy else end_value(left, True)
        else:
            right += right - left
            f_right = None if lazy else end_value(right, False)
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
            eager = JavaRandom(int(f[1]))
            for _ in range(int(f[7])):
                seen = []
                start = x
                x = slice_sample(rng, density, lower, upper, start, width, seen)
                # Skipping end evaluations must not change a draw.
                if slice_sample(eager, density, lower, upper, start, width, []) != x or eager.state != rng.state:
                    sys.exit("lazy and eager end evaluation differ: " + line.strip())
                out += [repr(v) for v in seen] + ["->", repr(x)]
        print(" ".join(out + ["state", str(rng.state)]))


if __name__ == "__main__":
    main()
