#include "algo/calling/model_file.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "algo/calling/model_keys.h"
#include "base/codec/base64.h"
#include "base/errfmt.h"
#include "io/iohandle_open.h"

namespace {

constexpr int kIvLength = 16;
constexpr int kCipherBlock = 16;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

bool read_whole(const char* path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The bytes of the key file named by `env` (PEM or DER), else the built-in
// DER; false when the named file cannot be read.
bool key_bytes(const char* env, const unsigned char* builtIn, unsigned size, std::vector<unsigned char>& out) {
  const char* path = std::getenv(env);
  if (path && *path) return read_whole(path, out);
  out.assign(builtIn, builtIn + size);
  return true;
}

// Parses DER, else PEM, with the two parsers of one object type.
template <class T, class Der, class Pem>
T* parse_key(const std::vector<unsigned char>& bytes, Der der, Pem pem) {
  const unsigned char* p = bytes.data();
  T* obj = der(&p, static_cast<long>(bytes.size()));
  if (obj) return obj;
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  obj = bio ? pem(bio) : nullptr;
  BIO_free(bio);
  return obj;
}

Pkey public_key() {
  std::vector<unsigned char> bytes;
  if (!key_bytes("QUILLMAR_MODEL_CERT", kModelCertDer, kModelCertDerSize, bytes)) return nullptr;
  X509* cert = parse_key<X509>(
      bytes, [](const unsigned char** p, long n) { return d2i_X509(nullptr, p, n); },
      [](BIO* b) { return PEM_read_bio_X509(b, nullptr, nullptr, nullptr); });
  if (!cert) return nullptr;
  Pkey key(X509_get_pubkey(cert));
  X509_free(cert);
  return key;
}

Pkey private_key() {
  std::vector<unsigned char> bytes;
  if (!key_bytes("QUILLMAR_MODEL_KEY", kModelKeyDer, kModelKeyDerSize, bytes)) return nullptr;
  return Pkey(parse_key<EVP_PKEY>(
      bytes, [](const unsigned char** p, long n) { return d2i_AutoPrivateKey(nullptr, p, n); },
      [](BIO* b) { return PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr); }));
}

bool deflate_text(const std::string& text, std::vector<unsigned char>& out) {
  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  unsigned char chunk[4096];
  int rc;
  do {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = deflate(&zs, Z_FINISH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  } while (rc == Z_OK);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

bool inflate_text(const unsigned char* data, size_t n, std::string& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(n);
  // Straight into the string, sized for text that deflated to about a
  // quarter and doubled when that was too little: a model of megabytes is
  // neither copied chunk by chunk nor moved at every growth.
  size_t len = 0;
  out.resize(std::max<size_t>(n * 4 + 4096, 65536));
  int rc;
  do {
    if (len == out.size()) out.resize(out.size() * 2);
    const size_t room = std::min<size_t>(out.size() - len, UINT_MAX);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + len);
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    len += room - zs.avail_out;
  } while (rc == Z_OK);
  inflateEnd(&zs);
  out.resize(len);
  return rc == Z_STREAM_END;
}

// What sealing needs before its first byte: the public key from the
// certificate and a cipher context set for the cipher. Both seal() and
// prepare_model_sealing() start here, so that readying the library goes
// through the same steps as sealing does. The context is set by the first
// of the two calls EVP_SealInit allows (no keys yet); seal() makes the
// second with the keys.
struct SealStart {
  Pkey key;
  CipherCtx ctx;
};

bool start_sealing(SealStart& s) {
  s.key = public_key();
  s.ctx.reset(EVP_CIPHER_CTX_new());
  return s.key && s.ctx && EVP_SealInit(s.ctx.get(), EVP_aes_128_cbc(), nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

bool seal(const std::vector<unsigned char>& plain, std::vector<unsigned char>& blob) {
  SealStart s;
  if (!start_sealing(s)) return false;
  EVP_PKEY* const key = s.key.get();
  EVP_CIPHER_CTX* const ctx = s.ctx.get();
  const int k = EVP_PKEY_get_size(key);
  blob.assign(4 + k + kIvLength + plain.size() + kCipherBlock, 0);
  std::memcpy(blob.data(), &k, 4);  // little-endian on the supported platform
  unsigned char* ek = blob.data() + 4;
  int ekl = 0;
  EVP_PKEY* keys[1] = {key};
  unsigned char* iv = blob.data() + 4 + k;
  // The cipher is already set on the context, hence no cipher here.
  if (EVP_SealInit(ctx, nullptr, &ek, &ekl, iv, keys, 1) != 1 || ekl != k) return false;
  unsigned char* out = iv + kIvLength;
  int n = 0, fin = 0;
  if (EVP_SealUpdate(ctx, out, &n, plain.data(), static_cast<int>(plain.size())) != 1) return false;
  if (EVP_SealFinal(ctx, out + n, &fin) != 1) return false;
  blob.resize(4 + k + kIvLength + n + fin);
  return true;
}

// Opens a sealed blob. The stored key length must be the opening key's
// size and the ciphertext whole cipher blocks: a length read from the file
// must never place the envelope outside the blob.
bool open_sealed(const std::vector<unsigned char>& blob, std::vector<unsigned char>& plain) {
  if (blob.size() < 4) return false;
  int32_t k;
  std::memcpy(&k, blob.data(), 4);
  Pkey key = private_key();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!key || !ctx) return false;
  if (k != EVP_PKEY_get_size(key.get())) return false;
  size_t need = 4 + static_cast<size_t>(k) + kIvLength + kCipherBlock;
  if (blob.size() < need) return false;
  size_t cipherLen = blob.size() - 4 - k - kIvLength;
  if (cipherLen % kCipherBlock != 0) return false;
  const unsigned char* ek = blob.data() + 4;
  const unsigned char* iv = ek + k;
  const unsigned char* cipher = iv + kIvLength;
  if (EVP_OpenInit(ctx.get(), EVP_aes_128_cbc(), ek, k, iv, key.get()) != 1) return false;
  plain.assign(cipherLen + kCipherBlock, 0);
  int n = 0, fin = 0;
  if (EVP_OpenUpdate(ctx.get(), plain.data(), &n, cipher, static_cast<int>(cipherLen)) != 1) return false;
  if (EVP_OpenFinal(ctx.get(), plain.data() + n, &fin) != 1) return false;
  plain.resize(n + fin);
  return true;
}

}  // namespace

void prepare_model_sealing() {
  // Sealing's own start, then the public and private generators the
  // session key and the vector come from, drawn once each, without
  // sealing anything.
  SealStart s;
  (void)start_sealing(s);
  unsigned char scratch[kIvLength];
  (void)RAND_bytes(scratch, sizeof scratch);
  (void)RAND_priv_bytes(scratch, sizeof scratch);
}

bool write_model_file(const char* path, const std::string& header, const std::string& payload) {
  std::vector<unsigned char> compressed, blob;
  if (!deflate_text(payload, compressed) || !seal(compressed, blob)) {
    std::fputs(ERRTXT("Failed to encode model data\n"), stderr);
    return false;
  }
  std::string text = base64_encode(blob.data(), static_cast<unsigned>(blob.size()), false);
  std::unique_ptr<IOHandle> out(open_iohandle(path, "w"));
  if (!out) {
    int e = errno;
    std::fputs(ERRFMT("Failed to create model file %s: %s\n", path, std::strerror(e)), stderr);
    return false;
  }
  std::string all = header;
  if (!all.empty() && all.back() != '\n') all += '\n';
  all += text;
  if (out->write(all.data(), all.size()) != static_cast<ssize_t>(all.size()) || out->flush() != 0) {
    std::fputs(ERRFMT("Failed to write to model file %s: %s\n", path, out->errorString()), stderr);
    (void)out->close();
    return false;
  }
  if (out->close() != 0) {
    std::fputs(ERRFMT("Failed to write to model file %s: %s\n", path, out->errorString()), stderr);
    return false;
  }
  return true;
}

bool read_model_file(const char* path, std::string& header, std::string& payload) {
  std::unique_ptr<IOHandle> in(open_iohandle(path, "r"));
  if (!in) {
    int e = errno;
    std::fputs(ERRFMT("Failed to open model file %s: %s\n", path, std::strerror(e)), stderr);
    return false;
  }
  // One buffer, sized from the file where it has a size, read into in
  // large pieces.
  struct stat st;
  size_t size = ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 65536;
  std::string data(size, '\0');
  size_t len = 0;
  ssize_t n;
  for (;;) {
    if (len == data.size()) data.resize(data.size() * 2);
    n = in->read(data.data() + len, data.size() - len);
    if (n <= 0) break;
    len += static_cast<size_t>(n);
  }
  data.resize(len);
  if (n < 0) {
    std::fputs(ERRFMT("Failed to read model file %s: %s\n", path, in->errorString()), stderr);
    return false;
  }
  (void)in->close();
  // The header is the run of lines that begin with '#' at the top; the
  // rest, whatever it holds, is the payload.
  size_t at = 0;
  while (at < data.size() && data[at] == '#') {
    const size_t nl = data.find('\n', at);
    at = nl == std::string::npos ? data.size() : nl + 1;
  }
  header.append(data, 0, at);
  data.erase(0, at);
  payload.swap(data);
  std::vector<unsigned char> blob, plain;
  int got = base64_decode(payload, blob);
  if (got <= 0)
    blob.assign(payload.begin(), payload.end());
  else
    blob.resize(static_cast<size_t>(got));
  std::string text;
  if (!open_sealed(blob, plain) || !inflate_text(plain.data(), plain.size(), text)) {
    std::fputs(ERRTXT("Failed to decode model data\n"), stderr);
    return false;
  }
  payload = std::move(text);
  return true;
}
