// The check of a single line of text that goes into a report or names a
// logger: well-formed UTF-8, no control characters, at most
// kHeaderFieldMaxChars characters. The archive checks a logger's name with it
// as it is given, so that every name it holds can head a report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ravex::protocol {

// Why a text field cannot go into a report. The fields are single lines
// of text: what is not UTF-8 would corrupt the workbook's XML and print as
// "���", control characters break both files, and a field longer than
// kHeaderFieldMaxChars would not fit the page's header block.
enum class FieldProblem { InvalidUtf8, ControlCharacter, TooLong };
inline constexpr std::size_t kHeaderFieldMaxChars = 200;  // characters, not bytes
std::optional<FieldProblem> CheckHeaderField(const std::string& text);
// The message of `problem` for a field named `caption`.
std::string FieldProblemText(const std::string& caption, FieldProblem problem);

// Text between UTF-8 (the command line, the audit's JSON) and the UTF-16 the
// logger's GPRS fields and their edits hold.
// Nothing when `utf8` is not well-formed UTF-8: a stray or cut-off byte, an
// overlong form, an encoded surrogate or a code point beyond U+10FFFF.
std::optional<std::u16string> Utf16FromUtf8(std::string_view utf8);
// A unit that is half of no pair becomes U+FFFD; the logger may hold one.
std::string Utf8FromUtf16(std::u16string_view utf16);

}  // namespace ravex::protocol
