#include "vcf/vcf_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/iohandle.h"
#include "vcf/gq_block_line.h"

namespace {

// Entry c holds the byte c, so a symbolic allele's single byte is its code.
constexpr char kSymbolicCodes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                     22, 23, 24, 25, 0,  0,  0,  0,  0,  0};
constexpr int kDelCode = 4;
constexpr int kNonRefCode = 14;
constexpr char kNonRefText[] = "<NON_REF>";

// Text of a code, or null for codes without one.
const char* symbolicText(unsigned code) {
  switch (code) {
    case kDelCode:
      return "<*:DEL>";
    case kNonRefCode:
      return kNonRefText;
    default:
      return nullptr;
  }
}

// Code 0 stands for a symbolic allele whose text the table does not know;
// the text is gone by then, so a neutral symbolic allele keeps the line valid
// instead of writing a NUL byte.
constexpr std::string_view kUnknownSymbolic = "<UNKNOWN>";

// The text an allele prints as.
std::string_view alleleText(const Allele& a) {
  if (a.len == 1 && static_cast<unsigned char>(a.seq[0]) < 32) {
    unsigned code = static_cast<unsigned char>(a.seq[0]);
    if (const char* t = symbolicText(code)) return t;
    if (code == 0) return kUnknownSymbolic;
  }
  return std::string_view(a.seq, a.len > 0 ? a.len : 0);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends an ALT allele's text. Bases a caller copied from the reference
// (an indel's anchor, the base a breakend repeats) follow REF's rule for
// ambiguity codes: a letter other than A, C, G, T and N, in either case, is
// written as N, so that the line stays valid VCF. A symbolic allele's name
// and a breakend's mate position (inside its brackets) are no bases.
void appendAltText(std::string& out, std::string_view text) {
  if (text.size() > 1 && text.front() == '<') {
    out += text;
    return;
  }
  bool mate = false;
  for (char c : text) {
    if (c == '[' || c == ']') mate = !mate;
    const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
    const bool ambiguous = !mate && u >= 'A' && u <= 'Z' && u != 'A' && u != 'C' && u != 'G' && u != 'T' && u != 'N';
    out += ambiguous ? 'N' : c;
  }
}

// A number starts at the text's start or after a separator (',' between
// values, '|' between alleles, and the like), never inside a word.
bool startsValue(const std::string& text, size_t i) {
  if (i == 0) return true;
  const unsigned char c = static_cast<unsigned char>(text[i - 1]);
  return !std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != '+';
}

// The end of the zero written from i ("0", "0.000", "0.0e+00"), or i when
// the text there is not a zero standing alone.
size_t zeroEnd(const std::string& text, size_t i) {
  size_t j = i;
  bool digits = false;
  while (j < text.size() && (text[j] == '0' || text[j] == '.')) digits |= text[j++] == '0';
  if (!digits) return i;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k == text.size() || !isDigit(text[k])) return i;
    while (k < text.size() && isDigit(text[k])) ++k;
    j = k;
  }
  if (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.' || text[j] == '_'))
    return i;
  return j;
}

// A zero is written without a sign. printf keeps the sign of a negative
// zero and of a tiny negative rounded to zero ("-0.000"): the same value
// would print two ways, depending on the order a median or a sum met its
// inputs in, and outputs that must match would differ as text.
void dropZeroSigns(std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '-' && startsValue(text, i) && zeroEnd(text, i + 1) > i + 1) text.erase(i, 1);
}

// Formats into a 64-byte stack buffer, and a second time only for longer
// texts, so no value is cut.
std::string formatValue(const char* fmt, va_list args) {
  char buf[64];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(buf, sizeof buf, fmt, args);
  std::string s;
  if (n < 0) {
    va_end(again);
    return s;
  }
  if (static_cast<size_t>(n) < sizeof buf) {
    s.assign(buf, n);
  } else {
    s.resize(n);
    vsnprintf(s.data(), n + 1, fmt, again);
  }
  va_end(again);
  dropZeroSigns(s);
  return s;
}

__attribute__((format(printf, 1, 2))) std::string formatText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = formatValue(fmt, args);
  va_end(args);
  return s;
}

