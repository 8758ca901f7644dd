#include "base/codec/crc32.h"

#include <cpuid.h>
#include <zlib.h>

#include <cstring>
#include <cstdlib>

#include "base/codec/crc32_kernels.h"

unsigned crc32_zlib(unsigned crc, const void* data, size_t len) {
  return static_cast<unsigned>(
      crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(len)));
}

bool crc32_folding_supported() {
  static const bool supported = [] {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax == 0) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    const unsigned need = bit_SSSE3 | bit_PCLMUL | bit_SSE4_1;  // bits 9, 1, 19
    return (ecx & need) == need;
  }();
  return supported;
}

bool crc32_wide_supported() {
  // The compiler's check also asks the system whether it saves the 512-bit
  // registers.
  static const bool supported = crc32_folding_supported() && __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq");
  return supported;
}

unsigned crc32_folding(unsigned crc, const void* data, size_t len) {
  if (crc != 0 || len < 64 || !crc32_folding_supported()) return crc32_zlib(crc, data, len);
  const auto* p = static_cast<const unsigned char*>(data);
  size_t bulk = len & ~size_t(15);
  unsigned folded = bulk >= 256 && crc32_wide_supported() ? crc32_vpclmul_fold(p, bulk) : crc32_pclmul_fold(p, bulk);
  // the short tail (under 16 bytes) is cheap enough for zlib to finish
  return bulk == len ? folded : crc32_zlib(folded, p + bulk, len - bulk);
}

Crc32Fn crc32_choose(const char* env_value) {
  if (env_value && std::strcmp(env_value, "intel") == 0) return crc32_folding;
  return crc32_zlib;
}

unsigned crc32_compute(unsigned crc, const void* data, size_t len) {
  // chosen once; later changes of the environment are not seen
  static const Crc32Fn impl = crc32_choose(std::getenv("crc32_impl"));
  return impl(crc, data, len);
}

void crc32_stream_init(Crc32Stream* s) {
  s->count = 0;
  s->crc = 0;
}

void crc32_stream_update(Crc32Stream* s, const void* data, size_t len) {
  // An empty block may come without storage (null data): nothing to add.
  if (len == 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  size_t pos = static_cast<size_t>(s->count);
  if (pos + len < 64) {
    std::memcpy(s->buf + pos, p, len);
    s->count = static_cast<int32_t>(pos + len);
    return;
  }
  if (pos > 0) {
    size_t fill = 64 - pos;
    std::memcpy(s->buf + pos, p, fill);
    s->crc = crc32_compute(s->crc, s->buf, 64);
    s->count = 0;
    p += fill;
    len -= fill;
  }
  // up to one full block waits in the buffer for the next call or the end
  if (len <= 64) {
    std::memcpy(s->buf, p, len);
    s->count = static_cast<int32_t>(len);
    return;
  }
  size_t whole = len & ~size_t(63);
  s->crc = crc32_compute(s->crc, p, whole);
  std::memcpy(s->buf, p + whole, len - whole);
  s->count = static_cast<int32_t>(len - whole);
}

unsigned crc32_stream_final(unsigned* out, Crc32Stream* s) {
  if (s->count > 0) s->crc = crc32_compute(s->crc, s->buf, static_cast<size_t>(s->count));
  s->count = 0;
  if (out) *out = s->crc;
  return s->crc;
}
