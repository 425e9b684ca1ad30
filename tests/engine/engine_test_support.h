// Helpers for the engine tests: scratch folders, GB18030 fixtures written on
// the fly (through the C library's iconv), and text conversions.
#pragma once

#include <iconv.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/encoding.h"

namespace mml_test {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("mml_engine_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string to_gb18030(const std::string& utf8) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* dst = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("iconv failed");
  out.resize(out.size() - out_left);
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One read of the whole file: a character at a time is slow on the outputs
// of large conversions, above all under a sanitizer.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::string();
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Writes UTF-8 text as a GB18030 capture.
inline std::filesystem::path write_capture(const TempDir& dir, const std::string& name, const std::string& utf8) {
  const auto path = dir / name;
  write_bytes(path, to_gb18030(utf8));
  return path;
}

// The files this process holds open inside `folder`: a loop that ended by an
// exception must have closed every one.
inline std::vector<std::string> descriptors_into(const std::filesystem::path& folder) {
  std::vector<std::string> open;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind(folder.string(), 0) == 0) open.push_back(target.string());
  }
  return open;
}

inline std::u32string u32(const std::string& utf8) { return mml::utf8_to_utf32(utf8); }
inline std::string u8(const std::u32string& text) { return mml::utf32_to_utf8(text); }

inline std::vector<std::string> u8(const std::vector<std::u32string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(u8(t));
  return out;
}

}  // namespace mml_test
