// mmltool commands over the crypto toolkit: hashing, gzip, AES-256-GCM, RSA
// encryption and data protection, stdin to stdout.
#include "command.h"

#include "foundation/crypto.h"

#include <stdexcept>

namespace {

// Copies by length, so zero bytes inside the input are kept; a char of 0x80 or above becomes the
// same byte value unsigned.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Command-line key, nonce and additional data are given as hexadecimal.
std::vector<std::uint8_t> parse_hex(const std::string& text) {
  // Gives 0 to 15 for either letter case and throws for other characters, so blanks, colons and a
  // "0x" prefix are refused.
  auto nibble = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error("invalid hexadecimal argument: " + text);
  };
  // Checked before the loop, which reads two characters a step and would otherwise index past the
  // last digit.
  if (text.size() % 2 != 0) throw std::runtime_error("invalid hexadecimal argument: " + text);
  std::vector<std::uint8_t> out;
  // The first digit of a pair is the high half: "1f" gives 1 * 16 + 15 = 31. Empty text gives no
  // bytes.
  for (std::size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
  return out;
}

// Both bounds are inclusive. The commands call this first, so a wrong argument count fails without
// waiting on standard input.
void need_args(const mmltool::Args& args, std::size_t min, std::size_t max, const char* usage) {
  if (args.size() < min || args.size() > max) throw std::runtime_error(std::string("usage: mmltool ") + usage);
}

int aes_gcm(const mmltool::Args& args, bool encrypt) {
  need_args(args, 2, 3, encrypt ? "aes-gcm-encrypt KEYHEX NONCEHEX [AADHEX]" : "aes-gcm-decrypt KEYHEX NONCEHEX [AADHEX]");
  const auto key = parse_hex(args[0]);
  const auto nonce = parse_hex(args[1]);
  // Leaving AADHEX out and giving it as "" both come to empty additional data.
  const auto aad = args.size() > 2 ? parse_hex(args[2]) : std::vector<std::uint8_t>{};
  const auto input = bytes_of(mmltool::read_stdin());
  // The result is complete before it is written, so a decryption that throws puts no plaintext on
  // standard output.
  mmltool::write_stdout(text_of(encrypt ? mml::aes256_gcm_encrypt(key, nonce, input, aad)
                                        : mml::aes256_gcm_decrypt(key, nonce, input, aad)));
  return 0;
}

// The command returns 0 for an unreadable file too, so a caller has to test the line for being
// empty.
MML_TOOL_COMMAND("sha256-file", "PATH  (hex digest; empty line when unreadable)", [](const mmltool::Args& args) {
  need_args(args, 1, 1, "sha256-file PATH");
  mmltool::write_stdout(mml::sha256_file_hex(args[0]) + "\n");
  return 0;
});

// The bytes go out raw, without the newline that the text commands add, since it would become part
// of the stream.
MML_TOOL_COMMAND("gzip", "(stdin to stdout)", [](const mmltool::Args& args) {
  need_args(args, 0, 0, "gzip");
  mmltool::write_stdout(text_of(mml::gzip_compress(bytes_of(mmltool::read_stdin()))));
  return 0;
});

MML_TOOL_COMMAND("aes-gcm-encrypt", "KEYHEX NONCEHEX [AADHEX]  (stdin to stdout, tag appended)",
                 [](const mmltool::Args& args) { return aes_gcm(args, true); });

MML_TOOL_COMMAND("aes-gcm-decrypt", "KEYHEX NONCEHEX [AADHEX]  (stdin with tag to stdout)",
                 [](const mmltool::Args& args) { return aes_gcm(args, false); });

// PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key takes at most 256 - 11 = 245
// bytes of input. The padding is random: equal inputs give different outputs.
MML_TOOL_COMMAND("rsa-encrypt", "PEMFILE  (stdin to stdout, PKCS#1 v1.5)", [](const mmltool::Args& args) {
  need_args(args, 1, 1, "rsa-encrypt PEMFILE");
  const mml::RsaPublicKey key = mml::import_rsa_public_key_pem(mmltool::read_file(args[0]));
  mmltool::write_stdout(text_of(key.encrypt_pkcs1(bytes_of(mmltool::read_stdin()))));
  return 0;
});

MML_TOOL_COMMAND("protect", "(stdin to stdout, bound to this user)", [](const mmltool::Args& args) {
  need_args(args, 0, 0, "protect");
  mmltool::write_stdout(text_of(mml::dpapi_protect(bytes_of(mmltool::read_stdin()))));
  return 0;
});

// Takes the raw bytes that protect wrote; they must arrive unchanged, with no newline or text
// conversion on the way.
MML_TOOL_COMMAND("unprotect", "(stdin to stdout)", [](const mmltool::Args& args) {
  need_args(args, 0, 0, "unprotect");
  mmltool::write_stdout(text_of(mml::dpapi_unprotect(bytes_of(mmltool::read_stdin()))));
  return 0;
});

}  // namespace
