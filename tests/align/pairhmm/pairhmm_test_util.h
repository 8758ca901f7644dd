#pragma once
// Shared by the likelihood tests: a long-double evaluation of the plain
// forward definition, seeded read/haplotype cases, and a runner that gives a
// computation a fresh thread (engines are chosen once per thread).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "align/pairhmm/pairhmm_engine.h"

namespace pairhmm_test {

struct Position {
  uint8_t base, ins, del, gcp;
};

struct Case {
  std::string read;
  std::vector<Position> quals;
  std::vector<std::string> haps;  // sorted, so that neighbours share ends
};

inline bool matches(char a, char b) { return a == b || a == 'N' || b == 'N'; }

inline long double err(int q) { return std::pow(10.0L, -q / 10.0L); }

// log10 of the sum over j of M(L, j) + X(L, j), every cell in long double.
inline double oracle(const std::string& r, const std::vector<Position>& q, const std::string& h) {
  const int L = static_cast<int>(r.size()), N = static_cast<int>(h.size());
  std::vector<long double> M(N + 1, 0), X(N + 1, 0), Y(N + 1, 1.0L / N);
  std::vector<long double> M2(N + 1), X2(N + 1), Y2(N + 1);
  for (int i = 0; i < L; ++i) {
    // As tabulated: past 80 the larger quality's term is left out.
    const int a = std::max(q[i].ins, q[i].del), b = std::min(q[i].ins, q[i].del);
    long double mm = 1 - err(b) * (1 + (a - b <= 80 ? err(a - b) : 0));
    if (mm < 0) mm = 0;
    const long double im = 1 - err(q[i].gcp), mi = err(q[i].ins), ii = err(q[i].gcp);
    const long double md = err(q[i].del), dd = err(q[i].gcp);
    const long double match = 1 - err(q[i].base), mismatch = err(q[i].base) / 3;
    M2[0] = X2[0] = Y2[0] = 0;
    for (int j = 0; j < N; ++j) {
      const long double pr = matches(r[i], h[j]) ? match : mismatch;
      M2[j + 1] = pr * (mm * M[j] + im * (X[j] + Y[j]));
    }
    for (int j = 0; j <= N; ++j) X2[j] = mi * M[j] + ii * X[j];
    for (int j = 0; j < N; ++j) Y2[j + 1] = md * M2[j] + dd * Y2[j];
    M.swap(M2);
    X.swap(X2);
    Y.swap(Y2);
  }
  long double sum = 0;
  for (int j = 1; j <= N; ++j) sum += M[j] + X[j];
  return static_cast<double>(std::log10(sum));
}

// Loads the case's read into an engine sized for it.
inline void load(PairHMM::Engine& e, const Case& c, int maxRead, int maxHap) {
  e.initialize(maxRead, maxHap, 0);
  const int L = static_cast<int>(c.read.size());
  for (int p = 0; p < L; ++p) e.setRead(L, p, c.quals[p].base, c.quals[p].ins, c.quals[p].del, c.quals[p].gcp);
}

inline int maxHapLen(const Case& c) {
  size_t m = 0;
  for (const auto& h : c.haps) m = std::max(m, h.size());
  return static_cast<int>(m);
}

// Seeded cases: reads of 1-250 bases, haplotypes of 1-700 (mostly short, so
// that thousands run quickly), qualities 0-127, some 'N' and lower case, and
// sets of haplotypes made by editing one, so that they share prefixes and
// suffixes.
class CaseMaker {
 public:
  explicit CaseMaker(unsigned seed) : rng_(seed) {}

  Case next() {
    Case c;
    const int L = uniform(1, chance(0.1) ? 250 : 40);
    const int N = uniform(1, chance(0.1) ? 700 : 80);
    const bool odd = chance(0.2);
    c.read = bases(L, odd);
    const bool highQuals = chance(0.5);
    for (int p = 0; p < L; ++p) {
      auto q = [&] { return static_cast<uint8_t>(highQuals ? uniform(0, 127) : uniform(0, 45)); };
      c.quals.push_back({q(), q(), q(), static_cast<uint8_t>(uniform(0, 40))});
    }
    std::string base = chance(0.5) && N >= L ? c.read + bases(N - L, odd) : bases(N, odd);
    if (chance(0.5)) base = base.substr(0, N);
    const int count = uniform(1, 6);
    c.haps.push_back(base);
    for (int k = 1; k < count; ++k) c.haps.push_back(edit(base, odd));
    std::sort(c.haps.begin(), c.haps.end());
    return c;
  }

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::string bases(int n, bool odd) {
    static const char plain[] = "ACGT";
    static const char mixed[] = "ACGTNacgtn";
    std::string s;
    for (int i = 0; i < n; ++i) s += odd ? mixed[uniform(0, 9)] : plain[uniform(0, 3)];
    return s;
  }

 private:
  // A substitution, insertion or deletion somewhere, possibly at either end.
  std::string edit(std::string s, bool odd) {
    const int kind = uniform(0, 2);
    const int at = uniform(0, static_cast<int>(s.size()));
    if (kind == 0 && at < static_cast<int>(s.size())) s[at] = bases(1, odd)[0];
    else if (kind == 1 || s.size() <= 1) s.insert(static_cast<size_t>(at), bases(uniform(1, 5), odd));
    else s.erase(static_cast<size_t>(std::min<int>(at, static_cast<int>(s.size()) - 1)), 1);
    return s;
  }
  std::mt19937 rng_;
};

// Runs fn on a new thread with the phmm variable set (null: unset), so the
// thread chooses its engines afresh; rethrows what fn threw.
inline void on_fresh_thread(const char* engine, const std::function<void()>& fn) {
  const char* old = getenv("phmm");
  std::string saved = old ? old : "";
  if (engine) setenv("phmm", engine, 1);
  else unsetenv("phmm");
  std::exception_ptr error;
  std::thread t([&] {
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (old) setenv("phmm", saved.c_str(), 1);
  else unsetenv("phmm");
  if (error) std::rethrow_exception(error);
}

}  // namespace pairhmm_test
