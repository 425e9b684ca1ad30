// OpenSSL 3 libcrypto backing of the cryptographic primitives.
#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace mml::platform {
namespace {

// OpenSSL counts in int: feed larger buffers in slices of this size.
constexpr std::size_t kIntSlice = std::size_t{1} << 30;

// BCrypt's RSA accepts moduli of 512 to 16384 bits; the same range here.
constexpr std::size_t kRsaMinBits = 512;
constexpr std::size_t kRsaMaxBits = 16384;

// The earliest entry of OpenSSL's queue at the last kStatusUnsuccessful.
thread_local std::string t_failure_reason;

// OpenSSL keeps a per-thread error queue; a failure we have mapped to a
// status must not leave entries behind for an unrelated later caller. The
// queue's first entry, the root cause, is kept for an unexplained failure;
// the other statuses name their cause themselves.
Status fail(Status status) {
  // Cleared on each call, so a reason kept from an earlier failure is never taken for the cause of
  // this one.
  t_failure_reason.clear();
  const unsigned long error = ERR_peek_error();
  if (status == kStatusUnsuccessful && error != 0) {
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    t_failure_reason = text;
  }
  ERR_clear_error();
  return status;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// The fetched AES-256-GCM cipher, published once it is complete.
std::mutex g_aes_mutex;
// Set once by open_aes_gcm and never freed or replaced, so the pointer stays valid after
// aes_gcm_cipher has released the lock.
EVP_CIPHER* g_aes_gcm = nullptr;

std::mutex g_rsa_mutex;
EVP_KEYMGMT* g_rsa_keymgmt = nullptr;

// Does not fetch: the result is null until open_aes_gcm has succeeded, and encryption and
// decryption then fail.
const EVP_CIPHER* aes_gcm_cipher() {
  std::lock_guard<std::mutex> lock(g_aes_mutex);
  return g_aes_gcm;
}

// Feeds [in, in + size) to an EVP cipher update in int-sized slices.
bool cipher_update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
  while (size > 0) {
    const std::size_t slice = std::min(size, kIntSlice);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(slice)) != 1) return false;
    in += slice;
    out += written;
    size -= slice;
  }
  return true;
}

// A null output pointer is how EVP is told that the bytes are associated data: authenticated, but
// not encrypted. All of it must go in before the first cipher_update on the same context.
bool aad_update(EVP_CIPHER_CTX* ctx, const std::uint8_t* aad, std::size_t size) {
  while (size > 0) {
    const std::size_t slice = std::min(size, kIntSlice);
    int written = 0;
    if (EVP_CipherUpdate(ctx, nullptr, &written, aad, static_cast<int>(slice)) != 1) return false;
    aad += slice;
    size -= slice;
  }
  return true;
}

}  // namespace

// The swap leaves the thread's string empty, so a second call returns nothing. Successful calls
// and argument checks that return without fail() do not clear it; take the reason right after the
// failure, on the same thread.
std::string take_failure_reason() {
  std::string reason;
  reason.swap(t_failure_reason);
  return reason;
}

struct AesKey {
  std::uint8_t bytes[kAes256KeySize];
};

struct RsaProvider {
  EVP_KEYMGMT* keymgmt;
};

// Owns pkey, which destroy_rsa_key releases. modulus_size is in bytes without leading zeros, and
// is also the length of one encrypted block.
struct RsaKey {
  EVP_PKEY* pkey;
  std::size_t modulus_size;
};

// After a failure, slices filled earlier stay in buf, so the buffer counts only when the status is
// success. With n == 0 nothing is touched and the call succeeds.
Status random_fill(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const std::size_t slice = std::min(n, kIntSlice);
    if (RAND_bytes(p, static_cast<int>(slice)) != 1) return fail(kStatusUnsuccessful);
    p += slice;
    n -= slice;
  }
  return kStatusSuccess;
}