void appendJoined(std::string& out, const std::vector<std::string>& values, char sep) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += sep;
    out += values[i];
  }
}

void appendOrDot(std::string& out, const std::string& s) {
  if (s.empty())
    out += '.';
  else
    out += s;
}

void appendInt(std::string& out, long long v) {
  // A reference block line is mostly integers: printf's parsing of its
  // format string cost more than the digits.
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// FORMAT key order: GT first, then byte-wise.
bool formatKeyLess(const std::string* a, const std::string* b) {
  bool agt = *a == "GT", bgt = *b == "GT";
  if (agt || bgt) return agt && !bgt;
  return *a < *b;
}

}  // namespace

// ---------------------------------------------------------------- alleles

constinit const Allele Allele::nonRef{&kSymbolicCodes[kNonRefCode], 1, 0};
constinit const Allele Allele::star{"*", 1, 0};
constinit const Allele Allele::none{&kSymbolicCodes[0], 0, 0};

std::string Allele::toString() const { return std::string(alleleText(*this)); }

bool Allele::operator==(const Allele& o) const {
  return len == o.len && (len <= 0 || memcmp(seq, o.seq, len) == 0);
}

const char* encodeSymbolicAllele(const char* text, int len) {
  for (unsigned c = 1; c < 32; ++c) {
    const char* t = symbolicText(c);
    if (t && std::string_view(t) == std::string_view(text, len)) return &kSymbolicCodes[c];
  }
  return &kSymbolicCodes[0];
}

// ---------------------------------------------------------------- records

const std::vector<std::string> VCFRecord::noValues;

std::string VCFRecord::integerText(long long v) {
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string VCFRecord::integerText(unsigned long long v) {
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

VCFRecord::VCFRecord() : qual(NAN) {}

void VCFRecord::clear() {
  alts.clear();
  chrom.clear();
  pos = end = 0;
  id.clear();
  filters.clear();
  qual = NAN;
  info.clear();
  format.clear();
}

void VCFRecord::addInfoV(const std::string& key, const char* fmt, va_list args) {
  info[key].push_back(formatValue(fmt, args));
}

void VCFRecord::addInfo(const std::string& key, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  addInfoV(key, fmt, ap);
  va_end(ap);
}

void VCFRecord::setInfoFlag(const std::string& key, bool on) {
  if (on)
    info[key].clear();
  else
    info.erase(key);
}

void VCFRecord::addFormatV(const std::string& sample, const std::string& key, const char* fmt,
                           va_list args) {
  format[sample][key].push_back(formatValue(fmt, args));
}

void VCFRecord::addFormat(const std::string& sample, const std::string& key, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  addFormatV(sample, key, fmt, ap);
  va_end(ap);
}

void VCFRecord::write(std::string& out, const std::vector<std::string>& samples) const {
  appendOrDot(out, chrom);
  out += '\t';
  appendInt(out, static_cast<long long>(pos) + 1);
  out += '\t';
  appendOrDot(out, id);
  out += '\t';

  // REF is written in upper case, with every non-ACGT byte as N, so that
  // soft-masked or ambiguous reference bases give a valid REF.
  for (int32_t i = 0; i < ref.len; ++i) {
    const char c = ref.seq[i] >= 'a' && ref.seq[i] <= 'z' ? static_cast<char>(ref.seq[i] - ('a' - 'A')) : ref.seq[i];
    out += (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 'N';
  }
  out += '\t';

  if (alts.empty()) out += '.';
  for (size_t i = 0; i < alts.size(); ++i) {
    if (i) out += ',';
    appendAltText(out, alleleText(alts[i]));
  }
  out += '\t';

  if (std::isnan(qual)) {
    out += '.';
  } else {
    out += formatText("%4.2f", qual);
  }
  out += '\t';

  if (filters.empty()) out += '.';
  for (auto it = filters.begin(); it != filters.end(); ++it) {
    if (it != filters.begin()) out += ';';
    out += *it;
  }
  out += '\t';

  if (info.empty()) out += '.';
  for (auto it = info.begin(); it != info.end(); ++it) {
    if (it != info.begin()) out += ';';
    out += it->first;
    if (!it->second.empty()) {
      out += '=';
      appendJoined(out, it->second, ',');
    }
  }

  if (samples.empty()) {
    out += '\n';
    return;
  }

  // The key list is the union over every sample entry, also of samples that
  // get no column. The buffer is kept per thread so that writing a record
  // allocates nothing once it has grown.
  thread_local std::vector<const std::string*> keys;
  keys.clear();
  for (const auto& [name, values] : format)
    for (const auto& kv : values) keys.push_back(&kv.first);
  if (format.size() > 1) {
    std::sort(keys.begin(), keys.end(), formatKeyLess);
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](const std::string* a, const std::string* b) { return *a == *b; }),
               keys.end());
  } else {
    // One map is already in byte order: only GT moves to the front.
    auto gt = std::find_if(keys.begin(), keys.end(), [](const std::string* k) { return *k == "GT"; });
    if (gt != keys.end()) std::rotate(keys.begin(), gt, gt + 1);
  }
  static const std::string kGT = "GT";
  if (keys.empty()) keys.push_back(&kGT);

  out += '\t';
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ':';
    out += *keys[i];
  }
  for (const std::string& name : samples) {
    out += '\t';
    auto s = format.find(name);
    if (s == format.end() || s->second.empty()) {
      out += "./.";
      continue;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i) out += ':';
      auto v = s->second.find(*keys[i]);
      if (v != s->second.end() && !v->second.empty())
        appendJoined(out, v->second, ',');
      else
        out += i == 0 ? "./." : ".";
    }
  }
  out += '\n';
}

