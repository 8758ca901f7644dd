/*
 * Aligns two sequences with affine gaps by filling a full score matrix H and a step matrix T, one
 * row per reference base and one column per alternate base. An end cell is then chosen by
 * strategy, and the path is traced back from it through T. The CIGAR is therefore built from its
 * last element to its first: openCigar adds the tail, traceMatrix the path, and closeCigar the
 * head before it reverses the whole, so the three must run in this order on an empty CIGAR. The
 * capture functions print inputs and results to stdout until a count set in the environment is
 * reached.
 */
#include "align/sw/sw_reference.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "align/sw/sw_tables.h"

namespace SMITHWATERMAN {

namespace {

// The fill's rows with a substitution score of one kind, so that the inner
// loop does not ask for every cell which kind the weights are.
template <class Score>
void fillRows(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m, std::vector<int32_t>& H,
              std::vector<int32_t>& T, const Parameters& p, bool cutoff, std::vector<uint8_t>* alter_marks,
              Score score) {
  const size_t cols = (size_t)m + 1;
  // Held apart from the weights, which the stores below could otherwise
  // alias.
  const int32_t open = p.gap_open, extend = p.gap_extend;
  uint8_t* marks = alter_marks ? alter_marks->data() : nullptr;
  // Per column, V is the best score ending in a gap down the rows and KV that gap's length; W and
  // KW do the same along the row and start afresh in each. kGapNone has to lose against any newly
  // opened gap and still take one addition of extend without overflow.
  std::vector<int32_t> vGap(cols, kGapNone), vLen(cols, 0);
  int32_t* V = vGap.data();
  int32_t* KV = vLen.data();
  for (int32_t i = 1; i <= n; ++i) {
    int32_t W = kGapNone, KW = 0;
    int32_t* row = &H[i * cols];
    const int32_t* up = &H[(i - 1) * cols];
    int32_t* trow = &T[i * cols];
    uint8_t* mrow = marks ? marks + i * cols : nullptr;
    const uint8_t r = ref[i - 1];
    for (int32_t j = 1; j <= m; ++j) {
      int32_t diag = up[j - 1] + score(r, alt[j - 1]);
      V[j] += extend;
      // Only a strictly better opening restarts the gap, so a tie keeps the longer one. With open
      // -11 and extend -1, V falling from 4 to 3 ties with an upper score of 14: the gap goes on
      // and KV rises from 1 to 2.
      if (V[j] < up[j] + open) {
        V[j] = up[j] + open;
        KV[j] = 1;
      } else {
        KV[j] += 1;
      }
      W += extend;
      if (W < row[j - 1] + open) {
        W = row[j - 1] + open;
        KW = 1;
      } else {
        KW += 1;
      }
      int32_t value, step;
      // Ties go to the diagonal first, then to the insertion W, then to the deletion V. The step
      // is 0 for a diagonal, minus the length for an insertion and plus the length for a deletion.
      // With diag = 6, W = 6 and V = 2 the step is 0 and the cell is marked.
      if (diag >= V[j] && diag >= W) {
        value = diag;
        step = 0;
        if (mrow && diag == (W >= V[j] ? W : V[j])) mrow[j] = 1;
      } else if (W >= V[j]) {
        value = W;
        step = -KW;
        if (mrow) mrow[j] = 1;
      } else {
        value = V[j];
        step = KV[j];
      }
      // Only the score is raised to 0; the step stays as computed. A trace with stop_at_zero ends
      // at such a cell before it reads the step.
      row[j] = (cutoff && value < 0) ? 0 : value;
      trow[j] = step;
    }
  }
}

}  // namespace

void fillMatrix(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m,
                std::vector<int32_t>& H, std::vector<int32_t>& T, const Parameters& p,
                bool borders, bool cutoff, std::vector<uint8_t>* alter_marks) {
  const size_t cols = (size_t)m + 1;
  H.assign(((size_t)n + 1) * cols, 0);
  T.assign(((size_t)n + 1) * cols, 0);
  if (alter_marks) alter_marks->assign(((size_t)n + 1) * cols, 0);
  // Without borders the first row and column stay 0, so an alignment may start anywhere along them
  // for free. With them a leading gap is charged: open -10 and extend -1 give -10, -11, -12. T
  // needs no border steps, because tracing stops at row or column 0.
  if (borders) {
    for (int32_t j = 1; j <= m; ++j) H[j] = p.gap_open + (j - 1) * p.gap_extend;
    for (int32_t i = 1; i <= n; ++i) H[i * cols] = p.gap_open + (i - 1) * p.gap_extend;
  }
  // Matrix scoring needs both the weights and the alphabet map; otherwise match and mismatch
  // decide.
  if (p.w_matrix && p.alphabet_map) {
    fillRows(ref, n, alt, m, H, T, p, cutoff, alter_marks, [&p](uint8_t r, uint8_t a) { return p.score(r, a); });
  } else {
    const int32_t match = p.match, mismatch = p.mismatch;
    fillRows(ref, n, alt, m, H, T, p, cutoff, alter_marks,
             [match, mismatch](uint8_t r, uint8_t a) { return r == a ? match : mismatch; });
  }
}

MatrixEnd chooseMatrixEnd(const std::vector<int32_t>& H, int32_t n, int32_t m, OVERHANG_STRATEGY s) {
  const size_t cols = (size_t)m + 1;
  auto h = [&](int32_t i, int32_t j) { return H[i * cols + j]; };
  MatrixEnd best{0, 0, 0};
  switch (s) {
    case OVERHANG_GAP:
      return {h(n, m), n, m};
    // The highest score in the whole matrix wins, and a tie goes to the cell nearest the main
    // diagonal: at equal scores (12,11) replaces (10,4), since 1 is less than 6. If that ties too,
    // the earlier cell in row order stays.
    case OVERHANG_LOCAL: {
      bool have = false;
      for (int32_t i = 0; i <= n; ++i)
        for (int32_t j = 0; j <= m; ++j) {
          int32_t v = h(i, j);
          if (!have || v > best.score ||
              (v == best.score && abs(i - j) < abs(best.i - best.j))) {
            best = {v, i, j};
            have = true;
          }
        }
      return best;
    }
    default:
      break;
  }
  // The remaining strategies see only the last column and the last row.
  return chooseBorderEnd(n, m, s, [&](int32_t i) { return h(i, m); },
                         [&](int32_t j) { return h(n, j); });
}

void traceMatrix(const std::vector<int32_t>& H, const std::vector<int32_t>& T, int32_t m,
                 bool stop_at_zero, const std::vector<uint8_t>* marks, int32_t& i, int32_t& j,
                 Cigar& cigar, SWPairwiseAlignmentResult& result) {
  const size_t cols = (size_t)m + 1;
  while (i >= 1 && j >= 1) {
    // i and j are the caller's variables and are left where the path stops, since closeCigar needs
    // them for the unaligned head.
    const size_t cell = i * cols + j;
    if (stop_at_zero && H[cell] == 0) break;
    const int32_t t = T[cell];
    if (marks) {
      if ((*marks)[cell]) result.alter_path_flag = 1;
      if (t >= kLongGap || t <= -kLongGap) result.long_code_flag = 1;
    }
    // A gap is crossed in one jump, because the step holds its full length: -3 at (7,9) pushes 3I
    // and moves on to (7,6).
    if (t == 0) {
      cigarPush(cigar, CIGAR_M, 1);
      --i, --j;
    } else if (t > 0) {
      cigarPush(cigar, CIGAR_D, t);
      i -= t;
    } else {
      cigarPush(cigar, CIGAR_I, -t);
      j += t;
    }
  }
}

void openCigar(const MatrixEnd& end, int32_t m, OVERHANG_STRATEGY s,
               SWPairwiseAlignmentResult& result) {
  result.score = end.score;
  result.ref_end = end.i;
  result.alt_end = end.j;
  // Alternate bases after the end cell are the alignment's tail, so they have to be pushed before
  // the trace adds anything.
  if (s == OVERHANG_CLIP || s == OVERHANG_LOCAL)
    cigarPush(*result.cigar, CIGAR_S, m - end.j);
  else if (s == OVERHANG_MATCH)
    cigarPush(*result.cigar, CIGAR_M, m - end.j);
}

void closeCigar(Cigar& cigar, OVERHANG_STRATEGY s, int32_t i, int32_t j,
                SWPairwiseAlignmentResult& result) {
  // What the trace left over becomes the head. Clipping i = 4, j = 3 gives 3S at offset 4.
  // OVERHANG_MATCH with i = 0, j = 5 gives 5M at offset -5, a start before the reference. In the
  // default case a full trace has left at most one of the two above 0, so one gap covers it.
  switch (s) {
    case OVERHANG_CLIP:
    case OVERHANG_LOCAL:
      cigarPush(cigar, CIGAR_S, j);
      result.offset = i;
      break;
    case OVERHANG_MATCH:
      cigarPush(cigar, CIGAR_M, j);
      result.offset = i - j;
      break;
    default:
      if (i > 0)
        cigarPush(cigar, CIGAR_D, i);
      else
        cigarPush(cigar, CIGAR_I, j);
      result.offset = 0;
      break;
  }
  cigarReverse(cigar);
}

void SWEngineOrig::calculateMatrix(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m,
                                   std::vector<int32_t>& H, std::vector<int32_t>& T,
                                   const Parameters& param, OVERHANG_STRATEGY strategy) {
  bool borders = strategy == OVERHANG_GAP || strategy == OVERHANG_LEADING_GAP;
  fillMatrix(ref, n, alt, m, H, T, param, borders, false, nullptr);
}

void SWEngineOrig::calculateMatrixWithCutoff(const uint8_t* ref, int32_t n, const uint8_t* alt,
                                             int32_t m, std::vector<int32_t>& H,
                                             std::vector<int32_t>& T, const Parameters& param,
                                             OVERHANG_STRATEGY) {
  fillMatrix(ref, n, alt, m, H, T, param, false, true, nullptr);
}

void SWEngineOrig::alignPair(SWPairwiseAlignmentResult& result, const uint8_t* ref,
                             int32_t ref_len, const uint8_t* alt, int32_t alt_len,
                             const Parameters& param, OVERHANG_STRATEGY strategy) {
  requireSequences(ref_len, alt_len);
  const int32_t n = ref_len, m = alt_len;
  std::vector<int32_t> H, T;
  if (strategy == OVERHANG_LOCAL)
    calculateMatrixWithCutoff(ref, n, alt, m, H, T, param, strategy);
  else
    calculateMatrix(ref, n, alt, m, H, T, param, strategy);
  const MatrixEnd end = chooseMatrixEnd(H, n, m, strategy);
  openCigar(end, m, strategy, result);
  Cigar& cigar = *result.cigar;
  int32_t i = end.i, j = end.j;
  traceMatrix(H, T, m, strategy == OVERHANG_LOCAL, nullptr, i, j, cigar, result);
  closeCigar(cigar, strategy, i, j, result);

  // With the arguments that setReference stored, nothing is written here, since align writes that
  // record and a second one would count twice against the cap.
  if (capture::active() &&
      (ref != ref_ || ref_len != ref_len_ || &param != param_ || strategy != strategy_)) {
    capture::writeReference(ref, ref_len, param, strategy, alt_len);
    capture::writeAlignment(alt, alt_len, result);
  }
}

void SWEngineOrig::setReference(const uint8_t* ref, int32_t ref_len, int32_t max_alt_len,
                                const Parameters& param, OVERHANG_STRATEGY strategy) {
  requireSequences(ref_len, max_alt_len);
  // Only the pointers are kept, so ref and param must outlive every later align call.
  ref_ = ref;
  ref_len_ = ref_len;
  param_ = &param;
  strategy_ = strategy;
  if (capture::active()) capture::writeReference(ref, ref_len, param, strategy, max_alt_len);
}

void SWEngineOrig::align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
                         int32_t) {
  // The stored reference matches, so alignPair writes no capture itself.
  alignPair(result, ref_, ref_len_, alt, alt_len, *param_, strategy_);
  if (capture::active()) capture::writeAlignment(alt, alt_len, result);
}