Status sha256(const void* data, std::size_t size, std::uint8_t digest[kSha256Size]) {
  unsigned int len = 0;
  static const std::uint8_t kEmpty = 0;
  // An empty input may come with a null pointer; the static byte gives OpenSSL a valid address
  // from which no bytes are read.
  if (EVP_Digest(size ? data : &kEmpty, size, digest, &len, EVP_sha256(), nullptr) != 1 ||
      len != kSha256Size) {
    return fail(kStatusUnsuccessful);
  }
  return kStatusSuccess;
}

// A constructor cannot return a status, so the outcome goes to status_. ctx_ is set only once the
// digest is initialised, which lets update and finish test that one pointer.
Sha256Stream::Sha256Stream() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) {
    status_ = fail(kStatusUnsuccessful);
    return;
  }
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    // ctx_ is not set yet, so the destructor would not find this context; it has to be freed here.
    EVP_MD_CTX_free(ctx);
    status_ = fail(kStatusUnsuccessful);
    return;
  }
  ctx_ = ctx;
  status_ = kStatusSuccess;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

Status Sha256Stream::update(const void* data, std::size_t size) {
  if (ctx_ == nullptr) return fail(kStatusUnsuccessful);
  if (size == 0) return kStatusSuccess;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size) != 1) return fail(kStatusUnsuccessful);
  return kStatusSuccess;
}

// Ends the hash. Nothing initialises the context again, so one object serves one message.
Status Sha256Stream::finish(std::uint8_t digest[kSha256Size]) {
  if (ctx_ == nullptr) return fail(kStatusUnsuccessful);
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len) != 1 || len != kSha256Size) {
    return fail(kStatusUnsuccessful);
  }
  return kStatusSuccess;
}

// Must succeed once before any AES-GCM call. Later calls return at once; a failed fetch leaves the
// pointer null, so the next call tries again.
Status open_aes_gcm() {
  std::lock_guard<std::mutex> lock(g_aes_mutex);
  if (g_aes_gcm != nullptr) return kStatusSuccess;
  g_aes_gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return g_aes_gcm != nullptr ? kStatusSuccess : fail(kStatusUnsuccessful);
}

// On success the caller owns the key and releases it with destroy_aes_key; on failure *out is
// null. The bytes are copied, so the caller's buffer may be wiped afterwards.
Status import_aes_key(const std::uint8_t* key, std::size_t key_size, AesKey** out) {
  *out = nullptr;
  if (key_size != kAes256KeySize) return kStatusInvalidParameter;
  auto* k = static_cast<AesKey*>(OPENSSL_secure_malloc(sizeof(AesKey)));
  if (k == nullptr) return fail(kStatusUnsuccessful);
  std::memcpy(k->bytes, key, kAes256KeySize);
  *out = k;
  return kStatusSuccess;
}

void destroy_aes_key(AesKey* key) {
  // Key memory came from OPENSSL_secure_malloc, so it must go back through the matching secure
  // free, which also wipes the given number of bytes.
  if (key != nullptr) OPENSSL_secure_clear_free(key, sizeof(AesKey));
}

