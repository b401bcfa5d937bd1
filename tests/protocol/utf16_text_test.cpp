// The one converter between UTF-8 and the UTF-16 of the GPRS fields: what
// the command line may hand in, and what a logger may hand back (a lone half
// of a surrogate pair it was sent or holds).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/text_field.h"

namespace ravex::protocol {
namespace {

TEST(Utf16Text, Utf8IsTakenWholeOrNotAtAll) {
    struct Case {
        const char* name;
        std::string utf8;
        std::optional<std::u16string> utf16;
    };
    const Case cases[] = {
        {"empty", "", u""},
        {"ascii", "APN-1", u"APN-1"},
        {"two and three byte forms", "\xC3\xA9\xE5\x86\xB7\xE5\xBA\x93", u"\u00E9\u51B7\u5E93"},
        {"a four byte form is a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"U+10FFFF is the last", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"a stray continuation byte", "a\x80", std::nullopt},
        {"cut off at the end", "\xE5\x86", std::nullopt},
        {"an overlong form", "\xC0\xAF", std::nullopt},
        {"an encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"latin-1, not UTF-8", "caf\xE9", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.name;
    }
}

TEST(Utf16Text, WhatTheLoggerHoldsAlwaysBecomesUtf8) {
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"a nul unit stays", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"a pair", u"x\xD83D\xDE00y", "x\xF0\x9F\x98\x80y"},
        {"a lone high surrogate at the end", u"ab\xD83D", "ab\xEF\xBF\xBD"},
        {"a lone high surrogate before text", u"\xD83Dz", "\xEF\xBF\xBDz"},
        {"a lone low surrogate", u"\xDE00", "\xEF\xBF\xBD"},
        {"two high ones, then a pair", u"\xD800\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"low before high is no pair", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"U+FFFF is a character", u"\xFFFF", "\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8) << c.name;
    }
}

}  // namespace
}  // namespace ravex::protocol
