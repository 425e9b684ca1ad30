// ICU converters behind platform/codepage.h, one set per thread.
#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <stdexcept>

namespace mml::platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr open_converter(CodePage page) {
  // "windows-936" alone is ambiguous in ICU's alias table; the -2000 table is
  // the Windows code page 936 (with 0x80 for the euro sign).
  const char* name = page == CodePage::Gb18030 ? "gb18030" : "windows-936-2000";
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(name, &status));
  if (U_FAILURE(status) || !converter) throw std::runtime_error(std::string("cannot open code page converter ") + name);
  // Unmapped characters must fail the encoding rather than become a
  // substitute byte; fallback (best-fit) mappings stay off.
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFallback(converter.get(), false);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("cannot configure code page converter ") + name);
  return converter;
}

UConverter* thread_converter(CodePage page) {
  thread_local ConverterPtr gb18030;
  thread_local ConverterPtr gbk;
  ConverterPtr& slot = page == CodePage::Gb18030 ? gb18030 : gbk;
  if (!slot) slot = open_converter(page);
  ucnv_reset(slot.get());
  return slot.get();
}

}  // namespace

std::u16string decode_codepage(CodePage page, std::string_view bytes) {
  std::u16string out;
  if (bytes.empty()) return out;
  UConverter* converter = thread_converter(page);
  // Each byte yields at most two UTF-16 units.
  out.resize(bytes.size() * 2);
  UErrorCode status = U_ZERO_ERROR;
  char16_t* target = out.data();
  const char* source = bytes.data();
  ucnv_toUnicode(converter, &target, out.data() + out.size(), &source, bytes.data() + bytes.size(), nullptr, true, &status);
  if (U_FAILURE(status)) return std::u16string(bytes.size(), u'\uFFFD');
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

std::optional<std::string> encode_codepage_exact(CodePage page, std::u16string_view text) {
  std::string out;
  if (text.empty()) return out;
  UConverter* converter = thread_converter(page);
  // GB18030 takes at most four bytes per UTF-16 unit; GBK at most two.
  out.resize(text.size() * 4);
  UErrorCode status = U_ZERO_ERROR;
  char* target = out.data();
  const char16_t* source = text.data();
  ucnv_fromUnicode(converter, &target, out.data() + out.size(), &source, text.data() + text.size(), nullptr, true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

}  // namespace mml::platform