namespace {

// Both directions share this sequence: key and nonce, associated data, message, final call. The
// tag is read before the final call when decrypting and written after it when encrypting.
Status aes_gcm_run(bool encrypt, const AesKey* key, const std::uint8_t* nonce, std::size_t nonce_size,
                   const std::uint8_t* aad, std::size_t aad_size, const std::uint8_t* in,
                   std::size_t size, std::uint8_t* out, std::uint8_t* tag) {
  // The init call below takes no nonce length and reads the cipher's default amount, so any other
  // length has to be refused first.
  if (key == nullptr || nonce_size != kGcmNonceSize) return kStatusInvalidParameter;
  const EVP_CIPHER* cipher = aes_gcm_cipher();
  if (cipher == nullptr) return fail(kStatusUnsuccessful);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(kStatusUnsuccessful);
  if (EVP_CipherInit_ex2(ctx.get(), cipher, key->bytes, nonce, encrypt ? 1 : 0, nullptr) != 1 ||
      !aad_update(ctx.get(), aad, aad_size) || !cipher_update(ctx.get(), in, size, out)) {
    return fail(kStatusUnsuccessful);
  }
  if (!encrypt) {
    // The expected tag must be in place before the final call checks it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) != 1) {
      return fail(kStatusUnsuccessful);
    }
  }
  // GCM emits nothing at the end; the scratch block keeps a null out legal.
  std::uint8_t scratch[32];
  int tail = 0;
  // When decrypting, this call compares the tags. The plaintext is already in out by then, so the
  // caller must not use it before the status is known.
  if (EVP_CipherFinal_ex(ctx.get(), scratch, &tail) != 1) {
    if (!encrypt) {
      // Do not hand back plaintext that failed authentication.
      if (size > 0) OPENSSL_cleanse(out, size);
      return fail(kStatusAuthTagMismatch);
    }
    return fail(kStatusUnsuccessful);
  }
  if (encrypt &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tag) != 1) {
    return fail(kStatusUnsuccessful);
  }
  return kStatusSuccess;
}

}  // namespace

Status aes_gcm_encrypt(const AesKey* key, const std::uint8_t* nonce, std::size_t nonce_size,
                       const std::uint8_t* aad, std::size_t aad_size, const std::uint8_t* in,
                       std::size_t size, std::uint8_t* out, std::uint8_t tag[kGcmTagSize]) {
  return aes_gcm_run(true, key, nonce, nonce_size, aad, aad_size, in, size, out, tag);
}

Status aes_gcm_decrypt(const AesKey* key, const std::uint8_t* nonce, std::size_t nonce_size,
                       const std::uint8_t* aad, std::size_t aad_size, const std::uint8_t* in,
                       std::size_t size, std::uint8_t* out, const std::uint8_t tag[kGcmTagSize]) {
  // The control call takes a non-const pointer, so it is given a copy of the caller's const tag.
  std::uint8_t expected[kGcmTagSize];
  std::memcpy(expected, tag, kGcmTagSize);
  return aes_gcm_run(false, key, nonce, nonce_size, aad, aad_size, in, size, out, expected);
}

// HKDF yields at most 255 blocks of the hash size, here 255 * 32 = 8160 bytes; a larger out_size
// makes the derivation fail.
Status hkdf_sha256(const std::uint8_t* secret, std::size_t secret_size, const std::uint8_t* salt,
                   std::size_t salt_size, const std::uint8_t* info, std::size_t info_size,
                   std::uint8_t* out, std::size_t out_size) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return fail(kStatusUnsuccessful);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the KDF, so ours can go before the null check and no
  // return path leaks it.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return fail(kStatusUnsuccessful);
  char digest[] = "SHA256";
  // Room for the digest, key, salt, info and the end marker. A further parameter needs a larger
  // array.
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret), secret_size);
  // Without a salt the parameter is left out, and HKDF uses a block of zeros in its place.
  if (salt_size > 0) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt), salt_size);
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info), info_size);
  params[n] = OSSL_PARAM_construct_end();
  const int ok = EVP_KDF_derive(ctx, out, out_size, params);
  EVP_KDF_CTX_free(ctx);
  return ok == 1 ? kStatusSuccess : fail(kStatusUnsuccessful);
}

// Each caller gets a pointer to the same static provider, which must not be freed. As with AES, a
// failed fetch is tried again by the next call.
Status open_rsa(const RsaProvider** out) {
  static RsaProvider provider{nullptr};
  std::lock_guard<std::mutex> lock(g_rsa_mutex);
  if (g_rsa_keymgmt == nullptr) {
    g_rsa_keymgmt = EVP_KEYMGMT_fetch(nullptr, "RSA", nullptr);
    if (g_rsa_keymgmt == nullptr) {
      *out = nullptr;
      return fail(kStatusUnsuccessful);
    }
    provider.keymgmt = g_rsa_keymgmt;
  }
  *out = &provider;
  return kStatusSuccess;
}

