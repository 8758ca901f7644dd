/*
 * Cuts one VCF data line into columns inside its own buffer and hands out its INFO or sample
 * fields one at a time. parse() has to run first: it writes NULs over the leading tabs and fills
 * the offsets in col, from which the iterator derives its pointers. The buffer must therefore
 * outlive the event and its iterators. vcfLineIsCall, in contrast, counts real tabs and needs the
 * line as it was before parse().
 */
#include "vcf/vcf_event.h"

#include <cstring>
#include <string_view>

#include "vcf/vcf_line_record.h"

bool vcfInfoEnd(std::string_view info, int64_t& value) {
  while (!info.empty()) {
    size_t semi = info.find(';');
    std::string_view entry = info.substr(0, semi);
    if (entry.size() > 4 && entry.compare(0, 4, "END=") == 0) {
      int64_t v = 0;
      for (size_t i = 4; i < entry.size(); ++i) {
        // The limit is tested before another digit is added, so v cannot overflow 64 bits. A
        // non-digit ends the search at once, and a later END entry is not tried.
        if (entry[i] < '0' || entry[i] > '9' || v > INT32_MAX) return false;
        v = v * 10 + (entry[i] - '0');
      }
      value = v;
      return true;
    }
    if (semi == std::string_view::npos) break;
    info.remove_prefix(semi + 1);
  }
  return false;
}

bool vcfAltIsCall(std::string_view alt) {
  while (!alt.empty()) {
    const size_t comma = alt.find(',');
    const std::string_view a = alt.substr(0, comma);
    if (a != "." && a != "<NON_REF>") return true;
    if (comma == std::string_view::npos) break;
    alt.remove_prefix(comma + 1);
  }
  return false;
}

bool vcfLineIsCall(std::string_view line) {
  size_t at = 0;
  for (int tab = 0; tab < 4; ++tab) {
    at = line.find('\t', at);
    if (at == std::string_view::npos) return true;
    ++at;
  }
  // When no tab or line end follows, the count becomes huge and substr cuts it back to the rest of
  // the line.
  return vcfAltIsCall(line.substr(at, line.find_first_of("\t\r\n", at) - at));
}

int VCFEvent::parse(char* text) {
  line = text;
  char* tab = strchr(text, '\t');
  if (!tab) return -1;
  *tab = 0;
  char* p = tab + 1;
  // POS 0 stands for a telomere and is valid; its record starts at 0.
  int64_t pos = 0;
  char* digits = p;
  while (*p >= '0' && *p <= '9') {
    pos = pos * 10 + (*p - '0');
    if (pos > INT32_MAX) return -2;
    ++p;
  }
  if (p == digits || *p != '\t') return -2;
  *p++ = 0;
  start = pos > 0 ? static_cast<uint32_t>(pos - 1) : 0;

  col[0] = static_cast<uint32_t>(p - line);
  ncol = 1;
  while (ncol < 8) {
    char* t = strchr(p, '\t');
    if (!t) break;
    *t = 0;
    p = t + 1;
    col[ncol++] = static_cast<uint32_t>(p - line);
  }
  // One past the final NUL, so that every length is the next offset minus this one minus 1. For
  // "1\t5\tid\tA" the offsets are ID 4 and REF 7 and past is 9: REF has length 9 - 7 - 1 = 1, and
  // the columns after it all start at 9 and are empty.
  uint32_t past = static_cast<uint32_t>(p - line + strlen(p) + 1);
  col[8] = past;
  for (uint32_t k = ncol; k < 8; ++k) col[k] = past;

  int64_t refLen = col[2] > col[1] ? col[2] - col[1] - 1 : 0;
  std::string_view info;
  if (col[6] > col[5]) info = std::string_view(line + col[5], col[6] - col[5] - 1);
  int64_t endValue;
  if (vcfInfoEnd(info, endValue) && endValue < pos) return -3;
  end = static_cast<uint32_t>(vcfRecordEnd(static_cast<int64_t>(start) + 1, refLen, info));
  return 0;
}

void VCFFieldIterator::init(const VCFEvent* ev, int s) {
  event = ev;
  sample = s;
  keyLen = valueLen = 0;
  index = 0;
  colEnd = nullptr;
  if (s < 0) {
    key = value = ev->line + ev->col[5];
    // A missing INFO column yields no field (ncol counts ID as 1, INFO as 6).
    if (ev->ncol < 6) index = -1;
  } else {
    key = ev->line + ev->col[6];
    if (ev->ncol < 8) {
      index = -1;
      return;
    }
    const char* c = ev->line + ev->col[7];
    const char* lineEnd = ev->line + ev->col[8] - 1;
    for (int i = 0; i < s; ++i) {
      const char* t = static_cast<const char*>(memchr(c, '\t', lineEnd - c));
      if (!t) {
        index = -1;
        return;
      }
      c = t + 1;
    }
    value = c;
    const char* t = static_cast<const char*>(memchr(c, '\t', lineEnd - c));
    colEnd = t ? t : lineEnd;
  }
  if (index >= 0) next();
}

void VCFFieldIterator::next() {
  if (index < 0) return;
  if (sample < 0) {
    // A flag has no value, so its field ends where its key ends. On the first call both lengths
    // are 0 and this is the start of the column.
    const char* e = value ? value + valueLen : key + keyLen;
    if (index > 0) {
      if (*e == 0 || *e == '\t') {
        index = -1;
        return;
      }
      ++e;  // the ';'
    } else if (*e == 0 || *e == '\t') {
      index = -1;
      return;
    }
    const char* f = e;
    while (*f && *f != '\t' && *f != ';') ++f;
    const char* eq = static_cast<const char*>(memchr(e, '=', f - e));
    key = e;
    if (eq) {
      keyLen = static_cast<int>(eq - e);
      value = eq + 1;
      valueLen = static_cast<int>(f - value);
    } else {
      keyLen = static_cast<int>(f - e);
      value = nullptr;
      valueLen = 0;
    }
  } else {
    const char* k = key + keyLen;
    if (index > 0) {
      if (*k == 0 || *k == '\t') {
        index = -1;
        return;
      }
      ++k;  // the ':'
    } else if (*k == 0 || *k == '\t') {
      index = -1;
      return;
    }
    const char* ke = k;
    while (*ke && *ke != '\t' && *ke != ':') ++ke;
    key = k;
    keyLen = static_cast<int>(ke - k);
    // The keys decide when the walk ends and the values only keep step. With GT:AD:DP and the
    // sample 0/1:3,4 the third call finds v at colEnd and gives DP an empty value.
    const char* v = value + valueLen;
    if (index > 0 && v < colEnd && *v == ':') ++v;
    const char* ve = v;
    while (ve < colEnd && *ve != ':') ++ve;
    value = v;
    valueLen = static_cast<int>(ve - v);
  }
  ++index;
}
