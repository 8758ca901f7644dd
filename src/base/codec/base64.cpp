/*
 * Encodes and decodes by pushing OpenSSL's base64 filter onto a memory BIO; both directions share
 * base64_over, and the returned chain frees both BIOs.
 */
#include "base/codec/base64.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <new>

namespace {

struct BioChainFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
// The base64 filter owns the memory BIO pushed under it.
using BioChain = std::unique_ptr<BIO, BioChainFree>;

// Takes over mem even on failure, so callers may pass a null or fresh BIO without checking it.
BioChain base64_over(BIO* mem, bool one_line) {
  BIO* b64 = BIO_new(BIO_f_base64());
  if (!b64 || !mem) {
    BIO_free(b64);
    BIO_free(mem);
    throw std::bad_alloc();
  }
  if (one_line) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  return BioChain(BIO_push(b64, mem));
}

}  // namespace

std::string base64_encode(const void* data, unsigned len, bool one_line) {
  BIO* mem = BIO_new(BIO_s_mem());
  BioChain chain = base64_over(mem, one_line);
  // BIO_write takes an int length: feed very large inputs in pieces
  const auto* p = static_cast<const unsigned char*>(data);
  while (len > 0) {
    int piece = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
    if (BIO_write(chain.get(), p, piece) != piece) throw std::bad_alloc();
    p += piece;
    len -= static_cast<unsigned>(piece);
  }
  (void)BIO_flush(chain.get());
  BUF_MEM* buf = nullptr;
  BIO_get_mem_ptr(mem, &buf);
  // The buffer still belongs to the memory BIO, so it is copied before the chain is freed.
  return std::string(buf->data, buf->length);
}

int base64_decode(const std::string& text, std::vector<unsigned char>& out) {
  // Decoded data is shorter than its text, so this size suffices. It is not cut back afterwards:
  // "QUJD" leaves four bytes in out and returns 3.
  out.resize(text.size());
  if (text.empty()) return 0;
  BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  BioChain chain = base64_over(mem, text.find('\n') == std::string::npos);
  int total = 0;
  for (;;) {
    int r = BIO_read(chain.get(), out.data() + total, static_cast<int>(out.size()) - total);
    if (r <= 0) return total > 0 ? total : r;
    total += r;
  }
}
