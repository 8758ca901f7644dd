/*
 * Turns one VCF record into a site for recalibration: it classifies the ALT alleles, checks the
 * FILTER column and reads annotation numbers from INFO. parseVariantDatum ties the steps together.
 * It relies on type and nAlleles being in the datum already, values that variantTypeMask yields,
 * and tests the filter before it looks at annotations. Annotation texts are found as views into
 * the INFO column and converted by readLeadingDouble, so the record's text must stay in place
 * during the call.
 */
#include "algo/vqsr/variant_datum.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/errfmt.h"

void Datum::resize(int n) {
  x.resize(static_cast<size_t>(n), 0.0);
  missing.resize(static_cast<size_t>(n), true);
}

// With REF "A" and ALT "G,AT", "G" sets kVarSnp and "AT" sets kVarIndel, so the mask is 3 and
// *nAlleles is 2.
int16_t variantTypeMask(const char* ref, const char* alt, int16_t* nAlleles) {
  const size_t refLen = std::strlen(ref);
  int16_t mask = 0;
  int count = 0;
  for (const char* p = alt;; ++count) {
    const char* comma = std::strchr(p, ',');
    const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (len > 0 && !(len == refLen && std::memcmp(p, ref, len) == 0)) {
      if (len != refLen) mask |= kVarIndel;
      else mask |= refLen == 1 ? kVarSnp : kVarMnp;
    }
    if (!comma) break;
    p = comma + 1;
  }
  // count holds the commas passed, so the entries are one more; an empty ALT still counts as one.
  // The clamp keeps the number within int16_t.
  if (nAlleles) *nAlleles = static_cast<int16_t>(count + 1 > INT16_MAX ? INT16_MAX : count + 1);
  return mask;
}

bool filterPasses(std::string_view filter, const FilterSet& ignore) {
  while (true) {
    const size_t semi = filter.find(';');
    const std::string_view entry = filter.substr(0, semi);
    // The length is tested first because a string_view has no terminator for strncasecmp to stop
    // at. An empty column is a single empty entry and passes.
    const bool pass = entry.empty() || entry == "." ||
                      (entry.size() == 4 && strncasecmp(entry.data(), "PASS", 4) == 0) ||
                      ignore.find(entry) != ignore.end();
    if (!pass) return false;
    if (semi == std::string_view::npos) return true;
    filter.remove_prefix(semi + 1);
  }
}

bool readLeadingDouble(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  // Plain decimals go through from_chars; what only strtod reads (blanks, a
  // '+', hexadecimal, words) goes to strtod, whose rules the values follow.
  const char* digits = *p == '-' ? p + 1 : p;
  if (digits < end && (std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '.')) {
    double v = 0;
    const auto [stop, ec] = std::from_chars(p, end, v);
    // A stop at 'x' means only the "0" of a hexadecimal number such as "0x1A" was read, so the
    // text is left to strtod. Any other trailing text is ignored: "1.5abc" gives 1.5.
    if (stop != p && (stop == end || (*stop != 'x' && *stop != 'X'))) {
      if (ec != std::errc()) return false;
      value = v;
      return true;
    }
  }
  // strtod needs a terminated text; the value is short, copy it.
  char buf[128];
  const size_t n = text.size() < sizeof buf - 1 ? text.size() : sizeof buf - 1;
  std::memcpy(buf, p, n);
  buf[n] = '\0';
  char* stop = nullptr;
  errno = 0;
  const double v = std::strtod(buf, &stop);
  // The negated comparison refuses NaN as well as infinity, since any comparison with NaN is
  // false. value is written only on success.
  if (stop == buf || errno == ERANGE || !(std::fabs(v) <= std::numeric_limits<double>::max())) return false;
  value = v;
  return true;
}

namespace {

// The values of the annotation keys in one INFO column: for each name the
// value of the last item with that key (the text after the item's first
// '='; empty without one).
void find_annotation_values(const char* info, const std::vector<std::string>& names,
                            std::vector<std::string_view>& values, std::vector<bool>& present) {
  values.assign(names.size(), std::string_view());
  present.assign(names.size(), false);
  std::string_view rest(info);
  while (true) {
    const size_t semi = rest.find(';');
    const std::string_view item = rest.substr(0, semi);
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    for (size_t k = 0; k < names.size(); ++k) {
      if (key != names[k]) continue;
      // Later items overwrite earlier ones: "DP=3;DP=5" leaves "5". An item without '=' is all
      // key, so it counts as present with an empty text, which the caller turns into NaN without a
      // message.
      values[k] = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      present[k] = true;
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
}

}  // namespace

bool parseVariantDatum(const VCFEvent& event, VariantDatum& datum, const std::vector<std::string>* annotations,
                       std::vector<double>& values, const std::map<std::string, int>& contigIndex,
                       const FilterSet* ignoreFilters, int debug) {
  datum.pos = event.start;
  const char* ref = eventColumn(event, 1);
  datum.refLen = static_cast<int32_t>(std::strlen(ref));
  const auto it = contigIndex.find(event.line);
  datum.contig = it == contigIndex.end() ? -1 : it->second;
  datum.snp = datum.type == kVarSnp && datum.nAlleles == 1;
  if (datum.snp) {
    // In ASCII, A and G differ by 6 and C and T by 17. The other pairs of these bases differ by 2,
    // 4, 13 or 19, so the distance alone tells a transition.
    const int d = std::abs(static_cast<int>(static_cast<signed char>(eventColumn(event, 2)[0])) -
                           static_cast<int>(static_cast<signed char>(ref[0])));
    datum.ti = d == 6 || d == 17;
  }
  // The position, contig and SNP fields are already filled when a record is refused here, but
  // values is still untouched.
  if (ignoreFilters && !filterPasses(eventColumn(event, 4), *ignoreFilters)) return false;
  if (!annotations) return true;
  // One pass per thread over the keys: no allocation once warm.
  thread_local std::vector<std::string_view> texts;
  thread_local std::vector<bool> present;
  find_annotation_values(eventColumn(event, 5), *annotations, texts, present);
  for (size_t k = 0; k < annotations->size(); ++k) {
    double v = std::numeric_limits<double>::quiet_NaN();
    if (present[k] && !texts[k].empty() && !readLeadingDouble(texts[k], v)) {
      v = std::numeric_limits<double>::quiet_NaN();
      if (debug >= 10)
        std::fprintf(stderr, QM_FMT("Invalid %s=%s\n"), (*annotations)[k].c_str(), std::string(texts[k]).c_str());
    }
    // A value is added even when it is NaN, so every accepted record contributes exactly one full
    // row and the rows in values stay aligned.
    values.push_back(v);
  }
  return true;
}
