/*
 * Edits and reads the optional fields packed at the end of a record's data: two tag bytes, a type
 * byte, then the value. Two kinds of pointer are in use: a field pointer stands at the tag, a
 * value pointer two bytes later at the type. Lookups return pointers into the record itself, so
 * adding, changing or removing a field can make them stale. Edits keep data_len and l_aux in step.
 */
#include "sam/bam_record.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/errfmt.h"
#include "base/exception.h"
#include "sam/bam_record_internal.h"

// The aux block of a record: finding, adding, changing and removing fields,
// reading their values, their text and their order.

using bam_internal::aux_value_size;
using bam_internal::for_each_aux;
using bam_internal::load_i32;
using bam_internal::sign_cmp;

namespace {

// Class of an aux type for ordering values: 1 integers, 2 f, 3 d, 4 A, 5 text.
struct AuxClassTable {
  uint8_t cls[256] = {};
  // Types outside the groups, 'B' among them, keep class 0.
  AuxClassTable() {
    const char* groups[] = {"cCsSiI", "f", "d", "A", "ZH"};
    for (int g = 0; g < 5; ++g)
      for (const char* p = groups[g]; *p; ++p) cls[static_cast<uint8_t>(*p)] = g + 1;
  }
};
const AuxClassTable kAuxClass;

// Returns the length of the text without its terminator, cut to size - 1 when it does not fit;
// with size 0, the length it would need. Integer types all print as i, so a C field NM of 3 gives
// NM:i:3, and an array prints as a dash.
int aux_text(char* buf, size_t size, const uint8_t* field) {
  const uint8_t* v = field + 2;
  char t = static_cast<char>(*v);
  int n;
  switch (t) {
    case 'A':
      n = std::snprintf(buf, size, "%c%c:%c:%c", field[0], field[1], t, v[1]);
      break;
    case 'c': case 'C': case 's': case 'S': case 'i': case 'I':
      n = std::snprintf(buf, size, "%c%c:i:%d", field[0], field[1], bam_aux_value_int(v));
      break;
    case 'f':
      n = std::snprintf(buf, size, "%c%c:%c:%f", field[0], field[1], t, bam_aux_value_float(v));
      break;
    case 'd':
      n = std::snprintf(buf, size, "%c%c:%c:%lf", field[0], field[1], t, bam_aux_value_double(v));
      break;
    case 'Z': case 'H':
      n = std::snprintf(buf, size, "%c%c:%c:%s", field[0], field[1], t,
                        reinterpret_cast<const char*>(v + 1));
      break;
    case 'B':
      n = std::snprintf(buf, size, "%c%c:%c:-", field[0], field[1], t);
      break;
    default:
      if (size) buf[0] = 0;
      return 0;
  }
  if (n < 0) return 0;
  if (size && static_cast<size_t>(n) >= size) return static_cast<int>(size - 1);
  return n;
}


}  // namespace

int bam_aux_value_size(const uint8_t* type, const uint8_t* end) { return aux_value_size(type, end); }

// The callback returns true to go on, so the walk stops at the first match; the result points at
// the type byte.
uint8_t* bam_aux_find(const bam1_t* b, const char tag[2]) {
  uint8_t* field = for_each_aux(b, [tag](const uint8_t* f) {
    return f[0] != static_cast<uint8_t>(tag[0]) || f[1] != static_cast<uint8_t>(tag[1]);
  });
  return field ? field + 2 : nullptr;
}

// Does not look for an existing field with this tag; bam_aux_update does. len counts value bytes
// alone, so an i field passes 4 and the record grows by 7.
void bam_aux_append(bam1_t* b, const char tag[2], char type, int len, const void* value) {
  if (len < 0 || bam_record_reserve(b, int64_t(b->data_len) + len + 3) < 0)
    throw RuntimeError(ERRTXT("Out of memory while adding an aux field\n"));
  uint8_t* p = b->data + b->data_len;
  p[0] = tag[0];
  p[1] = tag[1];
  p[2] = static_cast<uint8_t>(type);
  if (len) std::memcpy(p + 3, value, len);
  b->data_len += len + 3;
  b->l_aux += len + 3;
}

void bam_aux_update(bam1_t* b, const char tag[2], char type, int len, const void* value) {
  uint8_t* v = bam_aux_find(b, tag);
  if (!v) {
    bam_aux_append(b, tag, type, len, value);
    return;
  }
  int old_size = bam_aux_value_size(v, b->data + b->data_len);
  int delta = len - old_size;
  // Reserving may move the data, so the position is kept as an offset and the pointer rebuilt.
  size_t voff = v - b->data;
  if (delta > 0 && bam_record_reserve(b, int64_t(b->data_len) + delta) < 0)
    throw RuntimeError(ERRTXT("Out of memory while adding an aux field\n"));
  v = b->data + voff;
  uint8_t* tail = v + 1 + old_size;
  size_t tail_len = b->data + b->data_len - tail;
  // The tail moves before the value is written, or a longer value would overwrite it. Going from 1
  // byte to 4 shifts it up by 3.
  std::memmove(v + 1 + len, tail, tail_len);
  v[0] = static_cast<uint8_t>(type);
  if (len) std::memcpy(v + 1, value, len);
  b->data_len += delta;
  b->l_aux += delta;
}

