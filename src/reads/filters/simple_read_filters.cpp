/*
 * Parses option strings into limits or a tag condition, then tests reads against them. Each apply
 * returns the same pointer to keep a read and null to drop it, so the outcome travels in the
 * return value alone. parseOptions has to run before reads are filtered if the defaults are not
 * wanted, and the tag filter drops every read until it has a condition. Parsing reports problems
 * on stderr and returns false rather than throwing. The numeric filters share one key parser,
 * while the tag filter checks its condition against the form tags are rendered in.
 */
#include "reads/filters/simple_read_filters.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/errfmt.h"
#include "base/parse_number.h"
#include "reads/filters/filter_registry.h"

namespace {

// Shared shape of the min/max filters: both keys read, then the order check.
bool parse_min_max(const std::string& label, const char* options, const char* minKey, const char* maxKey,
                   unsigned bound, unsigned& minValue, unsigned& maxValue) {
  bool ok = true;
  for (const auto& [key, value] : read_filter_options(options)) {
    // The parse call stands before "&& ok" so that it still runs after an earlier failure; one
    // pass then checks every option. A key that is absent leaves the caller's value as it was.
    if (key == minKey)
      ok = parse_filter_uint(label, key, value, 0, bound, &minValue) && ok;
    else if (key == maxKey)
      ok = parse_filter_uint(label, key, value, 0, bound, &maxValue) && ok;
    else {
      print_unknown_option(label, key);
      ok = false;
    }
  }
  return ok;
}

// Matching compares the condition with the tag as the record helper renders
// it, so a value that no tag renders as would silently match nothing (or
// every read, negated): only values in the rendered form are taken. An
// empty value matches any value of the type.
bool renderable_tag_value(char type, const std::string& value) {
  // strchr also finds the terminating zero of its string, so a zero type has to be refused first.
  if (type == '\0' || !std::strchr("AifdZHB", type)) return false;
  if (value.empty()) return true;
  switch (type) {
    case 'A':
      return value.size() == 1 && std::isgraph(static_cast<unsigned char>(value[0]));
    case 'i': {  // every integer width, in decimal
      int64_t v = 0;
      // The round trip through to_string admits one spelling per number: "7" passes, while "007"
      // does not, since 7 prints as "7".
      return parse_integer(value.c_str(), 10, INT32_MIN, INT32_MAX, &v) == 0 && value == std::to_string(v);
    }
    case 'f':
    case 'd': {  // %f of the stored value: six decimals, and a float's precision for f
      double v = 0;
      if (parse_double(value.c_str(), &v) != 0) return false;
      // The largest double prints with 309 digits before the point; with sign, point, six decimals
      // and terminator that is 318 bytes.
      char text[400];
      // "0.5" is refused because it prints as "0.500000". For f, "16777217.000000" is refused too:
      // the nearest float prints as "16777216.000000".
      std::snprintf(text, sizeof text, "%f", type == 'f' ? static_cast<double>(static_cast<float>(v)) : v);
      return value == text;
    }
    case 'H':
      // Two hex digits make one byte, so an odd count cannot be a rendered value.
      if (value.size() % 2 != 0) return false;
      for (char c : value)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      return true;
    case 'B':  // an array renders without its values
      return value == "-";
    default:  // Z: any text
      return true;
  }
}

}  // namespace

// ------------------------------------------------------------- MapQualFilter

Read* MapQualFilter::apply(Read* read) {
  return (min_map_qual <= read->mapq && read->mapq <= max_map_qual) ? read : nullptr;
}

bool MapQualFilter::parseOptions(const char* options) {
  if (!options) return true;
  // Starting from the current members keeps the bound whose key is not given.
  unsigned lo = static_cast<unsigned>(min_map_qual), hi = max_map_qual;
  bool ok = parse_min_max(name, options, "min_map_qual", "max_map_qual", 255, lo, hi);
  min_map_qual = static_cast<int32_t>(lo);
  max_map_qual = hi;
  if (!ok) return false;
  if (max_map_qual < lo) {
    std::fprintf(stderr, QM_FMT("%s: min_map_qual %u is larger than max_map_qual %u\n"), name.c_str(), lo,
                 max_map_qual);
    return false;
  }
  return true;
}

std::unique_ptr<ReadTransform> MapQualFilter::clone(FAHandle*) const { return std::make_unique<MapQualFilter>(*this); }

void MapQualFilter::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,min_map_qual=INT,max_map_qual=INT\n", name);
  std::fputs("\n", out);
}

// ---------------------------------------------------------- ReadLengthFilter

Read* ReadLengthFilter::apply(Read* read) {
  uint32_t len = static_cast<uint32_t>(read->len);
  // The minimum is held as a signed int, so a bound of 3000000000 is stored as a negative number;
  // casting it back to unsigned restores it before the comparison.
  return (static_cast<uint32_t>(min_read_len) <= len && len <= max_read_len) ? read : nullptr;
}

bool ReadLengthFilter::parseOptions(const char* options) {
  if (!options) return true;
  unsigned lo = static_cast<unsigned>(min_read_len), hi = max_read_len;
  bool ok = parse_min_max(name, options, "min_read_len", "max_read_len", 4294967295u, lo, hi);
  min_read_len = static_cast<int32_t>(lo);
  max_read_len = hi;
  if (!ok) return false;
  // Compares with the unsigned lo, not the signed member, which may be negative for large bounds.
  // Equal bounds are accepted and keep exactly one length.
  if (max_read_len < lo) {
    std::fprintf(stderr, QM_FMT("%s: min_read_len %u is larger than max_read_len %u\n"), name.c_str(), lo,
                 max_read_len);
    return false;
  }
  return true;
}