// Modulus and exponent are unsigned big-endian numbers. The provider is only checked for null, as
// a sign that open_rsa succeeded; on success the caller owns the key and frees it with
// destroy_rsa_key.
Status import_rsa_public_key(const RsaProvider* provider, const std::uint8_t* modulus,
                             std::size_t modulus_size, const std::uint8_t* exponent,
                             std::size_t exponent_size, RsaKey** out) {
  *out = nullptr;
  if (provider == nullptr || modulus_size == 0 || exponent_size == 0 || modulus_size > kIntSlice ||
      exponent_size > kIntSlice) {
    return kStatusInvalidParameter;
  }
  BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(modulus_size), nullptr);
  BIGNUM* e = BN_bin2bn(exponent, static_cast<int>(exponent_size), nullptr);
  Status status = kStatusSuccess;
  EVP_PKEY* pkey = nullptr;
  OSSL_PARAM_BLD* bld = nullptr;
  OSSL_PARAM* params = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx;
  // Counted from the number, not the buffer, so leading zero bytes neither help a short modulus
  // pass nor enlarge modulus_size.
  const auto bits = static_cast<std::size_t>(n ? BN_num_bits(n) : 0);
  if (n == nullptr || e == nullptr) {
    status = kStatusUnsuccessful;
  } else if (bits < kRsaMinBits || bits > kRsaMaxBits || BN_is_zero(e) || !BN_is_odd(n)) {
    status = kStatusInvalidParameter;
  } else {
    bld = OSSL_PARAM_BLD_new();
    if (bld == nullptr || OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) != 1 ||
        (params = OSSL_PARAM_BLD_to_param(bld)) == nullptr) {
      status = kStatusUnsuccessful;
    } else {
      ctx.reset(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
      if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
          EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        status = kStatusUnsuccessful;
      }
    }
  }
  // Every path meets here: the pointers start null and these functions accept null. The numbers
  // must outlive OSSL_PARAM_BLD_to_param, because the builder keeps only pointers to them until
  // then.
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  if (status != kStatusSuccess) {
    EVP_PKEY_free(pkey);
    return fail(status);
  }
  // Rounds up to whole bytes: 2048 bits give 2055 / 8 = 256, and 2041 bits also give 256. From
  // here the RsaKey owns pkey.
  auto* key = new (std::nothrow) RsaKey{pkey, (bits + 7) / 8};
  if (key == nullptr) {
    EVP_PKEY_free(pkey);
    return fail(kStatusUnsuccessful);
  }
  *out = key;
  return kStatusSuccess;
}

void destroy_rsa_key(RsaKey* key) {
  if (key == nullptr) return;
  EVP_PKEY_free(key->pkey);
  delete key;
}

// With a null out the call only reports the size needed. A 2048-bit key has 256-byte blocks, so it
// takes at most 256 - 11 = 245 message bytes.
Status rsa_encrypt_pkcs1(const RsaKey* key, const std::uint8_t* in, std::size_t size,
                         std::uint8_t* out, std::size_t out_capacity, std::size_t* written) {
  *written = 0;
  if (key == nullptr) return kStatusInvalidParameter;
  // PKCS#1 v1.5 padding needs at least 11 bytes of the block.
  if (size + 11 > key->modulus_size) return kStatusInvalidParameter;
  if (out == nullptr) {
    *written = key->modulus_size;
    return kStatusSuccess;
  }
  if (out_capacity < key->modulus_size) return kStatusInvalidParameter;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr));
  static const std::uint8_t kEmpty = 0;
  // Goes in as the room available and comes back as the number of bytes written.
  std::size_t len = out_capacity;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), out, &len, size ? in : &kEmpty, size) != 1) {
    return fail(kStatusUnsuccessful);
  }
  *written = len;
  return kStatusSuccess;
}

}  // namespace mml::platform
