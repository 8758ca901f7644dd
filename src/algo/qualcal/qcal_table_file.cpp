// The table files of AlignQualBase: the sectioned text table and the binary
// partial table of a cut run, and the reader of partial tables that a merge
// run folds together.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "algo/qualcal/align_qual_base.h"
#include "algo/qualcal/binary_io.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

constexpr const char* kTag = "#:QUILLMAR_QCAL_TABLE";

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The reported quality of a quality index: I and D keys carry +33.
int reported_of(int event, int index) { return event == kEventM ? index : index - 33; }

// Quantization interval [start, end).
struct QuantInterval {
  // logErr is the log10 error rate; errors is an expected count worked out from the qualities, not
  // a measured one.
  int start, end;
  int64_t count, errors;
  double logErr;
};

}  // namespace

// Histogram of rounded empirical qualities, merged greedily into
// quantizing_levels intervals; one row per quality.
std::string AlignQualBase::quantizedRows(double* /*unused*/) {
  // Reads the empirical field of the quality cells, so writeText must have estimated them before.
  // Then one interval per quality is merged pairwise, cheapest pair first, until levels remain; a
  // level count below 1 is taken as 1.
  const int N = args.maxQ + 1;
  const int levels = std::max(1, args.quantizing_levels);
  std::vector<int64_t> H(N, 0);
  for (QCalDataUnit* a : arrays_) {
    if (!a) continue;
    for (int ev = 0; ev < 3; ev++) {
      const QCalDataUnit* quality = a + sectionOffset(ev) + 1;
      for (int q = 0; q < kQualCount; q++) {
        if (quality[q].observations == 0) continue;
        int r = round_half_away(quality[q].empirical);
        if (r >= 0 && r < N) H[r] += quality[q].observations;
      }
    }
  }
  std::vector<QuantInterval> unit(N), cur;
  for (int i = 0; i < N; i++) {
    const double p = std::pow(10.0, -i / 10.0);
    // The expected errors are cut to whole numbers: 1050 bases at Q20 count as 10.
    unit[i] = {i, i + 1, H[i], static_cast<int64_t>(static_cast<double>(H[i]) * p), std::log10(p)};
  }
  cur = unit;
  while (static_cast<int>(cur.size()) > levels) {
    size_t bestPair = 0;
    double bestPenalty = 0, bestY = 0;
    for (size_t x = 0; x + 1 < cur.size(); x++) {
      const QuantInterval& X = cur[x];
      const QuantInterval& Z = cur[x + 1];
      const int64_t U = X.count + Z.count, V = X.errors + Z.errors;
      double penalty = 0, Y = 0;
      // The penalty is how far the pair's bases would move in log10 error rate, weighted by the
      // original histogram. Qualities up to kMinCountedQual add nothing, and two empty neighbours
      // cost 0, so such pairs merge early. The + 1 on both counts keeps the logarithm finite when
      // no errors are expected.
      if (U != 0) {
        Y = std::log10(static_cast<double>(V + 1) / static_cast<double>(U + 1));
        for (int j = std::max(kMinCountedQual + 1, X.start); j < Z.end; j++)
          penalty += static_cast<double>(H[j]) * std::fabs(unit[j].logErr - Y);
      }
      if (x == 0 || penalty < bestPenalty) {
        bestPair = x;
        bestPenalty = penalty;
        bestY = Y;
      }
    }
    QuantInterval& X = cur[bestPair];
    const QuantInterval& Z = cur[bestPair + 1];
    // Z refers into cur, so it must be read before erase moves the elements.
    X = {X.start, Z.end, X.count + Z.count, X.errors + Z.errors, bestY};
    cur.erase(cur.begin() + bestPair + 1);
  }
  std::string out;
  for (const QuantInterval& iv : cur) {
    // A quality that was never merged keeps itself. A merged interval takes its rounded rate: 999
    // bases with 9 expected errors give 10 / 1000, so 20. An empty merged one has no rate and
    // takes maxQ, but at least 1.
    int score;
    if (iv.end - iv.start == 1)
      score = iv.start;
    else if (iv.count == 0)
      score = std::max(1, args.maxQ);
    else
      score = std::clamp(round_half_away(-10.0 * iv.logErr), 1, args.maxQ);
    for (int q = iv.start; q < iv.end; q++)
      out += std::to_string(q) + "\t" + std::to_string(H[q]) + "\t" + std::to_string(score) + "\n";
  }
  return out;
}

