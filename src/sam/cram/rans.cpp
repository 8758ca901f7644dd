#include "sam/cram/rans.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "sam/cram/cram_int.h"

namespace {

constexpr uint32_t kLow = 1u << 23;  // renormalisation bound
constexpr int kShift = 12;           // frequency precision
constexpr int kTotal = 4095;         // what our tables add up to
constexpr size_t kHeader = 9;

// Room for any table and coded data of n input bytes, plus a few bytes so
// that the encoder's speculative byte below the coded data never reaches
// the table.
size_t output_bound(size_t n) { return (size_t)(1.05 * (double)n) + 257 * 257 * 3 + kHeader + 8; }

// What the encoder needs of a symbol: its slot's start, the bound above
// which a state puts out a byte, and for the division by its frequency f a
// reciprocal: with sh = ceil(log2 f), rcp = ceil(2^(31 + sh)
// / f), which fits in 32 bits, and for every state x < 2^31
// (x * rcp) >> (31 + sh) is exactly floor(x / f). rcp * f exceeds
// 2^(31 + sh) by less than f <= 2^sh, so x * rcp / 2^(31 + sh) exceeds
// x / f by less than x / 2^31 * 1 / f < 1 / f, while x / f is at least
// 1 / f short of the next integer. A division costs several times the
// multiply, and the encoder is bound by it.
struct EncSym {
  uint32_t x_max = 0;  // states at or above it put out a byte first
  uint32_t rcp = 0;
  uint16_t start = 0;
  uint16_t cmpl = 0;   // 4096 - f
  uint32_t shift = 0;  // 31 + sh
  EncSym() = default;
  EncSym(uint32_t s, uint32_t f) : start((uint16_t)s) {
    if (!f) return;
    x_max = ((kLow >> kShift) << 8) * f;
    cmpl = (uint16_t)((1u << kShift) - f);
    shift = 31 + (f > 1 ? 32 - __builtin_clz(f - 1) : 0);
    rcp = (uint32_t)((((uint64_t)1 << shift) + f - 1) / f);
  }
};

// x = (x / f) << 12 + x % f + start, which is x + start + (x / f) * (4096 - f).
inline void enc_put(uint32_t* x, uint8_t** ptr, const EncSym& s) {
  uint32_t v = *x;
  // States lie in [2^23, 2^31) and x_max is at least 2^19, so at most two
  // bytes go out. Writing them without branches avoids mispredictions on
  // data where whether a byte goes out is close to random; a byte written
  // but not taken lies below the coded data, in room that is rewritten or
  // dropped.
  uint8_t* p = *ptr;
  uint32_t out = v >= s.x_max;
  p[-1] = (uint8_t)v;
  p -= out;
  v >>= out << 3;
  out = v >= s.x_max;
  p[-1] = (uint8_t)v;
  p -= out;
  v >>= out << 3;
  *ptr = p;
  uint32_t quot = (uint32_t)(((uint64_t)v * s.rcp) >> s.shift);
  *x = v + s.start + quot * s.cmpl;
}

inline void enc_flush(uint32_t x, uint8_t** ptr) {
  *ptr -= 4;
  int32_store(*ptr, x);
}

uint8_t* put_freq(uint8_t* cp, uint32_t f) {
  if (f < 128) {
    *cp++ = (uint8_t)f;
  } else {
    *cp++ = (uint8_t)(0x80 | (f >> 8));
    *cp++ = (uint8_t)(f & 0xFF);
  }
  return cp;
}

// Writes one symbol table (symbols with a non-zero frequency, runs of
// consecutive symbols collapsed) and its closing 0. Contexts use the same
// scheme with their own tables between them.
template <typename Present, typename Emit>
uint8_t* put_run_list(uint8_t* cp, Present present, Emit emit) {
  int rle = 0;
  for (int j = 0; j < 256; ++j) {
    if (!present(j)) continue;
    if (rle) {
      --rle;
    } else {
      *cp++ = (uint8_t)j;
      if (j && present(j - 1)) {
        for (rle = j + 1; rle < 256 && present(rle); ++rle) {
        }
        rle -= j + 1;
        *cp++ = (uint8_t)rle;
      }
    }
    cp = emit(cp, j);
  }
  *cp++ = 0;
  return cp;
}

// Scales counts to frequencies adding up to 4095, every present symbol at
// least 1; the most frequent (lowest value on ties) takes the difference.
// False when that would leave it nothing.
template <typename Scale>
bool normalise(const uint32_t* count, uint32_t* freq, Scale scale) {
  int m = -1;
  int64_t sum = 0;
  for (int j = 0; j < 256; ++j) {
    freq[j] = 0;
    if (!count[j]) continue;
    if (m < 0 || count[j] > count[m]) m = j;
    uint32_t f = scale(count[j]);
    freq[j] = f ? f : 1;
    sum += freq[j];
  }
  if (m < 0) return true;
  int64_t fm = (int64_t)freq[m] + (kTotal - sum);
  if (fm <= 0) return false;
  freq[m] = (uint32_t)fm;
  return true;
}

void store_header(uint8_t* out, int order, size_t body, size_t raw) {
  out[0] = (uint8_t)order;
  int32_store(out + 1, (uint32_t)body);
  int32_store(out + 5, (uint32_t)raw);
}

// Where an encoder builds its stream: uninitialised room for the worst
// case, kept per thread. Zero-filling a vector of that size for every
// block cost more than copying out the finished stream, which is usually
// a fraction of it.
struct EncodeRoom {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

uint8_t* encode_room(size_t n) {
  thread_local EncodeRoom room;
  if (room.size < n) {
    room.data.reset(new (std::nothrow) uint8_t[n]);
    room.size = room.data ? n : 0;
  }
  return room.data.get();
}

// Sizes out to n bytes; false when that cannot be allocated. Decoders write
// every byte of their output, so what a reused buffer held before needs no
// clearing, and neither does the stream an encoder copies out.
bool allocate_output(ByteBuffer* out, size_t n) {
  try {
    out->resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// Copies the header, the table [base + 9, cp) and the coded bytes
// [ptr, end) to out.
bool finish_stream(ByteBuffer* out, int order, const uint8_t* base, uint8_t* cp, const uint8_t* ptr,
                   const uint8_t* end, size_t raw) {
  size_t table = (size_t)(cp - base), coded = (size_t)(end - ptr);
  if (!allocate_output(out, table + coded)) return false;
  memcpy(out->data(), base, table);
  if (coded) memcpy(out->data() + table, ptr, coded);
  store_header(out->data(), order, table + coded - kHeader, raw);
  return true;
}

// Bounded reading of a stream.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  bool byte(uint32_t* v) {
    if (p >= end) return false;
    *v = *p++;
    return true;
  }
  bool freq(uint32_t* f) {
    uint32_t a;
    if (!byte(&a)) return false;
    if (a >= 128) {
      uint32_t b;
      if (!byte(&b)) return false;
      a = ((a & 0x7F) << 8) | b;
    }
    *f = a;
    return true;
  }
  bool peekIs(uint32_t v) const { return p < end && *p == v; }
};

// Reads a run-collapsed list of symbols (or contexts), calling item(j) for
// each; item returns false to fail.
template <typename Item>
bool read_run_list(Cursor* c, Item item) {
  uint32_t j, rle = 0;
  if (!c->byte(&j)) return false;
  do {
    if (!item(j)) return false;
    if (!rle && c->peekIs(j + 1)) {
      if (!c->byte(&j) || !c->byte(&rle)) return false;
    } else if (rle) {
      --rle;
      if (++j > 255) return false;
    } else {
      if (!c->byte(&j)) return false;
    }
  } while (j);
  return true;
}

struct DecSym {
  uint16_t start;
  uint16_t freq;
};

inline bool dec_renorm(uint32_t* x, Cursor* c) {
  while (*x < kLow) {
    if (c->p >= c->end) return false;
    *x = (*x << 8) | *c->p++;
  }
  return true;
}

bool read_states(Cursor* c, uint32_t* r) {
  if (c->end - c->p < 16) return false;
  for (int k = 0; k < 4; ++k) r[k] = int32_load(c->p + 4 * k);
  c->p += 16;
  return true;
}

// Checks the header; the body is [in + 9, in + size).
bool check_header(const uint8_t* in, size_t size, int order, int64_t expected, uint32_t* raw) {
  if (size < kHeader || in[0] != order) return false;
  if ((uint64_t)int32_load(in + 1) + kHeader != size) return false;
  *raw = int32_load(in + 5);
  return expected < 0 || (int64_t)*raw == expected;
}

// An empty input has a table of one 0 byte, which the table reader would
// take for symbol 0: nothing is decoded for it.
bool empty_output(uint32_t raw, ByteBuffer* out) {
  if (raw) return false;
  out->clear();
  return true;
}

// Inputs from this size on are counted in two halves (count_pairs): below
// it, clearing and adding a second table costs more than it saves.
constexpr size_t kSplitCount = 1 << 16;

// Per-thread order-1 tables, kept off the stack.
struct Order1Tables {
  uint32_t count[256][256];
  uint32_t count2[256][256];
  uint32_t freq[256][256];
  EncSym enc[256][256];
  DecSym dec[256][256];
  uint8_t lookup[256][4096];
  uint32_t total[256];
};

// Counts every pair (in[i - 1], in[i]), with in[-1] taken as 0. Runs of
// one value, common in qualities, make each increment wait for the one
// before it; large inputs are counted as two halves into two tables, which
// interleave, and the second table is added in at the end.
void count_pairs(const uint8_t* in, size_t n, Order1Tables* tb) {
  memset(tb->count, 0, sizeof(tb->count));
  size_t i = 0;
  if (n >= kSplitCount) {
    memset(tb->count2, 0, sizeof(tb->count2));
    const size_t h = n / 2;
    const uint8_t* second = in + h;
    uint8_t a = 0, b = in[h - 1];
    for (; i < h; ++i) {
      ++tb->count[a][in[i]];
      a = in[i];
      ++tb->count2[b][second[i]];
      b = second[i];
    }
    for (int x = 0; x < 256; ++x)
      for (int y = 0; y < 256; ++y) tb->count[x][y] += tb->count2[x][y];
    i = 2 * h;
  }
  uint8_t last = i ? in[i - 1] : 0;
  for (; i < n; ++i) {
    ++tb->count[last][in[i]];
    last = in[i];
  }
}

Order1Tables* order1_tables() {
  thread_local std::unique_ptr<Order1Tables> tables;
  if (!tables) tables.reset(new (std::nothrow) Order1Tables);
  return tables.get();
}

}  // namespace

int64_t rans_stated_size(const uint8_t* in, size_t size) {
  return size < kHeader ? -1 : (int64_t)int32_load(in + 5);
}

bool rans_compress_O0(const uint8_t* in, size_t n, ByteBuffer* out) {
  uint32_t count[256] = {0};
  uint32_t freq[256];
  for (size_t i = 0; i < n; ++i) ++count[in[i]];
  if (n) {
    uint64_t t = ((uint64_t)4096 << 31) / n + ((uint64_t)1 << 30) / n;
    if (!normalise(count, freq, [t](uint32_t c) { return (uint32_t)(((uint64_t)c * t) >> 31); })) return false;
  } else {
    memset(freq, 0, sizeof(freq));
  }
  const size_t bound = output_bound(n);
  uint8_t* base = encode_room(bound);
  if (!base) return false;

  EncSym syms[256];
  uint8_t* cp = base + kHeader;
  uint32_t start = 0;
  cp = put_run_list(
      cp, [&](int j) { return freq[j] != 0; },
      [&](uint8_t* p, int j) {
        syms[j] = {start, freq[j]};
        start += freq[j];
        return put_freq(p, freq[j]);
      });

  uint32_t r[4] = {kLow, kLow, kLow, kLow};
  uint8_t* end = base + bound;
  uint8_t* ptr = end;
  size_t tail = n & 3;
  for (size_t k = tail; k-- > 0;) enc_put(&r[k], &ptr, syms[in[n - tail + k]]);
  // Written out for the four states so that they stay in registers.
  uint32_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
  for (size_t i = n & ~(size_t)3; i > 0; i -= 4) {
    enc_put(&r3, &ptr, syms[in[i - 1]]);
    enc_put(&r2, &ptr, syms[in[i - 2]]);
    enc_put(&r1, &ptr, syms[in[i - 3]]);
    enc_put(&r0, &ptr, syms[in[i - 4]]);
  }
  enc_flush(r3, &ptr);
  enc_flush(r2, &ptr);
  enc_flush(r1, &ptr);
  enc_flush(r0, &ptr);
  return finish_stream(out, 0, base, cp, ptr, end, n);
}

bool rans_compress_O1(const uint8_t* in, size_t n, ByteBuffer* out) {
  if (n < 4) return rans_compress_O0(in, n, out);
  Order1Tables* tb = order1_tables();
  if (!tb) return false;
  count_pairs(in, n, tb);
  size_t q = n >> 2;
  for (int k = 1; k < 4; ++k) ++tb->count[0][in[k * q]];

  bool present[256];
  for (int i = 0; i < 256; ++i) {
    uint64_t total = 0;
    for (int j = 0; j < 256; ++j) total += tb->count[i][j];
    present[i] = total != 0;
    if (!present[i]) continue;
    double p = 4096.0 / (double)total;
    if (!normalise(tb->count[i], tb->freq[i], [p](uint32_t c) { return (uint32_t)(p * c); })) return false;
  }
  const size_t bound = output_bound(n);
  uint8_t* base = encode_room(bound);
  if (!base) return false;

  uint8_t* cp = base + kHeader;
  cp = put_run_list(
      cp, [&](int i) { return present[i]; },
      [&](uint8_t* p, int i) {
        uint32_t start = 0;
        return put_run_list(
            p, [&](int j) { return tb->freq[i][j] != 0; },
            [&](uint8_t* pp, int j) {
              tb->enc[i][j] = {start, tb->freq[i][j]};
              start += tb->freq[i][j];
              return put_freq(pp, tb->freq[i][j]);
            });
      });

  uint32_t r[4] = {kLow, kLow, kLow, kLow};
  uint8_t* end = base + bound;
  uint8_t* ptr = end;
  // The fourth quarter's extra tail first, then the quarters in step, from
  // the back; each quarter's first byte is coded in context 0.
  for (size_t i = n - 1; i >= 4 * q; --i) enc_put(&r[3], &ptr, tb->enc[in[i - 1]][in[i]]);
  // Written out for the four states so that they stay in registers.
  uint32_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
  const uint8_t *in1 = in + q, *in2 = in + 2 * q, *in3 = in + 3 * q;
  for (size_t p = q - 1; p >= 1; --p) {
    const EncSym& s3 = tb->enc[in3[p - 1]][in3[p]];
    const EncSym& s2 = tb->enc[in2[p - 1]][in2[p]];
    const EncSym& s1 = tb->enc[in1[p - 1]][in1[p]];
    const EncSym& s0 = tb->enc[in[p - 1]][in[p]];
    enc_put(&r3, &ptr, s3);
    enc_put(&r2, &ptr, s2);
    enc_put(&r1, &ptr, s1);
    enc_put(&r0, &ptr, s0);
  }
  r[0] = r0;
  r[1] = r1;
  r[2] = r2;
  r[3] = r3;
  for (int k = 3; k >= 0; --k) enc_put(&r[k], &ptr, tb->enc[0][in[k * q]]);
  for (int k = 3; k >= 0; --k) enc_flush(r[k], &ptr);
  return finish_stream(out, 1, base, cp, ptr, end, n);
}

bool rans_encode_order(const uint8_t* in, size_t size, ByteBuffer* out, bool order1) {
  return order1 && size >= 4 ? rans_compress_O1(in, size, out) : rans_compress_O0(in, size, out);
}

bool rans_uncompress_O0(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out) {
  uint32_t raw;
  if (!check_header(in, size, 0, expected, &raw)) return false;
  if (empty_output(raw, out)) return true;
  Cursor c{in + kHeader, in + size};
  DecSym syms[256] = {};
  uint8_t lookup[4096];
  uint32_t total = 0;
  bool ok = read_run_list(&c, [&](uint32_t j) {
    uint32_t f;
    if (!c.freq(&f) || total + f > kTotal) return false;
    syms[j] = {(uint16_t)total, (uint16_t)f};
    memset(lookup + total, (int)j, f);
    total += f;
    return true;
  });
  uint32_t r[4];
  if (!ok || !read_states(&c, r) || !allocate_output(out, raw)) return false;

  uint8_t* o = out->data();
  auto step = [&](int k) -> int {
    uint32_t m = r[k] & 0xFFF;
    if (m >= total) return -1;  // a slot no symbol owns
    uint8_t s = lookup[m];
    r[k] = syms[s].freq * (r[k] >> kShift) + m - syms[s].start;
    if (!dec_renorm(&r[k], &c)) return -1;
    return s;
  };
  size_t body = raw & ~(size_t)3;
  for (size_t i = 0; i < body; i += 4) {
    for (int k = 0; k < 4; ++k) {
      int s = step(k);
      if (s < 0) return false;
      o[i + k] = (uint8_t)s;
    }
  }
  for (size_t k = 0; k < (raw & 3); ++k) {
    int s = step((int)k);
    if (s < 0) return false;
    o[body + k] = (uint8_t)s;
  }
  return true;
}

bool rans_uncompress_O1(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out) {
  uint32_t raw;
  if (!check_header(in, size, 1, expected, &raw)) return false;
  if (empty_output(raw, out)) return true;
  Order1Tables* tb = order1_tables();
  if (!tb) return false;
  memset(tb->total, 0, sizeof(tb->total));
  Cursor c{in + kHeader, in + size};
  bool ok = read_run_list(&c, [&](uint32_t i) {
    uint32_t total = 0;
    bool fresh = tb->total[i] == 0;
    bool inner = read_run_list(&c, [&](uint32_t j) {
      uint32_t f;
      if (!c.freq(&f)) return false;
      if (f == 0) f = 4096;  // the context's only symbol
      if (total + f > 4096) return false;
      tb->dec[i][j] = {(uint16_t)total, (uint16_t)f};
      memset(tb->lookup[i] + total, (int)j, f);
      total += f;
      return true;
    });
    // A context listed twice would mix two tables: refuse it.
    if (!inner || !fresh) return false;
    tb->total[i] = total;
    return true;
  });
  uint32_t r[4];
  if (!ok || !read_states(&c, r) || !allocate_output(out, raw)) return false;

  uint8_t* o = out->data();
  auto step = [&](int k, uint8_t ctx) -> int {
    uint32_t m = r[k] & 0xFFF;
    if (m >= tb->total[ctx]) return -1;
    uint8_t s = tb->lookup[ctx][m];
    r[k] = tb->dec[ctx][s].freq * (r[k] >> kShift) + m - tb->dec[ctx][s].start;
    if (!dec_renorm(&r[k], &c)) return -1;
    return s;
  };
  size_t q = raw >> 2;
  uint8_t ctx[4] = {0, 0, 0, 0};
  size_t p = 0;
  // States a sound encoder leaves lie in [2^23, 2^31); from there a step
  // ends at 2^11 or more, so two bytes always renormalise it and a round of
  // four steps takes at most eight. While eight remain the bounds checks can
  // wait for the end of the input.
  bool sound = true;
  for (uint32_t x : r) sound = sound && x >= kLow && x < (1u << 31);
  if (sound) {
    const uint8_t* in_p = c.p;
    // Four states in registers, one step of each per round.
    uint32_t x0 = r[0], x1 = r[1], x2 = r[2], x3 = r[3];
    uint8_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    bool ok = true;
    auto step1 = [&](uint32_t& x, uint8_t& cx) {
      uint32_t m = x & 0xFFF;
      ok &= m < tb->total[cx];
      uint8_t sym = tb->lookup[cx][m];
      const DecSym& d = tb->dec[cx][sym];
      x = d.freq * (x >> kShift) + m - d.start;
      if (x < kLow) {
        x = (x << 8) | *in_p++;
        if (x < kLow) x = (x << 8) | *in_p++;
      }
      cx = sym;
    };
    for (; p < q && c.end - in_p >= 8; ++p) {
      step1(x0, c0);
      step1(x1, c1);
      step1(x2, c2);
      step1(x3, c3);
      if (!ok) return false;
      o[p] = c0;
      o[q + p] = c1;
      o[2 * q + p] = c2;
      o[3 * q + p] = c3;
    }
    r[0] = x0, r[1] = x1, r[2] = x2, r[3] = x3;
    ctx[0] = c0, ctx[1] = c1, ctx[2] = c2, ctx[3] = c3;
    c.p = in_p;
  }
  for (; p < q; ++p) {
    for (int k = 0; k < 4; ++k) {
      int s = step(k, ctx[k]);
      if (s < 0) return false;
      o[k * q + p] = ctx[k] = (uint8_t)s;
    }
  }
  for (size_t i = 4 * q; i < raw; ++i) {
    int s = step(3, ctx[3]);
    if (s < 0) return false;
    o[i] = ctx[3] = (uint8_t)s;
  }
  return true;
}

bool rans_decode_any(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out) {
  if (size < 1) return false;
  return in[0] ? rans_uncompress_O1(in, size, expected, out) : rans_uncompress_O0(in, size, expected, out);
}