namespace capture {

namespace {
// Diagnostics only: the cap is read once, the counter shared by all threads.
std::atomic<int> g_captured{0};

int cap() {
  static const int value = [] {
    // An unset or non-numeric variable gives 0, which keeps capture off.
    const char* v = getenv("swcap");
    return v ? atoi(v) : 0;
  }();
  return value;
}

void writeSequence(const uint8_t* seq, int32_t len) {
  for (int32_t k = 0; k < len; k += 60) {
    int32_t l = len - k < 60 ? len - k : 60;
    fwrite(seq + k, 1, l, stdout);
    fputc('\n', stdout);
  }
}
}  // namespace

// Only writeAlignment moves the counter, so reference records do not use up the cap.
bool active() { return g_captured.load(std::memory_order_relaxed) < cap(); }

void writeReference(const uint8_t* ref, int32_t ref_len, const Parameters& p,
                    OVERHANG_STRATEGY strategy, int32_t alt_len) {
  char text[256];
  snprintf(text, sizeof text, "ref %d %d,%d,%d,%d %d", (int)strategy, p.match, p.mismatch,
           p.gap_open, p.gap_extend, alt_len);
  printf(">%s\n", text);
  writeSequence(ref, ref_len);
}

void writeAlignment(const uint8_t* alt, int32_t alt_len, const SWPairwiseAlignmentResult& r) {
  // fetch_add returns the old count, so numbering starts at 1 and no two threads get the same
  // number.
  int number = g_captured.fetch_add(1, std::memory_order_relaxed) + 1;
  char text[256];
  snprintf(text, sizeof text, "seq%d %s %d,%d,%d,%d", number, cigarString(*r.cigar).c_str(),
           r.offset, r.score, r.ref_end, r.alt_end);
  printf(">%s\n", text);
  writeSequence(alt, alt_len);
}

}  // namespace capture

}  // namespace SMITHWATERMAN
