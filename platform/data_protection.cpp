// Per-user data protection over a master secret kept in the user's config
// folder (see the header for the layout and what it guards against).
#include "platform/data_protection.h"

#include "platform/app_paths.h"
#include "platform/crypto.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <openssl/crypto.h>

namespace mml::platform {
namespace {

constexpr char kBlobMagic[] = "MMLDP1";  // must never start like a sealed-state blob
constexpr std::size_t kBlobMagicSize = sizeof(kBlobMagic) - 1;
constexpr char kMasterMagic[] = "MMLDPMK1";
constexpr std::size_t kMasterMagicSize = sizeof(kMasterMagic) - 1;
constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kMasterFileSize = kMasterMagicSize + kSecretSize;
constexpr char kKeyInfo[] = "tabrix data protection v1";

// Wipes a secret when it goes out of scope, on every path.
struct Secret {
  std::uint8_t bytes[kSecretSize] = {};
  ~Secret() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};

// Creates dir and its missing parents when needed; it may be a link to a folder.
bool ensure_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds the secret must be a real directory of this user,
// closed to everyone else.
bool ensure_private_dir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return (st.st_mode & 0777) == 0700 || chmod(dir.c_str(), 0700) == 0;
}

enum class ReadResult { kOk, kMissing, kBad };

// Reads an existing master file. Anything but a well-formed file of this
// user is kBad: the caller must not replace it.
ReadResult read_master(const std::string& path, Secret& secret) {
  // Non-blocking: a FIFO planted under the name would otherwise hold the open
  // until some writer appears. It fails the regular-file check below.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kBad;
  ReadResult result = ReadResult::kBad;
  struct stat st {};
  std::uint8_t buf[kMasterFileSize + 1];
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      st.st_size == static_cast<off_t>(kMasterFileSize) && read_exactly_from_descriptor(fd, buf, kMasterFileSize) &&
      std::memcmp(buf, kMasterMagic, kMasterMagicSize) == 0) {
    // Keep the file closed to others even if its mode was widened.
    if ((st.st_mode & 0077) == 0 || fchmod(fd, 0600) == 0) {
      std::memcpy(secret.bytes, buf + kMasterMagicSize, kSecretSize);
      result = ReadResult::kOk;
    }
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  close(fd);
  return result;
}

// Publishes a complete master file under path unless one exists already.
// Returns false only on an I/O failure; a lost race is not a failure.
bool create_master(const std::string& dir, const std::string& path) {
  std::string tmp = dir + "/master.key.XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  std::uint8_t buf[kMasterFileSize];
  std::memcpy(buf, kMasterMagic, kMasterMagicSize);
  bool ok = random_fill(buf + kMasterMagicSize, kSecretSize) == kStatusSuccess &&
            write_all_to_descriptor(fd, buf, kMasterFileSize) && fsync(fd) == 0;
  OPENSSL_cleanse(buf, sizeof(buf));
  ok = close(fd) == 0 && ok;
  if (ok) {
    // The new name never replaces an existing one, so the first complete
    // file to arrive wins and every other process reads that one.
    std::error_code ec;
    ok = give_new_name(tmp, path, ec) || ec == std::errc::file_exists;
  }
  unlink(tmp.c_str());
  if (ok) {
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
  return ok;
}

bool master_secret(Secret& secret) {
  const auto folder = data_protection_folder();
  if (!folder) return false;
  const std::string dir = folder->string();
  const std::string app = folder->parent_path().string();
  const std::string config = folder->parent_path().parent_path().string();
  const std::string path = dir + "/master.key";
  switch (read_master(path, secret)) {
    case ReadResult::kOk: return true;
    case ReadResult::kBad: return false;
    case ReadResult::kMissing: break;
  }
  if (!ensure_dir(config) || !ensure_dir(app) || !ensure_private_dir(dir) || !create_master(dir, path)) {
    return false;
  }
  return read_master(path, secret) == ReadResult::kOk;
}

bool data_key(AesKey** key) {
  Secret secret;
  if (!master_secret(secret)) return false;
  Secret derived;
  if (hkdf_sha256(secret.bytes, kSecretSize, nullptr, 0, reinterpret_cast<const std::uint8_t*>(kKeyInfo),
                  sizeof(kKeyInfo) - 1, derived.bytes, kSecretSize) != kStatusSuccess) {
    return false;
  }
  return open_aes_gcm() == kStatusSuccess && import_aes_key(derived.bytes, kSecretSize, key) == kStatusSuccess;
}

const std::uint8_t* magic_bytes() { return reinterpret_cast<const std::uint8_t*>(kBlobMagic); }

}  // namespace

bool protect_data(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
  out.clear();
  AesKey* key = nullptr;
  if (!data_key(&key)) return false;
  std::vector<std::uint8_t> blob(kBlobMagicSize + kGcmNonceSize + data.size() + kGcmTagSize);
  std::memcpy(blob.data(), kBlobMagic, kBlobMagicSize);
  std::uint8_t* nonce = blob.data() + kBlobMagicSize;
  std::uint8_t* body = nonce + kGcmNonceSize;
  const bool ok = random_fill(nonce, kGcmNonceSize) == kStatusSuccess &&
                  aes_gcm_encrypt(key, nonce, kGcmNonceSize, magic_bytes(), kBlobMagicSize, data.data(),
                                  data.size(), body, body + data.size()) == kStatusSuccess;
  destroy_aes_key(key);
  if (!ok) return false;
  out = std::move(blob);
  return true;
}

bool unprotect_data(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& out) {
  out.clear();
  constexpr std::size_t kOverhead = kBlobMagicSize + kGcmNonceSize + kGcmTagSize;
  if (blob.size() < kOverhead || std::memcmp(blob.data(), kBlobMagic, kBlobMagicSize) != 0) return false;
  AesKey* key = nullptr;
  if (!data_key(&key)) return false;
  const std::uint8_t* nonce = blob.data() + kBlobMagicSize;
  const std::uint8_t* body = nonce + kGcmNonceSize;
  const std::size_t size = blob.size() - kOverhead;
  std::vector<std::uint8_t> plain(size);
  const bool ok = aes_gcm_decrypt(key, nonce, kGcmNonceSize, magic_bytes(), kBlobMagicSize, body, size,
                                  plain.data(), body + size) == kStatusSuccess;
  destroy_aes_key(key);
  if (!ok) return false;
  out = std::move(plain);
  return true;
}

}  // namespace mml::platform
