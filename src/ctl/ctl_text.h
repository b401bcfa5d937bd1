// Text between the command line (UTF-8) and the logger's GPRS fields (UTF-16).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravex::ctl {

// Nothing when `utf8` is not well-formed UTF-8: a stray or cut-off byte, an
// overlong form, an encoded surrogate or a code point beyond U+10FFFF.
std::optional<std::u16string> Utf16FromUtf8(std::string_view utf8);

// A unit that is half of no pair becomes U+FFFD; the logger may hold one.
std::string Utf8FromUtf16(std::u16string_view utf16);

}  // namespace ravex::ctl