// An empty path means that no table is wanted.
void AlignQualBase::writeTable(const std::string& path, bool partial) {
  if (path.empty()) return;
  if (partial)
    writePartial(path);
  else
    writeText(path);
}

// Estimates the quality cells first, then collects the summary and quality rows, then the context
// and cycle rows, and joins them at the end. The estimates are written back into the cells, so the
// arrays change although the call only produces output.
void AlignQualBase::writeText(const std::string& path) {
  if (std::getenv("QualCal_print_max_error")) {
    double maxErr = 0;
    for (QCalDataUnit* a : arrays_)
      if (a)
        for (int c = 0; c < totalLen_; c++) maxErr = std::max(maxErr, a[c].errors / kErrorUnit);
    const uint64_t m = static_cast<uint64_t>(maxErr);
    std::fprintf(stderr, "maxError = %ld, %d bits\n", static_cast<long>(m), m ? 64 - __builtin_clzll(m) : 0);
  }
  std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out) throw InvalidArgument(ERRFMT("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));

  // Quality cells first: the quantization and the read-group estimates need them.
  std::vector<double> estimated(arrays_.size() * 3, double(args.maxQ));
  for (size_t k = 0; k < arrays_.size(); k++) {
    QCalDataUnit* a = arrays_[k];
    if (!a) continue;
    for (int ev = 0; ev < 3; ev++) {
      QCalDataUnit* quality = a + sectionOffset(ev) + 1;
      double obs = 0, weighted = 0;
      for (int q = 0; q < kQualCount; q++) {
        QCalDataUnit& c = quality[q];
        if (c.observations == 0) continue;
        const int rq = reported_of(ev, q);
        c.reported = rq;
        // The reported quality is the prior mean; errors go back from 2^-24 units to a count.
        c.empirical = calcEmpiricalQuality(c.observations, args.maxQ, rq, c.errors / kErrorUnit);
        obs += static_cast<double>(c.observations);
        // Sums expected errors, so the estimate is the quality of the mean error rate and not the
        // mean quality: 100 bases at Q10 and 100 at Q20 give 11 / 200, about 12.6.
        weighted += static_cast<double>(c.observations) * qual_error_prob(rq);
      }
      // Bases above the cap count only in the summary: with no quality cell
      // the estimate is the cap itself, never 0/0.
      if (obs > 0) estimated[k * 3 + ev] = -10.0 * std::log10(weighted / obs);
    }
  }
  const std::string quantized = quantizedRows(nullptr);

  auto idsOf = [&](size_t k) {
    // One key can stand for several read groups: a row is repeated for each id in the key's list,
    // or written once under the key's own name when it has no list.
    auto it = idLists.find(keys[k].name);
    return it == idLists.end() ? std::vector<std::string>{keys[k].name} : it->second;
  };
  std::string t0, t1, t2ctx, t2cyc;
  int64_t n0 = 0, n1 = 0, n2 = 0;
  for (size_t k = 0; k < arrays_.size() && k < keys.size(); k++) {
    QCalDataUnit* a = arrays_[k];
    if (!a) continue;
    const std::vector<std::string> ids = idsOf(k);
    auto put = [&](std::string& dst, int64_t& n, const std::string& rest) {
      for (const std::string& id : ids) dst += id + "\t" + rest;
      n += static_cast<int64_t>(ids.size());
    };
    for (int ev = 0; ev < 3; ev++) {
      QCalDataUnit* sec = a + sectionOffset(ev);
      const std::string evs(1, kEventLetters[ev]);
      if (sec[0].observations > 0) {
        const double est = estimated[k * 3 + ev];
        sec[0].reported = est;
        // The summary cell takes the estimate drawn from its quality cells as prior mean, which
        // need not be a whole number.
        sec[0].empirical = calcEmpiricalQuality(sec[0].observations, args.maxQ, est, sec[0].errors / kErrorUnit);
        put(t0, n0,
            evs + "\t" + fixed(sec[0].empirical, 4) + "\t" + fixed(est, 4) + "\t" +
                std::to_string(sec[0].observations) + "\t" + fixed(sec[0].errors / kErrorUnit, 2) + "\n");
      }
      for (int q = 0; q < kQualCount; q++) {
        const QCalDataUnit& c = sec[1 + q];
        if (c.observations == 0) continue;
        put(t1, n1,
            std::to_string(reported_of(ev, q)) + "\t" + evs + "\t" + fixed(c.empirical, 2) + "\t" +
                std::to_string(c.observations) + "\t" + fixed(c.errors / kErrorUnit, 2) + "\n");
      }
    }
  }
  // Context rows of every key, then cycle rows of every key.
  for (int kind = 0; kind < 2; kind++) {
    for (size_t k = 0; k < arrays_.size() && k < keys.size(); k++) {
      QCalDataUnit* a = arrays_[k];
      if (!a) continue;
      const std::vector<std::string> ids = idsOf(k);
      for (int ev = 0; ev < 3; ev++) {
        QCalDataUnit* sec = a + sectionOffset(ev);
        const int ctxK = contextSize(ev);
        // The extra slot is the index of bases without a context, 4^k; k = 2 gives 17 slots.
        const int ctxStride = (1 << (2 * ctxK)) + 1;
        // Cycles -max..max and one slot for no cycle: a maximum of 500 gives 1002 slots, with the
        // cycles at 0..1000.
        const int cycStride = 2 * args.maximum_cycle_value + 2;
        // A section holds the summary, the quality cells, the context cells and the cycle cells in
        // this order.
        QCalDataUnit* base = kind == 0 ? sec + 1 + kQualCount : sec + 1 + kQualCount + contextCells(ev);
        const int stride = kind == 0 ? ctxStride : cycStride;
        for (int q = 0; q < kQualCount; q++) {
          const int rq = reported_of(ev, q);
          // Stops before the last slot, so bases without a context or cycle get no row.
          for (int v = 0; v < stride - 1; v++) {
            QCalDataUnit& c = base[q * stride + v];
            if (c.observations == 0) continue;
            c.reported = rq;
            c.empirical = calcEmpiricalQuality(c.observations, args.maxQ, rq, c.errors / kErrorUnit);
            const std::string value =
                kind == 0 ? context_text(v, ctxK) : std::to_string(v - args.maximum_cycle_value);
            std::string rest = std::to_string(rq) + "\t" + value + "\t" + (kind == 0 ? "Context" : "Cycle") + "\t" +
                               std::string(1, kEventLetters[ev]) + "\t" + fixed(c.empirical, 2) + "\t" +
                               std::to_string(c.observations) + "\t" + fixed(c.errors / kErrorUnit, 2) + "\n";
            for (const std::string& id : ids) (kind == 0 ? t2ctx : t2cyc) += id + "\t" + rest;
            n2 += static_cast<int64_t>(ids.size());
          }
        }
      }
    }
  }

  // The text is put together last because the headers need the row counts. The two numbers after a
  // table's tag are columns and rows, 17 being the rows of argumentRows, and a blank line closes
  // each table.
  std::string text = std::string(kTag) + ".V1:5\n";
  text += std::string(kTag) + ":2:17;\n" + kTag + ":Arguments:Recalibration argument collection values used in this run\n";
  text += "Argument\tValue\n" + args.argumentRows() + "\n";
  text += std::string(kTag) + ":3:" + std::to_string(args.maxQ + 1) + "\n" + kTag + ":Quantized:Quality quantization map\n";
  text += "QualityScore\tCount\tQuantizedScore\n" + quantized + "\n";
  text += std::string(kTag) + ":6:" + std::to_string(n0) + "\n" + kTag + ":RecalTable0:\n";
  text += "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n" + t0 + "\n";
  text += std::string(kTag) + ":6:" + std::to_string(n1) + "\n" + kTag + ":RecalTable1:\n";
  text += "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n" + t1 + "\n";
  text += std::string(kTag) + ":8:" + std::to_string(n2) + "\n" + kTag + ":RecalTable2:\n";
  text += "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors\n" +
          t2ctx + t2cyc + "\n";
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flush first, so that a full disk shows up in the stream state tested next.
  out.flush();
  if (!out) throw RuntimeError(ERRFMT("Failed to write to file %s: %s\n", path.c_str(), std::strerror(errno)));
}

using namespace qcal_io;

// Writes the arguments, nine layout numbers, the keys with their raw cells and the id lists.
// readPartialTable takes them in the same order, so both must change together. Cells go out in
// their memory form, and no quality is estimated here.
void AlignQualBase::writePartial(const std::string& path) {
  std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out) throw RuntimeError(ERRFMT("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
  args.write(out);
  put<int32_t>(out, kQualCount);
  for (int ev = 0; ev < 3; ev++) put<int32_t>(out, sectionLen_[ev]);
  put<int32_t>(out, kMinCountedQual);
  put<int32_t>(out, ctxCellsM_);
  put<int32_t>(out, ctxCellsID_);
  put<int32_t>(out, -args.maximum_cycle_value);
  put<int32_t>(out, args.maximum_cycle_value);
  put<int32_t>(out, static_cast<int32_t>(keys.size()));
  for (size_t k = 0; k < keys.size(); k++) {
    QCalDataUnit* a = k < arrays_.size() ? arrays_[k] : nullptr;
    // Length 0 marks a key without cells; then neither name nor cells follow.
    put<int32_t>(out, a ? totalLen_ : 0);
    if (!a) continue;
    put_string(out, keys[k].name);
    out.write(reinterpret_cast<const char*>(a), static_cast<std::streamsize>(sizeof(QCalDataUnit) * totalLen_));
  }
  std::vector<const std::pair<const std::string, std::vector<std::string>>*> lists;
  for (const auto& kv : idLists) lists.push_back(&kv);
  // In key order, as the keys were registered.
  std::sort(lists.begin(), lists.end(), [&](auto* a, auto* b) {
    auto ia = keyIndex.find(a->first), ib = keyIndex.find(b->first);
    int xa = ia == keyIndex.end() ? 0 : ia->second, xb = ib == keyIndex.end() ? 0 : ib->second;
    return xa < xb;
  });
  put<int32_t>(out, static_cast<int32_t>(lists.size()));
  for (const auto* kv : lists) {
    put_string(out, kv->first);
    put<int32_t>(out, static_cast<int32_t>(kv->second.size()));
    for (const std::string& id : kv->second) put_string(out, id);
  }
  out.flush();
  if (!out) throw RuntimeError(ERRFMT("Failed to write to file %s: %s\n", path.c_str(), std::strerror(errno)));
}

// Everything is read into local blocks and checked before keys, idLists and counts change, so a
// later file that does not fit leaves the sums as they were. Only the first file sets args and the
// layout.
bool AlignQualBase::readPartialTable(const char* path, bool first) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in) {
    std::fputs(ERRFMT("Failed to open file %s: %s\n", path, std::strerror(errno)), stderr);
    return false;
  }
  auto truncated = [&] {
    std::fprintf(stderr, QM_FMT("File %s terminated unexpectedly\n"), path);
    return false;
  };
  // Partials of another layout or read-group list cannot be summed cell by cell.
  auto mismatch = [&] {
    std::fputs(ERRFMT("Partial table %s does not match the layout or read groups of the first one\n", path), stderr);
    return false;
  };
  QCalArguments fileArgs;
  if (!fileArgs.read(in)) return truncated();
  int32_t lay[9];
  for (int32_t& v : lay)
    if (!get(in, v)) return truncated();
  int32_t keyCount = 0;
  if (!get(in, keyCount) || keyCount < 0) return truncated();
  // Later files need the same cycle and context sizes and key count; other arguments, such as
  // maxQ, stay as the first file set them.
  if (first) {
    args = fileArgs;
    computeLayout();
  } else if (fileArgs.maximum_cycle_value != args.maximum_cycle_value ||
             fileArgs.mismatches_context_size != args.mismatches_context_size ||
             fileArgs.indels_context_size != args.indels_context_size ||
             static_cast<size_t>(keyCount) != keys.size()) {
    return mismatch();
  }
  const int32_t expect[9] = {kQualCount,      sectionLen_[0], sectionLen_[1], sectionLen_[2],          kMinCountedQual,
                             ctxCellsM_,      ctxCellsID_,    -args.maximum_cycle_value, args.maximum_cycle_value};
  // The first file is checked too, against the layout its own arguments have just set, which
  // catches a table written with other constants.
  for (int i = 0; i < 9; i++)
    if (lay[i] != expect[i]) return mismatch();
  std::vector<std::string> names(keyCount);
  std::vector<QCalDataUnit*> blocks(keyCount, nullptr);
  // Frees the blocks on each failed exit below; delete[] on the null entries does nothing.
  auto drop = [&] {
    for (QCalDataUnit* b : blocks) delete[] b;
  };
  for (int32_t k = 0; k < keyCount; k++) {
    int32_t E = 0;
    if (!get(in, E)) {
      drop();
      return truncated();
    }
    if (E == 0) continue;
    // Checked before the allocation, so a damaged length cannot decide how much memory is taken.
    if (E != totalLen_) {
      drop();
      return mismatch();
    }
    if (!get_string(in, names[k])) {
      drop();
      return truncated();
    }
    blocks[k] = new QCalDataUnit[E];
    if (!in.read(reinterpret_cast<char*>(blocks[k]), static_cast<std::streamsize>(sizeof(QCalDataUnit) * E))) {
      drop();
      return truncated();
    }
  }
  int32_t N = 0;
  std::map<std::string, std::vector<std::string>> lists;
  if (!get(in, N) || N < 0) {
    drop();
    return truncated();
  }
  for (int32_t i = 0; i < N; i++) {
    std::string key;
    int32_t n = 0;
    if (!get_string(in, key) || !get(in, n) || n < 0) {
      drop();
      return truncated();
    }
    std::vector<std::string>& ids = lists[key];
    ids.resize(n);
    for (std::string& id : ids)
      if (!get_string(in, id)) {
        drop();
        return truncated();
      }
  }
  // Keys start unnamed, so a name can come from whichever file first has cells for it.
  if (first) {
    keys.assign(keyCount, Key{0, std::string()});
    arrays_.assign(keyCount, nullptr);
  }
  for (int32_t k = 0; k < keyCount; k++) {
    // An empty name means this file has no cells for the key. An unnamed key accepts the name
    // given here; a named one must match.
    if (names[k].empty()) continue;
    if (!keys[k].name.empty() && keys[k].name != names[k]) {
      drop();
      return mismatch();
    }
  }
  for (const auto& [key, ids] : lists) {
    auto it = idLists.find(key);
    if (!first && it != idLists.end() && it->second != ids) {
      drop();
      return mismatch();
    }
  }
  // No check can refuse the file from here on, so names and lists are now stored.
  for (int32_t k = 0; k < keyCount; k++)
    if (!names[k].empty()) {
      keys[k].name = names[k];
      keyIndex[names[k]] = k;
    }
  for (const auto& [key, ids] : lists) idLists[key] = ids;
  // The blocks are handed on and no longer freed here, so drop must not run after this.
  mergeCounts(blocks);
  return true;
}