int bam_aux_remove(bam1_t* b, uint8_t* value) {
  uint8_t* end = b->data + b->data_len;
  int size = bam_aux_value_size(value, end);
  // A value whose size cannot be told is removed together with everything after it.
  if (size < 0) size = static_cast<int>(end - value - 1);
  uint8_t* field = value - 2;
  int field_size = size + 3;
  // Later fields slide down, so a caller removing several listed fields must go from last to
  // first.
  std::memmove(field, field + field_size, end - (field + field_size));
  b->data_len -= field_size;
  b->l_aux -= field_size;
  return 0;
}

void bam_aux_list(const bam1_t* b, std::vector<uint8_t*>& out) {
  out.clear();
  for_each_aux(b, [&](uint8_t* f) {
    out.push_back(f);
    return true;
  });
}

void bam_record_strip_pg(bam1_t* b) {
  if (uint8_t* v = bam_aux_find(b, "PG")) bam_aux_remove(b, v);
}

int bam_aux_value_int(const uint8_t* v) {
  if (!v) return 0;
  switch (v[0]) {
    // The same byte 0xFF reads as -1 here and as 255 for type C.
    case 'c': return static_cast<int8_t>(v[1]);
    case 'C': return v[1];
    case 's': {
      int16_t x;
      std::memcpy(&x, v + 1, 2);
      return x;
    }
    case 'S': {
      uint16_t x;
      std::memcpy(&x, v + 1, 2);
      return x;
    }
    case 'i':
    case 'I':
      return load_i32(v + 1);
    default:
      return 0;
  }
}

// Does not convert: an integer or d field gives 0, just like a missing one.
float bam_aux_value_float(const uint8_t* v) {
  if (!v || v[0] != 'f') return 0;
  float x;
  std::memcpy(&x, v + 1, 4);
  return x;
}

double bam_aux_value_double(const uint8_t* v) {
  if (!v || v[0] != 'd') return 0;
  double x;
  std::memcpy(&x, v + 1, 8);
  return x;
}

int bam_aux_value_char(const uint8_t* v) { return v && v[0] == 'A' ? v[1] : 0; }

const char* bam_aux_value_string(const uint8_t* v) {
  if (!v || (v[0] != 'Z' && v[0] != 'H')) return nullptr;
  return reinterpret_cast<const char*>(v + 1);
}

int bam_aux_format(char* buf, int size, const uint8_t* field) {
  return aux_text(buf, size > 0 ? static_cast<size_t>(size) : 0, field);
}

int bam_aux_format_unbounded(char* buf, const uint8_t* field) { return aux_text(buf, INT_MAX, field); }

// Without a BI or BD field, returns aux itself and leaves new_len unset; otherwise returns a
// malloc'd copy that the caller must free. Compare the result with aux to tell which.
const uint8_t* bam_aux_strip_bi_bd(const uint8_t* aux, int aux_len, int* new_len, int trim_front,
                                   int trim_back) {
  const uint8_t* end = aux + aux_len;
  auto is_gap_tag = [](const uint8_t* f) { return f[0] == 'B' && (f[1] == 'I' || f[1] == 'D'); };
  bool any = false;
  for (const uint8_t* p = aux; p + 3 <= end;) {
    int size = bam_aux_value_size(p + 2, end);
    if (size < 0) break;
    if (is_gap_tag(p)) {
      any = true;
      break;
    }
    p += 3 + size;
  }
  if (!any) return aux;
  trim_front = std::max(trim_front, 0);
  trim_back = std::max(trim_back, 0);
  uint8_t* out = static_cast<uint8_t*>(std::malloc(aux_len > 0 ? aux_len : 1));
  uint8_t* o = out;
  for (const uint8_t* p = aux; p + 3 <= end;) {
    int size = bam_aux_value_size(p + 2, end);
    if (size < 0) break;
    if (is_gap_tag(p) && (p[2] == 'Z' || p[2] == 'H')) {
      int text_len = size - 1;
      // With 10 characters, trims of 2 and 3 keep the 5 from index 2. If nothing remains, the
      // field stays with empty text.
      int keep = text_len - trim_front - trim_back;
      std::memcpy(o, p, 3);
      o += 3;
      if (keep >= 1) {
        std::memcpy(o, p + 3 + trim_front, keep);
        o += keep;
      }
      *o++ = 0;
    } else {
      std::memcpy(o, p, 3 + size);
      o += 3 + size;
    }
    p += 3 + size;
  }
  *new_len = static_cast<int>(o - out);
  return out;
}

bool bam_aux_key_less(const uint8_t* a, const uint8_t* b) {
  return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1];
}

// Takes value pointers, unlike bam_aux_key_less. A null sorts first, then the class decides;
// integers of different widths compare by value, so C 5 equals i 5. Classes 0, 2 and 3 tie
// whatever they hold.
int bam_aux_value_cmp(const uint8_t* a, const uint8_t* b) {
  if (!a && !b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  int ca = kAuxClass.cls[a[0]], cb = kAuxClass.cls[b[0]];
  if (ca != cb) return ca - cb;
  switch (ca) {
    case 1:
      return sign_cmp(bam_aux_value_int(a), bam_aux_value_int(b));
    case 4:
      return static_cast<int8_t>(a[1]) - static_cast<int8_t>(b[1]);
    case 5:
      return std::strcmp(reinterpret_cast<const char*>(a + 1), reinterpret_cast<const char*>(b + 1));
    default:
      return 0;
  }
}