std::unique_ptr<ReadTransform> ReadLengthFilter::clone(FAHandle*) const { return std::make_unique<ReadLengthFilter>(*this); }

void ReadLengthFilter::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,min_read_len=INT,max_read_len=INT\n", name);
  std::fputs("\n", out);
}

// -------------------------------------------------------- OverclippingFilter

Read* OverclippingFilter::apply(Read* read) {
  int left = 0, right = 0;
  read->getSoftClips(left, right);
  // With the default of 30, a read of 100 bases clipped by 40 and 35 has 25 left and is dropped.
  // Clipped by 75 at one end only, it also has 25 left but stays unless count_both_ends is false.
  // An unclipped read of 20 bases always stays.
  if (read->len - left - right >= min_align_len) return read;
  bool drop = count_both_ends ? (left > 0 && right > 0) : (left > 0 || right > 0);
  return drop ? nullptr : read;
}

bool OverclippingFilter::parseOptions(const char* options) {
  if (!options) return true;
  bool ok = true;
  for (const auto& [key, value] : read_filter_options(options)) {
    if (key == "min_align_len") {
      int64_t negative = 0;
      // A first parse over the negative range exists only to give negative numbers their own
      // message; anything else goes to the general parser.
      if (parse_integer(value.c_str(), 10, INT64_MIN, -1, &negative) == 0) {
        std::fprintf(stderr, QM_FMT("%s: min_align_len need be non-negative\n"), name.c_str());
        ok = false;
      } else {
        ok = parse_filter_long(name, key, value, 0, INT32_MAX, 10, &min_align_len) && ok;
      }
    } else if (key == "count_both_ends") {
      if (parse_bool(value.c_str(), &count_both_ends) != 0) {
        std::fprintf(stderr, QM_FMT("%s: Unknown count_both_ends val %s\n"), name.c_str(), value.c_str());
        ok = false;
      }
    } else {
      print_unknown_option(name, key);
      ok = false;
    }
  }
  return ok;
}

std::unique_ptr<ReadTransform> OverclippingFilter::clone(FAHandle*) const { return std::make_unique<OverclippingFilter>(*this); }

void OverclippingFilter::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,min_align_len=INT,count_both_ends=true/false\n", name);
  std::fputs("\n", out);
}

// ------------------------------------------------------------- ReadTagFilter

bool ReadTagFilter::matches(Read* read) const {
  // A read that is not a BAMRead, or lacks the tag, counts as no match, so a negated filter keeps
  // it.
  auto* bamRead = dynamic_cast<BAMRead*>(read);
  if (!bamRead) return false;
  const uint8_t* field = bam_aux_find(&bamRead->bam, condition.c_str());
  if (!field) return false;
  // Room for the condition and two bytes more: the record helper's
  // formatter reports a cut rendering as the cut length, so a rendering one
  // byte longer than the condition must still come back longer than it.
  char text[256];
  std::vector<char> big;
  char* buf = text;
  // For "NM:i:1" the size is 8, so "NM:i:12" fits with its terminator and comes back as 7, not 6.
  int size = static_cast<int>(condition.size()) + 2;
  if (size > static_cast<int>(sizeof text)) {
    big.resize(size);
    buf = big.data();
  }
  // bam_aux_find points at the type byte; the formatter wants the tag too.
  int rendered = bam_aux_format(buf, size, field - 2);
  // Five characters mean an empty value, as in "NM:i:", so only tag and type are compared.
  if (condition.size() == 5) return rendered >= 5 && std::memcmp(buf, condition.data(), 5) == 0;
  return rendered == static_cast<int>(condition.size()) && std::memcmp(buf, condition.data(), condition.size()) == 0;
}

Read* ReadTagFilter::apply(Read* read) {
  // Without a condition nothing is kept, negated or not.
  if (condition.size() <= 4) return nullptr;
  return matches(read) != negate ? read : nullptr;
}

bool ReadTagFilter::parseOptions(const char* options) {
  // Null options fail here, unlike in the other filters, because a tag has no default.
  if (!options) {
    std::fprintf(stderr, QM_FMT("%s: tag missing\n"), name.c_str());
    return false;
  }
  const char* text = options;
  if (*text == '-') {
    negate = true;
    text++;
  } else if (*text == '+') {
    negate = false;
    text++;
  }
  size_t n = std::strlen(text);
  // The length test comes first and guards the indexing after it. At exactly five characters, text
  // + 5 is the terminator, hence an empty value.
  if (n <= 4 || text[2] != ':' || text[4] != ':' || !std::isalpha(static_cast<unsigned char>(text[0])) ||
      !std::isalnum(static_cast<unsigned char>(text[1])) || !renderable_tag_value(text[3], text + 5)) {
    std::fprintf(stderr, QM_FMT("%s: invalid tag %s\n"), name.c_str(), text);
    return false;
  }
  // Stored without its sign and only once valid, so matching can rely on the fixed positions.
  condition = text;
  return true;
}

std::unique_ptr<ReadTransform> ReadTagFilter::clone(FAHandle*) const { return std::make_unique<ReadTagFilter>(*this); }

void ReadTagFilter::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,[-]TAG:TYPE:VALUE\n", name);
  std::fputs("\n", out);
}

// The constructors of these static objects run during static initialization; no function here
// refers to them.
static TemplateReadFilterBuilder<MapQualFilter> map_qual_builder("MapQualFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<ReadLengthFilter> read_length_builder("ReadLengthFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<OverclippingFilter> overclipping_builder("OverclippingFilter", "OverclippingFilter");
static TemplateReadFilterBuilder<ReadTagFilter> read_tag_builder("ReadTagFilter", "__INTERNAL__");