void VCFRecord::write(IOHandle* out, const std::vector<std::string>& samples) const {
  thread_local std::string text;
  text.clear();
  write(text, samples);
  // A failed write stays in the handle's error, which the writer checks.
  (void)out->write(text.data(), text.size());
}

GQBlockSummary summarise_gq_block(GQBlock& block) {
  GQBlockSummary s;
  const size_t n = block.dp.size();
  // The upper median and the least depth need no full sort.
  if (n == 1 || n == 2) {
    // Most blocks are a position or two: the upper median is the larger.
    s.depths = true;
    s.median = block.dp.back() > block.dp[0] ? block.dp.back() : block.dp[0];
    s.least = block.dp.back() < block.dp[0] ? block.dp.back() : block.dp[0];
  } else if (n != 0 && n <= 16) {
    // A short block: an insertion sort on the stack beats nth_element's
    // setup, and leaves the list as it was.
    int32_t v[16];
    for (size_t i = 0; i < n; ++i) {
      const int32_t x = block.dp[i];
      size_t j = i;
      for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
      v[j] = x;
    }
    s.depths = true;
    s.median = v[n / 2];
    s.least = v[0];
  } else if (n != 0) {
    const auto mid = block.dp.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(block.dp.begin(), mid, block.dp.end());
    s.depths = true;
    s.median = *mid;
    s.least = *std::min_element(block.dp.begin(), mid + 1);
  }
  int64_t lowest = INT_MAX, second = INT_MAX;
  for (int32_t v : block.pl) {
    if (v < lowest) {
      second = lowest;
      lowest = v;
    } else if (v < second) {
      second = v;
    }
  }
  s.gq = static_cast<int>(std::min<int64_t>(second - lowest, 99));
  return s;
}

VCFRecord VCFRecord::fromGQBlock(GQBlock& block, const std::string& chrom,
                                 const std::string& sample) {
  VCFRecord r;
  r.chrom = chrom;
  r.pos = block.start;
  r.end = block.end;
  r.ref = block.ref.empty() ? Allele::none : Allele(block.ref.data(), 1);
  r.alts.push_back(Allele::nonRef);
  r.info["END"].push_back(integerText(block.end));

  const GQBlockSummary summary = summarise_gq_block(block);
  std::sort(block.dp.begin(), block.dp.end());
  std::sort(block.gq.begin(), block.gq.end());
  std::map<std::string, std::vector<std::string>>& values = r.format[sample];
  if (summary.depths) {
    values["MIN_DP"].push_back(integerText(summary.least));
    values["DP"].push_back(integerText(summary.median));
  }
  if (!block.pl.empty()) {
    std::vector<std::string>& pl = values["PL"];
    pl.reserve(block.pl.size());
    for (int32_t v : block.pl) pl.push_back(integerText(v));
  }
  values["GQ"].push_back(integerText(summary.gq));

  std::string gt;
  for (size_t i = 1; i < block.pl.size(); ++i) gt += i == 1 ? "0" : "/0";
  values["GT"].push_back(std::move(gt));
  return r;
}

