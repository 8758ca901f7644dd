// Single breakends that inputs report with different numbers of bases are
// one allele when their bases extend each other and their haplotypes agree
// over enough bases; the joined allele keeps only the shared haplotype part.
#include <cstring>
#include <string>

#include "algo/gvcftyper/gvcftyper.h"
#include "assembly/cigar_utils.h"
#include "base/invariant.h"

int clipCigar(Cigar& cigar, int from, int to) {
  Cigar out;
  int q = 0, r = 0;
  for (size_t i = 0; i < cigar.size() && q < to; ++i) {
    const uint32_t op = cigar[i] & 0xF;
    const int len = static_cast<int>(cigar[i] >> 4);
    const bool query = cigar_consumes_query(op), reference = cigar_consumes_ref(op);
    const int q2 = query ? q + len : q;
    if (from < q2) {
      int part = query ? std::min(q2, to) - std::max(q, from) : len;
      if (!out.empty() && (out.back() & 0xF) == op)
        out.back() += static_cast<uint32_t>(part) << 4;
      else
        out.push_back(static_cast<uint32_t>(part) << 4 | op);
      if (reference && q <= from) r += from - q;
    } else if (reference) {
      r += len;
    }
    q = q2;
  }
  cigar.swap(out);
  return r;
}

namespace {

// hb with only its haplotype bases [from, from + count) kept and its CIGAR
// cut to the query interval [cutFrom, cutTo).
std::string cut_haplotype(const std::string& hb, size_t bar, size_t from, size_t count, int cutFrom, int cutTo) {
  Cigar cigar = bar < hb.size() ? CigarUtils::fromString(hb.substr(bar + 1)) : Cigar();
  clipCigar(cigar, cutFrom, cutTo);
  return hb.substr(from, count) + "|" + CigarUtils::toString(cigar);
}

}  // namespace

bool mergeBndHap(Allele& a, Allele& b, std::string& ha, std::string& hb, const GVCFtyper::Param& param) {
  QM_REQUIRE(a.len <= b.len);
  const size_t pa = std::min(ha.find('|'), ha.size());
  const size_t pb = std::min(hb.find('|'), hb.size());
  const size_t need = static_cast<size_t>(param.bnd_hap_min_match);
  if (a.seq[a.len - 1] == '.' && b.seq[b.len - 1] == '.') {
    if (std::memcmp(a.seq, b.seq, a.len - 1) != 0) return false;
    size_t count = 0;
    while (count < pa && count < pb && ha[pa - 1 - count] == hb[pb - 1 - count]) ++count;
    if (count < need) return false;
    if (count < pb)
      hb = cut_haplotype(hb, pb, pb - count, count, static_cast<int>(pb - count), static_cast<int>(pb) + b.len - 2);
    a = b;
    return true;
  }
  if (a.seq[0] == '.' && b.seq[0] == '.') {
    if (std::memcmp(a.seq + 1, b.seq + b.len - (a.len - 1), a.len - 1) != 0) return false;
    size_t count = 0;
    while (count < pa && count < pb && ha[count] == hb[count]) ++count;
    if (count < need) return false;
    if (count < pb) hb = cut_haplotype(hb, pb, 0, count, 0, static_cast<int>(count) + b.len - 2);
    a = b;
    return true;
  }
  return false;
}
