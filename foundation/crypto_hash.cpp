// The toolkit's error message for platform failures, random values and
// SHA-256 of memory and files.
#include "foundation/crypto.h"

#include <cstdio>
#include <memory>

#include "platform/file_io.h"

namespace mml {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
  std::string out(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Files are hashed through one buffer of this size whatever their length.
constexpr std::size_t kFileChunk = 1048576;

std::string cng_error_text(const char* operation, platform::Status status) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%x", static_cast<unsigned>(static_cast<std::uint32_t>(status)));
  return std::string(operation) + " failed (NTSTATUS 0x" + digits + ")";
}

}  // namespace

void throw_cng_error(const char* operation, platform::Status status) {
  throw CryptoError(cng_error_text(operation, status));
}

void throw_platform_error(const char* operation, platform::Status status) {
  std::string message = cng_error_text(operation, status);
  if (status == platform::kStatusUnsuccessful) {
    const std::string reason = platform::take_failure_reason();
    if (!reason.empty()) message += ": " + reason;
  }
  throw CryptoError(message);
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n, 0);
  const platform::Status status = platform::random_fill(out.data(), n);
  if (status < 0) throw_platform_error("BCryptGenRandom", status);
  return out;
}

std::string random_hex(std::size_t n) {
  const auto bytes = random_bytes(n);
  return to_hex(bytes.data(), bytes.size());
}

std::string uuid4_hex() {
  auto bytes = random_bytes(16);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return to_hex(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> sha256_digest(const void* data, std::size_t size) {
  std::vector<std::uint8_t> digest(platform::kSha256Size, 0);
  const platform::Status status = platform::sha256(data, size, digest.data());
  if (status < 0) throw_platform_error("BCryptHash(SHA256)", status);
  return digest;
}

std::string sha256_hex_bytes(const void* data, std::size_t size) {
  const auto digest = sha256_digest(data, size);
  return to_hex(digest.data(), digest.size());
}

std::string sha256_hex(const std::string& text) { return sha256_hex_bytes(text.data(), text.size()); }

bool Sha256Hasher::update(const void* data, std::size_t size) noexcept {
  ok = ok && stream.update(data, size) >= 0;
  return ok;
}

std::string Sha256Hasher::finish_hex() noexcept {
  std::uint8_t digest[platform::kSha256Size];
  if (!ok || stream.finish(digest) < 0) return {};
  try {
    return to_hex(digest, sizeof(digest));
  } catch (...) {
    return {};
  }
}

std::string sha256_file_hex(const std::filesystem::path& path) noexcept {
  // Only regular files have a digest: the file layer refuses a FIFO (which
  // would wait for a writer) and devices (which could read forever).
  try {
    auto file = platform::FileHandle::open_for_reading(path);
    if (!file.valid()) return {};
    Sha256Hasher hash;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kFileChunk]);
    while (true) {
      const std::int64_t n = file.read(buffer.get(), kFileChunk);
      // A failed read must not pass off what was read so far as the file's
      // digest: callers compare it with expected digests of whole files.
      if (n < 0) return {};
      if (n == 0) break;
      if (!hash.update(buffer.get(), static_cast<std::size_t>(n))) return {};
    }
    return hash.finish_hex();
  } catch (...) {
    return {};
  }
}

}  // namespace mml