namespace {

// "00" "01" ... "99": two digits a step.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

constexpr uint32_t kPowersOf10[10] = {1,      10,      100,      1000,      10000,
                                      100000, 1000000, 10000000, 100000000, 1000000000};

// Writes v at p and returns the end: the line is sized once up front, so
// each number costs its digits only, not a string append of its own.
[[gnu::always_inline]] inline char* put_int(char* p, long long v) {
  if (v < 0 || v > UINT32_MAX) return std::to_chars(p, p + 20, v).ptr;
  // Positions, depths, qualities and likelihoods: the digit count from the
  // bit length, then two digits a step from the back.
  uint32_t u = static_cast<uint32_t>(v);
  const int t = (std::bit_width(u | 1) * 1233) >> 12;
  const int n = t + 1 - ((u | 1) < kPowersOf10[t]);
  char* const end = p + n;
  char* q = end;
  while (u >= 100) {
    const uint32_t r = u % 100;
    u /= 100;
    q -= 2;
    std::memcpy(q, &kDigitPairs[2 * r], 2);
  }
  if (u >= 10) {
    std::memcpy(q - 2, &kDigitPairs[2 * u], 2);
  } else {
    q[-1] = static_cast<char>('0' + u);
  }
  return end;
}

template <size_t N>
[[gnu::always_inline]] inline char* put_text(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

inline char* put_text(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Whether the line gives `name` the block's values: the record keeps them
// under the sample's name, so every column of that name gets them.
inline bool is_block_sample(const std::string& name, const std::string& sample) {
  return &name == &sample || name == sample;
}

}  // namespace

size_t gq_block_line_bound(const GQBlock& block, std::string_view chrom, const std::string& sample,
                           const std::vector<std::string>& samples) {
  // At most 20 characters a number and one separator after it; the rest
  // is fixed text.
  size_t bound = chrom.size() + sizeof kNonRefText + 96 + samples.size() * 4;
  for (const std::string& name : samples)
    if (is_block_sample(name, sample)) bound += 3 * 21 + block.pl.size() * 23;
  return bound;
}

char* put_gq_block_line(char* p, GQBlock& block, std::string_view chrom, const std::string& sample,
                        const std::vector<std::string>& samples) {
  p = chrom.empty() ? put_text(p, ".") : put_text(p, chrom);
  *p++ = '\t';
  p = put_int(p, static_cast<long long>(block.start) + 1);
  p = put_text(p, "\t.\t");
  if (!block.ref.empty()) {
    const char c = block.ref[0] >= 'a' && block.ref[0] <= 'z' ? static_cast<char>(block.ref[0] - ('a' - 'A'))
                                                               : block.ref[0];
    *p++ = (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 'N';
  }
  *p++ = '\t';
  p = put_text(p, kNonRefText);
  p = put_text(p, "\t.\t.\tEND=");
  p = put_int(p, block.end);
  if (!samples.empty()) {
    // The keys in the record's order: GT first, the rest byte-wise.
    const bool depths = !block.dp.empty(), likelihoods = !block.pl.empty();
    if (depths)
      p = likelihoods ? put_text(p, "\tGT:DP:GQ:MIN_DP:PL") : put_text(p, "\tGT:DP:GQ:MIN_DP");
    else
      p = likelihoods ? put_text(p, "\tGT:GQ:PL") : put_text(p, "\tGT:GQ");
    const GQBlockSummary summary = summarise_gq_block(block);
    for (const std::string& name : samples) {
      *p++ = '\t';
      if (!is_block_sample(name, sample)) {
        p = put_text(p, "./.");
        continue;
      }
      if (block.pl.size() == 3) {
        p = put_text(p, "0/0");
      } else {
        for (size_t i = 1; i < block.pl.size(); ++i) {
          if (i > 1) *p++ = '/';
          *p++ = '0';
        }
      }
      *p++ = ':';
      if (depths) {
        p = put_int(p, summary.median);
        *p++ = ':';
      }
      p = put_int(p, summary.gq);
      if (depths) {
        *p++ = ':';
        p = put_int(p, summary.least);
      }
      if (likelihoods) {
        *p++ = ':';
        p = put_int(p, block.pl[0]);
        for (size_t i = 1; i < block.pl.size(); ++i) {
          *p++ = ',';
          p = put_int(p, block.pl[i]);
        }
      }
    }
  }
  *p++ = '\n';
  return p;
}

void append_gq_block_line(std::string& out, GQBlock& block, std::string_view chrom, const std::string& sample,
                          const std::vector<std::string>& samples) {
  const size_t old = out.size();
  out.resize(old + gq_block_line_bound(block, chrom, sample, samples));
  char* const end = put_gq_block_line(out.data() + old, block, chrom, sample, samples);
  out.resize(static_cast<size_t>(end - out.data()));
}

// ---------------------------------------------------------------- blocks

void GQBlock::reset() {
  gqLow = gqHigh = -1;
  start = end;
  pl.clear();
  gq.clear();
  dp.clear();
  ref.clear();
  endBase = 0;
}

namespace {

void appendNumberRuns(std::string& out, const std::vector<int32_t>& v) {
  for (size_t i = 0; i < v.size();) {
    size_t j = i + 1;
    while (j < v.size() && v[j] == v[i]) ++j;
    if (i) out += '+';
    appendInt(out, v[i]);
    if (j - i > 1) {
      out += 'x';
      appendInt(out, static_cast<long long>(j - i));
    }
    i = j;
  }
  out += '\t';
}

}  // namespace

void GQBlock::dump(std::string& out, const char* contig) const {
  out += "#FGQB\t";
  appendInt(out, static_cast<long long>(end) - static_cast<long long>(start));
  out += '\t';
  appendInt(out, gqLow);
  out += '\t';
  appendInt(out, gqHigh);
  out += '\t';
  out += contig;
  out += '\t';
  appendInt(out, static_cast<long long>(static_cast<unsigned>(start) + 1));
  out += '\t';
  for (size_t i = 0; i < ref.size();) {
    size_t j = i + 1;
    while (j < ref.size() && ref[j] == ref[i]) ++j;
    out += ref[i];
    if (j - i > 1) appendInt(out, static_cast<long long>(j - i - 1));
    i = j;
  }
  out += '\t';
  appendNumberRuns(out, dp);
  appendNumberRuns(out, gq);
  for (size_t i = 0; i < pl.size(); ++i) {
    if (i) out += ',';
    appendInt(out, pl[i]);
  }
  if (endBase) {
    out += '\t';
    out += endBase;
  }
  out += '\n';
}

bool GQBlock::dump(IOHandle* out, const char* contig) const {
  thread_local std::string text;
  text.clear();
  dump(text, contig);
  return out->write(text.data(), text.size()) == static_cast<ssize_t>(text.size()) && out->error() == 0;
}

namespace {

// A cursor over one block line; every read past the text yields -1.
class ByteCursor {
 public:
  ByteCursor(std::string_view text, size_t pos) : text_(text), pos_(pos) {}
  int get() { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1; }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  size_t pos() const { return pos_; }

  // An optional sign and at least one digit; the byte after it goes to *sep.
  bool number(int64_t& value, int& sep) {
    int c = get();
    bool neg = false;
    if (c == '-' || c == '+') {
      neg = c == '-';
      c = get();
    }
    if (c < '0' || c > '9') return false;
    int64_t v = 0;
    for (; c >= '0' && c <= '9'; c = get()) {
      v = v * 10 + (c - '0');
      if (v > INT64_C(0xFFFFFFFF)) return false;
    }
    value = neg ? -v : v;
    sep = c;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_;
};

// Number runs "v", "vxn" joined by "+", ended by a tab, that fill `list`
// exactly.
bool readNumberRuns(ByteCursor& in, std::vector<int32_t>& list) {
  size_t filled = 0;
  if (list.empty() && in.peek() == '\t') {
    in.get();
    return true;
  }
  for (;;) {
    int64_t value, count = 1;
    int sep;
    if (!in.number(value, sep) || value < INT32_MIN || value > INT32_MAX) return false;
    if (sep == 'x') {
      if (!in.number(count, sep) || count < 1) return false;
    }
    if (static_cast<uint64_t>(count) > list.size() - filled) return false;
    std::fill_n(list.begin() + filled, count, static_cast<int32_t>(value));
    filled += count;
    if (sep == '\t') return filled == list.size();
    if (sep != '+') return false;
  }
}

}  // namespace

bool GQBlock::read(std::string_view text, size_t& pos, char* contig, int contigSize) {
  constexpr std::string_view kTag = "#FGQB\t";
  if (text.substr(pos, kTag.size()) != kTag) {
    reset();
    if (contigSize > 0) contig[0] = '\0';
    return true;
  }
  ByteCursor in(text, pos + kTag.size());
  int64_t length, low, high, first;
  int sep;
  if (!in.number(length, sep) || sep != '\t' || length < 0 || length > INT32_MAX) return false;
  if (!in.number(low, sep) || sep != '\t' || low < INT32_MIN || low > INT32_MAX) return false;
  if (!in.number(high, sep) || sep != '\t' || high < INT32_MIN || high > INT32_MAX) return false;
  gqLow = static_cast<int32_t>(low);
  gqHigh = static_cast<int32_t>(high);

  int n = 0;
  for (int c = in.get(); c != '\t'; c = in.get()) {
    if (c < 0 || c == '\n' || n >= contigSize - 1) return false;
    contig[n++] = static_cast<char>(c);
  }
  if (n >= contigSize - 1) return false;  // no room left for longer names
  contig[n] = '\0';

  if (!in.number(first, sep) || sep != '\t' || first < 1 || first - 1 + length > INT32_MAX)
    return false;
  start = static_cast<int32_t>(first - 1);
  end = static_cast<int32_t>(start + length);

  ref.resize(length);
  dp.resize(length);
  gq.resize(length);
  size_t filled = 0;
  for (int c = in.get(); c != '\t'; ) {
    if (c < 0 || c == '\n' || (c >= '0' && c <= '9')) return false;
    int64_t count = 0;
    int d = in.get();
    for (; d >= '0' && d <= '9'; d = in.get()) {
      count = count * 10 + (d - '0');
      if (count > length) return false;
    }
    if (static_cast<uint64_t>(count) + 1 > ref.size() - filled) return false;
    std::fill_n(ref.begin() + filled, count + 1, static_cast<char>(c));
    filled += count + 1;
    c = d;
  }
  if (filled != ref.size()) return false;
  if (!readNumberRuns(in, dp) || !readNumberRuns(in, gq)) return false;

  pl.clear();
  endBase = 0;
  if (in.peek() == '\n' || in.peek() == '\t') {
    sep = in.get();
  } else {
    for (;;) {
      int64_t v;
      if (!in.number(v, sep) || v < INT32_MIN || v > INT32_MAX) return false;
      pl.push_back(static_cast<int32_t>(v));
      if (sep == '\n' || sep == '\t') break;
      if (sep != ',') return false;
    }
  }
  if (sep == '\t') {
    // The base at the block's end: one letter, the last of the line.
    const int base = in.get();
    if (!std::isalpha(base) || in.get() != '\n') return false;
    endBase = static_cast<char>(base);
  }
  pos = in.pos();
  return true;
}

bool GQBlock::read(IOHandle* in, char* contig, int contigSize) {
  constexpr size_t kTagLen = 6;
  int64_t start = in->seek(0, SEEK_CUR);
  thread_local std::string text;
  text.resize(kTagLen);
  ssize_t got = in->read(text.data(), kTagLen);
  if (got != static_cast<ssize_t>(kTagLen) || text != "#FGQB\t") {
    // The line is the next reader's: it must find it whole.
    if (in->seek(start, SEEK_SET) < 0) return false;
    size_t none = 0;
    return read(std::string_view(), none, contig, contigSize);
  }
  char* rest = nullptr;
  size_t capacity = 0;
  int n = in->getline(&rest, &capacity, '\n');
  if (n > 0) text.append(rest, n);
  free(rest);
  if (n < 0) return false;
  size_t pos = 0;
  return read(text, pos, contig, contigSize) && pos == text.size();
}
